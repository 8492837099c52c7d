// Native layouts of the engine classes and structs that scripts declare:
// sizes, alignments, the callbacks that build and tear down an instance in
// memory the virtual machine owns, and the offsets of the members bound by
// name. Kept apart from the script module's headers, whose names clash with
// the reflection headers.
#include "engine/natives/EngineScriptLayouts.h"

#include "engine/classes/EngineClasses.h"
#include "engine/scripthost/Mods.h"

#include "Core/Reflect/Package.h"
#include "Core/Time/DateTime.h"
#include "Image/PngRead.h"
#include "Platform/InputEvent.h"

#include <new>

using namespace Engine;

namespace {

// Value-initialises C at the given address. The memory must hold sizeof(C) bytes at alignof(C),
// the two numbers LayoutOf puts beside this callback. Each class gets its own instantiation, so
// the layout can carry a plain function pointer with no type argument.
template<class C>
void* CreateForScript(void* memory)
{
    return new (memory) C();
}

// Runs the destructor in place; the memory stays with the virtual machine.
template<class C>
void DestroyForScript(void* object)
{
    // Null does nothing. The cast from void* adjusts nothing, so object must be the address create
    // returned for the same C, not a pointer to one of its bases.
    if (object)
        static_cast<C*>(object)->~C();
}

// Byte offsets of members, read from a prototype built by the native
// constructor.
template<class C>
class MemberOffsets {
public:
    // Builds a real C because a pointer to member can only be applied to an existing object, and
    // offsetof is not guaranteed for classes with bases or virtual methods.
    MemberOffsets()
    {
        // The default flags belong to the thread, so the old word is kept and put back. Without
        // that, objects made later on this thread would also start with ObjectFlagDefault.
        uint32_t threadFlags = GetThreadDefaultObjectFlags();
        SetThreadDefaultObjectFlags(threadFlags | ObjectFlagDefault);
        // The flag has to be in force while the constructor runs and gone right after it, so
        // nothing else belongs between the two setter calls.
        prototype = new (storage) C();
        SetThreadDefaultObjectFlags(threadFlags);
    }
    // The object came from placement new into a byte array, so the language will not destroy it by
    // itself. The bytes go away with this MemberOffsets.
    ~MemberOffsets() { prototype->~C(); }
    template<class M>
    int32_t operator()(M C::*member) const
    {
        // The member's address minus the object's address: a member that starts 24 bytes into the
        // object gives 24. The result is a plain number and stays valid after the prototype is
        // gone.
        return int32_t(reinterpret_cast<const char*>(&(prototype->*member)) - reinterpret_cast<const char*>(prototype));
    }

private:
    // Held inline, so the prototype takes sizeof(C) bytes of the stack of the layout function that
    // declares it. The alignas is needed because a bare byte array guarantees an alignment of only
    // 1.
    alignas(C) unsigned char storage[sizeof(C)];
    // Points into storage of this same object. A MemberOffsets must not be copied: the copy would
    // point at the source's prototype, and the destructor would run twice on it.
    C* prototype;
};

// Fills in everything except members. The native class supplies its script name through
// kClassName, so a class needs that constant before it can be listed. A class with no members to
// bind can use the result as it stands.
template<class C>
ScriptClassLayout LayoutOf()
{
    // The empty braces zero the record, so memberCount starts at 0, which Bind takes as the next
    // free index.
    ScriptClassLayout layout = {};
    layout.name = C::kClassName;
    layout.size = int32_t(sizeof(C));
    layout.alignment = int32_t(alignof(C));
    layout.create = &CreateForScript<C>;
    layout.destroy = &DestroyForScript<C>;
    return layout;
}

// Appends one entry. Only the name pointer is stored, so it must outlive the layout; the callers
// here pass string literals.
void Bind(ScriptClassLayout& layout, const char* name, int32_t offset)
{
    // An entry beyond kMaxMembers is left out without a message. The longest list here, Mover's,
    // uses 35 of the 48 places; raise the constant before a list outgrows it.
    if (layout.memberCount < ScriptClassLayout::kMaxMembers)
        layout.members[layout.memberCount++] = { name, offset };
}

// Spells the names out because the script name may differ from the native one: the native outer is
// bound as "parent", which BIND_MEMBER could not express.
ScriptClassLayout ObjectLayout()
{
    ScriptClassLayout layout = LayoutOf<Core::Object>();
    MemberOffsets<Core::Object> at;
    Bind(layout, "parent", at(&Core::Object::outer));
    Bind(layout, "children", at(&Core::Object::children));
    Bind(layout, "flags", at(&Core::Object::flags));
    Bind(layout, "name", at(&Core::Object::name));
    return layout;
}

// Binds the member of the same name in the layout being built.
#define BIND_MEMBER(Class, member) Bind(layout, #member, at(&Class::member))

// BIND_MEMBER turns the member's identifier into the script name, so renaming a native member also
// changes the name bound here. It expects local variables called layout and at, which is why the
// layout functions that use it declare both under those names.
ScriptClassLayout ActorLayout()
{
    ScriptClassLayout layout = LayoutOf<Actor>();
    MemberOffsets<Actor> at;
    BIND_MEMBER(Actor, randomUniqueId);
    BIND_MEMBER(Actor, num_state_threads);
    BIND_MEMBER(Actor, active_state_thread);
    BIND_MEMBER(Actor, tag);
    BIND_MEMBER(Actor, origin);
    BIND_MEMBER(Actor, scale);
    BIND_MEMBER(Actor, angles);
    BIND_MEMBER(Actor, velocity);
    BIND_MEMBER(Actor, editor);
    BIND_MEMBER(Actor, renderInfo);
    BIND_MEMBER(Actor, ambientSound);
    BIND_MEMBER(Actor, corona);
    BIND_MEMBER(Actor, state_info);
    BIND_MEMBER(Actor, state_stack);
    BIND_MEMBER(Actor, state_threads);
    return layout;
}

// Same pattern as ActorLayout: start from LayoutOf, build one prototype, then bind. Entries keep
// the order of these lines.
ScriptClassLayout ZoneInfoLayout()
{
    ScriptClassLayout layout = LayoutOf<ZoneInfo>();
    MemberOffsets<ZoneInfo> at;
    BIND_MEMBER(ZoneInfo, zoneDescription);
    BIND_MEMBER(ZoneInfo, screenOverlayColor);
    BIND_MEMBER(ZoneInfo, damageType);
    BIND_MEMBER(ZoneInfo, damagePerSecond);
    BIND_MEMBER(ZoneInfo, gravityScale);
    BIND_MEMBER(ZoneInfo, gravityVector);
    BIND_MEMBER(ZoneInfo, actors);
    // C++ has no pointer to a bit-field or reference member, so a flag bound this way must be a
    // data member of its own and cannot be packed with its neighbours.
    BIND_MEMBER(ZoneInfo, isWater);
    BIND_MEMBER(ZoneInfo, isSecret);
    return layout;
}

ScriptClassLayout LightLayout()
{
    ScriptClassLayout layout = LayoutOf<Light>();
    MemberOffsets<Light> at;
    BIND_MEMBER(Light, lightDirection);
    BIND_MEMBER(Light, lightColor);
    BIND_MEMBER(Light, lightType);
    BIND_MEMBER(Light, lightIntensity);
    BIND_MEMBER(Light, spotInnerAngle);
    BIND_MEMBER(Light, spotOuterAngle);
    BIND_MEMBER(Light, lightRadius);
    BIND_MEMBER(Light, linearFalloff);
    BIND_MEMBER(Light, dynamicIntensity);
    BIND_MEMBER(Light, dynamicEffectType);
    BIND_MEMBER(Light, dynamicEffect);
    return layout;
}

// A binding records where a member starts, not its type or size. The sizes of nested structs such
// as PhysActor::Collision are exported separately by GetScriptStructLayouts, so a change to one of
// them can move offsets here and alter a record there.
ScriptClassLayout PhysActorLayout()
{
    ScriptClassLayout layout = LayoutOf<PhysActor>();
    MemberOffsets<PhysActor> at;
    BIND_MEMBER(PhysActor, collision);
    BIND_MEMBER(PhysActor, physics);
    BIND_MEMBER(PhysActor, movement);
    BIND_MEMBER(PhysActor, rigid);
    BIND_MEMBER(PhysActor, controller);
    BIND_MEMBER(PhysActor, senses);
    BIND_MEMBER(PhysActor, basedActors);
    BIND_MEMBER(PhysActor, baseActor);
    BIND_MEMBER(PhysActor, inventory);
    BIND_MEMBER(PhysActor, health);
    BIND_MEMBER(PhysActor, think);
    BIND_MEMBER(PhysActor, teamMask);
    BIND_MEMBER(PhysActor, startLerpInfo);
    return layout;
}

ScriptClassLayout BrushLayout()
{
    ScriptClassLayout layout = LayoutOf<Brush>();
    MemberOffsets<Brush> at;
    BIND_MEMBER(Brush, mapBrush);
    BIND_MEMBER(Brush, csgType);
    BIND_MEMBER(Brush, brushHidden);
    BIND_MEMBER(Brush, ignoreVisBlocking);
    BIND_MEMBER(Brush, zoneVolume);
    return layout;
}

ScriptClassLayout PathNodeLayout()
{
    ScriptClassLayout layout = LayoutOf<PathNode>();
    MemberOffsets<PathNode> at;
    BIND_MEMBER(PathNode, connections);
    return layout;
}

ScriptClassLayout ModelLayout()
{
    ScriptClassLayout layout = LayoutOf<Model>();
    MemberOffsets<Model> at;
    BIND_MEMBER(Model, modelName);
    BIND_MEMBER(Model, modelMaterialOverride);
    BIND_MEMBER(Model, modelRenderFlags);
    BIND_MEMBER(Model, animAlpha);
    BIND_MEMBER(Model, modelSortPriority);
    return layout;
}

// The longest member list, with 35 entries, which leaves 13 places before Bind starts dropping
// entries.
ScriptClassLayout MoverLayout()
{
    ScriptClassLayout layout = LayoutOf<Mover>();
    MemberOffsets<Mover> at;
    BIND_MEMBER(Mover, moverRotation);
    BIND_MEMBER(Mover, moverVelocity);
    BIND_MEMBER(Mover, numKeyframes);
    BIND_MEMBER(Mover, keyframes);
    BIND_MEMBER(Mover, startOpenSound);
    BIND_MEMBER(Mover, endOpenSound);
    BIND_MEMBER(Mover, startCloseSound);
    BIND_MEMBER(Mover, endCloseSound);
    BIND_MEMBER(Mover, useSound);
    BIND_MEMBER(Mover, useFailSound);
    BIND_MEMBER(Mover, blockSound);
    BIND_MEMBER(Mover, startMoveDelay);
    BIND_MEMBER(Mover, stayOpenTime);
    BIND_MEMBER(Mover, stayClosedTime);
    BIND_MEMBER(Mover, moveTime);
    BIND_MEMBER(Mover, moverState);
    BIND_MEMBER(Mover, blockAction);
    BIND_MEMBER(Mover, crushDamage);
    BIND_MEMBER(Mover, touchOpenClass);
    BIND_MEMBER(Mover, useOpenClass);
    BIND_MEMBER(Mover, useNeedInventoryClass);
    BIND_MEMBER(Mover, useMessage);
    BIND_MEMBER(Mover, useFailMessage);
    BIND_MEMBER(Mover, shaderParamOpen);
    BIND_MEMBER(Mover, shaderParamClosed);
    BIND_MEMBER(Mover, shaderParamOpening);
    BIND_MEMBER(Mover, shaderParamClosing);
    BIND_MEMBER(Mover, shaderParamFadeSpeed);
    BIND_MEMBER(Mover, interpolationAlpha);
    BIND_MEMBER(Mover, targetInterpolationAlpha);
    BIND_MEMBER(Mover, blockPortalVisibility);
    BIND_MEMBER(Mover, pushBlock);
    BIND_MEMBER(Mover, moveDelayOnce);
    BIND_MEMBER(Mover, disableKeyframeTranslation);
    BIND_MEMBER(Mover, chainMoverPitch);
    return layout;
}

// Offsets are measured while the program runs, so reordering or inserting native members needs no
// edit here. Only adding, removing or renaming a bound member does.
ScriptClassLayout DynamicLightLayout()
{
    ScriptClassLayout layout = LayoutOf<DynamicLight>();
    MemberOffsets<DynamicLight> at;
    BIND_MEMBER(DynamicLight, radius);
    BIND_MEMBER(DynamicLight, innerRadius);
    BIND_MEMBER(DynamicLight, innerConeAngle);
    BIND_MEMBER(DynamicLight, outerConeAngle);
    BIND_MEMBER(DynamicLight, coneDirection);
    BIND_MEMBER(DynamicLight, color);
    BIND_MEMBER(DynamicLight, intensity);
    BIND_MEMBER(DynamicLight, fogExtent);
    BIND_MEMBER(DynamicLight, fogDensity);
    BIND_MEMBER(DynamicLight, fogFalloff);
    BIND_MEMBER(DynamicLight, fogType);
    BIND_MEMBER(DynamicLight, lifeTime);
    BIND_MEMBER(DynamicLight, fadeOutThreshold);
    BIND_MEMBER(DynamicLight, castShadows);
    BIND_MEMBER(DynamicLight, castShadowsOptional);
    BIND_MEMBER(DynamicLight, globalFlashlight);
    BIND_MEMBER(DynamicLight, visibleInBackdrop);
    BIND_MEMBER(DynamicLight, waterFog);
    BIND_MEMBER(DynamicLight, sunLight);
    BIND_MEMBER(DynamicLight, shadowmapCulling);
    BIND_MEMBER(DynamicLight, orthoSize);
    BIND_MEMBER(DynamicLight, numCascades);
    BIND_MEMBER(DynamicLight, cascadeData);
    BIND_MEMBER(DynamicLight, projectedMaterialName);
    BIND_MEMBER(DynamicLight, shadowmapDims);
    return layout;
}

ScriptClassLayout ParticleEffectLayout()
{
    ScriptClassLayout layout = LayoutOf<ParticleEffect>();
    MemberOffsets<ParticleEffect> at;
    BIND_MEMBER(ParticleEffect, particleEffectName);
    BIND_MEMBER(ParticleEffect, lightningTargetPoint);
    BIND_MEMBER(ParticleEffect, lightningTargetEntity);
    BIND_MEMBER(ParticleEffect, simulateAlways);
    BIND_MEMBER(ParticleEffect, paused);
    BIND_MEMBER(ParticleEffect, autoDelete);
    return layout;
}

ScriptClassLayout NavAgentLayout()
{
    ScriptClassLayout layout = LayoutOf<NavAgent>();
    MemberOffsets<NavAgent> at;
    BIND_MEMBER(NavAgent, navigation);
    return layout;
}

ScriptClassLayout Render2DLayout()
{
    ScriptClassLayout layout = LayoutOf<Render2D>();
    MemberOffsets<Render2D> at;
    BIND_MEMBER(Render2D, resolution);
    return layout;
}

ScriptClassLayout PathCurveLayout()
{
    ScriptClassLayout layout = LayoutOf<PathCurve>();
    MemberOffsets<PathCurve> at;
    BIND_MEMBER(PathCurve, curve);
    BIND_MEMBER(PathCurve, cyclic);
    return layout;
}

ScriptClassLayout CustomRenderLayout()
{
    ScriptClassLayout layout = LayoutOf<CustomRender>();
    MemberOffsets<CustomRender> at;
    BIND_MEMBER(CustomRender, material);
    BIND_MEMBER(CustomRender, local);
    BIND_MEMBER(CustomRender, transparent);
    return layout;
}

ScriptClassLayout RenderTextureBaseLayout()
{
    ScriptClassLayout layout = LayoutOf<RenderTextureBase>();
    MemberOffsets<RenderTextureBase> at;
    BIND_MEMBER(RenderTextureBase, width);
    BIND_MEMBER(RenderTextureBase, height);
    BIND_MEMBER(RenderTextureBase, nearestFilter);
    BIND_MEMBER(RenderTextureBase, ownRenderTarget);
    BIND_MEMBER(RenderTextureBase, ldrSrgbFormat);
    return layout;
}

// The names are written as strings here, so a native member can be renamed while the script name
// stays the same. The resulting entries have the same form as those from BIND_MEMBER.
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

// Uses explicit strings as MapInfoLayout does; a new line needs the script name and the member
// pointer kept in step by hand.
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

#undef BIND_MEMBER

// Needs only the complete type, since no instance is built and no members are bound. The name
// comes from the caller because, unlike in LayoutOf, nothing is read from T itself; its pointer is
// stored, so pass a literal.
template<class T>
ScriptStructLayout StructLayout(const char* name)
{
    return { name, int32_t(sizeof(T)), int32_t(alignof(T)) };
}

} // namespace

// Builds the whole table first and then copies as much as fits. The return value is the full count
// whatever the capacity: with room for 10 records it writes 10 and returns 26. With capacity 0 out
// is not touched, so a caller can ask for the count alone.
int32_t GetScriptClassLayouts(ScriptClassLayout* out, int32_t capacity)
{
    // The order is the registration order, and the number of entries has to match
    // kScriptClassCount in the header. Entries made with LayoutOf alone, such as PlayerStart, have
    // working callbacks but no members. On a 64-bit platform a record is 808 bytes, so the 26 of
    // them take about 21 KB of stack. Each call constructs and destroys the prototypes again, so
    // callers should keep the result.
    const ScriptClassLayout layouts[] = {
        ObjectLayout(),
        LayoutOf<Core::Package>(),
        LayoutOf<Backdrop>(),
        LayoutOf<PlayerStart>(),
        ActorLayout(),
        ZoneInfoLayout(),
        MapInfoLayout(),
        LightLayout(),
        PhysActorLayout(),
        BrushLayout(),
        PathNodeLayout(),
        ModelLayout(),
        MoverLayout(),
        DynamicLightLayout(),
        ParticleEffectLayout(),
        NavAgentLayout(),
        Render2DLayout(),
        GameLayout(),
        LayoutOf<ReflectionProbe>(),
        PathCurveLayout(),
        LayoutOf<NavMeshLink>(),
        CustomRenderLayout(),
        LayoutOf<Render3D>(),
        RenderTextureBaseLayout(),
        LayoutOf<RenderTexture2D>(),
        LayoutOf<RenderTexture3D>(),
    };
    int32_t count = int32_t(sizeof layouts / sizeof layouts[0]);
    // Stops at whichever limit comes first; a zero or negative capacity copies nothing.
    for (int32_t i = 0; i < count && i < capacity; i++)
        out[i] = layouts[i];
    return count;
}

// Follows the same contract as GetScriptClassLayouts: copy up to capacity, return the full count.
// The header has no constant for the number of structs, so size the buffer from the return value.
int32_t GetScriptStructLayouts(ScriptStructLayout* out, int32_t capacity)
{
    // Each string is the struct's name on the script side and need not match the native one:
    // DateTime is listed as "Time", and raw_png_image and InputEvent carry no namespace. When a
    // type is renamed natively, the string has to stay as scripts spell it.
    const ScriptStructLayout layouts[] = {
        StructLayout<MapInfo::Stats>("Engine::MapInfo::Stats"),
        StructLayout<PhysActor::Collision>("Engine::PhysActor::Collision"),
        StructLayout<PhysActor::Movement>("Engine::PhysActor::Movement"),
        StructLayout<PhysActor::RigidPoint>("Engine::PhysActor::RigidPoint"),
        StructLayout<PhysActor::RigidLink>("Engine::PhysActor::RigidLink"),
        StructLayout<PhysActor::RigidContact>("Engine::PhysActor::RigidContact"),
        StructLayout<PhysActor::RigidParticle>("Engine::PhysActor::RigidParticle"),
        StructLayout<PhysActor::Controller>("Engine::PhysActor::Controller"),
        StructLayout<PhysActor::Senses>("Engine::PhysActor::Senses"),
        StructLayout<PhysActor::DamageInfo>("Engine::PhysActor::DamageInfo"),
        StructLayout<PhysActor::BumpInfo>("Engine::PhysActor::BumpInfo"),
        StructLayout<PhysActor::Physics>("Engine::PhysActor::Physics"),
        StructLayout<PhysActor::Health>("Engine::PhysActor::Health"),
        StructLayout<PhysActor::ThinkInfo>("Engine::PhysActor::ThinkInfo"),
        StructLayout<PhysActor::StartLerpInfo>("Engine::PhysActor::StartLerpInfo"),
        StructLayout<Actor::EditorVars>("Engine::Actor::EditorVars"),
        StructLayout<Actor::RenderInfo>("Engine::Actor::RenderInfo"),
        StructLayout<Actor::AmbientSound>("Engine::Actor::AmbientSound"),
        StructLayout<Actor::Corona>("Engine::Actor::Corona"),
        StructLayout<Actor::StateInfo>("Engine::Actor::StateInfo"),
        StructLayout<Actor::StateStack>("Engine::Actor::StateStack"),
        StructLayout<Actor::StateThread>("Engine::Actor::StateThread"),
        StructLayout<Actor::TraceResult>("Engine::Actor::TraceResult"),
        StructLayout<Mover::Keyframe>("Engine::Mover::Keyframe"),
        StructLayout<NavAgent::Navigation>("Engine::NavAgent::Navigation"),
        StructLayout<InputEvent>("InputEvent"),
        StructLayout<CustomRender::CustomRenderParams>("Engine::CustomRender::CustomRenderParams"),
        StructLayout<Render3D::Vertex>("Engine::Render3D::Vertex"),
        StructLayout<LightmapRaycastData>("Engine::LightmapRaycastData"),
        StructLayout<RenderTexture2D::Event>("Engine::RenderTexture2D::Event"),
        StructLayout<Light::DynamicEffect>("Engine::Light::DynamicEffect"),
        StructLayout<DynamicLight::CascadeInfo>("Engine::DynamicLight::CascadeInfo"),
        StructLayout<DynamicLight::CascadeData>("Engine::DynamicLight::CascadeData"),
        StructLayout<DateTime>("Time"),
        StructLayout<raw_png_image>("raw_png_image"),
        StructLayout<ModInfo>("Engine::ModInfo"),
    };
    int32_t count = int32_t(sizeof layouts / sizeof layouts[0]);
    for (int32_t i = 0; i < count && i < capacity; i++)
        out[i] = layouts[i];
    return count;
}

// The registry is keyed by Name, so the C string is converted before the lookup.
ClassInfo* FindEngineClassInfo(const char* className)
{
    return ClassRegistry::FindClass(Name::FromCStr(className));
}

void SetClassScriptTable(ClassInfo* classInfo, void** table)
{
    // With a null table the class gets the address of element 4 of its own tableHeader. The four
    // elements before it are not part of what the method table pointer addresses, so the index
    // must follow any change to that header.
    classInfo->SetMethodTable(table ? table : &classInfo->tableHeader[4]);
}

// Hands out the class's current pointer, not a copy of the table. Read it before calling
// SetClassScriptTable if the previous table is needed later.
void** GetClassMethodTable(const ClassInfo* classInfo)
{
    return classInfo->methodTable;
}

namespace ScriptReflection {

// Strings cross this boundary as String and become Name here, so the script side never has to see
// the Name type.
TypeInfo* FindType(TypeScope* scope, const String& name) { return scope->FindType(Name::FromCStr(name.CStr())); }

TypeInfo* FindGlobalType(const char* name) { return GetGlobalTypeScope()->FindType(Name::FromCStr(name)); }

// kind takes one of the Kind values from the header, such as 17 for kPointer. size and alignment
// arrive signed and are cast to unsigned, so a negative value would turn into a huge one.
TypeInfo* AddType(TypeScope* scope, int32_t kind, const String& name, int64_t size, int64_t alignment, int32_t flags)
{
    TypeInfo* type = new TypeInfo(kind, Name::FromCStr(name.CStr()), uint64_t(size), uint64_t(alignment));
    type->flags = flags;
    // flags are set before the scope receives the type. Callers get the scope's return value and
    // should use that pointer from here on.
    return scope->AddType(type);
}

void SetTarget(TypeInfo* type, TypeInfo* target) { type->target = target; }

TypeInfo* GetTarget(const TypeInfo* type) { return type->target; }

// Records the target by name only and leaves type->target as it was; SetTarget is the call that
// stores an actual type.
void SetTargetName(TypeInfo* type, const String& name) { type->pendingName = Name::FromCStr(name.CStr()); }

void AddEnumValue(TypeInfo* type, const String& item, int64_t value) { type->AddEnumValue(item.CStr(), value); }

// The lambda captures function and tag by value, so it can run long after this call returns. Only
// the tag's address is kept, so what it points to must live as long as the type.
void SetArrayFunction(TypeInfo* type, ArrayFunction function, const void* tag)
{
    type->arrayOps = ArrayOperations::FromLambda([function, tag](int32_t operation, void* container, void* item,
                                                                 int32_t index) {
        // The tag goes first, so one plain function can serve many array types and tell them apart
        // by it.
        return function(tag, operation, container, item, index);
    });
}

String GetTypeName(const TypeInfo* type) { return type->name.ToString(); }

StructInfo* NewStruct(const String& name, int64_t size, int64_t alignment, TypeScope* outer)
{
    return new StructInfo(Name::FromCStr(name.CStr()), "", uint64_t(size), uint64_t(alignment), outer);
}

// Only for a structure that was not given to AddStructType. After that call a type refers to it,
// and deleting it here would leave that type with a dangling pointer.
void DeleteStruct(StructInfo* structure) { delete structure; }

// The type's name is separate from the name given to NewStruct, so the two may differ.
TypeInfo* AddStructType(TypeScope* scope, StructInfo* structure, const String& name)
{
    return scope->AddType(TypeInfo::FromStruct(structure, Name::FromCStr(name.CStr()), TypeStruct, 0));
}

// An ordinary upcast. It needs a function because callers see only forward declarations, and the
// compiler cannot convert between incomplete types there.
TypeScope* AsScope(StructInfo* structure) { return structure; }

// The native method takes offset before name, unlike this function. A null description is passed
// on as null and is not turned into an empty string.
void AddProperty(StructInfo* target, TypeInfo* type, const String& name, int32_t offset, int32_t flags,
                 const String* description, int32_t bits)
{
    target->AddProperty(type, offset, name.CStr(), flags, description ? description->CStr() : nullptr, bits);
}

ClassInfo* FindClass(const String& name) { return ClassRegistry::FindClass(Name::FromCStr(name.CStr())); }

// Registration is the separate step AddClass, so details and properties can be filled in between.
// The base is given by name, not by pointer.
ClassInfo* NewClass(const String& name, const String& baseName, int64_t size, int64_t alignment, uint32_t classFlags)
{
    return new ClassInfo(name.CStr(), baseName.CStr(), uint64_t(size), uint64_t(alignment), classFlags);
}

// A class record is also a StructInfo, which lets AddProperty and, through AsScope, the type
// functions work on a class.
StructInfo* AsStruct(ClassInfo* classInfo) { return classInfo; }

// Both callbacks must be non-null, since the wrappers call them without a test.
void SetScriptClassDetails(ClassInfo* classInfo, int32_t classHash, int32_t line, int32_t column, const String& file,
                           const String& group, uint32_t objectFlags, ConstructFunction construct,
                           DestroyFunction destroy, const void* tag)
{
    // The compiler's class hash: a class and its state classes share one
    // object-heap pool and one instance count.
    classInfo->SetHeapTag(classHash);
    // The record takes column before line, the reverse of the parameters. Both are int32_t, so a
    // swap would compile without complaint and report wrong positions.
    classInfo->SetSourceInfo({ column, line, file });  // 0 and 0 without a file
    // An empty group leaves the field as the ClassInfo constructor set it.
    if (!group.IsEmpty())
        classInfo->group = Name::FromCStr(group.CStr());
    classInfo->SetObjectFlagMask(objectFlags);
    // Copies the function pointer and the tag. What tag points to must stay alive while instances
    // of the class can still be created or destroyed.
    classInfo->construct = ClassInfo::ConstructCallback::FromLambda([construct, tag](void* memory) {
        construct(tag, memory);
    });
    classInfo->destroy = ClassInfo::DestroyCallback::FromLambda([destroy, tag](Core::Object* object) {
        destroy(tag, object);
    });
}

// False means the registry refused the class. It then still belongs to the caller, who frees it
// with DeleteUnregisteredClass and not with DeleteClass.
bool AddClass(ClassInfo* classInfo) { return ClassRegistry::AddClass(classInfo); }

void DeleteClass(ClassInfo* classInfo) { delete classInfo; }

void DeleteUnregisteredClass(ClassInfo* classInfo) { ClassInfo::DeleteUnregistered(classInfo); }

TypeInfo* ClassType(ClassInfo* classInfo) { return classInfo->GetClassType(); }

bool CheckDuplicateProperties(ClassInfo* classInfo)
{
    return ClassInfo::CheckDuplicateProperties(classInfo, classInfo);
}

} // namespace ScriptReflection
