// The colour dialog's gradient field, channel slider and alpha slider drawn
// on Mesa: the uploaded gradients read back equal to the bitmaps they were
// built from (drawn at texture size, linear filtering hits texel centres),
// and the alpha slider shows the 32-pixel checkerboard under a colour that
// fades from opaque at the top to transparent at the bottom.
#include "tests/Render/Linux/DeviceFixture.h"

#include "Gui/ColorPickerParts.h"
#include "Gui/GuiContext.h"
#include "Image/ImageModule.h"
#include "Render/CommandBuffer.h"

#include <cstdlib>

class ColorPickerPixels : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        ImageInit();
        UseBackBuffer(kSize, kSize);
        cb = new CommandBuffer();
        cb->SetDevice(device.get(), false);
        gui = new GuiContext(false);
        gui->Init(cb.Get(), nullptr, nullptr);
        gui->softwareCursor = false;
        gui->SetSize(kSize, kSize);
        gui->SetProjection(Geom::Mat4::Ortho(0, 0, float(kSize), float(kSize), -1, 1));
    }
    void TearDown() override
    {
        gui = nullptr;
        cb = nullptr;
        ImageShutdown();
        DeviceTest::TearDown();
    }

    static constexpr int32_t kSize = 200;
    RefPtr<CommandBuffer> cb;
    RefPtr<GuiContext> gui;
};

static int32_t Channel(uint32_t pixel, int32_t shift) { return int32_t((pixel >> shift) & 0xFF); }

TEST_P(ColorPickerPixels, GradientsAndCheckerboardReadBack)
{
    float channels[6] = {0.3f, 0.8f, 0.9f, 0.0f, 0.0f, 0.0f};
    ColorChannelsFollow(channels, 0, kColorModeHsv);
    int32_t selected = 1;  // saturation: the field shows hue across, value upwards
    ColorField* field = new ColorField();
    ColorSlider* slider = new ColorSlider();
    for (ColorGradient* gradient : {static_cast<ColorGradient*>(field), static_cast<ColorGradient*>(slider)}) {
        gradient->channels = channels;
        gradient->selected = &selected;
    }
    field->rect = Image::Rect{0, 0, 90, 90};
    slider->rect = Image::Rect{100, 0, 8, 90};
    AlphaSlider* alpha = new AlphaSlider();
    alpha->rect = Image::Rect{120, 100, 64, 64};
    alpha->color = 0xFF000000u;
    for (Widget* w : {static_cast<Widget*>(field), static_cast<Widget*>(slider), static_cast<Widget*>(alpha)})
        gui->GetRoot()->AddChild(w, 0.0f, -1);

    cb->BeginFrame(false);
    cb->SetClearColor(0xFF000000u);
    cb->Clear(kClearColor);
    cb->SetBlendMode(1);
    cb->SetDepthTest(0);
    gui->Render();
    ASSERT_NE(field->texture.Get(), nullptr);
    ASSERT_NE(slider->texture.Get(), nullptr);
    ASSERT_NE(alpha->texture.Get(), nullptr);
    ASSERT_TRUE(cb->EndFrame(false));
    Image::Bitmap pixels;
    ASSERT_TRUE(device->ReadFrameBufferPixels(0, 0, kSize, kSize, pixels));

    // The markers invert what lies below them: the field's 5 x 5 square
    // around (hue, value) and the slider's bar at the saturation.
    const int32_t markerX = RoundGui(90.0 * channels[0]), markerY = RoundGui((1.0 - channels[2]) * 90.0);
    const int32_t barY = RoundGui((1.0 - channels[1]) * 90.0);
    int32_t mismatches = 0;
    auto compare = [&](uint32_t shown, uint32_t built) {
        for (int32_t shift : {0, 8, 16})
            mismatches += Channel(shown, shift) != Channel(built, shift);
    };
    for (int32_t y = 0; y < 90; y++) {
        for (int32_t x = 0; x < 90; x++) {
            if (std::abs(x - markerX) <= 3 && std::abs(y - markerY) <= 3)
                continue;
            compare(pixels.Row(y)[x], field->pixels.Row(y)[x]);
        }
        for (int32_t x = 0; x < 8 && std::abs(y - barY) > 3; x++)
            compare(pixels.Row(y)[100 + x], slider->pixels.Row(y)[x]);
    }
    EXPECT_EQ(mismatches, 0);

    // Black over the checkerboard, its alpha falling linearly downwards;
    // the marker bar of alpha 1 lies on the top rows.
    int32_t far = 0;
    for (int32_t y = 3; y < 64; y++) {
        for (int32_t x = 0; x < 64; x++) {
            const int32_t checker = ((x ^ y) & 32) ? 0xC0 : 0x40;
            const double shown = checker * (y + 0.5) / 64.0;
            const uint32_t p = pixels.Row(100 + y)[120 + x];
            for (int32_t shift : {0, 8, 16})
                far += std::abs(Channel(p, shift) - shown) > 3.0;
        }
    }
    EXPECT_EQ(far, 0);
}

INSTANTIATE_DEVICE_TESTS(ColorPickerPixels);
