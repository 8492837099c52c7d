// Layout of the heap's blocks, shared by the heap's own bodies
// (Core/Memory/Heap.cpp) and its report (Core/Diag/HeapReport.cpp, the
// statistics printing, block listing and validation); nothing else looks
// inside a block. Every function here expects the heap's mutex to be held.
//
// A block is a 16-byte header (payload size in 8-byte units with the used
// bit 63, then the previous block of the segment, null for the first) and its
// payload; the next block starts right behind the payload, and each segment
// ends in an 8-byte end marker of all ones. A free block that is filed in a
// size-class list keeps its list links in its first 16 payload bytes.
#pragma once

#include <atomic>
#include <cstdint>

// Heap::BlockHeader.
struct HeapBlockHeader {
    uint64_t sizeWord;      // payload size in 8-byte units; bit 63 set while in use
    HeapBlockHeader* prev;  // previous block of the segment, null for the first
};
static_assert(sizeof(HeapBlockHeader) == 16, "block header is 16 bytes");

namespace HeapBlock {

using Block = HeapBlockHeader;

constexpr uint64_t kUsedBit = 1ull << 63;
constexpr uint64_t kEndMarker = ~0ull;
constexpr uint64_t kHeaderSize = 16;
constexpr uint64_t kEndMarkerSize = 8;
// Free blocks with a smaller payload have no room for the list links.
constexpr uint64_t kMinFiledPayload = 16;

// Links of a filed free block, kept in its first 16 payload bytes.
struct FreeLinks {
    Block* next;
    Block* prev;
};

inline uint64_t PayloadSize(const Block* block) { return (block->sizeWord & ~kUsedBit) * 8; }
inline bool IsUsed(const Block* block) { return (block->sizeWord & kUsedBit) != 0; }
inline void SetPayloadSize(Block* block, uint64_t bytes) { block->sizeWord = (block->sizeWord & kUsedBit) | (bytes / 8); }
inline unsigned char* PayloadOf(Block* block) { return reinterpret_cast<unsigned char*>(block + 1); }
inline Block* HeaderOf(const void* payload) { return const_cast<Block*>(static_cast<const Block*>(payload) - 1); }
inline FreeLinks* LinksOf(Block* block) { return reinterpret_cast<FreeLinks*>(PayloadOf(block)); }
inline uintptr_t Address(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

// A used block's size word may be read without the heap's mutex (by the
// thread freeing it) while another thread, under the mutex, grows it by the
// 8 bytes of an alignment gap or a joined end marker: both sides are atomic.
inline uint64_t LoadPayloadSize(Block* block)
{
    return (std::atomic_ref(block->sizeWord).load(std::memory_order_relaxed) & ~kUsedBit) * 8;
}
inline void GrowUsedBlockByEight(Block* block)
{
    std::atomic_ref(block->sizeWord).store(block->sizeWord + 1, std::memory_order_relaxed);
}

// The block behind this one, or null at the segment's end marker.
inline Block* NextBlock(Block* block)
{
    Block* next = reinterpret_cast<Block*>(PayloadOf(block) + PayloadSize(block));
    return next->sizeWord == kEndMarker ? nullptr : next;
}

} // namespace HeapBlock
