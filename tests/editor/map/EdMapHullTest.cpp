/*
 * Builds convex hulls, hull chains and oriented boxes from selected polys and checks the geometry,
 * the log, the selection and the undo history. Where the sources are kept, a builder appends its
 * polys behind them, so the tests read the result with LivePolys from the index just past the
 * sources. Simple shapes have volumes known by hand. Random clouds are compared with scipy's hull,
 * which QhullOf gets by running a Python script.
 */
#include "tests/Support/PythonOracle.h"
#include "tests/editor/map/ShapeTestHelpers.h"

#include <random>

namespace {

using EdMapHullTest = EdMapTest;

// Triangles scattered through a cloud of random points, as the selection.
std::vector<EdPoly> RandomTriangles(uint32_t seed, int count, std::vector<Geom::Vec3>& points)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> coord(-10.0f, 10.0f);
    std::vector<EdPoly> polys;
    for (int i = 0; i < count; i++) {
        // Braced lists evaluate left to right, so the draws fill x, y, z of a, then b, then c, and
        // a seed gives the same triangles on every run with the same library.
        Geom::Vec3 a{ coord(rng), coord(rng), coord(rng) }, b{ coord(rng), coord(rng), coord(rng) },
            c{ coord(rng), coord(rng), coord(rng) };
        polys.push_back(MakePoly({ a, b, c }));
        points.insert(points.end(), { a, b, c });
    }
    return polys;
}

// scipy's hull of the points: its volume, then one facet plane per line.
std::vector<std::vector<double>> QhullOf(const std::vector<Geom::Vec3>& points)
{
    std::ostringstream input;
    for (const Geom::Vec3& p : points)
        PutVec3(input, p);
    // The script opens the input by the path in argv[1] and groups the words in threes, so the
    // input must hold exactly three per point. A facet line holds the outward unit normal and an
    // offset: normal . p + offset is 0 on the facet and negative inside.
    std::string output = RunPython(std::string(PythonFloatHelpers()) + R"PY(
import numpy as np
from scipy.spatial import ConvexHull
w = open(sys.argv[1]).read().split()
pts = np.array([f(x) for x in w], dtype=np.float64).reshape(-1, 3)
h = ConvexHull(pts)
print(repr(h.volume))
for e in h.equations:
    print(' '.join(repr(x) for x in e))
)PY",
                                   input.str());
    std::vector<std::vector<double>> lines;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(OracleNumbers(line));
    return lines;
}

TEST_F(EdMapHullTest, CubeBecomesSixQuadsAndUndoesExactly)
{
    AddAndSelect(BoxFaces({ 0, 0, 0 }, { 2, 2, 2 }));
    map->settings.newPolysStructural = true;
    std::vector<EdPoly> before = LivePolys(*map, 0);
    int32_t position = map->GetState()->position;
    ASSERT_TRUE(map->ConvexHull(false));
    EXPECT_EQ(map->GetState()->position, position + 1);
    // The distance is measured in front of the source planes. No corner of a cube lies in front of
    // a cube face, so it is 0 here.
    EXPECT_EQ(CountLogged("max_approx_distance: 0"), 1);
    EXPECT_EQ(CountLogged("Convex hull computed in"), 1);
    // The six source faces stay at indices 0 to 5 because the argument is false, so the hull
    // starts at 6.
    std::vector<EdPoly> hull = LivePolys(*map, 0, 6);
    ASSERT_EQ(hull.size(), 6u);
    for (const EdPoly& poly : hull) {
        // A cube's hull made of triangles would have twelve faces. Six quads mean that coplanar
        // triangles were merged.
        EXPECT_EQ(poly.verts.Count(), 4);
        EXPECT_TRUE(poly.flags & EdPoly::Structural);
    }
    EXPECT_TRUE(IsClosed(hull));
    EXPECT_NEAR(EnclosedVolume(hull), 8.0, 1e-5);
    // The selection has moved from the sources to the hull: six entries, none with an index below
    // 6.
    EXPECT_EQ(map->selection.Count(), 6);
    for (int32_t i = 0; i < map->selection.Count(); i++)
        EXPECT_GE(map->selection.KeyAt(i).second, 6);
    ExpectUndoRedo(*map, before);
}

TEST_F(EdMapHullTest, RandomCloudsAgreeWithQhull)
{
    for (uint32_t seed : { 1u, 2u, 3u }) {
        map->Clear();
        std::vector<Geom::Vec3> points;
        std::vector<EdPoly> triangles = RandomTriangles(seed, 40, points);
        AddAndSelect(triangles);
        int32_t sources = map->Brush(0).polys.Count();
        // The loop below keeps the last distance it finds, so lines from the previous seed must be
        // gone.
        s_log.clear();
        ASSERT_TRUE(map->ConvexHull(false));
        // The logged distance is the largest over every input point: no
        // point lies outside the hull.
        double largest = 0;
        // The planes are those of the source triangles, not of the hull faces. A triangle inside
        // the cloud has points in front of it, so the expected value here is well above 0.
        for (const EdPoly& poly : triangles)
            for (const Geom::Vec3& p : points)
                largest = std::max(largest, double(Geom::Dot(poly.plane.n, p - poly.GetCenter())));
        // The true distance is never negative, so -1 makes the comparison fail if the line was not
        // logged. The offset 21 in the loop is the length of the searched text, which leaves atof
        // at the number.
        double logged = -1;
        for (const std::string& line : s_log)
            if (size_t at = line.find("max_approx_distance: "); at != std::string::npos)
                logged = std::atof(line.c_str() + at + 21);
        EXPECT_NEAR(logged, largest, 1e-5 * largest) << "seed " << seed;
        std::vector<EdPoly> hull = LivePolys(*map, 0, sources);
        std::vector<std::vector<double>> qhull = QhullOf(points);
        // One volume line and at least four facets, since the smallest solid is a tetrahedron.
        ASSERT_GE(qhull.size(), 5u);
        EXPECT_TRUE(IsClosed(hull)) << "seed " << seed;
        EXPECT_NEAR(EnclosedVolume(hull), qhull[0][0], 1e-5 * qhull[0][0]) << "seed " << seed;
        // Each merged face lies in the plane of a qhull facet.
        for (const EdPoly& poly : hull) {
            bool found = false;
            // Index 0 is the volume, so facets start at 1. All vertices of a face must fit the
            // same facet; the normal has unit length, so the sum is a distance in map units.
            for (size_t k = 1; k < qhull.size() && !found; k++) {
                const std::vector<double>& e = qhull[k];
                bool all = true;
                for (const EdPolyVertex& v : poly.verts)
                    all = all && std::fabs(e[0] * v.pos.x + e[1] * v.pos.y + e[2] * v.pos.z + e[3]) < 1e-4;
                found = all;
            }
            EXPECT_TRUE(found) << "seed " << seed << ": a face off every qhull facet";
        }
    }
}

TEST_F(EdMapHullTest, FewerThanFourDistinctPointsFailAndChangeNothing)
{
    // The fourth corner lies within the weld radius of the first.
    const float kClose = 1.0f / 4096.0f;
    // Six corners but only three distinct positions after welding: kClose is about 0.00024, and
    // the other two corners are shared exactly. Three points span no volume.
    AddAndSelect({ MakePoly({ { 0, 0, 0 }, { 0, 1, 0 }, { 1, 0, 0 } }),
                      MakePoly({ { kClose, 0, 0 }, { 0, 1, 0 }, { 1, 0, 0 } }) });
    int32_t position = map->GetState()->position;
    EXPECT_FALSE(map->ConvexHull(false));
    EXPECT_EQ(CountLogged("failed to compute convex hull\n"), 1);
    // The chain reports failure with the same message, which is why the count rises to 2.
    EXPECT_FALSE(map->ConvexHullChain(false));
    EXPECT_EQ(CountLogged("failed to compute convex hull\n"), 2);
    EXPECT_EQ(map->Brush(0).polys.Count(), 2);
    EXPECT_EQ(map->GetState()->position, position);
    map->ClearPolySelection();
    EXPECT_FALSE(map->ConvexHull(false));
    EXPECT_FALSE(map->BuildOrientedBox());
}

TEST_F(EdMapHullTest, DeletingSourcesIsItsOwnStepAndTheHullUndoes)
{
    // A poly added earlier: undoing its step must drop it, not a hull poly.
    map->AddPoly(0, MakeSquare(50, 50, 0, 1), true);
    AddAndSelect(BoxFaces({ 0, 0, 0 }, { 1, 1, 1 }));
    // Seven polys: the lone square, which is not selected, and the six box faces.
    std::vector<EdPoly> sources = LivePolys(*map, 0);
    ASSERT_TRUE(map->ConvexHull(true));
    std::vector<EdPoly> after = LivePolys(*map, 0);
    ASSERT_EQ(after.size(), 7u);   // the lone square and six hull quads
    // The lone square at index 0 survives the deletion and is open, so it is left out of the
    // closedness check.
    EXPECT_TRUE(IsClosed(std::vector<EdPoly>(after.begin() + 1, after.end())));
    ASSERT_TRUE(map->Undo());   // the hull
    // Only the square is left because undoing the hull does not bring the sources back; the
    // deletion is the step before it.
    EXPECT_EQ(LivePolys(*map, 0).size(), 1u);
    ASSERT_TRUE(map->Undo());   // the deletion
    ASSERT_NO_FATAL_FAILURE(ExpectSamePolys(LivePolys(*map, 0), sources));
    ASSERT_TRUE(map->Undo());   // the six faces
    ASSERT_TRUE(map->Undo());   // the lone square
    EXPECT_EQ(map->Brush(0).polys.Count(), 0);
    // Four redos replay the square, the six faces, the deletion and the hull, in that order.
    ASSERT_TRUE(map->Redo());
    ASSERT_TRUE(map->Redo());
    ASSERT_TRUE(map->Redo());
    ASSERT_TRUE(map->Redo());
    ExpectSamePolys(LivePolys(*map, 0), after);
}

TEST_F(EdMapHullTest, ChainJoinsConsecutivePolysAndDropsTheJointFaces)
{
    // Three stacked squares: the hulls of (A, B) and (B, C) lose their faces
    // in B's plane and merge into one 1 x 1 x 2 box.
    AddAndSelect({ MakeSquare(0, 0, 0, 1), MakeSquare(0, 0, 1, 1), MakeSquare(0, 0, 2, 1) });
    ASSERT_TRUE(map->ConvexHullChain(false));
    EXPECT_EQ(CountLogged("Convex hull chain computed in"), 1);
    std::vector<EdPoly> chain = LivePolys(*map, 0, 3);
    int inJoint = 0;
    for (const EdPoly& poly : chain)
        if (poly.bounds.minv.z == 1.0f && poly.bounds.maxv.z == 1.0f)
            inJoint++;
    EXPECT_EQ(inJoint, 0);
    // Two unit boxes have four side walls each. The walls of one continue those of the other and
    // merge into four, and with the bottom and the top that makes six.
    EXPECT_EQ(chain.size(), 6u);
    EXPECT_TRUE(IsClosed(chain));
    EXPECT_NEAR(EnclosedVolume(chain), 2.0, 1e-5);
}

TEST_F(EdMapHullTest, OrientedBoxHoldsEveryPointAndIsNoSmallerThanTheHull)
{
    for (uint32_t seed : { 5u, 6u }) {
        map->Clear();
        std::vector<Geom::Vec3> points;
        std::vector<EdPoly> triangles = RandomTriangles(seed, 30, points);
        // Squash the cloud along a tilted direction so the box has to turn.
        Geom::Vec3 tilt = Geom::Vec3{ 1, 2, 3 }.Normalized();
        for (EdPoly& poly : triangles) {
            // Taking away 0.8 of the component along tilt leaves a fifth of it: a corner 10 units
            // along tilt ends up at 2. The other directions are unchanged.
            Geom::Vec3 squashed[3];
            for (int k = 0; k < 3; k++)
                squashed[k] = poly.verts[k].pos - tilt * (0.8f * Geom::Dot(poly.verts[k].pos, tilt));
            poly = MakePoly({ squashed[0], squashed[1], squashed[2] });
        }
        // The points collected before the squash are stale, so they are gathered again from the
        // polys that go into the map.
        points.clear();
        for (const EdPoly& poly : triangles)
            for (const EdPolyVertex& v : poly.verts)
                points.push_back(v.pos);
        AddAndSelect(triangles);
        int32_t sources = map->Brush(0).polys.Count();
        ASSERT_TRUE(map->BuildOrientedBox());
        // The log is not cleared between seeds and a build adds one line of each kind: 1 for seed
        // 5, 2 for seed 6.
        EXPECT_EQ(CountLogged("OBB volume: "), int(seed - 4));
        EXPECT_EQ(CountLogged("OBB size: "), int(seed - 4));
        std::vector<EdPoly> box = LivePolys(*map, 0, sources);
        ASSERT_EQ(box.size(), 6u);
        EXPECT_EQ(map->selection.Count(), 6);
        EXPECT_TRUE(IsClosed(box));
        double volume = EnclosedVolume(box);
        // The hull is the smallest convex solid around the points, so no box that holds them can
        // have less volume. The factor only allows for rounding.
        EXPECT_GE(volume, QhullOf(points)[0][0] * (1 - 1e-5));
        // n . p + d is at most 0 behind a face, so a point inside the box passes for all six. The
        // slack is 0.0002 units.
        for (const Geom::Vec3& p : points)
            for (const EdPoly& face : box)
                EXPECT_LE(Geom::Dot(face.plane.n, p) + face.plane.d, 1e-5f * 20);
    }
}

} // namespace
