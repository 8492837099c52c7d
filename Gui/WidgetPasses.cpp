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
    for (int32_t i = 0; i < children.Count(); i++) {
        PrefetchChild(i);
        children[i]->CreateTree(device);
    }
}

void Widget::DrawTree(CommandBuffer* cb, const Image::Rect* parentClip)
{
    int32_t originX = 0, originY = 0;
    for (const Widget* w = parent; w; w = w->parent) {
        originX += w->rect.x + w->scrollX;
        originY += w->rect.y + w->scrollY;
    }
    DrawTreeAt(cb, parentClip, originX, originY);
}

// The screen rectangle is GetScreenRect's: the rectangle offset by the
// widget's scroll (unless empty) and by the parent's screen position.
void Widget::DrawTreeAt(CommandBuffer* cb, const Image::Rect* parentClip, int32_t originX, int32_t originY)
{
    if (!IsVisible())
        return;
    DrawShadow(cb);
    Image::Rect clip = rect;
    clip.Offset(scrollX, scrollY);
    clip.x += originX;
    clip.y += originY;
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
    // Drawing may move or scroll the widget (or remove children, so the
    // count is read on every pass); the children follow where it is now.
    const int32_t childX = originX + rect.x + scrollX, childY = originY + rect.y + scrollY;
    // DrawTreeAt skips a child that is not visible.
    for (int32_t i = 0; i < children.Count(); i++) {
        PrefetchChild(i);
        children[i]->DrawTreeAt(cb, &clip, childX, childY);
    }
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
