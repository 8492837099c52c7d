// Patch surfaces: grid queries, subdivision and evaluation of the
// biquadratic Bezier pieces, grid optimisation and the tessellation grid.
//
// Subdivision and evaluation work line by line: first along every row (U),
// then along every column (V), each line in whole quadratic spans (control
// points 2k, 2k + 1, 2k + 2). Doing both directions gives the 3 x 3 block
// rules; a single row or column is a curve; points past the last whole span
// of an even-sized line are copied unchanged.
#include "editor/edpoly/EdPoly.h"

#include "Geom/Polygon.h"

#include <utility>

using Geom::Vec3;

static const int kPatternA[6] = { 0, 1, 3, 1, 2, 3 };   // diagonal c1-c3
static const int kPatternB[6] = { 0, 2, 3, 0, 1, 2 };   // diagonal c0-c2

PatchBorder EdPoly::GetPatchBorder(int side) const
{
    int32_t w = patchWidth;
    int32_t h = GetPatchHeight();
    switch (side) {
    case 0:
        return { 0, 1, w };
    case 1:
        return { h > 0 ? (h - 1) * w : 0, 1, w };
    case 2:
        return { 0, w, h };
    case 3:
        return { w - 1, w, h };
    default:
        return { 0, 0, 0 };
    }
}

void EdPoly::GetPatchClosed(bool& closedU, bool& closedV) const
{
    closedU = true;
    closedV = true;
    if (!IsPatch())
        return;
    int32_t w = patchWidth;
    int32_t h = GetPatchHeight();
    if (h == 0)
        return;
    for (int32_t c = 0; c < w && closedV; c++)
        closedV = verts[c].pos == verts[(h - 1) * w + c].pos;
    for (int32_t r = 0; r < h && closedU; r++)
        closedU = verts[r * w].pos == verts[r * w + w - 1].pos;
}

Vec3 EdPoly::GetPatchNormal(int32_t vertex) const
{
    if (!IsPatch())
        return plane.n;
    int32_t w = patchWidth;
    int32_t h = GetPatchHeight();
    if (vertex < 0 || vertex >= w * h)
        return { 0, 0, 0 };
    int32_t r = vertex / w;
    int32_t c = vertex % w;
    auto at = [&](int32_t row, int32_t column) { return verts[row * w + column].pos; };
    Vec3 du = at(r, c + 1 < w ? c + 1 : w - 1) - at(r, c > 0 ? c - 1 : 0);
    Vec3 dv = at(r + 1 < h ? r + 1 : h - 1, c) - at(r > 0 ? r - 1 : 0, c);
    return Cross(dv, du).NormalizedSafe();
}

bool EdPoly::MatchesPatchBorder(int side, const EdPoly& other) const
{
    if (!IsPatch() || !other.IsPatch())
        return false;
    PatchBorder a = GetPatchBorder(side);
    PatchBorder b = other.GetPatchBorder(side ^ 1);
    if (a.count == 0 || a.count != b.count)
        return false;
    bool same = true, reversed = true;
    for (int32_t i = 0; i < a.count; i++) {
        const Vec3& p = verts[a.start + i * a.step].pos;
        same = same && p == other.verts[b.start + i * b.step].pos;
        reversed = reversed && p == other.verts[b.start + (a.count - 1 - i) * b.step].pos;
    }
    return same || reversed;
}

const int* EdPoly::GetQuadTriangles(int32_t column, int32_t row, const EdPolyVertex& c0)
{
    int flip = (c0.flags & EdPolyVertex::VertexFlipTess) ? 1 : 0;
    int pattern = flip;
    if (c0.flags & EdPolyVertex::VertexZigzag)
        pattern = ((column + row) & 1) ^ flip;
    return pattern ? kPatternB : kPatternA;
}

void EdPoly::SplitPatchSpan(bool linear, const EdPolyVertex& p0, const EdPolyVertex& p1, const EdPolyVertex& p2,
                            EdPolyVertex out[5])
{
    EdPolyVertex x, y, m;
    EdPolyVertex::Lerp(p0, p1, 0.5f, x);
    EdPolyVertex::Lerp(p1, p2, 0.5f, y);
    if (linear)
        m = p1;
    else
        EdPolyVertex::Lerp(x, y, 0.5f, m);
    out[0] = p0;
    out[1] = x;
    out[2] = m;
    out[3] = y;
    out[4] = p2;
}

// The point at one half of the quadratic span a, b, c.
static EdPolyVertex SpanMidpoint(const EdPolyVertex& a, const EdPolyVertex& b, const EdPolyVertex& c)
{
    EdPolyVertex x, y, m;
    EdPolyVertex::Lerp(a, b, 0.5f, x);
    EdPolyVertex::Lerp(b, c, 0.5f, y);
    EdPolyVertex::Lerp(x, y, 0.5f, m);
    return m;
}

// Whole quadratic spans of a line of n points.
static int32_t SpanCount(int32_t n)
{
    return n > 0 ? (n - 1) / 2 : 0;
}

// Points of a line of n points after splitting every whole span in two.
static int32_t SplitLength(int32_t n)
{
    return n > 0 ? n + 2 * SpanCount(n) : 0;
}

// Splits the line of n points `stride` apart from `in` into `out` (with its
// own stride); the points past the last whole span are copied.
static void SplitLine(bool linear, const EdPolyVertex* in, int32_t stride, int32_t n, EdPolyVertex* out,
                      int32_t outStride)
{
    int32_t spans = SpanCount(n);
    EdPolyVertex five[5];
    for (int32_t s = 0; s < spans; s++) {
        EdPoly::SplitPatchSpan(linear, in[2 * s * stride], in[(2 * s + 1) * stride], in[(2 * s + 2) * stride], five);
        for (int32_t k = 0; k < 5; k++)
            out[(4 * s + k) * outStride] = five[k];
    }
    for (int32_t k = (spans > 0 ? 2 * spans + 1 : 0); k < n; k++)
        out[(k + 2 * spans) * outStride] = in[k * stride];
}

void EdPoly::SubdividePatch(const EdPoly& poly, EdPoly& out, int directions)
{
    int32_t h = poly.GetPatchHeight();
    // A patch without rows (a file may hold one) has nothing to split, and
    // its width alone must not size anything.
    if (!poly.IsPatch() || (directions & 3) == 0 || h == 0) {
        out.Assign(poly);
        return;
    }
    bool linear = (poly.flags & PatchNotCurved) != 0;
    int32_t w = poly.patchWidth;
    Array<EdPolyVertex> rows;
    int32_t w2 = w;
    if (directions & 1) {
        w2 = SplitLength(w);
        rows.Resize(w2 * h);
        for (int32_t r = 0; r < h; r++)
            SplitLine(linear, poly.verts.Data() + r * w, 1, w, rows.Data() + r * w2, 1);
    } else {
        rows.Assign(poly.verts);
    }
    Array<EdPolyVertex> grid;
    int32_t h2 = h;
    if (directions & 2) {
        h2 = SplitLength(h);
        grid.Resize(w2 * h2);
        for (int32_t c = 0; c < w2; c++)
            SplitLine(linear, rows.Data() + c, w2, h, grid.Data() + c, w2);
    } else {
        std::swap(grid, rows);
    }
    out.Assign(poly);
    out.verts.Assign(grid);
    out.patchWidth = w2;
}

// Replaces the middle point of every whole span of a line by the curve point.
static void EvaluateLine(EdPolyVertex* line, int32_t stride, int32_t n)
{
    for (int32_t s = 0; s < SpanCount(n); s++)
        line[(2 * s + 1) * stride] =
            SpanMidpoint(line[2 * s * stride], line[(2 * s + 1) * stride], line[(2 * s + 2) * stride]);
}

void EdPoly::EvaluatePatchGrid(const EdPoly& poly, EdPoly& out)
{
    out.Assign(poly);
    if (!out.IsPatch() || out.GetPatchHeight() == 0)
        return;
    int32_t w = out.patchWidth;
    int32_t h = out.GetPatchHeight();
    // Rows first: the centre of a block is then the curve point of the
    // column through the three row curve points.
    for (int32_t r = 0; r < h; r++)
        EvaluateLine(out.verts.Data() + r * w, 1, w);
    for (int32_t c = 0; c < w; c++)
        EvaluateLine(out.verts.Data() + c, w, h);
    out.OptimizePatch();
}

// Whether the middle of three neighbours adds nothing to the grid: equal
// paint and holes, on the line through the outer two, and the three in a
// nearly straight row.
static bool IsRedundantMiddle(const EdPolyVertex& a, const EdPolyVertex& m, const EdPolyVertex& b)
{
    for (const EdPolyVertex* v : { &a, &b }) {
        if (v->weightA != m.weightA || v->weightR != m.weightR || v->weightG != m.weightG ||
            v->weightB != m.weightB || ((v->flags ^ m.flags) & EdPolyVertex::VertexHole) != 0)
            return false;
    }
    if (!Geom::PointNearLine(a.pos, m.pos, b.pos, EdPoly::kPlaneEpsilon))
        return false;
    float cosine = Dot((a.pos - m.pos).NormalizedSafe(), (b.pos - m.pos).NormalizedSafe());
    return std::fabs(cosine) >= 0.9f;
}

// Whether column c (stride 1 within rows of w) or row r (stride w) of the
// grid can go: `first` is its first vertex, `along` the step to the next
// vertex of the line, `across` the step to the neighbouring line.
static bool IsLineRedundant(const EdPolyVertex* grid, int32_t first, int32_t along, int32_t across, int32_t n)
{
    for (int32_t k = 0; k < n; k++) {
        int32_t i = first + k * along;
        if (!IsRedundantMiddle(grid[i - across], grid[i], grid[i + across]))
            return false;
    }
    return true;
}

void EdPoly::OptimizePatch()
{
    // Without rows every column would pass as redundant, one at a time.
    if (!IsPatch() || (flags & NoPatchOptimize) || GetPatchHeight() == 0)
        return;
    int32_t w = patchWidth;
    int32_t h = GetPatchHeight();
    for (int32_t c = 1; c < w - 1;) {
        if (!IsLineRedundant(verts.Data(), c, w, 1, h)) {
            c++;
            continue;
        }
        int32_t to = 0;
        for (int32_t i = 0; i < w * h; i++)
            if (i % w != c)
                verts[to++] = verts[i];
        w--;
        verts.Resize(w * h);
    }
    for (int32_t r = 1; r < h - 1;) {
        if (!IsLineRedundant(verts.Data(), r * w, 1, w, w)) {
            r++;
            continue;
        }
        for (int32_t i = r * w; i + w < w * h; i++)
            verts[i] = verts[i + w];
        h--;
        verts.Resize(w * h);
    }
    patchWidth = w;
}

static void TransposeGrid(const EdPolyVertex* in, int32_t w, int32_t h, EdPolyVertex* out)
{
    for (int32_t r = 0; r < h; r++)
        for (int32_t c = 0; c < w; c++)
            out[c * h + r] = in[r * w + c];
}

void EdPoly::TransposePatch(const EdPoly& poly, EdPoly& out)
{
    if (!poly.IsPatch()) {
        out.Assign(poly);
        return;
    }
    int32_t h = poly.GetPatchHeight();
    int32_t tessH = poly.GetTessHeight();
    Array<EdPolyVertex> grid;
    grid.Resize(poly.patchWidth * h);
    TransposeGrid(poly.verts.Data(), poly.patchWidth, h, grid.Data());
    Array<EdPolyVertex> tess;
    tess.Resize(poly.tessWidth * tessH);
    TransposeGrid(poly.tessVerts.Data(), poly.tessWidth, tessH, tess.Data());
    out.Assign(poly);
    out.patchWidth = h;
    out.verts.Assign(grid);
    out.tessWidth = tessH;
    out.tessVerts.Assign(tess);
}

// Mean of the unit normals of the two triangles of every cell (not
// normalised again), through the centroid of the grid.
static Geom::Plane3 GridPlane(const EdPolyVertex* grid, int32_t w, int32_t h)
{
    Vec3 sum = { 0, 0, 0 };
    int32_t added = 0;
    auto add = [&](Vec3 n) {
        if (n.Normalize() != 0.0f) {
            sum += n;
            added++;
        }
    };
    for (int32_t r = 0; r + 1 < h; r++) {
        for (int32_t j = 0; j + 1 < w; j++) {
            const Vec3& c0 = grid[r * w + j].pos;
            const Vec3& c1 = grid[r * w + j + 1].pos;
            const Vec3& c2 = grid[(r + 1) * w + j + 1].pos;
            const Vec3& c3 = grid[(r + 1) * w + j].pos;
            add(Cross(c3 - c0, c1 - c0));
            add(Cross(c3 - c1, c2 - c1));
        }
    }
    Geom::Plane3 plane = { sum, 0 };
    if (added > 0)
        plane.n = sum / float(added);
    Vec3 centroid = { 0, 0, 0 };
    for (int32_t i = 0; i < w * h; i++)
        centroid += grid[i].pos;
    if (w * h > 0)
        centroid /= float(w * h);
    plane.d = -Dot(plane.n, centroid);
    return plane;
}

void EdPoly::BuildPatchTessellation()
{
    if (!IsPatch())
        return;
    int32_t w = patchWidth;
    int32_t h = GetPatchHeight();
    // A single row or column has no second parameter: it gets 0.
    for (int32_t r = 0; r < h; r++)
        for (int32_t c = 0; c < w; c++)
            verts[r * w + c].patchUv = { w > 1 ? float(c) / float(w - 1) : 0.0f,
                                         h > 1 ? float(r) / float(h - 1) : 0.0f };
    EdPoly grid;
    grid.Assign(*this);
    grid.tessVerts.Resize(0);
    grid.tessWidth = 0;
    if (flags & PatchNotCurved) {
        grid.OptimizePatch();
    } else {
        for (int pass = 0; pass < GetPatchSubdiv(); pass++)
            SubdividePatch(grid, grid, 3);
        EvaluatePatchGrid(grid, grid);
    }
    tessWidth = grid.patchWidth;
    tessVerts.Assign(grid.verts);
    // The selection mark belongs to the control vertex the user picked; a
    // tessellation vertex that inherited it would be saved with the map and
    // differ after an undo, which does not keep marks.
    for (EdPolyVertex& v : tessVerts)
        v.flags &= uint16_t(~EdPolyVertex::VertexSelected);
    plane = GridPlane(tessVerts.Data(), tessWidth, GetTessHeight());
    lightmapIndex = -1;
}

void EdPoly::RefreshPatchTessellation()
{
    if (!IsPatch())
        return;
    Array<EdPolyVertex> old;
    old.Assign(tessVerts);
    int32_t oldLightmap = lightmapIndex;
    BuildPatchTessellation();
    if (tessVerts.Count() != old.Count())
        return;
    for (int32_t i = 0; i < old.Count(); i++) {
        tessVerts[i].lightmapUv = old[i].lightmapUv;
        tessVerts[i].lightmapUv2 = old[i].lightmapUv2;
        tessVerts[i].tangent = old[i].tangent;
        tessVerts[i].normal = old[i].normal;
    }
    lightmapIndex = oldLightmap;
}

void EdPoly::GetGridTriangles(const EdPolyVertex* grid, int32_t count, int32_t width, Array<int32_t>& indices)
{
    indices.Clear();
    int32_t rows = width > 0 ? count / width : 0;
    for (int32_t r = 0; r + 1 < rows; r++)
        for (int32_t c = 0; c + 1 < width; c++) {
            const int32_t corner[4] = { r * width + c, r * width + c + 1, (r + 1) * width + c + 1, (r + 1) * width + c };
            int32_t holes = 0;
            for (int32_t k : corner)
                holes += (grid[k].flags & EdPolyVertex::VertexHole) ? 1 : 0;
            if (holes >= 3)
                continue;
            const int* pattern = GetQuadTriangles(c, r, grid[corner[0]]);
            for (int k = 0; k < 6; k++)
                indices.Add(corner[pattern[k]]);
        }
}
