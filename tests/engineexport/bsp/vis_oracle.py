"""Oracles for the portal and visibility tests, written apart from the
map compiler.

Input (the file named by argv[1]), one record a line:
  poly <structural 0|1> <n> x y z ...   a convex polygon of the layout
  pair ax ay az bx by bz                a segment to test
Output:
  volume <numerator> <denominator>      the volume the closed surface of the
                                        structural polygons encloses, exact
  pair <1 when the segment touches no structural polygon, else 0>
                                        one line per pair, in input order

The volume is the divergence theorem over the fan triangles of every
polygon, in exact rationals. The segment test is numpy: each segment
against every triangle; touching an edge counts as blocked.
"""
import sys
from fractions import Fraction

import numpy as np


def main():
    polys, pairs = [], []
    with open(sys.argv[1]) as f:
        for line in f:
            v = line.split()
            if not v:
                continue
            if v[0] == 'poly':
                n = int(v[2])
                pts = [tuple(float(x) for x in v[3 + 3 * k:6 + 3 * k]) for k in range(n)]
                polys.append((int(v[1]), pts))
            elif v[0] == 'pair':
                pairs.append([float(x) for x in v[1:7]])

    triangles = []
    six_volume = Fraction(0)
    for structural, pts in polys:
        if not structural:
            continue
        exact = [tuple(Fraction(c) for c in p) for p in pts]
        for k in range(1, len(pts) - 1):
            a, b, c = exact[0], exact[k], exact[k + 1]
            six_volume += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0])
                           + a[2] * (b[0] * c[1] - b[1] * c[0]))
            triangles.append((pts[0], pts[k], pts[k + 1]))
    volume = abs(six_volume) / 6
    out = ['volume %d %d' % (volume.numerator, volume.denominator)]

    if pairs and triangles:
        tri = np.array(triangles, dtype=np.float64)          # (T, 3, 3)
        v0, e1, e2 = tri[:, 0], tri[:, 1] - tri[:, 0], tri[:, 2] - tri[:, 0]
        eps = 1e-7
        for seg in pairs:
            a = np.array(seg[:3]); b = np.array(seg[3:])
            d = b - a
            h = np.cross(d, e2)
            det = np.einsum('ij,ij->i', e1, h)
            ok = np.abs(det) > 1e-12
            inv = np.where(ok, 1.0 / np.where(ok, det, 1.0), 0.0)
            s = a - v0
            u = np.einsum('ij,ij->i', s, h) * inv
            q = np.cross(s, e1)
            w = (q @ d) * inv
            t = np.einsum('ij,ij->i', e2, q) * inv
            hit = ok & (u >= -eps) & (w >= -eps) & (u + w <= 1 + eps) & (t >= -eps) & (t <= 1 + eps)
            # A segment lying in a wall's plane counts as blocked as well.
            n = np.cross(e1, e2)
            da = np.einsum('ij,ij->i', n, a - v0)
            db = np.einsum('ij,ij->i', n, b - v0)
            coplanar = (~ok) & (np.abs(da) < 1e-9) & (np.abs(db) < 1e-9)
            out.append('pair %d' % (0 if (hit.any() or coplanar.any()) else 1))
    else:
        out.extend('pair 1' for _ in pairs)
    sys.stdout.write('\n'.join(out) + '\n')


main()
