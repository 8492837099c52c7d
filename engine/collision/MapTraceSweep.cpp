// Box sweeps and box overlaps through the collision world: the world's
// collision tree, the static model instances and the actors' shapes. A sweep
// backs off from its contact and, unless told not to, makes sure the box can
// stand where it ends, searching backwards for a free position.
#include "engine/collision/MapTrace.h"

#include <algorithm>
#include <cmath>

namespace Engine {

using Geom::Box3;
using Geom::kHuge;
using Geom::Mat3;
using Geom::Vec3;

namespace {

// Candidate look-ups grow the box a little so that touching shapes are kept.
constexpr float kCandidateMargin = 1.0f / 288.0f;
// Distance (in direction lengths) a sweep stops short of its contact.
constexpr float kBackOff = 0.0125f;
// Layer bit that leaves an actor out of queries made with TRACE_SKIP_MARKED.
constexpr uint32_t kLayerMarked = 0x20000;
constexpr int32_t kWalkStackSize = 1024;

Box3 Placed(const Box3& box, const Vec3& position)
{
    Box3 placed = box;
    placed.Translate(position);
    return placed;
}

Box3 Inflated(const Box3& box)
{
    Box3 grown = box;
    grown.Inflate(kCandidateMargin);
    return grown;
}

bool Overlap(const Box3& a, const Box3& b)
{
    // Boxes that only share a face count as overlapping.
    return a.minv.x <= b.maxv.x && b.minv.x <= a.maxv.x && a.minv.y <= b.maxv.y && b.minv.y <= a.maxv.y &&
           a.minv.z <= b.maxv.z && b.minv.z <= a.maxv.z;
}

// What the actor tests need of the mover: its shape from the box, its
// radius scale, whether it collides as a cylinder and what it ignores.
struct SweepMover {
    Actor* actor = nullptr;
    bool phys = false;
    float scale = 1.0f;
    bool cylinder = false;
    Actor* ignore = nullptr;
    int32_t flags = 0;
    float l = 0;   // radius: half the box's x extent
    float hz = 0;  // half height
    // For a box 32 wide and 72 high, l is 16, hz is 36 and m is 20: the upright capsule that fills
    // the box's height.
    float m = 0;   // segment half-length
};

SweepMover MoverData(Actor* actor, const Box3& box, int32_t flags)
{
    SweepMover mover;
    mover.actor = actor;
    mover.flags = flags;
    Vec3 size = box.Size();
    mover.l = size.x * 0.5f;
    mover.hz = size.z * 0.5f;
    mover.m = mover.hz - mover.l;
    // A mover without collision data keeps the defaults: scale 1, no cylinder, and no actor to
    // ignore.
    if (!IsPhysActor(actor))
        return mover;
    PhysActor* phys = static_cast<PhysActor*>(actor);
    mover.phys = true;
    if (!phys->collision)
        return mover;
    const PhysActor::Collision& collision = *phys->collision;
    mover.scale = collision.entityRadiusScale;
    // The stronger setting becomes a flag and turns every capsule test of this query into a
    // cylinder test. The weaker one below counts only against an actor that has it too. Later
    // tests must therefore read the flags of the mover data, not those of the caller.
    if (collision.entityCollision == PhysActor::EC_CYLINDER_BOTH)
        mover.flags |= TRACE_CYLINDER;
    mover.cylinder = collision.entityCollision == PhysActor::EC_CYLINDER;
    mover.ignore = collision.ignore.Get();
    return mover;
}

// Removes the candidates the query never tests; removal moves the last
// entry into the freed slot. leaveOutIgnore: the sweep also leaves out the
// mover's own ignore actor.
void FilterCandidates(Array<Actor*>& candidates, const SweepMover& mover, bool leaveOutIgnore)
{
    // After this call every PhysActor left in the list has collision data, which the shape tests
    // rely on when they dereference it. Actors of other kinds stay in and are skipped by the
    // callers.
    for (int32_t i = 0; i < candidates.count;) {
        Actor* actor = candidates[i];
        bool remove = actor == nullptr || actor == mover.actor || (leaveOutIgnore && actor == mover.ignore);
        if (!remove && IsPhysActor(actor)) {
            const PhysActor* phys = static_cast<const PhysActor*>(actor);
            if (!phys->collision) {
                remove = true;
            } else {
                const PhysActor::Collision& collision = *phys->collision;
                // One bit must be set in all three masks: collide 6 and layer 3 share bit 2, so
                // flags of 2 keep the actor and flags of 4 remove it. An actor that ignores the
                // mover is removed in any case, whatever leaveOutIgnore says.
                remove = (collision.collideMask & collision.layerMask & uint32_t(mover.flags)) == 0 ||
                         (mover.phys && collision.ignore.GetRaw() == mover.actor && mover.actor != nullptr) ||
                         ((mover.flags & TRACE_SKIP_MARKED) && (collision.layerMask & kLayerMarked));
            }
        }
        if (remove) {
            candidates[i] = candidates[candidates.count - 1];
            candidates.count--;
        } else {
            i++;
        }
    }
}

// The capsule actor grown by the mover: a cylinder or a capsule standing at
// the actor's origin.
struct CombinedShape {
    bool cylinder;
    Geom::UprightShape shape;
};

// Adds the mover's size to the actor, so that the mover can be tested as a single point or ray.
CombinedShape Combine(const PhysActor& actor, const SweepMover& mover)
{
    const PhysActor::Collision& collision = *actor.collision;
    float r = collision.radius;
    bool cylinder = (mover.flags & TRACE_CYLINDER) || collision.entityCollision == PhysActor::EC_CYLINDER_BOTH ||
                    (mover.cylinder && collision.entityCollision == PhysActor::EC_CYLINDER);
    // At scale 1 this is the sum of both radii. A smaller scale lets the two sink into each other:
    // radii 16 and 24 at 0.5 give 8 + 24 = 32 instead of 40.
    float radius = std::max(mover.scale, collision.entityRadiusScale) * std::min(mover.l, r) + std::max(mover.l, r);
    // For an actor of height 36 and radius 16 and a mover with l = 16 and m = 20, a capsule gets
    // 20 + 20 = 40, to which its round ends add the radius. A cylinder has no round ends and gets
    // the full 36 + 20 + 16 = 72.
    float half = collision.height - (cylinder ? 0.0f : r) + mover.m + (cylinder ? mover.l : 0.0f);
    Vec3 centre = actor.movement ? LoadLive(actor.movement->origin) : actor.origin;
    return { cylinder, { centre, radius, half } };
}

bool Contains(const CombinedShape& combined, const Vec3& p)
{
    return combined.cylinder ? combined.shape.CylinderContains(p) : combined.shape.CapsuleContains(p);
}

float Intersect(const CombinedShape& combined, const TraceRay& ray, Vec3& normal)
{
    // The shape functions expect the ray relative to the shape's centre.
    Vec3 local = ray.origin - combined.shape.centre;
    return combined.cylinder
               ? Geom::RayCylinder(local, ray.direction, combined.shape.radius, combined.shape.halfHeight, normal)
               : Geom::RayCapsule(local, ray.direction, combined.shape.radius, combined.shape.halfHeight, normal);
}

// A brush actor's frame for sweeps and overlaps: positions move by its
// simulated placement (movement origin and angles), not the rendered one,
// which follows it a step behind; when it is turned, by the transpose of
// its rotation, and the box becomes an oriented box.
struct BrushFrame {
    bool turned = false;
    Vec3 origin = { 0, 0, 0 };
    Mat3 rotation = Mat3::Identity;
    Geom::OrientedBox shape = {};

    BrushFrame(const Actor& actor, const Box3& box)
    {
        const PhysActor* phys = IsPhysActor(&actor) ? static_cast<const PhysActor*>(&actor) : nullptr;
        const PhysActor::Movement* movement = phys ? phys->movement.Get() : nullptr;
        origin = movement ? LoadLive(movement->origin) : actor.origin;
        Vec3 angles = movement ? movement->angles : actor.angles;
        // Without any turn the box stays axis-aligned, and the callers use the plain box tests of
        // the tree.
        turned = angles.x != 0.0f || angles.y != 0.0f || angles.z != 0.0f;
        if (!turned)
            return;
        rotation = Mat3::FromYawPitchRoll(angles.x, angles.y, angles.z);
        // The box is given relative to the swept point, so its centre is only turned here; the
        // brush's origin is subtracted once, in Point.
        shape.centre = rotation.Transform(box.Centre());
        shape.extents = box.Size() * 0.5f;
        shape.axes = rotation.Transposed();
    }
    Vec3 Point(const Vec3& p) const
    {
        Vec3 local = p - origin;
        return turned ? rotation.Transform(local) : local;
    }
    Vec3 Direction(const Vec3& d) const { return turned ? rotation.Transform(d) : d; }
    Vec3 NormalToWorld(Vec3 n) const
    {
        // This turns the opposite way to Direction, taking a normal found in the brush's frame
        // back to the world.
        if (turned)
            n.MultiplyMat3(rotation);
        return n;
    }
};

// The world box in a static model's space: the oriented box whose axes are
// the world axes turned by the instance's world-to-model rotation.
Geom::OrientedBox ModelSpaceBox(const Mat3& rotation, const Box3& box)
{
    Geom::OrientedBox shape;
    shape.centre = box.Centre();
    // This rotation leads from world to model, the reverse of the one in BrushFrame, so
    // MultiplyMat3 takes a vector into the model's frame and Transform brings it back.
    shape.centre.MultiplyMat3(rotation);
    shape.extents = box.Size() * 0.5f;
    shape.axes = rotation;
    return shape;
}

} // namespace

// The collision tree of a brush actor's map brush, or null; an index past
// the map's brushes counts as none.
static MapKdTree* BrushTree(const MapFile* map, const Actor* actor)
{
    if (map == nullptr || actor == nullptr || !actor->HasKind(Actor::kKindBrush))
        return nullptr;
    // Only the index is checked here, so a brush with a valid index but no tree also yields null,
    // and callers must test for it.
    int32_t index = static_cast<const Brush*>(actor)->mapBrush;
    if (index < 0 || index >= map->mapBrushes.count)
        return nullptr;
    return map->mapBrushes[index].collisionTree.Get();
}

// Sweeps the world, then the static models, then the actors. Each stage accepts only contacts
// nearer than the fraction found so far, so the nearest one remains. Fractions count in lengths of
// the ray's direction and start at maxFraction, which is also the result when nothing is hit.
Actor::TraceResult& MapTrace::SweepBox(Actor::TraceResult& hit, const Box3& box, const TraceRay& ray,
                                       float maxFraction, int32_t flags, Actor* mover)
{
    hit = Actor::TraceResult();
    if (map == nullptr || map->mapBrushes.count == 0)
        return hit;
    int32_t row = TraceWorkerRow();
    hit.fraction = maxFraction;
    MapKdTree* world = map->mapBrushes[0].collisionTree.Get();
    if ((flags & TRACE_WORLD) && world) {
        const uint32_t* element = nullptr;
        Vec3 normal = { 0, 0, 0 };
        float r = world->SweepBox(row, flags, box, Geom::Ray3{ ray.origin, ray.direction }, maxFraction, &element,
                                  &normal);
        if (r != kHuge) {
            hit.fraction = r;
            hit.normal = normal;
            hit.hit = true;
            if (element)
                hit.element = int32_t(*element);
        }
    }
    if (staticModels.count > 0 && (flags & TRACE_WORLD))
        SweepStaticModels(hit, box, ray, flags);
    // SweepActors leaves its filtered candidates here, and the standing test below reuses them
    // instead of querying the tree again.
    Array<Actor*> touched;
    SweepActors(touched, hit, box, ray, flags, mover);
    // Static model, capsule and rigid point hits carry an element of -1 and skip this look-up,
    // which is meant for elements of the map.
    if (hit.element >= 0 && hit.element < map->collisionElementPolys.count) {
        uint32_t poly = map->collisionElementPolys[hit.element];
        if (poly < uint32_t(map->polys.count)) {
            hit.surfaceFlags = map->polys[int32_t(poly)].flags;
            if (flags & TRACE_MATERIAL)
                hit.material = PolyMaterial(*map, map->polys[int32_t(poly)]);
        }
    }
    // For a unit direction a contact at 5 ends the sweep at 4.9875, and one at 0.005 ends it at
    // -0.0075, slightly behind the start. The clamp limits how far back it can go.
    if (hit.hit)
        hit.fraction = std::max(-1.0f, hit.fraction - ray.direction.Length() * kBackOff);
    hit.position = ray.origin + ray.direction * hit.fraction;
    if ((flags & TRACE_NO_UNSTICK) || (hit.hit && hit.fraction == 0.0f))
        return hit;

    // Make sure the box can stand at the end, looking backwards for a free
    // position when it cannot.
    float f = hit.fraction;
    // A negative end lies behind the start, outside the region the candidates were collected for;
    // passing null makes BoxOverlapsActors query that place itself.
    const Array<Actor*>* candidates = f < 0.0f ? nullptr : &touched;
    auto blocked = [&](float t) { return BoxOverlaps(candidates, box, ray.origin + ray.direction * t, flags, mover); };
    if (!blocked(f))
        return hit;
    // A small step back of one sixty-fourth is tried first, since it costs one test and loses
    // little of the move.
    float nearer = f * (63.0f / 64.0f);
    if (!blocked(nearer)) {
        hit.fraction = nearer;
    } else {
        // Six halvings narrow the end to a sixty-fourth of f. With f = 64 and free space up to
        // 21.5, the middles 32, 16, 24, 20, 22 and 21 are tried and 21 is kept.
        float freeEnd = 0.0f, blockedEnd = f;
        bool found = false;
        for (int32_t i = 0; i < 6; i++) {
            float middle = (freeEnd + blockedEnd) * 0.5f;
            if (blocked(middle)) {
                blockedEnd = middle;
            } else {
                freeEnd = middle;
                found = true;
            }
        }
        // When no middle was free the box stays at its start, which is not tested itself, and the
        // sweep counts as a hit.
        hit.fraction = found ? freeEnd : 0.0f;
        if (!found)
            hit.hit = true;
    }
    hit.position = ray.origin + ray.direction * hit.fraction;
    return hit;
}

void MapTrace::SweepStaticModels(Actor::TraceResult& hit, const Box3& box, const TraceRay& ray, int32_t flags)
{
    Box3 grown = Inflated(box);
    Box3 region = Placed(grown, ray.origin);
    // The region reaches only as far as the contact already found, so instances beyond it are not
    // looked up.
    region.Add(Placed(grown, ray.origin + ray.direction * hit.fraction));
    Array<int32_t> instances;
    staticModelTree.QueryBox(region, instances);
    int32_t row = TraceWorkerRow();
    for (int32_t index : instances) {
        if (index < 0 || index >= staticModels.count)
            continue;
        const StaticModelInstance& instance = staticModels[index];
        MapKdTree* tree = instance.model ? instance.model->GetCollisionTree() : nullptr;
        if (!instance.collidable || tree == nullptr)
            continue;
        SetCurrentStaticModel(index);
        Mat3 rotation = instance.worldToModel.GetMat3();
        Geom::OrientedBox shape = ModelSpaceBox(rotation, box);
        // Origin and direction go through the same matrix, because r is used below as a fraction
        // of the world ray and compared with hit.fraction.
        Geom::Ray3 local = { instance.worldToModel.TransformPoint(ray.origin),
                             instance.worldToModel.TransformDirection(ray.direction) };
        const uint32_t* element = nullptr;
        Vec3 normal = { 0, 0, 0 };
        float r = tree->SweepShape(row, flags, shape, local, hit.fraction, &element, &normal);
        // The negated comparison also rejects a miss and a NaN, and an equal distance keeps the
        // earlier hit. The element is needed below for the surface and material.
        if (!(r < hit.fraction) || element == nullptr)
            continue;
        // Transform leads back to the world here; normalising removes any scale in the instance's
        // matrix.
        hit.normal = rotation.Transform(normal).NormalizedSafe();
        hit.actor = IsPhysActor(instance.owner) ? instance.owner : nullptr;
        hit.hit = true;
        hit.surfaceFlags = instance.model->GetSurfaceFlags(*element);
        hit.material = (flags & TRACE_MATERIAL) ? instance.model->GetMaterial(*element) : nullptr;
        hit.fraction = r;
        hit.subElement = -1;
        // The nearer hit replaces the world's, so its element must go too; otherwise SweepBox
        // would read the surface flags of the wrong polygon.
        hit.element = -1;
        hit.trigger = nullptr;
        hit.position = ray.origin + ray.direction * r;
    }
}

void MapTrace::SweepActors(Array<Actor*>& touched, Actor::TraceResult& hit, const Box3& box, const TraceRay& ray,
                           int32_t flags, Actor* mover)
{
    // The list is emptied before the early return, so the caller never sees old entries.
    touched.count = 0;
    if (!(hit.fraction > 0.0f))
        return;
    SweepMover data = MoverData(mover, box, flags);
    Box3 grown = Inflated(box);
    Box3 start = Placed(grown, ray.origin);
    Box3 end = Placed(grown, ray.origin + ray.direction * hit.fraction);
    Box3 region = start;
    region.Add(end);
    float volume = box.Volume();
    // The union box serves for short sweeps. A unit cube moved 4 along x makes a union of 5, and 5
    // / 2 = 2.5 stays below 3; moved 10, it makes 11 / 2 = 5.5 and takes the walk. The volume test
    // before the division keeps a flat box from dividing by zero.
    if (Overlap(start, end) || !(volume > 0.0f) || region.Volume() / (2.0f * volume) < 3.0f) {
        QueryActorTreeBox(region, touched);
    } else if (actorTree.root >= 0) {
        // A long thin sweep: walk the tree along the ray so that actors in
        // the union box but far from the path are not collected.
        int32_t stack[kWalkStackSize];
        int32_t depth = 0;
        stack[depth++] = actorTree.root;
        Geom::Ray3 path = { ray.origin, ray.direction };
        while (depth > 0) {
            const Geom::AabbTreeNode& node = actorTree.nodes[stack[--depth]];
            if (node.item >= 0) {
                touched.Add(actorTree.items[node.item]);
                continue;
            }
            for (int32_t c = 0; c < node.childCount; c++) {
                int32_t child = node.firstChild + c;
                Box3 reach = LoadTreeBox(actorTree.nodes[child].box);
                reach.minv += box.minv;
                reach.maxv += box.maxv;
                if (reach.IntersectRay(path, hit.fraction) && depth < kWalkStackSize)
                    stack[depth++] = child;
            }
        }
    }
    // The mover's own ignore actor is left out here, so it neither stops the sweep nor blocks the
    // standing test that reuses this list.
    FilterCandidates(touched, data, true);
    int32_t row = TraceWorkerRow();
    for (Actor* actor : touched) {
        if (!IsPhysActor(actor))
            continue;
        PhysActor* phys = static_cast<PhysActor*>(actor);
        const PhysActor::Collision& collision = *phys->collision;
        bool brushShape = collision.shape == PhysActor::CS_BRUSH || collision.shape == PhysActor::CS_BRUSH_TRIGGER;
        if (brushShape) {
            MapKdTree* tree = (data.flags & TRACE_BRUSHES) ? BrushTree(map, actor) : nullptr;
            if (tree == nullptr)
                continue;
            BrushFrame frame(*actor, box);
            Geom::Ray3 local = { frame.Point(ray.origin), frame.Direction(ray.direction) };
            const uint32_t* element = nullptr;
            Vec3 normal = { 0, 0, 0 };
            // A turned brush needs the oriented box prepared in its frame; an unturned one takes
            // the original box.
            float r = frame.turned ? tree->SweepShape(row, data.flags, frame.shape, local, hit.fraction, &element, &normal)
                                   : tree->SweepBox(row, data.flags, box, local, hit.fraction, &element, &normal);
            // Only contacts from 0 up to, but not including, the current fraction count, so
            // contacts behind the start are ignored.
            if (r == kHuge || !(r >= 0.0f) || !(r < hit.fraction))
                continue;
            // A trigger is noted without shortening the sweep, so the box passes through it. One
            // trigger is kept, and a later one replaces it.
            if (collision.shape == PhysActor::CS_BRUSH_TRIGGER) {
                hit.trigger = actor;
                continue;
            }
            hit.fraction = r;
            hit.element = element ? int32_t(*element) : -1;
            hit.normal = frame.NormalToWorld(normal);
            hit.hit = true;
            hit.actor = actor;
            hit.subElement = -1;
            continue;
        }
        if (!(data.flags & TRACE_ACTORS))
            continue;
        if (collision.shape == PhysActor::CS_RIGID_PARTICLE) {
            if (!phys->rigid)
                continue;
            const Array<PhysActor::RigidPoint>& points = phys->rigid->points;
            for (int32_t i = 0; i < points.count; i++) {
                float p = points[i].radius;
                if (!(p > 0.0f))
                    continue;
                Vec3 normal = { 0, 0, 0 };
                // A point's sphere grown by the mover is a capsule: radius 4 and l = 16 give 20,
                // with the mover's m as half-length.
                float r = Geom::RayCapsule(ray.origin - LoadLive(points[i].pos), ray.direction, p + data.l, data.m,
                                           normal);
                if (r == kHuge || !(r >= 0.0f) || !(r < hit.fraction))
                    continue;
                hit.fraction = r;
                hit.normal = normal;
                hit.element = -1;
                // SlideMove passes this index on as the touch value, and DeliverTouch reports it
                // as the particle index.
                hit.subElement = i;
                hit.actor = actor;
                hit.hit = true;
            }
            continue;
        }
        bool trigger = collision.shape == PhysActor::CS_CAPSULE_TRIGGER;
        if (collision.shape != PhysActor::CS_CAPSULE && !trigger)
            continue;
        CombinedShape combined = Combine(*phys, data);
        Vec3 normal = { 0, 0, 0 };
        // Starting inside a trigger counts as touching it at once, so a mover already within it
        // still raises the touch.
        float r = trigger && Contains(combined, ray.origin) ? 0.0f : Intersect(combined, ray, normal);
        if (r == kHuge || !(r >= 0.0f) || !(r < hit.fraction))
            continue;
        if (trigger) {
            hit.trigger = actor;
            continue;
        }
        hit.fraction = r;
        hit.element = -1;
        hit.normal = normal;
        hit.hit = true;
        hit.actor = actor;
        hit.subElement = -1;
    }
}

// Whether the box, standing at position, overlaps anything solid. Null candidates mean that the
// actors are looked up around that position; an empty list means there are none to test. Without a
// map the answer is no, and actors are not tested either.
bool MapTrace::BoxOverlaps(const Array<Actor*>* candidates, const Box3& box, const Vec3& position, int32_t flags,
                           Actor* mover)
{
    if (map == nullptr)
        return false;
    MapKdTree* world = map->mapBrushes.count > 0 ? map->mapBrushes[0].collisionTree.Get() : nullptr;
    if ((flags & TRACE_WORLD) && world && world->OverlapsBox(TraceWorkerRow(), flags, box, position))
        return true;
    // The tests stop at the first overlap, with the actors last.
    return BoxOverlapsStaticModels(box, position, flags) || BoxOverlapsActors(candidates, box, position, flags, mover);
}

bool MapTrace::BoxOverlapsStaticModels(const Box3& box, const Vec3& position, int32_t flags)
{
    if (!(flags & TRACE_WORLD) || staticModels.count == 0)
        return false;
    Array<int32_t> instances;
    staticModelTree.QueryBox(Placed(Inflated(box), position), instances);
    int32_t row = TraceWorkerRow();
    for (int32_t index : instances) {
        if (index < 0 || index >= staticModels.count)
            continue;
        const StaticModelInstance& instance = staticModels[index];
        MapKdTree* tree = instance.model ? instance.model->GetCollisionTree() : nullptr;
        if (!instance.collidable || tree == nullptr)
            continue;
        SetCurrentStaticModel(index);
        // The shape holds the box relative to position, so the position is transformed separately
        // when the tree is asked.
        Mat3 rotation = instance.worldToModel.GetMat3();
        Geom::OrientedBox shape = ModelSpaceBox(rotation, box);
        if (tree->OverlapsShape(row, flags, shape, instance.worldToModel.TransformPoint(position)))
            return true;
    }
    return false;
}

// One brush actor's tree against the placed box, in the brush's frame.
static bool BrushOverlaps(MapKdTree* tree, const Actor& actor, const Box3& box, const Vec3& position, int32_t flags)
{
    BrushFrame frame(actor, box);
    Vec3 local = frame.Point(position);
    int32_t row = TraceWorkerRow();
    return frame.turned ? tree->OverlapsShape(row, flags, frame.shape, local) : tree->OverlapsBox(row, flags, box, local);
}

bool MapTrace::BoxOverlapsActors(const Array<Actor*>* candidates, const Box3& box, const Vec3& position,
                                 int32_t flags, Actor* mover)
{
    SweepMover data = MoverData(mover, box, flags);
    Array<Actor*> list;
    // This is a copy because filtering changes the list, and SweepBox passes the same candidates
    // for each position it tries.
    if (candidates)
        list = *candidates;
    else
        QueryActorTreeBox(Placed(Inflated(box), position), list);
    // In a freshly queried list the mover's own ignore actor stays in; one handed on by SweepBox
    // has already lost it.
    FilterCandidates(list, data, false);
    for (Actor* actor : list) {
        if (!IsPhysActor(actor))
            continue;
        const PhysActor* phys = static_cast<const PhysActor*>(actor);
        const PhysActor::Collision& collision = *phys->collision;
        // Triggers of both kinds match none of the shapes tested here, so standing inside one does
        // not count as blocked.
        if (collision.shape == PhysActor::CS_BRUSH) {
            MapKdTree* tree = (data.flags & TRACE_BRUSHES) ? BrushTree(map, actor) : nullptr;
            if (tree && BrushOverlaps(tree, *actor, box, position, data.flags))
                return true;
            continue;
        }
        if (!(data.flags & TRACE_ACTORS))
            continue;
        if (collision.shape == PhysActor::CS_CAPSULE) {
            // The actor's shape already includes the mover's size, so one point test answers for
            // the whole box.
            if (Contains(Combine(*phys, data), position))
                return true;
        } else if (collision.shape == PhysActor::CS_RIGID_PARTICLE && phys->rigid) {
            for (const PhysActor::RigidPoint& point : phys->rigid->points) {
                if (!(point.radius > 0.0f))
                    continue;
                // The point is grown just as in SweepActors, so sweeps and standing tests agree on
                // its size.
                Geom::UprightShape capsule = { LoadLive(point.pos), point.radius + data.l, data.m };
                if (capsule.CapsuleContains(position))
                    return true;
            }
        }
    }
    return false;
}

bool MapTrace::BoxOverlapsBrush(const Box3& box, const Vec3& position, Actor* brush)
{
    MapKdTree* tree = BrushTree(map, brush);
    // Tests this one brush without the candidate filter, so its masks, its ignore actor and
    // whether it is a trigger play no part. An actor without a brush tree gives false.
    return tree != nullptr && BrushOverlaps(tree, *brush, box, position, 0);
}

} // namespace Engine
