"""The restore tool: describe and run on folder backups, single .sqlite files
and things that are not backups."""

import contextlib
import errno
import io
import json
import os
import shutil
import sqlite3
import tempfile
import unittest
from unittest import mock

from oarly.backups import write_backup
from oarly.store import Store
from oarly.tools import restore as restore_tool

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


@contextlib.contextmanager
def failing(ops, suffix):
    """File operations named in `ops` fail on any path ending in `suffix`."""
    real = {"link": os.link, "rename": os.rename, "replace": os.replace, "unlink": os.unlink,
            "copy": shutil.copyfile}

    def make(name):
        def op(src, *rest, **kw):
            if name in ops and os.fspath(src).endswith(suffix):
                raise OSError(errno.EIO, "disk on fire")
            return real[name](src, *rest, **kw)
        return op

    with contextlib.ExitStack() as stack:
        for name in real:
            where = "shutil.copyfile" if name == "copy" else "os." + name
            stack.enter_context(mock.patch(where, make(name)))
        yield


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

    def test_a_failure_while_setting_aside_leaves_the_current_data_in_place(self):
        # The current database with a journal beside it, as a stopped hub may leave it.
        side = {"": None, "-wal": b"wal bytes" * 100, "-shm": b"shm bytes" * 10}
        for suffix, data in side.items():
            if data is not None:
                with open(self.db + suffix, "wb") as f:
                    f.write(data)
        before = {s: open(self.db + s, "rb").read() for s in side}
        cases = [("keeping the -wal aside", {"link", "rename", "copy"}, "-wal"),
                 ("removing the -shm", {"unlink", "rename"}, "-shm"),
                 ("putting the restored database in place", {"replace", "rename"}, ".restoring")]
        for label, ops, suffix in cases:
            with self.subTest(label):
                err = io.StringIO()
                with failing(ops, suffix), contextlib.redirect_stderr(err):
                    status = restore_tool.main(["run", self.folder, self.data])
                self.assertEqual(status, 2)
                self.assertIn("disk on fire", err.getvalue())
                self.assertEqual(sorted(os.listdir(self.data)),
                                 ["oarly.sqlite" + s for s in sorted(side)])
                for s, content in before.items():
                    with open(self.db + s, "rb") as f:
                        self.assertEqual(f.read(), content, s)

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
