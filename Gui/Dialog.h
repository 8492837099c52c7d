// Dialog: the movable window of message boxes, file, find and property
// dialogs and the tool windows: a 24-pixel title bar (caption and an
// optional close button), a body that owners fill, and a 16 x 16 resize
// grip in the body's bottom-right corner. Style bits: 1 resizable (grip),
// 2 movable (title bar), 4 close button shown. Dragging is a mouse capture
// held by the title bar or the grip from press to release; a dialog is at
// least 128 x 128. Main thread only.
#pragma once

#include "Core/Containers/Delegate.h"
#include "Core/Text/String.h"
#include "Gui/Widget.h"

class Button;
class Dialog;
class HorzLayout;

enum DialogStyle : uint32_t {
    kDialogResizable = 0x1,
    kDialogMovable = 0x2,
    kDialogCloseButton = 0x4,
};

class DialogTitleBar : public Widget {
public:
    explicit DialogTitleBar(Dialog* owner);

    ~DialogTitleBar() override;
    void Draw(CommandBuffer* cb) override;
    void OnMouseButton(int32_t button, bool down) override;
    void OnMouseMove(int32_t x, int32_t y) override;
    void UpdateText() override;

    Dialog* dialog;
    HorzLayout* row;
    Button* closeButton;
    int32_t dragX, dragY;
    String title;
    String displayTitle;
};

// The grip: draws nothing, resizes the dialog while dragged.
class DialogGrip : public Widget {
public:
    explicit DialogGrip(Dialog* owner);

    void OnMouseButton(int32_t button, bool down) override;
    void OnMouseMove(int32_t x, int32_t y) override;

    Dialog* dialog;
    int32_t dragX, dragY;
};

class DialogBody : public Widget {
public:
    explicit DialogBody(Dialog* owner);

    void Draw(CommandBuffer* cb) override;
    void OnMouseButton(int32_t button, bool down) override;
    // Keeps the grip in the bottom-right corner.
    void SetSize(int32_t w, int32_t h) override;

    Dialog* dialog;
    DialogGrip* grip;
};

class Dialog : public Widget {
public:
    static constexpr int32_t kTitleHeight = 24;
    static constexpr int32_t kMinSize = 128;

    Dialog();

    ~Dialog() override;
    // Fires OnActivate every time, also when the dialog is in front already.
    bool BringToFront() override;
    // The skin's "dialog_shadow" frame around the dialog, by its clip insets.
    void DrawShadow(CommandBuffer* cb) override;
    void SetSize(int32_t w, int32_t h) override;

    Dialog* SetStyle(uint32_t bits);
    Dialog* SetTitle(const String& text);

    Delegate<void(int32_t, int32_t)> OnResize;
    Delegate<void(Widget*)> OnClose;
    Delegate<void()> OnActivate;
    DialogTitleBar* titleBar;
    DialogBody* body;
    uint32_t style;
};
