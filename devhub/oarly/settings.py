"""Hub settings that are not the coach's data (they survive a restore)."""

import os
import threading

from . import jsonfile

SETTINGS_FILE = "hub-settings.json"


class Settings:
    def __init__(self, data_dir):
        self.path = os.path.join(data_dir, SETTINGS_FILE)
        self._lock = threading.Lock()

    def get(self, key, default=None):
        with self._lock:
            values = jsonfile.read(self.path, {})
        return values.get(key, default) if isinstance(values, dict) else default

    def update(self, **changes):
        with self._lock:
            values = jsonfile.read(self.path, {})
            if not isinstance(values, dict):
                values = {}
            values.update(changes)
            jsonfile.write(self.path, values)
