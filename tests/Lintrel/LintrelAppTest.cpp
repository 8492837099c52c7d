// gtest first: the X11 headers behind the application define names it uses.
#include <gtest/gtest.h>

#include "Lintrel/LintrelApp.h"

#include "Core/IO/FileSystem.h"
#include "Platform/Net.h"
#include "Platform/Socket.h"
#include "tests/Support/TempFolder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

Array<String> Args(std::initializer_list<const char*> texts)
{
    Array<String> args;
    for (const char* text : texts)
        args.Add(String::StringFromCStr(text));
    return args;
}

// The caller binds with port 0, so the system picks a free port and getsockname is the way to
// learn it. The port is stored in network byte order, hence ntohs. Returns -1 when the socket has
// no readable address.
int32_t LocalPort(const Socket& socket)
{
    sockaddr_in address = {};
    socklen_t size = sizeof address;
    if (getsockname((int)socket.handle, (sockaddr*)&address, &size) != 0)
        return -1;
    return ntohs(address.sin_port);
}

// The application without a window: its base starts Core, the settings go
// to a temporary folder.
class LintrelAppTest : public ::testing::Test {
protected:
    // Runs first in each test, since the other helpers use app. The reference taken here is the
    // one that TearDown, or a test that restarts the application, gives back.
    void Start(std::initializer_list<const char*> args)
    {
        app = new LintrelApp(Args(args));
        app->AddRef();
        SetConfigFolder(folder.FolderString());
    }
    // Also runs after a failed ASSERT, so both steps check what the test got round to starting.
    void TearDown() override
    {
        if (netStarted)
            Net::Shutdown();
        if (app)
            app->Release();
    }
    // The application's link connected to a loopback peer, which the caller
    // deletes; null on failure.
    Socket* ConnectLink()
    {
        Net::Init();
        // Set before the first early return, so that TearDown balances Net::Init even when
        // connecting fails.
        netStarted = true;
        Socket listener(true);
        if (!listener.Bind(String::StringFromCStr("127.0.0.1"), 0) || !listener.Listen())
            return nullptr;
        Socket* client = new Socket(true);
        app->link.socket = client;
        // Connecting before accepting works on one thread: a listening TCP socket queues the
        // finished connection until Accept takes it.
        if (!client->Connect(String::StringFromCStr("127.0.0.1"), LocalPort(listener)))
            return nullptr;
        return listener.Accept();
    }
    bool netStarted = false;

    TempFolder folder;
    LintrelApp* app = nullptr;
};

// CanQuit agrees in both modes; only the file tells them apart. "--View" does not count as the
// viewer option, so that case writes the file like a plain script argument.
TEST_F(LintrelAppTest, AcceptedCloseWritesTheGlobalFileOutsideViewerMode)
{
    struct Case { const char* arg; bool viewer; };
    for (const Case& c : {Case{"--view", true}, {"-view", true}, {"--View", false}, {"a.script", false}}) {
        Start({"x.script", c.arg});
        EXPECT_EQ(app->viewer, c.viewer) << c.arg;
        app->watchText = String::StringFromCStr("hp");
        EXPECT_TRUE(app->CanQuit()) << c.arg;
        EXPECT_EQ(TempFolder::Exists(folder.Path("Lintrel_user_global.cfg")), !c.viewer) << c.arg;
        // The cases share one folder, so a file left by one would make the next viewer case look
        // as if it had written.
        std::remove(folder.Path("Lintrel_user_global.cfg").c_str());
        app->Release();
        // Cleared so that TearDown does not release the same application again after the last
        // case.
        app = nullptr;
    }
}

TEST_F(LintrelAppTest, ActivityChoosesTheFrameRate)
{
    Start({});
    app->OnActiveChanged(false);
    EXPECT_EQ(app->targetFps, 20);
    app->OnActiveChanged(true);
    EXPECT_EQ(app->targetFps, 60);
}

TEST_F(LintrelAppTest, ShutdownWritesAPendingSaveAndSaysGoodbyeToTheGame)
{
    Start({});
    Socket* peer = ConnectLink();
    ASSERT_NE(peer, nullptr);

    app->ScheduleConfigSave();
    // Ten seconds is short of the one-minute delay, so the save is still pending and only
    // OnShutdown can write the file.
    app->Tick(10.0f);
    EXPECT_FALSE(TempFolder::Exists(folder.Path("Lintrel_user.cfg")));
    app->OnShutdown();
    EXPECT_TRUE(TempFolder::Exists(folder.Path("Lintrel_user.cfg")));

    String first, second, after;
    // Both messages can be read after the link has closed, because TCP delivers data sent before
    // an orderly close.
    ASSERT_TRUE(peer->ReceiveMessage(first));
    ASSERT_TRUE(peer->ReceiveMessage(second));
    EXPECT_STREQ(first.CStr(), "delete_all_breakpoints");
    EXPECT_STREQ(second.CStr(), "resume_all");
    EXPECT_FALSE(peer->ReceiveMessage(after));  // the link was closed
    delete peer;
}

TEST_F(LintrelAppTest, SendsNothingWithoutASocket)
{
    Start({});
    app->link.Send("resume_all");
    app->OnShutdown();
    EXPECT_EQ(app->link.socket, nullptr);
    EXPECT_FALSE(TempFolder::Exists(folder.Path("Lintrel_user.cfg")));
}

TEST_F(LintrelAppTest, SavedFileNoticesGoOutOnlyWhileConnected)
{
    Start({});
    Socket* peer = ConnectLink();
    ASSERT_NE(peer, nullptr);

    app->link.SendSavedFile(String::StringFromCStr("scripts/ai.script"));  // still disconnected
    // ConnectLink only supplies the socket; this flag is what SendSavedFile goes by.
    app->link.disconnected = 0;
    app->link.SendSavedFile(String::StringFromCStr("scripts/ai.script"));
    app->link.SendSavedFile(String::StringFromCStr("a.shader"));
    app->link.SendSavedFile(String::StringFromCStr("shaders/sky.frag"));
    app->link.Send("end");

    // A .script file is followed by reload_scripts and a .frag file by reload_shaders, while
    // .shader gets the notice alone. Had the first call sent anything, a second "saved_file
    // scripts/ai.script" would arrive where a.shader is expected; "end" does the same for extra
    // messages at the tail.
    const char* expected[] = {"saved_file scripts/ai.script", "reload_scripts", "saved_file a.shader",
                              "saved_file shaders/sky.frag", "reload_shaders", "end"};
    for (const char* text : expected) {
        String got;
        ASSERT_TRUE(peer->ReceiveMessage(got)) << text;
        EXPECT_STREQ(got.CStr(), text);
    }
    delete peer;
}

}  // namespace
