// Background pictures of the 2D views: decoding once per view and file, the
// exact chroma key, the mip chain, and pictures that cannot be shown (a
// missing file, a side longer than the device takes) becoming one
// transparent texel with a single message.
#include "tests/Support/TempFolder.h"
#include "tests/editor/views/MapViewHarness.h"

#include <fstream>

namespace {

// An uncompressed 32-bit TGA, rows top-down; pixels as (r, g, b, a).
void WriteTga(const std::string& path, int32_t width, int32_t height, const std::vector<Image::Color>& pixels)
{
    uint8_t header[18] = {};
    header[2] = 2;
    header[12] = uint8_t(width);
    header[13] = uint8_t(width >> 8);
    header[14] = uint8_t(height);
    header[15] = uint8_t(height >> 8);
    header[16] = 32;
    header[17] = 0x28; // top-left origin, 8 alpha bits
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    for (int32_t i = 0; i < width * height; i++) {
        const Image::Color& c = pixels[size_t(i) % pixels.size()];
        const uint8_t bgra[4] = {c.b, c.g, c.r, c.a};
        out.write(reinterpret_cast<const char*>(bgra), 4);
    }
}

uint32_t Alpha(const Image::Bitmap& bitmap, int32_t x, int32_t y) { return bitmap.Row(y)[x] >> 24; }

} // namespace

class BackgroundImages : public MapViewHarness {
protected:
    String Write(const char* name, int32_t w, int32_t h, const std::vector<Image::Color>& pixels)
    {
        WriteTga(folder.Path(name), w, h, pixels);
        return folder.PathString(name);
    }
    TempFolder folder;
};

TEST_F(BackgroundImages, ChromaKeyClearsOnlyExactMatchesAndMipsRunDownToOneTexel)
{
    String file = Write("keyed.tga", 4, 2, {{255, 0, 255, 255}, {255, 0, 255, 254}, {10, 20, 30, 255}, {255, 0, 254, 255}});
    device.textureUploads.clear(); // the frame buffer's storage
    // The key as a bitmap word, 0xAARRGGBB.
    RenderTexture* texture = view->FindOrLoadBackgroundImage(file, 0xffff00ffu);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetWidth(), 4);
    ASSERT_EQ(device.textureUploads.size(), 3u); // 4 x 2, 2 x 1, 1 x 1
    const Image::Bitmap& level0 = device.textureUploads[0].bitmap;
    EXPECT_EQ(device.textureUploads[0].face, -1);
    EXPECT_EQ(Alpha(level0, 0, 0), 0u);
    EXPECT_EQ(Alpha(level0, 1, 0), 254u);
    EXPECT_EQ(Alpha(level0, 2, 0), 255u);
    EXPECT_EQ(Alpha(level0, 3, 0), 255u);
    // Dilation gave the cleared texel a neighbour's colour.
    EXPECT_EQ(level0.Row(0)[0] & 0xffffffu, 0xff00ffu);
    EXPECT_EQ(device.textureUploads[1].bitmap.width, 2);
    EXPECT_EQ(device.textureUploads[2].bitmap.width, 1);
    EXPECT_EQ(device.textureUploads[2].level, 2);

    // Later uses take the cached texture; clearing the cache reloads.
    EXPECT_EQ(view->FindOrLoadBackgroundImage(file, 0xffff00ffu), texture);
    EXPECT_EQ(device.textureUploads.size(), 3u);
    view->ClearCaches();
    EXPECT_EQ(view->backgroundImages.Count(), 0);
    view->FindOrLoadBackgroundImage(file, 0);
    EXPECT_EQ(device.textureUploads.size(), 6u);
}

TEST_F(BackgroundImages, UnshowablePictureBecomesOneTransparentTexelWithOneMessage)
{
    struct Case { const char* what; String file; };
    const Case cases[] = {{"missing", folder.PathString("missing.tga")},
                          {"too wide", Write("wide.tga", 16385, 1, {{1, 2, 3, 255}})}};
    for (const Case& c : cases) {
        s_log.clear();
        device.textureUploads.clear();
        RenderTexture* texture = view->FindOrLoadBackgroundImage(c.file, 0);
        EXPECT_EQ(view->FindOrLoadBackgroundImage(c.file, 0), texture) << c.what;
        ASSERT_NE(texture, nullptr) << c.what;
        EXPECT_EQ(texture->GetWidth(), 1) << c.what;
        EXPECT_EQ(texture->GetHeight(), 1) << c.what;
        ASSERT_EQ(device.textureUploads.size(), 1u) << c.what;
        EXPECT_EQ(Alpha(device.textureUploads[0].bitmap, 0, 0), 0u) << c.what;
        EXPECT_EQ(CountLogged(std::string("failed to load ") + c.file.CStr()), 1) << c.what;
    }
}
