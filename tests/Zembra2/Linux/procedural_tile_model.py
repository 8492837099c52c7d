# Independent model of a procedural material's tile in the material browser,
# for the thumbnail pixel test. Input (argv[1]): lines
#   image <path> <width> <height>        raw 0xAARRGGBB words, rows top-down
#   tile <x> <y> <width> <height>        the tile's image rectangle in the frame
#   gradient <size> <tint>               the uv_gradient texture: size x size
#                                        texels, red = u, green = v, blue = tint,
#                                        u and v as its material drew them
#   background <r> <g> <b>               what the frame held under the tile
# The texture holds linear values as bytes at texel centres. It is a render
# target, whose first row is the bottom one of the drawing (v = 1), so a
# tile sampling it from the top shows v falling downwards, as every surface
# that samples it does. The tile samples it bilinearly (repeat wrap), the browser's program shows it as
# sRGB and an opaque texel covers the background. A texel drawn with alpha
# 0 would let the background through.
# Checks the tile's inner pixels (a band of 8 pixels at the edges, where the
# repeat wrap and the mip levels mix in the far side, is left out) within 3
# steps. Prints "ok" and the checked pixel count, or the problems found.
import numpy as np

from map_view_raster import input_records, linear_to_srgb, read_frame


def bilinear(texels, u, v):
    """Samples a (size, size, 3) texel grid at texture coordinates, repeat wrap."""
    size = texels.shape[0]
    x, y = u * size - 0.5, v * size - 0.5
    x0, y0 = np.floor(x).astype(int), np.floor(y).astype(int)
    fx, fy = (x - x0)[..., None], (y - y0)[..., None]
    at = lambda yy, xx: texels[yy % size, xx % size]
    top = at(y0, x0) * (1 - fx) + at(y0, x0 + 1) * fx
    bottom = at(y0 + 1, x0) * (1 - fx) + at(y0 + 1, x0 + 1) * fx
    return top * (1 - fy) + bottom * fy


def gradient_tile(size, tint, tw, th):
    """The sRGB bytes a tw x th tile of the size x size gradient shows."""
    centres = (np.arange(size) + 0.5) / size
    texels = np.zeros((size, size, 3))
    texels[..., 0] = centres[None, :]
    texels[..., 1] = centres[::-1, None]
    texels[..., 2] = tint
    texels = np.rint(texels * 255.0) / 255.0
    u, v = np.meshgrid((np.arange(tw) + 0.5) / tw, (np.arange(th) + 0.5) / th)
    return np.rint(linear_to_srgb(bilinear(texels, u, v)))


def tile_problems(drawn, expected, tx, ty):
    """The tile's inner pixels (8 pixels in from each edge) against the
    model, within 3 steps."""
    th, tw = drawn.shape[:2]
    inner = (slice(8, th - 8), slice(8, tw - 8))
    diff = np.abs(drawn[inner] - expected[inner]).max(axis=-1)
    bad = diff > 3
    if not bad.any():
        return [], diff.size
    y, x = np.argwhere(bad)[0]
    return ['%d of %d tile pixels differ from the gradient by more than 3 (first at %d, %d: drawn %s, expected %s)'
            % (bad.sum(), bad.size, tx + 8 + x, ty + 8 + y, drawn[inner][y, x], expected[inner][y, x])], diff.size


def main():
    for f in input_records():
        if f[0] == 'image':
            width, height = int(f[2]), int(f[3])
            image = read_frame(f[1], width, height, np.float64)
        elif f[0] == 'tile':
            tx, ty, tw, th = (int(v) for v in f[1:5])
        elif f[0] == 'gradient':
            size, tint = int(f[1]), float(f[2])
        elif f[0] == 'background':
            background = np.array([float(v) for v in f[1:4]])

    expected = gradient_tile(size, tint, tw, th)
    problems, checked = tile_problems(image[ty:ty + th, tx:tx + tw], expected, tx, ty)
    if problems:
        problems[0] += ' (background %s)' % background
    print('\n'.join(problems) if problems else 'ok %d' % checked)


if __name__ == '__main__':
    main()
