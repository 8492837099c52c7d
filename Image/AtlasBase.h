// AtlasBase: the rectangle allocator of one fixed-size atlas page. Font
// pages, the GUI skin atlas and lightmap pages take their rectangles from
// it; callers keep a list of pages and open a new one when none fits.
//
// The free space is a guillotine tree: every split node has two children
// that tile it exactly, and a used node is always a leaf. A request goes
// into the first free leaf, depth first, that is large enough, cutting it
// into a strip and a rest. Free carves a rectangle back out of the used
// leaves; FreeExact frees one allocation exactly as Allocate returned it
// and rejoins free sibling leaves, so the tree shrinks back.
//
// With granularity g > 1 the leftover sides are compared in units of g when
// the cut direction is chosen; placement itself stays pixel-exact. With the
// merge flag, neighbouring allocations are joined into one used leaf so that
// rows of rectangles do not deepen the tree one level each.
//
// Nodes come from the pool "AtlasBase::Node" (64-byte items). No locks: an
// atlas belongs to one builder at a time (the pool locks itself).
#pragma once

#include "Core/Containers/Pool.h"
#include "Core/Containers/RefCounted.h"
#include "Image/Rect.h"

#include <cstdint>

class AtlasBase {
public:
    class Node : public RefCounted {
        DECLARE_POOLED_CLASS(Node)
    public:
        // A free leaf over rect; the tree holds the one strong reference.
        static Node* Create(const Image::Rect& rect, Node* parent, int32_t granularity, bool merge);
        // Drops the tree's reference: the node and its subtree go back to the pool.
        static void Delete(Node* node);
        // Clears the parent's pointer to this node and deletes both children.
        ~Node() override;

        bool IsLeaf() const { return child[0] == nullptr; }
        bool IsFreeLeaf() const { return !used && child[0] == nullptr; }
        // The joining walk of FreeExact: while this node's two children are
        // free leaves they are deleted, and the walk goes on at the parent.
        void MergeUp();

        Image::Rect rect;
        Node* child[2];
        Node* parent;    // null for the root
        int32_t granularity;
        uint8_t used;
        uint8_t merge;

    private:
        Node(const Image::Rect& area, Node* parentNode, int32_t granule, bool mergeFlag);
    };

    explicit AtlasBase(int32_t granularity = 1);
    AtlasBase(int32_t granularity, int32_t width, int32_t height);
    AtlasBase(AtlasBase&& other);
    AtlasBase(const AtlasBase&) = delete;
    AtlasBase& operator=(const AtlasBase&) = delete;
    ~AtlasBase();

    // Both take effect at the next Reset.
    void SetGranularity(int32_t value) { granularity = value; }
    void SetMerge(bool flag) { merge = flag; }

    // A new tree of one free leaf; false (old tree kept) for a negative side.
    bool Reset(int32_t width, int32_t height);
    // rect's width and height are the request; x and y receive the place.
    // False, nothing changed, without a tree, for a non-positive side or a
    // side above the atlas, or when no free leaf is large enough.
    bool Allocate(Image::Rect& rect);
    // The placed rectangle, or all zero when it does not fit.
    Image::Rect Allocate(int32_t width, int32_t height);
    // Returns an allocated rectangle to the free space (meant for rectangles
    // Allocate returned); false when nothing of it is allocated.
    bool Free(const Image::Rect& rect);
    // Frees exactly one allocation and rejoins free siblings; false when no
    // used leaf equals rect. Does not apply to allocations the merge flag
    // has joined with a neighbour.
    bool FreeExact(const Image::Rect& rect);
    // Whether some free leaf is at least width x height.
    bool CanFit(int32_t width, int32_t height) const;
    // Drops the tree: Allocate and CanFit fail until the next Reset.
    void Clear();
    void GetSize(int32_t& outWidth, int32_t& outHeight) const;
    // Exchanges trees, free-area counters and merge flags; sizes and
    // granularities stay (callers swap allocators of equal size).
    void Swap(AtlasBase& other);

    int64_t GetFreeArea() const { return freeArea; }
    const Node* GetRoot() const { return root; }

private:
    Node* root;         // null until Reset and after Clear
    int64_t freeArea;   // width x height at Reset, minus allocated, plus freed areas
    int32_t granularity;
    int32_t width;
    int32_t height;
    uint8_t merge;
};
