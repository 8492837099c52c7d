// BitArray: a set of small non-negative indices, one bit each. The map
// compiler keeps every leaf, zone and visibility set in one.
//
// Layout: {words, bitCount}; bit i is bit i % 64 of words[i / 64]. Bits past
// bitCount in the last word are not part of the set and carry no meaning.
// Index checks are ASSERTs (Debug and sanitizer builds).
//
// Stream form: u32 bit count, u32 byte count B (8 x the word count), then
// the words in order, each low byte first. Read takes the bit count from B
// alone (8 x B bits), so a set comes back with its bit count rounded up to
// whole words.
#pragma once

#include "Core/Containers/Array.h"

#include <cstdint>

class Stream;

class BitArray {
public:
    // ceil(n / 64) words, words added by growing are zero; bitCount = n.
    void Resize(int32_t n);
    int32_t Count() const { return bitCount; }
    int32_t WordCount() const { return words.Count(); }

    void Set(int32_t i)
    {
        ASSERT(i >= 0 && i < words.Count() * 64);
        words[i >> 6] |= uint64_t(1) << (i & 63);
    }
    void Clear(int32_t i)
    {
        ASSERT(i >= 0 && i < words.Count() * 64);
        words[i >> 6] &= ~(uint64_t(1) << (i & 63));
    }
    bool Test(int32_t i) const
    {
        ASSERT(i >= 0 && i < words.Count() * 64);
        return (words[i >> 6] >> (i & 63)) & 1;
    }
    // Sets bits first .. end - 1; nothing when first >= end.
    void SetRange(int32_t first, int32_t end);
    // Every word to zero; the size stays.
    void ClearAll();
    // Copies the words only: the bit count stays the caller's business.
    void CopyWords(const BitArray& other);
    // Word-wise AND over the words both sets have; this set's further words
    // become zero.
    void And(const BitArray& other);
    // Number of set bits in all words.
    int32_t PopCount() const;
    // The words as bytes, each word low byte first: bit k is bit k % 8 of
    // byte k / 8, and out holds 8 x the word count bytes.
    void ToBytes(Array<uint8_t>& out) const;

    // False at a short transfer. Read grows the set only by the bytes that
    // actually arrived, so a damaged byte count costs no more memory than
    // the data present.
    bool Write(Stream* stream) const;
    bool Read(Stream* stream);

    Array<uint64_t> words;
    int32_t bitCount = 0;
};
