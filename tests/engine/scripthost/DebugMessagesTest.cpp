// The requests of the debugger link, one debugger at a time: answers to the
// asking debugger, broadcasts, silence where nothing must come, and files
// read only from inside the mounted folders.
#include "Core/Config/CVar.h"
#include "Core/IO/FileSystem.h"
#include "engine/scripthost/DebugMessages.h"
#include "engine/scripthost/ScriptHost.h"
#include "tests/engine/scripthost/EngineTestGame.h"
#include "tests/engine/scripthost/ScriptDebugServerClient.h"

#include <atomic>
#include <thread>
#include <unistd.h>

namespace {

const char* const kLoopScript =
    "int counter;\n"              // 1
    "int Add(int a, int b)\n"     // 2
    "{\n"                         // 3
    "    return a + b;\n"         // 4
    "}\n"                         // 5
    "void Tick()\n"               // 6
    "{\n"                         // 7
    "    counter = Add(counter, 1);\n" // 8
    "}\n"                         // 9
    "// the end\n";               // 10

class DebugRequestTest : public ::testing::Test {
protected:
    void Start(const std::string& mountPath = "")
    {
        game.AddScript("globals.script", kGlobalsScript);
        game.AddScript("loop.script", kLoopScript);
        game.Set("debug_port", "0");
        game.Start(2, true, mountPath);
        root = GetEngineRoot();
        ASSERT_NE(root, nullptr);
        root->onResume = EngineRoot::Notification::FromLambda([this] { resumes++; });
        int32_t port = 0;
        for (int32_t i = 0; i < 1000 && port == 0; i++) {
            port = BoundPort(root->listener);
            if (port == 0)
                usleep(10000);
        }
        ASSERT_NE(port, 0);
        for (int32_t i = 0; i < 100; i++) {
            debugger = std::make_unique<DebugClient>(port, false);
            if (debugger->connected)
                break;
            usleep(20000);
        }
        ASSERT_TRUE(debugger->connected);
        for (int32_t i = 0; i < 1000 && ClientCount() == 0; i++)
            usleep(5000);
        identity = root->mainContext->GetDisplayName().CStr();
        file = GetVfs()->GetRealPath(String::StringFromCStr("scripts/loop.script")).CStr();
    }

    void TearDown() override
    {
        if (runner.joinable())
            runner.join();
        debugger.reset();
        game.Stop();
    }

    int32_t ClientCount()
    {
        MutexLock lock(&root->mutex);
        return root->clients.Count();
    }

    std::string Ask(const std::string& request, int32_t milliseconds = 10000)
    {
        debugger->Send(request);
        return debugger->ReceiveAnswer(milliseconds);
    }

    void RunTick()
    {
        runner = std::thread([this] { root->mainContext->Call(String::StringFromCStr("Tick")); });
    }

    EngineTestGame game;
    EngineRoot* root = nullptr;
    std::unique_ptr<DebugClient> debugger;
    std::string identity;
    std::string file;
    std::atomic<int32_t> resumes{0};
    std::thread runner;
};

std::string Lines(std::initializer_list<std::string> lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

} // namespace

TEST_F(DebugRequestTest, StateAnswers)
{
    Start();
    std::string contexts = Ask("getcontexts");
    EXPECT_EQ(contexts.rfind("getcontexts\n", 0), 0u);
    EXPECT_NE(contexts.find("\n" + identity + "\n"), std::string::npos) << contexts;
    EXPECT_NE(contexts.find("\nworker1 (0x"), std::string::npos) << contexts;

    EXPECT_EQ(Ask("getinternalscript"), "internalscript\n" + std::string(root->module->GetPrelude().CStr()));
    std::string listing = Ask("disassemble");
    EXPECT_EQ(listing.rfind("disassembly\n" + std::string(root->module->Disassemble(0).CStr()) + "\n", 0), 0u);
    EXPECT_GE(std::count(listing.begin(), listing.end(), '\n'), root->module->GetCodeSize());

    std::string cwd = GetCurrentFolder().CStr();
    EXPECT_EQ(Ask("get_project_folder"), "project_folder\n" + cwd);
    std::string globals = GetVfs()->GetRealPath(String::StringFromCStr("scripts/globals.script")).CStr();
    EXPECT_EQ(Ask("getfiles"), "getfiles\n" + Lines({globals, file}));

    // Nothing is paused: no globals at all, an empty call stack.
    EXPECT_EQ(Ask("getglobals", 500), "<none>");
    EXPECT_EQ(Ask("getcallstack\n" + identity), "getcallstack\n");
}

TEST_F(DebugRequestTest, Breakpoints)
{
    Start();
    // A line without code, and one past the file, are refused as sent.
    EXPECT_EQ(Ask("toggle_breakpoint\n" + file + "\n10"), "invalid_breakpoint\n" + file + "\n10\n");
    EXPECT_EQ(Ask("toggle_breakpoint\n" + file + "\n+400"), "invalid_breakpoint\n" + file + "\n+400\n");
    EXPECT_EQ(Ask("toggle_breakpoint\n" + file, 300), "<none>");

    // Set, then removed by the same request again: the tick runs through.
    EXPECT_EQ(Ask("toggle_breakpoint\n" + file + "\n4", 300), "<none>");
    EXPECT_EQ(Ask("toggle_breakpoint\n" + file + "\n4", 300), "<none>");
    RunTick();
    runner.join();
    EXPECT_EQ(debugger->ReceiveStarting("debug_break", 300), "<none>");

    // Set again, hit, then all deleted: the next tick runs through.
    EXPECT_EQ(Ask("toggle_breakpoint\n" + file + "\n4", 300), "<none>");
    RunTick();
    EXPECT_EQ(debugger->ReceiveStarting("debug_break"), "debug_break\n" + identity + "\n4\n" + file);
    std::string globals = Ask("getglobals");
    EXPECT_NE(globals.find("counter = 1"), std::string::npos) << globals;
    EXPECT_EQ(Ask("delete_all_breakpoints", 300), "<none>");
    int32_t before = resumes.load();
    debugger->Send("continue_context\n" + identity);
    EXPECT_EQ(debugger->ReceiveStarting("debug_continue"), "debug_continue\n" + identity);
    runner.join();
    EXPECT_EQ(resumes.load(), before + 1);
    RunTick();
    runner.join();
    EXPECT_EQ(debugger->ReceiveStarting("debug_break", 300), "<none>");
}

// break_all stops the next instruction a context runs; resume_all and a
// continue for nobody both invoke the resume notification.
TEST_F(DebugRequestTest, PauseAndResume)
{
    Start();
    EXPECT_EQ(Ask("continue_context\nnobody (0x1)", 300), "<none>");
    EXPECT_EQ(resumes.load(), 1);
    EXPECT_EQ(Ask("break_all", 300), "<none>");
    RunTick();
    std::string stop = debugger->ReceiveStarting("debug_break");
    EXPECT_EQ(stop.rfind("debug_break\n" + identity + "\n", 0), 0u) << stop;
    debugger->Send("resume_all");
    EXPECT_EQ(debugger->ReceiveStarting("debug_continue"), "debug_continue\n" + identity);
    runner.join();
    EXPECT_EQ(resumes.load(), 2);
}

// Variables the requests set: by extension of a saved file (in any case),
// shader reloads, and the host's reload variable.
TEST_F(DebugRequestTest, SettingVariables)
{
    Start();
    CVarManager* manager = CVarManager::Get();
    auto make = [manager](const char* name) {
        return static_cast<DoubleCVar*>(manager->RegisterDouble(String::StringFromCStr(name), 0, 0.0));
    };
    // The reload switches are settings of the shared table, whatever their kind.
    auto find = [manager](const char* name) {
        CVar* variable = manager->Find(String::StringFromCStr(name));
        if (variable)
            CVar::SetFromText(variable, "0");
        return variable;
    };
    struct Case { const char* request; const char* variable; };
    for (const Case& c : {Case{"saved_file sounds/door.SDEF", "s_reload_sdefs"},
                          {"saved_file a/./b/x.pdef", "r_reload_pdefs"}, {"saved_file walls.Mat", "r_reload_materials"},
                          {"reload_shaders", "r_reload_shaders"}}) {
        CVar* variable = find(c.variable);
        ASSERT_NE(variable, nullptr) << c.variable;
        EXPECT_EQ(Ask(c.request, 200), "<none>");
        EXPECT_STREQ(variable->GetValueText(false).CStr(), "1") << c.request;
    }
    EXPECT_EQ(Ask("saved_file notes.txt", 200), "<none>");

    // Without the host's variable nothing happens; with it, breakpoints go,
    // pauses clear and the variable is set.
    EXPECT_EQ(Ask("toggle_breakpoint\n" + file + "\n4", 200), "<none>");
    EXPECT_EQ(Ask("reload_scripts", 200), "<none>");
    DoubleCVar* reload = make("reload_scripts");
    EXPECT_EQ(Ask("reload_scripts", 200), "<none>");
    EXPECT_EQ(reload->value, 1.0);
    RunTick();
    runner.join();
    EXPECT_EQ(debugger->ReceiveStarting("debug_break", 300), "<none>");
}

TEST_F(DebugRequestTest, GotoDefinition)
{
    Start();
    // Line 8 column 15 is the call of Add, declared on line 2.
    EXPECT_EQ(Ask("goto_definition\n" + file + "\n15", 300), "<none>");
    std::string answer = Ask("goto_definition\n" + file + "\n15\n8");
    EXPECT_EQ(answer.rfind("goto_definition\n" + file + "\n2\n", 0), 0u) << answer;
}

// Files are read only from inside a mounted folder, whatever the path says.
TEST_F(DebugRequestTest, QueryFileStaysInsideTheMounts)
{
    TempFolder outside;
    TempFolder::WriteText(outside.Path("secret.txt"), "not for the debugger");
    Start();
    std::string script = game.folder.Path("scripts/loop.script");
    EXPECT_EQ(Ask("query_file\n" + script), "file\n" + script + "\n" + kLoopScript);
    EXPECT_EQ(Ask("query_file\n" + file), "file\n" + file + "\n" + kLoopScript);
    for (const std::string& path : {outside.Path("secret.txt"), game.folder.Path("scripts/../../") +
                                                                 outside.path.substr(outside.path.rfind('/') + 1) + "/secret.txt",
                                    std::string("/etc/passwd"), game.folder.Path("scripts/missing.script"),
                                    game.folder.path})
        EXPECT_EQ(Ask("query_file\n" + path, 300), "<none>") << path;
    EXPECT_EQ(Ask("query_file", 300), "<none>");
}

// A link inside a mod that leads out of it gives no bytes to the debugger;
// the mod's own files do.
TEST_F(DebugRequestTest, QueryFileDoesNotFollowLinksOutOfAMod)
{
    TempFolder outside;
    TempFolder::WriteText(outside.Path("secret.txt"), "not for the debugger");
    std::string mod = game.folder.Path("mods/evil");
    mkdir(game.folder.Path("mods").c_str(), 0755);
    mkdir(mod.c_str(), 0755);
    TempFolder::WriteText(mod + "/mod_info.cfg", "name = \"Evil\"\n");
    TempFolder::WriteText(mod + "/own.txt", "mine");
    ASSERT_EQ(symlink(outside.Path("secret.txt").c_str(), (mod + "/secret.txt").c_str()), 0);
    ASSERT_EQ(symlink(outside.path.c_str(), (mod + "/linked").c_str()), 0);
    game.Set("active_mods", "evil");
    Start();
    std::string own = GetVfs()->GetRealPath(String::StringFromCStr("own.txt")).CStr();
    EXPECT_EQ(Ask("query_file\n" + own), "file\n" + own + "\nmine");
    for (const std::string& path : {mod + "/secret.txt", mod + "/linked/secret.txt"})
        EXPECT_EQ(Ask("query_file\n" + path, 300), "<none>") << path;
    // The mount outlives the game here; the next test must not find it.
    GetVfs()->Unmount(String::StringFromCStr("mods/evil"));
}

// Links in the game folder that lead out of the game: a folder of a mod
// that is not active links outside, a mod folder is itself a link outside, a
// script is a link to an outside file. None is served, neither to the
// debugger nor through the virtual file system nor as a script.
TEST_F(DebugRequestTest, LinksOutOfTheGameAreNotServed)
{
    TempFolder outside;
    TempFolder::WriteText(outside.Path("secret.txt"), "not for the debugger");
    TempFolder::WriteText(outside.Path("leak.script"), "int leaked = 1;\n");
    TempFolder external;
    TempFolder::WriteText(external.Path("mod_info.cfg"), "name = \"External\"\n");
    TempFolder::WriteText(external.Path("secret.txt"), "external mod");
    mkdir(game.folder.Path("mods").c_str(), 0755);
    mkdir(game.folder.Path("mods/linkmod").c_str(), 0755);
    TempFolder::WriteText(game.folder.Path("mods/linkmod/mod_info.cfg"), "name = \"Linked\"\n");
    ASSERT_EQ(symlink(outside.path.c_str(), game.folder.Path("mods/linkmod/leakdir").c_str()), 0);
    ASSERT_EQ(symlink(external.path.c_str(), game.folder.Path("mods/extmod").c_str()), 0);
    ASSERT_EQ(symlink(outside.Path("leak.script").c_str(), game.folder.Path("scripts/leak.script").c_str()), 0);
    Start();
    for (const char* inGame : {"mods/linkmod/leakdir/secret.txt", "mods/extmod/secret.txt", "scripts/leak.script"}) {
        EXPECT_EQ(Ask("query_file\n" + game.folder.Path(inGame), 300), "<none>") << inGame;
        EXPECT_FALSE(GetVfs()->Exists(String::StringFromCStr(inGame))) << inGame;
    }
    EXPECT_GE(game.log->Count("Vfs: outside the game's folders, not read: "), 1);
    ASSERT_TRUE(GetScriptsCompiled());
    EXPECT_EQ(root->module->FindGlobalAddress(String::StringFromCStr("leaked")), nullptr);
    // The game's own files are still served.
    std::string script = game.folder.Path("scripts/loop.script");
    EXPECT_EQ(Ask("query_file\n" + script), "file\n" + script + "\n" + kLoopScript);
}

// Breakpoints set by a path through a link to the game folder hit the
// script that was added under its virtual path.
TEST_F(DebugRequestTest, BreakpointThroughLinkedFolder)
{
    TempFolder links;
    std::string linked = links.Path("game");
    ASSERT_EQ(symlink(game.folder.path.c_str(), linked.c_str()), 0);
    Start(linked);
    std::string byLink = linked + "/scripts/loop.script";
    EXPECT_EQ(Ask("toggle_breakpoint\n" + byLink + "\n4", 300), "<none>");
    RunTick();
    std::string stop = debugger->ReceiveStarting("debug_break");
    EXPECT_EQ(stop.rfind("debug_break\n" + identity + "\n4\n", 0), 0u) << stop;
    debugger->Send("resume_all");
    runner.join();
}

// Without the debug request nothing listens and nothing is sent.
TEST(DebugLinkOff, NoThreadsNoSends)
{
    EngineTestGame game;
    game.AddScript("globals.script", kGlobalsScript);
    game.Start(2, false);
    EngineRoot* root = GetEngineRoot();
    EXPECT_FALSE(ScriptDebugServer::IsOn());
    EXPECT_EQ(root->listenerThread, nullptr);
    EXPECT_EQ(root->listener, nullptr);
    EXPECT_EQ(root->netStarted, 0);
    EXPECT_EQ(game.log->Count("listening for debugger"), 0);
    EXPECT_EQ(game.log->Count("Running in debug mode"), 0);
}
