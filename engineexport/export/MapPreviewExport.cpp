// EdMap::ExportPreview: the visible polygons of every brush as the web
// viewer's triangle mesh. Triangles are grouped by material and lightmap
// atlas in order of first use, each group is ordered for the vertex cache,
// and the groups are cut into parts whose vertices fit 16-bit indices. The
// names of the materials used end the file.
//
// Layout, little-endian, every section 4-byte aligned: u32 0, u32 material
// count M, u32 part count P; P parts (PreviewMeshPart::Write); M names as
// u32 length, bytes, zeros up to a multiple of 4.
#include "editor/map/EdMap.h"

#include "Core/Diag/Log.h"
#include "Geom/Polygon.h"
#include "editor/mesh/TriangleOrder.h"
#include "engineexport/export/ExportText.h"
#include "engineexport/export/PreviewMeshPart.h"

namespace {

// Material map entries of materials no exported poly uses.
constexpr int32_t kUnused = -2;

struct PreviewGroup {
    int32_t material;   // the map's material index
    int32_t atlas;
    Array<int32_t> triangles;   // vertex indices, three per triangle
};

struct PreviewExport {
    EdMap* map;
    // Per map material (and one more slot for indices outside the table):
    // its position in the material list, or kUnused.
    Array<int32_t> materialMap;
    Array<int32_t> materialList;   // map material indices, -1 for none
    HashMap<PreviewVertexKey, int32_t, PreviewVertexKeyPolicy> vertices;
    HashMap<uint64_t, PreviewGroup> groups;
    int32_t parts = 0;
    int32_t drawCalls = 0;
};

bool IsExported(int32_t brush, const EdPoly& poly)
{
    if (poly.flags & (EdPoly::Invisible | EdPoly::SkyPortal))
        return false;
    return !(brush == 1 && (poly.flags & EdPoly::Flag49));
}

// The material map's slot of a poly's material index; an index outside the
// table names no material and shares the last slot.
int32_t MaterialSlot(const PreviewExport& e, int32_t materialIndex)
{
    int32_t none = e.materialMap.Count() - 1;
    return (materialIndex < 0 || materialIndex >= none) ? none : materialIndex;
}

template<class Visit>
void ForEachExportedPoly(EdMap& map, Visit&& visit)
{
    for (int32_t b = 0; b < map.brushes.Count(); b++)
        for (const EdPoly& poly : map.Brush(b).polys)
            if (IsExported(b, poly))
                visit(poly);
}

void CollectMaterials(PreviewExport& e)
{
    e.materialMap.ResizeFill(e.map->materials.Count() + 1, kUnused);
    ForEachExportedPoly(*e.map, [&](const EdPoly& poly) {
        int32_t slot = MaterialSlot(e, poly.materialIndex);
        if (e.materialMap[slot] != kUnused)
            return;
        e.materialMap[slot] = e.materialList.Count();
        e.materialList.Add(slot == e.materialMap.Count() - 1 ? -1 : slot);
    });
}

PreviewVertexKey KeyOf(const EdPolyVertex& v)
{
    return PreviewVertexKey{ { v.pos.x, v.pos.y, v.pos.z, v.uv.x, v.uv.y, v.lightmapUv.x, v.lightmapUv.y } };
}

// The polygon's triangles as triples of its own vertex indices: a plain
// polygon triangulated and each piece fanned from its first point, a patch
// by the cells of its control grid (the grid in row order is no outline).
void PolyTriangles(const EdPoly& poly, Geom::Polygon& outline, Geom::TriangleList& pieces, Array<int32_t>& out)
{
    if (poly.IsPatch()) {
        EdPoly::GetGridTriangles(poly.verts.Data(), poly.verts.Count(), poly.patchWidth, out);
        return;
    }
    out.Clear();
    poly.GetPolygon(outline);
    pieces.Clear();
    outline.Triangulate(pieces);
    for (const Geom::Triangle& piece : pieces)
        for (int32_t k = 1; k + 1 < piece.Count(); k++) {
            out.Add(piece[0]);
            out.Add(piece[k]);
            out.Add(piece[k + 1]);
        }
}

void CollectTriangles(PreviewExport& e)
{
    Geom::Polygon outline;
    Geom::TriangleList pieces;
    Array<int32_t> corner, triangles;
    ForEachExportedPoly(*e.map, [&](const EdPoly& poly) {
        PolyTriangles(poly, outline, pieces, triangles);
        corner.Resize(poly.verts.Count());
        for (int32_t i = 0; i < poly.verts.Count(); i++)
            corner[i] = e.vertices.FindOrAdd(KeyOf(poly.verts[i]));
        uint64_t key = uint64_t(uint32_t(poly.materialIndex)) | (uint64_t(uint32_t(poly.lightmapIndex)) << 32);
        int32_t at = e.groups.Find(key);
        if (at < 0) {
            at = e.groups.FindOrAdd(key);
            e.groups.ValueAt(at).material = poly.materialIndex;
            e.groups.ValueAt(at).atlas = poly.lightmapIndex;
        }
        PreviewGroup& group = e.groups.ValueAt(at);
        for (int32_t index : triangles)
            group.triangles.Add(corner[index]);
    });
}

bool FlushPart(PreviewExport& e, PreviewMeshPart& part, Stream& out)
{
    if (!part.Write(out))
        return false;
    e.parts++;
    part.Clear();
    return true;
}

void CloseRange(PreviewExport& e, PreviewMeshPart& part, const PreviewDrawRange& range)
{
    if (range.count <= 0)
        return;
    part.ranges.Add(range);
    e.drawCalls++;
}

bool WriteParts(PreviewExport& e, Stream& out)
{
    PreviewMeshPart part;
    for (int32_t g = 0; g < e.groups.Count(); g++) {
        const PreviewGroup& group = e.groups.ValueAt(g);
        PreviewDrawRange range = { e.materialMap[MaterialSlot(e, group.material)], group.atlas,
                                   part.indices.Count(), 0 };
        for (int32_t t = 0; t + 2 < group.triangles.Count(); t += 3) {
            if (part.VertexCount() >= PreviewMeshPart::kFullVertexCount) {
                CloseRange(e, part, range);
                if (!FlushPart(e, part, out))
                    return false;
                range.first = range.count = 0;
            }
            for (int32_t k = 0; k < 3; k++)
                part.indices.Add(part.AddVertex(e.vertices.KeyAt(group.triangles[t + k])));
            range.count += 3;
        }
        CloseRange(e, part, range);
    }
    return part.VertexCount() == 0 || FlushPart(e, part, out);
}

bool WriteMaterialNames(PreviewExport& e, Stream& out)
{
    static const uint8_t kZeros[4] = {};
    for (int32_t material : e.materialList) {
        const String& name = ExportMaterialName(*e.map, material);
        Log::Printf("used material: %s", name.CStr());
        int32_t length = name.Length();
        if (!out.WriteU32(uint32_t(length)) || !WriteExportBytes(out, name.CStr(), length) ||
            !WriteExportBytes(out, kZeros, (4 - (length & 3)) & 3))
            return false;
    }
    return true;
}

} // namespace

bool EdMap::ExportPreview(Stream& out)
{
    PreviewExport e;
    e.map = this;
    CollectMaterials(e);
    CollectTriangles(e);
    if (!out.WriteU32(0) || !out.WriteU32(uint32_t(e.materialList.Count())) || !out.WriteU32(0))
        return false;
    for (int32_t g = 0; g < e.groups.Count(); g++)
        OptimizeTriangleOrder(e.groups.ValueAt(g).triangles, e.vertices.Count());
    if (!WriteParts(e, out) || !WriteMaterialNames(e, out))
        return false;
    if (!out.Seek(8, kSeekSet) || !out.WriteU32(uint32_t(e.parts)))
        return false;
    Log::Printf("%d mesh parts extracted, total drawcalls: %d", e.parts, e.drawCalls);
    return true;
}
