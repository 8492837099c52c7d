// The editor map's OBJ import: the faces of a Wavefront OBJ file become loose
// polygons of brush 0 in one undo step. Parsing is ObjModel's; this file
// turns its faces into polygons and records them.
#include "Core/Diag/Log.h"
#include "Import/ObjModel.h"
#include "editor/map/EdMap.h"
#include "editor/map/EdUndoActions.h"

#include <utility>

static constexpr float kPlaneTolerance = 1.0f / 1152.0f;

// The face as a polygon of the map, or false when its corners span no plane.
// Texture coordinates replace the automatic mapping only when every corner
// has one; a partly mapped face keeps the mapping the builder gave it.
static bool BuildFacePoly(const ObjModel& model, const ObjPolygon& face, EdPoly& poly)
{
    int32_t count = face.corners.Count();
    Array<Geom::Vec3> points;
    points.Resize(count);
    bool allMapped = true;
    for (int32_t i = 0; i < count; i++) {
        points[i] = model.positions[face.corners[i].position];
        if (face.corners[i].texCoord < 0)
            allMapped = false;
    }
    if (!poly.Build(count, points.Data(), kPlaneTolerance))
        return false;
    if (allMapped) {
        poly.flags &= ~EdPoly::UvMatrix;
        for (int32_t i = 0; i < count; i++)
            poly.verts[i].uv = model.texCoords[face.corners[i].texCoord];
    }
    return true;
}

bool EdMap::ImportObj(Stream* stream, const Geom::Vec3& scale, const String& materialPrefix, bool materialFromGroup)
{
    FlushPendingEdits();
    ClearPolySelection();
    if (brushes.Count() == 0) {
        Log::Printf("no primary brush found!");
        return false;
    }

    ObjModel model;
    int32_t nameMode = materialFromGroup ? ObjModel::kNameGroup : ObjModel::kNameMaterial;
    if (!model.Load(stream, String::StringFromCStr("input_file"), scale, nameMode))
        return false;
    // The file's up axis (y) becomes the map's (z). The exchange mirrors the
    // mesh, which turns counter-clockwise faces into the map's clockwise ones.
    for (Geom::Vec3& p : model.positions)
        std::swap(p.y, p.z);

    int32_t firstGroupId = NextGroupId();
    Array<EdPoly> built;
    built.Reserve(model.polygons.Count());
    for (const ObjPolygon& face : model.polygons) {
        EdPoly poly;
        if (!BuildFacePoly(model, face, poly))
            continue;
        poly.groupId = firstGroupId + (face.groupIndex > 0 ? face.groupIndex : 0);
        String material = materialPrefix;
        material.Append(face.name);
        poly.materialIndex = FindOrAddMaterial(material);
        built.Add(std::move(poly));
    }
    model.Clear();

    int32_t first = brushes[0]->polys.Count();
    BeginUndoGroup(String::StringFromCStr("Import obj"));
    for (EdPoly& poly : built) {
        if (poly.verts.Count() == 0)
            continue;
        Add(new AddPolyAction(0, static_cast<EdPoly&&>(poly)));
    }
    built.Resize(0);
    EndUndoGroup();

    ClearPolySelection();
    for (int32_t p = first; p < brushes[0]->polys.Count(); p++)
        SelectPoly(0, p, false, true);
    UpdateSelectionBounds();
    return true;
}
