// The ray walks' copy of a KdTree3 (Geom/KdTree.h), made from its nodes,
// leafs, leafElements and element values whenever its query contexts are
// reset, which Build and Read do last. The stored form costs a ray four
// dependent memory reads before it tests an element: a 16-byte node, the
// leaf record it names, the leaf's run in leafElements, then the element's
// value. A walk down a tree 30 levels deep is a chain of such loads, so the
// copy packs the tree into 64-byte lines of eight 8-byte slots:
//
// - A line whose slot 0 is a node holds the subtree three levels down from
//   it, heap-ordered: the children of slot p (p < 3) are slots 2p + 1 and
//   2p + 2. A walk reads one line for three levels. The nodes in slots 3-6
//   lead to two lines that follow one another, one per child, or, when both
//   children are leaves, to one line holding the two leaf slots first.
// - A leaf slot's elements sit in free slots of its own line when a run of
//   them is free (slot 7, the slots under a leaf in the upper levels, all of
//   a line a leaf starts), else in lines placed right after it. An element
//   slot holds the element's index and a copy of its value, so a leaf's
//   tests read no other array. (A leaf record that several cells share is
//   copied once; the later cells' slots name the first copy.)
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
    // element. An element: its index, with kKdWalkStamped set when other
    // leaves list it too.
    int32_t value;
    // Bits 0-1: the node's axis, or 3 for a leaf. A node: bit 2 set when
    // its right child's slot is 8 after its left child's (else 1 after),
    // its left child's slot from bit 3 on. A leaf: its element count from
    // bit 2 on (0 for an empty cell). An element: the bits of its value.
    uint32_t word;
};
static_assert(sizeof(KdTreeWalkSlot) == 8, "walk slots are 8 bytes");

// Eight slots on one cache line; slot numbers count across lines.
struct alignas(64) KdTreeWalkLine {
    KdTreeWalkSlot slots[8];
};
static_assert(sizeof(KdTreeWalkLine) == 64, "walk lines are one cache line");

constexpr uint32_t kKdWalkLeaf = 3;
constexpr uint32_t kKdWalkStamped = 1u << 31;

// The children of a node slot: the left one's slot, and the right one's.
inline int32_t KdWalkBelow(uint32_t word)
{
    return int32_t(word >> 3);
}
inline int32_t KdWalkAbove(uint32_t word)
{
    return int32_t(word >> 3) + 1 + int32_t((word >> 2) & 1) * 7;
}

// Fills lines from the stored form (slot 0 is node 0); empties it for a
// tree without nodes. The tree must be one Build makes or Read accepts: no
// node with two parents, at most kKdTreeMaxNodes nodes and
// kKdTreeMaxLeafElements elements in a leaf, every listed element below
// elementCount; values holds the elementCount element values.
void LayOutKdTreeWalk(const Array<KdTreeNode>& nodes, const Array<KdTreeLeaf>& leafs,
                      const Array<int32_t>& leafElements, const uint32_t* values, int32_t elementCount,
                      Array<KdTreeWalkLine>& lines);

// The element indices in the order the walk's leaves first list them
// (left subtree before right), then those no leaf lists. A user that keeps
// its per-element records in this order finds the records of neighbouring
// cells near one another.
void KdTreeWalkOrder(const Array<KdTreeWalkLine>& lines, int32_t elementCount, Array<int32_t>& order);

} // namespace Geom
