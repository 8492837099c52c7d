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
    const uint32_t* values;       // the elements' values
    const uint8_t* listed;        // per element: the cells listing it, counted up to 2
    Array<int32_t>& copied;       // per leaf record: the slot of its first element, or -1
    KdTreeWalkSlot* slots;        // sized for the whole layout, filled from `count` on
    int32_t& count;
};

// Counts, per element, the cells that list it, up to 2: each leaf record's
// elements once for every child reference that names the record. Only an
// element listed by one cell can go without its stamp. Returns the slots
// the layout can need: one per node and per cell, and one per element of
// each leaf record that a cell names.
int64_t CountListings(const Array<KdTreeNode>& nodes, const Array<KdTreeLeaf>& leafs,
                      const Array<int32_t>& leafElements, int32_t elementCount, Array<uint8_t>& listed)
{
    int64_t slots = nodes.count;
    Array<uint8_t> cells;
    cells.Resize(leafs.count);
    if (leafs.count > 0)
        std::memset(cells.data, 0, size_t(leafs.count));
    for (const KdTreeNode& node : nodes) {
        for (int32_t ref : { node.left, node.right }) {
            slots += ref < 0;
            if (ref <= -2 && cells[-(ref + 2)] < 2)
                cells[-(ref + 2)]++;
        }
    }
    listed.Resize(elementCount);
    if (elementCount > 0)
        std::memset(listed.data, 0, size_t(elementCount));
    for (int32_t leaf = 0; leaf < leafs.count; leaf++) {
        uint8_t times = cells[leaf];
        if (times == 0)
            continue;
        const KdTreeLeaf& record = leafs[leaf];
        slots += record.count > 0 ? record.count : 0;
        for (int32_t i = 0; i < record.count; i++) {
            uint8_t& n = listed[leafElements[record.first + i]];
            n = uint8_t(n + times < 2 ? n + times : 2);
        }
    }
    return slots;
}

// Appends the slot of a leaf or empty cell and, the first time its leaf
// record is met, its element slots; an element keeps its stamp mark only
// when several cells list it.
void AddLeafSlots(int32_t ref, const LayOutInput& in)
{
    int32_t at = in.count;
    if (ref == -1) {
        in.slots[in.count++] = { at + 1, kKdWalkLeaf };
        return;
    }
    int32_t leafIndex = -(ref + 2);
    const KdTreeLeaf& leaf = in.leafs[leafIndex];
    ASSERT(leaf.count >= 0 && leaf.count <= kKdTreeMaxLeafElements);
    if (in.copied[leafIndex] >= 0) {
        in.slots[in.count++] = { in.copied[leafIndex], kKdWalkLeaf | (uint32_t(leaf.count) << 2) };
        return;
    }
    in.copied[leafIndex] = at + 1;
    in.slots[in.count++] = { at + 1, kKdWalkLeaf | (uint32_t(leaf.count) << 2) };
    KdTreeWalkSlot* out = in.slots + in.count;
    const int32_t* list = in.leafElements.data + leaf.first;
    for (int32_t i = 0; i < leaf.count; i++) {
        int32_t element = list[i];
        uint32_t stamped = in.listed[element] > 1 ? kKdWalkStamped : 0u;
        out[i] = { int32_t(uint32_t(element) | stamped), in.values[element] };
    }
    in.count += leaf.count;
}

// Appends the subtree of ref in pre-order. Recursion is as deep as the tree,
// which Build and Read keep within kKdTreeMaxDepth.
void LayOut(int32_t ref, const LayOutInput& in)
{
    if (ref < 0) {
        AddLeafSlots(ref, in);
        return;
    }
    const KdTreeNode& node = in.nodes[ref];
    int32_t at = in.count++;
    LayOut(node.left, in);
    uint32_t right = uint32_t(in.count);
    LayOut(node.right, in);
    int32_t bits;
    std::memcpy(&bits, &node.split, sizeof bits);
    in.slots[at] = { bits, uint32_t(node.axis) | (right << 2) };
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
    // A stored tree holds at most kKdTreeMaxNodes nodes and INT32_MAX / 4
    // leaf elements, so only a built tree can need more than an array holds.
    ASSERT(nodes.count <= kKdTreeMaxNodes);
    Array<uint8_t> listed;
    int64_t capacity = CountListings(nodes, leafs, leafElements, elementCount, listed);
    if (capacity > INT32_MAX)
        FatalOutOfMemory();
    slots.SetCapacity(int32_t(capacity));
    Array<int32_t> copied;
    copied.Resize(leafs.count);
    for (int32_t& at : copied)
        at = -1;
    int32_t count = 0;
    LayOutInput in = { nodes, leafs, leafElements, values, listed.data, copied, slots.data, count };
    LayOut(0, in);
    slots.count = count;
    slots.ShrinkToFit();
}

} // namespace Geom
