// Operations on the selected patches: subdividing and transposing their
// control grids, and baking them into triangles or, for curves, into a path
// of waypoint actors.
#include "Core/Diag/Log.h"
#include "Core/Reflect/ClassInfo.h"
#include "Core/Reflect/TypeInfo.h"
#include "editor/map/EdMap.h"
#include "editor/map/EdUndoActions.h"
#include "editor/map/MapActors.h"

#include <cstdio>
#include <cstring>

// Returns a snapshot, so that callers can add and remove polys or clear the selection while they
// walk the keys.
Array<PolyKey> EdMap::SelectionKeys() const
{
    Array<PolyKey> keys;
    for (int32_t i = 0; i < selection.Count(); i++)
        keys.Add(selection.KeyAt(i));
    return keys;
}

void EdMap::SubdividePatches(int32_t mode)
{
    BeginUndoGroup(String::StringFromCStr("Subdivide selected patches"));
    for (const PolyKey& key : SelectionKeys()) {
        EdPoly copy = Poly(key.first, key.second);
        if (copy.patchWidth == 0)
            continue;
        EdPoly next;
        EdPoly::SubdividePatch(copy, next, mode);
        // The new grid has its own control points, so its box is computed before the action stores
        // it.
        next.UpdateBounds();
        Add(new ModifyPolyAction(key.first, key.second, copy, next));
    }
    EndUndoGroup();
}

void EdMap::TransposePatch()
{
    BeginUndoGroup(String::StringFromCStr("Transpose patch"));
    for (const PolyKey& key : SelectionKeys()) {
        const EdPoly& poly = Poly(key.first, key.second);
        if (poly.patchWidth == 0)
            continue;
        EdPoly transposed;
        EdPoly::TransposePatch(poly, transposed);
        // Exchanging rows and columns turns the surface around; flip it back.
        transposed.Flip();
        Add(new ModifyPolyAction(key.first, key.second, poly, transposed));
    }
    EndUndoGroup();
}

// Opens no undo group itself; the two bakes below call it inside theirs. Removing a poly shifts
// the indices behind it, hence the sorting first, and keys that no longer name a poly are passed
// over.
void EdMap::RemoveSelectedPolys()
{
    Array<PolyKey> pairs = SelectionKeys();
    SortForRemoval(pairs);
    for (const PolyKey& key : pairs)
        if (IsValidPoly(key.first, key.second))
            Add(new RemovePolyAction(key.first, key.second));
    ClearPolySelection();
    UpdateSelectionBounds();
}

// Scans the polys of all brushes. Starting at -1 makes the first id 0 when there are no polys;
// with a largest id of 7 the result is 8.
static int32_t NextFreeGroupId(const EdMap& map)
{
    int32_t largest = -1;
    for (int32_t b = 0; b < map.brushes.Count(); b++)
        for (const EdPoly& poly : map.Brush(b).polys)
            largest = std::max(largest, poly.groupId);
    return largest + 1;
}

void EdMap::BakePatchesToPolys()
{
    BeginUndoGroup(String::StringFromCStr("Subdivide selected patches"));
    for (const PolyKey& key : SelectionKeys()) {
        const EdPoly& patch = Poly(key.first, key.second);
        if (patch.patchWidth == 0)
            continue;
        int32_t group = NextFreeGroupId(*this);
        // Tessellates a copy, which leaves the live patch alone and keeps the vertices valid while
        // triangles are added to the brush that holds the patch.
        EdPoly grid = patch;
        grid.BuildPatchTessellation();
        int32_t width = grid.tessWidth;
        int32_t rows = grid.GetTessHeight();
        for (int32_t r = 0; r + 1 < rows; r++) {
            for (int32_t c = 0; c + 1 < width; c++) {
                // The corners run round the cell, and the pattern picks two triangles from them as
                // six indices. A tessellation of 9 by 3 points has 8 * 2 = 16 cells and gives at
                // most 32 triangles.
                const EdPolyVertex* corner[4] = { &grid.tessVerts[r * width + c], &grid.tessVerts[r * width + c + 1],
                                                  &grid.tessVerts[(r + 1) * width + c + 1],
                                                  &grid.tessVerts[(r + 1) * width + c] };
                const int* pattern = EdPoly::GetQuadTriangles(c, r, *corner[0]);
                for (int k = 0; k < 6; k += 3) {
                    const EdPolyVertex& v0 = *corner[pattern[k]];
                    const EdPolyVertex& v1 = *corner[pattern[k + 1]];
                    const EdPolyVertex& v2 = *corner[pattern[k + 2]];
                    // Taking v2 before v1 sets which side the triangle faces: (0,0,0), (0,1,0),
                    // (1,0,0) gives a normal of +z. A zero product means a triangle without area,
                    // as where grid points coincide; it is skipped because it has no direction to
                    // normalize.
                    Geom::Vec3 n = Geom::Cross(v2.pos - v0.pos, v1.pos - v0.pos);
                    if (n.x == 0.0f && n.y == 0.0f && n.z == 0.0f)
                        continue;
                    n = n.Normalized();
                    EdPoly triangle;
                    triangle.groupId = group;
                    triangle.materialIndex = grid.materialIndex;
                    triangle.flags = grid.flags;
                    triangle.texOrigin = grid.texOrigin;
                    triangle.texU = grid.texU;
                    triangle.texV = grid.texV;
                    triangle.plane.n = n;
                    // Points on the plane satisfy dot(n, x) + d = 0, so a +z normal at height 64
                    // gives d = -64.
                    triangle.plane.d = -Geom::Dot(n, v0.pos);
                    triangle.verts.Add(v0);
                    triangle.verts.Add(v1);
                    triangle.verts.Add(v2);
                    triangle.FitPlane(EdPoly::kPlaneEpsilon);
                    triangle.UpdateBounds();
                    triangle.UpdateTexCoords();
                    Add(new AddPolyAction(key.first, triangle));
                }
            }
        }
    }
    // Runs after the loop because removals shift poly indices, and the remaining keys would then
    // name other polys.
    RemoveSelectedPolys();
    EndUndoGroup();
}

// Numbers a waypoint through its class's "waypointIndex"; false when the
// class has no such property.
static bool SetWaypointIndex(Core::Object* actor, int32_t index)
{
    PropertyInfo* property = actor->GetClass()->FindProperty(Name::FromCStr("waypointIndex"), true);
    if (!property)
        return false;
    // Sixteen characters are enough: the longest 32-bit value, -2147483648, takes 11 and the
    // terminator.
    char text[16];
    int length = std::snprintf(text, sizeof text, "%d", int(index));
    return PropertyInfo::SetValueFromText(property, actor, text, length);
}

void EdMap::BakeCurveToWaypoints()
{
    BeginNestedGroup(String::StringFromCStr("Bake curve into waypoints"));
    int32_t number = 0;
    Array<Core::Object*> waypoints;
    Name waypointClass = Name::FromCStr("Waypoint");
    for (const PolyKey& key : SelectionKeys()) {
        const EdPoly& curve = Poly(key.first, key.second);
        // Takes patches with a single row that are already tessellated; nothing is tessellated
        // here.
        if (curve.patchWidth == 0 || curve.verts.Count() / curve.patchWidth != 1 || curve.tessWidth <= 0)
            continue;
        Array<Geom::Vec3> points;
        for (int32_t j = 0; j < curve.tessWidth; j++)
            points.Add(curve.tessVerts[j].pos);
        for (const Geom::Vec3& point : points) {
            Core::Object* actor = AddActor(waypointClass, point, false);
            if (!actor)
                continue;
            if (!MapActors::IsActor(actor)) {
                Add(new RemoveActorAction(actor));
                continue;
            }
            // The number advances when the property was set, so failures leave no gaps, and it
            // carries on from one curve to the next.
            if (SetWaypointIndex(actor, number))
                number++;
            actor->flags &= ~kSelectedBit;
            waypoints.Add(actor);
        }
    }
    RemoveSelectedPolys();
    if (waypoints.Count() >= 2) {
        // Each waypoint looks at the next and the last one copies the angles before it: of three,
        // A faces B, B faces C, and C gets B's angles. The list joins all curves, so the end of
        // one faces the start of the next. A lone waypoint keeps its angles.
        for (int32_t i = 0; i + 1 < waypoints.Count(); i++) {
            Geom::Vec3 along = MapActors::GetVec3(waypoints[i + 1], "origin") - MapActors::GetVec3(waypoints[i], "origin");
            MapActors::SetVec3(waypoints[i], "angles", along.ToAngles());
        }
        Core::Object* last = waypoints[waypoints.Count() - 1];
        MapActors::SetVec3(last, "angles", MapActors::GetVec3(waypoints[waypoints.Count() - 2], "angles"));
    }
    for (Core::Object* actor : waypoints)
        SelectActor(actor, false, false);
    NotifySelectionChanged();
    EndNestedGroup();
}
