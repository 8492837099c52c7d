// The whole export: the written ".cmap" read back by a Python reader
// (zlib, struct, numpy) at compression levels 0, 9 and 11 and checked
// against the map's polygons; maps too small to compile; the open map left
// as it was by the final merge and by the angle conversion.
#include "Core/IO/MemoryStream.h"
#include "Geom/Polygon.h"
#include "engine/map/MapFile.h"
#include "engine/resources/Material.h"
#include "tests/Support/OracleProcess.h"
#include "tests/editor/map/EdMapFixture.h"

#include <map>
#include <sstream>
#include <string>

namespace {

class ExportCompiledMapTest : public EdMapTest {
protected:
    // Box faces into a brush, in one undo step, with the given material
    // and extra flags on every third face.
    void AddBox(int32_t brush, const Geom::Vec3& lo, const Geom::Vec3& hi, const char* material, uint64_t flags)
    {
        EdBrush scratch;
        map->AddBoxPolys(scratch, (hi - lo) * 0.5f, (lo + hi) * 0.5f, String::StringFromCStr(material), 0);
        map->BeginUndoGroup(String::StringFromCStr("Add poly"));
        for (int32_t i = 0; i < scratch.polys.Count(); i++) {
            EdPoly poly = scratch.polys[i];
            if (i % 3 == 0)
                poly.flags |= flags;
            map->AddPoly(brush, poly, false);
        }
        map->EndUndoGroup();
    }

    // The polygons each brush model is compiled from: the polygon brush and
    // the CSG world together for model 0, then every brush on its own.
    std::vector<std::vector<const EdPoly*>> ModelSources() const
    {
        std::vector<std::vector<const EdPoly*>> models;
        for (int32_t j = 0; j < map->brushes.Count(); j++) {
            std::vector<const EdPoly*> list;
            for (int32_t b : j == 0 ? std::vector<int32_t>{ 0, 1 } : std::vector<int32_t>{ j })
                for (const EdPoly& poly : map->Brush(b).polys)
                    if (poly.verts.Count() >= 3 && (poly.flags & EdPoly::Hint) == 0)
                        list.push_back(&poly);
            models.push_back(list);
        }
        return models;
    }

    // What the reader must find: per model the polygon area of each compiled
    // material index and the triangles left out of each tree. Material names
    // enter the compiled map in render order: per model by ascending table
    // index of the map's materials.
    std::string Expected(uint32_t flags) const
    {
        std::map<std::string, int32_t> compiledIndex;
        std::ostringstream out;
        out << "{\"flags\": " << flags << ", \"models\": [";
        bool firstModel = true;
        for (const std::vector<const EdPoly*>& list : ModelSources()) {
            std::map<int32_t, double> byTable;
            int32_t invisible = 0, noCollision = 0;
            for (const EdPoly* poly : list) {
                Geom::Polygon polygon;
                poly->GetPolygon(polygon);
                byTable[poly->materialIndex] += double(polygon.Area());
                int32_t triangles = poly->verts.Count() - 2;
                invisible += (poly->flags & EdPoly::Invisible) ? triangles : 0;
                noCollision += (poly->flags & EdPoly::NoCollision) ? triangles : 0;
            }
            std::map<int32_t, double> byCompiled;
            for (const auto& [table, area] : byTable) {
                std::string name = table >= 0 ? map->materials.KeyAt(table).CStr() : "";
                auto found = compiledIndex.find(name);
                if (found == compiledIndex.end())
                    found = compiledIndex.emplace(name, int32_t(compiledIndex.size())).first;
                byCompiled[found->second] += area;
            }
            out << (firstModel ? "" : ", ") << "{\"invisibleTriangles\": " << invisible
                << ", \"noCollisionTriangles\": " << noCollision << ", \"areas\": {";
            bool first = true;
            for (const auto& [index, area] : byCompiled) {
                out << (first ? "" : ", ") << "\"" << index << "\": " << area;
                first = false;
            }
            out << "}}";
            firstModel = false;
        }
        out << "]}";
        return out.str();
    }

    std::string ReadBack(const MemoryStream& stream, const std::string& expected)
    {
        std::string cmap = OracleProcess::TempPath("export.cmap");
        std::string json = OracleProcess::TempPath("export.json");
        OracleProcess::WriteFile(cmap, stream.GetData(), size_t(stream.DataSize()));
        OracleProcess::WriteFile(json, expected.data(), expected.size());
        std::string result =
            OracleProcess::Run(std::string(PYTHON3) + " " + CMAP_READER + " " + cmap + " " + json + " 2>&1");
        std::remove(cmap.c_str());
        std::remove(json.c_str());
        return result;
    }

    // The number in the reader's summary after the first "key": of model 0.
    int32_t SummaryValue(const MemoryStream& stream, const char* key)
    {
        std::string cmap = OracleProcess::TempPath("summary.cmap");
        OracleProcess::WriteFile(cmap, stream.GetData(), size_t(stream.DataSize()));
        std::string summary = OracleProcess::Run(std::string(PYTHON3) + " " + CMAP_READER + " " + cmap + " 2>&1");
        std::remove(cmap.c_str());
        std::string field = std::string("\"") + key + "\": ";
        size_t at = summary.find(field);
        EXPECT_NE(at, std::string::npos) << summary;
        return at == std::string::npos ? -1 : std::atoi(summary.c_str() + at + field.size());
    }

    // A square of stone, a render batch of the given group.
    EdPoly GroupSquare(float x, int32_t group)
    {
        EdPoly square = MakeSquare(x, 0, 0, 4);
        square.materialIndex = map->FindOrAddMaterial(String::StringFromCStr("stone"));
        square.groupId = group;
        square.flags |= EdPoly::GroupIsRenderBatch;
        return square;
    }

    void BuildSmallMap()
    {
        AddBrushesUpTo(4);
        AddBox(0, { 0, 0, 0 }, { 16, 16, 8 }, "stone", EdPoly::NoCollision);
        AddBox(0, { 32, 0, 0 }, { 40, 4, 4 }, "wood", 0);
        AddBox(3, { 0, 32, 0 }, { 2, 34, 2 }, "metal", EdPoly::Invisible);
        AddBox(4, { 0, 40, 0 }, { 2, 42, 2 }, "stone", 0);
    }
};

} // namespace

TEST_F(ExportCompiledMapTest, ReadBackAtEachLevel)
{
    BuildSmallMap();
    for (uint8_t level : { uint8_t(0), uint8_t(9), uint8_t(11) }) {
        SCOPED_TRACE(int(level));
        MemoryStream stream;
        s_log.clear();
        ASSERT_TRUE(map->ExportCompiledMap(&stream, level));
        // Level 0 stores the body plainly; any other level compresses it and
        // marks the lightmap chunks.
        uint32_t flags = level == 0 ? 0 : Engine::kMapFileCompressed | Engine::kMapFileChunkedLightmaps;
        EXPECT_EQ(ReadBack(stream, Expected(flags)), "ok\n");
        EXPECT_EQ(CountLogged("cmap export summary:"), 1);
        char line[64];
        std::snprintf(line, sizeof line, "saving with compression level %d (0=off)", int(level));
        EXPECT_EQ(CountLogged(line), 1);
    }
}

// The world box alone: model 0 holds its triangles, none of them in the
// render tree (the box faces are invisible).
TEST_F(ExportCompiledMapTest, WorldBoxOnly)
{
    MemoryStream stream;
    ASSERT_TRUE(map->ExportCompiledMap(&stream, 0));
    EXPECT_EQ(ReadBack(stream, Expected(0)), "ok\n");
    EXPECT_EQ(map->Brush(1).polys.Count(), 6);
}

TEST_F(ExportCompiledMapTest, FewerThanTwoBrushesWriteNothing)
{
    map->brushes.Resize(1);
    MemoryStream stream;
    EXPECT_FALSE(map->ExportCompiledMap(&stream, 9));
    EXPECT_EQ(stream.DataSize(), 0);
}

// With the final merge the compile sees the CSG world's linked coplanar
// squares as one polygon, while the open map and its history keep both.
TEST_F(ExportCompiledMapTest, FinalMergeLeavesTheOpenMapAlone)
{
    AddBrushesUpTo(3);
    EdBrush& world = map->Brush(1);
    for (float x : { 0.0f, 4.0f }) {
        EdPoly square = MakeSquare(x, 0, 0, 4);
        square.materialIndex = map->FindOrAddMaterial(String::StringFromCStr("stone"));
        square.linkBrush = 3;
        square.linkPoly = 0;
        world.polys.Add(square);
    }
    int32_t before = world.polys.Count();
    MapActors::SetInt(map->FindMapInfo(), "mergeFinalCsgPolys", 1);
    s_log.clear();
    MemoryStream stream;
    ASSERT_TRUE(map->ExportCompiledMap(&stream, 9));
    EXPECT_EQ(CountLogged("1 final polys merged in 2 iterations"), 1);
    EXPECT_EQ(CountLogged("merge took"), 1);
    EXPECT_EQ(map->Brush(1).polys.Count(), before);
    EXPECT_EQ(map->Brush(1).polys[before - 1].linkBrush, 3);
    // The merged square is one plain polygon: no join was needed, so its
    // compiled polygon keeps its plane.
    EXPECT_EQ(ReadBack(stream, Expected(3)), "ok\n");
}

// The compile writes smoothed vertex normals: a box whose corners carry no
// normal gets unit normals before its vertices are packed.
TEST_F(ExportCompiledMapTest, VertexNormalsAreRebuiltFirst)
{
    AddBox(0, { 0, 0, 0 }, { 4, 4, 4 }, "stone", 0);
    for (EdPoly& poly : map->Brush(0).polys)
        for (EdPolyVertex& v : poly.verts)
            v.normal = { 0, 0, 0 };
    s_log.clear();
    MemoryStream stream;
    ASSERT_TRUE(map->ExportCompiledMap(&stream, 0));
    EXPECT_EQ(CountLogged("RebuildVertexNormals took"), 1);
    for (const EdPoly& poly : map->Brush(0).polys)
        for (const EdPolyVertex& v : poly.verts)
            EXPECT_NEAR(v.normal.Length(), 1.0f, 1e-5f);
    EXPECT_EQ(ReadBack(stream, Expected(0)), "ok\n");
}

TEST_F(ExportCompiledMapTest, ActorAnglesComeBack)
{
    BuildSmallMap();
    Core::Object* actor = AddActor("Engine::PathCurve", { 1, 2, 3 });
    ASSERT_NE(actor, nullptr);
    actor->flags |= Engine::Actor::kFlagQuaternionAngles;
    // A half turn of yaw with some pitch gives a quaternion with w < 0
    // before it is negated.
    Geom::Vec3 angles = { 3.0f, 0.5f, -2.5f };
    MapActors::SetVec3(actor, "angles", angles);
    MemoryStream stream;
    ASSERT_TRUE(map->ExportCompiledMap(&stream, 0));
    EXPECT_EQ(MapActors::GetVec3(actor, "angles"), angles);
}

// The CSG world's groups move past the polygon brush's largest group (3
// here): its two squares of group 0 still form one batch, and neither they
// nor its square of group 3 join the polygon brush's squares of groups 0
// and 3. The squares lie too far apart for render groups, and the world
// box's faces are invisible, so model 0 holds four visible polygons.
TEST_F(ExportCompiledMapTest, CsgWorldGroupsNeverJoinThePolygonBrushGroups)
{
    AddBrushesUpTo(3);
    map->Brush(0).polys.Add(GroupSquare(0, 3));
    map->Brush(0).polys.Add(GroupSquare(100, 0));
    for (const auto& [x, group] : { std::pair<float, int32_t>{ 200, 0 }, { 300, 0 }, { 400, 3 } })
        map->Brush(1).polys.Add(GroupSquare(x, group));
    MemoryStream stream;
    ASSERT_TRUE(map->ExportCompiledMap(&stream, 0));
    EXPECT_EQ(SummaryValue(stream, "polyCount") - SummaryValue(stream, "invisiblePolys"), 4);
    EXPECT_EQ(ReadBack(stream, Expected(0)), "ok\n");
    // The open map keeps its own group ids.
    EXPECT_EQ(map->Brush(1).polys[6].groupId, 0);
    EXPECT_EQ(map->Brush(1).polys[8].groupId, 3);
}

// Material flags are added to the polygons while each brush compiles (the
// compiled polygons carry them) and taken off again afterwards, on the
// polygon brush, the CSG world and the other brushes alike.
TEST_F(ExportCompiledMapTest, MaterialFlagsAreRestoredAfterEachBrush)
{
    BuildSmallMap();
    map->Brush(1).polys.Add(GroupSquare(300, -1));
    MemoryStream plain;
    ASSERT_TRUE(map->ExportCompiledMap(&plain, 0));
    int32_t invisibleBefore = SummaryValue(plain, "invisiblePolys");

    Engine::Material stone;
    stone.surfaceFlags = EdPoly::NoShadow | EdPoly::Invisible;
    map->materials.ValueAt(map->FindOrAddMaterial(String::StringFromCStr("stone"))).material = &stone;
    std::vector<uint64_t> before;
    for (const RefPtr<EdBrush>& brush : map->brushes)
        for (const EdPoly& poly : brush->polys)
            before.push_back(poly.flags);
    MemoryStream stream;
    ASSERT_TRUE(map->ExportCompiledMap(&stream, 0));
    size_t k = 0;
    for (const RefPtr<EdBrush>& brush : map->brushes)
        for (const EdPoly& poly : brush->polys)
            EXPECT_EQ(poly.flags, before[k++]);
    // The compile saw them: the stone polygons of model 0 became invisible.
    EXPECT_GT(SummaryValue(stream, "invisiblePolys"), invisibleBefore);
    map->materials.ValueAt(map->FindOrAddMaterial(String::StringFromCStr("stone"))).material = nullptr;
}
