// Image::Font::BuildFromBitmapFont: fonts from 1-bit glyph cells, the
// editor's ".f16" files. The file holds every code from 0, one cell after
// the other; a cell is cellWidth / 8 bytes by storedRows, stored column by
// column (byte b of row r at b x storedRows + r), the most significant bit
// of a byte being the leftmost pixel. Each cell's ink box becomes a white
// glyph bitmap with a one-pixel transparent border, packed by FontBuilder.
#include "Core/IO/Stream.h"
#include "Image/FontBuilder.h"

#include <algorithm>

namespace Image {

namespace {

// Sizes a caller may ask for: cells whose rows are whole bytes, no wider
// or taller than a page may be.
constexpr int32_t kMaxCellSide = Font::kMaxPageSide;

// One cell expanded to one byte per pixel, and the bounds of its set pixels.
struct CellMask {
    int32_t width;
    int32_t height;
    Array<uint8_t> set;   // width x height, row-major
    int32_t minX, minY, maxX, maxY;

    // Outside the cell every pixel is unset.
    bool Get(int32_t x, int32_t y) const
    {
        return x >= 0 && x < width && y >= 0 && y < height && set[y * width + x] != 0;
    }
};

// Expands the first mask.height stored rows of a column-major cell.
void ExpandCell(const uint8_t* stored, int32_t storedRows, CellMask& mask)
{
    mask.set.Resize(mask.width * mask.height);
    mask.minX = mask.width;
    mask.minY = mask.height;
    mask.maxX = -1;
    mask.maxY = -1;
    for (int32_t y = 0; y < mask.height; y++)
        for (int32_t x = 0; x < mask.width; x++) {
            uint8_t byte = stored[(x / 8) * storedRows + y];
            bool on = (byte >> (7 - x % 8)) & 1;
            mask.set[y * mask.width + x] = on;
            if (on) {
                mask.minX = std::min(mask.minX, x);
                mask.maxX = std::max(mask.maxX, x);
                mask.minY = std::min(mask.minY, y);
                mask.maxY = std::max(mask.maxY, y);
            }
        }
}

// Fixed width: centres the ink in spaceAdvance columns by moving every row
// (pixels moved out of the cell are lost); the ink box then starts at
// column 0 and may reach past the cell, where pixels read as unset.
void CentreInk(CellMask& mask, int32_t spaceAdvance)
{
    int32_t inkWidth = std::max(0, mask.maxX + 1 - mask.minX);
    int32_t shift = (spaceAdvance - inkWidth + 1) / 2;
    Array<uint8_t> moved;
    moved.ResizeFill(mask.set.Count(), 0);
    for (int32_t y = 0; y < mask.height; y++)
        for (int32_t x = 0; x < mask.width; x++)
            moved[y * mask.width + x] = mask.Get(x - shift, y);
    mask.set = std::move(moved);
    mask.maxX += shift;
    mask.minX = 0;
}

// The white glyph bitmap of the ink box with a one-pixel transparent border.
void InkBitmap(const CellMask& mask, int32_t inkWidth, int32_t inkHeight, Bitmap& out)
{
    out.Resize(inkWidth + 2, inkHeight + 2, 0x00FFFFFFu);
    for (int32_t y = 0; y < inkHeight; y++)
        for (int32_t x = 0; x < inkWidth; x++)
            if (mask.Get(mask.minX + x, mask.minY + y))
                out.Row(1 + y)[1 + x] = 0xFFFFFFFFu;
}

// One code's glyph record, glyph bitmap and (when it has ink) rectangle.
void BuildGlyph(CellMask& mask, int32_t code, int32_t index, int32_t spaceAdvance, bool fixedWidth,
                FontBuilderGlyph& entry, Bitmap& glyphBitmap, Array<FontGlyphRect>& rects)
{
    FontGlyph& glyph = entry.glyph;
    glyph.advance = float(code == 32 || code == 160 ? spaceAdvance : mask.maxX + 1);
    if (fixedWidth) {
        CentreInk(mask, spaceAdvance);
        glyph.advance = float(spaceAdvance);
    }
    glyph.offsetX = float(mask.minX);
    glyph.offsetY = float(mask.minY);
    int32_t inkWidth = mask.maxX + 1 - mask.minX;
    int32_t inkHeight = mask.maxY + 1 - mask.minY;
    if (inkWidth <= 0 || inkHeight <= 0)
        return;
    InkBitmap(mask, inkWidth, inkHeight, glyphBitmap);
    FontGlyphRect rect = { { 0, 0, inkWidth + 2, inkHeight + 2 }, { 1, 1, inkWidth, inkHeight }, index };
    rects.Add(rect);
}

bool IsCellLayout(int32_t cellWidth, int32_t cellHeight, int32_t storedRows)
{
    return cellWidth > 0 && cellWidth % 8 == 0 && cellWidth <= kMaxCellSide && storedRows > 0 &&
           storedRows <= kMaxCellSide && cellHeight <= storedRows;
}

} // namespace

bool Font::BuildFromBitmapFont(FontBuilder& builder, Font& font, int32_t firstCode, int32_t lastCode,
                               int32_t spaceAdvance, int32_t cellWidth, int32_t cellHeight, int32_t storedRows,
                               Stream* stream, FontPageSet& pages, uint32_t flags)
{
    // Rows of whole bytes: a partial byte would put the cell's last pixels
    // past the stored row.
    if (!IsCellLayout(cellWidth, cellHeight, storedRows) || firstCode < 0)
        return false;
    // The fixed-width shift moves ink by about half of it.
    if (spaceAdvance < -kMaxCellSide || spaceAdvance > kMaxCellSide)
        return false;
    int32_t bytesPerRow = cellWidth / 8;
    int32_t glyphBytes = bytesPerRow * storedRows;
    if (!stream->Skip(int64_t(glyphBytes) * firstCode))
        return false;
    pages.Reset();
    if (firstCode > lastCode)
        return false;
    if (!font.Reset(pages.pageWidth, pages.pageHeight, cellHeight, firstCode, lastCode)) {
        font.Clear();
        return false;
    }
    builder.BeginGlyphs(firstCode, lastCode);

    bool fixedWidth = (flags & 0x2) != 0;
    Array<uint8_t> stored;
    stored.Resize(glyphBytes);
    CellMask mask = { cellWidth, cellHeight, {}, 0, 0, 0, 0 };
    Array<Bitmap> glyphBitmaps;
    glyphBitmaps.Resize(lastCode - firstCode + 1);
    Array<FontGlyphRect> rects;
    for (int32_t code = firstCode; code <= lastCode; code++) {
        if (!stream->ReadExact(stored.Data(), glyphBytes))
            return false;
        ExpandCell(stored.Data(), storedRows, mask);
        int32_t index = code - firstCode;
        BuildGlyph(mask, code, index, spaceAdvance, fixedWidth, builder.glyphs[index], glyphBitmaps[index], rects);
    }
    FontBuilder::SortGlyphRects(rects);
    if (!builder.PackGlyphs(firstCode, rects, glyphBitmaps, pages))
        return false;
    return builder.Finish(font, pages);
}

} // namespace Image
