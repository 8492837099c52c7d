// Ray picks against the editor map: the first poly a view ray meets, the hit
// distance on one poly, and the point the 3D cursor snaps to. The pick is a
// linear scan over every brush and poly; the bounds test rejects most polys
// before any triangle is touched.
#include "editor/map/EdMap.h"

#include <cmath>

// Bounds are grown by the plane tolerance so that hits on a poly's edge or on
// a flat poly (a box of no thickness) are not lost to rounding.
static constexpr float kBoundsSlack = 1.0f / 1152.0f;

// The bounds of the poly grown by the slack, tested against the ray.
static bool RayEntersBounds(const Geom::Ray3& ray, const EdPoly& poly, float maxDistance)
{
    Geom::Box3 box = poly.bounds;
    box.Inflate(kBoundsSlack);
    return box.IntersectRay(ray, maxDistance);
}

// Front side of (a, b, c) for a ring that runs clockwise seen from the front.
static Geom::Vec3 TriangleNormal(const Geom::Vec3& a, const Geom::Vec3& b, const Geom::Vec3& c)
{
    return Geom::Cross(c - a, b - a).NormalizedSafe();
}

static bool IsHit(float t) { return t >= 0.0f && t < Geom::kHuge; }

// The nearest hit on the triangles of a patch's tessellation cells.
static float HitPatch(const Geom::Ray3& ray, const EdPoly& poly, float tolerance, bool backfaces, Geom::Vec3& normal)
{
    int32_t width = poly.tessWidth;
    int32_t rows = poly.GetTessHeight();
    float best = Geom::kHuge;
    for (int32_t r = 0; r + 1 < rows; r++) {
        for (int32_t j = 0; j + 1 < width; j++) {
            const EdPolyVertex* corner[4] = { &poly.tessVerts[r * width + j], &poly.tessVerts[r * width + j + 1],
                                              &poly.tessVerts[(r + 1) * width + j + 1],
                                              &poly.tessVerts[(r + 1) * width + j] };
            const int* pattern = EdPoly::GetQuadTriangles(j, r, *corner[0]);
            for (int k = 0; k < 6; k += 3) {
                const Geom::Vec3& a = corner[pattern[k]]->pos;
                const Geom::Vec3& b = corner[pattern[k + 1]]->pos;
                const Geom::Vec3& c = corner[pattern[k + 2]]->pos;
                Geom::Vec3 n = TriangleNormal(a, b, c);
                if (n.x == 0.0f && n.y == 0.0f && n.z == 0.0f)
                    continue;
                if (!backfaces && Geom::Dot(n, ray.c - a) < 0.0f)
                    continue;
                float u, v;
                float t = ray.IntersectTriangle(a, b, c, u, v, tolerance);
                if (IsHit(t) && t < best) {
                    best = t;
                    normal = n;
                }
            }
        }
    }
    return best;
}

float EdMap::RayHitPolyTest(const Geom::Ray3& ray, const EdPoly& poly, float maxDistance, float tolerance,
                            bool twoSided, Geom::Vec3& normal) const
{
    bool backfaces = twoSided || settings.showBackfaces || (poly.flags & EdPoly::BothSided);
    if (!backfaces && !poly.IsPatch()) {
        float d = poly.plane.Distance(ray.c);
        if (std::fabs(d) <= kBoundsSlack || d < 0.0f)
            return Geom::kHuge;
    }
    if (!RayEntersBounds(ray, poly, maxDistance))
        return Geom::kHuge;
    if (poly.IsPatch())
        return HitPatch(ray, poly, tolerance, backfaces, normal);
    normal = poly.plane.n;
    for (int32_t i = 2; i < poly.verts.Count(); i++) {
        float u, v;
        float t = ray.IntersectTriangle(poly.verts[0].pos, poly.verts[i - 1].pos, poly.verts[i].pos, u, v, tolerance);
        if (IsHit(t))
            return t;
    }
    return Geom::kHuge;
}

float EdMap::RayHitsPoly(const Geom::Ray3& ray, EdPoly& poly, float maxDistance, float tolerance, bool twoSided,
                         Geom::Vec3& normal)
{
    if (!IsPolyVisible(poly) || (settings.hideCsgOutside && (poly.flags & EdPoly::Flag49)))
        return Geom::kHuge;
    // Every fragment lies inside the poly's bounds: a ray that misses them
    // misses the fragments too, so the shape tests below are skipped.
    if (!RayEntersBounds(ray, poly, maxDistance))
        return Geom::kHuge;
    bool direct = poly.fragIndices.Count() == 0 &&
                  (poly.verts.Count() == 0 || poly.IsPatch() ||
                   (poly.IsPlanar(kBoundsSlack) && poly.IsConvex(kBoundsSlack, 0.0f)));
    if (direct)
        return RayHitPolyTest(ray, poly, maxDistance, tolerance, twoSided, normal);
    float best = Geom::kHuge;
    EdPoly piece;
    for (const EdPoly::Fragment& fragment : poly.Tessellate()) {
        poly.MakeFragment(fragment, piece);
        Geom::Vec3 n;
        float t = RayHitPolyTest(ray, piece, maxDistance, tolerance, twoSided, n);
        if (t < best) {
            best = t;
            normal = n;
        }
    }
    return best;
}

float EdMap::PickPoly(const Geom::Ray3& ray, float maxDistance, PolyKey& hit, Geom::Vec3* normal)
{
    float best = Geom::kHuge;
    bool showCsg = settings.showCsgBrushes;
    for (int32_t b = 0; b < brushes.Count(); b++) {
        EdBrush& brush = *brushes[b];
        if (brush.IsCsgBrush() && !showCsg)
            continue;
        for (int32_t p = 0; p < brush.polys.Count(); p++) {
            EdPoly& poly = brush.polys[p];
            // With the CSG brushes shown they are picked, not their world copies.
            if (showCsg && poly.linkBrush >= 0)
                continue;
            Geom::Vec3 n;
            float t = RayHitsPoly(ray, poly, maxDistance, 0.0f, false, n);
            if (t < best) {
                best = t;
                hit = PolyKey{ b, p };
                if (normal)
                    *normal = n;
            }
        }
    }
    return best;
}

float EdMap::RayHitsPolyScaled(const Geom::Ray3& ray, const EdPoly& poly, float maxDistance, float tolerance,
                               Geom::Vec3& normal) const
{
    if (!RayEntersBounds(ray, poly, maxDistance))
        return Geom::kHuge;
    normal = poly.plane.n;
    for (int32_t i = 2; i < poly.verts.Count(); i++) {
        const Geom::Vec3& a = poly.verts[0].pos;
        const Geom::Vec3& b = poly.verts[i - 1].pos;
        const Geom::Vec3& c = poly.verts[i].pos;
        float longest = std::fmax((b - a).Length(), std::fmax((c - b).Length(), (a - c).Length()));
        float u, v;
        float t = ray.IntersectTriangle(a, b, c, u, v, tolerance / longest);
        if (IsHit(t))
            return t;
    }
    return Geom::kHuge;
}

// The vertex nearest to the ray origin among those within radius of the
// ray, accepted up to limit from the origin; false when there is none.
static bool FindSnapVertex(const EdMap& map, const Geom::Ray3& ray, float radius, float limit, Geom::Vec3& out)
{
    float radiusSquared = radius * radius;
    float best = Geom::kHuge;
    bool found = false;
    for (const RefPtr<EdBrush>& brush : map.brushes) {
        for (const EdPoly& poly : brush->polys) {
            // A vertex within radius of the ray puts the ray through the
            // poly's bounds grown by the radius: most polys end here.
            Geom::Box3 reach = poly.bounds;
            if (!reach.Inflate(radius) || !reach.IntersectRay(ray, Geom::kHuge))
                continue;
            const EdPolyVertex* nearest = nullptr;
            float nearestDistance = Geom::kHuge;
            for (const EdPolyVertex& vertex : poly.verts) {
                if (ray.DistanceSquared(vertex.pos, 1) > radiusSquared)
                    continue;
                float distance = (vertex.pos - ray.c).Length();
                if (!nearest || distance < nearestDistance) {
                    nearest = &vertex;
                    nearestDistance = distance;
                }
            }
            if (nearest && nearestDistance <= limit && nearestDistance < best) {
                best = nearestDistance;
                out = nearest->pos;
                found = true;
            }
        }
    }
    return found;
}

bool EdMap::PickSnapPoint(const Geom::Ray3& ray, float radius, Geom::Vec3& point, Geom::Vec3& normal)
{
    // The vertex snap reaches a little past the surface the ray meets, so a
    // corner of that surface is found even when the ray grazes it.
    static constexpr float kVertexPickRange = 3000.0f;
    static constexpr float kSurfacePickRange = 4096.0f;
    normal = { 0, 0, 0 };
    PolyKey hit;
    float c = PickPoly(ray, kVertexPickRange, hit);
    Geom::Vec3 vertex;
    bool found = FindSnapVertex(*this, ray, radius, c + 8.0f * radius, vertex);
    if (found)
        point = vertex;

    Geom::Vec3 n;
    float t = PickPoly(ray, kSurfacePickRange, hit, &n);
    if (t >= kSurfacePickRange)
        return found;
    Geom::Vec3 h = ray.At(t);
    int k = n.DominantAxis();
    Geom::Vec3 snapped = h;
    for (int axis = 0; axis < 3; axis++)
        if (axis != k)
            snapped[axis] = std::floor(h[axis] / gridSize + 0.5f) * gridSize;
    // Slide the grid point along the dominant axis back onto the plane.
    float s = n[k] != 0.0f ? (Geom::Dot(n, h) - Geom::Dot(n, snapped)) / n[k] : Geom::kHuge;
    if (s >= kSurfacePickRange)
        return found;
    snapped[k] += s;
    if (found && ray.DistanceSquared(vertex, 0) <= ray.DistanceSquared(snapped, 0))
        return true;
    point = snapped;
    normal = n;
    return true;
}
