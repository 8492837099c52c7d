// The kd-tree block: the stored form of a KdTree3, written by the compiled
// map and read by the model loader (and by any reader of compiled maps).
// KdTree3::Write and KdTree3::Read (Geom/KdTree.h) are thin wrappers around
// the two functions here.
//
// Layout (little-endian u32 words unless noted):
//   nodes          count, then per node split (f32), axis, left, right
//   leafs          count, then per leaf first, count
//   leaf elements  count, then one index into the element list each
//   elements       count, then one element value each
//   element boxes  count, then one Box3 (six f32) each, but only when the
//                  version is below kKdTreeBoxlessVersion; from it on the
//                  count stands alone and a reader with a mesh context
//                  recomputes the boxes from the triangles the elements name
//   root bounds    Box3
// The version is the caller's file version as a signed value: model files
// pass -1, so their blocks always carry the boxes.
//
// Reading faces files from disk: every count is read in bounded steps, so
// nothing is reserved beyond the bytes that arrived; node children, leaf
// runs and leaf element indices must lie in range, a node's children must
// come after it (the order Build writes, which rules out cycles), no node may
// be the child of two nodes (a shared subtree would be walked once per path,
// which doubles with every level) and none may lie deeper than
// kKdTreeMaxDepth. A refused block leaves the tree as it
// was and names the reason.
#pragma once

#include "Core/Containers/Array.h"
#include "Geom/Box.h"

#include <cstdint>

class Stream;

namespace Geom {

struct KdTreeNode {
    float split;   // plane position
    int32_t axis;  // 0 = x, 1 = y, 2 = z
    int32_t left;  // the part below the plane
    int32_t right; // the part above it
};
static_assert(sizeof(KdTreeNode) == 16, "kd-tree node layout");

struct KdTreeLeaf {
    int32_t first;  // start in leafElements
    int32_t count;
};
static_assert(sizeof(KdTreeLeaf) == 8, "kd-tree leaf layout");

// Nodes at this depth become leaves; readers refuse deeper trees.
constexpr int32_t kKdTreeMaxDepth = 128;
// The most nodes, and elements in one leaf, a tree may have: the ray walks'
// 8-byte slots (Geom/KdTreeWalk.h) number them in 30 and 29 bits. Both lie
// far beyond what a build reaches; readers refuse more.
constexpr int32_t kKdTreeMaxNodes = (1 << 29) - 1;
constexpr int32_t kKdTreeMaxLeafElements = (1 << 29) - 1;

constexpr int32_t kKdTreeBoxlessVersion = 65542;

// Where a reader finds the triangles that the elements of a stored tree
// name: element e is triangle e, whose first three u32 words are packed
// vertex indices; a packed vertex's first u32 word is its position index.
struct KdTreeMeshContext {
    const uint8_t* triangles;
    int32_t triangleCount;
    int32_t triangleStride;       // bytes per triangle record
    const uint8_t* packedVertices;
    int32_t packedVertexCount;
    int32_t packedVertexStride;   // bytes per packed vertex record
    const Vec3* vertices;
    int32_t vertexCount;
};

// A tree's arrays as the block holds them.
struct KdTreeBlock {
    Array<KdTreeNode> nodes;
    Array<KdTreeLeaf> leafs;
    Array<int32_t> leafElements;
    Array<uint32_t> elements;
    Array<Box3> elementBoxes;
    Box3 bounds;
};

// The same arrays borrowed from a tree for writing.
struct KdTreeBlockView {
    const KdTreeNode* nodes;
    int32_t nodeCount;
    const KdTreeLeaf* leafs;
    int32_t leafCount;
    const int32_t* leafElements;
    int32_t leafElementCount;
    const uint32_t* elements;
    int32_t elementCount;
    const Box3* elementBoxes;
    int32_t elementBoxCount;
    Box3 bounds;
};

// True only when every byte was written.
bool WriteKdTreeBlock(Stream* stream, const KdTreeBlockView& tree, int32_t version);
// Fills `out` from the stream; on false, `error` (when given) names the
// reason and `out` holds nothing useful. With a mesh context and a version
// from kKdTreeBoxlessVersion on, the element boxes are recomputed on the
// job system.
bool ReadKdTreeBlock(Stream* stream, int32_t version, const KdTreeMeshContext* mesh, KdTreeBlock& out,
                     const char** error);
// The number of query contexts a read tree gets: one per job-system worker.
int32_t KdTreeWorkerCount();

} // namespace Geom
