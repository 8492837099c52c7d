// What an actor asks of the world around it and tells it: rays, box sweeps
// and overlap tests through the running world's collision world, the
// actors near it, of a class, tagged or named in the loaded map, the zone at
// a point, noises, trigger events and decals. They run on the calling
// script's thread (the main thread for Tick, a job thread for TickAsync);
// the collision world and the map renderer guard their own structures.
#include "engine/classes/EngineClasses.h"

#include "Core/Diag/Profile.h"
#include "Core/Reflect/Package.h"
#include "engine/world/GameObject.h"
#include "engine/render/MapRenderer.h"
#include "engine/render/RenderState.h"
#include "engine/world/Runtime.h"

#include <cfloat>
#include <cmath>

namespace Engine {

using Geom::Vec3;

namespace {

// The trace mask of line-of-sight tests.
constexpr int32_t kLineOfSightMask = 23;

Actor* AsActor(Core::Object* object)
{
    return object && (object->reserved16 & Actor::kKindActor) ? static_cast<Actor*>(object) : nullptr;
}

// The physics actors whose collision touches the sphere, each once, without
// leaveOut. Empty without a running world.
void FindActorsInSphere(const Vec3& centre, float radius, const Actor* leaveOut, Array<PhysActor*>& found)
{
    found.Clear();
    Runtime* runtime = GetRuntime();
    if (!runtime)
        return;
    Array<Actor*> candidates;
    runtime->trace.QueryActorsInSphere(Geom::QuerySphere{ centre, radius }, candidates, leaveOut);
    for (Actor* actor : candidates) {
        if (!actor || actor == leaveOut || !actor->HasKind(Actor::kKindPhysActor))
            continue;
        // Owners of static models come after the tree's actors and may repeat.
        bool listed = false;
        for (PhysActor* earlier : found)
            listed = listed || earlier == actor;
        if (!listed)
            found.Add(static_cast<PhysActor*>(actor));
    }
}

// The level object of the loaded map, null without one.
Core::Package* LevelObject()
{
    Runtime* runtime = GetRuntime();
    return runtime ? runtime->map.mapPackage.Get() : nullptr;
}

// Visits the actors below `root` depth first, each before its children,
// until `visit` returns true; returns that actor. An explicit stack keeps
// deep attachment chains off the call stack.
template<class Visit>
Actor* FindInTree(Core::Object* root, Visit visit)
{
    Array<Core::Object*> stack;
    for (int32_t i = root->children.Count() - 1; i >= 0; i--)
        stack.Add(root->children[i].Get());
    while (stack.Count() > 0) {
        Core::Object* object = stack.Last();
        stack.RemoveAt(stack.Count() - 1);
        if (!object)
            continue;
        if (Actor* actor = AsActor(object); actor && visit(actor))
            return actor;
        for (int32_t i = object->children.Count() - 1; i >= 0; i--)
            stack.Add(object->children[i].Get());
    }
    return nullptr;
}

// What a hearer at distance d of a noise receives.
float NoiseAtDistance(float radius, float loudness, float d)
{
    if (d > 0)
        return (radius - d) * loudness / d;
    // The quotient has no finite value at the source itself.
    if (loudness == 0)
        return 0;
    return std::copysign(FLT_MAX, loudness);
}

} // namespace

// Traces from start toward end with `trace`, leaving out `ignore` or this
// actor, and fills in the hit position.
template<class Trace>
static Actor::TraceResult TraceFrom(Actor& actor, const Vec3& start, const Vec3& end, Actor* ignore, Trace trace)
{
    Actor::TraceResult hit;
    Runtime* runtime = GetRuntime();
    if (!runtime)
        return hit;
    TraceRay ray{ start, end - start };
    trace(runtime->trace, hit, ray, ignore ? ignore : &actor);
    hit.position = start + ray.direction * hit.fraction;
    return hit;
}

Actor::TraceResult Actor::Raycast(const Vec3& start, const Vec3& end, int32_t mask, Actor* ignore)
{
    return TraceFrom(*this, start, end, ignore,
                     [mask](MapTrace& trace, TraceResult& hit, const TraceRay& ray, Actor* leaveOut) {
                         trace.Raycast(hit, ray, 1.0f, mask, leaveOut);
                     });
}

Actor::TraceResult Actor::SweepCollision(float radius, float halfHeight, const Vec3& start, const Vec3& end,
                                         int32_t mask, Actor* ignore)
{
    Geom::Box3 box{ { -radius, -radius, -halfHeight }, { radius, radius, halfHeight } };
    return TraceFrom(*this, start, end, ignore,
                     [mask, &box](MapTrace& trace, TraceResult& hit, const TraceRay& ray, Actor* leaveOut) {
                         trace.SweepBox(hit, box, ray, 1.0f, mask, leaveOut);
                     });
}

bool Actor::LineOfSight(const Vec3& from, const Vec3& to)
{
    return !Raycast(from, to, kLineOfSightMask, nullptr).hit;
}

bool Actor::TestCollision(float radius, float halfHeight, const Vec3& position, int32_t mask, Actor* ignore)
{
    Runtime* runtime = GetRuntime();
    if (!runtime)
        return false;
    Geom::Box3 box{ { -radius, -radius, -halfHeight }, { radius, radius, halfHeight } };
    return runtime->trace.BoxOverlaps(box, position, mask, ignore ? ignore : this);
}

void Actor::MakeNoise(float radius, float loudness)
{
    if (!(radius > 0))
        return;
    ProfileScope scope(1, "MakeNoise");
    Array<PhysActor*> hearers;
    FindActorsInSphere(origin, radius, this, hearers);
    for (PhysActor* hearer : hearers) {
        Vec3 offset = hearer->movement->origin - origin;
        float d = std::sqrt(Geom::Dot(offset, offset));
        hearer->SendHearNoise(this, NoiseAtDistance(radius, loudness, d));
    }
}

void Actor::GetActorsInRadius(float radius, Array<ObjectPtr<Actor>>& actors)
{
    actors.Clear();
    Array<PhysActor*> found;
    FindActorsInSphere(localToWorld->GetTranslation(), radius, this, found);
    for (PhysActor* actor : found)
        actors.Add(ObjectPtr<Actor>(actor));
}

void Actor::GetActorsOfType(Name className, Array<ObjectPtr<Actor>>& actors)
{
    actors.Clear();
    Core::Package* level = LevelObject();
    if (!level)
        return;
    for (const ObjectPtr<Core::Object>& child : level->children) {
        Actor* actor = AsActor(child.Get());
        if (actor && actor->IsAByName(className))
            actors.Add(ObjectPtr<Actor>(actor));
    }
}

void Actor::GetActorsWithTag(Name tag, Array<ObjectPtr<Actor>>& actors)
{
    actors.Clear();
    Core::Package* level = LevelObject();
    if (tag.IsNull() || !level)
        return;
    FindInTree(level, [&](Actor* actor) {
        if (actor->tag == tag)
            actors.Add(ObjectPtr<Actor>(actor));
        return false;
    });
}

Actor* Actor::FindActorByName(Name name)
{
    Core::Package* level = LevelObject();
    if (!level)
        return nullptr;
    // The level's direct children that are not actors are not searched.
    for (const ObjectPtr<Core::Object>& child : level->children) {
        Actor* actor = AsActor(child.Get());
        if (!actor)
            continue;
        if (actor->name == name)
            return actor;
        if (Actor* found = FindInTree(actor, [name](Actor* a) { return a->name == name; }))
            return found;
    }
    return nullptr;
}

void Actor::TriggerEvent(Name event)
{
    Core::Package* package = GetPackage();
    if (event.IsNull() || !package)
        return;
    if (Game* game = GetGameObject())
        game->RaiseTriggerEvent(event, this);
    // Collected first: a triggered actor may change the tree.
    Array<ObjectPtr<Actor>> triggered;
    ObjectQueue queue(package);
    while (!queue.IsEmpty()) {
        Actor* actor = AsActor(queue.PopAndExpand());
        if (actor && actor->tag == event)
            triggered.Add(ObjectPtr<Actor>(actor));
    }
    for (const ObjectPtr<Actor>& actor : triggered)
        actor->DispatchTrigger(this);
}

void Actor::PlaceDecal(const String& material, const Vec3& position, const Vec3& direction, float size,
                       int32_t angle, int32_t lifetime, int32_t lifetimeMin)
{
    Runtime* runtime = GetRuntime();
    if (material.IsEmpty() || !(size > 0) || !runtime)
        return;
    float length = std::sqrt(Geom::Dot(direction, direction));
    DecalHit hit{ position, direction * (1.0f / (length != 0 ? length : 1.0f)) };
    runtime->renderState->PlaceDecal(material, hit, size, float(angle), float(lifetime), float(lifetimeMin));
}

ZoneInfo* Actor::GetZoneAt(const Vec3& point)
{
    Runtime* runtime = GetRuntime();
    return runtime ? runtime->renderState->mapRenderer.FindZoneAt(point) : nullptr;
}

} // namespace Engine
