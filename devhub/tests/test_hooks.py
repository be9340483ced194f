"""Test behaviours from devhub-test.json, which the launcher's tests rely on."""

import http.client
import os
import signal
import tempfile
import unittest

from .support import Hub, start_hub, wait_for


class HooksTest(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.data = os.path.join(tmp.name, "data")

    def test_answers_shaped_by_hooks(self):
        hub = start_hub(self, self.data, env={"OARLY_SIM": "3"}, hooks={
            "health_status": 503, "session_open": True, "ignore_sim": True,
            "endpoints": {
                "api/admin/backup": {"status": 500, "body": {"local": {"ok": False, "error": "disk full"}}},
                "api/admin/status": {"delay": 0.2},
                "api/admin/backup-folder": {"delay": 0.2, "status": 503, "body": None},
            }})
        status, health = hub.json("GET", "/api/health")
        self.assertEqual(status, 503)
        self.assertIsInstance(health["ble"], str)
        self.assertEqual(hub.json("GET", "/api/ergs"), (200, []))
        status, session = hub.json("GET", "/api/session")
        self.assertEqual(status, 200)
        self.assertIsInstance(session["id"], int)
        self.assertEqual(hub.json("POST", "/api/admin/backup", {}),
                         (500, {"local": {"ok": False, "error": "disk full"}}))
        self.assertEqual(hub.json("GET", "/api/admin/status")[0], 200)   # delayed, then normal
        self.assertEqual(hub.json("PUT", "/api/admin/backup-folder", {"path": "/"}), (503, None))

    def test_dropped_and_silent_requests(self):
        hub = start_hub(self, self.data, hooks={
            "health_silent_seconds": -1, "endpoints": {"api/session/end": {"drop": True}}})
        with self.assertRaises(http.client.RemoteDisconnected):
            hub.request("POST", "/api/session/end", {})
        with self.assertRaises(TimeoutError):
            hub.request("GET", "/api/health", timeout=0.5)
        self.assertEqual(hub.json("GET", "/api/session"), (200, None))

    def test_health_silent_for_a_while_then_answers(self):
        hub = start_hub(self, self.data, hooks={"health_silent_seconds": 3})
        with self.assertRaises(OSError):
            hub.request("GET", "/api/health")

        def answered():
            try:
                return hub.request("GET", "/api/health", timeout=5)[0] == 200
            except OSError:
                return False
        self.assertTrue(wait_for(answered, 30))

    def test_exit_after(self):
        hub = Hub(self.data, hooks={"exit_after": {"seconds": 0.5, "status": 7}})
        self.addCleanup(hub.stop)
        self.assertEqual(hub.wait_exit(), 7)

    def test_ignore_sigterm(self):
        hub = start_hub(self, self.data, hooks={"ignore_sigterm": True})
        hub.proc.send_signal(signal.SIGTERM)
        self.assertEqual(hub.json("GET", "/api/session"), (200, None))
        self.assertIsNone(hub.proc.poll())
        hub.proc.kill()

    def test_dies_in_the_middle_of_an_export(self):
        hub = start_hub(self, self.data, hooks={
            "endpoints": {"api/admin/export.zip": {"die_after_bytes": 100}}})
        with self.assertRaises(http.client.IncompleteRead) as caught:
            hub.request("GET", "/api/admin/export.zip")
        self.assertEqual(len(caught.exception.partial), 100)
        self.assertEqual(hub.wait_exit(), 1)


if __name__ == "__main__":
    unittest.main()
