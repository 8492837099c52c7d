"""What Lintrel's code view must show, drawn by Pillow from the TrueType file.

The program's code font is DejaVu Sans Mono made 16 pixels high, where 16
pixels span the font's whole box (the 'head' table's yMin .. yMax) and its
width maps onto round(16 x box width / box height) pixels; every glyph is
centred on its ink in a cell as wide as the widest glyph, and character k of
a line starts at the text origin + k x that cell. This model renders each
character with FreeType at 16 times that size, averages it down onto the same
pixel grid (a box filter), centres its ink in the cell and returns the ink
coverage of the text area (0 .. 1), never looking at a picture of the
program. Tabs move to the next multiple of the tab size.
"""
import struct

import numpy
from PIL import Image, ImageDraw, ImageFont

FONT_HEIGHT = 16
OVERSAMPLE = 16
FIRST_CODE, LAST_CODE = 32, 767


def head_box(path):
    """(units per em, xMin, yMin, xMax, yMax) from the font's 'head' table."""
    data = open(path, "rb").read()
    count = struct.unpack_from(">H", data, 4)[0]
    for i in range(count):
        tag, _, offset, _ = struct.unpack_from(">4sIII", data, 12 + 16 * i)
        if tag == b"head":
            units = struct.unpack_from(">H", data, offset + 18)[0]
            return (units,) + struct.unpack_from(">hhhh", data, offset + 36)
    raise SystemExit("no head table in " + path)


class CodeFont:
    def __init__(self, path):
        units, x_min, y_min, x_max, y_max = head_box(path)
        self.width_units = x_max - x_min + 1
        self.height_units = y_max - y_min + 1
        self.glyph_width = int(FONT_HEIGHT * self.width_units / self.height_units + 0.5)
        # Pixels per font unit of the oversampled render.
        self.scale = FONT_HEIGHT * OVERSAMPLE / self.height_units
        self.font = ImageFont.truetype(path, size=round(self.scale * units))
        self.x_min, self.y_top = x_min, y_max + 1
        self.cache = {}
        self.cell = max(g.shape[1] for g in (self.glyph(c) for c in range(FIRST_CODE, LAST_CODE + 1)) if g is not None)

    def glyph(self, code):
        """The glyph's coverage cropped to its ink (None when it draws nothing)."""
        if code in self.cache:
            return self.cache[code]
        size = (round(self.width_units * self.scale), round(self.height_units * self.scale))
        big = Image.new("L", size, 0)
        origin = (-self.x_min * self.scale, self.y_top * self.scale)
        ImageDraw.Draw(big).text(origin, chr(code), fill=255, font=self.font, anchor="ls")
        small = numpy.asarray(big.resize((self.glyph_width, FONT_HEIGHT), Image.BOX), dtype=float) / 255.0
        rows, cols = numpy.nonzero(small > 0)
        ink = None
        if len(rows):
            ink = small[: rows.max() + 1, cols.min(): cols.max() + 1].copy()
        self.cache[code] = ink
        return ink

    def draw(self, canvas, code, left, top):
        """Adds the glyph centred in the cell whose top left is (left, top)."""
        ink = self.glyph(code) if FIRST_CODE <= code <= LAST_CODE else None
        if ink is None:
            return
        x = left + (self.cell - ink.shape[1]) // 2
        height, width = ink.shape
        y0, x0 = max(top, 0), max(x, 0)
        y1, x1 = min(top + height, canvas.shape[0]), min(x + width, canvas.shape[1])
        if y1 > y0 and x1 > x0:
            part = canvas[y0:y1, x0:x1]
            numpy.maximum(part, ink[y0 - top: y1 - top, x0 - x: x1 - x], out=part)


def visual_columns(line, tab):
    columns, visual = [], 0
    for ch in line:
        columns.append(visual)
        visual = visual + tab - (visual + tab) % tab if ch == "\t" else visual + 1
    return columns


def render_text(font, lines, size, origin, line_height, tab):
    """Coverage of the lines drawn at origin (x, y) on a canvas of size
    (width, height): character k of line n in the cell at
    origin + (column(k) x cell, n x line height)."""
    canvas = numpy.zeros((size[1], size[0]))
    for n, line in enumerate(lines):
        for ch, column in zip(line, visual_columns(line, tab)):
            font.draw(canvas, ord(ch), origin[0] + column * font.cell, origin[1] + n * line_height)
    return canvas


def render_line_numbers(font, count, size, left, top, line_height):
    """Line numbers 1 .. count right-aligned over three cells from left."""
    canvas = numpy.zeros((size[1], size[0]))
    for n in range(count):
        digits = str(n + 1)
        start = left + max(0, 3 - len(digits)) * font.cell
        for i, ch in enumerate(digits):
            font.draw(canvas, ord(ch), start + i * font.cell, top + n * line_height)
    return canvas
