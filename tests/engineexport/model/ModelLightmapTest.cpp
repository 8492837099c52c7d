// The model side of a static model's lightmap: the flag words handed to the
// baker, and the vertex rebuild from triangles as the baker returns them
// (written here by hand), including triangles it leaves out.
#include "engineexport/model/ModelLightmap.h"

#include "Core/IO/MemoryStream.h"
#include "engine/ModelDef.h"
#include "engine/ModelFile.h"
#include "tests/Support/CoreStartup.h"
#include "tests/Support/LogLines.h"

#include <gtest/gtest.h>

#include <cstring>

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
    std::vector<uint8_t> first = SaveBytes(*model);
    RefPtr<MemoryStream> stream(new MemoryStream(first.data(), int32_t(first.size())));
    RefPtr<ModelFile> loaded(new ModelFile());
    ASSERT_TRUE(loaded->Load(stream.Get(), true)) << loaded->loadError;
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
    std::vector<uint8_t> bytes = SaveBytes(*model);
    RefPtr<MemoryStream> stream(new MemoryStream(bytes.data(), int32_t(bytes.size())));
    RefPtr<ModelFile> loaded(new ModelFile());
    EXPECT_TRUE(loaded->Load(stream.Get(), true)) << loaded->loadError;
}

} // namespace
