// The reflected type of Engine::Actor: its nested records, each a struct
// type in the class scope, then the class properties. The owned records are
// reflected as ref<T>, so their fields are saved and edited as nested
// properties of the actor; the native-only fields of RenderInfo (its map
// leaves and the box they were found for) are not reflected.
#include "engine/classes/EngineClasses.h"
#include "engine/map/ReflectRecords.h"

#include "Core/Reflect/TypeInfo.h"
#include "Geom/GeomModule.h"
#include "Image/ColorTypes.h"

// Builds the property tables for an actor and its nested records. Each helper opens a record on
// the class, fills it from a default-constructed local instance and hands it back with AddRecord
// once its last property is in. DescribeType runs the helpers first, then lists the actor's own
// members, reaching the owned records through AsRef. The type name is spelled out both here and in
// the matching NewRecord call, so the two strings have to be changed together.
REFLECT_TYPE_NAME(Engine::Actor::EditorVars, "Engine::Actor::EditorVars")
REFLECT_TYPE_NAME(Engine::Actor::TimerInfo, "Engine::Actor::TimerInfo")
REFLECT_TYPE_NAME(Engine::Actor::RenderInfo, "Engine::Actor::RenderInfo")
REFLECT_TYPE_NAME(Engine::Actor::AmbientSound, "Engine::Actor::AmbientSound")
REFLECT_TYPE_NAME(Engine::Actor::Corona, "Engine::Actor::Corona")
REFLECT_TYPE_NAME(Engine::Actor::StateInfo, "Engine::Actor::StateInfo")
REFLECT_TYPE_NAME(Engine::Actor::StateStack, "Engine::Actor::StateStack")
REFLECT_TYPE_NAME(Engine::Actor::StateThread, "Engine::Actor::StateThread")

namespace Engine {

namespace {

// Bit views of a flags word, one bit wide: editable but never saved, since
// the word itself is.
constexpr int32_t kBitView = PropEditable | PropTransient;
// Packs the width and position of a bit view into one value: the width, here 1, sits in the low 16
// bits and the position starts at bit 16. BitField(1) gives 0x10001 and BitField(2) gives 0x20001.
constexpr int32_t BitField(int32_t position) { return 1 | (position << 16); }

// The flags word is registered three times at the same address: once whole, then as two named
// bits. Only the whole word carries the bits into a save, so a new bit view needs no saved entry
// of its own, but the word's entry must stay.
void DescribeEditorVars(ClassInfo* c)
{
    using R = Actor::EditorVars;
    StructInfo* s = NewRecord<R>(c, "Engine::Actor::EditorVars");
    // Serves only to lend addresses. The distance from the instance to one of its members is the
    // same in any EditorVars, so a temporary that ends with this function is enough.
    R r;
    AddProperty(s, &r, &r.icon, "icon", PropEditable, "skin icon name");
    AddProperty(s, &r, &r.group, "group", PropEditable, "group selection name");
    AddProperty(s, &r, &r.scale, "scale", PropEditable);
    AddProperty(s, &r, &r.height, "height", PropEditable);
    AddProperty(s, &r, &r.attachToActor, "attachToActor", PropEditable, "attach to actor with this name");
    AddProperty(s, &r, &r.anchorMoverOrientation, "anchorMoverOrientation", PropEditable);
    AddProperty(s, &r, &r.renderTextureName, "renderTextureName", PropEditable,
                "bind to renderTexture actor with this name");
    AddProperty(s, &r, &r.flags, "flags", 0);
    // The nullptr fills the description argument so that the bit position can follow it.
    AddProperty(s, &r, &r.flags, "showAngles", kBitView, nullptr, BitField(1));
    AddProperty(s, &r, &r.flags, "outsideWorld", kBitView,
                "for CSG remove outside, don't participate in inside-mark-fill", BitField(2));
    AddRecord(c, s);
}

// With flags 0 these properties are neither editable nor transient: they are reflected like the
// whole flags word above, but not offered for editing.
void DescribeTimerInfo(ClassInfo* c)
{
    using R = Actor::TimerInfo;
    StructInfo* s = NewRecord<R>(c, "Engine::Actor::TimerInfo");
    R r;
    AddProperty(s, &r, &r.param, "param", 0);
    AddProperty(s, &r, &r.period, "period", 0);
    AddProperty(s, &r, &r.counter, "counter", 0);
    AddProperty(s, &r, &r.flags, "flags", 0);
    AddProperty(s, &r, &r.loops, "loops", 0);
    AddProperty(s, &r, &r.fadeVar, "fadeVar", 0);
    AddProperty(s, &r, &r.fadeMode, "fadeMode", 0);
    AddProperty(s, &r, &r.fadePower, "fadePower", 0);
    AddProperty(s, &r, &r.fadeFrom, "fadeFrom", 0);
    AddProperty(s, &r, &r.fadeTo, "fadeTo", 0);
    AddProperty(s, &r, &r.fadeThrough, "fadeThrough", 0);
    AddRecord(c, s);
}

// The editable entries are inputs: the resource names and shaderParam. Those with flags 0 include
// results that other code writes, such as zone from UpdateZone, box from UpdateLeaves, and model
// and particleEffect, which are created from the names.
void DescribeRenderInfo(ClassInfo* c)
{
    using R = Actor::RenderInfo;
    StructInfo* s = NewRecord<R>(c, "Engine::Actor::RenderInfo");
    R r;
    AddProperty(s, &r, &r.zone, "zone", 0);
    AddProperty(s, &r, &r.flags, "flags", 0);
    AddProperty(s, &r, &r.box, "box", 0);
    AddProperty(s, &r, &r.localBox, "localBox", 0);
    AddProperty(s, &r, &r.staticModelIndex, "staticModelIndex", 0);
    AddProperty(s, &r, &r.lightmapIndex, "lightmapIndex", 0);
    AddProperty(s, &r, &r.lightmapOffset, "lightmapOffset", 0);
    AddProperty(s, &r, &r.shaderParam, "shaderParam", PropEditable);
    AddProperty(s, &r, &r.modelName, "modelName", PropEditable | PropHintModel);
    AddProperty(s, &r, &r.modelMaterialOverride, "modelMaterialOverride", PropEditable | PropHintMaterial);
    AddProperty(s, &r, &r.particleEffectName, "particleEffectName", PropEditable | PropHintParticle);
    AddProperty(s, &r, &r.model, "model", 0);
    AddProperty(s, &r, &r.particleEffect, "particleEffect", 0);
    AddProperty(s, &r, &r.renderTexture, "renderTexture", 0);
    AddRecord(c, s);
}

// Two records share this helper, so each AddProperty call must pair a record with the instance of
// its own type: s with a, k with r. A mixed pair would measure a member against an unrelated
// object.
void DescribeSoundAndCorona(ClassInfo* c)
{
    using A = Actor::AmbientSound;
    StructInfo* s = NewRecord<A>(c, "Engine::Actor::AmbientSound");
    A a;
    AddProperty(s, &a, &a.sound, "sound", PropEditable | PropHintSound);
    AddProperty(s, &a, &a.volume, "volume", PropEditable);
    AddProperty(s, &a, &a.pitch, "pitch", PropEditable);
    AddProperty(s, &a, &a.radius, "radius", PropEditable, "radius override, <0 = default");
    AddProperty(s, &a, &a.falloff, "falloff", PropEditable, "falloff power override, <0 = default");
    AddProperty(s, &a, &a.zoneOnly, "zoneOnly", PropEditable, "only audible when in the same zone as listener");
    AddRecord(c, s);

    using C = Actor::Corona;
    StructInfo* k = NewRecord<C>(c, "Engine::Actor::Corona");
    C r;
    AddProperty(k, &r, &r.material, "material", PropEditable | PropHintMaterial);
    AddProperty(k, &r, &r.color, "color", PropEditable);
    AddProperty(k, &r, &r.range, "range", PropEditable);
    AddProperty(k, &r, &r.farRange, "farRange", PropEditable);
    AddProperty(k, &r, &r.nearSize, "nearSize", PropEditable);
    AddProperty(k, &r, &r.farSize, "farSize", PropEditable);
    // The three fade fields have flags 0, unlike the size and range settings above them, which are
    // editable.
    AddProperty(k, &r, &r.fadeOut, "fadeOut", 0);
    AddProperty(k, &r, &r.fadeTo, "fadeTo", 0);
    AddProperty(k, &r, &r.fadeScale, "fadeScale", 0);
    AddRecord(c, k);
}

void DescribeStateRecords(ClassInfo* c)
{
    using I = Actor::StateInfo;
    StructInfo* info = NewRecord<I>(c, "Engine::Actor::StateInfo");
    I i;
    AddProperty(info, &i, &i.current_state_delegate, "current_state_delegate", 0);
    AddProperty(info, &i, &i.current_state, "current_state", 0);
    AddProperty(info, &i, &i.state_wait_counter, "state_wait_counter", 0);
    AddRecord(c, info);

    using S = Actor::StateStack;
    StructInfo* stack = NewRecord<S>(c, "Engine::Actor::StateStack");
    S s;
    AddProperty(stack, &s, &s.state_delegate, "state_delegate", 0);
    AddProperty(stack, &s, &s.state_name, "state_name", 0);
    AddRecord(c, stack);

    using T = Actor::StateThread;
    StructInfo* thread = NewRecord<T>(c, "Engine::Actor::StateThread");
    T t;
    AddProperty(thread, &t, &t.id, "id", 0);
    AddProperty(thread, &t, &t.current, "current", 0);
    AddProperty(thread, &t, &t.wait_counter, "wait_counter", 0);
    AddProperty(thread, &t, &t.paused, "paused", 0);
    AddRecord(c, thread);
}

} // namespace

// Works on the instance passed as a. For the owned records it passes the address of the owning
// member, not that of the record behind it.
void Actor::DescribeType(Actor* a, ClassInfo* c)
{
    // The record types are added before the class properties that refer to them.
    DescribeEditorVars(c);
    DescribeTimerInfo(c);
    DescribeRenderInfo(c);
    DescribeSoundAndCorona(c);
    DescribeStateRecords(c);

    AddProperty(c, a, &a->tag, "tag", PropEditable);
    AddProperty(c, a, &a->origin, "origin", PropEditable);
    AddProperty(c, a, &a->scale, "scale", PropEditable);
    AddProperty(c, a, &a->angles, "angles", PropEditable);
    AddProperty(c, a, &a->velocity, "velocity", PropEditable);
    AddProperty(c, a, AsRef(&a->timers), "timers", 0);
    AddProperty(c, a, AsRef(&a->editor), "editor", PropEditable);
    // Editable applies to the reference itself; each field inside the record still has the flags
    // given to it in DescribeRenderInfo.
    AddProperty(c, a, AsRef(&a->renderInfo), "renderInfo", PropEditable);
    AddProperty(c, a, AsRef(&a->ambientSound), "ambientSound", PropEditable);
    AddProperty(c, a, AsRef(&a->corona), "corona", PropEditable);
    // Both matrices are derived: UpdateRenderTransform rebuilds them from origin, scale, angles
    // and the parent, so a value typed in here would be overwritten at the next rebuild. That fits
    // their flags of 0.
    AddProperty(c, a, AsRef(&a->localToWorld), "localToWorld", 0);
    AddProperty(c, a, AsRef(&a->worldToLocal), "worldToLocal", 0);
    AddProperty(c, a, AsRef(&a->state_info), "state_info", 0);
    AddProperty(c, a, AsRef(&a->state_stack), "state_stack", 0);
    AddProperty(c, a, &a->num_state_threads, "num_state_threads", 0);
    AddProperty(c, a, AsRef(&a->state_threads), "state_threads", 0);
    // LoadRenderCompanions sets both damping values to -1 unless kFlagLoadedArgument is set.
    AddProperty(c, a, &a->audioDamping, "audioDamping", 0);
    AddProperty(c, a, &a->targetAudioDamping, "targetAudioDamping", 0);
}

} // namespace Engine
