/*
 * Checks the 2x2, 3x3 and 4x4 matrices against hand-worked values, identities and, for the general
 * 4x4 inverse, numpy run as a separate process. The convention behind most expectations is that
 * points are row vectors multiplied from the left, so translation sits in row 3 and the left
 * factor of a product acts first. The ExpectMatNear overloads do the whole-matrix comparisons.
 * Random inputs come from generators with fixed seeds, local to each test that uses them.
 */
#include "Geom/Quat.h"
#include "tests/Support/PythonOracle.h"

#include <random>
#include <vector>

using namespace Geom;

// A tolerance of 0 asks for equal values, though 0 and -0 still match. The label and indices
// identify the failing element, since one call makes nine checks.
static void ExpectMatNear(const Mat3& a, const Mat3& b, float tolerance, const char* what)
{
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            EXPECT_NEAR(a[i][j], b[i][j], tolerance) << what << " [" << i << "][" << j << "]";
}

static void ExpectMatNear(const Mat4& a, const Mat4& b, float tolerance, const char* what)
{
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            EXPECT_NEAR(a[i][j], b[i][j], tolerance) << what << " [" << i << "][" << j << "]";
}

// Elements lie in [-4, 4). The caller owns the generator, so successive calls give different
// matrices while a fixed seed keeps the run repeatable.
static Mat4 RandomMat4(std::mt19937& random)
{
    std::uniform_real_distribution<float> element(-4.0f, 4.0f);
    Mat4 m;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            m[i][j] = element(random);
    return m;
}

TEST(Mat4, MultiplyAppliesLeftFirst)
{
    std::mt19937 random(1);
    Mat4 m = RandomMat4(random);
    ExpectMatNear(Mat4::Multiply(Mat4::Identity, m), m, 0.0f, "I x M");
    ExpectMatNear(Mat4::Multiply(m, Mat4::Identity), m, 0.0f, "M x I");
    Mat4 squared = m;
    // The argument is the object being written, so the product must not read elements it has
    // already replaced.
    squared.MultiplyInPlace(squared);
    ExpectMatNear(squared, Mat4::Multiply(m, m), 0.0f, "in place with itself");

    // A translation then a 90 degree yaw: the point moves first, then turns.
    Mat4 translate = Mat4::Identity;
    translate.SetTranslation({ 1, 0, 0 });
    Mat4 turn = Mat4::FromYawPitchRoll(90, 0, 0);
    // The point goes from (1, 0, 0) to (2, 0, 0) and then turns to (0, 2, 0). The opposite order
    // would end at (1, 1, 0).
    Vec3 p = Mat4::Multiply(translate, turn).TransformPoint({ 1, 0, 0 });
    EXPECT_NEAR(p.x, 0.0f, 1e-6f);
    EXPECT_NEAR(p.y, 2.0f, 1e-6f);
    // With w = 0 the vector is a direction, so the translation in row 3 adds nothing.
    Vec4 v = Vec4::MultiplyMat4({ 1, 0, 0, 0 }, translate);
    EXPECT_EQ(v, (Vec4{ 1, 0, 0, 0 }));
}

// Inverses against numpy; a row-vector matrix inverts like any other.
TEST(Mat4, InverseMatchesNumpy)
{
    std::mt19937 random(2);
    std::vector<Mat4> matrices;
    for (int i = 0; i < 200; i++)
        matrices.push_back(RandomMat4(random));
    std::ostringstream text;
    for (const Mat4& m : matrices)
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++)
                PutFloat(text, m[i][j]);
    // The script prints 17 numbers per matrix, its condition number and then the inverse row by
    // row, in the order the matrices were sent. The reading loop below depends on that layout.
    std::string output = RunPython(std::string(PythonFloatHelpers()) +
                                   "import numpy as np\n"
                                   "v = [f(w) for w in open(sys.argv[1]).read().split()]\n"
                                   "m = np.array(v, dtype=np.float64).reshape(-1, 4, 4)\n"
                                   "for a in m:\n"
                                   "    print(np.linalg.cond(a), ' '.join(repr(x) for x in np.linalg.inv(a).flatten()))\n",
                                   text.str());
    std::istringstream in(output);
    int checked = 0;
    for (const Mat4& m : matrices) {
        double condition;
        // The assertion stops the test at the first missing or unreadable number; carrying on
        // would pair later values with the wrong elements.
        ASSERT_TRUE(in >> condition);
        Mat4 inverse = m.Inverse();
        Mat4 copy = m;
        copy.Invert();
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++) {
                double expected;
                // The expected value is read even when the matrix is too ill-conditioned to
                // compare, because skipping it would leave the stream out of step for the next
                // matrix.
                ASSERT_TRUE(in >> expected);
                EXPECT_EQ(inverse[i][j], copy[i][j]);
                // Rounding error in an inverse grows with the condition number, so the tolerance
                // does too: condition 100 and expected value 1 allow 1e-5 x 100 x 2 = 0.002.
                // Inverse and Invert must agree exactly whatever the condition.
                if (condition < 1e3) {
                    EXPECT_NEAR(inverse[i][j], expected, 1e-5 * condition * (1 + std::fabs(expected)));
                }
            }
        checked += condition < 1e3;
    }
    // Makes sure the condition filter leaves more than 150 of the 200 matrices, so the comparison
    // cannot pass by skipping nearly everything.
    EXPECT_GT(checked, 150);
}

TEST(Mat4, InverseAffineIgnoresFourthColumn)
{
    Mat4 m = Mat4::FromMat3(Mat3::FromYawPitchRoll(30, 20, 10).Scaled(2.0f));
    m.SetTranslation({ 5, -3, 2 });
    // The reference inverse is taken while the fourth column is still 0, 0, 0, 1. The w values
    // written next must not alter what InverseAffine returns.
    Mat4 expected = m.Inverse();
    m[0].w = 7.0f;
    m[2].w = -1.0f;
    m[3].w = 4.0f;
    Mat4 inverse = m.InverseAffine();
    ExpectMatNear(inverse, expected, 1e-5f, "affine");
    EXPECT_EQ(inverse[0].w, 0.0f);
    EXPECT_EQ(inverse[3].w, 1.0f);
    Vec3 p = { 1, 2, 3 };
    // Here m still has the altered column, which would give this point w = 7 - 3 + 4 = 8. Coming
    // back to the start shows that TransformPoint does not divide by it.
    Vec3 back = inverse.TransformPoint(Mat4::Multiply(m, Mat4::Identity).TransformPoint(p));
    EXPECT_NEAR(back.x, 1.0f, 1e-5f);
    EXPECT_NEAR(back.z, 3.0f, 1e-5f);
}

TEST(Mat4, InverseOfSingularIsNotFinite)
{
    // Row 1 is twice row 0, so the determinant is 0. Inverse reports this through non-finite
    // elements, and callers have to test for them.
    Mat4 singular = { { { 1, 2, 3, 4 }, { 2, 4, 6, 8 }, { 0, 1, 0, 1 }, { 1, 1, 1, 1 } } };
    Mat4 inverse = singular.Inverse();
    bool anyNonFinite = false;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            anyNonFinite |= !std::isfinite(inverse[i][j]);
    EXPECT_TRUE(anyNonFinite);
    // One non-finite element is enough to make the sum non-finite, so it does not matter which of
    // the two diagonal places shows it.
    EXPECT_FALSE(std::isfinite(Mat3::Diagonal({ 1, 0, 1 }).Inverse()[0][0] + Mat3::Diagonal({ 1, 0, 1 }).Inverse()[1][1]));
}

TEST(Mat4, TransposeAndScale)
{
    std::mt19937 random(3);
    Mat4 m = RandomMat4(random);
    Mat4 t = m.Transposed();
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            EXPECT_EQ(t[i][j], m[j][i]);
    t.Transpose();
    ExpectMatNear(t, m, 0.0f, "transposed twice");
    Mat4 s = m;
    s.Scale(2.0f);
    EXPECT_EQ(s[3][3], m[3][3] * 2.0f);
    EXPECT_EQ(s[1][2], m[1][2] * 2.0f);
}

TEST(Mat4, Decompose)
{
    Mat3 rotation = Mat3::FromYawPitchRoll(40, -25, 70);
    // A diagonal matrix on the right scales columns, so Decompose has to find the scale in the
    // column lengths 2, 3 and 0.5, not in the rows.
    Mat3 scaled = Mat3::Multiply(rotation, Mat3::Diagonal({ 2, 3, 0.5f }));
    Mat4 m = Mat4::FromMat3(scaled);
    m.SetTranslation({ 7, 8, 9 });
    Quat q;
    Vec3 translation, scale;
    m.Decompose(q, translation, scale);
    EXPECT_EQ(translation, (Vec3{ 7, 8, 9 }));
    EXPECT_NEAR(scale.x, 2.0f, 1e-5f);
    EXPECT_NEAR(scale.y, 3.0f, 1e-5f);
    EXPECT_NEAR(scale.z, 0.5f, 1e-5f);
    ExpectMatNear(q.ToMat3(), rotation, 1e-5f, "rotation");

    // Column 1 becomes all zeros, so its scale must come out as exactly 0 while the other two stay
    // 1. The rotation is not checked for this case.
    Mat4 flat = Mat4::Identity;
    flat[0][1] = 0.0f;
    flat[1][1] = 0.0f;
    flat[2][1] = 0.0f;
    flat.Decompose(q, translation, scale);
    EXPECT_EQ(scale, (Vec3{ 1, 0, 1 }));
}

TEST(Mat4, Ortho)
{
    // The arguments run left, top, right, bottom, near, far. An empty range, such as left = right,
    // gives the identity instead of a division by zero.
    Mat4 unit = Mat4::Ortho(-1, 1, 1, -1, -1, 1);
    ExpectMatNear(unit, Mat4::Identity, 0.0f, "unit cube");
    ExpectMatNear(Mat4::Ortho(2, 1, 2, -1, 0, 10), Mat4::Identity, 0.0f, "left = right");
    ExpectMatNear(Mat4::Ortho(-1, 1, 1, -1, 5, 5), Mat4::Identity, 0.0f, "near = far");

    Mat4 m = Mat4::Ortho(-4, 3, 6, -1, 2, 12);
    struct Case { Vec3 view; Vec3 clip; };
    // Opposite corners of the volume map to -1 and +1, and its middle to 0: x = 1 lies halfway
    // between -4 and 6.
    const Case cases[] = { { { -4, -1, 2 }, { -1, -1, -1 } }, { { 6, 3, 12 }, { 1, 1, 1 } }, { { 1, 1, 7 }, { 0, 0, 0 } } };
    for (const Case& c : cases) {
        Vec4 clip = Vec4::MultiplyMat4({ c.view.x, c.view.y, c.view.z, 1 }, m);
        EXPECT_NEAR(clip.x, c.clip.x, 1e-6f);
        EXPECT_NEAR(clip.y, c.clip.y, 1e-6f);
        EXPECT_NEAR(clip.z, c.clip.z, 1e-6f);
        EXPECT_EQ(clip.w, 1.0f);
    }
}

TEST(Mat4, FrustumAndPerspective)
{
    ExpectMatNear(Mat4::Frustum(-1, 1, 1, -1, 0, 100), Mat4::Identity, 0.0f, "near 0");
    ExpectMatNear(Mat4::Frustum(-1, 1, 1, -1, 1, -5), Mat4::Identity, 0.0f, "far < 0");
    ExpectMatNear(Mat4::Frustum(1, 1, 1, -1, 1, 100), Mat4::Identity, 0.0f, "left = right");

    // At 90 degrees the half-width equals the depth, so (1, 1, 1) is a corner of the near plane
    // and (-100, 100, 100) one of the far plane.
    Mat4 p = Mat4::Perspective(90, 1, 1, 100, 1);
    Vec4 clip = Vec4::MultiplyMat4({ 1, 1, 1, 1 }, p);
    EXPECT_NEAR(clip.x, 1.0f, 1e-6f);
    EXPECT_NEAR(clip.y, 1.0f, 1e-6f);
    EXPECT_NEAR(clip.z, -1.0f, 1e-6f);
    EXPECT_NEAR(clip.w, 1.0f, 1e-6f);
    Vec4 far = Vec4::MultiplyMat4({ -100, 100, 100, 1 }, p);
    EXPECT_NEAR(far.x / far.w, -1.0f, 1e-5f);
    EXPECT_NEAR(far.y / far.w, 1.0f, 1e-5f);
    EXPECT_NEAR(far.z / far.w, 1.0f, 1e-5f);

    // Asymmetric bounds reach -1 and +1 at left/bottom and right/top.
    Mat4 f = Mat4::Frustum(-1, 3, 2, 0.5f, 0.5f, 20);
    struct Case { float x, y, z; float cx, cy, cz; };
    // Bounds are given at the near plane and grow with depth. At z = 20 they are 20 / 0.5 = 40
    // times larger, so left is -40 and top is 120.
    const Case cases[] = { { -1, 0.5f, 0.5f, -1, -1, -1 }, { 2, 3, 0.5f, 1, 1, -1 }, { -40, 120, 20, -1, 1, 1 } };
    for (const Case& c : cases) {
        Vec4 q = Vec4::MultiplyMat4({ c.x, c.y, c.z, 1 }, f);
        EXPECT_NEAR(q.x / q.w, c.cx, 1e-5f);
        EXPECT_NEAR(q.y / q.w, c.cy, 1e-5f);
        EXPECT_NEAR(q.z / q.w, c.cz, 1e-5f);
        EXPECT_EQ(q.w, c.z);
    }
}

TEST(Mat4, HorizontalFov)
{
    EXPECT_NEAR(Mat4::HorizontalFov(4.0f / 3.0f, 1.0f), 90.0f, 1e-4f);
    // The tangent of the half angle grows with the aspect ratio from 1 at 4:3. At 16:9 it is 4/3,
    // giving about 106.3 degrees.
    EXPECT_NEAR(Mat4::HorizontalFov(16.0f / 9.0f, 1.0f), 2.0f * std::atan(4.0f / 3.0f) * kRadToDeg, 1e-4f);
    EXPECT_LT(Mat4::HorizontalFov(4.0f / 3.0f, 2.0f), 90.0f);
}

TEST(Mat3, FromYawPitchRoll)
{
    Mat3 yaw = Mat3::FromYawPitchRoll(90, 0, 0);
    // The rows are the turned forward, left and up axes, so a yaw of 90 sends forward to +y and
    // left to -x.
    ExpectMatNear(yaw, Mat3{ { { 0, 1, 0 }, { -1, 0, 0 }, { 0, 0, 1 } } }, 1e-7f, "yaw 90");
    Mat3 pitch = Mat3::FromYawPitchRoll(0, 30, 0);
    EXPECT_NEAR(pitch[0].z, 0.5f, 1e-6f);   // forward raised toward +z
    EXPECT_NEAR(pitch[0].x, std::sqrt(3.0f) / 2, 1e-6f);
    Mat3 roll = Mat3::FromYawPitchRoll(0, 0, 90);
    EXPECT_NEAR(roll[1].z, 1.0f, 1e-6f);    // left turns toward up
    ExpectMatNear(Mat4::FromYawPitchRoll(10, 20, 30).GetMat3(), Mat3::FromYawPitchRoll(10, 20, 30), 0.0f, "4x4 form");
    EXPECT_EQ(Mat4::FromYawPitchRoll(10, 20, 30)[3], (Vec4{ 0, 0, 0, 1 }));

    DMat3 d = DMat3::FromYawPitchRoll(30, 20, 10);
    Mat3 f = Mat3::FromYawPitchRoll(30, 20, 10);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            EXPECT_NEAR(d[i][j], f[i][j], 1e-6);
    EXPECT_NEAR(f.Determinant(), 1.0f, 1e-6f);
}

TEST(Mat3, ToAnglesInvertsFromYawPitchRoll)
{
    // The pitches stay inside -90 to 90, because at either end yaw and roll turn about the same
    // axis and cannot be told apart. Large yaws and rolls check that the quadrant survives.
    const Vec3 cases[] = { { 30, 20, 10 }, { -150, 80, -170 }, { 0, 0, 0 }, { 179, -45, 90 }, { 90, 0, -30 } };
    for (const Vec3& c : cases) {
        Vec3 angles = Mat3::FromYawPitchRoll(c.x, c.y, c.z).ToAngles();
        EXPECT_NEAR(angles.x, c.x, 2e-3f) << c.x << " " << c.y << " " << c.z;
        EXPECT_NEAR(angles.y, c.y, 2e-3f) << c.x << " " << c.y << " " << c.z;
        EXPECT_NEAR(angles.z, c.z, 2e-3f) << c.x << " " << c.y << " " << c.z;
    }
}

TEST(Mat3, FromAxes)
{
    ExpectMatNear(Mat3::FromForwardUp({ 2, 0, 0 }, { 0, 0, 5 }), Mat3::Identity, 0.0f, "forward up");
    for (int mode : { 1, 2, 3 }) {
        Mat3 m = Mat3::FromAxes({ 1, 2, 0.5f }, { -1, 0.3f, 2 }, mode);
        ExpectMatNear(Mat3::Multiply(m, m.Transposed()), Mat3::Identity, 1e-6f, "orthonormal");
        // The cross product fixes the handedness, which orthonormality alone does not: a mirrored
        // frame would pass the check above.
        Vec3 c = Cross(m[0], m[1]);
        EXPECT_NEAR(c.x, m[2].x, 1e-6f) << mode;
        EXPECT_NEAR(c.y, m[2].y, 1e-6f) << mode;
        EXPECT_NEAR(c.z, m[2].z, 1e-6f) << mode;
    }
    Vec3 a = Vec3{ 1, 2, 0.5f }.Normalized();
    // The first argument is the one kept exactly, apart from its length; the second is bent to
    // fit. Modes 1 and 2 put it in row 0, mode 0 in row 1.
    EXPECT_EQ(Mat3::FromAxes({ 1, 2, 0.5f }, { 0, 0, 1 }, 1)[0], a);
    EXPECT_EQ(Mat3::FromAxes({ 1, 2, 0.5f }, { 0, 0, 1 }, 2)[0], a);
    EXPECT_EQ(Mat3::FromAxes({ 1, 2, 0.5f }, { 0, 0, 1 }, 0)[1], a);
}

TEST(Mat3, InverseAdjugateAndTransform)
{
    Mat3 m = { { { 2, 1, 0 }, { 1, 3, 1 }, { 0, 1, 4 } } };
    ExpectMatNear(Mat3::Multiply(m, m.Inverse()), Mat3::Identity, 1e-6f, "M x inverse");
    // A matrix times its adjugate is the determinant times the identity, here 2 x 11 - 1 x 4 = 18.
    ExpectMatNear(Mat3::Multiply(m, m.Adjugate()), Mat3::Diagonal({ 18, 18, 18 }), 1e-5f, "M x adjugate");
    EXPECT_EQ(m.Trace(), 9.0f);
    EXPECT_EQ(m.Transform({ 1, 0, 0 }), (Vec3{ 2, 1, 0 }));
    Vec3 v = { 1, 0, 0 };
    Mat3 n = { { { 1, 2, 3 }, { 4, 5, 6 }, { 7, 8, 9 } } };
    // MultiplyMat3 treats v as a row vector and picks out row 0, whereas Transform treats it as a
    // column and picks out column 0. An asymmetric matrix is needed to tell them apart.
    v.MultiplyMat3(n);
    EXPECT_EQ(v, (Vec3{ 1, 2, 3 }));
    EXPECT_EQ(n.Transform({ 1, 0, 0 }), (Vec3{ 1, 4, 7 }));
    Mat3 d = n;
    d.Divide(0.0f);
    ExpectMatNear(d, n, 0.0f, "divide by 0");
    d.Divide(2.0f);
    EXPECT_EQ(d[2].z, 4.5f);
}

TEST(Mat2, RotationAndFriends)
{
    Vec2 x = { 1, 0 };
    x.Transform(Mat2::Rotation(90));
    EXPECT_NEAR(x.x, 0.0f, 1e-7f);
    EXPECT_NEAR(x.y, 1.0f, 1e-7f);
    // Compared exactly, so an angle of 0 must not leave rounding residue in the elements.
    Mat2 zero = Mat2::Rotation(0);
    EXPECT_EQ(zero[0], (Vec2{ 1, 0 }));
    EXPECT_EQ(zero[1], (Vec2{ 0, 1 }));

    Mat2 m = { { { 1, 2 }, { 3, 4 } } };
    EXPECT_EQ(m.Determinant(), -2.0f);
    Mat2 a = m;
    // Works in place, hence the copy: the diagonal is swapped and the other two elements change
    // sign.
    a.Adjugate();
    EXPECT_EQ(a[0], (Vec2{ 4, -2 }));
    EXPECT_EQ(a[1], (Vec2{ -3, 1 }));
    m.Transpose();
    EXPECT_EQ(m[0], (Vec2{ 1, 3 }));
}

TEST(Mat4, ConstantTables)
{
    // Forward, +x, becomes +z under the axis change, and row 1 sends +y to -x. The float and
    // double tables must agree on this.
    Vec4 forward = Vec4::MultiplyMat4({ 1, 0, 0, 0 }, Mat4::AxisChange);
    EXPECT_EQ(forward, (Vec4{ 0, 0, 1, 0 }));
    EXPECT_EQ(Mat4::AxisChange.GetMat3()[1], Mat3::AxisChange[1]);
    EXPECT_EQ(DMat4::AxisChange.rows[1], (DVec4{ -1, 0, 0, 0 }));
    EXPECT_EQ(Mat4::Dither[3].x, 16.0f / 17.0f);
    EXPECT_EQ(DMat4::Dither.rows[0].y, 9.0 / 17.0);
    EXPECT_EQ(Mat3::Dither[1], (Vec3{ 0.6f, 0.1f, 0.9f }));
    EXPECT_EQ(Mat2::Dither[1], (Vec2{ 0.8f, 0.4f }));
    EXPECT_EQ(DMat3::Identity[2], (DVec3{ 0, 0, 1 }));
}
