// The colour dialog's swatch, gradient field and sliders.
#include "Gui/ColorPickerParts.h"

#include "Gui/GuiContext.h"
#include "Gui/ScreenRect.h"
#include "Image/Color.h"
#include "Render/CommandBuffer.h"
#include "Render/RenderDevice.h"
#include "Render/RenderResources.h"
#include "Render/TextureFormat.h"

#include <algorithm>
#include <cstring>

// Paints the dialog's gradients, swatches and alpha strip and turns mouse drags into channel
// values. The channels form two triples, hue-based and red-green-blue, and one colour is held in
// both; after a drag the edited triple is kept and the other derived from it. A gradient is
// painted into a small bitmap, uploaded to a texture and stretched over the widget, so it must be
// rebuilt when a channel it is drawn from changes. A press takes the mouse capture, moves are
// ignored without it, and each accepted move ends in OnChange, where the dialog updates the rest.
static float Clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// The flag says which triple is the source; the other is ignored, even if it disagrees. Channels
// 0.333, 1, 1 in HSV mode give about 0, 255, 0; HSL needs 0.5 as the third value for the same
// green.
void ColorChannelsToBytes(const float channels[6], bool fromHue, uint8_t mode, uint8_t rgb[3])
{
    if (!fromHue) {
        for (int32_t k = 0; k < 3; k++)
            rgb[k] = Image::UnitFloatToByte(channels[3 + k]);
    } else if (mode == kColorModeHsl) {
        Image::HslToRgbBytes(channels[0] * 360.0f, channels[1], channels[2], rgb);
    } else {
        Image::HsvToRgbBytes(channels[0] * 360.0f, channels[1], channels[2], rgb);
    }
}

// The field's axes and the slider edit channels of the triple that holds the selected one, so that
// triple is the fresh one. With hue, saturation or value selected, those floats are left untouched
// and keep their precision; the derived triple goes through bytes and so matches the packed
// colour.
void ColorChannelsFollow(float channels[6], int32_t selected, uint8_t mode)
{
    uint8_t rgb[3];
    if (selected < 3) {
        ColorChannelsToBytes(channels, true, mode, rgb);
        for (int32_t k = 0; k < 3; k++)
            channels[3 + k] = float(rgb[k]) / 255.0f;
        return;
    }
    ColorChannelsToBytes(channels, false, mode, rgb);
    float hue = 0.0f;
    if (mode == kColorModeHsl)
        Image::RgbBytesToHsl(rgb[0], rgb[1], rgb[2], hue, channels[1], channels[2]);
    else
        Image::RgbBytesToHsv(rgb[0], rgb[1], rgb[2], hue, channels[1], channels[2]);
    channels[0] = hue / 360.0f;
}

// A texture for one of the dialog's bitmaps; null without a device or when
// the device refuses it, and the widget then draws nothing of it.
static RenderTexture* MakeTexture(RenderDevice* device, int32_t w, int32_t h, bool smooth)
{
    RenderTexture* texture = device ? device->CreateTexture(kTexture2D, w, h, kFormatRgba, 1) : nullptr;
    if (!texture)
        return nullptr;
    // The earlier binding of unit 0 is put back below, since code that recorded it as current
    // would otherwise draw with this texture.
    RenderTexture* previous = device->GetBoundTexture(0);
    device->BindTexture(kTexture2D, 0, texture);
    device->SetTextureFilter(smooth, smooth ? 1 : 0);
    // The same flag picks the wrap mode: the gradients pass true and stay within 0 to 1, while the
    // alpha pattern passes false and can have texture coordinates past 1.
    device->SetTextureWrap(smooth, smooth);
    device->BindTexture(previous ? previous->kind : kTexture2D, 0, previous);
    return texture;
}

// Replaces level 0 of the texture; the binding of unit 0 is kept, so the
// command buffer's view of the device state stays true.
static void UploadTexture(Widget* widget, RenderTexture* texture, const Image::Bitmap& pixels)
{
    // The device is reached through the context's command buffer, so a widget outside a tree
    // uploads nothing. Its bitmap still holds the pixels, and OnCreate uploads them once there is
    // a texture.
    GuiContext* context = widget->GetGuiContext();
    RenderDevice* device = context && context->commandBuffer ? context->commandBuffer->device : nullptr;
    if (!texture || !device)
        return;
    RenderTexture* previous = device->GetBoundTexture(0);
    device->BindTexture(kTexture2D, 0, texture);
    device->SetTextureData(0, pixels, -1);
    device->BindTexture(previous ? previous->kind : kTexture2D, 0, previous);
}

// A quad over the rect with the textured GUI program, "tex" on unit 0;
// vertex colours top and bottom.
static void DrawQuad(GuiContext* context, CommandBuffer* cb, const Image::Rect& r, RenderTexture* texture, float vMax,
                     uint32_t topColor, uint32_t bottomColor)
{
    if (texture) {
        cb->SetProgram(context->texturedProgram.Get());
        cb->SetUniformMat4At(context->projLocations[1], context->projection);
        cb->SetUniformIntAt(context->texLocations[1], 0);
        cb->SetTexture(kTexture2D, 0, texture);
    } else {
        context->BindGuiProgram(cb);
    }
    // Four vertices of 32 bytes, the size of the array copied below. When the buffer gives no room
    // the quad is skipped.
    uint8_t* out = cb->BeginPrimitives(kCmdTriangleFan, 4, 32);
    if (!out)
        return;
    const float x0 = float(r.x), y0 = float(r.y), x1 = float(r.x + r.width), y1 = float(r.y + r.height);
    // Clockwise from the top left, as the fan needs: its two triangles share the diagonal to the
    // bottom right. The texture's first row lands at the top.
    const CommandVertex quad[4] = {{x0, y0, 0, topColor, 0, 0, 0, 0},
                                   {x1, y0, 0, topColor, 1, 0, 0, 0},
                                   {x1, y1, 0, bottomColor, 1, vMax, 0, 0},
                                   {x0, y1, 0, bottomColor, 0, vMax, 0, 0}};
    std::memcpy(out, quad, sizeof quad);
}

// The marker's outline in white, inverting what lies below.
static void DrawMarker(GuiContext* context, CommandBuffer* cb, const Image::Rect& marker)
{
    context->BindGuiProgram(cb);
    cb->SetBlendMode(8);
    DrawRectOutline(cb, marker, 0xFFFFFFFFu);
    // Puts mode 1 back, or what is drawn next would be inverted as well.
    cb->SetBlendMode(1);
}

// Value 1 is at the top and 0 at the bottom. With the strip at y 100, height 200 and value 0.75,
// the centre is 150 and the box covers rows 148 to 152, two pixels wider than the strip on either
// side.
void DrawSliderMarker(CommandBuffer* cb, GuiContext* context, const Image::Rect& screen, float value)
{
    const int32_t y = screen.y + RoundGui((1.0 - double(value)) * screen.height);
    DrawMarker(context, cb, Image::Rect{screen.x - 2, y - 2, screen.width + 4, 5});
}

// Button 1 drags: the press takes the capture and counts as a move to the
// press position; the release gives the capture back.
static void PressToDrag(Widget* widget, int32_t button, bool down)
{
    if (button != 1)
        return;
    if (!down) {
        widget->ReleaseCapture();
        return;
    }
    // The capture must be taken before the move below, because the OnMouseMove methods of the
    // gradients and the alpha slider return at once without it and a plain click would do nothing.
    widget->SetCapture(false);
    int32_t x = 0, y = 0;
    widget->GetLocalMousePos(&x, &y);
    widget->OnMouseMove(x, y);
}

// Swatch -------------------------------------------------------------------------------------

ColorSwatch::ColorSwatch() : Widget(nullptr), color(0xFFFFFFFFu) {}

ColorSwatch::~ColorSwatch() {}

void ColorSwatch::Draw(CommandBuffer* cb)
{
    GuiContext* context = GetGuiContext();
    if (!context)
        return;
    const Image::Rect r = GetScreenRect();
    // The left half shows the colour opaque, the right half with its own alpha. An odd width gives
    // the extra pixel to the right: 33 splits into 16 and 17.
    const int32_t half = r.width / 2;
    context->BindGuiProgram(cb);
    FillRect(cb, Image::Rect{r.x, r.y, half, r.height}, color | 0xFF000000u);
    FillRect(cb, Image::Rect{r.x + half, r.y, r.width - half, r.height}, color);
    DrawRectOutline(cb, r, 0xFF000000u);
}

// Fires on the press, without waiting for a release over the swatch.
void ColorSwatch::OnMouseButton(int32_t button, bool down)
{
    if (button == 1 && down)
        OnClick(this);
}

// Gradients ----------------------------------------------------------------------------------

ColorGradient::ColorGradient(int32_t textureWidth, int32_t textureHeight)
    : Widget(nullptr), channels(nullptr), selected(nullptr), markerX(0.0f), markerY(0.0f), mode(kColorModeHsv)
{
    pixels.Resize(textureWidth, textureHeight, 0xFF000000u);
}

ColorGradient::~ColorGradient() {}

// Rebuild has to follow the creation, because pixels painted earlier had no texture to go to.
void ColorGradient::OnCreate(RenderDevice* device)
{
    texture = MakeTexture(device, pixels.width, pixels.height, true);
    Rebuild();
}

void ColorGradient::Rebuild()
{
    // Both pointers stay null until the owner sets them; GradientPixel and PlaceMarker read
    // through them without a check of their own.
    if (!channels || !selected)
        return;
    const int32_t w = pixels.width, h = pixels.height;
    for (int32_t i = 0; i < h; i++) {
        uint32_t* row = pixels.Row(i);
        // The top row has y = 1 and the left column x = 0; the far edges stop one step short. With
        // 90 pixels, the last column is 89/90 and the bottom row 1/90.
        for (int32_t j = 0; j < w; j++)
            row[j] = GradientPixel(float(j) / float(w), 1.0f - float(i) / float(h));
    }
    PlaceMarker();
    UploadTexture(this, texture.Get(), pixels);
    Invalidate();
}

void ColorGradient::OnMouseButton(int32_t button, bool down) { PressToDrag(this, button, down); }

void ColorGradient::OnMouseMove(int32_t x, int32_t y)
{
    if (!HasCapture() || !channels || !selected || rect.width <= 0 || rect.height <= 0)
        return;
    // The clamps pin the marker to the edge when a captured drag leaves the widget, and the
    // vertical axis is flipped so that up means more. In a 200 x 200 field, a mouse at (50, 60)
    // gives 0.25 and 0.7.
    DragTo(Clamp01(float(x) / float(rect.width)), Clamp01(1.0f - float(y) / float(rect.height)));
    ColorChannelsFollow(channels, *selected, mode);
    // A redraw is enough here: DragTo has set the marker, and the bitmap does not depend on the
    // channels being dragged.
    Invalidate();
    OnChange(this);
}

void ColorGradient::DrawTexture(CommandBuffer* cb)
{
    GuiContext* context = GetGuiContext();
    if (context)
        DrawQuad(context, cb, GetScreenRect(), texture.Get(), 1.0f, 0xFFFFFFFFu, 0xFFFFFFFFu);
}

// For each selected channel, the other two of its triple. Hue (0) puts saturation on x and value
// on y; red (3) puts blue on x and green on y. An axis equal to the selected channel, or from the
// other triple, would break the rule that a drag leaves the field's own picture valid.
static const int32_t kFieldAxisX[6] = {1, 0, 0, 5, 5, 3};
static const int32_t kFieldAxisY[6] = {2, 2, 1, 4, 3, 4};

static int32_t ValidChannel(const int32_t* selected) { return std::clamp(*selected, 0, 5); }

ColorField::ColorField() : ColorGradient(90, 90) {}

ColorField::~ColorField() {}

int32_t ColorField::AxisX(int32_t channel) { return kFieldAxisX[std::clamp(channel, 0, 5)]; }
int32_t ColorField::AxisY(int32_t channel) { return kFieldAxisY[std::clamp(channel, 0, 5)]; }

// The shorter side wins, so a 300 x 240 slot gives a 240 x 240 field and the rest stays empty.
void ColorField::SetSize(int32_t w, int32_t h)
{
    const int32_t side = std::min(w, h);
    Widget::SetSize(side, side);
}

uint32_t ColorField::GradientPixel(float x, float y) const
{
    const int32_t channel = ValidChannel(selected);
    float c[6];
    // Painting works on a copy, since the channels are the dialog's live values. The two axes are
    // replaced, and the selected channel keeps its value over the whole picture.
    std::copy(channels, channels + 6, c);
    c[AxisX(channel)] = x;
    c[AxisY(channel)] = y;
    uint8_t rgb[3];
    ColorChannelsToBytes(c, channel < 3, mode, rgb);
    return Image::MakePixel(rgb[0], rgb[1], rgb[2], 255);
}

// The inverse of DragTo, for changes made elsewhere, such as typed text or another selected
// channel.
void ColorField::PlaceMarker()
{
    const int32_t channel = ValidChannel(selected);
    markerX = channels[AxisX(channel)];
    markerY = channels[AxisY(channel)];
}

void ColorField::DragTo(float x, float y)
{
    const int32_t channel = ValidChannel(selected);
    markerX = x;
    markerY = y;
    channels[AxisX(channel)] = x;
    channels[AxisY(channel)] = y;
}

void ColorField::Draw(CommandBuffer* cb)
{
    GuiContext* context = GetGuiContext();
    if (!context)
        return;
    DrawTexture(cb);
    const Image::Rect r = GetScreenRect();
    // Marker values 0 and 1 lie on the edges of the field, so the 5 x 5 box centred there reaches
    // past it by up to two pixels.
    const int32_t x = RoundGui(r.x + double(r.width) * markerX);
    const int32_t y = r.y + RoundGui((1.0 - double(markerY)) * r.height);
    DrawMarker(context, cb, Image::Rect{x - 2, y - 2, 5, 5});
}

ColorSlider::ColorSlider() : ColorGradient(8, 90)
{
    markerY = 1.0f;
}

ColorSlider::~ColorSlider() {}

uint32_t ColorSlider::GradientPixel(float, float y) const
{
    const int32_t channel = ValidChannel(selected);
    float c[6];
    std::copy(channels, channels + 6, c);
    c[channel] = y;
    // The hue strip ignores the current saturation and value and shows pure hues; otherwise a
    // black or grey colour would make it one flat tone with nothing to choose from.
    if (channel == 0) {
        c[1] = 1.0f;
        c[2] = mode == kColorModeHsl ? 0.5f : 1.0f;
    } else if (channel == 1) {
        // Keeps the saturation strip readable for dark colours: a value of 0.1 is painted as 0.32,
        // while 0.8 stays. This changes the picture alone, not the channel.
        c[2] = std::max(c[2], 0.32f);
    }
    uint8_t rgb[3];
    ColorChannelsToBytes(c, channel < 3, mode, rgb);
    return Image::MakePixel(rgb[0], rgb[1], rgb[2], 255);
}

void ColorSlider::PlaceMarker() { markerY = channels[ValidChannel(selected)]; }

// The strip has one dimension, so sideways movement during a drag has no effect.
void ColorSlider::DragTo(float, float y)
{
    markerY = y;
    channels[ValidChannel(selected)] = y;
}

void ColorSlider::Draw(CommandBuffer* cb)
{
    GuiContext* context = GetGuiContext();
    if (!context)
        return;
    DrawTexture(cb);
    DrawSliderMarker(cb, context, GetScreenRect(), markerY);
}

// Alpha --------------------------------------------------------------------------------------

AlphaSlider::AlphaSlider() : Widget(nullptr), alpha(1.0f), color(0xFFFFFFFFu)
{
    // 32-pixel squares: light where bit 5 of the row and of the column differ.
    pixels.Resize(64, 64, 0xFF000000u);
    // The texture holds two squares each way, one full period of the pattern, so it repeats
    // without a seam.
    for (int32_t i = 0; i < 64; i++)
        for (int32_t j = 0; j < 64; j++)
            pixels.Row(i)[j] = ((i ^ j) & 32) ? 0xFFC0C0C0u : 0xFF404040u;
}

AlphaSlider::~AlphaSlider() {}

// The pattern never changes after construction, so this one upload is enough; the colour is drawn
// over it as a separate quad.
void AlphaSlider::OnCreate(RenderDevice* device)
{
    texture = MakeTexture(device, 64, 64, false);
    UploadTexture(this, texture.Get(), pixels);
}

void AlphaSlider::Draw(CommandBuffer* cb)
{
    GuiContext* context = GetGuiContext();
    if (!context)
        return;
    const Image::Rect r = GetScreenRect();
    // Width spans the texture once and height in proportion, which keeps the squares square: a
    // strip 30 wide and 300 high runs v to 10. A zero width avoids the division.
    const float vMax = r.width > 0 ? float(r.height) / float(r.width) : 1.0f;
    DrawQuad(context, cb, r, texture.Get(), vMax, 0xFFFFFFFFu, 0xFFFFFFFFu);
    context->BindGuiProgram(cb);
    // The overlay fades from opaque at the top to clear at the bottom, in line with the marker,
    // where alpha 1 is at the top.
    DrawQuad(context, cb, r, nullptr, 1.0f, color | 0xFF000000u, color & 0x00FFFFFFu);
    DrawSliderMarker(cb, context, r, alpha);
}

void AlphaSlider::OnMouseButton(int32_t button, bool down) { PressToDrag(this, button, down); }

void AlphaSlider::OnMouseMove(int32_t, int32_t y)
{
    if (!HasCapture() || rect.height <= 0)
        return;
    alpha = Clamp01(1.0f - float(y) / float(rect.height));
    // The byte in the colour has to follow the float: Draw places the marker by alpha, but the
    // dialog reads alpha from the colour's top byte.
    color = (color & 0x00FFFFFFu) | uint32_t(Image::UnitFloatToByte(alpha)) << 24;
    Invalidate();
    OnChange(this);
}
