"""The restore tool: describe and run on folder backups, single .sqlite files
and things that are not backups."""

import json
import os
import sqlite3
import tempfile
import unittest

from oarly.backups import write_backup
from oarly.store import Store

from .support import run_module


def make_data(folder, athletes, sessions):
    os.makedirs(folder, exist_ok=True)
    store = Store(folder)
    store.prepare()
    with store.transaction() as conn:
        for i in range(athletes):
            conn.execute("INSERT INTO athletes (name, created) VALUES (?, ?)",
                         ("Athlete %d" % i, "2026-01-01T00:00:00Z"))
        for i in range(sessions):
            conn.execute("INSERT INTO sessions (started, ended, name) VALUES (?, ?, ?)",
                         ("2026-01-02T08:00:00Z", "2026-01-02T09:00:00Z", "S%d" % i))
    return store


def counts(db):
    conn = sqlite3.connect(db)
    try:
        return tuple(conn.execute("SELECT count(*) FROM %s" % t).fetchone()[0]
                     for t in ("athletes", "sessions"))
    finally:
        conn.close()


def restore(*args):
    return run_module("oarly.tools.restore", *args)


class RestoreTest(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.tmp = tmp.name
        source = make_data(os.path.join(self.tmp, "source"), athletes=3, sessions=2)
        self.folder = write_backup(source, self.tmp)
        self.file = os.path.join(self.tmp, "copy of data.sqlite")
        source.copy_to(self.file)
        self.data = os.path.join(self.tmp, "data")
        make_data(self.data, athletes=1, sessions=0)
        self.db = os.path.join(self.data, "oarly.sqlite")

    def not_backups(self):
        t = self.tmp
        with open(os.path.join(t, "notes.txt"), "w") as f:
            f.write("hello")
        with open(os.path.join(t, "junk.sqlite"), "wb") as f:
            f.write(b"\x00junk" * 500)
        os.makedirs(os.path.join(t, "empty folder"))
        conn = sqlite3.connect(os.path.join(t, "other.sqlite"))
        conn.execute("CREATE TABLE things (id INTEGER)")
        conn.commit()
        conn.close()
        newer = make_data(os.path.join(t, "newer"), 1, 1)
        with newer.connect() as conn:
            conn.execute("PRAGMA user_version = 9")
        return {"text file": os.path.join(t, "notes.txt"),
                "garbage .sqlite": os.path.join(t, "junk.sqlite"),
                "folder without database": os.path.join(t, "empty folder"),
                "database without our tables": os.path.join(t, "other.sqlite"),
                "newer schema": os.path.join(t, "newer"),
                "missing": os.path.join(t, "nothing here")}

    def test_describe_backups(self):
        with open(os.path.join(self.folder, "manifest.json")) as f:
            created = json.load(f)["created"]
        for label, backup, expected_created in (("folder", self.folder, created),
                                                ("file", self.file, None)):
            with self.subTest(label):
                r = restore("describe", backup)
                self.assertEqual(r.returncode, 0, r.stderr)
                answer = json.loads(r.stdout)
                self.assertEqual((answer["athletes"], answer["sessions"]), (3, 2))
                self.assertRegex(answer["created"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
                if expected_created:
                    self.assertEqual(answer["created"], expected_created)

    def test_run_sets_current_data_aside(self):
        for label, backup in (("folder", self.folder), ("file", self.file)):
            with self.subTest(label):
                before = set(os.listdir(self.data))
                with open(self.db, "rb") as f:
                    current = f.read()
                r = restore("run", backup, self.data)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(counts(self.db), (3, 2))
                aside = set(os.listdir(self.data)) - before
                self.assertEqual(len(aside), 1)
                kept = os.path.join(self.data, aside.pop(), "oarly.sqlite")
                with open(kept, "rb") as f:
                    self.assertEqual(f.read(), current)

    def test_run_into_a_folder_without_data(self):
        target = os.path.join(self.tmp, "fresh")
        r = restore("run", self.folder, target)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(os.listdir(target), ["oarly.sqlite"])
        self.assertEqual(counts(os.path.join(target, "oarly.sqlite")), (3, 2))

    def test_refuses_what_is_not_a_backup(self):
        with open(self.db, "rb") as f:
            current = f.read()
        listing = sorted(os.listdir(self.data))
        for label, path in self.not_backups().items():
            for args in (("describe", path), ("run", path, self.data)):
                with self.subTest(label, command=args[0]):
                    r = restore(*args)
                    self.assertEqual(r.returncode, 2)
                    self.assertEqual(r.stdout, "")
                    self.assertTrue(r.stderr.strip().splitlines()[-1])
                    with open(self.db, "rb") as f:
                        self.assertEqual(f.read(), current)
                    self.assertEqual(sorted(os.listdir(self.data)), listing)

    def test_usage_errors_exit_2(self):
        for args in ((), ("describe",), ("run", self.folder), ("rewind", self.folder)):
            with self.subTest(args=args):
                r = restore(*args)
                self.assertEqual(r.returncode, 2)
                self.assertIn("usage", r.stderr.strip().splitlines()[-1])


if __name__ == "__main__":
    unittest.main()
