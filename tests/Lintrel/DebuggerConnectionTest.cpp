// gtest first: the X11 headers behind the application define names it uses.
#include <gtest/gtest.h>
// Before the application: the X11 headers behind it define None.
#include "Platform/DebugLinkMessages.h"

#include "Lintrel/LintrelApp.h"

#include "Core/IO/FileSystem.h"
#include "Core/Threads/Thread.h"
#include "Lintrel/LintrelConfig.h"
#include "Platform/Net.h"
#include "tests/Lintrel/DebuggerWindowTest.h"
#include "tests/Lintrel/FakeGame.h"
#include "tests/Support/TempFolder.h"

#include <functional>
#include <string>
#include <vector>

namespace Dl = DebugLinkMessages;

namespace {

const std::vector<std::string> kStartRequests = {"get_project_folder", "getfiles", "getinternalscript"};

String Text(const std::string& text)
{
    return String::StringFromChars(text.data(), int32_t(text.size()));
}

// Lintrel's application without a window, its debugger client pointed at a
// loopback game that speaks plain or compressed as the parameter says.
class DebuggerConnectionTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        app = new LintrelApp(Array<String>());
        app->AddRef();
        SetConfigFolder(folder.FolderString());
        savedHost = cv_debug_ip.value;
        savedPort = cv_debug_port.value;
        savedCompress = cv_debug_compress.value;
        Net::Init();
        ASSERT_TRUE(DebuggerTest::StartGameForLintrel(game, GetParam()));
    }
    void TearDown() override
    {
        app->OnShutdown();
        game.Stop();
        app->Release();
        Net::Shutdown();
        cv_debug_ip.value = savedHost;
        cv_debug_port.value = savedPort;
        cv_debug_compress.value = savedCompress;
    }
    bool DrainUntil(const std::function<bool()>& done) { return DebuggerTest::DrainUntil(app, done); }
    std::vector<std::string> ReceivedFrom(size_t first)
    {
        std::vector<std::string> all = game.Received();
        return std::vector<std::string>(all.begin() + std::min(first, all.size()), all.end());
    }
    std::vector<std::string> CallStackRequests()
    {
        std::vector<std::string> found;
        for (const std::string& text : game.Received())
            if (text.rfind(Dl::kGetCallStackPrefix, 0) == 0)
                found.push_back(text);
        return found;
    }
    void Connect()
    {
        app->StartDebuggerConnection();
        ASSERT_TRUE(game.WaitForConnections(1));
        ASSERT_TRUE(game.WaitForReceived(3));
        ASSERT_EQ(game.Received(), kStartRequests);
    }

    String savedHost;
    int32_t savedPort = 0;
    int32_t savedCompress = 0;
    TempFolder folder;
    FakeGame game;
    LintrelApp* app = nullptr;
};

} // namespace

TEST_P(DebuggerConnectionTest, SendsTheStartRequestsThenSaysGoodbyeAtShutdown)
{
    Connect();
    EXPECT_EQ(app->link.disconnected.load(), 0);
    app->OnShutdown();
    ASSERT_TRUE(game.WaitForReceived(5));
    EXPECT_EQ(ReceivedFrom(3), (std::vector<std::string>{"delete_all_breakpoints", "resume_all"}));
    EXPECT_EQ(app->link.socket, nullptr);
    EXPECT_EQ(app->connectionThread, nullptr);
    EXPECT_EQ(app->receiverThread, nullptr);
    // No connect after shutdown.
    Thread::Sleep(250);
    EXPECT_EQ(game.Connections(), 1);
}

TEST_P(DebuggerConnectionTest, ReconnectsAfterTheGameDrops)
{
    Connect();
    for (int32_t drop = 1; drop <= 2; drop++) {
        game.DropClient();
        ASSERT_TRUE(game.WaitForConnections(drop + 1)) << drop;
        ASSERT_TRUE(game.WaitForReceived(3 * (drop + 1))) << drop;
        EXPECT_EQ(ReceivedFrom(3 * drop), kStartRequests) << drop;
    }
}

TEST_P(DebuggerConnectionTest, ShutdownEndsWhileNoGameListens)
{
    game.Stop();
    app->StartDebuggerConnection();
    Thread::Sleep(250);
    app->OnShutdown();
    EXPECT_EQ(app->connectionThread, nullptr);
    EXPECT_EQ(app->link.socket, nullptr);
}

TEST_P(DebuggerConnectionTest, MessagesReachTheMainThreadInOrder)
{
    Connect();
    std::vector<std::string> expected;
    for (int32_t i = 0; i < 10; i++) {
        std::string context = "ctx" + std::to_string(i);
        ASSERT_TRUE(game.Push(Dl::DebugBreakMessage(Text(context), 10 + i, Text(game.ScriptPath()))));
        expected.push_back("getcallstack\n" + context + "\n");
    }
    // Nothing is handled off the main thread.
    Thread::Sleep(50);
    EXPECT_TRUE(CallStackRequests().empty());
    ASSERT_TRUE(DrainUntil([&] { return CallStackRequests().size() >= expected.size(); }));
    EXPECT_EQ(CallStackRequests(), expected);
    EXPECT_STREQ(app->activeContext.CStr(), "ctx9");
    // Without a window no document shows the stop, so the flag stays clear.
    EXPECT_EQ(app->link.stopped.load(), 0);
}

TEST_P(DebuggerConnectionTest, BreakAndContinueSetTheContextAndStoppedFlag)
{
    Connect();
    size_t before = game.Received().size();
    // Too short for a break, then a sound one: only the second asks for state.
    ASSERT_TRUE(game.Push(Text("debug_break\nshort\n5")));
    ASSERT_TRUE(game.Push(Dl::DebugBreakMessage(Text("main"), 40, Text(game.ScriptPath()))));
    ASSERT_TRUE(DrainUntil([&] { return !CallStackRequests().empty(); }));
    // The break's file does not exist here, so opening it may first ask the
    // game for its text; the state requests follow in order.
    std::vector<std::string> sent = ReceivedFrom(before);
    std::erase_if(sent, [](const std::string& text) { return text.rfind(Dl::kQueryFilePrefix, 0) == 0; });
    EXPECT_EQ(sent, (std::vector<std::string>{"getcontexts", "getglobals", "getcallstack\nmain\n"}));
    EXPECT_STREQ(app->activeContext.CStr(), "main");

    struct Case { const char* message; int32_t stopped; const char* context; };
    for (const Case& c : {Case{"debug_continue", 1, "main"},          // no field: ignored
                          {"debug_continue\nother", 0, "main"},       // another context: flag only
                          {"debug_continue\nmain", 0, ""}}) {
        app->link.stopped.store(1);
        app->HandleDebuggerMessage(Text(c.message));
        EXPECT_EQ(app->link.stopped.load(), c.stopped) << c.message;
        EXPECT_STREQ(app->activeContext.CStr(), c.context) << c.message;
    }
}

INSTANTIATE_TEST_SUITE_P(PlainAndCompressed, DebuggerConnectionTest, ::testing::Values(false, true));
