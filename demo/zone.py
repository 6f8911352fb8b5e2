"""What the demo says of the local time zone it shows the tiles' times in.

The C library takes TZ as a zone file's name (below the zone folders, or an absolute
path, with or without a leading ":") or as a POSIX rule ("CET-1CEST,M3.5.0,M10.5.0/3").
A TZ that is neither makes it fall back to UTC without a word, and time.tzname then
holds pieces of the bad value ("Nowhere/Bogus" gives ('Nowhere', 'Nowhere')). Say so.
"""
import os
import re
import time

# Where the C library looks for zone files: TZDIR first, then the usual folders.
ZONE_FOLDERS = ("/usr/share/zoneinfo", "/usr/lib/zoneinfo", "/usr/share/lib/zoneinfo")
# A POSIX rule: a name of three or more letters (or <...>) and an offset, then anything.
POSIX_RULE = re.compile(r"^([A-Za-z]{3,}|<[A-Za-z0-9+-]{3,}>)[+-]?[0-9]{1,2}(:[0-9]{2}){0,2}")


def zone_is_known(tz):
    """Whether the C library can take `tz` (a TZ value) for a zone of its own."""
    name = tz[1:] if tz.startswith(":") else tz
    if not name:
        return True   # an empty TZ is UTC, by definition
    if os.path.isabs(name):
        return os.path.isfile(name)
    folders = ((os.environ.get("TZDIR"),) if os.environ.get("TZDIR") else ()) + ZONE_FOLDERS
    if ".." not in name.split("/") and any(os.path.isfile(os.path.join(f, name)) for f in folders):
        return True
    return not tz.startswith(":") and POSIX_RULE.match(name) is not None


def describe_local_zone(tz=None):
    """The demo's words for the zone the times are shown in."""
    tz = os.environ.get("TZ") if tz is None else tz
    if tz is None:
        return "local time zone %s (the system's)" % "/".join(time.tzname)
    if not zone_is_known(tz):
        return "local time zone UTC: TZ=%s names no zone the C library knows, so it uses UTC" % tz
    return "local time zone %s (TZ=%s)" % ("/".join(time.tzname), tz)
