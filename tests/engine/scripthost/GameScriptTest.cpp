// The game object with its script class: the save slots a scripted game
// lists, trigger events reaching its script, the overlay and input routed
// to an actor, the user configuration and the save-game callbacks.
#include "engine/classes/EngineClasses.h"

#include "Core/IO/FileSystem.h"
#include "Core/Reflect/ClassInfo.h"
#include "engine/scripthost/EngineRoot.h"
#include "engine/world/GameObject.h"
#include "engine/world/Runtime.h"
#include "tests/engine/map/SaveSlotFiles.h"
#include "tests/engine/scripthost/ScriptGameStarter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using GameScriptTest = SaveFolderTest;

// A game class and a HUD actor written in script over the native classes
// they derive from.
constexpr const char* kGameScene =
    "namespace Core { native class Object { native int flags; } }\n"
    "namespace Engine {\n"
    "native class Render2D : Core::Object { }\n"
    "native class Actor : Core::Object {\n"
    "    native float scale;\n"
    "    void RenderHUD(Engine::Render2D canvas) { }\n"
    "}\n"
    "native class Game : Actor { native raw Core::Object routeInput; native int difficulty; }\n"
    "}\n"
    "class MyGame : Engine::Game {\n"
    "    void OnTriggerEvent(name event, Core::Object instigator) {\n"
    "        difficulty = difficulty + 1;\n"
    "        if (instigator == this) difficulty = difficulty + 100;\n"
    "    }\n"
    "}\n"
    "class Hud : Engine::Actor { override void RenderHUD(Engine::Render2D canvas) { scale = scale + 1.0; } }\n";

// Makes an object by its registered class name and holds it as C. The cast is unchecked, so the
// named class must be C or derive from it: "Hud" is a script class but is held as its native base
// Engine::Actor. Callers assert the result before using it.
template<class C>
ObjectPtr<C> Create(const char* className)
{
    return ObjectPtr<C>(static_cast<C*>(ClassRegistry::CreateObject(Name::FromCStr(className))));
}

TEST_F(GameScriptTest, ScriptedGameListsItsSlotsAndReceivesTriggerEvents)
{
    ScriptGame game(kGameScene);
    ASSERT_TRUE(game.Compiled());
    StringVariable("game_class").value = String::StringFromCStr("MyGame");
    // Takes the compiled module, so it comes after the compile check and before any event is
    // raised.
    Engine::Actor::BindScriptEvents(*GetEngineRoot()->module);
    // 29 is the length of the text in bytes: 7 for the title, 1 for the line break and 21 for the
    // rest. The first line comes back as the slot's title, what follows as its info.
    WriteSave(folder.Path("saves/save2.save"), "Harbour\nChapter 3, 41 minutes", 29);
    TempFolder::WriteText(folder.Path("saves/save2.thumbnail"), "png");

    Engine::Game* created = Engine::CreateGameObject();
    ASSERT_NE(created, nullptr);
    EXPECT_TRUE(created->HasScriptClass());
    Array<String> titles, infos, saves, thumbnails;
    Engine::ScanSaves(titles, infos, saves, thumbnails);
    ASSERT_EQ(titles.Count(), 14);
    for (int32_t i = 0; i < 14; i++) {
        // Slots 0 and 1 are quick saves, 2 and 3 automatic ones, the rest carry no suffix. save2
        // is slot 6, the only one with a file.
        std::string want = i == 6 ? "Harbour" : std::string("--- Empty ---") + (i < 2 ? " (quick)" : i < 4 ? " (auto)" : "");
        EXPECT_STREQ(titles[i].CStr(), want.c_str()) << i;
        // An empty slot still reports the path its save would have; only its thumbnail stays
        // empty.
        EXPECT_EQ(std::string(saves[i].CStr()), Expected("", Engine::kSaveSlotNames[i], ".save")) << i;
        EXPECT_EQ(thumbnails[i].IsEmpty(), i != 6) << i;
    }
    EXPECT_STREQ(infos[6].CStr(), "Chapter 3, 41 minutes");

    // The event name first, the instigator second.
    created->difficulty = 0;
    // Starting from 0, the script adds 1 for the call and 100 because the instigator is the game
    // itself, giving 101. The null instigator below adds only 1, giving 102.
    created->RaiseTriggerEvent(Name::FromCStr("Open"), created);
    EXPECT_EQ(created->difficulty, 101);
    created->RaiseTriggerEvent(Name::FromCStr("Open"), nullptr);
    EXPECT_EQ(created->difficulty, 102);

    // The overlay goes to the routed actor's script RenderHUD, with the
    // canvas transform back at no offset and scale 1.
    ObjectPtr<Engine::Actor> hud = Create<Engine::Actor>("Hud");
    ObjectPtr<Engine::Render2D> canvas = Create<Engine::Render2D>("Engine::Render2D");
    ASSERT_TRUE(hud && canvas);
    created->canvas = canvas;
    // Values unlike the defaults, so the checks below show that drawing the overlay really resets
    // the transform.
    canvas->states[0].scale = Geom::Vec2{ 3, 3 };
    canvas->states[0].align = Geom::Vec2{ 0.5f, 0.5f };
    // The script override adds 1 to this native field on each call, so it counts the calls as seen
    // from C++.
    hud->scale = 0;
    created->RenderOverlay();
    EXPECT_EQ(hud->scale, 0.0f) << "no routed actor";
    created->routeInput = hud.Get();
    created->RenderOverlay();
    EXPECT_EQ(hud->scale, 1.0f);
    EXPECT_EQ(canvas->states[0].scale.x, 1.0f);
    EXPECT_EQ(canvas->states[0].align.x, 0.0f);
    // The script declares this field raw and it was set from a bare pointer, so it is cleared
    // while hud still exists.
    created->routeInput = nullptr;
    created->canvas = ObjectPtr<Engine::Render2D>();

    // A native game has no script to call.
    StringVariable("game_class").value = String::StringFromCStr("Engine::Game");
    Engine::Game* native = Engine::CreateGameObject();
    ASSERT_NE(native, nullptr);
    native->RaiseTriggerEvent(Name::FromCStr("Open"), native);
    // 2 is the value a new native game starts with; the event leaves it alone.
    EXPECT_EQ(native->difficulty, 2);
    EXPECT_FALSE(native->ConsoleCommand(String::StringFromCStr("god")));
    EXPECT_EQ(native->GetConsoleCommands().Count(), 0);
    // The script objects go before the program that holds their classes.
    hud = ObjectPtr<Engine::Actor>();
    canvas = ObjectPtr<Engine::Render2D>();
    game.Stop();
}

TEST_F(GameScriptTest, SaveConfigAndSaveGameCallbacks)
{
    ScriptGame game("");
    ObjectPtr<Engine::Game> native = Create<Engine::Game>("Engine::Game");
    ASSERT_TRUE(native);
    native->SaveConfig();
    std::ifstream saved(folder.Path("user.cfg"));
    std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("s_mastervol"), std::string::npos);
    EXPECT_EQ(text.find("s_reload_sdefs"), std::string::npos) << "only variables saved to the user configuration";
    EXPECT_EQ(game.Logged("Failed to save user configuration"), 0);
    // The folder does not exist, so the file cannot be written: the failure is logged once and the
    // call still returns.
    SetConfigFolder(String::StringFromCStr(folder.Path("no/such/folder").c_str()));
    native->SaveConfig();
    EXPECT_EQ(game.Logged("Failed to save user configuration"), 1);

    Engine::Runtime::Create();
    std::vector<std::string> calls;
    // Both lambdas hold a reference to calls, which therefore has to outlive the runtime that
    // keeps them.
    Engine::GetRuntime()->loadGame = Delegate<void(const String&)>::FromLambda(
        [&calls](const String& path) { calls.push_back(std::string("load ") + path.CStr()); });
    Engine::GetRuntime()->saveGame = Delegate<void(const String&)>::FromLambda(
        [&calls](const String& path) { calls.push_back(std::string("save ") + path.CStr()); });
    Engine::Game::SaveGameFile(String::StringFromCStr("saves/quick.save"));
    Engine::Game::LoadGameFile(String::StringFromCStr("saves/auto.save"));
    Engine::Runtime::Destroy();
    // With the runtime gone there is no callback to reach: the call must do nothing, and "nowhere"
    // must not appear in calls.
    Engine::Game::LoadGameFile(String::StringFromCStr("nowhere"));
    EXPECT_EQ(calls, (std::vector<std::string>{ "save saves/quick.save", "load saves/auto.save" }));
    native = ObjectPtr<Engine::Game>();
    game.Stop();
}

// A paused game moves the listener out of hearing range.
TEST_F(GameScriptTest, PausedGameMovesTheListenerAway)
{
    ScriptGame game("");
    StringVariable("game_class").value = String::StringFromCStr("Engine::Game");
    Engine::Game* created = Engine::CreateGameObject();
    ASSERT_NE(created, nullptr);
    auto runtime = std::make_unique<Engine::Runtime>();
    created->paused = true;
    // The runtime is never handed the game; it finds the paused one itself and ignores the
    // position passed in.
    runtime->UpdateListener(Geom::Vec3{ 1, 2, 3 }, Geom::Mat3::Identity);
    EXPECT_EQ(runtime->listenerPosition.x, 1e10f);
    EXPECT_EQ(runtime->listenerPosition.z, 1e10f);
    created->paused = false;
    // Pausing does not stick to the listener: the next update after it uses the given position
    // again.
    runtime->UpdateListener(Geom::Vec3{ 1, 2, 3 }, Geom::Mat3::Identity);
    EXPECT_EQ(runtime->listenerPosition.y, 2.0f);
    // The runtime consults the game object, so it goes before the game is stopped.
    runtime.reset();
    game.Stop();
}

} // namespace
