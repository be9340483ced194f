"""The built launcher on a LAN of its own: started inside a private network
namespace whose eth0 has 192.0.2.1, with network access remembered on and a
coach PIN stored, it starts the hub on the LAN; a client at 192.0.2.2 needs the
PIN to change anything or to read the admin API, and is locked out after five
wrong PINs. No traffic leaves the machine.

    PYTHONPATH=devhub python3 -m unittest discover -s tests/lan -v

Needs the built bundle (OARLY_BUNDLE, default build/oarly.app) and root (or
whatever else lets `unshare -n` and `ip link add` work); skipped otherwise.
"""

import json
import os
import pathlib
import plistlib
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from oarly.pin import PinStore
from tests import private_lan
from tests.private_lan import CLIENT_IP, lan_request

REPO = pathlib.Path(__file__).resolve().parents[2]
BUNDLE = pathlib.Path(os.environ.get("OARLY_BUNDLE") or REPO / "build" / "oarly.app")
LAUNCHER = BUNDLE / "Contents" / "MacOS" / "oarly"
PIN = "86420135"


def wait_for(what, predicate, timeout=60.0):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out after %g s waiting for %s" % (timeout, what))
        time.sleep(0.1)


def read(path):
    try:
        return path.read_text(encoding="utf-8", errors="replace")
    except OSError:
        return ""


@unittest.skipUnless(os.access(LAUNCHER, os.X_OK), "the launcher is not built: %s" % LAUNCHER)
@unittest.skipIf(private_lan.unavailable(), private_lan.unavailable())
class LauncherOnALan(unittest.TestCase):
    def setUp(self):
        self.home = pathlib.Path(tempfile.mkdtemp(prefix="oarly-lan-"))
        self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)
        data = self.home / "Library" / "Application Support" / "oarly"
        data.mkdir(parents=True)
        PinStore(str(data)).set(PIN)
        prefs = self.home / "Library" / "Preferences" / "com.oarly.app.plist"
        prefs.parent.mkdir(parents=True)
        prefs.write_bytes(plistlib.dumps({"allowLAN": True}, fmt=plistlib.FMT_BINARY))
        self.logs = self.home / "Library" / "Logs" / "oarly"

        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("OARLY_", "PYTHON", "DBUS_"))}
        # The session bus may sit on an abstract socket of the outer namespace;
        # the launcher runs without one.
        env.update(HOME=str(self.home), OARLY_APP_TEST="1", QT_QPA_PLATFORM="offscreen")
        self.launcher = subprocess.Popen(private_lan.wrap([str(LAUNCHER)]), env=env,
                                         cwd=str(self.home), stdin=subprocess.DEVNULL,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self.stop_launcher)

    def stop_launcher(self):
        if self.launcher.poll() is None:
            self.launcher.send_signal(signal.SIGTERM)
            try:
                self.launcher.wait(30)
            except subprocess.TimeoutExpired:
                self.launcher.kill()
                self.launcher.wait(10)

    def launcher_log(self):
        if self.launcher.poll() is not None:
            raise AssertionError("the launcher exited with %s:\n%s"
                                 % (self.launcher.returncode, read(self.logs / "launcher.log")))
        return read(self.logs / "launcher.log")

    def ask(self, method, path, pin=None, body=None, content_type=None, **where):
        headers = {"X-Oarly-PIN": pin} if pin else {}
        if content_type:
            headers["Content-Type"] = content_type
        return lan_request(self.launcher.pid, self.port, method, path, body, headers, **where)

    def test_a_client_on_the_lan_needs_the_pin_and_is_locked_out_after_five_wrong(self):
        wait_for("the hub to be ready", lambda: "hub ready" in self.launcher_log())
        self.assertIn(" lan-if-pin", self.launcher_log())
        m = wait_for("the hub to listen on the LAN", lambda: re.search(
            r"listening on 0\.0\.0\.0:(\d+) \(LAN\)", read(self.logs / "hub.log")))
        self.port = int(m.group(1))

        status, _, raw = self.ask("GET", "/api/health")
        self.assertEqual(status, 200)
        self.assertIs(json.loads(raw)["lan"], True)
        cases = [("admin read without PIN", "GET", "/api/admin/status", None, None, None, 401),
                 ("admin read with PIN", "GET", "/api/admin/status", PIN, None, None, 200),
                 ("change without PIN", "POST", "/api/session/start", None, b"{}", None, 401),
                 ("change with PIN", "POST", "/api/session/start", PIN, b"{}", None, 201),
                 ("change as text/plain with PIN", "POST", "/api/session/end", PIN, b"{}",
                  "text/plain", 403)]
        for label, method, path, pin, body, content_type, expected in cases:
            with self.subTest(label):
                self.assertEqual(self.ask(method, path, pin, body, content_type)[0], expected)

        wrong = [self.ask("POST", "/api/session/end", "1357%04d" % n, b"{}")[0]
                 for n in range(5)]
        self.assertEqual(wrong, [401] * 5)
        status, hdrs, _ = self.ask("POST", "/api/session/end", PIN, b"{}")
        self.assertEqual((status, hdrs.get("Retry-After")), (429, "30"))
        # The coach's own machine is not locked out.
        status, _, _ = self.ask("POST", "/api/session/end", None, b"{}",
                                source="127.0.0.1", target="127.0.0.1")
        self.assertEqual(status, 200)
        hub_log = read(self.logs / "hub.log")
        self.assertEqual(hub_log.count("pin: too many wrong PINs from %s; waiting 30 s"
                                       % CLIENT_IP), 1)
        self.assertNotIn(PIN, hub_log + self.launcher_log())


LAN_SUITE = BUNDLE.parent / "tests" / "lan_e2e_test"


@unittest.skipUnless(os.access(LAN_SUITE, os.X_OK), "the LAN suite is not built: %s" % LAN_SUITE)
@unittest.skipIf(private_lan.unavailable(), private_lan.unavailable())
class ControllerOnALan(unittest.TestCase):
    def test_the_address_line_and_copy_offer_the_lan_address(self):
        # The controller's own LAN tests, run where eth0 has the private LAN's address: the
        # address line and "copy address" must offer exactly that address.
        home = tempfile.mkdtemp(prefix="oarly-lan-rig-")
        self.addCleanup(shutil.rmtree, home, ignore_errors=True)
        env = {k: v for k, v in os.environ.items() if not k.startswith(("OARLY_", "DBUS_"))}
        env.update(OARLY_TEST_LAN_IP=private_lan.HUB_IP, QT_QPA_PLATFORM="offscreen", TMPDIR=home)
        tests = "LanTest.LanSwitchOnAndOffRebindTheHub:LanTest.CopyAddressCopiesTheLanAddressWithThePort"
        run = subprocess.run(private_lan.wrap([str(LAN_SUITE), "--gtest_filter=" + tests]),
                             env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                             timeout=240)
        self.assertEqual(run.returncode, 0, run.stdout[-4000:] + run.stderr[-2000:])
        self.assertIn("[  PASSED  ] 2 tests", run.stdout)


if __name__ == "__main__":
    unittest.main()
