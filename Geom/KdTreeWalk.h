// The ray walks' copy of a KdTree3 (Geom/KdTree.h), made from its nodes,
// leafs and leafElements whenever its query contexts are reset, which Build
// and Read do last. The stored form costs a ray three dependent memory reads
// before it meets an element: a 16-byte node, then the leaf record it names,
// then the leaf's run in leafElements. Here the tree is laid out as 8-byte
// slots in pre-order: a node's left child is the next slot (mostly in the
// cache line already fetched), its right child's slot is in its word, and a
// leaf slot holds its run's start, or its one element when it has only one.
// The walks make the same decisions on the same numbers as over the stored
// form; only where the numbers sit differs.
#pragma once

#include "Core/Containers/Array.h"
#include "Geom/KdTree3Block.h"

#include <cstdint>

namespace Geom {

struct KdTreeWalkSlot {
    // A node: the bits of its split position. A leaf: the start of its run
    // in leafElements, or its one element.
    int32_t value;
    // Bits 0-1: the node's axis, or 3 for a leaf. A node: its right child's
    // slot from bit 2 on. A leaf: bit 2 set when value is its one element,
    // its element count from bit 3 on (0 for an empty cell).
    uint32_t word;
};
static_assert(sizeof(KdTreeWalkSlot) == 8, "walk slots are 8 bytes");

constexpr uint32_t kKdWalkLeaf = 3;
constexpr uint32_t kKdWalkSingle = 4;

// Fills slots from the stored form (slot 0 is node 0); empties it for a
// tree without nodes. The tree must be one Build makes or Read accepts: no
// node with two parents, at most kKdTreeMaxNodes nodes and
// kKdTreeMaxLeafElements elements in a leaf.
void LayOutKdTreeWalk(const Array<KdTreeNode>& nodes, const Array<KdTreeLeaf>& leafs,
                      const Array<int32_t>& leafElements, Array<KdTreeWalkSlot>& slots);

} // namespace Geom
