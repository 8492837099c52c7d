#include "Geom/KdTreeWalk.h"

#include "Core/Base/FatalError.h"

#include <cstring>

namespace Geom {

static KdTreeWalkSlot LeafSlot(int32_t ref, const Array<KdTreeLeaf>& leafs, const Array<int32_t>& leafElements)
{
    if (ref == -1)
        return { 0, kKdWalkLeaf };
    const KdTreeLeaf& leaf = leafs[-(ref + 2)];
    ASSERT(leaf.count >= 0 && leaf.count <= kKdTreeMaxLeafElements);
    if (leaf.count == 1)
        return { leafElements[leaf.first], kKdWalkLeaf | kKdWalkSingle | (1u << 3) };
    return { leaf.first, kKdWalkLeaf | (uint32_t(leaf.count) << 3) };
}

// Appends the subtree of ref in pre-order. Recursion is as deep as the tree,
// which Build and Read keep within kKdTreeMaxDepth.
static void LayOut(int32_t ref, const Array<KdTreeNode>& nodes, const Array<KdTreeLeaf>& leafs,
                   const Array<int32_t>& leafElements, Array<KdTreeWalkSlot>& slots)
{
    if (ref < 0) {
        slots.Add(LeafSlot(ref, leafs, leafElements));
        return;
    }
    const KdTreeNode& node = nodes[ref];
    int32_t at = slots.Add({});
    LayOut(node.left, nodes, leafs, leafElements, slots);
    uint32_t right = uint32_t(slots.count);
    LayOut(node.right, nodes, leafs, leafElements, slots);
    int32_t bits;
    std::memcpy(&bits, &node.split, sizeof bits);
    slots[at] = { bits, uint32_t(node.axis) | (right << 2) };
}

void LayOutKdTreeWalk(const Array<KdTreeNode>& nodes, const Array<KdTreeLeaf>& leafs,
                      const Array<int32_t>& leafElements, Array<KdTreeWalkSlot>& slots)
{
    slots.count = 0;
    if (nodes.count == 0) {
        slots.ShrinkToFit();
        return;
    }
    // Every node but the root is one child reference; the others name
    // leaves or empty cells, one slot each.
    ASSERT(nodes.count <= kKdTreeMaxNodes);
    slots.SetCapacity(2 * nodes.count + 1);
    LayOut(0, nodes, leafs, leafElements, slots);
    slots.ShrinkToFit();
}

} // namespace Geom
