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

    // One list of regions per atlas page of basis 0, indexed by page.
    Array<Array<DynamicRegion>> dynamicRegions;

    // The regions of every page; false at the first short write.
    bool WriteRegions(Stream& stream) const;
    // Reads what WriteRegions writes. Files before the current format hold
    // bitmaps 0 and 1 in 8-bit sRGB colour, converted here to RGB9E5. False
    // at the first short read, a count larger than the bytes left, or a
    // bitmap whose size is not its region's.
    bool ReadRegions(Stream& stream, bool currentFormat);
};
