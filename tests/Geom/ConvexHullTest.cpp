#include "Geom/ConvexHull.h"

#include "Core/Containers/HashMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <unistd.h>

using namespace Geom;

static Array<Vec3> Cloud(std::initializer_list<Vec3> points)
{
    Array<Vec3> out;
    for (const Vec3& p : points)
        out.Add(p);
    return out;
}

static Vec3 At(const ConvexHull& hull, const ConvexHull::Face* face, int k)
{
    return hull.points[face->vertex[k]];
}

// Every input point lies behind or on every face (exactly).
static void ExpectAllInside(const ConvexHull& hull, const Array<Vec3>& input)
{
    for (const ConvexHull::Face* face : hull.faces)
        for (const Vec3& p : input)
            ASSERT_FALSE(IsOutsideExact(At(hull, face, 0), At(hull, face, 1), At(hull, face, 2), p));
}

// A closed triangle mesh: every directed edge once, its reverse in the
// neighbour across it, and the neighbour links agree both ways.
static void ExpectClosedSurface(const ConvexHull& hull)
{
    HashMap<KeyPair<int32_t, int32_t>, int32_t> edges;
    for (const ConvexHull::Face* face : hull.faces) {
        for (int k = 0; k < 3; k++) {
            KeyPair<int32_t, int32_t> edge = { face->vertex[k], face->vertex[(k + 1) % 3] };
            int32_t before = edges.Count();
            edges.FindOrAdd(edge);
            ASSERT_EQ(edges.Count(), before + 1) << "directed edge used twice";
        }
    }
    for (const ConvexHull::Face* face : hull.faces) {
        for (int k = 0; k < 3; k++) {
            int32_t a = face->vertex[k], b = face->vertex[(k + 1) % 3];
            ASSERT_GE(edges.Find({ b, a }), 0) << "edge without a twin";
            ASSERT_GE(face->neighbour[k], 0);
            const ConvexHull::Face& other = hull.faceStore[face->neighbour[k]];
            ASSERT_NE(other.index, -1) << "link to a deleted face";
            int back = 0;
            for (int l = 0; l < 3; l++)
                back += other.neighbour[l] == face->index && other.vertex[l] == b && other.vertex[(l + 1) % 3] == a;
            ASSERT_EQ(back, 1) << "neighbour link does not match";
        }
    }
}

static void ExpectOutward(const ConvexHull& hull)
{
    Vec3 centre = { 0, 0, 0 };
    for (const Vec3& p : hull.points)
        centre += p;
    centre = centre / float(hull.points.Count());
    for (const ConvexHull::Face* face : hull.faces) {
        Vec3 a = At(hull, face, 0);
        Vec3 normal = Cross(At(hull, face, 2) - a, At(hull, face, 1) - a);
        EXPECT_GT(Dot(normal, a - centre), 0.0f);
    }
}

TEST(ConvexHull, CubeWithDuplicates)
{
    Array<Vec3> cube;
    for (int k = 7; k >= 0; k--)
        cube.Add({ float(k & 1), float(k >> 1 & 1), float(k >> 2 & 1) });
    cube.Add({ 1, 1, 1 });
    cube.Add({ 0, 0, 0 });
    cube.Add({ 0.5f, 0.5f, 0.5f });
    ConvexHull hull;
    ASSERT_TRUE(hull.Build(cube));
    EXPECT_EQ(hull.faces.Count(), 12);
    ASSERT_EQ(hull.points.Count(), 8);
    for (int32_t i = 0; i < hull.points.Count(); i++) {
        int32_t input = hull.inputIndex[i];
        ASSERT_LT(input, 8);
        EXPECT_EQ(cube[input], hull.points[i]);
    }
    ExpectClosedSurface(hull);
    ExpectOutward(hull);
    ExpectAllInside(hull, cube);

    // A second build starts afresh and gives the same hull.
    std::vector<int32_t> first(hull.inputIndex.begin(), hull.inputIndex.end());
    ASSERT_TRUE(hull.Build(cube));
    EXPECT_EQ(std::vector<int32_t>(hull.inputIndex.begin(), hull.inputIndex.end()), first);
    EXPECT_EQ(hull.faces.Count(), 12);
}

TEST(ConvexHull, Tetrahedron)
{
    Array<Vec3> points = Cloud({ { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } });
    ConvexHull hull;
    ASSERT_TRUE(hull.Build(points));
    ASSERT_EQ(hull.faces.Count(), 4);
    for (const ConvexHull::Face* face : hull.faces) {
        int32_t other = 0;
        for (int32_t i = 0; i < 4; i++)
            if (i != face->vertex[0] && i != face->vertex[1] && i != face->vertex[2])
                other = i;
        Vec3 a = At(hull, face, 0);
        Vec3 normal = Cross(At(hull, face, 2) - a, At(hull, face, 1) - a);
        EXPECT_LT(Dot(normal, hull.points[other] - a), 0.0f);
    }
    ExpectClosedSurface(hull);
}

TEST(ConvexHull, DegenerateInput)
{
    ConvexHull hull;
    EXPECT_FALSE(hull.Build(Cloud({ { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, { 1, 0, 0 }, { 0, 0, 0 } })));
    EXPECT_EQ(hull.faces.Count(), 0);
    EXPECT_EQ(hull.points.Count(), 0);
    EXPECT_FALSE(hull.Build(Cloud({ { 0, 0, 0 }, { 1, 1, 1 }, { 2, 2, 2 }, { 3, 3, 3 }, { -1, -1, -1 } })));
    EXPECT_FALSE(hull.Build(Array<Vec3>()));

    // Coplanar: a flat hull of four triangles over four of the points, and
    // no point lies outside any of them.
    Array<Vec3> flat;
    std::mt19937 random(5);
    std::uniform_int_distribution<int> coordinate(-50, 50);
    for (int i = 0; i < 200; i++)
        flat.Add({ float(coordinate(random)), float(coordinate(random)), 2.0f });
    ASSERT_TRUE(hull.Build(flat));
    EXPECT_EQ(hull.faces.Count(), 4);
    EXPECT_EQ(hull.points.Count(), 4);
    ExpectAllInside(hull, flat);

    // A point exactly on a face's plane never replaces the face.
    Array<Vec3> onFace = Cloud({ { 0, 0, 0 }, { 4, 0, 0 }, { 0, 4, 0 }, { 0, 0, 4 }, { 1, 1, 2 }, { 2, 2, 0 } });
    ASSERT_TRUE(hull.Build(onFace));
    EXPECT_EQ(hull.faces.Count(), 4);
    EXPECT_EQ(hull.points.Count(), 4);
}

// The input indices of the extreme points qhull reports (qhull Fx), or an
// empty set with `ran` false when qhull is not installed.
static std::set<int32_t> QhullExtremePoints(const Array<Vec3>& points, bool& ran)
{
    ran = false;
    std::set<int32_t> result;
    const char* program = "/usr/bin/qhull";
    if (access(program, X_OK) != 0)
        return result;
    char path[] = "/tmp/hulltest-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return result;
    FILE* file = fdopen(fd, "w");
    std::fprintf(file, "3\n%d\n", points.Count());
    for (const Vec3& p : points)
        std::fprintf(file, "%.9g %.9g %.9g\n", p.x, p.y, p.z);
    std::fclose(file);
    std::string command = std::string(program) + " Fx < " + path;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        int count = 0;
        if (std::fscanf(pipe, "%d", &count) == 1) {
            int index;
            for (int i = 0; i < count && std::fscanf(pipe, "%d", &index) == 1; i++)
                result.insert(index);
            ran = int(result.size()) == count;
        }
        pclose(pipe);
    }
    unlink(path);
    return result;
}

static Array<Vec3> RandomCloud(std::mt19937& random, int n, bool onSphere)
{
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::normal_distribution<float> normal;
    Array<Vec3> out;
    for (int i = 0; i < n; i++) {
        if (onSphere) {
            Vec3 v = { normal(random), normal(random), normal(random) };
            out.Add(v.Normalized() * 10.0f);
        } else {
            out.Add({ uniform(random), uniform(random), uniform(random) });
        }
    }
    return out;
}

TEST(ConvexHull, RandomCloudsAgainstQhull)
{
    std::mt19937 random(2024);
    for (int round = 0; round < 8; round++) {
        bool onSphere = round % 2 == 1;
        int n = round < 4 ? 150 : 800;
        Array<Vec3> cloud = RandomCloud(random, n, onSphere);
        ConvexHull hull;
        ASSERT_TRUE(hull.Build(cloud));
        int32_t v = hull.points.Count(), f = hull.faces.Count();
        EXPECT_EQ(f, 2 * v - 4) << round;
        ExpectClosedSurface(hull);
        ExpectOutward(hull);
        ExpectAllInside(hull, cloud);
        if (onSphere) {
            EXPECT_EQ(v, n) << "every point of a sphere is a vertex";
        }

        bool ran = false;
        std::set<int32_t> expected = QhullExtremePoints(cloud, ran);
        if (!ran) {
            GTEST_SKIP() << "qhull is not installed";
        }
        std::set<int32_t> ours(hull.inputIndex.begin(), hull.inputIndex.end());
        EXPECT_EQ(ours, expected) << "round " << round;
    }
}
