// Macro-regions, small-region removal, area volumes and cell partition on
// floors laid out column by column (voxel size 0.25, no erosion unless the
// whole build runs).
#include "tests/engineexport/navmesh/NavMeshFixture.h"

#include <map>
#include <set>

using namespace NavMeshTest;

namespace {

constexpr float kVoxel = 0.25f;

// The columns [cx0, cx1) x [cy0, cy1) as a floor at height z.
void AddColumns(Array<NavInputTriangle>& in, int32_t cx0, int32_t cy0, int32_t cx1, int32_t cy1, float z = 0)
{
    AddFloor(in, float(cx0) * kVoxel, float(cy0) * kVoxel, float(cx1) * kVoxel, float(cy1) * kVoxel, z);
}

// The cell or region of the live span in the column of the voxel (cx, cy)
// of a map whose minimum corner is at the origin; -2 when there is none.
int32_t CellAt(const EdNavMesh& mesh, int32_t cx, int32_t cy)
{
    int32_t column = cx - int32_t(mesh.bounds.minv.x) + (cy - int32_t(mesh.bounds.minv.y)) * mesh.sizeX;
    int32_t s = mesh.columns[column];
    return s < 0 ? -2 : mesh.spans[s].cell;
}

std::set<int32_t> CellsOf(const EdNavMesh& mesh)
{
    std::set<int32_t> cells;
    for (const NavSpan& s : mesh.spans)
        if (!(s.flags & NavSpan::kFree))
            cells.insert(s.cell);
    return cells;
}

NavBuildSettings KeepAllRegions()
{
    NavBuildSettings s;
    s.minRegionSurface = 0;
    return s;
}

} // namespace

// At voxel size 0.25 a span is 1/16 of a square unit: 255 spans fall below
// the default 16 and are removed, 256 stay.
TEST_F(NavMeshStages, SmallRegionsAreRemoved)
{
    struct Case {
        int32_t width, depth, kept;
    };
    for (Case c : { Case{ 15, 17, 0 }, Case{ 16, 16, 256 }, Case{ 1, 256, 256 } }) {
        SCOPED_TRACE(c.width * c.depth);
        mesh.Clear();
        AddColumns(mesh.inputTriangles, 0, 0, c.width, c.depth);
        LogLines log;
        Regions();
        EXPECT_EQ(mesh.spans.Count(), c.kept);
        EXPECT_EQ(log.Count(std::to_string(c.width * c.depth - c.kept) + " small-region spans removed"), 1);
        EXPECT_EQ(log.Count(std::string(c.kept ? "1" : "0") + " final traversable macro-regions found"), 1);
    }
}

TEST_F(NavMeshStages, MacroRegionsFollowTheNeighbourRule)
{
    // Two floors joined only through a step higher than stepHeightR.
    AddColumns(mesh.inputTriangles, 0, 0, 16, 16, 0);
    AddColumns(mesh.inputTriangles, 16, 0, 32, 16, 0.5f);
    Regions();
    EXPECT_EQ(CellsOf(mesh), (std::set<int32_t>{ 0, 1 }));
    EXPECT_NE(CellAt(mesh, 15, 5), CellAt(mesh, 16, 5));

    // The same step at stepHeightR joins them.
    mesh.Clear();
    AddColumns(mesh.inputTriangles, 0, 0, 16, 16, 0);
    AddColumns(mesh.inputTriangles, 16, 0, 32, 16, 0.375f);
    Regions();
    EXPECT_EQ(CellsOf(mesh), (std::set<int32_t>{ 0 }));
}

// A U open towards y = 0: the first rows meet the two arms apart, so the
// labelling pass numbers them separately; the base joins them.
TEST_F(NavMeshStages, UShapeIsOneRegion)
{
    AddColumns(mesh.inputTriangles, 0, 0, 4, 12);
    AddColumns(mesh.inputTriangles, 12, 0, 16, 12);
    AddColumns(mesh.inputTriangles, 0, 12, 16, 16);
    LogLines log;
    Regions(KeepAllRegions());
    EXPECT_EQ(log.Count("2 initial regions found"), 1);
    EXPECT_EQ(log.Count("1 traversable macro-regions found; 1 loops"), 1);
    EXPECT_EQ(CellsOf(mesh), (std::set<int32_t>{ 0 }));
}

// Many separate islands: one region each, numbered in store order; the
// label pass needs memory linear in their number.
TEST_F(NavMeshStages, ManyIslandsKeepTheirOwnRegions)
{
    for (int32_t y = 0; y < 64; y++)
        for (int32_t x = 0; x < 64; x++)
            AddColumns(mesh.inputTriangles, 2 * x, 2 * y, 2 * x + 1, 2 * y + 1);
    Regions(KeepAllRegions());
    EXPECT_EQ(CellsOf(mesh).size(), 4096u);
    for (int32_t s = 0; s < mesh.spans.Count(); s++)
        EXPECT_LE(mesh.spans[s].cell, s);
}

TEST_F(NavMeshStages, AreaVolumesStampSpansByTopHeight)
{
    struct Case {
        const char* name;
        std::vector<Geom::Box3> boxes;
        int32_t inside, outside; // expected areas at column 2 and at column 14
    };
    const Case cases[] = {
        { "top exactly on the lower face", { { { 0, 0, 1 }, { 1, 4, 3 } } }, 0, -1 },
        { "top exactly on the upper face", { { { 0, 0, -1 }, { 1, 4, 1 } } }, 0, -1 },
        { "box above the floor", { { { 0, 0, 1.01f }, { 1, 4, 3 } } }, -1, -1 },
        { "later volume wins", { { { 0, 0, 0 }, { 1, 4, 3 } }, { { 0, 0, 0 }, { 4, 4, 3 } } }, 1, 1 },
        { "earlier volume kept outside the later one", { { { 0, 0, 0 }, { 4, 4, 3 } }, { { 0, 0, 0 }, { 1, 4, 3 } } },
          1, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mesh.Clear();
        AddColumns(mesh.inputTriangles, 0, 0, 16, 16, 1);
        for (const Geom::Box3& box : c.boxes)
            mesh.AddAreaVolume(AreaVolume{ box, 7 });
        ASSERT_EQ(mesh.areaVolumes.Last().index, int32_t(c.boxes.size()) - 1);
        Regions();
        mesh.ApplyAreaVolumes();
        auto areaAt = [&](int32_t cx) { return mesh.spans[mesh.columns[cx + 8 * mesh.sizeX]].area; };
        EXPECT_EQ(areaAt(2), c.inside);
        EXPECT_EQ(areaAt(14), c.outside);
    }
}

class NavMeshCells : public NavMeshStages {
protected:
    void Partition(int32_t tileCells)
    {
        Regions(KeepAllRegions());
        mesh.ApplyAreaVolumes();
        mesh.tileCells = tileCells;
        mesh.PartitionCells();
    }
};

// The H of the partition rule: bars in columns 0-1 and 4-5 over rows 0-9,
// cross bar over rows 4-5. The left bar takes the cross bar; the right bar
// splits below and above it.
TEST_F(NavMeshCells, HShapeGivesThreeCells)
{
    AddColumns(mesh.inputTriangles, 0, 0, 2, 10);
    AddColumns(mesh.inputTriangles, 4, 0, 6, 4);
    AddColumns(mesh.inputTriangles, 4, 6, 6, 10);
    AddColumns(mesh.inputTriangles, 2, 4, 4, 6);
    AddColumns(mesh.inputTriangles, 4, 4, 6, 6);
    LogLines log;
    Partition(64);
    EXPECT_EQ(log.Count("PartitionCells: 3 regions found"), 1);
    EXPECT_EQ(mesh.cells.Count(), 3);
    int32_t left = CellAt(mesh, 0, 0), rightBelow = CellAt(mesh, 5, 0), rightAbove = CellAt(mesh, 5, 9);
    EXPECT_EQ(std::set<int32_t>({ left, rightBelow, rightAbove }).size(), 3u);
    for (int32_t y = 0; y < 10; y++)
        for (int32_t x : { 0, 1 })
            EXPECT_EQ(CellAt(mesh, x, y), left);
    for (int32_t y : { 4, 5 })
        for (int32_t x = 2; x < 6; x++)
            EXPECT_EQ(CellAt(mesh, x, y), left);
    for (int32_t y = 0; y < 4; y++)
        EXPECT_EQ(CellAt(mesh, 4, y), rightBelow);
    for (int32_t y = 6; y < 10; y++)
        EXPECT_EQ(CellAt(mesh, 4, y), rightAbove);
}

TEST_F(NavMeshCells, CellsStayInsideTilesAndAreas)
{
    struct Case {
        const char* name;
        void (*make)(EdNavMesh&);
        int32_t tileCells, cells;
    };
    const Case cases[] = {
        { "corridor along y in one tile", [](EdNavMesh& m) { AddColumns(m.inputTriangles, 0, 0, 2, 16); }, 16, 1 },
        { "room in one tile", [](EdNavMesh& m) { AddColumns(m.inputTriangles, 0, 0, 12, 9); }, 16, 1 },
        { "floor over four by four tiles", [](EdNavMesh& m) { AddColumns(m.inputTriangles, 0, 0, 16, 16); }, 4, 16 },
        { "floor cut at the map edge", [](EdNavMesh& m) { AddColumns(m.inputTriangles, 0, 0, 10, 4); }, 4, 3 },
        { "step higher than stepHeightR ends runs",
          [](EdNavMesh& m) {
              AddColumns(m.inputTriangles, 0, 0, 4, 8, 0);
              AddColumns(m.inputTriangles, 4, 0, 8, 8, 0.5f);
          },
          16, 2 },
        { "area volume boundary across a floor",
          [](EdNavMesh& m) {
              AddColumns(m.inputTriangles, 0, 0, 8, 8);
              m.AddAreaVolume(AreaVolume{ { { -10, -10, -1 }, { 0.25f, 10, 1 } }, 0 });
          },
          16, 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mesh.Clear();
        c.make(mesh);
        Partition(c.tileCells);
        EXPECT_EQ(mesh.cells.Count(), c.cells);
        // Cells are dense from 0, and each keeps to one tile and one area.
        std::map<int32_t, std::pair<int32_t, int32_t>> tileAndArea;
        for (const NavSpan& s : mesh.spans) {
            ASSERT_GE(s.cell, 0);
            ASSERT_LT(s.cell, mesh.cells.Count());
            int32_t tile = (s.column % mesh.sizeX) / c.tileCells + 1000 * ((s.column / mesh.sizeX) / c.tileCells);
            auto [at, added] = tileAndArea.emplace(s.cell, std::make_pair(tile, s.area));
            EXPECT_EQ(at->second, std::make_pair(tile, s.area));
        }
        EXPECT_EQ(int32_t(tileAndArea.size()), mesh.cells.Count());
    }
}
