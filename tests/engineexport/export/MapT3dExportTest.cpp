/*
 * Exports small hand-built maps as T3D text and checks the result both as raw text and through a
 * reader script that turns it back into plain lines. The tests build box brushes with a brush
 * actor each, export the map held by the fixture, then pick the reader's lines by prefix and
 * compare them with the vertices still in the map. Between them they cover which brushes are
 * written, how positions and texture axes are scaled with Y negated, how polys are turned or
 * split, and how names and failed writes are handled. Brushes go into whatever map the fixture
 * holds at that moment, so a test that needs its own material cache must replace the map before
 * adding any.
 */
#include "tests/engineexport/export/ExportFixture.h"

#include "Core/Vfs/Vfs.h"
#include "editor/map/EdMap.h"
#include "engine/resources/MaterialCache.h"
#include "tests/Support/SolidPng.h"
#include "tests/Support/TempFolder.h"

#include <cmath>
#include <sstream>
#include <sys/stat.h>

namespace {

// The line endings are part of the expected bytes: the first three lines end in a bare newline,
// the rest in CR LF. The text is compared exactly, so making them uniform would fail the test for
// an empty map.
const char kHead[] = "Begin Map\n"
                     "Begin Actor Class=LevelInfo Name=LevelInfo0\n"
                     "End Actor\n"
                     "Begin Actor Class=Brush Name=Brush0\r\n"
                     "\tMainScale=(SheerAxis=SHEER_ZX)\r\n"
                     "\tPostScale=(SheerAxis=SHEER_ZX)\r\n"
                     "\tBrush=Model'MyLevel.Brush'\r\n"
                     "\tName=Brush0\r\n"
                     "End Actor\r\n";
// Text units per map unit, about 40.650407; one map unit is written as that many units.
constexpr double kUnitScale = 1.0 / 0.0246;

class MapT3dExport : public MapExportTest {
protected:
    std::string Export()
    {
        return ExportToText([&](Stream& out) { return map->ExportT3d(out); });
    }

    // The reader's lines start with a word that tells their kind. A poly line gives link, texture
    // and flags first, with a dash for a value that is absent, as in "poly 0 rock 32 -".
    std::vector<std::string> Read(const std::string& bytes) { return ReadExport("t3d_read.py", "export.t3d", bytes); }

    // A CSG brush of the box faces (turned inside out when asked) with an
    // Engine::Brush actor of the operation.
    int32_t AddCsgBox(const Geom::Vec3& lo, const Geom::Vec3& hi, int32_t csgType, bool insideOut = false,
                      const char* material = nullptr)
    {
        int32_t b = map->AddBrush();
        EdBrush& brush = map->Brush(b);
        // Takes half the size and the centre: corners (0, 1, 2) and (2, 3, 4) give (1, 1, 1) and
        // (1, 2, 3).
        map->AddBoxPolys(brush, (hi - lo) * 0.5f, (lo + hi) * 0.5f,
                         material ? String::StringFromCStr(material) : String(), 0);
        for (EdPoly& poly : brush.polys) {
            if (insideOut)
                poly.Flip();
            // Poly bounds are refreshed after the flip and before the brush's own bounds, whose
            // centre then becomes the actor's origin below.
            poly.UpdateBounds();
        }
        brush.SetCsgOperation(csgType);
        brush.UpdateBounds();
        Core::Object* actor = AddActor("Engine::Brush", brush.bounds.Centre());
        // Brush and actor refer to each other: the actor by brush index, the brush by its actor
        // pointer.
        MapActors::SetInt(actor, "mapBrush", b);
        MapActors::SetInt(actor, "csgType", csgType);
        brush.actor = actor;
        return b;
    }

    // The vertex lines the reader must give back for the brush's polys.
    std::vector<std::string> MapVertices(int32_t b, bool reversed)
    {
        std::vector<std::string> lines;
        char text[128];
        for (const EdPoly& poly : map->Brush(b).polys)
            for (int32_t i = 0; i < poly.verts.Count(); i++) {
                // Reversed reads the corners from last to first while the polys keep their order.
                const Geom::Vec3& p = poly.verts[reversed ? poly.verts.Count() - 1 - i : i].pos;
                std::snprintf(text, sizeof text, "v %.6f %.6f %.6f", p.x, p.y, p.z);
                lines.push_back(text);
            }
        return lines;
    }
};

TEST_F(MapT3dExport, MapWithoutCsgBrushesWritesTheHeadOnly)
{
    // A brush actor on a brush that is not a CSG brush is no CSG brush.
    int32_t b = AddCsgBox({ 0, 0, 0 }, { 1, 1, 1 }, 2);
    // The actor and its csgType stay in place, so the cleared flag alone must keep the brush out
    // of the text.
    map->Brush(b).flags &= ~EdBrush::CsgBrush;
    EXPECT_EQ(Export(), std::string(kHead) + "End Map\r\n");
}

TEST_F(MapT3dExport, BrushesKeepTheirOperationLocationAndVertices)
{
    int32_t semisolid = AddCsgBox({ 0, 1, 2 }, { 2, 3, 4 }, 3, false, "rock");
    int32_t hint = AddCsgBox({ 5, 5, 5 }, { 6, 6, 6 }, 4);
    // The group name keeps this brush out; the nonsolid one below has the same operation, 4, and
    // is written. Numbering counts written brushes only, so the subtract brush, added third,
    // becomes Brush2.
    MapActors::SetName(map->Brush(hint).actor.Get(), "editor.group", Name::FromCStr("__auto_lighthint__"));
    // Centred on the origin, so its location is 0 and its vertices are plain multiples of the unit
    // scale.
    int32_t subtract = AddCsgBox({ -1, -1, -1 }, { 1, 1, 1 }, 5);
    // The centre is (8.25, -2.5, 0.75). Y scales to -101.63, is snapped down to -102 and only then
    // negated, giving 102; negating first would give 101.
    int32_t nonsolid = AddCsgBox({ 7, -3, 0.5f }, { 9.5f, -2, 1 }, 4);
    // A triangle inside the subtracted box with a corner at its location.
    Geom::Vec3 corners[3] = { { 0, 0, 0 }, { 0, 0, 1 }, { 0, 1, 0 } };
    // Its corner at the origin checks that negating a Y of zero does not print a minus sign.
    EdPoly triangle;
    triangle.Build(3, corners, EdPoly::kPlaneEpsilon);
    map->Brush(subtract).polys.Add(triangle);
    std::string text = Export();
    std::vector<std::string> lines = Read(text);
    // Centre (1, 2, 3): 40.650406 41, 81.300813 and 121.951219 snapped down.
    EXPECT_EQ(WithPrefix(lines, "brush "),
              (std::vector<std::string>{ "brush Brush1 CSG_Add 32 40.000000 -81.000000 121.000000",
                                         "brush Brush2 CSG_Subtract -1 0.000000 0.000000 0.000000",
                                         "brush Brush3 CSG_Add 8 335.000000 102.000000 30.000000" }));
    // Every poly of the semisolid brush carries its flag; links count up.
    std::vector<std::string> polys = WithPrefix(lines, "poly ");
    // Six box faces for each of the three written brushes, plus the triangle. Links start again at
    // 0 in each brush, so entry 6 is the subtract brush's first face.
    ASSERT_EQ(polys.size(), 19u);
    for (int32_t i = 0; i < 6; i++)
        EXPECT_EQ(polys[size_t(i)], "poly " + std::to_string(i) + " rock 32 -");
    EXPECT_EQ(polys[6], "poly 0 - - -");
    // The vertices come back in map units within the text's precision.
    std::vector<std::string> vertices = WithPrefix(lines, "v "), expected;
    // Same order as the brushes in the text, without the hint brush.
    for (int32_t b : { semisolid, subtract, nonsolid }) {
        std::vector<std::string> more = MapVertices(b, false);
        expected.insert(expected.end(), more.begin(), more.end());
    }
    ASSERT_EQ(vertices.size(), expected.size());
    for (size_t i = 0; i < vertices.size(); i++) {
        float ax, ay, az, bx, by, bz;
        ASSERT_EQ(std::sscanf(vertices[i].c_str(), "v %f %f %f", &ax, &ay, &az), 3);
        ASSERT_EQ(std::sscanf(expected[i].c_str(), "v %f %f %f", &bx, &by, &bz), 3);
        // Both sides were rounded to six decimals, so they may differ by one in the last digit;
        // the tolerance leaves room for that and for float parsing.
        EXPECT_NEAR(ax, bx, 2e-6) << i;
        EXPECT_NEAR(ay, by, 2e-6) << i;
        EXPECT_NEAR(az, bz, 2e-6) << i;
    }
    // Around a location of 0, a corner of the unit box is k units away; a
    // vertex at the location is three times +0.
    for (const char* line : { "-00040.650407,+00040.650407,-00040.650407", "+00000.000000,+00000.000000,+00000.000000",
                              "+00000.000000,+00000.000000,+00040.650407" })
        EXPECT_NE(text.find(std::string("\t\t\t\tVertex   ") + line + "\r\n"), std::string::npos) << line;
}

TEST_F(MapT3dExport, HollowBrushesAreWrittenTurnedAround)
{
    int32_t solid = AddCsgBox({ 0, 0, 0 }, { 2, 2, 2 }, 2);
    int32_t hollow = AddCsgBox({ 4, 0, 0 }, { 6, 2, 2 }, 2, true);
    EXPECT_FALSE(map->IsBrushHollow(solid));
    EXPECT_TRUE(map->IsBrushHollow(hollow));
    std::vector<std::string> lines = Read(Export());
    std::string name = map->Brush(hollow).actor->name.ToString().CStr();
    EXPECT_EQ(CountLogged("hollow csg brush found: " + name), 1);
    // Counted again without the name, to show that the solid brush was not reported as hollow.
    EXPECT_EQ(CountLogged("hollow csg brush found"), 1);
    // The hollow box's faces are stored flipped, so the export must give their corners in reverse.
    // Whole-number coordinates survive the scaling at six decimals, which lets the lines be
    // compared as exact text.
    std::vector<std::string> vertices = WithPrefix(lines, "v "), expected = MapVertices(solid, false),
                             reversed = MapVertices(hollow, true);
    expected.insert(expected.end(), reversed.begin(), reversed.end());
    EXPECT_EQ(vertices, expected);
}

TEST_F(MapT3dExport, TextureAxesCarryTheTextureSize)
{
    TempFolder folder;
    ASSERT_EQ(mkdir(folder.Path("textures").c_str(), 0700), 0);
    ASSERT_TRUE(WriteSolidPng(folder.Path("textures/brick.png"), 256, 128, { 128, 128, 128 }));
    ASSERT_TRUE(GetVfs()->Mount(folder.FolderString(), String(), String(), nullptr, false));
    Engine::MaterialCache cache;
    std::string text = "material brick { editor \"brick.png\" }\nmaterial lost { editor \"lost.png\" }\n";
    MemoryStream stream(text.data(), int32_t(text.size()));
    ASSERT_TRUE(cache.ParseFile(String::StringFromCStr("materials/test.mat"), &stream));
    // The map is built on the cache, so it has to be replaced before the brush and its materials
    // are added.
    map = RefPtr<EdMap>(new EdMap(&cache, nullptr));

    int32_t b = AddCsgBox({ 0, 0, 0 }, { 2, 2, 2 }, 2, false, "brick");
    // Its image file does not exist, so the expected size falls back to 128 by 128, as for the
    // index outside the table.
    map->Brush(b).polys[1].materialIndex = map->FindOrAddMaterial(String::StringFromCStr("lost"));
    map->Brush(b).polys[2].materialIndex = 77;   // outside the table
    for (EdPoly& poly : map->Brush(b).polys) {
        poly.texU = { 0.5f, 0.25f, 0 };
        poly.texV = { 0, 0.5f, -0.125f };
    }
    std::vector<std::string> lines = Read(Export());
    GetVfs()->Unmount(folder.FolderString());
    // The map is a fixture member and would outlive the local cache it points to, so it is
    // released here.
    map = nullptr;

    std::vector<std::string> u = WithPrefix(lines, "textureu "), v = WithPrefix(lines, "texturev ");
    ASSERT_EQ(u.size(), 6u);
    auto axis = [](double x, double y, double z, double size) {
        char text[128];
        // An axis is multiplied by the texture size and divided by the unit scale. For width 256
        // the factor is 6.2976, so U (0.5, 0.25, 0) becomes (3.1488, -1.5744, 0).
        double s = size / kUnitScale;
        std::snprintf(text, sizeof text, "%.6f %.6f %.6f", x * s, -y * s, z * s);
        return std::string(text);
    };
    for (size_t i = 0; i < 6; i++) {
        // Only polys 1 and 2 use the fallback size; the height is 128 either way, so the U axes
        // tell the two cases apart.
        double width = i == 0 || i > 2 ? 256 : 128, height = i == 0 || i > 2 ? 128 : 128;
        EXPECT_EQ(u[i], "textureu " + axis(0.5, 0.25, 0, width)) << i;
        EXPECT_EQ(v[i], "texturev " + axis(0, 0.5, -0.125, height)) << i;
    }
    EXPECT_EQ(WithPrefix(lines, "poly ")[2], "poly 2 - - -");
}

TEST_F(MapT3dExport, ConcavePolysAreWrittenAsConvexPieces)
{
    int32_t b = AddCsgBox({ 0, 0, 0 }, { 4, 4, 4 }, 2);
    // An L-shaped floor in place of the box's first face.
    Geom::Vec3 l[6] = { { 0, 0, 0 }, { 0, 4, 0 }, { 2, 4, 0 }, { 2, 2, 0 }, { 4, 2, 0 }, { 4, 0, 0 } };
    EdPoly floor;
    floor.Build(6, l, EdPoly::kPlaneEpsilon);
    floor.UpdateBounds();
    // Guards the premise: a convex floor would be written whole and show nothing about splitting.
    ASSERT_FALSE(floor.IsConvex(EdPoly::kPlaneEpsilon, 0.0f));
    // The pieces are counted on a copy, so the map receives the floor as it was built and the
    // export has to split it.
    EdPoly copy = floor;
    int32_t pieces = copy.Tessellate().Count();
    ASSERT_GT(pieces, 1);
    map->Brush(b).polys.Add(floor);
    std::vector<std::string> polys = WithPrefix(Read(Export()), "poly ");
    // The floor is added after the six box faces, so its pieces take the links from 6 upwards.
    ASSERT_EQ(polys.size(), size_t(6 + pieces));
    for (size_t i = 0; i < polys.size(); i++)
        EXPECT_EQ(polys[i], "poly " + std::to_string(i) + " - - -");
}

TEST_F(MapT3dExport, NamesStayOnTheirLine)
{
    int32_t b = AddCsgBox({ 0, 0, 0 }, { 1, 1, 1 }, 2, false, "two\nlines");
    // The literal holds a tab followed by "here". The tab and the line break in the material name
    // must each come out as one underscore, or the polygon's header would break apart.
    map->Brush(b).polys[0].item = Name::FromCStr("tab\there");
    std::string text = Export();
    EXPECT_NE(text.find("Begin Polygon Item=tab_here Texture=two_lines Link=0\r\n"), std::string::npos) << text;
    Read(text);
}

TEST_F(MapT3dExport, FailedWriteReturnsFalse)
{
    AddCsgBox({ 0, 0, 0 }, { 1, 1, 1 }, 2);
    // Both limits fall inside the fixed head, which is longer than 100 bytes, so the export fails
    // before it reaches the brush.
    for (int64_t limit : { int64_t(0), int64_t(100) }) {
        FailingStream out(limit);
        EXPECT_FALSE(map->ExportT3d(out));
    }
}

} // namespace
