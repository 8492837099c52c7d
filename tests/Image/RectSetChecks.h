// Test helpers for Image::RectSet: the structural invariants every operation
// must leave, and the covered cells of a set on a fixed pixel window.
#pragma once

#include "Image/RectSet.h"

#include <gtest/gtest.h>

#include <vector>

// Bands contiguous from bounds.y to the bounds' bottom, starting and ending
// with a band that lists rects; no two neighbours that could merge; each
// listed rect exactly the band's height, sorted, apart from its neighbours;
// every live slot listed once, free slots zero, the live count right.
inline void CheckRectSetInvariants(const Image::RectSet& set)
{
    using Image::Rect;
    std::vector<int> uses(size_t(set.rects.Count()), 0);
    if (set.bands.Count() == 0) {
        ASSERT_EQ(set.liveCount, 0);
        for (const Rect& r : set.rects)
            ASSERT_TRUE(r.Equals(Rect{ 0, 0, 0, 0 }));
        return;
    }
    ASSERT_GT(set.bands[0].rects.Count(), 0);
    ASSERT_GT(set.bands.Last().rects.Count(), 0);
    ASSERT_EQ(set.bands[0].y, set.bounds.y);
    ASSERT_EQ(set.bands.Last().y + set.bands.Last().height, set.bounds.Bottom());
    for (int32_t b = 0; b < set.bands.Count(); b++) {
        const Image::RectSet::Band& band = set.bands[b];
        ASSERT_GT(band.height, 0);
        if (b + 1 < set.bands.Count()) {
            const Image::RectSet::Band& next = set.bands[b + 1];
            ASSERT_EQ(band.y + band.height, next.y) << "band " << b;
            bool same = band.rects.Count() == next.rects.Count();
            for (int32_t k = 0; same && k < band.rects.Count(); k++) {
                const Rect& a = set.rects[band.rects[k]];
                const Rect& c = set.rects[next.rects[k]];
                same = a.x == c.x && a.width == c.width;
            }
            ASSERT_FALSE(same) << "bands " << b << " and " << b + 1 << " should have merged";
        }
        for (int32_t k = 0; k < band.rects.Count(); k++) {
            int32_t slot = band.rects[k];
            ASSERT_GE(slot, 0);
            ASSERT_LT(slot, set.rects.Count());
            uses[size_t(slot)]++;
            const Rect& r = set.rects[slot];
            ASSERT_FALSE(r.IsEmpty());
            ASSERT_EQ(r.y, band.y);
            ASSERT_EQ(r.height, band.height);
            if (k > 0) {
                const Rect& previous = set.rects[band.rects[k - 1]];
                ASSERT_TRUE(previous.Less(r));
                ASSERT_LT(previous.Right(), r.x) << "rects of a band overlap or touch";
            }
        }
    }
    int32_t live = 0;
    for (int32_t i = 0; i < set.rects.Count(); i++) {
        ASSERT_LE(uses[size_t(i)], 1);
        if (uses[size_t(i)] == 1)
            live++;
        else
            ASSERT_TRUE(set.rects[i].Equals(Rect{ 0, 0, 0, 0 })) << "slot " << i;
    }
    ASSERT_EQ(live, set.liveCount);
}
