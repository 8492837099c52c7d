// The perspective view's scene pass without OpenGL, on decoded replayed
// draws: material grouping and bind counts, the translucent order, the
// flat path with its headlight and zone tints, back-face culling, the
// selection colours, material and lightmap indices outside their tables,
// and the debug overlays with navigation colours checked against a Python
// model of their formulas.
#include "engine/resources/Material.h"
#include "engine/resources/MaterialCache.h"
#include "tests/Support/PythonOracle.h"
#include "tests/Zembra2/views/MapView3DHarness.h"

#include <cmath>
#include <set>
#include <sstream>

namespace {

constexpr uint32_t kWhite = 0xffffffffu;

// A poly through the four points whose normal points along `facing`
// (turned around when it does not), every vertex at alpha 0xff.
EdPoly OrientedQuad(const Geom::Vec3 (&points)[4], const Geom::Vec3& facing)
{
    EdPoly poly;
    poly.Build(4, points, EdPoly::kPlaneEpsilon);
    if (Geom::Dot(poly.plane.n, facing) < 0.0f)
        poly.Flip();
    for (EdPolyVertex& v : poly.verts)
        v.weightA = 0xffff;
    poly.UpdateBounds();
    return poly;
}

// A square facing -x (toward a camera at the origin looking along +x) in
// the plane x = depth, spanning y0..y0 + size and z0..z0 + size.
EdPoly FacingSquare(float depth, float y0, float z0, float size)
{
    Geom::Vec3 points[4] = {{depth, y0, z0}, {depth, y0, z0 + size}, {depth, y0 + size, z0 + size}, {depth, y0 + size, z0}};
    return OrientedQuad(points, {-1, 0, 0});
}

// The triangle vertices of the draws, in drawing order.
std::vector<EditorVertex> TriangleVertices(const std::vector<ReplayedDraw>& draws)
{
    std::vector<EditorVertex> out;
    for (const ReplayedDraw& d : draws)
        if (d.primitive == kPrimitiveTriangles)
            out.insert(out.end(), d.vertices.begin(), d.vertices.end());
    return out;
}

std::vector<EditorVertex> LineVertices(const std::vector<ReplayedDraw>& draws)
{
    std::vector<EditorVertex> out;
    for (const ReplayedDraw& d : draws)
        if (d.primitive == kPrimitiveLines || d.primitive == kPrimitiveLineStrip)
            out.insert(out.end(), d.vertices.begin(), d.vertices.end());
    return out;
}

} // namespace

class MapView3DScene : public MapView3DHarness {
protected:
    void SetUp() override
    {
        MapView3DHarness::SetUp();
        view3d->materialCache = &cache;
        view3d->SetCamera({0, 0, 0}, {0, 0, 0});
    }
    void TearDown() override
    {
        view3d->materialCache = nullptr;
        MapView3DHarness::TearDown();
    }

    Engine::Material* AddMaterial(const char* name, uint8_t blend, bool opaque, bool program)
    {
        Engine::Material* m = new Engine::Material();
        m->name = String::StringFromCStr(name);
        m->blend = blend;
        m->renderFlags = opaque ? uint32_t(Engine::kMaterialOpaque) : 0u;
        if (program)
            m->programs[0] = RefPtr<RenderProgram>(device.CreateProgram());
        cache.Insert(m);
        return m;
    }
    // Adds the poly to brush 0 with that material (-1: none); returns its index.
    int32_t AddPoly(EdPoly poly, const char* material, int32_t lightmap = 0)
    {
        poly.materialIndex = material ? map->FindOrAddMaterial(String::StringFromCStr(material)) : -1;
        poly.lightmapIndex = lightmap;
        map->AddPoly(0, poly, true);
        return map->Brush(0).polys.Count() - 1;
    }

    Engine::MaterialCache cache;
};

TEST_F(MapView3DScene, OpaquePolysBindEachMaterialOncePerChange)
{
    map->lightmapAtlases[0].Add(Image::Bitmap());
    AddMaterial("a", 0, true, true);
    AddMaterial("b", 0, true, true);
    AddMaterial("c", 0, true, true);
    // Interleaved in brush order; drawn grouped, so three binds.
    const char* names[] = {"a", "b", "c", "a", "b", "c", "b"};
    for (int32_t i = 0; i < 7; i++)
        AddPoly(FacingSquare(10, float(i) - 3.5f, -0.5f, 0.9f), names[i]);
    Render3D();
    EXPECT_EQ(view3d->materialBinds, 3);
    // A second render binds the same number again (boundMaterial is reset).
    view3d->materialBinds = 0;
    std::vector<EditorVertex> tris = TriangleVertices(Render3D());
    EXPECT_EQ(view3d->materialBinds, 3);
    // Material polys draw with the vertex's own alpha and paint bytes: the
    // high bytes of the weights.
    ASSERT_FALSE(tris.empty());
    EXPECT_EQ(tris[0].color, 0xff000000u);
    EdPoly& painted = map->Poly(0, 0);
    for (EdPolyVertex& v : painted.verts) {
        v.weightA = 0x80ff;
        v.weightR = 0x1234;
        v.weightG = 0xff00;
        v.weightB = 0x00ff;
    }
    tris = TriangleVertices(Render3D());
    EXPECT_EQ(tris[0].color, 0x8000ff12u);
}

TEST_F(MapView3DScene, MaterialAndLightmapIndicesOutsideTheirTablesAreSafe)
{
    map->lightmapAtlases[0].Add(Image::Bitmap());
    Engine::Material* missing = AddMaterial("", 0, true, true);
    AddMaterial("a", 0, true, true);
    // A material index past the table draws with the missing material.
    int32_t p = AddPoly(FacingSquare(10, -1, -1, 2), "a");
    map->Poly(0, p).materialIndex = 57;
    Render3D();
    EXPECT_EQ(view3d->materialBinds, 1);
    EXPECT_EQ(view3d->boundMaterial, missing);
    // Lightmap indices outside 0 .. count - 1 take the flat path: nothing
    // is bound and the headlight shades the poly.
    for (int32_t lightmap : {-1, 1, 1000}) {
        map->Poly(0, p).materialIndex = 1;
        map->Poly(0, p).lightmapIndex = lightmap;
        view3d->materialBinds = 0;
        std::vector<EditorVertex> tris = TriangleVertices(Render3D());
        EXPECT_EQ(view3d->materialBinds, 0) << lightmap;
        ASSERT_EQ(tris.size(), 6u) << lightmap;
        EXPECT_EQ(tris[0].color, kWhite) << lightmap; // face-on: factor 255 keeps 255
    }
}

TEST_F(MapView3DScene, TranslucentPolysFollowOpaqueOnesFarthestFirst)
{
    AddMaterial("glass", 1, false, false);
    AddMaterial("opaqueBlend", 1, true, false); // bit 19 set: not translucent
    AddMaterial("stone", 0, false, false);
    AddPoly(FacingSquare(5, -1, -1, 2), "glass");
    AddPoly(FacingSquare(20, -1, -1, 2), "glass");
    AddPoly(FacingSquare(12, -1, -1, 2), "glass");
    AddPoly(FacingSquare(30, -1, -1, 2), "stone");
    AddPoly(FacingSquare(25, -1, -1, 2), "opaqueBlend");
    std::vector<float> depths;
    for (const EditorVertex& v : TriangleVertices(Render3D()))
        if (depths.empty() || depths.back() != v.x)
            depths.push_back(v.x);
    EXPECT_EQ(depths, (std::vector<float>{30, 25, 20, 12, 5}));
    // Turned around the order follows the new view direction: the poly
    // farthest along it comes first.
    view3d->SetCamera({40, 0, 0}, {180, 0, 0});
    map->settings.showBackfaces = true;
    depths.clear();
    for (const EditorVertex& v : TriangleVertices(Render3D()))
        if (depths.empty() || depths.back() != v.x)
            depths.push_back(v.x);
    ASSERT_EQ(depths.size(), 5u);
    EXPECT_EQ(std::vector<float>(depths.begin() + 2, depths.end()), (std::vector<float>{5, 12, 20}));
}

TEST_F(MapView3DScene, FlatPolysGetTheHeadlightFactor)
{
    map->settings.enableLighting = false;
    // Normals at 0, 60 and 90 degrees to the view direction.
    AddPoly(FacingSquare(10, -1, -1, 2), nullptr);
    Geom::Vec3 tilted[4] = {{20, 0, 0}, {20, 0, 1}, {20 + std::sqrt(3.0f), 1, 1}, {20 + std::sqrt(3.0f), 1, 0}};
    AddPoly(OrientedQuad(tilted, {-1, 0, 0}), nullptr);
    Geom::Vec3 floorPoints[4] = {{5, -1, -2}, {5, 1, -2}, {7, 1, -2}, {7, -1, -2}};
    EdPoly floor = OrientedQuad(floorPoints, {0, 0, 1});
    AddPoly(floor, nullptr);
    std::vector<EditorVertex> tris = TriangleVertices(Render3D());
    ASSERT_EQ(tris.size(), 18u);
    // x = round((|cos| x 0.25 + 0.75) x 255); channel = ((x + 1) x 255) >> 8.
    struct Case { float cosine; } cases[] = {{1.0f}, {0.5f}, {0.0f}};
    for (int32_t k = 0; k < 3; k++) {
        int32_t x = int32_t(std::lround((cases[k].cosine * 0.25f + 0.75f) * 255.0f));
        uint32_t c = uint32_t((x + 1) * 255) >> 8;
        EXPECT_EQ(tris[6 * k].color, c | (c << 8) | (c << 16) | 0xff000000u) << k;
        EXPECT_EQ(HeadlightFactor(k == 0 ? Geom::Vec3{-1, 0, 0} : k == 1 ? Geom::Vec3{-0.5f, 0.866025f, 0} : Geom::Vec3{0, 0, 1},
                                  Geom::Vec3{1, 0, 0}),
                  x)
            << k;
    }
    EXPECT_EQ(ApplyHeadlight(0x80ff8040u, 191), 0x80bf6030u);
}

TEST_F(MapView3DScene, BackFacingPlanarPolysAreCulledUnlessShownOrBent)
{
    map->settings.enableLighting = false;
    EdPoly away = FacingSquare(10, -1, -1, 2);
    away.Flip();
    AddPoly(away, nullptr);
    EXPECT_TRUE(TriangleVertices(Render3D()).empty());
    map->settings.showBackfaces = true;
    EXPECT_EQ(TriangleVertices(Render3D()).size(), 6u);
    map->settings.showBackfaces = false;
    map->Poly(0, 0).flags |= EdPoly::BothSided;
    EXPECT_EQ(TriangleVertices(Render3D()).size(), 6u);
    // A bent poly facing away as a whole is drawn through its fragments,
    // each culled on its own plane.
    map->Poly(0, 0).flags &= ~EdPoly::BothSided;
    EdPoly& bent = map->Poly(0, 0);
    bent.verts[0].pos.x += 0.5f;
    bent.UpdateBounds();
    EXPECT_FALSE(bent.IsPlanar(EdPoly::kPlaneEpsilon));
    std::vector<EditorVertex> tris = TriangleVertices(Render3D());
    EXPECT_LT(tris.size(), 6u);
}

TEST_F(MapView3DScene, SelectionShowsBackFacesAsGreenOutlinesAndFrontFacesTranslucent)
{
    map->settings.enableLighting = false;
    AddPoly(FacingSquare(10, -1, -1, 2), nullptr);
    EdPoly away = FacingSquare(12, 2, -1, 2);
    away.Flip();
    AddPoly(away, nullptr);
    EdPoly structural = FacingSquare(14, -4, -1, 2);
    structural.flags |= EdPoly::Structural;
    AddPoly(structural, nullptr);
    map->SelectPoly(0, 0, false);
    map->SelectPoly(0, 1, false);
    map->SelectPoly(0, 2, false);
    std::vector<ReplayedDraw> draws = Render3D();
    // Front-facing plain: R 0, G 0x40, B 0xff at alpha 0x20; structural:
    // green at 0x20; back-facing: an opaque green closed outline.
    int32_t fill = 0, structuralFill = 0;
    for (const EditorVertex& v : TriangleVertices(draws)) {
        fill += v.color == 0x20ff4000u && v.x == 10 ? 1 : 0;
        structuralFill += v.color == 0x2000ff00u && v.x == 14 ? 1 : 0;
    }
    EXPECT_EQ(fill, 6);
    EXPECT_EQ(structuralFill, 6);
    int32_t outline = 0;
    for (const EditorVertex& v : LineVertices(draws))
        outline += v.color == 0xff00ff00u && v.x == 12 && (v.y == 2 || v.y == 4) && (v.z == -1 || v.z == 1) ? 1 : 0;
    EXPECT_EQ(outline, 8); // four edges of a strip recorded as a list
}

TEST_F(MapView3DScene, ZoneTintsHashTheZoneAndZoneMinusOneKeepsTheColour)
{
    EXPECT_EQ(MapView3DHash(0), 0u);
    map->settings.showZones = true;
    AddPoly(FacingSquare(10, -1, -1, 2), nullptr);  // centre x 10: zone 4
    AddPoly(FacingSquare(-10, -1, -1, 2), nullptr); // not drawn (behind)
    AddPoly(FacingSquare(10, 3, -1, 2), nullptr);   // centre y 4: zone -1
    // A world by hand: plane y = 2.5; in front a leaf of zone -1, behind a
    // leaf of zone 4.
    BspNode root;
    root.plane = {{0, 1, 0}, -2.5f};
    root.front = 1;
    root.back = 2;
    BspNode front, back;
    front.leaf = 0;
    back.leaf = 1;
    map->world.nodes.Add(root);
    map->world.nodes.Add(front);
    map->world.nodes.Add(back);
    BspLeaf none, four;
    none.zone = -1;
    four.zone = 4;
    map->world.leafs.Add(none);
    map->world.leafs.Add(four);
    std::vector<EditorVertex> tris = TriangleVertices(Render3D());
    ASSERT_EQ(tris.size(), 12u);
    uint32_t tinted = kWhite ^ (MapView3DHash(5) & 0xffffffu);
    std::string script = "h = 5\n"
                         "h ^= h >> 15; h = (h * 0xdb91908d) & 0xffffffff; h ^= h >> 16\n"
                         "h = (h * 0x6be5be6f) & 0xffffffff; h ^= h >> 17\n"
                         "print(h)\n";
    EXPECT_EQ(std::stoul(RunPython(script)), MapView3DHash(5));
    EXPECT_EQ(tris[0].color, tinted); // face-on headlight keeps the bytes
    EXPECT_EQ(tris[6].color, kWhite);
    map->world.Clear();
}

TEST_F(MapView3DScene, NavigationColoursMatchAPythonModelOfTheirFormulas)
{
    std::ostringstream in;
    const int32_t polygons[] = {0, 1, 2, 7, 255, 4096, 65535, 1000000, 2147483647};
    for (int32_t p : polygons)
        in << p << "\n";
    std::string script = R"(
import sys
def h(x):
    x &= 0xffffffff
    x ^= x >> 15; x = (x * 0xdb91908d) & 0xffffffff
    x ^= x >> 16; x = (x * 0x6be5be6f) & 0xffffffff
    x ^= x >> 17
    return x
def rgba(argb):
    return ((argb >> 16) & 255) | (argb & 0xff00) | ((argb & 255) << 16) | (argb & 0xff000000)
for line in open(sys.argv[1]):
    p = int(line)
    c = (h(p) & 0xffffff) ^ 0xaf30ff30
    fills = []
    for base in (0xaf80dfff, 0xafffdf80):
        out = 0
        for k in range(4):
            out |= (((base >> 8 * k & 255) * 221 >> 8) + ((c >> 8 * k & 255) * 36 >> 8)) << 8 * k
        fills.append(rgba(out))
    outline = rgba((((h(p) & 0xffffff) >> 1) ^ 0xff98ff98) & 0x7f7f7f7f)
    poly = rgba(((h(p) & 0xffffff) ^ 0xff30ff30) | 0xff000000)
    print(fills[0], fills[1], outline, poly)
)";
    std::istringstream out(RunPython(script, in.str()));
    for (int32_t p : polygons) {
        uint32_t negative = 0, positive = 0, outline = 0, poly = 0;
        out >> negative >> positive >> outline >> poly;
        EXPECT_EQ(NavTriangleColor(p, -1), negative) << p;
        EXPECT_EQ(NavTriangleColor(p, 0), positive) << p;
        EXPECT_EQ(NavOutlineColor(p), outline) << p;
        EXPECT_EQ(NavPolygonColor(p), poly) << p;
    }
}

TEST_F(MapView3DScene, NavMeshDrawsTheClampedHullAndSkipsBadIndices)
{
    map->settings.showNavmesh = true;
    view3d->SetCamera({0, 0, 10}, {0, -89, 0});
    EdNavMesh& mesh = map->navmeshSlots[15];
    mesh.vertices.Add({1, -1, 0});
    mesh.vertices.Add({1, 1, 0});
    mesh.vertices.Add({3, 0, 0});
    mesh.triangles.Add(NavTriangle{0, 2, 1, -1, 0, -1, 0, 0});
    mesh.triangles.Add(NavTriangle{0, 1, 9, -1, -1, -1, 0, 0});  // vertex 9 does not exist
    mesh.triangles.Add(NavTriangle{0, 2, -3, -1, -1, -1, 0, 0}); // nor vertex -3
    NavCell cell;
    cell.area = -2;
    cell.contour.Add(ContourVertex{1, -1, 0, 1});
    cell.contour.Add(ContourVertex{3, 0, 0, 0});
    mesh.cells.Add(cell);
    NavCell single;
    single.contour.Add(ContourVertex{5, 5, 0, 1}); // one point: nothing
    mesh.cells.Add(single);
    Engine::MapInfo* info = static_cast<Engine::MapInfo*>(map->FindMapInfo());
    ASSERT_NE(info, nullptr);
    for (int32_t hull : {16, 15, 99}) {
        info->editorDrawHullIndex = hull;
        std::vector<ReplayedDraw> draws = Render3D();
        std::vector<EditorVertex> tris = TriangleVertices(draws);
        ASSERT_EQ(tris.size(), 3u) << hull;
        EXPECT_EQ(tris[0].color, NavTriangleColor(0, -2)) << hull;
        EXPECT_FLOAT_EQ(tris[0].z, 0.2f) << hull;
        int32_t borders = 0, outlines = 0, junctions = 0, polygonLines = 0;
        for (const ReplayedDraw& d : draws)
            for (const EditorVertex& v : d.vertices) {
                borders += v.color == 0xff9b5b12u && d.lineWidth == 4.0f ? 1 : 0;
                outlines += v.color == NavOutlineColor(0) && d.lineWidth == 2.0f ? 1 : 0;
                junctions += v.color == 0xff2020ffu && d.lineWidth == 3.0f ? 1 : 0;
                polygonLines += v.color == NavPolygonColor(0) ? 1 : 0;
            }
        EXPECT_EQ(borders, 4) << hull; // two border edges
        EXPECT_EQ(outlines, 6) << hull;
        EXPECT_EQ(junctions, 2) << hull; // one junction of the first cell
        EXPECT_EQ(polygonLines, 4) << hull;
    }
    info->editorDrawHullIndex = -4; // hull 0: empty
    EXPECT_TRUE(TriangleVertices(Render3D()).empty());
    mesh.Clear();
}

TEST_F(MapView3DScene, PortalViewsDrawOnlyInsideACompiledLeafAndSkipBadIndices)
{
    map->settings.portalDebug = true;
    map->settings.zonePortalDebug = true;
    // No world: nothing.
    EXPECT_TRUE(TriangleVertices(Render3D()).empty());
    AddPoly(FacingSquare(10, -1, -1, 2), nullptr);
    map->Poly(0, 0).flags = 0;
    BspLeaf& leaf = AddHalfSpaceWorld(0);
    leaf.worldPolys.Add(0);
    leaf.worldPolys.Add(77); // no such poly
    BspZone zone;
    zone.zonePortals.Add(0);
    zone.zonePortals.Add(5); // no such zone portal
    map->world.zones.Add(zone);
    ZonePortal zp;
    zp.portal = 0;
    map->world.zonePortals.Add(zp);
    BspPortal portal;
    portal.polygon.points.Add({20, 0, 0});
    portal.polygon.points.Add({20, 1, 0});
    portal.polygon.points.Add({20, 1, 1});
    map->world.portals.Add(portal);
    map->settings.enableLighting = false;

    view3d->SetCamera({1, 0, 0}, {0, 0, 0});
    std::vector<EditorVertex> tris = TriangleVertices(Render3D());
    uint32_t leafFill = 48u | (255u << 8) | (48u << 16) | (128u << 24);
    int32_t leafPoly = 0, zonePortal = 0;
    for (const EditorVertex& v : tris) {
        leafPoly += v.color == leafFill ? 1 : 0;
        zonePortal += v.color == 0xc040ff30u ? 1 : 0;
    }
    EXPECT_EQ(leafPoly, 6);
    EXPECT_EQ(zonePortal, 3);
    // Outside every leaf neither view draws.
    view3d->SetCamera({-1, 0, 0}, {0, 0, 0});
    for (const EditorVertex& v : TriangleVertices(Render3D()))
        EXPECT_TRUE(v.color != leafFill && v.color != 0xc040ff30u);
    map->world.Clear();
}

TEST_F(MapView3DScene, SelectedMoversWithASelectedPolyShowTheirKeyframes)
{
    map->settings.enableLighting = false;
    AddBrushesUpTo(3);
    map->BeginUndoGroup(String::StringFromCStr("Add poly"));
    map->AddPoly(3, FacingSquare(10, -1, -1, 1), false);
    map->EndUndoGroup();
    Engine::Mover* mover = static_cast<Engine::Mover*>(map->AddActor(Name::FromCStr("Engine::Mover"), {0, 0, 0}, false));
    ASSERT_NE(mover, nullptr);
    map->Brush(3).actor = mover;
    const float offsets[3] = {-0.5f, 1.0f, 2.0f};
    for (int32_t k = 0; k < 3; k++)
        mover->keyframes[k].origin = {0, offsets[k], 0};
    // The y of every keyframe outline's lowest corner: the unit square at
    // y -1 moved by each keyframe's origin.
    auto outlines = [&] {
        std::set<float> ys;
        for (const EditorVertex& v : LineVertices(Render3D()))
            if (v.color == 0xf0a0a020u)
                ys.insert(v.y);
        return ys;
    };
    struct Case { bool selectedActor; bool selectedPoly; int32_t count; int32_t shown; std::set<float> ys; };
    const Case cases[] = {
        {true, true, 3, -1, {-1.5f, -0.5f, 0, 1, 2}},
        {true, true, 3, 1, {0, 1}},
        {true, true, 3, 7, {}},   // a shown keyframe beyond the count shows none
        {true, true, 2, -1, {-1.5f, -0.5f, 0, 1}},
        {true, true, 500, 2, {1, 2}}, // a count past the array is held to it
        {false, true, 3, -1, {}},
        {true, false, 3, -1, {}},
    };
    for (const Case& c : cases) {
        mover->numKeyframes = c.count;
        if (c.selectedActor)
            mover->flags |= EdMap::kSelectedBit;
        else
            mover->flags &= ~EdMap::kSelectedBit;
        map->ClearPolySelection();
        if (c.selectedPoly)
            map->SelectPoly(3, 0, false);
        map->settings.shownMoverKeyframe = c.shown;
        EXPECT_EQ(outlines(), c.ys) << c.selectedActor << c.selectedPoly << " " << c.count << " " << c.shown;
    }
}
