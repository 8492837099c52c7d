/*
 * Checks polygon filling by drawing shapes into small targets and comparing the resulting pixels
 * with hand-drawn rows, with a separate point-in-polygon test, or with a second fill that should
 * come out the same. Edges are first gathered from polylines, curves or glyph contours, and a fill
 * then paints the area they enclose, so the order is add, fill, read. Edges outlive a fill and
 * must be reset before an unrelated shape is drawn on the same rasterizer. The last test also
 * restarts the shared job system with different worker counts, so it affects state outside its own
 * rasterizers.
 */
#include "Image/PolygonRasterizer.h"

#include "Core/Threads/JobSystem.h"
#include "Geom/Triangulate.h"
#include "Image/TrueTypeFont.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using Image::PolygonRasterizer;
using Geom::Vec2;

namespace {

// Alpha 255 makes a fill set bits in mask mode, where alpha below 128 would clear them.
const Image::Color kBlack = { 0, 0, 0, 255 };

// Rows of the mask as text, '#' for a set bit.
std::vector<std::string> MaskRows(const PolygonRasterizer& raster)
{
    const Image::BitMask& mask = raster.GetMask();
    std::vector<std::string> rows;
    // Row 0 is pushed first, so expected pictures read from the top down and a character's index
    // in its string is the pixel's x.
    for (int32_t y = 0; y < mask.height; y++) {
        std::string row;
        for (int32_t x = 0; x < mask.width; x++)
            row += mask.Get(x, y) ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

// Repeats the first point at the end so that the polyline includes the edge back to its start. The
// list must not be empty, because points[0] is read without a check.
void AddClosed(PolygonRasterizer& raster, const std::vector<Vec2>& points)
{
    std::vector<Vec2> closed = points;
    closed.push_back(points[0]);
    raster.AddPolyline(closed.data(), int32_t(closed.size()));
}

// Both orders start at (x0, y0) and outline the same area. Only the direction differs, which
// matters to fill rules that look at the way an edge runs; clockwise is as seen with y growing
// downwards.
std::vector<Vec2> Square(float x0, float y0, float x1, float y1, bool clockwise)
{
    if (clockwise)
        return { { x0, y0 }, { x1, y0 }, { x1, y1 }, { x0, y1 } };
    return { { x0, y0 }, { x0, y1 }, { x1, y1 }, { x1, y0 } };
}

// Adds all the shapes before the single fill, so they are combined under the rule instead of being
// painted one over another.
std::vector<std::string> FillShapes(int32_t width, int32_t height, int32_t rule,
                                    const std::vector<std::vector<Vec2>>& shapes)
{
    PolygonRasterizer raster(width, height, 0.5f, true);
    raster.SetFillRule(rule);
    for (const std::vector<Vec2>& shape : shapes)
        AddClosed(raster, shape);
    raster.Fill(kBlack);
    return MaskRows(raster);
}

TEST(PolygonRasterizer, SamplesPixelCentres)
{
    struct Case {
        const char* name;
        std::vector<Vec2> shape;
        std::vector<std::string> expected;
    };
    // A pixel is set when its centre lies in the shape: the square from 1 to 3 holds the centres
    // 1.5 and 2.5, hence columns and rows 1 and 2. In the triangle that starts above the target,
    // the slanted edge is at x = 2.25, 2.75, 3.25 and 3.75 on rows 0 to 3, giving 2, 3, 3 and 4
    // pixels. The last case is 6e38 wide, more than a float can hold, although each corner is
    // finite.
    const Case cases[] = {
        { "square (1,1)-(3,3)", Square(1, 1, 3, 3, true), { ".....", ".##..", ".##..", ".....", "....." } },
        // The bottom edge lies on row 3's centre line: row 3 is not crossed;
        // the top edge on row 1's centre line: row 1 is.
        { "bottom at y = 3.5", Square(0.5f, 1.5f, 4.5f, 3.5f, true), { ".....", "####.", "####.", ".....", "....." } },
        // Spans cover the centres in [left, right).
        { "left at 1.5, right at 3.5", Square(1.5f, 0, 3.5f, 1, true), { ".##..", ".....", ".....", ".....", "....." } },
        { "left at 1.6, right at 3.6", Square(1.6f, 0, 3.6f, 1, true), { "..##.", ".....", ".....", ".....", "....." } },
        // Above the target: rows start at 0 with x moved along the edge
        // (x = 2.25 at y = 0.5 on the edge from (0, -4) to (4, 4)).
        { "top above the target", { { 0, -4 }, { 4, 4 }, { 0, 4 } }, { "##...", "###..", "###..", "####.", "....." } },
        { "beyond every side", Square(-1e9f, -1e9f, 1e9f, 1e9f, true),
          { "#####", "#####", "#####", "#####", "#####" } },
        { "huge x only", { { -3e38f, 1 }, { 3e38f, 1 }, { 3e38f, 2 }, { -3e38f, 2 } },
          { ".....", "#####", ".....", ".....", "....." } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(FillShapes(5, 5, PolygonRasterizer::kAlternate, { c.shape }), c.expected) << c.name;
}

// The inner square covers columns and rows 2 and 3. Under the alternate rule it is a hole
// whichever way it runs, under the direction rule only when it runs against the outer square, and
// under the outermost rule not even then.
TEST(PolygonRasterizer, FillRules)
{
    std::vector<Vec2> outer = Square(0, 0, 6, 6, true);
    std::vector<Vec2> sameWay = Square(2, 2, 4, 4, true);
    std::vector<Vec2> otherWay = Square(2, 2, 4, 4, false);
    std::vector<std::string> full(6, "######");
    std::vector<std::string> holed = { "######", "######", "##..##", "##..##", "######", "######" };
    EXPECT_EQ(FillShapes(6, 6, PolygonRasterizer::kAlternate, { outer, sameWay }), holed);
    EXPECT_EQ(FillShapes(6, 6, PolygonRasterizer::kAlternate, { outer, otherWay }), holed);
    EXPECT_EQ(FillShapes(6, 6, PolygonRasterizer::kDirectionChange, { outer, sameWay }), full);
    EXPECT_EQ(FillShapes(6, 6, PolygonRasterizer::kDirectionChange, { outer, otherWay }), holed);
    EXPECT_EQ(FillShapes(6, 6, PolygonRasterizer::kOutermost, { outer, otherWay }), full);
    // Two separate squares on one row: the outermost rule spans the gap.
    EXPECT_EQ(FillShapes(6, 1, PolygonRasterizer::kOutermost, { Square(0, 0, 2, 1, true), Square(4, 0, 6, 1, true) }),
              std::vector<std::string>{ "######" });
}

// Random polygons filled with the alternate rule agree with the
// crossing-number test at every pixel centre.
TEST(PolygonRasterizer, AlternateRuleMatchesPointInPolygon)
{
    // The fixed seed makes a failing trial repeatable. Coordinates from -5 to 45 overshoot the 40
    // by 37 target on all sides, so clipping is exercised too.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(-5.0f, 45.0f);
    for (int32_t trial = 0; trial < 40; trial++) {
        Array<Vec2> polygon;
        // Runs through 3 to 11 corners; the polygons may cross themselves.
        int32_t corners = 3 + trial % 9;
        for (int32_t i = 0; i < corners; i++)
            polygon.Add(Vec2{ coordinate(random), coordinate(random) });
        PolygonRasterizer raster(40, 37, 0.5f, true);
        AddClosed(raster, std::vector<Vec2>(polygon.begin(), polygon.end()));
        raster.Fill(kBlack);
        for (int32_t y = 0; y < 37; y++)
            for (int32_t x = 0; x < 40; x++)
                ASSERT_EQ(raster.GetMask().Get(x, y), Geom::PointInPolygon2D(polygon, Vec2{ x + 0.5f, y + 0.5f }))
                    << "trial " << trial << " pixel " << x << ", " << y;
    }
}

// The filled area under a quadratic curve differs from the exact curve only
// at pixel centres within the flatness tolerance of it.
TEST(PolygonRasterizer, FlattensCurvesWithinTheTolerance)
{
    Vec2 start{ 2, 30 }, control{ 20, -25 }, end{ 38, 30 };
    PolygonRasterizer raster(40, 32, 0.5f, true);
    raster.MoveTo(start, false);
    raster.QuadTo(control, end, false);
    raster.LineTo(start, false);
    raster.Fill(kBlack);
    Array<Vec2> exact;
    // Samples the curve at 2001 points, from t = 0 to t = 1 inclusive. At t = 0.5 the weights
    // 0.25, 0.5 and 0.25 give (20, 2.5), the top of the arch, which is still inside the target.
    for (int32_t i = 0; i <= 2000; i++) {
        float t = i / 2000.0f;
        exact.Add(start * ((1 - t) * (1 - t)) + control * (2 * t * (1 - t)) + end * (t * t));
    }
    // Measures to the nearest sample, not to the curve itself. Samples are less than 0.06 apart,
    // so the error is small against the tolerance of 0.5. Squared lengths are compared and the
    // root is taken once at the end.
    auto distanceToCurve = [&](Vec2 p) {
        float best = 1e30f;
        for (const Vec2& q : exact)
            best = std::min(best, (q - p).LengthSquared());
        return std::sqrt(best);
    };
    int32_t inside = 0;
    for (int32_t y = 0; y < 32; y++)
        for (int32_t x = 0; x < 40; x++) {
            Vec2 centre{ x + 0.5f, y + 0.5f };
            bool expected = Geom::PointInPolygon2D(exact, centre);
            inside += expected;
            if (raster.GetMask().Get(x, y) != expected) {
                ASSERT_LE(distanceToCurve(centre), 0.5f) << x << ", " << y;
            }
        }
    // The arch covers two thirds of 36 by 27.5, about 660 pixels. The lower bound keeps the
    // comparison from passing on an almost empty shape.
    EXPECT_GT(inside, 400);

    // With tolerance 0 the curve is the straight segment to its end point,
    // and a curve whose three points coincide adds only its end point.
    PolygonRasterizer straight(40, 32, 0.0f, true);
    straight.MoveTo(start, false);
    straight.QuadTo(control, end, false);
    straight.QuadTo(end, end, false);
    straight.LineTo(Vec2{ 20, 31 }, false);
    straight.LineTo(start, false);
    straight.Fill(kBlack);
    // The reference triangle is one pixel high, so only row 30 is painted: at y = 30.5 its sides
    // are at x = 11 and x = 29, which sets columns 11 to 28.
    std::vector<std::string> rows = FillShapes(40, 32, 0, { { start, end, { 20, 31 } } });
    EXPECT_EQ(MaskRows(straight), rows);
    // Uses the ordinary tolerance of 0.5, so the curve with coinciding points is also tried where
    // curves are really subdivided.
    PolygonRasterizer degenerate(40, 32, 0.5f, true);
    degenerate.MoveTo(start, false);
    degenerate.LineTo(end, false);
    degenerate.QuadTo(end, end, false);
    degenerate.LineTo(Vec2{ 20, 31 }, false);
    degenerate.LineTo(start, false);
    degenerate.Fill(kBlack);
    EXPECT_EQ(MaskRows(degenerate), rows);
}

// Builds a glyph from lists of points, each paired with 1 for on the curve or 0 for a control
// point.
TrueTypeGlyph MakeGlyph(const std::vector<std::vector<std::pair<TrueTypePoint, int>>>& contours)
{
    TrueTypeGlyph glyph;
    glyph.advance = glyph.leftSideBearing = 0;
    glyph.groupCount = 1;
    for (const auto& contour : contours) {
        // The contour stores the index of its first point, so it has to be added before its points
        // raise the count. For two contours of four points the starts are 0 and 4.
        glyph.contours.Add(TrueTypeContour{ glyph.points.Count(), int32_t(contour.size()), 0, 0, 0, 0 });
        for (const auto& [point, on] : contour) {
            // These two arrays run in parallel, one flag for each point, and must grow together.
            glyph.points.Add(point);
            glyph.onCurve.Add(uint8_t(on));
        }
    }
    return glyph;
}

// The identity transform makes glyph units equal to pixels, with y not flipped. A shape of -1
// takes all contours; 0 and up picks one shape. The callback is left empty.
std::vector<std::string> FillGlyph(const TrueTypeGlyph& glyph, int32_t shape)
{
    PolygonRasterizer raster(24, 24, 0.5f, true);
    raster.AddContours(glyph, Geom::Mat3::Identity, shape, PolygonRasterizer::ContourCallback());
    raster.Fill(kBlack);
    return MaskRows(raster);
}

TEST(PolygonRasterizer, WalksGlyphContoursFromAnOnCurvePoint)
{
    // A rounded shape: corners on the curve, side midpoints off it. The
    // same contour listed from an off-curve point fills the same pixels.
    std::vector<std::pair<TrueTypePoint, int>> shape = {
        { { 2, 2 }, 1 }, { { 12, -4 }, 0 }, { { 22, 2 }, 1 }, { { 22, 22 }, 1 }, { { 12, 16 }, 0 }, { { 2, 22 }, 1 } };
    std::vector<std::string> reference = FillGlyph(MakeGlyph({ shape }), -1);
    // Each turn moves the starting point along the same closed cycle. Turns 1 and 4 start on the
    // control points (12, -4) and (12, 16), where the walk has to find an on-curve point first.
    for (size_t turn = 1; turn < shape.size(); turn++) {
        std::vector<std::pair<TrueTypePoint, int>> rotated(shape.begin() + long(turn), shape.end());
        rotated.insert(rotated.end(), shape.begin(), shape.begin() + long(turn));
        EXPECT_EQ(FillGlyph(MakeGlyph({ rotated }), -1), reference) << turn;
    }
    // The top curve crosses row 0's centre line near x = 4.9, so the centres 0.5 to 4.5 stay
    // outside.
    EXPECT_EQ(reference[0].substr(0, 5), ".....");
    EXPECT_EQ(reference[0].substr(10, 4), "####");  // the top bulges up to y = -1
    EXPECT_EQ(reference[20].substr(10, 4), "....");  // the bottom curves in

    // Two off-curve points in a row meet at their midpoint on the curve.
    std::vector<std::pair<TrueTypePoint, int>> twoOff = {
        { { 2, 12 }, 1 }, { { 2, 2 }, 0 }, { { 22, 2 }, 0 }, { { 22, 12 }, 1 }, { { 12, 22 }, 1 } };
    // The same contour with the implied midpoint (12, 2) written out as an on-curve point.
    std::vector<std::pair<TrueTypePoint, int>> split = {
        { { 2, 12 }, 1 }, { { 2, 2 }, 0 }, { { 12, 2 }, 1 }, { { 22, 2 }, 0 }, { { 22, 12 }, 1 }, { { 12, 22 }, 1 } };
    EXPECT_EQ(FillGlyph(MakeGlyph({ twoOff }), -1), FillGlyph(MakeGlyph({ split }), -1));

    // A contour of control points only is the curve through their
    // midpoints: it starts on the implied point between the last and the
    // first, and never reaches out to a control point's corner.
    std::vector<std::string> allOff = FillGlyph(
        MakeGlyph({ { { { 2, 2 }, 0 }, { { 22, 2 }, 0 }, { { 22, 22 }, 0 }, { { 2, 22 }, 0 } } }), -1);
    EXPECT_EQ(allOff[12], "..####################..");
    // This row depends on how the curve is flattened. The exact curve crosses y = 2.5 near x =
    // 8.03 and 15.97. With four equal steps in t, the chord from (7.625, 2.625) to (12, 2) crosses
    // at 8.5 and its mirror image at 15.5. As the left end counts and the right does not, columns
    // 8 to 14 are set. A finer subdivision could change the row.
    EXPECT_EQ(allOff[2], "........#######.........");
    EXPECT_EQ(allOff[0], std::string(24, '.'));
    EXPECT_EQ(allOff[23], std::string(24, '.'));
}

TEST(PolygonRasterizer, TakesOneShapeAndReportsEachContour)
{
    TrueTypeGlyph glyph = MakeGlyph({ { { { 1, 1 }, 1 }, { { 5, 1 }, 1 }, { { 5, 5 }, 1 }, { { 1, 5 }, 1 } },
                                      { { { 11, 1 }, 1 }, { { 15, 1 }, 1 }, { { 15, 5 }, 1 }, { { 11, 5 }, 1 } } });
    // Makes the second contour open a new shape, so index 0 selects the left square, index 1 the
    // right one, and index 2 selects nothing.
    glyph.contours[1].startsGroup = 1;
    std::vector<std::string> first = FillGlyph(glyph, 0);
    std::vector<std::string> second = FillGlyph(glyph, 1);
    EXPECT_EQ(first[2].substr(0, 16), ".####...........");
    EXPECT_EQ(second[2].substr(0, 16), "...........####.");
    EXPECT_EQ(FillGlyph(glyph, 2)[2], std::string(24, '.'));

    std::vector<int32_t> seen;
    PolygonRasterizer raster(24, 24, 0.5f, true);
    // The transform maps (x, y) to (x + 2, 20 - y).
    Geom::Mat3 flip{ { { 1, 0, 0 }, { 0, -1, 0 }, { 2, 20, 1 } } };
    // With -1 the callback receives the index of each contour, in order.
    raster.AddContours(glyph, flip, -1, PolygonRasterizer::ContourCallback::FromLambda([&](int32_t i) {
                           seen.push_back(i);
                       }));
    raster.Fill(kBlack);
    EXPECT_EQ(seen, (std::vector<int32_t>{ 0, 1 }));
    // The flip moves y from 1..5 to 15..19 and shifts x by 2, so row 17 shows the squares at
    // columns 3 to 6 and 13 to 16.
    EXPECT_EQ(MaskRows(raster)[17].substr(0, 18), "...####......####.");
}

// Follows one colour target through fill, refill, reset and clear, then checks clearing in mask
// mode.
TEST(PolygonRasterizer, ColourTargetAndEdgeLifetime)
{
    PolygonRasterizer raster(6, 4, 0.5f, false);
    AddClosed(raster, Square(1, 1, 3, 3, true));
    raster.Fill(Image::Color{ 0x11, 0x22, 0x33, 0x44 });
    const Image::Bitmap& target = raster.GetBitmap();
    // The pixel packs alpha in the top byte, then the colour's first three components. It is
    // stored as given, not blended, even with alpha 0x44.
    EXPECT_EQ(target.Row(1)[1], 0x44112233u);
    EXPECT_EQ(target.Row(2)[2], 0x44112233u);
    EXPECT_EQ(target.Row(1)[3], 0u);
    // Edges stay until reset: filling again paints the same square.
    raster.Fill(Image::Color{ 0, 0, 0, 0xFF });
    EXPECT_EQ(target.Row(1)[1], 0xFF000000u);
    raster.ResetEdges();
    // With no edges left this fill paints nothing, so the pixel stays black instead of turning
    // white.
    raster.Fill(Image::Color{ 0xFF, 0xFF, 0xFF, 0xFF });
    EXPECT_EQ(target.Row(1)[1], 0xFF000000u);
    raster.Clear();
    EXPECT_EQ(target.Row(1)[1], 0u);
    // In the mask, alpha below 128 clears bits.
    PolygonRasterizer mask(6, 4, 0.5f, true);
    AddClosed(mask, Square(0, 0, 6, 4, true));
    mask.Fill(kBlack);
    // Without the reset, the edges of the full rectangle would take part in the second fill as
    // well.
    mask.ResetEdges();
    AddClosed(mask, Square(1, 1, 3, 3, true));
    mask.Fill(Image::Color{ 0, 0, 0, 127 });
    EXPECT_EQ(MaskRows(mask), (std::vector<std::string>{ "######", "#..###", "#..###", "######" }));
}

TEST(PolygonRasterizer, RefusesNonFiniteEdgesAndKeepsGoing)
{
    float nan = std::nanf("");
    // Each edge of the first shape, the closing one included, touches the NaN or the infinite
    // corner, so none of it may be drawn. The square added after it must still come out whole.
    std::vector<std::string> rows =
        FillShapes(5, 5, 0, { { { 0, 0 }, { nan, 2 }, { 4, 4 }, { INFINITY, 1 } }, Square(1, 1, 3, 3, true) });
    EXPECT_EQ(rows[1], ".##..");
}

TEST(PolygonRasterizer, SameResultForAnyNumberOfWorkers)
{
    // Widths whose mask rows share 64-bit words and one whose rows do not.
    auto fillAll = [] {
        std::vector<std::vector<std::string>> results;
        for (int32_t width : { 100, 200, 256 }) {
            for (bool maskMode : { true, false }) {
                // Seeding from the width alone gives each call of the lambda, and both modes, the
                // same curves, so results can differ only through the worker count.
                std::mt19937 random{ uint32_t(width) };
                std::uniform_real_distribution<float> coordinate(-10.0f, float(width) + 10.0f);
                PolygonRasterizer raster(width, 300, 0.5f, maskMode);
                raster.SetFillRule(PolygonRasterizer::kDirectionChange);
                raster.MoveTo(Vec2{ coordinate(random), coordinate(random) }, false);
                for (int32_t i = 0; i < 60; i++)
                    raster.QuadTo(Vec2{ coordinate(random), coordinate(random) },
                                  Vec2{ coordinate(random), coordinate(random) }, false);
                raster.Fill(kBlack);
                if (maskMode) {
                    results.push_back(MaskRows(raster));
                } else {
                    std::vector<std::string> rows;
                    // Keeps the raw bytes of the row, 4 per pixel. The length is passed explicitly
                    // because pixels contain zero bytes, which would otherwise end the string
                    // early.
                    for (int32_t y = 0; y < 300; y++)
                        rows.emplace_back(reinterpret_cast<const char*>(raster.GetBitmap().Row(y)), size_t(width) * 4);
                    results.push_back(rows);
                }
            }
        }
        return results;
    };
    // The run with one worker is the reference that the other counts must match exactly.
    GetJobSystem()->Start(1);
    std::vector<std::vector<std::string>> single = fillAll();
    for (int32_t workers : { 3, 8 }) {
        GetJobSystem()->Start(workers);
        // Compares inside EXPECT_TRUE, so a mismatch reports the worker count and not the full
        // contents of both results.
        EXPECT_TRUE(fillAll() == single) << workers << " workers";
    }
    // Leaves the shared job system running with 4 workers instead of the last count tried.
    GetJobSystem()->Start(4);
}

} // namespace
