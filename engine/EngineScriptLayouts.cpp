// Native layouts of the engine classes and structs that scripts declare:
// sizes, alignments, the callbacks that build and tear down an instance in
// memory the virtual machine owns, and the offsets of the members bound by
// name. Kept apart from the script module's headers, whose names clash with
// the reflection headers.
#include "engine/EngineScriptLayouts.h"

#include "engine/EngineClasses.h"
#include "engine/Mods.h"

#include "Core/Reflect/Package.h"
#include "Image/PngRead.h"
#include "Platform/InputEvent.h"

#include <new>

using namespace Engine;

namespace {

// The memory must be at least sizeof(C) bytes and aligned for C, the two values LayoutOf reports
// beside this callback. Nothing is allocated here; the constructor sets the native defaults.
template<class C>
void* CreateForScript(void* memory)
{
    return new (memory) C();
}

// Runs the destructor in place; the memory stays with the virtual machine.
template<class C>
void DestroyForScript(void* object)
{
    if (object)
        static_cast<C*>(object)->~C();
}

// Byte offsets of members, read from a prototype built by the native
// constructor.
template<class C>
class MemberOffsets {
public:
    // A real object is built because offsetof is not guaranteed for classes with virtual functions
    // or bases. Constructor and destructor therefore run in full, side effects included, whenever
    // a layout is made.
    MemberOffsets() { prototype = new (storage) C(); }
    ~MemberOffsets() { prototype->~C(); }
    template<class M>
    int32_t operator()(M C::*member) const
    {
        // The distance in bytes from the start of the object: a member 40 bytes past the
        // prototype's address gives 40. The offset holds for every instance of C, so the prototype
        // can be dropped afterwards.
        return int32_t(reinterpret_cast<const char*>(&(prototype->*member)) - reinterpret_cast<const char*>(prototype));
    }

private:
    // Raw bytes with the alignment of C, so that the constructor and destructor calls above decide
    // the prototype's lifetime.
    alignas(C) unsigned char storage[sizeof(C)];
    C* prototype;
};

// The empty initialiser leaves memberCount at 0, which Bind relies on as its first free slot.
// Classes that bind no members of their own use this record as it is.
template<class C>
ScriptClassLayout LayoutOf()
{
    ScriptClassLayout layout = {};
    layout.name = C::kClassName;
    layout.size = int32_t(sizeof(C));
    layout.alignment = int32_t(alignof(C));
    layout.create = &CreateForScript<C>;
    layout.destroy = &DestroyForScript<C>;
    return layout;
}

// Appends at memberCount; once kMaxMembers entries are in, further ones are dropped without a
// message. The longest list here, in MapInfoLayout, has 17. Only the name pointer is stored, so it
// must outlive the layout, as a string literal does.
void Bind(ScriptClassLayout& layout, const char* name, int32_t offset)
{
    if (layout.memberCount < ScriptClassLayout::kMaxMembers)
        layout.members[layout.memberCount++] = { name, offset };
}

ScriptClassLayout ObjectLayout()
{
    ScriptClassLayout layout = LayoutOf<Core::Object>();
    MemberOffsets<Core::Object> at;
    // The bound name is what scripts use and need not match the native one: the native member
    // outer is offered as "parent".
    Bind(layout, "parent", at(&Core::Object::outer));
    Bind(layout, "children", at(&Core::Object::children));
    Bind(layout, "flags", at(&Core::Object::flags));
    Bind(layout, "name", at(&Core::Object::name));
    return layout;
}

// Binds only part of Actor: eventOverrides, actorTableIndex and renderTransformHash are left out.
// Classes derived from Actor do not repeat these entries; GameLayout, for one, lists only members
// of Game.
ScriptClassLayout ActorLayout()
{
    ScriptClassLayout layout = LayoutOf<Actor>();
    MemberOffsets<Actor> at;
    Bind(layout, "randomUniqueId", at(&Actor::randomUniqueId));
    Bind(layout, "num_state_threads", at(&Actor::num_state_threads));
    Bind(layout, "active_state_thread", at(&Actor::active_state_thread));
    Bind(layout, "tag", at(&Actor::tag));
    Bind(layout, "origin", at(&Actor::origin));
    Bind(layout, "scale", at(&Actor::scale));
    Bind(layout, "angles", at(&Actor::angles));
    Bind(layout, "velocity", at(&Actor::velocity));
    return layout;
}

ScriptClassLayout MapInfoLayout()
{
    ScriptClassLayout layout = LayoutOf<MapInfo>();
    MemberOffsets<MapInfo> at;
    Bind(layout, "stats", at(&MapInfo::stats));
    Bind(layout, "title", at(&MapInfo::title));
    Bind(layout, "author", at(&MapInfo::author));
    Bind(layout, "description", at(&MapInfo::description));
    Bind(layout, "totalKills", at(&MapInfo::totalKills));
    Bind(layout, "totalSecrets", at(&MapInfo::totalSecrets));
    Bind(layout, "cameraShakeAmount", at(&MapInfo::cameraShakeAmount));
    Bind(layout, "cameraShakeTimer", at(&MapInfo::cameraShakeTimer));
    Bind(layout, "nearClip", at(&MapInfo::nearClip));
    Bind(layout, "farClip", at(&MapInfo::farClip));
    Bind(layout, "fogNear", at(&MapInfo::fogNear));
    Bind(layout, "fogFar", at(&MapInfo::fogFar));
    Bind(layout, "fogPower", at(&MapInfo::fogPower));
    Bind(layout, "fogColor", at(&MapInfo::fogColor));
    Bind(layout, "precipitationEffect", at(&MapInfo::precipitationEffect));
    Bind(layout, "procTexGlobalTime", at(&MapInfo::procTexGlobalTime));
    Bind(layout, "procTexGlobalFrame", at(&MapInfo::procTexGlobalFrame));
    return layout;
}

// The native members canvas and gamepadConnected are not bound here.
ScriptClassLayout GameLayout()
{
    ScriptClassLayout layout = LayoutOf<Game>();
    MemberOffsets<Game> at;
    Bind(layout, "routeInput", at(&Game::routeInput));
    Bind(layout, "frameTime", at(&Game::frameTime));
    Bind(layout, "frameRealTime", at(&Game::frameRealTime));
    Bind(layout, "paused", at(&Game::paused));
    Bind(layout, "playing", at(&Game::playing));
    Bind(layout, "backgroundMapFile", at(&Game::backgroundMapFile));
    Bind(layout, "startMapFile", at(&Game::startMapFile));
    Bind(layout, "difficulty", at(&Game::difficulty));
    return layout;
}

// The name is passed in because these structs are not required to carry a kClassName, unlike the
// classes handled by LayoutOf.
template<class T>
ScriptStructLayout StructLayout(const char* name)
{
    return { name, int32_t(sizeof(T)), int32_t(alignof(T)) };
}

} // namespace

// The table is rebuilt on each call, prototypes included. Its 26 entries must match
// kScriptClassCount, which sizes the buffer in RegisterEngineClasses: an entry added here without
// raising that constant would not be registered. Base classes do not always come first, as
// Backdrop and PlayerStart precede Actor.
int32_t GetScriptClassLayouts(ScriptClassLayout* out, int32_t capacity)
{
    const ScriptClassLayout layouts[] = {
        ObjectLayout(),
        LayoutOf<Core::Package>(),
        LayoutOf<Backdrop>(),
        LayoutOf<PlayerStart>(),
        ActorLayout(),
        LayoutOf<ZoneInfo>(),
        MapInfoLayout(),
        LayoutOf<Light>(),
        LayoutOf<PhysActor>(),
        LayoutOf<Brush>(),
        LayoutOf<PathNode>(),
        LayoutOf<Model>(),
        LayoutOf<Mover>(),
        LayoutOf<DynamicLight>(),
        LayoutOf<ParticleEffect>(),
        LayoutOf<NavAgent>(),
        LayoutOf<Render2D>(),
        GameLayout(),
        LayoutOf<ReflectionProbe>(),
        LayoutOf<PathCurve>(),
        LayoutOf<NavMeshLink>(),
        LayoutOf<CustomRender>(),
        LayoutOf<Render3D>(),
        LayoutOf<RenderTextureBase>(),
        LayoutOf<RenderTexture2D>(),
        LayoutOf<RenderTexture3D>(),
    };
    int32_t count = int32_t(sizeof layouts / sizeof layouts[0]);
    for (int32_t i = 0; i < count && i < capacity; i++)
        out[i] = layouts[i];
    // The full number of entries, not the number copied: a capacity of 4 fills four records and
    // still returns 26.
    return count;
}

int32_t GetScriptStructLayouts(ScriptStructLayout* out, int32_t capacity)
{
    const ScriptStructLayout layouts[] = {
        StructLayout<MapInfo::Stats>("Engine::MapInfo::Stats"),
        StructLayout<Actor::TraceResult>("Engine::Actor::TraceResult"),
        StructLayout<InputEvent>("InputEvent"),
        StructLayout<LightmapRaycastData>("Engine::LightmapRaycastData"),
        StructLayout<raw_png_image>("raw_png_image"),
        StructLayout<ModInfo>("Engine::ModInfo"),
    };
    int32_t count = int32_t(sizeof layouts / sizeof layouts[0]);
    for (int32_t i = 0; i < count && i < capacity; i++)
        out[i] = layouts[i];
    return count;
}

// LinkEngineClassInfos treats a null result as a class to skip.
ClassInfo* FindEngineClassInfo(const char* className)
{
    return ClassRegistry::FindClass(Name::FromCStr(className));
}

void SetClassScriptTable(ClassInfo* classInfo, void** table)
{
    // The class's own table starts at the fifth entry of tableHeader, so that address is what
    // undoes a link. classInfo itself is used unchecked and must not be null.
    classInfo->SetMethodTable(table ? table : &classInfo->tableHeader[4]);
}

void** GetClassMethodTable(const ClassInfo* classInfo)
{
    return classInfo->methodTable;
}
