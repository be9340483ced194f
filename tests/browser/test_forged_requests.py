"""A web page from elsewhere cannot make the coach's browser change anything on
the hub: a real headless Chromium loads a page from another loopback origin
that sends the forged requests a page can send without asking first (a no-cors
fetch with a text/plain body, and a form POST), and the hub refuses them all.

    python3 -m unittest discover -s tests/browser -p 'test_*.py' -v
"""

import functools
import http.server
import json
import os
import threading
import unittest
import urllib.request

from browser_rig import ChromiumTestCase, free_port, needs_chromium, start_devhub, stop_process, \
    wait_for

_http = urllib.request.build_opener(urllib.request.ProxyHandler({}))

# The forms' field name and value make a text/plain body that is valid JSON.
PAGE = """<!doctype html>
<title>attacking</title>
<iframe name="sink1"></iframe><iframe name="sink2"></iframe>
<form id="diag" method="POST" enctype="text/plain" target="sink1"
      action="{hub}/api/admin/diagnostics"><input name='{{"path": {path}, "x": "' value='"}}'></form>
<form id="end" method="POST" enctype="text/plain" target="sink2"
      action="{hub}/api/session/end"><input name='{{"x": "' value='"}}'></form>
<script>
(async () => {{
  const forged = [["/api/admin/diagnostics", JSON.stringify({{path: {path}}})],
                  ["/api/session/end", "{{}}"]];
  for (const [path, body] of forged) {{
    try {{
      await fetch("{hub}" + path, {{method: "POST", mode: "no-cors",
                                    headers: {{"Content-Type": "text/plain"}}, body}});
    }} catch (e) {{}}
  }}
  document.getElementById("diag").submit();
  document.getElementById("end").submit();
  document.title = "sent";
}})();
</script>
"""


class _QuietFiles(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


@needs_chromium
class ForgedRequestsInBrowser(ChromiumTestCase):
    tmp_prefix = "oarly-forged-"

    def setUp(self):
        super().setUp()
        self.port = free_port()
        self.hub, self.hub_log = start_devhub(self.tmp, self.port, {"session_open": True},
                                              log_level="debug")
        self.addCleanup(stop_process, self.hub)
        self.hub_url = "http://127.0.0.1:%d" % self.port
        wait_for("the hub to listen", lambda: "listening on" in self.hub_text(), 30)

    def hub_text(self):
        if self.hub.poll() is not None:
            raise AssertionError("the hub exited with %s:\n%s"
                                 % (self.hub.returncode, self._tail(self.hub_log)))
        with open(self.hub_log, encoding="utf-8", errors="replace") as f:
            return f.read()

    def serve_page(self, html):
        """The page's URL on another loopback origin (same address, another port)."""
        site = os.path.join(self.tmp, "site")
        os.makedirs(site)
        with open(os.path.join(site, "index.html"), "w", encoding="utf-8") as f:
            f.write(html)
        handler = functools.partial(_QuietFiles, directory=site)
        server = http.server.ThreadingHTTPServer(("127.0.0.1", free_port()), handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        return "http://127.0.0.1:%d/index.html" % server.server_address[1]

    def test_forged_posts_change_nothing(self):
        target = os.path.join(self.tmp, "coach notes.txt")
        with open(target, "wb") as f:
            f.write(b"rowing plan for May\n")
        self.wd.go(self.serve_page(PAGE.format(hub=self.hub_url, path=json.dumps(target))))
        wait_for("the page to send its requests",
                 lambda: self.wd.run("return document.title;") == "sent", 30)

        # All four reached the hub and were answered, so nothing was blocked on the way.
        def answered():
            lines = [line for line in self.hub_text().splitlines() if '"POST /api/' in line]
            diag = [line for line in lines if "/api/admin/diagnostics " in line]
            end = [line for line in lines if "/api/session/end " in line]
            return (diag, end) if len(diag) == 2 and len(end) == 2 else None

        diag, end = wait_for("the hub to answer the forged requests", answered, 30)
        for line in diag + end:
            self.assertRegex(line, r'HTTP/1\.1" 403 ')
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"rowing plan for May\n")
        with _http.open(self.hub_url + "/api/session", timeout=10) as r:
            self.assertIsNotNone(json.loads(r.read()), "the session was ended")


if __name__ == "__main__":
    unittest.main()
