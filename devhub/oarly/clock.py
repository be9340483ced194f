"""UTC time stamps in the two forms the hub writes."""

import calendar
import re
import time

_ISO = "%Y-%m-%dT%H:%M:%SZ"
_STAMP = "%Y%m%dT%H%M%SZ"
_STAMP_RE = re.compile(r"(\d{8}T\d{6}Z)")


def iso(t=None):
    """ISO 8601 UTC without fractional seconds, e.g. 2026-03-01T07:45:00Z."""
    return time.strftime(_ISO, time.gmtime(time.time() if t is None else t))


def stamp(t=None):
    """Compact UTC time for file names, e.g. 20260301T074500Z."""
    return time.strftime(_STAMP, time.gmtime(time.time() if t is None else t))


def parse_iso(text):
    """Seconds since the epoch, or None when the text is not in our ISO form."""
    try:
        return calendar.timegm(time.strptime(text, _ISO))
    except (TypeError, ValueError):
        return None


def parse_stamp_in(name):
    """Seconds since the epoch of the first compact stamp inside a name, or None."""
    m = _STAMP_RE.search(name or "")
    if not m:
        return None
    try:
        return calendar.timegm(time.strptime(m.group(1), _STAMP))
    except ValueError:
        return None
