// Textures of the render device on Mesa: creation limits and the memory
// estimate, allocation and upload of every format, level sizes, the raw
// rectangle uploads, read-backs (OpenGL's bottom-up rows turned top-down),
// and the CPU unpack path of compressed levels against Mesa's own S3TC and
// RGTC decoding of blocks our encoder made from a real image.
#include "tests/Render/Linux/DeviceFixture.h"

#include "Core/Base/Half.h"
#include "Core/IO/File.h"
#include "Image/BlockEncode.h"
#include "Image/HalfBitmap.h"
#include "Image/PngRead.h"
#include "Render/BlockUnpack.h"
#include "Render/TextureGLES20.h"
#include "tests/Render/Linux/QuadDrawer.h"

#include <climits>
#include <cstring>
#include <vector>

// Runs texture calls on a real device and checks what comes out. Creating a texture leaves it
// bound to the active unit, and the upload, filter and wrap calls then act on that bound texture
// rather than taking one as an argument, so the order of creation matters. Results are observed
// through frame buffer read-backs, upload statistics, the texture's allocation masks or a recorder
// of OpenGL calls. For compressed data, LoadRock supplies an image, EncodeLevel turns it into
// blocks, DrawCompressed renders them on two differently configured devices, and ExpectedReason
// decides which pixel differences are acceptable.
class TextureTest : public DeviceTest {
protected:
    // A back buffer of the size cleared to below, with its top rows (in the
    // device's y-down rectangles) cleared to band through the scissor.
    void PaintTopBand(int32_t width, int32_t height, int32_t rows, const Image::Color& band,
                      const Image::Color& below)
    {
        UseBackBuffer(width, height);
        device->SetClearColor(below);
        device->Clear(kClearColor);
        // Scissor rectangles count y downwards, so y = 0 with this height covers the top rows. The
        // clear to the lower colour has to come first, or it would wipe out the band.
        device->SetScissor(Image::Rect{ 0, 0, width, rows });
        device->SetClearColor(band);
        device->Clear(kClearColor);
        // Opens the scissor to the full buffer again; otherwise later clears would still be
        // clipped to the band.
        device->SetScissor(Image::Rect{ 0, 0, width, height });
    }
};
INSTANTIATE_DEVICE_TESTS(TextureTest);

using Calls = std::vector<std::string>;

// The cast is unchecked, so the texture must come from the OpenGL device. Tests use it to reach
// the allocation masks and the OpenGL name, which the base type is not used for here.
static TextureGLES20* AsGl(RenderTexture* texture)
{
    return static_cast<TextureGLES20*>(texture);
}

TEST_P(TextureTest, CreationChecksSizesAndEstimatesMemory)
{
    // In each of these four calls one size is out of range and the other arguments are ordinary,
    // so a null result can be put down to that size: too wide, no depth, no width, too many
    // layers.
    EXPECT_EQ(device->CreateTexture(kTexture2D, 16385, 1, kFormatRgba, 1), nullptr);
    EXPECT_EQ(device->CreateTexture(kTexture2D, 4, 4, kFormatRgba, 0), nullptr);
    EXPECT_EQ(device->CreateTexture(kTexture2D, 0, 4, kFormatRgba, 1), nullptr);
    EXPECT_EQ(device->CreateTexture(kTexture2DArray, 4, 4, kFormatRgba, 257), nullptr);

    RefPtr<RenderTexture> cube = device->CreateTexture(kTextureCube, 16, 16, kFormatRgba, 1);
    ASSERT_NE(cube.Get(), nullptr);
    // The estimate matches the base level times 1.34 for the mip chain, rounded down per face: 16
    // * 16 * 4 = 1024 bytes, 1372 with mips, times 6 faces gives 8232.
    EXPECT_EQ(cube->GetMemorySize(), 8232u);
    EXPECT_EQ(device->GetBoundTexture(0), cube.Get());
    EXPECT_EQ(device->GetActiveTextureUnit(), 0);
    String description;
    cube->GetDescription(description);
    EXPECT_STREQ(description.CStr(), "16 x 16 cube rgba");

    // Format 99 is not a known format; creation still succeeds and the description shows that it
    // fell back to rgba.
    RefPtr<RenderTexture> volume = device->CreateTexture(kTexture3D, 4, 4, 99, 3);
    ASSERT_NE(volume.Get(), nullptr);
    volume->GetDescription(description);
    EXPECT_STREQ(description.CStr(), "4 x 4 x 3 3d rgba");
    // Rounding happens per slice, before the multiplication: 4 * 4 * 4 = 64 bytes times 1.34 is
    // 85.76, so 85 for each of 3 slices. Rounding the total instead would give 257, not 255.
    EXPECT_EQ(volume->GetMemorySize(), 3u * 85u);
    // A depth other than 1 means nothing for a 2D texture and is replaced by 1 instead of being
    // refused.
    RefPtr<RenderTexture> flat = device->CreateTexture(kTexture2D, 4, 4, kFormatRgba, 9);
    EXPECT_EQ(flat->GetDepth(), 1);

    // Compressed formats are estimated at their real size only when the
    // driver takes them.
    RefPtr<RenderTexture> dxt = device->CreateTexture(kTexture2D, 64, 64, kFormatDxt1, 1);
    // With driver support the base level is 64 * 64 / 2 = 2048 bytes, and 1.34 times that is 2744.
    // Without it the level counts as four bytes a texel: 16384 bytes, giving 21954.
    EXPECT_EQ(dxt->GetMemorySize(), device->dxtSupported ? 2744u : 21954u);
    dxt->GetDescription(description);
    EXPECT_STREQ(description.CStr(), "64 x 64 2d dxt1");
}

TEST_P(TextureTest, LevelSizesFollowTheShift)
{
    RefPtr<RenderTexture> wide = device->CreateTexture(kTexture2D, 8, 1, kFormatRgba, 1);
    Image::Bitmap one(1, 1);
    // Level 3 of an 8 x 1 texture is 8 >> 3 = 1 wide; the height has already shifted to 0 and is
    // held at 1. At level 4 both sides shift to 0, so the level does not exist.
    EXPECT_TRUE(device->SetTextureData(3, one, -1));
    EXPECT_FALSE(device->SetTextureData(4, one, -1));
    // Creating this texture rebinds the unit, so the calls below no longer reach the 8 x 1 one.
    RefPtr<RenderTexture> square = device->CreateTexture(kTexture2D, 4, 4, kFormatRgba, 1);
    EXPECT_FALSE(device->SetTextureData(4, one, -1));
    // Level 1 exists but is 2 x 2, so a 1 x 1 bitmap is refused for its size. Level 2 is 4 >> 2 =
    // 1 on both sides and takes it.
    EXPECT_FALSE(device->SetTextureData(1, one, -1));
    EXPECT_TRUE(device->SetTextureData(2, one, -1));
    EXPECT_FALSE(device->SetTextureData(-1, one, -1));
    // The mask has one bit per level: only bit 2 is set, which also shows that the refused uploads
    // allocated nothing.
    EXPECT_EQ(AsGl(square.Get())->allocated[0], 4u);
}

TEST_P(TextureTest, OperationsNeedABoundTexture)
{
    device->UnbindTexture(0);
    Image::Bitmap one(1, 1);
    uint32_t texel = 0;
    // Recording starts after the unbind, so the calls that one makes do not count against the
    // check at the end.
    GlCallRecorder gl;
    EXPECT_FALSE(device->SetTextureData(0, one, -1));
    EXPECT_FALSE(device->SetTextureRect(0, Image::Rect{ 0, 0, 1, 1 }, &texel, -1));
    EXPECT_FALSE(device->SetCompressedTextureData(0, 8, &texel, -1));
    EXPECT_FALSE(device->CopyTextureData(0, Image::Rect{ 0, 0, 1, 1 }, -1));
    EXPECT_FALSE(device->CopyFrameBufferToTexture(0, -1));
    EXPECT_FALSE(device->GenerateMipmaps());
    EXPECT_FALSE(device->SetTextureFilter(true, 1));
    EXPECT_FALSE(device->SetTextureAnisotropy(2));
    EXPECT_FALSE(device->SetTextureCompare(true));
    EXPECT_FALSE(device->SetTextureWrap(true, true));
    // Units run from 0 to 15, so 16 is the first index that must be refused.
    EXPECT_FALSE(device->SetActiveTextureUnit(16));
    EXPECT_FALSE(device->BindTexture(kTexture2D, 16, nullptr));
    EXPECT_FALSE(device->UnbindTexture(16));
    EXPECT_EQ(device->GetBoundTexture(16), nullptr);
    // Refusals have to be decided before OpenGL is touched; a call made with nothing bound would
    // change the state of texture name 0 or raise an OpenGL error.
    EXPECT_TRUE(gl.calls.empty());
}

// Each format allocates from an empty bitmap; only the byte formats take
// bitmap texels, and those read back unchanged through a frame buffer.
TEST_P(TextureTest, EveryFormatAllocatesAndByteFormatsUploadBitmaps)
{
    Image::Bitmap bitmap(4, 2);
    // Gives the eight texels different values, so a swapped row, column or channel shows up. Texel
    // x = 3, y = 1 is 0x80B46404: alpha 128, red 180, green 100, blue 4.
    for (int32_t y = 0; y < 2; y++)
        for (int32_t x = 0; x < 4; x++)
            bitmap.Row(y)[x] = 0x80000000u | uint32_t(x * 60) << 16 | uint32_t(y * 100) << 8 | uint32_t(x + y);
    UseBackBuffer(4, 2);
    RenderFrameBuffer* target = device->CreateFrameBuffer();
    for (int32_t format = 0; format < kFormatCount; format++) {
        RefPtr<RenderTexture> texture = device->CreateTexture(kTexture2D, 4, 2, format, 1);
        ASSERT_NE(texture.Get(), nullptr) << format;
        EXPECT_TRUE(device->SetTextureData(0, Image::Bitmap(), -1)) << format;
        EXPECT_EQ(AsGl(texture.Get())->allocated[0], 1u) << format;
        // This leans on the order of the format enumeration: everything up to kFormatBc5 and
        // everything from kFormatRgbaSrgb on takes bitmap texels, with R8 and RG8 as the
        // exceptions in between. A format inserted elsewhere in the list needs this line looked at
        // again.
        bool bytes = format <= kFormatBc5 || format == kFormatR8 || format == kFormatRg8 || format >= kFormatRgbaSrgb;
        bool compressed = (IsDxtFormat(format) && device->dxtSupported) || IsRgtcFormat(format);
        EXPECT_EQ(device->SetTextureData(0, bitmap, -1), bytes) << format;
        // Formats without all four channels cannot return the whole pixel word, and compressed
        // ones do not keep texels exactly, so for these only the upload result is checked.
        if (!bytes || compressed || format == kFormatRgb || format == kFormatRgbSrgb || format == kFormatR8 ||
            format == kFormatRg8)
            continue;
        if (IsDxtFormat(format))
            continue; // decoded on the CPU: the fallback storage is not compared here
        AttachAndBind(target, texture.Get(), -1);
        ASSERT_TRUE(device->CheckFrameBuffer()) << format;
        Image::Bitmap back;
        ASSERT_TRUE(device->ReadFrameBufferPixels(0, 0, 4, 2, back));
        // The texture's first row is OpenGL's bottom row, which reads back last.
        for (int32_t y = 0; y < 2; y++)
            for (int32_t x = 0; x < 4; x++)
                EXPECT_EQ(back.Row(1 - y)[x], bitmap.Row(y)[x]) << format << " " << x << "," << y;
        // The frame buffer is reused for the next format while this texture's reference ends with
        // the iteration, so the attachment is taken off first.
        device->DetachAttachment(0);
        device->BindFrameBuffer(nullptr);
    }
    // The frame buffer comes back as a plain pointer that the test owns, unlike the
    // reference-counted textures.
    delete target;
}

TEST_P(TextureTest, SubDataChecksRectanglesAndPacksPitchedRows)
{
    RefPtr<RenderTexture> texture = device->CreateTexture(kTexture2D, 4, 4, kFormatRgba, 1);
    // Source rows are 8 texels apart although the texture is only 4 wide, so code that ignores the
    // pitch picks up wrong texels.
    uint32_t source[4 * 8];
    for (uint32_t i = 0; i < 32; i++)
        source[i] = 0xFF000000u | i * 0x010203u;
    struct Case { Image::Rect rect; bool ok; };
    // The INT_MAX cases catch a bounds test written as x + width: the sum would overflow and could
    // wrap to a negative number that looks in range. An empty rectangle counts as success, a
    // negative size does not.
    for (const Case& c : { Case{ { 0, 0, 4, 4 }, true }, { { 3, 3, 1, 1 }, true }, { { 3, 0, 2, 1 }, false },
                           { { -1, 0, 1, 1 }, false }, { { 0, 0, 1, -1 }, false }, { { INT_MAX, 0, 1, 1 }, false },
                           { { 1, INT_MAX, 1, INT_MAX }, false }, { { 0, 0, 0, 0 }, true } })
        EXPECT_EQ(device->SetTextureSubData(0, c.rect, source, 8, -1), c.ok) << c.rect.x << "," << c.rect.y;

    DeviceStatistics before;
    device->GetStatistics(before);
    EXPECT_TRUE(device->SetTextureSubData(0, Image::Rect{ 1, 1, 2, 3 }, source, 8, -1));
    DeviceStatistics after;
    device->GetStatistics(after);
    // Only the texels of the rectangle count, 24 bytes. Three rows at the full pitch of 8 would
    // have been 96.
    EXPECT_EQ(after.bytesUploaded - before.bytesUploaded, 2 * 3 * 4);

    UseBackBuffer(4, 4);
    RenderFrameBuffer* target = device->CreateFrameBuffer();
    AttachAndBind(target, texture.Get(), -1);
    Image::Bitmap back;
    ASSERT_TRUE(device->ReadFrameBufferPixels(0, 0, 4, 4, back));
    // Source row 0 went to texture row 1, which reads back as row 3 - 1 = 2 because the read-back
    // turns rows over.
    for (int32_t row = 0; row < 3; row++)
        for (int32_t column = 0; column < 2; column++)
            EXPECT_EQ(back.Row(3 - (1 + row))[1 + column], source[row * 8 + column]) << row << "," << column;
    device->BindFrameBuffer(nullptr);
    delete target;
}

TEST_P(TextureTest, RawTexelSizesFollowTheFormat)
{
    struct Case { int32_t format; int64_t bytes; };
    // The byte counts are per texel of the raw data the caller passes, so a wrong entry in the
    // format's size would read too much or too little of the caller's buffer.
    for (const Case& c : { Case{ kFormatRgba16f, 8 }, { kFormatRg8, 2 }, { kFormatR32f, 4 }, { kFormatRgb9E5, 4 } }) {
        RefPtr<RenderTexture> texture = device->CreateTexture(kTexture2D, 2, 2, c.format, 1);
        DeviceStatistics before, after;
        device->GetStatistics(before);
        uint8_t texels[64] = {};
        EXPECT_TRUE(device->SetTextureRect(0, Image::Rect{ 0, 0, 2, 2 }, texels, -1));
        device->GetStatistics(after);
        // The 2 x 2 rectangle has four texels, so RGBA16F must report 32 bytes and RG8 only 8.
        EXPECT_EQ(after.bytesUploaded - before.bytesUploaded, 4 * c.bytes) << c.format;
    }
    // Half floats written raw come back through a half-float read.
    RefPtr<RenderTexture> half = device->CreateTexture(kTexture2D, 2, 1, kFormatRgba16f, 1);
    // Two texels in R, G, B, A order. The 2.0 and -1.0 lie outside 0 to 1, so a path that clamps
    // or goes through bytes cannot return them.
    const uint16_t texels[8] = { FloatToHalf(0.5f), FloatToHalf(2.0f), 0, FloatToHalf(1.0f),
                                 FloatToHalf(-1.0f), 0, FloatToHalf(0.25f), FloatToHalf(1.0f) };
    ASSERT_TRUE(device->SetTextureRect(0, Image::Rect{ 0, 0, 2, 1 }, texels, -1));
    UseBackBuffer(2, 1);
    RenderFrameBuffer* target = device->CreateFrameBuffer();
    AttachAndBind(target, half.Get(), -1);
    Image::HalfBitmap back;
    ASSERT_TRUE(device->ReadFrameBufferPixels(0, 0, 2, 1, back));
    // With a single row the flip changes nothing, so all 16 bytes can be compared at once.
    EXPECT_EQ(std::memcmp(back.Row(0), texels, sizeof texels), 0);
    device->BindFrameBuffer(nullptr);
    delete target;
}

// Clears of scissored bands: the band at the top of the viewport must be
// row 0 of every read-back.
TEST_P(TextureTest, ReadBacksPutTheTopRowFirst)
{
    // Two red rows out of six make the image uneven from top to bottom; equal halves could hide a
    // band of the wrong height.
    PaintTopBand(8, 6, 2, Image::Color{ 255, 0, 0, 255 }, Image::Color{ 0, 0, 255, 255 });

    Image::Bitmap bitmap;
    EXPECT_FALSE(device->ReadFrameBufferPixels(0, 0, 0, 6, bitmap));
    ASSERT_TRUE(device->ReadFrameBufferPixels(0, 0, 8, 6, bitmap));
    for (int32_t y = 0; y < 6; y++)
        EXPECT_EQ(bitmap.Row(y)[3], y < 2 ? 0xFFFF0000u : 0xFF0000FFu) << y;
    // A bitmap whose rows already run bottom-up keeps them.
    ASSERT_TRUE(device->ReadFrameBufferPixels(0, 0, 8, 6, bitmap));
    EXPECT_EQ(bitmap.Row(0)[0], 0xFFFF0000u);

    Image::HalfBitmap half;
    ASSERT_TRUE(device->ReadFrameBufferPixels(0, 0, 8, 6, half));
    for (int32_t y = 0; y < 6; y++) {
        // 0x3C00 is 1.0 as a half float, so full red and blue are expected without any byte
        // rounding.
        EXPECT_EQ(half.Row(y)[2].r, y < 2 ? 0x3C00 : 0) << y;
        EXPECT_EQ(half.Row(y)[2].b, y < 2 ? 0 : 0x3C00) << y;
    }
    EXPECT_FALSE(device->ReadFrameBufferPixels(0, 0, 4, -1, half));
}

TEST_P(TextureTest, ScaledReadBackAveragesBandsTopDown)
{
    // Shrinking 48 rows to 4 averages 12 source rows into one. The band is exactly 12 rows high,
    // so row 0 must be pure white and the others pure black; any grey means a wrong offset or a
    // filter reaching across rows.
    PaintTopBand(64, 48, 12, Image::Color{ 255, 255, 255, 255 }, Image::Color{ 0, 0, 0, 255 });

    Image::Bitmap small;
    ASSERT_TRUE(device->ReadFrameBufferPixelsScaled(0, 0, 64, 48, 8, 4, small));
    ASSERT_EQ(small.width, 8);
    ASSERT_EQ(small.height, 4);
    for (int32_t y = 0; y < 4; y++)
        for (int32_t x = 0; x < 8; x++)
            EXPECT_EQ(small.Row(y)[x], y == 0 ? 0xFFFFFFFFu : 0xFF000000u) << x << "," << y;
    // Growing goes through one read and a scale.
    Image::Bitmap large;
    // Read rectangles count y from the bottom, unlike the scissor: rows 36 to 47 of 48 are the
    // white band at the top.
    ASSERT_TRUE(device->ReadFrameBufferPixelsScaled(0, 36, 64, 12, 128, 24, large));
    EXPECT_EQ(large.width, 128);
    EXPECT_EQ(large.Row(0)[5], 0xFFFFFFFFu);
    EXPECT_FALSE(device->ReadFrameBufferPixelsScaled(0, 0, 64, 48, 0, 4, small));
}

TEST_P(TextureTest, BindingSelectsUnitsAndReappliesAnisotropy)
{
    RefPtr<RenderTexture> texture = device->CreateTexture(kTexture2D, 2, 2, kFormatRgba, 1);
    EXPECT_TRUE(device->SetTextureAnisotropy(-1));
    // The texture's own limit caps the device default, so the default of 8 set below must reach
    // OpenGL as 2.
    texture->SetAnisotropyLimit(2.0f);
    GlCallRecorder gl;
    EXPECT_TRUE(device->BindTexture(kTexture2D, 0, texture.Get()));
    // The texture is already bound to unit 0 and its anisotropy is up to date, so binding it again
    // costs no OpenGL call.
    EXPECT_TRUE(gl.calls.empty());
    // Changing the default makes no call by itself; it makes the next bind go through even though
    // the texture is already in place.
    device->SetDefaultAnisotropy(true, 8.0f);
    EXPECT_TRUE(device->BindTexture(kTexture2D, 0, texture.Get()));
    std::string name = std::to_string(AsGl(texture.Get())->name);
    EXPECT_EQ(gl.calls, (Calls{ "glBindTexture(3553, " + name + ")", "glTexParameterf(3553, 34046, 2)" }));
    gl.Clear();
    EXPECT_TRUE(device->BindTexture(kTexture2D, 6, texture.Get()));
    // 33990 is GL_TEXTURE0 (33984) plus 6. Anisotropy belongs to the texture object, not the unit,
    // so it is not sent a second time.
    EXPECT_EQ(gl.calls, (Calls{ "glActiveTexture(33990)", "glBindTexture(3553, " + name + ")" }));
    EXPECT_GE(device->GetMaxAnisotropy(), 1.0f);
}

TEST_P(TextureTest, UnbindTexturesCoversUnitsZeroToThree)
{
    RenderTexture* white = device->GetDefaultTexture(0, 1);
    for (int32_t unit : { 0, 2, 3, 4, 15 })
        device->BindTexture(kTexture2D, unit, white);
    // The mask asks for all sixteen units, yet only the first four are released; 4 and 15 must
    // keep their texture.
    EXPECT_TRUE(device->UnbindTextures(0xFFFF));
    for (int32_t unit : { 0, 2, 3 })
        EXPECT_EQ(device->GetBoundTexture(unit), nullptr) << unit;
    EXPECT_EQ(device->GetBoundTexture(4), white);
    EXPECT_EQ(device->GetBoundTexture(15), white);
    // The exact mask, 0x8010, also shows that unit 1, which the loop above leaves out, is clear.
    EXPECT_EQ(device->boundTextureMask, (1u << 4) | (1u << 15));
}

TEST_P(TextureTest, ParametersReachTheBoundTexture)
{
    RefPtr<RenderTexture> texture = device->CreateTexture(kTexture2D, 2, 2, kFormatRgba, 1);
    GLint value = 0;
    struct Case { bool linear; int32_t mode; GLint mag; GLint min; };
    // The flag picks the filter within a level and the mode picks the use of mipmaps: 0 uses none,
    // 3 takes the nearest level, 4 and 7 blend two levels. The pair 3 and 4 pins the point where
    // blending starts.
    for (const Case& c : { Case{ true, 7, GL_LINEAR, GL_LINEAR_MIPMAP_LINEAR }, { false, 0, GL_NEAREST, GL_NEAREST },
                           { true, 3, GL_LINEAR, GL_LINEAR_MIPMAP_NEAREST },
                           { false, 4, GL_NEAREST, GL_NEAREST_MIPMAP_LINEAR } }) {
        EXPECT_TRUE(device->SetTextureFilter(c.linear, c.mode));
        // Asks OpenGL directly for the state of the texture on the active unit, so the test does
        // not rely on the device's own record.
        g_gl.glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &value);
        EXPECT_EQ(value, c.mag) << c.mode;
        g_gl.glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &value);
        EXPECT_EQ(value, c.min) << c.mode;
    }
    // The first flag clamps S and the second T; passing different values reveals swapped axes.
    EXPECT_TRUE(device->SetTextureWrap(true, false));
    g_gl.glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &value);
    EXPECT_EQ(value, GL_CLAMP_TO_EDGE);
    g_gl.glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &value);
    EXPECT_EQ(value, GL_REPEAT);
    EXPECT_TRUE(device->SetTextureCompare(true));
    g_gl.glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, &value);
    EXPECT_EQ(value, GL_COMPARE_REF_TO_TEXTURE);
}

TEST_P(TextureTest, CubeAndArrayFacesAllocateSeparately)
{
    Image::Bitmap texel(2, 2);
    RefPtr<RenderTexture> cube = device->CreateTexture(kTextureCube, 2, 2, kFormatRgba, 1);
    EXPECT_TRUE(device->SetTextureData(0, texel, 2));
    EXPECT_TRUE(device->SetTextureData(1, Image::Bitmap(), 5));
    // Masks are indexed by face + 1, since slot 0 serves face -1: face 2 is slot 3 with level 0 as
    // bit 0, and face 5 is slot 6 with level 1 as bit 1, hence 2.
    EXPECT_EQ(AsGl(cube.Get())->allocated[3], 1u);
    EXPECT_EQ(AsGl(cube.Get())->allocated[6], 2u);
    RefPtr<RenderTexture> layers = device->CreateTexture(kTexture2DArray, 2, 2, kFormatRgba, 3);
    GlCallRecorder gl;
    // Array layers follow the six cube faces in the face argument, so 6 means layer 0 and 8 means
    // layer 2. The first upload allocates all three layers at once and the second only writes its
    // own.
    EXPECT_TRUE(device->SetTextureData(0, texel, 6));
    EXPECT_TRUE(device->SetTextureData(0, texel, 8));
    EXPECT_EQ(gl.calls, (Calls{ "glTexImage3D(35866, 0, 6408, 2, 2, 3, 0, 6408, 5121, p)",
                                "glTexSubImage3D(35866, 0, 0, 0, 0, 2, 2, 1, 32993, 5121, p)",
                                "glTexSubImage3D(35866, 0, 0, 0, 2, 2, 2, 1, 32993, 5121, p)" }));
}

// The first two level rows of a real photograph, cut to an odd size so the
// right and bottom blocks are partial.
static bool LoadRock(Image::Bitmap& image, int32_t width, int32_t height)
{
    RefPtr<File> file = new File(String::StringFromCStr(GAME_DATA_DIR "/textures/rock01.png"), kFileRead, kShareAll);
    Image::Bitmap whole;
    if (!PngRead::Read(file.Get(), whole) || whole.width < width || whole.height < height)
        return false;
    image = Image::Bitmap(width, height);
    image.Blit(whole, 0, 0, 0, 0, width, height);
    // Give the alpha channel detail of its own.
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++)
            image.Row(y)[x] = (image.Row(y)[x] & 0xFFFFFFu) | ((image.Row(y)[x] & 0xFF00u) << 16);
    return true;
}

// Emits blocks left to right, then top to bottom, with partial blocks rounded up: 62 x 46 becomes
// 16 x 12 = 192 blocks. A format that is none of the four tested by name is encoded as BC5.
static std::vector<uint8_t> EncodeLevel(const Image::Bitmap& image, int32_t format)
{
    int32_t blockBytes = GetBlockBytes(format);
    std::vector<uint8_t> blocks;
    for (int32_t by = 0; by < (image.height + 3) / 4; by++) {
        for (int32_t bx = 0; bx < (image.width + 3) / 4; bx++) {
            Image::Color pixels[16];
            // Pixels past the right or bottom edge repeat the last real column or row. At width
            // 62, the last block's columns 62 and 63 both read column 61.
            for (int32_t i = 0; i < 16; i++)
                pixels[i] = image.GetPixel(std::min(bx * 4 + i % 4, image.width - 1),
                                           std::min(by * 4 + i / 4, image.height - 1), false);
            uint8_t block[16];
            if (format == kFormatDxt1)
                Image::EncodeDxt1Block(block, pixels, 0);
            else if (format == kFormatDxt3)
                Image::EncodeDxt3Block(block, pixels, 0);
            else if (format == kFormatDxt5)
                Image::EncodeDxt5Block(block, pixels, 0);
            else if (format == kFormatBc4)
                Image::EncodeBc4Block(block, pixels);
            else
                Image::EncodeBc5Block(block, pixels);
            // The buffer fits the largest block, 16 bytes; formats with smaller blocks append only
            // their own size, which keeps the stream tightly packed.
            blocks.insert(blocks.end(), block, block + blockBytes);
        }
    }
    return blocks;
}

// Draws the level uploaded as compressed data and reads it back top-down.
static bool DrawCompressed(RenderDeviceGLES20* device, int32_t format, int32_t width, int32_t height,
                           const std::vector<uint8_t>& blocks, Image::Bitmap& out)
{
    RefPtr<RenderTexture> texture = device->CreateTexture(kTexture2D, width, height, format, 1);
    if (!texture || !device->SetCompressedTextureData(0, int32_t(blocks.size()), blocks.data(), -1))
        return false;
    // The back buffer has the size of the texture, so one pixel shows one texel and scaling cannot
    // blur the comparison.
    if (!device->CreateBackBuffer(width, height, false))
        return false;
    device->BindFrameBuffer(nullptr);
    device->SetViewport(Image::Rect{ 0, 0, width, height });
    device->SetClearColor(Image::Color{ 1, 2, 3, 4 });
    device->Clear(kClearColor);
    QuadDrawer quads(device);
    if (!quads.IsReady() || !quads.DrawTextured(texture.Get(), Image::Rect{ 0, 0, width, height }))
        return false;
    return device->ReadFrameBufferPixels(0, 0, width, height, out);
}

// Why a pixel of our decode may differ from the usual rules: the index it
// uses is an interpolated one (we truncate, others round), or its colour
// half is a DXT3/DXT5 block in three-colour order.
enum DifferenceReason { kNoReason = 0, kTruncation = 1, kThreeColour = 2 };

// Judges from the encoded block alone, not from the two decoded values. Pixel counts 0 to 15 by
// rows within the block and channel runs R, G, B, A.
static DifferenceReason ExpectedReason(int32_t format, const uint8_t* block, int32_t pixel, int32_t channel)
{
    bool alphaChannel = channel == 3;
    if (format == kFormatBc4 || format == kFormatBc5 || (format == kFormatDxt5 && alphaChannel)) {
        // BC5 stores two such halves of 8 bytes, red first and green second.
        const uint8_t* half = block + ((format == kFormatBc5 && channel == 1) ? 8 : 0);
        Image::AlphaBlock alpha = Image::AlphaBlock::Load(half);
        // Indices take 3 bits a pixel from the low end, so pixel 5 sits in bits 15 to 17.
        uint32_t index = uint32_t(alpha.IndexWord() >> (3 * pixel)) & 7;
        // Indices 0 and 1 are the stored end values. With value0 above value1 the other six are
        // interpolated; otherwise only 2 to 5 are, and 6 and 7 stand for the constants 0 and 255.
        bool interpolated = alpha.value0 > alpha.value1 ? index >= 2 : (index >= 2 && index <= 5);
        return interpolated ? kTruncation : kNoReason;
    }
    // DXT1 and DXT3 alpha involves no interpolation, so no difference is excused.
    if (alphaChannel)
        return kNoReason;
    // DXT3 and DXT5 keep alpha in the first 8 bytes and colour in the last 8.
    Image::ColorBlock colour = Image::ColorBlock::Load(format == kFormatDxt1 ? block : block + 8);
    if (format != kFormatDxt1 && colour.color0 <= colour.color1)
        return kThreeColour;
    uint32_t index = (colour.indices >> (2 * pixel)) & 3;
    // With color0 above color1, indices 2 and 3 are both blends. Otherwise only 2 is, the
    // midpoint, and 3 is a constant.
    bool interpolated = colour.color0 > colour.color1 ? index >= 2 : index == 2;
    return interpolated ? kTruncation : kNoReason;
}

TEST_P(TextureTest, CpuUnpackMatchesMesaExceptWhereOurDecodersDifferOnPurpose)
{
    // Neither side is a multiple of 4: the last block column holds 2 real columns and the last
    // block row 2 real rows.
    const int32_t width = 62, height = 46;
    Image::Bitmap image;
    ASSERT_TRUE(LoadRock(image, width, height));
    for (int32_t format : { int32_t(kFormatDxt1), int32_t(kFormatDxt3), int32_t(kFormatDxt5), int32_t(kFormatBc4),
                            int32_t(kFormatBc5) }) {
        std::vector<uint8_t> blocks = EncodeLevel(image, format);
        // The settings must be in place before MakeDevice, since the support flags they steer
        // belong to the device being made.
        cv_r_assume_dxt.value = 1;
        cv_r_assume_rgtc.value = 1;
        MakeDevice();
        Image::Bitmap mesa;
        ASSERT_TRUE(DrawCompressed(device.get(), format, width, height, blocks, mesa)) << format;
        cv_r_assume_dxt.value = -1;
        cv_r_assume_rgtc.value = -1;
        MakeDevice();
        // Guards the comparison: if this device also passed DXT blocks to the driver, Mesa would
        // be compared with itself and everything would match.
        ASSERT_FALSE(device->dxtSupported);
        Image::Bitmap ours;
        ASSERT_TRUE(DrawCompressed(device.get(), format, width, height, blocks, ours)) << format;

        int32_t counts[3] = {};
        int32_t unexplained = 0;
        int32_t blockBytes = GetBlockBytes(format);
        for (int32_t y = 0; y < height; y++) {
            for (int32_t x = 0; x < width; x++) {
                // Finds the block with the same order and rounding as EncodeLevel. Pixel x = 61, y
                // = 45 is in block 11 * 16 + 15 = 191, the last one, at position 1 * 4 + 1 = 5.
                const uint8_t* block = blocks.data() + size_t((y / 4) * ((width + 3) / 4) + x / 4) * blockBytes;
                int32_t pixel = (y % 4) * 4 + x % 4;
                uint32_t a = ours.Row(y)[x], b = mesa.Row(y)[x];
                DifferenceReason worst = kNoReason;
                for (int32_t channel = 0; channel < 4; channel++) {
                    // Pixel words hold B, G, R, A from the low byte; channels go R, G, B, A.
                    int32_t shift = channel == 3 ? 24 : 16 - 8 * channel;
                    int32_t difference = std::abs(int32_t((a >> shift) & 255) - int32_t((b >> shift) & 255));
                    if (difference == 0)
                        continue;
                    DifferenceReason reason = ExpectedReason(format, block, pixel, channel);
                    // Truncating instead of rounding can move a channel by 1 at most, so more than
                    // that is unexplained. Three-colour blocks may differ by any amount, as the
                    // two sides use different palettes.
                    if (reason == kNoReason || (reason == kTruncation && difference > 1))
                        unexplained++;
                    // Relies on the order of the enumeration's values: a pixel with both kinds of
                    // difference counts as three-colour.
                    worst = std::max(worst, reason);
                }
                counts[worst]++;
            }
        }
        EXPECT_EQ(unexplained, 0) << "format " << format;
        // More than 713 of the 2852 pixels must have no excused difference; otherwise the excuses
        // could cover nearly the whole image and the test would prove little.
        EXPECT_GT(counts[kNoReason], width * height / 4) << "format " << format;
        // The counts depend on the picture, so they are recorded for reading and not checked.
        RecordProperty("format_" + std::to_string(format) + "_truncated_pixels", counts[kTruncation]);
        RecordProperty("format_" + std::to_string(format) + "_three_colour_pixels", counts[kThreeColour]);
    }
}

// The unpack path allocates the fallback storage and refuses data that does
// not hold every block of the level.
TEST_P(TextureTest, UnpackPathChecksTheDataSize)
{
    cv_r_assume_dxt.value = -1;
    cv_r_assume_rgtc.value = -1;
    MakeDevice();
    struct Case { int32_t format; GLenum internal; };
    for (const Case& c : { Case{ kFormatDxt5, GL_RGBA }, { kFormatDxt5Srgb, GL_SRGB8_ALPHA8 },
                           { kFormatBc5, GL_RGBA } }) {
        RefPtr<RenderTexture> texture = device->CreateTexture(kTexture2D, 6, 6, c.format, 1);
        // A 6 x 6 level needs 2 x 2 blocks once rounded up, 64 bytes at 16 a block. One byte less
        // must be refused.
        std::vector<uint8_t> blocks(4 * 16, 0x55);
        EXPECT_FALSE(device->SetCompressedTextureData(0, 4 * 16 - 1, blocks.data(), -1)) << c.format;
        // The size check comes before the allocation, so a refused upload leaves the level
        // unallocated.
        EXPECT_EQ(AsGl(texture.Get())->allocated[0], 0u);
        GlCallRecorder gl;
        EXPECT_TRUE(device->SetCompressedTextureData(0, 4 * 16, blocks.data(), -1)) << c.format;
        // Stops here on a wrong count, because the next lines index both entries.
        ASSERT_EQ(gl.calls.size(), 2u);
        // The storage is 6 x 6, the true level size, not the 8 x 8 the blocks cover, and the sRGB
        // format keeps an sRGB internal format when unpacked.
        EXPECT_EQ(gl.calls[0], "glTexImage2D(3553, 0, " + std::to_string(c.internal) + ", 6, 6, 0, 32993, 5121, p)");
        EXPECT_EQ(gl.calls[1], "glTexSubImage2D(3553, 0, 0, 0, 6, 6, 32993, 5121, p)");
    }
    // No data allocates the level and uploads nothing.
    RefPtr<RenderTexture> texture = device->CreateTexture(kTexture2D, 8, 8, kFormatDxt1, 1);
    GlCallRecorder gl;
    // A size of 0 with a null pointer is a request for storage, not short data, so the size check
    // must let it through.
    EXPECT_TRUE(device->SetCompressedTextureData(0, 0, nullptr, -1));
    EXPECT_EQ(gl.calls, (Calls{ "glTexImage2D(3553, 0, 6408, 8, 8, 0, 32993, 5121, p)" }));
}

TEST_P(TextureTest, SupportedCompressedLevelsReachOpenGLUnchanged)
{
    cv_r_assume_dxt.value = 1;
    MakeDevice();
    RefPtr<RenderTexture> texture = device->CreateTexture(kTexture2D, 8, 4, kFormatDxt1, 1);
    // An 8 x 4 level is two DXT1 blocks of 8 bytes.
    std::vector<uint8_t> blocks(16, 0);
    GlCallRecorder gl;
    EXPECT_TRUE(device->SetCompressedTextureData(0, 16, blocks.data(), -1));
    EXPECT_TRUE(device->SetCompressedTextureData(0, 16, blocks.data(), -1));
    // The first upload allocates the level and then fills it; the second finds it allocated and
    // only fills it. The byte count stays 16 throughout, so the blocks were not unpacked on the
    // way.
    EXPECT_EQ(gl.calls, (Calls{ "glCompressedTexImage2D(3553, 0, 33776, 8, 4, 0, 16, p)",
                                "glCompressedTexSubImage2D(3553, 0, 0, 0, 8, 4, 33776, 16, p)",
                                "glCompressedTexSubImage2D(3553, 0, 0, 0, 8, 4, 33776, 16, p)" }));
    // The recorder shows only what was sent; this shows that the driver accepted the format and
    // the sizes.
    EXPECT_EQ(g_gl.glGetError(), GLenum(GL_NO_ERROR));
}
