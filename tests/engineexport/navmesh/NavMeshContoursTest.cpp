// Cell outlines on hand-made span grids (one walkable span per column, the
// cell given per column), simplification, junctions, T-junction closing,
// and the whole pipeline on generated terrain: shared borders identical on
// both sides, no edge of three triangles, symmetric neighbours.

#include "tests/engineexport/navmesh/NavMeshFixture.h"
#include "tests/engineexport/navmesh/NavTerrain.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>

namespace {

// Rows of text, bottom row first: '.' no span, a digit the cell of a span
// at height top.
void MakeGrid(EdNavMesh& mesh, const std::vector<std::string>& rows, float top = 1.0f)
{
    mesh.settings = NavBuildSettings();
    mesh.sizeY = int32_t(rows.size());
    mesh.sizeX = int32_t(rows[0].size());
    mesh.bounds = Geom::Box3();
    mesh.bounds.AddPoint({ 0, 0, 0 });
    mesh.bounds.AddPoint({ float(mesh.sizeX), float(mesh.sizeY), 16 });
    mesh.columns.ResizeFill(mesh.sizeX * mesh.sizeY, -1);
    mesh.spans.Resize(0);
    int32_t cellCount = 0;
    for (int32_t y = 0; y < mesh.sizeY; y++) {
        for (int32_t x = 0; x < mesh.sizeX; x++) {
            char c = rows[size_t(y)][size_t(x)];
            if (c == '.')
                continue;
            NavSpan s = { top - 0.5f, top, -1, x + y * mesh.sizeX, c - '0', -1, NavSpan::kWalkable };
            mesh.columns[s.column] = mesh.spans.Add(s);
            cellCount = std::max(cellCount, c - '0' + 1);
        }
    }
    mesh.spanIds.Init(mesh.spans.Count());
    mesh.cells.Resize(0);
    mesh.cells.Resize(cellCount);
    mesh.cellCount = cellCount;
    mesh.tileCells = 64;
}

int32_t SpansOfCell(const EdNavMesh& mesh, int32_t cell)
{
    int32_t n = 0;
    for (int32_t c = 0; c < mesh.columns.Count(); c++)
        for (int32_t s = mesh.columns[c]; s != -1; s = mesh.spans[s].next)
            n += mesh.spans[s].cell == cell ? 1 : 0;
    return n;
}

bool HasVertex(const NavCell& cell, float x, float y)
{
    for (const ContourVertex& v : cell.contour)
        if (v.x == x && v.y == y)
            return true;
    return false;
}

ContourVertex V(float x, float y, float z, int32_t junction = 0)
{
    return { x, y, z, junction };
}

} // namespace

TEST_F(NavMeshStages, SingleColumnOutlineAndDeletion)
{
    MakeGrid(mesh, { "...", ".0.", "..." });
    mesh.settings.simplifyThreshold = 0.0f;
    mesh.settings.optimizeContours = false;
    Array<uint32_t> occupancy;
    EXPECT_FALSE(mesh.BuildTileContours(0, 3, 0, 3, occupancy));
    // Clockwise seen from above, from the lowest corner, at the span's top.
    const Array<ContourVertex>& c = mesh.cells[0].contour;
    ASSERT_EQ(c.Count(), 4);
    const float expected[4][2] = { { 0.25f, 0.25f }, { 0.25f, 0.5f }, { 0.5f, 0.5f }, { 0.5f, 0.25f } };
    for (int32_t i = 0; i < 4; i++) {
        EXPECT_EQ(c[i].x, expected[i][0]) << i;
        EXPECT_EQ(c[i].y, expected[i][1]) << i;
        EXPECT_EQ(c[i].z, 1.0f) << i;
    }

    // At the default tolerance the square collapses; optimising deletes it.
    MakeGrid(mesh, { "...", ".0.", "..." });
    EXPECT_TRUE(mesh.BuildTileContours(0, 3, 0, 3, occupancy));
    EXPECT_EQ(mesh.cells[0].contour.Count(), 0);
    EXPECT_EQ(SpansOfCell(mesh, 0), 0);
    MakeGrid(mesh, { "...", ".0.", "..." });
    mesh.settings.optimizeContours = false;
    EXPECT_TRUE(mesh.BuildTileContours(0, 3, 0, 3, occupancy));
    EXPECT_EQ(SpansOfCell(mesh, 0), 1);
}

TEST_F(NavMeshStages, SharedBorderSimplifiesToItsJunctions)
{
    MakeGrid(mesh, { "............", ".0000000000.", ".0000000000.", ".0000000000.", ".1111111111.",
                     ".1111111111.", ".1111111111.", "............" });
    Array<uint32_t> occupancy;
    EXPECT_FALSE(mesh.BuildTileContours(0, 12, 0, 8, occupancy));
    for (int32_t k = 0; k < 2; k++) {
        const NavCell& cell = mesh.cells[k];
        EXPECT_EQ(cell.contour.Count(), 4) << k;
        // Both ends of the border, identical in both contours, and nothing
        // between them.
        EXPECT_TRUE(HasVertex(cell, 0.25f, 1.0f)) << k;
        EXPECT_TRUE(HasVertex(cell, 2.75f, 1.0f)) << k;
        int32_t onBorder = 0;
        for (const ContourVertex& v : cell.contour)
            onBorder += v.y == 1.0f ? 1 : 0;
        EXPECT_EQ(onBorder, 2) << k;
        // The contour starts at a junction.
        EXPECT_EQ(cell.contour[0].junction, 1) << k;
    }
    for (const ContourVertex& a : mesh.cells[0].contour)
        for (const ContourVertex& b : mesh.cells[1].contour)
            if (a.x == b.x && a.y == b.y) {
                EXPECT_EQ(a.z, b.z);
            }
}

TEST_F(NavMeshStages, JunctionCorners)
{
    struct Case {
        std::vector<std::string> rows;
        int32_t x, y, corner;
        bool junction;
    };
    const Case cases[] = {
        // Two cells meeting beside empty space: the outside is a third party.
        { { ".....", ".001.", ".001.", "....." }, 2, 1, 3, false },
        { { ".....", ".001.", ".001.", "....." }, 2, 2, 3, true },
        // A column at the map edge has the outside at every corner, also
        // the corners away from the edge.
        { { "00000", "10000", "00000" }, 0, 1, 3, true },
        { { "00000", "01000", "00000" }, 1, 1, 3, false },
        // Inside one cell nothing meets.
        { { "000", "000", "000" }, 1, 1, 0, false },
    };
    for (const Case& c : cases) {
        MakeGrid(mesh, c.rows);
        int32_t span = mesh.columns[c.x + c.y * mesh.sizeX];
        ASSERT_GE(span, 0);
        EXPECT_EQ(mesh.IsJunctionCorner(span, c.corner), c.junction) << c.x << "," << c.y << " corner " << c.corner;
    }
}

TEST_F(NavMeshStages, CornerHeightsAverageNeighboursWithinAgentHeight)
{
    MakeGrid(mesh, { "...", ".00", "..." }, 1.0f);
    mesh.spans[mesh.columns[2 + 1 * 3]].top = 1.5f;
    float heights[4];
    mesh.GetCornerHeights(mesh.columns[1 + 1 * 3], heights);
    EXPECT_FLOAT_EQ(heights[0], 1.0f);
    EXPECT_FLOAT_EQ(heights[1], 1.25f);
    EXPECT_FLOAT_EQ(heights[2], 1.0f);
    EXPECT_FLOAT_EQ(heights[3], 1.25f);
    // A neighbour agent height or more away does not count.
    mesh.spans[mesh.columns[2 + 1 * 3]].top = 3.0f;
    mesh.GetCornerHeights(mesh.columns[1 + 1 * 3], heights);
    EXPECT_FLOAT_EQ(heights[1], 1.0f);
}

TEST(NavMeshSimplify, SameResultFromBothEnds)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> coord(0.0f, 4.0f);
    for (int32_t round = 0; round < 200; round++) {
        Array<ContourVertex> points, reversed;
        int32_t n = 3 + int32_t(rng() % 20);
        for (int32_t i = 0; i < n; i++)
            points.Add(V(std::round(coord(rng) * 4) / 4, std::round(coord(rng) * 4) / 4, 0));
        reversed = points;
        reversed.Reverse();
        SimplifyPolyline(points, 0.5f);
        SimplifyPolyline(reversed, 0.5f);
        reversed.Reverse();
        ASSERT_EQ(points.Count(), reversed.Count()) << round;
        for (int32_t i = 0; i < points.Count(); i++) {
            EXPECT_EQ(points[i].x, reversed[i].x) << round;
            EXPECT_EQ(points[i].y, reversed[i].y) << round;
        }
    }
    // Points within the tolerance of the chord go; one beyond it stays.
    Array<ContourVertex> line;
    for (ContourVertex v : { V(0, 0, 0), V(1, 0.4f, 0), V(2, 0, 0), V(3, 0.6f, 0), V(4, 0, 0) })
        line.Add(v);
    SimplifyPolyline(line, 0.5f);
    ASSERT_EQ(line.Count(), 3);
    EXPECT_EQ(line[1].x, 3.0f);
}

TEST_F(NavMeshStages, TJunctionsClosedWithinReach)
{
    struct Case {
        float offset;
        bool inserted;
    };
    for (const Case c : { Case{ 0.0005f, true }, Case{ 0.001f, false } }) {
        mesh.cells.Resize(0);
        mesh.cells.Resize(2);
        // Cell 0's right edge runs from (1, 0) to (1, 1); cell 1 has a
        // junction vertex just right of its middle.
        for (ContourVertex v : { V(0, 0, 0), V(0, 1, 0), V(1, 1, 0), V(1, 0, 0) })
            mesh.cells[0].contour.Add(v);
        for (ContourVertex v : { V(1 + c.offset, 0.5f, 0, 1), V(2, 1, 0), V(2, 0, 0) })
            mesh.cells[1].contour.Add(v);
        LogLines log;
        mesh.FixContourTJunctions();
        const Array<ContourVertex>& fixed = mesh.cells[0].contour;
        ASSERT_EQ(fixed.Count(), c.inserted ? 5 : 4) << c.offset;
        if (c.inserted) {
            EXPECT_EQ(fixed[3].x, 1.0f);
            EXPECT_FLOAT_EQ(fixed[3].y, 0.5f);
            EXPECT_EQ(fixed[3].junction, 1);
        }
        EXPECT_EQ(log.Count(c.inserted ? "1 contour tjunctions fixed" : "0 contour tjunctions fixed"), 1);
    }
}

TEST_F(NavMeshStages, WithoutOptimisingOnePassAndNoTJunctionFix)
{
    Array<NavInputTriangle>& in = mesh.inputTriangles;
    NavMeshTest::AddFloor(in, 0, 0, 40, 40, 0);
    NavMeshTest::AddBox(in, { 10, 10, -1 }, { 20, 20, 1.5f }, false);
    for (bool optimize : { false, true }) {
        NavBuildSettings settings;
        settings.optimizeContours = optimize;
        mesh.inputTriangles = in;
        LogLines log;
        mesh.Build(settings);
        EXPECT_EQ(log.Count("optimize:"), optimize ? 1 : 0);
        EXPECT_EQ(log.Count("contour tjunctions fixed"), optimize ? 1 : 0);
        EXPECT_GT(mesh.triangles.Count(), 0);
    }
}

// Every vertex of one contour that lies inside an edge of another is one of
// that contour's vertices too.
static int32_t CountOpenTJunctions(const EdNavMesh& mesh)
{
    int32_t open = 0;
    for (int32_t i = 0; i < mesh.cells.Count(); i++) {
        const Array<ContourVertex>& a = mesh.cells[i].contour;
        for (int32_t j = 0; j < mesh.cells.Count(); j++) {
            const Array<ContourVertex>& b = mesh.cells[j].contour;
            if (i == j || a.Count() == 0 || b.Count() == 0)
                continue;
            for (int32_t e = 0; e < a.Count(); e++) {
                Geom::Vec3 p = { a[e].x, a[e].y, a[e].z };
                Geom::Vec3 q = { a[(e + 1) % a.Count()].x, a[(e + 1) % a.Count()].y, a[(e + 1) % a.Count()].z };
                Geom::Vec3 d = q - p;
                float length2 = Geom::Dot(d, d);
                for (const ContourVertex& v : b) {
                    Geom::Vec3 r = Geom::Vec3{ v.x, v.y, v.z } - p;
                    float t = Geom::Dot(r, d) / length2;
                    if (t <= 0.01f || t >= 0.99f)
                        continue;
                    Geom::Vec3 off = r - d * t;
                    if (Geom::Dot(off, off) < 1e-8f)
                        open++;
                }
            }
        }
    }
    return open;
}

TEST(NavMeshPipeline, GeneratedTerrainGivesWeldedConsistentMesh)
{
    CoreStartup core;
    for (uint32_t seed : { 1u, 2u, 3u }) {
        EdNavMesh mesh;
        NavTerrain::Make(mesh.inputTriangles, 24, 2.0f, seed);
        LogLines log;
        mesh.Build(NavBuildSettings());
        ASSERT_GT(mesh.triangles.Count(), 100) << seed;
        EXPECT_EQ(log.Count("shared by more than two triangles"), 0) << seed;
        EXPECT_EQ(log.Count("boundary walk error"), 0) << seed;
        EXPECT_EQ(log.Count("couldn't find span"), 0) << seed;
        EXPECT_EQ(CountOpenTJunctions(mesh), 0) << seed;
        std::printf("seed %u: %d cells, %d triangles, %d vertices\n", seed, mesh.cells.Count(), mesh.triangles.Count(),
                    mesh.vertices.Count());

        // Each edge at most twice; neighbours symmetric across the edge.
        std::map<std::pair<int32_t, int32_t>, int32_t> uses;
        for (const NavTriangle& t : mesh.triangles) {
            const int32_t v[3] = { t.vertex0, t.vertex1, t.vertex2 };
            for (int32_t k = 0; k < 3; k++)
                uses[{ std::min(v[k], v[(k + 1) % 3]), std::max(v[k], v[(k + 1) % 3]) }]++;
        }
        for (const auto& [edge, count] : uses)
            ASSERT_LE(count, 2) << seed;
        int32_t shared = 0;
        for (int32_t i = 0; i < mesh.triangles.Count(); i++) {
            const NavTriangle& t = mesh.triangles[i];
            const int32_t v[3] = { t.vertex0, t.vertex1, t.vertex2 };
            const int32_t n[3] = { t.neighbour0, t.neighbour1, t.neighbour2 };
            for (int32_t k = 0; k < 3; k++) {
                if (n[k] < 0)
                    continue;
                shared++;
                const NavTriangle& o = mesh.triangles[n[k]];
                const int32_t ov[3] = { o.vertex0, o.vertex1, o.vertex2 };
                const int32_t on[3] = { o.neighbour0, o.neighbour1, o.neighbour2 };
                bool back = false;
                for (int32_t m = 0; m < 3; m++) {
                    bool sameEdge = (ov[m] == v[k] && ov[(m + 1) % 3] == v[(k + 1) % 3]) ||
                                    (ov[m] == v[(k + 1) % 3] && ov[(m + 1) % 3] == v[k]);
                    back = back || (sameEdge && on[m] == i);
                }
                EXPECT_TRUE(back) << seed << " triangle " << i;
            }
        }
        EXPECT_GT(shared, mesh.triangles.Count()) << seed;
        // Triangles of cells of one area form one range, areas ascending.
        for (int32_t i = 1; i < mesh.triangles.Count(); i++)
            EXPECT_LE(mesh.cells[mesh.triangles[i - 1].cell].area, mesh.cells[mesh.triangles[i].cell].area);
    }
}

TEST_F(NavMeshStages, TessellationWeldsBordersAndOrdersByArea)
{
    // Three cells in a row, areas 0, -1 and 0; the first two share x = 1.
    const float xs[3][2] = { { 0, 1 }, { 1, 2 }, { 5, 6 } };
    const int32_t areas[3] = { 0, -1, 0 };
    mesh.cells.Resize(0);
    mesh.cells.Resize(3);
    for (int32_t k = 0; k < 3; k++) {
        for (ContourVertex v : { V(xs[k][0], 0, 0), V(xs[k][0], 1, 0), V(xs[k][1], 1, 0), V(xs[k][1], 0, 0) })
            mesh.cells[k].contour.Add(v);
        mesh.cells[k].area = areas[k];
    }
    LogLines log;
    EXPECT_TRUE(mesh.Tessellate());
    ASSERT_EQ(mesh.triangles.Count(), 6);
    // Area -1 first, then the area-0 cells in their order.
    const int32_t order[6] = { 1, 1, 0, 0, 2, 2 };
    for (int32_t i = 0; i < 6; i++)
        EXPECT_EQ(mesh.triangles[i].cell, order[i]) << i;
    // The shared border's corners are welded: 4 + 2 + 4 vertices, and a
    // triangle of cell 1 neighbours one of cell 0.
    EXPECT_EQ(mesh.vertices.Count(), 10);
    bool across = false;
    for (int32_t i = 0; i < 2; i++)
        for (int32_t n : { mesh.triangles[i].neighbour0, mesh.triangles[i].neighbour1, mesh.triangles[i].neighbour2 })
            across = across || (n >= 0 && mesh.triangles[n].cell == 0);
    EXPECT_TRUE(across);
    EXPECT_EQ(log.Count("6 final navmesh tris found, 10 verts"), 1);
}

TEST_F(NavMeshStages, EdgeOfThreeTrianglesIsReported)
{
    // Two cells with the same outline put every edge under two triangles
    // at least and the diagonal under four.
    mesh.cells.Resize(0);
    mesh.cells.Resize(2);
    for (int32_t k = 0; k < 2; k++)
        for (ContourVertex v : { V(0, 0, 0), V(0, 1, 0), V(1, 1, 0), V(1, 0, 0) })
            mesh.cells[k].contour.Add(v);
    LogLines log;
    EXPECT_FALSE(mesh.Tessellate());
    EXPECT_EQ(log.Count("error: bad navmesh triangle edge found! => shared by more than two triangles"), 2);
}
