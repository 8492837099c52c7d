// Widget: the base of every element of the GUI toolkit. Widgets form a
// retained tree: a parent keeps its children in drawing order (the last one
// is drawn last and hit first), positions them relative to its own scrolled
// origin, draws them after itself and routes input to them through the
// GuiContext that holds the root.
//
// Ownership: a parent holds one counted reference per child. Deleting a
// child is detaching it plus releasing that reference, so a holder outside
// the tree (a menu bar keeping its menus, a deferred deletion task) keeps a
// widget alive without ever deleting it twice. A new widget has no reference
// until it is added or stored in a RefPtr; RemoveChild hands the parent's
// reference back without destroying, so the widget is the caller's again.
//
// The GuiContext names widgets by id only (hover, focus, capture) and
// re-finds them on every use. Main thread only; the one shared datum is the
// program-wide id counter, guarded by a SpinLock.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Text/Name.h"
#include "Core/Text/String.h"
#include "Gui/Action.h"
#include "Image/Rect.h"
#include "Platform/InputEvent.h"

#include <cstdint>

class CommandBuffer;
class GuiContext;
class GuiStringTable;
class RenderDevice;

// What Widget::NextUpdateDue returns for a widget with no timed work. [s]
constexpr float kNoUpdateDue = 1e30f;

// Bits of Widget::flags.
enum WidgetFlags : uint32_t {
    kWidgetVisible = 0x2,
    kWidgetDisabled = 0x4,
    kWidgetReadOnly = 0x8,
    kWidgetNoDraw = 0x10,
    kWidgetFocusable = 0x40,
    kWidgetPopup = 0x100,
    kWidgetDeleteOnModalClose = 0x200,
    kWidgetAlignCentreX = 0x400,
    kWidgetAlignCentreY = 0x800,
    kWidgetAlignRight = 0x1000,
    kWidgetAlignMask = 0x1c00,
    kWidgetJoinTop = 0x2000,
    kWidgetJoinBottom = 0x4000,
    kWidgetJoinLeft = 0x8000,
    kWidgetJoinRight = 0x10000,
    kWidgetJoinMask = 0x1e000,
    kWidgetKeepAncestorFocus = 0x20000,
    kWidgetNoFocusChange = 0x40000,
    kWidgetModalExempt = 0x80000,
    kWidgetDeleteWhenHidden = 0x100000,
    kWidgetWheelStop = 0x200000,
    kWidgetNoClip = 0x400000,
    kWidgetHovered = 0x800000,
    kWidgetFocused = 0x1000000,
    kWidgetDirty = 0x2000000,
    kWidgetModal = 0x4000000,
    kWidgetNeedsLayout = 0x8000000,
    kWidgetCreated = 0x10000000,
    kWidgetChecked = 0x20000000,
    kWidgetVisibleThroughChild = 0x80000000u,
};

class Widget : public RefCounted {
public:
    // context: non-null only for a root.
    explicit Widget(GuiContext* context);

    // Virtual operations in slot order (after GetDeallocator).
    ~Widget() override;
    // Keeps only the bits of kWidgetJoinMask; returns the previous joined bits.
    virtual uint32_t SetJoinedEdges(uint32_t bits);
    virtual bool BringToFront();
    virtual bool HitTest(int32_t x, int32_t y);
    virtual Image::Rect GetMinSize();
    virtual Image::Rect GetLayoutSize();
    virtual void Layout();
    virtual void OnCreate(RenderDevice* device);
    virtual void Draw(CommandBuffer* cb);
    virtual void DrawShadow(CommandBuffer* cb);
    // Releases capture and focus held by this widget, drops its modal stack
    // entries, leaves the parent and deletes the children.
    virtual void Detach();
    virtual void Update(float seconds);
    virtual bool OnEvent(const InputEvent& event);
    virtual void Invalidate();
    virtual void OnUpdate(float seconds);
    // Seconds until OnUpdate has timed work to do (a caret blink, a delayed
    // submenu, an animation) if no input comes; kNoUpdateDue when it has
    // none. An idle program sleeps until the earliest of these.
    virtual float NextUpdateDue();
    // The earliest NextUpdateDue of this widget and its descendants.
    float EarliestUpdateDue();
    virtual void OnKey(int32_t key, bool down);
    virtual void OnChar(int32_t character);
    virtual void OnMouseButton(int32_t button, bool down);
    virtual void OnMouseWheel(float notches);
    // [Units: pixels relative to the screen rect]
    virtual void OnMouseMove(int32_t x, int32_t y);
    virtual void OnMouseDelta(float dx, float dy);
    virtual void OnMouseEnter();
    virtual void OnMouseLeave();
    virtual void OnPointer(int32_t id, int32_t x, int32_t y, bool first);
    virtual void OnPointerEnd(int32_t id, int32_t x, int32_t y);
    virtual void OnShowModal();
    virtual void OnModalClosed();
    virtual void OnFocusGained();
    virtual void OnFocusLost();
    virtual void SetSize(int32_t w, int32_t h);
    virtual void SetPosition(int32_t x, int32_t y);
    virtual void OnOutsideClick();
    virtual Image::Rect GetContentRect();
    virtual void SetVisible(bool visible);
    virtual void ShowModal();
    virtual void SetLayoutWeight(float weight);
    virtual void SetTooltip(const String& text);
    virtual void UpdateText();
    virtual bool AcceptsShortcut(const Shortcut& shortcut);

    // Tree.
    // after < 0 appends; else inserts right after child index `after`.
    Widget* AddChild(Widget* child, float weight, int32_t after);
    bool RemoveChild(Widget* child);
    void DeleteChildren();
    int32_t IndexOfChild(const Widget* child) const;
    Widget* GetSibling(const Widget* child, bool next) const;
    Widget* FindById(int64_t widgetId);
    bool IsDescendantOf(const Widget* ancestor) const;
    bool IsLastChild() const;
    GuiContext* GetGuiContext() const;
    void SetGuiContext(GuiContext* context) { guiContext = context; }
    int32_t GetChildCount() const { return children.Count(); }
    Widget* GetChild(int32_t index) const { return children[index]; }
    Widget* GetParent() const { return parent; }
    // Detach (while the widget still finds its context) plus release of the
    // parent's reference; a widget nobody else references is destroyed now.
    // A detached widget is only released. Used by deferred deletion.
    static void DeleteWidget(Widget* widget);
    // Posts a main-thread task that holds a reference and, when it runs,
    // detaches the widget (if still attached) and releases it.
    static void PostDeletion(Widget* widget);

    // Geometry.
    Image::Rect GetScreenRect() const;
    Image::Rect GetScrolledRect() const;
    void SetScrollOffset(int32_t x, int32_t y);
    // x, y in the parent's coordinate space (window space for a root).
    Widget* FindWidgetAt(int32_t x, int32_t y, uint32_t mask);
    bool GetLocalMousePos(int32_t* x, int32_t* y) const;

    // Flags and state.
    bool IsVisible() const;
    bool IsChecked() const { return (flags & kWidgetChecked) != 0; }
    void SetChecked(bool checked);
    void SetFlags(uint32_t bits);
    uint32_t SetFlagsWord(uint32_t word);
    uint32_t SetTextAlign(uint32_t bits);
    void SetCursorShape(int32_t shape);
    void SetTooltipText(const char* text) { SetTooltip(String::StringFromCStr(text)); }
    int64_t SetUserValue(int64_t value);
    void* SetUserPointer(void* pointer);
    void SetElementRemap(const String& name, const String& replacement);
    void SetElementPrefix(const String& prefix) { elementPrefix = prefix; }
    String ResolveElementName(const String& name) const;

    // Context services; nothing, false, 0 or empty without a context.
    void SetFocus();
    bool HasFocus() const;
    void ClearFocus();
    void SetCapture(bool lockPointer);
    bool HasCapture() const;
    void ReleaseCapture();
    // The press-and-release click of buttons: a press takes the capture, the
    // release gives it back and completes the click only while the pointer is
    // still over the widget.
    bool TrackClick(bool down);
    bool CloseModal();
    bool IsKeyDown(int32_t key) const;
    uint32_t GetModifierKeys() const;
    String GetClipboardText() const;
    bool SetClipboardText(const String& text);
    void SuppressNextChar();
    GuiStringTable* GetTranslationTable() const;
    bool PlaySkinSound(int32_t elementIndex);

    // Actions and shortcuts (Action.cpp).
    void AddAction(const Action& action);
    Action* FindAction(const String& name);
    bool HandleShortcut(int32_t key, bool down, bool globalOnly);

    // Tree passes run by the GuiContext.
    void CreateTree(RenderDevice* device);
    // clip: the parent's clip, or null.
    void DrawTree(CommandBuffer* cb, const Image::Rect* clip);
    void UpdateLayouts();
    void Relayout();
    bool ClearDirty();
    void BroadcastKey(int32_t key, bool down);
    void BroadcastChar(int32_t character);
    void NotifyOutsideClick();

    int64_t id;
    GuiContext* guiContext;  // roots only
    Name className;
    uint32_t flags;
    int32_t cursorShape;
    Image::Rect rect;
    Widget* parent;
    Array<Widget*> children;  // each holds one reference
    float layoutWeight;
    int64_t userValue;
    void* userPointer;
    HashMap<String, String> elementRemap;
    String elementPrefix;
    String tooltip;
    HashMap<String, RefPtr<Action>> actions;
    Array<Shortcut> shortcuts;
    int32_t scrollX, scrollY;

private:
    // Takes child index out of the list and returns the parent's
    // reference to the caller without destroying.
    Widget* TakeChildAt(int32_t index);
    void BroadcastInto(int32_t key, int32_t character, bool isChar, bool down);
    // DrawTree with the parent's screen position (originX, originY) known,
    // so that no widget walks up the tree for its screen rectangle.
    void DrawTreeAt(CommandBuffer* cb, const Image::Rect* clip, int32_t originX, int32_t originY);
    // Starts loading child i + 2 while the passes over every child (update,
    // creation, drawing) work on child i: a long list of children would
    // otherwise wait on memory for each one in turn.
    void PrefetchChild(int32_t i) const
    {
        if (i + 2 < children.Count()) {
            const char* child = reinterpret_cast<const char*>(children[i + 2]);
            for (size_t at = 0; at < sizeof(Widget); at += 64)
                __builtin_prefetch(child + at);
        }
    }
};
