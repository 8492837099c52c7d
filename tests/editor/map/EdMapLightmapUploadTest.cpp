// The lightmap atlases as textures: one RGB9E5 array texture for bases 0 and
// 1, RG8 for base 2, the flat light of a map without lightmapping, the
// baked-dynamic pieces added (clipped to the page), and the fallback binding.
#include "Image/Color.h"
#include "Render/CommandBuffer.h"
#include "Render/TextureFormat.h"
#include "engine/resources/Material.h"
#include "tests/Render/RecordingDevice.h"
#include "tests/editor/map/EdMapFixture.h"

#include <map>
#include <vector>

namespace {

// Textures that exist, and the words or bytes each upload sent.
class TextureDevice : public RecordingDevice {
public:
    // One recorded upload. The pixels go into bytes for an RG8 texture and into words for other
    // formats; the other vector stays empty.
    struct Upload {
        RenderTexture* texture;
        int32_t face;
        Image::Rect rect;
        std::vector<uint32_t> words;
        std::vector<uint8_t> bytes;
    };
    // The format is remembered per texture because SetTextureRect is not told it and needs it to
    // know the size of a pixel.
    RenderTexture* CreateTexture(int32_t kind, int32_t width, int32_t height, int32_t format, int32_t depth) override
    {
        created.push_back({ kind, width, height, format, depth });
        RenderTexture* texture = new FakeTexture(("tex" + std::to_string(created.size())).c_str(), kind);
        formats[texture] = format;
        return texture;
    }
    // An upload call does not name its texture, so the last one bound, on whatever unit, is taken
    // as the target.
    bool BindTexture(int32_t kind, int32_t unit, RenderTexture* texture) override
    {
        bound = texture;
        return RecordingDevice::BindTexture(kind, unit, texture);
    }
    bool SetTextureRect(int32_t level, const Image::Rect& rect, const void* data, int32_t face) override
    {
        // The pixels are copied here, so the tests can compare them after the upload call has
        // returned and its buffer may be gone.
        Upload upload{ bound, face, rect, {}, {} };
        // The data is read as tightly packed rows. A 4 x 2 rect has 8 pixels: 16 bytes in RG8, or
        // 8 words otherwise.
        int32_t n = rect.width * rect.height;
        if (formats[bound] == kFormatRg8)
            upload.bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + 2 * n);
        else
            upload.words.assign(static_cast<const uint32_t*>(data), static_cast<const uint32_t*>(data) + n);
        uploads.push_back(upload);
        return RecordingDevice::SetTextureRect(level, rect, data, face);
    }
    struct Created { int32_t kind, width, height, format, depth; };
    std::vector<Created> created;
    std::vector<Upload> uploads;
    std::map<RenderTexture*, int32_t> formats;
    RenderTexture* bound = nullptr;
};

class EdMapLightmapUploadTest : public EdMapTest {
protected:
    // One 4 x 2 atlas per base: base 0 and 1 in RGB9E5, base 2 with bytes.
    void MakeAtlases(int32_t bases)
    {
        map->ClearLightmapAtlases();
        map->lightmapBaseCount = bases;
        for (int32_t base = 0; base < bases; base++) {
            Image::Bitmap& page = map->lightmapAtlases[base][map->lightmapAtlases[base].Add(Image::Bitmap())];
            page.Resize(4, 2, 0);
            // Pixel i lies in row i / 4, column i % 4, and has its own value, so a swapped or
            // shifted pixel shows up. In bases 0 and 1 blue holds the base number, which tells the
            // two layers apart. Base 2 keeps its two values in bits 16 to 23 and 8 to 15: pixel 3
            // is 30 and 247, the word 0xFF1EF700.
            for (int32_t i = 0; i < 8; i++)
                page.Row(i / 4)[i % 4] = base < 2 ? Image::EncodeRgb9e5(0.125f * float(i), 1.0f, float(base))
                                                  : 0xFF000000u | uint32_t(10 * i) << 16 | uint32_t(250 - i) << 8;
        }
    }
};

} // namespace

TEST_F(EdMapLightmapUploadTest, BasesShareOneArrayTextureAndBaseTwoIsRg8)
{
    MakeAtlases(3);
    TextureDevice device;
    map->UploadLightmapAtlases(device);
    // Three bases but two textures: bases 0 and 1 are the two layers of the array, and base 2 has
    // its own.
    ASSERT_EQ(device.created.size(), 2u);
    EXPECT_EQ(device.created[0].kind, kTexture2DArray);
    EXPECT_EQ(device.created[0].format, kFormatRgb9E5);
    EXPECT_EQ(device.created[0].depth, 2);
    EXPECT_EQ(device.created[1].format, kFormatRg8);
    ASSERT_EQ(device.uploads.size(), 3u);
    // Both bases hold the same texture object, so a base is picked by its layer and not by its
    // texture.
    EXPECT_EQ(map->lightmapTextures[0][0].Get(), map->lightmapTextures[1][0].Get());
    // The device numbers array layers from face 6; -1 is the plain texture.
    EXPECT_EQ(device.uploads[2].face, -1);
    // Uploads arrive in base order, so the base also serves as the index of its upload.
    for (int32_t base = 0; base < 2; base++) {
        EXPECT_EQ(device.uploads[base].face, 6 + base);
        for (int32_t i = 0; i < 8; i++)
            EXPECT_EQ(device.uploads[base].words[i], map->lightmapAtlases[base][0].Row(i / 4)[i % 4]);
    }
    for (int32_t i = 0; i < 8; i++) {
        // The first byte comes from bits 16 to 23 of the atlas word and the second from bits 8 to
        // 15. The other two bytes are not sent.
        EXPECT_EQ(device.uploads[2].bytes[2 * i], 10 * i);
        EXPECT_EQ(device.uploads[2].bytes[2 * i + 1], 250 - i);
    }
    // Uploaded atlases are not uploaded again.
    map->UploadLightmapAtlases(device);
    EXPECT_EQ(device.uploads.size(), 3u);
}

TEST_F(EdMapLightmapUploadTest, FlatLightAndDynamicPiecesClippedToThePage)
{
    MakeAtlases(3);
    Core::Object* info = map->FindMapInfo();
    // With this property set, base 0 is sent as one flat colour in place of its atlas.
    ASSERT_TRUE(MapActors::SetInt(info, "lightmapping.disable", 1));
    // A piece reaching past the page's right and bottom edges, and one of an
    // indirect-only light that is dropped.
    LightmapLight light;
    light.dynamicRegions.Resize(1);
    DynamicRegion& piece = light.dynamicRegions[0][light.dynamicRegions[0].Add(DynamicRegion())];
    // Position (2, 1), size 5 x 5. On the 4 x 2 page only columns 2 and 3 of row 1 remain, which
    // are pixels 6 and 7.
    piece.rect = { 2, 1, 5, 5 };
    // A piece carries one bitmap per base, in the same pixel layout as the atlas page of that
    // base.
    for (int32_t base = 0; base < 3; base++) {
        Image::Bitmap& image = piece.bitmaps[piece.bitmaps.Add(Image::Bitmap())];
        image.Resize(5, 5, 0);
        for (int32_t y = 0; y < 5; y++)
            for (int32_t x = 0; x < 5; x++)
                image.Row(y)[x] = base < 2 ? Image::EncodeRgb9e5(0.5f, 0, 0) : 0x80808080u;
    }
    map->dynamicLightRecords.Add(light);
    // The copy has the same pieces as the first light. If it were added too, red in the piece
    // would be 1.25 instead of 0.75.
    LightmapLight indirect = light;
    indirect.indirectOnly = 1;
    map->dynamicLightRecords.Add(indirect);

    TextureDevice device;
    map->UploadLightmapAtlases(device);
    ASSERT_EQ(device.uploads.size(), 3u);
    // The upload empties the regions in the stored record itself, not just in what it sends.
    EXPECT_EQ(map->dynamicLightRecords[1].dynamicRegions.Count(), 0);
    for (int32_t i = 0; i < 8; i++) {
        int32_t x = i % 4, y = i / 4;
        bool inPiece = x >= 2 && y >= 1;
        // The flat light is 0.25 per channel, and the piece adds 0.5 to red only, so green stays
        // at 0.25 everywhere. The atlas has green 1, so atlas pixels showing through would fail
        // here.
        Geom::Vec3 flat = Image::DecodeRgb9e5(device.uploads[0].words[i]);
        EXPECT_FLOAT_EQ(flat.x, inPiece ? 0.75f : 0.25f) << i;
        EXPECT_FLOAT_EQ(flat.y, 0.25f) << i;
        // Base 1 keeps its own atlas under the piece.
        Geom::Vec3 own = Image::DecodeRgb9e5(map->lightmapAtlases[1][0].Row(y)[x]);
        Geom::Vec3 sent = Image::DecodeRgb9e5(device.uploads[1].words[i]);
        EXPECT_NEAR(sent.x, own.x + (inPiece ? 0.5f : 0.0f), 1e-2f) << i;
        // Bytes add with saturation.
        EXPECT_EQ(device.uploads[2].bytes[2 * i], inPiece ? std::min(10 * i + 128, 255) : 10 * i) << i;
        // At pixel 6 the second byte would be 244 + 128 = 372 and is held at 255, while the first
        // is 60 + 128 = 188 and stays in range.
        EXPECT_EQ(device.uploads[2].bytes[2 * i + 1], inPiece ? 255 : 250 - i) << i;
    }
    // The stored atlas stays as the bake left it.
    EXPECT_EQ(map->lightmapAtlases[0][0].Row(0)[0], Image::EncodeRgb9e5(0, 1, 0));
}

TEST_F(EdMapLightmapUploadTest, BindingFallsBackWithoutAnAtlas)
{
    MakeAtlases(2);
    TextureDevice device;
    map->UploadLightmapAtlases(device);
    Engine::Material material;
    material.lightmapUnits[0] = 3;
    material.lightmapUnits[1] = 4;
    CommandBuffer commands;
    // The command buffer records the binds. A default texture, however, is asked of the device
    // while recording, so it shows up in device.calls at once.
    commands.SetDevice(&device, false);
    map->lightmapFallbackVariant = 4;
    // The upload above also left calls in the log; they must go before the binding is checked.
    device.calls.clear();
    map->BindLightmapTextures(commands, material, 0);
    EXPECT_TRUE(device.calls.empty());   // recorded, not yet replayed: no device default asked for
    // There is one page, index 0. Index 1 is past the end and -1 is below the start, and both take
    // the fallback path.
    for (int32_t index : { 1, -1 }) {
        device.calls.clear();
        map->BindLightmapTextures(commands, material, index);
        ASSERT_EQ(device.calls.size(), 2u) << index;
        // The second argument is lightmapFallbackVariant, set to 4 above. The other default is
        // requested with 0 whatever the variant.
        EXPECT_EQ(device.calls[0], "GetDefaultTexture(2, 4)") << index;
        EXPECT_EQ(device.calls[1], "GetDefaultTexture(0, 0)") << index;
    }
}
