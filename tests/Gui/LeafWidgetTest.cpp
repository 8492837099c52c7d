// Buttons, check boxes and labels without OpenGL: clicks through the
// context (capture, hover, sounds, delegates), minimum sizes, and what they
// draw, read back from the command buffer's staged vertices.
#include "Gui/Button.h"
#include "Gui/CheckBox.h"
#include "Gui/GuiContext.h"
#include "Gui/Label.h"
#include "Render/Font.h"
#include "tests/Gui/GuiHarness.h"
#include "tests/Gui/SkinFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

static String S(const char* text) { return String::StringFromCStr(text); }

// One staged four-vertex fan: its corners and the first vertex's colour.
struct Fan {
    // Kept in staging order, because the check mark's strokes are slanted and their bounds alone
    // would not show their shape.
    CommandVertex v[4];
    float x0, y0, x1, y1;
    uint32_t color;
};

// Cuts the staged vertices into groups of four from the start of the buffer, in draw order. This
// works only while everything staged is a four-vertex shape; a last group with fewer than four is
// left out. Tests call Restart() between draws so that the fans of an earlier draw are not counted
// again.
static std::vector<Fan> StagedFans(const CommandBufferBase& cb)
{
    std::vector<Fan> fans;
    for (int32_t q = 0; q + 4 <= cb.usedVertices; q += 4) {
        Fan f{};
        // The bounds start inside out, so the first vertex replaces all four.
        f.x0 = f.y0 = 1e9f;
        f.x1 = f.y1 = -1e9f;
        for (int32_t i = 0; i < 4; i++) {
            f.v[i] = StagedVertex(cb, q + i);
            f.x0 = std::min(f.x0, f.v[i].x);
            f.y0 = std::min(f.y0, f.v[i].y);
            f.x1 = std::max(f.x1, f.v[i].x);
            f.y1 = std::max(f.y1, f.v[i].y);
        }
        f.color = f.v[0].color;
        fans.push_back(f);
    }
    return fans;
}

// A skin with a frame for the hovered button only, fonts named after the
// label and check-box elements, and the two button sounds.
class LeafWidgets : public GuiHarness {
protected:
    void SetUp() override
    {
        GuiHarness::SetUp();
        // The 12 pixels are the sum of the frame's slices, 4 + 4 + 4, in both directions.
        folder.AddImage("a.png", 12, 12, 1);
        std::ifstream in(std::string(TEST_DATA_DIR) + "/../../data/gui/Skin.default/Fonts/sexy16.fnt", std::ios::binary);
        folder.AddFile("sexy16.fnt", std::string(std::istreambuf_iterator<char>(in), {}));
        // There is no "button" font here, so a test that measures or draws button text must set
        // gui->defaultFont itself. The label colour has three different colour bytes, so a swapped
        // channel order shows up in the drawn vertices.
        folder.AddFile("Skin.txt", R"(
image a { source "a.png" }
frame button_over { image a slice_x 4 4 4 slice_y 4 4 4 color 0xFFFFFFFF }
font label { source "sexy16.fnt" color 0xFF112233 }
font checkbox { source "sexy16.fnt" color 0xFF445566 }
font checkbox_checked { source "sexy16.fnt" color 0xFF445566 }
font checkbox_disabled { source "sexy16.fnt" color 0xFF445566 }
sound button_click { source "click.wav" }
sound button_enter { source "enter.wav" }
atlas 256
)");
        ASSERT_TRUE(gui->LoadSkin(folder.SkinPath()));
        font = gui->GetFont(S("label"));
        ASSERT_NE(font, nullptr);
        Restart();
    }
    // Places a widget directly under the root. The extra flags are or-ed in, so flags the widget
    // already has, such as a button's centring, stay set.
    template<class W>
    W* Add(W* widget, Image::Rect rect, uint32_t extraFlags = 0)
    {
        widget->rect = rect;
        widget->flags |= extraFlags;
        gui->GetRoot()->AddChild(widget, 0.0f, -1);
        return widget;
    }
    // Counts the recorded audio calls that begin with "play" and the file's full path in the skin
    // folder. Only the beginning is compared, so whatever the recorder writes after the path does
    // not matter.
    int32_t Plays(const char* file) const
    {
        const std::string wanted = "play " + folder.Path(file);
        return int32_t(std::count_if(audio.calls.begin(), audio.calls.end(),
                                     [&](const std::string& call) { return call.rfind(wanted, 0) == 0; }));
    }
    // Press at one point, release at another.
    void Drag(double x0, double y0, double x1, double y1, int32_t button = 1)
    {
        // Button events carry no position of their own, so each one is preceded by the move that
        // says where it happens.
        Send(MousePosition(x0, y0));
        Send(MouseButton(button, true));
        Send(MousePosition(x1, y1));
        Send(MouseButton(button, false));
    }
    // Left edge of the drawn text: the leftmost glyph corner.
    static float TextLeft(const std::vector<Fan>& fans)
    {
        // With no fans the result stays 1e9, so a text that drew nothing fails the position checks
        // instead of passing as 0.
        float x = 1e9f;
        for (const Fan& f : fans)
            x = std::min(x, f.x0);
        return x;
    }
    static float TextTop(const std::vector<Fan>& fans)
    {
        float y = 1e9f;
        for (const Fan& f : fans)
            y = std::min(y, f.y0);
        return y;
    }

    SkinFolder folder;
    // The label font. The check-box fonts come from the same file, so its height and text widths
    // give the expected sizes for them too.
    Font* font = nullptr;
};

// The button spans x 10 to 70, so a release at 30 is inside and one at 200 outside. The click
// sound must go with the delegate: both counts are compared with the same number. The disabled
// flag does not stop a click, unlike for a check box, and button 2 does nothing.
TEST_F(LeafWidgets, ButtonFiresOnlyOnAReleaseOverIt)
{
    struct Case { const char* what; double releaseX; int32_t button; bool disabled; int32_t clicks; };
    for (const Case& c : {Case{"release inside", 30, 1, false, 1},
                          {"release outside", 200, 1, false, 0},
                          {"disabled still fires", 30, 1, true, 1},
                          {"right button", 30, 2, false, 0}}) {
        Button* button = Add(new Button(), {10, 10, 60, 20}, c.disabled ? uint32_t(kWidgetDisabled) : 0u);
        int32_t clicks = 0;
        // The lambda refers to locals of this pass, so the button must be gone before the pass
        // ends; DeleteWidget below sees to that.
        button->OnClick = Delegate<void(Button*)>::FromLambda([&](Button* b) {
            EXPECT_EQ(b, button);
            clicks++;
        });
        // Forgets the sounds of the cases before, since Plays() counts over the whole recording.
        audio.calls.clear();
        Drag(20, 15, c.releaseX, 15, c.button);
        EXPECT_EQ(clicks, c.clicks) << c.what;
        EXPECT_EQ(Plays("click.wav"), c.clicks) << c.what;
        EXPECT_FALSE(button->HasCapture()) << c.what;
        Widget::DeleteWidget(button);
        // Moves the pointer off the spot where the next case puts its button, so that button is
        // entered from outside again.
        Send(MousePosition(300, 200));
    }
}

TEST_F(LeafWidgets, ButtonPressTakesTheCaptureAndEnterPlaysASound)
{
    Button* button = Add(new Button(), {10, 10, 60, 20});
    EXPECT_STREQ(button->className.ToString().CStr(), "Button");
    EXPECT_EQ(button->flags & kWidgetAlignMask, uint32_t(kWidgetAlignCentreX | kWidgetAlignCentreY));
    // The move alone must play the enter sound and not the click sound; the press that follows
    // then takes the capture.
    Send(MousePosition(20, 15));
    EXPECT_EQ(Plays("enter.wav"), 1);
    EXPECT_EQ(Plays("click.wav"), 0);
    Send(MouseButton(1, true));
    EXPECT_TRUE(button->HasCapture());
    button->OnClick(button);  // the default delegate does nothing
}

// Each size is the text width plus a fixed extra. A button adds the width of a "W" and 4 pixels,
// and 4 to the height; a check box adds 2 and a square as wide as the font is high; a label adds
// nothing. The 10 by 10 rects play no part in the expected values.
TEST_F(LeafWidgets, MinimumSizesFollowTheDefaultFont)
{
    gui->defaultFont = font;
    Button* button = Add(new Button(), {0, 0, 10, 10});
    CheckBox* box = Add(new CheckBox(), {0, 0, 10, 10});
    Label* label = Add(new Label(), {0, 0, 10, 10});
    button->SetText("Cancel");
    box->SetText("Wrap");
    label->SetTextCStr("Name:");
    const int32_t h = font->GetHeight();
    // Makes sure a real font is measured, so that the comparisons below are not between zeros.
    ASSERT_GT(h, 4);
    const Image::Rect b = button->GetMinSize(), c = box->GetMinSize(), l = label->GetMinSize();
    EXPECT_EQ(b.width, font->MeasureText("Cancel", 1.0f, -1) + font->MeasureText("W", 1.0f, -1) + 4);
    EXPECT_EQ(b.height, h + 4);
    EXPECT_EQ(c.width, font->MeasureText("Wrap", 1.0f, -1) + 2 + h);
    EXPECT_EQ(c.height, h);
    EXPECT_EQ(l.width, font->MeasureText("Name:", 1.0f, -1));
    EXPECT_EQ(l.height, h);

    // Never added to the root, so it has no context to take a font from, and its width must be 0
    // although it has text.
    RefPtr<Button> loose = new Button();
    loose->SetText("Loose");
    EXPECT_EQ(loose->GetMinSize().width, 0) << "no context, no size";
}

TEST_F(LeafWidgets, ButtonWithoutASkinFrameDrawsABevelInTheRecordColours)
{
    // The right edge is 10 + 40 = 50 and the bottom 20 + 16 = 36. The fill is one pixel smaller on
    // every side, 11 to 49 by 21 to 35, and the edge rows lie at 20 to 21 and 35 to 36.
    Button* button = Add(new Button(), {10, 20, 40, 16});
    const ButtonStyle& style = gui->styles.button[0];
    button->Draw(cb.Get());
    std::vector<Fan> fans = StagedFans(*cb);
    bool fill = false, top = false, bottom = false;
    // Looks for the three pieces among all fans, so the order in which the bevel is drawn is left
    // open.
    for (const Fan& f : fans) {
        fill |= f.color == style.fillColor && f.x0 == 11 && f.y0 == 21 && f.x1 == 49 && f.y1 == 35;
        top |= f.color == style.edgeColor && f.y0 == 20 && f.y1 == 21;
        bottom |= f.color == style.edgeColor2 && f.y0 == 35 && f.y1 == 36;
    }
    EXPECT_TRUE(fill && top && bottom);

    // Hovered: the skin has "button_over", so no flat fill is drawn.
    Restart();
    button->flags |= kWidgetHovered;
    button->Draw(cb.Get());
    for (const Fan& f : StagedFans(*cb))
        EXPECT_NE(f.color, gui->styles.button[3].fillColor);
    // The loop above would also pass if nothing were drawn, so this shows that the skin frame did
    // stage vertices.
    EXPECT_GT(cb->usedVertices, 0);
}

TEST_F(LeafWidgets, CheckBoxClickTogglesUnlessDisabled)
{
    CheckBox* box = Add(new CheckBox(), {10, 10, 80, 20});
    std::vector<bool> changes;
    box->OnChange = Delegate<void(CheckBox*, bool)>::FromLambda([&](CheckBox*, bool state) { changes.push_back(state); });
    // Two clicks switch the box on and off again, and the press released outside changes nothing,
    // which leaves exactly true and false in the list.
    Click(20, 15);
    Click(20, 15);
    Drag(20, 15, 200, 150);
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
    EXPECT_FALSE(box->HasCapture());

    box->flags |= kWidgetDisabled;
    Click(20, 15);
    EXPECT_EQ(changes.size(), 2u);
    EXPECT_FALSE(box->checked);
    EXPECT_EQ(Plays("click.wav") + Plays("enter.wav"), 0) << "a check box is silent";

    // Cleared first, so that the flag checked below could only have been set by SetChecked.
    box->flags &= ~uint32_t(kWidgetDirty);
    gui->GetRoot()->flags &= ~uint32_t(kWidgetDirty);
    // SetChecked returns the state before the call: false the first time, true the second. It does
    // not call OnChange either, so the list keeps its two entries.
    EXPECT_FALSE(box->SetChecked(true));
    EXPECT_TRUE(box->SetChecked(true));
    EXPECT_EQ(changes.size(), 2u);
    EXPECT_EQ(box->flags & kWidgetDirty, 0u) << "SetChecked does not redraw";
}

TEST_F(LeafWidgets, CheckBoxDrawsItsBoxMarkAndColour)
{
    const int32_t b = font->GetHeight();
    struct Case { const char* what; bool checked; bool disabled; uint32_t own; uint32_t color; size_t shapes; };
    // Four shapes are the sides of the outline; a checked box adds the two strokes of the mark. An
    // own colour counts only if its alpha is not 0. Disabled keeps the alpha and greys the rest,
    // so 0x7F0000FF becomes 0x7F808080.
    for (const Case& c : {Case{"style colour", false, false, 0, gui->styles.checkBox[0].color, 4},
                          {"alpha 0 leaves the style", false, false, 0x00FF00FFu, gui->styles.checkBox[0].color, 4},
                          {"own colour", true, false, 0xFF0000FFu, 0xFF0000FFu, 6},
                          {"disabled greys", false, true, 0x7F0000FFu, 0x7F808080u, 4}}) {
        CheckBox* box = Add(new CheckBox(), {10, 20, 80, b}, c.disabled ? uint32_t(kWidgetDisabled) : 0u);
        box->SetChecked(c.checked);
        box->SetColor(c.own);
        Restart();
        box->Draw(cb.Get());
        std::vector<Fan> fans = StagedFans(*cb);
        ASSERT_EQ(fans.size(), c.shapes) << c.what;
        for (const Fan& f : fans)
            EXPECT_EQ(f.color, c.color) << c.what;
        // Top row of the box outline at (x + 2, y + 2), side b - 4.
        EXPECT_EQ(fans[0].x0, 12.0f);
        EXPECT_EQ(fans[0].y0, 22.0f);
        EXPECT_EQ(fans[0].x1, float(12 + b - 4));
        if (c.checked) {
            // The mark is laid out on a 16 by 16 grid scaled to the inside of the outline, which
            // starts at (13, 23) and has side b - 6. With a font height of 22, m would be 1 and
            // the first corner, 4 and 7 on the grid, would land at (17, 30).
            const float m = float(b - 6) / 16.0f, ix = 13.0f, iy = 23.0f;
            const float shortStroke[8] = {4, 7, 6, 9, 6, 13, 2, 9};
            for (int32_t i = 0; i < 4; i++) {
                EXPECT_FLOAT_EQ(fans[4].v[i].x, ix + shortStroke[2 * i] * m);
                EXPECT_FLOAT_EQ(fans[4].v[i].y, iy + shortStroke[2 * i + 1] * m);
            }
            // One corner is enough to place the long stroke: its third, the upper right end of the
            // mark at 12 and 3 on the grid.
            EXPECT_FLOAT_EQ(fans[5].v[2].x, ix + 12 * m);
            EXPECT_FLOAT_EQ(fans[5].v[2].y, iy + 3 * m);
        }
        Widget::DeleteWidget(box);
    }
}

TEST_F(LeafWidgets, CheckBoxWithATinyLineStillDrawsItsMark)
{
    // Record 2 is the one a checked, enabled box draws with. With neither this font nor a default
    // font, the line height is 0 and the outline's side, height minus 4, is not positive.
    gui->styles.checkBox[2].element = S("no_such_font");  // default font: none, line height 0
    CheckBox* box = Add(new CheckBox(), {10, 20, 80, 20});
    box->SetChecked(true);
    box->Draw(cb.Get());
    EXPECT_EQ(StagedFans(*cb).size(), 2u) << "no outline, the two strokes only";
}

// Unlike a button, a label reports a release outside it as well: the first drag ends at (300, 200)
// and still gives "right". Button 3 adds nothing, and the disabled label still reports its click,
// hence the second "click".
TEST_F(LeafWidgets, LabelReportsReleasesOfButtonsOneAndTwo)
{
    Label* label = Add(new Label(), {10, 10, 60, 20});
    EXPECT_STREQ(label->className.ToString().CStr(), "Label");
    std::vector<std::string> calls;
    label->OnClick = Delegate<void(Label*)>::FromLambda([&](Label*) { calls.push_back("click"); });
    label->OnRightClick = Delegate<void(Label*)>::FromLambda([&](Label*) { calls.push_back("right"); });
    Drag(20, 15, 300, 200, 2);
    Drag(20, 15, 20, 15, 1);
    Drag(20, 15, 20, 15, 3);
    label->flags |= kWidgetDisabled;
    Click(20, 15);
    EXPECT_EQ(calls, (std::vector<std::string>{"right", "click", "click"}));
    EXPECT_FALSE(label->HasCapture());
}

TEST_F(LeafWidgets, LabelSetTextChangesOnlyOnNewTextAndTranslates)
{
    RefPtr<GuiStringTable> table = new GuiStringTable();
    // FindOrAdd gives the index of the new entry, through which its value is then set.
    table->entries.ValueAt(table->entries.FindOrAdd(S("Open"))) = S("Ouvrir");
    gui->SetTranslationTable(table);
    Label* label = Add(new Label(), {10, 10, 60, 20});
    label->SetTextCStr("Open");
    EXPECT_STREQ(label->displayText.CStr(), "Ouvrir");
    label->flags &= ~uint32_t(kWidgetDirty);
    // The shown text is "Ouvrir" by now, so the comparison has to be with the untranslated text;
    // otherwise setting "Open" again would mark the label dirty.
    label->SetTextCStr("Open");
    EXPECT_EQ(label->flags & kWidgetDirty, 0u);
    // "Close" has no entry in the table and is therefore shown as it is.
    label->SetTextCStr("Close");
    EXPECT_NE(label->flags & kWidgetDirty, 0u);
    EXPECT_STREQ(label->displayText.CStr(), "Close");
}

TEST_F(LeafWidgets, LabelAlignmentAndColour)
{
    const Image::Rect r{10, 20, 200, 40};
    const int32_t w = font->MeasureText("Hello", 1.0f, -1), h = font->GetHeight();
    Label* plain = Add(new Label(), r);
    plain->SetTextCStr("Hello");
    plain->Draw(cb.Get());
    // The draw with a label's initial flags is the reference. The cases compare only the shift
    // from it, so the space between the text origin and the first glyph's corner cancels out.
    std::vector<Fan> base = StagedFans(*cb);
    ASSERT_FALSE(base.empty());
    // The skin writes 0xAARRGGBB; vertices carry 0xAABBGGRR.
    const uint32_t skinColour = 0xFF332211u;
    EXPECT_EQ(base[0].color, skinColour) << "the skin font's colour";

    struct Case { const char* what; uint32_t flags; int32_t dx, dy; };
    // Halves are cut to whole pixels: a text 31 wide in the 200 wide rect would move by 169 / 2 =
    // 84. If right and centre are both set, right decides.
    for (const Case& c : {Case{"centre x", kWidgetAlignCentreX, (r.width - w) / 2, 0},
                          {"centre y", kWidgetAlignCentreY, 0, (r.height - h) / 2},
                          {"right", kWidgetAlignRight, r.width - w, 0},
                          {"right wins", kWidgetAlignRight | kWidgetAlignCentreX, r.width - w, 0}}) {
        plain->flags = (plain->flags & ~uint32_t(kWidgetAlignMask)) | c.flags;
        Restart();
        plain->Draw(cb.Get());
        std::vector<Fan> fans = StagedFans(*cb);
        EXPECT_EQ(TextLeft(fans) - TextLeft(base), float(c.dx)) << c.what;
        EXPECT_EQ(TextTop(fans) - TextTop(base), float(c.dy)) << c.what;
    }

    // The first colour has alpha 0 and leaves the skin's colour in place; the second is opaque and
    // reaches the vertices unchanged.
    for (uint32_t own : {0x00FFFFFFu, 0xFF0000FFu}) {
        plain->SetColor(own);
        Restart();
        plain->Draw(cb.Get());
        EXPECT_EQ(StagedFans(*cb)[0].color, (own >> 24) ? own : skinColour);
    }
}

TEST_F(LeafWidgets, LabelDrawsColourCodesLiterally)
{
    Label* label = Add(new Label(), {0, 0, 200, 20});
    label->SetTextCStr("^1ab");
    // Drawing with the codes off gives the fan count for "^1ab" as plain characters. The codes are
    // then switched on, so the label matches this count only if it turns them off for its own
    // draw.
    const bool previous = font->EnableColorCodes(false);
    font->DrawText(cb.Get(), "^1ab", Geom::Vec2{0.0f, 0.0f}, Geom::Vec2{1.0f, 1.0f});
    const size_t literal = StagedFans(*cb).size();
    Restart();
    font->EnableColorCodes(true);
    label->Draw(cb.Get());
    EXPECT_EQ(StagedFans(*cb).size(), literal);
    // EnableColorCodes returns the setting it replaces, so true proves that the label put it back.
    // The same call gives the font its original setting again.
    EXPECT_TRUE(font->EnableColorCodes(previous)) << "restored after the draw";
}

TEST_F(LeafWidgets, ButtonTextIsCentredByIntegerHalvesInTheRecordColour)
{
    gui->defaultFont = font;  // the skin has no "button" font
    Button* button = Add(new Button(), {10, 20, 101, 31});
    // Drawn without text first, to learn how many fans the bevel takes; the fans after that number
    // are the glyphs.
    button->Draw(cb.Get());
    const size_t frameFans = StagedFans(*cb).size();
    button->SetText("Apply");
    const int32_t w = font->MeasureText("Apply", 1.0f, -1), h = font->GetHeight();
    struct Case { const char* what; uint32_t align; int32_t x, y; };
    std::vector<float> left, top;
    // Uncentred text starts one pixel inside the rect, at (11, 21). Centred, a text 30 wide would
    // start at 10 + 71 / 2 = 45, with the half cut to a whole number.
    for (const Case& c : {Case{"uncentred", 0, 11, 21}, {"centred", kWidgetAlignCentreX | kWidgetAlignCentreY,
                                                         10 + (101 - w) / 2, 20 + (31 - h) / 2}}) {
        button->flags = (button->flags & ~uint32_t(kWidgetAlignMask)) | c.align;
        Restart();
        button->Draw(cb.Get());
        std::vector<Fan> fans = StagedFans(*cb);
        ASSERT_GT(fans.size(), frameFans) << c.what;
        std::vector<Fan> glyphs(fans.begin() + frameFans, fans.end());
        EXPECT_EQ(glyphs[0].color, gui->styles.button[0].textColor) << c.what;
        // What remains after subtracting the expected origin is the glyph's own offset. It must be
        // equal in both cases, which checks the origins without knowing the font's metrics.
        left.push_back(TextLeft(glyphs) - float(c.x));
        top.push_back(TextTop(glyphs) - float(c.y));
    }
    EXPECT_EQ(left[0], left[1]) << "the same glyph offset from both origins";
    EXPECT_EQ(top[0], top[1]);
}
