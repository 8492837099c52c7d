// The widgets inside the colour dialog: the swatch that shows a colour half
// opaque, the square field and the slider that show the dialog's channels as
// a two- and a one-dimensional gradient, and the alpha slider over a
// checkerboard. The field and the slider read and write the dialog's six
// channels through pointers (hue / 360, saturation, value or lightness, red,
// green, blue, all 0..1 and sRGB) and follow its selected channel; the
// dialog rebuilds their gradients when the channel or the mode changes.
// Colours are packed 0xAABBGGRR; the gradients are kept as bitmaps (pixel
// words 0xAARRGGBB) and uploaded whole into textures made in OnCreate.
// Main thread only.
#pragma once

#include "Core/Containers/Delegate.h"
#include "Core/Containers/RefCounted.h"
#include "Gui/Widget.h"
#include "Image/Bitmap.h"

#include <cstdint>

class GuiContext;
class RenderTexture;

// Colour modes of the dialog.
enum ColorPickerMode : uint8_t {
    kColorModeHsv = 0,
    kColorModeHsl = 1,
};

// The packed colour's bytes.
inline uint8_t PackedRed(uint32_t c) { return uint8_t(c); }
inline uint8_t PackedGreen(uint32_t c) { return uint8_t(c >> 8); }
inline uint8_t PackedBlue(uint32_t c) { return uint8_t(c >> 16); }
inline uint8_t PackedAlpha(uint32_t c) { return uint8_t(c >> 24); }
inline uint32_t PackColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
}

// The red, green and blue bytes of the channels: from hue, saturation and
// value or lightness when fromHue, else from red, green and blue.
void ColorChannelsToBytes(const float channels[6], bool fromHue, uint8_t mode, uint8_t rgb[3]);
// After channel `selected` was changed: hue 0-2 recompute red, green and
// blue; 3-5 recompute hue, saturation and value or lightness from the
// rounded bytes.
void ColorChannelsFollow(float channels[6], int32_t selected, uint8_t mode);

class ColorSwatch : public Widget {
public:
    ColorSwatch();
    ~ColorSwatch() override;
    void Draw(CommandBuffer* cb) override;
    void OnMouseButton(int32_t button, bool down) override;

    Delegate<void(ColorSwatch*)> OnClick;
    uint32_t color;
};

// The field and the slider: a gradient texture of the dialog's channels
// with a marker, dragged with button 1 while captured.
class ColorGradient : public Widget {
public:
    ColorGradient(int32_t textureWidth, int32_t textureHeight);
    ~ColorGradient() override;
    void OnCreate(RenderDevice* device) override;
    void OnMouseButton(int32_t button, bool down) override;
    void OnMouseMove(int32_t x, int32_t y) override;

    // Refills the bitmap from the channels, places the marker on the
    // current values and uploads the bitmap when the texture exists.
    void Rebuild();

    Delegate<void(ColorGradient*)> OnChange;
    float* channels;   // the dialog's six
    int32_t* selected; // the dialog's selected channel
    RefPtr<RenderTexture> texture;
    Image::Bitmap pixels;
    float markerX, markerY;
    uint8_t mode;

protected:
    // The pixel word at x, y in 0..1 (y upwards).
    virtual uint32_t GradientPixel(float x, float y) const = 0;
    virtual void PlaceMarker() = 0;
    // A drag to x, y in 0..1 (y upwards), already clamped.
    virtual void DragTo(float x, float y) = 0;
    void DrawTexture(CommandBuffer* cb);
};

class ColorField : public ColorGradient {
public:
    ColorField();
    ~ColorField() override;
    void Draw(CommandBuffer* cb) override;
    // Stays square: a size whose sides differ becomes the smaller square.
    void SetSize(int32_t w, int32_t h) override;

    // The channels on the field's x and y axes for a selected channel.
    static int32_t AxisX(int32_t selected);
    static int32_t AxisY(int32_t selected);

protected:
    uint32_t GradientPixel(float x, float y) const override;
    void PlaceMarker() override;
    void DragTo(float x, float y) override;
};

class ColorSlider : public ColorGradient {
public:
    ColorSlider();
    ~ColorSlider() override;
    void Draw(CommandBuffer* cb) override;

protected:
    uint32_t GradientPixel(float x, float y) const override;
    void PlaceMarker() override;
    void DragTo(float x, float y) override;
};

class AlphaSlider : public Widget {
public:
    AlphaSlider();
    ~AlphaSlider() override;
    void OnCreate(RenderDevice* device) override;
    void Draw(CommandBuffer* cb) override;
    void OnMouseButton(int32_t button, bool down) override;
    void OnMouseMove(int32_t x, int32_t y) override;

    Delegate<void(AlphaSlider*)> OnChange;
    RefPtr<RenderTexture> texture;
    Image::Bitmap pixels; // the checkerboard
    float alpha;
    uint32_t color;
};

// Draws the marker of a slider: a bar of height 5 across the rect, 2 pixels
// wider on each side, centred on the value (1 at the top).
void DrawSliderMarker(CommandBuffer* cb, GuiContext* context, const Image::Rect& screen, float value);
