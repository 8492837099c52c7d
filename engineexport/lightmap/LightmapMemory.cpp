// Whether a bake fits in memory. A bake's memory grows with its texels: the
// colour planes, sample runs and light lists of every group, then the atlas
// pages. A level at too fine a texel size for its extent would allocate
// until the system kills the editor, so the bake is refused before it
// allocates its texels: once from the input's area before it starts, and
// once from the groups' planned grids before they are allocated.
#include "engineexport/lightmap/LightmapBuilder.h"

#include "Core/Diag/Log.h"
#include "Core/Memory/SystemMemory.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>

namespace {

// What a texel costs at the bake's peak, on the safe side: the seven colour
// planes of a group (84 bytes), its sample runs, the light lists and the
// atlas pages. A real level of 1.68 M texels peaked at 207 MB resident
// (import included) in the real-map bench, about half of this figure.
constexpr uint64_t kBakeBytesPerTexel = 256;
// What a triangle costs beyond its input: connectivity, the scene tree, the
// trace records and its place in a group.
constexpr uint64_t kBakeBytesPerTriangle = 512;

// Texels along a grid side of the given length; a group never grows past
// the atlas page, as its texel size grows until it fits.
uint64_t GridSide(float length, float texelSize, int32_t atlasSize)
{
    double side = texelSize > 0 ? double(length) / double(texelSize) + 2.0 : 2.0;
    if (!(side < double(atlasSize)))
        return uint64_t(std::max(atlasSize, 2));
    return uint64_t(side);
}

// a * b + c, or the largest value when that does not fit in 64 bits: an
// absurd estimate must stay absurd, not wrap to a small one.
uint64_t SaturatingMultiplyAdd(uint64_t a, uint64_t b, uint64_t c)
{
    uint64_t product, sum;
    if (__builtin_mul_overflow(a, b, &product) || __builtin_add_overflow(product, c, &sum))
        return UINT64_MAX;
    return sum;
}

} // namespace

bool LightmapBuilder::TexelsFit(uint64_t texels)
{
    uint64_t needed = SaturatingMultiplyAdd(texels, kBakeBytesPerTexel,
                                            uint64_t(triangles.count) * kBakeBytesPerTriangle);
    uint64_t available = memoryLimit > 0 ? memoryLimit : Memory::AvailableSystemBytes();
    if (available == 0 || needed <= available)
        return true;
    char text[256];
    std::snprintf(text, sizeof text,
                  "Lightmap: not baked: about %" PRIu64 " texels need about %" PRIu64 " MB, %" PRIu64
                  " MB are available",
                  texels, needed >> 20, available >> 20);
    Log::Printf("%s", text);
    refusal = String::StringFromCStr(text);
    return false;
}

bool LightmapBuilder::InputFits()
{
    // Every texel covers at most its own square of surface, so the area
    // over the texel's is the fewest texels the bake can have.
    double texels = 0;
    for (int32_t i = 0; i < triangles.count; i++) {
        const LightmapTriangle& t = triangles[i];
        const Geom::Vec3& a = positions[t.position[0]];
        float area = 0.5f * Cross(positions[t.position[1]] - a, positions[t.position[2]] - a).Length();
        float luxel = TriangleLuxelSize(i);
        if (luxel > 0 && std::isfinite(area))
            texels += double(area) / (double(luxel) * double(luxel));
    }
    return TexelsFit(texels < 1e18 ? uint64_t(texels) : uint64_t(1e18));
}

bool LightmapBuilder::GroupsFit()
{
    uint64_t texels = 0;
    for (const RefPtr<LightmapGroup>& group : groups) {
        float width, height;
        if (group->patch >= 0) {
            const LightmapPatch& patch = patches[group->patch];
            width = patch.longestRow;
            height = patch.longestColumn;
        } else {
            Geom::Box2 box;
            for (int32_t i : group->triangles)
                for (int32_t k = 0; k < 3; k++)
                    box.AddPoint(Project(positions[triangles[i].position[k]], group->Axis()));
            width = box.IsEmpty() ? 0 : box.maxv.x - box.minv.x;
            height = box.IsEmpty() ? 0 : box.maxv.y - box.minv.y;
        }
        texels += GridSide(width, group->texelSizeU, settings.atlasSize) *
                  GridSide(height, group->texelSizeV, settings.atlasSize);
    }
    return TexelsFit(texels);
}
