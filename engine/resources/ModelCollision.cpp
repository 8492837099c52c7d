// A model's ray-cast and collision kd-trees over its triangles and the
// collision cache (welded positions, first-use bits and planes) that the
// traces read.
#include "Core/Containers/HashMap.h"
#include "Core/Diag/Profile.h"
#include "engine/resources/ModelFile.h"

#include <cstring>

namespace Engine {

// Positions weld only when their bits are equal: 0 and -0 stay apart.
struct ExactPosition {
    static uint32_t Hash(const Geom::Vec3& p) { return HashBytes(&p, sizeof p); }
    static bool Equal(const Geom::Vec3& a, const Geom::Vec3& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
};

// The edges seen so far: open addressing over a power-of-two table sized
// for every edge of the mesh, so an insertion never rehashes. A pair of
// welded indices (below 2^31 each) is never the empty marker.
class EdgeSet {
public:
    explicit EdgeSet(int64_t most)
    {
        int32_t size = 16;
        while (size < most * 2 && size < (1 << 30))
            size *= 2;
        slots.ResizeFill(size, kEmpty);
        mask = uint64_t(size - 1);
    }
    // True when the edge was not in the set. A full table (only for meshes
    // beyond 2^29 edges) reports every further edge as new instead of
    // probing for ever.
    bool Insert(uint64_t edge)
    {
        if (used + 1 >= slots.count)
            return true;
        for (uint64_t i = HashInt64(edge) & mask;; i = (i + 1) & mask) {
            if (slots[int32_t(i)] == edge)
                return false;
            if (slots[int32_t(i)] == kEmpty) {
                slots[int32_t(i)] = edge;
                used++;
                return true;
            }
        }
    }

private:
    static constexpr uint64_t kEmpty = ~uint64_t(0);
    Array<uint64_t> slots;
    uint64_t mask;
    int32_t used = 0;
};

static void ResetTree(Geom::KdTree3<uint32_t>& tree)
{
    tree.elements.Clear();
    tree.elementBoxes.Clear();
    tree.nodes.Clear();
    tree.leafs.Clear();
    tree.leafElements.Clear();
    tree.bounds = Geom::Box3();
}

// The split callback: the triangle the element names, clipped at the plane.
static void BindTriangleSplit(ModelFile& model, Geom::KdTree3<uint32_t>& tree)
{
    tree.splitElement = Geom::KdTree3<uint32_t>::SplitElement::FromLambda(
        [&model](float position, int32_t axis, const Geom::Box3& box, const uint32_t* element, Geom::Box3* parts) {
            const ModelTriangle& t = model.triangles[int32_t(*element)];
            const Geom::Vec3* v[3] = { &model.vertices[t.v[0]].position, &model.vertices[t.v[1]].position,
                                       &model.vertices[t.v[2]].position };
            return Geom::SplitTriangleBounds(v, position, axis, box, parts);
        });
}

void ModelFile::BuildCollisionTrees(uint64_t ignoreMask)
{
    ResetTree(raycastTree);
    ResetTree(collisionTree);
    for (const ModelSubmesh& submesh : submeshes) {
        uint64_t surface = materials[submesh.slot].surfaceFlags & ~ignoreMask;
        for (int32_t i = submesh.firstTriangle; i < submesh.firstTriangle + submesh.triangleCount; i++) {
            const ModelTriangle& t = triangles[i];
            Geom::Box3 box;
            for (int32_t k = 0; k < 3; k++)
                box.AddPoint(vertices[t.v[k]].position);
            if (!(surface & (kSurfaceInvisible | kSurfaceNoRaycast))) {
                Geom::Box3 grown = box;
                grown.Inflate(raycastTree.epsilon);
                raycastTree.elements.Add(uint32_t(i));
                raycastTree.elementBoxes.Add(grown);
            }
            if (!(surface & kSurfaceNoCollision)) {
                Geom::Box3 grown = box;
                grown.Inflate(collisionTree.epsilon);
                collisionTree.elements.Add(uint32_t(i));
                collisionTree.elementBoxes.Add(grown);
            }
        }
    }
    BindTriangleSplit(*this, raycastTree);
    BindTriangleSplit(*this, collisionTree);
    raycastTree.Build(2, false);
    collisionTree.Build(8, true);
    for (Geom::KdTree3<uint32_t>* tree : { &raycastTree, &collisionTree })
        if (tree->elements.count > 0) {
            tree->queryContexts.Resize(Geom::KdTreeWorkerCount());
            tree->ResetQueryContexts();
        }
}

void ModelFile::RebuildCollisionCache()
{
    ProfileScope scope(3, "RebuildCollisionCache");
    collisionTriangles.Clear();
    collisionVertices.Clear();
    if (collisionTree.elements.count == 0)
        return;
    HashMap<Geom::Vec3, int32_t, ExactPosition> welded;
    EdgeSet edges(int64_t(triangles.count) * 3);
    welded.Reserve(vertices.count);
    collisionVertices.Reserve(vertices.count);
    collisionTriangles.Resize(triangles.count);
    for (int32_t i = 0; i < triangles.count; i++) {
        const ModelTriangle& t = triangles[i];
        ModelCollisionTriangle& c = collisionTriangles[i];
        c = {};
        c.surfaceFlags = materials[t.slot].surfaceFlags;
        if (c.surfaceFlags & kSurfaceNotCollided) {
            c.v[0] = c.v[1] = c.v[2] = -1;
            continue;
        }
        for (int32_t k = 0; k < 3; k++) {
            const Geom::Vec3& p = vertices[t.v[k]].position;
            int32_t before = welded.Count();
            int32_t index = welded.FindOrAdd(p);
            if (welded.Count() != before) {
                welded.ValueAt(index) = collisionVertices.Add(p);
                c.firstUse |= 1u << k;
            }
            c.v[k] = welded.ValueAt(index);
        }
        for (int32_t k = 0; k < 3; k++) {
            uint32_t a = uint32_t(c.v[k]), b = uint32_t(c.v[(k + 1) % 3]);
            uint64_t edge = a < b ? uint64_t(a) << 32 | b : uint64_t(b) << 32 | a;
            if (edges.Insert(edge))
                c.firstUse |= 8u << k;
        }
        const Geom::Vec3& p0 = collisionVertices[c.v[0]];
        Geom::Vec3 normal = Geom::Cross(collisionVertices[c.v[2]] - p0, collisionVertices[c.v[1]] - p0);
        float length = normal.Length();
        if (length != 0)
            normal = { normal.x / length, normal.y / length, normal.z / length };
        c.plane = { normal, -Geom::Dot(normal, p0) };
    }
}

} // namespace Engine
