/*
 * Reads and writes texture files: four header words followed by the mip levels, smallest first, as
 * raw pixels or 4 x 4 blocks; it can also write DDS, which stores the levels largest first. For
 * reading, a TexImage remembers the header and the stream position, so one object belongs to one
 * stream. Write picks a format, builds the mip chain and hands each level to CompressLevel, which
 * splits block formats into strips that jobs may encode in parallel and joins them in order. The
 * member compression carries that call's state, so one object must not compress two levels at
 * once.
 */
#include "Image/TexImage.h"

#include "Core/Base/ByteOrder.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Diag/Profile.h"
#include "Core/IO/MemoryStream.h"
#include "Core/IO/Stream.h"
#include "Core/Threads/JobSystem.h"
#include "Core/Threads/ParallelFor.h"
#include "Image/BlockDecode.h"
#include "Image/BlockEncode.h"
#include "Image/RawBlock.h"

#include <algorithm>
#include <cstring>

using Image::Bitmap;
using Image::Color;

// Translates the option switches through a table of member pointers; a new option needs only a new
// row.
uint32_t TexWriteFlagsFor(const TexWriteOptions& options)
{
    struct Choice {
        bool TexWriteOptions::*option;
        uint32_t flag;
    };
    static const Choice kChoices[] = {
        {&TexWriteOptions::mipChain, kTexMipChain},
        {&TexWriteOptions::highQuality, kTexHighQuality},
        {&TexWriteOptions::concurrent, kTexConcurrent},
        {&TexWriteOptions::dds, kTexDds},
        {&TexWriteOptions::perceptual, kTexPerceptual},
        {&TexWriteOptions::srgb, kTexSrgb},
        {&TexWriteOptions::premultiplyMips, kTexPremultiplyMips},
        {&TexWriteOptions::chooseBc4, kTexChooseBc4},
        {&TexWriteOptions::chooseBc5, kTexChooseBc5},
    };
    // Wrapping has no option here and is always on: blocks that reach past the edge are padded
    // with pixels from the opposite side.
    uint32_t flags = kTexWrap;
    for (const Choice& choice : kChoices)
        if (options.*choice.option)
            flags |= choice.flag;
    return flags;
}

// ---------------------------------------------------------------------------
// Level geometry

static bool IsKnownFormat(uint32_t format)
{
    // Relies on the format codes running without a gap from kTexRaw to kTexBc5, as the name table
    // in FormatName does.
    return format >= kTexRaw && format <= kTexBc5;
}

// Bytes of one 4 x 4 block; 0 for RAW and unknown codes.
static int32_t BlockBytes(uint32_t format)
{
    switch (format) {
    case kTexDxt1:
    case kTexDxt1a:
    case kTexBc4:
        return 8;
    case kTexDxt3:
    case kTexDxt5:
    case kTexBc5:
        return 16;
    default:
        return 0;
    }
}

// The byte size of a w x h level of a known format, or -1 when it does not
// fit 64 bits. Sides come from files, so every product is checked.
static int64_t LevelBytes(uint32_t format, uint64_t w, uint64_t h)
{
    uint64_t units = 0;
    uint64_t unitBytes = 0;
    if (format == kTexRaw) {
        if (__builtin_mul_overflow(w, h, &units))
            return -1;
        unitBytes = 4;
    } else {
        // Partial blocks count in full: a 5 x 5 DXT1 level has 2 x 2 blocks of 8 bytes, 32 in all.
        // The sides were 32-bit values, so adding 3 cannot wrap in 64 bits.
        if (__builtin_mul_overflow((w + 3) / 4, (h + 3) / 4, &units))
            return -1;
        unitBytes = uint64_t(BlockBytes(format));
    }
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(units, unitBytes, &bytes) || bytes > uint64_t(INT64_MAX))
        return -1;
    return int64_t(bytes);
}

// Side of stored level `level` of `count` (level count - 1 is full size).
static uint32_t LevelSide(uint32_t side, uint32_t count, int32_t level)
{
    uint32_t shift = count - 1 - uint32_t(level);
    // Shifting a 32-bit value by 32 or more is undefined, so such a shift counts as 0 and the side
    // becomes 1. With width 256 and 9 levels, level 0 is shifted by 8 to 1 and level 8 keeps 256.
    return std::max<uint32_t>(1, shift >= 32 ? 0 : side >> shift);
}

// ---------------------------------------------------------------------------
// Block codecs of the formats

static void DecodeBlock(uint32_t format, const uint8_t* block, Color out[16])
{
    switch (format) {
    case kTexDxt1:
    case kTexDxt1a:
        Image::DecodeDxt1Block(block, out);
        break;
    case kTexDxt3:
        Image::DecodeDxt3Block(block, out);
        break;
    case kTexDxt5:
        Image::DecodeDxt5Block(block, out);
        break;
    case kTexBc4:
        Image::DecodeBc4Block(block, out);
        break;
    case kTexBc5:
        Image::DecodeBc5Block(block, out);
        break;
    // Leaves out untouched. DecodeLevel never gets here, as MipSize refuses unknown formats and
    // RAW has its own decoder.
    default:
        break;
    }
}

// Encodes one block and returns its coding error, which CompressStrip sums up. The BC4 and BC5
// encoders take no mode, so the quality and measuring flags do not reach them.
static int64_t EncodeBlock(uint32_t format, const Color pixels[16], uint32_t mode, uint8_t out[16])
{
    switch (format) {
    case kTexDxt1:
    case kTexDxt1a:
        return Image::EncodeDxt1Block(out, pixels, mode);
    case kTexDxt3:
        return Image::EncodeDxt3Block(out, pixels, mode);
    case kTexDxt5:
        return Image::EncodeDxt5Block(out, pixels, mode);
    case kTexBc4:
        return Image::EncodeBc4Block(out, pixels);
    case kTexBc5:
        return Image::EncodeBc5Block(out, pixels);
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------
// Reading

TexImage::TexImage()
    : width(0), height(0), format(kTexInvalid), mipCount(0), readPosition(-1), compression(nullptr)
{
}

const char* TexImage::FormatName(uint32_t code)
{
    static const char* const kNames[] = { "INVALID", "RAW", "DXT1", "DXT1A", "DXT3", "DXT5", "BC4", "BC5" };
    return code <= kTexBc5 ? kNames[code] : kNames[0];
}

// Level 0 is the smallest. Returns -1 for an unknown format, a level outside the chain or a size
// above INT32_MAX, which an Array could not count.
int32_t TexImage::MipSize(int32_t level) const
{
    if (!IsKnownFormat(format) || level < 0 || uint32_t(level) >= mipCount)
        return -1;
    int64_t bytes = LevelBytes(format, LevelSide(width, mipCount, level), LevelSide(height, mipCount, level));
    return bytes < 0 || bytes > INT32_MAX ? -1 : int32_t(bytes);
}

uint32_t TexImage::GetFullLevelSize() const
{
    if (!IsKnownFormat(format) || mipCount < 1)
        return 0xFFFFFFFFu;
    int64_t bytes = LevelBytes(format, std::max<uint32_t>(width, 1), std::max<uint32_t>(height, 1));
    // 0xFFFFFFFF is the failure value, so a level of exactly that many bytes is refused as well.
    return bytes < 0 || bytes >= 0xFFFFFFFF ? 0xFFFFFFFFu : uint32_t(bytes);
}

// Format 0 marks an unread header, so a file that states it cannot be
// told from one not read yet: it is refused like a mip count no u32 side
// can have.
bool TexImage::ReadHeader(Stream* stream)
{
    // Read into locals first, so a short or refused header leaves the object in its unread state.
    uint32_t fields[4];
    for (uint32_t& field : fields)
        if (!stream->ReadU32(field))
            return false;
    if (fields[2] == kTexInvalid || fields[3] > kMaxMipCount)
        return false;
    width = fields[0];
    height = fields[1];
    format = fields[2];
    mipCount = fields[3];
    // The four words take 16 bytes. Positions count from the start of the stream, where the header
    // is expected to lie.
    readPosition = 16;
    return true;
}

// Reads bytes into data: at once when the stream tells that they are
// there, otherwise in pieces that grow with what arrives.
static bool ReadLevelBytes(Stream* stream, Array<uint8_t>& data, int32_t size)
{
    int64_t left = Image::RawBytesLeft(stream);
    if (left < 0)
        return Image::ReadRawGrowing(stream, data, size);
    // Checked before the Resize, so that a header stating a huge level in a short file does not
    // cause a huge allocation.
    if (size > left)
        return false;
    data.Resize(size);
    return Image::ReadRawBytes(stream, data.Data(), size);
}

// Reads the header if that has not been done yet, then one stored level into data. A negative
// level asks for the header alone and leaves data empty. The header is filled in even if reading
// the level then fails.
bool TexImage::Read(TexHeader* header, Stream* stream, Array<uint8_t>& data, int32_t level)
{
    ProfileScope scope(2, "TexImage::Read");
    data.Resize(0);
    if (format == kTexInvalid && !ReadHeader(stream))
        return false;
    if (header)
        *header = TexHeader{ width, height, format, mipCount };
    if (level < 0)
        return true;
    int32_t size = MipSize(level);
    if (size < 0)
        return false;
    // Levels lie one after another, smallest first. In an 8 x 8 DXT1 file with 4 levels the sizes
    // are 8, 8, 8 and 32 bytes, so level 3 starts at 16 + 24 = 40.
    int64_t offset = 16;
    for (int32_t k = 0; k < level; k++) {
        int32_t below = MipSize(k);
        if (below < 0)
            return false;
        offset += below;
    }
    // Seeks only when the stream is elsewhere, so reading the levels in ascending order works
    // without any seek.
    if (offset != readPosition) {
        if (!stream->Seek(offset, kSeekSet))
            return false;
        readPosition = offset;
    }
    if (!ReadLevelBytes(stream, data, size)) {
        data.Resize(0);
        // After a failed read the true position is unknown; -1 matches no offset and makes the
        // next call seek.
        readPosition = -1;
        return false;
    }
    readPosition += size;
    return true;
}

bool TexImage::ReadToBitmap(Stream* stream, Bitmap& bitmap)
{
    ProfileScope scope(2, "TexImage::Read");
    // The header has to be known here already, because the index of the full-size level comes from
    // mipCount. Read then finds format set and does not read it again.
    if (format == kTexInvalid && !ReadHeader(stream))
        return false;
    Array<uint8_t> data;
    // With a mip count of 0 this is -1: Read returns only the header and DecodeLevel then refuses
    // the level.
    int32_t level = int32_t(mipCount) - 1;
    if (!Read(nullptr, stream, data, level))
        return false;
    return DecodeLevel(level, data, bitmap);
}

static void DecodeRawLevel(const uint8_t* data, Bitmap& bitmap)
{
    for (int32_t y = 0; y < bitmap.height; y++) {
        uint32_t* row = bitmap.Row(y);
        for (int32_t x = 0; x < bitmap.width; x++, data += 4)
            row[x] = LoadU32(data);
    }
}

// Expects data to hold every block of the level, row by row; DecodeLevel has compared the size
// beforehand.
static void DecodeBlockLevel(uint32_t format, const uint8_t* data, Bitmap& bitmap)
{
    int32_t blockBytes = BlockBytes(format);
    for (int32_t by = 0; by < bitmap.height; by += 4)
        for (int32_t bx = 0; bx < bitmap.width; bx += 4, data += blockBytes) {
            Color pixels[16];
            DecodeBlock(format, data, pixels);
            // A block is always decoded whole, but at the right and bottom edges only the part
            // inside the bitmap is copied. At width 5 the second block supplies one column.
            int32_t rows = std::min(4, bitmap.height - by);
            int32_t columns = std::min(4, bitmap.width - bx);
            for (int32_t y = 0; y < rows; y++)
                for (int32_t x = 0; x < columns; x++)
                    bitmap.Row(by + y)[bx + x] = Image::ColorToPixel(pixels[y * 4 + x]);
        }
}

bool TexImage::DecodeLevel(int32_t level, const Array<uint8_t>& data, Bitmap& bitmap) const
{
    int32_t size = MipSize(level);
    // The decoders below read without bounds checks, so the data must have exactly the level's
    // size.
    if (size < 0 || size != data.Count())
        return false;
    uint32_t w = LevelSide(width, mipCount, level);
    uint32_t h = LevelSide(height, mipCount, level);
    if (w > INT32_MAX || h > INT32_MAX || !bitmap.Resize(int32_t(w), int32_t(h), Bitmap::kOpaqueBlack))
        return false;
    if (format == kTexRaw)
        DecodeRawLevel(data.Data(), bitmap);
    else
        DecodeBlockLevel(format, data.Data(), bitmap);
    return true;
}

// ---------------------------------------------------------------------------
// Compressing one level

namespace {

// Where one encoded strip lies: a byte range of one worker's stream.
struct StripEntry {
    int32_t worker;  // -1 until the strip is encoded
    // Counted from the start of the worker's stream, which may hold several strips.
    int32_t offset;
    int32_t bytes;
};

// A worker's private output and error total, on its own cache line.
struct alignas(64) StripWorker {
    RefPtr<MemoryStream> stream;
    int64_t error;
};

} // namespace

// The state of one CompressLevel call, shared by its strip jobs. Each job
// writes only its own worker's entry and its own strip's entry, so no lock
// is needed; the caller reads them after the last job has ended.
struct TexCompression {
    // Borrowed: the caller's bitmap must stay unchanged until the last strip job has ended.
    const Bitmap* bitmap;
    uint32_t format;
    uint32_t flags;
    uint32_t mode;  // of the block encoders
    bool measuring;
    Array<StripWorker> workers;
    Array<StripEntry> strips;  // indexed by strip row / 4
};

static uint32_t EncoderMode(uint32_t flags)
{
    uint32_t mode = 0;
    if (flags & kTexPerceptual)
        mode |= Image::kBlockPerceptual;
    if (flags & kTexMeasureOnly)
        mode |= Image::kBlockMeasure;
    if (flags & kTexHighQuality)
        mode |= Image::kBlockExhaustive;
    return mode;
}

// Pixel coordinate of a padding pixel past the edge: tiled or clamped.
static int32_t PadCoordinate(int64_t v, int32_t size, bool wrap)
{
    if (v < size)
        return int32_t(v);
    // The remainder is needed, as a side can be shorter than the padding: at size 1, coordinate 3
    // must wrap to 0. At size 5, coordinate 6 gives 1 when wrapped and 4 when clamped.
    return wrap ? int32_t(v % size) : size - 1;
}

static void GatherBlock(const Bitmap& bitmap, int32_t x0, int32_t y0, bool wrap, Color pixels[16])
{
    for (int32_t y = 0; y < 4; y++) {
        // The sum is taken in 64 bits because y0 + y could pass INT32_MAX in a very tall bitmap.
        const uint32_t* row = bitmap.Row(PadCoordinate(int64_t(y0) + y, bitmap.height, wrap));
        for (int32_t x = 0; x < 4; x++)
            pixels[y * 4 + x] = Image::PixelToColor(row[PadCoordinate(int64_t(x0) + x, bitmap.width, wrap)]);
    }
}

// Encodes the blocks of one strip of four rows, of which stripRow is the first. The bytes are
// appended to the worker's own stream and the strip's entry records where they lie, so strips may
// be finished in any order.
void TexImage::CompressStrip(int32_t stripRow, int32_t worker)
{
    TexCompression& c = *compression;
    if (worker < 0 || worker >= c.workers.Count())
        return;  // never encoded: the merge then fails the level
    const Bitmap& bitmap = *c.bitmap;
    bool wrap = (c.flags & kTexWrap) != 0;
    int32_t blockBytes = BlockBytes(c.format);
    StripWorker& state = c.workers[worker];
    // While measuring, the workers have no stream, so it must not be touched.
    int64_t start = c.measuring ? 0 : state.stream->Tell();
    int64_t error = 0;
    bool written = true;
    for (int32_t bx = 0; bx < bitmap.width; bx += 4) {
        Color pixels[16];
        uint8_t block[16];
        GatherBlock(bitmap, bx, stripRow, wrap, pixels);
        error += EncodeBlock(c.format, pixels, c.mode, block);
        // After a failed write the loop goes on adding errors but writes no more, so the strip
        // cannot end up with a hole in the middle.
        if (!c.measuring && written) {
            int32_t count = 0;
            written = state.stream->Write(block, blockBytes, count) && count == blockBytes;
        }
    }
    // Summed locally and added once, as one worker may encode many strips.
    state.error += error;
    // After a failed write the entry keeps worker -1, which makes MergeStrips report failure.
    if (!c.measuring && written)
        c.strips[stripRow / 4] = StripEntry{ worker, int32_t(start), int32_t(state.stream->Tell() - start) };
}

// Writes the strips in order, each from the worker stream that holds it.
static bool MergeStrips(const TexCompression& c, Stream* stream)
{
    // Strip order decides, not worker order: if worker 0 encoded strips 0 and 2 and worker 1 strip
    // 1, the output alternates between their streams.
    for (const StripEntry& entry : c.strips) {
        if (entry.worker < 0)
            return false;
        const uint8_t* data = c.workers[entry.worker].stream->GetData();
        if (!Image::WriteRawBytes(stream, data + entry.offset, entry.bytes))
            return false;
    }
    return true;
}

static bool WriteRawLevel(Stream* stream, const Bitmap& bitmap)
{
    // Pixels are converted in pieces of 1024, so a 4096-byte stack buffer serves any width.
    constexpr int32_t kPiecePixels = 1024;
    uint8_t piece[kPiecePixels * 4];
    for (int32_t y = 0; y < bitmap.height; y++) {
        const uint32_t* pixels = bitmap.Row(y);
        for (int32_t x = 0; x < bitmap.width; x += kPiecePixels) {
            int32_t count = std::min(kPiecePixels, bitmap.width - x);
            for (int32_t i = 0; i < count; i++)
                StoreU32(piece + i * 4, pixels[x + i]);
            if (!Image::WriteRawBytes(stream, piece, count * 4))
                return false;
        }
    }
    return true;
}

// Writes one level in the given format and returns its total coding error in error. For a block
// format with kTexMeasureOnly set, nothing is written and stream is not used. RAW is lossless, so
// its error stays 0.
bool TexImage::CompressLevel(uint32_t levelFormat, Stream* stream, const Bitmap& bitmap, uint32_t flags,
                             int64_t& error)
{
    if (bitmap.width < 1 || bitmap.height < 1)
        return false;
    error = 0;
    if (levelFormat == kTexRaw)
        return WriteRawLevel(stream, bitmap);
    // Catches kTexInvalid and unknown codes, which would otherwise run the strips with blocks of 0
    // bytes.
    if (BlockBytes(levelFormat) == 0)
        return false;

    TexCompression c;
    c.bitmap = &bitmap;
    c.format = levelFormat;
    c.flags = flags;
    c.mode = EncoderMode(flags);
    c.measuring = (flags & kTexMeasureOnly) != 0;
    bool concurrent = (flags & kTexConcurrent) != 0;
    // At least one worker, so that the workers array has an entry even if the job system reports
    // none.
    int32_t workerCount = concurrent ? std::max(GetJobSystem()->GetNumWorkers(), 1) : 1;
    c.workers.Resize(workerCount);
    for (StripWorker& worker : c.workers) {
        worker.error = 0;
        if (!c.measuring)
            worker.stream = new MemoryStream();
    }
    // The last strip may have fewer than four rows, which GatherBlock pads. A height of 10 gives 3
    // strips.
    int32_t stripCount = int32_t((int64_t(bitmap.height) + 3) / 4);
    // Every strip starts as not encoded, so one that is skipped or fails is noticed in the merge.
    c.strips.ResizeFill(stripCount, StripEntry{ -1, 0, 0 });

    // One loop index per strip: the same batches as 4-row batches over the
    // rows, without a row count that could pass 2^31.
    compression = &c;
    if (concurrent)
        ParallelFor::Run(ParallelFor::IndexBody::FromLambda(
                             [this](int32_t strip, int32_t worker) { CompressStrip(strip * 4, worker); }),
                         stripCount, 1);
    else
        for (int32_t strip = 0; strip < stripCount; strip++)
            CompressStrip(strip * 4, 0);
    // c lives on this call's stack, so the pointer must not outlast it.
    compression = nullptr;

    for (const StripWorker& worker : c.workers)
        error += worker.error;
    return c.measuring || MergeStrips(c, stream);
}

// ---------------------------------------------------------------------------
// Writing a file

// DXT1 for opaque images, DXT3 for cut-out alpha, and for soft alpha the
// one of DXT3 and DXT5 whose alpha coding errs less (DXT3 on a tie).
static uint32_t ChooseFormat(TexImage& tex, int32_t mode, const Bitmap& bitmap, uint32_t flags)
{
    if (mode != TexImage::kModeCompressed)
        return kTexRaw;
    if (flags & kTexChooseBc5)
        return kTexBc5;
    if (flags & kTexChooseBc4)
        return kTexBc4;
    if (bitmap.IsAlphaBinary())
        return bitmap.HasAlpha() ? kTexDxt3 : kTexDxt1;
    MemoryStream unused;
    int64_t dxt3Error = 0;
    int64_t dxt5Error = 0;
    // Both trial runs cover only the full-size image and write nothing; the added measuring flag
    // keeps the stream empty.
    tex.CompressLevel(kTexDxt3, &unused, bitmap, flags | kTexMeasureOnly, dxt3Error);
    tex.CompressLevel(kTexDxt5, &unused, bitmap, flags | kTexMeasureOnly, dxt5Error);
    return dxt5Error < dxt3Error ? kTexDxt5 : kTexDxt3;
}

// floor(log2(max(width, height))) + 1.
static int32_t CountLevels(int32_t w, int32_t h)
{
    int32_t n = 0;
    for (;;) {
        // For 5 x 3 the sides go 5 x 3, 2 x 1, 1 x 1, which counts 3 levels.
        n++;
        w /= 2;
        h /= 2;
        if (w == 0 && h == 0)
            return n;
        w = std::max(w, 1);
        h = std::max(h, 1);
    }
}

// The chain largest first, with alpha-test coverage kept at the reference
// and colours premultiplied below the full-size level when asked.
static void BuildMipChain(const Bitmap& bitmap, int32_t count, uint32_t flags, uint8_t alphaReference,
                          Array<Bitmap>& levels)
{
    levels.Resize(count);
    levels[0].CopyFrom(bitmap);
    float gamma = (flags & kTexSrgb) ? 2.2f : 1.0f;
    // An alpha reference of 255 switches the coverage correction off.
    bool keepCoverage = alphaReference < 255;
    float fullCoverage = keepCoverage ? bitmap.AlphaCoverage(alphaReference) : 0.0f;
    float previous = fullCoverage;
    for (int32_t i = 1; i < count; i++) {
        levels[i - 1].DownsampleTo(levels[i], 1, gamma);
        if (keepCoverage) {
            // The target lies halfway between the coverage of the level above and that of the full
            // image: with 0.46 above and 0.50 in full it is 0.48.
            levels[i].ScaleAlphaToCoverage((previous + fullCoverage) * 0.5f, alphaReference);
            previous = levels[i].AlphaCoverage(alphaReference);
        }
    }
    // Done after the whole chain is built, since each level is made from the one before:
    // premultiplying earlier would apply alpha again at every step down.
    if (flags & kTexPremultiplyMips)
        for (int32_t i = 1; i < count; i++)
            levels[i].PremultiplyAlpha();
}

// Writes a whole file from one bitmap. The object is reset at both ends, so a header it had read
// before is lost and a later Read starts with a header again. On failure the stream may already
// hold part of the output.
bool TexImage::Write(int32_t mode, Stream* stream, const Bitmap& bitmap, uint32_t flags, uint32_t* formatOut,
                     uint8_t alphaReference)
{
    *this = TexImage();
    if (formatOut)
        *formatOut = kTexInvalid;
    if (bitmap.width <= 0 || bitmap.height <= 0)
        return false;
    // Stored in the member because WriteTex and WriteDds take the format from there. It is chosen
    // from the full-size image and used for all levels.
    format = ChooseFormat(*this, mode, bitmap, flags);
    if (formatOut)
        *formatOut = format;
    int32_t count = (flags & kTexMipChain) ? CountLevels(bitmap.width, bitmap.height) : 1;
    Array<Bitmap> levels;
    // Runs with a count of 1 as well, so the writers always receive the image as levels[0].
    BuildMipChain(bitmap, count, flags, alphaReference, levels);
    bool ok = (flags & kTexDds) ? WriteDds(stream, levels, flags) : WriteTex(stream, levels, flags);
    *this = TexImage();
    // formatOut keeps the chosen format even when writing failed.
    return ok;
}

bool TexImage::WriteTex(Stream* stream, const Array<Bitmap>& levels, uint32_t flags)
{
    const Bitmap& full = levels[0];
    if (!stream->WriteU32(uint32_t(full.width)) || !stream->WriteU32(uint32_t(full.height)) ||
        !stream->WriteU32(format) || !stream->WriteU32(uint32_t(levels.Count())))
        return false;
    // The array runs from largest to smallest but the file from smallest to largest, so it is
    // walked backwards; this is the order that LevelSide and the offsets in Read assume.
    for (int32_t i = levels.Count() - 1; i >= 0; i--) {
        int64_t error = 0;
        if (!CompressLevel(format, stream, levels[i], flags, error))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// DDS

static constexpr uint32_t kDdsMagic = 0x20534444;  // "DDS "
// The chain variants of these values add the DDS bits for a mip count, and for a complex,
// mipmapped surface in the caps.
static constexpr uint32_t kDdsFlagsOneLevel = 0x81007;
static constexpr uint32_t kDdsFlagsMipChain = 0xA1007;
static constexpr uint32_t kDdsCapsOneLevel = 0x1000;
static constexpr uint32_t kDdsCapsMipChain = 0x401008;
static constexpr uint32_t kDdsFlagPitch = 0x8;
static constexpr uint32_t kDdsFlagLinearSize = 0x80000;
static constexpr uint32_t kDdsPixelFourCc = 0x4;
static constexpr uint32_t kDdsPixelRgbWithAlpha = 0x41;

// Loading the code's characters as a word lets WriteDds store it like every other header word. The
// code must have at least four characters.
static uint32_t FourCc(const char* code)
{
    return LoadU32(reinterpret_cast<const uint8_t*>(code));
}

// The 32 header words. Block formats carry their four-character code; RAW
// levels are described as 32-bit pixels with byte masks B, G, R, A.
static void BuildDdsHeader(uint32_t format, int32_t w, int32_t h, int32_t levelCount, uint32_t linearSize,
                           uint32_t words[32])
{
    // Fields not set below, the reserved ones among them, stay 0.
    std::memset(words, 0, 32 * sizeof(uint32_t));
    bool chain = levelCount > 1;
    words[0] = kDdsMagic;
    // The DDS header size without the magic word: 31 words of 4 bytes. Word 19 likewise holds the
    // size of the pixel format block, 32 bytes.
    words[1] = 124;
    words[2] = chain ? kDdsFlagsMipChain : kDdsFlagsOneLevel;
    words[3] = uint32_t(h);
    words[4] = uint32_t(w);
    words[5] = linearSize;
    words[7] = uint32_t(levelCount);
    words[19] = 32;
    words[27] = chain ? kDdsCapsMipChain : kDdsCapsOneLevel;
    if (format == kTexRaw) {
        // Uncompressed levels state a row pitch instead of a linear size.
        words[2] = (words[2] & ~kDdsFlagLinearSize) | kDdsFlagPitch;
        // Four bytes per pixel, so a width of 256 gives a pitch of 1024.
        words[5] = uint32_t(w) * 4;
        words[20] = kDdsPixelRgbWithAlpha;
        words[22] = 32;
        words[23] = 0x00FF0000;
        words[24] = 0x0000FF00;
        words[25] = 0x000000FF;
        words[26] = 0xFF000000;
        return;
    }
    words[20] = kDdsPixelFourCc;
    switch (format) {
    case kTexDxt3:
        words[21] = FourCc("DXT3");
        break;
    case kTexDxt5:
        words[21] = FourCc("DXT5");
        break;
    case kTexBc4:
        words[21] = FourCc("ATI1");
        break;
    case kTexBc5:
        words[21] = FourCc("ATI2");
        break;
    // Serves both DXT1 and DXT1A, which share one four-character code.
    default:
        words[21] = FourCc("DXT1");
        break;
    }
}

bool TexImage::WriteDds(Stream* stream, const Array<Bitmap>& levels, uint32_t flags)
{
    // The levels are compressed into memory first because the header, which precedes them, states
    // the size of the first. A level that fails to compress therefore leaves the stream untouched.
    MemoryStream body;
    int64_t linearSize = 0;
    for (int32_t i = 0; i < levels.Count(); i++) {
        int64_t error = 0;
        if (!CompressLevel(format, &body, levels[i], flags, error))
            return false;
        // Only the full-size level counts; body grows with each later one.
        if (i == 0)
            linearSize = body.GetSize();
    }
    uint32_t words[32];
    BuildDdsHeader(format, levels[0].width, levels[0].height, levels.Count(), uint32_t(linearSize), words);
    uint8_t bytes[128];
    for (int32_t i = 0; i < 32; i++)
        StoreU32(bytes + i * 4, words[i]);
    int32_t written = 0;
    if (!stream->Write(bytes, 8, written) || written != 8)
        return false;
    for (int32_t i = 8; i < 128; i += 4)
        if (!stream->Write(bytes + i, 4, written) || written != 4)
            return false;
    return Image::WriteRawBytes(stream, body.GetData(), body.DataSize());
}
