"""The export archive: everything the coach's data holds, as one zip file."""

import json
import os
import tempfile
import zipfile

from . import __version__, clock
from .store import DB_NAME, Store


def write_export(store, archive_path):
    """Write the zip to `archive_path`: a snapshot of the database plus the
    tables as JSON, so the data is readable without SQLite."""
    with tempfile.TemporaryDirectory(prefix="oarly-export-") as tmp:
        snapshot = os.path.join(tmp, DB_NAME)
        store.copy_to(snapshot)
        snap = Store(tmp)
        athletes, sessions = snap.athletes(), snap.sessions()
        manifest = {"created": clock.iso(), "oarly_version": __version__,
                    "schema_version": snap.version(),
                    "athletes": len(athletes), "sessions": len(sessions)}
        with zipfile.ZipFile(archive_path, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("manifest.json", json.dumps(manifest, indent=2))
            z.writestr("athletes.json", json.dumps(athletes, indent=2))
            z.writestr("sessions.json", json.dumps(sessions, indent=2))
            z.write(snapshot, DB_NAME)


def export_to_temp(store):
    """Path of a new export archive in the temporary folder; the caller removes it."""
    fd, path = tempfile.mkstemp(prefix="oarly-export-", suffix=".zip")
    os.close(fd)
    try:
        write_export(store, path)
    except BaseException:
        os.unlink(path)
        raise
    return path
