// What the map renderer's shadow pass keeps per dynamic light: projections,
// views and frustums for up to six views (a point light's cube faces, a
// sun's cascades). A spot or orthographic light fills view 0 and the light's
// own frustum itself (DynamicLight::RecomputeSpotFrustum); the rest belongs
// to the renderer. Made on the light's first use and swapped in and out with
// atomic exchanges, so a reader sees a whole record or none.
#pragma once

#include "Geom/Frustum.h"
#include "Geom/Matrix.h"

#include <cstdint>

namespace Engine {

struct DynamicLightRenderData {
    int32_t viewCount = 0;
    Geom::Mat4 projection[6] = {};
    Geom::Mat4 view[6] = {};
    Geom::Mat4 viewProjection[6] = {};
    Geom::Frustum lightFrustum;
    Geom::Frustum viewFrustum[6];
    uint8_t rendererWords[64] = {};
};

} // namespace Engine
