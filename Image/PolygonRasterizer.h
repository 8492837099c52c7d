// Image::PolygonRasterizer: fills closed outlines of line segments and
// quadratic Bezier curves into a 32-bit bitmap (pixels set to one colour) or
// a 1-bit mask (bits set or cleared), sampling each pixel at its centre.
// The glyph renderer draws TrueType outlines into its coverage masks with
// it; the editor fills vector shapes.
//
// Units: target pixels, y down; a pixel's centre is (x + 0.5, y + 0.5).
// Edges are kept as per-row lists of crossings of the row's centre line
// until Clear or ResetEdges; Fill does not consume them. Edges are added on
// the caller's thread only; Fill runs row batches on the job system, each
// row written by one job, so results do not depend on the worker count.
// Fill rules: 0 alternate (even-odd), 1 outermost span, 2 direction change.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/Delegate.h"
#include "Geom/Matrix.h"
#include "Geom/Vector.h"
#include "Image/Bitmap.h"
#include "Image/Color.h"

#include <cstdint>

struct TrueTypeGlyph;

namespace Image {

struct RasterCrossing {
    float x;          // where the edge crosses the row's centre line
    float direction;  // the edge's end y minus its start y
};

class PolygonRasterizer {
public:
    using ContourCallback = Delegate<void(int32_t contour)>;

    static constexpr int32_t kAlternate = 0;
    static constexpr int32_t kOutermost = 1;
    static constexpr int32_t kDirectionChange = 2;

    // [Limit: sides >= 0] tolerance: flatness of curves in pixels, 0 draws
    // every curve as the straight segment to its end point.
    PolygonRasterizer(int32_t width, int32_t height, float tolerance, bool maskMode);

    void SetFillRule(int32_t rule) { fillRule = rule; }
    // Applied to every point that reaches the edge builder, as the row
    // vector (x, y, 1).
    void SetTransform(const Geom::Mat3& matrix) { transform = matrix; }

    void MoveTo(const Geom::Vec2& point, bool relative);
    void LineTo(const Geom::Vec2& point, bool relative);
    void QuadTo(const Geom::Vec2& control, const Geom::Vec2& end, bool relative);
    // Adds the edges between consecutive points (not closed).
    void AddPolyline(const Geom::Vec2* points, int32_t count);
    // Adds a glyph's contours, each point first taken through matrix as the
    // row vector (x, y, 1). shape -1 takes every contour, otherwise only
    // those of that group (a new group starts at the first contour and at
    // every contour that starts one). after(contour index) runs after each
    // contour taken; it may be unbound.
    void AddContours(const TrueTypeGlyph& glyph, const Geom::Mat3& matrix, int32_t shape, const ContourCallback& after);

    // Fills every row that has crossings with colour (the mask takes bits
    // set for alpha >= 128, cleared below).
    void Fill(const Color& colour);
    // Clears the target and forgets all edges.
    void Clear();
    // Forgets all edges and keeps the target.
    void ResetEdges();

    const Bitmap& GetBitmap() const { return bitmap; }
    Bitmap& GetBitmap() { return bitmap; }
    const BitMask& GetMask() const { return mask; }

private:
    void AddEdge(Geom::Vec2 p, Geom::Vec2 q);
    void FillRow(int32_t row, uint32_t pixel, bool maskValue);

    int32_t width;
    int32_t height;
    Array<Array<RasterCrossing>> rows;  // one list per target row
    Geom::Vec2 pen;
    Geom::Vec2 lastControl;
    Geom::Mat3 transform;
    Bitmap bitmap;  // the colour target
    BitMask mask;   // the mask target
    int32_t firstRow;  // rows that received crossings since the last reset
    int32_t lastRow;
    float tolerance;
    int32_t fillRule;
    bool maskMode;
};

} // namespace Image
