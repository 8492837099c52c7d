/*
 * Builds the polygon of a plane as a winding and cuts it down by other planes, keeping the part
 * where dot(normal, p) + d is not positive. FromPlane starts with a four-corner polygon spanning a
 * given box, and ClipByPlane then trims the corners in place, once per clip plane. The plane
 * stored by FromPlane lets ClipByPlane recognise the winding's own plane, so FromPlane must run
 * first.
 */
#include "Import/BrushPolygons.h"

#include <cmath>

using Geom::DVec3;

namespace {

DVec3 Normal(const Geom::Plane3& plane) { return { plane.n.x, plane.n.y, plane.n.z }; }

int DominantAxis(const DVec3& n)
{
    double ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    if (ax >= ay && ax >= az)
        return 0;
    if (ay >= ax && ay >= az)
        return 1;
    return 2;
}

// The parameter at which p + direction * t meets the plane; a direction
// parallel to the plane gives the far value 1e30.
double CrossingParameter(const DVec3& normal, double d, const DVec3& p, const DVec3& direction)
{
    double divisor = Dot(normal, direction);
    if (divisor == 0.0)
        return 1e30;
    return (-Dot(normal, p) - d) / divisor;
}

bool SamePlane(const Geom::Plane3& a, const Geom::Plane3& b)
{
    return a.n.x == b.n.x && a.n.y == b.n.y && a.n.z == b.n.z && a.d == b.d;
}

} // namespace

// Projects the box's rectangle along the normal's largest axis, where the divisor is farthest from
// zero. Corners can therefore lie outside the box along that axis.
void QMapWinding::FromPlane(const DVec3& boxMin, const DVec3& boxMax, const Geom::Plane3& plane,
                            QMapWinding& winding)
{
    DVec3 normal = Normal(plane);
    double d = plane.d;
    int axis = DominantAxis(normal);
    int u = axis == 0 ? 1 : 0;
    int v = axis == 2 ? 1 : 2;
    DVec3 axisVector = { 0.0, 0.0, 0.0 };
    axisVector[axis] = 1.0;

    // The rectangle across the two other axes, walked around its edge.
    static const int kCornerPattern[4][2] = { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 1 } };
    winding.corners.Resize(4);
    for (int i = 0; i < 4; i++) {
        DVec3 c = { 0.0, 0.0, 0.0 };
        c[u] = kCornerPattern[i][0] ? boxMax[u] : boxMin[u];
        c[v] = kCornerPattern[i][1] ? boxMax[v] : boxMin[v];
        double t = CrossingParameter(normal, d, c, axisVector);
        winding.corners[i] = c + axisVector * t;
    }
    const DVec3* c = winding.corners.Data();
    // Fixes the order as clockwise seen from the side the normal points to. For normal +z the
    // pattern runs counter-clockwise, the product is negative and the corners are reversed.
    if (Dot(Cross(c[3] - c[0], c[1] - c[0]), normal) < 0.0)
        winding.corners.Reverse();
    winding.plane = plane;
}

// Returns true only when the corners were changed, which includes being emptied.
bool QMapWinding::ClipByPlane(const Geom::Plane3& clip)
{
    int32_t count = corners.Count();
    if (count < 2 || SamePlane(clip, plane))
        return false;

    DVec3 normal = Normal(clip);
    double d = clip.d;
    // Windings of map brushes keep a few dozen corners: the scratch lists
    // live on the stack unless a brush has very many faces.
    StackArray<double, 64> distances;
    distances.Resize(count);
    bool anyFront = false, anyBack = false;
    for (int32_t i = 0; i < count; i++) {
        double s = Dot(normal, corners[i]) + d;
        // Snapping near corners to the plane keeps them and prevents crossings that would add tiny
        // edges.
        if (std::fabs(s) <= kOnPlaneEpsilon)
            s = 0.0;
        distances[i] = s;
        anyFront |= s > 0.0;
        anyBack |= s < 0.0;
    }
    if (!anyFront && !anyBack)
        return false;
    // With no corner behind, even an edge lying on the plane does not save the winding.
    if (!anyBack) {
        corners.Resize(0);
        return true;
    }
    if (!anyFront)
        return false;

    StackArray<DVec3, 64> kept;
    kept.Reserve(count + 2);
    for (int32_t i = 0; i < count; i++) {
        const DVec3& p = corners[i];
        int32_t next = i + 1 == count ? 0 : i + 1;
        const DVec3& q = corners[next];
        double sp = distances[i], sq = distances[next];
        if (sp <= 0.0)
            kept.Add(p);
        // Distances -1, -1, 1, 1 keep corners 0 and 1 and add crossings on edges 1-2 and 3-0.
        if ((sp < 0.0 && sq > 0.0) || (sp > 0.0 && sq < 0.0)) {
            DVec3 edge = q - p;
            kept.Add(p + edge * CrossingParameter(normal, d, p, edge));
        }
    }
    if (kept.Count() >= 2 && kept[0] == kept.Last())
        kept.Resize(kept.Count() - 1);
    if (kept.Count() < 2)
        kept.Resize(0);
    // Written back only now, since the loop reads corners by reference.
    corners.Resize(kept.Count());
    for (int32_t i = 0; i < kept.Count(); i++)
        corners[i] = kept[i];
    return true;
}
