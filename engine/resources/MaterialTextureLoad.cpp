// Decoding a material texture's images off the main thread: the decoder is
// chosen by the image name's ending, a missing file shows the missing-texture
// image, and plain images get their mip chain here so the main thread only
// copies level data.
#include "engine/resources/MaterialTexture.h"

#include "Core/Diag/Profile.h"
#include "Core/IO/BufferedStream.h"
#include "engine/resources/MaterialFileOpen.h"

#include <cstring>

namespace Engine {

namespace {

enum ImageDecoder { kDecoderNone, kDecoderTex, kDecoderBitmap };

ImageDecoder DecoderFor(const String& name)
{
    const char* endings[] = {".tex", ".png", ".tga", ".xim"};
    int32_t length = name.Length();
    for (int32_t i = 0; i < 4; i++) {
        if (length < 4)
            break;
        bool same = true;
        for (int32_t c = 0; c < 4 && same; c++) {
            char ch = name.At(length - 4 + c);
            if (ch >= 'A' && ch <= 'Z')
                ch = char(ch + 32);
            same = ch == endings[i][c];
        }
        if (same)
            return i == 0 ? kDecoderTex : kDecoderBitmap;
    }
    return kDecoderNone;
}

// Stored levels come smallest first; entry 0 of levelData is the largest.
bool ReadTexLevels(TextureLoadRecord& record, Stream* stream, bool noMips)
{
    Array<uint8_t> none;
    if (!record.texImage.Read(&record.header, stream, none, -1))
        return false;
    int32_t count = int32_t(record.header.mipCount);
    if (count < 1 || uint32_t(count) > TexImage::kMaxMipCount)
        return false;
    record.kind = TextureLoadRecord::kTex;
    record.levelData.Resize(noMips ? 1 : count);
    int32_t first = noMips ? count - 1 : 0;
    for (int32_t stored = first; stored < count; stored++)
        if (!record.texImage.Read(nullptr, stream, record.levelData[count - 1 - stored], stored))
            return false;
    return true;
}

} // namespace

String MatTexture::ImageName(int32_t index, int32_t frameIndex) const
{
    if (cube && index >= 0 && index < 6)
        return cubeFaces[index];
    if (frameSequence.count > 0 && frameIndex >= 0 && frameIndex < frameImages.count)
        return frameImages[frameIndex];
    if (arrayLayers.count > 0 && index >= 0 && index < arrayLayers.count)
        return arrayLayers[index];
    return name;
}

static void AddAlphaSource(Image::Bitmap& image, const String& alphaSource)
{
    Image::Bitmap alpha;
    String path = String::StringFromCStr("textures/");
    path.Append(alphaSource);
    if (!alpha.Load(path))
        return;
    if (alpha.width != image.width || alpha.height != image.height)
        alpha.Scale(image.width, image.height);
    for (int32_t y = 0; y < image.height; y++) {
        uint32_t* row = image.Row(y);
        const uint32_t* source = alpha.Row(y);
        for (int32_t x = 0; x < image.width; x++)
            row[x] = (row[x] & 0x00ffffffu) | ((source[x] & 0xffu) << 24);
    }
}

// Halves the image until a side reaches 0. With a reference below 255 each
// level's alpha is scaled so that its coverage lies halfway between the
// previous level's and the full image's, which keeps alpha-tested edges from
// thinning out in the distance.
static void BuildLevels(TextureLoadRecord& record, Image::Bitmap& image, bool noMips, uint8_t reference)
{
    bool keepCoverage = reference != 255;
    float full = keepCoverage ? image.AlphaCoverage(reference) : 0.0f;
    float previous = full;
    record.levels.Add(image);
    if (noMips)
        return;
    for (;;) {
        Image::Bitmap next;
        record.levels[record.levels.count - 1].DownsampleTo(next, 1, 2.2f);
        if (next.width <= 0 || next.height <= 0)
            return;
        if (keepCoverage) {
            next.ScaleAlphaToCoverage((previous + full) * 0.5f, reference);
            previous = next.AlphaCoverage(reference);
        }
        record.levels.Add(next);
    }
}

bool MatTexture::LoadTexFile(TextureLoadRecord& record, int32_t index) const
{
    ProfileScope scope(2, "MatTexture::LoadTexFile");
    record.path = ImageName(index, record.frameIndex);
    record.layer = (cube || arrayLayers.count > 0) ? index : -1;
    String path = String::StringFromCStr("textures/");
    path.Append(record.path);
    ImageDecoder decoder = DecoderFor(record.path);
    VfsFile file;
    // A texture without a name shows the missing-texture image; opened as
    // a path it would name the "textures" folder itself.
    if (record.path.IsEmpty() || !OpenMaterialFile(file, path)) {
        if (!OpenMaterialFile(file, String::StringFromCStr(kMissingTexture)))
            return false;
        decoder = kDecoderTex;
    }
    BufferedStream stream(&file, 8192);
    if (decoder == kDecoderTex)
        return ReadTexLevels(record, &stream, noMips);
    if (decoder == kDecoderNone)
        return false;
    Image::Bitmap image;
    if (!image.LoadFromStream(&stream, record.path))
        return false;
    record.kind = TextureLoadRecord::kPlain;
    if (!alphaSource.IsEmpty())
        AddAlphaSource(image, alphaSource);
    if (fixAlpha)
        image.DilateColors(0, 1, false, false);
    BuildLevels(record, image, noMips, fixCoverage);
    return true;
}

} // namespace Engine
