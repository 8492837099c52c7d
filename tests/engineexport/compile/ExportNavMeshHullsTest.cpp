// Navigation hulls of the compiled map: which slots are exported, the area
// ranges, the engine's link record order and the links each triangle names.
#include "engine/map/MapFile.h"
#include "engine/map/MapInfo.h"
#include "tests/editor/map/EdMapFixture.h"

namespace {

// A strip of n triangles over n + 2 vertices; triangle i lies in cell i % cells.
void MakeStrip(EdNavMesh& slot, int32_t n, const std::vector<int32_t>& cellAreas)
{
    // Starts from an empty slot because the triangles below name vertices and cells by index from
    // 0.
    slot.Clear();
    // Integer division makes a zigzag of unit steps: (0,0), (0,1), (1,0), (1,1) and so on, so any
    // three consecutive vertices form a triangle.
    for (int32_t v = 0; v < n + 2; v++)
        slot.vertices.Add({ float(v / 2), float(v % 2), 0 });
    for (int32_t i = 0; i < n; i++) {
        // After the three vertices come the neighbours: previous, next and none, with -1 at the
        // strip's ends. For n = 7, triangle 0 has -1, 1, -1 and triangle 6 has 5, -1, -1. The
        // modulo needs at least one area in cellAreas; with exactly one, every triangle shares
        // cell 0.
        NavTriangle t = { i, i + 1, i + 2, i > 0 ? i - 1 : -1, i + 1 < n ? i + 1 : -1, -1, 0,
                          i % int32_t(cellAreas.size()) };
        slot.triangles.Add(t);
    }
    for (int32_t area : cellAreas) {
        NavCell cell;
        cell.area = area;
        // A nonzero marker, so that RecordsCopyTheSlot can see it arrive in the exported region.
        cell.reserved0 = 7;
        slot.cells.Add(cell);
    }
    slot.tileCells = 64;
}

NavLink LinkFrom(int32_t start, float cost)
{
    // Here the cost precedes the jump value 1. Callers that check the exported order need a cost
    // other than 1, or swapped fields would go unnoticed.
    return { { 1, 2, 3 }, { 4, 5, 6 }, cost, 1, start, start + 1 };
}

} // namespace

class ExportNavMeshHulls : public EdMapTest {
protected:
    Engine::MapInfo* Info() { return static_cast<Engine::MapInfo*>(map->FindMapInfo()); }
};

TEST_F(ExportNavMeshHulls, HullCountFollowsTheMapInfo)
{
    MakeStrip(map->navmeshSlots[0], 4, { -1 });
    {
        // No map information: no hulls, whatever the slots hold.
        ObjectPtr<Core::Package> meta = map->metaContainer;
        map->metaContainer = nullptr;
        Engine::MapFile file;
        map->ExportNavMeshLinks(file);
        EXPECT_EQ(file.navMeshes.Count(), 0);
        // Put back before Info() is used, which would otherwise find no map information.
        map->metaContainer = meta;
    }
    ASSERT_NE(Info(), nullptr);
    struct Case {
        int32_t declared, exported;
    };
    // The count is clamped to 0..15. Only slot 0 was filled here, so the 15 also shows that a
    // slot's contents don't affect the count.
    for (Case c : { Case{ 16, 15 }, Case{ 15, 15 }, Case{ 2, 2 }, Case{ 0, 0 }, Case{ -3, 0 } }) {
        Info()->numNavHulls = c.declared;
        Engine::MapFile file;
        map->ExportNavMeshLinks(file);
        EXPECT_EQ(file.navMeshes.Count(), c.exported) << c.declared;
    }
}

TEST_F(ExportNavMeshHulls, RecordsCopyTheSlot)
{
    Engine::MapInfo* info = Info();
    info->numNavHulls = 1;
    info->navHulls[0].agentRadius = 0.75f;
    info->navHulls[0].agentHeight = 1.5f;
    EdNavMesh& slot = map->navmeshSlots[0];
    // Areas per triangle: -1, -1, 0, 0, 0, 2, -1.
    MakeStrip(slot, 7, { -1, -1, 0, 0, 0, 2, -1 });
    slot.links.Add(LinkFrom(3, 2.5f));
    Engine::MapFile file;
    map->ExportNavMeshLinks(file);
    ASSERT_EQ(file.navMeshes.Count(), 1);
    const Engine::MapNavMesh& hull = file.navMeshes[0];
    EXPECT_EQ(hull.agentRadius, 0.75f);
    EXPECT_EQ(hull.agentHeight, 1.5f);
    EXPECT_EQ(hull.partitionSize, 64u);
    EXPECT_EQ(hull.vertices.Count(), 9);
    ASSERT_EQ(hull.polys.Count(), 7);
    EXPECT_EQ(hull.polys[1].neighbour[0], 0u);
    EXPECT_EQ(hull.polys[0].neighbour[0], 0xFFFFFFFFu);
    // The region is the cell index. With seven cells for seven triangles, i % 7 leaves each
    // triangle a cell of its own.
    EXPECT_EQ(hull.polys[5].region, 5u);
    // Ranges of area >= 0 only: {2, 3} and {5, 1}.
    ASSERT_EQ(hull.groups.Count(), 2);
    EXPECT_EQ(hull.groups[0].firstPoly, 2u);
    EXPECT_EQ(hull.groups[0].polyCount, 3u);
    EXPECT_EQ(hull.groups[0].weight, 1.0f);
    EXPECT_EQ(hull.groups[0].zero, 0u);
    EXPECT_EQ(hull.groups[1].firstPoly, 5u);
    EXPECT_EQ(hull.groups[1].polyCount, 1u);
    // One region per cell, including those of area -1 that no group covers.
    ASSERT_EQ(hull.regions.Count(), 7);
    EXPECT_EQ(hull.regions[5].words[0], 2u);
    EXPECT_EQ(hull.regions[5].words[1], 7u);
    EXPECT_EQ(hull.regions[5].words[2], 0xFFFFFFFFu);
    // The engine's link record: jump before cost.
    ASSERT_EQ(hull.links.Count(), 1);
    EXPECT_EQ(hull.links[0].jump, 1u);
    EXPECT_EQ(hull.links[0].cost, 2.5f);
    EXPECT_EQ(hull.links[0].startPoly, 3u);
    EXPECT_EQ(hull.links[0].endPoly, 4u);
    EXPECT_EQ(hull.links[0].end.z, 6.0f);
}

TEST_F(ExportNavMeshHulls, LinkWords)
{
    Info()->numNavHulls = 1;
    EdNavMesh& slot = map->navmeshSlots[0];
    MakeStrip(slot, 8, { 0 });
    // Erased starts (-1) come first and mark nothing.
    for (int32_t start : { -1, 3, 3, 5 })
        slot.links.Add(LinkFrom(start, 1));
    Engine::MapFile file;
    map->ExportNavMeshLinks(file);
    const Engine::MapNavMesh& hull = file.navMeshes[0];
    // A link word holds the index of the triangle's first link from bit 16 and the number of links
    // from bit 8. Triangle 3 owns links 1 and 2: 1 << 16 | 2 << 8 = 0x10200. The erased link still
    // occupies index 0.
    EXPECT_EQ(hull.polys[3].links, 0x10200u);
    EXPECT_EQ(hull.polys[5].links, 0x30100u);
    // Triangles 4 and 6 are where links end, and only a start marks its triangle.
    for (int32_t t : { 0, 1, 2, 4, 6, 7 })
        EXPECT_EQ(hull.polys[t].links, 0u) << t;

    // Without the erased link: the documented words.
    slot.links.RemoveAt(0);
    Engine::MapFile again;
    map->ExportNavMeshLinks(again);
    // Both runs move down by one, so triangle 3 now starts at index 0 and only its count, 2 << 8,
    // remains.
    EXPECT_EQ(again.navMeshes[0].polys[3].links, 0x200u);
    EXPECT_EQ(again.navMeshes[0].polys[5].links, 0x20100u);
}

TEST_F(ExportNavMeshHulls, LinkRunsPastSixteenBitsAreDropped)
{
    Info()->numNavHulls = 1;
    EdNavMesh& slot = map->navmeshSlots[0];
    MakeStrip(slot, 4, { 0 });
    // 65,536 links on triangle 0, then three on triangle 1 whose first index
    // (65,536) a link word cannot hold.
    for (int32_t i = 0; i < 65536; i++)
        slot.links.Add(LinkFrom(0, 1));
    for (int32_t i = 0; i < 3; i++)
        slot.links.Add(LinkFrom(1, 2));
    Engine::MapFile file;
    map->ExportNavMeshLinks(file);
    const Engine::MapNavMesh& hull = file.navMeshes[0];
    // The count is capped at 255 although the run has 65,536 links; its first index is 0.
    EXPECT_EQ(hull.polys[0].links, 255u << 8);
    // Shifted left by 16, index 65,536 would vanish from a 32-bit word, leaving 0x300, which names
    // links 0 to 2 of triangle 0.
    EXPECT_EQ(hull.polys[1].links, 0u);
    EXPECT_EQ(hull.links.Count(), 65536);
    EXPECT_EQ(CountLogged("ERROR: too many navmesh links! 3 dropped"), 1);
    EXPECT_EQ(CountLogged("ERROR: navmesh link count too large"), 1);
}
