#!/usr/bin/python3
"""Draws the GUI's default skin: Skin.txt, the PNG images its frames and
icons are cut from, and the short click sounds, all made here from code.

Usage: make-default-skin.py <skin folder>   (data/gui/Skin.default)

The fonts under Fonts/ come from the font generator (tools/FontMaker) and
are left alone. Output is deterministic, so running the script again over
the committed files changes nothing.
"""
import math
import os
import random
import struct
import sys
import wave

from PIL import Image, ImageDraw

# ---------------------------------------------------------------------------
# Drawing helpers. Colours are (r, g, b, a).

CLEAR = (0, 0, 0, 0)


def mix(a, b, t):
    return tuple(int(round(x + (y - x) * t)) for x, y in zip(a, b))


def panel(size, fill_top, fill_bottom, border, light=None, dark=None, round_corners=True):
    """A square frame image: vertical gradient, a one-pixel border, an
    optional highlight below the top edge and shade above the bottom edge,
    and clipped corners."""
    im = Image.new('RGBA', (size, size), CLEAR)
    px = im.load()
    for y in range(size):
        fill = mix(fill_top, fill_bottom, y / max(1, size - 1))
        for x in range(size):
            px[x, y] = fill
    for i in range(size):
        for x, y in ((i, 0), (i, size - 1), (0, i), (size - 1, i)):
            px[x, y] = border
    if light:
        for i in range(1, size - 1):
            px[i, 1] = light
            px[1, i] = light
    if dark:
        for i in range(1, size - 1):
            px[i, size - 2] = dark
            px[size - 2, i] = dark
    if round_corners:
        for x, y in ((0, 0), (size - 1, 0), (0, size - 1), (size - 1, size - 1)):
            px[x, y] = CLEAR
    return im


def solid(size, colour):
    return Image.new('RGBA', (size, size), colour)


def shadow(size, edge, strength):
    """A soft shadow: alpha falls off over the outer edge pixels."""
    im = Image.new('RGBA', (size, size), CLEAR)
    px = im.load()
    for y in range(size):
        for x in range(size):
            d = min(x, y, size - 1 - x, size - 1 - y)
            t = min(1.0, (d + 1) / (edge + 1))
            px[x, y] = (0, 0, 0, int(round(strength * t * t)))
    return im


def canvas(w, h):
    im = Image.new('RGBA', (w, h), CLEAR)
    return im, ImageDraw.Draw(im)


def icon_tree(sign):
    im, d = canvas(9, 9)
    d.rectangle((0, 0, 8, 8), fill=(255, 255, 255, 255), outline=(128, 128, 128, 255))
    d.line((2, 4, 6, 4), fill=(0, 0, 0, 255))
    if sign == '+':
        d.line((4, 2, 4, 6), fill=(0, 0, 0, 255))
    return im


def icon_folder(body, tab):
    im, d = canvas(16, 16)
    d.rectangle((1, 2, 6, 4), fill=tab, outline=(120, 90, 20, 255))
    d.rectangle((1, 4, 14, 13), fill=body, outline=(120, 90, 20, 255))
    d.line((2, 5, 13, 5), fill=mix(body, (255, 255, 255, 255), 0.5))
    return im


def icon_parent():
    im = icon_folder((240, 200, 90, 255), (220, 180, 70, 255))
    d = ImageDraw.Draw(im)
    d.polygon([(8, 6), (11, 9), (9, 9), (9, 12), (7, 12), (7, 9), (5, 9)], fill=(30, 70, 160, 255))
    return im


def icon_file():
    im, d = canvas(16, 16)
    d.polygon([(3, 1), (10, 1), (13, 4), (13, 14), (3, 14)], fill=(255, 255, 255, 255), outline=(90, 90, 90, 255))
    d.line((10, 1, 10, 4, 13, 4), fill=(90, 90, 90, 255))
    for y in (6, 8, 10, 12):
        d.line((5, y, 11, y), fill=(170, 170, 190, 255))
    return im


def icon_drive():
    im, d = canvas(16, 16)
    d.rectangle((1, 5, 14, 11), fill=(200, 200, 205, 255), outline=(80, 80, 90, 255))
    d.line((2, 6, 13, 6), fill=(235, 235, 240, 255))
    d.rectangle((11, 8, 12, 9), fill=(40, 200, 60, 255))
    return im


def icon_place():
    im = icon_folder((120, 170, 240, 255), (100, 150, 220, 255))
    d = ImageDraw.Draw(im)
    d.polygon([(8, 6), (9, 8), (11, 8), (9, 10), (10, 12), (8, 11), (6, 12), (7, 10), (5, 8), (7, 8)],
              fill=(255, 255, 255, 255))
    return im


def icon_check(colour):
    im, d = canvas(12, 12)
    d.line((2, 6, 4, 9, 9, 2), fill=colour, width=2)
    return im


def icon_arrow(colour):
    im, d = canvas(8, 8)
    d.polygon([(2, 0), (6, 4), (2, 7)], fill=colour)
    return im

# ---------------------------------------------------------------------------
# The skin: images, then frames, icons, fonts and sounds by name.

BLACK = (0, 0, 0, 255)
WHITE = (255, 255, 255, 255)
GREY = lambda v, a=255: (v, v, v, a)

IMAGES = {
    'clear': solid(3, CLEAR),
    'white': solid(3, WHITE),
    'odd': solid(3, GREY(244)),
    'item_over': solid(3, (48, 80, 128, 128)),
    'item_selected': solid(3, (48, 80, 128, 255)),
    'item_disabled': solid(3, GREY(224)),
    'button': panel(12, GREY(236), GREY(196), GREY(80), light=GREY(250)),
    'button_over': panel(12, (244, 248, 255, 255), (206, 218, 236, 255), (60, 90, 140, 255), light=WHITE),
    'button_pushed': panel(12, GREY(160), GREY(184), GREY(48), dark=None, light=GREY(140)),
    'button_disabled': panel(12, GREY(226), GREY(216), GREY(160)),
    'tool_over': panel(12, GREY(246), GREY(226), GREY(140)),
    'tool_pushed': panel(12, (196, 208, 228, 255), (212, 222, 238, 255), (80, 96, 128, 255)),
    'edit': panel(8, WHITE, WHITE, GREY(112), light=GREY(228), round_corners=False),
    'edit_disabled': panel(8, GREY(236), GREY(236), GREY(168), round_corners=False),
    'checkbox': panel(8, WHITE, GREY(236), GREY(96), round_corners=False),
    'checkbox_checked': panel(8, (232, 240, 255, 255), (210, 224, 248, 255), (60, 90, 140, 255), round_corners=False),
    'listbox': panel(8, WHITE, WHITE, GREY(128), round_corners=False),
    'listbox_disabled': panel(8, GREY(240), GREY(240), GREY(176), round_corners=False),
    'scroll_background': panel(8, GREY(210), GREY(222), GREY(190), round_corners=False),
    'scroll_slider': panel(8, GREY(176), GREY(150), GREY(120)),
    'scroll_slider_over': panel(8, (150, 166, 190, 255), (126, 142, 168, 255), (90, 104, 130, 255)),
    'progressbar': panel(8, GREY(250), GREY(230), GREY(120), round_corners=False),
    'tooltip': panel(8, (255, 255, 225, 255), (255, 250, 205, 255), BLACK, round_corners=False),
    'menu': panel(8, GREY(242), GREY(242), GREY(128), light=WHITE, round_corners=False),
    'menu_item_over': panel(8, (214, 226, 246, 255), (196, 212, 240, 255), (112, 144, 192, 255)),
    'menubar_open': panel(8, GREY(242), GREY(242), GREY(128), round_corners=False),
    'dialog_title': panel(8, (64, 96, 150, 255), (36, 56, 96, 255), (24, 32, 56, 255), light=(104, 136, 190, 255),
                          round_corners=False),
    'dialog_title_inactive': panel(8, GREY(150), GREY(118), GREY(80), light=GREY(176), round_corners=False),
    'dialog_body': panel(8, GREY(232), GREY(232), GREY(64), round_corners=False),
    'shadow': shadow(16, 5, 96),
    'menu_shadow': shadow(12, 3, 80),
    'tree_open': icon_tree('+'),
    'tree_close': icon_tree('-'),
    'filelist_parent': icon_parent(),
    'filelist_folder': icon_folder((240, 200, 90, 255), (220, 180, 70, 255)),
    'filelist_file': icon_file(),
    'filelist_drive': icon_drive(),
    'filelist_place': icon_place(),
    'check_mark': icon_check((24, 24, 24, 255)),
    'arrow': icon_arrow((24, 24, 24, 255)),
    'arrow_over': icon_arrow((30, 60, 130, 255)),
    'arrow_disabled': icon_arrow(GREY(160)),
}

# name: (image, slice sizes of the three columns and rows, extra properties)
THIN = (1, 1, 1)
FRAMES = [
    ('button', 'button', (4, 4, 4), 'clip_ofs 4 2 4 2'),
    ('button_over', 'button_over', (4, 4, 4), 'clip_ofs 4 2 4 2'),
    ('button_pushed', 'button_pushed', (4, 4, 4), 'clip_ofs 4 2 4 2'),
    ('button_disabled', 'button_disabled', (4, 4, 4), 'clip_ofs 4 2 4 2'),
    ('tool_button', 'clear', THIN, 'hollow yes'),
    ('tool_button_over', 'tool_over', (4, 4, 4), ''),
    ('tool_button_pushed', 'tool_pushed', (4, 4, 4), ''),
    ('tool_button_disabled', 'clear', THIN, 'hollow yes'),
    ('scrollbar_background', 'scroll_background', (3, 2, 3), ''),
    ('scrollbar_slider', 'scroll_slider', (3, 2, 3), 'min_size 8 8'),
    ('scrollbar_slider_over', 'scroll_slider_over', (3, 2, 3), 'min_size 8 8'),
    ('edit', 'edit', (3, 2, 3), 'clip_ofs 3 2 3 2 clip yes'),
    ('edit_disabled', 'edit_disabled', (3, 2, 3), 'clip_ofs 3 2 3 2 clip yes'),
    ('checkbox', 'checkbox', (3, 2, 3), ''),
    ('checkbox_checked', 'checkbox_checked', (3, 2, 3), ''),
    ('checkbox_disabled', 'edit_disabled', (3, 2, 3), ''),
    ('label', 'clear', THIN, 'hollow yes'),
    ('label_disabled', 'clear', THIN, 'hollow yes'),
    ('listbox', 'listbox', (3, 2, 3), 'clip_ofs 1 1 1 1'),
    ('listbox_disabled', 'listbox_disabled', (3, 2, 3), 'clip_ofs 1 1 1 1'),
    ('listbox_item', 'white', THIN, ''),
    ('listbox_item_odd', 'odd', THIN, ''),
    ('listbox_item_over', 'item_over', THIN, ''),
    ('listbox_item_selected', 'item_selected', THIN, ''),
    ('listbox_item_disabled', 'item_disabled', THIN, ''),
    ('progressbar', 'progressbar', (3, 2, 3), ''),
    ('tooltip', 'tooltip', (3, 2, 3), 'clip_ofs 4 2 4 2'),
    ('menu', 'menu', (3, 2, 3), 'clip_ofs 2 2 2 2'),
    ('menu_item', 'clear', THIN, 'hollow yes clip_ofs 4 2 4 2'),
    ('menu_item_over', 'menu_item_over', (3, 2, 3), 'clip_ofs 4 2 4 2'),
    ('menu_item_disabled', 'clear', THIN, 'hollow yes clip_ofs 4 2 4 2'),
    ('menubar_item', 'clear', THIN, 'hollow yes clip_ofs 6 2 6 2'),
    ('menubar_item_over', 'menu_item_over', (3, 2, 3), 'clip_ofs 6 2 6 2'),
    ('menubar_item_open', 'menubar_open', (3, 2, 3), 'clip_ofs 6 2 6 2'),
    ('dialog_title', 'dialog_title', (3, 2, 3), 'clip_ofs 6 3 6 3'),
    ('dialog_title_inactive', 'dialog_title_inactive', (3, 2, 3), 'clip_ofs 6 3 6 3'),
    ('dialog_body', 'dialog_body', (3, 2, 3), 'clip_ofs 4 4 4 4'),
    # The shadows reach past the window: negative insets grow the rectangle.
    ('dialog_shadow', 'shadow', (6, 4, 6), 'clip_ofs 2 2 -6 -6'),
    ('menu_shadow', 'menu_shadow', (4, 4, 4), 'clip_ofs 2 2 -4 -4'),
    # Menus draw these as icons; they stand as frames too for widgets that
    # draw them with a frame's border.
    ('menu_check_mark', 'check_mark', (0, 0, 0), ''),
    ('sub_menu', 'arrow', (0, 0, 0), ''),
    ('sub_menu_over', 'arrow_over', (0, 0, 0), ''),
    ('sub_menu_disabled', 'arrow_disabled', (0, 0, 0), ''),
]

ICONS = [
    ('tree_open', 'tree_open'), ('tree_close', 'tree_close'),
    ('filelist_parent', 'filelist_parent'), ('filelist_folder', 'filelist_folder'),
    ('filelist_file', 'filelist_file'), ('filelist_drive', 'filelist_drive'),
    ('filelist_special', 'filelist_place'),
    ('menu_check_mark', 'check_mark'), ('sub_menu', 'arrow'), ('sub_menu_over', 'arrow_over'),
    ('sub_menu_disabled', 'arrow_disabled'),
]


# ---------------------------------------------------------------------------
# The level editor's tool icons, 16 x 16: the names its actions and toolbar
# toggles ask for.

INK = (40, 40, 48, 255)
BLUE = (52, 96, 176, 255)
RED = (190, 52, 40, 255)
GREEN = (40, 140, 60, 255)
AMBER = (220, 160, 40, 255)


def tool_canvas():
    return canvas(16, 16)


def icon_turn(back):
    """A curved arrow: counter-clockwise for undo, clockwise for redo."""
    im, d = tool_canvas()
    d.arc((2, 3, 13, 14), 200 if back else 180, 340 if back else 340, fill=BLUE, width=2)
    if back:
        d.polygon([(1, 6), (6, 6), (3, 10)], fill=BLUE)
    else:
        d.polygon([(14, 6), (9, 6), (12, 10)], fill=BLUE)
    return im


def icon_brush_mode():
    im, d = tool_canvas()
    d.rectangle((2, 5, 10, 13), outline=INK)
    d.line((2, 5, 6, 1, 14, 1, 10, 5), fill=INK)
    d.line((14, 1, 14, 9, 10, 13), fill=INK)
    return im


def icon_face(mode):
    """A quad: filled for drawing faces, outlined with handles for vertices."""
    im, d = tool_canvas()
    points = [(2, 12), (5, 3), (14, 4), (12, 13)]
    if mode == 'create':
        d.polygon(points, outline=INK)
        d.line((8, 6, 8, 12), fill=GREEN, width=2)
        d.line((5, 9, 11, 9), fill=GREEN, width=2)
    elif mode == 'edit':
        d.polygon(points, fill=(150, 180, 230, 255), outline=INK)
    else:
        d.polygon(points, outline=INK)
        for x, y in points:
            d.rectangle((x - 1, y - 1, x + 1, y + 1), fill=RED)
    return im


def icon_clipper():
    im, d = tool_canvas()
    d.polygon([(2, 13), (2, 5), (9, 2), (14, 6), (14, 13)], outline=INK)
    d.line((1, 11, 15, 3), fill=RED, width=2)
    return im


AXIS_COLOURS = {'x': RED, 'y': GREEN, 'z': BLUE}


def icon_flip(axis):
    """A mirror line between two arrows, coloured by the axis."""
    im, d = tool_canvas()
    c = AXIS_COLOURS[axis]
    d.line((8, 1, 8, 14), fill=INK)
    d.polygon([(1, 8), (6, 4), (6, 12)], fill=c)
    d.polygon([(15, 8), (10, 4), (10, 12)], fill=c)
    return im


def icon_swap(first, second):
    im, d = tool_canvas()
    d.line((2, 5, 12, 5), fill=AXIS_COLOURS[first], width=2)
    d.polygon([(14, 5), (10, 1), (10, 9)], fill=AXIS_COLOURS[first])
    d.line((4, 11, 14, 11), fill=AXIS_COLOURS[second], width=2)
    d.polygon([(2, 11), (6, 7), (6, 15)], fill=AXIS_COLOURS[second])
    return im


def icon_vertex_chain():
    im, d = tool_canvas()
    d.line((2, 12, 8, 4, 14, 12), fill=INK)
    for x, y in ((2, 12), (8, 4), (14, 12)):
        d.ellipse((x - 2, y - 2, x + 2, y + 2), fill=AMBER, outline=INK)
    return im


def icon_tex_lock():
    im, d = tool_canvas()
    for y in range(2, 14, 4):
        for x in range(2, 14, 4):
            if (x + y) // 4 % 2 == 0:
                d.rectangle((x, y, x + 3, y + 3), fill=(170, 170, 190, 255))
    d.rectangle((5, 8, 12, 14), fill=AMBER, outline=INK)
    d.arc((6, 3, 11, 11), 180, 360, fill=INK, width=2)
    return im


def icon_ignore_groups():
    im, d = tool_canvas()
    d.rectangle((1, 1, 7, 7), outline=INK)
    d.rectangle((8, 8, 14, 14), outline=INK)
    d.line((1, 14, 14, 1), fill=RED, width=2)
    return im


def icon_backfaces():
    im, d = tool_canvas()
    d.polygon([(2, 13), (2, 3), (13, 1), (13, 11)], fill=(230, 120, 120, 255), outline=INK)
    d.line((7, 7, 12, 12), fill=INK)
    d.polygon([(13, 13), (9, 12), (12, 9)], fill=INK)
    return im


def icon_structural(only):
    """Solid blocks; hiding the outside shows one, structure-only a frame."""
    im, d = tool_canvas()
    if only:
        d.rectangle((2, 2, 13, 13), outline=BLUE, width=2)
        d.line((2, 8, 13, 8), fill=BLUE, width=2)
    else:
        d.rectangle((1, 1, 14, 14), outline=(150, 150, 150, 255))
        d.rectangle((4, 4, 11, 11), fill=BLUE)
    return im


def icon_navmesh():
    im, d = tool_canvas()
    points = [(1, 13), (6, 3), (12, 5), (15, 13), (8, 10)]
    d.polygon([points[0], points[1], points[4]], fill=(120, 200, 140, 255), outline=GREEN)
    d.polygon([points[1], points[2], points[4]], fill=(140, 220, 160, 255), outline=GREEN)
    d.polygon([points[2], points[3], points[4]], fill=(120, 200, 140, 255), outline=GREEN)
    return im


def icon_csg(kind):
    """A box with the operation's sign."""
    im, d = tool_canvas()
    fills = {'add': (150, 190, 240, 255), 'sub': (240, 170, 150, 255), 'add_semisolid': (190, 210, 240, 255),
             'add_nonsolid': CLEAR, 'intersect': (200, 200, 200, 255), 'deintersect': (200, 200, 200, 255),
             'add_mover': (240, 220, 150, 255)}
    d.rectangle((1, 3, 12, 14), fill=fills[kind], outline=INK)
    if kind in ('add', 'add_semisolid', 'add_nonsolid', 'add_mover'):
        d.line((12, 1, 12, 8), fill=GREEN, width=2)
        d.line((9, 4, 15, 4), fill=GREEN, width=2)
    if kind == 'sub':
        d.line((9, 4, 15, 4), fill=RED, width=2)
    if kind == 'add_semisolid':
        for y in range(5, 14, 3):
            d.line((2, y, 11, y), fill=INK)
    if kind in ('intersect', 'deintersect'):
        d.rectangle((5, 1, 14, 10), outline=INK)
        d.rectangle((5, 3, 12, 10), fill=BLUE if kind == 'intersect' else CLEAR)
    if kind == 'add_mover':
        d.polygon([(3, 9), (8, 6), (8, 12)], fill=INK)
    return im


def icon_play(debug):
    im, d = tool_canvas()
    d.polygon([(3, 1), (14, 8), (3, 15)], fill=GREEN, outline=INK)
    if debug:
        d.ellipse((8, 8, 15, 15), fill=RED, outline=INK)
    return im


TOOL_ICONS = {
    'undo': icon_turn(True),
    'redo': icon_turn(False),
    'brush_mode': icon_brush_mode(),
    'create_face': icon_face('create'),
    'edit_face': icon_face('edit'),
    'edit_vertex': icon_face('vertex'),
    'clipper': icon_clipper(),
    'flip_x': icon_flip('x'),
    'flip_y': icon_flip('y'),
    'flip_z': icon_flip('z'),
    'swap_xy': icon_swap('x', 'y'),
    'swap_xz': icon_swap('x', 'z'),
    'swap_yz': icon_swap('y', 'z'),
    'vertex_chain': icon_vertex_chain(),
    'tex_lock': icon_tex_lock(),
    'ignore_groups': icon_ignore_groups(),
    'show_backfaces': icon_backfaces(),
    'structural': icon_structural(False),
    'show_struct': icon_structural(True),
    'show_navmesh': icon_navmesh(),
    'csg_add': icon_csg('add'),
    'csg_sub': icon_csg('sub'),
    'csg_add_semisolid': icon_csg('add_semisolid'),
    'csg_add_nonsolid': icon_csg('add_nonsolid'),
    'csg_intersect': icon_csg('intersect'),
    'csg_deintersect': icon_csg('deintersect'),
    'csg_add_mover': icon_csg('add_mover'),
    'playtest': icon_play(False),
    'playtest_debug': icon_play(True),
}
IMAGES.update(TOOL_ICONS)
ICONS += [(name, name) for name in TOOL_ICONS]

# ---------------------------------------------------------------------------
# Actor icons, 32 x 32: the map views draw them as camera-facing squares at
# the actors' origins, named by the actor classes' editor icon ("Actor" for
# classes that name none). Each is an opaque disc with a dark rim, so it
# shows on the light 2D views and the dark 3D view alike; the corners stay
# transparent, and a click there does not pick the actor.


def actor_canvas(fill):
    im, d = canvas(32, 32)
    d.ellipse((1, 1, 30, 30), fill=fill, outline=INK, width=2)
    return im, d


def icon_actor():
    im, d = actor_canvas((200, 200, 208, 255))
    d.polygon([(16, 7), (24, 24), (8, 24)], outline=INK, width=2)
    return im


def icon_light(size=32):
    im, d = actor_canvas((250, 220, 80, 255))
    d.ellipse((10, 8, 21, 19), fill=(255, 250, 210, 255), outline=INK)
    d.rectangle((13, 19, 18, 24), fill=GREY(120), outline=INK)
    return im if size == 32 else im.resize((size, size), Image.LANCZOS)


def icon_player_start():
    im, d = actor_canvas((110, 200, 110, 255))
    d.ellipse((13, 6, 19, 12), fill=INK)
    d.polygon([(11, 14), (21, 14), (19, 26), (13, 26)], fill=INK)
    return im


def icon_backdrop():
    im, d = actor_canvas((120, 170, 240, 255))
    d.rectangle((8, 9, 23, 22), outline=INK, width=2)
    d.line((8, 20, 14, 14, 18, 18, 23, 12), fill=INK, width=2)
    return im


def icon_particles():
    im, d = actor_canvas((245, 150, 60, 255))
    for x, y in ((10, 20), (16, 10), (21, 17), (13, 14), (19, 23)):
        d.ellipse((x - 2, y - 2, x + 2, y + 2), fill=INK)
    return im


def icon_zone():
    im, d = actor_canvas((190, 140, 230, 255))
    d.rectangle((9, 9, 22, 22), outline=INK, width=2)
    d.line((9, 16, 22, 16), fill=INK, width=2)
    return im


def icon_probe():
    im, d = actor_canvas((120, 220, 220, 255))
    d.ellipse((9, 9, 22, 22), fill=(235, 255, 255, 255), outline=INK, width=2)
    return im


ACTOR_ICONS = {
    'Actor': ('actor', icon_actor()),
    'Light': ('actor_light', icon_light()),
    'Light_menu': ('actor_light_menu', icon_light(16)),
    'PlayerStart': ('actor_player_start', icon_player_start()),
    'Backdrop': ('actor_backdrop', icon_backdrop()),
    'ParticleEffect': ('actor_particles', icon_particles()),
    'ZoneInfo': ('actor_zone', icon_zone()),
    'ReflectionProbe': ('actor_probe', icon_probe()),
}
IMAGES.update({image: picture for image, picture in ACTOR_ICONS.values()})
ICONS += [(name, image) for name, (image, _) in ACTOR_ICONS.items()]

# name: (font file, colour 0xAARRGGBB, letter spacing in pixels). The
# edit-box element's font is the monospaced code font: the code editor lays
# its text on a grid of the width of "W", which only a fixed-width font
# fills. Its cell is already the widest glyph, so it gets no extra spacing.
FONTS = [
    ('label', 'Fonts/sexy16.fnt', 0xFF000000, 1),
    ('label_disabled', 'Fonts/sexy16.fnt', 0xFFA0A0A0, 1),
    ('label_bold', 'Fonts/sexy16_bold.fnt', 0xFF000000, 1),
    ('dialog_title', 'Fonts/sexy16_bold.fnt', 0xFFFFFFFF, 1),
    ('dialog_title_inactive', 'Fonts/sexy16_bold.fnt', 0xFFE0E0E0, 1),
    ('edit', 'Fonts/code16.fnt', 0xFF000000, 0),
]

# ---------------------------------------------------------------------------
# Sounds: 16-bit mono at 44100 Hz, a few tens of milliseconds each.

RATE = 44100


def click(seconds, pitch, noise, seed):
    rng = random.Random(seed)
    samples = []
    for i in range(int(RATE * seconds)):
        t = i / RATE
        envelope = math.exp(-t * 180.0)
        tone = math.sin(2 * math.pi * pitch * t) * (1.0 - noise)
        samples.append(envelope * (tone + noise * rng.uniform(-1.0, 1.0)))
    return samples


def blip(seconds, pitch):
    samples = []
    n = int(RATE * seconds)
    for i in range(n):
        t = i / RATE
        envelope = math.sin(math.pi * i / n) ** 2
        samples.append(0.35 * envelope * math.sin(2 * math.pi * pitch * t))
    return samples


def write_wave(path, samples):
    with wave.open(path, 'wb') as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(b''.join(struct.pack('<h', int(round(max(-1.0, min(1.0, s)) * 32000))) for s in samples))


SOUNDS = [
    ('button_click', 'Sounds/button_click.wav', lambda: click(0.04, 1800.0, 0.35, 7)),
    ('button_enter', 'Sounds/button_enter.wav', lambda: blip(0.03, 1200.0)),
]

# ---------------------------------------------------------------------------


def write_skin_text(path):
    lines = ['// The default GUI skin. Written by tools/make-default-skin.py; edit that',
             '// script and run it again rather than this file.', '', 'atlas 1024', '']
    for name in sorted(IMAGES):
        lines.append('image %s { source "Images/%s.png" }' % (name, name))
    lines.append('')
    for name, image, sizes, extra in FRAMES:
        width, height = IMAGES[image].size
        sx, sy = sizes, sizes
        if sizes[0] == 0:
            # The whole image as the centre piece.
            sx, sy = (0, width, 0), (0, height, 0)
        assert sum(sx) == width and sum(sy) == height, name
        text = 'frame %s { image %s slice_x %d %d %d slice_y %d %d %d' % ((name, image) + tuple(sx) + tuple(sy))
        lines.append(text + (' ' + extra if extra else '') + ' }')
    lines.append('')
    for name, image in ICONS:
        lines.append('icon %s { image %s spacing 2 }' % (name, image))
    lines.append('')
    for name, source, colour, spacing in FONTS:
        lines.append('font %s { source "%s" color 0x%08X spacing %d }' % (name, source, colour, spacing))
    lines.append('')
    for name, source, _ in SOUNDS:
        lines.append('sound %s { source "%s" }' % (name, source))
    with open(path, 'w', newline='\n') as out:
        out.write('\n'.join(lines) + '\n')


def main():
    if len(sys.argv) != 2:
        sys.exit('usage: make-default-skin.py <skin folder>')
    folder = sys.argv[1]
    for sub in ('Images', 'Sounds'):
        os.makedirs(os.path.join(folder, sub), exist_ok=True)
    for name, image in IMAGES.items():
        image.save(os.path.join(folder, 'Images', name + '.png'), optimize=True)
    for _, source, make in SOUNDS:
        write_wave(os.path.join(folder, source), make())
    write_skin_text(os.path.join(folder, 'Skin.txt'))


if __name__ == '__main__':
    main()
