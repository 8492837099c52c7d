// A scene of loose triangles shared by the collision benchmarks: quads and
// closed boxes appended as corner triples, given to our collision world as
// the map's world brush and to Bullet as a triangle mesh of the same
// corners.
#pragma once

#include "Geom/Plane.h"
#include "engine/map/MapFile.h"

#include <btBulletCollisionCommon.h>

#include <vector>

struct TriangleScene {
    std::vector<Geom::Vec3> corners;  // three per triangle

    size_t Triangles() const { return corners.size() / 3; }
    void Quad(const Geom::Vec3& a, const Geom::Vec3& b, const Geom::Vec3& c, const Geom::Vec3& d)
    {
        corners.insert(corners.end(), { a, b, c, a, c, d });
    }
    void Box(const Geom::Vec3& lo, const Geom::Vec3& hi)
    {
        Geom::Vec3 c[8];
        for (int k = 0; k < 8; k++)
            c[k] = { (k & 1) ? hi.x : lo.x, (k & 2) ? hi.y : lo.y, (k & 4) ? hi.z : lo.z };
        const int faces[6][4] = { { 0, 1, 3, 2 }, { 4, 5, 7, 6 }, { 0, 1, 5, 4 },
                                  { 2, 3, 7, 6 }, { 0, 2, 6, 4 }, { 1, 3, 7, 5 } };
        for (const auto& f : faces)
            Quad(c[f[0]], c[f[1]], c[f[2]], c[f[3]]);
    }

    // The triangles as the map's next brush (the world brush when it is the
    // first), one poly each, under a collision kd-tree and, for the ray
    // traces, the same tree for drawing.
    void AddToMap(Engine::MapFile& map, bool withRenderTree = false) const
    {
        // The counts are known up front, as a map loader knows them from
        // the file, so every array is sized once. The collision tree's
        // element and box arrays are filled as the triangles are added; a
        // render tree copies them.
        int32_t triangles = int32_t(Triangles());
        auto collision = new Engine::MapKdTree(1e-4f);
        collision->elements.Reserve(triangles);
        collision->elementBoxes.Reserve(triangles);
        map.vertices.Reserve(map.vertices.count + 3 * triangles);
        map.uvs.Reserve(map.uvs.count + 3 * triangles);
        map.packedVertices.Reserve(map.packedVertices.count + 3 * triangles);
        map.polys.Reserve(map.polys.count + triangles);
        map.triangles.Reserve(map.triangles.count + triangles);
        map.normals.Reserve(map.normals.count + triangles);
        for (size_t i = 0; i < corners.size(); i += 3) {
            uint32_t packed[3];
            Geom::Box3 box;
            for (int k = 0; k < 3; k++) {
                Engine::MapPackedVertex pv = {};
                pv.position = uint32_t(map.vertices.Add(corners[i + size_t(k)]));
                pv.uv = uint32_t(map.uvs.Add(Geom::Vec2{ 0, 0 }));
                packed[k] = uint32_t(map.packedVertices.Add(pv));
                box.AddPoint(corners[i + size_t(k)]);
            }
            Engine::MapPoly poly = {};
            poly.firstTriangle = uint32_t(map.triangles.count);
            poly.triangleCount = 1;
            uint32_t polyIndex = uint32_t(map.polys.Add(poly));
            Geom::Vec3 n = Geom::Plane3::FromPoints(corners[i], corners[i + 1], corners[i + 2]).n;
            Engine::MapTriangle record = { packed[0], packed[1], packed[2], polyIndex,
                                           uint32_t(map.normals.Add(n)) };
            box.Inflate(1e-4f);
            collision->elements.Add(uint32_t(map.triangles.Add(record)));
            collision->elementBoxes.Add(box);
        }
        Engine::MapKdTree* render = nullptr;
        if (withRenderTree) {
            render = new Engine::MapKdTree(1e-4f);
            render->elements = collision->elements;
            render->elementBoxes = collision->elementBoxes;
            render->Build(4, false);
        }
        collision->Build(4, false);
        Engine::MapBrush& brush = map.AddMapBrush();
        brush.collisionTree = OwnPtr<Engine::MapKdTree>(collision);
        if (render)
            brush.renderTree = OwnPtr<Engine::MapKdTree>(render);
    }

    // The same triangles for Bullet. With sizeOnce the mesh's vertex and
    // index arrays are sized for them first, as AddToMap sizes the map's.
    void AddToMesh(btTriangleMesh& mesh, bool sizeOnce = false) const
    {
        if (sizeOnce) {
            int corners3 = int(corners.size());
            mesh.preallocateVertices(corners3);
            mesh.preallocateIndices(corners3);
        }
        for (size_t i = 0; i < corners.size(); i += 3) {
            const Geom::Vec3* c = &corners[i];
            mesh.addTriangle(btVector3(c[0].x, c[0].y, c[0].z), btVector3(c[1].x, c[1].y, c[1].z),
                             btVector3(c[2].x, c[2].y, c[2].z));
        }
    }
};
