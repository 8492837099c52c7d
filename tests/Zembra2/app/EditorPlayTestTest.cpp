// Play tests against stand-ins for the game runtime and the script debugger:
// small scripts in the editor's folder that write their argument vector,
// their working folder and a copy of the map they were handed beside
// themselves, sleep a moment and then mark that they ended, so a play test
// that did not wait for them would find no end mark. The copy is compared
// with the map's own compiled export.
// gtest first: the X11 headers behind the application define names it uses.
#include <gtest/gtest.h>

#include "Zembra2/app/EditorApp.h"

#include "Core/IO/FileSystem.h"
#include "Core/IO/MemoryStream.h"
#include "engine/map/MapInfo.h"
#include "tests/Support/LogLines.h"
#include "tests/Support/TempFolder.h"
#include "tests/Zembra2/app/MapRooms.h"
#include "tests/editor/map/EdMapFixture.h"

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

// The game runtime's stand-in: arguments (each ended by a zero byte),
// working folder, a copy of the map, then the end mark. The debugger's
// writes how many arguments it got.
const char* const kGameStandIn = "#!/bin/sh\n"
                                 "here=$(dirname \"$0\")\n"
                                 "printf '%s\\0' \"$@\" > \"$here/game.args\"\n"
                                 "pwd > \"$here/game.cwd\"\n"
                                 "cp \"$1\" \"$here/game.cmap\"\n"
                                 "sleep 0.3\n"
                                 "echo ended > \"$here/game.ended\"\n";
const char* const kDebuggerStandIn = "#!/bin/sh\n"
                                     "here=$(dirname \"$0\")\n"
                                     "echo $# > \"$here/debugger.args\"\n"
                                     "sleep 0.3\n"
                                     "echo ended > \"$here/debugger.ended\"\n";

// Records the fullscreen switches a play test makes.
class PlayTestApp : public EditorApp {
public:
    bool SetFullscreen(bool on) override
    {
        switches.push_back(on);
        return EditorApp::SetFullscreen(on);
    }
    std::vector<bool> switches;
};

class EditorPlayTestTest : public EdMapTest {
protected:
    void SetUp() override
    {
        EdMapTest::SetUp();
        savedBase = GetBaseFolder();
        savedUser = GetUserFolder();
        SetBaseFolder(programs.FolderString());
        SetUserFolder(user.FolderString());
        app = new PlayTestApp();
        app->AddRef();
        map->filePath = String::StringFromCStr("maps/Yard.xmap");
        app->currentMap = map;
        app->maps.Add(map);
        Info()->editor.target->autosaveTimeSeconds = 300.0f;
    }
    void TearDown() override
    {
        app->FlushMainThreadWork();
        app->currentMap = nullptr;
        app->maps.Clear();
        app->Release();
        SetBaseFolder(savedBase);
        SetUserFolder(savedUser);
        EdMapTest::TearDown();
    }

    Engine::MapInfo* Info() { return static_cast<Engine::MapInfo*>(map->FindMapInfo()); }
    void InstallStandIn(const char* name, const char* script)
    {
        ASSERT_TRUE(TempFolder::WriteText(programs.Path(name), script));
        ASSERT_EQ(chmod(programs.Path(name).c_str(), 0755), 0);
    }
    void InstallBoth()
    {
        InstallStandIn("Gantry", kGameStandIn);
        InstallStandIn("Lintrel", kDebuggerStandIn);
    }
    std::vector<std::string> Arguments(const char* file) const
    {
        std::string text = TempFolder::ReadText(programs.Path(file));
        std::vector<std::string> out;
        size_t start = 0;
        for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
            out.push_back(text.substr(start, end - start));
        return out;
    }
    bool Exists(const std::string& path) const { return FileExists(String::StringFromCStr(path.c_str())); }
    std::string PlayTestFile() const { return user.Path("____play_test____.cmap"); }
    std::string CompiledNow()
    {
        RefPtr<MemoryStream> stream(new MemoryStream());
        EXPECT_TRUE(map->ExportCompiledMap(stream.Get(), 0));
        return std::string(reinterpret_cast<const char*>(stream->GetData()), size_t(stream->GetSize()));
    }

    TempFolder programs;
    TempFolder user;
    String savedBase;
    String savedUser;
    PlayTestApp* app = nullptr;
};

} // namespace

TEST(PlayTestArguments, VectorPerMode)
{
    const String path = String::StringFromCStr("/u/____play_test____.cmap");
    const String numbers = String::StringFromCStr("1.000000 2.500000 -3.000000 0.000000 90.000000 0.000000");
    struct Case {
        bool fromCamera;
        bool debug;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {false, false, {"/u/____play_test____.cmap", "--log"}},
        {true, false, {"/u/____play_test____.cmap", "--playfrom", numbers.CStr(), "--log"}},
        {false, true, {"/u/____play_test____.cmap", "--debug", "--log"}},
        {true, true, {"/u/____play_test____.cmap", "--playfrom", numbers.CStr(), "--debug", "--log"}},
    };
    for (const Case& c : cases) {
        Array<String> arguments = EditorApp::PlayTestArguments(path, c.fromCamera ? numbers : String(), c.debug);
        std::vector<std::string> got;
        for (const String& argument : arguments)
            got.push_back(argument.CStr());
        EXPECT_EQ(got, c.expected) << c.fromCamera << c.debug;
    }
}

TEST_F(EditorPlayTestTest, PlayFromOptionQuotesTheSixCameraNumbers)
{
    map->settings.cameraPosition = {1.0f, 2.5f, -3.0f};
    map->settings.cameraAngles = {0.0f, 90.0f, 0.0f};
    map->MarkSaved();
    EXPECT_STREQ(app->FormatPlayFromOption(false).CStr(), "");
    EXPECT_STREQ(app->FormatPlayFromOption(true).CStr(),
                 "--playfrom \"1.000000 2.500000 -3.000000 0.000000 90.000000 0.000000\"");
}

TEST_F(EditorPlayTestTest, CompilesTheMapThenRunsTheGameOnItAndWaits)
{
    InstallBoth();
    CutLRoom(*map);
    ASSERT_TRUE(map->settings.bspRebuildPending);
    ASSERT_FALSE(map->IsAtSavePoint());
    map->settings.cameraPosition = {4.0f, 4.0f, 2.0f};
    map->settings.cameraAngles = {45.0f, -10.0f, 0.0f};
    app->SetFullscreen(true);
    app->switches.clear();

    app->PlayTest(true);

    EXPECT_TRUE(Exists(programs.Path("game.ended")));
    EXPECT_EQ(Arguments("game.args"),
              (std::vector<std::string>{PlayTestFile(), "--playfrom",
                                        "4.000000 4.000000 2.000000 45.000000 -10.000000 0.000000", "--log"}));
    EXPECT_EQ(TempFolder::ReadText(programs.Path("game.cwd")), std::string(GetCurrentFolder().CStr()) + "\n");
    // The BSP was rebuilt before the map was written, and the runtime got
    // the map as it compiles now, uncompressed.
    EXPECT_FALSE(map->settings.bspRebuildPending);
    EXPECT_GT(map->world.leafs.Count(), 1);
    EXPECT_EQ(TempFolder::ReadText(programs.Path("game.cmap")), CompiledNow());
    EXPECT_FALSE(Exists(PlayTestFile()));
    EXPECT_FALSE(Exists(programs.Path("debugger.args")));
    EXPECT_EQ(app->switches, (std::vector<bool>{false, true}));
    EXPECT_TRUE(app->IsFullscreen());
    // The unsaved changes were autosaved first.
    app->FlushMainThreadWork();
    EXPECT_TRUE(Exists(programs.Path("autosave/autosave_Yard.xmap")));
}

TEST_F(EditorPlayTestTest, SavedMapFromItsStartStartsNoAutosave)
{
    InstallBoth();
    CutLRoom(*map);
    map->MarkSaved();
    app->PlayTest(false);
    app->FlushMainThreadWork();
    EXPECT_EQ(Arguments("game.args"), (std::vector<std::string>{PlayTestFile(), "--log"}));
    EXPECT_FALSE(Exists(programs.Path("autosave/autosave_Yard.xmap")));
    EXPECT_EQ(app->switches, (std::vector<bool>{false}));
    EXPECT_FALSE(app->IsFullscreen());
}

TEST_F(EditorPlayTestTest, DebugPlayStartsTheDebuggerBareAndWaitsForBoth)
{
    InstallBoth();
    CutLRoom(*map);
    map->MarkSaved();
    app->DebugPlayTest(false);
    EXPECT_TRUE(Exists(programs.Path("game.ended")));
    EXPECT_TRUE(Exists(programs.Path("debugger.ended")));
    EXPECT_EQ(Arguments("game.args"), (std::vector<std::string>{PlayTestFile(), "--debug", "--log"}));
    // No argument at all, not even an empty one.
    EXPECT_EQ(TempFolder::ReadText(programs.Path("debugger.args")), "0\n");
    EXPECT_FALSE(Exists(PlayTestFile()));
}

TEST_F(EditorPlayTestTest, MissingGameIsReportedAndLosesNothing)
{
    InstallStandIn("Lintrel", kDebuggerStandIn);
    CutLRoom(*map);
    map->MarkSaved();
    int32_t brushes = map->brushes.Count();
    app->SetFullscreen(true);
    {
        LogLines log;
        app->PlayTest(false);
        // The path looked for is named, in the log and in a message box.
        EXPECT_EQ(log.Count("failed to load process "), 1);
        EXPECT_EQ(log.Count("/Gantry"), 1);
    }
    EXPECT_FALSE(Exists(PlayTestFile()));
    EXPECT_TRUE(app->IsFullscreen());
    EXPECT_TRUE(map->IsAtSavePoint());
    EXPECT_EQ(map->brushes.Count(), brushes);
    // A debug play without the game is reported the same way and starts no
    // debugger that would only be ended again.
    {
        LogLines log;
        app->DebugPlayTest(false);
        EXPECT_EQ(log.Count("failed to load process "), 1);
        EXPECT_EQ(log.Count("/Gantry"), 1);
    }
    EXPECT_FALSE(Exists(programs.Path("debugger.args")));
    EXPECT_FALSE(Exists(PlayTestFile()));
    EXPECT_TRUE(map->IsAtSavePoint());
}

TEST_F(EditorPlayTestTest, UnwritableMapStartsNothing)
{
    InstallBoth();
    CutLRoom(*map);
    map->MarkSaved();
    struct Case {
        const char* name;
        const char* logged;
    };
    for (const Case& c : {Case{"no user folder", "Failed to create playtest map file"},
                          Case{"too few brushes", "Failed to export map"}}) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "no user folder")
            SetUserFolder(String::StringFromCStr(user.Path("missing").c_str()));
        else {
            SetUserFolder(user.FolderString());
            map->brushes.Clear();
        }
        LogLines log;
        app->PlayTest(false);
        EXPECT_EQ(log.Count(c.logged), 1);
        EXPECT_FALSE(Exists(programs.Path("game.args")));
    }
}
