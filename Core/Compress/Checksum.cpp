#include "Core/Compress/Checksum.h"

#include <emmintrin.h>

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

// Sums up to kAdlerBlock bytes without reducing, one byte at a time.
static void Adler32Sum(const uint8_t* bytes, size_t length, uint32_t& a, uint32_t& b)
{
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

// The same sums over a multiple of 32 bytes (at most kAdlerBlock), 32 at a
// time. Of n bytes after the start values, byte i adds (n - i) times itself
// to B: each 32-byte piece adds its bytes weighted 32 down to 1, and 32
// times the bytes of every piece before it, which collect in `before`.
// Every lane stays below the scalar sums, so the block bound holds for it.
static void Adler32SumWide(const uint8_t* bytes, size_t length, uint32_t& a, uint32_t& b)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i weights0 = _mm_set_epi16(25, 26, 27, 28, 29, 30, 31, 32);
    const __m128i weights1 = _mm_set_epi16(17, 18, 19, 20, 21, 22, 23, 24);
    const __m128i weights2 = _mm_set_epi16(9, 10, 11, 12, 13, 14, 15, 16);
    const __m128i weights3 = _mm_set_epi16(1, 2, 3, 4, 5, 6, 7, 8);
    __m128i sum = zero, weighted = zero, before = zero;
    b += uint32_t(length) * a;
    for (; length >= 32; length -= 32, bytes += 32) {
        __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
        __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16));
        before = _mm_add_epi32(before, sum);
        sum = _mm_add_epi32(sum, _mm_add_epi32(_mm_sad_epu8(low, zero), _mm_sad_epu8(high, zero)));
        weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(low, zero), weights0));
        weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(low, zero), weights1));
        weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(high, zero), weights2));
        weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(high, zero), weights3));
    }
    weighted = _mm_add_epi32(weighted, _mm_slli_epi32(before, 5));
    uint32_t lanes[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), sum);
    a += lanes[0] + lanes[2]; // the byte sums sit in the low words of the two halves
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), weighted);
    b += lanes[0] + lanes[1] + lanes[2] + lanes[3];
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
        size_t wide = block & ~size_t(31);
        Adler32SumWide(bytes, wide, a, b);
        Adler32Sum(bytes + wide, block - wide, a, b);
        a %= kAdlerModulus;
        b %= kAdlerModulus;
        bytes += block;
        length -= block;
    }
    return a | (b << 16);
}
