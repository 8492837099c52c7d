#include "Geom/TangentFrame.h"

#include "Geom/PointGrid.h"
#include "tests/Support/CoreStartup.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <vector>

using namespace Geom;

// A mesh of triangles over shared vertex arrays, as the callers hold them.
struct Mesh {
    std::vector<Vec3> positions;
    std::vector<Vec3> normals;
    std::vector<Vec2> uvs;
    std::vector<int> corners; // vertex index per corner
    std::vector<uintptr_t> groups;
    // When set, the positions are read from records of 16 bytes, as callers
    // that keep them beside other data hand them over.
    bool padded = false;
    struct Record {
        Vec3 position;
        float other;
    };
    mutable std::vector<Record> records;

    std::vector<const Vec3*> PositionPointers() const
    {
        records.clear();
        for (const Vec3& position : positions)
            records.push_back({ position, 0 });
        std::vector<const Vec3*> p;
        for (int v : corners)
            p.push_back(padded ? &records[v].position : &positions[v]);
        return p;
    }

    void Compute(std::vector<Vec3>& tangents, std::vector<Vec3>& bitangents) const
    {
        std::vector<const Vec3*> p = PositionPointers(), n;
        std::vector<const Vec2*> u;
        for (int v : corners) {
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

// The rule written out plainly: every corner walks the corners at its
// position value in corner order, takes their triangles (once per such
// corner) in its group and within the angle of its face frames, weighs each
// by area times its angle at the corner (one acos per pair),
// orthogonalises, and the results are welded in order.
static void PlainFrames(const Mesh& m, std::vector<Vec3>& tangents, std::vector<Vec3>& bitangents)
{
    std::vector<const Vec3*> p = m.PositionPointers();
    std::vector<const Vec2*> u;
    for (int v : m.corners)
        u.push_back(&m.uvs[v]);
    size_t n = m.corners.size() / 3;
    std::vector<Vec3> faceT(n, Vec3{ 0, 0, 0 }), faceB(n, Vec3{ 0, 0, 0 });
    for (size_t h = 0; h < n; h++)
        TriangleTangents(&p[3 * h], &u[3 * h], faceT[h], faceB[h]);
    // The corners at each position value (zeros folded), in corner order;
    // the meshes here hold no NaN position.
    std::map<std::array<float, 3>, std::vector<size_t>> cornersAt;
    for (size_t c = 0; c < 3 * n; c++)
        cornersAt[{ p[c]->x + 0.0f, p[c]->y + 0.0f, p[c]->z + 0.0f }].push_back(c);
    float cosLimit = std::cos(90.0f * kDegToRad);
    tangents.assign(3 * n, Vec3{ 0, 0, 0 });
    bitangents.assign(3 * n, Vec3{ 0, 0, 0 });
    for (size_t c = 0; c < 3 * n; c++) {
        size_t j = c / 3;
        Vec3 tSum = { 0, 0, 0 }, bSum = { 0, 0, 0 };
        for (size_t other : cornersAt[{ p[c]->x + 0.0f, p[c]->y + 0.0f, p[c]->z + 0.0f }]) {
            size_t h = other / 3;
            if (!(*p[other] == *p[c]) || m.groups[h] != m.groups[j] || Dot(faceT[h], faceT[j]) < cosLimit ||
                Dot(faceB[h], faceB[j]) < cosLimit)
                continue;
            const Vec3* const* corners = &p[3 * h];
            float area = 0.5f * Cross(*corners[2] - *corners[0], *corners[1] - *corners[0]).Length();
            float weight = CornerAngle(corners, p[c]) * area;
            tSum += faceT[h] * weight;
            bSum += faceB[h] * weight;
        }
        tSum.Normalize();
        bSum.Normalize();
        const Vec3& normal = m.normals[m.corners[c]];
        Vec3 t = tSum;
        t.Orthogonalize(normal);
        if (t.Length() <= 1e-37f) {
            t = { 0, 0, 0 };
            t[(normal.DominantAxis() + 2) % 3] = 1.0f;
        }
        t.Normalize();
        Vec3 b = Cross(normal, t);
        if (Dot(b, bSum) < 0.0f)
            b = -b;
        tangents[c] = t;
        bitangents[c] = b;
    }
    for (std::vector<Vec3>* vectors : { &tangents, &bitangents }) {
        PointGrid grid(0.01f, 0.001f);
        for (Vec3& v : *vectors)
            grid.WeldOrInsert(v);
    }
}

// The frames as computed (each triangle's terms worked out once, the
// triangles of a position gathered in one pass) equal the plain rule's on a
// curved grid with a UV seam of copied vertices, a mirrored half, two groups,
// a triangle with a doubled corner and one with a degenerate mapping.
TEST_F(TangentFrames, SameAsThePlainRule)
{
    Mesh m;
    const int side = 14;
    auto vertex = [&](int i, int k, bool mirrored) {
        float x = float(i) / side, y = float(k) / side;
        m.positions.push_back({ x, y, 0.2f * std::sin(5.0f * x) * std::cos(3.0f * y) + 0.05f * x * y });
        Vec3 normal = { -std::cos(5.0f * x) * std::cos(3.0f * y), 0.6f * std::sin(5.0f * x) * std::sin(3.0f * y), 1 };
        m.normals.push_back(normal.NormalizedSafe());
        m.uvs.push_back({ mirrored ? 1.0f - x * 1.3f : x * 1.3f, y * 0.7f + 0.1f * x });
        return int(m.positions.size()) - 1;
    };
    std::vector<int> grid((side + 1) * (side + 1)), seam(side + 1);
    for (int k = 0; k <= side; k++)
        for (int i = 0; i <= side; i++)
            grid[k * (side + 1) + i] = vertex(i, k, i > side / 2);
    // The column at the seam once more, as the left half's copies.
    for (int k = 0; k <= side; k++)
        seam[k] = vertex(side / 2, k, false);
    for (int k = 0; k < side; k++)
        for (int i = 0; i < side; i++) {
            auto at = [&](int x, int y) { return x == side / 2 && i < side / 2 ? seam[y] : grid[y * (side + 1) + x]; };
            int a = at(i, k), b = at(i + 1, k), c = at(i + 1, k + 1), d = at(i, k + 1);
            m.corners.insert(m.corners.end(), { a, b, c, a, c, d });
            uintptr_t group = k < side / 3 ? 7 : 9;
            m.groups.insert(m.groups.end(), { group, group });
        }
    int x = grid[3 * (side + 1) + 3], y = grid[3 * (side + 1) + 4];
    m.corners.insert(m.corners.end(), { x, x, y });
    m.groups.push_back(9);
    int flat = vertex(2, 2, false);
    m.uvs[flat] = m.uvs[grid[2 * (side + 1) + 3]];
    m.corners.insert(m.corners.end(), { flat, grid[2 * (side + 1) + 3], grid[3 * (side + 1) + 2] });
    m.groups.push_back(9);

    std::vector<Vec3> t, b, plainT, plainB;
    m.Compute(t, b);
    PlainFrames(m, plainT, plainB);
    ASSERT_EQ(t.size(), plainT.size());
    for (size_t c = 0; c < t.size(); c++)
        for (int axis = 0; axis < 3; axis++) {
            EXPECT_NEAR(t[c][axis], plainT[c][axis], 1e-5f) << "corner " << c;
            EXPECT_NEAR(b[c][axis], plainB[c][axis], 1e-5f) << "corner " << c;
        }
}

// A curved grid whose vertices have their own normals and texture
// coordinates, with what the cases below add to it.
struct GridOptions {
    const char* name;
    bool groups = false;   // triangles in three groups
    bool mirrored = false; // every fifth vertex's u mirrored
    bool seams = false;    // some corners use copies of vertices (same value, own pointer)
    int fan = 0;           // triangles around one more vertex
    bool signedZeros = false;
    bool padded = false;
    bool flatTexture = false; // one texture coordinate for all, normals along random axes
};

static Mesh CurvedGrid(const GridOptions& o, uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0, 1);
    Mesh m;
    const int side = 12;
    for (int k = 0; k <= side; k++)
        for (int i = 0; i <= side; i++) {
            float x = float(i) / side, y = float(k) / side;
            float z = o.signedZeros ? (i % 2 ? -0.0f : 0.0f) : 0.3f * std::sin(4 * x) * std::cos(3 * y);
            m.positions.push_back({ x, y, z });
            m.normals.push_back(Vec3{ 0.2f * (unit(random) - 0.5f), 0.2f * (unit(random) - 0.5f), 1 }.NormalizedSafe());
            bool mirror = o.mirrored && (k * (side + 1) + i) % 5 == 0;
            m.uvs.push_back({ mirror ? -x : 1.3f * x, 0.7f * y + 0.1f * x });
            if (o.flatTexture) {
                m.normals.back() = { 0, 0, 0 };
                m.normals.back()[random() % 3] = random() % 2 ? 1.0f : -1.0f;
                m.uvs.back() = { 0.5f, 0.5f };
            }
        }
    int gridCount = int(m.positions.size());
    auto copyOf = [&](int v) {
        m.positions.push_back(m.positions[v]);
        m.normals.push_back(Vec3{ unit(random) - 0.5f, unit(random) - 0.5f, 1 }.NormalizedSafe());
        m.uvs.push_back({ m.uvs[v].x + 0.5f, m.uvs[v].y });
        return int(m.positions.size()) - 1;
    };
    auto triangle = [&](int a, int b, int c) {
        m.corners.insert(m.corners.end(), { a, b, c });
        m.groups.push_back(o.groups ? 1 + random() % 3 : 1);
    };
    for (int k = 0; k < side; k++)
        for (int i = 0; i < side; i++) {
            int a = k * (side + 1) + i, b = a + 1, c = a + side + 2, d = a + side + 1;
            if (o.seams && random() % 4 == 0)
                b = copyOf(b);
            triangle(a, b, c);
            triangle(a, c, d);
        }
    if (o.fan > 0) {
        m.positions.push_back({ 0.5f, 0.5f, 0.2f });
        m.normals.push_back({ 0, 0, 1 });
        m.uvs.push_back({ 0.6f, 0.4f });
        int centre = int(m.positions.size()) - 1;
        for (int f = 0; f < o.fan; f++)
            triangle(centre, random() % gridCount, random() % gridCount);
    }
    m.padded = o.padded;
    return m;
}

// The number of corners whose tangent or bitangent differs in any bit from
// the plain rule's.
static int CornersUnlikeThePlainRule(const Mesh& m)
{
    std::vector<Vec3> t, b, plainT, plainB;
    m.Compute(t, b);
    PlainFrames(m, plainT, plainB);
    int differing = 0;
    for (size_t c = 0; c < t.size(); c++)
        differing += std::memcmp(&t[c], &plainT[c], sizeof(Vec3)) != 0 ||
                     std::memcmp(&b[c], &plainB[c], sizeof(Vec3)) != 0;
    return differing;
}

// The frames equal the plain rule's bit for bit wherever a position's
// corners may be summed together, apart or through different pointers.
TEST_F(TangentFrames, SameAsThePlainRuleBitForBit)
{
    GridOptions cases[] = {
        { "one group" },
        { "groups and mirrored texture", true, true },
        { "seam copies", false, false, true },
        { "seams, groups and mirrors", true, true, true },
        { "fan of 90 triangles", false, false, false, 90 },
        { "fan with groups", true, false, false, 70 },
        { "signed zeros", false, false, false, 0, true },
        { "positions in records", true, true, true, 20, false, true },
        { "fallback tangents", false, false, false, 0, false, false, true },
    };
    uint32_t seed = 1;
    for (const GridOptions& o : cases) {
        EXPECT_EQ(CornersUnlikeThePlainRule(CurvedGrid(o, seed++)), 0) << o.name;
    }
}

// A height field of round hills and hollows with the surface's own normal at
// each vertex, as the large imported scenes hold them: every vertex has a
// frame of its own, shared by its corners, and neighbouring frames lie
// closer than the weld radius in places, so the welds of one frame change
// as frames stored in between come nearer.
static Mesh ReliefGrid(int side, float period, float amplitude)
{
    Mesh m;
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++) {
            const float turn = 6.2831853f;
            float a = turn * float(x) / period, b = turn * float(y) / period;
            m.positions.push_back({ float(x), float(y), amplitude * std::sin(a) * std::sin(b) });
            float dx = amplitude * turn / period * std::cos(a) * std::sin(b);
            float dy = amplitude * turn / period * std::sin(a) * std::cos(b);
            m.normals.push_back(Vec3{ -dx, -dy, 1 }.Normalized());
            m.uvs.push_back({ float(x) / float(side), float(y) / float(side) });
        }
    for (int y = 0; y + 1 < side; y++)
        for (int x = 0; x + 1 < side; x++) {
            int a = y * side + x;
            m.corners.insert(m.corners.end(), { a, a + 1, a + side + 1, a, a + side + 1, a + side });
            m.groups.insert(m.groups.end(), { 0, 0 });
        }
    return m;
}

TEST_F(TangentFrames, ReliefSameAsThePlainRuleBitForBit)
{
    struct Case {
        int side;
        float period, amplitude;
    };
    for (const Case& c : { Case{ 90, 64.0f, 16.0f }, Case{ 70, 23.0f, 3.0f } }) {
        EXPECT_EQ(CornersUnlikeThePlainRule(ReliefGrid(c.side, c.period, c.amplitude)), 0)
            << "side " << c.side << ", period " << c.period;
    }
}
