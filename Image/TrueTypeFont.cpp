/*
 * Loads a big-endian TrueType file into plain arrays and maps, then answers lookups from them.
 * Load reads the table directory, then fetches each table it knows whole into one buffer and
 * passes it to that table's parser, which fills the font's fields. The parsers run in a fixed
 * order because later ones use what earlier ones stored: the loca entry size, the glyph count, the
 * metric count and the glyph offsets. Glyph outlines take three stages: every glyph record is
 * read, composites are flattened from their finished components, and then all contours are
 * prepared for filling. A parser that refuses its table leaves the reason in error and stops the
 * load, while damage inside a single glyph just empties that glyph.
 */
#include "Image/TrueTypeFont.h"

#include "Core/Base/ByteOrder.h"
#include "Core/IO/Stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t kHeadMagic = 0x5F0F3CF5;
// Least sizes accepted for these tables. A longer table passes and its extra bytes are not read.
constexpr int32_t kHeadBytes = 54;
constexpr int32_t kMaxpBytes = 32;
constexpr int32_t kHheaBytes = 36;
// Format 4 maps at most every 16-bit code once; segments that together
// cover more codes overlap, and walking them could take billions of steps.
constexpr int64_t kMaxFormat4Codes = 65536;

// Simple glyph flag bits.
constexpr uint8_t kOnCurve = 0x01;
constexpr uint8_t kXShort = 0x02;
constexpr uint8_t kYShort = 0x04;
constexpr uint8_t kRepeat = 0x08;
constexpr uint8_t kXSameOrPositive = 0x10;
constexpr uint8_t kYSameOrPositive = 0x20;

// Component flag bits.
constexpr uint16_t kArgsAreWords = 0x0001;
constexpr uint16_t kArgsAreXY = 0x0002;
constexpr uint16_t kHaveScale = 0x0008;
constexpr uint16_t kMoreComponents = 0x0020;
constexpr uint16_t kHaveXYScale = 0x0040;
constexpr uint16_t kHaveTwoByTwo = 0x0080;
constexpr uint16_t kHaveInstructions = 0x0100;
constexpr uint16_t kUseMyMetrics = 0x0200;
constexpr uint16_t kScaledComponentOffset = 0x0800;

// Reads big-endian fields from one table held in memory. A read past the
// end sets ok to false and gives 0, so a parser checks once after a run
// of reads instead of after each.
struct BigEndianReader {
    // Points into the caller's array without copying, so that array must outlive the reader and
    // must not be resized while it is in use.
    const uint8_t* data;
    int64_t size;
    int64_t at;
    bool ok;

    BigEndianReader(const Array<uint8_t>& bytes) : data(bytes.Data()), size(bytes.Count()), at(0), ok(true) {}

    // Tests for n bytes without moving. Comparing n with size - at, rather than adding n to at,
    // cannot overflow. Once ok is false it stays false, so after one failed read all later reads
    // give 0 and move nothing.
    bool Need(int64_t n)
    {
        if (!ok || n < 0 || n > size - at) {
            ok = false;
            return false;
        }
        return true;
    }
    uint8_t U8() { return Need(1) ? data[at++] : 0; }
    int8_t I8() { return int8_t(U8()); }
    uint16_t U16()
    {
        if (!Need(2))
            return 0;
        at += 2;
        return LoadBig16(data + at - 2);
    }
    int16_t I16() { return int16_t(U16()); }
    uint32_t U32()
    {
        if (!Need(4))
            return 0;
        at += 4;
        return LoadBig32(data + at - 4);
    }
    void Skip(int64_t n)
    {
        if (Need(n))
            at += n;
    }
    // The end itself is a legal position, and the next read there fails. A good seek does not
    // bring ok back to true after an earlier failure.
    void SeekTo(int64_t position)
    {
        if (position < 0 || position > size)
            ok = false;
        else
            at = position;
    }
};

// A composite glyph while loading: its components and whether it has been
// assembled. index is -1 for a glyph that is not composite.
struct TrueTypeComponent {
    uint16_t flags;
    uint16_t glyphIndex;
    // x and y offsets when kArgsAreXY is set, otherwise point numbers, which are stored but not
    // used for placing.
    int16_t argument1;
    int16_t argument2;
    // 16384 stands for 1.0. A point becomes x' = xx * x + yx * y and y' = xy * x + yy * y, before
    // the offset is added.
    int16_t xx, xy, yx, yy;  // F2Dot14
};
static_assert(sizeof(TrueTypeComponent) == 16, "component record layout");

// ParseGlyf keeps one of these per glyph, simple ones included, so entry g belongs to
// font.glyphs[g] and a component's glyphIndex selects from both arrays.
struct CompositeGlyph {
    int32_t index;
    bool resolved;
    Array<TrueTypeComponent> components;
};

// Returning false lets parsers end with "return Fail(...)" or "in.ok || Fail(...)". The font keeps
// the pointer and not a copy, so why must be a string that outlives it, such as a literal.
bool Fail(TrueTypeFont& font, const char* why)
{
    font.error = why;
    return false;
}

// Reads a table's bytes whole; false when the table does not lie inside the
// stream or a read comes short. Offsets count from the font's first byte,
// which sits at base in the stream.
bool ReadTable(Stream& stream, const TrueTypeTableRecord& record, int64_t base, int64_t streamSize,
               Array<uint8_t>& bytes)
{
    // The sum is done in 64 bits, so two large 32-bit fields cannot wrap round to a small number
    // and pass. The length must also fit the int32_t count that Resize and ReadExact are given.
    if (base + int64_t(record.offset) + int64_t(record.length) > streamSize || record.length > uint32_t(INT32_MAX))
        return false;
    bytes.Resize(int32_t(record.length));
    return stream.Seek(base + record.offset, kSeekSet) && stream.ReadExact(bytes.Data(), int32_t(record.length));
}

bool ReadDirectory(TrueTypeFont& font, Stream& stream)
{
    uint8_t header[12];
    if (!stream.ReadExact(header, 12))
        return false;
    uint16_t numTables = LoadBig16(header + 4);
    for (int32_t i = 0; i < numTables; i++) {
        uint8_t entry[16];
        if (!stream.ReadExact(entry, 16))
            return false;
        TrueTypeTableRecord record{ LoadBig32(entry), LoadBig32(entry + 4), LoadBig32(entry + 8),
                                    LoadBig32(entry + 12) };
        // A repeated tag keeps its first table.
        int32_t known = font.tableIndex.Count();
        // A growing count shows that the tag was new. The index is stored before the record is
        // added, so tables.Count() is at that moment the place the record will take. A repeated
        // tag's record still goes into tables but is not reachable by tag.
        int32_t slot = font.tableIndex.FindOrAdd(record.tag);
        if (font.tableIndex.Count() > known)
            font.tableIndex.ValueAt(slot) = font.tables.Count();
        font.tables.Add(record);
    }
    return true;
}

bool ParseHead(TrueTypeFont& font, const Array<uint8_t>& bytes)
{
    BigEndianReader in(bytes);
    // One check covers the whole run of reads below, which add up to exactly 54 bytes, so none of
    // them can fail.
    if (!in.Need(kHeadBytes))
        return Fail(font, "short head table");
    TrueTypeHead& h = font.head;
    h.version = in.U32();
    h.fontRevision = in.U32();
    h.checkSumAdjustment = in.U32();
    h.magicNumber = in.U32();
    h.flags = in.U16();
    h.unitsPerEm = in.U16();
    h.created[0] = in.U32();
    h.created[1] = in.U32();
    h.modified[0] = in.U32();
    h.modified[1] = in.U32();
    h.xMin = in.I16();
    h.yMin = in.I16();
    h.xMax = in.I16();
    h.yMax = in.I16();
    h.macStyle = in.U16();
    h.lowestRecPPEM = in.U16();
    h.fontDirectionHint = in.I16();
    h.indexToLocFormat = in.I16();
    h.glyphDataFormat = in.I16();
    if (h.magicNumber != kHeadMagic)
        return Fail(font, "bad head magic");
    return true;
}

bool ParseHhea(TrueTypeFont& font, const Array<uint8_t>& bytes)
{
    BigEndianReader in(bytes);
    if (!in.Need(kHheaBytes))
        return Fail(font, "short hhea table");
    TrueTypeHhea& h = font.hhea;
    h.version = in.U32();
    h.ascender = in.I16();
    h.descender = in.I16();
    h.lineGap = in.I16();
    h.advanceWidthMax = in.U16();
    h.minLeftSideBearing = in.I16();
    h.minRightSideBearing = in.I16();
    h.xMaxExtent = in.I16();
    h.caretSlopeRise = in.I16();
    h.caretSlopeRun = in.I16();
    h.caretOffset = in.I16();
    for (int16_t& word : h.reserved)
        word = in.I16();
    h.metricDataFormat = in.I16();
    h.numberOfHMetrics = in.U16();
    return true;
}

// Needs glyphCount from maxp and numberOfHMetrics from hhea. The table holds full pairs first,
// then bare left side bearings for the remaining glyphs, which share the last pair's advance. With
// 3 pairs and 5 glyphs, glyphs 3 and 4 take the advance of glyph 2 and read their own bearings.
bool ParseHmtx(TrueTypeFont& font, const Array<uint8_t>& bytes)
{
    int32_t pairs = font.hhea.numberOfHMetrics;
    if (pairs > font.glyphCount)
        return Fail(font, "more horizontal metrics than glyphs");
    font.hMetrics.ResizeFill(font.glyphCount, TrueTypeHMetric{ 0, 0 });
    // Without a pair there is no last advance to repeat, and hMetrics[pairs - 1] below would index
    // -1. All metrics stay zero.
    if (pairs == 0)
        return true;
    BigEndianReader in(bytes);
    for (int32_t i = 0; i < pairs; i++) {
        font.hMetrics[i].advanceWidth = in.U16();
        font.hMetrics[i].leftSideBearing = in.I16();
    }
    for (int32_t i = pairs; i < font.glyphCount; i++) {
        font.hMetrics[i].advanceWidth = font.hMetrics[pairs - 1].advanceWidth;
        font.hMetrics[i].leftSideBearing = in.I16();
    }
    return in.ok || Fail(font, "short hmtx table");
}

// Stores byte offsets whichever form the file uses: the short form holds half the offset, so a
// stored 100 means byte 200. The one extra entry gives the last glyph an end, which lets ReadGlyph
// compare entries i and i + 1 for every glyph.
bool ParseLoca(TrueTypeFont& font, const Array<uint8_t>& bytes)
{
    BigEndianReader in(bytes);
    font.loca.Resize(font.glyphCount + 1);
    for (int32_t i = 0; i <= font.glyphCount; i++)
        font.loca[i] = font.head.indexToLocFormat != 0 ? in.U32() : uint32_t(in.U16()) * 2;
    return in.ok || Fail(font, "short loca table");
}

// A code mapped twice keeps the later glyph.
void MapCode(TrueTypeFont& font, int32_t code, int32_t glyph)
{
    font.charToGlyph.ValueAt(font.charToGlyph.FindOrAdd(code)) = glyph;
}

// Expands every segment into single code entries. The reader must stand just behind the language
// field, where the doubled segment count comes. Sizes are worked out and checked before any code
// is mapped, so a refused layout adds nothing to the map.
bool ParseCmapFormat4(TrueTypeFont& font, BigEndianReader& in)
{
    int32_t segCount = in.U16() / 2;
    in.Skip(6);
    Array<uint16_t> endCode, startCode, idDelta, idRangeOffset;
    endCode.Resize(segCount);
    startCode.Resize(segCount);
    idDelta.Resize(segCount);
    idRangeOffset.Resize(segCount);
    for (uint16_t& v : endCode)
        v = in.U16();
    in.Skip(2);
    for (uint16_t& v : startCode)
        v = in.U16();
    for (uint16_t& v : idDelta)
        v = in.U16();
    for (uint16_t& v : idRangeOffset)
        v = in.U16();
    int64_t arrayWords = 0;
    int64_t codes = 0;
    for (int32_t k = 0; k < segCount; k++) {
        if (endCode[k] >= startCode[k]) {
            if (idRangeOffset[k] & 1)
                return Fail(font, "odd cmap idRangeOffset");
            codes += endCode[k] - startCode[k] + 1;
        }
        // Finds how many words of the glyph array the segments reach: the highest index used in
        // the mapping loop below, plus one. With segCount 3, k 2, an offset of 4 and codes 10 to
        // 12, the last index is 2 + 2 + 2 - 3 = 3, so 4 words are needed.
        if (idRangeOffset[k] != 0)
            arrayWords = std::max<int64_t>(arrayWords, int64_t(k) + idRangeOffset[k] / 2 +
                                                           (int64_t(endCode[k]) - startCode[k]) - segCount + 1);
    }
    if (codes > kMaxFormat4Codes)
        return Fail(font, "cmap segments overlap");
    if (!in.Need(arrayWords * 2))
        return Fail(font, "short cmap subtable");
    Array<uint16_t> glyphIds;
    glyphIds.Resize(int32_t(arrayWords));
    for (uint16_t& v : glyphIds)
        v = in.U16();
    for (int32_t k = 0; k < segCount; k++) {
        // c is wider than 16 bits on purpose: a segment ending at 65535 would make a 16-bit
        // counter wrap and loop forever.
        for (int32_t c = startCode[k]; c <= endCode[k]; c++) {
            if (idRangeOffset[k] == 0) {
                // The sum is taken modulo 65536, which is how a delta lowers a glyph number. Code
                // 65535 with a delta of 1 gives glyph 0.
                MapCode(font, c, (c + idDelta[k]) & 0xFFFF);
                continue;
            }
            // Offsets are counted in words from the idRangeOffset entry; a
            // small one points back into the idRangeOffset array itself.
            int32_t i = idRangeOffset[k] / 2 + (c - startCode[k]) + k - segCount;
            int32_t glyph = i >= 0 ? glyphIds[i] : idRangeOffset[i + segCount];
            // Glyph 0 in the array means the code has no glyph, so the delta must not turn it into
            // a real one.
            if (glyph != 0)
                glyph = (glyph + idDelta[k]) & 0xFFFF;
            MapCode(font, c, glyph);
        }
    }
    return in.ok || Fail(font, "short cmap subtable");
}

bool ParseCmap(TrueTypeFont& font, const Array<uint8_t>& bytes)
{
    BigEndianReader in(bytes);
    uint16_t version = in.U16();
    uint16_t numTables = in.U16();
    if (!in.ok)
        return Fail(font, "short cmap table");
    if (version != 0)
        return Fail(font, "bad cmap version");
    // The first directory record with encoding 1 is used, and its offset counts from the start of
    // the cmap table. If there is none, the font still loads with an empty character map.
    int64_t subtable = -1;
    for (int32_t i = 0; i < numTables && subtable < 0; i++) {
        in.U16();
        uint16_t encodingID = in.U16();
        uint32_t offset = in.U32();
        if (!in.ok)
            return Fail(font, "short cmap table");
        if (encodingID == 1)
            subtable = offset;
    }
    if (subtable < 0)
        return true;
    in.SeekTo(subtable);
    uint16_t format = in.U16();
    in.U16();
    uint16_t language = in.U16();
    if (!in.ok)
        return Fail(font, "short cmap subtable");
    if (language != 0)
        return Fail(font, "cmap language not 0");
    if (format == 0) {
        for (int32_t c = 0; c < 256; c++)
            MapCode(font, c, in.U8());
    } else if (format == 4) {
        return ParseCmapFormat4(font, in);
    } else if (format == 6) {
        // A dense run of glyph numbers for the codes from first on. The length is checked before
        // mapping, so a short subtable adds no entries.
        int32_t first = in.U16();
        int32_t count = in.U16();
        if (!in.Need(int64_t(count) * 2))
            return Fail(font, "short cmap subtable");
        for (int32_t j = 0; j < count; j++)
            MapCode(font, first + j, in.U16());
    } else {
        return Fail(font, "unsupported cmap format");
    }
    return in.ok || Fail(font, "short cmap subtable");
}

bool ParseKern(TrueTypeFont& font, const Array<uint8_t>& bytes)
{
    BigEndianReader in(bytes);
    uint16_t version = in.U16();
    uint16_t nTables = in.U16();
    if (!in.ok)
        return Fail(font, "short kern table");
    if (version != 0)
        return Fail(font, "bad kern version");
    for (int32_t t = 0; t < nTables; t++) {
        int64_t start = in.at;
        uint16_t subVersion = in.U16();
        uint16_t length = in.U16();
        uint16_t coverage = in.U16();
        bool horizontal = (coverage & 1) != 0 && (coverage & 4) == 0;
        // Takes subtables of plain horizontal pairs in format 0, the format being the high byte of
        // coverage. Others are passed over without an error.
        if (subVersion == 0 && (coverage >> 8) == 0 && horizontal) {
            int32_t nPairs = in.U16();
            in.Skip(6);
            for (int32_t p = 0; p < nPairs && in.ok; p++) {
                uint32_t left = in.U16();
                uint32_t right = in.U16();
                int16_t value = in.I16();
                if (in.ok && value != 0)
                    font.kernPairs.ValueAt(font.kernPairs.FindOrAdd(left | right << 16)) = value;
            }
        }
        // Seeking from the subtable's start also gets past skipped layouts. The last subtable's
        // length is not used, so it may be too small: the field has 16 bits, while 10921 pairs
        // already take 14 + 6 * 10921 = 65540 bytes.
        if (t + 1 < nTables)
            in.SeekTo(start + length);
        if (!in.ok)
            return Fail(font, "short kern table");
    }
    return true;
}

// One coordinate axis of a simple glyph: short deltas are unsigned bytes
// with the sign in the same-or-positive bit; without the short bit that bit
// repeats the previous value, else a 16-bit delta follows.
void ReadCoordinates(BigEndianReader& in, const Array<uint8_t>& flags, uint8_t shortBit, uint8_t sameBit,
                     Array<TrueTypePoint>& points, bool isX)
{
    // Each point stores a running sum. After 100, a short delta byte of 30 without the
    // same-or-positive bit gives 70. There are at most 65536 deltas of 16 bits, so the sum fits in
    // 32 bits.
    int32_t value = 0;
    for (int32_t i = 0; i < flags.Count(); i++) {
        uint8_t f = flags[i];
        if (f & shortBit) {
            int32_t delta = in.U8();
            value += (f & sameBit) ? delta : -delta;
        } else if (!(f & sameBit)) {
            value += in.I16();
        }
        (isX ? points[i].x : points[i].y) = value;
    }
}

// False leaves the glyph empty: short data, contour ends out of order, or
// flags that repeat past the points.
bool ParseSimpleGlyph(BigEndianReader& in, int32_t contourCount, TrueTypeGlyph& glyph)
{
    int32_t previousEnd = -1;
    glyph.contours.Resize(contourCount);
    for (int32_t j = 0; j < contourCount; j++) {
        int32_t end = in.U16();
        // Ends must rise strictly, so every contour has at least one point. Ends 3 and 7 give
        // contours starting at points 0 and 4 with 4 points each.
        if (end <= previousEnd)
            return false;
        glyph.contours[j] = TrueTypeContour{ previousEnd + 1, end - previousEnd, 0, 0, 0, 0 };
        previousEnd = end;
    }
    int32_t pointCount = previousEnd + 1;
    // Steps over the hinting instructions, whose byte count comes first.
    in.Skip(in.U16());
    if (!in.ok)
        return false;
    Array<uint8_t> flags;
    flags.Resize(pointCount);
    for (int32_t i = 0; i < pointCount && in.ok;) {
        uint8_t f = in.U8();
        flags[i++] = f;
        if (f & kRepeat) {
            int32_t repeat = in.U8();
            // The repeat byte counts further copies, so 3 means four equal flags in all. Checking
            // against the points left keeps the copying inside flags.
            if (repeat > pointCount - i)
                return false;
            while (repeat-- > 0)
                flags[i++] = f;
        }
    }
    glyph.points.Resize(pointCount);
    ReadCoordinates(in, flags, kXShort, kXSameOrPositive, glyph.points, true);
    ReadCoordinates(in, flags, kYShort, kYSameOrPositive, glyph.points, false);
    glyph.onCurve.Resize(pointCount);
    for (int32_t i = 0; i < pointCount; i++)
        glyph.onCurve[i] = flags[i] & kOnCurve;
    return in.ok;
}

// False leaves the glyph empty: short data or a component glyph index past
// the font's glyphs.
bool ParseCompositeGlyph(BigEndianReader& in, int32_t glyphCount, CompositeGlyph& composite)
{
    uint16_t flags;
    do {
        TrueTypeComponent c{};
        flags = c.flags = in.U16();
        c.glyphIndex = in.U16();
        // AssembleComposite and ResolveComposites index arrays with this number unchecked, so it
        // must be refused here.
        if (c.glyphIndex >= glyphCount)
            return false;
        if (flags & kArgsAreWords) {
            c.argument1 = in.I16();
            c.argument2 = in.I16();
        } else if (flags & kArgsAreXY) {
            c.argument1 = in.I8();
            c.argument2 = in.I8();
        } else {
            c.argument1 = in.U8();
            c.argument2 = in.U8();
        }
        // Starts from the identity, 0x4000 being 1.0, so a component without scale flags keeps its
        // size.
        c.xx = c.yy = 0x4000;
        if (flags & kHaveScale) {
            c.xx = c.yy = in.I16();
        } else if (flags & kHaveXYScale) {
            c.xx = in.I16();
            c.yy = in.I16();
        } else if (flags & kHaveTwoByTwo) {
            c.xx = in.I16();
            c.xy = in.I16();
            c.yx = in.I16();
            c.yy = in.I16();
        }
        if (!in.ok)
            return false;
        composite.components.Add(c);
    } while (flags & kMoreComponents);
    if (flags & kHaveInstructions)
        in.Skip(in.U16());
    return in.ok;
}

// Drops a partly read outline but leaves advance, bearing and groupCount, so a broken glyph still
// takes up its width.
void ClearGlyphOutline(TrueTypeGlyph& glyph)
{
    glyph.contours.Clear();
    glyph.points.Clear();
    glyph.onCurve.Clear();
}

void ReadGlyph(TrueTypeFont& font, const Array<uint8_t>& glyf, int32_t i, CompositeGlyph& composite)
{
    TrueTypeGlyph& glyph = font.glyphs[i];
    // Equal offsets are the normal mark of a glyph without an outline, such as a space.
    if (font.loca[i] == font.loca[i + 1])
        return;
    if (font.loca[i] > font.loca[i + 1] || font.loca[i] >= uint32_t(glyf.Count()))
        return;
    BigEndianReader in(glyf);
    in.SeekTo(font.loca[i]);
    int32_t contourCount = in.I16();
    in.Skip(8);
    if (!in.ok || contourCount == 0)
        return;
    if (contourCount > 0) {
        if (!ParseSimpleGlyph(in, contourCount, glyph))
            ClearGlyphOutline(glyph);
        return;
    }
    // A set index marks the glyph as composite for ResolveComposites. When parsing fails it goes
    // back to -1, so composites that use this glyph find it finished and empty and do not wait for
    // it.
    composite.index = i;
    if (!ParseCompositeGlyph(in, font.glyphCount, composite)) {
        composite.index = -1;
        composite.components.Clear();
    }
}

// Clamps before converting, because casting a double outside the int32_t range is undefined. The
// negated comparison also sends NaN to INT32_MIN.
int32_t RoundToInt32(double v)
{
    v = std::round(v);
    if (!(v > double(INT32_MIN)))
        return INT32_MIN;
    return v < double(INT32_MAX) ? int32_t(v) : INT32_MAX;
}

// Appends every positioned component's outline, transformed; a composite
// that would pass the point limit stays empty.
void AssembleComposite(TrueTypeFont& font, const CompositeGlyph& composite)
{
    TrueTypeGlyph& glyph = font.glyphs[composite.index];
    int64_t total = 0;
    for (const TrueTypeComponent& c : composite.components)
        if (c.flags & kArgsAreXY)
            total += font.glyphs[c.glyphIndex].points.Count();
    bool tooLarge = total > TrueTypeFont::kMaxGlyphPoints;
    glyph.groupCount = 0;
    for (const TrueTypeComponent& c : composite.components) {
        const TrueTypeGlyph& part = font.glyphs[c.glyphIndex];
        if (c.flags & kUseMyMetrics) {
            glyph.advance = part.advance;
            glyph.leftSideBearing = part.leftSideBearing;
        }
        if (!(c.flags & kArgsAreXY) || tooLarge)
            continue;
        double xx = c.xx / 16384.0, xy = c.xy / 16384.0, yx = c.yx / 16384.0, yy = c.yy / 16384.0;
        double ox = c.argument1, oy = c.argument2;
        // Here the offset is given in the component's own space and goes through the matrix too:
        // with a scale of 0.5, an offset of 100 moves by 50. tx is needed because oy must be
        // worked out from the old ox.
        if (c.flags & kScaledComponentOffset) {
            double tx = xx * ox + yx * oy;
            oy = xy * ox + yy * oy;
            ox = tx;
        }
        int32_t base = glyph.points.Count();
        for (int32_t p = 0; p < part.points.Count(); p++) {
            double x = part.points[p].x, y = part.points[p].y;
            glyph.points.Add(TrueTypePoint{ RoundToInt32(xx * x + yx * y + ox), RoundToInt32(xy * x + yy * y + oy) });
            glyph.onCurve.Add(part.onCurve[p]);
        }
        for (int32_t k = 0; k < part.contours.Count(); k++) {
            TrueTypeContour contour = part.contours[k];
            contour.firstPoint += base;
            // Groups inside a nested composite are kept apart. A part that already has two groups
            // followed by a simple glyph gives three. A part without contours adds none.
            if (k == 0 || contour.startsGroup) {
                contour.startsGroup = 1;
                glyph.groupCount++;
            }
            glyph.contours.Add(contour);
        }
    }
}

// Assembles each composite once all its components are done, in repeated passes over the glyph
// order. If 5 uses 9 and 9 uses 12, all composite, pass 1 finishes 12, pass 2 finishes 9 and pass
// 3 finishes 5; with the numbers the other way round one pass does it. Members of a cycle are
// never ready, so waiting is still true after the last pass and the load fails.
bool ResolveComposites(TrueTypeFont& font, Array<CompositeGlyph>& composites)
{
    bool waiting = false;
    for (int32_t pass = 0; pass < TrueTypeFont::kMaxResolvePasses; pass++) {
        waiting = false;
        for (CompositeGlyph& composite : composites) {
            if (composite.index < 0 || composite.resolved)
                continue;
            bool ready = true;
            for (const TrueTypeComponent& c : composite.components) {
                const CompositeGlyph& part = composites[c.glyphIndex];
                ready = ready && (part.index < 0 || part.resolved);
            }
            if (!ready) {
                waiting = true;
                continue;
            }
            AssembleComposite(font, composite);
            composite.resolved = true;
        }
        if (!waiting)
            break;
    }
    return !waiting || Fail(font, "composite glyphs refer to each other");
}

bool ParseGlyf(TrueTypeFont& font, const Array<uint8_t>& glyf)
{
    if (font.glyphCount == 0)
        return true;
    // Also catches a font with glyphs but no loca table, where the array is still empty. ReadGlyph
    // relies on entry i + 1 being there.
    if (font.loca.Count() != font.glyphCount + 1)
        return Fail(font, "loca does not match the glyph count");
    font.glyphs.Resize(font.glyphCount);
    Array<CompositeGlyph> composites;
    composites.Resize(font.glyphCount);
    for (int32_t i = 0; i < font.glyphCount; i++) {
        TrueTypeGlyph& glyph = font.glyphs[i];
        bool haveMetrics = i < font.hMetrics.Count();
        glyph.advance = haveMetrics ? font.hMetrics[i].advanceWidth : 0;
        glyph.leftSideBearing = haveMetrics ? font.hMetrics[i].leftSideBearing : 0;
        glyph.groupCount = 1;
        composites[i].index = -1;
        composites[i].resolved = false;
        ReadGlyph(font, glyf, i, composites[i]);
    }
    // Contours are prepared after this, when all composites are flattened, so components are
    // copied with their contours still in file order.
    if (!ResolveComposites(font, composites))
        return false;
    for (TrueTypeGlyph& glyph : font.glyphs)
        PrepareTrueTypeContours(glyph);
    return true;
}

} // namespace

TrueTypeFont::TrueTypeFont()
{
    Clear();
}

// Leaves an empty font whose lookups find nothing. The constructor relies on it to give the plain
// fields their first values, and Load to drop an earlier font.
void TrueTypeFont::Clear()
{
    charToGlyph.Clear();
    kernPairs.Clear();
    std::memset(&head, 0, sizeof head);
    std::memset(&hhea, 0, sizeof hhea);
    hMetrics.Clear();
    glyphCount = 0;
    loca.Clear();
    glyphs.Clear();
    tables.Clear();
    tableIndex.Clear();
    error = "";
}

bool TrueTypeFont::Load(Stream& stream)
{
    Clear();
    int64_t streamSize = stream.GetSize();
    int64_t base = stream.Tell();
    if (streamSize < 0 || base < 0)
        return Fail(*this, "stream has no size");
    if (!ReadDirectory(*this, stream))
        return Fail(*this, "short table directory");
    struct Step {
        uint32_t tag;
        bool (*parse)(TrueTypeFont&, const Array<uint8_t>&);
    };
    // The order matters: loca needs the offset format from head and the count from maxp, hmtx
    // needs maxp and hhea, and glyf needs loca, the metrics and the count. Parsers moved ahead of
    // these would work with the zeros left by Clear.
    static const Step kSteps[] = {
        { Tag("head"), ParseHead },
        { Tag("maxp"),
          [](TrueTypeFont& font, const Array<uint8_t>& bytes) {
              if (bytes.Count() < kMaxpBytes)
                  return Fail(font, "short maxp table");
              font.glyphCount = LoadBig16(bytes.Data() + 4);
              return true;
          } },
        { Tag("hhea"), ParseHhea },
        { Tag("hmtx"), ParseHmtx },
        { Tag("loca"), ParseLoca },
        { Tag("cmap"), ParseCmap },
        { Tag("kern"), ParseKern },
        { Tag("glyf"), ParseGlyf },
    };
    Array<uint8_t> bytes;
    for (const Step& step : kSteps) {
        int32_t index = FindTable(step.tag);
        // A missing table is not an error by itself. Its fields stay zero or empty, and a later
        // parser that depends on them may refuse the font.
        if (index < 0)
            continue;
        if (!ReadTable(stream, tables[index], base, streamSize, bytes))
            return Fail(*this, "table outside the file");
        // The parser has already set error, so it is not overwritten here.
        if (!step.parse(*this, bytes))
            return false;
    }
    return true;
}

int32_t TrueTypeFont::FindTable(uint32_t tag) const
{
    const int32_t* index = tableIndex.FindValue(tag);
    return index ? *index : -1;
}

// A code mapped to glyph 0 gives 0, not -1. Mapped numbers are not checked against the glyph count
// when loading, so pass the result through GetGlyph, which returns null for one out of range and
// for -1.
int32_t TrueTypeFont::FindGlyph(int32_t code) const
{
    const int32_t* glyph = charToGlyph.FindValue(code);
    return glyph ? *glyph : -1;
}

const TrueTypeGlyph* TrueTypeFont::GetGlyph(int32_t index) const
{
    // Both limits count: without a glyf table, glyphCount is set from maxp while glyphs is empty.
    if (index < 0 || index >= glyphCount || index >= glyphs.Count())
        return nullptr;
    return &glyphs[index];
}

Image::Rect TrueTypeFont::GetBounds() const
{
    // Both edges are included, hence the + 1: xMin -100 and xMax 900 give a width of 1001. A font
    // without a head table gives a 1 by 1 rectangle at 0, 0.
    return Image::Rect{ head.xMin, head.yMin, int32_t(head.xMax) - head.xMin + 1, int32_t(head.yMax) - head.yMin + 1 };
}
