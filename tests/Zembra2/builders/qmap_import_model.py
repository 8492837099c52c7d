#!/usr/bin/env python3
"""What importing a .map file into the editor's map must give, read from the
map text by the map reader tests' own parser (qmap_model.py) and the content
rules of the import.

usage: qmap_import_model.py MAP_PATH SCALE [CLIP_MATERIALS]

Prints, in this order:
  brush <csgType> <polygons>      one per imported CSG brush, in import order
  patch <points per row> <points> one per patch, in import order
  light <intensity> <noflood>     one per light entity with an origin
  start <angle>                   one per player start with an origin
  dummy <noflood>                 one per other entity with an origin
A map without a worldspawn prints "none"; one the parser cannot read
"unparsed". Brushes come from the worldspawn, then from func_group / Group entities and
func_detail / func_wall entities (the latter marked as detail); a brush is
imported when its contents (the OR of its faces') has no bit outside
0x10000001 or a bit of 0x28000038. Intensities are float32 values.
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'Import'))
import qmap_model  # noqa: E402

PLAIN, ALWAYS, NONSOLID, DETAIL = 0x10000001, 0x28000038, 0x20000038, 0x8000000


def f32(x):
    return np.float32(x)


def face_contents(face, clips):
    if face['material'] in qmap_model.TOOLS or face['material'] in clips:
        return 2
    return face.get('contents', 0)


def csg_type(contents):
    if contents & NONSOLID:
        return 4
    if contents & DETAIL:
        return 3
    return 2


def main():
    text = open(sys.argv[1]).read()
    scale = f32(float(sys.argv[2]))
    clips = set(c for c in (sys.argv[3].split(',') if len(sys.argv) > 3 else []) if c)
    try:
        entities = qmap_model.parse(text)
    except (AssertionError, IndexError, ValueError, AttributeError):
        print('unparsed')  # a form the parser of the generated maps does not know
        return
    worlds = [e for e in entities if e['keys'].get('classname') == 'worldspawn']
    if not worlds:
        print('none')  # nothing is imported
        return
    world = worlds[0]
    collected = [(b, 0) for b in world['brushes']]
    for e in entities:
        name = e['keys'].get('classname')
        if name in ('func_group', 'Group'):
            collected += [(b, 0) for b in e['brushes']]
        elif name in ('func_detail', 'func_wall'):
            collected += [(b, DETAIL) for b in e['brushes']]
    brushes, patches = [], []
    for brush, extra in collected:
        for p in brush['patches']:
            rows = p['rows']
            patches.append('patch %d %d' % (len(rows[0]), sum(len(r) for r in rows)))
        contents = extra
        for face in brush['faces']:
            contents |= face_contents(face, clips)
        if brush['faces'] and ((contents & ~PLAIN) == 0 or contents & ALWAYS):
            # A face whose plane does not cut the brush has no polygon.
            planes = [qmap_model.plane_of(f, scale) for f in brush['faces']]
            faces = sum(1 for j in range(len(planes)) if len(qmap_model.polygon_points(planes, j)) >= 3)
            brushes.append('brush %d %d' % (csg_type(contents), faces))
    actors = []
    for e in entities:
        keys = e['keys']
        if 'origin' not in keys:
            continue
        name = keys.get('classname', '')
        noflood = 1 if 'noflood' in keys or 'noFlood' in keys else 0
        if name in ('light', 'Light'):
            value = keys.get('intensity', keys.get('light'))
            intensity = f32(1.0) if value is None else f32(f32(float(value)) / scale)
            actors.append('light %.9g %d' % (intensity, noflood))
        elif name in ('info_player_start', 'PlayerStart'):
            actors.append('start %.9g' % f32(float(keys.get('angle', '0'))))
        else:
            actors.append('dummy %d' % noflood)
    order = {'light': 0, 'start': 1, 'dummy': 2}
    actors.sort(key=lambda line: order[line.split()[0]])
    print('\n'.join(brushes + patches + actors))


if __name__ == '__main__':
    main()
