// Model definitions: the grammar's statements and messages as one table,
// definitions kept when a block fails, redefinitions, files parsed once,
// and the shipped sample definitions loading their models on the job system.
#include "Core/IO/MemoryStream.h"
#include "Core/Vfs/Vfs.h"
#include "engine/resources/Material.h"
#include "engine/resources/ModelCache.h"
#include "tests/Support/LogLines.h"
#include "tests/engine/resources/ModelTestFiles.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace Engine;

namespace {

String S(const char* text)
{
    return String::StringFromCStr(text);
}

// Feeds the text to LoadFile through a memory stream, under the given path. The path matters even
// though nothing is read from disk: the cache skips a path it has already read, so a test that
// parses twice with one cache has to pass a new path each time.
bool ParseText(ModelCache& cache, const std::string& text, const char* path = "models/test.mdef")
{
    RefPtr<MemoryStream> stream(new MemoryStream(text.data(), int32_t(text.size())));
    return cache.LoadFile(S(path), stream.Get());
}

// Gives a null pointer when the cache has no definition of that name. Checks that expect a
// definition assert on it first or dereference it directly, so a definition that is not there ends
// the test.
RefPtr<ModelDef> Def(const ModelCache& cache, const char* name)
{
    return cache.FindDef(S(name));
}

} // namespace

TEST(ModelCache, ParsesStatementsAndReportsErrors)
{
    using Check = std::function<void(const ModelCache&)>;
    struct Case {
        const char* text;
        const char* error;  // the logged line, null for a clean parse
        // May be null when only the message matters. It also runs after a failed parse, to look at
        // what the cache kept.
        Check check;
    };
    const Case cases[] = {
        { "model crate { model \"crate.mdl\" color_scale 0.5 vertical_offset - 4 ground_shadow 1 +2 }", nullptr,
          [](const ModelCache& c) {
              RefPtr<ModelDef> d = Def(c, "crate");
              ASSERT_TRUE(d);
              // The definition says "crate.mdl"; the parser puts "models/" in front of it.
              EXPECT_EQ(d->modelPath, S("models/crate.mdl"));
              EXPECT_EQ(d->colorScale, 0.5f);
              // The text has "- 4" with a space after the sign, and that still reads as one
              // number. The "+2" of the ground shadow shows that a plus sign is accepted too.
              EXPECT_EQ(d->verticalOffset, -4.0f);
              EXPECT_EQ(d->groundShadow[0], 1.0f);
              EXPECT_EQ(d->groundShadow[1], 2.0f);
              EXPECT_EQ(d->line, 1);
              // Line and column are those of the name, counted from 1: "model " fills columns 1 to
              // 6, so "crate" starts at 7.
              EXPECT_EQ(d->column, 7);
              EXPECT_EQ(d->file, S("models/test.mdef"));
          } },
        { "model \"a b\" { import { source \"x.fbx\" scale 2 rotate 90 0 -90 lightmap_scale 3 lightmap_static "
          "transparent anim_keyframe_offset 7.9 remap old new remap model other } }",
          nullptr,
          [](const ModelCache& c) {
              RefPtr<ModelDef> d = Def(c, "a b");
              ASSERT_TRUE(d);
              const ModelImportDef& i = d->import;
              EXPECT_EQ(i.scale, 2.0f);
              EXPECT_EQ(i.rotate[2], -90.0f);
              EXPECT_EQ(i.lightmapScale, 3.0f);
              EXPECT_TRUE(i.lightmapStatic && i.transparent);
              // The offset is a whole number and 7.9 is cut to 7, not rounded to 8. Billboard
              // types below are rounded instead.
              EXPECT_EQ(i.animKeyframeOffset, 7);
              ASSERT_NE(i.remap.FindValue(S("old")), nullptr);
              EXPECT_EQ(*i.remap.FindValue(S("old")), S("new"));
              EXPECT_EQ(*i.remap.FindValue(S("model")), S("other"));  // a keyword as a name
          } },
        { "model m { import { anim run { frames 10 20 fps 24 loop 0.0 } anim walk { loop 2 } "
          "material \"skin\" { vertex_lit nocollision } material metal { } } }",
          nullptr,
          [](const ModelCache& c) {
              // The pointer Def returns is gone after this statement. The reference stays good
              // because the cache still holds the definition.
              const ModelImportDef& i = Def(c, "m")->import;
              ASSERT_EQ(i.anims.count, 2);
              EXPECT_EQ(i.anims[0].name, S("run"));
              EXPECT_EQ(i.anims[0].firstFrame, 10);
              EXPECT_EQ(i.anims[0].lastFrame, 20);
              EXPECT_EQ(i.anims[0].fps, 24.0f);
              // The loop value is read as a number and then taken as true or false: 0.0 gives
              // false, and the 2 of "walk" gives true.
              EXPECT_FALSE(i.anims[0].loop);
              EXPECT_TRUE(i.anims[1].loop);
              // "walk" names neither frames nor fps, so this and the next line fix the defaults:
              // first frame -1 and 30 frames per second.
              EXPECT_EQ(i.anims[1].firstFrame, -1);
              EXPECT_EQ(i.anims[1].fps, 30.0f);
              // Equality with the one flag also shows that vertex_lit left no bit here; it goes to
              // the separate vertexLit map.
              EXPECT_EQ(*i.materialFlags.FindValue(S("skin")), ParseSurfaceFlag(StringView::StringViewChars("nocollision", -1)));
              EXPECT_EQ(*i.vertexLit.FindValue(S("skin")), kModelVertexLit);
              // An empty material block still makes an entry in both maps, with value 0. Without
              // the entry FindValue would give null and this line would dereference it.
              EXPECT_EQ(*i.materialFlags.FindValue(S("metal")), 0u);
              EXPECT_EQ(*i.vertexLit.FindValue(S("metal")), 0);
          } },
        { "model b { billboard { size 4 2 pivot 0.25 0 type 2.5 uv0 0.5 0 uv1 1 0.5 material \"fx/glow\" } }", nullptr,
          [](const ModelCache& c) {
              const ModelBillboardDef& b = Def(c, "b")->billboard;
              // Type 2.5 is rounded up to 3.
              EXPECT_EQ(b.type, 3);
              EXPECT_EQ(b.width, 4.0f);
              EXPECT_EQ(b.pivot.x, 0.25f);
              EXPECT_EQ(b.uv0.x, 0.5f);
              EXPECT_EQ(b.uv1.y, 0.5f);
              EXPECT_EQ(b.material, S("fx/glow"));
          } },
        { "model b { billboard { type -1 } } model c { billboard { type 1.4 } }", nullptr,
          [](const ModelCache& c) {
              EXPECT_EQ(Def(c, "b")->billboard.type, 3);
              EXPECT_EQ(Def(c, "c")->billboard.type, 1);
              // The block sets no pivot, so this is the default, the middle of the quad.
              EXPECT_EQ(Def(c, "c")->billboard.pivot.y, 0.5f);
          } },
        // Errors: the message names the line and the file; what was read stays.
        { "model", "Expected model name at line 1 in file models/test.mdef", nullptr },
        { "model m\ncolor_scale", "Expected `{' at line 2 in file models/test.mdef", nullptr },
        { "{", "Expected identifier at line 1 in file models/test.mdef", nullptr },
        { "thing", "Unexpected keyword `thing' at line 1 in file models/test.mdef", nullptr },
        { "model m { color_scale 2\n\n bogus 1 }", "Unexpected keyword `bogus' at line 3 in file models/test.mdef",
          [](const ModelCache& c) {
              // The bad keyword comes after color_scale, on the third line because of the two line
              // breaks before it. The parse fails, yet the definition can still be found with the
              // value read before the error.
              ASSERT_TRUE(Def(c, "m"));
              EXPECT_EQ(Def(c, "m")->colorScale, 2.0f);
          } },
        { "model m { \"colour\" 5 }", "Unexpected keyword `colour' at line 1 in file models/test.mdef", nullptr },
        { "model m { color_scale x }", "Expected number at line 1 in file models/test.mdef", nullptr },
        { "model m { import { 5 } }", "Expected identifier at line 1 in file models/test.mdef", nullptr },
        { "model m { import { anim { } } }", "Expected name at line 1 in file models/test.mdef", nullptr },
        { "model m { import { anim a { speed 2 } } }", "Unexpected keyword `speed' at line 1 in file models/test.mdef",
          [](const ModelCache& c) { EXPECT_EQ(Def(c, "m")->import.anims.count, 1); } },
        { "model m { import { material m { sky bogus } } }",
          "Unexpected keyword `bogus' at line 1 in file models/test.mdef", nullptr },
        { "model m { model { } }", "Expected string at line 1 in file models/test.mdef", nullptr },
        { "model m { billboard size 1 1 }", "Expected `{' at line 1 in file models/test.mdef", nullptr },
        { "model m { billboard { size 1 } }", "Expected number at line 1 in file models/test.mdef", nullptr },
        { "model m { import { material m { \"metal\" } } }",
          "Expected identifier at line 1 in file models/test.mdef", nullptr },
    };
    for (const Case& c : cases) {
        // A new cache for each case is required: the cases all parse under the same default path,
        // which a shared cache would skip after the first one.
        ModelCache cache;
        LogLines log;
        bool ok = ParseText(cache, c.text);
        // A case passes with true exactly when it names no error, so a parse that logs a message
        // but returns true fails here.
        EXPECT_EQ(ok, c.error == nullptr) << c.text;
        if (c.error) {
            // The message has to appear once, not twice, so an error must not be logged again on
            // the way out of nested blocks. The first logged line is printed to show what came
            // instead.
            EXPECT_EQ(log.Count(c.error), 1) << c.text << "\nlogged: " << (log.lines.empty() ? "" : log.lines[0]);
        }
        if (c.check)
            c.check(cache);
    }
}

TEST(ModelCache, RedefinitionsAndFilesParsedOnce)
{
    // One cache serves the whole test, and each step builds on the definitions and paths left by
    // the steps before it.
    ModelCache cache;
    LogLines log;
    EXPECT_TRUE(ParseText(cache, "model a { color_scale 2 }", "models/a.mdef"));
    EXPECT_TRUE(ParseText(cache, "model a { color_scale 3 }", "models/b.mdef"));
    // A redefinition is only a warning: LoadFile returned true, and the later definition wins with
    // its value and its file.
    EXPECT_EQ(log.Count("warning: redefinition of model def `a'"), 1);
    EXPECT_EQ(Def(cache, "a")->colorScale, 3.0f);
    EXPECT_EQ(Def(cache, "a")->file, S("models/b.mdef"));
    // The same path again is not read.
    EXPECT_TRUE(ParseText(cache, "model a { color_scale 9 } model z { }", "models/a.mdef"));
    // The skipped call still returned true. Had the text been read, the colour scale would be 9
    // and "z" would exist.
    EXPECT_EQ(Def(cache, "a")->colorScale, 3.0f);
    EXPECT_FALSE(Def(cache, "z"));
    // The redefinition replaced the first "a" and did not add a second entry.
    EXPECT_EQ(cache.ListDefs().count, 1);
    // Clear forgets the paths as well as the definitions, which is why models/a.mdef is read again
    // below and now gives 9.
    cache.Clear();
    EXPECT_FALSE(Def(cache, "a"));
    EXPECT_TRUE(ParseText(cache, "model a { color_scale 9 }", "models/a.mdef"));
    EXPECT_EQ(Def(cache, "a")->colorScale, 9.0f);
    // Equal texts share one buffer.
    EXPECT_TRUE(ParseText(cache, "model p { model \"x.mdl\" } model q { model \"x.mdl\" }", "models/c.mdef"));
    // This compares the two pointers, not the characters, so equal text in two separate buffers
    // would fail.
    EXPECT_EQ(Def(cache, "p")->modelPath.CStr(), Def(cache, "q")->modelPath.CStr());
    // With no stream given, LoadFile has to open the path itself, and it returns false when there
    // is no such file.
    EXPECT_FALSE(cache.LoadFile(S("models/none.mdef")));
}

// The shipped sample definitions, their models loaded on the job system.
TEST(ModelCache, SampleDefinitionsLoadTheirModels)
{
    String data = String::StringFromCStr(GAME_DATA_DIR);
    ASSERT_TRUE(GetVfs()->Mount(data, String(), String(), nullptr, false));
    {
        // The inner block ends the cache, and with it the cache's hold on the models, before the
        // data directory is unmounted below.
        ModelCache cache;
        LogLines log;
        EXPECT_TRUE(cache.LoadDefinitions(S("models")));
        EXPECT_EQ(log.Count("4 model defs found"), 1);
        // A name without a definition is refused at once, with false and no model.
        EXPECT_FALSE(cache.LoadModelAsync(S("nothing")));

        ASSERT_TRUE(cache.LoadModelAsync(S("tube")));
        // A plain pointer is enough here, since the definition keeps the reference to the model.
        ModelFile* tube = Def(cache, "tube")->model.Get();
        ASSERT_TRUE(tube);
        EXPECT_TRUE(cache.LoadModelAsync(S("tube")));
        EXPECT_EQ(Def(cache, "tube")->model.Get(), tube);  // made once
        // The load runs as a job, so the fields may be read only after this wait.
        EXPECT_TRUE(tube->WaitForLoad());
        EXPECT_EQ(tube->bones.count, 3);
        EXPECT_EQ(tube->path, S("models/tube.mdl"));
        // Saving the loaded model gives the bytes of the file on disk, so going through the cache
        // and the job changed nothing that is stored.
        EXPECT_EQ(SaveModelBytes(*tube), ReadFile(SampleModelPath("tube.mdl")));

        ASSERT_TRUE(cache.LoadModelAsync(S("panel")));
        ModelFile* panel = Def(cache, "panel")->model.Get();
        EXPECT_TRUE(panel->WaitForLoad());
        EXPECT_EQ(panel->lightmapData.count, 0);  // the cache does not read lightmap data by default
        EXPECT_EQ(panel->groundShadow[1], 1.25f);

        ASSERT_TRUE(cache.LoadModelAsync(S("flare")));
        ModelFile* flare = Def(cache, "flare")->model.Get();
        // False here does not mean a failure: a billboard has no load to wait for.
        EXPECT_FALSE(flare->WaitForLoad());  // built at once, never loaded
        // The billboard type sits in the flags from bit 3 upwards, so this is type 1.
        EXPECT_EQ(flare->flags, kModelBillboard | (1u << 3));
        EXPECT_EQ(flare->materials[0].name, S("models/flare/glow"));

        // A missing file, and a zero billboard beside a model entry.
        EXPECT_TRUE(ParseText(cache, "model ghost { model \"ghost.mdl\" }\n"
                                     "model both { billboard { size 0 0 } model \"panel.mdl\" }",
                              "models/extra.mdef"));
        ASSERT_TRUE(cache.LoadModelAsync(S("ghost")));
        ModelFile* ghost = Def(cache, "ghost")->model.Get();
        // True means that the load is over, not that it worked. A missing file shows only in the
        // empty model and the logged line.
        EXPECT_TRUE(ghost->WaitForLoad());
        EXPECT_EQ(ghost->vertices.count, 0);
        EXPECT_EQ(log.Count("failed to load model file: models/ghost.mdl"), 1);
        // This has to be set before the model is requested. The "panel" model loaded earlier from
        // the same file keeps its empty lightmap data, since each definition has a model of its
        // own.
        cache.readLightmapData = true;
        ASSERT_TRUE(cache.LoadModelAsync(S("both")));
        ModelFile* both = Def(cache, "both")->model.Get();
        EXPECT_TRUE(both->WaitForLoad());
        // Without the billboard bit in the flags, this shows that a billboard of size 0 by 0 does
        // not count and the model entry is loaded instead.
        EXPECT_EQ(both->flags, kModelStaticLit);
        EXPECT_EQ(both->lightmapData.count, 256);

        cache.ReleaseMaterials();
    }
    GetVfs()->Unmount(data);
}
