#include "Geom/KdTreeWalk.h"

#include "Core/Base/FatalError.h"
#include "Core/Memory/Memory.h"

#include <cstdint>
#include <cstring>

namespace Geom {

namespace {

constexpr int32_t kLineSlots = 8;
// Slots a node's word can name: its left child's slot has 29 bits.
constexpr int64_t kMaxWalkSlots = int64_t(1) << 29;
// Marks a line position that holds nothing.
constexpr int32_t kNoRef = INT32_MIN;

// A leaf slot whose new element copies did not fit in its line.
struct PendingLeaf {
    int32_t slot;
    int32_t leaf;
};

struct LayOutState {
    const Array<KdTreeNode>& nodes;
    const Array<KdTreeLeaf>& leafs;
    const Array<int32_t>& leafElements;
    const uint32_t* values;   // the elements' values
    Array<int32_t>& copied;   // per leaf record: the slot of its first element, or -1
    Array<KdTreeWalkLine>& lines;
};

KdTreeWalkSlot& SlotAt(Array<KdTreeWalkLine>& lines, int32_t slot)
{
    return lines[slot / kLineSlots].slots[slot % kLineSlots];
}

int32_t NewLines(Array<KdTreeWalkLine>& lines, int32_t count)
{
    int32_t first = lines.count;
    if ((int64_t(first) + count) * kLineSlots > kMaxWalkSlots)
        FatalOutOfMemory();
    lines.Resize(first + count);
    std::memset(&lines[first], 0, size_t(count) * sizeof(KdTreeWalkLine));
    return first;
}

// The first of `count` set bits in a row of the line's free mask, or -1.
int32_t FreeRun(uint32_t freeMask, int32_t count)
{
    if (count > kLineSlots)
        return -1;
    uint32_t run = (1u << count) - 1;
    for (int32_t start = 0; start + count <= kLineSlots; start++)
        if (((freeMask >> start) & run) == run)
            return start;
    return -1;
}

// Copies the leaf record's elements to the slots from `first` on.
void WriteElements(LayOutState& s, int32_t first, int32_t leafIndex)
{
    const KdTreeLeaf& leaf = s.leafs[leafIndex];
    s.copied[leafIndex] = first;
    for (int32_t i = 0; i < leaf.count; i++) {
        int32_t element = s.leafElements[leaf.first + i];
        SlotAt(s.lines, first + i) = { int32_t(uint32_t(element) | kKdWalkStamped), s.values[element] };
    }
}

// Writes the slot of a leaf or empty cell. The first time its leaf record
// is met, its elements take a free run of the line, or wait in `pending`
// for lines after it. Every element is marked stamped here;
// DropSingleStamps clears the marks it does not need.
void AddLeaf(LayOutState& s, int32_t line, int32_t position, int32_t ref, uint32_t& freeMask, PendingLeaf* pending,
             int32_t& pendingCount)
{
    int32_t slot = line * kLineSlots + position;
    if (ref == -1) {
        SlotAt(s.lines, slot) = { slot, kKdWalkLeaf };
        return;
    }
    int32_t leafIndex = -(ref + 2);
    const KdTreeLeaf& leaf = s.leafs[leafIndex];
    ASSERT(leaf.count >= 0 && leaf.count <= kKdTreeMaxLeafElements);
    uint32_t word = kKdWalkLeaf | (uint32_t(leaf.count) << 2);
    if (s.copied[leafIndex] >= 0 || leaf.count == 0) {
        SlotAt(s.lines, slot) = { s.copied[leafIndex] >= 0 ? s.copied[leafIndex] : slot, word };
        return;
    }
    int32_t start = FreeRun(freeMask, leaf.count);
    if (start < 0) {
        SlotAt(s.lines, slot) = { slot, word };
        pending[pendingCount++] = { slot, leafIndex };
        return;
    }
    freeMask &= ~(((1u << leaf.count) - 1) << start);
    WriteElements(s, line * kLineSlots + start, leafIndex);
    SlotAt(s.lines, slot) = { line * kLineSlots + start, word };
}

// Places the elements that found no room in their line in new lines right
// after it, one run after another.
void WritePending(LayOutState& s, const PendingLeaf* pending, int32_t pendingCount)
{
    int64_t total = 0;
    for (int32_t i = 0; i < pendingCount; i++)
        total += s.leafs[pending[i].leaf].count;
    if (total == 0)
        return;
    if (total > kMaxWalkSlots)
        FatalOutOfMemory();
    int32_t next = NewLines(s.lines, int32_t((total + kLineSlots - 1) / kLineSlots)) * kLineSlots;
    for (int32_t i = 0; i < pendingCount; i++) {
        int32_t leafIndex = pending[i].leaf;
        if (s.copied[leafIndex] < 0) {
            WriteElements(s, next, leafIndex);
            next += s.leafs[leafIndex].count;
        }
        SlotAt(s.lines, pending[i].slot).value = s.copied[leafIndex];
    }
}

// Fills a line from its roots: one root (a node's subtree three levels
// down, heap-ordered, or a leaf) or two leaf roots side by side. Then the
// lines of the nodes in its last level follow, each subtree before the
// next. Recursion is as deep as the tree, which Build and Read keep within
// kKdTreeMaxDepth.
void FillLine(LayOutState& s, int32_t line, int32_t first, int32_t second)
{
    int32_t refs[7];
    for (int32_t& ref : refs)
        ref = kNoRef;
    refs[0] = first;
    if (second != kNoRef)
        refs[1] = second;
    for (int32_t p = 0; p < 3; p++) {
        if (refs[p] >= 0) {
            refs[2 * p + 1] = s.nodes[refs[p]].left;
            refs[2 * p + 2] = s.nodes[refs[p]].right;
        }
    }
    uint32_t freeMask = 1u << 7;
    for (int32_t p = 0; p < 7; p++)
        if (refs[p] == kNoRef)
            freeMask |= 1u << p;
    PendingLeaf pending[7];
    int32_t pendingCount = 0;
    for (int32_t p = 0; p < 7; p++)
        if (refs[p] != kNoRef && refs[p] < 0)
            AddLeaf(s, line, p, refs[p], freeMask, pending, pendingCount);
    WritePending(s, pending, pendingCount);

    for (int32_t p = 0; p < 7; p++) {
        if (refs[p] == kNoRef || refs[p] < 0)
            continue;
        const KdTreeNode& node = s.nodes[refs[p]];
        int32_t bits;
        std::memcpy(&bits, &node.split, sizeof bits);
        int32_t slot = line * kLineSlots + p;
        if (p < 3) {
            SlotAt(s.lines, slot) = { bits, uint32_t(node.axis) | (uint32_t(line * kLineSlots + 2 * p + 1) << 3) };
        } else if (node.left < 0 && node.right < 0) {
            int32_t below = NewLines(s.lines, 1);
            SlotAt(s.lines, slot) = { bits, uint32_t(node.axis) | (uint32_t(below * kLineSlots) << 3) };
            FillLine(s, below, node.left, node.right);
        } else {
            int32_t below = NewLines(s.lines, 2);
            SlotAt(s.lines, slot) = { bits, uint32_t(node.axis) | 4u | (uint32_t(below * kLineSlots) << 3) };
            FillLine(s, below, node.left, kNoRef);
            FillLine(s, below + 1, node.right, kNoRef);
        }
    }
}

// Calls visit(element slot) for every element of every leaf the walk can
// reach, left subtree before right: a shared leaf record's elements once
// per cell.
template<class Slot, class Visit>
void VisitListed(Slot* slots, int32_t at, Visit& visit)
{
    while ((slots[at].word & 3) != kKdWalkLeaf) {
        VisitListed(slots, KdWalkBelow(slots[at].word), visit);
        at = KdWalkAbove(slots[at].word);
    }
    int32_t count = int32_t(slots[at].word >> 2);
    for (int32_t i = 0; i < count; i++)
        visit(slots[slots[at].value + i]);
}

template<class Lines, class Visit>
void ForEachListed(Lines& lines, Visit visit)
{
    if (lines.count > 0)
        VisitListed(lines.data[0].slots, 0, visit);
}

int32_t ElementOf(const KdTreeWalkSlot& slot)
{
    return int32_t(uint32_t(slot.value) & ~kKdWalkStamped);
}

void Count(uint8_t& count)
{
    if (count < 2)
        count++;
}

// Clears the stamp mark of every element that only one cell lists.
void DropSingleStamps(int32_t elementCount, Array<KdTreeWalkLine>& lines)
{
    Array<uint8_t> counts;
    counts.Resize(elementCount);
    if (elementCount > 0)
        std::memset(counts.data, 0, size_t(elementCount));
    ForEachListed(lines, [&counts](const KdTreeWalkSlot& slot) { Count(counts[ElementOf(slot)]); });
    ForEachListed(lines, [&counts](KdTreeWalkSlot& slot) {
        if (counts[ElementOf(slot)] == 1)
            slot.value = ElementOf(slot);
    });
}

} // namespace

void KdTreeWalkOrder(const Array<KdTreeWalkLine>& lines, int32_t elementCount, Array<int32_t>& order)
{
    Array<uint8_t> seen;
    seen.Resize(elementCount);
    if (elementCount > 0)
        std::memset(seen.data, 0, size_t(elementCount));
    order.count = 0;
    order.SetCapacity(elementCount);
    ForEachListed(lines, [&](const KdTreeWalkSlot& slot) {
        int32_t element = ElementOf(slot);
        if (!seen[element]) {
            seen[element] = 1;
            order.Add(element);
        }
    });
    for (int32_t element = 0; element < elementCount; element++)
        if (!seen[element])
            order.Add(element);
}

void LayOutKdTreeWalk(const Array<KdTreeNode>& nodes, const Array<KdTreeLeaf>& leafs,
                      const Array<int32_t>& leafElements, const uint32_t* values, int32_t elementCount,
                      Array<KdTreeWalkLine>& lines)
{
    lines.count = 0;
    if (nodes.count == 0) {
        lines.ShrinkToFit();
        return;
    }
    ASSERT(nodes.count <= kKdTreeMaxNodes);
    // About one line per two nodes and a slot per leaf element; the array
    // grows when the tree needs more.
    int64_t estimate = int64_t(nodes.count) / 2 + leafElements.count / kLineSlots + 1;
    lines.SetCapacity(int32_t(estimate < kMaxWalkSlots / kLineSlots ? estimate : kMaxWalkSlots / kLineSlots));
    Array<int32_t> copied;
    copied.Resize(leafs.count);
    for (int32_t& at : copied)
        at = -1;
    LayOutState state = { nodes, leafs, leafElements, values, copied, lines };
    FillLine(state, NewLines(lines, 1), 0, kNoRef);
    DropSingleStamps(elementCount, lines);
    lines.ShrinkToFit();
}

} // namespace Geom
