/*
 * Exercises splitting a polygon into convex fragments and joining two neighbouring polygons into
 * one. Tessellate returns the fragments and leaves them cached on the polygon in fragIndices and
 * fragPlanes, so the order of editing and tessellating matters in these tests. Small shapes are
 * checked by hand. Random concave ones are written out as text, judged by a Python script in exact
 * fractions, and read back as one verdict per line. Merging runs from a table: a row alters a
 * fresh pair of unit squares, then TryMerge must accept or refuse them and leave both inputs as
 * they were.
 */
#include "editor/edpoly/EdPoly.h"
#include "tests/Support/CoreStartup.h"
#include "tests/Support/LogLines.h"
#include "tests/Support/PythonOracle.h"
#include "tests/editor/edpoly/EdPolyFixtures.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <vector>

using Geom::Vec3;

namespace {

// Copies the run out so that a test can sort it without disturbing the fragment. The numbers are
// positions in the polygon's verts.
std::vector<int> Indices(const EdPoly::Fragment& fragment)
{
    return std::vector<int>(fragment.indices, fragment.indices + fragment.count);
}

// Unit square in z = 0, clockwise seen from +z like the other polygons here. Square(0, 0) and
// Square(1, 0) share the edge x = 1: vertices 2 and 3 of the first are vertices 1 and 0 of the
// second, so the edge runs in opposite directions.
EdPoly Square(float x0, float y0)
{
    return MakePoly({ { x0, y0, 0 }, { x0, y0 + 1, 0 }, { x0 + 1, y0 + 1, 0 }, { x0 + 1, y0, 0 } });
}

} // namespace

TEST(EdPolyTessellate, ConvexAndLShapedPolygons)
{
    CoreStartup core;
    EdPoly triangle = MakePoly({ { 0, 0, 0 }, { 0, 1, 0 }, { 1, 0, 0 } });
    Array<EdPoly::Fragment> fragments = triangle.Tessellate();
    ASSERT_EQ(fragments.Count(), 1);
    EXPECT_EQ(fragments[0].count, 3);

    EdPoly quad = Square(0, 0);
    fragments = quad.Tessellate();
    ASSERT_EQ(fragments.Count(), 1);
    std::vector<int> indices = Indices(fragments[0]);
    // Sorting leaves the starting corner open and still shows that each vertex is used exactly
    // once.
    std::sort(indices.begin(), indices.end());
    EXPECT_EQ(indices, (std::vector<int>{ 0, 1, 2, 3 }));
    // The cache: vertex count, fragment count, then the index run.
    EXPECT_EQ(quad.fragIndices[0], 4);
    EXPECT_EQ(quad.fragIndices[1], 1);
    // This 4 is the size of the first fragment, stored ahead of its indices; it equals the vertex
    // count here because the whole square is one fragment.
    EXPECT_EQ(quad.fragIndices[2], 4);
    EXPECT_EQ(quad.fragPlanes.Count(), 1);

    // The corner at index 3, (1, 1), bends inward, so one convex piece cannot cover the shape and
    // two is the least possible.
    EdPoly lShape = MakePoly({ { 0, 0, 0 }, { 0, 2, 0 }, { 1, 2, 0 }, { 1, 1, 0 }, { 2, 1, 0 }, { 2, 0, 0 } });
    fragments = lShape.Tessellate();
    ASSERT_EQ(fragments.Count(), 2);
    std::vector<int> covered;
    for (const EdPoly::Fragment& f : fragments) {
        EdPoly piece;
        lShape.MakeFragment(f, piece);
        EXPECT_TRUE(piece.IsConvex(0.0f, 0.0f));
        // The normals are compared exactly: a piece has to carry the normal of the polygon it came
        // from.
        EXPECT_EQ(piece.plane.n, lShape.plane.n);
        EXPECT_EQ(piece.materialIndex, lShape.materialIndex);
        for (int i : Indices(f))
            covered.push_back(i);
    }
    // The ends of the cut belong to both pieces, so repeats are dropped before checking that no
    // vertex was left out.
    std::sort(covered.begin(), covered.end());
    covered.erase(std::unique(covered.begin(), covered.end()), covered.end());
    EXPECT_EQ(covered, (std::vector<int>{ 0, 1, 2, 3, 4, 5 }));

    EdPoly patch = MakePatch(3, 3, [](int32_t r, int32_t c) { return Vec3{ float(c), float(r), 0 }; });
    EXPECT_EQ(patch.Tessellate().Count(), 0);
}

TEST(EdPolyTessellate, StaleCacheAndUnmappableVertices)
{
    CoreStartup core;
    EdPoly poly = Square(0, 0);
    // Fills the cache for four vertices; the blocks below depend on it being there.
    poly.Tessellate();
    {
        // A moved vertex with the same count goes unnoticed by the cache.
        LogLines log;
        poly.verts[0].pos.x = -0.5f;
        poly.Tessellate();
        EXPECT_EQ(log.Count("tess cache vertex count mismatch!"), 0);
    }
    {
        LogLines log;
        EdPolyVertex extra = poly.verts[3];
        extra.pos = { 1, -0.5f, 0 };
        // A fifth vertex changes the count, which is what the cache is checked against. The next
        // call has to log the mismatch once and rebuild, after which the cache starts with 5.
        poly.verts.Add(extra);
        Array<EdPoly::Fragment> fragments = poly.Tessellate();
        EXPECT_EQ(log.Count("tess cache vertex count mismatch! cached: 4 actual: 5"), 1);
        EXPECT_EQ(poly.fragIndices[0], 5);
        EXPECT_GE(fragments.Count(), 1);
    }
    {
        // A NaN position leaves no fragment that uses it (the triangulation
        // may give none at all).
        EdPoly bad = MakePoly({ { 0, 0, 0 }, { 0, 2, 0 }, { 1, 2, 0 }, { 1, 1, 0 }, { 2, 1, 0 }, { 2, 0, 0 } });
        // Set after MakePoly, so the plane was still fitted from finite positions and just the
        // tessellation meets the NaN.
        bad.verts[4].pos.x = std::numeric_limits<float>::quiet_NaN();
        Array<EdPoly::Fragment> fragments = bad.Tessellate();
        for (const EdPoly::Fragment& f : fragments)
            for (int i : Indices(f))
                EXPECT_NE(i, 4);
    }
}

// Random concave polygons: every fragment is convex (up to the merge
// tolerance), the fragments' areas add up exactly to the polygon's and no
// two overlap, all decided in rational arithmetic on the same floats.
TEST(EdPolyTessellate, FragmentsTileRandomConcavePolygons)
{
    CoreStartup core;
    std::mt19937 rng(77);
    std::ostringstream input;
    const int kCases = 200;
    for (int c = 0; c < kCases; c++) {
        // Between 8 and 32 vertices.
        int n = 8 + int(rng() % 25);
        std::vector<Vec3> points = RandomStarPolygon(rng, n);
        EdPoly poly;
        // Calls Build directly because MakePoly takes a braced list, not a vector.
        poly.Build(n, points.data(), EdPoly::kPlaneEpsilon);
        Array<EdPoly::Fragment> fragments = poly.Tessellate();
        // A case is one line: the vertex count, x and y of each vertex, the fragment count, then
        // for each fragment its size and indices. The script walks the words in this order, so
        // both sides must change together. z is left out because it is 0.
        input << n << ' ';
        for (const Vec3& p : points) {
            PutFloat(input, p.x);
            PutFloat(input, p.y);
        }
        input << fragments.Count();
        for (const EdPoly::Fragment& f : fragments) {
            input << ' ' << f.count;
            for (int i : Indices(f))
                input << ' ' << i;
        }
        input << '\n';
    }
    // Areas are compared with no allowance, since edges shared by two fragments cancel exactly in
    // the sum. For distances, the cross product is the distance times the edge length, so both
    // sides are squared to avoid a root that fractions cannot hold. With an edge of length 2 and a
    // point 0.0005 outside it, c is 0.001 and c * c is 1e-6, under the limit of about 3e-6, so the
    // point passes.
    std::string output = RunPython(std::string(PythonFloatHelpers()) + R"PY(
from fractions import Fraction as F
def area2(p):
    return sum(p[i][0] * p[(i + 1) % len(p)][1] - p[(i + 1) % len(p)][0] * p[i][1] for i in range(len(p)))
def cross(o, a, b):
    return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0])
# Merging accepts a corner that bends outward by at most t, so convexity and
# separation are decided with that allowance: x lies inside the edge line
# (a, b) or within t of it.
t = F(1, 1152)
def inside(a, b, x, sign):
    c = cross(a, b, x) * sign
    return c >= 0 or c * c <= t * t * ((b[0] - a[0]) ** 2 + (b[1] - a[1]) ** 2)
def outside(a, b, x, sign):
    c = cross(a, b, x) * sign
    return c <= 0 or c * c <= t * t * ((b[0] - a[0]) ** 2 + (b[1] - a[1]) ** 2)
def convex(p, sign):
    return all(inside(p[i], p[(i + 1) % len(p)], x, sign) for i in range(len(p)) for x in p)
def separated(p, q, sign):
    # Some edge line of p has all of q on its outer side or on it.
    for i in range(len(p)):
        a, b = p[i], p[(i + 1) % len(p)]
        if all(outside(a, b, x, sign) for x in q):
            return True
    return False
for case, line in enumerate(open(sys.argv[1])):
    w = line.split()
    n = int(w[0])
    pts = [(F(f(w[1 + 2 * i])), F(f(w[2 + 2 * i]))) for i in range(n)]
    at = 1 + 2 * n
    count = int(w[at]); at += 1
    frags = []
    for _ in range(count):
        k = int(w[at]); frags.append([pts[int(x)] for x in w[at + 1:at + 1 + k]]); at += 1 + k
    whole = area2(pts)
    sign = 1 if whole > 0 else -1
    problems = []
    if any(not convex(p, sign) for p in frags): problems.append('non-convex')
    if sum(area2(p) for p in frags) != whole: problems.append('area')
    for i in range(len(frags)):
        for j in range(i + 1, len(frags)):
            if not (separated(frags[i], frags[j], sign) or separated(frags[j], frags[i], sign)):
                problems.append('overlap %d %d' % (i, j))
    print(case, ' '.join(problems) if problems else 'ok')
)PY",
                                   input.str());
    std::istringstream lines(output);
    std::string line;
    int checked = 0;
    while (std::getline(lines, line)) {
        EXPECT_NE(line.find(" ok"), std::string::npos) << line;
        checked++;
    }
    // Without this count, a script that printed nothing would pass, as the loop above would check
    // nothing.
    EXPECT_EQ(checked, kCases);
}

TEST(EdPolyMerge, Cases)
{
    CoreStartup core;
    struct Case {
        const char* name;
        // Edits the two squares in place before the merge; either may be replaced altogether.
        std::function<void(EdPoly& p, EdPoly& o)> change;
        // Passed on to TryMerge. When true, a different lightmap index or different lightmap
        // coordinates on the shared edge prevent the merge; when false, neither does.
        bool sameLightmap;
        bool merges;
    };
    // Turns off the matrix mapping and sets uv to the position, so the texture runs on evenly from
    // one square into the next.
    auto unmapped = [](EdPoly& poly) {
        poly.flags &= ~EdPoly::UvMatrix;
        for (EdPolyVertex& v : poly.verts)
            v.uv = { v.pos.x, v.pos.y };
    };
    // Most rows change one property of an otherwise mergeable pair. The mapping row shows how
    // strict the comparison is, as a shift of 1e-7 is refused, and the paint row changes a vertex
    // that is not on the shared edge.
    const Case cases[] = {
        { "equal neighbours", [](EdPoly&, EdPoly&) {}, false, true },
        { "patch", [](EdPoly&, EdPoly& o) { o = MakePatch(3, 3, [](int32_t r, int32_t c) { return Vec3{ float(c), float(r), 0 }; }); },
          false, false },
        { "other lightmap, asked", [](EdPoly&, EdPoly& o) { o.lightmapIndex = 3; }, true, false },
        { "other lightmap, not asked", [](EdPoly&, EdPoly& o) { o.lightmapIndex = 3; }, false, true },
        { "lightmap coordinates differ at the edge",
          [](EdPoly&, EdPoly& o) { o.verts[0].lightmapUv = { 0.5f, 0.5f }; }, true, false },
        { "lightmap coordinates differ, not asked",
          [](EdPoly&, EdPoly& o) { o.verts[0].lightmapUv = { 0.5f, 0.5f }; }, false, true },
        { "off the plane",
          [](EdPoly&, EdPoly& o) {
              // Vertex 3 is the far corner (2, 0), so the shared edge still matches and the height
              // alone decides.
              o.verts[3].pos.z = 0.01f;
          },
          false, false },
        { "one flag bit", [](EdPoly&, EdPoly& o) { o.flags |= EdPoly::NoCameraTrace; }, false, false },
        { "material", [](EdPoly&, EdPoly& o) { o.materialIndex = 2; }, false, false },
        { "mapping", [](EdPoly&, EdPoly& o) { o.texOrigin.z = 1e-7f; }, false, false },
        { "group", [](EdPoly&, EdPoly& o) { o.groupId = 5; }, false, false },
        { "link", [](EdPoly&, EdPoly& o) { o.linkPoly = 5; }, false, false },
        { "two shared edges",
          [](EdPoly& p, EdPoly& o) {
              o = p;
              // Reversing the copy makes its edges run against those of p, as edges of true
              // neighbours do, so all four edges are shared.
              o.verts.Reverse();
          },
          false, false },
        { "texture mirrored across the edge",
          [&](EdPoly& p, EdPoly& o) {
              unmapped(p);
              unmapped(o);
              // On the shared edge x = 1 both sides have u = 1, so the edge itself matches. At x =
              // 2 the texture of p would continue to u = 2 while o has 0, so comparing the edge
              // alone would miss the mirroring.
              for (EdPolyVertex& v : o.verts)
                  v.uv.x = 2.0f - v.pos.x;
          },
          false, false },
        { "stored texture continuing across the edge",
          [&](EdPoly& p, EdPoly& o) {
              unmapped(p);
              unmapped(o);
          },
          false, true },
        { "unequal paint weights", [](EdPoly& p, EdPoly&) { p.verts[0].weightR = 9; }, false, false },
        { "degenerate corner",
          [](EdPoly& p, EdPoly& o) {
              // p is two units tall with an extra vertex halfway up its right side, and o covers
              // just the lower half. The joined outline would run (1, 2), (1, 1), (2, 1) and turn
              // inward there.
              p = MakePoly({ { 0, 0, 0 }, { 0, 2, 0 }, { 1, 2, 0 }, { 1, 1, 0 }, { 1, 0, 0 } });
              o = MakePoly({ { 1, 0, 0 }, { 1, 1, 0 }, { 2, 1, 0 }, { 2, 0, 0 } });
          },
          false, false },
        { "non-convex result",
          [](EdPoly&, EdPoly& o) { o = MakePoly({ { 1, 0, 0 }, { 1, 1, 0 }, { 2, 2, 0 }, { 2, -1, 0 } }); }, false,
          false },
    };
    for (const Case& c : cases) {
        EdPoly p = Square(0, 0), o = Square(1, 0);
        c.change(p, o);
        // Copied after the change, so a difference found below comes from TryMerge and not from
        // the table row.
        EdPoly pBefore = p, oBefore = o;
        EdPoly out;
        EXPECT_EQ(p.TryMerge(out, o, c.sameLightmap), c.merges) << c.name;
        EXPECT_EQ(Positions(p), Positions(pBefore)) << c.name;
        EXPECT_EQ(Positions(o), Positions(oBefore)) << c.name;
        EXPECT_EQ(p.flags, pBefore.flags) << c.name;
        if (c.merges) {
            // The first square's ring, then the second's far side; the
            // shared vertices appear once and the collinear corners stay.
            EXPECT_EQ(Positions(out), (std::vector<Vec3>{ { 0, 0, 0 }, { 0, 1, 0 }, { 1, 1, 0 }, { 2, 1, 0 }, { 2, 0, 0 },
                                                          { 1, 0, 0 } }))
                << c.name;
            // The first square ends at x = 1, so a 2 shows that the bounds cover both.
            EXPECT_EQ(out.bounds.maxv.x, 2.0f) << c.name;
        }
    }
}

TEST(EdPolyMerge, PointOnLine)
{
    EXPECT_TRUE(EdPoly::IsPointOnLine({ 1, 1, 0 }, { 0, 0, 0 }, { 2, 2, 0 }));
    // About 0.00035 from the line, which is within tolerance; the 1.01 below is about 0.007 away
    // and is not.
    EXPECT_TRUE(EdPoly::IsPointOnLine({ 1, 1.0005f, 0 }, { 0, 0, 0 }, { 2, 2, 0 }));
    EXPECT_FALSE(EdPoly::IsPointOnLine({ 1, 1.01f, 0 }, { 0, 0, 0 }, { 2, 2, 0 }));
    // Two equal points give no direction for a line, and the answer is false.
    EXPECT_FALSE(EdPoly::IsPointOnLine({ 1, 1, 0 }, { 0, 0, 0 }, { 0, 0, 0 }));
}
