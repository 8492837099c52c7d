#include "engine/EngineScriptLayouts.h"
#include "engine/Mods.h"
#include "tests/engine/EngineTestGame.h"

#include <gtest/gtest.h>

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
