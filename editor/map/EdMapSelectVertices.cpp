// Vertex selection of the views: the 3D rubber band, clicking vertices (or
// edge midpoints) along a view ray with the row and column cycling of patch
// grids, the hit test under the cursor, and keeping the CSG-linked copies'
// vertex marks in step with their brush polys.
#include "editor/map/EdMap.h"

// A point on a box face or exactly on a plane counts as inside, because the box and plane tests
// reject on strict comparisons. The planes keep the side where the distance is zero or negative.
static bool InVolume(const EdSelectionVolume& volume, const Geom::Vec3& p)
{
    const Geom::Box3& box = volume.box;
    if (p.x < box.minv.x || p.x > box.maxv.x || p.y < box.minv.y || p.y > box.maxv.y || p.z < box.minv.z ||
        p.z > box.maxv.z)
        return false;
    // The count is capped at kMaxPlanes, so a larger planeCount has its surplus planes ignored.
    int32_t count = volume.planeCount < EdSelectionVolume::kMaxPlanes ? volume.planeCount : EdSelectionVolume::kMaxPlanes;
    for (int32_t i = 0; i < count; i++)
        if (volume.planes[i].Distance(p) > 0.0f)
            return false;
    // A radius of zero or less switches the sphere test off, so a plain box or frustum passes on
    // the tests above. Comparing squared lengths avoids a square root per vertex.
    return volume.radiusSquared <= 0.0f || (p - volume.centre).LengthSquared() <= volume.radiusSquared;
}

// Adds marks and never removes them, so a caller that wants a fresh selection has to clear the
// vertex marks first. Linked copies are passed over here and receive their marks from the sync at
// the end.
void EdMap::SelectVerticesInVolume(const EdSelectionVolume& volume)
{
    if (settings.editMode != EdMapSettings::ModeEditVertices)
        return;
    for (int32_t i = 0; i < selection.Count(); i++) {
        PolyKey key = selection.KeyAt(i);
        if (!IsValidPoly(key.first, key.second))
            continue;
        EdPoly& poly = Poly(key.first, key.second);
        if (poly.flags & EdPoly::CsgLinked)
            continue;
        for (EdPolyVertex& vertex : poly.verts)
            if (InVolume(volume, vertex.pos))
                vertex.flags |= EdPolyVertex::VertexSelected;
    }
    // The sync has to follow the whole loop, because it reads the finished flags of the brush
    // polys and overwrites the marks of the copies.
    SyncLinkedVertexSelection();
    UpdateSelectionBounds();
}

// The point a click on vertex n aims at: the vertex, or in edge mode the
// middle of the edge that starts there.
static Geom::Vec3 PickPoint(const EdPoly& poly, int32_t n, bool edgeMode)
{
    if (!edgeMode)
        return poly.verts[n].pos;
    // The last vertex wraps round to the first: with 4 vertices, n = 3 gives the middle of the
    // edge from 3 to 0.
    const Geom::Vec3& next = poly.verts[n + 1 == poly.verts.Count() ? 0 : n + 1].pos;
    return (poly.verts[n].pos + next) * 0.5f;
}

static bool LineHits(const Geom::Ray3& line, const Geom::Vec3& p, float tMin, float tMax, float pickDistance)
{
    if (line.Distance(p, 0) >= pickDistance)
        return false;
    // Dividing by the squared length gives t in multiples of line.d, so tMin and tMax must use
    // that unit too. With line.d = (2, 0, 0) and p - line.c = (6, 1, 0), t is 12 / 4 = 3.
    float t = Geom::Dot(p - line.c, line.d) / line.d.LengthSquared();
    return t >= tMin && t <= tMax;
}

static bool IsMarked(const EdPoly& poly, int32_t i)
{
    return (poly.verts[i].flags & EdPolyVertex::VertexSelected) != 0;
}

static void SetMarked(EdPoly& poly, int32_t i, bool marked)
{
    if (marked)
        poly.verts[i].flags |= EdPolyVertex::VertexSelected;
    else
        poly.verts[i].flags &= ~EdPolyVertex::VertexSelected;
}

// The index of the one fully marked line (row when rows is set, else
// column), -1 for none, -2 for several.
static int32_t FindFullLine(const EdPoly& poly, bool rows)
{
    // Patch vertices lie row by row, so vertex (row, column) has the index row * width + column.
    // The swap of lines and length lets one loop serve both directions.
    int32_t width = poly.patchWidth, height = poly.GetPatchHeight();
    int32_t lines = rows ? height : width, length = rows ? width : height;
    int32_t found = -1;
    for (int32_t l = 0; l < lines; l++) {
        bool full = true;
        for (int32_t k = 0; k < length && full; k++)
            full = IsMarked(poly, rows ? l * width + k : k * width + l);
        // A second full line turns found into -2, and it stays there because later ones no longer
        // meet -1. Full rows 1 and 3 give 1, then -2.
        if (full)
            found = found == -1 ? l : -2;
    }
    return found;
}

// A row is a run of width neighbouring indices, while a column steps by width. In a patch 3 wide
// and 3 high, column 1 is 1, 4, 7.
static void MarkLine(EdPoly& poly, bool row, int32_t line, bool marked)
{
    int32_t width = poly.patchWidth, height = poly.GetPatchHeight();
    for (int32_t k = 0; k < (row ? width : height); k++)
        SetMarked(poly, row ? line * width + k : k * width + line, marked);
}

// A second click on a marked patch vertex f turns a single vertex into its
// column and switches between the column and the row through f.
static void CyclePatchLines(EdPoly& poly, int32_t f)
{
    int32_t width = poly.patchWidth;
    int32_t row = FindFullLine(poly, true), column = FindFullLine(poly, false);
    // The index in single is meaningful only when marked ends up as 1; otherwise it is just the
    // last marked vertex.
    int32_t marked = 0, single = -1;
    for (int32_t i = 0; i < width * poly.GetPatchHeight(); i++)
        if (IsMarked(poly, i)) {
            marked++;
            single = i;
        }
    // Here f is the single marked vertex. Clearing comes before marking because the row and the
    // column share f: with width 3 and f = 4, vertices 3, 4, 5 are cleared, then 1, 4, 7 are
    // marked in a patch of 3 rows. When several lines are full, or a row and a column both are, no
    // branch applies and the marks stay.
    if (row == -1 && column == -1 && marked == 1) {
        MarkLine(poly, true, single / width, false);
        MarkLine(poly, false, f % width, true);
    } else if (row >= 0 && column == -1) {
        MarkLine(poly, true, row, false);
        MarkLine(poly, false, f % width, true);
    } else if (column >= 0 && row == -1) {
        MarkLine(poly, false, column, false);
        MarkLine(poly, true, f / width, true);
    }
}

void EdMap::PickVertices(const Geom::Ray3& line, float tMin, float tMax, float pickDistance, bool cycle, bool toggle)
{
    // A plain click replaces the old marks, while cycle and toggle build on them. All hits within
    // the range are handled, not just the nearest, in each selected poly that is not a linked
    // copy.
    if (!cycle && !toggle)
        ClearVertexSelection();
    bool edgeMode = settings.editMode == EdMapSettings::ModeEditEdges;
    for (int32_t i = 0; i < selection.Count(); i++) {
        PolyKey key = selection.KeyAt(i);
        if (!IsValidPoly(key.first, key.second))
            continue;
        EdPoly& poly = Poly(key.first, key.second);
        if (poly.verts.Count() == 0 || (poly.flags & EdPoly::CsgLinked))
            continue;
        int32_t clicked = -1;
        for (int32_t n = 0; n < poly.verts.Count(); n++) {
            if (!LineHits(line, PickPoint(poly, n, edgeMode), tMin, tMax, pickDistance))
                continue;
            // Toggle wins over cycle: it skips the rest of the loop body, so clicked stays -1 and
            // no lines are cycled.
            if (toggle) {
                SetMarked(poly, n, !IsMarked(poly, n));
                continue;
            }
            // This test must come before the vertex is marked below, or a first click would look
            // like a second one. With several such hits, the last one is used.
            if (poly.IsPatch() && cycle && IsMarked(poly, n))
                clicked = n;
            SetMarked(poly, n, true);
        }
        // Cycling waits until the vertex loop is over, since it changes marks that the loop is
        // still reading.
        if (clicked >= 0)
            CyclePatchLines(poly, clicked);
    }
    SyncLinkedVertexSelection();
}

// Linked copies are tested as well, unlike in PickVertices, so without anyVertex the answer for
// them depends on their marks being in sync.
bool EdMap::HitTestSelectedVertices(const Geom::Ray3& line, float tMin, float tMax, float pickDistance,
                                    bool anyVertex) const
{
    bool edgeMode = settings.editMode == EdMapSettings::ModeEditEdges;
    for (int32_t i = 0; i < selection.Count(); i++) {
        PolyKey key = selection.KeyAt(i);
        if (!IsValidPoly(key.first, key.second))
            continue;
        const EdPoly& poly = brushes[key.first]->polys[key.second];
        for (int32_t n = 0; n < poly.verts.Count(); n++)
            if ((anyVertex || IsMarked(poly, n)) && LineHits(line, PickPoint(poly, n, edgeMode), tMin, tMax, pickDistance))
                return true;
    }
    return false;
}

void EdMap::SyncLinkedVertexSelection()
{
    // Copies are matched to brush polys by vertex position, since the two may have different
    // vertex counts and orders. The first pass must finish before the second, because a copy can
    // precede its source in the selection.
    HashMap<Geom::Vec3, uint16_t> marks;
    for (int32_t i = 0; i < selection.Count(); i++) {
        PolyKey key = selection.KeyAt(i);
        if (key.first <= 2 || !IsValidPoly(key.first, key.second))
            continue;
        const EdPoly& poly = Poly(key.first, key.second);
        if (poly.flags & EdPoly::CsgLinked)
            continue;
        // Where several polys share a position, the flags of the one latest in the selection order
        // stand.
        for (const EdPolyVertex& vertex : poly.verts)
            marks.ValueAt(marks.FindOrAdd(vertex.pos)) = vertex.flags;
    }
    for (int32_t i = 0; i < selection.Count(); i++) {
        PolyKey key = selection.KeyAt(i);
        if (!IsValidPoly(key.first, key.second))
            continue;
        EdPoly& poly = Poly(key.first, key.second);
        if (!(poly.flags & EdPoly::CsgLinked))
            continue;
        // Only the VertexSelected bit is carried over. A position with no entry leaves the copy's
        // vertex as it was.
        for (EdPolyVertex& vertex : poly.verts)
            if (const uint16_t* flags = marks.FindValue(vertex.pos))
                vertex.flags = uint16_t((vertex.flags & ~EdPolyVertex::VertexSelected) | (*flags & EdPolyVertex::VertexSelected));
    }
}
