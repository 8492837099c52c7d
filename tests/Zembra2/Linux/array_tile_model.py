# Independent model of an array texture's tile in the material browser, for
# the array-texture pixel test. Input (argv[1]): lines
#   image <path> <width> <height>        raw 0xAARRGGBB words, rows top-down
#   tile <x> <y> <width> <height>        the tile's image rectangle in the frame
#   layers <path> <width> <height> <count>   the texture's layers as raw
#                                        0xAARRGGBB words, layer after layer
# The tile shows the first layer, sampled at each pixel centre with nearest
# filtering (texture coordinates 0 at the tile's top-left, 1 at its
# bottom-right), its linear values shown as sRGB; the texels are opaque.
# Pillow scales the layer, numpy converts it. Checks every tile pixel within
# 1 step. Prints "ok" and the pixel count, or the problems found.
import numpy as np
from PIL import Image

from map_view_raster import input_records, linear_to_srgb, read_frame


def main():
    for f in input_records():
        if f[0] == 'image':
            width, height = int(f[2]), int(f[3])
            image = read_frame(f[1], width, height, np.float64)
        elif f[0] == 'tile':
            tx, ty, tw, th = (int(v) for v in f[1:5])
        elif f[0] == 'layers':
            lw, lh, count = int(f[2]), int(f[3]), int(f[4])
            layers = read_frame(f[1], lw, lh * count, np.uint8).reshape(count, lh, lw, 3)

    first = Image.fromarray(layers[0], 'RGB').resize((tw, th), Image.NEAREST)
    expected = np.rint(linear_to_srgb(np.asarray(first, np.float64) / 255.0))
    drawn = image[ty:ty + th, tx:tx + tw]
    diff = np.abs(drawn - expected).max(axis=-1)
    problems = []
    if (diff > 1).any():
        y, x = np.argwhere(diff > 1)[0]
        problems.append('%d of %d tile pixels differ from the first layer (first at %d, %d: drawn %s, expected %s)'
                        % ((diff > 1).sum(), diff.size, tx + x, ty + y, drawn[y, x], expected[y, x]))
    print('\n'.join(problems) if problems else 'ok %d' % diff.size)


main()
