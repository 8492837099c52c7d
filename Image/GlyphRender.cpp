#include "Image/GlyphRender.h"

#include "Core/Containers/HashMap.h"
#include "Image/TrueTypeFont.h"

#include <algorithm>
#include <cmath>

namespace Image {

namespace {

// The distance-field margin at the full raster size; smaller rasters scale
// it down in proportion.
constexpr int32_t kDistanceFieldPad = 130;
// Coverage masks sample each output pixel many times over.
constexpr int32_t kOversampling = 16;
constexpr float kFlatness = 0.5f;
const Color kOpaqueBlack = { 0, 0, 0, 255 };

int32_t RoundHalfAway(double v)
{
    return int32_t(std::round(v));
}

// The smallest power of two not below n, at most kMaxRasterSize.
int32_t RasterSizeFor(double n)
{
    int32_t size = 1;
    while (size < kMaxRasterSize && double(size) < n)
        size *= 2;
    return size;
}

} // namespace

bool SetUpGlyphRaster(const TrueTypeFont& font, const GlyphRenderOptions& options, GlyphRasterSetup& setup)
{
    if (options.pixelHeight < 1)
        return false;
    Rect bounds = font.GetBounds();
    if (bounds.width < 1 || bounds.height < 1)
        return false;
    setup.distanceField = options.distanceScale > 0.0f;
    setup.flags = options.flags;
    if (setup.distanceField)
        setup.flags = (setup.flags | kFontDistanceField) & ~kFontSubpixel;
    setup.onePass = (setup.flags & kFontOnePassFill) != 0;
    setup.hx = (setup.flags & kFontSubpixel) ? 3 : 1;

    double w = bounds.width, h = bounds.height;
    double n = kOversampling * std::max<double>(options.pixelHeight, std::ceil(options.pixelHeight / h * w));
    setup.rasterSize = RasterSizeFor(n);
    setup.pad = setup.distanceField ? kDistanceFieldPad : 0;
    if (setup.rasterSize < kMaxRasterSize)
        setup.pad /= kMaxRasterSize / setup.rasterSize;

    double pixelHeight = options.pixelHeight;
    if (options.overfit && w > h)
        pixelHeight = RoundHalfAway(pixelHeight * w / h);
    double targetWidth = RoundHalfAway(pixelHeight * w / h);
    // A distance field needs room around the outline. The margin is added
    // around the bounds in whole output pixels, at least pad raster pixels
    // wide, so the bounds keep mapping to targetWidth x pixelHeight: taking
    // it from the bounds instead would draw the glyphs smaller than the
    // font's line height says.
    int32_t inner = setup.rasterSize - 2 * setup.pad;
    double marginX = std::ceil(setup.pad * targetWidth / inner);
    double marginY = std::ceil(setup.pad * pixelHeight / inner);
    double imageWidth = targetWidth + 2 * marginX, imageHeight = pixelHeight + 2 * marginY;
    // A glyph image wider or higher than a font page could never be packed,
    // and a wide bounding box would make it gigabytes.
    if (imageWidth * setup.hx > kMaxGlyphImageSide || imageHeight > kMaxGlyphImageSide)
        return false;
    setup.pixelHeight = int32_t(pixelHeight);
    setup.targetWidth = int32_t(targetWidth);
    setup.marginX = int32_t(marginX);
    setup.marginY = int32_t(marginY);
    setup.imageWidth = int32_t(imageWidth);
    setup.imageHeight = int32_t(imageHeight);

    // The raster spans the whole image; the bounds take their share of it.
    double size = setup.rasterSize;
    double innerX = size * targetWidth / imageWidth, innerY = size * pixelHeight / imageHeight;
    setup.sx = float(setup.hx * innerX / w);
    setup.sy = float(innerY / h);
    float padX = float(size * marginX / imageWidth * setup.hx);
    float padY = float(size * marginY / imageHeight);
    setup.transform = Geom::Mat3{ { { setup.sx, 0.0f, 0.0f },
                                    { 0.0f, -setup.sy, 0.0f },
                                    { padX - float(bounds.x) * setup.sx, float(bounds.y + h) * setup.sy + padY,
                                      1.0f } } };
    setup.scale = float(imageWidth / double(setup.hx * setup.rasterSize) * setup.sx);
    // Every glyph is drawn with its origin at the same raster x, which the
    // downsampling maps to this output x: the first image column of a glyph
    // starts that far left of where its pen stands.
    setup.originX = float((double(padX) - double(bounds.x) * setup.sx) * imageWidth /
                          (double(setup.rasterSize) * setup.hx));
    return true;
}

GlyphRenderer::GlyphRenderer(const TrueTypeFont& source, const GlyphRasterSetup& fontSetup, float downsampleGamma,
                             float fieldScale, DistanceFieldStep distanceStep)
    : font(source),
      setup(fontSetup),
      gamma(downsampleGamma),
      distanceScale(fieldScale),
      makeDistanceField(distanceStep),
      raster(fontSetup.hx * fontSetup.rasterSize, fontSetup.rasterSize, kFlatness, !fontSetup.distanceField)
{
}

// Each outer contour is filled together with the holes placed behind it,
// and the filled pieces add up, so overlapping contours never cancel. The
// one-pass form fills everything at once by the direction-change rule.
void GlyphRenderer::FillOutline(const TrueTypeGlyph& glyph)
{
    if (setup.onePass) {
        raster.AddContours(glyph, setup.transform, -1, PolygonRasterizer::ContourCallback());
        raster.SetFillRule(PolygonRasterizer::kDirectionChange);
        raster.Fill(kOpaqueBlack);
        raster.ResetEdges();
        return;
    }
    PolygonRasterizer* target = &raster;
    const TrueTypeGlyph* outline = &glyph;
    auto afterContour = PolygonRasterizer::ContourCallback::FromLambda([target, outline](int32_t i) {
        if (i + 1 < outline->contours.Count()) {
            const TrueTypeContour& next = outline->contours[i + 1];
            if (next.isHole && !next.startsGroup)
                return;
        }
        target->SetFillRule(PolygonRasterizer::kDirectionChange);
        target->Fill(kOpaqueBlack);
        target->ResetEdges();
    });
    for (int32_t g = 0; g < glyph.groupCount; g++)
        raster.AddContours(glyph, setup.transform, g, afterContour);
}

// The ink box (margin 2) becomes the kept bitmap; the tight box places it,
// and the core box (distance-field fonts) is kept for the font's record.
void GlyphRenderer::Measure(const TrueTypeGlyph& glyph, const Rect& coreBox, RenderedGlyph& out)
{
    out.advance = float(glyph.advance) * setup.scale;
    Rect ink = image.GetAlphaBounds(2, false);
    if (ink.IsEmpty())
        return;
    Rect tight = image.GetAlphaBounds(0, setup.hx == 3);
    Rect core = setup.distanceField && !coreBox.IsEmpty() ? coreBox : tight;
    // Offsets count from the corner of the font's bounds, inside the
    // distance field's margin.
    out.offsetX = float(tight.x - setup.marginX);
    out.offsetY = float(tight.y - setup.marginY);
    // An image is placed by its own left column, which lies where the raster
    // put it relative to the glyph origin: the ink inside that column starts
    // at a fraction that differs from glyph to glyph, so placing the column
    // (or, in a distance field, the first column the outline reaches) at the
    // bearing instead would shift each glyph by up to a pixel.
    out.adjustX = float(setup.marginX) - setup.originX;
    out.adjustY = float(core.y - tight.y);
    out.bitmap.Resize(ink.width, ink.height, 0);
    out.bitmap.Blit(image, 0, 0, ink.x, ink.y, ink.width, ink.height);
    out.outer = Rect{ 0, 0, ink.width, ink.height };
    out.inner = Rect{ tight.x - ink.x, tight.y - ink.y, tight.width, tight.height };
    out.hasImage = true;
}

bool GlyphRenderer::Render(int32_t glyphIndex, RenderedGlyph& out)
{
    out.bitmap.Resize(0, 0, 0);
    out.outer = out.inner = Rect{ 0, 0, 0, 0 };
    out.advance = out.offsetX = out.offsetY = out.adjustX = out.adjustY = 0.0f;
    out.hasImage = false;
    const TrueTypeGlyph* glyph = font.GetGlyph(glyphIndex);
    if (glyph == nullptr)
        return false;
    raster.Clear();
    FillOutline(*glyph);
    Rect core{ 0, 0, 0, 0 };
    if (setup.distanceField) {
        Bitmap& field = raster.GetBitmap();
        scratch.DownsampleFrom(field, setup.imageWidth, setup.imageHeight, gamma, 0, 0);
        core = scratch.GetAlphaBounds(0, false);
        if (makeDistanceField != nullptr)
            makeDistanceField(field, distanceScale);
        image.DownsampleFrom(field, setup.imageWidth * setup.hx, setup.imageHeight, gamma, 0, 0);
    } else {
        image.DownsampleFrom(raster.GetMask(), setup.imageWidth * setup.hx, setup.imageHeight, gamma, 0, 0);
    }
    if (setup.hx == 3)
        image.SubpixelToRgb();
    Measure(*glyph, core, out);
    return true;
}

void Bitmap::SubpixelToRgb()
{
    static const int32_t kTaps[5] = { 1, 5, 20, 5, 1 };
    Array<int32_t> filtered;
    filtered.Resize(std::max(width, 0));
    for (int32_t y = 0; y < height; y++) {
        uint32_t* row = Row(y);
        for (int32_t x = 0; x < width; x++) {
            int32_t sum = 0;
            for (int32_t t = -2; t <= 2; t++)
                if (x + t >= 0 && x + t < width)
                    sum += kTaps[t + 2] * int32_t(row[x + t] >> 24);
            filtered[x] = sum >> 5;
        }
        // Output pixel j reads samples 3j .. 3j + 2, never left of j, so the
        // row can be rewritten in place.
        for (int32_t j = 0; j < width / 3; j++) {
            const uint32_t* triple = row + 3 * j;
            uint32_t alpha = ((triple[0] >> 24) + (triple[1] >> 24) + (triple[2] >> 24)) / 3;
            uint32_t r = uint32_t(filtered[3 * j]), g = uint32_t(filtered[3 * j + 1]), b = uint32_t(filtered[3 * j + 2]);
            if (alpha == 0 || alpha == 255)
                r = g = b = alpha;
            row[j] = alpha << 24 | r << 16 | g << 8 | b;
        }
    }
    Resize(width / 3, height, 0);
}

void KerningFromTrueType(const TrueTypeFont& font, int32_t firstCode, int32_t lastCode, float scale,
                         Array<FontKerningPair>& out)
{
    out.Resize(0);
    HashMap<int32_t, int32_t> codeOfGlyph;
    for (int32_t c = firstCode; c <= lastCode; c++)
        codeOfGlyph.ValueAt(codeOfGlyph.FindOrAdd(font.FindGlyph(c))) = c;
    for (int32_t i = 0; i < font.kernPairs.Count(); i++) {
        uint32_t key = font.kernPairs.KeyAt(i);
        const int32_t* left = codeOfGlyph.FindValue(int32_t(key & 0xFFFF));
        const int32_t* right = codeOfGlyph.FindValue(int32_t(key >> 16));
        if (left == nullptr || right == nullptr)
            continue;
        if (*left < firstCode || *left > lastCode || *right < firstCode || *right > lastCode)
            continue;
        out.Add(FontKerningPair{ *left, *right, float(font.kernPairs.ValueAt(i)) * scale });
    }
}

} // namespace Image
