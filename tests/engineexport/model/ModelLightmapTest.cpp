// A static model's lightmap: the flag words handed to the baker, the vertex
// rebuild from triangles as the baker returns them (written here by hand),
// including triangles it leaves out, and whole bakes of built models whose
// layout an independent atlas checker accepts and whose charts the map bake
// reads back.
#include "engineexport/model/ModelLightmap.h"

#include "Core/IO/MemoryStream.h"
#include "engine/resources/ModelDef.h"
#include "engine/resources/ModelFile.h"
#include "engineexport/lightmap/LightmapBuilder.h"
#include "engineexport/model/ModelFileExport.h"
#include "tests/Support/CoreStartup.h"
#include "tests/Support/FbxFiles.h"
#include "tests/Support/LogLines.h"
#include "tests/Support/PythonOracle.h"
#include "tests/engineexport/lightmap/LightmapLayoutCheck.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

using Engine::ModelFile;

namespace {

class ModelLightmap : public ::testing::Test {
protected:
    CoreStartup core;
};

// Materials "plain", "ghost" (invisible) and "lit"; one submesh each, the
// first with two triangles, the others with one.
RefPtr<ModelFile> ThreeSubmeshes()
{
    RefPtr<ModelFile> model(new ModelFile());
    const char* names[] = { "plain", "ghost", "lit" };
    for (int32_t i = 0; i < 3; i++) {
        Engine::ModelMaterialSlot slot;
        slot.name = String::StringFromCStr(names[i]);
        slot.surfaceFlags = i == 1 ? Engine::kSurfaceInvisible : 0;
        model->materials.Add(slot);
    }
    model->submeshes.Add({ 0, 0, 2, -1 });
    model->submeshes.Add({ 1, 2, 1, -1 });
    model->submeshes.Add({ 2, 3, 1, -1 });
    model->submeshGroups.Add({ 0, 3 });
    model->levels.Add({ { 0, 0 }, 1e37f });
    const int32_t slots[] = { 0, 0, 1, 2 };
    for (int32_t t = 0; t < 4; t++)
        model->triangles.Add({ { 0, 0, 0 }, slots[t] });
    model->vertices.Resize(5);   // the list the rebuild replaces
    std::memset(model->vertices.Data(), 0, sizeof(Engine::ModelVertex) * 5);
    std::memcpy(model->magic, Engine::kModelMagic, 4);
    model->flags = Engine::kModelStaticLit;
    return model;
}

BakedCorner At(float x, float y, Geom::Vec2 lightmapUV, Geom::Vec2 uv = { 0, 0 })
{
    return { { x, y, 0 }, { 0, 0, 1 }, { 1, 0, 0, 1 }, uv, lightmapUV };
}

Geom::Vec2 LightmapUV(const Engine::ModelVertex& v)
{
    Geom::Vec2 uv;
    std::memcpy(&uv, v.weights, sizeof uv);
    return uv;
}

Geom::Vec2 CornerUV(const ModelFile& model, int32_t t, int32_t k)
{
    return LightmapUV(model.vertices[model.triangles[t].v[k]]);
}

std::vector<uint8_t> SaveBytes(ModelFile& model)
{
    RefPtr<MemoryStream> stream(new MemoryStream());
    EXPECT_TRUE(model.Save(stream.Get()));
    return std::vector<uint8_t>(stream->GetData(), stream->GetData() + stream->DataSize());
}

// The model saves, the engine's loader takes it with its lightmap block,
// and the loaded model saves to the same bytes.
::testing::AssertionResult SavesAndLoadsBack(ModelFile& model)
{
    std::vector<uint8_t> first = SaveBytes(model);
    RefPtr<MemoryStream> stream(new MemoryStream(first.data(), int32_t(first.size())));
    RefPtr<ModelFile> loaded(new ModelFile());
    if (!loaded->Load(stream.Get(), true))
        return ::testing::AssertionFailure() << "the loader refused it: " << loaded->loadError;
    if (SaveBytes(*loaded) != first)
        return ::testing::AssertionFailure() << "the loaded model saves other bytes";
    return ::testing::AssertionSuccess();
}

TEST_F(ModelLightmap, FlagWordsFollowTheMaterials)
{
    RefPtr<ModelFile> model = ThreeSubmeshes();
    Engine::ModelImportDef definition;
    definition.vertexLit.ValueAt(definition.vertexLit.FindOrAdd(String::StringFromCStr("lit"))) =
        Engine::kModelVertexLit;
    definition.vertexLit.ValueAt(definition.vertexLit.FindOrAdd(String::StringFromCStr("plain"))) = 0;
    struct Case {
        int32_t submesh;
        uint32_t flags;
        bool vertexLit;
    };
    for (const Case& c : { Case{ 0, 0, false }, { 1, kLightmapTriangleInvisible, false },
                           { 2, kLightmapTriangleVertexLit, true } }) {
        bool vertexLit = !c.vertexLit;
        EXPECT_EQ(LightmapTriangleFlags(*model, definition, c.submesh, vertexLit), c.flags) << c.submesh;
        EXPECT_EQ(vertexLit, c.vertexLit) << c.submesh;
    }
}

TEST_F(ModelLightmap, OneVertexPerDistinctCorner)
{
    RefPtr<ModelFile> model = ThreeSubmeshes();
    Array<BakedTriangle> baked;
    // Triangles 0 and 1 share an edge with equal coordinates; triangle 2
    // meets triangle 0 at (0, 0) with another lightmap coordinate.
    baked.Add({ { At(0, 0, { 0, 0 }), At(1, 0, { 1, 0 }), At(0, 1, { 0, 1 }) }, 0, 0 });
    baked.Add({ { At(1, 0, { 1, 0 }), At(1, 1, { 1, 1 }), At(0, 1, { 0, 1 }) }, 1, 0 });
    baked.Add({ { At(0, 0, { 5, 5 }), At(-1, 0, { 6, 5 }), At(0, -1, { 5, 6 }) }, 2, 1 });
    baked.Add({ { At(3, 0, { 7, 7 }), At(4, 0, { 8, 7 }), At(3, 1, { 7, 8 }) }, 3, 0 });
    LogLines log;
    RebuildLightmappedVertices(*model, baked, false);
    EXPECT_EQ(model->vertices.Count(), 4 + 3 + 3);
    EXPECT_EQ(model->uv2.Count(), 0);
    EXPECT_EQ(log.Count("lightmap uv2: oldverts 5 newverts 10"), 1);
    EXPECT_EQ(log.Count("error: "), 0);
    EXPECT_NE(model->triangles[0].v[0], model->triangles[2].v[0]);
    EXPECT_EQ(CornerUV(*model, 2, 0), (Geom::Vec2{ 5, 5 }));
    for (const Engine::ModelVertex& v : model->vertices)
        EXPECT_EQ(v.colour[0] & v.colour[1] & v.colour[2] & v.colour[3], 0xFF);
    EXPECT_EQ(model->triangles[3].slot, 2);   // materials stay
    EXPECT_TRUE(SavesAndLoadsBack(*model));
}

TEST_F(ModelLightmap, VertexLitCornersShareTheFirstCoordinate)
{
    RefPtr<ModelFile> model = ThreeSubmeshes();
    Array<BakedTriangle> baked;
    // (0, 0) is met first by a plain triangle, then by two vertex-lit ones
    // the baker gave other coordinates; (2, 2) differs in its uv, so it
    // keeps its own coordinate.
    baked.Add({ { At(0, 0, { 0.1f, 0.1f }), At(1, 0, { 0.2f, 0.1f }), At(0, 1, { 0.1f, 0.2f }) }, 0, 0 });
    baked.Add({ { At(0, 0, { 0.5f, 0.5f }), At(2, 2, { 0.6f, 0.6f }), At(0, 2, { 0.5f, 0.6f }) }, 3,
                kLightmapTriangleVertexLit });
    baked.Add({ { At(0, 0, { 0.9f, 0.9f }), At(2, 2, { 0.7f, 0.7f }, { 1, 1 }), At(2, 0, { 0.8f, 0.8f }) }, 1,
                kLightmapTriangleVertexLit });
    baked.Add({ { At(5, 0, { 0.3f, 0.3f }), At(6, 0, { 0.4f, 0.3f }), At(5, 1, { 0.3f, 0.4f }) }, 2, 0 });
    RebuildLightmappedVertices(*model, baked, true);
    EXPECT_EQ(CornerUV(*model, 3, 0), (Geom::Vec2{ 0.1f, 0.1f }));
    EXPECT_EQ(CornerUV(*model, 1, 0), (Geom::Vec2{ 0.1f, 0.1f }));
    EXPECT_EQ(model->triangles[3].v[0], model->triangles[0].v[0]);
    EXPECT_EQ(CornerUV(*model, 1, 1), (Geom::Vec2{ 0.7f, 0.7f }));
    // One coordinate per vertex, in vertex order.
    ASSERT_EQ(model->uv2.Count(), model->vertices.Count());
    for (int32_t i = 0; i < model->vertices.Count(); i++)
        EXPECT_EQ(model->uv2[i], LightmapUV(model->vertices[i])) << i;
}

TEST_F(ModelLightmap, TrianglesTheBakerLeftOutLeaveTheirSubmeshes)
{
    RefPtr<ModelFile> model = ThreeSubmeshes();
    Array<BakedTriangle> baked;
    // Triangle 1 (three collinear points, say) does not come back.
    baked.Add({ { At(0, 0, { 0, 0 }), At(1, 0, { 1, 0 }), At(0, 1, { 0, 1 }) }, 0, 0 });
    baked.Add({ { At(2, 0, { 2, 0 }), At(3, 0, { 3, 0 }), At(2, 1, { 2, 1 }) }, 2, 1 });
    baked.Add({ { At(4, 0, { 4, 0 }), At(5, 0, { 5, 0 }), At(4, 1, { 4, 1 }) }, 3, 0 });
    LogLines log;
    RebuildLightmappedVertices(*model, baked, false);
    EXPECT_EQ(log.Count("error: lightmap triangle count doesn't match model!"), 1);
    ASSERT_EQ(model->triangles.Count(), 3);
    const int32_t first[] = { 0, 1, 2 }, count[] = { 1, 1, 1 };
    for (int32_t s = 0; s < 3; s++) {
        EXPECT_EQ(model->submeshes[s].firstTriangle, first[s]) << s;
        EXPECT_EQ(model->submeshes[s].triangleCount, count[s]) << s;
    }
    // Model order is the baker's order: triangle i's corners are returned triangle i's.
    for (int32_t t = 0; t < 3; t++)
        for (int32_t k = 0; k < 3; k++)
            EXPECT_EQ(model->vertices[model->triangles[t].v[k]].position, baked[t].corners[k].position) << t;
    EXPECT_TRUE(SavesAndLoadsBack(*model));
}

// Whole bakes.

void Mark(Engine::ModelDef& definition, const char* material, int32_t value)
{
    definition.import.vertexLit.ValueAt(definition.import.vertexLit.FindOrAdd(String::StringFromCStr(material))) =
        value;
}

RefPtr<ModelFile> Fixture(const char* name)
{
    std::vector<unsigned char> bytes = OracleProcess::ReadFile(std::string(TEST_DATA_DIR) + "/fbx/" + name);
    FbxDocument document;
    RefPtr<ModelFile> model(new ModelFile());
    EXPECT_TRUE(ReadFbx(document, std::vector<uint8_t>(bytes.begin(), bytes.end()))) << name;
    EXPECT_TRUE(BuildModelFromFbx(*model, document)) << name;
    model->flags |= Engine::kModelStaticLit;
    return model;
}

// A model of flat-shaded triangles, one submesh per material run: each
// triangle is three corners of its own, `slots` gives its material.
RefPtr<ModelFile> SoupModel(const std::vector<std::array<Geom::Vec3, 3>>& corners, const std::vector<int32_t>& slots,
                            const std::vector<const char*>& materials)
{
    RefPtr<ModelFile> model(new ModelFile());
    for (const char* name : materials) {
        Engine::ModelMaterialSlot slot;
        slot.name = String::StringFromCStr(name);
        model->materials.Add(slot);
    }
    for (size_t t = 0; t < corners.size(); t++) {
        const std::array<Geom::Vec3, 3>& c = corners[t];
        Geom::Vec3 n = Cross(c[2] - c[0], c[1] - c[0]);
        n = n.LengthSquared() > 0 ? n.Normalized() : Geom::Vec3{ 0, 0, 1 };
        Engine::ModelTriangle triangle = { { 0, 0, 0 }, slots[t] };
        for (int32_t k = 0; k < 3; k++) {
            Engine::ModelVertex v;
            std::memset(&v, 0, sizeof v);
            v.position = c[size_t(k)];
            v.uv = { c[size_t(k)].x * 0.5f, c[size_t(k)].y * 0.5f + c[size_t(k)].z * 0.5f };
            std::memset(v.colour, 0xFF, 4);
            Engine::PackSnorm16x4({ n.x, n.y, n.z, 0 }, v.normal);
            triangle.v[k] = model->vertices.Add(v);
        }
        if (model->submeshes.Count() == 0 || model->submeshes.Last().slot != slots[t])
            model->submeshes.Add({ slots[t], int32_t(t), 0, -1 });
        model->submeshes.Last().triangleCount++;
        model->triangles.Add(triangle);
    }
    model->submeshGroups.Add({ 0, model->submeshes.Count() });
    model->levels.Add({ { 0, 0 }, 1e37f });
    std::memcpy(model->magic, Engine::kModelMagic, 4);
    model->flags = Engine::kModelStaticLit;
    return model;
}

// The lightmap block read back: the chart of every triangle, then the charts.
struct ChartBlock {
    std::vector<int32_t> chartOf;
    std::vector<RefPtr<LightmapGroup>> charts;
};

::testing::AssertionResult ReadChartBlock(const ModelFile& model, ChartBlock& block)
{
    MemoryStream in(model.lightmapData.Data(), model.lightmapData.Count());
    uint32_t n = 0, m = 0;
    if (!in.ReadU32(n))
        return ::testing::AssertionFailure() << "no triangle count";
    for (uint32_t i = 0; i < n; i++) {
        uint32_t chart = 0;
        if (!in.ReadU32(chart))
            return ::testing::AssertionFailure() << "short chart list";
        block.chartOf.push_back(int32_t(chart));
    }
    if (!in.ReadU32(m))
        return ::testing::AssertionFailure() << "no chart count";
    for (uint32_t c = 0; c < m; c++) {
        RefPtr<LightmapGroup> chart(new LightmapGroup());
        if (!chart->Read(in))
            return ::testing::AssertionFailure() << "chart " << c << " does not read back";
        block.charts.push_back(chart);
    }
    if (!in.AtEnd())
        return ::testing::AssertionFailure() << "bytes after the last chart";
    return ::testing::AssertionSuccess();
}

// The model's layout in the atlas checker's terms: its one page, the stored
// charts and every triangle with the lightmap coordinates its vertices carry.
std::string DescribeModelLayout(const ModelFile& model, const ChartBlock& block)
{
    std::ostringstream out;
    out << "half 0\n";
    out << "page " << model.lightmapWidth << " " << model.lightmapHeight << "\n";
    for (const RefPtr<LightmapGroup>& g : block.charts)
        PutLayoutGroup(out, *g);
    for (int32_t t = 0; t < model.triangles.Count(); t++) {
        out << "tri " << block.chartOf[size_t(t)] << " 0";
        for (int32_t k = 0; k < 3; k++) {
            Geom::Vec2 uv = CornerUV(model, t, k);
            out << " ";
            PutFloat(out, uv.x);
            PutFloat(out, uv.y);
        }
        out << "\n";
    }
    return out.str();
}

// What a map bake makes of the model as a static instance: the error lines
// it logs and the number of charts it took.
int32_t MapBakeCharts(ModelFile& model, int32_t& errors)
{
    LightmapSettings settings;
    settings.flags = kLightmapKeepGroups | kLightmapNoAtlasOptimisation;
    LightmapBuilder bake(settings);
    Geom::Mat3 rotation = Geom::Mat3::Identity;
    bake.AddStaticModel(&model, { 0, 0, 0 }, rotation, 1.0f, 0);
    LogLines log;
    bake.InjectStaticModelGroups();
    errors = log.Count("error:");
    return bake.modelEntries.Count() == 1 && bake.modelEntries[0]->modelGroup ? bake.modelEntries[0]->charts.Count()
                                                                              : -1;
}

} // namespace

// Built fixtures baked at the definition's scale: every triangle comes back,
// the charts lie apart on the model's page with every triangle's coordinates
// inside its own chart (checked by the numpy atlas model), the block reads
// back chart by chart with each chart listing the triangles that name it,
// the map bake takes the charts, and the model saves and loads byte for byte.
TEST_F(ModelLightmap, FixtureBakesAreValidAtlases)
{
    for (const char* name : { "cube.fbx", "sphere_two_materials.fbx", "parented_meshes.fbx" }) {
        SCOPED_TRACE(name);
        RefPtr<ModelFile> model = Fixture(name);
        int32_t triangles = model->triangles.Count();
        Engine::ModelDef definition;
        definition.import.lightmapScale = 0.5f;
        LogLines log;
        BuildModelLightmap(*model, definition);
        EXPECT_EQ(log.Count("error:"), 0);
        ASSERT_EQ(model->triangles.Count(), triangles);
        EXPECT_GT(model->lightmapWidth, 0u);
        EXPECT_GT(model->lightmapHeight, 0u);
        EXPECT_EQ(model->uv2.Count(), 0);
        ChartBlock block;
        ASSERT_TRUE(ReadChartBlock(*model, block));
        ASSERT_EQ(int32_t(block.chartOf.size()), triangles);
        ASSERT_FALSE(block.charts.empty());
        std::vector<std::set<int32_t>> members(block.charts.size());
        for (size_t c = 0; c < block.charts.size(); c++) {
            EXPECT_EQ(block.charts[c]->page, 0) << c;
            members[c].insert(block.charts[c]->triangles.begin(), block.charts[c]->triangles.end());
        }
        for (int32_t t = 0; t < triangles; t++) {
            int32_t c = block.chartOf[size_t(t)];
            ASSERT_TRUE(c >= 0 && c < int32_t(block.charts.size())) << t;
            EXPECT_EQ(members[size_t(c)].count(t), 1u) << "triangle " << t << " chart " << c;
        }
        std::string report = CheckLayoutDescription(DescribeModelLayout(*model, block));
        EXPECT_NE(report.find("problems 0\n"), std::string::npos) << report;

        int32_t errors = 0;
        EXPECT_EQ(MapBakeCharts(*model, errors), int32_t(block.charts.size()));
        EXPECT_EQ(errors, 0);

        EXPECT_TRUE(SavesAndLoadsBack(*model));
    }
}

// Texels are 0.25 units times the definition's "lightmap_scale".
TEST_F(ModelLightmap, TexelSizeFollowsTheLightmapScale)
{
    for (float scale : { 0.5f, 1.0f, 2.0f }) {
        RefPtr<ModelFile> model = Fixture("cube.fbx");
        Engine::ModelDef definition;
        definition.import.lightmapScale = scale;
        BuildModelLightmap(*model, definition);
        ChartBlock block;
        ASSERT_TRUE(ReadChartBlock(*model, block)) << scale;
        ASSERT_FALSE(block.charts.empty());
        for (const RefPtr<LightmapGroup>& chart : block.charts) {
            EXPECT_EQ(chart->texelSizeU, 0.25f * scale) << scale;
            EXPECT_EQ(chart->texelSizeV, 0.25f * scale) << scale;
        }
    }
}

// A triangle of three collinear points does not come back from the baker:
// it leaves its submesh, the block and the rebuilt trees cover what is left,
// so the model still saves, loads and goes into a map bake.
TEST_F(ModelLightmap, CollinearTriangleLeavesTheModel)
{
    RefPtr<ModelFile> model = SoupModel({ { { { 0, 0, 0 }, { 0, 2, 0 }, { 2, 0, 0 } } },
                                          { { { 2, 0, 0 }, { 0, 2, 0 }, { 2, 2, 0 } } },
                                          { { { 0, 0, 1 }, { 1, 1, 1 }, { 2, 2, 1 } } },
                                          { { { 0, 0, 0 }, { 0, 0, 1 }, { 0, 2, 0 } } } },
                                        { 0, 0, 0, 1 }, { "floor", "wall" });
    model->BuildCollisionTrees(0);
    Engine::ModelDef definition;
    LogLines log;
    BuildModelLightmap(*model, definition);
    EXPECT_EQ(log.Count("error: lightmap triangle count doesn't match model!"), 1);
    EXPECT_EQ(log.Count("lightmap uv2: oldverts 12 newverts "), 1);
    ASSERT_EQ(model->triangles.Count(), 3);
    ASSERT_EQ(model->submeshes.Count(), 2);
    EXPECT_EQ(model->submeshes[0].triangleCount, 2);
    EXPECT_EQ(model->submeshes[1].firstTriangle, 2);
    ChartBlock block;
    ASSERT_TRUE(ReadChartBlock(*model, block));
    EXPECT_EQ(block.chartOf.size(), 3u);
    EXPECT_EQ(model->raycastTree.elements.Count(), 3);
    int32_t errors = 0;
    EXPECT_EQ(MapBakeCharts(*model, errors), int32_t(block.charts.size()));
    EXPECT_EQ(errors, 0);
    EXPECT_TRUE(SavesAndLoadsBack(*model));

    // Nothing but a collinear triangle: no atlas, so the size stays 0, and
    // an empty model that still loads.
    RefPtr<ModelFile> line = SoupModel({ { { { 0, 0, 1 }, { 1, 1, 1 }, { 2, 2, 1 } } } }, { 0 }, { "m" });
    BuildModelLightmap(*line, definition);
    EXPECT_EQ(line->triangles.Count(), 0);
    EXPECT_EQ(line->vertices.Count(), 0);
    EXPECT_EQ(line->lightmapWidth, 0u);
    EXPECT_TRUE(SavesAndLoadsBack(*line));
}

// A fold whose two faces meet with equal corner normals and uvs: the faces
// go to separate charts, so the shared corners get two coordinates, unless
// the material is "vertex_lit", where they share the first one and the
// second uv block holds every vertex's coordinate.
TEST_F(ModelLightmap, VertexLitFoldSharesItsCornerCoordinates)
{
    // Floor and wall meeting along x = 1, z = 0; both faces get the ridge
    // corners' normal (their average) and uv.
    auto fold = [] {
        RefPtr<ModelFile> model = SoupModel({ { { { 0, 0, 0 }, { 0, 1, 0 }, { 1, 0, 0 } } },
                                              { { { 1, 0, 0 }, { 0, 1, 0 }, { 1, 1, 0 } } },
                                              { { { 1, 0, 0 }, { 1, 1, 0 }, { 1, 0, 1 } } },
                                              { { { 1, 0, 1 }, { 1, 1, 0 }, { 1, 1, 1 } } } },
                                            { 0, 0, 0, 0 }, { "painted" });
        for (Engine::ModelVertex& v : model->vertices)
            if (v.position.x == 1 && v.position.z == 0) {
                Engine::PackSnorm16x4({ -0.70710678f, 0, 0.70710678f, 0 }, v.normal);
                v.uv = { 0.5f, v.position.y };
            }
        return model;
    };
    // The corners of each (position, uv, normal) key and their coordinates.
    auto coordinates = [](const ModelFile& model) {
        std::map<std::tuple<float, float, float, float, float>, std::set<std::pair<float, float>>> keyed;
        for (const Engine::ModelTriangle& t : model.triangles)
            for (int32_t k = 0; k < 3; k++) {
                const Engine::ModelVertex& v = model.vertices[t.v[k]];
                Geom::Vec2 uv = LightmapUV(v);
                keyed[{ v.position.x, v.position.y, v.position.z, v.uv.x, v.uv.y }].insert({ uv.x, uv.y });
            }
        return keyed;
    };

    RefPtr<ModelFile> plain = fold();
    Engine::ModelDef unmarked;
    Mark(unmarked, "painted", 0);
    BuildModelLightmap(*plain, unmarked);
    EXPECT_EQ(plain->uv2.Count(), 0);
    auto plainKeys = coordinates(*plain);
    ASSERT_EQ(plainKeys.size(), 6u);
    EXPECT_EQ((plainKeys[{ 1, 0, 0, 0.5f, 0 }].size()), 2u);
    EXPECT_EQ((plainKeys[{ 1, 1, 0, 0.5f, 1 }].size()), 2u);

    RefPtr<ModelFile> lit = fold();
    Engine::ModelDef marked;
    Mark(marked, "painted", Engine::kModelVertexLit);
    BuildModelLightmap(*lit, marked);
    for (const auto& [key, uvs] : coordinates(*lit))
        EXPECT_EQ(uvs.size(), 1u);
    // The floor comes first: the ridge takes the floor's coordinate.
    EXPECT_EQ(CornerUV(*lit, 0, 2), CornerUV(*plain, 0, 2));
    EXPECT_EQ(CornerUV(*lit, 2, 0), CornerUV(*plain, 0, 2));
    EXPECT_NE(CornerUV(*plain, 2, 0), CornerUV(*plain, 0, 2));
    ASSERT_EQ(lit->uv2.Count(), lit->vertices.Count());
    for (int32_t i = 0; i < lit->vertices.Count(); i++)
        EXPECT_EQ(lit->uv2[i], LightmapUV(lit->vertices[i])) << i;
}

// Charts that need a second atlas page would share the model's one lightmap
// with the first page's charts: the model then stores no charts (and says
// so), and the map bake takes it as a shadow caster without an error.
TEST_F(ModelLightmap, ChartsBeyondOnePageAreNotStored)
{
    // Thirty separate 100 x 100 squares: 400 x 400 texels each, more than
    // one 2048 x 2048 page holds.
    std::vector<std::array<Geom::Vec3, 3>> corners;
    for (int32_t i = 0; i < 30; i++) {
        float x = float(i) * 200.0f;
        corners.push_back({ Geom::Vec3{ x, 0, 0 }, Geom::Vec3{ x, 100, 0 }, Geom::Vec3{ x + 100, 0, 0 } });
        corners.push_back({ Geom::Vec3{ x + 100, 0, 0 }, Geom::Vec3{ x, 100, 0 }, Geom::Vec3{ x + 100, 100, 0 } });
    }
    RefPtr<ModelFile> model = SoupModel(corners, std::vector<int32_t>(corners.size(), 0), { "m" });
    Engine::ModelDef definition;
    LogLines log;
    BuildModelLightmap(*model, definition);
    EXPECT_EQ(log.Count("error: lightmap uv2: the charts fill 2 atlas pages, a model holds one; no charts stored"), 1);
    EXPECT_EQ(model->lightmapData.Count(), 0);
    EXPECT_EQ(model->triangles.Count(), 60);
    int32_t errors = 0;
    EXPECT_EQ(MapBakeCharts(*model, errors), -1);
    EXPECT_EQ(errors, 0);
    EXPECT_TRUE(SavesAndLoadsBack(*model));
}
