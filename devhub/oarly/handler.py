"""HTTP plumbing: request bodies, the PIN gate, test overrides, static files
and streamed downloads."""

import json
import mimetypes
import os
import socket
import socketserver
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote, urlsplit

from . import __version__, clock
from .api import Reply
from .log import log
from .guard import Throttle, change_refusal, host_allowed, own_names
from .pin import HEADER, needs_pin

MAX_BODY = 1024 * 1024
_foreign_host_log = Throttle(60.0)
CHUNK = 64 * 1024
_TYPES = {".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8",
          ".css": "text/css; charset=utf-8", ".json": "application/json",
          ".svg": "image/svg+xml", ".png": "image/png", ".ico": "image/x-icon"}


class Handler(BaseHTTPRequestHandler):
    server_version = "oarly-hub/" + __version__
    protocol_version = "HTTP/1.1"
    timeout = 120   # an idle keep-alive connection is closed after this

    def do_GET(self):
        self._dispatch("GET")

    def do_HEAD(self):
        self._dispatch("HEAD")

    def do_POST(self):
        self._dispatch("POST")

    def do_PUT(self):
        self._dispatch("PUT")

    def do_DELETE(self):
        self._dispatch("DELETE")

    def log_message(self, fmt, *args):
        log("http", "%s %s" % (self.client_address[0], fmt % args), "debug")

    # --- dispatch -----------------------------------------------------------

    def _dispatch(self, method):
        hub = self.server.hub
        names = own_names(self.server.server_address[1], hub.lan,
                          self.connection.getsockname()[0])
        if not host_allowed(self.headers.get("Host"), names):
            # Before the body is read, so the connection cannot be reused.
            self.close_connection = True
            if _foreign_host_log.ready():
                log("http", "refused a request from %s naming another host (421); "
                    "more are logged at most once a minute" % self.client_address[0], "warning")
            return self._send(Reply(421, {"error": "this hub does not answer to that name"}))
        rel = unquote(urlsplit(self.path).path).lstrip("/")
        raw = self._read_body()
        if raw is None:
            return
        if not rel.startswith("api/"):
            return self._static(method, rel)
        refusal = change_refusal(method, self.headers.get("Content-Type"),
                                 self.headers.get("Origin"), names)
        if refusal:
            return self._send(Reply(403, {"error": refusal}))
        denied = self._pin_gate(method, rel)
        if denied:
            return self._send(*denied)
        override = hub.hooks.endpoint(rel)
        if override and self._override(override):
            return
        route = hub.routes.get((method, rel))
        if route is None:
            allowed = sorted(m for (m, p) in hub.routes if p == rel)
            if allowed:
                return self._send(Reply(405, {"error": "method not allowed"}),
                                  {"Allow": ", ".join(allowed)})
            return self._send(Reply(404, {"error": "not found"}))
        body = {}
        if raw:
            try:
                body = json.loads(raw.decode("utf-8"))
            except (UnicodeDecodeError, ValueError):
                return self._send(Reply(400, {"error": "the body is not JSON"}))
            if not isinstance(body, dict):
                return self._send(Reply(400, {"error": "the body must be a JSON object"}))
        try:
            reply = route(body)
        except Exception as e:
            log("http", "%s %s failed: %s: %s" % (method, rel, type(e).__name__, e), "error")
            reply = Reply(500, {"error": "internal error"})
        self._send(reply, die_after=(override or {}).get("die_after_bytes"))

    def _pin_gate(self, method, rel):
        """None when the request may go on; else (Reply, headers) refusing it."""
        hub = self.server.hub
        client = self.client_address[0]
        if not needs_pin(method, client, hub.pins, rel):
            return None
        supplied = self.headers.get(HEADER)
        if supplied is None:
            return Reply(401, {"error": "coach PIN required"}), None
        wait = hub.lockout.wait_left(client)
        if wait:
            return (Reply(429, {"error": "too many wrong PINs; try again later"}),
                    {"Retry-After": str(wait)})
        if hub.pins.verify(supplied):
            hub.lockout.right(client)
            return None
        hub.lockout.wrong(client)
        return Reply(401, {"error": "coach PIN required"}), None

    def _read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            self.close_connection = True
            self._send(Reply(411, {"error": "a Content-Length is required"}))
            return None
        try:
            length = int(self.headers.get("Content-Length") or 0)
        except ValueError:
            length = -1
        if length < 0 or length > MAX_BODY:
            self.close_connection = True
            self._send(Reply(413, {"error": "body too large"}))
            return None
        return self.rfile.read(length) if length else b""

    def _override(self, rule):
        """Apply a test override; True when it answered (or dropped) the request."""
        delay = rule.get("delay")
        if isinstance(delay, (int, float)) and delay > 0:
            self.server.hub.stop.wait(delay)
        if rule.get("drop") is True:
            self._send(Reply(drop=True))
            return True
        status = rule.get("status")
        if isinstance(status, int) and not isinstance(status, bool):
            self._send(Reply(status, rule.get("body")))
            return True
        return False

    # --- answers ------------------------------------------------------------

    def _send(self, reply, extra_headers=None, die_after=None):
        if reply.drop:
            self.close_connection = True
            return
        if reply.file:
            return self._send_file(reply.file, die_after)
        self.send_response(reply.status)
        for k, v in (extra_headers or {}).items():
            self.send_header(k, v)
        self.send_header("Cache-Control", "no-store")
        if reply.empty or reply.status in (204, 304):
            self.end_headers()
            return
        data = json.dumps(reply.body).encode("utf-8")
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    def _send_file(self, path, die_after):
        # The archive was written to a temporary file; stream it in chunks so a
        # large export never sits in memory.
        try:
            size = os.path.getsize(path)
            self.send_response(200)
            self.send_header("Content-Type", "application/zip")
            self.send_header("Content-Disposition",
                             'attachment; filename="oarly-export-%s.zip"' % clock.iso()[:10])
            self.send_header("Content-Length", str(size))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            limit = die_after if isinstance(die_after, int) and die_after >= 0 else None
            sent = 0
            with open(path, "rb") as f:
                while limit is None or sent < limit:
                    chunk = f.read(CHUNK if limit is None else min(CHUNK, limit - sent))
                    if not chunk:
                        break
                    self.wfile.write(chunk)
                    sent += len(chunk)
            if limit is not None:
                self.wfile.flush()
                log("hooks", "dying in the middle of a download")
                os.unlink(path)
                os._exit(1)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True
            log("export", "the client went away during the download", "warning")
        finally:
            try:
                os.unlink(path)
            except OSError:
                pass

    def _static(self, method, rel):
        if method not in ("GET", "HEAD"):
            return self._send(Reply(405, {"error": "method not allowed"}), {"Allow": "GET, HEAD"})
        root = self.server.hub.cfg.dashboard
        full = None
        if root:
            root = os.path.realpath(root)
            full = os.path.realpath(os.path.join(root, rel or "index.html"))
            if os.path.isdir(full):
                full = os.path.join(full, "index.html")
            # Only files inside the dashboard folder are served.
            if not full.startswith(root + os.sep) or not os.path.isfile(full):
                full = None
        if full is None:
            return self._send(Reply(404, {"error": "not found"}))
        with open(full, "rb") as f:
            data = f.read()
        ext = os.path.splitext(full)[1].lower()
        ctype = _TYPES.get(ext) or mimetypes.guess_type(full)[0] or "application/octet-stream"
        self.send_response(200)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-cache")
        self.end_headers()
        if method == "GET":
            self.wfile.write(data)


class HubServer(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, host, port, hub):
        self.hub = hub
        if ":" in host:
            self.address_family = socket.AF_INET6
        super().__init__((host, port), Handler)

    def server_bind(self):
        # HTTPServer.server_bind looks the host name up in DNS, which can take
        # seconds on a machine without a resolver; the name is not needed.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]
