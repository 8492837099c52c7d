#include "Geom/ConvexHull.h"

#include "Core/Containers/HashMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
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

// A digest of everything Build leaves behind: the faces in order with their
// vertices, neighbours and positions, the store size, the points and their
// input indices. Tie-breaking (eye choice, list orders, face reuse) shows in
// it, so a faster build must leave it unchanged.
static uint64_t HullDigest(const ConvexHull& hull)
{
    uint64_t h = 1469598103934665603ull;
    auto mix = [&](uint32_t word) {
        for (int i = 0; i < 4; i++) {
            h ^= (word >> (8 * i)) & 0xFF;
            h *= 1099511628211ull;
        }
    };
    auto mixFloat = [&](float f) {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        mix(bits);
    };
    mix(uint32_t(hull.faceStore.Count()));
    for (const ConvexHull::Face* face : hull.faces) {
        mix(uint32_t(face->index));
        for (int k = 0; k < 3; k++) {
            mix(uint32_t(face->vertex[k]));
            mix(uint32_t(face->neighbour[k]));
            mixFloat(face->position[k].x);
            mixFloat(face->position[k].y);
            mixFloat(face->position[k].z);
        }
    }
    for (int32_t i = 0; i < hull.points.Count(); i++) {
        mixFloat(hull.points[i].x);
        mixFloat(hull.points[i].y);
        mixFloat(hull.points[i].z);
        mix(uint32_t(hull.inputIndex[i]));
    }
    return h;
}

// Clouds from the raw generator alone, so they are the same with every
// standard library.
static Array<Vec3> PinnedCloud(int kind, int n)
{
    std::mt19937 random(77 + kind);
    auto unit = [&]() { return float(random() >> 8) * (2.0f / 16777216.0f) - 1.0f; };
    Array<Vec3> out;
    for (int i = 0; i < n; i++) {
        Vec3 p = { unit(), unit(), unit() };
        switch (kind) {
        case 1: // on a sphere, every point a vertex
            p = p.NormalizedSafe() * 50.0f;
            break;
        case 2: // a small integer grid: ties, coplanar faces, duplicates
            p = { std::floor(p.x * 4.0f), std::floor(p.y * 4.0f), std::floor(p.z * 4.0f) };
            break;
        case 3: // a flat disc with a few points off it
            p.z = i % 97 == 0 ? p.z : 0.0f;
            break;
        case 4: // mostly on one line, so the extreme-point tetrahedron is thin
            p = i % 50 == 0 ? p : Vec3{ p.x, p.x * 0.5f, -p.x };
            break;
        case 5: // flat, with the farthest pair first: the extreme points give
                // a repeated corner and the random search takes over
            p = i == 0 ? Vec3{ -1, -1, 0 } : i == 1 ? Vec3{ 1, 1, 0 } : Vec3{ p.x, p.y, 0 };
            break;
        }
        out.Add(p);
    }
    return out;
}

TEST(ConvexHull, ResultPinnedForFixedClouds)
{
    struct Case { int kind; int n; uint64_t digest; };
    for (const Case& c : { Case{ 0, 20000, 0x8161e6a243f208eeull }, { 1, 3000, 0x931de80fead10e8dull },
                           { 2, 5000, 0xc87645620287075eull }, { 3, 4000, 0x66394d01f378f240ull },
                           { 4, 2000, 0x8734399d6d52e922ull }, { 5, 1000, 0xc53f37ea0bcfb4a8ull } }) {
        ConvexHull hull;
        ASSERT_TRUE(hull.Build(PinnedCloud(c.kind, c.n))) << c.kind;
        EXPECT_EQ(HullDigest(hull), c.digest) << "cloud kind " << c.kind;
    }
}
