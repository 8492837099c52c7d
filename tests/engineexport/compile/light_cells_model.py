"""A model of the compiled map's lightmap block and dynamic-light cells.

usage: light_cells_model.py FILE.json

FILE holds "input" (the basis count, the atlas pages of every basis as
width, height and texel words, and the dynamic lights as groups of items:
page, rectangle, bitmaps) and "got" (what the compiler wrote: lightmap bytes,
page records, cell records, light cells, light entries, index list). The
model rebuilds all of it from the input with numpy and prints "ok" or the
first differences.
"""
import json
import sys

import numpy as np

CELL = 8


def texel_bytes(page):
    """The page's texels as an (h, w, 4) array of their little-endian bytes."""
    words = np.array(page["t"], dtype="<u4").reshape(page["h"], page["w"])
    return words.view(np.uint8).reshape(page["h"], page["w"], 4)


def lightmap_block(bases, atlases):
    data = bytearray()
    records = []
    pages = len(atlases[0]) if bases > 0 else 0
    for p in range(pages):
        offset = len(data)
        sizes = [0, 0, 0]
        for b in range(min(bases, 3)):
            t = texel_bytes(atlases[b][p])
            chunk = t[:, :, [2, 1]].tobytes() if b == 2 else t.tobytes()
            data += chunk
            sizes[b] = len(chunk)
        records.append([atlases[0][p]["w"], atlases[0][p]["h"], 1, offset] + sizes)
    return data, records


def covered(item, width, height):
    x, y, w, h = item["rect"]
    c1 = max(min((x + w - 1) // CELL, width // CELL - 1), 0)
    r1 = max(min((y + h - 1) // CELL, height // CELL - 1), 0)
    for row in range(y // CELL, r1 + 1):
        for column in range(x // CELL, c1 + 1):
            yield row * (width // CELL) + column, column, row


def bitmap_texel(item, index, x, y):
    bitmaps = item["bitmaps"]
    if index < 0 or index >= len(bitmaps):
        return 0
    b = bitmaps[index]
    bx, by = x - item["rect"][0], y - item["rect"][1]
    if bx < 0 or by < 0 or bx >= b["w"] or by >= b["h"]:
        return 0
    return b["t"][by * b["w"] + bx]


def byte(word, k):
    return (word >> (8 * k)) & 0xFF


def light_cells(bases, pages, lights):
    marked = [set() for _ in pages]
    for light in lights:
        for group in light:
            for item in group:
                page = pages[item["page"]]
                for cell, _, _ in covered(item, page["w"], page["h"]):
                    marked[item["page"]].add(cell)
    records, record_of = [], {}
    for p in range(len(pages)):
        for cell in sorted(marked[p]):
            record_of[(p, cell)] = len(records)
            records.append([p, cell, 0, 0])
    cells, entries, indices = [], [], []
    lights_of = [[] for _ in records]
    for g, light in enumerate(lights):
        own = {}
        for group in light:
            for item in group:
                page = pages[item["page"]]
                for cell, column, row in covered(item, page["w"], page["h"]):
                    record = record_of[(item["page"], cell)]
                    if record not in own:
                        own[record] = len(cells)
                        cells.append([record, g, [0] * 128, [0] * 128, [0] * 128])
                        lights_of[record].append(g)
                    out = cells[own[record]]
                    x, y, w, h = item["rect"]
                    for ty in range(CELL):
                        for tx in range(CELL):
                            px, py = column * CELL + tx, row * CELL + ty
                            if not (x <= px < x + w and y <= py < y + h):
                                continue
                            i = ty * CELL + tx
                            for b in range(2):
                                s = bitmap_texel(item, b, px, py)
                                out[2][b * 64 + i] = byte(s, 2) | byte(s, 1) << 8 | byte(s, 0) << 16 | byte(s, 3) << 24
                            s = bitmap_texel(item, len(item["bitmaps"]) - 1, px, py)
                            out[3][2 * i] = byte(s, 1) << 8 | byte(s, 2)
                            out[3][2 * i + 1] = byte(s, 3) << 8 | byte(s, 0)
                            if bases > 2:
                                s = bitmap_texel(item, 2, px, py)
                                out[4][2 * i] = byte(s, 2)
                                out[4][2 * i + 1] = byte(s, 1)
        entries.append([len(indices), len(own)])
        for p in range(len(pages)):
            indices += [index for record, index in own.items() if records[record][0] == p]
    for c, record in enumerate(records):
        record[2] = len(indices)
        for g in lights_of[c]:
            found = [i for i, cell in enumerate(cells) if cell[0] == c and cell[1] == g]
            indices.append(found[-1] if found else 0xFFFFFFFF)
        record[3] = len(lights_of[c])
    return records, cells, entries, indices


def main():
    with open(sys.argv[1]) as f:
        doc = json.load(f)
    given, got = doc["input"], doc["got"]
    bases = given["bases"]
    data, pages = lightmap_block(bases, given["atlases"])
    records, cells, entries, indices = light_cells(bases, given["atlases"][0] if bases > 0 else [], given["lights"])
    want = {"bytes": list(data), "pages": pages, "cells": records, "lightCells": cells, "lights": entries,
            "indices": indices}
    problems = []
    for key, value in want.items():
        if got[key] != value:
            if isinstance(value, list) and isinstance(got[key], list) and len(value) == len(got[key]):
                first = next(i for i in range(len(value)) if value[i] != got[key][i])
                problems.append(("%s[%d]: got %s, want %s" % (key, first, got[key][first], value[first]))[:300])
            else:
                problems.append("%s: got %d entries, want %d" % (key, len(got[key]), len(value)))
    print("ok" if not problems else "\n".join(problems))


if __name__ == "__main__":
    main()
