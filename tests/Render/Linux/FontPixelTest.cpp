// Text drawn through a command buffer on Mesa, read back and compared with
// the picture the Python model of the layout composes from the same glyph
// images: DejaVu Sans with nearest filtering and snapping, a distance-field
// DejaVu Sans through the five-tap shader, and a GUI-like frame of clipped
// quads and text in both fonts.
#include "tests/Render/Linux/DeviceFixture.h"

#include "Render/CommandBuffer.h"
#include "Render/Font.h"
#include "tests/Render/FontTestSupport.h"

#include <cstdlib>
#include <sstream>

static const char kQuadVertex[] = "attribute vec3 pos;\nattribute vec4 color;\nvarying vec4 c;\nuniform vec2 viewSize;\n"
                                  "void main() { c = color;\n"
                                  "  gl_Position = vec4(pos.x * 2.0 / viewSize.x - 1.0, 1.0 - pos.y * 2.0 / viewSize.y,"
                                  " 0.0, 1.0); }\n";
static const char kQuadFragment[] = "varying vec4 c;\nvoid main() { gl_FragColor = c; }\n";

static const int32_t kWidth = 256, kHeight = 128;
static const int32_t kPlainSize = 16, kFieldSize = 20;

// Colours as bytes R, G, B, A.
struct Rgba {
    uint8_t r, g, b, a;
    uint32_t Word() const { return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24; }
    std::string Text() const
    {
        return std::to_string(r) + " " + std::to_string(g) + " " + std::to_string(b) + " " + std::to_string(a);
    }
};

// Records a frame into the command buffer and the same frame as the
// model's scene lines.
class FrameRecorder {
public:
    FrameRecorder(CommandBuffer& commandBuffer, RenderProgram* quadProgram)
        : cb(commandBuffer), quads(quadProgram)
    {
    }

    void Clear(Rgba c)
    {
        cb.SetClearColor(c.Word());
        cb.Clear(kClearColor);
        scene << "clear " << int(c.r) << " " << int(c.g) << " " << int(c.b) << "\n";
        scene << "clip 0 0 " << kWidth << " " << kHeight << "\n";
    }

    void Quad(int32_t x, int32_t y, int32_t w, int32_t h, Rgba c)
    {
        cb.SetProgram(quads);
        cb.SetUniformVec2("viewSize", Geom::Vec2{ float(kWidth), float(kHeight) });
        cb.SetBlendMode(0);
        cb.SetDepthTest(0);
        cb.DrawSolidQuad(x, y, w, h, c.Word());
        scene << "quad " << x << " " << y << " " << w << " " << h << " " << c.Text() << "\n";
    }

    void PushClip(const Image::Rect& r)
    {
        cb.PushClipRect(r, false);
        NoteClip();
    }

    void PopClip()
    {
        cb.PopClipRect();
        NoteClip();
    }

    void Text(Font& font, int32_t size, const char* text, float x, float y, float s, Rgba c)
    {
        font.SetColorRGBA8(c.Word());
        font.DrawText(&cb, text, Geom::Vec2{ x, y }, Geom::Vec2{ s, s });
        scene << "text " << size << ":" << (font.distanceField ? 1 : 0) << " " << x << " " << y << " " << s << " " << s
              << " " << c.Text() << " " << (font.GetColorCodesEnabled() ? 1 : 0) << " " << HexText(text) << "\n";
    }

    std::ostringstream scene;

private:
    // An empty clip rectangle switches clipping off.
    void NoteClip()
    {
        Image::Rect r = cb.GetClipRect();
        if (r.width <= 0 || r.height <= 0)
            r = Image::Rect{ 0, 0, kWidth, kHeight };
        scene << "clip " << r.x << " " << r.y << " " << r.width << " " << r.height << "\n";
    }

    CommandBuffer& cb;
    RenderProgram* quads;
};

class FontPixels : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(LoadDejaVuSource(kPlainSize, false, plainSource));
        ASSERT_TRUE(LoadDejaVuSource(kFieldSize, true, fieldSource));
        UseBackBuffer(kWidth, kHeight);
        ASSERT_TRUE(plain.Init(&plainSource, device.get(), Font::kOptionNearest));
        ASSERT_TRUE(field.Init(&fieldSource, device.get(), 0));
        Geom::Mat4 pixels{ { { 2.0f / kWidth, 0, 0, 0 }, { 0, -2.0f / kHeight, 0, 0 }, { 0, 0, 1, 0 }, { -1, 1, 0, 1 } } };
        plain.SetTransform(pixels);
        field.SetTransform(pixels);
        quadProgram = BuildProgram(kQuadVertex, kQuadFragment);
        ASSERT_NE(quadProgram.Get(), nullptr);
        cb.SetDevice(device.get(), false);
        cb.BeginFrame(false);
    }

    void TearDown() override
    {
        cb.SetDevice(nullptr, false);
        plainFont = nullptr;
        fieldFont = nullptr;
        quadProgram = nullptr;
        DeviceTest::TearDown();
    }

    // Ends the frame, reads it back and compares every pixel the model does
    // not mark as sampling a distance near a threshold; a channel may be one
    // step off where blending rounds differently. More pixels that differ
    // from the background must be compared than are left out.
    void ExpectModelPicture(FrameRecorder& frame, Rgba background)
    {
        ASSERT_TRUE(cb.EndFrame(false));
        Image::Bitmap result;
        ASSERT_TRUE(device->ReadFrameBufferPixels(0, 0, kWidth, kHeight, result));
        const uint8_t back[3] = { background.r, background.g, background.b };
        PictureComparison c = CompareWithModelPicture(
            result,
            RunTextModel("picture " + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n" + frame.scene.str()),
            kWidth, kHeight, back);
        ASSERT_TRUE(c.modelGavePicture) << "the model gave no picture";
        EXPECT_EQ(c.mismatches, 0);
        EXPECT_GT(c.inked, c.skipped) << "too few pixels compared";
        EXPECT_GT(c.inked, 500);
    }

    Image::Font plainSource, fieldSource;
    // The fonts' resources must go before the device does.
    RefPtr<Font> plainFont = new Font(), fieldFont = new Font();
    Font& plain = *plainFont;
    Font& field = *fieldFont;
    RefPtr<RenderProgram> quadProgram;
    CommandBuffer cb;
};

TEST_P(FontPixels, PlainTextMatchesTheModel)
{
    FrameRecorder frame(cb, quadProgram.Get());
    const Rgba background{ 20, 30, 40, 255 };
    frame.Clear(background);
    const Rgba white{ 255, 255, 255, 255 }, amber{ 255, 190, 60, 200 };
    frame.Text(plain, kPlainSize, "AVATAR To WAVE, Yonder LT", 2, 1, 1, white);
    frame.Text(plain, kPlainSize, "fjord typography: jumps!", 3.7f, 20.4f, 1, amber);
    plain.EnableColorCodes(true);
    frame.Text(plain, kPlainSize, "#FF4020red ##2 #40FF40green#F0xblue #", -1.6f, 40, 1, white);
    plain.EnableColorCodes(false);
    frame.Text(plain, kPlainSize, "Big Wave", 10, 60, 2, amber);
    frame.Text(plain, kPlainSize, "{[(@)]} 0123456789 ~|", 140.5f, 100.9f, 1, white);
    ExpectModelPicture(frame, background);
}

TEST_P(FontPixels, DistanceFieldTextMatchesTheModelAwayFromThresholds)
{
    FrameRecorder frame(cb, quadProgram.Get());
    const Rgba background{ 200, 200, 210, 255 };
    frame.Clear(background);
    frame.Text(field, kFieldSize, "Outlined AVATAR", 4, 2, 1, Rgba{ 30, 60, 200, 255 });
    frame.Text(field, kFieldSize, "Wolf & Yak", 6, 40, 2, Rgba{ 250, 250, 250, 255 });
    ExpectModelPicture(frame, background);
}

TEST_P(FontPixels, GuiFrameOfClippedQuadsAndTextMatchesTheModel)
{
    FrameRecorder frame(cb, quadProgram.Get());
    const Rgba background{ 48, 48, 52, 255 };
    frame.Clear(background);
    frame.Quad(0, 0, kWidth, 22, Rgba{ 70, 80, 110, 255 });
    frame.Text(plain, kPlainSize, "File  Edit  View  Tools", 4, 2, 1, Rgba{ 240, 240, 240, 255 });
    // A panel whose content is clipped at its edges.
    frame.PushClip(Image::Rect{ 10, 30, 120, 60 });
    frame.Quad(0, 0, kWidth, kHeight, Rgba{ 30, 32, 36, 255 });
    frame.Text(plain, kPlainSize, "Properties of the selected brush", 6, 28, 1, Rgba{ 255, 220, 120, 255 });
    frame.PushClip(Image::Rect{ 100, 50, 100, 60 });
    frame.Quad(90, 40, 60, 30, Rgba{ 200, 40, 40, 255 });
    frame.Text(field, kFieldSize, "Clip", 96, 48, 1, Rgba{ 255, 255, 255, 255 });
    frame.PopClip();
    frame.Text(field, kFieldSize, "Outline", 14, 60, 1, Rgba{ 120, 220, 255, 255 });
    frame.PopClip();
    frame.PushClip(Image::Rect{ 140, 30, 110, 90 });
    frame.Quad(150, 40, 90, 70, Rgba{ 60, 120, 60, 255 });
    plain.EnableColorCodes(true);
    frame.Text(plain, kPlainSize, "OK #FF0000Cancel", 152, 90, 1, Rgba{ 255, 255, 255, 255 });
    plain.EnableColorCodes(false);
    frame.PopClip();
    frame.Text(plain, kPlainSize, "Ready.", 2, 108, 1, Rgba{ 160, 160, 160, 255 });
    ExpectModelPicture(frame, background);
}

INSTANTIATE_DEVICE_TESTS(FontPixels);
