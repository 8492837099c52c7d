// The colour picker and its dialog without OpenGL: opening on a colour, the
// ten rows against Python's colorsys over a grid of 8-bit colours, text
// entry, "max", the mode buttons, dragging the field and the sliders, the
// gradient bitmaps, "Ok" and "Cancel", and "Ok" after the picker has gone.
#include "Gui/ColorPicker.h"
#include "Gui/BoxLayout.h"
#include "Gui/Button.h"
#include "Gui/ColorPickerDialog.h"
#include "Gui/Edit.h"
#include "Gui/Label.h"
#include "Image/Srgb.h"
#include "tests/Gui/GuiHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

// Puts one picker on the root widget and counts its change reports in pickerChanges. Tests open
// the dialog through Open, type into rows through Enter and read them through Row. The picker
// member is a plain pointer, so a test that deletes the widget must not use it afterwards.
class ColorPickerTest : public GuiHarness {
protected:
    void SetUp() override
    {
        GuiHarness::SetUp();
        gui->SetSize(1024, 768);  // room for the 640 x 480 dialog at (100, 100)
        picker = new ColorPicker();
        // Covers x 10 to 49 and y 10 to 29, so the click at (20, 20) in Open lands on it.
        picker->rect = Image::Rect{10, 10, 40, 20};
        gui->GetRoot()->AddChild(picker, 0.0f, -1);
        picker->OnChange = Delegate<void(ColorPicker*)>::FromLambda([this](ColorPicker*) { pickerChanges++; });
    }
    // Clicks the picker and returns the dialog it opened.
    ColorPickerDialog* Open(uint32_t color)
    {
        picker->SetColor(color);
        Click(20, 20);
        // Null comes back when the click opened nothing or when the topmost modal widget is of
        // another type, which is why callers assert on the result first.
        if (gui->modalStack.Count() == 0)
            return nullptr;
        return dynamic_cast<ColorPickerDialog*>(gui->modalStack.Last().Get());
    }
    // Rows 0 to 2 hold hue, saturation and value or lightness, 3 to 5 red, green and blue as
    // bytes, 6 alpha, 7 the hex colour, 8 the sRGB channels as fractions and 9 the linear ones.
    static std::string Row(ColorPickerDialog* dialog, int32_t row) { return dialog->edits[row]->text.CStr(); }
    // Types the text into a row and presses Enter.
    static void Enter(ColorPickerDialog* dialog, int32_t row, const char* text)
    {
        Edit* edit = dialog->edits[row];
        edit->SetText(String::StringFromCStr(text));
        // 13 is the carriage return that the Enter key produces. It goes straight to the edit, so
        // focus plays no part.
        edit->OnChar(13);
    }
    ColorPicker* picker = nullptr;
    int32_t pickerChanges = 0;
};

TEST_F(ColorPickerTest, OpensOnOpaqueRed)
{
    // Packed colours hold alpha in the top byte, then blue, green and red, so 0xFF0000FF is opaque
    // red. The hex row shows red first, and the same colour reads ff0000 there.
    ColorPickerDialog* dialog = Open(0xFF0000FFu);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->GetParent(), gui->GetRoot());
    EXPECT_EQ(dialog->rect.x, 100);
    EXPECT_EQ(dialog->rect.y, 100);
    EXPECT_EQ(dialog->rect.width, 640);
    EXPECT_EQ(dialog->rect.height, 480);
    EXPECT_NE(dialog->flags & kWidgetDeleteOnModalClose, 0u);
    EXPECT_EQ(dialog->color, 0xFF0000FFu);
    EXPECT_EQ(dialog->oldColor, 0xFF0000FFu);
    const char* expected[10] = {"0", "100", "100", "255", "0", "0", "255", "ff0000", "1.0000 0.0000 0.0000",
                                "1.0000 0.0000 0.0000"};
    for (int32_t row = 0; row < 10; row++)
        EXPECT_EQ(Row(dialog, row), expected[row]) << row;
    EXPECT_STREQ(dialog->labels[2]->text.CStr(), "V:");
    // The selected channel's label is grey and the others are black. A new dialog starts with hue
    // selected.
    EXPECT_EQ(dialog->labels[0]->color, 0xFF606060u);
    EXPECT_EQ(dialog->labels[1]->color, 0xFF000000u);
    EXPECT_EQ(dialog->newSwatch->color, 0xFF0000FFu);
    EXPECT_EQ(dialog->oldSwatch->color, 0xFF0000FFu);
    // The content fills the body, the field stays square and the grip
    // remains the body's last child.
    EXPECT_EQ(dialog->content->rect.width, dialog->body->rect.width);
    // The positive width checked next matters: without it a field that was never laid out, 0 by 0,
    // would pass as square.
    EXPECT_EQ(dialog->field->rect.width, dialog->field->rect.height);
    EXPECT_GT(dialog->field->rect.width, 0);
    EXPECT_EQ(dialog->body->GetChild(dialog->body->GetChildCount() - 1), dialog->body->grip);
}

TEST_F(ColorPickerTest, OkCopiesTheColourAndCancelRestoresIt)
{
    ColorPickerDialog* dialog = Open(0x80102030u);
    ASSERT_NE(dialog, nullptr);
    int32_t cancels = 0;
    dialog->OnCancel = Delegate<void(ColorPickerDialog*)>::FromLambda([&cancels](ColorPickerDialog*) { cancels++; });
    // Red 40, green ff and blue 00 pack to 0x8000FF40. The hex row has no alpha digits, so the old
    // alpha 0x80 stays.
    Enter(dialog, 7, "40ff00");
    EXPECT_EQ(dialog->color, 0x8000FF40u);
    dialog->Cancel();
    EXPECT_EQ(cancels, 1);
    // The dialog is still readable here, since it goes away in Drain and not inside Cancel. Its
    // own colour is back at the opening one, and the picker was never changed.
    EXPECT_EQ(dialog->color, 0x80102030u);
    EXPECT_EQ(picker->color, 0x80102030u);
    EXPECT_EQ(pickerChanges, 0);
    EXPECT_FALSE(gui->HasModal());
    Drain();
    EXPECT_EQ(gui->GetRoot()->GetChildCount(), 1) << "the dialog deletes itself";

    dialog = Open(0x80102030u);
    ASSERT_NE(dialog, nullptr);
    Enter(dialog, 7, "40ff00");
    dialog->Accept();
    EXPECT_EQ(picker->color, 0x8000FF40u);
    // The cancelled round above added nothing, so the count of 1 comes from this Accept alone.
    EXPECT_EQ(pickerChanges, 1);
    EXPECT_FALSE(gui->HasModal());
    Drain();
    EXPECT_EQ(gui->GetRoot()->GetChildCount(), 1);
}

// The owner rebuilds its rows while the dialog is open: "Ok" must neither
// touch the removed picker's memory nor report a change.
TEST_F(ColorPickerTest, OkAfterThePickerLeftTheTreeDoesNothing)
{
    ColorPickerDialog* dialog = Open(0xFF00FF00u);
    ASSERT_NE(dialog, nullptr);
    // The deletion and the Drain both come before Accept, so the picker is really gone by the time
    // the dialog would write to it.
    Widget::DeleteWidget(picker);
    Drain();
    Enter(dialog, 7, "123456");
    dialog->Accept();
    EXPECT_EQ(pickerChanges, 0);
    Drain();
    // Neither the picker nor the dialog is left under the root.
    EXPECT_EQ(gui->GetRoot()->GetChildCount(), 0);
}

// Two gestures must open nothing: a full click with button 2 over the picker, and a press of
// button 1 on it that is released at (200, 200), well outside its rectangle.
TEST_F(ColorPickerTest, OnlyAReleaseOverThePickerOpens)
{
    Send(MousePosition(20, 20));
    Send(MouseButton(2, true));
    Send(MouseButton(2, false));
    EXPECT_FALSE(gui->HasModal());
    Send(MouseButton(1, true));
    Send(MousePosition(200, 200));
    Send(MouseButton(1, false));
    EXPECT_FALSE(gui->HasModal());
}

TEST_F(ColorPickerTest, TextEntry)
{
    // One typed entry: the colour the dialog opens on, the row and text entered, the colour that
    // must result and what that row shows afterwards. The last differs from the typed text when
    // the value is clamped, rounded or rejected.
    struct Case {
        uint32_t start;
        int32_t row;
        const char* text;
        uint32_t color;
        const char* rowAfter;
    };
    // In the rows of fractions, reading stops at the first word that isn't a number and later
    // channels keep their value. With "0.5 x 1", red becomes 0.5 * 255 = 127.5, rounded to 0x80,
    // while green 0x22 and blue 0x33 stay. Numbers outside 0 to 1 are clamped, so "2 -1 0.25"
    // gives 255, 0 and 64. In the linear row, 0.2 encodes to byte 124, which reads back as 0.2016.
    const Case cases[] = {
        {0xFF00FF00u, 0, "400", 0xFF0000FFu, "0"},          // hue 400 / 360 converts like 360
        {0xFF00FF00u, 0, "240", 0xFFFF0000u, "240"},
        {0xFF808080u, 1, "50", 0xFF404080u, "50"},           // grey hue 0 at half saturation
        {0xFF0000FFu, 2, "50", 0xFF000080u, "50"},
        {0xFF0000FFu, 3, "128", 0xFF000080u, "128"},
        {0xFF0000FFu, 3, "300", 0xFF0000FFu, "255"},         // not clamped, but the byte is
        {0xFF0000FFu, 3, "abc", 0xFF0000FFu, "255"},         // refreshed back
        {0x7F0000FFu, 6, "abc", 0x7F0000FFu, "abc"},         // left as typed
        {0x7F0000FFu, 6, "300", 0xFF0000FFu, "255"},
        {0x7F0000FFu, 6, "-4", 0x000000FFu, "0"},
        {0x7F0000FFu, 6, "99.5", 0x640000FFu, "100"},
        {0x7F112233u, 7, "80ff00", 0x7F00FF80u, "80ff00"},
        {0x7F112233u, 7, "zz", 0x7F000000u, "000000"},       // "0x" then no digit reads as 0
        {0x7F112233u, 7, "", 0x7F000000u, "000000"},
        {0x7F112233u, 7, "1.5", 0x7F010000u, "000001"},      // hexadecimal digits end at the point
        {0xFF332211u, 8, "0.5 x 1", 0xFF332280u, "0.5020 0.1333 0.2000"},
        {0xFF332211u, 8, "2 -1 0.25", 0xFF4000FFu, "1.0000 0.0000 0.2510"},
        {0xFF000000u, 9, "1 0.2", 0xFF007CFFu, "1.0000 0.2016 0.0000"},
    };
    for (const Case& c : cases) {
        ColorPickerDialog* dialog = Open(c.start);
        ASSERT_NE(dialog, nullptr);
        Enter(dialog, c.row, c.text);
        EXPECT_EQ(dialog->color, c.color) << c.row << " " << c.text;
        EXPECT_EQ(Row(dialog, c.row), c.rowAfter) << c.row << " " << c.text;
        // The dialog has to be closed and drained before the next case, so that the next click
        // reaches the picker and opens a new dialog.
        dialog->Cancel();
        Drain();
    }
}

TEST_F(ColorPickerTest, MaxScalesByTheBrightestLinearChannel)
{
    ColorPickerDialog* dialog = Open(0x80000000u);
    ASSERT_NE(dialog, nullptr);
    Enter(dialog, 9, "0.25 0.05 0");
    const uint8_t red = PackedRed(dialog->color), green = PackedGreen(dialog->color);
    // The linear value is stored as an 8-bit sRGB byte. Half a byte step is about 0.002 in linear
    // light at this level, so 0.003 allows for the rounding.
    EXPECT_NEAR(Image::SrgbToLinearValue(red / 255.0f), 0.25f, 0.003f);
    // Everything is divided by the largest linear channel, here 0.25. Red becomes 1, green goes
    // from 0.05 to about 0.2, which is brighter but still below full, and alpha is divided as
    // well.
    dialog->Maximize();
    EXPECT_EQ(PackedRed(dialog->color), 255);
    EXPECT_EQ(PackedAlpha(dialog->color), 255) << "128 / 255 / 0.25 clamps to 1";
    EXPECT_GT(PackedGreen(dialog->color), green);
    EXPECT_LT(PackedGreen(dialog->color), 255);
    EXPECT_EQ(Row(dialog, 6), "255");
    // Black stays black: nothing to divide by.
    dialog->SetColor(0x40000000u);
    dialog->Maximize();
    // Alpha is left alone too when there is no brightest channel to divide by.
    EXPECT_EQ(dialog->color, 0x40000000u);
}

// The third row changes meaning with the mode: pure red has lightness 50 but value 100. SetMode
// therefore has to refresh the rows from the current colour as well as relabel them. Black and
// white both show saturation 0 in HSL, where the general formula would divide by zero.
TEST_F(ColorPickerTest, ModesAndLabels)
{
    ColorPickerDialog* dialog = Open(0xFF000000u);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->hsvButton->IsChecked());
    dialog->SetMode(kColorModeHsl);
    EXPECT_TRUE(dialog->hslButton->IsChecked());
    EXPECT_FALSE(dialog->hsvButton->IsChecked());
    EXPECT_STREQ(dialog->labels[2]->text.CStr(), "L:");
    // The field and the slider each keep their own copy of the mode, which has to follow the
    // dialog's.
    EXPECT_EQ(dialog->field->mode, kColorModeHsl);
    EXPECT_EQ(dialog->slider->mode, kColorModeHsl);
    EXPECT_EQ(Row(dialog, 1), "0");
    EXPECT_EQ(Row(dialog, 2), "0");
    dialog->SetColor(0xFFFFFFFFu);
    EXPECT_EQ(Row(dialog, 1), "0");
    EXPECT_EQ(Row(dialog, 2), "100");
    dialog->SetColor(0xFF0000FFu);
    EXPECT_EQ(Row(dialog, 2), "50");
    dialog->SetMode(kColorModeHsv);
    EXPECT_STREQ(dialog->labels[2]->text.CStr(), "V:");
    EXPECT_EQ(Row(dialog, 2), "100");
}

// Clicking the label "R:" selects red: the slider runs from no red (bottom)
// to full red (top) with the current green and blue, the field has blue
// across and green upwards; labels past "B:" select nothing.
TEST_F(ColorPickerTest, ChannelSelectionRebuildsTheGradients)
{
    ColorPickerDialog* dialog = Open(0xFF402010u);  // red 0x10, green 0x20, blue 0x40
    ASSERT_NE(dialog, nullptr);
    gui->Render();
    // Calls the label's handler directly instead of sending a mouse click, so the label's position
    // doesn't matter.
    dialog->labels[3]->OnClick(dialog->labels[3]);
    EXPECT_EQ(dialog->selectedChannel, 3);
    EXPECT_EQ(dialog->labels[3]->color, 0xFF606060u);
    EXPECT_EQ(dialog->labels[0]->color, 0xFF000000u);
    dialog->labels[8]->OnClick(dialog->labels[8]);
    EXPECT_EQ(dialog->selectedChannel, 3);
    // This reference is read again after hue is selected below, so the slider has to rebuild its
    // pixels in the same bitmap.
    const Image::Bitmap& slider = dialog->slider->pixels;
    ASSERT_EQ(slider.width, 8);
    ASSERT_EQ(slider.height, 90);
    // Bitmap pixels are alpha, red, green, blue from the top byte down, unlike the packed dialog
    // colour. Row 0 is therefore full red with green 0x20 and blue 0x40. Row 45 of 90 stands for 1
    // - 45 / 90 = 0.5, giving red 0x80.
    EXPECT_EQ(slider.Row(0)[0], 0xFFFF2040u);
    EXPECT_EQ(slider.Row(45)[7], 0xFF802040u);
    // Markers are fractions of the channel's range; red 0x10 is 16 of 255.
    EXPECT_NEAR(dialog->slider->markerY, 16.0f / 255.0f, 1e-6f);
    const Image::Bitmap& field = dialog->field->pixels;
    ASSERT_EQ(field.width, 90);
    // Red stays at the current 0x10 over the whole field. In the bottom row green is 255 / 90 =
    // 2.8, rounded to 3, and not zero, because row 0 stands for exactly 1.
    EXPECT_EQ(field.Row(0)[0], 0xFF10FF00u);   // blue 0, green 1
    EXPECT_EQ(field.Row(89)[45], 0xFF100380u); // blue 0.5, green 1/90
    EXPECT_NEAR(dialog->field->markerX, 64.0f / 255.0f, 1e-6f);
    EXPECT_NEAR(dialog->field->markerY, 32.0f / 255.0f, 1e-6f);

    // Hue: the slider at full saturation and value runs red, yellow, ...
    dialog->labels[0]->OnClick(dialog->labels[0]);
    EXPECT_EQ(slider.Row(0)[0], 0xFFFF0000u);  // hue 1 wraps to red
    EXPECT_EQ(slider.Row(60)[0], 0xFF00FF00u); // 1 - 60 / 90 of 360 degrees: green
    EXPECT_EQ(slider.Row(30)[0], 0xFF0000FFu); // 240 degrees: blue
}

TEST_F(ColorPickerTest, DraggingTheFieldAndTheSliders)
{
    ColorPickerDialog* dialog = Open(0xFF0000FFu);
    ASSERT_NE(dialog, nullptr);
    const Image::Rect f = dialog->field->GetScreenRect();
    ASSERT_GT(f.width, 0);
    // Hue selected: x is saturation, y is value.
    Send(MousePosition(f.x, f.y));
    // The top left corner is saturation 0 and value 1, which is white whatever the hue.
    Send(MouseButton(1, true));
    EXPECT_EQ(Row(dialog, 1), "0");
    EXPECT_EQ(Row(dialog, 2), "100");
    EXPECT_EQ(dialog->color, 0xFFFFFFFFu);
    Send(MousePosition(f.x + f.width + 50, f.y + f.height + 50));  // clamped
    // Black alone would give saturation 0, so the 100 shows that the row follows the drag and
    // isn't worked out again from the resulting colour.
    EXPECT_EQ(Row(dialog, 1), "100");
    EXPECT_EQ(Row(dialog, 2), "0");
    EXPECT_EQ(dialog->color, 0xFF000000u);
    Send(MouseButton(1, false));
    Send(MousePosition(f.x, f.y));
    EXPECT_EQ(dialog->color, 0xFF000000u) << "no drag without the capture";

    const Image::Rect a = dialog->alphaSlider->GetScreenRect();
    // The press must land inside the slider to capture the mouse, so it uses the last pixel row.
    // The move beyond the bottom edge then clamps alpha to exactly 0.
    Send(MousePosition(a.x + 1, a.y + a.height - 1));
    Send(MouseButton(1, true));
    Send(MousePosition(a.x + 1, a.y + a.height + 10));
    Send(MouseButton(1, false));
    EXPECT_EQ(Row(dialog, 6), "0");
    EXPECT_EQ(PackedAlpha(dialog->color), 0);

    dialog->labels[4]->OnClick(dialog->labels[4]);  // green on the slider
    const Image::Rect s = dialog->slider->GetScreenRect();
    Send(MousePosition(s.x + 1, s.y + s.height - 1));
    Send(MouseButton(1, true));
    // The colour is black by now, so dragging green above the top of the slider leaves pure green.
    Send(MousePosition(s.x + 1, s.y - 40));
    Send(MouseButton(1, false));
    EXPECT_EQ(Row(dialog, 4), "255");
    EXPECT_EQ(Row(dialog, 7), "00ff00");
}

TEST_F(ColorPickerTest, CheckerboardAndSquareField)
{
    AlphaSlider alpha;
    // These widgets live on the stack. The extra reference, never released here, keeps the count
    // from dropping to zero and the object from deleting itself.
    alpha.AddRef();
    struct Case {
        int32_t row, column;
        uint32_t pixel;
    };
    // The squares are 32 pixels wide, and a pixel is dark when row / 32 and column / 32 are both
    // even or both odd. At (63, 31) these are 1 and 0, so it is light.
    for (const Case& c : {Case{0, 0, 0xFF404040u}, {0, 32, 0xFFC0C0C0u}, {32, 0, 0xFFC0C0C0u}, {32, 32, 0xFF404040u},
                          {63, 31, 0xFFC0C0C0u}, {31, 31, 0xFF404040u}})
        EXPECT_EQ(alpha.pixels.Row(c.row)[c.column], c.pixel) << c.row << " " << c.column;

    ColorField field;
    field.AddRef();
    // The smaller side wins: 100 by 60 becomes 60 by 60.
    field.SetSize(100, 60);
    EXPECT_EQ(field.rect.width, 60);
    EXPECT_EQ(field.rect.height, 60);
}

TEST_F(ColorPickerTest, GradientTexturesAreMadeOnce)
{
    ColorPickerDialog* dialog = Open(0xFF0000FFu);
    ASSERT_NE(dialog, nullptr);
    // Drops the device calls recorded while the dialog opened, so the counts below cover this one
    // Render.
    device.Take();
    gui->Render();
    const std::vector<std::string> calls = device.Take();
    int32_t linearClamped = 0, nearestRepeat = 0;
    for (const std::string& call : calls) {
        // Each comparison adds 1 when it holds. The field and the slider account for the two
        // clamped textures, and the checkerboard, which tiles, for the repeating one.
        linearClamped += call == "SetTextureWrap(1, 1)";
        nearestRepeat += call == "SetTextureWrap(0, 0)";
    }
    EXPECT_EQ(linearClamped, 2);
    EXPECT_EQ(nearestRepeat, 1);
    EXPECT_NE(dialog->field->texture.Get(), nullptr);
    EXPECT_NE(dialog->slider->texture.Get(), nullptr);
    EXPECT_NE(dialog->alphaSlider->texture.Get(), nullptr);
    EXPECT_EQ(dialog->field->texture->GetWidth(), 90);
    EXPECT_EQ(dialog->slider->texture->GetWidth(), 8);
    EXPECT_EQ(dialog->alphaSlider->texture->GetHeight(), 64);
}

// Python's colorsys over a grid of 8-bit colours; the row texts are its
// values rounded half away from zero. Float and double may land on either
// side of an exact half, so at a half both neighbours are accepted.
namespace {

// One colour with its colorsys results, all fractions from 0 to 1. The HLS fields stand in
// colorsys order, with lightness before saturation.
struct Reference {
    int r, g, b;
    double h, s, v, hlsH, hlsL, hlsS;
};

std::vector<Reference> ColorsysGrid()
{
    // The script is passed to the shell inside single quotes, so it must not contain any itself.
    // It prints 16 levels for each channel, 4096 lines in all, and repr keeps the full precision
    // of the doubles.
    const char* script =
        "import colorsys\n"
        "levels = [0, 1, 2, 17, 50, 51, 64, 100, 127, 128, 129, 199, 200, 230, 254, 255]\n"
        "for r in levels:\n"
        "    for g in levels:\n"
        "        for b in levels:\n"
        "            h, s, v = colorsys.rgb_to_hsv(r / 255, g / 255, b / 255)\n"
        "            hh, ll, ss = colorsys.rgb_to_hls(r / 255, g / 255, b / 255)\n"
        "            print(r, g, b, repr(h), repr(s), repr(v), repr(hh), repr(ll), repr(ss))\n";
    std::vector<Reference> out;
    FILE* pipe = popen((std::string(PYTHON3) + " -c '" + script + "'").c_str(), "r");
    if (!pipe)
        return out;
    Reference ref;
    // Reading ends at the first line that doesn't give nine numbers. A failed or partial run thus
    // yields a short list, which the caller detects by its size.
    while (std::fscanf(pipe, "%d %d %d %lf %lf %lf %lf %lf %lf", &ref.r, &ref.g, &ref.b, &ref.h, &ref.s, &ref.v,
                       &ref.hlsH, &ref.hlsL, &ref.hlsS) == 9)
        out.push_back(ref);
    pclose(pipe);
    return out;
}

// Whether the row text is x * scale rounded half away from zero (modulo
// the wrap when given).
bool MatchesRounded(const std::string& text, double x, double scale, int wrap)
{
    const double scaled = x * scale;
    const double low = std::floor(scaled);
    std::vector<long> allowed;
    // With x 0.125 and scale 100 the product is 12.5, so both 12 and 13 pass; 12.4 allows 12
    // alone. The small margin absorbs the error of the multiplication.
    if (std::fabs(scaled - low - 0.5) < 1e-6) {
        allowed = {long(low), long(low) + 1};
    } else {
        allowed = {long(std::floor(scaled + 0.5))};
    }
    for (long a : allowed)
        if (text == std::to_string(wrap ? a % wrap : a))
            return true;
    return false;
}

} // namespace

TEST_F(ColorPickerTest, RowsAgreeWithColorsys)
{
    const std::vector<Reference> grid = ColorsysGrid();
    ASSERT_EQ(grid.size(), 16u * 16u * 16u) << "python3 colorsys did not run";
    ColorPickerDialog* dialog = Open(0xFF000000u);
    ASSERT_NE(dialog, nullptr);
    for (int mode = 0; mode < 2; mode++) {
        dialog->SetMode(uint8_t(mode));
        int failures = 0;
        for (const Reference& ref : grid) {
            dialog->SetColor(PackColor(uint8_t(ref.r), uint8_t(ref.g), uint8_t(ref.b), 255));
            // Mode 0 is compared with the HSV results and mode 1 with the HLS ones, where the
            // third row is lightness.
            const double hue = mode ? ref.hlsH : ref.h, sat = mode ? ref.hlsS : ref.s, third = mode ? ref.hlsL : ref.v;
            const bool ok = MatchesRounded(Row(dialog, 0), hue, 360.0, 360) &&
                            MatchesRounded(Row(dialog, 1), sat, 100.0, 0) &&
                            MatchesRounded(Row(dialog, 2), third, 100.0, 0) &&
                            Row(dialog, 3) == std::to_string(ref.r) && Row(dialog, 4) == std::to_string(ref.g) &&
                            Row(dialog, 5) == std::to_string(ref.b);
            char hex[8], srgb[64];
            std::snprintf(hex, sizeof hex, "%02x%02x%02x", ref.r, ref.g, ref.b);
            std::snprintf(srgb, sizeof srgb, "%0.4f %0.4f %0.4f", ref.r / 255.0, ref.g / 255.0, ref.b / 255.0);
            if (!ok || Row(dialog, 7) != hex || Row(dialog, 8) != srgb) {
                // Prints the first nine mismatches for a mode and just counts the rest, so a
                // general fault doesn't flood the output. The check after the loop still reports
                // the total.
                if (++failures < 10)
                    ADD_FAILURE() << "mode " << mode << " colour " << ref.r << " " << ref.g << " " << ref.b << ": "
                                  << Row(dialog, 0) << " " << Row(dialog, 1) << " " << Row(dialog, 2) << " vs "
                                  << hue * 360 << " " << sat * 100 << " " << third * 100;
                continue;
            }
            // The linear row against the sRGB decoding by its formula.
            double linear[3];
            ASSERT_EQ(std::sscanf(Row(dialog, 9).c_str(), "%lf %lf %lf", &linear[0], &linear[1], &linear[2]), 3);
            const int bytes[3] = {ref.r, ref.g, ref.b};
            for (int k = 0; k < 3; k++) {
                const double c = bytes[k] / 255.0;
                // Standard sRGB decoding: a straight line near black and a power curve above it.
                // The limit is where the two pieces meet.
                const double exact = c <= 0.040448237 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
                // The row has four decimals, which alone accounts for an error of up to 0.00005;
                // the rest of the margin is for float arithmetic.
                EXPECT_NEAR(linear[k], exact, 2e-4) << bytes[k];
            }
        }
        EXPECT_EQ(failures, 0) << "mode " << mode;
    }
}
