// EdMap::ExportT3d: the map's CSG brushes as the brush actors of another
// level editor's T3D text, so that the brushes can be rebuilt there. Lengths
// become that editor's units (k per map unit, in double precision) and its
// axes (y negated); texture axes carry the texture size.
//
// The first three lines end in LF and all later ones in CRLF, as that
// editor's own files do; the whole text is built before it is written.
#include "editor/map/EdMap.h"

#include "Core/Containers/HashMap.h"
#include "Core/Diag/Log.h"
#include "Geom/BoxTree.h"
#include "Image/Bitmap.h"
#include "editor/map/MapActors.h"
#include "engine/resources/Material.h"
#include "engine/resources/MaterialCache.h"
#include "engineexport/export/ExportText.h"

#include <cmath>

namespace {

// Units of the other editor per map unit.
constexpr double kUnitScale = 40.65040650406504;
constexpr int32_t kDefaultTextureSize = 128;
constexpr const char* kLightHintGroup = "__auto_lighthint__";

// Brush and polygon flags of the other editor.
constexpr uint32_t kT3dSemisolid = 32;
constexpr uint32_t kT3dNonsolid = 8;
constexpr uint32_t kT3dTwoSided = 0x100;
constexpr uint32_t kT3dPortal = 0x4000000;
constexpr uint32_t kT3dFakeBackdrop = 0x80;
constexpr uint32_t kT3dInvisible = 0x1;

const char kHead[] = "Begin Map\n"
                     "Begin Actor Class=LevelInfo Name=LevelInfo0\n"
                     "End Actor\n"
                     "Begin Actor Class=Brush Name=Brush0\r\n"
                     "\tMainScale=(SheerAxis=SHEER_ZX)\r\n"
                     "\tPostScale=(SheerAxis=SHEER_ZX)\r\n"
                     "\tBrush=Model'MyLevel.Brush'\r\n"
                     "\tName=Brush0\r\n"
                     "End Actor\r\n";

struct Vec3d {
    double x, y, z;
};

struct TextureSize {
    int32_t width;
    int32_t height;
};

struct T3dExport {
    EdMap* map;
    StringBuilder text;
    HashMap<String, TextureSize> textureSizes;
};

// The operation and brush flags of a brush actor's "csgType".
const char* CsgOperation(int32_t csgType, uint32_t& brushFlags)
{
    brushFlags = 0;
    switch (csgType) {
    case 2: return "CSG_Add";
    case 3: brushFlags = kT3dSemisolid; return "CSG_Add";
    case 4: brushFlags = kT3dNonsolid; return "CSG_Add";
    case 5: return "CSG_Subtract";
    default: return "";
    }
}

uint32_t PolyFlags(uint32_t brushFlags, uint64_t flags)
{
    uint32_t out = brushFlags;
    if (flags & EdPoly::BothSided)
        out |= kT3dTwoSided;
    if (flags & EdPoly::Portal)
        out |= kT3dPortal;
    if (flags & EdPoly::SkyPortal)
        out |= kT3dFakeBackdrop;
    if (flags & (EdPoly::Invisible | EdPoly::NoRender))
        out |= kT3dInvisible;
    return out;
}

// Width and height of the material's texture, looked up once per name.
TextureSize GetTextureSize(T3dExport& e, const String& name)
{
    if (const TextureSize* known = e.textureSizes.FindValue(name))
        return *known;
    TextureSize size = { kDefaultTextureSize, kDefaultTextureSize };
    Engine::Material* material = e.map->materialCache ? e.map->materialCache->FindMaterial(name) : nullptr;
    if (material && !material->editorTexture.IsEmpty()) {
        Image::Bitmap image;
        if (image.Load(String::Printf("textures/%s", material->editorTexture.CStr())) && image.width > 0 &&
            image.height > 0)
            size = { image.width, image.height };
    }
    e.textureSizes.ValueAt(e.textureSizes.FindOrAdd(name)) = size;
    return size;
}

void AppendTriple(StringBuilder& text, const char* label, const Vec3d& v)
{
    text.AppendFormat("\t\t\t\t%s%+013.6f,%+013.6f,%+013.6f\r\n", label, v.x, v.y, v.z);
}

// A point relative to the location, in the other editor's units and axes.
// Negations are written as subtractions so that 0 stays +0 in the text.
Vec3d ConvertPoint(const Geom::Vec3& p, const Vec3d& c)
{
    return { (double(p.x) - c.x) * kUnitScale, (c.y - double(p.y)) * kUnitScale, (double(p.z) - c.z) * kUnitScale };
}

// A direction in the other editor's axes, scaled.
Vec3d ConvertAxis(const Geom::Vec3& v, double scale)
{
    return { double(v.x) * scale, (0.0 - double(v.y)) * scale, double(v.z) * scale };
}

void AppendPolygon(T3dExport& e, const EdPoly& poly, int32_t link, uint32_t brushFlags, const Vec3d& c, bool hollow)
{
    StringBuilder& text = e.text;
    text.Append("\t\t\tBegin Polygon ");
    if (!poly.item.IsNull()) {
        text.Append("Item=");
        AppendExportName(text, poly.item.ToString());
        text.AppendChar(' ');
    }
    // A material index outside the table names no texture.
    const String& material = ExportMaterialName(*e.map, poly.materialIndex);
    if (!material.IsEmpty()) {
        text.Append("Texture=");
        AppendExportName(text, material);
        text.AppendChar(' ');
    }
    uint32_t flags = PolyFlags(brushFlags, poly.flags);
    if (flags != 0)
        text.AppendFormat("Flags=%d ", int32_t(flags));
    text.AppendFormat("Link=%d\r\n", link);
    TextureSize size = GetTextureSize(e, material);
    double su = double(size.width) / kUnitScale, sv = double(size.height) / kUnitScale;
    AppendTriple(text, "Origin   ", ConvertPoint(poly.texOrigin, c));
    AppendTriple(text, "Normal   ", ConvertAxis(poly.plane.n, 1.0));
    AppendTriple(text, "TextureU ", ConvertAxis(poly.texU, su));
    AppendTriple(text, "TextureV ", ConvertAxis(poly.texV, sv));
    text.Append("\t\t\t\tPan      U=0 V=0\r\n");
    int32_t count = poly.verts.Count();
    for (int32_t i = 0; i < count; i++)
        AppendTriple(text, "Vertex   ", ConvertPoint(poly.verts[hollow ? count - 1 - i : i].pos, c));
    text.Append("\t\t\tEnd Polygon\r\n");
}

// The brush's polys as the other editor takes them: planar and convex, so
// every other poly is written as its convex pieces.
void CollectPolys(EdBrush& brush, Array<EdPoly>& out)
{
    EdPoly piece;
    for (EdPoly& poly : brush.polys) {
        bool whole = poly.fragIndices.Count() == 0 &&
                     (poly.verts.Count() == 0 || poly.IsPatch() ||
                      (poly.IsPlanar(EdPoly::kPlaneEpsilon) && poly.IsConvex(EdPoly::kPlaneEpsilon, 0.0f)));
        if (whole) {
            out.Add(poly);
            continue;
        }
        for (const EdPoly::Fragment& fragment : poly.Tessellate()) {
            poly.MakeFragment(fragment, piece);
            out.Add(piece);
        }
    }
}

void AppendBrush(T3dExport& e, int32_t b, int32_t number)
{
    EdBrush& brush = e.map->Brush(b);
    Core::Object* actor = brush.actor.Get();
    bool hollow = e.map->IsBrushHollow(b);
    if (hollow)
        Log::Printf("hollow csg brush found: %s", actor->name.ToString().CStr());
    uint32_t brushFlags = 0;
    const char* operation = CsgOperation(MapActors::GetCsgType(actor), brushFlags);
    brush.UpdateBoundsIfDirty();
    Geom::Vec3 centre = brush.bounds.Centre();
    // The location lies on whole units of the other editor.
    Vec3d c = { std::floor(double(centre.x) * kUnitScale) / kUnitScale,
                std::floor(double(centre.y) * kUnitScale) / kUnitScale,
                std::floor(double(centre.z) * kUnitScale) / kUnitScale };
    StringBuilder& text = e.text;
    text.AppendFormat("Begin Actor Class=Brush Name=Brush%d\r\n", number);
    text.AppendFormat("\tCsgOper=%s\r\n", operation);
    text.Append("\tMainScale=(SheerAxis=SHEER_ZX)\r\n\tPostScale=(SheerAxis=SHEER_ZX)\r\n");
    if (brushFlags != 0)
        text.AppendFormat("\tPolyFlags=%d\r\n", int32_t(brushFlags));
    text.AppendFormat("\tLocation=(X=%0.6f,Y=%0.6f,Z=%0.6f)\r\n", c.x * kUnitScale, (0.0 - c.y) * kUnitScale,
                      c.z * kUnitScale);
    text.AppendFormat("\tBegin Brush Name=Model%d\r\n\t\tBegin PolyList\r\n", number);
    Array<EdPoly> polys;
    CollectPolys(brush, polys);
    for (int32_t i = 0; i < polys.Count(); i++)
        AppendPolygon(e, polys[i], i, brushFlags, c, hollow);
    text.AppendFormat("\t\tEnd PolyList\r\n\tEnd Brush\r\n\tBrush=Model'MyLevel.Model%d'\r\nEnd Actor\r\n", number);
}

bool IsExportedBrush(const EdBrush& brush)
{
    if (!brush.IsCsgBrush() || !brush.actor.Get())
        return false;
    Name group = MapActors::GetEditorGroup(brush.actor.Get());
    return group.IsNull() || !group.ToString().EqualsCStr(kLightHintGroup);
}

} // namespace

bool EdMap::IsBrushHollow(int32_t brush) const
{
    const Array<EdPoly>& polys = Brush(brush).polys;
    Geom::AabbTree<int32_t> tree;
    const EdPoly* first = nullptr;
    for (int32_t i = 0; i < polys.Count(); i++) {
        if (polys[i].verts.Count() == 0)
            continue;
        Geom::Box3 box = polys[i].bounds;
        box.Inflate(EdPoly::kPlaneEpsilon);
        tree.AddItem(box, i);
        if (!first)
            first = &polys[i];
    }
    if (!first)
        return false;
    tree.Build(16);
    return IsPointInside(brush, true, first->GetCenter(), first->plane.n, tree, true, true);
}

bool EdMap::ExportT3d(Stream& out)
{
    T3dExport e;
    e.map = this;
    e.text.Append(kHead);
    int32_t number = 0;
    for (int32_t b = 0; b < brushes.Count(); b++)
        if (IsExportedBrush(Brush(b)))
            AppendBrush(e, b, ++number);
    e.text.Append("End Map\r\n");
    return WriteExportText(out, e.text);
}
