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


def main():
    lines = open(sys.argv[1]).read().splitlines()
    _, width, height, request, flt = lines[0].split(' ', 4)
    width, height, request = int(width), int(height), float(request)
    flt = '' if flt == '-' else flt
    shown = []
    for line in lines[1:]:
        name, hidden, tw, th = line.split(' ')
        name = '' if name == '-' else name
        if name.startswith('*') or hidden == '1' or flt not in name:
            continue
        shown.append((name, int(tw), int(th)))

    n = row_capacity(width)
    count = len(shown)
    content = 16 + (count // n) * ROW + (TILE + 22 if count % n else 0) + 8
    has_bar = content > height
    top = max(0, content - height) if has_bar else 0
    scroll = round_half_away(min(max(request, 0.0), top)) if has_bar else 0

    out = ['scroll %d shown %d range %d' % (scroll, 1 if has_bar else 0, top)]
    for i, (name, tw, th) in enumerate(shown):
        x = 16 + COLUMN * (i % n)
        y = 16 - scroll + ROW * (i // n)
        if y >= height or y + TILE < 0:
            continue
        w, h = image_size(tw, th)
        out.append('%s %d %d %d %d' % (name or '-', x, y, w, h))
    print('\n'.join(out))


main()
