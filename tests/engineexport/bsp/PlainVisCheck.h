// The check both visibility reference tests make (generated mazes and real
// levels): the world's full visibility, run at one and at eight workers, must
// be the plain flow's at the world's finished-set lag and path depth bound
// bit for bit, and against the plain flow in order on one thread with no
// bound it may only gain, by at most 0.5 % of that flow's bits. The world's
// portal flow must have run.
#pragma once

#include "Core/Threads/JobSystem.h"
#include "tests/engineexport/bsp/PlainVisFlow.h"

#include <gtest/gtest.h>

#include <string>

// The comparison of the eight-worker run.
inline PlainVis::Comparison ExpectSetsOfThePlainFlow(BspWorld& world)
{
    std::vector<std::vector<uint64_t>> lagged =
        PlainVis::Visibility(world, BspWorld::kFinishedSetLag, BspWorld::kFlowPathDepth);
    std::vector<std::vector<uint64_t>> inOrder = PlainVis::Visibility(world, 1);
    PlainVis::Comparison c;
    for (int32_t workers : { 1, 8 }) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        GetJobSystem()->Start(workers);
        world.ComputeVisibility(true, false, false);
        c = PlainVis::Compare(world, lagged, inOrder);
        EXPECT_EQ(c.differ, 0) << "vis portals whose set is not the plain flow's with the same lag";
        EXPECT_EQ(c.lost, 0) << "bits the plain flow in order holds and the world's flow lacks";
        EXPECT_LE(double(c.gained), 0.005 * double(c.plainSum)) << c.gained << " bits gained over " << c.plainSum;
    }
    return c;
}
