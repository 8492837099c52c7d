// TexImage: reader and writer of the .tex texture container. The bitmap
// loader decodes a file's largest level through it, the renderer uploads
// its levels one by one, and the texture tool and the editor's texture
// import build whole files (block format choice, mip chain, compression in
// 4-row strips on the job system, .tex or DDS layout) with Write.
//
// File: a 16-byte little-endian header (u32 width, height, format code, mip
// count; no magic) and then every level, smallest first, packed back to
// back. Level k of n has max(1, width >> (n - 1 - k)) x max(1, height >>
// (n - 1 - k)) pixels: RAW stores u32 pixel words 0xAARRGGBB row by row,
// the block formats 4 x 4 blocks row by row (Image/BlockDecode.h).
//
// Sizes, counts and offsets from a file are checked in 64 bits: a level
// that does not fit 2^31 - 1 bytes has no size (-1), a mip count above 32
// or a format code of 0 is a bad header, and a level is read only when the
// stream holds its bytes, so a bad file fails cleanly.
//
// One TexImage reads one file on one thread; Write resets it. Output of
// Write is the same byte sequence whatever the number of job workers.
#pragma once

#include "Core/Containers/Array.h"
#include "Image/Bitmap.h"

#include <cstdint>

class Stream;
struct TexCompression;

// Format codes as stored in the header.
enum TexFormat : uint32_t {
    kTexInvalid = 0,
    kTexRaw = 1,
    kTexDxt1 = 2,
    kTexDxt1a = 3,
    kTexDxt3 = 4,
    kTexDxt5 = 5,
    kTexBc4 = 6,
    kTexBc5 = 7,
};

// Flags of TexImage::Write and TexImage::CompressLevel.
enum TexWriteFlags : uint32_t {
    kTexWrap = 0x001,            // edge blocks pad by tiling instead of repeating the last row/column
    kTexMipChain = 0x002,        // every level down to 1 x 1, else one level
    kTexHighQuality = 0x004,     // exhaustive colour endpoint search
    kTexConcurrent = 0x008,      // strips run on the job system
    kTexDds = 0x010,             // DDS layout instead of .tex
    kTexPerceptual = 0x020,      // perceptual colour error in the encoders
    kTexSrgb = 0x040,            // mip levels filtered in gamma 2.2
    kTexPremultiplyMips = 0x080, // colour times alpha in levels below the full-size one
    kTexChooseBc4 = 0x100,       // automatic choice gives BC4
    kTexChooseBc5 = 0x200,       // automatic choice gives BC5 (wins over BC4)
    kTexMeasureOnly = 0x400,     // encode and sum errors, write nothing
};

// The choices a user makes for a texture, shared by the texture tool and
// the editor's texture import; TexWriteFlagsFor turns them into
// TexWriteFlags, with kTexWrap always set.
struct TexWriteOptions {
    bool mipChain = true;
    bool highQuality = false;
    bool concurrent = false;
    bool dds = false;
    bool perceptual = false;
    bool srgb = false;
    bool premultiplyMips = false;
    bool chooseBc4 = false;
    bool chooseBc5 = false;
};

uint32_t TexWriteFlagsFor(const TexWriteOptions& options);

// The header fields in file order.
struct TexHeader {
    uint32_t width;
    uint32_t height;
    uint32_t format;
    uint32_t mipCount;
};
static_assert(sizeof(TexHeader) == 16, "TexHeader is the 16-byte file header");

class TexImage {
public:
    // Mode of Write that chooses a block format; any other writes RAW.
    static constexpr int32_t kModeCompressed = 1;
    // The largest mip count a file may state (a u32 side halves 32 times).
    static constexpr uint32_t kMaxMipCount = 32;

    TexImage();

    // "INVALID", "RAW", "DXT1", "DXT1A", "DXT3", "DXT5", "BC4", "BC5" for
    // codes 0 to 7; "INVALID" for any other code.
    static const char* FormatName(uint32_t format);

    // Byte size of stored level (0 = smallest); -1 for format 0 or above 7,
    // a level outside 0 ... mip count - 1, or a size above 2^31 - 1.
    int32_t MipSize(int32_t level) const;
    // Byte size of a level at the full width and height (a side of 0 counts
    // as 1); 0xFFFFFFFF for format 0 or above 7, a mip count below 1, or a
    // size that does not fit below 0xFFFFFFFF.
    uint32_t GetFullLevelSize() const;

    // Reads the header on first use, copies it to header (may be null) and
    // reads the bytes of one stored level into data; a negative level reads
    // only the header. Consecutive levels in file order need no seek.
    bool Read(TexHeader* header, Stream* stream, Array<uint8_t>& data, int32_t level);
    // The full-size level decoded to 32-bit pixels.
    bool ReadToBitmap(Stream* stream, Image::Bitmap& bitmap);
    // Decodes one stored level's bytes into a bitmap of that level's size.
    bool DecodeLevel(int32_t level, const Array<uint8_t>& data, Image::Bitmap& bitmap) const;

    // Builds a whole file from bitmap (mode kModeCompressed: automatic block
    // format; otherwise RAW). formatOut (may be null) receives the chosen
    // code. alphaReference 255 leaves mip alpha alone; below, every level
    // keeps the full-size level's alpha-test coverage at that reference.
    bool Write(int32_t mode, Stream* stream, const Image::Bitmap& bitmap, uint32_t flags, uint32_t* formatOut,
               uint8_t alphaReference);
    // Writes bitmap as one level of format to stream; error receives the
    // summed block error (0 for RAW).
    bool CompressLevel(uint32_t format, Stream* stream, const Image::Bitmap& bitmap, uint32_t flags,
                       int64_t& error);
    // Encodes the 4-row strip starting at stripRow on the given worker; run
    // by CompressLevel only.
    void CompressStrip(int32_t stripRow, int32_t worker);

    uint32_t width;
    uint32_t height;
    uint32_t format;
    uint32_t mipCount;
    // Stream offset just behind the last byte read; -1 when unknown.
    int64_t readPosition;

private:
    bool ReadHeader(Stream* stream);
    bool WriteTex(Stream* stream, const Array<Image::Bitmap>& levels, uint32_t flags);
    bool WriteDds(Stream* stream, const Array<Image::Bitmap>& levels, uint32_t flags);

    // The compression running in CompressLevel; null otherwise.
    TexCompression* compression;
};
