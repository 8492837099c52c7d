// Portals, leaf volumes, zones and visibility sets of built trees: small
// rooms with known answers, and the generated layouts against oracles
// written apart (exact enclosed volume from rationals, numpy segment tests
// against every wall).
#include "editor/map/BspWorld.h"

#include "Core/Threads/JobSystem.h"
#include "tests/Support/CoreStartup.h"
#include "tests/Support/LogLines.h"
#include "tests/Support/OracleProcess.h"
#include "tests/engineexport/bsp/BspFixtures.h"
#include "tests/engineexport/bsp/CellLayouts.h"
#include "tests/engineexport/bsp/MazeLayouts.h"
#include "tests/engineexport/bsp/PlainVisCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

const uint64_t kPortalFlag = 0x1000;
const uint64_t kHintFlag = 0x80000;

// An axis quad at coordinate `at` of `axis` spanning [u0, u1] x [v0, v1] on
// the next two axes, its normal along `facing` (+1 or -1) times the axis.
Geom::Polygon AxisQuad(int axis, float at, float u0, float u1, float v0, float v1, int facing, uint64_t flags = 0)
{
    int a1 = (axis + 1) % 3, a2 = (axis + 2) % 3;
    Geom::Vec3 p[4];
    const float uv[4][2] = { { u0, v0 }, { u1, v0 }, { u1, v1 }, { u0, v1 } };
    for (int k = 0; k < 4; k++) {
        p[k][axis] = at;
        p[k][a1] = uv[k][0];
        p[k][a2] = uv[k][1];
    }
    Geom::Polygon poly = MakePolygon({ p[0], p[1], p[2], p[3] }, flags);
    if (poly.plane.n[axis] * float(facing) < 0)
        poly.Flip();
    return poly;
}

// Two 8-unit rooms side by side along x, a wall x 8..9 between them with a
// doorway y 3..3+w, z 0..h. With zoneFlags, a zone-portal quad in the
// doorway's middle (larger than the doorway) with those flags.
Array<Geom::Polygon> TwoRooms(float w, float h, uint64_t zoneFlags)
{
    Array<Geom::Polygon> out;
    const float y0 = 3, y1 = 3 + w;
    for (int room = 0; room < 2; room++) {
        float x0 = room == 0 ? 0.0f : 9.0f, x1 = x0 + 8;
        Array<Geom::Polygon> box = BoxFaces({ x0, 0, 0 }, { x1, 8, 8 }, true);
        float wallX = room == 0 ? x1 : x0;
        for (const Geom::Polygon& f : box)
            if (!(std::fabs(f.plane.n.x) == 1 && f.ComputePlane().Distance({ wallX, 4, 4 }) == 0))
                out.Add(f);
        int facing = room == 0 ? -1 : 1;
        out.Add(AxisQuad(0, wallX, 0, y0, 0, 8, facing));
        out.Add(AxisQuad(0, wallX, y1, 8, 0, 8, facing));
        out.Add(AxisQuad(0, wallX, y0, y1, h, 8, facing));
    }
    // The doorway's own sides, floor and ceiling.
    out.Add(AxisQuad(1, y0, 0, h, 8, 9, 1));
    out.Add(AxisQuad(1, y1, 0, h, 8, 9, -1));
    out.Add(AxisQuad(2, 0, 8, 9, y0, y1, 1));
    out.Add(AxisQuad(2, h, 8, 9, y0, y1, -1));
    if (zoneFlags)
        out.Add(AxisQuad(0, 8.5f, y0 - 1, y1 + 1, -1, h + 1, 1, zoneFlags));
    return out;
}

// Volume of a convex leaf from its corners and faces: the corners on each
// face, ordered around their centre, as pyramids from the leaf's centre.
double LeafVolume(const BspLeaf& leaf)
{
    if (leaf.volumePoints.Count() < 4)
        return 0;
    double cx = 0, cy = 0, cz = 0;
    for (const Geom::Vec3& p : leaf.volumePoints) {
        cx += p.x;
        cy += p.y;
        cz += p.z;
    }
    double n = double(leaf.volumePoints.Count());
    cx /= n, cy /= n, cz /= n;
    double volume = 0;
    for (const Geom::Plane3& q : leaf.volumePlanes) {
        std::vector<Geom::Vec3> on;
        for (const Geom::Vec3& p : leaf.volumePoints)
            if (std::fabs(q.Distance(p)) < 2e-3f)
                on.push_back(p);
        if (on.size() < 3)
            continue;
        double fx = 0, fy = 0, fz = 0;
        for (const Geom::Vec3& p : on) {
            fx += p.x;
            fy += p.y;
            fz += p.z;
        }
        fx /= double(on.size()), fy /= double(on.size()), fz /= double(on.size());
        // Order around the face centre in the face's plane.
        double nx = q.n.x, ny = q.n.y, nz = q.n.z;
        double ux = on[0].x - fx, uy = on[0].y - fy, uz = on[0].z - fz;
        double vx = ny * uz - nz * uy, vy = nz * ux - nx * uz, vz = nx * uy - ny * ux;
        std::sort(on.begin(), on.end(), [&](const Geom::Vec3& a, const Geom::Vec3& b) {
            double ax = a.x - fx, ay = a.y - fy, az = a.z - fz, bx = b.x - fx, by = b.y - fy, bz = b.z - fz;
            return std::atan2(ax * vx + ay * vy + az * vz, ax * ux + ay * uy + az * uz) <
                   std::atan2(bx * vx + by * vy + bz * vz, bx * ux + by * uy + bz * uz);
        });
        double area2 = 0;
        for (size_t k = 0; k < on.size(); k++) {
            const Geom::Vec3& a = on[k];
            const Geom::Vec3& b = on[(k + 1) % on.size()];
            double ax = a.x - fx, ay = a.y - fy, az = a.z - fz, bx = b.x - fx, by = b.y - fy, bz = b.z - fz;
            area2 += std::fabs(nx * (ay * bz - az * by) + ny * (az * bx - ax * bz) + nz * (ax * by - ay * bx));
        }
        double height = std::fabs(nx * cx + ny * cy + nz * cz + q.d);
        volume += area2 / 2 * height / 3;
    }
    return volume;
}

bool InsideLeaf(const BspLeaf& leaf, const Geom::Vec3& p, float margin)
{
    if (leaf.volumePlanes.Count() == 0)
        return false;
    for (const Geom::Plane3& q : leaf.volumePlanes)
        if (q.Distance(p) > -margin)
            return false;
    return true;
}

Geom::Vec3 LeafCentre(const BspLeaf& leaf)
{
    Geom::Vec3 sum = { 0, 0, 0 };
    for (const Geom::Vec3& p : leaf.volumePoints)
        sum += p;
    return sum / float(std::max(1, leaf.volumePoints.Count()));
}

std::vector<BitArray> LeafSets(const BspWorld& world)
{
    std::vector<BitArray> sets;
    for (const BspLeaf& leaf : world.leafs)
        sets.push_back(leaf.pvs);
    return sets;
}

// Every set holds its own leaf, and a holds b exactly when b holds a.
::testing::AssertionResult SymmetricWithSelf(const BspWorld& world)
{
    for (int32_t a = 0; a < world.leafs.Count(); a++) {
        if (!world.leafs[a].pvs.Test(a))
            return ::testing::AssertionFailure() << "leaf " << a << " does not see itself";
        for (int32_t b = 0; b < world.leafs.Count(); b++)
            if (world.leafs[a].pvs.Test(b) != world.leafs[b].pvs.Test(a))
                return ::testing::AssertionFailure() << "leafs " << a << " and " << b << " disagree";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Subset(const std::vector<BitArray>& small, const std::vector<BitArray>& large)
{
    for (size_t i = 0; i < small.size(); i++)
        for (int32_t w = 0; w < small[i].words.Count(); w++)
            if (small[i].words[w] & ~large[i].words[w])
                return ::testing::AssertionFailure() << "leaf " << i << " word " << w;
    return ::testing::AssertionSuccess();
}

bool SameWords(const BitArray& a, const BitArray& b)
{
    return std::equal(a.words.begin(), a.words.end(), b.words.begin(), b.words.end());
}

BspWorld* BuildWorld(BspWorld& world, const Array<Geom::Polygon>& polys)
{
    BspSettings settings;
    settings.flags = BSP_PORTALIZE | BSP_QUIET;
    world.SetSettings(settings);
    world.Build(polys, {});
    return &world;
}

// The maze of slots x slots rooms with turned details over its cells' faces,
// built and taken through the portal flow.
void BuildRoomMazeWorld(BspWorld& world, int slots)
{
    Array<Geom::Polygon> polys;
    std::set<Cell> cells = RoomMaze(slots, polys);
    for (const Geom::Polygon& poly : CellFaces(cells, 32, false))
        polys.Add(poly);
    BuildWorld(world, polys);
    world.PortalFlow();
}

} // namespace

TEST(BspPortals, RoomsDoorwaysAndZones)
{
    CoreStartup core;
    struct Case {
        const char* name;
        Array<Geom::Polygon> polys;
        int32_t leafs, portals, zones, zonePortals, damping;
    };
    Array<Geom::Polygon> hinted = BoxFaces({ 0, 0, 0 }, { 4, 4, 4 }, true);
    hinted.Add(AxisQuad(0, 2, 0, 4, 0, 4, 1, kHintFlag));
    std::vector<Case> cases;
    cases.push_back({ "closed room", BoxFaces({ 0, 0, 0 }, { 4, 4, 4 }, true), 1, 0, 1, 0, 0 });
    cases.push_back({ "hint across a room", hinted, 2, 1, 1, 0, 0 });
    cases.push_back({ "open doorway", TwoRooms(2, 4, 0), -1, -1, 1, 0, 0 });
    cases.push_back({ "zone-portal doorway, damping 15", TwoRooms(2, 4, kPortalFlag | (uint64_t(15) << 32)), -1,
                      -1, 2, 2, 15 });
    cases.push_back({ "zone-portal doorway, no damping", TwoRooms(2, 4, kPortalFlag), -1, -1, 2, 2, 0 });
    cases.push_back({ "hint-flagged portal quad closes nothing", TwoRooms(2, 4, kPortalFlag | kHintFlag), -1, -1,
                      1, 0, 0 });
    // A zone-portal quad beside the doorway, touching it only along an edge.
    Array<Geom::Polygon> touching = TwoRooms(2, 4, 0);
    touching.Add(AxisQuad(0, 8.5f, 5, 7, 0, 4, 1, kPortalFlag));
    cases.push_back({ "zone-portal quad touching the doorway's edge", touching, -1, -1, 1, 0, 0 });
    // The doorway's own leaf is a third zone: tiny openings on both sides.
    cases.push_back({ "tiny doorway", TwoRooms(0.09f, 0.09f, 0), -1, -1, 3, 0, 0 });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BspWorld world;
        BuildWorld(world, c.polys);
        if (c.leafs >= 0) {
            EXPECT_EQ(world.leafs.Count(), c.leafs);
        }
        if (c.portals >= 0) {
            EXPECT_EQ(world.portals.Count() - world.zonePortals.Count(), c.portals);
        }
        EXPECT_EQ(world.zones.Count(), c.zones);
        ASSERT_EQ(world.zonePortals.Count(), c.zonePortals);
        EXPECT_EQ(world.leafs.Count() > 0 ? world.leafs[0].zone : 0, 0);
        for (int32_t z = 0; z < world.zonePortals.Count(); z++) {
            const ZonePortal& zp = world.zonePortals[z];
            EXPECT_EQ(zp.damping, c.damping);
            EXPECT_NE(zp.zone, zp.otherZone);
            const BspPortal& geometry = world.portals[zp.portal];
            EXPECT_EQ(geometry.leafs[0], -1);
            // Oriented so that the zone it leads out of lies in front.
            Geom::Vec3 inside = zp.zone == world.leafs[world.FindLeaf({ 1, 1, 1 })].zone ? Geom::Vec3{ 1, 1, 1 }
                                                                                         : Geom::Vec3{ 16, 1, 1 };
            EXPECT_GT(geometry.polygon.plane.Distance(inside), 0);
            EXPECT_EQ(world.zones[zp.zone].zonePortals.Count(), 1);
        }
        // Every leaf-to-leaf portal marked as a zone portal names one.
        for (const BspPortal& portal : world.portals) {
            if (portal.leafs[0] >= 0 && portal.zonePortal >= 0) {
                EXPECT_GE(world.zonePortals[portal.zonePortal].portal, 0);
            }
        }
    }

    // The hint's portal is the room's cross-section, and each half is a 2 x
    // 4 x 4 box on the side its portal bit names.
    BspWorld world;
    BuildWorld(world, hinted);
    ASSERT_EQ(world.portals.Count(), 1);
    EXPECT_NEAR(world.portals[0].polygon.Area(), 16.0f, 1e-4f);
    for (const BspLeaf& leaf : world.leafs) {
        EXPECT_NEAR(LeafVolume(leaf), 32.0, 1e-4);
        ASSERT_EQ(leaf.portals.Count(), 1);
        float side = world.portals[0].polygon.plane.Distance(LeafCentre(leaf));
        EXPECT_EQ(leaf.portalSides.Test(0), side < 0);
    }
}

TEST(BspPortals, SharedCornersWeldAndCoplanarPlanesAreOneCandidate)
{
    CoreStartup core;
    // Two hints on one plane x = 2 (one facing each way) and a third on
    // y = 2: the shared plane gives one set of portals, whose corners at
    // the hints' crossing are bit-identical.
    Array<Geom::Polygon> polys = BoxFaces({ 0, 0, 0 }, { 4, 4, 4 }, true);
    polys.Add(AxisQuad(0, 2, 0, 2, 0, 4, 1, kHintFlag));
    polys.Add(AxisQuad(0, 2, 2, 4, 0, 4, -1, kHintFlag));
    polys.Add(AxisQuad(1, 2, 0, 4, 0, 4, 1, kHintFlag));
    BspWorld world;
    LogLines log;
    BspSettings settings;
    settings.flags = BSP_PORTALIZE;
    world.SetSettings(settings);
    world.Build(polys, {});
    ASSERT_EQ(world.leafs.Count(), 4);
    EXPECT_EQ(world.portals.Count(), 4);
    EXPECT_EQ(log.Count("ERROR"), 0);
    EXPECT_EQ(log.Count("WARNING"), 0);
    std::set<std::tuple<float, float, float>> corners;
    for (const BspPortal& portal : world.portals)
        for (const Geom::Vec3& p : portal.polygon.points)
            if (std::fabs(p.x - 2) < 0.01f && std::fabs(p.y - 2) < 0.01f)
                corners.insert({ p.x, p.y, p.z });
    EXPECT_EQ(corners.size(), 2u);
}

// An L-shaped corridor of 4-unit cells with a hint at every cell
// boundary: its two ends do not see each other, each sees its neighbours,
// and the sets nest: sampled within full within portal flow.
TEST(BspVisibility, LCorridor)
{
    CoreStartup core;
    std::set<Cell> cells;
    for (int i = 0; i < 10; i++) {
        cells.insert({ i, 0, 0 });
        cells.insert({ 9, i, 0 });
    }
    BspWorld world;
    BuildWorld(world, CellFaces(cells, 4, true));
    int32_t a = world.FindLeaf({ 2, 2, 2 }), b = world.FindLeaf({ 38, 38, 2 });
    int32_t nextToA = world.FindLeaf({ 6, 2, 2 }), corner = world.FindLeaf({ 38, 2, 2 });
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    world.PortalFlow();
    world.ComputeVisibility(false, false, false);
    std::vector<BitArray> flow = LeafSets(world);
    EXPECT_TRUE(SymmetricWithSelf(world));
    world.ComputeVisibility(true, false, false);
    std::vector<BitArray> full = LeafSets(world);
    EXPECT_TRUE(SymmetricWithSelf(world));
    world.ComputeVisibility(true, true, false);
    std::vector<BitArray> sampled = LeafSets(world);
    EXPECT_TRUE(SymmetricWithSelf(world));
    EXPECT_TRUE(Subset(sampled, full));
    EXPECT_TRUE(Subset(full, flow));
    EXPECT_FALSE(full[a].Test(b));
    EXPECT_FALSE(sampled[a].Test(b));
    EXPECT_TRUE(full[a].Test(nextToA));
    EXPECT_TRUE(full[a].Test(corner));
    for (const VisPortal& vis : world.visPortals)
        EXPECT_EQ(vis.done, 1);

    // Every leaf seeing every leaf that has a portal.
    world.ComputeVisibility(true, false, true);
    for (const BspLeaf& leaf : world.leafs)
        EXPECT_EQ(leaf.pvs.PopCount(), world.leafs.Count());
}

TEST(BspVisibility, WorldsWithoutPortalsAndDeadEnds)
{
    CoreStartup core;
    BspWorld world;
    BuildWorld(world, BoxFaces({ 0, 0, 0 }, { 4, 4, 4 }, true));
    world.PortalFlow();
    world.ComputeVisibility(true, false, false);
    EXPECT_EQ(world.visPortals.Count(), 0);
    ASSERT_EQ(world.leafs.Count(), 1);
    EXPECT_EQ(world.leafs[0].pvs.PopCount(), 1);

    // A room split in two by a hint: each vis portal's target has no other
    // portal, so might-see and visible are {source, target}.
    Array<Geom::Polygon> hinted = BoxFaces({ 0, 0, 0 }, { 4, 4, 4 }, true);
    hinted.Add(AxisQuad(0, 2, 0, 4, 0, 4, 1, kHintFlag));
    BuildWorld(world, hinted);
    world.PortalFlow();
    world.ComputeVisibility(true, false, false);
    ASSERT_EQ(world.visPortals.Count(), 2);
    for (const VisPortal& vis : world.visPortals) {
        EXPECT_EQ(vis.mightSeeCount, 2);
        EXPECT_EQ(vis.visible.PopCount(), 2);
    }
    EXPECT_EQ(world.visPortalOrder[0], 0);
    EXPECT_EQ(world.visPortalOrder[1], 1);
}

// A cancel while the visibility runs leaves vis portals unfinished (done 0)
// and the leaf sets unbuilt.
TEST(BspVisibility, CancelLeavesUnfinishedPortals)
{
    CoreStartup core;
    std::set<Cell> cells;
    for (int i = 0; i < 6; i++)
        for (int j = 0; j < 6; j++)
            cells.insert({ i, j, 0 });
    BspWorld world;
    BuildWorld(world, CellFaces(cells, 4, true));
    world.PortalFlow();
    ASSERT_GT(world.visPortals.Count(), 20);
    BspSettings settings = world.settings;
    settings.flags &= ~uint32_t(BSP_QUIET);
    world.SetSettings(settings);
    LogLines log;
    std::atomic<int32_t> reports = 0;
    world.progress = ProgressCallback::FromLambda([&](float, float, String) {
        if (reports++ == 0)
            world.RequestCancel();
    });
    world.ComputeVisibility(true, false, false);
    world.progress = ProgressCallback();
    int32_t unfinished = 0;
    for (const VisPortal& vis : world.visPortals)
        unfinished += vis.done == 0;
    EXPECT_GT(unfinished, 0);
    EXPECT_EQ(world.leafs[0].pvs.Count(), 0);
}

// The generated layouts: the leaf volumes partition the empty space (their
// volumes sum to the exact enclosed volume; every empty sample point lies
// in exactly one, the one FindLeaf names), every portal lies on a face of
// both its leafs, and no segment that crosses no wall joins two leafs that
// do not see each other, with 1, 2 and 8 workers.
TEST(BspVisibility, GeneratedLayoutsAgainstOracles)
{
    CoreStartup core;
    std::string oracle = BSP_MAZE_GENERATOR;
    oracle = oracle.substr(0, oracle.rfind('/') + 1) + "vis_oracle.py";
    std::ifstream scriptFile(oracle);
    std::string script((std::istreambuf_iterator<char>(scriptFile)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(script.empty());

    std::vector<Maze> mazes = GenerateMazes(14);
    ASSERT_EQ(mazes.size(), 14u);
    int32_t clearPairs = 0;
    for (const Maze& maze : mazes) {
        SCOPED_TRACE("layout " + std::to_string(maze.index));
        BspWorld world;
        BuildWorld(world, maze.polys);

        std::ostringstream input;
        input.precision(9);
        for (const Geom::Polygon& poly : maze.polys) {
            input << "poly " << ((poly.userData & kHintFlag) ? 0 : 1) << " " << poly.points.Count();
            for (const Geom::Vec3& p : poly.points)
                input << " " << p.x << " " << p.y << " " << p.z;
            input << "\n";
        }
        std::vector<Geom::Vec3> empty;
        for (const MazePoint& point : maze.points)
            if (point.empty)
                empty.push_back(point.p);
        std::vector<std::pair<Geom::Vec3, Geom::Vec3>> pairs;
        for (size_t i = 0; i < empty.size(); i++)
            for (size_t j = i + 1; j < empty.size() && j < i + 4; j++)
                pairs.push_back({ empty[i], empty[j] });
        for (const auto& pr : pairs)
            input << "pair " << pr.first.x << " " << pr.first.y << " " << pr.first.z << " " << pr.second.x << " "
                  << pr.second.y << " " << pr.second.z << "\n";
        std::istringstream answer(OracleProcess::RunPythonOnInput("vis_oracle", script, input.str()));
        std::string word;
        long long numerator = 0, denominator = 1;
        answer >> word >> numerator >> denominator;
        ASSERT_EQ(word, "volume");
        std::vector<int> clear;
        for (size_t i = 0; i < pairs.size(); i++) {
            int c = 0;
            answer >> word >> c;
            clear.push_back(c);
        }
        ASSERT_TRUE(answer) << "oracle answer short";

        // Partition.
        double total = 0;
        for (const BspLeaf& leaf : world.leafs)
            total += LeafVolume(leaf);
        double exact = double(numerator) / double(denominator);
        EXPECT_NEAR(total, exact, exact * 1e-5);
        for (const Geom::Vec3& p : empty) {
            int32_t found = world.FindLeaf(p), inside = 0, which = -1;
            for (int32_t l = 0; l < world.leafs.Count(); l++)
                if (InsideLeaf(world.leafs[l], p, 1e-3f)) {
                    inside++;
                    which = l;
                }
            EXPECT_EQ(inside, 1) << p.x << " " << p.y << " " << p.z;
            EXPECT_EQ(which, found);
        }
        for (int32_t i = 0; i < world.portals.Count(); i++) {
            const BspPortal& portal = world.portals[i];
            if (portal.leafs[0] < 0)
                continue;
            for (int32_t side = 0; side < 2; side++) {
                const BspLeaf& leaf = world.leafs[portal.leafs[side]];
                bool onFace = false;
                for (const Geom::Plane3& q : leaf.volumePlanes) {
                    bool all = true;
                    for (const Geom::Vec3& p : portal.polygon.points) {
                        float d = q.Distance(p);
                        EXPECT_LT(d, 2e-3f) << "portal " << i << " outside leaf " << portal.leafs[side];
                        all &= std::fabs(d) < 2e-3f;
                    }
                    onFace |= all;
                }
                EXPECT_TRUE(onFace) << "portal " << i;
            }
        }
        // Side bits and vis portals: position k names the same portal, the
        // source leaf lies in front of the oriented plane.
        for (int32_t l = 0; l < world.leafs.Count(); l++) {
            const BspLeaf& leaf = world.leafs[l];
            ASSERT_EQ(leaf.portals.Count(), leaf.visPortals.Count());
            for (int32_t k = 0; k < leaf.portals.Count(); k++) {
                const VisPortal& vis = world.visPortals[leaf.visPortals[k]];
                EXPECT_EQ(vis.portal, leaf.portals[k]);
                EXPECT_EQ(vis.sourceLeaf, l);
                float d = world.portals[vis.portal].polygon.plane.Distance(LeafCentre(leaf));
                EXPECT_EQ(vis.flipped != 0, d < 0);
            }
            if (l > 0 && leaf.visPortals.Count() > 0 && world.leafs[l - 1].visPortals.Count() > 0) {
                EXPECT_EQ(world.leafs[l - 1].visPortals.Last() + 1, leaf.visPortals[0]);
            }
        }

        // Visibility.
        world.PortalFlow();
        world.ComputeVisibility(false, false, false);
        std::vector<BitArray> flow = LeafSets(world);
        // The sampled sets are not compared with the full ones here: a sample
        // segment lying in a wall's plane adds the leafs it slides past
        // before the solid side stops it, which the full flow (no openings
        // of zero area) rightly does not see. The corridor test compares
        // them where no segment grazes a wall.
        world.ComputeVisibility(true, true, false);
        EXPECT_TRUE(SymmetricWithSelf(world));
        for (int workers : { 1, 2, 8 }) {
            SCOPED_TRACE(std::to_string(workers) + " workers");
            GetJobSystem()->Start(workers);
            world.ComputeVisibility(true, false, false);
            std::vector<BitArray> full = LeafSets(world);
            EXPECT_TRUE(SymmetricWithSelf(world));
            EXPECT_TRUE(Subset(full, flow));
            for (size_t i = 0; i < pairs.size(); i++) {
                if (!clear[i])
                    continue;
                clearPairs += workers == 1;
                int32_t a = world.FindLeaf(pairs[i].first), b = world.FindLeaf(pairs[i].second);
                ASSERT_GE(a, 0);
                ASSERT_GE(b, 0);
                EXPECT_TRUE(full[a].Test(b) && full[b].Test(a)) << "leafs " << a << " and " << b;
            }
        }
        GetJobSystem()->Start(0);
    }
    EXPECT_GT(clearPairs, 100);
}

// Long sight lines across a maze of rooms with details, where many paths
// through the small leafs of a room reach the same openings: every pair of
// random empty points that the segment oracle finds joined by a clear
// segment lies in leafs whose sets hold each other, at 1 and 8 workers.
TEST(BspVisibility, RoomMazeSetsHoldEveryClearSegment)
{
    CoreStartup core;
    std::string oracle = BSP_MAZE_GENERATOR;
    oracle = oracle.substr(0, oracle.rfind('/') + 1) + "vis_oracle.py";
    std::ifstream scriptFile(oracle);
    std::string script((std::istreambuf_iterator<char>(scriptFile)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(script.empty());

    Array<Geom::Polygon> polys;
    std::set<Cell> cells = RoomMaze(3, polys);
    for (const Geom::Polygon& poly : CellFaces(cells, 32, false))
        polys.Add(poly);
    BspWorld world;
    BuildWorld(world, polys);
    world.PortalFlow();

    std::ostringstream input;
    input.precision(9);
    for (const Geom::Polygon& poly : polys) {
        input << "poly " << ((poly.userData & kCellHintFlag) ? 0 : 1) << " " << poly.points.Count();
        for (const Geom::Vec3& p : poly.points)
            input << " " << p.x << " " << p.y << " " << p.z;
        input << "\n";
    }
    // End points just inside the openings, where sight lines through
    // doorways pass: each portal's centre moved a little toward the centre of
    // each of its leafs; half the pairs join two such points, half a random
    // point of the cells with one.
    std::vector<Geom::Vec3> openings;
    for (const BspLeaf& leaf : world.leafs) {
        Geom::Vec3 centre = LeafCentre(leaf);
        for (int32_t p : leaf.portals) {
            Geom::Vec3 at = world.portals[p].polygon.Centroid();
            openings.push_back(at + (centre - at) * 0.05f);
        }
    }
    ASSERT_GT(openings.size(), 500u);
    std::vector<Cell> list(cells.begin(), cells.end());
    std::mt19937 random(2024);
    std::uniform_real_distribution<float> inCell(0.05f, 0.95f);
    std::vector<std::pair<Geom::Vec3, Geom::Vec3>> pairs;
    for (int k = 0; k < 12000; k++) {
        Geom::Vec3 end[2];
        end[0] = openings[random() % openings.size()];
        end[1] = openings[random() % openings.size()];
        if (k % 2) {
            const Cell& c = list[random() % list.size()];
            end[1] = { (float(std::get<0>(c)) + inCell(random)) * 32, (float(std::get<1>(c)) + inCell(random)) * 32,
                       (float(std::get<2>(c)) + inCell(random)) * 32 };
        }
        pairs.push_back({ end[0], end[1] });
        input << "pair " << end[0].x << " " << end[0].y << " " << end[0].z << " " << end[1].x << " " << end[1].y << " "
              << end[1].z << "\n";
    }
    std::istringstream answer(OracleProcess::RunPythonOnInput("vis_oracle", script, input.str()));
    // The enclosed volume is not checked here (its exact fraction outgrows
    // 64 bits on this layout).
    std::string word, numerator, denominator;
    answer >> word >> numerator >> denominator;
    ASSERT_EQ(word, "volume");
    std::vector<int> clear;
    for (size_t i = 0; i < pairs.size(); i++) {
        int c = 0;
        answer >> word >> c;
        clear.push_back(c);
    }
    ASSERT_TRUE(answer) << "oracle answer short";

    for (int workers : { 1, 8 }) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        GetJobSystem()->Start(workers);
        world.ComputeVisibility(true, false, false);
        std::vector<BitArray> full = LeafSets(world);
        int32_t checked = 0, far = 0;
        for (size_t i = 0; i < pairs.size(); i++) {
            if (!clear[i])
                continue;
            int32_t a = world.FindLeaf(pairs[i].first), b = world.FindLeaf(pairs[i].second);
            if (a < 0 || b < 0 || a == b)
                continue;
            checked++;
            far += (pairs[i].first - pairs[i].second).Length() > 6 * 32;
            EXPECT_TRUE(full[a].Test(b) && full[b].Test(a)) << "leafs " << a << " and " << b;
        }
        EXPECT_GT(checked, 200);
        EXPECT_GT(far, 20);
    }
    GetJobSystem()->Start(0);
}

// The full sets are a function of the map alone: every worker count, run
// twice, gives the one-worker visible set of every vis portal and the same
// leaf sets, word for word.
TEST(BspVisibility, SetsAreTheSameAtEveryWorkerCount)
{
    CoreStartup core;
    BspWorld world;
    BuildRoomMazeWorld(world, 3);
    ASSERT_GT(world.visPortals.Count(), 1000);

    std::vector<BitArray> firstVisible, firstLeafs;
    for (int workers : { 1, 2, 4, 8, 1, 2, 4, 8 }) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        GetJobSystem()->Start(workers);
        world.ComputeVisibility(true, false, false);
        std::vector<BitArray> visible;
        for (const VisPortal& vis : world.visPortals)
            visible.push_back(vis.visible);
        std::vector<BitArray> leafSets = LeafSets(world);
        if (firstVisible.empty()) {
            firstVisible = visible;
            firstLeafs = leafSets;
            continue;
        }
        for (size_t v = 0; v < visible.size(); v++) {
            ASSERT_EQ(visible[v].bitCount, firstVisible[v].bitCount);
            ASSERT_TRUE(SameWords(visible[v], firstVisible[v])) << "vis portal " << v;
        }
        for (size_t l = 0; l < leafSets.size(); l++)
            ASSERT_TRUE(SameWords(leafSets[l], firstLeafs[l])) << "leaf " << l;
    }
    GetJobSystem()->Start(0);
}

// The world's flow against the plain flow of PlainVisFlow.h on mazes of
// rooms with turned details: with the same finished-set lag the sets are
// the same bit for bit at 1 and 8 workers; against the plain flow run in
// order on one thread (every earlier vis portal finished) they may only
// hold more, by at most 0.5 % of its total.
TEST(BspVisibility, SetsAreThoseOfThePlainFlow)
{
    CoreStartup core;
    for (int slots : { 2, 3 }) {
        SCOPED_TRACE(std::to_string(slots) + " x " + std::to_string(slots) + " rooms");
        BspWorld world;
        BuildRoomMazeWorld(world, slots);
        ExpectSetsOfThePlainFlow(world);
    }
    GetJobSystem()->Start(0);
}

// A straight corridor of cells, longer than the depth bound, opening into a
// long room of cells: past the bound a path's opening no longer narrows by
// the corridor's further doorways, so its view into the room is wider than
// the unbounded flow's. The world's sets are the plain flow's with the same
// bound bit for bit at 1 and 8 workers, hold every leaf the unbounded flow
// in order sees, and hold more (the bound is reached).
TEST(BspVisibility, PathsPastTheDepthBoundKeepEveryLeafTheyCouldSee)
{
    CoreStartup core;
    std::set<Cell> cells;
    const int run = BspWorld::kFlowPathDepth + 6;
    for (int i = 0; i < run; i++)
        cells.insert({ i, 0, 0 });
    for (int i = run; i < run + 16; i++)
        for (int j = -4; j <= 4; j++)
            cells.insert({ i, j, 0 });
    BspWorld world;
    BuildWorld(world, CellFaces(cells, 4, true));
    world.PortalFlow();
    std::vector<std::vector<uint64_t>> bounded =
        PlainVis::Visibility(world, BspWorld::kFinishedSetLag, BspWorld::kFlowPathDepth);
    std::vector<std::vector<uint64_t>> unbounded = PlainVis::Visibility(world, BspWorld::kFinishedSetLag);
    std::vector<std::vector<uint64_t>> inOrder = PlainVis::Visibility(world, 1);
    EXPECT_NE(bounded, unbounded) << "no path passed the bound";
    for (int32_t workers : { 1, 8 }) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        GetJobSystem()->Start(workers);
        world.ComputeVisibility(true, false, false);
        PlainVis::Comparison c = PlainVis::Compare(world, bounded, inOrder);
        EXPECT_EQ(c.differ, 0) << "vis portals whose set is not the bounded plain flow's";
        EXPECT_EQ(c.lost, 0) << "bits the unbounded flow holds and the world's flow lacks";
        EXPECT_GT(c.gained, 0);
    }
    GetJobSystem()->Start(0);
}

// A flow that needs the finished set of a vis portal a worker is still on
// keeps those paths aside and takes them up once the set is ready: with a
// few vis portals along the order held back for a while (their progress
// reports stall their workers), the later flows run ahead of them, and the
// sets are still the plain flow's at the same lag.
TEST(BspVisibility, PathsWaitingForAFinishedSetGetThePlainFlowsSets)
{
    CoreStartup core;
    BspWorld world;
    BuildRoomMazeWorld(world, 3);
    int32_t count = world.visPortals.Count();
    ASSERT_GT(count, 4 * BspWorld::kFinishedSetLag);
    std::vector<std::vector<uint64_t>> plain =
        PlainVis::Visibility(world, BspWorld::kFinishedSetLag, BspWorld::kFlowPathDepth);

    world.settings.flags &= ~uint32_t(BSP_QUIET);
    world.progress = ProgressCallback::FromLambda([count](float done, float, String caption) {
        int32_t index = int32_t(std::lround(double(done) * count / 100.0));
        if (std::string(caption.CStr()) == "Visibility" && index % (count / 4) == count / 8)
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });
    GetJobSystem()->Start(8);
    world.ComputeVisibility(true, false, false);
    world.progress = ProgressCallback();
    PlainVis::Comparison c = PlainVis::Compare(world, plain, plain);
    EXPECT_EQ(c.differ, 0) << "vis portals whose set is not the plain flow's with the same lag";
    GetJobSystem()->Start(0);
}

// The leaf count target of the reduction: half away from zero, the factor
// clamped to [0, 1]; both lines logged although the world is quiet.
TEST(BspReduce, TargetsAndLimits)
{
    CoreStartup core;
    struct Case {
        int32_t cells;
        float factor;
        int32_t target;
        const char* percent;
    };
    for (const Case& c : { Case{ 100, 0.5f, 50, "50%" }, { 101, 0.5f, 51, "50%" }, { 12, 2.0f, 12, "100%" },
                           { 12, 0.0f, 0, "0%" }, { 12, -1.0f, 0, "0%" } }) {
        SCOPED_TRACE(std::to_string(c.cells) + " cells, factor " + std::to_string(c.factor));
        std::set<Cell> cells;
        for (int i = 0; i < c.cells; i++)
            cells.insert({ i, 0, 0 });
        BspWorld world;
        BuildWorld(world, CellFaces(cells, 4, true));
        ASSERT_EQ(world.leafs.Count(), c.cells);
        LogLines log;
        world.ReduceVisLeafs(c.factor);
        EXPECT_EQ(log.Count(std::string("Reducing vis leafs to ") + c.percent), 1);
        EXPECT_EQ(log.Count("actual: " + std::to_string(c.cells) + ", target: " + std::to_string(c.target)), 1);
        EXPECT_EQ(log.Count("leafs purged"), 1);
        // One zone, all connected: merging stops at the target or at one leaf.
        EXPECT_EQ(world.leafs.Count(), std::max(c.target, 1));
        // The purged world is whole: vis portals grouped by leaf, position k
        // of portals and visPortals naming the same portal, indices in range.
        int32_t next = 0;
        for (int32_t l = 0; l < world.leafs.Count(); l++) {
            const BspLeaf& leaf = world.leafs[l];
            ASSERT_EQ(leaf.portals.Count(), leaf.visPortals.Count());
            for (int32_t k = 0; k < leaf.visPortals.Count(); k++) {
                EXPECT_EQ(leaf.visPortals[k], next++);
                const VisPortal& vis = world.visPortals[leaf.visPortals[k]];
                EXPECT_EQ(vis.portal, leaf.portals[k]);
                EXPECT_EQ(vis.sourceLeaf, l);
                ASSERT_GE(vis.targetLeaf, 0);
                ASSERT_LT(vis.targetLeaf, world.leafs.Count());
                EXPECT_TRUE(world.portals[vis.portal].ConnectsLeaf(l));
                EXPECT_TRUE(world.portals[vis.portal].ConnectsLeaf(vis.targetLeaf));
            }
        }
        EXPECT_EQ(next, world.visPortals.Count());
        for (const BspNode& node : world.nodes)
            EXPECT_LT(node.leaf, world.leafs.Count());
        // The merged corridor still answers every point inside it, and the
        // visibility runs on the merged world.
        EXPECT_GE(world.FindLeaf({ 2, 2, 2 }), 0);
        world.PortalFlow();
        world.ComputeVisibility(true, false, false);
        EXPECT_TRUE(SymmetricWithSelf(world));
    }
}

TEST(BspReduce, ZonesAndMergedPortals)
{
    CoreStartup core;
    // Leafs never merge across a zone portal: each room ends as one leaf,
    // and the zone portals still name their geometry records.
    BspWorld world;
    BuildWorld(world, TwoRooms(2, 4, kPortalFlag | (uint64_t(7) << 32)));
    ASSERT_EQ(world.zones.Count(), 2);
    ASSERT_EQ(world.zonePortals.Count(), 2);
    world.ReduceVisLeafs(0);
    ASSERT_EQ(world.leafs.Count(), 2);
    EXPECT_NE(world.leafs[0].zone, world.leafs[1].zone);
    for (const BspZone& zone : world.zones)
        EXPECT_EQ(zone.leafs.PopCount(), 1);
    for (const ZonePortal& zp : world.zonePortals) {
        ASSERT_GE(zp.portal, 0);
        ASSERT_LT(zp.portal, world.portals.Count());
        const BspPortal& geometry = world.portals[zp.portal];
        EXPECT_EQ(geometry.leafs[0], -1);
        EXPECT_GE(geometry.polygon.points.Count(), 3);
        EXPECT_EQ(zp.damping, 7);
    }
    ASSERT_GT(world.visPortals.Count(), 0);
    for (const VisPortal& vis : world.visPortals)
        EXPECT_GE(world.portals[vis.portal].zonePortal, 0);

    // A room split by a hint at y = 4 and the lower half by one at x = 4:
    // merging the two lower leafs leaves the upper leaf one portal, the
    // whole 8 x 4 cross-section, instead of two.
    Array<Geom::Polygon> polys = BoxFaces({ 0, 0, 0 }, { 8, 8, 4 }, true);
    polys.Add(AxisQuad(1, 4, 0, 4, 0, 8, 1, kHintFlag));
    polys.Add(AxisQuad(0, 4, 0, 4, 0, 4, 1, kHintFlag));
    BuildWorld(world, polys);
    ASSERT_EQ(world.leafs.Count(), 3);
    world.ReduceVisLeafs(0.5f);
    ASSERT_EQ(world.leafs.Count(), 2);
    ASSERT_EQ(world.portals.Count(), 1);
    EXPECT_NEAR(world.portals[0].polygon.Area(), 32.0f, 1e-4f);
    EXPECT_EQ(world.visPortals.Count(), 2);
    int32_t upper = world.FindLeaf({ 4, 6, 2 }), lower = world.FindLeaf({ 2, 2, 2 });
    EXPECT_EQ(lower, world.FindLeaf({ 6, 2, 2 }));
    ASSERT_NE(upper, lower);
    EXPECT_EQ(world.leafs[upper].portals.Count(), 1);
    EXPECT_EQ(world.leafs[lower].portals.Count(), 1);
}

// Progress goes through the world's delegate with each stage's caption,
// and nothing is reported when quiet.
TEST(BspVisibility, ProgressReports)
{
    CoreStartup core;
    std::set<Cell> cells;
    for (int i = 0; i < 4; i++)
        cells.insert({ i, 0, 0 });
    for (bool quiet : { false, true }) {
        SCOPED_TRACE(quiet ? "quiet" : "not quiet");
        std::set<std::string> captions;
        int32_t reports = 0;
        BspSettings settings;
        settings.flags = BSP_PORTALIZE | (quiet ? uint32_t(BSP_QUIET) : 0u);
        BspWorld world(settings);
        // Reports come from every worker.
        std::mutex lock;
        world.progress = ProgressCallback::FromLambda([&](float done, float total, String caption) {
            std::lock_guard<std::mutex> hold(lock);
            captions.insert(caption.CStr());
            reports++;
            EXPECT_GE(done, 0.0f);
            EXPECT_LT(done, 100.0f);
            EXPECT_EQ(total, -1.0f);
        });
        LogLines log;
        world.Build(CellFaces(cells, 4, true), {});
        world.PortalFlow();
        world.ComputeVisibility(true, false, false);
        world.progress = ProgressCallback();
        if (quiet) {
            EXPECT_EQ(reports, 0);
        } else {
            EXPECT_EQ(captions, (std::set<std::string>{ "Portalizing", "Leaf volume", "Portal flow", "Visibility" }));
        }
        // The visibility's two lines are logged also when quiet.
        EXPECT_EQ(log.Count("Visibility took "), 1);
        EXPECT_EQ(log.Count("vis_sum="), 1);
    }
}

// A cancel stops portalization between candidate planes and the leaf
// volume pass between leafs; the later stages then do nothing.
TEST(BspPortals, CancelBetweenPlanesAndBetweenLeafs)
{
    CoreStartup core;
    std::set<Cell> cells;
    for (int i = 0; i < 6; i++)
        cells.insert({ i, 0, 0 });
    Array<Geom::Polygon> polys = CellFaces(cells, 4, true);
    for (const char* stage : { "Portalizing", "Leaf volume" }) {
        SCOPED_TRACE(stage);
        BspSettings settings;
        settings.flags = BSP_PORTALIZE;
        BspWorld world(settings);
        int32_t reports = 0;
        world.progress = ProgressCallback::FromLambda([&](float, float, String caption) {
            if (std::string(caption.CStr()) == stage && ++reports == 2)
                world.RequestCancel();
        });
        LogLines log;
        world.Build(polys, {});
        world.progress = ProgressCallback();
        EXPECT_EQ(reports, 2);
        EXPECT_TRUE(world.IsCancelRequested());
        EXPECT_EQ(world.visPortals.Count(), 0);
        EXPECT_EQ(world.zones.Count(), 0);
        int32_t withVolume = 0;
        for (const BspLeaf& leaf : world.leafs)
            withVolume += leaf.volumePoints.Count() > 0;
        if (std::string(stage) == "Portalizing") {
            EXPECT_EQ(log.Count("portals extracted"), 0);
            EXPECT_EQ(withVolume, 0);
        } else {
            EXPECT_EQ(log.Count("portals extracted"), 1);
            // The second leaf's report cancels; that leaf is still built.
            EXPECT_EQ(withVolume, 2);
            EXPECT_EQ(log.Count("built leaf volumes"), 0);
        }
        world.ClearIfCancelled();
        EXPECT_EQ(world.leafs.Count(), 0);
    }
}
