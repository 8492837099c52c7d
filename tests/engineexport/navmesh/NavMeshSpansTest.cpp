// The span store: the merge rule of AddSpan, rasterised floors and blocking
// surfaces, the neighbour rule, edge marking and erosion, and compaction.
#include "tests/engineexport/navmesh/NavMeshFixture.h"

#include <algorithm>

using namespace NavMeshTest;

namespace {

// One AddSpan call on the single column, with the interval already in its final heights.
struct Candidate {
    float bottom, top;
    bool walkable;
};

// The free slots are counted after the last candidate and show how many stored spans were merged
// away.
struct MergeCase {
    const char* name;
    std::vector<Candidate> added;
    std::vector<SpanView> expected; // bottom first
    int32_t freeSlots;
};

} // namespace

// Candidates entering one column in order.
TEST_F(NavMeshStages, AddSpanMergesOverlapsAndDropsEnclosedCandidates)
{
    // A merged span runs from the lowest bottom to the highest top and takes the walkable bit of
    // the part with the higher top. In the bridge case [0.5, 2.5] first joins [0, 1] into a
    // walkable [0, 2.5]; this meets the blocking [2, 3], whose top is higher, so [0, 3] ends up
    // blocking.
    const MergeCase cases[] = {
        { "walkable inside a blocking span is dropped",
          { { -2, 4.625f, false }, { -1, 1, true } },
          { { -2, 4.625f, false } },
          0 },
        { "two walkable candidates at one height merge",
          { { -1, 1, true }, { -1, 1, true } },
          { { -1, 1, true } },
          0 },
        { "a higher blocking top makes the floor blocking",
          { { -1, 1, true }, { 0.5f, 2.375f, false } },
          { { -1, 2.375f, false } },
          0 },
        { "a lower top takes the bit of the span it joins",
          { { 0.5f, 2.375f, false }, { -1, 1, true } },
          { { -1, 2.375f, false } },
          0 },
        { "a higher walkable top stays walkable",
          { { -1, 1, false }, { -0.5f, 1.5f, true } },
          { { -1, 1.5f, true } },
          0 },
        { "separate intervals stay apart",
          { { -1, 1, true }, { 3, 4, false } },
          { { -1, 1, true }, { 3, 4, false } },
          0 },
        { "touching intervals merge",
          { { -1, 1, true }, { 1, 2, true } },
          { { -1, 2, true } },
          0 },
        { "a bridge merges two spans into one and frees a slot",
          { { 0, 1, true }, { 2, 3, false }, { 0.5f, 2.5f, true } },
          { { 0, 3, false } },
          1 },
    };
    for (const MergeCase& c : cases) {
        SCOPED_TRACE(c.name);
        mesh.Clear();
        // The grid is set up by hand, without Voxelize, so that AddSpan is tested alone; -1 marks
        // an empty column.
        mesh.sizeX = 1;
        mesh.sizeY = 1;
        mesh.columns.ResizeFill(1, -1);
        for (const Candidate& k : c.added)
            mesh.AddSpan(0, 0, k.bottom, k.top, k.walkable);
        std::vector<SpanView> got = ColumnSpans(mesh, 0);
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].bottom, c.expected[i].bottom);
            EXPECT_EQ(got[i].top, c.expected[i].top);
            EXPECT_EQ(got[i].walkable, c.expected[i].walkable);
        }
        // Merged spans stay in the array with the free flag, so the array's length alone would not
        // show them.
        int32_t freeSlots = 0;
        for (const NavSpan& s : mesh.spans)
            freeSlots += (s.flags & NavSpan::kFree) ? 1 : 0;
        EXPECT_EQ(freeSlots, c.freeSlots);
    }
    // Outside the grid (negatives too) nothing is stored; a freed slot is
    // handed out again.
    mesh.AddSpan(-1, 0, 0, 1, true);
    mesh.AddSpan(0, 1, 0, 1, true);
    // This relies on the bridge case being last: it leaves one live span and one free slot. The
    // new span takes the free slot, so the store keeps its 2 entries while the column now holds 2
    // live spans.
    mesh.AddSpan(0, 0, 10, 11, true);
    EXPECT_EQ(mesh.spans.Count(), 2);
    EXPECT_EQ(ColumnSpans(mesh, 0).size(), 2u);
}

// Rasterised input with the default settings, probed in one column.
TEST_F(NavMeshStages, RasterisedSurfacesGiveTheirSpans)
{
    struct Case {
        const char* name;
        void (*make)(Array<NavInputTriangle>&);
        std::vector<SpanView> expected;
    };
    // With the defaults a span's bottom lies 2 below its surface and a blocking top is lowered by
    // 0.375. The slab from 2.5 to 2.75 thus becomes [0.5, 2.375] and overlaps the floor's [-1, 1];
    // raised by 1 it becomes [1.5, 3.375] and clears it.
    const Case cases[] = {
        { "floor at 1 under a blocking slab from 2.5 to 2.75",
          [](Array<NavInputTriangle>& in) {
              AddFloor(in, 0, 0, 4, 4, 1);
              AddBox(in, { 1, 1, 2.5f }, { 3, 3, 2.75f }, true);
          },
          { { -1, 2.375f, false } } },
        { "floor with room above it",
          [](Array<NavInputTriangle>& in) {
              AddFloor(in, 0, 0, 4, 4, 1);
              AddBox(in, { 1, 1, 3.5f }, { 3, 3, 3.75f }, true);
          },
          { { -1, 1, true }, { 1.5f, 3.375f, false } } },
        { "a blocking floor on the grid lies a step below its surface",
          [](Array<NavInputTriangle>& in) { AddFloor(in, 0, 0, 4, 4, 1, true); },
          { { -1, 0.625f, false } } },
        { "heights off the grid round outward",
          [](Array<NavInputTriangle>& in) { AddFloor(in, 0, 0, 4, 4, 1.01f); },
          { { -1, 1.125f, true } } },
        { "a slope steeper than the limit is not walkable",
          [](Array<NavInputTriangle>& in) {
              // 60 degrees over the whole floor.
              float h = 4 * std::tan(60.0f * 0.017453292f);
              // The probed column covers x from 2 to 2.25, where the slope rises from about 3.464
              // to 3.897. Rounded outward to steps of 0.125 that is 3.375 to 4, which gives the
              // span [1.375, 3.625].
              AddQuad(in, { 0, 0, 0 }, { 0, 4, 0 }, { 4, 4, h }, { 4, 0, h }, false);
          },
          { { std::floor(2.0f * std::tan(60.0f * 0.017453292f) / 0.125f) * 0.125f - 2,
              std::ceil(2.25f * std::tan(60.0f * 0.017453292f) / 0.125f) * 0.125f - 0.375f, false } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mesh.Clear();
        c.make(mesh.inputTriangles);
        Voxelize();
        // The probe at 2.1 falls inside the voxel from 2 to 2.25, away from voxel borders, and
        // under the boxes of the first two cases.
        std::vector<SpanView> got = ColumnSpans(mesh, ColumnAt(mesh, 2.1f, 2.1f));
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_FLOAT_EQ(got[i].bottom, c.expected[i].bottom) << i;
            EXPECT_FLOAT_EQ(got[i].top, c.expected[i].top) << i;
            EXPECT_EQ(got[i].walkable, c.expected[i].walkable) << i;
        }
    }
}

// Both triangles of a floor reach the columns along their shared diagonal;
// every column ends with exactly one walkable span, and the floor's edge on
// a voxel boundary spills into no further column.
TEST_F(NavMeshStages, FloorGivesOneSpanPerColumn)
{
    AddFloor(mesh.inputTriangles, 0, 0, 4, 4, 0);
    Voxelize();
    // A side of 4 units at voxel size 0.25 gives 16 columns; a 17th would mean that the edge at 4
    // had spilled over.
    ASSERT_EQ(mesh.sizeX, 16);
    ASSERT_EQ(mesh.sizeY, 16);
    for (int32_t c = 0; c < mesh.columns.Count(); c++) {
        std::vector<SpanView> got = ColumnSpans(mesh, c);
        ASSERT_EQ(got.size(), 1u) << c;
        EXPECT_TRUE(got[0].walkable);
        EXPECT_EQ(got[0].top, 0.0f);
        EXPECT_EQ(got[0].bottom, -2.0f);
    }
}

// A neighbour counts within stepHeightR, exactly at it included.
TEST_F(NavMeshStages, NeighbourWithinStepHeight)
{
    struct Case {
        float step;
        int32_t neighbours;
    };
    // The probed column is the last one of the lower floor, so just one of its four neighbours
    // lies on the other floor. At a step of 0.5 that one is lost and 3 remain.
    for (Case c : { Case{ 0.25f, 4 }, Case{ 0.375f, 4 }, Case{ 0.5f, 3 } }) {
        SCOPED_TRACE(c.step);
        mesh.Clear();
        AddFloor(mesh.inputTriangles, 0, 0, 2, 4, 0);
        AddFloor(mesh.inputTriangles, 2, 0, 4, 4, c.step);
        Voxelize();
        int32_t column = ColumnAt(mesh, 1.9f, 2.1f);
        ASSERT_EQ(ColumnSpans(mesh, column).size(), 1u);
        int32_t found[4];
        EXPECT_EQ(mesh.GetWalkableNeighbours(mesh.columns[column], found), c.neighbours);
    }
}

// A 4 x 4 floor is 16 x 16 columns. With the defaults the radius is 0 and
// the outer ring and the ring inside it lose walkability; agent radius 1
// (4 voxels, radius 2) takes four rings. Erosion does not cascade.
TEST_F(NavMeshStages, ErosionByAgentRadius)
{
    struct Case {
        float agentRadius;
        int32_t extraSpace;
        int32_t edges, walkableLeft;
    };
    // The outer ring has 16 * 16 - 14 * 14 = 60 spans whatever the agent's size. Losing two rings
    // leaves 12 * 12 = 144, losing four leaves 8 * 8 = 64. In the last case 3 extra voxels bring
    // the wider agent back to two rings.
    for (Case c : { Case{ 0.5f, 1, 60, 144 }, Case{ 1.0f, 1, 60, 64 }, Case{ 1.0f, 3, 60, 144 } }) {
        SCOPED_TRACE(c.agentRadius);
        mesh.Clear();
        AddFloor(mesh.inputTriangles, 0, 0, 4, 4, 0);
        NavBuildSettings s;
        s.agentRadius = c.agentRadius;
        s.extraSpaceVoxels = c.extraSpace;
        Voxelize(s);
        LogLines log;
        mesh.MarkEdgesAndErode();
        EXPECT_EQ(log.Count(std::to_string(c.edges) + "/256 spans marked as edges"), 1);
        EXPECT_EQ(CountWalkable(mesh), c.walkableLeft);
        // The edge mark serves only the erosion and must be gone afterwards.
        for (const NavSpan& span : mesh.spans)
            EXPECT_EQ(span.flags & NavSpan::kEdge, 0);
    }
}

// Compaction keeps the walkable spans in store order and relinks columns.
TEST_F(NavMeshStages, CompressKeepsWalkableSpansInStoreOrder)
{
    AddFloor(mesh.inputTriangles, 0, 0, 4, 4, 0);
    // The box becomes [-1.5, 0.625] and merges with the floor's [-2, 0], so the columns under it
    // turn blocking and compaction has spans to drop.
    AddBox(mesh.inputTriangles, { 1, 1, 0.5f }, { 2, 2, 1.0f }, true);
    Voxelize();
    // Walkable tops are all 0 here, so each key equals the span's column number and a changed
    // order would show.
    std::vector<float> tops;
    for (int32_t s = 0; s < mesh.spans.Count(); s++)
        if (mesh.IsWalkableLive(s))
            tops.push_back(mesh.spans[s].top + float(mesh.spans[s].column));
    mesh.CompressSpans();
    ASSERT_EQ(mesh.spans.Count(), int32_t(tops.size()));
    for (int32_t s = 0; s < mesh.spans.Count(); s++)
        EXPECT_EQ(mesh.spans[s].top + float(mesh.spans[s].column), tops[size_t(s)]);
    // Counting through the column lists shows that no span was left unlinked or linked twice.
    int32_t linked = 0;
    for (int32_t c = 0; c < mesh.columns.Count(); c++)
        for (int32_t s = mesh.columns[c]; s != -1; s = mesh.spans[s].next) {
            EXPECT_EQ(mesh.spans[s].column, c);
            linked++;
        }
    EXPECT_EQ(linked, mesh.spans.Count());
    // The next id handed out must directly follow the kept spans; an id from before compaction
    // would leave a gap or hit a live span.
    EXPECT_EQ(mesh.spanIds.Alloc(), mesh.spans.Count());
}
