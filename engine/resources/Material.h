// A material: the named record that says how a surface is drawn (texture
// units, shaders, blending, depth, shader parameters and timers) and how it
// behaves for collision, shadows, navigation and foliage. Materials are
// defined in ".mat" files and owned by a MaterialCache, which holds one
// strong reference to each; other owners count references the same way.
// Used on the main thread only.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Text/Name.h"
#include "Core/Text/String.h"
#include "Render/RenderResources.h"
#include "engine/resources/MaterialTexture.h"

#include <cstdint>

class CommandBufferBase;

namespace Engine {

class MaterialCache;
struct MatTexture;

constexpr int32_t kMaterialUnits = 16;

// Render flag bits of Material::renderFlags.
enum MaterialRenderFlag : uint32_t {
    kMaterialLit = 0x1,
    kMaterialTimed = 0x2,
    kMaterialNoCull = 0x4,
    kMaterialTraceAlpha = 0x8,
    kMaterialNoDepthWrite = 0x10,
    kMaterialPolygonOffset = 0x20,
    kMaterialNoPrepass = 0x40,
    kMaterialNoColorWrite = 0x80,
    kMaterialReflectNormalized = 0x100,
    kMaterialReflectMonochromatic = 0x200,
    kMaterialFoliage = 0x400,
    kMaterialNoShadowmap = 0x800,
    kMaterialForceDepthWrite = 0x1000,
    kMaterialClipTransparent = 0x2000,
    kMaterialDecalBeforeLight = 0x4000,
    kMaterialMirror = 0x8000,
    kMaterialRefract = 0x10000,
    kMaterialHideInEditor = 0x20000,
    kMaterialEmissiveUnitNormalized = 0x40000,
    kMaterialOpaque = 0x80000,
    kMaterialVertexLit = 0x100000,
};

// Flag bits of Material::Apply. Without a cull flag back faces are culled.
enum MaterialApplyFlag : uint32_t {
    kApplyCullFront = 0x1, // alone: cull front faces
    kApplyCullNone = 0x2, // cull nothing (wins over kApplyCullFront)
    kApplyDepthEqual = 0x4, // a pass after a depth prepass: depth test "equal" unless blended
    kApplyUseSlot = 0x8, // the given program slot counts; without it slot 1 is used
};

// One shader parameter. components 0 sends nothing; arrayCount >= 1 makes
// it an array of 4-float vectors; globalIndex -1 marks a constant.
struct MaterialParam {
    String name;
    int32_t locations[2] = {-1, -1};
    float value[4] = {0, 0, 0, 0};
    int32_t components = 0;
    int32_t arrayCount = 0;
    int32_t globalIndex = -1;
    Array<float> values; // 4 floats per element of a constant array
};

// A timer feeding the uniform `name`.
struct MaterialTimer {
    String name;
    int32_t locations[2] = {-1, -1};
    float speed = 1;
    float period = 1;
    float value = 0;
};

struct FoliagePlant {
    String model;
    float chance[2] = {0, 0}; // fractions (written in percent)
    float angles[3] = {0, 0, 0};
    float scale[2] = {0, 0};
    float slope[2] = {0, 0}; // cosines, the smaller first
    float normal = 0;
    float color0[3] = {1, 1, 1};
    float color1[3] = {1, 1, 1};
};

// A shader variable shared by every material of a cache that names it.
struct MaterialGlobal {
    String name;
    float value[4] = {0, 0, 0, 0};
    Array<float> values;
};

struct Material : SharedRef<Material> {
    String name;
    String shadowMaterialName;
    String nextPassMaterialName;
    String defines; // canonical after the definition ends: sorted, unique, ','-joined
    String editorTexture;
    String editorSecondaryTexture;
    String samplerNames[kMaterialUnits];
    String unitTextureNames[kMaterialUnits];
    String vertexShader;
    String fragmentShader;
    String shaderName;
    uint64_t surfaceFlags = 0;
    float emissive[3] = {0, 0, 0};
    float emissiveScale = 1;
    float reflect[3] = {1, 1, 1};
    float reflectScale = 1;
    float colorBleed = 1;
    int32_t reflectUnits[2] = {-1, -1};
    int32_t emissiveUnit = -1;
    uint32_t renderFlags = 0;
    uint32_t specialUnitMask = 0;
    int32_t unitCount = 0;
    int32_t lightmapUnits[2] = {-1, -1};
    int32_t copyUnit = -1;
    int32_t depthUnit = -1;
    int32_t deferredDiffuseUnit = -1;
    int32_t deferredNormalUnit = -1;
    int32_t deferredSpecularUnit = -1;
    int32_t shadowmapUnit = -1;
    int32_t reflectionProbeUnit = -1;
    int32_t mirrorUnit = -1;
    int32_t refractUnit = -1;
    int32_t refractDepthUnit = -1;
    int32_t refractNormalUnit = -1;
    uint8_t blend = 0;
    uint8_t depthFunc = 1;
    int32_t drawBufferMask = 1;
    Name materialType;
    float decalAspectInv = 1;
    uint32_t unitNoFilterMask = 0;
    uint32_t unitSrgbMask = 0;
    uint16_t subUv[2] = {1, 1};
    Array<MaterialParam> params;
    Array<MaterialTimer> timers;
    float foliageDistance = 0;
    Array<FoliagePlant> plants;
    float expandBox = 0;
    float tesselate = 0;
    RefPtr<RenderProgram> programs[2]; // per program slot
    RefPtr<MatTexture> unitTextures[kMaterialUnits];
    int32_t projLocations[2] = {-1, -1};
    Material* shadowMaterial = nullptr; // not counted
    Material* nextPassMaterial = nullptr;
    MaterialCache* cache = nullptr;
    bool resolved = false;
    int32_t defColumn = 0;
    int32_t defLine = 0;
    String defFile;

    // Copies a base material's definition; never the name, the place of the
    // definition, the links or the resolved state.
    void CopyFrom(const Material& base);
    // Corrects blending against depth writes and extra draw buffers (with
    // warnings) and makes `defines` canonical with the global defines.
    // explicitDrawBufferMask: the block gave its own "draw_buffer_mask".
    void FinishDefinition(const String& globalDefines, bool explicitDrawBufferMask);

    // Binds the material on a command buffer: render state, the slot's
    // program, clip planes, unit textures, parameters and timers. The
    // texture source, when given, lends its unit textures and names instead
    // of the material's own. False, with nothing set, when the slot has no
    // program.
    bool Apply(uint32_t flags, CommandBufferBase* commands, int32_t slot, const Material* textureSource);
    // Whether any unit texture has an upload in flight.
    bool HasPendingUploads() const;
    // Whether a parameter of that name follows a global (constants do not).
    bool HasVariable(const String& variable) const;
    // Moves every timer on by the frame time, wrapping at its period.
    void AdvanceTimers(float seconds);
    // The linked materials; plain pointers, as linking sets them.
    void SetShadowMaterial(Material* material) { shadowMaterial = material; }
    void SetNextPassMaterial(Material* material) { nextPassMaterial = material; }
};

// The surface flag value of a word; 0 for a word that is no surface flag.
uint64_t ParseSurfaceFlag(StringView word);

// `defines` and `extra` split at ',', trimmed (a trailing '=' dropped),
// sorted, made unique and joined with ','.
String CanonicalDefines(const String& defines, const String& extra);

} // namespace Engine
