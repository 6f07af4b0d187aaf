#!/usr/bin/env python3
"""Fails when a source file includes a header of a floor that its own floor does not link.

Usage: check_includes.py FLOORS_JSON SRC_DIR [STAMP]

FLOORS_JSON maps each floor to its folders (under SRC_DIR) and the floors it links directly:
{"graph": {"dirs": ["graph"], "links": ["model"]}, ...}. A file may include headers of its own
floor and of every floor its floor reaches through links; a folder that no floor names (the
binding) may include anything. On success STAMP, when given, is touched.
"""
import json
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def reachable(floors):
    out = {}
    for name in floors:
        seen, todo = set(), [name]
        while todo:
            f = todo.pop()
            if f in seen:
                continue
            seen.add(f)
            todo.extend(floors[f]["links"])
        out[name] = seen
    return out


def main():
    floors = json.load(open(sys.argv[1]))
    src = sys.argv[2]
    floor_of = {d: name for name, f in floors.items() for d in f["dirs"]}
    allowed = reachable(floors)

    def floor_of_path(rel):
        # The longest folder prefix decides, so a nested folder may be a floor of its own.
        parts = rel.split("/")
        for n in range(len(parts) - 1, 0, -1):
            folder = "/".join(parts[:n])
            if folder in floor_of:
                return floor_of[folder]
        return None

    faults = []
    for root, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".h", ".cc", ".inc")):
                continue
            path = os.path.join(root, name)
            rel = os.path.relpath(path, src).replace(os.sep, "/")
            own = floor_of_path(rel)
            if own is None:
                continue
            text = open(path, encoding="utf-8").read()
            for m in INCLUDE.finditer(text):
                target = floor_of_path(m.group(1))
                if target is not None and target not in allowed[own]:
                    line = text.count("\n", 0, m.start()) + 1
                    faults.append(f"{rel}:{line}: floor '{own}' includes \"{m.group(1)}\" "
                                  f"of floor '{target}', which it does not link")
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        return 1
    if len(sys.argv) > 3:
        open(sys.argv[3], "w").close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
