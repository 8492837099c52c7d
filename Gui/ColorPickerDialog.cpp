// The colour dialog: construction, the channel and text refreshes, text
// entry, the mode buttons, "max", "Ok" and "Cancel".
#include "Gui/ColorPickerDialog.h"

#include "Core/IO/MemoryStream.h"
#include "Core/Lex/NumberLexer.h"
#include "Gui/BoxLayout.h"
#include "Gui/Button.h"
#include "Gui/Edit.h"
#include "Gui/GuiContext.h"
#include "Gui/Label.h"
#include "Image/Color.h"
#include "Image/Srgb.h"

#include <algorithm>

// Keeps one packed colour and six floats derived from it in step, whichever side was edited. A
// gradient drag writes the shared channels array directly and then needs just UpdateFields, which
// makes the colour from red, green and blue. Typed text, mode changes, "max" and restoring start
// from the colour, so UpdateChannels must run before UpdateFields, which would otherwise overwrite
// the colour from stale channels. Alpha is not a channel: it travels in the top byte of
// alphaSlider->color, which UpdateChannels fills and UpdateFields reads back. "Ok" and "Cancel"
// fire their delegates before the dialog closes and deletes itself.
static const char* const kRowLabels[ColorPickerDialog::kRowCount] = {"H:", "S:", "V:", "R:", "G:", "B:",
                                                                    "A:", "#:", "sRGB:", "linear:"};
// Rows 0-5 hold channel x divisor.
static const float kRowDivisors[6] = {360.0f, 100.0f, 100.0f, 255.0f, 255.0f, 255.0f};

static const uint32_t kLabelColor = 0xFF000000u;
static const uint32_t kSelectedLabelColor = 0xFF606060u;

static Button* MakeButton(const char* text, uint32_t joined)
{
    Button* button = new Button();
    button->SetText(text);
    button->SetJoinedEdges(joined);
    return button;
}

// Takes up room in a layout without drawing; Build uses it for the gap after "max" and at the end
// of the button line.
static Widget* MakeSpacer()
{
    Widget* spacer = new Widget(nullptr);
    spacer->flags |= kWidgetNoDraw;
    return spacer;
}

ColorPickerDialog::ColorPickerDialog()
    : color(0xFFFFFFFFu), oldColor(0xFFFFFFFFu), mode(kColorModeHsv), selectedChannel(0), content(nullptr),
      field(nullptr), slider(nullptr), alphaSlider(nullptr), newSwatch(nullptr), oldSwatch(nullptr),
      hsvButton(nullptr), hslButton(nullptr)
{
    std::fill(channels, channels + 6, 0.0f);
    flags |= kWidgetDeleteOnModalClose;
    SetTitle(String::StringFromCStr("Select color:"));
    SetStyle(kDialogResizable | kDialogMovable);
    // Must precede the calls below, which write through the widget pointers it sets. The gradients
    // have no texture yet, so the rebuild in SelectChannel just fills their bitmaps; their
    // OnCreate uploads them later.
    Build();
    UpdateChannels();
    SelectChannel(0);
    UpdateFields();
}

ColorPickerDialog::~ColorPickerDialog() {}

// The field, the two sliders and the right-hand column of swatches, mode
// buttons and rows; below them "max", "Ok" and "Cancel".
void ColorPickerDialog::Build()
{
    content = new VertLayout(4, 4);
    body->AddChild(content, 0.0f, -1);
    // The grip stays the body's last child, so that it is hit before the
    // content that covers the body.
    body->RemoveChild(body->grip);
    body->AddChild(body->grip, 0.0f, -1);

    HorzLayout* top = new HorzLayout(4, 4);
    content->AddChild(top, 1.0f, -1);
    field = new ColorField();
    slider = new ColorSlider();
    alphaSlider = new AlphaSlider();
    // Both gradients point into this dialog's channels and selectedChannel, so a drag changes the
    // dialog's own values with no copying back. The alpha slider is left out because it keeps its
    // own alpha and colour.
    for (ColorGradient* gradient : {static_cast<ColorGradient*>(field), static_cast<ColorGradient*>(slider)}) {
        gradient->channels = channels;
        gradient->selected = &selectedChannel;
    }
    top->AddChild(field, 7.0f, -1);
    top->AddChild(slider, 1.0f, -1);
    top->AddChild(alphaSlider, 1.0f, -1);
    VertLayout* column = new VertLayout(2, 2);
    top->AddChild(column, 3.0f, -1);

    Label* newLabel = new Label();
    newLabel->SetTextCStr("new");
    newLabel->SetColor(kLabelColor);
    column->AddChild(newLabel, 0.0f, -1);
    newSwatch = new ColorSwatch();
    column->AddChild(newSwatch, -32.0f, -1);
    oldSwatch = new ColorSwatch();
    column->AddChild(oldSwatch, -32.0f, -1);
    Label* oldLabel = new Label();
    oldLabel->SetTextCStr("old");
    oldLabel->SetColor(kLabelColor);
    column->AddChild(oldLabel, 0.0f, -1);

    HorzLayout* modes = new HorzLayout(0, 0);
    column->AddChild(modes, -24.0f, -1);
    hsvButton = MakeButton("HSV", kWidgetJoinRight);
    hslButton = MakeButton("HSL", kWidgetJoinLeft);
    // Matches the mode set by the constructor; later changes go through SetMode, which keeps the
    // two buttons exclusive.
    hsvButton->SetChecked(true);
    modes->AddChild(hsvButton, 1.0f, -1);
    modes->AddChild(hslButton, 1.0f, -1);

    for (int32_t row = 0; row < kRowCount; row++) {
        HorzLayout* line = new HorzLayout(4, 4);
        column->AddChild(line, -24.0f, -1);
        labels[row] = new Label();
        labels[row]->SetTextCStr(kRowLabels[row]);
        labels[row]->flags |= kWidgetAlignCentreX | kWidgetAlignCentreY;
        labels[row]->SetColor(kLabelColor);
        line->AddChild(labels[row], 1.0f, -1);
        edits[row] = new Edit();
        line->AddChild(edits[row], 1.0f, -1);
        edits[row]->OnAccept = Delegate<void(Edit*)>::FromLambda([this, row](Edit*) { ApplyRowText(row); });
        // Rows 0 to 5 are the channels, so their labels can be clicked to select one; alpha,
        // hexadecimal and the two triples cannot drive the gradients.
        if (row < 6)
            labels[row]->OnClick = Delegate<void(Label*)>::FromLambda([this, row](Label*) { SelectChannel(row); });
    }

    HorzLayout* buttons = new HorzLayout(-1, 4);
    content->AddChild(buttons, -20.0f, -1);
    Button* maxButton = MakeButton("max", 0);
    Button* okButton = MakeButton("Ok", kWidgetJoinRight);
    Button* cancelButton = MakeButton("Cancel", kWidgetJoinLeft);
    buttons->AddChild(maxButton, 0.4f, -1);
    buttons->AddChild(MakeSpacer(), 2.6f, -1);
    buttons->AddChild(okButton, 1.0f, -1);
    buttons->AddChild(cancelButton, 1.0f, -1);
    buttons->AddChild(MakeSpacer(), -12.0f, -1);

    hsvButton->OnClick = Delegate<void(Button*)>::FromLambda([this](Button*) { SetMode(kColorModeHsv); });
    hslButton->OnClick = Delegate<void(Button*)>::FromLambda([this](Button*) { SetMode(kColorModeHsl); });
    maxButton->OnClick = Delegate<void(Button*)>::FromLambda([this](Button*) { Maximize(); });
    okButton->OnClick = Delegate<void(Button*)>::FromLambda([this](Button*) { Accept(); });
    cancelButton->OnClick = Delegate<void(Button*)>::FromLambda([this](Button*) { Cancel(); });
    oldSwatch->OnClick = Delegate<void(ColorSwatch*)>::FromLambda([this](ColorSwatch*) { RestoreOldColor(); });
    // A field drag changes the two channels on its axes, which the field's picture does not depend
    // on, so its own bitmap stays valid. The slider's picture is drawn from those two channels and
    // must be rebuilt.
    field->OnChange = Delegate<void(ColorGradient*)>::FromLambda([this](ColorGradient*) {
        UpdateFields();
        slider->Rebuild();
    });
    // The reverse case: the slider changes the selected channel, which is constant across the
    // field's picture, so the field is the one to rebuild.
    slider->OnChange = Delegate<void(ColorGradient*)>::FromLambda([this](ColorGradient*) {
        UpdateFields();
        field->Rebuild();
    });
    // The gradients are painted opaque, so a new alpha leaves both as they are.
    alphaSlider->OnChange = Delegate<void(AlphaSlider*)>::FromLambda([this](AlphaSlider*) { UpdateFields(); });
}

void ColorPickerDialog::SetSize(int32_t w, int32_t h)
{
    // The base call has to come first, because the content takes its size from the body it lays
    // out.
    Dialog::SetSize(w, h);
    content->SetSize(body->rect.width, body->rect.height);
    content->Layout();
}

// Each call moves the current colour to the old one, so a first call on a new dialog leaves white
// as the old colour. ColorPicker::OpenDialog calls this twice with the same value, which makes
// both swatches, and the colour "Cancel" restores, the picker's own.
void ColorPickerDialog::SetColor(uint32_t newColor)
{
    oldColor = color;
    color = newColor;
    UpdateChannels();
    oldSwatch->color = oldColor;
    oldSwatch->Invalidate();
    UpdateFields();
    Invalidate();
}

void ColorPickerDialog::UpdateChannels()
{
    const uint8_t r = PackedRed(color), g = PackedGreen(color), b = PackedBlue(color);
    float hue = 0.0f;
    if (mode == kColorModeHsl)
        Image::RgbBytesToHsl(r, g, b, hue, channels[1], channels[2]);
    else
        Image::RgbBytesToHsv(r, g, b, hue, channels[1], channels[2]);
    // The conversions give hue in degrees, while channels run from 0 to 1. Opaque green,
    // 0xFF00FF00, gives hue 120, stored as 0.333, and red, green and blue of 0, 1 and 0.
    channels[0] = hue / 360.0f;
    channels[3] = float(r) / 255.0f;
    channels[4] = float(g) / 255.0f;
    channels[5] = float(b) / 255.0f;
    alphaSlider->color = color;
    alphaSlider->alpha = float(PackedAlpha(color)) / 255.0f;
    alphaSlider->Invalidate();
}

// Hue, saturation and value or lightness are shown as they stand and not derived again from the
// bytes, so dragging value down to 0 does not lose the hue.
void ColorPickerDialog::UpdateFields()
{
    uint8_t rgb[3];
    ColorChannelsToBytes(channels, false, mode, rgb);
    // Alpha comes from the slider and not from the old colour, which is how an alpha drag reaches
    // the dialog.
    color = PackColor(rgb[0], rgb[1], rgb[2], PackedAlpha(alphaSlider->color));
    alphaSlider->color = color;
    newSwatch->color = color;
    newSwatch->Invalidate();
    labels[2]->SetTextCStr(mode == kColorModeHsl ? "L:" : "V:");

    String texts[kRowCount];
    // A hue channel of 1, the top of the slider, gives 360 and is shown as 0, the same hue.
    texts[0] = String::Printf("%d", RoundGui(double(channels[0]) * 360.0) % 360);
    texts[1] = String::Printf("%d", RoundGui(double(channels[1]) * 100.0));
    texts[2] = String::Printf("%d", RoundGui(double(channels[2]) * 100.0));
    for (int32_t k = 0; k < 3; k++)
        texts[3 + k] = String::Printf("%d", RoundGui(double(channels[3 + k]) * 255.0));
    texts[6] = String::Printf("%d", int32_t(PackedAlpha(color)));
    texts[7] = String::Printf("%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
    texts[8] = String::Printf("%0.4f %0.4f %0.4f", double(channels[3]), double(channels[4]), double(channels[5]));
    texts[9] = String::Printf("%0.4f %0.4f %0.4f", double(Image::SrgbToLinearValue(channels[3])),
                              double(Image::SrgbToLinearValue(channels[4])),
                              double(Image::SrgbToLinearValue(channels[5])));
    for (int32_t row = 0; row < kRowCount; row++)
        edits[row]->SetText(texts[row]);
    OnChange(this);
}

void ColorPickerDialog::RebuildGradients()
{
    field->Rebuild();
    slider->Rebuild();
}

// The index is stored before the rebuild because the gradients read it through their pointer. Rows
// 6 to 9 can never match the clamped index and keep the normal label colour.
void ColorPickerDialog::SelectChannel(int32_t channel)
{
    selectedChannel = std::clamp(channel, 0, 5);
    for (int32_t row = 0; row < kRowCount; row++)
        labels[row]->SetColor(row == selectedChannel ? kSelectedLabelColor : kLabelColor);
    RebuildGradients();
    Invalidate();
}

void ColorPickerDialog::SetMode(uint8_t newMode)
{
    mode = newMode == kColorModeHsl ? kColorModeHsl : kColorModeHsv;
    hsvButton->SetChecked(mode == kColorModeHsv);
    hslButton->SetChecked(mode == kColorModeHsl);
    // The colour stays and its second and third channels get a new meaning: pure red has value 1
    // in HSV but lightness 0.5 in HSL.
    UpdateChannels();
    UpdateFields();
    // The gradients hold their own copy of the mode, which must be set before they are rebuilt or
    // they would read the new channels with the old formula.
    field->mode = mode;
    slider->mode = mode;
    RebuildGradients();
    Invalidate();
}

// Updates the colour alone; the other three channels stay stale until Refresh derives them from
// it.
void ColorPickerDialog::ColorFromChannels(bool fromHue)
{
    uint8_t rgb[3];
    ColorChannelsToBytes(channels, fromHue, mode, rgb);
    color = PackColor(rgb[0], rgb[1], rgb[2], PackedAlpha(color));
}

// The order matters: channels first, from the new colour, then the gradients painted from them,
// and last the rows, which also turn the channels back into the colour and fire OnChange.
void ColorPickerDialog::Refresh()
{
    UpdateChannels();
    SelectChannel(selectedChannel);
    UpdateFields();
}

// Up to three numbers become red, green and blue in turn, each clamped (and
// from linear when asked); reading stops at the first that does not read.
void ColorPickerDialog::ApplyTriple(const String& text, bool linear)
{
    MemoryStream stream(text.CStr());
    for (int32_t k = 0; k < 3; k++) {
        const char* error = nullptr;
        const double n = ReadDouble(&stream, &error);
        if (error)
            break;
        const float value = float(n);
        channels[3 + k] = linear ? Image::LinearToSrgbValue(value) : std::clamp(value, 0.0f, 1.0f);
        // Done after each number, so a short text still counts: "0.5" alone changes red and keeps
        // green and blue.
        ColorFromChannels(false);
    }
}

void ColorPickerDialog::ApplyRowText(int32_t row)
{
    if (row < 0 || row >= kRowCount)
        return;
    const String text = edits[row]->text;
    const char* error = nullptr;
    if (row < 6) {
        MemoryStream stream(text.CStr());
        const double n = ReadDouble(&stream, &error);
        if (!error) {
            // Undoes the scaling of the display: "50" in the S row becomes 0.5. Rows 0 to 2 then
            // make the colour from the hue triple, rows 3 to 5 from red, green and blue.
            channels[row] = float(n / kRowDivisors[row]);
            ColorFromChannels(row < 3);
        }
    } else if (row == 6) {
        MemoryStream stream(text.CStr());
        const double n = ReadDouble(&stream, &error);
        if (error)
            return;
        // The first clamp keeps huge numbers within what an int can hold before rounding; the
        // second gives the byte. 300 becomes 256, then 255; -5 becomes -1, then 0.
        const int32_t a = std::clamp(RoundGui(std::clamp(n, -1.0, 256.0)), 0, 255);
        color = (color & 0x00FFFFFFu) | uint32_t(a) << 24;
        alphaSlider->color = color;
    } else if (row == 7) {
        // The row shows bare digits, so the prefix is added to have them read as hexadecimal.
        // "ff8000" gives red 255, green 128, blue 0; "80" gives blue 128 alone, and bits above the
        // lowest 24 are dropped.
        const String hex = String::Printf("0x%s", text.CStr());
        MemoryStream stream(hex.CStr());
        bool isFloat = false;
        const uint64_t value = LexNumber(&stream, &error, &isFloat);
        if (error)
            return;
        if (!isFloat)
            color = PackColor(uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value), PackedAlpha(color));
    } else {
        ApplyTriple(text, row == 9);
    }
    Refresh();
}

void ColorPickerDialog::Maximize()
{
    float v[4] = {float(PackedRed(color)) / 255.0f, float(PackedGreen(color)) / 255.0f,
                  float(PackedBlue(color)) / 255.0f, float(PackedAlpha(color)) / 255.0f};
    for (int32_t k = 0; k < 3; k++)
        v[k] = Image::SrgbToLinearValue(v[k]);
    const float m = std::max({v[0], v[1], v[2]});
    // Black has no brightest channel and skips the division. Otherwise linear 0.5, 0.25, 0.1 with
    // alpha 0.4 becomes 1, 0.5, 0.2 with alpha 0.8; alpha is divided too but never converted to or
    // from linear.
    if (m != 0.0f)
        for (float& c : v)
            c /= m;
    for (int32_t k = 0; k < 3; k++)
        v[k] = Image::LinearToSrgbValue(v[k]);
    color = PackColor(Image::UnitFloatToByte(v[0]), Image::UnitFloatToByte(v[1]), Image::UnitFloatToByte(v[2]),
                      Image::UnitFloatToByte(v[3]));
    UpdateChannels();
    UpdateFields();
    RebuildGradients();
    Invalidate();
}

// The old colour itself is kept, so the swatch can be clicked again after further edits.
void ColorPickerDialog::RestoreOldColor()
{
    color = oldColor;
    Refresh();
}

void ColorPickerDialog::Accept()
{
    // The handler reads the colour from this dialog, so it must run before the close that deletes
    // it; nothing may touch members after CloseModal.
    OnOk(this);
    CloseModal();
}

void ColorPickerDialog::Cancel()
{
    // Restoring goes through Refresh, so OnChange listeners see the old colour again before
    // OnCancel fires.
    RestoreOldColor();
    OnCancel(this);
    CloseModal();
}
