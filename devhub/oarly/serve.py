"""Entry point: python -m oarly.serve (--host ADDRESS | --lan-if-pin) --port N.

Exit statuses: 0 after SIGTERM; 65 when the stored data is too old to upgrade;
66 when it was written by a newer hub; 1 when the hub cannot start otherwise.
"""

import errno
import os
import signal
import sqlite3
import sys
import threading
import time

from . import __version__, testhooks
from .api import Hub
from .backups import Backups, write_backup
from .config import Config, is_loopback_host, parse_args
from .diagnostics import STARTUP_ERROR
from .handler import HubServer
from .log import log, set_level
from .pin import PinStore
from .settings import Settings
from .sims import Sims
from .store import CannotUpgrade, Refused, Store, error_text

_started = time.monotonic()


def _exit_later(seconds, status):
    def fire():
        log("hooks", "exiting with status %d as asked" % status)
        sys.stdout.flush()
        os._exit(status)
    t = threading.Timer(max(0.0, seconds - (time.monotonic() - _started)), fire)
    t.daemon = True
    t.start()


def _refuse(data, err):
    reason = str(err)
    try:
        with open(os.path.join(data, STARTUP_ERROR), "w", encoding="utf-8") as f:
            f.write(reason + "\n")
    except OSError as e:
        log("hub", "could not write %s: %s" % (STARTUP_ERROR, e.strerror), "error")
    log("hub", "cannot start: %s" % reason, "error")
    return err.status


def _raiser(make, text):
    """A test fault from the hooks file: a function raising make(text), or None."""
    if not text:
        return None

    def fail():
        raise make(text)
    return fail


def _open_data(cfg, hooks):
    store = Store(cfg.data)

    def keep_old_copy(version):
        # An upgrade cannot be undone; keep the old data as a backup first.
        try:
            path = write_backup(store, cfg.data, after_copy=_raiser(
                lambda t: OSError(errno.ENOSPC, t), hooks.fail_upgrade_backup))
        except Exception as e:
            raise CannotUpgrade("the backup before upgrading the data from schema %d failed "
                                "(%s); the data was not changed" % (version, error_text(e)))
        log("data", "upgrading schema %d; the old data is kept in %s"
            % (version, os.path.basename(path)))

    upgraded = store.prepare(before_upgrade=keep_old_copy, before_commit=_raiser(
        sqlite3.OperationalError, hooks.fail_migration))
    if upgraded:
        log("data", "upgraded to schema %d" % upgraded)
    return store


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    cfg = Config(args, os.environ)
    set_level(cfg.log_level)
    if not cfg.data:
        log("hub", "OARLY_DATA is not set", "error")
        return 1
    stop = threading.Event()

    os.makedirs(cfg.data, exist_ok=True)
    hooks = testhooks.load(cfg.data)
    if hooks.ignore_sigterm:
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
    else:
        signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    if hooks.exit_after:
        _exit_later(*hooks.exit_after)

    log("hub", "oarly hub %s starting (data %s)" % (__version__, cfg.data))
    try:
        store = _open_data(cfg, hooks)
    except Refused as err:
        return _refuse(cfg.data, err)
    try:
        os.unlink(os.path.join(cfg.data, STARTUP_ERROR))
    except FileNotFoundError:
        pass

    pins = PinStore(cfg.data)
    settings = Settings(cfg.data)
    backups = Backups(store, settings, cfg.data, hooks.backup_seconds, stop)
    sim_count = 0 if hooks.ignore_sim else cfg.sim
    sims = Sims(sim_count, cfg.sim_odd) if sim_count else None
    if hooks.session_open and not store.open_session():
        store.start_session("Test session")

    if cfg.lan_if_pin:
        host = "0.0.0.0" if pins.is_set() else "127.0.0.1"
        if host == "127.0.0.1":
            log("hub", "no coach PIN; staying on 127.0.0.1")
    else:
        host = cfg.host or "127.0.0.1"
    lan = not is_loopback_host(host)

    if hooks.start_delay > 0 and stop.wait(hooks.start_delay):
        log("hub", "stopped before listening")
        return 0
    hub = Hub(cfg, store, pins, backups, sims, hooks, lan, stop, _started)
    try:
        server = HubServer(host, cfg.port, hub)
    except OSError as e:
        log("hub", "cannot listen on %s:%d: %s" % (host, cfg.port, e.strerror or e), "error")
        return 1
    log("hub", "listening on %s:%d%s" % (host, server.server_address[1], " (LAN)" if lan else ""))
    log("hub", "bluetooth %s, usb %s, %d pretend rowers" % (cfg.ble(), cfg.usb(), sim_count))

    if cfg.backups and backups.due():
        log("backup", "the last backup is more than a day old; backing up")
        threading.Thread(target=backups.run, args=("scheduled",), daemon=True).start()

    serving = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.2},
                               daemon=True)
    serving.start()
    while not stop.wait(1.0):
        pass
    log("hub", "stopping")
    server.shutdown()
    server.server_close()
    log("hub", "stopped")
    return 0


if __name__ == "__main__":
    sys.exit(main())
