// The map's lightmap atlases as render textures, and their binding when a
// poly is drawn. Bases 0 and 1 share one two-layer RGB9E5 array texture, so
// one texture object and one binding serve both; base 2 is an RG8 texture.
// The pieces of the baked-dynamic lights are added at upload time, so the
// stored atlases stay as the bake left them.
#include "Image/Color.h"
#include "Render/CommandBuffer.h"
#include "Render/RenderDevice.h"
#include "Render/RenderResources.h"
#include "Render/TextureFormat.h"
#include "editor/map/EdMap.h"
#include "editor/map/MapActors.h"
#include "engine/resources/Material.h"

#include <algorithm>

namespace {

// The flat light of a map whose lightmapping is switched off.
constexpr float kFlatLight = 0.25f;
// The built-in texture kinds the draw falls back on without atlases.
constexpr int32_t kBuiltinLightmap = 2;
constexpr int32_t kBuiltinPlain = 0;
// The device's face numbers: -1 is a plain 2D texture, 6 + n is layer n of
// an array texture (0-5 name cube faces).
constexpr int32_t kPlainFace = -1;
constexpr int32_t kFirstLayerFace = 6;

bool LightmappingDisabled(EdMap& map)
{
    Core::Object* info = map.FindMapInfo();
    return info && MapActors::GetInt(info, "lightmapping.disable", 0) != 0;
}

uint32_t AddShared(uint32_t a, uint32_t b) { return Image::EncodeRgb9e5(Image::DecodeRgb9e5(a) + Image::DecodeRgb9e5(b)); }

uint32_t AddBytes(uint32_t a, uint32_t b)
{
    uint32_t sum = 0;
    for (int shift = 0; shift < 32; shift += 8)
        sum |= std::min<uint32_t>(((a >> shift) & 0xFF) + ((b >> shift) & 0xFF), 255u) << shift;
    return sum;
}

// Adds the piece's image of the base into the page at the piece's place.
// Pieces come from files and from the baker: only the part that lies inside
// the page is added.
void AddPiece(Image::Bitmap& page, const DynamicRegion& piece, int32_t base)
{
    if (base >= piece.bitmaps.Count())
        return;
    const Image::Bitmap& image = piece.bitmaps[base];
    int32_t x0 = std::max(piece.rect.x, 0), y0 = std::max(piece.rect.y, 0);
    int32_t x1 = std::min<int64_t>(int64_t(piece.rect.x) + image.width, page.width);
    int32_t y1 = std::min<int64_t>(int64_t(piece.rect.y) + image.height, page.height);
    for (int32_t y = y0; y < y1; y++) {
        uint32_t* to = page.Row(y);
        const uint32_t* from = image.Row(y - piece.rect.y);
        for (int32_t x = x0; x < x1; x++) {
            uint32_t add = from[x - piece.rect.x];
            to[x] = base < 2 ? AddShared(to[x], add) : AddBytes(to[x], add);
        }
    }
}

// The atlas as its texture takes it, with the dynamic lights' pieces added.
Image::Bitmap AtlasImage(EdMap& map, int32_t base, int32_t index)
{
    Image::Bitmap copy = map.lightmapAtlases[base][index];
    if (base == 0 && LightmappingDisabled(map)) {
        uint32_t flat = Image::EncodeRgb9e5(kFlatLight, kFlatLight, kFlatLight);
        for (int32_t y = 0; y < copy.height; y++)
            std::fill(copy.Row(y), copy.Row(y) + copy.width, flat);
    }
    for (LightmapLight& light : map.dynamicLightRecords) {
        if (light.indirectOnly) {
            light.dynamicRegions.Clear();
            continue;
        }
        if (index >= light.dynamicRegions.Count())
            continue;
        for (const DynamicRegion& piece : light.dynamicRegions[index])
            AddPiece(copy, piece, base);
    }
    return copy;
}

void UploadAtlas(EdMap& map, RenderDevice& device, int32_t base, int32_t index)
{
    const Image::Bitmap& atlas = map.lightmapAtlases[base][index];
    RefPtr<RenderTexture> texture;
    if (base == 0)
        texture = RefPtr<RenderTexture>(device.CreateTexture(kTexture2DArray, atlas.width, atlas.height, kFormatRgb9E5, 2));
    else if (base == 1 && index < map.lightmapTextures[0].Count())
        texture = map.lightmapTextures[0][index];
    else if (base == 2)
        texture = RefPtr<RenderTexture>(device.CreateTexture(kTexture2D, atlas.width, atlas.height, kFormatRg8, 1));
    if (!texture)
        return;
    map.lightmapTextures[base][index] = texture;

    RenderTexture* previous = device.GetBoundTexture(0);
    int32_t kind = base == 2 ? kTexture2D : kTexture2DArray;
    device.BindTexture(kind, 0, texture.Get());
    device.SetTextureFilter(true, 1);
    device.SetTextureWrap(false, false);
    Image::Bitmap image = AtlasImage(map, base, index);
    Image::Rect whole = { 0, 0, image.width, image.height };
    if (base == 2) {
        // Two bytes a texel: red (byte 2), then green (byte 1).
        Array<uint8_t> bytes;
        bytes.Resize(image.width * image.height * 2);
        for (int32_t y = 0; y < image.height; y++) {
            const uint32_t* row = image.Row(y);
            for (int32_t x = 0; x < image.width; x++) {
                bytes[(y * image.width + x) * 2] = uint8_t(row[x] >> 16);
                bytes[(y * image.width + x) * 2 + 1] = uint8_t(row[x] >> 8);
            }
        }
        device.SetTextureRect(0, whole, bytes.Data(), kPlainFace);
    } else {
        Array<uint32_t> words;
        words.Resize(image.width * image.height);
        for (int32_t y = 0; y < image.height; y++)
            std::copy(image.Row(y), image.Row(y) + image.width, words.Data() + y * image.width);
        device.SetTextureRect(0, whole, words.Data(), kFirstLayerFace + base);
    }
    device.BindTexture(previous ? previous->kind : kTexture2D, 0, previous);
}

} // namespace

void EdMap::UploadLightmapAtlases(RenderDevice& device)
{
    for (int32_t base = 0; base < lightmapBaseCount && base < kMaxLightmapBases; base++) {
        Array<RefPtr<RenderTexture>>& textures = lightmapTextures[base];
        if (textures.Count() < lightmapAtlases[base].Count())
            textures.Resize(lightmapAtlases[base].Count());
        for (int32_t j = 0; j < lightmapAtlases[base].Count(); j++)
            if (!textures[j])
                UploadAtlas(*this, device, base, j);
    }
}

void EdMap::BindLightmapTextures(CommandBuffer& commands, const Engine::Material& material, int32_t atlasIndex)
{
    int32_t first = material.lightmapUnits[0], second = material.lightmapUnits[1];
    if (atlasIndex >= 0 && atlasIndex < lightmapAtlases[0].Count()) {
        for (int32_t base = 0; base < 2; base++) {
            int32_t unit = base == 0 ? first : second;
            if (unit < 0 || atlasIndex >= lightmapTextures[base].Count() || !lightmapTextures[base][atlasIndex])
                continue;
            commands.SetTexture(kTexture2DArray, unit, lightmapTextures[base][atlasIndex].Get());
        }
        return;
    }
    RenderDevice* device = commands.device;
    if (!device)
        return;
    if (first >= 0)
        commands.SetTexture(kTexture2D, first, device->GetDefaultTexture(kBuiltinLightmap, lightmapFallbackVariant));
    if (second >= 0)
        commands.SetTexture(kTexture2D, second, device->GetDefaultTexture(kBuiltinPlain, 0));
}
