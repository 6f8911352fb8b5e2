"""Service text for the module: decoded JSON with every text as UTF-8 bytes.

The module turns a record's display texts (titles, labels, descriptions) into byte
strings with str(), that is with the interpreter's default encoding, which is ASCII
unless the process changed it. json.loads gives unicode, so a title such as
u"1. FC K\\xf6ln" would raise UnicodeEncodeError and end the whole rail content. Handing
the module UTF-8 byte strings instead keeps every text: str() leaves a byte string as
it is. Identifiers ("Id", "AssetId", a rail's "Params") stay ASCII either way.

    record = texts.load_utf8(body)        # instead of json.loads(body)
    item = zarptools.RailItem(record, index)
    print(item.title)                      # UTF-8 bytes; .decode("utf-8") for unicode
"""
import json


def utf8(value):
    """`value` with every unicode text in it (dict keys too) encoded as UTF-8."""
    if isinstance(value, unicode):
        return value.encode("utf-8")
    if isinstance(value, list):
        return [utf8(element) for element in value]
    if isinstance(value, dict):
        return dict((utf8(key), utf8(element)) for key, element in value.iteritems())
    return value


def load_utf8(body):
    """json.loads, with the texts as UTF-8 byte strings."""
    return utf8(json.loads(body))
