#!/usr/bin/env python3
"""Fails when two modules of a C++ folder depend on each other.

    python3 tests/module_cycles.py FOLDER     # pelmor/, as CTest runs it
    python3 tests/module_cycles.py --self-test

A module is name.cpp with name.h (either alone is a module too).  Module A
depends on module B when a file of A has an `#include "..."` of a file of B
in the folder; includes of files elsewhere do not count.  A cycle, direct
(a.cpp includes b.h, b.cpp includes a.h) or through other modules, is
printed as the chain of modules and their includes, and the exit status is
1.  --self-test checks the check on small folders of its own making.
"""

import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SOURCE_ENDINGS = (".cpp", ".h")


def module_graph(folder):
    """Each module's dependencies: {module: {other: 'file includes "name"'}}."""
    files = sorted(f for f in os.listdir(folder) if f.endswith(SOURCE_ENDINGS))
    module_of = {f: os.path.splitext(f)[0] for f in files}
    graph = {m: {} for m in module_of.values()}
    for f in files:
        with open(os.path.join(folder, f), encoding="utf-8") as text:
            for name in INCLUDE.findall(text.read()):
                other = module_of.get(name)
                if other is not None and other != module_of[f]:
                    graph[module_of[f]].setdefault(other, f'{f} includes "{name}"')
    return graph


def find_cycle(graph):
    """A list of modules [a, b, ..., a] that depend on each other in turn, or None."""
    done, path, on_path = set(), [], set()

    def visit(m):
        path.append(m)
        on_path.add(m)
        for other in sorted(graph[m]):
            if other in on_path:
                return path[path.index(other):] + [other]
            if other not in done:
                cycle = visit(other)
                if cycle:
                    return cycle
        path.pop()
        on_path.discard(m)
        done.add(m)
        return None

    for m in sorted(graph):
        if m not in done:
            cycle = visit(m)
            if cycle:
                return cycle
    return None


def check(folder):
    graph = module_graph(folder)
    cycle = find_cycle(graph)
    if cycle is None:
        print(f"module_cycles: {len(graph)} modules of {folder}, no cycle")
        return 0
    steps = "; ".join(graph[a][b] for a, b in zip(cycle, cycle[1:]))
    print(f"module_cycles: {folder}: the modules {' -> '.join(cycle)} depend on each other "
          f"({steps})", file=sys.stderr)
    return 1


def self_test():
    # Each folder: its files and their includes, and whether a cycle is there.
    cases = [
        ("two modules, each through the other's header",
         {"a.cpp": ["a.h", "b.h"], "a.h": [], "b.cpp": ["b.h", "a.h"], "b.h": []}, True),
        ("a header-only module in the chain",
         {"a.h": ["b.h"], "b.h": [], "b.cpp": ["b.h", "c.h"], "c.h": ["a.h"]}, True),
        ("a source includes its own header and a shared one",
         {"a.cpp": ["a.h", "c.h"], "a.h": [], "b.cpp": ["b.h", "c.h", "a.h"], "b.h": ["a.h"],
          "c.h": []}, False),
        ("an include of a file elsewhere does not count",
         {"a.cpp": ["a.h", "gtest/gtest.h"], "a.h": []}, False),
    ]
    failures = 0
    for what, files, has_cycle in cases:
        with tempfile.TemporaryDirectory() as folder:
            for name, includes in files.items():
                with open(os.path.join(folder, name), "w", encoding="utf-8") as out:
                    out.writelines(f'#include "{i}"\n' for i in includes)
            found = find_cycle(module_graph(folder)) is not None
        if found != has_cycle:
            print(f"module_cycles self-test: {what}: cycle {'found' if found else 'missed'}",
                  file=sys.stderr)
            failures += 1
    print(f"module_cycles self-test: {len(cases) - failures} of {len(cases)} cases right")
    return 1 if failures else 0


def main(argv):
    if argv == ["--self-test"]:
        return self_test()
    if len(argv) != 1 or not os.path.isdir(argv[0]):
        print("usage: module_cycles.py FOLDER | --self-test", file=sys.stderr)
        return 2
    return check(argv[0])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
