/*
 * Checks quaternion conversions, rotation, interpolation, integration and 64-bit packing, using
 * exact values for simple inputs and random unit quaternions for the rest. The random tests go out
 * through one conversion and back, or compare two routes to the same result. Since q and -q are
 * the same rotation, such results go through a comparison that ignores the overall sign.
 * Components are listed x, y, z, w, so the identity is (0, 0, 0, 1).
 */
#include "Geom/Quat.h"

#include <gtest/gtest.h>

#include <random>

using namespace Geom;

// Four independent normal values, once normalized, point in a uniformly random direction in 4D, so
// no kind of rotation is favoured.
static Quat RandomUnitQuat(std::mt19937& random)
{
    std::normal_distribution<float> normal;
    Quat q = { normal(random), normal(random), normal(random), normal(random) };
    q.Normalize();
    return q;
}

static void ExpectSameRotation(const Quat& a, const Quat& b, float tolerance)
{
    // A negative dot product means the two lie in opposite halves of the sphere, so b is negated
    // before comparing. Without this, (0, 0, 0, 1) and (0, 0, 0, -1) would fail although they
    // rotate alike.
    float sign = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w < 0 ? -1.0f : 1.0f;
    EXPECT_NEAR(a.x, sign * b.x, tolerance);
    EXPECT_NEAR(a.y, sign * b.y, tolerance);
    EXPECT_NEAR(a.z, sign * b.z, tolerance);
    EXPECT_NEAR(a.w, sign * b.w, tolerance);
}

TEST(Quat, FromMat3Branches)
{
    EXPECT_EQ(Quat::FromMat3(Mat3::Identity), (Quat{ 0, 0, 0, 1 }));
    // Trace -1: the x branch.
    EXPECT_EQ(Quat::FromMat3(Mat3::Diagonal({ 1, -1, -1 })), (Quat{ 1, 0, 0, 0 }));
    // Half turns about y and z also have trace -1 and w = 0, so the largest diagonal entry has to
    // select the component to solve from.
    EXPECT_EQ(Quat::FromMat3(Mat3::Diagonal({ -1, 1, -1 })), (Quat{ 0, 1, 0, 0 }));
    EXPECT_EQ(Quat::FromMat3(Mat3::Diagonal({ -1, -1, 1 })), (Quat{ 0, 0, 1, 0 }));

    std::mt19937 random(5);
    for (int i = 0; i < 1000; i++) {
        Quat q = RandomUnitQuat(random);
        ExpectSameRotation(Quat::FromMat3(q.ToMat3()), q, 2e-6f);
    }
}

TEST(Quat, ToMat3MatchesRotate)
{
    Vec3 x = { 1, 0, 0 };
    // A quarter turn about z carries the x axis onto the y axis, which fixes the direction of
    // rotation and the matrix layout together.
    x.MultiplyMat3(Quat::FromAxisAngle(90, { 0, 0, 1 }).ToMat3());
    EXPECT_NEAR(x.x, 0.0f, 1e-7f);
    EXPECT_NEAR(x.y, 1.0f, 1e-7f);

    std::mt19937 random(6);
    std::uniform_real_distribution<float> coordinate(-3, 3);
    for (int i = 0; i < 1000; i++) {
        Quat q = RandomUnitQuat(random);
        Vec3 v = { coordinate(random), coordinate(random), coordinate(random) };
        Vec3 rotated = q.Rotate(v);
        Vec3 viaMatrix = v;
        viaMatrix.MultiplyMat3(q.ToMat3());
        EXPECT_NEAR(rotated.x, viaMatrix.x, 1e-5f);
        EXPECT_NEAR(rotated.y, viaMatrix.y, 1e-5f);
        EXPECT_NEAR(rotated.z, viaMatrix.z, 1e-5f);
        EXPECT_NEAR(rotated.Length(), v.Length(), 1e-5f);
    }
    DQuat d = DQuat::FromAngleAxisUnit(90, { 0, 0, 1 });
    DMat3 m = d.ToDMat3();
    // Row 0 is the image of the x axis, (0, 1, 0), and row 1 the image of y, (-1, 0, 0). A
    // transposed matrix would swap these signs.
    EXPECT_NEAR(m[0].y, 1.0, 1e-15);
    EXPECT_NEAR(m[1].x, -1.0, 1e-15);
}

TEST(Quat, AxisAngle)
{
    // A zero axis cannot be normalized. The vector part stays zero while w is still the cosine of
    // the half angle, about 0.707, so the result is not of unit length.
    Quat zeroAxis = Quat::FromAxisAngle(90, { 0, 0, 0 });
    EXPECT_EQ(zeroAxis, (Quat{ 0, 0, 0, std::cos(45 * kDegToRad) }));
    EXPECT_EQ(Quat::FromAxisAngle(90, { 0, 0, 2 }), Quat::FromAngleAxisUnit(90, { 0, 0, 1 }));

    float degrees;
    Vec3 axis;
    // The axis has length 3 and comes back normalized as (1/3, 2/3, 2/3).
    Quat::FromAxisAngle(70, { 1, 2, 2 }).ToAxisAngle(degrees, axis);
    EXPECT_NEAR(degrees, 70.0f, 1e-4f);
    EXPECT_NEAR(axis.x, 1.0f / 3, 1e-6f);
    EXPECT_NEAR(axis.z, 2.0f / 3, 1e-6f);
    // Rounding can push w just above 1, where acos would give NaN. The expected answer is a zero
    // angle with a zero axis.
    Quat{ 0, 0, 0, 1.0000001f }.ToAxisAngle(degrees, axis);
    EXPECT_EQ(degrees, 0.0f);
    EXPECT_EQ(axis, (Vec3{ 0, 0, 0 }));
}

TEST(Quat, NormalizeAndNlerp)
{
    Quat zero = { 0, 0, 0, 0 };
    zero.Normalize();
    EXPECT_EQ(zero, (Quat{ 0, 0, 0, 0 }));
    Quat q = { 0, 3, 0, 4 };
    q.Normalize();
    EXPECT_NEAR(q.y, 0.6f, 1e-7f);
    EXPECT_NEAR(q.w, 0.8f, 1e-7f);

    // q is negated first, then the two coincide.
    Quat a = Quat::FromAxisAngle(40, { 1, 1, 0 });
    Quat negated = { -a.x, -a.y, -a.z, -a.w };
    Quat n = a;
    n.Nlerp(negated, 0.5f);
    ExpectSameRotation(n, negated, 1e-6f);
    // The comparison above ignores sign, so this shows that it is n, and not the argument, that
    // was flipped.
    EXPECT_LT(n.w * a.w, 0.0f);

    Quat from = Quat::FromAxisAngle(0, { 0, 0, 1 });
    // At the halfway point normalized linear interpolation gives exactly the middle angle by
    // symmetry. At other fractions it would only approximate it.
    from.Nlerp(Quat::FromAxisAngle(90, { 0, 0, 1 }), 0.5f);
    ExpectSameRotation(from, Quat::FromAxisAngle(45, { 0, 0, 1 }), 1e-6f);
}

TEST(Quat, ApplyAngularVelocity)
{
    // q + 0.5 q (omega, 0) for q = identity is (omega / 2, 1).
    Quat q = { 0, 0, 0, 1 };
    q.ApplyAngularVelocity({ 0.2f, -0.4f, 0.6f });
    EXPECT_EQ(q, (Quat{ 0.1f, -0.2f, 0.3f, 1.0f }));
    // Small steps about z integrate to the rotation angle.
    Quat r = { 0, 0, 0, 1 };
    // 1000 steps of 0.001 radians add up to 1 radian, or 57.29578 degrees. Each step lengthens the
    // quaternion slightly, so it is normalized before the next.
    for (int i = 0; i < 1000; i++) {
        r.ApplyAngularVelocity({ 0, 0, 0.001f });
        r.Normalize();
    }
    float degrees;
    Vec3 axis;
    r.ToAxisAngle(degrees, axis);
    EXPECT_NEAR(degrees, 57.29578f, 0.05f);
    EXPECT_NEAR(axis.z, 1.0f, 1e-5f);
}

TEST(Quat, LargestComponent)
{
    // Components compare by magnitude, and a tie goes to the lowest index.
    EXPECT_EQ((Quat{ 0.5f, -0.5f, 0.5f, 0.5f }).LargestComponent(), 0);
    EXPECT_EQ((Quat{ 0.1f, -0.9f, 0.2f, 0.3f }).LargestComponent(), 1);
    EXPECT_EQ((Quat{ 0, 0, 0, -1 }).LargestComponent(), 3);
}

TEST(Quat, Pack64)
{
    uint64_t identity = Quat{ 0, 0, 0, 1 }.Pack64();
    // The top two bits hold the index of the largest component, here 3 for w. Three 16-bit fields
    // follow at bits 46, 30 and 14, with 0x8000 standing for zero, and the low 14 bits stay clear.
    EXPECT_EQ(identity >> 62, 3u);
    EXPECT_EQ((identity >> 14) & 0xFFFF, 0x8000u);
    EXPECT_EQ((identity >> 30) & 0xFFFF, 0x8000u);
    EXPECT_EQ((identity >> 46) & 0xFFFF, 0x8000u);
    EXPECT_EQ(identity & 0x3FFF, 0u);
    Quat unpacked;
    unpacked.Unpack64(identity);
    EXPECT_EQ(unpacked, (Quat{ 0, 0, 0, 1 }));
    EXPECT_EQ((Quat{ 0, 0, 0, -1 }).Pack64(), identity);

    std::mt19937 random(8);
    for (int i = 0; i < 1000; i++) {
        Quat q = RandomUnitQuat(random);
        Quat negated = { -q.x, -q.y, -q.z, -q.w };
        // Both signs must pack to the same bits, so the sign of the largest component cannot
        // survive, and the unpacked result may be -q.
        EXPECT_EQ(q.Pack64(), negated.Pack64());
        Quat back;
        back.Unpack64(q.Pack64());
        ExpectSameRotation(back, q, 4e-5f);
    }
    // A zero quaternion packs without faults.
    EXPECT_EQ((Quat{ 0, 0, 0, 0 }).Pack64() >> 62, 0u);
}
