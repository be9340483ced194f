"""Restore the coach's data from a backup.

    python -m oarly.tools.restore describe BACKUP
    python -m oarly.tools.restore run BACKUP DATA

BACKUP is a backup folder (holding oarly.sqlite) or a single .sqlite file.
describe prints {"created", "athletes", "sessions"} as JSON. run sets the
current database aside in DATA/set-aside-<UTC time>/ (never deletes it) and
puts the backup's database in its place. Both exit 2 with the reason as the
last line of standard error when they refuse.
"""

import json
import os
import shutil
import sqlite3
import sys

from .. import clock, jsonfile
from ..backups import MANIFEST
from ..store import DB_NAME, Refused, check_version, connect_readonly, describe_db

SIDE_FILES = ("", "-journal", "-wal", "-shm")


class Refusal(Exception):
    pass


def locate(backup):
    """(database path, folder or None) of a backup, or raise Refusal."""
    backup = os.path.abspath(backup)
    if os.path.isdir(backup):
        db = os.path.join(backup, DB_NAME)
        if not os.path.isfile(db):
            raise Refusal("not a backup: the folder holds no %s" % DB_NAME)
        return db, backup
    if os.path.isfile(backup):
        if not backup.lower().endswith(".sqlite"):
            raise Refusal("not a backup: choose a backup folder or a .sqlite file")
        return backup, None
    raise Refusal("no such file or folder: %s" % backup)


def inspect(backup):
    """The describe answer of a valid backup, or raise Refusal."""
    db, folder = locate(backup)
    try:
        version, counts = describe_db(db)
        if counts is None:
            raise Refused("the database is empty")
        check_version(version)
    except Refused as e:
        raise Refusal("not a usable backup: %s" % e) from None
    created = None
    if folder:
        manifest = jsonfile.read(os.path.join(folder, MANIFEST))
        if isinstance(manifest, dict) and clock.parse_iso(manifest.get("created")) is not None:
            created = manifest["created"]
        elif clock.parse_stamp_in(os.path.basename(folder)) is not None:
            created = clock.iso(clock.parse_stamp_in(os.path.basename(folder)))
    if created is None:
        created = clock.iso(os.path.getmtime(db))
    return {"created": created, "athletes": counts["athletes"], "sessions": counts["sessions"]}


def _copy_db(src_path, dest_path):
    src = connect_readonly(src_path)
    try:
        dst = sqlite3.connect(dest_path)
        try:
            src.backup(dst)
        finally:
            dst.close()
    finally:
        src.close()


def _remove_side_files(db):
    for suffix in SIDE_FILES:
        try:
            os.unlink(db + suffix)
        except FileNotFoundError:
            pass


def _keep(src, dest):
    """Keep `src` also under `dest`, leaving `src` in place: a hard link, or a copy
    where the file system has none."""
    try:
        os.link(src, dest)
    except OSError:
        shutil.copy2(src, dest)


def _swap_in(incoming, current, data_dir):
    """Put `incoming` in the place of `current`, keeping the current database with
    its journal files in a new set-aside folder; returns that folder or None.

    The current database is never moved away: it is kept aside first, its
    journal files go, and the new one replaces it in one rename. So whatever
    fails, the folder holds either the old database with its journal files or
    the restored one, never neither; a failure puts everything back as it was.
    """
    present = [s for s in SIDE_FILES if os.path.exists(current + s)]
    if not present:
        os.replace(incoming, current)
        return None
    aside = os.path.join(data_dir, "set-aside-" + clock.stamp())
    n = 2
    while os.path.exists(aside):
        aside, n = os.path.join(data_dir, "set-aside-%s-%d" % (clock.stamp(), n)), n + 1
    os.makedirs(aside)
    kept = os.path.join(aside, DB_NAME)
    removed = []
    try:
        for s in present:
            _keep(current + s, kept + s)
        # A journal beside the new database would be played into it: they go first.
        for s in present:
            if s:
                os.unlink(current + s)
                removed.append(s)
        os.replace(incoming, current)
    except BaseException:
        try:
            for s in removed:
                _keep(kept + s, current + s)
        except OSError as e:
            # The set-aside folder now holds the only copy of these files: keep it.
            print("could not put the journal files back (%s); they are in %s"
                  % (e.strerror or e, os.path.basename(aside)), file=sys.stderr)
        else:
            shutil.rmtree(aside, ignore_errors=True)
        raise
    return aside


def restore(backup, data_dir):
    """Restore and return a one-line summary, or raise Refusal."""
    summary = inspect(backup)
    db, _ = locate(backup)
    data_dir = os.path.abspath(data_dir)
    if os.path.exists(data_dir) and not os.path.isdir(data_dir):
        raise Refusal("the data folder is not a folder: %s" % data_dir)
    os.makedirs(data_dir, exist_ok=True)
    current = os.path.join(data_dir, DB_NAME)
    incoming = os.path.join(data_dir, "." + DB_NAME + ".restoring")
    _remove_side_files(incoming)
    # Copy first: if the copy fails, the current data has not been touched.
    try:
        _copy_db(db, incoming)
        describe_db(incoming)
    except (sqlite3.Error, Refused, OSError) as e:
        _remove_side_files(incoming)
        raise Refusal("could not copy the backup: %s" % e) from None
    try:
        aside = _swap_in(incoming, current, data_dir)
    except BaseException:
        _remove_side_files(incoming)
        raise
    where = ("the previous data is in %s" % os.path.basename(aside)) if aside else \
        "there was no previous data"
    return "restored %d athletes, %d sessions from %s; %s" % (
        summary["athletes"], summary["sessions"], summary["created"], where)


def main(argv=None):
    args = sys.argv[1:] if argv is None else argv
    try:
        if len(args) == 2 and args[0] == "describe":
            print(json.dumps(inspect(args[1])))
        elif len(args) == 3 and args[0] == "run":
            print(restore(args[1], args[2]))
        else:
            raise Refusal("usage: python -m oarly.tools.restore describe BACKUP | run BACKUP DATA")
    except Refusal as e:
        print(str(e), file=sys.stderr)
        return 2
    except OSError as e:
        print("restore failed: %s" % (e.strerror or e), file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
