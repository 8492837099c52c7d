/*
 * Tests the font class's table rules and its ".fnt" loading and saving against a Python reader and
 * writer. Sample fonts are saved to memory, described as text by both sides and compared; in the
 * other direction, files written by Python are loaded and described. Metrics and kerning values
 * are compared as float bits, so a rounding difference shows up. Files that the Python writer
 * would not produce are assembled field by field in C++ and wrapped in zlib, to check that a
 * refused load leaves an empty font. A size-limited stream drives the failure paths of saving.
 */
#include "FntOracle.h"
#include "Image/Font.h"

#include "Core/Compress/CompressedStream.h"
#include "Core/Compress/Deflate.h"
#include "Core/IO/MemoryStream.h"
#include "tests/Support/OracleProcess.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using Image::Bitmap;
using Image::Font;
using Image::FontGlyph;

namespace {

// Hands back the result of Load instead of asserting it, because the tests of damaged files expect
// false.
bool LoadFont(Font& font, const std::vector<uint8_t>& bytes)
{
    RefPtr<MemoryStream> stream = new MemoryStream(bytes.data(), int32_t(bytes.size()));
    return font.Load(stream.Get());
}

// The last three metrics are the same for each glyph. They include fractions and a negative value
// that binary floats hold exactly, so a reader that took them for integers would give a different
// description.
FontGlyph Glyph(int32_t code, float advance, float offsetX, int32_t x, int32_t y, int32_t w, int32_t h, int32_t page)
{
    return FontGlyph{ code, advance, offsetX, -2.5f, 0.25f, 1.0f, x, y, w, h, page };
}

// Codes 65 .. 68 on two small pages (one of them empty), with kerning.
void MakeSampleFont(Font& font, uint32_t flags)
{
    // The codes are passed high first; Reset orders them, so the range is 65 to 68. Code 67 gets
    // no SetGlyph below and stays in the state Reset left it, which puts an unassigned glyph into
    // the saved file.
    ASSERT_TRUE(font.Reset(64, 32, 12, 68, 65));
    font.SetFlags(flags);
    // The glyphs name pages 0 and 1 before either page is added. SetGlyph accepts that, but Load
    // refuses a page index without a page, so both AddPage calls below are needed for the saved
    // file to load again.
    ASSERT_TRUE(font.SetGlyph(Glyph(65, 7.5f, 0.5f, 0, 0, 3, 2, 0)));
    ASSERT_TRUE(font.SetGlyph(Glyph(66, 6.0f, -1.0f, 1, 0, 2, 2, 0)));
    ASSERT_TRUE(font.SetGlyph(Glyph(68, 3.0f, 0.0f, 0, 0, 0, 0, 1)));
    ASSERT_TRUE(font.SetKerning(65, 86, -1.5f));
    ASSERT_TRUE(font.SetKerning(84, 111, -0.75f));
    // Repeats the pair (65, 86) with another value, so the sample also covers setting a key that
    // is already in the table.
    ASSERT_TRUE(font.SetKerning(65, 86, -2.0f));
    Bitmap page(3, 2);
    // The top byte rises by 0x1A per pixel and differs from the other bytes: i = 0 gives
    // 0x10203040, i = 1 gives 0x20406080 + 0x0A000000 = 0x2A406080. A page whitened from its alpha
    // can therefore be told from an untouched one.
    for (int32_t i = 0; i < 6; i++)
        page.Row(i / 3)[i % 3] = 0x10203040u * uint32_t(i + 1) + 0x0A000000u * uint32_t(i);
    font.AddPage(page);
    // A page of no size, matching glyph 68, whose rectangle is empty too.
    font.AddPage(Bitmap());
}

// Turns two hex digits into one byte, so "0aff" gives 0x0A, 0xFF. A last unpaired digit is
// dropped, and std::stoi throws if a pair does not start with a hex digit.
std::vector<uint8_t> FromHex(const std::string& text)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Appends the body to the oracle script, so it can call read_fnt, write_fnt and describe directly.
// The body finds the input as a file whose path is sys.argv[1].
std::string RunFntOracle(const std::string& body, const std::string& input = {})
{
    return OracleProcess::RunPythonOnInput("fnt_oracle.py", std::string(FntOracleScript()) + body, input);
}

// The description without its first line (flags and version).
std::string Body(const std::string& description)
{
    // Without a newline, find returns npos and adding 1 wraps to 0, so the whole text comes back.
    return description.substr(description.find('\n') + 1);
}

} // namespace

// Fixes the limits of Reset and the state of a new glyph table, which the other tests build on.
TEST(Font, EmptyFontAndReset)
{
    Font font;
    int32_t first, last;
    EXPECT_FALSE(font.GetCharRange(first, last));
    // The output is written even though the call returns false. DescribeFont depends on this: it
    // ignores the result and skips its glyph loop when first is negative.
    EXPECT_EQ(first, -1);
    EXPECT_EQ(font.GetVersion(), 0x00010001u);
    for (int32_t code : { -1, 0, 1, 65, 0xFFFF })
        EXPECT_EQ(font.GetGlyph(code), nullptr) << code;

    ASSERT_TRUE(font.Reset(2048, 2048, 16, 383, 32));
    ASSERT_TRUE(font.GetCharRange(first, last));
    EXPECT_EQ(first, 32);
    EXPECT_EQ(last, 383);
    // Reset makes an entry for each code of the range, with its code filled in and page -1,
    // meaning no page. GetGlyph thus returns null outside the range but not for a glyph that was
    // merely left unset.
    for (int32_t code = 32; code <= 383; code++) {
        const FontGlyph* g = font.GetGlyph(code);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->code, code);
        EXPECT_EQ(g->page, -1);
        EXPECT_EQ(g->advance, 0.0f);
        EXPECT_EQ(g->width, 0);
    }
    EXPECT_EQ(font.GetGlyph(31), nullptr);
    EXPECT_EQ(font.GetGlyph(384), nullptr);
    EXPECT_FALSE(font.SetGlyph(Glyph(384, 1, 0, 0, 0, 0, 0, -1)));

    struct Case {
        int32_t pageWidth, pageHeight, lineHeight, codeA, codeB;
    };
    // One broken limit per case: code 0, code 0x10000, page width 8193, page height 0, a line
    // height of 9 on a page 8 high, and line height 0.
    for (const Case& c : { Case{ 2048, 2048, 16, 0, 32 }, Case{ 2048, 2048, 16, 32, 0x10000 },
                           Case{ 8193, 2048, 16, 32, 64 }, Case{ 2048, 0, 16, 32, 64 },
                           Case{ 64, 8, 9, 32, 64 }, Case{ 64, 64, 0, 32, 64 } }) {
        EXPECT_FALSE(font.Reset(c.pageWidth, c.pageHeight, c.lineHeight, c.codeA, c.codeB)) << c.pageHeight;
        ASSERT_TRUE(font.GetCharRange(first, last));
        // The range from the successful Reset must still stand, so the arguments have to be
        // checked before the old table is dropped.
        EXPECT_EQ(last, 383) << "a refused Reset changes nothing";
    }
    // The extreme values themselves are accepted: pages of 8192, a line as high as the page, and
    // codes 1 to 0xFFFF.
    EXPECT_TRUE(font.Reset(8192, 8192, 8192, 0xFFFF, 1));
}

TEST(Font, KerningLimits)
{
    Font font;
    // A pair is stored under one 32-bit key, with the first code in the low and the second in the
    // high 16 bits. This pair gives 0xFFFFFFFF, the largest key.
    EXPECT_TRUE(font.SetKerning(0xFFFF, 0xFFFF, 3.0f));
    EXPECT_TRUE(font.SetKerning(86, 65, -1.0f));
    EXPECT_EQ(font.GetKerning(0xFFFF, 0xFFFF), 3.0f);
    EXPECT_EQ(font.GetKerning(86, 65), -1.0f);
    // Order matters: (86, 65) was set, (65, 86) was not, and a missing pair reads as 0.
    EXPECT_EQ(font.GetKerning(65, 86), 0.0f);
    // -1 before the first glyph would otherwise alias the pair (0xFFFF, 0xFFFF).
    EXPECT_EQ(font.GetKerning(-1, 0xFFFF), 0.0f);
    EXPECT_EQ(font.GetKerning(0x10000, 65), 0.0f);
    EXPECT_FALSE(font.SetKerning(0x10000, 65, 1.0f));
    EXPECT_FALSE(font.SetKerning(65, -1, 1.0f));
    // Neither the refused pairs nor the lookups of missing ones may add an entry.
    EXPECT_EQ(font.GetKerningTable().Count(), 2);
}

TEST(Font, MakeDigitsFixedWidth)
{
    Font font;
    // The range 49 to 60 starts just after '0', which is code 48.
    ASSERT_TRUE(font.Reset(64, 64, 10, 49, 60));
    EXPECT_FALSE(font.MakeDigitsFixedWidth()) << "'0' is missing";
    ASSERT_TRUE(font.Reset(64, 64, 10, 40, 60));
    // Advances are 4 for '1', 8 for '7' and 6 for the other digits, so the widest digit is not the
    // first one met.
    for (int32_t code = '0'; code <= '9'; code++)
        font.SetGlyph(Glyph(code, float(code == '1' ? 4 : code == '7' ? 8 : 6), 1.0f, 0, 0, 0, 0, -1));
    ASSERT_TRUE(font.MakeDigitsFixedWidth());
    // Digits take the widest advance, 8, and half of the added width goes into offsetX to keep
    // them centred: '1' gets 1 + (8 - 4) / 2 = 3, '5' gets 1 + (8 - 6) / 2 = 2 and '7' keeps 1.
    // The ':' right after '9' must stay untouched.
    EXPECT_EQ(font.GetGlyph('1')->advance, 8.0f);
    EXPECT_EQ(font.GetGlyph('1')->offsetX, 3.0f);
    EXPECT_EQ(font.GetGlyph('5')->offsetX, 2.0f);
    EXPECT_EQ(font.GetGlyph('7')->offsetX, 1.0f);
    EXPECT_EQ(font.GetGlyph('9')->advance, 8.0f);
    EXPECT_EQ(font.GetGlyph(':')->advance, 0.0f);
}

// Pairs of ASCII codes are looked up through a bit per pair: a pair set,
// loaded from a file or cleared reads as the table says.
TEST(FontFile, AsciiKerningPairsSurviveLoadingAndClearing)
{
    Font font;
    MakeSampleFont(font, 0);
    ASSERT_TRUE(font.SetKerning('A', 'V', -2.5f));
    // Uses both ends of the ASCII range. Kerning accepts code 0 although a glyph range does not,
    // and the reversed pair (0, 127) must still read 0 after loading.
    ASSERT_TRUE(font.SetKerning(127, 0, 1.5f));
    EXPECT_EQ(font.GetKerning('A', 'V'), -2.5f);
    EXPECT_EQ(font.GetKerning('V', 'A'), 0.0f);
    Font loaded;
    ASSERT_TRUE(LoadFont(loaded, SaveFontBytes(font)));
    EXPECT_EQ(loaded.GetKerning('A', 'V'), -2.5f);
    EXPECT_EQ(loaded.GetKerning(127, 0), 1.5f);
    EXPECT_EQ(loaded.GetKerning(0, 127), 0.0f);
    // Clearing has to reset the pair bits along with the table, and setting the pair again
    // afterwards has to restore both.
    loaded.Clear();
    EXPECT_EQ(loaded.GetKerning('A', 'V'), 0.0f);
    EXPECT_TRUE(loaded.SetKerning('A', 'V', 4.0f));
    EXPECT_EQ(loaded.GetKerning('A', 'V'), 4.0f);
}

// Our file, read by the Python reader field by field, holds exactly the
// font; loading it back gives the same font with premultiplied white pages
// (unless sub-pixel) and bit 30 in the flags.
TEST(FontFile, SavedFileMatchesThePythonReader)
{
    for (uint32_t flags : { 0u, uint32_t(Font::FlagSubPixel | Font::FlagFixedWidth) }) {
        Font font;
        MakeSampleFont(font, flags);
        // The compression level may change the bytes of the file but not the fields the reader
        // finds in it.
        for (int32_t level : { 0, 9, 11 }) {
            std::vector<uint8_t> bytes = SaveFontBytes(font, level);
            // Describes the file twice: first with the pixels as stored, then with the whitening
            // that loading applies unless the sub-pixel flag is set.
            std::string output = RunFntOracle("data = bytes.fromhex(open(sys.argv[1]).read())\n"
                                              "print(describe(read_fnt(data, whiten=False)), end='')\n"
                                              "print('----')\n"
                                              "print(describe(read_fnt(data)), end='')\n",
                                              OracleProcess::ToHex(bytes.data(), bytes.size()));
            size_t split = output.find("----\n");
            ASSERT_NE(split, std::string::npos) << output;
            std::string asWritten = output.substr(0, split);
            std::string asLoaded = output.substr(split + 5);

            std::string ours = DescribeFont(font);
            char header[64];
            // Saving adds the version word flag, which the font in memory does not carry. The
            // first lines therefore differ, so this one is checked on its own and the rest is
            // compared through Body.
            std::snprintf(header, sizeof header, "font %x 10001 ", flags | Font::FlagVersionWord);
            EXPECT_EQ(asWritten.substr(0, std::strlen(header)), header);
            EXPECT_EQ(Body(asWritten), Body(ours)) << level;

            Font loaded;
            ASSERT_TRUE(LoadFont(loaded, bytes));
            // Here the first line counts too, and the pages are the whitened ones: without the
            // sub-pixel flag, a stored 0x2A406080 must load as 0x2A2A2A2A.
            EXPECT_EQ(DescribeFont(loaded), asLoaded);
            EXPECT_EQ(loaded.GetFlags(), flags | Font::FlagVersionWord);
        }
    }
}

// Files from the Python writer with float metrics, with integer metrics
// and a version word of 0x10000, and without a version word at all, load to
// the oracle's font; saving such a font and loading it again keeps every
// glyph, pair and pixel (the saved file says it holds floats).
TEST(FontFile, PythonWrittenFilesLoadAndSurviveASave)
{
    // For each case the script prints the file as one line of hex, then its description, then
    // "----". Where floats are given, they replace the first two metrics of the first glyph.
    // Version 0x10000 still means integers, since the reader takes floats only above it.
    std::string output = RunFntOracle(R"PY(
font = dict(flags=0, version=0, line=9, pw=32, ph=16, first=40, last=43,
            glyphs=[(40, [7.0, 1.0, -2.0, 0.0, 3.0], 0, 0, 2, 3, 0),
                    (41, [5.0, 0.0, 0.0, -1.0, 0.0], 2, 0, 1, 1, 0),
                    (42, [0.0, 0.0, 0.0, 0.0, 0.0], 0, 0, 0, 0, -1),
                    (43, [-3.0, 2.0, 4.0, 0.0, 0.0], 0, 0, 4, 2, 1)],
            kerning=[(40 | 41 << 16, -1.0), (43 | 40 << 16, 2.0), (0xFFFF | 1 << 16, -7.0)],
            pages=[(3, 3, [0x80ff0000 + 0x01020304 * i for i in range(9)]),
                   (4, 2, [0xff000000 | i for i in range(8)])])
cases = [(0x10001, True, 0, [7.5, 1.25]), (0x10000, True, 0, None), (0, False, 0, None),
         (0, False, 2, None), (0x10002, True, 5, [-0.5, 0.125])]
for version, with_version, flags, floats in cases:
    f = dict(font, version=version, flags=flags)
    if floats:
        g = f['glyphs'][0]
        f['glyphs'] = [(g[0], floats + g[1][2:]) + g[2:]] + f['glyphs'][1:]
    data = write_fnt(f, with_version)
    print(data.hex())
    print(describe(read_fnt(data)), end='')
    print('----')
)PY");
    size_t at = 0;
    int32_t cases = 0;
    while (at < output.size()) {
        size_t end = output.find("----\n", at);
        ASSERT_NE(end, std::string::npos) << output;
        size_t eol = output.find('\n', at);
        std::vector<uint8_t> bytes = FromHex(output.substr(at, eol - at));
        // What lies between the hex line and the separator is the description, with its last
        // newline kept as DescribeFont writes it.
        std::string expected = output.substr(eol + 1, end - eol - 1);
        at = end + 5;
        cases++;

        Font font;
        ASSERT_TRUE(LoadFont(font, bytes)) << expected;
        EXPECT_EQ(DescribeFont(font), expected);

        Font again;
        ASSERT_TRUE(LoadFont(again, SaveFontBytes(font)));
        // Metrics are saved as floats, so the version must rise above the integer ones. Otherwise
        // the next load would take the bits of 7.0f, 0x40E00000, for the integer 1088421888.
        EXPECT_GT(again.GetVersion(), Font::kLastIntegerVersion);
        EXPECT_EQ(Body(DescribeFont(again)), Body(expected));
        EXPECT_EQ(again.GetFlags(), font.GetFlags() | Font::FlagVersionWord);
        // Key 0xFFFF | 1 << 16 from the script: the first code sits in the low half.
        EXPECT_EQ(again.GetKerning(0xFFFF, 1), -7.0f);
    }
    // Output without any case would skip the loop and pass unnoticed.
    EXPECT_EQ(cases, 5);
}

namespace {

// A write-only stream that takes the first `room` bytes written to it and
// then fails every write.
class FailingStream : public MemoryStream {
public:
    explicit FailingStream(int32_t limit) : room(limit) {}
    // Leaves out the readable flag, which makes Serialize save to this stream instead of loading
    // from it.
    int32_t GetFlags() override { return kStreamOpen | kStreamWritable; }
    bool Write(const void* data, int32_t size, int32_t& written) override
    {
        // A write that does not fit is refused whole and leaves room unchanged: with room 5, a
        // write of 6 bytes stores nothing, while one of 5 still passes.
        if (size > room) {
            written = 0;
            return false;
        }
        room -= size;
        return MemoryStream::Write(data, size, written);
    }
    // Bytes that may still be written; it shrinks with each accepted write.
    int32_t room;
};

} // namespace

TEST(FontFile, SerializeLoadsFromReadableStreamsAndSavesOtherwise)
{
    Font font;
    // With the sub-pixel flag, loading leaves the pixels alone, so the two bodies can be compared
    // directly at the end.
    MakeSampleFont(font, Font::FlagSubPixel);
    RefPtr<FailingStream> out = new FailingStream(1 << 20);
    ASSERT_TRUE(font.Serialize(out.Get()));
    std::vector<uint8_t> written(out->GetData(), out->GetData() + out->DataSize());
    // Serialize has no level parameter; its output must equal a Save at level 9.
    EXPECT_EQ(written, SaveFontBytes(font, 9));
    RefPtr<MemoryStream> in = new MemoryStream(written.data(), int32_t(written.size()));
    Font loaded;
    ASSERT_TRUE(loaded.Serialize(in.Get()));
    EXPECT_EQ(Body(DescribeFont(loaded)), Body(DescribeFont(font)));
}

namespace {

// The decompressed fields of a ".fnt" file, written one by one, and the
// zlib stream around them.
struct FntBytes {
    std::vector<uint8_t> bytes;

    // Appends the value in little-endian order and returns the object for chaining. Negative
    // arguments wrap to two's complement, so -1 is written as 0xFFFFFFFF.
    FntBytes& U32(uint32_t v)
    {
        for (int32_t i = 0; i < 4; i++)
            bytes.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    // Writes flags, version, line height 10, a page size of 16 x 16, the range and the glyph
    // count. The count is a separate argument so that a test can make it contradict the range.
    // Version 0x10001 makes the metrics floats.
    FntBytes& Header(int32_t first, int32_t last, int32_t count)
    {
        return U32(Font::FlagVersionWord).U32(0x10001).U32(10).U32(16).U32(16).U32(first).U32(last).U32(count);
    }
    // Five float metrics, then the rectangle and the page index, unchecked so that invalid values
    // reach the loader.
    FntBytes& GlyphRecord(int32_t x, int32_t y, int32_t w, int32_t h, int32_t page)
    {
        for (int32_t i = 0; i < 5; i++)
            U32(0x40000000); // 2.0f
        return U32(x).U32(y).U32(w).U32(h).U32(page);
    }
    FntBytes& Page(int32_t w, int32_t h)
    {
        U32(w).U32(h);
        for (int32_t i = 0; i < w * h; i++)
            U32(0xFF000000u | uint32_t(i));
        return *this;
    }
    std::vector<uint8_t> Compressed() const
    {
        RefPtr<MemoryStream> out = new MemoryStream();
        {
            RefPtr<DeflateStream> deflater = new DeflateStream(out.Get(), Deflate::kFormatZlib, 6);
            int32_t written = 0;
            EXPECT_TRUE(deflater->Write(bytes.data(), int32_t(bytes.size()), written));
            // Close writes the final block and the zlib trailer, so it must come before the bytes
            // are copied out of the stream below.
            EXPECT_TRUE(deflater->Close());
        }
        return std::vector<uint8_t>(out->GetData(), out->GetData() + out->DataSize());
    }
};

// Two glyphs for codes 65 and 66 with the given records, one 16 x 16 page.
FntBytes TwoGlyphFile(int32_t x, int32_t y, int32_t w, int32_t h, int32_t page)
{
    // The first glyph is valid, so a refusal comes from the second one. The two U32 calls are the
    // counts: no kerning pairs, one page.
    FntBytes f;
    f.Header(65, 66, 2).GlyphRecord(0, 0, 4, 4, 0).GlyphRecord(x, y, w, h, page).U32(0).U32(1).Page(16, 16);
    return f;
}

} // namespace

// Every file that breaks the font's invariants, or ends early, is refused
// and leaves an empty font behind, so no lookup can reach past the table.
TEST(FontFile, RefusesInconsistentAndDamagedFiles)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
    };
    FntBytes fewer;
    fewer.Header(65, 70, 2).GlyphRecord(0, 0, 4, 4, 0).GlyphRecord(0, 0, 4, 4, 0).U32(0).U32(1).Page(16, 16);
    FntBytes more;
    more.Header(65, 65, 2).GlyphRecord(0, 0, 4, 4, -1).GlyphRecord(0, 0, 4, 4, -1).U32(0).U32(0);
    FntBytes zeroCode;
    zeroCode.Header(0, 1, 2).GlyphRecord(0, 0, 4, 4, -1).GlyphRecord(0, 0, 4, 4, -1).U32(0).U32(0);
    FntBytes pastRange;
    pastRange.Header(0xFFFF, 0x10000, 2).GlyphRecord(0, 0, 1, 1, -1).GlyphRecord(0, 0, 1, 1, -1).U32(0).U32(0);
    FntBytes reversed;
    // 65 - 66 + 1 is 0 and matches the count of 0, so comparing the count with the range is not
    // enough to refuse this file.
    reversed.Header(66, 65, 0).U32(0).U32(0);
    FntBytes emptyWithGlyphs;
    emptyWithGlyphs.Header(-1, -1, 1).GlyphRecord(0, 0, 1, 1, -1).U32(0).U32(0);
    FntBytes negativeCount;
    negativeCount.Header(65, 64, -1).U32(0).U32(0);
    FntBytes hugeKerning;
    // Claims 0x7FFFFFFF pairs, but the data for just one follows.
    hugeKerning.Header(65, 65, 1).GlyphRecord(0, 0, 1, 1, -1).U32(0x7FFFFFFF).U32(65 | 66 << 16).U32(0);
    FntBytes negativeKerning;
    negativeKerning.Header(65, 65, 1).GlyphRecord(0, 0, 1, 1, -1).U32(0x80000000u).U32(0);
    FntBytes hugePages;
    hugePages.Header(65, 65, 1).GlyphRecord(0, 0, 1, 1, -1).U32(0).U32(0x7FFFFFFF).Page(1, 1);
    FntBytes hugePage;
    // 0x10000 * 0x10000 is 2^32, which becomes 0 in 32 bits; a size check on such a product would
    // take the page for an empty one.
    hugePage.Header(65, 65, 1).GlyphRecord(0, 0, 1, 1, -1).U32(0).U32(1).U32(0x10000).U32(0x10000);
    // Millions of empty pages packed into a few kilobytes of zlib data.
    FntBytes manyPages;
    manyPages.Header(65, 65, 1).GlyphRecord(0, 0, 1, 1, -1).U32(0).U32(3000000);
    // The added zero bytes are the width and height of 3000000 empty pages, 24 million bytes that
    // really are in the data. Only a limit on the page count can refuse this file, not a check for
    // missing data.
    manyPages.bytes.resize(manyPages.bytes.size() + 3000000 * 8);
    FntBytes onePageTooMany;
    onePageTooMany.Header(65, 65, 1).GlyphRecord(0, 0, 1, 1, -1).U32(0).U32(Font::kMaxPages + 1).Page(1, 1);
    // The second glyph ends at 4 + 12 = 16, exactly on the page's edges, which is still allowed.
    std::vector<uint8_t> good = TwoGlyphFile(4, 4, 12, 12, 0).Compressed();
    // Nine bytes take away the 4-byte zlib checksum and the last 5 bytes of deflate data before
    // it.
    std::vector<uint8_t> truncated(good.begin(), good.end() - 9);
    std::vector<uint8_t> damaged = good;
    damaged[damaged.size() / 2] ^= 0x55;
    std::vector<uint8_t> badChecksum = good;
    // The last byte belongs to the Adler-32 checksum. The deflate data stays intact, so the loader
    // must read as far as the trailer to notice.
    badChecksum.back() ^= 1;

    // The edge cases miss by one on the 16 x 16 page: 13 + 4 = 17 to the right and 0 + 17 = 17 at
    // the bottom.
    const Case cases[] = {
        { "count below the range", fewer.Compressed() },
        { "count above the range", more.Compressed() },
        { "code 0", zeroCode.Compressed() },
        { "code above 0xFFFF", pastRange.Compressed() },
        { "first above last", reversed.Compressed() },
        { "empty range with glyphs", emptyWithGlyphs.Compressed() },
        { "negative glyph count", negativeCount.Compressed() },
        { "page not loaded", TwoGlyphFile(0, 0, 4, 4, 1).Compressed() },
        { "page below -1", TwoGlyphFile(0, 0, 4, 4, -2).Compressed() },
        { "rectangle past the right edge", TwoGlyphFile(13, 0, 4, 4, 0).Compressed() },
        { "rectangle past the bottom", TwoGlyphFile(0, 0, 4, 17, 0).Compressed() },
        { "negative position", TwoGlyphFile(-1, 0, 4, 4, 0).Compressed() },
        { "negative size", TwoGlyphFile(4, 4, -2, 4, 0).Compressed() },
        { "kerning count beyond the data", hugeKerning.Compressed() },
        { "negative kerning count", negativeKerning.Compressed() },
        { "page count beyond the data", hugePages.Compressed() },
        { "page larger than the data", hugePage.Compressed() },
        { "millions of empty pages", manyPages.Compressed() },
        { "one page more than any font holds", onePageTooMany.Compressed() },
        { "truncated", truncated },
        { "damaged deflate data", damaged },
        { "bad checksum", badChecksum },
        { "not compressed", TwoGlyphFile(0, 0, 4, 4, 0).bytes },
        { "empty", {} },
    };
    // Shows that the unmodified file loads, so the refusals of its altered copies come from the
    // alteration.
    Font reference;
    ASSERT_TRUE(LoadFont(reference, good));
    EXPECT_EQ(reference.GetGlyph(66)->width, 12);
    for (const Case& c : cases) {
        Font font;
        // Starts from a filled font, because a refused load must also remove the glyphs, pages and
        // kerning that were there before.
        MakeSampleFont(font, 0);
        EXPECT_FALSE(LoadFont(font, c.file)) << c.what;
        int32_t first, last;
        EXPECT_FALSE(font.GetCharRange(first, last)) << c.what;
        EXPECT_EQ(font.GetGlyph(65), nullptr) << c.what;
        EXPECT_EQ(font.GetPageCount(), 0) << c.what;
        EXPECT_EQ(font.GetKerningTable().Count(), 0) << c.what;
    }
}

// The largest page count a file may hold loads.
TEST(FontFile, LoadsTheLargestPageCount)
{
    FntBytes file;
    // The glyph refers to the last page allowed, so the file loads only if that page is counted as
    // present.
    file.Header(65, 65, 1).GlyphRecord(0, 0, 1, 1, Font::kMaxPages - 1).U32(0).U32(Font::kMaxPages);
    // Zero bytes stand for the width and height of the empty pages before the last; the real 1 x 1
    // page after them shows that reading stayed in step.
    file.bytes.resize(file.bytes.size() + size_t(Font::kMaxPages - 1) * 8);
    file.Page(1, 1);
    Font font;
    ASSERT_TRUE(LoadFont(font, file.Compressed()));
    EXPECT_EQ(font.GetPageCount(), Font::kMaxPages);
    EXPECT_EQ(font.GetPage(Font::kMaxPages - 1)->width, 1);
}

// A font without a glyph range must save to a file that loads successfully, so a false
// GetCharRange here means an empty font and not a refused one.
TEST(FontFile, EmptyFontRoundTrips)
{
    Font font;
    Font loaded;
    ASSERT_TRUE(LoadFont(loaded, SaveFontBytes(font)));
    int32_t first, last;
    EXPECT_FALSE(loaded.GetCharRange(first, last));
    EXPECT_EQ(loaded.GetFlags(), Font::FlagVersionWord);
}


// A write that fails anywhere, the final block and the trailer included,
// makes Save fail.
TEST(FontFile, SaveReportsEveryFailedWrite)
{
    Font font;
    MakeSampleFont(font, 0);
    // The length of a complete save, from which the limits below are derived.
    int32_t size = int32_t(SaveFontBytes(font, 9).size());
    ASSERT_GT(size, 8);
    // The limits fail the save at its start, midway and in the zlib trailer: size - 4 has room for
    // everything but the checksum, size - 1 for everything but its last byte.
    for (int32_t room : { 0, 1, size / 2, size - 4, size - 1 }) {
        RefPtr<FailingStream> stream = new FailingStream(room);
        EXPECT_FALSE(font.Save(stream.Get(), 9)) << room << " of " << size;
    }
    // Room for exactly the whole file must succeed, which ties the failures above to the missing
    // bytes.
    RefPtr<FailingStream> enough = new FailingStream(size);
    EXPECT_TRUE(font.Save(enough.Get(), 9));
}
