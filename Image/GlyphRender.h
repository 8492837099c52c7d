// TrueType glyph rendering for the bitmap font build: the font-wide raster
// set-up (raster size S, margin, oversampling, the outline transform and the
// font-units-to-pixels scale), one glyph at a time drawn at high resolution
// into a 1-bit mask (or a bitmap for distance-field fonts), box-filtered
// down with gamma to the glyph size, optionally turned into sub-pixel (LCD)
// coverage, measured and cropped to its ink rectangle; and the kerning
// pairs converted from glyph pairs in font units to code pairs in pixels.
//
// The font build calls GlyphRenderer::Render once per character code and
// hands each result to the atlas packing. Units: font units in, output
// pixels out; glyph images are black with coverage in alpha (per-channel
// coverage in red, green, blue for sub-pixel fonts). A renderer reuses one
// raster for all glyphs; it is used from one thread (its fills run rows on
// the job system).
#pragma once

#include "Core/Containers/Array.h"
#include "Geom/Matrix.h"
#include "Image/Bitmap.h"
#include "Image/FontBuilder.h"
#include "Image/PolygonRasterizer.h"
#include "Image/Rect.h"

#include <cstdint>

class TrueTypeFont;

namespace Image {

// Font flag bits the rendering reads and sets.
constexpr uint32_t kFontDistanceField = 0x1;
constexpr uint32_t kFontSubpixel = 0x2;
constexpr uint32_t kFontOnePassFill = 0x10000;

// The largest raster side, and the largest glyph image side a font page can
// hold.
constexpr int32_t kMaxRasterSize = 1024;
constexpr int32_t kMaxGlyphImageSide = 8192;

struct GlyphRenderOptions {
    int32_t pixelHeight;  // [Limit: >= 1] [Units: px]
    uint32_t flags;       // font flags: kFontSubpixel, kFontOnePassFill, others passed on
    float gamma;          // downsampling gamma, 1 = linear
    float distanceScale;  // > 0 asks for a distance-field font
    bool overfit;         // wide fonts: raise the rendered height so glyphs fill their width
};

// The values every glyph of one build shares.
struct GlyphRasterSetup {
    uint32_t flags;       // the font's flags: plus kFontDistanceField, minus kFontSubpixel for one
    bool distanceField;
    bool onePass;
    int32_t hx;           // horizontal oversampling: 3 for sub-pixel fonts, else 1
    int32_t rasterSize;   // S: the raster is hx * S wide and S high
    int32_t pad;          // the least raster margin around the font's bounds, in raster pixels
    float sx, sy;         // font units to raster pixels
    int32_t pixelHeight;  // the rendered height of the font's bounds (raised by overfit)
    int32_t targetWidth;  // the width of the font's bounds in output pixels
    int32_t marginX;      // output pixels of distance field left and right of the bounds (0 without one)
    int32_t marginY;      // output pixels of distance field above and below the bounds
    int32_t imageWidth;   // the glyph image: targetWidth + 2 * marginX output pixels
    int32_t imageHeight;  // pixelHeight + 2 * marginY
    float scale;          // font units to output pixels
    float originX;        // the glyph origin's x in the output image [Units: output pixels]
    Geom::Mat3 transform; // font units to raster pixels, y flipped
};

// Fills setup for a build. The font's bounds always map to targetWidth x
// pixelHeight output pixels, so a distance-field font has the size of a
// coverage font of the same pixel height: its field's margin is added around
// the bounds (marginX, marginY) rather than taken from them. False when the
// pixel height is below 1, the font's bounds are narrower or lower than one
// unit, or a glyph image would be wider (imageWidth * hx) or higher than
// kMaxGlyphImageSide.
bool SetUpGlyphRaster(const TrueTypeFont& font, const GlyphRenderOptions& options, GlyphRasterSetup& setup);

// One rendered glyph, ready for packing. The bitmap holds only the glyph's
// ink rectangle (its coverage plus a 2-pixel margin) cut from the
// imageWidth x imageHeight glyph image; outer and inner are in the kept
// bitmap's coordinates (outer is the whole bitmap, inner the tight ink box).
// The metrics are in output pixels, the offsets relative to the corner of
// the font's bounds (the line's top left), as the font stores them.
struct RenderedGlyph {
    Bitmap bitmap;
    Rect outer;
    Rect inner;
    float advance;
    float offsetX;
    float offsetY;
    float adjustX;
    float adjustY;
    bool hasImage;  // false for an empty or unmapped glyph (the advance may still be set)
};

// Replaces a raster bitmap's alpha by a signed distance (distance-field
// fonts); the build passes the bitmap library's distance-field step.
using DistanceFieldStep = void (*)(Bitmap& raster, float distanceScale);

class GlyphRenderer {
public:
    // font and setup must outlive the renderer. makeDistanceField is used
    // only for distance-field setups.
    GlyphRenderer(const TrueTypeFont& font, const GlyphRasterSetup& setup, float gamma, float distanceScale,
                  DistanceFieldStep makeDistanceField);

    // Renders glyph index (a TrueTypeFont glyph index). False, with a blank
    // result (advance 0, no image), when the font has no such glyph.
    bool Render(int32_t glyphIndex, RenderedGlyph& out);

private:
    void FillOutline(const TrueTypeGlyph& glyph);
    void Measure(const TrueTypeGlyph& glyph, const Rect& core, RenderedGlyph& out);

    const TrueTypeFont& font;
    const GlyphRasterSetup& setup;
    float gamma;
    float distanceScale;
    DistanceFieldStep makeDistanceField;
    PolygonRasterizer raster;
    Bitmap image;    // the current glyph at imageWidth x imageHeight
    Bitmap scratch;  // distance-field fonts: the coverage before the distance step
};

// The font's kerning pairs whose glyphs both map back to codes in
// [firstCode, lastCode] (a glyph mapped from several codes takes the last
// one), in the kerning table's order, scaled to pixels.
void KerningFromTrueType(const TrueTypeFont& font, int32_t firstCode, int32_t lastCode, float scale,
                         Array<FontKerningPair>& out);

} // namespace Image
