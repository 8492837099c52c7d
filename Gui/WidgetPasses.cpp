// Widget: the tree passes the GuiContext runs each frame: creation of GPU
// resources, drawing with clipping, layout, dirty flags, key broadcasting
// and outside-click notification.
#include "Gui/Widget.h"

#include "Render/CommandBuffer.h"

void Widget::CreateTree(RenderDevice* device)
{
    if (!(flags & kWidgetCreated)) {
        flags |= kWidgetCreated;
        OnCreate(device);
    }
    for (int32_t i = 0; i < children.Count(); i++)
        children[i]->CreateTree(device);
}

void Widget::DrawTree(CommandBuffer* cb, const Image::Rect* parentClip)
{
    if (!IsVisible())
        return;
    DrawShadow(cb);
    Image::Rect clip = GetScreenRect();
    if (parentClip)
        clip.Intersect(*parentClip);
    if (clip.IsEmpty())
        return;
    if (!(flags & kWidgetNoDraw)) {
        bool clipped = !(flags & kWidgetNoClip);
        if (clipped)
            cb->PushClipRect(clip, false);
        Draw(cb);
        if (clipped)
            cb->PopClipRect();
    }
    // Children may be removed while drawing (a widget hiding itself), so
    // the count is read on every pass.
    for (int32_t i = 0; i < children.Count(); i++)
        if (children[i]->IsVisible())
            children[i]->DrawTree(cb, &clip);
}

void Widget::UpdateLayouts()
{
    if (flags & kWidgetNeedsLayout) {
        flags &= ~uint32_t(kWidgetNeedsLayout);
        Relayout();
    }
    for (int32_t i = 0; i < children.Count(); i++)
        children[i]->UpdateLayouts();
}

void Widget::Relayout()
{
    UpdateText();
    for (int32_t i = 0; i < children.Count(); i++)
        children[i]->Relayout();
    Layout();
}

bool Widget::ClearDirty()
{
    bool dirty = (flags & kWidgetDirty) != 0;
    flags &= ~uint32_t(kWidgetDirty);
    for (int32_t i = 0; i < children.Count(); i++)
        if (children[i]->ClearDirty())
            dirty = true;
    return dirty;
}

// Children first, then the widget; disabled and focusable widgets are
// skipped with their whole subtree.
void Widget::BroadcastInto(int32_t key, int32_t character, bool isChar, bool down)
{
    for (int32_t i = 0; i < children.Count(); i++) {
        Widget* child = children[i];
        if (!child->IsVisible() || (child->flags & (kWidgetDisabled | kWidgetFocusable)))
            continue;
        child->BroadcastInto(key, character, isChar, down);
    }
    if (!IsVisible() || (flags & (kWidgetDisabled | kWidgetFocusable)))
        return;
    if (isChar) {
        OnChar(character);
    } else {
        OnKey(key, down);
        HandleShortcut(key, down, false);
    }
}

void Widget::BroadcastKey(int32_t key, bool down) { BroadcastInto(key, 0, false, down); }
void Widget::BroadcastChar(int32_t character) { BroadcastInto(0, character, true, false); }

void Widget::NotifyOutsideClick()
{
    for (int32_t i = 0; i < children.Count(); i++)
        children[i]->NotifyOutsideClick();
    OnOutsideClick();
}
