// The whole build of a slot: derived heights, refused settings and inputs,
// and the same span store, regions and cells for any worker count.
#include "tests/engineexport/navmesh/NavMeshFixture.h"
#include "tests/engineexport/navmesh/NavTerrain.h"

#include <cstring>
#include <limits>
#include <string>

using namespace NavMeshTest;

TEST_F(NavMeshStages, DerivedHeightsRoundUpToTheGrid)
{
    struct Case {
        float step, agent;
        float stepR, agentR;
        int32_t warnings;
    };
    for (Case c : { Case{ 0.6f, 0.4f, 0.5f, 0.5f, 1 }, Case{ 0.45f, 0.4f, 0.5f, 0.5f, 0 },
                    Case{ 0.375f, 2.0f, 0.375f, 2.0f, 0 }, Case{ 0.3f, 1.9f, 0.375f, 2.0f, 0 } }) {
        SCOPED_TRACE(c.step);
        mesh.Clear();
        AddFloor(mesh.inputTriangles, 0, 0, 4, 4, 0);
        NavBuildSettings s;
        s.agentStepHeight = c.step;
        s.agentHeight = c.agent;
        s.agentRadius = 0.3f;
        LogLines log;
        ASSERT_TRUE(mesh.BeginBuild(s));
        EXPECT_EQ(mesh.stepHeightR, c.stepR);
        EXPECT_EQ(mesh.agentHeightR, c.agentR);
        EXPECT_EQ(mesh.agentRadiusR, 0.5f);
        EXPECT_EQ(log.Count("agent step height cannot be bigger than agent height => clamped"), c.warnings);
    }
}

// Walkable triangles go behind the blocking ones, each moved one taking the
// place of the last triangle still to be examined.
TEST_F(NavMeshStages, ClassificationMovesWalkableTrianglesBehind)
{
    Array<NavInputTriangle>& in = mesh.inputTriangles;
    auto flat = [](float z, bool nonWalkable) { return Tri({ 0, 0, z }, { 0, 1, z }, { 1, 0, z }, nonWalkable); };
    in.Add(flat(0, false));                               // walkable
    in.Add(flat(1, true));                                // blocking
    in.Add(Tri({ 0, 0, 2 }, { 1, 0, 2 }, { 0, 1, 2 }));   // facing down
    in.Add(flat(3, false));                               // walkable
    NavInputTriangle forced = flat(4, true);
    forced.forceWalkable = true;
    in.Add(forced);                                       // walkable
    ASSERT_TRUE(mesh.BeginBuild(NavBuildSettings()));
    std::vector<float> order;
    for (const NavInputTriangle& t : in)
        order.push_back(t.a.z);
    EXPECT_EQ(order, (std::vector<float>{ 2, 1, 0, 4, 3 }));
}

// Settings the build cannot size with and maps too large for the column
// table are refused with an error line; the slot stays empty.
TEST_F(NavMeshStages, RefusedSettingsAndInputLeaveTheSlotEmpty)
{
    struct Case {
        const char* name;
        float voxelSize, voxelHeight;
        float corner; // far corner of the floor
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        { "voxel size 0", 0.0f, 0.125f, 4 },
        { "negative voxel size", -0.25f, 0.125f, 4 },
        { "voxel height 0", 0.25f, 0.0f, 4 },
        { "voxel height not a number", 0.25f, nan, 4 },
        { "corner not a number", 0.25f, 0.125f, nan },
        { "infinite corner", 0.25f, 0.125f, std::numeric_limits<float>::infinity() },
        { "more columns than an int32 holds", 0.25f, 0.125f, 11600 },
        { "tiny voxels on a small map", 1e-4f, 0.125f, 8 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mesh.Clear();
        AddFloor(mesh.inputTriangles, 0, 0, 8, 8, 0);
        AddFloor(mesh.inputTriangles, 8, 8, c.corner, c.corner, 0);
        NavBuildSettings s;
        s.voxelSize = c.voxelSize;
        s.voxelHeight = c.voxelHeight;
        LogLines log;
        mesh.Build(s);
        EXPECT_EQ(log.Count("error: "), 1);
        EXPECT_EQ(mesh.sizeX, 0);
        EXPECT_EQ(mesh.columns.Count(), 0);
        EXPECT_EQ(mesh.cells.Count(), 0);
    }
    // A strip 46,340 columns long is accepted: only the product is bounded.
    mesh.Clear();
    AddFloor(mesh.inputTriangles, 0, 0, 11585, 0.25f, 0);
    LogLines log;
    ASSERT_TRUE(mesh.BeginBuild(NavBuildSettings()));
    EXPECT_EQ(mesh.sizeX, 46340);
}

TEST_F(NavMeshStages, EmptyInputBuildsNothing)
{
    LogLines log;
    mesh.Build(NavBuildSettings());
    EXPECT_EQ(log.Count("error"), 0);
    EXPECT_EQ(log.Count("PartitionCells: 0 regions found"), 1);
    EXPECT_EQ(mesh.cells.Count(), 0);
    EXPECT_EQ(mesh.tileCells, 64);
}

// A whole build on a floor with a pillar: spans are freed at the end, the
// columns and the cells stay.
TEST_F(NavMeshStages, BuildKeepsColumnsAndCells)
{
    AddFloor(mesh.inputTriangles, 0, 0, 20, 20, 0);
    AddBox(mesh.inputTriangles, { 8, 8, 0 }, { 10, 10, 3 }, false);
    LogLines log;
    NavBuildSettings s;
    s.cellSize = 5;
    mesh.Build(s);
    EXPECT_EQ(mesh.tileCells, 20);
    EXPECT_EQ(mesh.sizeX, 80);
    EXPECT_EQ(mesh.spans.Count(), 0);
    EXPECT_EQ(mesh.columns.Count(), 80 * 80);
    EXPECT_GE(mesh.cells.Count(), 16);
    for (const char* line : { "input tris", "voxel map size: 80 x 80", "spans marked as edges", "voxelized in",
                              "small regions filtered in", "spans found:", "PartitionCells:", "full navmesh build took" })
        EXPECT_EQ(log.Count(line), 1) << line;
}

namespace {

template<class T>
void HashBytes(uint64_t& hash, const T* data, int32_t count)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size_t(count) * sizeof(T); i++)
        hash = (hash ^ bytes[i]) * 1099511628211ull;
}

} // namespace

// The span store after erosion, the regions, the cells and the finished
// mesh hash the same at 1, 2, 4 and 8 workers.
TEST_F(NavMeshStages, SameStoreForAnyWorkerCount)
{
    JobSystem* jobs = GetJobSystem();
    ASSERT_NE(jobs, nullptr);
    int32_t original = jobs->GetNumWorkers();
    Array<NavInputTriangle> terrain;
    NavTerrain::Make(terrain, 96, 0.5f, 7);
    Array<AreaVolume> volumes;
    volumes.Add(AreaVolume{ { { 10, 10, -5 }, { 20, 30, 10 } }, 0 });
    std::vector<uint64_t> reference;
    for (int32_t workers : { 1, 2, 4, 8 }) {
        jobs->Start(workers);
        mesh.Clear();
        mesh.inputTriangles = terrain;
        for (const AreaVolume& v : volumes)
            mesh.AddAreaVolume(v);
        NavBuildSettings s;
        s.minRegionSurface = 4;
        ASSERT_TRUE(mesh.BeginBuild(s));
        std::vector<uint64_t> hashes(3, 14695981039346656037ull);
        mesh.Voxelize();
        mesh.MarkEdgesAndErode();
        HashBytes(hashes[0], mesh.spans.Data(), mesh.spans.Count());
        HashBytes(hashes[0], mesh.columns.Data(), mesh.columns.Count());
        mesh.BuildMacroRegions();
        HashBytes(hashes[1], mesh.spans.Data(), mesh.spans.Count());
        mesh.ApplyAreaVolumes();
        mesh.tileCells = 32;
        mesh.PartitionCells();
        HashBytes(hashes[2], mesh.spans.Data(), mesh.spans.Count());
        EXPECT_GT(mesh.cells.Count(), 10);
        EdNavMesh whole;
        whole.inputTriangles = terrain;
        for (const AreaVolume& v : volumes)
            whole.AddAreaVolume(v);
        whole.Build(s);
        hashes.push_back(14695981039346656037ull);
        HashBytes(hashes[3], whole.vertices.Data(), whole.vertices.Count());
        HashBytes(hashes[3], whole.triangles.Data(), whole.triangles.Count());
        EXPECT_GT(whole.triangles.Count(), 100);
        if (reference.empty())
            reference = hashes;
        else
            EXPECT_EQ(hashes, reference) << workers << " workers";
    }
    jobs->Start(original);
}
