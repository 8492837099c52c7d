// The undo records of the one-line Edit: each applies one change to the
// Edit whose history runs it and reverts it again. Byte offsets and removed
// text are refilled on every redo, so redo after undo repeats the change.
// Every apply and revert ends by clamping the cursor, showing the caret and
// firing the field's OnChange.
#pragma once

#include "Core/Text/String.h"
#include "Core/Undo/UndoHistory.h"
#include "Gui/Edit.h"

#include <cstdint>

class EditUndoRecord : public UndoCommand {
public:
    void Do(UndoHistory* owner) override;
    void Undo(UndoHistory* owner) override;
    virtual void DoOnEdit(Edit* edit) = 0;
    virtual void UndoOnEdit(Edit* edit) = 0;
};

class EditInsertCharUndo : public EditUndoRecord {
public:
    EditInsertCharUndo(int32_t at, int32_t codePoint) : cursor(at), character(codePoint) {}
    void DoOnEdit(Edit* edit) override;
    void UndoOnEdit(Edit* edit) override;
    int32_t cursor;
    int32_t character;
    int32_t byteOffset = -1;
    int32_t byteLength = 0;  // 0 when the character could not be encoded
};

class EditInsertTextUndo : public EditUndoRecord {
public:
    EditInsertTextUndo(int32_t at, const String& inserted) : cursor(at), text(inserted) {}
    void DoOnEdit(Edit* edit) override;
    void UndoOnEdit(Edit* edit) override;
    int32_t cursor;
    String text;
    int32_t byteOffset = -1;
};

class EditDeleteCharUndo : public EditUndoRecord {
public:
    EditDeleteCharUndo(int32_t at, bool isForward) : cursor(at), forward(isForward) {}
    void DoOnEdit(Edit* edit) override;
    void UndoOnEdit(Edit* edit) override;
    int32_t cursor;
    int32_t character = -1;  // -1: nothing was there to delete
    bool forward;
};

class EditDeleteRangeUndo : public EditUndoRecord {
public:
    EditDeleteRangeUndo(int32_t at, int32_t startByte, int32_t endByte) : cursor(at), start(startByte), end(endByte) {}
    void DoOnEdit(Edit* edit) override;
    void UndoOnEdit(Edit* edit) override;
    int32_t cursor;
    int32_t start, end;
    String removed;
};
