"""Diagnostics archive: logs, versions and data counts for a support request.

Usable without a running hub: python -m oarly.diagnostics ARCHIVE DATA LOGS.
It describes the data folder but never copies the database or the coach-PIN
file, so the archive holds no athlete data and no secret.
"""

import json
import os
import platform
import sqlite3
import sys
import zipfile

from . import __version__, backups, clock, settings
from .atomic import replacing
from .pin import PinStore
from .store import DB_NAME, describe_db, Refused

LOG_TAIL_BYTES = 4 * 1024 * 1024
STARTUP_ERROR = "startup-error.txt"


def versions():
    return {"oarly": __version__, "python": sys.version.split()[0],
            "implementation": platform.python_implementation(),
            "platform": platform.platform(), "sqlite": sqlite3.sqlite_version}


def data_summary(data_dir):
    summary = {"data_folder_exists": os.path.isdir(data_dir)}
    if not summary["data_folder_exists"]:
        return summary
    entries = []
    for name in sorted(os.listdir(data_dir)):
        p = os.path.join(data_dir, name)
        entries.append({"name": name, "folder": os.path.isdir(p),
                        "size": os.path.getsize(p) if os.path.isfile(p) else None})
    summary["files"] = entries
    db = os.path.join(data_dir, DB_NAME)
    if os.path.exists(db):
        try:
            version, counts = describe_db(db)
            summary["schema_version"] = version
            summary["counts"] = counts
        except Refused as e:
            summary["database_error"] = str(e)
    summary["pin_set"] = PinStore(data_dir).is_set()
    summary["backup_folder_chosen"] = bool(settings.Settings(data_dir).get("backup_folder"))
    last = backups.latest_local(data_dir)
    summary["last_local_backup"] = clock.iso(last) if last is not None else None
    return summary


def _tail(path):
    with open(path, "rb") as f:
        f.seek(0, os.SEEK_END)
        size = f.tell()
        f.seek(max(0, size - LOG_TAIL_BYTES))
        return f.read()


def write_diagnostics(archive, data_dir, logs_dir=None, hub_lines=None):
    """Write the archive atomically at `archive` (an existing file is replaced)."""
    archive = os.path.abspath(archive)
    with replacing(archive, prefix=".oarly-diagnostics-", suffix=".zip") as tmp:
        with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("versions.json", json.dumps(versions(), indent=2))
            info = {"created": clock.iso(), "data": data_summary(data_dir)}
            z.writestr("data.json", json.dumps(info, indent=2))
            err = os.path.join(data_dir, STARTUP_ERROR)
            if os.path.isfile(err):
                z.write(err, STARTUP_ERROR)
            if logs_dir and os.path.isdir(logs_dir):
                for name in sorted(os.listdir(logs_dir)):
                    p = os.path.join(logs_dir, name)
                    if os.path.isfile(p):
                        z.writestr("logs/" + name, _tail(p))
            if hub_lines is not None:
                z.writestr("logs/hub-this-run.log", "\n".join(hub_lines) + "\n")


def main(argv=None):
    args = sys.argv[1:] if argv is None else argv
    if len(args) != 3:
        print("usage: python -m oarly.diagnostics ARCHIVE DATA LOGS", file=sys.stderr)
        return 2
    archive, data_dir, logs_dir = args
    try:
        write_diagnostics(archive, data_dir, logs_dir)
    except OSError as e:
        print("diagnostics: could not write %s: %s" % (archive, e.strerror or e), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
