"""Settings tree of the desktop host.

Sections are ConfigSubsection objects whose children are assigned as
attributes; leaves hold a value. Like on the box, reading a child that was
never assigned raises KeyError.
"""


class ConfigElement(object):
    def __init__(self, default):
        self.default = default
        self._value = default

    def getValue(self):
        return self._value

    def setValue(self, value):
        self._value = value

    value = property(lambda self: self.getValue(),
                     lambda self, v: self.setValue(v))

    def __repr__(self):
        return "<%s %r>" % (type(self).__name__, self._value)


class ConfigText(ConfigElement):
    def __init__(self, default="", fixed_size=True, visible_width=False):
        ConfigElement.__init__(self, default)
        self.fixed_size = fixed_size
        self.visible_width = visible_width


class ConfigDirectory(ConfigElement):
    def __init__(self, default=""):
        ConfigElement.__init__(self, default)

    def getValue(self):
        # an unset directory reads as None, not as the empty text
        return self._value or None

    def setValue(self, value):
        self._value = value or ""


class ConfigSelection(ConfigElement):
    def __init__(self, choices, default=None):
        if isinstance(choices, dict):
            choices = sorted(choices.items())
        self.choices = [c[0] if isinstance(c, tuple) else c for c in choices]
        if default is None and self.choices:
            default = self.choices[0]
        ConfigElement.__init__(self, default)

    def setValue(self, value):
        if value not in self.choices:
            raise ValueError("%r is not one of %r" % (value, self.choices))
        self._value = value


class ConfigSubsection(object):
    def __init__(self):
        object.__setattr__(self, "_content", {})

    def __setattr__(self, name, child):
        self._content[name] = child

    def __delattr__(self, name):
        del self._content[name]

    def __getattr__(self, name):
        # only reached for names that are not real attributes
        if name.startswith("__"):
            # keep Python protocol probes (copy, pickle, ...) working
            raise AttributeError(name)
        return self._content[name]

    def __repr__(self):
        return "<ConfigSubsection %s>" % sorted(self._content)


config = ConfigSubsection()

_osd = ConfigSubsection()
_language = ConfigText(default="en_GB")
_skin = ConfigSubsection()
_primary_skin = ConfigText(default="skin.xml")


def reset_config():
    """Put the tree back to how the host starts: only osd.language and
    skin.primary_skin, both at their defaults (the same objects as before)."""
    config._content.clear()
    config.osd = _osd
    config.skin = _skin
    _osd._content.clear()
    _osd.language = _language
    _skin._content.clear()
    _skin.primary_skin = _primary_skin
    _language.value = _language.default
    _primary_skin.value = _primary_skin.default


reset_config()
