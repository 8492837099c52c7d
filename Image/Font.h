// Image::Font: the bitmap font data behind all text drawing. One glyph
// record per code of a contiguous range within 1 .. 0xFFFF, a kerning table
// and the atlas pages (32-bit bitmaps) that hold the glyph images. It knows
// nothing of the GPU: the text renderer turns it into textures, the font
// builds (FontBuilder.h) fill it, and the ".fnt" file stores it
// (FontFile.cpp, one zlib stream).
//
// Invariants the font keeps and Load enforces: glyph count = lastCode -
// firstCode + 1 (both -1 and no glyphs when empty); a glyph's page is -1 or
// a page index, and its rectangle lies inside that page. Kerning keys are
// first code | (second code << 16), in pixels; the table keeps insertion
// order, which Save writes.
//
// Page pixels are 0xAARRGGBB; outside sub-pixel fonts only alpha matters
// (coverage, or a signed distance with 128 on the outline), and Load turns
// their pixels into premultiplied white. A font is a plain value owned by
// one thread at a time.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Containers/RefCounted.h"
#include "Image/Bitmap.h"

#include <cstdint>

class Stream;
class FontBuilder;
class FontPageSet;

namespace Image {

struct FontGlyph {
    int32_t code;
    float advance;  // pen movement after the glyph, pixels
    float offsetX;  // image's left edge relative to the pen
    float offsetY;  // image's top edge relative to the line's top, y down
    float adjustX;  // added to offsetX when the image is placed
    float adjustY;  // stored and copied, not used for drawing
    int32_t x;      // the image's rectangle in its page
    int32_t y;
    int32_t width;
    int32_t height;
    int32_t page;   // -1: no image (space, unmapped code)
};

class Font : public RefCounted {
public:
    // The version word of fonts made in memory; files up to 0x10000 hold
    // integer metrics, later ones floats.
    static constexpr uint32_t kVersion = 0x00010001;
    static constexpr uint32_t kLastIntegerVersion = 0x00010000;
    static constexpr int32_t kMaxCode = 0xFFFF;
    static constexpr int32_t kMaxPageSide = 8192;
    // Pages a file may list: one for each code of the largest range. A
    // larger count is refused before any page is made, so a small file
    // cannot make millions of page objects.
    static constexpr int32_t kMaxPages = kMaxCode + 1;

    // Flag bits.
    static constexpr uint32_t FlagDistanceField = 0x1;   // page alpha is a signed distance, 128 = outline
    static constexpr uint32_t FlagSubPixel = 0x2;        // red, green, blue carry their own coverage
    static constexpr uint32_t FlagFixedWidth = 0x4;      // every glyph advances the same
    static constexpr uint32_t FlagOnePassFill = 0x10000; // informational, set by the TrueType build
    static constexpr uint32_t FlagVersionWord = 0x40000000; // in the file: a version word follows

    Font();

    // Empties range, flags, glyphs, kerning and pages; version, line height
    // and page size stay.
    void Clear();
    // Prepares an empty font of blank glyphs for codes min(codeA, codeB) ..
    // max(codeA, codeB). False, changing nothing, unless the codes lie in
    // 1 .. 0xFFFF, both page sides in 1 .. 8192 and lineHeight in 1 .. the
    // smaller page side.
    bool Reset(int32_t pageWidth, int32_t pageHeight, int32_t lineHeight, int32_t codeA, int32_t codeB);

    uint32_t GetFlags() const { return flags; }
    void SetFlags(uint32_t value) { flags = value; }
    // True when the font has a range.
    bool GetCharRange(int32_t& first, int32_t& last) const;
    void GetPageSize(int32_t& outWidth, int32_t& outHeight) const;
    // Null for an empty font or a code outside the range.
    const FontGlyph* GetGlyph(int32_t code) const;
    // Copies the record over the one for its code; false outside the range.
    bool SetGlyph(const FontGlyph& glyph);
    // 0 for a code outside 0 .. 0xFFFF (callers pass -1 before the first
    // glyph) or a pair without an entry.
    float GetKerning(int32_t first, int32_t second) const;
    // Inserts or overwrites; false for a code outside 0 .. 0xFFFF.
    bool SetKerning(int32_t first, int32_t second, float value);
    void AddPage(const Bitmap& page);
    // Null outside 0 .. page count - 1.
    const Bitmap* GetPage(int32_t index) const;
    int32_t GetPageCount() const { return pages.Count(); }
    int32_t GetLineHeight() const { return lineHeight; }
    uint32_t GetVersion() const { return version; }
    const HashMap<uint32_t, float>& GetKerningTable() const { return kerning; }
    // Gives the digits '0' .. '9' their largest advance, centring each in
    // it; false, nothing changed, unless the range holds all ten.
    bool MakeDigitsFixedWidth();
    // Rounds every advance and kerning value to whole pixels (half away
    // from zero), so that text drawn at the font's own size steps by whole
    // pixels and every gap between two glyphs is drawn the same way.
    void RoundAdvancesToPixels();

    // The ".fnt" reader and writer (FontFile.cpp). Load refuses a file that
    // breaks the invariants above and leaves the font empty on any failure.
    // Save writes at deflate level 0 .. 11 and reports a failed write,
    // including the end of the compressed data.
    bool Load(Stream* stream);
    bool Save(Stream* stream, int32_t level) const;
    // Load when the stream is readable, else Save at level 9.
    bool Serialize(Stream* stream);

    // Builds the font from 1-bit glyph cells (".f16" files: every code from
    // 0, cellWidth / 8 bytes by storedRows per cell, column-major) through
    // the shared packing of FontBuilder (BitmapFont.cpp). flags: bit 1
    // fixed width; bits 0, 2 and 3 select that cell layout, the only one in
    // use. False on a short stream, bad sizes or a glyph larger than a page;
    // the font is then partly built and the caller discards it.
    static bool BuildFromBitmapFont(FontBuilder& builder, Font& font, int32_t firstCode, int32_t lastCode,
                                    int32_t spaceAdvance, int32_t cellWidth, int32_t cellHeight,
                                    int32_t storedRows, Stream* stream, FontPageSet& pages, uint32_t flags);

    // Builds the font at pixelHeight from builder's TrueType source
    // (TrueTypeFontBuild.cpp): every code of the range drawn at high
    // resolution, box-filtered with gamma, kerning converted to pixels, and
    // the glyph images packed through FontBuilder. flags: FlagSubPixel,
    // FlagFixedWidth, FlagOnePassFill (fill all contours of a glyph at
    // once); distanceScale > 0 makes a distance-field font. False when
    // pixelHeight < 1, when the builder has no source, when the range, page
    // size or the font's bounds cannot be used (the font is then cleared), or
    // when packing or finishing fails (the font is then partly built).
    static bool BuildFromTrueType(FontBuilder& builder, uint32_t flags, Font& font, int32_t firstCode,
                                  int32_t lastCode, int32_t pixelHeight, FontPageSet& pages, float gamma,
                                  float distanceScale);

private:
    // The checks Load makes of what it read.
    bool IsConsistent() const;
    bool ReadBody(Stream* stream);

    uint32_t version;
    uint32_t flags;
    int32_t lineHeight;
    int32_t pageWidth;
    int32_t pageHeight;
    int32_t firstCode;  // -1 when empty
    int32_t lastCode;
    Array<FontGlyph> glyphs;            // glyph i is code firstCode + i
    HashMap<uint32_t, float> kerning;   // first | second << 16
    // One bit per pair of codes below 128, set when kerning holds the pair:
    // most pairs in running text have no entry and skip the table.
    static constexpr int32_t kAsciiPairWords = 128 * 128 / 64;
    uint64_t asciiPairs[kAsciiPairWords];
    void NoteKerningKey(uint32_t key);
    Array<Bitmap> pages;
};

} // namespace Image
