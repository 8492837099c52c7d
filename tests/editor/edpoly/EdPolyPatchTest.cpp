/*
 * Exercises patches: grids of control vertices, stored row by row, from which a finer grid of
 * tessellation vertices is made. MakePatch builds both, and a test that edits control vertices
 * afterwards must call UpdateBounds, FitPlane or BuildPatchTessellation before it reads tessVerts,
 * tessWidth or the plane again. The shape of the surface is judged by a numpy model fed through
 * text. The other tests pin down grid sizes, the subdivision and optimising steps, triangle
 * choice, borders, normals, transposing, and which baked data outlives a rebuild.
 */
#include "editor/edpoly/EdPoly.h"
#include "tests/Support/PythonOracle.h"
#include "tests/editor/edpoly/EdPolyFixtures.h"

#include <cmath>
#include <sstream>
#include <string>

using Geom::Vec3;

namespace {

// Every tessellation vertex against the biquadratic Bezier surface of the
// control grid, evaluated by numpy at the vertex's patch parameter; and the
// plane as the mean of the cells' unit triangle normals.
const char* kSurfaceModel = R"PY(
import numpy as np
words = open(sys.argv[1]).read().split(); at = 0
def ints(k):
    global at
    out = [int(x) for x in words[at:at + k]]; at += k
    return out
def take(k):
    global at
    out = np.array([f(x) for x in words[at:at + k]], dtype=np.float64); at += k
    return out
def basis(x):
    return np.array([(1 - x) ** 2, 2 * x * (1 - x), x * x])
def along(n, s):
    # The block of whole quadratic spans that parameter s falls in, and the
    # local parameter there; a line of one point has no span.
    spans = (n - 1) // 2
    if spans == 0:
        return 0, None
    x = s * spans
    block = min(int(np.floor(x)), spans - 1)
    return 2 * block, x - block
def surface(grid, s, t):
    h, w, _ = grid.shape
    c, u = along(w, s)
    r, v = along(h, t)
    bu = basis(u) if u is not None else np.array([1.0])
    bv = basis(v) if v is not None else np.array([1.0])
    block = grid[r:r + len(bv), c:c + len(bu)]
    return np.einsum('i,j,ijk->k', bv, bu, block)
cases = ints(1)[0]
for _ in range(cases):
    w, h, tw, th = ints(4)
    grid = take(3 * w * h).reshape(h, w, 3)
    tess = take(5 * tw * th).reshape(th, tw, 5)
    scale = max(1.0, np.abs(grid).max())
    worst = 0.0
    for row in tess:
        for x, y, z, s, t in row:
            worst = max(worst, np.linalg.norm(surface(grid, s, t) - [x, y, z]) / scale)
    normals = []
    p = tess[:, :, :3]
    for r in range(th - 1):
        for j in range(tw - 1):
            c0, c1, c2, c3 = p[r, j], p[r, j + 1], p[r + 1, j + 1], p[r + 1, j]
            for n in (np.cross(c3 - c0, c1 - c0), np.cross(c3 - c1, c2 - c1)):
                length = np.linalg.norm(n)
                if length > 0:
                    normals.append(n / length)
    normal = np.mean(normals, axis=0) if normals else np.zeros(3)
    d = -normal @ p.reshape(-1, 3).mean(axis=0)
    print(repr(worst), ' '.join(repr(x) for x in list(normal) + [d]))
)PY";

// The control heights are 1, 0, 1 along a row and the same in all rows, so the patch curves along
// its rows and is straight down its columns. The surface itself dips to 0.5 in the middle, from
// 1/4 * 1 + 1/2 * 0 + 1/4 * 1.
Vec3 Bent(int r, int c)
{
    return { float(c), float(r), float((c - 1) * (c - 1)) };
}

// The pass count is kept in two bits as its difference from 2, so that zero flags mean two passes:
// 2, 3, 0 and 1 passes are stored as 0, 1, 2 and 3. Counts outside 0 to 3 wrap round.
EdPoly WithPasses(int passes, uint64_t extra = 0)
{
    return MakePatch(3, 3, Bent, (uint64_t((passes - 2) & 3) << EdPoly::PatchSubdivShift) | extra);
}

bool Near(const Vec3& a, const Vec3& b, float tolerance = 1e-5f)
{
    return (a - b).Length() <= tolerance;
}

} // namespace

TEST(EdPolyPatch, TessellationLiesOnTheBezierSurface)
{
    struct Case {
        const char* name;
        int w, h, passes;
        uint64_t flags;
    };
    const Case cases[] = {
        { "3x3 default", 3, 3, 2, 0 },
        { "3x3 no passes", 3, 3, 0, 0 },
        { "3x3 three passes", 3, 3, 3, 0 },
        { "5x3", 5, 3, 2, 0 },
        { "3x5 one pass", 3, 5, 1, 0 },
        { "5x5 unoptimised", 5, 5, 2, EdPoly::NoPatchOptimize },
        { "7x3 three passes", 7, 3, 3, 0 },
        { "single row", 5, 1, 2, 0 },
        { "single column", 1, 5, 2, 0 },
    };
    std::vector<EdPoly> patches;
    std::ostringstream text;
    // The script reads the number of cases first, then for each case the two grid sizes, three
    // floats per control vertex and five per tessellation vertex. The order written here has to
    // match its reads.
    text << std::size(cases) << "\n";
    for (const Case& c : cases) {
        uint64_t flags = c.flags | (uint64_t((c.passes - 2) & 3) << EdPoly::PatchSubdivShift);
        // Rows and columns enter the formula differently, so a mix-up of the two would move points
        // off the model surface.
        EdPoly p = MakePatch(c.w, c.h, [](int r, int col) {
            return Vec3{ float(col) * 2 + 0.3f * float(r * r), float(r) * 3 + std::sin(float(col)),
                         float((col % 3) * (r % 2)) * 1.5f - float(col * r) * 0.25f };
        }, flags);
        // Kept so that the results, which come back in the same order, can be compared with the
        // patch they belong to.
        patches.push_back(p);
        text << c.w << " " << c.h << " " << p.tessWidth << " " << p.GetTessHeight() << "\n";
        for (const EdPolyVertex& v : p.verts) {
            PutFloat(text, v.pos.x);
            PutFloat(text, v.pos.y);
            PutFloat(text, v.pos.z);
        }
        for (const EdPolyVertex& v : p.tessVerts) {
            PutFloat(text, v.pos.x);
            PutFloat(text, v.pos.y);
            PutFloat(text, v.pos.z);
            // The parameters tell the script where on the surface a point claims to lie, so the
            // check works whichever rows and columns the optimiser removed.
            PutFloat(text, v.patchUv.x);
            PutFloat(text, v.patchUv.y);
        }
        text << "\n";
    }
    // The model finds the span a parameter falls in before applying the quadratic weights. A width
    // of 5 has two spans, so s = 0.75 scales to 1.5, which is the second span, control columns 2
    // to 4, at local parameter 0.5. At s = 1 the span number is held at the last one.
    std::istringstream in(RunPython(std::string(PythonFloatHelpers()) + kSurfaceModel, text.str()));
    for (size_t i = 0; i < patches.size(); i++) {
        const EdPoly& p = patches[i];
        SCOPED_TRACE(cases[i].name);
        double worst, plane[4];
        ASSERT_TRUE(in >> worst >> plane[0] >> plane[1] >> plane[2] >> plane[3]);
        // The distance was divided by the largest control coordinate, or by 1 if that is smaller,
        // so this limit is relative for large patches.
        EXPECT_LE(worst, 1e-5);
        EXPECT_GT(p.tessVerts.Count(), 0);
        // A newly built tessellation has no lightmap.
        EXPECT_EQ(p.lightmapIndex, -1);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(p.plane.n[k], plane[k], 1e-5);
        // The allowance grows with d, whose rounding error grows with the coordinates.
        EXPECT_NEAR(p.plane.d, plane[3], 1e-4 * (1 + std::fabs(plane[3])));
        // A single row or column has no extent in one direction, where dividing by its length
        // would give NaN.
        for (const EdPolyVertex& v : p.tessVerts)
            EXPECT_TRUE(std::isfinite(v.patchUv.x) && std::isfinite(v.patchUv.y));
    }
}

TEST(EdPolyPatch, GridSizes)
{
    struct Case {
        const char* name;
        EdPoly patch;
        int tessWidth, tessHeight;
    };
    // Each pass turns a size n into 2n - 1, so two passes take 3 to 5 to 9 and a third gives 17.
    // Rows and columns that add nothing are then dropped: a flat patch shrinks to 2 x 2, and one
    // bent along its rows keeps 9 columns but needs 2 rows. Drawn flat, the grid starts at 3 x 3
    // and loses its middle row.
    const Case cases[] = {
        { "flat 3x3 collapses", MakePatch(3, 3, [](int r, int c) { return Vec3{ float(c), float(r), 0 }; }), 2, 2 },
        { "flat 3x3 unoptimised",
          MakePatch(3, 3, [](int r, int c) { return Vec3{ float(c), float(r), 0 }; }, EdPoly::NoPatchOptimize), 9, 9 },
        { "bent rows keep their columns", MakePatch(3, 3, Bent), 9, 2 },
        { "bent columns keep their rows",
          MakePatch(3, 3, [](int r, int c) { return Vec3{ float(c), float(r), float((r - 1) * (r - 1)) }; }), 2, 9 },
        { "three passes", WithPasses(3), 17, 2 },
        { "not curved keeps the bend", MakePatch(3, 3, Bent, EdPoly::PatchNotCurved), 3, 2 },
        { "single row", MakePatch(5, 1, [](int, int c) { return Vec3{ float(c), float(c % 2), 0 }; }), 17, 1 },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.patch.tessWidth, c.tessWidth) << c.name;
        EXPECT_EQ(c.patch.GetTessHeight(), c.tessHeight) << c.name;
    }
    // Different paint on the middle row keeps it.
    EdPoly painted = MakePatch(3, 3, [](int r, int c) { return Vec3{ float(c), float(r), 0 }; });
    // Vertex 4 is the centre. Its weight spreads in both directions, so although the positions are
    // still flat, neither rows nor columns can go.
    painted.verts[4].weightR = 500;
    painted.UpdateBounds();
    EXPECT_EQ(painted.tessWidth, 9);
    EXPECT_EQ(painted.GetTessHeight(), 9);
    // Equal counts, 9 and 9, do not count as more rows.
    EXPECT_TRUE(painted.HasMoreTessRowsThanColumns() == false);
    EXPECT_TRUE(MakePatch(3, 3, [](int r, int c) { return Vec3{ float(c), float(r), float((r - 1) * (r - 1)) }; })
                    .HasMoreTessRowsThanColumns());
}

// A picked control vertex must not mark the grid made from it: the grid is
// saved with the map, and undo does not keep vertex marks.
TEST(EdPolyPatch, TessellationCarriesNoVertexSelection)
{
    // Covers both ways of making the grid: subdividing the curve and drawing the control grid
    // flat.
    for (uint64_t extra : { uint64_t(0), uint64_t(EdPoly::PatchNotCurved) }) {
        EdPoly p = MakePatch(3, 3, Bent, extra);
        for (EdPolyVertex& v : p.verts)
            v.flags |= EdPolyVertex::VertexSelected;
        // MakePatch tessellated before the marks were set, so without this rebuild the check would
        // look at a grid that never saw them.
        p.BuildPatchTessellation();
        ASSERT_GT(p.tessVerts.Count(), 0);
        for (const EdPolyVertex& v : p.tessVerts)
            EXPECT_EQ(v.flags & EdPolyVertex::VertexSelected, 0) << extra;
        // The marks are left out of the copy, not cleared from the control vertices.
        EXPECT_TRUE(p.verts[4].flags & EdPolyVertex::VertexSelected);
    }
}

TEST(EdPolyPatch, NotCurvedAndZeroPassGrids)
{
    // A bent grid drawn flat is its control grid: only the flat middle row goes.
    EdPoly flat = MakePatch(3, 3, Bent, EdPoly::PatchNotCurved);
    // Two rows of three remain, so index 5 is the end of the last row, which is control vertex 8.
    ASSERT_EQ(flat.tessVerts.Count(), 6);
    EXPECT_EQ(flat.tessVerts[1].pos, flat.verts[1].pos);
    EXPECT_EQ(flat.tessVerts[5].pos, flat.verts[8].pos);

    // No subdivision: corners, edge curve points and the centre point.
    EdPoly bowl = MakePatch(3, 3, [](int r, int c) { return Vec3{ float(c), float(r), (r == 1 && c == 1) ? 4.0f : 0.0f }; },
                            uint64_t(2) << EdPoly::PatchSubdivShift);
    // With zero passes the size stays 3 x 3, but the vertices are points on the surface, not the
    // control points. The raised centre pulls the middle up to a quarter of its height and leaves
    // the edges at 0, because an edge curve depends on its own three control points.
    ASSERT_EQ(bowl.tessWidth, 3);
    ASSERT_EQ(bowl.tessVerts.Count(), 9);
    EXPECT_EQ(bowl.tessVerts[0].pos, (Vec3{ 0, 0, 0 }));
    EXPECT_EQ(bowl.tessVerts[1].pos, (Vec3{ 1, 0, 0 }));
    EXPECT_EQ(bowl.tessVerts[3].pos, (Vec3{ 0, 1, 0 }));
    EXPECT_EQ(bowl.tessVerts[4].pos, (Vec3{ 1, 1, 1 }));   // 4 x (1/2)(1/2)
    EXPECT_EQ(bowl.tessVerts[4].patchUv, (Geom::Vec2{ 0.5f, 0.5f }));
    // The plane averages unit normals without normalising again.
    EXPECT_LT(bowl.plane.n.Length(), 0.99f);
}

TEST(EdPolyPatch, SubdivisionAndEvaluationSteps)
{
    EdPolyVertex p[3] = {};
    p[0].pos = { 0, 0, 0 };
    p[1].pos = { 1, 2, 0 };
    p[2].pos = { 2, 0, 0 };
    EdPolyVertex five[5];
    // Halves the curve by midpoints: (0.5, 1) and (1.5, 1) lie midway along the two legs, and the
    // new middle (1, 1) lies midway between those.
    EdPoly::SplitPatchSpan(false, p[0], p[1], p[2], five);
    EXPECT_EQ(five[1].pos, (Vec3{ 0.5f, 1, 0 }));
    EXPECT_EQ(five[2].pos, (Vec3{ 1, 1, 0 }));
    EXPECT_EQ(five[3].pos, (Vec3{ 1.5f, 1, 0 }));
    EXPECT_EQ(five[4].pos, p[2].pos);
    // With true the middle vertex stays at p[1], (1, 2), instead of moving down onto the curve.
    EdPoly::SplitPatchSpan(true, p[0], p[1], p[2], five);
    EXPECT_EQ(five[2].pos, p[1].pos);

    // Even widths: the column past the last whole span is copied.
    EdPoly even = MakePatch(4, 3, [](int r, int c) { return Vec3{ float(c), float(r), float(c * r) }; });
    EdPoly split;
    // The last argument chooses the directions: 1 splits along the width, 3 both ways, 0 neither.
    // Width 4 holds one whole span of three columns, which becomes five, and the leftover column
    // makes 6.
    EdPoly::SubdividePatch(even, split, 1);
    ASSERT_EQ(split.patchWidth, 6);
    ASSERT_EQ(split.GetPatchHeight(), 3);
    for (int r = 0; r < 3; r++)
        EXPECT_EQ(split.verts[r * 6 + 5].pos, even.verts[r * 4 + 3].pos);
    EdPoly both;
    EdPoly::SubdividePatch(even, both, 3);
    EXPECT_EQ(both.patchWidth, 6);
    EXPECT_EQ(both.GetPatchHeight(), 5);
    EdPoly none;
    EdPoly::SubdividePatch(even, none, 0);
    EXPECT_EQ(none.verts.Count(), 12);

    // A single row is split along its row only.
    EdPoly row = MakePatch(3, 1, [](int, int c) { return Vec3{ float(c), float(c % 2), 0 }; });
    EdPoly rowSplit;
    // Asking for both directions is harmless for a height of 1, which has no span to split.
    EdPoly::SubdividePatch(row, rowSplit, 3);
    EXPECT_EQ(rowSplit.patchWidth, 5);
    EXPECT_EQ(rowSplit.verts.Count(), 5);
    // Control vertices have parameters as well, running from 0 to 1 along the row; the direction
    // with a single line stays at 0.
    EXPECT_EQ(row.verts[0].patchUv, (Geom::Vec2{ 0, 0 }));
    EXPECT_EQ(row.verts[2].patchUv, (Geom::Vec2{ 1, 0 }));
}

TEST(EdPolyPatch, CellDiagonals)
{
    // Corner numbers of the two triangles that fill a cell. In kA they share the diagonal from 1
    // to 3, in kB the one from 0 to 2.
    const int kA[6] = { 0, 1, 3, 1, 2, 3 };
    const int kB[6] = { 0, 2, 3, 0, 1, 2 };
    struct Case {
        uint16_t flags;
        int column, row;
        const int* pattern;
    };
    const uint16_t zig = EdPolyVertex::VertexZigzag, flip = EdPolyVertex::VertexFlipTess;
    // Zigzag alternates the diagonal like a chessboard: kA where column plus row is even, kB where
    // it is odd, so (0, 3) gives kB. Flip swaps the choice, with or without zigzag.
    for (const Case& c : { Case{ 0, 0, 0, kA }, { 0, 1, 0, kA }, { flip, 0, 0, kB }, { flip, 3, 2, kB },
                           { zig, 0, 0, kA }, { zig, 1, 0, kB }, { zig, 1, 1, kA }, { zig, 0, 3, kB },
                           { uint16_t(zig | flip), 0, 0, kB }, { uint16_t(zig | flip), 1, 0, kA } }) {
        EdPolyVertex v{};
        v.flags = c.flags;
        const int* got = EdPoly::GetQuadTriangles(c.column, c.row, v);
        EXPECT_TRUE(std::equal(got, got + 6, c.pattern)) << c.flags << " " << c.column << " " << c.row;
    }
}

TEST(EdPolyPatch, BordersAndNeighbours)
{
    EdPoly p = MakePatch(5, 3, [](int r, int c) { return Vec3{ float(c), float(r), 0 }; });
    struct Case {
        int side;
        PatchBorder border;
    };
    // Sides 0 and 1 are the first and last row, 2 and 3 the first and last column, given as a
    // start index and a step through verts. The last row of this 5 x 3 patch starts at 2 * 5 = 10.
    // Any other side has a count of 0, so a loop over it visits nothing.
    for (const Case& c : { Case{ 0, { 0, 1, 5 } }, { 1, { 10, 1, 5 } }, { 2, { 0, 5, 3 } }, { 3, { 4, 5, 3 } },
                           { 4, { 0, 0, 0 } }, { -1, { 0, 0, 0 } } }) {
        PatchBorder b = p.GetPatchBorder(c.side);
        EXPECT_EQ(b.start, c.border.start) << c.side;
        EXPECT_EQ(b.step, c.border.step) << c.side;
        EXPECT_EQ(b.count, c.border.count) << c.side;
    }
    // The neighbour above shares p's last row, running the other way.
    EdPoly above = MakePatch(5, 3, [](int r, int c) { return Vec3{ float(4 - c), float(2 + r), 0 }; });
    // Matching does not depend on direction: the first row of the upper patch runs from x = 4 down
    // to 0, the last row of p from 0 up to 4.
    EXPECT_TRUE(p.MatchesPatchBorder(1, above));
    EXPECT_TRUE(above.MatchesPatchBorder(0, p));
    EXPECT_FALSE(p.MatchesPatchBorder(0, above));
    // Side 3 has three vertices and no row or column of the upper patch lies along it.
    EXPECT_FALSE(p.MatchesPatchBorder(3, above));
    EXPECT_FALSE(p.MatchesPatchBorder(7, above));
    EdPoly plain = MakePoly({ { 0, 0, 0 }, { 0, 1, 0 }, { 1, 1, 0 } });
    EXPECT_FALSE(p.MatchesPatchBorder(1, plain));

    bool closedU, closedV;
    p.GetPatchClosed(closedU, closedV);
    EXPECT_FALSE(closedU);
    EXPECT_FALSE(closedV);
    // A polygon that is not a patch reports closed both ways, so the answer has meaning only once
    // the caller knows it has a patch.
    plain.GetPatchClosed(closedU, closedV);
    EXPECT_TRUE(closedU && closedV);
    // A tube: every row ends where it starts.
    EdPoly tube = MakePatch(5, 3, [](int r, int c) {
        // The modulo gives column 4 the very angle of column 0, so the ends meet exactly; the
        // cosine and sine of a full turn would be slightly off.
        float a = float(c % 4) * 1.5707964f;
        return Vec3{ std::cos(a), std::sin(a), float(r) };
    });
    tube.GetPatchClosed(closedU, closedV);
    EXPECT_TRUE(closedU);
    EXPECT_FALSE(closedV);
}

TEST(EdPolyPatch, Normals)
{
    EdPoly p = MakePatch(3, 3, [](int r, int c) { return Vec3{ float(c), float(r), 0 }; });
    // Includes corners and edges, where neighbours are missing on some sides. With x growing along
    // the columns and y along the rows, the normal points to -z.
    for (int k = 0; k < 9; k++)
        EXPECT_EQ(p.GetPatchNormal(k), (Vec3{ 0, 0, -1 })) << k;
    // The tessellated plane agrees with the grid normals.
    EXPECT_TRUE(Near(p.plane.n, { 0, 0, -1 }));
    EdPoly plain = MakePoly({ { 0, 0, 0 }, { 0, 1, 0 }, { 1, 1, 0 } });
    // Without a grid to work from, the polygon's plane normal is returned.
    EXPECT_EQ(plain.GetPatchNormal(0), plain.plane.n);
    // Coincident neighbours give a zero normal, not a division by zero.
    EdPoly point = MakePatch(3, 3, [](int, int) { return Vec3{ 1, 1, 1 }; });
    EXPECT_EQ(point.GetPatchNormal(4), (Vec3{ 0, 0, 0 }));
    EXPECT_EQ(point.plane.n, (Vec3{ 0, 0, 0 }));
}

TEST(EdPolyPatch, Transpose)
{
    EdPoly p = MakePatch(5, 3, [](int r, int c) { return Vec3{ float(c), float(r), float(c * c + 10 * r) }; });
    EdPoly t;
    // The height c * c + 10 * r differs between vertices, so a wrongly placed one is noticed. Row
    // r, column c of p lands in row c, column r, at index c * 3 + r.
    EdPoly::TransposePatch(p, t);
    ASSERT_EQ(t.patchWidth, 3);
    ASSERT_EQ(t.GetPatchHeight(), 5);
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 5; c++)
            EXPECT_EQ(t.verts[c * 3 + r].pos, p.verts[r * 5 + c].pos);
    EXPECT_EQ(t.verts[4 * 3 + 2].pos, p.verts[2 * 5 + 4].pos);
    EXPECT_EQ(t.tessWidth, p.GetTessHeight());
    EXPECT_EQ(t.GetTessHeight(), p.tessWidth);
    // The tessellation is turned over too: the second vertex of the first row of t is the first
    // vertex of the second row of p.
    EXPECT_EQ(t.tessVerts[1].pos, p.tessVerts[p.tessWidth].pos);
    EdPoly back;
    EdPoly::TransposePatch(t, back);
    for (int k = 0; k < p.tessVerts.Count(); k++)
        EXPECT_EQ(back.tessVerts[k].pos, p.tessVerts[k].pos);
}

TEST(EdPolyPatch, RefreshKeepsBakedDataWhileTheGridSizeHolds)
{
    EdPoly p = MakePatch(3, 3, Bent);
    int32_t count = p.tessVerts.Count();
    // Stands for a finished bake. The values below depend on k, so data that moved to another
    // vertex would show.
    p.lightmapIndex = 3;
    for (int k = 0; k < count; k++) {
        p.tessVerts[k].lightmapUv = { float(k), 1 };
        p.tessVerts[k].lightmapUv2 = { 2, float(k) };
        p.tessVerts[k].normal = { 0, 0, 1 };
    }
    // Moving a corner along its column changes the surface but keeps 9 x 2
    // vertices.
    p.verts[0].pos.y -= 0.25f;
    p.UpdateBounds();
    // Keeping the bake depends on this count, so the comparisons below mean nothing if it changed.
    ASSERT_EQ(p.tessVerts.Count(), count);
    EXPECT_EQ(p.lightmapIndex, 3);
    EXPECT_EQ(p.tessVerts[5].lightmapUv, (Geom::Vec2{ 5, 1 }));
    EXPECT_EQ(p.tessVerts[5].lightmapUv2, (Geom::Vec2{ 2, 5 }));
    EXPECT_EQ(p.tessVerts[5].normal, (Vec3{ 0, 0, 1 }));
    EXPECT_EQ(p.bounds.minv.y, -0.25f);

    // Bending the middle row too adds rows: the bake is void.
    p.verts[4].pos.z += 1;
    // FitPlane rebuilds the tessellation of a patch as well, not just its plane.
    EXPECT_TRUE(p.FitPlane(EdPoly::kPlaneEpsilon));
    EXPECT_NE(p.tessVerts.Count(), count);
    EXPECT_EQ(p.lightmapIndex, -1);
}

TEST(EdPolyPatch, OptimizeDropsOnlyRedundantMiddles)
{
    struct Case {
        const char* name;
        Vec3 middle;
        uint16_t middleWeight, middleFlags;
        int width;
    };
    // 1/1152 is about 0.00087, so a middle 0.0008 off the line goes and one 0.001 off stays. Being
    // near the line is not enough: the fourth row is 0.0005 from it but practically on top of an
    // end point, and stays. Differing paint or a hole keeps the middle, while a selection mark is
    // ignored.
    const Case cases[] = {
        { "on the line", { 0.5f, 0, 0 }, 0, 0, 2 },
        { "within 1/1152 of the line", { 0.5f, 0.0008f, 0 }, 0, 0, 2 },
        { "beyond 1/1152", { 0.5f, 0.001f, 0 }, 0, 0, 3 },
        { "near the line but beside an end", { 0.0005f, 0.0005f, 0 }, 0, 0, 3 },
        { "other paint", { 0.5f, 0, 0 }, 7, 0, 3 },
        { "a hole", { 0.5f, 0, 0 }, 0, EdPolyVertex::VertexHole, 3 },
        { "only selected", { 0.5f, 0, 0 }, 0, EdPolyVertex::VertexSelected, 2 },
    };
    for (const Case& c : cases) {
        // Built by hand rather than with MakePatch so that OptimizePatch can be tried alone on
        // three known vertices, with no subdivision before it.
        EdPoly row;
        row.patchWidth = 3;
        for (Vec3 p : { Vec3{ 0, 0, 0 }, c.middle, Vec3{ 1, 0, 0 } }) {
            EdPolyVertex v{};
            v.pos = p;
            row.verts.Add(v);
        }
        row.verts[1].weightB = c.middleWeight;
        row.verts[1].flags = c.middleFlags;
        // OptimizePatch removes vertices in place, so the copy for the second check has to be
        // taken first.
        EdPoly kept = row;
        row.OptimizePatch();
        EXPECT_EQ(row.patchWidth, c.width) << c.name;
        EXPECT_EQ(row.verts.Count(), c.width) << c.name;
        kept.flags |= EdPoly::NoPatchOptimize;
        kept.OptimizePatch();
        EXPECT_EQ(kept.patchWidth, 3) << c.name;
    }
}
