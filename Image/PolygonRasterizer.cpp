#include "Image/PolygonRasterizer.h"

#include "Core/Containers/Sort.h"
#include "Core/Threads/ParallelFor.h"
#include "Image/TrueTypeFont.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numeric>

namespace Image {

namespace {

constexpr float kTiny = 1e-37f;
// Each split quarters a curve's deviation from its chord, so this depth
// already flattens curves far larger than any target; it bounds the work
// for absurd coordinates.
constexpr int32_t kMaxFlattenDepth = 16;

Geom::Vec2 TransformPoint(const Geom::Mat3& m, const Geom::Vec2& p)
{
    Geom::Vec3 v{ p.x, p.y, 1.0f };
    v.MultiplyMat3(m);
    return Geom::Vec2{ v.x, v.y };
}

float Cross(const Geom::Vec2& a, const Geom::Vec2& b)
{
    return a.x * b.y - a.y * b.x;
}

// Emits the start point of every flat piece of the curve (start, control,
// end), first half first; the caller appends the end point.
void Flatten(const Geom::Vec2& start, const Geom::Vec2& control, const Geom::Vec2& end, float tolerance2,
             int32_t depth, Array<Geom::Vec2>& out)
{
    Geom::Vec2 far = (control - start).LengthSquared() > (end - start).LengthSquared() ? control : end;
    Geom::Vec2 chord = far - start;
    float length2 = chord.LengthSquared();
    if (length2 <= kTiny)
        return;
    float dc = Cross(chord, control - start);
    float de = Cross(chord, end - start);
    bool bent = dc * dc / length2 > tolerance2 || de * de / length2 > tolerance2;
    if (!bent || depth >= kMaxFlattenDepth) {
        out.Add(start);
        return;
    }
    Geom::Vec2 a = (start + control) * 0.5f;
    Geom::Vec2 b = (control + end) * 0.5f;
    Geom::Vec2 middle = (a + b) * 0.5f;
    Flatten(start, a, middle, tolerance2, depth + 1, out);
    Flatten(middle, b, end, tolerance2, depth + 1, out);
}

// r(v): the first pixel whose centre is at or right of v, with v first
// clamped to the row so that no out-of-range float is converted.
int32_t SpanEnd(float v, int32_t width)
{
    if (!(v > 0.0f))
        return 0;
    if (v >= float(width))
        return width;
    int32_t i = int32_t(v);
    return i + (v - float(i) > 0.5f ? 1 : 0);
}

} // namespace

PolygonRasterizer::PolygonRasterizer(int32_t w, int32_t h, float flatness, bool useMask)
    : width(std::max(w, 0)), height(std::max(h, 0)), tolerance(flatness), fillRule(kAlternate), maskMode(useMask)
{
    if (maskMode)
        mask.Create(width, height);
    else
        bitmap.Resize(width, height, Bitmap::kOpaqueBlack);
    // A refused size leaves an empty target; keep the rows in step with it.
    width = maskMode ? mask.width : bitmap.width;
    height = maskMode ? mask.height : bitmap.height;
    rows.Resize(height);
    firstRow = INT32_MAX;
    lastRow = INT32_MIN;
    Clear();
    pen = lastControl = Geom::Vec2{ 0.0f, 0.0f };
    transform = Geom::Mat3::Identity;
}

void PolygonRasterizer::MoveTo(const Geom::Vec2& point, bool relative)
{
    pen = relative ? pen + point : point;
    lastControl = pen;
}

void PolygonRasterizer::LineTo(const Geom::Vec2& point, bool relative)
{
    Geom::Vec2 line[2] = { pen, relative ? pen + point : point };
    AddPolyline(line, 2);
    pen = lastControl = line[1];
}

void PolygonRasterizer::QuadTo(const Geom::Vec2& control, const Geom::Vec2& end, bool relative)
{
    Geom::Vec2 c = relative ? pen + control : control;
    Geom::Vec2 e = relative ? pen + end : end;
    Array<Geom::Vec2> points;
    if (std::fabs(tolerance) <= kTiny)
        points.Add(pen);
    else
        Flatten(pen, c, e, tolerance * tolerance, 0, points);
    points.Add(e);
    AddPolyline(points.Data(), points.Count());
    lastControl = c;
    pen = e;
}

void PolygonRasterizer::AddPolyline(const Geom::Vec2* points, int32_t count)
{
    for (int32_t i = 0; i + 1 < count; i++)
        AddEdge(points[i], points[i + 1]);
}

// Appends one crossing per row whose centre line lies in [top.y, bottom.y).
void PolygonRasterizer::AddEdge(Geom::Vec2 p, Geom::Vec2 q)
{
    p = TransformPoint(transform, p);
    q = TransformPoint(transform, q);
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(q.x) || !std::isfinite(q.y))
        return;
    float direction = q.y - p.y;
    const Geom::Vec2& top = p.y <= q.y ? p : q;
    const Geom::Vec2& bottom = p.y <= q.y ? q : p;
    float h = std::floor(top.y) + 0.5f;
    if (top.y > h)
        h += 1.0f;
    float endLine = bottom.y - std::floor(bottom.y) == 0.5f ? std::floor(bottom.y) : bottom.y + 0.5f;
    endLine = std::min(endLine, float(height));
    if (h >= endLine || endLine < 1.0f)
        return;
    float dy = bottom.y - top.y;
    float slope = std::fabs(dy) <= kTiny ? 0.0f : (bottom.x - top.x) / dy;
    if (h < 0.5f)
        h = 0.5f;
    // Interpolated rather than top.x + (h - top.y) * slope, so that a very
    // steep short edge cannot make inf * 0.
    float x = std::fabs(dy) <= kTiny ? top.x : top.x + (bottom.x - top.x) * ((h - top.y) / dy);
    int32_t start = int32_t(h - 0.5f);
    int32_t end = int32_t(endLine);
    for (int32_t row = start; row < end; row++) {
        rows[row].Add(RasterCrossing{ x, direction });
        x += slope;
    }
    if (start < end) {
        firstRow = std::min(firstRow, start);
        lastRow = std::max(lastRow, end - 1);
    }
}

namespace {

// The walk over one contour: n + 1 steps that start and end on the first
// on-curve point. A contour without one (a circle of control points) starts
// and ends on the implied on-curve midpoint of its last and first points,
// taking n + 2 steps.
struct ContourWalk {
    const TrueTypeGlyph& glyph;
    const TrueTypeContour& contour;
    const Geom::Mat3& matrix;
    int32_t start;
    bool allOff;

    int32_t Steps() const { return contour.pointCount + (allOff ? 2 : 1); }
    Geom::Vec2 Point(int32_t index) const
    {
        const TrueTypePoint& p = glyph.points[contour.firstPoint + index];
        return TransformPoint(matrix, Geom::Vec2{ float(p.x), float(p.y) });
    }
    void Step(int32_t k, Geom::Vec2& point, bool& on) const
    {
        int32_t n = contour.pointCount;
        if (allOff && (k == 0 || k == n + 1)) {
            point = (Point(n - 1) + Point(0)) * 0.5f;
            on = true;
            return;
        }
        int32_t index = allOff ? k - 1 : (start + k) % n;
        point = Point(index);
        on = glyph.onCurve[contour.firstPoint + index] != 0;
    }
};

} // namespace

void PolygonRasterizer::AddContours(const TrueTypeGlyph& glyph, const Geom::Mat3& matrix, int32_t shape,
                                    const ContourCallback& after)
{
    int32_t shapeNumber = -1;
    for (int32_t ci = 0; ci < glyph.contours.Count(); ci++) {
        const TrueTypeContour& contour = glyph.contours[ci];
        if (ci == 0 || contour.startsGroup)
            shapeNumber++;
        if (shape != -1 && shapeNumber != shape)
            continue;
        int32_t n = contour.pointCount;
        int32_t e = 0;
        while (e < n && !glyph.onCurve[contour.firstPoint + e])
            e++;
        ContourWalk walk{ glyph, contour, matrix, e, e == n };
        Geom::Vec2 previous{ 0.0f, 0.0f };
        bool previousOn = false;
        int32_t last = walk.Steps() - 1;
        for (int32_t k = 0; k <= last && n > 0; k++) {
            Geom::Vec2 point;
            bool on;
            walk.Step(k, point, on);
            if (k == 0)
                MoveTo(point, false);
            else if (on && previousOn)
                LineTo(point, false);
            else if (on)
                QuadTo(previous, point, false);
            else if (!previousOn)
                QuadTo(previous, (previous + point) * 0.5f, false);
            else if (k == last)
                LineTo(point, false);
            previous = point;
            previousOn = on;
        }
        after(ci);
    }
}

void PolygonRasterizer::FillRow(int32_t row, uint32_t pixel, bool maskValue)
{
    Array<RasterCrossing>& list = rows[row];
    if (list.Count() < 2)
        return;
    Sort(list, [](const RasterCrossing& a, const RasterCrossing& b) {
        return a.x < b.x || (a.x == b.x && a.direction < b.direction);
    });
    // The outermost rule looks at the first and last crossing only; the
    // list itself stays whole so that filling again gives the same result.
    int32_t count = list.Count();
    bool outermost = fillRule == kOutermost && count > 2;
    int32_t steps = outermost ? 2 : count;
    bool inside = false;
    float previousX = -INFINITY;
    float memory = 0.0f;
    for (int32_t s = 0; s < steps; s++) {
        const RasterCrossing& c = list[outermost && s == 1 ? count - 1 : s];
        if (previousX >= float(width))
            break;
        bool wasInside = inside;
        if (fillRule == kDirectionChange) {
            if (c.direction * memory <= 0.0f) {
                inside = !inside;
                memory = c.direction;
            } else {
                memory = -c.direction;
            }
        } else {
            inside = !inside;
        }
        if (wasInside && previousX < c.x && c.x >= 0.0f) {
            int32_t from = SpanEnd(previousX, width);
            int32_t to = SpanEnd(c.x, width);
            if (from < to) {
                if (maskMode) {
                    mask.SetSpan(row, from, to, maskValue);
                } else {
                    uint32_t* out = bitmap.Row(row);
                    std::fill(out + from, out + to, pixel);
                }
            }
        }
        previousX = c.x;
    }
}

void PolygonRasterizer::Fill(const Color& colour)
{
    if (firstRow > lastRow)
        return;
    uint32_t pixel = uint32_t(colour.a) << 24 | uint32_t(colour.r) << 16 | uint32_t(colour.g) << 8 | colour.b;
    bool maskValue = colour.a >= 128;
    // Mask rows share 64-bit words unless the stride is a multiple of 64:
    // rows that share a word go to the same job.
    int32_t period = maskMode ? 64 / std::gcd(std::max(mask.stride, 8), 64) : 1;
    int32_t firstGroup = firstRow / period;
    int32_t groups = lastRow / period - firstGroup + 1;
    ParallelFor::RunRange(ParallelFor::RangeBody::FromLambda([&](int32_t begin, int32_t end, int32_t) {
                              int32_t from = std::max(firstRow, (firstGroup + begin) * period);
                              int32_t to = std::min(lastRow + 1, (firstGroup + end) * period);
                              for (int32_t row = from; row < to; row++)
                                  FillRow(row, pixel, maskValue);
                          }),
                          groups, 0);
}

void PolygonRasterizer::Clear()
{
    if (maskMode)
        mask.Fill(false);
    else
        bitmap.Fill(Color{ 0, 0, 0, 0 });
    ResetEdges();
}

void PolygonRasterizer::ResetEdges()
{
    for (int32_t row = std::max(firstRow, 0); row <= lastRow && row < rows.Count(); row++)
        rows[row].Resize(0);
    firstRow = INT32_MAX;
    lastRow = INT32_MIN;
}

} // namespace Image
