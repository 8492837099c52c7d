// Find, replace, count and filter in the code editor, and goto line. The
// find dialog hands over a request; the widget keeps it as its find state so
// F3 and Shift+F3 repeat it. Plain searches compare against lines lower-cased
// like the find text; regular expressions run forward only, line by line.
#include "Gui/CodeEdit/CodeEdit.h"

#include "Gui/CodeEdit/CodeEditUndo.h"
#include "Gui/CodeEdit/CodeText.h"
#include "Gui/FindDialog.h"
#include "Gui/GotoLineDialog.h"
#include "Gui/GuiContext.h"

#include <climits>

// Whole-word searches treat a byte as part of a word when, with bit 0x20
// set, it is a lower-case ASCII letter or a digit; '_' and every other byte
// end a word.
static bool IsWordByte(uint8_t b)
{
    uint8_t folded = uint8_t(b | 0x20);
    return (folded >= 'a' && folded <= 'z') || (folded >= '0' && folded <= '9');
}

static bool IsWholeWord(const String& text, int32_t at, int32_t length)
{
    if (at > 0 && IsWordByte(uint8_t(text.At(at - 1))))
        return false;
    return at + length >= text.Length() || !IsWordByte(uint8_t(text.At(at + length)));
}

// Where and how large both dialogs open.
static const int32_t kDialogX = 256, kDialogY = 256, kDialogWidth = 480, kDialogHeight = 240;

CodeEdit::DialogLink::~DialogLink()
{
    if (find) {
        if (find->OnFind.object == owner)
            find->OnFind.Reset();
        find->Release();
    }
    if (gotoLine) {
        gotoLine->OnGoto.Reset();
        gotoLine->Release();
    }
}

void CodeEdit::SetFindDialog(FindDialog* dialog)
{
    if (dialog)
        dialog->AddRef();
    if (dialogs.find) {
        if (dialogs.find->OnFind.object == this)
            dialogs.find->OnFind.Reset();
        dialogs.find->Release();
    }
    dialogs.find = dialog;
    dialogs.owner = this;
}

static void ShowDialog(GuiContext* context, Dialog* dialog)
{
    context->GetRoot()->AddChild(dialog, 0.0f, -1);
    dialog->SetSize(kDialogWidth, kDialogHeight);
    dialog->SetPosition(kDialogX, kDialogY);
    dialog->SetVisible(true);
    dialog->ShowModal();
}

void CodeEdit::OpenFindDialog(bool replace)
{
    GuiContext* context = GetGuiContext();
    if (!context)
        return;
    if (!dialogs.find)
        SetFindDialog(new FindDialog());
    FindDialog* dialog = dialogs.find;
    dialog->OnFind.BindMethod(this, &CodeEdit::Find);
    dialog->SetInSelection(HasSelection());
    dialog->SetReplaceMode(replace);
    dialog->ShowFilterControls(!replace && filterAllowed);
    ShowDialog(context, dialog);
}

void CodeEdit::OpenGotoLineDialog()
{
    GuiContext* context = GetGuiContext();
    if (!context)
        return;
    if (!dialogs.gotoLine) {
        dialogs.gotoLine = new GotoLineDialog();
        dialogs.gotoLine->AddRef();
        dialogs.gotoLine->OnGoto.BindMethod(this, &CodeEdit::OnGotoLineEntered);
        dialogs.owner = this;
    }
    ShowDialog(context, dialogs.gotoLine);
}

void CodeEdit::OnGotoLineEntered(int32_t line)
{
    SetFocus();
    GotoLine(line > 1 ? line : 1, 1);
}

void CodeEdit::Find(FindRequest* request)
{
    SetFocus();
    if (!request || request->findText.IsEmpty())
        return;
    findState = *request;
    if (findState.filter)
        findState.count = 1;
    findRegex.Reset();
    if (findState.regularExpression &&
        !findRegex.Compile(StringView(findState.findText), findState.matchCase ? "" : "i")) {
        // The dialog tests the pattern before delivering it; one that still
        // fails to compile finds nothing.
        findRegex.TakeError();
        findState.findText.Clear();
    }
    if (!findState.matchCase && !findState.regularExpression)
        findState.findText.ToLower();

    searchStart = CodePositionAt(0, -1);
    searchEnd = CodePositionAt(0, -2);
    bool wholeRun = findState.count || findState.replaceAll;
    if (findState.inSelection && HasSelection() && wholeRun) {
        searchStart = CodePositionAt(selectionStart.column, selectionStart.line);
        searchEnd = CodePositionAt(selectionEnd.column, selectionEnd.line);
    } else {
        findState.inSelection = 0;
    }

    if (!wholeRun && !findState.replaceMode) {
        FindNext(false, false);
        return;
    }
    if (findState.replaceMode && !findState.replaceAll) {
        // The replacement itself waits for the next F3.
        ClearSelection();
        FindNext(false, false);
        return;
    }
    RunWholeFind();
    if (findState.replaceMode)
        request->replaceAll = 0;
}

// Count, filter and replace-all: every occurrence from the start (or from
// the start of the search range), all replacements in one undo step.
void CodeEdit::RunWholeFind()
{
    bool replacing = findState.replaceMode != 0;
    ClearSelection();
    if (replacing && HasCapture())
        ReleaseCapture();
    // Also for counting: the run opens a group of its own, which must not
    // swallow a typing group that stays flagged as open.
    CloseTypingGroup();
    CodePosition saved = cursor;
    cursor = findState.inSelection ? searchStart : CodePositionAt(0, 0);

    Array<int32_t> collected;
    Array<uint8_t> seen;
    if (findState.filter)
        seen.ResizeFill(lines.Count(), 0);
    auto collect = [&]() {
        int32_t line = selectionStart.line;
        if (findState.filter && line >= 0 && line < seen.Count() && !seen[line]) {
            seen[line] = 1;
            collected.Add(line);
        }
    };
    int32_t n = 0;
    if (FindNext(false, false)) {
        n = 1;
        collect();
        BeginUnnamedGroup();
        while (FindNext(false, true)) {
            n++;
            collect();
        }
        EndGroup();
    }
    if (findState.count || findState.filter || n == 0)
        cursor = saved;

    if (findState.filter && collected.Count() > 0) {
        Array<String> result;
        if (findState.invertFilter) {
            for (int32_t line = 0; line < lines.Count(); line++)
                if (line >= seen.Count() || !seen[line])
                    result.Add(lines[line].text);
        } else {
            for (int32_t i = 0; i < collected.Count(); i++)
                result.Add(lines[collected[i]].text);
        }
        // Joined with terminators, the lines then end with one.
        if (result.Count() > 0 && !result.Last().IsEmpty())
            result.Add(String());
        if (OnFilterResult.IsBound())
            OnFilterResult(result);
    }
    if (OnStatus.IsBound())
        OnStatus(String::Printf("%d occurrences %s", n, replacing ? "replaced" : "found"));
    findState.findText.Clear();
    ClampCursor(false);
    if (replacing && n > 0)
        NotifyEdited();
}

// Replaces the selected occurrence. A replacement with line breaks goes in
// as lines, so no terminator ends up inside a line; the search range's end
// follows the text it covered.
void CodeEdit::ReplaceSelectionForFind(bool continuing)
{
    if (HasCapture())
        ReleaseCapture();
    CloseTypingGroup();
    CodePosition from = selectionStart;
    CodePosition to = selectionEnd;
    const String& replacement = findState.replaceText;
    Array<String> parts;
    SplitLines(replacement.CStr(), replacement.Length(), parts);
    if (!continuing)
        BeginUnnamedGroup();
    Add(new ReplaceLinesUndo(cursor, from, to));
    if (parts.Count() > 1)
        Add(new InsertLinesUndo(cursor, parts));
    else if (!replacement.IsEmpty())
        Add(new InsertTextUndo(cursor, replacement));
    if (!continuing)
        EndGroup();
    ClearSelection();
    NotifyEdited();

    if (!HasSearchRange() || from.line != to.line || from.line > searchEnd.line)
        return;
    int32_t addedLines = parts.Count() > 1 ? parts.Count() - 1 : 0;
    int32_t lastLength = parts.Count() > 0 ? parts.Last().CharCount() : 0;
    if (from.line == searchEnd.line && to.column <= searchEnd.column)
        searchEnd.column += lastLength - to.column + (addedLines == 0 ? from.column : 0);
    searchEnd.line += addedLines;
}

bool CodeEdit::FindNext(bool backwards, bool continuing)
{
    if (backwards && findState.regularExpression)
        return false;
    // Judged on the selection as it was on entry, before a replacement
    // clears it: after an empty match the search resumes one character on.
    bool afterEmptyMatch = HasSelection() && selectionStart.line == selectionEnd.line &&
                           selectionStart.column == selectionEnd.column;
    if (HasSelection() && findState.replaceMode)
        ReplaceSelectionForFind(continuing);
    ClearSelection();
    Invalidate();
    if (findState.findText.IsEmpty() || cursor.line < 0 || cursor.line >= lines.Count())
        return false;
    int32_t step = backwards ? -1 : 1;
    for (int32_t line = cursor.line; line >= 0 && line < lines.Count(); line += step) {
        if (HasSearchRange() && !backwards && line > searchEnd.line)
            return false;
        bool first = line == cursor.line;
        int32_t column = first ? cursor.column : (backwards ? INT_MAX : 0);
        if (SearchLine(line, column, first && afterEmptyMatch, backwards))
            return true;
    }
    return false;
}

// One line of FindNext. Forward the occurrence starts at or after the column;
// backward it ends before it (INT_MAX: anywhere in the line). On success
// the occurrence is selected and the cursor placed at its end.
bool CodeEdit::SearchLine(int32_t line, int32_t column, bool skipOne, bool backwards)
{
    bool regex = findState.regularExpression != 0;
    String text = lines[line].text;
    if (!findState.matchCase && !regex)
        text.ToLower();
    const String& pattern = findState.findText;
    int32_t length = text.Length();
    int32_t from = 0;
    int32_t limit = INT_MAX;
    if (backwards) {
        limit = column == INT_MAX ? INT_MAX : text.ByteOffsetOfChar(column);
    } else {
        from = text.ByteOffsetOfChar(column);
        if (skipOne)
            from += from < length ? text.GetCharSizeAt(from) : 1;
    }
    for (;;) {
        int32_t at = -1;
        int32_t size = pattern.Length();
        if (regex) {
            if (from > length)
                return false;
            StringView rest = StringView::StringViewChars(text.CStr() + from, length - from);
            bool matched = findRegex.Match(rest, findMatches, from == 0);
            findRegex.TakeError();
            if (!matched || findMatches.matches.Count() == 0)
                return false;
            const RegexSpan& span = findMatches.captures[findMatches.matches[0].firstCapture];
            at = from + span.start;
            size = span.end - span.start;
        } else {
            at = backwards ? text.FindLast(pattern, limit) : text.FindString(pattern, from);
            if (at < 0)
                return false;
        }
        int32_t startColumn = text.CharIndexOfByte(at);
        int32_t endColumn = text.CharIndexOfByte(at + size);
        if (HasSearchRange()) {
            bool inside = line >= searchStart.line && line <= searchEnd.line &&
                          (line != searchStart.line || startColumn >= searchStart.column) &&
                          (line != searchEnd.line || endColumn <= searchEnd.column);
            if (!inside)
                return false;
        }
        if (findState.wholeWord && !regex && !IsWholeWord(text, at, size)) {
            if (backwards)
                limit = at + size;
            else
                from = at + 1;
            continue;
        }
        selectionStart = CodePositionAt(startColumn, line);
        selectionEnd = CodePositionAt(endColumn, line);
        selectionMode = startColumn == endColumn ? 1 : 0;
        cursor = selectionEnd;
        cursor.visualColumn = ColumnToVisual(line, endColumn);
        ClampCursor(true);
        return true;
    }
}

int32_t CodeEdit::GotoLine(int32_t line, int32_t column)
{
    // The scroll position must come out right before the first draw too.
    RefreshMetrics(FindCodeFont());
    ClearSelection();
    cursor.column = column - 1;
    cursor.line = line - 1;
    ClampCursor(true);
    cursor.visualColumn = ColumnToVisual(cursor.line, cursor.column);
    return cursor.visualColumn;
}
