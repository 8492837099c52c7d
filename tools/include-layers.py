#!/usr/bin/env python3
# The layering of the engine, the map pipeline and the level editor, checked
# against the quoted #include lines of their sources.
#
# LAYERS lists the folders from the bottom up; a file may include headers of
# its own folder and of folders listed before it. An include that runs up to a
# folder listed later is an error, unless the pair stands in MUTUAL: folders
# whose code truly depends on each other.
#
# PROGRAMS lists the command-line programs that sit beside the level editor's
# stack: each may include its own folder and the libraries it links, nothing
# of the engine, the editor or another program.
#
# Exits 1 and names every offending include; prints nothing else when the tree
# is layered.
#
# Usage: tools/include-layers.py [--root REPO]
import argparse
import os
import re
import sys

LAYERS = (
    "engine/resources",   # materials, models, particle and sound definitions
    "engine/scripthost",  # the engine root, script host, mods, debugger link
    "engine/map",         # the compiled map, its lightmaps, the map information
    "engine/classes",     # the engine's classes and the property access natives share
    "engine/render",      # the render state, the map renderer, the 2D canvas
    "engine/collision",   # traces, sweeps and queries on the collision world
    "engine/nav",         # the navigation mesh and its route queries
    "engine/world",       # the running world, the game object, audio in the world
    "engine/actors",      # actors, movers, physics, glass, particle effects
    "engine/natives",     # the script natives of the engine classes and globals
    "engine/startup",     # start-up, shutdown and the console
    "editor",             # the map model
    "Import",             # the asset readers
    "engineexport",       # the map compiler and exports
    "Zembra2/builders",   # the brush-builder plug-ins
    "Zembra2/views",      # the editor's views, browsers and panels
    "Zembra2/app",        # the level editor's program
)

# (lower, upper): the lower folder may include the upper one.
MUTUAL = {
    # An actor's life goes through the running world (spawn lists, the
    # world's frame and zones), and the world holds and ticks the actors.
    ("engine/classes", "engine/world"),
    # Actors find their leaf through the map renderer, which draws them.
    ("engine/classes", "engine/render"),
    # The world owns its render state; the render state shared by the world's
    # drawing is looked up from the running world.
    ("engine/render", "engine/world"),
}

# Program folder: the top-level folders it may include besides its own.
PROGRAMS = {
    "Crestle": ("Core", "Geom", "Image"),
    "Zyl": ("Core", "Audio"),
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def layer_of(path):
    best = None
    for layer in LAYERS:
        if path.startswith(layer + "/") and (best is None or len(layer) > len(best)):
            best = layer
    return best


def check_programs(root):
    errors = []
    for program, libraries in sorted(PROGRAMS.items()):
        allowed = set(libraries) | {program}
        for folder, dirs, names in os.walk(os.path.join(root, program)):
            dirs.sort()
            for name in sorted(names):
                if not name.endswith((".h", ".cpp", ".cc")):
                    continue
                path = os.path.relpath(os.path.join(folder, name), root)
                with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                    for number, text in enumerate(f, 1):
                        match = INCLUDE.match(text)
                        if match and match.group(1).split("/")[0] not in allowed:
                            errors.append(f"{path}:{number}: includes {match.group(1)}, which {program} does not link")
    return errors


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=os.path.join(os.path.dirname(__file__), ".."))
    root = parser.parse_args().root
    rank = {layer: i for i, layer in enumerate(LAYERS)}
    tops = sorted({layer.split("/")[0] for layer in LAYERS})
    errors = []
    for top in tops:
        for folder, dirs, names in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(names):
                if not name.endswith((".h", ".cpp", ".cc")):
                    continue
                path = os.path.relpath(os.path.join(folder, name), root)
                source = layer_of(path)
                if source is None:
                    errors.append(f"{path}: in no layer")
                    continue
                with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                    for number, text in enumerate(f, 1):
                        match = INCLUDE.match(text)
                        if not match:
                            continue
                        target = layer_of(match.group(1))
                        if target is None or rank[target] <= rank[source]:
                            continue
                        if (source, target) not in MUTUAL:
                            errors.append(f"{path}:{number}: includes {match.group(1)} from a layer above")
    errors += check_programs(root)
    for error in errors:
        print(error)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
