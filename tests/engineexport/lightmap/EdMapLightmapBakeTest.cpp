// The editor map's bake input read back from the real builder (triangles,
// lights, used materials), the triangle flag word, and the bake job's busy
// flag and reports.
#include "Core/Threads/JobSystem.h"
#include "engine/Material.h"
#include "engineexport/lightmap/LightmapBuilder.h"
#include "tests/editor/map/EdMapFixture.h"

#include <cmath>
#include <mutex>
#include <vector>

namespace {

class EdMapLightmapBakeTest : public EdMapTest {
protected:
    Engine::Light* AddLight(Geom::Vec3 origin)
    {
        return static_cast<Engine::Light*>(map->AddActor(Name::FromCStr("Engine::Light"), origin, false));
    }
    static LightmapSettings QuickSettings()
    {
        LightmapSettings settings;
        return settings;
    }
};

} // namespace

TEST(EdMapBakeFlags, TriangleFlagWord)
{
    struct Case { uint64_t f; uint32_t m; uint32_t expected; };
    const Case cases[] = {
        { 0, 0, 0 },
        { 0, Engine::kMaterialTraceAlpha, 0x02 },
        { EdPoly::SkyPortal, 0, 0x08 },
        { EdPoly::NoShadow, 0, 0x10 },
        { EdPoly::BothSided, 0, 0x40 },
        { 0, Engine::kMaterialReflectMonochromatic, 0x80 },
        { 0xFull << 6, 0, 0xF0000 },            // lightmap quality
        { 0x1Full << 20, 0, 0x1F00000 },        // oversample and smoothing angle
        { 0x7ull << 36, 0, 0xE000000 },         // split group
        { EdPoly::NoLightmap, 0, 0x20000000 },
        { 0, Engine::kMaterialVertexLit, 0x40000000 },
        // Bits outside the table are dropped.
        { EdPoly::Invisible | EdPoly::UvMatrix | (1ull << 41) | (0x7ull << 61), Engine::kMaterialLit, 0 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(EdMap::MakeBakeTriangleFlags(c.f, c.m), c.expected) << std::hex << c.f << " " << c.m;
    EXPECT_EQ(EdMap::MakeBakeMaterialFlags(Engine::kMaterialTraceAlpha | Engine::kMaterialVertexLit |
                                           Engine::kMaterialReflectMonochromatic | Engine::kMaterialLit),
              0x40000082u);
}

TEST_F(EdMapLightmapBakeTest, LightsBecomeBuilderRecords)
{
    Engine::Light* dark = AddLight({ 0, 0, 0 });
    dark->lightIntensity = 0;
    dark->mapLight = 5;
    Engine::Light* black = AddLight({ 0, 0, 0 });
    black->lightColor = { 0, 0, 0, 255 };
    black->mapLight = 6;
    Engine::Light* point = AddLight({ 1, 2, 3 });
    point->lightRadius = 0;
    point->linearFalloff = true;
    point->lightColor = { 255, 128, 0, 255 };
    point->lightIntensity = 2.0f;
    Engine::Light* spot = AddLight({ 4, 5, 6 });
    spot->lightType = Engine::Light::LT_SPOT;
    spot->lightRadius = 100;
    spot->linearFalloff = true;
    spot->bakedDynamic = true;
    spot->lightDirection = { 0, 1, 0 };
    Engine::Light* sun = AddLight({ 0, 0, 0 });
    sun->lightType = Engine::Light::LT_DIRECTIONAL;
    Engine::Light* ambient = AddLight({ 0, 0, 0 });
    ambient->lightType = Engine::Light::LT_AMBIENT;
    ambient->indirectOnly = true;

    LightmapBuilder builder(QuickSettings());
    map->PrepareLightmapInput(builder);
    ASSERT_EQ(builder.lights.Count(), 4);
    EXPECT_EQ(dark->mapLight, 5);
    EXPECT_EQ(black->mapLight, 6);
    EXPECT_EQ(point->mapLight, -1);
    EXPECT_EQ(spot->mapLight, 1);

    const LightmapLight& p = builder.lights[0];
    EXPECT_EQ(p.type, 0);
    EXPECT_EQ(p.position, (Geom::Vec3{ 1, 2, 3 }));
    EXPECT_EQ(p.radius, 4096.0f);
    EXPECT_EQ(p.radiusFlag, 0);
    EXPECT_EQ(p.falloff[0], 0.0f);
    EXPECT_EQ(p.falloff[1], 1.0f);
    EXPECT_EQ(p.falloff[2], 0.0f);
    // (1, 128/255, 0) x 2, brought to linear at exponent 2.2 keeping the
    // largest component.
    EXPECT_FLOAT_EQ(p.colour[0], 2.0f);
    EXPECT_NEAR(p.colour[1], 2.0f * std::pow(128.0f / 255.0f, 1.0f / 0.45454544f), 1e-5f);
    EXPECT_EQ(p.colour[2], 0.0f);

    const LightmapLight& s = builder.lights[1];
    EXPECT_EQ(s.type, 2);
    EXPECT_EQ(s.radius, 100.0f);
    EXPECT_EQ(s.radiusFlag, 1);
    EXPECT_EQ(s.falloff[0], 1.0f);
    EXPECT_EQ(s.falloff[1], 0.0f);
    EXPECT_EQ(s.bakedDynamic, 1);
    EXPECT_EQ(s.direction, (Geom::Vec3{ 0, 1, 0 }));

    EXPECT_EQ(builder.lights[2].type, 1);
    EXPECT_EQ(builder.lights[2].falloff[2], 1.0f);
    EXPECT_EQ(builder.lights[3].type, 3);
    EXPECT_EQ(builder.lights[3].indirectOnly, 1);
}

TEST_F(EdMapLightmapBakeTest, LitPolysBecomeFanTriangles)
{
    // Brush 0: a lit quad, an invisible quad; a CSG brush's quad is left out;
    // a world poly with flag 49 gets no lightmap.
    AddSquares(0, 2, 3.0f);
    map->Poly(0, 0).flags |= EdPoly::NoShadow | (3ull << 61);
    map->Poly(0, 0).materialIndex = map->FindOrAddMaterial(String::StringFromCStr("floor"));
    map->Poly(0, 0).verts[2].weightA = 0xAB12;
    map->Poly(0, 1).flags |= EdPoly::Invisible;
    map->AddPoly(1, MakeSquare(0, 0, 5, 1), true);
    int32_t worldPoly = map->Brush(1).polys.Count() - 1;
    map->Poly(1, worldPoly).flags |= EdPoly::Flag49;
    map->Poly(1, worldPoly).lightmapIndex = 3;
    AddBrushesUpTo(3);
    map->AddPoly(3, MakeSquare(0, 0, 9, 1), true);
    map->Brush(3).flags |= EdBrush::CsgBrush;

    LightmapBuilder builder(QuickSettings());
    HashSet<int32_t> used;
    map->AddPolysToBaker(builder, used);
    EXPECT_EQ(map->Poly(1, worldPoly).lightmapIndex, -1);
    ASSERT_EQ(builder.triangles.Count(), 2);
    const EdPoly& quad = map->Poly(0, 0);
    float area = 0;
    for (const LightmapTriangle& t : builder.triangles) {
        EXPECT_EQ(t.object, 0);
        EXPECT_EQ(t.poly, 0);
        EXPECT_EQ(t.smoothingGroup, 3);
        EXPECT_TRUE(t.Flags() & 0x10);   // no shadow
        // The two triangles cover the unit quad with its own corners.
        const Geom::Vec3* p = builder.positions.Data();
        area += 0.5f * Geom::Cross(p[t.position[1]] - p[t.position[0]], p[t.position[2]] - p[t.position[0]]).Length();
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(builder.normals[t.normal[k]], quad.plane.n);
            bool found = false;
            for (const EdPolyVertex& v : quad.verts)
                found = found || v.pos == builder.positions[t.position[k]];
            EXPECT_TRUE(found);
        }
    }
    EXPECT_FLOAT_EQ(area, 1.0f);
    EXPECT_EQ(used.Count(), 1);
    EXPECT_TRUE(used.Contains(quad.materialIndex));
}

TEST_F(EdMapLightmapBakeTest, BakeJobReportsAndClearsBusy)
{
    AddSquares(0, 1, 1.0f);
    std::mutex lock;
    std::vector<float> reports;
    int finished = 0;
    map->taskFinished = Delegate<void()>::FromLambda([&]() {
        finished++;
        map->ClearBusy();
    });
    LightmapBuilder builder(QuickSettings());
    builder.progress = ProgressCallback::FromLambda([&](float done, float, String) {
        std::lock_guard<std::mutex> guard(lock);
        reports.push_back(done);
    });
    JobSystem jobs;
    map->StartLightmapBake(jobs, builder);
    EXPECT_EQ(map->lightmapBuilder, &builder);
    jobs.WaitForAll();
    jobs.Stop();
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(map->IsBusy());
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.front(), 0.0f);
    EXPECT_EQ(reports.back(), -1.0f);

    // Cancelled: no finish report, and the cancel clears busy itself.
    LightmapBuilder second(QuickSettings());
    finished = 0;
    map->SetBusy();
    map->CancelLightmapBake(jobs, second);
    EXPECT_FALSE(map->IsBusy());
    EXPECT_EQ(finished, 0);
}
