"""The coach PIN: kept only as a salted, slow hash, and the rule that needs it.

The hash lives in its own file beside the database, so backups, exports and
diagnostics (which copy or describe the database) never carry it.
"""

import hashlib
import hmac
import ipaddress
import os
import threading

from . import jsonfile

PIN_FILE = "coach-pin.json"
HEADER = "X-Oarly-PIN"
_ITERATIONS = 600_000
_SAFE_METHODS = {"GET", "HEAD", "OPTIONS"}


def valid_pin(value):
    """4 to 8 ASCII digits, nothing else (no other scripts, no spaces)."""
    return (isinstance(value, str) and 4 <= len(value) <= 8
            and all(c in "0123456789" for c in value))


def _derive(pin, salt, iterations):
    return hashlib.pbkdf2_hmac("sha256", pin.encode("ascii"), salt, iterations)


class PinStore:
    def __init__(self, data_dir):
        self.path = os.path.join(data_dir, PIN_FILE)
        self._lock = threading.Lock()

    def _record(self):
        rec = jsonfile.read(self.path)
        if not isinstance(rec, dict):
            return None
        try:
            return (bytes.fromhex(rec["salt"]), bytes.fromhex(rec["hash"]),
                    int(rec["iterations"]))
        except (KeyError, TypeError, ValueError):
            return None

    def is_set(self):
        return self._record() is not None

    def set(self, pin):
        """Store a new PIN; returns True when one existed before."""
        if not valid_pin(pin):
            raise ValueError("a PIN is 4 to 8 ASCII digits")
        salt = os.urandom(16)
        digest = _derive(pin, salt, _ITERATIONS)
        with self._lock:
            existed = self.is_set()
            jsonfile.write(self.path, {"scheme": "pbkdf2-sha256", "iterations": _ITERATIONS,
                                       "salt": salt.hex(), "hash": digest.hex()}, mode=0o600)
        return existed

    def verify(self, pin):
        rec = self._record()
        if rec is None or not valid_pin(pin):
            return False
        salt, digest, iterations = rec
        return hmac.compare_digest(_derive(pin, salt, iterations), digest)


def is_loopback(address):
    try:
        ip = ipaddress.ip_address(address.split("%", 1)[0])
    except ValueError:
        return False
    mapped = getattr(ip, "ipv4_mapped", None)
    return (mapped or ip).is_loopback


def needs_pin(method, client_address, pins, path=""):
    """Whether a request may go ahead only with the right coach PIN.

    Reading is allowed. Changes need the PIN only when one is stored and the
    request comes from another machine; the launcher and the coach's own browser
    talk over loopback. The admin API (all data as an archive, backups, the PIN
    itself) is the launcher's, so from another machine it needs the PIN for
    reading too.
    """
    if is_loopback(client_address):
        return False
    if method.upper() in _SAFE_METHODS and not path.startswith("api/admin/"):
        return False
    return pins.is_set()


def change_allowed(method, client_address, supplied_pin, pins, path=""):
    """Whether a request may go ahead under the coach-PIN rule (without the lockout)."""
    if not needs_pin(method, client_address, pins, path):
        return True
    return supplied_pin is not None and pins.verify(supplied_pin)
