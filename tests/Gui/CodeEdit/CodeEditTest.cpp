/*
 * Exercises the code editor widget without a window, through its public calls and the undo records
 * it accepts. Tests load text, change it by adding records inside groups, then compare the joined
 * text, cursor and modified state before and after Undo and Redo. Positions are given as
 * zero-based column and line, with columns counted in characters, not bytes. The last test replays
 * seeded random edits on both the editor and a simple model, so that each record is also checked
 * in combination with the others.
 */
#include "Gui/CodeEdit/CodeEdit.h"
#include "Gui/CodeEdit/CodeEditUndo.h"
#include "Gui/CodeEdit/CodeLanguages.h"
#include "Gui/CodeEdit/CodeText.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

CodePosition At(int32_t column, int32_t line)
{
    CodePosition p;
    p.column = column;
    p.line = line;
    return p;
}

std::string Text(CodeEdit& edit)
{
    // Lines are joined with the document's own line ending, which is why text loaded with CR LF
    // compares equal to its source here.
    String joined = edit.JoinLines();
    return std::string(joined.CStr(), size_t(joined.Length()));
}

String S(const char* text)
{
    return String::StringFromCStr(text);
}

// Runs one record in its own undo group, as the widget's commands do.
void RunRecord(CodeEdit& edit, CodeEditUndoRecord* record)
{
    edit.BeginUnnamedGroup();
    edit.Add(record);
    edit.EndGroup();
}

} // namespace

TEST(CodeEdit, SetTextSplitsLinesAndResetsState)
{
    // Each terminator starts another line, so the count is terminators plus one: "x\ny\n\n" has
    // three and gives four lines, and empty text still has one.
    struct Case { const char* text; int32_t lines; int32_t ending; };
    for (const Case& c : { Case{"", 1, kLineEndingLf}, {"a", 1, kLineEndingLf}, {"a\r\nb\r\n", 3, kLineEndingCrLf},
                           {"a\rb", 2, kLineEndingCr}, {"x\ny\n\n", 4, kLineEndingLf} }) {
        RefPtr<CodeEdit> edit = new CodeEdit();
        // Puts the cursor away from the origin first; otherwise the checks for 0, 0 below would
        // pass even if SetText left it alone.
        edit->cursor = At(5, 7);
        edit->SetText(S(c.text));
        EXPECT_EQ(edit->GetLineCount(), c.lines) << c.text;
        EXPECT_EQ(edit->GetLineEnding(), c.ending) << c.text;
        EXPECT_EQ(edit->cursor.line, 0);
        EXPECT_EQ(edit->cursor.column, 0);
        EXPECT_FALSE(edit->IsModified());
        EXPECT_FALSE(edit->HasSelection());
        EXPECT_EQ(Text(*edit), std::string(c.text)) << c.text;
    }
}

TEST(CodeEdit, SetLinesPutsCursorAtEndAndAppendLineReplacesPristineLine)
{
    RefPtr<CodeEdit> edit = new CodeEdit();
    Array<String> texts;
    texts.Add(S("first"));
    texts.Add(S("l\xC3\xA4st"));
    edit->SetLines(texts);
    EXPECT_EQ(edit->cursor.line, 1);
    // The second line is five bytes but four characters, since the a-umlaut takes two bytes, so
    // the end of the line is column 4.
    EXPECT_EQ(edit->cursor.column, 4);
    EXPECT_FALSE(edit->IsModified());

    RefPtr<CodeEdit> log = new CodeEdit();
    log->AppendLine(S("one"));
    // The first append fills the single empty line of a new editor instead of adding a second one.
    EXPECT_EQ(log->GetLineCount(), 1);
    log->AppendLine(S("two"));
    EXPECT_EQ(Text(*log), "one\ntwo");
    EXPECT_EQ(log->cursor.line, 1);
    // Reading a line past the end gives an empty string.
    EXPECT_EQ(log->GetLine(5).Length(), 0);
}

TEST(CodeEdit, SelectionRule)
{
    struct Case { int32_t sc, sl, ec, el; uint8_t mode; bool has; };
    for (const Case& c : { Case{0, -1, 0, -2, 0, false}, {2, 0, 2, 0, 0, false}, {2, 0, 2, 0, 1, true},
                           {1, 0, 3, 0, 0, true}, {5, 0, 0, 1, 0, true}, {3, 0, 1, 0, 1, false} }) {
        RefPtr<CodeEdit> edit = new CodeEdit();
        edit->selectionStart = At(c.sc, c.sl);
        edit->selectionEnd = At(c.ec, c.el);
        edit->selectionMode = c.mode;
        EXPECT_EQ(edit->HasSelection(), c.has) << c.sc << "," << c.sl << " " << c.ec << "," << c.el;
    }
}

TEST(CodeEdit, SelectedTextReadsLinesPastEndAsEmpty)
{
    RefPtr<CodeEdit> edit = new CodeEdit();
    edit->SetText(S("ab\r\ncd"));
    edit->selectionStart = At(0, 1);
    edit->selectionEnd = At(0, 2);
    EXPECT_STREQ(edit->GetSelectedText().CStr(), "cd\r\n");
    edit->selectionStart = At(1, 0);
    edit->selectionEnd = At(1, 1);
    EXPECT_STREQ(edit->GetSelectedText().CStr(), "b\r\nc");
    edit->ClearSelection();
    EXPECT_STREQ(edit->GetSelectedText().CStr(), "");
}

TEST(CodeEdit, ModifiedWhileTypingGroupOpenAndAfterSavePoint)
{
    RefPtr<CodeEdit> edit = new CodeEdit();
    edit->SetText(S("abc"));
    edit->OpenTypingGroup();
    edit->Add(new InsertCharUndo(At(3, 0), 'd'));
    // An edit counts as a modification even while its typing group is still open.
    EXPECT_TRUE(edit->IsModified());
    edit->CloseTypingGroup();
    EXPECT_TRUE(edit->IsModified());
    edit->MarkSaved();
    EXPECT_FALSE(edit->IsModified());
    edit->Undo();
    // The save point lies after the typed character, so undoing moves away from it and the
    // document is modified, although its text is again what SetText loaded.
    EXPECT_TRUE(edit->IsModified());
    EXPECT_EQ(Text(*edit), "abc");
}

TEST(CodeEditUndo, BackspaceAndSplitCases)
{
    RefPtr<CodeEdit> edit = new CodeEdit();
    // The literal is split before "d" because a hex escape would otherwise take that letter as
    // another digit.
    edit->SetText(S("ab\xE2\x82\xAC" "d"));
    // A second argument of 0 deletes the character before the position, here the three-byte euro
    // sign at column 2, as one character; 1 deletes the one after it.
    RunRecord(*edit, new DeleteCharUndo(At(3, 0), 0));
    EXPECT_EQ(Text(*edit), "abd");
    EXPECT_EQ(edit->cursor.column, 2);
    edit->Undo();
    EXPECT_EQ(Text(*edit), "ab\xE2\x82\xAC" "d");
    EXPECT_EQ(edit->cursor.column, 3);

    struct Case { const char* line; int32_t column; const char* result; int32_t cursorLine, cursorColumn; };
    // A split carries the line's indentation down, except at column 0, and strips blanks left at
    // the end of the upper line. Splitting "  a   b" at column 4 leaves "  a " and "  b"; the
    // first is cut to "  a", the second gains two spaces, and the cursor lands after the added
    // indent at column 2.
    for (const Case& c : { Case{"    x = 1;", 0, "\n    x = 1;", 1, 0},
                           {"\t\tfoo", 3, "\t\tf\n\t\too", 1, 2},
                           {"  a   b", 4, "  a\n    b", 1, 2},
                           {"  ab", 2, "\n  ab", 1, 2} }) {
        edit->SetText(S(c.line));
        RunRecord(*edit, new SplitLineUndo(At(c.column, 0)));
        EXPECT_EQ(Text(*edit), std::string(c.result)) << c.line;
        EXPECT_EQ(edit->cursor.line, c.cursorLine) << c.line;
        EXPECT_EQ(edit->cursor.column, c.cursorColumn) << c.line;
        edit->Undo();
        // Undo must also bring back the blanks stripped from the upper line, not just rejoin the
        // two halves.
        EXPECT_EQ(Text(*edit), std::string(c.line));
        EXPECT_EQ(edit->cursor.column, c.column);
    }
}

TEST(CodeEditUndo, DeleteRangeAcrossThreeLinesAndMoves)
{
    RefPtr<CodeEdit> edit = new CodeEdit();
    edit->SetText(S("zero\none\ntwo\nthree"));
    RunRecord(*edit, new ReplaceLinesUndo(At(0, 0), At(2, 1), At(1, 3)));
    EXPECT_EQ(Text(*edit), "zero\nonhree");
    EXPECT_EQ(edit->cursor.line, 1);
    EXPECT_EQ(edit->cursor.column, 2);
    edit->Undo();
    EXPECT_EQ(Text(*edit), "zero\none\ntwo\nthree");
    edit->Redo();
    EXPECT_EQ(Text(*edit), "zero\nonhree");
    edit->Undo();

    // Moving the first line up or the last line down leaves the text as it is.
    RunRecord(*edit, new MoveLinesUndo(0, 1, -1));
    RunRecord(*edit, new MoveLinesUndo(3, 1, 1));
    EXPECT_EQ(Text(*edit), "zero\none\ntwo\nthree");
    RunRecord(*edit, new MoveLinesUndo(1, 2, 1));
    EXPECT_EQ(Text(*edit), "zero\nthree\none\ntwo");
    edit->Undo();
    EXPECT_EQ(Text(*edit), "zero\none\ntwo\nthree");
}

TEST(CodeEditUndo, SettingRecordsRestoreOldValues)
{
    RefPtr<CodeEdit> edit = new CodeEdit();
    RunRecord(*edit, new SetEncodingUndo(kEncodingUtf16BeBom));
    RunRecord(*edit, new SetLineEndingUndo(kLineEndingCrLf));
    EXPECT_EQ(edit->GetEncoding(), kEncodingUtf16BeBom);
    EXPECT_EQ(edit->GetLineEnding(), kLineEndingCrLf);
    // Each record ran in its own group, so two undos are needed to get back to the defaults of a
    // new editor.
    edit->Undo();
    edit->Undo();
    EXPECT_EQ(edit->GetEncoding(), kEncodingUtf8);
    EXPECT_EQ(edit->GetLineEnding(), kLineEndingLf);
}

TEST(CodeEditUndo, TrimTrailingWhitespaceIsOneStep)
{
    RefPtr<CodeEdit> edit = new CodeEdit();
    edit->SetText(S("clean\nline"));
    EXPECT_FALSE(edit->TrimTrailingWhitespace());
    // With nothing to trim, no empty undo step may be left behind.
    EXPECT_FALSE(edit->CanUndo());

    int changes = 0;
    edit->OnChanged = Delegate<void(CodeEdit*)>::FromLambda([&changes](CodeEdit*) { changes++; });
    // The vertical tab after "c" counts as trailing whitespace too.
    edit->SetText(S("a \t\nb\nc\x0b  "));
    // Restarts the count so that only the trim is measured; two lines change, yet one notification
    // is expected.
    changes = 0;
    edit->cursor = At(0, 1);
    EXPECT_TRUE(edit->TrimTrailingWhitespace());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(Text(*edit), "a\nb\nc");
    EXPECT_EQ(edit->cursor.line, 2);
    EXPECT_EQ(edit->cursor.column, 1);
    EXPECT_TRUE(edit->Undo());
    EXPECT_FALSE(edit->CanUndo());
    EXPECT_EQ(Text(*edit), "a \t\nb\nc\x0b  ");
    EXPECT_EQ(edit->cursor.line, 1);
}

TEST(CodeEditUndo, TrimSpaceBraces)
{
    struct Case { const char* in; const char* out; };
    // Only a single space beside a bracket is removed per call, so "g(  x  )" keeps one on each
    // side. Strings, comments and the indentation before a leading bracket stay untouched.
    for (const Case& c : { Case{"f( a, b )", "f(a, b)"}, {"g(  x  )", "g( x )"},
                           {"s = \"( a )\"; // [ b ]", "s = \"( a )\"; // [ b ]"},
                           {"    )", "    )"}, {"[ 1 ]", "[1]"}, {"plain", "plain"} }) {
        RefPtr<CodeEdit> edit = new CodeEdit();
        edit->SetHighlighter(new CHighlighter());
        edit->SetText(S(c.in));
        bool changed = edit->TrimSpaceBraces();
        EXPECT_EQ(Text(*edit), std::string(c.out)) << c.in;
        EXPECT_EQ(changed, std::string(c.in) != c.out) << c.in;
        if (changed) {
            EXPECT_TRUE(edit->Undo());
            EXPECT_EQ(Text(*edit), std::string(c.in));
            EXPECT_FALSE(edit->CanUndo());
        }
    }
}

TEST(CodeEdit, FocusedUpdateHighlightsInBackground)
{
    RefPtr<CodeEdit> edit = new CodeEdit();
    edit->SetHighlighter(new CHighlighter());
    edit->SetText(S("/* open\nstill\n*/ int x;"));
    edit->OnUpdate(0.016f);
    // Without focus an update highlights nothing, so the first line stays dirty.
    EXPECT_EQ(edit->firstDirtyLine, 0);
    edit->flags |= kWidgetFocused;
    // Each update highlights for a slice of time, at least one line; a slow
    // machine may need more than one update for the three lines.
    edit->OnUpdate(0.016f);
    EXPECT_GE(edit->firstDirtyLine, 1);
    // The bound makes the test fail instead of hanging if highlighting never reaches the end.
    for (int32_t i = 0; i < 100 && edit->firstDirtyLine < 3; i++)
        edit->OnUpdate(0.016f);
    EXPECT_EQ(edit->firstDirtyLine, 3);
    EXPECT_NE(edit->Line(0).state.state, 0);
    EXPECT_EQ(edit->GetLineClasses(1).Count(), 5);
}

// Random edits through the records, checked against a plain model of
// code-point lines; then everything is undone and redone step by step.
namespace {

using ModelLines = std::vector<std::u32string>;

// Encodes one to three bytes per character, enough for code points up to 0xFFFF: 0x20AC becomes E2
// 82 AC. Lines are joined with LF, which matches the ending the editor detects in the starting
// text.
std::string ToUtf8(const ModelLines& lines)
{
    std::string out;
    for (size_t i = 0; i < lines.size(); i++) {
        if (i > 0)
            out += '\n';
        for (char32_t c : lines[i]) {
            if (c < 0x80) {
                out += char(c);
            } else if (c < 0x800) {
                out += char(0xC0 | (c >> 6));
                out += char(0x80 | (c & 0x3F));
            } else {
                out += char(0xE0 | (c >> 12));
                out += char(0x80 | ((c >> 6) & 0x3F));
                out += char(0x80 | (c & 0x3F));
            }
        }
    }
    return out;
}

String ToString(const std::u32string& text)
{
    std::string utf8 = ToUtf8(ModelLines{text});
    return String::StringFromChars(utf8.data(), int32_t(utf8.size()));
}

} // namespace

TEST(CodeEditUndo, RandomEditsUndoAndRedoExactly)
{
    const char32_t alphabet[] = {U'a', U'b', U' ', U'\t', U'{', 0xE4, 0x20AC};
    for (uint32_t seed = 1; seed <= 20; seed++) {
        std::mt19937 rng(seed);
        // Yields 0 to n - 1 and needs n above zero. Taking the remainder directly keeps the
        // sequence for a seed the same with every standard library, so a reported seed and step
        // can be replayed.
        auto pick = [&rng](int n) { return int(rng() % uint32_t(n)); };
        auto randomText = [&](int maxLength) {
            std::u32string t;
            for (int i = pick(maxLength + 1); i > 0; i--)
                t += alphabet[pick(7)];
            return t;
        };
        ModelLines model = {U"int x;", U"\tfoo(a, b);", U""};
        RefPtr<CodeEdit> edit = new CodeEdit();
        edit->SetText(S(ToUtf8(model).c_str()));
        // Entry k holds the text after k steps, with the starting text at 0.
        std::vector<std::string> snapshots = {ToUtf8(model)};
        for (int step = 0; step < 60; step++) {
            int line = pick(int(model.size()));
            int length = int(model[line].size());
            int column = pick(length + 1);
            // One group per step makes each step exactly one undo, even when the record changes
            // nothing.
            edit->BeginUnnamedGroup();
            switch (pick(6)) {
            case 0: {
                char32_t c = alphabet[pick(7)];
                edit->Add(new InsertCharUndo(At(column, line), int32_t(c)));
                model[line].insert(size_t(column), 1, c);
                break;
            }
            case 1: {
                std::u32string t = randomText(4);
                edit->Add(new InsertTextUndo(At(column, line), ToString(t)));
                model[line].insert(size_t(column), t);
                break;
            }
            case 2: {
                bool forward = pick(2) == 1;
                // Deleting backward at column 0 or forward at the line's end falls outside the
                // line and changes nothing; this record does not join lines.
                int target = forward ? column : column - 1;
                edit->Add(new DeleteCharUndo(At(column, line), forward ? 1 : 0));
                if (target >= 0 && target < length)
                    model[line].erase(size_t(target), 1);
                break;
            }
            case 3: {
                // The end line is never above the start line, so only a range within one line can
                // come out reversed, and its columns are then swapped.
                int endLine = line + pick(int(model.size()) - line);
                int endColumn = pick(int(model[endLine].size()) + 1);
                if (endLine == line && endColumn < column)
                    std::swap(endColumn, column);
                edit->Add(new ReplaceLinesUndo(edit->cursor, At(column, line), At(endColumn, endLine)));
                // Built before the erase, because it reads from the end line, which the erase
                // removes when the range spans lines.
                std::u32string merged = model[line].substr(0, size_t(column)) + model[endLine].substr(size_t(endColumn));
                model.erase(model.begin() + line + 1, model.begin() + endLine + 1);
                model[line] = merged;
                break;
            }
            case 4: {
                Array<String> texts;
                std::vector<std::u32string> parts;
                for (int i = 1 + pick(3); i > 0; i--) {
                    parts.push_back(randomText(3));
                    texts.Add(ToString(parts.back()));
                }
                edit->Add(new InsertLinesUndo(At(column, line), texts));
                // The first inserted part continues the text before the column and the last part
                // receives the tail; with a single part both happen on the same line.
                std::u32string tail = model[line].substr(size_t(column));
                model[line].erase(size_t(column));
                model[line] += parts[0];
                for (size_t i = 1; i < parts.size(); i++)
                    model.insert(model.begin() + line + int(i), parts[i]);
                model[size_t(line) + parts.size() - 1] += tail;
                break;
            }
            default: {
                int direction = pick(2) ? 1 : -1;
                edit->Add(new MoveLinesUndo(line, 1, direction));
                int other = line + direction;
                if (other >= 0 && other < int(model.size()))
                    std::swap(model[line], model[other]);
                break;
            }
            }
            edit->EndGroup();
            ASSERT_EQ(Text(*edit), ToUtf8(model)) << "seed " << seed << " step " << step;
            ASSERT_GE(edit->cursor.line, 0);
            ASSERT_LT(edit->cursor.line, edit->GetLineCount());
            snapshots.push_back(ToUtf8(model));
        }
        for (size_t i = snapshots.size() - 1; i > 0; i--) {
            ASSERT_TRUE(edit->Undo());
            ASSERT_EQ(Text(*edit), snapshots[i - 1]) << "seed " << seed << " undo to " << i - 1;
        }
        // With every step undone, the editor is back at the state it was loaded with.
        EXPECT_FALSE(edit->IsModified());
        for (size_t i = 1; i < snapshots.size(); i++) {
            ASSERT_TRUE(edit->Redo());
            ASSERT_EQ(Text(*edit), snapshots[i]) << "seed " << seed << " redo to " << i;
        }
    }
}
