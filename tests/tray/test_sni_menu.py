"""The tray menu as desktops with a StatusNotifierItem host see it.

Runs Xvfb, Debian's status-notifier-watcher and gtk-sni-tray-standalone as the
host, and the built launcher in test mode with a scratch HOME, all on the
private session bus of dbus-run-session. The menu is read and driven only
through com.canonical.dbusmenu, as a panel does. The stand-in hub listens on
127.0.0.1 only.

    dbus-run-session -- python3 tests/tray/test_sni_menu.py

OARLY_BUNDLE names the built bundle (default: build/oarly.app).
"""

import json
import os
import pathlib
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import dbus

REPO = pathlib.Path(__file__).resolve().parents[2]
BUNDLE = pathlib.Path(os.environ.get("OARLY_BUNDLE", REPO / "build" / "oarly.app"))
WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
DBUSMENU = "com.canonical.dbusmenu"
STARTING = "Starting\u2026"


def wait_for(what, predicate, timeout, interval=0.2):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out after %g s waiting for %s" % (timeout, what))
        time.sleep(interval)


def stop(proc):
    if proc is None or proc.poll() is not None:
        return
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=20)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def displayed(label):
    """A dbusmenu label as a host draws it: "_" marks the next letter as the shortcut and
    "__" is a literal underscore."""
    out, i = [], 0
    while i < len(label):
        if label[i] == "_" and i + 1 < len(label):
            i += 1
        out.append(label[i])
        i += 1
    return "".join(out)


def flatten(node):
    """The menu's items in order, each as a dict of its dbusmenu properties."""
    items = []
    for child in node[2]:
        ident, props, _ = child
        item = {str(k): v for k, v in props.items()}
        item["id"] = int(ident)
        items.append(item)
    return items


class SniMenu(unittest.TestCase):
    def setUp(self):
        self.procs = []
        self.launcher = None
        self.home = pathlib.Path(tempfile.mkdtemp(prefix="oarly-sni-"))
        self.addCleanup(shutil.rmtree, self.home, True)
        self.addCleanup(self.stop_all)
        self.env = dict(os.environ, HOME=str(self.home), XDG_CONFIG_HOME=str(self.home / ".config"),
                        XDG_DATA_HOME=str(self.home / ".local/share"), NO_AT_BRIDGE="1")
        self.env.pop("QT_QPA_PLATFORM", None)
        self.env["DISPLAY"] = self.start_xvfb()
        self.bus = dbus.SessionBus()
        self.procs.append(subprocess.Popen(["status-notifier-watcher"], env=self.env,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_for("the watcher", lambda: self.bus.name_has_owner(WATCHER), 20)
        self.procs.append(subprocess.Popen(["gtk-sni-tray-standalone"], env=self.env,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_for("a registered host", lambda: self.watcher_property("IsStatusNotifierHostRegistered"),
                 20)

    def start_xvfb(self):
        read, write = os.pipe()
        proc = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "640x480x24",
                                 "-nolisten", "tcp"], pass_fds=(write,),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        self.procs.append(proc)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        self.assertTrue(number, "Xvfb gave no display")
        return ":" + number

    def stop_all(self):
        # The launcher first, so that it stops its hub while the bus and display are there.
        stop(self.launcher)
        for proc in reversed(self.procs):
            stop(proc)

    def watcher_property(self, name):
        obj = self.bus.get_object(WATCHER, "/StatusNotifierWatcher")
        try:
            return obj.Get(WATCHER, name, dbus_interface=dbus.PROPERTIES_IFACE)
        except dbus.DBusException:
            return None

    def log(self):
        path = self.home / "Library/Logs/oarly/launcher.log"
        return path.read_text() if path.exists() else ""

    def start_launcher(self):
        data = self.home / "Library/Application Support/oarly"
        data.mkdir(parents=True)
        # The hub answers only after a while, so the menu is open before the status changes.
        (data / "devhub-test.json").write_text(json.dumps({"start_delay": 6}))
        folder = self.home / "R&D"
        folder.mkdir()
        (data / "hub-settings.json").write_text(json.dumps({"backup_folder": str(folder)}))
        env = dict(self.env, OARLY_APP_TEST="1", QT_QPA_PLATFORM="xcb")
        self.launcher = subprocess.Popen([str(BUNDLE / "Contents/MacOS/oarly")], env=env,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def menu_object(self):
        items = wait_for("the launcher's status item",
                         lambda: list(self.watcher_property("RegisteredStatusNotifierItems") or []),
                         30)
        self.assertEqual(len(items), 1, items)
        entry = str(items[0])
        service, _, path = entry.partition("/")
        item = self.bus.get_object(service, "/" + path if path else "/StatusNotifierItem")
        menu_path = item.Get(ITEM, "Menu", dbus_interface=dbus.PROPERTIES_IFACE)
        return self.bus.get_object(service, menu_path)

    def layout(self, menu):
        _, root = menu.GetLayout(0, -1, dbus.Array([], signature="s"), dbus_interface=DBUSMENU)
        return flatten(root)

    @staticmethod
    def shown(items):
        """(label, enabled, toggle state or None) of the visible items, separators as "-"."""
        out = []
        for item in items:
            if not item.get("visible", True):
                continue
            if item.get("type") == "separator":
                out.append("-")
                continue
            toggle = int(item["toggle-state"]) if item.get("toggle-type") else None
            out.append((displayed(str(item.get("label", ""))), bool(item.get("enabled", True)),
                        toggle))
        return out

    def test_open_menu_follows_the_status_and_items_answer_clicks(self):
        self.start_launcher()
        menu = self.menu_object()
        menu.AboutToShow(0, dbus_interface=DBUSMENU)
        first = self.shown(self.layout(menu))
        self.assertEqual(first[0], (STARTING, False, None), first)
        labels = [entry[0] for entry in first if entry != "-"]
        self.assertEqual(labels[1], "Open oarly")
        self.assertEqual(labels[-1], "Quit oarly")

        # Still open: only the launcher's own refresh can change what the host shows.
        def status_now():
            line = self.shown(self.layout(menu))[0][0]
            return line if line != STARTING else None

        status = wait_for("the status line to leave " + STARTING, status_now, 60, 0.5)
        self.assertIn("hub ready", self.log())
        self.assertNotIn("Can't start", status)

        # A title with "&" reads as it is, not as a shortcut marker.
        def folder_line():
            return [e[0].strip() for e in self.shown(self.layout(menu))
                    if e != "-" and "Backup folder" in e[0]]

        lines = wait_for("the backup folder line", folder_line, 30, 0.5)
        self.assertEqual(lines, ["Backup folder: R&D/oarly backups"])

        login = next(i for i in self.layout(menu) if displayed(i.get("label", "")) == "Open at login")
        self.assertEqual(int(login["toggle-state"]), 0)
        menu.Event(login["id"], "clicked", dbus.String("", variant_level=1), dbus.UInt32(0),
                   dbus_interface=DBUSMENU)
        # Qt ticks a checkable item itself at the click; the launcher's action runs just after.
        wait_for("the click to reach the launcher", lambda: "open at login on" in self.log(),
                 20, 0.3)
        wait_for("the login item to show on",
                 lambda: next(int(i["toggle-state"]) for i in self.layout(menu)
                              if displayed(i.get("label", "")) == "Open at login") == 1, 20, 0.3)
        self.assertTrue((self.home / ".config/autostart/com.oarly.app.desktop").exists())


if __name__ == "__main__":
    unittest.main(verbosity=2)
