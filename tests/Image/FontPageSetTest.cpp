/*
 * Drives a paged glyph allocator through its public calls: Allocate takes a rectangle's size,
 * writes the position back into it and returns the page index, or -1 when nothing fits. Pages open
 * on demand, so the page count after each call shows whether a refusal left the set unchanged.
 */
#include "Image/FontPageSet.h"

#include <gtest/gtest.h>

using Image::Rect;

TEST(FontPageSet, PlacesOnTheFirstPageWithRoomAndOpensNewOnes)
{
    // Opaque blue as 0xAABBGGRR; the page pixels read 0xAARRGGBB.
    FontPageSet pages(32, 32, 1, 0xFFFF0000u, false);
    Rect a = {0, 0, 32, 20};
    Rect b = {0, 0, 16, 16};
    Rect c = {0, 0, 32, 12};
    EXPECT_EQ(pages.Allocate(a), 0);
    EXPECT_EQ(pages.Allocate(b), 1);
    // Page 0 has 32 - 20 = 12 rows left below a, exactly c's height, so earlier pages must be
    // searched again after page 1 opens.
    EXPECT_EQ(pages.Allocate(c), 0);
    EXPECT_EQ(c.y, 20);
    ASSERT_EQ(pages.GetPageCount(), 2);
    EXPECT_EQ(pages.GetPage(1).bitmap.width, 32);
    EXPECT_EQ(pages.GetPage(1).bitmap.Row(31)[31], 0xFF0000FFu);
    // One pixel wider than a page: even a fresh page could not hold it, so none may be opened.
    Rect tooWide = {0, 0, 33, 1};
    EXPECT_EQ(pages.Allocate(tooWide), -1);
    EXPECT_EQ(pages.GetPageCount(), 2);
}

TEST(FontPageSet, PageSizeZeroPlacesNothingUntilSet)
{
    FontPageSet pages(0, 0, 1, 0xFFFF0000u, false);
    Rect one = {0, 0, 1, 1};
    EXPECT_EQ(pages.Allocate(one), -1);
    EXPECT_EQ(pages.GetPageCount(), 0);
    EXPECT_FALSE(pages.SetPageSize(-1, 8));
    ASSERT_TRUE(pages.SetPageSize(8, 8));
    EXPECT_EQ(pages.Allocate(one), 0);
}

TEST(FontPageSet, NewPageSizeClearsExistingPages)
{
    FontPageSet pages(16, 16, 1, 0xFF000000u, false);
    Rect piece = {0, 0, 16, 16};
    ASSERT_EQ(pages.Allocate(piece), 0);
    pages.GetPage(0).bitmap.Row(0)[0] = 0xFFFFFFFFu;
    ASSERT_TRUE(pages.SetPageSize(64, 64));
    const FontPage& page = pages.GetPage(0);
    EXPECT_EQ(page.bitmap.width, 64);
    EXPECT_EQ(page.bitmap.Row(0)[0], 0xFF000000u);
    // The page keeps index 0 but gives back its whole area, 4096 pixels.
    EXPECT_EQ(page.atlas.GetFreeArea(), 64 * 64);
    Rect large = {0, 0, 64, 64};
    EXPECT_EQ(pages.Allocate(large), 0);
}

TEST(FontPageSet, StopsOpeningPagesAtItsMemoryBudget)
{
    // Each 16 x 16 page holds 1 KiB of pixels; the budget takes three.
    FontPageSet pages(16, 16, 1, 0xFF000000u, false);
    pages.maxPageBytes = 3 * 16 * 16 * 4;
    for (int32_t i = 0; i < 3; i++) {
        Rect whole = {0, 0, 16, 16};
        EXPECT_EQ(pages.Allocate(whole), i);
    }
    Rect fourth = {0, 0, 16, 16};
    EXPECT_EQ(pages.Allocate(fourth), -1);
    EXPECT_EQ(pages.GetPageCount(), 3);
}
