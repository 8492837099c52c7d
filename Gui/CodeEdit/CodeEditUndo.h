// The undo records of the code editor: each applies one change to the
// CodeEdit whose history runs it and reverts it again. Records are created
// with their parameters and handed to CodeEdit's UndoHistory::Add inside an
// open group; the history owns them. Fields filled when a record is first
// applied (byte offsets, removed lines, a former line text, an end position)
// are refilled on every redo, so redo after undo repeats the same change.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Text/String.h"
#include "Core/Undo/UndoHistory.h"
#include "Gui/CodeEdit/CodeEdit.h"

#include <cstdint>

class CodeEditUndoRecord : public UndoCommand {
public:
    void Do(UndoHistory* owner) override;
    void Undo(UndoHistory* owner) override;
    virtual void Apply(CodeEdit* edit) = 0;
    virtual void Revert(CodeEdit* edit) = 0;
};

class InsertCharUndo : public CodeEditUndoRecord {
public:
    InsertCharUndo(const CodePosition& at, int32_t character) : position(at), codePoint(character) {}
    void Apply(CodeEdit* edit) override;
    void Revert(CodeEdit* edit) override;

    CodePosition position;
    int32_t codePoint;
    int32_t byteOffset = -1;
};

class InsertTextUndo : public CodeEditUndoRecord {
public:
    InsertTextUndo(const CodePosition& at, const String& inserted) : position(at), text(inserted) {}
    void Apply(CodeEdit* edit) override;
    void Revert(CodeEdit* edit) override;

    CodePosition position;
    String text;
    int32_t byteOffset = -1;
};

class DeleteCharUndo : public CodeEditUndoRecord {
public:
    // forward: 1 delete, 0 backspace.
    DeleteCharUndo(const CodePosition& at, int32_t isForward) : position(at), forward(isForward) {}
    void Apply(CodeEdit* edit) override;
    void Revert(CodeEdit* edit) override;

    CodePosition position;
    int32_t codePoint = -1; // -1: nothing was there to delete
    int32_t forward;
};

class SplitLineUndo : public CodeEditUndoRecord {
public:
    explicit SplitLineUndo(const CodePosition& at) : position(at) {}
    void Apply(CodeEdit* edit) override;
    void Revert(CodeEdit* edit) override;

    CodePosition position;
    String formerText;
};

class ReplaceLinesUndo : public CodeEditUndoRecord {
public:
    ReplaceLinesUndo(const CodePosition& cursorAt, const CodePosition& from, const CodePosition& to)
        : cursor(cursorAt), start(from), end(to)
    {
    }
    void Apply(CodeEdit* edit) override;
    void Revert(CodeEdit* edit) override;

    CodePosition cursor;
    CodePosition start;
    CodePosition end;
    Array<String> removedLines;
};

class InsertLinesUndo : public CodeEditUndoRecord {
public:
    InsertLinesUndo(const CodePosition& at, const Array<String>& inserted) : position(at), lines(inserted) {}
    void Apply(CodeEdit* edit) override;
    void Revert(CodeEdit* edit) override;

    CodePosition position;
    CodePosition end;
    Array<String> lines;
};

class MoveLinesUndo : public CodeEditUndoRecord {
public:
    MoveLinesUndo(int32_t firstLine, int32_t lineCount, int32_t direction)
        : first(firstLine), count(lineCount), step(direction)
    {
    }
    void Apply(CodeEdit* edit) override;
    void Revert(CodeEdit* edit) override;

    int32_t first;
    int32_t count;
    int32_t step; // +1 down, -1 up
};

class SetEncodingUndo : public CodeEditUndoRecord {
public:
    explicit SetEncodingUndo(int32_t value) : newValue(value) {}
    void Apply(CodeEdit* edit) override;
    void Revert(CodeEdit* edit) override;

    int32_t newValue;
    int32_t oldValue = 0;
};

class SetLineEndingUndo : public CodeEditUndoRecord {
public:
    explicit SetLineEndingUndo(int32_t value) : newValue(value) {}
    void Apply(CodeEdit* edit) override;
    void Revert(CodeEdit* edit) override;

    int32_t newValue;
    int32_t oldValue = 0;
};
