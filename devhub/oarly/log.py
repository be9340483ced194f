"""One line per event on standard output, prefixed by a UTC time stamp.

The hub's standard output is appended to hub.log by the launcher, so a line is
written and flushed whole. Recent lines are also kept in memory for the
diagnostics archive, because the hub does not know where its log file is.
"""

import collections
import sys
import threading

from . import clock

LEVELS = {"debug": 10, "info": 20, "warning": 30, "error": 40}

_lock = threading.Lock()
_level = LEVELS["info"]
_recent = collections.deque(maxlen=5000)


def set_level(name):
    """Set the threshold from OARLY_LOG; an unknown name keeps "info"."""
    global _level
    _level = LEVELS.get((name or "").strip().lower(), LEVELS["info"])


def log(area, text, level="info"):
    if LEVELS.get(level, 20) < _level:
        return
    line = "%s %s: %s" % (clock.iso(), area, " ".join(str(text).splitlines()))
    with _lock:
        _recent.append(line)
        try:
            sys.stdout.write(line + "\n")
            sys.stdout.flush()
        except (OSError, ValueError):
            pass


def recent_lines():
    with _lock:
        return list(_recent)
