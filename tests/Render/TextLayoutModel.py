# Oracle of the text renderer's tests: builds glyph sources from DejaVu Sans
# with Pillow (images and integer advances) and fontTools (kerning pairs),
# and models the renderer's layout and the pictures it draws.
#
# sys.argv[1] names the input; its first line selects the mode:
#   font SIZE DF            -> the glyph source as text (see emit_font)
#   measure SIZE            -> then one hex-encoded UTF-8 text per line;
#                              prints "model pillow pairs" per text, where
#                              pillow is Pillow's width with the font's
#                              kerning applied (its shaping layout)
#   picture WIDTH HEIGHT    -> then the scene lines (see render_scene);
#                              prints "rgb HEX" and "skip HEX" of the picture
import math
import sys

import numpy as np
from PIL import Image, ImageDraw, ImageFont
from fontTools.ttLib import TTFont

DEJAVU = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf'
FIRST, LAST = 32, 126
PAGE_HEIGHT = 256
DF_PAD = 3
DF_UNITS = 24.0  # alpha steps per pixel of distance


class Glyph:
    def __init__(self, code, advance, ox, oy, x, y, w, h, page):
        self.code, self.advance, self.ox, self.oy = code, advance, ox, oy
        self.x, self.y, self.w, self.h, self.page = x, y, w, h, page


class GlyphSource:
    """A glyph source as the renderer gets it: glyphs, kerning, one page."""

    def __init__(self, size, df):
        self.size, self.df = size, df
        self.font = ImageFont.truetype(DEJAVU, size, layout_engine=ImageFont.Layout.BASIC)
        ascent, descent = self.font.getmetrics()
        self.line_height = ascent + descent
        self.page_width = 512 if df else 256
        self.page = np.zeros((PAGE_HEIGHT, self.page_width), np.uint8)
        self.glyphs = {}
        self.kerning = {}
        self._pack()
        self._read_kerning()

    def _glyph_image(self, ch):
        left, top, right, bottom = self.font.getbbox(ch)
        if right <= left or bottom <= top:
            return None, 0, 0
        image = Image.new('L', (right - left, bottom - top), 0)
        ImageDraw.Draw(image).text((-left, -top), ch, font=self.font, fill=255)
        coverage = np.array(image, np.uint8)
        if self.df:
            return distance_field(coverage), left - DF_PAD, top - DF_PAD
        return coverage, left, top

    def _pack(self):
        x = y = row = 0
        for code in range(FIRST, LAST + 1):
            ch = chr(code)
            advance = int(round(self.font.getlength(ch)))
            image, ox, oy = self._glyph_image(ch)
            if image is None:
                self.glyphs[code] = Glyph(code, advance, 0, 0, 0, 0, 0, 0, -1)
                continue
            h, w = image.shape
            if x + w > self.page_width:
                x, y, row = 0, y + row + 1, 0
            assert y + h <= PAGE_HEIGHT, 'page full'
            self.page[y:y + h, x:x + w] = image
            self.glyphs[code] = Glyph(code, advance, ox, oy, x, y, w, h, 0)
            x += w + 1
            row = max(row, h)

    def _read_kerning(self):
        tt = TTFont(DEJAVU)
        scale = self.size / tt['head'].unitsPerEm
        names = {}
        for code, name in tt.getBestCmap().items():
            if FIRST <= code <= LAST:
                names[name] = code
        for table in tt['kern'].kernTables:
            for (left, right), value in table.kernTable.items():
                if left in names and right in names and value:
                    self.kerning[(names[left], names[right])] = value * scale

    def kern(self, prev, code):
        return self.kerning.get((prev, code), 0.0)


def distance_field(coverage):
    """Signed distance to the outline, 128 on it, DF_UNITS per pixel."""
    inside = np.pad(coverage >= 128, DF_PAD)
    h, w = inside.shape
    ys, xs = np.mgrid[0:h, 0:w]
    points = np.stack([ys.ravel(), xs.ravel()], 1).astype(np.float64)
    flat = inside.ravel()
    ins, outs = points[flat], points[~flat]
    d = np.zeros(len(points))
    if len(ins) and len(outs):
        to_out = np.sqrt(((points[:, None, :] - outs[None, :, :]) ** 2).sum(2)).min(1)
        to_in = np.sqrt(((points[:, None, :] - ins[None, :, :]) ** 2).sum(2)).min(1)
        d = np.where(flat, to_out - 0.5, -(to_in - 0.5))
    return np.clip(np.round(128 + d * DF_UNITS), 0, 255).astype(np.uint8).reshape(h, w)


def emit_font(src):
    out = ['font %d %d %d %d %d %d' % (src.page_width, PAGE_HEIGHT, src.line_height, FIRST, LAST, 1 if src.df else 0)]
    for g in src.glyphs.values():
        out.append('g %d %d %d %d %d %d %d %d %d' % (g.code, g.advance, g.ox, g.oy, g.x, g.y, g.w, g.h, g.page))
    for (a, b), v in sorted(src.kerning.items()):
        out.append('k %d %d %r' % (a, b, v))
    out.append('page ' + src.page.tobytes().hex())
    return '\n'.join(out)


def walk(text, color_codes, color):
    """The renderer's code-point walk: yields (code, colour) with colour
    codes consumed; never steps past the end of the text."""
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        i += 1
        if not color_codes or c != '#':
            yield ord(c), color
            continue
        if i < n and text[i] == '#':
            i += 1
            yield ord('#'), color
            continue
        value = digits = 0
        while digits < 6 and i < n and c_is_hex(text[i]):
            value = value * 16 + int(text[i], 16)
            digits += 1
            i += 1
        if digits < 6 and i < n:
            i += 1
        color = (value >> 16 & 255, value >> 8 & 255, value & 255, color[3])


def c_is_hex(c):
    return c in '0123456789abcdefABCDEF'


def layout(src, text, x, y, sx, sy, color, color_codes, snap=True):
    """Quads of the visible glyphs: (glyph, left, top, colour) in pixels."""
    pen, prev, quads = x, -1, []
    for code, col in walk(text, color_codes, color):
        g = src.glyphs.get(code)
        if g is None:
            prev = code
            continue
        if g.page != -1:
            pen += src.kern(prev, code) * sx
            px, py = pen + g.ox * sx, y
            if snap:
                px, py = math.trunc(px), math.trunc(py)
            quads.append((g, px, py + g.oy * sy, col))
        pen += g.advance * sx
        prev = code
    return quads


def measure(src, text):
    """MeasureText(text, 1, 0) by the renderer's rules, and the pairs kerned."""
    width, prev, pairs = 0.0, -1, 0
    for code, _ in walk(text, False, (0, 0, 0, 0)):
        g = src.glyphs.get(code)
        if g is not None:
            k = src.kern(prev, code) if g.page != -1 else 0.0
            pairs += k != 0.0
            width += k + g.advance
        prev = code
    return int(math.floor(abs(width) + 0.5)) * (1 if width >= 0 else -1), pairs


def sample_bilinear(page, s, t):
    """GL_LINEAR with clamp-to-edge at texel coordinates (not normalised)."""
    s, t = s - 0.5, t - 0.5
    i0, j0 = np.floor(s).astype(int), np.floor(t).astype(int)
    fs, ft = s - i0, t - j0
    h, w = page.shape

    def at(j, i):
        return page[np.clip(j, 0, h - 1), np.clip(i, 0, w - 1)].astype(np.float64) / 255.0
    return ((at(j0, i0) * (1 - fs) + at(j0, i0 + 1) * fs) * (1 - ft) +
            (at(j0 + 1, i0) * (1 - fs) + at(j0 + 1, i0 + 1) * fs) * ft)


class Picture:
    def __init__(self, width, height):
        self.rgb = np.zeros((height, width, 3), np.float64)
        self.skip = np.zeros((height, width), bool)
        self.clip = (0, 0, width, height)

    def region(self, x0, y0, x1, y1):
        """Pixel index ranges whose centres lie in [x0, x1) x [y0, y1), clipped."""
        cx, cy, cw, ch = self.clip
        ix0, iy0 = max(int(math.ceil(x0 - 0.5)), cx), max(int(math.ceil(y0 - 0.5)), cy)
        ix1, iy1 = min(int(math.ceil(x1 - 0.5)), cx + cw), min(int(math.ceil(y1 - 0.5)), cy + ch)
        return ix0, iy0, ix1, iy1

    def fill(self, x, y, w, h, rgba):
        ix0, iy0, ix1, iy1 = self.region(x, y, x + w, y + h)
        if ix1 > ix0 and iy1 > iy0:
            self.rgb[iy0:iy1, ix0:ix1] = np.array(rgba[:3]) / 255.0
            self.skip[iy0:iy1, ix0:ix1] = False

    def blend(self, iy0, iy1, ix0, ix1, rgb, alpha):
        dst = self.rgb[iy0:iy1, ix0:ix1]
        out = rgb * alpha[..., None] + dst * (1 - alpha[..., None])
        # The frame buffer holds 8 bits per channel after every draw.
        self.rgb[iy0:iy1, ix0:ix1] = np.round(out * 255) / 255


def draw_text(pic, src, text, x, y, sx, sy, rgba, color_codes, text_rgba):
    page = src.page
    for g, left, top, col in layout(src, text, x, y, sx, sy, rgba, color_codes):
        ix0, iy0, ix1, iy1 = pic.region(left, top, left + g.w * sx, top + g.h * sy)
        if ix1 <= ix0 or iy1 <= iy0:
            continue
        cx = (np.arange(ix0, ix1) + 0.5 - left) / sx + g.x
        cy = (np.arange(iy0, iy1) + 0.5 - top) / sy + g.y
        s, t = np.meshgrid(cx, cy)
        if not src.df:
            a = page[np.floor(t).astype(int), np.floor(s).astype(int)].astype(np.float64) / 255.0
            c = np.array(col, np.float64) / 255.0
            pic.blend(iy0, iy1, ix0, ix1, c[:3], c[3] * a)
            continue
        text_c = np.array(text_rgba, np.float64) / 255.0
        outline = np.array([0.25, 0.25, 0.25, 1.0])
        # msOfs in texels: a quarter of a texel over the axis scale.
        ox, oy = 0.25 / sx, 0.25 / sy
        total = np.zeros(s.shape + (4,))
        near = np.zeros(s.shape, bool)
        for ds, dt in ((0, 0), (-ox, -oy), (ox, -oy), (-ox, oy), (ox, oy)):
            d = sample_bilinear(page, s + ds, t + dt)
            near |= (np.abs(d - 0.5) < 2 / 255) | (np.abs(d - 0.425) < 2 / 255)
            tap = np.where((d >= 0.5)[..., None], text_c,
                           np.where((d > 0.425)[..., None], outline, outline * [1, 1, 1, 0]))
            total += tap
        total /= 5
        pic.blend(iy0, iy1, ix0, ix1, total[..., :3], total[..., 3])
        pic.skip[iy0:iy1, ix0:ix1] |= near


def render_scene(lines, width, height):
    """Scene lines: clear R G B | clip X Y W H | quad X Y W H R G B A |
    text FONT X Y SX SY R G B A CODES HEXTEXT, where FONT is SIZE:DF."""
    pic = Picture(width, height)
    sources = {}
    for line in lines:
        f = line.split()
        if not f:
            continue
        if f[0] == 'clear':
            pic.rgb[:] = np.array([int(v) for v in f[1:4]]) / 255.0
        elif f[0] == 'clip':
            pic.clip = tuple(int(v) for v in f[1:5])
        elif f[0] == 'quad':
            pic.fill(int(f[1]), int(f[2]), int(f[3]), int(f[4]), [int(v) for v in f[5:9]])
        elif f[0] == 'text':
            if f[1] not in sources:
                size, df = f[1].split(':')
                sources[f[1]] = GlyphSource(int(size), df == '1')
            rgba = tuple(int(v) for v in f[6:10])
            text = bytes.fromhex(f[11]).decode('utf-8') if len(f) > 11 else ''
            draw_text(pic, sources[f[1]], text, float(f[2]), float(f[3]), float(f[4]), float(f[5]),
                      rgba, f[10] == '1', rgba)
    rgb = np.round(pic.rgb * 255).astype(np.uint8)
    return 'rgb ' + rgb.tobytes().hex() + '\nskip ' + pic.skip.astype(np.uint8).tobytes().hex()


def main():
    lines = open(sys.argv[1], encoding='utf-8').read().split('\n')
    mode = lines[0].split()
    if mode[0] == 'font':
        print(emit_font(GlyphSource(int(mode[1]), mode[2] == '1')))
    elif mode[0] == 'measure':
        src = GlyphSource(int(mode[1]), False)
        for line in lines[1:]:
            if not line:
                continue
            text = bytes.fromhex(line).decode('utf-8')
            model, pairs = measure(src, text)
            shaped = ImageFont.truetype(DEJAVU, src.size, layout_engine=ImageFont.Layout.RAQM)
            print(model, shaped.getlength(text), pairs)
    elif mode[0] == 'picture':
        print(render_scene(lines[1:], int(mode[1]), int(mode[2])))


main()
