// Key presses in the code editor: movement and selection, the column cursor,
// moving and duplicating lines, deleting, the clipboard through a fake hook,
// undo and redo, the read-only flag and the owner callbacks.
#include "tests/Gui/CodeEdit/CodeEditHarness.h"

#include <gtest/gtest.h>

// Drives a headless CodeEdit with key notation and compares the marked document, the clipboard and
// the owner callbacks with what is expected. The table tests share one path: Load sets text,
// cursor and selection, Input sends the keys, and Marked writes the state back in the same
// notation. Load also sets the change counter to zero, so counts start from there. UndoTexts sends
// real undo keys, so the document stays undone after it is checked.
class CodeEditKeys : public CodeEditHarness {};

namespace {

// Both documents use the mark notation, but `after` must match the order Marked writes: at one
// position ']' and '[' come before '|'. Load accepts either order in `before`.
struct KeyCase {
    const char* before;
    const char* input;
    const char* after;
};

} // namespace

TEST_F(CodeEditKeys, MovementAndSelection)
{
    // In the tab cases Load has already worked out the visual column. For "\tx|y" the tab fills
    // columns 0 to 3 and x takes 4, so the cursor is at visual column 5 and {Down} lands after
    // "abcde".
    const KeyCase cases[] = {
        {"ab|\ncd", "{S-Right}", "ab[\n]|cd"},
        {"a[bc]|d", "{Left}", "a|bcd"},
        {"a[|bc]d", "{Right}", "abc|d"},
        {"a[bc]|d", "{Right}", "abc|d"},
        {"a[|bc]d", "{Left}", "a|bcd"},
        {"ab|", "{Right}", "ab|"},
        {"ab\n|cd", "{Left}", "ab|\ncd"},
        {"ab|\ncd", "{Right}", "ab\n|cd"},
        {"|ab", "{Left}", "|ab"},
        {"    ab|c", "{Home}", "    |abc"},
        {"    ab|c", "{Home}{Home}", "|    abc"},
        {"\t\xC3\xA4|x", "{Home}", "\t|\xC3\xA4x"},
        {"ab|c\nd", "{C-Home}", "|abc\nd"},
        {"ab|c\nd", "{C-End}", "abc\nd|"},
        {"ab|c\nd", "{End}", "abc|\nd"},
        // Vertical movement keeps the preferred visual column across tabs.
        {"\tx|y\nabcdefgh", "{Down}", "\txy\nabcde|fgh"},
        {"\tx|y\nabcdefgh", "{Down}{Up}", "\tx|y\nabcdefgh"},
        {"ab|\n\tx", "{Down}", "ab\n\t|x"},
        {"abcdef|\nx\nabcdefgh", "{Down}{Down}", "abcdef\nx\nabcdef|gh"},
        {"a|b\ncd", "{Up}", "a|b\ncd"},
        {"ab\nc|d", "{Down}", "ab\nc|d"},
        // Word boundaries, and one character when the boundary is the cursor.
        {"foo bar|", "{C-Left}", "foo |bar"},
        {"foo| bar", "{C-Left}", "|foo bar"},
        {"|foo bar", "{C-Right}", "foo |bar"},
        {"foo(|x)", "{C-Right}", "foo(x|)"},
        {"a\n|b", "{C-Left}", "a|\nb"},
        // Shift extends from the anchor; start stays before end.
        {"a|bc", "{S-Right}{S-Right}", "a[bc]|"},
        {"a|bc", "{S-Right}{S-Right}{S-Left}", "a[b]|c"},
        {"ab|c", "{S-Left}{S-Left}", "[|ab]c"},
        {"ab|c", "{S-Left}{S-Right}{S-Right}", "ab[c]|"},
        {"a|b\ncd", "{S-Down}", "a[b\nc]|d"},
        {"x[bc]|d", "{Up}", "xbc|d"},
        {"abc|", "{C-A}", "[abc]|"},
        {"a|b\ncd", "{C-A}", "[ab\ncd]|"},
    };
    for (const KeyCase& c : cases) {
        Load(c.before);
        // An unknown key name fails an ASSERT inside Key, which returns from Key alone. The
        // remaining input is still sent and the comparison below still runs.
        Input(c.input);
        EXPECT_EQ(Marked(), c.after) << c.before << " + " << c.input;
    }
}

TEST_F(CodeEditKeys, EditingKeys)
{
    // A selection that ends at column 0 does not take that line along: in "[a\nb\n]|c\nd" just a
    // and b move past c. Duplicating a selection puts the copy after it and leaves the first one
    // selected.
    const KeyCase cases[] = {
        {"ab|\ncd", "{Del}", "ab|cd"},
        {"a|bc", "{Del}", "a|c"},
        {"ab|", "{Del}", "ab|"},
        {"a[b\nc]|d", "{Del}", "a|d"},
        {"|foo bar", "{C-Delete}", "|bar"},
        {"foo|\nbar", "{C-Delete}", "foo|bar"},
        {"a[bc]|d", "{C-Delete}", "a|d"},
        // Alt+Up and Alt+Down move whole lines, never below a trailing empty line.
        {"a\n|b\nc", "{A-Up}", "|b\na\nc"},
        {"|a\nb\nc", "{A-Down}", "b\n|a\nc"},
        {"|a\nb", "{A-Up}", "|a\nb"},
        {"a\n|b\n", "{A-Down}", "a\n|b\n"},
        {"a\nb\n|c", "{A-Down}", "a\nb\n|c"},
        {"[a\nb\n]|c\nd", "{A-Down}", "c\n[a\nb\n]|d"},
        {"a\n[b\nc]|", "{A-Up}", "[b\nc]|\na"},
        // Duplicate: the line (also the last one), or the selected text.
        {"ab|\ncd", "{C-D}", "ab\nab|\ncd"},
        {"a\nb|", "{C-D}", "a\nb\nb|"},
        {"a[b]|c", "{C-D}", "a[b]|bc"},
        {"|", "{C-D}", "\n|"},
    };
    for (const KeyCase& c : cases) {
        Load(c.before);
        Input(c.input);
        EXPECT_EQ(Marked(), c.after) << c.before << " + " << c.input;
    }

    // Each of these is one undo step.
    for (const char* input : {"{A-Down}", "{C-D}", "{C-Delete}", "{Del}"}) {
        Load("|foo bar\nbaz");
        Input(input);
        // Without this check a key that did nothing would pass the undo test too, because the text
        // would already equal the original.
        EXPECT_NE(Text(), "foo bar\nbaz") << input;
        EXPECT_EQ(UndoTexts(1), (std::vector<std::string>{"foo bar\nbaz"})) << input;
    }
}

TEST_F(CodeEditKeys, ClipboardKeys)
{
    Load("a[bc]|d");
    Input("{C-C}");
    EXPECT_EQ(clipboard, "bc");
    EXPECT_TRUE(app->skipNextChar);
    // Cleared by hand so that the check after {C-X} shows the cut setting the flag itself, not a
    // value left by the copy.
    app->skipNextChar = false;
    Input("{C-X}");
    EXPECT_EQ(Marked(), "a|d");
    EXPECT_TRUE(app->skipNextChar);
    clipboard = "XY\nZ";
    Input("{C-V}");
    EXPECT_EQ(Marked(), "aXY\nZ|d");
    // The first undo takes back the paste and gives "ad", the second takes back the cut. The copy
    // before them adds no step.
    EXPECT_EQ(UndoTexts(2), (std::vector<std::string>{"ad", "abcd"}));

    Load("a[bc]|d");
    clipboard = "Q";
    Input("{S-Insert}");
    EXPECT_EQ(Marked(), "aQ|d");
    // Replacing the selection is a single step: one undo must give "abcd", not the half-way text
    // "ad".
    EXPECT_EQ(UndoTexts(1), (std::vector<std::string>{"abcd"}));
    Load("a[bc]|d");
    Input("{S-Delete}");
    EXPECT_EQ(Marked(), "a|d");
    EXPECT_EQ(clipboard, "bc");
    Load("x[yz]|");
    Input("{C-Insert}");
    EXPECT_EQ(clipboard, "yz");

    // Pasting nothing over a selection just deletes it.
    Load("a[bc]|d");
    clipboard.clear();
    Input("{C-V}");
    EXPECT_EQ(Marked(), "a|d");

    // Copy joins lines with the document's terminator.
    edit->SetText(Str("ab\r\ncd"));
    Input("{C-A}{C-C}");
    EXPECT_EQ(clipboard, "ab\r\ncd");
    // Pasted text keeps the document's line ending.
    Input("{C-End}");
    clipboard = "x\ny";
    Input("{C-V}");
    EXPECT_EQ(Text(), "ab\r\ncdx\r\ny");
}

TEST_F(CodeEditKeys, CutKeepsTheTextTheClipboardRefused)
{
    gui->setClipboardHook = Delegate<bool(const String&)>::FromLambda([](const String&) { return false; });
    for (const char* key : {"{C-X}", "{S-Delete}"}) {
        Load("a[bc]|d");
        const int before = changes;
        Input(key);
        EXPECT_EQ(Marked(), "a[bc]|d") << key;
        // A refused cut must not notify the owner either, as nothing was changed.
        EXPECT_EQ(changes, before) << key;
    }
}

TEST_F(CodeEditKeys, PasteOnAColumnCursor)
{
    LoadColumnCursor("ab\ncd\nef\ngh", 1, 3);
    clipboard = "x";
    Input("{C-V}");
    EXPECT_EQ(Text(), "axb\ncxd\nexf\ngh");
    EXPECT_EQ(edit->cursor.line, 2);
    EXPECT_EQ(edit->cursor.column, 2);
    // The extent counts from the cursor line to the other end of the column: 2 - 2 = 0, the line
    // where it began. The paste must keep it.
    EXPECT_EQ(edit->cursor.blockExtent, -2);
    // The insertions on all three lines form one undo step.
    EXPECT_EQ(UndoTexts(1), (std::vector<std::string>{"ab\ncd\nef\ngh"}));
    // Any movement without Alt and Shift ends the column mode.
    Input("{Right}");
    EXPECT_EQ(edit->cursor.blockExtent, 0);
}

TEST_F(CodeEditKeys, ReadOnlyMovesCopiesAndSearchesOnly)
{
    Load("a[bc]|d\nbc");
    edit->SetFlags(kWidgetReadOnly);
    clipboard = "Z";
    Input("{C-V}{C-X}{Del}{C-Delete}{S-Delete}{C-D}{C-Z}{C-Y}{A-Down}{C-Minus}{S-Insert}");
    // Marked also covers cursor and selection, so a blocked key may not move them either.
    EXPECT_EQ(Marked(), "a[bc]|d\nbc");
    EXPECT_EQ(changes, 0);
    Input("{C-C}");
    EXPECT_EQ(clipboard, "bc");
    FindRequest request;
    request.findText = Str("bc");
    edit->Find(&request);
    // The search goes on from the current selection, so it finds the "bc" on the second line
    // rather than the one already selected.
    EXPECT_EQ(Marked(), "abcd\n[bc]|");
    Input("{Home}");
    EXPECT_EQ(Marked(), "abcd\n|bc");
}

TEST_F(CodeEditKeys, UndoRedoAndTheModifierRules)
{
    Load("|");
    Input("ab cd");
    Input("{CS-Z}");
    EXPECT_EQ(Text(), "ab cd");
    Input("{C-Z}");
    // Typing is undone in word groups: "cd" goes first and the space stays with "ab".
    EXPECT_EQ(Text(), "ab ");
    Input("{C-Z}{C-Y}");
    EXPECT_EQ(Marked(), "ab |");
    Input("{CS-Y}");
    EXPECT_EQ(Text(), "ab ");
    // The first redo brings back "cd"; the second has nothing left to redo and must leave the text
    // alone.
    Input("{C-Y}{C-Y}");
    EXPECT_EQ(Text(), "ab cd");

    // F3 repeats the search; with Control it does nothing; Shift goes back.
    Load("|b b b");
    FindRequest request;
    request.findText = Str("b");
    edit->Find(&request);
    EXPECT_EQ(Marked(), "[b]| b b");
    Input("{C-F3}");
    EXPECT_EQ(Marked(), "[b]| b b");
    Input("{F3}{F3}");
    EXPECT_EQ(Marked(), "b b [b]|");
    Input("{S-F3}");
    EXPECT_EQ(Marked(), "b [b]| b");
}

TEST_F(CodeEditKeys, OwnerCallbacks)
{
    std::vector<std::string> calls;
    edit->OnGotoDefinition = Delegate<void(CodeEdit*, int32_t, int32_t)>::FromLambda(
        [&calls](CodeEdit*, int32_t column, int32_t line) {
            calls.push_back("definition " + std::to_string(column) + " " + std::to_string(line));
        });
    edit->OnCloseRequest = Delegate<void(CodeEdit*)>::FromLambda([&calls](CodeEdit*) { calls.push_back("close"); });
    Load("ab\nc|d");
    Input("{F12}{C-F12}{C-W}{C-F4}{CS-W}");
    edit->RequestGotoDefinition();
    EXPECT_EQ(calls, (std::vector<std::string>{"definition 2 2", "close", "close", "definition 2 2"}));
    EXPECT_FALSE(edit->IsOverwrite());
    Input("{Insert}");
    EXPECT_TRUE(edit->IsOverwrite());
    Input("{C-Insert}");
    EXPECT_TRUE(edit->IsOverwrite());
}

TEST_F(CodeEditKeys, PageKeysMoveByTheVisibleLines)
{
    std::string text;
    for (int i = 0; i < 100; i++)
        text += "line " + std::to_string(i) + "\n";
    Load(text);
    edit->GotoLine(1, 1); // refreshes the metrics a draw would store
    int32_t page = edit->GetVisibleLineCount();
    // With a page of 0 the checks below would hold without any movement.
    ASSERT_GT(page, 1);
    Input("{PageDown}");
    EXPECT_EQ(edit->cursor.line, page);
    EXPECT_EQ(edit->GetScrollY(), page * edit->GetLineHeight());
    // Returning to `page` needs 2 * page to lie within the document; a PageDown stopped by the
    // last line would throw the way back off.
    Input("{PageDown}{PageUp}");
    EXPECT_EQ(edit->cursor.line, page);
    Input("{PageUp}{PageUp}");
    EXPECT_EQ(edit->cursor.line, 0);
    EXPECT_EQ(edit->GetScrollY(), 0);
    Input("{S-PageDown}");
    EXPECT_TRUE(edit->HasSelection());
    EXPECT_EQ(edit->selectionEnd.line, page);
}

TEST_F(CodeEditKeys, SelectWordAtCursor)
{
    // The input column is left empty because the loop calls SelectWordAtCursor directly. A cursor
    // at either edge of a word selects that word; between two symbols or before them, as in "|+-",
    // nothing is selected.
    const KeyCase cases[] = {
        {"foo b|ar baz", "", "foo [bar]| baz"},
        {"foo| bar", "", "[foo]| bar"},
        {"foo |bar", "", "foo [bar]|"},
        {"x_1+|y", "", "x_1+[y]|"},
        {"|+-", "", "|+-"},
    };
    for (const KeyCase& c : cases) {
        Load(c.before);
        edit->SelectWordAtCursor();
        EXPECT_EQ(Marked(), c.after) << c.before;
    }
}
