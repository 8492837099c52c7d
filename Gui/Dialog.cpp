// Dialog: construction, sizing, drawing and dragging.
#include "Gui/Dialog.h"

#include "Gui/BoxLayout.h"
#include "Gui/Button.h"
#include "Gui/GuiContext.h"
#include "Gui/WidgetFont.h"
#include "Render/CommandBuffer.h"
#include "Render/Font.h"

#include <algorithm>

// A press of button 1 starts a drag when the style bit allows it; the
// offset is the mouse position inside the dragging widget.
static void BeginDrag(Widget* handle, bool allowed, int32_t* dragX, int32_t* dragY)
{
    // A handle that already holds the capture keeps its first offset, so a repeated press cannot
    // make the dialog jump in mid-drag.
    if (!allowed || handle->HasCapture())
        return;
    handle->SetCapture(false);
    handle->GetLocalMousePos(dragX, dragY);
}

// Shared by the title bar and the grip, which differ in the style bit they pass. A press of
// whatever button raises the dialog, but button 1 alone drags. When the style bit is clear no
// capture is taken, which is why the release checks HasCapture first.
static void DragButton(Widget* handle, Dialog* dialog, int32_t button, bool down, uint32_t styleBit, int32_t* dragX,
                       int32_t* dragY)
{
    if (down)
        dialog->BringToFront();
    if (button != 1)
        return;
    if (down)
        BeginDrag(handle, (dialog->style & styleBit) != 0, dragX, dragY);
    else if (handle->HasCapture())
        handle->ReleaseCapture();
}

// row and closeButton stay null until the Dialog constructor fills them in.
DialogTitleBar::DialogTitleBar(Dialog* owner)
    : Widget(nullptr), dialog(owner), row(nullptr), closeButton(nullptr), dragX(0), dragY(0)
{
    SetJoinedEdges(kWidgetJoinBottom);
    flags |= kWidgetAlignCentreX | kWidgetAlignCentreY;
}

DialogTitleBar::~DialogTitleBar() {}

void DialogTitleBar::UpdateText()
{
    // title keeps the text as the owner gave it and displayTitle its translation, so this can run
    // again without translating a translation.
    displayTitle = TranslateText(GetTranslationTable(), title);
    Invalidate();
}

void DialogTitleBar::Draw(CommandBuffer* cb)
{
    GuiContext* context = GetGuiContext();
    if (!context)
        return;
    // The last child of the parent counts as the dialog in front and gets the active look.
    const String element = String::StringFromCStr(dialog->IsLastChild() ? "dialog_title" : "dialog_title_inactive");
    const Image::Rect screen = GetScreenRect();
    context->BindGuiProgram(cb);
    context->DrawFrame(element, screen, flags & kWidgetJoinMask, 0xFFFFFFFFu);
    Font* font = FindWidgetFont(context, element, nullptr, 0xFFFFFFFFu);
    if (!font)
        return;
    const int32_t textWidth = font->MeasureText(displayTitle, 1.0f, -1);
    // A 60-pixel caption on a 200-pixel bar starts 70 pixels in; one wider than the bar gives a
    // negative offset and overhangs both sides equally.
    const int32_t x = (flags & kWidgetAlignCentreX) ? screen.x + (screen.width - textWidth) / 2 : screen.x + 1;
    const int32_t y = (flags & kWidgetAlignCentreY) ? screen.y + (screen.height - font->GetHeight()) / 2 : screen.y + 1;
    font->DrawText(cb, displayTitle, Geom::Vec2{float(x), float(y)}, Geom::Vec2{1.0f, 1.0f});
}

void DialogTitleBar::OnMouseButton(int32_t button, bool down)
{
    DragButton(this, dialog, button, down, kDialogMovable, &dragX, &dragY);
}

void DialogTitleBar::OnMouseMove(int32_t x, int32_t y)
{
    // The mouse position is relative to the bar, so only its distance from the grab point moves
    // the dialog: grabbed at 30 and now at 37, a dialog at x 100 goes to 107. The bar moves along,
    // which puts the pointer back at 30 for the next event.
    if (HasCapture())
        dialog->SetPosition(x + dialog->rect.x - dragX, y + dialog->rect.y - dragY);
}

DialogGrip::DialogGrip(Dialog* owner) : Widget(nullptr), dialog(owner), dragX(0), dragY(0)
{
    rect = Image::Rect{0, 0, 16, 16};
}

void DialogGrip::OnMouseButton(int32_t button, bool down)
{
    DragButton(this, dialog, button, down, kDialogResizable, &dragX, &dragY);
}

void DialogGrip::OnMouseMove(int32_t x, int32_t y)
{
    // The grip travels with the corner, so the offset stays valid as in a title bar drag. At the
    // minimum size the grip stops, and the dialog grows again once the pointer is back past the
    // grab point.
    if (HasCapture())
        dialog->SetSize(x + dialog->rect.width - dragX, y + dialog->rect.height - dragY);
}

DialogBody::DialogBody(Dialog* owner) : Widget(nullptr), dialog(owner), grip(nullptr)
{
    SetJoinedEdges(kWidgetJoinTop);
}

void DialogBody::Draw(CommandBuffer* cb)
{
    GuiContext* context = GetGuiContext();
    if (!context)
        return;
    context->BindGuiProgram(cb);
    context->DrawFrame(String::StringFromCStr("dialog_body"), GetScreenRect(), flags & kWidgetJoinMask, 0xFFFFFFFFu);
}

void DialogBody::OnMouseButton(int32_t, bool down)
{
    if (down)
        dialog->BringToFront();
}

void DialogBody::SetSize(int32_t w, int32_t h)
{
    // The grip must be assigned before the first sizing; the Dialog constructor does that. 16 is
    // the grip's own side.
    grip->SetPosition(w - 16, h - 16);
    Widget::SetSize(w, h);
}

Dialog::Dialog() : Widget(nullptr), titleBar(nullptr), body(nullptr), style(0)
{
    titleBar = new DialogTitleBar(this);
    HorzLayout* row = new HorzLayout(4, 4);
    titleBar->row = row;
    titleBar->AddChild(row, 0.0f, -1);
    Widget* spacer = new Widget(nullptr);
    spacer->flags |= kWidgetNoDraw;
    row->AddChild(spacer, 1.0f, -1);
    Button* close = new Button();
    close->SetText("x");
    // Hidden to agree with the initial style of 0: SetStyle touches the button only when its bit
    // changes.
    close->SetVisible(false);
    // OnClose is looked up at the click, so owners can bind it after construction. The click does
    // nothing else; closing is left to the handler.
    close->OnClick = Delegate<void(Button*)>::FromLambda([this](Button* button) { OnClose(button); });
    row->AddChild(close, -24.0f, -1);
    titleBar->closeButton = close;
    AddChild(titleBar, 0.0f, -1);

    body = new DialogBody(this);
    body->grip = new DialogGrip(this);
    body->AddChild(body->grip, 0.0f, -1);
    AddChild(body, 0.0f, -1);
}

Dialog::~Dialog() {}

bool Dialog::BringToFront()
{
    // Handlers run before the dialog is raised and still see the old child order.
    OnActivate();
    return Widget::BringToFront();
}

void Dialog::DrawShadow(CommandBuffer* cb)
{
    GuiContext* context = GetGuiContext();
    const GuiSkin::Frame* frame = context ? context->FindSkinFrame(String::StringFromCStr("dialog_shadow")) : nullptr;
    if (!frame)
        return;
    const Image::Rect screen = GetScreenRect();
    const int32_t left = frame->clipOfs[0], top = frame->clipOfs[1], right = frame->clipOfs[2],
                  bottom = frame->clipOfs[3];
    // Positive insets shrink the shadow and negative ones let it stick out: with -8 on all sides a
    // 200-pixel-wide dialog gets a shadow 216 wide, starting 8 pixels to its left.
    const Image::Rect shadow{screen.x + left, screen.y + top, screen.width - left - right,
                             screen.height - top - bottom};
    context->BindGuiProgram(cb);
    context->DrawFrame(0xFFFFFFFFu, frame, shadow, 0, 0xFFFFFFFFu);
}

void Dialog::SetSize(int32_t w, int32_t h)
{
    // Clamped before the parts are sized, so the body is never less than 104 high and OnResize
    // reports the size really used. OnResize comes last, when the parts and the dialog's own rect
    // are final.
    w = std::max(w, kMinSize);
    h = std::max(h, kMinSize);
    titleBar->SetSize(w, kTitleHeight);
    titleBar->row->SetSize(w, kTitleHeight);
    titleBar->row->Layout();
    body->SetSize(w, h - kTitleHeight);
    body->SetPosition(0, kTitleHeight);
    Widget::SetSize(w, h);
    OnResize(w, h);
}

Dialog* Dialog::SetStyle(uint32_t bits)
{
    const uint32_t previous = style;
    style = bits;
    if ((previous ^ bits) & kDialogCloseButton)
        titleBar->closeButton->SetVisible((bits & kDialogCloseButton) != 0);
    body->grip->SetCursorShape((bits & kDialogResizable) ? 7 : 0);
    Invalidate();
    return this;
}

Dialog* Dialog::SetTitle(const String& text)
{
    titleBar->title = text;
    titleBar->UpdateText();
    return this;
}
