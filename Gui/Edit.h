// Edit: the one-line text field of dialogs, panels and property views. Keeps
// one line of UTF-8 text with a caret and a selection (character indices),
// edits it from keyboard and mouse, exchanges text with the clipboard
// through the context's hooks, and keeps its own undo history in which
// typing is grouped word by word. Changes, Enter, Escape, Tab and mouse
// presses are reported through five delegates. Main thread only.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/Delegate.h"
#include "Core/Text/String.h"
#include "Core/Undo/UndoHistory.h"
#include "Gui/Widget.h"

class Font;

class Edit : public Widget, public UndoHistory {
public:
    Edit();
    ~Edit() override;
    void Draw(CommandBuffer* cb) override;
    void OnUpdate(float seconds) override;
    float NextUpdateDue() override;
    void OnKey(int32_t key, bool down) override;
    void OnChar(int32_t character) override;
    void OnMouseButton(int32_t button, bool down) override;
    void OnMouseMove(int32_t x, int32_t y) override;
    void OnFocusGained() override;
    void OnFocusLost() override;

    void SetText(const String& newText);
    void SetCommitOnFocusLoss(bool on) { commitOnFocusLoss = on; }
    void SetMasked(bool on);

    // Steps shared with the undo records.
    void ShowCaret();
    void CloseTypingGroup();
    void DeleteSelection();
    bool CopySelection();
    bool HasSelection() const { return selectionStart < selectionEnd; }

    Delegate<void(Edit*)> OnChange;
    Delegate<void(Edit*)> OnAccept;
    Delegate<void(Edit*)> OnCancel;
    Delegate<void(Edit*)> OnTab;
    Delegate<void(Edit*, int32_t)> OnMouseDown;

    String text;
    String committedText;
    float blinkTime = 0.0f;
    int32_t selectionStart = 0, selectionEnd = 0;
    int32_t scroll = 0;      // [Units: pixels]
    int32_t cursor = 0;      // [Limit: 0..character count]
    int32_t dragAnchor = 0;
    Array<int32_t> charX;    // window x of every character's left edge and of the end
    int32_t focusSerial = -1;
    float doubleClickTimer = 0.0f;
    int32_t lastClickPos = -1;
    bool caretVisible = false;
    bool masked = false;
    bool commitOnFocusLoss = true;
    bool typingGroupOpen = false;

private:
    bool IsReadOnly() const { return (flags & kWidgetReadOnly) != 0; }
    void SelectAll();
    void AddInOwnGroup(UndoCommand* command);
    int32_t CharUnderMouse() const;
    void SelectWordAtCursor();
    void MoveCaretByKey(int32_t key);
    void UpdateScroll(Font* font, const String& display, int32_t left, int32_t right, int32_t width);
};
