# The UV mask checked with Pillow: the texture is written here (argv[2] the
# texture path, argv[3] the triangles in pixels, one "x0 y0 x1 y1 x2 y2" per
# line), and after the program wrote the mask, argv[4] names it. Output:
# "ok" or the first difference.
#
# Rules: every pixel keeps the texture's alpha; a pixel whose centre lies
# inside a triangle keeps its colour; every other pixel takes a colour
# spread from the covered ones, so its green (255 outside the island, 0
# inside) becomes 0.
import sys
from PIL import Image

W, H = 37, 29


def texel(x, y):
    inside_colour = (7 * x % 256, 0, 11 * y % 256)
    return inside_colour + ((x * 5 + y * 3) % 256,)


def covered(x, y, triangles):
    px, py = x + 0.5, y + 0.5
    for t in triangles:
        (x0, y0), (x1, y1), (x2, y2) = t
        d0 = (x1 - x0) * (py - y0) - (y1 - y0) * (px - x0)
        d1 = (x2 - x1) * (py - y1) - (y2 - y1) * (px - x1)
        d2 = (x0 - x2) * (py - y2) - (y0 - y2) * (px - x2)
        if (d0 > 0 and d1 > 0 and d2 > 0) or (d0 < 0 and d1 < 0 and d2 < 0):
            return True
    return False


def read_triangles(path):
    out = []
    for line in open(path).read().split('\n'):
        v = [float(w) for w in line.split()]
        if len(v) == 6:
            out.append(((v[0], v[1]), (v[2], v[3]), (v[4], v[5])))
    return out


def main():
    mode = sys.argv[1]
    if mode == 'write':
        img = Image.new('RGBA', (W, H))
        triangles = read_triangles(sys.argv[3])
        for y in range(H):
            for x in range(W):
                r, g, b, a = texel(x, y)
                if not covered(x, y, triangles):
                    g = 255
                img.putpixel((x, y), (r, g, b, a))
        img.save(sys.argv[2])
        print('written')
        return
    triangles = read_triangles(sys.argv[3])
    mask = Image.open(sys.argv[4]).convert('RGBA')
    if mask.size != (W, H):
        print('size', mask.size)
        return
    inside = 0
    for y in range(H):
        for x in range(W):
            r, g, b, a = mask.getpixel((x, y))
            tr, tg, tb, ta = texel(x, y)
            if a != ta:
                print('alpha at', x, y, a, ta)
                return
            if covered(x, y, triangles):
                inside += 1
                if (r, g, b) != (tr, tg, tb):
                    print('colour inside at', x, y, (r, g, b), (tr, tg, tb))
                    return
            elif g != 0:
                print('not spread at', x, y, (r, g, b))
                return
    print('ok', inside)


main()
