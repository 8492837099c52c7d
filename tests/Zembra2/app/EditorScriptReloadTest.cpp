// The script reload on a running engine: two open maps with an actor of a
// script class and a brush actor, scripts rewritten on disk between reloads.
// The actors come back made of the new classes with their values, the undo
// histories go, a modified map is autosaved first; a map without containers
// blocks the reload; a failed compile leaves the maps empty but keeps their
// content for the next reload, and such a map is never saved over its file.
// gtest first: the X11 headers behind the application define names it uses.
#include <gtest/gtest.h>

#include "Zembra2/app/EditorApp.h"

#include "Core/IO/MemoryStream.h"
#include "Core/Reflect/ClassInfo.h"
#include "editor/map/EdMap.h"
#include "editor/map/MapActors.h"
#include "engine/map/MapInfo.h"
#include "tests/Support/OracleProcess.h"
#include "Core/IO/FileSystem.h"
#include "tests/engine/scripthost/ScriptGameStarter.h"

#include <string>

namespace {

constexpr const char* kPrelude = "namespace Core { native class Object { native uint flags; } }\n"
                                 "namespace Engine { native class Actor : Core::Object { native float scale; } }\n";
constexpr const char* kCrateBefore = "class Crate : Engine::Actor { int hits; }\n";
// A field before the old one moves it: the reloaded object must still hold
// its value under the name.
constexpr const char* kCrateAfter = "class Crate : Engine::Actor { float weight; int hits; }\n";
constexpr const char* kBroken = "class Crate : Engine::Actor { int hits; Missing m; }\n";

std::string Scripts(const char* classes) { return std::string(kPrelude) + classes; }

class EditorScriptReloadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(game.Compiled()) << game.LogText();
        app = new EditorApp();
        app->AddRef();
        for (const char* path : { "maps/Dock.xmap", "maps/Yard.xmap" }) {
            RefPtr<EdMap> map(new EdMap(nullptr, nullptr));
            map->filePath = String::StringFromCStr(path);
            AddCrate(map.Get(), 7);
            AddBrushActor(map.Get());
            map->MarkSaved();
            app->maps.Add(map);
        }
        app->currentMap = app->maps[0];
    }
    void TearDown() override
    {
        app->FlushMainThreadWork();
        app->currentMap = nullptr;
        app->maps.Clear();
        app->Release();
        game.Stop();
    }
    // A file in the game folder, which is also the base folder.
    static std::string GamePath(const char* name) { return std::string(GetBaseFolder().CStr()) + "/" + name; }

    static void AddCrate(EdMap* map, int hits)
    {
        Core::Object* crate = map->mapContainer->CreateObject(Name::FromCStr("Crate"), false);
        ASSERT_NE(crate, nullptr);
        ASSERT_TRUE(MapActors::SetInt(crate, "hits", hits));
    }
    // A brush actor naming brush 3, linked to it.
    static void AddBrushActor(EdMap* map)
    {
        while (map->brushes.Count() < 4)
            map->brushes.Add(RefPtr<EdBrush>(new EdBrush));
        Core::Object* brush = map->mapContainer->CreateObject(Name::FromCStr("Engine::Brush"), false);
        ASSERT_NE(brush, nullptr);
        ASSERT_TRUE(MapActors::SetInt(brush, "mapBrush", 3));
        map->brushes[3]->actor = brush;
    }
    static Core::Object* FindChild(EdMap* map, const char* className)
    {
        for (const ObjectPtr<Core::Object>& child : map->mapContainer->children)
            if (child->GetClass()->classId == Name::FromCStr(className))
                return child.Get();
        return nullptr;
    }
    // The map holds its crate with that value, made of the current classes,
    // and brush 3 is linked to the container's brush actor.
    static void ExpectRestored(EdMap* map, int hits, bool newClass)
    {
        SCOPED_TRACE(map->filePath.CStr());
        EXPECT_FALSE(map->scriptReloadSnapshot);
        Core::Object* crate = FindChild(map, "Crate");
        ASSERT_NE(crate, nullptr);
        EXPECT_EQ(MapActors::GetInt(crate, "hits", -1), hits);
        EXPECT_EQ(crate->GetClass()->FindProperty(Name::FromCStr("weight"), false) != nullptr, newClass);
        Core::Object* brush = FindChild(map, "Engine::Brush");
        ASSERT_NE(brush, nullptr);
        EXPECT_EQ(map->brushes[3]->actor.Get(), brush);
        EXPECT_NE(map->FindMapInfo(), nullptr);
    }
    EdMap* Map(int index) { return app->maps[index].Get(); }

    ScriptGame game{ Scripts(kCrateBefore), 2, std::string() };
    EditorApp* app = nullptr;
};

TEST_F(EditorScriptReloadTest, ActorsTakeTheNewClassesAndUndoIsCleared)
{
    // The current map is modified: it is autosaved before the reload.
    static_cast<Engine::MapInfo*>(Map(0)->FindMapInfo())->editor.target->autosaveTimeSeconds = 300.0f;
    Map(0)->AddActor(Name::FromCStr("Crate"), { 1, 2, 3 }, true);
    ASSERT_TRUE(Map(0)->CanUndo());
    Map(1)->AddActor(Name::FromCStr("Engine::Actor"), { 0, 0, 0 }, true);
    Core::Object* oldCrate = FindChild(Map(1), "Crate");

    game.Rewrite(Scripts(kCrateAfter));
    ASSERT_TRUE(app->ReloadScripts()) << game.LogText();

    for (int i = 0; i < 2; i++) {
        ExpectRestored(Map(i), 7, true);
        EXPECT_FALSE(Map(i)->CanUndo());
        EXPECT_FALSE(Map(i)->CanRedo());
    }
    EXPECT_NE(FindChild(Map(1), "Crate"), oldCrate);
    // The added crate came back too; the map stays modified after its
    // history went.
    EXPECT_EQ(Map(0)->mapContainer->children.Count(), 3);
    EXPECT_FALSE(Map(0)->IsAtSavePoint());
    std::string autosave = GamePath("autosave/autosave_Dock.xmap");
    EXPECT_FALSE(OracleProcess::ReadFile(autosave).empty()) << game.LogText();
    EXPECT_TRUE(OracleProcess::ReadFile(GamePath("autosave/autosave_Yard.xmap")).empty());
    EXPECT_EQ(game.Logged("failed to deserialize"), 0);
}

// The clipboard holds actors too: after the reload, Paste makes actors of
// the new classes with the copied values, and one undo takes them away.
TEST_F(EditorScriptReloadTest, ClipboardActorsTakeTheNewClassesAndPasteUndoes)
{
    Core::Object* crate = FindChild(Map(0), "Crate");
    ASSERT_TRUE(Map(0)->SelectActor(crate, false, false));
    app->CopySelection();
    ASSERT_TRUE(app->clipboardMap);
    Core::Object* copied = FindChild(app->clipboardMap.Get(), "Crate");
    ASSERT_NE(copied, nullptr);
    Map(0)->RefreshSelection();

    game.Rewrite(Scripts(kCrateAfter));
    ASSERT_TRUE(app->ReloadScripts()) << game.LogText();
    Core::Object* reloaded = FindChild(app->clipboardMap.Get(), "Crate");
    ASSERT_NE(reloaded, nullptr);
    EXPECT_NE(reloaded, copied);
    EXPECT_NE(reloaded->GetClass()->FindProperty(Name::FromCStr("weight"), false), nullptr);
    EXPECT_FALSE(app->clipboardMap->scriptReloadSnapshot);

    const int32_t before = Map(0)->mapContainer->children.Count();
    app->Paste();
    ASSERT_EQ(Map(0)->mapContainer->children.Count(), before + 1);
    Core::Object* pasted = Map(0)->mapContainer->children.Last().Get();
    EXPECT_EQ(pasted->GetClass(), reloaded->GetClass());
    EXPECT_EQ(MapActors::GetInt(pasted, "hits", -1), 7);
    app->UndoEdit();
    EXPECT_EQ(Map(0)->mapContainer->children.Count(), before);
}

TEST_F(EditorScriptReloadTest, MapWithoutPackagesBlocksTheReload)
{
    Map(0)->AddActor(Name::FromCStr("Crate"), { 1, 2, 3 }, true);
    Core::Object* crate = FindChild(Map(0), "Crate");
    Map(1)->metaContainer = nullptr;

    EXPECT_FALSE(app->ReloadScripts());
    EXPECT_EQ(game.Logged("no packages, cannot reload scripts"), 1);
    EXPECT_EQ(FindChild(Map(0), "Crate"), crate);
    EXPECT_TRUE(Map(0)->CanUndo());
    EXPECT_FALSE(Map(0)->scriptReloadSnapshot);
}

TEST_F(EditorScriptReloadTest, FailedCompileKeepsContentForTheNextReload)
{
    game.Rewrite(Scripts(kBroken));
    EXPECT_FALSE(app->ReloadScripts());
    for (int i = 0; i < 2; i++) {
        EXPECT_TRUE(Map(i)->scriptReloadSnapshot);
        EXPECT_EQ(Map(i)->mapContainer->children.Count(), 0);
        EXPECT_EQ(Map(i)->brushes[3]->actor.Get(), nullptr);
    }

    // Emptied, the map is neither autosaved nor saved in the editable
    // format; an export is still written.
    EXPECT_FALSE(app->TickAutosave(Map(0), 1e9f));
    std::string saved = GamePath("Dock.xmap");
    EXPECT_FALSE(app->SaveMapAs(Map(0), String::StringFromCStr(saved.c_str()), 9));
    EXPECT_TRUE(OracleProcess::ReadFile(saved).empty());
    EXPECT_EQ(game.Logged("holds no actors until the scripts reload"), 1);
    std::string exported = GamePath("Dock.t3d");
    EXPECT_TRUE(app->SaveMapAs(Map(0), String::StringFromCStr(exported.c_str()), 9));
    EXPECT_FALSE(OracleProcess::ReadFile(exported).empty());

    // A second failure keeps the first snapshot, not the emptied maps.
    EXPECT_FALSE(app->ReloadScripts());
    game.Rewrite(Scripts(kCrateAfter));
    ASSERT_TRUE(app->ReloadScripts()) << game.LogText();
    for (int i = 0; i < 2; i++)
        ExpectRestored(Map(i), 7, true);
}

TEST_F(EditorScriptReloadTest, UnreadableSnapshotIsKeptAndOtherMapsRestore)
{
    // A snapshot left by an earlier reload that cannot be read back.
    EdScriptReloadSnapshot* broken = new EdScriptReloadSnapshot;
    broken->mapStream = RefPtr<MemoryStream>(new MemoryStream("not a package"));
    broken->metaStream = RefPtr<MemoryStream>(new MemoryStream("nor this"));
    Map(0)->scriptReloadSnapshot.Reset(broken);

    ASSERT_TRUE(app->ReloadScripts());
    EXPECT_EQ(game.Logged("fatal: failed to deserialize packages, reload failed"), 1);
    // The map got default containers and keeps the only copy of its content.
    EXPECT_EQ(Map(0)->scriptReloadSnapshot.Get(), broken);
    EXPECT_NE(Map(0)->FindMapInfo(), nullptr);
    EXPECT_EQ(FindChild(Map(0), "Crate"), nullptr);
    ExpectRestored(Map(1), 7, false);
}

}  // namespace
