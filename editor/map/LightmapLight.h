// LightmapLight: one light of the last lightmap bake, as the editor map keeps
// it. The baker fills the records; the map file stores only each light's
// dynamic regions (WriteRegions / ReadRegions), the rest is rebuilt by the
// next bake.
#pragma once

#include "Core/Containers/Array.h"
#include "Geom/Vector.h"
#include "Image/Bitmap.h"
#include "Image/Rect.h"

#include <cstdint>

class Stream;

// One rectangle of one atlas page that a dynamic light touches.
struct DynamicRegion {
    int32_t page = 0;
    Image::Rect rect = { 0, 0, 0, 0 };
    // One bitmap of rect's size per basis, then one of light directions:
    // bases 0 and 1 in RGB9E5, basis 2 in 8-bit colour.
    StackArray<Image::Bitmap, 4> bitmaps;
};

// One texel that a baked-dynamic light reaches, as the bake's lighting
// stage collects it: the group (later the page) and texel, the light's
// share of the three bases and the mean direction it comes from.
struct DynamicTexel {
    int32_t group;
    int32_t page;
    int32_t x;
    int32_t y;
    float basis[3][3];
    uint16_t yaw;      // 0 to 65535 for 0 to 360 degrees
    uint16_t pitch;    // 0 to 65535 for -90 to +90 degrees
};
static_assert(sizeof(DynamicTexel) == 56, "dynamic texel records are 56 bytes");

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

    // The light's irradiance factor at a surface point: distance falloff,
    // spot cone and the cosine towards the normal, never negative. Point and
    // spot lights give 0 beyond their radius; a spot light lights both sides
    // of a surface within its offset of the light's position.
    float Falloff(const Geom::Vec3& point, const Geom::Vec3& normal) const;

    // One list of regions per atlas page of basis 0, indexed by page.
    Array<Array<DynamicRegion>> dynamicRegions;

    // The regions of every page; false at the first short write.
    bool WriteRegions(Stream& stream) const;
    // Reads what WriteRegions writes. Files before the current format hold
    // bitmaps 0 and 1 in 8-bit sRGB colour, converted here to RGB9E5. False
    // at the first short read, a count larger than the bytes left, more
    // than five bitmaps in a region, or a bitmap whose size is not its
    // region's.
    bool ReadRegions(Stream& stream, bool currentFormat);

    // During a bake: the texels the light reaches, appended by the lighting
    // jobs under `lock` (a spin lock, 0 when free).
    Array<DynamicTexel> dynamicTexels;
    int32_t lock = 0;
};
