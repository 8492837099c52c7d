// Walkable columns of our voxelisation beside Recast's rasteriser on the
// same generated maps, the same grid (cs = voxelSize, ch = voxelHeight) and
// the same slope limit, before erosion.
//
// The two differ by design in how clearance is handled: a span of ours
// reaches agentHeightR below its floor and blocking tops are lowered by
// stepHeightR, so an obstacle less than the agent height above a floor
// merges with it; Recast keeps separate spans and filters them afterwards.
// Recast's low-hanging-obstacle and low-clearance filters
// (rcFilterLowHangingWalkableObstacles, rcFilterWalkableLowHeightSpans) are
// therefore applied before counting; its ledge filter is not, since we keep
// ledges until erosion.
#ifdef HAVE_RECAST

#include "tests/engineexport/navmesh/NavTerrain.h"

#include <recastnavigation/Recast.h>

#include <cmath>
#include <vector>

namespace {

// Columns holding a walkable span in Recast's heightfield over our grid.
int64_t RecastWalkableColumns(const EdNavMesh& mesh, const Array<NavInputTriangle>& in)
{
    const NavBuildSettings& s = mesh.settings;
    // Recast has y up: our (x, y, z) is its (x, z, y).
    std::vector<float> vertices;
    std::vector<int> triangles;
    for (const NavInputTriangle& t : in)
        for (const Geom::Vec3* p : { &t.a, &t.b, &t.c }) {
            vertices.insert(vertices.end(), { p->x, p->z, p->y });
            triangles.push_back(int(triangles.size()));
        }
    int nt = in.Count();
    float bmin[3] = { mesh.bounds.minv.x * s.voxelSize, mesh.bounds.minv.z * s.voxelHeight,
                      mesh.bounds.minv.y * s.voxelSize };
    float bmax[3] = { mesh.bounds.maxv.x * s.voxelSize, mesh.bounds.maxv.z * s.voxelHeight,
                      mesh.bounds.maxv.y * s.voxelSize };
    rcContext context(false);
    rcHeightfield* field = rcAllocHeightfield();
    EXPECT_TRUE(rcCreateHeightfield(&context, *field, mesh.sizeX, mesh.sizeY, bmin, bmax, s.voxelSize,
                                    s.voxelHeight));
    std::vector<unsigned char> areas(size_t(nt), 0);
    rcMarkWalkableTriangles(&context, s.maxSlope, vertices.data(), int(vertices.size() / 3), triangles.data(), nt,
                            areas.data());
    int climb = int(std::floor(s.agentStepHeight / s.voxelHeight));
    int height = int(std::ceil(s.agentHeight / s.voxelHeight));
    EXPECT_TRUE(rcRasterizeTriangles(&context, vertices.data(), int(vertices.size() / 3), triangles.data(),
                                     areas.data(), nt, *field, climb));
    rcFilterLowHangingWalkableObstacles(&context, climb, *field);
    rcFilterWalkableLowHeightSpans(&context, height, *field);
    int64_t walkable = 0;
    for (int c = 0; c < field->width * field->height; c++) {
        bool any = false;
        for (const rcSpan* span = field->spans[c]; span; span = span->next)
            any = any || span->area != RC_NULL_AREA;
        walkable += any ? 1 : 0;
    }
    rcFreeHeightField(field);
    return walkable;
}

int64_t OurWalkableColumns(const EdNavMesh& mesh)
{
    int64_t walkable = 0;
    for (int32_t c = 0; c < mesh.columns.Count(); c++) {
        bool any = false;
        for (int32_t s = mesh.columns[c]; s != -1; s = mesh.spans[s].next)
            any = any || (mesh.spans[s].flags & NavSpan::kWalkable);
        walkable += any ? 1 : 0;
    }
    return walkable;
}

} // namespace

TEST_F(NavMeshStages, WalkableColumnsAgreeWithRecast)
{
    struct Case {
        int32_t cells;
        float quad;
        uint32_t seed;
        float maxSlope;
    };
    for (Case c : { Case{ 96, 0.5f, 1, 45 }, Case{ 64, 1.0f, 2, 45 }, Case{ 80, 0.75f, 3, 35 } }) {
        SCOPED_TRACE(c.seed);
        mesh.Clear();
        Array<NavInputTriangle> terrain;
        NavTerrain::Make(terrain, c.cells, c.quad, c.seed);
        mesh.inputTriangles = terrain;
        NavBuildSettings s;
        s.maxSlope = c.maxSlope;
        Voxelize(s);
        int64_t ours = OurWalkableColumns(mesh);
        int64_t theirs = RecastWalkableColumns(mesh, terrain);
        ASSERT_GT(theirs, 1000);
        double difference = std::fabs(double(ours - theirs)) / double(theirs);
        EXPECT_LE(difference, 0.02) << "ours " << ours << ", Recast " << theirs;
        std::printf("walkable columns: ours %lld, Recast %lld (%.2f%%)\n", (long long)ours, (long long)theirs,
                    100.0 * difference);
    }
}

#endif
