#include "engineexport/lightmap/LightmapBuilder.h"
#include "tests/Support/CoreStartup.h"
#include "tests/Support/LogLines.h"
#include "tests/engineexport/lightmap/LightmapTestScenes.h"

#include <gtest/gtest.h>

using namespace LightmapTestScenes;
using Geom::Vec3;

namespace {

class LightmapInput : public ::testing::Test {
protected:
    CoreStartup core;
};

} // namespace

// Shared edges: one record per (edge, object), two triangle slots, a third
// triangle keeps the index but takes no slot.
TEST_F(LightmapInput, EdgesPerObject)
{
    LightmapBuilder b{ LightmapSettings() };
    Vec3 p = { 0, 0, 0 }, q = { 0, 1, 0 };
    int32_t t0 = b.AddTriangle(Triangle(p, q, { 1, 0, 0 }, 0));
    int32_t t1 = b.AddTriangle(Triangle(q, p, { -1, 0, 0 }, 0));
    int32_t t2 = b.AddTriangle(Triangle(p, q, { 0, 0, 1 }, 0));
    int32_t t3 = b.AddTriangle(Triangle(p, q, { 0, 0, -1 }, 1));
    EXPECT_EQ(b.triangles[t0].edge[0], b.triangles[t1].edge[0]);
    EXPECT_EQ(b.triangles[t0].edge[0], b.triangles[t2].edge[0]);
    EXPECT_NE(b.triangles[t0].edge[0], b.triangles[t3].edge[0]);
    const LightmapEdge& shared = b.edges[b.triangles[t0].edge[0]];
    EXPECT_EQ(shared.triangles[0], t0);
    EXPECT_EQ(shared.triangles[1], t1);
    EXPECT_EQ(shared.a, 0);
    EXPECT_EQ(shared.b, 1);
    EXPECT_EQ(b.edges[b.triangles[t3].edge[0]].object, 1);
    EXPECT_EQ(b.edges[b.triangles[t3].edge[0]].triangles[1], -1);
}

// Pools hold each exact value once (-0 equals +0); a plane normal and an
// equal corner normal share one index.
TEST_F(LightmapInput, ExactPools)
{
    LightmapBuilder b{ LightmapSettings() };
    LightmapTriangleInput t = Triangle({ 0, 0, 0 }, { 0, 1, 0 }, { 1, 0, 0 });
    int32_t i = b.AddTriangle(t);
    t.positions[0] = { -0.0f, 0.0f, -0.0f };
    t.positions[1] = { 0, 1, 0.0000001f };
    int32_t j = b.AddTriangle(t);
    EXPECT_EQ(b.triangles[i].position[0], b.triangles[j].position[0]);
    EXPECT_NE(b.triangles[i].position[1], b.triangles[j].position[1]);
    EXPECT_EQ(b.positions.count, 4);
    EXPECT_EQ(b.triangles[i].planeNormal, b.triangles[i].normal[0]);
    EXPECT_EQ(b.normals[b.triangles[i].planeNormal], Vec3(0, 0, 1));
    // Axis word: dominant axis z, positive, object 0; then x with object 5.
    EXPECT_EQ(b.triangles[i].axisWord, 2);
    LightmapTriangleInput x = Triangle({ 0, 0, 0 }, { 0, 0, 1 }, { 0, 1, 0 }, 5);
    int32_t k = b.AddTriangle(x);
    EXPECT_EQ(b.triangles[k].axisWord, 0 | (5 << 3));
    x = Triangle({ 0, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 }, 5);
    k = b.AddTriangle(x);
    EXPECT_EQ(b.triangles[k].axisWord, 0 | 4 | (5 << 3));
}

// A degenerate triangle leaves nothing behind.
TEST_F(LightmapInput, DegenerateTriangle)
{
    LogLines log;
    LightmapBuilder b{ LightmapSettings() };
    EXPECT_EQ(b.AddTriangle(Triangle({ 0, 0, 0 }, { 1, 1, 1 }, { 2, 2, 2 }, 0, 0, 0, "new")), -1);
    EXPECT_EQ(log.Count("AddTriangle: ignoring degenerate triangle!"), 1);
    EXPECT_EQ(b.triangles.count, 0);
    EXPECT_EQ(b.positions.count, 0);
    EXPECT_EQ(b.edges.count, 0);
    EXPECT_EQ(b.materials.count, 0);
}

// Materials keep the flags of their first registration; input flags lose
// the bits the bake sets itself.
TEST_F(LightmapInput, Materials)
{
    LightmapBuilder b{ LightmapSettings() };
    int32_t t0 = b.AddTriangle(Triangle({ 0, 0, 0 }, { 0, 1, 0 }, { 1, 0, 0 }, 0, 0,
                                        kLmTriAlphaTested | kLmTriLit | kLmTriBakedDynamicLight | kLmTriSkyPortal));
    int32_t t1 = b.AddTriangle(Triangle({ 0, 0, 1 }, { 0, 1, 1 }, { 1, 0, 1 }, 0, 0, kLmTriMonochromaticReflection));
    EXPECT_EQ(b.triangles[t0].material, b.triangles[t1].material);
    EXPECT_EQ(b.materials[0].flags, uint32_t(kLmTriAlphaTested));
    EXPECT_EQ(b.triangles[t0].flags, uint32_t(kLmTriAlphaTested | kLmTriSkyPortal));
    EXPECT_TRUE(b.SetMaterialLighting(String::StringFromCStr("m"), { 1, 2, 3 }, { 0.5f, 0.5f, 0.5f }, nullptr,
                                      nullptr));
    EXPECT_EQ(b.materials[0].emissive, Vec3(1, 2, 3));
    EXPECT_FALSE(b.SetMaterialLighting(String::StringFromCStr("x"), { 1, 2, 3 }, { 1, 1, 1 }, nullptr, nullptr));
}

// The trace record keeps a material index in 16 signed bits: materials past
// the limit are refused with one error and their triangles have none.
TEST_F(LightmapInput, MaterialLimit)
{
    LogLines log;
    LightmapBuilder b{ LightmapSettings() };
    for (int32_t i = 0; i < kLightmapMaxMaterials; i++) {
        String name;
        name.Format("m%d", i);
        ASSERT_EQ(b.AddMaterial(name, 0), i);
    }
    LightmapTriangleInput t = Triangle({ 0, 0, 0 }, { 0, 1, 0 }, { 1, 0, 0 }, 0, 0, kLmTriAlphaTested, "one more");
    int32_t i = b.AddTriangle(t);
    t.material = String::StringFromCStr("and another");
    int32_t j = b.AddTriangle(t);
    EXPECT_EQ(b.triangles[i].material, -1);
    EXPECT_EQ(b.triangles[j].material, -1);
    EXPECT_EQ(b.AddMaterial(String::StringFromCStr("m7"), 0), 7);
    EXPECT_EQ(log.Count("error: "), 1);
    b.WriteTraceRecords();
    EXPECT_EQ(b.traceRecords[i].material, -1);
    // The alpha test of a triangle without material passes rays through unmasked.
    b.BuildTree();
    int32_t hit = -1;
    EXPECT_LT(b.TraceClosest(0, 0, { { 0.2f, 0.2f, 1 }, { 0, 0, -1 } }, &hit, 10), 1e37f);
}

// Lights: direction normalised, cones as cosines, indirect-only implies
// baked dynamic, linear falloff needs a radius.
TEST_F(LightmapInput, Lights)
{
    LightmapBuilder b{ LightmapSettings() };
    LightmapLight light;
    light.type = 2;
    light.direction = { 0, 0, -4 };
    light.spotInner = 0;
    light.spotOuter = 60;
    light.indirectOnly = 1;
    light.radiusFlag = 1;
    light.radius = 0;
    light.dynamicTexels.Add(DynamicTexel{});
    light.lock = 1;
    b.AddLight(light);
    const LightmapLight& l = b.lights[0];
    EXPECT_EQ(l.direction, Vec3(0, 0, -1));
    EXPECT_FLOAT_EQ(l.spotInner, 1.0f);
    EXPECT_NEAR(l.spotOuter, 0.5f, 1e-6f);
    EXPECT_EQ(l.bakedDynamic, 1);
    EXPECT_EQ(l.bakedDynamicIndirect, 1);
    EXPECT_EQ(l.radiusFlag, 0);
    EXPECT_EQ(l.dynamicTexels.count, 0);
    EXPECT_EQ(l.lock, 0);
    LightmapLight ambient;
    ambient.radius = 7;
    LightmapBuilder::InitAmbient(ambient, { 0.075f, 0.075f, 0.075f });
    EXPECT_EQ(ambient.type, 3);
    EXPECT_EQ(ambient.radius, 0);
    EXPECT_EQ(ambient.colour[1], 0.075f);
}

// Trace records: corner A, its edges and UVs, and the low flag bits.
TEST_F(LightmapInput, TraceRecords)
{
    LightmapBuilder b{ LightmapSettings() };
    LightmapTriangleInput t = Triangle({ 1, 2, 3 }, { 1, 5, 3 }, { 4, 2, 3 }, 0, 0, 0x10000 | kLmTriTwoSided);
    b.AddTriangle(t);
    b.WriteTraceRecords();
    const LightmapTraceRecord& r = b.traceRecords[0];
    EXPECT_EQ(r.flags, kLmTriTwoSided);
    EXPECT_EQ(r.material, 0);
    EXPECT_EQ(r.a, Vec3(1, 2, 3));
    EXPECT_EQ(r.e1, Vec3(0, 3, 0));
    EXPECT_EQ(r.e2, Vec3(3, 0, 0));
    EXPECT_EQ(r.uv[2], t.uvs[2]);
}
