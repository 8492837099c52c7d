// A command buffer replayed onto the OpenGL render device on Mesa: clears,
// solid quads, a converted quad list and a clip rectangle, read back as
// pixels.
#include "tests/Render/Linux/DeviceFixture.h"

#include "Render/CommandBuffer.h"

#include <cstring>

using CommandBufferPixels = DeviceTest;

// The arithmetic maps pixels counted from the top left to clip space: with viewSize 32, x = 0, 16,
// 32 become -1, 0, 1, while y runs the other way, so y = 0 is the top edge at 1.
static const char kVertex[] = "attribute vec3 pos;\nattribute vec4 color;\nvarying vec4 c;\nuniform vec2 viewSize;\n"
                              "void main() { c = color;\n"
                              "  gl_Position = vec4(pos.x * 2.0 / viewSize.x - 1.0, 1.0 - pos.y * 2.0 / viewSize.y,"
                              " 0.0, 1.0); }\n";
static const char kFragment[] = "varying vec4 c;\nvoid main() { gl_FragColor = c; }\n";

// Colour words are bytes R, G, B, A; read-back pixels are 0xAARRGGBB.
static const uint32_t kRed = 0xFF0000FFu, kGreen = 0xFF00FF00u, kBlue = 0xFFFF0000u, kBlack = 0xFF000000u;
// Green and black read the same in either byte order, so only red and blue need a separate
// read-back value.
static const uint32_t kRedPixel = 0xFFFF0000u, kBluePixel = 0xFF0000FFu;

static void WriteCorner(uint8_t* out, float x, float y, uint32_t color)
{
    // Seven floats and one colour word make 32 bytes, which is why the caller steps its pointer by
    // 32 for each corner.
    CommandVertex v{x, y, 0.0f, color, 0.0f, 0.0f, 0.0f, 0.0f};
    std::memcpy(out, &v, sizeof(v));
}

TEST_P(CommandBufferPixels, ReplayedBatchDrawsQuadsInsideTheClipRectangle)
{
    UseBackBuffer(32, 32);
    RefPtr<RenderProgram> program(BuildProgram(kVertex, kFragment));
    ASSERT_NE(program.Get(), nullptr);

    CommandBuffer cb;
    cb.SetDevice(device.get(), false);
    cb.BeginFrame(false);
    cb.SetClearColor(kBlack);
    cb.Clear(kClearColor);
    cb.SetProgram(program.Get());
    cb.SetUniformVec2("viewSize", Geom::Vec2{32, 32});
    cb.SetBlendMode(0);
    cb.SetDepthTest(0);
    ASSERT_TRUE(cb.DrawSolidQuad(2, 2, 6, 6, kRed));
    // The four corners are written in order around the quad, from the top left clockwise, straight
    // into the buffer's own storage.
    uint8_t* quad = cb.BeginPrimitives(kCmdQuads, 4);
    ASSERT_NE(quad, nullptr);
    WriteCorner(quad, 24, 0, kBlue);
    WriteCorner(quad + 32, 32, 0, kBlue);
    WriteCorner(quad + 64, 32, 8, kBlue);
    WriteCorner(quad + 96, 24, 8, kBlue);
    // Set after the red and blue quads are recorded, so it must cut only the green one, down to
    // pixels 16 to 23.
    cb.SetClipRect(Image::Rect{16, 16, 8, 8});
    ASSERT_TRUE(cb.DrawSolidQuad(0, 0, 32, 32, kGreen));
    ASSERT_TRUE(cb.EndFrame(false));

    Image::Bitmap result;
    ASSERT_TRUE(device->ReadFrameBufferPixels(0, 0, 32, 32, result));
    struct Probe {
        int32_t x, y;
        uint32_t pixel;
    };
    // Probes sit on both sides of each edge: red covers 2 to 7, so 7,7 is red and 8,8 black. Alpha
    // is forced to 255 so only colour is compared.
    for (const Probe& p : {Probe{4, 4, kRedPixel}, {7, 7, kRedPixel}, {8, 8, kBlack}, {28, 4, kBluePixel}, {20, 20, kGreen},
                           {16, 16, kGreen}, {24, 24, kBlack}, {12, 20, kBlack}, {30, 30, kBlack}})
        EXPECT_EQ(result.Row(p.y)[p.x] | 0xFF000000u, p.pixel) << p.x << "," << p.y;
}

INSTANTIATE_DEVICE_TESTS(CommandBufferPixels);
