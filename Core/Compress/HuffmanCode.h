// HuffmanCode: a prefix code of the Deflate encoder (up to 288 symbols).
// Build turns symbol counts into code lengths no longer than a limit (15 for
// literal/length and distance codes, 7 for the code-length code); AssignCodes
// then gives every symbol its canonical code, stored with its bits reversed so
// that an LSB-first bit writer can send it as one value.
//
// Build always yields at least two used symbols (a lone symbol gets a
// neighbour), so every code it makes is complete and decodable. Not thread-safe;
// each encoder owns its codes.
#pragma once

#include <cstdint>

// A symbol taking part in the code tree, ordered by (count, symbol).
struct HuffmanLeaf {
    uint32_t count;
    int32_t symbol;
    int32_t node;
};

// A leaf with its code length, ordered by the length, for the length limiter.
struct HuffmanLengthItem {
    uint16_t leaf;
    uint8_t length;
    uint8_t spare;
};

struct HuffmanSymbol {
    uint16_t code;  // bits reversed: the first bit to send is bit 0
    uint8_t length; // 0: the symbol has no code
    uint8_t spare;
};

class HuffmanCode {
public:
    static constexpr int32_t kMaxSymbols = 288;
    static constexpr int32_t kMaxLength = 15;

    // Sets the code lengths of symbols 0 .. n-1 from their counts, none longer
    // than limit; symbols with count 0 get length 0 (unless one is added as the
    // partner of a lone symbol). n must be 2 to kMaxSymbols.
    void Build(const uint32_t* counts, int32_t n, int32_t limit);

    // Canonical codes from the lengths of symbols 0 .. n-1. False when a length
    // exceeds 15 or the lengths over-fill the code space.
    bool AssignCodes(int32_t n);

    HuffmanSymbol symbols[kMaxSymbols];
};

// The orders the builder sorts by.
inline bool HuffmanLeafLess(const HuffmanLeaf& a, const HuffmanLeaf& b)
{
    return a.count != b.count ? a.count < b.count : a.symbol < b.symbol;
}

inline bool HuffmanLengthLess(const HuffmanLengthItem& a, const HuffmanLengthItem& b) { return a.length < b.length; }
