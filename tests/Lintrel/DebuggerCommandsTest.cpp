// The debugger commands: the rules of go to definition and value tooltips,
// and the exact requests the commands and their keys send, read by a game on
// loopback (plain and compressed).
// gtest first: the X11 headers behind the application define names it uses.
#include <gtest/gtest.h>
// Before the application: the X11 headers behind it define None.
#include "Platform/DebugLinkMessages.h"

#include "Lintrel/DebuggerCommands.h"

#include "Core/IO/FileSystem.h"
#include "Core/Threads/Thread.h"
#include "Gui/Action.h"
#include "Gui/CodeEdit/CodeEdit.h"
#include "Gui/GuiContext.h"
#include "Lintrel/LintrelApp.h"
#include "Lintrel/LintrelConfig.h"
#include "Platform/KeyNames.h"
#include "Platform/Net.h"
#include "Render/CommandBuffer.h"
#include "tests/Gui/GuiTestDevice.h"
#include "tests/Lintrel/FakeGame.h"
#include "tests/Support/TempFolder.h"

#include <functional>
#include <string>
#include <vector>

namespace Dl = DebugLinkMessages;

namespace {

String Text(const std::string& text)
{
    return String::StringFromChars(text.data(), int32_t(text.size()));
}

TEST(DebuggerCommandRules, DefinitionsOnlyForGameScripts)
{
    struct Case { const char* path; bool asks; };
    for (const Case& c : {Case{"*internal", true}, {"scripts/a.script", true}, {"y.orq", true}, {"/abs/z.orlim", true},
                          {"x.txt", false}, {"a.Script", false}, {"a.script.bak", false}, {"*internal2", false},
                          {"*new0", false}, {"script", false}, {"dir.script/file", false}, {"", false}})
        EXPECT_EQ(HasGameDefinitions(String::StringFromCStr(c.path)), c.asks) << c.path;
}

TEST(DebuggerCommandRules, HoverExpressionExtent)
{
    // The column counts characters: "ä" and "→" are two and three bytes.
    struct Case { const char* line; int32_t character; const char* expression; };
    for (const Case& c : {Case{"x = obj.count + 1;", 9, "obj.count"},     // on "count": members to the left
                          {"x = obj.count + 1;", 5, "obj"},               // on "obj": nothing to the right
                          {"x = obj.count + 1;", 7, "obj"},               // last letter of obj
                          {"x = obj.count + 1;", 13, "obj.count"},        // last letter of count
                          {"a::b_c.d2", 9, "a::b_c.d2"},
                          {"a::b_c.d2", 4, "a::b"},                       // '_' stops the right side
                          {"(total)", 3, "total"},
                          {"ä total", 3, "total"},                        // character 3 is byte 3
                          {"ä→x.y", 5, "x.y"},
                          {"9lives", 1, "9lives"},
                          {"a", 1, "a"}})
    {
        String expression;
        EXPECT_TRUE(FindHoverExpression(String::StringFromCStr(c.line), c.character, &expression)) << c.line << " " << c.character;
        EXPECT_STREQ(expression.CStr(), c.expression) << c.line << " " << c.character;
    }
    for (const Case& c : {Case{"x = obj.count + 1;", 2, ""},   // a blank
                          {"(total)", 1, ""},                  // a bracket
                          {"a.b", 2, ""},                      // the dot itself
                          {"a_b", 2, ""},
                          {"ä total", 1, ""},                  // no ASCII letter
                          {"abc", 0, ""}, {"abc", -3, ""}, {"abc", 4, ""},
                          {"ä", 2, ""}, {"", 1, ""}})
    {
        String expression = String::StringFromCStr("stale");
        EXPECT_FALSE(FindHoverExpression(String::StringFromCStr(c.line), c.character, &expression)) << c.line << " " << c.character;
        EXPECT_TRUE(expression.IsEmpty());
    }
}

TEST(DebuggerCommandRules, TooltipCutAt128Characters)
{
    std::string ascii200(200, 'v');
    String cut = CutHoverText(Text(ascii200));
    EXPECT_EQ(std::string(cut.CStr()), std::string(128, 'v') + " ...snip...");
    EXPECT_STREQ(CutHoverText(Text(std::string(128, 'w'))).CStr(), std::string(128, 'w').c_str());
    EXPECT_STREQ(CutHoverText(String()).CStr(), "");

    // 127 ASCII then two-byte characters: the cut falls after character 128,
    // never between the two bytes of one.
    std::string mixed = std::string(127, 'a');
    for (int i = 0; i < 10; i++)
        mixed += "\xc3\xa9";
    String mixedCut = CutHoverText(Text(mixed));
    EXPECT_EQ(std::string(mixedCut.CStr()), std::string(127, 'a') + "\xc3\xa9" + " ...snip...");
    // 129 three-byte characters: 128 of them stay.
    std::string arrows;
    for (int i = 0; i < 129; i++)
        arrows += "\xe2\x86\x92";
    String arrowCut = CutHoverText(Text(arrows));
    EXPECT_EQ(arrowCut.Length(), 128 * 3 + 11);
    EXPECT_EQ(arrowCut.CharCount(), 128 + 11);
}

// Lintrel's application with a device-less GUI and its debugger client
// connected to a loopback game, plain or compressed as the parameter says.
class DebuggerCommandsTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        app = new LintrelApp(Array<String>());
        app->AddRef();
        SetConfigFolder(folder.FolderString());
        savedHost = cv_debug_ip.value;
        savedPort = cv_debug_port.value;
        savedCompress = cv_debug_compress.value;
        cb = new CommandBuffer();
        cb->SetDevice(&device, false);
        RefPtr<GuiContext> context = new GuiContext(false);
        context->Init(cb.Get(), nullptr, nullptr);
        context->softwareCursor = false;
        context->SetSize(1000, 700);
        app->gui = context.Get();
        app->gui->AddRef();
        // The widget tree, so that a break opens its file in a tab.
        app->BuildMainLayout(1000, 700);
        if (!app->gui->GetRoot()->FindAction(String::StringFromCStr("step_over")))
            app->RegisterActions();

        Net::Init();
        ASSERT_TRUE(game.Start(GetParam()));
        cv_debug_ip.value = String::StringFromCStr("127.0.0.1");
        cv_debug_port.value = game.Port();
        cv_debug_compress.value = GetParam() ? 1 : 0;
    }
    void TearDown() override
    {
        app->OnShutdown();
        game.Stop();
        for (CodeEdit* document : owned)
            document->Release();
        app->documents.Clear();
        app->currentDocument = nullptr;
        app->Release();
        cb = nullptr;
        Net::Shutdown();
        cv_debug_ip.value = savedHost;
        cv_debug_port.value = savedPort;
        cv_debug_compress.value = savedCompress;
    }
    void Connect()
    {
        app->StartDebuggerConnection();
        ASSERT_TRUE(game.WaitForConnections(1));
        ASSERT_TRUE(game.WaitForReceived(3));
        start = game.Received().size();
        app->gui->Update(0.0f);  // the actions see the link up
    }
    // A document of the application, 30 lines, with its notifications bound
    // as the tabs bind them.
    CodeEdit* AddDocument(const char* path)
    {
        CodeEdit* document = new CodeEdit();
        document->AddRef();
        owned.push_back(document);
        std::string text;
        for (int i = 1; i <= 30; i++)
            text += "line " + std::to_string(i) + "\n";
        document->SetText(Text(text));
        document->SetPath(String::StringFromCStr(path));
        LintrelApp* owner = app;
        document->OnGotoDefinition = Delegate<void(CodeEdit*, int32_t, int32_t)>::FromLambda(
            [owner](CodeEdit* d, int32_t c, int32_t l) { owner->GotoDefinition(d, c, l); });
        app->documents.Add(document);
        app->currentDocument = document;
        return document;
    }
    // What the game received after the start requests, once count more
    // arrived (or after the time-out, with what there is).
    std::vector<std::string> Sent(size_t count)
    {
        game.WaitForReceived(start + count);
        std::vector<std::string> all = game.Received();
        return std::vector<std::string>(all.begin() + std::min(start, all.size()), all.end());
    }
    void PressKey(const char* name, bool shift = false)
    {
        int32_t key = KeyCodeFromName(name);
        int32_t shiftKey = KeyCodeFromName("Shift");
        if (shift)
            app->OnKey(shiftKey, true);
        InputEvent event = MakeInputEvent(kInputKeyboard);
        event.keyKind = kKeyPress;
        event.key = key;
        event.keyDown = true;
        app->gui->HandleInput(event);
        event.keyDown = false;
        app->gui->HandleInput(event);
        if (shift)
            app->OnKey(shiftKey, false);
    }
    // Runs the main thread's queue until the condition holds; false after
    // five seconds.
    bool DrainUntil(const std::function<bool()>& done)
    {
        for (int32_t pass = 0; pass < 1000; pass++) {
            app->DrainMainThreadQueue();
            if (done())
                return true;
            Thread::Sleep(5);
        }
        return false;
    }

    String savedHost;
    int32_t savedPort = 0;
    int32_t savedCompress = 0;
    TempFolder folder;
    GuiTestDevice device;
    RefPtr<CommandBuffer> cb;
    FakeGame game;
    LintrelApp* app = nullptr;
    std::vector<CodeEdit*> owned;
    size_t start = 0;
};

} // namespace

TEST_P(DebuggerCommandsTest, CommandsSendTheirExactTexts)
{
    Connect();
    // No break yet: the step and continue requests carry an empty context.
    app->StepOver();
    app->StepInto();
    app->StepOut();
    app->ContinueContext();
    app->BreakAll();
    app->ViewDisassembly();
    app->ReloadScripts();
    EXPECT_EQ(Sent(7), (std::vector<std::string>{"step_over\n", "step_into\n", "step_out\n", "continue_context\n",
                                                 "break_all", "disassemble", "reload_scripts"}));
}

TEST_P(DebuggerCommandsTest, StepsAddressTheContextOfTheBreak)
{
    Connect();
    ASSERT_TRUE(game.PushBreak(40));
    ASSERT_TRUE(DrainUntil([&] { return app->link.stopped.load() == 1; }));
    // The break asks for the file, then the state; the call stack comes last.
    ASSERT_TRUE(DrainUntil([&] {
        std::vector<std::string> all = game.Received();
        return !all.empty() && all.back().rfind("getcallstack\n", 0) == 0;
    }));
    std::string context = FakeGame::kContext;
    size_t before = game.Received().size();
    app->StepOver();
    ASSERT_TRUE(game.WaitForReceived(before + 1));
    EXPECT_EQ(game.Received()[before], "step_over\n" + context);
    before = game.Received().size();
    app->ContinueContext();
    ASSERT_TRUE(game.WaitForReceived(before + 1));
    EXPECT_EQ(game.Received()[before], "continue_context\n" + context);
}

TEST_P(DebuggerCommandsTest, ResumeAllClearsTheStoppedFlagFirst)
{
    Connect();
    app->link.stopped.store(1);
    app->ResumeAll();
    EXPECT_EQ(app->link.stopped.load(), 0);
    EXPECT_EQ(Sent(1), (std::vector<std::string>{"resume_all"}));
}

TEST_P(DebuggerCommandsTest, ToggleBreakpointSendsEitherWay)
{
    Connect();
    CodeEdit* document = AddDocument("scripts/a.script");
    document->GotoLine(12, 1);
    app->ToggleBreakpointAtCursor();
    EXPECT_TRUE(document->HasBreakpoint(11));
    app->ToggleBreakpointAtCursor();
    EXPECT_FALSE(document->HasBreakpoint(11));
    EXPECT_EQ(Sent(2), (std::vector<std::string>{"toggle_breakpoint\nscripts/a.script\n12",
                                                 "toggle_breakpoint\nscripts/a.script\n12"}));

    // Without a current document nothing is marked and nothing sent.
    app->currentDocument = nullptr;
    app->ToggleBreakpointAtCursor();
    app->BreakAll();
    EXPECT_EQ(Sent(3).back(), "break_all");
}

TEST_P(DebuggerCommandsTest, DeleteAllBreakpointsClearsEveryDocument)
{
    Connect();
    CodeEdit* first = AddDocument("a.script");
    CodeEdit* second = AddDocument("b.script");
    first->ToggleBreakpoint(3);
    second->ToggleBreakpoint(5);
    second->ToggleBreakpoint(7);
    app->DeleteAllBreakpoints();
    EXPECT_EQ(first->GetBreakpoints().Count(), 0);
    EXPECT_EQ(second->GetBreakpoints().Count(), 0);
    EXPECT_EQ(Sent(1), (std::vector<std::string>{"delete_all_breakpoints"}));
}

TEST_P(DebuggerCommandsTest, GotoDefinitionOnlyForGameScripts)
{
    Connect();
    // The cursor's character index comes before its line.
    struct Case { const char* path; bool sends; };
    std::vector<std::string> expected;
    for (const Case& c : {Case{"x.txt", false}, {"*internal", true}, {"y.orq", true}, {"shaders/a.frag", false},
                          {"scripts/main.script", true}}) {
        CodeEdit* document = AddDocument(c.path);
        document->GotoLine(7, 4);
        app->GotoDefinitionAtCursor();
        if (c.sends)
            expected.push_back(std::string("goto_definition\n") + c.path + "\n4\n7");
    }
    app->BreakAll();  // a marker after the last request
    expected.push_back("break_all");
    EXPECT_EQ(Sent(expected.size()), expected);
}

TEST_P(DebuggerCommandsTest, KeysFireTheDebugActions)
{
    Connect();
    CodeEdit* document = AddDocument("scripts/a.script");
    document->GotoLine(12, 1);
    PressKey("F9");
    PressKey("F10");
    PressKey("F11");
    PressKey("F11", true);
    PressKey("F5");
    PressKey("F12");  // no widget holds the focus: the root's action fires
    EXPECT_TRUE(document->HasBreakpoint(11));
    EXPECT_EQ(Sent(6), (std::vector<std::string>{"toggle_breakpoint\nscripts/a.script\n12", "step_over\n", "step_into\n",
                                                 "step_out\n", "continue_context\n",
                                                 "goto_definition\nscripts/a.script\n1\n12"}));
}

TEST_P(DebuggerCommandsTest, DebugActionsAreDisabledWithoutTheGame)
{
    app->gui->Update(0.0f);
    const char* names[] = {"break_all", "goto_definition", "view_disassembly", "resume_all", "step_over", "step_into",
                           "step_out", "toggle_breakpoint", "delete_all_breakpoints", "continue_context", "reload_scripts"};
    for (const char* name : names) {
        Action* action = app->gui->GetRoot()->FindAction(String::StringFromCStr(name));
        ASSERT_NE(action, nullptr) << name;
        EXPECT_FALSE(action->enabled) << name;
    }
    CodeEdit* document = AddDocument("scripts/a.script");
    PressKey("F9");
    EXPECT_FALSE(document->HasBreakpoint(0));

    Connect();
    for (const char* name : names)
        EXPECT_TRUE(app->gui->GetRoot()->FindAction(String::StringFromCStr(name))->enabled) << name;
    EXPECT_STREQ(app->gui->GetRoot()->FindAction(String::StringFromCStr("step_out"))->shortcutDisplay.CStr(), "Shift+F11");
}

TEST_P(DebuggerCommandsTest, HoverShowsTheValueWhileStopped)
{
    ASSERT_NE(app->localsPanel, nullptr);
    std::string longValue(200, '7');
    app->localsPanel->SetText(Text("count = 3\nobj = { count = 5, name = 8 }\nbig = " + longValue));
    app->globalsPanel->SetText(Text("g_score = 42"));
    CodeEdit* document = AddDocument("scripts/a.script");
    document->SetText(Text("x = obj.count + count;\n\xc3\xa4 = g_score + nothing + big;"));

    struct Case { int32_t character, line; const char* tooltip; };
    const Case running[] = {{10, 1, ""}};
    const Case stopped[] = {
        {10, 1, "obj.count = 5"},                        // members to the left of the hovered word
        {5, 1, "obj = { count = 5, name = 8 }"},         // nothing to the right of it
        {17, 1, "count = 3"},
        {8, 1, ""},                                      // the dot
        {2, 1, ""},                                      // a blank
        {11, 2, "g_score = 42"},                         // the column counts characters, not bytes
        {16, 2, ""},                                     // no panel line matches: "?"
        {0, 1, ""}, {40, 1, ""}, {1, 3, ""}, {1, 0, ""}, // outside the text
    };
    app->link.stopped.store(0);
    for (const Case& c : running) {
        document->SetTooltip(Text("stale"));
        app->ShowHoverValue(document, c.character, c.line);
        EXPECT_STREQ(document->tooltip.CStr(), c.tooltip) << "not stopped: nothing is looked up";
    }
    app->link.stopped.store(1);
    for (const Case& c : stopped) {
        document->SetTooltip(Text("stale"));
        app->gui->tooltipTimer = 0.0f;
        app->ShowHoverValue(document, c.character, c.line);
        EXPECT_STREQ(document->tooltip.CStr(), c.tooltip) << c.character << ":" << c.line;
        EXPECT_EQ(app->gui->tooltipTimer, c.tooltip[0] ? kHoverTooltipTimer : 0.0f) << c.character << ":" << c.line;
    }
    // A display text past 128 characters is cut there.
    app->ShowHoverValue(document, 26, 2);
    EXPECT_EQ(std::string(document->tooltip.CStr()), ("big = " + longValue).substr(0, 128) + " ...snip...");
}

INSTANTIATE_TEST_SUITE_P(PlainAndCompressed, DebuggerCommandsTest, ::testing::Values(false, true));
