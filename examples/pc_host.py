"""What the box gives a plugin, on a PC: the part of the examples not to copy.

On the receiver the plugin imports the module (`import src.zarptools`), Enigma2 runs the
Twisted reactor, the plugin's client object performs the GETs, and the base URLs are
compiled into the module. On a PC this file stands in for all of that:

- puts the stand-in host (devhost/) and the built module on sys.path
  (ZARPTOOLS_PKG, else build/pkg; build/python2 sets both), and in front of them the
  box's real Twisted when ZARP_TWISTED_SITE names its site folder (make test-twisted);
- defines the plugin's settings (config.vod.zarp.tmpdir and deviceid) with a cache
  folder in a temporary directory;
- starts the demo's local catalogue service (demo/catalogue_service.py) on a free
  loopback port and points the module's ZARPMAINURL and ZARPSEARCHURL at it;
- gives a client object (demo/client.py, on Twisted's Agent) holding the service's token;
- `run_until(done)` turns the reactor until done() holds, as the box's event loop would.

    host = pc_host.start()
    z, client = host.zarptools, host.client
    ...
    host.run_until(lambda: answers)
    host.stop()
"""
from __future__ import print_function

import os
import shutil
import sys
import tempfile

EXAMPLES_DIR = os.path.dirname(os.path.abspath(__file__))
REPO_DIR = os.path.dirname(EXAMPLES_DIR)
for _path in (os.path.join(REPO_DIR, "demo"), os.path.join(REPO_DIR, "devhost"),
              os.environ.get("ZARPTOOLS_PKG") or os.path.join(REPO_DIR, "build", "pkg"),
              os.environ.get("ZARP_TWISTED_SITE")):
    if _path and _path not in sys.path:
        sys.path.insert(0, _path)
sys.dont_write_bytecode = True

if os.environ.get("ZARP_TWISTED_SITE"):
    # make test-twisted: the box's Twisted it names, nothing else
    import twisted  # noqa: E402
    if not (getattr(twisted, "__version__", None) == "20.3.0" and os.path.abspath(twisted.__file__).startswith(
            os.path.abspath(os.environ["ZARP_TWISTED_SITE"]) + os.sep)):
        sys.exit("pc_host: twisted is %s, not Twisted 20.3.0 of ZARP_TWISTED_SITE" % twisted.__file__)

import client as _loop  # noqa: E402  (the event loop's turns)
from catalogue_service import CatalogueService  # noqa: E402
from client import CatalogueClient, make_token, use_service  # noqa: E402

DEVICE_ID = "example-box-0001"


def define_plugin_settings(tmpdir, deviceid):
    """What the plugin does at its start: the settings the module reads."""
    from Components.config import config, ConfigSubsection, ConfigDirectory, ConfigText
    config.vod = ConfigSubsection()
    config.vod.zarp = ConfigSubsection()
    config.vod.zarp.tmpdir = ConfigDirectory(default=tmpdir)
    config.vod.zarp.deviceid = ConfigText(default=deviceid)


class PcHost(object):
    def __init__(self):
        self.tmpdir = tempfile.mkdtemp(prefix="zarp-example-")
        define_plugin_settings(self.tmpdir, DEVICE_ID)
        import src.zarptools
        self.zarptools = src.zarptools
        self.service = CatalogueService()
        main_base, search_base = self.service.start()
        use_service(self.zarptools, main_base, search_base)
        self.client = CatalogueClient(make_token(self.service.token))
        self.pin = self.service.pin   # what the user would type in for an age check

    def run_until(self, done, timeout=10.0):
        """Turns the reactor until done() holds; fails after `timeout` seconds."""
        _loop.run_until(done, timeout)

    def stop(self):
        _loop.stop_reactor()
        self.service.stop()
        shutil.rmtree(self.tmpdir, ignore_errors=True)


def start():
    return PcHost()
