"""The coach PIN: where the hub listens, who may change data, and that the PIN
and its hash never leave the PIN file."""

import io
import json
import os
import tempfile
import unittest
import zipfile

from oarly.pin import PinStore, change_allowed

from .support import run_module, start_hub

PIN = "97531864"


class ListeningTest(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.data = os.path.join(tmp.name, "data")
        os.makedirs(self.data)

    def test_listening_address_follows_the_pin(self):
        cases = [("--lan-if-pin, no PIN", ("--lan-if-pin",), False, "127.0.0.1", False),
                 ("--lan-if-pin, PIN", ("--lan-if-pin",), True, "0.0.0.0", True),
                 ("--host 127.0.0.1, PIN", ("--host", "127.0.0.1"), True, "127.0.0.1", False)]
        for label, args, pin_set, address, lan in cases:
            with self.subTest(label):
                if pin_set:
                    PinStore(self.data).set(PIN)
                hub = start_hub(self, self.data, host_args=args)
                self.assertIn("listening on %s:%d" % (address, hub.port), hub.log())
                status, health = hub.json("GET", "/api/health")
                self.assertEqual(status, 200)
                self.assertIs(health["lan"], lan)
                self.assertIs(hub.json("GET", "/api/admin/status")[1]["pin_set"], pin_set)
                hub.stop()


class ChangeRuleTest(unittest.TestCase):
    def test_changes_from_other_machines_need_the_pin(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        with_pin, without_pin = PinStore(tmp.name), PinStore(os.path.join(tmp.name, "none"))
        with_pin.set("4711")
        lan = "192.168.1.20"
        cases = [
            ("read from LAN", "GET", lan, None, with_pin, True),
            ("admin read from LAN without PIN", "GET", lan, None, with_pin, False,
             "api/admin/export.zip"),
            ("admin read from LAN, right PIN", "GET", lan, "4711", with_pin, True,
             "api/admin/export.zip"),
            ("admin read from loopback", "GET", "127.0.0.1", None, with_pin, True,
             "api/admin/status"),
            ("change from LAN without PIN", "POST", lan, None, with_pin, False),
            ("change from LAN, wrong PIN", "PUT", lan, "4712", with_pin, False),
            ("change from LAN, right PIN", "POST", lan, "4711", with_pin, True),
            ("delete from LAN, no PIN", "DELETE", lan, None, with_pin, False),
            ("IPv6 LAN", "POST", "fe80::1", None, with_pin, False),
            ("loopback", "POST", "127.0.0.1", None, with_pin, True),
            ("IPv6 loopback", "PUT", "::1", None, with_pin, True),
            ("mapped loopback", "POST", "::ffff:127.0.0.1", None, with_pin, True),
            ("mapped LAN", "POST", "::ffff:10.0.0.5", None, with_pin, False),
            ("no PIN stored", "POST", lan, None, without_pin, True),
        ]
        for label, method, client, supplied, pins, expected, *path in cases:
            with self.subTest(label):
                self.assertIs(
                    change_allowed(method, client, supplied, pins, *(path or ["api/ergs"])),
                    expected)


class SecretTest(unittest.TestCase):
    def test_pin_and_hash_are_in_no_log_and_no_archive(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        data, logs = os.path.join(tmp.name, "data"), os.path.join(tmp.name, "logs")
        os.makedirs(logs)
        hub = start_hub(self, data, host_args=("--lan-if-pin",), env={"OARLY_LOG": "debug"})
        for pin in ("1234", PIN):   # set, then change
            self.assertEqual(hub.request("PUT", "/api/admin/pin", {"pin": pin})[0], 204)
        self.assertEqual(hub.request("POST", "/api/session/start", {},
                                     {"X-Oarly-PIN": PIN})[0], 201)
        hub_archive = os.path.join(tmp.name, "hub-diagnostics.zip")
        self.assertEqual(hub.json("POST", "/api/admin/diagnostics", {"path": hub_archive})[0], 200)
        status, _, export = hub.request("GET", "/api/admin/export.zip")
        self.assertEqual(status, 200)
        hub.stop()

        with open(os.path.join(data, "coach-pin.json")) as f:
            record = json.load(f)
        self.assertNotIn(PIN, json.dumps(record))
        secrets = [PIN.encode(), record["hash"].encode(), record["hash"].upper().encode(),
                   bytes.fromhex(record["hash"]), record["salt"].encode()]
        log_text = hub.log().encode()
        self.assertIn(b"coach PIN changed", log_text)
        with open(os.path.join(logs, "hub.log"), "wb") as f:
            f.write(log_text)
        tool_archive = os.path.join(tmp.name, "tool-diagnostics.zip")
        self.assertEqual(run_module("oarly.diagnostics", tool_archive, data, logs).returncode, 0)

        blobs = {"hub log": log_text}
        for label, source in (("hub archive", hub_archive), ("tool archive", tool_archive),
                              ("export", io.BytesIO(export))):
            with zipfile.ZipFile(source) as z:
                for name in z.namelist():
                    blobs["%s: %s" % (label, name)] = z.read(name)
        self.assertIn("tool archive: logs/hub.log", blobs)
        for where, blob in blobs.items():
            for secret in secrets:
                with self.subTest(where=where, secret=secret[:6]):
                    self.assertNotIn(secret, blob)


if __name__ == "__main__":
    unittest.main()
