#!/usr/bin/env python3
"""The house's floors, checked on every build: each room (a folder with a library of its own)
includes only itself and the rooms listed under it below, and no files include one another in
a loop. Includes are written from the top of the tree, so a line's first folders name the room.
Prints one line per fault and exits 1; silent and 0 when all is well."""

import os
import re
import sys

# Each room and the rooms it may include (its own files always). Order: from the ground up.
ROOMS = {
    "rules": [],
    "staged": [],
    "image": ["staged"],
    "process": [],
    "platform": ["rules"],
    "capture": ["platform", "image", "staged", "rules"],
    "snap": ["process", "image", "staged", "rules"],
    "snap/engine": ["snap", "capture", "platform", "image", "staged", "process", "rules"],
    "serve": ["snap", "process", "rules"],
    "serve/engine": ["serve", "snap/engine", "snap", "capture", "platform", "image", "staged", "process", "rules"],
    "browser": ["platform", "image", "staged", "rules"],
    "links": ["platform", "rules"],
    "favourites": ["platform", "rules"],
    "app": ["browser", "links", "favourites", "capture", "platform", "image", "staged", "rules"],
    "cli": ["serve/engine", "serve", "snap/engine", "snap", "process", "rules"],
    # The fuzz targets call the readers they fuzz; nothing includes them.
    "fuzz": ["serve", "snap", "browser", "favourites", "platform", "process", "rules"],
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def room_of(path):
    """The deepest room holding `path` (a path from the top of the tree), or None."""
    parts = path.split("/")
    for depth in range(len(parts) - 1, 0, -1):
        folder = "/".join(parts[:depth])
        if folder in ROOMS:
            return folder
    return None


def main(root):
    faults = []
    graph = {}
    for room in ROOMS:
        folder = os.path.join(root, room)
        if not os.path.isdir(folder):
            continue
        for name in sorted(os.listdir(folder)):
            if not name.endswith((".h", ".cpp")):
                continue
            path = f"{room}/{name}"
            with open(os.path.join(root, path), encoding="utf-8") as source:
                included = INCLUDE.findall(source.read())
            graph[path] = [i for i in included if os.path.isfile(os.path.join(root, i))]
            for include in included:
                target = room_of(include)
                if target is None or target == room or target in ROOMS[room]:
                    continue
                faults.append(f'{path}: includes "{include}": {room}/ may include only '
                              f'{", ".join(r + "/" for r in ROOMS[room]) or "itself"}')
    # Loops: a depth-first walk that meets a file still on its path.
    state = {}
    def walk(path, trail):
        state[path] = "open"
        for include in graph.get(path, []):
            if state.get(include) == "open":
                loop = trail[trail.index(include):] + [include]
                faults.append("include loop: " + " -> ".join(loop))
            elif include not in state:
                walk(include, trail + [include])
        state[path] = "done"
    for path in sorted(graph):
        if path not in state:
            walk(path, [path])
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.getcwd()))
