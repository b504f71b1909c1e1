#!/usr/bin/env python3
"""Checks that no #include runs back up, inside a folder or between folders.

Inside a folder, a part is a header x.h and every file named after it: x.cpp, x_posix.cpp,
x_win32.cpp, x_internal.h, x_causes.h (a file goes with the shortest header name that its own name
is, or starts with before a '_'); a source named after no header is a part of its own. A part's
files include their own part and lower parts, never a file that leads back to their part: then two
parts call each other, and neither can be read, tested or moved alone. Between folders the same
holds for the folders (console/ and gui/ over core/ and package/, those over os/).

Usage: scripts/check_includes.py [ROOT]; ROOT is the source tree, by default the one this script is
in. It reads the files git keeps there and those it would add, or every file below ROOT but build
trees when ROOT is no git checkout. It prints one line for each include that closes a loop, naming
the file, and exits with status 1; it prints nothing and exits with 0 when there is none.
"""

import os
import re
import subprocess
import sys

SOURCE_SUFFIXES = (".h", ".c", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def source_files(root):
    """The tree's C and C++ files, as paths relative to root with '/' between names."""
    try:
        listed = subprocess.run(
            ["git", "-C", root, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
            check=True, capture_output=True).stdout.decode().split("\0")
        files = [f for f in listed if f and os.path.isfile(os.path.join(root, f))]
    except (OSError, subprocess.CalledProcessError):
        files = []
        for folder, dirs, names in os.walk(root):
            dirs[:] = [d for d in dirs if not d.startswith(".")
                       and not os.path.exists(os.path.join(folder, d, "CMakeCache.txt"))]
            for name in names:
                files.append(os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/"))
    return sorted(f for f in files if f.endswith(SOURCE_SUFFIXES))


def includes_of(path):
    """The names in the file's #include "..." lines, in order."""
    with open(path, encoding="utf-8", errors="replace") as f:
        return [m.group(1) for m in map(INCLUDE.match, f) if m]


def part_of(name, headers):
    """The part that the file `name` of a folder with these header stems belongs to."""
    stem = name.rsplit(".", 1)[0]
    owners = [h for h in headers if stem == h or stem.startswith(h + "_")]
    return min(owners, key=len) if owners else name


def path_between(graph, start, goal):
    """The nodes of a shortest path from start to goal in graph, or None when there is none."""
    came_from = {start: None}
    todo = [start]
    for node in todo:
        if node == goal:
            path = []
            while node is not None:
                path.append(node)
                node = came_from[node]
            return path[::-1]
        for nxt in sorted(graph.get(node, ())):
            if nxt not in came_from:
                came_from[nxt] = node
                todo.append(nxt)
    return None


def loops(edges):
    """For each (file, included, source node, target node) whose target leads back to its source:
    the text naming the file and the way back."""
    graph = {}
    for _, _, source, target in edges:
        graph.setdefault(source, set()).add(target)
    faults = []
    for f, included, source, target in edges:
        back = path_between(graph, target, source)
        if back:
            faults.append(f"{f}: includes {included}, which leads back to it: " + " -> ".join(back))
    return faults


def upward_includes(root):
    """One text for each include that closes a loop, inside a folder or between folders."""
    files = source_files(root)
    names_in = {}
    folders_of = {}
    for f in files:
        folder, _, name = f.rpartition("/")
        names_in.setdefault(folder, set()).add(name)
        folders_of.setdefault(name, set()).add(folder)

    inside = {}
    across = []
    for f in files:
        folder, _, name = f.rpartition("/")
        headers = {n[:-2] for n in names_in[folder] if n.endswith(".h")}
        for included in includes_of(os.path.join(root, f)):
            if included in names_in[folder]:
                source, target = part_of(name, headers), part_of(included, headers)
                if source != target:
                    inside.setdefault(folder, []).append((f, included, source, target))
            elif len(folders_of.get(included, ())) == 1:
                # Every folder's headers are included by their bare names, so a name that only one
                # folder holds is that folder's.
                (other,) = folders_of[included]
                across.append((f, included, (folder or ".") + "/", (other or ".") + "/"))

    faults = []
    for folder in sorted(inside):
        faults += loops(inside[folder])
    return faults + loops(across)


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                      os.pardir)
    faults = upward_includes(root)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
