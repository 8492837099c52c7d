#include "Geom/KdTree.h"

#include "Core/Containers/Sort.h"

#include <cstring>
#include <utility>

namespace Geom {

static float AreaOfExtents(float dx, float dy, float dz) { return 2.0f * (dx * dy + dy * dz + dz * dx); }

float KdTreeArea(const Box3& box)
{
    if (box.minv.x > box.maxv.x)
        return 0.0f;
    Vec3 d = box.maxv - box.minv;
    return AreaOfExtents(d.x, d.y, d.z);
}

// A sweep event packed into one integer: the position's bits mapped to an
// order-preserving unsigned form, then one bit that puts starts (0) before
// ends (1) at equal positions. -0 counts as +0 and every NaN as the one
// positive quiet NaN, which orders after +infinity, so the integer order is
// a strict weak order whatever the positions hold.
static uint64_t MakeEvent(float position, bool end)
{
    uint32_t bits;
    if (position != position)
        bits = 0x7FC00000u;
    else if (position == 0.0f)
        bits = 0;
    else
        std::memcpy(&bits, &position, 4);
    uint32_t ordered = (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
    return uint64_t(ordered) << 1 | (end ? 1u : 0u);
}

static float EventPosition(uint64_t event)
{
    uint32_t ordered = uint32_t(event >> 1);
    uint32_t bits = (ordered & 0x80000000u) ? ordered & 0x7FFFFFFFu : ~ordered;
    float position;
    std::memcpy(&position, &bits, 4);
    return position;
}

static int32_t LongestAxis(const Vec3& extent)
{
    int32_t axis = 0;
    if (extent.y > extent[axis])
        axis = 1;
    if (extent.z > extent[axis])
        axis = 2;
    return axis;
}

// Sweeps the sorted events of one axis and lowers `best` where a plane
// strictly inside the box is cheaper (the first of equal costs stays).
static void SweepAxis(const Box3& box, int32_t axis, const uint64_t* events, int32_t n, float traversalCost,
                      float intersectCost, float emptyBonus, KdSplitChoice& best)
{
    Vec3 extent = box.maxv - box.minv;
    float nodeArea = KdTreeArea(box);
    float low = box.minv[axis];
    float high = box.maxv[axis];
    int32_t nLeft = 0;
    int32_t nRight = n;
    for (int32_t i = 0; i < 2 * n; i++) {
        bool end = (events[i] & 1) != 0;
        float p = EventPosition(events[i]);
        if (end)
            nRight--;
        // Planes on or outside the box's faces (and NaN) separate nothing.
        if (p > low && p < high) {
            Vec3 leftExtent = extent;
            leftExtent[axis] = p - low;
            Vec3 rightExtent = extent;
            rightExtent[axis] = high - p;
            float f = (nLeft == 0 || nRight == 0) ? 1.0f - emptyBonus : 1.0f;
            float cost = traversalCost + f * intersectCost *
                                             (float(nLeft) * AreaOfExtents(leftExtent.x, leftExtent.y, leftExtent.z) +
                                              float(nRight) * AreaOfExtents(rightExtent.x, rightExtent.y, rightExtent.z)) /
                                             nodeArea;
            if (cost < best.cost)
                best = { cost, axis, p };
        }
        if (!end)
            nLeft++;
    }
}

// Below this many events the comparison sort is quicker than three passes
// over 2,048 buckets.
static const int32_t kRadixSortEvents = 1024;

// Sorts events ascending by their 33 key bits (the ordered position and the
// end bit) in three 11-bit counting passes, least significant first; a pass
// whose digit is the same for every event is skipped. `scratch` holds count
// entries. The order is the integer order, as the comparison sort gives it.
static void RadixSortEvents(uint64_t* events, uint64_t* scratch, int32_t count)
{
    constexpr int32_t kDigitBits = 11;
    constexpr int32_t kBuckets = 1 << kDigitBits;
    constexpr uint64_t kDigitMask = kBuckets - 1;
    int32_t histogram[3][kBuckets];
    std::memset(histogram, 0, sizeof histogram);
    for (int32_t i = 0; i < count; i++) {
        uint64_t e = events[i];
        histogram[0][e & kDigitMask]++;
        histogram[1][(e >> kDigitBits) & kDigitMask]++;
        histogram[2][(e >> (2 * kDigitBits)) & kDigitMask]++;
    }
    uint64_t* from = events;
    uint64_t* to = scratch;
    for (int32_t pass = 0; pass < 3; pass++) {
        int32_t* offsets = histogram[pass];
        int32_t shift = pass * kDigitBits;
        if (offsets[(from[0] >> shift) & kDigitMask] == count)
            continue;
        int32_t sum = 0;
        for (int32_t b = 0; b < kBuckets; b++) {
            int32_t n = offsets[b];
            offsets[b] = sum;
            sum += n;
        }
        for (int32_t i = 0; i < count; i++) {
            uint64_t e = from[i];
            to[offsets[(e >> shift) & kDigitMask]++] = e;
        }
        std::swap(from, to);
    }
    if (from != events)
        std::memcpy(events, from, size_t(count) * sizeof(uint64_t));
}

KdSplitChoice FindKdTreeSplit(const Box3& box, const KdBuildRecord* records, int32_t n, float traversalCost,
                              float intersectCost, float emptyBonus, Array<uint64_t>& events)
{
    int32_t first = LongestAxis(box.maxv - box.minv);
    KdSplitChoice best = { kHuge, first, 0.0f };
    bool radix = 2 * n >= kRadixSortEvents;
    events.Resize(radix ? 4 * n : 2 * n);
    for (int32_t k = 0; k < 3; k++) {
        int32_t axis = (first + k) % 3;
        for (int32_t i = 0; i < n; i++) {
            events[2 * i] = MakeEvent(records[i].box.minv[axis], false);
            events[2 * i + 1] = MakeEvent(records[i].box.maxv[axis], true);
        }
        if (radix)
            RadixSortEvents(events.data, events.data + 2 * n, 2 * n);
        else
            SortUInt64s(events.data, 0, 2 * n - 1);
        SweepAxis(box, axis, events.data, n, traversalCost, intersectCost, emptyBonus, best);
    }
    return best;
}

void ResetKdTreeContexts(Array<KdTreeQueryContext>& contexts, int32_t elementCount)
{
    for (KdTreeQueryContext& context : contexts) {
        context.stamp = 0;
        context.stamps.Resize(elementCount);
        if (elementCount > 0)
            std::memset(context.stamps.data, 0, size_t(elementCount) * sizeof(uint32_t));
    }
}

uint32_t NextKdTreeStamp(KdTreeQueryContext& context)
{
    context.stamp++;
    if (context.stamp == 0) {
        if (context.stamps.count > 0)
            std::memset(context.stamps.data, 0, size_t(context.stamps.count) * sizeof(uint32_t));
        context.stamp = 1;
    }
    return context.stamp;
}

int32_t KdTreeMemoryBytes(int64_t elementBytes, int64_t leafElementBytes, int64_t leafBytes, int64_t nodeBytes)
{
    int64_t total = elementBytes + leafElementBytes + leafBytes + nodeBytes;
    return total > INT32_MAX ? INT32_MAX : int32_t(total);
}

} // namespace Geom
