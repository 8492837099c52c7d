// The ".fnt" file: one zlib stream, no magic. Inside, little-endian:
//   u32 flags (bit 30: a u32 version word follows), [u32 version],
//   FntHeader, glyph count x FntGlyphRecord, i32 kerning count,
//   count x FntKerningPair, i32 page count, pages as raw bitmap blocks.
// Metrics (the glyphs' first five fields and the kerning values) are f32
// when the version is above 0x10000 and i32 otherwise, also in files
// without a version word (version 0). The writer always writes the version
// word, and never one at or below 0x10000, since it writes floats.
#include "Core/Base/ByteOrder.h"
#include "Core/Compress/CompressedStream.h"
#include "Core/Compress/Deflate.h"
#include "Core/Compress/Inflate.h"
#include "Image/Font.h"
#include "Image/RawBlock.h"

#include <algorithm>
#include <cstring>

namespace Image {

namespace {

// The fields after the flags and version words.
struct FntHeader {
    static constexpr int32_t kSize = 24;

    int32_t lineHeight;
    int32_t pageWidth;
    int32_t pageHeight;
    int32_t firstCode;
    int32_t lastCode;
    int32_t glyphCount;

    void Parse(const uint8_t* bytes)
    {
        lineHeight = int32_t(LoadU32(bytes));
        pageWidth = int32_t(LoadU32(bytes + 4));
        pageHeight = int32_t(LoadU32(bytes + 8));
        firstCode = int32_t(LoadU32(bytes + 12));
        lastCode = int32_t(LoadU32(bytes + 16));
        glyphCount = int32_t(LoadU32(bytes + 20));
    }
    void Store(uint8_t* bytes) const
    {
        StoreU32(bytes, uint32_t(lineHeight));
        StoreU32(bytes + 4, uint32_t(pageWidth));
        StoreU32(bytes + 8, uint32_t(pageHeight));
        StoreU32(bytes + 12, uint32_t(firstCode));
        StoreU32(bytes + 16, uint32_t(lastCode));
        StoreU32(bytes + 20, uint32_t(glyphCount));
    }
};
static_assert(sizeof(FntHeader) == FntHeader::kSize);

// One glyph; the code is implied by its place in the table. The metric
// words are floats or integers by the version rule.
struct FntGlyphRecord {
    static constexpr int32_t kSize = 40;

    uint32_t metrics[5]; // advance, offsetX, offsetY, adjustX, adjustY
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    int32_t page;

    void Parse(const uint8_t* bytes)
    {
        for (int32_t i = 0; i < 5; i++)
            metrics[i] = LoadU32(bytes + 4 * i);
        x = int32_t(LoadU32(bytes + 20));
        y = int32_t(LoadU32(bytes + 24));
        width = int32_t(LoadU32(bytes + 28));
        height = int32_t(LoadU32(bytes + 32));
        page = int32_t(LoadU32(bytes + 36));
    }
    void Store(uint8_t* bytes) const
    {
        for (int32_t i = 0; i < 5; i++)
            StoreU32(bytes + 4 * i, metrics[i]);
        StoreU32(bytes + 20, uint32_t(x));
        StoreU32(bytes + 24, uint32_t(y));
        StoreU32(bytes + 28, uint32_t(width));
        StoreU32(bytes + 32, uint32_t(height));
        StoreU32(bytes + 36, uint32_t(page));
    }
};
static_assert(sizeof(FntGlyphRecord) == FntGlyphRecord::kSize);

struct FntKerningPair {
    static constexpr int32_t kSize = 8;

    uint32_t key;   // first code | second code << 16
    uint32_t value; // float or integer by the version rule

    void Parse(const uint8_t* bytes)
    {
        key = LoadU32(bytes);
        value = LoadU32(bytes + 4);
    }
    void Store(uint8_t* bytes) const
    {
        StoreU32(bytes, key);
        StoreU32(bytes + 4, value);
    }
};
static_assert(sizeof(FntKerningPair) == FntKerningPair::kSize);

// Written records reach the compressed stream in pieces of this size.
constexpr int32_t kPieceBytes = 1 << 16;

float MetricFromWord(uint32_t word, bool floats)
{
    if (!floats)
        return float(int32_t(word));
    float value;
    std::memcpy(&value, &word, 4);
    return value;
}

uint32_t WordFromFloat(float value)
{
    uint32_t word;
    std::memcpy(&word, &value, 4);
    return word;
}

// Reads count records of recordSize bytes, calling parse(bytes) for each as
// its piece arrives, so a count the data do not back costs nothing.
template<class Parse>
bool ReadRecords(Stream* stream, int32_t recordSize, int32_t count, const Parse& parse)
{
    uint8_t buffer[Stream::kCopyChunk];
    int32_t perPiece = Stream::kCopyChunk / recordSize;
    for (int32_t done = 0; done < count;) {
        int32_t n = std::min(count - done, perPiece);
        if (!stream->ReadExact(buffer, n * recordSize))
            return false;
        for (int32_t i = 0; i < n; i++)
            parse(buffer + i * recordSize);
        done += n;
    }
    return true;
}

// Collects fields and hands them to the stream in pieces; the first failed
// write sticks.
class FieldWriter {
public:
    explicit FieldWriter(Stream* output) : stream(output), ok(true) {}

    uint8_t* Reserve(int32_t bytes)
    {
        if (buffer.Count() + bytes > kPieceBytes)
            Flush();
        int32_t at = buffer.Count();
        buffer.Resize(at + bytes);
        return buffer.Data() + at;
    }
    void U32(uint32_t value) { StoreU32(Reserve(4), value); }
    bool Flush()
    {
        if (ok && buffer.Count() > 0)
            ok = WriteRawBytes(stream, buffer.Data(), buffer.Count());
        buffer.Resize(0);
        return ok;
    }

private:
    Stream* stream;
    Array<uint8_t> buffer;
    bool ok;
};

// A glyph range as the file may hold it: -1 .. -1 without glyphs, or codes
// within 1 .. 0xFFFF with one glyph each.
bool IsFileRange(const FntHeader& header)
{
    if (header.firstCode == -1 && header.lastCode == -1)
        return header.glyphCount == 0;
    if (header.firstCode < 1 || header.firstCode > header.lastCode || header.lastCode > Font::kMaxCode)
        return false;
    return header.glyphCount == header.lastCode - header.firstCode + 1;
}

// Outside sub-pixel fonts only alpha matters: pixels become premultiplied white.
void WhitenPage(Bitmap& page)
{
    for (int32_t y = 0; y < page.height; y++) {
        uint32_t* row = page.Row(y);
        for (int32_t x = 0; x < page.width; x++)
            row[x] = (row[x] >> 24) * 0x01010101u;
    }
}

} // namespace

bool Font::ReadBody(Stream* stream)
{
    if (!stream->ReadU32(flags))
        return false;
    if ((flags & FlagVersionWord) && !stream->ReadU32(version))
        return false;
    bool floats = version > kLastIntegerVersion;

    uint8_t headerBytes[FntHeader::kSize];
    if (!stream->ReadExact(headerBytes, FntHeader::kSize))
        return false;
    FntHeader header;
    header.Parse(headerBytes);
    if (!IsFileRange(header))
        return false;
    lineHeight = header.lineHeight;
    pageWidth = header.pageWidth;
    pageHeight = header.pageHeight;
    firstCode = header.firstCode;
    lastCode = header.lastCode;

    auto parseGlyph = [&](const uint8_t* bytes) {
        FntGlyphRecord record;
        record.Parse(bytes);
        FontGlyph glyph;
        glyph.code = firstCode + glyphs.Count();
        glyph.advance = MetricFromWord(record.metrics[0], floats);
        glyph.offsetX = MetricFromWord(record.metrics[1], floats);
        glyph.offsetY = MetricFromWord(record.metrics[2], floats);
        glyph.adjustX = MetricFromWord(record.metrics[3], floats);
        glyph.adjustY = MetricFromWord(record.metrics[4], floats);
        glyph.x = record.x;
        glyph.y = record.y;
        glyph.width = record.width;
        glyph.height = record.height;
        glyph.page = record.page;
        glyphs.Add(glyph);
    };
    if (!ReadRecords(stream, FntGlyphRecord::kSize, header.glyphCount, parseGlyph))
        return false;

    uint32_t count;
    if (!stream->ReadU32(count) || int32_t(count) < 0)
        return false;
    auto parsePair = [&](const uint8_t* bytes) {
        FntKerningPair pair;
        pair.Parse(bytes);
        kerning.ValueAt(kerning.FindOrAdd(pair.key)) = MetricFromWord(pair.value, floats);
        NoteKerningKey(pair.key);
    };
    if (!ReadRecords(stream, FntKerningPair::kSize, int32_t(count), parsePair))
        return false;

    if (!stream->ReadU32(count) || count > uint32_t(kMaxPages))
        return false;
    for (uint32_t i = 0; i < count; i++) {
        pages.Resize(pages.Count() + 1);
        if (!pages.Last().ReadRaw(stream))
            return false;
    }
    return true;
}

// Every glyph with an image names a page that was read and lies inside it.
bool Font::IsConsistent() const
{
    for (const FontGlyph& glyph : glyphs) {
        if (glyph.page == -1)
            continue;
        if (glyph.page < 0 || glyph.page >= pages.Count())
            return false;
        const Bitmap& page = pages[glyph.page];
        if (glyph.x < 0 || glyph.y < 0 || glyph.width < 0 || glyph.height < 0)
            return false;
        if (int64_t(glyph.x) + glyph.width > page.width || int64_t(glyph.y) + glyph.height > page.height)
            return false;
    }
    return true;
}

bool Font::Load(Stream* stream)
{
    RefPtr<InflateStream> inflater = new InflateStream(stream, Inflate::kFormatZlib, false);
    Clear();
    version = 0;
    if (!ReadBody(inflater.Get()) || !IsConsistent()) {
        Clear();
        return false;
    }
    if (!(flags & FlagSubPixel))
        for (Bitmap& page : pages)
            WhitenPage(page);
    return true;
}

bool Font::Save(Stream* stream, int32_t level) const
{
    RefPtr<DeflateStream> deflater = new DeflateStream(stream, Deflate::kFormatZlib, level);
    FieldWriter out(deflater.Get());
    out.U32(flags | FlagVersionWord);
    // The metrics below are floats, which versions up to 0x10000 do not hold.
    out.U32(version > kLastIntegerVersion ? version : kVersion);
    FntHeader header = { lineHeight, pageWidth, pageHeight, firstCode, lastCode, glyphs.Count() };
    header.Store(out.Reserve(FntHeader::kSize));
    for (const FontGlyph& glyph : glyphs) {
        FntGlyphRecord record = { { WordFromFloat(glyph.advance), WordFromFloat(glyph.offsetX),
                                    WordFromFloat(glyph.offsetY), WordFromFloat(glyph.adjustX),
                                    WordFromFloat(glyph.adjustY) },
                                  glyph.x, glyph.y, glyph.width, glyph.height, glyph.page };
        record.Store(out.Reserve(FntGlyphRecord::kSize));
    }
    out.U32(uint32_t(kerning.Count()));
    for (int32_t i = 0; i < kerning.Count(); i++) {
        FntKerningPair pair = { kerning.KeyAt(i), WordFromFloat(kerning.ValueAt(i)) };
        pair.Store(out.Reserve(FntKerningPair::kSize));
    }
    out.U32(uint32_t(pages.Count()));
    if (!out.Flush())
        return false;
    for (const Bitmap& page : pages)
        if (!page.WriteRaw(deflater.Get()))
            return false;
    // The last block and the trailer are written here; a failure there is
    // a failed save like any other.
    return deflater->Close();
}

bool Font::Serialize(Stream* stream)
{
    if (stream->GetFlags() & kStreamReadable)
        return Load(stream);
    return Save(stream, 9);
}

} // namespace Image
