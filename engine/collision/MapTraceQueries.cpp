// The actor-facing queries of the collision world: actors and static model
// instances in a box, sphere or frustum, keeping the actor tree's boxes
// current as actors move or leave, and the line-of-sight search of the
// senses.
#include "engine/collision/MapTrace.h"

#include "Core/Diag/Profile.h"
#include "engine/resources/ThreadRandom.h"

#include <algorithm>
#include <cmath>

namespace Engine {

namespace {

// Lowers (below) or raises a box coordinate to value, as Box3::Add would,
// atomically against other threads growing the same node.
void GrowCoordinate(float& field, float value, bool below)
{
    // A failed exchange reloads current, so the loop also ends once another thread has stored a
    // value that reaches further; a box never shrinks here.
    std::atomic_ref<float> shared(field);
    float current = shared.load(std::memory_order_relaxed);
    while (!(below ? current < value : current > value) &&
           !shared.compare_exchange_weak(current, value, std::memory_order_relaxed)) {
    }
}

// The coordinates are grown one at a time, so another thread can see a box with some sides already
// moved and others not yet.
void GrowTreeBox(Geom::Box3& node, const Geom::Box3& box)
{
    GrowCoordinate(node.minv.x, box.minv.x, true);
    GrowCoordinate(node.minv.y, box.minv.y, true);
    GrowCoordinate(node.minv.z, box.minv.z, true);
    GrowCoordinate(node.maxv.x, box.maxv.x, false);
    GrowCoordinate(node.maxv.y, box.maxv.y, false);
    GrowCoordinate(node.maxv.z, box.maxv.z, false);
}

// Drops null entries (removed actors) and leaveOut, moving the last entry
// into each freed slot.
int32_t DropLeftOut(Array<Actor*>& actors, const Actor* leaveOut)
{
    // The index stays put after a removal because the entry moved into the slot has not been
    // tested yet. The order of the list is not kept.
    int32_t i = 0;
    while (i < actors.count) {
        if (actors[i] == nullptr || actors[i] == leaveOut) {
            actors[i] = actors[actors.count - 1];
            actors.count--;
        } else {
            i++;
        }
    }
    return actors.count;
}

} // namespace

void MapTrace::QueryActorTreeBox(const Geom::Box3& box, Array<Actor*>& actors) const
{
    // The first test tells whether a node lies wholly inside the box, the second whether it
    // touches it at all. The result is unfiltered and may hold null entries, so callers pass it
    // through DropLeftOut or FilterCandidates.
    actorTree.QueryVolume(
        actors, [&](const Geom::Box3& node) { return Geom::AabbTreeContains(box, LoadTreeBox(node)); },
        [&](const Geom::Box3& node) { return Geom::AabbTreeOverlap(LoadTreeBox(node), box); });
}

int32_t MapTrace::QueryActorsInBox(const Geom::Box3& box, Array<Actor*>& actors, const Actor* leaveOut)
{
    QueryActorTreeBox(box, actors);
    return DropLeftOut(actors, leaveOut);
}

int32_t MapTrace::QueryActorsInFrustum(const Geom::Frustum& frustum, Array<Actor*>& actors, const Actor* leaveOut)
{
    actorTree.QueryVolume(
        actors, [&](const Geom::Box3& node) { return Geom::FrustumHoldsBox(frustum, LoadTreeBox(node)); },
        [&](const Geom::Box3& node) { return Geom::FrustumTouchesBox(frustum, LoadTreeBox(node)); });
    return DropLeftOut(actors, leaveOut);
}

int32_t MapTrace::QueryActorsInSphere(const QuerySphere& sphere, Array<Actor*>& actors, const Actor* leaveOut)
{
    // Distances are compared squared, which saves the square roots; a box that just touches the
    // sphere counts as inside reach.
    float r2 = sphere.radius * sphere.radius;
    actorTree.QueryVolume(
        actors,
        [&](const Geom::Box3& node) {
            Geom::Box3 b = LoadTreeBox(node);
            return Geom::PointDistanceSquared(b.minv, sphere.centre) <= r2 &&
                   Geom::PointDistanceSquared(b.maxv, sphere.centre) <= r2;
        },
        [&](const Geom::Box3& node) { return Geom::BoxDistanceSquared(LoadTreeBox(node), sphere.centre) <= r2; });
    DropLeftOut(actors, leaveOut);
    Array<int32_t> instances;
    staticModelTree.QuerySphere(sphere, instances);
    // An owner is added once for each of its instances found, so it can appear more than once in
    // the list.
    for (int32_t index : instances) {
        if (index < 0 || index >= staticModels.count)
            continue;
        Actor* owner = staticModels[index].owner;
        if (owner && IsPhysActor(owner))
            actors.Add(owner);
    }
    return actors.count;
}

void MapTrace::QueryStaticModelsInBox(const Geom::Box3& box, Array<int32_t>& indices)
{
    staticModelTree.QueryBox(box, indices);
}

void MapTrace::RemoveActor(int32_t leaf)
{
    // Leaf i holds item i; an index past the tree (a stale entry) names no leaf.
    if (leaf < 0 || leaf >= actorTree.items.count || leaf >= actorTree.nodes.count)
        return;
    // The node keeps its place and its box, so the leaf indices held for other actors stay valid.
    actorTree.items[leaf] = nullptr;
    actorTree.nodes[leaf].item = -1;
}

// Grows the leaf and then its ancestors until one already holds the box; since a parent covers its
// children, nothing above that one needs a change. A leaf spanning x 0 to 10 whose actor moves to
// 12 to 14 becomes 0 to 14, and a parent spanning 0 to 20 ends the walk. The old place stays
// covered, so queries yield candidates, not exact results. A negative leaf does nothing.
void MapTrace::RefitActor(int32_t leaf, const Geom::Box3& box)
{
    if (leaf >= actorTree.nodes.count)
        return;
    int32_t index = leaf;
    while (index >= 0) {
        Geom::AabbTreeNode& node = actorTree.nodes[index];
        if (Geom::AabbTreeContains(LoadTreeBox(node.box), box))
            return;
        GrowTreeBox(node.box, box);
        index = node.parent;
    }
}

namespace Trace {

namespace {

// The view space of the frustum: x right, y up, z forward.
const Geom::Mat4 kViewAxes = { { { 0, 0, 1, 0 }, { -1, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, 0, 1 } } };

// The sight cone as a frustum: that field of view, aspect 1, near 0.1, far
// |view|. False for a zero view vector.
bool SightFrustum(const Geom::Vec3& eye, const Geom::Vec3& view, float fieldOfView, Geom::Frustum& frustum)
{
    float reach = std::sqrt(Geom::Dot(view, view));
    // Dividing by 1 for a zero view leaves the zero vector, which the next test rejects.
    Geom::Vec3 d = view * (1.0f / (reach > 0 ? reach : 1.0f));
    if (d.x == 0 && d.y == 0 && d.z == 0)
        return false;
    Geom::Mat4 projection = Geom::Mat4::Perspective(fieldOfView, 1.0f, 0.1f, reach, 1.0f);
    // The up vector is a world axis other than the one the view follows most, so it can't be
    // parallel to the view: looking mainly along x takes z, along y takes x, along z takes y.
    float ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
    Geom::Vec3 up = (ax >= ay && ax >= az) ? Geom::Vec3{ 0, 0, 1 } : (ay >= az) ? Geom::Vec3{ 1, 0, 0 }
                                                                              : Geom::Vec3{ 0, 1, 0 };
    Geom::Mat4 camera = Geom::Mat4::FromMat3(Geom::Mat3::FromForwardUp(d, up));
    camera.SetTranslation(eye);
    // The steps run from world to camera, then from the camera's axes (x forward, z up) to view
    // space, and last through the projection; their order matters.
    Geom::Mat4 viewProjection = Geom::Mat4::Multiply(Geom::Mat4::Multiply(camera.InverseAffine(), kViewAxes), projection);
    frustum.SetFromViewProjection(viewProjection);
    return true;
}

// Whether a ray from the eye toward the actor's origin, raised by k times
// its collision height, meets the actor first; its length is stored.
bool RayReaches(MapTrace& world, const Geom::Vec3& eye, PhysActor* actor, float k, const Actor* leaveOut,
                float& distance)
{
    // The simulated origin is preferred where the actor has a movement.
    Geom::Vec3 origin = actor->movement ? actor->movement->origin : actor->origin;
    float height = actor->collision ? actor->collision->height : 0.0f;
    Geom::Vec3 aim = origin + Geom::Vec3{ 0, 0, k * height };
    Geom::Vec3 toward = aim - eye;
    Actor::TraceResult hit;
    // The direction is the full vector to the aim point, so a fraction of 1 ends the ray there.
    // With k = 0.5 and a height of 40 it aims 20 above the origin. A ray that meets nothing counts
    // as not seeing the actor.
    world.Raycast(hit, { eye, toward }, 1.0f, 31, leaveOut);
    if (!hit.hit || hit.actor != actor)
        return false;
    // This is the distance to the aim point, not to the contact; CanSee ranks candidates by it.
    distance = std::sqrt(Geom::Dot(toward, toward));
    return true;
}

// The actors in the sight cone, and the random aim factor of this search.
bool StartSearch(MapTrace& world, const Geom::Vec3& eye, const Geom::Vec3& view, float fieldOfView,
                 const Actor* leaveOut, Array<Actor*>& inCone, float& k)
{
    Geom::Frustum frustum;
    if (!SightFrustum(eye, view, fieldOfView, frustum))
        return false;
    inCone.Reserve(1024);
    world.QueryActorsInFrustum(frustum, inCone, leaveOut);
    // A random value of 0 gives -0.8, 0.5 gives 0 and 1 gives 0.8. One factor serves all
    // candidates of a search, so a partly covered actor may be seen by one search and missed by
    // the next.
    k = 1.6f * ThreadRandomFloat() - 0.8f;
    return true;
}

} // namespace

// Returns the nearest visible actor that matches the mask and one of the classes, or null. The ray
// comes last because the mask and class tests are cheaper and often make it needless.
Actor* CanSee(MapTrace& world, const Array<Name>& classes, uint32_t mask, const Geom::Vec3& eye,
              const Geom::Vec3& view, float fieldOfView, const Actor* leaveOut)
{
    ProfileScope scope(1, "Trace::CanSee");
    Array<Actor*> candidates;
    float k = 0;
    if (!StartSearch(world, eye, view, fieldOfView, leaveOut, candidates, k))
        return nullptr;
    Actor* best = nullptr;
    float bestDistance = 0;
    ClassInfo* lastClass = nullptr;
    bool lastMatch = false;
    for (Actor* candidate : candidates) {
        if (!IsPhysActor(candidate))
            continue;
        PhysActor* actor = static_cast<PhysActor*>(candidate);
        if ((mask & actor->teamMask) == 0)
            continue;
        ClassInfo* actorClass = actor->GetClass();
        // Neighbouring candidates of one class reuse the last answer, which is right as long as
        // IsAnyOf depends on the class alone. A null class is tested anew each time.
        if (actorClass != lastClass || lastClass == nullptr) {
            lastClass = actorClass;
            lastMatch = actor->IsAnyOf(classes);
        }
        if (!lastMatch)
            continue;
        float distance = 0;
        if (!RayReaches(world, eye, actor, k, leaveOut, distance))
            continue;
        // At equal distance the earlier candidate stays.
        if (best == nullptr || distance < bestDistance) {
            best = actor;
            bestDistance = distance;
        }
    }
    return best;
}

// Unlike the class search, this returns the first visible actor in the order of the given list,
// not the nearest, so the caller's order sets the priority.
Actor* CanSee(MapTrace& world, Actor* const* candidates, int32_t count, uint32_t mask, const Geom::Vec3& eye,
              const Geom::Vec3& view, float fieldOfView, const Actor* leaveOut)
{
    ProfileScope scope(1, "Trace::CanSee");
    Array<Actor*> inCone;
    float k = 0;
    // An empty list returns before the tree is queried or a random number is drawn.
    if (count <= 0 || !StartSearch(world, eye, view, fieldOfView, leaveOut, inCone, k))
        return nullptr;
    for (int32_t i = 0; i < count; i++) {
        Actor* candidate = candidates[i];
        if (candidate == nullptr || candidate == leaveOut || !IsPhysActor(candidate))
            continue;
        PhysActor* actor = static_cast<PhysActor*>(candidate);
        // Being in the list is not enough: the candidate must also be among the actors the frustum
        // query found.
        if ((mask & actor->teamMask) == 0 || std::find(inCone.begin(), inCone.end(), candidate) == inCone.end())
            continue;
        float distance = 0;
        if (RayReaches(world, eye, actor, k, leaveOut, distance))
            return actor;
    }
    return nullptr;
}

Actor* CanSeeActor(MapTrace& world, Actor* candidate, uint32_t mask, const Geom::Vec3& eye, const Geom::Vec3& view,
                   float fieldOfView, const Actor* leaveOut)
{
    // The address of the parameter serves as a list of one, valid for the length of the call.
    return CanSee(world, &candidate, 1, mask, eye, view, fieldOfView, leaveOut);
}

Actor* CanSeeClass(MapTrace& world, Name actorClass, uint32_t mask, const Geom::Vec3& eye, const Geom::Vec3& view,
                   float fieldOfView, const Actor* leaveOut)
{
    Array<Name> classes;
    classes.Add(actorClass);
    return CanSee(world, classes, mask, eye, view, fieldOfView, leaveOut);
}

} // namespace Trace

} // namespace Engine
