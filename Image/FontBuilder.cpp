/*
 * Packs glyph bitmaps onto atlas pages and copies the result into a font. BeginGlyphs has to come
 * first, since it empties the kerning list and makes the records that PackGlyphs indexes.
 * PackGlyphs notes in them where each image landed, and Finish passes them on after ShrinkLastPage
 * has rewritten those on the last page. A false return leaves the work done so far in place.
 */
#include "Image/FontBuilder.h"

#include "Core/Containers/Sort.h"

using Image::Bitmap;
using Image::FontGlyph;
using Image::Rect;

FontBuilder::FontBuilder(TrueTypeFont* sourceFont) : source(sourceFont), flags(0), overfit(false) {}

void FontBuilder::BeginGlyphs(int32_t firstCode, int32_t lastCode)
{
    kerning.Clear();
    glyphs.Clear();
    for (int32_t code = firstCode; code <= lastCode; code++) {
        FontBuilderGlyph blank = {};
        blank.glyph.code = code;
        // Page 0 is a real page, so a zero left here would make ShrinkLastPage treat a code
        // without an image as lying on it.
        blank.glyph.page = -1;
        glyphs.Add(blank);
    }
}

void FontBuilder::SortGlyphRects(Array<FontGlyphRect>& rects)
{
    Sort(rects, [](const FontGlyphRect& a, const FontGlyphRect& b) {
        // For example, 9 x 7, 12 x 5 and 9 x 20 come out as 12 x 5, 9 x 20, 9 x 7.
        if (a.outer.width != b.outer.width)
            return a.outer.width > b.outer.width;
        return a.outer.height > b.outer.height;
    });
}

// The glyph's page rectangle: its inner part at the packed place.
static void PlaceGlyph(FontBuilderGlyph& entry, const Rect& placed, int32_t page)
{
    // With packed.x 10, inner.x 12 and placed.x 100 the glyph starts at 102, keeping its margin of
    // 2 inside the packed part.
    entry.glyph.x = placed.x + entry.inner.x - entry.packed.x;
    entry.glyph.y = placed.y + entry.inner.y - entry.packed.y;
    entry.glyph.width = entry.inner.width;
    entry.glyph.height = entry.inner.height;
    entry.glyph.page = page;
}

bool FontBuilder::PackGlyphs(int32_t firstCode, Array<FontGlyphRect>& rects, const Array<Bitmap>& glyphBitmaps,
                             FontPageSet& pages)
{
    // The caller's own list is enlarged, so packing the same list twice would add the gap twice.
    for (FontGlyphRect& record : rects) {
        record.outer.width += 2;
        record.outer.height += 2;
    }
    for (const FontGlyphRect& record : rects) {
        if (record.glyph < 0 || record.glyph >= glyphs.Count())
            return false;
        FontBuilderGlyph& entry = glyphs[record.glyph];
        int32_t bitmapIndex = entry.glyph.code - firstCode;
        if (bitmapIndex < 0 || bitmapIndex >= glyphBitmaps.Count())
            return false;
        Rect placed = { 0, 0, record.outer.width, record.outer.height };
        int32_t page = pages.Allocate(placed);
        if (page < 0)
            return false;
        entry.packed = record.outer;
        entry.inner = record.inner;
        PlaceGlyph(entry, placed, page);
        pages.GetPage(page).bitmap.Blit(glyphBitmaps[bitmapIndex], placed.x, placed.y, record.outer.x,
                                        record.outer.y, record.outer.width, record.outer.height);
    }
    return true;
}

// Places every listed glyph's packed rectangle on a side x side square;
// false as soon as one does not fit.
static bool PlaceOnSquare(AtlasBase& atlas, int32_t side, const Array<FontBuilderGlyph*>& onPage,
                          Array<Rect>& placed)
{
    atlas.Reset(side, side);
    placed.Resize(0);
    for (const FontBuilderGlyph* entry : onPage) {
        Rect rect = { 0, 0, entry->packed.width, entry->packed.height };
        if (!atlas.Allocate(rect))
            return false;
        placed.Add(rect);
    }
    return true;
}

void FontBuilder::ShrinkLastPage(FontPageSet& pages)
{
    int32_t last = pages.GetPageCount() - 1;
    if (last < 0)
        return;
    // Pointers are sorted instead of the records, because glyphs must stay in code order; they
    // hold as long as nothing is added to glyphs.
    Array<FontBuilderGlyph*> onPage;
    for (FontBuilderGlyph& entry : glyphs)
        if (entry.glyph.page == last)
            onPage.Add(&entry);
    Sort(onPage, [](const FontBuilderGlyph* a, const FontBuilderGlyph* b) {
        return a->inner.Area() > b->inner.Area();
    });

    Bitmap& oldPage = pages.GetPage(last).bitmap;
    AtlasBase atlas(pages.granularity);
    Array<Rect> placed;
    // Only squares smaller than the page on both sides make it smaller.
    for (int32_t side = 8; side < oldPage.width && side < oldPage.height; side += 8) {
        // A page without glyphs already succeeds at side 8.
        if (!PlaceOnSquare(atlas, side, onPage, placed))
            continue;
        Bitmap shrunk;
        shrunk.Resize(side, side, 0);
        for (int32_t i = 0; i < onPage.Count(); i++) {
            FontBuilderGlyph& entry = *onPage[i];
            // PlaceGlyph overwrites the page rectangle, while the copy below still reads from the
            // old position.
            const FontGlyph old = entry.glyph;
            PlaceGlyph(entry, placed[i], last);
            shrunk.Blit(oldPage, entry.glyph.x, entry.glyph.y, old.x, old.y, old.width, old.height);
        }
        // Only the bitmap is replaced; the page's atlas still describes the former size, so all
        // packing must be done by now.
        oldPage.Swap(shrunk);
        return;
    }
}

bool FontBuilder::Finish(Image::Font& font, FontPageSet& pages)
{
    font.SetFlags(flags);
    for (const FontKerningPair& pair : kerning)
        if (!font.SetKerning(pair.first, pair.second, pair.value))
            return false;
    // This changes both the last bitmap and its glyph rectangles, so it has to precede the copying
    // of either into the font.
    ShrinkLastPage(pages);
    for (int32_t i = 0; i < pages.GetPageCount(); i++)
        font.AddPage(pages.GetPage(i).bitmap);
    for (const FontBuilderGlyph& entry : glyphs)
        if (!font.SetGlyph(entry.glyph))
            return false;
    return true;
}
