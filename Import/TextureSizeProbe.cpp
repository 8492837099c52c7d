// Texture size probe of the map reader: the width and height of a material's
// texture, read from the header of a PNG, baseline JPEG or TGA file named
// after the material, without decoding the image. Lower-case extensions are
// tried before upper-case ones. Results, defaults included, are cached per
// material name, so a missing texture is logged once.
#include "Import/QMapReader.h"

#include "Core/Base/ByteOrder.h"
#include "Core/Diag/Log.h"
#include "Core/IO/File.h"

namespace {

constexpr uint8_t kJpegFrameBaseline = 0xC0;

// Opens path + lower, else path + upper, and reads its first `count` bytes.
bool ReadHeader(const String& path, const char* lower, const char* upper, uint8_t* header, int32_t count)
{
    File file(String::ConcatStringCStr(path, lower), kFileRead, kShareAll);
    if (!(file.GetFlags() & kStreamOpen) && !file.Open(String::ConcatStringCStr(path, upper), kFileRead, kShareAll))
        return false;
    int32_t got = 0;
    return file.Read(header, count, got) && got == count;
}

} // namespace

bool ReadJpegSize(const String& path, int32_t& width, int32_t& height)
{
    File file(String::ConcatStringCStr(path, ".jpg"), kFileRead, kShareAll);
    if (!(file.GetFlags() & kStreamOpen) && !file.Open(String::ConcatStringCStr(path, ".JPG"), kFileRead, kShareAll))
        return false;
    Array<uint8_t> bytes;
    if (!file.ReadAll(bytes, 0, INT32_MAX))
        return false;
    const uint8_t* data = bytes.Data();
    int64_t size = bytes.Count();
    if (size < 2 || data[0] != 0xFF || data[1] != 0xD8)
        return false;
    for (int64_t at = 2; size - at >= 4;) {
        if (data[at] != 0xFF)
            return false;
        uint8_t marker = data[at + 1];
        int64_t length = LoadBig16(data + at + 2);
        if (size - at < length + 2)
            return false;
        if (marker == kJpegFrameBaseline && length > 6) {
            height = LoadBig16(data + at + 5);
            width = LoadBig16(data + at + 7);
            return true;
        }
        at += length + 2;
    }
    return false;
}

void QMapReader::GetTextureSize(const String& material, int32_t& width, int32_t& height)
{
    if (const QMapTextureSize* cached = textureSizes.FindValue(material)) {
        width = cached->width;
        height = cached->height;
        return;
    }
    String path = material;
    if (!textureFolder.IsEmpty())
        path = String::Concat(String::ConcatStringCStr(textureFolder, "/"), material);

    int32_t defaultWidth = width, defaultHeight = height;
    int64_t foundWidth = 0, foundHeight = 0;
    uint8_t header[24];
    if (ReadHeader(path, ".png", ".PNG", header, 24)) {
        foundWidth = LoadBig32(header + 16);
        foundHeight = LoadBig32(header + 20);
    } else {
        int32_t jpegWidth = 0, jpegHeight = 0;
        if (ReadJpegSize(path, jpegWidth, jpegHeight)) {
            foundWidth = jpegWidth;
            foundHeight = jpegHeight;
        } else if (ReadHeader(path, ".tga", ".TGA", header, 16)) {
            foundWidth = LoadU16(header + 12);
            foundHeight = LoadU16(header + 14);
        } else {
            Log::Printf("failed to load texture %s, using default dims %d x %d", path.CStr(), width, height);
        }
    }
    // A header claiming no pixels (or more than an int holds) cannot serve
    // as a divisor: such a texture keeps the default size.
    if (foundWidth > 0 && foundHeight > 0 && foundWidth <= INT32_MAX && foundHeight <= INT32_MAX) {
        width = int32_t(foundWidth);
        height = int32_t(foundHeight);
    } else {
        width = defaultWidth;
        height = defaultHeight;
    }
    int32_t entry = textureSizes.FindOrAdd(material);
    textureSizes.ValueAt(entry) = { width, height };
}
