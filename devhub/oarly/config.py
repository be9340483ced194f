"""What the hub is told at start: its command line and environment."""

import argparse
import ipaddress
import os
import pathlib

from .sims import parse_odd

BLUETOOTH_CLASS = "/sys/class/bluetooth"


def bluetooth_present():
    try:
        return bool(os.listdir(BLUETOOTH_CLASS))
    except OSError:
        return False


def scan_state(asked, present=True):
    """What the hub reports for a scanner: "off" when not asked for,
    "unavailable" when asked but there is no adapter, else "scanning"."""
    if asked != "scan":
        return "off"
    return "scanning" if present else "unavailable"


def default_dashboard():
    # Beside the package in the source tree; one level higher in the app bundle,
    # where the package sits in site-packages next to the dashboard folder.
    here = pathlib.Path(__file__).resolve().parent
    for candidate in (here.parent / "dashboard", here.parent.parent / "dashboard"):
        if candidate.is_dir():
            return str(candidate)
    return None


def is_loopback_host(host):
    if host == "localhost":
        return True
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return False


def parse_args(argv):
    p = argparse.ArgumentParser(prog="python -m oarly.serve",
                                description="Run the oarly stand-in hub.")
    where = p.add_mutually_exclusive_group()
    where.add_argument("--host", help="address to listen on (default 127.0.0.1)")
    where.add_argument("--lan-if-pin", action="store_true",
                       help="listen on all interfaces when a coach PIN is set, else on 127.0.0.1")
    p.add_argument("--port", type=int, default=8200)
    args = p.parse_args(argv)
    if not 0 <= args.port <= 65535:
        p.error("--port must be 0 to 65535")
    return args


def _int(text, default=0):
    try:
        return int((text or "").strip())
    except ValueError:
        return default


class Config:
    def __init__(self, args, env):
        self.host = args.host
        self.lan_if_pin = args.lan_if_pin
        self.port = args.port
        data = env.get("OARLY_DATA", "").strip()
        self.data = os.path.abspath(os.path.expanduser(data)) if data else None
        self.dashboard = env.get("OARLY_DASHBOARD") or default_dashboard()
        self.ble_asked = env.get("OARLY_BLE", "").strip()
        self.usb_asked = env.get("OARLY_USB", "").strip()
        self.sim = max(0, _int(env.get("OARLY_SIM"), 0))
        self.sim_odd = parse_odd(env.get("OARLY_SIM_ODD"))
        self.log_level = env.get("OARLY_LOG", "info")
        self.backups = env.get("OARLY_BACKUPS", "").strip() != "0"

    def ble(self):
        return scan_state(self.ble_asked, bluetooth_present())

    def usb(self):
        return scan_state(self.usb_asked)
