/*
 * Serialises the dynamic regions of a baked light and computes how strongly a light reaches a
 * surface point. The stream nests counts: pages, then each page's regions, then each region's
 * bitmaps, and reading walks the same order as writing. Reading checks each count and rectangle
 * before relying on it and replaces the regions held before, so a failed read leaves a partial
 * list behind. The falloff calculation is separate from this and leaves the light's colour to the
 * caller.
 */
#include "editor/map/LightmapLight.h"

#include "Image/Color.h"
#include "Image/Srgb.h"
#include "editor/map/MapRecordIO.h"

#include <algorithm>
#include <cmath>

using namespace MapRecordIO;

namespace {

// page, rect and bitmap count
constexpr int32_t kRegionHeadBytes = 24;
// width and height of an empty bitmap
constexpr int32_t kBitmapHeadBytes = 8;
// One bitmap per lightmap basis (a map holds at most four), then the light
// directions.
constexpr int32_t kMaxRegionBitmaps = 5;

// Older files hold the colour bitmaps as 8-bit sRGB texels 0xAARRGGBB; the
// current form is linear RGB9E5.
void SrgbTexelsToRgb9e5(Image::Bitmap& bitmap)
{
    for (int32_t y = 0; y < bitmap.height; y++) {
        uint32_t* row = bitmap.Row(y);
        for (int32_t x = 0; x < bitmap.width; x++) {
            uint32_t v = row[x];
            Geom::Vec3 srgb = Image::BytesToVec3(uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v));
            // Both forms take 32 bits, so the texel is converted in place; the top byte is
            // dropped.
            row[x] = Image::EncodeRgb9e5(Image::SrgbToLinearRgb(srgb));
        }
    }
}

bool WriteRegion(Stream& stream, const DynamicRegion& region)
{
    if (!WriteI32(stream, region.page) || !region.rect.Write(&stream))
        return false;
    if (!stream.WriteU32(uint32_t(region.bitmaps.Count())))
        return false;
    for (const Image::Bitmap& bitmap : region.bitmaps)
        if (!bitmap.WriteRaw(&stream))
            return false;
    return true;
}

bool ReadRegion(Stream& stream, DynamicRegion& region, bool currentFormat)
{
    if (!ReadI32(stream, region.page) || !region.rect.Read(&stream))
        return false;
    const Image::Rect& rect = region.rect;
    // Must come before the bitmap count, whose minimum item size uses this area. The 64-bit
    // product keeps the check itself from overflowing.
    if (rect.width < 0 || rect.height < 0 || int64_t(rect.width) * rect.height > INT32_MAX)
        return false;
    int32_t count;
    // A 64 by 32 rectangle needs at least 8 + 64 * 32 * 4 = 8200 bytes per bitmap.
    if (!ReadCount(stream, kBitmapHeadBytes + int64_t(rect.width) * rect.height * 4, count) ||
        count > kMaxRegionBitmaps)
        return false;
    region.bitmaps.Clear();
    for (int32_t i = 0; i < count; i++) {
        region.bitmaps.Resize(i + 1);
        Image::Bitmap& bitmap = region.bitmaps[i];
        if (!bitmap.ReadRaw(&stream))
            return false;
        // Every bitmap of a region covers exactly its rectangle; the upload
        // and the baker index them by it.
        if (bitmap.width != rect.width || bitmap.height != rect.height)
            return false;
        if (!currentFormat && i < 2)
            SrgbTexelsToRgb9e5(bitmap);
    }
    return true;
}

} // namespace

bool LightmapLight::WriteRegions(Stream& stream) const
{
    if (!stream.WriteU32(uint32_t(dynamicRegions.Count())))
        return false;
    // An empty page still writes its zero count, because a page's position in the list is its
    // index.
    for (const Array<DynamicRegion>& page : dynamicRegions) {
        if (!stream.WriteU32(uint32_t(page.Count())))
            return false;
        for (const DynamicRegion& region : page)
            if (!WriteRegion(stream, region))
                return false;
    }
    return true;
}

bool LightmapLight::ReadRegions(Stream& stream, bool currentFormat)
{
    int32_t pageCount;
    if (!ReadCount(stream, 4, pageCount))
        return false;
    dynamicRegions.Clear();
    for (int32_t p = 0; p < pageCount; p++) {
        // Growing one entry at a time ties memory use to data actually read. The reference is
        // taken after the resize, which may move the entries.
        dynamicRegions.Resize(p + 1);
        Array<DynamicRegion>& page = dynamicRegions[p];
        int32_t regionCount;
        if (!ReadCount(stream, kRegionHeadBytes, regionCount))
            return false;
        for (int32_t r = 0; r < regionCount; r++) {
            page.Resize(r + 1);
            if (!ReadRegion(stream, page[r], currentFormat))
                return false;
        }
    }
    return true;
}

float LightmapLight::Falloff(const Geom::Vec3& point, const Geom::Vec3& normal) const
{
    if (type == 3)
        return 1.0f;
    Geom::Vec3 l;
    float f = 1.0f;
    if (type == 1) {
        l = -direction;
    } else {
        // The cone's apex sits spotOffset behind the light, so distance and radius are measured
        // from there.
        Geom::Vec3 from = type == 2 ? position - direction * spotOffset : position;
        l = from - point;
        float d = l.Length();
        if (d > radius)
            return 0.0f;
        // At zero distance l stays the zero vector instead of dividing by zero.
        if (d != 0.0f)
            l = l / d;
        f = 1.0f / (falloff[0] + falloff[1] * d + falloff[2] * d * d);
        if (radiusFlag)
            f *= 1.0f - d / radius;
        if (type == 2) {
            float h = -Geom::Dot(l, direction);
            if (h < spotOuter)
                f = 0.0f;
            else if (h < spotInner)
                f *= (h - spotOuter) / (spotInner - spotOuter);
            if ((point - position).Length() <= spotOffset)
                return std::max(std::fabs(Geom::Dot(l, normal)) * f, 0.0f);
        }
    }
    return std::max(Geom::Dot(l, normal) * f, 0.0f);
}
