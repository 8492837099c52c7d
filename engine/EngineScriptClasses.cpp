// The engine classes and structs offered to scripts: native records in the
// script module and, after a compile, the links between the reflection
// classes and the compiled script classes.
#include "engine/EngineRoot.h"
#include "engine/EngineScriptLayouts.h"
#include "engine/EngineServices.h"

#include "script/vm/ScriptModule.h"

namespace {

// The classes in the order the reflection classes are joined with the
// script classes.
const char* const kLinkedClasses[] = {
    "Core::Object",           "Core::Package",        "Engine::Actor",           "Engine::ZoneInfo",
    "Engine::Backdrop",       "Engine::PlayerStart",  "Engine::MapInfo",         "Engine::Light",
    "Engine::PhysActor",      "Engine::Brush",        "Engine::PathNode",        "Engine::Mover",
    "Engine::ParticleEffect", "Engine::DynamicLight", "Engine::NavAgent",        "Engine::Render2D",
    "Engine::Game",           "Engine::Model",        "Engine::ReflectionProbe", "Engine::PathCurve",
    "Engine::NavMeshLink",    "Engine::CustomRender", "Engine::Render3D",        "Engine::RenderTextureBase",
    "Engine::RenderTexture2D", "Engine::RenderTexture3D",
};

} // namespace

// GetScriptStructLayouts returns how many records exist, even when that is more than the 64 it may
// fill, so the loop is bounded by both numbers.
void RegisterEngineStructs(ScriptModule& module)
{
    ScriptStructLayout layouts[64];
    int32_t count = GetScriptStructLayouts(layouts, 64);
    for (int32_t i = 0; i < count && i < 64; i++)
        module.RegisterStruct(layouts[i].name, layouts[i].size, layouts[i].alignment);
}

void RegisterEngineClasses(ScriptModule& module)
{
    // Static storage keeps this copy, about 21 KB on a 64-bit build (26 records with room for 48
    // members each), off the stack. A later call overwrites it, so two calls must not overlap.
    static ScriptClassLayout layouts[kScriptClassCount];
    int32_t count = GetScriptClassLayouts(layouts, kScriptClassCount);
    for (int32_t i = 0; i < count && i < kScriptClassCount; i++) {
        const ScriptClassLayout& layout = layouts[i];
        NativeClassBinder binder =
            module.RegisterClass(layout.name, layout.size, layout.alignment, layout.create, layout.destroy);
        // A class whose layout has no members is still registered with its size, alignment and
        // callbacks; this loop then simply does nothing.
        for (int32_t m = 0; m < layout.memberCount; m++)
            binder.AddProperty(layout.members[m].name, layout.members[m].offset);
    }
}

// Works on a module whose script classes already have method tables. A name missing on either side
// is skipped, so the remaining classes are still joined.
void LinkEngineClassInfos(EngineRoot& root)
{
    if (!root.module)
        return;
    for (const char* className : kLinkedClasses) {
        Name name = Name::FromCStr(className);
        ClassInfo* classInfo = FindEngineClassInfo(className);
        uint64_t* vtable = root.module->GetClassVTable(name);
        if (!classInfo || !vtable)
            continue;
        SetClassScriptTable(classInfo, reinterpret_cast<void**>(vtable));
        root.module->SetClassNativeInfo(name, classInfo);
        // Recorded only once both directions of the link are set; UnlinkEngineClassInfos walks
        // this list and restores nothing else.
        root.linkedClasses.Add(classInfo);
    }
}

// A null table puts each class back on its own methods. Until then the linked classes point at
// tables obtained from the module, so run this before those tables go away.
void UnlinkEngineClassInfos(EngineRoot& root)
{
    for (ClassInfo* classInfo : root.linkedClasses)
        SetClassScriptTable(classInfo, nullptr);
    root.linkedClasses.Clear();
}
