// Whole bakes with the editor's three presets (bounces included) give the
// same bytes at 1, 2, 4 and 8 workers, and in every process whatever its
// heap holds: every page of every basis, the triangles' pages and UVs, and
// the baked-dynamic light's texel records.
#include "Core/Threads/JobSystem.h"
#include "Image/ImageModule.h"
#include "engineexport/lightmap/LightmapBuilder.h"
#include "tests/Support/CoreStartup.h"
#include "tests/Support/ProgramTest.h"
#include "tests/Support/TempFolder.h"
#include "tests/engineexport/lightmap/LightmapTestScenes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace LightmapTestScenes;
using Geom::Vec3;

namespace {

// The image module's colour tables finish every texel: without them every
// finished colour would be 0 and the pages would compare equal whatever the
// bake did.
class LightmapWorkers : public ::testing::Test {
protected:
    void SetUp() override { ImageInit(); }
    void TearDown() override { ImageShutdown(); }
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

namespace {

// The environment variable that makes the test below the child's bake: its
// value is the number of blocks the child allocates first, so that every
// child's heap lies differently.
const char kChildBake[] = "LIGHTMAP_BAKE_CHILD";

// 64-bit FNV-1a of the bytes of a Full and a Fast bake.
std::string BakesHash()
{
    std::string bytes = Bake(LightmapPreset::Full) + Bake(LightmapPreset::Fast);
    uint64_t h = 1469598103934665603ull;
    for (char c : bytes)
        h = (h ^ uint8_t(c)) * 1099511628211ull;
    char text[32];
    std::snprintf(text, sizeof text, "%016llx", (unsigned long long)h);
    return text;
}

} // namespace

// Two child processes of this test (another address space, heap blocks of
// other sizes in the way) bake the same bytes as this process: nothing of a
// bake may depend on where its memory lies.
TEST_F(LightmapWorkers, SamePagesInEveryProcess)
{
    if (const char* blocks = std::getenv(kChildBake)) {
        std::vector<std::unique_ptr<char[]>> held;
        for (int32_t i = 0; i < std::atoi(blocks); i++)
            held.emplace_back(new char[size_t(24 + 40 * i)]);
        std::printf("bake %s\n", BakesHash().c_str());
        return;
    }
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    self[length] = 0;
    TempFolder folder;
    std::string own = "bake " + BakesHash() + "\n";
    for (const char* blocks : { "3", "517" }) {
        SCOPED_TRACE(blocks);
        ProcessOptions options;
        options.folder = folder.path;
        options.environment.push_back(std::string(kChildBake) + "=" + blocks);
        ProgramProcess child;
        ASSERT_TRUE(child.Start(self, { "--gtest_filter=LightmapWorkers.SamePagesInEveryProcess" }, options));
        ProcessResult result = child.Finish();
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_NE(result.out.find(own), std::string::npos) << result.out;
    }
}
