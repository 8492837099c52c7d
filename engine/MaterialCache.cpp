#include "engine/MaterialCache.h"

namespace Engine {

Material* MaterialCache::Find(const String& name) const
{
    const OwnPtr<Material>* found = materials.FindValue(name);
    return found ? found->Get() : nullptr;
}

Material* MaterialCache::Add(const Material& material)
{
    OwnPtr<Material>& slot = materials.ValueAt(materials.FindOrAdd(material.name));
    slot.Reset(new Material(material));
    return slot.Get();
}

Material* MaterialCache::GetMaterial(const String& name)
{
    if (Material* found = Find(name))
        return found;
    Material copy;
    if (Material* missing = Find(String::StringFromCStr(kMissingMaterial)))
        copy = *missing;
    copy.name = name;
    copy.linked = false;
    copy.placeholder = true;
    changed = true;
    return Add(copy);
}

void MaterialCache::ResolveMaterial(MaterialLinkContext*, Material* material)
{
    if (!material || material->linked)
        return;
    material->linked = true;
    linkCount++;
}

} // namespace Engine
