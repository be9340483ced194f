"""The diagnostics tool, which must work when the hub cannot start."""

import json
import os
import sqlite3
import tempfile
import unittest
import zipfile

from oarly.store import Store

from .support import run_module


class DiagnosticsToolTest(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.tmp = tmp.name
        self.data = os.path.join(tmp.name, "data")
        self.logs = os.path.join(tmp.name, "logs")
        os.makedirs(self.data)
        os.makedirs(self.logs)
        with open(os.path.join(self.logs, "hub.log"), "w") as f:
            f.write("2026-03-01T07:45:00Z hub: listening on 127.0.0.1:8200\n")

    def archive(self):
        target = os.path.join(self.tmp, "diagnostics.zip")
        r = run_module("oarly.diagnostics", target, self.data, self.logs)
        self.assertEqual(r.returncode, 0, r.stderr)
        with zipfile.ZipFile(target) as z:
            return {n: z.read(n) for n in z.namelist()}

    def test_describes_good_data(self):
        store = Store(self.data)
        store.prepare()
        store.start_session("Morning")
        files = self.archive()
        self.assertIn(b"listening on", files["logs/hub.log"])
        self.assertIn("versions.json", files)
        data = json.loads(files["data.json"])["data"]
        self.assertEqual((data["schema_version"], data["counts"]), (3, {"athletes": 0, "sessions": 1}))
        self.assertIs(data["pin_set"], False)

    def test_describes_data_the_hub_refused(self):
        db = os.path.join(self.data, "oarly.sqlite")
        conn = sqlite3.connect(db)
        conn.executescript("CREATE TABLE athletes (id INTEGER); CREATE TABLE sessions (id INTEGER);"
                           "PRAGMA user_version = 9;")
        conn.close()
        with open(os.path.join(self.data, "startup-error.txt"), "w") as f:
            f.write("the data was written by a newer version\n")
        files = self.archive()
        self.assertIn(b"newer version", files["startup-error.txt"])
        self.assertEqual(json.loads(files["data.json"])["data"]["schema_version"], 9)
        with open(db, "wb") as f:
            f.write(b"not a database at all" * 50)
        data = json.loads(self.archive()["data.json"])["data"]
        self.assertIn("not an SQLite database", data["database_error"])

    def test_failures_exit_non_zero_with_a_message(self):
        cases = [("archive folder missing", (os.path.join(self.tmp, "nope", "d.zip"), self.data, self.logs)),
                 ("wrong arguments", (os.path.join(self.tmp, "d.zip"), self.data))]
        for label, args in cases:
            with self.subTest(label):
                r = run_module("oarly.diagnostics", *args)
                self.assertNotEqual(r.returncode, 0)
                self.assertTrue(r.stderr.strip())


if __name__ == "__main__":
    unittest.main()
