"""Start-up: refusing stored data it cannot use, upgrading data it can, and
stopping on SIGTERM."""

import os
import shutil
import signal
import sqlite3
import tempfile
import threading
import unittest

from .support import Hub, start_hub, wait_for

V2_SCHEMA = """
CREATE TABLE athletes (id INTEGER PRIMARY KEY, name TEXT NOT NULL, created TEXT NOT NULL);
CREATE TABLE sessions (id INTEGER PRIMARY KEY, started TEXT NOT NULL, ended TEXT);
"""


def make_db(path, version, schema=V2_SCHEMA, rows=()):
    conn = sqlite3.connect(path)
    try:
        conn.executescript(schema)
        for sql in rows:
            conn.execute(sql)
        conn.execute("PRAGMA user_version = %d" % version)
        conn.commit()
    finally:
        conn.close()


class StartupTest(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.data = os.path.join(tmp.name, "data")
        os.makedirs(self.data)
        self.db = os.path.join(self.data, "oarly.sqlite")

    def test_refuses_data_it_cannot_use_and_leaves_it_untouched(self):
        cases = [("too old", 1, 65, "cannot upgrade"), ("too new", 9, 66, "newer"),
                 ("not a database", None, 65, "not an SQLite database")]
        for label, version, status, reason in cases:
            with self.subTest(label):
                for name in os.listdir(self.data):
                    os.unlink(os.path.join(self.data, name))
                if version is None:
                    with open(self.db, "wb") as f:
                        f.write(b"these are not the rows you are looking for" * 100)
                else:
                    make_db(self.db, version, rows=[
                        "INSERT INTO athletes (name, created) VALUES ('Ann', '2026-01-01T00:00:00Z')"])
                with open(self.db, "rb") as f:
                    before = f.read()
                hub = Hub(self.data)
                self.addCleanup(hub.stop)
                self.assertEqual(hub.wait_exit(), status)
                with open(os.path.join(self.data, "startup-error.txt")) as f:
                    self.assertIn(reason, f.read())
                with open(self.db, "rb") as f:
                    self.assertEqual(f.read(), before)
                self.assertEqual(sorted(os.listdir(self.data)),
                                 ["oarly.sqlite", "startup-error.txt"])
                self.assertNotIn("listening on", hub.log())

    def test_upgrades_version_2_keeping_a_copy_and_clearing_an_old_error(self):
        make_db(self.db, 2, rows=[
            "INSERT INTO sessions (started, ended) VALUES ('2025-01-02T08:00:00Z', '2025-01-02T09:00:00Z')"])
        with open(os.path.join(self.data, "startup-error.txt"), "w") as f:
            f.write("stale reason\n")
        hub = start_hub(self, self.data)
        self.assertEqual(hub.json("GET", "/api/session"), (200, None))
        self.assertFalse(os.path.exists(os.path.join(self.data, "startup-error.txt")))
        conn = sqlite3.connect(self.db)
        try:
            self.assertEqual(conn.execute("PRAGMA user_version").fetchone()[0], 3)
            self.assertEqual(conn.execute("SELECT name FROM sessions").fetchall(),
                             [("Session 2025-01-02",)])
        finally:
            conn.close()
        kept = [n for n in os.listdir(self.data) if n.startswith("oarly-backup-")]
        self.assertEqual(len(kept), 1)
        conn = sqlite3.connect(os.path.join(self.data, kept[0], "oarly.sqlite"))
        try:
            self.assertEqual(conn.execute("PRAGMA user_version").fetchone()[0], 2)
        finally:
            conn.close()

    def test_a_failing_upgrade_is_refused_with_the_data_as_it_was(self):
        cases = [("backup", {"fail_upgrade_backup": "No space left on device"},
                  "the backup before upgrading the data from schema 2 failed "
                  "(OSError: No space left on device)", False),
                 ("migration", {"fail_migration": "database is locked"},
                  "upgrading the data from schema 2 to 3 failed "
                  "(OperationalError: database is locked)", True)]
        for label, hooks, reason, backup_kept in cases:
            with self.subTest(label):
                for name in os.listdir(self.data):
                    path = os.path.join(self.data, name)
                    shutil.rmtree(path) if os.path.isdir(path) else os.unlink(path)
                make_db(self.db, 2, rows=[
                    "INSERT INTO sessions (started, ended) VALUES ('2025-01-02T08:00:00Z', NULL)"])
                with open(self.db, "rb") as f:
                    before = f.read()
                hub = Hub(self.data, hooks=hooks)
                self.addCleanup(hub.stop)
                self.assertEqual(hub.wait_exit(), 65, hub.log())
                with open(os.path.join(self.data, "startup-error.txt")) as f:
                    self.assertIn(reason, f.read())
                with open(self.db, "rb") as f:
                    self.assertEqual(f.read(), before)
                left = sorted(os.listdir(self.data))
                backups = [n for n in left if n.startswith("oarly-backup-")]
                self.assertEqual(left, sorted(["devhub-test.json", "oarly.sqlite",
                                               "startup-error.txt"] + backups))
                # A backup that was finished before the migration failed is a good one.
                self.assertEqual(len(backups), 1 if backup_kept else 0)

    def test_sigterm_exits_zero_even_with_a_request_held(self):
        hub = start_hub(self, self.data, hooks={"health_silent_seconds": -1},
                        env={"OARLY_LOG": "debug"})
        outcome = []

        def ask_health():
            try:
                outcome.append(hub.request("GET", "/api/health", timeout=30)[0])
            except OSError as e:
                outcome.append(type(e).__name__)

        held = threading.Thread(target=ask_health, daemon=True)
        held.start()
        self.assertTrue(wait_for(lambda: "holding api/health" in hub.log()))
        hub.proc.send_signal(signal.SIGTERM)
        self.assertEqual(hub.wait_exit(), 0)
        self.assertIn("hub: stopped", hub.log())
        held.join(10)
        self.assertEqual(outcome, ["RemoteDisconnected"])


if __name__ == "__main__":
    unittest.main()
