// Whole layouts of generated meshes, checked by an independent numpy model
// of what a valid atlas is, and compared across worker counts.
#include "engineexport/lightmap/LightmapBuilder.h"
#include "tests/Support/CoreStartup.h"
#include "tests/Support/PythonOracle.h"
#include "tests/engineexport/lightmap/LightmapTestScenes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

using namespace LightmapTestScenes;
using Geom::Vec3;

namespace {

class LightmapLayout : public ::testing::Test {
protected:
    CoreStartup core;
};

void AddScene(LightmapBuilder& b)
{
    AddTerrain(b, 24, 12.0f, 0, 5);
    int32_t poly = 0;
    AddBox(b, { 2, 2, 3 }, { 5, 4, 6 }, 1, 2, poly);
    AddBox(b, { 7, 1, 2 }, { 8, 9, 3 }, 2, 1, poly);
}

// The layout as text for the checker: pages, groups with their coverage in
// page orientation, triangles with group, page and UVs.
std::string DescribeLayout(const LightmapBuilder& b)
{
    std::ostringstream out;
    out << "half " << ((b.settings.flags & kLightmapNoHalfTexelOffset) ? 0 : 1) << "\n";
    for (const AtlasPage& page : b.atlasSets[0].pages)
        out << "page " << page.texels.width << " " << page.texels.height << "\n";
    for (const RefPtr<LightmapGroup>& g : b.groups) {
        out << "group " << g->page << " " << g->originX << " " << g->originY << " " << g->width << " " << g->height
            << " " << int32_t(g->rotated) << " ";
        for (int32_t y = 0; y < g->height; y++)
            for (int32_t x = 0; x < g->width; x++)
                out << (g->Covered(x, y) ? '1' : '0');
        out << "\n";
    }
    for (const LightmapTriangle& t : b.triangles) {
        out << "tri " << t.group << " " << t.page;
        for (const Geom::Vec2& uv : t.lightmapUv) {
            out << " ";
            PutFloat(out, uv.x);
            PutFloat(out, uv.y);
        }
        out << "\n";
    }
    return out.str();
}

const char* kChecker = R"PY(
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

void CheckLayout(const LightmapBuilder& b, const char* name)
{
    std::string script = std::string(PythonFloatHelpers()) + kChecker;
    std::string report = RunPython(script, DescribeLayout(b));
    EXPECT_NE(report.find("problems 0\n"), std::string::npos) << name << "\n" << report;
    EXPECT_EQ(report.find("groups 0 "), std::string::npos) << name;
}

} // namespace

// A model's second UV set (flags 0x700) and a map's default bake: every
// chart on its page, apart from the others, with its UVs inside it.
TEST_F(LightmapLayout, ChartsDisjointOnTheirPages)
{
    LightmapSettings uv2 = MakeModelUvLightmapSettings(1.0f);
    LightmapBuilder model(uv2);
    AddScene(model);
    ASSERT_TRUE(model.Build(true, true));
    EXPECT_GT(model.groups.count, 3);
    CheckLayout(model, "model UV2");

    LightmapSettings map;
    map.flags |= kLightmapKeepGroups;
    map.atlasSize = 256;
    LightmapBuilder world(map);
    AddScene(world);
    ASSERT_TRUE(world.Build(false, false));
    EXPECT_GT(world.atlasSets[0].pages.count, 1);
    CheckLayout(world, "default bake");
}

// Pages, UVs and groups do not depend on how many workers the job system has.
TEST_F(LightmapLayout, SameResultForAnyWorkerCount)
{
    JobSystem* jobs = GetJobSystem();
    ASSERT_NE(jobs, nullptr);
    int32_t original = jobs->GetNumWorkers();
    std::string reference;
    std::vector<uint16_t> referencePage;
    for (int32_t workers : { 1, 2, 8 }) {
        jobs->Start(workers);
        LightmapSettings s = MakeModelUvLightmapSettings(1.0f);
        LightmapBuilder b(s);
        AddScene(b);
        ASSERT_TRUE(b.Build(true, true));
        std::string layout = DescribeLayout(b);
        const Image::HalfBitmap& page = b.atlasSets[0].pages[0].texels;
        std::vector<uint16_t> texels(size_t(page.pixels.count) * 4);
        std::memcpy(texels.data(), page.pixels.data, texels.size() * 2);
        for (const RefPtr<LightmapGroup>& g : b.groups) {
            layout += " runs";
            for (int32_t r = 0; r < g->runTriangles.count; r++)
                layout += " " + std::to_string(g->runTriangles[r]) + ":" + std::to_string(g->runLengths[r]);
        }
        if (reference.empty()) {
            reference = layout;
            referencePage = texels;
        } else {
            EXPECT_TRUE(layout == reference) << workers << " workers";
            EXPECT_TRUE(texels == referencePage) << workers << " workers";
        }
    }
    jobs->Start(original);
}
