// Boxes against triangles: the element tests of the collision trees for the
// box and oriented-box overlap and sweep queries. Both use the separating
// axis test in the box's own frame (where the box is axis aligned): the
// three box axes, the triangle's normal and the nine edge cross products.
// The sweep finds, per axis, the interval of t in which the moving box's
// projection overlaps the triangle's; contact is the latest entry, when it
// comes before the earliest exit.
#include "engine/collision/MapTrace.h"

#include <cmath>

namespace Engine {

using Geom::kHuge;
using Geom::Vec3;

namespace {

struct DVec {
    double x, y, z;
};

DVec ToD(const Vec3& v) { return { v.x, v.y, v.z }; }
DVec Sub(const DVec& a, const DVec& b) { return { a.x - b.x, a.y - b.y, a.z - b.z }; }
double DotD(const DVec& a, const DVec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
DVec CrossD(const DVec& a, const DVec& b)
{
    return { a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x };
}

// The separating-axis candidates of a triangle (corners relative to the box
// centre) against an axis-aligned box; degenerate cross products are left
// out. Returns their count.
int TriangleAxes(const DVec p[3], DVec axes[13])
{
    int count = 0;
    axes[count++] = { 1, 0, 0 };
    axes[count++] = { 0, 1, 0 };
    axes[count++] = { 0, 0, 1 };
    DVec edges[3] = { Sub(p[1], p[0]), Sub(p[2], p[1]), Sub(p[0], p[2]) };
    DVec normal = CrossD(edges[0], edges[1]);
    double scale = DotD(edges[0], edges[0]) + DotD(edges[1], edges[1]) + DotD(edges[2], edges[2]);
    if (DotD(normal, normal) > 1e-24 * scale * scale)
        axes[count++] = normal;
    for (const DVec& edge : edges) {
        double length = DotD(edge, edge);
        for (int a = 0; a < 3; a++) {
            DVec unit = { a == 0 ? 1.0 : 0.0, a == 1 ? 1.0 : 0.0, a == 2 ? 1.0 : 0.0 };
            DVec axis = CrossD(unit, edge);
            if (DotD(axis, axis) > 1e-24 * length)
                axes[count++] = axis;
        }
    }
    return count;
}

bool Finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

} // namespace

bool BoxTriangleOverlap(const Vec3 corners[3], const Vec3& centre, const Vec3& half)
{
    if (!Finite(corners[0]) || !Finite(corners[1]) || !Finite(corners[2]))
        return false;
    DVec c = ToD(centre);
    DVec p[3] = { Sub(ToD(corners[0]), c), Sub(ToD(corners[1]), c), Sub(ToD(corners[2]), c) };
    DVec axes[13];
    int count = TriangleAxes(p, axes);
    for (int i = 0; i < count; i++) {
        const DVec& l = axes[i];
        double r = half.x * std::fabs(l.x) + half.y * std::fabs(l.y) + half.z * std::fabs(l.z);
        double a = DotD(l, p[0]), b = DotD(l, p[1]), d = DotD(l, p[2]);
        double lo = std::fmin(a, std::fmin(b, d));
        double hi = std::fmax(a, std::fmax(b, d));
        if (lo > r || hi < -r)
            return false;
    }
    return true;
}

float BoxTriangleSweep(const Vec3 corners[3], const Vec3& centre, const Vec3& half, const Vec3& velocity, float best,
                       Vec3* normal)
{
    if (!Finite(corners[0]) || !Finite(corners[1]) || !Finite(corners[2]))
        return kHuge;
    DVec c = ToD(centre);
    DVec v = ToD(velocity);
    DVec p[3] = { Sub(ToD(corners[0]), c), Sub(ToD(corners[1]), c), Sub(ToD(corners[2]), c) };
    DVec axes[13];
    int count = TriangleAxes(p, axes);
    double enter = -1e300, leave = 1e300;
    int enterAxis = -1;
    double enterSign = 0;
    for (int i = 0; i < count; i++) {
        const DVec& l = axes[i];
        double r = half.x * std::fabs(l.x) + half.y * std::fabs(l.y) + half.z * std::fabs(l.z);
        double a = DotD(l, p[0]), b = DotD(l, p[1]), d = DotD(l, p[2]);
        double lo = std::fmin(a, std::fmin(b, d));
        double hi = std::fmax(a, std::fmax(b, d));
        double s = DotD(l, v);
        // The box's projection [s t - r, s t + r] meets [lo, hi] for
        // lo - r <= s t <= hi + r.
        if (s == 0.0) {
            if (lo > r || hi < -r)
                return kHuge;
            continue;
        }
        double t0 = (lo - r) / s, t1 = (hi + r) / s;
        if (s < 0)
            std::swap(t0, t1);
        if (t0 > enter) {
            enter = t0;
            enterAxis = i;
            enterSign = s > 0 ? -1.0 : 1.0;
        }
        if (t1 < leave)
            leave = t1;
        if (enter > leave || leave < 0.0)
            return kHuge;
    }
    double t = enter < 0.0 ? 0.0 : enter;
    if (!(t < double(best)))
        return kHuge;
    if (normal) {
        // The entry axis, facing the moving box; an overlap from the start
        // (no entry axis ahead) reports the reverse of the motion.
        DVec n = enterAxis >= 0 ? axes[enterAxis] : DVec{ -v.x, -v.y, -v.z };
        double length = std::sqrt(DotD(n, n));
        double sign = enterAxis >= 0 ? enterSign : 1.0;
        *normal = length > 0 ? Vec3{ float(sign * n.x / length), float(sign * n.y / length),
                                     float(sign * n.z / length) }
                             : Vec3{ 0, 0, 0 };
    }
    return float(t);
}

// The oriented box's frame: positions x in it give centre + x * axes, so the
// triangle moves in by the inverse of the axes and the box there is
// [-extents, extents]; overlap and contact times do not change under the
// linear map. The normal goes back by the inverse transpose.
namespace {

void ToShapeFrame(const Geom::OrientedBox& shape, const Vec3& position, const Geom::Mat3& inverse,
                  const Vec3 corners[3], Vec3 local[3])
{
    for (int k = 0; k < 3; k++) {
        local[k] = corners[k] - position - shape.centre;
        local[k].MultiplyMat3(inverse);
    }
}

} // namespace

bool ShapeTriangleOverlap(const Vec3 corners[3], const Geom::OrientedBox& shape, const Vec3& position)
{
    Geom::Mat3 inverse = shape.axes.Inverse();
    Vec3 local[3];
    ToShapeFrame(shape, position, inverse, corners, local);
    return BoxTriangleOverlap(local, Vec3{ 0, 0, 0 }, shape.extents);
}

float ShapeTriangleSweep(const Vec3 corners[3], const Geom::OrientedBox& shape, const Vec3& origin,
                         const Vec3& direction, float best, Vec3* normal)
{
    Geom::Mat3 inverse = shape.axes.Inverse();
    Vec3 local[3];
    ToShapeFrame(shape, origin, inverse, corners, local);
    Vec3 velocity = direction;
    velocity.MultiplyMat3(inverse);
    Vec3 localNormal = { 0, 0, 0 };
    float t = BoxTriangleSweep(local, Vec3{ 0, 0, 0 }, shape.extents, velocity, best, &localNormal);
    if (normal && t < best) {
        Vec3 n = inverse.Transform(localNormal);
        *normal = n.NormalizedSafe();
    }
    return t;
}

// The element tests of the trees. The box of a box query is offsets from
// the query position; sweeps place it at origin + direction * t.
namespace {

Vec3 BoxCentre(const Geom::Box3& box, const Vec3& position) { return position + box.Centre(); }
Vec3 BoxHalf(const Geom::Box3& box) { return box.Size() * 0.5f; }

template<class Source>
bool ElementBoxOverlap(Source* source, int64_t, const uint32_t* element, const Geom::Box3& box,
                       const MapKdTree::ShapeQuery& query)
{
    Vec3 corners[3];
    if (!source->Corners(*element, corners))
        return false;
    return BoxTriangleOverlap(corners, BoxCentre(box, query.origin), BoxHalf(box));
}

template<class Source>
bool ElementShapeOverlap(Source* source, int64_t, const uint32_t* element, const Geom::OrientedBox& shape,
                         const MapKdTree::ShapeQuery& query)
{
    Vec3 corners[3];
    if (!source->Corners(*element, corners))
        return false;
    return ShapeTriangleOverlap(corners, shape, query.origin);
}

template<class Source>
float ElementBoxSweep(Source* source, int64_t, const uint32_t* element, const Geom::Box3& box,
                      const MapKdTree::ShapeQuery& query, float best, Vec3* normal)
{
    Vec3 corners[3];
    if (!source->Corners(*element, corners))
        return kHuge;
    return BoxTriangleSweep(corners, BoxCentre(box, query.origin), BoxHalf(box), query.direction, best, normal);
}

template<class Source>
float ElementShapeSweep(Source* source, int64_t, const uint32_t* element, const Geom::OrientedBox& shape,
                        const MapKdTree::ShapeQuery& query, float best, Vec3* normal)
{
    Vec3 corners[3];
    if (!source->Corners(*element, corners))
        return kHuge;
    return ShapeTriangleSweep(corners, shape, query.origin, query.direction, best, normal);
}

// Corner sources: the trace's copy of the compiled triangles, and a model's.
struct MapCorners {
    static bool Corners(MapTrace* trace, uint32_t element, Vec3 out[3])
    {
        if (element >= uint32_t(trace->triangleCorners.count))
            return false;
        const MapTraceTriangle& triangle = trace->triangleCorners[int32_t(element)];
        out[0] = triangle.v[0];
        out[1] = triangle.v[1];
        out[2] = triangle.v[2];
        return true;
    }
};

struct ModelCorners {
    static bool Corners(TraceModel* model, uint32_t element, Vec3 out[3])
    {
        model->GetTriangle(element, out);
        return true;
    }
};

template<class Owner, class Source>
struct Bound : Source {
    Owner* owner;
    bool Corners(uint32_t element, Vec3 out[3]) const { return Source::Corners(owner, element, out); }
};

template<class Owner, class Source>
void BindTests(Owner* owner, MapKdTree* tree)
{
    using B = Bound<Owner, Source>;
    tree->boxOverlap = MapKdTree::BoxOverlap::FromLambda(
        [owner](int64_t u, const uint32_t* e, const Geom::Box3& b, const MapKdTree::ShapeQuery& q) {
            B bound{ {}, owner };
            return ElementBoxOverlap(&bound, u, e, b, q);
        });
    tree->shapeOverlap = MapKdTree::ShapeOverlap::FromLambda(
        [owner](int64_t u, const uint32_t* e, const Geom::OrientedBox& s, const MapKdTree::ShapeQuery& q) {
            B bound{ {}, owner };
            return ElementShapeOverlap(&bound, u, e, s, q);
        });
    tree->boxSweep = MapKdTree::BoxSweep::FromLambda(
        [owner](int64_t u, const uint32_t* e, const Geom::Box3& b, const MapKdTree::ShapeQuery& q, float best,
                Vec3* n) {
            B bound{ {}, owner };
            return ElementBoxSweep(&bound, u, e, b, q, best, n);
        });
    tree->shapeSweep = MapKdTree::ShapeSweep::FromLambda(
        [owner](int64_t u, const uint32_t* e, const Geom::OrientedBox& s, const MapKdTree::ShapeQuery& q,
                float best, Vec3* n) {
            B bound{ {}, owner };
            return ElementShapeSweep(&bound, u, e, s, q, best, n);
        });
}

} // namespace

void BindMapTreeBoxTests(MapTrace* trace, MapKdTree* tree) { BindTests<MapTrace, MapCorners>(trace, tree); }

void BindModelTreeBoxTests(TraceModel* model, MapKdTree* tree) { BindTests<TraceModel, ModelCorners>(model, tree); }

} // namespace Engine
