# The material grid's frame against a numpy picture of the layout model:
# argv[1] the grid settings and materials (as for material_grid_model.py,
# each material line with its colour as a fifth word, rrggbb), argv[2] the
# frame read back (PNG), argv[3] the active material's name. Prints "ok" and
# the number of tiles, or the first wrong pixel.
import importlib.util
import os
import sys

import numpy as np
from PIL import Image

here = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location(
    'material_grid_model', os.path.join(here, '..', 'views', 'material_grid_model.py'))
model = importlib.util.module_from_spec(spec)
spec.loader.exec_module(model)

HIGHLIGHT = (0x40, 0x80, 0x40)


def main():
    lines = open(sys.argv[1]).read().splitlines()
    _, width, height, request, flt = lines[0].split(' ', 4)
    width, height = int(width), int(height)
    materials, colours, textured = [], [], []
    for line in lines[1:]:
        name, hidden, tw, th, colour = line.split(' ')
        materials.append(('' if name == '-' else name, hidden == '1', int(tw), int(th)))
        colours.append(tuple(int(colour[k:k + 2], 16) for k in (0, 2, 4)))
        textured.append(int(tw) > 0)
    scroll, _, _, tiles = model.layout(width, height, float(request), '' if flt == '-' else flt, materials)

    expected = np.zeros((height, width, 3), dtype=np.uint8)
    for i, x, y, w, h in tiles:
        if materials[i][0] == sys.argv[3]:
            x0, y0, x1, y1 = max(x - 8, 0), max(y - 8, 0), min(x + w + 8, width), min(y + h + 8, height)
            if x1 > x0 and y1 > y0:
                expected[y0:y1, x0:x1] = HIGHLIGHT
        if textured[i]:
            x0, y0, x1, y1 = max(x, 0), max(y, 0), min(x + w, width), min(y + h, height)
            if x1 > x0 and y1 > y0:
                expected[y0:y1, x0:x1] = colours[i]

    frame = np.asarray(Image.open(sys.argv[2]).convert('RGB'))
    if frame.shape != expected.shape:
        print('shape', frame.shape, expected.shape)
        return
    wrong = np.argwhere(np.any(frame != expected, axis=2))
    if len(wrong):
        y, x = wrong[0]
        print('pixel', x, y, 'is', tuple(frame[y, x]), 'expected', tuple(expected[y, x]), 'wrong', len(wrong))
        return
    print('ok', len(tiles))


main()
