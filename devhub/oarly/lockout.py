"""Wrong-PIN lockout per client address.

Every PIN check costs a full PBKDF2, and a four-digit PIN has only 10,000
values, so an address that keeps guessing is made to wait, and while it waits
its requests are refused before any hash is computed.
"""

import threading
import time

from .log import log

MAX_WRONG = 5
WINDOW = 10 * 60
FIRST_WAIT = 30
LONGEST_WAIT = 15 * 60
FORGET_AFTER = 24 * 3600   # an address quiet this long starts afresh


class _Record:
    __slots__ = ("wrong", "lockouts", "until", "last")

    def __init__(self):
        self.wrong = []       # times of recent wrong PINs
        self.lockouts = 0     # lockouts so far; each one doubles the wait
        self.until = 0.0
        self.last = 0.0


class Lockout:
    def __init__(self, clock=time.monotonic):
        self._clock = clock
        self._lock = threading.Lock()
        self._records = {}

    def wait_left(self, address):
        """Seconds this address must still wait before its PIN is checked; 0 when it may go on."""
        now = self._clock()
        with self._lock:
            rec = self._records.get(address)
            return max(0, int(rec.until - now + 0.999)) if rec and rec.until > now else 0

    def right(self, address):
        with self._lock:
            self._records.pop(address, None)

    def wrong(self, address):
        now = self._clock()
        with self._lock:
            self._forget_quiet(now)
            rec = self._records.setdefault(address, _Record())
            rec.last = now
            rec.wrong = [t for t in rec.wrong if now - t < WINDOW] + [now]
            if len(rec.wrong) < MAX_WRONG:
                return
            wait = min(LONGEST_WAIT, FIRST_WAIT * 2 ** rec.lockouts)
            rec.lockouts += 1
            rec.wrong = []
            rec.until = now + wait
        log("pin", "too many wrong PINs from %s; waiting %d s" % (address, wait), "warning")

    def _forget_quiet(self, now):
        stale = [a for a, r in self._records.items()
                 if r.until <= now and now - r.last > FORGET_AFTER]
        for a in stale:
            del self._records[a]
