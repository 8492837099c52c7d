/*
 * Hands out space on a growing list of pages, each pairing an atlas with a bitmap. Allocate tries
 * the existing pages in index order and adds one only when none has room; new pages and size
 * changes both go through ClearPage.
 */
#include "Image/FontPageSet.h"

using Image::Rect;

FontPageSet::FontPageSet(int32_t width, int32_t height, int32_t granularityValue, uint32_t backgroundABGR,
                         bool mergeFlag)
    : pageWidth(width), pageHeight(height), granularity(granularityValue), background(backgroundABGR),
      merge(mergeFlag)
{
}

void FontPageSet::Reset()
{
    pages.Clear();
}

bool FontPageSet::ClearPage(FontPage& page)
{
    page.atlas.SetGranularity(granularity);
    page.atlas.SetMerge(merge);
    if (!page.atlas.Reset(pageWidth, pageHeight))
        return false;
    // Resize keeps the pixels it can; the page must start all background.
    page.bitmap.Resize(0, 0, background);
    return page.bitmap.Resize(pageWidth, pageHeight, background);
}

bool FontPageSet::SetPageSize(int32_t width, int32_t height)
{
    if (width < 0 || height < 0)
        return false;
    pageWidth = width;
    pageHeight = height;
    // Earlier placements and pixels are dropped, so positions handed out before no longer hold.
    for (int32_t i = 0; i < pages.Count(); i++)
        ClearPage(*pages[i]);
    return true;
}

int32_t FontPageSet::Allocate(Rect& rect)
{
    if (rect.width <= 0 || rect.height <= 0 || rect.width > pageWidth || rect.height > pageHeight)
        return -1;
    for (int32_t i = 0; i < pages.Count(); i++)
        if (pages[i]->atlas.Allocate(rect))
            return i;
    // The limit covers the new page too, counted in 64 bits: a 2048 x 2048 page takes 16,777,216
    // bytes.
    int64_t pageBytes = int64_t(pageWidth) * pageHeight * 4;
    if (pageBytes * (pages.Count() + 1) > maxPageBytes)
        return -1;
    FontPage* page = new FontPage;
    pages.Add(OwnPtr<FontPage>(page));
    if (!ClearPage(*page))
        return -1;
    if (!page->atlas.Allocate(rect))
        return -1;
    return pages.Count() - 1;
}
