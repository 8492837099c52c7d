/*
 * Talks to the fake game over a loopback socket as a debugger would, once plain and once
 * compressed. SetUp starts the game and connects a client to the port it reports; a test then
 * sends requests and reads the answers in order from that one connection. What has no answer on
 * the wire is checked through the game's own record of messages, breakpoints and pause state. That
 * record is filled while the client runs on, so the tests wait for a count of messages or
 * connections before relying on it.
 */
#include "Platform/DebugLinkMessages.h"
#include "Platform/Net.h"
#include "Platform/Socket.h"
#include "tests/Lintrel/FakeGame.h"
#include "tests/Support/CoreStartup.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <vector>

namespace Dl = DebugLinkMessages;

namespace {

// Keeps NUL bytes by passing the length, so binary payloads compare in full.
String Text(const std::string& text)
{
    return String::StringFromChars(text.data(), int32_t(text.size()));
}

std::string Std(const String& text)
{
    return std::string(text.CStr(), size_t(text.Length()));
}

// A plain debugger on loopback. Its receives give up after a few seconds,
// so a game that never answers fails the test instead of hanging it.
struct TestClient {
    Socket socket{true};

    // Compression is set before connecting and has to match the game's mode. The result is true
    // when both the connection and the receive limit of 5 seconds are in place, so a test does not
    // go on with a receive that could block for good.
    bool Connect(int32_t port, bool compressed)
    {
        socket.SetCompressed(compressed);
        if (!socket.Connect(Text("127.0.0.1"), port))
            return false;
        timeval limit = {5, 0};
        return setsockopt(int(socket.handle), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0;
    }
    bool Send(const std::string& text) { return socket.SendMessage(text.data(), int32_t(text.size())); }
    bool Send(const String& text) { return socket.SendMessage(text.CStr(), text.Length()); }
    // The next message, or "<failed>".
    std::string Receive()
    {
        // A failed receive becomes a visible marker, which keeps it apart from an empty message
        // and lets tests compare failure like any other text.
        String text;
        return socket.ReceiveMessage(text) ? Std(text) : "<failed>";
    }
};

// The bool parameter is the compression mode, given to both the game and the client so that they
// agree by default.
class FakeGameTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        // Networking comes up before any socket is used, and the game starts before the client
        // asks for its port.
        Net::Init();
        ASSERT_TRUE(game.Start(GetParam()));
        ASSERT_TRUE(client.Connect(game.Port(), GetParam()));
    }
    void TearDown() override
    {
        // The fixture's members are destroyed after TearDown, so the game and the client socket
        // are closed here by hand, ahead of the network shutdown.
        game.Stop();
        client.socket.Close();
        Net::Shutdown();
    }

    // Declared first, so it is constructed before the game and the client and destroyed after
    // them.
    CoreStartup core;
    FakeGame game;
    TestClient client;
};

} // namespace

TEST_P(FakeGameTest, AnswersTheStartRequestsInOrder)
{
    // The three requests go out before any answer is read, so the game has to queue them and reply
    // in the order they were sent.
    ASSERT_TRUE(client.Send(std::string(Dl::kGetProjectFolder)));
    ASSERT_TRUE(client.Send(std::string(Dl::kGetFiles)));
    ASSERT_TRUE(client.Send(std::string(Dl::kGetInternalScript)));
    EXPECT_EQ(client.Receive(), "project_folder\n/game");
    EXPECT_EQ(client.Receive(), "getfiles\n/game/scripts/main.script\n/game/scripts/util.script\n");
    EXPECT_EQ(client.Receive(), std::string("internalscript\n") + FakeGame::kInternalScript);
    ASSERT_TRUE(game.WaitForReceived(3));
    EXPECT_EQ(game.Received(), (std::vector<std::string>{"get_project_folder", "getfiles", "getinternalscript"}));
}

TEST_P(FakeGameTest, BreakStepAndResume)
{
    // A connect can succeed on the client's side before the game has accepted it, so the push
    // waits until there is a client to send to.
    ASSERT_TRUE(game.WaitForConnections(1));
    ASSERT_TRUE(game.PushBreak(40));
    std::string context = FakeGame::kContext;
    EXPECT_EQ(client.Receive(), "debug_break\n" + context + "\n40\n/game/scripts/main.script");

    ASSERT_TRUE(client.Send(std::string(Dl::kGetContexts)));
    ASSERT_TRUE(client.Send(std::string(Dl::kGetGlobals)));
    ASSERT_TRUE(client.Send(Dl::GetCallStackRequest(Text(context))));
    EXPECT_EQ(client.Receive(), "getcontexts\n" + context + "\n" + FakeGame::kOtherContext + "\n");
    EXPECT_EQ(client.Receive(), "getglobals\ng_score = 42\ng_level = \"intro\"\n");
    // With empty lines dropped, the final line feed adds no field. The eight fields are the locals
    // marker with two entries, the marker at 3 with one entry, and the call stack marker at 5 with
    // two frames.
    Dl::Message stack;
    Dl::Split(Text(client.Receive()), false, stack);
    ASSERT_EQ(stack.FieldCount(), 8);
    EXPECT_EQ(Std(stack.Field(0)), Dl::kLocalsMarker);
    EXPECT_EQ(Std(stack.Field(3)), Dl::kThisMarker);
    EXPECT_EQ(Std(stack.Field(5)), Dl::kCallStackMarker);
    EXPECT_EQ(Std(stack.Field(6)), "void Update() [40: /game/scripts/main.script]");

    // A step shows up as two messages, a continue and then a break one line further on, 41 after
    // 40.
    ASSERT_TRUE(client.Send(Dl::StepOverRequest(Text(context))));
    EXPECT_EQ(client.Receive(), "debug_continue\n" + context);
    EXPECT_EQ(client.Receive(), "debug_break\n" + context + "\n41\n/game/scripts/main.script");
    ASSERT_TRUE(client.Send(std::string(Dl::kResumeAll)));
    EXPECT_EQ(client.Receive(), "debug_continue\n" + context);
    // The five are contexts, globals, call stack, step and resume, which puts the call stack
    // request at index 2 of the record.
    ASSERT_TRUE(game.WaitForReceived(5));
    EXPECT_FALSE(game.Paused());
    EXPECT_EQ(game.Received()[2], "getcallstack\n" + context + "\n");
}

TEST_P(FakeGameTest, MalformedAndSilentRequestsGetNoAnswer)
{
    // Each request is followed by "get_project_folder", so the next message
    // tells whether the request itself was answered.
    struct Case {
        std::string request;
        std::string answer;  // empty: none
    };
    std::string context = FakeGame::kContext;
    const Case cases[] = {
        {"query_file", ""},
        {"query_file\n", ""},
        {"query_file\n/game/a.script", "file\n/game/a.script\nvoid Main()\r\n{\r\n}\r\n"},
        {"goto_definition\n/game/a.script\n3", ""},
        {"goto_definition\n/game/a.script\n3\n9", "goto_definition\n/game/scripts/util.script\n12\n5"},
        {"getglobals", ""},
        {"getcallstack\n" + context + "\n", "getcallstack\n"},
        {"getcallstack\nnobody\n", ""},
        {"toggle_breakpoint\n/game/a.script\n500", "invalid_breakpoint\n/game/a.script\n500\n"},
        {"toggle_breakpoint\n/game/a.script", ""},
        {"step_over\n" + context, ""},
        {"saved_file /game/a.SDEF", ""},
        {"clear_errors", ""},
        {std::string("\0\0\n\n%s", 6), ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(client.Send(c.request));
        ASSERT_TRUE(client.Send(std::string(Dl::kGetProjectFolder)));
        if (!c.answer.empty()) {
            EXPECT_EQ(client.Receive(), c.answer) << c.request;
        }
        EXPECT_EQ(client.Receive(), "project_folder\n/game") << c.request;
    }
}

TEST_P(FakeGameTest, ToggleTwiceRemovesTheBreakpoint)
{
    ASSERT_TRUE(client.Send(Dl::ToggleBreakpointRequest(Text("/game/scripts/main.script"), 12)));
    ASSERT_TRUE(client.Send(Dl::ToggleBreakpointRequest(Text("/game/scripts/main.script"), 30)));
    // An accepted toggle sends nothing back, so the test waits on the game's record. The count
    // runs over the whole test: 2, then 3, then 4.
    ASSERT_TRUE(game.WaitForReceived(2));
    EXPECT_EQ(game.Breakpoints(), (std::set<int32_t>{12, 30}));
    ASSERT_TRUE(client.Send(Dl::ToggleBreakpointRequest(Text("/game/scripts/main.script"), 12)));
    ASSERT_TRUE(game.WaitForReceived(3));
    EXPECT_EQ(game.Breakpoints(), (std::set<int32_t>{30}));
    ASSERT_TRUE(client.Send(std::string(Dl::kDeleteAllBreakpoints)));
    ASSERT_TRUE(game.WaitForReceived(4));
    EXPECT_TRUE(game.Breakpoints().empty());
}

TEST_P(FakeGameTest, ServesTheNextDebuggerAfterADrop)
{
    ASSERT_TRUE(game.WaitForConnections(1));
    game.DropClient();
    EXPECT_EQ(client.Receive(), "<failed>");

    TestClient next;
    ASSERT_TRUE(next.Connect(game.Port(), GetParam()));
    // The count includes the dropped connection, so the second debugger makes it 2.
    ASSERT_TRUE(game.WaitForConnections(2));
    ASSERT_TRUE(next.Send(std::string(Dl::kGetProjectFolder)));
    EXPECT_EQ(next.Receive(), "project_folder\n/game");
    ASSERT_TRUE(game.Push(Text(Dl::kQuit)));
    EXPECT_EQ(next.Receive(), "quit\n");
}

TEST_P(FakeGameTest, PayloadThatDoesNotInflateIsAFailedReceive)
{
    // A debugger that disagrees on compression. A plain receiver cannot tell
    // a packed payload from text, so the side that compresses is the one
    // whose receive must fail: the game when it packs, else the debugger.
    TestClient other;
    ASSERT_TRUE(other.Connect(game.Port(), !GetParam()));
    // The fixture's own client leaves, and the wait for the second connection makes sure that the
    // mismatched one has been accepted.
    client.socket.Close();
    ASSERT_TRUE(game.WaitForConnections(2));
    if (GetParam()) {
        ASSERT_TRUE(other.Send(std::string(Dl::kGetProjectFolder)));
        EXPECT_EQ(other.Receive(), "<failed>");  // the game dropped the connection
        EXPECT_TRUE(game.Received().empty());
    } else {
        ASSERT_TRUE(game.Push(Text("debug_output\nhello\n")));
        EXPECT_EQ(other.Receive(), "<failed>");
    }
}

// Bool() runs each test with false and true; the lambda turns these into readable suffixes of the
// test names.
INSTANTIATE_TEST_SUITE_P(PlainAndCompressed, FakeGameTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Compressed" : "Plain";
                         });
