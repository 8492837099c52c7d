#include "Geom/KdTree.h"

#include "Core/Containers/HashBytes.h"
#include "Core/Containers/Sort.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace Geom {

static float AreaOfExtents(float dx, float dy, float dz) { return 2.0f * (dx * dy + dy * dz + dz * dx); }

// Sorts a short list in place (a leaf's elements, a node's few moved
// events), where an insertion sort beats the general one.
template <typename T>
static void InsertionSort(T* items, int32_t n)
{
    for (int32_t i = 1; i < n; i++) {
        T item = items[i];
        int32_t j = i;
        for (; j > 0 && items[j - 1] > item; j--)
            items[j] = items[j - 1];
        items[j] = item;
    }
}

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
    std::memcpy(&bits, &position, 4);
    uint32_t magnitude = bits & 0x7FFFFFFFu;
    bits = magnitude == 0 ? 0u : bits;
    bits = magnitude > 0x7F800000u ? 0x7FC00000u : bits;
    // Negative floats order backwards: flip all their bits; set the sign
    // bit of the others.
    uint32_t negative = uint32_t(int32_t(bits) >> 31);
    uint32_t ordered = bits ^ (negative | 0x80000000u);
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

// v[axis] as one indexed load or store: Vec3's operator[] chooses among
// its members with branches, which the build's varying axes mispredict.
static float AxisOf(const Vec3& v, int32_t axis)
{
    static_assert(sizeof(Vec3) == 3 * sizeof(float), "Vec3 is three packed floats");
    float c;
    std::memcpy(&c, reinterpret_cast<const char*>(&v) + size_t(axis) * sizeof(float), sizeof c);
    return c;
}

static void SetAxis(Vec3& v, int32_t axis, float c)
{
    std::memcpy(reinterpret_cast<char*>(&v) + size_t(axis) * sizeof(float), &c, sizeof c);
}

static int32_t LongestAxis(const Vec3& extent)
{
    int32_t axis = extent.y > extent.x ? 1 : 0;
    if (extent.z > AxisOf(extent, axis))
        axis = 2;
    return axis;
}

// A build event: the 33-bit sweep key above (position, then start before
// end) in the high bits and the work record it belongs to in the low 31, so
// that one integer sorts by the key and still names its record.
static const int32_t kRecordBits = 31;
static const uint64_t kRecordMask = (uint64_t(1) << kRecordBits) - 1;

static uint64_t MakeBuildEvent(float position, bool end, uint32_t record)
{
    return MakeEvent(position, end) << kRecordBits | record;
}

static bool IsEndEvent(uint64_t event) { return (event >> kRecordBits & 1) != 0; }
static uint32_t EventRecord(uint64_t event) { return uint32_t(event & kRecordMask); }

struct KdSplitChoice {
    float cost;
    int32_t axis;
    float position;
};

// The weighted area sum of the plane at p across axis A of a box with the
// given extent and ends: what the cost sweeps compare and price.
template<int32_t A>
static inline float SplitSum(const Vec3& extent, float low, float high, float p, int32_t nLeft, int32_t nRight)
{
    Vec3 leftExtent = extent;
    leftExtent[A] = p - low;
    Vec3 rightExtent = extent;
    rightExtent[A] = high - p;
    return float(nLeft) * AreaOfExtents(leftExtent.x, leftExtent.y, leftExtent.z) +
           float(nRight) * AreaOfExtents(rightExtent.x, rightExtent.y, rightExtent.z);
}

// The sweep of SweepAxis below over events [begin, stop), all strictly
// inside the box, when the costs are `monotone`: one step per run of equal
// keys, priced at its cheapest event (a run of starts at its first, a run
// of ends at its last), and only when its sum is below the least of its
// kind.
template<int32_t A>
static void SweepRuns(const Box3& box, const uint64_t* events, int32_t begin, int32_t stop,
                      const KdTreeBuildSettings& settings, int32_t nLeft, int32_t nRight, float* leastSum,
                      KdSplitChoice& best)
{
    const Vec3 extent = box.maxv - box.minv;
    const float nodeArea = KdTreeArea(box);
    const float low = box.minv[A];
    const float high = box.maxv[A];
    const float bonusFactor = 1.0f - settings.emptyBonus;
    int32_t i = begin;
    while (i < stop) {
        uint64_t key = events[i] >> kRecordBits;
        int32_t j = i + 1;
        while (j < stop && (events[j] >> kRecordBits) == key)
            j++;
        bool end = (key & 1) != 0;
        if (end)
            nRight -= j - i;
        float p = EventPosition(key);
        float sum = SplitSum<A>(extent, low, high, p, nLeft, nRight);
        int32_t oneSided = (nLeft == 0 || nRight == 0) ? 1 : 0;
        if (sum < leastSum[oneSided]) {
            leastSum[oneSided] = sum;
            float f = oneSided ? bonusFactor : 1.0f;
            float cost = settings.traversalCost + f * settings.intersectCost * sum / nodeArea;
            if (cost < best.cost)
                best = { cost, A, p };
        }
        if (!end)
            nLeft += j - i;
        i = j;
    }
}

// Sweeps the sorted events of axis A and lowers `best` where a plane
// strictly inside the box is cheaper (the first of equal costs stays).
//
// Two shortcuts leave the choice as pricing every event would make it, as
// long as the costs, the bonus and the box are plain non-negative finite
// numbers (`monotone`):
// - Over a run of starts at one position the cost can only rise, over a run
//   of ends only fall, so each run is priced at its cheapest event alone
//   (its first start, its last end).
// - The cost is traversalCost + f x intersectCost x sum / nodeArea, where
//   sum = nLeft x area(left) + nRight x area(right) and f takes one of two
//   values. Each step of that float expression rounds monotonically in sum,
//   so a sum not below the least sum already priced with the same f cannot
//   give a cost strictly below `best`: only smaller sums are priced.
//   `leastSum` holds that least sum per f over all axes of the node.
template<int32_t A>
static void SweepAxis(const Box3& box, const uint64_t* events, int32_t n, const KdTreeBuildSettings& settings,
                      bool monotone, float* leastSum, KdSplitChoice& best)
{
    const Vec3 extent = box.maxv - box.minv;
    const float nodeArea = KdTreeArea(box);
    const float low = box.minv[A];
    const float high = box.maxv[A];
    const float bonusFactor = 1.0f - settings.emptyBonus;
    int32_t nLeft = 0;
    int32_t nRight = n;
    const int32_t count = 2 * n;
    // Events on or outside the box's faces price no plane (cut parts often
    // end on a face): the sweep starts behind those at the low face,
    // counting them, and stops before those at the high face. A NaN key
    // orders after every position, so it falls in the second group too.
    const uint64_t lastOnLow = MakeEvent(low, true);
    const uint64_t firstOnHigh = MakeEvent(high, false);
    int32_t begin = 0;
    int32_t ends = 0;
    while (begin < count && (events[begin] >> kRecordBits) <= lastOnLow)
        ends += int32_t((events[begin++] >> kRecordBits) & 1);
    nLeft = begin - ends;
    nRight = n - ends;
    int32_t stop = count;
    while (stop > begin && (events[stop - 1] >> kRecordBits) >= firstOnHigh)
        stop--;
    if (monotone) {
        SweepRuns<A>(box, events, begin, stop, settings, nLeft, nRight, leastSum, best);
        return;
    }
    for (int32_t i = begin; i < stop; i++) {
        uint64_t key = events[i] >> kRecordBits;
        bool end = (key & 1) != 0;
        nRight -= end;
        float p = EventPosition(key);
        // Planes on or outside the box's faces (and NaN) separate nothing.
        if (p > low && p < high) {
            float sum = SplitSum<A>(extent, low, high, p, nLeft, nRight);
            float f = (nLeft == 0 || nRight == 0) ? bonusFactor : 1.0f;
            float cost = settings.traversalCost + f * settings.intersectCost * sum / nodeArea;
            if (cost < best.cost)
                best = { cost, A, p };
        }
        nLeft += !end;
    }
}

static void SweepAxis(int32_t axis, const Box3& box, const uint64_t* events, int32_t n,
                      const KdTreeBuildSettings& settings, bool monotone, float* leastSum, KdSplitChoice& best)
{
    if (axis == 0)
        SweepAxis<0>(box, events, n, settings, monotone, leastSum, best);
    else if (axis == 1)
        SweepAxis<1>(box, events, n, settings, monotone, leastSum, best);
    else
        SweepAxis<2>(box, events, n, settings, monotone, leastSum, best);
}

// Below this many events the comparison sort is quicker than three passes
// over 2,048 buckets.
static const int32_t kRadixSortEvents = 1024;

static void SortEvents(uint64_t* events, int32_t count, Array<uint64_t>& scratch)
{
    if (count < kRadixSortEvents) {
        if (count > 1)
            SortUInt64s(events, 0, count - 1);
        return;
    }
    if (scratch.count < count)
        scratch.Resize(count);
    // The 33 key bits above the record.
    RadixSortUInt64s(events, scratch.data, count, kRecordBits);
}

// Where a work record goes at a split: below, above, or cut in two.
// A cut record's side also says which of its parts exist.
enum KdSide : uint8_t { kSideBoth = 0, kSideLeft = 1, kSideRight = 2, kHasPartBelow = 4, kHasPartAbove = 8 };

static const uint32_t kElementCut = 0x80000000u;
static const uint32_t kElementMask = 0x7FFFFFFFu;
static const uint32_t kInLeaf = 0x80000000u;
static const uint32_t kOpenRecords = 0x7FFFFFFFu;

// Centres, scaled into [-1, 1] of the bounds, times this stay within the
// 21 bits a Morton coordinate keeps.
static const float kZOrderScale = 1048575.0f;

// Nodes of at most this many records build their subtrees apart.
static const int32_t kSmallRecords = 32;
static const uint8_t kNoPlace = 0xFF;
// A moved bound is noted in a byte as axis << 6 | place << 1 | end.
static_assert(kSmallRecords <= 32, "a place fits in five bits");

// A node of at most kSmallRecords records, built apart from the shared
// record arrays (BuildSmall): its records' boxes by axis, their element
// values, and its event runs sorted per axis, which name the records by
// their places here.
struct SmallNode {
    float minv[3][kSmallRecords];
    float maxv[3][kSmallRecords];
    uint32_t values[kSmallRecords];
    uint64_t events[3][2 * kSmallRecords];

    void Set(int32_t at, const Box3& box, uint32_t value)
    {
        for (int32_t axis = 0; axis < 3; axis++) {
            minv[axis][at] = box.minv[axis];
            maxv[axis][at] = box.maxv[axis];
        }
        values[at] = value;
    }
    void Copy(int32_t at, const SmallNode& from, int32_t i)
    {
        for (int32_t axis = 0; axis < 3; axis++) {
            minv[axis][at] = from.minv[axis][i];
            maxv[axis][at] = from.maxv[axis][i];
        }
        values[at] = from.values[i];
    }
    Box3 Get(int32_t i) const
    {
        Box3 box;
        for (int32_t axis = 0; axis < 3; axis++) {
            box.minv[axis] = minv[axis][i];
            box.maxv[axis] = maxv[axis][i];
        }
        return box;
    }
};

// The top-down build. Work records are (box, element) pairs; a record cut
// at a plane keeps its number for the part below and takes a free number for
// the part above. A node's events lie on `stack` as three runs of 2n events
// (x, y, z), each sorted: the right child's runs replace the node's own,
// the left child's are laid above them, so the stack grows and shrinks with
// the recursion.
class KdTreeBuilder {
public:
    KdTreeBuilder(const KdTreeBuildSettings& settings, KdTreeBuildOutput& output)
        : settings(settings), output(output)
    {
    }

    int32_t Run(const Box3* boxes, int32_t count, const Box3& bounds)
    {
        // Room for the usual sizes, so that the arrays seldom move while
        // they grow (room never touched costs no memory).
        int64_t room = std::min<int64_t>(int64_t(4) * count + 16, INT32_MAX / 2);
        output.leafElements->Reserve(int32_t(room));
        output.leafs->Reserve(int32_t(room / 2));
        output.nodes->Reserve(int32_t(room / 2));
        recordBoxes.Reserve(int32_t(room / 2));
        recordBoxes.Resize(count);
        recordElements.Resize(count);
        sides.Resize(count);
        abovePart.Resize(count);
        keptBounds.Resize(count);
        // Room for the runs of the root and its left descendants at once,
        // which is the usual peak, so that the stack seldom moves.
        stack.Reserve(int32_t(std::min<int64_t>(int64_t(14) * count, INT32_MAX)));
        GrowStack(int64_t(6) * count);
        SizeLeafTable(count / 8);
        elementState.Resize(count);
        NumberRecords(boxes, count, bounds);
        for (int32_t axis = 0; axis < 3; axis++) {
            uint64_t* run = stack.data + int64_t(2) * count * axis;
            for (int32_t i = 0; i < count; i++) {
                const Box3& box = recordBoxes[i];
                run[2 * i] = MakeBuildEvent(AxisOf(box.minv, axis), false, uint32_t(i));
                run[2 * i + 1] = MakeBuildEvent(AxisOf(box.maxv, axis), true, uint32_t(i));
            }
            SortEvents(run, 2 * count, sortScratch);
        }
        return BuildNode(bounds, 0, count, 1);
    }

private:
    // Gives the elements their work records. An input of at least
    // settings.zOrderRecords elements is numbered in the Z-order of its
    // boxes' centres: the records of a node lie close together in space, so
    // their numbers lie close together too, and their entries in the
    // per-record arrays (box, element, side, cut bounds) share cache lines
    // instead of being spread over the whole arrays. The numbers change no
    // choice: a node's choices depend on its events' keys, not on the records
    // they name, and every list the build stores is put in element order.
    void NumberRecords(const Box3* boxes, int32_t count, const Box3& bounds)
    {
        if (count < settings.zOrderRecords) {
            for (int32_t i = 0; i < count; i++) {
                recordBoxes[i] = boxes[i];
                recordElements[i] = uint32_t(i);
            }
            return;
        }
        // The keys use the room of the event runs, which are made after.
        uint64_t* keys = stack.data;
        const Vec3 centre = bounds.Centre();
        Vec3 extent = bounds.Size();
        for (int32_t axis = 0; axis < 3; axis++)
            if (!(AxisOf(extent, axis) > 0) || !std::isfinite(AxisOf(extent, axis)))
                SetAxis(extent, axis, 1.0f);
        for (int32_t i = 0; i < count; i++) {
            Vec3 c = boxes[i].Centre() - centre;
            for (int32_t axis = 0; axis < 3; axis++) {
                float v = AxisOf(c, axis) / AxisOf(extent, axis);
                // NaN and boxes reaching past finite bounds go to the middle.
                SetAxis(c, axis, std::fabs(v) <= 1.0f ? v : 0.0f);
            }
            // The code's 33 high bits are the key, as an event's position is.
            keys[i] = c.MortonCode(kZOrderScale) >> 30 << kRecordBits | uint64_t(i);
        }
        SortEvents(keys, count, sortScratch);
        for (int32_t r = 0; r < count; r++) {
            uint32_t i = EventRecord(keys[r]);
            recordBoxes[r] = boxes[i];
            recordElements[r] = i;
        }
    }

    // The stack keeps its high-water count, so growing it keeps every run.
    void GrowStack(int64_t need)
    {
        if (need > INT32_MAX)
            FatalOutOfMemory();
        if (need > stack.count)
            stack.Resize(int32_t(need));
    }

    uint64_t* EventRun(int64_t base, int32_t n, int32_t axis) { return stack.data + base + int64_t(2) * n * axis; }

    // Whether BuildNode makes a leaf of the node without pricing a plane.
    bool IsLeafAhead(const Box3& box, int32_t n, int32_t depth) const
    {
        return n <= settings.maxLeafElements || depth >= settings.depthLimit || !(KdTreeArea(box) > 0);
    }

    int32_t BuildNode(const Box3& box, int64_t base, int32_t n, int32_t depth)
    {
        if (depth > output.maxDepth)
            output.maxDepth = depth;
        if (IsLeafAhead(box, n, depth))
            return MakeLeaf(base, n, depth);
        if (n <= kSmallRecords)
            return BuildSmallFromRuns(box, base, n, depth);
        const uint64_t* runs[3] = { EventRun(base, n, 0), EventRun(base, n, 1), EventRun(base, n, 2) };
        KdSplitChoice best = ChooseSplit(box, n, runs);
        if (!(best.cost < float(n) * settings.intersectCost))
            return MakeLeaf(base, n, depth);

        int32_t leftCount = 0;
        int32_t rightCount = 0;
        Classify(base, n, best.axis, best.position, leftCount, rightCount);
        CutStraddlers(best.axis, best.position, leftCount, rightCount);
        int64_t leftBase = base + int64_t(6) * n;
        GrowStack(leftBase + int64_t(6) * leftCount + 1);
        Box3 leftBox = box;
        SetAxis(leftBox.maxv, best.axis, best.position);
        Box3 rightBox = box;
        SetAxis(rightBox.minv, best.axis, best.position);
        // A child that will be a leaf reads only its x run (MakeLeaf), so
        // the other axes are handed down only to a child that will split.
        bool leftSplits = !IsLeafAhead(leftBox, leftCount, depth + 1);
        bool rightSplits = !IsLeafAhead(rightBox, rightCount, depth + 1);
        SplitRun(base, n, 0, leftBase, leftCount, rightCount, true, true);
        if (leftSplits || rightSplits) {
            for (int32_t axis = 1; axis < 3; axis++)
                SplitRun(base, n, axis, leftBase, leftCount, rightCount, leftSplits, rightSplits);
        }

        int32_t index = output.nodes->Add({ best.position, best.axis, -1, -1 });
        int32_t leftRef = BuildNode(leftBox, leftBase, leftCount, depth + 1);
        int32_t rightRef = BuildNode(rightBox, base, rightCount, depth + 1);
        (*output.nodes)[index] = { best.position, best.axis, leftRef, rightRef };
        return index;
    }

    // Builds the subtree of a node of at most kSmallRecords records that is
    // not a leaf on sight apart from the shared record arrays: the records
    // are copied out in element order (their numbers freed at once) and the
    // node's runs renamed to their places there.
    int32_t BuildSmallFromRuns(const Box3& box, int64_t base, int32_t n, int32_t depth)
    {
        if (smallNodes.count == 0)
            smallNodes.Resize(2 * (settings.depthLimit + 2));
        SmallNode& node = smallNodes[2 * depth];
        uint32_t records[kSmallRecords];
        int32_t k = 0;
        const uint64_t* xRun = EventRun(base, n, 0);
        for (int32_t i = 0; i < 2 * n; i++) {
            if (!IsEndEvent(xRun[i]))
                records[k++] = EventRecord(xRun[i]);
        }
        // An element has one record in a node, so the order is strict.
        for (int32_t i = 1; i < n; i++) {
            uint32_t record = records[i];
            uint32_t element = recordElements[int32_t(record)] & kElementMask;
            int32_t j = i;
            for (; j > 0 && (recordElements[int32_t(records[j - 1])] & kElementMask) > element; j--)
                records[j] = records[j - 1];
            records[j] = record;
        }
        freeRecords.Reserve(freeRecords.count + n);
        for (int32_t i = 0; i < n; i++) {
            uint32_t record = records[i];
            sides[int32_t(record)] = uint8_t(i);
            node.Set(i, recordBoxes[int32_t(record)], recordElements[int32_t(record)]);
            freeRecords.data[freeRecords.count++] = record;
        }
        for (int32_t axis = 0; axis < 3; axis++) {
            const uint64_t* run = EventRun(base, n, axis);
            uint64_t* events = node.events[axis];
            for (int32_t i = 0; i < 2 * n; i++)
                events[i] = (run[i] & ~kRecordMask) | sides[EventRecord(run[i])];
        }
        return BuildSmall(box, node, n, depth);
    }

    // The rules of BuildNode on a node held apart; its children are held in
    // the two places of the next depth.
    int32_t BuildSmall(const Box3& box, SmallNode& node, int32_t n, int32_t depth)
    {
        if (depth > output.maxDepth)
            output.maxDepth = depth;
        if (IsLeafAhead(box, n, depth))
            return SmallLeaf(node, n, depth);
        const uint64_t* runs[3] = { node.events[0], node.events[1], node.events[2] };
        KdSplitChoice best = ChooseSplit(box, n, runs, &node);
        if (!(best.cost < float(n) * settings.intersectCost))
            return SmallLeaf(node, n, depth);

        const int32_t axis = best.axis;
        const float position = best.position;
        SmallNode& left = smallNodes[2 * (depth + 1)];
        SmallNode& right = smallNodes[2 * (depth + 1) + 1];
        // Where each record's events go (HandDownSmall): held places by
        // axis, side and bound, and the bounds of cut parts that moved.
        uint8_t held[3][2][2 * kSmallRecords];
        uint8_t moved[2][6 * kSmallRecords];
        int32_t movedCount[2] = { 0, 0 };
        int32_t count[2] = { 0, 0 };
        SmallNode* child[2] = { &left, &right };
        // A record's two events on an axis are neighbours in `held`, so a
        // place goes to both at once.
        auto hold = [&held](int32_t axis, int32_t side, int32_t i, uint8_t place) {
            uint16_t both = uint16_t(place * 0x0101u);
            std::memcpy(&held[axis][side][2 * i], &both, sizeof both);
        };
        for (int32_t i = 0; i < n; i++) {
            int32_t side = -1;
            if (node.maxv[axis][i] <= position)
                side = 0;
            else if (node.minv[axis][i] >= position)
                side = 1;
            if (side >= 0) {
                int32_t at = count[side]++;
                child[side]->Copy(at, node, i);
                for (int32_t a = 0; a < 3; a++) {
                    hold(a, side, i, uint8_t(at));
                    hold(a, 1 - side, i, kNoPlace);
                }
                continue;
            }
            Box3 parts[2];
            uint32_t value = node.values[i];
            const Box3 whole = node.Get(i);
            CutBox(position, axis, whole, value, parts);
            value = NoteCut(value, parts);
            for (side = 0; side < 2; side++) {
                uint8_t at = kNoPlace;
                uint32_t kept = 0;
                if (!parts[side].IsEmpty()) {
                    at = uint8_t(count[side]++);
                    child[side]->Set(at, parts[side], value);
                    kept = PartKeptBounds(parts[side], whole, axis, side);
                }
                if (at == kNoPlace || kept == 63u) {
                    // No part, or every event of the part keeps its key.
                    for (int32_t a = 0; a < 3; a++)
                        hold(a, side, i, at);
                    continue;
                }
                for (int32_t a = 0; a < 3; a++) {
                    for (int32_t end = 0; end < 2; end++) {
                        bool same = (kept >> (2 * a + end) & 1) != 0;
                        held[a][side][2 * i + end] = same ? at : kNoPlace;
                        if (at != kNoPlace && !same)
                            moved[side][movedCount[side]++] = uint8_t(a << 6 | at << 1 | end);
                    }
                }
            }
        }
        Box3 leftBox = box;
        SetAxis(leftBox.maxv, axis, position);
        Box3 rightBox = box;
        SetAxis(rightBox.minv, axis, position);
        // A child that will be a leaf reads only its records.
        bool want[2] = { !IsLeafAhead(leftBox, count[0], depth + 1), !IsLeafAhead(rightBox, count[1], depth + 1) };
        if (want[0] || want[1])
            HandDownSmall(node, n, held, moved, movedCount, child, want);
        int32_t leftCount = count[0];
        int32_t rightCount = count[1];

        int32_t index = output.nodes->Add({ position, axis, -1, -1 });
        int32_t leftRef = BuildSmall(leftBox, left, leftCount, depth + 1);
        int32_t rightRef = BuildSmall(rightBox, right, rightCount, depth + 1);
        (*output.nodes)[index] = { position, axis, leftRef, rightRef };
        return index;
    }

    // The children's sorted runs from the node's, for the children that
    // `want` them. held[axis][side][2 x record + end] is the place in the
    // child of the record's part whose event there keeps its key (a record
    // not cut, or a cut part whose bound the cut left as it was), else
    // kNoPlace: those events keep their order. The other events of the cut
    // parts, listed in `moved`, are made from the parts' bounds, sorted
    // apart and merged in.
    static void HandDownSmall(const SmallNode& node, int32_t n, const uint8_t (*held)[2][2 * kSmallRecords],
                              const uint8_t (*moved)[6 * kSmallRecords], const int32_t* movedCount,
                              SmallNode* const* child, const bool* want)
    {
        for (int32_t axis = 0; axis < 3; axis++) {
            const uint64_t* from = node.events[axis];
            uint64_t* toLeft = child[0]->events[axis];
            uint64_t* toRight = child[1]->events[axis];
            const uint8_t* heldLeft = held[axis][0];
            const uint8_t* heldRight = held[axis][1];
            int32_t kept[2] = { 0, 0 };
            if (want[0] && want[1]) {
                int32_t left = 0;
                int32_t right = 0;
                for (int32_t i = 0; i < 2 * n; i++) {
                    uint64_t event = from[i];
                    uint32_t bound = uint32_t(event & kRecordMask) * 2 + uint32_t(event >> kRecordBits & 1);
                    uint64_t key = event & ~kRecordMask;
                    uint32_t l = heldLeft[bound];
                    uint32_t r = heldRight[bound];
                    toLeft[left] = key | l;
                    left += l != kNoPlace;
                    toRight[right] = key | r;
                    right += r != kNoPlace;
                }
                kept[0] = left;
                kept[1] = right;
            } else {
                // The other child will be a leaf, which reads no events.
                int32_t side = want[0] ? 0 : 1;
                kept[side] = KeepHeldEvents(from, n, side == 0 ? heldLeft : heldRight, side == 0 ? toLeft : toRight);
            }
            for (int32_t side = 0; side < 2; side++) {
                if (!want[side])
                    continue;
                const SmallNode& c = *child[side];
                uint64_t made[2 * kSmallRecords];
                int32_t m = 0;
                for (int32_t k = 0; k < movedCount[side]; k++) {
                    uint32_t entry = moved[side][k];
                    if ((entry >> 6) != uint32_t(axis))
                        continue;
                    uint32_t at = entry >> 1 & 31;
                    bool end = (entry & 1) != 0;
                    made[m++] = MakeBuildEvent(end ? c.maxv[axis][at] : c.minv[axis][at], end, at);
                }
                InsertionSort(made, m);
                MergeFromBack(side == 0 ? toLeft : toRight, kept[side], made, m);
            }
        }
    }

    // HandDownSmall's pass for one side: the events whose places `held`
    // gives, renamed to those places, in order. Returns their number.
    static int32_t KeepHeldEvents(const uint64_t* from, int32_t n, const uint8_t* held, uint64_t* to)
    {
        int32_t kept = 0;
        for (int32_t i = 0; i < 2 * n; i++) {
            uint64_t event = from[i];
            uint32_t bound = uint32_t(event & kRecordMask) * 2 + uint32_t(event >> kRecordBits & 1);
            uint32_t place = held[bound];
            to[kept] = (event & ~kRecordMask) | place;
            kept += place != kNoPlace;
        }
        return kept;
    }

    // A leaf of a node held apart: its records are in element order already.
    int32_t SmallLeaf(const SmallNode& node, int32_t n, int32_t depth)
    {
        Array<int32_t>& leafElements = *output.leafElements;
        int32_t first = leafElements.count;
        leafElements.Reserve(first + n);
        int32_t* list = leafElements.data + first;
        bool fresh = false;
        bool closed = false;
        for (int32_t i = 0; i < n; i++)
            list[i] = NoteInLeaf(node.values[i], fresh, closed);
        leafElements.count += n;
        return StoreLeaf(first, n, fresh, closed, depth);
    }

    // The cheapest plane by the sweeps of the node's sorted runs, one per
    // axis; its cost stays kHuge when no plane separates anything. A node
    // held apart passes its `records`, which allow a closer bound on what
    // an axis can offer.
    KdSplitChoice ChooseSplit(const Box3& box, int32_t n, const uint64_t* const* runs,
                              const SmallNode* records = nullptr) const
    {
        int32_t first = LongestAxis(box.maxv - box.minv);
        KdSplitChoice best = { kHuge, first, 0.0f };
        Vec3 extent = box.maxv - box.minv;
        bool monotone = settings.emptyBonus >= 0 && settings.emptyBonus <= 1 && settings.intersectCost >= 0 &&
                        extent.x >= 0 && extent.y >= 0 && extent.z >= 0 && KdTreeArea(box) < kHuge;
        float leastSum[2] = { INFINITY, INFINITY };
        for (int32_t k = 0; k < 3; k++) {
            int32_t axis = (first + k) % 3;
            if (monotone && (AxisCannotWin(axis, box, n, 0.0f, best.cost) ||
                             (records && AxisCannotWin(axis, box, n, Reach(*records, n, axis, box), best.cost))))
                continue;
            SweepAxis(axis, box, runs[axis], n, settings, monotone, leastSum, best);
        }
        return best;
    }

    // Whether no plane across the axis can cost less than `best` or make a
    // split at all. For a plane at p inside the node, with nLeft and nRight
    // records on its sides, the sum in the cost is (exactly)
    //   2 x face x (nLeft + nRight) + 2 x rim x (nLeft x (p - low) + nRight x (high - p)),
    // where face is the product of the other two extents and rim their sum.
    // Every record is on one side at least, so nLeft + nRight >= n; and a
    // record adds at least its `reach` to the second bracket: high - low
    // when on both sides, p - low >= its maximum - low when only below,
    // high - p >= high - its minimum when only above. `reach` is the sum of
    // the records' reaches (0 leaves the face term alone). That bound is
    // priced with the smaller empty-side factor and lowered by a margin
    // wider than the rounding of any sum the sweep forms (2^-20; 2^-16 with
    // a reach, which is itself summed in floats); the cost formula rounds
    // monotonically in the sum and the factor, so no plane prices below it.
    bool AxisCannotWin(int32_t axis, const Box3& box, int32_t n, float reach, float best) const
    {
        Vec3 extent = box.maxv - box.minv;
        float face = AxisOf(extent, (axis + 1) % 3) * AxisOf(extent, (axis + 2) % 3);
        float sum = float(n) * (2.0f * face) * (1.0f - 1.0f / 1048576.0f);
        if (reach > 0) {
            double e1 = AxisOf(extent, (axis + 1) % 3);
            double e2 = AxisOf(extent, (axis + 2) % 3);
            double bound = (2.0 * e1 * e2 * double(n) + 2.0 * (e1 + e2) * double(reach)) * (1.0 - 1.0 / 65536.0);
            sum = std::max(sum, float(bound));
        }
        float f = std::min(1.0f, 1.0f - settings.emptyBonus);
        float cost = settings.traversalCost + f * settings.intersectCost * sum / KdTreeArea(box);
        return cost >= best || cost >= float(n) * settings.intersectCost;
    }

    // The records' least contributions to nLeft x (p - low) + nRight x
    // (high - p) over the planes inside the box on the axis (AxisCannotWin):
    // min(maximum - low, high - minimum, high - low) each, 0 for a record
    // with a NaN or reversed bound, which may count on no side. Summed in
    // floats, the result may lie above the exact sum by 2^-19 of it at most
    // (kSmallRecords roundings of 2^-24), which AxisCannotWin's margin takes.
    static float Reach(const SmallNode& records, int32_t n, int32_t axis, const Box3& box)
    {
        const float low = AxisOf(box.minv, axis);
        const float high = AxisOf(box.maxv, axis);
        const float width = high - low;
        const float* minv = records.minv[axis];
        const float* maxv = records.maxv[axis];
        float reach = 0;
        for (int32_t i = 0; i < n; i++) {
            float r = std::min(std::min(maxv[i] - low, high - minv[i]), width);
            reach += minv[i] <= maxv[i] && r > 0 ? r : 0.0f;
        }
        return reach;
    }
    // Marks every record of the node: left when its maximum on the axis is
    // at or below the plane (so one lying flat in it goes left), else right
    // when its minimum is at or above it, else both. Counts the one-sided
    // records and lists the straddling ones. Positions are compared as
    // event keys, which order as the floats do; a NaN position is on
    // neither side, as a float comparison puts it.
    void Classify(int64_t base, int32_t n, int32_t axis, float position, int32_t& leftCount, int32_t& rightCount)
    {
        const uint64_t* run = EventRun(base, n, axis);
        const uint64_t startsAbove = MakeEvent(position, false);
        const uint64_t endsBelow = MakeEvent(position, true);
        const uint64_t nanStart = MakeEvent(NAN, false);
        uint8_t* side = sides.data;
        uint8_t discard = 0;
        int32_t right = 0;
        // Starts set their record's side; an end's write is discarded.
        for (int32_t i = 0; i < 2 * n; i++) {
            uint64_t key = run[i] >> kRecordBits;
            bool end = (key & 1) != 0;
            bool above = key >= startsAbove && key < nanStart;
            right += !end && above;
            *(end ? &discard : &side[EventRecord(run[i])]) = above ? kSideRight : kSideBoth;
        }
        // Ends at or below the plane make their record left, whatever its
        // start said; the records left both ways straddle the plane.
        straddlers.count = 0;
        int32_t left = 0;
        for (int32_t i = 0; i < 2 * n; i++) {
            uint64_t key = run[i] >> kRecordBits;
            if ((key & 1) == 0)
                continue;
            uint32_t record = EventRecord(run[i]);
            if (key <= endsBelow) {
                right -= side[record] == kSideRight;
                side[record] = kSideLeft;
                left++;
            } else if (side[record] == kSideBoth) {
                straddlers.Add(record);
            }
        }
        leftCount += left;
        rightCount += right;
    }

    // Cuts each straddling record at the plane. The part below keeps the
    // record's number, the part above takes a new one (`abovePart`); the
    // record's side says which parts exist.
    void CutStraddlers(int32_t axis, float position, int32_t& leftCount, int32_t& rightCount)
    {
        for (uint32_t record : straddlers) {
            Box3 parts[2];
            const Box3 whole = recordBoxes[int32_t(record)];
            uint32_t value = recordElements[int32_t(record)];
            CutBox(position, axis, whole, value, parts);
            keptBounds[int32_t(record)] =
                uint16_t(PartKeptBounds(parts[0], whole, axis, 0) | PartKeptBounds(parts[1], whole, axis, 1) << 6);
            value = NoteCut(value, parts);
            recordElements[int32_t(record)] = value;
            uint8_t side = kSideBoth;
            if (!parts[1].IsEmpty()) {
                abovePart[int32_t(record)] = NewRecord(parts[1], value);
                side |= kHasPartAbove;
                rightCount++;
            }
            if (!parts[0].IsEmpty()) {
                recordBoxes[int32_t(record)] = parts[0];
                side |= kHasPartBelow;
                leftCount++;
            } else {
                freeRecords.Add(record);
            }
            sides[int32_t(record)] = side;
        }
    }

    // Cuts the box of a record of the element `value` names at the plane:
    // parts[0] below, parts[1] above, an empty box for a side without part.
    void CutBox(float position, int32_t axis, const Box3& whole, uint32_t value, Box3* parts) const
    {
        if (settings.split) {
            settings.split(settings.tree, position, axis, whole, int32_t(value & kElementMask), parts);
        } else {
            parts[0] = whole;
            parts[1] = whole;
            SetAxis(parts[0].maxv, axis, position);
            SetAxis(parts[1].minv, axis, position);
        }
    }

    // One record becomes as many as its cut has parts; an element's state
    // is kept from its first cut into two on. Returns the value the parts
    // carry.
    uint32_t NoteCut(uint32_t value, const Box3* parts)
    {
        int32_t element = int32_t(value & kElementMask);
        int32_t live = int32_t(!parts[0].IsEmpty()) + int32_t(!parts[1].IsEmpty());
        if (value & kElementCut) {
            elementState[element] += uint32_t(live - 1);
        } else if (live == 2) {
            elementState[element] = 2;
            value |= kElementCut;
        }
        return value;
    }

    // Bit 2 x axis + 1 for the maximum, 2 x axis for the minimum: set where
    // the part's bound is the whole box's, to the bit, so that the part's
    // event there has the whole's key.
    static uint32_t KeptBounds(const Box3& part, const Box3& whole)
    {
        static_assert(sizeof(Box3) == 6 * sizeof(uint32_t), "a box is six packed floats");
        uint32_t a[6], b[6];
        std::memcpy(a, &part, sizeof a);
        std::memcpy(b, &whole, sizeof b);
        uint32_t kept = 0;
        for (int32_t axis = 0; axis < 3; axis++) {
            kept |= uint32_t(a[axis] == b[axis]) << (2 * axis);
            kept |= uint32_t(a[3 + axis] == b[3 + axis]) << (2 * axis + 1);
        }
        return kept;
    }

    // The bounds (as KeptBounds gives them) whose events a cut record's part
    // (side 0 below the plane, 1 above) takes over from the whole record
    // unchanged. The default cutter moves only the bound at the plane, to
    // the plane, a face of the child's cell; the whole's event there lies
    // beyond that face, as it does for every cell below the child, which
    // lies on the same side of it. Every use of an event's key treats keys
    // on a face and beyond it alike: the sweeps price no plane there and
    // count such a start below and such an end above every plane, and so
    // does the classification at a split. So the part keeps that event too,
    // and its runs need no merge. A NaN bound is not beyond the face: its
    // event sorts after every position, so a start there would count below
    // no plane; that part's event at the plane is made anew.
    uint32_t PartKeptBounds(const Box3& part, const Box3& whole, int32_t axis, int32_t side) const
    {
        if (settings.split)
            return KeptBounds(part, whole);
        float bound = AxisOf(side == 0 ? whole.maxv : whole.minv, axis);
        return std::isnan(bound) ? 63u & ~(1u << (2 * axis + 1 - side)) : 63u;
    }

    uint32_t NewRecord(const Box3& box, uint32_t element)
    {
        uint32_t record;
        if (freeRecords.count > 0) {
            record = freeRecords[--freeRecords.count];
        } else {
            ASSERT(uint64_t(recordBoxes.count) < kRecordMask);
            record = uint32_t(recordBoxes.Add(box));
            recordElements.Add(element);
            sides.Add(kSideBoth);
            abovePart.Add(0);
            keptBounds.Add(0);
        }
        recordBoxes[int32_t(record)] = box;
        recordElements[int32_t(record)] = element;
        return record;
    }

    // Ensures room for n entries without keeping the count low: growing
    // from a low count would clear the new room every time.
    static uint64_t* Room(Array<uint64_t>& array, int32_t n)
    {
        if (array.count < n)
            array.Resize(n);
        return array.data;
    }

    // The event of a cut part that stands for the node's event `event` of
    // the cut record, on the axis.
    uint64_t PartEvent(uint64_t event, uint32_t part, int32_t axis) const
    {
        const Box3& box = recordBoxes[int32_t(part)];
        bool end = IsEndEvent(event);
        return MakeBuildEvent(AxisOf(end ? box.maxv : box.minv, axis), end, part);
    }

    // Sorts events made in the order of the records' old events: a cut
    // leaves most positions as they were, so they are often in order.
    void SortIfNeeded(uint64_t* events, int32_t count)
    {
        for (int32_t i = 1; i < count; i++) {
            if ((events[i] >> kRecordBits) < (events[i - 1] >> kRecordBits)) {
                SortEvents(events, count, sortScratch);
                return;
            }
        }
    }

    // Hands one axis's sorted run of the node to its children: the one-sided
    // events and the cut parts' events that did not move go straight to
    // their places in order, then the moved parts' events are merged in from
    // the back; those are made in the order of the cut records' events and
    // sorted only when the cut changed their order. The left child's run
    // goes above the node. The right child's run goes over
    // the node's own runs: its writes stay behind the reads of this axis
    // (it has no more records than the node), and the node's earlier axes
    // are already handed down.
    // A side not `wanted` still takes the one-sided events' writes (they
    // stay within its room) but gets no parts and no merge: its run on this
    // axis is left unfinished.
    void SplitRun(int64_t base, int32_t n, int32_t axis, int64_t leftBase, int32_t leftCount, int32_t rightCount,
                  bool leftWanted, bool rightWanted)
    {
        const uint64_t* run = EventRun(base, n, axis);
        uint64_t* left = stack.data + leftBase + int64_t(2) * leftCount * axis;
        uint64_t* right = stack.data + base + int64_t(2) * rightCount * axis;
        uint64_t* cutLeft = Room(scratch[0], 2 * n);
        uint64_t* cutRight = Room(scratch[1], 2 * n);
        int32_t nl = 0, nr = 0, cl = 0, cr = 0;
        const uint8_t* side = sides.data;
        const uint16_t* kept = keptBounds.data;
        const uint8_t partMask = uint8_t((leftWanted ? kHasPartBelow : 0) | (rightWanted ? kHasPartAbove : 0));
        for (int32_t i = 0; i < 2 * n; i++) {
            uint64_t event = run[i];
            uint32_t record = EventRecord(event);
            uint8_t s = side[record];
            // Off the split axis the sides come in no order, so each event
            // is written to both places and only its side's count moves on.
            // A write past its side's events lands on a place a later event
            // or the merge below fills, or on the one spare place above the
            // left child's runs; on the right it never passes the read.
            left[nl] = event;
            right[nr] = event;
            nl += s == kSideLeft;
            nr += s == kSideRight;
            if (s > kSideRight || s == kSideBoth) {
                // A part's event on a bound the cut kept has the old key and
                // keeps its place in the order (the part below keeps the
                // record's number too); only the moved ones are sorted and
                // merged in.
                s &= partMask;
                uint32_t bound = uint32_t(2 * axis) + uint32_t(IsEndEvent(event));
                if (s & kHasPartBelow) {
                    if (kept[record] >> bound & 1)
                        left[nl++] = event;
                    else
                        cutLeft[cl++] = PartEvent(event, record, axis);
                }
                if (s & kHasPartAbove) {
                    uint32_t part = abovePart[int32_t(record)];
                    if (kept[record] >> (bound + 6) & 1)
                        right[nr++] = (event & ~kRecordMask) | part;
                    else
                        cutRight[cr++] = PartEvent(event, part, axis);
                }
            }
        }
        ASSERT(!leftWanted || nl + cl == 2 * leftCount);
        ASSERT(!rightWanted || nr + cr == 2 * rightCount);
        if (leftWanted) {
            SortIfNeeded(cutLeft, cl);
            MergeFromBack(left, nl, cutLeft, cl);
        }
        if (rightWanted) {
            SortIfNeeded(cutRight, cr);
            MergeFromBack(right, nr, cutRight, cr);
        }
    }

    // Merges the sorted b into the sorted first na entries of a, which has
    // room for na + nb; equal keys may come in either order. The parts'
    // events fall anywhere among the others, so the step takes from a or b
    // without a branch.
    static void MergeFromBack(uint64_t* a, int32_t na, const uint64_t* b, int32_t nb)
    {
        int32_t i = na - 1, j = nb - 1, k = na + nb - 1;
        while (i >= 0 && j >= 0) {
            uint64_t x = a[i];
            uint64_t y = b[j];
            bool fromA = x > y;
            a[k--] = fromA ? x : y;
            i -= fromA;
            j -= !fromA;
        }
        while (j >= 0)
            a[k--] = b[j--];
    }

    // The node's elements in ascending order, which is the order a list
    // keeps when it is handed down from the root's element order.
    int32_t MakeLeaf(int64_t base, int32_t n, int32_t depth)
    {
        Array<int32_t>& leafElements = *output.leafElements;
        int32_t first = leafElements.count;
        leafElements.Reserve(first + n);
        freeRecords.Reserve(freeRecords.count + n);
        int32_t* list = leafElements.data + first;
        uint32_t* freed = freeRecords.data + freeRecords.count;
        const uint64_t* run = EventRun(base, n, 0);
        int32_t k = 0;
        bool fresh = false;
        bool closed = false;
        for (int32_t i = 0; i < 2 * n; i++) {
            if (IsEndEvent(run[i]))
                continue;
            uint32_t record = EventRecord(run[i]);
            list[k] = NoteInLeaf(recordElements[int32_t(record)], fresh, closed);
            freed[k++] = record;
        }
        leafElements.count += n;
        freeRecords.count += n;
        // Leaves are short: an insertion sort beats the general one there.
        if (n <= 16) {
            InsertionSort(list, n);
        } else {
            SortInts(leafElements.data, first, first + n - 1);
        }
        return StoreLeaf(first, n, fresh, closed, depth);
    }

    // A record of the element `value` names reaches a leaf; returns the
    // element. fresh: an element reaches a leaf for the first time, so no
    // earlier leaf has the list; closed: an element has no record left
    // outside the leaves, so no later leaf can have it.
    int32_t NoteInLeaf(uint32_t value, bool& fresh, bool& closed)
    {
        int32_t element = int32_t(value & kElementMask);
        if (value & kElementCut) {
            uint32_t state = elementState[element] - 1;
            fresh |= (state & kInLeaf) == 0;
            closed |= (state & kOpenRecords) == 0;
            elementState[element] = state | kInLeaf;
        } else {
            // Never cut: its one record ends here.
            fresh = closed = true;
        }
        return element;
    }

    // Keeps the leaf whose ascending list was just written at `first` in
    // leafElements, or drops it for an earlier leaf with the same list.
    int32_t StoreLeaf(int32_t first, int32_t n, bool fresh, bool closed, int32_t depth)
    {
        if (n > output.largestLeaf)
            output.largestLeaf = n;
        Array<int32_t>& leafElements = *output.leafElements;
        // The table holds only the leaves a later leaf may share (the empty
        // list among them).
        int32_t slot = -1;
        uint32_t hash = 0;
        if (!(fresh && closed)) {
            hash = HashBytes(leafElements.data + first, size_t(n) * 4);
            slot = FindLeafSlot(hash, leafElements.data + first, n);
            if (leafTags[slot] != 0) {
                leafElements.count = first;
                return -(leafTable[slot].leafPlusOne - 1 + 2);
            }
        }
        int32_t index = output.leafs->Add({ first, n });
        if (slot >= 0 && !closed) {
            leafTags[slot] = LeafTag(hash);
            leafTable[slot] = { hash, index + 1 };
            if (++leafTableUsed * 4 > leafTable.count * 3)
                SizeLeafTable(leafTable.count);
        }
        output.depthSum += depth;
        return -(index + 2);
    }

    // The slot of the stored leaf with these elements, or the free slot
    // where it belongs: open addressing over a power-of-two table, the
    // hash spread by a multiply so that its high bits pick the start. The
    // probe reads the slots' 16-bit tags, which fit in a core's own cache
    // where the slots would not, and a slot itself only when its tag
    // matches.
    int32_t FindLeafSlot(uint32_t hash, const int32_t* list, int32_t n) const
    {
        uint32_t mask = uint32_t(leafTable.count - 1);
        uint32_t i = (hash * 0x9E3779B1u) >> leafTableShift;
        const uint16_t tag = LeafTag(hash);
        const Array<int32_t>& leafElements = *output.leafElements;
        for (;; i = (i + 1) & mask) {
            uint16_t slotTag = leafTags.data[i];
            if (slotTag == 0)
                return int32_t(i);
            if (slotTag != tag)
                continue;
            const LeafSlot& entry = leafTable[int32_t(i)];
            if (entry.hash != hash)
                continue;
            const KdTreeLeaf& leaf = (*output.leafs)[entry.leafPlusOne - 1];
            if (leaf.count == n && (n == 0 || std::memcmp(leafElements.data + leaf.first, list, size_t(n) * 4) == 0))
                return int32_t(i);
        }
    }

    // Never 0, which marks a free slot.
    static uint16_t LeafTag(uint32_t hash) { return uint16_t(hash | 0x8000u); }

    // Makes the table at least twice `entries` slots and puts back what it held.
    void SizeLeafTable(int32_t entries)
    {
        int32_t size = 16;
        leafTableShift = 28;
        while (size < 2 * entries && size < (1 << 30)) {
            size *= 2;
            leafTableShift--;
        }
        Array<LeafSlot> old = std::move(leafTable);
        Array<uint16_t> oldTags = std::move(leafTags);
        leafTable.Resize(size);
        leafTags.Resize(size);
        std::memset(leafTags.data, 0, size_t(size) * sizeof(uint16_t));
        uint32_t mask = uint32_t(size - 1);
        for (int32_t k = 0; k < oldTags.count; k++) {
            if (oldTags[k] == 0)
                continue;
            const LeafSlot& entry = old[k];
            uint32_t i = (entry.hash * 0x9E3779B1u) >> leafTableShift;
            while (leafTags[int32_t(i)] != 0)
                i = (i + 1) & mask;
            leafTags[int32_t(i)] = oldTags[k];
            leafTable[int32_t(i)] = entry;
        }
    }

    // A stored leaf: the hash of its element list and its index + 1.
    struct LeafSlot {
        uint32_t hash;
        int32_t leafPlusOne;
    };

    const KdTreeBuildSettings& settings;
    KdTreeBuildOutput& output;
    Array<Box3> recordBoxes;       // by record number
    // By record number: the element, with kElementCut once the element has
    // been cut into two parts that both live on.
    Array<uint32_t> recordElements;
    Array<uint8_t> sides;          // by record number, valid for the node being split
    Array<uint32_t> freeRecords;   // numbers of records that ended in a leaf or had no part below
    Array<uint64_t> stack;         // the event runs of the nodes still to build
    Array<uint32_t> straddlers;    // of the node being split
    Array<uint32_t> abovePart;     // by record number: the part above the plane of a cut record
    // By record number, for a cut record: KeptBounds of its part below in
    // the low 6 bits, of its part above in the next 6.
    Array<uint16_t> keptBounds;
    // By element, from its first cut into two on: kInLeaf once a record of
    // it reached a leaf, and the number of its records not in a leaf yet.
    Array<uint32_t> elementState;
    Array<uint64_t> scratch[2];    // the cut parts' events of one axis, below and above
    Array<uint64_t> sortScratch;
    Array<LeafSlot> leafTable;     // the leaves stored so far, by the hash of their lists
    Array<uint16_t> leafTags;      // by slot: LeafTag of the slot's hash, 0 for a free slot
    // Two per depth: the children of a node built apart, at their depth.
    Array<SmallNode> smallNodes;
    int32_t leafTableUsed = 0;
    int32_t leafTableShift = 28;
};

int32_t BuildKdTree(const Box3* boxes, int32_t count, const Box3& bounds, const KdTreeBuildSettings& settings,
                    KdTreeBuildOutput& output)
{
    KdTreeBuilder builder(settings, output);
    return builder.Run(boxes, count, bounds);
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
