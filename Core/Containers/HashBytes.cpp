#include "Core/Containers/HashBytes.h"

#include <cstring>

// Gathers the last 1 to 3 bytes into a little-endian word.
static uint32_t ReadTail(const uint8_t* bytes, uint32_t tailLength)
{
    uint32_t k = 0;
    for (uint32_t b = 0; b < tailLength; b++)
        k |= uint32_t(bytes[b]) << (8 * b);
    return k;
}

static uint32_t FinishWithTail(uint32_t h, const uint8_t* tail, size_t tailLength)
{
    if (tailLength != 0)
        h = HashDetail::MixTail(h, ReadTail(tail, uint32_t(tailLength)), uint32_t(tailLength));
    return HashDetail::Finish(h);
}

// Little-endian word at any address; memcpy compiles to one load here.
static uint32_t LoadWord(const uint8_t* p)
{
    uint32_t k;
    std::memcpy(&k, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    k = __builtin_bswap32(k);
#endif
    return k;
}

uint32_t HashBytesSeeded(const void* data, size_t length, uint32_t seed)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    uint32_t h = seed ^ HashDetail::kSeedMix;
    size_t blocks = length / 4;
    for (size_t i = 0; i < blocks; i++)
        h = HashDetail::MixBlock(h, LoadWord(bytes + 4 * i));
    return FinishWithTail(h, bytes + 4 * blocks, length & 3);
}

uint32_t HashBytes(const void* data, size_t length) { return HashBytesSeeded(data, length, 0); }

// The 2-aligned path reads through memcpy from a pointer promised to be
// aligned: one plain load each, without breaking the aliasing rules.
static uint32_t LoadHalf(const uint8_t* p)
{
    uint16_t half;
    std::memcpy(&half, __builtin_assume_aligned(p, 2), 2);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    half = __builtin_bswap16(half);
#endif
    return half;
}

static uint32_t HashAligned2(const uint8_t* bytes, size_t length)
{
    uint32_t h = HashDetail::kSeedMix;
    size_t blocks = length / 4;
    for (size_t i = 0; i < blocks; i++)
        h = HashDetail::MixBlock(h, LoadHalf(bytes + 4 * i) | LoadHalf(bytes + 4 * i + 2) << 16);
    return FinishWithTail(h, bytes + 4 * blocks, length & 3);
}

static uint32_t HashByteWise(const uint8_t* bytes, size_t length)
{
    uint32_t h = HashDetail::kSeedMix;
    size_t blocks = length / 4;
    for (size_t i = 0; i < blocks; i++) {
        const uint8_t* p = bytes + 4 * i;
        h = HashDetail::MixBlock(h, uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    }
    return FinishWithTail(h, bytes + 4 * blocks, length & 3);
}

uint32_t HashBytesUnaligned(const void* data, size_t length)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    uintptr_t address = reinterpret_cast<uintptr_t>(data);
    if ((address & 3) == 0)
        return HashBytesSeeded(__builtin_assume_aligned(bytes, 4), length, 0);
    if ((address & 1) == 0)
        return HashAligned2(bytes, length);
    return HashByteWise(bytes, length);
}

bool WildcardMatch(const char* text, const char* pattern)
{
    // Literal prefix up to the first star.
    while (*text && *pattern != '*') {
        if (*pattern != *text && *pattern != '?')
            return false;
        text++;
        pattern++;
    }

    // Backtracking over the latest star: on a mismatch the star swallows one
    // more text byte and the pattern behind it is tried again.
    const char* behindStar = nullptr;
    const char* retry = nullptr;
    while (*text) {
        if (*pattern == '*') {
            pattern++;
            behindStar = pattern;
            retry = text + 1;
        } else if (*pattern == *text || *pattern == '?') {
            pattern++;
            text++;
        } else if (behindStar) {
            pattern = behindStar;
            text = retry++;
        } else {
            break;
        }
    }

    while (*pattern == '*')
        pattern++;
    return *text == 0 && *pattern == 0;
}

size_t StrLen(const char* text) { return text ? std::strlen(text) : 0; }
