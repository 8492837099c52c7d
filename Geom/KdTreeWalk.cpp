#include "Geom/KdTreeWalk.h"

#include "Core/Base/FatalError.h"

#include <cstring>

namespace Geom {

namespace {

struct LayOutInput {
    const Array<KdTreeNode>& nodes;
    const Array<KdTreeLeaf>& leafs;
    const Array<int32_t>& leafElements;
    const uint32_t* values;  // the elements' values
    bool inlineLeaves;
};

// Appends the slot of a leaf or empty cell, and an inline leaf's value
// slot. Every inline element is marked stamped here; DropSingleStamps
// clears the marks it does not need.
void AddLeafSlots(int32_t ref, const LayOutInput& in, Array<KdTreeWalkSlot>& slots)
{
    if (ref == -1) {
        slots.Add({ 0, kKdWalkLeaf });
        return;
    }
    const KdTreeLeaf& leaf = in.leafs[-(ref + 2)];
    ASSERT(leaf.count >= 0 && leaf.count <= kKdTreeMaxLeafElements);
    if (!in.inlineLeaves || leaf.count == 0 || leaf.count > 2) {
        slots.Add({ leaf.first, kKdWalkLeaf | (uint32_t(leaf.count) << 3) });
        return;
    }
    int32_t first = in.leafElements[leaf.first];
    int32_t second = leaf.count == 2 ? in.leafElements[leaf.first + 1] : 0;
    uint32_t flags = kKdWalkFirstStamped | (leaf.count == 2 ? kKdWalkHasSecond | kKdWalkSecondStamped : 0);
    slots.Add({ int32_t(uint32_t(first) | flags), kKdWalkLeaf | kKdWalkInline | (uint32_t(second) << 3) });
    slots.Add({ int32_t(in.values[first]), leaf.count == 2 ? in.values[second] : 0 });
}

// Appends the subtree of ref in pre-order. Recursion is as deep as the tree,
// which Build and Read keep within kKdTreeMaxDepth.
void LayOut(int32_t ref, const LayOutInput& in, Array<KdTreeWalkSlot>& slots)
{
    if (ref < 0) {
        AddLeafSlots(ref, in, slots);
        return;
    }
    const KdTreeNode& node = in.nodes[ref];
    int32_t at = slots.Add({});
    LayOut(node.left, in, slots);
    uint32_t right = uint32_t(slots.count);
    LayOut(node.right, in, slots);
    int32_t bits;
    std::memcpy(&bits, &node.split, sizeof bits);
    slots[at] = { bits, uint32_t(node.axis) | (right << 2) };
}

// Calls visit(element, slot) for every element of every leaf slot, in slot
// order; slot is the inline leaf's slot, or null for a run.
template<class Slots, class Visit>
void ForEachListed(Slots& slots, const Array<int32_t>& leafElements, Visit visit)
{
    for (int32_t at = 0; at < slots.count; at++) {
        auto& slot = slots[at];
        if ((slot.word & 3) != kKdWalkLeaf)
            continue;
        if (slot.word & kKdWalkInline) {
            visit(int32_t(uint32_t(slot.value) & kKdWalkElementMask), &slot);
            if (uint32_t(slot.value) & kKdWalkHasSecond)
                visit(int32_t(slot.word >> 3), &slot);
            at++;  // the value slot
            continue;
        }
        int32_t runCount = int32_t(slot.word >> 3);
        for (int32_t i = 0; i < runCount; i++)
            visit(leafElements[slot.value + i], decltype(&slot)(nullptr));
    }
}

void Count(uint8_t& count)
{
    if (count < 2)
        count++;
}

// Clears the stamp flag of every inline element that no other leaf slot
// lists: counts up to 2 per element over all leaf slots, runs included.
void DropSingleStamps(const Array<int32_t>& leafElements, int32_t elementCount, Array<KdTreeWalkSlot>& slots)
{
    Array<uint8_t> counts;
    counts.Resize(elementCount);
    if (elementCount > 0)
        std::memset(counts.data, 0, size_t(elementCount));
    ForEachListed(slots, leafElements, [&counts](int32_t element, KdTreeWalkSlot*) { Count(counts[element]); });
    ForEachListed(slots, leafElements, [&counts](int32_t element, KdTreeWalkSlot* slot) {
        if (!slot || counts[element] > 1)
            return;
        uint32_t value = uint32_t(slot->value);
        bool first = int32_t(value & kKdWalkElementMask) == element;
        slot->value = int32_t(value & ~(first ? kKdWalkFirstStamped : kKdWalkSecondStamped));
    });
}

} // namespace

void KdTreeWalkOrder(const Array<KdTreeWalkSlot>& slots, const Array<int32_t>& leafElements, int32_t elementCount,
                     Array<int32_t>& order)
{
    Array<uint8_t> seen;
    seen.Resize(elementCount);
    if (elementCount > 0)
        std::memset(seen.data, 0, size_t(elementCount));
    order.count = 0;
    order.SetCapacity(elementCount);
    ForEachListed(slots, leafElements, [&](int32_t element, const KdTreeWalkSlot*) {
        if (!seen[element]) {
            seen[element] = 1;
            order.Add(element);
        }
    });
    for (int32_t element = 0; element < elementCount; element++)
        if (!seen[element])
            order.Add(element);
}

void LayOutKdTreeWalk(const Array<KdTreeNode>& nodes, const Array<KdTreeLeaf>& leafs,
                      const Array<int32_t>& leafElements, const uint32_t* values, int32_t elementCount,
                      Array<KdTreeWalkSlot>& slots)
{
    slots.count = 0;
    if (nodes.count == 0) {
        slots.ShrinkToFit();
        return;
    }
    // Every node but the root is one child reference; the others name
    // leaves or empty cells, at most two slots each.
    ASSERT(nodes.count <= kKdTreeMaxNodes);
    slots.SetCapacity(3 * nodes.count + 2);
    LayOutInput in = { nodes, leafs, leafElements, values, elementCount <= kKdWalkMaxInlineElements };
    LayOut(0, in, slots);
    if (in.inlineLeaves)
        DropSingleStamps(leafElements, elementCount, slots);
    slots.ShrinkToFit();
}

} // namespace Geom
