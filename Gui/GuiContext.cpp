// GuiContext: construction, input routing, hover, focus, capture, modals,
// the per-frame update with the tooltip, and rendering.
#include "Gui/GuiContext.h"

#include "Core/Threads/MainThreadHooks.h"
#include "Gui/ScreenRect.h"
#include "Gui/Tooltip.h"
#include "Platform/GameApplication.h"
#include "Render/CommandBuffer.h"
#include "Render/Font.h"

#include <algorithm>

// Looked up on each call, never cached: the global name table is made anew
// when Core restarts, and a cached value would then name another text.
static Name MenuClassName() { return Name::FromCStr("Menu"); }

GuiContext::GuiContext(bool releasePixels)
    : translationTable(nullptr), styles(), projection(Geom::Mat4::Identity), mouseX(0.0), mouseY(0.0),
      hoveredId(0), capturedId(0), focusedId(0), suppressedButtons(0), tooltipTimer(0.0f), buttonState(0),
      commandBuffer(nullptr), defaultFont(nullptr), audio(nullptr), inputSerial(0), softwareCursor(true),
      releaseAtlasPixels(releasePixels), relayoutRequested(false), textFromAtlas(true), lazyClips(true)
{
    // -1 stands for a uniform that has not been found. The entries keep it until BuildPrograms
    // looks the locations up, and for good when Init gets no device.
    for (int32_t k = 0; k < 4; k++)
        projLocations[k] = texLocations[k] = -1;
    root = new Widget(this);
    // Marks the fresh tree as changed, so the first frame counts as having something to draw.
    root->Invalidate();
    InitElementNames();
}

GuiContext::~GuiContext()
{
    // The stack's references go first, so the tree dies with the root; a
    // root that held the focus or the capture is not looked for while it is
    // being destroyed.
    modalStack.Clear();
    hoveredId = capturedId = focusedId = 0;
    // A holder may keep the root or the tooltip beyond this context.
    root->SetGuiContext(nullptr);
    // The tooltip is created by the first ShowTooltip call, so it may still be null here.
    if (tooltipWidget)
        tooltipWidget->SetGuiContext(nullptr);
    root = nullptr;
    tooltipWidget = nullptr;
}

// The pointers are stored first because the two calls at the end read them: InitStyles copies
// defaultFont into the style records, and BuildPrograms takes the device from commandBuffer.
// Running Init before LoadSkin lets ApplySkin find both the device and the textured program.
void GuiContext::Init(CommandBuffer* cb, Font* font, GuiAudio* audioSystem)
{
    commandBuffer = cb;
    defaultFont = font;
    audio = audioSystem;
    InitStyles();
    BuildPrograms();
}

// Searches the tree on each call. A null result is normal, since the widget behind a stored id may
// have left the tree, so callers test it before use.
Widget* GuiContext::FindWidget(int64_t widgetId) const
{
    return root ? root->FindById(widgetId) : nullptr;
}

// Only the topmost modal counts. With two dialogs stacked, a widget of the lower one is
// unreachable unless it is flagged exempt or also lies inside the upper one.
bool GuiContext::IsReachable(const Widget* widget) const
{
    Widget* top = TopModal();
    return !top || (widget->flags & kWidgetModalExempt) || widget->IsDescendantOf(top);
}

// Input routing -----------------------------------------------------------------------------

void GuiContext::HandleInput(const InputEvent& event)
{
    // Counts every event, including those that a routing step drops further down.
    inputSerial++;
    // Handlers called below can change the tree, so a counted reference keeps the root alive until
    // the event is finished.
    RefPtr<Widget> holdRoot = root;
    bool closeMenus = false;
    bool keyboardHandled = false;
    if (event.type == kInputPointer) {
        if (!RoutePointer(event))
            return;
    } else if (event.type == kInputMouse) {
        if (event.mouseKind == kMouseWheel) {
            if (!RouteWheel(event))
                return;
        } else if (event.mouseKind == kMousePosition || event.mouseKind == kMouseMotion) {
            RouteMotion(event);
        } else if (event.mouseKind == kMouseButton) {
            if (!RouteButton(event, &closeMenus))
                return;
        }
    } else if (event.type == kInputKeyboard) {
        keyboardHandled = RouteKeyboard(event);
    }
    // Read after routing, because a handler may have opened or closed a modal by then. A click
    // that opens a dialog therefore sends its OnEvent to that dialog.
    Widget* target = TopModal() ? TopModal() : root.Get();
    RefPtr<Widget> holdTarget = target;
    // Keyboard input that no focused widget took is offered to the whole target tree: the top
    // modal, or the root when there is none.
    if (event.type == kInputKeyboard && !keyboardHandled) {
        if (event.keyKind == kKeyPress)
            target->BroadcastKey(event.key, event.keyDown);
        else
            target->BroadcastChar(event.charCode);
    }
    // The target sees the raw event even when a widget has already handled it; only the early
    // returns above prevent this.
    target->OnEvent(event);
    // Left to the end, so the pressed widget has had its click before the menus are told to close.
    if (closeMenus)
        root->NotifyOutsideClick();
}

// False when the event ends here (nothing reachable under the pointer).
// Phases 0 and 1 begin and move a pointer, any other ends it.
bool GuiContext::RoutePointer(const InputEvent& event)
{
    Widget* target = root->FindWidgetAt(event.pointerX, event.pointerY, 0);
    if (!target || !IsReachable(target))
        return false;
    Image::Rect screen = target->GetScreenRect();
    // Widgets take positions relative to their own corner: with the widget at x = 100, a pointer
    // at 130 arrives as 30.
    int32_t lx = event.pointerX - screen.x, ly = event.pointerY - screen.y;
    if (event.pointerPhase == 0 || event.pointerPhase == 1)
        target->OnPointer(event.pointerId, lx, ly, event.pointerPhase == 0);
    else
        target->OnPointerEnd(event.pointerId, lx, ly);
    return true;
}

// False when the event ends here (nothing reachable under the mouse).
bool GuiContext::RouteWheel(const InputEvent& event)
{
    Widget* target = root->FindWidgetAt(RoundGui(mouseX), RoundGui(mouseY), kWidgetWheelStop);
    if (!target || !IsReachable(target))
        return false;
    // A capture redirects the wheel to its holder, but the check above was made on the widget
    // under the mouse. If the captured id is no longer in the tree, target becomes null, no widget
    // gets the wheel and the event still goes on to OnEvent.
    if (capturedId != 0 && capturedId != target->id)
        target = FindWidget(capturedId);
    if (target)
        target->OnMouseWheel(event.wheelDelta);
    // Scrolling can move other content under a mouse that stands still, so the hover is worked out
    // again.
    UpdateHover();
    return true;
}

void GuiContext::RouteMotion(const InputEvent& event)
{
    // A position event replaces the stored mouse position, while a motion event adds to it and is
    // clamped to the root. In a root 800 wide, x = 795 moved by 10 stops at 799.
    if (event.mouseKind == kMousePosition) {
        mouseX = event.x;
        mouseY = event.y;
        UpdateHover();
        return;
    }
    Image::Rect screen = root->GetScreenRect();
    mouseX += event.x;
    mouseY += event.y;
    mouseX = std::max(mouseX, 0.0);
    mouseX = std::min(mouseX, double(screen.width - 1));
    mouseY = std::max(mouseY, 0.0);
    mouseY = std::min(mouseY, double(screen.height - 1));
    UpdateHover();
    // The captor gets the unclamped movement, so a drag goes on producing deltas when the stored
    // position is stuck at an edge.
    Widget* captor = FindWidget(capturedId);
    if (captor && IsReachable(captor))
        captor->OnMouseDelta(float(event.x), float(event.y));
}

// Decides who has the focus after a press on a widget that does not hold it. The old holder keeps
// it if the target refuses focus changes, or if the target lies inside the holder, asks to keep
// its ancestor's focus and is not focusable itself. Otherwise a focusable target takes it and any
// other target clears it.
void GuiContext::MoveFocusOnPress(Widget* target)
{
    Widget* focused = FindWidget(focusedId);
    bool keep;
    // A stored id whose widget is gone also lands here; with keep false, the code below replaces
    // or clears the stale id.
    if (!focused || focused == target)
        keep = false;
    else if (target->flags & kWidgetNoFocusChange)
        keep = true;
    else
        keep = target->IsDescendantOf(focused) &&
               (target->flags & (kWidgetKeepAncestorFocus | kWidgetFocusable)) == kWidgetKeepAncestorFocus;
    // The loser is told while focusedId still names it.
    if (focused && !keep)
        focused->OnFocusLost();
    if (target->flags & kWidgetFocusable) {
        // Set before the call, so a query made inside OnFocusGained already finds the new holder.
        focusedId = target->id;
        target->OnFocusGained();
    } else if (!keep) {
        focusedId = 0;
    }
}

// False when the event ends here (dropped or a popup closed).
bool GuiContext::RouteButton(const InputEvent& event, bool* closeMenus)
{
    *closeMenus = event.buttonDown;
    // Any button event, press or release, hides the tooltip and blocks it, so it does not pop up
    // again over the widget being clicked.
    if (tooltipWidget) {
        tooltipWidget->SetVisible(false);
        tooltipTimer = -1.0f;
    }
    // Updated before any handler runs: if a release makes its handler end the capture,
    // ReleaseCapture no longer sees that button as held. The range test keeps unknown button
    // numbers out of the mask.
    if (event.button >= 0 && event.button < 4) {
        if (event.buttonDown)
            buttonState |= 1u << event.button;
        else
            buttonState &= ~(1u << event.button);
    }
    // The counted reference keeps the target valid through the handler, which may remove it from
    // the tree.
    RefPtr<Widget> target = capturedId ? FindWidget(capturedId)
                                       : root->FindWidgetAt(RoundGui(mouseX), RoundGui(mouseY), 0);
    if (!target || !IsReachable(target.Get())) {
        // A press outside a modal popup closes it; the press reaches nothing.
        Widget* top = TopModal();
        // Needs a real target under the mouse, so a press that hits nothing leaves the popup open.
        // A modal without the popup flag stays open too.
        if (event.buttonDown && target && top &&
            (top->flags & (kWidgetPopup | kWidgetModal)) == (kWidgetPopup | kWidgetModal))
            RemoveModal(top);
        return false;
    }
    // Comes before OnMouseButton, so a focusable widget already has the focus when it handles the
    // press.
    if (event.button == 1 && event.buttonDown && focusedId != target->id)
        MoveFocusOnPress(target.Get());
    // This mask is numbered one lower than buttonState: buttons 1, 2 and 3 give 1, 2 and 4. Any
    // other button gives 0 and is not suppressed.
    uint32_t bit = event.button >= 1 && event.button <= 3 ? 1u << (event.button - 1) : 0u;
    // A suppressed button event is swallowed once and its bit cleared. Returning true still lets
    // the modal or root see the raw event.
    if (bit & suppressedButtons) {
        suppressedButtons &= ~bit;
        *closeMenus = false;
        return true;
    }
    target->OnMouseButton(event.button, event.buttonDown);
    // The handler itself may have set the bit, through SuppressButton or by ending a capture with
    // the button down. It is used up here, so the button's next event is delivered normally, and
    // open menus stay open.
    if (bit & suppressedButtons) {
        suppressedButtons &= ~bit;
        *closeMenus = false;
    }
    // A press inside a menu must not close the menu it was meant for.
    if (target->className == MenuClassName())
        *closeMenus = false;
    return true;
}

// True when the keyboard event was handled by the focused widget.
bool GuiContext::RouteKeyboard(const InputEvent& event)
{
    // Characters go straight to the focused widget. A key is tried in turn as a shortcut of the
    // root, as a shortcut of the focused widget, and then as a plain key. The counted reference
    // covers shortcuts that remove the focused widget.
    RefPtr<Widget> focused = FindWidget(focusedId);
    if (!focused || !IsReachable(focused.Get()))
        return false;
    bool isChar = event.keyKind != kKeyPress;
    // When the root itself has the focus this block is skipped, so its shortcuts are not tried
    // twice.
    if (focused != root) {
        if (isChar) {
            focused->OnChar(event.charCode);
            return true;
        }
        if (root->HandleShortcut(event.key, event.keyDown, true))
            return true;
    }
    if (isChar)
        focused->OnChar(event.charCode);
    else if (!focused->HandleShortcut(event.key, event.keyDown, false))
        focused->OnKey(event.key, event.keyDown);
    return true;
}

// Finds the widget under the mouse, sends leave and enter when it differs from hoveredId, sets the
// cursor shape and passes on the move. During a capture the captor alone can count as hovered.
void GuiContext::UpdateHover()
{
    Widget* hovered = root->FindWidgetAt(RoundGui(mouseX), RoundGui(mouseY), 0);
    if (!hovered)
        hovered = root.Get();
    int64_t candidate = hovered->id;
    // Behind a modal the stored hover stays as it was: no leave, enter or move is sent and the
    // cursor goes back to shape 0.
    if (capturedId == 0 && !IsReachable(hovered)) {
        Widget* top = TopModal();
        cursorShapeHook(top && hovered->IsDescendantOf(top) ? hovered->cursorShape : 0);
        return;
    }
    // With the mouse outside the captor the hover becomes 0, so the captor gets leave and enter
    // calls as the mouse crosses its edge during a drag.
    if (capturedId != 0 && candidate != capturedId) {
        hovered = nullptr;
        candidate = 0;
    }
    if (hoveredId != candidate) {
        Widget* old = FindWidget(hoveredId);
        if (old)
            old->OnMouseLeave();
        if (hovered)
            hovered->OnMouseEnter();
        hoveredId = candidate;
        // Leaving a widget lifts the block set by a click, and the delay starts again from zero.
        if (old && tooltipTimer < 0.0f)
            tooltipTimer = 0.0f;
    }
    // The captor goes on getting moves from outside its rectangle, with coordinates that may be
    // negative or beyond its size.
    if (!hovered && capturedId != 0)
        hovered = FindWidget(capturedId);
    cursorShapeHook(hovered ? hovered->cursorShape : 0);
    if (hovered) {
        Image::Rect screen = hovered->GetScreenRect();
        hovered->OnMouseMove(RoundGui(mouseX) - screen.x, RoundGui(mouseY) - screen.y);
    }
}

// Focus and capture -------------------------------------------------------------------------

void GuiContext::SetFocus(int64_t widgetId)
{
    if (widgetId == focusedId)
        return;
    Widget* gaining = FindWidget(widgetId);
    // The new id is stored before either handler runs, so both see the new holder.
    // MoveFocusOnPress and ClearFocus instead call OnFocusLost while the old id is still stored.
    int64_t old = focusedId;
    focusedId = widgetId;
    if (old != 0 && !gaining)
        return;
    Widget* losing = FindWidget(old);
    if (losing)
        losing->OnFocusLost();
    if (gaining)
        gaining->OnFocusGained();
}

// A widget gives up the focus only if it holds it; null clears the focus whoever has it.
void GuiContext::ClearFocus(Widget* widget)
{
    if (widget ? widget->id != focusedId : focusedId == 0)
        return;
    Widget* holder = FindWidget(focusedId);
    if (holder)
        holder->OnFocusLost();
    focusedId = 0;
}

// Without skipCheck the tree is searched, and an id whose widget is gone is reported as 0. With it
// the stored id is returned as it stands, which saves the search.
int64_t GuiContext::GetFocused(bool skipCheck)
{
    return skipCheck || FindWidget(focusedId) ? focusedId : 0;
}

void GuiContext::SetCapture(int64_t widgetId, bool lockPointer)
{
    if (tooltipWidget) {
        tooltipWidget->SetVisible(false);
        tooltipTimer = -1.0f;
    }
    if (hoveredId != widgetId) {
        Widget* hovered = FindWidget(hoveredId);
        if (hovered)
            hovered->OnMouseLeave();
    }
    capturedId = widgetId;
    captureMouseHook(lockPointer);
}

// A widget that is not the captor cannot end another's capture; null ends any capture.
void GuiContext::ReleaseCapture(Widget* widget)
{
    if (widget && widget->id != capturedId)
        return;
    capturedId = 0;
    // Forgetting the hover makes the UpdateHover call below treat the widget under the mouse as
    // newly entered, so it gets its OnMouseEnter.
    hoveredId = 0;
    // The releases of buttons still down belong to the ended capture.
    for (int32_t button = 1; button <= 3; button++)
        if (buttonState & (1u << button))
            suppressedButtons |= 1u << (button - 1);
    UpdateHover();
    releaseMouseHook();
}

int64_t GuiContext::GetCaptured(bool skipCheck)
{
    return skipCheck || FindWidget(capturedId) ? capturedId : 0;
}

// Modal stack -------------------------------------------------------------------------------

void GuiContext::AddModal(Widget* widget)
{
    // Flag, stack entry and front position are all in place before OnShowModal, so the handler
    // runs with its widget as the top modal.
    widget->SetFlagsWord(widget->flags | kWidgetModal);
    modalStack.Add(RefPtr<Widget>(widget));
    widget->BringToFront();
    widget->OnShowModal();
}

bool GuiContext::RemoveModal(Widget* widget)
{
    // Searched from the top down. The widget need not be the top modal, and one that is not on the
    // stack changes nothing and gives false.
    int32_t index = modalStack.Count() - 1;
    while (index >= 0 && modalStack[index].Get() != widget)
        index--;
    if (index < 0)
        return false;
    // The stack may hold the last reference, and the widget is still used after its entry is gone.
    RefPtr<Widget> hold = widget;
    widget->SetFlagsWord(widget->flags & ~uint32_t(kWidgetModal));
    modalStack.RemoveAt(index);
    // Called after the flag and the entry are removed, so the handler sees the widget as no longer
    // modal and may open another.
    widget->OnModalClosed();
    if (widget->flags & kWidgetDeleteOnModalClose) {
        Widget::PostDeletion(widget);
        if (widget->parent)
            widget->parent->RemoveChild(widget);
    }
    return true;
}

// Unlike RemoveModal this is silent: it clears the flag directly and does not call OnModalClosed.
// Going from the top down keeps the remaining indices valid after each RemoveAt.
void GuiContext::DropModalsWithin(Widget* widget)
{
    for (int32_t i = modalStack.Count() - 1; i >= 0; i--)
        if (modalStack[i]->IsDescendantOf(widget)) {
            modalStack[i]->flags &= ~uint32_t(kWidgetModal);
            modalStack.RemoveAt(i);
        }
}

// Looks at the root's direct children only; a menu nested deeper is not counted.
bool GuiContext::IsMenuOpen() const
{
    for (int32_t i = 0; i < root->children.Count(); i++) {
        Widget* child = root->children[i];
        if (child->className == MenuClassName() && child->IsVisible())
            return true;
    }
    return false;
}

void GuiContext::CloseMenus() { root->NotifyOutsideClick(); }

void GuiContext::SuppressButton(int32_t button)
{
    // Button n uses bit n - 1, so the range keeps the shift within 32 bits.
    if (button >= 1 && button <= 32)
        suppressedButtons |= 1u << (button - 1);
}

bool GuiContext::GetMousePos(int32_t* x, int32_t* y) const
{
    *x = RoundGui(mouseX);
    *y = RoundGui(mouseY);
    return true;
}

// Services ----------------------------------------------------------------------------------

bool GuiContext::IsKeyDown(int32_t key) const
{
    // Without a running application object every key reads as up.
    GameApplication* app = GameApplication::GetInstance();
    return app && app->IsKeyDown(key);
}

void GuiContext::SuppressNextChar()
{
    GameApplication* app = GameApplication::GetInstance();
    if (app)
        app->SkipNextChar();
}

void GuiContext::SetTranslationTable(GuiStringTable* table)
{
    // This overload does not own the table: the caller keeps it alive until another one is set.
    translationTable = table;
    ownedTranslationTable = nullptr;
    // Translated text can have a different size, so the tree is laid out anew.
    root->Relayout();
}

void GuiContext::SetTranslationTable(const RefPtr<GuiStringTable>& table)
{
    ownedTranslationTable = table;
    translationTable = table.Get();
    root->Relayout();
}

void GuiContext::AddAction(const Action& action) { root->AddAction(action); }

void GuiContext::SetSize(int32_t w, int32_t h) { root->SetSize(w, h); }

// Frame ---------------------------------------------------------------------------------------

bool GuiContext::ConsumeDirty()
{
    if (!root)
        return false;
    // The tooltip is drawn apart from the root's tree, so its change is passed to the root and a
    // single answer covers both.
    if (tooltipWidget && tooltipWidget->ClearDirty())
        root->Invalidate();
    return root->ClearDirty();
}

bool GuiContext::IsDirty() const
{
    return root && ((root->flags & kWidgetDirty) || (tooltipWidget && (tooltipWidget->flags & kWidgetDirty)));
}

void GuiContext::ShowTooltip(const String& text)
{
    if (!tooltipWidget)
        tooltipWidget = new Tooltip(this);
    if (text.IsEmpty()) {
        tooltipWidget->SetVisible(false);
        return;
    }
    tooltipWidget->SetText(text);
    // Measured after SetText, since the size follows from the new text.
    Image::Rect size = tooltipWidget->GetLayoutSize();
    tooltipWidget->SetSize(size.width, size.height);
    tooltipWidget->SetVisible(true);
}

void GuiContext::UpdateTooltip(float seconds)
{
    Widget* hovered = FindWidget(hoveredId);
    if (hovered && !hovered->tooltip.IsEmpty() && hovered->IsVisible() && IsReachable(hovered)) {
        // A negative timer does not advance, which is how a click keeps the tooltip away.
        if (tooltipTimer >= 0.0f)
            tooltipTimer += seconds;
        // With updates of 0.4 s the timer goes 0.4, 0.8, 1.2; the third shows the tooltip and is
        // cut to 1. The text is set again on every later update, so a changed tooltip text appears
        // at once.
        if (tooltipTimer >= 1.0f) {
            tooltipTimer = 1.0f;
            ShowTooltip(hovered->tooltip);
        }
    } else {
        // The timer runs down instead of dropping to zero. After 0.3 s between two widgets it has
        // gone from 1 to 0.7, so the next tooltip needs just 0.3 s. A blocked timer of -1 comes
        // back to 0 here.
        tooltipTimer = std::max(tooltipTimer - seconds, 0.0f);
        ShowTooltip(String());
    }
    if (tooltipWidget && tooltipWidget->IsVisible()) {
        int32_t x = RoundGui(mouseX), y = RoundGui(mouseY) + 24;
        int32_t width = tooltipWidget->rect.width;
        // Flips to the left of the mouse at the right edge: in a root ending at 800, a 100-wide
        // tooltip at x = 750 moves to 650. The 64-bit sum cannot overflow.
        if (int64_t(x) + width > root->GetScreenRect().Right())
            x -= width;
        tooltipWidget->SetPosition(x, y);
    }
}

void GuiContext::Update(float seconds)
{
    RefPtr<Widget> holdRoot = root;
    if (relayoutRequested) {
        // Cleared before Layout, so a request made during the layout is kept for the next Update.
        relayoutRequested = false;
        root->Layout();
    }
    UpdateTooltip(seconds);
    root->Update(seconds);
}

float GuiContext::NextUpdateDue()
{
    if (relayoutRequested)
        return 0.0f;
    float due = root->EarliestUpdateDue();
    Widget* hovered = FindWidget(hoveredId);
    // A timer at 0.25 makes the tooltip due in 0.75 s. A blocked or already shown tooltip adds no
    // deadline.
    if (hovered && !hovered->tooltip.IsEmpty() && tooltipTimer >= 0.0f && tooltipTimer < 1.0f)
        due = std::min(due, 1.0f - tooltipTimer);
    return due;
}

void GuiContext::Render()
{
    if (!commandBuffer)
        return;
    CommandBuffer* cb = commandBuffer;
    // Translated texts are brought up to date before anything is drawn from them.
    if (translationTable) {
        root->UpdateLayouts();
        if (tooltipWidget)
            tooltipWidget->UpdateLayouts();
    }
    // GPU resources are created for both trees before drawing starts.
    root->CreateTree(cb->device);
    if (tooltipWidget)
        tooltipWidget->CreateTree(cb->device);
    cb->SetDepthTest(0);
    // Each widget draws under its own clip rectangle; only the clips that
    // cut something reach the device, so widgets join few draw calls.
    const bool lazy = cb->SetLazyClip(lazyClips);
    root->DrawTree(cb, nullptr);
    // Drawn after the root's tree, so the tooltip lies on top of it.
    if (tooltipWidget && tooltipWidget->IsVisible())
        tooltipWidget->DrawTree(cb, nullptr);
    // Replaces the clip rectangle left by the last widget, so the cursor is not cut by it.
    cb->SetClipRect(Image::Rect{0, 0, 0, 0});
    BindGuiProgram(cb);
    if (softwareCursor)
        DrawSoftwareCursor();
    // Puts back the buffer's earlier setting for whoever records into it next.
    cb->SetLazyClip(lazy);
}

// An arrow head pointing up and left: a half-transparent shadow, then the
// white cursor with its tip on the mouse.
void GuiContext::DrawSoftwareCursor()
{
    // Offsets from the mouse, with the tip first as the fan's centre. For a mouse at (100, 50) the
    // shadow's tip lies at (98, 54) and the white tip at (100, 50).
    static const float kFan[4][2] = {{0, 0}, {32, 16}, {20, 20}, {16, 32}};
    const struct {
        float dx, dy;
        uint32_t color;
    } layers[2] = {{-2.0f, 4.0f, 0x80000000u}, {0.0f, 0.0f, 0xFFFFFFFFu}};
    for (const auto& layer : layers) {
        // The stride of 32 bytes must match CommandVertex, whose fields are written through the
        // cast below.
        uint8_t* out = commandBuffer->BeginPrimitives(kCmdTriangleFan, 4, 32);
        if (!out)
            return;
        CommandVertex* v = reinterpret_cast<CommandVertex*>(out);
        for (int32_t i = 0; i < 4; i++)
            v[i] = CommandVertex{float(mouseX) + layer.dx + kFan[i][0], float(mouseY) + layer.dy + kFan[i][1], 0.0f,
                                 layer.color, 0.0f, 0.0f, 0.0f, 0.0f};
    }
}
