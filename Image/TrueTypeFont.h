// TrueTypeFont: a TrueType (.ttf) font read whole into memory for the font
// builds: font-wide metrics, the character map, horizontal metrics, kerning
// pairs and every glyph outline as integer points in contours. Composite
// glyphs are flattened when loading, and every outline is prepared for the
// polygon rasteriser: duplicate contours dropped, holes marked and each hole
// moved directly behind the outer contour that contains it.
//
// Units: font units, y up. The file is big-endian; everything here is in
// host order. Nothing is written back and hinting instructions are skipped.
// Not synchronised: load once, then any number of threads may read.
//
// Damage the reader refuses: a short table, a wrong head magic, a cmap or
// kern layout it does not know, more horizontal metrics than glyphs, or
// composites that refer to each other fail Load. A single broken glyph
// (flags past its points, contour ends out of order, a component index past
// the glyph count, data outside the glyf table, or a flattened composite of
// more than kMaxGlyphPoints points) is left empty and the font still loads.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Image/Rect.h"

#include <cstddef>
#include <cstdint>

class Stream;

struct TrueTypeContour {
    int32_t firstPoint;
    int32_t pointCount;
    uint8_t startsGroup;   // first contour of a composite's component
    uint8_t isHole;        // inside a contour of the opposite orientation
    uint8_t negativeArea;  // shoelace sum below zero
    uint8_t moved;         // placed behind its outer contour
};
static_assert(sizeof(TrueTypeContour) == 12, "contour record layout");

struct TrueTypePoint {
    int32_t x;
    int32_t y;
};
static_assert(sizeof(TrueTypePoint) == 8, "point layout");

struct TrueTypeGlyph {
    Array<TrueTypeContour> contours;
    Array<TrueTypePoint> points;
    Array<uint8_t> onCurve;  // 1 on the curve, 0 quadratic control point; parallel to points
    int32_t advance;
    int32_t leftSideBearing;
    int32_t groupCount;  // 1 for a simple glyph; components that start a group in a composite
};

// The 'head' table, fields in file order.
struct TrueTypeHead {
    uint32_t version;
    uint32_t fontRevision;
    uint32_t checkSumAdjustment;
    uint32_t magicNumber;
    uint16_t flags;
    uint16_t unitsPerEm;
    uint32_t created[2];   // 64-bit time stamps as two words, high first
    uint32_t modified[2];
    int16_t xMin;
    int16_t yMin;
    int16_t xMax;
    int16_t yMax;
    uint16_t macStyle;
    uint16_t lowestRecPPEM;
    int16_t fontDirectionHint;
    int16_t indexToLocFormat;
    int16_t glyphDataFormat;
};
static_assert(offsetof(TrueTypeHead, glyphDataFormat) + 2 == 54, "head fields in file order");

// The 'hhea' table, fields in file order.
struct TrueTypeHhea {
    uint32_t version;
    int16_t ascender;
    int16_t descender;
    int16_t lineGap;
    uint16_t advanceWidthMax;
    int16_t minLeftSideBearing;
    int16_t minRightSideBearing;
    int16_t xMaxExtent;
    int16_t caretSlopeRise;
    int16_t caretSlopeRun;
    int16_t caretOffset;
    int16_t reserved[4];
    int16_t metricDataFormat;
    uint16_t numberOfHMetrics;
};
static_assert(sizeof(TrueTypeHhea) == 36, "hhea layout");

struct TrueTypeHMetric {
    uint16_t advanceWidth;
    int16_t leftSideBearing;
};
static_assert(sizeof(TrueTypeHMetric) == 4, "hmtx entry layout");

struct TrueTypeTableRecord {
    uint32_t tag;
    uint32_t checksum;
    uint32_t offset;
    uint32_t length;
};
static_assert(sizeof(TrueTypeTableRecord) == 16, "table record layout");

class TrueTypeFont {
public:
    // A flattened composite may hold at most this many points; one that
    // would hold more is left empty (each nesting level can double them).
    static constexpr int32_t kMaxGlyphPoints = 65535;
    // Passes over the composites before mutual references count as damage.
    static constexpr int32_t kMaxResolvePasses = 256;

    TrueTypeFont();

    void Clear();
    // Reads a whole font from a seekable stream positioned at the file's
    // start. False on damage (see above); the font is then partly filled.
    bool Load(Stream& stream);
    // The directory index of the table with that tag ('head' as a
    // big-endian word), -1 when absent.
    int32_t FindTable(uint32_t tag) const;
    // The glyph mapped to a character code, -1 when unmapped.
    int32_t FindGlyph(int32_t code) const;
    // Null outside 0 .. glyphCount - 1.
    const TrueTypeGlyph* GetGlyph(int32_t index) const;
    // {xMin, yMin, xMax - xMin + 1, yMax - yMin + 1} from 'head', font units.
    Image::Rect GetBounds() const;
    // Why the last Load failed ("" after success): "bad head magic" and so on.
    const char* GetError() const { return error; }

    static constexpr uint32_t Tag(const char (&name)[5])
    {
        return uint32_t(uint8_t(name[0])) << 24 | uint32_t(uint8_t(name[1])) << 16 |
               uint32_t(uint8_t(name[2])) << 8 | uint32_t(uint8_t(name[3]));
    }

    HashMap<int32_t, int32_t> charToGlyph;
    HashMap<uint32_t, int32_t> kernPairs;  // left glyph | right glyph << 16 -> font units, non-zero only
    TrueTypeHead head;
    TrueTypeHhea hhea;
    Array<TrueTypeHMetric> hMetrics;  // one per glyph
    int32_t glyphCount;
    Array<uint32_t> loca;  // glyphCount + 1 byte offsets into 'glyf'
    Array<TrueTypeGlyph> glyphs;

    Array<TrueTypeTableRecord> tables;  // the directory in file order
    HashMap<uint32_t, int32_t> tableIndex;  // tag -> index into tables
    const char* error;
};

// Prepares one glyph's contours for filling: orientation, duplicate
// removal, hole marking and hole placement within each group. Load runs it
// on every glyph.
void PrepareTrueTypeContours(TrueTypeGlyph& glyph);
