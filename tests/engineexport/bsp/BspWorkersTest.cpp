// The tree build and the portalization share work among the job system's
// workers (split candidates scored in parallel, planes pushed and leaf faces
// cut in parallel): the tree, its portals and the leaf volumes must come out
// the same, bit for bit and in the same order, at every worker count.
#include "editor/map/BspWorld.h"

#include "Core/Threads/JobSystem.h"
#include "tests/Support/CoreStartup.h"
#include "tests/engineexport/bsp/BspFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using Geom::Polygon;
using Geom::Vec3;

namespace {

// The faces of a box of the given half sizes turned about z by angle and
// tilted about x by tilt, facing outwards (a solid block).
Array<Polygon> TurnedBoxFaces(const Vec3& centre, const Vec3& half, float angle, float tilt)
{
    Array<Polygon> faces = BoxFaces(-half, half, false);
    float ca = std::cos(angle), sa = std::sin(angle), ct = std::cos(tilt), st = std::sin(tilt);
    for (Polygon& face : faces) {
        for (Vec3& p : face.points) {
            Vec3 q = { p.x, ct * p.y - st * p.z, st * p.y + ct * p.z };
            p = Vec3{ ca * q.x - sa * q.y, sa * q.x + ca * q.y, q.z } + centre;
        }
        face.plane = face.ComputePlane();
    }
    return faces;
}

// A room (faces inwards) holding a grid of solid blocks of random sizes
// that overlap their neighbours; turned blocks give slanted planes, and a
// gap in the room's wall lets its inside reach the outside.
Array<Polygon> Layout(unsigned seed, int side, bool slanted, bool open)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> half(10, 22), height(8, 60);
    std::uniform_real_distribution<float> turn(-0.6f, 0.6f);
    Array<Polygon> polys;
    float extent = float(side) * 32 + 64;
    for (Polygon& face : BoxFaces({ -extent, -extent, -32 }, { extent, extent, 128 }, true)) {
        // The open room loses its +x wall's middle: two strips stay.
        if (open && face.plane.n.x < -0.5f) {
            for (float y0 : { -extent, 16.0f }) {
                float y1 = y0 < 0 ? -16.0f : extent;
                Polygon strip = MakePolygon(
                    { { extent, y0, -32 }, { extent, y0, 128 }, { extent, y1, 128 }, { extent, y1, -32 } });
                if (strip.plane.n.x > 0)
                    strip.Flip();
                polys.Add(strip);
            }
            continue;
        }
        polys.Add(face);
    }
    for (int i = 0; i < side * side; i++) {
        Vec3 centre = { float(i % side) * 32 - float(side) * 16, float(i / side) * 32 - float(side) * 16, 0 };
        Vec3 size = { float(half(rng)), float(half(rng)), float(height(rng)) };
        centre.z = size.z;
        Array<Polygon> faces = slanted && i % 3 == 0 ? TurnedBoxFaces(centre, size, turn(rng), 0.25f * turn(rng))
                                                     : BoxFaces(centre - size, centre + size, false);
        for (Polygon& face : faces)
            polys.Add(face);
    }
    return polys;
}

template<class T>
bool SameBits(const T& a, const T& b)
{
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

bool SamePoints(const Array<Vec3>& a, const Array<Vec3>& b)
{
    if (a.Count() != b.Count())
        return false;
    for (int32_t i = 0; i < a.Count(); i++)
        if (!SameBits(a[i], b[i]))
            return false;
    return true;
}

// The first difference between two portalized worlds, or "" when the tree,
// the leafs (portals, sides, volumes, bounds) and the portals agree.
std::string FirstDifference(const BspWorld& a, const BspWorld& b)
{
    std::ostringstream out;
    if (a.nodes.Count() != b.nodes.Count() || a.leafs.Count() != b.leafs.Count() ||
        a.portals.Count() != b.portals.Count()) {
        out << "counts: nodes " << a.nodes.Count() << "/" << b.nodes.Count() << ", leafs " << a.leafs.Count() << "/"
            << b.leafs.Count() << ", portals " << a.portals.Count() << "/" << b.portals.Count();
        return out.str();
    }
    for (int32_t i = 0; i < a.nodes.Count(); i++) {
        const BspNode &x = a.nodes[i], &y = b.nodes[i];
        if (!SameBits(x.plane, y.plane) || x.leaf != y.leaf || x.front != y.front || x.back != y.back ||
            x.parent != y.parent)
            return (out << "node " << i, out.str());
    }
    for (int32_t i = 0; i < a.leafs.Count(); i++) {
        const BspLeaf &x = a.leafs[i], &y = b.leafs[i];
        bool same = x.portals.Count() == y.portals.Count() && SamePoints(x.volumePoints, y.volumePoints) &&
                    x.volumePlanes.Count() == y.volumePlanes.Count() && SameBits(x.bounds, y.bounds);
        for (int32_t k = 0; same && k < x.portals.Count(); k++)
            same = x.portals[k] == y.portals[k] && x.portalSides.Test(k) == y.portalSides.Test(k);
        for (int32_t k = 0; same && k < x.volumePlanes.Count(); k++)
            same = SameBits(x.volumePlanes[k], y.volumePlanes[k]);
        if (!same)
            return (out << "leaf " << i, out.str());
    }
    for (int32_t i = 0; i < a.portals.Count(); i++) {
        const BspPortal &x = a.portals[i], &y = b.portals[i];
        if (x.leafs[0] != y.leafs[0] || x.leafs[1] != y.leafs[1] || !SamePoints(x.polygon.points, y.polygon.points) ||
            !SameBits(x.polygon.plane, y.polygon.plane) || !SameBits(x.bounds, y.bounds))
            return (out << "portal " << i, out.str());
    }
    return "";
}

} // namespace

TEST(BspWorkers, TreePortalsAndLeafVolumesAreTheSameAtEveryWorkerCount)
{
    CoreStartup core;
    struct Case {
        const char* name;
        unsigned seed;
        int side;
        bool slanted, open;
    };
    const Case cases[] = {
        { "closed room of blocks", 7, 12, false, false },
        { "slanted blocks", 11, 12, true, false },
        { "open room of slanted blocks", 13, 10, true, true },
        // Leafs enough for several blocks of leaf volumes.
        { "large room of slanted blocks", 17, 18, true, false },
    };
    BspSettings settings;
    settings.flags |= BSP_PORTALIZE | BSP_QUIET | BSP_LEAF_PORTALS_ONLY;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Array<Polygon> input = Layout(c.seed, c.side, c.slanted, c.open);
        GetJobSystem()->Start(1);
        BspWorld one(settings);
        one.Build(input, Array<Vec3>());
        ASSERT_TRUE(TreeIsConsistent(one));
        EXPECT_GT(one.portals.Count(), c.side * c.side);
        if (c.side > 16) {
            EXPECT_GT(one.leafs.Count(), 2 * 1024) << "too few leafs to weld a block beside cutting the next";
        }
        for (int workers : { 3, 8 }) {
            SCOPED_TRACE(workers);
            GetJobSystem()->Start(workers);
            BspWorld many(settings);
            many.Build(input, Array<Vec3>());
            EXPECT_EQ(FirstDifference(one, many), "");
        }
        // A build that reports (progress, messages) takes its planes in
        // smaller blocks and decides doubtful portal sides again with
        // messages: the same world.
        BspSettings reporting = settings;
        reporting.flags &= ~BSP_QUIET;
        BspWorld loud(reporting);
        loud.Build(input, Array<Vec3>());
        EXPECT_EQ(FirstDifference(one, loud), "");
        // The leaf volumes are welded into the portals' weld grid; building
        // them again from the portals alone gives the same volumes.
        BspWorld again(settings);
        again.CopyFrom(one);
        again.BuildLeafVolumes();
        EXPECT_EQ(FirstDifference(one, again), "");
    }
    GetJobSystem()->Start(0);
}

// A leaf's faces skip the planes a face cannot reach: they must be those of
// the plain rule, which clips every face by every other ancestor plane it
// does not lie on, bit for bit and in the same order.
TEST(BspWorkers, LeafFacesAreThoseOfClippingByEveryOtherAncestorPlane)
{
    CoreStartup core;
    BspSettings settings;
    settings.flags |= BSP_PORTALIZE | BSP_QUIET | BSP_LEAF_PORTALS_ONLY;
    auto negated = [](const Geom::Plane3& p) { return Geom::Plane3{ -p.n, -p.d }; };
    for (bool slanted : { false, true }) {
        SCOPED_TRACE(slanted ? "slanted blocks" : "upright blocks");
        BspWorld world(settings);
        world.Build(Layout(23, 8, slanted, true), Array<Vec3>());
        ASSERT_GT(world.leafs.Count(), 64);
        int32_t clippedAway = 0;
        BspLeafCutScratch scratch;
        for (int32_t leaf = 0; leaf < world.leafs.Count(); leaf++) {
            Array<Geom::Plane3> planes;
            for (int32_t child = world.leafs[leaf].node, parent = world.nodes[child].parent; parent >= 0;
                 child = parent, parent = world.nodes[parent].parent) {
                const BspNode& a = world.nodes[parent];
                planes.Add(a.front == child ? negated(a.plane) : a.plane);
            }
            Geom::PointGrid grid(BspWorld::kWeldCellSize, BspWorld::kWeldRadius);
            BspLeafFaces expected;
            Polygon face;
            for (const Geom::Plane3& q : planes) {
                world.MakeBasePolygon(q, face);
                for (const Geom::Plane3& r : planes) {
                    if (SameBits(r, q) || face.Classify(r, BspWorld::kEpsilon) == 0)
                        continue;
                    face.Clip(r, &grid, BspWorld::kEpsilon);
                    if (face.points.Count() < 3)
                        break;
                }
                if (face.points.Count() < 3) {
                    clippedAway++;
                    continue;
                }
                for (const Vec3& p : face.points)
                    expected.points.Add(p);
                expected.planes.Add(q);
            }
            // Cut on its own, and with the storage of the leafs before it.
            BspLeafFaces alone, reusing;
            world.CutLeafFaces(leaf, alone);
            world.CutLeafFaces(leaf, reusing, scratch);
            for (const BspLeafFaces* cut : { &alone, &reusing }) {
                ASSERT_TRUE(SamePoints(cut->points, expected.points)) << "leaf " << leaf;
                ASSERT_EQ(cut->planes.Count(), expected.planes.Count()) << "leaf " << leaf;
                for (int32_t k = 0; k < cut->planes.Count(); k++)
                    ASSERT_TRUE(SameBits(cut->planes[k], expected.planes[k])) << "leaf " << leaf << " face " << k;
            }
        }
        // Some ancestor planes do not bound the leaf at all.
        EXPECT_GT(clippedAway, 0);
    }
}

namespace {

bool SamePlaneBits(const Geom::Plane3& a, const Geom::Plane3& b)
{
    return a.n.x == b.n.x && a.n.y == b.n.y && a.n.z == b.n.z && a.d == b.d;
}

// A portal piece and the leafs it has reached (-1: none yet).
struct Piece {
    Polygon polygon;
    int32_t leafs[2] = { -1, -1 };
};

// The plain rule: the fragments are classified at every node and cut by its
// plane; those lying in it go down both sides, the back one first.
void PushPlainly(const BspWorld& world, std::vector<Piece>& fragments, int32_t nodeIndex)
{
    const BspNode& node = world.nodes[nodeIndex];
    if (node.leaf >= 0) {
        for (Piece& piece : fragments) {
            if (piece.leafs[0] == node.leaf || piece.leafs[1] == node.leaf)
                continue;
            if (piece.leafs[0] < 0)
                piece.leafs[0] = node.leaf;
            else if (piece.leafs[1] < 0)
                piece.leafs[1] = node.leaf;
        }
        return;
    }
    if (node.HasZeroNormal()) {
        fragments.clear();
        return;
    }
    const Geom::Plane3 s = node.plane, negated = { -s.n, -s.d };
    std::vector<Piece> front, back, coplanar;
    for (Piece& q : fragments) {
        int side = SamePlaneBits(q.polygon.plane, s) || SamePlaneBits(q.polygon.plane, negated)
                       ? 0
                       : q.polygon.Classify(s, BspWorld::kEpsilon);
        if (side == 1) {
            front.push_back(q);
        } else if (side == -1) {
            back.push_back(q);
        } else if (side == 2) {
            Piece inFront = q;
            inFront.polygon.Clip(negated, nullptr, BspWorld::kEpsilon);
            if (inFront.polygon.points.Count() > 2)
                front.push_back(inFront);
            q.polygon.Clip(s, nullptr, BspWorld::kEpsilon);
            if (q.polygon.points.Count() > 2)
                back.push_back(q);
        } else if (node.back >= 0) {
            std::vector<Piece> single = { q };
            PushPlainly(world, single, node.back);
            if (node.front >= 0 && !single.empty())
                PushPlainly(world, single, node.front);
            coplanar.insert(coplanar.end(), single.begin(), single.end());
        }
    }
    if (node.front >= 0 && !front.empty())
        PushPlainly(world, front, node.front);
    if (node.back >= 0 && !back.empty())
        PushPlainly(world, back, node.back);
    else
        back.clear();
    fragments = front;
    fragments.insert(fragments.end(), back.begin(), back.end());
    fragments.insert(fragments.end(), coplanar.begin(), coplanar.end());
}

} // namespace

// Every node plane, once, is laid across the world and pushed through the
// whole tree; the pieces that reach two leafs are the portals, their corners
// welded in portal order. The portalization drops pieces that can no longer
// reach two leafs early and cuts in parallel: its portals and the leafs'
// portal lists must be those of the plain rule, bit for bit and in order.
TEST(BspWorkers, PortalsAreThoseOfPushingEveryPlaneThroughTheWholeTree)
{
    CoreStartup core;
    BspSettings settings;
    settings.flags |= BSP_PORTALIZE | BSP_QUIET | BSP_LEAF_PORTALS_ONLY;
    struct Case {
        const char* name;
        unsigned seed;
        int side;
        bool slanted, open;
        int workers;
    };
    const Case cases[] = {
        { "closed room of upright blocks", 29, 8, false, false, 0 },
        { "open room of slanted blocks", 31, 8, true, true, 3 },
        { "closed room of slanted blocks", 37, 9, true, false, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GetJobSystem()->Start(c.workers);
        BspWorld world(settings);
        world.Build(Layout(c.seed, c.side, c.slanted, c.open), Array<Vec3>());
        ASSERT_GT(world.portals.Count(), c.side * c.side);

        std::vector<Geom::Plane3> planes;
        for (const BspNode& node : world.nodes) {
            if (node.leaf != -1 || node.HasZeroNormal())
                continue;
            Geom::Plane3 negated = { -node.plane.n, -node.plane.d };
            bool known = false;
            for (const Geom::Plane3& p : planes)
                known = known || SamePlaneBits(p, node.plane) || SamePlaneBits(p, negated);
            if (!known)
                planes.push_back(node.plane);
        }
        std::vector<Piece> portals;
        for (const Geom::Plane3& plane : planes) {
            std::vector<Piece> fragments(1);
            world.MakeBasePolygon(plane, fragments[0].polygon);
            PushPlainly(world, fragments, 0);
            for (Piece& piece : fragments) {
                if (piece.leafs[0] < 0 || piece.leafs[1] < 0)
                    continue;
                piece.polygon.plane = plane;
                portals.push_back(piece);
            }
        }
        // Welded in order; then the slivers (no opening) are dropped.
        Geom::PointGrid weld(BspWorld::kWeldCellSize, BspWorld::kWeldRadius);
        for (Piece& portal : portals)
            for (Vec3& p : portal.polygon.points)
                weld.WeldOrInsert(p);
        portals.erase(std::remove_if(portals.begin(), portals.end(),
                                     [](const Piece& p) { return BspWorld::IsSliverPortal(p.polygon); }),
                      portals.end());
        std::vector<std::vector<int32_t>> leafPortals(size_t(world.leafs.Count()));
        for (size_t i = 0; i < portals.size(); i++) {
            leafPortals[size_t(portals[i].leafs[0])].push_back(int32_t(i));
            leafPortals[size_t(portals[i].leafs[1])].push_back(int32_t(i));
        }

        ASSERT_EQ(world.portals.Count(), int32_t(portals.size()));
        for (int32_t i = 0; i < world.portals.Count(); i++) {
            const BspPortal& got = world.portals[i];
            const Piece& want = portals[size_t(i)];
            ASSERT_EQ(got.leafs[0], want.leafs[0]) << "portal " << i;
            ASSERT_EQ(got.leafs[1], want.leafs[1]) << "portal " << i;
            ASSERT_TRUE(SamePoints(got.polygon.points, want.polygon.points)) << "portal " << i;
            ASSERT_TRUE(SamePlaneBits(got.polygon.plane, want.polygon.plane)) << "portal " << i;
        }
        for (int32_t leaf = 0; leaf < world.leafs.Count(); leaf++) {
            const Array<int32_t>& got = world.leafs[leaf].portals;
            ASSERT_EQ(std::vector<int32_t>(got.Data(), got.Data() + got.Count()), leafPortals[size_t(leaf)])
                << "leaf " << leaf;
        }
    }
    GetJobSystem()->Start(0);
}

// The one leaf of a closed prism room with n walls has the room's 2n
// corners as its volume points, each once, whether the leaf has few face
// points (searched among those kept) or many (kept in a set). With many
// thin walls some cut corners lie farther apart than the weld radius and
// stay apart, but no point comes twice.
TEST(BspWorkers, LeafVolumePointsAreTheDistinctCorners)
{
    CoreStartup core;
    BspSettings settings;
    settings.flags |= BSP_PORTALIZE | BSP_QUIET | BSP_LEAF_PORTALS_ONLY;
    for (int sides : { 12, 40, 100 }) {
        SCOPED_TRACE(sides);
        Array<Polygon> walls;
        auto corner = [&](int k, float z) {
            float angle = 6.2831853f * float(k % sides) / float(sides);
            return Vec3{ 200.0f * std::cos(angle), 200.0f * std::sin(angle), z };
        };
        Polygon floor, ceiling;
        for (int k = 0; k < sides; k++) {
            Polygon wall = MakePolygon({ corner(k, 0), corner(k + 1, 0), corner(k + 1, 64), corner(k, 64) });
            if (wall.plane.Distance({ 0, 0, 32 }) < 0)
                wall.Flip();
            walls.Add(wall);
            floor.points.Add(corner(k, 0));
            ceiling.points.Add(corner(k, 64));
        }
        for (Polygon* cap : { &floor, &ceiling }) {
            cap->plane = cap->ComputePlane();
            if (cap->plane.Distance({ 0, 0, 32 }) < 0)
                cap->Flip();
            walls.Add(*cap);
        }
        BspWorld world(settings);
        world.Build(walls, Array<Vec3>());
        ASSERT_EQ(world.leafs.Count(), 1);
        const Array<Vec3>& points = world.leafs[0].volumePoints;
        if (sides <= 40) {
            EXPECT_EQ(points.Count(), 2 * sides);
        } else {
            EXPECT_GE(points.Count(), 2 * sides);
        }
        for (int32_t i = 0; i < points.Count(); i++)
            for (int32_t j = i + 1; j < points.Count(); j++)
                ASSERT_FALSE(SameBits(points[i], points[j])) << i << " " << j;
        EXPECT_EQ(world.leafs[0].volumePlanes.Count(), sides + 2);
    }
}

namespace {

// The plain rule of plane snapping: largest polygons first, each takes the
// first plane kept so far (in insertion order) that faces its way and on
// which all its points lie; a polygon that finds none keeps its plane, which
// is kept with its negation.
Array<Polygon> SnappedPlainly(const Array<Polygon>& input)
{
    Array<Polygon> polys;
    polys.Assign(input);
    std::vector<int32_t> order;
    for (int32_t i = 0; i < polys.Count(); i++)
        order.push_back(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](int32_t a, int32_t b) { return polys[a].Area() > polys[b].Area(); });
    std::vector<Geom::Plane3> kept;
    auto known = [&](const Geom::Plane3& p) {
        for (const Geom::Plane3& q : kept)
            if (q.n == p.n && q.d == p.d)
                return true;
        return false;
    };
    for (int32_t i : order) {
        Polygon& poly = polys[i];
        if (known(poly.plane))
            continue;
        bool snapped = false;
        for (size_t e = 0; e < kept.size() && !snapped; e++) {
            if (Geom::Dot(kept[e].n, poly.plane.n) > 0 && poly.Classify(kept[e], BspWorld::kEpsilon) == 0) {
                poly.plane = kept[e];
                snapped = true;
            }
        }
        if (snapped)
            continue;
        Geom::Plane3 negated = { -poly.plane.n, -poly.plane.d };
        kept.push_back(poly.plane);
        if (!known(negated))
            kept.push_back(negated);
    }
    return polys;
}

} // namespace

// Plane snapping finds the planes near a polygon's first point through a
// sorted index instead of trying every plane kept: the tree must be the one
// built from polygons snapped by the plain search. Smaller copies of the
// blocks' faces lie just inside and just outside the tolerance of the
// larger faces, some tilted so that only their first point lies on them.
TEST(BspWorkers, PlaneSnappingTakesThePlaneOfThePlainSearch)
{
    CoreStartup core;
    BspSettings settings;
    settings.flags |= BSP_PORTALIZE | BSP_QUIET | BSP_LEAF_PORTALS_ONLY;
    const float offsets[] = { 0.0004f, -0.0008f, 0.00086f, -0.00087f, 0.0009f, -0.0012f, 0.0f };
    for (bool slanted : { false, true }) {
        SCOPED_TRACE(slanted ? "slanted blocks" : "upright blocks");
        Array<Polygon> input = Layout(41, 6, slanted, true);
        int32_t original = input.Count();
        for (int32_t i = 0; i < original; i++) {
            Polygon copy = input[i];
            Vec3 centre = copy.Centroid();
            Vec3 shift = copy.plane.n * offsets[i % 7];
            for (Vec3& p : copy.points)
                p = centre + (p - centre) * 0.5f + shift;
            // Every fifth copy is tilted: its last point leaves the plane.
            if (i % 5 == 0)
                copy.points.Last() = copy.points.Last() + copy.plane.n * 0.004f;
            copy.plane.d -= Geom::Dot(copy.plane.n, shift);
            input.Add(copy);
        }
        BspWorld fast(settings);
        fast.Build(input, Array<Vec3>());
        BspWorld plain(settings);
        plain.Build(SnappedPlainly(input), Array<Vec3>());
        ASSERT_TRUE(TreeIsConsistent(fast));
        EXPECT_EQ(FirstDifference(fast, plain), "");
        ASSERT_EQ(fast.planeSet.Count(), plain.planeSet.Count());
        for (int32_t e = 0; e < fast.planeSet.Count(); e++)
            ASSERT_TRUE(SameBits(fast.planeSet.KeyAt(e), plain.planeSet.KeyAt(e))) << "plane " << e;
    }
}
