// FontPageSet: the multi-page rectangle atlas. Font builds pack their
// glyphs into one (pages of a fixed size given up front); the GUI skin packs
// its frame slices and icons into one whose page size is set only when the
// first piece is placed. Each page is an AtlasBase (the packing inside the
// page) and a bitmap of the page size, cleared to the set's background
// colour when the page is opened, so that unused space stands out.
//
// Allocate tries the pages in order and opens a new page when none takes
// the rectangle; a request larger than a page fails at once, so a set with
// a page size of 0 places nothing. The pages' bitmaps together stay within
// maxPageBytes: a skin or font whose pieces would need more fails to place
// them instead of taking memory without end. Not synchronised: a set belongs to one
// builder at a time.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/OwnPtr.h"
#include "Image/AtlasBase.h"
#include "Image/Bitmap.h"
#include "Image/Rect.h"

#include <cstdint>

// One atlas page: its allocator and its bitmap, both pageWidth x pageHeight.
struct FontPage {
    AtlasBase atlas;
    Image::Bitmap bitmap;
};

class FontPageSet {
public:
    // background is the fill's bytes red, green, blue, alpha (0xAABBGGRR).
    FontPageSet(int32_t pageWidth, int32_t pageHeight, int32_t granularity, uint32_t background, bool merge);

    // Releases every page (allocator and bitmap).
    void Reset();
    // Changes the size of every page to come. Pages that already exist are
    // emptied and cleared to the background at the new size (what they held
    // is gone). False, nothing changed, for a negative side.
    bool SetPageSize(int32_t width, int32_t height);
    // Places width x height (rect's size) on the first page that takes it,
    // opening a new page when none does; writes rect's position and returns
    // the page index, or -1 when a side is not positive or exceeds the page.
    int32_t Allocate(Image::Rect& rect);

    int32_t GetPageCount() const { return pages.Count(); }
    FontPage& GetPage(int32_t index) { return *pages[index]; }
    const FontPage& GetPage(int32_t index) const { return *pages[index]; }

    int32_t pageWidth;
    int32_t pageHeight;
    int32_t granularity;
    uint32_t background;
    bool merge;
    // Bitmap bytes all pages may hold together; two pages of the largest
    // texture side (16384) fit.
    int64_t maxPageBytes = int64_t(2) << 30;

private:
    // A fresh allocator with the set's settings and a background-filled bitmap.
    bool ClearPage(FontPage& page);

    Array<OwnPtr<FontPage>> pages;
};
