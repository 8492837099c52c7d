// The material cache's per-frame upkeep: the global clock, textures
// re-fetched after their uploads, timers and texture animation.
#include "engine/resources/MaterialCache.h"

#include "Core/Diag/Profile.h"
#include "Core/Threads/MainThreadHooks.h"

#include <cmath>

namespace Engine {

// The global time wraps here, so that shaders keep float precision.
static constexpr double kGlobalTimeWrap = 131072;

MaterialCache::MaterialCache() : clockLink(new MaterialClockLink())
{
    clockLink->cache = this;
}

MaterialCache::~MaterialCache()
{
    clockLink->cache = nullptr;
}

static void SetGlobalToAll(HashMap<String, MaterialGlobal>& globals, const char* name, float value)
{
    MaterialGlobal* global = globals.FindValue(String::StringFromCStr(name));
    if (!global)
        return;
    for (float& component : global->value)
        component = value;
}

void MaterialCache::AdvanceClock(float frameTime)
{
    globalTime += frameTime;
    if (globalTime > kGlobalTimeWrap)
        globalTime = std::fmod(globalTime, kGlobalTimeWrap);
    globalFrame++;
    SetGlobalToAll(globals, "global_time", float(globalTime));
    SetGlobalToAll(globals, "global_frame", float(globalFrame & 0xFFFFFF));
    textures.clock = globalTime;
}

bool MaterialCache::Tick(float frameTime)
{
    ProfileScope scope(2, "MaterialCache::Tick");
    // The clock moves when the main-thread queue next runs, so drawing in
    // this frame sees the time of the previous tick. The task reaches the
    // cache through its link, which a destroyed cache has cut.
    RefPtr<MaterialClockLink> link = clockLink;
    MainThreadHooks::Post(MainThreadHooks::Task::FromLambda([link, frameTime] {
        if (link->cache)
            link->cache->AdvanceClock(frameTime);
    }));

    bool refetched = false;
    if (textures.TakeUploadsFinished()) {
        for (int32_t i = 0; i < materials.Count(); i++) {
            Material* material = materials.ValueAt(i).Get();
            int32_t units = material->unitCount < kMaterialUnits ? material->unitCount : kMaterialUnits;
            for (int32_t unit = 0; unit < units; unit++) {
                material->unitTextures[unit] = nullptr;
                const String& name = material->unitTextureNames[unit];
                if (!name.IsEmpty() && name.At(0) != '*')
                    material->unitTextures[unit] = textures.Find(name);
            }
        }
        refetched = true;
    }
    if (changed) {
        animatedMaterials.Clear();
        for (int32_t i = 0; i < materials.Count(); i++)
            if (materials.ValueAt(i)->renderFlags & kMaterialTimed)
                animatedMaterials.Add(materials.ValueAt(i).Get());
        animatedTextures.Clear();
        for (int32_t i = 0; i < textures.byName.Count(); i++)
            if (textures.byName.ValueAt(i)->animated)
                animatedTextures.Add(textures.byName.ValueAt(i).Get());
        changed = false;
    }
    for (Material* material : animatedMaterials)
        material->AdvanceTimers(frameTime);
    for (MatTexture* texture : animatedTextures)
        texture->AdvanceFrame(frameTime);
    return refetched;
}

} // namespace Engine
