#!/usr/bin/env python3
"""Zembra2 on a virtual X server with several maps open.

Driven through its menus and file dialogs with synthetic input: File › New
map, File › Open map twice ("Open map:": the name typed into the dialog's
name edit, Ok clicked, both found where the dialog's layout puts them), the
Window menu read back after each step and used to switch maps, Ctrl+S on
the map chosen there, and "Save map as:" as .cmap and as .obj.

The oracles are independent of the program: the file dialog must cover the
rectangle the layout model gives; the Window menu, cut out of the frame as
the pixels that changed when it opened, must show one line of text for its
"Close map" entry and one per open map, the current map's line starting
further left than the others by the "=> " mark, exactly where the "Close
map" line starts; the files are read by Python (the compiled map by the
compiled-map reader of the map compile tests, the .obj and its material
library by a small parser here); Ctrl+S after a switch must write the map
chosen and no other.

Usage: zembra2_maps.py ZEMBRA2 DATA CMAP_READER
"""
import json
import os
import shutil
import subprocess
import sys

import numpy

from zembra2_session import MENU_BAR, FileDialogLayout, Session, changed_box, map_saves, open_dialog

WINDOW_MENU_LEFTS = 2  # File, then Help, then Window: the bar wraps.


def text_lines(popup):
    """The rows of text in a menu picture: (first row, last row, leftmost
    ink column) per line. The menu's body is where its fill colour (the
    commonest) reaches, which leaves out the shadow beside it; its border
    and separators (1 px) are left out too."""
    colours, counts = numpy.unique(popup.reshape(-1, 3), axis=0, return_counts=True)
    background = colours[counts.argmax()]
    ys, xs = numpy.nonzero((popup == background).all(axis=2))
    inner = popup[ys.min() + 1:ys.max(), xs.min() + 1:xs.max()]
    ink = (numpy.abs(inner - background) > 48).any(axis=2)
    rows = numpy.concatenate(([False], ink.any(axis=1), [False]))
    edges = numpy.flatnonzero(rows[1:] != rows[:-1])
    out = []
    for a, b in zip(edges[::2], edges[1::2]):
        if b - a < 3:
            continue
        columns = numpy.flatnonzero(ink[a:b].any(axis=0))
        out.append((int(a), int(b), int(columns[0])))
    return out


def read_window_menu(session):
    """Opens the Window menu, returns its text lines, and closes it."""
    before = session.frame
    session.open_menu(WINDOW_MENU_LEFTS)
    box = changed_box(before, session.frame, MENU_BAR + 1)
    if not box:
        raise SystemExit("the Window menu did not open")
    x, y, w, h = box
    lines = text_lines(session.frame[y:y + h, x:x + w])
    session.keys("Escape", "Escape")
    session.changed("closing the Window menu")
    return lines


def check_window_menu(session, count, current, what):
    """The menu lists count maps with the mark on the current-th."""
    lines = read_window_menu(session)
    problems = []
    print("%s: Window menu lines %s" % (what, lines), flush=True)
    if len(lines) != 1 + count:
        return ["%s: the Window menu shows %d lines of text, expected %d (\"Close map\" and %d maps)"
                % (what, len(lines), 1 + count, count)]
    # "=> " against three spaces: the mark's line starts with the menu's
    # text (glyphs differ by a pixel or two), the others three spaces in.
    first = lines[0][2]
    for i, (_, _, left) in enumerate(lines[1:]):
        marked = left - first < 6
        if marked != (i == current):
            problems.append("%s: map line %d %s the current-map mark (text at %d, menu text at %d)"
                            % (what, i, "has" if marked else "lacks", left, first))
    return problems


def read_obj(path):
    """Vertices, faces (0-based corners and material) and the set of
    materials of a Wavefront OBJ, and its material library's name. Faces
    before any "usemtl" of a group have the empty material, as the writer
    leaves out "usemtl" for polygons without one."""
    vertices, faces, used, library = [], [], set(), None
    material = ""
    for raw in open(path):
        words = raw.split()
        if not words:
            continue
        if words[0] == "v":
            vertices.append([float(w) for w in words[1:4]])
        elif words[0] == "f":
            faces.append(([int(w.split("/")[0]) - 1 for w in words[1:]], material))
            used.add(material)
        elif words[0] in ("g", "o"):
            material = ""
        elif words[0] == "usemtl":
            material = raw.strip()[len("usemtl"):].strip()
        elif words[0] == "mtllib":
            library = words[1]
    return numpy.array(vertices), faces, used, library


def check_obj(path):
    problems = []
    vertices, faces, used, library = read_obj(path)
    print("%s: %d vertices, %d faces, materials %s" % (os.path.basename(path), len(vertices), len(faces),
                                                      sorted(used)))
    if len(vertices) == 0 or not faces:
        return ["%s: %d vertices, %d faces" % (path, len(vertices), len(faces))]
    for corners, _ in faces:
        if len(corners) < 3 or min(corners) < 0 or max(corners) >= len(vertices):
            problems.append("%s: face %s outside %d vertices" % (path, corners, len(vertices)))
            break
    if library != os.path.splitext(os.path.basename(path))[0] + ".mtl":
        problems.append("%s: mtllib %r" % (path, library))
        return problems
    library_path = os.path.join(os.path.dirname(path), library)
    if not os.path.exists(library_path):
        return problems + ["%s is missing" % library_path]
    # The library names every material the faces use, each once and by its
    # name in the map; faces without a material have no "usemtl" and no
    # entry. A texture line names a file that exists.
    defined, textures = [], []
    for raw in open(library_path):
        if raw.startswith("newmtl"):
            defined.append(raw[len("newmtl"):].strip())
        elif raw.startswith("map_Kd"):
            textures.append(raw[len("map_Kd"):].strip())
    named = used - {""}
    if len(set(defined)) != len(defined) or set(defined) != named or "" in defined:
        problems.append("%s defines %s, the faces use %s" % (library, defined, sorted(used)))
    for texture in textures:
        if not os.path.isfile(os.path.join(os.path.dirname(library_path), texture)):
            problems.append("%s: texture line %r names no file" % (library, texture))
    return problems


def check_cmap(path, reader):
    run = subprocess.run([sys.executable, reader, path], capture_output=True, text=True)
    if run.returncode != 0:
        return ["%s: the compiled-map reader failed: %s" % (path, run.stderr.strip()[-400:])]
    got = json.loads(run.stdout)
    problems = ["%s: %s" % (path, bad) for bad in got["bad"]]
    # Flag bit 0: the body is one zlib stream, as every map the editor writes.
    if (got["magic"], got["version"], got["reserved"]) != ("cmap", 65544, 0) or not got["flags"] & 1:
        problems.append("%s: header %s %d %d %d" % (path, got["magic"], got["version"], got["flags"], got["reserved"]))
    if got["counts"]["models"] < 1 or got["bufferSizeSum"] != got["counts"]["packedVertices"]:
        problems.append("%s: %d models, vertex buffers hold %d of %d packed vertices"
                        % (path, got["counts"]["models"], got["bufferSizeSum"], got["counts"]["packedVertices"]))
    return problems


def main():
    program, data, cmap_reader = sys.argv[1:4]
    session = Session(program, data, "zembra2_maps_")
    problems = []
    try:
        work = os.path.join(session.game, "work")
        os.mkdir(work)
        room = os.path.join(work, "room.xmap")
        second = os.path.join(work, "second.xmap")
        for path in (room, second):
            shutil.copy(os.path.join(data, "maps", "sample.xmap"), path)
            os.utime(path, (1000000000, 1000000000))
        session.start()

        # File: New file, New map.
        session.open_menu()
        session.choose(2, "New map")
        problems += check_window_menu(session, 2, 1, "after New map")

        # File: New file, New map, Open map.
        for path in (room, second):
            problems += open_dialog(session, ["Down"] * 3, os.path.relpath(path, session.game), "Open map")
        problems += check_window_menu(session, 4, 3, "after opening two maps")

        # Window: Close map, then the maps; room is the third.
        session.open_menu(WINDOW_MENU_LEFTS)
        session.choose(2 + 2, "switching to room")
        problems += check_window_menu(session, 4, 2, "after switching to room")
        session.keys("ctrl+s")
        session.wait_for(lambda: map_saves(session.log()) == 1, "the save of Ctrl+S")
        if os.stat(room).st_mtime == 1000000000:
            problems.append("Ctrl+S after switching to room did not write room.xmap")
        if os.stat(second).st_mtime != 1000000000:
            problems.append("Ctrl+S after switching to room wrote second.xmap")

        # File: New file, New map, Open map, Save map, Save map as.
        for name in ("room.cmap", "room.obj"):
            problems += open_dialog(session, ["Down"] * 5, os.path.join("work", name), "Save map as %s" % name)
        cmap, obj = os.path.join(work, "room.cmap"), os.path.join(work, "room.obj")
        problems += check_cmap(cmap, cmap_reader) if os.path.exists(cmap) else ["room.cmap was not written"]
        problems += check_obj(obj) if os.path.exists(obj) else ["room.obj was not written"]

        code = session.quit()
        if code is None:
            problems.append("Zembra2 did not end after Alt+F4 (a question or dialog is open)")
        elif code != 0:
            problems.append("Zembra2 ended with %d after Alt+F4" % code)
        log = session.log()
        for bad in ("OpenMapFrom: failed", "EdMap::Load failed", "EdMap::Save failed", "SaveMapAs: failed"):
            if bad in log:
                problems.append("the log reports %r" % bad)
        if map_saves(log) != 3:
            problems.append("expected three saves in the log, found %d" % map_saves(log))
        stray = sorted(n for n in os.listdir(work) if "temp" in n)
        if stray:
            problems.append("temporary files left: %s" % stray)
    finally:
        session.close()
    if problems:
        raise SystemExit("\n".join(problems))
    print("new map, two maps opened, switched in the Window menu, saved, exported as .cmap and .obj")


if __name__ == "__main__":
    main()
