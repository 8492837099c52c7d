// The region algebra and queries of Image::RectSet. Everything that removes
// area ends with Normalize and RecomputeBounds, so the band invariants and
// the one-form property of RectSet.h hold after every operation.
#include "Image/Bitmap.h"
#include "Image/RectSet.h"

namespace Image {

// Insertion sort on Rect::Less that moves only slot indices; the rects themselves stay in their
// slots.
static void SortBand(const RectSet& set, RectSet::Band& band)
{
    for (int32_t i = 1; i < band.rects.Count(); i++) {
        int32_t slot = band.rects[i];
        int32_t j = i;
        for (; j > 0 && set.rects[slot].Less(set.rects[band.rects[j - 1]]); j--)
            band.rects[j] = band.rects[j - 1];
        band.rects[j] = slot;
    }
}

// Works on one band, whose rows must already lie wholly inside the rectangle: Subtract splits the
// bands first. Only the columns of rect are used, because the cut takes the band's own y and
// height.
void RectSet::Band::SubtractRect(RectSet& set, const Rect& rect)
{
    Rect cut{ rect.x, y, rect.width, height };
    for (int32_t i = 0; i < rects.Count();) {
        const Rect listed = set.rects[rects[i]];
        if (!cut.Intersects(listed)) {
            i++;
            continue;
        }
        // The cut spans the band's rows, so only left and right pieces
        // remain, and they touch nothing else in the band.
        Rect pieces[4];
        // Computed before the slot is freed, since freeing zeroes it. A listed rect over columns 0
        // to 10 with a cut over 3 to 5 leaves 0 to 3 and 5 to 10.
        int32_t count = cut.ContainsRect(listed) ? 0 : listed.Subtract(cut, pieces);
        set.FreeSlot(rects[i]);
        // RemoveSwap puts the last entry at position i, so i stays and that entry is tested next.
        // The pieces are appended and tested in turn too, but they lie outside the cut and are
        // passed over.
        rects.RemoveSwap(i);
        for (int32_t k = 0; k < count; k++)
            rects.Add(set.AllocSlot(pieces[k]));
    }
    // Both RemoveSwap and the appended pieces disturb the Rect::Less order that the band must
    // keep.
    SortBand(set, *this);
}

void RectSet::Subtract(const Rect& rect)
{
    if (rects.Count() == 0 || !rect.Intersects(bounds))
        return;
    if (rect.ContainsRect(bounds)) {
        Clear();
        return;
    }
    // Each split leaves the upper half at b and puts the lower half at b + 1. For a band over rows
    // 0 to 10 and a cut over rows 3 to 6, the first pass splits at 3 and skips rows 0 to 3, the
    // second splits at 6 and cuts rows 3 to 6, and the third starts at 6 and stops.
    for (int32_t b = FindBand(rect.y); b >= 0 && b < bands.Count(); b++) {
        SplitBand(b, rect.y);
        if (rect.Bottom() < int64_t(bands[b].y) + bands[b].height)
            SplitBand(b, int32_t(rect.Bottom()));
        if (bands[b].y >= rect.Bottom())
            break;
        // False for the upper half left by the split at rect.y, which ends exactly there and must
        // keep its area.
        if (int64_t(bands[b].y) + bands[b].height > rect.y)
            bands[b].SubtractRect(*this, rect);
    }
    // The splits may have left equal neighbours or empty end bands; the bounds can only be taken
    // once the slots are final.
    Normalize();
    RecomputeBounds();
}

int32_t RectSet::AddSet(const RectSet& other)
{
    // Add changes the slot array that the loop below would be reading, so a set added to itself is
    // read from a copy.
    if (&other == this) {
        RectSet copy(other);
        return AddSet(copy);
    }
    for (const Rect& r : other.rects)
        if (!r.IsEmpty())
            Add(r);
    return other.rects.Count();
}

int32_t RectSet::SubtractSet(const RectSet& other)
{
    if (&other == this) {
        int32_t count = rects.Count();
        Clear();
        return count;
    }
    for (const Rect& r : other.rects)
        if (!r.IsEmpty())
            Subtract(r);
    return other.rects.Count();
}

// This set minus the part of the common bounding box that other leaves out.
void RectSet::IntersectSet(const RectSet& other)
{
    // Once this test passes, the box below covers both sets, so nothing of this set can lie
    // outside it.
    if (rects.Count() == 0 || other.rects.Count() == 0 || !bounds.Intersects(other.bounds)) {
        Clear();
        return;
    }
    Rect box = bounds;
    box.Union(other.bounds);
    RectSet outside;
    // For columns 0 to 10 here and 5 to 15 in other, the box is 0 to 15, outside becomes 0 to 5
    // and this set keeps 5 to 10.
    outside.Add(box);
    outside.SubtractSet(other);
    SubtractSet(outside);
}

void RectSet::Intersect(const Rect& rect)
{
    RectSet operand;
    operand.Add(rect);
    IntersectSet(operand);
}

// Other minus this set, whatever either holds: an empty set or one whose
// bounds miss other's inverts to all of other.
void RectSet::InvertWithinSet(const RectSet& other)
{
    // Built in a separate set because this one is still the operand of the subtraction; passing
    // the set itself as other therefore works and gives an empty result.
    RectSet result(other);
    result.SubtractSet(*this);
    Swap(result);
}

void RectSet::InvertWithin(const Rect& rect)
{
    RectSet operand;
    operand.Add(rect);
    InvertWithinSet(operand);
}

// (this + other) - (this * other).
void RectSet::XorSet(const RectSet& other)
{
    if (other.rects.Count() == 0)
        return;
    if (rects.Count() == 0) {
        *this = other;
        return;
    }
    // Must be taken before AddSet: afterwards this set contains all of other and the overlap could
    // no longer be told apart.
    RectSet common(*this);
    common.IntersectSet(other);
    AddSet(other);
    SubtractSet(common);
}

void RectSet::Xor(const Rect& rect)
{
    RectSet operand;
    operand.Add(rect);
    XorSet(operand);
}

void RectSet::Offset(int32_t dx, int32_t dy)
{
    if (rects.Count() == 0)
        return;
    bounds.Offset(dx, dy);
    for (Rect& r : rects)
        r.Offset(dx, dy);
    // A listed rect has exactly its band's y, so the bands move by the same dy. Order and
    // adjacency do not change under a shift, hence no Normalize.
    for (Band& band : bands)
        band.y += dy;
}

void RectSet::Clear()
{
    bounds = Rect{ 0, 0, 0, 0 };
    rects.Resize(0);
    bands.Resize(0);
    // The id allocator restarts together with the emptied slot array, so that the next id is again
    // a valid slot index.
    slotIds.Init(0);
    liveCount = 0;
}

void RectSet::Reset()
{
    Clear();
    rects.Clear();
    bands.Clear();
    slotIds.Reset(0);
}

void RectSet::RecomputeBounds()
{
    // The zero rect is both the start value and the content of a freed slot, so this relies on
    // Union ignoring empty rects.
    bounds = Rect{ 0, 0, 0, 0 };
    for (const Rect& r : rects)
        bounds.Union(r);
}

// Queries look only at the bands that share rows with what they test.

bool RectSet::ContainsPoint(int32_t x, int32_t y) const
{
    if (rects.Count() == 0 || !bounds.Contains(x, y))
        return false;
    int32_t b = FindBand(y);
    // FindBand may return a band that only starts after y, which does not contain the point.
    if (b < 0 || b >= bands.Count() || bands[b].y > y)
        return false;
    for (int32_t slot : bands[b].rects)
        if (rects[slot].Contains(x, y))
            return true;
    return false;
}

bool RectSet::IntersectsRect(const Rect& rect) const
{
    if (rects.Count() == 0 || !rect.Intersects(bounds))
        return false;
    for (int32_t b = FindBand(rect.y); b >= 0 && b < bands.Count() && bands[b].y < rect.Bottom(); b++)
        for (int32_t slot : bands[b].rects)
            if (rects[slot].Intersects(rect))
                return true;
    return false;
}

bool RectSet::IntersectsSet(const RectSet& other) const
{
    if (rects.Count() == 0 || other.rects.Count() == 0 || !bounds.Intersects(other.bounds))
        return false;
    for (const Rect& r : other.rects)
        if (IntersectsRect(r))
            return true;
    return false;
}

// The rects of a set are disjoint, so their overlaps with the rectangle add
// up to its area exactly when together they cover it.
bool RectSet::ContainsRect(const Rect& rect) const
{
    if (rects.Count() == 0 || !bounds.ContainsRect(rect))
        return false;
    // 64 bits, as the area of two int32 sides can exceed 32. A 4 x 4 rectangle over two bands of
    // two rows collects 8 + 8 = 16 and is covered.
    int64_t covered = 0;
    for (int32_t b = FindBand(rect.y); b >= 0 && b < bands.Count() && bands[b].y < rect.Bottom(); b++)
        for (int32_t slot : bands[b].rects) {
            if (rects[slot].ContainsRect(rect))
                return true;
            Rect overlap = rects[slot];
            overlap.Intersect(rect);
            covered += overlap.Area();
        }
    return covered > 0 && covered == rect.Area();
}

bool RectSet::Equals(const RectSet& other) const
{
    if (rects.Count() == 0 || other.rects.Count() == 0)
        return rects.Count() == 0 && other.rects.Count() == 0;
    if (liveCount != other.liveCount || !bounds.Equals(other.bounds))
        return false;
    // Slot order depends on the history of a set, so the rects are compared in iteration order,
    // which is the same for equal regions.
    Iterator a = Begin(), b = other.Begin();
    for (; a != End() && b != other.End(); a.Next(), b.Next())
        if (!(*a).Equals(*b))
            return false;
    return a == End() && b == other.End();
}

void RectSet::CopyRects(Array<Rect>& out) const
{
    if (liveCount == rects.Count()) {
        out = rects;
        return;
    }
    out.Resize(0);
    for (const Rect& r : rects)
        if (!r.IsEmpty())
            out.Add(r);
}

RectSet::Iterator RectSet::Begin() const
{
    // Starts one position before the first rect, so that Next finds it by its usual step.
    Iterator it{ this, 0, -1 };
    if (rects.Count() == 0 || bands.Count() == 0)
        return End();
    it.Next();
    return it;
}

void RectSet::Iterator::Next()
{
    if (band < 0)
        return;
    position++;
    // A loop, not a single step, because gap bands list no rect and have to be skipped.
    while (position >= set->bands[band].rects.Count()) {
        band++;
        position = 0;
        if (band >= set->bands.Count()) {
            band = position = -1;
            return;
        }
    }
}

void Bitmap::FillRectSet(const RectSet& set, const Color& colour)
{
    for (RectSet::Iterator it = set.Begin(); it != set.End(); it.Next())
        FillRect(*it, colour);
}

// Collects each row's runs of pixels whose alpha is strictly above the threshold as rects one
// pixel high. A threshold of 255 selects nothing, a negative one selects every pixel.
void Bitmap::AlphaToRectSet(RectSet& out, int32_t threshold) const
{
    out.Clear();
    for (int32_t y = 0; y < height; ++y) {
        const uint32_t* row = Row(y);
        int32_t x = 0;
        while (x < width) {
            if (int32_t(row[x] >> 24) <= threshold) {
                ++x;
                continue;
            }
            int32_t end = x + 1;
            while (end < width && int32_t(row[end] >> 24) > threshold)
                ++end;
            out.Add(Rect{ x, y, end - x, 1 });
            // The pixel at end is either past the row or already known to fail the threshold, so
            // it need not be tested again.
            x = end + 1;
        }
    }
    out.Compact();
}

} // namespace Image
