"""Backups: the second copy in a chosen folder, the running flag, and the
scheduled backup at start-up."""

import os
import shutil
import tempfile
import threading
import unittest

from .support import start_hub, wait_for


def backup_names(folder):
    return sorted(n for n in os.listdir(folder) if n.startswith("oarly-backup-"))


class BackupTest(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.tmp = tmp.name
        self.data = os.path.join(tmp.name, "data")

    def test_second_copy_and_unreachable_folder(self):
        hub = start_hub(self, self.data)
        stick = os.path.join(self.tmp, "COACH USB")
        os.makedirs(stick)
        self.assertEqual(hub.request("PUT", "/api/admin/backup-folder", {"path": stick})[0], 204)
        status, backup = hub.json("POST", "/api/admin/backup", {})
        self.assertEqual(status, 200)
        self.assertIs(backup["local"]["ok"], True)
        self.assertEqual((backup["folder"]["path"], backup["folder"]["ok"]), (stick, True))
        self.assertIn("at", backup["folder"])
        copies = os.path.join(stick, "oarly backups")
        self.assertEqual(backup_names(copies), backup_names(self.data))
        self.assertTrue(os.path.isfile(os.path.join(copies, backup_names(copies)[0], "oarly.sqlite")))

        shutil.rmtree(stick)   # the stick was pulled out
        status, backup = hub.json("POST", "/api/admin/backup", {})
        self.assertEqual(status, 200)
        self.assertIs(backup["local"]["ok"], True)
        self.assertEqual((backup["folder"]["path"], backup["folder"]["ok"]), (stick, False))
        self.assertIs(hub.json("GET", "/api/admin/status")[1]["backup"]["folder"]["ok"], False)

    def test_running_while_a_backup_lasts(self):
        hub = start_hub(self, self.data, hooks={"backup_seconds": 2})
        answer = []
        worker = threading.Thread(
            target=lambda: answer.append(hub.json("POST", "/api/admin/backup", {})))
        worker.start()
        self.assertTrue(wait_for(
            lambda: hub.json("GET", "/api/admin/status")[1]["backup"]["running"], 20))
        worker.join(30)
        self.assertEqual(answer[0][0], 200)
        self.assertIs(answer[0][1]["local"]["ok"], True)
        self.assertIs(hub.json("GET", "/api/admin/status")[1]["backup"]["running"], False)

    def test_scheduled_backup_at_start(self):
        # One data folder through three starts: off, due, and not due again.
        cases = [("switched off", "0", False, 0), ("none yet", "", True, 1),
                 ("recent backup exists", "", False, 1)]
        for label, setting, made, total in cases:
            with self.subTest(label):
                hub = start_hub(self, self.data, env={"OARLY_BACKUPS": setting})
                self.assertEqual(hub.json("GET", "/api/session")[0], 200)
                if made:
                    self.assertTrue(wait_for(lambda: backup_names(self.data)))
                else:
                    self.assertNotIn("backing up", hub.log())
                self.assertEqual(len(backup_names(self.data)), total)
                hub.stop()
        with self.subTest("last backup older than a day"):
            os.rename(os.path.join(self.data, backup_names(self.data)[0]),
                      os.path.join(self.data, "oarly-backup-20200101T000000Z"))
            start_hub(self, self.data, env={"OARLY_BACKUPS": ""})
            self.assertTrue(wait_for(lambda: len(backup_names(self.data)) == 2))

if __name__ == "__main__":
    unittest.main()
