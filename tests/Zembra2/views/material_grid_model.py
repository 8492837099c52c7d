# Layout model of the material browser's grid, written from the rules
# rather than from the code: tiles fill rows of a fixed capacity, each tile
# keeps its preview texture's aspect, and only tiles reaching into the
# visible height are listed.
#
# Input (argv[1]): a line "grid <width> <height> <scroll request> <filter or ->",
# then one line per material in cache order:
# "<name or -> <hidden 0/1> <texture width> <texture height>" (0 0: none).
# Output: "scroll <offset> shown <0/1> range <max>", then one line per drawn
# tile: "<name> <x> <y> <w> <h>".
import sys

TILE = 192
COLUMN = TILE + 16          # tile and the gap after it
ROW = TILE + 38             # tile and its two label lines


def row_capacity(width):
    # A row takes another tile while its last tile's left edge plus two
    # tiles and a 32-pixel margin still fits the width; the first always fits.
    n = 1
    while 16 + COLUMN * (n - 1) + 2 * TILE + 32 <= width:
        n += 1
    return n


def image_size(tw, th):
    if tw <= 0 or th <= 0 or tw == th:
        return TILE, TILE
    if tw > th:
        return TILE, TILE * th // tw
    return TILE * tw // th, TILE


def round_half_away(v):
    return int(v + 0.5) if v >= 0 else -int(-v + 0.5)


def layout(width, height, request, flt, materials):
    """materials: (name, hidden, texture width, texture height) in cache
    order. Returns the scroll offset, whether the scroll bar shows, its range
    and the drawn tiles as (index into materials, x, y, w, h)."""
    shown = [(i, name, tw, th) for i, (name, hidden, tw, th) in enumerate(materials)
             if not name.startswith('*') and not hidden and flt in name]
    n = row_capacity(width)
    count = len(shown)
    content = 16 + (count // n) * ROW + (TILE + 22 if count % n else 0) + 8
    has_bar = content > height
    top = max(0, content - height) if has_bar else 0
    scroll = round_half_away(min(max(request, 0.0), top)) if has_bar else 0
    tiles = []
    for k, (i, name, tw, th) in enumerate(shown):
        x = 16 + COLUMN * (k % n)
        y = 16 - scroll + ROW * (k // n)
        if y >= height or y + TILE < 0:
            continue
        w, h = image_size(tw, th)
        tiles.append((i, x, y, w, h))
    return scroll, has_bar, top, tiles


def main():
    lines = open(sys.argv[1]).read().splitlines()
    _, width, height, request, flt = lines[0].split(' ', 4)
    materials = []
    for line in lines[1:]:
        name, hidden, tw, th = line.split(' ')
        materials.append(('' if name == '-' else name, hidden == '1', int(tw), int(th)))
    scroll, has_bar, top, tiles = layout(int(width), int(height), float(request), '' if flt == '-' else flt,
                                         materials)
    out = ['scroll %d shown %d range %d' % (scroll, 1 if has_bar else 0, top)]
    for i, x, y, w, h in tiles:
        out.append('%s %d %d %d %d' % (materials[i][0] or '-', x, y, w, h))
    print('\n'.join(out))


if __name__ == '__main__':
    main()
