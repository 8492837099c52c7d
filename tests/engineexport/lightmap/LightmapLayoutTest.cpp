// Whole layouts of generated meshes, checked by an independent numpy model
// of what a valid atlas is, and compared across worker counts.
#include "engineexport/lightmap/LightmapBuilder.h"
#include "tests/Support/CoreStartup.h"
#include "tests/Support/PythonOracle.h"
#include "tests/engineexport/lightmap/LightmapLayoutCheck.h"
#include "tests/engineexport/lightmap/LightmapTestScenes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

using namespace LightmapTestScenes;
using Geom::Vec3;

namespace {

class LightmapLayout : public ::testing::Test {
protected:
    CoreStartup core;
};

void AddScene(LightmapBuilder& b)
{
    AddTerrain(b, 24, 12.0f, 0, 5);
    int32_t poly = 0;
    AddBox(b, { 2, 2, 3 }, { 5, 4, 6 }, 1, 2, poly);
    AddBox(b, { 7, 1, 2 }, { 8, 9, 3 }, 2, 1, poly);
}

// The layout as text for the checker.
std::string DescribeLayout(const LightmapBuilder& b)
{
    std::ostringstream out;
    out << "half " << ((b.settings.flags & kLightmapNoHalfTexelOffset) ? 0 : 1) << "\n";
    for (const AtlasPage& page : b.atlasSets[0].pages)
        out << "page " << page.texels.width << " " << page.texels.height << "\n";
    for (const RefPtr<LightmapGroup>& g : b.groups)
        PutLayoutGroup(out, *g);
    for (const LightmapTriangle& t : b.triangles) {
        out << "tri " << t.group << " " << t.page;
        for (const Geom::Vec2& uv : t.lightmapUv) {
            out << " ";
            PutFloat(out, uv.x);
            PutFloat(out, uv.y);
        }
        out << "\n";
    }
    return out.str();
}

void CheckLayout(const LightmapBuilder& b, const char* name)
{
    std::string report = CheckLayoutDescription(DescribeLayout(b));
    EXPECT_NE(report.find("problems 0\n"), std::string::npos) << name << "\n" << report;
    EXPECT_EQ(report.find("groups 0 "), std::string::npos) << name;
}

} // namespace

// A model's second UV set (flags 0x700) and a map's default bake: every
// chart on its page, apart from the others, with its UVs inside it.
TEST_F(LightmapLayout, ChartsDisjointOnTheirPages)
{
    LightmapSettings uv2 = MakeModelUvLightmapSettings(1.0f);
    LightmapBuilder model(uv2);
    AddScene(model);
    ASSERT_TRUE(model.Build(true, true));
    EXPECT_GT(model.groups.count, 3);
    CheckLayout(model, "model UV2");

    LightmapSettings map;
    map.flags |= kLightmapKeepGroups;
    map.atlasSize = 256;
    LightmapBuilder world(map);
    AddScene(world);
    ASSERT_TRUE(world.Build(false, false));
    EXPECT_GT(world.atlasSets[0].pages.count, 1);
    CheckLayout(world, "default bake");
}

// Pages, UVs and groups do not depend on how many workers the job system has.
TEST_F(LightmapLayout, SameResultForAnyWorkerCount)
{
    JobSystem* jobs = GetJobSystem();
    ASSERT_NE(jobs, nullptr);
    int32_t original = jobs->GetNumWorkers();
    std::string reference;
    std::vector<uint16_t> referencePage;
    for (int32_t workers : { 1, 2, 8 }) {
        jobs->Start(workers);
        LightmapSettings s = MakeModelUvLightmapSettings(1.0f);
        LightmapBuilder b(s);
        AddScene(b);
        ASSERT_TRUE(b.Build(true, true));
        std::string layout = DescribeLayout(b);
        const Image::HalfBitmap& page = b.atlasSets[0].pages[0].texels;
        std::vector<uint16_t> texels(size_t(page.pixels.count) * 4);
        std::memcpy(texels.data(), page.pixels.data, texels.size() * 2);
        for (const RefPtr<LightmapGroup>& g : b.groups) {
            layout += " runs";
            for (int32_t r = 0; r < g->runTriangles.count; r++)
                layout += " " + std::to_string(g->runTriangles[r]) + ":" + std::to_string(g->runLengths[r]);
        }
        if (reference.empty()) {
            reference = layout;
            referencePage = texels;
        } else {
            EXPECT_TRUE(layout == reference) << workers << " workers";
            EXPECT_TRUE(texels == referencePage) << workers << " workers";
        }
    }
    jobs->Start(original);
}
