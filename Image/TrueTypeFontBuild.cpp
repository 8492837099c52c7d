// Image::Font::BuildFromTrueType: bitmap fonts from a TrueType font. The
// font-wide raster set-up and the per-glyph drawing are GlyphRender's; this
// file runs them over the code range, collects each glyph's ink bitmap and
// metrics in the FontBuilder, converts the kerning and hands everything to
// the shared packing. Only the ink rectangle of every glyph is kept until
// packing, so a large font at a large size stays within a few megabytes.
#include "Image/FontBuilder.h"
#include "Image/GlyphRender.h"
#include "Image/TrueTypeFont.h"

#include <algorithm>

namespace Image {

namespace {

void MakeDistanceField(Bitmap& raster, float distanceScale)
{
    raster.MakeDistanceField(distanceScale);
}

// Draws every code of the builder's glyph list and fills in its metrics;
// glyphs with ink get their bitmap and rectangle record.
void RenderGlyphs(FontBuilder& builder, const GlyphRasterSetup& setup, float gamma, float distanceScale,
                  Array<Bitmap>& glyphBitmaps, Array<FontGlyphRect>& rects)
{
    const TrueTypeFont& source = *builder.source;
    GlyphRenderer renderer(source, setup, gamma, distanceScale, MakeDistanceField);
    RenderedGlyph out;
    glyphBitmaps.Resize(builder.glyphs.Count());
    for (int32_t i = 0; i < builder.glyphs.Count(); i++) {
        FontGlyph& glyph = builder.glyphs[i].glyph;
        if (!renderer.Render(source.FindGlyph(glyph.code), out))
            continue;
        glyph.advance = out.advance;
        glyph.offsetX = out.offsetX;
        glyph.offsetY = out.offsetY;
        glyph.adjustX = out.adjustX;
        glyph.adjustY = out.adjustY;
        if (!out.hasImage)
            continue;
        glyphBitmaps[i].Swap(out.bitmap);
        rects.Add(FontGlyphRect{ out.outer, out.inner, i });
    }
}

} // namespace

bool Font::BuildFromTrueType(FontBuilder& builder, uint32_t flags, Font& font, int32_t firstCode, int32_t lastCode,
                             int32_t pixelHeight, FontPageSet& pages, float gamma, float distanceScale)
{
    if (pixelHeight < 1 || builder.source == nullptr)
        return false;
    pages.Reset();
    if (!font.Reset(pages.pageWidth, pages.pageHeight, pixelHeight, firstCode, lastCode)) {
        font.Clear();
        return false;
    }
    // The set-up refuses fonts whose bounds would divide by zero or make
    // glyph images larger than a page; such a font is refused like a range.
    GlyphRenderOptions options = { pixelHeight, flags, gamma, distanceScale, builder.overfit };
    GlyphRasterSetup setup;
    if (!SetUpGlyphRaster(*builder.source, options, setup)) {
        font.Clear();
        return false;
    }
    builder.flags = setup.flags;
    int32_t first = std::max(1, std::min(firstCode, lastCode));
    int32_t last = std::min(kMaxCode, std::max(firstCode, lastCode));
    builder.BeginGlyphs(first, last);
    builder.KerningFromTrueType(first, last, setup.scale);

    Array<Bitmap> glyphBitmaps;
    Array<FontGlyphRect> rects;
    RenderGlyphs(builder, setup, gamma, distanceScale, glyphBitmaps, rects);
    FontBuilder::SortGlyphRects(rects);
    if (!builder.PackGlyphs(first, rects, glyphBitmaps, pages))
        return false;
    return builder.Finish(font, pages);
}

} // namespace Image

void FontBuilder::KerningFromTrueType(int32_t firstCode, int32_t lastCode, float scale)
{
    if (source == nullptr) {
        kerning.Clear();
        return;
    }
    Image::KerningFromTrueType(*source, firstCode, lastCode, scale, kerning);
}
