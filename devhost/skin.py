"""Skin state of the desktop host.

dom_skins holds (path_prefix, parsed_root) pairs, componentSizes the
component definitions applied by loadSingleSkinData, and loads records
every loadSingleSkinData call.
"""
import re
import xml.etree.ElementTree as ET


class _ComponentSizes(dict):
    def __missing__(self, key):
        # unknown component types read as "no sizes", without being stored
        return {}


dom_skins = []
componentSizes = _ComponentSizes()
loads = []

_INT = re.compile(r"^\s*-?\d+\s*$")


def _convert(text):
    return int(text) if _INT.match(text) else text


def loadSingleSkinData(desktop, skin, path_prefix):
    loads.append((desktop, skin, path_prefix))
    if hasattr(skin, "getroot"):
        skin = skin.getroot()
    for component in skin.findall("components/component"):
        ctype = component.get("type")
        if not ctype:
            continue
        componentSizes[ctype] = dict(
            (name, _convert(value))
            for name, value in component.attrib.items() if name != "type")


def addSkin(path_prefix, xml_text):
    root = ET.fromstring(xml_text)
    dom_skins.append((path_prefix, root))
    return root


def reset_skin():
    del dom_skins[:]
    del loads[:]
    componentSizes.clear()
