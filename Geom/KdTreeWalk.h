// The ray walks' copy of a KdTree3 (Geom/KdTree.h), made from its nodes,
// leafs, leafElements and element values whenever its query contexts are
// reset, which Build and Read do last. The stored form costs a ray four
// dependent memory reads before it tests an element: a 16-byte node, the
// leaf record it names, the leaf's run in leafElements, then the element's
// value. Here the tree is laid out as 8-byte
// slots in pre-order: a node's left child is the next slot (mostly in the
// cache line already fetched), its right child's slot is in its word, and a
// leaf slot is followed by one slot per element of its list, holding the
// element's index and a copy of its value, so that a leaf's tests read no
// other array and its elements sit next to the cells around it. (A leaf
// record that several cells share is copied once; the later cells' slots
// name the first copy.)
//
// An element listed in one leaf slot only can be met once per walk, since
// a walk reaches every slot at most once: its stamp would always be found
// unset, so its slot says so and the walk neither reads nor writes it. Only
// elements in several leaves (cut by a split, or in a leaf that two cells
// share) keep their stamp. The walks make the same decisions on the same
// numbers as over the stored form; only where the numbers sit differs.
#pragma once

#include "Core/Containers/Array.h"
#include "Geom/KdTree3Block.h"

#include <cstdint>

namespace Geom {

struct KdTreeWalkSlot {
    // A node: the bits of its split position. A leaf: the slot of its first
    // element (the next slot, unless an earlier cell's slot holds the same
    // leaf record). An element: its index, with kKdWalkStamped set when
    // other leaves list it too.
    int32_t value;
    // Bits 0-1: the node's axis, or 3 for a leaf. A node: its right child's
    // slot from bit 2 on. A leaf: its element count from bit 2 on (0 for an
    // empty cell). An element: the bits of its value.
    uint32_t word;
};
static_assert(sizeof(KdTreeWalkSlot) == 8, "walk slots are 8 bytes");

constexpr uint32_t kKdWalkLeaf = 3;
constexpr uint32_t kKdWalkStamped = 1u << 31;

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
void KdTreeWalkOrder(const Array<KdTreeWalkSlot>& slots, int32_t elementCount, Array<int32_t>& order);

} // namespace Geom
