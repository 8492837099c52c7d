// The world box: six quadrilaterals around the whole playing space that seed
// the CSG world in brush 1, facing outward for a solid world and inward for
// a hollow one.
#include "editor/map/EdMap.h"
#include "editor/map/MapActors.h"

// Corner numbers (Geom::Box3 order) of the six faces: +y, -y, +x, -x, +z,
// -z. Each ring's plane faces away from the box centre.
static const int kBoxFaces[6][4] = {
    { 5, 4, 0, 1 }, { 3, 2, 6, 7 }, { 6, 2, 0, 4 }, { 3, 7, 5, 1 }, { 2, 3, 1, 0 }, { 7, 6, 4, 5 },
};

void EdMap::AddBoxPolys(EdBrush& brush, const Geom::Vec3& halfExtents, const Geom::Vec3& centre,
                        const String& materialName, uint64_t polyFlags)
{
    Geom::Box3 box;
    box.minv = centre - halfExtents;
    box.maxv = centre + halfExtents;
    Geom::Vec3 corners[8];
    box.GetCorners(corners);
    for (const auto& face : kBoxFaces) {
        brush.polys.Add(EdPoly());
        EdPoly& poly = brush.polys.Last();
        poly.flags |= polyFlags;
        poly.materialIndex = FindOrAddMaterial(materialName);
        poly.verts.Resize(4);
        poly.flags |= EdPoly::UvMatrix;
        for (int i = 0; i < 4; i++) {
            poly.verts[i].Clear();
            poly.verts[i].pos = corners[face[i]];
        }
        poly.FitPlane(EdPoly::kPlaneEpsilon);
        poly.ApplyTexOp(EdPoly::TexOpReset, 0.0f, 0.0f);
        poly.UpdateBounds();
        poly.UpdateTexCoords();
    }
}

void EdMap::AddInwardBox(int32_t brushIndex)
{
    EdBrush& brush = *brushes[brushIndex];
    AddBoxPolys(brush, { kWorldBoxHalfSize, kWorldBoxHalfSize, kWorldBoxHalfSize }, { 0, 0, 0 }, String(),
                kWorldBoxFlags);
    for (EdPoly& poly : brush.polys)
        poly.Flip();
    brush.UpdateBounds();
    brush.UpdateBoundsIfDirty();
}

void EdMap::ResetCsgWorld()
{
    if (brushes.Count() < 3) {
        brushes.Resize(3);
        brushes[1] = RefPtr<EdBrush>(new EdBrush);
        brushes[1]->flags = EdBrush::WorldBrush;
        brushes[2] = RefPtr<EdBrush>(new EdBrush);
        brushes[2]->flags = EdBrush::SpecialBrush;
    }
    EdBrush& world = *brushes[1];
    world.polys.Clear();
    // A map without map information builds a solid world.
    Core::Object* info = FindMapInfo();
    if (info && MapActors::GetInt(info, "csgWorldInit", 0) != 0) {
        AddInwardBox(1);
        return;
    }
    AddBoxPolys(world, { kWorldBoxHalfSize, kWorldBoxHalfSize, kWorldBoxHalfSize }, { 0, 0, 0 }, String(),
                kWorldBoxFlags);
    world.UpdateBounds();
    world.UpdateBoundsIfDirty();
}
