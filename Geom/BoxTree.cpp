#include "Geom/BoxTree.h"

#include "Core/Containers/Sort.h"
#include "Geom/Morton.h"

namespace Geom {

// Maps the overall box's extent to about 2^21 cells of the Morton grid.
static const float kMortonScale = 2086666.3f;

struct MortonRecord {
    uint64_t key;
    int32_t leaf;
};

// Minimum and maximum that let a NaN through, so that a NaN box poisons
// every box above it and stays visible to queries.
static float MinKeepNan(float a, float b) { return (b < a || b != b) ? b : a; }
static float MaxKeepNan(float a, float b) { return (b > a || b != b) ? b : a; }

static void UnionKeepNan(Box3& into, const Box3& other)
{
    for (int axis = 0; axis < 3; axis++) {
        into.minv[axis] = MinKeepNan(into.minv[axis], other.minv[axis]);
        into.maxv[axis] = MaxKeepNan(into.maxv[axis], other.maxv[axis]);
    }
}

// A box with one NaN coordinate becomes NaN on every axis, so that it
// overlaps every query instead of being kept or dropped by its other axes.
static void PoisonNanBox(Box3& box)
{
    for (int axis = 0; axis < 3; axis++) {
        if (box.minv[axis] != box.minv[axis] || box.maxv[axis] != box.maxv[axis]) {
            float nan = box.minv[axis] != box.minv[axis] ? box.minv[axis] : box.maxv[axis];
            box.minv = { nan, nan, nan };
            box.maxv = { nan, nan, nan };
            return;
        }
    }
}

// The box around all leaf boxes, ignoring NaN coordinates, so that one bad
// item does not spoil the order of the others.
static Box3 OverallBox(const Array<AabbTreeNode>& nodes)
{
    Box3 overall;
    for (const AabbTreeNode& leaf : nodes) {
        for (int axis = 0; axis < 3; axis++) {
            if (leaf.box.minv[axis] < overall.minv[axis])
                overall.minv[axis] = leaf.box.minv[axis];
            if (leaf.box.maxv[axis] > overall.maxv[axis])
                overall.maxv[axis] = leaf.box.maxv[axis];
        }
    }
    return overall;
}

// Sorts the leaves by the Morton key of their normalised centres and makes
// leaf i hold item i; order[i] is the item's index before the sort.
static void SortLeaves(Array<AabbTreeNode>& nodes, Array<int32_t>& order)
{
    int32_t n = nodes.count;
    Box3 overall = OverallBox(nodes);
    Vec3 centre = overall.Centre();
    Vec3 extent = overall.Size();
    for (int axis = 0; axis < 3; axis++)
        if (extent[axis] == 0.0f)
            extent[axis] = 1.0f;

    Array<MortonRecord> records;
    records.Resize(n);
    for (int32_t i = 0; i < n; i++) {
        PoisonNanBox(nodes[i].box);
        Vec3 c = nodes[i].box.Centre() - centre;
        Vec3 normalised = { c.x / extent.x, c.y / extent.y, c.z / extent.z };
        records[i] = { normalised.MortonCode(kMortonScale), i };
    }
    SortRecordsByKey(records.data, 0, n - 1);

    Array<AabbTreeNode> sorted;
    sorted.Resize(n);
    order.Resize(n);
    for (int32_t i = 0; i < n; i++) {
        sorted[i] = nodes[records[i].leaf];
        order[i] = sorted[i].item;
        sorted[i].itemCount = 1;
        sorted[i].firstItem = i;
        sorted[i].item = i;
        sorted[i].firstChild = -1;
        sorted[i].childCount = 0;
        sorted[i].parent = -1;
    }
    nodes = sorted;
}

static int32_t CountNodes(int32_t leafCount, int32_t c)
{
    int32_t total = leafCount;
    for (int32_t level = leafCount; level > 1;) {
        level = (level + c - 1) / c;
        total += level;
    }
    return total;
}

// Appends the level above nodes[first .. first + count - 1]; returns the
// index of its first node.
static int32_t AddLevel(Array<AabbTreeNode>& nodes, int32_t first, int32_t count, int32_t c)
{
    int32_t levelFirst = nodes.count;
    for (int32_t at = 0; at < count; at += c) {
        int32_t children = count - at < c ? count - at : c;
        int32_t index = nodes.count;
        AabbTreeNode node = { 0, nodes[first + at].firstItem, Box3(), -1, first + at, children, -1 };
        for (int32_t k = 0; k < children; k++) {
            AabbTreeNode& child = nodes[first + at + k];
            UnionKeepNan(node.box, child.box);
            node.itemCount += child.itemCount;
            child.parent = index;
        }
        nodes.Add(node);
    }
    return levelFirst;
}

int32_t BuildAabbTreeNodes(Array<AabbTreeNode>& nodes, Array<int32_t>& order, int32_t branching)
{
    int32_t c = branching < 3 ? 2 : branching > kAabbTreeMaxBranching ? kAabbTreeMaxBranching : branching;
    order.count = 0;
    int32_t n = nodes.count;
    if (n == 0)
        return -1;
    SortLeaves(nodes, order);
    nodes.Reserve(CountNodes(n, c));
    int32_t first = 0;
    int32_t count = n;
    while (count > 1) {
        int32_t next = AddLevel(nodes, first, count, c);
        count = nodes.count - next;
        first = next;
    }
    return first;
}

} // namespace Geom
