// The autosave on a scripted clock, without a window: the countdown per map,
// the file under the base folder (its bytes against the map saved directly,
// its digest against Python's hashlib), the skip of an unchanged map and the
// freeze while a script reload holds the packages.
// gtest first: the X11 headers behind the application define names it uses.
#include <gtest/gtest.h>

#include "Zembra2/app/EditorApp.h"

#include "Core/IO/FileSystem.h"
#include "Core/IO/MemoryStream.h"
#include "engine/map/MapInfo.h"
#include "tests/Support/OracleProcess.h"
#include "tests/Support/TempFolder.h"
#include "tests/editor/map/EdMapFixture.h"

#include <string>
#include <vector>

namespace {

class EditorAutosaveTest : public EdMapTest {
protected:
    void SetUp() override
    {
        EdMapTest::SetUp();
        savedBase = GetBaseFolder();
        SetBaseFolder(folder.FolderString());
        app = new EditorApp();
        app->AddRef();
        map->filePath = String::StringFromCStr("maps/Harbour.xmap");
        app->currentMap = map;
        app->maps.Add(map);
        Vars()->autosaveTimeSeconds = 10.0f;
    }
    void TearDown() override
    {
        app->FlushMainThreadWork();
        app->currentMap = nullptr;
        app->maps.Clear();
        app->Release();
        SetBaseFolder(savedBase);
        EdMapTest::TearDown();
    }

    Engine::MapInfo::EditorVars* Vars() { return static_cast<Engine::MapInfo*>(map->FindMapInfo())->editor.target; }
    // One frame of the tick's autosave step; a started autosave is run and
    // its completion handed back before the call returns.
    bool Tick(float dt)
    {
        bool started = app->TickAutosave(map.Get(), dt);
        app->FlushMainThreadWork();
        return started;
    }
    std::string AutosaveFile() const { return folder.Path("autosave/autosave_Harbour.xmap"); }
    std::vector<unsigned char> SavedDirectly()
    {
        RefPtr<MemoryStream> stream(new MemoryStream());
        EXPECT_TRUE(map->Save(stream.Get()));
        return std::vector<unsigned char>(stream->GetData(), stream->GetData() + stream->GetSize());
    }

    TempFolder folder;
    String savedBase;
    EditorApp* app = nullptr;
};

TEST_F(EditorAutosaveTest, PathUnderBaseFolderNamedAfterTheMap)
{
    struct Case {
        const char* mapPath;
        const char* file;
    } cases[] = {
        { "maps/Harbour.xmap", "autosave/autosave_Harbour.xmap" },
        { "*new1", "autosave/autosave__new1.xmap" },
        { "a\\b/x*y.pfab", "autosave/autosave_x_y.xmap" },
        { "plain", "autosave/autosave_plain.xmap" },
        // The first map of a run has no path: it is named as its title.
        { "", "autosave/autosave__new.xmap" },
        { "..", "autosave/autosave__new.xmap" },
        { "maps/a..b.xmap", "autosave/autosave_a__b.xmap" },
        { "c:/maps/x:y.xmap", "autosave/autosave_x_y.xmap" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::string(EditorApp::AutosavePath(String::StringFromCStr(c.mapPath)).CStr()), folder.Path(c.file))
            << c.mapPath;
}

TEST_F(EditorAutosaveTest, WritesAfterIntervalAndSkipsUnchangedMap)
{
    EXPECT_FALSE(Tick(4.0f));
    EXPECT_FALSE(Tick(5.5f));
    EXPECT_FALSE(OracleProcess::ReadFile(AutosaveFile()).size());
    EXPECT_TRUE(Tick(0.5f));  // 10 s reached
    EXPECT_EQ(app->autosaveReady, 1);

    std::vector<unsigned char> written = OracleProcess::ReadFile(AutosaveFile());
    EXPECT_EQ(written, SavedDirectly());
    std::string hashlib = OracleProcess::Run("/usr/bin/python3 -c \"import hashlib,sys; "
                                             "print(hashlib.md5(open(sys.argv[1],'rb').read()).hexdigest(), end='')\" " +
                                             AutosaveFile());
    EXPECT_EQ(std::string(map->autosaveDigest.CStr()), hashlib);
    EXPECT_EQ(folder.Names(folder.Path("autosave")), "autosave_Harbour.xmap");

    // Unchanged: the next interval starts a job that writes nothing.
    std::remove(AutosaveFile().c_str());
    EXPECT_FALSE(Tick(9.0f));
    EXPECT_TRUE(Tick(1.0f));
    EXPECT_TRUE(OracleProcess::ReadFile(AutosaveFile()).empty());

    // Changed: written again, and the interval shortened in between takes
    // effect at once.
    Vars()->autoLightHintHeight = 9.0f;
    Vars()->autosaveTimeSeconds = 2.0f;
    EXPECT_FALSE(Tick(1.0f));
    EXPECT_TRUE(Tick(1.0f));
    EXPECT_EQ(OracleProcess::ReadFile(AutosaveFile()), SavedDirectly());
}

TEST_F(EditorAutosaveTest, NoAutosaveWhenDisabledOrFrozen)
{
    Vars()->autosaveTimeSeconds = 0.0f;
    EXPECT_FALSE(Tick(1e6f));

    // A script reload holding the packages freezes the countdown.
    Vars()->autosaveTimeSeconds = 10.0f;
    EXPECT_FALSE(Tick(6.0f));
    map->scriptReloadSnapshot.Reset(new EdScriptReloadSnapshot);
    EXPECT_FALSE(Tick(100.0f));
    EXPECT_FLOAT_EQ(app->AutosaveCountdown(map.Get()), 4.0f);
    map->scriptReloadSnapshot.Reset();

    // One at a time: while an autosave runs no other starts.
    app->autosaveReady = 0;
    EXPECT_FALSE(Tick(100.0f));
    app->autosaveReady = 1;
    EXPECT_TRUE(Tick(4.0f));

    // A save starts the full interval again.
    EXPECT_FALSE(Tick(5.0f));
    app->RestartAutosave(map.Get());
    EXPECT_FALSE(Tick(9.0f));
    EXPECT_TRUE(Tick(1.0f));
}

TEST_F(EditorAutosaveTest, FailedCreateKeepsDigestUnsetAndRetries)
{
    // A file where the folder should be: the autosave cannot be created.
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("autosave"), "in the way"));
    EXPECT_TRUE(Tick(10.0f));
    EXPECT_TRUE(map->autosaveDigest.IsEmpty());
    EXPECT_EQ(CountLogged("autosave failed: can't create "), 1);

    std::remove(folder.Path("autosave").c_str());
    EXPECT_TRUE(Tick(10.0f));
    EXPECT_EQ(OracleProcess::ReadFile(AutosaveFile()), SavedDirectly());
    EXPECT_EQ(CountLogged("autosaved "), 1);
}

}  // namespace
