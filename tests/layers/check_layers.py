#!/usr/bin/env python3
"""Fails when the source folders' includes break the layering.

Folders are src/<top> and src/features/<feature>. No file outside src/app may include a header
of src/app, and the folders' include graph must have no cycle (so no two folders include each
other, directly or through others).
"""
import re
import sys
from pathlib import Path

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def folder_of(relative):
    parts = Path(relative).parts
    if len(parts) >= 3 and parts[0] == "features":
        return "features/" + parts[1]
    return parts[0] if len(parts) > 1 else ""


def include_graph(src):
    edges = {}
    upward = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        rel = path.relative_to(src).as_posix()
        here = folder_of(rel)
        for target in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            if not (src / target).exists():
                continue  # a header outside the sources
            there = folder_of(target)
            if there == "app" and here != "app":
                upward.append(f"{rel} includes {target}")
            if there != here:
                edges.setdefault(here, {}).setdefault(there, f"{rel} includes {target}")
    return edges, upward


def find_cycle(edges):
    state = {}
    stack = []

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for nxt in sorted(edges.get(node, {})):
            if state.get(nxt) == "open":
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        stack.pop()
        state[node] = "done"
        return None

    for node in sorted(edges):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def problems(src):
    edges, upward = include_graph(src)
    out = list(upward)
    cycle = find_cycle(edges)
    if cycle:
        steps = [edges[a][b] for a, b in zip(cycle, cycle[1:])]
        out.append("folders include each other: " + " -> ".join(cycle) + " (" + "; ".join(steps) + ")")
    return out


def main():
    src = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parents[2] / "src"
    found = problems(src)
    for line in found:
        print(line)
    print(f"{0 if found else 1} passed, {1 if found else 0} failed")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
