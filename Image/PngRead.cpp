#include "Image/PngRead.h"

#include "Core/Base/ByteOrder.h"
#include "Core/Compress/Checksum.h"
#include "Core/Compress/Inflate.h"
#include "Core/Diag/Profile.h"
#include "Core/IO/Stream.h"
#include "Image/Bitmap.h"
#include "Image/PngFormat.h"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace {


// Chunk types are compared as big-endian words with bit 5 of every byte
// cleared, so that letter case does not matter.
constexpr uint32_t ChunkType(const char (&name)[5])
{
    return uint32_t(uint8_t(name[0])) << 24 | uint32_t(uint8_t(name[1])) << 16 | uint32_t(uint8_t(name[2])) << 8 |
           uint32_t(uint8_t(name[3]));
}
constexpr uint32_t kCaseBits = 0x20202020;
constexpr uint32_t kAncillaryBit = 0x20000000; // bit 5 of the first byte
constexpr uint32_t kReservedBit = 0x00002000;  // bit 5 of the third byte
constexpr uint32_t kTypeIHDR = ChunkType("IHDR");
constexpr uint32_t kTypePLTE = ChunkType("PLTE");
constexpr uint32_t kTypeIDAT = ChunkType("IDAT");
constexpr uint32_t kTypeIEND = ChunkType("IEND");
constexpr uint32_t kTypeTRNS = ChunkType("TRNS");

constexpr int32_t kHeaderSize = 13;
constexpr int32_t kMaxPaletteBytes = 768;
// Chunk data that is not kept passes through a buffer of this size.
constexpr int32_t kSkipPiece = 8192;
// The inflated image data grows in steps of at least this many bytes, and
// never past what the scanlines need.
constexpr int32_t kInflateStep = 262144;
// Inflated data past the scanlines is decoded only to check the Adler-32,
// and only up to as much again as the scanlines plus this: more is taken
// for damage, so that a small file cannot keep the reader inflating.
constexpr int64_t kMaxSurplus = 1 << 20;
// Inflated scanlines, raw samples and bitmaps are byte arrays with signed
// 32-bit counts: larger images are refused before anything is inflated.
constexpr int64_t kMaxBytes = INT32_MAX;

// Adam7 passes 1-7, then the one pass of a non-interlaced image.
struct PassRecord {
    int32_t x0;
    int32_t y0;
    int32_t dx;
    int32_t dy;
};
const PassRecord kPasses[8] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                               {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}, {0, 0, 1, 1}};

struct ChunkHeader {
    uint32_t length;
    uint32_t type; // as stored
};

// The IHDR fields, in file order.
struct PngHeader {
    uint32_t width;
    uint32_t height;
    uint8_t bitDepth;
    uint8_t colorType;
    uint8_t compression;
    uint8_t filter;
    uint8_t interlace;
};

// What the chunks before IEND said about the pixels besides the header.
struct PngPalette {
    uint32_t entries[256]; // 0xAARRGGBB; entries past count stay 0
    int32_t count;
    uint16_t key[3];       // R, G, B; a grey key in all three
    bool hasKey;
};

uint32_t TypeCrc(uint32_t type)
{
    uint8_t bytes[4] = {uint8_t(type >> 24), uint8_t(type >> 16), uint8_t(type >> 8), uint8_t(type)};
    return Crc32Update(bytes, 4, 0);
}

// Length and type; a length that is negative as a signed number fails.
bool ReadChunkHeader(Stream* stream, ChunkHeader& header)
{
    uint8_t bytes[8];
    if (!stream->ReadExact(bytes, 8))
        return false;
    header.length = LoadBig32(bytes);
    header.type = LoadBig32(bytes + 4);
    return header.length <= uint32_t(INT32_MAX);
}

bool CheckCrc(Stream* stream, uint32_t crc)
{
    uint8_t bytes[4];
    return stream->ReadExact(bytes, 4) && LoadBig32(bytes) == crc;
}

// Reads a chunk's data and its CRC. The first keepCapacity bytes land in
// kept; the rest only pass through a small buffer on their way to the CRC.
bool ReadChunkBody(Stream* stream, const ChunkHeader& header, uint8_t* kept, int32_t keepCapacity)
{
    uint32_t crc = TypeCrc(header.type);
    int32_t keep = int32_t(std::min<uint32_t>(header.length, uint32_t(keepCapacity)));
    if (!stream->ReadExact(kept, keep))
        return false;
    crc = Crc32Update(kept, size_t(keep), crc);
    uint8_t piece[kSkipPiece];
    for (uint32_t left = header.length - uint32_t(keep); left > 0;) {
        int32_t take = int32_t(std::min<uint32_t>(left, kSkipPiece));
        if (!stream->ReadExact(piece, take))
            return false;
        crc = Crc32Update(piece, size_t(take), crc);
        left -= uint32_t(take);
    }
    return CheckCrc(stream, crc);
}

// The data of one run of consecutive IDAT chunks as a single stream for the
// decoder to pull from. Each chunk's CRC is checked once its data has been
// read. The run ends at the first chunk of another type, whose header is
// kept for the chunk loop.
class IdatSource : public Stream {
public:
    IdatSource(Stream* file, const ChunkHeader& first)
        : file(file), remaining(first.length), crc(TypeCrc(first.type)), ended(false), failed(false), next{0, 0}
    {
    }

    bool Read(void* buffer, int32_t size, int32_t& bytesRead) override
    {
        bytesRead = 0;
        uint8_t* out = static_cast<uint8_t*>(buffer);
        while (size > 0 && !failed) {
            if (remaining == 0) {
                if (ended)
                    return true;
                if (!NextChunk())
                    failed = true;
                continue;
            }
            int32_t take = int32_t(std::min<uint32_t>(remaining, uint32_t(size)));
            if (!file->ReadExact(out, take)) {
                failed = true;
                break;
            }
            crc = Crc32Update(out, size_t(take), crc);
            remaining -= uint32_t(take);
            out += take;
            size -= take;
            bytesRead += take;
        }
        return !failed;
    }

    int32_t GetFlags() override { return kStreamOpen | kStreamReadable; }

    // Reads what is left of the run: data past the end of the zlib stream
    // is allowed and ignored.
    bool SkipRest()
    {
        uint8_t piece[kSkipPiece];
        int32_t got = 0;
        do {
            if (!Read(piece, kSkipPiece, got))
                return false;
        } while (got > 0);
        return true;
    }

    Stream* file;
    uint32_t remaining; // data bytes left in the current chunk
    uint32_t crc;
    bool ended;
    bool failed;
    ChunkHeader next; // the chunk after the run, once ended

private:
    // The current chunk's CRC, then the next header: another IDAT goes on
    // with the run, anything else ends it.
    bool NextChunk()
    {
        if (!CheckCrc(file, crc) || !ReadChunkHeader(file, next))
            return false;
        if ((next.type & ~kCaseBits) != kTypeIDAT) {
            ended = true;
            return true;
        }
        if (next.type & kReservedBit)
            return false;
        remaining = next.length;
        crc = TypeCrc(next.type);
        return true;
    }
};

int32_t ChannelCount(int32_t colorType)
{
    switch (colorType) {
    case 0:
    case 3:
        return 1;
    case 2:
        return 3;
    case 4:
        return 2;
    case 6:
        return 4;
    default:
        return 0;
    }
}

// Bytes per pixel of the scanline code: a palette index counts one byte
// whatever the depth, and so does a grey sample below 8 bits.
int32_t BytesPerPixel(const PngHeader& header)
{
    int32_t sampleBytes = header.bitDepth < 8 ? 1 : header.bitDepth / 8;
    return header.colorType == 3 ? 1 : ChannelCount(header.colorType) * sampleBytes;
}

struct PassSize {
    int32_t width;
    int32_t height;
    int64_t rowBytes; // without the filter-type byte
};

// The size of a pass, or false when the pass has no pixels.
bool GetPassSize(const PngHeader& header, const PassRecord& pass, PassSize& size)
{
    int64_t width = header.width;
    int64_t height = header.height;
    if (pass.x0 >= width || pass.y0 >= height)
        return false;
    size.width = int32_t(std::max<int64_t>(1, (width - pass.x0 + pass.dx - 1) / pass.dx));
    size.height = int32_t(std::max<int64_t>(1, (height - pass.y0 + pass.dy - 1) / pass.dy));
    if (header.bitDepth < 8)
        size.rowBytes = (int64_t(size.width) * header.bitDepth + 7) / 8;
    else
        size.rowBytes = int64_t(size.width) * BytesPerPixel(header);
    return true;
}

int32_t FirstPass(const PngHeader& header) { return header.interlace ? 0 : 7; }
int32_t EndPass(const PngHeader& header) { return header.interlace ? 7 : 8; }

// The inflated bytes the passes read, or -1 when they exceed the bound.
// Each factor is bounded before it is multiplied, so 64 bits never wrap.
int64_t ScanlineBytes(const PngHeader& header)
{
    int64_t total = 0;
    for (int32_t p = FirstPass(header); p < EndPass(header); p++) {
        PassSize size;
        if (!GetPassSize(header, kPasses[p], size))
            continue;
        if (size.rowBytes + 1 > kMaxBytes)
            return -1;
        total += (size.rowBytes + 1) * size.height;
        if (total > kMaxBytes)
            return -1;
    }
    return total;
}

bool ParseHeader(const uint8_t* bytes, PngHeader& header)
{
    header.width = LoadBig32(bytes);
    header.height = LoadBig32(bytes + 4);
    header.bitDepth = bytes[8];
    header.colorType = bytes[9];
    header.compression = bytes[10];
    header.filter = bytes[11];
    header.interlace = bytes[12];
    if (header.width >= 0x7FFFFFFFu || header.height >= 0x7FFFFFFFu)
        return false;
    int32_t depth = header.bitDepth;
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16)
        return false;
    switch (header.colorType) {
    case 0:
        break;
    case 3:
        if (depth > 8)
            return false;
        break;
    case 2:
    case 4:
    case 6:
        if (depth < 8)
            return false;
        break;
    default:
        return false;
    }
    return header.compression == 0 && header.filter == 0 && header.interlace <= 1;
}

// The image must fit the arrays it is decoded into: the inflated scanlines,
// then the bitmap's pixels or the raw record's samples.
bool HeaderFitsMemory(const PngHeader& header, bool toBitmap)
{
    int64_t pixels = int64_t(header.width) * int64_t(header.height);
    int64_t elements = toBitmap ? pixels : pixels * BytesPerPixel(header);
    return ScanlineBytes(header) >= 0 && elements <= kMaxBytes;
}

bool ReadPalette(Stream* stream, const ChunkHeader& chunk, const PngHeader& header, PngPalette& palette)
{
    if (chunk.length > uint32_t(kMaxPaletteBytes) || chunk.length % 3 != 0 || header.colorType == 0 ||
        header.colorType == 4)
        return false;
    uint8_t bytes[kMaxPaletteBytes];
    if (!ReadChunkBody(stream, chunk, bytes, kMaxPaletteBytes))
        return false;
    palette.count = int32_t(chunk.length / 3);
    for (int32_t i = 0; i < palette.count; i++) {
        const uint8_t* rgb = bytes + 3 * i;
        palette.entries[i] = 0xFF000000u | uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
    }
    return true;
}

bool ReadTransparency(Stream* stream, const ChunkHeader& chunk, const PngHeader& header, PngPalette& palette)
{
    if (header.colorType == 4 || header.colorType == 6)
        return false;
    if (header.colorType == 3 && chunk.length > uint32_t(palette.count))
        return false;
    uint8_t bytes[256];
    if (!ReadChunkBody(stream, chunk, bytes, 256))
        return false;
    if (header.colorType == 3) {
        for (uint32_t i = 0; i < chunk.length; i++)
            palette.entries[i] = (palette.entries[i] & 0x00FFFFFFu) | uint32_t(bytes[i]) << 24;
        return true;
    }
    if (header.colorType == 0) {
        if (chunk.length < 2)
            return false;
        uint16_t grey = LoadBig16(bytes);
        palette.key[0] = palette.key[1] = palette.key[2] = grey;
    } else {
        if (chunk.length < 6)
            return false;
        for (int32_t c = 0; c < 3; c++)
            palette.key[c] = LoadBig16(bytes + 2 * c);
    }
    palette.hasKey = true;
    return true;
}

// Inflates the run of IDAT chunks that starts with `first`, keeping the
// first `needed` bytes. The inflated array grows only as real output
// arrives. The rest of the zlib stream is decoded into a scratch buffer so
// that its Adler-32 is still checked (up to the bound above). Afterwards `next` is the header of
// the chunk that follows the run.
bool InflateImageData(Stream* stream, const ChunkHeader& first, int64_t needed, Array<uint8_t>& inflated,
                      ChunkHeader& next)
{
    IdatSource source(stream, first);
    Inflate inflate(&source, nullptr);
    inflate.SetFormat(Inflate::kFormatZlib);
    int32_t want = int32_t(needed);
    int32_t have = 0;
    inflated.Resize(0);
    while (have < want) {
        int32_t capacity = int32_t(std::min<int64_t>(want, std::max<int64_t>(kInflateStep, int64_t(have) * 2)));
        inflated.SetCapacity(capacity);
        inflated.Resize(capacity);
        int32_t got = 0;
        if (!inflate.Read(inflated.Data() + have, capacity - have, got))
            return false;
        have += got;
        if (have < capacity)
            return false; // the zlib stream ended before the scanlines did
    }
    uint8_t surplus[kSkipPiece];
    int64_t surplusLeft = needed + kMaxSurplus;
    for (int32_t got = kSkipPiece; got == kSkipPiece; surplusLeft -= got) {
        if (surplusLeft < 0 || !inflate.Read(surplus, kSkipPiece, got))
            return false;
    }
    bool finished = inflate.IsFinished();
    inflate.Detach();
    if (!finished || !source.SkipRest())
        return false;
    next = source.next;
    return true;
}

// ---------------------------------------------------------------------------
// Scanlines

#if defined(__SSE2__) && defined(__x86_64__)
// Pixels of 3, 4, 6 or 8 bytes, one at a time in the low lanes of a
// register. The odd sizes are put together in general registers: going
// through memory would stall on the narrow stores.
template<int32_t kBpp>
inline __m128i LoadPixel(const uint8_t* p)
{
    uint64_t v;
    if constexpr (kBpp == 3) {
        uint16_t low;
        std::memcpy(&low, p, 2);
        v = low | uint64_t(p[2]) << 16;
    } else if constexpr (kBpp == 6) {
        uint32_t low;
        uint16_t high;
        std::memcpy(&low, p, 4);
        std::memcpy(&high, p + 4, 2);
        v = low | uint64_t(high) << 32;
    } else if constexpr (kBpp == 4) {
        uint32_t word;
        std::memcpy(&word, p, 4);
        v = word;
    } else {
        std::memcpy(&v, p, 8);
    }
    return _mm_cvtsi64_si128(int64_t(v));
}

template<int32_t kBpp>
inline void StorePixel(uint8_t* p, __m128i pixel)
{
    uint64_t v = uint64_t(_mm_cvtsi128_si64(pixel));
    if constexpr (kBpp == 3) {
        uint16_t low = uint16_t(v);
        std::memcpy(p, &low, 2);
        p[2] = uint8_t(v >> 16);
    } else if constexpr (kBpp == 6) {
        uint32_t low = uint32_t(v);
        uint16_t high = uint16_t(v >> 32);
        std::memcpy(p, &low, 4);
        std::memcpy(p + 4, &high, 2);
    } else if constexpr (kBpp == 4) {
        uint32_t word = uint32_t(v);
        std::memcpy(p, &word, 4);
    } else {
        std::memcpy(p, &v, 8);
    }
}

inline __m128i Abs16(__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); }

inline __m128i Select(__m128i mask, __m128i a, __m128i b)
{
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// The wide-pixel filters run along the row a pixel at a time, each pixel
// depending on the one just decoded; the bytes of a pixel go in parallel,
// Paeth in 16-bit lanes.
// Up has no dependency along the row: 16 bytes at a time. (The previous
// row sits just before this one in the same buffer, so the compiler cannot
// assume they do not overlap.)
inline void UnfilterUp(uint8_t* row, const uint8_t* prev, int32_t n)
{
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        __m128i up = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), _mm_add_epi8(x, up));
    }
    for (; i < n; i++)
        row[i] = uint8_t(row[i] + prev[i]);
}

template<int32_t kBpp>
void UnfilterSubWide(uint8_t* row, int32_t n)
{
    __m128i left = _mm_setzero_si128();
    for (int32_t i = 0; i < n; i += kBpp) {
        left = _mm_add_epi8(left, LoadPixel<kBpp>(row + i));
        StorePixel<kBpp>(row + i, left);
    }
}

template<int32_t kBpp>
void UnfilterAverageWide(uint8_t* row, const uint8_t* prev, int32_t n)
{
    const __m128i one = _mm_set1_epi8(1);
    __m128i left = _mm_setzero_si128();
    for (int32_t i = 0; i < n; i += kBpp) {
        __m128i up = LoadPixel<kBpp>(prev + i);
        // avg_epu8 rounds up; the filter rounds down.
        __m128i mean = _mm_sub_epi8(_mm_avg_epu8(left, up), _mm_and_si128(_mm_xor_si128(left, up), one));
        left = _mm_add_epi8(LoadPixel<kBpp>(row + i), mean);
        StorePixel<kBpp>(row + i, left);
    }
}

template<int32_t kBpp>
void UnfilterPaethWide(uint8_t* row, const uint8_t* prev, int32_t n)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i a = zero; // left, upper-left and the result in 16-bit lanes
    __m128i c = zero;
    for (int32_t i = 0; i < n; i += kBpp) {
        __m128i b = _mm_unpacklo_epi8(LoadPixel<kBpp>(prev + i), zero);
        __m128i pa = _mm_sub_epi16(b, c);
        __m128i pb = _mm_sub_epi16(a, c);
        __m128i pc = Abs16(_mm_add_epi16(pa, pb));
        pa = Abs16(pa);
        pb = Abs16(pb);
        __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
        __m128i predicted =
            Select(_mm_cmpeq_epi16(smallest, pa), a, Select(_mm_cmpeq_epi16(smallest, pb), b, c));
        __m128i x = _mm_add_epi8(LoadPixel<kBpp>(row + i), _mm_packus_epi16(predicted, zero));
        StorePixel<kBpp>(row + i, x);
        a = _mm_unpacklo_epi8(x, zero);
        c = b;
    }
}
#endif

// Undoes one row's filter in place. prev is the unfiltered previous row of
// the pass (zeros for its first row); n is a multiple of kBpp for pixels of
// 8 bits or more.
template<int32_t kBpp>
void UnfilterRowFixed(int32_t filter, uint8_t* row, const uint8_t* prev, int32_t n)
{
#if defined(__SSE2__) && defined(__x86_64__)
    if (filter == 2)
        return UnfilterUp(row, prev, n);
    if constexpr (kBpp >= 3) {
        if (filter == 1)
            return UnfilterSubWide<kBpp>(row, n);
        if (filter == 3)
            return UnfilterAverageWide<kBpp>(row, prev, n);
        if (filter == 4)
            return UnfilterPaethWide<kBpp>(row, prev, n);
    }
#endif
    switch (filter) {
    case 1:
        for (int32_t i = kBpp; i < n; i++)
            row[i] = uint8_t(row[i] + row[i - kBpp]);
        break;
    case 2:
        for (int32_t i = 0; i < n; i++)
            row[i] = uint8_t(row[i] + prev[i]);
        break;
    case 3:
        for (int32_t i = 0; i < kBpp && i < n; i++)
            row[i] = uint8_t(row[i] + (prev[i] >> 1));
        for (int32_t i = kBpp; i < n; i++)
            row[i] = uint8_t(row[i] + ((row[i - kBpp] + prev[i]) >> 1));
        break;
    case 4:
        for (int32_t i = 0; i < kBpp && i < n; i++)
            row[i] = uint8_t(row[i] + prev[i]);
        for (int32_t i = kBpp; i < n; i++)
            row[i] = uint8_t(row[i] + Png::PaethPredictor(row[i - kBpp], prev[i], prev[i - kBpp]));
        break;
    default:
        break;
    }
}

void UnfilterRow(int32_t bpp, int32_t filter, uint8_t* row, const uint8_t* prev, int32_t n)
{
    switch (bpp) {
    case 1:
        UnfilterRowFixed<1>(filter, row, prev, n);
        break;
    case 2:
        UnfilterRowFixed<2>(filter, row, prev, n);
        break;
    case 3:
        UnfilterRowFixed<3>(filter, row, prev, n);
        break;
    case 4:
        UnfilterRowFixed<4>(filter, row, prev, n);
        break;
    case 6:
        UnfilterRowFixed<6>(filter, row, prev, n);
        break;
    default:
        UnfilterRowFixed<8>(filter, row, prev, n);
        break;
    }
}

// Everything a row conversion needs besides the row.
struct PixelFormat {
    int32_t colorType;
    int32_t depth;
    int32_t bpp;
    // Grey of depth 8 or less and palette images: pixel by sample value.
    uint32_t lookup[256];
    uint16_t key[3];
    bool hasKey;
};

void BuildLookup(const PngHeader& header, const PngPalette& palette, PixelFormat& format)
{
    format.colorType = header.colorType;
    format.depth = header.bitDepth;
    format.bpp = BytesPerPixel(header);
    format.hasKey = palette.hasKey;
    std::memcpy(format.key, palette.key, sizeof format.key);
    if (header.colorType == 3) {
        std::memcpy(format.lookup, palette.entries, sizeof format.lookup);
        return;
    }
    std::memset(format.lookup, 0, sizeof format.lookup);
    if (header.colorType != 0 || header.bitDepth > 8)
        return;
    int32_t maxSample = (1 << header.bitDepth) - 1;
    int32_t scale = 255 / maxSample; // 255, 0x55, 0x11 or 1
    for (int32_t s = 0; s <= maxSample; s++) {
        uint32_t alpha = palette.hasKey && palette.key[0] == s ? 0u : 0xFF000000u;
        format.lookup[s] = alpha | uint32_t(s * scale) * 0x010101u;
    }
}

// Samples below 8 bits, most significant first, one byte per pixel.
void UnpackRow(const uint8_t* packed, int32_t depth, int32_t count, uint8_t* out)
{
    int32_t perByte = 8 / depth;
    int32_t mask = (1 << depth) - 1;
    for (int32_t i = 0; i < count; i += perByte) {
        int32_t byte = *packed++;
        int32_t n = std::min(perByte, count - i);
        for (int32_t k = 0; k < n; k++)
            out[i + k] = uint8_t((byte >> (8 - depth * (k + 1))) & mask);
    }
}

// Converts one unfiltered row of `count` pixels into 0xAARRGGBB words.
// `scratch` holds count bytes for unpacking samples below 8 bits.
void ConvertRow(const PixelFormat& f, const uint8_t* src, int32_t count, uint32_t* out, uint8_t* scratch)
{
    const uint32_t* lookup = f.lookup;
    switch (f.colorType) {
    case 0:
        if (f.depth == 16) {
            for (int32_t i = 0; i < count; i++, src += 2) {
                bool keyed = f.hasKey && LoadBig16(src) == f.key[0];
                out[i] = (keyed ? 0u : 0xFF000000u) | uint32_t(src[0]) * 0x010101u;
            }
            return;
        }
        [[fallthrough]];
    case 3:
        if (f.depth < 8) {
            UnpackRow(src, f.depth, count, scratch);
            src = scratch;
        }
        for (int32_t i = 0; i < count; i++)
            out[i] = lookup[src[i]];
        return;
    case 2:
        if (f.depth == 8) {
            for (int32_t i = 0; i < count; i++, src += 3)
                out[i] = 0xFF000000u | uint32_t(src[0]) << 16 | uint32_t(src[1]) << 8 | src[2];
            if (f.hasKey) {
                src -= 3 * count;
                for (int32_t i = 0; i < count; i++, src += 3)
                    if (src[0] == f.key[0] && src[1] == f.key[1] && src[2] == f.key[2])
                        out[i] &= 0x00FFFFFFu;
            }
            return;
        }
        for (int32_t i = 0; i < count; i++, src += 6) {
            bool keyed = f.hasKey && LoadBig16(src) == f.key[0] && LoadBig16(src + 2) == f.key[1] &&
                         LoadBig16(src + 4) == f.key[2];
            out[i] = (keyed ? 0u : 0xFF000000u) | uint32_t(src[0]) << 16 | uint32_t(src[2]) << 8 | src[4];
        }
        return;
    case 4: {
        int32_t step = f.depth / 4; // 2 or 4 bytes per pixel; the high bytes come first
        int32_t alpha = step / 2;
        for (int32_t i = 0; i < count; i++, src += step)
            out[i] = uint32_t(src[alpha]) << 24 | uint32_t(src[0]) * 0x010101u;
        return;
    }
    default: // 6
        if (f.depth == 8) {
            for (int32_t i = 0; i < count; i++) {
                uint32_t v;
                std::memcpy(&v, src + 4 * i, 4); // bytes R G B A
                out[i] = (v & 0xFF00FF00u) | (v >> 16 & 0xFFu) | (v & 0xFFu) << 16;
            }
            return;
        }
        for (int32_t i = 0; i < count; i++, src += 8)
            out[i] = uint32_t(src[6]) << 24 | uint32_t(src[0]) << 16 | uint32_t(src[2]) << 8 | src[4];
        return;
    }
}

// Row storage of one pass: contiguous for the whole-image pass, scattered
// every dx pixels through a staging row for the Adam7 passes.
struct RowSink {
    Image::Bitmap* bitmap;
    raw_png_image* raw;
    const PixelFormat* format;
    Array<uint8_t> unpacked;   // one byte per pixel of a row below 8 bits
    Array<uint32_t> pixels;    // a pass row of bitmap pixels
    Array<uint8_t> samples;    // a pass row of raw samples
};

void StoreRow(RowSink& sink, const PassRecord& pass, int32_t passWidth, int32_t y, const uint8_t* row)
{
    const PixelFormat& f = *sink.format;
    if (sink.bitmap) {
        uint32_t* out = sink.bitmap->Row(y);
        if (pass.dx == 1) {
            ConvertRow(f, row, passWidth, out, sink.unpacked.Data());
            return;
        }
        ConvertRow(f, row, passWidth, sink.pixels.Data(), sink.unpacked.Data());
        for (int32_t i = 0; i < passWidth; i++)
            out[pass.x0 + i * pass.dx] = sink.pixels[i];
        return;
    }
    int32_t bpp = f.bpp;
    uint8_t* out = sink.raw->data.Data() + int64_t(y) * sink.raw->width * bpp;
    const uint8_t* from = row;
    if (f.depth < 8) {
        uint8_t* target = pass.dx == 1 ? out : sink.samples.Data();
        UnpackRow(row, f.depth, passWidth, target);
        if (pass.dx == 1)
            return;
        from = target;
    } else if (pass.dx == 1) {
        std::memcpy(out, row, size_t(passWidth) * size_t(bpp));
        return;
    }
    for (int32_t i = 0; i < passWidth; i++)
        std::memcpy(out + int64_t(pass.x0 + i * pass.dx) * bpp, from + int64_t(i) * bpp, size_t(bpp));
}

// Fills in the raw record's header fields and sizes its samples.
void PrepareRaw(const PngHeader& header, const PngPalette& palette, raw_png_image& raw)
{
    raw.width = int32_t(header.width);
    raw.height = int32_t(header.height);
    raw.channels = ChannelCount(header.colorType);
    raw.bit_depth = header.bitDepth;
    raw.has_key = palette.hasKey ? 1 : 0;
    raw.key_r = palette.hasKey ? palette.key[0] : 0;
    raw.key_g = palette.hasKey ? palette.key[1] : 0;
    raw.key_b = palette.hasKey ? palette.key[2] : 0;
    raw.palette.Resize(palette.count);
    for (int32_t i = 0; i < palette.count; i++)
        raw.palette[i] = palette.entries[i];
    raw.data.Resize(int32_t(int64_t(header.width) * BytesPerPixel(header) * header.height));
}

// Unfilters the inflated scanlines (in place) and stores the pixels.
// `inflated` holds at least the bytes the passes need.
bool ProcessScanlines(const PngHeader& header, const PngPalette& palette, uint8_t* inflated, int64_t inflatedSize,
                      Image::Bitmap* bitmap, raw_png_image* raw)
{
    ProfileScope scope(3, "PngRead::ProcessScanlines");
    if (ChannelCount(header.colorType) == 0)
        return false;
    int64_t needed = ScanlineBytes(header);
    if (needed < 0 || inflatedSize < needed)
        return false;
    if (raw)
        PrepareRaw(header, palette, *raw);
    if (header.width == 0 || header.height == 0)
        return true;
    if (bitmap && !bitmap->Allocate(int32_t(header.width), int32_t(header.height)))
        return false;

    PixelFormat format;
    BuildLookup(header, palette, format);
    int32_t width = int32_t(header.width);
    int32_t bpp = format.bpp;
    RowSink sink{bitmap, raw, &format, {}, {}, {}};
    sink.unpacked.Resize(width);
    if (header.interlace) {
        sink.pixels.Resize(width);
        sink.samples.Resize(width * bpp);
    }
    Array<uint8_t> zeros;
    zeros.ResizeFill(int32_t(ScanlineBytes(PngHeader{header.width, 1, header.bitDepth, header.colorType, 0, 0, 0})),
                     0);

    uint8_t* at = inflated;
    for (int32_t p = FirstPass(header); p < EndPass(header); p++) {
        const PassRecord& pass = kPasses[p];
        PassSize size;
        if (!GetPassSize(header, pass, size))
            continue;
        int32_t rowBytes = int32_t(size.rowBytes);
        const uint8_t* prev = zeros.Data();
        for (int32_t j = 0; j < size.height; j++) {
            int32_t filter = at[0];
            uint8_t* row = at + 1;
            if (filter > 4)
                return false;
            UnfilterRow(bpp, filter, row, prev, rowBytes);
            StoreRow(sink, pass, size.width, pass.y0 + j * pass.dy, row);
            prev = row;
            at += rowBytes + 1;
        }
    }
    return true;
}

// The chunk reader: exactly one of bitmap and raw is given.
bool ReadInternal(Stream* stream, Image::Bitmap* bitmap, raw_png_image* raw)
{
    ProfileScope scope(3, "PngRead::ReadInternal");
    if (bitmap)
        bitmap->Resize(0, 0, 0);
    uint8_t signature[8];
    if (!stream || !stream->ReadExact(signature, 8) || std::memcmp(signature, Png::kSignature, 8) != 0)
        return false;

    PngHeader header{};
    PngPalette palette{};
    bool headerRead = false;
    bool paletteRead = false;
    bool imageDataRead = false;
    Array<uint8_t> inflated;
    ChunkHeader chunk;
    bool chunkPending = false;
    for (;;) {
        if (!chunkPending && !ReadChunkHeader(stream, chunk))
            return false;
        chunkPending = false;
        uint32_t type = chunk.type & ~kCaseBits;
        if (chunk.type & kReservedBit)
            return false;
        if (!headerRead) {
            uint8_t bytes[kHeaderSize];
            if (type != kTypeIHDR || chunk.length < uint32_t(kHeaderSize) ||
                !ReadChunkBody(stream, chunk, bytes, kHeaderSize) || !ParseHeader(bytes, header) ||
                !HeaderFitsMemory(header, bitmap != nullptr))
                return false;
            headerRead = true;
            continue;
        }
        if (type == kTypeIEND) {
            uint8_t unused[1];
            if (!ReadChunkBody(stream, chunk, unused, 0) || !imageDataRead)
                return false;
            return ProcessScanlines(header, palette, inflated.Data(), inflated.Count(), bitmap, raw);
        }
        if (type == kTypePLTE) {
            if (paletteRead || imageDataRead || !ReadPalette(stream, chunk, header, palette))
                return false;
            paletteRead = true;
        } else if (type == kTypeIDAT) {
            if (imageDataRead || (header.colorType == 3 && !paletteRead))
                return false;
            if (!InflateImageData(stream, chunk, ScanlineBytes(header), inflated, chunk))
                return false;
            imageDataRead = true;
            chunkPending = true;
        } else if (type == kTypeTRNS) {
            if (!ReadTransparency(stream, chunk, header, palette))
                return false;
        } else {
            uint8_t unused[1];
            if (!(chunk.type & kAncillaryBit) || !ReadChunkBody(stream, chunk, unused, 0))
                return false;
        }
    }
}

} // namespace

// ---------------------------------------------------------------------------

bool PngRead::Read(Stream* stream, Image::Bitmap& bitmap)
{
    if (ReadInternal(stream, &bitmap, nullptr))
        return true;
    bitmap.Resize(0, 0, 0);
    return false;
}

bool PngRead::ReadRaw(Stream* stream, raw_png_image& raw)
{
    if (ReadInternal(stream, nullptr, &raw))
        return true;
    raw_png_image empty;
    SwapRaw(raw, empty);
    return false;
}

void PngRead::SwapRaw(raw_png_image& a, raw_png_image& b)
{
    std::swap(a.width, b.width);
    std::swap(a.height, b.height);
    std::swap(a.channels, b.channels);
    std::swap(a.bit_depth, b.bit_depth);
    std::swap(a.has_key, b.has_key);
    std::swap(a.key_r, b.key_r);
    std::swap(a.key_g, b.key_g);
    std::swap(a.key_b, b.key_b);
    std::swap(a.palette, b.palette);
    std::swap(a.data, b.data);
}
