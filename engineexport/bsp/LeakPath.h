// The shortest way through a portalized BspWorld from one leaf to another,
// as the polyline the map views draw for a leaking map.
#pragma once

#include "Core/Containers/Array.h"
#include "Geom/Vector.h"

#include <cstdint>

class BspWorld;

// Leaf centres and the portal centres between them along a shortest leaf
// path (Dijkstra over leaf-centre distances) from fromLeaf to toLeaf;
// portals smaller than minPortalArea are closed. Empty when the two are the
// same leaf or toLeaf cannot be reached.
Array<Geom::Vec3> FindLeakPath(const BspWorld& bsp, int32_t fromLeaf, int32_t toLeaf, float minPortalArea);
