// Scroll bars, splitters, progress bars, icon buttons, tool buttons and the
// tool bar without OpenGL: values and events driven through the context,
// and what they draw, read back from the command buffer's staged vertices.
#include "Gui/BoxLayout.h"
#include "Gui/GuiContext.h"
#include "Gui/IconButton.h"
#include "Gui/ProgressBar.h"
#include "Gui/ScrollBar.h"
#include "Gui/Splitter.h"
#include "Gui/ToolButton.h"
#include "tests/Gui/GuiHarness.h"
#include "tests/Gui/SkinFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

// Drives small widgets with values and input events and compares their state and drawn quads with
// figures worked out by hand. A test builds a widget through the fixture's Add, AddBar or Build,
// sends mouse events or calls OnUpdate, and reads the public fields back. Drawing tests call Draw
// on the shared command buffer and turn its staged vertices into boxes with StagedQuads. The
// buffer accumulates, so a test that counts quads needs a Restart between draws. Loops that place
// several widgets on one spot delete each before adding the next, so that the mouse reaches the
// one under test.
static String S(const char* text) { return String::StringFromCStr(text); }

// Each test file reads back quads of its own shape: keep the type local.
namespace {
// The bounding box of four staged vertices, so a comparison does not depend on the order in which
// a widget emits its corners.
struct Quad {
    float x0, y0, x1, y1;
    uint32_t color;
};
}

// Rebuilds quads by taking the vertices four at a time, which holds only while everything drawn is
// a four-vertex quad. The result keeps drawing order, and the tests rely on that to tell
// background from foreground.
static std::vector<Quad> StagedQuads(const CommandBufferBase& cb)
{
    std::vector<Quad> quads;
    // An incomplete group at the end is left out: with 10 used vertices, the groups at 0 and 4 are
    // read and the last two vertices are not.
    for (int32_t q = 0; q + 4 <= cb.usedVertices; q += 4) {
        // The box starts inside out, so the first vertex replaces all four bounds.
        Quad f{1e9f, 1e9f, -1e9f, -1e9f, 0};
        for (int32_t i = 0; i < 4; i++) {
            const CommandVertex v = StagedVertex(cb, q + i);
            f.x0 = std::min(f.x0, v.x);
            f.y0 = std::min(f.y0, v.y);
            f.x1 = std::max(f.x1, v.x);
            f.y1 = std::max(f.y1, v.y);
            // The fourth vertex decides the colour, which stands for the whole quad only when it
            // is filled evenly.
            f.color = v.color;
        }
        quads.push_back(f);
    }
    return quads;
}

class SmallWidgets : public GuiHarness {
protected:
    // Sets the rect before attaching the widget, and falls back to the root when no parent is
    // given.
    template<class W>
    W* Add(W* widget, Image::Rect rect, Widget* parentWidget = nullptr)
    {
        widget->rect = rect;
        (parentWidget ? parentWidget : gui->GetRoot())->AddChild(widget, 0.0f, -1);
        return widget;
    }
    // The handler keeps the pointer to the counter, so the counter must be alive whenever the bar
    // can fire.
    ScrollBar* AddBar(Image::Rect rect, int32_t* scrolls)
    {
        ScrollBar* bar = Add(new ScrollBar(), rect);
        bar->OnScroll = Delegate<void(ScrollBar*)>::FromLambda([scrolls](ScrollBar*) { (*scrolls)++; });
        return bar;
    }
};

TEST_F(SmallWidgets, ScrollBarRangeAndValue)
{
    int32_t scrolls = 0;
    ScrollBar* bar = AddBar({10, 10, 20, 100}, &scrolls);
    EXPECT_EQ(bar->flags & kWidgetKeepAncestorFocus, uint32_t(kWidgetKeepAncestorFocus));
    EXPECT_FALSE(bar->IsHorizontal());
    // SetValue returns the value it replaced, here the initial 0, and not the new one.
    EXPECT_EQ(bar->SetValue(40), 0.0);
    EXPECT_EQ(scrolls, 1);
    EXPECT_EQ(bar->SetValue(40), 40.0);  // unchanged: no event
    EXPECT_EQ(scrolls, 1);
    bar->SetValue(500);
    EXPECT_EQ(bar->value, 100.0);
    // The target is clamped along with the value; otherwise the next OnUpdate would chase a
    // position outside the range.
    EXPECT_EQ(bar->target, 100.0);
    bar->SetRange(10, 0);  // ordered, clamps, fires nothing
    EXPECT_EQ(bar->min, 0.0);
    EXPECT_EQ(bar->max, 10.0);
    EXPECT_EQ(bar->value, 10.0);
    EXPECT_EQ(bar->target, 10.0);
    // The two events are 0 to 40 and 40 to 100. The drop from 100 to 10 caused by SetRange is not
    // reported.
    EXPECT_EQ(scrolls, 2);
}

TEST_F(SmallWidgets, ScrollBarSmoothingChasesTheTarget)
{
    struct Case { float dt; double expected; };
    // The expected values fit a step of 24 * dt of the remaining distance, capped at the whole:
    // 0.01 gives 0.24 * 100 = 24, while 0.05 gives 1.2 and so lands on 100.
    for (const Case& c : {Case{0.05f, 100.0}, {0.01f, 24.0}, {0.0f, 0.0}}) {
        int32_t scrolls = 0;
        ScrollBar* bar = AddBar({0, 0, 100, 20}, &scrolls);
        bar->target = 100;
        bar->OnUpdate(c.dt);
        EXPECT_NEAR(bar->value, c.expected, 1e-4) << c.dt;
        // Even a dt of 0, which moves nothing, fires the event, because the event depends on the
        // gap to the target and not on the step taken.
        EXPECT_EQ(scrolls, 1) << c.dt;  // the difference was not 0
        // The handler points at this pass's counter, so the bar has to go before the counter does.
        Widget::DeleteWidget(bar);
    }
    int32_t scrolls = 0;
    ScrollBar* bar = AddBar({0, 0, 100, 20}, &scrolls);
    bar->target = 5e-7;
    // A proportional step this short would cover only a small part of the gap, so reaching the
    // target exactly shows the snap.
    bar->OnUpdate(0.001f);
    EXPECT_EQ(bar->value, 5e-7);  // snaps within 1e-6
    bar->OnUpdate(0.01f);
    EXPECT_EQ(scrolls, 1);  // settled: nothing more
}

TEST_F(SmallWidgets, ScrollBarDragPutsTheThumbCentreUnderTheMouse)
{
    // Vertical bar 102 long: track 100, thumb 32 (page 1 of range 100).
    struct Case { const char* what; Image::Rect rect; double lo, hi; double mouseX, mouseY; double expected; };
    // The thumb can travel 100 - 32 = 68, and its centre starts at 1 + 16 = 17. Mouse 51 gives (51
    // - 17) / 68 = 0.5, so 50; mouse 3 gives a negative share, clamped to 0; mouse 101 gives 84 /
    // 68, clamped to 100. The last two cases have no range or no track to divide by, and must
    // still yield the low end.
    for (const Case& c : {Case{"middle", {0, 0, 20, 102}, 0, 100, 10, 51, 50},
                          {"top end", {0, 0, 20, 102}, 0, 100, 10, 3, 0},
                          {"near the end", {0, 0, 20, 102}, 0, 100, 10, 101, 100},
                          {"horizontal", {0, 0, 102, 20}, 0, 100, 17 + 34, 5, 50},
                          {"empty range", {0, 0, 20, 102}, 7, 7, 10, 80, 7},
                          {"too short", {0, 0, 2, 2}, 5, 9, 1, 1, 5}}) {
        int32_t scrolls = 0;
        ScrollBar* bar = AddBar(c.rect, &scrolls);
        // SetRange pulls the initial 0 up to the low end, so the two degenerate cases already hold
        // 7 and 5 before the press.
        bar->SetRange(c.lo, c.hi);
        Send(MousePosition(c.mouseX, c.mouseY));
        // No move follows, so the press alone has to place the thumb.
        Send(MouseButton(1, true));
        EXPECT_TRUE(bar->HasCapture()) << c.what;
        EXPECT_NEAR(bar->value, c.expected, 1e-9) << c.what;
        // A target left behind would make the next OnUpdate pull the thumb away from the mouse.
        EXPECT_EQ(bar->target, bar->value) << c.what;
        Send(MouseButton(1, false));
        EXPECT_FALSE(bar->HasCapture()) << c.what;
        Widget::DeleteWidget(bar);
    }
}

TEST_F(SmallWidgets, ScrollBarDrawsBackgroundAndSliderFills)
{
    struct Case { Image::Rect rect; double lo, hi, value; Quad slider; };
    // The track lies one pixel inside the rect. In the first case it is 98 long from x 11, leaving
    // 98 - 32 = 66 of travel, so value 50 puts the thumb at 11 + 33 = 44. At the maximum it starts
    // at 11 + 66 = 77 and ends with the track at 109. An empty range makes the thumb fill the
    // track. The colour 0 is only a filler and is not compared.
    for (const Case& c : {Case{{10, 10, 100, 20}, 0, 100, 50, {44, 11, 76, 29, 0}},
                          {{10, 10, 20, 100}, 0, 100, 100, {11, 77, 29, 109, 0}},
                          {{10, 10, 100, 20}, 3, 3, 3, {11, 11, 109, 29, 0}}}) {
        int32_t scrolls = 0;
        ScrollBar* bar = AddBar(c.rect, &scrolls);
        bar->SetRange(c.lo, c.hi);
        bar->SetValue(c.value);
        // Without a fresh buffer the quads of the previous case would still be counted.
        Restart();
        bar->Draw(cb.Get());
        const std::vector<Quad> quads = StagedQuads(*cb);
        ASSERT_EQ(quads.size(), 2u);
        EXPECT_EQ(quads[0].x0, float(c.rect.x));
        EXPECT_EQ(quads[0].x1, float(c.rect.x + c.rect.width));
        EXPECT_EQ(quads[1].x0, c.slider.x0);
        EXPECT_EQ(quads[1].y0, c.slider.y0);
        EXPECT_EQ(quads[1].x1, c.slider.x1);
        EXPECT_EQ(quads[1].y1, c.slider.y1);
        Widget::DeleteWidget(bar);
    }
}

// A row of panel, splitter, panel.
class SplitterRow : public SmallWidgets {
protected:
    // Positive weights share the space that is left, and a negative weight is a fixed size in
    // pixels, so the splitter takes 4.
    void Build(HorzLayout* row, float w0, float w1, int32_t width)
    {
        row->rect = {0, 0, width, 50};
        gui->GetRoot()->AddChild(row, 0.0f, -1);
        left = new Widget(nullptr);
        splitter = new Splitter();
        right = new Widget(nullptr);
        row->AddChild(left, w0, -1);
        row->AddChild(splitter, -4.0f, -1);
        row->AddChild(right, w1, -1);
        // The tests aim the mouse by the splitter's rect, which is not placed until the layout has
        // run.
        row->Layout();
    }
    Widget* left = nullptr;
    Widget* right = nullptr;
    Splitter* splitter = nullptr;
};

TEST_F(SplitterRow, DragMovesWeightBetweenTheNeighbours)
{
    Build(new HorzLayout(0, 0), 1.0f, 3.0f, 404);
    // 404 - 4 leaves 400 pixels, split 1 to 3.
    ASSERT_EQ(left->rect.width, 100);
    ASSERT_EQ(right->rect.width, 300);
    // The press lands one pixel inside the splitter, and later positions are offsets from that
    // point, so x + 50 is a drag of exactly 50 pixels.
    const int32_t x = splitter->rect.x + 1;
    Send(MousePosition(x, 20));
    EXPECT_EQ(splitter->cursorShape, 4);
    Send(MouseButton(1, true));
    EXPECT_TRUE(splitter->HasCapture());
    Send(MousePosition(x + 50, 20));
    // 150 of 400 pixels at a total weight of 4 is 1.5. The total stays 4, so any other children of
    // the row would keep their shares.
    EXPECT_FLOAT_EQ(left->layoutWeight, 1.5f);
    EXPECT_FLOAT_EQ(right->layoutWeight, 2.5f);
    EXPECT_EQ(left->rect.width, 150);
    Send(MousePosition(x + 250, 20));  // the smaller neighbour is scaled
    // 250 pixels from the press makes the widths 350 and 50, hence 3.5 and 0.5.
    EXPECT_FLOAT_EQ(left->layoutWeight, 3.5f);
    EXPECT_FLOAT_EQ(right->layoutWeight, 0.5f);
    Send(MouseButton(1, false));
    EXPECT_FALSE(splitter->HasCapture());
}

// A neighbour of fixed size has no share to trade, so the splitter refuses the capture and later
// moves change neither weight.
TEST_F(SplitterRow, FixedNeighbourIgnoresThePress)
{
    Build(new HorzLayout(0, 0), -200.0f, 1.0f, 404);
    Send(MousePosition(splitter->rect.x + 1, 20));
    Send(MouseButton(1, true));
    EXPECT_FALSE(splitter->HasCapture());
    Send(MousePosition(splitter->rect.x + 40, 20));
    EXPECT_EQ(left->layoutWeight, -200.0f);
    EXPECT_EQ(right->layoutWeight, 1.0f);
}

TEST_F(SplitterRow, ColumnDragsAlongY)
{
    VertLayout* column = new VertLayout(0, 0);
    column->rect = {0, 0, 50, 204};
    gui->GetRoot()->AddChild(column, 0.0f, -1);
    left = column->AddChild(new Widget(nullptr), 3.0f, -1);
    splitter = new Splitter();
    column->AddChild(splitter, -4.0f, -1);
    right = column->AddChild(new Widget(nullptr), 1.0f, -1);
    column->Layout();
    // 204 - 4 leaves 200 pixels, split 3 to 1.
    ASSERT_EQ(left->rect.height, 150);
    const int32_t y = splitter->rect.y + 1;
    Send(MousePosition(20, y));
    EXPECT_EQ(splitter->cursorShape, 5);
    Send(MouseButton(1, true));
    Send(MousePosition(20, y - 30));
    // Dragging up by 30 leaves 120 of 200 pixels, and 4 * 120 / 200 = 2.4.
    EXPECT_FLOAT_EQ(left->layoutWeight, 2.4f);
    EXPECT_FLOAT_EQ(right->layoutWeight, 1.6f);
}

TEST_F(SmallWidgets, ProgressBarRedrawsOnlyOnVisibleChanges)
{
    ProgressBar* bar = Add(new ProgressBar(), {0, 0, 100, 20});
    struct Case { float from, to; bool redraws; };
    // Both steps are far below one pixel of the bar. The outcome fits a comparison at two
    // decimals: 50.001 and 50.004 both round to 50.00, while 50.006 rounds to 50.01.
    for (const Case& c : {Case{50.001f, 50.004f, false}, {50.001f, 50.006f, true}}) {
        // The field is written directly and the dirty bit cleared afterwards, so a bit seen later
        // can only come from SetValue.
        bar->value = c.from;
        bar->flags &= ~uint32_t(kWidgetDirty);
        bar->SetValue(c.to);
        EXPECT_EQ((bar->flags & kWidgetDirty) != 0, c.redraws) << c.to;
    }
    // With an interval, changes wait for the countdown.
    bar->SetRedrawInterval(0.5f);
    bar->flags &= ~uint32_t(kWidgetDirty);
    bar->SetValue(10);
    bar->SetValue(20);
    EXPECT_EQ(bar->flags & kWidgetDirty, 0u);
    EXPECT_FLOAT_EQ(bar->redrawCountdown, 0.5f);
    bar->OnUpdate(0.3f);
    EXPECT_EQ(bar->flags & kWidgetDirty, 0u);
    // 0.3 + 0.3 passes the interval of 0.5; the first update alone left about 0.2 to wait.
    bar->OnUpdate(0.3f);
    EXPECT_NE(bar->flags & kWidgetDirty, 0u);
}

TEST_F(SmallWidgets, ProgressBarFillsBackgroundThenProgress)
{
    ProgressBar* bar = Add(new ProgressBar(), {10, 10, 101, 20});
    bar->SetValue(50);
    Restart();
    bar->Draw(cb.Get());
    const std::vector<Quad> quads = StagedQuads(*cb);
    ASSERT_GE(quads.size(), 2u);
    EXPECT_EQ(quads[0].x1, 111.0f);
    EXPECT_EQ(quads[1].x0, 10.0f);
    // Half of 101 is 50.5, which becomes 51, and 10 + 51 = 61.
    EXPECT_EQ(quads[1].x1, 61.0f);  // round(50.5) away from zero
}

// A skin with a 12 x 12 icon and the pushed tool-button frame.
class SkinnedButtons : public SmallWidgets {
protected:
    // The files must be on disk before LoadSkin reads them. A failed load ends the set-up with a
    // fatal failure, and gtest then skips the test body.
    void SetUp() override
    {
        SmallWidgets::SetUp();
        folder.AddImage("a.png", 12, 12, 1);
        folder.AddFile("Skin.txt", R"(
image a { source "a.png" }
frame tool_button_pushed { image a slice_x 4 4 4 slice_y 4 4 4 color 0xFFFFFFFF }
icon tb { image a }
sound button_click { source "click.wav" }
atlas 256
)");
        ASSERT_TRUE(gui->LoadSkin(folder.SkinPath()));
        Restart();
    }
    SkinFolder folder;
};

TEST_F(SkinnedButtons, CheckedToolButtonDrawsPushedWithTheIconShifted)
{
    struct Case { bool checked; size_t quads; float iconX; };
    // Unchecked, only the icon is drawn. Checked, the 4 4 4 slices cut the frame into nine pieces,
    // and the icon makes ten. The icon is centred at (40 - 12) / 2 = 14 and moves one pixel right
    // and down when pushed.
    for (const Case& c : {Case{false, 1, 20 + 14}, {true, 10, 20 + 15}}) {
        ToolButton* button = Add(new ToolButton(), {20, 30, 40, 40});
        button->SetIcon(S("tb"));
        const bool checked = c.checked;
        button->IsChecked = Delegate<bool()>::FromLambda([checked] { return checked; });
        // The pointer is parked outside the button so that hovering cannot affect what is drawn.
        Send(MousePosition(300, 200));
        Restart();
        button->Draw(cb.Get());
        const std::vector<Quad> quads = StagedQuads(*cb);
        ASSERT_EQ(quads.size(), c.quads) << c.checked;
        // The icon comes last, on top of the frame.
        EXPECT_EQ(quads.back().x0, c.iconX) << c.checked;
        EXPECT_EQ(quads.back().y0, c.iconX - 20 + 30) << c.checked;
        EXPECT_EQ(button->IsChecked(), c.checked);
        // Nothing here sets the flag directly; it has to follow the delegate's answer.
        EXPECT_EQ((button->flags & kWidgetChecked) != 0, c.checked);
        Widget::DeleteWidget(button);
    }
}

TEST_F(SkinnedButtons, ToolButtonFollowsItsAction)
{
    ToolButton* button = Add(new ToolButton(), {20, 30, 40, 40});
    Action action;
    action.name = S("save");
    action.tooltip = S("Save the file");
    action.enabled = true;
    std::vector<std::string> order;
    action.OnTrigger = Delegate<void()>::FromLambda([&] { order.push_back("trigger"); });
    gui->GetRoot()->AddAction(action);
    button->SetActionName(S("save"));
    button->OnClick = Delegate<void()>::FromLambda([&] { order.push_back("click"); });
    // The button takes the tooltip from its action while drawing, so Draw comes before the check.
    button->Draw(cb.Get());
    EXPECT_STREQ(button->tooltip.CStr(), "Save the file");
    Click(30, 40);
    // The action runs before the button's own handler.
    EXPECT_EQ(order, (std::vector<std::string>{"trigger", "click"}));

    gui->GetRoot()->FindAction(S("save"))->enabled = false;
    // The disabled state is also picked up by Draw; the click below depends on it and must reach
    // neither handler.
    button->Draw(cb.Get());
    EXPECT_NE(button->flags & kWidgetDisabled, 0u);
    order.clear();
    Click(30, 40);
    EXPECT_TRUE(order.empty());
}

TEST_F(SkinnedButtons, IconButtonCentresItsIconAndClicks)
{
    IconButton* button = Add(new IconButton(), {10, 10, 25, 25});
    button->SetIcon(S("tb"));
    button->Draw(cb.Get());
    const std::vector<Quad> quads = StagedQuads(*cb);
    ASSERT_EQ(quads.size(), 1u);
    // (25 - 12) / 2 is 6 in whole pixels, so the icon spans 16 to 28.
    EXPECT_EQ(quads[0].x0, 16.0f);
    EXPECT_EQ(quads[0].x1, 28.0f);
    int32_t clicks = 0;
    button->OnClick = Delegate<void(Widget*)>::FromLambda([&](Widget*) { clicks++; });
    Click(20, 20);
    EXPECT_EQ(clicks, 1);
    // Exactly one play call is expected, so press and release must not both sound. The recorded
    // calls are enough; no click.wav is written to the folder.
    EXPECT_EQ(std::count_if(audio.calls.begin(), audio.calls.end(),
                            [](const std::string& call) { return call.rfind("play ", 0) == 0 && call.find("click.wav") != std::string::npos; }),
              1);
}

TEST_F(SmallWidgets, ToolBarFillsItsRect)
{
    ToolBar* bar = Add(new ToolBar(), {0, 0, 200, 24});
    // Draw is called directly below, so the flag is checked separately.
    EXPECT_EQ(bar->flags & kWidgetNoDraw, 0u);
    bar->Draw(cb.Get());
    const std::vector<Quad> quads = StagedQuads(*cb);
    ASSERT_EQ(quads.size(), 1u);
    EXPECT_EQ(quads[0].x1, 200.0f);
    EXPECT_EQ(quads[0].color, 0xffe0e0e0u);
}
