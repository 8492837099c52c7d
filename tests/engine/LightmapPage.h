// A lightmap page of one texel for traces over generated maps: every lookup
// reads it, so a ray's sample depends only on the surface it hits.
#pragma once

#include "Core/Base/ByteOrder.h"
#include "Image/Color.h"
#include "engine/MapFile.h"

// Appends a 1 x 1 page: the two layer colours stored as RGB9E5, the two
// direction bytes as given.
inline void AddOneTexelLightmapPage(Engine::MapFile& map, const Geom::Vec3& colour0, const Geom::Vec3& colour1,
                                    uint8_t direction0, uint8_t direction1)
{
    Engine::MapLightmapPage page;
    page.width = 1;
    page.height = 1;
    page.kind = 1;
    page.offset = uint32_t(map.lightmapBytes.count);
    page.layerSize[0] = 4;
    page.layerSize[1] = 4;
    page.layerSize[2] = 4;
    int32_t at = map.lightmapBytes.count;
    map.lightmapBytes.ResizeFill(at + 12, 0);
    StoreU32(map.lightmapBytes.data + at, Image::EncodeRgb9e5(colour0));
    StoreU32(map.lightmapBytes.data + at + 4, Image::EncodeRgb9e5(colour1));
    map.lightmapBytes[at + 8] = direction0;
    map.lightmapBytes[at + 9] = direction1;
    map.lightmapPages.Add(page);
}
