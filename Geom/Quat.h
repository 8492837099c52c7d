// Quaternions: the orientations of actors, bones, cameras and physics bodies.
// (x, y, z) is the vector part and w the scalar part; a rotation by a about
// the unit axis u is (u sin(a/2), cos(a/2)), and q and -q are the same
// rotation. ToMat3 gives the row-vector matrix, so v x ToMat3(q) = q v q*.
// Angles are in degrees. Pack64 stores a unit quaternion in 50 bits (the
// "smallest three" scheme) for animation data.
#pragma once

#include "Geom/Matrix.h"

namespace Geom {

struct Quat {
    float x, y, z, w;

    bool operator==(const Quat& b) const { return x == b.x && y == b.y && z == b.z && w == b.w; }

    static Quat FromMat3(const Mat3& m);
    Mat3 ToMat3() const;
    // The axis is zero-safe normalised first: a zero axis gives (0, 0, 0, cos(a/2)).
    static Quat FromAxisAngle(float degrees, const Vec3& axis);
    // The axis is used as given; callers pass unit axes.
    static Quat FromAngleAxisUnit(float degrees, const Vec3& axis);
    void ToAxisAngle(float& degrees, Vec3& axis) const;
    // Leaves a quaternion of length at most 1e-37 unchanged.
    void Normalize();
    // Moves toward `to` by t along the shorter arc and renormalises; t is not clamped.
    void Nlerp(const Quat& to, float t);
    // q += 0.5 (q * (omega, 0)), not renormalised.
    void ApplyAngularVelocity(const Vec3& omega);
    Vec3 Rotate(const Vec3& v) const;
    // Index 0-3 of the component of largest magnitude; ties go to the lowest.
    int LargestComponent() const;
    uint64_t Pack64() const;
    void Unpack64(uint64_t bits);
};

struct DQuat {
    double x, y, z, w;

    static DQuat FromAngleAxisUnit(double degrees, const DVec3& axis);
    DMat3 ToDMat3() const;
};

} // namespace Geom
