// The pairs of kd-tree nodes whose split planes cross: a node and a child
// node that splits another axis. Rays and sweeps aimed at the line where
// the two planes meet enter the child's cell within rounding of its plane,
// which is where a walk's decisions are hardest.
#pragma once

#include "Geom/KdTree.h"

// Calls visit(node, child, childAbove) for every such pair; childAbove
// tells whether the child lies above the node's plane.
template<class Tree, class Visit>
void ForEachCrossingSplit(const Tree& tree, Visit&& visit)
{
    for (const Geom::KdTreeNode& node : tree.nodes)
        for (int32_t ref : { node.left, node.right })
            if (ref >= 0 && tree.nodes[ref].axis != node.axis)
                visit(node, tree.nodes[ref], ref == node.right);
}
