// Widget: construction, the tree, geometry, flags and the context services.
// Tree passes are in WidgetPasses.cpp, actions and shortcuts in
// Action.cpp.
#include "Gui/Widget.h"

#include "Core/Locks/SpinLock.h"
#include "Core/Threads/MainThreadHooks.h"
#include "Gui/GuiAudio.h"
#include "Gui/GuiContext.h"
#include "Platform/KeyNames.h"

#include <algorithm>

// The program-wide id counter; s_idLock guards s_lastId.
static SpinLock s_idLock = {0};
// Ids are counted up before use, so the first is 1 and 0 stays free; FindById takes 0 as no
// widget.
static int64_t s_lastId = 0;

static int64_t NextWidgetId()
{
    SpinLockGuard guard(&s_idLock);
    return ++s_lastId;
}

// A widget starts visible and without a parent. The context may be null, since GetGuiContext looks
// for one further up the tree.
Widget::Widget(GuiContext* context)
    : id(NextWidgetId()), guiContext(context), className(), flags(kWidgetVisible), cursorShape(0),
      rect{0, 0, 0, 0}, parent(nullptr), layoutWeight(0.0f), userValue(0), userPointer(nullptr), scrollX(0),
      scrollY(0)
{
}

// In a destructor the virtual calls made by Detach reach Widget's own versions, not those of a
// derived class.
Widget::~Widget()
{
    Detach();
}

// Virtual operations ------------------------------------------------------------------------

uint32_t Widget::SetJoinedEdges(uint32_t bits)
{
    uint32_t previous = flags & kWidgetJoinMask;
    // Bits outside the mask are dropped, so a caller cannot change other flags through this call.
    bits &= kWidgetJoinMask;
    if (bits != previous) {
        flags = (flags & ~uint32_t(kWidgetJoinMask)) | bits;
        Invalidate();
    }
    return previous;
}

// The last child is the front one, as FindWidgetAt searches from the end. Moving B in A B C D
// shifts C and D down and puts B last, giving A C D B. False means that nothing moved.
bool Widget::BringToFront()
{
    if (!parent)
        return false;
    int32_t index = parent->IndexOfChild(this);
    int32_t last = parent->children.Count() - 1;
    if (index < 0 || index == last)
        return false;
    for (int32_t i = index; i < last; i++)
        parent->children[i] = parent->children[i + 1];
    parent->children[last] = this;
    parent->Invalidate();
    return true;
}

bool Widget::HitTest(int32_t x, int32_t y)
{
    return rect.Contains(x + scrollX, y + scrollY);
}

Image::Rect Widget::GetMinSize() { return Image::Rect{0, 0, 0, 0}; }
Image::Rect Widget::GetLayoutSize() { return GetMinSize(); }

void Widget::Layout()
{
    for (int32_t i = 0; i < children.Count(); i++)
        children[i]->Layout();
}

void Widget::OnCreate(RenderDevice*) {}
void Widget::Draw(CommandBuffer*) {}
void Widget::DrawShadow(CommandBuffer*) {}

// Takes the widget out of use for good: capture, focus and modal entries go first, then the parent
// link, then the children. The context is found through the parent link, so this order matters. To
// move a widget with its children, use AddChild, which does not come through here.
void Widget::Detach()
{
    GuiContext* context = GetGuiContext();
    if (context) {
        if (context->capturedId == id)
            context->ReleaseCapture(nullptr);
        if (context->focusedId == id) {
            context->ClearFocus(nullptr);
            OnFocusLost();
        }
        // While the parent link still leads to the context: entries inside
        // this subtree would otherwise outlive their tree.
        context->DropModalsWithin(this);
    }
    if (parent) {
        Widget* oldParent = parent;
        int32_t index = oldParent->IndexOfChild(this);
        // The parent's reference is given up here while the function still has work to do on the
        // widget. DeleteWidget holds a reference of its own across the call for this reason.
        if (index >= 0)
            oldParent->TakeChildAt(index);
        oldParent->Invalidate();
    }
    DeleteChildren();
}

void Widget::Update(float seconds)
{
    OnUpdate(seconds);
    for (int32_t i = 0; i < actions.Count(); i++) {
        // The counted pointer keeps the action alive if its own OnUpdate takes it out of the map.
        RefPtr<Action> action = actions.ValueAt(i);
        action->UpdateState();
        action->OnUpdate(action.Get());
    }
    // The count is read again on each pass, because a child's Update may add or remove children.
    for (int32_t i = 0; i < children.Count(); i++) {
        PrefetchChild(i);
        children[i]->Update(seconds);
    }
}

bool Widget::OnEvent(const InputEvent&) { return false; }

void Widget::Invalidate()
{
    // Marks the whole path up to the root, so a pass that starts at the root can tell that
    // something below has changed.
    for (Widget* w = this; w; w = w->parent)
        w->flags |= kWidgetDirty;
}

void Widget::OnUpdate(float) {}

float Widget::NextUpdateDue() { return kNoUpdateDue; }

// The smallest due time in the subtree. The walk ends as soon as it reaches 0, since nothing can
// be due sooner: with 0.5 here and children at 0.2, 0 and 3, the third is not asked.
float Widget::EarliestUpdateDue()
{
    float due = NextUpdateDue();
    for (int32_t i = 0; i < children.Count() && due > 0.0f; i++)
        due = std::min(due, children[i]->EarliestUpdateDue());
    return due;
}
void Widget::OnKey(int32_t, bool) {}
void Widget::OnChar(int32_t) {}
void Widget::OnMouseButton(int32_t, bool) {}
void Widget::OnMouseWheel(float) {}
void Widget::OnMouseMove(int32_t, int32_t) {}
void Widget::OnMouseDelta(float, float) {}

// The flag kept here and in OnMouseLeave is what TrackClick and ToolButton read to tell whether a
// release happened over the widget.
void Widget::OnMouseEnter()
{
    flags |= kWidgetHovered;
    Invalidate();
}

void Widget::OnMouseLeave()
{
    flags &= ~uint32_t(kWidgetHovered);
    Invalidate();
}

void Widget::OnPointer(int32_t, int32_t, int32_t, bool) {}
void Widget::OnPointerEnd(int32_t, int32_t, int32_t) {}
void Widget::OnShowModal() {}
void Widget::OnModalClosed() {}

void Widget::OnFocusGained()
{
    flags |= kWidgetFocused;
    Invalidate();
}

void Widget::OnFocusLost()
{
    flags &= ~uint32_t(kWidgetFocused);
    Invalidate();
}

void Widget::SetSize(int32_t w, int32_t h)
{
    // An unchanged size marks nothing dirty, so layouts may set it again at no cost.
    if (w == rect.width && h == rect.height)
        return;
    rect.width = w;
    rect.height = h;
    Invalidate();
}

void Widget::SetPosition(int32_t x, int32_t y)
{
    // A widget a layout sized to nothing keeps its place.
    if (rect.width <= 0 || rect.height <= 0 || (x == rect.x && y == rect.y))
        return;
    rect.x = x;
    rect.y = y;
    Invalidate();
}

void Widget::OnOutsideClick() {}
Image::Rect Widget::GetContentRect() { return rect; }

void Widget::SetVisible(bool visible)
{
    bool wasVisible = (flags & kWidgetVisible) != 0;
    if (wasVisible == visible)
        return;
    if (visible)
        flags |= kWidgetVisible;
    else
        flags &= ~uint32_t(kWidgetVisible);
    Invalidate();
    // Posted instead of done at once, because the caller, often a method of this very widget, is
    // still using it. Only a change from visible to hidden gets here.
    if (wasVisible && (flags & kWidgetDeleteWhenHidden))
        PostDeletion(this);
}

void Widget::ShowModal()
{
    GuiContext* context = GetGuiContext();
    // The flag test keeps a widget that is already modal from being added a second time.
    if (context && !(flags & kWidgetModal))
        context->AddModal(this);
}

// Marks nothing dirty; the weight counts from the next layout that reads it.
void Widget::SetLayoutWeight(float weight) { layoutWeight = weight; }

void Widget::SetTooltip(const String& text)
{
    // ToolButton::Draw sets the tooltip on every draw. Without this test each draw would mark the
    // tree dirty again.
    if (tooltip.Equals(text))
        return;
    tooltip = text;
    Invalidate();
}

void Widget::UpdateText() {}

// One child that refuses is enough to refuse for the whole subtree; a widget without children
// accepts.
bool Widget::AcceptsShortcut(const Shortcut& shortcut)
{
    for (int32_t i = 0; i < children.Count(); i++)
        if (!children[i]->AcceptsShortcut(shortcut))
            return false;
    return true;
}

// Tree ----------------------------------------------------------------------------------------

Widget* Widget::TakeChildAt(int32_t index)
{
    Widget* child = children[index];
    children.RemoveAt(index);
    child->parent = nullptr;
    child->DecRef();
    return child;
}

Widget* Widget::AddChild(Widget* child, float weight, int32_t after)
{
    if (!child)
        return nullptr;
    // The reference is taken before the old parent drops its own, so a
    // widget moved between parents never reaches zero.
    child->AddRef();
    if (child->parent) {
        Widget* oldParent = child->parent;
        int32_t index = oldParent->IndexOfChild(child);
        // Taken out without Detach, so the child keeps its own children, focus and capture. This
        // happens before after is used, so in a move within one parent that index counts the list
        // without the child.
        if (index >= 0)
            oldParent->TakeChildAt(index);
        oldParent->Invalidate();
    }
    child->parent = this;
    child->SetLayoutWeight(weight);
    // A negative index or that of the last child appends. Otherwise the last entry is doubled to
    // make room and the rest move up: X after index 1 in A B C D gives A B X C D.
    if (after < 0 || after >= children.Count() - 1) {
        children.Add(child);
    } else {
        children.Add(children.Last());
        for (int32_t i = children.Count() - 2; i > after + 1; i--)
            children[i] = children[i - 1];
        children[after + 1] = child;
    }
    child->flags |= kWidgetNeedsLayout;
    child->Invalidate();
    return child;
}

// Unlinks the child but leaves its subtree whole, unlike Detach. False when it is not a direct
// child.
bool Widget::RemoveChild(Widget* child)
{
    int32_t index = IndexOfChild(child);
    if (index < 0)
        return false;
    TakeChildAt(index);
    Invalidate();
    return true;
}

void Widget::DeleteChildren()
{
    // Released from the end, one at a time: a destructor that runs here may
    // look at this list.
    while (children.Count() > 0) {
        Widget* child = children.Last();
        children.RemoveAt(children.Count() - 1);
        // Cleared before the release, so that Detach in the child's destructor finds no parent and
        // does not come back to this list.
        child->parent = nullptr;
        child->Release();
    }
}

void Widget::DeleteWidget(Widget* widget)
{
    if (!widget)
        return;
    // The parent may hold the last reference, and Detach gives it up halfway through. This one
    // keeps the widget alive to the end of the function.
    RefPtr<Widget> hold = widget;
    if (widget->parent)
        widget->Detach();
}

void Widget::PostDeletion(Widget* widget)
{
    // The closure copies the reference, so the widget lives until the task runs. If it has lost
    // its parent by then, the task merely drops that reference.
    RefPtr<Widget> hold = widget;
    MainThreadHooks::Post(MainThreadHooks::Task::FromLambda([hold]() { DeleteWidget(hold.Get()); }));
}

int32_t Widget::IndexOfChild(const Widget* child) const
{
    for (int32_t i = 0; i < children.Count(); i++)
        if (children[i] == child)
            return i;
    return -1;
}

// Null at either end of the list, without wrapping round, and also when the given widget is not a
// child.
Widget* Widget::GetSibling(const Widget* child, bool next) const
{
    int32_t index = IndexOfChild(child);
    if (index < 0)
        return nullptr;
    index += next ? 1 : -1;
    return index >= 0 && index < children.Count() ? children[index] : nullptr;
}

Widget* Widget::FindById(int64_t widgetId)
{
    if (widgetId == 0)
        return nullptr;
    if (id == widgetId)
        return this;
    for (int32_t i = 0; i < children.Count(); i++) {
        Widget* found = children[i]->FindById(widgetId);
        if (found)
            return found;
    }
    return nullptr;
}

// A widget counts as its own descendant.
bool Widget::IsDescendantOf(const Widget* ancestor) const
{
    for (const Widget* w = this; w; w = w->parent)
        if (w == ancestor)
            return true;
    return false;
}

bool Widget::IsLastChild() const
{
    return parent && parent->children.Count() > 0 && parent->children.Last() == this;
}

// The nearest context on the way up wins, so it is enough for a root to have one. A widget outside
// such a tree gets null, and the services below then do nothing or return an empty result.
GuiContext* Widget::GetGuiContext() const
{
    for (const Widget* w = this; w; w = w->parent)
        if (w->guiContext)
            return w->guiContext;
    return nullptr;
}

// Geometry ----------------------------------------------------------------------------------

Image::Rect Widget::GetScreenRect() const
{
    // Each ancestor adds its position and its scroll offset. A child at x 5 in a parent at x 100
    // scrolled by -20 comes out at 85, before its own offset is added.
    Image::Rect screen = rect;
    for (const Widget* w = parent; w; w = w->parent) {
        screen.x += w->rect.x + w->scrollX;
        screen.y += w->rect.y + w->scrollY;
    }
    screen.Offset(scrollX, scrollY);
    return screen;
}

// The same shift by the widget's own offset as in GetScreenRect, but in the parent's coordinates.
Image::Rect Widget::GetScrolledRect() const
{
    Image::Rect scrolled = rect;
    scrolled.Offset(scrollX, scrollY);
    return scrolled;
}

// Does not mark the tree dirty; TreeView calls Invalidate beside it.
void Widget::SetScrollOffset(int32_t x, int32_t y)
{
    scrollX = x;
    scrollY = y;
}

Widget* Widget::FindWidgetAt(int32_t x, int32_t y, uint32_t mask)
{
    if (!IsVisible())
        return nullptr;
    if (!(flags & mask) && HitTest(x - scrollX, y - scrollY)) {
        // From the last child to the first, so the front one wins where children overlap. The
        // point is moved into the children's coordinates by taking off this widget's position and
        // scroll offset.
        for (int32_t i = children.Count() - 1; i >= 0; i--) {
            Widget* found = children[i]->FindWidgetAt(x - rect.x - scrollX, y - rect.y - scrollY, mask);
            if (found)
                return found;
        }
    }
    // Reached when no child was hit. A widget with kWidgetNoDraw is passed over, so the search
    // goes on with what lies behind it.
    if ((flags & kWidgetVisible) && !(flags & kWidgetNoDraw) && HitTest(x, y))
        return this;
    return nullptr;
}

// The outputs are written only when true is returned.
bool Widget::GetLocalMousePos(int32_t* x, int32_t* y) const
{
    GuiContext* context = GetGuiContext();
    if (!context)
        return false;
    int32_t mx = 0, my = 0;
    context->GetMousePos(&mx, &my);
    Image::Rect screen = GetScreenRect();
    *x = mx - screen.x;
    *y = my - screen.y;
    return true;
}

// Flags and state ---------------------------------------------------------------------------

bool Widget::IsVisible() const
{
    if (!(flags & kWidgetVisible))
        return false;
    // With this flag a container shows only while one of its children does. Ancestors are not
    // asked, so true does not mean the widget can be seen on screen.
    if (!(flags & kWidgetVisibleThroughChild))
        return true;
    for (int32_t i = 0; i < children.Count(); i++)
        if (children[i]->IsVisible())
            return true;
    return false;
}

void Widget::SetChecked(bool checked)
{
    uint32_t word = checked ? (flags | kWidgetChecked) : (flags & ~uint32_t(kWidgetChecked));
    if (word != flags) {
        flags = word;
        Invalidate();
    }
}

void Widget::SetFlags(uint32_t bits)
{
    if (flags & bits)
        return;
    flags |= bits;
    Invalidate();
}

// Replaces the whole word; the returned old word lets a caller put it back later.
uint32_t Widget::SetFlagsWord(uint32_t word)
{
    uint32_t previous = flags;
    if (word != previous) {
        flags = word;
        Invalidate();
    }
    return previous;
}

uint32_t Widget::SetTextAlign(uint32_t bits)
{
    uint32_t previous = flags & kWidgetAlignMask;
    bits &= kWidgetAlignMask;
    if (bits != previous) {
        flags = (flags & ~uint32_t(kWidgetAlignMask)) | bits;
        Invalidate();
    }
    return previous;
}

void Widget::SetCursorShape(int32_t shape)
{
    if (shape == cursorShape)
        return;
    cursorShape = shape;
    Invalidate();
}

int64_t Widget::SetUserValue(int64_t value)
{
    int64_t previous = userValue;
    userValue = value;
    return previous;
}

void* Widget::SetUserPointer(void* pointer)
{
    void* previous = userPointer;
    userPointer = pointer;
    return previous;
}

void Widget::SetElementRemap(const String& name, const String& replacement)
{
    elementRemap.ValueAt(elementRemap.FindOrAdd(name)) = replacement;
}

// The remap comes first and the prefix goes before its result. With "button" mapped to "flat" and
// the prefix "dark_", "button" gives "dark_flat". The replacement is not looked up again.
String Widget::ResolveElementName(const String& name) const
{
    const String* remapped = elementRemap.FindValue(name);
    String resolved = remapped ? *remapped : name;
    if (elementPrefix.IsEmpty())
        return resolved;
    return String::Concat(elementPrefix, resolved);
}

// Context services --------------------------------------------------------------------------

void Widget::SetFocus()
{
    GuiContext* context = GetGuiContext();
    // Asking again for a focus already held does not reach the context.
    if (context && context->focusedId != id)
        context->SetFocus(id);
}

bool Widget::HasFocus() const
{
    GuiContext* context = GetGuiContext();
    return context && context->focusedId == id;
}

// Clears the context's focus whichever widget holds it; ask HasFocus first where that matters.
void Widget::ClearFocus()
{
    GuiContext* context = GetGuiContext();
    if (context)
        context->ClearFocus(nullptr);
}

void Widget::SetCapture(bool lockPointer)
{
    GuiContext* context = GetGuiContext();
    if (context && context->capturedId != id)
        context->SetCapture(id, lockPointer);
}

bool Widget::HasCapture() const
{
    GuiContext* context = GetGuiContext();
    return context && context->capturedId == id;
}

// Like ClearFocus, this ends the capture whichever widget holds it, so ToolButton asks HasCapture
// before it calls.
void Widget::ReleaseCapture()
{
    GuiContext* context = GetGuiContext();
    if (context)
        context->ReleaseCapture(nullptr);
}

// For widgets that act on release. The press takes the capture and returns false; the release
// returns true only if the pointer is over the widget at that moment.
bool Widget::TrackClick(bool down)
{
    if (down) {
        SetCapture(false);
        return false;
    }
    ReleaseCapture();
    return (flags & kWidgetHovered) != 0;
}

bool Widget::CloseModal()
{
    GuiContext* context = GetGuiContext();
    // A widget that is not modal gets false without a call to the context.
    if (!context || !(flags & kWidgetModal))
        return false;
    return context->RemoveModal(this);
}

bool Widget::IsKeyDown(int32_t key) const
{
    GuiContext* context = GetGuiContext();
    return context && context->IsKeyDown(key);
}

uint32_t Widget::GetModifierKeys() const
{
    uint32_t mask = 0;
    // Asks for each of the keys 1 to 4 and gathers their bits into one mask; 0 when none is down
    // or there is no context.
    for (int32_t key = 1; key <= 4; key++)
        if (IsKeyDown(key))
            mask |= uint32_t(KeyToModifierMask(key));
    return mask;
}

String Widget::GetClipboardText() const
{
    GuiContext* context = GetGuiContext();
    return context ? context->GetClipboardText() : String();
}

bool Widget::SetClipboardText(const String& text)
{
    GuiContext* context = GetGuiContext();
    return context && context->SetClipboardText(text);
}

void Widget::SuppressNextChar()
{
    GuiContext* context = GetGuiContext();
    if (context)
        context->SuppressNextChar();
}

GuiStringTable* Widget::GetTranslationTable() const
{
    GuiContext* context = GetGuiContext();
    return context ? context->GetTranslationTable() : nullptr;
}

bool Widget::PlaySkinSound(int32_t elementIndex)
{
    GuiContext* context = GetGuiContext();
    if (!context)
        return false;
    const String& element = context->GetElementName(elementIndex);
    if (element.IsEmpty())
        return false;
    String path = context->GetSkinSound(element);
    if (path.IsEmpty())
        return false;
    // True tells that the skin names a sound for the element, so it is returned even when there is
    // no audio to play it.
    if (context->audio)
        context->audio->PlaySound(path, 1.0f, 0.5f, 1.0f);
    return true;
}
