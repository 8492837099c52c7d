// An independent numpy model of a valid lightmap atlas, run over a layout
// given as text:
//   half <0|1>                       whether UVs sit on texel centres
//   page <width> <height>            one line per page, in order
//   group <page> <x> <y> <w> <h> <rotated> <w*h coverage digits, row by row>
//   tri <group> <page> <six UV floats as hex words>
// Every chart must lie on its page apart from the others (one texel of gap),
// and every triangle's UVs inside its chart, touching no other chart's
// texels.
#pragma once

#include "engineexport/lightmap/LightmapGroup.h"
#include "tests/Support/PythonOracle.h"

#include <sstream>
#include <string>

namespace LightmapLayoutCheck {

inline const char* CheckerScript()
{
    return R"PY(
import numpy as np
half = 0; pages = []; groups = []; tris = []
for line in open(sys.argv[1]):
    w = line.split()
    if not w: continue
    if w[0] == 'half': half = int(w[1])
    elif w[0] == 'page': pages.append((int(w[1]), int(w[2])))
    elif w[0] == 'group':
        page, ox, oy, W, H, rot = map(int, w[1:7])
        cov = np.array([c == '1' for c in w[7]], dtype=bool).reshape(H, W)
        groups.append((page, ox, oy, cov.T if rot else cov))
    elif w[0] == 'tri':
        tris.append((int(w[1]), int(w[2]), [f(h) for h in w[3:9]]))
problems = []
labels = [np.full((h, w), -1, dtype=np.int64) for (w, h) in pages]
for gi, (page, ox, oy, bitmap) in enumerate(groups):
    bh, bw = bitmap.shape
    pw, ph = pages[page]
    if ox < 0 or oy < 0 or ox + bw > pw or oy + bh > ph:
        problems.append('group %d outside its page' % gi); continue
    region = labels[page][oy:oy + bh, ox:ox + bw]
    clash = bitmap & (region >= 0)
    if clash.any(): problems.append('group %d covers texels of another chart' % gi)
    region[bitmap] = gi
# One texel of gap: no covered texel has a neighbour (8-connected) covered by another chart.
for p, lab in enumerate(labels):
    h, w = lab.shape
    padded = np.full((h + 2, w + 2), -1, dtype=np.int64); padded[1:-1, 1:-1] = lab
    for dy in (-1, 0, 1):
        for dx in (-1, 0, 1):
            other = padded[1 + dy:1 + dy + h, 1 + dx:1 + dx + w]
            bad = (lab >= 0) & (other >= 0) & (other != lab)
            if bad.any(): problems.append('page %d: charts touch' % p); break
owner = [np.full((h, w), -1, dtype=np.int64) for (w, h) in pages]
for ti, (g, page, uv) in enumerate(tris):
    gpage, ox, oy, bitmap = groups[g]
    if page != gpage: problems.append('tri %d on page %d, its chart on %d' % (ti, page, gpage)); continue
    pw, ph = pages[page]
    pts = np.array([[uv[2 * k] * pw - 0.5 * half, uv[2 * k + 1] * ph - 0.5 * half] for k in range(3)])
    bh, bw = bitmap.shape
    if (pts[:, 0] < ox - 1e-3).any() or (pts[:, 0] > ox + bw - 1 + 1e-3).any() or \
       (pts[:, 1] < oy - 1e-3).any() or (pts[:, 1] > oy + bh - 1 + 1e-3).any():
        problems.append('tri %d UVs outside its chart' % ti)
    # Texel centres strictly inside the triangle.
    x0, y0 = np.floor(pts.min(axis=0)).astype(int); x1, y1 = np.ceil(pts.max(axis=0)).astype(int)
    xs, ys = np.meshgrid(np.arange(max(x0, 0), min(x1, pw - 1) + 1), np.arange(max(y0, 0), min(y1, ph - 1) + 1))
    a, b, c = pts
    det = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])
    if det == 0: continue
    s = ((xs - a[0]) * (c[1] - a[1]) - (ys - a[1]) * (c[0] - a[0])) / det
    t = ((b[0] - a[0]) * (ys - a[1]) - (b[1] - a[1]) * (xs - a[0])) / det
    inside = (s > 1e-4) & (t > 1e-4) & (s + t < 1 - 1e-4)
    cells = owner[page][ys[inside], xs[inside]]
    if ((cells >= 0) & (cells != g)).any(): problems.append('tri %d overlaps another chart\'s triangles' % ti)
    owner[page][ys[inside], xs[inside]] = g
    lab = labels[page][ys[inside], xs[inside]]
    if ((lab >= 0) & (lab != g)).any(): problems.append('tri %d lies on another chart\'s texels' % ti)
print('groups %d tris %d pages %d' % (len(groups), len(tris), len(pages)))
for p in problems[:20]: print(p)
print('problems %d' % len(problems))
)PY";
}

} // namespace LightmapLayoutCheck

// A chart's "group" line.
inline void PutLayoutGroup(std::ostringstream& out, const LightmapGroup& g)
{
    out << "group " << g.page << " " << g.originX << " " << g.originY << " " << g.width << " " << g.height << " "
        << int32_t(g.rotated) << " ";
    for (int32_t y = 0; y < g.height; y++)
        for (int32_t x = 0; x < g.width; x++)
            out << (g.Covered(x, y) ? '1' : '0');
    out << "\n";
}

// The checker's report; its last line is "problems <n>".
inline std::string CheckLayoutDescription(const std::string& description)
{
    return RunPython(std::string(PythonFloatHelpers()) + LightmapLayoutCheck::CheckerScript(), description);
}
