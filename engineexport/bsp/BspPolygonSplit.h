// Cutting a portal piece in two along a node's plane in one pass.
#pragma once

#include "Geom/Plane.h"
#include "Geom/Polygon.h"

// Cuts poly, which has points on both sides of plane (beyond eps): poly
// keeps the part behind the plane and frontPart receives the part in front,
// with poly's plane and user fields. Both come out bit for bit as clipping a
// copy by the negated plane and poly by the plane (Polygon::Clip without a
// weld grid) would make them: the side of each point and each cut point are
// computed once for both halves.
void BspSplitPolygon(Geom::Polygon& poly, const Geom::Plane3& plane, float eps, Geom::Polygon& frontPart);
