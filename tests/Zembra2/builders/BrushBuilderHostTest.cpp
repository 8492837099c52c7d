// The plug-in host: scanning the game folder's plug-ins, the calls of their
// methods, and what one Build leaves in the map and its undo history.
#include "tests/Zembra2/builders/BrushBuilderFixture.h"

#include "Gui/BoxLayout.h"
#include "Gui/Edit.h"

namespace {

std::vector<std::string> Names(BrushBuilderHost* host)
{
    std::vector<std::string> names;
    for (Name name : host->GetPluginNames())
        names.push_back(name.ToString().CStr());
    return names;
}

} // namespace

class BrushBuilderHostTest : public BrushBuilderTest {};

TEST_P(BrushBuilderHostTest, ScanRegistersThePluginsInOrderAndReportsTheSteps)
{
    ASSERT_TRUE(ScanTestPlugins()) << LogText();
    std::vector<std::string> names = Names(host);
    ASSERT_EQ(names.size(), 18u);
    EXPECT_EQ(names.front(), "Quad");
    EXPECT_EQ(names.back(), "LeftOpen");
    EXPECT_EQ(CountLogged("2 plugin scripts found"), 1);
    EXPECT_EQ(CountLogged("compiling "), 2);
    EXPECT_EQ(CountLogged("resolved in "), 1);
    EXPECT_EQ(CountLogged("Registered builder plugin: Failing"), 1);
    EXPECT_EQ(CountLogged("Failed to create script object for NoSuchClass"), 1);
    EXPECT_EQ(CountLogged("plugin scripts processed in "), 1);

    // A second scan starts from nothing and finds the same plug-ins.
    host->SetGuiParent(nullptr);
    ASSERT_TRUE(host->ScanPlugins(GetParam()));
    EXPECT_EQ(Names(host), names);
}

TEST_P(BrushBuilderHostTest, ScanWithoutPluginsCompilesThePreludeAndListsNothing)
{
    EXPECT_TRUE(host->ScanPlugins(GetParam()));
    EXPECT_EQ(CountLogged("0 plugin scripts found"), 1);
    EXPECT_EQ(CountLogged("Failed to call InitPlugins"), 1);
    EXPECT_TRUE(Names(host).empty());
    // Nothing to build or show.
    host->InitGui(0);
    host->Build(map.Get(), 0, true);
    EXPECT_EQ(PolyCount(), 0);
}

TEST_P(BrushBuilderHostTest, AFileThatDoesNotParseStopsTheCompileButNotTheOtherFiles)
{
    WritePlugin("a.script", "class Broken { void Build( }\n");
    WritePlugin("b.script", "void InitPlugins() {}\n");
    EXPECT_FALSE(host->ScanPlugins(GetParam()));
    EXPECT_EQ(CountLogged("compiling "), 2);
    EXPECT_EQ(CountLogged("resolved in "), 0);
    EXPECT_EQ(CountLogged("a.script 1("), 1) << "the error names the file and line";
    EXPECT_EQ(CountLogged("Failed to call InitPlugins"), 0);
    EXPECT_TRUE(Names(host).empty());
    host->Build(map.Get(), 0, true);
    EXPECT_EQ(PolyCount(), 0);
}

// A plug-in whose set-up never ends (the file of the hostile-input report)
// is stopped by the step budget with an error naming its function; the scan
// finishes and a rescan works.
TEST_P(BrushBuilderHostTest, AnEndlessPluginSetUpIsStoppedAndTheScanFinishes)
{
    WritePlugin("spin.script", "int SpinForever() { int i = 0; while (true) { i = i + 1; } return i; }\n"
                               "int pluginSpin = SpinForever();\n");
    WritePlugin("b.script", "void InitPlugins() { while (true) {} }\n");
    EXPECT_TRUE(host->ScanPlugins(GetParam()));
    EXPECT_EQ(CountLogged("VM Error: script step budget exceeded in SpinForever"), 1) << LogText();
    EXPECT_EQ(CountLogged("VM Error: script step budget exceeded in InitPlugins"), 1) << LogText();
    EXPECT_EQ(CountLogged("Failed to call InitPlugins"), 1);
    EXPECT_EQ(CountLogged("plugin scripts processed in "), 1);
    EXPECT_TRUE(Names(host).empty());
    EXPECT_TRUE(host->ScanPlugins(GetParam()));
    EXPECT_EQ(CountLogged("plugin scripts processed in "), 2);
}

// Each plug-in's set-up has a budget of its own: the hostile plug-in whose
// global initialiser loops and one whose constructor loops are reported
// (the second is not offered) beside the shipped plug-ins, and the shipped
// .map import still registers, shows its six settings rows and imports.
TEST_P(BrushBuilderHostTest, LoopingPluginsLeaveTheShippedImportWorking)
{
    WritePlugin("plugin-endless-loop.script", ReadSource(TEST_DATA_DIR "/hostile/plugin-endless-loop.script"));
    WritePlugin("Aspinner.script", "class Spinner { Spinner() { int i = 0; while (true) { i = i + 1; } } }\n");
    WritePlugin("InitPlugins.script", "void InitPlugins()\n{\n    RegisterBuilderPlugin('Spinner');\n"
                                      "    RegisterBuilderPlugin('QuakeMapImport');\n}\n");
    ASSERT_TRUE(ScanWith({ "QuakeMapImport.script" }, GAME_PLUGINS_DIR)) << LogText();
    EXPECT_EQ(CountLogged("VM Error: script step budget exceeded in SpinForever"), 1) << LogText();
    EXPECT_EQ(CountLogged("VM Error: script step budget exceeded in Spinner::Spinner$ctor"), 1) << LogText();
    EXPECT_EQ(CountLogged("Builder plugin Spinner failed in its constructor, skipped"), 1);
    EXPECT_EQ(Names(host), std::vector<std::string>{ "QuakeMapImport" }) << LogText();

    RefPtr<VertLayout> panel(new VertLayout(4, 4));
    host->SetGuiParent(panel.Get());
    host->InitGui(IndexOf("QuakeMapImport"));
    ASSERT_EQ(panel->GetChildCount(), 6) << LogText();
    const char* faces[] = { "( 64 0 0 ) ( 64 0 64 ) ( 64 64 0 )", "( 0 0 0 ) ( 0 64 0 ) ( 0 0 64 )",
                            "( 0 64 0 ) ( 64 64 0 ) ( 0 64 64 )", "( 0 0 0 ) ( 0 0 64 ) ( 64 0 0 )",
                            "( 0 0 64 ) ( 0 64 64 ) ( 64 0 64 )", "( 0 0 0 ) ( 64 0 0 ) ( 0 64 0 )" };
    std::string text = "{\n\"classname\" \"worldspawn\"\n{\n";
    for (const char* face : faces)
        text += std::string(face) + " base/wall 0 0 0 1 1 0 0 0\n";
    text += "}\n}\n";
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("box.map"), text));
    int32_t brushesBefore = map->brushes.Count();
    static_cast<Edit*>(panel->GetChild(0)->GetChild(1))->SetText(folder.PathString("box.map"));
    Build("QuakeMapImport");
    EXPECT_GT(map->brushes.Count(), brushesBefore) << LogText();
    panel->DeleteChildren();
}

// Each plug-in file's global initialisers have a budget of their own: the
// looping initialiser is stopped and named, the files after it (and the
// shipped import's own globals) are still initialised, and a file whose
// initialiser grows an array past the byte budget is stopped the same way.
TEST_P(BrushBuilderHostTest, ALoopingGlobalInitialiserLeavesTheOtherFilesGlobals)
{
    WritePlugin("plugin-endless-loop.script", ReadSource(TEST_DATA_DIR "/hostile/plugin-endless-loop.script"));
    WritePlugin("plugin-grow.script", "int Grow() { array<int> a; while (true) { a.resize(a.size * 2 + 1024); } "
                                      "return 0; }\nint pluginGrow = Grow();\n");
    // The import is registered only when the last file's global was set.
    WritePlugin("zlater.script", "int Seven() { return 7; }\nint laterSeven = Seven();\n"
                                 "void InitPlugins()\n{\n    if (laterSeven == 7)\n"
                                 "        RegisterBuilderPlugin('QuakeMapImport');\n}\n");
    ASSERT_TRUE(ScanWith({ "QuakeMapImport.script" }, GAME_PLUGINS_DIR)) << LogText();
    EXPECT_EQ(CountLogged("VM Error: script step budget exceeded in SpinForever"), 1) << LogText();
    EXPECT_EQ(CountLogged("VM Error: script allocation budget exceeded"), 1) << LogText();
    EXPECT_GE(CountLogged("Grow [1: plugins/plugin-grow.script]"), 1) << LogText();
    EXPECT_EQ(Names(host), std::vector<std::string>{ "QuakeMapImport" }) << LogText();
    RefPtr<VertLayout> panel(new VertLayout(4, 4));
    host->SetGuiParent(panel.Get());
    host->InitGui(IndexOf("QuakeMapImport"));
    EXPECT_EQ(panel->GetChildCount(), 6) << LogText();
    panel->DeleteChildren();
}

TEST_P(BrushBuilderHostTest, BuildAddsItsPolygonsAsOneUndoStepThatReplacesTheSelection)
{
    ASSERT_TRUE(ScanTestPlugins()) << LogText();
    AddAndSelect({ MakeSquare(200, 200, 0, 8) });
    ASSERT_EQ(map->selection.Count(), 1);

    Build("Quad");
    ASSERT_EQ(PolyCount(), 1) << "the selected square was deleted";
    EXPECT_STREQ(map->GetUndoName().CStr(), "Build geometry");
    ASSERT_EQ(map->selection.Count(), 1);
    PolyKey key = map->selection.KeyAt(0);
    EXPECT_EQ(map->Poly(key.first, key.second).verts.Count(), 4);
    EXPECT_EQ(map->Poly(key.first, key.second).bounds.maxv.x, 64.0f);
    EXPECT_EQ(Printed("bounds"), "200 208");

    ASSERT_TRUE(map->Undo());
    EXPECT_EQ(map->Brush(0).polys.Count(), 1);
    EXPECT_EQ(map->Brush(0).polys[0].bounds.minv.x, 200.0f);
    ASSERT_TRUE(map->Redo());
    ASSERT_EQ(map->Brush(0).polys.Count(), 1);
    EXPECT_EQ(map->Brush(0).polys[0].bounds.maxv.x, 64.0f);
}

TEST_P(BrushBuilderHostTest, BuildWithoutSelectionAsksThePlugin)
{
    ASSERT_TRUE(ScanTestPlugins()) << LogText();
    int32_t steps = map->GetState()->position;

    Build("QuadSelected");
    EXPECT_EQ(PolyCount(), 0);
    EXPECT_EQ(map->GetState()->position, steps);
    EXPECT_EQ(CountLogged("brush built in"), 0);

    Build("QuadSelected", true);
    EXPECT_EQ(PolyCount(), 1) << "force builds without a selection";

    map->RefreshSelection();
    Build("Quad");
    EXPECT_EQ(Printed("bounds"), "9.999999933815813e+36 -9.999999933815813e+36") << "the empty bounds reach the plug-in";
}

TEST_P(BrushBuilderHostTest, BuildWithoutPolygonsRecordsNothingAndKeepsTheSelection)
{
    ASSERT_TRUE(ScanTestPlugins()) << LogText();
    AddAndSelect({ MakeSquare(0, 0, 0, 8) });
    int32_t steps = map->GetState()->position;
    Build("Nothing");
    EXPECT_EQ(map->GetState()->position, steps);
    EXPECT_EQ(map->selection.Count(), 1);
    EXPECT_EQ(map->Brush(0).polys[0].verts.Count(), 4);
}

TEST_P(BrushBuilderHostTest, AFailingBuildAddsNothingButItsQueuedWorkStillRuns)
{
    ASSERT_TRUE(ScanTestPlugins()) << LogText();
    Build("Failing", true);
    EXPECT_EQ(CountLogged("Failed to call Build method for Failing"), 1);
    EXPECT_EQ(PolyCount(), 0);
    EXPECT_EQ(host->pending.Count(), 0);
    EXPECT_EQ(host->map, nullptr);
    app->DrainMainThreadQueue();
    EXPECT_EQ(ActorsOf("DummyActor").size(), 1u);

    // The plug-in object survives its runtime error.
    Build("Quad", true);
    EXPECT_EQ(PolyCount(), 1);
}

TEST_P(BrushBuilderHostTest, InitGuiFillsTheGivenParentAndAFailureIsReported)
{
    ASSERT_TRUE(ScanTestPlugins()) << LogText();
    RefPtr<VertLayout> panel(new VertLayout(4, 4));
    host->SetGuiParent(panel.Get());
    host->InitGui(IndexOf("Settings"));
    EXPECT_EQ(panel->GetChildCount(), 5);
    host->InitGui(IndexOf("Failing"));
    EXPECT_EQ(CountLogged("Failed to call InitGui method for Failing"), 1);
    host->InitGui(-1);
    host->InitGui(1000);
    EXPECT_EQ(panel->GetChildCount(), 5);

    // A scan forgets the parent: the editor hands it over again.
    ASSERT_TRUE(host->ScanPlugins(GetParam()));
    EXPECT_EQ(host->guiParent, nullptr);
    panel->DeleteChildren();
}

INSTANTIATE_TEST_SUITE_P(Modes, BrushBuilderHostTest, ::testing::Bool(), ModeName);
