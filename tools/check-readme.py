#!/usr/bin/env python3
"""Keeps the README honest about the tree.

Every path the README names in backticks or as a picture exists in the
source tree; a path under `build/` names a program that a CMakeLists.txt
builds in that folder; every `make <target>` is a target of the Makefile;
and Quick start holds exactly the two commands `make run` and `make test`.
Paths with a placeholder (`<name>`, `*`) and names of files the programs
write while they run (marked in RUNTIME_FILES) are not looked up.

Usage: check-readme.py [--root FOLDER]   (prints each fault; exit 1 on any)
"""
import argparse
import os
import re
import sys

# Files and folders the programs create in the folder they run in.
RUNTIME_FILES = {
    "Zembra2_global.cfg", "Zembra2_user.cfg", "Zembra2.log",
    "Lintrel.cfg", "Lintrel_user.cfg", "Lintrel_user_global.cfg", "Lintrel.log",
    "tests/data/fbx/crashes",
    "my_texture.png", "my_texture.tex", "my_texture.dds", "my_sound.wav", "my_sound.zyl",
}
EXTENSIONS = (".md", ".py", ".sh", ".cpp", ".h", ".txt", ".png", ".cfg", ".cmake", ".script", ".mat",
              ".xmap", ".wav", ".fnt", ".mdef", ".pdef", ".sdef", ".stheme", ".vert", ".frag", ".mdl")


def looks_like_path(token):
    if " " in token or token.startswith(("-", ".")) or "://" in token:
        return False
    return "/" in token or token.endswith(EXTENSIONS)


def built_programs(root):
    """Maps 'build/<folder>/<name>' to True for every add_executable."""
    programs = set()
    for folder, _, files in os.walk(root):
        if "CMakeLists.txt" not in files or "/build" in folder or "/.git" in folder:
            continue
        text = open(os.path.join(folder, "CMakeLists.txt"), encoding="utf-8").read()
        relative = os.path.relpath(folder, root)
        for name in re.findall(r"add_executable\(\s*([A-Za-z0-9_]+)", text):
            programs.add(os.path.normpath(os.path.join("build", relative, name)))
    return programs


def make_targets(root):
    text = open(os.path.join(root, "Makefile"), encoding="utf-8").read()
    return set(re.findall(r"^([A-Za-z0-9_.-]+)\s*:(?!=)", text, re.M))


def quick_start_commands(text):
    section = re.search(r"^## Quick start\n(.*?)(?=^## )", text, re.M | re.S)
    if not section:
        return None
    return [line.strip() for line in section.group(1).splitlines() if line.startswith("    ") and
            not line.startswith("      ") and line.strip()]


def check(root):
    text = open(os.path.join(root, "README.md"), encoding="utf-8").read()
    faults = []
    programs = built_programs(root)
    tokens = set(re.findall(r"`([^`\n]+)`", text)) | set(re.findall(r"!\[[^\]]*\]\(([^)]+)\)", text))
    for token in sorted(tokens):
        first = token.split()[0] if token.split() else token
        if token.startswith("make "):
            continue
        if not looks_like_path(first) or "<" in first or "*" in first or first in RUNTIME_FILES:
            continue
        path = first.rstrip("/")
        if path.startswith("build/"):
            if os.path.normpath(path) not in programs and not path.startswith(("build/run", "build-")):
                faults.append("no program is built as %s" % path)
            continue
        if path.split("/")[0] in ("autosave", "maps", "materials", "shaders", "textures", "models",
                                  "scripts", "gui", "sounds", "particles") and not os.path.exists(
                                      os.path.join(root, path)):
            # A game-folder path: it must exist in the bundled game folder.
            if not os.path.exists(os.path.join(root, "data", path)) and not path.startswith("autosave"):
                faults.append("the game folder has no %s" % path)
            continue
        if not os.path.exists(os.path.join(root, path)):
            faults.append("no such path: %s" % path)
    targets = make_targets(root)
    for target in sorted(set(re.findall(r"\bmake ([a-z][a-z0-9-]*)", text))):
        if target not in targets:
            faults.append("the Makefile has no target %s" % target)
    commands = quick_start_commands(text)
    if commands != ["make run", "make test"]:
        faults.append("Quick start must hold exactly `make run` and `make test`, holds %s" % commands)
    return faults


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    root = os.path.abspath(parser.parse_args().root)
    faults = check(root)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
