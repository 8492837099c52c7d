# Independent model of the lightmap atlases as the GL textures must hold
# them. Input (argv[1]): lines
#   size <w> <h>
#   halves <path>   uint16 half floats, pages 0, 1, 2 one after the other,
#                   rows top-down, texels R, G, B, A (as the bake leaves them)
#   layers <path>   float32 R, G, B read back from the shared-exponent array
#                   texture: layer 0, then layer 1
#   rg <path>       uint8 R, G read back from the two-channel texture
# Pages 0 and 1 become shared-exponent colours, written here from the
# format's definition: channels clamped to 0 .. 65408 (NaN as 0), m the
# largest; exponent = max(0, biased float exponent of m - 111), one more
# when m x 2^(24 - exponent) rounds above 511; each mantissa is the channel
# x 2^(24 - exponent) rounded half up; the value is mantissa x
# 2^(exponent - 24). Page 2 keeps red and green as bytes: 0 for NaN and
# values not above 0, 255 from 1 on, else floor(v x 255 + 0.5).
# The half floats are decoded by numpy. Prints "ok" or the problems found.
import sys
import numpy as np

RGB9E5_MAX = 65408.0


def shared_exponent(c):
    c = np.nan_to_num(c, nan=0.0, posinf=RGB9E5_MAX, neginf=0.0)
    c = np.clip(c, 0.0, RGB9E5_MAX)
    m = c.max(axis=-1)
    biased = (m.astype(np.float32).view(np.uint32) >> 23) & 0xFF
    exponent = np.maximum(0, biased.astype(np.int64) - 111)
    exponent += np.floor(m * np.ldexp(1.0, 24 - exponent) + 0.5) > 511
    scale = np.ldexp(1.0, 24 - exponent)[..., None]
    mantissa = np.floor(c * scale + 0.5)
    return mantissa / scale


def unit_bytes(v):
    v = np.nan_to_num(v, nan=0.0, posinf=1.0, neginf=0.0)
    return np.where(v >= 1.0, 255, np.where(v > 0.0, np.floor(v * 255.0 + 0.5), 0)).astype(np.uint8)


def report(name, expected, got, problems):
    wrong = np.argwhere(np.any(expected != got, axis=-1))
    if len(wrong):
        y, x = wrong[0][:2]
        problems.append('%s: %d texels differ, first (%d, %d): expected %s, got %s'
                        % (name, len(wrong), x, y, expected[y, x], got[y, x]))


def main():
    files = {}
    for line in open(sys.argv[1]):
        f = line.split()
        if f and f[0] == 'size':
            w, h = int(f[1]), int(f[2])
        elif f:
            files[f[0]] = f[1]
    halves = np.fromfile(files['halves'], dtype='<u2').view('<f2').astype(np.float64).reshape(3, h, w, 4)
    layers = np.fromfile(files['layers'], dtype='<f4').astype(np.float64).reshape(2, h, w, 3)
    rg = np.fromfile(files['rg'], dtype=np.uint8).reshape(h, w, 2)
    problems = []
    with np.errstate(invalid='ignore', over='ignore'):
        for layer in (0, 1):
            report('layer %d' % layer, shared_exponent(halves[layer, ..., :3]), layers[layer], problems)
        report('rg', unit_bytes(halves[2, ..., :2]), rg, problems)
    print('\n'.join(problems) if problems else 'ok')


main()
