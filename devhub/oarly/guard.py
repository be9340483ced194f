"""Which requests the hub listens to at all.

Any web page the coach opens can make the browser send requests to the hub, and
a DNS-rebinding page can even read the answers. So a request must name the hub
by one of its own names, and a change must come as JSON (which a page from
elsewhere cannot send without asking first, and the hub never says yes) and,
when the browser says where it comes from, from the hub's own origin.
"""

import ipaddress
import socket
import threading
import time

CHANGING = {"POST", "PUT", "DELETE"}


def _address_name(address):
    ip = ipaddress.ip_address(address.split("%", 1)[0])
    ip = getattr(ip, "ipv4_mapped", None) or ip
    return "[%s]" % ip if ip.version == 6 else str(ip)


def own_names(port, lan=False, local_address=None, hostname=None):
    """The "host:port" names the hub answers to, in lower case. On the LAN they
    include the address the client reached it on and the machine's host name."""
    names = {"127.0.0.1", "localhost", "[::1]"}
    if lan:
        if local_address:
            try:
                names.add(_address_name(local_address))
            except ValueError:
                pass
        host = (socket.gethostname() if hostname is None else hostname).strip().lower()
        if host:
            names |= {host, host + ".local"}
    return {"%s:%d" % (n, port) for n in names}


def host_allowed(host, names):
    return host is not None and host.strip().lower() in names


def change_refusal(method, content_type, origin, names):
    """Why a request may not change anything, or None when it may (or changes nothing)."""
    if method not in CHANGING:
        return None
    if (content_type or "").split(";", 1)[0].strip().lower() != "application/json":
        return "changes are taken only as application/json"
    if origin is not None:
        origin = origin.strip().lower()
        if not origin.startswith("http://") or origin[len("http://"):] not in names:
            return "changes from other sites are refused"
    return None


class Throttle:
    """True at most once per `every` seconds, so a flood cannot fill the log."""

    def __init__(self, every=60.0, clock=time.monotonic):
        self._every, self._clock = every, clock
        self._last = None
        self._lock = threading.Lock()

    def ready(self):
        now = self._clock()
        with self._lock:
            if self._last is not None and now - self._last < self._every:
                return False
            self._last = now
            return True
