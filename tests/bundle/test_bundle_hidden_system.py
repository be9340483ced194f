"""The built bundle runs on a system without the build's packages: in a private mount namespace
that hides the system's Python standard library and every library outside the base list, its
interpreter imports what the hub and its tools import, and its launcher brings a hub up and
loads its Qt plugins (offscreen, and xcb on an X server outside) and draws its tray icon from
the bundle alone. Uses hub ports 8200-8209."""
import hashlib
import json
import os
import signal
import subprocess
import tempfile
import time
import unittest

import bundle_paths
import hidden_system
from hidden_system import bundle_libs

WHY_NOT = hidden_system.available()


def wait_for(predicate, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.1)
    return predicate()


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


@unittest.skipIf(WHY_NOT, WHY_NOT)
class HiddenSystem(unittest.TestCase):
    bundle = bundle_paths.BUNDLE

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="oarly-hidden-")
        self.system = hidden_system.HiddenSystem(os.path.join(self.scratch, "system"))
        self.home = os.path.join(self.scratch, "home")
        os.makedirs(self.home)

    def tearDown(self):
        subprocess.run(["rm", "-rf", self.scratch], check=False)

    def carried_but_taken_from_the_system(self, libraries, folder):
        """Mapped libraries that the bundle carries in folder but that came from the system.
        The base libraries' own needs (GLib's libffi, D-Bus's libsystemd, ...) may come from
        the system; a library the bundle carries must not."""
        root = os.path.realpath(self.bundle) + "/"
        carried = set(os.listdir(os.path.join(self.bundle, folder)))
        return sorted(p for p in libraries if not p.startswith(root) and soname(p) in carried)

    def test_the_view_hides_the_system_python_and_libraries(self):
        # Without this the other cases would prove nothing.
        probe = subprocess.run(self.system.command(
            ["/bin/sh", "-c", "ls /usr/lib/python3.11 | wc -l; "
             "test -e /usr/lib/x86_64-linux-gnu/libQt6Core.so.6 && echo qt || echo no-qt; "
             "test -e /usr/lib/x86_64-linux-gnu/libc.so.6 && echo libc"]),
            capture_output=True, text=True, timeout=60)
        self.assertEqual(probe.returncode, 0, probe.stderr)
        self.assertEqual(probe.stdout.split(), ["0", "no-qt", "libc"])
        failed = subprocess.run(self.system.command(["/usr/bin/python3", "-c", "pass"]),
                                capture_output=True, text=True, timeout=60)
        self.assertNotEqual(failed.returncode, 0)

    def test_the_interpreter_has_its_own_prefix_and_imports(self):
        python = os.path.join(self.bundle, "Contents/Resources/python/bin/python3.12")
        script = ("import json, sys, sqlite3, zipfile, http.server, hashlib, ssl, decimal, "
                  "ctypes, lzma, bz2, uuid, xml.parsers.expat\n"
                  "mods = [sqlite3, zipfile, json, http.server, hashlib, ssl, decimal, ctypes]\n"
                  "sqlite3.connect(':memory:').execute('create table t (x)')\n"
                  "print(json.dumps({'prefix': sys.prefix, 'exec_prefix': sys.exec_prefix,"
                  " 'path': [p for p in sys.path if p],"
                  " 'files': [m.__file__ for m in mods] + [sys.modules['_sqlite3'].__file__],"
                  " 'sha': hashlib.sha256(b'oarly').hexdigest()}))\n")
        env = {"PATH": "/usr/bin:/bin", "PYTHONNOUSERSITE": "1", "PYTHONDONTWRITEBYTECODE": "1",
               "PYTHONPATH": os.path.join(self.bundle, "Contents/Resources/site-packages")}
        run = subprocess.run(self.system.command([python, "-c", script]), env=env, cwd="/",
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        report = json.loads(run.stdout)
        inside = os.path.join(self.bundle, "Contents/Resources") + "/"
        self.assertEqual(report["prefix"], os.path.join(self.bundle, "Contents/Resources/python"))
        self.assertEqual(report["exec_prefix"], report["prefix"])
        for path in report["path"] + report["files"]:
            self.assertTrue(path.startswith(inside), path)
        self.assertEqual(report["sha"], hashlib.sha256(b"oarly").hexdigest())

    def run_launcher(self, extra_env):
        """Starts the bundle's launcher in the hidden system until "hub ready", then quits it.
        Returns the libraries mapped into the launcher and into its hub."""
        launcher = os.path.join(self.bundle, "Contents/MacOS/oarly")
        env = {k: v for k, v in os.environ.items() if not k.startswith(("OARLY_", "QT_"))}
        env.update(HOME=self.home, OARLY_APP_TEST="1", LD_LIBRARY_PATH="",
                   XDG_CONFIG_HOME=os.path.join(self.home, "config"), **extra_env)
        log = os.path.join(self.home, "Library/Logs/oarly/launcher.log")
        pidfile = os.path.join(self.home, "Library/Application Support/oarly/hub.pid")
        proc = subprocess.Popen(self.system.command([launcher]), env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        try:
            ready = wait_for(lambda: "hub ready" in read(log) or proc.poll() is not None, 90)
            self.assertTrue(ready and proc.poll() is None,
                            "no hub ready:\n%s\n%s" % (read(log), read(os.path.join(
                                self.home, "Library/Logs/oarly/hub.log"))))
            launcher_libs = hidden_system.mapped_libraries(proc.pid)
            hub_libs = hidden_system.mapped_libraries(int(read(pidfile).strip()))
        finally:
            proc.send_signal(signal.SIGTERM)
            try:
                _, err = proc.communicate(timeout=60)
            except subprocess.TimeoutExpired:
                proc.kill()
                _, err = proc.communicate()
        self.assertEqual(proc.returncode, 0, err)
        self.assertIn(" stopped in ", read(log))
        self.assertEqual(self.carried_but_taken_from_the_system(launcher_libs,
                                                                "Contents/Frameworks"), [])
        self.assertEqual(self.carried_but_taken_from_the_system(
            hub_libs, "Contents/Resources/python/lib"), [])
        return launcher_libs, hub_libs

    def assert_from_the_bundle(self, relatives, libraries):
        for relative in relatives:
            self.assertIn(os.path.join(self.bundle, "Contents", relative), libraries)

    def test_the_launcher_brings_up_its_hub_from_the_bundle_alone(self):
        launcher_libs, hub_libs = self.run_launcher({"QT_QPA_PLATFORM": "offscreen"})
        # The platform and the SVG icon engine (the tray icon was drawn), Qt and the libraries
        # of the launcher's own came from the bundle; the hub's SQLite and expat too.
        self.assert_from_the_bundle(
            ["PlugIns/platforms/libqoffscreen.so", "PlugIns/iconengines/libqsvgicon.so",
             "Frameworks/libQt6Widgets.so.6", "Frameworks/libQt6Svg.so.6",
             "Frameworks/libQt6DBus.so.6", "Frameworks/libicuuc.so.72",
             "Frameworks/libarchive.so.13", "Frameworks/libsodium.so.23"], launcher_libs)
        self.assert_from_the_bundle(["Resources/python/lib/libexpat.so.1"], hub_libs)

    def test_the_launcher_runs_on_an_x_display(self):
        # The X server runs outside the hidden system, as the desktop's would; it picks a
        # free display and names it on the pipe.
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                                 "640x480x24", "-nolisten", "tcp"], pass_fds=[write_end],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        try:
            with os.fdopen(read_end) as names:
                display = ":" + names.readline().strip()
            self.assertNotEqual(display, ":", "Xvfb did not start")
            launcher_libs, _ = self.run_launcher({"QT_QPA_PLATFORM": "xcb", "DISPLAY": display})
        finally:
            xvfb.terminate()
            xvfb.wait(30)
        self.assert_from_the_bundle(
            ["PlugIns/platforms/libqxcb.so", "Frameworks/libQt6XcbQpa.so.6",
             "Frameworks/libxkbcommon-x11.so.0", "PlugIns/iconengines/libqsvgicon.so"],
            launcher_libs)


def soname(path):
    """The library's soname as its needers name it: from the original folder, by file name."""
    original = os.path.join(hidden_system.LIBDIR, os.path.basename(path))
    out = subprocess.run(["readelf", "-dW", original], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if "(SONAME)" in line:
            return line.split("[", 1)[1].rstrip("]")
    return os.path.basename(path)


if __name__ == "__main__":
    unittest.main()
