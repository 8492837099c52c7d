// The model reimport: the clip key repairs on a model of 80 keyframes, and
// "Reimport models" over a game folder whose definitions name the committed
// FBX scenes. The written files are read back with the engine's model
// reader; a second reimport finds them up to date, a forced one rebuilds
// them, and a billboard or a definition without source is left alone. A
// copy of the shipped game reimports every sample model from its sources.
// gtest first: the X11 headers behind the application define names it uses.
#include <gtest/gtest.h>

#include "Zembra2/app/EditorApp.h"
#include "Zembra2/app/ModelReimport.h"

#include "Core/IO/File.h"
#include "Core/IO/FileSystem.h"
#include "Core/Vfs/Vfs.h"
#include "engine/resources/ModelDef.h"
#include "engine/resources/ModelFile.h"
#include "tests/Support/CoreStartup.h"
#include "tests/Support/LogLines.h"
#include "tests/Support/OracleProcess.h"
#include "tests/Support/TempFolder.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace {

// Three groups of tests drive the import at different depths. The first hands AppendModelAnims a
// model built in memory, so the clip arithmetic is checked without a file. The two fixtures each
// fill a temporary folder, make it the base folder, mount it and only then create an EditorApp.
// Their tests set file times or contents, call ReimportModels, and judge the outcome by counting
// log lines and loading the written .mdl files again. The log collects across calls, so it has to
// be cleared before a second pass is counted.
TEST(ModelReimportAnims, KeysOutsideTheKeyframesAreCutBack)
{
    CoreStartup core;
    LogLines log;
    Engine::ModelFile model;
    for (int32_t f = 0; f < 80; f++) {
        Engine::ModelFrame frame = {};
        // Times step by 0.25 s and frame f bounds the single point x = f, so a clip's start and
        // bounds show exactly which frames it took: frames 15 to 24 give start 3.75 and x from 15
        // to 24.
        frame.time = float(f) * 0.25f;
        frame.bounds.AddPoint({ float(f), 0, 0 });
        model.frames.Add(frame);
    }
    // The last two columns are the range after the offset is added and the ends are cut to the 80
    // frames. The last key is not counted: 10 to 20 gives 10 frames. "offset_out" becomes 75 to 84
    // and keeps 5; "before_start" becomes -4 to 6, starts at 0 and keeps 6. A start beyond the end
    // falls back to 0, which leaves "past_end" with all 80 frames.
    struct Case {
        const char* name;
        int32_t first, last, offset;
        int32_t startErrors, endErrors;
        int32_t firstFrame, frameCount;
    } cases[] = {
        { "past_end", 100, 150, 0, 1, 1, 0, 80 },
        { "overrun", 10, 90, 0, 0, 1, 10, 70 },
        { "inside", 10, 20, 0, 0, 0, 10, 10 },
        { "offset", 10, 20, 5, 0, 0, 15, 10 },
        { "offset_out", 70, 79, 5, 0, 1, 75, 5 },
        { "before_start", 0, 10, -4, 1, 0, 0, 6 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Engine::ModelImportDef import;
        import.animKeyframeOffset = c.offset;
        Engine::ModelAnimDef entry;
        entry.name = String::StringFromCStr(c.name);
        entry.firstFrame = c.first;
        entry.lastFrame = c.last;
        entry.fps = 20;
        // The loop flag follows the offset, so the three cases with an offset also cover looping
        // clips and the other three plain ones.
        entry.loop = c.offset != 0;
        import.anims.Add(entry);
        log.lines.clear();
        AppendModelAnims(model, import);

        // Every case appends to the same model, so the clip under test is the last one. Its name
        // is an index into model.names, not a string.
        const Engine::ModelAnim& anim = model.anims.Last();
        EXPECT_EQ(log.Count("error: bad key start for animation " + std::string(c.name)), c.startErrors);
        EXPECT_EQ(log.Count("error: bad key end for animation " + std::string(c.name)), c.endErrors);
        EXPECT_EQ(anim.firstFrame, c.firstFrame);
        EXPECT_EQ(anim.frameCount, c.frameCount);
        EXPECT_FLOAT_EQ(anim.start, float(c.firstFrame) * 0.25f);
        // The duration counts one frame more than frameCount and uses the clip's own fps, not the
        // keyframe spacing: 10 frames at 20 fps give 11 / 20 = 0.55 s.
        EXPECT_FLOAT_EQ(anim.duration, float(c.frameCount + 1) / 20.0f);
        EXPECT_EQ(anim.flags, c.offset != 0 ? Engine::kModelAnimLoop : 0u);
        EXPECT_EQ(model.names[anim.name], Name::FromCStr(c.name));
        EXPECT_FLOAT_EQ(anim.bounds.minv.x, float(c.firstFrame));
        EXPECT_FLOAT_EQ(anim.bounds.maxv.x, float(c.firstFrame + c.frameCount - 1));
    }
    // The message texts in full for the first case.
    log.lines.clear();
    Engine::ModelImportDef import;
    Engine::ModelAnimDef entry;
    entry.name = String::StringFromCStr("walk");
    entry.firstFrame = 100;
    entry.lastFrame = 150;
    import.anims.Add(entry);
    AppendModelAnims(model, import);
    EXPECT_EQ(log.Count("error: bad key start for animation walk (100)"), 1);
    EXPECT_EQ(log.Count("error: bad key end for animation walk (-51 last key, inclusive but number of keys is 80)"), 1);
}

// A model file of the folder, read with its lightmap data.
RefPtr<Engine::ModelFile> ReadModelFile(const TempFolder& folder, const char* name)
{
    // The checks below are EXPECT because a fatal ASSERT returns without a value, which a function
    // returning a RefPtr cannot do. A failed read therefore fails the test without ending it.
    RefPtr<Engine::ModelFile> model(new Engine::ModelFile());
    RefPtr<File> file(new File());
    EXPECT_TRUE(file->Open(folder.PathString(name), kFileRead, kShareAll)) << name;
    EXPECT_TRUE(model->Load(file.Get(), true)) << name;
    file->Close();
    return model;
}

// A game folder holding "models/test.mdef" and two committed FBX scenes,
// mounted through the file system with the base folder on it.
class ModelReimportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The base folder is global to the process, so the old one is kept here for TearDown to
        // put back; otherwise later tests would run against a deleted folder.
        savedBase = GetBaseFolder();
        SetBaseFolder(folder.FolderString());
        ASSERT_EQ(mkdir(folder.Path("models").c_str(), 0755), 0);
        CopyFixture("sphere_two_materials.fbx", "models/ball.fbx");
        CopyFixture("skinned_cylinder.fbx", "models/cylinder.fbx");
        ASSERT_TRUE(TempFolder::WriteText(folder.Path("models/test.mdef"), kDefinitions));
        ASSERT_TRUE(GetVfs()->Mount(folder.FolderString(), String(), String(), nullptr, false));
        app = new EditorApp();
        // The pointer is raw, so this reference is held by hand and paired with the Release in
        // TearDown.
        app->AddRef();
    }
    void TearDown() override
    {
        // Queued work runs before the release, while the application, the mount and the base
        // folder it may use are still in place.
        app->FlushMainThreadWork();
        app->Release();
        GetVfs()->Unmount(folder.FolderString());
        SetBaseFolder(savedBase);
    }
    void CopyFixture(const char* fixture, const char* name)
    {
        std::vector<unsigned char> bytes = OracleProcess::ReadFile(std::string(TEST_DATA_DIR) + "/fbx/" + fixture);
        ASSERT_FALSE(bytes.empty()) << fixture;
        // Building the string from the byte range keeps zero bytes in a binary scene; a C string
        // would end at the first one.
        ASSERT_TRUE(TempFolder::WriteText(folder.Path(name), std::string(bytes.begin(), bytes.end())));
    }
    RefPtr<Engine::ModelFile> ReadModel(const char* name) { return ReadModelFile(folder, name); }
    // Both sources a minute older than anything written now.
    void AgeSources()
    {
        // The reference time is that of the definition file just written, so it comes from the
        // same file system clock as the models written later. The 60 s gap keeps the order clear
        // even where file times are coarse.
        int64_t now = 0;
        ASSERT_TRUE(GetFileModificationTime(folder.PathString("models/test.mdef"), now));
        for (const char* name : { "models/ball.fbx", "models/cylinder.fbx" })
            ASSERT_TRUE(SetFileModificationTime(folder.PathString(name), now - 60));
    }

    // Only ball and cylinder have an import block; flare has no model file and rock names no
    // source. The offset of 1 moves the bend_half range from 2..10 to 3..11, which is 8 frames
    // from frame 3. The tests below repeat these names and numbers, so both must change together.
    static constexpr const char* kDefinitions =
        "model ball {\n"
        "    model \"ball.mdl\"\n"
        "    color_scale 0.5\n"
        "    import {\n"
        "        source \"models/ball.fbx\"\n"
        "        transparent\n"
        "        remap \"Red\" \"models/ball/red\"\n"
        "        material Blue { invisible nocollision }\n"
        "    }\n"
        "}\n"
        "model cylinder {\n"
        "    model \"cylinder.mdl\"\n"
        "    import {\n"
        "        source \"models/cylinder.fbx\"\n"
        "        anim_keyframe_offset 1\n"
        "        anim bend_half { frames 2 10 fps 12 loop 1 }\n"
        "    }\n"
        "}\n"
        "model flare { billboard { material \"flare\" size 24 16 } }\n"
        "model rock { model \"rock.mdl\" }\n";

    // Members are constructed in this order and destroyed in reverse, so the core is up before the
    // log and the folder exist and outlives them.
    CoreStartup core;
    LogLines log;
    TempFolder folder;
    String savedBase;
    EditorApp* app = nullptr;
};

TEST_F(ModelReimportTest, ReimportWritesModelsThenFindsThemUpToDate)
{
    AgeSources();
    app->ReimportModels(false);
    EXPECT_EQ(log.Count("imported model "), 2);
    EXPECT_EQ(log.Count("<<< success"), 2);
    EXPECT_EQ(log.Count("rock"), 0);
    EXPECT_EQ(log.Count("flare"), 0);
    EXPECT_FALSE(TempFolder::Exists(folder.Path("models/rock.mdl")));
    EXPECT_TRUE(app->modelsChanged);
    // All four definitions stay listed: having nothing to import does not drop flare and rock.
    EXPECT_EQ(app->models.ListDefs().Count(), 4);

    RefPtr<Engine::ModelFile> ball = ReadModel("models/ball.mdl");
    // The whole flag word is compared, so a stray second flag fails here too.
    EXPECT_EQ(ball->flags, uint32_t(kModelTransparent));
    ASSERT_EQ(ball->materials.Count(), 2);
    for (const Engine::ModelMaterialSlot& slot : ball->materials) {
        // Blue keeps its name from the scene and gains the two flags of its material entry. Red
        // was renamed by the remap, so the slot that is not Blue must carry the new path.
        if (slot.name == "Blue")
            EXPECT_EQ(slot.surfaceFlags, Engine::kSurfaceInvisible | Engine::kSurfaceNoCollision);
        else
            EXPECT_STREQ(slot.name.CStr(), "models/ball/red");
    }
    ASSERT_GT(ball->vertices.Count(), 0);
    for (const Engine::ModelVertex& vertex : ball->vertices) {
        // 0.5 x 255 = 127.5, rounded away from zero.
        EXPECT_EQ(vertex.colour[0], 128);
        EXPECT_EQ(vertex.colour[2], 128);
        // The colour scale leaves alpha alone; scaled, it would be 128 as well.
        EXPECT_EQ(vertex.colour[3], 255);
    }

    RefPtr<Engine::ModelFile> cylinder = ReadModel("models/cylinder.mdl");
    EXPECT_EQ(cylinder->flags, 0u);
    ASSERT_EQ(cylinder->frames.Count(), 25);
    ASSERT_EQ(cylinder->anims.Count(), 2);  // the scene's own stack, then the clip
    const Engine::ModelAnim& clip = cylinder->anims[1];
    EXPECT_EQ(cylinder->names[clip.name], Name::FromCStr("bend_half"));
    EXPECT_EQ(clip.firstFrame, 3);
    EXPECT_EQ(clip.frameCount, 8);
    // The scene's keyframes lie 1/24 s apart, so frame 3 starts at 0.125 s. The duration goes by
    // the clip's 12 fps instead: (8 + 1) / 12 = 0.75 s.
    EXPECT_FLOAT_EQ(clip.start, 3.0f / 24.0f);
    EXPECT_FLOAT_EQ(clip.duration, 9.0f / 12.0f);
    EXPECT_EQ(clip.flags, Engine::kModelAnimLoop);
    EXPECT_EQ(log.Count("bone anim key size: " + std::to_string(16 * cylinder->keys.Count()) + " bytes"), 1);
    // 1000 bytes over 25 frames is 40 bytes a frame, so this changes with the frame count or the
    // size of a frame.
    EXPECT_EQ(log.Count("keyframe size: 1000 bytes"), 1);

    log.lines.clear();
    // The models from the first pass are newer than the aged sources, so an unforced pass has to
    // skip both.
    app->ReimportModels(false);
    EXPECT_EQ(log.Count("model up to date: models/ball.mdl"), 1);
    EXPECT_EQ(log.Count("model up to date: models/cylinder.mdl"), 1);
    EXPECT_EQ(log.Count("imported model "), 0);

    log.lines.clear();
    app->ReimportModels(true);
    EXPECT_EQ(log.Count("model up to date"), 0);
    EXPECT_EQ(log.Count("<<< success"), 2);
}

TEST_F(ModelReimportTest, FailuresAreLoggedAndKeepTheOldModel)
{
    // A source that is not an FBX file, and a model folder that cannot be
    // made (a file stands in its way).
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("models/ball.fbx"), "not an fbx file"));
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("models/ball.mdl"), "old model"));
    // The application already exists here, so the test relies on ReimportModels reading the
    // definitions as they are now.
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("models/test.mdef"),
                                      "model ball { model \"ball.mdl\" import { source \"models/ball.fbx\" } }\n"
                                      "model cylinder { model \"in/cylinder.mdl\" import { source \"models/cylinder.fbx\" } }\n"));
    // A plain file under the folder's name makes creating the folder fail even for a privileged
    // user, whom permission bits would not stop.
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("models/in"), "a file, not a folder"));
    // Forced, because ball.mdl was written after its source and might otherwise pass as up to date
    // without the load being tried.
    app->ReimportModels(true);
    EXPECT_EQ(log.Count("Failed to load fbx file "), 1);
    // The full content is compared, so truncating or replacing the file before the source has
    // loaded would show.
    EXPECT_EQ(TempFolder::ReadText(folder.Path("models/ball.mdl")), "old model");
    EXPECT_EQ(log.Count("Failed to create/save " + folder.Path("models/in/cylinder.mdl")), 1);
    EXPECT_EQ(log.Count("<<< success"), 0);
}

// A copy of the shipped game folder, mounted as the game with the base
// folder on it, its model files older than their sources.
class ShippedModelReimportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedBase = GetBaseFolder();
        std::error_code error;
        // With an error_code the copy reports failure instead of throwing, so the assert below can
        // print the reason.
        std::filesystem::copy(std::string(TEST_DATA_DIR) + "/../../data", folder.path,
                              std::filesystem::copy_options::recursive, error);
        ASSERT_FALSE(error) << error.message();
        SetBaseFolder(folder.FolderString());
        ASSERT_TRUE(GetVfs()->Mount(folder.FolderString(), String(), String(), nullptr, false));
        app = new EditorApp();
        app->AddRef();
    }
    void TearDown() override
    {
        // gtest runs TearDown even after a fatal assert in SetUp, so app is still null when the
        // copy or the mount failed.
        if (app) {
            app->FlushMainThreadWork();
            app->Release();
        }
        GetVfs()->Unmount(folder.FolderString());
        SetBaseFolder(savedBase);
    }
    RefPtr<Engine::ModelFile> ReadModel(const char* name) { return ReadModelFile(folder, name); }

    CoreStartup core;
    LogLines log;
    TempFolder folder;
    String savedBase;
    EditorApp* app = nullptr;
};

TEST_F(ShippedModelReimportTest, SampleModelsReimportFromTheirShippedSources)
{
    const char* const kModels[] = { "crate", "tube", "panel" };
    for (const char* name : kModels) {
        std::string model = std::string("models/") + name + ".mdl";
        int64_t sourceTime = 0;
        ASSERT_TRUE(GetFileModificationTime(folder.PathString("models/" + std::string(name) + ".fbx"), sourceTime))
            << name << ": the definition's source is shipped";
        // A plain copy does not keep file times, so which of the two is newer would be chance.
        // Setting the model 60 s behind its source makes the unforced pass below rebuild it.
        ASSERT_TRUE(SetFileModificationTime(folder.PathString(model), sourceTime - 60));
    }
    app->ReimportModels(false);
    EXPECT_EQ(log.Count("Failed to"), 0);
    EXPECT_EQ(log.Count("error"), 0);
    EXPECT_EQ(log.Count("model up to date"), 0);
    // Exactly the models in kModels may be rebuilt; a further sample reimported in this pass would
    // break the count.
    EXPECT_EQ(log.Count("<<< success"), 3);
    for (const char* name : kModels)
        EXPECT_EQ(log.Count("imported model " + folder.Path(std::string("models/") + name + ".mdl")), 1) << name;

    // What the definitions ask of each model reached the written files.
    RefPtr<Engine::ModelFile> crate = ReadModel("models/crate.mdl");
    constexpr uint64_t kSky = 0x4; // the "sky" surface flag of the metal's material entry
    ASSERT_EQ(crate->materials.Count(), 2);
    for (const Engine::ModelMaterialSlot& slot : crate->materials)
        EXPECT_EQ(slot.surfaceFlags, slot.name == "models/crate/metal" ? kSky : 0u)
            << slot.name.CStr();
    EXPECT_EQ(crate->triangles.Count(), 12);

    RefPtr<Engine::ModelFile> tube = ReadModel("models/tube.mdl");
    EXPECT_EQ(tube->bones.Count(), 3);
    EXPECT_EQ(tube->frames.Count(), 81);
    ASSERT_EQ(tube->anims.Count(), 3); // the source's take, then "bend" and "wave"
    EXPECT_EQ(tube->names[tube->anims[1].name], Name::FromCStr("bend"));
    EXPECT_EQ(tube->anims[1].frameCount, 40);
    EXPECT_EQ(tube->anims[1].flags, Engine::kModelAnimLoop);
    EXPECT_EQ(tube->names[tube->anims[2].name], Name::FromCStr("wave"));
    EXPECT_EQ(tube->anims[2].firstFrame, 60);

    RefPtr<Engine::ModelFile> panel = ReadModel("models/panel.mdl");
    // Masked, unlike the ball's flags above, so other flags on the panel do not matter here.
    EXPECT_EQ(panel->flags & Engine::kModelStaticLit, uint32_t(Engine::kModelStaticLit));
    EXPECT_GT(panel->lightmapWidth, 0u);
    EXPECT_GT(panel->lightmapData.Count(), 0);
    // The count spans the whole pass, so one line means that the crate and the tube got no such
    // step.
    EXPECT_EQ(log.Count("lightmap uv2: oldverts "), 1);

    // The editor's own cache reads the lightmap charts the bake needs.
    ASSERT_TRUE(app->models.LoadModelAsync(String::StringFromCStr("panel")));
    RefPtr<Engine::ModelDef> definition = app->models.FindDef(String::StringFromCStr("panel"));
    ASSERT_TRUE(definition && definition->model);
    // The load runs asynchronously, so the chart data may only be read after this wait.
    definition->model->WaitForLoad();
    EXPECT_EQ(definition->model->lightmapData.Count(), panel->lightmapData.Count());
}

}  // namespace
