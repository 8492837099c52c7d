#include "tests/engineexport/export/ExportFixture.h"

#include "Geom/Polygon.h"
#include "editor/map/EdMap.h"

#include <cmath>
#include <map>
#include <sstream>

namespace {

class MapPreviewExport : public MapExportTest {
protected:
    std::string Export()
    {
        return ExportToText([&](Stream& out) { return map->ExportPreview(out); });
    }

    std::vector<std::string> Read(const std::string& bytes) { return ReadExport("prev_read.py", "export.prev", bytes); }

    // A quad in the polygon brush at (x, y) with the material, atlas and
    // lightmap coordinates given.
    void AddQuad(float x, float y, const char* material, int32_t atlas, float lightmapU = 0, uint64_t flags = 0)
    {
        Geom::Vec3 points[4] = { { x, y, 0 }, { x, y + 1, 0 }, { x + 1, y + 1, 0 }, { x + 1, y, 0 } };
        EdPoly poly;
        poly.Build(4, points, EdPoly::kPlaneEpsilon);
        poly.materialIndex = material ? map->FindOrAddMaterial(String::StringFromCStr(material)) : -1;
        poly.lightmapIndex = atlas;
        poly.flags = flags;
        for (EdPolyVertex& v : poly.verts)
            v.lightmapUv = { lightmapU, 0 };
        map->Brush(0).polys.Add(poly);
    }
};

TEST_F(MapPreviewExport, EmptyMapWritesTheHeaderOnly)
{
    std::string bytes = Export();
    EXPECT_EQ(bytes, std::string(12, '\0'));
    EXPECT_EQ(CountLogged("0 mesh parts extracted, total drawcalls: 0"), 1);
}

TEST_F(MapPreviewExport, GroupsNamesAndPaddingFollowTheLayout)
{
    AddQuad(0, 0, "a", 0);
    AddQuad(2, 0, "abcd", 0);
    AddQuad(4, 0, "abcde", 0);
    AddQuad(6, 0, "abcde", 1);              // same material, other atlas: a group of its own
    AddQuad(8, 0, "abcd", 0);               // joins the group of the second quad
    AddQuad(10, 0, "skipped", 0, 0, EdPoly::Invisible);
    AddQuad(12, 0, "sky", 0, 0, EdPoly::SkyPortal);
    std::vector<std::string> lines = Read(Export());
    EXPECT_EQ(WithPrefix(lines, "name "),
              (std::vector<std::string>{ "name 1 a", "name 4 abcd", "name 5 abcde" }));
    // Groups in order of first use; material positions index the name list.
    EXPECT_EQ(WithPrefix(lines, "range "),
              (std::vector<std::string>{ "range 0 0 0 6", "range 1 0 6 12", "range 2 0 18 6", "range 2 1 24 6" }));
    EXPECT_EQ(WithPrefix(lines, "part "), (std::vector<std::string>{ "part 20 30" }));
    EXPECT_EQ(CountLogged("1 mesh parts extracted, total drawcalls: 4"), 1);
}

TEST_F(MapPreviewExport, VerticesDifferingOnlyInLightmapUvAreTwo)
{
    AddQuad(0, 0, "a", 0, 0.0f);
    AddQuad(0, 0, "a", 0, 0.0f);   // the same four vertices again
    AddQuad(0, 0, "a", 0, 0.25f);
    std::vector<std::string> lines = Read(Export());
    EXPECT_EQ(WithPrefix(lines, "part "), (std::vector<std::string>{ "part 8 18" }));
}

TEST_F(MapPreviewExport, OddIndexCountsArePaddedWithOneZero)
{
    Geom::Vec3 points[3] = { { 0, 0, 0 }, { 0, 1, 0 }, { 1, 0, 0 } };
    EdPoly poly;
    poly.Build(3, points, EdPoly::kPlaneEpsilon);
    poly.materialIndex = map->FindOrAddMaterial(String::StringFromCStr("m"));
    map->Brush(0).polys.Add(poly);
    std::string bytes = Export();
    // Header, V, 3 x 7 floats, count 4, indices 0 1 2 and the zero pad, one range, the name.
    ASSERT_EQ(bytes.size(), size_t(12 + 4 + 84 + 4 + 8 + 4 + 16 + 4 + 4));
    uint32_t count;
    std::memcpy(&count, bytes.data() + 12 + 4 + 84, 4);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(bytes.substr(12 + 4 + 84 + 4 + 6, 2), std::string(2, '\0'));
    std::vector<std::string> lines = Read(bytes);
    EXPECT_EQ(WithPrefix(lines, "range "), (std::vector<std::string>{ "range 0 -1 0 3" }));
}

// A patch is drawn by the cells of its control grid (two triangles each, a
// cell with three hole corners left open and a vertex of no drawn cell left
// out); the grid in row order is no outline to triangulate.
TEST_F(MapPreviewExport, PatchesExportTheirControlGridCells)
{
    struct Case {
        std::vector<int32_t> holes;
        const char* part;
        double area;
    };
    for (const Case& c : { Case{ {}, "part 9 24", 4.0 }, Case{ { 0, 1, 3 }, "part 8 18", 3.0 },
                           Case{ { 0, 1 }, "part 9 24", 4.0 } }) {
        map = RefPtr<EdMap>(new EdMap(nullptr, nullptr));
        EdPoly patch;
        patch.materialIndex = map->FindOrAddMaterial(String::StringFromCStr("rock"));
        patch.patchWidth = 3;
        for (int32_t r = 0; r < 3; r++)
            for (int32_t col = 0; col < 3; col++) {
                EdPolyVertex v;
                v.Clear();
                v.pos = { float(col), float(r), 0 };
                v.uv = { float(col), float(r) };
                patch.verts.Add(v);
            }
        for (int32_t hole : c.holes)
            patch.verts[hole].flags |= EdPolyVertex::VertexHole;
        patch.plane = { { 0, 0, 1 }, 0 };
        map->Brush(0).polys.Add(patch);
        std::vector<std::string> lines = Read(Export());
        EXPECT_EQ(WithPrefix(lines, "part "), (std::vector<std::string>{ c.part })) << c.holes.size();
        std::vector<std::string> area = WithPrefix(lines, "area ");
        ASSERT_EQ(area.size(), 1u);
        EXPECT_NEAR(std::stod(area[0].substr(area[0].rfind(' ') + 1)), c.area, 1e-6) << c.holes.size();
    }
}

TEST_F(MapPreviewExport, LargeGroupContinuesInTheNextPart)
{
    // 20,000 quads of four vertices each: 80,000 vertices in one group.
    for (int32_t i = 0; i < 20000; i++)
        AddQuad(float(i % 200) * 2, float(i / 200) * 2, "big", 3, float(i));
    std::vector<std::string> lines = Read(Export());
    std::vector<std::string> parts = WithPrefix(lines, "part "), ranges = WithPrefix(lines, "range ");
    ASSERT_EQ(parts.size(), 2u);
    // The first part is written once it holds 65,532 vertices.
    EXPECT_EQ(parts[0], "part 65532 98298");
    EXPECT_EQ(parts[1], "part 14468 21702");
    EXPECT_EQ(ranges, (std::vector<std::string>{ "range 0 3 0 98298", "range 0 3 0 21702" }));
}

TEST_F(MapPreviewExport, GeneratedMapKeepsEveryMaterialsArea)
{
    GeneratedMapOptions options;
    options.polys = 3000;
    options.lightmapPages = 3;
    BuildGeneratedMap(*map, options);
    // Patches are exported as their control grid's outline, which has no
    // area of its own to compare with.
    for (int32_t b = 0; b < map->brushes.Count(); b++)
        for (EdPoly& poly : map->Brush(b).polys)
            if (poly.IsPatch())
                poly.flags |= EdPoly::Invisible;
    // A poly with no material and one past the table share the empty name.
    AddQuad(-10, -10, nullptr, -1);
    map->Brush(0).polys.Last().materialIndex = 1000;
    AddQuad(-12, -10, nullptr, -1);
    std::map<std::string, double> expected;
    for (int32_t b = 0; b < map->brushes.Count(); b++)
        for (const EdPoly& poly : map->Brush(b).polys) {
            if ((poly.flags & (EdPoly::Invisible | EdPoly::SkyPortal)) || (b == 1 && (poly.flags & EdPoly::Flag49)))
                continue;
            Geom::Polygon outline;
            poly.GetPolygon(outline);
            bool inTable = poly.materialIndex >= 0 && poly.materialIndex < map->materials.Count();
            expected[inTable ? map->materials.ValueAt(poly.materialIndex).name.CStr() : ""] += outline.Area();
        }
    std::vector<std::string> lines = Read(Export());
    std::map<std::string, double> area;
    for (const std::string& line : WithPrefix(lines, "area ")) {
        size_t space = line.rfind(' ');
        area[line.substr(5, space - 5)] = std::stod(line.substr(space + 1));
    }
    ASSERT_EQ(area.size(), expected.size());
    for (const auto& [name, value] : expected)
        EXPECT_NEAR(area[name], value, value * 1e-5 + 1e-3) << name;
}

TEST_F(MapPreviewExport, FailsAtAFailedWriteOrSeek)
{
    for (int32_t i = 0; i < 10; i++)
        AddQuad(float(i) * 2, 0, i % 2 ? "odd" : "even", 0);
    MemoryStream whole;
    ASSERT_TRUE(map->ExportPreview(whole));
    for (int64_t limit : { int64_t(0), int64_t(8), int64_t(40), int64_t(whole.DataSize() - 1) }) {
        FailingStream out(limit);
        EXPECT_FALSE(map->ExportPreview(out)) << limit;
    }
    // A stream that cannot seek back to the part count.
    struct NoSeek : MemoryStream {
        bool Seek(int64_t, int32_t) override { return false; }
    } noSeek;
    EXPECT_FALSE(map->ExportPreview(noSeek));
}

} // namespace
