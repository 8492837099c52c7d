// Whole navigation meshes beside Recast and Detour on generated maps, the
// same triangles and settings: walkable area (projected polygons unioned by
// shapely), the islands above the region cut, and routes between random
// points well inside both meshes: whether they connect (our neighbour graph
// against a complete Detour path) and, where both connect, the length of a
// path string-pulled through our triangle corridor against Detour's
// straight path.
#if defined(HAVE_RECAST) && defined(HAVE_DETOUR)

#include "tests/Support/OracleProcess.h"
#include "tests/engineexport/navmesh/NavTerrain.h"
#include "tests/engineexport/navmesh/NavRouteCompare.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <queue>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace NavRouteCompare;

std::string AreaScript()
{
    std::string reader = CMAP_READER; // tests/engineexport/compile/cmap_read.py
    std::string tests = reader.substr(0, reader.find("/compile/"));
    return tests + "/navmesh/nav_area.py";
}

} // namespace

TEST(NavMeshDetour, AreaIslandsAndRoutesAgreeWithRecastAndDetour)
{
    CoreStartup core;
    struct Case {
        int32_t cells;
        float quad;
        uint32_t seed;
    };
    for (Case c : { Case{ 48, 2.0f, 1 }, Case{ 64, 1.0f, 2 }, Case{ 40, 2.0f, 3 } }) {
        SCOPED_TRACE(c.seed);
        Array<NavInputTriangle> input;
        NavTerrain::Make(input, c.cells, c.quad, c.seed);
        // Platforms high above the terrain: islands of their own, the
        // smallest under the region cut once eroded.
        float side = float(c.cells) * c.quad;
        for (float size : { 3.0f, 6.0f, 10.0f })
            NavMeshTest::AddBox(input, { side * 0.1f + 2 * size, side * 0.3f, 30 },
                                { side * 0.1f + 3 * size, side * 0.3f + size, 30.5f }, false);
        NavBuildSettings settings;
        EdNavMesh mesh;
        mesh.inputTriangles = input;
        mesh.Build(settings);
        ASSERT_GT(mesh.triangles.Count(), 100);
        RecastPeer::Mesh peer;
        ASSERT_TRUE(RecastPeer::Build(input, RecastPeer::FromSettings(settings), peer));

        // Walkable area.
        std::string text = "mesh " + std::to_string(mesh.triangles.Count()) + "\n";
        OurMesh ours(mesh);
        char line[256];
        for (int32_t t = 0; t < mesh.triangles.Count(); t++) {
            Geom::Vec3 a = ours.Corner(t, 0), b = ours.Corner(t, 1), cc = ours.Corner(t, 2);
            std::snprintf(line, sizeof line, "%.6f %.6f %.6f %.6f %.6f %.6f\n", a.x, a.y, b.x, b.y, cc.x, cc.y);
            text += line;
        }
        std::vector<std::vector<Geom::Vec3>> polys = RecastPeer::Polygons(peer);
        text += "mesh " + std::to_string(polys.size()) + "\n";
        for (const auto& poly : polys) {
            for (const Geom::Vec3& v : poly) {
                std::snprintf(line, sizeof line, "%.6f %.6f ", v.x, v.y);
                text += line;
            }
            text += "\n";
        }
        std::string areaFile = OracleProcess::TempPath("nav_area.txt");
        ASSERT_TRUE(OracleProcess::WriteFile(areaFile, text.data(), text.size()));
        std::string areas = OracleProcess::Run(std::string(PYTHON3) + " " + AreaScript() + " " + areaFile);
        std::remove(areaFile.c_str());
        double ourArea = 0, theirArea = 0;
        ASSERT_EQ(std::sscanf(areas.c_str(), "%lf %lf", &ourArea, &theirArea), 2) << areas;
        EXPECT_NEAR(ourArea / theirArea, 1.0, 0.05) << ourArea << " vs " << theirArea;

        NavRouteCompare::Agreement agreement = NavRouteCompare::Compare(mesh, peer, settings, c.seed, 1000);
        std::printf("seed %u: area ours %.1f, Detour %.1f; islands %d / %d; connectivity agrees %d/%d; "
                    "lengths within 5%% %d/%d\n",
                    c.seed, ourArea, theirArea, agreement.ourIslands, agreement.theirIslands, agreement.agree,
                    agreement.pairs, agreement.lengthsClose, agreement.bothConnect);
        EXPECT_EQ(agreement.ourIslands, agreement.theirIslands);
        ASSERT_EQ(agreement.pairs, 1000);
        EXPECT_GE(agreement.agree, 990);
        ASSERT_GT(agreement.bothConnect, 100);
        EXPECT_GE(double(agreement.lengthsClose), 0.95 * double(agreement.bothConnect));
    }
}

#endif
