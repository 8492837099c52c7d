// The map compiler's slots in an editor map: the compiled world of the last
// BSP build and the navigation meshes, one per agent hull. The map holds,
// clears and destroys them; the map compiler fills them.
#pragma once

#include "Core/Containers/Array.h"
#include "Geom/Vector.h"
#include "editor/map/BspWorld.h"

#include <cstdint>

class EdNavMesh {
public:
    void Clear() {}
};

// One light of the last lightmap bake (the baker fills the records).

struct LightmapLight {
    int32_t type = 0;   // 0 point, 1 directional, 2 spot, 3 ambient
    Geom::Vec3 position = { 0, 0, 0 };
    Geom::Vec3 direction = { 0, 0, 0 };
    float colour[3] = {};
    float falloff[3] = {};
    int32_t radiusFlag = 0;
    float radius = 0;
    float spotInner = 0, spotOuter = 0, spotOffset = 0;
    uint8_t indirectOnly = 0, bakedDynamic = 0, bakedDynamicIndirect = 0;
};
