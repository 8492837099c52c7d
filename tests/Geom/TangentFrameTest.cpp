#include "Geom/TangentFrame.h"

#include "tests/Support/CoreStartup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Geom;

// A mesh of triangles over shared vertex arrays, as the callers hold them.
struct Mesh {
    std::vector<Vec3> positions;
    std::vector<Vec3> normals;
    std::vector<Vec2> uvs;
    std::vector<int> corners; // vertex index per corner
    std::vector<uintptr_t> groups;

    void Compute(std::vector<Vec3>& tangents, std::vector<Vec3>& bitangents) const
    {
        std::vector<const Vec3*> p, n;
        std::vector<const Vec2*> u;
        for (int v : corners) {
            p.push_back(&positions[v]);
            n.push_back(&normals[v]);
            u.push_back(&uvs[v]);
        }
        tangents.assign(corners.size(), Vec3{ 9, 9, 9 });
        bitangents.assign(corners.size(), Vec3{ 9, 9, 9 });
        ComputeTangentFrames(int32_t(corners.size() / 3), p.data(), n.data(), u.data(), groups.data(),
                             tangents.data(), bitangents.data(), 90.0f);
    }
};

static Mesh UnitSquare()
{
    Mesh m;
    m.positions = { { 0, 0, 0 }, { 1, 0, 0 }, { 1, 1, 0 }, { 0, 1, 0 } };
    m.normals.assign(4, Vec3{ 0, 0, 1 });
    m.uvs = { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 1 } };
    m.corners = { 0, 1, 2, 0, 2, 3 };
    m.groups = { 1, 1 };
    return m;
}

class TangentFrames : public CoreThreadsTest {};

TEST_F(TangentFrames, UnitSquare)
{
    std::vector<Vec3> t, b;
    UnitSquare().Compute(t, b);
    for (size_t c = 0; c < t.size(); c++) {
        EXPECT_EQ(t[c], (Vec3{ 1, 0, 0 })) << c;
        EXPECT_EQ(b[c], (Vec3{ 0, 1, 0 })) << c;
    }
}

TEST_F(TangentFrames, DegenerateMappingFallsBack)
{
    Mesh m = UnitSquare();
    m.corners = { 0, 1, 2 };
    m.groups = { 1 };
    m.uvs.assign(4, Vec2{ 0.5f, 0.5f });
    std::vector<Vec3> t, b;
    m.Compute(t, b);
    for (size_t c = 0; c < 3; c++)
        EXPECT_EQ(t[c], (Vec3{ 0, 1, 0 })) << c;

    Vec3 tangent = { 7, 7, 7 }, bitangent = { 7, 7, 7 };
    const Vec3* p[3] = { &m.positions[0], &m.positions[1], &m.positions[2] };
    const Vec2* u[3] = { &m.uvs[0], &m.uvs[1], &m.uvs[2] };
    EXPECT_FALSE(TriangleTangents(p, u, tangent, bitangent));
    EXPECT_EQ(tangent, (Vec3{ 7, 7, 7 }));
}

TEST_F(TangentFrames, GroupsAndMirroringKeepTrianglesApart)
{
    // Two triangles sharing an edge whose texture mappings differ: the
    // second has its u axis along y. With the same group they blend at the
    // shared corners; with different groups, or mirrored, they do not.
    Mesh m;
    m.positions = { { 0, 0, 0 }, { 1, 0, 0 }, { 1, 1, 0 }, { 0, 1, 0 } };
    m.normals.assign(8, Vec3{ 0, 0, 1 });
    m.positions.insert(m.positions.end(), m.positions.begin(), m.positions.end());
    m.uvs = { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 1 }, { 0, 0 }, { 0, 1 }, { 1, 1 }, { 1, 0 } };
    // Corners of the second triangle point at the copies 4..7 (same positions).
    m.corners = { 0, 1, 2, 4, 6, 7 };
    m.groups = { 1, 2 };
    std::vector<Vec3> t, b;
    m.Compute(t, b);
    for (int c = 0; c < 3; c++)
        EXPECT_EQ(t[c], (Vec3{ 1, 0, 0 })) << c;
    for (int c = 3; c < 6; c++)
        EXPECT_EQ(t[c], (Vec3{ 0, 1, 0 })) << c;

    // Mirrored u on the second triangle: tangents point against each other
    // (dot below cos 90), so they stay separate even in one group.
    m.groups = { 1, 1 };
    m.uvs = { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 1 }, { 1, 0 }, { 0, 0 }, { 0, 1 }, { 1, 1 } };
    m.corners = { 0, 1, 2, 4, 6, 7 };
    m.Compute(t, b);
    for (int c = 0; c < 3; c++)
        EXPECT_EQ(t[c], (Vec3{ 1, 0, 0 })) << c;
    for (int c = 3; c < 6; c++)
        EXPECT_EQ(t[c], (Vec3{ -1, 0, 0 })) << c;
}

TEST_F(TangentFrames, NearlyEqualResultsAreWelded)
{
    // A gently folded strip: neighbouring corners get tangents that differ
    // by less than the weld radius and come out exactly equal.
    Mesh m;
    for (int i = 0; i < 4; i++) {
        float z = 0.0002f * float(i * i);
        m.positions.push_back({ float(i), 0, z });
        m.positions.push_back({ float(i), 1, z });
        m.uvs.push_back({ float(i), 0 });
        m.uvs.push_back({ float(i), 1 });
        m.normals.push_back({ 0, 0, 1 });
        m.normals.push_back({ 0, 0, 1 });
    }
    for (int i = 0; i < 3; i++) {
        int a = 2 * i, b = a + 1, c = a + 2, d = a + 3;
        m.corners.insert(m.corners.end(), { a, c, d, a, d, b });
        m.groups.insert(m.groups.end(), { 1, 1 });
    }
    std::vector<Vec3> t, b;
    m.Compute(t, b);
    for (size_t c = 1; c < t.size(); c++) {
        EXPECT_EQ(t[c], t[0]) << c;
        EXPECT_EQ(b[c], b[0]) << c;
    }
}

TEST_F(TangentFrames, CornerAngleByPointer)
{
    Vec3 a = { 0, 0, 0 }, b = { 1, 0, 0 }, c = { 0, 1, 0 };
    const Vec3* corners[3] = { &a, &b, &c };
    EXPECT_NEAR(CornerAngle(corners, &a), 1.5707963f, 1e-6f);
    EXPECT_NEAR(CornerAngle(corners, &b), 0.7853982f, 1e-6f);
    Vec3 copy = b;
    // Not one of the triangle's pointers: corner 0's angle.
    EXPECT_NEAR(CornerAngle(corners, &copy), 1.5707963f, 1e-6f);
}
