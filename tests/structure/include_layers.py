#!/usr/bin/env python3
"""Checks the direction of the native side's dependencies over the `#include "..."` lines of src/.

Every folder of src/ sits in one rank of LAYERS. A file may include its own folder, any folder of a
lower rank, and a folder of its own rank as long as the folders of that rank do not include each
other in a cycle. Each offending line is reported as `path:line: reason`.

Usage: include_layers.py [SOURCE_ROOT]   (default: the src/ folder beside tests/)
"""

import re
import sys
from pathlib import Path

# Top to bottom. The CMake libraries link in the same order; a new folder must be placed here.
LAYERS = (
    ("main.cpp",),  # the program's entry
    ("shell",),
    ("app",),
    ("config", "tools", "provider"),
    ("store",),
    ("platform", "formats"),
    ("result.hpp",),  # the Result type every layer returns
)

SOURCE_SUFFIXES = {".cpp", ".hpp", ".h", ".mm"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def rank_of(unit):
    for rank, units in enumerate(LAYERS):
        if unit in units:
            return rank
    return None


def unit_of(relative):
    """The folder a file belongs to, or the file's own name for a file at the root."""
    return relative.parts[0]


def resolve(root, including, name):
    """The included file relative to the root: the include root first, then the including folder."""
    for base in (root, (root / including).parent):
        candidate = (base / name).resolve()
        if candidate.is_file():
            try:
                return candidate.relative_to(root.resolve())
            except ValueError:
                return None
    return None


def find_cycle(edges, start, goal):
    """A path of folders from start to goal over edges, or None."""
    seen = {start}
    stack = [(start, [start])]
    while stack:
        node, path = stack.pop()
        if node == goal:
            return path
        for following in sorted(edges.get(node, ())):
            if following not in seen:
                seen.add(following)
                stack.append((following, path + [following]))
    return None


def check(root):
    """The problems found under root, each as `path:line: reason`, in file and line order."""
    root = Path(root)
    problems = []
    same_rank = {}  # (from folder, to folder) -> [(path, line, name)]
    files = sorted(p for p in root.rglob("*") if p.is_file() and p.suffix in SOURCE_SUFFIXES)
    for path in files:
        relative = path.relative_to(root)
        unit = unit_of(relative)
        rank = rank_of(unit)
        shown = (Path(root.name) / relative).as_posix()
        if rank is None:
            problems.append(f"{shown}:1: {unit} is in no layer; place it in the layer order")
            continue
        lines = path.read_text(encoding="utf-8", errors="replace").splitlines()
        for number, line in enumerate(lines, start=1):
            match = INCLUDE.match(line)
            if not match:
                continue
            name = match.group(1)
            target = resolve(root, relative, name)
            if target is None:
                problems.append(f'{shown}:{number}: "{name}" names no file under {root.name}/')
                continue
            target_unit = unit_of(target)
            target_rank = rank_of(target_unit)
            if target_unit == unit:
                continue
            if target_rank is None:
                problems.append(f'{shown}:{number}: "{name}" is in {target_unit}, which is in no layer')
            elif target_rank < rank:
                problems.append(
                    f'{shown}:{number}: upward include of "{name}": {unit} is below {target_unit}')
            elif target_rank == rank:
                same_rank.setdefault((unit, target_unit), []).append((shown, number, name))

    edges = {}
    for source, target in same_rank:
        edges.setdefault(source, set()).add(target)
    for (source, target), places in same_rank.items():
        back = find_cycle(edges, target, source)
        if back is None:
            continue
        cycle = " -> ".join([source] + back)
        for shown, number, name in places:
            problems.append(f'{shown}:{number}: "{name}" closes a cycle between folders: {cycle}')

    def order(problem):
        path, line, _ = problem.split(":", 2)
        return (path, int(line), problem)

    return sorted(problems, key=order)


def main(argv):
    root = Path(argv[1]) if len(argv) > 1 else Path(__file__).resolve().parents[2] / "src"
    if not root.is_dir():
        print(f"{root}: no such folder", file=sys.stderr)
        return 2
    problems = check(root)
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) break the layer order "
              + " > ".join("/".join(units) for units in LAYERS), file=sys.stderr)
        return 1
    print("every include points down the layer order; no cycle between folders")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
