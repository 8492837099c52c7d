/*
 * Covers the parts of a material that need no device: inheriting a definition, tidying it when its
 * block ends, and keeping its timers running. CopyFrom fills a material from a base, and
 * FinishDefinition then settles blending and turns the define list into one canonical string,
 * which MaterialCache later passes to the shader lookups. AdvanceTimers changes only the stored
 * values; Material::Apply sends them as uniforms at the next draw. ParseSurfaceFlag is a plain
 * table lookup that touches no material.
 */
#include "engine/resources/Material.h"

#include "Core/Containers/Sort.h"
#include "Core/Diag/Log.h"

#include <cmath>
#include <cstring>

namespace Engine {

// Copies field by field because the target keeps its own identity and links. A new definition
// field must be added here too, or materials built on a base silently keep its default. The copied
// params and timers carry the base's uniform locations, which BindProgram overwrites once the
// target gets a program.
void Material::CopyFrom(const Material& base)
{
    surfaceFlags = base.surfaceFlags;
    shadowMaterialName = base.shadowMaterialName;
    nextPassMaterialName = base.nextPassMaterialName;
    defines = base.defines;
    editorTexture = base.editorTexture;
    editorSecondaryTexture = base.editorSecondaryTexture;
    // Copies all 16 slots whatever the base's unitCount is, so names stored past that count are
    // inherited as well.
    for (int32_t unit = 0; unit < kMaterialUnits; unit++) {
        unitTextureNames[unit] = base.unitTextureNames[unit];
        samplerNames[unit] = base.samplerNames[unit];
    }
    vertexShader = base.vertexShader;
    fragmentShader = base.fragmentShader;
    shaderName = base.shaderName;
    memcpy(emissive, base.emissive, sizeof(emissive));
    emissiveScale = base.emissiveScale;
    memcpy(reflect, base.reflect, sizeof(reflect));
    reflectScale = base.reflectScale;
    colorBleed = base.colorBleed;
    memcpy(reflectUnits, base.reflectUnits, sizeof(reflectUnits));
    emissiveUnit = base.emissiveUnit;
    renderFlags = base.renderFlags;
    specialUnitMask = base.specialUnitMask;
    unitCount = base.unitCount;
    memcpy(lightmapUnits, base.lightmapUnits, sizeof(lightmapUnits));
    copyUnit = base.copyUnit;
    depthUnit = base.depthUnit;
    deferredDiffuseUnit = base.deferredDiffuseUnit;
    deferredNormalUnit = base.deferredNormalUnit;
    deferredSpecularUnit = base.deferredSpecularUnit;
    shadowmapUnit = base.shadowmapUnit;
    reflectionProbeUnit = base.reflectionProbeUnit;
    mirrorUnit = base.mirrorUnit;
    refractUnit = base.refractUnit;
    refractDepthUnit = base.refractDepthUnit;
    refractNormalUnit = base.refractNormalUnit;
    blend = base.blend;
    depthFunc = base.depthFunc;
    drawBufferMask = base.drawBufferMask;
    materialType = base.materialType;
    decalAspectInv = base.decalAspectInv;
    unitNoFilterMask = base.unitNoFilterMask;
    unitSrgbMask = base.unitSrgbMask;
    subUv[0] = base.subUv[0];
    subUv[1] = base.subUv[1];
    params = base.params;
    timers = base.timers;
    foliageDistance = base.foliageDistance;
    plants = base.plants;
    expandBox = base.expandBox;
    tesselate = base.tesselate;
}

// Appends to the array without clearing it, so the caller can gather several lists before sorting
// them together.
static void AppendDefinePieces(const String& text, Array<String>& pieces)
{
    for (const String& split : text.SplitCStr(",", false)) {
        String piece = split;
        piece.Trim();
        // Drops one trailing '='. The second trim removes the space that stood before it: "FOG ="
        // becomes "FOG " and then "FOG".
        if (piece.EndsWithChar('=')) {
            piece = String::StringFromChars(piece.CStr(), piece.Length() - 1);
            piece.Trim();
        }
        pieces.Add(piece);
    }
}

// Example: "B, A=" with extra "C,B" gives the pieces B, A, C, B, sorts them to A, B, B, C and
// returns "A,B,C".
String CanonicalDefines(const String& defines, const String& extra)
{
    Array<String> pieces;
    AppendDefinePieces(defines, pieces);
    AppendDefinePieces(extra, pieces);
    Sort(pieces, [](const String& a, const String& b) { return String::Compare(a, b) < 0; });
    String joined;
    for (int32_t i = 0; i < pieces.count; i++) {
        // Sorting has put equal pieces side by side, so comparing with the previous one finds
        // every duplicate. Only whole pieces count: "A=1" and "A=2" both stay.
        if (i > 0 && pieces[i] == pieces[i - 1])
            continue;
        // Tests the result rather than the index, so an empty first piece leaves no leading comma.
        if (!joined.IsEmpty())
            joined.AppendCStr(",");
        joined.Append(pieces[i]);
    }
    return joined;
}

void Material::FinishDefinition(const String& globalDefines, bool explicitDrawBufferMask)
{
    if (blend != 0) {
        // A mask above 1 has a bit set beyond the first buffer; 7, for instance, is cut down to 1.
        if (!explicitDrawBufferMask && drawBufferMask > 1) {
            Log::PrintLevel(4,
                            "material %s uses blending but enables more than 1 deferred buffer - disabled (use "
                            "explicit draw_buffer_mask to override)",
                            name.CStr());
            drawBufferMask &= 1;
        }
        // Apply already withholds depth writes from blended materials unless
        // kMaterialForceDepthWrite is set. Setting the flag here makes the stored record say the
        // same, and the force flag still wins.
        if (!(renderFlags & kMaterialNoDepthWrite)) {
            Log::PrintLevel(4, "material %s uses blending with depth writes enabled - disabled", name.CStr());
            renderFlags |= kMaterialNoDepthWrite;
        }
    } else if (depthUnit >= 0 || deferredDiffuseUnit >= 0 || deferredNormalUnit >= 0 || deferredSpecularUnit >= 0 ||
               copyUnit >= 0) {
        // Only a warning; the units stay assigned. Unit numbers start at 0 and -1 means unset,
        // hence the >= 0 tests.
        Log::PrintLevel(4, "material %s samples render buffers in opaque pass", name.CStr());
    }
    // Merging the globals in again does no harm: those inherited through a base's defines are
    // removed as duplicates.
    defines = CanonicalDefines(defines, globalDefines);
}

bool Material::HasPendingUploads() const
{
    // Looks at all 16 slots, since units without a texture simply hold null.
    for (const RefPtr<MatTexture>& texture : unitTextures)
        if (texture && texture->HasPendingUpload())
            return true;
    return false;
}

bool Material::HasVariable(const String& variable) const
{
    for (const MaterialParam& param : params)
        if (param.globalIndex != -1 && param.name == variable)
            return true;
    return false;
}

void Material::AdvanceTimers(float seconds)
{
    for (MaterialTimer& timer : timers) {
        timer.value += seconds * timer.speed;
        // A zero period would make the remainder NaN: such a timer runs on
        // without wrapping.
        if (!(timer.period != 0))
            continue;
        // A normal frame oversteps by less than one period, so one subtraction is enough: with
        // period 1, 1.5 becomes 0.5. Only a long step needs the remainder: 3.5 becomes 2.5, then
        // 0.5.
        if (timer.value >= timer.period) {
            timer.value -= timer.period;
            if (timer.value >= timer.period)
                timer.value = std::fmod(timer.value, timer.period);
        }
    }
}

// One accepted spelling and the flag bits it stands for.
struct SurfaceFlagWord {
    const char* word;
    uint64_t value;
};

// Each alternative spelling has its own row, and different words may share a value, as "navblock"
// and "nonwalkable" do. The values need 64 bits because several lie above bit 31.
static const SurfaceFlagWord kSurfaceFlagWords[] = {
    {"invisible", 0x20},
    {"nocollision", 0x10},
    {"no_collision", 0x10},
    {"norender", 0x100000000000},
    {"no_render", 0x100000000000},
    {"nodecals", 0x8000000000},
    {"no_decals", 0x8000000000},
    {"bothsided", 0x8},
    {"both_sided", 0x8},
    {"noshadow", 0x2000},
    {"no_shadow", 0x2000},
    {"noraycast", 0x4000000},
    {"no_raycast", 0x4000000},
    {"lightraycast", 0x800000000000},
    {"light_raycast", 0x800000000000},
    {"nolightraycast", 0x1000000000000},
    {"no_light_raycast", 0x1000000000000},
    {"navskip", 0x10000000},
    {"nav_skip", 0x10000000},
    {"navblock", 0x20000000},
    {"nav_block", 0x20000000},
    {"nonwalkable", 0x20000000},
    {"non_walkable", 0x20000000},
    {"sky", 0x4},
    {"skyportal", 0x4},
    {"sky_portal", 0x4},
    {"nocameratrace", 0x8000000000000},
    {"no_camera_trace", 0x8000000000000},
};

// The length is compared first, so memcmp stays inside the view, which needs no terminating zero,
// and "sky" cannot match the start of "skyportal". The comparison is case-sensitive.
uint64_t ParseSurfaceFlag(StringView word)
{
    for (const SurfaceFlagWord& entry : kSurfaceFlagWords) {
        size_t length = strlen(entry.word);
        if (size_t(word.length) == length && memcmp(word.chars, entry.word, length) == 0)
            return entry.value;
    }
    return 0;
}

} // namespace Engine
