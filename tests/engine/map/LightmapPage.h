// A lightmap page of one texel for traces over generated maps: every lookup
// reads it, so a ray's sample depends only on the surface it hits. Lit
// triangles carry the normal, tangent and lightmap coordinates the lookup
// reads.
#pragma once

#include "Core/Base/ByteOrder.h"
#include "Geom/Plane.h"
#include "Image/Color.h"
#include "engine/classes/EngineClasses.h"
#include "engine/map/MapFile.h"

#include <memory>
#include <sstream>
#include <string>
#include <vector>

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

struct LitCorner {
    Geom::Vec3 position;
    Geom::Vec2 lightmapUv;
};

// One triangle as its own poly on the page: normal and tangent shared by
// its corners. Returns the triangle index.
inline uint32_t AddLitTriangle(Engine::MapFile& map, const LitCorner (&corners)[3], const Geom::Vec3& normal,
                               const Geom::Vec4& tangent, uint16_t page)
{
    uint32_t packed[3];
    for (int k = 0; k < 3; k++) {
        Engine::MapPackedVertex pv = {};
        pv.position = uint32_t(map.vertices.Add(corners[k].position));
        pv.normal = uint32_t(map.normals.Add(normal));
        pv.tangent = uint32_t(map.tangents.Add(tangent));
        pv.lightmapUv = uint32_t(map.uvs.Add(corners[k].lightmapUv));
        packed[k] = uint32_t(map.packedVertices.Add(pv));
    }
    Engine::MapPoly poly = {};
    poly.firstTriangle = uint32_t(map.triangles.count);
    poly.triangleCount = 1;
    poly.lightmapPage = page;
    uint32_t polyIndex = uint32_t(map.polys.Add(poly));
    Geom::Vec3 face = Geom::Plane3::FromPoints(corners[0].position, corners[1].position, corners[2].position).n;
    Engine::MapTriangle record = { packed[0], packed[1], packed[2], polyIndex, uint32_t(map.normals.Add(face)) };
    return uint32_t(map.triangles.Add(record));
}

// A brush of the map whose render tree holds the given triangles, as the
// lightmap lookup finds them.
inline void AddLitBrush(Engine::MapFile& map, const std::vector<uint32_t>& triangles)
{
    auto tree = std::make_unique<Engine::MapKdTree>(1e-4f);
    for (uint32_t t : triangles) {
        const Engine::MapTriangle& tri = map.triangles[int32_t(t)];
        Geom::Box3 box;
        for (uint32_t packed : { tri.a, tri.b, tri.c })
            box.AddPoint(map.vertices[int32_t(map.packedVertices[int32_t(packed)].position)]);
        box.Inflate(1e-4f);
        tree->elements.Add(t);
        tree->elementBoxes.Add(box);
    }
    tree->Build(4, false);
    map.AddMapBrush().renderTree = OwnPtr<Engine::MapKdTree>(tree.release());
}

// A lightmap sample as text: direction, directional colour, ambient colour.
inline std::string LightmapSampleWords(const Engine::LightmapRaycastData& d)
{
    std::ostringstream out;
    out.precision(9);
    out << d.direction.x << " " << d.direction.y << " " << d.direction.z;
    for (float c : d.directional)
        out << " " << c;
    for (float c : d.ambient)
        out << " " << c;
    return out.str();
}
