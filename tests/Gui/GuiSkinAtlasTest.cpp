/*
 * Loads small skin texts and checks where their image pieces land on the atlas pages and which
 * pixels arrive there. Most tests write source pictures into a SkinFolder, create LogLines before
 * the load so that its messages are caught, and then read places and page pixels back from the
 * skin. The pictures hold a pattern of position and tag, so PatternPixel names the exact source
 * pixel a copied one must equal. A place whose page is -1 was not put on the atlas. The last two
 * tests use other pixels: random ones checked by a Pillow script, and a font page built by hand.
 */
#include "Gui/GuiSkin.h"

#include "Image/Font.h"
#include "tests/Gui/SkinAtlasCheck.h"
#include "tests/Gui/SkinFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

String S(const char* text) { return String::StringFromCStr(text); }

// Opaque blue as a pixel word (0xAARRGGBB).
constexpr uint32_t kBluePixel = 0xFF0000FFu;

// Widened before multiplying, so that a large page side cannot overflow 32 bits.
int64_t PageArea(const GuiSkin& skin) { return int64_t(skin.GetAtlasSize()) * skin.GetAtlasSize(); }

} // namespace

TEST(GuiSkinAtlas, NineSlicesTakeTheirSizePlusABorder)
{
    SkinFolder folder;
    folder.AddImage("a.png", 16, 16, 7);
    LogLines log;
    GuiSkin skin;
    ASSERT_TRUE(folder.Load("image a { source \"a.png\" } frame f { image a slice_x 4 8 4 slice_y 4 8 4 }", skin));
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(skin.GetAtlasSize(), 1024);
    ASSERT_EQ(skin.GetAtlas().GetPageCount(), 1);
    const GuiSkin::Frame* frame = skin.FindFrame(S("f"));
    ASSERT_NE(frame, nullptr);
    // Slices run row by row, so k is 3 * row + column. With columns 4, 8, 4 and the same rows,
    // slice 5 is 4 wide and 8 high.
    const int32_t sizes[9][2] = {{4, 4}, {8, 4}, {4, 4}, {4, 8}, {8, 8}, {4, 8}, {4, 4}, {8, 4}, {4, 4}};
    // Each cut is the sum of the sizes before it: the columns start at 0, 4 and 4 + 8 = 12, and
    // the rows likewise.
    const int32_t cuts[9][2] = {{0, 0}, {4, 0}, {12, 0}, {0, 4}, {4, 4}, {12, 4}, {0, 12}, {4, 12}, {12, 12}};
    int64_t taken = 0;
    for (int32_t k = 0; k < 9; k++) {
        const GuiSkin::Place& place = frame->slices[k];
        EXPECT_EQ(place.page, 0) << k;
        EXPECT_EQ(place.w, sizes[k][0]) << k;
        EXPECT_EQ(place.h, sizes[k][1]) << k;
        // One border texel on each side adds 2 to both lengths, so a 4 x 4 piece takes 36 texels.
        taken += int64_t(place.w + 2) * (place.h + 2);
        // The piece's corners come from the cut; the frame around it repeats them.
        EXPECT_EQ(PagePixel(skin, 0, place.x, place.y), PatternPixel(cuts[k][0], cuts[k][1], 7)) << k;
        EXPECT_EQ(PagePixel(skin, 0, place.x - 1, place.y - 1), PatternPixel(cuts[k][0], cuts[k][1], 7)) << k;
        int32_t right = place.x + place.w - 1, bottom = place.y + place.h - 1;
        uint32_t last = PatternPixel(cuts[k][0] + place.w - 1, cuts[k][1] + place.h - 1, 7);
        EXPECT_EQ(PagePixel(skin, 0, right, bottom), last) << k;
        EXPECT_EQ(PagePixel(skin, 0, right + 1, bottom + 1), last) << k;
        // One image: the joined group draws the same places.
        EXPECT_EQ(frame->slices[9 + k].x, place.x) << k;
        EXPECT_EQ(frame->slices[9 + k].page, 0) << k;
    }
    // Nine places of 6 x 6, 10 x 6, ... were taken from the page.
    EXPECT_EQ(taken, 6 * 6 * 4 + 10 * 6 * 4 + 10 * 10);
    // The sum is 144 + 240 + 100 = 484, which leaves 1048576 - 484 = 1048092 texels. The joined
    // group adds nothing, as it shares the places of the first.
    EXPECT_EQ(skin.GetAtlas().GetPage(0).atlas.GetFreeArea(), PageArea(skin) - taken);
    // The rest of a new page is opaque blue.
    EXPECT_EQ(PagePixel(skin, 0, 1023, 1023), kBluePixel);
}

TEST(GuiSkinAtlas, MaskedSlicesStillTakeTheirColumns)
{
    SkinFolder folder;
    folder.AddImage("a.png", 16, 16, 1);
    folder.AddImage("b.png", 16, 16, 2);
    LogLines log;
    GuiSkin skin;
    ASSERT_TRUE(folder.Load("image a { source \"a.png\" } image b { source \"b.png\" }\n"
                            "frame f { image a, b slice_x 4 8 4 slice_y 4 8 4 hollow yes }\n"
                            "frame g { image a slice_x 0 5 -1 slice_y 3 0 2 }\n",
                            skin));
    EXPECT_TRUE(log.lines.empty());
    const GuiSkin::Frame* f = skin.FindFrame(S("f"));
    for (int32_t group = 0; group < 2; group++) {
        const GuiSkin::Place* slices = f->slices + 9 * group;
        // Image a was written with tag 1 and b with tag 2, so the tag proves which picture each
        // group was cut from.
        uint8_t tag = uint8_t(group + 1);
        // Slice 4 is the middle, the one piece that hollow leaves out.
        EXPECT_EQ(slices[4].page, -1) << group;
        // The right column is still cut from x = 12.
        ASSERT_EQ(slices[5].page, 0) << group;
        EXPECT_EQ(PagePixel(skin, 0, slices[5].x, slices[5].y), PatternPixel(12, 4, tag)) << group;
        EXPECT_EQ(PagePixel(skin, 0, slices[8].x, slices[8].y), PatternPixel(12, 12, tag)) << group;
    }
    // Slices 9 to 17 belong to the joined image, so the first of them shows the top left pixel of
    // b.
    EXPECT_EQ(PagePixel(skin, 0, f->slices[9].x, f->slices[9].y), PatternPixel(0, 0, 2));
    // Rows and columns below 1 take no place and move nothing.
    const GuiSkin::Frame* g = skin.FindFrame(S("g"));
    // Columns 0, 5, -1 leave only the middle column, and rows 3, 0, 2 leave the top and bottom
    // ones. That makes slices 1 and 7.
    for (int32_t k = 0; k < 9; k++)
        EXPECT_EQ(g->slices[k].page >= 0, k == 1 || k == 7) << k;
    EXPECT_EQ(PagePixel(skin, 0, g->slices[1].x, g->slices[1].y), PatternPixel(0, 0, 1));
    // Slice 7 is cut at x = 0, since the column before it is empty, and at y = 3 + 0, since the
    // middle row adds nothing.
    EXPECT_EQ(PagePixel(skin, 0, g->slices[7].x, g->slices[7].y), PatternPixel(0, 3, 1));
}

TEST(GuiSkinAtlas, BorderOnlyBelowThePageSize)
{
    SkinFolder folder;
    folder.AddImage("wide.png", 64, 8, 1);
    folder.AddImage("wider.png", 65, 8, 2);
    LogLines log;
    GuiSkin skin;
    ASSERT_TRUE(folder.Load("atlas 64 image w { source \"wide.png\" } image x { source \"wider.png\" }\n"
                            "icon a { image w } icon b { image x } icon c { image w }",
                            skin));
    // A piece that does not fit is reported and skipped; the load still succeeds and icon c after
    // it is placed.
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(Messages(log)[0], "Failed to allocate atlas tile (65 x 8)");
    const GuiSkin::Icon* a = skin.FindIcon(S("a"));
    // A piece as wide as the page gets no border, so it starts at 0 and not at 1.
    EXPECT_EQ(a->tile.x, 0);
    EXPECT_EQ(a->tile.y, 0);
    EXPECT_EQ(a->tile.w, 64);
    EXPECT_EQ(a->tile.page, 0);
    EXPECT_EQ(skin.FindIcon(S("b"))->tile.page, -1);
    // Without a border the second 64 x 8 piece sits right under the first.
    EXPECT_EQ(skin.FindIcon(S("c"))->tile.y, 8);
}

TEST(GuiSkinAtlas, PageSizeIsTheAtlasSizeAtTheFirstPlacement)
{
    SkinFolder folder;
    folder.AddImage("a.png", 16, 16, 1);
    const std::string image = "image a { source \"a.png\" }\n";
    const std::string frame = "frame f { image a slice_x 4 8 4 slice_y 4 8 4 }\n";
    struct Case {
        std::string text;
        int32_t pageSide;
    };
    // The size is read when the first piece is placed and holds from then on. In the second case
    // the atlas line comes too late, and the third still counts because a frame without an image
    // places nothing. The last would be too large but, coming after a placement, it neither fails
    // nor changes the page.
    const Case cases[] = {
        {"atlas 256\n" + image + frame, 256},
        {image + frame + "atlas 256\n", 1024},
        {image + "frame empty { }\natlas 256\n" + frame, 256},
        {image + frame + "atlas 100000\n", 1024},
    };
    for (const Case& c : cases) {
        LogLines log;
        GuiSkin skin;
        ASSERT_TRUE(folder.Load(c.text, skin)) << c.text;
        EXPECT_TRUE(log.lines.empty()) << c.text;
        ASSERT_EQ(skin.GetAtlas().GetPageCount(), 1) << c.text;
        EXPECT_EQ(skin.GetAtlasSize(), c.pageSide) << c.text;
        EXPECT_EQ(skin.GetAtlas().GetPage(0).bitmap.width, c.pageSide) << c.text;
        EXPECT_EQ(skin.GetAtlas().GetPage(0).bitmap.height, c.pageSide) << c.text;
    }
}

TEST(GuiSkinAtlas, AtlasZeroFailsEveryPlacement)
{
    SkinFolder folder;
    folder.AddImage("a.png", 16, 16, 1);
    LogLines log;
    GuiSkin skin;
    ASSERT_TRUE(folder.Load("atlas 0 image a { source \"a.png\" }\n"
                            "frame f { image a slice_x 4 8 4 slice_y 4 8 4 }\n"
                            "icon i { image a }\n",
                            skin));
    // The first slice fails and ends its group; the icon fails too.
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(Messages(log)[0], "Failed to allocate atlas tile (4 x 4)");
    EXPECT_EQ(Messages(log)[1], "Failed to allocate atlas tile (16 x 16)");
    EXPECT_EQ(skin.GetAtlas().GetPageCount(), 0);
    // Covers both groups of nine, the joined one included.
    for (const GuiSkin::Place& place : skin.FindFrame(S("f"))->slices)
        EXPECT_EQ(place.page, -1);
    EXPECT_EQ(skin.FindIcon(S("i"))->tile.page, -1);
}

TEST(GuiSkinAtlas, TooLargeAtlasEndsTheLoadAtTheFirstPlacement)
{
    SkinFolder folder;
    folder.AddImage("a.png", 16, 16, 1);
    struct Case {
        const char* text;
        int32_t line;
        int32_t column;
    };
    // The expected position is the closing brace of the first definition that places something,
    // since pieces are placed once its properties are read. In "icon i { image a }" the brace is
    // at column 18.
    const Case cases[] = {
        {"atlas 100000\nimage a { source \"a.png\" }\nframe f { image a slice_x 1 1 1 slice_y 1 1 1 }", 3, 47},
        {"atlas 16385\nimage a { source \"a.png\" }\n\nicon i { image a }", 4, 18},
        // Frames without a loaded image place nothing, so the size is not used yet.
        {"atlas 2147483647\nimage a { source \"a.png\" }\nframe f { }\nframe g : f { image a, a }", 4, 26},
    };
    for (const Case& c : cases) {
        LogLines log;
        GuiSkin skin;
        EXPECT_FALSE(folder.Load(c.text, skin)) << c.text;
        ASSERT_EQ(log.lines.size(), 1u) << c.text;
        EXPECT_EQ(Messages(log)[0], "atlas size too large" + folder.At(c.line, c.column)) << c.text;
        // The error comes before a page is made, so nothing is left on the atlas.
        EXPECT_EQ(skin.GetAtlas().GetPageCount(), 0) << c.text;
    }
}

TEST(GuiSkinAtlas, CutsBeyondThe32BitRangeCopyNothing)
{
    SkinFolder folder;
    folder.AddImage("a.png", 8, 8, 1);
    LogLines log;
    GuiSkin skin;
    // Only the top-right slice is placed; its cut starts at 2^32 - 2, where
    // 32-bit sums would wrap to a negative position.
    ASSERT_TRUE(folder.Load("image a { source \"a.png\" }\n"
                            "frame f { image a slice_x 2147483647 2147483647 4 slice_y 4 2147483647 4 mask 0x40 }\n"
                            "frame g { image a slice_x 2 2 2 slice_y 3 3 3 }\n",
                            skin));
    EXPECT_TRUE(log.lines.empty());
    // Mask bits run against the slice order: slice k has bit 8 - k, so 0x40, bit 6, keeps slice 2
    // alone.
    const GuiSkin::Place& place = skin.FindFrame(S("f"))->slices[2];
    ASSERT_EQ(place.page, 0);
    EXPECT_EQ(place.w, 4);
    // The slice still gets its 4 x 4 place, but no source pixel lies under the cut, so the page's
    // blue shows through.
    EXPECT_EQ(PagePixel(skin, 0, place.x, place.y), kBluePixel);
    EXPECT_EQ(PagePixel(skin, 0, place.x + 3, place.y + 3), kBluePixel);
    // A cut partly outside the image copies what lies inside it.
    const GuiSkin::Place& corner = skin.FindFrame(S("g"))->slices[8];
    // Slice 8 of g starts at x = 2 + 2 = 4 and y = 3 + 3 = 6. One step in is source pixel (5, 7),
    // the last row of the 8 x 8 image; one row further down would be row 8, which does not exist.
    EXPECT_EQ(PagePixel(skin, 0, corner.x + 1, corner.y + 1), PatternPixel(5, 7, 1));
    EXPECT_EQ(PagePixel(skin, 0, corner.x + 1, corner.y + 2), kBluePixel);
}

TEST(GuiSkinAtlas, FullPagesOpenNewOnes)
{
    SkinFolder folder;
    folder.AddImage("a.png", 30, 30, 1);
    LogLines log;
    GuiSkin skin;
    std::string text = "atlas 64 image a { source \"a.png\" }\n";
    // A 30 x 30 image with its border takes 32 x 32, so two fit along each side of the page and
    // the fifth icon needs a second page.
    for (int32_t i = 0; i < 5; i++)
        text += "icon i" + std::to_string(i) + " { image a }\n";
    ASSERT_TRUE(folder.Load(text, skin));
    EXPECT_TRUE(log.lines.empty());
    // Four 32 x 32 places fill a 64 x 64 page.
    ASSERT_EQ(skin.GetAtlas().GetPageCount(), 2);
    EXPECT_EQ(skin.FindIcon(S("i3"))->tile.page, 0);
    EXPECT_EQ(skin.FindIcon(S("i4"))->tile.page, 1);
    EXPECT_EQ(PagePixel(skin, 1, 63, 63), kBluePixel);

    // With true the pixels of the pages go as well, while the pages and the places on them stay
    // readable.
    skin.ReleaseSourceData(true);
    EXPECT_TRUE(skin.GetAtlas().GetPage(0).bitmap.IsEmpty());
    EXPECT_EQ(skin.FindIcon(S("i4"))->tile.page, 1);
}

// Random pixels from Pillow, cut and packed by the loader; Pillow checks
// every piece, every border pixel and the overlap of the places.
TEST(GuiSkinAtlas, PagesMatchTheSourcesUnderPillow)
{
    SkinFolder folder;
    // The fixed seed gives the same pixels on every run. Alpha is random too, so the copy must
    // keep all four channels.
    std::string made = OracleProcess::RunPython("skin_random_pngs.py", R"PY(
import random, sys
from PIL import Image
rng = random.Random(1234)
for name, w, h in [('a', 16, 16), ('b', 16, 16), ('c', 37, 23), ('d', 7, 5), ('e', 1, 1), ('f', 120, 40)]:
    im = Image.new('RGBA', (w, h))
    im.putdata([tuple(rng.randrange(256) for _ in range(4)) for _ in range(w * h)])
    im.save('%s/%s.png' % (sys.argv[1], name))
print('made')
)PY",
                                                 folder.folder.path);
    // Checks that the script ran to its end; without the pictures the load below would mean
    // nothing.
    ASSERT_EQ(made, "made\n");
    LogLines log;
    GuiSkin skin;
    ASSERT_TRUE(folder.Load(R"(
atlas 128
image a { source "a.png" } image b { source "b.png" } image c { source "c.png" }
image d { source "d.png" } image e { source "e.png" } image f { source "f.png" }
frame plain { image a slice_x 4 8 4 slice_y 4 8 4 }
frame joined { image a, b slice_x 5 6 5 slice_y 3 10 3 }
frame hollow : joined { hollow yes }
frame odd { image c slice_x 10 17 10 slice_y 1 21 1 }
frame thin { image c slice_x 0 37 0 slice_y 23 0 0 }
frame partial { image f slice_x 40 40 40 slice_y 10 20 10 mask 0x155 }
icon c { image c } icon d { image d } icon e { image e } icon f { image f }
)",
                            skin));
    EXPECT_TRUE(log.lines.empty()) << Messages(log)[0];
    EXPECT_GE(skin.GetAtlas().GetPageCount(), 2);
    // The 62 agrees with the pieces placed: 9 for plain, 18 for joined, 16 for hollow, 9 for odd,
    // 1 for thin, 5 for partial and 4 icons. Partial keeps five because 0x155 sets every second
    // bit, which are the corners and the middle.
    EXPECT_EQ(SkinAtlasCheck::Run(skin, folder.folder.path, folder.folder.path), "ok 62\n");
}

// Glyph images go onto the atlas with the texels around them in their font
// page as a one-texel margin, the page's edge texels repeated past its
// border; every copied texel keeps its alpha and turns white.
TEST(GuiSkinAtlas, GlyphImagesCarryTheirSurroundingsAndTurnWhite)
{
    Image::Font glyphs;
    ASSERT_TRUE(glyphs.Reset(8, 4, 4, 'a', 'c'));
    Image::Bitmap page(8, 4);
    // Alpha is the low byte of 16 * index + 1, so texel 1 has 17 and texel 16, at 257, has 1
    // again; it is never 0. Red, green and blue differ from white, so a texel that was not
    // whitened shows up.
    for (int32_t y = 0; y < 4; y++)
        for (int32_t x = 0; x < 8; x++)
            page.Row(y)[x] = uint32_t(16 * (y * 8 + x) + 1) << 24 | uint32_t(x) << 16 | uint32_t(y) << 8 | 0x55;
    glyphs.AddPage(page);
    // Glyph a touches the top left corner of the page, and c reaches its right and bottom edges (5
    // + 3 = 8, 1 + 3 = 4), so both need margin texels from outside the page.
    Image::FontGlyph a = {};
    a.code = 'a', a.x = 0, a.y = 0, a.width = 3, a.height = 2, a.page = 0;
    Image::FontGlyph c = {};
    c.code = 'c', c.x = 5, c.y = 1, c.width = 3, c.height = 3, c.page = 0;
    ASSERT_TRUE(glyphs.SetGlyph(a));
    ASSERT_TRUE(glyphs.SetGlyph(c));
    GuiSkin skin;
    Array<GuiSkin::Place> places;
    ASSERT_TRUE(skin.PlaceGlyphImages(glyphs, places));
    // One entry for each code from 'a' to 'c', indexed by code - 'a', even where the font has no
    // glyph.
    ASSERT_EQ(places.Count(), 3);
    EXPECT_EQ(places[1].page, -1) << "'b' has no image";
    for (const Image::FontGlyph* g : {&a, &c}) {
        const GuiSkin::Place& place = places[g->code - 'a'];
        ASSERT_EQ(place.page, 0);
        EXPECT_EQ(place.w, g->width);
        EXPECT_EQ(place.h, g->height);
        const Image::Bitmap& atlas = skin.GetAtlas().GetPage(0).bitmap;
        // Runs from -1 up to and including the height, so the margin on all four sides is compared
        // too.
        for (int32_t dy = -1; dy <= g->height; dy++)
            for (int32_t dx = -1; dx <= g->width; dx++) {
                // A position past the page is moved to its nearest edge texel: for c, dx = 3 gives
                // x = 8, which becomes 7.
                const int32_t sx = std::clamp(g->x + dx, 0, 7), sy = std::clamp(g->y + dy, 0, 3);
                EXPECT_EQ(atlas.Row(place.y + dy)[place.x + dx], page.Row(sy)[sx] | 0xFFFFFFu)
                    << char(g->code) << " at " << dx << "," << dy;
            }
    }
}
