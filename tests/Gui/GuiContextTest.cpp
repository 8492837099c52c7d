// GuiContext: input routing (hover, focus rules, capture, modal popups,
// keys and characters), the tooltip, dirty tracking and render order.
#include "Gui/GuiContext.h"
#include "Gui/Tooltip.h"
#include "tests/Gui/GuiHarness.h"

#include <gtest/gtest.h>

using GuiInput = GuiHarness;

TEST_F(GuiInput, HoverFollowsTheMouseAndSetsTheCursorShape)
{
    ProbeWidget* a = AddProbe("a", {10, 10, 50, 50});
    a->SetCursorShape(3);
    // Widgets get positions relative to their own corner: 20,30 on the screen is 10,20 in a probe
    // at 10,10. Enter must come before the first move.
    Send(MousePosition(20, 30));
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"a enter", "a move 10 20"}));
    EXPECT_EQ(cursorShapes.back(), 3);
    EXPECT_TRUE(a->flags & kWidgetHovered);
    Send(MousePosition(200, 200));
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"a leave"}));
    // Leaving the probe has to bring back shape 0, or its cursor would stay on over the empty
    // root.
    EXPECT_EQ(cursorShapes.back(), 0);
}

TEST_F(GuiInput, FocusRulesOnPress)
{
    struct Case {
        const char* what;
        uint32_t clickedFlags;
        bool insideFocused;
        bool focusStays;
    };
    // A widget that is not focusable still takes the focus away, even from a list it lies in. One
    // flag prevents this everywhere, the other just for widgets inside the focused one.
    const Case cases[] = {
        {"toolbar button keeps the focus", kWidgetNoFocusChange, false, true},
        {"scroll bar inside the focused list keeps it", kWidgetKeepAncestorFocus, true, true},
        {"scroll bar outside the focused list takes it away", kWidgetKeepAncestorFocus, false, false},
        {"plain widget takes it away", 0, false, false},
        {"plain widget inside takes it away", 0, true, false},
    };
    for (const Case& c : cases) {
        // The cases use the same names and places, so the old probes must go before the next set
        // is added.
        gui->GetRoot()->DeleteChildren();
        ProbeWidget* list = AddProbe("list", {0, 0, 100, 100}, nullptr, kWidgetFocusable);
        AddProbe("other", {200, 0, 100, 100}, nullptr, c.clickedFlags);
        AddProbe("inner", {80, 0, 20, 100}, list, c.clickedFlags);
        // The list itself lies at x 50, "inner" covers 80 to 99 and "other" starts at 200. The
        // first click gives the list the focus, and the second goes to x 90 or 250 as the case
        // asks.
        Click(50, 50);
        ASSERT_TRUE(list->HasFocus()) << c.what;
        TakeLog();
        Click(c.insideFocused ? 90 : 250, 50);
        EXPECT_EQ(list->HasFocus(), c.focusStays) << c.what;
        // The blur must agree with the final state; a focus that was lost and given back would
        // leave a blur in the log.
        EXPECT_EQ(Logged("list blur"), !c.focusStays) << c.what;
    }
}

TEST_F(GuiInput, ClickingAFocusableWidgetMovesTheFocus)
{
    ProbeWidget* a = AddProbe("a", {0, 0, 50, 50}, nullptr, kWidgetFocusable);
    ProbeWidget* b = AddProbe("b", {100, 0, 50, 50}, nullptr, kWidgetFocusable);
    Click(10, 10);
    Click(110, 10);
    EXPECT_TRUE(b->HasFocus());
    EXPECT_FALSE(a->flags & kWidgetFocused);
    EXPECT_TRUE(b->flags & kWidgetFocused);
    // The second button is pressed over the other focusable widget, so a focus that followed any
    // button would move.
    Click(10, 10, 2);
    EXPECT_TRUE(b->HasFocus()) << "only button 1 moves the focus";
}

TEST_F(GuiInput, APressOutsideAModalPopupClosesAndDeletesIt)
{
    ProbeWidget* under = AddProbe("under", {0, 0, 100, 100});
    ProbeWidget* popup = AddProbe("popup", {200, 200, 50, 50}, nullptr, kWidgetPopup | kWidgetDeleteOnModalClose);
    popup->ShowModal();
    EXPECT_TRUE(gui->HasModal());
    TakeLog();
    // A button event carries no position here: the press lands where the last mouse position put
    // the pointer. That move's own log entries are dropped first.
    Send(MousePosition(10, 10));
    TakeLog();
    Send(MouseButton(1, true));
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"popup modal closed"})) << "the press reaches nothing else";
    EXPECT_FALSE(gui->HasModal());
    // Closing takes the popup out of the tree at once, but its destruction waits in the queue
    // until Drain. Code that is still handling the press can therefore finish with the object.
    EXPECT_EQ(gui->GetRoot()->IndexOfChild(popup), -1);
    Drain();
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"popup destroyed"}));
    (void)under;
}

TEST_F(GuiInput, APressOutsideAModalDialogIsDropped)
{
    ProbeWidget* under = AddProbe("under", {0, 0, 100, 100}, nullptr, kWidgetFocusable);
    // Without the popup flag a press outside does not close the modal widget. It is lost, and the
    // focusable widget under the mouse gets neither the click nor the focus.
    ProbeWidget* dialog = AddProbe("dialog", {200, 200, 50, 50});
    dialog->ShowModal();
    Send(MousePosition(10, 10));
    TakeLog();
    Send(MouseButton(1, true));
    Send(MouseButton(1, false));
    EXPECT_TRUE(TakeLog().empty());
    EXPECT_TRUE(gui->HasModal());
    EXPECT_FALSE(under->HasFocus());
}

TEST_F(GuiInput, AModalWidgetDeletedWhileOnTheStackLeavesIt)
{
    ProbeWidget* combo = AddProbe("combo", {0, 0, 100, 100});
    ProbeWidget* popup = AddProbe("popup", {10, 10, 50, 50}, combo, kWidgetPopup);
    popup->ShowModal();
    // The popup goes with its parent, child first and without waiting for the queue. It must leave
    // the modal stack on the way, or the stack would keep a pointer to a destroyed widget.
    Widget::DeleteWidget(combo);
    EXPECT_FALSE(gui->HasModal());
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"popup destroyed", "combo destroyed"}));
    // Mouse and key events would now run into such a leftover pointer; getting through them is the
    // check.
    Send(MousePosition(20, 20));
    Send(MouseButton(1, true));
    Send(KeyEvent(65, true));
}

TEST_F(GuiInput, TheReleaseAfterReleaseCaptureIsSwallowed)
{
    ProbeWidget* dragger = AddProbe("dragger", {0, 0, 50, 50});
    AddProbe("menu", {100, 100, 50, 50});
    Send(MousePosition(10, 10));
    Send(MouseButton(1, true));
    // Capture is taken and given up while the button is still down, as when a drag ends early. The
    // release that follows belongs to the finished gesture, so it must not count as a click on
    // whatever lies there.
    dragger->SetCapture(false);
    dragger->ReleaseCapture();
    TakeLog();
    Send(MouseButton(1, false));
    EXPECT_TRUE(TakeLog().empty()) << "no button handler, no outside click";
    // The swallowing covers that one release; the next press arrives as usual.
    Send(MouseButton(1, true));
    EXPECT_TRUE(Logged("dragger button 1 down"));
}

TEST_F(GuiInput, AHandlerThatSuppressesItsButtonKeepsMenusOpen)
{
    ProbeWidget* opener = AddProbe("opener", {0, 0, 50, 50});
    opener->suppressOnPress = true;
    Send(MousePosition(10, 10));
    TakeLog();
    Send(MouseButton(1, true));
    EXPECT_FALSE(Logged("opener outside"));
    Send(MouseButton(1, false));
    EXPECT_TRUE(Logged("opener button 1 up")) << "the suppression was used up by the press";
}

TEST_F(GuiInput, APressNotifiesOutsideClicksUnlessOnAMenu)
{
    AddProbe("plain", {0, 0, 50, 50});
    ProbeWidget* menu = AddProbe("menu", {100, 0, 50, 50});
    // The class name is what makes this probe a menu for the click routing. A press on "plain"
    // tells it of an outside click, while a press on the menu itself tells "plain" nothing.
    menu->className = Name::FromCStr("Menu");
    Click(10, 10);
    EXPECT_TRUE(Logged("menu outside"));
    TakeLog();
    Click(110, 10);
    EXPECT_FALSE(Logged("plain outside"));
}

TEST_F(GuiInput, RelativeMotionIsClampedWhileTheCaptorGetsTheRawMotion)
{
    ProbeWidget* captor = AddProbe("captor", {10, 10, 20, 20});
    Send(MousePosition(15, 15));
    captor->SetCapture(true);
    TakeLog();
    // From 15,15 the motion would end at -485,1015, which is clamped to 0,299. The captor gets the
    // unclamped -500,1000, so a drag does not stall at the window's edge, and its local position
    // is 0-10 and 299-10.
    Send(MouseMotion(-500, 1000));
    EXPECT_EQ(gui->mouseX, 0.0);
    EXPECT_EQ(gui->mouseY, 299.0);
    EXPECT_TRUE(Logged("captor delta -500 1000"));
    EXPECT_TRUE(Logged("captor move -10 289")) << "the captor keeps getting moves outside its rect";
}

TEST_F(GuiInput, MovingOffTheCaptorSendsItALeave)
{
    ProbeWidget* captor = AddProbe("captor", {10, 10, 20, 20});
    AddProbe("other", {100, 100, 20, 20});
    Send(MousePosition(15, 15));
    captor->SetCapture(false);
    TakeLog();
    // Capture keeps the moves coming, with 110-10 = 100 as the local position, although the
    // pointer has left the captor. "other" lies under the mouse but gets neither an enter nor a
    // move.
    Send(MousePosition(110, 110));
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"captor leave", "captor move 100 100"}));
}

TEST_F(GuiInput, TheWheelGoesToTheCaptorOrTheWidgetUnderTheMouse)
{
    ProbeWidget* list = AddProbe("list", {0, 0, 100, 100}, nullptr, kWidgetWheelStop);
    AddProbe("row", {0, 0, 100, 20}, list);
    // The pointer is over the row, a child of the list, so the wheel has to travel up from there.
    Send(MousePosition(10, 10));
    TakeLog();
    Send(MouseWheel(2));
    EXPECT_TRUE(Logged("list wheel 2")) << "the stop bit keeps the wheel at the list";
}

TEST_F(GuiInput, CharactersWithoutFocusAreBroadcast)
{
    ProbeWidget* dialog = AddProbe("dialog", {0, 0, 100, 100});
    AddProbe("button", {0, 0, 10, 10}, dialog);
    AddProbe("edit", {20, 0, 10, 10}, dialog, kWidgetFocusable);
    AddProbe("outsider", {200, 0, 10, 10});
    dialog->ShowModal();
    TakeLog();
    Send(CharEvent('q'));
    // With no focus the character goes through the modal dialog's tree, children before the
    // dialog. The focusable edit is passed over, and so is "outsider", which lies outside the
    // modal dialog.
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"button char 113", "dialog char 113", "dialog event 2"}));
}

TEST_F(GuiInput, PointerEventsGoToTheWidgetUnderThem)
{
    AddProbe("pad", {10, 10, 50, 50});
    InputEvent e = MakeInputEvent(kInputPointer);
    e.pointerId = 7;
    e.pointerX = 15;
    e.pointerY = 20;
    e.pointerPhase = 0;
    Send(e);
    // The screen position 15,20 becomes 5,10 inside the pad, as for the mouse.
    EXPECT_TRUE(Logged("pad pointer 7 5 10 first"));
}

using GuiFrame = GuiHarness;

TEST_F(GuiFrame, TooltipAppearsAfterOneSecondAndFlipsAtTheRightEdge)
{
    ProbeWidget* a = AddProbe("a", {0, 0, 50, 50});
    a->SetTooltip(String::StringFromCStr("Save the file"));
    ProbeWidget* b = AddProbe("b", {340, 0, 60, 50});
    b->SetTooltip(String::StringFromCStr("Far right"));
    Send(MousePosition(10, 10));
    // Two steps of 0.6 s show that the hover time adds up: 0.6 is too short, 1.2 is past the
    // second. In between, the tooltip may not exist yet or may exist hidden, and both count as not
    // shown.
    gui->Update(0.6f);
    EXPECT_TRUE(!gui->GetTooltip() || !gui->GetTooltip()->IsVisible());
    gui->Update(0.6f);
    ASSERT_NE(gui->GetTooltip(), nullptr);
    Tooltip* tip = gui->GetTooltip();
    EXPECT_TRUE(tip->IsVisible());
    EXPECT_EQ(tip->rect.x, 10);
    // The tip appears 24 below the mouse, which is at y 10.
    EXPECT_EQ(tip->rect.y, 34);
    EXPECT_STREQ(tip->displayText.CStr(), "Save the file");

    Send(MouseButton(1, true));
    EXPECT_FALSE(tip->IsVisible());
    gui->Update(2.0f);
    EXPECT_FALSE(tip->IsVisible()) << "a press blocks the tooltip until the hover changes";

    Send(MousePosition(395, 10));
    gui->Update(1.0f);
    ASSERT_TRUE(tip->IsVisible());
    // A tip starting at x 395 would run past the right edge, so it is laid to the left and ends at
    // the mouse.
    EXPECT_EQ(tip->rect.x, 395 - tip->rect.width);
}

TEST(TooltipText, SplitsLinesAndTrimsThem)
{
    RefPtr<Tooltip> tip = new Tooltip(nullptr);
    tip->SetText(String::StringFromCStr("one  \r\ntwo\t\nthree"));
    std::vector<std::string> lines;
    for (const String& line : tip->lines)
        lines.push_back(line.CStr());
    // Both \r and \n end a line, so the pair leaves an empty line between "one" and "two". Spaces
    // and tabs at the line ends are gone.
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "", "two", "three"}));
    Image::Rect size = tip->GetLayoutSize();
    EXPECT_EQ(size.width, 4 + 6) << "no font: the insets alone";
    EXPECT_EQ(size.height, 4 + 4);
}

TEST_F(GuiFrame, ConsumeDirtyReportsChangesOnce)
{
    // A new context counts as changed, so the first frame gets drawn. Asking also clears the mark,
    // which is why each change below is followed by one true answer.
    EXPECT_TRUE(gui->ConsumeDirty());
    EXPECT_FALSE(gui->ConsumeDirty());
    ProbeWidget* a = AddProbe("a", {0, 0, 50, 50});
    EXPECT_TRUE(gui->ConsumeDirty());
    a->OnMouseEnter();
    EXPECT_TRUE(gui->ConsumeDirty());
    gui->ShowTooltip(String::StringFromCStr("tip"));
    EXPECT_TRUE(gui->ConsumeDirty()) << "a change of the tooltip tree redraws the root";
    EXPECT_FALSE(gui->ConsumeDirty());
}

TEST_F(GuiFrame, RenderDrawsTheTreeThenTheCursor)
{
    AddProbe("a", {0, 0, 50, 50});
    gui->softwareCursor = true;
    Send(MousePosition(100, 50));
    Restart();
    gui->Render();
    EXPECT_TRUE(Logged("a draw"));
    EXPECT_EQ(cb->clipRect.width, 0) << "clipping is off for the cursor";
    EXPECT_EQ(cb->program, gui->colorProgram.Get());
    ASSERT_EQ(cb->usedVertices, 8);
    // The cursor is one four-point shape drawn twice. The first copy lies 2 left of and 4 below
    // the mouse at 100,50, and the second lies on top with its tip exactly there. Its second
    // vertex, for example, is 132,66. Four vertices per copy make the eight, so the probe adds
    // none.
    const float tips[2][3] = {{98, 54, 0}, {100, 50, 1}};
    const float fan[4][2] = {{0, 0}, {32, 16}, {20, 20}, {16, 32}};
    for (int32_t layer = 0; layer < 2; layer++)
        for (int32_t i = 0; i < 4; i++) {
            CommandVertex v = StagedVertex(*cb, layer * 4 + i);
            EXPECT_EQ(v.x, tips[layer][0] + fan[i][0]);
            EXPECT_EQ(v.y, tips[layer][1] + fan[i][1]);
            EXPECT_EQ(v.color, layer ? 0xFFFFFFFFu : 0x80000000u);
        }
}

TEST_F(GuiFrame, TranslationTableRetranslatesTheTooltip)
{
    // Shown before a table exists, so the tip starts with the untranslated word. It must keep that
    // source text, since UpdateText looks it up again in the table set later.
    gui->ShowTooltip(String::StringFromCStr("Open"));
    RefPtr<GuiStringTable> table = new GuiStringTable();
    table->entries.ValueAt(table->entries.FindOrAdd(String::StringFromCStr("Open"))) = String::StringFromCStr("Ouvrir");
    gui->SetTranslationTable(table);
    gui->GetTooltip()->UpdateText();
    EXPECT_STREQ(gui->GetTooltip()->displayText.CStr(), "Ouvrir");
    // A text with no entry comes back unchanged, so an incomplete table still gives readable
    // labels.
    EXPECT_STREQ(gui->Translate(String::StringFromCStr("Close")).CStr(), "Close");
}
