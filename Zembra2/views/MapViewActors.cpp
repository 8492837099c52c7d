// MapView actor drawing: reference lines between actors that name each
// other's tag, waypoint paths, and every actor's icon, box and direction
// arrows. The per-class table of tag properties and the path and reference
// maps live for one pass only.
#include "Zembra2/views/MapView.h"

#include "Core/Containers/HashMap.h"
#include "Core/Reflect/ClassInfo.h"
#include "Core/Reflect/TypeInfo.h"
#include "Geom/Frustum.h"
#include "Gui/GuiContext.h"
#include "Render/CommandBuffer.h"
#include "editor/map/EdMap.h"
#include "editor/map/MapActors.h"

namespace {

// Byte stride of each vertex this code asks BeginPrimitives for. The pointer steps and the fixed
// texture coordinate offset in DrawActorIcon depend on the same layout, so they have to change
// together.
constexpr int32_t kVertexSize = 60;
constexpr uint32_t kReferenceLine = 0xbf008080u;
constexpr uint32_t kPathSegment = 0xbfffffffu;
constexpr uint32_t kPlain = 0xffffffffu;
constexpr uint32_t kSelected = 0xff80ff80u;
constexpr uint32_t kSelectedArrow = 0xff000000u;
// Bounds the padding in DrawWaypointPaths: a path array grows to its highest index plus one, so
// one actor can force at most 65536 slots.
constexpr int32_t kMaxWaypointIndex = 65535;

// One property of a class that names another actor's tag: a Name or String
// member, or a fixed-size array of structs with such members.
struct TagProperty {
    const PropertyInfo* property;
    // Left empty for a plain Name or String property, which is how DrawWaypointPaths decides to
    // read the value straight at the property's own offset.
    Array<const PropertyInfo*> members; // for arrays of structs
};

// ReadTag relies on this test: it treats every kind other than TypeName as a String, so a property
// of another kind must not get past here.
bool IsTagValue(const PropertyInfo* p)
{
    return (p->flags & PropHintTarget) && p->type && (p->type->kind == TypeName || p->type->kind == TypeString);
}

// A tag held by a Name or String property at address; null when empty.
Name ReadTag(const PropertyInfo* p, const uint8_t* address)
{
    if (p->type->kind == TypeName)
        return *reinterpret_cast<const Name*>(address);
    const String& text = *reinterpret_cast<const String*>(address);
    // An empty string becomes a null Name, so callers need just one IsNull check for both kinds of
    // property.
    return text.Length() == 0 ? Name() : Name::FromCStr(text.CStr());
}

// Looks at the property list of this one class; the caller runs it for each class on an actor's
// base chain.
void CollectTagProperties(ClassInfo* info, Array<TagProperty>& out)
{
    for (const PropertyInfo* p : info->properties) {
        if (IsTagValue(p)) {
            out.Add(TagProperty{p, {}});
            continue;
        }
        const TypeInfo* element = p->type ? p->type->target : nullptr;
        if (!p->type || p->type->kind != TypeFixedArray || !element || !element->structure ||
            !(element->structure->propertyFlags & PropHintTarget))
            continue;
        TagProperty entry{p, {}};
        for (const PropertyInfo* member : element->structure->properties)
            if (IsTagValue(member))
                entry.members.Add(member);
        out.Add(entry);
    }
}

} // namespace

// Works in two passes over the children, because an actor may be named by another that comes later
// in the list: all references must be known before the first line is drawn.
void MapView::DrawWaypointPaths(CommandBuffer* cb)
{
    if (!map || !map->mapContainer)
        return;
    ClassInfo* actorClass = ClassRegistry::FindClass(Name::FromCStr(Engine::Actor::kClassName));
    Name waypointName = Name::FromCStr("Waypoint");
    HashMap<ClassInfo*, Array<TagProperty>> tagCache;
    HashMap<Name, Array<Core::Object*>> paths;
    HashMap<Name, Array<Geom::Vec3>> references;
    Array<Core::Object*> shown;

    for (const ObjectPtr<Core::Object>& child : map->mapContainer->children) {
        Core::Object* object = child.Get();
        if (!(ActorKindOf(object) & kKindLive))
            continue;
        Engine::Actor* actor = static_cast<Engine::Actor*>(object);
        // Climbs from the actor's own class to the last one that is still an Engine::Actor, so tag
        // properties declared by base classes count too. If the actor class isn't registered, no
        // paths or references are gathered, but icons are still drawn.
        for (ClassInfo* info = object->GetClass(); info && actorClass && info->IsA(actorClass); info = info->baseClass) {
            if (info->classId == waypointName && !actor->tag.IsNull()) {
                // The default of -1 fails the range check below, so a waypoint without an index
                // joins no path.
                int64_t index = MapActors::GetInt(object, "waypointIndex", -1);
                if (index >= 0 && index <= kMaxWaypointIndex) {
                    Array<Core::Object*>& path = paths.ValueAt(paths.FindOrAdd(actor->tag));
                    // Slots follow the waypoint index, not the order of the children, and gaps
                    // stay null. Indices 0, 1 and 3 give four slots with the third one null. When
                    // two waypoints share tag and index, the later child takes the slot.
                    while (path.Count() <= index)
                        path.Add(nullptr);
                    path[int32_t(index)] = object;
                }
            }
            // A class without tag properties is cached as an empty list, so it is scanned once per
            // pass. The pointer goes into the map's storage and is fetched anew for each class,
            // since adding an entry may move the values.
            Array<TagProperty>* properties = tagCache.FindValue(info);
            if (!properties) {
                properties = &tagCache.ValueAt(tagCache.FindOrAdd(info));
                CollectTagProperties(info, *properties);
            }
            const uint8_t* base = reinterpret_cast<const uint8_t*>(object);
            for (const TagProperty& tp : *properties) {
                if (tp.members.Count() == 0) {
                    Name tag = ReadTag(tp.property, base + tp.property->offset);
                    if (!tag.IsNull())
                        references.ValueAt(references.FindOrAdd(tag)).Add(actor->origin);
                    continue;
                }
                const TypeInfo* element = tp.property->type->target;
                // The element count comes from the sizes: a 96-byte array of 24-byte structs holds
                // 4. A zero element size gives no elements instead of a division by zero.
                uint64_t count = element->size ? tp.property->type->size / element->size : 0;
                for (uint64_t e = 0; e < count; e++)
                    for (const PropertyInfo* member : tp.members) {
                        // With the array at offset 64, 24-byte elements and a member at offset 8,
                        // element 2 is read at 64 + 48 + 8 = 120 bytes into the object.
                        Name tag = ReadTag(member, base + tp.property->offset + e * element->size + member->offset);
                        if (!tag.IsNull())
                            references.ValueAt(references.FindOrAdd(tag)).Add(actor->origin);
                    }
            }
        }
    }

    for (const ObjectPtr<Core::Object>& child : map->mapContainer->children) {
        Core::Object* object = child.Get();
        uint16_t kind = ActorKindOf(object);
        if (!(kind & kKindLive))
            continue;
        Engine::Actor* actor = static_cast<Engine::Actor*>(object);
        // Waypoints are left out because their tag is the key that groups them into a path, which
        // gets its own segments below.
        if (!actor->tag.IsNull() && object->GetClass()->classId != waypointName)
            if (const Array<Geom::Vec3>* from = references.FindValue(actor->tag)) {
                UseColorProgram(cb);
                cb->SetCullMode(0);
                for (const Geom::Vec3& p : *from)
                    DrawLine(cb, actor->origin, p, kReferenceLine);
            }
        // Brushes get no icon, box or arrows from this pass, though reference lines can still end
        // at them.
        if (!(kind & kKindBrush))
            shown.Add(object);
    }

    UseColorProgram(cb);
    cb->SetCullMode(0);
    cb->SetBlendMode(1);
    for (auto& entry : paths.entries) {
        const Array<Core::Object*>& path = entry.value;
        // A segment needs both neighbours, so a gap in the indices breaks the path rather than
        // being bridged: with slots a, b, null, d only a to b is drawn.
        for (int32_t j = 1; j < path.Count(); j++)
            if (path[j - 1] && path[j])
                DrawLine(cb, static_cast<Engine::Actor*>(path[j - 1])->origin,
                         static_cast<Engine::Actor*>(path[j])->origin, kPathSegment);
    }
    // Comes after the lines because DrawActorIcon can switch to a textured program, while the
    // segments above rely on the colour program set once before their loop.
    for (Core::Object* object : shown)
        DrawActorShapes(cb, object);
}

// The frustum a selected projecting light lights: from its origin along its
// cone direction, as far as its radius.
void MapView::DrawLightFrustum(CommandBuffer* cb, const Engine::DynamicLight& light)
{
    bool projecting = light.outerConeAngle < 180.0f || light.orthoSize > 0;
    const Geom::Vec3& direction = light.coneDirection;
    // Written as a negated comparison, the radius test also turns away NaN. A zero direction has
    // to go as well, since it gives no axis to build the orientation from.
    if (!projecting || !(light.radius > 0.0f) || (direction.x == 0.0f && direction.y == 0.0f && direction.z == 0.0f))
        return;
    Geom::Vec3 forward = direction.NormalizedSafe();
    // A light pointing straight up or down would be parallel to the Z axis and leave the sideways
    // axis undefined, so X serves as up there.
    Geom::Vec3 up = (forward.x == 0.0f && forward.y == 0.0f) ? Geom::Vec3{1, 0, 0} : Geom::Vec3{0, 0, 1};
    Geom::Mat4 orientation = Geom::Mat4::FromMat3(Geom::Mat3::FromForwardUp(forward, up));
    orientation.SetTranslation(light.origin);
    Geom::Mat4 projection;
    // An orthographic size wins over the cone angle when both are set. A size of 4 spans -2 to 2
    // both ways.
    if (light.orthoSize > 0) {
        float d = float(light.orthoSize);
        projection = Geom::Mat4::Ortho(-d / 2, d / 2, d / 2, -d / 2, 0.1f, light.radius);
    } else {
        // Aspect 1: the cone spans both screen directions alike.
        projection = Geom::Mat4::Perspective(2.0f * light.outerConeAngle, 1.0f, 0.1f, light.radius, 1.0f);
    }
    Geom::Frustum frustum;
    // The inverse of the light's placement takes world space to light space, then come the axis
    // change and the projection. The order matters, as matrix products do not commute.
    frustum.SetFromViewProjection(Geom::Mat4::Multiply(
        Geom::Mat4::Multiply(orientation.InverseAffine(), Geom::Mat4::AxisChange), projection));
    if (!IsBoxVisible(frustum.bounds))
        return;
    UseColorProgram(cb);
    cb->SetCullMode(0);
    // Corners 0 to 3 form one end and 4 to 7 the other, with k + 4 opposite k. The modulo closes
    // each ring, so k = 3 joins back to corner 0.
    for (int32_t k = 0; k < 4; k++) {
        DrawLine(cb, frustum.corners[k], frustum.corners[k + 4], kPlain);
        DrawLine(cb, frustum.corners[k], frustum.corners[(k + 1) % 4], kPlain);
        DrawLine(cb, frustum.corners[k + 4], frustum.corners[(k + 1) % 4 + 4], kPlain);
    }
}

void MapView::DrawActorShapes(CommandBuffer* cb, Core::Object* object)
{
    Engine::Actor::EditorVars* vars = EditorVarsOf(object);
    if (!vars || (vars->flags & MapActors::kEditorHidden))
        return;
    Engine::Actor* actor = static_cast<Engine::Actor*>(object);
    bool selected = (object->flags & EdMap::kSelectedBit) != 0;
    if (selected && (ActorKindOf(object) & kKindDynamicLight))
        DrawLightFrustum(cb, *static_cast<Engine::DynamicLight*>(object));
    float boxWidth = vars->scale, boxHeight = vars->height;
    // A height of zero means no box, and collision sizes don't bring one back. Collision height
    // and radius are half extents, so 0.5 and 0.25 make a box 1 high and 0.5 wide.
    if (boxHeight > 0.0f && (ActorKindOf(object) & kKindPhysics)) {
        const Engine::PhysActor* phys = static_cast<Engine::PhysActor*>(object);
        if (phys->collision) {
            boxHeight = 2.0f * phys->collision->height;
            boxWidth = 2.0f * phys->collision->radius;
        }
    }
    // The icon keeps the editor scale even when the box has taken its width from the collision.
    DrawActorIcon(cb, vars->scale, actor->origin, vars->icon, boxWidth, boxHeight, selected);
    if (!(vars->flags & Engine::Actor::EditorVars::kShowAngles))
        return;
    UseColorProgram(cb);
    cb->SetCullMode(0);
    Geom::Mat3 r = Geom::Mat3::FromYawPitchRoll(actor->angles.x, actor->angles.y, actor->angles.z);
    DrawArrow(cb, actor->origin, actor->origin + r[0] * 0.5f, selected ? kSelectedArrow : kPlain, false);
    // The forward arrow already shows the first two angles but looks the same under any roll, so
    // the other two axes are added only when there is one.
    if (actor->angles.z != 0.0f) {
        DrawArrow(cb, actor->origin, actor->origin + r[1] * 0.5f, 0x4000ff00u, false);
        DrawArrow(cb, actor->origin, actor->origin + r[2] * 0.5f, 0x40ff0000u, false);
    }
}

void MapView::DrawActorIcon(CommandBuffer* cb, float iconSize, const Geom::Vec3& p, Name icon, float boxWidth,
                            float boxHeight, bool selected)
{
    uint32_t color = selected ? kSelected : kPlain;
    if (boxHeight > 0.0f) {
        Geom::Box3 box;
        // The origin is the centre of the box, and the width serves both X and Y: width 2 and
        // height 4 reach from (-1, -1, -2) to (1, 1, 2) around it.
        Geom::Vec3 half{boxWidth * 0.5f, boxWidth * 0.5f, boxHeight * 0.5f};
        box.AddPoint(p - half);
        box.AddPoint(p + half);
        if (IsBoxVisible(box)) {
            UseColorProgram(cb);
            Geom::Vec3 corners[8];
            box.GetCorners(corners);
            // Twelve edges as index pairs: four around each of two opposite faces, then four
            // joining them. The indices of a pair differ in a single bit, so this depends on
            // GetCorners giving each axis its own bit.
            static const int32_t kEdges[24] = {0, 1, 1, 3, 3, 2, 2, 0, 4, 5, 5, 7, 7, 6, 6, 4, 0, 4, 1, 5, 3, 7, 2, 6};
            if (uint8_t* out = cb->BeginPrimitives(kCmdLines, 24, kVertexSize))
                for (int32_t k = 0; k < 24; k++)
                    WriteSceneVertex(out + k * kVertexSize, corners[kEdges[k]], color);
        }
    }
    // A quarter of the size reaches from the centre to each side, so an icon of size 2 is drawn 1
    // unit wide.
    float s = 0.25f * iconSize;
    Geom::Box3 cube;
    cube.AddPoint(p - Geom::Vec3{s, s, s});
    cube.AddPoint(p + Geom::Vec3{s, s, s});
    GuiContext* gui = GetGuiContext();
    if (!gui || !IsBoxVisible(cube))
        return;
    // An unknown icon name ends here without a substitute; the default stands in only for a null
    // name. The box is already drawn by then.
    const GuiSkin::Icon* skinIcon = gui->FindSkinIcon((icon.IsNull() ? defaultIconName : icon).ToString());
    if (!skinIcon)
        return;
    if (texAlphaTestProgram) {
        cb->SetProgram(texAlphaTestProgram.Get());
    } else if (gui->alphaTestProgram) {
        cb->SetProgram(gui->alphaTestProgram.Get());
        cb->SetUniformMat4("proj", gui->projection);
        cb->SetUniformInt("tex", 0);
    }
    Geom::Vec3 left, up;
    GetViewAxes(left, up);
    Geom::Vec3 l = left * s, u = up * s;
    gui->BindIconTexture(cb, skinIcon);
    float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
    gui->GetIconUV(skinIcon, &u0, &v0, &u1, &v1);
    const Geom::Vec3 corners[4] = {p + l + u, p - l + u, p - l - u, p + l - u};
    // Runs in the same order around the quad as the corners above; changing one order alone would
    // twist or mirror the icon.
    const float uvs[4][2] = {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}};
    uint8_t* out = cb->BeginPrimitives(kCmdTriangleFan, 4, kVertexSize);
    if (!out)
        return;
    for (int32_t k = 0; k < 4; k++) {
        WriteSceneVertex(out + k * kVertexSize, corners[k], color);
        // Puts the two texture coordinate floats at byte 16 of the vertex, a place that must match
        // the layout the icon program reads.
        std::memcpy(out + k * kVertexSize + 16, uvs[k], 8);
    }
}
