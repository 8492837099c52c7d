/*
 * Pins down how the vector types behave where conventions matter: signed zeros, NaN, zero length,
 * ties between axes and values that do not fit a float. Hashing and equality are checked apart and
 * then together as container keys, because a lookup works only if equal keys also hash alike.
 * Angles alone get a tolerance; the other results must compare exactly equal.
 */
#include "Core/Containers/HashBytes.h"
#include "Core/Containers/HashSet.h"
#include "Geom/Vector.h"

#include <gtest/gtest.h>

using namespace Geom;

TEST(Vec3, HashFoldsZeroSigns)
{
    // Since -0.0f == 0.0f while their bytes differ, hashing the raw bytes would give equal vectors
    // different hashes.
    EXPECT_EQ((Vec3{ -0.0f, 0.0f, 5.0f }).Hash(), (Vec3{ 0.0f, 0.0f, 5.0f }).Hash());
    EXPECT_EQ((Vec2{ -0.0f, -0.0f }).Hash(), (Vec2{ 0.0f, 0.0f }).Hash());
    EXPECT_EQ((Vec4{ 1.0f, -0.0f, 2.0f, -0.0f }).Hash(), (Vec4{ 1.0f, 0.0f, 2.0f, 0.0f }).Hash());
    EXPECT_NE((Vec3{ 1.0f, 2.0f, 3.0f }).Hash(), (Vec3{ 1.0f, 3.0f, 2.0f }).Hash());
    // The hash is the byte hash of the components.
    float c[3] = { 1.5f, -2.0f, 3.0f };
    EXPECT_EQ((Vec3{ 1.5f, -2.0f, 3.0f }).Hash(), HashBytes(c, sizeof c));
    int32_t i[2] = { -7, 9 };
    EXPECT_EQ((IVec2{ -7, 9 }).Hash(), HashBytes(i, sizeof i));
}

TEST(Vec3, EqualityIsExact)
{
    EXPECT_EQ((Vec3{ 0.0f, -0.0f, 1.0f }), (Vec3{ -0.0f, 0.0f, 1.0f }));
    EXPECT_NE((Vec3{ NAN, 0, 0 }), (Vec3{ NAN, 0, 0 }));
    EXPECT_NE((Vec3{ 1.0f, 0, 0 }), (Vec3{ std::nextafter(1.0f, 2.0f), 0, 0 }));
}

TEST(Vec3, NormalisationOfZero)
{
    Vec3 zero = { 0, 0, 0 };
    // Normalize returns the length from before the call, and a zero vector stays as it was instead
    // of turning into NaN.
    EXPECT_EQ(zero.Normalize(), 0.0f);
    EXPECT_EQ(zero, (Vec3{ 0, 0, 0 }));
    EXPECT_EQ((Vec3{ 0, 0, 0 }).NormalizedSafe(), (Vec3{ 0, 0, 0 }));
    // Only x, y and z set the length and get scaled; w passes through, here even with nothing to
    // scale.
    EXPECT_EQ((Vec4{ 0, 0, 0, 7 }).NormalizedXYZ(), (Vec4{ 0, 0, 0, 7 }));

    Vec3 v = { 3, 0, 4 };
    EXPECT_EQ(v.Normalize(), 5.0f);
    EXPECT_EQ(v, (Vec3{ 0.6f, 0.0f, 0.8f }));
    EXPECT_EQ((Vec4{ 0, 3, 4, 9 }).NormalizedXYZ(), (Vec4{ 0, 0.6f, 0.8f, 9 }));

    Vec4 w = { 2, 4, 6, 8 };
    // Dividing by zero leaves the vector unchanged rather than filling it with infinities.
    w.Divide(0.0f);
    EXPECT_EQ(w, (Vec4{ 2, 4, 6, 8 }));
    w.Divide(2.0f);
    EXPECT_EQ(w, (Vec4{ 1, 2, 3, 4 }));
}

TEST(Vec3, Orthogonalize)
{
    Vec3 v = { 1, 2, 3 };
    // The axis need not have unit length: the dot product 6 over the squared length 4 gives 1.5,
    // and 1.5 * 2 = 3 is taken from z.
    v.Orthogonalize({ 0, 0, 2 });
    EXPECT_EQ(v, (Vec3{ 1, 2, 0 }));
    Vec3 w = { 1, 1, 0 };
    Vec3 axis = { 1, 0, 0 };
    w.Orthogonalize(axis);
    EXPECT_EQ(Dot(w, axis), 0.0f);
}

TEST(Vec3, ToAngles)
{
    struct Case { Vec3 in; Vec3 out; };
    const Case cases[] = {
        { { 0, 0, 1 }, { 0, 90, 0 } },   { { 0, 0, -3 }, { 0, -90, 0 } }, { { 0, 0, 0 }, { 0, 0, 0 } },
        { { 1, 1, 0 }, { 45, 0, 0 } },   { { -1, 0, 0 }, { 180, 0, 0 } }, { { 0, 2, 0 }, { 90, 0, 0 } },
        { { 0, -1, 0 }, { -90, 0, 0 } }, { { 1, 0, 1 }, { 0, 45, 0 } },
    };
    // In the results x is the heading in the XY plane and y the elevation, both in degrees. A
    // vertical vector has no heading and gets 0.
    for (const Case& c : cases) {
        Vec3 angles = c.in.ToAngles();
        EXPECT_NEAR(angles.x, c.out.x, 1e-4f) << c.in.x << " " << c.in.y << " " << c.in.z;
        EXPECT_NEAR(angles.y, c.out.y, 1e-4f) << c.in.x << " " << c.in.y << " " << c.in.z;
        EXPECT_EQ(angles.z, 0.0f);
    }
}

TEST(Vec3, DropAndInsertAxis)
{
    Vec3 v = { 1, 2, 3 };
    EXPECT_EQ(v.DropAxis(0), (Vec2{ 2, 3 }));
    EXPECT_EQ(v.DropAxis(1), (Vec2{ 1, 3 }));
    EXPECT_EQ(v.DropAxis(2), (Vec2{ 1, 2 }));
    // An axis outside 0 to 2, such as 7 here, acts like axis 2.
    EXPECT_EQ(v.DropAxis(7), (Vec2{ 1, 2 }));
    EXPECT_EQ((Vec2{ 1, 3 }).InsertAxis(1, 9), (Vec3{ 1, 9, 3 }));
    for (int axis = 0; axis < 3; axis++)
        EXPECT_EQ(v.DropAxis(axis).InsertAxis(axis, v[axis]), v) << axis;
}

TEST(Vec3, DominantAxis)
{
    struct Case {
        Vec3 v;
        int row, axis;
    };
    // Size counts, not sign, so -3 beats 0.5. The row decides ties: for (1, 1, 1), row 0 picks
    // axis 0 and row 3 picks axis 1. Only the first entry needs to name Case, as the list's
    // element type is deduced from it.
    for (const Case& c : { Case{ { 1, 0, 0 }, 0, 0 }, { { 0, -2, 1 }, 0, 1 }, { { 0.5f, 0.5f, -3 }, 0, 2 },
                           { { 1, 1, 1 }, 0, 0 }, { { -1, 1, 0.5f }, 0, 0 }, { { 0, 2, -2 }, 0, 1 },
                           { { 0, 0, 0 }, 0, 0 }, { { 1, 1, 1 }, 3, 1 }, { { 0, 2, 2 }, 4, 2 },
                           { { 1, 0, 1 }, 5, 2 }, { { 1, 1, 0 }, 9, 0 } })
        EXPECT_EQ(c.v.DominantAxis(c.row), c.axis) << c.v.x << " " << c.v.y << " " << c.v.z << " row " << c.row;
}

TEST(Vec3, CrossIsRightHanded)
{
    EXPECT_EQ(Cross(Vec3{ 1, 0, 0 }, Vec3{ 0, 1, 0 }), (Vec3{ 0, 0, 1 }));
    EXPECT_EQ(Cross(Vec3{ 0, 1, 0 }, Vec3{ 0, 0, 1 }), (Vec3{ 1, 0, 0 }));
    EXPECT_EQ(Cross(Vec3{ 2, 3, 4 }, Vec3{ 5, 6, 7 }), (Vec3{ -3, 6, -3 }));
}

TEST(Vec3, DoubleConversionsRoundToNearest)
{
    // Floats near 1 are about 1e-7 apart, so the added 1e-9 rounds away, and -1e300 lies beyond
    // the float range and becomes minus infinity.
    DVec3 d = { 0.1, 1.0 + 1e-9, -1e300 };
    Vec3 v = Vec3::FromDVec3(d);
    EXPECT_EQ(v.x, 0.1f);
    EXPECT_EQ(v.y, 1.0f);
    EXPECT_EQ(v.z, -INFINITY);
    EXPECT_EQ(DVec3::FromVec3({ 0.1f, 2, 3 }).x, double(0.1f));
    EXPECT_EQ(DVec2::FromVec3XY({ 4, 5, 6 }), (DVec2{ 4, 5 }));
    EXPECT_EQ(Vec2::FromDVec2({ 0.5, 1e-50 }), (Vec2{ 0.5f, 0.0f }));
}

TEST(Vec3, HashMapKeysFoldZeroAndNeverMatchNaN)
{
    HashMap<Vec3, int32_t> map;
    map.ValueAt(map.FindOrAdd({ 0, 0, 0 })) = 5;
    EXPECT_EQ(map.Find({ 0, -0.0f, 0 }), 0);
    EXPECT_EQ(map.FindOrAdd({ -0.0f, -0.0f, -0.0f }), 0);
    float nan = std::nanf("");
    // NaN never equals itself, so each of these calls adds a new entry: one zero key plus two NaN
    // keys make 3, and Find cannot reach the NaN ones.
    map.FindOrAdd({ nan, 1, 2 });
    map.FindOrAdd({ nan, 1, 2 });
    EXPECT_EQ(map.Count(), 3);
    EXPECT_EQ(map.Find({ nan, 1, 2 }), -1);

    HashSet<Vec2> set;
    set.Insert({ -0.0f, 1 });
    EXPECT_TRUE(set.Contains({ 0.0f, 1 }));
    EXPECT_FALSE(set.Contains({ 1, 0 }));
}
