// Whole bakes with the editor's three presets (bounces included) give the
// same bytes at 1, 2, 4 and 8 workers: every page of every basis, the
// triangles' pages and UVs, and the baked-dynamic light's texel records.
#include "Core/Threads/JobSystem.h"
#include "engineexport/lightmap/LightmapBuilder.h"
#include "tests/Support/CoreStartup.h"
#include "tests/engineexport/lightmap/LightmapTestScenes.h"

#include <gtest/gtest.h>

#include <string>

using namespace LightmapTestScenes;
using Geom::Vec3;

namespace {

class LightmapWorkers : public ::testing::Test {
protected:
    CoreStartup core;
};

LightmapLight Point(const Vec3& position, float radius, bool bakedDynamic)
{
    LightmapLight l;
    l.type = 0;
    l.position = position;
    l.radius = radius;
    l.falloff[0] = 1;
    l.falloff[2] = 0.05f;
    l.colour[0] = 3.0f;
    l.colour[1] = 2.0f;
    l.colour[2] = 1.0f;
    l.bakedDynamic = bakedDynamic;
    return l;
}

// A bumpy floor under a roof with two crates and three lights, one of them
// baked-dynamic; small pages, so the groups spread over several pages and
// the last one is shrunk.
std::string Bake(LightmapPreset preset)
{
    LightmapSettings s = MakeLightmapPreset(preset, nullptr);
    s.luxelSize = preset == LightmapPreset::Full ? 0.5f : 1.0f;
    s.atlasSize = 64;
    if (s.indirectSamples > 0)
        s.indirectSamples = 64;
    s.flags |= kLightmapKeepGroups;
    LightmapBuilder b(s);
    AddTerrain(b, 12, 12.0f, 0, 3);
    int32_t poly = 1000;
    AddBox(b, { 2, 2, 0.5f }, { 4, 5, 2 }, 1, 2, poly);
    AddBox(b, { 7, 6, 0.5f }, { 9, 7, 3 }, 2, 1, poly);
    AddQuad(b, { 0, 0, 4 }, { 0, 12, 4 }, { 8, 12, 4 }, { 8, 0, 4 }, 3, poly++);
    b.SetMaterialLighting(String::StringFromCStr("m"), Vec3{ 0, 0, 0 }, Vec3{ 0.6f, 0.6f, 0.6f }, nullptr, nullptr);
    b.AddLight(Point({ 3, 8, 3 }, 12, false));
    b.AddLight(Point({ 10, 3, 2.5f }, 12, false));
    b.AddLight(Point({ 6, 6, 1.5f }, 4, true));
    if (preset == LightmapPreset::AmbientOnly) {
        LightmapLight ambient;
        LightmapBuilder::InitAmbient(ambient, { kLightmapAmbientPresetColour, kLightmapAmbientPresetColour,
                                                kLightmapAmbientPresetColour });
        b.AddLight(ambient);
    }
    b.FinishInput();
    b.SmoothNormals();
    EXPECT_TRUE(b.Build(false, false));
    std::string bytes;
    int32_t pages = 0;
    for (int32_t basis = 0; basis < s.basisCount; basis++)
        for (const AtlasPage& page : b.atlasSets[basis].pages) {
            bytes += std::to_string(page.texels.width) + "x" + std::to_string(page.texels.height) + ":";
            bytes.append(reinterpret_cast<const char*>(page.texels.pixels.data),
                         size_t(page.texels.pixels.count) * sizeof(Image::HalfRgba));
            pages++;
        }
    EXPECT_GE(pages, 2 * s.basisCount);
    for (const LightmapTriangle& t : b.triangles) {
        bytes += std::to_string(t.page) + ",";
        bytes.append(reinterpret_cast<const char*>(t.lightmapUv), sizeof(t.lightmapUv));
    }
    for (const LightmapLight& light : b.lights)
        for (const DynamicTexel& r : light.dynamicTexels)
            bytes.append(reinterpret_cast<const char*>(&r), sizeof(r));
    return bytes;
}

} // namespace

TEST_F(LightmapWorkers, SamePagesForAnyWorkerCount)
{
    JobSystem* jobs = GetJobSystem();
    ASSERT_NE(jobs, nullptr);
    int32_t original = jobs->GetNumWorkers();
    const std::pair<LightmapPreset, const char*> presets[] = { { LightmapPreset::Full, "full" },
                                                               { LightmapPreset::Fast, "fast" },
                                                               { LightmapPreset::AmbientOnly, "ambient" } };
    for (const auto& [preset, name] : presets) {
        SCOPED_TRACE(name);
        std::string reference;
        for (int32_t workers : { 1, 2, 4, 8 }) {
            jobs->Start(workers);
            std::string bytes = Bake(preset);
            if (reference.empty())
                reference = bytes;
            else
                EXPECT_TRUE(bytes == reference) << workers << " workers";
        }
    }
    jobs->Start(original);
}
