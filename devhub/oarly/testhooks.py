"""Test behaviours, read once at start from devhub-test.json in the data folder.

They exist so the launcher's tests can make the hub slow, silent, failing or
crashing on purpose. They are read from disk only; nothing over HTTP sets them.
"""

import os

from . import jsonfile
from .log import log

HOOKS_FILE = "devhub-test.json"


def _number(value, default=0):
    return value if isinstance(value, (int, float)) and not isinstance(value, bool) else default


def _text(value):
    return value if isinstance(value, str) and value else None


class Hooks:
    def __init__(self, raw=None):
        raw = raw if isinstance(raw, dict) else {}
        self.raw = raw
        status = raw.get("health_status")
        self.health_status = status if isinstance(status, int) and not isinstance(status, bool) else None
        self.health_silent_seconds = _number(raw.get("health_silent_seconds"))
        exit_after = raw.get("exit_after")
        self.exit_after = None
        if isinstance(exit_after, dict) and isinstance(exit_after.get("status"), int):
            self.exit_after = (_number(exit_after.get("seconds")), exit_after["status"])
        self.ignore_sigterm = raw.get("ignore_sigterm") is True
        self.session_open = raw.get("session_open") is True
        self.backup_seconds = _number(raw.get("backup_seconds"))
        endpoints = raw.get("endpoints")
        self.endpoints = {
            k.strip("/"): v for k, v in (endpoints or {}).items() if isinstance(v, dict)
        } if isinstance(endpoints, dict) else {}
        self.ignore_sim = raw.get("ignore_sim") is True
        self.start_delay = _number(raw.get("start_delay"))
        self.fail_upgrade_backup = _text(raw.get("fail_upgrade_backup"))
        self.fail_migration = _text(raw.get("fail_migration"))
        self.pin_clock = None   # set by load() when the file drives the lockout clock

    def endpoint(self, path):
        return self.endpoints.get(path)


def load(data_dir):
    path = os.path.join(data_dir, HOOKS_FILE)
    if not os.path.exists(path):
        return Hooks()
    raw = jsonfile.read(path)
    if not isinstance(raw, dict):
        log("hooks", "%s is not a JSON object; ignored" % HOOKS_FILE, "warning")
        return Hooks()
    log("hooks", "test behaviours: %s" % (", ".join(sorted(raw)) or "none"))
    hooks = Hooks(raw)
    if isinstance(raw.get("pin_clock"), (int, float)) and not isinstance(raw["pin_clock"], bool):
        hooks.pin_clock = _FileClock(path, raw["pin_clock"])
    return hooks


class _FileClock:
    """The PIN lockout's clock, read afresh from the hooks file at each look, so
    a test moves time on by rewriting "pin_clock" instead of sleeping."""

    def __init__(self, path, start):
        self._path, self._last = path, start

    def __call__(self):
        raw = jsonfile.read(self._path)
        value = raw.get("pin_clock") if isinstance(raw, dict) else None
        if isinstance(value, (int, float)) and not isinstance(value, bool):
            self._last = value
        return self._last
