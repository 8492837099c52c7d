#!/usr/bin/env python3
"""Brush and patch counts of .map files, for the real-maps run.

usage: qmap_count.py extract PK3 FOLDER   -- every .map of the archive into FOLDER
       qmap_count.py check FOLDER RESULTS  -- compares the reader's RESULTS

RESULTS has one line per file: "<relative path> <ok|failed> <brushes>
<patches> <bytes> <seconds> <cpu seconds>". The counts here come from a line-based parse
of the text of its own: a brush is a block opened inside an entity (a block
holding only a patch counts as one), a patch is a patchDef2 or patchDef3
block. Plane lines, key/value lines and material lines are passed over
whole, so braces inside names do not count.
"""
import os
import sys
import zipfile


def extract(pk3, folder):
    with zipfile.ZipFile(pk3) as archive:
        names = [n for n in archive.namelist() if n.lower().endswith('.map')]
        for name in names:
            target = os.path.normpath(os.path.join(folder, name))
            if not target.startswith(os.path.normpath(folder) + os.sep):
                continue  # a name that climbs out of the folder is not written
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, 'wb') as f:
                f.write(archive.read(name))
    print('extracted %d .map files' % len(names))


def count(text):
    depth = 0
    brushes = patches = 0
    in_comment = False
    for raw in text.split('\n'):
        line = raw.strip()
        if in_comment:
            if '*/' in line:
                in_comment = False
            continue
        if line.startswith('/*'):
            in_comment = '*/' not in line
            continue
        if not line or line.startswith('//') or line.startswith('"') or line.startswith('('):
            continue
        if line == '{':
            depth += 1
            if depth == 2:
                brushes += 1
        elif line == '}':
            depth -= 1
        elif line in ('patchDef2', 'patchDef3'):
            patches += 1
    return brushes, patches


def check(folder, results):
    rows = [line.split() for line in open(results) if line.strip()]
    errors = []
    files = brushes = patches = 0
    largest = None
    for path, state, got_brushes, got_patches, size, seconds, cpu in rows:
        files += 1
        text = open(os.path.join(folder, path), encoding='latin-1').read()
        b, p = count(text)
        if state != 'ok':
            errors.append('%s: the reader failed' % path)
        elif (int(got_brushes), int(got_patches)) != (b, p):
            errors.append('%s: reader %s brushes %s patches, Python %d brushes %d patches' % (
                path, got_brushes, got_patches, b, p))
        brushes += b
        patches += p
        if largest is None or int(size) > int(largest[1]):
            largest = (path, size, seconds, cpu)
    for e in errors:
        print(e)
    print('files=%d brushes=%d patches=%d' % (files, brushes, patches))
    if largest:
        mb = int(largest[1]) / 1e6
        print('largest %s: %.1f MB read in %.3f s, %.3f s of CPU (%.3f s per 10 MB); load average %s' % (
            largest[0], mb, float(largest[2]), float(largest[3]), float(largest[2]) * 10 / mb,
            ' '.join('%.2f' % x for x in os.getloadavg())))
    print('%d passed, %d failed' % (files - len(errors), len(errors)))
    return 1 if errors else 0


def main():
    if sys.argv[1] == 'extract':
        extract(sys.argv[2], sys.argv[3])
        return 0
    return check(sys.argv[2], sys.argv[3])


if __name__ == '__main__':
    sys.exit(main())
