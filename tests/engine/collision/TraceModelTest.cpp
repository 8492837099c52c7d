// A loaded model file as a static model of the traces: rays, sweeps and
// overlaps through a turned and scaled sample model agree with the same
// triangles placed as the world's own brush; the lit sample panel gives its
// lightmap corners (from either place a file keeps the second uv); damaged
// triangles are missed, not read outside the model.
#include "engine/collision/TraceModel.h"

#include "engine/map/MapFile.h"
#include "tests/engine/map/MapTestGeometry.h"
#include "tests/engine/resources/ModelTestFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace Engine;
using namespace MapTestGeometry;
using Geom::Mat4;

namespace {

RefPtr<ModelFile> LoadSample(const char* name)
{
    RefPtr<ModelFile> model(new ModelFile());
    EXPECT_TRUE(LoadModelBytes(*model, ReadFile(SampleModelPath(name)))) << name;
    return model;
}

} // namespace

TEST(ModelTraceModel, RaysAndSweepsMatchTheSamePlacedTriangles)
{
    RefPtr<ModelFile> file = LoadSample("tube.mdl");
    ASSERT_GT(file->raycastTree.elements.count, 0);
    ModelTraceModel model(file.Get());
    Mat4 toWorld = Mat4::FromYawPitchRoll(35, -20, 70);
    for (int r = 0; r < 3; r++)
        toWorld[r] = toWorld[r] * 0.25f;
    toWorld.SetTranslation({ 3, -2, 4 });
    std::vector<Triangle> triangles;
    for (const ModelTriangle& t : file->triangles)
        triangles.push_back({ { file->vertices[t.v[0]].position, file->vertices[t.v[1]].position,
                                file->vertices[t.v[2]].position } });
    PlacedModelPair pair(&model, triangles, toWorld);
    MapTrace& viaModel = pair.viaModel;
    MapTrace& viaWorld = pair.viaWorld;
    const Box3& bounds = pair.bounds;

    std::mt19937 rng(88);
    Vec3 centre = bounds.Centre();
    float reach = (bounds.maxv - bounds.minv).Length();
    std::uniform_real_distribution<float> pos(-reach, reach), size(0.05f, 0.6f);
    int rayHits = 0, sweepHits = 0;
    for (int i = 0; i < 400; i++) {
        Vec3 from = centre + Vec3{ pos(rng), pos(rng), pos(rng) };
        Vec3 to = centre + Vec3{ pos(rng), pos(rng), pos(rng) } * 0.3f;
        TraceRay ray = { from, (to - from) * 1.5f };
        Actor::TraceResult a, b;
        viaModel.Raycast(a, ray, 1.0f, TRACE_WORLD, nullptr);
        viaWorld.Raycast(b, ray, 1.0f, TRACE_WORLD, nullptr);
        ASSERT_EQ(a.hit, b.hit) << "ray " << i;
        if (a.hit) {
            EXPECT_NEAR(a.fraction, b.fraction, 1e-4f) << "ray " << i;
            EXPECT_EQ(a.surfaceFlags, file->materials[0].surfaceFlags);
            rayHits++;
        }
        Vec3 half = { size(rng), size(rng), size(rng) };
        Box3 box;
        box.minv = Vec3{ 0, 0, 0 } - half;
        box.maxv = half;
        const int32_t flags = TRACE_WORLD | TRACE_NO_UNSTICK;
        viaModel.SweepBox(a, box, ray, 1.0f, flags, nullptr);
        viaWorld.SweepBox(b, box, ray, 1.0f, flags, nullptr);
        ASSERT_EQ(a.hit, b.hit) << "sweep " << i;
        EXPECT_NEAR(a.fraction, b.fraction, 2e-4f) << "sweep " << i;
        sweepHits += a.hit;
        EXPECT_EQ(viaModel.BoxOverlaps(box, from, TRACE_WORLD, nullptr),
                  viaWorld.BoxOverlaps(box, from, TRACE_WORLD, nullptr))
            << "overlap " << i;
    }
    EXPECT_GT(rayHits, 40);
    EXPECT_GT(sweepHits, 40);
}

// The sample writer gives the panel's vertex at grid point (i, j), placed
// at (32 i, 0, 32 j), the lightmap uv ((30 i + 2) / 64, (30 j + 2) / 64)
// and the normal (0, -1, 0).
TEST(ModelTraceModel, LightmapCornersOfTheLitPanel)
{
    RefPtr<ModelFile> panel = LoadSample("panel.mdl");
    ASSERT_EQ(panel->flags & kModelFlagLightmapped, kModelFlagLightmapped);
    ASSERT_EQ(panel->uv2.count, panel->vertices.count);
    ModelTraceModel model(panel.Get());
    for (bool separateUv : { true, false }) {
        SCOPED_TRACE(separateUv ? "second uv array" : "second uv in the vertex");
        if (!separateUv)
            panel->uv2.Clear();
        for (uint32_t t = 0; t < uint32_t(panel->triangles.count); t++) {
            TraceModel::LightmapCorner corners[3];
            ASSERT_TRUE(model.GetLightmapCorners(t, corners)) << t;
            for (const TraceModel::LightmapCorner& c : corners) {
                float i = c.position.x / 32, j = c.position.z / 32;
                EXPECT_NEAR(c.lightmapUv.x, (30 * i + 2) / 64, 1e-6f);
                EXPECT_NEAR(c.lightmapUv.y, (30 * j + 2) / 64, 1e-6f);
                Geom::Vec4 n = UnpackSnorm16x4(c.normal);
                EXPECT_NEAR(n.y, -1, 1e-4f);
                EXPECT_NEAR(std::fabs(n.x) + std::fabs(n.z), 0, 1e-4f);
            }
        }
    }
    TraceModel::LightmapCorner corners[3];
    EXPECT_FALSE(model.GetLightmapCorners(uint32_t(panel->triangles.count), corners)) << "past the last triangle";

    RefPtr<ModelFile> crate = LoadSample("crate.mdl");
    ModelTraceModel unlit(crate.Get());
    EXPECT_FALSE(unlit.GetLightmapCorners(0, corners)) << "a model without lightmap coordinates";
}

// A triangle naming a vertex past the model's, or a slot it does not have.
TEST(ModelTraceModel, DamagedTrianglesAreMissed)
{
    RefPtr<ModelFile> file = LoadSample("crate.mdl");
    ModelTraceModel model(file.Get());
    ASSERT_GE(file->triangles.count, 2);
    file->triangles[0].v[1] = file->vertices.count;
    file->triangles[1].slot = 7;
    Vec3 corners[3];
    model.GetTriangle(0, corners);
    for (const Vec3& c : corners)
        EXPECT_TRUE(std::isnan(c.x));
    model.GetTriangle(uint32_t(file->triangles.count), corners);
    EXPECT_TRUE(std::isnan(corners[0].x));
    EXPECT_EQ(model.GetSurfaceFlags(1), 0u);
    EXPECT_EQ(model.GetMaterial(1), nullptr);
    TraceModel::LightmapCorner lit[3];
    EXPECT_FALSE(model.GetLightmapCorners(0, lit));
    // Rays through every element: the damaged one never hits.
    MapKdTree* tree = model.GetRenderTree();
    MapKdTree::Ray ray = {};
    ray.origin = { 0, 0, 0 };
    ray.direction = { 0, 0, 1 };
    uint32_t damaged = 0;
    EXPECT_EQ(tree->intersectElement(0, &damaged, ray, kHuge), kHuge);
}
