// The property test of the tree build: generated closed layouts (grid
// mazes with diagonal walls and hint quads, made by maze_generate.py) cut
// into solid-leaf trees whose FindLeaf agrees with the generator's own
// inside test at every sample point.
#include "editor/map/BspWorld.h"

#include "tests/Support/CoreStartup.h"
#include "tests/Support/OracleProcess.h"
#include "tests/engineexport/bsp/BspFixtures.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

struct MazePoint {
    Geom::Vec3 p;
    bool empty;
};

struct Maze {
    int32_t index = 0;
    uint32_t flags = 0;
    Array<Geom::Polygon> polys;
    std::vector<MazePoint> points;
};

std::vector<Maze> GenerateMazes(int32_t count)
{
    std::string text = OracleProcess::Run(std::string(PYTHON3) + " " + BSP_MAZE_GENERATOR + " " + std::to_string(count));
    std::vector<Maze> mazes;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        if (kind == "layout") {
            mazes.emplace_back();
            fields >> mazes.back().index >> mazes.back().flags;
        } else if (kind == "poly") {
            uint64_t surface;
            Geom::Vec3 facing;
            int32_t n;
            fields >> surface >> facing.x >> facing.y >> facing.z >> n;
            Geom::Polygon poly;
            for (int32_t k = 0; k < n; k++) {
                Geom::Vec3 p;
                fields >> p.x >> p.y >> p.z;
                poly.points.Add(p);
            }
            poly.plane = poly.ComputePlane();
            if (Geom::Dot(poly.plane.n, facing) < 0)
                poly.Flip();
            poly.userData = surface;
            mazes.back().polys.Add(poly);
        } else if (kind == "point") {
            MazePoint point;
            int32_t empty;
            fields >> point.p.x >> point.p.y >> point.p.z >> empty;
            point.empty = empty != 0;
            mazes.back().points.push_back(point);
        }
    }
    return mazes;
}

} // namespace

TEST(BspMaze, FindLeafAgreesWithTheCellTest)
{
    CoreStartup core;
    std::vector<Maze> mazes = GenerateMazes(28);
    ASSERT_EQ(mazes.size(), 28u);
    int32_t largest = 0;
    for (const Maze& maze : mazes) {
        SCOPED_TRACE("layout " + std::to_string(maze.index));
        BspSettings settings;
        settings.flags = maze.flags;
        BspWorld world(settings);
        world.Build(maze.polys, {});
        ASSERT_TRUE(TreeIsConsistent(world));
        int32_t wrong = 0, empty = 0;
        for (const MazePoint& point : maze.points) {
            bool found = world.FindLeaf(point.p) >= 0;
            empty += point.empty;
            if (found != point.empty && wrong++ < 5)
                ADD_FAILURE() << "point " << point.p.x << " " << point.p.y << " " << point.p.z << " expected "
                              << (point.empty ? "empty" : "solid");
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_GT(empty, 0);
        EXPECT_LT(empty, int32_t(maze.points.size()));
        largest = std::max(largest, maze.polys.Count());
    }
    // Some layouts are large enough for the axis planes.
    EXPECT_GT(largest, 512);
}
