/*
 * Carries out and reverses the edits made to a CodeEdit. Do and Undo turn the history pointer back
 * into the edit box and pass it to the record's Apply or Revert. Apply saves what its reversal
 * needs, such as a byte offset, a removed character or the former lines, so Revert depends on an
 * earlier Apply. Positions are plain line and column numbers, so Revert also needs the document as
 * that Apply left it.
 */
#include "Gui/CodeEdit/CodeEditUndo.h"

#include "Core/Text/Utf8.h"

// The history a record receives is the one embedded in a CodeEdit.
void CodeEditUndoRecord::Do(UndoHistory* owner)
{
    // The cast is unchecked: an owner that is not the base part of a CodeEdit would be undefined
    // behaviour.
    Apply(owner ? static_cast<CodeEdit*>(owner) : nullptr);
}

void CodeEditUndoRecord::Undo(UndoHistory* owner)
{
    Revert(owner ? static_cast<CodeEdit*>(owner) : nullptr);
}

static bool HasLine(CodeEdit* edit, int32_t line)
{
    return line >= 0 && line < edit->GetLineCount();
}

// Every text change marks its first line dirty and pulls the cursor back.
static void FinishTextChange(CodeEdit* edit, int32_t line)
{
    edit->InvalidateFrom(line);
    edit->ClampCursor(false);
}

void InsertCharUndo::Apply(CodeEdit* edit)
{
    if (edit == nullptr)
        return;
    edit->cursor = position;
    if (HasLine(edit, position.line)) {
        String& text = edit->LineText(position.line);
        // Columns count characters but Insert takes bytes: column 2 of "éa" is byte 3. Revert
        // reuses this offset.
        byteOffset = text.ByteOffsetOfChar(position.column);
        char bytes[4];
        // Four bytes hold the longest UTF-8 form.
        int32_t size = Utf8Encode(codePoint, bytes, bytes + 4);
        text.Insert(bytes, bytes + size, byteOffset);
        edit->cursor.column++;
    }
    FinishTextChange(edit, position.line);
}

void InsertCharUndo::Revert(CodeEdit* edit)
{
    if (edit == nullptr)
        return;
    if (HasLine(edit, position.line) && byteOffset >= 0) {
        String& text = edit->LineText(position.line);
        if (byteOffset < text.Length())
            text.Erase(byteOffset, text.GetCharSizeAt(byteOffset));
    }
    edit->cursor = position;
    FinishTextChange(edit, position.line);
}

void InsertTextUndo::Apply(CodeEdit* edit)
{
    if (edit == nullptr)
        return;
    edit->cursor = position;
    if (HasLine(edit, position.line)) {
        String& line = edit->LineText(position.line);
        byteOffset = line.ByteOffsetOfChar(position.column);
        line.InsertString(text, byteOffset);
        // The cursor advances by characters, while Revert erases by bytes.
        edit->cursor.column += text.CharCount();
    }
    FinishTextChange(edit, position.line);
}

void InsertTextUndo::Revert(CodeEdit* edit)
{
    if (edit == nullptr)
        return;
    if (HasLine(edit, position.line) && byteOffset >= 0) {
        String& line = edit->LineText(position.line);
        int32_t count = text.Length();
        // Limits the erase to the line's end: offset 5 and count 4 in a 7-byte line leave 2.
        if (byteOffset + count > line.Length())
            count = line.Length() - byteOffset;
        if (count > 0)
            line.Erase(byteOffset, count);
    }
    edit->cursor = position;
    FinishTextChange(edit, position.line);
}

void DeleteCharUndo::Apply(CodeEdit* edit)
{
    if (edit == nullptr)
        return;
    edit->cursor = position;
    // At column 3, a forward delete takes character 3 and a backward one character 2. Backward at
    // column 0 gives -1, which removes nothing.
    int32_t target = forward ? position.column : position.column - 1;
    // Reset on every run, so a redo that removes nothing cannot leave an old character for Revert
    // to insert.
    codePoint = -1;
    if (HasLine(edit, position.line) && target >= 0) {
        String& text = edit->LineText(position.line);
        int32_t offset = text.ByteOffsetOfChar(target);
        if (offset < text.Length() && target < text.CharCount()) {
            codePoint = text.GetCodePointAt(offset);
            text.Erase(offset, text.GetCharSizeAt(offset));
        }
    }
    if (!forward && codePoint >= 0)
        edit->cursor.column--;
    FinishTextChange(edit, position.line);
}

void DeleteCharUndo::Revert(CodeEdit* edit)
{
    if (edit == nullptr)
        return;
    int32_t target = forward ? position.column : position.column - 1;
    if (HasLine(edit, position.line) && codePoint >= 0) {
        String& text = edit->LineText(position.line);
        char bytes[4];
        int32_t size = Utf8Encode(codePoint, bytes, bytes + 4);
        text.Insert(bytes, bytes + size, text.ByteOffsetOfChar(target));
    }
    edit->cursor = position;
    FinishTextChange(edit, position.line);
}

void SplitLineUndo::Apply(CodeEdit* edit)
{
    if (edit == nullptr)
        return;
    edit->cursor = position;
    // The cursor must be set first, since SplitLine receives no position.
    formerText = edit->SplitLine();
}

void SplitLineUndo::Revert(CodeEdit* edit)
{
    if (edit == nullptr)
        return;
    if (HasLine(edit, position.line)) {
        // Splitting "abcd" at 2 leaves "ab" and "cd": removing "ab" moves "cd" up to this index,
        // where the whole former text replaces it.
        edit->RemoveLineAt(position.line);
        if (HasLine(edit, position.line))
            edit->LineText(position.line) = formerText;
        else if (edit->GetLineCount() == 0)
            edit->InsertLineAt(0, formerText);
    }
    edit->cursor = position;
    FinishTextChange(edit, position.line);
}

void ReplaceLinesUndo::Apply(CodeEdit* edit)
{
    if (edit == nullptr)
        return;
    edit->cursor = cursor;
    removedLines = edit->DeleteRange(start, end, false);
}

void ReplaceLinesUndo::Revert(CodeEdit* edit)
{
    if (edit == nullptr)
        return;
    // Within one line, the saved entry is the entire former line, so assigning it is enough.
    if (start.line == end.line && removedLines.Count() == 1) {
        if (HasLine(edit, start.line))
            edit->LineText(start.line) = removedLines[0];
    } else {
        if (HasLine(edit, start.line))
            edit->RemoveLineAt(start.line);
        for (int32_t i = 0; i < removedLines.Count(); i++)
            edit->InsertLineAt(start.line + i, removedLines[i]);
    }
    edit->cursor = cursor;
    FinishTextChange(edit, start.line);
}

void InsertLinesUndo::Apply(CodeEdit* edit)
{
    if (edit == nullptr)
        return;
    edit->cursor = position;
    // The returned end bounds the range that Revert deletes.
    end = edit->InsertLines(lines);
}

void InsertLinesUndo::Revert(CodeEdit* edit)
{
    if (edit == nullptr)
        return;
    edit->DeleteRange(position, end, true);
}

void MoveLinesUndo::Apply(CodeEdit* edit)
{
    if (edit)
        edit->MoveLineBlock(first, count, step);
}

void MoveLinesUndo::Revert(CodeEdit* edit)
{
    if (edit)
        edit->MoveLineBlock(first + step, count, -step);
}

void SetEncodingUndo::Apply(CodeEdit* edit)
{
    if (edit == nullptr)
        return;
    // Must be read before the new value overwrites it.
    oldValue = edit->GetEncoding();
    edit->SetEncodingValue(newValue);
}

void SetEncodingUndo::Revert(CodeEdit* edit)
{
    if (edit)
        edit->SetEncodingValue(oldValue);
}

void SetLineEndingUndo::Apply(CodeEdit* edit)
{
    if (edit == nullptr)
        return;
    oldValue = edit->GetLineEnding();
    edit->SetLineEndingValue(newValue);
}

void SetLineEndingUndo::Revert(CodeEdit* edit)
{
    if (edit)
        edit->SetLineEndingValue(oldValue);
}
