/*
 * Traces rays through a loaded map and reports the nearest hit among the world, placed static
 * models and actors. AttachMap prepares per-triangle data and binds the trees to this trace, so it
 * has to run before a trace; added static models and actors are found only once their own trees
 * are built. Raycast tests the world first and hands the shrinking hit distance to the static
 * models and then the actors, each nearer hit overwriting the shared result. Distances are
 * multiples of the ray's direction vector, so they are lengths only for a unit direction. The
 * static model under test is kept per thread for element tests that need it.
 */
#include "engine/collision/MapTrace.h"

#include "Core/Threads/JobSystem.h"
#include "Geom/Plane.h"

#include <cmath>

namespace Engine {

using Geom::Vec3;
using Geom::kHuge;

// Follows triangle to packed vertex to position, checking each index against its array. On failure
// some corners may already be written, so the caller must ignore or replace all three.
bool TriangleCorners(const MapFile& map, uint32_t triangle, Vec3 corners[3])
{
    if (triangle >= uint32_t(map.triangles.count))
        return false;
    const MapTriangle& tri = map.triangles[int32_t(triangle)];
    const uint32_t packed[3] = { tri.a, tri.b, tri.c };
    for (int k = 0; k < 3; k++) {
        if (packed[k] >= uint32_t(map.packedVertices.count))
            return false;
        uint32_t position = map.packedVertices[int32_t(packed[k])].position;
        if (position >= uint32_t(map.vertices.count))
            return false;
        corners[k] = map.vertices[int32_t(position)];
    }
    return true;
}

namespace {

// The static model instance whose trees are being tested on this thread,
// for element tests that must know which instance they serve.
thread_local int32_t t_currentStaticModel = -1;

constexpr int32_t kTraceChildOrderSize = 128;
// TraverseFrontToBack keeps a node's children in fixed buffers of this size, so raising the tree's
// branching limit must not outgrow them.
static_assert(Geom::kAabbTreeMaxBranching <= kTraceChildOrderSize, "a node's children fit the order buffer");


// The map trees' ray test: the corners come from the trace's own copy, one
// record per triangle, so a test reads one place instead of following the
// triangle, packed-vertex and vertex indices.
float TreeRayTest(MapTrace* trace, int64_t, const uint32_t* element, const MapKdTree::Ray& ray, float)
{
    // Returning kHuge tells the tree that this element was missed.
    if (*element >= uint32_t(trace->triangleCorners.count))
        return kHuge;
    return RayTriangleDistance(trace->triangleCorners[int32_t(*element)].v, ray.origin, ray.direction);
}

// The poly of a triangle, or null when either index is out of range.
const MapPoly* TrianglePoly(const MapFile& map, int32_t triangle)
{
    if (triangle < 0 || triangle >= map.triangles.count)
        return nullptr;
    uint32_t poly = map.triangles[triangle].poly;
    return poly < uint32_t(map.polys.count) ? &map.polys[int32_t(poly)] : nullptr;
}

// Unlike TrianglePoly it does not check the triangle index itself, so callers call it only for
// indices already known to be valid. A bad normal index gives a zero vector.
Vec3 TriangleNormal(const MapFile& map, int32_t triangle)
{
    uint32_t normal = map.triangles[triangle].normal;
    return normal < uint32_t(map.normals.count) ? map.normals[int32_t(normal)] : Vec3{ 0, 0, 0 };
}

} // namespace

float RayTriangleDistance(const Vec3 corners[3], const Vec3& origin, const Vec3& direction)
{
    float u = 0;
    float v = 0;
    float t = Geom::Ray3{ origin, direction }.IntersectTriangle(corners[0], corners[1], corners[2], u, v, 0.0f);
    // Written so that a negative distance and a NaN both become kHuge. That is how the NaN corners
    // from AttachMap end up as misses.
    return t >= 0.0f ? t : kHuge;
}

const Material* PolyMaterial(const MapFile& map, const MapPoly& poly)
{
    return poly.material < map.materials.count ? map.materials[poly.material] : nullptr;
}

namespace {

// The texture coordinate where the ray crosses the triangle, from the
// barycentric weights of its second and third corner.
bool TriangleUv(const MapFile& map, int32_t triangle, const TraceRay& ray, float uv[2])
{
    Vec3 corners[3];
    // Also proves the packed vertex indices valid, which is why only the uv index is checked in
    // the loop below.
    if (!TriangleCorners(map, uint32_t(triangle), corners))
        return false;
    const MapTriangle& tri = map.triangles[triangle];
    const uint32_t packed[3] = { tri.a, tri.b, tri.c };
    Geom::Vec2 uvs[3];
    for (int k = 0; k < 3; k++) {
        uint32_t index = map.packedVertices[int32_t(packed[k])].uv;
        if (index >= uint32_t(map.uvs.count))
            return false;
        uvs[k] = map.uvs[int32_t(index)];
    }
    float b1 = 0;
    float b2 = 0;
    Geom::Ray3{ ray.origin, ray.direction }.IntersectTriangle(corners[0], corners[1], corners[2], b1, b2, 1e-4f);
    // The first corner has the remaining weight: with u values 0, 1 and 0 and weights b1 = 0.25
    // and b2 = 0.5, the result is 0.25.
    uv[0] = uvs[0].x + (uvs[1].x - uvs[0].x) * b1 + (uvs[2].x - uvs[0].x) * b2;
    uv[1] = uvs[0].y + (uvs[1].y - uvs[0].y) * b1 + (uvs[2].y - uvs[0].y) * b2;
    return true;
}

// Entry distance of the ray into the box: max(0, the largest near slab),
// counted when it is not past the far slab and below t; otherwise t. A
// zero direction component makes that axis's slab unbounded when the origin
// lies within it.
float ChildDistance(const Geom::Box3& box, const TraceRay& ray, const Vec3& inverse, float t)
{
    float enter = 0.0f;
    float leave = kHuge;
    for (int axis = 0; axis < 3; axis++) {
        float o = ray.origin[axis];
        // A ray parallel to this slab never crosses its planes, so it either misses the box
        // outright or the axis sets no limit.
        if (ray.direction[axis] == 0.0f) {
            if (o < box.minv[axis] || o > box.maxv[axis])
                return t;
            continue;
        }
        // Distances to the two planes in multiples of the direction: a box from 10 to 20, seen
        // from 0 with direction 2, gives 5 and 10. A negative direction meets the far plane first,
        // hence the swap.
        float a = (box.minv[axis] - o) * inverse[axis];
        float b = (box.maxv[axis] - o) * inverse[axis];
        if (a > b) {
            float swap = a;
            a = b;
            b = swap;
        }
        if (a > enter)
            enter = a;
        if (b < leave)
            leave = b;
    }
    // A start inside the box keeps enter at 0, so that box sorts among the nearest.
    return enter <= leave && enter < t ? enter : t;
}

// Front-to-back walk of an AabbTree: leaves get the current t and return the
// new one; children are pushed farthest first so that the nearest is popped
// next, and only those entered before t.
template<class T, class LeafTest>
float TraverseFrontToBack(const Geom::AabbTree<T>& tree, const TraceRay& ray, float t, LeafTest&& test)
{
    if (tree.root < 0)
        return t;
    Vec3 inverse;
    // Axes with a zero direction get a filler value that ChildDistance does not read.
    for (int axis = 0; axis < 3; axis++)
        inverse[axis] = ray.direction[axis] != 0.0f ? 1.0f / ray.direction[axis] : kHuge;
    int32_t stack[Geom::kAabbTreeStackSize];
    int32_t depth = 0;
    stack[depth++] = tree.root;
    while (depth > 0) {
        const Geom::AabbTreeNode& node = tree.nodes[stack[--depth]];
        if (node.item >= 0) {
            // A nearer hit lowers t for the rest of the walk. Nodes already on the stack are not
            // measured again, but their children and leaf tests see the new limit.
            t = test(tree.items[node.item], t);
            continue;
        }
        int32_t order[kTraceChildOrderSize];
        float distance[kTraceChildOrderSize];
        int32_t n = node.childCount < kTraceChildOrderSize ? node.childCount : kTraceChildOrderSize;
        for (int32_t c = 0; c < n; c++) {
            order[c] = node.firstChild + c;
            distance[c] = ChildDistance(LoadTreeBox(tree.nodes[order[c]].box), ray, inverse, t);
        }
        // Sorts into descending order with plain exchanges: distances 5, 9 and 2 become 9, 5, 2,
        // so the child at 2 is pushed last and popped first.
        for (int32_t i = 0; i < n; i++)
            for (int32_t j = i + 1; j < n; j++)
                if (distance[j] > distance[i]) {
                    std::swap(distance[i], distance[j]);
                    std::swap(order[i], order[j]);
                }
        for (int32_t i = 0; i < n && depth < Geom::kAabbTreeStackSize; i++)
            if (distance[i] < t)
                stack[depth++] = order[i];
    }
    return t;
}

// A hit on an actor's collision shape or on one of its rigid particles.
void SetShapeHit(Actor::TraceResult& hit, float fraction, Actor* actor, int32_t subElement, uint64_t surface,
                 const ModelPart* part, const Vec3& normal)
{
    hit.fraction = fraction;
    hit.element = -1;
    hit.subElement = subElement;
    hit.hit = true;
    hit.actor = actor;
    hit.surfaceFlags = surface;
    hit.material = nullptr;
    hit.part = part;
    hit.normal = normal;
}

} // namespace

bool IsPhysActor(const Actor* actor)
{
    return actor != nullptr && actor->HasKind(Actor::kKindPhysActor);
}

// Row 0 serves when there is no job system or the worker index is not positive, so the result can
// index queryContexts directly.
int32_t TraceWorkerRow()
{
    JobSystem* system = GetJobSystem();
    int32_t row = system ? system->GetCurrentWorkerIndex() : 0;
    return row > 0 ? row : 0;
}

int32_t GetCurrentStaticModel()
{
    return t_currentStaticModel;
}

// Lasts until the next call on the same thread; nothing resets it after a trace, so set it again
// before each tree query that depends on it.
void SetCurrentStaticModel(int32_t index)
{
    t_currentStaticModel = index;
}

// Reads the corners from the map through its index chain, for callers that have no MapTrace with
// prepared corners.
float CompiledTriangleRayTest(const MapFile* map, const uint32_t* element, const Vec3& origin, const Vec3& direction)
{
    Vec3 corners[3];
    if (!TriangleCorners(*map, *element, corners))
        return kHuge;
    return RayTriangleDistance(corners, origin, direction);
}

MapTrace::MapTrace() = default;

// Passing null detaches the map and leaves the per-triangle arrays empty. The trees keep a pointer
// to this trace, so it must outlive their use.
void MapTrace::AttachMap(MapFile* mapFile)
{
    map = mapFile;
    elementInfo.Clear();
    triangleCorners.Clear();
    if (map == nullptr)
        return;
    int32_t triangles = map->triangles.count;
    elementInfo.Resize(triangles);
    triangleCorners.Resize(triangles);
    // This array belongs to the map, so attaching also changes the MapFile, not only the trace.
    map->collisionElementPolys.Resize(triangles);
    for (int32_t i = 0; i < triangles; i++) {
        // A triangle naming vertices outside the map's arrays (a damaged
        // file) gets NaN corners, which no ray hits.
        MapTraceTriangle& corners = triangleCorners[i];
        if (!TriangleCorners(*map, uint32_t(i), corners.v))
            corners.v[0] = corners.v[1] = corners.v[2] = Vec3{ NAN, NAN, NAN };
        const MapPoly* poly = TrianglePoly(*map, i);
        map->collisionElementPolys[i] = map->triangles[i].poly;
        // A triangle without a valid poly gets no flags, but it still takes its entry so that the
        // arrays stay parallel to the map's triangles.
        uint64_t flags = poly ? poly->flags : 0;
        elementInfo[i] = { flags, TriangleNormal(*map, i) };
    }
    int32_t workers = Geom::KdTreeWorkerCount();
    for (MapBrush& brush : map->mapBrushes) {
        // A brush may lack either tree; both get the same element test because both hold triangles
        // of this map.
        for (MapKdTree* tree : { brush.renderTree.Get(), brush.collisionTree.Get() }) {
            if (tree == nullptr)
                continue;
            tree->intersectElement.Bind(this, &TreeRayTest);
            BindMapTreeBoxTests(this, tree);
            // Each worker row needs its own context, so there must be at least as many as workers.
            // A tree that already has enough keeps them.
            if (tree->queryContexts.count < workers) {
                tree->queryContexts.Resize(workers);
                tree->ResetQueryContexts();
            }
        }
    }
    lightingDisabled = 0;
}

// Instance and box are appended together so that one index serves both arrays. The new instance is
// found by traces only after RebuildStaticModelTree.
int32_t MapTrace::AddStaticModel(const StaticModelInstance& instance, const Geom::Box3& worldBox)
{
    staticModelBoxes.Add(worldBox);
    if (instance.model != nullptr) {
        if (MapKdTree* tree = instance.model->GetCollisionTree()) {
            BindModelTreeBoxTests(instance.model, tree);
            int32_t workers = Geom::KdTreeWorkerCount();
            if (tree->queryContexts.count < workers) {
                tree->queryContexts.Resize(workers);
                tree->ResetQueryContexts();
            }
        }
    }
    return staticModels.Add(instance);
}

// Starts from an empty tree and stores instance indices in the leaves, so it can be called again
// after more instances were added.
void MapTrace::RebuildStaticModelTree()
{
    staticModelTree = Geom::AabbTree<int32_t>();
    for (int32_t i = 0; i < staticModels.count; i++)
        staticModelTree.AddItem(staticModelBoxes[i], i);
    staticModelTree.Build(4);
}

// boxes[i] must belong to actors[i], so there must be at least one box per actor.
void MapTrace::BuildActorTree(const Array<Actor*>& actors, const Array<Geom::Box3>& boxes)
{
    actorTree = Geom::AabbTree<Actor*>();
    for (int32_t i = 0; i < actors.count; i++)
        actorTree.AddItem(boxes[i], actors[i]);
    actorTree.Build(4);
    // Nodes get their final places in Build, so the links from actors to their leaves can be
    // stored only afterwards. They are valid until the next rebuild.
    for (int32_t node = 0; node < actorTree.nodes.count; node++) {
        int32_t item = actorTree.nodes[node].item;
        if (item >= 0 && IsPhysActor(actorTree.items[item]))
            static_cast<PhysActor*>(actorTree.items[item])->collisionEntry = node;
    }
}

// On a miss, hit.hit is false and fraction equals maxFraction. Without a map, or with one that has
// no brushes, the result stays at its defaults and actors are not tested either.
Actor::TraceResult& MapTrace::Raycast(Actor::TraceResult& hit, const TraceRay& ray, float maxFraction, int32_t flags,
                                      const Actor* leaveOut)
{
    hit = Actor::TraceResult();
    if (map == nullptr || map->mapBrushes.count == 0)
        return hit;
    RayContext context = { leaveOut, flags, TraceWorkerRow(), &hit, -1, 0 };
    float result = kHuge;
    const uint32_t* element = nullptr;
    MapKdTree* world = map->mapBrushes[0].renderTree.Get();
    // The trace flags double as the element mask, so the same bits choose what is traced and which
    // triangles count.
    if ((flags & TRACE_WORLD) && world)
        result = world->RayCast(context.row, flags, Geom::Ray3{ ray.origin, ray.direction }, &element, maxFraction);
    hit.hit = result != kHuge;
    // A miss leaves the full range, which then serves as the limit for static models and actors.
    hit.fraction = hit.hit ? result : maxFraction;
    int32_t triangle = hit.hit && element ? int32_t(*element) : -1;
    hit.element = triangle;
    if ((flags & TRACE_UV) && triangle >= 0)
        TriangleUv(*map, triangle, ray, hit.uv);
    if ((flags & TRACE_WATER) && zones != nullptr) {
        // Stops one percent short of the world hit, so the zone lookup asks about the open side of
        // the surface and not a point on or behind it.
        Vec3 p = ray.origin + ray.direction * (hit.fraction * 0.99f);
        Vec3 surface;
        // A start already under water needs no surface search, as the water begins at fraction 0.
        if (RuntimeZones::IsWater(zones->FindZoneAt(ray.origin)))
            hit.waterFraction = 0.0f;
        else if (RuntimeZones::IsWater(zones->FindZoneAt(p)) && zones->FindWaterSurface(p, ray.origin, surface, 12))
            hit.waterFraction = Geom::Dot(surface - ray.origin, ray.direction) / Geom::Dot(ray.direction, ray.direction);
    }
    if (const MapPoly* poly = triangle >= 0 ? TrianglePoly(*map, triangle) : nullptr) {
        hit.surfaceFlags = poly->flags;
        hit.normal = TriangleNormal(*map, triangle);
        // A two-sided surface can be hit from behind; its normal is turned to face the start of
        // the ray.
        if ((poly->flags & kSurfaceTwoSided) && Geom::Dot(hit.normal, ray.direction) > 0)
            hit.normal = hit.normal * -1.0f;
        if (flags & TRACE_MATERIAL)
            hit.material = PolyMaterial(*map, *poly);
    }
    // From here on a hit must be nearer than the world's. TRACE_WORLD governs static models as
    // well, while actors are filtered by their own flags in RayTestActor.
    float t = hit.fraction;
    if (staticModels.count > 0 && (flags & TRACE_WORLD))
        t = TraceStaticModels(ray, context, t);
    TraceActors(ray, context, t);
    return hit;
}

// Returns t unchanged when no instance is hit; otherwise the context names the winning instance
// and triangle, which SampleLightmap reads.
float MapTrace::TraceStaticModels(const TraceRay& ray, RayContext& context, float t)
{
    return TraverseFrontToBack(staticModelTree, ray, t, [&](int32_t index, float current) {
        return RayTestStaticModel(index, ray, context, current);
    });
}

float MapTrace::TraceActors(const TraceRay& ray, RayContext& context, float t)
{
    return TraverseFrontToBack(actorTree, ray, t,
                               [&](Actor* actor, float current) { return RayTestActor(actor, ray, context, current); });
}

float MapTrace::RayTestStaticModel(int32_t index, const TraceRay& ray, RayContext& context, float t)
{
    if (index < 0 || index >= staticModels.count)
        return t;
    const StaticModelInstance& instance = staticModels[index];
    if (!instance.traceable || instance.model == nullptr)
        return t;
    MapKdTree* tree = instance.model->GetRenderTree();
    if (tree == nullptr)
        return t;
    // Set before the cast, because an element test receives only the element and not the instance
    // it belongs to.
    t_currentStaticModel = index;
    // The resulting r is used as a distance along the world ray, so the transformed direction must
    // keep its scale and not be normalised.
    Geom::Ray3 local = { instance.worldToModel.TransformPoint(ray.origin),
                         instance.worldToModel.TransformDirection(ray.direction) };
    const uint32_t* element = nullptr;
    float r = tree->RayCast(context.row, context.flags, local, &element, t);
    // Phrased as a negation so that a NaN counts as a miss, along with kHuge and hits that are no
    // nearer than t.
    if (!(r < t) || element == nullptr)
        return t;
    Actor::TraceResult& hit = *context.hit;
    hit.hit = true;
    hit.fraction = r;
    // Only a PhysActor owner is reported; a model placed without one still yields a hit, with a
    // null actor.
    hit.actor = IsPhysActor(instance.owner) ? instance.owner : nullptr;
    hit.trigger = nullptr;
    hit.position = ray.origin + ray.direction * r;
    // Clears what a farther world hit left behind, so its triangle index is not taken for one of
    // this model's.
    hit.element = -1;
    hit.subElement = -1;
    hit.part = nullptr;
    hit.surfaceFlags = instance.model->GetSurfaceFlags(*element);
    context.staticModel = index;
    context.staticTriangle = *element;
    hit.material = (context.flags & TRACE_MATERIAL) ? instance.model->GetMaterial(*element) : nullptr;
    Vec3 corners[3];
    instance.model->GetTriangle(*element, corners);
    // The normal is taken from the corners after the move to world space, so the instance's
    // rotation and scale are already in it.
    for (Vec3& corner : corners)
        corner = instance.modelToWorld.TransformPoint(corner);
    hit.normal = Geom::Plane3::FromPoints(corners[0], corners[1], corners[2]).n;
    if ((hit.surfaceFlags & kSurfaceTwoSided) && Geom::Dot(hit.normal, ray.direction) > 0)
        hit.normal = hit.normal * -1.0f;
    return r;
}

// Routes an actor to the test for its kind: brushes to their map tree, rigid particles to spheres,
// and capsule shapes to ShapeRayTest with optional hitboxes. Whatever is filtered out or missed
// returns t, which leaves the shared hit untouched.
float MapTrace::RayTestActor(Actor* actor, const TraceRay& ray, RayContext& context, float t)
{
    if (actor == nullptr || actor == context.leaveOut)
        return t;
    if (actor->HasKind(Actor::kKindBrush))
        return (context.flags & TRACE_BRUSHES) ? RayTestBrush(actor, ray, context, t) : t;
    if (!(context.flags & TRACE_ACTORS) || !IsPhysActor(actor))
        return t;
    PhysActor* phys = static_cast<PhysActor*>(actor);
    const PhysActor::Collision& collision = *phys->collision;
    // One bit must be common to all three values: a mask of 6, a layer of 2 and flags containing 2
    // share bit 2, while a layer of 4 would need flags containing 4.
    if ((collision.collideMask & collision.layerMask & uint32_t(context.flags)) == 0)
        return t;
    uint64_t surface = (actor->flags & kObjectFlagTraceMarked) ? uint64_t(kSurfaceActorMarked) : 0;
    Actor::TraceResult& hit = *context.hit;
    if (collision.shape == PhysActor::CS_RIGID_PARTICLE)
        return RayTestRigidParticles(phys, ray, context, t, surface);
    if (collision.shape != PhysActor::CS_CAPSULE)
        return t;

    Vec3 normal = { 0, 0, 0 };
    float result = ShapeRayTest(*phys, ray, normal);
    // Rejects NaN, negative distances, misses and hits no nearer than the current one before the
    // hitboxes are considered, so hitboxes are tested only once the outer shape is hit.
    if (!(result >= 0.0f) || result == kHuge || !(result < t))
        return t;
    const ModelPart* part = nullptr;
    if ((context.flags & TRACE_HITBOXES) && hitboxTrace != nullptr && actor->renderInfo &&
        actor->renderInfo->model) {
        const ModelPart* bone = nullptr;
        // The end point is one full direction vector away, which keeps the hitbox distance in the
        // same units as t.
        float h = hitboxTrace(actor, ray.origin, ray.origin + ray.direction, t, &bone);
        bool keep = (context.flags & TRACE_KEEP_SHAPE_HIT) != 0;
        // Missing every hitbox makes the ray pass the actor by, unless TRACE_KEEP_SHAPE_HIT
        // accepts the outer shape alone.
        if (!(h < t)) {
            if (!keep)
                return t;
        } else {
            // With the shape at 0.40 and a hitbox at 0.35, the result is 0.35, or 0.40 if the
            // shape hit is kept. A hitbox at 0.45 leaves 0.40. The bone is recorded in all three
            // cases.
            if (!keep && h < result)
                result = h;
            part = bone;
        }
    }
    SetShapeHit(hit, result, actor, -1, surface, part, normal);
    return result;
}

// The actor's upright capsule (or cylinder, for actors that collide as
// cylinders) against the ray: 0 when the ray starts inside.
float MapTrace::ShapeRayTest(const PhysActor& actor, const TraceRay& ray, Vec3& normal)
{
    const PhysActor::Collision& collision = *actor.collision;
    Vec3 centre = LoadLive(actor.movement->origin);
    Vec3 local = ray.origin - centre;
    if (collision.entityCollision != PhysActor::EC_DEFAULT) {
        Geom::UprightShape cylinder = { centre, collision.radius, collision.height };
        // Called even when the start lies inside, because it also supplies the normal; the
        // contains test then replaces only the distance with 0.
        float r = Geom::RayCylinder(local, ray.direction, collision.radius, collision.height, normal);
        return cylinder.CylinderContains(ray.origin) ? 0.0f : r;
    }
    // Height is measured from the centre to the top including the round cap, so the straight part
    // is shorter by the radius: height 80 and radius 30 give 50.
    float half = collision.height - collision.radius;
    Geom::UprightShape capsule = { centre, collision.radius, half };
    float r = Geom::RayCapsule(local, ray.direction, collision.radius, half, normal);
    return capsule.CapsuleContains(ray.origin) ? 0.0f : r;
}

float MapTrace::RayTestRigidParticles(PhysActor* actor, const TraceRay& ray, RayContext& context, float t,
                                      uint64_t surface)
{
    if (!actor->rigid)
        return t;
    Actor::TraceResult& hit = *context.hit;
    const Array<PhysActor::RigidPoint>& points = actor->rigid->points;
    for (int32_t i = 0; i < points.count; i++) {
        const PhysActor::RigidPoint& point = points[i];
        // Skips particles with a zero or negative radius, and those whose radius is NaN.
        if (!(point.radius > 0.0f))
            continue;
        Vec3 local = ray.origin - LoadLive(point.pos);
        Vec3 normal = { 0, 0, 0 };
        // A capsule with no straight part is a sphere, so the same routine serves here.
        float r = Geom::RayCapsule(local, ray.direction, point.radius, 0.0f, normal);
        // A start inside the sphere counts as a hit at distance 0. Comparing squares avoids a
        // root.
        if (Geom::Dot(local, local) < point.radius * point.radius)
            r = 0.0f;
        if (!(r >= 0.0f) || r == kHuge || !(r < t))
            continue;
        SetShapeHit(hit, r, actor, i, surface, nullptr, normal);
        // Later particles must beat this one, so after the loop the record belongs to the nearest
        // particle.
        t = r;
    }
    return t;
}

// A brush actor's map brush, traced in the brush's own frame: the ray moves
// by the actor's origin and, when it is turned, by its yaw, pitch and roll.
float MapTrace::RayTestBrush(Actor* actor, const TraceRay& ray, RayContext& context, float t)
{
    int32_t index = static_cast<Brush*>(actor)->mapBrush;
    // An index past the map's brushes (a stale actor from another map, a
    // damaged package) traces nothing, as the brush overlap tests do.
    if (index < 0 || index >= map->mapBrushes.count)
        return t;
    MapKdTree* tree = map->mapBrushes[index].renderTree.Get();
    if (tree == nullptr)
        return t;
    Vec3 origin = ray.origin - actor->origin;
    Vec3 direction = ray.direction;
    bool turned = actor->angles.x != 0.0f || actor->angles.y != 0.0f || actor->angles.z != 0.0f;
    Geom::Mat3 rotation = Geom::Mat3::Identity;
    // Rotation is skipped for brushes that are not turned, so their rays and normals pass through
    // without rounding.
    if (turned) {
        rotation = Geom::Mat3::FromYawPitchRoll(actor->angles.x, actor->angles.y, actor->angles.z);
        origin = rotation.Transform(origin);
        direction = rotation.Transform(direction);
    }
    TraceRay local = { origin, direction };
    const uint32_t* element = nullptr;
    float r = tree->RayCast(context.row, context.flags, Geom::Ray3{ origin, direction }, &element, t);
    // Leaves the shared hit as it was unless this brush is nearer than everything found so far.
    if (r == kHuge || !(r < t))
        return t;
    Actor::TraceResult& hit = *context.hit;
    int32_t triangle = element ? int32_t(*element) : -1;
    hit.fraction = r;
    hit.element = triangle;
    hit.subElement = -1;
    hit.hit = true;
    hit.actor = actor;
    if (const MapPoly* poly = triangle >= 0 ? TrianglePoly(*map, triangle) : nullptr) {
        hit.surfaceFlags = poly->flags;
        hit.normal = TriangleNormal(*map, triangle);
        // The map stores normals in the brush's frame; this undoes the rotation applied to the
        // ray.
        if (turned)
            hit.normal.MultiplyMat3(rotation);
        if (context.flags & TRACE_MATERIAL)
            hit.material = PolyMaterial(*map, *poly);
        if (context.flags & TRACE_UV)
            TriangleUv(*map, triangle, local, hit.uv);
    }
    return r;
}

} // namespace Engine
