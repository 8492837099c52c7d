// The debugger link end to end: the engine started with the debug request
// on a generated game, scripts run on a thread of the test, and debuggers
// on plain Sockets (uncompressed and compressed) that read the transcript.
#include "Core/Diag/Log.h"
#include "Core/IO/FileSystem.h"
#include "Platform/DebugLinkMessages.h"
#include "engine/scripthost/DebugMessages.h"
#include "engine/scripthost/ScriptHost.h"
#include "tests/engine/scripthost/EngineTestGame.h"
#include "tests/engine/scripthost/ScriptDebugServerClient.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace {

// Line numbers matter: the tests break and step on them.
const char* const kStepsScript =
    "int Fact(int n)\n"          // 1
    "{\n"                        // 2
    "    int r = 1;\n"           // 3
    "    if (n > 1)\n"           // 4
    "        r = n * Fact(n - 1);\n" // 5
    "    return r;\n"            // 6
    "}\n"                        // 7
    "int Helper(int x)\n"        // 8
    "{\n"                        // 9
    "    int y = x + 1;\n"       // 10
    "    return y * 2;\n"        // 11
    "}\n"                        // 12
    "int Fail(int k)\n"          // 13
    "{\n"                        // 14
    "    int z = 10 / k;\n"      // 15
    "    return z;\n"            // 16
    "}\n"                        // 17
    "int result;\n"              // 18
    "int divisor;\n"             // 19
    "void Run()\n"               // 20
    "{\n"                        // 21
    "    int a = Helper(3);\n"   // 22
    "    int b = a + 1;\n"       // 23
    "    result = Fact(3) + b;\n" // 24
    "}\n"                        // 25
    "void RunFail()\n"           // 26
    "{\n"                        // 27
    "    int c = 1;\n"           // 28
    "    c = c + Fail(divisor);\n" // 29
    "    result = c;\n"          // 30
    "}\n";                       // 31

class DebugLinkTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        game.AddScript("globals.script", kGlobalsScript);
        game.AddScript("steps.script", kStepsScript);
        game.Set("debug_port", "0");
        game.Set("debug_compress", GetParam() ? "1" : "0");
    }

    void Start(const std::string& mountPath = "")
    {
        game.Start(4, true, mountPath);
        root = GetEngineRoot();
        ASSERT_NE(root, nullptr);
        for (int32_t i = 0; i < 1000 && port == 0; i++) {
            port = BoundPort(root->listener);
            if (port == 0)
                usleep(10000);
        }
        ASSERT_NE(port, 0);
        identity = root->mainContext->GetDisplayName().CStr();
        file = GetVfs()->GetRealPath(String::StringFromCStr("scripts/steps.script")).CStr();
    }

    void TearDown() override
    {
        for (std::thread& thread : runners)
            if (thread.joinable())
                thread.join();
        game.Stop();
    }

    // A debugger, once the engine has taken it into its client list.
    std::unique_ptr<DebugClient> Connect()
    {
        int32_t before = ClientCount();
        std::unique_ptr<DebugClient> client;
        for (int32_t i = 0; i < 100; i++) {
            client = std::make_unique<DebugClient>(port, GetParam());
            if (client->connected)
                break;
            usleep(20000);
        }
        EXPECT_TRUE(client->connected);
        for (int32_t i = 0; i < 1000 && ClientCount() == before; i++)
            usleep(5000);
        EXPECT_EQ(ClientCount(), before + 1);
        // A debugger sends its first request at once; a connection that
        // sends none is closed after a few seconds.
        Sync(*client);
        return client;
    }

    // Requests are handled in order: once the contexts come back, every
    // request sent before has been handled.
    void Sync(DebugClient& debugger)
    {
        debugger.Send("getcontexts");
        EXPECT_NE(debugger.ReceiveStarting("getcontexts\n").find("\n" + identity + "\n"), std::string::npos);
    }

    int32_t ClientCount()
    {
        MutexLock lock(&root->mutex);
        return root->clients.Count();
    }

    // Calls a script function on the main context from a thread of its own.
    void RunScript(const char* function)
    {
        runners.emplace_back([this, function] { root->mainContext->Call(String::StringFromCStr(function)); });
    }

    std::string Break(int32_t line) const { return "debug_break\n" + identity + "\n" + std::to_string(line) + "\n" + file; }
    std::string Continue() const { return "debug_continue\n" + identity; }
    std::string Toggle(int32_t line) const { return "toggle_breakpoint\n" + file + "\n" + std::to_string(line); }

    int32_t Global(const char* name)
    {
        return *static_cast<int32_t*>(root->module->FindGlobalAddress(String::StringFromCStr(name)));
    }

    EngineTestGame game;
    EngineRoot* root = nullptr;
    int32_t port = 0;
    std::string identity;
    std::string file;
    std::vector<std::thread> runners;
};

} // namespace

// Break, locals, step over a call, step into one, step out of it, continue.
TEST_P(DebugLinkTest, BreakStepAndContinue)
{
    Start();
    std::unique_ptr<DebugClient> debugger = Connect();
    ASSERT_TRUE(debugger->Send(Toggle(22)));
    Sync(*debugger);
    RunScript("Run");
    EXPECT_EQ(debugger->ReceiveStarting("debug_break"), Break(22));

    debugger->Send("getcallstack\n" + identity);
    std::string stack = debugger->ReceiveAnswer();
    EXPECT_EQ(stack.rfind("getcallstack\n", 0), 0u) << stack;
    EXPECT_NE(stack.find("=== call stack: ==="), std::string::npos) << stack;
    debugger->Send("getglobals");
    std::string globals = debugger->ReceiveAnswer();
    EXPECT_EQ(globals.rfind("getglobals\n", 0), 0u) << globals;
    EXPECT_NE(globals.find("result = 0"), std::string::npos) << globals;

    // Stepping into a call stops on the callee's header, its entry code.
    struct Step { const char* request; int32_t line; };
    for (const Step& step : {Step{"step_over\n", 23}, {"step_over\n", 24}, {"step_into\n", 1}, {"step_over\n", 3},
                             {"step_out\n", 24}}) {
        debugger->Send(step.request + identity);
        EXPECT_EQ(debugger->ReceiveStarting("debug_continue"), Continue()) << step.request;
        EXPECT_EQ(debugger->ReceiveStarting("debug_break"), Break(step.line)) << step.request;
    }
    debugger->Send("continue_context\n" + identity);
    EXPECT_EQ(debugger->ReceiveStarting("debug_continue"), Continue());
    runners.back().join();
    EXPECT_EQ(Global("result"), 15);
    EXPECT_EQ(debugger->ReceiveStarting("debug_break", 300), "<none>");
}

// Stepping over a recursive call stops at the callee's first other line:
// the header of the function.
TEST_P(DebugLinkTest, StepOverRecursion)
{
    Start();
    std::unique_ptr<DebugClient> debugger = Connect();
    debugger->Send(Toggle(5));
    Sync(*debugger);
    RunScript("Run");
    EXPECT_EQ(debugger->ReceiveStarting("debug_break"), Break(5));
    debugger->Send(Toggle(5));
    debugger->Send("step_over\n" + identity);
    EXPECT_EQ(debugger->ReceiveStarting("debug_break"), Break(1));
    debugger->Send("step_over\n" + identity);
    EXPECT_EQ(debugger->ReceiveStarting("debug_break"), Break(3));
    debugger->Send("getcallstack\n" + identity);
    std::string stack = debugger->ReceiveAnswer();
    EXPECT_NE(stack.find("n = 2\n"), std::string::npos) << stack;
    EXPECT_NE(stack.find("Fact [3: scripts/steps.script]\nFact [5: scripts/steps.script]\nRun [24: scripts/steps.script]"),
              std::string::npos) << stack;
    debugger->Send("resume_all");
    runners.back().join();
    EXPECT_EQ(Global("result"), 15);
}

// A runtime error stops a context that is stepping over a call, inside the
// callee.
TEST_P(DebugLinkTest, RuntimeErrorWhileStepping)
{
    Start();
    std::unique_ptr<DebugClient> debugger = Connect();
    debugger->Send(Toggle(29));
    Sync(*debugger);
    RunScript("RunFail");
    EXPECT_EQ(debugger->ReceiveStarting("debug_break"), Break(29));
    debugger->Send(Toggle(29));
    debugger->Send("step_over\n" + identity);
    EXPECT_EQ(debugger->ReceiveStarting("debug_break"), Break(15));
    // The division runs again when the context goes on: its divisor, on top
    // of the stopped context's stack, is mended so that it succeeds.
    ASSERT_EQ(root->mainContext->Stack().ArgInt(0), 0);
    root->mainContext->Stack().SetInt(0, 5);
    debugger->Send("continue_context\n" + identity);
    runners.back().join();
    EXPECT_EQ(Global("result"), 3);
}

// Two debuggers see every break, continue, log line and compile error.
TEST_P(DebugLinkTest, TwoDebuggersBothHearEverything)
{
    Start();
    std::unique_ptr<DebugClient> first = Connect();
    std::unique_ptr<DebugClient> second = Connect();
    first->Send(Toggle(10));
    Sync(*first);
    RunScript("Run");
    for (DebugClient* debugger : {first.get(), second.get()})
        EXPECT_EQ(debugger->ReceiveStarting("debug_break"), Break(10));
    second->Send("continue_context\n" + identity);
    for (DebugClient* debugger : {first.get(), second.get()})
        EXPECT_EQ(debugger->ReceiveStarting("debug_continue"), Continue());
    runners.back().join();

    Log::Printf("a line for %s", "the debuggers");
    for (DebugClient* debugger : {first.get(), second.get()}) {
        std::string output = debugger->ReceiveStarting("debug_output\n");
        EXPECT_NE(output.find("a line for the debuggers"), std::string::npos) << output;
        EXPECT_EQ(output.back(), '\n');
    }

    game.AddScript("broken.script", "int x;\nvoid F() { x = ; }\n");
    EXPECT_FALSE(ReloadScripts());
    std::string broken = GetVfs()->GetRealPath(String::StringFromCStr("scripts/broken.script")).CStr();
    for (DebugClient* debugger : {first.get(), second.get()}) {
        EXPECT_EQ(debugger->ReceiveStarting("clear_errors"), "clear_errors");
        std::string error = debugger->ReceiveStarting("error\n");
        EXPECT_EQ(error.rfind("error\n" + broken + "\n2\n", 0), 0u) << error;
        EXPECT_EQ(error.substr(error.size() - 3), "\n-1") << error;
    }
}

// Connections beyond "debug_max_connections" (8 unless set) are closed at
// once and get no thread; a request longer than a debugger ever sends ends
// its own connection and frees its place; the others go on.
TEST_P(DebugLinkTest, ConnectionsAreCappedAndLongRequestsEndTheirConnection)
{
    Start();
    std::vector<std::unique_ptr<DebugClient>> served;
    for (int32_t i = 0; i < 8; i++)
        served.push_back(Connect());
    std::vector<std::unique_ptr<DebugClient>> refused;
    for (int32_t i = 0; i < 12; i++) {
        refused.push_back(std::make_unique<DebugClient>(port, GetParam()));
        ASSERT_TRUE(refused.back()->connected);
    }
    for (auto& client : refused)
        EXPECT_EQ(client->Receive(), "<closed>");
    EXPECT_EQ(ClientCount(), 8);
    {
        MutexLock lock(&root->mutex);
        EXPECT_LE(root->clientThreads.Count(), 8);
    }
    EXPECT_EQ(game.log->Count("debugger connection refused: 8 connections open"), 12);

    std::string huge(2 * 1024 * 1024, 'x');
    served[0]->Send("saved_file\n" + huge);
    EXPECT_EQ(served[0]->ReceiveStarting("never", 10000), "<closed>");
    for (int32_t i = 0; i < 1000 && ClientCount() == 8; i++)
        usleep(5000);
    EXPECT_EQ(ClientCount(), 7);
    Sync(*served[1]);
    served.push_back(Connect());
    Sync(*served.back());
}

// Clients that trickle a valid request one byte a second, 50 of them
// reconnecting whenever they are closed, cannot keep a debugger out: one
// that never completes a request loses its place after a few seconds (at
// once when a newcomer needs it), and a real debugger gets in and is
// answered while they go on. A connection that sends nothing is closed too.
TEST_P(DebugLinkTest, SlowClientsDoNotLockTheDebuggerOut)
{
    Start();
    std::atomic<bool> stop{false};
    std::atomic<int32_t> closedByEngine{0};
    std::vector<std::thread> slow;
    for (int32_t i = 0; i < 50; i++)
        slow.emplace_back([this, &stop, &closedByEngine] {
            const std::string request = "getcontexts";
            while (!stop) {
                int fd = socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in address = {};
                address.sin_family = AF_INET;
                address.sin_port = htons(uint16_t(port));
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                    std::string frame(4, '\0');
                    frame[0] = char(request.size());
                    frame += request;
                    bool open = true;
                    for (size_t at = 0; at < frame.size() && open && !stop; at++) {
                        if (send(fd, &frame[at], 1, MSG_NOSIGNAL) != 1)
                            break;
                        // A byte a second. What the engine sends meanwhile
                        // (its log) is read and dropped; its close ends the
                        // connection.
                        auto next = std::chrono::steady_clock::now() + std::chrono::seconds(1);
                        while (open && !stop && std::chrono::steady_clock::now() < next) {
                            pollfd wait = { fd, POLLIN, 0 };
                            if (poll(&wait, 1, 100) <= 0)
                                continue;
                            char bytes[4096];
                            if (recv(fd, bytes, sizeof bytes, MSG_DONTWAIT) <= 0) {
                                closedByEngine++;
                                open = false;
                            }
                        }
                    }
                }
                close(fd);
                usleep(20000);
            }
        });
    // The slow clients hold every place.
    for (int32_t i = 0; i < 400 && ClientCount() < 8; i++)
        usleep(10000);
    usleep(1500000);

    auto begin = std::chrono::steady_clock::now();
    bool answered = false;
    while (!answered && std::chrono::steady_clock::now() - begin < std::chrono::seconds(30)) {
        DebugClient debugger(port, GetParam());
        if (debugger.connected && debugger.Send("getcontexts"))
            answered = debugger.ReceiveStarting("getcontexts\n", 2000).find("\n" + identity + "\n") != std::string::npos;
        if (!answered)
            usleep(100000);
    }
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::printf("a debugger got in after %.2f s among 50 slow clients\n", waited);
    EXPECT_TRUE(answered) << "no answer in 30 s";
    stop = true;
    for (std::thread& thread : slow)
        thread.join();
    EXPECT_GT(closedByEngine.load(), 0);
    EXPECT_GE(game.log->Count("debugger connection closed"), 1);

    // A connection that never sends a request is closed on its own.
    DebugClient silent(port, GetParam());
    ASSERT_TRUE(silent.connected);
    EXPECT_EQ(silent.ReceiveStarting("never", 15000), "<closed>");
    EXPECT_GE(game.log->Count("debugger connection closed: no request within 5000 ms"), 1);
}

INSTANTIATE_TEST_SUITE_P(Compression, DebugLinkTest, ::testing::Values(false, true));

// The step decisions, rule by rule, from a step begun at depth 2, line 10
// of a.script in function F.
TEST(ScriptDebugServer, StepDecisions)
{
    using ScriptDebugServer::StepPlace;
    auto place = [](int32_t depth, int32_t line, const char* file, const char* function) {
        StepPlace p;
        p.depth = depth;
        p.line = line;
        p.file = String::StringFromCStr(file);
        p.function = String::StringFromCStr(function);
        return p;
    };
    StepPlace start = place(2, 10, "a.script", "F");
    struct Case { int32_t mode; StepPlace now; bool beforeTable; bool stops; const char* what; };
    const Case cases[] = {
        {2, place(2, 10, "a.script", "F"), false, false, "over: same line"},
        {2, place(2, 11, "a.script", "F"), false, true, "over: next line"},
        {2, place(2, 7, "a.script", "F"), false, true, "over: a line before, same function (loop)"},
        {2, place(3, 4, "a.script", "G"), false, false, "over: inside a callee"},
        {2, place(3, 3, "a.script", "F"), false, true, "over: recursion, another line"},
        {2, place(3, 10, "a.script", "F"), false, false, "over: recursion, the same line"},
        {2, place(1, 30, "b.script", "Main"), false, true, "over: returned to the caller"},
        {2, place(2, 12, "b.script", "H"), false, false, "over: same depth, another file"},
        {2, place(2, 12, "a.script", "H"), false, true, "over: same depth, later line"},
        {2, place(2, 8, "a.script", "H"), false, false, "over: same depth, earlier line, other function"},
        {1, place(2, 10, "a.script", "F"), false, false, "into: same line"},
        {1, place(3, 10, "c.script", "G"), false, false, "into: another file's line of the same number"},
        {1, place(3, 4, "a.script", "G"), false, true, "into: the callee"},
        {1, place(3, 4, "a.script", "G"), true, false, "into: code without lines"},
        {3, place(2, 11, "a.script", "F"), false, false, "out: same depth"},
        {3, place(3, 1, "a.script", "G"), false, false, "out: deeper"},
        {3, place(1, 5, "a.script", "Main"), false, true, "out: the caller"},
        {0, place(2, 10, "a.script", "F"), false, true, "no step"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScriptDebugServer::StepStops(c.mode, start, c.now, c.beforeTable), c.stops) << c.what;
    StepPlace top = place(0, 10, "a.script", "F");
    EXPECT_TRUE(ScriptDebugServer::StepStops(3, top, place(0, 11, "a.script", "F"), false)) << "out from depth 0";
}
