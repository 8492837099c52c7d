// Which polys the CSG steps handle as convex pieces: those whose pieces are
// cached already, and plain polys that are bent or concave. Cutting and ray
// casting need flat convex polys; the pieces are.
#pragma once

#include "editor/edpoly/EdPoly.h"

inline bool CsgNeedsPieces(const EdPoly& poly)
{
    if (poly.fragIndices.Count() > 1 && poly.fragIndices[1] > 0)
        return true;
    return !poly.IsPatch() && (!poly.IsPlanar(EdPoly::kPlaneEpsilon) || !poly.IsConvex(EdPoly::kPlaneEpsilon, 0.0f));
}
