#include "Core/Compress/HuffmanCode.h"

#include "Core/Containers/StableSort.h"

#include <cstring>

// Inner nodes sort after leaves of the same count.
static constexpr int32_t kInnerTieKey = 65536;

namespace {

// Leaves are nodes 0 .. leafCount-1 (node number = leaf number); inner nodes
// follow. A leaf has no children.
struct TreeNode {
    int32_t parent;
    int32_t child[2];
    int32_t symbol;
};

struct HeapItem {
    uint32_t count;
    int32_t tieKey;
    int32_t node;
};

// The builder's work arrays; they live on the stack for one Build.
struct BuildWork {
    HuffmanLeaf leaves[HuffmanCode::kMaxSymbols];
    TreeNode nodes[2 * HuffmanCode::kMaxSymbols];
    HeapItem heap[HuffmanCode::kMaxSymbols];
    HuffmanLengthItem lengths[HuffmanCode::kMaxSymbols];
    uint8_t depth[2 * HuffmanCode::kMaxSymbols];
    int32_t leafCount;
    int32_t heapCount;
};

} // namespace

static bool HeapLess(const HeapItem& a, const HeapItem& b)
{
    return a.count != b.count ? a.count < b.count : a.tieKey < b.tieKey;
}

static void HeapPush(BuildWork& work, HeapItem item)
{
    int32_t i = work.heapCount++;
    while (i > 0) {
        int32_t parent = (i - 1) / 2;
        if (!HeapLess(item, work.heap[parent]))
            break;
        work.heap[i] = work.heap[parent];
        i = parent;
    }
    work.heap[i] = item;
}

static HeapItem HeapPop(BuildWork& work)
{
    HeapItem top = work.heap[0];
    HeapItem item = work.heap[--work.heapCount];
    int32_t n = work.heapCount;
    int32_t i = 0;
    for (;;) {
        int32_t left = 2 * i + 1;
        if (left >= n)
            break;
        int32_t child = left;
        if (left + 1 < n && !HeapLess(work.heap[left], work.heap[left + 1]))
            child = left + 1;
        if (!HeapLess(work.heap[child], item))
            break;
        work.heap[i] = work.heap[child];
        i = child;
    }
    if (n > 0)
        work.heap[i] = item;
    return top;
}

// Every used symbol becomes a leaf; a code needs two, so a lone symbol gets a
// neighbour and no symbol at all gets the last one and its neighbour.
static void CollectLeaves(BuildWork& work, const uint32_t* counts, int32_t n)
{
    int32_t count = 0;
    for (int32_t s = 0; s < n; s++)
        if (counts[s] != 0)
            work.leaves[count++] = {counts[s], s, 0};
    if (count == 0)
        work.leaves[count++] = {1, n - 1, 0};
    if (count == 1) {
        int32_t symbol = work.leaves[0].symbol + 1;
        if (symbol >= n)
            symbol = work.leaves[0].symbol - 1;
        work.leaves[count++] = {1, symbol, 0};
    }
    work.leafCount = count;
}

// Combines the two lightest items until one is left; returns the root node.
static int32_t BuildTree(BuildWork& work)
{
    int32_t leafCount = work.leafCount;
    work.heapCount = 0;
    for (int32_t i = 0; i < leafCount; i++) {
        work.leaves[i].node = i;
        work.nodes[i] = {-1, {-1, -1}, work.leaves[i].symbol};
        HeapPush(work, {work.leaves[i].count, work.leaves[i].symbol, i});
    }
    int32_t next = leafCount;
    while (work.heapCount > 1) {
        HeapItem a = HeapPop(work);
        HeapItem b = HeapPop(work);
        int32_t node = next++;
        work.nodes[node] = {-1, {a.node, b.node}, -1};
        work.nodes[a.node].parent = node;
        work.nodes[b.node].parent = node;
        HeapPush(work, {a.count + b.count, kInnerTieKey, node});
    }
    return next - 1;
}

// Depths of all nodes; children always have smaller numbers than their parent.
static int32_t ComputeDepths(BuildWork& work, int32_t root)
{
    work.depth[root] = 0;
    int32_t longest = 0;
    for (int32_t node = root; node >= work.leafCount; node--) {
        for (int32_t c = 0; c < 2; c++) {
            int32_t child = work.nodes[node].child[c];
            work.depth[child] = uint8_t(work.depth[node] + 1);
            if (child < work.leafCount && work.depth[child] > longest)
                longest = work.depth[child];
        }
    }
    return longest;
}

static int32_t SiblingOf(const BuildWork& work, int32_t node)
{
    const TreeNode& parent = work.nodes[work.nodes[node].parent];
    return parent.child[0] == node ? parent.child[1] : parent.child[0];
}

static void ReplaceChild(BuildWork& work, int32_t parent, int32_t oldChild, int32_t newChild)
{
    TreeNode& p = work.nodes[parent];
    p.child[p.child[0] == oldChild ? 0 : 1] = newChild;
    work.nodes[newChild].parent = parent;
}

static int32_t FindLengthEntry(const BuildWork& work, int32_t leaf)
{
    for (int32_t i = 0; i < work.leafCount; i++)
        if (work.lengths[i].leaf == leaf)
            return i;
    return -1;
}

// Moves leaves up from below the limit until no code is longer than it. Each
// step takes a deepest leaf (or, when the shallow partner is far above the
// limit, a leaf right at the limit) out of its pair, whose other leaf moves up
// one level, and pairs it with a short leaf that moves down one level. The
// code space stays exactly filled.
static void LimitLengths(BuildWork& work, int32_t limit)
{
    int32_t n = work.leafCount;
    for (int32_t i = 0; i < n; i++)
        work.lengths[i] = {uint16_t(n - 1 - i), work.depth[n - 1 - i], 0};
    StableSort(work.lengths, n, HuffmanLengthLess);

    while (work.lengths[n - 1].length > limit) {
        int32_t e = n - 2;
        while (work.lengths[e].length >= limit)
            e--;
        int32_t shallow = work.lengths[e].length;
        int32_t k = n - 1;
        if (shallow < limit - 1) {
            for (int32_t j = e + 1; j < n; j++) {
                if (work.lengths[j].length > limit)
                    break;
                if (work.lengths[j].length == limit && SiblingOf(work, work.lengths[j].leaf) < n) {
                    k = j;
                    break;
                }
            }
        }
        int32_t moved = work.lengths[k].leaf;
        int32_t eLeaf = work.lengths[e].leaf;
        int32_t freed = work.nodes[moved].parent;
        int32_t sibling = SiblingOf(work, moved);
        ReplaceChild(work, work.nodes[freed].parent, freed, sibling);
        work.lengths[FindLengthEntry(work, sibling)].length--;

        // The freed inner node takes the short leaf's place and holds both.
        ReplaceChild(work, work.nodes[eLeaf].parent, eLeaf, freed);
        work.nodes[freed].child[0] = eLeaf;
        work.nodes[freed].child[1] = moved;
        work.nodes[eLeaf].parent = freed;
        work.nodes[moved].parent = freed;
        work.lengths[e].length = uint8_t(shallow + 1);
        work.lengths[k].length = uint8_t(shallow + 1);

        StableSort(work.lengths, n, HuffmanLengthLess);
    }
    for (int32_t i = 0; i < n; i++)
        work.depth[work.lengths[i].leaf] = work.lengths[i].length;
}

void HuffmanCode::Build(const uint32_t* counts, int32_t n, int32_t limit)
{
    BuildWork work;
    CollectLeaves(work, counts, n);
    StableSort(work.leaves, work.leafCount, HuffmanLeafLess);
    int32_t root = BuildTree(work);
    if (ComputeDepths(work, root) > limit)
        LimitLengths(work, limit);

    for (int32_t s = 0; s < n; s++)
        symbols[s] = {0, 0, 0};
    for (int32_t i = 0; i < work.leafCount; i++)
        symbols[work.leaves[i].symbol].length = work.depth[i];
}

static uint16_t ReverseBits(uint32_t code, int32_t length)
{
    uint32_t reversed = 0;
    for (int32_t i = 0; i < length; i++) {
        reversed = (reversed << 1) | (code & 1);
        code >>= 1;
    }
    return uint16_t(reversed);
}

bool HuffmanCode::AssignCodes(int32_t n)
{
    int32_t lengthCount[kMaxLength + 1] = {};
    for (int32_t s = 0; s < n; s++) {
        if (symbols[s].length > kMaxLength)
            return false;
        lengthCount[symbols[s].length]++;
    }
    lengthCount[0] = 0;
    uint32_t next[kMaxLength + 1] = {};
    uint32_t code = 0;
    for (int32_t bits = 1; bits <= kMaxLength; bits++) {
        code = (code + uint32_t(lengthCount[bits - 1])) << 1;
        next[bits] = code;
        if (code + uint32_t(lengthCount[bits]) > (1u << bits))
            return false;
    }
    for (int32_t s = 0; s < n; s++) {
        int32_t length = symbols[s].length;
        symbols[s].code = length ? ReverseBits(next[length]++, length) : 0;
    }
    return true;
}
