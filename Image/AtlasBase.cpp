/*
 * Hands out rectangles of one page by cutting a binary tree of nodes, and takes them back.
 * Allocate checks the request against the page, lets Insert find and cut a free leaf, then lowers
 * freeArea. Free goes through Release, which may cut used leaves further and joins nothing;
 * FreeExact needs a whole leaf and then calls MergeUp. Reset has to build a root before space can
 * be taken. Each cut copies granularity and merge flag from the node to its children.
 */
#include "Image/AtlasBase.h"

#include <utility>

using Image::Rect;
using Node = AtlasBase::Node;

DEFINE_POOLED_CLASS(AtlasBase::Node, "AtlasBase::Node", 256)
static_assert(sizeof(AtlasBase::Node) == 64, "atlas nodes are the 64-byte items of their pool");

Node::Node(const Rect& area, Node* parentNode, int32_t granule, bool mergeFlag)
    : rect(area), child{ nullptr, nullptr }, parent(parentNode), granularity(granule), used(0),
      merge(mergeFlag ? 1 : 0)
{
}

Node* Node::Create(const Rect& rect, Node* parent, int32_t granularity, bool merge)
{
    Node* node = new Node(rect, parent, granularity, merge);
    node->AddRef();
    return node;
}

void Node::Delete(Node* node)
{
    if (node)
        node->Release();
}

Node::~Node()
{
    // Clearing the parent's slot makes a parent whose children are deleted read as a leaf again;
    // MergeUp relies on this.
    if (parent) {
        for (Node*& slot : parent->child)
            if (slot == this)
                slot = nullptr;
    }
    Node* children[2] = { child[0], child[1] };
    for (Node* c : children)
        if (c) {
            // Cutting the link first keeps the child's destructor from writing into this node,
            // which is already being destroyed.
            c->parent = nullptr;
            Delete(c);
        }
    child[0] = child[1] = nullptr;
}

void Node::MergeUp()
{
    // Deleting both children turns the node into a free leaf, which may complete a free pair one
    // level up; a used or split child ends the walk.
    for (Node* node = this; node; node = node->parent) {
        if (node->IsLeaf() || !node->child[0]->IsFreeLeaf() || !node->child[1]->IsFreeLeaf())
            return;
        Delete(node->child[0]);
        Delete(node->child[1]);
    }
}

// Leftover pixels in units of the granularity, rounded up.
static int32_t Granules(int32_t leftover, int32_t granularity)
{
    if (granularity <= 1)
        return leftover;
    // Rounding up keeps a leftover of one pixel from counting as none: with granularity 4, 5 gives
    // (5 + 3) / 4 = 2 and 1 gives 1. Two zeros could make SplitForRequest cut along a side that
    // already fits.
    return (leftover + granularity - 1) / granularity;
}

// Cuts a free leaf into two free children along one edge of the request.
static void SplitForRequest(Node* node, int32_t w, int32_t h)
{
    int32_t lw = Granules(node->rect.width - w, node->granularity);
    int32_t lh = Granules(node->rect.height - h, node->granularity);
    // For 30 x 20 in a free 100 x 100 leaf with granularity 1, lw = 70 and lh = 80, so the cut
    // lies 20 below the top and leaves 100 x 20 and 100 x 80. The next call has lh = 0 and cuts
    // the strip at 30 from the left.
    bool horizontal = lw < lh;
    Rect first = node->rect;
    Rect second;
    first.Split(horizontal, horizontal ? node->rect.y + h : node->rect.x + w, &second);
    node->child[0] = Node::Create(first, node, node->granularity, node->merge);
    node->child[1] = Node::Create(second, node, node->granularity, node->merge);
}

// After a split under the merge flag: when the parent's first child S and
// this node's first child C are used leaves whose union is exactly a
// rectangle, S grows over C and this node's second child takes its place.
static void MergeWithSibling(Node* node)
{
    Node* parent = node->parent;
    if (!parent || parent->child[1] != node)
        return;
    Node* sibling = parent->child[0];
    Node* placed = node->child[0];
    if (!sibling || !sibling->IsLeaf() || !sibling->used || !placed || !placed->IsLeaf() || !placed->used)
        return;
    if (!sibling->rect.CanMerge(placed->rect))
        return;
    // The rest moves into the node's place before the node is deleted, so the destructor takes
    // only the node and its placed child and leaves the parent's slots alone.
    Node* rest = node->child[1];
    node->child[1] = nullptr;
    rest->parent = parent;
    parent->child[1] = rest;
    sibling->rect.Merge(placed->rect);
    Node::Delete(node);
}

// Places request (its x and y are written) into the first free leaf of the
// subtree that takes it.
static bool Insert(Node* node, Rect& request)
{
    if (node->rect.width < request.width || node->rect.height < request.height)
        return false;
    if (!node->IsLeaf())
        return Insert(node->child[0], request) || Insert(node->child[1], request);
    if (node->used)
        return false;
    if (node->rect.width == request.width && node->rect.height == request.height) {
        request.x = node->rect.x;
        request.y = node->rect.y;
        node->used = 1;
        return true;
    }
    // The cut matches one side of the request, so the first child takes it after at most one more
    // cut. An Insert that fails has cut nothing.
    SplitForRequest(node, request.width, request.height);
    bool placed = Insert(node->child[0], request);
    // This may delete the node, so nothing after it may touch the node.
    if (node->merge)
        MergeWithSibling(node);
    return placed;
}

// Cuts a used leaf along one edge of r (which lies inside it and is smaller)
// into two used children, so that r lies wholly in one of them.
static void SplitAroundRelease(Node* node, const Rect& r)
{
    const Rect& area = node->rect;
    bool fullWidth = r.x == area.x && r.width == area.width;
    bool fullHeight = r.y == area.y && r.height == area.height;
    Rect first = area;
    Rect second;
    // The cut falls strictly inside the leaf, as r does not span the side being cut. Freeing x 2,
    // y 3, width 4, height 5 from a used 10 x 10 leaf at the origin cuts at y = 3, x = 2, x = 6
    // and y = 8, one cut per Release level.
    if (fullWidth || (area.height >= area.width && !fullHeight))
        first.SplitY(r.y == area.y ? int32_t(r.Bottom()) : r.y, &second);
    else
        first.SplitX(r.x == area.x ? int32_t(r.Right()) : r.x, &second);
    node->child[0] = Node::Create(first, node, node->granularity, node->merge);
    node->child[1] = Node::Create(second, node, node->granularity, node->merge);
    node->child[0]->used = 1;
    node->child[1]->used = 1;
}

static bool Release(Node* node, const Rect& r)
{
    Rect clipped = r;
    clipped.Intersect(node->rect);
    if (clipped.IsEmpty())
        return false;
    if (node->IsLeaf()) {
        if (!node->used)
            return false;
        // A split node must not be marked used, so the flag goes before the cut; the new children
        // carry it until the recursion clears the one that equals the rectangle.
        node->used = 0;
        if (clipped.Equals(node->rect))
            return true;
        SplitAroundRelease(node, clipped);
    }
    return Release(node->child[0], clipped) || Release(node->child[1], clipped);
}

// The first node, depth first, whose rect equals r, descending only into
// nodes that contain it.
static Node* FindExact(Node* node, const Rect& r)
{
    if (!node || !node->rect.ContainsRect(r))
        return nullptr;
    if (node->rect.Equals(r))
        return node;
    if (node->IsLeaf())
        return nullptr;
    if (Node* found = FindExact(node->child[0], r))
        return found;
    return FindExact(node->child[1], r);
}

static bool CanFitIn(const Node* node, int32_t w, int32_t h)
{
    if (node->rect.width < w || node->rect.height < h)
        return false;
    if (node->IsLeaf())
        return !node->used;
    return CanFitIn(node->child[0], w, h) || CanFitIn(node->child[1], w, h);
}

AtlasBase::AtlasBase(int32_t granularityValue)
    : root(nullptr), freeArea(0), granularity(granularityValue), width(0), height(0), merge(0)
{
}

AtlasBase::AtlasBase(int32_t granularityValue, int32_t atlasWidth, int32_t atlasHeight)
    : AtlasBase(granularityValue)
{
    Reset(atlasWidth, atlasHeight);
}

AtlasBase::AtlasBase(AtlasBase&& other)
    : root(other.root), freeArea(other.freeArea), granularity(other.granularity), width(other.width),
      height(other.height), merge(other.merge)
{
    // The moved-from atlas has no tree left, so its destructor frees nothing and its Allocate
    // fails until Reset.
    other.root = nullptr;
}

AtlasBase::~AtlasBase()
{
    Node::Delete(root);
}

bool AtlasBase::Reset(int32_t atlasWidth, int32_t atlasHeight)
{
    if (atlasWidth < 0 || atlasHeight < 0)
        return false;
    width = atlasWidth;
    height = atlasHeight;
    Node::Delete(root);
    freeArea = int64_t(width) * height;
    root = Node::Create(Rect{ 0, 0, width, height }, nullptr, granularity, merge != 0);
    return true;
}

bool AtlasBase::Allocate(Rect& rect)
{
    if (!root || rect.width <= 0 || rect.height <= 0 || rect.width > width || rect.height > height)
        return false;
    if (!Insert(root, rect))
        return false;
    freeArea -= rect.Area();
    return true;
}

Rect AtlasBase::Allocate(int32_t w, int32_t h)
{
    Rect rect{ 0, 0, w, h };
    if (!Allocate(rect))
        return Rect{ 0, 0, 0, 0 };
    return rect;
}

bool AtlasBase::Free(const Rect& rect)
{
    if (!root || !Release(root, rect))
        return false;
    freeArea += rect.Area();
    return true;
}

bool AtlasBase::FreeExact(const Rect& rect)
{
    if (!root)
        return false;
    Node* node = FindExact(root, rect);
    if (!node || !node->IsLeaf() || !node->used)
        return false;
    node->used = 0;
    if (node->parent)
        node->parent->MergeUp();
    freeArea += rect.Area();
    return true;
}

bool AtlasBase::CanFit(int32_t w, int32_t h) const
{
    if (!root || w <= 0 || h <= 0 || w > width || h > height)
        return false;
    return CanFitIn(root, w, h);
}

void AtlasBase::Clear()
{
    Node::Delete(root);
    // Without this, the destructor or the next Reset would release the deleted root again.
    root = nullptr;
    freeArea = int64_t(width) * height;
}

void AtlasBase::GetSize(int32_t& outWidth, int32_t& outHeight) const
{
    outWidth = width;
    outHeight = height;
}

void AtlasBase::Swap(AtlasBase& other)
{
    // Nodes carry their own granularity, so a swapped tree goes on cutting by the value it was
    // built with.
    std::swap(root, other.root);
    std::swap(freeArea, other.freeArea);
    std::swap(merge, other.merge);
}
