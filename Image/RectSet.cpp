/*
 * Keeps a union of rectangles as horizontal bands stacked without gaps, where the rects listed in
 * a band are disjoint and span its full height. Bands refer to rects by slot number in one shared
 * array; an all-zero rect marks a free slot, so a stored rect must never be empty. Add cuts the
 * bands at the new rect's top and bottom, merges it into those between, adds bands outside the old
 * bounds, and lets Normalize rejoin equal neighbours. Normalize may call Compact, which renumbers
 * the slots, so a slot number must not be kept across an Add.
 */
#include "Image/RectSet.h"

#include <utility>

namespace Image {

// Compaction pays off once this many slots more than the live ones exist.
static constexpr int32_t kCompactSlack = 64;

RectSet::RectSet() : bounds{ 0, 0, 0, 0 }, liveCount(0) {}

int32_t RectSet::AllocSlot(const Rect& rect)
{
    // Normalize trims free slots off the end of rects without telling slotIds, so the number can
    // lie past the end. Slots added to reach it start out empty, which marks them as free.
    int32_t slot = slotIds.Alloc();
    if (slot >= rects.Count())
        rects.ResizeFill(slot + 1, Rect{ 0, 0, 0, 0 });
    rects[slot] = rect;
    liveCount++;
    return slot;
}

void RectSet::FreeSlot(int32_t slot)
{
    rects[slot] = Rect{ 0, 0, 0, 0 };
    slotIds.Free(slot);
    liveCount--;
}

void RectSet::InsertBand(int32_t index, const Band* band)
{
    Band inserted;
    if (band)
        inserted = *band;
    else
        inserted.y = inserted.height = 0;
    bands.Add(Band());
    // Shifts from the back so that no band is overwritten before it has been copied.
    for (int32_t i = bands.Count() - 1; i > index; i--)
        bands[i] = bands[i - 1];
    bands[index] = inserted;
}

// A band (y, height) listing one new slot with rect, or nothing for a null rect.
void RectSet::InsertBandWith(int32_t index, int32_t y, int32_t height, const Rect* rect)
{
    Band band;
    band.y = y;
    band.height = height;
    if (rect)
        band.rects.Add(AllocSlot(*rect));
    InsertBand(index, &band);
}

void RectSet::Add(const Rect& rect)
{
    if (rect.IsEmpty())
        return;
    // With no rects stored there are no old bounds to compare with, so the rect alone defines
    // them.
    if (rects.Count() == 0) {
        bounds = rect;
        InsertBandWith(0, rect.y, rect.height, &rect);
        return;
    }
    // The part of the rect beside the existing bands goes into them.
    for (int32_t b = FindBand(rect.y); b >= 0 && b < bands.Count(); b++) {
        // After a cut at rect.y, band b is the part above the rect and is passed over below; the
        // next round starts exactly at rect.y. Adding rows 4 to 7 to a band of rows 0 to 10 thus
        // leaves bands 0-4, 4-7 and 7-10, and only the middle one takes the rect.
        SplitBand(b, rect.y);
        if (rect.Bottom() < int64_t(bands[b].y) + bands[b].height)
            SplitBand(b, int32_t(rect.Bottom()));
        // Fetched only after the cuts, because inserting a band can move the array's storage.
        const Band& band = bands[b];
        if (band.y >= rect.Bottom())
            break;
        if (int64_t(band.y) + band.height > rect.y)
            bands[b].AddRect(*this, rect);
    }
    // The parts above and below them get bands of their own, with empty
    // bands filling any gap so that the bands stay contiguous.
    if (rect.y < bounds.y) {
        Rect top = rect;
        // When the rect ends above the old bounds the cut fails and top stays whole. With bounds
        // starting at 20, a rect of rows 0 to 5 gets its own band and an empty band covers 5 to
        // 20.
        top.SplitY(bounds.y, nullptr);
        InsertBandWith(0, top.y, top.height, &top);
        if (top.Bottom() < bounds.y)
            InsertBandWith(1, int32_t(top.Bottom()), bounds.y - int32_t(top.Bottom()), nullptr);
    }
    if (rect.Bottom() > bounds.Bottom()) {
        Rect bottom = rect;
        Rect rest;
        if (bottom.SplitY(int32_t(bounds.Bottom()), &rest))
            bottom = rest;
        if (bottom.y > bounds.Bottom())
            InsertBandWith(bands.Count(), int32_t(bounds.Bottom()), bottom.y - int32_t(bounds.Bottom()), nullptr);
        InsertBandWith(bands.Count(), bottom.y, bottom.height, &bottom);
    }
    Normalize();
    // Comes last because the steps above compare the rect with the bounds as they were before it.
    bounds.Union(rect);
}

void RectSet::SplitBand(int32_t bandIndex, int32_t y)
{
    Band& band = bands[bandIndex];
    int64_t end = int64_t(band.y) + band.height;
    // A cut on the band's edge does nothing, so no band of height zero arises.
    if (!(band.y < y && y < end))
        return;
    Band lower;
    lower.y = y;
    lower.height = int32_t(end - y);
    band.height = y - band.y;
    for (int32_t i = 0; i < band.rects.Count(); i++) {
        Rect rest;
        // Both halves list their rects in the same order, which lets BandsMatch pair them up if
        // the bands can be joined again.
        rects[band.rects[i]].SplitY(y, &rest);
        lower.rects.Add(AllocSlot(rest));
    }
    InsertBand(bandIndex + 1, &lower);
}

void RectSet::Band::AddRect(RectSet& set, Rect rect)
{
    rect.Intersect(Rect{ rect.x, y, rect.width, height });
    for (int32_t i = 0; i < rects.Count();) {
        const Rect listed = set.rects[rects[i]];
        // Containment is tested first because Merge returns false for a rect that is already
        // covered. The new rect grows as it absorbs others: 4-8 added to 0-4 and 8-12 becomes 0-8,
        // then 0-12. One pass is enough, since the listed rects do not touch each other.
        if (rect.ContainsRect(listed) || (rect.CanMerge(listed) && rect.Merge(listed))) {
            set.FreeSlot(rects[i]);
            rects.RemoveSwap(i);
            continue;
        }
        i++;
    }
    rects.Add(set.AllocSlot(rect));
    // RemoveSwap may have disturbed the order, so the whole list is sorted again. Rects of a band
    // share y, which makes this an order by x, as BandsMatch needs for its pairwise comparison.
    for (int32_t i = 1; i < rects.Count(); i++) {
        int32_t slot = rects[i];
        int32_t j = i;
        for (; j > 0 && set.rects[slot].Less(set.rects[rects[j - 1]]); j--)
            rects[j] = rects[j - 1];
        rects[j] = slot;
    }
}

void RectSet::Band::Swap(Band& other)
{
    Band held = *this;
    *this = other;
    other = held;
}

// Neighbours whose k-th rects share x and width for every k form one band.
bool RectSet::BandsMatch(const Band& upper, const Band& lower) const
{
    // Two adjoining empty bands match as well, so neighbouring gaps become one.
    if (int64_t(upper.y) + upper.height != lower.y || upper.rects.Count() != lower.rects.Count())
        return false;
    for (int32_t k = 0; k < upper.rects.Count(); k++) {
        const Rect& a = rects[upper.rects[k]];
        const Rect& b = rects[lower.rects[k]];
        if (a.x != b.x || a.width != b.width)
            return false;
    }
    return true;
}

void RectSet::Normalize()
{
    while (bands.Count() > 0 && bands.Last().rects.Count() == 0)
        bands.RemoveAt(bands.Count() - 1);
    while (bands.Count() > 0 && bands[0].rects.Count() == 0)
        bands.RemoveAt(0);

    // After a join i stays put, so the grown band is compared with its next neighbour too.
    for (int32_t i = 0; i + 1 < bands.Count();) {
        Band& upper = bands[i];
        const Band& lower = bands[i + 1];
        if (!BandsMatch(upper, lower)) {
            i++;
            continue;
        }
        for (int32_t k = 0; k < upper.rects.Count(); k++) {
            rects[upper.rects[k]].Merge(rects[lower.rects[k]]);
            FreeSlot(lower.rects[k]);
        }
        upper.height += lower.height;
        bands.RemoveAt(i + 1);
    }

    int32_t used = rects.Count();
    while (used > 0 && rects[used - 1].IsEmpty())
        used--;
    rects.Resize(used);

    // With 10 live rects, 74 slots are still tolerated and 75 are packed.
    if (liveCount + kCompactSlack < rects.Count())
        Compact();
}

void RectSet::Compact()
{
    if (liveCount == rects.Count())
        return;
    Array<int32_t> newIndex;
    newIndex.ResizeFill(rects.Count(), -1);
    Array<Rect> packed;
    packed.Reserve(liveCount);
    for (int32_t i = 0; i < rects.Count(); i++)
        if (!rects[i].IsEmpty())
            newIndex[i] = packed.Add(rects[i]);
    // Bands list live slots only, so none of them meets the -1 left for free ones.
    for (Band& band : bands)
        for (int32_t& slot : band.rects)
            slot = newIndex[slot];
    rects = std::move(packed);
    liveCount = rects.Count();
    // The numbering must restart in step with the packed array, or AllocSlot could overwrite a
    // rect that a band still lists.
    slotIds.Init(liveCount);
}

int32_t RectSet::FindBand(int32_t y) const
{
    if (bands.Count() == 0)
        return -1;
    int32_t low = 0;
    int32_t high = bands.Count();
    while (low < high) {
        int32_t middle = (low + high) / 2;
        if (bands[middle].y < y)
            low = middle + 1;
        else
            high = middle;
    }
    // Steps back to the band that contains y, if there is one. For bands 0-10, 10-30 and 30-40, y
    // = 15 first finds the band at 30 and then returns index 1; y = 40 returns 3, one past the
    // last band, so Add's loop does not run.
    while (low > 0 && int64_t(y) < int64_t(bands[low - 1].y) + bands[low - 1].height)
        low--;
    return low;
}

void RectSet::Swap(RectSet& other)
{
    // Bands hold indices into rects, so all five members have to change sides together.
    std::swap(bounds, other.bounds);
    std::swap(rects, other.rects);
    std::swap(bands, other.bands);
    std::swap(liveCount, other.liveCount);
    std::swap(slotIds, other.slotIds);
}

} // namespace Image
