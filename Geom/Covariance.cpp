/*
 * The covariance functions find the mean first, then sum outer products of the offsets from it.
 * Their result is symmetric, which the eigen routines rely on: SymmetricEigenvalues reads only the
 * diagonal and upper triangle. SymmetricEigenvectors takes those values and writes one vector for
 * each, in the same order.
 */
#include "Geom/Covariance.h"

namespace Geom {

Mat3 Covariance3(const Vec3* points, int32_t n)
{
    Vec3 mean = { 0, 0, 0 };
    for (int32_t i = 0; i < n; i++)
        mean += points[i];
    mean /= float(n);
    Mat3 c = {};
    for (int32_t k = 0; k < n; k++) {
        Vec3 d = points[k] - mean;
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++)
                c[i][j] += d[j] * d[i];
    }
    c.Scale(1.0f / float(n - 1));
    return c;
}

Mat2 Covariance2(const Vec2* points, int32_t n)
{
    Vec2 mean = { 0, 0 };
    for (int32_t i = 0; i < n; i++)
        mean += points[i];
    mean = mean / float(n);
    Mat2 c = {};
    for (int32_t k = 0; k < n; k++) {
        Vec2 d = points[k] - mean;
        for (int i = 0; i < 2; i++)
            for (int j = 0; j < 2; j++)
                c[i][j] += d[j] * d[i];
    }
    float k = 1.0f / float(n - 1);
    c[0] *= k;
    c[1] *= k;
    return c;
}

Mat3 WeightedCovariance3(const WeightedPoint* items, int32_t n)
{
    float total = 0.0f;
    for (int32_t i = 0; i < n; i++)
        total += items[i].w;
    Vec3 mean = { 0, 0, 0 };
    float squares = 0.0f;
    for (int32_t i = 0; i < n; i++) {
        float w = items[i].w / total;
        mean += items[i].p * w;
        squares += w * w;
    }
    Mat3 c = {};
    for (int32_t k = 0; k < n; k++) {
        float w = items[k].w / total;
        Vec3 d = items[k].p - mean;
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++)
                c[i][j] += w * d[j] * d[i];
    }
    // At least two items must carry weight, or squares is 1 and the divisor zero. Four equal
    // weights give squares 0.25 and a factor of 0.25 / 0.75 = 1/3, matching Covariance3's 1 / (n -
    // 1).
    c.Scale(1.0f / (1.0f - squares));
    return c;
}

// Trigonometric closed form: the eigenvalues of B = (M - qI) / p are
// 2 cos(phi + 2k pi / 3) with cos(3 phi) = det(B) / 2.
Vec3 Mat3::SymmetricEigenvalues() const
{
    const Mat3& m = *this;
    float p1 = m[0].y * m[0].y + m[0].z * m[0].z + m[1].z * m[1].z;
    // A matrix this close to diagonal has its diagonal as eigenvalues, sorted here largest first.
    // Leaving early also keeps p above zero for the division below.
    if (std::fabs(p1) <= 1e-37f) {
        float a = m[0].x, b = m[1].y, c = m[2].z, t;
        if (a < b) { t = a; a = b; b = t; }
        if (b < c) { t = b; b = c; c = t; }
        if (a < b) { t = a; a = b; b = t; }
        return { a, b, c };
    }
    float q = Trace() / 3.0f;
    float d0 = m[0].x - q, d1 = m[1].y - q, d2 = m[2].z - q;
    float p = std::sqrt((d0 * d0 + d1 * d1 + d2 * d2 + 2.0f * p1) / 6.0f);
    Mat3 b = { { { d0, m[0].y, m[0].z }, { m[0].y, d1, m[1].z }, { m[0].z, m[1].z, d2 } } };
    b.Scale(1.0f / p);
    float r = b.Determinant() / 2.0f;
    // Rounding can push r slightly beyond -1 or 1, where acos returns NaN.
    r = r < -1.0f ? -1.0f : r > 1.0f ? 1.0f : r;
    float phi = std::acos(r) / 3.0f;
    // phi lies between 0 and pi / 3, so l1 is the largest and l3 the smallest; the trace gives the
    // middle one. Rows (2,1,0), (1,2,0), (0,0,2) give q = 2, r = 0, phi = pi / 6 and the values 3,
    // 2, 1.
    float l1 = q + 2.0f * p * std::cos(phi);
    float l3 = q + 2.0f * p * std::cos(phi + 2.0943952f);
    return { l1, 3.0f * q - l1 - l3, l3 };
}

// Each column of adj(M - lambda I) lies along the eigenvector of lambda; the
// column holding the adjugate's largest element is the best conditioned.
int Mat3::SymmetricEigenvectors(const float eigenvalues[3], Vec3 out[3]) const
{
    for (int e = 0; e < 3; e++) {
        Mat3 a = *this;
        a[0].x -= eigenvalues[e];
        a[1].y -= eigenvalues[e];
        a[2].z -= eigenvalues[e];
        Mat3 adjugate = a.Adjugate();
        int bestColumn = 0;
        float best = -1.0f;
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++)
                if (std::fabs(adjugate[i][j]) > best) {
                    best = std::fabs(adjugate[i][j]);
                    bestColumn = j;
                }
        // For diag(3, 2, 1) and eigenvalue 3 the adjugate is diag(2, 0, 0), so column 0 is chosen
        // and normalises to (1, 0, 0).
        out[e] = Vec3{ adjugate[0][bestColumn], adjugate[1][bestColumn], adjugate[2][bestColumn] }.NormalizedSafe();
    }
    return 3;
}

} // namespace Geom

