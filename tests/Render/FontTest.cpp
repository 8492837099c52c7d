// The text renderer on a device that only logs: Init's quad table and
// resources, the glyph walk (kerning, snapping, fixed width, colour codes,
// texts that end inside a colour code), MeasureText against the Python
// model and Pillow's own widths, and the direct per-glyph path.
#include "Core/Text/Utf8.h"
#include "Render/CommandBuffer.h"
#include "Render/Font.h"
#include "tests/Render/FontTestSupport.h"
#include "tests/Support/CoreStartup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// A small glyph source: glyphs on a 64 x 32 page, each image at its own
// place so a drawn quad tells its code by its texture coordinates.
struct TestGlyph {
    int32_t code;
    float advance, offsetX;
    int32_t x, y, width, height;
};
static const TestGlyph kGlyphs[] = {
    { 'A', 7, 0.5f, 0, 0, 6, 8 },  { 'V', 7, 0, 8, 0, 6, 8 },  { 'B', 6, 0, 16, 0, 5, 8 },
    { '#', 7, 0, 24, 0, 6, 8 },    { 'R', 6, 0, 32, 0, 5, 8 }, { 'e', 6, 0, 40, 0, 5, 8 },
    { 'd', 6, 0, 48, 0, 5, 8 },    { 'x', 5, 0, 56, 0, 4, 6 }, { 'i', 3, 0, 0, 10, 2, 8 },
};
static const float kOffsetY = 2.0f;

static void MakeTestSource(Image::Font& font, uint32_t flags)
{
    ASSERT_TRUE(font.Reset(64, 32, 12, 32, 126));
    font.SetFlags(flags);
    Image::FontGlyph space = {};
    space.code = ' ';
    space.advance = 4;
    space.page = -1;
    font.SetGlyph(space);
    for (const TestGlyph& t : kGlyphs) {
        Image::FontGlyph g = {};
        g.code = t.code;
        g.advance = t.advance;
        g.offsetX = t.offsetX;
        g.offsetY = kOffsetY;
        g.x = t.x;
        g.y = t.y;
        g.width = t.width;
        g.height = t.height;
        g.page = 0;
        font.SetGlyph(g);
    }
    font.SetKerning('A', 'V', -1.5f);
    font.SetKerning('V', 'A', -1.25f);
    font.SetKerning('d', 'A', -2.0f);
    font.AddPage(Image::Bitmap(64, 32));
}

// One recorded glyph: its code (from the texture coordinates), the position
// of its top-left vertex and its vertex colour.
struct DrawnGlyph {
    int32_t code;
    float x, y;
    uint32_t color;
    bool operator==(const DrawnGlyph& o) const
    {
        return code == o.code && x == o.x && y == o.y && color == o.color;
    }
};

static std::ostream& operator<<(std::ostream& out, const DrawnGlyph& g)
{
    return out << char(g.code) << "@" << g.x << "," << g.y << "/" << std::hex << g.color << std::dec;
}

static int32_t CodeAt(float u, float v)
{
    for (const TestGlyph& t : kGlyphs)
        if (std::lround(u * 64) == t.x && std::lround(v * 32) == t.y)
            return t.code;
    return -1;
}

static std::vector<DrawnGlyph> DrawnGlyphs(const CommandBufferBase& cb, int32_t vertexSize)
{
    std::vector<DrawnGlyph> out;
    for (int32_t v = 0; v + 4 <= cb.usedVertices; v += 4) {
        CommandVertex vertex;
        std::memcpy(&vertex, cb.vertexStaging.Data() + size_t(v) * vertexSize, 24);
        out.push_back({ CodeAt(vertex.u, vertex.v), vertex.x, vertex.y - kOffsetY, vertex.color });
    }
    return out;
}

class FontDraw : public ::testing::Test {
protected:
    void SetUp() override
    {
        MakeTestSource(source, 0);
        ASSERT_TRUE(font.Init(&source, &device, 0));
        font.SetColorRGBA8(kWhiteHalf);
        cb.SetDevice(&device, false);
        cb.BeginFrame(true);
        device.Take();
    }

    std::vector<DrawnGlyph> Draw(const std::string& text, float x = 0, float y = 0)
    {
        cb.BeginFrame(true);
        font.DrawText(&cb, text.c_str(), Geom::Vec2{ x, y }, Geom::Vec2{ 1, 1 });
        return DrawnGlyphs(cb, 32);
    }

    static constexpr uint32_t kWhiteHalf = 0x80FFFFFFu;
    CoreStartup core;
    FontTestDevice device;
    Image::Font source;
    Font font;
    CommandBuffer cb;
};

TEST_F(FontDraw, InitBuildsTheQuadTableAndResources)
{
    FontTestDevice fresh;
    Font other;
    ASSERT_TRUE(other.Init(&source, &fresh, 0));
    std::vector<std::string> calls = fresh.Take();
    EXPECT_EQ(calls[0], "CreateVertexBuffer(380, 0, 16)");
    EXPECT_NE(std::find(calls.begin(), calls.end(), "SetTextureFilter(1, 1)"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "SetTextureWrap(1, 1)"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "CreateTexture(0, 64, 32, 1, 1)"), calls.end());
    EXPECT_EQ(other.fixedAdvance, 6);
    EXPECT_EQ(other.GetHeight(), 12);
    ASSERT_EQ(fresh.uploadedQuads.size(), 380u);
    const FontQuadVertex* a = &fresh.uploadedQuads[('A' - 32) * 4];
    const FontQuadVertex expected[4] = {
        { 0, 2, 0, 0 }, { 6, 2, 6 / 64.0f, 0 }, { 6, 10, 6 / 64.0f, 8 / 32.0f }, { 0, 10, 0, 8 / 32.0f } };
    for (int32_t i = 0; i < 4; i++) {
        EXPECT_EQ(a[i].x, expected[i].x) << i;
        EXPECT_EQ(a[i].y, expected[i].y) << i;
        EXPECT_EQ(a[i].u, expected[i].u) << i;
        EXPECT_EQ(a[i].v, expected[i].v) << i;
    }
    const FontQuadVertex* space = &fresh.uploadedQuads[0];
    EXPECT_EQ(space[2].x + space[2].y + space[2].u + space[2].v, 0.0f);
    EXPECT_EQ(other.outlineColor.x, 0.25f);
    EXPECT_EQ(other.textColor.w, 1.0f);
}

TEST_F(FontDraw, InitOptionsAndFailures)
{
    {
        FontTestDevice d;
        Font f;
        ASSERT_TRUE(f.Init(&source, &d, Font::kOptionNearest));
        std::vector<std::string> calls = d.Take();
        EXPECT_NE(std::find(calls.begin(), calls.end(), "SetTextureFilter(0, 0)"), calls.end());
    }
    {
        // Nearest filtering would break the distance between texels.
        Image::Font df;
        MakeTestSource(df, Image::Font::FlagDistanceField);
        FontTestDevice d;
        Font f;
        ASSERT_TRUE(f.Init(&df, &d, Font::kOptionNearest));
        std::vector<std::string> calls = d.Take();
        EXPECT_NE(std::find(calls.begin(), calls.end(), "SetTextureFilter(1, 1)"), calls.end());
        EXPECT_TRUE(f.distanceField);
    }
    Image::Font empty;
    FontTestDevice d1, d2, d3;
    d2.shadersCompile = false;
    d3.texturesMade = false;
    Font f1, f2, f3;
    EXPECT_FALSE(f1.Init(&empty, &d1, 0));
    EXPECT_FALSE(f2.Init(&source, &d2, 0));
    EXPECT_FALSE(f3.Init(&source, &d3, 0));
    // A font whose Init failed draws nothing.
    f1.DrawText(&cb, "AB", Geom::Vec2{ 0, 0 }, Geom::Vec2{ 1, 1 });
    EXPECT_EQ(cb.commands.Count(), 0);
}

TEST_F(FontDraw, WalksGlyphsColourCodesKerningAndSnapping)
{
    const uint32_t red = 0x800000FFu, blue = 0x80F00000u, black = 0x80000000u;
    struct Case {
        const char* text;
        bool codes;
        float x;
        std::vector<DrawnGlyph> glyphs;
    };
    const Case cases[] = {
        { "A##B", true, 0, { { 'A', 0, 0, kWhiteHalf }, { '#', 7, 0, kWhiteHalf }, { 'B', 14, 0, kWhiteHalf } } },
        { "A##B", false, 0,
          { { 'A', 0, 0, kWhiteHalf }, { '#', 7, 0, kWhiteHalf }, { '#', 14, 0, kWhiteHalf }, { 'B', 21, 0, kWhiteHalf } } },
        { "#FF0000Red", true, 0, { { 'R', 0, 0, red }, { 'e', 6, 0, red }, { 'd', 12, 0, red } } },
        { "#F0x", true, 0, {} },
        { "#F0xB", true, 0, { { 'B', 0, 0, blue } } },
        { "#xB#", true, 0, { { 'B', 0, 0, black } } },
        // Kerning moves the pen; the offset of A is truncated.
        { "AV", false, 0, { { 'A', 0, 0, kWhiteHalf }, { 'V', 5, 0, kWhiteHalf } } },
        { "VA", false, 0, { { 'V', 0, 0, kWhiteHalf }, { 'A', 6, 0, kWhiteHalf } } },
        // A pair kerned one way only.
        { "dAd", false, 0, { { 'd', 0, 0, kWhiteHalf }, { 'A', 4, 0, kWhiteHalf }, { 'd', 11, 0, kWhiteHalf } } },
        // A space advances without a quad and takes no kerning.
        { " A", false, 0, { { 'A', 4, 0, kWhiteHalf } } },
        // A code outside the source moves nothing but breaks the pair.
        { "A\xc3\xa9V", false, 0, { { 'A', 0, 0, kWhiteHalf }, { 'V', 7, 0, kWhiteHalf } } },
        { "V", false, -1.6f, { { 'V', -1, 0, kWhiteHalf } } },
        { "V", false, 2.7f, { { 'V', 2, 0, kWhiteHalf } } },
    };
    for (const Case& c : cases) {
        font.EnableColorCodes(c.codes);
        EXPECT_EQ(Draw(c.text, c.x), c.glyphs) << c.text;
    }
    font.SetNoSnap(true);
    EXPECT_EQ(Draw("V", -1.6f), (std::vector<DrawnGlyph>{ { 'V', -1.6f, 0, kWhiteHalf } }));
    std::vector<DrawnGlyph> av = Draw("AV");
    ASSERT_EQ(av.size(), 2u);
    EXPECT_EQ(av[0].x, 0.5f);
    EXPECT_EQ(av[1].x, 5.5f);
}

TEST_F(FontDraw, FixedWidthCentresGlyphsWithoutKerning)
{
    Image::Font fixed;
    MakeTestSource(fixed, Image::Font::FlagFixedWidth);
    Font f;
    ASSERT_TRUE(f.Init(&fixed, &device, 0));
    f.SetColorRGBA8(kWhiteHalf);
    f.SetLetterSpacing(2);
    cb.BeginFrame(true);
    f.DrawText(&cb, "AViB", Geom::Vec2{ 0, 0 }, Geom::Vec2{ 1, 1 });
    // fixedAdvance 6 + spacing 2; shift (2 + 6 - width) / 2, truncated.
    std::vector<DrawnGlyph> expected = {
        { 'A', 1, 0, kWhiteHalf }, { 'V', 9, 0, kWhiteHalf }, { 'i', 19, 0, kWhiteHalf }, { 'B', 25, 0, kWhiteHalf } };
    EXPECT_EQ(DrawnGlyphs(cb, 32), expected);
    EXPECT_EQ(f.MeasureText("AViB", 1, 0), 32);
    EXPECT_EQ(f.MeasureText("A", 1, 'V'), 8);
}

TEST_F(FontDraw, RecordsStateUnlessKeepStateAndFollowsTheMatrix)
{
    CommandBuffer fresh;
    fresh.SetDevice(&device, false);
    font.DrawText(&fresh, "A", Geom::Vec2{ 10, 20 }, Geom::Vec2{ 2, 3 });
    std::vector<uint32_t> words(fresh.commands.begin(), fresh.commands.end());
    ASSERT_GE(words.size(), 5u);
    EXPECT_EQ(words[0], uint32_t(kCmdSetBlendFunc));
    EXPECT_EQ((std::vector<uint32_t>(words.begin() + 1, words.begin() + 5)), (std::vector<uint32_t>{ 5, 6, 5, 6 }));
    EXPECT_EQ(words[5], uint32_t(kCmdSetDepthTest));
    EXPECT_EQ(words[6], 0u);
    EXPECT_EQ(words[7], uint32_t(kCmdSetProgram));
    EXPECT_EQ(fresh.program, font.colourProgram.Get());
    // A at x = trunc(10 + 0.5 x 2), its quad 6 x 8 scaled by (2, 3).
    CommandVertex v[4];
    std::memcpy(v, fresh.vertexStaging.Data(), sizeof v);
    EXPECT_EQ(v[0].x, 11);
    EXPECT_EQ(v[0].y, 20 + 2 * 3);
    EXPECT_EQ(v[2].x, 11 + 12);
    EXPECT_EQ(v[2].y, 20 + 10 * 3);

    font.SetKeepState(true);
    CommandBuffer kept;
    kept.SetDevice(&device, false);
    font.DrawText(&kept, "A", Geom::Vec2{ 0, 0 }, Geom::Vec2{ 1, 1 });
    ASSERT_GT(kept.commands.Count(), 0);
    for (uint32_t code : { kCmdSetBlendFunc, kCmdSetDepthTest, kCmdSetProgram })
        EXPECT_NE(kept.commands[0], uint32_t(code));
    EXPECT_EQ(kept.program, nullptr);
    EXPECT_EQ(kept.usedVertices, 4);
}

TEST_F(FontDraw, DistanceFieldFontsSetTheirUniforms)
{
    Image::Font df;
    MakeTestSource(df, Image::Font::FlagDistanceField);
    Font f;
    ASSERT_TRUE(f.Init(&df, &device, 0));
    f.SetOutlineColorRGBA8(0x80FF0000u);
    EXPECT_EQ(f.outlineColorRGBA8, 0x80FF0000u);
    EXPECT_EQ(f.outlineColor.x, 0.0f);
    EXPECT_EQ(f.outlineColor.z, 1.0f);
    EXPECT_FLOAT_EQ(f.outlineColor.w, 128 / 255.0f);
    cb.BeginFrame(false);
    f.DrawText(&cb, "AB", Geom::Vec2{ 0, 0 }, Geom::Vec2{ 2, 4 });
    EXPECT_EQ(cb.program, f.textProgram.Get());
    ASSERT_EQ(cb.vec2s.Count(), 1);
    EXPECT_FLOAT_EQ(cb.vec2s[0].x, 0.25f / 64 / 2);
    EXPECT_FLOAT_EQ(cb.vec2s[0].y, 0.25f / 32 / 4);
    ASSERT_EQ(cb.floats.Count(), 1);
    EXPECT_EQ(cb.floats[0], 0.425f);
    // textColor and outlineColor, in that order.
    ASSERT_EQ(cb.vec4s.Count(), 2);
    EXPECT_EQ(cb.vec4s[1].z, 1.0f);
}

TEST_F(FontDraw, CompactVerticesFromDrawTransformed)
{
    CompactCommandBuffer compact;
    compact.SetDevice(&device, false);
    compact.BeginFrame(true);
    Geom::Mat3 m{ { { 1, 0, 0 }, { 0, 1, 0 }, { 3, 4, 1 } } };
    font.DrawTransformed(&compact, String::StringFromCStr("AV"), m);
    std::vector<DrawnGlyph> glyphs = DrawnGlyphs(compact, 28);
    EXPECT_EQ(glyphs, (std::vector<DrawnGlyph>{ { 'A', 3, 4, kWhiteHalf }, { 'V', 8, 4, kWhiteHalf } }));
    CompactVertex v;
    std::memcpy(&v, compact.vertexStaging.Data() + 28, sizeof v);
    EXPECT_EQ(v.u2 + v.v2, 0);
    // 32-byte vertices do not fit a compact buffer's staging.
    compact.BeginFrame(true);
    font.DrawWithMatrix(&compact, String::StringFromCStr("AV"), m);
    EXPECT_EQ(compact.usedVertices, 0);
}

TEST_F(FontDraw, MeasuresByTheLayoutRules)
{
    struct Case {
        const char* text;
        float scale;
        int32_t nextCode;
        bool codes;
        int32_t width;
    };
    const Case cases[] = {
        { "", 1, 0, false, 0 },
        { "AV", 1, 0, false, 13 },   // 7 + 7 - 1.5, half away from zero
        { "AV", 2, 0, false, 25 },
        { "A", 1, 'V', false, 6 },   // 7 - 1.5 for the following V
        { "A ", 1, 'V', false, 11 }, // no kerning across the space
        { "#FF0000AV", 1, 0, true, 13 },
        { "A##", 1, 0, true, 14 },
        { "A##", 1, 0, false, 21 },
        { "\xc3\xa9", 1, 0, false, 0 },
    };
    for (const Case& c : cases) {
        font.EnableColorCodes(c.codes);
        EXPECT_EQ(font.MeasureText(c.text, c.scale, c.nextCode), c.width) << c.text;
    }
    Font::Advance advance{ 2.0f, 0.0f };
    int32_t prev = 'A';
    EXPECT_NE(font.MeasureStep('V', prev, advance, true), nullptr);
    EXPECT_EQ(prev, 'V');
    EXPECT_EQ(advance.width, -3.0f);
    EXPECT_EQ(font.MeasureStep(0xE9, prev, advance, false), nullptr);
    EXPECT_EQ(prev, 0xE9);
    EXPECT_EQ(advance.width, -3.0f);
}

// Text is read as Utf8Iterator reads it: multi-byte characters whole, and
// bytes that do not decode as '?' (one byte, or the bytes of a broken
// sequence up to the one that breaks it).
TEST_F(FontDraw, TextWalkReadsCodePointsAsUtf8IteratorDoes)
{
    for (const char* text : { "AV", "A\xC3\xA9V", "A\xFF" "B", "A\xE2\x82", "\xC3" "A", "V\xF0\x9F\x98\x80i" }) {
        const StringView view(text, int32_t(std::strlen(text)), 0);
        Font::Advance advance{ 1.0f, 0.0f };
        int32_t prev = -1;
        for (Utf8Iterator it = Utf8Iterator::Begin(view.chars, view.chars + view.length); !it.AtEnd(); it.Next())
            font.MeasureStep(it.codePoint, prev, advance, false);
        EXPECT_EQ(font.MeasureText(view, 1, 0), int32_t(std::lround(advance.width))) << HexText(text);
    }
}

// Each walk stops at the end of the text, also inside a colour code: the
// text lives in a block of exactly its length (the sanitizer build catches
// a read past it), and again as the head of a longer text whose tail a walk
// past the end would draw.
TEST_F(FontDraw, TextsEndingInAColourCodeStopAtTheEnd)
{
    font.EnableColorCodes(true);
    for (const char* text : { "#", "#F0", "#FF00FF", "A#", "A#F0", "A#FF00FF" }) {
        const size_t length = std::strlen(text);
        std::unique_ptr<char[]> exact(new char[length]);
        std::memcpy(exact.get(), text, length);
        std::string padded = std::string(text) + "BB";
        for (const char* chars : { static_cast<const char*>(exact.get()), padded.c_str() }) {
            StringView view(chars, int32_t(length), 0);
            const int32_t expected = text[0] == 'A' ? 7 : 0;
            cb.BeginFrame(true);
            font.DrawText(&cb, view, Geom::Vec2{ 0, 0 }, Geom::Vec2{ 1, 1 });
            EXPECT_EQ(int32_t(DrawnGlyphs(cb, 32).size()), expected ? 1 : 0) << text;
            EXPECT_EQ(font.MeasureText(view, 1, 0), expected) << text;
            device.Take();
            font.DrawImmediate(&device, view, Geom::Vec2{ 0, 0 }, Geom::Vec2{ 1, 1 });
            int32_t draws = 0;
            for (const std::string& call : device.Take())
                draws += call.rfind("DrawArrays", 0) == 0;
            EXPECT_EQ(draws, expected ? 1 : 0) << text;
        }
    }
}

TEST_F(FontDraw, DrawImmediateIssuesOneDrawPerGlyph)
{
    font.EnableColorCodes(true);
    font.DrawImmediate(&device, String::StringFromCStr("A#FF0000V"), Geom::Vec2{ 10, 20 }, Geom::Vec2{ 2, 2 });
    std::vector<std::string> calls = device.Take();
    std::vector<std::string> draws, matrices, colours;
    for (const std::string& call : calls) {
        if (call.rfind("DrawArrays", 0) == 0)
            draws.push_back(call);
        if (call.rfind("SetUniformMat4(2,", 0) == 0)
            matrices.push_back(call);
        if (call.rfind("SetUniformVec4(3,", 0) == 0)
            colours.push_back(call);
    }
    EXPECT_EQ(calls[0], "SetBlendMode(1)");
    EXPECT_EQ(calls[1], "SetDepthTest(0)");
    EXPECT_EQ(calls[2], "SetProgram(program2)");
    EXPECT_EQ(calls[3], "BindVertexBuffer(vb1)");
    EXPECT_EQ(draws, (std::vector<std::string>{ "DrawArrays(5, 132, 4)", "DrawArrays(5, 216, 4)" }));
    // A at trunc(10 + 0.5 x 2); V after A's advance and the pair's kerning,
    // both times the scale 2.
    EXPECT_EQ(matrices, (std::vector<std::string>{ "SetUniformMat4(2, [2 0 0 0 0 2 0 0 0 0 1 0 11 20 0 1], 0)",
                                                   "SetUniformMat4(2, [2 0 0 0 0 2 0 0 0 0 1 0 21 20 0 1], 0)" }));
    ASSERT_EQ(colours.size(), 2u);
    EXPECT_EQ(colours[1], "SetUniformVec4(3, [1 0 0 0.501961])");
}

// Text along the axes takes a path of its own; it must write what the
// general path writes: the same commands and the same vertex bytes, for
// kerning, colour codes, spaces, unknown codes, fixed width, snapping off,
// fractional and negative positions, flipped and stretched axes, runs that
// change texture and texts longer than one run, in both vertex sizes.
TEST_F(FontDraw, UprightTextWritesWhatTheGeneralPathWrites)
{
    Image::Font fixedSource, twoPages;
    MakeTestSource(fixedSource, Image::Font::FlagFixedWidth);
    MakeTestSource(twoPages, 0);
    Image::FontGlyph x = *twoPages.GetGlyph('x');
    x.page = 1;
    twoPages.SetGlyph(x);
    twoPages.AddPage(Image::Bitmap(64, 32));
    Font fixed, paged;
    ASSERT_TRUE(fixed.Init(&fixedSource, &device, 0));
    ASSERT_TRUE(paged.Init(&twoPages, &device, 0));
    std::string longText;
    for (int32_t i = 0; i < 150; i++)
        longText += "AVB x"[i % 5];
    struct Case {
        const char* name;
        Font* font;
        std::string text;
        Geom::Mat3 m;
        bool codes, noSnap;
    };
    const Geom::Mat3 plain{{{1, 0, 0}, {0, 1, 0}, {3, 4, 1}}};
    const Case cases[] = {
        {"kerning", &font, "AVAV VA", plain, false, false},
        {"colour codes", &font, "#FF0000Red##A#F0xB", plain, true, false},
        {"unknown codes and spaces", &font, "A\xc3\xa9 V\x80i", plain, false, false},
        {"fractional and negative", &font, "AVi", Geom::Mat3{{{1, 0, 0}, {0, 1, 0}, {-1.6f, 2.7f, 1}}}, false, false},
        {"no snapping", &font, "AVi", Geom::Mat3{{{1, 0, 0}, {0, 1, 0}, {-1.6f, 2.7f, 1}}}, false, true},
        {"stretched and flipped", &font, "AVAdx", Geom::Mat3{{{2.5f, 0, 0}, {0, -3, 0}, {10.25f, -0.0f, 1}}}, false,
         false},
        {"backwards", &font, "AVB", Geom::Mat3{{{-1, -0.0f, 0}, {0, 1, 0}, {40, 4, 1}}}, false, false},
        {"fixed width", &fixed, "AViB", plain, false, false},
        {"runs on two textures", &paged, "AxAxxA xA", plain, false, false},
        {"longer than a run", &font, longText, plain, false, false},
        {"longer than a run on two textures", &paged, longText, plain, false, false},
    };
    for (bool compact : {false, true}) {
        for (const Case& c : cases) {
            std::vector<uint32_t> words[2];
            std::vector<uint8_t> vertices[2];
            for (int32_t upright = 0; upright < 2; upright++) {
                RefPtr<CommandBufferBase> target(compact ? static_cast<CommandBufferBase*>(new CompactCommandBuffer())
                                                         : new CommandBuffer());
                target->SetDevice(&device, false);
                c.font->uprightPath = upright == 1;
                c.font->EnableColorCodes(c.codes);
                c.font->SetNoSnap(c.noSnap);
                c.font->SetColorRGBA8(kWhiteHalf);
                const StringView text = StringView::StringViewChars(c.text.c_str(), int32_t(c.text.size()));
                if (compact)
                    c.font->DrawTransformed(target.Get(), text, c.m);
                else
                    c.font->DrawWithMatrix(target.Get(), text, c.m);
                words[upright].assign(target->commands.begin(), target->commands.end());
                const size_t bytes = size_t(target->usedVertices) * (compact ? 28 : 32);
                vertices[upright].assign(target->vertexStaging.Data(), target->vertexStaging.Data() + bytes);
            }
            c.font->uprightPath = true;
            EXPECT_EQ(words[1], words[0]) << c.name << (compact ? " compact" : "");
            EXPECT_FALSE(vertices[1].empty()) << c.name;
            EXPECT_TRUE(vertices[1] == vertices[0]) << c.name << (compact ? " compact" : "");
        }
    }
}

// Glyphs go straight into reservations of one run per texture, each taking
// room for what the rest of the text may need and giving back the rest: the
// buffer holds exactly the glyphs drawn, in order, and the draws merge.
TEST_F(FontDraw, GlyphRunsKeepOnlyTheQuadsDrawn)
{
    std::string text;
    std::vector<DrawnGlyph> expected;
    float pen = 0;
    for (int32_t i = 0; i < 140; i++) {
        const bool space = i % 9 == 8;
        text += space ? ' ' : 'B';
        if (!space)
            expected.push_back({'B', pen, 0, kWhiteHalf});
        pen += space ? 4 : 6;
    }
    EXPECT_EQ(Draw(text), expected);
    EXPECT_EQ(cb.usedVertices, int32_t(expected.size()) * 4);
    EXPECT_EQ(cb.usedIndices, int32_t(expected.size()) * 6);
    // One draw command, with the indices of every glyph kept.
    int32_t draws = 0;
    for (int32_t i = 0; i < cb.commands.Count(); i++)
        if (cb.commands[i] == uint32_t(kCmdDrawIndexed) && i + 3 < cb.commands.Count()) {
            draws++;
            EXPECT_EQ(cb.commands[i + 3], uint32_t(expected.size()) * 6);
            break;
        }
    EXPECT_EQ(draws, 1);
    for (int32_t q = 0; q < int32_t(expected.size()); q++)
        for (int32_t k = 0; k < 6; k++)
            ASSERT_EQ(cb.indexStaging[q * 6 + k], uint16_t(q * 4 + (k < 3 ? k : k == 3 ? 0 : k - 2))) << q;
}

// Under a lazy clip, glyphs with nothing inside it are left out, and text
// running past the clip's right edge stops once no later glyph can reach
// back into it (the kerning here moves the pen back by up to 2 pixels):
// every glyph with a part inside is still drawn, the last one cut.
TEST_F(FontDraw, TextPastTheClipDrawsEveryGlyphThatReachesIntoIt)
{
    struct Case {
        const char* text;
        Image::Rect clip;
        std::vector<DrawnGlyph> glyphs;
    };
    const std::vector<DrawnGlyph> avav = {
        {'A', 0, 0, kWhiteHalf}, {'V', 5, 0, kWhiteHalf}, {'A', 11, 0, kWhiteHalf}, {'V', 16, 0, kWhiteHalf}};
    const Case cases[] = {
        {"AVAVAVAVAVAVAVAVAVAV", Image::Rect{0, 0, 20, 40}, avav},
        {"AVAVAVAV", Image::Rect{0, 0, 17, 40}, avav},
        {"AVAVAVAV", Image::Rect{0, 0, 16, 40}, {avav.begin(), avav.begin() + 3}},
        // A kerned pair pulls the A back into the clip: d ends at 18, A
        // starts at 16.
        {"iiiidA", Image::Rect{0, 0, 17, 40},
         {{'i', 0, 0, kWhiteHalf}, {'i', 3, 0, kWhiteHalf}, {'i', 6, 0, kWhiteHalf}, {'i', 9, 0, kWhiteHalf},
          {'d', 12, 0, kWhiteHalf}, {'A', 16, 0, kWhiteHalf}}},
    };
    for (const Case& c : cases) {
        cb.SetLazyClip(true);
        cb.SetClipRect(c.clip);
        std::vector<DrawnGlyph> drawn = Draw(c.text);
        cb.SetLazyClip(false);
        EXPECT_EQ(drawn, c.glyphs) << c.text << " in " << c.clip.width;
    }
}

// The uniform locations a draw records are those of the program it binds,
// also after the program was replaced by one with other locations.
TEST_F(FontDraw, UniformsGoToTheLocationsOfTheBoundProgram)
{
    auto projLocationOf = [&](CommandBuffer& target) {
        for (int32_t i = 0; i + 2 < target.commands.Count(); i++)
            if (target.commands[i] == uint32_t(kCmdUniformMat4))
                return int32_t(target.commands[i + 1]);
        return -2;
    };
    RefPtr<FakeProgram> first = new FakeProgram("first"), second = new FakeProgram("second");
    first->locations = {{"proj", 3}, {"tex", 4}};
    second->locations = {{"proj", 7}, {"tex", 8}};
    for (FakeProgram* program : {first.Get(), second.Get(), first.Get()}) {
        font.SetAltColourProgram(program);
        CommandBuffer target;
        target.SetDevice(&device, false);
        font.DrawText(&target, "A", Geom::Vec2{0, 0}, Geom::Vec2{1, 1});
        EXPECT_EQ(target.program, program);
        EXPECT_EQ(projLocationOf(target), program->locations["proj"]);
    }
}

TEST_F(FontDraw, NoSnapStackAndPrograms)
{
    EXPECT_FALSE(font.GetNoSnap());
    font.PushNoSnap(true);
    font.PushNoSnap(false);
    font.PopNoSnap();
    EXPECT_TRUE(font.GetNoSnap());
    font.PopNoSnap();
    EXPECT_FALSE(font.GetNoSnap());
    font.PopNoSnap();
    EXPECT_FALSE(font.GetNoSnap());
    for (int32_t i = 0; i < 6; i++)
        font.PushNoSnap(i % 2 == 0);
    EXPECT_EQ(font.noSnapStack.Count(), 6);

    RefPtr<RenderProgram> alt = new FakeProgram("alt");
    font.SetAltColourProgram(alt.Get());
    EXPECT_EQ(alt->counts.strong, 2);
    font.SetAltColourProgram(alt.Get());
    EXPECT_EQ(alt->counts.strong, 2);
    cb.BeginFrame(false);
    font.DrawText(&cb, "A", Geom::Vec2{ 0, 0 }, Geom::Vec2{ 1, 1 });
    EXPECT_EQ(cb.program, alt.Get());
    EXPECT_FALSE(font.UsesSubpixelProgram());

    Font shared;
    shared.SharePrograms(font);
    EXPECT_EQ(shared.textProgram.Get(), font.textProgram.Get());
    EXPECT_EQ(shared.altColourProgram.Get(), alt.Get());
    EXPECT_TRUE(font.EnableColorCodes(false) == false);
    EXPECT_FALSE(font.GetColorCodesEnabled());
}

// Widths of DejaVu Sans at 16 pixels: MeasureText equals the Python model of
// the layout, and differs from Pillow's own shaped width (which applies the
// font's kerning) by at most one pixel per kerned pair, plus a tenth of a
// pixel per character because Pillow's shaped advances are unhinted
// fractions where the source holds whole pixels.
TEST(FontMeasure, MatchesTheModelAndPillowOnDejaVuSans)
{
    CoreStartup core;
    Image::Font source;
    ASSERT_TRUE(LoadDejaVuSource(16, false, source)) << "the model could not build the glyph source";
    FontTestDevice device;
    Font font;
    ASSERT_TRUE(font.Init(&source, &device, 0));
    const char* texts[] = { "AV", "Hello, World!", "AVATAR To", "WAVE of Yonder LT", "typography: fjord, Wolf",
                            "The quick brown fox jumps over the lazy dog", " " };
    std::string input = "measure 16\n";
    for (const char* text : texts)
        input += HexText(text) + "\n";
    std::istringstream out(RunTextModel(input));
    for (const char* text : texts) {
        int32_t model = -1, pairs = -1;
        double pillow = -1;
        ASSERT_TRUE(out >> model >> pillow >> pairs) << text;
        EXPECT_EQ(font.MeasureText(text, 1, 0), model) << text;
        EXPECT_LE(std::fabs(font.MeasureText(text, 1, 0) - pillow), pairs + 0.1 * double(std::strlen(text))) << text;
    }
}
