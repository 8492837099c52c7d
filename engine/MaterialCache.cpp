/*
 * Keeps materials by name and offers two ways past a miss: a read-only fallback to the
 * kMissingMaterial entry, or a new material entered under the asked name. New entries go through
 * Insert, which raises the changed flag that Clear lowers again.
 */
#include "engine/MaterialCache.h"

namespace Engine {

Material* MaterialCache::FindMaterialExact(const String& name) const
{
    const RefPtr<Material>* found = materials.FindValue(name);
    return found ? found->Get() : nullptr;
}

Material* MaterialCache::FindMaterial(const String& name) const
{
    if (Material* found = FindMaterialExact(name))
        return found;
    // Still null when the placeholder itself was never inserted, so callers must check.
    return FindMaterialExact(String::StringFromCStr(kMissingMaterial));
}

void MaterialCache::Insert(Material* material)
{
    // A material already held under this name is replaced.
    materials.ValueAt(materials.FindOrAdd(material->name)) = material;
    changed = true;
}

Material* MaterialCache::FindOrCreateMaterial(const String& name)
{
    if (Material* found = FindMaterialExact(name))
        return found;
    RefPtr<Material> material(new Material());
    if (Material* missing = FindMaterialExact(String::StringFromCStr(kMissingMaterial)))
        material->CopyFrom(*missing);
    // Set after CopyFrom, so the asked name stands whatever the copy brought, and before Insert,
    // which takes its key from it.
    material->name = name;
    material->cache = this;
    Insert(material.Get());
    return material.Get();
}

bool MaterialCache::ResolveMaterial(MaterialLinkContext*, Material* material)
{
    if (!material)
        return false;
    material->resolved = true;
    return true;
}

bool MaterialCache::SetGlobal(const String& name, const float value[4])
{
    // Unknown names are refused, not added.
    MaterialGlobal* global = globals.FindValue(name);
    if (!global)
        return false;
    for (int32_t i = 0; i < 4; i++)
        global->value[i] = value[i];
    return true;
}

void MaterialCache::Clear()
{
    materials.Clear();
    textures.Clear();
    globals.Clear();
    loadedFiles.Clear();
    animatedMaterials.Clear();
    animatedTextures.Clear();
    changed = false;
}

} // namespace Engine
