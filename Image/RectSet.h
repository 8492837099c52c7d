// Image::RectSet: a region, the union of any number of rectangles, kept as
// horizontal bands of disjoint rectangles. The lightmap baker and the map
// tools collect covered areas in it. Not synchronised.
//
// Invariants after every Add: bands are ordered by y, contiguous from
// bounds.y to bounds' bottom (gaps are bands that list no rect) and start and
// end with a band that lists rects; every rect a band lists has exactly the
// band's y and height; the rects of one band neither overlap nor touch and
// their slot indices are sorted by Rect::Less. Rect slots come from an
// IdAllocator (smallest freed id first); a freed slot is all zero, and the
// slot array is compacted once more than 64 slots are free.
#pragma once

#include "Core/Array.h"
#include "Core/IdAllocator.h"
#include "Image/Rect.h"

#include <cstdint>

namespace Image {

class RectSet {
public:
    struct Band {
        int32_t y;
        int32_t height;
        StackArray<int32_t, 8> rects;  // slot indices

        // Puts a rectangle into this band: clipped to the band, it absorbs
        // every listed rect it contains or merges with exactly, then takes a
        // new slot.
        void AddRect(RectSet& set, Rect rect);
        void Swap(Band& other);
    };

    RectSet();

    void Add(const Rect& rect);
    // Drops empty end bands, merges equal neighbouring bands, trims and,
    // when worthwhile, compacts the slots.
    void Normalize();
    // Rebuilds the slot array without empty slots and renumbers the bands.
    void Compact();
    // The first band whose range contains y or lies after it; the band
    // count when there is none, -1 when there are no bands.
    int32_t FindBand(int32_t y) const;
    // Cuts a band at y when y lies strictly inside it; the lower halves of
    // its rects get new slots in a new band right after it.
    void SplitBand(int32_t bandIndex, int32_t y);
    // Inserts a copy of band, or an empty band when it is null.
    void InsertBand(int32_t index, const Band* band);
    void Swap(RectSet& other);

    Rect bounds;
    Array<Rect> rects;
    Array<Band> bands;
    int32_t liveCount;
    IdAllocator slotIds;

private:
    int32_t AllocSlot(const Rect& rect);
    void FreeSlot(int32_t slot);
    void InsertBandWith(int32_t index, int32_t y, int32_t height, const Rect* rect);
    bool BandsMatch(const Band& upper, const Band& lower) const;
};

} // namespace Image
