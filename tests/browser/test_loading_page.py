"""The loading page in a real browser: it waits while the hub is down and moves
on to the dashboard by itself once the hub answers.

Drives Debian's headless Chromium through chromedriver's WebDriver HTTP API and
runs the stand-in hub from devhub/. All traffic stays on 127.0.0.1.

    python3 -m unittest discover -s tests/browser -p 'test_*.py' -v

OARLY_ARTIFACTS names a folder for the screenshot of the waiting page
(default: build/artifacts under the repository root).
"""

import os
import pathlib
import time
import unittest

from browser_rig import (ChromiumTestCase, free_port, needs_chromium, start_devhub, stop_process,
                         wait_for)

REPO = pathlib.Path(__file__).resolve().parents[2]
TEMPLATE = REPO / "resources" / "loading.html"
PLACEHOLDER = "@HUB_URL@"


@needs_chromium
class LoadingPageInBrowser(ChromiumTestCase):
    tmp_prefix = "oarly-loading-"

    def setUp(self):
        super().setUp()
        self.hub = None
        self.addCleanup(lambda: stop_process(self.hub))

    def start_hub(self, port):
        self.hub, self.hub_log = start_devhub(self.tmp, port)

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
