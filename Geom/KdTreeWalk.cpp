#include "Geom/KdTreeWalk.h"

#include "Core/Base/FatalError.h"
#include "Core/Memory/Memory.h"

#include <cstdint>
#include <cstring>

namespace Geom {

namespace {

struct LayOutInput {
    const Array<KdTreeNode>& nodes;
    const Array<KdTreeLeaf>& leafs;
    const Array<int32_t>& leafElements;
    const uint32_t* values;   // the elements' values
    Array<int32_t>& copied;   // per leaf record: the slot of its first element, or -1
};

// Appends the slot of a leaf or empty cell and, the first time its leaf
// record is met, its element slots. Every element is marked stamped here;
// DropSingleStamps clears the marks it does not need.
void AddLeafSlots(int32_t ref, const LayOutInput& in, Array<KdTreeWalkSlot>& slots)
{
    int32_t at = slots.count;
    if (ref == -1) {
        slots.Add({ at + 1, kKdWalkLeaf });
        return;
    }
    int32_t leafIndex = -(ref + 2);
    const KdTreeLeaf& leaf = in.leafs[leafIndex];
    ASSERT(leaf.count >= 0 && leaf.count <= kKdTreeMaxLeafElements);
    if (in.copied[leafIndex] >= 0) {
        slots.Add({ in.copied[leafIndex], kKdWalkLeaf | (uint32_t(leaf.count) << 2) });
        return;
    }
    in.copied[leafIndex] = at + 1;
    slots.Add({ at + 1, kKdWalkLeaf | (uint32_t(leaf.count) << 2) });
    for (int32_t i = 0; i < leaf.count; i++) {
        int32_t element = in.leafElements[leaf.first + i];
        slots.Add({ int32_t(uint32_t(element) | kKdWalkStamped), in.values[element] });
    }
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

// Calls visit(element slot) for every element of every leaf slot, in slot
// order: a shared leaf record's elements once per cell.
template<class Slots, class Visit>
void ForEachListed(Slots& slots, Visit visit)
{
    for (int32_t at = 0; at < slots.count; at++) {
        const KdTreeWalkSlot& slot = slots[at];
        if ((slot.word & 3) != kKdWalkLeaf)
            continue;
        int32_t count = int32_t(slot.word >> 2);
        for (int32_t i = 0; i < count; i++)
            visit(slots[slot.value + i]);
        if (slot.value == at + 1)
            at += count;  // its element slots
    }
}

int32_t ElementOf(const KdTreeWalkSlot& slot)
{
    return int32_t(uint32_t(slot.value) & ~kKdWalkStamped);
}

void Count(uint8_t& count)
{
    if (count < 2)
        count++;
}

// Clears the stamp mark of every element that only one cell lists.
void DropSingleStamps(int32_t elementCount, Array<KdTreeWalkSlot>& slots)
{
    Array<uint8_t> counts;
    counts.Resize(elementCount);
    if (elementCount > 0)
        std::memset(counts.data, 0, size_t(elementCount));
    ForEachListed(slots, [&counts](const KdTreeWalkSlot& slot) { Count(counts[ElementOf(slot)]); });
    ForEachListed(slots, [&counts](KdTreeWalkSlot& slot) {
        if (counts[ElementOf(slot)] == 1)
            slot.value = ElementOf(slot);
    });
}

} // namespace

void KdTreeWalkOrder(const Array<KdTreeWalkSlot>& slots, int32_t elementCount, Array<int32_t>& order)
{
    Array<uint8_t> seen;
    seen.Resize(elementCount);
    if (elementCount > 0)
        std::memset(seen.data, 0, size_t(elementCount));
    order.count = 0;
    order.SetCapacity(elementCount);
    ForEachListed(slots, [&](const KdTreeWalkSlot& slot) {
        int32_t element = ElementOf(slot);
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
    // leaves or empty cells, one slot each, and each leaf record's elements
    // are copied once.
    // A stored tree holds at most kKdTreeMaxNodes nodes and INT32_MAX / 4
    // leaf elements, so only a built tree can need more than an array holds.
    ASSERT(nodes.count <= kKdTreeMaxNodes);
    int64_t capacity = 2 * int64_t(nodes.count) + 1 + leafElements.count;
    if (capacity > INT32_MAX)
        FatalOutOfMemory();
    slots.SetCapacity(int32_t(capacity));
    Array<int32_t> copied;
    copied.Resize(leafs.count);
    for (int32_t& at : copied)
        at = -1;
    LayOutInput in = { nodes, leafs, leafElements, values, copied };
    LayOut(0, in, slots);
    DropSingleStamps(elementCount, slots);
    slots.ShrinkToFit();
}

} // namespace Geom
