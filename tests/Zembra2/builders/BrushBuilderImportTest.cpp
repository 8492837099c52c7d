// The .map import through the shipped import plug-in: its settings rows take
// the file and the scale, its Build imports into the open map as one "Paste"
// step. Small hand-written maps show each content rule and entity kind;
// generated maps are checked against a Python reading of the same rules.
#include "tests/Zembra2/builders/BrushBuilderFixture.h"

#include "Gui/BoxLayout.h"
#include "Gui/Edit.h"
#include "Gui/Label.h"
#include "engine/classes/EngineClasses.h"
#include "engine/map/MapInfo.h"
#include "engineexport/lightmap/LightmapBuilder.h"
#include "Core/Base/Half.h"
#include "tests/Support/OracleProcess.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

// A classic face line of the plane with outward normal along axis (0 x,
// 1 y, 2 z; sign by positive) at the given coordinate: the points run so
// that (p3 - p1) x (p2 - p1) points out of the brush.
std::string FaceLine(int axis, bool positive, int at, const char* material, int contents)
{
    int a = (axis + 1) % 3, b = (axis + 2) % 3;
    int p1[3] = { 0, 0, 0 };
    p1[axis] = at;
    int p2[3] = { p1[0], p1[1], p1[2] }, p3[3] = { p1[0], p1[1], p1[2] };
    // a x b is the positive axis: p3 - p1 along a and p2 - p1 along b.
    if (positive) {
        p3[a] += 64;
        p2[b] += 64;
    } else {
        p3[b] += 64;
        p2[a] += 64;
    }
    char line[256];
    std::snprintf(line, sizeof line, "( %d %d %d ) ( %d %d %d ) ( %d %d %d ) %s 0 0 0 1 1 %d 0 0\n", p1[0], p1[1],
                  p1[2], p2[0], p2[1], p2[2], p3[0], p3[1], p3[2], material, contents);
    return line;
}

// The box lo..hi as a brush block; the first face gets firstContents.
std::string Box(int lo, int hi, const char* material = "base/wall", int firstContents = 0, int contents = 0)
{
    std::string text = "{\n";
    for (int axis = 0; axis < 3; axis++) {
        text += FaceLine(axis, true, hi, material, axis == 0 ? firstContents : contents);
        text += FaceLine(axis, false, lo, material, contents);
    }
    return text + "}\n";
}

// The box lo..hi on each axis as a brush block; faces[2 * axis] is the
// material of the face towards +axis, faces[2 * axis + 1] towards -axis.
std::string Cuboid(const int lo[3], const int hi[3], const char* const faces[6])
{
    std::string text = "{\n";
    for (int axis = 0; axis < 3; axis++) {
        text += FaceLine(axis, true, hi[axis], faces[2 * axis], 0);
        text += FaceLine(axis, false, lo[axis], faces[2 * axis + 1], 0);
    }
    return text + "}\n";
}

// A patch block of rows x perRow points, point i at (i, row, i + row * perRow).
std::string Patch(int rows, int perRow, const char* material = "base/floor")
{
    std::string text = "{\npatchDef2\n{\n" + std::string(material) + "\n( " + std::to_string(rows) + " " +
                       std::to_string(perRow) +
                       " 0 0 0 )\n(\n";
    for (int r = 0; r < rows; r++) {
        text += "( ";
        for (int c = 0; c < perRow; c++)
            text += "( " + std::to_string(c * 16) + " " + std::to_string(r * 16) + " " +
                    std::to_string(r * perRow + c) + " 0 0 ) ";
        text += ")\n";
    }
    return text + ")\n}\n}\n";
}

// A room 0..x, 0..y, 0..z inside, sealed by six slabs 32 units thick.
std::string SealedRoom(int x, int y, int z)
{
    const char* const wall[6] = { "base/wall", "base/wall", "base/wall", "base/wall", "base/wall", "base/wall" };
    struct Slab { int lo[3], hi[3]; };
    const Slab slabs[] = {
        { { -32, -32, -32 }, { 0, y + 32, z + 32 } }, { { x, -32, -32 }, { x + 32, y + 32, z + 32 } },
        { { 0, -32, -32 }, { x, 0, z + 32 } },        { { 0, y, -32 }, { x, y + 32, z + 32 } },
        { { 0, 0, -32 }, { x, y, 0 } },               { { 0, 0, z }, { x, y, z + 32 } },
    };
    std::string text;
    for (const Slab& slab : slabs)
        text += Cuboid(slab.lo, slab.hi, wall);
    return text;
}

std::string Entity(const std::string& body) { return "{\n" + body + "}\n"; }
std::string World(const std::string& brushes) { return Entity("\"classname\" \"worldspawn\"\n" + brushes); }

} // namespace

class BrushBuilderImportTest : public BrushBuilderTest {
protected:
    void SetUp() override
    {
        BrushBuilderTest::SetUp();
        ASSERT_TRUE(ScanWith({ "InitPlugins.script", "QuakeMapImport.script" }, GAME_PLUGINS_DIR)) << LogText();
        panel = RefPtr<VertLayout>(new VertLayout(4, 4));
        host->SetGuiParent(panel.Get());
        host->InitGui(IndexOf("QuakeMapImport"));
        ASSERT_EQ(panel->GetChildCount(), 6);
        firstBrush = map->brushes.Count();
    }
    void TearDown() override
    {
        panel->DeleteChildren();
        BrushBuilderTest::TearDown();
    }

    void SetRow(int row, const std::string& text)
    {
        static_cast<Edit*>(panel->GetChild(row)->GetChild(1))->SetText(String::StringFromCStr(text.c_str()));
    }

    // Imports the file through the plug-in's settings; a scale of 0 leaves
    // the scale row as the plug-in set it.
    void ImportFile(const std::string& path, float scale = 1.0f)
    {
        SetRow(0, path);
        if (scale > 0) {
            char text[32];
            std::snprintf(text, sizeof text, "%g", double(scale));
            SetRow(4, text);
        }
        Build("QuakeMapImport");
    }

    void ImportText(const std::string& mapText, float scale = 1.0f)
    {
        ASSERT_TRUE(TempFolder::WriteText(folder.Path("test.map"), mapText));
        ImportFile(folder.Path("test.map"), scale);
    }

    void FreshMap()
    {
        map = RefPtr<EdMap>(new EdMap(nullptr, nullptr));
        firstBrush = map->brushes.Count();
    }

    int32_t ImportedBrushes() const { return map->brushes.Count() - firstBrush; }

    // The drawn polygons of the world (the patches' brush and the CSG world)
    // whose material is a "common/" tool material, by brush and material.
    std::string VisibleToolPolygons() const
    {
        std::string visible;
        for (int32_t b = 0; b < 2 && b < map->brushes.Count(); b++)
            for (const EdPoly& poly : map->Brush(b).polys) {
                if (poly.verts.Count() == 0 || (poly.flags & (EdPoly::Invisible | EdPoly::Flag49)))
                    continue;
                if (poly.materialIndex >= 0 && poly.materialIndex < map->materials.Count() &&
                    map->materials.KeyAt(poly.materialIndex).StartsWithCStr("common/"))
                    visible += "brush " + std::to_string(b) + " " + map->materials.KeyAt(poly.materialIndex).CStr() +
                               (poly.IsPatch() ? " (patch)\n" : "\n");
            }
        return visible;
    }
    int32_t CsgTypeOf(int32_t imported) const
    {
        return MapActors::GetCsgType(map->Brush(firstBrush + imported).actor.Get());
    }

    // What the Python reading predicts, in its order and format.
    std::string Described() const
    {
        std::string text;
        char line[96];
        for (int32_t b = firstBrush; b < map->brushes.Count(); b++) {
            std::snprintf(line, sizeof line, "brush %d %d\n", MapActors::GetCsgType(map->Brush(b).actor.Get()),
                          map->Brush(b).polys.Count());
            text += line;
        }
        for (const EdPoly& poly : map->Brush(0).polys) {
            std::snprintf(line, sizeof line, "patch %d %d\n", poly.patchWidth, poly.verts.Count());
            text += line;
        }
        for (Core::Object* actor : ActorsOf("Engine::Light")) {
            std::snprintf(line, sizeof line, "light %.9g %d\n", double(static_cast<Engine::Light*>(actor)->lightIntensity),
                          (MapActors::GetEditorFlags(actor) & 4) ? 1 : 0);
            text += line;
        }
        for (Core::Object* actor : ActorsOf("Engine::PlayerStart")) {
            std::snprintf(line, sizeof line, "start %.9g\n", double(MapActors::GetVec3(actor, "angles").x));
            text += line;
        }
        for (Core::Object* actor : ActorsOf("DummyActor")) {
            std::snprintf(line, sizeof line, "dummy %d\n", (MapActors::GetEditorFlags(actor) & 4) ? 1 : 0);
            text += line;
        }
        return text;
    }

    RefPtr<VertLayout> panel;
    int32_t firstBrush = 0;
};

TEST_P(BrushBuilderImportTest, ASolidBoxBecomesOneCsgBrushAndTheWorldIsRebuiltHollow)
{
    ImportText(World(Box(0, 64)));
    ASSERT_EQ(ImportedBrushes(), 1) << LogText();
    const EdBrush& brush = map->Brush(firstBrush);
    EXPECT_TRUE(brush.IsCsgBrush());
    EXPECT_EQ(brush.polys.Count(), 6);
    EXPECT_EQ(CsgTypeOf(0), 2);
    EXPECT_EQ(MapActors::GetBrushIndex(brush.actor.Get()), firstBrush);
    for (const EdPoly& poly : brush.polys)
        EXPECT_TRUE(poly.flags & EdPoly::UvMatrix);
    EXPECT_EQ(map->selection.Count(), 0) << "nothing stays selected";
    EXPECT_TRUE(ActorsOf("DummyActor").empty());
    EXPECT_EQ(MapActors::GetInt(map->FindMapInfo(), "csgWorldInit", -1), 2);
    // The rebuilt CSG world starts a new undo history.
    EXPECT_GT(map->Brush(1).polys.Count(), 0) << "the CSG world was rebuilt";
    EXPECT_FALSE(map->CanUndo());
}

// The import rebuilds the CSG world, which empties the undo history with the
// edits made before it; the panel says so before the user builds.
TEST_P(BrushBuilderImportTest, PanelWarnsThatTheImportClearsUndo)
{
    const Label* caption = static_cast<const Label*>(panel->GetChild(0)->GetChild(0));
    EXPECT_NE(std::string(caption->text.CStr()).find("(clears undo)"), std::string::npos) << caption->text.CStr();
    const Geom::Vec3 quad[4] = { { 0, 0, 300 }, { 8, 0, 300 }, { 8, 8, 300 }, { 0, 8, 300 } };
    EdPoly poly;
    ASSERT_TRUE(poly.Build(4, quad, 1.0f / 1152.0f));
    ASSERT_TRUE(map->AddPoly(0, poly, true));
    ASSERT_TRUE(map->CanUndo());
    ImportText(World(Box(0, 64)));
    EXPECT_FALSE(map->CanUndo()) << "what the label warned of";
}

TEST_P(BrushBuilderImportTest, ContentsAndEntityClassesDecideWhatABrushBecomes)
{
    struct Case {
        const char* what;
        std::string map;
        std::vector<int32_t> csgTypes;
        int32_t patches;
    };
    const Case cases[] = {
        { "a non-solid face", World(Box(0, 64, "base/wall", 0x20)), { 4 }, 0 },
        { "detail faces", World(Box(0, 64, "base/wall", 0x8000000, 0x8000000)), { 3 }, 0 },
        { "other bits only", World(Box(0, 64, "base/wall", 0x100)), {}, 0 },
        { "func_detail", World("") + Entity("\"classname\" \"func_detail\"\n" + Box(0, 64)), { 3 }, 0 },
        { "func_wall", World("") + Entity("\"classname\" \"func_wall\"\n" + Box(0, 64)), { 3 }, 0 },
        { "func_group", World("") + Entity("\"classname\" \"func_group\"\n" + Box(0, 64)), { 2 }, 0 },
        { "Group", World("") + Entity("\"classname\" \"Group\"\n" + Box(0, 64)), { 2 }, 0 },
        { "another brush entity", World(Box(0, 64)) + Entity("\"classname\" \"func_door\"\n" + Box(100, 164)), { 2 }, 0 },
        { "clip brush with a patch", World(Box(0, 64, "common/clip") + Patch(3, 3)), {}, 1 },
        { "world first, then groups", Entity("\"classname\" \"func_group\"\n" + Box(0, 64, "base/wall", 0x20)) +
                                          World(Box(100, 164)), { 2, 4 }, 0 },
    };
    for (const Case& c : cases) {
        FreshMap();
        int32_t polysBefore = PolyCount();
        ImportText(c.map);
        ASSERT_EQ(ImportedBrushes(), int32_t(c.csgTypes.size())) << c.what << "\n" << LogText();
        for (size_t i = 0; i < c.csgTypes.size(); i++)
            EXPECT_EQ(CsgTypeOf(int32_t(i)), c.csgTypes[i]) << c.what;
        EXPECT_EQ(PolyCount() - polysBefore, c.patches) << c.what;
    }
}

// A sealed room 0..256 with walls 16 thick, the top face of its floor
// "common/nodraw", a "common/botclip" box and a "common/missileclip" box
// inside, a detail brush of five "common/clip" faces and one drawn face, and
// a "common/caulk" patch and a player start: the clip boxes leave nothing in
// the world, the nodraw face stays in the world but is not drawn, of the
// detail brush only its drawn face is drawn, and the patch is not drawn.
TEST_P(BrushBuilderImportTest, ToolMaterialsOfSealedRoomAreNotDrawnWorld)
{
    const char* const wall[6] = { "base/wall", "base/wall", "base/wall", "base/wall", "base/wall", "base/wall" };
    const char* const floor[6] = { "base/wall", "base/wall", "base/wall", "base/wall", "common/nodraw", "base/wall" };
    const char* const botclip[6] = { "common/botclip", "common/botclip", "common/botclip",
                                     "common/botclip", "common/botclip", "common/botclip" };
    const char* const missileclip[6] = { "common/missileclip", "common/missileclip", "common/missileclip",
                                         "common/missileclip", "common/missileclip", "common/missileclip" };
    struct Slab { int lo[3], hi[3]; const char* const* faces; };
    const Slab slabs[] = {
        { { -16, -16, -16 }, { 0, 272, 272 }, wall },   { { 256, -16, -16 }, { 272, 272, 272 }, wall },
        { { 0, -16, -16 }, { 256, 0, 272 }, wall },     { { 0, 256, -16 }, { 256, 272, 272 }, wall },
        { { 0, 0, -16 }, { 256, 256, 0 }, floor },      { { 0, 0, 256 }, { 256, 256, 272 }, wall },
        { { 64, 64, 0 }, { 128, 128, 64 }, botclip },   { { 160, 160, 0 }, { 224, 224, 64 }, missileclip },
    };
    std::string brushes;
    for (const Slab& slab : slabs)
        brushes += Cuboid(slab.lo, slab.hi, slab.faces);
    const char* const detailFaces[6] = { "common/clip", "common/clip", "common/clip",
                                         "common/clip", "base/trim", "common/clip" };
    const int detailLo[3] = { 32, 192, 0 }, detailHi[3] = { 64, 224, 32 };
    ImportText(World(brushes + Patch(3, 3, "common/caulk")) +
               Entity("\"classname\" \"func_detail\"\n" + Cuboid(detailLo, detailHi, detailFaces)) +
               Entity("\"classname\" \"info_player_start\"\n\"origin\" \"32 32 128\"\n"));
    EXPECT_EQ(ImportedBrushes(), 7) << "the clip boxes are not brushes, the detail brush is\n" << LogText();

    int32_t nodraw = -1, botclipIndex = -1, missileIndex = -1;
    for (int32_t i = 0; i < map->materials.Count(); i++) {
        const String& name = map->materials.KeyAt(i);
        nodraw = name.EqualsCStr("common/nodraw") ? i : nodraw;
        botclipIndex = name.EqualsCStr("common/botclip") ? i : botclipIndex;
        missileIndex = name.EqualsCStr("common/missileclip") ? i : missileIndex;
    }
    ASSERT_GE(nodraw, 0);
    int32_t nodrawFaces = 0, drawn = 0;
    for (const EdPoly& poly : map->Brush(1).polys) {
        if (poly.verts.Count() == 0 || (poly.flags & EdPoly::Flag49))
            continue;
        EXPECT_NE(poly.materialIndex, botclipIndex) << "no bot clip polygon in the CSG world";
        EXPECT_NE(poly.materialIndex, missileIndex) << "no missile clip polygon in the CSG world";
        if (poly.materialIndex == nodraw) {
            nodrawFaces++;
            EXPECT_TRUE(poly.flags & EdPoly::Invisible) << "a nodraw face is not drawn";
        } else if (!(poly.flags & EdPoly::Invisible)) {
            drawn++;
        }
    }
    EXPECT_GE(nodrawFaces, 1) << "the floor's top stays in the world";
    EXPECT_GE(drawn, 5) << "the other inner faces of the room are drawn\n" << LogText();
    EXPECT_EQ(VisibleToolPolygons(), "") << "no tool face of any brush is drawn";
    int32_t trim = -1;
    for (int32_t i = 0; i < map->materials.Count(); i++)
        trim = map->materials.KeyAt(i).EqualsCStr("base/trim") ? i : trim;
    int32_t trimDrawn = 0;
    for (const EdPoly& poly : map->Brush(1).polys)
        trimDrawn += poly.verts.Count() > 0 && poly.materialIndex == trim && !(poly.flags & EdPoly::Invisible) ? 1 : 0;
    EXPECT_GE(trimDrawn, 1) << "the detail brush's own drawn face is drawn";
}

TEST_P(BrushBuilderImportTest, PointEntitiesBecomePlayerStartsLightsAndPlaceholders)
{
    std::string text = World(Box(0, 64) + Patch(3, 5)) +
                       Entity("\"classname\" \"info_player_start\"\n\"origin\" \"8 16 24\"\n\"angle\" \"90\"\n") +
                       Entity("\"classname\" \"light\"\n\"origin\" \"32 32 32\"\n\"light\" \"300\"\n") +
                       Entity("\"classname\" \"Light\"\n\"origin\" \"0 0 0\"\n\"intensity\" \"5\"\n"
                              "\"color\" \"1 0 0\"\n\"_color\" \"0.2 1.5 -1\"\n") +
                       Entity("\"classname\" \"target_speaker\"\n\"origin\" \"2 4 6\"\n\"noflood\" \"1\"\n") +
                       Entity("\"classname\" \"func_door\"\n");
    ImportText(text, 2.0f);

    std::vector<Core::Object*> starts = ActorsOf("Engine::PlayerStart");
    ASSERT_EQ(starts.size(), 1u) << LogText();
    EXPECT_EQ(MapActors::GetVec3(starts[0], "angles").x, 90.0f);
    EXPECT_EQ(MapActors::GetVec3(starts[0], "origin").z, 12.0f) << "positions come divided by the scale";

    std::vector<Core::Object*> lights = ActorsOf("Engine::Light");
    ASSERT_EQ(lights.size(), 2u);
    auto* white = static_cast<Engine::Light*>(lights[0]);
    EXPECT_EQ(white->lightIntensity, 150.0f);
    EXPECT_EQ(white->lightColor.r, 255);
    EXPECT_EQ(white->lightColor.g, 255);
    EXPECT_EQ(white->lightColor.b, 255);
    EXPECT_EQ(white->lightColor.a, 255);
    auto* coloured = static_cast<Engine::Light*>(lights[1]);
    EXPECT_EQ(coloured->lightIntensity, 2.5f);
    EXPECT_EQ(coloured->lightColor.r, 51) << "\"_color\" wins over \"color\"";
    EXPECT_EQ(coloured->lightColor.g, 255);
    EXPECT_EQ(coloured->lightColor.b, 0);

    std::vector<Core::Object*> dummies = ActorsOf("DummyActor");
    ASSERT_EQ(dummies.size(), 1u) << "the brush entity without an origin makes no actor";
    EXPECT_EQ(MapActors::GetVec3(dummies[0], "origin").x, 1.0f);
    EXPECT_EQ(MapActors::GetEditorFlags(dummies[0]) & 4u, 4u);
    EXPECT_EQ(MapActors::GetEditorFlags(lights[0]) & 4u, 0u);

    // The patch: 15 control points in the reader's order, rows of 5.
    ASSERT_EQ(PolyCount(), 1);
    const EdPoly& patch = map->Brush(0).polys[0];
    EXPECT_EQ(patch.patchWidth, 5);
    ASSERT_EQ(patch.verts.Count(), 15);
    for (int32_t i = 0; i < 15; i++)
        EXPECT_EQ(patch.verts[i].pos.z, float(i) / 2.0f) << "point " << i;
}

namespace {

// The map's bake at a coarse texel and a short final gather, run here.
std::unique_ptr<LightmapBuilder> BakeMap(EdMap& map)
{
    LightmapSettings settings;
    settings.luxelSize = 0.5f;
    settings.indirectSamples = 64;
    auto builder = std::make_unique<LightmapBuilder>(settings);
    map.PrepareLightmapInput(*builder);
    builder->SmoothNormals();
    EXPECT_TRUE(builder->Build(false, false));
    return builder;
}

} // namespace

// Imported lights reach only as far as they still change a stored texel: the
// bake with the reach differs from the bake with unlimited lights by less
// than one 8-bit step in the colour atlases.
TEST_P(BrushBuilderImportTest, ImportedLightsReachAsFarAsTheyChangeTheBake)
{
    // A long room, 1024 x 256 x 128 inside, at scale 16.
    std::string text = World(SealedRoom(1024, 256, 128));
    struct Light { const char* origin; const char* value; const char* colour; };
    // The last, white light sits one unit before the end wall: the ring
    // one unit around the wall's point nearest to it takes about 1.8, where
    // a stored texel changes most per unit of light.
    const Light lights[] = { { "64 128 64", "2", "1 0.5 0.25" },
                             { "512 64 96", "10", "1 0.5 0.25" },
                             { "960 200 32", "40", "1 0.5 0.25" },
                             { "1008 128 64", "81.5", "1 1 1" } };
    for (const Light& light : lights)
        text += Entity(std::string("\"classname\" \"light\"\n\"origin\" \"") + light.origin + "\"\n\"light\" \"" +
                       light.value + "\"\n\"_color\" \"" + light.colour + "\"\n");
    ImportText(text, 16.0f);

    std::vector<Core::Object*> actors = ActorsOf("Engine::Light");
    ASSERT_EQ(actors.size(), 4u) << LogText();
    // The second light moves in front of that ring so that the ring lies
    // just beyond its reach: where cutting it off changes the most.
    auto* across = static_cast<Engine::Light*>(actors[1]);
    float reach = across->lightRadius;
    ASSERT_GT(reach, 1.0f);
    across->origin = { 64.0f - std::sqrt(reach * reach - 1.0f), 8.0f, 4.0f };
    for (Core::Object* actor : actors) {
        auto* light = static_cast<Engine::Light*>(actor);
        EXPECT_FALSE(light->linearFalloff) << "the radius only cuts the inverse-square falloff off";
        EXPECT_GT(light->lightRadius, 1.0f);
        EXPECT_LT(light->lightRadius, 64.0f) << "each reach ends inside the room, 64 long";
    }

    std::unique_ptr<LightmapBuilder> reached = BakeMap(*map);
    for (Core::Object* actor : actors)
        static_cast<Engine::Light*>(actor)->lightRadius = 0;
    std::unique_ptr<LightmapBuilder> unlimited = BakeMap(*map);

    float largest = 0, brightest = 0;
    for (int32_t base = 0; base < 2; base++) {
        const AtlasSet& a = reached->atlasSets[base];
        const AtlasSet& b = unlimited->atlasSets[base];
        ASSERT_EQ(a.pages.Count(), b.pages.Count());
        for (int32_t p = 0; p < a.pages.Count(); p++) {
            const auto& pa = a.pages[p].texels;
            const auto& pb = b.pages[p].texels;
            ASSERT_EQ(pa.width, pb.width);
            ASSERT_EQ(pa.height, pb.height);
            for (int32_t y = 0; y < pa.height; y++)
                for (int32_t x = 0; x < pa.width; x++) {
                    const Image::HalfRgba& ta = pa.Row(y)[x];
                    const Image::HalfRgba& tb = pb.Row(y)[x];
                    for (auto channel : { &Image::HalfRgba::r, &Image::HalfRgba::g, &Image::HalfRgba::b }) {
                        float va = HalfToFloat(ta.*channel), vb = HalfToFloat(tb.*channel);
                        largest = std::max(largest, std::fabs(va - vb));
                        brightest = std::max(brightest, vb);
                    }
                }
        }
    }
    ASSERT_GT(reached->atlasSets[0].pages.Count(), 0) << LogText();
    EXPECT_GT(brightest, 0.1f) << "the room is lit";
    EXPECT_LT(largest * 255.0f, 1.0f) << "largest difference in 8-bit steps";
}

// At the plug-in's default scale a level has the engine's size, and a bake
// lays its texels as densely as the level's own game does: one texel on 16
// map units at the fast preset, on 8 at the full one. A room 1024 x 512 x
// 256 inside has 1,835,008 square units of wall, so 7,168 texels at the fast
// preset, plus the texels on the charts' edges.
TEST_P(BrushBuilderImportTest, TheDefaultScaleGivesTheLevelsOwnTexelDensity)
{
    std::string text = World(SealedRoom(1024, 512, 256)) + Entity("\"classname\" \"light\"\n\"origin\" \"512 256 128\"\n\"light\" \"300\"\n");
    ImportText(text, 0.0f);
    ASSERT_EQ(ImportedBrushes(), 6) << LogText();
    Geom::Box3 bounds;
    for (int32_t b = firstBrush; b < map->brushes.Count(); b++)
        bounds.Add(map->Brush(b).bounds);
    const float perUnit = kQuakeMapUnitsPerWorldUnit;
    ASSERT_EQ(bounds.maxv.x - bounds.minv.x, 1088.0f / perUnit) << "the level at the engine's size";
    EXPECT_EQ(kQuakeMapUnitsPerWorldUnit, 32.0f);

    struct Case { LightmapPreset preset; double mapUnitsPerTexel; };
    for (const Case& c : { Case{ LightmapPreset::Fast, 16.0 }, Case{ LightmapPreset::Full, 8.0 } }) {
        LightmapSettings settings = MakeLightmapPreset(c.preset, nullptr);
        settings.indirectSamples = 0;
        settings.flags |= kLightmapKeepGroups;
        LightmapBuilder builder(settings);
        map->PrepareLightmapInput(builder);
        builder.SmoothNormals();
        ASSERT_TRUE(builder.Build(false, false));
        int64_t covered = 0;
        for (const RefPtr<LightmapGroup>& group : builder.groups)
            for (int32_t y = 0; y < group->height; y++)
                for (int32_t x = 0; x < group->width; x++)
                    covered += group->Covered(x, y) ? 1 : 0;
        double area = 2.0 * (1024.0 * 512 + 1024.0 * 256 + 512.0 * 256);
        double rule = area / (c.mapUnitsPerTexel * c.mapUnitsPerTexel);
        EXPECT_GE(double(covered), rule) << c.mapUnitsPerTexel;
        EXPECT_LE(double(covered), 1.15 * rule) << c.mapUnitsPerTexel;
    }
}

TEST_P(BrushBuilderImportTest, FailuresLeaveTheMapAsItWas)
{
    int32_t steps = map->GetState()->position;
    ImportFile(folder.Path("missing.map"));
    EXPECT_EQ(CountLogged("failed to open: " + folder.Path("missing.map")), 1);
    ImportText(Entity("\"classname\" \"func_group\"\n" + Box(0, 64)));
    EXPECT_EQ(CountLogged("no worldspawn"), 1);
    ImportText(World(Box(0, 64)) + "{ \"classname\" ");
    EXPECT_GT(s_log.size(), 0u) << "the reader says why";
    EXPECT_EQ(map->GetState()->position, steps);
    EXPECT_EQ(ImportedBrushes(), 0);
    EXPECT_EQ(MapActors::GetInt(map->FindMapInfo(), "csgWorldInit", -1), 0);

    // Outside a Build there is no map to import into.
    s_log.clear();
    host->ImportQuakeMap(folder.PathString("test.map"), String(), String(), String(), 0, 1.0f, 64);
    EXPECT_EQ(CountLogged("no mapref"), 1);
}

TEST_P(BrushBuilderImportTest, GeneratedMapsImportAsThePythonReadingPredicts)
{
    for (int seed = 1; seed <= 6; seed++) {
        FreshMap();
        std::string mapPath = folder.Path("generated.map");
        std::string command = std::string(PYTHON3) + " " + QMAP_GENERATOR + " " + std::to_string(seed) + " " + mapPath;
        ASSERT_EQ(std::system(command.c_str()), 0);
        float scale = seed % 2 ? 1.0f : 4.0f;
        ImportFile(mapPath, scale);
        std::string predicted = OracleProcess::Run(std::string(PYTHON3) + " " + IMPORT_MODEL + " " + mapPath + " " +
                                                   std::to_string(scale) + " common/clip,common/playerclip");
        ASSERT_FALSE(predicted.empty()) << "seed " << seed;
        EXPECT_EQ(Described(), predicted) << "seed " << seed << "\n" << LogText();
    }
}

// An import that would not fit in the memory there is says so and builds
// nothing; with room the same map imports. The room is set small here so a
// generated map counts as an absurd one.
TEST_P(BrushBuilderImportTest, AnImportThatWouldNotFitIsRefusedBeforeItStarts)
{
    std::string mapPath = folder.Path("generated.map");
    std::string command = std::string(PYTHON3) + " " + QMAP_GENERATOR + " 3 " + mapPath;
    ASSERT_EQ(std::system(command.c_str()), 0);
    int32_t steps = map->GetState()->position;
    host->importMemoryLimit = 64 * 1024;
    ImportFile(mapPath);
    host->importMemoryLimit = 0;
    EXPECT_EQ(CountLogged("not imported: "), 1) << LogText();
    EXPECT_EQ(map->GetState()->position, steps);
    EXPECT_EQ(ImportedBrushes(), 0);
    ImportFile(mapPath);
    EXPECT_GT(ImportedBrushes(), 0) << LogText();
    EXPECT_EQ(CountLogged("not imported: "), 0) << "each Build starts a fresh log";
}

INSTANTIATE_TEST_SUITE_P(Modes, BrushBuilderImportTest, ::testing::Bool(), ModeName);

// `make test-real-maps`: every .map source of a game package imported into a
// headless map, against the Python reading; skipped unless
// QMAP_REAL_MAPS_DIR names the extracted folder. Prints the figures.
class BrushBuilderRealMaps : public BrushBuilderImportTest {
protected:
    // The counts of a description: CSG brushes by type (add, semisolid,
    // non-solid), patches, lights, player starts and placeholders, and the
    // polygons of all brushes.
    struct Counts {
        int64_t values[8] = {};
        bool operator==(const Counts& other) const { return std::equal(values, values + 8, other.values); }
    };
    static Counts Count(const std::string& description)
    {
        Counts counts;
        std::istringstream lines(description);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string kind;
            int64_t a = 0, b = 0;
            words >> kind >> a >> b;
            if (kind == "brush" && a >= 2 && a <= 4) {
                counts.values[a - 2]++;
                counts.values[7] += b;
            }
            int32_t slot = kind == "patch" ? 3 : kind == "light" ? 4 : kind == "start" ? 5 : kind == "dummy" ? 6 : -1;
            if (slot >= 0)
                counts.values[slot]++;
        }
        return counts;
    }
    static std::string Text(const Counts& c)
    {
        char text[160];
        std::snprintf(text, sizeof text, "brushes %lld/%lld/%lld patches %lld lights %lld starts %lld dummies %lld",
                      (long long)c.values[0], (long long)c.values[1], (long long)c.values[2], (long long)c.values[3],
                      (long long)c.values[4], (long long)c.values[5], (long long)c.values[6]);
        return text;
    }
};

TEST_P(BrushBuilderRealMaps, EveryFileImportsWithTheCountsOfThePythonReading)
{
    const char* root = std::getenv("QMAP_REAL_MAPS_DIR");
    if (root == nullptr)
        GTEST_SKIP() << "QMAP_REAL_MAPS_DIR is not set (make test-real-maps sets it)";
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file() && entry.path().extension() == ".map")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    int32_t compared = 0, unparsed = 0, polygonsDiffer = 0, portalErrors = 0;
    Counts total;
    double importSeconds = 0;
    for (const std::filesystem::path& path : files) {
        FreshMap();
        auto start = std::chrono::steady_clock::now();
        host->map = map.Get();
        host->ImportQuakeMap(String::StringFromCStr(path.c_str()), String(), String(),
                             String::StringFromCStr("common/clip,common/playerclip"), 0, 1.0f, 64);
        host->map = nullptr;
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        importSeconds += seconds;
        Counts got = Count(Described());
        for (int i = 0; i < 8; i++)
            total.values[i] += got.values[i];
        std::string predicted = OracleProcess::Run(std::string(PYTHON3) + " " + IMPORT_MODEL + " '" + path.string() +
                                                   "' 1 common/clip,common/playerclip");
        ASSERT_FALSE(predicted.empty()) << path;
        std::printf("%s: %s, %.2f s\n", path.filename().c_str(), Text(got).c_str(), seconds);
        EXPECT_EQ(VisibleToolPolygons(), "") << path << ": a tool face is drawn";
        // Portalized (every leaf seeing every other, so no flow runs): no
        // portal may be left without a side.
        s_log.clear();
        map->BuildBsp(false, false, true);
        for (const std::string& line : s_log) {
            bool error = line.find("not assigned!") != std::string::npos ||
                         line.find("don't match any side") != std::string::npos;
            if (error || line.find("best plane") != std::string::npos || line.find("  vert ") != std::string::npos)
                std::printf("%s: %s\n", path.filename().c_str(), line.c_str());
            portalErrors += error ? 1 : 0;
        }
        if (predicted == "unparsed\n") {
            unparsed++;
            continue;
        }
        compared++;
        Counts want = predicted == "none\n" ? Counts() : Count(predicted);
        // The polygons of each face come from the reader, whose own tests
        // hold them; here they are only counted.
        polygonsDiffer += got.values[7] != want.values[7] ? 1 : 0;
        got.values[7] = want.values[7] = 0;
        EXPECT_EQ(Text(got), Text(want)) << path;
    }
    std::printf("real maps: %zu files, %d compared with the Python reading (%d with other polygon totals), "
                "%d in forms it cannot parse; %s imported in %.1f s\n",
                files.size(), compared, polygonsDiffer, unparsed, Text(total).c_str(), importSeconds);
    EXPECT_EQ(portalErrors, 0) << "portals without a side (the lines above)";
}

INSTANTIATE_TEST_SUITE_P(Interpreter, BrushBuilderRealMaps, ::testing::Values(false), ModeName);
