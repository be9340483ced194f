"""Who gets in: the Host a request names, forged changes from other sites, and
PIN guessing from the LAN."""

import http.client
import json
import os
import tempfile
import unittest
from unittest import mock

from oarly import lockout as lockout_mod
from oarly.lockout import Lockout
from oarly.pin import PinStore

from . import private_lan
from .private_lan import CLIENT_IP, lan_request
from .support import start_hub

PIN = "97531864"


def raw_request(port, method, path, headers, body=None):
    """(status, headers, body) with exactly these headers (no Host unless given)."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=15)
    try:
        conn.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
        for k, v in headers.items():
            conn.putheader(k, v)
        if body is not None:
            conn.putheader("Content-Length", str(len(body)))
        conn.endheaders(body)
        r = conn.getresponse()
        return r.status, r.headers, r.read()
    finally:
        conn.close()


class HostAndOriginTest(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.tmp = tmp.name
        self.hub = start_hub(self, os.path.join(tmp.name, "data"), hooks={"session_open": True})
        self.target = os.path.join(tmp.name, "notes.txt")
        with open(self.target, "w") as f:
            f.write("the coach's own notes\n")

    def test_own_names_pass_and_everything_else_is_refused(self):
        p = self.hub.port
        own = "http://127.0.0.1:%d" % p
        js = {"Content-Type": "application/json"}
        diag = json.dumps({"path": self.target}).encode()
        cases = [
            # label, method, path, headers, body, status
            ("127.0.0.1", "GET", "/api/health", {"Host": "127.0.0.1:%d" % p}, None, 200),
            ("localhost", "GET", "/api/health", {"Host": "localhost:%d" % p}, None, 200),
            ("[::1]", "GET", "/api/health", {"Host": "[::1]:%d" % p}, None, 200),
            ("upper case", "GET", "/", {"Host": "LocalHost:%d" % p}, None, 200),
            ("rebound name reads the export", "GET", "/api/admin/export.zip",
             {"Host": "evil.example:%d" % p}, None, 421),
            ("rebound name reads the dashboard", "GET", "/", {"Host": "evil.example:%d" % p},
             None, 421),
            ("another port", "GET", "/api/health", {"Host": "127.0.0.1:%d" % (p + 1)}, None, 421),
            ("no port", "GET", "/api/health", {"Host": "127.0.0.1"}, None, 421),
            ("no Host", "GET", "/api/health", {}, None, 421),
            ("foreign host, JSON change", "POST", "/api/session/end",
             dict(js, Host="evil.example:%d" % p), b"{}", 421),
            ("text/plain change", "POST", "/api/admin/diagnostics",
             {"Host": "127.0.0.1:%d" % p, "Content-Type": "text/plain"}, diag, 403),
            ("form change", "POST", "/api/session/end",
             {"Host": "127.0.0.1:%d" % p, "Content-Type": "application/x-www-form-urlencoded"},
             b"a=b", 403),
            ("no content type", "POST", "/api/session/end", {"Host": "127.0.0.1:%d" % p},
             b"{}", 403),
            ("no content type, no body", "POST", "/api/session/end",
             {"Host": "127.0.0.1:%d" % p}, None, 403),
            ("foreign origin", "POST", "/api/admin/diagnostics",
             dict(js, Host="127.0.0.1:%d" % p, Origin="http://evil.example"), diag, 403),
            ("null origin", "PUT", "/api/admin/pin",
             dict(js, Host="127.0.0.1:%d" % p, Origin="null"), b'{"pin": "1234"}', 403),
            ("own host, other port as origin", "POST", "/api/session/end",
             dict(js, Host="127.0.0.1:%d" % p, Origin="http://127.0.0.1:%d" % (p + 1)), b"{}",
             403),
            ("own origin", "POST", "/api/session/start",
             {"Host": "127.0.0.1:%d" % p, "Content-Type": "application/json; charset=utf-8",
              "Origin": own}, b"{}", 409),
            ("no origin (the launcher)", "POST", "/api/admin/backup", dict(js, Host="127.0.0.1:%d" % p),
             b"{}", 200),
            ("preflight", "OPTIONS", "/api/session/end",
             {"Host": "127.0.0.1:%d" % p, "Origin": "http://evil.example",
              "Access-Control-Request-Method": "POST"}, None, 501),
        ]
        for label, method, path, headers, body, expected in cases:
            with self.subTest(label):
                status, hdrs, _ = raw_request(p, method, path, headers, body)
                self.assertEqual(status, expected)
                self.assertFalse([h for h in hdrs if h.lower().startswith("access-control-")])
        with open(self.target) as f:
            self.assertEqual(f.read(), "the coach's own notes\n")
        self.assertIsNotNone(self.hub.json("GET", "/api/session")[1], "the session was ended")
        log = self.hub.log()
        self.assertEqual(log.count("naming another host (421)"), 1, log)
        self.assertNotIn("evil.example", log)


@unittest.skipIf(private_lan.unavailable(), private_lan.unavailable())
class PinLockoutTest(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.data = os.path.join(tmp.name, "data")
        os.makedirs(self.data)
        PinStore(self.data).set(PIN)
        self.hub = start_hub(self, self.data, host_args=("--lan-if-pin",),
                             hooks={"pin_clock": 0}, wrap=private_lan.wrap)

    def clock(self, seconds):
        with open(os.path.join(self.data, "devhub-test.json"), "w") as f:
            json.dump({"pin_clock": seconds}, f)

    def start(self, pin):
        status, headers, _ = lan_request(self.hub.proc.pid, self.hub.port, "POST",
                                         "/api/session/start", b"{}", {"X-Oarly-PIN": pin})
        return status, headers.get("Retry-After")

    def wrong_five(self):
        self.assertEqual([self.start("1000000%d" % n)[0] for n in range(1, 6)], [401] * 5)

    def test_five_wrong_pins_lock_the_address_out_doubling_each_time(self):
        self.wrong_five()
        self.assertEqual(self.start(PIN), (429, "30"))
        self.clock(20)
        self.assertEqual(self.start(PIN), (429, "10"))
        # The coach's own machine is never locked out.
        self.assertEqual(lan_request(self.hub.proc.pid, self.hub.port, "POST", "/api/session/end",
                                     b"{}", source="127.0.0.1", target="127.0.0.1")[0], 200)
        self.clock(30)
        self.wrong_five()
        self.assertEqual(self.start(PIN), (429, "60"))
        self.clock(90)
        self.assertEqual(self.start(PIN), (201, None))
        # A right PIN forgets the past: the next lockout is short again.
        self.wrong_five()
        self.assertEqual(self.start("0000"), (429, "30"))
        log = self.hub.log()
        self.assertEqual([line.split(" ", 1)[1] for line in log.splitlines()
                          if "too many wrong PINs" in line],
                         ["pin: too many wrong PINs from %s; waiting %d s" % (CLIENT_IP, s)
                          for s in (30, 60, 30)])
        with open(os.path.join(self.data, "coach-pin.json")) as f:
            digest = json.load(f)["hash"]
        for secret in (PIN, "10000001", "10000005", digest):
            self.assertNotIn(secret, log)

    def test_wrong_pins_spread_over_more_than_ten_minutes_do_not_lock(self):
        for n in range(4):
            self.assertEqual(self.start("2000000%d" % n)[0], 401)
        self.clock(601)
        self.assertEqual(self.start("30000000")[0], 401)
        self.assertEqual(self.start(PIN)[0], 201)


class LockoutRulesTest(unittest.TestCase):
    @mock.patch("oarly.lockout.log")
    def test_waits_double_up_to_fifteen_minutes(self, _log):
        now = [0.0]
        lockout = Lockout(lambda: now[0])
        waits = []
        for _ in range(7):
            for _ in range(lockout_mod.MAX_WRONG):
                lockout.wrong("10.0.0.9")
            waits.append(lockout.wait_left("10.0.0.9"))
            self.assertEqual(lockout.wait_left("10.0.0.8"), 0)
            now[0] += waits[-1]
        self.assertEqual(waits, [30, 60, 120, 240, 480, 900, 900])


if __name__ == "__main__":
    unittest.main()
