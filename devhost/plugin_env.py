"""The plugin's surroundings on this machine, for whatever runs the built module here
(the suites, the benchmarks, the demo, the catalogue checker): the module's package,
this stand-in host and, when given, the box's real Twisted on sys.path, and the
settings the plugin defines itself. Importing it puts the paths in place."""
import os
import sys

DEVHOST_DIR = os.path.dirname(os.path.abspath(__file__))
REPO_DIR = os.path.dirname(DEVHOST_DIR)
PKG_DIR = os.environ.get("ZARPTOOLS_PKG") or os.path.join(REPO_DIR, "build", "pkg")
# The site folder of real Twisted (box/twisted-site.sh), for make test-twisted: it goes
# in front of devhost/, so that `twisted` is the real package and the rest of the host
# the stand-in's.
TWISTED_SITE = os.environ.get("ZARP_TWISTED_SITE") or None

for _path in (PKG_DIR, DEVHOST_DIR, TWISTED_SITE):
    if _path and _path not in sys.path:
        sys.path.insert(0, _path)


def define_plugin_settings(tmpdir="/var/cache", deviceid="box-0001"):
    """The settings the plugin defines itself: config.vod.zarp.tmpdir and deviceid."""
    from Components.config import config, ConfigSubsection, ConfigDirectory, ConfigText
    try:
        config.vod
    except KeyError:
        config.vod = ConfigSubsection()
    try:
        config.vod.zarp
    except KeyError:
        config.vod.zarp = ConfigSubsection()
    config.vod.zarp.tmpdir = ConfigDirectory(default=tmpdir)
    config.vod.zarp.deviceid = ConfigText(default=deviceid)
    return config


def load():
    """The module as the plugin imports it: src.zarptools, with the plugin's settings defined."""
    define_plugin_settings()
    import src.zarptools
    if TWISTED_SITE:
        check_real_twisted()
    return src.zarptools


def check_real_twisted():
    """Under make test-twisted: `twisted` must be Twisted 20.3.0 of TWISTED_SITE."""
    import twisted
    version, path = getattr(twisted, "__version__", None), os.path.abspath(twisted.__file__)
    if version != "20.3.0" or not path.startswith(os.path.abspath(TWISTED_SITE) + os.sep):
        raise ImportError("twisted is %s (version %s), not Twisted 20.3.0 of ZARP_TWISTED_SITE=%s"
                          % (path, version, TWISTED_SITE))
