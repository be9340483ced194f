#!/usr/bin/env bash
# Makes the bundle's own Python: the system interpreter copied (not linked, so that the hub's
# /proc/PID/exe lies inside the bundle) as bin/python3.12, its standard library and extension
# modules under lib/, and the shared libraries those need beyond the base system in lib/ too.
# The interpreter finds its prefix from its own location (lib/pythonX.Y/os.py above bin/), so
# nothing here names a path outside the bundle.
set -euo pipefail
dest="$1"
here="$(cd "$(dirname "$0")" && pwd)"
py=/usr/bin/python3
ver=$("$py" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
stdlib=$("$py" -c 'import sysconfig; print(sysconfig.get_path("stdlib"))')
dynload="$stdlib/lib-dynload"

rm -rf "$dest"
mkdir -p "$dest/bin" "$dest/lib"
cp "$(readlink -f "$py")" "$dest/bin/python3.12"
# The standard library without what no hub or tool can use: test suites, IDLE and tkinter,
# the installers, build configuration (it links to the system's libpython), byte code, and
# Debian's sitecustomize (a link into /etc). Links are copied as the files they name.
"$py" - "$stdlib" "$dest/lib/python$ver" <<'PY'
import os, shutil, sys
src, dst = sys.argv[1:]
TOP = {"idlelib", "tkinter", "turtledemo", "turtle.py", "ensurepip", "lib2to3", "venv",
       "sitecustomize.py", "EXTERNALLY-MANAGED", "lib-dynload", "site-packages", "dist-packages"}
ANYWHERE = {"__pycache__", "test", "tests", "idle_test"}
def ignore(folder, names):
    top = os.path.samefile(folder, src)
    return [n for n in names if n in ANYWHERE or n.endswith(".pyc")
            or (top and (n in TOP or n.startswith("config-")))]
shutil.copytree(src, dst, ignore=ignore)
PY
# Extension modules, leaving out test modules, the terminal and Tk front ends and NIS.
mkdir -p "$dest/lib/python$ver/lib-dynload"
for so in "$dynload"/*.so; do
  case "$(basename "$so")" in
    _test* | _ctypes_test* | _xxtestfuzz* | xxlimited* | _tkinter* | _curses* | readline* | nis.*) ;;
    *) cp "$so" "$dest/lib/python$ver/lib-dynload/" ;;
  esac
done
"$py" "$here/bundle_libs.py" copy "$dest/lib" "$dest/bin" "$dest/lib/python$ver/lib-dynload"
