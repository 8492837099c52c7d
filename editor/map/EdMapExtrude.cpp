// Extrusion of the selected world polys: a face moves out along the world
// axis nearest its normal and side walls close the gap; capped, the face is
// kept turned around as the bottom and a moved copy becomes the top. A curve
// is widened into a band instead.
#include "Core/Diag/Log.h"
#include "Geom/BoxTree.h"
#include "editor/map/EdMap.h"
#include "editor/map/EdUndoActions.h"

#include <utility>

// Neighbours are searched in poly bounds grown by this much.
static constexpr float kExtrudeMargin = 1.0f / 288.0f;

static void MoveBy(EdPoly& poly, const Geom::Vec3& offset)
{
    for (EdPolyVertex& vertex : poly.verts)
        vertex.pos += offset;
    poly.FitPlane(EdPoly::kPlaneEpsilon);
    poly.UpdateBounds();
}

void EdMap::Extrude(bool capped)
{
    FlushPendingEdits();
    BeginUndoGroup(String::StringFromCStr("Extrude"));
    HashSet<PolyKey> entries;
    // Takes the selection over and leaves it empty, to be refilled with the results.
    std::swap(entries, selection);
    Geom::AabbTree<PolyKey> tree;
    // The tree holds selected polys alone, so a wall is left out between two extruded faces but
    // not next to an unselected one.
    for (int32_t i = 0; i < entries.Count(); i++) {
        const PolyKey& key = entries.KeyAt(i);
        if (IsValidPoly(key.first, key.second))
            tree.AddItem(Poly(key.first, key.second).bounds, key);
    }
    tree.Build(2);
    // Changes to the original faces wait until all entries are done, because neighbours are
    // matched by their edges and a face already moved would no longer match.
    Array<PolyReplacement> replacements;
    for (int32_t i = 0; i < entries.Count(); i++) {
        PolyKey key = entries.KeyAt(i);
        if (!IsValidPoly(key.first, key.second))
            continue;
        // Polys from this index on were added for this entry. Capped, these walls and tops are
        // selected too; otherwise just the entry is.
        int32_t before = Brush(key.first).polys.Count();
        // Held by value, since the extrusion adds polys to the same brush.
        EdPoly copy = Poly(key.first, key.second);
        ExtrudePoly(tree, key, copy, capped, replacements);
        if (capped)
            for (int32_t p = before; p < Brush(key.first).polys.Count(); p++)
                selection.Insert(PolyKey{ key.first, p });
        selection.Insert(key);
    }
    for (const PolyReplacement& r : replacements)
        Add(new ModifyPolyAction(r.key.first, r.key.second, Poly(r.key.first, r.key.second), r.poly));
    EndUndoGroup();
    UpdateSelectionBounds();
}

// Widens a curve into a band of three rows across the horizontal normal of
// the curve; capped adds a narrow band on each side.
void EdMap::ExtrudeCurve(PolyKey entry, const EdPoly& curve, bool capped, Array<PolyReplacement>& out)
{
    int32_t n = curve.patchWidth;
    if (n < 2 || curve.verts.Count() < n)
        return;
    float length = settings.brushDepth * gridSize;
    Array<Geom::Vec3> tangents;
    // A step of zero length gives a zero tangent, as it cannot be normalized.
    for (int32_t i = 0; i + 1 < n; i++) {
        Geom::Vec3 step = curve.verts[i + 1].pos - curve.verts[i].pos;
        tangents.Add(step.LengthSquared() > 0.0f ? step.Normalized() : Geom::Vec3{ 0, 0, 0 });
    }
    // The n points have n - 1 steps, so the last tangent is repeated to give one per point.
    tangents.Add(tangents[n - 2]);
    // Pass 0 makes the wide band that replaces the curve; passes 1 and 2 make the narrow bands
    // along its two edges.
    for (int pass = 0; pass <= (capped ? 2 : 0); pass++) {
        EdPoly band = curve;
        band.flags &= ~EdPoly::PatchCurve;
        band.patchWidth = n;
        band.verts.Resize(3 * n);
        for (int32_t i = 0; i < n; i++) {
            // Averaging with both neighbours smooths the direction at bends. At the ends the index
            // is clamped, so point 0 uses tangents 0, 0 and 1.
            Geom::Vec3 t = (tangents[std::max(i - 1, 0)] + tangents[i] + tangents[std::min(i + 1, n - 1)]) / 3.0f;
            // For a tangent of (1, 0, 0) and a length of 64, d is (0, -64, 0): the band reaches 64
            // to each side, and a narrow band adds two rows 8 apart beyond that.
            Geom::Vec3 d = Geom::Cross(t, Geom::Vec3{ 0, 0, 1 }).NormalizedSafe() * length;
            Geom::Vec3 e = d * 0.125f;
            const EdPolyVertex& source = curve.verts[i];
            Geom::Vec3 p = source.pos;
            Geom::Vec3 rows[3];
            if (pass == 0) {
                rows[0] = p + d, rows[1] = p, rows[2] = p - d;
            } else if (pass == 1) {
                rows[2] = p + d, rows[1] = p + d + e, rows[0] = p + d + e * 2.0f;
            } else {
                rows[0] = p - d, rows[1] = p - d - e, rows[2] = p - d - e * 2.0f;
            }
            for (int r = 0; r < 3; r++) {
                band.verts[r * n + i] = source;
                band.verts[r * n + i].pos = rows[r];
            }
        }
        band.Flip();
        band.FitPlane(EdPoly::kPlaneEpsilon);
        band.UpdateBounds();
        band.UpdateTexCoords();
        band.FitTexture(1, 1, false);
        band.UpdateTexCoords();
        band.BuildPatchTessellation();
        if (pass == 0)
            out.Add(PolyReplacement{ entry, band });
        else
            Add(new AddPolyAction(0, band));
    }
}

void EdMap::ExtrudePoly(const Geom::AabbTree<PolyKey>& tree, PolyKey entry, const EdPoly& poly, bool capped,
                        Array<PolyReplacement>& out)
{
    // Polys outside brush 0 are left as they are.
    if (entry.first != 0)
        return;
    if (poly.flags & EdPoly::PatchCurve) {
        ExtrudeCurve(entry, poly, capped, out);
        return;
    }
    // A normal of (0.2, -0.9, 0.3) gives the axis (0, -1, 0), so the face moves straight along a
    // world axis even when it is tilted.
    int axisIndex = poly.plane.n.DominantAxis();
    Geom::Vec3 axis{ 0, 0, 0 };
    axis[axisIndex] = poly.plane.n[axisIndex] < 0.0f ? -1.0f : 1.0f;
    Geom::Vec3 offset = axis * (settings.brushDepth * gridSize);
    int32_t material = FindOrAddMaterial(currentMaterial);
    Geom::Box3 box = poly.bounds;
    box.Inflate(kExtrudeMargin);
    Array<PolyKey> found;
    tree.QueryBox(box, found);
    Array<const EdPoly*> neighbours;
    for (const PolyKey& key : found)
        if (key != entry && IsValidPoly(key.first, key.second))
            neighbours.Add(&Poly(key.first, key.second));

    // Walls are gathered first and added afterwards, because the neighbour pointers lead into
    // brush arrays that an added poly could reallocate.
    Array<EdPoly> walls;
    if (poly.patchWidth != 0) {
        for (int side = 0; side < 4; side++) {
            bool shared = false;
            for (const EdPoly* other : neighbours)
                shared = shared || (other->patchWidth != 0 && poly.MatchesPatchBorder(side, *other));
            if (shared)
                continue;
            PatchBorder border = poly.GetPatchBorder(side);
            if (border.count == 0)
                continue;
            Geom::Vec2 step = side >= 2 ? Geom::Vec2{ 1, 0 } : Geom::Vec2{ 0, 1 };
            EdPoly wall = poly;
            wall.patchWidth = border.count;
            wall.verts.Resize(3 * border.count);
            for (int32_t k = 0; k < border.count; k++) {
                const EdPolyVertex& v = poly.verts[border.start + k * border.step];
                for (int r = 0; r < 3; r++) {
                    EdPolyVertex& out = wall.verts[r * border.count + k];
                    out = v;
                    // Row 0 lies at the full offset, row 1 halfway and row 2 on the original
                    // border, while the texture advances by 0, 0.5 and 1.
                    out.pos = v.pos + offset * (1.0f - 0.5f * float(r));
                    out.uv = v.uv + step * (0.5f * float(r));
                }
            }
            wall.FitPlane(EdPoly::kPlaneEpsilon);
            // Together the two tests flip sides 0 and 3 once, side 1 not at all and side 2 twice,
            // which cancels out.
            if (side % 2 == 0)
                wall.Flip();
            if (side & 2)
                wall.Flip();
            wall.BuildPatchTessellation();
            wall.UpdateBounds();
            wall.materialIndex = material;
            wall.flags = poly.flags;
            walls.Add(wall);
        }
    } else {
        int32_t count = poly.verts.Count();
        for (int32_t h = 0; h < count; h++) {
            if (poly.SharesEdge(poly, h, false))
                continue;
            bool shared = false;
            for (const EdPoly* other : neighbours)
                shared = shared || (other->patchWidth == 0 && poly.SharesEdge(*other, h, true));
            if (shared)
                continue;
            const Geom::Vec3& a = poly.verts[h].pos;
            const Geom::Vec3& b = poly.verts[(h + 1) % count].pos;
            Geom::Vec3 quad[4] = { a + offset, b + offset, b, a };
            // Reverses the corner order to a, b, b + offset, a + offset, so the wall faces the
            // other way than in capped room mode.
            if (!(capped && settings.roomExtrudeMode)) {
                std::swap(quad[0], quad[3]);
                std::swap(quad[1], quad[2]);
            }
            EdPoly wall;
            // An edge that yields no valid quad gets no wall.
            if (!wall.Build(4, quad, EdPoly::kPlaneEpsilon))
                continue;
            wall.materialIndex = material;
            wall.flags = poly.flags;
            walls.Add(wall);
        }
    }
    for (const EdPoly& wall : walls)
        Add(new AddPolyAction(0, wall));

    // In room mode the moved copy is flipped and the original keeps its facing; otherwise the copy
    // keeps its facing and the original is flipped.
    if (capped) {
        EdPoly top = poly;
        if (settings.roomExtrudeMode)
            top.Flip();
        top.materialIndex = material;
        MoveBy(top, offset);
        Add(new AddPolyAction(0, top));
        if (!settings.roomExtrudeMode)
            Add(new FlipPolyAction(0, entry.second));
    } else if (poly.patchWidth == 0) {
        EdPoly moved = Poly(entry.first, entry.second);
        MoveBy(moved, offset);
        out.Add(PolyReplacement{ entry, moved });
    } else {
        EdPoly moved = Poly(entry.first, entry.second);
        for (EdPolyVertex& v : moved.verts)
            v.pos += offset;
        moved.FitPlane(EdPoly::kPlaneEpsilon);
        // The tessellation is derived from the control points, so it is rebuilt after they have
        // moved.
        moved.BuildPatchTessellation();
        moved.UpdateBounds();
        out.Add(PolyReplacement{ entry, moved });
    }
}
