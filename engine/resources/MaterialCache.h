// The materials of one renderer (the editor has one cache, every run-time
// render state one), loaded from ".mat" files in "materials" and found by
// name, with "*missing_material" standing in for names no file defined.
// The cache also owns the texture table the materials share and the shared
// shader variables ("globals"). The map holds one strong reference to each
// material; a redefinition or Clear releases the old one, so users that kept
// pointers look their materials up again after a reload.
// Not synchronised: loading, lookups and Clear run on the main thread.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Containers/HashSet.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Text/String.h"
#include "engine/resources/Material.h"
#include "engine/resources/MaterialTexture.h"
#include "engine/resources/ShaderProgram.h"

#include <cstdint>

class CommandBufferBase;
class RenderDevice;
class Stream;

namespace Engine {

class MaterialCache;

// What the queued time task of a tick reaches its cache through: the cache
// detaches it when it goes, so a task still queued then does nothing.
struct MaterialClockLink : SharedRef<MaterialClockLink> {
    MaterialCache* cache = nullptr;
};

// What linking needs: the render device textures load into and programs
// build on.
struct MaterialLinkContext {
    RenderDevice* device = nullptr;
};

class MaterialCache {
public:
    static constexpr const char* kMissingMaterial = "*missing_material";
    // What a model's slot copies when no file defines its material: the
    // missing look drawn through a model shader, so the model stays where it
    // is placed. The plain fallback's program is shared with world, 2D and
    // particle drawing, which never set a model placement.
    static constexpr const char* kMissingModelMaterial = "*missing_model_material";

    MaterialCache();
    ~MaterialCache();
    MaterialCache(const MaterialCache&) = delete;
    MaterialCache& operator=(const MaterialCache&) = delete;

    // Parses a ".mat" file once: a path already loaded returns true unread.
    // Without a stream the path is opened through the virtual file system.
    bool LoadFile(const String& path, Stream* stream = nullptr);
    // The file-level parser; false when the file cannot be opened (silently)
    // or a statement fails (with its message). Materials completed before
    // the failing statement stay in the cache.
    bool ParseFile(const String& path, Stream* stream);

    // The material of that name, else "*missing_material", else null.
    Material* FindMaterial(const String& name) const;
    // The material of that name; when there is none, a new one copying the
    // definition of the base material, or of "*missing_material" when the
    // base is not defined (or of neither), entered in the cache.
    Material* FindOrCreateMaterial(const String& name, const char* base = kMissingMaterial);
    // The material of that name or null, without a fallback.
    Material* FindMaterialExact(const String& name) const;
    // Links the material once: "??" becomes its name, its unit textures
    // (and the materials that draw procedural ones) start loading, its
    // program is built, and its shadow and next-pass materials are linked.
    // A material whose linking failed is not linked again until Clear.
    bool ResolveMaterial(MaterialLinkContext* context, Material* material);

    // Builds and binds the material's program of a slot from its vertex and
    // fragment shaders and the define list; slot 0 fills slot 1 as well. A
    // material naming a "shader" cannot be built; one missing either file
    // gets no program (true: drawing refuses it).
    bool BuildProgram(RenderDevice* device, Material* material, int32_t slot, const String& defines);
    // Makes the program current, gives the samplers their units and looks up
    // the uniform locations of the material's parameters, timers and "proj".
    void BindProgram(RenderDevice* device, Material* material, int32_t slot, MatProgram* program);
    // The device texture of that texture name; null when the table lacks it.
    RenderTexture* GetTextureHandle(const String& name);
    // Device textures the owner provides under '*' unit names (a reflection
    // or a scene copy, say), bound by drawing to units that name them. A
    // null texture removes the name.
    void SetRenderTexture(const String& name, RenderTexture* texture);
    RenderTexture* FindRenderTexture(const String& name) const;
    // The two user clip planes every program with a "clip_plane" uniform
    // receives; drawing uploads them again after a change.
    void SetClipPlanes(const float planes[2][4]);

    // Sets the value of an existing global; false when none has that name
    // (globals come only from "variable" and "variable3" statements).
    bool SetGlobal(const String& name, const float value[4]);
    void SetEditorMode(bool on) { editorMode = on; }
    // Drops every material, texture, global and loaded-file record.
    void Clear();

    // The per-frame upkeep (main thread): queues the time step for the next
    // drain of the main-thread queue, re-fetches unit textures once uploads
    // finished (then returns true), and moves material timers and animated
    // textures on by the frame time.
    bool Tick(float frameTime);
    // The time step the tick queues: the global time (wrapped at 131072 s)
    // and frame count, their globals when some material made them, and the
    // texture table's clock.
    void AdvanceClock(float frameTime);
    // Redraws the procedural textures used since the last update whose
    // refresh time has come, dependencies first.
    void UpdateProceduralTextures(CommandBufferBase* commands);

    // Puts a material into the map under its name, releasing one of the same
    // name, and marks the cache changed.
    void Insert(Material* material);

    float clipPlanes[2][4] = {};
    HashMap<String, RefPtr<Material>> materials;
    HashMap<String, RefPtr<RenderTexture>> renderTextures;
    double globalTime = 0;
    uint32_t globalFrame = 0;
    String globalDefines; // appended to every material's defines when its block ends
    MatTextureTable textures;
    ShaderCache shaders;
    HashSet<String> internedStrings; // names read from the file being parsed
    HashSet<String> loadedFiles;
    HashMap<String, MaterialGlobal> globals;
    Array<Material*> animatedMaterials;
    Array<MatTexture*> animatedTextures;
    RefPtr<MaterialClockLink> clockLink;
    bool changed = false;
    bool clipPlanesChanged = false;
    bool editorMode = false;
};

} // namespace Engine
