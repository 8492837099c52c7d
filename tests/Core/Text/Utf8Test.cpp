/*
 * Holds the UTF-8 codec and the code page conversions to hand-written tables and to the answers of
 * Python's own codecs. The tables fix how far bad input moves the position and what replaces it,
 * and the conversion tests build on those same rules. In the conversion calls a null output, or a
 * size of zero or less, asks only for the full length, so callers can count first and convert
 * second. The default code page is state shared by the whole process, and the one test that
 * changes it sets it back before it ends.
 */
#include "Core/Text/CodePages.h"
#include "Core/Text/Utf8.h"
#include "tests/Support/OracleProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// Gives two hex digits and a space per byte, so "\xC3\xA9" prints as "C3 A9 " in a failure
// message. Looping as unsigned char matters: a negative char would be widened to FFFFFFC3 and cut
// off by the four-char buffer, which has room for two digits, the space and the terminator.
static std::string Hex(const std::string& bytes)
{
    std::string out;
    char digits[4];
    for (unsigned char c : bytes) {
        std::snprintf(digits, sizeof digits, "%02X ", c);
        out += digits;
    }
    return out;
}

TEST(Utf8Decode, Table)
{
    struct Case {
        const char* bytes;
        // Given explicitly because the decoder is bounded by an end pointer, not by a terminator.
        int length;
        int32_t codePoint;
        // How far the caller's pointer advances, on failure too. It stays put when the first byte
        // cannot start a sequence, and moves past what was read when a later byte is wrong or
        // absent. Callers that loop must therefore step on by themselves after a failure that
        // moved nothing.
        int moved;
    };
    const Case cases[] = {
        {"", 0, -1, 0},
        {"A", 1, 'A', 1},
        {"\x7F", 1, 0x7F, 1},
        {"\xC3\xA9", 2, 0xE9, 2},
        {"\xC3\x41", 2, -1, 2},       // the offending byte is consumed
        {"\x80", 1, -1, 0},           // lone continuation byte
        {"\xFE", 1, -1, 0},
        {"\xFF", 1, -1, 0},
        {"\xE2\x82", 2, -1, 2},       // cut at the end
        {"\xE2\x82\xAC", 3, 0x20AC, 3},
        {"\xF0\x9F\x98\x80", 4, 0x1F600, 4},
        {"\xC0\x80", 2, 0, 2},        // overlong forms are not rejected
        {"\xED\xA0\x80", 3, 0xD800, 3}, // nor surrogates
        {"\xF8\x88\x80\x80\x80", 5, 0x200000, 5},
        {"\xFD\xBF\xBF\xBF\xBF\xBF", 6, 0x7FFFFFFF, 6},
    };
    for (const Case& c : cases) {
        // Utf8Decode advances this copy, so each row needs a fresh one, and the distance check
        // below is only meaningful after the decode has run.
        const char* position = c.bytes;
        EXPECT_EQ(Utf8Decode(&position, c.bytes + c.length), c.codePoint) << Hex(std::string(c.bytes, size_t(c.length)));
        EXPECT_EQ(position - c.bytes, c.moved) << Hex(std::string(c.bytes, size_t(c.length)));
    }
}

// The rows sit on the edges where the encoded length changes, such as 0x7F and 0x80, or 0x3FFFFFF
// and 0x4000000. For 0x80 the bits split into 00010 and 000000, which gives C2 80; 0x7FF fills
// both parts with ones and gives DF BF.
TEST(Utf8Encode, Table)
{
    struct Case {
        int32_t codePoint;
        const char* bytes;
        // Code point 0 encodes to one zero byte, which would look like an empty string without a
        // stored length.
        int length;
    };
    const Case cases[] = {
        {-5, "?", 1},
        {0, "\0", 1},
        {0x7F, "\x7F", 1},
        {0x80, "\xC2\x80", 2},
        {0x7FF, "\xDF\xBF", 2},
        {0x800, "\xE0\xA0\x80", 3},
        {0xFFFF, "\xEF\xBF\xBF", 3},
        {0x10FFFF, "\xF4\x8F\xBF\xBF", 4},
        {0x1FFFFF, "\xF7\xBF\xBF\xBF", 4},
        {0x200000, "\xF8\x88\x80\x80\x80", 5},
        {0x3FFFFFF, "\xFB\xBF\xBF\xBF\xBF", 5},
        {0x4000000, "\xFC\x84\x80\x80\x80\x80", 6},
        {0x7FFFFFFF, "\xFD\xBF\xBF\xBF\xBF\xBF", 6},
    };
    for (const Case& c : cases) {
        char out[8] = {};
        int32_t written = Utf8Encode(c.codePoint, out, out + sizeof out);
        EXPECT_EQ(std::string(out, size_t(written)), std::string(c.bytes, size_t(c.length))) << std::hex << c.codePoint;
        // A negative code point is written as one '?' but has an encoded length of 0, so the
        // length function cannot be used to size a buffer for negative values.
        EXPECT_EQ(Utf8EncodedLength(c.codePoint), c.codePoint < 0 ? 0 : c.length) << std::hex << c.codePoint;
        // One byte short: nothing written, 0 returned.
        char small[8];
        // The fill value occurs in none of the expected encodings, so even a partial write shows
        // up. For one-byte rows the buffer passed below has size zero.
        std::memset(small, 0x55, sizeof small);
        EXPECT_EQ(Utf8Encode(c.codePoint, small, small + c.length - 1), 0);
        for (char b : small)
            EXPECT_EQ(b, 0x55);
    }
}

// The iterator shows undecodable input as '?' and reports the bytes it covered. A lone
// continuation byte, for which the decoder does not move, still counts as one byte here, so the
// walk gets past it: "\x80\x80z" takes three steps, at offsets 0, 1 and 2.
TEST(Utf8Iterator, WalksCodePointsAndInvalidBytes)
{
    struct Step {
        int32_t codePoint;
        int32_t offset;
        int32_t length;
    };
    struct Case {
        std::string text;
        std::vector<Step> steps;
    };
    // Some literals are split after a hex escape because the escape would otherwise take in
    // following letters such as 'b' or 'A' as further hex digits.
    const Case cases[] = {
        {"", {}},
        {"a\xC3\xA9" "b", {{'a', 0, 1}, {0xE9, 1, 2}, {'b', 3, 1}}},
        {"\x80", {{'?', 0, 1}}},
        {"\xC3" "A", {{'?', 0, 2}}},
        {"\x80\x80z", {{'?', 0, 1}, {'?', 1, 1}, {'z', 2, 1}}},
        {"\xE2\x82", {{'?', 0, 2}}},
        {"x\xF0\x9F\x98\x80", {{'x', 0, 1}, {0x1F600, 1, 4}}},
    };
    for (const Case& c : cases) {
        const char* begin = c.text.data();
        // Begin already stands on the first code point, so the loop reads the fields before it
        // calls Next; for empty text it is at the end at once.
        Utf8Iterator it = Utf8Iterator::Begin(begin, begin + c.text.size());
        size_t index = 0;
        for (; !it.AtEnd(); it.Next(), index++) {
            // Must stop the test, since an extra step would index past the expected steps.
            ASSERT_LT(index, c.steps.size()) << Hex(c.text);
            EXPECT_EQ(it.codePoint, c.steps[index].codePoint) << Hex(c.text) << " step " << index;
            EXPECT_EQ(it.byteOffset, c.steps[index].offset) << Hex(c.text) << " step " << index;
            EXPECT_EQ(it.byteLength, c.steps[index].length) << Hex(c.text) << " step " << index;
            EXPECT_EQ(it.charIndex, int32_t(index));
        }
        EXPECT_EQ(index, c.steps.size()) << Hex(c.text);
        // The end state is a null position and a character index of -1, also for empty text, so
        // the index cannot serve as a character count after the loop.
        EXPECT_EQ(it.position, nullptr);
        EXPECT_EQ(it.charIndex, -1);
    }
}

// After a decode that gives zero or a failure, one more byte is skipped. For "\x80a" the failed
// decode moves nothing, so the skip passes the bad byte and 'a' survives. For "\xC3Ab" the decode
// already took two bytes, so the skip drops 'b' and only '?' is left.
TEST(ConvertToWide, Utf8Cases)
{
    struct Case {
        std::string bytes;
        std::u16string units;
    };
    const Case cases[] = {
        {"", u""},
        {"abc", u"abc"},
        {"\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
        {"\xF0\x9F\x98\x80!", u"?!"},  // above the BMP
        {"\x80" "a", u"?a"},             // invalid byte, then one skipped byte
        {"\xC3" "Ab", u"?"},             // the byte after the bad sequence is skipped
        {std::string("a\0bc", 4), std::u16string(u"a\0c", 3)}, // and the byte after a zero
        {"\xC3", u"?"},                 // cut at the end: the skip stops there
        {std::string("x\0", 2), std::u16string(u"x\0", 2)},
    };
    for (const Case& c : cases) {
        int32_t count = int32_t(c.bytes.size());
        char16_t out[16];
        int32_t written = ConvertToWide(c.bytes.data(), count, out, 16, CodePageUtf8);
        EXPECT_EQ(std::u16string(out, size_t(written)), c.units) << Hex(c.bytes);
        // Both ways of asking for the length, a null output and a negative size with a real
        // buffer, must agree with the converting call.
        EXPECT_EQ(ConvertToWide(c.bytes.data(), count, nullptr, 0, CodePageUtf8), written) << Hex(c.bytes);
        EXPECT_EQ(ConvertToWide(c.bytes.data(), count, out, -1, CodePageUtf8), written) << Hex(c.bytes);
    }
}

// The trailing skip must not step past the end: bytes behind the count are
// never looked at, whatever they hold.
TEST(ConvertToWide, SkipStopsAtEnd)
{
    // Count 3 cuts the two-byte sequence in half, and count 5 ends on a lead byte with nothing
    // after it. Both reach the failure path right at the end.
    const char text[] = "ab\xC3\xA9\xC3";
    for (int32_t count = 0; count <= 5; count++) {
        char16_t out[8];
        int32_t counted = ConvertToWide(text, count, nullptr, 0, CodePageUtf8);
        int32_t written = ConvertToWide(text, count, out, 8, CodePageUtf8);
        EXPECT_EQ(counted, written) << count;
        // A unit uses up at least one byte, so a buffer with as many units as there are input
        // bytes is large enough.
        EXPECT_LE(written, count);
    }
}

// Surrogate pairs are not joined. Each half is encoded as a three-byte sequence of its own: 0xD83D
// splits into 1101, 100000 and 111101, giving ED A0 BD, so the pair takes six bytes instead of
// four.
TEST(ConvertWideToBytes, Utf8Cases)
{
    const char16_t pair[] = {0xD83D, 0xDE00};
    char out[16];
    int32_t written = ConvertWideToBytes(pair, 2, out, 16, CodePageUtf8);
    EXPECT_EQ(std::string(out, size_t(written)), "\xED\xA0\xBD\xED\xB8\x80");
    EXPECT_EQ(ConvertWideToBytes(pair, 2, nullptr, 0, CodePageUtf8), 6);
    EXPECT_EQ(ConvertWideToBytes(pair, 2, out, -3, CodePageUtf8), 6);
}

// The whole Basic Multilingual Plane (without surrogates) encoded in one run
// must match Python's UTF-8 codec, and decode back unit for unit.
TEST(ConvertWideToBytes, Utf8MatchesPythonOverBmp)
{
    // Zero is left out because decoding it skips the byte after it, which would lose a unit on the
    // way back. Surrogates are left out because Python refuses to encode them. Writing to the raw
    // buffer keeps Python from re-encoding the output.
    std::string expected = OracleProcess::RunPython("utf8_oracle.py",
        "import sys\n"
        "text = ''.join(chr(u) for u in range(1, 0x10000) if not 0xD800 <= u < 0xE000)\n"
        "sys.stdout.buffer.write(text.encode('utf-8'))\n");
    ASSERT_FALSE(expected.empty()) << "python3 did not run";

    std::u16string units;
    for (uint32_t u = 1; u < 0x10000; u++)
        if (u < 0xD800 || u >= 0xE000)
            units.push_back(char16_t(u));
    int32_t count = int32_t(units.size());
    // Counts first, then converts into a buffer of exactly that size: 127 units of one byte, 1920
    // of two and 61440 of three make 188287 bytes.
    int32_t size = ConvertWideToBytes(units.data(), count, nullptr, 0, CodePageUtf8);
    ASSERT_EQ(size, int32_t(expected.size()));
    std::string bytes(size_t(size), '\0');
    ASSERT_EQ(ConvertWideToBytes(units.data(), count, bytes.data(), size, CodePageUtf8), size);
    EXPECT_TRUE(bytes == expected);

    std::u16string back(units.size(), u'\0');
    ASSERT_EQ(ConvertToWide(bytes.data(), size, back.data(), count, CodePageUtf8), count);
    EXPECT_TRUE(back == units);
}

struct PageOracle {
    // Holds -1 for a byte to which the codec assigns no character.
    int32_t decode[256];
    std::map<uint32_t, int32_t> encode; // unit -> byte, for units that map
};

// Python's codecs give, for each page, the code point of every byte and the
// byte of every UTF-16 unit that maps.
static std::map<int32_t, PageOracle> LoadPageOracles()
{
    // Each line is a kind, a page, a key and a value. For the euro sign in cp1252 these are "D 4
    // 128 8364" and "E 4 8364 128". The page numbers are later passed straight to the conversions,
    // so they must equal the code page identifiers.
    std::string output = OracleProcess::RunPython("utf8_oracle.py",
        "pages = {2: 'latin-1', 3: 'iso8859-2', 4: 'cp1252', 5: 'cp1250'}\n"
        "for page, codec in pages.items():\n"
        "    for b in range(256):\n"
        "        try: print('D', page, b, ord(bytes([b]).decode(codec)))\n"
        "        except UnicodeDecodeError: print('D', page, b, -1)\n"
        "    for u in range(0x10000):\n"
        "        if 0xD800 <= u < 0xE000: continue\n"
        "        try: print('E', page, u, chr(u).encode(codec)[0])\n"
        "        except UnicodeEncodeError: pass\n");
    std::map<int32_t, PageOracle> oracles;
    std::istringstream in(output);
    std::string kind;
    int32_t page, key, value;
    // Stops at the first line that does not parse. Empty output leaves the map empty, which the
    // caller's size check turns into a failure.
    while (in >> kind >> page >> key >> value) {
        if (kind == "D")
            oracles[page].decode[key] = value;
        else
            oracles[page].encode[uint32_t(key)] = value;
    }
    return oracles;
}

TEST(CodePages, MatchPythonCodecs)
{
    std::map<int32_t, PageOracle> oracles = LoadPageOracles();
    ASSERT_EQ(oracles.size(), 4u) << "python3 did not run";
    for (auto& [page, oracle] : oracles) {
        for (int b = 0; b < 256; b++) {
            char byte = char(b);
            int32_t expected = oracle.decode[b] < 0 ? '?' : oracle.decode[b];
            char16_t unit = 0;
            ASSERT_EQ(ConvertToWide(&byte, 1, &unit, 1, page), 1);
            EXPECT_EQ(int32_t(unit), expected) << "page " << page << " byte " << b;

            char utf8[4], encoded[4];
            int32_t length = ConvertToUtf8(&byte, 1, utf8, 4, page);
            // ConvertToUtf8 must equal decoding through the page and then encoding the result.
            // Utf8Encode fills the buffer while the arguments are evaluated, before the string
            // copies from it.
            EXPECT_EQ(std::string(utf8, size_t(length)), std::string(encoded, size_t(Utf8Encode(expected, encoded, encoded + 4))))
                << "page " << page << " byte " << b;
            EXPECT_EQ(ConvertToUtf8(&byte, 1, nullptr, 0, page), length);
        }
        // Surrogates are tried as well; the oracle has no entry for them, so they must become '?'.
        for (uint32_t u = 0; u < 0x10000; u++) {
            char16_t unit = char16_t(u);
            char byte = 0;
            ASSERT_EQ(ConvertWideToBytes(&unit, 1, &byte, 1, page), 1);
            auto found = oracle.encode.find(u);
            int32_t expected = found == oracle.encode.end() ? '?' : found->second;
            // Goes through uint8_t because char may be signed, and byte 0x80 would then compare as
            // -128.
            EXPECT_EQ(int32_t(uint8_t(byte)), expected) << "page " << page << " unit " << u;
        }
    }
}

// Needs no Python. Byte 0x80 is the euro sign in Windows-1252 but a control character in ISO
// 8859-1, and 0x81 is unassigned in Windows-1252.
TEST(CodePages, KnownBytes)
{
    char byte = char(0x80);
    char16_t unit;
    ConvertToWide(&byte, 1, &unit, 1, CodePageWindows1252);
    EXPECT_EQ(unit, 0x20AC);
    ConvertToWide(&byte, 1, &unit, 1, CodePageIso8859_1);
    EXPECT_EQ(unit, 0x80);
    byte = char(0x81);
    ConvertToWide(&byte, 1, &unit, 1, CodePageWindows1252);
    EXPECT_EQ(unit, u'?');
}

TEST(CodePages, DefaultPage)
{
    char byte = char(0x80);
    char16_t unit = 0;
    SetDefaultCodePage(CodePageWindows1252);
    EXPECT_EQ(GetDefaultCodePage(), CodePageWindows1252);
    ConvertToWide(&byte, 1, &unit, 1, CodePageDefault);
    EXPECT_EQ(unit, 0x20AC);
    // Resets the default to UTF-8, where 0x80 is a lone continuation byte and gives '?'. It also
    // keeps the changed default from leaking into later tests.
    SetDefaultCodePage(CodePageDefault);
    EXPECT_EQ(GetDefaultCodePage(), CodePageUtf8);
    ConvertToWide(&byte, 1, &unit, 1, CodePageDefault);
    EXPECT_EQ(unit, u'?');
    // An identifier that names no code page converts as UTF-8.
    char out[4];
    // A result of 2 shows that the pair was read as one character; a single-byte page such as ISO
    // 8859-1 would turn each byte into two and give 4.
    EXPECT_EQ(ConvertToUtf8("\xC3\xA9", 2, out, 4, 77), 2);
}

// With every output size from 0 to one past the full result, no conversion
// writes a byte or unit beyond the size it was given.
TEST(Conversions, WritesStayInsideOutput)
{
    // Mixes sequences of one to four bytes and ends on a stray continuation byte, so the output
    // limit falls inside sequences of every one of these lengths.
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z\x80";
    const std::u16string wide = u"a\u00E9\u20AC\xD83D\xDE00z\u0152";
    const int32_t pages[] = {CodePageUtf8, CodePageIso8859_2, CodePageWindows1252};
    for (int32_t page : pages) {
        int32_t fullUtf8 = ConvertToUtf8(text.data(), int32_t(text.size()), nullptr, -1, page);
        int32_t fullWide = ConvertToWide(text.data(), int32_t(text.size()), nullptr, -1, page);
        int32_t fullBytes = ConvertWideToBytes(wide.data(), int32_t(wide.size()), nullptr, -1, page);
        // The 12 input bytes give at most three bytes each, 36 in all, so 40 passes every full
        // length, and the 48-element buffers still keep eight guard elements.
        for (int32_t size = 0; size <= 40; size++) {
            char bytes[48];
            std::memset(bytes, 0xAA, sizeof bytes);
            int32_t n = ConvertToUtf8(text.data(), int32_t(text.size()), bytes, size, page);
            // Size 0 only counts, so the result may exceed the size there; the guard loop then
            // starts at element 0 and proves that nothing was written.
            EXPECT_LE(n, size == 0 ? fullUtf8 : size);
            for (int32_t i = size; i < 48; i++)
                ASSERT_EQ(uint8_t(bytes[i]), 0xAA) << "ConvertToUtf8 page " << page << " size " << size;

            char16_t units[48];
            std::fill(units, units + 48, char16_t(0xAAAA));
            n = ConvertToWide(text.data(), int32_t(text.size()), units, size, page);
            EXPECT_LE(n, size == 0 ? fullWide : size);
            for (int32_t i = size; i < 48; i++)
                ASSERT_EQ(units[i], 0xAAAA) << "ConvertToWide page " << page << " size " << size;

            std::memset(bytes, 0xAA, sizeof bytes);
            n = ConvertWideToBytes(wide.data(), int32_t(wide.size()), bytes, size, page);
            EXPECT_LE(n, size == 0 ? fullBytes : size);
            for (int32_t i = size; i < 48; i++)
                ASSERT_EQ(uint8_t(bytes[i]), 0xAA) << "ConvertWideToBytes page " << page << " size " << size;
        }
    }
}
