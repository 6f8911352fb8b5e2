"""Headers: HTTP header names (case-insensitive) mapped to lists of values, as the
Agent takes them for a request and gives them with a response."""


class Headers(object):
    def __init__(self, rawHeaders=None):
        self._rawHeaders = {}
        for name, values in (rawHeaders or {}).items():
            self.setRawHeaders(name, values)

    @staticmethod
    def _name(name):
        if isinstance(name, unicode):
            name = name.encode("iso-8859-1")
        return name.lower()

    @staticmethod
    def _value(value):
        return value.encode("utf-8") if isinstance(value, unicode) else value

    def setRawHeaders(self, name, values):
        if not isinstance(values, list):
            raise TypeError("Header entry %r should be list but found instance of %r instead"
                            % (name, type(values)))
        self._rawHeaders[self._name(name)] = [self._value(v) for v in values]

    def addRawHeader(self, name, value):
        self._rawHeaders.setdefault(self._name(name), []).append(self._value(value))

    def hasHeader(self, name):
        return self._name(name) in self._rawHeaders

    def getRawHeaders(self, name, default=None):
        values = self._rawHeaders.get(self._name(name))
        return list(values) if values is not None else default

    def getAllRawHeaders(self):
        for name, values in self._rawHeaders.items():
            yield "-".join(part.capitalize() for part in name.split("-")), values

    def __eq__(self, other):
        return isinstance(other, Headers) and self._rawHeaders == other._rawHeaders

    def __ne__(self, other):
        return not self == other

    def __repr__(self):
        return "Headers(%r)" % (self._rawHeaders,)
