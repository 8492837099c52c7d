// The property test of the tree build: generated closed layouts (grid
// mazes with diagonal walls and hint quads, made by maze_generate.py) cut
// into solid-leaf trees whose FindLeaf agrees with the generator's own
// inside test at every sample point.
#include "editor/map/BspWorld.h"

#include "tests/Support/CoreStartup.h"
#include "tests/Support/OracleProcess.h"
#include "tests/engineexport/bsp/BspFixtures.h"
#include "tests/engineexport/bsp/MazeLayouts.h"

#include <gtest/gtest.h>

#include <string>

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
