/*
 * Checks the settings that the lightmap presets produce and which stages a bake goes through,
 * rather than how bright the result is. A bake test fills a builder with a box, calls Build and
 * reads what it leaves behind: log lines, progress reports, and the builder's groups, triangles
 * and pages. Log and progress are two views of one run, so a stage can be seen to run once, not at
 * all, or to be cut short by a cancel. The preset test bakes nothing and does without the fixture.
 */
#include "engineexport/lightmap/LightmapBuilder.h"
#include "tests/Support/CoreStartup.h"
#include "tests/Support/LogLines.h"
#include "tests/engineexport/lightmap/LightmapTestScenes.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

using namespace LightmapTestScenes;
using Geom::Vec3;

namespace {

class LightmapBuild : public ::testing::Test {
protected:
    // Constructed before the test body and destroyed after the body's locals, so builders and logs
    // live entirely within it.
    CoreStartup core;
};

// Progress reports; they also arrive from job workers, so the receiver locks.
struct ProgressLog {
    // Guards the two fields below while Build runs; the tests read them without the lock, but only
    // after Build has returned.
    std::mutex lock;
    std::vector<std::string> captions;
    int32_t ends = 0;

    static void Report(ProgressLog* self, float done, float total, String caption)
    {
        std::lock_guard<std::mutex> guard(self->lock);
        // A report of -1 of -1 marks the end of progress. The caption is tested separately, so an
        // end report that carries one is recorded as well.
        if (done == -1 && total == -1)
            self->ends++;
        if (caption.Length() > 0)
            self->captions.push_back(caption.CStr());
    }
};

// Lines whose message (after the time stamp) starts with the prefix.
int32_t StartingWith(const LogLines& log, const std::string& prefix)
{
    int32_t n = 0;
    for (const std::string& line : log.lines) {
        size_t stamp = line.find("  ");
        // The npos test must come first: npos + 2 wraps round to 1, and the comparison would start
        // inside a line that has no stamp. When the two spaces are found, stamp + 2 is at most the
        // line's length, so compare cannot throw.
        n += stamp != std::string::npos && line.compare(stamp + 2, prefix.size(), prefix) == 0;
    }
    return n;
}

} // namespace

TEST(LightmapSettings, Presets)
{
    Engine::MapInfo::Lightmapping map;
    struct Case {
        LightmapPreset preset;
        bool blurDirect;
        uint32_t flags;
        int32_t samples;
        float luxel;
    };
    // With blurDirect the full preset gains bit 0x01, 0x12 becoming 0x13. The ambient-only preset
    // has that bit although its row leaves blurDirect off.
    for (const Case& c : { Case{ LightmapPreset::Full, false, 0x12, 2048, 0.25f },
                           { LightmapPreset::Full, true, 0x13, 2048, 0.25f },
                           { LightmapPreset::Fast, false, 0x72, 512, 0.5f },
                           { LightmapPreset::AmbientOnly, false, 0x63, 0, 0.5f } }) {
        map.blurDirect = c.blurDirect;
        LightmapSettings s = MakeLightmapPreset(c.preset, &map);
        EXPECT_EQ(s.flags, c.flags);
        EXPECT_EQ(s.indirectSamples, c.samples);
        EXPECT_EQ(s.luxelSize, c.luxel);
        EXPECT_EQ(s.colourExponent, 0.45454544f);
    }
    map.blurDirect = false;
    map.disable = true;
    // Only the full preset takes up these overrides: its sample count becomes 100 instead of 2048
    // and entry 3 becomes 99, while the fast preset keeps -1 there. Disabling adds 0x800, so 0x12
    // becomes 0x812.
    map.splitGroupOverride[3].indirectSamples = 99;
    map.fullRebuild.indirectSamples = 100;
    LightmapSettings full = MakeLightmapPreset(LightmapPreset::Full, &map);
    EXPECT_EQ(full.flags, 0x812u);
    EXPECT_EQ(full.indirectSamples, 100);
    EXPECT_EQ(full.splitGroupOverride[3].indirectSamples, 99);
    EXPECT_EQ(MakeLightmapPreset(LightmapPreset::Fast, &map).splitGroupOverride[3].indirectSamples, -1);
    EXPECT_EQ(MakeLightmapPreset(LightmapPreset::Full, nullptr).flags, 0x12u);
    LightmapSettings uv = MakeModelUvLightmapSettings(2.0f);
    EXPECT_EQ(uv.flags, 0x700u);
    EXPECT_EQ(uv.atlasGranularity, 1);
    EXPECT_EQ(uv.luxelSize, 0.5f);
    LightmapSettings defaults;
    EXPECT_EQ(defaults.flags, 0x0Au);
    EXPECT_EQ(defaults.basisCount, 3);
    EXPECT_EQ(defaults.atlasSize, 2048);
    EXPECT_EQ(defaults.atlasGranularity, 8);
}

// Lightmapping disabled: the cleared result, no stage, no progress.
TEST_F(LightmapBuild, DisabledClearsOnly)
{
    LogLines log;
    ProgressLog progress;
    LightmapSettings s;
    s.flags |= kLightmapDisabled;
    LightmapBuilder b(s);
    b.progress.Bind(&progress, &ProgressLog::Report);
    int32_t poly = 0;
    AddBox(b, { 0, 0, 0 }, { 4, 4, 4 }, 0, 1, poly);
    // A non-zero value planted beforehand, so that finding (0, 0) afterwards proves Build reset
    // it.
    b.triangles[3].lightmapUv[1] = { 0.5f, 0.5f };
    EXPECT_TRUE(b.Build(false, false));
    EXPECT_EQ(log.Count("LM:"), 0);
    EXPECT_EQ(progress.captions.size(), 0u);
    EXPECT_EQ(progress.ends, 0);
    for (const AtlasSet& set : b.atlasSets) {
        // Asserted rather than expected, because the next lines index page 0.
        ASSERT_EQ(set.pages.count, 1);
        EXPECT_EQ(set.pages[0].texels.width, 1);
        EXPECT_EQ(set.pages[0].texels.pixels[0].a, 0);
    }
    EXPECT_EQ(b.triangles[3].page, 0);
    EXPECT_EQ(b.triangles[3].lightmapUv[1], Geom::Vec2(0, 0));
}

// The stages of a model layout bake, their log lines and progress; a
// cancel before Build has no effect, one during grouping ends the bake
// right after grouping.
TEST_F(LightmapBuild, StagesAndCancel)
{
    LogLines log;
    ProgressLog progress;
    LightmapBuilder b(MakeModelUvLightmapSettings(1.0f));
    b.progress.Bind(&progress, &ProgressLog::Report);
    int32_t poly = 0;
    AddBox(b, { 0, 0, 0 }, { 4, 4, 4 }, 0, 2, poly);
    b.Cancel();
    EXPECT_TRUE(b.Build(true, true));
    // Matched at the start of the message, since "LM: full rebuild took" contains the same word
    // further on.
    EXPECT_EQ(StartingWith(log, "took "), 1);
    for (const char* line : { "LM: building connectivity", "LM: building tree", "LM: grouping", "group tasks", "LM: atlas", "LM: done", "LM: full rebuild took" })
        EXPECT_EQ(log.Count(line), 1) << line;
    for (const char* line : { "LM: pre-raytracing", "LM: raytracing", "LM: final gather", "LM: Ambient occlusion" })
        EXPECT_EQ(log.Count(line), 0) << line;
    EXPECT_EQ(progress.ends, 1);
    // The model layout flags, 0x700, include 0x100, the bit that keeps groups after the bake.
    EXPECT_EQ(b.groups.count, 6);  // kept for the exporter

    struct Canceller {
        LightmapBuilder* builder;
        static void Report(Canceller* self, float, float, String caption)
        {
            // The cancel has to come from inside a report, while Build is running, because one
            // made earlier is ignored.
            if (caption == String::StringFromCStr("Grouping (compress)"))
                self->builder->Cancel();
        }
    };
    // A fresh log, so that the counts below cover the cancelled bake alone.
    LogLines second;
    LightmapBuilder c(MakeModelUvLightmapSettings(1.0f));
    Canceller canceller{ &c };
    c.progress.Bind(&canceller, &Canceller::Report);
    poly = 0;
    AddBox(c, { 0, 0, 0 }, { 4, 4, 4 }, 0, 2, poly);
    EXPECT_FALSE(c.Build(true, true));
    EXPECT_EQ(second.Count("groups found"), 1);
    EXPECT_EQ(StartingWith(second, "took "), 0);
    EXPECT_EQ(second.Count("LM: done"), 0);
}

// A full bake with lighting stages runs them in order; without final
// gather samples "LM: final gather" is left out; an AO bake skips the
// direct lighting.
TEST_F(LightmapBuild, LightingStagesByPreset)
{
    struct Case {
        float aoDistance;
        int32_t samples;
        bool gather, raytrace, ao;
    };
    // The last row has 64 samples and still expects no final gather: a non-zero occlusion distance
    // replaces both raytracing and gathering, whatever the sample count.
    for (const Case& c : { Case{ 0, 2048, true, true, false }, { 0, 0, false, true, false },
                           { 2.0f, 64, false, false, true } }) {
        LogLines log;
        LightmapSettings s;
        s.aoDistance = c.aoDistance;
        s.indirectSamples = c.samples;
        LightmapBuilder b(s);
        int32_t poly = 0;
        AddBox(b, { 0, 0, 0 }, { 2, 2, 2 }, 0, 1, poly);
        EXPECT_TRUE(b.Build(false, false));
        EXPECT_EQ(log.Count("LM: final gather"), c.gather ? 1 : 0);
        EXPECT_EQ(log.Count("LM: raytracing"), c.raytrace ? 1 : 0);
        EXPECT_EQ(log.Count("LM: Ambient occlusion"), c.ao ? 1 : 0);
        EXPECT_EQ(log.Count("LM: done"), 1);
        EXPECT_EQ(b.groups.count, 0);  // released without flag 0x100
        // An ambient-occlusion bake has one basis: one set of pages.
        EXPECT_EQ(b.settings.basisCount, c.ao ? 1 : 3);
        EXPECT_EQ(b.atlasSets[1].pages.count, c.ao ? 0 : 1);
    }

    // The groups of an ambient-occlusion bake have one colour plane.
    LightmapSettings ao;
    ao.aoDistance = 2.0f;
    // Without this flag Build releases the groups, as the loop above expects, and there would be
    // no planes left to inspect.
    ao.flags |= kLightmapKeepGroups;
    LightmapBuilder b(ao);
    int32_t poly = 0;
    AddBox(b, { 0, 0, 0 }, { 2, 2, 2 }, 0, 1, poly);
    ASSERT_TRUE(b.Build(false, false));
    for (const RefPtr<LightmapGroup>& g : b.groups) {
        EXPECT_EQ(g->planes[0].count, g->width * g->height);
        EXPECT_EQ(g->planes[1].count, 0);
        EXPECT_EQ(g->planes[3].count, 0);
    }
}
