// Covariance of point sets and the eigen decomposition of symmetric 3x3
// matrices: principal axes for the texture compressors, the model code and
// the lightmap baker's charts. The eigen routines are Mat3 members
// (SymmetricEigenvalues, SymmetricEigenvectors) and live in Covariance.cpp.
#pragma once

#include "Geom/Matrix.h"

namespace Geom {

// A point with a weight, as WeightedCovariance3 reads it.
struct WeightedPoint {
    Vec3 p;
    float w;
};

// Sample covariance (divided by n - 1); n must be at least 2.
Mat3 Covariance3(const Vec3* points, int32_t n);
Mat2 Covariance2(const Vec2* points, int32_t n);
// Unbiased weighted covariance: weights normalised to sum 1, divided by
// 1 - sum of squared normalised weights.
Mat3 WeightedCovariance3(const WeightedPoint* items, int32_t n);

} // namespace Geom
