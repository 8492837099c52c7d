// What the encoder's block writer and its two parsers share: the match
// length of two byte runs, the forward copy of a match's bytes, and the code tables of Deflate (RFC 1951): length codes 257-285 and distance codes 0-29 with
// their bases and extra bits, lookups from a length or distance to its
// code, and the extra bits of the code-length code's repeat symbols.
#pragma once

#include <cstdint>
#include <cstring>

namespace DeflateCodes {

inline uint16_t Load16(const uint8_t* p)
{
    uint16_t value;
    std::memcpy(&value, p, 2);
    return value;
}

inline uint32_t Load32(const uint8_t* p)
{
    uint32_t value;
    std::memcpy(&value, p, 4);
    return value;
}

// Number of equal leading bytes of a and b, at most limit.
inline int32_t MatchLength(const uint8_t* a, const uint8_t* b, int32_t limit)
{
    int32_t length = 0;
    while (length + 8 <= limit) {
        uint64_t x;
        uint64_t y;
        std::memcpy(&x, a + length, 8);
        std::memcpy(&y, b + length, 8);
        if (x != y)
            return length + (__builtin_ctzll(x ^ y) >> 3);
        length += 8;
    }
    while (length < limit && a[length] == b[length])
        length++;
    return length;
}

// Copies length bytes forwards from in to out as a byte-by-byte copy would,
// so an overlapping source repeats what was just written, and writes no
// byte outside out[0, length): around both, the caller's ring holds history
// still in use. Eight bytes go at a time where every byte read is final
// before it is read: a source at least 8 bytes behind, or one ahead.
inline void CopyMatchBytes(uint8_t* out, const uint8_t* in, uint32_t length)
{
    uint32_t i = 0;
    if (in > out || in + 8 <= out) {
        for (; i + 8 <= length; i += 8) {
            uint64_t chunk;
            std::memcpy(&chunk, in + i, 8);
            std::memcpy(out + i, &chunk, 8);
        }
    } else if (in + 1 == out) {
        std::memset(out, in[0], length);
        return;
    }
    for (; i < length; i++)
        out[i] = in[i];
}

struct CodeTables {
    uint16_t lengthBase[29];
    uint8_t lengthExtra[29];
    uint8_t lengthCode[256]; // by length - 3
    uint16_t distanceBase[30];
    uint8_t distanceExtra[30];
    uint8_t distanceShort[256]; // by distance - 1, for distances up to 256
    uint8_t distanceLong[256];  // by (distance - 1) >> 7, for longer ones
};

constexpr CodeTables MakeCodeTables()
{
    CodeTables t{};
    int32_t base = 3;
    for (int32_t c = 0; c < 28; c++) {
        t.lengthExtra[c] = uint8_t(c < 8 ? 0 : (c - 4) / 4);
        t.lengthBase[c] = uint16_t(base);
        for (int32_t i = 0; i < (1 << t.lengthExtra[c]); i++)
            if (base - 3 + i < 256)
                t.lengthCode[base - 3 + i] = uint8_t(c);
        base += 1 << t.lengthExtra[c];
    }
    t.lengthExtra[28] = 0;
    t.lengthBase[28] = 258;
    t.lengthCode[255] = 28;

    base = 1;
    for (int32_t c = 0; c < 30; c++) {
        t.distanceExtra[c] = uint8_t(c < 4 ? 0 : (c - 2) / 2);
        t.distanceBase[c] = uint16_t(base);
        for (int32_t i = 0; i < (1 << t.distanceExtra[c]); i++) {
            int32_t d = base - 1 + i;
            if (d < 256)
                t.distanceShort[d] = uint8_t(c);
            else
                t.distanceLong[d >> 7] = uint8_t(c);
        }
        base += 1 << t.distanceExtra[c];
    }
    return t;
}

inline constexpr CodeTables kCodes = MakeCodeTables();
static_assert(kCodes.lengthBase[27] == 227 && kCodes.distanceBase[29] == 24577, "Deflate code tables");

inline int32_t LengthCode(int32_t length) { return kCodes.lengthCode[length - 3]; }

inline int32_t DistanceCode(int32_t distance)
{
    return distance <= 256 ? kCodes.distanceShort[distance - 1] : kCodes.distanceLong[(distance - 1) >> 7];
}

// Bits of a match beyond its two codes.
inline int32_t MatchExtraBits(int32_t lengthCode, int32_t distanceCode)
{
    return kCodes.lengthExtra[lengthCode] + kCodes.distanceExtra[distanceCode];
}

inline constexpr uint8_t kRunExtraBits[19] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};

} // namespace DeflateCodes
