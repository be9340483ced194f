"""The hub's HTTP API: one method per request, each giving a Reply.

Transport concerns (bodies, the PIN gate, test overrides, streaming) are the
handler's; here is only what each request means.
"""

import os
import time

from . import __version__, log as logmod
from .diagnostics import write_diagnostics
from .export import export_to_temp
from .lockout import Lockout
from .log import log
from .pin import valid_pin


class Reply:
    """status and a JSON body; or no body (`empty`); or a file to stream; or
    `drop`: close the connection without answering."""

    def __init__(self, status=200, body=None, empty=False, file=None, drop=False):
        self.status, self.body, self.empty, self.file, self.drop = status, body, empty, file, drop


def _error(status, text):
    return Reply(status, {"error": text})


class Hub:
    def __init__(self, cfg, store, pins, backups, sims, hooks, lan, stop, started=None):
        self.cfg, self.store, self.pins, self.backups = cfg, store, pins, backups
        self.sims, self.hooks, self.lan, self.stop = sims, hooks, lan, stop
        self.started = time.monotonic() if started is None else started
        self.lockout = Lockout(hooks.pin_clock or time.monotonic)
        self.routes = {
            ("GET", "api/health"): self.health,
            ("GET", "api/ergs"): self.ergs,
            ("GET", "api/session"): self.session,
            ("POST", "api/session/start"): self.session_start,
            ("POST", "api/session/end"): self.session_end,
            ("GET", "api/admin/status"): self.admin_status,
            ("POST", "api/admin/backup"): self.backup,
            ("PUT", "api/admin/backup-folder"): self.backup_folder,
            ("PUT", "api/admin/pin"): self.set_pin,
            ("GET", "api/admin/export.zip"): self.export,
            ("POST", "api/admin/diagnostics"): self.diagnostics,
        }

    def health(self, body):
        silent = self.hooks.health_silent_seconds
        left = self.started + silent - time.monotonic()
        if silent < 0 or left > 0:
            log("hooks", "holding api/health without an answer", "debug")
            self.stop.wait(None if silent < 0 else left)
            return Reply(drop=True)
        answer = {"status": "ok", "version": __version__, "ble": self.cfg.ble(),
                  "usb": self.cfg.usb(), "lan": self.lan, "sim": len(self.ergs_list())}
        return Reply(self.hooks.health_status or 200, answer)

    def ergs_list(self):
        return self.sims.ergs() if self.sims else []

    def ergs(self, body):
        return Reply(200, self.ergs_list())

    def session(self, body):
        return Reply(200, self.store.open_session())

    def session_start(self, body):
        name = body.get("name")
        if name is not None and not isinstance(name, str):
            return _error(422, "the name must be text")
        name = (name or "").strip()[:100] or None
        started, session = self.store.start_session(name)
        if not started:
            return Reply(409, {"error": "a session is already open", "session": session})
        log("session", "started (id %d)" % session["id"])
        return Reply(201, session)

    def session_end(self, body):
        ended = self.store.end_session()
        log("session", "ended (id %d)" % ended["id"] if ended else "end asked; none open")
        return Reply(200, ended)

    def admin_status(self, body):
        return Reply(200, {"pin_set": self.pins.is_set(), "lan": self.lan,
                           "backup": self.backups.status()})

    def backup(self, body):
        return Reply(200, self.backups.run())

    def backup_folder(self, body):
        path = body.get("path")
        if not isinstance(path, str) or not os.path.isabs(path) or not os.path.isdir(path):
            return _error(422, "folder not found")
        self.backups.set_folder(os.path.normpath(path))
        return Reply(204, empty=True)

    def set_pin(self, body):
        pin = body.get("pin")
        if not valid_pin(pin):
            return _error(422, "a PIN is 4 to 8 digits")
        changed = self.pins.set(pin)
        log("pin", "coach PIN changed" if changed else "coach PIN set")
        if self.cfg.lan_if_pin and not self.lan:
            log("hub", "a coach PIN is set; the hub listens on the LAN after a restart")
        return Reply(204, empty=True)

    def export(self, body):
        path = export_to_temp(self.store)
        log("export", "archive ready (%d bytes)" % os.path.getsize(path))
        return Reply(200, file=path)

    def diagnostics(self, body):
        path = body.get("path")
        if not isinstance(path, str) or not os.path.isabs(path):
            return _error(422, "the path must be absolute")
        try:
            write_diagnostics(path, self.cfg.data, None, logmod.recent_lines())
        except Exception as e:
            log("diagnostics", "failed: %s" % (getattr(e, "strerror", None) or e), "error")
            return _error(500, "could not write the archive")
        log("diagnostics", "archive written")
        return Reply(200, {"path": path})
