// The background map builds as the editor drives them, frame by frame: the
// progress dialog shown by each starter and closed by the stage's final
// message, the rebuild sequence started one step per frame after the
// previous dialog closed, a cancel that drops the queued steps, the
// visibility switch of the map information and the bake settings per
// quality. The stages run for real on the map-tool job system.
// gtest first: the X11 headers behind the application define names it uses.
#include <gtest/gtest.h>

#include "Core/IO/MemoryStream.h"
#include "Core/Threads/JobSystem.h"
#include "Gui/BoxLayout.h"
#include "Gui/Button.h"
#include "Gui/Label.h"
#include "Gui/ProgressDialog.h"
#include "engine/map/MapFile.h"
#include "engineexport/lightmap/LightmapBuilder.h"
#include "tests/Support/LogLines.h"
#include "tests/Zembra2/app/AppGuiFixture.h"
#include "tests/Zembra2/app/MapRooms.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

class EditorMapBuildsTest : public AppGuiTest {
protected:
    void SetUp() override
    {
        AppGuiTest::SetUp();
        app->progressDialog = new ProgressDialog(kMessageBoxCancel);
        app->gui->GetRoot()->AddChild(app->progressDialog, 0.0f, -1);
        app->progressDialog->SetVisible(false);
        app->mapToolJobs = new JobSystem();
        app->maps.Add(map);
    }
    void TearDown() override
    {
        app->mapToolJobs->Stop();
        app->DeleteLightmapBuilder();
        map->lightmapProgress = ProgressCallback();
        app->maps.Clear();
        app->progressDialog = nullptr;
        AppGuiTest::TearDown();
    }

    void CutLRoom() { ::CutLRoom(*map); }

    Engine::MapInfo* Info() { return static_cast<Engine::MapInfo*>(map->FindMapInfo()); }
    bool DialogUp() { return app->progressDialog->IsVisible(); }
    bool DialogModal() { return app->gui->HasModal(); }
    // One frame of the tick once the running stage has ended.
    void FrameAfterStage()
    {
        app->mapToolJobs->WaitForAll();
        app->Tick(0.016f);
    }
};

} // namespace

TEST_F(EditorMapBuildsTest, CsgBuildShowsTheDialogUntilItsFinalMessage)
{
    CutLRoom();
    map->settings.bspRebuildPending = false;
    app->RebuildCsg();
    EXPECT_TRUE(DialogUp());
    EXPECT_TRUE(DialogModal());
    EXPECT_TRUE(map->settings.bspRebuildPending);
    FrameAfterStage();
    EXPECT_FALSE(DialogUp());
    EXPECT_FALSE(DialogModal());
    EXPECT_STREQ(app->progressDialog->textLabel->text.CStr(), "Brush CSG");
    EXPECT_FALSE(map->IsBusy());
    EXPECT_GT(map->Brush(1).polys.Count(), 0);
    // The CSG build leaves the BSP to rebuild.
    EXPECT_TRUE(map->settings.bspRebuildPending);
}

TEST_F(EditorMapBuildsTest, FullVisibilityFollowsTheMapInformation)
{
    CutLRoom();
    struct Case {
        bool disablePvs;
        int32_t asked;
        uint8_t built;
    };
    for (const Case& c : {Case{false, 1, 1}, Case{false, 0, 0}, Case{true, 1, 0}}) {
        Info()->disablePVS = c.disablePvs;
        app->RebuildPvs(c.asked, 0, 0);
        EXPECT_TRUE(DialogUp());
        FrameAfterStage();
        EXPECT_FALSE(DialogUp());
        EXPECT_EQ(map->bspBuildOptions[0], c.built) << c.disablePvs << " " << c.asked;
        EXPECT_GT(map->world.leafs.Count(), 1);
        EXPECT_FALSE(map->settings.bspRebuildPending);
    }
}

TEST_F(EditorMapBuildsTest, RebuildSequenceStartsOneStepPerFrameAfterTheDialogCloses)
{
    CutLRoom();
    map->settings.SetEditMode(EdMapSettings::ModeCreateFaces);
    app->QueueFullRebuild(true);
    EXPECT_EQ(map->settings.editMode, EdMapSettings::ModeEditFaces);
    EXPECT_FALSE(DialogUp());

    // Each step: one frame starts it, the stage runs, the next frame closes
    // its dialog and starts nothing else.
    // Cutting the rooms left the BSP out of date; the CSG step marks it so.
    map->settings.bspRebuildPending = false;
    std::vector<std::string> started;
    for (int32_t step = 0; step < 4; step++) {
        app->Tick(0.016f);
        ASSERT_TRUE(DialogUp()) << step;
        if (step == 0 && map->settings.bspRebuildPending)
            started.push_back("csg");
        else if (step == 1)
            started.push_back(map->settings.showNavmesh ? "navmesh shown" : "navmesh");
        else if (step == 2)
            started.push_back(map->bspBuildOptions[0] == 0 ? "portals" : "visibility");
        else if (step == 3 && app->lightmapBuilder)
            started.push_back(app->lightmapBuilder->settings.indirectSamples == 512 ? "fast lighting" : "lighting");
        FrameAfterStage();
        EXPECT_FALSE(DialogUp()) << step;
    }
    EXPECT_EQ(started, (std::vector<std::string>{"csg", "navmesh", "portals", "fast lighting"}));
    // The bake was handed to the map and its builder went.
    EXPECT_EQ(app->lightmapBuilder.get(), nullptr);
    EXPECT_EQ(map->lightmapBuilder, nullptr);
    EXPECT_GT(map->lightmapAtlases[0].Count(), 0);
    EXPECT_GT(map->world.leafs.Count(), 1);
    // Nothing more runs.
    app->Tick(0.016f);
    EXPECT_FALSE(DialogUp());
}

TEST_F(EditorMapBuildsTest, CancelDuringTheCsgStepDropsTheRestOfTheSequence)
{
    CutLRoom();
    app->QueueFullRebuild(false);
    app->Tick(0.016f);
    ASSERT_TRUE(DialogUp());
    // The dialog's Abort button (the fixture makes the dialog with the
    // start-up's flags). It only takes the dialog off the modal stack: the
    // dialog shows until the stage's final message.
    Button* cancel = nullptr;
    HorzLayout* row = app->progressDialog->buttonRow;
    for (int32_t i = 0; i < row->GetChildCount(); i++)
        if (Button* button = dynamic_cast<Button*>(row->GetChild(i)))
            cancel = button->userValue == kProgressDialogAbort ? button : cancel;
    ASSERT_NE(cancel, nullptr);
    app->progressDialog->OnButtonClicked(cancel);
    EXPECT_TRUE(app->deferredSteps.IsEmpty());
    EXPECT_FALSE(DialogModal());
    for (int32_t frame = 0; frame < 6; frame++)
        FrameAfterStage();
    EXPECT_FALSE(DialogUp());
    EXPECT_FALSE(map->IsBusy());
    EXPECT_FALSE(map->settings.showNavmesh);
    EXPECT_EQ(map->world.leafs.Count(), 0);
    EXPECT_EQ(app->lightmapBuilder.get(), nullptr);
    EXPECT_EQ(map->lightmapAtlases[0].Count(), 0);
}

TEST_F(EditorMapBuildsTest, LightingQualitiesShapeTheBakeSettings)
{
    map->AddPoly(0, MakeSquare(0, 0, 0, 1), true);
    Info()->lightmapping.fullRebuild.indirectSamples = 100;
    Info()->lightmapping.splitGroupOverride[2].indirectSamples = 7;
    struct Case {
        int32_t quality;
        int32_t samples;
        float luxelSize;
        uint32_t flagsSet;
        uint32_t flagsClear;
        int32_t lights;
        int32_t splitSamples;
    };
    const Case cases[] = {
        {0, 100, 0.25f, kLightmapFixSeams, kLightmapPowerOfTwoLastPage | kLightmapBlurDirect, 0, 7},
        {1, 512, 0.5f, kLightmapFixSeams | 0x60, kLightmapPowerOfTwoLastPage | kLightmapBlurDirect, 0, -1},
        {2, 0, 0.5f, kLightmapBlurDirect | 0x60, kLightmapFixSeams | kLightmapPowerOfTwoLastPage, 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quality);
        app->RebuildLighting(c.quality);
        ASSERT_NE(app->lightmapBuilder.get(), nullptr);
        EXPECT_TRUE(DialogUp());
        const LightmapSettings& s = app->lightmapBuilder->settings;
        EXPECT_FLOAT_EQ(s.colourExponent, 0.45454544f);
        EXPECT_EQ(s.indirectSamples, c.samples);
        EXPECT_FLOAT_EQ(s.luxelSize, c.luxelSize);
        EXPECT_EQ(s.flags & c.flagsSet, c.flagsSet);
        EXPECT_EQ(s.flags & c.flagsClear, 0u);
        EXPECT_EQ(s.splitGroupOverride[2].indirectSamples, c.splitSamples);
        ASSERT_EQ(app->lightmapBuilder->lights.Count(), c.lights);
        if (c.lights == 1) {
            const LightmapLight& ambient = app->lightmapBuilder->lights[0];
            EXPECT_EQ(ambient.type, 3);
            for (float channel : ambient.colour)
                EXPECT_FLOAT_EQ(channel, 0.075f);
        }
        FrameAfterStage();
        EXPECT_FALSE(DialogUp());
        EXPECT_EQ(app->lightmapBuilder.get(), nullptr);
    }
}

// Every bake quality sizes its pages by the texels in use: a page ends a few
// texels past the farthest lightmap coordinate of the polys on it, the saved
// map carries pages of that size and the compiled map's lightmap block is
// exactly their texels (4 bytes per texel for two bases, 2 for the third).
TEST_F(EditorMapBuildsTest, LightmapPagesAreSizedByTheTexelsInUse)
{
    CutLRoom();
    for (int32_t quality : {0, 1, 2}) {
        SCOPED_TRACE(quality);
        app->RebuildLighting(quality);
        FrameAfterStage();
        ASSERT_EQ(app->lightmapBuilder.get(), nullptr);
        const Array<Image::Bitmap>& pages = map->lightmapAtlases[0];
        ASSERT_GT(pages.Count(), 0);
        std::vector<float> reachU(size_t(pages.Count()), 0.0f), reachV(size_t(pages.Count()), 0.0f);
        for (const RefPtr<EdBrush>& brush : map->brushes)
            for (const EdPoly& poly : brush->polys)
                if (poly.lightmapIndex >= 0 && poly.lightmapIndex < pages.Count())
                    for (const EdPolyVertex& v : poly.verts) {
                        reachU[size_t(poly.lightmapIndex)] = std::max(reachU[size_t(poly.lightmapIndex)], v.lightmapUv.x);
                        reachV[size_t(poly.lightmapIndex)] = std::max(reachV[size_t(poly.lightmapIndex)], v.lightmapUv.y);
                    }
        uint64_t texels = 0;
        for (int32_t p = 0; p < pages.Count(); p++) {
            const float w = float(pages[p].width), h = float(pages[p].height);
            // The size search steps by 8 texels; a gutter and half a texel
            // lie beyond the last coordinate.
            EXPECT_LE(w - reachU[size_t(p)] * w, 12.0f) << "page " << p << " is " << w << " wide";
            EXPECT_LE(h - reachV[size_t(p)] * h, 12.0f) << "page " << p << " is " << h << " high";
            texels += uint64_t(pages[p].width) * uint64_t(pages[p].height);
            for (int32_t b = 1; b < map->lightmapBaseCount; b++) {
                ASSERT_EQ(map->lightmapAtlases[b].Count(), pages.Count());
                EXPECT_EQ(map->lightmapAtlases[b][p].width, pages[p].width);
                EXPECT_EQ(map->lightmapAtlases[b][p].height, pages[p].height);
            }
        }
        // The map file stores the pages as PNG without compression: the
        // texels and little more.
        RefPtr<MemoryStream> saved(new MemoryStream());
        ASSERT_TRUE(map->Save(saved.Get()));
        EXPECT_LT(uint64_t(saved->DataSize()), texels * 4 * uint64_t(map->lightmapBaseCount) + 512 * 1024);

        Engine::MapFile compiled;
        map->ExportLightmapPages(compiled);
        const uint64_t perTexel = map->lightmapBaseCount >= 3 ? 10 : 4 * uint64_t(map->lightmapBaseCount);
        EXPECT_EQ(uint64_t(compiled.lightmapBytes.Count()), texels * perTexel);
        LogLines log;
        compiled.PrintMemoryUsage();
        unsigned kb = ~0u;
        for (const std::string& line : log.lines) {
            size_t at = line.find("lightmap data: ");
            if (at != std::string::npos)
                std::sscanf(line.c_str() + at, "lightmap data: %u kB", &kb);
        }
        EXPECT_LE(uint64_t(kb), 2 * texels * perTexel / 1024 + 1);
    }
}
