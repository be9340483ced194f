"""Backups: a consistent copy of the database in the data folder, and a second
copy in a folder the coach chose (a USB stick or a synchronised folder)."""

import os
import re
import shutil
import threading
import time

from . import __version__, clock, jsonfile
from .log import log
from .store import DB_NAME

PREFIX = "oarly-backup-"
FOLDER_SUBDIR = "oarly backups"
MANIFEST = "manifest.json"
_NAME_RE = re.compile(r"^oarly-backup-\d{8}T\d{6}Z(-\d+)?$")
DAY = 24 * 3600


def _free_name(parent, base):
    name, n = base, 2
    while os.path.exists(os.path.join(parent, name)):
        name, n = "%s-%d" % (base, n), n + 1
    return name


def latest_local(data_dir):
    """Epoch seconds of the newest backup folder in the data folder, or None."""
    best = None
    try:
        names = os.listdir(data_dir)
    except OSError:
        return None
    for name in names:
        if _NAME_RE.match(name) and os.path.isfile(os.path.join(data_dir, name, DB_NAME)):
            t = clock.parse_stamp_in(name)
            if t is not None and (best is None or t > best):
                best = t
    return best


def write_backup(store, parent, name_hint=None, after_copy=None):
    """Copy the database into a new backup folder under `parent`; returns its path.

    The folder is filled under a hidden name and renamed at the end, so a
    half-made backup is never mistaken for a good one; on any failure it is
    removed. `after_copy` runs once the database is copied (a test's way to fail
    there).
    """
    now = time.time()
    name = _free_name(parent, name_hint or PREFIX + clock.stamp(now))
    tmp = os.path.join(parent, "." + name + ".partial")
    shutil.rmtree(tmp, ignore_errors=True)
    os.makedirs(tmp)
    try:
        store.copy_to(os.path.join(tmp, DB_NAME))
        if after_copy:
            after_copy()
        counts = store.counts()
        jsonfile.write(os.path.join(tmp, MANIFEST), {
            "created": clock.iso(now), "schema_version": store.version(),
            "athletes": counts["athletes"], "sessions": counts["sessions"],
            "oarly_version": __version__,
        })
        final = os.path.join(parent, name)
        os.rename(tmp, final)
        return final
    except BaseException:
        shutil.rmtree(tmp, ignore_errors=True)
        raise


class Backups:
    def __init__(self, store, settings, data_dir, hold_seconds=0, stop=None):
        self.store = store
        self.settings = settings
        self.data_dir = data_dir
        self.hold_seconds = hold_seconds
        self.stop = stop or threading.Event()
        self._run_lock = threading.Lock()   # one backup at a time
        self._state_lock = threading.Lock()
        self._running = 0
        self._local = {}
        at = latest_local(data_dir)
        if at is not None:
            self._local = {"at": clock.iso(at)}

    def status(self):
        with self._state_lock:
            result = {"running": self._running > 0, "local": dict(self._local)}
        folder = self.settings.get("backup_folder")
        if folder:
            f = {"path": folder, "ok": bool(self.settings.get("folder_ok", True))}
            if self.settings.get("folder_at"):
                f["at"] = self.settings.get("folder_at")
            result["folder"] = f
        return result

    def set_folder(self, path):
        self.settings.update(backup_folder=path, folder_at=None, folder_ok=True)
        log("backup", "second backup folder chosen")

    def due(self, now=None):
        at = latest_local(self.data_dir)
        return at is None or (now or time.time()) - at > DAY

    def run(self, reason="requested"):
        """Make a backup now and return the status object."""
        with self._state_lock:
            self._running += 1
        try:
            with self._run_lock:
                self._run_locked(reason)
        finally:
            with self._state_lock:
                self._running -= 1
        return self.status()

    def _run_locked(self, reason):
        log("backup", "started (%s)" % reason)
        if self.hold_seconds:
            self.stop.wait(self.hold_seconds)
        try:
            path = write_backup(self.store, self.data_dir)
        except Exception as e:
            with self._state_lock:
                self._local = {k: v for k, v in self._local.items() if k == "at"}
                self._local.update(ok=False, error="backup failed: %s" % e)
            log("backup", "failed: %s" % e, "error")
            return
        name = os.path.basename(path)
        with self._state_lock:
            self._local = {"at": clock.iso(clock.parse_stamp_in(name)), "ok": True}
        log("backup", "written: %s" % name)
        self._copy_to_folder(path)

    def _copy_to_folder(self, path):
        folder = self.settings.get("backup_folder")
        if not folder:
            return
        name = os.path.basename(path)
        try:
            if not os.path.isdir(folder):
                raise OSError("the folder is not reachable")
            dest_root = os.path.join(folder, FOLDER_SUBDIR)
            os.makedirs(dest_root, exist_ok=True)
            final_name = _free_name(dest_root, name)
            tmp = os.path.join(dest_root, "." + final_name + ".partial")
            shutil.rmtree(tmp, ignore_errors=True)
            try:
                shutil.copytree(path, tmp)
                os.rename(tmp, os.path.join(dest_root, final_name))
            except BaseException:
                shutil.rmtree(tmp, ignore_errors=True)
                raise
        except OSError as e:
            self.settings.update(folder_ok=False)
            log("backup", "second copy failed: %s" % (e.strerror or e), "warning")
            return
        self.settings.update(folder_ok=True, folder_at=clock.iso())
        log("backup", "second copy written")
