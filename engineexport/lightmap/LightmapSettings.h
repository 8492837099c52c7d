// LightmapSettings: the parameters of one lightmap bake, filled by the caller
// (the editor's three lighting presets, the model exporter's UV2 layout) and
// copied into the LightmapBuilder by its constructor. The constructor sets
// the defaults; the preset helpers start from them.
#pragma once

#include "engine/map/MapInfo.h"

#include <cstdint>

// Bake switches of LightmapSettings::flags.
enum : uint32_t {
    kLightmapBlurDirect = 0x1,
    kLightmapFilterIndirect = 0x2,
    kLightmapHalvingSearch = 0x4,
    kLightmapPowerOfTwoLastPage = 0x8,
    kLightmapFixSeams = 0x10,
    kLightmapUnlimitedGroups = 0x20,
    kLightmapNoAtlasOptimisation = 0x40,
    kLightmapDilateFully = 0x80,
    kLightmapKeepGroups = 0x100,
    kLightmapNoRotation = 0x200,
    kLightmapNoHalfTexelOffset = 0x400,
    kLightmapDisabled = 0x800,
};

// Per split group overrides; -1 in a field keeps the global value.
using LightmapQuality = Engine::MapInfo::LightmapQuality;

struct LightmapSettings {
    uint32_t flags = kLightmapFilterIndirect | kLightmapPowerOfTwoLastPage;
    float luxelSize = 0.25f;           // world units per texel at 100 % quality
    int32_t basisCount = 3;            // 1 to 3
    int32_t indirectSamples = 2048;    // <= 0 disables the final gather
    int32_t atlasSize = 2048;          // page side in texels
    float rayOffset = 0.01f;
    float colourExponent = 1.0f;
    float aoDistance = 0.0f;           // > 0 makes an ambient-occlusion bake
    float aoExponent = 1.0f;
    int32_t indirectBlurKernel = 0;
    int32_t indirectBlurLoops = 4;
    float indirectScale = 1.0f;
    float inverseIndirectPower = 1.0f;
    int32_t atlasGranularity = 8;
    int32_t newIndirectModel = 0;
    LightmapQuality splitGroupOverride[8];
};

enum class LightmapPreset { Full, Fast, AmbientOnly };

// The editor's lighting rebuilds from the map's lighting settings; `map`
// may be null (a map without a MapInfo). The ambient-only preset also wants one ambient light of
// kLightmapAmbientPresetColour added to the builder.
LightmapSettings MakeLightmapPreset(LightmapPreset preset, const Engine::MapInfo::Lightmapping* map);
// The model exporter's second UV set: grouping and atlas only.
LightmapSettings MakeModelUvLightmapSettings(float texelSizeScale);

constexpr float kLightmapAmbientPresetColour = 0.075f;
