// The ray-triangle test of the lightmap baker's traces (and of the spatial
// benchmarks that time it): Moller-Trumbore over a corner A and the edges
// E1 = B - A, E2 = C - A, which the callers keep per triangle so that a test
// reads one record. The rule, with ray origin O and direction D:
//   h = D x E2, det = E1 . h (0 misses), w = O - A, u = (w . h) / det,
//   q = w x E1, v = (D . q) / det, t = (E2 . q) / det;
//   a miss when u < -tolerance, v < -tolerance, u + v > 1 + tolerance,
//   t <= nearest or t >= kHuge (a NaN t misses too).
// Kd-tree element tests call it for every candidate, and most candidates
// miss: the numerators are first compared with det scaled by each bound, with
// a margin of 1e-5 relative that float rounding cannot cross, so clear misses
// (and hits not nearer than `best`) leave without a division. Whatever passes
// is divided exactly as written above, so every answer is the one the plain
// formula gives.
#pragma once

#include "Geom/Vector.h"

#include <cmath>

namespace Geom {

struct RayTriangleBounds {
    float tolerance;  // barycentric slack that closes cracks along shared edges
    float nearest;    // hits at or below this distance are ignored
};

// t of the hit and its barycentric weights u (of B) and v (of C), or kHuge.
// A result at or beyond `best` may come back as kHuge instead: callers that
// keep only hits below their best cannot tell the difference.
inline float RayTriangle(const Vec3& origin, const Vec3& direction, const Vec3& a, const Vec3& e1, const Vec3& e2,
                         const RayTriangleBounds& bounds, float best, float& u, float& v)
{
    Vec3 h = Cross(direction, e2);
    float det = Dot(e1, h);
    if (det == 0)
        return kHuge;
    Vec3 w = origin - a;
    float nu = Dot(w, h);
    Vec3 q = Cross(w, e1);
    float nv = Dot(direction, q);
    float nt = Dot(e2, q);

    // The quick rejection, on numerators turned to a positive denominator.
    // Below 1e-30 the scaled bounds could lose precision to underflow, and
    // infinities or NaNs fail every comparison: both go to the exact test.
    float scale = std::fabs(det);
    if (scale > 1e-30f) {
        float sign = det > 0 ? 1.0f : -1.0f;
        float su = nu * sign;
        float sv = nv * sign;
        float st = nt * sign;
        float edge = bounds.tolerance * scale * 1.00001f;
        float sum = (1.0f + bounds.tolerance) * scale * 1.00001f;
        float near = bounds.nearest * scale * 0.99999f;
        float far = best * scale * 1.00001f;
        if ((su < -edge) | (sv < -edge) | (su + sv > sum) | (st < near) | (st > far))
            return kHuge;
    }

    u = nu / det;
    v = nv / det;
    float t = nt / det;
    if (u < -bounds.tolerance || v < -bounds.tolerance || u + v > 1.0f + bounds.tolerance)
        return kHuge;
    if (!(t > bounds.nearest) || t >= kHuge)
        return kHuge;
    return t;
}

} // namespace Geom
