"""The coach's data: one SQLite file with athletes and sessions.

The schema version lives in PRAGMA user_version. A database older than the
oldest version we can upgrade, or newer than ours, is refused before anything
is written to it, so the coach loses nothing and can restore or update.
"""

import contextlib
import os
import pathlib
import sqlite3

from . import clock

DB_NAME = "oarly.sqlite"
SCHEMA_VERSION = 3
OLDEST_UPGRADABLE = 2
REQUIRED_TABLES = ("athletes", "sessions")

_CREATE = """
CREATE TABLE athletes (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    created TEXT NOT NULL
);
CREATE TABLE sessions (
    id INTEGER PRIMARY KEY,
    started TEXT NOT NULL,
    ended TEXT,
    name TEXT NOT NULL DEFAULT ''
);
"""


def error_text(e):
    """An exception as one short line for the coach's diagnostics."""
    return "%s: %s" % (type(e).__name__, getattr(e, "strerror", None) or e)


class Refused(Exception):
    """The stored data cannot be used by this hub; `status` is the exit status."""

    status = 1


class CannotUpgrade(Refused):
    status = 65


class TooNew(Refused):
    status = 66


def _migrate_2_to_3(conn):
    # Version 2 had unnamed sessions; give the old ones a name from their date.
    conn.execute("ALTER TABLE sessions ADD COLUMN name TEXT NOT NULL DEFAULT ''")
    conn.execute(
        "UPDATE sessions SET name = 'Session ' || substr(started, 1, 10) WHERE name = ''"
    )


MIGRATIONS = {2: _migrate_2_to_3}


def connect_readonly(path):
    """Open an existing database without any chance of changing it."""
    uri = pathlib.Path(os.path.abspath(path)).as_uri() + "?mode=ro"
    return sqlite3.connect(uri, uri=True, timeout=10)


def describe_db(path):
    """(version, counts) of a database file, read-only.

    Raises CannotUpgrade with a reason when the file is not an SQLite database
    or lacks the expected tables. Counts are None for an empty new database.
    """
    try:
        conn = connect_readonly(path)
        try:
            version = conn.execute("PRAGMA user_version").fetchone()[0]
            tables = {
                r[0]
                for r in conn.execute("SELECT name FROM sqlite_master WHERE type = 'table'")
            }
            if not tables and version == 0:
                return 0, None
            missing = [t for t in REQUIRED_TABLES if t not in tables]
            if missing:
                raise CannotUpgrade(
                    "the database lacks the table%s %s"
                    % ("s" if len(missing) > 1 else "", ", ".join(missing))
                )
            counts = {
                t: conn.execute("SELECT count(*) FROM %s" % t).fetchone()[0]
                for t in REQUIRED_TABLES
            }
            return version, counts
        finally:
            conn.close()
    except sqlite3.DatabaseError as e:
        raise CannotUpgrade("the file is not an SQLite database (%s)" % e) from None


def check_version(version):
    """Raise Refused when a stored schema version cannot be used."""
    if version > SCHEMA_VERSION:
        raise TooNew(
            "the data was written by a newer version of oarly (schema %d; this hub knows up to %d)"
            % (version, SCHEMA_VERSION)
        )
    if version < OLDEST_UPGRADABLE:
        raise CannotUpgrade(
            "the data is in an old format that this hub cannot upgrade (schema %d; oldest upgradable %d)"
            % (version, OLDEST_UPGRADABLE)
        )


class Store:
    def __init__(self, data_dir):
        self.path = os.path.join(data_dir, DB_NAME)

    @contextlib.contextmanager
    def connect(self):
        conn = sqlite3.connect(self.path, timeout=10, isolation_level=None)
        conn.row_factory = sqlite3.Row
        try:
            yield conn
        finally:
            conn.close()

    @contextlib.contextmanager
    def transaction(self):
        with self.connect() as conn:
            conn.execute("BEGIN IMMEDIATE")
            try:
                yield conn
            except BaseException:
                conn.execute("ROLLBACK")
                raise
            conn.execute("COMMIT")

    def prepare(self, before_upgrade=None, before_commit=None):
        """Create a new database or upgrade an older one; raise Refused otherwise.

        `before_upgrade(from_version)` runs before the first migration, so the
        caller can keep a copy of the old data. The migrations run in one
        transaction: if any of them (or `before_commit`, a test's way to fail
        there) fails, the upgrade is refused and the data stays as it was.
        """
        exists = os.path.exists(self.path) and os.path.getsize(self.path) > 0
        if exists:
            version, counts = describe_db(self.path)
            if counts is None:
                exists = False
            else:
                check_version(version)
        if not exists:
            with self.transaction() as conn:
                for stmt in _CREATE.split(";"):
                    if stmt.strip():
                        conn.execute(stmt)
                conn.execute("PRAGMA user_version = %d" % SCHEMA_VERSION)
            return None
        if version == SCHEMA_VERSION:
            return None
        if before_upgrade:
            before_upgrade(version)
        start = version
        try:
            with self.transaction() as conn:
                while version < SCHEMA_VERSION:
                    MIGRATIONS[version](conn)
                    version += 1
                conn.execute("PRAGMA user_version = %d" % SCHEMA_VERSION)
                if before_commit:
                    before_commit()
        except Exception as e:
            raise CannotUpgrade("upgrading the data from schema %d to %d failed (%s); "
                                "the data was not changed" % (start, SCHEMA_VERSION, error_text(e)))
        return version

    def version(self):
        with self.connect() as conn:
            return conn.execute("PRAGMA user_version").fetchone()[0]

    def counts(self):
        with self.connect() as conn:
            return {
                t: conn.execute("SELECT count(*) FROM %s" % t).fetchone()[0]
                for t in REQUIRED_TABLES
            }

    def athletes(self):
        with self.connect() as conn:
            rows = conn.execute("SELECT id, name, created FROM athletes ORDER BY id")
            return [dict(r) for r in rows]

    def sessions(self):
        with self.connect() as conn:
            rows = conn.execute("SELECT id, name, started, ended FROM sessions ORDER BY id")
            return [dict(r) for r in rows]

    @staticmethod
    def _open(conn):
        row = conn.execute(
            "SELECT id, name, started, ended FROM sessions WHERE ended IS NULL ORDER BY id DESC LIMIT 1"
        ).fetchone()
        return dict(row) if row else None

    def open_session(self):
        with self.connect() as conn:
            return self._open(conn)

    def start_session(self, name=None):
        """(True, new session) or (False, the session that is already open)."""
        with self.transaction() as conn:
            current = self._open(conn)
            if current:
                return False, current
            now = clock.iso()
            name = name or "Session " + now[:10]
            cur = conn.execute(
                "INSERT INTO sessions (started, ended, name) VALUES (?, NULL, ?)", (now, name))
            return True, {"id": cur.lastrowid, "name": name, "started": now, "ended": None}

    def end_session(self):
        """The session that was ended, or None when none was open."""
        with self.transaction() as conn:
            current = self._open(conn)
            if not current:
                return None
            current["ended"] = clock.iso()
            conn.execute("UPDATE sessions SET ended = ? WHERE id = ?",
                         (current["ended"], current["id"]))
            return current

    def copy_to(self, dest_path):
        """A consistent copy through SQLite's backup API."""
        with self.connect() as src:
            dst = sqlite3.connect(dest_path)
            try:
                src.backup(dst)
            finally:
                dst.close()
