#include "engine/EngineScriptLayouts.h"
#include "engine/Mods.h"
#include "tests/engine/EngineTestGame.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

constexpr const char* kObjectAndMapInfo =
    "namespace Core { native class Object { native int flags; } }\n"
    "namespace Engine { native class MapInfo : Core::Object { native float nearClip; native float farClip; } }\n";

bool Logged(const EngineTestGame& game, const std::string& text)
{
    return game.log->Count(text.c_str()) > 0;
}

} // namespace

// Declared classes are joined both ways; undeclared ones (Engine::Render3D
// among them) stay unlinked, and unbinding gives the class its own table back.
TEST(EngineScriptClasses, LinksDeclaredClassesBothWaysAndUnlinksOnShutdown)
{
    ClassInfo* mapInfo = FindEngineClassInfo("Engine::MapInfo");
    ASSERT_NE(mapInfo, nullptr);
    void** ownTable = GetClassMethodTable(mapInfo);
    {
        EngineTestGame game;
        game.AddScript("globals.script", kGlobalsScript);
        game.AddScript("classes.script", kObjectAndMapInfo);
        game.Start();
        ASSERT_TRUE(GetScriptsCompiled());
        EngineRoot* root = GetEngineRoot();
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->linkedClasses.Count(), 2);
        uint64_t* vtable = root->module->GetClassVTable(Name::FromCStr("Engine::MapInfo"));
        ASSERT_NE(vtable, nullptr);
        EXPECT_EQ(GetClassMethodTable(mapInfo), reinterpret_cast<void**>(vtable));
        EXPECT_EQ(reinterpret_cast<ClassInfo*>(uintptr_t(vtable[-4])), mapInfo);
        EXPECT_EQ(root->module->GetClassVTable(Name::FromCStr("Engine::Render3D")), nullptr);
    }
    EXPECT_EQ(GetClassMethodTable(mapInfo), ownTable);
}

TEST(EngineScriptClasses, ScriptDeclarationsMustMatchTheNativeRecords)
{
    std::string modInfoSize = std::to_string(sizeof(Engine::ModInfo)) + "/" + std::to_string(alignof(Engine::ModInfo));
    struct Case {
        std::string source;
        std::string message;
    };
    for (const Case& c : {
             Case{ "namespace Core { native class Object { native int bogus; } }\n", "native member not found: bogus" },
             Case{ "namespace Engine { native struct ModInfo { int a; } }\n",
                   "native struct size/alignment mismatch: Engine::ModInfo (script: 4/4 native: " + modInfoSize + ")" },
             Case{ "namespace Engine { native class Nowhere { } }\n", "native class not found: Engine::Nowhere" },
         }) {
        EngineTestGame game;
        game.AddScript("globals.script", kGlobalsScript);
        game.AddScript("classes.script", c.source);
        game.Start();
        EXPECT_FALSE(GetScriptsCompiled()) << c.source;
        EXPECT_TRUE(Logged(game, c.message)) << c.source;
    }
}

// The game's own scripts declare the engine classes to match the native
// records: they compile and every declared class is linked.
TEST(EngineScriptClasses, GameScriptsDeclareTheEngineClasses)
{
    EngineTestGame game;
    game.Start(4, false, GAME_DATA_DIR);
    ASSERT_TRUE(GetScriptsCompiled());
    EngineRoot* root = GetEngineRoot();
    ASSERT_NE(root, nullptr);
    for (const char* name : { "Core::Object", "Core::Package", "Engine::Actor", "Engine::MapInfo", "Engine::Game" }) {
        ClassInfo* classInfo = FindEngineClassInfo(name);
        uint64_t* vtable = root->module->GetClassVTable(Name::FromCStr(name));
        ASSERT_NE(vtable, nullptr) << name;
        EXPECT_EQ(reinterpret_cast<ClassInfo*>(uintptr_t(vtable[-4])), classInfo) << name;
    }
    // The test binary registers Engine::MapInfo itself, which the class table reports.
    EXPECT_EQ(game.log->Count("error"), game.log->Count("class already registered: `Engine::MapInfo'"));
}

// The engine's own start-up on the game data, in a process of its own where
// nothing registers an engine class beforehand: no error at all.
TEST(EngineScriptClasses, EngineHostStartsOnTheGameDataWithoutErrors)
{
    FILE* pipe = popen("'" ENGINE_HOST "' '" GAME_DATA_DIR "' </dev/null 2>&1", "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    while (size_t got = fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, got);
    EXPECT_EQ(pclose(pipe), 0) << output;
    EXPECT_NE(output.find("scripts compiled: true"), std::string::npos) << output;
    EXPECT_EQ(output.find("error"), std::string::npos) << output;
    EXPECT_NE(output.find("shutting down Geom"), std::string::npos) << output;
}
