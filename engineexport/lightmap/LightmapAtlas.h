// Atlas pages of the lightmap baker: one AtlasSet per lightmap basis, each a
// list of equally sized pages. A page is a rectangle allocator (AtlasBase)
// over a half-float bitmap whose alpha marks the texels a chart covers.
#pragma once

#include "Core/Containers/Array.h"
#include "Image/AtlasBase.h"
#include "Image/Color.h"
#include "Image/HalfBitmap.h"
#include "Image/Rect.h"

#include <cstdint>

struct AtlasPage {
    AtlasBase packer;
    Image::HalfBitmap texels;

    AtlasPage() : packer(1) {}
    // The texels move with the page: a page of tens of megabytes is never
    // copied when the page list grows.
    AtlasPage(AtlasPage&& other) : packer(std::move(other.packer)) { texels.Swap(other.texels); }
    AtlasPage& operator=(AtlasPage&&) = delete;
    // Packer of w x h, texels w x h of the fill colour; false below 1.
    bool Reset(int32_t w, int32_t h, const Image::HalfRgba& fill);
};

struct AtlasPlacement {
    int32_t x, y, width, height, page;
};

struct AtlasSet {
    Array<AtlasPage> pages;
    int32_t pageWidth = 0;
    int32_t pageHeight = 0;
    int32_t granularity = 1;
    Image::HalfRgba fill = { 0, 0, 0x3C00, 0 };  // (0, 0, 1, 0)
    bool merge = false;
    // Trial packings keep only the allocators: their pages get no texels.
    bool packOnly = false;

    // The first page that takes the rectangle, or a new page at the end;
    // false when the rectangle is larger than a page.
    bool Place(AtlasPlacement& rect);
    bool CanFit(int32_t w, int32_t h) const;
    // Appends pages until this set has as many as `other`.
    void MatchPageCount(const AtlasSet& other);
    bool SetPageSize(int32_t w, int32_t h, const Image::HalfRgba& colour);
    int32_t AddPage();
};

// The largest rectangle of clear cells in a mask of columns x rows (row
// major, one bool per cell); the first found wins a tie. All zero when none.
Image::Rect FindLargestEmptyRect(const Array<uint8_t>& mask, int32_t columns, int32_t rows);
