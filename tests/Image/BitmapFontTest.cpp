#include "FntOracle.h"
#include "Image/FontBuilder.h"

#include "Core/IO/MemoryStream.h"
#include "tests/Support/OracleProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

using Image::Bitmap;
using Image::Font;
using Image::FontGlyph;

namespace {

constexpr uint32_t kLayout = 0xD; // the cell layout bits every caller sets
constexpr uint32_t kFixedWidth = 0x2;

// A 16 x 16 cell as rows of '#' (set) and '.' (clear); missing rows and
// columns are clear.
using Cell = std::vector<std::string>;

bool CellBit(const Cell& cell, int32_t x, int32_t y)
{
    return x >= 0 && y >= 0 && y < int32_t(cell.size()) && x < int32_t(cell[y].size()) && cell[y][x] == '#';
}

// An ".f16" file of 16 x 16 cells with `rows` stored rows, codes 0 ..
// cells.size() - 1: byte b of row r at b x rows + r, leftmost pixel in the
// most significant bit.
std::vector<uint8_t> MakeF16(const std::vector<Cell>& cells, int32_t rows = 16)
{
    std::vector<uint8_t> file;
    for (const Cell& cell : cells)
        for (int32_t b = 0; b < 2; b++)
            for (int32_t r = 0; r < rows; r++) {
                uint8_t byte = 0;
                for (int32_t bit = 0; bit < 8; bit++)
                    if (CellBit(cell, b * 8 + bit, r))
                        byte |= uint8_t(0x80 >> bit);
                file.push_back(byte);
            }
    return file;
}

// A cell whose ink is columns x0 .. x0 + width - 1 of rows y0 .. y1, with
// one hole so that the pixel check sees shape, not just a box.
Cell Block(int32_t x0, int32_t width, int32_t y0, int32_t y1)
{
    Cell cell(16, std::string(16, '.'));
    for (int32_t y = y0; y <= y1; y++)
        for (int32_t x = x0; x < x0 + width; x++)
            cell[y][x] = '#';
    if (width > 2 && y1 > y0)
        cell[y0][x0 + 1] = '.';
    return cell;
}

struct Build {
    std::vector<uint8_t> f16;
    int32_t firstCode = 32, lastCode = 40;
    int32_t spaceAdvance = 3;
    int32_t cellHeight = 16;
    int32_t storedRows = 16;
    uint32_t flags = kLayout;
    int32_t page = 2048;
    int32_t granularity = 4;

    bool Run(Font& font, FontBuilder& builder)
    {
        FontPageSet pages(page, page, granularity, 0, false);
        RefPtr<MemoryStream> stream = new MemoryStream(f16.data(), int32_t(f16.size()));
        return Font::BuildFromBitmapFont(builder, font, firstCode, lastCode, spaceAdvance, 16, cellHeight,
                                         storedRows, stream.Get(), pages, flags);
    }
    bool Run(Font& font)
    {
        FontBuilder builder;
        return Run(font, builder);
    }
};

// The glyph's image as rows of '#' and '.' (alpha 255 or 0).
Cell GlyphImage(const Font& font, int32_t code)
{
    const FontGlyph* g = font.GetGlyph(code);
    Cell rows;
    if (!g || g->page < 0)
        return rows;
    const Bitmap* page = font.GetPage(g->page);
    for (int32_t y = 0; y < g->height; y++) {
        std::string row;
        for (int32_t x = 0; x < g->width; x++) {
            uint32_t p = page->Row(g->y + y)[g->x + x];
            row += p == 0xFFFFFFFFu ? '#' : (p >> 24) == 0 ? '.' : '?';
        }
        rows.push_back(row);
    }
    return rows;
}

} // namespace

// With 16-pixel cells the first 16 bytes of a cell are the left halves of
// its rows, top row first, and the next 16 the right halves.
TEST(BitmapFont, CellLayout)
{
    std::vector<uint8_t> f16(33 * 32, 0);
    uint8_t* cell = f16.data() + 32 * 32;
    cell[0] = 0x80;  // row 0, pixel 0
    cell[2] = 0x41;  // row 2, pixels 1 and 7
    cell[16] = 0x01; // row 0, pixel 15
    cell[19] = 0x80; // row 3, pixel 8
    Build build;
    build.f16 = f16;
    build.lastCode = 32;
    build.spaceAdvance = 5;
    Font font;
    ASSERT_TRUE(build.Run(font));
    const FontGlyph* g = font.GetGlyph(32);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->offsetX, 0.0f);
    EXPECT_EQ(g->offsetY, 0.0f);
    EXPECT_EQ(g->advance, 5.0f) << "code 32 advances by spaceAdvance";
    EXPECT_EQ(GlyphImage(font, 32), (Cell{ "#..............#", "................", ".#.....#........",
                                           "........#......." }));
    EXPECT_EQ(font.GetLineHeight(), 16);
}

TEST(BitmapFont, AdvancesAndBlankCells)
{
    std::vector<Cell> cells(161, Cell{});
    cells[32] = Block(2, 2, 3, 4);
    cells[33] = Block(1, 4, 2, 9);
    cells[160] = Block(0, 6, 0, 0);
    Build build;
    build.f16 = MakeF16(cells);
    build.lastCode = 160;
    build.spaceAdvance = 3;
    Font font;
    ASSERT_TRUE(build.Run(font));
    EXPECT_EQ(font.GetGlyph(32)->advance, 3.0f);
    EXPECT_EQ(font.GetGlyph(160)->advance, 3.0f);
    EXPECT_EQ(font.GetGlyph(33)->advance, 5.0f);
    EXPECT_EQ(font.GetGlyph(33)->offsetX, 1.0f);
    EXPECT_EQ(font.GetGlyph(33)->offsetY, 2.0f);
    EXPECT_EQ(font.GetGlyph(33)->width, 4);
    EXPECT_EQ(font.GetGlyph(33)->height, 8);
    const FontGlyph* blank = font.GetGlyph(34);
    EXPECT_EQ(blank->advance, 0.0f);
    EXPECT_EQ(blank->page, -1);
    EXPECT_EQ(blank->offsetX, 16.0f);
    EXPECT_EQ(blank->offsetY, 16.0f);
    EXPECT_EQ(font.GetFlags(), 0u) << "the bit-font build leaves the builder's flags alone";
    EXPECT_EQ(font.GetKerningTable().Count(), 0);
}

// Fixed width centres the ink in spaceAdvance columns: ink 3 wide moves
// right by 2, 9 wide stays, 11 wide moves left by 1. The image then starts
// at column 0 of the cell.
TEST(BitmapFont, FixedWidthShift)
{
    struct Case {
        int32_t x0, width;
        int32_t shift;
    };
    const Case cases[] = { { 4, 3, 2 }, { 1, 9, 0 }, { 3, 11, -1 }, { 0, 11, -1 } };
    std::vector<Cell> cells(33 + 4, Cell{});
    for (int32_t i = 0; i < 4; i++)
        cells[33 + i] = Block(cases[i].x0, cases[i].width, 5, 7);
    Build build;
    build.f16 = MakeF16(cells);
    build.lastCode = 36;
    build.spaceAdvance = 7;
    build.flags = kLayout | kFixedWidth;
    Font font;
    ASSERT_TRUE(build.Run(font));
    for (int32_t i = 0; i < 4; i++) {
        const Case& c = cases[i];
        const FontGlyph* g = font.GetGlyph(33 + i);
        EXPECT_EQ(g->advance, 7.0f);
        EXPECT_EQ(g->offsetX, 0.0f);
        EXPECT_EQ(g->offsetY, 5.0f);
        EXPECT_EQ(g->width, c.x0 + c.width + c.shift) << i;
        Cell expected;
        for (int32_t y = 5; y <= 7; y++) {
            std::string row;
            for (int32_t x = 0; x < g->width; x++)
                row += CellBit(cells[33 + i], x - c.shift, y) ? '#' : '.';
            expected.push_back(row);
        }
        EXPECT_EQ(GlyphImage(font, 33 + i), expected) << i;
    }
    EXPECT_EQ(font.GetGlyph(32)->advance, 7.0f);
    EXPECT_EQ(font.GetGlyph(32)->page, -1);
}

// Ink at the right edge shifted right reaches past the cell: those columns
// read as clear. The ink sits in the cell's last row, so a read past the
// row would also run past the cell.
TEST(BitmapFont, FixedWidthShiftPastTheCellReadsClear)
{
    std::vector<Cell> cells(35, Cell{});
    cells[33] = Block(10, 6, 15, 15);
    cells[34] = Block(14, 2, 14, 15);
    Build build;
    build.f16 = MakeF16(cells);
    build.firstCode = 33;
    build.lastCode = 34;
    build.spaceAdvance = 7;
    build.flags = kLayout | kFixedWidth;
    Font font;
    ASSERT_TRUE(build.Run(font));
    // Ink 6 wide moves right by 1: its last column leaves the cell.
    EXPECT_EQ(font.GetGlyph(33)->width, 17);
    EXPECT_EQ(GlyphImage(font, 33), (Cell{ "...........#####." }));
    // Ink 2 wide moves right by 3: all of it leaves the cell.
    EXPECT_EQ(font.GetGlyph(34)->width, 19);
    EXPECT_EQ(GlyphImage(font, 34), (Cell{ "...................", "..................." }));
}

TEST(BitmapFont, RefusedBuilds)
{
    std::vector<Cell> cells(40, Cell{});
    cells[35] = Block(0, 16, 0, 15);
    struct Case {
        const char* what;
        std::function<void(Build&)> change;
    };
    const Case cases[] = {
        { "glyph larger than the page", [](Build& b) { b.page = 19; } },
        { "stream short of the last code", [](Build& b) { b.lastCode = 40; } },
        { "stream short of the first code", [](Build& b) { b.firstCode = 41; b.lastCode = 41; } },
        { "cell height above the stored rows", [](Build& b) { b.cellHeight = 17; } },
        { "no stored rows", [](Build& b) { b.storedRows = 0; } },
        { "codes reversed", [](Build& b) { b.firstCode = 35; b.lastCode = 34; } },
        { "code 0 in the range", [](Build& b) { b.firstCode = 0; } },
        { "cell height 0", [](Build& b) { b.cellHeight = 0; } },
    };
    for (const Case& c : cases) {
        Build build;
        build.f16 = MakeF16(cells);
        build.lastCode = 39;
        c.change(build);
        Font font;
        EXPECT_FALSE(build.Run(font)) << c.what;
    }
    Build fits;
    fits.f16 = MakeF16(cells);
    fits.lastCode = 39;
    fits.page = 20;
    Font font;
    EXPECT_TRUE(fits.Run(font)) << "16 + 2 + 2 fits a page of 20";

    // A cell width that is not whole bytes would put pixels past the row.
    FontPageSet pages(256, 256, 1, 0, false);
    FontBuilder builder;
    RefPtr<MemoryStream> stream = new MemoryStream(fits.f16.data(), int32_t(fits.f16.size()));
    EXPECT_FALSE(Font::BuildFromBitmapFont(builder, font, 32, 33, 3, 12, 12, 16, stream.Get(), pages, kLayout));
}

// A font that fits one page ends on one square page: the smallest multiple
// of 8 on which all packed rectangles fit.
TEST(BitmapFont, LastPageShrinksToTheSmallestSquare)
{
    // Distinct ink areas, so that the order of the shrink is known.
    std::vector<Cell> cells(128, Cell{});
    int32_t code = 33;
    std::vector<int32_t> areas;
    for (int32_t w = 1; w <= 14 && code < 128; w += 3)
        for (int32_t h = 1; h <= 15 && code < 128; h += 2) {
            if (std::find(areas.begin(), areas.end(), w * h) != areas.end())
                continue;
            areas.push_back(w * h);
            cells[code++] = Block(16 - w, w, 0, h - 1);
        }
    Build build;
    build.f16 = MakeF16(cells);
    build.lastCode = code - 1;
    FontBuilder builder;
    Font font;
    ASSERT_TRUE(build.Run(font, builder));
    ASSERT_EQ(font.GetPageCount(), 1);
    const Bitmap* page = font.GetPage(0);
    EXPECT_EQ(page->width, page->height);
    EXPECT_EQ(page->width % 8, 0);
    EXPECT_LT(page->width, 2048);

    // The next smaller square does not take them in the builder's order.
    std::vector<const FontBuilderGlyph*> placed;
    for (const FontBuilderGlyph& entry : builder.glyphs)
        if (entry.glyph.page == 0)
            placed.push_back(&entry);
    std::stable_sort(placed.begin(), placed.end(), [](const FontBuilderGlyph* a, const FontBuilderGlyph* b) {
        return a->inner.Area() > b->inner.Area();
    });
    AtlasBase smaller(4, page->width - 8, page->width - 8);
    bool allFit = true;
    for (const FontBuilderGlyph* entry : placed)
        allFit = allFit && smaller.Allocate(entry->packed.width, entry->packed.height).width > 0;
    EXPECT_FALSE(allFit);
}

// Shrinking makes the last page smaller, never larger on either side: a
// page wider than tall only tries squares below its height.
TEST(BitmapFont, ShrinkNeverGrowsANarrowPage)
{
    std::vector<Cell> cells(40, Cell{});
    for (int32_t code = 33; code < 40; code++)
        cells[code] = Block(0, 5, 0, 9);
    for (int32_t height : { 16, 24 }) {
        FontPageSet pages(128, height, 1, 0, false);
        FontBuilder builder;
        Font font;
        std::vector<uint8_t> f16 = MakeF16(cells);
        RefPtr<MemoryStream> stream = new MemoryStream(f16.data(), int32_t(f16.size()));
        ASSERT_TRUE(Font::BuildFromBitmapFont(builder, font, 32, 39, 3, 16, 12, 16, stream.Get(), pages, kLayout));
        ASSERT_EQ(font.GetPageCount(), 1);
        const Bitmap* page = font.GetPage(0);
        EXPECT_LE(page->height, height);
        EXPECT_LE(page->width, 128);
    }
}

// The end-to-end check: fonts built from generated ".f16" files (one
// proportional on large pages, one fixed-width with short cells on small
// pages, so that several pages fill and the last one shrinks) are saved;
// Python reads the ".fnt" and the ".f16" and checks that every glyph lies
// in its page, that the packed rectangles (the image with its border and
// the 2-pixel gap) stay inside their page and never overlap, that each
// image is exactly its cell's ink, and the advances. The file then loads
// back to the same font.
TEST(BitmapFont, BuiltFontPassesThePythonCheck)
{
    std::mt19937 random(11);
    std::vector<Cell> cells(384, Cell{});
    for (int32_t code = 33; code < 384; code++) {
        if (random() % 9 == 0)
            continue;
        int32_t w = 1 + int32_t(random() % 16), x0 = int32_t(random() % (17 - w));
        int32_t y0 = int32_t(random() % 14), y1 = std::min(15, y0 + int32_t(random() % 12));
        cells[code] = Block(x0, w, y0, y1);
        for (int32_t k = 0; k < 6; k++)
            cells[code][random() % 16][random() % 16] = random() % 2 ? '#' : '.';
    }
    struct Variant {
        uint32_t flags;
        int32_t spaceAdvance, cellHeight, page;
    };
    for (const Variant& v : { Variant{ kLayout, 3, 16, 2048 }, Variant{ kLayout | kFixedWidth, 7, 13, 64 } }) {
        Build build;
        build.f16 = MakeF16(cells);
        build.lastCode = 383;
        build.flags = v.flags;
        build.spaceAdvance = v.spaceAdvance;
        build.cellHeight = v.cellHeight;
        build.page = v.page;
        Font font;
        ASSERT_TRUE(build.Run(font));
        if (v.page == 64) {
            EXPECT_GT(font.GetPageCount(), 2);
        }
        std::vector<uint8_t> fnt = SaveFontBytes(font);

        std::string input = std::to_string(v.flags) + " " + std::to_string(v.spaceAdvance) + " " +
                            std::to_string(v.cellHeight) + "\n";
        input += OracleProcess::ToHex(build.f16.data(), build.f16.size()) + "\n" + OracleProcess::ToHex(fnt.data(), fnt.size()) + "\n";
        std::string output = OracleProcess::RunPythonOnInput("font_check.py", std::string(FntOracleScript()) + R"PY(
lines = open(sys.argv[1]).read().split('\n')
flags, space, cell_height = (int(v) for v in lines[0].split())
f16, font = bytes.fromhex(lines[1]), read_fnt(bytes.fromhex(lines[2]), whiten=False)
fixed = flags & 2
problems = []
def mask_of(code):
    cell = f16[code * 32:(code + 1) * 32]
    return [[(cell[(x // 8) * 16 + y] >> (7 - x % 8)) & 1 for x in range(16)] for y in range(cell_height)]
packed_by_page = {}
for code, metrics, x, y, w, h, page in font['glyphs']:
    m = mask_of(code)
    ink = [(px, py) for py in range(cell_height) for px in range(16) if m[py][px]]
    left = min((p[0] for p in ink), default=16)
    top = min((p[1] for p in ink), default=cell_height)
    right = max((p[0] for p in ink), default=-1)
    bottom = max((p[1] for p in ink), default=-1)
    advance = space if code in (32, 160) else right + 1
    if fixed:
        width = max(0, right + 1 - left)
        shift = int((space - width + 1) / 2)
        m = [[row[px - shift] if 0 <= px - shift < 16 else 0 for px in range(16)] for row in m]
        right, left, advance = right + shift, 0, space
    if metrics[0] != advance or metrics[1] != left or metrics[2] != top:
        problems.append('metrics of %d: %r' % (code, metrics))
    if right < left or bottom < top:
        if page != -1:
            problems.append('blank %d has an image' % code)
        continue
    if (w, h) != (right + 1 - left, bottom + 1 - top):
        problems.append('size of %d' % code)
    pw, ph, pixels = font['pages'][page]
    if x < 0 or y < 0 or x + w > pw or y + h > ph:
        problems.append('%d leaves its page' % code)
        continue
    for j in range(h):
        for i in range(w):
            cx, cy = left + i, top + j
            want = 0xffffffff if 0 <= cx < 16 and m[cy][cx] else 0x00ffffff
            if pixels[(y + j) * pw + x + i] != want:
                problems.append('pixel %d,%d of %d' % (i, j, code))
    box = (x - 1, y - 1, w + 4, h + 4)
    if box[0] < 0 or box[1] < 0 or box[0] + box[2] > pw or box[1] + box[3] > ph:
        problems.append('packed %d leaves its page' % code)
    for py in range(max(box[1], 0), min(box[1] + box[3], ph)):
        for px in range(max(box[0], 0), min(box[0] + box[2], pw)):
            if not (x <= px < x + w and y <= py < y + h) and pixels[py * pw + px] >> 24:
                problems.append('ink beside %d' % code)
    for other, b in packed_by_page.get(page, []):
        if box[0] < b[0] + b[2] and b[0] < box[0] + box[2] and box[1] < b[1] + b[3] and b[1] < box[1] + box[3]:
            problems.append('%d overlaps %d' % (code, other))
    packed_by_page.setdefault(page, []).append((code, box))
print('glyphs %d pages %d' % (len(font['glyphs']), len(font['pages'])))
print('\n'.join(problems[:20]) or 'ok')
)PY", input);
        EXPECT_EQ(output, "glyphs 352 pages " + std::to_string(font.GetPageCount()) + "\nok\n") << v.flags;

        Font loaded;
        RefPtr<MemoryStream> stream = new MemoryStream(fnt.data(), int32_t(fnt.size()));
        ASSERT_TRUE(loaded.Load(stream.Get()));
        Font whitened;
        int32_t first, last;
        font.GetCharRange(first, last);
        ASSERT_TRUE(whitened.Reset(v.page, v.page, v.cellHeight, first, last));
        whitened.SetFlags(font.GetFlags() | Font::FlagVersionWord);
        for (int32_t code = first; code <= last; code++)
            whitened.SetGlyph(*font.GetGlyph(code));
        for (int32_t p = 0; p < font.GetPageCount(); p++) {
            Bitmap page = *font.GetPage(p);
            for (int32_t y = 0; y < page.height; y++)
                for (int32_t x = 0; x < page.width; x++)
                    page.Row(y)[x] = (page.Row(y)[x] >> 24) * 0x01010101u;
            whitened.AddPage(page);
        }
        EXPECT_EQ(DescribeFont(loaded), DescribeFont(whitened));
    }
}
