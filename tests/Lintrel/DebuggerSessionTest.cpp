// Lintrel's window (on a device-less GUI) against the loopback game, plain
// and compressed: what a stop in the game shows in the documents and panels.
// Every wait is bounded.
#include "tests/Lintrel/DebuggerWindowTest.h"

#include "Core/IO/FileSystem.h"
#include "Platform/Net.h"
#include "tests/Lintrel/FakeGame.h"

#include <set>
#include <vector>

namespace {

namespace Dl = DebugLinkMessages;
using namespace DebuggerTest;

class DebuggerSessionTest : public DebuggerWindowTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        Start(false);
        // Three watches, the middle line empty.
        app->watchInput->SetText(Text("count\n\npos.y.z\n$name"));
        Net::Init();
        // The game's scripts exist on disk, so the files it names open.
        std::string project = folder.Path("game");
        ASSERT_TRUE(CreateFolder(Text(project)));
        ASSERT_TRUE(CreateFolder(Text(project + "/scripts")));
        std::string text;
        for (int32_t i = 1; i <= FakeGame::kScriptLines; i++)
            text += "count = count + 1; // " + std::to_string(i) + "\n";
        game.SetProjectFolder(project);
        ASSERT_TRUE(TempFolder::WriteText(game.ScriptPath(), text));
        ASSERT_TRUE(TempFolder::WriteText(game.UtilPath(), text));
        ASSERT_TRUE(DebuggerTest::StartGameForLintrel(game, GetParam()));
    }
    void TearDown() override
    {
        app->OnShutdown();
        game.Stop();
        DebuggerWindowTest::TearDown();
        Net::Shutdown();
    }
    bool DrainUntil(const std::function<bool()>& done) { return DebuggerTest::DrainUntil(app, done); }
    bool StackShowsLine(int32_t line)
    {
        std::string entry = "void Update() [" + std::to_string(line) + ": " + game.ScriptPath() + "]";
        std::vector<std::string> items = ItemsOf(app->callstackList);
        return !items.empty() && items[0] == entry;
    }
    // Connected, and the three start answers handled: the file list closed
    // every document and the internal script opened in a tab of its own.
    void Connect()
    {
        app->StartDebuggerConnection();
        ASSERT_TRUE(game.WaitForReceived(3));
        ASSERT_TRUE(DrainUntil([&] {
            return app->currentDocument && app->currentDocument->GetPath().EqualsCStr("*internal");
        }));
        EXPECT_EQ(Std(app->projectFolder), game.ScriptPath().substr(0, game.ScriptPath().size() - 20));
    }
    // Pushes a break and waits until its three answers are shown.
    void Break(int32_t line)
    {
        ASSERT_TRUE(game.PushBreak(line));
        ASSERT_TRUE(DrainUntil([&] { return StackShowsLine(line) && app->globalsPanel->GetLineCount() == 2; }));
    }

    FakeGame game;
};

} // namespace

TEST_P(DebuggerSessionTest, BreakOpensTheFileMarksTheLineAndFillsThePanels)
{
    Connect();
    Break(40);
    CodeEdit* document = app->currentDocument;
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(Std(document->GetPath()), game.ScriptPath());
    EXPECT_EQ(document->GetCurrentLine(), 40);
    EXPECT_EQ(document->cursor.line, 39);
    EXPECT_EQ(app->link.stopped.load(), 1);

    EXPECT_EQ(ItemsOf(app->contextsList), (std::vector<std::string>{FakeGame::kContext, FakeGame::kOtherContext}));
    EXPECT_EQ(app->contextsList->GetSelected(), 0);
    EXPECT_EQ(LinesOf(app->globalsPanel), (std::vector<std::string>{"g_score = 42", "g_level = \"intro\""}));
    EXPECT_EQ(LinesOf(app->localsPanel), (std::vector<std::string>{"count = 40", "pos = { x = 1, y = { z = 7 } }"}));
    EXPECT_EQ(LinesOf(app->thisPanel), (std::vector<std::string>{"name = [4] { 104, 101, 114, 111 }"}));
    EXPECT_EQ(ItemsOf(app->callstackList), (std::vector<std::string>{"void Update() [40: " + game.ScriptPath() + "]",
                                                                      "void Main() [7: " + game.ScriptPath() + "]"}));
    EXPECT_EQ(app->callstackList->GetSelected(), 0);

    // The state requests went out in order after the break.
    std::vector<std::string> sent = game.Received();
    ASSERT_GE(sent.size(), size_t(6));
    EXPECT_EQ(std::vector<std::string>(sent.begin() + 3, sent.begin() + 6),
              (std::vector<std::string>{"getcontexts", "getglobals", std::string("getcallstack\n") + FakeGame::kContext + "\n"}));

    // A jump down the stack opens the caller's line.
    app->callstackList->SetSelected(1, false);
    EXPECT_EQ(app->currentDocument->cursor.line, 6);
}

TEST_P(DebuggerSessionTest, WatchesAreEvaluatedAndFollowASteps)
{
    Connect();
    Break(40);
    EXPECT_EQ(LinesOf(app->watchResults), (std::vector<std::string>{"count = 40", "", "pos.y.z = 7", "name = \"hero\""}));

    // A step: the game continues and breaks one line further; the watches follow.
    app->link.Send(Dl::StepOverRequest(app->activeContext));
    ASSERT_TRUE(DrainUntil([&] { return StackShowsLine(41); }));
    EXPECT_EQ(app->currentDocument->GetCurrentLine(), 41);
    EXPECT_EQ(LinesOf(app->watchResults).front(), "count = 41");

    // A watch added by typing is evaluated at once.
    app->watchInput->SetText(Text("g_level\n::g_score"));
    EXPECT_EQ(LinesOf(app->watchResults), (std::vector<std::string>{"g_level = \"intro\"", "::g_score = g_score = 42"}));

    // Resuming clears the stop and the execution mark; the panels keep their text.
    app->link.Send(Dl::kResumeAll);
    ASSERT_TRUE(DrainUntil([&] { return app->link.stopped.load() == 0; }));
    EXPECT_EQ(app->currentDocument->GetCurrentLine(), -1);
    EXPECT_EQ(LinesOf(app->localsPanel).front(), "count = 41");
}

TEST_P(DebuggerSessionTest, PanelsKeepTheirTextWhenTheGameDrops)
{
    Connect();
    Break(12);
    game.DropClient();
    ASSERT_TRUE(game.WaitForConnections(2));
    ASSERT_TRUE(game.WaitForReceived(9));
    // The new session's answers replace the file list and the internal
    // script; the debugger panels are left as they were.
    ASSERT_TRUE(DrainUntil([&] { return app->currentDocument && app->currentDocument->GetPath().EqualsCStr("*internal"); }));
    EXPECT_EQ(LinesOf(app->localsPanel).front(), "count = 12");
    EXPECT_TRUE(StackShowsLine(12));
    Break(13);
    EXPECT_EQ(LinesOf(app->localsPanel).front(), "count = 13");
}

TEST_P(DebuggerSessionTest, ADropEndsTheStopAndTheNextGameGetsTheBreakpoints)
{
    Connect();
    Break(12);
    CodeEdit* script = app->currentDocument;
    ASSERT_NE(script, nullptr);
    for (int32_t line : {5, 20}) {
        script->cursor.line = line - 1;
        app->ToggleBreakpointAtCursor();
    }
    app->OpenFile(Text(game.UtilPath()), false);
    CodeEdit* util = app->currentDocument;
    ASSERT_NE(util, script);
    util->cursor.line = 29;
    app->ToggleBreakpointAtCursor();
    ASSERT_TRUE(DrainUntil([&] { return game.Breakpoints() == std::set<int32_t>{5, 20, 30}; }));
    script->SetTooltip(Text("count = 12"));

    // The game goes away: nothing shows it stopped any more.
    game.Stop();
    ASSERT_TRUE(DrainUntil([&] { return app->link.stopped.load() == 0; }));
    EXPECT_STREQ(app->activeContext.CStr(), "");
    EXPECT_EQ(script->GetCurrentLine(), -1);
    EXPECT_TRUE(script->tooltip.IsEmpty());
    EXPECT_EQ(script->GetBreakpoints().Count(), 2);

    // A new game: the start requests, a clean slate, then every breakpoint
    // of every open document.
    FakeGame next;
    next.SetProjectFolder(folder.Path("game"));
    ASSERT_TRUE(DebuggerTest::StartGameForLintrel(next, GetParam()));
    ASSERT_TRUE(next.WaitForConnections(1));
    ASSERT_TRUE(DrainUntil([&] { return next.Breakpoints() == std::set<int32_t>{5, 20, 30}; }));
    std::vector<std::string> sent = next.Received();
    std::erase_if(sent, [](const std::string& text) { return text.rfind(Dl::kQueryFilePrefix, 0) == 0; });
    const std::string toggle = "toggle_breakpoint\n";
    EXPECT_EQ(sent, (std::vector<std::string>{"get_project_folder", "getfiles", "getinternalscript",
                                              "delete_all_breakpoints", toggle + game.ScriptPath() + "\n5",
                                              toggle + game.ScriptPath() + "\n20",
                                              toggle + game.UtilPath() + "\n30"}));
    app->OnShutdown();
}

TEST_P(DebuggerSessionTest, ErrorsAndOutputArrive)
{
    Connect();
    ASSERT_TRUE(game.Push(String::StringFromCStr("clear_errors")));
    ASSERT_TRUE(game.Push(Dl::ErrorMessage(Text(game.UtilPath()), 3, 1, Text("unknown name"), -1)));
    ASSERT_TRUE(game.Push(Dl::DebugOutputMessage(Text("hello from the game"))));
    ASSERT_TRUE(DrainUntil([&] { return LinesOf(app->outputPanel).front() == "hello from the game"; }));
    EXPECT_EQ(LinesOf(app->errorsPanel), (std::vector<std::string>{"[err] unknown name [3:1 " + game.UtilPath() + "]"}));
}

INSTANTIATE_TEST_SUITE_P(PlainAndCompressed, DebuggerSessionTest, ::testing::Values(false, true));
