"""Runs a command in a private mount namespace that hides what the bundle must carry itself.

Hidden: the system's Python standard library and every shared library in the system's library
folder except those on the base list (scripts/bundle-base.txt) and the libraries that those
need in turn. The view is a folder of links to the base libraries, bound over the library
folder; the original folder stays reachable only through a side mount the links point into.
Needs root (CI runs as root); `available()` says why not otherwise.
"""
import os
import shutil
import subprocess
import sys

SOURCE = os.environ.get("OARLY_SOURCE_DIR") or os.path.abspath(
    os.path.join(os.path.dirname(__file__), "../.."))
sys.path.insert(0, os.path.join(SOURCE, "scripts"))
import bundle_libs  # noqa: E402

LIBDIR = "/usr/lib/x86_64-linux-gnu"
PYTHON_DIRS = ["/usr/lib/python3.11", "/usr/lib/python3", "/usr/local/lib/python3.11"]
# Data folders of base libraries: the C library's character-set converters, GIO's modules.
BASE_SUBDIRS = ["gconv", "gio"]


def available():
    """None when a private mount namespace can be made here, else the reason."""
    if os.geteuid() != 0:
        return "needs root for a private mount namespace"
    if shutil.which("unshare") is None:
        return "unshare is not installed"
    probe = subprocess.run(["unshare", "-m", "--propagation", "private", "true"],
                           capture_output=True, text=True)
    if probe.returncode != 0:
        return "no private mount namespace here: " + probe.stderr.strip()
    return None


def base_names(patterns):
    """File names in LIBDIR that stay visible: the base list and what it needs, transitively."""
    keep = {n for n in os.listdir(LIBDIR) if bundle_libs.on_base(n, patterns)}
    work = list(keep)
    while work:
        path = os.path.join(LIBDIR, work.pop())
        if not bundle_libs.is_elf(os.path.realpath(path)):
            continue
        for soname in bundle_libs.dynamic(os.path.realpath(path))[0]:
            if soname not in keep and os.path.exists(os.path.join(LIBDIR, soname)):
                keep.add(soname)
                work.append(soname)
    return keep


class HiddenSystem:
    """A scratch folder holding the view; `command(argv)` wraps argv to run inside it."""

    def __init__(self, scratch):
        self.orig = os.path.join(scratch, "orig")
        self.view = os.path.join(scratch, "view")
        self.empty = os.path.join(scratch, "empty")
        for d in (self.orig, self.view, self.empty):
            os.makedirs(d)
        self.visible = base_names(bundle_libs.base_patterns())
        for name in sorted(self.visible) + [d for d in BASE_SUBDIRS
                                            if os.path.isdir(os.path.join(LIBDIR, d))]:
            os.symlink(os.path.join(self.orig, name), os.path.join(self.view, name))

    def command(self, argv):
        # Python first: once the library folder is swapped, mount itself can no longer run.
        lines = ["set -e"]
        for d in PYTHON_DIRS:
            if os.path.isdir(d):
                lines.append("mount --bind '%s' '%s'" % (self.empty, d))
        lines += ["mount --bind %s '%s'" % (LIBDIR, self.orig),
                  "mount --bind '%s' %s" % (self.view, LIBDIR),
                  'exec "$@"']
        return ["unshare", "-m", "--propagation", "private", "sh", "-c", "\n".join(lines),
                "hidden"] + list(argv)


def mapped_libraries(pid):
    """Paths of the shared objects mapped into process pid."""
    found = set()
    with open("/proc/%d/maps" % pid) as f:
        for line in f:
            parts = line.split(None, 5)
            if len(parts) == 6 and ".so" in os.path.basename(parts[5].strip()):
                found.add(parts[5].strip())
    return found
