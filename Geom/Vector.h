// Geom vector types: Vec2, Vec3, Vec4 (float), DVec2, DVec3, DVec4 (double)
// and IVec2 (int). Every part of the system stores positions, directions,
// sizes and colours in them. Plain values, fields in order, copied freely.
//
// Conventions shared by all Geom code: right-handed coordinates with x
// forward, y left and z up; angles in degrees at every interface; row vectors
// (v' = v x M). Equality is exact float comparison (+0 == -0, NaN never equal).
// Normalize leaves a zero vector as is; the "Safe" forms divide by
// (length + 1) when the length is exactly 0, so zero stays zero.
// kHuge (1e37) marks empty boxes and misses of distance queries.
// Stream form (Read, Write): the components in field order, each one 4-byte
// transfer of its little-endian float bits; true only when every transfer
// moved 4 bytes, stopping at the first that did not. Vec2 and Vec3 are hash
// keys: equal vectors hash alike (zeros are folded) and NaN never matches.
#pragma once

#include "Core/Containers/HashKey.h"

#include <cmath>
#include <cstdint>

class Stream;

namespace Geom {

constexpr float kHuge = 1e37f;
constexpr float kDegToRad = 0.017453292f;
constexpr double kDegToRadDouble = 0.017453292519943295;
constexpr float kRadToDeg = 57.29578f;

// Truncates toward zero like a cast, but defined for every input: NaN gives
// 0 and values beyond the 64-bit range saturate. Coordinates from imported
// files go through it before they become cell indices or codes.
inline int64_t TruncateToInt64(float f)
{
    if (f != f)
        return 0;
    if (f >= 9223372036854775808.0f)
        return INT64_MAX;
    if (f < -9223372036854775808.0f)
        return INT64_MIN;
    return int64_t(f);
}

struct Mat2;
struct Mat3;
struct Mat4;
struct Vec3;
struct DVec2;
struct DVec3;

struct Vec2 {
    float x, y;

    static Vec2 FromDVec2(const DVec2& v);

    float& operator[](int i) { return i == 0 ? x : y; }
    float operator[](int i) const { return i == 0 ? x : y; }

    Vec2 operator+(const Vec2& b) const { return { x + b.x, y + b.y }; }
    Vec2 operator-(const Vec2& b) const { return { x - b.x, y - b.y }; }
    Vec2 operator*(float s) const { return { x * s, y * s }; }
    Vec2 operator/(float s) const { return { x / s, y / s }; }
    Vec2 operator-() const { return { -x, -y }; }
    Vec2& operator+=(const Vec2& b) { x += b.x; y += b.y; return *this; }
    Vec2& operator-=(const Vec2& b) { x -= b.x; y -= b.y; return *this; }
    Vec2& operator*=(float s) { x *= s; y *= s; return *this; }
    bool operator==(const Vec2& b) const { return x == b.x && y == b.y; }
    bool operator!=(const Vec2& b) const { return !(*this == b); }

    float LengthSquared() const { return x * x + y * y; }
    float Length() const { return std::sqrt(LengthSquared()); }

    // (value, x, y) for axis 0, (x, value, y) for axis 1, else (x, y, value).
    Vec3 InsertAxis(int axis, float value) const;
    // v = v x M.
    void Transform(const Mat2& m);
    uint32_t Hash() const;
    bool Read(Stream* stream);
    bool Write(Stream* stream) const;
};

struct Vec3 {
    float x, y, z;

    static Vec3 FromDVec3(const DVec3& v);

    float& operator[](int i) { return i == 0 ? x : i == 1 ? y : z; }
    float operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }

    Vec3 operator+(const Vec3& b) const { return { x + b.x, y + b.y, z + b.z }; }
    Vec3 operator-(const Vec3& b) const { return { x - b.x, y - b.y, z - b.z }; }
    Vec3 operator*(float s) const { return { x * s, y * s, z * s }; }
    Vec3 operator/(float s) const { return { x / s, y / s, z / s }; }
    Vec3 operator-() const { return { -x, -y, -z }; }
    Vec3& operator+=(const Vec3& b) { x += b.x; y += b.y; z += b.z; return *this; }
    Vec3& operator-=(const Vec3& b) { x -= b.x; y -= b.y; z -= b.z; return *this; }
    Vec3& operator*=(float s) { x *= s; y *= s; z *= s; return *this; }
    Vec3& operator/=(float s) { x /= s; y /= s; z /= s; return *this; }
    bool operator==(const Vec3& b) const { return x == b.x && y == b.y && z == b.z; }
    bool operator!=(const Vec3& b) const { return !(*this == b); }

    float LengthSquared() const { return x * x + y * y + z * z; }
    float Length() const { return std::sqrt(LengthSquared()); }

    // Normalises in place (a zero vector stays zero); returns the old length.
    float Normalize();
    Vec3 Normalized() const { Vec3 v = *this; v.Normalize(); return v; }
    Vec3 NormalizedSafe() const;
    // this -= other * (this . other) / (other . other); other must not be zero.
    void Orthogonalize(const Vec3& other);
    // (yaw, pitch, 0) in degrees of this direction.
    Vec3 ToAngles() const;
    // (y, z) for axis 0, (x, z) for axis 1, else (x, y).
    Vec2 DropAxis(int axis) const;
    // Of the three axes listed in row `row` of the axis-order table (row 0:
    // x, y, z; rows 1-5 the other orders; any other row counts as 0), the one
    // with the largest absolute component; ties go to the earlier listed axis.
    int DominantAxis(int row = 0) const;
    // v = v x M.
    void MultiplyMat3(const Mat3& m);
    uint32_t Hash() const;
    // 63-bit Z-curve code of the point scaled by `scale` (see Morton.cpp).
    uint64_t MortonCode(float scale) const;
    bool Read(Stream* stream);
    bool Write(Stream* stream) const;
};

inline Vec3 operator*(float s, const Vec3& v) { return v * s; }
inline float Dot(const Vec2& a, const Vec2& b) { return a.x * b.x + a.y * b.y; }
inline float Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 Cross(const Vec3& a, const Vec3& b)
{
    return { a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x };
}
// Whether b lies within `tolerance` of the line through a and c. When a and c
// coincide every line through them holds b, so the answer is true.
bool IsCollinear(const Vec3& a, const Vec3& b, const Vec3& c, float tolerance);

inline Vec3 Min(const Vec3& a, const Vec3& b)
{
    return { a.x < b.x ? a.x : b.x, a.y < b.y ? a.y : b.y, a.z < b.z ? a.z : b.z };
}
inline Vec3 Max(const Vec3& a, const Vec3& b)
{
    return { a.x > b.x ? a.x : b.x, a.y > b.y ? a.y : b.y, a.z > b.z ? a.z : b.z };
}

struct Vec4 {
    float x, y, z, w;

    float& operator[](int i) { return i == 0 ? x : i == 1 ? y : i == 2 ? z : w; }
    float operator[](int i) const { return i == 0 ? x : i == 1 ? y : i == 2 ? z : w; }

    Vec4 operator+(const Vec4& b) const { return { x + b.x, y + b.y, z + b.z, w + b.w }; }
    Vec4 operator-(const Vec4& b) const { return { x - b.x, y - b.y, z - b.z, w - b.w }; }
    Vec4 operator*(float s) const { return { x * s, y * s, z * s, w * s }; }
    Vec4 operator-() const { return { -x, -y, -z, -w }; }
    bool operator==(const Vec4& b) const { return x == b.x && y == b.y && z == b.z && w == b.w; }
    bool operator!=(const Vec4& b) const { return !(*this == b); }

    Vec3 XYZ() const { return { x, y, z }; }
    // x, y, z zero-safe normalised as a 3-vector; w unchanged.
    Vec4 NormalizedXYZ() const;
    // Divides all four components by s unless s is 0.
    void Divide(float s);
    // v x M with all four rows.
    static Vec4 MultiplyMat4(const Vec4& v, const Mat4& m);
    uint32_t Hash() const;
    bool Read(Stream* stream);
    bool Write(Stream* stream) const;
};

inline float Dot(const Vec4& a, const Vec4& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

struct DVec2 {
    double x, y;

    static DVec2 FromVec3XY(const Vec3& v) { return { v.x, v.y }; }

    DVec2 operator+(const DVec2& b) const { return { x + b.x, y + b.y }; }
    DVec2 operator-(const DVec2& b) const { return { x - b.x, y - b.y }; }
    DVec2 operator*(double s) const { return { x * s, y * s }; }
    bool operator==(const DVec2& b) const { return x == b.x && y == b.y; }
};

struct DVec3 {
    double x, y, z;

    static DVec3 FromVec3(const Vec3& v) { return { v.x, v.y, v.z }; }

    double& operator[](int i) { return i == 0 ? x : i == 1 ? y : z; }
    double operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }

    DVec3 operator+(const DVec3& b) const { return { x + b.x, y + b.y, z + b.z }; }
    DVec3 operator-(const DVec3& b) const { return { x - b.x, y - b.y, z - b.z }; }
    DVec3 operator*(double s) const { return { x * s, y * s, z * s }; }
    bool operator==(const DVec3& b) const { return x == b.x && y == b.y && z == b.z; }

    double LengthSquared() const { return x * x + y * y + z * z; }
    double Length() const { return std::sqrt(LengthSquared()); }
};

inline double Dot(const DVec3& a, const DVec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline DVec3 Cross(const DVec3& a, const DVec3& b)
{
    return { a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x };
}

struct DVec4 {
    double x, y, z, w;

    bool operator==(const DVec4& b) const { return x == b.x && y == b.y && z == b.z && w == b.w; }
};

struct IVec2 {
    int32_t x, y;

    bool operator==(const IVec2& b) const { return x == b.x && y == b.y; }
    bool operator!=(const IVec2& b) const { return !(*this == b); }
    uint32_t Hash() const;
};

// One float as a 4-byte transfer; the vector and matrix forms are built of it.
bool ReadFloat(Stream* stream, float& value);
bool WriteFloat(Stream* stream, float value);

inline Vec2 Vec2::FromDVec2(const DVec2& v) { return { float(v.x), float(v.y) }; }
inline Vec3 Vec3::FromDVec3(const DVec3& v) { return { float(v.x), float(v.y), float(v.z) }; }

} // namespace Geom

// Vector keys: the vector hash, which folds -0 into +0, and exact float
// equality, so (0, -0, 0) finds (0, 0, 0) and a NaN key never finds itself.
template<>
struct HashKeyTraits<Geom::Vec2> {
    static uint32_t Hash(const Geom::Vec2& key) { return key.Hash(); }
    static bool Equal(const Geom::Vec2& a, const Geom::Vec2& b) { return a == b; }
};

template<>
struct HashKeyTraits<Geom::Vec3> {
    static uint32_t Hash(const Geom::Vec3& key) { return key.Hash(); }
    static bool Equal(const Geom::Vec3& a, const Geom::Vec3& b) { return a == b; }
};
