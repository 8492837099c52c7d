#!/usr/bin/env python3
"""Zembra2 on a virtual X server baking the lightmap of a small room and
drawing it lit in the perspective view.

A room written here as an OBJ (six inward faces around the perspective
camera's start at the origin, every texture coordinate at the centre of the
missing-material checker's first square, so each face's texture is that one
magenta texel) is imported with Ctrl+I; Ctrl + right click in the Top view
places a light behind the camera, and a click on its icon leaves it the only
selected object (the imported faces no longer tinted); F9 bakes the lightmap; the map is saved
as .xmap and read back here (tests/editor/map/xmap_tool.py): the baked
atlas pages and each face's corners with their lightmap coordinates.

The model draws the room again from the camera's definition (at the origin,
looking along +x, vertical half-angle with tangent 0.75, the frame buffer
twice the view's size, averaged 2 x 2 by the blit): for each sample the
nearest face hit, its lightmap coordinate interpolated over the face,
the baked page sampled bilinearly (texel centres at half-integers, clamped
at the edges) and multiplied by the texel (magenta, bytes read as linear),
shown through the linear-to-sRGB conversion. Inside every face, away from
its edges, the frame must match within a few steps per pixel.

Usage: zembra2_lit.py ZEMBRA2 DATA
"""
import os
import struct
import sys

import numpy

from zembra2_drag import box_obj
from zembra2_session import OptionsDialogLayout, Session, dialog_file, open_dialog, view_rects, xdotool

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "editor", "map"))
import xmap_tool  # noqa: E402

ROOM_MIN, ROOM_MAX = (-4.0, -4.0, -1.0), (8.0, 4.0, 3.0)
# The centre of the checker's first 8 x 8 square of its 64 x 64 texels.
TEXEL_UV = 4.0 / 64.0
TEXEL = numpy.array([1.0, 0.0, 1.0])
PIXEL_TOLERANCE = 2.0
MEAN_TOLERANCE = 0.5


def room_obj():
    """The room's six faces wound to face inward, every corner at the texel."""
    return box_obj(ROOM_MIN, ROOM_MAX, inward=True, uv=(TEXEL_UV, 1.0 - TEXEL_UV))[0]


def srgb(linear):
    c = numpy.clip(linear, 0.0, 1.0)
    return numpy.where(c <= 0.0031308, c * 12.92, 1.055 * c ** (1 / 2.4) - 0.055) * 255.0


def faces_of(model):
    """Per face of the world brush: corners (n x 3), lightmap coordinates
    (n x 2) and its lightmap page."""
    out = []
    for brush in model["brushes"][:1]:
        for poly in brush["polys"]:
            pos = numpy.array([struct.unpack_from("<3f", v, 0) for v in poly["verts"]])
            lm = numpy.array([struct.unpack_from("<2f", v, 24) for v in poly["verts"]])
            out.append((pos, lm, poly["lightmap"]))
    return out


def sample_clamped(page, s, t):
    h, w = page.shape[:2]
    x, y = s * w - 0.5, t * h - 0.5
    x0, y0 = numpy.floor(x), numpy.floor(y)
    fx, fy = (x - x0)[..., None], (y - y0)[..., None]
    cx = lambda v: numpy.clip(v, 0, w - 1).astype(int)
    cy = lambda v: numpy.clip(v, 0, h - 1).astype(int)
    a, b = page[cy(y0), cx(x0)], page[cy(y0), cx(x0 + 1)]
    c, d = page[cy(y0 + 1), cx(x0)], page[cy(y0 + 1), cx(x0 + 1)]
    return (1 - fx) * (1 - fy) * a + fx * (1 - fy) * b + (1 - fx) * fy * c + fx * fy * d


def render(view, faces, pages):
    """The model's view image (sRGB, 0-255) and the index of the face each
    pixel shows wholly (-1 where its samples disagree)."""
    _, _, w, h = view
    W, H = 2 * w, 2 * h
    f = (H / 2.0) / 0.75
    ys, xs = numpy.mgrid[0:H, 0:W]
    # Camera axes: forward +x, left +y, up +z.
    d = numpy.stack([numpy.ones((H, W)), -(xs + 0.5 - W / 2.0) / f, -(ys + 0.5 - H / 2.0) / f], axis=-1)
    best = numpy.full((H, W), numpy.inf)
    which = numpy.full((H, W), -1)
    colour = numpy.zeros((H, W, 3))
    for k, (pos, lm, page) in enumerate(faces):
        normal = numpy.cross(pos[1] - pos[0], pos[2] - pos[0])
        normal /= numpy.linalg.norm(normal)
        denom = d @ normal
        with numpy.errstate(divide="ignore", invalid="ignore"):
            t = (pos[0] @ normal) / denom
        hit = d * t[..., None]
        inside = (t > 0) & numpy.isfinite(t)
        # Convex face: the hit on the inner side of every edge.
        for i in range(len(pos)):
            edge = pos[(i + 1) % len(pos)] - pos[i]
            inside &= (numpy.cross(edge, hit - pos[i]) @ normal) >= 0
        nearer = inside & (t < best)
        best[nearer] = t[nearer]
        which[nearer] = k
        # Barycentric over the fan triangle that holds the hit.
        st = numpy.zeros((H, W, 2))
        for i in range(1, len(pos) - 1):
            a, b, c = pos[0], pos[i], pos[i + 1]
            area = numpy.cross(b - a, c - a) @ normal
            wb = (numpy.cross(hit - a, c - a) @ normal) / area
            wc = (numpy.cross(b - a, hit - a) @ normal) / area
            wa = 1 - wb - wc
            there = (wa >= -1e-6) & (wb >= -1e-6) & (wc >= -1e-6)
            value = wa[..., None] * lm[0] + wb[..., None] * lm[i] + wc[..., None] * lm[i + 1]
            st[there] = value[there]
        light = sample_clamped(pages[page], st[..., 0], st[..., 1])
        colour[nearer] = TEXEL * light[nearer]
    blit = colour.reshape(h, 2, w, 2, 3).mean(axis=(1, 3))
    quads = which.reshape(h, 2, w, 2).transpose(0, 2, 1, 3).reshape(h, w, 4)
    whole = numpy.where(numpy.all(quads == quads[..., :1], axis=-1), quads[..., 0], -1)
    return numpy.rint(srgb(blit)), whole


def erode(mask, steps=2):
    for _ in range(steps):
        inner = mask.copy()
        inner[1:-1, 1:-1] &= mask[:-2, 1:-1] & mask[2:, 1:-1] & mask[1:-1, :-2] & mask[1:-1, 2:]
        inner[0, :] = inner[-1, :] = False
        inner[:, 0] = inner[:, -1] = False
        mask = inner
    return mask


def main():
    program, data = sys.argv[1:3]
    session = Session(program, data, "zembra2_lit_")
    problems = []
    try:
        work = os.path.join(session.game, "work")
        os.mkdir(work)
        with open(os.path.join(work, "room.obj"), "w") as out:
            out.write(room_obj())
        session.start()
        gui_h, gui_w = session.frame.shape[:2]
        rects = view_rects(gui_w, gui_h)
        session.keys("ctrl+i")
        session.changed("Ctrl+I")
        dialog_file(session, "work/room.obj", "Import obj")
        session.click(*OptionsDialogLayout(gui_w, gui_h).ok)
        session.changed("the room imported")
        # A light two units behind the camera, out of the perspective view.
        tx, ty, tw, th = rects["top"]
        xdotool("mousemove", "--window", session.window, tx + tw // 2 - 64, ty + th // 2)
        xdotool("keydown", "ctrl")
        xdotool("click", "3")
        xdotool("keyup", "ctrl")
        session.changed("the actor menu")
        session.choose(1, "placing a light")
        # A click on the light's icon selects it alone: the imported faces'
        # selection tint and gizmo leave the perspective view.
        session.click(tx + tw // 2 - 64, ty + th // 2)
        session.changed("selecting the light")
        session.keys("F9")
        session.wait_for(lambda: "LM: full rebuild took" in session.log(), "the bake")
        session.changed("the baked room drawn")
        problems += open_dialog(session, ["Down"] * 5, "work/room.xmap", "Save map as room.xmap")
        model = xmap_tool.parse(open(os.path.join(work, "room.xmap"), "rb").read())
        pages = [xmap_tool.rgb9e5_to_linear(words) for words in model["atlases"][0]]
        faces = faces_of(model)
        print("%d faces, %d lightmap pages %s" % (len(faces), len(pages), [p.shape[:2] for p in pages]))
        if not pages or any(page < 0 or page >= len(pages) for _, _, page in faces):
            raise SystemExit("the bake left faces without a lightmap page: %s" % [p for _, _, p in faces])
        view = rects["3d"]
        expected, whole = render(view, faces, pages)
        x, y, w, h = view
        frame = session.frame[y:y + h, x:x + w].astype(numpy.float64)
        # The status line at the view's top is text over the image.
        whole[:20] = -1
        checked = 0
        for k in range(len(faces)):
            core = erode(whole == k)
            if core.sum() < 200:
                continue
            checked += 1
            error = numpy.abs(frame[core] - expected[core])
            print("face %d: %d pixels, largest difference %.0f, mean %s, frame mean %s, model mean %s"
                  % (k, core.sum(), error.max(), error.mean(axis=0).round(2), frame[core].mean(axis=0).round(1),
                     expected[core].mean(axis=0).round(1)))
            if error.max() > PIXEL_TOLERANCE or error.mean(axis=0).max() > MEAN_TOLERANCE:
                problems.append("face %d: the frame differs from texture x lightmap by up to %.0f (mean %s)"
                                % (k, error.max(), error.mean(axis=0).round(2)))
        if checked < 3:
            problems.append("only %d faces were in sight" % checked)
    finally:
        session.close()
    if problems:
        raise SystemExit("\n".join(problems))
    print("the baked room shows texture x lightmap on %d faces" % checked)


if __name__ == "__main__":
    main()
