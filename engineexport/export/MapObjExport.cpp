// EdMap::ExportObj: the visible world as Wavefront OBJ text. One object
// "world" with the groups "structural", "detail" and "detail_bothsided",
// then one object per mover brush. Positions, texture coordinates and
// normals are numbered in order of first use and shared by exact value.
#include "editor/map/EdMap.h"

#include "Core/Containers/HashMap.h"
#include "Core/Text/StringBuilder.h"
#include "Geom/Polygon.h"
#include "engineexport/export/ExportText.h"

#include <algorithm>
#include <cmath>

namespace {

// Polygons flagged with all bits of one of these masks are left out.
constexpr uint64_t kDropAll[] = {
    EdPoly::Portal | EdPoly::Invisible,
    EdPoly::Ladder | EdPoly::Invisible,
    EdPoly::NoCollision | EdPoly::NoShadow | EdPoly::NoRaycast | EdPoly::NoVisRaycast | EdPoly::NoRender |
        EdPoly::AllowLightRaycast,
};
// One past the last entry of kGroupNames: movers have no "g" line and get "o" lines instead. A new
// named group must raise this number too.
constexpr int32_t kMoverGroup = 3;
const char* const kGroupNames[] = { "structural", "detail", "detail_bothsided" };
// Text is handed to the stream in pieces of about this size.
constexpr int32_t kFlushSize = 1 << 16;

// Points at a polygon owned by the map or by ObjExport::triangles, so neither may change while the
// entry is in use.
struct ObjPoly {
    const EdPoly* poly;
    int32_t mover;   // -1 for the world
};

struct ObjExport {
    EdMap* map;
    Stream* out;
    uint32_t options;
    Array<EdPoly> triangles;   // the pieces of option kObjTriangulate
    Array<ObjPoly> polys;
    HashMap<Geom::Vec3, int32_t> positions;
    HashMap<Geom::Vec2, int32_t> texCoords;
    HashMap<Geom::Vec3, int32_t> normals;
    StringBuilder text;
    bool navigation = false;
    bool failed = false;

    // Unforced calls write only once 65536 characters have gathered, so callers can flush after
    // every line. The first failed write sets failed, which stays set and becomes the result of
    // ExportObj.
    void Flush(bool force)
    {
        if (failed || (!force && text.Length() < kFlushSize))
            return;
        if (!WriteExportText(*out, text))
            failed = true;
        text.Clear();
    }
};

// Numbering and face output both take their vertices from here. If they used different arrays for
// a patch, corners would look up values that were never numbered.
const EdPolyVertex* ExportVertices(const EdPoly& poly, int32_t& count)
{
    if (poly.IsPatch()) {
        count = poly.tessVerts.Count();
        return poly.tessVerts.data;
    }
    count = poly.verts.Count();
    return poly.verts.data;
}

// The order of the tests decides: a polygon both Structural and BothSided is structural, while a
// patch is detail or detail_bothsided even with the Structural flag set.
int32_t GroupOf(const ObjPoly& entry)
{
    if (entry.mover >= 0)
        return kMoverGroup;
    if (!entry.poly->IsPatch() && (entry.poly->flags & EdPoly::Structural))
        return 0;
    return (entry.poly->flags & EdPoly::BothSided) ? 2 : 1;
}

bool IsDropped(uint64_t flags, bool navigation, uint32_t options)
{
    if (flags & EdPoly::Hint)
        return true;
    // A mask matches only when all its bits are set: Portal alone passes here, Portal with
    // Invisible is dropped. The options below can still drop it for the single flag.
    for (uint64_t mask : kDropAll)
        if ((flags & mask) == mask)
            return true;
    if (navigation && (flags & EdPoly::NoCollision))
        return true;
    return ((options & EdMap::kObjSkipPortals) && (flags & EdPoly::Portal)) ||
           ((options & EdMap::kObjSkipBothSided) && (flags & EdPoly::BothSided)) ||
           ((options & EdMap::kObjSkipInvisible) && (flags & EdPoly::Invisible));
}

// Each triangle of a plain polygon becomes a polygon of its own; patches
// keep their tessellation.
void TriangulateWorld(ObjExport& e, const Array<const EdPoly*>& world)
{
    Geom::Polygon outline;
    Geom::TriangleList list;
    for (const EdPoly* poly : world) {
        // Copied whole, so that the list stands in for the complete world and no patch is lost
        // when the option is on.
        if (poly->IsPatch() || poly->verts.Count() < 3) {
            e.triangles.Add(*poly);
            continue;
        }
        poly->GetPolygon(outline);
        list.Clear();
        outline.Triangulate(list);
        for (const Geom::Triangle& t : list) {
            EdPoly& piece = e.triangles[e.triangles.Add(*poly)];
            piece.verts.Resize(3);
            for (int32_t k = 0; k < 3; k++)
                piece.verts[k] = poly->verts[t[k]];
        }
    }
}

void CollectPolys(ObjExport& e, bool navigation)
{
    EdMap& map = *e.map;
    Array<const EdPoly*> world;
    for (const EdPoly& poly : map.Brush(0).polys)
        world.Add(&poly);
    if (map.brushes.Count() > 1) {
        const Array<EdPoly>& csg = map.Brush(1).polys;
        // The first six polygons of brush 1 are skipped whatever their flags.
        for (int32_t i = 6; i < csg.Count(); i++)
            if (!(csg[i].flags & EdPoly::Flag49))
                world.Add(&csg[i]);
    }
    Array<ObjPoly> all;
    if (e.options & EdMap::kObjTriangulate) {
        TriangulateWorld(e, world);
        // Pointers into triangles are taken only after the array is full, since adding to it could
        // move its elements.
        for (const EdPoly& poly : e.triangles)
            all.Add(ObjPoly{ &poly, -1 });
    } else {
        for (const EdPoly* poly : world)
            all.Add(ObjPoly{ poly, -1 });
    }
    if (e.options & EdMap::kObjMovers) {
        int32_t mover = 0;
        Name moverClass = Name::FromCStr("Engine::Mover");
        for (int32_t b = 3; b < map.brushes.Count(); b++) {
            Core::Object* actor = map.Brush(b).actor.Get();
            if (!actor || !actor->IsAByName(moverClass))
                continue;
            for (const EdPoly& poly : map.Brush(b).polys)
                all.Add(ObjPoly{ &poly, mover });
            // Counts every mover brush, even one whose polygons are all dropped below. The numbers
            // therefore follow brush order and can have gaps in the output.
            mover++;
        }
    }
    // Filtering comes last and works for triangulated pieces too, because each piece is a copy
    // that carries the flags of its polygon.
    for (const ObjPoly& entry : all)
        if (!IsDropped(entry.poly->flags, navigation, e.options))
            e.polys.Add(entry);
}

// x, y, z turned by yaw about z and scaled, written with z up as y.
void AppendVector(StringBuilder& text, const char* tag, const Geom::Vec3& v, float c, float s, float scale)
{
    float x = (v.x * c - v.y * s) * scale;
    float y = (v.x * s + v.y * c) * scale;
    float z = v.z * scale;
    // Swapping the axes with one sign change is a rotation, not a mirror, so it doesn't turn faces
    // around. With yaw 90 and scale 1, (1, 2, 3) turns to x = -2, y = 1, z = 3 and is written as
    // -2 3 -1.
    text.AppendFormat("%s %0.6f %0.6f %0.6f\n", tag, x, z, -y);
}

// Must run before any line is written: it fills the maps whose entry order is the order of the
// "v", "vt" and "vn" lines, and AppendCorner later finds its numbers there.
void NumberVertices(ObjExport& e)
{
    bool withNormals = !(e.options & EdMap::kObjNoNormals);
    for (const ObjPoly& entry : e.polys) {
        int32_t count = 0;
        const EdPolyVertex* v = ExportVertices(*entry.poly, count);
        for (int32_t i = 0; i < count; i++) {
            e.positions.FindOrAdd(v[i].pos);
            e.texCoords.FindOrAdd(v[i].uv);
            if (withNormals)
                e.normals.FindOrAdd(v[i].normal);
        }
    }
}

void WriteVertexLines(ObjExport& e, float scale, float yaw)
{
    double radians = double(yaw) * 3.14159265358979323846 / 180.0;
    float c = float(std::cos(radians)), s = float(std::sin(radians));
    for (int32_t i = 0; i < e.positions.Count(); i++) {
        AppendVector(e.text, "v", e.positions.KeyAt(i), c, s, scale);
        e.Flush(false);
    }
    for (int32_t i = 0; i < e.normals.Count(); i++) {
        // Normals turn with the positions but aren't scaled, so they keep their length.
        AppendVector(e.text, "vn", e.normals.KeyAt(i), c, s, 1.0f);
        e.Flush(false);
    }
    for (int32_t i = 0; i < e.texCoords.Count(); i++) {
        const Geom::Vec2& uv = e.texCoords.KeyAt(i);
        // OBJ counts the second texture coordinate from the bottom, so 0.25 is written as 0.75.
        e.text.AppendFormat("vt %0.6f %0.6f\n", uv.x, 1.0f - uv.y);
        e.Flush(false);
    }
}

void AppendCorner(ObjExport& e, const EdPolyVertex& v, bool withNormal)
{
    // OBJ numbers start at 1, map entries at 0: the first position is written as 1.
    int32_t p = e.positions.Find(v.pos) + 1;
    int32_t t = e.texCoords.Find(v.uv) + 1;
    if (withNormal)
        e.text.AppendFormat("%d/%d/%d", p, t, e.normals.Find(v.normal) + 1);
    else
        e.text.AppendFormat("%d/%d", p, t);
}

void AppendFaces(ObjExport& e, const EdPoly& poly)
{
    int32_t count = 0;
    const EdPolyVertex* v = ExportVertices(poly, count);
    if (!poly.IsPatch()) {
        bool withNormals = !(e.options & EdMap::kObjNoNormals);
        e.text.Append("f ");
        // Corners are written last to first, which reverses the winding. The patch triangles below
        // are reversed the same way, so both kinds of face point to the same side.
        for (int32_t i = count - 1; i >= 0; i--) {
            AppendCorner(e, v[i], withNormals);
            e.text.AppendChar(i > 0 ? ' ' : '\n');
        }
        return;
    }
    int32_t width = poly.tessWidth;
    // A width of zero gives no rows and so no faces. Nine vertices at width 3 give 3 rows, hence 2
    // by 2 cells and 8 triangles.
    int32_t rows = width > 0 ? count / width : 0;
    for (int32_t r = 0; r + 1 < rows; r++) {
        for (int32_t c = 0; c + 1 < width; c++) {
            // The corners go around the cell, not row by row: at width 3, the cell r = 1, c = 0
            // has the vertices 3, 4, 7, 6. The pattern's six entries index this array, three for
            // each triangle.
            const EdPolyVertex* corners[4] = { &v[r * width + c], &v[r * width + c + 1], &v[(r + 1) * width + c + 1],
                                               &v[(r + 1) * width + c] };
            const int* pattern = EdPoly::GetQuadTriangles(c, r, *corners[0]);
            for (int32_t t = 0; t < 2; t++) {
                e.text.Append("f ");
                for (int32_t k = 2; k >= 0; k--) {
                    AppendCorner(e, *corners[pattern[t * 3 + k]], false);
                    e.text.AppendChar(k > 0 ? ' ' : '\n');
                }
            }
        }
    }
}

const String& DefaultMaterialName()
{
    static const String kDefault = String::StringFromCStr("default");
    return kDefault;
}

// Makes one pass over the sorted polygons per group, so each group's faces stay together and,
// within a world group or a mover, polygons with equal material indices are neighbours.
void WriteGroups(ObjExport& e)
{
    for (int32_t group = 0; group <= kMoverGroup && !e.failed; group++) {
        // "usemtl" repeats only when the name changes since the last "g" or
        // "o" line; the empty name starts every run.
        String current;
        int32_t mover = -1;
        if (group < kMoverGroup)
            e.text.AppendFormat("g %s\n", kGroupNames[group]);
        for (const ObjPoly& entry : e.polys) {
            if (GroupOf(entry) != group)
                continue;
            // The sort put each mover's polygons in one run, so a changed number means a new
            // object. Clearing current makes its first named material write "usemtl" again.
            if (group == kMoverGroup && entry.mover != mover) {
                mover = entry.mover;
                e.text.AppendFormat("o mover%d\n", mover);
                current = String();
            }
            // A polygon without a material is drawn with the default one:
            // its faces go under "usemtl default", not before every
            // "usemtl" where a reader would give them a material of its own.
            const String& given = ExportMaterialName(*e.map, entry.poly->materialIndex);
            // A navigation export keeps the empty name. It equals the fresh current, so unnamed
            // polygons at the start of a run get no "usemtl" line.
            const String& name = given.IsEmpty() && !e.navigation ? DefaultMaterialName() : given;
            if (!name.Equals(current)) {
                e.text.Append("usemtl ");
                AppendExportName(e.text, name);
                e.text.AppendChar('\n');
                current = name;
            }
            AppendFaces(e, *entry.poly);
            e.Flush(false);
        }
    }
}

} // namespace

// Collects and filters the polygons, numbers their vertices, writes the vertex lines and then the
// faces that refer to them. A map without brushes writes nothing and succeeds.
bool EdMap::ExportObj(Stream& out, bool navigation, float scale, uint32_t options, float yaw)
{
    if (brushes.Count() == 0)
        return true;
    ObjExport e;
    e.map = this;
    e.out = &out;
    e.options = options;
    e.navigation = navigation;
    CollectPolys(e, navigation);
    NumberVertices(e);
    e.text.Append("o world\n");
    WriteVertexLines(e, scale, yaw);
    // Sorting after numbering is harmless, as corners are looked up by value. World entries have
    // mover -1 and come first; materials 3, 1, 3 become 1, 3, 3, and equal entries keep their
    // collected order.
    std::stable_sort(e.polys.begin(), e.polys.end(), [](const ObjPoly& a, const ObjPoly& b) {
        if (a.mover != b.mover)
            return a.mover < b.mover;
        return a.poly->materialIndex < b.poly->materialIndex;
    });
    WriteGroups(e);
    // Forced, because the last piece is usually shorter than kFlushSize and would otherwise stay
    // in the buffer.
    e.Flush(true);
    return !e.failed;
}
