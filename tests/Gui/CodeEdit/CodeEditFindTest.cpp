// Find, replace, count and filter in the code editor. Random documents are
// counted, filtered and replaced against Python's re (regular expressions on
// str, plain and whole-word searches as escaped byte patterns with the
// editor's word-byte look-arounds); the rest are the edge cases as tables,
// the dialogs opened by the keys, and goto line.
#include "Gui/Button.h"
#include "Gui/CheckBox.h"
#include "Gui/FindDialog.h"
#include "Gui/GotoLineDialog.h"
#include "Gui/Edit.h"
#include "tests/Gui/CodeEdit/CodeEditHarness.h"
#include "tests/Support/OracleProcess.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace {

// The outcome of one request, collected by the callbacks while Find runs. delivered is needed
// besides lines, because an inverted filter can deliver an empty list, which differs from
// delivering nothing.
struct FindResult {
    std::string text;      // the document afterwards
    std::string status;    // the last OnStatus message
    bool delivered = false;
    std::vector<std::string> lines; // OnFilterResult
};

// An empty string becomes "-" because the oracle splits its input at spaces, where an empty field
// could not be told apart. Hex also keeps spaces and line breaks in the data from breaking up the
// rows.
std::string Hex(const std::string& s)
{
    return s.empty() ? "-" : OracleProcess::ToHex(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

// Per case: the count, the filter and inverted filter results ("none" when
// nothing is delivered) and the replaced document.
const char kOracle[] = R"PY(
import re, sys
WORD = rb'[A-Za-z0-9\x10-\x19]'
def unhex(s):
    return b'' if s == '-' else bytes.fromhex(s)
def hexs(b):
    return b.hex() if b else '-'
# Delivered only when some line matched; the inverted result may be empty.
def filtered(lines, keep, matched):
    if not matched:
        return 'none'
    out = [l for l, k in zip(lines, keep) if k]
    if out and out[-1]:
        out.append(b'')
    return ' '.join([str(len(out))] + [hexs(l) for l in out])
rows = open(sys.argv[1]).read().split('\n')
i = 0
while i < len(rows):
    head = rows[i].split(' ')
    i += 1
    if head[0] != 'CASE':
        continue
    regex, case, whole, n = int(head[1]), int(head[2]), int(head[3]), int(head[6])
    pattern, replacement = unhex(head[4]), unhex(head[5])
    lines = [unhex(rows[i + k]) for k in range(n)]
    i += n
    if regex:
        rx = re.compile(pattern.decode(), re.ASCII | (0 if case else re.IGNORECASE))
        texts = [l.decode() for l in lines]
        counts = [len(rx.findall(t)) for t in texts]
        rep = replacement.decode()
        replaced = '\n'.join(rx.sub(lambda m: rep, t) for t in texts).encode()
    else:
        p = re.escape(pattern)
        if whole:
            p = rb'(?<!' + WORD + rb')' + p + rb'(?!' + WORD + rb')'
        rx = re.compile(p, 0 if case else re.IGNORECASE)
        counts = [len(rx.findall(l)) for l in lines]
        replaced = b'\n'.join(rx.sub(lambda m: replacement, l) for l in lines)
    print('C', sum(counts))
    print('F', filtered(lines, [c > 0 for c in counts], any(counts)))
    print('I', filtered(lines, [c == 0 for c in counts], any(counts)))
    print('R', hexs(replaced))
)PY";

} // namespace

class CodeEditFind : public CodeEditHarness {
protected:
    void SetUp() override
    {
        // The base class has to run first, since the callbacks below are bound to the editor it
        // provides.
        CodeEditHarness::SetUp();
        edit->OnStatus = Delegate<void(const String&)>::FromLambda([this](const String& m) { result.status = m.CStr(); });
        edit->OnFilterResult = Delegate<void(const Array<String>&)>::FromLambda([this](const Array<String>& lines) {
            result.delivered = true;
            // Lines are copied by length, not up to the first zero byte, so they are compared in
            // full.
            for (int32_t i = 0; i < lines.Count(); i++)
                result.lines.push_back(std::string(lines[i].CStr(), size_t(lines[i].Length())));
        });
    }

    // Runs one request on the current document.
    FindResult Run(FindRequest request)
    {
        // Clearing first makes sure that status and lines come from this request and not from an
        // earlier one. The request is a copy, so whatever Find does to it does not reach the
        // caller, who can run the same one again.
        result = FindResult();
        edit->Find(&request);
        result.text = Text();
        return result;
    }

    // Builds a plain, case-sensitive search unless told otherwise; the tests set the remaining
    // options on the returned request.
    static FindRequest Request(const char* find, uint8_t matchCase = 1, uint8_t regex = 0)
    {
        FindRequest r;
        r.findText = Str(find);
        r.matchCase = matchCase;
        r.regularExpression = regex;
        return r;
    }

    FindResult result;
};

// Filter results in the oracle's notation.
static std::string FilterNotation(const FindResult& r)
{
    // Writes the result exactly as the Python side prints it: the number of lines, then each in
    // hex. The lines "x1" and "" become "2 7831 -".
    if (!r.delivered)
        return "none";
    std::string out = std::to_string(r.lines.size());
    for (const std::string& line : r.lines)
        out += " " + Hex(line);
    return out;
}

TEST_F(CodeEditFind, CountFilterAndReplaceAllAgreeWithPythonRe)
{
    // The two-byte character is a single entry, so random lines stay valid UTF-8, which the oracle
    // needs to decode them for regular expressions. \x12 counts as a word byte in the oracle's
    // whole-word rule, while "_" does not.
    const char* const alphabet[] = {"a", "b", "x", "A", "B", " ", "_", "1", "\xC3\xA9", "\t", "(", ")", "ab", "\x12"};
    const char* const plain[] = {"a", "ab", "b", "A", "x", "\xC3\xA9", "a a", "_", "1", "(a", "ba"};
    const char* const patterns[] = {"a", "a*", "x*", "[ab]+", "b|x", "\\d+", "$", "^", "^a", "a$", "(ab)+",
                                    "[^a ]+", "a.b", "\\s+", "\\w+", "A+", "\xC3\xA9+", ".*", "[ab]*", "a?", "b{2}"};
    const char* const replacements[] = {"", "y", "zz", "a", "Q\nR", "\xC3\xA9"};
    // The seed is fixed and the standard defines the output of mt19937. With a plain remainder
    // instead of a library distribution, the same 300 cases come up on every platform.
    std::mt19937 rng(7);
    auto pick = [&rng](size_t n) { return size_t(rng() % uint32_t(n)); };

    struct Case {
        std::vector<std::string> lines;
        std::string pattern, replacement;
        int regex, matchCase, whole;
    };
    std::vector<Case> cases;
    std::string input;
    for (int k = 0; k < 300; k++) {
        Case c;
        // Gives 1 to 6 lines of 0 to 10 entries each, so empty lines and wholly empty documents
        // occur too.
        for (size_t n = 1 + pick(6); n > 0; n--) {
            std::string line;
            for (size_t t = pick(11); t > 0; t--)
                line += alphabet[pick(sizeof alphabet / sizeof *alphabet)];
            c.lines.push_back(line);
        }
        c.regex = int(pick(2));
        c.pattern = c.regex ? patterns[pick(sizeof patterns / sizeof *patterns)] : plain[pick(sizeof plain / sizeof *plain)];
        c.replacement = replacements[pick(sizeof replacements / sizeof *replacements)];
        c.matchCase = int(pick(2));
        // Whole word is drawn for plain searches only, because the oracle adds its look-arounds
        // only to those.
        c.whole = c.regex ? 0 : int(pick(2));
        // The oracle reads these fields by position. The last one is the number of lines and tells
        // it how many of the following rows belong to the case.
        input += "CASE " + std::to_string(c.regex) + " " + std::to_string(c.matchCase) + " " + std::to_string(c.whole) +
                 " " + Hex(c.pattern) + " " + Hex(c.replacement) + " " + std::to_string(c.lines.size()) + "\n";
        for (const std::string& line : c.lines)
            input += Hex(line) + "\n";
        cases.push_back(c);
    }
    std::string output = OracleProcess::RunPythonOnInput("codeedit_find.py", kOracle, input);
    ASSERT_FALSE(output.empty()) << "python3 oracle failed";
    std::istringstream expected(output);

    for (size_t k = 0; k < cases.size(); k++) {
        const Case& c = cases[k];
        std::string count, filter, invert, replaced, tag;
        // The oracle prints four lines per case, in the order C, F, I, R. All are read before
        // anything is compared, which keeps the reading in step with the cases.
        std::getline(expected, count);
        std::getline(expected, filter);
        std::getline(expected, invert);
        std::getline(expected, replaced);
        std::string document;
        for (size_t i = 0; i < c.lines.size(); i++)
            document += (i ? "\n" : "") + c.lines[i];
        std::string what = "case " + std::to_string(k) + " pattern " + c.pattern + " regex " + std::to_string(c.regex) +
                           " case " + std::to_string(c.matchCase) + " whole " + std::to_string(c.whole) + " in [" +
                           document + "]";
        FindRequest request = Request(c.pattern.c_str(), uint8_t(c.matchCase), uint8_t(c.regex));
        request.wholeWord = uint8_t(c.whole);

        edit->SetText(Str(document));
        request.count = 1;
        FindResult counted = Run(request);
        // Only the number in front of the first space is compared, so "4 occurrences found"
        // becomes "C 4". A wrong count ends the whole test, since the remaining checks of the case
        // build on the same matches.
        ASSERT_EQ("C " + counted.status.substr(0, counted.status.find(' ')), count) << what;
        EXPECT_EQ(counted.text, document) << what;

        request.count = 0;
        request.filter = 1;
        EXPECT_EQ("F " + FilterNotation(Run(request)), filter) << what;
        // The inversion is set on top of the filter flag, which stays on from the step before.
        request.invertFilter = 1;
        EXPECT_EQ("I " + FilterNotation(Run(request)), invert) << what;

        FindRequest replace = Request(c.pattern.c_str(), uint8_t(c.matchCase), uint8_t(c.regex));
        replace.wholeWord = uint8_t(c.whole);
        replace.replaceMode = 1;
        replace.replaceAll = 1;
        replace.replaceText = Str(c.replacement);
        FindResult done = Run(replace);
        EXPECT_EQ("R " + Hex(done.text), replaced) << what << " -> " << c.replacement;
        // Cutting off "C " leaves the oracle's count, so replacing all must touch as many matches
        // as counting found, empty ones included.
        EXPECT_EQ(done.status, count.substr(2) + " occurrences replaced") << what;
        // A replacement can leave the text as it was, for instance "a" by "a" or no match at all,
        // and then an undo would have nothing to show.
        if (done.text != document) {
            Input("{C-Z}");
            EXPECT_EQ(Text(), document) << what << " undone in one step";
        }
    }
}

TEST_F(CodeEditFind, ReplaceAllIsOneUndoStep)
{
    // In the marked texts the bar is the cursor and the brackets enclose the selection.
    Load("|aaa");
    FindRequest r = Request("a");
    r.replaceMode = 1;
    r.replaceAll = 1;
    r.replaceText = Str("aa");
    // Inserted text is not searched again: three matches give six characters, although each
    // replacement contains the pattern.
    EXPECT_EQ(Run(r).text, "aaaaaa");
    EXPECT_EQ(result.status, "3 occurrences replaced");
    EXPECT_EQ(UndoTexts(1), (std::vector<std::string>{"aaa"}));

    // Empty matches advance one character, as re.sub does.
    Load("|ab");
    r = Request("x*", 1, 1);
    r.replaceMode = 1;
    r.replaceAll = 1;
    r.replaceText = Str("y");
    EXPECT_EQ(Run(r).text, "yayby");
    EXPECT_EQ(result.status, "3 occurrences replaced");
    Load("|\xC3\xA4\xC3\xB6");
    // The step after an empty match is a whole character, not a byte. Two characters of two bytes
    // each give three matches, and neither character is split.
    EXPECT_EQ(Run(r).text, "y\xC3\xA4y\xC3\xB6y");

    // Nothing found: the cursor stays, nothing is recorded.
    Load("ab|c");
    r.findText = Str("q");
    r.regularExpression = 0;
    EXPECT_EQ(Run(r).text, "abc");
    EXPECT_EQ(result.status, "0 occurrences replaced");
    EXPECT_EQ(Marked(), "ab|c");
    EXPECT_FALSE(edit->CanUndo());
}

TEST_F(CodeEditFind, CountKeepsTextAndCursorAndEmptiesTheSearch)
{
    Load("ab a|b\nabab");
    FindRequest r = Request("ab");
    r.count = 1;
    EXPECT_EQ(Run(r).text, "ab ab\nabab");
    // Matches do not overlap and are counted over all lines: two in "ab ab" and two in "abab".
    EXPECT_EQ(result.status, "4 occurrences found");
    EXPECT_EQ(Marked(), "ab a|b\nabab");
    // Counting leaves no search text behind, so neither this call nor F3 has anything to look for
    // and the cursor stays.
    EXPECT_FALSE(edit->FindNext(false, false));
    Input("{F3}");
    EXPECT_EQ(Marked(), "ab a|b\nabab");
    EXPECT_TRUE(edit->GetFindState().findText.IsEmpty());
}

TEST_F(CodeEditFind, FilterResults)
{
    struct Case { const char* document; const char* find; uint8_t invert; bool delivered; std::vector<std::string> lines; };
    // The kept lines get an empty last line unless they already end in one, so the first two
    // documents give the same result and "b\n\nb" inverted gives a single empty line. Inverting
    // "y\nz" delivers nothing, because no line matched at all, while "x\nx" matches everywhere and
    // delivers an empty list.
    const Case cases[] = {
        {"x1\ny\nx2", "x", 0, true, {"x1", "x2", ""}},
        {"x1\ny\nx2\n", "x", 0, true, {"x1", "x2", ""}},
        {"x x\ny\nx", "x", 1, true, {"y", ""}},
        {"y\nz", "x", 1, false, {}},
        {"x\nx", "x", 1, true, {}},
        {"b\n\nb", "b", 1, true, {""}},
    };
    for (const Case& c : cases) {
        Load(c.document);
        FindRequest r = Request(c.find);
        r.filter = 1;
        r.invertFilter = c.invert;
        Run(r);
        EXPECT_EQ(result.delivered, c.delivered) << c.document;
        EXPECT_EQ(result.lines, c.lines) << c.document;
        EXPECT_EQ(Text(), c.document);
    }
    // This is the status of the last case. It gives the number of matches, two for "b\n\nb", and
    // not the number of lines the inverted filter kept.
    EXPECT_EQ(result.status, "2 occurrences found");
    Load("y\nz");
    FindRequest r = Request("x");
    r.filter = 1;
    r.invertFilter = 1;
    Run(r);
    EXPECT_EQ(result.status, "0 occurrences found");
}

TEST_F(CodeEditFind, FindNextCases)
{
    struct Case { const char* before; const char* find; uint8_t whole, regex, matchCase; bool backwards; bool found; const char* after; };
    // In "ab ab ab|" the last "ab" ends at the cursor and counts as the current one, so searching
    // backwards selects the middle one. Plain searches go back over line breaks, but a regular
    // expression finds nothing backwards, even with a match in front of the cursor. In "a|a\naa"
    // the text after the cursor is not taken for a line start, so "^a" matches on the second line.
    const Case cases[] = {
        // Whole word: "_" and punctuation end a word, letters and digits do not.
        {"|foobar foo1 foo_bar", "foo", 1, 0, 1, false, true, "foobar foo1 [foo]|_bar"},
        {"|foobar (foo)", "foo", 1, 0, 1, false, true, "foobar ([foo]|)"},
        {"|foobar foo1", "foo", 1, 0, 1, false, false, "foobar foo1|"},
        {"foo1 foo|", "foo", 1, 0, 1, true, false, "foo1 foo|"},
        {"foo foo1 f|", "foo", 1, 0, 1, true, true, "[foo]| foo1 f"},
        // Backwards: the occurrence ending at the cursor is the current one.
        {"ab ab ab|", "ab", 0, 0, 1, true, true, "ab [ab]| ab"},
        {"xab\n|ab", "ab", 0, 0, 1, true, true, "x[ab]|\nab"},
        {"ab\nc|d", "ab", 0, 0, 1, true, true, "[ab]|\ncd"},
        {"ab a|b", "ab", 0, 1, 1, true, false, "ab a|b"},
        // Match case off lower-cases plain searches only in ASCII.
        {"|xAB", "ab", 0, 0, 0, false, true, "x[AB]|"},
        {"|xAB", "ab", 0, 0, 1, false, false, "xAB|"},
        {"|x\xC3\x84", "\xC3\xA4", 0, 0, 0, false, false, "x\xC3\x84|"},
        {"|xAB", "a[b]", 0, 1, 0, false, true, "x[AB]|"},
        // Regular expressions: '^' holds only at the line start.
        {"a|a\naa", "^a", 0, 1, 1, false, true, "aa\n[a]|a"},
        {"\xC3\xA4|\xC3\xA4x", "\xC3\xA4x", 0, 1, 1, false, true, "\xC3\xA4[\xC3\xA4x]|"},
    };
    for (const Case& c : cases) {
        Load(c.before);
        FindRequest r = Request(c.find, c.matchCase, c.regex);
        r.wholeWord = c.whole;
        // This call stores the search but also moves to a match. The document is therefore loaded
        // again to put the cursor back before the step under test.
        edit->Find(&r);
        if (c.backwards) {
            Load(c.before);
            EXPECT_EQ(edit->FindNext(true, false), c.found) << c.before;
        } else {
            Load(c.before);
            EXPECT_EQ(edit->FindNext(false, false), c.found) << c.before;
        }
        // A failed search leaves the cursor where it was but drops the selection.
        EXPECT_EQ(Marked(), c.found ? std::string(c.after) : std::string(c.before)) << c.before << " / " << c.find;
    }
}

TEST_F(CodeEditFind, EmptyMatchesAreSelectedAndStepped)
{
    Load("|ab\n\ncd");
    FindRequest r = Request("x*", 1, 1);
    edit->Find(&r);
    // An empty match is selected with equal start and end. selectionMode is what marks it as a
    // selection.
    EXPECT_EQ(Marked(), "[]|ab\n\ncd");
    EXPECT_EQ(edit->selectionMode, 1);
    Input("{F3}");
    EXPECT_EQ(Marked(), "a[]|b\n\ncd");
    // "ab" has empty matches at columns 0, 1 and 2, so the first of these two steps ends the line
    // and the second goes to the empty line, which has one match. The last line adds three more,
    // seven in all, after which F3 finds nothing.
    Input("{F3}{F3}");
    EXPECT_EQ(Marked(), "ab\n[]|\ncd");
    Input("{F3}{F3}{F3}");
    EXPECT_EQ(Marked(), "ab\n\ncd[]|");
    Input("{F3}");
    EXPECT_FALSE(edit->HasSelection());

    Load("|a\nb");
    // "$" matches once per line, including the last one, which has no line break after it.
    r = Request("$", 1, 1);
    r.count = 1;
    Run(r);
    EXPECT_EQ(result.status, "2 occurrences found");
}

TEST_F(CodeEditFind, ReplaceModeReplacesOnF3)
{
    Load("x|a a a");
    FindRequest r = Request("a");
    r.replaceMode = 1;
    r.replaceText = Str("bb");
    edit->Find(&r);
    // Find only selects the first match. Each F3 then replaces the selected one and selects the
    // next, so the last match stays selected and unreplaced here.
    EXPECT_EQ(Marked(), "x[a]| a a");
    Input("{F3}");
    EXPECT_EQ(Marked(), "xbb [a]| a");
    Input("{F3}");
    EXPECT_EQ(Marked(), "xbb bb [a]|");
    // Single replacements are separate undo steps, unlike a replace all, which is undone at once.
    EXPECT_EQ(UndoTexts(2), (std::vector<std::string>{"xbb a a", "xa a a"}));
}

TEST_F(CodeEditFind, ReplaceAllInSelection)
{
    // The selection end follows longer replacements; nothing after it changes.
    Load("[a a a\na a]| a\na");
    FindRequest r = Request("a");
    r.inSelection = 1;
    r.replaceMode = 1;
    r.replaceAll = 1;
    r.replaceText = Str("xyz");
    EXPECT_EQ(Run(r).text, "xyz xyz xyz\nxyz xyz a\na");
    EXPECT_EQ(result.status, "5 occurrences replaced");

    // Line breaks in the replacement go in as lines; the range follows them.
    Load("[a a\na ]|a\na");
    r.replaceText = Str("1\n2");
    EXPECT_EQ(Run(r).text, "1\n2 1\n2\n1\n2 a\na");
    EXPECT_EQ(result.status, "3 occurrences replaced");
    // Three lines and three inserted line breaks make six.
    EXPECT_EQ(edit->GetLineCount(), 6);
    EXPECT_EQ(UndoTexts(1), (std::vector<std::string>{"a a\na a\na"}));

    // Count in a selection; without a selection the box has no effect.
    Load("a [a a]| a");
    r = Request("a");
    r.inSelection = 1;
    r.count = 1;
    Run(r);
    EXPECT_EQ(result.status, "2 occurrences found");
    // Counting in a selection drops the selection. The second run with the same request therefore
    // has no range and counts all four.
    EXPECT_EQ(Marked(), "a a a| a");
    Run(r);
    EXPECT_EQ(result.status, "4 occurrences found");
}

TEST_F(CodeEditFind, GotoLine)
{
    Load("a\nb\n\tc\nd");
    struct Case { int32_t line, column; int32_t cursorLine, cursorColumn, visual; };
    for (const Case& c : {Case{3, 2, 2, 1, 4}, {1, 1, 0, 0, 0}, {99, 1, 3, 0, 0}, {-4, 1, 3, 0, 0}, {2, 9, 1, 1, 1}}) {
        // Sets up an active but empty selection, so the check at the end shows that GotoLine
        // clears it.
        edit->selectionStart = edit->cursor;
        edit->selectionEnd = edit->cursor;
        edit->selectionMode = 1;
        EXPECT_EQ(edit->GotoLine(c.line, c.column), c.visual) << c.line;
        EXPECT_EQ(edit->cursor.line, c.cursorLine) << c.line;
        EXPECT_EQ(edit->cursor.column, c.cursorColumn) << c.line;
        EXPECT_FALSE(edit->HasSelection());
    }
}

TEST_F(CodeEditFind, KeysOpenTheDialogs)
{
    Load("a [bc]|d\nbc");
    Input("{C-F}");
    FindDialog* dialog = edit->GetFindDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(gui->HasModal());
    EXPECT_EQ(dialog->GetParent(), gui->GetRoot());
    EXPECT_EQ(dialog->rect.x, 256);
    EXPECT_EQ(dialog->rect.y, 256);
    EXPECT_EQ(dialog->rect.width, 480);
    EXPECT_EQ(dialog->rect.height, 240);
    // The box is checked because there was a selection when the dialog opened. Without one it is
    // unchecked, as the second opening below shows.
    EXPECT_TRUE(dialog->inSelectionBox->checked);
    EXPECT_EQ(dialog->request.replaceMode, 0);
    EXPECT_FALSE(dialog->filterButton->IsVisible());

    // The dialog's request reaches the widget.
    dialog->findEdit->SetText(Str("bc"));
    dialog->Execute();
    EXPECT_FALSE(gui->HasModal());
    // The hit is the next "bc" after the cursor, not the selected one, although the box for the
    // selection is checked.
    EXPECT_EQ(Marked(), "a bcd\n[bc]|");
    // The dialog is already closed, and cancelling it sends no further request.
    dialog->Cancel();
    EXPECT_EQ(Marked(), "a bcd\n[bc]|");

    edit->SetFilterAllowed(true);
    Load("|abc");
    // The editor opens the same dialog object again, which is why the pointer from above is still
    // used. The filter button and the selection box are set anew on opening.
    Input("{C-F}");
    EXPECT_TRUE(dialog->filterButton->IsVisible());
    EXPECT_FALSE(dialog->inSelectionBox->checked);
    dialog->Cancel();
    Input("{C-H}");
    EXPECT_EQ(dialog->request.replaceMode, 1);
    // The filter stays allowed, but replace mode hides its button.
    EXPECT_FALSE(dialog->filterButton->IsVisible());
    dialog->findEdit->SetText(Str("b"));
    // The text is a backslash followed by n. It becomes a line break only through the
    // escapeSequences flag set next, so "abc" is split where the "b" was.
    dialog->replaceEdit->SetText(Str("\\n"));
    dialog->request.escapeSequences = 1;
    dialog->request.replaceAll = 1;
    dialog->Execute();
    EXPECT_EQ(Text(), "a\nc");
    // The flag holds for one request only, so a later Execute does not replace everything again by
    // accident.
    EXPECT_EQ(dialog->request.replaceAll, 0);

    // A shared dialog serves the widget that opened it last.
    RefPtr<CodeEdit> other = new CodeEdit();
    other->rect = Image::Rect{0, 0, 200, 100};
    gui->GetRoot()->AddChild(other.Get(), 0.0f, -1);
    other->SetFindDialog(dialog);
    other->SetText(Str("zz"));
    std::string otherStatus;
    other->OnStatus = Delegate<void(const String&)>::FromLambda([&otherStatus](const String& m) { otherStatus = m.CStr(); });
    PressKey(2);
    // The key goes straight to the other widget, which opens the shared dialog and takes over its
    // requests. The count below therefore comes from "zz", and the first editor keeps its text.
    other->OnKey(70, true);
    ReleaseKey(2);
    dialog->findEdit->SetText(Str("z"));
    dialog->request.count = 1;
    dialog->Execute();
    EXPECT_EQ(otherStatus, "2 occurrences found");
    EXPECT_EQ(Text(), "a\nc");
    // A widget that goes away stops taking the shared dialog's requests.
    Widget::DeleteWidget(other.Get());
    other = nullptr;
    EXPECT_FALSE(dialog->OnFind.IsBound());

    // Read-only: no replace dialog; the find dialog still opens.
    Load("abc");
    edit->SetFlags(kWidgetReadOnly);
    Input("{C-H}");
    EXPECT_FALSE(gui->HasModal());
    Input("{C-F}");
    EXPECT_TRUE(gui->HasModal());
    // The dialog has to be closed before the next key opens another one.
    dialog->Cancel();

    // Goto line: the number n goes to line max(n, 1).
    Load("a\nb\nc");
    Input("{C-G}");
    GotoLineDialog* goto_ = edit->GetGotoLineDialog();
    ASSERT_NE(goto_, nullptr);
    EXPECT_EQ(goto_->rect.x, 256);
    EXPECT_EQ(goto_->rect.width, 480);
    goto_->lineEdit->SetText(Str("3"));
    goto_->Accept();
    EXPECT_EQ(edit->cursor.line, 2);
    Input("{C-G}");
    goto_->lineEdit->SetText(Str("0"));
    goto_->Accept();
    EXPECT_EQ(edit->cursor.line, 0);
    // End moves the cursor off column 0 first, so the column check below shows that the jump sets
    // the column as well.
    Input("{End}{C-G}");
    // The dialog raises the number to 1 before it jumps. Passed to GotoLine directly, a negative
    // line would lead to the last line instead.
    goto_->lineEdit->SetText(Str("-7"));
    goto_->Accept();
    EXPECT_EQ(edit->cursor.line, 0);
    EXPECT_EQ(edit->cursor.column, 0);
}
