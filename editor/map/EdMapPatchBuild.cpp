// Turning selected polys into curved patches in place: flat grids over the
// poly's box or its quad, and round patches that follow the rounded loop of
// the box flattened to four grid steps along the poly's normal axis.
#include "Core/Diag/Log.h"
#include "editor/map/EdMap.h"
#include "editor/map/EdUndoActions.h"

#include <cmath>

// The corners of the poly's box, flattened to four grid steps along its
// dominant axis, ordered so c0..c3 run round the top face and c4..c7 below.
static void FlattenedCorners(const EdPoly& poly, float gridSize, Geom::Vec3 corners[8], Geom::Box3* flattened)
{
    Geom::Box3 box = poly.bounds;
    int a = poly.plane.n.DominantAxis();
    // Keeps the low side and replaces the high one, so the depth comes from the grid and not from
    // the poly: with a grid of 16 it is 64 units, even for a flat poly.
    box.maxv[a] = box.minv[a] + 4.0f * gridSize;
    for (int k = 0; k < 8; k++)
        corners[k] = { (k & 1) ? box.minv.x : box.maxv.x, (k & 2) ? box.minv.y : box.maxv.y,
                       (k & 4) ? box.minv.z : box.maxv.z };
    // The bits of k give (max, max), (min, max), (max, min), (min, min) in x and y, which would
    // cross the box diagonally. After the swap, neighbours in the array share an edge.
    std::swap(corners[2], corners[3]);
    std::swap(corners[6], corners[7]);
    if (flattened)
        *flattened = box;
}

// An empty control grid of count vertices, all attributes cleared.
static void StartGrid(EdPoly& q, int32_t width, int32_t count)
{
    q.verts.Clear();
    q.verts.Resize(count);
    for (EdPolyVertex& v : q.verts)
        v.Clear();
    q.flags &= ~EdPoly::UvMatrix;
    q.lightmapIndex = -1;
    // A nonzero width is what marks a poly as a patch. The height is not stored but found as
    // vertex count over width, so count must be a multiple of width.
    q.patchWidth = width;
}

// Runs shape on each selected poly within one undo group. The callback reads the unchanged p and
// rewrites q, which starts as its copy; returning false leaves that poly as it was. The result is
// false for an empty selection, else true, even if shape refused every poly.
template<class Shape>
bool EdMap::BuildPatches(const char* label, Shape shape)
{
    if (selection.Count() == 0)
        return false;
    BeginUndoGroup(String::StringFromCStr(label));
    for (const PolyKey& key : SelectionKeys()) {
        const EdPoly& p = Poly(key.first, key.second);
        EdPoly q = p;
        if (!shape(p, q))
            continue;
        // Puts the source poly's plane back over the one the shape fitted, so the patch keeps the
        // original plane.
        q.plane = p.plane;
        q.flags &= ~EdPoly::Structural;
        Add(new ModifyPolyAction(key.first, key.second, p, q));
    }
    EndUndoGroup();
    ClearPolySelection();
    return true;
}

bool EdMap::BuildSimplePatch(int32_t w, int32_t h)
{
    return BuildPatches("Build simple patch", [&](const EdPoly& p, EdPoly& q) {
        int a = p.plane.n.DominantAxis();
        Geom::Vec3 extent = p.bounds.maxv - p.bounds.minv;
        extent[a] = 0;
        Geom::Vec3 u = extent, v = extent;
        u[(a + 2) % 3] = 0;
        v[(a + 1) % 3] = 0;
        StartGrid(q, w, w * h);
        for (int32_t j = 0; j < h; j++) {
            // A single row would divide by zero, so it stays at 0. With h = 3 the rows get 0, 0.5
            // and 1.
            float t = h > 1 ? float(j) / float(h - 1) : 0.0f;
            for (int32_t k = 0; k < w; k++) {
                float s = w > 1 ? float(k) / float(w - 1) : 0.0f;
                EdPolyVertex& vertex = q.verts[j * w + k];
                vertex.uv = { s, t };
                vertex.pos = p.bounds.minv + u * s + v * t;
            }
        }
        if (a == 2)
            q.Flip();
        q.FitPlane(EdPoly::kPlaneEpsilon);
        q.UpdateBounds();
        q.UpdateTexCoords();
        if (h == 1 || w == 1) {
            q.flags |= EdPoly::PatchCurve;
            if (a == 2)
                q.Flip();
        }
        return true;
    });
}

bool EdMap::BuildPatchFromQuads(int32_t w, int32_t h)
{
    return BuildPatches("Build simple patch (quads)", [&](const EdPoly& p, EdPoly& q) {
        if (p.verts.Count() != 4) {
            Log::Printf("skipping non-quad poly\n");
            return false;
        }
        Geom::Vec3 c[4] = { p.verts[0].pos, p.verts[1].pos, p.verts[2].pos, p.verts[3].pos };
        StartGrid(q, w, w * h);
        for (int32_t j = 0; j < h; j++) {
            float t = h > 1 ? float(j) / float(h - 1) : 0.0f;
            for (int32_t k = 0; k < w; k++) {
                float s = w > 1 ? float(k) / float(w - 1) : 0.0f;
                // The far edge runs from c3 to c2 so that s goes the same way on both edges; the
                // other order would twist the grid. With s = t = 0.5 the vertex lands on the
                // average of the four corners.
                Geom::Vec3 near = c[0] + (c[1] - c[0]) * s;
                Geom::Vec3 far = c[3] + (c[2] - c[3]) * s;
                EdPolyVertex& vertex = q.verts[j * w + k];
                vertex.uv = { s, t };
                vertex.pos = near + (far - near) * t;
            }
        }
        q.FitPlane(EdPoly::kPlaneEpsilon);
        q.UpdateBounds();
        q.UpdateTexCoords();
        return true;
    });
}

// Lays three rows of n control points round the flattened box. Each two columns after the first
// add a quarter turn, so 3 gives a quarter, 5 a half and 9 the closed loop. More than 9 would make
// 8 - j negative.
bool EdMap::BuildRoundPatch(int32_t n, const char* label)
{
    return BuildPatches(label, [&](const EdPoly& p, EdPoly& q) {
        Geom::Vec3 c[8];
        Geom::Box3 flattened;
        FlattenedCorners(p, gridSize, c, &flattened);
        int a = p.plane.n.DominantAxis();
        StartGrid(q, n, 3 * n);
        for (int32_t j = 0; j < n; j++) {
            // Normals along z walk the loop backwards, which turns the surface around. i and j
            // have the same parity, so the test on j below holds for both directions.
            int32_t i = a != 2 ? j : 8 - j;
            int32_t k = (i / 2) % 4;
            int32_t before = (k + 3) % 4;
            Geom::Vec3 top, bottom;
            // Odd columns are box corners, even ones the midpoints of box edges. With i = j,
            // columns 0, 1 and 2 are the middle of c3 and c0, then c0, then the middle of c0 and
            // c1. At j = 8, k wraps to 0 and repeats column 0, which closes the loop.
            if (j % 2 == 1) {
                top = c[k];
                bottom = c[k + 4];
            } else {
                top = (c[k] + c[before]) * 0.5f;
                bottom = (c[k + 4] + c[before + 4]) * 0.5f;
            }
            q.verts[j].pos = top;
            q.verts[2 * n + j].pos = bottom;
            q.verts[n + j].pos = (top + bottom) * 0.5f;
        }
        q.FitPlane(EdPoly::kPlaneEpsilon);
        q.UpdateBounds();
        q.UpdateTexCoords();
        q.FitTexture(1, 1, false);
        q.UpdateTexCoords();
        // A quarter or half turn reaches over part of the box and is stretched to fill it. The
        // full loop already touches all four sides.
        if (n < 9)
            q.RemapBox(q.bounds, flattened, false);
        return true;
    });
}

bool EdMap::BuildBevelPatch() { return BuildRoundPatch(3, "Build bevel patch"); }
bool EdMap::BuildCylinderPatch() { return BuildRoundPatch(9, "Build cylinder patch"); }
bool EdMap::BuildEndCapPatch() { return BuildRoundPatch(5, "Build bevel patch"); }

bool EdMap::BuildSmoothCylinderPatch()
{
    return BuildPatches("Build smooth cylinder patch", [&](const EdPoly& p, EdPoly& q) {
        Geom::Vec3 c[8];
        FlattenedCorners(p, gridSize, c, nullptr);
        Geom::Vec3 top = (c[0] + c[1] + c[2] + c[3]) * 0.25f;
        Geom::Vec3 bottom = (c[4] + c[5] + c[6] + c[7]) * 0.25f;
        Geom::Vec3 a1 = (c[1] - c[0]) * 0.5f, a2 = (c[2] - c[1]) * 0.5f;
        StartGrid(q, 17, 51);
        const double step = 22.5 * 3.14159265358979323846 / 180.0;
        for (int32_t j = 0; j < 17; j++) {
            // Column 16 reuses angle 0 to match column 0 exactly. The sine of a rounded full turn
            // is not quite zero, which would leave a tiny gap at the seam.
            double angle = double(j == 16 ? 0 : j) * step;
            // Odd points sit on the tangents of the circle through the even ones.
            double weight = (j % 2 == 1) ? 1.0 / std::cos(step) : 1.0;
            // The weight of odd columns is about 1.082, so with a radius of 64 they sit about 69.3
            // from the centre.
            Geom::Vec3 offset = a1 * float(std::cos(angle) * weight) + a2 * float(std::sin(angle) * weight);
            q.verts[j].pos = top + offset;
            q.verts[34 + j].pos = bottom + offset;
            q.verts[17 + j].pos = (q.verts[j].pos + q.verts[34 + j].pos) * 0.5f;
        }
        q.FitTexture(1, 1, false);
        q.FitPlane(EdPoly::kPlaneEpsilon);
        q.UpdateBounds();
        q.UpdateTexCoords();
        return true;
    });
}

// A cap of the given width from the control vertices, with the plane,
// texture axes and flags of the patch it closes.
static EdPoly StartCap(const EdPoly& patch, int32_t material, int32_t width)
{
    // The copied tessellation describes the patch's surface, so it is dropped along with the
    // vertices. The caller has to fill verts to match width.
    EdPoly cap = patch;
    cap.verts.Clear();
    cap.tessVerts.Clear();
    cap.tessWidth = 0;
    cap.patchWidth = width;
    cap.materialIndex = material;
    return cap;
}

// Adds up to two caps per selected patch, to the patch's own brush, and leaves the patch as it is.
// A patch closed in exactly one direction gets fans over its two end loops; the others take the
// second branch.
bool EdMap::CapPatches()
{
    if (selection.Count() == 0)
        return false;
    BeginUndoGroup(String::StringFromCStr("Cap selected patches"));
    int32_t material = FindOrAddMaterial(currentMaterial);
    for (const PolyKey& key : SelectionKeys()) {
        const EdPoly p = Poly(key.first, key.second);
        if (p.patchWidth == 0)
            continue;
        int32_t w = p.patchWidth, h = p.verts.Count() / w;
        bool closedU = false, closedV = false;
        p.GetPatchClosed(closedU, closedV);
        bool rowsLoop = closedU, columnsLoop = closedV;
        Array<EdPoly> caps;
        if (rowsLoop != columnsLoop) {
            // Loops closed by a fan of control points to their centroid.
            bool alongRows = rowsLoop;
            int32_t loopLength = alongRows ? w : h;
            for (int end = 0; end < 2; end++) {
                int32_t line = end == 0 ? 0 : (alongRows ? h - 1 : w - 1);
                auto at = [&](int32_t i) -> const EdPolyVertex& {
                    return alongRows ? p.verts[line * w + i] : p.verts[i * w + line];
                };
                Geom::Vec3 centre{ 0, 0, 0 };
                // The last point of a closed loop repeats the first, so it is left out and does
                // not pull the centre towards the seam: a loop of 9 averages 8 points.
                for (int32_t i = 0; i + 1 < loopLength; i++)
                    centre += at(i).pos;
                centre = centre / float(std::max(loopLength - 1, 1));
                // Rim, halfway and centre points become three rows if the loop runs along the
                // patch's rows, else three columns. In a loop of 9, the halfway point for i = 2
                // goes to 1 * 9 + 2 = 11 in the first case and to 2 * 3 + 1 = 7 in the second.
                EdPoly cap = StartCap(p, material, alongRows ? loopLength : 3);
                cap.verts.Resize(3 * loopLength);
                for (int32_t i = 0; i < loopLength; i++) {
                    EdPolyVertex rim = at(i), middle, inner = at(i);
                    inner.pos = centre;
                    EdPolyVertex::Lerp(rim, inner, 0.5f, middle);
                    const EdPolyVertex* ring[3] = { &rim, &middle, &inner };
                    for (int r = 0; r < 3; r++)
                        cap.verts[alongRows ? r * loopLength + i : i * 3 + r] = *ring[r];
                }
                cap.flags |= EdPoly::UvMatrix;
                if (!alongRows || end == 0)
                    cap.Flip();
                cap.UpdateBounds();
                caps.Add(cap);
            }
        } else {
            Geom::Vec3 size = p.bounds.maxv - p.bounds.minv;
            if (p.bounds.IsEmpty() || size.x < 0.001f || size.y < 0.001f || size.z < 0.001f ||
                p.HasMoreTessRowsThanColumns())
                continue;
            for (int end = 0; end < 2; end++) {
                int32_t row = end == 0 ? 0 : h - 1;
                EdPoly cap = StartCap(p, material, w);
                cap.verts.Resize(3 * w);
                // The other two rows collapse onto the end row's middle control point, index 1 of
                // 3 or 2 of 5. On a bevel that is the corner, so the cap lies between curve and
                // corner.
                Geom::Vec3 middle = p.verts[row * w + w / 2].pos;
                for (int r = 0; r < 3; r++)
                    for (int32_t i = 0; i < w; i++) {
                        cap.verts[r * w + i] = p.verts[row * w + i];
                        if (r > 0)
                            cap.verts[r * w + i].pos = middle;
                    }
                cap.flags |= EdPoly::UvMatrix;
                if (end == 0)
                    cap.Flip();
                cap.UpdateBounds();
                caps.Add(cap);
            }
        }
        for (EdPoly& cap : caps) {
            // A cap whose points all coincide, as at the tip of a cone, has no surface and is
            // dropped.
            if (cap.bounds.minv == cap.bounds.maxv)
                continue;
            cap.FitPlane(EdPoly::kPlaneEpsilon);
            cap.ApplyTexOp(9, 0, 0);
            cap.FitTexture(1, 1, false);
            cap.UpdateTexCoords();
            cap.flags &= ~EdPoly::Structural;
            Add(new AddPolyAction(key.first, cap));
        }
    }
    EndUndoGroup();
    ClearPolySelection();
    return true;
}
