// Generated map geometry for the engine tests: triangles added to a map as
// one poly each, kd-trees over them, map brushes, random triangle sets and
// a static model for the traces (triangles in model space with their tree).
#pragma once

#include "Geom/Box.h"
#include "Geom/Matrix.h"
#include "Geom/Plane.h"
#include "Geom/Ray.h"
#include "engine/map/MapFile.h"
#include "engine/collision/MapTrace.h"

#include <memory>
#include <random>
#include <vector>

namespace MapTestGeometry {

using Engine::MapFile;
using Engine::MapKdTree;
using Geom::Box3;
using Geom::kHuge;
using Geom::Vec3;

struct Triangle {
    Vec3 v[3];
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
            Engine::MapPackedVertex pv = {};
            pv.position = uint32_t(map.vertices.Add(tri.v[k]));
            pv.uv = uint32_t(map.uvs.Add(Geom::Vec2{ float(k == 1), float(k == 2) }));
            packed[k] = uint32_t(map.packedVertices.Add(pv));
        }
        Vec3 normal = Geom::Plane3::FromPoints(tri.v[0], tri.v[1], tri.v[2]).n;
        Engine::MapPoly poly = {};
        poly.firstTriangle = uint32_t(map.triangles.count);
        poly.triangleCount = 1;
        poly.flags = flags;
        uint32_t polyIndex = uint32_t(map.polys.Add(poly));
        Engine::MapTriangle record = { packed[0], packed[1], packed[2], polyIndex, uint32_t(map.normals.Add(normal)) };
        indices.push_back(uint32_t(map.triangles.Add(record)));
    }
    return indices;
}

inline std::unique_ptr<MapKdTree> BuildTree(const std::vector<uint32_t>& elements, const std::vector<Triangle>& corners)
{
    auto tree = std::make_unique<MapKdTree>(1e-4f);
    for (size_t i = 0; i < elements.size(); i++) {
        Box3 box;
        for (const Vec3& v : corners[i].v)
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
    Engine::MapBrush& brush = map.AddMapBrush();
    brush.renderTree = OwnPtr<MapKdTree>(BuildTree(indices, triangles).release());
}

// A map brush whose triangles both draw and collide.
inline void AddSolidMapBrush(MapFile& map, const std::vector<Triangle>& triangles, uint64_t flags)
{
    std::vector<uint32_t> indices = AddTriangles(map, triangles, flags);
    Engine::MapBrush& brush = map.AddMapBrush();
    brush.renderTree = OwnPtr<MapKdTree>(BuildTree(indices, triangles).release());
    brush.collisionTree = OwnPtr<MapKdTree>(BuildTree(indices, triangles).release());
}

// One set of triangles traced two ways: as a static model instance placed
// by toWorld (traceable and collidable) in an otherwise empty map, and
// transformed into world space as the world's own brush.
struct PlacedModelPair {
    PlacedModelPair(Engine::TraceModel* model, const std::vector<Triangle>& modelTriangles, const Geom::Mat4& toWorld)
    {
        Engine::StaticModelInstance instance = {};
        instance.modelToWorld = toWorld;
        instance.worldToModel = toWorld.Inverse();
        instance.model = model;
        instance.traceable = 1;
        instance.collidable = 1;
        std::vector<Triangle> placed;
        for (const Triangle& t : modelTriangles) {
            Triangle p;
            for (int k = 0; k < 3; k++) {
                p.v[k] = toWorld.TransformPoint(t.v[k]);
                bounds.AddPoint(p.v[k]);
            }
            placed.push_back(p);
        }
        AddSolidMapBrush(modelMap, {}, 0);
        viaModel.AttachMap(&modelMap);
        viaModel.AddStaticModel(instance, bounds);
        viaModel.RebuildStaticModelTree();
        AddSolidMapBrush(worldMap, placed, 0);
        viaWorld.AttachMap(&worldMap);
    }

    Box3 bounds;
    MapFile modelMap;
    Engine::MapTrace viaModel;
    MapFile worldMap;
    Engine::MapTrace viaWorld;
};

inline std::vector<Triangle> RandomTriangles(std::mt19937& rng, int32_t count, float extent, float size)
{
    std::uniform_real_distribution<float> pos(-extent, extent);
    std::uniform_real_distribution<float> edge(-size, size);
    std::vector<Triangle> out;
    for (int32_t i = 0; i < count; i++) {
        Vec3 a = { pos(rng), pos(rng), pos(rng) };
        out.push_back({ { a, a + Vec3{ edge(rng), edge(rng), edge(rng) }, a + Vec3{ edge(rng), edge(rng), edge(rng) } } });
    }
    return out;
}

// A static model for the traces: triangles in model space with their tree.
class TestModel : public Engine::TraceModel {
public:
    explicit TestModel(std::vector<Triangle> corners) : triangles(std::move(corners))
    {
        std::vector<uint32_t> indices;
        for (uint32_t i = 0; i < triangles.size(); i++)
            indices.push_back(i);
        tree = BuildTree(indices, triangles);
        tree->intersectElement = MapKdTree::IntersectElement::FromLambda(
            [this](int64_t, const uint32_t* element, const MapKdTree::Ray& ray, float) {
                const Triangle& t = triangles[*element];
                float u = 0;
                float v = 0;
                float d = Geom::Ray3{ ray.origin, ray.direction }.IntersectTriangle(t.v[0], t.v[1], t.v[2], u, v, 0);
                return d >= 0 ? d : kHuge;
            });
    }
    MapKdTree* GetRenderTree() override { return tree.get(); }
    void GetTriangle(uint32_t triangle, Vec3 corners[3]) const override
    {
        for (int k = 0; k < 3; k++)
            corners[k] = triangles[triangle].v[k];
    }
    uint64_t GetSurfaceFlags(uint32_t triangle) const override { return 0x100 + triangle; }
    const Engine::Material* GetMaterial(uint32_t) const override { return nullptr; }

    std::vector<Triangle> triangles;
    std::unique_ptr<MapKdTree> tree;
};

} // namespace MapTestGeometry
