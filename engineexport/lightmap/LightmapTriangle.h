// The lightmap baker's triangle records: the input a caller hands to
// LightmapBuilder::AddTriangle, the 48-word internal record every bake stage
// reads and writes, the compact trace record the ray tracer reads, the edge
// table entry and the material. All are plain records addressed by index in
// the builder's flat arrays. Flag words are updated with atomic OR once the
// bake runs, because parallel stages set flags on shared triangles.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Text/String.h"
#include "Geom/Vector.h"

#include <atomic>
#include <cstdint>

// Triangle flags (LightmapTriangle::flags).
enum : uint32_t {
    kLmTriInvisible = 0x1,
    kLmTriAlphaTested = 0x2,
    kLmTriNoAmbientOcclusion = 0x4,
    kLmTriSkyPortal = 0x8,
    kLmTriNoShadow = 0x10,
    kLmTriEmissive = 0x20,
    kLmTriTwoSided = 0x40,
    kLmTriMonochromaticReflection = 0x80,
    kLmTriLit = 0x200,
    kLmTriBorderAB = 0x400,
    kLmTriBorderBC = 0x800,
    kLmTriBorderCA = 0x1000,
    kLmTriQualityShift = 16,          // 4 bits: index into kLightmapQualityFactors
    kLmTriOversampleShift = 20,       // 2 bits
    kLmTriSmoothingAngleShift = 22,   // 3 bits: index into kLightmapSmoothingAngles
    kLmTriSplitGroupShift = 25,       // 3 bits
    kLmTriBakedDynamicLight = 0x10000000,
    kLmTriNoLightmap = 0x20000000,
    kLmTriVertexLit = 0x40000000,
};

// Texel size factor by quality index and maximum smoothing angle (degrees)
// by angle index, as the triangle flags store them.
extern const float kLightmapQualityFactors[16];
extern const float kLightmapSmoothingAngles[8];
// Cosines of kLightmapSmoothingAngles.
float LightmapSmoothingCosine(uint32_t triangleFlags);

struct LightmapTriangleInput {
    Geom::Vec3 positions[3];
    Geom::Vec3 normals[3];
    Geom::Vec2 uvs[3];
    String material;
    uint32_t flags = 0;
    int32_t object = -1;          // edges and neighbours never cross objects
    int32_t poly = -1;            // grouping starts one group per (object, poly)
    int32_t smoothingGroup = 0;
    uint8_t cornerBlend[3] = {};
};

// The internal record: 48 four-byte words.
struct LightmapTriangle {
    int32_t position[3];
    int32_t edge[3];              // AB, BC, CA; -1 for static-model triangles
    int32_t normal[3];
    int32_t uv[3];
    int32_t sourceUv[3];          // patch triangles: the patch's lightmap UVs
    int32_t planeNormal;
    // Dominant axis of the plane normal in bits 0-1, bit 2 when its component
    // on that axis is negative, the object above bit 3; -1 when none.
    int32_t axisWord;
    int32_t object;
    int32_t poly;
    int32_t page;
    int32_t group;
    int32_t material;
    int32_t smoothingGroup;
    uint32_t flags;
    int32_t patch;
    int32_t patchCell;
    int32_t neighbour[3];         // across AB, BC, CA
    Geom::Vec2 lightmapUv[3];     // group texel coordinates, then page UVs
    float tangent[3][4];          // direction and handedness per corner
    uint8_t cornerBlend[3];
    uint8_t pad;

    uint32_t Flags() const { return std::atomic_ref<const uint32_t>(flags).load(std::memory_order_relaxed); }
    void SetFlags(uint32_t bits) { std::atomic_ref<uint32_t>(flags).fetch_or(bits, std::memory_order_relaxed); }
    void ClearFlags(uint32_t bits) { std::atomic_ref<uint32_t>(flags).fetch_and(~bits, std::memory_order_relaxed); }
};
static_assert(sizeof(LightmapTriangle) == 48 * 4, "the triangle record is 48 words");

// What the ray tracer reads of a triangle. Each record fills one cache line,
// so the triangle test that reads it misses the cache once, not twice.
struct alignas(64) LightmapTraceRecord {
    uint16_t flags;               // low 16 bits of the triangle flags
    int16_t material;             // -1 for none
    Geom::Vec3 a;
    Geom::Vec3 e1;                // B - A
    Geom::Vec3 e2;                // C - A
    Geom::Vec2 uv[3];
};
static_assert(sizeof(LightmapTraceRecord) == 64, "trace records are 64 bytes");

struct LightmapEdge {
    int32_t a;                    // smaller position index
    int32_t b;                    // larger position index
    int32_t object;
    int32_t triangles[2];         // the first two triangles on the edge, -1 when free
};

struct LightmapEdgeKey {
    int32_t a, b, object;
    bool operator==(const LightmapEdgeKey&) const = default;
};

// Solid texels of an alpha-tested material, one bit each.
struct LightmapTraceMask {
    int32_t width = 0;
    int32_t stride = 0;           // row stride in bits
    int32_t height = 0;
    Array<uint64_t> bits;         // bit row * stride + column

    bool IsSolid(int32_t column, int32_t row) const
    {
        int64_t bit = int64_t(row) * stride + column;
        return (bits[int32_t(bit >> 6)] >> (bit & 63)) & 1;
    }
};

namespace Image {
class Bitmap;
}

struct LightmapMaterial {
    String name;
    LightmapTraceMask traceMask;
    Geom::Vec3 emissive = { 0, 0, 0 };
    Geom::Vec3 reflect = { 1, 1, 1 };
    const Image::Bitmap* emissiveBitmaps[2] = {};
    const Image::Bitmap* reflectionBitmaps[2] = {};
    uint32_t flags = 0;
};

// At most this many materials: the trace record keeps the index in 16 bits.
constexpr int32_t kLightmapMaxMaterials = 32768;
