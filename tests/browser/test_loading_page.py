"""The loading page in a real browser: it waits while the hub is down and moves
on to the dashboard by itself once the hub answers.

Drives Debian's headless Chromium through chromedriver's WebDriver HTTP API and
runs the stand-in hub from devhub/. All traffic stays on 127.0.0.1.

    python3 -m unittest discover -s tests/browser -p 'test_*.py' -v

OARLY_ARTIFACTS names a folder for the screenshot of the waiting page
(default: build/artifacts under the repository root).
"""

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

REPO = pathlib.Path(__file__).resolve().parents[2]
TEMPLATE = REPO / "resources" / "loading.html"
DEVHUB = REPO / "devhub"
PLACEHOLDER = "@HUB_URL@"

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


@unittest.skipUnless(os.access(CHROMIUM, os.X_OK),
                     "Chromium is not installed (%s); apt-get install chromium" % CHROMIUM)
@unittest.skipUnless(os.access(CHROMEDRIVER, os.X_OK),
                     "chromedriver is not installed (%s); apt-get install chromium-driver" % CHROMEDRIVER)
class LoadingPageInBrowser(unittest.TestCase):

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="oarly-loading-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.hub = None
        self.addCleanup(lambda: stop_process(self.hub))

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

    def start_hub(self, port):
        data = os.path.join(self.tmp, "data")
        os.makedirs(data)
        env = dict(os.environ,
                   PYTHONPATH=str(DEVHUB), OARLY_DATA=data,
                   OARLY_DASHBOARD=str(DEVHUB / "dashboard"),
                   OARLY_BLE="", OARLY_USB="", OARLY_SIM="0", OARLY_BACKUPS="0")
        self.hub_log = os.path.join(self.tmp, "hub.log")
        with open(self.hub_log, "wb") as log:
            self.hub = subprocess.Popen(
                [sys.executable, "-m", "oarly.serve", "--host", "127.0.0.1", "--port", str(port)],
                env=env, cwd=self.tmp, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)

    def write_page(self, hub_url):
        page = os.path.join(self.tmp, "page", "loading.html")
        os.makedirs(os.path.dirname(page))
        text = TEMPLATE.read_text(encoding="utf-8")
        with open(page, "w", encoding="utf-8") as f:
            f.write(text.replace(PLACEHOLDER, hub_url))
        return pathlib.Path(page).as_uri()

    def page_text(self):
        return self.wd.run("return document.body ? document.body.innerText : '';") or ""

    def save_screenshot(self):
        folder = os.environ.get("OARLY_ARTIFACTS") or str(REPO / "build" / "artifacts")
        os.makedirs(folder, exist_ok=True)
        png = self.wd.screenshot()
        self.assertTrue(png.startswith(b"\x89PNG"), "the screenshot is not a PNG")
        with open(os.path.join(folder, "loading-page.png"), "wb") as f:
            f.write(png)

    def test_waits_for_the_hub_then_opens_the_dashboard(self):
        port = free_port()
        hub_url = "http://127.0.0.1:%d" % port
        page_url = self.write_page(hub_url)
        self.wd.go(page_url)

        # Nothing listens yet: the page must stay, say that oarly is starting,
        # and after a while add that it is still starting.
        def still_waiting():
            url = self.wd.url()
            self.assertEqual(url, page_url, "the page left before the hub answered")
            return True

        self.assertIn("oarly is starting", self.page_text())
        self.assertEqual(self.wd.run("return document.title;"), "oarly")
        end = time.monotonic() + 3
        while time.monotonic() < end:
            still_waiting()
            time.sleep(0.25)
        wait_for("the page to say it is still starting",
                 lambda: still_waiting() and "Still starting" in self.page_text(), 30)
        still_waiting()
        self.save_screenshot()

        self.start_hub(port)

        def on_dashboard():
            if self.hub.poll() is not None:
                raise AssertionError("the hub exited with %s:\n%s"
                                     % (self.hub.returncode, self._tail(self.hub_log)))
            if self.wd.url() != hub_url + "/":
                return False
            return self.wd.run("return !!document.getElementById('hub-state');")

        wait_for("the page to move on to the dashboard at %s/" % hub_url, on_dashboard, 30)


class Template(unittest.TestCase):

    def test_holds_the_hub_url_placeholder_exactly_once(self):
        text = TEMPLATE.read_text(encoding="utf-8")
        self.assertEqual(text.count(PLACEHOLDER), 1)


if __name__ == "__main__":
    unittest.main()
