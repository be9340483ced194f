#!/usr/bin/env python3
"""Shared libraries inside the bundle: copies what ELF files need and checks that it is there.

    bundle_libs.py copy LIBDIR PATH... [--pull SONAME...]
        Copies every library that the ELF files under PATH (and the --pull libraries, which are
        only ever opened at run time) need, outside the base list, from the system into LIBDIR,
        and points the RPATH of each of those files at LIBDIR, relative to $ORIGIN.
    bundle_libs.py check BUNDLE
        Every library needed by an ELF file in BUNDLE is on the base list or found through that
        file's own RPATH inside BUNDLE. Prints what is not; exits 1 if anything.

The base list is scripts/bundle-base.txt. RPATHs are DT_RPATH (not RUNPATH) so that the
bundle's copies win over LD_LIBRARY_PATH and also serve libraries that the base ones load.
"""
import fnmatch
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SYSTEM_DIRS = ["/usr/lib/x86_64-linux-gnu", "/lib/x86_64-linux-gnu", "/usr/lib", "/lib"]
DYNAMIC = re.compile(r"\((NEEDED|RPATH|RUNPATH)\)\s+[^\[]*\[(.*)\]")


def base_patterns(path=os.path.join(HERE, "bundle-base.txt")):
    with open(path, encoding="utf-8") as f:
        return [line.strip() for line in f if line.strip() and not line.startswith("#")]


def on_base(soname, patterns):
    return any(fnmatch.fnmatchcase(soname, p) for p in patterns)


def is_elf(path):
    if os.path.islink(path) or not os.path.isfile(path):
        return False
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


def elf_files(paths):
    for top in paths:
        if os.path.isfile(top):
            if is_elf(top):
                yield top
            continue
        for folder, _, names in os.walk(top):
            for name in sorted(names):
                path = os.path.join(folder, name)
                if is_elf(path):
                    yield path


def dynamic(path):
    """The file's needed sonames and its search path, $ORIGIN expanded."""
    out = subprocess.run(["readelf", "-dW", path], capture_output=True, text=True,
                         check=True).stdout
    needed, search = [], []
    for kind, value in DYNAMIC.findall(out):
        if kind == "NEEDED":
            needed.append(value)
        else:
            origin = os.path.dirname(os.path.abspath(path))
            search += [p.replace("$ORIGIN", origin).replace("${ORIGIN}", origin)
                       for p in value.split(":") if p]
    return needed, search


def system_library(soname):
    for folder in SYSTEM_DIRS:
        path = os.path.join(folder, soname)
        if os.path.exists(path):
            return os.path.realpath(path)
    raise SystemExit("bundle_libs: %s not found on this system" % soname)


def rpath_to(libdir, path):
    rel = os.path.relpath(libdir, os.path.dirname(os.path.abspath(path)))
    return "$ORIGIN" if rel == "." else "$ORIGIN/" + rel


def set_rpath(path, rpath):
    current = subprocess.run(["patchelf", "--print-rpath", path], capture_output=True,
                             text=True, check=True).stdout.strip()
    if current != rpath:
        subprocess.run(["patchelf", "--force-rpath", "--set-rpath", rpath, path], check=True)


def copy(libdir, paths, pull):
    patterns = base_patterns()
    os.makedirs(libdir, exist_ok=True)
    work = list(elf_files(paths))
    for soname in pull:
        work.append(take(libdir, soname))
    done = set()
    while work:
        path = work.pop()
        if path in done:
            continue
        done.add(path)
        needed, _ = dynamic(path)
        wanted = [n for n in needed if not on_base(n, patterns)]
        for soname in wanted:
            target = os.path.join(libdir, soname)
            work.append(target if os.path.exists(target) else take(libdir, soname))
        if wanted or os.path.dirname(path) == os.path.abspath(libdir):
            set_rpath(path, rpath_to(libdir, path))


def take(libdir, soname):
    target = os.path.join(os.path.abspath(libdir), soname)
    if not os.path.exists(target):
        shutil.copyfile(system_library(soname), target)
        os.chmod(target, 0o644)
    return target


def problems(bundle):
    """One line for each needed library that is neither on the base list nor in the bundle."""
    patterns = base_patterns()
    root = os.path.realpath(bundle)
    out = []
    for path in elf_files([bundle]):
        needed, search = dynamic(path)
        for soname in needed:
            if on_base(soname, patterns):
                continue
            found = [os.path.realpath(os.path.join(d, soname)) for d in search
                     if os.path.exists(os.path.join(d, soname))]
            if not found:
                out.append("%s: %s not found through its RPATH %s" % (path, soname, search))
            elif os.path.commonpath([root, found[0]]) != root:
                out.append("%s: %s resolves outside the bundle: %s" % (path, soname, found[0]))
    return out


def main(argv):
    if len(argv) >= 3 and argv[0] == "copy":
        rest = argv[2:]
        pull = rest[rest.index("--pull") + 1:] if "--pull" in rest else []
        paths = rest[:rest.index("--pull")] if "--pull" in rest else rest
        copy(argv[1], paths, pull)
        return 0
    if len(argv) == 2 and argv[0] == "check":
        lines = problems(argv[1])
        print("\n".join(lines))
        return 1 if lines else 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
