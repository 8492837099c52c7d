#include "Image/Font.h"
#include "Image/FontBuilder.h"
#include "Image/GlyphRender.h"
#include "Image/TrueTypeFont.h"
#include "tests/Image/FntOracle.h"
#include "tests/Image/TrueTypeFixture.h"
#include "tools/FontMaker/ShippedFonts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

using namespace Image;

namespace {

const std::string kDejaVuDir = "/usr/share/fonts/truetype/dejavu/";

GlyphRenderOptions Options(int32_t pixelHeight, uint32_t flags = 0, float distanceScale = 0.0f, bool overfit = false)
{
    return GlyphRenderOptions{ pixelHeight, flags, 1.0f, distanceScale, overfit };
}

void SetBounds(TrueTypeFont& font, int32_t xMin, int32_t yMin, int32_t width, int32_t height)
{
    font.head.xMin = int16_t(xMin);
    font.head.yMin = int16_t(yMin);
    font.head.xMax = int16_t(xMin + width - 1);
    font.head.yMax = int16_t(yMin + height - 1);
}

bool Build(TrueTypeFont& source, const GlyphRenderOptions& options, int32_t first, int32_t last, Font& font,
           int32_t pageSide = 2048)
{
    FontBuilder builder(&source);
    builder.SetOverfit(options.overfit);
    FontPageSet pages(pageSide, pageSide, 4, 0, false);
    return Font::BuildFromTrueType(builder, options.flags, font, first, last, options.pixelHeight, pages,
                                   options.gamma, options.distanceScale);
}

// Every glyph of a built font carries the metrics and, on its page, exactly
// the pixels that rendering its glyph alone gives; page pixels outside all
// glyph rectangles stay transparent black; the kerning is the font's pairs
// converted at the build's scale.
void ExpectFontMatchesRenders(TrueTypeFont& source, const GlyphRenderOptions& options, int32_t first,
                              int32_t last, const Font& font)
{
    GlyphRasterSetup setup;
    ASSERT_TRUE(SetUpGlyphRaster(source, options, setup));
    EXPECT_EQ(font.GetFlags(), setup.flags);
    EXPECT_EQ(font.GetLineHeight(), options.pixelHeight);
    GlyphRenderer renderer(source, setup, options.gamma, options.distanceScale,
                           [](Bitmap& raster, float scale) { raster.MakeDistanceField(scale); });
    std::vector<std::vector<bool>> covered(font.GetPageCount());
    for (int32_t p = 0; p < font.GetPageCount(); p++)
        covered[p].assign(size_t(font.GetPage(p)->width) * font.GetPage(p)->height, false);
    RenderedGlyph out;
    for (int32_t code = first; code <= last; code++) {
        const FontGlyph* glyph = font.GetGlyph(code);
        ASSERT_NE(glyph, nullptr);
        renderer.Render(source.FindGlyph(code), out);
        EXPECT_EQ(glyph->advance, out.advance) << code;
        if (!out.hasImage) {
            EXPECT_EQ(glyph->page, -1) << code;
            continue;
        }
        EXPECT_EQ(glyph->offsetX, out.offsetX) << code;
        EXPECT_EQ(glyph->offsetY, out.offsetY) << code;
        EXPECT_EQ(glyph->adjustX, out.adjustX) << code;
        EXPECT_EQ(glyph->adjustY, out.adjustY) << code;
        ASSERT_GE(glyph->page, 0) << code;
        ASSERT_EQ(glyph->width, out.inner.width) << code;
        ASSERT_EQ(glyph->height, out.inner.height) << code;
        const Bitmap* page = font.GetPage(glyph->page);
        int32_t differing = 0;
        for (int32_t y = 0; y < glyph->height; y++)
            for (int32_t x = 0; x < glyph->width; x++) {
                differing += page->Row(glyph->y + y)[glyph->x + x] != out.bitmap.Row(out.inner.y + y)[out.inner.x + x];
                covered[glyph->page][size_t(glyph->y + y) * page->width + glyph->x + x] = true;
            }
        EXPECT_EQ(differing, 0) << code;
    }
    for (int32_t p = 0; p < font.GetPageCount(); p++) {
        const Bitmap* page = font.GetPage(p);
        int32_t stray = 0;
        for (int32_t y = 0; y < page->height; y++)
            for (int32_t x = 0; x < page->width; x++)
                stray += !covered[p][size_t(y) * page->width + x] && page->Row(y)[x] != 0;
        EXPECT_EQ(stray, 0) << "page " << p;
    }
    Array<FontKerningPair> pairs;
    KerningFromTrueType(source, first, last, setup.scale, pairs);
    EXPECT_EQ(font.GetKerningTable().Count(), pairs.Count());
    for (int32_t i = 0; i < pairs.Count(); i++)
        EXPECT_EQ(font.GetKerning(pairs[i].first, pairs[i].second), pairs[i].value);
}

// The glyph and kerning lines of a font's description.
std::string GlyphAndKerningLines(const std::string& text)
{
    std::string kept;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        if (text.compare(at, 6, "glyph ") == 0 || text.compare(at, 5, "kern ") == 0)
            kept.append(text, at, end - at);
        at = end;
    }
    return kept;
}

bool LoadBytes(Font& font, const std::vector<uint8_t>& bytes)
{
    RefPtr<MemoryStream> stream = new MemoryStream(bytes.data(), int32_t(bytes.size()));
    return font.Load(stream.Get());
}

std::string ReadDataFile(const std::string& name)
{
    std::vector<unsigned char> bytes = OracleProcess::ReadFile(std::string(TEST_DATA_DIR) + "/../../data/" + name);
    return std::string(bytes.begin(), bytes.end());
}

std::string ReadShippedFont(const char* name)
{
    return ReadDataFile(std::string("gui/Skin.default/Fonts/") + name);
}

TEST(TrueTypeFontBuild, DejaVuGlyphsEqualTheirRenders)
{
    TrueTypeFont source;
    ASSERT_TRUE(TrueTypeFixture::LoadFile(source, kDejaVuDir + "DejaVuSans.ttf")) << source.GetError();
    struct Case {
        const char* name;
        GlyphRenderOptions options;
        int32_t first, last;
    };
    const Case cases[] = {
        { "plain 16 px", Options(16), 32, 767 },
        { "sub-pixel 12 px", Options(12, kFontSubpixel), 32, 383 },
        { "one pass 16 px", Options(16, kFontOnePassFill), 32, 126 },
        { "distance field 24 px", Options(24, 0, 1.0f), 32, 126 },
        { "overfit 20 px", Options(20, 0, 0.0f, true), 32, 126 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Font font;
        ASSERT_TRUE(Build(source, c.options, c.first, c.last, font));
        ExpectFontMatchesRenders(source, c.options, c.first, c.last, font);
        EXPECT_GT(font.GetKerningTable().Count(), 0);
        EXPECT_GT(font.GetGlyph(32)->advance, 0.0f);
        EXPECT_EQ(font.GetGlyph(32)->page, -1);
    }
}

TEST(TrueTypeFontBuild, SavedFontLoadsBackIdentical)
{
    TrueTypeFont source;
    ASSERT_TRUE(TrueTypeFixture::LoadFile(source, kDejaVuDir + "DejaVuSans.ttf")) << source.GetError();
    for (uint32_t flags : { 0u, uint32_t(kFontSubpixel) }) {
        Font built;
        ASSERT_TRUE(Build(source, Options(16, flags), 32, 383, built));
        std::vector<uint8_t> saved = SaveFontBytes(built);
        Font loaded;
        ASSERT_TRUE(LoadBytes(loaded, saved));
        EXPECT_EQ(loaded.GetFlags() & ~Font::FlagVersionWord, built.GetFlags());
        // Loading whitens the pages of coverage fonts; glyphs, kerning and
        // alpha stay, and the loaded font saves to the same file again.
        EXPECT_EQ(GlyphAndKerningLines(DescribeFont(loaded)), GlyphAndKerningLines(DescribeFont(built)));
        for (int32_t p = 0; p < built.GetPageCount(); p++)
            for (int32_t y = 0; y < built.GetPage(p)->height; y++)
                for (int32_t x = 0; x < built.GetPage(p)->width; x++)
                    ASSERT_EQ(built.GetPage(p)->Row(y)[x] >> 24, loaded.GetPage(p)->Row(y)[x] >> 24);
        Font reloaded;
        ASSERT_TRUE(LoadBytes(reloaded, SaveFontBytes(loaded)));
        EXPECT_EQ(SaveFontBytes(reloaded), SaveFontBytes(loaded));
    }
}

TEST(TrueTypeFontBuild, FontBoundsDecideSizes)
{
    TrueTypeFont source;
    ASSERT_TRUE(TrueTypeFixture::Load(source, TrueTypeFixture::Make("basic"))) << source.GetError();
    // 16 px on 1000 x 1200: glyph images 13 wide, with 3 pixels of
    // distance field on either side.
    SetBounds(source, 0, -200, 1000, 1200);
    Font narrow;
    ASSERT_TRUE(Build(source, Options(16, 0, 1.0f), 32, 0x102, narrow));
    ExpectFontMatchesRenders(source, Options(16, 0, 1.0f), 32, 0x102, narrow);
    for (int32_t code = 32; code <= 0x102; code++)
        EXPECT_LE(narrow.GetGlyph(code)->width, 13 + 2 * 3) << code;
    // Overfit on 2000 x 1000 at 10 px draws at 20 px; the line stays 10.
    SetBounds(source, 0, -200, 2000, 1000);
    Font wide;
    ASSERT_TRUE(Build(source, Options(10, 0, 0.0f, true), 32, 0x102, wide));
    ExpectFontMatchesRenders(source, Options(10, 0, 0.0f, true), 32, 0x102, wide);
    EXPECT_EQ(wide.GetLineHeight(), 10);
    EXPECT_GT(wide.GetGlyph('A')->height, 10);
    // The space draws nothing but advances; an unmapped code does neither.
    EXPECT_GT(wide.GetGlyph(32)->advance, 0.0f);
    EXPECT_EQ(wide.GetGlyph(32)->page, -1);
    EXPECT_EQ(wide.GetGlyph(33)->advance, 0.0f);
    EXPECT_EQ(wide.GetGlyph(33)->page, -1);
}

// Pillow's FreeType drawing of DejaVu Sans as the model of a font's size:
// the font's bounding box (head table) is pixelHeight high, so each glyph's
// advance and the box of its ink (coverage or distance at least half) follow
// from Pillow's rendering at 512 px per em, scaled by pixelHeight / bounds
// height. Prints per code "code advance left top right bottom" in pixels,
// x from the pen, y down from the top of the line; "-" for no ink.
constexpr const char* kPillowGlyphModel = R"PY(
import struct, sys
import numpy as np
from PIL import Image, ImageDraw, ImageFont

path, pixel_height, first, last = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
data = open(path, 'rb').read()
for i in range(struct.unpack('>H', data[4:6])[0]):
    tag, _, offset, _ = struct.unpack('>4sIII', data[12 + 16 * i:28 + 16 * i])
    if tag == b'head':
        units_per_em, = struct.unpack('>H', data[offset + 18:offset + 20])
        x_min, y_min, x_max, y_max = struct.unpack('>hhhh', data[offset + 36:offset + 44])
em = 512
font = ImageFont.truetype(path, em, layout_engine=ImageFont.Layout.BASIC)
unit = pixel_height / float(y_max - y_min + 1)
baseline = (y_max + 1) * unit
to_pixels = units_per_em / float(em) * unit
for code in range(first, last + 1):
    c = chr(code)
    advance = font.getlength(c) * units_per_em / float(em) * unit
    picture = Image.new('L', (3 * em, 3 * em), 0)
    ImageDraw.Draw(picture).text((em, 2 * em), c, fill=255, font=font, anchor='ls')
    ys, xs = np.nonzero(np.array(picture) >= 128)
    if len(xs) == 0:
        print(code, advance, '-')
        continue
    print(code, advance, (xs.min() - em) * to_pixels, baseline + (ys.min() - 2 * em) * to_pixels,
          (xs.max() + 1 - em) * to_pixels, baseline + (ys.max() + 1 - 2 * em) * to_pixels)
)PY";

// A built font's glyphs against the Pillow model: advances within a quarter
// pixel, the ink box as drawn (the image placed at offsetX + adjustX from the
// pen and offsetY from the line's top) within a pixel on every side, and a
// quarter more: a thin tip (the leg of the k) can stay under half coverage
// for its last pixel at these sizes.
void ExpectFontSizedAsPillowDraws(const Font& font, const std::string& trueTypePath, int32_t first, int32_t last)
{
    std::ostringstream arguments;
    arguments << trueTypePath << " " << font.GetLineHeight() << " " << first << " " << last;
    std::istringstream model(OracleProcess::RunPython("glyph_sizes.py", kPillowGlyphModel, arguments.str()));
    int32_t checked = 0;
    int32_t code;
    float advance;
    while (model >> code >> advance) {
        std::string left;
        model >> left;
        const FontGlyph* glyph = font.GetGlyph(code);
        ASSERT_NE(glyph, nullptr) << code;
        EXPECT_NEAR(glyph->advance, advance, 0.25f) << "code " << code;
        checked++;
        if (left == "-") {
            EXPECT_EQ(glyph->page, -1) << code;
            continue;
        }
        float want[4] = { std::stof(left), 0, 0, 0 };
        model >> want[1] >> want[2] >> want[3];
        ASSERT_GE(glyph->page, 0) << code;
        const Bitmap* page = font.GetPage(glyph->page);
        int32_t x0 = glyph->width, y0 = glyph->height, x1 = -1, y1 = -1;
        for (int32_t y = 0; y < glyph->height; y++)
            for (int32_t x = 0; x < glyph->width; x++)
                if ((page->Row(glyph->y + y)[glyph->x + x] >> 24) >= 128) {
                    x0 = std::min(x0, x), x1 = std::max(x1, x);
                    y0 = std::min(y0, y), y1 = std::max(y1, y);
                }
        // Only a stroke thinner than a pixel (the underscore at small sizes)
        // stays under half coverage everywhere.
        if (x1 < 0) {
            EXPECT_LT(std::min(want[2] - want[0], want[3] - want[1]), 1.0f) << "code " << code << " has no ink";
            continue;
        }
        float left0 = glyph->offsetX + glyph->adjustX;
        float got[4] = { left0 + float(x0), glyph->offsetY + float(y0), left0 + float(x1 + 1),
                         glyph->offsetY + float(y1 + 1) };
        for (int32_t side = 0; side < 4; side++)
            EXPECT_NEAR(got[side], want[side], 1.25f) << "code " << code << " side " << side;
    }
    EXPECT_EQ(checked, last - first + 1);
}

// Coverage and distance-field builds of one pixel height draw glyphs of one
// size: the bounds are pixelHeight high in both, the field's margin lies
// outside them.
TEST(TrueTypeFontBuild, GlyphsHaveThePixelHeightsSize)
{
    const std::string path = kDejaVuDir + "DejaVuSans.ttf";
    TrueTypeFont source;
    ASSERT_TRUE(TrueTypeFixture::LoadFile(source, path)) << source.GetError();
    struct Case {
        const char* name;
        int32_t pixelHeight;
        float distanceScale;
    };
    const Case cases[] = {
        { "coverage 32 px", 32, 0.0f },
        { "distance field 32 px, scale 4", 32, 4.0f },
        { "distance field 48 px, scale 1", 48, 1.0f },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Font font;
        ASSERT_TRUE(Build(source, Options(c.pixelHeight, 0, c.distanceScale), 32, 126, font));
        EXPECT_EQ(font.GetLineHeight(), c.pixelHeight);
        ExpectFontSizedAsPillowDraws(font, path, 32, 126);
    }
}

TEST(TrueTypeFontBuild, RefusedBuilds)
{
    struct Case {
        const char* name;
        int32_t boundsWidth, boundsHeight;
        int32_t pixelHeight, first, last, pageSide;
        bool cleared;  // the font is emptied
    };
    const Case cases[] = {
        { "pixel height 0", 1000, 1000, 0, 32, 126, 2048, false },
        { "bounds 0 wide", 0, 1000, 16, 32, 126, 2048, true },
        { "bounds 0 high", 1000, 0, 16, 32, 126, 2048, true },
        { "glyph images wider than a page side", 30000, 10, 16, 32, 126, 2048, true },
        { "codes past 0xFFFF", 1000, 1000, 16, 0x10000, 0x10001, 2048, true },
        { "glyph larger than a page", 1000, 1000, 12, 32, 126, 12, false },
    };
    TrueTypeFont source;
    ASSERT_TRUE(TrueTypeFixture::Load(source, TrueTypeFixture::Make("basic"))) << source.GetError();
    for (const Case& c : cases) {
        SetBounds(source, 0, -200, c.boundsWidth, c.boundsHeight);
        Font font;
        ASSERT_TRUE(font.Reset(64, 64, 8, 40, 50));
        EXPECT_FALSE(Build(source, Options(c.pixelHeight), c.first, c.last, font, c.pageSide)) << c.name;
        int32_t first, last;
        EXPECT_EQ(!font.GetCharRange(first, last), c.cleared) << c.name;
    }
    Font font;
    FontBuilder noSource;
    FontPageSet pages(2048, 2048, 4, 0, false);
    EXPECT_FALSE(Font::BuildFromTrueType(noSource, 0, font, 32, 126, 16, pages, 1.0f, 0.0f));
}

TEST(TrueTypeFontBuild, ShippedFontsAreTheGeneratorsOutput)
{
    for (const ShippedFont& shipped : kShippedFonts) {
        SCOPED_TRACE(shipped.fontFile);
        std::vector<unsigned char> trueType = OracleProcess::ReadFile(kDejaVuDir + shipped.trueTypeFile);
        MemoryStream input(trueType.data(), int32_t(trueType.size()));
        Font built;
        ASSERT_TRUE(BuildShippedFont(input, shipped, built));
        std::vector<uint8_t> made = SaveFontBytes(built, kShippedFontLevel);
        std::string committed = ReadShippedFont(shipped.fontFile);
        EXPECT_TRUE(committed == std::string(made.begin(), made.end()));
        Font font;
        ASSERT_TRUE(LoadBytes(font, made));
        EXPECT_EQ(font.GetLineHeight(), kShippedFontHeight);
        EXPECT_EQ(font.GetPageCount(), 1);
        // Code fonts: drawn on a fixed pitch, the digits of one width.
        EXPECT_EQ((font.GetFlags() & Font::FlagFixedWidth) != 0, shipped.monospace);
        if (shipped.monospace) {
            for (int32_t digit = '1'; digit <= '9'; digit++)
                EXPECT_EQ(font.GetGlyph(digit)->advance, font.GetGlyph('0')->advance) << char(digit);
        }
    }
}

// The canvas's sample distance-field font is the generator's output, a
// distance-field font of the size its recipe names.
TEST(TrueTypeFontBuild, SampleDistanceFieldFontIsTheGeneratorsOutput)
{
    const std::string path = kDejaVuDir + kSampleSdfTrueTypeFile;
    std::vector<unsigned char> trueType = OracleProcess::ReadFile(path);
    MemoryStream input(trueType.data(), int32_t(trueType.size()));
    Font built;
    ASSERT_TRUE(BuildSampleSdfFont(input, built));
    std::vector<uint8_t> made = SaveFontBytes(built, kShippedFontLevel);
    std::string committed = ReadDataFile(std::string("fonts/") + kSampleSdfFontFile);
    EXPECT_TRUE(committed == std::string(made.begin(), made.end()));
    Font font;
    ASSERT_TRUE(LoadBytes(font, made));
    EXPECT_EQ(font.GetLineHeight(), kSampleSdfHeight);
    EXPECT_EQ(font.GetFlags() & Font::FlagDistanceField, uint32_t(Font::FlagDistanceField));
    int32_t pageWidth, pageHeight;
    font.GetPageSize(pageWidth, pageHeight);
    EXPECT_EQ(pageWidth, 512);
    EXPECT_EQ(pageHeight, 512);
    ExpectFontSizedAsPillowDraws(font, path, 32, kSampleSdfLastCode);
}

} // namespace
