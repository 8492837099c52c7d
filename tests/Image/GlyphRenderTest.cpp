/*
 * Checks glyph rendering stage by stage: the raster set-up computed from font bounds and options,
 * the sub-pixel filter, kerning extraction, and finished glyphs. SetUpGlyphRaster has to succeed
 * first, because the renderer takes both its transform and its sizes from the set-up. Exact values
 * are tested on a small fixture font, while whole fonts are compared pixel by pixel with
 * FreeType's coverage under the same mapping. That comparison gathers its statistics in one
 * accumulator per font and size, and the limits are applied only at the end.
 */
#include "Image/GlyphRender.h"

#include "Image/TrueTypeFont.h"
#include "tests/Image/TrueTypeFixture.h"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_BITMAP_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace Image;

namespace {

// Absolute paths: the comparison fails, rather than being skipped, on a machine that lacks these
// fonts.
const char* const kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const kDejaVuSansMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// The bounds are inclusive, hence the - 1: xMin -100 with width 1000 gives xMax 899. A width of 0
// puts xMax one below xMin, which is how the refusal cases make empty bounds.
void SetBounds(TrueTypeFont& font, int32_t xMin, int32_t yMin, int32_t width, int32_t height)
{
    font.head.xMin = int16_t(xMin);
    font.head.yMin = int16_t(yMin);
    font.head.xMax = int16_t(xMin + width - 1);
    font.head.yMax = int16_t(yMin + height - 1);
}

GlyphRenderOptions Options(int32_t pixelHeight, uint32_t flags = 0, float distanceScale = 0.0f, bool overfit = false)
{
    return GlyphRenderOptions{ pixelHeight, flags, 1.0f, distanceScale, overfit };
}

TEST(GlyphRender, RasterSetUp)
{
    struct Case {
        const char* name;
        int32_t width, height;
        GlyphRenderOptions options;
        int32_t rasterSize, pad, hx, pixelHeight, targetWidth, marginX, marginY;
        uint32_t flags;
    };
    // The target width follows the aspect ratio of the bounds: 16 * 1000 / 1200 = 13.3 gives 13.
    // The margins are the smallest that still cover pad after scaling: at 16 px, 3 rows of a 22
    // row image span 3 * 256 / 22 = 34.9 raster pixels, enough for 32, while 2 of 20 would span
    // only 25.6. Overfit doubles the height for 2000 x 1000 and leaves bounds taller than wide
    // alone. A distance field turns the tripled sub-pixel raster off and drops its flag, but keeps
    // the unrelated bit 0x4.
    const Case cases[] = {
        { "16 px on 1000 x 1200, distance field", 1000, 1200, Options(16, 0, 1.0f), 256, 32, 1, 16, 13, 3, 3, 0x1 },
        { "16 px on 1000 x 1200", 1000, 1200, Options(16), 256, 0, 1, 16, 13, 0, 0, 0 },
        { "100 px square, distance field", 1000, 1000, Options(100, 0, 1.0f), 1024, 130, 1, 100, 100, 18, 18, 0x1 },
        { "32 px square, distance field", 1000, 1000, Options(32, 0, 1.0f), 512, 65, 1, 32, 32, 6, 6, 0x1 },
        { "overfit 2000 x 1000 at 10 px", 2000, 1000, Options(10, 0, 0.0f, true), 512, 0, 1, 20, 40, 0, 0, 0 },
        { "overfit leaves tall fonts", 1000, 2000, Options(10, 0, 0.0f, true), 256, 0, 1, 10, 5, 0, 0, 0 },
        { "sub-pixel", 1000, 1000, Options(16, kFontSubpixel), 256, 0, 3, 16, 16, 0, 0, 0x2 },
        { "sub-pixel distance field", 1000, 1000, Options(16, kFontSubpixel | 0x4, 1.0f), 256, 32, 1, 16, 16, 3, 3,
          0x5 },
        { "one pass", 1000, 1000, Options(16, kFontOnePassFill), 256, 0, 1, 16, 16, 0, 0, 0x10000 },
    };
    for (const Case& c : cases) {
        TrueTypeFont font;
        SetBounds(font, -100, -200, c.width, c.height);
        GlyphRasterSetup s;
        ASSERT_TRUE(SetUpGlyphRaster(font, c.options, s)) << c.name;
        EXPECT_EQ(s.rasterSize, c.rasterSize) << c.name;
        EXPECT_EQ(s.pad, c.pad) << c.name;
        EXPECT_EQ(s.hx, c.hx) << c.name;
        EXPECT_EQ(s.pixelHeight, c.pixelHeight) << c.name;
        EXPECT_EQ(s.targetWidth, c.targetWidth) << c.name;
        EXPECT_EQ(s.marginX, c.marginX) << c.name;
        EXPECT_EQ(s.marginY, c.marginY) << c.name;
        EXPECT_EQ(s.imageWidth, c.targetWidth + 2 * c.marginX) << c.name;
        EXPECT_EQ(s.imageHeight, c.pixelHeight + 2 * c.marginY) << c.name;
        EXPECT_EQ(s.flags, c.flags) << c.name;
        EXPECT_EQ(s.onePass, (c.flags & kFontOnePassFill) != 0) << c.name;
        // The bounds, y flipped, land on targetWidth x pixelHeight output
        // pixels inside the distance field's margin, which is at least pad
        // raster pixels wide; scale takes font units to output pixels.
        auto map = [&](float x, float y) {
            // The transform yields raster pixels, on a raster hx times as wide as it is high.
            // Dividing by the raster size and multiplying by the image size, margins included,
            // gives output pixels, so the sub-pixel case can share the checks below.
            Geom::Vec3 v{ x, y, 1.0f };
            v.MultiplyMat3(s.transform);
            return Geom::Vec3{ v.x * float(s.imageWidth) / float(s.hx * s.rasterSize),
                               v.y * float(s.imageHeight) / float(s.rasterSize), 1.0f };
        };
        Geom::Vec3 low = map(-100.0f, -200.0f);
        Geom::Vec3 high = map(-100.0f + c.width, -200.0f + c.height);
        EXPECT_NEAR(low.x, float(c.marginX), 1e-3f) << c.name;
        // The lower font bound lands on the larger y because rows run downwards: in the first case
        // at 3 + 16 = 19, and the upper bound at 3.
        EXPECT_NEAR(low.y, float(c.marginY + c.pixelHeight), 1e-3f) << c.name;
        EXPECT_NEAR(high.x, float(c.marginX + c.targetWidth), 1e-3f) << c.name;
        EXPECT_NEAR(high.y, float(c.marginY), 1e-3f) << c.name;
        // The margin is measured in raster pixels here, since pad is a raster distance. The small
        // tolerance only absorbs float rounding.
        EXPECT_GE(float(c.marginY) * float(s.rasterSize) / float(s.imageHeight), float(s.pad) - 1e-3f) << c.name;
        EXPECT_GE(float(c.marginX) * float(s.rasterSize) / float(s.imageWidth), float(s.pad) - 1e-3f) << c.name;
        // The scale is the horizontal one, taken after the width was rounded: 13 / 1000 = 0.013 in
        // the first case, where the vertical ratio is 16 / 1200 = 0.0133. Advances and kerning
        // must use this value to agree with the image width.
        EXPECT_NEAR(s.scale, float(c.targetWidth) / float(c.width), 1e-6f) << c.name;
    }
}

TEST(GlyphRender, RefusesSizesThatCannotWork)
{
    struct Case {
        const char* name;
        int32_t width, height;
        GlyphRenderOptions options;
    };
    // Each size is refused for what it works out to, not for the input alone. 30000 x 10 at 16 px
    // would be 48000 pixels wide; 3000 x 10 at 10 px is 3000 wide, but 9000 once tripled for
    // sub-pixels; overfit multiplies a height of 3 by 3000 to 9000. The width of -5 puts xMax
    // below xMin.
    const Case cases[] = {
        { "pixel height 0", 1000, 1000, Options(0) },
        { "bounds without width", 0, 1000, Options(16) },
        { "bounds without height", 1000, 0, Options(16) },
        { "bounds upside down", -5, 1000, Options(16) },
        { "glyph image wider than a page", 30000, 10, Options(16) },
        { "sub-pixel image wider than a page", 3000, 10, Options(10, kFontSubpixel) },
        { "overfit height above a page", 30000, 10, Options(3, 0, 0.0f, true) },
        { "height above a page", 10, 10, Options(9000) },
    };
    for (const Case& c : cases) {
        TrueTypeFont font;
        SetBounds(font, 0, 0, c.width, c.height);
        GlyphRasterSetup s;
        EXPECT_FALSE(SetUpGlyphRaster(font, c.options, s)) << c.name;
    }
    // The counterpart on the accepted side: 27 * 3000 / 10 = 8100, so the limit lies between 8100
    // and the 9000 refused above.
    TrueTypeFont font;
    SetBounds(font, 0, 0, 3000, 10);
    GlyphRasterSetup s;
    EXPECT_TRUE(SetUpGlyphRaster(font, Options(27), s)) << "8100 pixels wide fits";
}

// Builds a one-row bitmap with the samples in the alpha byte and the colour bytes at zero, the
// form of coverage the sub-pixel filter is tested on.
Bitmap Row(const std::vector<uint8_t>& alphas)
{
    Bitmap b(int32_t(alphas.size()), 1);
    for (size_t i = 0; i < alphas.size(); i++)
        b.Row(0)[i] = uint32_t(alphas[i]) << 24;
    return b;
}

TEST(GlyphRender, SubpixelToRgb)
{
    // Three samples make one pixel. White needs the full filter weight of 32 even at the ends of
    // the row: if taps beyond the row counted as zero, the first sample would come to 255 * 26 >>
    // 5 = 207.
    Bitmap full = Row({ 255, 255, 255 });
    full.SubpixelToRgb();
    ASSERT_EQ(full.width, 1);
    EXPECT_EQ(full.Row(0)[0], 0xFFFFFFFFu);
    Bitmap empty = Row({ 0, 0, 0 });
    empty.SubpixelToRgb();
    EXPECT_EQ(empty.Row(0)[0], 0u);
    // Taps 1, 5, 20, 5, 1 over one lit sample, shifted right by 5: 7, 39,
    // 159, 39, 7; a seventh sample is dropped.
    Bitmap edge = Row({ 0, 0, 255, 0, 0, 0, 255 });
    edge.SubpixelToRgb();
    ASSERT_EQ(edge.width, 2);
    // Alpha is the mean of the three unfiltered samples, (0 + 0 + 255) / 3 = 85, while the colours
    // take the filtered ones, the leftmost sample in bits 16 to 23.
    EXPECT_EQ(edge.Row(0)[0], 85u << 24 | 7u << 16 | 39u << 8 | 159u);
    // The filter spreads 39 and 7 into this pixel's samples, but its own three samples are all 0,
    // so the whole word has to stay 0.
    EXPECT_EQ(edge.Row(0)[1], 0u);
}

TEST(GlyphRender, KerningBetweenCodesOfTheRange)
{
    TrueTypeFont font;
    ASSERT_TRUE(TrueTypeFixture::Load(font, TrueTypeFixture::Make("basic"))) << font.GetError();
    Array<FontKerningPair> pairs;
    // Both ends of the code range are included, as 79 has to be found here. The values are font
    // units times the scale: -50 * 0.5 = -25 and 30 * 0.5 = 15.
    KerningFromTrueType(font, 65, 79, 0.5f, pairs);
    ASSERT_EQ(pairs.Count(), 2);
    EXPECT_EQ(pairs[0].first, 65);
    EXPECT_EQ(pairs[0].second, 79);
    EXPECT_FLOAT_EQ(pairs[0].value, -25.0f);
    EXPECT_EQ(pairs[1].first, 79);
    EXPECT_FLOAT_EQ(pairs[1].value, 15.0f);
    // The O is mapped only from code 79: without it both pairs go.
    KerningFromTrueType(font, 65, 78, 0.5f, pairs);
    // The array still held two pairs from the call before, so a count of 0 also shows that each
    // call replaces its contents.
    EXPECT_EQ(pairs.Count(), 0);
    // A later code mapped to the same glyph replaces the earlier one.
    KerningFromTrueType(font, 65, 0xE000, 1.0f, pairs);
    // Still two pairs, not four: each glyph stands for a single code, so 0xE000 takes the place of
    // 65 both as first and as second of a pair.
    ASSERT_EQ(pairs.Count(), 2);
    EXPECT_EQ(pairs[0].first, 0xE000);
    EXPECT_EQ(pairs[1].second, 0xE000);
}

// Keeps the set-up beside the glyphs because the expectations need its scale, origin and target
// width. Glyphs are stored by glyph index, not by character code.
struct Rendered {
    GlyphRasterSetup setup;
    std::vector<RenderedGlyph> glyphs;
};

// Renders every glyph of the fixture at the given options.
Rendered RenderFixture(const TrueTypeFont& font, const GlyphRenderOptions& options)
{
    Rendered r;
    EXPECT_TRUE(SetUpGlyphRaster(font, options, r.setup));
    // No distance step is passed, so this helper suits plain and sub-pixel options. Render must
    // return true for blank glyphs as well; whether there are pixels is told by hasImage alone.
    GlyphRenderer renderer(font, r.setup, options.gamma, options.distanceScale, nullptr);
    r.glyphs.resize(size_t(font.glyphCount));
    for (int32_t i = 0; i < font.glyphCount; i++)
        EXPECT_TRUE(renderer.Render(i, r.glyphs[size_t(i)]));
    return r;
}

// Coordinates count from the top left of the kept bitmap, not of the full glyph image, and are not
// range-checked, so the glyph needs an image and the position must lie inside it.
uint32_t AlphaAt(const RenderedGlyph& g, int32_t x, int32_t y)
{
    return g.bitmap.Row(y)[x] >> 24;
}

TEST(GlyphRender, RendersFixtureGlyphsIntoTheirInkRectangles)
{
    TrueTypeFont font;
    ASSERT_TRUE(TrueTypeFixture::Load(font, TrueTypeFixture::Make("basic"))) << font.GetError();
    Rendered r = RenderFixture(font, Options(40));
    const RenderedGlyph& space = r.glyphs[1];
    EXPECT_FALSE(space.hasImage);
    // A glyph without an image still has to move the pen, so its advance is filled in all the
    // same.
    EXPECT_FLOAT_EQ(space.advance, 300 * r.setup.scale);

    // The square A: the kept bitmap is its ink with 2 pixels of margin, the
    // inner box the ink itself, and the middle fully covered.
    const RenderedGlyph& a = r.glyphs[2];
    ASSERT_TRUE(a.hasImage);
    EXPECT_EQ(a.outer.x, 0);
    EXPECT_EQ(a.outer.width, a.bitmap.width);
    EXPECT_EQ(a.outer.height, a.bitmap.height);
    // The 2 pixel margin lies on both sides, which is why the inner width falls short of the
    // bitmap's by 4.
    EXPECT_EQ(a.inner.x, 2);
    EXPECT_EQ(a.inner.width + 4, a.bitmap.width);
    EXPECT_LT(a.bitmap.width, r.setup.targetWidth);
    EXPECT_EQ(AlphaAt(a, a.bitmap.width / 2, a.bitmap.height / 2), 255u);
    EXPECT_EQ(AlphaAt(a, 0, 0), 0u);
    EXPECT_FLOAT_EQ(a.advance, 600 * r.setup.scale);
    // The font's bounds start at its head xMin, where the glyph origin
    // stands in the raster: the ink starts 100 units right of the origin,
    // inside the image's first column, which offsetX + adjustX places
    // relative to the pen.
    EXPECT_NEAR(r.setup.originX, -font.head.xMin * r.setup.scale, 1e-3f);
    EXPECT_NEAR(a.offsetX, (100 - font.head.xMin) * r.setup.scale, 1.0f);
    // adjustX is minus the origin's place in the image, so adding it turns an offset from the
    // image's left edge into one from the pen.
    EXPECT_FLOAT_EQ(a.offsetX + a.adjustX, a.offsetX - r.setup.originX);
    // Together with the next check this pins the column to the one containing the ink's edge: its
    // left side is at or before 100 scaled units, and its right side beyond them.
    EXPECT_LE(a.offsetX + a.adjustX, 100 * r.setup.scale);
    EXPECT_GT(a.offsetX + a.adjustX + 1.0f, 100 * r.setup.scale);

    // The O keeps its hole; the composite AO fills both parts.
    const RenderedGlyph& o = r.glyphs[3];
    // Font x 300 is first turned into a column of the full glyph image. offsetX is where the ink
    // starts there and inner.x is the margin before it, so their difference is the bitmap's left
    // edge, which is subtracted to get a bitmap column.
    int32_t holeX = int32_t(std::lround((300 - font.head.xMin) * r.setup.scale - (o.offsetX - o.inner.x)));
    int32_t holeY = o.bitmap.height / 2;
    EXPECT_EQ(AlphaAt(o, holeX, holeY), 0u);
    // One column inside the ink, because the first may be covered only in part.
    EXPECT_EQ(AlphaAt(o, o.inner.x + 1, holeY), 255u);
    // Wider than both inks together, so the parts of the composite stand side by side with a gap
    // between them.
    EXPECT_GT(r.glyphs[5].inner.width, o.inner.width + a.inner.width);

    // Filling all contours in one pass gives the same coverage here.
    Rendered onePass = RenderFixture(font, Options(40, kFontOnePassFill));
    for (int32_t i = 0; i < font.glyphCount; i++) {
        // The sizes are compared before the rows, as std::equal reads as many pixels from the
        // second row as the first one has.
        const Bitmap& x = r.glyphs[size_t(i)].bitmap;
        const Bitmap& y = onePass.glyphs[size_t(i)].bitmap;
        ASSERT_EQ(x.width, y.width) << i;
        ASSERT_EQ(x.height, y.height) << i;
        for (int32_t row = 0; row < x.height; row++)
            ASSERT_TRUE(std::equal(x.Row(row), x.Row(row) + x.width, y.Row(row))) << i;
    }

    // No such glyph: a blank result.
    GlyphRenderer renderer(font, r.setup, 1.0f, 0.0f, nullptr);
    RenderedGlyph none;
    // The two indices just outside the valid range, which runs from 0 to glyphCount - 1.
    EXPECT_FALSE(renderer.Render(-1, none));
    EXPECT_FALSE(renderer.Render(font.glyphCount, none));
    EXPECT_FALSE(none.hasImage);
    EXPECT_EQ(none.advance, 0.0f);
}

TEST(GlyphRender, SubpixelAndDistanceFieldGlyphs)
{
    TrueTypeFont font;
    ASSERT_TRUE(TrueTypeFixture::Load(font, TrueTypeFixture::Make("basic"))) << font.GetError();
    Rendered plain = RenderFixture(font, Options(24));
    Rendered lcd = RenderFixture(font, Options(24, kFontSubpixel));
    const RenderedGlyph& a = lcd.glyphs[2];
    ASSERT_TRUE(a.hasImage);
    EXPECT_EQ(lcd.setup.hx, 3);
    // The same ink box as the plain rendering, within a pixel, and fully
    // covered pixels white in every channel.
    EXPECT_NEAR(a.offsetX, plain.glyphs[2].offsetX, 1.0f);
    EXPECT_EQ(a.bitmap.Row(a.bitmap.height / 2)[a.bitmap.width / 2], 0xFFFFFFFFu);

    // A distance-field build renders a coverage bitmap first; the core box
    // is where that coverage lies, and the distance step sees the raster.
    static int32_t s_calls, s_rasterSize;
    s_calls = 0;
    GlyphRasterSetup setup;
    ASSERT_TRUE(SetUpGlyphRaster(font, Options(24, 0, 1.0f), setup));
    s_rasterSize = setup.rasterSize;
    // The callback receives the large raster, not the reduced glyph. Its corner must still be 0,
    // since the padding around the outline is the room the field spreads into.
    GlyphRenderer renderer(font, setup, 1.0f, 1.0f, [](Bitmap& raster, float scale) {
        EXPECT_EQ(scale, 1.0f);
        EXPECT_EQ(raster.width, s_rasterSize);
        EXPECT_EQ(raster.Row(0)[0], 0u);
        s_calls++;
    });
    RenderedGlyph field;
    ASSERT_TRUE(renderer.Render(2, field));
    EXPECT_EQ(s_calls, 1);
    ASSERT_TRUE(field.hasImage);
    EXPECT_EQ(field.adjustY, 0.0f);
}

// FreeType's anti-aliased rendering of the unhinted outline through the
// same mapping: x scaled by targetWidth / w, y by pixelHeight / h, flipped
// about the top of the font's bounds.
struct FreeTypeOracle {
    // Both handles belong to this object. The face depends on the library, so the destructor has
    // to release it first.
    FT_Library library = nullptr;
    FT_Face face = nullptr;

    explicit FreeTypeOracle(const char* path)
    {
        // Non-fatal checks, because the ASSERT forms return from the function and cannot be used
        // in a constructor.
        EXPECT_EQ(FT_Init_FreeType(&library), 0);
        EXPECT_EQ(FT_New_Face(library, path, 0, &face), 0) << path;
    }
    ~FreeTypeOracle()
    {
        FT_Done_Face(face);
        FT_Done_FreeType(library);
    }

    std::vector<uint8_t> Render(int32_t glyph, const Rect& bounds, int32_t width, int32_t height)
    {
        // Starts at zero because FreeType draws only where the outline lies, and a glyph that
        // fails to load is returned as an empty image.
        std::vector<uint8_t> pixels(size_t(width) * size_t(height), 0);
        if (FT_Load_Glyph(face, FT_UInt(glyph), FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0)
            return pixels;
        FT_Outline& outline = face->glyph->outline;
        double fx = double(width) / bounds.width, fy = double(height) / bounds.height;
        // The outline was loaded in font units and FreeType rasterizes 26.6 positions, so the
        // scale carries a factor of 64, and another 65536 for the 16.16 matrix. With 16 pixels
        // over 1000 units, fx * 64 is 1.024: x = 700 becomes 716.8, which is 11.2 pixels.
        FT_Matrix m = { FT_Fixed(std::lround(fx * 64 * 65536)), 0, 0, FT_Fixed(std::lround(fy * 64 * 65536)) };
        FT_Outline_Transform(&outline, &m);
        // The shift has to follow the transform, as it is given in 26.6 pixels and not in font
        // units. It moves the lower left corner of the bounds to 0, 0.
        FT_Outline_Translate(&outline, FT_Pos(std::lround(-bounds.x * fx * 64)),
                             FT_Pos(std::lround(-bounds.y * fy * 64)));
        FT_Bitmap target;
        FT_Bitmap_Init(&target);
        target.rows = unsigned(height);
        target.width = unsigned(width);
        // A positive pitch makes the first row the top one, which supplies the y flip; the outline
        // itself stays y up. The vector owns the buffer, so the bitmap must not be passed to
        // FT_Bitmap_Done.
        target.pitch = width;
        target.buffer = pixels.data();
        target.num_grays = 256;
        target.pixel_mode = FT_PIXEL_MODE_GRAY;
        FT_Outline_Get_Bitmap(library, &outline, &target);
        return pixels;
    }
};

// Per glyph, the mean absolute difference over the pixels either rendering
// inks; over all glyphs, the mean over whole glyph images, the signed mean
// (a shift would show there) and the largest pixel difference, apart for
// composites: where components overlap, FreeType adds their edge coverage
// while we fill the union.
struct Difference {
    double worstInkMean = 0;
    double sumInkMean = 0;
    int32_t glyphs = 0;
    // The signed sum is ours minus FreeType's, so a positive mean says that we cover more.
    // Opposite errors cancel in it but not in absSum.
    int64_t signedSum = 0, absSum = 0, pixels = 0;
    int32_t worstSimplePixel = 0, worstCompositePixel = 0;
};

// Adds one font at one size to the total. A failed ASSERT leaves only this function, so the caller
// has to check that glyphs were really compared.
void CompareWithFreeType(const char* path, int32_t pixelHeight, Difference& total)
{
    TrueTypeFont font;
    ASSERT_TRUE(TrueTypeFixture::LoadFile(font, path)) << path;
    FreeTypeOracle oracle(path);
    GlyphRasterSetup setup;
    ASSERT_TRUE(SetUpGlyphRaster(font, Options(pixelHeight), setup));
    GlyphRenderer renderer(font, setup, 1.0f, 0.0f, nullptr);
    Rect bounds = font.GetBounds();
    std::vector<int32_t> seen(size_t(font.glyphCount), 0);
    for (int32_t code = 32; code <= 767; code++) {
        int32_t index = font.FindGlyph(code);
        // The test for a missing glyph must come first, or -1 would be used as an index. The
        // increment counts a glyph once even if several codes map to it.
        if (index < 0 || seen[size_t(index)]++)
            continue;
        RenderedGlyph ours;
        ASSERT_TRUE(renderer.Render(index, ours));
        std::vector<uint8_t> theirs = oracle.Render(index, bounds, setup.targetWidth, setup.pixelHeight);
        // The left and top of our cropped bitmap within the full image. With inkX = 3, image
        // column 5 is bitmap column 2.
        int32_t inkX = int32_t(ours.offsetX) - ours.inner.x, inkY = int32_t(ours.offsetY) - ours.inner.y;
        int64_t sum = 0;
        int32_t worst = 0, inkPixels = 0;
        for (int32_t y = 0; y < setup.pixelHeight; y++)
            for (int32_t x = 0; x < setup.targetWidth; x++) {
                int32_t bx = x - inkX, by = y - inkY;
                bool inside = ours.hasImage && bx >= 0 && by >= 0 && bx < ours.bitmap.width && by < ours.bitmap.height;
                // Outside the cropped bitmap our coverage is 0, so anything FreeType inks there
                // counts in full instead of being passed over.
                int32_t a = inside ? int32_t(ours.bitmap.Row(by)[bx] >> 24) : 0;
                int32_t d = std::abs(a - int32_t(theirs[size_t(y * setup.targetWidth + x)]));
                total.signedSum += a - int32_t(theirs[size_t(y * setup.targetWidth + x)]);
                total.pixels++;
                total.absSum += d;
                sum += d;
                worst = std::max(worst, d);
                inkPixels += a != 0 || theirs[size_t(y * setup.targetWidth + x)] != 0;
            }
        // The mean over the pixels either rendering inks.
        double mean = inkPixels > 0 ? double(sum) / inkPixels : 0.0;
        bool composite = font.GetGlyph(index)->groupCount > 1;
        int32_t& worstOfKind = composite ? total.worstCompositePixel : total.worstSimplePixel;
        worstOfKind = std::max(worstOfKind, worst);
        total.worstInkMean = std::max(total.worstInkMean, mean);
        total.sumInkMean += mean;
        total.glyphs++;
    }
}

TEST(GlyphRender, MatchesFreeTypeOnDejaVu)
{
    for (const char* path : { kDejaVuSans, kDejaVuSansMono }) {
        for (int32_t pixelHeight : { 12, 16, 32 }) {
            Difference d;
            CompareWithFreeType(path, pixelHeight, d);
            // Also catches a comparison that stopped early, and keeps the divisions below from
            // dividing by zero.
            ASSERT_GT(d.glyphs, 500);
            double inkMean = d.sumInkMean / d.glyphs;
            double imageMean = double(d.absSum) / double(d.pixels);
            double signedMean = double(d.signedSum) / double(d.pixels);
            std::printf("%s at %d px, %d glyphs: mean difference %.2f per image, %.2f over ink (worst glyph %.2f), "
                        "signed %.3f; worst pixel %d (composites %d)\n",
                        path, pixelHeight, d.glyphs, imageMean, inkMean, d.worstInkMean, signedMean,
                        d.worstSimplePixel, d.worstCompositePixel);
            // The limits grow as the sample narrows, from whole images through inked pixels and
            // the worst glyph to single pixels. The signed limit is far tighter, because random
            // edge differences cancel there and a systematic offset does not.
            EXPECT_LE(imageMean, 1.5) << path << " " << pixelHeight;
            EXPECT_LE(inkMean, 6.0) << path << " " << pixelHeight;
            EXPECT_LE(d.worstInkMean, 14.0) << path << " " << pixelHeight;
            EXPECT_LE(std::fabs(signedMean), 0.25) << path << " " << pixelHeight;
            EXPECT_LE(d.worstSimplePixel, 40) << path << " " << pixelHeight;
            EXPECT_LE(d.worstCompositePixel, 128) << path << " " << pixelHeight;
        }
    }
}

} // namespace
