// The polygon compile of one brush: automatic batches and joins, render
// group merging within the range, the pivot, grid cutting, dropped
// degenerate triangles, and both kd-trees against brute force.
#include "engine/map/MapFile.h"
#include "engineexport/compile/PolyCompile.h"
#include "tests/editor/map/EdMapFixture.h"

#include "Geom/Polygon.h"
#include "Geom/Ray.h"

#include <algorithm>
#include <cstring>
#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr int32_t kBrush = 3;

// Counts the edge table's NaN reports logged at error level.
void CountNanEdgeErrors(int32_t* count, int32_t level, const String& message)
{
    if (level == 5 && std::strstr(message.CStr(), "possible NaN in edge verts: v0 ["))
        (*count)++;
}

class CompileBrushTest : public EdMapTest {
protected:
    void SetUp() override
    {
        EdMapTest::SetUp();
        AddBrushesUpTo(kBrush);
    }

    EdPoly Square(float x, float y, float size, const char* material = "stone")
    {
        EdPoly poly = MakeSquare(x, y, 0, size);
        poly.materialIndex = map->FindOrAddMaterial(String::StringFromCStr(material));
        return poly;
    }

    // Compiles brush kBrush alone into file.
    void Compile(const std::vector<EdPoly>& polys, Engine::MapFile& file)
    {
        EdBrush& brush = map->Brush(kBrush);
        brush.polys.Clear();
        for (const EdPoly& poly : polys)
            brush.polys.Add(poly);
        map->CompileBrush(kBrush, file, nullptr);
    }

    static std::vector<int32_t> TriangleCounts(const Engine::MapFile& file)
    {
        std::vector<int32_t> counts;
        for (const Engine::MapPoly& poly : file.polys)
            counts.push_back(poly.triangleCount);
        std::sort(counts.begin(), counts.end());
        return counts;
    }

    static double TriangleArea(const Engine::MapFile& file, uint32_t t)
    {
        Geom::Vec3 c[3];
        EXPECT_TRUE(Engine::TriangleCorners(file, t, c));
        return 0.5 * double(Geom::Cross(c[1] - c[0], c[2] - c[0]).Length());
    }
};

} // namespace

TEST_F(CompileBrushTest, BatchesAndJoins)
{
    struct Case {
        const char* name;
        std::vector<EdPoly> polys;
        std::vector<int32_t> triangles;   // per compiled polygon, ascending
        bool merged;                      // the largest one has the merged bit
    };
    std::vector<EdPoly> strip;
    for (int i = 0; i < 9; i++)
        strip.push_back(Square(float(i), 0, 1));
    EdPoly hint = Square(0, 0, 1);
    hint.flags |= EdPoly::Hint;
    EdPoly line = Square(2, 0, 1);
    line.verts.Resize(2);
    std::vector<Case> cases = {
        { "two coplanar quads sharing an edge", { Square(0, 0, 1), Square(1, 0, 1) }, { 4 }, true },
        // Eight quads fill a batch of 16 triangles; the ninth stays alone.
        { "a strip of nine quads", strip, { 2, 16 }, true },
        { "a hint and a polygon of two vertices", { hint, line }, {}, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Engine::MapFile file;
        Compile(c.polys, file);
        EXPECT_EQ(TriangleCounts(file), c.triangles);
        ASSERT_EQ(file.mapBrushes.Count(), 1);
        EXPECT_EQ(int32_t(file.mapBrushes[0].polyCount), file.polys.Count());
        if (c.triangles.empty()) {
            EXPECT_EQ(map->exportIndexMap.Count(), 0);
            continue;
        }
        const Engine::MapPoly* largest = &file.polys[0];
        for (const Engine::MapPoly& poly : file.polys)
            if (poly.triangleCount > largest->triangleCount)
                largest = &poly;
        EXPECT_EQ((largest->flags & kCompiledPolyMerged) != 0, c.merged);
        EXPECT_NE(largest->flags & EdPoly::GroupIsRenderBatch, 0u);
        EXPECT_EQ(largest->plane, uint32_t(-1));
        // Every source polygon names the compiled polygon that holds its
        // triangles, and every triangle names its polygon.
        EXPECT_EQ(map->exportIndexMap.Count(), int32_t(c.polys.size()));
        for (int32_t p = 0; p < file.polys.Count(); p++)
            for (uint32_t t = 0; t < file.polys[p].triangleCount; t++)
                EXPECT_EQ(int32_t(file.triangles[int32_t(file.polys[p].firstTriangle + t)].poly), p);
    }
}

// Squares that share no edge are merged only when their joint box stays
// within the merge range (8 without map information) and they draw alike.
TEST_F(CompileBrushTest, RenderGroupsStayWithinTheRange)
{
    struct Case {
        const char* name;
        float gap;
        const char* material;
        std::vector<int32_t> triangles;
    };
    const Case cases[] = {
        { "joint box 7 long", 5, "stone", { 4 } },
        { "joint box exactly 8 long", 6, "stone", { 4 } },
        { "joint box 8.5 long", 6.5f, "stone", { 2, 2 } },
        { "another material", 1, "wood", { 2, 2 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Engine::MapFile file;
        Compile({ Square(0, 0, 1), Square(1 + c.gap, 0, 1, c.material) }, file);
        EXPECT_EQ(TriangleCounts(file), c.triangles);
        if (c.triangles.size() == 1) {
            EXPECT_NE(file.polys[0].flags & kCompiledPolyMerged, 0u);
            EXPECT_EQ(file.polys[0].plane, uint32_t(-1));
            EXPECT_EQ(map->exportIndexMap.Count(), 2);
            for (int32_t e = 0; e < map->exportIndexMap.Count(); e++)
                EXPECT_EQ(map->exportIndexMap.ValueAt(e), 0);
        }
    }
    EXPECT_EQ(CountLogged("polys merged as render groups"), 2);
}

TEST_F(CompileBrushTest, PivotFromTheActor)
{
    struct Case {
        Geom::Vec3 exportPivot;
        Geom::Vec3 pivot;
    };
    // The box of the polygons is (2, 4, 0) .. (6, 8, 0) after the lift below:
    // the squares lie at z = 3.
    const Case cases[] = {
        { { 0.5f, 0.5f, 0.5f }, { 100, 200, 300 } },
        { { 0.5f, 0.5f, 0 }, { 4, 6, 3 } },
        { { 0, 1, 0 }, { 2, 8, 3 } },
    };
    auto* actor = static_cast<Engine::Brush*>(AddActor("Engine::Brush", { 100, 200, 300 }));
    ASSERT_NE(actor, nullptr);
    map->Brush(kBrush).actor = actor;
    for (const Case& c : cases) {
        actor->exportPivot = c.exportPivot;
        EdPoly a = Square(2, 4, 2), b = Square(4, 6, 2);
        for (EdPoly* poly : { &a, &b }) {
            for (EdPolyVertex& v : poly->verts)
                v.pos.z = 3;
            poly->FitPlane(EdPoly::kPlaneEpsilon);
            poly->UpdateBounds();
        }
        Engine::MapFile file;
        Compile({ a, b }, file);
        const Engine::MapBrush& model = file.mapBrushes[0];
        EXPECT_EQ(model.pivot, c.pivot);
        EXPECT_EQ(model.bounds.minv, Geom::Vec3({ 2, 4, 3 }) - c.pivot);
        EXPECT_EQ(model.bounds.maxv, Geom::Vec3({ 6, 8, 3 }) - c.pivot);
        for (const Geom::Vec3& v : file.vertices)
            EXPECT_EQ(v.z, 3 - c.pivot.z);
        // Planes move with the pivot: every stored position lies on them.
        for (const Engine::MapPoly& poly : file.polys) {
            if (int32_t(poly.plane) >= 0) {
                EXPECT_EQ(file.planes[int32_t(poly.plane)].Distance(file.vertices[0]), 0.0f);
            }
        }
    }
}

TEST_F(CompileBrushTest, GridCutting)
{
    EdPoly square = Square(0, 0, 10);
    Array<EdPoly> pieces;
    TessellatePolyByGrid(4, square, pieces);
    ASSERT_EQ(pieces.Count(), 9);
    double area = 0;
    for (const EdPoly& piece : pieces) {
        Geom::Polygon polygon;
        piece.GetPolygon(polygon);
        area += polygon.Area();
        // Every piece lies in one grid cell.
        Geom::Box3 box;
        for (const EdPolyVertex& v : piece.verts)
            box.AddPoint(v.pos);
        for (int axis = 0; axis < 2; axis++)
            EXPECT_EQ(std::floor(box.minv[axis] / 4), std::ceil(box.maxv[axis] / 4) - 1);
    }
    EXPECT_NEAR(area, 100.0, 1e-4);

    TessellatePolyByGrid(0, square, pieces);
    EXPECT_EQ(pieces.Count(), 0);
}

// A repeated vertex gives a fan triangle with two equal corners: it is
// dropped, counted, and the compiled area stays the polygon's.
TEST_F(CompileBrushTest, DegenerateTrianglesAreDropped)
{
    EdPoly poly = Square(0, 0, 1);
    poly.verts.Resize(5);
    poly.verts[4] = poly.verts[3];
    poly.verts[3] = poly.verts[2];
    Engine::MapFile file;
    s_log.clear();
    Compile({ poly }, file);
    double area = 0;
    for (int32_t t = 0; t < file.triangles.Count(); t++) {
        area += TriangleArea(file, uint32_t(t));
        const Engine::MapTriangle& tri = file.triangles[t];
        EXPECT_TRUE(tri.a != tri.b && tri.b != tri.c && tri.a != tri.c);
    }
    EXPECT_NEAR(area, 1.0, 1e-6);
}

// A sliver triangle lying in the plane z = 0 within the on-plane tolerance
// but standing almost upright itself: its normal is far from the polygon's
// plane, so it is dropped as degenerate and named in the log; the square
// beside it compiles.
TEST_F(CompileBrushTest, SliverAcrossThePlaneIsDropped)
{
    EdPoly sliver = Square(20, 0, 1);
    sliver.verts.Resize(3);
    sliver.verts[0].pos = { 20, 0, 0 };
    sliver.verts[1].pos = { 25, 0.0001f, 0.0008f };
    sliver.verts[2].pos = { 30, 0, 0 };
    sliver.plane.n = { 0, 0, -1 };
    sliver.plane.d = 0;
    sliver.UpdateBounds();
    ASSERT_TRUE(sliver.IsPlanar(EdPoly::kPlaneEpsilon));
    Engine::MapFile file;
    s_log.clear();
    Compile({ Square(0, 0, 1), sliver }, file);
    EXPECT_EQ(CountLogged("tri_norm doesn't match poly plane => assuming degenerate; dot prod="), 1);
    EXPECT_EQ(CountLogged(" brush=3 poly=1"), 1);
    EXPECT_EQ(CountLogged("warning: 1 degenerate tris skipped"), 1);
    EXPECT_EQ(file.triangles.Count(), 2);
}

// A corner with NaN coordinates finds no entry in the edge table: the chain
// logs it at error level and goes on; the other polygons still compile.
TEST_F(CompileBrushTest, NanCornerIsReportedByTheEdgeChain)
{
    EdPoly broken = Square(0, 0, 1);
    broken.verts[2].pos.x = std::nanf("");
    int32_t errors = 0;
    Log::Callback counter;
    counter.Bind(&errors, &CountNanEdgeErrors);
    Log::AddCallback(counter);
    Engine::MapFile file;
    Compile({ Square(4, 0, 1), broken, Square(8, 0, 1) }, file);
    Log::RemoveCallback(counter);
    EXPECT_GE(errors, 1);
    EXPECT_GE(file.triangles.Count(), 4) << "the sound squares are compiled";
}

// Two squares sharing an edge form one automatic batch and end as one
// compiled polygon; when the vertex buffer fills between them they stay two,
// and the render-group merge does not join them either.
TEST_F(CompileBrushTest, DifferentVertexBuffersAreNeverJoined)
{
    for (int32_t used : { 0, 65530 }) {
        SCOPED_TRACE(used);
        Engine::MapFile file;
        file.packedVertices.Resize(used);
        std::memset(file.packedVertices.Data(), 0, sizeof(Engine::MapPackedVertex) * size_t(used));
        Compile({ Square(0, 0, 1), Square(1, 0, 1) }, file);
        std::vector<int32_t> expected = { 4 };
        if (used != 0)
            expected = { 2, 2 };
        EXPECT_EQ(TriangleCounts(file), expected);
        if (used != 0) {
            ASSERT_EQ(file.polys.Count(), 2);
            EXPECT_NE(file.polys[0].vertexBuffer, file.polys[1].vertexBuffer);
        }
    }
}

// 10,000 random rays against both trees of a model of boxes, some faces
// invisible and some without collision: the nearest hit (triangle and
// distance) is the one a brute-force test over the tree's triangles finds.
TEST_F(CompileBrushTest, KdTreesFindTheNearestHit)
{
    std::mt19937 random(1118);
    std::uniform_real_distribution<float> unit(0, 1);
    std::vector<EdPoly> polys;
    for (int b = 0; b < 40; b++) {
        EdBrush scratch;
        Geom::Vec3 centre = { unit(random) * 60, unit(random) * 60, unit(random) * 20 };
        Geom::Vec3 half = { 0.5f + unit(random) * 4, 0.5f + unit(random) * 4, 0.5f + unit(random) * 4 };
        map->AddBoxPolys(scratch, half, centre, String::StringFromCStr("stone"), 0);
        for (EdPoly& poly : scratch.polys) {
            int kind = int(random() % 5);
            if (kind == 0)
                poly.flags |= EdPoly::Invisible;
            if (kind == 1)
                poly.flags |= EdPoly::NoCollision;
            polys.push_back(poly);
        }
    }
    Engine::MapFile file;
    Compile(polys, file);
    const Engine::MapBrush& model = file.mapBrushes[0];
    ASSERT_GT(model.renderTree->elements.Count(), 0);
    ASSERT_GT(model.collisionTree->elements.Count(), 0);

    for (const Engine::MapKdTree* tree : { model.renderTree.Get(), model.collisionTree.Get() }) {
        uint64_t skip = tree == model.renderTree.Get() ? EdPoly::Invisible : EdPoly::NoCollision;
        std::vector<uint32_t> candidates;
        for (const Engine::MapPoly& poly : file.polys)
            if ((poly.flags & skip) == 0)
                for (uint32_t t = 0; t < poly.triangleCount; t++)
                    candidates.push_back(poly.firstTriangle + t);
        ASSERT_EQ(int32_t(candidates.size()), tree->elements.Count());
        int32_t hits = 0;
        for (int r = 0; r < 10000; r++) {
            Geom::Ray3 ray;
            ray.c = { unit(random) * 80 - 10, unit(random) * 80 - 10, unit(random) * 40 - 10 };
            ray.d = { unit(random) * 2 - 1, unit(random) * 2 - 1, unit(random) * 2 - 1 };
            const uint32_t* hit = nullptr;
            float got = const_cast<Engine::MapKdTree*>(tree)->RayCast(0, 0, ray, &hit, 1e30f);
            float best = Geom::kHuge;
            for (uint32_t t : candidates) {
                Geom::Vec3 c[3];
                Engine::TriangleCorners(file, t, c);
                float u, v;
                float d = ray.IntersectTriangle(c[0], c[1], c[2], u, v, 0);
                if (d >= 0 && d < best)
                    best = d;
            }
            if (best >= Geom::kHuge) {
                EXPECT_GE(got, Geom::kHuge) << "ray " << r;
                continue;
            }
            hits++;
            ASSERT_EQ(got, best) << "ray " << r;
            ASSERT_NE(hit, nullptr);
            Geom::Vec3 c[3];
            Engine::TriangleCorners(file, *hit, c);
            float u, v;
            EXPECT_EQ(ray.IntersectTriangle(c[0], c[1], c[2], u, v, 0), best) << "ray " << r;
        }
        EXPECT_GT(hits, 1000);
    }
}

// A flat 3 x 3 patch: two triangles per tessellation cell, a cell with three
// hole corners left open; the compiled polygon carries the merged bit and no
// plane.
TEST_F(CompileBrushTest, PatchCellsAndHoles)
{
    EdPoly patch;
    patch.materialIndex = map->FindOrAddMaterial(String::StringFromCStr("stone"));
    patch.patchWidth = 3;
    patch.flags |= EdPoly::PatchNotCurved;
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++) {
            EdPolyVertex v;
            v.Clear();
            v.pos = { float(c), float(r), 0 };
            v.normal = { 0, 0, 1 };
            patch.verts.Add(v);
        }
    }
    patch.plane = { { 0, 0, 1 }, 0 };
    patch.UpdateBounds();
    int32_t width = patch.tessWidth;
    ASSERT_GT(width, 1);
    int32_t rows = patch.tessVerts.Count() / width;
    int32_t cells = (width - 1) * (rows - 1);

    for (int holes : { 0, 2, 3 }) {
        SCOPED_TRACE(holes);
        EdPoly poly = patch;
        const int32_t corners[3] = { 0, 1, width };
        for (int k = 0; k < holes; k++)
            poly.tessVerts[corners[k]].flags |= EdPolyVertex::VertexHole;
        Engine::MapFile file;
        Compile({ poly }, file);
        ASSERT_EQ(file.polys.Count(), 1);
        int32_t open = holes >= 3 ? 1 : 0;
        EXPECT_EQ(file.polys[0].triangleCount, 2 * (cells - open));
        EXPECT_NE(file.polys[0].flags & kCompiledPolyMerged, 0u);
        EXPECT_EQ(file.polys[0].plane, uint32_t(-1));
        double area = 0;
        for (int32_t t = 0; t < file.triangles.Count(); t++)
            area += TriangleArea(file, uint32_t(t));
        double cell = 4.0 / double(cells);
        EXPECT_NEAR(area, 4.0 - open * cell, 1e-5);
    }
}

// A curve polygon is handed to the nearest path curve actor and compiles to
// nothing.
TEST_F(CompileBrushTest, CurvesBecomePathCurves)
{
    auto* curve = static_cast<Engine::PathCurve*>(AddActor("Engine::PathCurve", { 0, 0, 5 }));
    ASSERT_NE(curve, nullptr);
    EdPoly poly = Square(0, 0, 1);
    poly.flags |= EdPoly::PatchCurve;
    Engine::MapFile file;
    Compile({ poly, Square(4, 4, 1) }, file);
    EXPECT_EQ(curve->curve.Count(), 4);
    EXPECT_EQ(file.polys.Count(), 1);
    EXPECT_EQ(map->exportIndexMap.Count(), 1);
}
