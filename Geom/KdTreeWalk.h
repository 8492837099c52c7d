// The ray walks' copy of a KdTree3 (Geom/KdTree.h), made from its nodes,
// leafs, leafElements and element values whenever its query contexts are
// reset, which Build and Read do last. The stored form costs a ray three dependent memory reads
// before it meets an element: a 16-byte node, then the leaf record it names,
// then the leaf's run in leafElements. Here the tree is laid out as 8-byte
// slots in pre-order: a node's left child is the next slot (mostly in the
// cache line already fetched), its right child's slot is in its word, and a
// leaf of one or two elements holds their indices in its slot and copies of
// their values in the slot after it (the value slot: `value` the first,
// `word` the second), so its element tests read no other array; a larger
// leaf holds its run's start.
//
// An element listed in one leaf slot only can be met once per walk, since
// a walk reaches every slot at most once: its stamp would always be found
// unset, so the slot says so and the walk neither reads nor writes it. Only
// elements in several leaves (cut by a split, or in a leaf that two cells
// share) keep their stamp. The walks make the same decisions on the same
// numbers as over the stored form; only where the numbers sit differs.
#pragma once

#include "Core/Containers/Array.h"
#include "Geom/KdTree3Block.h"

#include <cstdint>

namespace Geom {

struct KdTreeWalkSlot {
    // A node: the bits of its split position. A run leaf: the start of its
    // run in leafElements. An inline leaf: its first element (bits 0-27) and
    // the kKdWalk* flags above them.
    int32_t value;
    // Bits 0-1: the node's axis, or 3 for a leaf. A node: its right child's
    // slot from bit 2 on. A leaf: bit 2 set for an inline leaf, whose second
    // element (if any) sits from bit 3 on; a run leaf's element count from
    // bit 3 on (0 for an empty cell).
    uint32_t word;
};
static_assert(sizeof(KdTreeWalkSlot) == 8, "walk slots are 8 bytes");

constexpr uint32_t kKdWalkLeaf = 3;
constexpr uint32_t kKdWalkInline = 4;
// An inline leaf's value: its first element and three flags.
constexpr uint32_t kKdWalkElementMask = (1u << 28) - 1;
constexpr uint32_t kKdWalkFirstStamped = 1u << 28;   // the first element is in other leaves too
constexpr uint32_t kKdWalkHasSecond = 1u << 29;
constexpr uint32_t kKdWalkSecondStamped = 1u << 30;  // so is the second
// Trees with more elements list every leaf as a run.
constexpr int32_t kKdWalkMaxInlineElements = int32_t(kKdWalkElementMask);

// Fills slots from the stored form (slot 0 is node 0); empties it for a
// tree without nodes. The tree must be one Build makes or Read accepts: no
// node with two parents, at most kKdTreeMaxNodes nodes and
// kKdTreeMaxLeafElements elements in a leaf, every listed element below
// elementCount; values holds the elementCount element values.
void LayOutKdTreeWalk(const Array<KdTreeNode>& nodes, const Array<KdTreeLeaf>& leafs,
                      const Array<int32_t>& leafElements, const uint32_t* values, int32_t elementCount,
                      Array<KdTreeWalkSlot>& slots);

// The element indices in the order the walk slots first list them, then
// those no leaf lists. A user that keeps its per-element records in this
// order finds the records of neighbouring cells near one another.
void KdTreeWalkOrder(const Array<KdTreeWalkSlot>& slots, const Array<int32_t>& leafElements, int32_t elementCount,
                     Array<int32_t>& order);

} // namespace Geom
