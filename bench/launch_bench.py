#!/usr/bin/env python3
"""Launch timing and idle cost of the built launcher, with the stand-in hub.

    python3 bench/launch_bench.py [--runs 5] [--idle 60] [build/oarly.app]

Launch: from the launcher's first log line to its first hub start and to "hub ready", next to
the stand-in's own time from its start to listening (the port is probed every 2 ms in the same
run). Idle: the launcher's CPU time and resident memory over --idle seconds with a ready hub,
the menu closed and the normal 60 s refresh (not test mode). Ports 8200-8209 must be free.
Traffic stays on 127.0.0.1.
"""
import argparse
import datetime
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

STAMP = re.compile(r"^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3})Z (.*)$")


def stamp_of(text):
    return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%f").replace(
        tzinfo=datetime.timezone.utc).timestamp()


def log_lines(home):
    path = os.path.join(home, "Library/Logs/oarly/launcher.log")
    try:
        with open(path, encoding="utf-8") as f:
            return [m.groups() for m in map(STAMP.match, f) if m]
    except FileNotFoundError:
        return []


def first(lines, prefix):
    for when, message in lines:
        if message.startswith(prefix):
            return stamp_of(when), message
    return None, None


def start(bundle, home, test_mode):
    env = dict(os.environ, HOME=home, QT_QPA_PLATFORM="offscreen",
               XDG_CONFIG_HOME=os.path.join(home, "config"), BROWSER="true")
    env.pop("OARLY_APP_TEST", None)
    if test_mode:
        env["OARLY_APP_TEST"] = "1"
    return subprocess.Popen([os.path.join(bundle, "Contents/MacOS/oarly")], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def stop(proc):
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(30)
    except subprocess.TimeoutExpired:
        proc.kill()


def port_open(port):
    with socket.socket() as s:
        s.settimeout(0.05)
        return s.connect_ex(("127.0.0.1", port)) == 0


def one_launch(bundle):
    home = tempfile.mkdtemp(prefix="oarly-bench-")
    try:
        proc = start(bundle, home, test_mode=True)
        listening = None
        deadline = time.time() + 60
        while time.time() < deadline:
            if listening is None and port_open(8200):
                listening = time.time()
            lines = log_lines(home)
            if first(lines, "hub ready")[0] and listening:
                break
            time.sleep(0.002)
        lines = log_lines(home)
        stop(proc)
        launched, _ = first(lines, "launch pid ")
        hub_started, _ = first(lines, "hub pid ")
        ready, _ = first(lines, "hub ready")
        return (hub_started - launched) * 1000, (ready - launched) * 1000, \
               (listening - hub_started) * 1000
    finally:
        shutil.rmtree(home, ignore_errors=True)


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def idle(bundle, seconds):
    home = tempfile.mkdtemp(prefix="oarly-bench-")
    try:
        proc = start(bundle, home, test_mode=False)
        deadline = time.time() + 60
        while time.time() < deadline and not first(log_lines(home), "hub ready")[0]:
            time.sleep(0.05)
        time.sleep(2)  # let the readiness refresh finish
        cpu0, rss0 = cpu_seconds(proc.pid), rss_kib(proc.pid)
        time.sleep(seconds)
        cpu1, rss1 = cpu_seconds(proc.pid), rss_kib(proc.pid)
        stop(proc)
        return cpu1 - cpu0, rss0, rss1
    finally:
        shutil.rmtree(home, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bundle", nargs="?", default="build/oarly.app")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--idle", type=float, default=60)
    args = ap.parse_args()
    runs = [one_launch(args.bundle) for _ in range(args.runs)]
    for name, i in (("launch to first hub start", 0), ("launch to hub ready", 1),
                    ("stand-in start to listening", 2)):
        values = [r[i] for r in runs]
        print("%-30s median %7.1f ms  (min %.1f, max %.1f, %d runs)" %
              (name, statistics.median(values), min(values), max(values), len(values)))
    cpu, rss0, rss1 = idle(args.bundle, args.idle)
    print("idle %.0f s: launcher CPU %.3f s, RSS %d KiB -> %d KiB" % (args.idle, cpu, rss0, rss1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
