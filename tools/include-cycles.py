#!/usr/bin/env python3
# Include cycles of a source folder (default Core), unit by unit.
#
# Reads every .h and .cpp under the folder, follows the quoted #include lines
# (tried relative to the including file's folder, then to the repository
# root, then to the folder given; <...> includes and names that resolve to
# no file under the folder are ignored) and joins the files into units:
#   - Foo.h and Foo.cpp in the same folder are the unit Foo;
#   - an OS body X/Linux/Foo.cpp (or X/Windows/Foo.cpp) joins the unit X/Foo
#     when X/Foo.h exists, otherwise it is its own unit X/Linux/Foo;
#   - any other file is a unit of its own.
# Prints every strongly connected component of more than one unit (an include
# cycle) with, for each member, the includes that keep it in the cycle.
#
# Two rules guard the bottom layer (--bottom: units, or folders standing for
# every unit under them; by default Core's three lowest folders: the leaf
# headers every file may use, the locks, and the heap with the memory entry
# points). The script exits 1 when either fails:
#   1. no include cycle contains a bottom-layer unit;
#   2. the bottom layer includes only the bottom layer: nothing reachable
#      through the includes of a bottom-layer unit lies outside it.
# Cycles that touch no bottom-layer unit are shown as information only.
#
# Usage: tools/include-cycles.py [FOLDER] [--root REPO] [--bottom UNIT,...]
import argparse
import os
import re
import sys
from collections import defaultdict

OS_FOLDERS = ("Linux", "Windows")
DEFAULT_BOTTOM = ("Core/Base", "Core/Locks", "Core/Memory")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def scan(root, top):
    """Relative path of every .h/.cpp under top -> [(line, included path)]."""
    files = {}
    for folder, dirs, names in os.walk(os.path.join(root, top)):
        dirs.sort()
        for name in sorted(names):
            if name.endswith((".h", ".cpp")):
                files[os.path.relpath(os.path.join(folder, name), root)] = []
    for path in files:
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            for number, text in enumerate(f, 1):
                match = INCLUDE.match(text)
                if not match:
                    continue
                for base in (os.path.dirname(path), "", top):
                    target = os.path.normpath(os.path.join(base, match.group(1)))
                    if target in files:
                        files[path].append((number, target))
                        break
    return files


def unit_of(path, files):
    stem, _ = os.path.splitext(path)
    folder, name = os.path.split(stem)
    if path.endswith(".cpp") and os.path.basename(folder) in OS_FOLDERS:
        owner = os.path.join(os.path.dirname(folder), name)
        if owner + ".h" in files:
            return owner
    return stem


def unit_graph(files):
    """Unit -> {included unit: [(file, line, included file)]}, self-edges left out."""
    graph = defaultdict(lambda: defaultdict(list))
    for path, includes in files.items():
        source = unit_of(path, files)
        graph[source]  # every unit is a node, also one that includes nothing
        for line, target in includes:
            if unit_of(target, files) != source:
                graph[source][unit_of(target, files)].append((path, line, target))
    return graph


def components(graph):
    """Tarjan's strongly connected components, iterative."""
    index, low, stack, on_stack, result = {}, {}, [], set(), []
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = len(index)
        stack.append(start)
        on_stack.add(start)
        while work:
            node, successors = work[-1]
            for succ in successors:
                if succ not in index:
                    index[succ] = low[succ] = len(index)
                    stack.append(succ)
                    on_stack.add(succ)
                    work.append((succ, iter(sorted(graph[succ]))))
                    break
                if succ in on_stack:
                    low[node] = min(low[node], index[succ])
            else:
                work.pop()
                if work:
                    low[work[-1][0]] = min(low[work[-1][0]], low[node])
                if low[node] == index[node]:
                    component = []
                    while True:
                        member = stack.pop()
                        on_stack.discard(member)
                        component.append(member)
                        if member == node:
                            break
                    result.append(sorted(component))
    return result


def reachable(graph, start):
    """Every unit reachable from start through includes, start included."""
    seen, todo = {start}, [start]
    while todo:
        for succ in graph[todo.pop()]:
            if succ not in seen:
                seen.add(succ)
                todo.append(succ)
    return seen


def edge_text(graph, source, target):
    return ", ".join(f"{path}:{line}" for path, line, _ in graph[source][target])


def main():
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description="Include cycles of a source folder, unit by unit.")
    parser.add_argument("folder", nargs="?", default="Core", help="folder to scan, relative to the root (default Core)")
    parser.add_argument("--root", default=here, help="repository root (default: the one holding this script)")
    parser.add_argument("--bottom", default=",".join(DEFAULT_BOTTOM),
                        help="comma-separated bottom-layer units or folders, e.g. Core/Memory,Core/Locks/Mutex")
    args = parser.parse_args()
    top = os.path.normpath(args.folder)
    files = scan(args.root, top)
    if not files:
        sys.exit(f"no .h or .cpp file under {os.path.join(args.root, top)}")
    graph = unit_graph(files)
    # A name that is no unit but a folder stands for every unit under it.
    bottom, unknown = [], []
    for name in filter(None, args.bottom.split(",")):
        name = name.rstrip("/")
        under = [unit for unit in sorted(graph) if unit == name or unit.startswith(name + "/")]
        if under:
            bottom.extend(under)
        else:
            unknown.append(name)
    if unknown:
        sys.exit("unknown bottom-layer unit(s): " + ", ".join(unknown))
    failures = []

    cycles = sorted((c for c in components(graph) if len(c) > 1), key=len, reverse=True)
    print(f"{len(files)} files, {len(graph)} units, {len(cycles)} include cycle(s)")
    for number, cycle in enumerate(cycles, 1):
        members = set(cycle)
        touched = sorted(members.intersection(bottom))
        note = "  <-- holds bottom-layer unit(s) " + ", ".join(touched) if touched else ""
        print(f"\ncycle {number}: {len(cycle)} units{note}")
        for unit in cycle:
            print(f"  {unit}")
            for target in sorted(t for t in graph[unit] if t in members):
                print(f"      -> {target}  ({edge_text(graph, unit, target)})")
        if touched:
            failures.append(f"include cycle of {len(cycle)} units holds bottom-layer unit(s) {', '.join(touched)}")

    # Anything the bottom layer reaches outside itself is reached through an
    # include from a bottom-layer unit to a unit outside: those are listed.
    print("\nrule: the bottom layer includes only the bottom layer")
    leaks = [(unit, target) for unit in bottom for target in sorted(graph[unit]) if target not in bottom]
    for unit, target in leaks:
        print(f"  {unit} -> {target}  ({edge_text(graph, unit, target)})")
    if leaks:
        outside = sorted({u for unit in bottom for u in reachable(graph, unit)} - set(bottom))
        print(f"  through these the bottom layer reaches {len(outside)} other unit(s): {' '.join(outside)}")
        failures.append(f"{len(leaks)} include(s) leave the bottom layer")
    else:
        print("  holds")

    if failures:
        print("\nFAIL: " + "; ".join(failures))
        return 1
    print("\nOK: no include cycle in the bottom layer; the bottom layer includes only the bottom layer")
    return 0


if __name__ == "__main__":
    sys.exit(main())
