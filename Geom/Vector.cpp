/*
 * Arithmetic, axis selection, hashing and stream transfer for the plain vector types, none of
 * which keeps state outside its own fields. Each hash copies the components into a packed array
 * and hashes its bytes; the float vectors pass each component through FoldZero first. The vector
 * Read and Write forms chain single-float transfers with &&, so the first failure ends the chain.
 */
#include "Geom/Vector.h"

#include "Core/Containers/HashBytes.h"
#include "Core/IO/Stream.h"

namespace Geom {

// Zero components become +0 so that vectors that compare equal hash alike.
static float FoldZero(float c)
{
    // -0 == 0 holds, so both zeros return the literal +0; NaN fails the test and passes through
    // unchanged.
    return c == 0.0f ? 0.0f : c;
}

// Undoes DropAxis for the same axis: v.DropAxis(a).InsertAxis(a, v[a]) gives v back.
Vec3 Vec2::InsertAxis(int axis, float value) const
{
    if (axis == 0)
        return { value, x, y };
    if (axis == 1)
        return { x, value, y };
    return { x, y, value };
}

uint32_t Vec2::Hash() const
{
    float c[2] = { FoldZero(x), FoldZero(y) };
    return HashBytes(c, sizeof c);
}

float Vec3::Normalize()
{
    float length = Length();
    if (length != 0.0f) {
        x /= length;
        y /= length;
        z /= length;
    }
    return length;
}

Vec3 Vec3::NormalizedSafe() const
{
    float length = Length();
    if (length == 0.0f)
        length += 1.0f;
    return { x / length, y / length, z / length };
}

// Other need not be unit length: (3, 4, 0) against (2, 0, 0) subtracts 6 / 4 = 1.5 times other,
// leaving (0, 4, 0).
void Vec3::Orthogonalize(const Vec3& other)
{
    *this -= other * (Dot(*this, other) / Dot(other, other));
}

Vec3 Vec3::ToAngles() const
{
    // The zero test matters for x = -0, where atan2 would give 180 or -180 degrees instead of 0.
    float yaw = (x == 0.0f && y == 0.0f) ? 0.0f : std::atan2(y, x) * kRadToDeg;
    float length = Length();
    float zn = length != 0.0f ? z / length : z;
    // Rounding can push the ratio just past 1 in size, where acos would return NaN.
    if (zn < -1.0f)
        zn = -1.0f;
    if (zn > 1.0f)
        zn = 1.0f;
    // Pitch is positive upwards: (0, 0, 5) gives zn = 1 and 90 degrees, a zero vector 0.
    float pitch = 90.0f - std::acos(zn) * kRadToDeg;
    return { yaw, pitch, 0.0f };
}

Vec2 Vec3::DropAxis(int axis) const
{
    if (axis == 0)
        return { y, z };
    if (axis == 1)
        return { x, z };
    return { x, y };
}

int Vec3::DominantAxis(int row) const
{
    static const int kAxisOrders[6][3] = { { 0, 1, 2 }, { 0, 2, 1 }, { 1, 0, 2 },
                                           { 1, 2, 0 }, { 2, 0, 1 }, { 2, 1, 0 } };
    if (row < 0 || row > 5)
        row = 0;
    const int* order = kAxisOrders[row];
    float a = std::fabs((*this)[order[0]]);
    float b = std::fabs((*this)[order[1]]);
    float c = std::fabs((*this)[order[2]]);
    if (a >= b && a >= c)
        return order[0];
    if (b >= a && b >= c)
        return order[1];
    // Also reached when any component is NaN, since the comparisons above then fail.
    return order[2];
}

uint32_t Vec3::Hash() const
{
    float c[3] = { FoldZero(x), FoldZero(y), FoldZero(z) };
    return HashBytes(c, sizeof c);
}

Vec4 Vec4::NormalizedXYZ() const
{
    Vec3 v = XYZ().NormalizedSafe();
    return { v.x, v.y, v.z, w };
}

void Vec4::Divide(float s)
{
    if (s == 0.0f)
        return;
    x /= s;
    y /= s;
    z /= s;
    w /= s;
}

uint32_t Vec4::Hash() const
{
    float c[4] = { FoldZero(x), FoldZero(y), FoldZero(z), FoldZero(w) };
    return HashBytes(c, sizeof c);
}

uint32_t IVec2::Hash() const
{
    int32_t c[2] = { x, y };
    return HashBytes(c, sizeof c);
}

bool ReadFloat(Stream* stream, float& value)
{
    int32_t got = 0;
    return stream->Read(&value, 4, got) && got == 4;
}

bool WriteFloat(Stream* stream, float value)
{
    int32_t put = 0;
    return stream->Write(&value, 4, put) && put == 4;
}

// Components go straight into the fields, so a failure partway leaves the earlier ones already
// overwritten.
bool Vec2::Read(Stream* stream)
{
    return ReadFloat(stream, x) && ReadFloat(stream, y);
}

bool Vec2::Write(Stream* stream) const
{
    return WriteFloat(stream, x) && WriteFloat(stream, y);
}

bool Vec3::Read(Stream* stream)
{
    return ReadFloat(stream, x) && ReadFloat(stream, y) && ReadFloat(stream, z);
}

bool Vec3::Write(Stream* stream) const
{
    return WriteFloat(stream, x) && WriteFloat(stream, y) && WriteFloat(stream, z);
}

bool Vec4::Read(Stream* stream)
{
    return ReadFloat(stream, x) && ReadFloat(stream, y) && ReadFloat(stream, z) && ReadFloat(stream, w);
}

bool Vec4::Write(Stream* stream) const
{
    return WriteFloat(stream, x) && WriteFloat(stream, y) && WriteFloat(stream, z) && WriteFloat(stream, w);
}

bool IsCollinear(const Vec3& a, const Vec3& b, const Vec3& c, float tolerance)
{
    Vec3 ab = b - a;
    Vec3 ac = c - a;
    float lengthSquared = ac.LengthSquared();
    if (lengthSquared == 0.0f)
        return true;
    // The fraction along ac is not clamped, so b may lie beyond either end. With a = (0, 0, 0), b
    // = (1, 1, 0), c = (2, 0, 0), d is 0.5 and the remainder (0, 1, 0) passes for a tolerance of
    // 1.
    float d = Dot(ab, ac) / lengthSquared;
    return (ab - ac * d).LengthSquared() <= tolerance * tolerance;
}

} // namespace Geom
