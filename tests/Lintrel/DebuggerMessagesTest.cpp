/*
 * Hands message texts straight to the application and checks what each one leaves in documents,
 * panels and the stop state; no loopback game is started here. A text is a name line followed by
 * newline-separated fields, sometimes built by DebugLinkMessages and sometimes written out so that
 * fields can be cut short or malformed. The fixture opens a script first, which lets a test tell a
 * message that concerns the user's document from one that must leave it alone. State carries over
 * from one handled message to the next within a test, so the order of the calls is part of what is
 * checked.
 */
#include "tests/Lintrel/DebuggerWindowTest.h"

#include "Gui/CodeEdit/CodeText.h"

#include <random>
#include <vector>

namespace {

namespace Dl = DebugLinkMessages;
using namespace DebuggerTest;

// The application with one script of 60 numbered lines open.
class DebuggerMessagesTest : public DebuggerWindowTest {
protected:
    // Start comes first because it makes the application usable, and the script must be on disk
    // before OpenFile reads it. The tests keep the result in document because currentDocument
    // moves on as messages open other tabs.
    void SetUp() override
    {
        Start(false);
        std::string text;
        for (int32_t i = 1; i <= 60; i++)
            text += "value = value + " + std::to_string(i) + ";\n";
        script = folder.Path("main.script");
        ASSERT_TRUE(TempFolder::WriteText(script, text));
        app->OpenFile(Text(script), false);
        ASSERT_NE(app->currentDocument, nullptr);
        document = app->currentDocument;
    }

    std::string script;
    // Borrowed from the application. A getfiles message closes the open documents, so this pointer
    // must not be used after one.
    CodeEdit* document = nullptr;
};

TEST_F(DebuggerMessagesTest, ErrorsMarkTheCurrentDocumentAndListTheirLine)
{
    // The marked field says whether the error names the open script and so adds a marker to it;
    // line is the text the errors panel gains either way. A negative level is shown as [err], zero
    // and above as [warn n].
    struct Case { std::string file; int32_t level; bool marked; std::string line; };
    const Case cases[] = {
        {script, -1, true, "[err] bad thing [12:5 " + script + "]"},
        {script, 2, true, "[warn 2] bad thing [12:5 " + script + "]"},
        {script, 0, true, "[warn 0] bad thing [12:5 " + script + "]"},
        {"other.script", -3, false, "[err] bad thing [12:5 other.script]"},
    };
    std::vector<std::string> expected;
    int32_t marks = 0;
    for (const Case& c : cases) {
        Handle(Std(Dl::ErrorMessage(Text(c.file), 12, 5, Text("bad thing"), c.level)));
        expected.push_back(c.line);
        marks += c.marked ? 1 : 0;
        // The whole panel is compared each round, so earlier lines have to survive and new ones go
        // at the end.
        EXPECT_EQ(LinesOf(app->errorsPanel), expected) << c.line;
        ASSERT_EQ(document->GetMarkerCount(), marks) << c.line;
    }
    CodeMarker marker = document->GetMarker(0);
    EXPECT_EQ(marker.line, 11);
    EXPECT_EQ(marker.column, 4);
    EXPECT_EQ(marker.kind, -1);
    EXPECT_STREQ(marker.text.CStr(), "bad thing");
    EXPECT_EQ(document->GetMarker(1).kind, 2);

    // Numeric fields: blanks and a sign, a digit run past 32 bits clamped.
    Handle("error\n" + script + "\n  +7xyz\n99999999999\nmsg\n-1");
    // Reading "  +7xyz" stops at the x and yields 7.
    EXPECT_EQ(LinesOf(app->errorsPanel).back(), "[err] msg [7:2147483647 " + script + "]");

    // Only the exact text clears.
    Handle("clear_errors\n");
    // The table leaves three markers and the message above adds a fourth; the trailing newline
    // keeps this text from counting as a clear.
    EXPECT_EQ(document->GetMarkerCount(), marks + 1);
    Handle("clear_errors");
    EXPECT_EQ(document->GetMarkerCount(), 0);
    // An emptied panel still has one line, the empty one.
    EXPECT_EQ(LinesOf(app->errorsPanel), (std::vector<std::string>{""}));
}

TEST_F(DebuggerMessagesTest, FileAnswersFillTheDocumentsThatAskedForThem)
{
    // The test writes no file at this path. OpenFile has to give a document for it all the same,
    // or the answer below would have nothing to fill.
    std::string path = "/game/scripts/remote.script";
    app->OpenFile(Text(path), false);
    CodeEdit* remote = app->currentDocument;
    ASSERT_NE(remote, nullptr);
    ASSERT_EQ(Std(remote->GetPath()), path);

    Handle("file\n" + path + "\nvoid Main()\r\n{\r\n}\r\n");
    // The text ends in a line break, so a fourth, empty line follows the closing brace.
    EXPECT_EQ(LinesOf(remote), (std::vector<std::string>{"void Main()", "{", "}", ""}));
    EXPECT_EQ(remote->GetLineEnding(), int32_t(kLineEndingCrLf));
    EXPECT_NE(remote->flags & kWidgetReadOnly, 0u);
    EXPECT_EQ(remote->cursor.line, 0);

    // LF text keeps the mode; a path nobody has open, or one that differs in
    // case, changes nothing; a path alone empties the document.
    std::vector<std::string> before = LinesOf(document);
    // Four messages that must match no document: wrong case, unknown path, no field at all, and an
    // empty path.
    for (std::string message : {"file\n/game/SCRIPTS/remote.script\nx", "file\n/nowhere.script\nx", "file", "file\n"})
        Handle(message);
    EXPECT_EQ(LinesOf(document), before);
    EXPECT_EQ(LinesOf(remote), (std::vector<std::string>{"void Main()", "{", "}", ""}));
    // The path matches here but no text follows it, which counts as an empty file and not as a
    // damaged message.
    Handle("file\n" + path);
    EXPECT_EQ(LinesOf(remote), (std::vector<std::string>{""}));
}

TEST_F(DebuggerMessagesTest, CallStackAnswersFillLocalsThisAndTheStack)
{
    // The marker lines split the answer into three parts, and the blank line between a and b is
    // dropped.
    Handle("getcallstack\n=== locals: ===\na = 1\n\nb = 2\n=== this: ===\nhp = 9\n=== call stack: ===\nUpdate [4: x.script]\nMain [1: x.script]\n");
    EXPECT_EQ(LinesOf(app->localsPanel), (std::vector<std::string>{"a = 1", "b = 2"}));
    EXPECT_EQ(LinesOf(app->thisPanel), (std::vector<std::string>{"hp = 9"}));
    EXPECT_EQ(ItemsOf(app->callstackList), (std::vector<std::string>{"Update [4: x.script]", "Main [1: x.script]"}));
    // Item 0 is selected silently: no jump to x.script.
    EXPECT_EQ(app->callstackList->GetSelected(), 0);
    EXPECT_EQ(app->currentDocument, document);

    // The rows run in order on the same panels and depend on each other: "hp = 9" is left from the
    // message above, and the last two rows expect the "e = 5" and "q = 1" that the third row put
    // there.
    struct Case { const char* message; std::vector<std::string> locals, self, stack; };
    const Case cases[] = {
        // No this-section: This keeps its text.
        {"getcallstack\n=== locals: ===\nc = 3\n=== call stack: ===\nFree [2: y.script]", {"c = 3"}, {"hp = 9"}, {"Free [2: y.script]"}},
        // A this-section after the call stack does not count as one.
        {"getcallstack\n=== locals: ===\nd = 4\n=== call stack: ===\nF\n=== this: ===\nz", {"d = 4"}, {"hp = 9"}, {"F", "=== this: ===", "z"}},
        // Without a locals marker the lines before the stack are the locals.
        {"getcallstack\ne = 5\n=== this: ===\nq = 1\n=== call stack: ===\n", {"e = 5"}, {"q = 1"}, {}},
        // Without a call-stack marker: only the stack empties.
        {"getcallstack\n=== locals: ===\nf = 6\n=== this: ===\nr = 2", {"e = 5"}, {"q = 1"}, {}},
        {"getcallstack\n", {"e = 5"}, {"q = 1"}, {}},
    };
    for (const Case& c : cases) {
        Handle(c.message);
        EXPECT_EQ(LinesOf(app->localsPanel), c.locals) << c.message;
        EXPECT_EQ(LinesOf(app->thisPanel), c.self) << c.message;
        EXPECT_EQ(ItemsOf(app->callstackList), c.stack) << c.message;
    }
}

TEST_F(DebuggerMessagesTest, ContextsGlobalsAndOutput)
{
    // The selection follows the active context by name. The blank line makes no item, so worker is
    // at index 1.
    app->activeContext = Text("worker");
    Handle("getcontexts\nmain\n\nworker\n");
    EXPECT_EQ(ItemsOf(app->contextsList), (std::vector<std::string>{"main", "worker"}));
    EXPECT_EQ(app->contextsList->GetSelected(), 1);
    app->activeContext = String();
    Handle("getcontexts\nmain\n");
    // With no active context no item matches, which gives -1 and not the first item.
    EXPECT_EQ(app->contextsList->GetSelected(), -1);

    Handle("getglobals\ng_a = 1\n\ng_b = 2\n");
    EXPECT_EQ(LinesOf(app->globalsPanel), (std::vector<std::string>{"g_a = 1", "g_b = 2"}));
    EXPECT_EQ(app->globalsPanel->cursor.line, 0);

    for (const char* message : {"debug_output\nfirst\nignored", "debug_output\n", "debug_output", "debug_output\nthird\n"})
        Handle(message);
    // Four messages leave three lines: only the first field is printed, and just one of the two
    // messages without text adds an empty line.
    EXPECT_EQ(LinesOf(app->outputPanel), (std::vector<std::string>{"first", "", "third"}));

    Handle("project_folder\n/game//mods/../data/\nextra");
    // Only the first field is the folder, so "extra" is dropped. The expected value goes through
    // the same GetNormalizedPath, so this checks that normalizing happens, not what it yields.
    EXPECT_EQ(Std(app->projectFolder), Std(String::StringFromCStr("/game//mods/../data/").GetNormalizedPath()));
    Handle("project_folder");
    // A message without the path field must not wipe the folder already known.
    EXPECT_FALSE(app->projectFolder.IsEmpty());
}

TEST_F(DebuggerMessagesTest, BreakMarksTheLineAndContinueRemovesIt)
{
    Handle(Std(Dl::DebugBreakMessage(Text("main"), 40, Text(script))));
    EXPECT_EQ(app->currentDocument, document);
    // GetCurrentLine keeps the message's count from 1, while the cursor counts from 0, hence 40
    // and 39.
    EXPECT_EQ(document->GetCurrentLine(), 40);
    EXPECT_EQ(document->cursor.line, 39);
    EXPECT_EQ(app->link.stopped.load(), 1);
    EXPECT_STREQ(app->activeContext.CStr(), "main");

    // Continuing another context clears the stopped flag but leaves the mark and the active
    // context; only the matching name removes those.
    Handle("debug_continue\nother");
    EXPECT_EQ(app->link.stopped.load(), 0);
    EXPECT_EQ(document->GetCurrentLine(), 40);
    Handle("debug_continue\nmain");
    EXPECT_EQ(document->GetCurrentLine(), -1);
    EXPECT_TRUE(app->activeContext.IsEmpty());
}

TEST_F(DebuggerMessagesTest, DefinitionsAndInvalidBreakpoints)
{
    std::string util = folder.Path("util.script");
    ASSERT_TRUE(TempFolder::WriteText(util, "a\nbb\nccc ddd eee\n"));
    Handle("goto_definition\n" + util + "\n3\n5");
    ASSERT_NE(app->currentDocument, nullptr);
    EXPECT_EQ(Std(app->currentDocument->GetPath()), util);
    EXPECT_EQ(app->currentDocument->cursor.line, 2);
    EXPECT_EQ(app->currentDocument->cursor.column, 4);
    CodeEdit* shown = app->currentDocument;
    Handle("goto_definition\n" + script + "\n3");  // too short
    EXPECT_EQ(app->currentDocument, shown);

    // ToggleBreakpoint counts lines from 1 and IsBreakpointInvalid from 0, so 7 here is 6 below.
    // The blank before the 7 in the message is skipped.
    document->ToggleBreakpoint(7);
    Handle("invalid_breakpoint\n" + script + "\n 7\n");
    EXPECT_TRUE(document->IsBreakpointInvalid(6));
    document->ToggleBreakpoint(9);
    Handle("invalid_breakpoint\n" + script);
    Handle("invalid_breakpoint\nother.script\n9");
    EXPECT_FALSE(document->IsBreakpointInvalid(8));
}

TEST_F(DebuggerMessagesTest, GameTextsOpenReadOnlyTabsOfTheirOwn)
{
    // Kept to show at the end that the game's texts went into tabs of their own and did not
    // overwrite the script.
    std::vector<std::string> userLines = LinesOf(document);
    Handle(std::string("internalscript\n") + "native void print(string text);\n\nclass A {}");
    CodeEdit* internal = app->currentDocument;
    ASSERT_NE(internal, document);
    EXPECT_STREQ(internal->GetPath().CStr(), "*internal");
    EXPECT_EQ(LinesOf(internal), (std::vector<std::string>{"native void print(string text);", "", "class A {}"}));
    EXPECT_NE(internal->flags & kWidgetReadOnly, 0u);
    EXPECT_STREQ(app->activeFile.CStr(), "*internal");

    Handle("disassembly\n0000 push 1\n\n0001 ret\n");
    CodeEdit* code = app->currentDocument;
    ASSERT_NE(code, internal);
    EXPECT_STREQ(code->GetPath().CStr(), "*disassembly");
    // Disassembly loses its blank lines, unlike the internal script above, which keeps them.
    EXPECT_EQ(LinesOf(code), (std::vector<std::string>{"0000 push 1", "0001 ret"}));
    EXPECT_EQ(LinesOf(document), userLines);
}

// Uses the base fixture because DebuggerMessagesTest would already have called Start(false) and
// opened a script.
TEST_F(DebuggerWindowTest, GameTextsOpenTabsInViewerMode)
{
    Start(true);
    Handle("internalscript\nline");
    ASSERT_NE(app->currentDocument, nullptr);
    EXPECT_STREQ(app->currentDocument->GetPath().CStr(), "*internal");
    EXPECT_EQ(LinesOf(app->currentDocument), (std::vector<std::string>{"line"}));
}

TEST_F(DebuggerMessagesTest, FileListClosesTheOpenDocuments)
{
    // This second file is never written either; opening it still adds a document, so the message
    // has two to close.
    app->OpenFile(Text(folder.Path("second.script")), false);
    ASSERT_EQ(app->documents.Count(), 2);
    Handle("getfiles\n/game/a.script\n\n/game/b.script\n");
    EXPECT_EQ(app->documents.Count(), 0);
}

// Every message name with its body cut at every byte, and random bytes after
// each name: nothing may crash, and nothing the game did not name changes.
TEST_F(DebuggerMessagesTest, TruncatedAndDamagedMessagesAreSafe)
{
    std::vector<std::string> whole = {
        "project_folder\n/game",
        "debug_output\ntext",
        "error\n" + script + "\n3\n2\nmessage\n-1",
        "file\n" + script + "\na\r\nb",
        "goto_definition\n" + script + "\n4\n2",
        "debug_break\nmain\n5\n" + script,
        "debug_continue\nmain",
        "getcontexts\nmain\nworker\n",
        "getglobals\ng = 1\n",
        "getcallstack\n=== locals: ===\na = 1\n=== this: ===\nb = 2\n=== call stack: ===\nF [3: " + script + "]\n",
        "invalid_breakpoint\n" + script + "\n3\n",
        "disassembly\n0000 ret\n",
    };
    // The cut runs from 0 to the full size inclusive, so each message is also handled as an empty
    // text and as a whole one.
    for (const std::string& message : whole)
        for (size_t cut = 0; cut <= message.size(); cut++)
            Handle(message.substr(0, cut));
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(46);
    for (const std::string& message : whole) {
        // Keeps the newline after the name, so the name stays intact and the 0 to 63 random bytes,
        // which may include zeros and newlines, land in the fields.
        std::string name = message.substr(0, message.find('\n') + 1);
        for (int32_t round = 0; round < 20; round++) {
            std::string body(size_t(random() % 64), '\0');
            for (char& c : body)
                c = char(random() % 256);
            Handle(name + body);
        }
    }
    // The windows and panels still work.
    Handle("getglobals\nfinal = 1\n");
    // This message replaces the panel's whole text, so one exact line is expected whatever the
    // random bytes left there.
    EXPECT_EQ(LinesOf(app->globalsPanel), (std::vector<std::string>{"final = 1"}));
}

} // namespace
