/*
 * Checks that the classes and structs which scripts declare as native agree with the engine's own
 * records. Most tests start an EngineTestGame, on script text added before Start or on the game
 * data folder, and then compare the compiled module, the log and the class method tables with the
 * layouts the engine reports. One test builds a script module by hand, and the last runs the
 * engine host as a separate process. Anything read through GetEngineRoot has to be used while the
 * game object still exists.
 */
#include "Core/IO/MemoryStream.h"
#include "engine/natives/EngineScriptLayouts.h"
#include "engine/scripthost/EngineServices.h"
#include "engine/scripthost/Mods.h"
#include "tests/engine/scripthost/EngineTestGame.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// The smallest pair that links: MapInfo names Core::Object as its base, so both have to be
// declared, and the linked count expected below is 2.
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
    // Read before any game exists, so that the check after the inner scope can tell whether the
    // same pointer came back.
    void** ownTable = GetClassMethodTable(mapInfo);
    {
        // The inner scope is part of the test: the game's destructor at its end is what shuts the
        // engine down and unlinks the classes.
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
        // The two directions of the link. The engine class uses the script vtable as its method
        // table, and the word four places (32 bytes) before the vtable's address holds the
        // ClassInfo pointer as an integer.
        EXPECT_EQ(GetClassMethodTable(mapInfo), reinterpret_cast<void**>(vtable));
        EXPECT_EQ(reinterpret_cast<ClassInfo*>(uintptr_t(vtable[-4])), mapInfo);
        EXPECT_EQ(root->module->GetClassVTable(Name::FromCStr("Engine::Render3D")), nullptr);
    }
    EXPECT_EQ(GetClassMethodTable(mapInfo), ownTable);
}

TEST(EngineScriptClasses, ScriptDeclarationsMustMatchTheNativeRecords)
{
    // Built from sizeof and alignof, so the expected message follows ModInfo when the record
    // changes.
    std::string modInfoSize = std::to_string(sizeof(Engine::ModInfo)) + "/" + std::to_string(alignof(Engine::ModInfo));
    struct Case {
        std::string source;
        std::string message;
    };
    // Each source breaks one rule and must stop the compile with its own message. In the Time case
    // two ushorts and four bytes make 4 + 4 = 8 bytes with alignment 2, against the native 10/2,
    // so only the size is wrong there.
    for (const Case& c : {
             Case{ "namespace Core { native class Object { native int bogus; } }\n", "native member not found: bogus" },
             Case{ "namespace Engine { native struct ModInfo { int a; } }\n",
                   "native struct size/alignment mismatch: Engine::ModInfo (script: 4/4 native: " + modInfoSize + ")" },
             Case{ "native struct Time { ushort year; ushort ms; byte h, m, s, d; }\n",
                   "native struct size/alignment mismatch: Time (script: 8/2 native: 10/2)" },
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

// Only the size and alignment of a native struct are checked, not its names.
TEST(EngineScriptClasses, NativeStructFieldNamesAreTheScriptsOwn)
{
    EngineTestGame game;
    game.AddScript("globals.script", kGlobalsScript);
    // Two ushorts and six bytes give 4 + 6 = 10 with alignment 2, the native 10/2 from the
    // mismatch message above, so the declaration passes under other names.
    game.AddScript("classes.script", "native struct Time { ushort a; ushort b; byte c, d, e, f, g, h; }\n");
    game.Start();
    EXPECT_TRUE(GetScriptsCompiled());
}

namespace {

// Searches the module's type list linearly for a struct or class with the full name, namespaces
// included. Returns null when the module has no type list or no match, so callers assert before
// using the result.
const DataType* FindScriptType(const ScriptModule& module, const char* name)
{
    const Array<DataType*>* types = module.GetTypes();
    if (!types)
        return nullptr;
    for (const DataType* type : *types)
        if ((type->kind == Kind_Struct || type->kind == Kind_Class) && type->name == String::StringFromCStr(name))
            return type;
    return nullptr;
}

} // namespace

// Registering an engine class again with other values leaves the engine's
// record in force: the script class still takes the native size and offsets.
TEST(EngineScriptClasses, TheFirstRegistrationOfAClassStays)
{
    // Static storage keeps the table off the stack, and the actor pointer found below points into
    // it.
    static ScriptClassLayout classes[kScriptClassCount];
    GetScriptClassLayouts(classes, kScriptClassCount);
    const ScriptClassLayout* actor = nullptr;
    for (const ScriptClassLayout& layout : classes)
        if (std::string(layout.name) == "Engine::Actor")
            actor = &layout;
    ASSERT_NE(actor, nullptr);
    // Stays -1 if the engine's table has no scale member, which makes the offset comparison at the
    // end fail instead of passing by chance.
    int32_t scaleOffset = -1;
    for (int32_t m = 0; m < actor->memberCount; m++)
        if (std::string(actor->members[m].name) == "scale")
            scaleOffset = actor->members[m].offset;

    EngineTestGame game;
    game.AddScript("globals.script", kGlobalsScript);
    game.Start();
    // A module of the test's own, apart from the game's. It is declared after the game, so its
    // reference is dropped before the engine shuts down.
    RefPtr<ScriptModule> module(new ScriptModule(3));
    RegisterEngineClasses(*module);
    // Must come after RegisterEngineClasses: the test is about the second registration losing,
    // here one that gives 16 bytes and alignment 4.
    module->RegisterClass("Engine::Actor", 16, 4, nullptr, nullptr);
    // The script declares scale alone, without the members around it, so the offset compared below
    // has to come from the engine's registration and not from the order of declaration.
    MemoryStream source("namespace Core { native class Object { } }\n"
                        "namespace Engine { native class Actor : Core::Object { native float scale; } }\n");
    ASSERT_TRUE(module->AddSource(source, String::StringFromCStr("actor.script")));
    ASSERT_TRUE(module->Compile(0));
    const DataType* type = FindScriptType(*module, "Engine::Actor");
    ASSERT_NE(type, nullptr);
    EXPECT_GE(type->size, actor->size);
    const TypeMember* scale = type->FindMember(String::StringFromCStr("scale"));
    ASSERT_NE(scale, nullptr);
    EXPECT_EQ(scale->offset, scaleOffset);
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


// The game's scripts declare every engine record and every member the
// engine binds: each record is compiled with the engine's size and
// alignment, and each bound member sits at the engine's offset.
TEST(EngineScriptClasses, GameScriptsDeclareEveryRecordAndBoundMember)
{
    ScriptStructLayout structs[64];
    int32_t structCount = GetScriptStructLayouts(structs, 64);
    const char* const expectedOrder[] = {
        "Engine::MapInfo::Stats", "Engine::PhysActor::Collision", "Engine::PhysActor::Movement",
        "Engine::PhysActor::RigidPoint", "Engine::PhysActor::RigidLink", "Engine::PhysActor::RigidContact",
        "Engine::PhysActor::RigidParticle", "Engine::PhysActor::Controller", "Engine::PhysActor::Senses",
        "Engine::PhysActor::DamageInfo", "Engine::PhysActor::BumpInfo", "Engine::PhysActor::Physics",
        "Engine::PhysActor::Health", "Engine::PhysActor::ThinkInfo", "Engine::PhysActor::StartLerpInfo",
        "Engine::Actor::EditorVars", "Engine::Actor::RenderInfo", "Engine::Actor::AmbientSound",
        "Engine::Actor::Corona", "Engine::Actor::StateInfo", "Engine::Actor::StateStack",
        "Engine::Actor::StateThread", "Engine::Actor::TraceResult", "Engine::Mover::Keyframe",
        "Engine::NavAgent::Navigation", "InputEvent", "Engine::CustomRender::CustomRenderParams",
        "Engine::Render3D::Vertex", "Engine::LightmapRaycastData", "Engine::RenderTexture2D::Event",
        "Engine::Light::DynamicEffect", "Engine::DynamicLight::CascadeInfo", "Engine::DynamicLight::CascadeData",
        "Time", "raw_png_image", "Engine::ModInfo",
    };
    // Fatal on purpose, since the loop below indexes expectedOrder up to structCount. The 36 names
    // fit the 64 entries passed above; a new record needs its name at the same position in this
    // list.
    ASSERT_EQ(structCount, int32_t(sizeof expectedOrder / sizeof expectedOrder[0]));
    for (int32_t i = 0; i < structCount; i++)
        EXPECT_STREQ(structs[i].name, expectedOrder[i]);

    EngineTestGame game;
    game.Start(4, false, GAME_DATA_DIR);
    ASSERT_TRUE(GetScriptsCompiled());
    const ScriptModule& module = *GetEngineRoot()->module;
    for (int32_t i = 0; i < structCount; i++) {
        const DataType* type = FindScriptType(module, structs[i].name);
        ASSERT_NE(type, nullptr) << structs[i].name;
        // Structs must match exactly, while the class check further down accepts a script class
        // larger than the engine's record.
        EXPECT_EQ(type->size, structs[i].size) << structs[i].name;
        EXPECT_EQ(type->alignment, structs[i].alignment) << structs[i].name;
    }

    static ScriptClassLayout classes[kScriptClassCount];
    int32_t classCount = GetScriptClassLayouts(classes, kScriptClassCount);
    ASSERT_EQ(classCount, kScriptClassCount);
    for (int32_t i = 0; i < classCount; i++) {
        const ScriptClassLayout& layout = classes[i];
        const DataType* type = FindScriptType(module, layout.name);
        ASSERT_NE(type, nullptr) << layout.name;
        EXPECT_GE(type->size, layout.size) << layout.name;
        ClassInfo* classInfo = FindEngineClassInfo(layout.name);
        uint64_t* vtable = module.GetClassVTable(Name::FromCStr(layout.name));
        ASSERT_NE(vtable, nullptr) << layout.name;
        EXPECT_EQ(reinterpret_cast<ClassInfo*>(uintptr_t(vtable[-4])), classInfo) << layout.name;
        // Walks the engine's bound members, not the script's, so further members in a script class
        // are not examined.
        for (int32_t m = 0; m < layout.memberCount; m++) {
            const ScriptMemberOffset& bound = layout.members[m];
            if (std::string(bound.name) == "parent" || std::string(bound.name) == "children")
                continue; // the object tree is reached through natives
            const TypeMember* member = type->FindMember(String::StringFromCStr(bound.name));
            ASSERT_NE(member, nullptr) << layout.name << "::" << bound.name;
            EXPECT_EQ(member->offset, bound.offset) << layout.name << "::" << bound.name;
        }
    }
}

// The engine's own start-up on the game data, in a process of its own where
// nothing registers an engine class beforehand: no error at all.
TEST(EngineScriptClasses, EngineHostStartsOnTheGameDataWithoutErrors)
{
    // The quotes keep paths with spaces whole for the shell, the empty input gives the host end of
    // file at once, and 2>&1 brings its error output into the same text.
    FILE* pipe = popen("'" ENGINE_HOST "' '" GAME_DATA_DIR "' </dev/null 2>&1", "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    // Reads to end of file before pclose; closing earlier could kill a host that is still writing,
    // and the exit status would then be wrong.
    while (size_t got = fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, got);
    EXPECT_EQ(pclose(pipe), 0) << output;
    EXPECT_NE(output.find("scripts compiled: true"), std::string::npos) << output;
    // Matches the lower-case word anywhere in the output, so even a harmless line containing it
    // fails the test.
    EXPECT_EQ(output.find("error"), std::string::npos) << output;
    // Shows that the host got as far as its shutdown, beyond merely compiling the scripts.
    EXPECT_NE(output.find("shutting down Geom"), std::string::npos) << output;
}
