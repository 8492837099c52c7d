// Typed characters in the code editor: word-grouped undo, Tab by indent
// mode, block indent and outdent, overwrite, Backspace and Enter, the column
// cursor and separator lines, as tables of marked documents.
#include "tests/Gui/CodeEdit/CodeEditHarness.h"

#include <gtest/gtest.h>

class CodeEditTyping : public CodeEditHarness {};

TEST_F(CodeEditTyping, CharactersChangeTheDocument)
{
    struct Case { int32_t indentMode; const char* before; const char* input; const char* after; };
    const Case cases[] = {
        {0, "|", "ab cd", "ab cd|"},
        {0, "x[yz]|w", "Q", "xQ|w"},
        {0, "[a\nb]|c", "Q", "Q|c"},
        {0, "abc|", "{Esc}", "abc|"},
        {0, "a[bc]|", "{Esc}", "abc|"},
        // Tab by indent mode: mixed keeps tabs in the indentation only.
        {2, "|", "{Tab}", "\t|"},
        {2, "x|", "{Tab}", "x   |"},
        {2, "# \t|", "{Tab}", "# \t\t|"},
        {1, "abcd|", "{Tab}", "abcd    |"},
        {1, "\tab|", "{Tab}", "\tab  |"},
        {0, "x|", "{Tab}", "x\t|"},
        // Enter carries the indentation; at column 0 it carries none.
        {0, "\t\tfoo|bar", "{Enter}", "\t\tfoo\n\t\t|bar"},
        {0, "|  ab", "{Enter}", "\n|  ab"},
        {0, "a[b\nc]|d", "{Enter}", "a\n|d"},
        // Backspace: a character, a line join, nothing at the very start,
        // a word with Control, the selection only; 127 acts as Backspace.
        {0, "ab|c", "{BS}", "a|c"},
        {0, "ab|c", "\x7f", "a|c"},
        {0, "|x", "{BS}", "|x"},
        {0, "l0\nl1\nl2\n|l3", "{BS}", "l0\nl1\nl2|l3"},
        {0, "foo bar|", "{C-BS}", "foo |"},
        {0, "foo  |bar", "{C-BS}", "|bar"},
        {0, "a[bc]|d", "{BS}", "a|d"},
        // Multi-line Tab indents, Shift+Tab outdents; a selection ending at
        // column 0 leaves its last line alone; empty lines stay empty.
        {0, "l0\n[l1\n\nl3\n]|l4", "{Tab}", "l0\n\t[l1\n\n\tl3\n]|l4"},
        {1, "[ab\ncd]|", "{Tab}", "    [ab\n    cd]|"},
        {0, "[\tx\n    y\nz]|", "{S-Tab}", "[x\n   y\nz]|"},
        {0, "\t[ab\n\tc]|d", "{S-Tab}", "[ab\nc]|d"},
    };
    for (const Case& c : cases) {
        edit->SetIndentMode(c.indentMode);
        Load(c.before);
        Input(c.input);
        EXPECT_EQ(Marked(), c.after) << c.before << " + " << c.input;
    }
}

TEST_F(CodeEditTyping, UndoStepsByWordsAndSpaces)
{
    Load("|");
    Input("ab cd");
    EXPECT_EQ(UndoTexts(3), (std::vector<std::string>{"ab ", "ab", ""}));
    Key("C-Y");
    EXPECT_EQ(Text(), "ab");

    // Moving the cursor closes the typing group.
    Load("|");
    Input("ab{Left}c");
    EXPECT_EQ(Text(), "acb");
    EXPECT_EQ(UndoTexts(2), (std::vector<std::string>{"ab", ""}));

    // A block indent lands in one step.
    Load("[a\nb]|");
    Input("{Tab}");
    EXPECT_EQ(UndoTexts(1), (std::vector<std::string>{"a\nb"}));
    Load("[\ta\n\tb]|");
    Input("{S-Tab}");
    EXPECT_EQ(UndoTexts(1), (std::vector<std::string>{"\ta\n\tb"}));
}

TEST_F(CodeEditTyping, OverwriteReplacesUntilTheLineEnds)
{
    Load("a|bc");
    Input("{Insert}XYZ");
    EXPECT_EQ(Marked(), "aXYZ|");
    EXPECT_TRUE(edit->IsOverwrite());
    Input("{Insert}Q");
    EXPECT_EQ(Marked(), "aXYZQ|");
}

TEST_F(CodeEditTyping, ColumnCursorTypesOnEveryLine)
{
    LoadColumnCursor("ab\ncd\nef\ngh", 1, 3);
    EXPECT_EQ(edit->cursor.line, 2);
    EXPECT_EQ(edit->cursor.blockExtent, -2);
    Input("X");
    EXPECT_EQ(Text(), "aXb\ncXd\neXf\ngh");
    EXPECT_EQ(edit->cursor.line, 2);
    EXPECT_EQ(edit->cursor.column, 2);
    EXPECT_EQ(edit->cursor.blockExtent, -2);
    Input("{BS}{BS}");
    EXPECT_EQ(Text(), "b\nd\nf\ngh");
    EXPECT_EQ(edit->cursor.column, 0);
    Input("{Del}");
    EXPECT_EQ(Text(), "\n\n\ngh");
    Input("Y{Enter}");
    EXPECT_EQ(Text(), "Y\nY\nY\n\ngh");
    EXPECT_EQ(edit->cursor.blockExtent, 0);
    EXPECT_EQ(edit->cursor.line, 3);

    // Upwards with Alt+Shift+Up; the extent is positive.
    Load("ab\ncd\nef|");
    Input("{AS-Up}Z");
    EXPECT_EQ(Marked(), "ab\ncdZ|\nefZ");
}

TEST_F(CodeEditTyping, SeparatorLineRunsToTheMarginAndUndoesAsOneStep)
{
    Load("|");
    Input("{C-Minus}");
    ASSERT_EQ(edit->GetLineCount(), 2);
    EXPECT_EQ(std::string(edit->GetLine(0).CStr()), "//" + std::string(77, '-'));
    EXPECT_EQ(edit->cursor.line, 1);
    EXPECT_EQ(UndoTexts(1), (std::vector<std::string>{""}));

    struct Case { const char* key; char c; };
    for (const Case& c : {Case{"C-Slash", '/'}, {"C-NumDiv", '/'}, {"C-8", '*'}, {"C-NumMul", '*'},
                          {"C-Equals", '='}, {"C-NumPlus", '+'}, {"C-NumMinus", '-'}}) {
        edit->SetRightMargin(5);
        Load("|");
        Input(std::string("{") + c.key + "}");
        EXPECT_EQ(Text(), std::string("//") + std::string(3, c.c) + "\n") << c.key;
    }
    edit->SetRightMargin(2);
    Load("a|");
    Input("{C-Minus}");
    EXPECT_EQ(Text(), "a//\n");
}

TEST_F(CodeEditTyping, ReadOnlyTakesNoCharacters)
{
    Load("ab|c");
    edit->SetFlags(kWidgetReadOnly);
    Input("x{BS}{Enter}{Tab}{C-Minus}");
    EXPECT_EQ(Marked(), "ab|c");
    EXPECT_EQ(changes, 0);
}

TEST_F(CodeEditTyping, CharactersWithoutAUtf8FormAreDropped)
{
    Load("a|b");
    for (int32_t c : {-5, 0xD800, 0xDFFF, 0x110000, 0x7FFFFFFF})
        edit->OnChar(c);
    EXPECT_EQ(Marked(), "a|b");
    edit->OnChar(0x10FFFF);
    EXPECT_EQ(Text(), "a\xF4\x8F\xBF\xBF" "b");
    Input("{C-Z}");
    EXPECT_EQ(Marked(), "a|b");
}

TEST_F(CodeEditTyping, EveryEditNotifiesTheOwner)
{
    int entered = 0;
    edit->OnEnterPressed = Delegate<void(CodeEdit*)>::FromLambda([&entered](CodeEdit*) { entered++; });
    Load("|");
    Input("ab{Enter}{BS}");
    EXPECT_EQ(changes, 4);
    EXPECT_EQ(entered, 1);
    EXPECT_TRUE(edit->IsModified());
}

TEST_F(CodeEditTyping, LineIndent)
{
    Load("\t  x y\n\nz");
    EXPECT_STREQ(edit->GetLineIndent(0).CStr(), "\t  ");
    EXPECT_STREQ(edit->GetLineIndent(1).CStr(), "");
    EXPECT_STREQ(edit->GetLineIndent(2).CStr(), "");
    EXPECT_STREQ(edit->GetLineIndent(7).CStr(), "");
}
