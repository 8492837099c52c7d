/*
 * Builds, converts, blends and packs quaternions and rotates vectors with them. The two matrix
 * conversions share one row-vector sign convention, so a sign changed in one must change in the
 * other. ToMat3 and Rotate assume unit length; Nlerp and Unpack64 restore it, while after
 * ApplyAngularVelocity the call to Normalize is left to the caller.
 */
#include "Geom/Quat.h"

namespace Geom {

Quat Quat::FromMat3(const Mat3& m)
{
    Quat q;
    float t = m.Trace();
    // Each branch takes the root for a component that is not small, so the division by s does not
    // magnify rounding. Here s is 2w and k is 1 / (4w): the identity has t = 3, s = 2, k = 0.25
    // and w = 1.
    if (t > 0.0f) {
        float s = std::sqrt(t + 1.0f);
        float k = 0.5f / s;
        q = { (m[1].z - m[2].y) * k, (m[2].x - m[0].z) * k, (m[0].y - m[1].x) * k, s * 0.5f };
    } else if (m[0].x > m[1].y && m[0].x > m[2].z) {
        // s is 2x here. A half turn about x has the diagonal (1, -1, -1), so s = sqrt(4) = 2 and x
        // = 1.
        float s = std::sqrt(m[0].x - m[1].y - m[2].z + 1.0f);
        float k = 0.5f / s;
        q = { s * 0.5f, (m[1].x + m[0].y) * k, (m[2].x + m[0].z) * k, (m[1].z - m[2].y) * k };
    } else if (m[1].y > m[2].z) {
        float s = std::sqrt(m[1].y - m[0].x - m[2].z + 1.0f);
        float k = 0.5f / s;
        q = { (m[0].y + m[1].x) * k, s * 0.5f, (m[2].y + m[1].z) * k, (m[2].x - m[0].z) * k };
    } else {
        float s = std::sqrt(m[2].z - m[0].x - m[1].y + 1.0f);
        float k = 0.5f / s;
        q = { (m[2].x + m[0].z) * k, (m[2].y + m[1].z) * k, s * 0.5f, (m[0].y - m[1].x) * k };
    }
    return q;
}

Mat3 Quat::ToMat3() const
{
    return { { { 1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y) },
               { 2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x) },
               { 2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y) } } };
}

Quat Quat::FromAxisAngle(float degrees, const Vec3& axis)
{
    return FromAngleAxisUnit(degrees, axis.NormalizedSafe());
}

Quat Quat::FromAngleAxisUnit(float degrees, const Vec3& axis)
{
    float h = degrees * 0.5f * kDegToRad;
    float s = std::sin(h);
    return { axis.x * s, axis.y * s, axis.z * s, std::cos(h) };
}

void Quat::ToAxisAngle(float& degrees, Vec3& axis) const
{
    // Rounding can leave w just past 1, where acos would give NaN.
    float c = w < -1.0f ? -1.0f : w > 1.0f ? 1.0f : w;
    degrees = 2.0f * std::acos(c) * kRadToDeg;
    axis = { x, y, z };
    axis.Normalize();
}

void Quat::Normalize()
{
    float length = std::sqrt(x * x + y * y + z * z + w * w);
    if (std::fabs(length) <= 1e-37f)
        return;
    float k = 1.0f / length;
    x *= k;
    y *= k;
    z *= k;
    w *= k;
}

void Quat::Nlerp(const Quat& to, float t)
{
    // A negative dot product means the two are more than a right angle apart as 4-vectors; the
    // equal rotation -q is nearer.
    if (x * to.x + y * to.y + z * to.z + w * to.w < 0.0f)
        *this = { -x, -y, -z, -w };
    x += (to.x - x) * t;
    y += (to.y - y) * t;
    z += (to.z - z) * t;
    w += (to.w - w) * t;
    Normalize();
}

void Quat::ApplyAngularVelocity(const Vec3& omega)
{
    // The old components are needed for all four sums. The length grows by the factor sqrt(1 +
    // |omega|^2 / 4), so an omega of length 0.2 stretches it about 1.005 times.
    Quat o = *this;
    x += 0.5f * (o.w * omega.x + o.y * omega.z - o.z * omega.y);
    y += 0.5f * (o.w * omega.y + o.z * omega.x - o.x * omega.z);
    z += 0.5f * (o.w * omega.z + o.x * omega.y - o.y * omega.x);
    w += 0.5f * (-o.x * omega.x - o.y * omega.y - o.z * omega.z);
}

Vec3 Quat::Rotate(const Vec3& v) const
{
    Vec3 u = { x, y, z };
    // This is q v q* written out for a unit q: v + 2w (u x v) + 2u x (u x v), with t = 2 (u x v)
    // used twice.
    Vec3 t = Cross(u, v) * 2.0f;
    return v + t * w + Cross(u, t);
}

int Quat::LargestComponent() const
{
    const float c[4] = { x, y, z, w };
    int best = 0;
    for (int i = 1; i < 4; i++)
        if (std::fabs(c[i]) > std::fabs(c[best]))
            best = i;
    return best;
}

// Bits 14-29, 30-45 and 46-61 hold the three smaller components divided by
// the largest, mapped from [-1, 1] to 0-65535; bits 62-63 the largest one's index.
uint64_t Quat::Pack64() const
{
    float c[4] = { x, y, z, w };
    int largest = LargestComponent();
    if (c[largest] < 0.0f)
        for (float& v : c)
            v = -v;
    uint64_t bits = uint64_t(largest) << 62;
    int shift = 14;
    for (int i = 0; i < 4; i++) {
        if (i == largest)
            continue;
        // A ratio of -1 gives 0, 0 gives 32768 and 1 gives 65536, which the clamp below turns into
        // 65535. q and -q have the same ratios and pack alike.
        float scaled = (c[i] / c[largest] + 1.0f) * 32768.0f;
        // Rounded half away from zero, then clamped; a NaN ratio packs as 0.
        float rounded = scaled < 0.0f ? scaled - 0.5f : scaled + 0.5f;
        uint64_t u = rounded >= 65535.0f ? 65535 : rounded >= 0.0f ? uint64_t(rounded) : 0;
        bits |= u << shift;
        shift += 16;
    }
    return bits;
}

void Quat::Unpack64(uint64_t bits)
{
    int largest = int(bits >> 62);
    float c[4];
    int shift = 14;
    for (int i = 0; i < 4; i++) {
        if (i == largest) {
            // The ratio of the largest component to itself. It keeps the length below at 1 or
            // more, and the unpacked quaternion has this component positive whatever sign was
            // packed.
            c[i] = 1.0f;
            continue;
        }
        int u = int((bits >> shift) & 0xFFFF);
        c[i] = float(u - 32768) * (1.0f / 32768.0f);
        shift += 16;
    }
    float length = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2] + c[3] * c[3]);
    *this = { c[0] / length, c[1] / length, c[2] / length, c[3] / length };
}

DQuat DQuat::FromAngleAxisUnit(double degrees, const DVec3& axis)
{
    double h = degrees * 0.5 * kDegToRadDouble;
    double s = std::sin(h);
    return { axis.x * s, axis.y * s, axis.z * s, std::cos(h) };
}

DMat3 DQuat::ToDMat3() const
{
    // Same layout as Quat::ToMat3, so a change to either belongs in both.
    return { { { 1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y) },
               { 2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x) },
               { 2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y) } } };
}

} // namespace Geom
