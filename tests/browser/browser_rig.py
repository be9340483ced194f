"""Debian's headless Chromium driven through chromedriver's WebDriver HTTP API,
for the browser tests. All traffic stays on 127.0.0.1."""

import base64
import json
import os
import pathlib
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

DEVHUB = pathlib.Path(__file__).resolve().parents[2] / "devhub"
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"

# Never let a proxy from the environment see this traffic.
_http = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, predicate, timeout, interval=0.25):
    """Poll predicate until it returns a true value; fail after timeout seconds."""
    deadline = time.monotonic() + timeout
    last = None
    while True:
        last = predicate()
        if last:
            return last
        if time.monotonic() > deadline:
            raise AssertionError("timed out after %g s waiting for %s" % (timeout, what))
        time.sleep(interval)


def stop_process(proc, group=False):
    """SIGTERM, then SIGKILL; with group, the whole process group goes too."""
    if proc is None:
        return

    def send(sig):
        try:
            if group:
                os.killpg(proc.pid, sig)
            else:
                proc.send_signal(sig)
        except (ProcessLookupError, PermissionError):
            pass

    if proc.poll() is None:
        send(signal.SIGTERM)
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass
    # Children (the browser under chromedriver) may outlive their parent.
    send(signal.SIGKILL)
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        pass


def start_devhub(folder, port, hooks=None, log_level="info"):
    """(process, log path) of the stand-in hub on 127.0.0.1:port, data in folder/data."""
    data = os.path.join(folder, "data")
    os.makedirs(data)
    if hooks is not None:
        with open(os.path.join(data, "devhub-test.json"), "w") as f:
            json.dump(hooks, f)
    env = dict(os.environ,
               PYTHONPATH=str(DEVHUB), OARLY_DATA=data,
               OARLY_DASHBOARD=str(DEVHUB / "dashboard"), OARLY_LOG=log_level,
               OARLY_BLE="", OARLY_USB="", OARLY_SIM="0", OARLY_BACKUPS="0")
    log_path = os.path.join(folder, "hub.log")
    with open(log_path, "wb") as log:
        proc = subprocess.Popen(
            [sys.executable, "-m", "oarly.serve", "--host", "127.0.0.1", "--port", str(port)],
            env=env, cwd=folder, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
    return proc, log_path


class WebDriver:
    """The few WebDriver commands these tests need, over plain HTTP."""

    def __init__(self, port):
        self.base = "http://127.0.0.1:%d" % port
        self.session = None

    def call(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with _http.open(req, timeout=timeout) as resp:
                return json.loads(resp.read() or b"null").get("value")
        except urllib.error.HTTPError as e:
            raise AssertionError("WebDriver %s %s: %s %s"
                                 % (method, path, e.code, e.read()[:500].decode(errors="replace")))

    def ready(self):
        try:
            return bool(self.call("GET", "/status", timeout=2).get("ready"))
        except (OSError, AssertionError, ValueError):
            return False

    def start(self, profile_dir):
        caps = {"capabilities": {"alwaysMatch": {
            "browserName": "chrome",
            "goog:chromeOptions": {
                "binary": CHROMIUM,
                "args": [
                    "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic",
                    "--no-first-run", "--disable-background-networking",
                    "--disable-component-update", "--disable-sync", "--no-proxy-server",
                    "--window-size=1024,700",
                    "--user-data-dir=" + profile_dir,
                ],
            },
        }}}
        self.session = self.call("POST", "/session", caps, timeout=120)["sessionId"]

    def quit(self):
        if self.session:
            session, self.session = self.session, None
            self.call("DELETE", "/session/" + session, timeout=30)

    def s(self, path, method="GET", body=None):
        return self.call(method, "/session/%s%s" % (self.session, path), body)

    def go(self, url):
        self.s("/url", "POST", {"url": url})

    def url(self):
        return self.s("/url")

    def run(self, script):
        return self.s("/execute/sync", "POST", {"script": script, "args": []})

    def screenshot(self):
        return base64.b64decode(self.s("/screenshot"))


needs_chromium = unittest.skipUnless(
    os.access(CHROMIUM, os.X_OK) and os.access(CHROMEDRIVER, os.X_OK),
    "Chromium or chromedriver is not installed (%s, %s); apt-get install chromium "
    "chromium-driver" % (CHROMIUM, CHROMEDRIVER))


class ChromiumTestCase(unittest.TestCase):
    """A fresh browser with an empty profile for each test, in self.wd; a scratch
    folder in self.tmp."""

    tmp_prefix = "oarly-browser-"

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix=self.tmp_prefix)
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        driver_port = free_port()
        self.driver_log = os.path.join(self.tmp, "chromedriver.log")
        with open(self.driver_log, "wb") as log:
            # Its own process group, so the browser it starts can be killed with it.
            self.chromedriver = subprocess.Popen(
                [CHROMEDRIVER, "--port=%d" % driver_port],
                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                start_new_session=True)
        self.addCleanup(stop_process, self.chromedriver, True)

        self.wd = WebDriver(driver_port)
        wait_for("chromedriver to listen", self._driver_ready, 30)
        self.wd.start(os.path.join(self.tmp, "profile"))
        self.addCleanup(self._quit_browser)

    def _driver_ready(self):
        if self.chromedriver.poll() is not None:
            raise AssertionError("chromedriver exited with %s:\n%s"
                                 % (self.chromedriver.returncode, self._tail(self.driver_log)))
        return self.wd.ready()

    def _quit_browser(self):
        try:
            self.wd.quit()
        except (OSError, AssertionError):
            pass  # the process-group kill that follows still ends the browser

    @staticmethod
    def _tail(path, size=3000):
        try:
            with open(path, "rb") as f:
                return f.read()[-size:].decode(errors="replace")
        except OSError:
            return ""

