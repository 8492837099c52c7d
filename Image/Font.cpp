/*
 * Holds a bitmap font in memory: one glyph record per character code, kerning by pair, and the
 * page images. Reset fixes the code range and creates the glyph slots, so it must succeed before
 * SetGlyph can store anything; a firstCode of -1 marks a font without a range. SetKerning writes
 * both the kerning table and a bit set of ASCII pairs, which GetKerning consults first to skip
 * most pointless lookups.
 */
#include "Image/Font.h"

#include <algorithm>
#include <cmath>

namespace Image {

static FontGlyph BlankGlyph(int32_t code)
{
    FontGlyph glyph = {};
    glyph.code = code;
    // Page -1 is an index that GetPage answers with null, so an unset glyph has no image.
    glyph.page = -1;
    return glyph;
}

static bool IsKerningCode(int32_t code)
{
    return code >= 0 && code <= Font::kMaxCode;
}

static uint32_t KerningKey(int32_t first, int32_t second)
{
    // Each code gets 16 bits, so callers check IsKerningCode first; a negative first code would
    // overwrite the second one's half.
    return uint32_t(first) | uint32_t(second) << 16;
}

// The bit of an ASCII pair in asciiPairs, or -1 for other pairs.
static int32_t AsciiPairBit(uint32_t key)
{
    const uint32_t first = key & 0xFFFF, second = key >> 16;
    // For 'A' and 'V' this is 65 x 128 + 86 = 8406, which is bit 22 of word 131.
    return first < 128 && second < 128 ? int32_t(first * 128 + second) : -1;
}

Font::Font()
    : version(kVersion), flags(0), lineHeight(0), pageWidth(0), pageHeight(0), firstCode(-1), lastCode(-1),
      asciiPairs{}
{
}

void Font::NoteKerningKey(uint32_t key)
{
    const int32_t bit = AsciiPairBit(key);
    if (bit >= 0)
        asciiPairs[bit >> 6] |= uint64_t(1) << (bit & 63);
}

void Font::Clear()
{
    firstCode = -1;
    lastCode = -1;
    flags = 0;
    glyphs.Clear();
    kerning.Clear();
    // The bits go together with the table. A leftover bit would only cost a lookup, but a missing
    // one would hide a stored pair.
    std::fill(asciiPairs, asciiPairs + kAsciiPairWords, uint64_t(0));
    pages.Clear();
}

bool Font::Reset(int32_t newPageWidth, int32_t newPageHeight, int32_t newLineHeight, int32_t codeA, int32_t codeB)
{
    int32_t first = std::min(codeA, codeB);
    int32_t last = std::max(codeA, codeB);
    if (first < 1 || last > kMaxCode)
        return false;
    if (newPageWidth < 1 || newPageWidth > kMaxPageSide || newPageHeight < 1 || newPageHeight > kMaxPageSide)
        return false;
    if (newLineHeight < 1 || newLineHeight > newPageWidth || newLineHeight > newPageHeight)
        return false;
    // All checks come before this, so a refused call leaves the old font untouched.
    Clear();
    pageWidth = newPageWidth;
    pageHeight = newPageHeight;
    lineHeight = newLineHeight;
    firstCode = first;
    lastCode = last;
    glyphs.Resize(last - first + 1);
    for (int32_t i = 0; i < glyphs.Count(); i++)
        glyphs[i] = BlankGlyph(first + i);
    return true;
}

bool Font::GetCharRange(int32_t& first, int32_t& last) const
{
    first = firstCode;
    last = lastCode;
    return firstCode >= 0;
}

void Font::GetPageSize(int32_t& outWidth, int32_t& outHeight) const
{
    outWidth = pageWidth;
    outHeight = pageHeight;
}

const FontGlyph* Font::GetGlyph(int32_t code) const
{
    if (firstCode < 0 || code < firstCode || code > lastCode)
        return nullptr;
    // A code in range that was never set yields its blank record, not null. The pointer leads into
    // the array and must not be kept across Reset or Clear.
    return &glyphs[code - firstCode];
}

bool Font::SetGlyph(const FontGlyph& glyph)
{
    if (firstCode < 0 || glyph.code < firstCode || glyph.code > lastCode)
        return false;
    glyphs[glyph.code - firstCode] = glyph;
    return true;
}

float Font::GetKerning(int32_t first, int32_t second) const
{
    if (!IsKerningCode(first) || !IsKerningCode(second))
        return 0.0f;
    const uint32_t key = KerningKey(first, second);
    const int32_t bit = AsciiPairBit(key);
    // A clear bit proves that the pair was never stored; a set bit still needs the lookup.
    if (bit >= 0 && !((asciiPairs[bit >> 6] >> (bit & 63)) & 1))
        return 0.0f;
    const float* value = kerning.FindValue(key);
    return value ? *value : 0.0f;
}

bool Font::SetKerning(int32_t first, int32_t second, float value)
{
    if (!IsKerningCode(first) || !IsKerningCode(second))
        return false;
    kerning.ValueAt(kerning.FindOrAdd(KerningKey(first, second))) = value;
    NoteKerningKey(KerningKey(first, second));
    return true;
}

void Font::AddPage(const Bitmap& page)
{
    pages.Add(page);
}

const Bitmap* Font::GetPage(int32_t index) const
{
    if (index < 0 || index >= pages.Count())
        return nullptr;
    return &pages[index];
}

bool Font::MakeDigitsFixedWidth()
{
    if (firstCode < 0 || firstCode > '0' || lastCode < '9')
        return false;
    float widest = glyphs['0' - firstCode].advance;
    for (int32_t code = '1'; code <= '9'; code++)
        widest = std::max(widest, glyphs[code - firstCode].advance);
    for (int32_t code = '0'; code <= '9'; code++) {
        FontGlyph& digit = glyphs[code - firstCode];
        // Half of the added width goes to the left, so the digit stays centred: advance 6 widened
        // to 10 shifts it by 2. A second call changes nothing, as all advances are then equal.
        digit.offsetX += (widest - digit.advance) / 2;
        digit.advance = widest;
    }
    return true;
}

void Font::RoundAdvancesToPixels()
{
    // Halves round away from zero, so 7.5 becomes 8 and a kerning of -0.5 becomes -1. Glyph
    // offsets keep their fractions.
    for (FontGlyph& glyph : glyphs)
        glyph.advance = std::round(glyph.advance);
    for (int32_t i = 0; i < kerning.Count(); i++)
        kerning.ValueAt(i) = std::round(kerning.ValueAt(i));
}

} // namespace Image
