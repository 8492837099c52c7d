// Geom matrices: Mat2, Mat3, Mat4 (float) and DMat2, DMat3, DMat4 (double),
// stored as rows. Every transform of the system uses them: object and bone
// transforms, view and projection matrices, orientation frames.
//
// Row vectors: v' = v x M, and A x B applies A first. A Mat3 used as a frame
// holds the images of the x, y and z axes (forward, left, up) in its rows; a
// Mat4 holds its translation in row 3 as (x, y, z, 1). Projections map a
// view space looking along +z to clip space with w = view z and depth -1 at
// the near plane, +1 at the far plane. Angles are in degrees. Inverses do
// not test the determinant: a singular matrix gives non-finite elements.
// m[i][j] is row i, column j.
#pragma once

#include "Geom/Vector.h"

namespace Geom {

struct Quat;

struct Mat2 {
    Vec2 rows[2];

    static const Mat2 Identity;
    static const Mat2 Dither;

    Vec2& operator[](int i) { return rows[i]; }
    const Vec2& operator[](int i) const { return rows[i]; }

    // Rows (c, s), (-s, c): turns x toward y under v x M; 0 gives Identity.
    static Mat2 Rotation(float degrees);
    float Determinant() const { return rows[0].x * rows[1].y - rows[0].y * rows[1].x; }
    void Adjugate();
    void Transpose();
};

struct Mat3 {
    Vec3 rows[3];

    static const Mat3 Identity;
    static const Mat3 AxisChange;
    static const Mat3 Dither;

    Vec3& operator[](int i) { return rows[i]; }
    const Vec3& operator[](int i) const { return rows[i]; }

    static Mat3 Diagonal(const Vec3& v);
    static Mat3 Multiply(const Mat3& a, const Mat3& b);
    void MultiplyInPlace(const Mat3& b) { *this = Multiply(*this, b); }
    Mat3 Scaled(float s) const;
    void Scale(float s) { *this = Scaled(s); }
    // Divides every element by s unless s is 0.
    void Divide(float s);
    // M x v for a column vector: each row dotted with v.
    Vec3 Transform(const Vec3& v) const;
    Mat3 Adjugate() const;
    float Determinant() const;
    Mat3 Inverse() const;
    Mat3 Transposed() const;
    void Transpose() { *this = Transposed(); }
    float Trace() const { return rows[0].x + rows[1].y + rows[2].z; }

    // Yaw about +z, then pitch about the left axis (positive raises forward
    // toward +z), then roll about the forward axis.
    static Mat3 FromYawPitchRoll(float yaw, float pitch, float roll);
    // (yaw, pitch, roll), the inverse of FromYawPitchRoll.
    Vec3 ToAngles() const;
    static Mat3 FromForwardUp(const Vec3& forward, const Vec3& up) { return FromAxes(forward, up, 1); }
    // Mode 1: a to row 0, b to row 2; mode 2: a to row 0, b to row 1; any
    // other mode: a to row 1, b to row 2. b is made orthogonal to a, both are
    // normalised and the third row completes a right-handed frame.
    static Mat3 FromAxes(const Vec3& a, const Vec3& b, int mode);

    // The rows in the vector stream form, stopping at the first failure.
    bool Read(Stream* stream);
    bool Write(Stream* stream) const;

    // Closed-form eigenvalues of a symmetric matrix, largest first (only the
    // diagonal and the upper triangle are read).
    Vec3 SymmetricEigenvalues() const;
    // One unit eigenvector per given eigenvalue, in the same order; returns 3.
    int SymmetricEigenvectors(const float eigenvalues[3], Vec3 out[3]) const;
};

struct Mat4 {
    Vec4 rows[4];

    static const Mat4 Identity;
    static const Mat4 AxisChange;
    static const Mat4 Dither;

    Vec4& operator[](int i) { return rows[i]; }
    const Vec4& operator[](int i) const { return rows[i]; }

    static Mat4 FromMat3(const Mat3& m);
    Mat3 GetMat3() const;
    Vec3 GetTranslation() const { return rows[3].XYZ(); }
    void SetTranslation(const Vec3& v) { rows[3] = { v.x, v.y, v.z, 1.0f }; }
    // p x M with w = 1 (the translation row is added).
    Vec3 TransformPoint(const Vec3& p) const;
    // d x M with w = 0.
    Vec3 TransformDirection(const Vec3& d) const;

    static Mat4 Multiply(const Mat4& a, const Mat4& b);
    // this = this x b; b may be this matrix itself.
    void MultiplyInPlace(const Mat4& b) { *this = Multiply(*this, b); }
    void Scale(float s);
    Mat4 Transposed() const;
    void Transpose() { *this = Transposed(); }
    Mat4 Inverse() const;
    void Invert() { *this = Inverse(); }
    // Inverts the upper 3x3 and the translation; the fourth column is taken
    // to be (0, 0, 0, 1) whatever it holds.
    Mat4 InverseAffine() const;
    // Translation from row 3, scale from the column lengths of the upper
    // 3x3, rotation from the column-normalised 3x3.
    void Decompose(Quat& rotation, Vec3& translation, Vec3& scale) const;

    static Mat4 Ortho(float left, float top, float right, float bottom, float near, float far);
    static Mat4 Frustum(float left, float top, float right, float bottom, float near, float far);
    // fov is the horizontal field of view in degrees; callers pass zoom 1.
    static Mat4 Perspective(float fov, float aspect, float near, float far, float zoom);
    // Horizontal field of view in degrees whose vertical half-angle has the
    // tangent 3 / (4 zoom): 90 at aspect 4:3 and zoom 1.
    static float HorizontalFov(float aspect, float zoom);
    static Mat4 FromYawPitchRoll(float yaw, float pitch, float roll);

    // The rows in the vector stream form, stopping at the first failure.
    bool Read(Stream* stream);
    bool Write(Stream* stream) const;
};

struct DMat2 {
    DVec2 rows[2];

    static const DMat2 Identity;
    static const DMat2 Dither;
};

struct DMat3 {
    DVec3 rows[3];

    static const DMat3 Identity;
    static const DMat3 AxisChange;
    static const DMat3 Dither;

    DVec3& operator[](int i) { return rows[i]; }
    const DVec3& operator[](int i) const { return rows[i]; }

    static DMat3 Multiply(const DMat3& a, const DMat3& b);
    static DMat3 FromYawPitchRoll(double yaw, double pitch, double roll);
};

struct DMat4 {
    DVec4 rows[4];

    static const DMat4 Identity;
    static const DMat4 AxisChange;
    static const DMat4 Dither;
};

} // namespace Geom
