// The engine's material cache as the compiled map uses it: materials found
// by name, a placeholder made from "*missing_material" for a name the cache
// has not seen, and linking (textures, shaders, passes) done once per
// material. Only this narrow part is here; the material definitions, their
// textures and shader programs fill in what a material holds.
// Not synchronised: the main thread owns the cache.
#pragma once

#include "Core/Containers/HashMap.h"
#include "Core/Containers/OwnPtr.h"
#include "Core/Text/String.h"

#include <cstdint>

namespace Engine {

// Whatever linking needs (render device, texture loader); opaque here.
struct MaterialLinkContext;

struct Material {
    String name;
    bool linked = false;
    bool placeholder = false;  // made for a name the cache did not know
};

class MaterialCache {
public:
    static constexpr const char* kMissingMaterial = "*missing_material";

    // The cached material of that name; when missing, a placeholder copied
    // from "*missing_material" (an empty one when that is missing too),
    // given the name and entered in the cache, which is then marked changed.
    Material* GetMaterial(const String& name);
    // Links the material once; later calls change nothing.
    void ResolveMaterial(MaterialLinkContext* context, Material* material);
    // Enters a material the caller made (a definition that was loaded).
    Material* Add(const Material& material);
    Material* Find(const String& name) const;

    HashMap<String, OwnPtr<Material>> materials;
    bool changed = false;
    int32_t linkCount = 0;  // materials linked so far
};

} // namespace Engine
