// Edit's undo records.
#include "Gui/EditUndo.h"

// Applies and reverts single edits of a text field: inserting a character or a string, deleting a
// character or a byte range. Each apply also stores what its revert needs, so a revert relies on
// the text being as its own apply left it. Every path ends in Finish, which shows the caret before
// listeners hear of the change.
static void Finish(Edit* edit)
{
    edit->ShowCaret();
    edit->OnChange(edit);
}

// The cast holds because Edit itself derives from UndoHistory, so the history running the record
// is the field to change.
void EditUndoRecord::Do(UndoHistory* owner) { DoOnEdit(static_cast<Edit*>(owner)); }
void EditUndoRecord::Undo(UndoHistory* owner) { UndoOnEdit(static_cast<Edit*>(owner)); }

void EditInsertCharUndo::DoOnEdit(Edit* edit)
{
    edit->cursor = cursor;
    byteOffset = edit->text.ByteOffsetOfChar(cursor);
    const int32_t before = edit->text.Length();
    // InsertChar's result is taken as the new total length: going from 10 to 12 bytes gives 2.
    // With 0 the cursor stays put and undo erases nothing.
    byteLength = edit->text.InsertChar(character, byteOffset) - before;
    if (byteLength > 0)
        edit->cursor = cursor + 1;
    Finish(edit);
}

void EditInsertCharUndo::UndoOnEdit(Edit* edit)
{
    if (byteOffset >= 0 && byteLength > 0)
        edit->text.Erase(byteOffset, byteLength);
    edit->cursor = cursor;
    Finish(edit);
}

void EditInsertTextUndo::DoOnEdit(Edit* edit)
{
    edit->cursor = cursor;
    byteOffset = edit->text.ByteOffsetOfChar(cursor);
    edit->text.InsertString(text, byteOffset);
    edit->cursor = cursor + text.CharCount();
    Finish(edit);
}

void EditInsertTextUndo::UndoOnEdit(Edit* edit)
{
    if (byteOffset >= 0)
        edit->text.Erase(byteOffset, text.Length());
    edit->cursor = cursor;
    Finish(edit);
}

void EditDeleteCharUndo::DoOnEdit(Edit* edit)
{
    edit->cursor = cursor;
    // With the cursor at 3, a backward delete removes character 2 and moves to 2; a forward one
    // removes character 3 and stays.
    const int32_t p = forward ? cursor : cursor - 1;
    character = -1;
    if (p >= 0 && p < edit->text.CharCount()) {
        const int32_t offset = edit->text.ByteOffsetOfChar(p);
        character = edit->text.GetCodePointAt(offset);
        edit->text.Erase(offset, edit->text.ByteOffsetOfChar(p + 1) - offset);
        if (!forward)
            edit->cursor = cursor - 1;
    }
    Finish(edit);
}

void EditDeleteCharUndo::UndoOnEdit(Edit* edit)
{
    const int32_t p = forward ? cursor : cursor - 1;
    if (character >= 0)
        edit->text.InsertChar(character, edit->text.ByteOffsetOfChar(p));
    edit->cursor = cursor;
    Finish(edit);
}

void EditDeleteRangeUndo::DoOnEdit(Edit* edit)
{
    // The bytes are copied before the erase, as undo has only this copy to put back.
    removed = String();
    removed.Insert(edit->text.CStr() + start, edit->text.CStr() + end, 0);
    edit->text.Erase(start, end - start);
    edit->cursor = edit->text.CharIndexOfByte(start);
    Finish(edit);
}

void EditDeleteRangeUndo::UndoOnEdit(Edit* edit)
{
    edit->text.InsertString(removed, start);
    edit->cursor = cursor;
    Finish(edit);
}
