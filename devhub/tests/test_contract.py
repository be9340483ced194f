"""Every request of the hub's wire contract against a running hub."""

import io
import json
import os
import re
import sqlite3
import tempfile
import unittest
import zipfile

from .support import Hub, wait_for

ISO = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")


def bluetooth_expected():
    try:
        return "scanning" if os.listdir("/sys/class/bluetooth") else "unavailable"
    except OSError:
        return "unavailable"


class ContractTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.addClassCleanup(cls.tmp.cleanup)
        cls.data = os.path.join(cls.tmp.name, "data")
        cls.hub = Hub(cls.data, env={"OARLY_SIM": "3", "OARLY_SIM_ODD": "2", "OARLY_BLE": "scan"})
        cls.addClassCleanup(cls.hub.stop)
        cls.hub.wait_listening()

    def test_health(self):
        status, headers, raw = self.hub.request("GET", "/api/health")
        self.assertEqual(status, 200)
        self.assertEqual(headers["Content-Type"], "application/json")
        body = json.loads(raw)
        self.assertEqual(body["ble"], bluetooth_expected())
        self.assertIs(body["lan"], False)

    def test_ergs_are_pretend_rowers_with_changing_figures(self):
        status, ergs = self.hub.json("GET", "/api/ergs")
        self.assertEqual(status, 200)
        self.assertEqual([e["id"] for e in ergs], ["sim-1", "sim-2", "sim-3"])
        for erg in ergs:
            self.assertIn(erg["state"], ("connected", "disconnected"))
        self.assertEqual(ergs[0]["state"], "connected")
        first = ergs[0]["distance"]
        self.assertTrue(wait_for(
            lambda: self.hub.json("GET", "/api/ergs")[1][0]["distance"] != first, 15, 0.2))

    def test_admin_status_shape(self):
        status, body = self.hub.json("GET", "/api/admin/status")
        self.assertEqual(status, 200)
        self.assertIsInstance(body["pin_set"], bool)
        self.assertIsInstance(body["backup"]["running"], bool)
        self.assertIsInstance(body["backup"]["local"], dict)
        if "folder" in body["backup"]:
            self.assertIsInstance(body["backup"]["folder"]["path"], str)
            self.assertIsInstance(body["backup"]["folder"]["ok"], bool)

    def test_session_start_show_and_end(self):
        status, _, raw = self.hub.request("GET", "/api/session")
        self.assertEqual((status, raw.strip()), (200, b"null"))
        status, started = self.hub.json("POST", "/api/session/start", {"name": "Morning"})
        self.assertEqual(status, 201)
        self.assertEqual(started["name"], "Morning")
        self.assertRegex(started["started"], ISO)
        status, current = self.hub.json("GET", "/api/session")
        self.assertEqual((status, current["id"]), (200, started["id"]))
        status, again = self.hub.json("POST", "/api/session/start", {})
        self.assertEqual((status, again["session"]["id"]), (409, started["id"]))
        status, ended = self.hub.json("POST", "/api/session/end", {})
        self.assertEqual(status, 200)
        self.assertRegex(ended["ended"], ISO)
        status, _, raw = self.hub.request("GET", "/api/session")
        self.assertEqual((status, raw.strip()), (200, b"null"))
        status, none = self.hub.json("POST", "/api/session/end", {})
        self.assertEqual((status, none), (200, None))

    def test_backup_now(self):
        status, body = self.hub.json("POST", "/api/admin/backup", {})
        self.assertEqual(status, 200)
        self.assertIs(body["running"], False)
        self.assertIs(body["local"]["ok"], True)
        self.assertRegex(body["local"]["at"], ISO)
        stamp = body["local"]["at"].replace("-", "").replace(":", "")
        folder = os.path.join(self.data, "oarly-backup-" + stamp)
        self.assertTrue(os.path.isfile(os.path.join(folder, "oarly.sqlite")))
        with open(os.path.join(folder, "manifest.json")) as f:
            self.assertEqual(json.load(f)["created"], body["local"]["at"])

    def test_backup_folder(self):
        chosen = os.path.join(self.tmp.name, "usb stick")
        os.makedirs(chosen, exist_ok=True)
        a_file = os.path.join(self.tmp.name, "a file")
        open(a_file, "w").close()
        for path in ("/no/such/folder", a_file, "relative/folder", 42, None):
            with self.subTest(path=path):
                status, body = self.hub.json("PUT", "/api/admin/backup-folder", {"path": path})
                self.assertEqual(status, 422)
        status, _, raw = self.hub.request("PUT", "/api/admin/backup-folder", {"path": chosen})
        self.assertEqual((status, raw), (204, b""))
        folder = self.hub.json("GET", "/api/admin/status")[1]["backup"]["folder"]
        self.assertEqual((folder["path"], folder["ok"]), (chosen, True))

    def test_pin(self):
        for pin in ("123", "123456789", "12a4", " 1234", "1234 ", "", "١٢٣٤", "１２３４",
                    1234, None):
            with self.subTest(pin=pin):
                status, _ = self.hub.json("PUT", "/api/admin/pin", {"pin": pin})
                self.assertEqual(status, 422)
        for pin in ("0000", "12345678"):
            with self.subTest(pin=pin):
                status, _, raw = self.hub.request("PUT", "/api/admin/pin", {"pin": pin})
                self.assertEqual((status, raw), (204, b""))
        self.assertIs(self.hub.json("GET", "/api/admin/status")[1]["pin_set"], True)

    def test_export_zip(self):
        status, headers, raw = self.hub.request("GET", "/api/admin/export.zip")
        self.assertEqual(status, 200)
        self.assertEqual(headers["Content-Type"], "application/zip")
        with zipfile.ZipFile(io.BytesIO(raw)) as z:
            self.assertIsNone(z.testzip())
            self.assertIsInstance(json.loads(z.read("sessions.json")), list)
            manifest = json.loads(z.read("manifest.json"))
            with tempfile.TemporaryDirectory() as t:
                db = z.extract("oarly.sqlite", t)
                conn = sqlite3.connect(db)
                try:
                    n = conn.execute("SELECT count(*) FROM sessions").fetchone()[0]
                finally:
                    conn.close()
        self.assertEqual(manifest["sessions"], n)

    def test_diagnostics(self):
        target = os.path.join(self.tmp.name, "diag.zip")
        status, _ = self.hub.json("POST", "/api/admin/diagnostics", {"path": target})
        self.assertEqual(status, 200)
        with zipfile.ZipFile(target) as z:
            data = json.loads(z.read("data.json"))["data"]
            self.assertIn("versions.json", z.namelist())
        self.assertEqual(data["schema_version"], 3)
        for body in ({"path": "diag.zip"}, {"path": 7}, {}):
            with self.subTest(body=body):
                self.assertEqual(self.hub.json("POST", "/api/admin/diagnostics", body)[0], 422)
        missing = os.path.join(self.tmp.name, "no such folder", "diag.zip")
        self.assertEqual(self.hub.json("POST", "/api/admin/diagnostics", {"path": missing})[0], 500)

    def test_dashboard_files(self):
        status, headers, raw = self.hub.request("GET", "/")
        self.assertEqual(status, 200)
        self.assertTrue(headers["Content-Type"].startswith("text/html"))
        self.assertIn(b"<title>oarly</title>", raw)
        for path in ("/app.js", "/style.css"):
            with self.subTest(path=path):
                self.assertEqual(self.hub.request("GET", path)[0], 200)
        for path in ("/..%2f..%2f..%2fetc%2fpasswd", "/nothing-here.html"):
            with self.subTest(path=path):
                self.assertEqual(self.hub.request("GET", path)[0], 404)

    def test_request_errors(self):
        cases = [("GET", "/api/nothing", None, 404), ("DELETE", "/api/session", b"{}", 405),
                 ("GET", "/api/admin/pin", None, 405),
                 ("PUT", "/api/admin/pin", b"{not json", 400),
                 ("PUT", "/api/admin/pin", b"[1, 2]", 400)]
        for method, path, body, expected in cases:
            with self.subTest(method=method, path=path, body=body):
                status, headers, raw = self.hub.request(method, path, body)
                self.assertEqual(status, expected)
                self.assertIsInstance(json.loads(raw)["error"], str)


if __name__ == "__main__":
    unittest.main()
