// The one 32-bit byte hash of the system, and two byte-level text helpers.
// Strings cache this hash, string views carry it, and the name table and
// every text-keyed hash map index with it, so its values are fixed: the empty
// input hashes to 0x424C5FBF and "abc" to 0x505EED4D, at any address.
// HashBytesConst is the same function usable at compile time, so literal
// views arrive with their hash already filled in.
#pragma once

#include <cstddef>
#include <cstdint>

namespace HashDetail {

constexpr uint32_t kSeedMix = 0x53A28FC9u;
constexpr uint32_t kMulA = 0xDB91908Du;
constexpr uint32_t kMulB = 0x6BE5BE6Fu;

constexpr uint32_t Rotl(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

// Mixes one little-endian 32-bit block into the running hash.
constexpr uint32_t MixBlock(uint32_t h, uint32_t k)
{
    k *= kMulA;
    k = Rotl(k, 15);
    k = (k * kMulB) ^ kSeedMix;
    h -= k;
    return Rotl(h, 16) * 3u;
}

// Mixes the last 1 to 3 bytes, already gathered into a little-endian word.
constexpr uint32_t MixTail(uint32_t h, uint32_t k, uint32_t tailLength)
{
    return MixBlock(h, k ^ (tailLength * kSeedMix));
}

constexpr uint32_t Finish(uint32_t h)
{
    h ^= h >> 15;
    h *= kMulA;
    h ^= h >> 16;
    h *= kMulB;
    h ^= h >> 17;
    return h;
}

} // namespace HashDetail

uint32_t HashBytesSeeded(const void* data, size_t length, uint32_t seed);
uint32_t HashBytes(const void* data, size_t length);

// Reads 4-byte words when the input is 4-aligned, 16-bit halves when it is
// 2-aligned and single bytes otherwise; the value equals HashBytes.
uint32_t HashBytesUnaligned(const void* data, size_t length);

// Compile-time form for literal text; the same value as HashBytesSeeded.
constexpr uint32_t HashBytesConst(const char* text, size_t length, uint32_t seed = 0)
{
    uint32_t h = seed ^ HashDetail::kSeedMix;
    size_t i = 0;
    for (; i + 4 <= length; i += 4) {
        uint32_t k = uint32_t(uint8_t(text[i])) | uint32_t(uint8_t(text[i + 1])) << 8 |
                     uint32_t(uint8_t(text[i + 2])) << 16 | uint32_t(uint8_t(text[i + 3])) << 24;
        h = HashDetail::MixBlock(h, k);
    }
    uint32_t tail = uint32_t(length - i);
    if (tail != 0) {
        uint32_t k = 0;
        for (uint32_t b = 0; b < tail; b++)
            k |= uint32_t(uint8_t(text[i + b])) << (8 * b);
        h = HashDetail::MixTail(h, k, tail);
    }
    return HashDetail::Finish(h);
}

// Byte-wise, case-sensitive match of a whole zero-terminated text against a
// pattern where '*' matches any run of bytes and '?' exactly one byte.
bool WildcardMatch(const char* text, const char* pattern);

// Length of a zero-terminated text; 0 for a null pointer.
size_t StrLen(const char* text);
