"""A LAN of our own: a private network namespace with a veth pair, so a test can
talk to a hub from a non-loopback address and no traffic leaves the machine.

The program under test is started inside a new namespace (`unshare -n`) where
eth0 has HUB_IP and its peer has CLIENT_IP; the test reaches it from a thread
that joins that namespace, so the test process itself stays where it was.
"""

import ctypes
import os
import shutil
import subprocess
import threading

from .support import http_request

HUB_IP = "192.0.2.1"
CLIENT_IP = "192.0.2.2"
_CLONE_NEWNET = 0x40000000

_SETUP = ("ip link set lo up && ip link add eth0 type veth peer name lan-peer"
          " && ip addr add {hub}/24 dev eth0 && ip addr add {client}/24 dev lan-peer"
          " && ip link set eth0 up && ip link set lan-peer up && exec \"$@\""
          ).format(hub=HUB_IP, client=CLIENT_IP)


def unavailable():
    """Why no private LAN can be made here, or None when it can."""
    for tool in ("unshare", "ip"):
        if not shutil.which(tool):
            return "%s is not installed" % tool
    try:
        probe = subprocess.run(["unshare", "-n", "sh", "-c", _SETUP, "sh", "true"],
                               capture_output=True, text=True, timeout=30)
    except OSError as e:
        return "cannot run unshare: %s" % e
    if probe.returncode != 0:
        return "network namespaces are not permitted here: %s" % probe.stderr.strip()
    return None


def wrap(command):
    """`command` run inside a new private LAN (the same process id as the command)."""
    return ["unshare", "-n", "sh", "-c", _SETUP, "sh", *command]


def run_inside(pid, fn):
    """fn() run on a thread inside the network namespace of process `pid`."""
    result = {}

    def body():
        libc = ctypes.CDLL(None, use_errno=True)
        fd = os.open("/proc/%d/ns/net" % pid, os.O_RDONLY)
        try:
            if libc.setns(fd, _CLONE_NEWNET) != 0:
                raise OSError(ctypes.get_errno(), "setns failed")
        finally:
            os.close(fd)
        result["value"] = fn()

    def guarded():
        try:
            body()
        except BaseException as e:   # handed to the caller's thread
            result["error"] = e

    t = threading.Thread(target=guarded)
    t.start()
    t.join()
    if "error" in result:
        raise result["error"]
    return result["value"]


def lan_request(pid, port, method, path, body=None, headers=None, source=CLIENT_IP,
                target=HUB_IP, timeout=30):
    """(status, headers, body) of one request from `source` to the hub on `target`,
    inside the namespace of `pid`."""
    return run_inside(pid, lambda: http_request(target, port, method, path, body, headers,
                                                timeout, source))
