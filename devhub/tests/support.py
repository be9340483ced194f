"""Runs the real hub as a child process on a free loopback port."""

import http.client
import json
import os
import pathlib
import signal
import socket
import subprocess
import sys
import tempfile
import time

DEVHUB = pathlib.Path(__file__).resolve().parent.parent
DASHBOARD = DEVHUB / "dashboard"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def python_env(**extra):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("OARLY_") and not k.startswith("PYTHON")}
    env.update(PYTHONPATH=str(DEVHUB), PYTHONDONTWRITEBYTECODE="1", PYTHONUNBUFFERED="1")
    env.update(extra)
    return env


def run_module(module, *args, timeout=60):
    """Run `python -m module args` from a neutral folder; a CompletedProcess."""
    return subprocess.run([sys.executable, "-m", module, *map(str, args)],
                          env=python_env(), cwd=tempfile.gettempdir(), capture_output=True,
                          text=True, timeout=timeout, stdin=subprocess.DEVNULL)


def wait_for(predicate, timeout=20.0, step=0.05):
    """Poll until predicate() gives a true value; that value, or None at the limit."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(step)


def http_request(host, port, method, path, body=None, headers=None, timeout=15.0, source=None):
    """(status, headers, body bytes) of one request over a fresh connection; a body
    that is not bytes is sent as JSON, and any body goes as JSON unless told otherwise."""
    conn = http.client.HTTPConnection(host, port, timeout=timeout,
                                      source_address=(source, 0) if source else None)
    try:
        hdrs = dict(headers or {})
        data = None
        if body is not None:
            data = body if isinstance(body, bytes) else json.dumps(body).encode()
            hdrs.setdefault("Content-Type", "application/json")
        conn.request(method, path, body=data, headers=hdrs)
        r = conn.getresponse()
        return r.status, r.headers, r.read()
    finally:
        conn.close()


class Hub:
    """One hub process. `host_args` defaults to --host 127.0.0.1; `wrap`, when given,
    turns the command into the one to start (inside a private LAN, say)."""

    def __init__(self, data, host_args=("--host", "127.0.0.1"), env=None, hooks=None, wrap=None):
        self.data = pathlib.Path(data)
        self.port = free_port()
        self.data.mkdir(parents=True, exist_ok=True)
        if hooks is not None:
            (self.data / "devhub-test.json").write_text(json.dumps(hooks))
        base = dict(OARLY_DATA=str(self.data), OARLY_DASHBOARD=str(DASHBOARD), OARLY_BLE="",
                    OARLY_USB="", OARLY_SIM="0", OARLY_LOG="info", OARLY_BACKUPS="0")
        base.update(env or {})
        self.log_path = self.data.parent / ("hub-%d.log" % self.port)
        self._log = open(self.log_path, "wb")
        command = [sys.executable, "-m", "oarly.serve", *host_args, "--port", str(self.port)]
        self.proc = subprocess.Popen(
            wrap(command) if wrap else command,
            env=python_env(**base), cwd=tempfile.gettempdir(), stdin=subprocess.DEVNULL,
            stdout=self._log, stderr=subprocess.STDOUT)

    def log(self):
        return self.log_path.read_text(errors="replace")

    def wait_listening(self, timeout=20.0):
        ok = wait_for(lambda: "listening on" in self.log() or self.proc.poll() is not None,
                      timeout)
        if not ok or self.proc.poll() is not None:
            raise AssertionError("hub did not start:\n" + self.log())
        return self

    def request(self, method, path, body=None, headers=None, timeout=15.0):
        """(status, headers, body bytes) of one request over a fresh connection."""
        return http_request("127.0.0.1", self.port, method, path, body, headers, timeout)

    def json(self, method, path, body=None, headers=None, timeout=15.0):
        status, hdrs, raw = self.request(method, path, body, headers, timeout)
        return status, (json.loads(raw) if raw else None)

    def wait_exit(self, timeout=20.0):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            if self.wait_exit(10) is None:
                self.proc.kill()
                self.proc.wait(10)
        self._log.close()
        return self.proc.returncode


def start_hub(test, data, **kw):
    """A listening hub that is stopped when the test ends."""
    hub = Hub(data, **kw)
    test.addCleanup(hub.stop)
    return hub.wait_listening()
