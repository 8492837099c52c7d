#include "Core/Compress/Checksum.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

static constexpr uint32_t kCrc32Polynomial = 0xEDB88320;

// Adler-32 sums this many bytes before reducing: the most for which the sum
// of sums cannot overflow 32 bits, even from unreduced start values.
static constexpr uint32_t kAdlerBlock = 5552;
static constexpr uint32_t kAdlerModulus = 65521;

struct Crc32Table {
    uint32_t entries[256];
};

static constexpr Crc32Table MakePublishedTable()
{
    Crc32Table table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 1) ? (value >> 1) ^ kCrc32Polynomial : value >> 1;
        table.entries[i] = value;
    }
    return table;
}

static constexpr Crc32Table kTable0 = MakePublishedTable();
static_assert(kTable0.entries[1] == 0x77073096, "CRC-32 table differs from the published one");

const uint32_t* const g_crc32Table = kTable0.entries;

// s_derived[k][i] is the CRC-32 step of byte i followed by k + 1 zero bytes:
// with them one step consumes a whole 32-bit word. Written once by
// InitChecksumTables, read-only afterwards.
static uint32_t s_derived[3][256];

void InitChecksumTables()
{
    const uint32_t* t0 = kTable0.entries;
    for (int i = 0; i < 256; ++i) {
        uint32_t value = t0[i];
        for (int k = 0; k < 3; ++k) {
            value = (value >> 8) ^ t0[value & 0xFF];
            s_derived[k][i] = value;
        }
    }
}

static uint32_t Crc32Byte(uint32_t value, uint8_t byte)
{
    return (value >> 8) ^ kTable0.entries[(value ^ byte) & 0xFF];
}

static uint32_t Crc32Word(uint32_t value, const uint8_t* bytes)
{
    const uint32_t* t1 = s_derived[0];
    const uint32_t* t2 = s_derived[1];
    const uint32_t* t3 = s_derived[2];
    uint32_t word = value ^ (uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                             uint32_t(bytes[3]) << 24);
    return t3[word & 0xFF] ^ t2[(word >> 8) & 0xFF] ^ t1[(word >> 16) & 0xFF] ^ kTable0.entries[word >> 24];
}

uint32_t Crc32Update(const void* data, size_t length, uint32_t crc)
{
    if (!data)
        return crc;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    uint32_t value = ~crc;

    size_t misalignment = (4 - (reinterpret_cast<uintptr_t>(bytes) & 3)) & 3;
    if (length >= misalignment + 4) {
        for (; misalignment > 0; --misalignment, --length)
            value = Crc32Byte(value, *bytes++);
        for (; length >= 4; length -= 4, bytes += 4)
            value = Crc32Word(value, bytes);
    }
    for (; length > 0; --length)
        value = Crc32Byte(value, *bytes++);
    return ~value;
}

#if defined(__SSE2__)
static uint32_t LaneSum(__m128i v)
{
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return uint32_t(_mm_cvtsi128_si32(v));
}

// The whole 16-byte pieces of up to kAdlerBlock bytes, sixteen bytes a step:
// over a piece x0..x15, a grows by the sum of the bytes and b by 16 a plus
// the bytes weighted 16 down to 1. Returns the bytes consumed.
static size_t Adler32SumPieces(const uint8_t* bytes, size_t length, uint32_t& a, uint32_t& b)
{
    size_t pieces = length / 16;
    if (pieces == 0)
        return 0;
    const __m128i zero = _mm_setzero_si128();
    const __m128i weightsLow = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
    const __m128i weightsHigh = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    __m128i sums = zero, earlier = zero, weighted = zero;
    for (size_t i = 0; i < pieces; i++) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * i));
        earlier = _mm_add_epi32(earlier, sums);
        sums = _mm_add_epi32(sums, _mm_sad_epu8(x, zero));
        weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(x, zero), weightsLow));
        weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(x, zero), weightsHigh));
    }
    // Within a block the true sums stay below 2^32, so wrapping in between
    // does not matter.
    uint32_t n = uint32_t(16 * pieces);
    b += n * a + 16 * LaneSum(earlier) + LaneSum(weighted);
    a += LaneSum(sums);
    return n;
}
#endif

// Sums up to kAdlerBlock bytes without reducing.
static void Adler32Sum(const uint8_t* bytes, size_t length, uint32_t& a, uint32_t& b)
{
#if defined(__SSE2__)
    size_t done = Adler32SumPieces(bytes, length, a, b);
    bytes += done;
    length -= done;
#endif
    for (; length >= 4; length -= 4, bytes += 4) {
        a += bytes[0];
        b += a;
        a += bytes[1];
        b += a;
        a += bytes[2];
        b += a;
        a += bytes[3];
        b += a;
    }
    for (; length > 0; --length) {
        a += *bytes++;
        b += a;
    }
}

uint32_t Adler32(const void* data, size_t length, uint32_t adler)
{
    if (!data)
        return adler;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    uint32_t a = adler & 0xFFFF;
    uint32_t b = adler >> 16;
    while (length > 0) {
        size_t block = length < kAdlerBlock ? length : kAdlerBlock;
        Adler32Sum(bytes, block, a, b);
        a %= kAdlerModulus;
        b %= kAdlerModulus;
        bytes += block;
        length -= block;
    }
    return a | (b << 16);
}
