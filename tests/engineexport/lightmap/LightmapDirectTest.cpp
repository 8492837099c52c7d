#include "engineexport/lightmap/LightmapBuilder.h"
#include "tests/Support/CoreStartup.h"
#include "tests/engineexport/lightmap/LightmapTestScenes.h"

#include <gtest/gtest.h>

#include "Core/Threads/JobSystem.h"
#include "Image/Srgb.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace LightmapTestScenes;
using Geom::Vec3;

namespace {

class LightmapDirect : public ::testing::Test {
protected:
    CoreStartup core;
    // Lit texels are finished through the sRGB table.
    void SetUp() override { Image::BuildColorTables(); }
};

LightmapLight PointLight(const Vec3& position, float radius, float c0, float c1, float c2)
{
    LightmapLight l;
    l.type = 0;
    l.position = position;
    l.radius = radius;
    l.falloff[0] = c0;
    l.falloff[1] = c1;
    l.falloff[2] = c2;
    l.colour[0] = 1.0f;
    l.colour[1] = 0.5f;
    l.colour[2] = 0.25f;
    return l;
}

// A directional light shining straight down, reaching 100 units, grey of
// the given level.
LightmapLight SunFromAbove(float level)
{
    LightmapLight sun;
    sun.type = 1;
    sun.direction = Vec3{ 0, 0, -1 };
    sun.radius = 100;
    sun.colour[0] = sun.colour[1] = sun.colour[2] = level;
    return sun;
}

LightmapSettings DirectSettings(int32_t bases)
{
    LightmapSettings s;
    s.basisCount = bases;
    s.indirectSamples = 0;
    s.flags = kLightmapKeepGroups | kLightmapNoAtlasOptimisation;
    return s;
}

// A 4 x 4 floor at z = 0 facing up.
void AddFloor(LightmapBuilder& b)
{
    AddQuad(b, { 0, 0, 0 }, { 0, 4, 0 }, { 4, 4, 0 }, { 4, 0, 0 }, 0, 0);
}

// Visits every texel of the floor's group whose 49 supersamples all lie on
// the floor, with the world points of those supersamples (z = 0).
void ForInteriorTexels(LightmapBuilder& b, const std::function<void(LightmapGroup&, int32_t, const Vec3*)>& visit)
{
    const Geom::Vec2* offsets = LightmapBuilder::SampleOffsets();
    for (const RefPtr<LightmapGroup>& g : b.groups) {
        if (b.positions[b.triangles[g->triangles[0]].position[0]].z != 0)
            continue;
        ASSERT_EQ(g->Axis(), 2);
        for (int32_t y = 0; y < g->height; y++)
            for (int32_t x = 0; x < g->width; x++) {
                Vec3 points[LightmapBuilder::kSamplesPerTexel];
                bool inside = true;
                for (int32_t k = 0; k < LightmapBuilder::kSamplesPerTexel; k++) {
                    Geom::Vec2 p = g->TexelToSurface(float(x) + offsets[k].x, float(y) + offsets[k].y);
                    points[k] = { p.x, p.y, 0 };
                    inside = inside && p.x > 0.01f && p.x < 3.99f && p.y > 0.01f && p.y < 3.99f;
                }
                if (inside)
                    visit(*g, y * g->width + x, points);
            }
    }
}

// Texels leave the lighting stages finished (halved, raised to the colour
// exponent, decoded from sRGB): the finished form of a raw level.
float Finished(const LightmapBuilder& b, double level)
{
    Vec3 c = { float(level), float(level), float(level) };
    b.FinishTexel(c, 0);
    return c.x;
}

// A finished texel channel whose raw level lies within `relative` of
// `expected`: finishing is increasing, so it lies between the finished
// bounds.
void ExpectFinishedNear(const LightmapBuilder& b, float actual, double expected, double relative)
{
    EXPECT_GE(actual, Finished(b, expected * (1 - relative)) - 1e-7f) << "raw " << expected;
    EXPECT_LE(actual, Finished(b, expected * (1 + relative)) + 1e-7f) << "raw " << expected;
}

} // namespace

// The falloff of each light type against values worked out from the
// light's definition: distance weights, the radius cut, linear falloff,
// the spot cone and the spot light's two-sided zone.
TEST(LightmapLightFalloff, Types)
{
    Vec3 up = { 0, 0, 1 };
    LightmapLight point = PointLight({ 0, 0, 2 }, 10, 0, 0, 1);
    EXPECT_NEAR(point.Falloff({ 0, 0, 0 }, up), 0.25f, 1e-6f);
    EXPECT_NEAR(point.Falloff({ 2, 0, 0 }, up), (2 / std::sqrt(8.0f)) / 8.0f, 1e-6f);
    EXPECT_EQ(point.Falloff({ 0, 0, 0 }, -up), 0.0f);  // facing away
    point.radius = 1.5f;
    EXPECT_EQ(point.Falloff({ 0, 0, 0 }, up), 0.0f);   // beyond the radius, linear falloff off
    LightmapLight linear = PointLight({ 0, 0, 2 }, 4, 1, 0, 0);
    linear.radiusFlag = 1;
    EXPECT_NEAR(linear.Falloff({ 0, 0, 0 }, up), 0.5f, 1e-6f);
    LightmapLight inverse = PointLight({ 0, 0, 2 }, 4, 0, 1, 0);
    EXPECT_NEAR(inverse.Falloff({ 0, 0, 0 }, up), 0.5f, 1e-6f);

    LightmapLight sun;
    sun.type = 1;
    sun.direction = Vec3{ 0, 0, -1 };
    EXPECT_EQ(sun.Falloff({ 5, 5, 0 }, up), 1.0f);
    LightmapLight ambient;
    ambient.type = 3;
    EXPECT_EQ(ambient.Falloff({ 5, 5, 0 }, -up), 1.0f);

    // A spot at height 2 pointing down, cones at 30 and 60 degrees, pulled
    // back by 0.5 along its axis.
    LightmapLight spot = PointLight({ 0, 0, 2 }, 20, 0, 0, 1);
    spot.type = 2;
    spot.direction = Vec3{ 0, 0, -1 };
    spot.spotInner = std::cos(30.0f * 3.14159265f / 180);
    spot.spotOuter = std::cos(60.0f * 3.14159265f / 180);
    spot.spotOffset = 0.5f;
    EXPECT_NEAR(spot.Falloff({ 0, 0, 0 }, up), 1 / 6.25f, 1e-6f);
    Vec3 mid = { 2.5f * std::tan(45.0f * 3.14159265f / 180), 0, 0 };  // 45 degrees off the axis from 2.5 up
    float d = std::sqrt(2.5f * 2.5f * 2);
    float h = 2.5f / d;
    float expected = h / (d * d) * (h - spot.spotOuter) / (spot.spotInner - spot.spotOuter);
    EXPECT_NEAR(spot.Falloff(mid, up), expected, 1e-6f);
    EXPECT_EQ(spot.Falloff({ 10, 0, 0 }, up), 0.0f);  // outside the outer cone
    // Within the offset of the light's position both sides are lit.
    Vec3 near = { 0, 0, 1.7f };
    EXPECT_GT(spot.Falloff(near, -up), 0.0f);
    EXPECT_NEAR(spot.Falloff(near, -up), spot.Falloff(near, up), 1e-6f);
}

// A point light over a floor: every interior texel holds the average of
// colour x cosine / falloff over its supersamples, for each falloff form.
TEST_F(LightmapDirect, PointLightOnFloor)
{
    struct Case {
        float c0, c1, c2;
        int32_t linear;
    };
    for (const Case& c : { Case{ 0, 0, 1, 0 }, Case{ 1, 0, 0, 1 }, Case{ 0, 1, 0, 0 }, Case{ 1, 0.5f, 0.25f, 1 } }) {
        LightmapBuilder b(DirectSettings(1));
        AddFloor(b);
        LightmapLight light = PointLight({ 1.5f, 2.5f, 1.0f }, 6, c.c0, c.c1, c.c2);
        light.radiusFlag = c.linear;
        b.AddLight(light);
        ASSERT_TRUE(b.Build(false, true));
        int32_t visited = 0;
        ForInteriorTexels(b, [&](LightmapGroup& g, int32_t texel, const Vec3* points) {
            double sum = 0;
            for (int32_t k = 0; k < LightmapBuilder::kSamplesPerTexel; k++) {
                Vec3 l = light.position - points[k];
                double dist = l.Length();
                double f = (l.z / dist) / (c.c0 + c.c1 * dist + c.c2 * dist * dist);
                if (c.linear)
                    f *= 1 - dist / light.radius;
                sum += f;
            }
            double expected = sum / LightmapBuilder::kSamplesPerTexel;
            ExpectFinishedNear(b, g.planes[0][texel].x, expected, 0.01);
            ExpectFinishedNear(b, g.planes[0][texel].y, expected * 0.5, 0.01);
            visited++;
        });
        EXPECT_GT(visited, 50);
        for (const LightmapTriangle& t : b.triangles)
            EXPECT_TRUE(t.Flags() & kLmTriLit);
    }
}

// A blocker over the floor: texels straight under it are dark, texels far
// from its shadow get the unshadowed light; a light out of range or a
// directional light with no sky portal adds nothing.
TEST_F(LightmapDirect, ShadowsAndReach)
{
    LightmapBuilder b(DirectSettings(1));
    AddFloor(b);
    // A 1 x 1 blocker at height 1 facing down, under a light at height 2.
    AddQuad(b, { 1.5f, 1.5f, 1 }, { 2.5f, 1.5f, 1 }, { 2.5f, 2.5f, 1 }, { 1.5f, 2.5f, 1 }, 1, 1);
    LightmapLight light = PointLight({ 2, 2, 2 }, 20, 0, 0, 1);
    b.AddLight(light);
    LightmapLight far = PointLight({ 2, 2, 30 }, 20, 1, 0, 0);
    b.AddLight(far);
    b.AddLight(SunFromAbove(1.0f));
    ASSERT_TRUE(b.Build(false, true));
    int32_t dark = 0, lit = 0;
    ForInteriorTexels(b, [&](LightmapGroup& g, int32_t texel, const Vec3* points) {
        bool under = true, clear = true;
        for (int32_t k = 0; k < LightmapBuilder::kSamplesPerTexel; k++) {
            // The blocker's shadow on the floor spans 1 to 3 on both axes.
            under = under && points[k].x > 1.1f && points[k].x < 2.9f && points[k].y > 1.1f && points[k].y < 2.9f;
            clear = clear && !(points[k].x > 0.9f && points[k].x < 3.1f && points[k].y > 0.9f && points[k].y < 3.1f);
        }
        if (under) {
            EXPECT_EQ(g.planes[0][texel].x, 0.0f);
            dark++;
        }
        if (clear) {
            double sum = 0;
            for (int32_t k = 0; k < LightmapBuilder::kSamplesPerTexel; k++) {
                Vec3 l = light.position - points[k];
                double dist = l.Length();
                sum += (l.z / dist) / (dist * dist);
            }
            double expected = sum / LightmapBuilder::kSamplesPerTexel;
            ExpectFinishedNear(b, g.planes[0][texel].x, expected, 0.01);
            lit++;
        }
    });
    EXPECT_GT(dark, 4);
    EXPECT_GT(lit, 4);
    // Only the near light reached the floor's group.
    for (const RefPtr<LightmapGroup>& g : b.groups) {
        if (b.positions[b.triangles[g->triangles[0]].position[0]].z == 0) {
            EXPECT_EQ(g->lightBits[0], uint64_t(1));
        }
    }
}

// With three bases the raytracing pass adds plane 1 along the direction
// left in plane 2: for one light overhead that is the light seen head-on,
// never less than the irradiance. A baked-dynamic light changes no plane
// and leaves its texels as records.
TEST_F(LightmapDirect, DirectionalPlanesAndDynamicTexels)
{
    LightmapBuilder b(DirectSettings(3));
    AddFloor(b);
    b.AddLight(PointLight({ 2, 2, 1 }, 10, 0, 0, 1));
    ASSERT_TRUE(b.Build(false, true));
    int32_t visited = 0;
    ForInteriorTexels(b, [&](LightmapGroup& g, int32_t texel, const Vec3*) {
        EXPECT_GT(g.planes[2][texel].z, 0.0f);
        EXPECT_GE(g.planes[1][texel].x, g.planes[0][texel].x * 0.999f);
        visited++;
    });
    EXPECT_GT(visited, 0);

    LightmapBuilder d(DirectSettings(3));
    AddFloor(d);
    LightmapLight dynamicLight = PointLight({ 2, 2, 1 }, 1.5f, 0, 0, 1);
    dynamicLight.bakedDynamic = 1;
    d.AddLight(dynamicLight);
    ASSERT_TRUE(d.Build(false, true));
    for (const RefPtr<LightmapGroup>& g : d.groups) {
        // Unlit: black colours and the finished form of no direction.
        for (int32_t p = 0; p < 3; p++)
            for (const Vec3& v : g->planes[p])
                EXPECT_EQ(v, (p == 2 ? Vec3{ 0.5f, 0.5f, 0.5f } : Vec3{ 0, 0, 0 }));
        EXPECT_TRUE(g->flags & 0x10000000);
    }
    const Array<DynamicTexel>& records = d.lights[0].dynamicTexels;
    ASSERT_GT(records.count, 0);
    for (const DynamicTexel& r : records) {
        EXPECT_TRUE(r.basis[0][0] != 0 || r.basis[1][0] != 0);
        // The mean direction from the light to a floor texel points down,
        // within 50 degrees of straight down at this radius and height.
        EXPECT_LT(r.pitch, 65536 * 60 / 180);
    }
    // Texels beyond the radius make no record.
    int32_t texels = 0;
    for (const RefPtr<LightmapGroup>& g : d.groups)
        texels += g->width * g->height;
    EXPECT_LT(records.count, texels);
}

// The texel filter along a row with a gap: texels next to the gap average
// only their own side, the gap itself keeps nothing, and a texel never takes
// light from beyond an uncovered texel.
TEST_F(LightmapDirect, FilterStopsAtGaps)
{
    LightmapBuilder b(DirectSettings(1));
    RefPtr<LightmapGroup> g(new LightmapGroup());
    g->width = 5;
    g->height = 1;
    g->sampleCount = 1;
    for (int32_t t : { 0, 0, -1, 0, 0 }) {
        g->runTriangles.Add(t);
        g->runLengths.Add(1);
    }
    for (float v : { 1.0f, 2.0f, 3.0f, 4.0f, 5.0f })
        g->planes[0].Add(Vec3{ v, v, v });
    b.FilterGroup(3, *g, true);
    double sigma = 3 / 2.5;
    double side = std::exp(-1 / (2 * sigma * sigma));
    auto mean = [&](double a, double wa, double c, double wc) { return (a * wa + c * wc) / (wa + wc); };
    // At the row's ends the clamped outer tap repeats the end texel.
    EXPECT_NEAR(g->planes[0][0].x, (side * 1 + 1 + side * 2) / (1 + 2 * side), 1e-5);
    EXPECT_NEAR(g->planes[0][1].x, mean(1, side, 2, 1), 1e-5);
    EXPECT_EQ(g->planes[0][2].x, 0.0f);
    EXPECT_NEAR(g->planes[0][3].x, mean(4, 1, 5, side), 1e-5);
    EXPECT_NEAR(g->planes[0][4].x, (side * 4 + 5 + side * 5) / (1 + 2 * side), 1e-5);

    struct Case {
        float texel;
        int32_t kernel;
    };
    for (const Case& c : { Case{ 0.25f, 5 }, Case{ 0.0625f, 9 }, Case{ 1.0f, 5 }, Case{ 0.125f, 7 } }) {
        LightmapGroup sized;
        sized.texelSizeU = c.texel;
        sized.texelSizeV = c.texel / 2;
        EXPECT_EQ(LightmapBuilder::AutoKernel(sized), c.kernel) << c.texel;
    }
}

// Ambient occlusion, unfiltered: 1 on an open floor; under a ceiling at
// height h with occlusion distance D the cosine-weighted mean of
// clamp(h / (D cos t)) is 2r - r^2 with r = h / D.
TEST_F(LightmapDirect, AmbientOcclusion)
{
    for (float h : { 0.0f, 1.0f, 0.5f }) {
        LightmapSettings s = DirectSettings(1);
        s.aoDistance = 2;
        s.indirectSamples = 2048;
        s.indirectBlurKernel = 1;
        LightmapBuilder b(s);
        AddFloor(b);
        if (h > 0)  // a ceiling facing down, reaching past every ray's end
            AddQuad(b, { -3, -3, h }, { 7, -3, h }, { 7, 7, h }, { -3, 7, h }, 1, 1);
        ASSERT_TRUE(b.Build(false, true));
        double r = h / 2.0;
        double expected = h > 0 ? 2 * r - r * r : 1.0;
        int32_t visited = 0;
        ForInteriorTexels(b, [&](LightmapGroup& g, int32_t texel, const Vec3*) {
            if (h == 0)
                EXPECT_EQ(g.planes[0][texel].x, 1.0f);
            else
                EXPECT_NEAR(g.planes[0][texel].x, expected, 0.03);
            visited++;
        });
        EXPECT_GT(visited, 50);
    }
}

// Sunlight enters through a sky portal seen from its front: under a roof
// with a portal-covered hole only the texels below the hole are lit, with
// the light's full colour; a portal facing away lets nothing in.
TEST_F(LightmapDirect, DirectionalThroughSkyPortal)
{
    for (bool facingFloor : { true, false }) {
        LightmapBuilder b(DirectSettings(1));
        AddFloor(b);
        // A roof at height 2 facing down with a hole from 1 to 3 on x.
        AddQuad(b, { -4, -4, 2 }, { 1, -4, 2 }, { 1, 8, 2 }, { -4, 8, 2 }, 1, 1);
        AddQuad(b, { 3, -4, 2 }, { 8, -4, 2 }, { 8, 8, 2 }, { 3, 8, 2 }, 1, 2);
        if (facingFloor)
            AddQuad(b, { 1, -4, 2 }, { 3, -4, 2 }, { 3, 8, 2 }, { 1, 8, 2 }, 2, 3, kLmTriSkyPortal);
        else
            AddQuad(b, { 1, -4, 2 }, { 1, 8, 2 }, { 3, 8, 2 }, { 3, -4, 2 }, 2, 3, kLmTriSkyPortal);
        b.AddLight(SunFromAbove(0.5f));
        ASSERT_TRUE(b.Build(false, true));
        int32_t under = 0, roofed = 0;
        ForInteriorTexels(b, [&](LightmapGroup& g, int32_t texel, const Vec3* points) {
            bool inHole = true, underRoof = true;
            for (int32_t k = 0; k < LightmapBuilder::kSamplesPerTexel; k++) {
                inHole = inHole && points[k].x > 1.05f && points[k].x < 2.95f;
                underRoof = underRoof && (points[k].x < 0.95f || points[k].x > 3.05f);
            }
            if (inHole) {
                EXPECT_NEAR(g.planes[0][texel].x, facingFloor ? Finished(b, 0.5) : 0.0f, 1e-5f);
                under++;
            }
            if (underRoof) {
                EXPECT_EQ(g.planes[0][texel].x, 0.0f);
                roofed++;
            }
        });
        EXPECT_GT(under, 4);
        EXPECT_GT(roofed, 4);
    }
}

// The lit planes, light bits, triangle flags and ambient occlusion are the
// same bytes at 1, 2 and 8 workers, and so do the pages and the dynamic
// light's texel records and regions.
TEST_F(LightmapDirect, SameResultForAnyWorkerCount)
{
    JobSystem* jobs = GetJobSystem();
    ASSERT_NE(jobs, nullptr);
    int32_t original = jobs->GetNumWorkers();
    for (bool ambientOcclusion : { false, true }) {
        std::string reference;
        for (int32_t workers : { 1, 2, 8 }) {
            jobs->Start(workers);
            LightmapSettings s = DirectSettings(3);
            s.flags |= kLightmapBlurDirect;
            if (ambientOcclusion) {
                s.aoDistance = 1.5f;
                s.indirectSamples = 64;
            }
            LightmapBuilder b(s);
            AddFloor(b);
            AddQuad(b, { 1.5f, 1.5f, 1 }, { 2.5f, 1.5f, 1 }, { 2.5f, 2.5f, 1 }, { 1.5f, 2.5f, 1 }, 1, 1);
            b.AddLight(PointLight({ 2, 2, 2 }, 20, 0, 0, 1));
            LightmapLight dynamicLight = PointLight({ 0.5f, 0.5f, 0.7f }, 2, 0, 0, 1);
            dynamicLight.bakedDynamic = 1;
            b.AddLight(dynamicLight);
            ASSERT_TRUE(b.Build(false, true));
            std::string bytes;
            for (const RefPtr<LightmapGroup>& g : b.groups) {
                for (int32_t p = 0; p < 3; p++)
                    bytes.append(reinterpret_cast<const char*>(g->planes[p].data),
                                 size_t(g->planes[p].count) * sizeof(Vec3));
                for (uint64_t word : g->lightBits)
                    bytes += std::to_string(word) + ",";
                bytes += std::to_string(g->flags) + ";";
            }
            for (const LightmapTriangle& t : b.triangles)
                bytes += std::to_string(t.Flags()) + ",";
            // The dynamic texels leave the bake sorted by page and texel,
            // so their order no longer follows the jobs' timing.
            for (const DynamicTexel& r : b.lights[1].dynamicTexels)
                bytes.append(reinterpret_cast<const char*>(&r), sizeof(r));
            RefPtr<MemoryStream> regions(new MemoryStream());
            ASSERT_TRUE(b.lights[1].WriteRegions(*regions));
            if (!ambientOcclusion) {
                EXPECT_GT(regions->DataSize(), 100);
            }
            bytes.append(reinterpret_cast<const char*>(regions->GetData()), size_t(regions->DataSize()));
            for (const AtlasPage& page : b.atlasSets[0].pages)
                bytes.append(reinterpret_cast<const char*>(page.texels.pixels.data),
                             size_t(page.texels.pixels.count) * sizeof(Image::HalfRgba));
            if (reference.empty())
                reference = bytes;
            else
                EXPECT_TRUE(bytes == reference) << workers << " workers, ambient occlusion " << ambientOcclusion;
        }
    }
    jobs->Start(original);
}

// One bounce, unfiltered, under a wide ceiling of uniform radiance E facing
// the floor: every ray meets the ceiling, the estimator weights a ray by
// (N . d)(-Nh . d) = cos^2, whose mean over cosine-distributed rays is 1/2,
// so the floor gathers E / 2; the radiance plane then holds the bounce's
// irradiance, and a surface not yet lit sends nothing.
TEST_F(LightmapDirect, OneBounceFromLitCeiling)
{
    for (bool lit : { true, false }) {
        LightmapSettings s = DirectSettings(1);
        s.indirectSamples = 512;
        LightmapBuilder b(s);
        AddFloor(b);
        AddQuad(b, { -20, -20, 0.5f }, { 20, -20, 0.5f }, { 20, 20, 0.5f }, { -20, 20, 0.5f }, 1, 1);
        Vec3 white = { 1, 1, 1 };
        ASSERT_TRUE(b.SetMaterialLighting(String::StringFromCStr("m"), Vec3{ 0, 0, 0 }, white, nullptr, nullptr));
        ASSERT_TRUE(b.Build(true, true));
        const Vec3 radiance = { 0.8f, 0.4f, 0.2f };
        for (const RefPtr<LightmapGroup>& g : b.groups) {
            bool ceiling = b.positions[b.triangles[g->triangles[0]].position[0]].z != 0;
            for (Vec3& v : g->planes[0])
                v = ceiling ? radiance : Vec3{ 0, 0, 0 };
        }
        for (LightmapTriangle& t : b.triangles)
            if (lit && b.positions[t.position[0]].z != 0)
                t.SetFlags(kLmTriLit);
        b.ComputeBounces(1);
        int32_t visited = 0;
        ForInteriorTexels(b, [&](LightmapGroup& g, int32_t texel, const Vec3*) {
            if (lit) {
                EXPECT_NEAR(g.planes[0][texel].x, radiance.x / 2, radiance.x / 2 * 0.05);
                EXPECT_NEAR(g.planes[0][texel].z, radiance.z / 2, radiance.z / 2 * 0.05);
            } else {
                EXPECT_EQ(g.planes[0][texel].x, 0.0f);
            }
            EXPECT_EQ(g.planes[3][texel], g.planes[4][texel]);
            visited++;
        });
        EXPECT_GT(visited, 50);
    }
}

// Finished texels: directions become unit vectors in 0..1; colours are
// halved, scaled down as a whole above 1, raised to the colour exponent and
// decoded with the sRGB curve (compared with its formula; the table
// interpolates between 256 entries).
TEST_F(LightmapDirect, FinishTexel)
{
    Image::BuildColorTables();
    LightmapSettings s = DirectSettings(3);
    s.colourExponent = 0.5f;
    LightmapBuilder b(s);
    Vec3 direction = { 0, 3, 4 };
    b.FinishTexel(direction, 2);
    EXPECT_NEAR(direction.y, 0.8f, 1e-6f);
    EXPECT_NEAR(direction.z, 0.9f, 1e-6f);
    Vec3 none = { 0, 0, 0 };
    b.FinishTexel(none, 2);
    EXPECT_EQ(none, (Vec3{ 0.5f, 0.5f, 0.5f }));

    auto srgb = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    struct Case {
        Vec3 in;
        Vec3 scaled;  // after halving and scaling, before the exponent
    };
    for (const Case& c : { Case{ { 4, 1, 0 }, { 1, 0.25f, 0 } }, Case{ { 1, 0.5f, 0.25f }, { 0.5f, 0.25f, 0.125f } },
                           Case{ { 0, -6, 3 }, { 0, -1, 0.5f } } }) {
        Vec3 v = c.in;
        b.FinishTexel(v, 0);
        for (int32_t k = 0; k < 3; k++) {
            double e = std::pow(double(c.scaled[k]), 0.5);
            double expected = std::isnan(e) ? 0.0 : srgb(std::clamp(e, 0.0, 1.0));
            EXPECT_NEAR(v[k], expected, 2e-3) << k;
        }
    }
}
