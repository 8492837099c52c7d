// Building collision worlds for tests: triangles appended to a map as one
// poly each, a kd-tree over them and a map brush that owns the tree.
#pragma once

#include "Geom/Plane.h"
#include "engine/MapFile.h"

#include <memory>
#include <vector>

namespace Engine {

struct Triangle {
    Geom::Vec3 v[3];
};

// Appends the triangles as one poly each to the map and returns the
// triangle indices.
inline std::vector<uint32_t> AddTriangles(MapFile& map, const std::vector<Triangle>& triangles, uint64_t flags)
{
    std::vector<uint32_t> indices;
    for (size_t i = 0; i < triangles.size(); i++) {
        const Triangle& tri = triangles[i];
        uint32_t packed[3];
        for (int k = 0; k < 3; k++) {
            MapPackedVertex pv = {};
            pv.position = uint32_t(map.vertices.Add(tri.v[k]));
            pv.uv = uint32_t(map.uvs.Add(Geom::Vec2{ float(k == 1), float(k == 2) }));
            packed[k] = uint32_t(map.packedVertices.Add(pv));
        }
        Geom::Vec3 normal = Geom::Plane3::FromPoints(tri.v[0], tri.v[1], tri.v[2]).n;
        MapPoly poly = {};
        poly.firstTriangle = uint32_t(map.triangles.count);
        poly.triangleCount = 1;
        poly.flags = flags;
        uint32_t polyIndex = uint32_t(map.polys.Add(poly));
        MapTriangle record = { packed[0], packed[1], packed[2], polyIndex, uint32_t(map.normals.Add(normal)) };
        indices.push_back(uint32_t(map.triangles.Add(record)));
    }
    return indices;
}

inline std::unique_ptr<MapKdTree> BuildTree(const std::vector<uint32_t>& elements, const std::vector<Triangle>& corners)
{
    auto tree = std::make_unique<MapKdTree>(1e-4f);
    for (size_t i = 0; i < elements.size(); i++) {
        Geom::Box3 box;
        for (const Geom::Vec3& v : corners[i].v)
            box.AddPoint(v);
        box.Inflate(1e-4f);
        tree->elements.Add(elements[i]);
        tree->elementBoxes.Add(box);
    }
    tree->Build(4, false);
    return tree;
}

// A map brush over the triangles (given in the brush's own frame).
inline void AddMapBrush(MapFile& map, const std::vector<Triangle>& triangles, uint64_t flags)
{
    std::vector<uint32_t> indices = AddTriangles(map, triangles, flags);
    MapBrush& brush = map.AddMapBrush();
    brush.renderTree = OwnPtr<MapKdTree>(BuildTree(indices, triangles).release());
}

} // namespace Engine
