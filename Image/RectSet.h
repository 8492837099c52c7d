// Image::RectSet: a region, the union of any number of rectangles, kept as
// horizontal bands of disjoint rectangles. The lightmap baker and the map
// tools collect covered areas in it; it also offers the rest of a region's
// algebra (subtraction, intersection, inversion, symmetric difference) and
// queries (RectSetRegion.cpp). Not synchronised.
//
// Invariants after every operation: bands are ordered by y, contiguous from
// bounds.y to bounds' bottom (gaps are bands that list no rect) and start and
// end with a band that lists rects; every rect a band lists has exactly the
// band's y and height; the rects of one band neither overlap nor touch and
// their slot indices are sorted by Rect::Less. Rect slots come from an
// IdAllocator (smallest freed id first); a freed slot is all zero, and the
// slot array is compacted once more than 64 slots are free. Because equal
// neighbouring bands always merge and the rects of a band are maximal, a
// region has exactly one such form: equal regions iterate equal rects.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/IdAllocator.h"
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
        // Removes a rectangle's columns from this band: a listed rect it
        // covers is freed, one it overlaps is replaced by what remains.
        void SubtractRect(RectSet& set, const Rect& rect);
        void Swap(Band& other);
    };

    // Visits the rects band by band from the top, within a band in
    // Rect::Less order. The end iterator has band and position -1; two
    // iterators are equal when band and position are.
    struct Iterator {
        const RectSet* set;
        int32_t band;
        int32_t position;

        void Next();
        const Rect& operator*() const { return set->rects[set->bands[band].rects[position]]; }
        bool operator==(const Iterator& other) const { return band == other.band && position == other.position; }
        bool operator!=(const Iterator& other) const { return !(*this == other); }
    };

    RectSet();

    void Add(const Rect& rect);
    void Subtract(const Rect& rect);
    // Add or Subtract of every non-empty slot of other; both return other's
    // slot count.
    int32_t AddSet(const RectSet& other);
    int32_t SubtractSet(const RectSet& other);
    void IntersectSet(const RectSet& other);
    void Intersect(const Rect& rect);
    // This set becomes the part of other (or of the rect) it did not cover.
    void InvertWithinSet(const RectSet& other);
    void InvertWithin(const Rect& rect);
    // Symmetric difference.
    void XorSet(const RectSet& other);
    void Xor(const Rect& rect);
    void Offset(int32_t dx, int32_t dy);
    // Empties the set; Clear keeps the storage, Reset frees it.
    void Clear();
    void Reset();
    // Bounds become the union of all slots.
    void RecomputeBounds();

    bool ContainsPoint(int32_t x, int32_t y) const;
    // Also true when several rects of the set cover it together.
    bool ContainsRect(const Rect& rect) const;
    bool IntersectsRect(const Rect& rect) const;
    bool IntersectsSet(const RectSet& other) const;
    bool Equals(const RectSet& other) const;
    bool NotEquals(const RectSet& other) const { return !Equals(other); }
    // The region's rects in slot order.
    void CopyRects(Array<Rect>& out) const;
    Iterator Begin() const;
    Iterator End() const { return Iterator{ this, -1, -1 }; }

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
