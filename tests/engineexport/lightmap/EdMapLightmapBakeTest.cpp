// The editor map's bake input read back from the real builder (triangles,
// lights, used materials), the triangle flag word, and the bake job's busy
// flag and reports.
#include "Core/Threads/JobSystem.h"
#include "Core/Vfs/Vfs.h"
#include "engine/classes/EngineClasses.h"
#include "engine/resources/Material.h"
#include "engine/resources/ModelCache.h"
#include "engine/resources/ModelDef.h"
#include "Core/Base/Half.h"
#include "Image/Color.h"
#include "engineexport/lightmap/LightmapBuilder.h"
#include "engineexport/lightmap/LightmapStaticModel.h"
#include "tests/Support/LogLines.h"
#include "tests/Support/SolidPng.h"
#include "tests/Support/TempFolder.h"
#include "tests/engineexport/lightmap/LightmapTestScenes.h"
#include "tests/editor/map/EdMapFixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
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
    // Light below zero or at no number is left out, with a line in the log
    // (it used to come through as a colour of no number).
    Engine::Light* negative = AddLight({ 7, 8, 9 });
    negative->lightIntensity = -3.0f;
    negative->mapLight = 7;
    Engine::Light* noNumber = AddLight({ 0, 0, 0 });
    noNumber->lightIntensity = std::nanf("");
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
    LogLines log;
    map->PrepareLightmapInput(builder);
    ASSERT_EQ(builder.lights.Count(), 4);
    EXPECT_EQ(log.Count("left out of the bake"), 2);
    EXPECT_EQ(log.Count("the light at 7 8 9 has intensity -3 and is left out of the bake"), 1);
    for (const LightmapLight& l : builder.lights)
        for (float c : l.colour)
            EXPECT_TRUE(std::isfinite(c) && c >= 0);
    EXPECT_EQ(negative->mapLight, 7);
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

// Only point lights with the default inverse-square falloff get a reach;
// it grows with the square root of the brightest channel and stops at the
// default radius.
TEST_F(EdMapLightmapBakeTest, InverseSquareReachOfPointLights)
{
    struct Case { const char* name; int type; float intensity; bool linear; Image::Color colour; bool reaches; };
    const Case cases[] = {
        { "white point", Engine::Light::LT_POINT, 1.0f, false, { 255, 255, 255, 255 }, true },
        { "dark", Engine::Light::LT_POINT, 0.0f, false, { 255, 255, 255, 255 }, false },
        { "black", Engine::Light::LT_POINT, 1.0f, false, { 0, 0, 0, 255 }, false },
        { "negative", Engine::Light::LT_POINT, -5.0f, false, { 255, 255, 255, 255 }, false },
        { "linear falloff", Engine::Light::LT_POINT, 1.0f, true, { 255, 255, 255, 255 }, false },
        { "spot", Engine::Light::LT_SPOT, 1.0f, false, { 255, 255, 255, 255 }, false },
        { "sun", Engine::Light::LT_DIRECTIONAL, 1.0f, false, { 255, 255, 255, 255 }, false },
    };
    for (const Case& c : cases) {
        Engine::Light* light = AddLight({ 0, 0, 0 });
        light->lightType = Engine::Light::LightType(c.type);
        light->lightIntensity = c.intensity;
        light->linearFalloff = c.linear;
        light->lightColor = c.colour;
        float reach = InverseSquareLightReach(*light);
        EXPECT_TRUE(std::isfinite(reach)) << c.name;
        EXPECT_EQ(reach > 0, c.reaches) << c.name;
    }
    Engine::Light* light = AddLight({ 0, 0, 0 });
    light->lightIntensity = 1.0f;
    float white = InverseSquareLightReach(*light);
    // The brightest channel decides: a red light of the same intensity
    // reaches as far; four times the light twice as far (less the lift).
    light->lightColor = { 255, 0, 0, 255 };
    EXPECT_FLOAT_EQ(InverseSquareLightReach(*light), white);
    light->lightIntensity = 4.0f;
    EXPECT_NEAR(InverseSquareLightReach(*light) - 0.01f, 2.0f * (white - 0.01f), 1e-3f);
    light->lightIntensity = 1e9f;
    EXPECT_EQ(InverseSquareLightReach(*light), 4096.0f);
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

// A bake that would need more memory than it may take is refused before it
// starts, with the reason (from the map's surface at the texel size): the
// map keeps its lightmaps and is not busy. With room the same map bakes.
TEST_F(EdMapLightmapBakeTest, ABakeThatWouldNotFitIsRefusedBeforeItStarts)
{
    AddLight({ 128, 128, 64 });
    map->BeginUndoGroup(String::StringFromCStr("Add poly"));
    map->AddPoly(0, MakeSquare(0, 0, 0, 256), false);
    map->EndUndoGroup();
    // The lightmaps of an earlier bake: one page per base.
    {
        LightmapBuilder earlier(QuickSettings());
        for (int32_t base = 0; base < 3; base++)
            earlier.atlasSets[base].pages[earlier.atlasSets[base].pages.Add(AtlasPage())].Reset(
                4, 4, Image::HalfRgba{ FloatToHalf(0.5f), 0, 0, FloatToHalf(1.0f) });
        map->ApplyLightmapBake(earlier, true);
    }
    ASSERT_EQ(map->lightmapAtlases[0].Count(), 1);
    uint32_t before = map->lightmapAtlases[0][0].Row(1)[1];
    int32_t steps = map->GetState()->position;

    LightmapSettings settings = QuickSettings();
    settings.luxelSize = 1.0f;
    settings.indirectSamples = 0;
    int finished = 0;
    map->taskFinished = Delegate<void()>::FromLambda([&]() {
        finished++;
        map->ClearBusy();
    });
    JobSystem jobs;
    {
        // 256 x 256 units at one texel a unit, 256 bytes a texel: 16 MB.
        LightmapBuilder builder(settings);
        builder.memoryLimit = 8u << 20;
        s_log.clear();
        EXPECT_FALSE(map->StartLightmapBake(jobs, builder));
        EXPECT_EQ(CountLogged("Lightmap: not baked: about 65536 texels need about 16 MB, 8 MB are available"), 1);
        ASSERT_FALSE(s_log.empty());
        EXPECT_NE(s_log.back().find(builder.refusal.CStr()), std::string::npos) << "the refusal is the logged line";
        EXPECT_FALSE(map->IsBusy());
        EXPECT_EQ(map->lightmapBuilder, nullptr);
        ASSERT_EQ(map->lightmapAtlases[0].Count(), 1) << "the lightmaps stay";
        EXPECT_EQ(map->lightmapAtlases[0][0].Row(1)[1], before);
        EXPECT_EQ(map->GetState()->position, steps);
    }
    {
        // At 2^-20 units a texel the square is 2^56 texels, whose bytes
        // (2^64) would wrap to almost nothing: the estimate stays at the
        // largest count of bytes and the first check refuses the bake.
        LightmapSettings absurd = settings;
        absurd.luxelSize = std::ldexp(1.0f, -20);
        LightmapBuilder builder(absurd);
        builder.memoryLimit = 64u << 20;
        s_log.clear();
        bool started = map->StartLightmapBake(jobs, builder);
        if (started) {
            jobs.WaitForAll();
            jobs.Stop();
            map->lightmapBuilder = nullptr;
        }
        EXPECT_FALSE(started);
        EXPECT_EQ(CountLogged("Lightmap: not baked: about 72057594037927936 texels need about 17592186044415 MB, "
                              "64 MB are available"),
                  1);
        EXPECT_EQ(map->lightmapAtlases[0].Count(), 1) << "the lightmaps stay";
        EXPECT_EQ(finished, 0);
    }
    // With room the same map bakes to its end.
    LightmapBuilder builder(settings);
    builder.memoryLimit = 64u << 20;
    EXPECT_TRUE(map->StartLightmapBake(jobs, builder));
    jobs.WaitForAll();
    jobs.Stop();
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(builder.refusal.IsEmpty());
    map->lightmapBuilder = nullptr;
}

// Scattered specks, each a group of its own, whose grids outgrow their
// surface: the bake passes the check before it starts, and grouping stops
// it before any grid is allocated. The job ends without its finish and
// leaves the map free.
TEST_F(EdMapLightmapBakeTest, GroupsThatWouldNotFitStopTheBakeBeforeTheirGridsAreMade)
{
    AddLight({ 0, 0, 8 });
    map->BeginUndoGroup(String::StringFromCStr("Add poly"));
    for (int32_t i = 0; i < 400; i++)
        map->AddPoly(0, MakeSquare(float(i % 20), float(i / 20), 0, 0.01f), false);
    map->EndUndoGroup();
    int finished = 0;
    map->taskFinished = Delegate<void()>::FromLambda([&]() {
        finished++;
        map->ClearBusy();
    });
    LightmapSettings settings = QuickSettings();
    settings.luxelSize = 1.0f;
    settings.indirectSamples = 0;
    settings.flags |= kLightmapKeepGroups;
    LightmapBuilder builder(settings);
    // The 800 triangles' own share at 512 bytes and half of the grids',
    // 400 x 2 x 2 texels at 256 bytes.
    builder.memoryLimit = 800 * 512 + 1600 * 256 / 2;
    JobSystem jobs;
    s_log.clear();
    ASSERT_TRUE(map->StartLightmapBake(jobs, builder));
    jobs.WaitForAll();
    jobs.Stop();
    EXPECT_EQ(finished, 0);
    EXPECT_FALSE(map->IsBusy());
    EXPECT_EQ(CountLogged("Lightmap: not baked: about 1600 texels need about 0 MB, 0 MB are available"), 1);
    EXPECT_FALSE(builder.refusal.IsEmpty());
    EXPECT_EQ(CountLogged("LM: done"), 0);
    EXPECT_EQ(builder.groups.Count(), 400);
    for (const RefPtr<LightmapGroup>& group : builder.groups)
        ASSERT_EQ(group->planes[0].count, 0) << "no grid was allocated";
    map->lightmapBuilder = nullptr;
}

namespace {

// A result triangle over three corner positions of the builder's pools.
LightmapTriangle ResultTriangle(LightmapBuilder& builder, int32_t brush, int32_t poly, const Geom::Vec3 (&corners)[3],
                                const Geom::Vec3& normal, uint32_t flags, int32_t page, float uvBase)
{
    LightmapTriangle t;
    std::memset(&t, 0, sizeof t);
    t.object = brush;
    t.poly = poly;
    t.flags = flags;
    t.page = page;
    for (int k = 0; k < 3; k++) {
        t.position[k] = builder.AddPosition(corners[k]);
        t.normal[k] = builder.AddNormal(normal);
        t.lightmapUv[k] = { uvBase + float(k), uvBase };
        for (int c = 0; c < 4; c++)
            t.tangent[k][c] = uvBase + float(k) + 0.25f * float(c);
    }
    return t;
}

} // namespace

TEST_F(EdMapLightmapBakeTest, ApplyWritesMatchedCornersAndSkipsStaleResults)
{
    AddSquares(0, 2, 3.0f);
    map->Poly(0, 1).flags |= EdPoly::BakedFlag41;
    EdPoly untouched = map->Poly(0, 1);
    const EdPoly& quad = map->Poly(0, 0);
    Geom::Vec3 first[3] = { quad.verts[0].pos, quad.verts[1].pos, quad.verts[2].pos };
    // The second triangle's last corner is no vertex of the quad.
    Geom::Vec3 second[3] = { quad.verts[0].pos, quad.verts[2].pos, { 0.5f, 0.5f, 7 } };
    Geom::Vec3 up = { 0, 0.6f, 0.8f };

    LightmapBuilder builder(LightmapSettings{});
    builder.triangles.Add(ResultTriangle(builder, 0, 0, first, up, 1u << 28, 2, 10));
    builder.triangles.Add(ResultTriangle(builder, 0, 0, second, up, 0x40000000, 2, 20));
    // Results for polys that went away while the bake ran.
    builder.triangles.Add(ResultTriangle(builder, 0, 7, first, up, 0, 1, 30));
    builder.triangles.Add(ResultTriangle(builder, 9, 0, first, up, 0, 1, 30));
    builder.triangles.Add(ResultTriangle(builder, -1, 0, first, up, 0, 1, 30));

    EdMap& m = *map;
    m.ApplyLightmapBake(builder, false);
    EXPECT_EQ(m.Poly(0, 0).verts[1].normal, up);
    EXPECT_EQ(m.Poly(0, 0).verts[1].tangent, (Geom::Vec4{ 11, 11.25f, 11.5f, 11.75f }));
    EXPECT_EQ(m.Poly(0, 0).verts[1].lightmapUv, (Geom::Vec2{ 0, 0 }));
    EXPECT_EQ(m.Poly(0, 0).verts[3].normal, (Geom::Vec3{ 0, 0, 0 }));

    m.ApplyLightmapBake(builder, true);
    const EdPoly& after = m.Poly(0, 0);
    EXPECT_EQ(after.lightmapIndex, 2);
    EXPECT_TRUE(after.flags & EdPoly::BakedFlag41);
    EXPECT_FALSE(m.Poly(0, 1).flags & EdPoly::BakedFlag41);
    untouched.flags &= ~EdPoly::BakedFlag41;
    EXPECT_TRUE(SamePoly(m.Poly(0, 1), untouched));
    // Vertex 1 only in the first triangle; vertices 0 and 2 last written by
    // the second ("vertex_lit": its second coordinate from the corner map).
    EXPECT_EQ(after.verts[1].lightmapUv, (Geom::Vec2{ 11, 10 }));
    EXPECT_EQ(after.verts[1].lightmapUv2, (Geom::Vec2{ 11, 10 }));
    EXPECT_EQ(after.verts[0].lightmapUv, (Geom::Vec2{ 20, 20 }));
    EXPECT_EQ(after.verts[2].lightmapUv, (Geom::Vec2{ 21, 20 }));
    EXPECT_EQ(after.verts[2].lightmapUv2, (Geom::Vec2{ 21, 20 }));
    EXPECT_EQ(after.verts[2].tangent, (Geom::Vec4{ 21, 21.25f, 21.5f, 21.75f }));
    EXPECT_EQ(after.verts[3].lightmapUv, (Geom::Vec2{ 0, 0 }));
}

TEST_F(EdMapLightmapBakeTest, ApplyConvertsAtlasesPerBase)
{
    struct Case { int32_t bases; float ao; int32_t expected; };
    for (const Case& c : { Case{ 3, 0, 3 }, { 2, 0, 2 }, { 3, 2.0f, 1 } }) {
        LightmapSettings settings;
        settings.basisCount = c.bases;
        settings.aoDistance = c.ao;
        LightmapBuilder builder(settings);
        const float values[4][4] = { { 0.5f, 1.0f, 2.0f, 1 }, { 0, 0.25f, 0.75f, 1 }, { 3, 0, 0, 1 }, { 1, 1, 1, 1 } };
        for (int32_t base = 0; base < 3; base++) {
            AtlasPage& page = builder.atlasSets[base].pages[builder.atlasSets[base].pages.Add(AtlasPage())];
            page.Reset(2, 2, Image::HalfRgba{ 0, 0, 0, 0 });
            for (int32_t i = 0; i < 4; i++)
                page.texels.Row(i / 2)[i % 2] = { FloatToHalf(values[i][0]), FloatToHalf(values[i][1]),
                                                  FloatToHalf(values[i][2]), FloatToHalf(values[i][3]) };
        }
        map->ClearLightmapAtlases();
        map->ApplyLightmapBake(builder, true);
        ASSERT_EQ(map->lightmapBaseCount, c.expected) << c.bases;
        for (int32_t base = 0; base < c.expected; base++) {
            ASSERT_EQ(map->lightmapAtlases[base].Count(), 1);
            const Image::Bitmap& bitmap = map->lightmapAtlases[base][0];
            ASSERT_EQ(bitmap.width, 2);
            for (int32_t i = 0; i < 4; i++) {
                uint32_t pixel = bitmap.Row(i / 2)[i % 2];
                if (base < 2) {
                    EXPECT_EQ(pixel, Image::EncodeRgb9e5(values[i][0], values[i][1], values[i][2]));
                    continue;
                }
                // Bytes 1 and 2 (green, red) from the clamped channels.
                auto byte = [](float x) { return uint32_t(std::min(x, 1.0f) * 255.0f + 0.5f); };
                EXPECT_EQ(pixel, 0xFF000000u | byte(values[i][0]) << 16 | byte(values[i][1]) << 8) << i;
            }
        }
        for (int32_t base = c.expected; base < 3; base++)
            EXPECT_EQ(map->lightmapAtlases[base].Count(), 0);
    }
}

TEST_F(EdMapLightmapBakeTest, PatchGridsGoInAndComeBack)
{
    // A flat 3 x 3 patch in the plane x = 0 under the automatic mapping with
    // U along x: the planar s is 0 everywhere (range 0 counts as 1), t runs
    // 0..1 along V.
    EdPoly patch = MakePatch(3, 3, [](int32_t r, int32_t c) { return Geom::Vec3{ 0, float(c), float(r) }; },
                             EdPoly::UvMatrix);
    patch.texU = { 1, 0, 0 };
    patch.texV = { 0, 1, 0 };
    patch.tessVerts[0].weightA = 0x7F00;
    patch.tessVerts[0].flags |= EdPolyVertex::VertexHole;
    map->AddPoly(0, patch, true);
    const EdPoly& added = map->Poly(0, 0);
    ASSERT_GT(added.tessWidth, 0);

    LightmapBuilder builder(LightmapSettings{});
    HashSet<int32_t> used;
    map->AddPolysToBaker(builder, used);
    ASSERT_EQ(builder.patches.Count(), 1);
    LightmapPatch& result = builder.patches[0];
    EXPECT_EQ(result.width, added.tessWidth);
    ASSERT_EQ(result.grid.Count(), added.tessVerts.Count());
    EXPECT_EQ(result.grid[0].cornerBlend, 0x7F);
    EXPECT_EQ(result.grid[0].hole, 1);
    float maxT = 0;
    for (int32_t i = 0; i < result.grid.Count(); i++) {
        EXPECT_EQ(result.grid[i].lightmapUv.x, 0.0f) << i;
        maxT = std::max(maxT, result.grid[i].lightmapUv.y);
    }
    EXPECT_FLOAT_EQ(maxT, 1.0f);

    // Results written back cell by cell.
    int32_t normal = builder.AddNormal({ 1, 0, 0 });
    for (int32_t i = 0; i < result.grid.Count(); i++) {
        result.grid[i].normal = i == 1 ? -1 : normal;
        result.grid[i].resultLightmapUv = { float(i), 0.5f };
        result.grid[i].tangent[3] = float(i);
    }
    result.page = 4;
    map->ApplyLightmapBake(builder, true);
    const EdPoly& baked = map->Poly(0, 0);
    EXPECT_EQ(baked.lightmapIndex, 4);
    EXPECT_EQ(baked.tessVerts[0].normal, (Geom::Vec3{ 1, 0, 0 }));
    EXPECT_EQ(baked.tessVerts[2].lightmapUv, (Geom::Vec2{ 2, 0.5f }));
    EXPECT_EQ(baked.tessVerts[2].tangent.w, 2.0f);
    EXPECT_EQ(baked.tessVerts[1].normal, added.tessVerts[1].normal);   // no normal for that cell

    // A grid that changed size while the bake ran is left alone.
    EdPoly grown = map->Poly(0, 0);
    grown.lightmapIndex = -1;
    grown.tessVerts.Resize(result.grid.Count() + grown.tessWidth);
    for (EdPolyVertex& v : grown.tessVerts)
        v.Clear();
    map->Poly(0, 0) = grown;
    map->ApplyLightmapBake(builder, true);
    EXPECT_TRUE(SamePoly(map->Poly(0, 0), grown));
}

TEST_F(EdMapLightmapBakeTest, VertexNormalsSmoothAcrossAShallowBend)
{
    // A floor and a quad rising from its edge at x = 1 by about 6 degrees.
    Geom::Vec3 ramp[4] = { { 1, 0, 0 }, { 1, 1, 0 }, { 2, 1, 0.1f }, { 2, 0, 0.1f } };
    EdPoly slope;
    slope.Build(4, ramp, EdPoly::kPlaneEpsilon);
    slope.UpdateBounds();
    map->BeginUndoGroup(String::StringFromCStr("Add poly"));
    map->AddPoly(0, MakeSquare(0, 0, 0, 1), false);
    map->AddPoly(0, slope, false);
    map->EndUndoGroup();
    Geom::Vec3 floorNormal = map->Poly(0, 0).plane.n;
    Geom::Vec3 slopeNormal = map->Poly(0, 1).plane.n;

    s_log.clear();
    map->RebuildVertexNormals();
    EXPECT_EQ(CountLogged("RebuildVertexNormals took "), 1);
    for (int32_t p = 0; p < 2; p++) {
        for (const EdPolyVertex& v : map->Poly(0, p).verts) {
            EXPECT_NEAR(v.normal.Length(), 1.0f, 1e-5f);
            if (v.pos.x == 1.0f) {
                // On the bend: between the two plane normals.
                EXPECT_LT(v.normal.z, floorNormal.z);
                EXPECT_GT(v.normal.z, slopeNormal.z);
                EXPECT_LT(v.normal.x, 0.0f);
                EXPECT_GT(v.normal.x, slopeNormal.x);
            } else {
                Geom::Vec3 own = p == 0 ? floorNormal : slopeNormal;
                EXPECT_NEAR(v.normal.x, own.x, 1e-6f);
                EXPECT_NEAR(v.normal.z, own.z, 1e-6f);
            }
        }
    }
    // Nothing of a bake is touched.
    EXPECT_EQ(map->Poly(0, 0).verts[0].lightmapUv, (Geom::Vec2{ 0, 0 }));
    EXPECT_EQ(map->lightmapBaseCount, 0);
}

TEST_F(EdMapLightmapBakeTest, PlacedModelsBecomeStaticInstances)
{
    Engine::ModelCache cache;
    map->modelCache = &cache;
    struct Def { const char* name; uint32_t flags; };
    for (const Def& d : { Def{ "crate", 1u }, Def{ "plain", 0u } }) {
        RefPtr<Engine::ModelDef> def(new Engine::ModelDef());
        def->name = String::StringFromCStr(d.name);
        def->model = LightmapTestScenes::TriangleModel(LightmapTestScenes::BoxCorners({ 0, 0, 0 }, { 1, 1, 1 }));
        def->model->flags = d.flags;
        cache.defs.ValueAt(cache.defs.Add(def->name)) = def;
    }
    // The model's material: only its material flags reach the builder, not
    // the surface flags a poly would add.
    Engine::Material material;
    material.renderFlags = Engine::kMaterialVertexLit | Engine::kMaterialReflectMonochromatic;
    material.surfaceFlags = EdPoly::NoShadow | EdPoly::BothSided;
    int32_t slot = map->FindOrAddMaterial(String::StringFromCStr("model"));
    map->materials.ValueAt(slot).material = &material;

    Name actorClass = Name::FromCStr("Engine::Actor");
    auto place = [&](const char* model, Geom::Vec3 origin) {
        auto* actor = static_cast<Engine::Actor*>(map->AddActor(actorClass, origin, false));
        actor->renderInfo->modelName = String::StringFromCStr(model);
        return actor;
    };
    Engine::Actor* crate = place("crate", { 4, 5, 6 });
    crate->angles = { 90, 0, 30 };
    crate->scale = 2.0f;
    place("plain", { 0, 0, 0 });     // a model made without lightmap charts
    place("", { 0, 0, 0 });          // an actor that shows no model
    place("missing", { 0, 0, 0 });   // a name the cache does not define

    LightmapBuilder builder(QuickSettings());
    map->PrepareLightmapInput(builder);
    ASSERT_EQ(builder.staticInstances.Count(), 1);
    const LightmapStaticInstance& instance = *builder.staticInstances[0];
    EXPECT_EQ(instance.userValue, uint64_t(reinterpret_cast<uintptr_t>(crate)));
    EXPECT_EQ(instance.model.Get(), cache.FindDef(String::StringFromCStr("crate"))->model.Get());
    EXPECT_EQ(instance.position, (Geom::Vec3{ 4, 5, 6 }));
    EXPECT_EQ(instance.scale, 2.0f);
    Geom::Mat3 expected = Geom::Mat3::FromYawPitchRoll(90, 0, 30);
    for (int r = 0; r < 3; r++)
        EXPECT_EQ(instance.rotation[r], expected[r]) << r;
    const int32_t* registered = builder.materialMap.FindValue(String::StringFromCStr("model"));
    ASSERT_NE(registered, nullptr);
    EXPECT_EQ(builder.materials[*registered].flags, 0x40000080u);
    map->materials.ValueAt(slot).material = nullptr;
    map->modelCache = nullptr;
}

TEST_F(EdMapLightmapBakeTest, ApplyPlacesModelActorsInTheAtlas)
{
    Name actorClass = Name::FromCStr("Engine::Actor");
    auto* baked = static_cast<Engine::Actor*>(map->AddActor(actorClass, { 0, 0, 0 }, false));
    auto* flagged = static_cast<Engine::Actor*>(map->AddActor(actorClass, { 0, 0, 0 }, false));
    auto* stale = static_cast<Engine::Actor*>(map->AddActor(actorClass, { 0, 0, 0 }, false));
    stale->renderInfo->lightmapIndex = 5;
    stale->renderInfo->lightmapOffset = { 0.5f, 0.5f, 0.25f, 0.25f };
    Engine::Actor gone;   // an actor deleted from the map while the bake ran

    LightmapBuilder builder(LightmapSettings{});
    struct Result { Engine::Actor* actor; int32_t page; uint8_t groupFlag; Geom::Vec2 offset, scale; };
    const Result results[] = {
        { baked, 3, 0, { 0.125f, 0.25f }, { 0.5f, 0.75f } },
        { flagged, 1, 1, { 0.5f, 0 }, { 0.25f, 0.25f } },
        { &gone, 2, 1, { 0.5f, 0 }, { 0.25f, 0.25f } },
    };
    for (const Result& r : results) {
        auto* instance = new LightmapStaticInstance();
        instance->userValue = uint64_t(reinterpret_cast<uintptr_t>(r.actor));
        instance->page = r.page;
        instance->hasDynamicTexels = r.groupFlag;
        instance->uvOffset = r.offset;
        instance->uvScale = r.scale;
        builder.staticInstances.Add(instance);
    }

    map->ApplyLightmapBake(builder, false);
    EXPECT_EQ(baked->renderInfo->lightmapIndex, -1);
    EXPECT_EQ(stale->renderInfo->lightmapIndex, 5);

    map->ApplyLightmapBake(builder, true);
    EXPECT_EQ(baked->renderInfo->lightmapIndex, 3);
    EXPECT_EQ(baked->renderInfo->lightmapOffset, (Geom::Vec4{ 0.125f, 0.25f, 0.5f, 0.75f }));
    EXPECT_EQ(flagged->renderInfo->lightmapIndex, (1 << 30) | 1);
    EXPECT_EQ(flagged->renderInfo->lightmapOffset, (Geom::Vec4{ 0.5f, 0, 0.25f, 0.25f }));
    EXPECT_EQ(stale->renderInfo->lightmapIndex, -1);
    EXPECT_EQ(stale->renderInfo->lightmapOffset, (Geom::Vec4{ 0, 0, 1, 1 }));
    EXPECT_EQ(gone.renderInfo->lightmapIndex, -1);
}

TEST_F(EdMapLightmapBakeTest, ReflectionBitmapsAreReducedBledAndNormalised)
{
    TempFolder folder;
    ASSERT_EQ(mkdir(folder.Path("textures").c_str(), 0700), 0);
    // An 8 x 8 primary of one colour and a 4 x 4 secondary, whose size does
    // not match.
    ASSERT_TRUE(WriteSolidPng(folder.Path("textures/refl.png"), 8, 8, { 200, 100, 50, 255 }));
    ASSERT_TRUE(WriteSolidPng(folder.Path("textures/small.png"), 4, 4, { 0, 0, 0, 255 }));
    ASSERT_TRUE(GetVfs()->Mount(folder.FolderString(), String(), String(), nullptr, false));

    Engine::Material material;
    material.renderFlags = Engine::kMaterialLit | Engine::kMaterialReflectNormalized;
    material.reflectUnits[0] = 16;    // units are taken modulo 16
    material.reflectUnits[1] = 1;
    material.unitTextureNames[0] = String::StringFromCStr("refl.png");
    material.unitTextureNames[1] = String::StringFromCStr("small.png");
    material.colorBleed = 0.5f;       // 127.5 rounds to a bleed of 128
    material.reflectScale = 2.0f;
    AddSquares(0, 1, 3.0f);
    int32_t slot = map->FindOrAddMaterial(String::StringFromCStr("mirror"));
    map->materials.ValueAt(slot).material = &material;
    map->Poly(0, 0).materialIndex = slot;

    LogLines log;
    LightmapBuilder builder(QuickSettings());
    map->PrepareLightmapInput(builder);
    GetVfs()->Unmount(folder.FolderString());
    map->materials.ValueAt(slot).material = nullptr;

    EXPECT_EQ(log.Count("secondardy reflect bitmap has wrong dimensions (textures/small.png)"), 1);
    const int32_t* index = builder.materialMap.FindValue(String::StringFromCStr("mirror"));
    ASSERT_NE(index, nullptr);
    const LightmapMaterial& baked = builder.materials[*index];
    ASSERT_NE(baked.reflectionBitmaps[0], nullptr);
    EXPECT_EQ(baked.reflectionBitmaps[1], nullptr);
    const Image::Bitmap& reduced = *baked.reflectionBitmaps[0];
    ASSERT_EQ(reduced.width, 2);
    ASSERT_EQ(reduced.height, 2);
    // Grey (200 + 100 + 50) / 3 = 116 mixed in at 128/256: (158, 108, 83),
    // alpha 128 + 127; normalised by 158: (255, 174, 134).
    uint32_t pixel = reduced.Row(0)[0];
    uint8_t channels[3] = { uint8_t(pixel), uint8_t(pixel >> 8), uint8_t(pixel >> 16) };
    std::sort(channels, channels + 3);
    EXPECT_EQ(channels[0], 134);
    EXPECT_EQ(channels[1], 174);
    EXPECT_EQ(channels[2], 255);
    EXPECT_EQ(pixel >> 24, 255u);
    for (int32_t y = 0; y < 2; y++)
        for (int32_t x = 0; x < 2; x++)
            EXPECT_EQ(reduced.Row(y)[x], pixel);
    // The reflect colour is the reduced bitmap's mean, times the scale.
    EXPECT_FLOAT_EQ(baked.reflect.x, 2.0f * float((pixel >> 16) & 0xFF) / 255.0f);
    EXPECT_FLOAT_EQ(baked.reflect.y, 2.0f * float((pixel >> 8) & 0xFF) / 255.0f);
    EXPECT_FLOAT_EQ(baked.reflect.z, 2.0f * float(pixel & 0xFF) / 255.0f);
}

// A baked-dynamic light's regions reach the map with the rest of a full
// bake: the map's light record writes the same bytes as the builder's, and
// every region lies on the page and inside the rectangle of the floor it
// lights.
TEST_F(EdMapLightmapBakeTest, ApplyKeepsDynamicLightRegions)
{
    LightmapSettings settings;
    settings.indirectSamples = 0;
    settings.atlasSize = 64;
    settings.flags = kLightmapKeepGroups | kLightmapNoAtlasOptimisation;
    LightmapBuilder builder(settings);
    LightmapTestScenes::AddQuad(builder, { 0, 0, 0 }, { 0, 4, 0 }, { 4, 4, 0 }, { 4, 0, 0 }, 0, 0);
    LightmapLight light;
    light.position = { 1, 1, 1 };
    light.radius = 2.5f;
    light.falloff[2] = 1;
    light.colour[0] = light.colour[1] = light.colour[2] = 1;
    light.bakedDynamic = 1;
    builder.AddLight(light);
    ASSERT_TRUE(builder.Build(false, true));
    ASSERT_EQ(builder.groups.count, 1);
    const LightmapGroup& floor = *builder.groups[0];
    int32_t regions = 0;
    for (const Array<DynamicRegion>& page : builder.lights[0].dynamicRegions)
        for (const DynamicRegion& region : page) {
            regions++;
            EXPECT_EQ(region.page, floor.page);
            EXPECT_GE(region.rect.x, floor.originX);
            EXPECT_GE(region.rect.y, floor.originY);
            EXPECT_LE(region.rect.x + region.rect.width, floor.originX + floor.width);
            EXPECT_LE(region.rect.y + region.rect.height, floor.originY + floor.height);
        }
    EXPECT_GT(regions, 0);

    map->ApplyLightmapBake(builder, true);
    ASSERT_EQ(map->dynamicLightRecords.Count(), 1);
    RefPtr<MemoryStream> baked(new MemoryStream()), kept(new MemoryStream());
    ASSERT_TRUE(builder.lights[0].WriteRegions(*baked));
    ASSERT_TRUE(map->dynamicLightRecords[0].WriteRegions(*kept));
    ASSERT_EQ(kept->DataSize(), baked->DataSize());
    EXPECT_EQ(std::memcmp(kept->GetData(), baked->GetData(), size_t(baked->DataSize())), 0);
}
