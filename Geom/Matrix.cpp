/*
 * Builds, combines, inverts and streams the row-stored matrices, and defines their constants.
 * Products treat each row of the left matrix as a row vector sent through the right one, so the
 * left transform acts first, and the composed rotations, the affine inverse and the projections
 * rest on that order. Rotations about an axis come from Quat and DQuat, and the matrix code chains
 * them. Perspective works out symmetric bounds and passes them to Frustum, while the affine
 * inverse builds on the 3x3 one.
 */
#include "Geom/Matrix.h"

#include "Geom/Quat.h"

namespace Geom {

// Constant matrices; aggregates with constant initialisers, so they are
// filled before any code runs and may be read by other static initialisers.
const Mat2 Mat2::Identity = { { { 1, 0 }, { 0, 1 } } };
const Mat3 Mat3::Identity = { { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } } };
const Mat4 Mat4::Identity = { { { 1, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, 1, 0 }, { 0, 0, 0, 1 } } };
const DMat2 DMat2::Identity = { { { 1, 0 }, { 0, 1 } } };
const DMat3 DMat3::Identity = { { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } } };
const DMat4 DMat4::Identity = { { { 1, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, 1, 0 }, { 0, 0, 0, 1 } } };

// From this system's x-forward, z-up axes to a y-up, z-toward-viewer frame.
const Mat3 Mat3::AxisChange = { { { 0, 0, 1 }, { -1, 0, 0 }, { 0, 1, 0 } } };
// Under v x M, (x, y, z) becomes (-y, z, x), so forward (1, 0, 0) lands on (0, 0, 1); row 3 adds
// no translation.
const Mat4 Mat4::AxisChange = { { { 0, 0, 1, 0 }, { -1, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, 0, 1 } } };
const DMat3 DMat3::AxisChange = { { { 0, 0, 1 }, { -1, 0, 0 }, { 0, 1, 0 } } };
const DMat4 DMat4::AxisChange = { { { 0, 0, 1, 0 }, { -1, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, 0, 1 } } };

// Ordered-dither thresholds; the 4x4 one is the Bayer matrix divided by 17.
const Mat2 Mat2::Dither = { { { 0.2f, 0.6f }, { 0.8f, 0.4f } } };
// For size n the thresholds are 1 to n x n, each divided by n x n + 1: tenths here, fifths for
// Mat2. They stay strictly between 0 and 1, so a value of 0 exceeds none of them and 1 exceeds
// them all.
const Mat3 Mat3::Dither = { { { 0.3f, 0.7f, 0.4f }, { 0.6f, 0.1f, 0.9f }, { 0.2f, 0.8f, 0.5f } } };
const Mat4 Mat4::Dither = { { { 1 / 17.0f, 9 / 17.0f, 3 / 17.0f, 11 / 17.0f },
                              { 13 / 17.0f, 5 / 17.0f, 15 / 17.0f, 7 / 17.0f },
                              { 4 / 17.0f, 12 / 17.0f, 2 / 17.0f, 10 / 17.0f },
                              { 16 / 17.0f, 8 / 17.0f, 14 / 17.0f, 6 / 17.0f } } };
const DMat2 DMat2::Dither = { { { 0.2, 0.6 }, { 0.8, 0.4 } } };
const DMat3 DMat3::Dither = { { { 0.3, 0.7, 0.4 }, { 0.6, 0.1, 0.9 }, { 0.2, 0.8, 0.5 } } };
const DMat4 DMat4::Dither = { { { 1 / 17.0, 9 / 17.0, 3 / 17.0, 11 / 17.0 },
                                { 13 / 17.0, 5 / 17.0, 15 / 17.0, 7 / 17.0 },
                                { 4 / 17.0, 12 / 17.0, 2 / 17.0, 10 / 17.0 },
                                { 16 / 17.0, 8 / 17.0, 14 / 17.0, 6 / 17.0 } } };

// ---- Mat2 -------------------------------------------------------------------

void Vec2::Transform(const Mat2& m)
{
    // Both results are computed before x is stored, since the second one still needs the old x.
    float tx = x * m[0].x + y * m[1].x;
    float ty = x * m[0].y + y * m[1].y;
    x = tx;
    y = ty;
}

Mat2 Mat2::Rotation(float degrees)
{
    // Gives exact elements for no turn. At 90 degrees (1, 0) goes to (0, 1), up to rounding.
    if (degrees == 0.0f)
        return Identity;
    float radians = degrees * kDegToRad;
    float c = std::cos(radians);
    float s = std::sin(radians);
    return { { { c, s }, { -s, c } } };
}

void Mat2::Adjugate()
{
    // Swaps the diagonal and negates the rest, without dividing by the determinant: rows (1, 2),
    // (3, 4) become (4, -2), (-3, 1), and the product of the two is the determinant -2 times the
    // identity.
    float t = rows[0].x;
    rows[0].x = rows[1].y;
    rows[1].y = t;
    rows[0].y = -rows[0].y;
    rows[1].x = -rows[1].x;
}

void Mat2::Transpose()
{
    float t = rows[0].y;
    rows[0].y = rows[1].x;
    rows[1].x = t;
}

// ---- Mat3 -------------------------------------------------------------------

void Vec3::MultiplyMat3(const Mat3& m)
{
    *this = m[0] * x + m[1] * y + m[2] * z;
}

Mat3 Mat3::Diagonal(const Vec3& v)
{
    return { { { v.x, 0, 0 }, { 0, v.y, 0 }, { 0, 0, v.z } } };
}

Mat3 Mat3::Multiply(const Mat3& a, const Mat3& b)
{
    // Each row of a is sent through b as a row vector. The result is built apart from both
    // operands, so either may be the matrix that is assigned afterwards, as in MultiplyInPlace.
    Mat3 r;
    for (int i = 0; i < 3; i++) {
        r[i] = a[i];
        r[i].MultiplyMat3(b);
    }
    return r;
}

Mat3 Mat3::Scaled(float s) const
{
    return { { rows[0] * s, rows[1] * s, rows[2] * s } };
}

void Mat3::Divide(float s)
{
    if (s == 0.0f)
        return;
    for (Vec3& row : rows)
        row /= s;
}

Vec3 Mat3::Transform(const Vec3& v) const
{
    // Equals v x transposed M, so for a pure rotation it undoes Vec3::MultiplyMat3.
    return { Dot(rows[0], v), Dot(rows[1], v), Dot(rows[2], v) };
}

Mat3 Mat3::Adjugate() const
{
    // The transposed cofactors, so M times this is the determinant times the identity. No division
    // takes place, so it is also defined for a singular matrix.
    const Mat3& m = *this;
    return { { { m[1].y * m[2].z - m[1].z * m[2].y, m[0].z * m[2].y - m[0].y * m[2].z, m[0].y * m[1].z - m[0].z * m[1].y },
               { m[1].z * m[2].x - m[1].x * m[2].z, m[0].x * m[2].z - m[0].z * m[2].x, m[0].z * m[1].x - m[0].x * m[1].z },
               { m[1].x * m[2].y - m[1].y * m[2].x, m[0].y * m[2].x - m[0].x * m[2].y, m[0].x * m[1].y - m[0].y * m[1].x } } };
}

float Mat3::Determinant() const
{
    // Expands along row 0. A rotation gives 1, and a frame with one axis mirrored gives -1.
    const Mat3& m = *this;
    return m[0].x * (m[1].y * m[2].z - m[1].z * m[2].y) - m[0].y * (m[1].x * m[2].z - m[1].z * m[2].x) +
           m[0].z * (m[1].x * m[2].y - m[1].y * m[2].x);
}

Mat3 Mat3::Inverse() const
{
    // For the diagonal (2, 4, 5) the adjugate is (20, 10, 8) and the determinant 40, which gives
    // (0.5, 0.25, 0.2).
    return Adjugate().Scaled(1.0f / Determinant());
}

Mat3 Mat3::Transposed() const
{
    const Mat3& m = *this;
    return { { { m[0].x, m[1].x, m[2].x }, { m[0].y, m[1].y, m[2].y }, { m[0].z, m[1].z, m[2].z } } };
}

Mat3 Mat3::FromYawPitchRoll(float yaw, float pitch, float roll)
{
    Mat3 m = Quat::FromAngleAxisUnit(yaw, { 0, 0, 1 }).ToMat3();
    // The pitch axis is the left row after yaw, and the turn is appended on the right because that
    // axis is given in outer coordinates. The sign is negated because a positive turn about left
    // would lower forward.
    if (pitch != 0.0f)
        m.MultiplyInPlace(Quat::FromAngleAxisUnit(-pitch, m[1]).ToMat3());
    // Must come after pitch: the roll axis is the final forward row, which the roll itself leaves
    // in place. Skipping zero angles avoids needless rounding.
    if (roll != 0.0f)
        m.MultiplyInPlace(Quat::FromAngleAxisUnit(roll, m[0]).ToMat3());
    return m;
}

Vec3 Mat3::ToAngles() const
{
    Vec3 angles = rows[0].ToAngles();
    // Undoing yaw and pitch on the right leaves just the roll about x, whose row 1 is (0, cos,
    // sin): a roll of 30 degrees gives about (0, 0.866, 0.5). The matrix is expected to be a
    // rotation.
    Mat3 p = Multiply(*this, FromYawPitchRoll(angles.x, angles.y, 0.0f).Transposed());
    // With both parts zero there is no angle to measure, and z stays as the row's ToAngles left
    // it.
    if (p[1].z != 0.0f || p[1].y != 0.0f)
        angles.z = std::atan2(p[1].z, p[1].y) * kRadToDeg;
    return angles;
}

Mat3 Mat3::FromAxes(const Vec3& a, const Vec3& b, int mode)
{
    // a keeps its direction and b gives way, so b must not be parallel to a. In mode 1, a = (2, 0,
    // 0) and b = (1, 0, 1) give rows (1, 0, 0), (0, 1, 0), (0, 0, 1).
    Vec3 first = a;
    first.Normalize();
    Vec3 second = b;
    second.Orthogonalize(first);
    second.Normalize();
    Mat3 m;
    if (mode == 1) {
        m[0] = first;
        m[2] = second;
        // The operand order in each branch follows the cycle x, y, z, which keeps the frame
        // right-handed; swapping the operands would mirror it.
        m[1] = Cross(m[2], m[0]);
    } else if (mode == 2) {
        m[0] = first;
        m[1] = second;
        m[2] = Cross(m[0], m[1]);
    } else {
        m[1] = first;
        m[2] = second;
        m[0] = Cross(m[1], m[2]);
    }
    return m;
}

// ---- Mat4 -------------------------------------------------------------------

Vec4 Vec4::MultiplyMat4(const Vec4& v, const Mat4& m)
{
    // v.w weighs the translation row: 1 adds it in full and 0 leaves it out.
    return m[0] * v.x + m[1] * v.y + m[2] * v.z + m[3] * v.w;
}

Mat4 Mat4::FromMat3(const Mat3& m)
{
    return { { { m[0].x, m[0].y, m[0].z, 0 }, { m[1].x, m[1].y, m[1].z, 0 }, { m[2].x, m[2].y, m[2].z, 0 }, { 0, 0, 0, 1 } } };
}

Mat3 Mat4::GetMat3() const
{
    return { { rows[0].XYZ(), rows[1].XYZ(), rows[2].XYZ() } };
}

Vec3 Mat4::TransformPoint(const Vec3& p) const
{
    // The fourth column is not read and nothing is divided by w, so a projection needs
    // Vec4::MultiplyMat4 and a division by the caller.
    return rows[0].XYZ() * p.x + rows[1].XYZ() * p.y + rows[2].XYZ() * p.z + rows[3].XYZ();
}

Vec3 Mat4::TransformDirection(const Vec3& d) const
{
    // Scale in the matrix changes the length of the result, so a unit direction may need
    // normalising again.
    return rows[0].XYZ() * d.x + rows[1].XYZ() * d.y + rows[2].XYZ() * d.z;
}

Mat4 Mat4::Multiply(const Mat4& a, const Mat4& b)
{
    Mat4 r;
    for (int i = 0; i < 4; i++)
        r[i] = Vec4::MultiplyMat4(a[i], b);
    return r;
}

void Mat4::Scale(float s)
{
    // Scales all 16 elements, including the translation and the 1 in the corner.
    for (Vec4& row : rows)
        row = row * s;
}

Mat4 Mat4::Transposed() const
{
    Mat4 r;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            r[j][i] = rows[i][j];
    return r;
}

// Cofactors from the six 2x2 minors of rows 0-1 (s) and rows 2-3 (c).
Mat4 Mat4::Inverse() const
{
    // Valid for any invertible matrix, projections included, as it takes nothing for granted about
    // the fourth column.
    const Mat4& a = *this;
    float s0 = a[0].x * a[1].y - a[1].x * a[0].y;
    float s1 = a[0].x * a[1].z - a[1].x * a[0].z;
    float s2 = a[0].x * a[1].w - a[1].x * a[0].w;
    float s3 = a[0].y * a[1].z - a[1].y * a[0].z;
    float s4 = a[0].y * a[1].w - a[1].y * a[0].w;
    float s5 = a[0].z * a[1].w - a[1].z * a[0].w;
    // The numbering pairs complementary columns: s0 uses columns 0 and 1 while c5 uses 2 and 3,
    // and so on, so each determinant term is an s times the c whose index adds up to 5 with it.
    float c5 = a[2].z * a[3].w - a[3].z * a[2].w;
    float c4 = a[2].y * a[3].w - a[3].y * a[2].w;
    float c3 = a[2].y * a[3].z - a[3].y * a[2].z;
    float c2 = a[2].x * a[3].w - a[3].x * a[2].w;
    float c1 = a[2].x * a[3].z - a[3].x * a[2].z;
    float c0 = a[2].x * a[3].y - a[3].x * a[2].y;
    float k = 1.0f / (s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0);

    Mat4 b;
    // In every row the first two elements use the minors of rows 2-3 and the last two those of
    // rows 0-1, because a cofactor leaves out the row it belongs to.
    b[0] = { (a[1].y * c5 - a[1].z * c4 + a[1].w * c3) * k, (-a[0].y * c5 + a[0].z * c4 - a[0].w * c3) * k,
             (a[3].y * s5 - a[3].z * s4 + a[3].w * s3) * k, (-a[2].y * s5 + a[2].z * s4 - a[2].w * s3) * k };
    b[1] = { (-a[1].x * c5 + a[1].z * c2 - a[1].w * c1) * k, (a[0].x * c5 - a[0].z * c2 + a[0].w * c1) * k,
             (-a[3].x * s5 + a[3].z * s2 - a[3].w * s1) * k, (a[2].x * s5 - a[2].z * s2 + a[2].w * s1) * k };
    b[2] = { (a[1].x * c4 - a[1].y * c2 + a[1].w * c0) * k, (-a[0].x * c4 + a[0].y * c2 - a[0].w * c0) * k,
             (a[3].x * s4 - a[3].y * s2 + a[3].w * s0) * k, (-a[2].x * s4 + a[2].y * s2 - a[2].w * s0) * k };
    b[3] = { (-a[1].x * c3 + a[1].y * c1 - a[1].z * c0) * k, (a[0].x * c3 - a[0].y * c1 + a[0].z * c0) * k,
             (-a[3].x * s3 + a[3].y * s1 - a[3].z * s0) * k, (a[2].x * s3 - a[2].y * s1 + a[2].z * s0) * k };
    return b;
}

Mat4 Mat4::InverseAffine() const
{
    Mat3 inverse = GetMat3().Inverse();
    // From p' = p x R + t follows p = p' x inverse R - t x inverse R. With a scale of 2 and
    // translation (4, 0, 0), the inverse has scale 0.5 and translation (-2, 0, 0).
    Vec3 t = rows[3].XYZ();
    t.MultiplyMat3(inverse);
    Mat4 r = FromMat3(inverse);
    r[3] = { -t.x, -t.y, -t.z, 1.0f };
    return r;
}

void Mat4::Decompose(Quat& rotation, Vec3& translation, Vec3& scale) const
{
    translation = rows[3].XYZ();
    // Transposed so that each column can be normalised as a vector, whose former length is the
    // scale. Column lengths fit a matrix that rotates first and then scales along the outer axes.
    Mat3 columns = GetMat3().Transposed();
    for (int i = 0; i < 3; i++)
        scale[i] = columns[i].Normalize();
    rotation = Quat::FromMat3(columns.Transposed());
}

Mat4 Mat4::Ortho(float left, float top, float right, float bottom, float near, float far)
{
    Mat4 m = Identity;
    // Bounds without extent would divide by zero, so they give the identity.
    if (left == right || top == bottom || near == far)
        return m;
    // With left 0 and right 640, x = 0 maps to 0 - 1 = -1 and x = 640 to 2 - 1 = 1.
    m[0].x = 2.0f / (right - left);
    m[1].y = 2.0f / (top - bottom);
    m[2].z = 2.0f / (far - near);
    m[3].x = -(left + right) / (right - left);
    m[3].y = -(top + bottom) / (top - bottom);
    m[3].z = -(near + far) / (far - near);
    return m;
}

// The off-centre terms are chosen so that left/right and top/bottom reach
// clip x and y of -1/+1 also for asymmetric bounds, as Ortho does.
Mat4 Mat4::Frustum(float left, float top, float right, float bottom, float near, float far)
{
    Mat4 m = Identity;
    if (near <= 0.0f || far <= 0.0f || left == right || top == bottom || near == far)
        return m;
    // Clears the ones of the identity; a 1 left in row 3 would add to w, which has to equal view z
    // alone.
    m = {};
    m[0].x = 2.0f * near / (right - left);
    m[1].y = 2.0f * near / (top - bottom);
    m[2].x = -(left + right) / (right - left);
    m[2].y = -(top + bottom) / (top - bottom);
    // With near 1 and far 3 this is 2 and the row 3 term is -3: z = 1 gives -1 / 1 = -1, and z = 3
    // gives 3 / 3 = 1.
    m[2].z = (near + far) / (far - near);
    m[2].w = 1.0f;
    m[3].z = -2.0f * far * near / (far - near);
    return m;
}

Mat4 Mat4::Perspective(float fov, float aspect, float near, float far, float zoom)
{
    // Half the width of the near plane: a field of view of 90 degrees, near 1 and zoom 1 give 1,
    // and aspect 4:3 then makes top 0.75. A zoom of 2 halves both.
    float right = std::tan(fov * 0.5f * kDegToRad) * near / zoom;
    float top = right / aspect;
    return Frustum(-right, top, right, -top, near, far);
}

float Mat4::HorizontalFov(float aspect, float zoom)
{
    // At aspect 16:9 and zoom 1 this is 2 atan(4/3), about 106.3 degrees. The zoom is already in
    // the angle, so Perspective would apply it a second time if given it too.
    return 2.0f * std::atan(3.0f * aspect / (4.0f * zoom)) * kRadToDeg;
}

Mat4 Mat4::FromYawPitchRoll(float yaw, float pitch, float roll)
{
    return FromMat3(Mat3::FromYawPitchRoll(yaw, pitch, roll));
}

// ---- DMat3 ------------------------------------------------------------------

DMat3 DMat3::Multiply(const DMat3& a, const DMat3& b)
{
    DMat3 r;
    // The same row order as the float version: a acts first.
    for (int i = 0; i < 3; i++)
        r[i] = b[0] * a[i].x + b[1] * a[i].y + b[2] * a[i].z;
    return r;
}

DMat3 DMat3::FromYawPitchRoll(double yaw, double pitch, double roll)
{
    // Yaw, pitch and roll must be appended in this order, since the later axes are rows of the
    // matrix built so far.
    DMat3 m = DQuat::FromAngleAxisUnit(yaw, { 0, 0, 1 }).ToDMat3();
    if (pitch != 0.0)
        m = Multiply(m, DQuat::FromAngleAxisUnit(-pitch, m[1]).ToDMat3());
    if (roll != 0.0)
        m = Multiply(m, DQuat::FromAngleAxisUnit(roll, m[0]).ToDMat3());
    return m;
}

bool Mat3::Read(Stream* stream)
{
    // Rows are read in order straight into the matrix, so a failure in a later row leaves the
    // earlier ones already replaced.
    return rows[0].Read(stream) && rows[1].Read(stream) && rows[2].Read(stream);
}

bool Mat3::Write(Stream* stream) const
{
    return rows[0].Write(stream) && rows[1].Write(stream) && rows[2].Write(stream);
}

bool Mat4::Read(Stream* stream)
{
    return rows[0].Read(stream) && rows[1].Read(stream) && rows[2].Read(stream) && rows[3].Read(stream);
}

bool Mat4::Write(Stream* stream) const
{
    // Must keep the row order that Read expects; a failure can leave the earlier rows in the
    // stream.
    return rows[0].Write(stream) && rows[1].Write(stream) && rows[2].Write(stream) && rows[3].Write(stream);
}

} // namespace Geom
