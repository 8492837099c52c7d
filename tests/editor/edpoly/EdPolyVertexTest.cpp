/*
 * Checks the arithmetic of one editor vertex: blending two or three vertices, comparing two, and
 * scaling the four weights to a common sum. The tests build their inputs through one helper that
 * clears a vertex and sets position, first weight and flags, then change further fields directly.
 * Expected values are mostly exact, because the weights are 16-bit integers whose rounding is part
 * of the contract; tolerances appear just where a vector is normalized.
 */
#include "editor/edpoly/EdPolyVertex.h"

#include <gtest/gtest.h>

using Geom::Vec3;

// Clear has to run before the assignments, or it would wipe them. It also gives the fields a test
// leaves alone a known value, which the blend and compare tests rely on.
static EdPolyVertex Vertex(Vec3 pos, uint16_t weightA = 0, uint16_t flags = 0)
{
    EdPolyVertex v;
    v.Clear();
    v.pos = pos;
    v.weightA = weightA;
    v.flags = flags;
    return v;
}

TEST(EdPolyVertex, LerpRoundsAndClampsWeights)
{
    struct Case {
        uint16_t a, b;
        float t;
        uint16_t out;
    };
    // 100 to 101 at 0.5 and 100 to 102 at 0.25 both give 100.5, which rounds up to 101. With t = 2
    // the blend runs past the ends: 60000 + 2 * 5535 = 71070 must stop at 65535 and 1000 - 2000 =
    // -1000 at 0, where a plain cast to uint16_t could wrap.
    for (const Case& c : { Case{ 100, 101, 0.5f, 101 }, { 100, 102, 0.25f, 101 }, { 0, 65535, 1.0f, 65535 },
                           { 60000, 65535, 2.0f, 65535 }, { 1000, 0, 2.0f, 0 }, { 7, 9, 0.0f, 7 } }) {
        EdPolyVertex out;
        EdPolyVertex::Lerp(Vertex({ 0, 0, 0 }, c.a), Vertex({ 1, 0, 0 }, c.b), c.t, out);
        EXPECT_EQ(out.weightA, c.out) << c.a << " " << c.b << " " << c.t;
    }
}

TEST(EdPolyVertex, LerpBlendsDirectionsAndKeepsHoles)
{
    EdPolyVertex a = Vertex({ 0, 0, 0 }, 0, EdPolyVertex::VertexSelected);
    EdPolyVertex b = Vertex({ 2, 4, 6 }, 0, EdPolyVertex::VertexHole | EdPolyVertex::VertexPinned);
    a.normal = { 0, 0, 1 };
    b.normal = { 0, 0, -1 };
    a.tangent = { 2, 0, 0, 1 };
    b.tangent = { 0, 2, 0, -0.5f };
    a.uv = { 0, 1 };
    b.uv = { 1, 3 };
    a.lightmapUv2 = { 1, 1 };
    EdPolyVertex out;
    EdPolyVertex::Lerp(a, b, 0.5f, out);
    EXPECT_EQ(out.pos, (Vec3{ 1, 2, 3 }));
    EXPECT_EQ(out.uv, (Geom::Vec2{ 0.5f, 2 }));
    EXPECT_EQ(out.lightmapUv2, (Geom::Vec2{ 0.5f, 0.5f }));
    // Opposite normals cancel to zero instead of dividing by it.
    EXPECT_EQ(out.normal, (Vec3{ 0, 0, 0 }));
    // The halfway tangent (1, 1, 0) is scaled to unit length, but w is blended on its own: (1 -
    // 0.5) / 2 = 0.25.
    EXPECT_NEAR(out.tangent.x, 0.70710678f, 1e-6f);
    EXPECT_NEAR(out.tangent.y, 0.70710678f, 1e-6f);
    EXPECT_EQ(out.tangent.w, 0.25f);
    // The first vertex's flags plus the hole of the other.
    EXPECT_EQ(out.flags, EdPolyVertex::VertexSelected | EdPolyVertex::VertexHole);

    // The output may be an input.
    EdPolyVertex::Lerp(a, b, 1.0f, a);
    EXPECT_EQ(a.pos, b.pos);
}

TEST(EdPolyVertex, Interpolate3)
{
    EdPolyVertex a = Vertex({ 0, 0, 0 }, 0);
    EdPolyVertex b = Vertex({ 4, 0, 0 }, 1000);
    EdPolyVertex c = Vertex({ 0, 8, 0 }, 2001, EdPolyVertex::VertexHole);
    a.normal = { 1, 0, 0 };
    b.normal = { 1, 0, 0 };
    c.normal = { 0, 3, 0 };
    EdPolyVertex out;
    EdPolyVertex::Interpolate3(a, b, c, 0.25f, 0.5f, out);
    // The factor 0.25 goes with b and 0.5 with c, so x = 0.25 * 4 and y = 0.5 * 8.
    EXPECT_EQ(out.pos, (Vec3{ 1, 4, 0 }));
    EXPECT_EQ(out.weightA, 1251);   // 250 + 1000.5 rounded up
    EXPECT_NEAR(out.normal.Length(), 1.0f, 1e-6f);
    EXPECT_TRUE(out.flags & EdPolyVertex::VertexHole);
}

TEST(EdPolyVertex, EqualsComparesPositionUvWeightsAndHole)
{
    EdPolyVertex base = Vertex({ 1, 2, 3 }, 50);
    base.weightG = 9;
    struct Case {
        const char* change;
        void (*apply)(EdPolyVertex&);
        bool equal;
    };
    const Case cases[] = {
        { "lightmapUv", [](EdPolyVertex& v) { v.lightmapUv = { 1, 1 }; }, true },
        { "normal", [](EdPolyVertex& v) { v.normal = { 0, 0, 1 }; }, true },
        { "selected", [](EdPolyVertex& v) { v.flags |= EdPolyVertex::VertexSelected; }, true },
        { "patchUv", [](EdPolyVertex& v) { v.patchUv = { 1, 0 }; }, true },
        { "-0 for 0", [](EdPolyVertex& v) { v.uv.x = -0.0f; }, true },
        { "hole", [](EdPolyVertex& v) { v.flags |= EdPolyVertex::VertexHole; }, false },
        { "pos", [](EdPolyVertex& v) { v.pos.z = 3.0001f; }, false },
        { "NaN pos", [](EdPolyVertex& v) { v.pos.x = NAN; }, false },
        { "uv", [](EdPolyVertex& v) { v.uv.y = 1; }, false },
        { "weightA", [](EdPolyVertex& v) { v.weightA = 51; }, false },
        { "weightG", [](EdPolyVertex& v) { v.weightG = 8; }, false },
    };
    for (const Case& c : cases) {
        EdPolyVertex changed = base;
        c.apply(changed);
        // The -0 and NaN rows need a float comparison: 0 and -0 differ in their bytes yet are
        // equal, while NaN is unequal to everything.
        EXPECT_EQ(EdPolyVertex::Equals(base, changed), c.equal) << c.change;
    }
}

TEST(EdPolyVertex, NormalizeWeightsInIntegers)
{
    struct Case {
        uint16_t in[4], out[4];
    };
    // With a sum of 4, 65535 * 1 / 4 = 16383.75 is cut to 16383, so the results may add up to
    // slightly less than 65535. A zero sum has to be caught before the division. In the third row
    // 65535 * 65535 does not fit a signed 32-bit integer.
    for (const Case& c : { Case{ { 1, 1, 1, 1 }, { 16383, 16383, 16383, 16383 } },
                           { { 0, 0, 0, 0 }, { 0, 0, 0, 0 } },
                           { { 65535, 65535, 0, 0 }, { 32767, 32767, 0, 0 } },
                           { { 0, 0, 3, 0 }, { 0, 0, 65535, 0 } } }) {
        EdPolyVertex v = Vertex({ 0, 0, 0 }, c.in[0]);
        v.weightR = c.in[1];
        v.weightG = c.in[2];
        v.weightB = c.in[3];
        v.NormalizeWeights();
        EXPECT_EQ(v.weightA, c.out[0]);
        EXPECT_EQ(v.weightR, c.out[1]);
        EXPECT_EQ(v.weightG, c.out[2]);
        EXPECT_EQ(v.weightB, c.out[3]);
    }
}
