// The map's side of the lightmap bake that needs nothing of the baker: the
// triangle flag word every baked triangle and patch carries.
#include "editor/map/EdMap.h"
#include "engine/resources/Material.h"

// Result bits of the triangle flag word.
static constexpr uint32_t kBakeTraceAlpha = 0x02;
static constexpr uint32_t kBakeSkyPortal = 0x08;
static constexpr uint32_t kBakeNoShadow = 0x10;
static constexpr uint32_t kBakeBothSided = 0x40;
static constexpr uint32_t kBakeReflectMonochromatic = 0x80;
static constexpr uint32_t kBakeNoLightmap = 0x20000000;
static constexpr uint32_t kBakeVertexLit = 0x40000000;

uint32_t EdMap::MakeBakeMaterialFlags(uint32_t m)
{
    uint32_t flags = 0;
    if (m & Engine::kMaterialTraceAlpha)
        flags |= kBakeTraceAlpha;
    if (m & Engine::kMaterialReflectMonochromatic)
        flags |= kBakeReflectMonochromatic;
    if (m & Engine::kMaterialVertexLit)
        flags |= kBakeVertexLit;
    return flags;
}

uint32_t EdMap::MakeBakeTriangleFlags(uint64_t f, uint32_t m)
{
    uint32_t flags = MakeBakeMaterialFlags(m);
    if (f & EdPoly::SkyPortal)
        flags |= kBakeSkyPortal;
    if (f & EdPoly::NoShadow)
        flags |= kBakeNoShadow;
    if (f & EdPoly::BothSided)
        flags |= kBakeBothSided;
    // The lightmap quality field to bits 16-19, the oversample and maximum
    // smoothing angle fields stay at bits 20-24, the split group to 25-27.
    flags |= uint32_t((f >> EdPoly::LightmapQualityShift) & 0xF) << 16;
    flags |= uint32_t(f & (0x1Full << 20));
    flags |= uint32_t((f >> EdPoly::LightmapSplitGroupShift) & 0x7) << 25;
    if (f & EdPoly::NoLightmap)
        flags |= kBakeNoLightmap;
    return flags;
}

uint32_t EdMap::GetBakeTriangleFlags(const EdPoly& poly) const
{
    uint64_t f = poly.flags;
    uint32_t m = 0;
    if (uint32_t(poly.materialIndex) < uint32_t(materials.Count())) {
        const Engine::Material* material = materials.ValueAt(poly.materialIndex).material;
        if (material) {
            f |= material->surfaceFlags;
            m = material->renderFlags;
        }
    }
    return MakeBakeTriangleFlags(f, m);
}
