/*
 * Turns 32-bit bitmap pixels or 16-bit samples into a PNG stream. A whole image goes through
 * WriteScanlines: a callback makes the raw bytes of a row, RowFilter puts a filter type and the
 * filtered bytes into one large buffer, and that buffer is deflated and wrapped as IDAT by
 * WriteChunk. The banded path shares the row makers and RowFilter but feeds a DeflateStream that
 * lives from Begin to End, with FlushData moving its output into chunks. Both paths keep the
 * unfiltered row above in previousRow, which must hold one row of zeros before the first row is
 * filtered.
 */
#include "Image/PngWrite.h"

#include "Core/Base/ByteOrder.h"
#include "Core/Compress/Checksum.h"
#include "Core/Compress/CompressedStream.h"
#include "Core/Compress/Deflate.h"
#include "Core/Containers/StableSort.h"
#include "Core/Diag/Profile.h"
#include "Core/IO/MemoryStream.h"
#include "Core/IO/Stream.h"
#include "Image/Bitmap.h"
#include "Image/Color.h"
#include "Image/PngFormat.h"

#include <algorithm>
#include <cstring>

namespace {

// An index is one byte per pixel, so 256 entries is the most it can address.
constexpr int32_t kMaxPaletteSize = 256;
// Filter types 0 to 4; the loops over candidates use the loop index as the type byte.
constexpr int32_t kFilterCount = 5;

// A size of 0 succeeds without calling the stream, which is how IEND gets by with null data. A
// short write counts as a failure even when Write itself returns true.
bool WriteAll(Stream* stream, const void* data, int32_t size)
{
    int32_t written = 0;
    return size == 0 || (stream->Write(data, size, written) && written == size);
}

// Length, type, data and the CRC-32 of type and data.
bool WriteChunk(Stream* stream, const char* type, const uint8_t* data, int32_t size)
{
    uint8_t head[8];
    // The length covers the data alone, not type or CRC: IHDR stores 13 although the whole chunk
    // takes 25 bytes.
    StoreBig32(head, uint32_t(size));
    std::memcpy(head + 4, type, 4);
    // The CRC starts at the type, head + 4, and is carried on over the data; the length field
    // stays out of it.
    uint32_t crc = Crc32Update(head + 4, 4, 0);
    crc = Crc32Update(data, size_t(size), crc);
    uint8_t tail[4];
    StoreBig32(tail, crc);
    return WriteAll(stream, head, 8) && WriteAll(stream, data, size) && WriteAll(stream, tail, 4);
}

// Writes the 8-byte file signature as well as IHDR, so it has to be the first output of a file.
bool WriteHeader(Stream* stream, int32_t width, int32_t height, uint8_t depth, uint8_t colorType)
{
    uint8_t data[13];
    StoreBig32(data, uint32_t(width));
    StoreBig32(data + 4, uint32_t(height));
    data[8] = depth;
    data[9] = colorType;
    // Compression method, filter method and interlace method: 0 means deflate, the five standard
    // filters and no interlacing.
    data[10] = data[11] = data[12] = 0;
    return WriteAll(stream, Png::kSignature, 8) && WriteChunk(stream, "IHDR", data, 13);
}

// A write-only stream that keeps nothing but the count of bytes written:
// the trial compressions measure their output through it.
class CountingStream : public Stream {
public:
    bool Write(const void*, int32_t size, int32_t& written) override
    {
        written = size;
        count += size;
        return size >= 0;
    }
    int32_t GetFlags() override { return kStreamOpen | kStreamWritable; }
    // Grows over all trial compressions and is not reset; ChooseByTrial takes the difference
    // between two readings.
    int64_t count = 0;
};

// ---------------------------------------------------------------------------
// Filters

// Filters one row (n bytes) into out. left is the byte bpp positions back,
// up the previous row's byte, upper-left the previous row's byte bpp back;
// bytes before the row's start count as 0.
void ApplyFilter(int32_t filter, const uint8_t* row, const uint8_t* prev, int32_t n, int32_t bpp, uint8_t* out)
{
    // The first pixel has no left neighbour and is handled apart. The minimum covers an empty row:
    // with n = 0 and bpp = 3 the head is 0 and the loops from bpp do not run.
    int32_t head = std::min(bpp, n);
    switch (filter) {
    case 1:
        std::memcpy(out, row, size_t(head));
        // Differences wrap modulo 256, and the reader's addition wraps back: 5 - 10 is stored as
        // 251, and 251 + 10 gives 5 again.
        for (int32_t i = bpp; i < n; i++)
            out[i] = uint8_t(row[i] - row[i - bpp]);
        break;
    case 2:
        for (int32_t i = 0; i < n; i++)
            out[i] = uint8_t(row[i] - prev[i]);
        break;
    case 3:
        for (int32_t i = 0; i < head; i++)
            out[i] = uint8_t(row[i] - (prev[i] >> 1));
        // The sum is formed in int, so it does not wrap before it is halved: 200 and 100 predict
        // 150.
        for (int32_t i = bpp; i < n; i++)
            out[i] = uint8_t(row[i] - ((row[i - bpp] + prev[i]) >> 1));
        break;
    case 4:
        // With left and upper-left both 0, the Paeth predictor yields the byte above, so the first
        // pixel needs a plain subtraction.
        for (int32_t i = 0; i < head; i++)
            out[i] = uint8_t(row[i] - prev[i]);
        for (int32_t i = bpp; i < n; i++)
            out[i] = uint8_t(row[i] - Png::PaethPredictor(row[i - bpp], prev[i], prev[i - bpp]));
        break;
    default:
        std::memcpy(out, row, size_t(n));
        break;
    }
}

// Counts the distinct 3-byte sequences of a row exactly, in an open-address
// table stamped with a generation per count, so nothing is cleared between
// rows.
class TripleCounter {
public:
    // Sizes the table to a power of two at least twice the row's bytes, and no less than 64. A row
    // of 300 bytes gets 1024 slots (bits = 10, shift = 22). It is thus at most half full within
    // one count, which guarantees that probing in Count finds a free slot and ends. Rows that pass
    // RowFits keep bits at 30 or below.
    void Prepare(int32_t rowBytes)
    {
        int32_t bits = 6;
        while ((int64_t(1) << bits) < int64_t(rowBytes) * 2)
            bits++;
        slots.ResizeFill(1 << bits, 0);
        shift = 32 - bits;
        mask = (uint32_t(1) << bits) - 1;
        generation = 0;
    }

    // The count, or `limit` as soon as it reaches that.
    int32_t Count(const uint8_t* bytes, int32_t n, int32_t limit)
    {
        if (n < 3)
            return 0;
        // The stamp has only 8 bits. After generation 255 the table is cleared and numbering
        // restarts at 1, because 0 is the mark of a cleared slot and old stamps would otherwise
        // look current.
        if (++generation == 256) {
            std::memset(slots.Data(), 0, sizeof(uint32_t) * size_t(slots.Count()));
            generation = 1;
        }
        uint32_t stamp = generation << 24;
        uint32_t* table = slots.Data();
        int32_t count = 0;
        // Preloads two bytes so that the first shift in the loop completes a triple: bytes 1, 2, 3
        // give 0x020100 here, then 0x000201, then 0x030201.
        uint32_t key = uint32_t(bytes[0]) << 8 | uint32_t(bytes[1]) << 16;
        for (int32_t i = 2; i < n; i++) {
            key = key >> 8 | uint32_t(bytes[i]) << 16;
            uint32_t tagged = stamp | key;
            // Multiplicative hashing: the product wraps at 32 bits and its top bits select the
            // slot. Collisions step to the next slot, and the mask wraps the walk round at the end
            // of the table.
            for (uint32_t h = (key * 0x9E3779B1u) >> shift;; h = (h + 1) & mask) {
                uint32_t slot = table[h];
                if (slot == tagged)
                    break;
                // A slot with another stamp is left from an earlier row and counts as free.
                // Nothing is removed within a generation, so reaching such a slot proves that the
                // key has not been seen in this row.
                if ((slot & 0xFF000000u) != stamp) {
                    table[h] = tagged;
                    if (++count >= limit)
                        return count;
                    break;
                }
            }
        }
        return count;
    }

private:
    // Each slot holds the generation in its top 8 bits and the triple in the low 24.
    Array<uint32_t> slots;
    int32_t shift = 0;
    uint32_t mask = 0;
    uint32_t generation = 0;
};

// Filters the rows of one image: a fixed filter, the fewest distinct
// triples, or (trial filters) the smallest compressed output. `previous`
// holds the unfiltered row above the first one to filter (zeros at the top
// of an image).
class RowFilter {
public:
    // A fixed filter needs no candidates, counter or trial encoders, so they are set up only for a
    // negative filterMode. A negative trialLevel selects the triple count. The caller must already
    // have sized previous to rowBytes.
    RowFilter(Array<uint8_t>& previous, int32_t rowBytes, int32_t bpp, int32_t filterMode, int32_t trialLevel)
        : previous(previous), rowBytes(rowBytes), bpp(bpp), filterMode(filterMode), trial(nullptr),
          rowsDone(0)
    {
        if (filterMode < 0) {
            candidates.Resize(kFilterCount * (rowBytes + 1));
            counter.Prepare(rowBytes);
            if (trialLevel >= 0)
                trial = new Trial(trialLevel);
        }
    }
    ~RowFilter() { delete trial; }
    RowFilter(const RowFilter&) = delete;
    RowFilter& operator=(const RowFilter&) = delete;

    // row: the unfiltered bytes; out: the filter type and the filtered
    // bytes. The row then becomes the previous row.
    bool Filter(const uint8_t* row, uint8_t* out)
    {
        // Returns false only when a trial compression fails; fixed filters and triple counting
        // cannot fail. out must have room for rowBytes + 1 bytes.
        int32_t chosen = filterMode;
        if (chosen >= 0) {
            ApplyFilter(chosen, row, previous.Data(), rowBytes, bpp, out + 1);
        } else {
            for (int32_t k = 0; k < kFilterCount; k++) {
                uint8_t* candidate = Candidate(k);
                // The type byte belongs to the candidate because the trial compresses it together
                // with the row.
                candidate[0] = uint8_t(k);
                ApplyFilter(k, row, previous.Data(), rowBytes, bpp, candidate + 1);
            }
            chosen = trial ? ChooseByTrial() : ChooseByTriples();
            if (chosen < 0)
                return false;
            std::memcpy(out + 1, Candidate(chosen) + 1, size_t(rowBytes));
        }
        out[0] = uint8_t(chosen);
        // Has to follow the filtering: the candidates are all computed against the old previous
        // row.
        std::memcpy(previous.Data(), row, size_t(rowBytes));
        rowsDone++;
        return true;
    }

private:
    // The persistent encoder of the trial compressions and its copies.
    struct Trial {
        // Only persistent needs initializing. The other three are assigned whole from another
        // encoder before they are used.
        explicit Trial(int32_t level) : persistent(), current(Deflate::SkipInit{}), best(Deflate::SkipInit{}),
                                        finished(Deflate::SkipInit{})
        {
            persistent.SetLevel(level);
            persistent.SetFormat(Deflate::kFormatZlib);
            // The copies made from this encoder write to the same sink, so one counter measures
            // them all.
            persistent.SetOutput(&sink);
        }
        ~Trial()
        {
            for (Deflate* d : {&persistent, &current, &best, &finished})
                d->Abandon();
        }
        // Declared before the encoders that write to it, so it is destroyed after them.
        CountingStream sink;
        Deflate persistent;
        Deflate current;
        Deflate best;
        Deflate finished;
    };

    uint8_t* Candidate(int32_t k) { return candidates.Data() + k * (rowBytes + 1); }

    // Passing the best count so far as the limit cuts a losing count short. Ties keep the lower
    // filter number: with 40, 25 and 25 triples, filter 2 stops on reaching 25 and filter 1 stays.
    // A best count of 0, as for rows under 3 bytes, ends the search with filter 0.
    int32_t ChooseByTriples()
    {
        int32_t best = 0;
        int32_t bestCount = counter.Count(Candidate(0) + 1, rowBytes, INT32_MAX);
        for (int32_t k = 1; k < kFilterCount && bestCount > 0; k++) {
            int32_t count = counter.Count(Candidate(k) + 1, rowBytes, bestCount);
            if (count < bestCount) {
                best = k;
                bestCount = count;
            }
        }
        return best;
    }

    // Each candidate is compressed by a copy of the persistent encoder
    // (the row continues the stream) and a second copy finishes the stream
    // to learn its full size. The winner's unfinished copy goes on.
    int32_t ChooseByTrial()
    {
        int32_t bestIndex = -1;
        int64_t bestSize = 0;
        for (int32_t k = 0; k < kFilterCount; k++) {
            MemoryStream input(Candidate(k), rowBytes + 1);
            // Each candidate starts from the same encoder state, the one left by the rows chosen
            // so far.
            trial->current = trial->persistent;
            trial->current.SetInput(&input);
            int32_t flags = rowsDone == 0 ? Deflate::kProcessStopAtInputEnd
                                          : Deflate::kProcessStopAtInputEnd | Deflate::kProcessKeepState;
            // Output of earlier rows and candidates is already in the count. Only the bytes added
            // by Process and FinishStream below are compared.
            int64_t before = trial->sink.count;
            if (!trial->current.Process(flags))
                return -1;
            // Finishing ends a stream, so it is done on a copy; current must stay open in case
            // this candidate wins.
            trial->finished = trial->current;
            if (!trial->finished.FinishStream())
                return -1;
            int64_t size = trial->sink.count - before;
            // input dies at the end of this iteration, so the encoder must let go of it before it
            // is copied to best.
            trial->current.SetInput(nullptr);
            // The strict comparison gives ties to the lower filter number.
            if (bestIndex < 0 || size < bestSize) {
                bestIndex = k;
                bestSize = size;
                trial->best = trial->current;
            }
        }
        // The next row's trials continue from the winner, with its history.
        trial->persistent = trial->best;
        return bestIndex;
    }

    // Owned by the PngWrite object, so that it can outlive this filter and carry over between
    // bands.
    Array<uint8_t>& previous;
    int32_t rowBytes;
    int32_t bpp;
    int32_t filterMode;
    Array<uint8_t> candidates; // kFilterCount rows of a type byte and rowBytes
    TripleCounter counter;
    Trial* trial;
    // Only tells ChooseByTrial whether this is the first row.
    int32_t rowsDone;
};

// Whether a row of rowBytes, with its filter-type byte and (adaptive
// filters) its four candidates, fits the byte arrays.
bool RowFits(int64_t rowBytes, int32_t filterMode)
{
    // Evaluated in 64 bits. The five candidate rows share one array: the widest adaptive row is
    // 429496728 bytes, since 5 * 429496729 = 2147483645 still fits.
    return rowBytes >= 0 && (filterMode < 0 ? kFilterCount : 1) * (rowBytes + 1) <= INT32_MAX;
}

// ---------------------------------------------------------------------------
// Rows from their sources

// Palette indices; a value missing from the set stores 0.
void PaletteRow(const uint32_t* pixels, int32_t width, const HashSet<uint32_t>& palette, uint8_t* out)
{
    uint32_t last = 0;
    uint8_t lastIndex = 0;
    for (int32_t x = 0; x < width; x++) {
        uint32_t value = pixels[x];
        // Runs of equal pixels reuse the last lookup. The x == 0 test is needed because last
        // starts as 0, which is also a real pixel value whose index need not be 0.
        if (x == 0 || value != last) {
            int32_t index = palette.Find(value);
            lastIndex = uint8_t(index < 0 ? 0 : index);
            last = value;
        }
        out[x] = lastIndex;
    }
}

// Alpha is dropped, so this suits only images that are treated as opaque.
void RgbRow(const uint32_t* pixels, int32_t width, uint8_t* out)
{
    for (int32_t x = 0; x < width; x++, out += 3) {
        uint32_t v = pixels[x];
        out[0] = uint8_t(v >> 16);
        out[1] = uint8_t(v >> 8);
        out[2] = uint8_t(v);
    }
}

void RgbaRow(const uint32_t* pixels, int32_t width, uint8_t* out)
{
    for (int32_t x = 0; x < width; x++) {
        uint32_t v = pixels[x]; // bytes B G R A become R G B A
        // Swaps red and blue and leaves green and alpha in place: 0x80112233 becomes 0x80332211,
        // which little-endian memory holds as 11 22 33 80.
        v = (v & 0xFF00FF00u) | (v >> 16 & 0xFFu) | (v & 0xFFu) << 16;
        std::memcpy(out + 4 * x, &v, 4);
    }
}

// Pixels of a bitmap as the bytes of its colour type.
void BitmapRow(const uint32_t* pixels, int32_t width, const HashSet<uint32_t>* palette, bool hasAlpha, uint8_t* out)
{
    // A palette takes precedence over hasAlpha, since its alpha travels in tRNS and the row holds
    // indices only.
    if (palette)
        PaletteRow(pixels, width, *palette, out);
    else if (hasAlpha)
        RgbaRow(pixels, width, out);
    else
        RgbRow(pixels, width, out);
}

// 16-bit samples in machine order, stored big-endian.
void Raw16Row(const uint16_t* samples, int32_t count, uint8_t* out)
{
    for (int32_t i = 0; i < count; i++) {
        // Shifting makes the result independent of the machine's byte order: 0x1234 is stored as
        // 12 34.
        out[2 * i] = uint8_t(samples[i] >> 8);
        out[2 * i + 1] = uint8_t(samples[i]);
    }
}

// Filters `height` rows of rowBytes bytes, which makeRow(y, out) produces,
// deflates them in one run and writes the result as one IDAT chunk.
template<class MakeRow>
bool WriteScanlines(PngWrite& writer, Stream* stream, int32_t height, int64_t rowBytes, int32_t bpp,
                    int32_t filterMode, MakeRow makeRow)
{
    ProfileScope scope(3, "PngWrite::WriteImageData");
    // RowFits comes first and bounds rowBytes; the second test bounds the whole filtered image, so
    // the narrowing to int32_t below loses nothing.
    if (!RowFits(rowBytes, filterMode) || (rowBytes + 1) * height > INT32_MAX)
        return false;
    int64_t total = (rowBytes + 1) * height;
    int32_t n = int32_t(rowBytes);
    Array<uint8_t> filtered;
    filtered.Resize(int32_t(total));
    Array<uint8_t> row;
    row.Resize(n);
    // The row above the first one counts as zeros, and anything left from an earlier image must
    // not leak into the filters.
    writer.previousRow.ResizeFill(n, 0);
    {
        // The enclosing block frees the candidates, the counter table and the trial encoders
        // before the final compression starts.
        RowFilter filter(writer.previousRow, n, bpp, filterMode, writer.trialFilters ? writer.level : -1);
        for (int32_t y = 0; y < height; y++) {
            makeRow(y, row.Data());
            if (!filter.Filter(row.Data(), filtered.Data() + int64_t(y) * (n + 1)))
                return false;
        }
    }
    MemoryStream input(filtered.Data(), filtered.Count());
    MemoryStream output;
    // A starting guess of half the input: 1000 filtered bytes reserve 564.
    output.Reserve(filtered.Count() / 2 + 64);
    // Trial output was only measured, so the chosen rows are compressed here from the start.
    Deflate deflate(&input, &output, writer.level);
    deflate.SetFormat(Deflate::kFormatZlib);
    if (!deflate.Process(0))
        return false;
    deflate.Detach();
    return WriteChunk(stream, "IDAT", output.GetData(), output.DataSize());
}

} // namespace

// ---------------------------------------------------------------------------

PngWrite::PngWrite(int32_t level)
    : level(level), streamFilterMode(-1), targetStream(nullptr), trialFilters(0), streamHasAlpha(0), streamWidth(0),
      streamHeight(0), streamRows(0)
{
}

// An image begun but not ended is dropped; no further chunk is written for it.
PngWrite::~PngWrite() { EndStreamState(); }

// A strict "less than" for sorting. Lower alpha comes first, which puts opaque entries last, where
// tRNS can leave them out. Colours that agree in alpha and convert to the same YCbCr values
// compare as equal, and the stable sort then keeps their scan order.
bool PngWrite::CompareColors(uint32_t a, uint32_t b)
{
    uint32_t alphaA = a >> 24;
    uint32_t alphaB = b >> 24;
    if (alphaA != alphaB)
        return alphaA < alphaB;
    int32_t ycc[2][3];
    Image::RgbBytesToYCbCr(uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a), ycc[0]);
    Image::RgbBytesToYCbCr(uint8_t(b >> 16), uint8_t(b >> 8), uint8_t(b), ycc[1]);
    for (int32_t channel : {2, 1, 0}) { // Cr, Cb, Y
        if (ycc[0][channel] != ycc[1][channel])
            return ycc[0][channel] < ycc[1][channel];
    }
    return false;
}

// Distinct pixel values in scan order, stopping past 256; a bitmap without
// pixels counts as one white pixel.
static void CollectColors(const Image::Bitmap& bitmap, HashSet<uint32_t>& colors)
{
    if (bitmap.IsEmpty()) {
        colors.Insert(0xFFFFFFFFu);
        return;
    }
    for (int32_t y = 0; y < bitmap.height; y++) {
        const uint32_t* row = bitmap.Row(y);
        for (int32_t x = 0; x < bitmap.width; x++) {
            // Skips the hash lookup for runs within a row.
            if (x > 0 && row[x] == row[x - 1])
                continue;
            colors.Insert(row[x]);
            // Stops with 257 entries in the set, which is how the caller learns that a palette is
            // impossible.
            if (colors.Count() > kMaxPaletteSize)
                return;
        }
    }
}

// Entry i is the set's key i, the same numbering that PaletteRow gets from Find; the two must
// agree or the pixels change colour.
static bool WritePaletteChunks(Stream* stream, const HashSet<uint32_t>& palette, bool hasAlpha)
{
    uint8_t rgb[3 * kMaxPaletteSize];
    uint8_t alpha[kMaxPaletteSize];
    int32_t count = palette.Count();
    int32_t alphaCount = 0;
    for (int32_t i = 0; i < count; i++) {
        uint32_t value = palette.KeyAt(i);
        rgb[3 * i] = uint8_t(value >> 16);
        rgb[3 * i + 1] = uint8_t(value >> 8);
        rgb[3 * i + 2] = uint8_t(value);
        alpha[i] = uint8_t(value >> 24);
        if (alpha[i] != 255)
            alphaCount = i + 1;
    }
    if (!WriteChunk(stream, "PLTE", rgb, 3 * count))
        return false;
    return !hasAlpha || WriteChunk(stream, "tRNS", alpha, alphaCount);
}

bool PngWrite::Write(Stream* stream, const Image::Bitmap& bitmap, int32_t filterMode)
{
    ProfileScope scope(3, "PngWrite::Write");
    if (filterMode > 4)
        return false;
    HashSet<uint32_t> colors;
    CollectColors(bitmap, colors);
    bool hasPalette = colors.Count() <= kMaxPaletteSize;
    if (hasPalette) {
        uint32_t sorted[kMaxPaletteSize];
        int32_t count = colors.Count();
        for (int32_t i = 0; i < count; i++)
            sorted[i] = colors.KeyAt(i);
        StableSort(sorted, count, [](uint32_t a, uint32_t b) { return CompareColors(a, b); });
        // Refilling the set in sorted order makes each colour's index its rank, which both the
        // palette chunk and the pixel rows rely on.
        colors.Clear();
        for (int32_t i = 0; i < count; i++)
            colors.Insert(sorted[i]);
    } else {
        colors.Clear();
    }

    previousRow.Clear();
    bool hasAlpha = bitmap.HasAlpha();
    // PNG colour types: 3 is palette, 6 is RGBA and 2 is RGB.
    uint8_t colorType = hasPalette ? 3 : hasAlpha ? 6 : 2;
    if (!WriteHeader(stream, bitmap.width, bitmap.height, 8, colorType))
        return false;
    if (hasPalette && !WritePaletteChunks(stream, colors, hasAlpha))
        return false;
    return WriteImageData(stream, hasPalette ? &colors : nullptr, bitmap, hasAlpha, filterMode) &&
           WriteChunk(stream, "IEND", nullptr, 0);
}

bool PngWrite::WriteImageData(Stream* stream, const HashSet<uint32_t>* palette, const Image::Bitmap& bitmap,
                              bool hasAlpha, int32_t filterMode)
{
    if (filterMode > 4)
        return false;
    // Bytes per pixel, which is also the distance to the left neighbour in the filters.
    int32_t bpp = palette ? 1 : hasAlpha ? 4 : 3;
    int32_t width = std::max(bitmap.width, 0);
    // With no rows the callback is not called, so Row is not asked for pixels that do not exist;
    // an IDAT chunk for the empty data is still written.
    int32_t height = bitmap.IsEmpty() ? 0 : bitmap.height;
    return WriteScanlines(*this, stream, height, int64_t(width) * bpp, bpp, filterMode, [&](int32_t y, uint8_t* out) {
        BitmapRow(bitmap.Row(y), width, palette, hasAlpha, out);
    });
}

bool PngWrite::WriteRaw16(Stream* stream, int32_t width, int32_t height, const uint16_t* samples, int32_t channels,
                          int32_t filterMode)
{
    // WriteScanlines resizes previousRow for its own rows, so an image being streamed cannot
    // continue and is dropped first.
    EndStreamState();
    if (width < 0 || height < 0 || channels < 1 || channels > 4 || filterMode > 4 ||
        (!samples && width > 0 && height > 0))
        return false;
    // Indexed by channel count: 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA. Entry 0 is unreachable
    // after the check above.
    static const uint8_t kColorTypes[5] = {0, 0, 4, 2, 6};
    // An image lacking one dimension is written as 0 x 0.
    if (width == 0 || height == 0)
        width = height = 0;
    if (!WriteHeader(stream, width, height, 16, kColorTypes[channels]))
        return false;
    int64_t rowSamples = int64_t(width) * channels;
    // Two bytes per sample, so the filter distance runs from 2 for grey to 8 for RGBA.
    bool ok = WriteScanlines(*this, stream, height, rowSamples * 2, channels * 2, filterMode,
                             [&](int32_t y, uint8_t* out) {
                                 Raw16Row(samples + y * rowSamples, int32_t(rowSamples), out);
                             });
    return ok && WriteChunk(stream, "IEND", nullptr, 0);
}

// ---------------------------------------------------------------------------
// Streaming

void PngWrite::EndStreamState()
{
    // Released before bufferStream, because it was handed a plain pointer to that buffer.
    deflateStream = nullptr;
    bufferStream = nullptr;
    targetStream = nullptr;
    previousRow.Clear();
}

bool PngWrite::Begin(Stream* stream, int32_t width, int32_t height, bool hasAlpha, int32_t filterMode)
{
    // An image still in progress is abandoned, not finished.
    EndStreamState();
    if (!stream || width < 0 || height < 0 || filterMode > 4)
        return false;
    streamHasAlpha = hasAlpha ? 1 : 0;
    streamFilterMode = filterMode;
    streamWidth = width;
    streamHeight = height;
    streamRows = 0;
    // A failure here leaves targetStream null, so AddRows and End refuse to run afterwards.
    if (!RowFits(int64_t(width) * (hasAlpha ? 4 : 3), filterMode) ||
        !WriteHeader(stream, width, height, 8, hasAlpha ? 6 : 2))
        return false;
    previousRow.ResizeFill(width * (hasAlpha ? 4 : 3), 0);
    // A non-null target is the mark of an image in progress, set only once the header is written.
    targetStream = stream;
    bufferStream = new MemoryStream();
    deflateStream = new DeflateStream(bufferStream.Get(), Deflate::kFormatZlib, level);
    return true;
}

bool PngWrite::AddRows(const Image::Bitmap& bitmap)
{
    // Comparing with the rows that remain avoids a sum that could overflow: at height 100 with 90
    // rows added, a band of 11 is refused.
    if (!targetStream || bitmap.width != streamWidth || bitmap.height < 0 ||
        bitmap.height > streamHeight - streamRows)
        return false;
    ProfileScope scope(3, "PngWrite::AddRows");
    int32_t bpp = streamHasAlpha ? 4 : 3;
    int32_t rowBytes = streamWidth * bpp;
    // previousRow carries over from the last band.
    RowFilter filter(previousRow, rowBytes, bpp, streamFilterMode, -1);
    Array<uint8_t> row, out;
    row.Resize(rowBytes);
    out.Resize(rowBytes + 1);
    for (int32_t y = 0; y < bitmap.height; y++) {
        BitmapRow(bitmap.Row(y), streamWidth, nullptr, streamHasAlpha != 0, row.Data());
        filter.Filter(row.Data(), out.Data());
        if (!WriteAll(deflateStream.Get(), out.Data(), rowBytes + 1))
            return false;
    }
    streamRows += bitmap.height;
    // The compressor may hold its output back, in which case this band writes no chunk and the
    // bytes come with a later one.
    return FlushData(targetStream);
}

bool PngWrite::FlushData(Stream* stream)
{
    // With no image begun, or nothing gathered, this succeeds without writing an empty chunk.
    if (!bufferStream || bufferStream->DataSize() == 0)
        return true;
    if (!WriteChunk(stream, "IDAT", bufferStream->GetData(), bufferStream->DataSize()))
        return false;
    // Emptied only after the chunk is written, so the buffer holds exactly the bytes not yet in an
    // IDAT.
    bufferStream->Reset();
    return true;
}

bool PngWrite::End()
{
    if (!targetStream)
        return false;
    // Closing pushes the rest of the zlib data into bufferStream, so it must come before the last
    // FlushData, and that before IEND.
    bool ok = deflateStream->Close();
    deflateStream = nullptr;
    ok = ok && FlushData(targetStream) && WriteChunk(targetStream, "IEND", nullptr, 0);
    // An image without columns has no rows to add.
    bool complete = streamRows == streamHeight || streamWidth == 0;
    // The state is cleared on success and failure alike, so a second End returns false.
    EndStreamState();
    return ok && complete;
}
