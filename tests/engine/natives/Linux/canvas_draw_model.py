"""What the drawing programs of ShippedScriptDrawingGlTest must put on the
screen, worked out with numpy from the numbers the programs draw with, and
compared with the frame read back from Mesa.

    canvas_draw_model.py png PATH VARIANT
        writes the 4 x 4 image the programs load as a custom texture
    canvas_draw_model.py CASE FRAME WIDTH HEIGHT [NUMBERS...]
        prints "compared differing inked" for the frame (raw 0xAARRGGBB
        words, rows from the top); pixels whose centre lies within half a
        pixel of an edge are left out, since a rasteriser may take them
        either way. The lines after the first list up to ten differences;
        with CANVAS_DEBUG set in the environment, also the box and count of
        every colour in the frame.

The canvas is 128 x 96 pixels, y down, cleared to BACKGROUND."""
import struct
import sys
import zlib

import numpy as np

BACKGROUND = np.array([40, 80, 120], float)


def image_texels(variant):
    """The custom texture: 4 x 4 RGBA texels, row 0 at the top."""
    texels = np.zeros((4, 4, 4), np.uint8)
    for y in range(4):
        for x in range(4):
            if variant == 0:
                texels[y, x] = (60 * x + 10, 255 - 60 * y, 128 if (x + y) % 2 else 0, 255)
            else:
                texels[y, x] = (255 - 50 * y, 30 * x, 200, 255)
    return texels


def write_png(path, texels):
    def chunk(kind, data):
        body = kind + data
        return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body) & 0xffffffff)
    h, w = texels.shape[:2]
    raw = b''.join(b'\0' + texels[y].tobytes() for y in range(h))
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0)) +
                chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))


def coverage(corners, cx, cy):
    """Pixel centres inside a convex polygon, and those within half a pixel
    of one of its edges."""
    corners = [np.array(c, float) for c in corners]
    d = []
    for i in range(len(corners)):
        p, e = corners[i], corners[(i + 1) % len(corners)] - corners[i]
        d.append(((cx - p[0]) * e[1] - (cy - p[1]) * e[0]) / np.hypot(*e))
    d = np.array(d)
    if np.sum(d.mean(axis=(1, 2))) < 0:
        d = -d
    inside = np.all(d > 0, axis=0)
    near = np.all(d > -0.5, axis=0) & np.any(np.abs(d) < 0.5, axis=0)
    return inside, near


def rect_corners(x, y, w, h, angle):
    """A canvas rectangle turned by angle degrees about its first corner."""
    a = np.radians(angle)
    r0 = np.array([np.cos(a), np.sin(a)]) * w
    r1 = np.array([-np.sin(a), np.cos(a)]) * h
    o = np.array([x, y], float)
    return [o, o + r0, o + r0 + r1, o + r1]


def srgb_to_linear(byte):
    v = np.asarray(byte, float) / 255.0
    return np.where(v <= 0.04045, v / 12.92, ((v + 0.055) / 1.055) ** 2.4) * 255.0


class Picture:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.colour = np.tile(BACKGROUND, (h, w, 1))
        self.skip = np.zeros((h, w), bool)
        self.cx, self.cy = np.meshgrid(np.arange(w) + 0.5, np.arange(h) + 0.5)

    def fill(self, corners, colour, alpha=1.0, clip=None):
        inside, near = coverage(corners, self.cx, self.cy)
        if clip is not None:
            x0, y0, x1, y1 = clip
            box = (self.cx > x0) & (self.cx < x1) & (self.cy > y0) & (self.cy < y1)
            inside &= box
            near &= box
        over = np.array(colour, float)
        self.colour[inside] = alpha * over + (1 - alpha) * self.colour[inside]
        self.skip |= near
        return inside

    def image(self, corners, uv0, uv1, texels, tint=(1, 1, 1), nearest=True):
        """Texels mapped onto an upright rectangle, uv0 at its first corner;
        nearest filtering, so pixels on texel borders are left out."""
        inside, near = coverage(corners, self.cx, self.cy)
        (x0, y0), (x1, y1) = corners[0], corners[2]
        u = uv0[0] + (self.cx - x0) / (x1 - x0) * (uv1[0] - uv0[0])
        v = uv0[1] + (self.cy - y0) / (y1 - y0) * (uv1[1] - uv0[1])
        th, tw = texels.shape[:2]
        tx, ty = u * tw, v * th
        border = (np.abs(tx - np.round(tx)) < 0.5 * abs(tw / (x1 - x0)) * 1.01) | \
                 (np.abs(ty - np.round(ty)) < 0.5 * abs(th / (y1 - y0)) * 1.01)
        tx = np.clip(np.floor(tx).astype(int), 0, tw - 1)
        ty = np.clip(np.floor(ty).astype(int), 0, th - 1)
        self.colour[inside] = texels[ty[inside], tx[inside], :3] * np.array(tint, float)
        self.skip |= near | (inside & border)


def rects(p, numbers):
    p.fill(rect_corners(10, 8, 40, 24, 0), (255, 0, 0))
    p.fill(rect_corners(70, 40, 30, 20, 30), (0, 255, 0))
    # Half-transparent blue over the red rectangle and the background.
    p.fill(rect_corners(20, 20, 60, 30, 0), (64, 128, 255), alpha=128 / 255)
    # The canvas transform: rows turned by rotation plus the rectangle's
    # angle and scaled by scale times size, skew adds the first row to the
    # second, and align moves the origin back along both.
    a = np.radians(20 + 10)
    r0 = np.array([np.cos(a), np.sin(a)]) * 2 * 8
    r1 = np.array([-np.sin(a), np.cos(a)]) * 1 * 12 + 0.25 * r0
    o = np.array([100.0, 76.0]) - 0.5 * r0 - 0.5 * r1
    p.fill([o, o + r0, o + r0 + r1, o + r1], (255, 255, 255))


def clip(p, numbers):
    # Corners given in the other order clip the same rectangle.
    p.fill(rect_corners(0, 0, 128, 96, 0), (0, 0, 255), clip=(30, 20, 90, 60))
    p.skip |= (np.abs(p.cx - 30) < 1) | (np.abs(p.cx - 90) < 1) | (np.abs(p.cy - 20) < 1) | (np.abs(p.cy - 60) < 1)
    # Equal corners switch clipping off again.
    p.fill(rect_corners(100, 70, 20, 20, 0), (255, 255, 0))


def lines(p, numbers):
    # One-pixel lines through pixel centres: the row and the column they
    # cover, their ends left out; the neighbouring rows and columns may take
    # a rasteriser's rounding either way.
    row, column = 20, 64
    p.skip |= (np.abs(p.cy - (row + 0.5)) < 2) | (np.abs(p.cx - (column + 0.5)) < 2)
    on_row = (np.abs(p.cy - (row + 0.5)) < 0.1) & (p.cx > 12) & (p.cx < 108)
    on_column = (np.abs(p.cx - (column + 0.5)) < 0.1) & (p.cy > 32) & (p.cy < 88)
    p.colour[on_row] = (255, 255, 255)
    p.colour[on_column] = (255, 0, 255)
    p.skip &= ~(on_row | on_column)
    p.skip[(np.abs(p.cy - (row + 0.5)) < 0.1) & (np.abs(p.cx - (column + 0.5)) < 0.1)] = True


def images(p, variant):
    texels = image_texels(variant).astype(float)
    # The full-screen triangle maps the image once over the canvas.
    p.image(rect_corners(0, 0, p.w, p.h, 0), (0, 0), (1, 1), texels)
    if variant == 0:
        p.image(rect_corners(80, 8, 32, 32, 0), (0, 0), (1, 1), texels, tint=(1, 128 / 255, 1))


def solids(p, numbers):
    p.fill([(10, 10), (60, 10), (10, 60)], (255, 255, 0))
    p.fill(rect_corners(70, 40, 50, 40, 0), (0, 255, 255))
    # The indexed quad is drawn as two triangles: their shared diagonal may
    # go either way.
    p.skip |= (np.abs((p.cx - 70) * 40 - (p.cy - 40) * 50) / np.hypot(40, 50) < 0.5) & \
        (p.cx > 69) & (p.cx < 121) & (p.cy > 39) & (p.cy < 81)


def targets(p, numbers):
    # The target holds the canvas at half size: blue, its top-left quarter
    # red. Drawn upright at (16, 16) through the material, times its
    # shader parameter (1, 1, 0.5, 1).
    target = np.zeros((48, 64, 3))
    target[:, :] = (0, 0, 255 * 0.5)
    target[:24, :32] = (255, 0, 0)
    p.fill(rect_corners(16, 16, 64, 48, 0), (0, 0, 0))
    inside = (p.cx > 16) & (p.cx < 80) & (p.cy > 16) & (p.cy < 64)
    ty = np.clip((p.cy - 16).astype(int), 0, 47)
    tx = np.clip((p.cx - 16).astype(int), 0, 63)
    p.colour[inside] = target[ty[inside], tx[inside]]
    # The border between the halves is filtered.
    p.skip |= inside & ((np.abs(p.cx - 48) < 1.5) | (np.abs(p.cy - 40) < 1.5))
    # A freed target is unknown: binding it leaves the screen bound.
    p.fill(rect_corners(100, 70, 20, 20, 0), (0, 255, 0))


def screen_colours():
    pixels = np.array([0xFF000000 | (i * 16) << 16 | (255 - i * 16) << 8 | (i * 40 & 255) for i in range(16)],
                      np.uint64)
    palette = [0xFF000000 | i << 16 | (255 - i) << 8 | (i * 7 & 255) for i in range(256)]
    indexed = np.array([palette[(i * 37 + 11) & 255] for i in range(16)], np.uint64)
    return pixels, indexed


def texels_of(words):
    """Colours 0xAARRGGBB as 4 x 4 texels of an sRGB texture, sampled as
    linear values."""
    rgb = np.stack([(words >> 16) & 255, (words >> 8) & 255, words & 255], 1).astype(float)
    return srgb_to_linear(rgb).reshape(4, 4, 3)


def screens(p, numbers):
    pixels, indexed = screen_colours()
    p.image(rect_corners(8, 8, 48, 48, 0), (0, 0), (1, 1), np.dstack([texels_of(pixels), np.ones((4, 4))]))
    p.image(rect_corners(72, 8, 48, 48, 0), (0, 0), (1, 1), np.dstack([texels_of(indexed), np.ones((4, 4))]))
    # Unbound, the material's unit samples no texture: black.
    p.fill(rect_corners(40, 64, 48, 24, 0), (0, 0, 0))


def text(p, numbers):
    """Text is checked by its box and its ink: every pixel that differs from
    the background lies in the box the canvas measured for it (a pixel of
    slack), each box holds enough ink, and the ink has the colour asked
    for: yellow from the font's own program, cyan from the material's
    (white text times the shader parameter (0, 1, 1, 1))."""
    return [(numbers[0], numbers[1], numbers[2], numbers[3], (255, 255, 0)),
            (numbers[4], numbers[5], numbers[6], numbers[7], (0, 255, 255))]


def check_text(frame, p, boxes):
    ink = np.abs(frame - BACKGROUND).max(axis=2) > 24
    inked = int(ink.sum())
    allowed = np.zeros_like(ink)
    problems = []
    for x, y, w, h, colour in boxes:
        box = (p.cx > x - 1) & (p.cx < x + w + 1) & (p.cy > y - 1) & (p.cy < y + h + 1)
        allowed |= box
        count = int((ink & box).sum())
        if count < 40 or w < 10 or h < 6:
            problems.append('box at %g %g (%g x %g) holds %d ink pixels' % (x, y, w, h, count))
            continue
        # The most strongly inked pixels carry the colour (antialiased edges
        # mix in the background).
        strength = np.abs(frame - BACKGROUND).max(axis=2)
        strong = box & (strength >= np.percentile(strength[box & ink], 75))
        mean = frame[strong].mean(axis=0)
        if np.abs(mean - np.array(colour)).max() > 60:
            problems.append('box at %g %g: ink %s, want %s' % (x, y, mean.round().tolist(), colour))
    outside = ink & ~allowed
    for y, x in list(zip(*np.nonzero(outside)))[:5]:
        problems.append('ink outside the boxes at %d %d' % (x, y))
    return inked, len(problems) + int(outside.sum()), problems


CASES = {'rects': rects, 'clip': clip, 'lines': lines, 'solids': solids, 'targets': targets, 'screens': screens}


def main():
    if sys.argv[1] == 'png':
        write_png(sys.argv[2], image_texels(int(sys.argv[3])))
        return
    case, path, w, h = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    numbers = [float(n) for n in sys.argv[5:]]
    words = np.fromfile(path, '<u4').reshape(h, w)
    frame = np.stack([(words >> 16) & 255, (words >> 8) & 255, words & 255], 2).astype(float)
    p = Picture(w, h)
    if case == 'text':
        inked, differing, problems = check_text(frame, p, text(p, numbers))
        print(int(p.w * p.h), differing, inked)
        for line in problems[:10]:
            print(line)
        return
    if case.startswith('images'):
        images(p, int(case[-1]))
    else:
        CASES[case](p, numbers)
    diff = (np.abs(frame - p.colour).max(axis=2) > 2) & ~p.skip
    inked = int((np.abs(p.colour - BACKGROUND).max(axis=2) > 2).sum())
    print(int((~p.skip).sum()), int(diff.sum()), inked)
    import os
    if os.environ.get('CANVAS_DEBUG'):
        for c in np.unique(frame.reshape(-1, 3), axis=0):
            ys, xs = np.nonzero((frame == c).all(axis=2))
            print('colour %s: x %d..%d y %d..%d n %d' % (c.tolist(), xs.min(), xs.max(), ys.min(), ys.max(), len(xs)))
    for y, x in list(zip(*np.nonzero(diff)))[:10]:
        print('pixel %d %d: %s, want %s' % (x, y, frame[y, x].tolist(), p.colour[y, x].round().tolist()))


main()
