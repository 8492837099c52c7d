/*
 * Checks the TrueType reader against a text dump that fontTools makes of the same font, and
 * against literal expectations for contour grouping, cmap formats, absent tables and damaged data.
 * TrueTypeFixture supplies the font bytes by name; ParseDump turns their dump into an OracleFont,
 * and the Expect helpers compare that with the loaded TrueTypeFont. Outlines made of plain squares
 * go straight to PrepareTrueTypeContours, with no font involved. The last test reads real DejaVu
 * fonts from fixed system paths.
 */
#include "Image/TrueTypeFont.h"

#include "Core/IO/MemoryStream.h"
#include "tests/Image/TrueTypeFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

const char* const kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const kDejaVuSansMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// points and onCurve run in parallel. ends holds the index of the last point of each contour,
// inclusive, so ends {3, 7} means points 0 to 3 and 4 to 7.
struct OracleGlyph {
    int advance = 0;
    int leftSideBearing = 0;
    std::vector<TrueTypePoint> points;
    std::vector<int> onCurve;
    std::vector<int> ends;
};

struct OracleFont {
    std::vector<OracleGlyph> glyphs;
    std::map<int, int> cmap;
    std::map<std::pair<int, int>, int> kern;
};

// Each line starts with its kind. G carries index, advance, bearing, a point count with x, y and
// on-curve triples, then a contour count with the end indexes; M carries a code and its glyph; K a
// left glyph, a right glyph and the value. The index of a G line is read but not used: glyphs are
// appended, so the dump has to list them in glyph order. Lines of another kind are skipped.
OracleFont ParseDump(const std::string& text)
{
    OracleFont font;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string kind;
        in >> kind;
        if (kind == "G") {
            OracleGlyph g;
            int index, count;
            in >> index >> g.advance >> g.leftSideBearing >> count;
            for (int i = 0; i < count; i++) {
                TrueTypePoint p;
                int on;
                in >> p.x >> p.y >> on;
                g.points.push_back(p);
                g.onCurve.push_back(on);
            }
            in >> count;
            g.ends.resize(count);
            for (int& e : g.ends)
                in >> e;
            font.glyphs.push_back(g);
        } else if (kind == "M") {
            int code, glyph;
            in >> code >> glyph;
            font.cmap[code] = glyph;
        } else if (kind == "K") {
            int left, right, value;
            in >> left >> right >> value;
            font.kern[{ left, right }] = value;
        }
    }
    return font;
}

// Our points and flags equal fontTools' flattened outline (composite
// rounding may differ by one unit on exact halves), and every contour we
// keep is one of its contours.
void ExpectSameOutline(const TrueTypeGlyph& ours, const OracleGlyph& theirs, int index)
{
    // The counts must agree before the loop, which indexes their arrays by our count. A failed
    // ASSERT leaves this helper but not the calling test, so a caller's loop goes on to the next
    // glyph.
    ASSERT_EQ(ours.points.Count(), int32_t(theirs.points.size())) << "glyph " << index;
    for (int32_t i = 0; i < ours.points.Count(); i++) {
        ASSERT_LE(std::abs(ours.points[i].x - theirs.points[i].x), 1) << "glyph " << index << " point " << i;
        ASSERT_LE(std::abs(ours.points[i].y - theirs.points[i].y), 1) << "glyph " << index << " point " << i;
        ASSERT_EQ(ours.onCurve[i], theirs.onCurve[i]) << "glyph " << index << " point " << i;
    }
    // Inclusive ends become (first point, count) pairs: ends {3, 7} give {0, 4} and {4, 4}. They
    // go into a set because preparation may reorder contours and drop duplicates, so neither order
    // nor number can be compared directly.
    std::set<std::pair<int, int>> contours;
    for (size_t j = 0; j < theirs.ends.size(); j++) {
        int first = j == 0 ? 0 : theirs.ends[j - 1] + 1;
        contours.insert({ first, theirs.ends[j] - first + 1 });
    }
    ASSERT_LE(size_t(ours.contours.Count()), contours.size()) << "glyph " << index;
    for (const TrueTypeContour& c : ours.contours)
        ASSERT_TRUE(contours.count({ c.firstPoint, c.pointCount })) << "glyph " << index;
}

// fontTools leaves out the codes that map to glyph 0 (the final 0xFFFF
// segment and the like); the reader keeps them.
void ExpectSameMap(const TrueTypeFont& font, const OracleFont& oracle)
{
    // The comparison runs both ways: each oracle code must give the same glyph, and a code that
    // only the reader knows must map to 0. A wrongly invented mapping fails in the second loop.
    for (const auto& [code, glyph] : oracle.cmap)
        ASSERT_EQ(font.FindGlyph(code), glyph) << "code " << code;
    for (int32_t i = 0; i < font.charToGlyph.Count(); i++)
        if (!oracle.cmap.count(font.charToGlyph.KeyAt(i))) {
            ASSERT_EQ(font.charToGlyph.ValueAt(i), 0) << "code " << font.charToGlyph.KeyAt(i);
        }
    // This demands the final format 4 segment, so the helper does not suit a font with just a
    // format 0 table, whose codes end at 255.
    EXPECT_TRUE(font.charToGlyph.FindValue(0xFFFF) != nullptr);
}

TEST(TrueTypeFont, MatchesFontToolsOnTheFixture)
{
    std::vector<unsigned char> bytes = TrueTypeFixture::Make("basic");
    ASSERT_FALSE(bytes.empty()) << "fontTools could not make the fixture";
    OracleFont oracle = ParseDump(TrueTypeFixture::DumpBytes(bytes));
    TrueTypeFont font;
    ASSERT_TRUE(TrueTypeFixture::Load(font, bytes)) << font.GetError();
    ASSERT_EQ(font.glyphCount, int32_t(oracle.glyphs.size()));
    for (int32_t i = 0; i < font.glyphCount; i++)
        ExpectSameOutline(*font.GetGlyph(i), oracle.glyphs[size_t(i)], i);
    ExpectSameMap(font, oracle);
    // An unmapped code gives -1, which keeps it apart from a code that is mapped to glyph 0.
    EXPECT_EQ(font.FindGlyph(66), -1);

    // Advances from hmtx, except the composite that asks for its
    // component's metrics (the colon's 333 and 100).
    for (int32_t i = 0; i < font.glyphCount; i++) {
        bool usesColon = i == 7;
        EXPECT_EQ(font.GetGlyph(i)->advance, usesColon ? 333 : oracle.glyphs[size_t(i)].advance) << i;
        EXPECT_EQ(font.GetGlyph(i)->leftSideBearing, usesColon ? 100 : oracle.glyphs[size_t(i)].leftSideBearing) << i;
    }

    // Only the horizontal subtable's non-zero pairs are kept.
    EXPECT_EQ(font.kernPairs.Count(), int32_t(oracle.kern.size()));
    for (const auto& [pair, value] : oracle.kern) {
        // The key packs the left glyph into the low 16 bits and the right glyph into the high
        // ones: the pair (2, 3) is 0x00030002.
        const int32_t* ours = font.kernPairs.FindValue(uint32_t(pair.first) | uint32_t(pair.second) << 16);
        ASSERT_NE(ours, nullptr);
        EXPECT_EQ(*ours, value);
    }
    // The literal count keeps the comparison above from passing with both sides empty.
    EXPECT_EQ(font.kernPairs.Count(), 2);

    EXPECT_EQ(font.head.unitsPerEm, 1000);
    EXPECT_EQ(font.head.magicNumber, 0x5F0F3CF5u);
    EXPECT_EQ(font.hhea.ascender, 800);
    EXPECT_GE(font.FindTable(TrueTypeFont::Tag("glyf")), 0);
    EXPECT_EQ(font.FindTable(TrueTypeFont::Tag("GPOS")), -1);
    EXPECT_EQ(font.GetGlyph(-1), nullptr);
    EXPECT_EQ(font.GetGlyph(font.glyphCount), nullptr);
    Image::Rect bounds = font.GetBounds();
    EXPECT_EQ(bounds.x, font.head.xMin);
    // Both extremes belong to the box, hence the + 1: xMin 0 with xMax 9 is 10 wide.
    EXPECT_EQ(bounds.width, font.head.xMax - font.head.xMin + 1);
    EXPECT_EQ(bounds.height, font.head.yMax - font.head.yMin + 1);
}

TEST(TrueTypeFont, FlattensCompositesIntoGroupsAndPlacesHoles)
{
    TrueTypeFont font;
    ASSERT_TRUE(TrueTypeFixture::Load(font, TrueTypeFixture::Make("basic"))) << font.GetError();
    // The vectors hold one entry per contour in prepared order. A simple glyph counts as one group
    // and marks no contour as a start, even when it has no contours; in the composites the marks
    // add up to groupCount. AO has marks 1, 1, 0 for the A, the outer contour of the O and its
    // hole, which makes 2 groups.
    struct Case {
        int32_t glyph;
        int32_t groupCount;
        std::vector<int> startsGroup;
        std::vector<int> isHole;
    };
    const Case cases[] = {
        { 1, 1, {}, {} },                                  // space: empty, keeps its advance
        { 2, 1, { 0 }, { 0 } },                            // A
        { 3, 1, { 0, 0 }, { 0, 1 } },                      // O: the inner contour is a hole behind the outer
        { 4, 1, { 0, 0 }, { 0, 0 } },                      // colon: two dots, no hole
        { 5, 2, { 1, 1, 0 }, { 0, 0, 1 } },                // AO
        { 6, 3, { 1, 1, 0, 1 }, { 0, 0, 1, 0 } },          // AO's two groups and the small A
    };
    for (const Case& c : cases) {
        const TrueTypeGlyph& g = *font.GetGlyph(c.glyph);
        EXPECT_EQ(g.groupCount, c.groupCount) << c.glyph;
        ASSERT_EQ(g.contours.Count(), int32_t(c.startsGroup.size())) << c.glyph;
        for (int32_t k = 0; k < g.contours.Count(); k++) {
            EXPECT_EQ(g.contours[k].startsGroup, c.startsGroup[size_t(k)]) << c.glyph << " contour " << k;
            EXPECT_EQ(g.contours[k].isHole, c.isHole[size_t(k)]) << c.glyph << " contour " << k;
        }
    }
    EXPECT_EQ(font.GetGlyph(1)->advance, 300);
    // The outer contour of the O runs clockwise in y-up units, which the
    // sum of (y1 + y0)(x1 - x0) makes positive; the hole runs the other way.
    EXPECT_EQ(font.GetGlyph(3)->contours[0].negativeArea, 0);
    EXPECT_EQ(font.GetGlyph(3)->contours[1].negativeArea, 1);
}

// Contours given as squares {x0, y0, x1, y1, clockwise}.
TrueTypeGlyph MakeSquares(const std::vector<std::vector<int>>& squares)
{
    TrueTypeGlyph glyph;
    glyph.advance = glyph.leftSideBearing = 0;
    glyph.groupCount = 1;
    for (const std::vector<int>& s : squares) {
        int32_t first = glyph.points.Count();
        // The corners run bottom left, top left, top right, bottom right, which is clockwise with
        // y up. Swapping the second and fourth reverses the direction but keeps the first point.
        // For a square of side 10 at the origin, the sum of (y1 + y0)(x1 - x0) is 20 * 10 = 200
        // this way and -200 the other way.
        std::vector<TrueTypePoint> corners = { { s[0], s[1] }, { s[0], s[3] }, { s[2], s[3] }, { s[2], s[1] } };
        if (!s[4])
            std::swap(corners[1], corners[3]);
        for (const TrueTypePoint& p : corners) {
            glyph.points.Add(p);
            glyph.onCurve.Add(1);
        }
        // The trailing zeros leave flags such as isHole unset; PrepareTrueTypeContours works them
        // out from the points.
        glyph.contours.Add(TrueTypeContour{ first, 4, 0, 0, 0, 0 });
    }
    return glyph;
}

TEST(TrueTypeFont, PreparationMovesHolesBehindTheirOuterAndDropsDuplicates)
{
    // Hole of the right square, a dot, the left square, its hole, the right
    // square, and a copy of the dot.
    TrueTypeGlyph glyph = MakeSquares({ { 1200, 200, 1400, 400, 0 },
                                         { 600, 0, 700, 100, 1 },
                                         { 0, 0, 500, 500, 1 },
                                         { 100, 100, 200, 200, 0 },
                                         { 1000, 0, 1600, 600, 1 },
                                         { 600, 0, 700, 100, 1 } });
    PrepareTrueTypeContours(glyph);
    std::vector<int> firstPoints, holes;
    for (const TrueTypeContour& c : glyph.contours) {
        firstPoints.push_back(c.firstPoint);
        holes.push_back(c.isHole);
    }
    // The six squares start at points 0, 4, 8, 12, 16 and 20. The hole at 0 came first in the
    // input and must end up directly behind its outer square at 16, the hole at 12 stays behind 8,
    // and the copy of the dot at 20 is gone.
    EXPECT_EQ(firstPoints, (std::vector<int>{ 4, 8, 12, 16, 0 }));
    EXPECT_EQ(holes, (std::vector<int>{ 0, 0, 1, 0, 1 }));
    EXPECT_EQ(glyph.points.Count(), 24);  // the duplicate's points stay unreferenced
}

TEST(TrueTypeFont, ContourOfControlPointsOnlyCanBeAHole)
{
    // The counter of a letter drawn as four control points inside a square
    // of the other direction.
    TrueTypeGlyph glyph = MakeSquares({ { 0, 0, 1000, 1000, 1 }, { 200, 200, 800, 800, 0 } });
    // Points 4 to 7 are the inner square. With none of them on the curve, its direction and
    // position have to come from the control points themselves.
    for (int32_t i = 4; i < 8; i++)
        glyph.onCurve[i] = 0;
    PrepareTrueTypeContours(glyph);
    EXPECT_EQ(glyph.contours[1].isHole, 1);
}

TEST(TrueTypeFont, ReadsEachCmapFormat)
{
    for (const char* kind : { "format0", "format6" }) {
        std::vector<unsigned char> bytes = TrueTypeFixture::Make(kind);
        OracleFont oracle = ParseDump(TrueTypeFixture::DumpBytes(bytes));
        TrueTypeFont font;
        ASSERT_TRUE(TrueTypeFixture::Load(font, bytes)) << kind << ": " << font.GetError();
        ASSERT_FALSE(oracle.cmap.empty()) << kind;
        for (const auto& [code, glyph] : oracle.cmap)
            EXPECT_EQ(font.FindGlyph(code), glyph) << kind << " code " << code;
        EXPECT_EQ(font.FindGlyph(70), 2) << kind;
        EXPECT_EQ(font.FindGlyph(300), -1) << kind;
    }
    TrueTypeFont font;
    ASSERT_TRUE(TrueTypeFixture::Load(font, TrueTypeFixture::Make("format0")));
    // A format 0 table has an entry for each of 256 codes, and those mapped to glyph 0 are kept,
    // so code 0 gives 0 and not -1.
    EXPECT_EQ(font.charToGlyph.Count(), 256);
    EXPECT_EQ(font.FindGlyph(0), 0);

    // The hand-made format 4 table: idDelta 65535 maps c to c - 1, an offset
    // pointing back into the idRangeOffset array reads that array's word,
    // glyphIdArray entries take idDelta unless they are 0, and the final
    // segment maps 0xFFFF to 0.
    ASSERT_TRUE(TrueTypeFixture::Load(font, TrueTypeFixture::Make("format4"))) << font.GetError();
    // Glyph numbers wrap at 16 bits: 0x41 + 65535 is 0x10040, which leaves 0x40. Codes 0x51 and
    // 0x61 have an entry of 0 and stay 0 instead of taking idDelta.
    const std::pair<int, int> expected[] = { { 0x41, 0x40 }, { 0x44, 0x43 }, { 0x50, 4 }, { 0x51, 0 },
                                             { 0x60, 4 },    { 0x61, 0 },    { 0x62, 5 }, { 0xFFFF, 0 } };
    for (const auto& [code, glyph] : expected)
        EXPECT_EQ(font.FindGlyph(code), glyph) << "code " << code;
    EXPECT_EQ(font.FindGlyph(0x45), -1);
    // The segments cover 0x41 to 0x44, 0x50 to 0x51, 0x60 to 0x62 and 0xFFFF. The same font object
    // held the 256 codes of format0 before, so the total also shows that Load replaces the earlier
    // map.
    EXPECT_EQ(font.charToGlyph.Count(), 4 + 2 + 3 + 1);
}

TEST(TrueTypeFont, ReadsFromTheStreamsCurrentPosition)
{
    // Table offsets inside a font count from the font's own start, so the reader has to add the
    // stream position at which Load was called. The 100 filler bytes make offsets taken from the
    // stream's start land in the wrong place.
    std::vector<unsigned char> bytes(100, 0xEE);
    std::vector<unsigned char> font = TrueTypeFixture::Make("basic");
    bytes.insert(bytes.end(), font.begin(), font.end());
    MemoryStream stream(bytes.data(), int32_t(bytes.size()));
    ASSERT_TRUE(stream.Skip(100));
    TrueTypeFont loaded;
    ASSERT_TRUE(loaded.Load(stream)) << loaded.GetError();
    EXPECT_EQ(loaded.GetGlyph(3)->contours.Count(), 2);
}

TEST(TrueTypeFont, OptionalTablesMayBeMissing)
{
    struct Case {
        const char* kind;
        int32_t mapped;
        int32_t kerning;
    };
    // The 8 codes of the fixture and 0xFFFF of the final format 4 segment.
    for (const Case& c : { Case{ "symbol", 0, 2 }, Case{ "nocmap", 0, 2 }, Case{ "nokern", 9, 0 } }) {
        TrueTypeFont font;
        ASSERT_TRUE(TrueTypeFixture::Load(font, TrueTypeFixture::Make(c.kind))) << c.kind << ": " << font.GetError();
        EXPECT_EQ(font.charToGlyph.Count(), c.mapped) << c.kind;
        EXPECT_EQ(font.kernPairs.Count(), c.kerning) << c.kind;
        EXPECT_EQ(font.glyphCount, 8) << c.kind;
        EXPECT_EQ(font.FindGlyph(0xF041), -1) << c.kind;
    }
}

TEST(TrueTypeFont, RefusesDamagedFilesAndEmptiesBrokenGlyphs)
{
    // Damage to the structure of the file makes Load fail with a message. Damage confined to one
    // glyph leaves the font loaded and the error text empty; that glyph has no contours and its
    // neighbours are unaffected.
    struct Case {
        const char* kind;
        bool loads;
        const char* error;
        int32_t emptyGlyph;  // -1: none
    };
    const Case cases[] = {
        { "magic", false, "bad head magic", -1 },
        { "hmetrics", false, "more horizontal metrics than glyphs", -1 },
        { "cycle", false, "composite glyphs refer to each other", -1 },
        { "truncated", false, "table outside the file", -1 },
        { "repeat", true, "", 2 },     // a flag repeat past the point count
        { "endpts", true, "", 2 },     // contour ends that decrease
        { "component", true, "", 5 },  // a component index past the glyph count
        { "outside", true, "", 7 },    // glyph data outside the glyf table
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> bytes = TrueTypeFixture::Make(c.kind);
        ASSERT_FALSE(bytes.empty()) << c.kind;
        TrueTypeFont font;
        EXPECT_EQ(TrueTypeFixture::Load(font, bytes), c.loads) << c.kind;
        EXPECT_STREQ(font.GetError(), c.error) << c.kind;
        if (c.emptyGlyph < 0)
            continue;
        const TrueTypeGlyph* broken = font.GetGlyph(c.emptyGlyph);
        ASSERT_NE(broken, nullptr) << c.kind;
        EXPECT_EQ(broken->contours.Count(), 0) << c.kind;
        EXPECT_EQ(font.GetGlyph(3)->contours.Count(), 2) << c.kind << ": the other glyphs stay";
    }
    // A composite built on the emptied A keeps only the O.
    TrueTypeFont font;
    ASSERT_TRUE(TrueTypeFixture::Load(font, TrueTypeFixture::Make("repeat")));
    // The 11 points are those of the O; the emptied A adds none and does not make the composite
    // fail.
    EXPECT_EQ(font.GetGlyph(5)->points.Count(), 7 + 4);
}

TEST(TrueTypeFont, CompositeThatWouldPassThePointLimitStaysEmpty)
{
    // L0 is the square A, each L(k) places L(k - 1) twice: L(k) would have
    // 4 * 2^k points.
    TrueTypeFont font;
    ASSERT_TRUE(TrueTypeFixture::Load(font, TrueTypeFixture::Make("bomb"))) << font.GetError();
    const int32_t l0 = 8;
    for (int32_t k = 0; k <= 16; k++) {
        const TrueTypeGlyph& g = *font.GetGlyph(l0 + k);
        int64_t full = int64_t(4) << k;
        // Past the limit the glyph is emptied, not cut to size. Each later L is then built from an
        // empty one and has no points either, which agrees with the 0 expected for larger k.
        int32_t expected = full <= TrueTypeFont::kMaxGlyphPoints ? int32_t(full) : 0;
        EXPECT_EQ(g.points.Count(), expected) << "L" << k;
    }
    // Copies at the same place are dropped as duplicates: L3's eight
    // squares stand at four places.
    EXPECT_EQ(font.GetGlyph(l0 + 3)->contours.Count(), 4);
}

TEST(TrueTypeFont, SurvivesEveryTruncationAndByteDamage)
{
    std::vector<unsigned char> bytes = TrueTypeFixture::Make("basic");
    ASSERT_FALSE(bytes.empty());
    // Some prefixes may load, for instance when just the tail is lost, so the count is merely
    // required to stay below the number of prefixes.
    int32_t loaded = 0;
    for (size_t size = 0; size < bytes.size(); size++) {
        std::vector<unsigned char> part(bytes.begin(), bytes.begin() + long(size));
        TrueTypeFont font;
        loaded += TrueTypeFixture::Load(font, part);
    }
    EXPECT_LT(loaded, int32_t(bytes.size()));
    for (size_t at = 0; at < bytes.size(); at++) {
        // Zero, the largest positive signed byte, the bare sign bit and all ones push counts,
        // offsets and signed fields to their limits, one byte at a time.
        for (unsigned char value : { 0x00, 0x7F, 0x80, 0xFF }) {
            std::vector<unsigned char> damaged = bytes;
            damaged[at] = value;
            TrueTypeFont font;
            TrueTypeFixture::Load(font, damaged);
            // The check runs whether or not Load succeeded, over the glyphs that exist, so a
            // failed load must not leave a contour reaching past its points.
            for (int32_t i = 0; i < font.glyphs.Count(); i++)
                for (const TrueTypeContour& c : font.glyphs[i].contours)
                    ASSERT_LE(c.firstPoint + c.pointCount, font.glyphs[i].points.Count()) << at;
        }
    }
}

void ExpectMatchesFontTools(const char* path)
{
    std::string text = TrueTypeFixture::Dump(path);
    ASSERT_FALSE(text.empty()) << "fontTools could not read " << path;
    OracleFont oracle = ParseDump(text);
    TrueTypeFont font;
    ASSERT_TRUE(TrueTypeFixture::LoadFile(font, path)) << path << ": " << font.GetError();
    ASSERT_EQ(font.glyphCount, int32_t(oracle.glyphs.size()));
    ExpectSameMap(font, oracle);
    for (int32_t i = 0; i < font.glyphCount; i++) {
        // hMetrics is compared instead of the glyph's own advance, because a composite can take
        // over its component's metrics and then differs from hmtx.
        EXPECT_EQ(font.hMetrics[i].advanceWidth, oracle.glyphs[size_t(i)].advance) << i;
        ExpectSameOutline(*font.GetGlyph(i), oracle.glyphs[size_t(i)], i);
    }
    EXPECT_EQ(font.kernPairs.Count(), int32_t(oracle.kern.size()));
    for (const auto& [pair, value] : oracle.kern) {
        const int32_t* ours = font.kernPairs.FindValue(uint32_t(pair.first) | uint32_t(pair.second) << 16);
        ASSERT_NE(ours, nullptr);
        ASSERT_EQ(*ours, value);
    }
}

TEST(TrueTypeFont, MatchesFontToolsOnDejaVu)
{
    ExpectMatchesFontTools(kDejaVuSans);
    ExpectMatchesFontTools(kDejaVuSansMono);
    TrueTypeFont font;
    ASSERT_TRUE(TrueTypeFixture::LoadFile(font, kDejaVuSans));
    EXPECT_EQ(font.FindGlyph('A'), 36);
    // A lower bound on the pairs keeps the kerning comparison from succeeding on two empty maps.
    EXPECT_GT(font.kernPairs.Count(), 1000);
}

} // namespace
