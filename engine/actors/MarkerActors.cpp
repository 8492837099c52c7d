// Small actors that mark places in a map: the turning backdrop (one active
// per world), the player start and the path node with its links, which can
// draw itself as debug lines.
#include "engine/classes/EngineClasses.h"

#include "Core/Reflect/TypeInfo.h"
#include "engine/render/RenderState.h"
#include "engine/world/Runtime.h"

#include <atomic>
#include <cmath>

REFLECT_TYPE_NAME(Engine::PathNode::Connection, "Engine::PathNode::Connection")

namespace Engine {

// ---- Backdrop ----

Backdrop::Backdrop() { editor->icon = Name::FromCStr("Backdrop"); }

Backdrop::~Backdrop()
{
    // The world must not keep pointing at a backdrop that is gone.
    Runtime* runtime = GetRuntime();
    if (runtime && runtime->activeBackdrop == this)
        runtime->activeBackdrop = nullptr;
}

void Backdrop::Tick(float dt)
{
    angles = angles + rotation * dt;
    // Keeps the angles from growing until float steps get coarse. The sign survives: 370 becomes
    // 10 and -370 becomes -10.
    angles = { std::fmod(angles.x, 360.0f), std::fmod(angles.y, 360.0f), std::fmod(angles.z, 360.0f) };
    Actor::Tick(dt);
    // A backdrop that doesn't turn skips the transform update.
    if (Geom::Dot(rotation, rotation) != 0)
        UpdateRenderTransform();
}

// This backdrop becomes the world's active one; a different active one is
// switched off.
static void Activate(Backdrop* backdrop)
{
    Runtime* runtime = GetRuntime();
    if (!runtime)
        return;
    Core::Object* previous = runtime->activeBackdrop;
    // Only the flag needs clearing, as the pointer is overwritten below. The cast relies on
    // nothing but backdrops being stored in activeBackdrop.
    if (previous && previous != backdrop)
        static_cast<Backdrop*>(previous)->active = false;
    runtime->activeBackdrop = backdrop;
}

// Does nothing unless this backdrop holds the slot, so switching off an idle one can't evict the
// active one.
static void Deactivate(Backdrop* backdrop)
{
    Runtime* runtime = GetRuntime();
    if (runtime && runtime->activeBackdrop == backdrop)
        runtime->activeBackdrop = nullptr;
}

void Backdrop::Loaded()
{
    Actor::Loaded();
    if (!(flags & kFlagLoadedArgument))
        return;
    // If several backdrops load as active, the last one wins, since Activate clears the flag of
    // the one before.
    if (active)
        Activate(this);
    else
        Deactivate(this);
}

// A toggle. Triggering B while A is active clears A's flag too, so the next trigger on A turns it
// back on and B off.
void Backdrop::Trigger(Actor*)
{
    bool was = active;
    active = !active;
    if (was)
        Deactivate(this);
    if (active)
        Activate(this);
}

void Backdrop::DescribeType(Backdrop* b, ClassInfo* c)
{
    AddProperty(c, b, &b->rotation, "rotation", PropEditable);
    AddProperty(c, b, &b->worldScale, "worldScale", PropEditable, "world scale to backdrop offset");
    AddProperty(c, b, &b->worldOrigin, "worldOrigin", PropEditable, "world origin for backdrop offset");
    AddProperty(c, b, &b->active, "active", PropEditable);
}

// ---- PlayerStart ----

PlayerStart::PlayerStart()
{
    // One name for every player start, made by the first.
    static const Name kIcon = Name::FromCStr("PlayerStart");
    editor->height = 2;
    editor->scale = 1;
    editor->icon = kIcon;
    editor->flags |= EditorVars::kShowAngles;
}

void PlayerStart::DescribeType(PlayerStart* p, ClassInfo* c)
{
    AddProperty(c, p, &p->snapVertically, "snapVertically", PropEditable);
}

// ---- PathNode ----

static std::atomic<bool> s_pathDebugDraw{ false };

// One switch for all nodes. Relaxed order is enough because no other data hangs on the flag; a
// node picks up the change on a later tick.
void PathNode::SetDebugDraw(bool on) { s_pathDebugDraw.store(on, std::memory_order_relaxed); }
bool PathNode::GetDebugDraw() { return s_pathDebugDraw.load(std::memory_order_relaxed); }

// A linear scan that ignores the blocked flag, so a blocked link still counts as a link back.
static bool Links(const PathNode& from, const PathNode* to)
{
    for (const PathNode::Connection& connection : from.connections)
        if (connection.node.Get() == to)
            return true;
    return false;
}

void PathNode::Tick(float dt)
{
    Actor::Tick(dt);
    Runtime* runtime = GetRuntime();
    if (!GetDebugDraw() || !runtime)
        return;
    RenderState& render = *runtime->renderState;
    Geom::Box3 box;
    box.minv = origin - Geom::Vec3{ 0.1f, 0.1f, 0.1f };
    box.maxv = origin + Geom::Vec3{ 0.1f, 0.1f, 0.1f };
    render.DrawDebugBox(box, int32_t(0xff20ff20u));
    for (const Connection& connection : connections) {
        // A connection is made with no node; there is nothing to draw to.
        const PathNode* other = connection.node.Get();
        if (!other)
            continue;
        Geom::Vec3 end = other->origin;
        // A link that runs both ways is a plain line, drawn once by each of the two nodes. A
        // one-way link gets another colour and an arrowhead at its far end.
        if (Links(*other, this)) {
            render.DrawDebugLine(origin, end, int32_t(0xffffffffu));
            continue;
        }
        render.DrawDebugLine(origin, end, int32_t(0xff0000ffu));
        // The barbs reach back 5% of the link and spread 0.6 of that sideways in the xy plane. A
        // link of (100, 0, 0) gives d = (5, 0, 0) and side = (0, -3, 0), so they end 5 short of
        // the tip and 3 to either side. On a vertical link side is zero and both barbs fall on the
        // line itself.
        Geom::Vec3 d = (end - origin) * 0.05f;
        Geom::Vec3 side = Geom::Vec3{ d.y, -d.x, 0 } * 0.6f;
        render.DrawDebugLine(end, end - d + side, int32_t(0xff0000ffu));
        render.DrawDebugLine(end, end - d - side, int32_t(0xff0000ffu));
    }
}

void PathNode::DescribeType(PathNode* p, ClassInfo* c)
{
    using Connection = PathNode::Connection;
    StructInfo* scope = new StructInfo(Name::FromCStr("Engine::PathNode::Connection"), nullptr, sizeof(Connection),
                                       alignof(Connection), c);
    // A throwaway instance, there so that AddProperty has an object and member addresses to
    // describe the struct's fields from.
    Connection sample;
    AddProperty(scope, &sample, &sample.node, "node", 0);
    AddProperty(scope, &sample, &sample.blocked, "blocked", 0);
    // The struct type is added to the class before the connections property, whose elements are of
    // that type.
    c->AddType(TypeInfo::FromStruct(scope, scope->name, TypeStruct, 0));
    AddProperty(c, p, &p->connections, "connections", 0);
    AddProperty(c, p, &p->index, "index", 0);
    AddProperty(c, p, &p->navWalk, "navWalk", PropEditable);
    AddProperty(c, p, &p->navSwim, "navSwim", PropEditable);
    AddProperty(c, p, &p->navFly, "navFly", PropEditable);
}

} // namespace Engine
