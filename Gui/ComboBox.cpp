// ComboBox: construction, layout, the popup and the pick handler.
#include "Gui/ComboBox.h"

#include "Gui/Button.h"
#include "Gui/Edit.h"
#include "Gui/GuiContext.h"
#include "Gui/ListBox.h"

#include <algorithm>

ComboBox::ComboBox() : Widget(nullptr), edit(nullptr), button(nullptr), open(false)
{
    className = Name::FromCStr("ComboBox");
    edit = new Edit();
    AddChild(edit, 0.0f, -1);
    edit->SetCursorShape(0);
    edit->SetJoinedEdges(kWidgetJoinRight);
    edit->SetFlagsWord((edit->flags & ~uint32_t(kWidgetFocusable)) | kWidgetReadOnly);
    edit->OnMouseDown.BindMethod(this, &ComboBox::OnEditMouseDown);

    button = new Button();
    AddChild(button, 0.0f, -1);
    button->SetText("v");
    button->SetJoinedEdges(kWidgetJoinLeft);
    button->OnClick.BindMethod(this, &ComboBox::OnButtonClick);

    list = new ListBox();
    list->flags |= kWidgetPopup;
    list->SetSize(128, 128);
    list->OnOwnerSelect.BindMethod(this, &ComboBox::OnPicked);
    list->OnClickOutside.BindMethod(this, &ComboBox::OnListClickOutside);
    list->OnModalClose.BindMethod(this, &ComboBox::OnListModalClosed);
}

// An open popup sits on the root and the modal stack: it leaves both before
// the box goes, with its handlers unbound so that nothing calls back into
// the box being destroyed.
ComboBox::~ComboBox()
{
    list->OnOwnerSelect.Reset();
    list->OnClickOutside.Reset();
    list->OnModalClose.Reset();
    list->CloseModal();
    Widget::DeleteWidget(list.Get());
}

uint32_t ComboBox::SetJoinedEdges(uint32_t bits)
{
    const uint32_t previous = Widget::SetJoinedEdges(bits);
    edit->SetJoinedEdges(bits | kWidgetJoinRight);
    button->SetJoinedEdges(bits | kWidgetJoinLeft);
    return previous;
}

void ComboBox::SetSize(int32_t w, int32_t h)
{
    edit->SetSize(w - (kButtonWidth - 1), h);
    button->SetSize(kButtonWidth, h);
    button->SetPosition(w - kButtonWidth, 0);
    Widget::SetSize(w, h);
}

void ComboBox::SetTooltip(const String& text)
{
    edit->SetTooltip(text);
    button->SetTooltip(text);
}

int32_t ComboBox::AddItem(const String& text, const String& icon, const String& rightText, int32_t value)
{
    return list->AddItem(text, icon, rightText, value);
}

int32_t ComboBox::AddItem(const char* text, const char* icon, const char* rightText, int32_t value)
{
    return list->AddItem(String::StringFromCStr(text), String::StringFromCStr(icon), String::StringFromCStr(rightText),
                         value);
}

void ComboBox::Clear() { list->Clear(); }
int32_t ComboBox::FindItem(const String& text) const { return list->FindItem(text); }
int32_t ComboBox::GetItemCount() const { return list->GetItemCount(); }
void ComboBox::Sort() { list->Sort(); }

bool ComboBox::SelectItem(int32_t index, bool quiet)
{
    const bool valid = list->SetSelected(index, quiet);
    if (quiet)
        edit->SetText(list->GetItemText(index));
    return valid;
}

// Popup -----------------------------------------------------------------------------------

void ComboBox::TogglePopup()
{
    GuiContext* context = GetGuiContext();
    if (!context)
        return;
    Widget* root = context->GetRoot();
    list->SetGuiContext(context);
    if (list->parent == root)
        root->RemoveChild(list.Get());
    list->SetVisible(false);
    if (open) {
        SetJoinedEdges(0);
        open = false;
        list->CloseModal();
        return;
    }
    OpenPopup();
}

// Below the box with the bottom edge joined, or above it with the top edge
// joined when the root has no room below; the one-pixel overlap makes the
// borders meet. The list is widened to the box only when its content is
// narrower, and then no taller than half the root.
void ComboBox::OpenPopup()
{
    Widget* root = GetGuiContext()->GetRoot();
    const Image::Rect box = GetScreenRect();
    const Image::Rect area = root->GetScrolledRect();
    Image::Rect content = list->GetContentRect();
    content.height = std::min(content.height, area.height / 2);
    if (content.width < box.width)
        list->SetSize(box.width, content.height);
    int32_t x = box.x;
    if (int64_t(box.x) + list->rect.width > area.Right())
        x = box.x + box.width - list->rect.width;
    if (int64_t(box.y) + box.height + content.height > area.Bottom()) {
        list->SetPosition(x, box.y - content.height + 1);
        SetJoinedEdges(kWidgetJoinTop);
    } else {
        list->SetPosition(x, box.y + box.height - 1);
        SetJoinedEdges(kWidgetJoinBottom);
    }
    root->AddChild(list.Get(), 0.0f, -1);
    list->SetVisible(true);
    list->ShowModal();
    open = true;
}

void ComboBox::OnEditMouseDown(Edit*, int32_t mouseButton)
{
    if (mouseButton == 1)
        TogglePopup();
}

void ComboBox::OnButtonClick(Button*) { TogglePopup(); }

void ComboBox::OnPicked(ListBox* from, int32_t index)
{
    // Leaving the modal stack closes the popup through OnListModalClosed.
    list->CloseModal();
    edit->SetText(list->GetItemText(index));
    OnSelect(from, index);
    if (open)
        TogglePopup();
}

void ComboBox::OnListClickOutside(ListBox*) { TogglePopup(); }

// Only an open popup is closed here: closing one takes the list off the
// modal stack, which calls back here while the popup is already closed.
void ComboBox::OnListModalClosed(ListBox*)
{
    if (open)
        TogglePopup();
    list->ReleaseCapture();
}
