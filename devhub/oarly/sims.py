"""Pretend rowers: ergometers whose figures are computed from the time since
start, so they change smoothly and need no background work.

Rowers named as odd lose their link for a while in every cycle and come back,
the way a real erg with a weak Bluetooth link does.
"""

import math
import time

CYCLE = 40.0      # seconds between two drop-outs of an odd rower
GONE = 8.0        # seconds an odd rower stays away in each cycle


def parse_odd(text):
    """1-based rower numbers from a comma list such as "3,6"; junk is skipped."""
    numbers = set()
    for part in (text or "").split(","):
        part = part.strip()
        if part.isdigit() and int(part) > 0:
            numbers.add(int(part))
    return numbers


def connected(number, elapsed, odd):
    if number not in odd:
        return True
    # Each odd rower has its own phase, and all start connected.
    phase = (elapsed + (number * 7.0) % (CYCLE - GONE)) % CYCLE
    return phase < CYCLE - GONE


def erg_at(number, elapsed, odd=frozenset()):
    """The erg object of rower `number` (1-based) `elapsed` seconds after start."""
    erg = {"id": "sim-%d" % number, "name": "Pretend rower %d" % number, "source": "sim"}
    if not connected(number, elapsed, odd):
        erg.update(state="disconnected", watts=None, spm=None, distance=None, pace=None)
        return erg
    base = 140.0 + 12.0 * (number % 8)
    watts = base + 25.0 * math.sin(elapsed / 3.0 + number)
    spm = 22 + number % 6 + round(2.0 * math.sin(elapsed / 5.0 + number))
    # An erg's speed follows watts = 2.8 * v^3.
    speed = (watts / 2.8) ** (1.0 / 3.0)
    cruising = (base / 2.8) ** (1.0 / 3.0)
    erg.update(state="connected", watts=round(watts), spm=spm,
               distance=round(cruising * elapsed), pace=round(500.0 / speed, 1))
    return erg


class Sims:
    def __init__(self, count, odd=frozenset(), started=None):
        self.count = max(0, count)
        self.odd = set(odd)
        self.started = time.monotonic() if started is None else started

    def ergs(self):
        elapsed = time.monotonic() - self.started
        return [erg_at(n, elapsed, self.odd) for n in range(1, self.count + 1)]
