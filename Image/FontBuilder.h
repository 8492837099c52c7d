// The shared back end of font building. A build (the bit-font build
// Image::Font::BuildFromBitmapFont, or a TrueType build) fills a FontBuilder
// with one builder glyph per code of the range, one glyph bitmap per code
// and one FontGlyphRect per glyph that has an image, sorts the rectangles
// (SortGlyphRects), places the bitmaps on atlas pages (PackGlyphs into a
// FontPageSet) and hands everything to an Image::Font (Finish), which also
// shrinks the last page to the smallest square that holds its glyphs.
//
// The editor's font import makes one builder and one page set per import
// (pages of 2048 x 2048, granularity 4, transparent black, no merging).
// Nothing here logs or locks; a builder belongs to one build at a time.
#pragma once

#include "Core/Containers/Array.h"
#include "Image/Bitmap.h"
#include "Image/Font.h"
#include "Image/FontPageSet.h"
#include "Image/Rect.h"

#include <cstdint>

class TrueTypeFont;

// A glyph as the builder holds it: the record the font receives, and two
// rectangles in the glyph bitmap's coordinates: packed, the part copied to
// the page at its enlarged packing size, and inner, the part the glyph's
// page rectangle covers.
struct FontBuilderGlyph {
    Image::FontGlyph glyph;
    Image::Rect packed;
    Image::Rect inner;
};

// One glyph with an image: outer and inner rectangles in the glyph bitmap's
// coordinates (inner inside outer) and the index of its builder glyph.
struct FontGlyphRect {
    Image::Rect outer;
    Image::Rect inner;
    int32_t glyph;
};

struct FontKerningPair {
    int32_t first;
    int32_t second;
    float value; // pixels
};

class FontBuilder {
public:
    // source is the TrueType font a TrueType build reads (not owned; the
    // bit-font build does not use it).
    explicit FontBuilder(TrueTypeFont* source = nullptr);

    void SetOverfit(bool value) { overfit = value; }

    // Replaces the kerning list by the source font's pairs whose glyphs both
    // map back to codes firstCode .. lastCode, scaled from font units to
    // pixels (TrueTypeFontBuild.cpp). Needs a source.
    void KerningFromTrueType(int32_t firstCode, int32_t lastCode, float scale);

    // Empties the kerning list and makes one blank builder glyph per code
    // firstCode .. lastCode (callers pass a range the font accepted).
    void BeginGlyphs(int32_t firstCode, int32_t lastCode);
    // Largest first: outer width, then outer height, descending.
    static void SortGlyphRects(Array<FontGlyphRect>& rects);
    // Grows every outer rectangle by 2 (the gap kept right of and below each
    // glyph on its page), places it through pages and copies that part of
    // the glyph bitmap there; glyphBitmaps[i] belongs to code firstCode + i.
    // Fills each builder glyph's rectangles, page and page rectangle. False
    // when a rectangle does not fit a page or names no builder glyph or
    // glyph bitmap.
    bool PackGlyphs(int32_t firstCode, Array<FontGlyphRect>& rects, const Array<Image::Bitmap>& glyphBitmaps,
                    FontPageSet& pages);
    // Flags and kerning into the font, ShrinkLastPage, the page bitmaps and
    // every builder glyph; false when the font refuses a pair or a glyph.
    bool Finish(Image::Font& font, FontPageSet& pages);
    // Moves the glyphs of the last page onto the smallest square page (sides
    // 8, 16, 24, ... below the page's sides) that takes their packed
    // rectangles; the page stays when none does.
    void ShrinkLastPage(FontPageSet& pages);

    TrueTypeFont* source;
    Array<FontBuilderGlyph> glyphs;   // one per code of the range, in code order
    Array<FontKerningPair> kerning;
    uint32_t flags;                   // font flags of the result
    bool overfit;                     // TrueType build option
};
