// Contour preparation of a loaded glyph: the rasteriser fills each outer
// contour together with the holes that directly follow it, so holes are
// found (a contour inside one of the opposite orientation) and moved behind
// their outer contour, one contour group (composite component) at a time.
#include "Image/TrueTypeFont.h"

#include "Geom/Triangulate.h"
#include "Geom/Vector.h"

#include <algorithm>

namespace {

void MeasureOrientation(TrueTypeGlyph& glyph)
{
    for (TrueTypeContour& contour : glyph.contours) {
        double sum = 0.0;
        for (int32_t i = 0; i < contour.pointCount; i++) {
            const TrueTypePoint& a = glyph.points[contour.firstPoint + i];
            const TrueTypePoint& b = glyph.points[contour.firstPoint + (i + 1) % contour.pointCount];
            sum += (double(b.y) + double(a.y)) * (double(b.x) - double(a.x));
        }
        contour.negativeArea = sum < 0.0;
    }
}

bool SameOutline(const TrueTypeGlyph& glyph, const TrueTypeContour& a, const TrueTypeContour& b)
{
    if (a.negativeArea != b.negativeArea || a.pointCount != b.pointCount)
        return false;
    for (int32_t i = 0; i < a.pointCount; i++) {
        const TrueTypePoint& p = glyph.points[a.firstPoint + i];
        const TrueTypePoint& q = glyph.points[b.firstPoint + i];
        if (p.x != q.x || p.y != q.y || glyph.onCurve[a.firstPoint + i] != glyph.onCurve[b.firstPoint + i])
            return false;
    }
    return true;
}

// Drops contours that repeat an earlier one exactly (composites that place
// the same part twice); their points stay unreferenced in the arrays.
void RemoveDuplicates(TrueTypeGlyph& glyph)
{
    int32_t kept = 0;
    for (int32_t i = 0; i < glyph.contours.Count(); i++) {
        bool repeated = false;
        for (int32_t j = 0; j < kept && !repeated; j++)
            repeated = SameOutline(glyph, glyph.contours[j], glyph.contours[i]);
        if (!repeated)
            glyph.contours[kept++] = glyph.contours[i];
    }
    glyph.contours.Resize(kept);
}

// True when inner has an on-curve point and every one of them lies inside
// outer's polygon (control points count as corners). A contour made only of
// control points is tested at the on-curve midpoints its curve passes
// through. scratch holds the polygon between calls.
bool Contains(const TrueTypeGlyph& glyph, const TrueTypeContour& outer, const TrueTypeContour& inner,
              Array<Geom::Vec2>& scratch)
{
    scratch.Resize(outer.pointCount);
    for (int32_t i = 0; i < outer.pointCount; i++) {
        const TrueTypePoint& p = glyph.points[outer.firstPoint + i];
        scratch[i] = Geom::Vec2{ float(p.x), float(p.y) };
    }
    bool allOff = true;
    for (int32_t i = 0; i < inner.pointCount && allOff; i++)
        allOff = !glyph.onCurve[inner.firstPoint + i];
    bool anyTested = false;
    for (int32_t i = 0; i < inner.pointCount; i++) {
        const TrueTypePoint& p = glyph.points[inner.firstPoint + i];
        Geom::Vec2 at{ float(p.x), float(p.y) };
        if (allOff) {
            const TrueTypePoint& q = glyph.points[inner.firstPoint + (i + 1) % inner.pointCount];
            at = Geom::Vec2{ (float(p.x) + float(q.x)) * 0.5f, (float(p.y) + float(q.y)) * 0.5f };
        } else if (!glyph.onCurve[inner.firstPoint + i]) {
            continue;
        }
        if (!Geom::PointInPolygon2D(scratch, at))
            return false;
        anyTested = true;
    }
    return anyTested;
}

void MarkHoles(TrueTypeGlyph& glyph, int32_t begin, int32_t end, Array<Geom::Vec2>& scratch)
{
    for (int32_t k = begin; k < end; k++)
        glyph.contours[k].isHole = 0;
    for (int32_t k = begin; k < end; k++) {
        TrueTypeContour& inner = glyph.contours[k];
        for (int32_t j = begin; j < end && !inner.isHole; j++) {
            const TrueTypeContour& outer = glyph.contours[j];
            if (j != k && outer.negativeArea != inner.negativeArea && Contains(glyph, outer, inner, scratch))
                inner.isHole = 1;
        }
    }
}

int32_t FindOuter(const TrueTypeGlyph& glyph, int32_t begin, int32_t end, int32_t hole, Array<Geom::Vec2>& scratch)
{
    for (int32_t o = begin; o < end; o++) {
        const TrueTypeContour& c = glyph.contours[o];
        if (o != hole && !c.isHole && c.pointCount > 0 && Contains(glyph, c, glyph.contours[hole], scratch))
            return o;
    }
    return -1;
}

// Moves each hole directly behind the first outer contour that contains
// it, so the group reads outer, its holes, next outer, its holes.
void PlaceHoles(TrueTypeGlyph& glyph, int32_t begin, int32_t end, Array<Geom::Vec2>& scratch)
{
    TrueTypeContour* list = glyph.contours.Data();
    for (int32_t i = begin; i < end;) {
        TrueTypeContour& hole = list[i];
        if (!hole.isHole || hole.pointCount == 0 || hole.moved) {
            i++;
            continue;
        }
        int32_t outer = FindOuter(glyph, begin, end, i, scratch);
        if (outer < 0 || outer + 1 == i) {
            i++;
            continue;
        }
        hole.moved = 1;
        if (outer < i) {
            std::rotate(list + outer + 1, list + i, list + i + 1);
            i++;
        } else {
            // The contour that slid into slot i has not been visited yet.
            std::rotate(list + i, list + i + 1, list + outer + 1);
        }
    }
}

} // namespace

void PrepareTrueTypeContours(TrueTypeGlyph& glyph)
{
    MeasureOrientation(glyph);
    RemoveDuplicates(glyph);
    Array<Geom::Vec2> scratch;
    int32_t count = glyph.contours.Count();
    for (int32_t begin = 0; begin < count;) {
        int32_t end = begin + 1;
        while (end < count && !glyph.contours[end].startsGroup)
            end++;
        uint8_t groupFlag = glyph.contours[begin].startsGroup;
        MarkHoles(glyph, begin, end, scratch);
        PlaceHoles(glyph, begin, end, scratch);
        // Placement may move a hole away from the group's first slot; the
        // group still starts there.
        for (int32_t k = begin; k < end; k++)
            glyph.contours[k].startsGroup = k == begin ? groupFlag : 0;
        begin = end;
    }
}
