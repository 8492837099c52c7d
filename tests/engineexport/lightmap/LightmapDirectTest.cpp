#include "engineexport/lightmap/LightmapBuilder.h"
#include "tests/Support/CoreStartup.h"
#include "tests/Support/OracleProcess.h"
#include "tests/engineexport/lightmap/LightmapTestScenes.h"

#include <gtest/gtest.h>

#include "Core/Threads/JobSystem.h"
#include "Image/Srgb.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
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

namespace {

// The filter's rule worked out texel by texel, as it reads: find each
// texel's window along the line, then average the mask texels in it.
void PlainFilterPass(const Array<Vec3>& from, Array<Vec3>& to, const std::vector<uint8_t>& mask,
                     const std::vector<float>& weights, int32_t size, bool wrap,
                     const std::function<int32_t(int32_t)>& at)
{
    int32_t n = int32_t(weights.size());
    int32_t c = n / 2;
    for (int32_t x = 0; x < size; x++) {
        auto tap = [&](int32_t j) {
            int32_t p = x - c + j;
            if (wrap)
                p = ((p % size) + size) % size;
            return at(std::clamp(p, 0, size - 1));
        };
        int32_t start = 0;
        for (int32_t j = 0; j < c; j++)
            if (!mask[size_t(tap(j))])
                start = j + 1;
        int32_t end = n;
        for (int32_t j = c; j < n; j++)
            if (!mask[size_t(tap(j))]) {
                end = j;
                break;
            }
        Vec3 sum = { 0, 0, 0 };
        float weight = 0;
        for (int32_t j = start; j < end; j++) {
            int32_t t = tap(j);
            if (!mask[size_t(t)])
                continue;
            sum += from[t] * weights[size_t(j)];
            weight += weights[size_t(j)];
        }
        to[at(x)] = weight != 0 ? sum / weight : Vec3{ 0, 0, 0 };
    }
}

} // namespace

// The filter against its rule worked out texel by texel, bit for bit, over
// random masks and values: wide and narrow groups, single rows and columns,
// even and odd kernels, texels of several sample runs, and patch groups that
// wrap on either axis.
TEST_F(LightmapDirect, FilterMatchesTexelByTexelRule)
{
    std::mt19937 random(170);
    LightmapBuilder b(DirectSettings(3));
    for (int32_t closed = 0; closed < 4; closed++) {
        LightmapPatch patch;
        patch.closedU = uint8_t(closed & 1);
        patch.closedV = uint8_t(closed >> 1);
        b.patches.Add(patch);
    }
    struct Case {
        int32_t width, height, kernel, patch;
        bool directPlanes;
    };
    const Case cases[] = {
        { 1, 1, 3, -1, true }, { 7, 1, 5, -1, false }, { 1, 9, 5, 3, false }, { 13, 11, 3, -1, true },
        { 13, 11, 9, 1, false }, { 6, 17, 7, 2, false }, { 33, 20, 4, 3, false }, { 40, 3, 11, 0, true },
        { 5, 5, 1, -1, false }, { 3, 4, 15, 3, false },
    };
    for (const Case& c : cases) {
        for (int32_t density : { 2, 5, 10 }) {
            RefPtr<LightmapGroup> g(new LightmapGroup());
            g->width = c.width;
            g->height = c.height;
            g->patch = c.patch;
            g->sampleCount = 4;
            std::vector<uint8_t> mask;
            for (int32_t texel = 0; texel < c.width * c.height; texel++) {
                // One to three runs per texel: only the first decides.
                bool covered = int32_t(random() % 10) < density;
                int32_t split = int32_t(random() % 3);
                g->runTriangles.Add(covered ? 0 : -1);
                g->runLengths.Add(uint8_t(split == 0 ? 4 : split));
                if (split != 0) {
                    g->runTriangles.Add(covered ? -1 : 0);
                    g->runLengths.Add(uint8_t(4 - split));
                }
                mask.push_back(covered ? 1 : 0);
            }
            std::uniform_real_distribution<float> value(-2.0f, 7.0f);
            for (int32_t p = 0; p < 7; p++)
                for (int32_t texel = 0; texel < c.width * c.height; texel++)
                    g->planes[p].Add(Vec3{ value(random), value(random), value(random) });
            LightmapGroup expected;
            for (int32_t p = 0; p < 7; p++)
                expected.planes[p] = g->planes[p];

            std::vector<float> weights(size_t(c.kernel));
            float sigma = float(c.kernel) / 2.5f, total = 0;
            for (int32_t j = 0; j < c.kernel; j++) {
                float d = float(j - c.kernel / 2);
                weights[size_t(j)] = std::exp(-(d * d) / (2 * sigma * sigma));
                total += weights[size_t(j)];
            }
            for (float& w : weights)
                w /= total;
            bool wrapU = c.patch >= 0 && (c.patch & 1), wrapV = c.patch >= 0 && (c.patch & 2);
            int32_t w = c.width, h = c.height;
            for (int32_t p = c.directPlanes ? 0 : 4; p < (c.directPlanes ? 3 : 7); p++) {
                Array<Vec3> scratch;
                scratch.Resize(w * h);
                Array<Vec3>& plane = expected.planes[p];
                for (int32_t y = 0; y < h; y++)
                    PlainFilterPass(plane, scratch, mask, weights, w, wrapU, [&](int32_t i) { return y * w + i; });
                std::swap(plane, scratch);
                for (int32_t x = 0; x < w; x++)
                    PlainFilterPass(plane, scratch, mask, weights, h, wrapV, [&](int32_t i) { return i * w + x; });
                std::swap(plane, scratch);
            }

            b.FilterGroup(c.kernel, *g, c.directPlanes);
            for (int32_t p = 0; p < 7; p++)
                ASSERT_EQ(std::memcmp(g->planes[p].data, expected.planes[p].data, sizeof(Vec3) * size_t(w * h)), 0)
                    << c.width << " x " << c.height << " kernel " << c.kernel << " patch " << c.patch << " plane "
                    << p << " density " << density;
        }
    }
}

// Ambient occlusion, unfiltered: 1 on an open floor; under a ceiling at
// height h with occlusion distance D, the cosine-weighted mean of
// clamp(h / (D cos t)) over the hemisphere, integrated by numpy (in closed
// form 2r - r^2 with r = h / D).
TEST_F(LightmapDirect, AmbientOcclusion)
{
    std::string integrals = OracleProcess::RunPython("ao_integral.py",
                                                     "import numpy as np\n"
                                                     "u = (np.arange(400000) + 0.5) / 400000  # cos t, density 2u\n"
                                                     "for h in (1.0, 0.5):\n"
                                                     "    print(np.mean(np.minimum(1.0, h / (2.0 * u)) * 2 * u))\n");
    std::istringstream read(integrals);
    double underCeiling[2] = { -1, -1 };
    read >> underCeiling[0] >> underCeiling[1];
    ASSERT_GT(underCeiling[1], 0.0) << integrals;
    EXPECT_NEAR(underCeiling[0], 0.75, 1e-6);  // 2r - r^2 at r = 1/2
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
        double expected = h == 1.0f ? underCeiling[0] : h > 0 ? underCeiling[1] : 1.0;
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
namespace {

// Everything a bake leaves that later stages and the map read: the groups'
// planes, light bits and flags, the triangles' flags, the texels and
// regions of the baked-dynamic light `dynamicLight`, and the pages of basis 0.
// dynamicLight < 0: a bake without a baked-dynamic light.
std::string BakeBytes(const LightmapBuilder& b, int32_t dynamicLight)
{
    std::string bytes;
    for (const RefPtr<LightmapGroup>& g : b.groups) {
        for (int32_t p = 0; p < 3; p++)
            bytes.append(reinterpret_cast<const char*>(g->planes[p].data), size_t(g->planes[p].count) * sizeof(Vec3));
        for (uint64_t word : g->lightBits)
            bytes += std::to_string(word) + ",";
        bytes += std::to_string(g->flags) + ";";
    }
    for (const LightmapTriangle& t : b.triangles)
        bytes += std::to_string(t.Flags()) + ",";
    // The dynamic texels leave the bake sorted by page and texel, so their
    // order no longer follows the jobs' timing.
    if (dynamicLight >= 0) {
        for (const DynamicTexel& r : b.lights[dynamicLight].dynamicTexels)
            bytes.append(reinterpret_cast<const char*>(&r), sizeof(r));
        RefPtr<MemoryStream> regions(new MemoryStream());
        EXPECT_TRUE(b.lights[dynamicLight].WriteRegions(*regions));
        bytes.append(reinterpret_cast<const char*>(regions->GetData()), size_t(regions->DataSize()));
    }
    for (const AtlasPage& page : b.atlasSets[0].pages)
        bytes.append(reinterpret_cast<const char*>(page.texels.pixels.data),
                     size_t(page.texels.pixels.count) * sizeof(Image::HalfRgba));
    return bytes;
}

} // namespace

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
            if (!ambientOcclusion) {
                RefPtr<MemoryStream> regions(new MemoryStream());
                ASSERT_TRUE(b.lights[1].WriteRegions(*regions));
                EXPECT_GT(regions->DataSize(), 100);
            }
            std::string bytes = BakeBytes(b, 1);
            if (reference.empty())
                reference = bytes;
            else
                EXPECT_TRUE(bytes == reference) << workers << " workers, ambient occlusion " << ambientOcclusion;
        }
    }
    jobs->Start(original);
}

namespace {

// A corridor 40 long (floor, ceiling, a wall, a pillar) whose ceiling's far
// end is a sky portal.
void AddCorridor(LightmapBuilder& b)
{
    AddQuad(b, { 0, 0, 0 }, { 0, 4, 0 }, { 40, 4, 0 }, { 40, 0, 0 }, 0, 0);
    AddQuad(b, { 0, 0, 3 }, { 34, 0, 3 }, { 34, 4, 3 }, { 0, 4, 3 }, 1, 1);
    AddQuad(b, { 0, 4, 0 }, { 0, 4, 3 }, { 40, 4, 3 }, { 40, 4, 0 }, 2, 2);
    int32_t poly = 3;
    AddBox(b, { 19, 1.5f, 0 }, { 20, 2.5f, 3 }, 3, 1, poly);
    AddQuad(b, { 34, 0, 3 }, { 40, 0, 3 }, { 40, 4, 3 }, { 34, 4, 3 }, 4, poly, kLmTriSkyPortal);
}

} // namespace

// Leaving out, per span of texels, the lights whose range misses the span
// or that the whole span faces away from (the pillar's far sides, the
// ceiling under the sun) changes nothing: the corridor lit by many
// short-range point and spot lights, a dozen of whose spheres end exactly
// at one of the floor's lifted sample points (found by a first bake), where
// the per-sample range test and the culling's box test meet, with an
// ambient light, a sun through the sky portal and a baked-dynamic light,
// baked with one bounce, one group per surface and unlimited groups, gives
// the same planes, flags, dynamic texels and atlas pages with and without
// the culling.
TEST_F(LightmapDirect, LightsOutOfRangeOrBehindLeftOutChangeNothing)
{
    JobSystem* jobs = GetJobSystem();
    ASSERT_NE(jobs, nullptr);
    int32_t original = jobs->GetNumWorkers();
    jobs->Start(4);
    for (uint32_t groupFlags : { 0u, uint32_t(kLightmapUnlimitedGroups) }) {
        LightmapSettings s = DirectSettings(3);
        s.flags |= kLightmapBlurDirect | groupFlags;
        s.indirectSamples = 16;
        s.luxelSize = 0.5f;
        // Sample points on the floor, as the lighting stages place them.
        std::vector<Vec3> floorPoints;
        {
            LightmapBuilder probe(s);
            AddCorridor(probe);
            ASSERT_TRUE(probe.Build(false, true));
            const Geom::Vec2* offsets = LightmapBuilder::SampleOffsets();
            for (const RefPtr<LightmapGroup>& g : probe.groups) {
                if (probe.triangles[g->triangles[0]].object != 0 || g->Axis() != 2)
                    continue;
                for (int32_t texel = 5; texel < g->width * g->height; texel += 23) {
                    int32_t k = texel % LightmapBuilder::kSamplesPerTexel;
                    Geom::Vec2 p = g->TexelToSurface(float(texel % g->width) + offsets[k].x,
                                                     float(texel / g->width) + offsets[k].y);
                    if (p.x > 0.5f && p.x < 39.5f && p.y > 0.5f && p.y < 3.5f)
                        floorPoints.push_back({ p.x, p.y, 0 });
                }
            }
        }
        ASSERT_GE(floorPoints.size(), 8u);
        // Without culling, with it, and with it but without the trace
        // shortcuts (dark bounces skipped).
        std::string bytes[3];
        int64_t reachedTexels = 0;
        for (int32_t config : { 0, 1, 2 }) {
            LightmapBuilder b(s);
            b.cullLightsByRange = config > 0;
            b.traceShortcuts = config < 2;
            AddCorridor(b);
            std::mt19937 rng(17);
            std::uniform_real_distribution<float> along(0.5f, 39.5f), across(0.3f, 3.7f), up(0.2f, 2.8f);
            std::uniform_real_distribution<float> range(0.3f, 4.0f);
            for (int32_t i = 0; i < 60; i++) {
                Vec3 at = { along(rng), across(rng), up(rng) };
                float radius = range(rng);
                // A dozen lights right above a floor sample whose sphere
                // ends on that sample lifted by the ray offset.
                if (i % 5 == 0) {
                    const Vec3& p = floorPoints[size_t(i / 5) * floorPoints.size() / 12];
                    at = { p.x, p.y, at.z };
                    radius = (at - (p + Vec3{ 0, 0, 1 } * s.rayOffset)).Length();
                }
                LightmapLight light = PointLight(at, radius, 0, 0, 1);
                if (i % 5 == 1) {
                    light.type = 2;
                    light.direction = Vec3{ 0.3f, 0, -1 };
                    light.spotInner = 30;
                    light.spotOuter = 60;
                    light.spotOffset = 0.2f;
                }
                if (i % 7 == 3) {
                    light.radiusFlag = 1;
                    light.falloff[0] = 1;
                    light.falloff[2] = 0;
                }
                b.AddLight(light);
            }
            LightmapLight dynamicLight = PointLight({ 30, 2, 1.5f }, 3, 0, 0, 1);
            dynamicLight.bakedDynamic = 1;
            dynamicLight.bakedDynamicIndirect = 1;
            b.AddLight(dynamicLight);
            LightmapLight ambient;
            LightmapBuilder::InitAmbient(ambient, Vec3{ 0.02f, 0.02f, 0.02f });
            b.AddLight(ambient);
            b.AddLight(SunFromAbove(0.5f));
            ASSERT_TRUE(b.Build(false, false));
            bytes[config] = BakeBytes(b, 60);
            reachedTexels = b.lights[60].dynamicTexels.count;
        }
        EXPECT_GT(reachedTexels, 20);
        EXPECT_TRUE(bytes[0] == bytes[1]) << "group flags " << groupFlags;
        EXPECT_TRUE(bytes[1] == bytes[2]) << "group flags " << groupFlags << ": the trace shortcuts";
    }
    jobs->Start(original);
}

// A bake with no light and no emitter: its bounces find nothing to gather
// and trace no rays, with the same result as when they trace them.
TEST_F(LightmapDirect, BouncesWithNothingToGatherChangeNothing)
{
    LightmapSettings s = DirectSettings(3);
    s.indirectSamples = 16;
    s.luxelSize = 0.5f;
    std::string bytes[2];
    for (bool shortcuts : { false, true }) {
        LightmapBuilder b(s);
        b.traceShortcuts = shortcuts;
        AddCorridor(b);
        ASSERT_TRUE(b.Build(false, false));
        bytes[shortcuts] = BakeBytes(b, -1);
    }
    EXPECT_FALSE(bytes[0].empty());
    EXPECT_TRUE(bytes[0] == bytes[1]);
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

namespace {

// The page the receiving object lies on.
int32_t ReceiverPage(const LightmapBuilder& b, int32_t receiverObject)
{
    for (const LightmapTriangle& t : b.triangles)
        if (t.object == receiverObject)
            return t.page;
    return 0;
}

// The bake's input and result as the numpy model reads them: the page,
// the sample offsets, every triangle (receivers: the given object) and
// the bake's first light (cone angles as cosines).
std::string ModelInput(const LightmapBuilder& b, int32_t receiverObject)
{
    const LightmapLight& l = b.lights[0];
    std::ostringstream in;
    in.precision(9);
    const Image::HalfBitmap& page = b.atlasSets[0].pages[ReceiverPage(b, receiverObject)].texels;
    in << "page " << page.width << " " << page.height << " " << b.settings.colourExponent << " "
       << b.settings.rayOffset << "\n";
    const Geom::Vec2* offsets = LightmapBuilder::SampleOffsets();
    for (int32_t k = 0; k < LightmapBuilder::kSamplesPerTexel; k++)
        in << "offset " << offsets[k].x << " " << offsets[k].y << "\n";
    for (const LightmapTriangle& t : b.triangles) {
        in << "tri";
        for (int32_t k = 0; k < 3; k++) {
            const Vec3& p = b.positions[t.position[k]];
            in << " " << p.x << " " << p.y << " " << p.z;
        }
        for (int32_t k = 0; k < 3; k++)
            in << " " << t.lightmapUv[k].x << " " << t.lightmapUv[k].y;
        int32_t rotated = t.group >= 0 && t.group < b.groups.count ? b.groups[t.group]->rotated : 0;
        in << " " << t.page << " " << t.Flags() << " " << (t.object == receiverObject ? 1 : 0) << " " << rotated
           << "\n";
    }
    in << "light " << l.type << " " << l.position.x << " " << l.position.y << " " << l.position.z << " "
       << l.direction.x << " " << l.direction.y << " " << l.direction.z << " " << l.colour[0] << " " << l.colour[1]
       << " " << l.colour[2] << " " << l.falloff[0] << " " << l.falloff[1] << " " << l.falloff[2] << " " << l.radius
       << " " << l.radiusFlag << " " << l.spotInner << " " << l.spotOuter << " " << l.spotOffset << "\n";
    return in.str();
}

struct ModelCounts {
    int32_t texels = 0;
    int32_t lit = 0;
    int32_t dark = 0;
    int32_t penumbra = 0;
};

// Every interior texel of the receiver on its page (red channel, as
// stored) lies within the model's bounds.
ModelCounts ExpectMatchesModel(const LightmapBuilder& b, int32_t receiverObject)
{
    std::vector<unsigned char> script = OracleProcess::ReadFile(LIGHTMAP_DIRECT_MODEL);
    std::string output = OracleProcess::RunPythonOnInput("lightmap_direct_model.py",
                                                         std::string(script.begin(), script.end()),
                                                         ModelInput(b, receiverObject));
    ModelCounts counts;
    EXPECT_FALSE(output.empty());
    const Image::HalfBitmap& page = b.atlasSets[0].pages[ReceiverPage(b, receiverObject)].texels;
    std::istringstream lines(output);
    int32_t x, y, shadowed;
    double lo, hi;
    while (lines >> x >> y >> lo >> hi >> shadowed) {
        float baked = Image::HalfRgbToVec3(&page.Row(y)[x].r).x;
        // Pages hold half floats, which keep nothing below 2^-14.
        if (lo < 1.0 / 16384)
            lo = 0;
        EXPECT_GE(baked, lo * (1 - 1e-3) - 1e-6) << x << "," << y;
        EXPECT_LE(baked, hi * (1 + 1e-3) + 1e-6) << x << "," << y;
        counts.texels++;
        if (shadowed == 0)
            counts.lit++;
        else if (shadowed == LightmapBuilder::kSamplesPerTexel)
            counts.dark++;
        else
            counts.penumbra++;
    }
    return counts;
}

LightmapSettings ModelSettings()
{
    LightmapSettings s = DirectSettings(1);
    s.atlasSize = 64;
    return s;
}

} // namespace

// Point and spot lights on a floor, each falloff form: the stored page
// texels against the numpy model within 1%.
TEST_F(LightmapDirect, PointAndSpotLightsMatchModel)
{
    struct Case {
        int32_t type;
        float c0, c1, c2;
        int32_t linear;
    };
    for (const Case& c : { Case{ 0, 0, 0, 1, 0 }, Case{ 0, 1, 0, 0, 1 }, Case{ 0, 0, 1, 0, 0 },
                           Case{ 0, 1, 0.5f, 0.25f, 1 }, Case{ 2, 0, 0, 1, 0 }, Case{ 2, 0.5f, 0, 0.5f, 1 } }) {
        LightmapBuilder b(ModelSettings());
        AddFloor(b);
        LightmapLight light = PointLight({ 1.5f, 2.5f, 1.0f }, 6, c.c0, c.c1, c.c2);
        light.radiusFlag = c.linear;
        if (c.type == 2) {
            light.type = 2;
            light.position = { 2, 2, 1.5f };
            light.direction = Vec3{ 0.3f, 0, -1 }.Normalized();
            light.spotInner = 25;  // degrees
            light.spotOuter = 50;
            light.spotOffset = 0.5f;
        }
        b.AddLight(light);
        ASSERT_TRUE(b.Build(false, true));
        ModelCounts counts = ExpectMatchesModel(b, 0);
        EXPECT_GT(counts.texels, 100) << c.type << " " << c.c0 << " " << c.c1 << " " << c.c2;
    }
}

// A blocker between a point light and the floor: lit and shadowed texels
// within 1% of the model, penumbra texels within 1/49 of the unshadowed
// light; and sunlight through a sky-portal hole in a roof.
TEST_F(LightmapDirect, ShadowsAndSkyPortalMatchModel)
{
    LightmapBuilder b(ModelSettings());
    AddFloor(b);
    AddQuad(b, { 1.5f, 1.5f, 1 }, { 2.5f, 1.5f, 1 }, { 2.5f, 2.5f, 1 }, { 1.5f, 2.5f, 1 }, 1, 1);
    LightmapLight light = PointLight({ 2, 2, 2 }, 20, 0, 0, 1);
    b.AddLight(light);
    ASSERT_TRUE(b.Build(false, true));
    ModelCounts counts = ExpectMatchesModel(b, 0);
    EXPECT_GT(counts.lit, 20);
    EXPECT_GT(counts.dark, 4);
    EXPECT_GT(counts.penumbra, 4);

    LightmapBuilder roofed(ModelSettings());
    AddFloor(roofed);
    AddQuad(roofed, { -4, -4, 2 }, { 1, -4, 2 }, { 1, 8, 2 }, { -4, 8, 2 }, 1, 1);
    AddQuad(roofed, { 3, -4, 2 }, { 8, -4, 2 }, { 8, 8, 2 }, { 3, 8, 2 }, 1, 2);
    AddQuad(roofed, { 1, -4, 2 }, { 3, -4, 2 }, { 3, 8, 2 }, { 1, 8, 2 }, 2, 3, kLmTriSkyPortal);
    LightmapLight sun = SunFromAbove(0.5f);
    roofed.AddLight(sun);
    ASSERT_TRUE(roofed.Build(false, true));
    ModelCounts sky = ExpectMatchesModel(roofed, 0);
    EXPECT_GT(sky.lit, 20);
    EXPECT_GT(sky.dark, 20);
}

// One bounce, unfiltered, from a wall of uniform radiance L standing beside
// the floor and facing it: every floor texel gathers the expectation of the
// estimator, L times the mean over cosine-distributed directions of
// (N . d)(-Nh . d) for the rays that meet the wall, which numpy integrates
// from the texel's surface point; within 5%.
TEST_F(LightmapDirect, OneBounceFromLitWallMatchesModel)
{
    LightmapSettings s = DirectSettings(1);
    s.indirectSamples = 512;
    LightmapBuilder b(s);
    AddFloor(b);
    AddQuad(b, { 4.5f, 24, 20 }, { 4.5f, -20, 20 }, { 4.5f, -20, 0 }, { 4.5f, 24, 0 }, 1, 1);  // facing -x
    Vec3 white = { 1, 1, 1 };
    ASSERT_TRUE(b.SetMaterialLighting(String::StringFromCStr("m"), Vec3{ 0, 0, 0 }, white, nullptr, nullptr));
    ASSERT_TRUE(b.Build(true, true));
    const float radiance = 0.8f;
    for (const RefPtr<LightmapGroup>& g : b.groups) {
        bool wall = b.positions[b.triangles[g->triangles[0]].position[0]].x == 4.5f;
        for (Vec3& v : g->planes[0])
            v = wall ? Vec3{ radiance, radiance, radiance } : Vec3{ 0, 0, 0 };
    }
    for (LightmapTriangle& t : b.triangles)
        if (b.positions[t.position[0]].x == 4.5f && b.positions[t.position[1]].x == 4.5f)
            t.SetFlags(kLmTriLit);
    b.ComputeBounces(1);

    std::ostringstream points;
    std::vector<float> baked;
    ForInteriorTexels(b, [&](LightmapGroup& g, int32_t texel, const Vec3*) {
        Geom::Vec2 p = g.TexelToSurface(float(texel % g.width), float(texel / g.width));
        points << p.x << " " << p.y << "\n";
        baked.push_back(g.planes[0][texel].x);
    });
    ASSERT_GT(baked.size(), 50u);
    std::string output = OracleProcess::RunPythonOnInput(
        "bounce_model.py",
        "import sys\n"
        "import numpy as np\n"
        "n = 500\n"
        "u1, u2 = np.meshgrid((np.arange(n) + 0.5) / n, (np.arange(n) + 0.5) / n)\n"
        "r, phi = np.sqrt(u1.ravel()), 2 * np.pi * u2.ravel()\n"
        "d = np.stack([r * np.cos(phi), r * np.sin(phi), np.sqrt(1 - u1.ravel())], axis=1)\n"
        "for line in open(sys.argv[1]):\n"
        "    x, y = map(float, line.split())\n"
        "    o = np.array([x, y, 0.01])\n"
        "    with np.errstate(divide='ignore', invalid='ignore'):\n"
        "        t = (4.5 - o[0]) / d[:, 0]\n"
        "    hit = o + d * t[:, None]\n"
        "    ok = (d[:, 0] > 0) & (t <= 4096) & (hit[:, 1] >= -20) & (hit[:, 1] <= 24) & (hit[:, 2] >= 0) & "
        "(hit[:, 2] <= 20)\n"
        "    print(0.8 * np.mean(np.where(ok, d[:, 2] * d[:, 0], 0.0)))\n",  // 0.8: the radiance
        points.str());
    std::istringstream expected(output);
    double e;
    size_t i = 0;
    while (expected >> e) {
        ASSERT_LT(i, baked.size());
        EXPECT_NEAR(baked[i], e, e * 0.05) << i;
        i++;
    }
    EXPECT_EQ(i, baked.size());
}

namespace {

// A room floor under a grate of thin bars, with a tilted plank, a ramp,
// a wall and a ledge that one light almost touches: texels lit in the open,
// in the bars' shadows and in their penumbrae, for every light.
void AddGrateRoom(LightmapBuilder& b)
{
    AddQuad(b, { 0, 0, 0 }, { 0, 12, 0 }, { 12, 12, 0 }, { 12, 0, 0 }, 0, 0);
    AddQuad(b, { 12, 0, 0 }, { 12, 12, 0 }, { 12, 12, 5 }, { 12, 0, 5 }, 1, 1);
    int32_t poly = 2;
    for (int32_t i = 0; i < 8; i++) {
        float x = 1 + float(i) * 1.2f;
        AddBox(b, { x, 1, 2 }, { x + 0.15f, 11, 2.1f }, 2 + i, 1, poly);
    }
    AddQuad(b, { 2, 6, 1 }, { 2.3f, 8, 1.6f }, { 4, 8, 1.2f }, { 3.7f, 6, 0.6f }, 10, poly++);
    AddQuad(b, { 0, 9, 0 }, { 0, 12, 1.5f }, { 4, 12, 1.5f }, { 4, 9, 0 }, 11, poly++);
    AddBox(b, { 8, 8, 0 }, { 10, 10, 1 }, 12, 2, poly);
}

} // namespace

// Shadow rays tested as bundles give the same bake as rays traced one by
// one, with the trace shortcuts on and off: planes, flags, dynamic texels
// and pages of the grate room lit by point and spot lights above, between
// and below the bars, one a hair above the ledge, with bounces. The scene
// has both bundles that are clear and bundles that are not.
TEST_F(LightmapDirect, ShadowBundlesChangeNothing)
{
    JobSystem* jobs = GetJobSystem();
    ASSERT_NE(jobs, nullptr);
    int32_t original = jobs->GetNumWorkers();
    jobs->Start(4);
    LightmapSettings s = DirectSettings(3);
    s.indirectSamples = 16;
    s.luxelSize = 0.5f;
    std::string reference;
    for (int32_t config = 0; config < 4; config++) {
        LightmapBuilder b(s);
        b.shadowBundles = config & 1;
        b.traceShortcuts = config & 2;
        AddGrateRoom(b);
        for (const Vec3& at : { Vec3{ 3, 3, 4 }, Vec3{ 9, 4, 3.5f }, Vec3{ 6.3f, 6, 2.4f }, Vec3{ 9, 9, 1.003f },
                                Vec3{ 5, 5, 1.5f } })
            b.AddLight(PointLight(at, 20, 0, 0, 1));
        LightmapLight spot = PointLight({ 2, 10, 3 }, 20, 0, 0, 1);
        spot.type = 2;
        spot.direction = Vec3{ 0.2f, -0.3f, -1 }.Normalized();
        spot.spotInner = 20;
        spot.spotOuter = 50;
        b.AddLight(spot);
        LightmapLight dynamicLight = PointLight({ 6, 2, 1 }, 8, 0, 0, 1);
        dynamicLight.bakedDynamic = 1;
        b.AddLight(dynamicLight);
        ASSERT_TRUE(b.Build(false, false));
        std::string bytes = BakeBytes(b, 6);
        if (config == 0) {
            reference = bytes;
            // Bundles of floor texels towards the first light, clear and not.
            int32_t clear = 0, unclear = 0;
            std::mt19937 rng(3);
            std::uniform_real_distribution<float> spread(-0.25f, 0.25f);
            for (float y = 0.5f; y < 12; y += 0.5f)
                for (float x = 0.5f; x < 12; x += 0.5f) {
                    std::vector<Vec3> starts;
                    for (int32_t k = 0; k < LightmapBuilder::kSamplesPerTexel; k++)
                        starts.push_back({ x + spread(rng), y + spread(rng), s.rayOffset });
                    bool c = b.ShadowBundleClear(starts.data(), int32_t(starts.size()), b.lights[0].position,
                                                 Vec3{ 0, 0, 1 }, 0);
                    (c ? clear : unclear)++;
                }
            EXPECT_GT(clear, 20);
            EXPECT_GT(unclear, 20);
        } else {
            EXPECT_TRUE(bytes == reference) << "bundles " << (config & 1) << ", shortcuts " << (config & 2);
        }
    }
    jobs->Start(original);
}

// The shadow rays of a texel shown blocked together by one element are
// blocked by TraceOccluded's own walk, and they include every ray the
// packet-by-packet replay shows: texels of the grate room's floor, ramp and
// wall under the bars' and the block's shadows, towards lights above, beside
// and between the bars, each offered the element that blocks its first
// ray, another bar and the floor (which blocks none).
TEST_F(LightmapDirect, ShadowRaysShownBlockedTogetherAreBlocked)
{
    LightmapSettings s = DirectSettings(1);
    s.luxelSize = 0.5f;
    LightmapBuilder b(s);
    AddGrateRoom(b);
    ASSERT_TRUE(b.Build(false, true));
    struct Case {
        Vec3 light;
        Vec3 texel;   // the texel's centre
        Vec3 across;  // two directions in its surface
        Vec3 along;
    };
    const Vec3 floorX = { 1, 0, 0 }, floorY = { 0, 1, 0 }, wallZ = { 0, 0, 1 };
    std::vector<Case> cases;
    for (const Vec3& light : { Vec3{ 3, 3, 4 }, Vec3{ 6.3f, 6, 2.4f }, Vec3{ 9, 4, 3.5f }, Vec3{ 11.5f, 2, 4.9f } })
        for (float x = 0.6f; x < 12; x += 0.7f) {
            cases.push_back({ light, { x, 0.25f + x * 0.9f, 0 }, floorX, floorY });
            cases.push_back({ light, { 12, x, 0.2f + x * 0.35f }, floorY, wallZ });
        }
    cases.push_back({ { 9, 9, 3 }, { 9, 7.5f, 0 }, floorX, floorY });
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> spread(-0.25f, 0.25f);
    int32_t shown = 0, besideHits = 0;
    for (const Case& c : cases) {
        Vec3 normal = Cross(c.across, c.along);
        if (Dot(c.light - c.texel, normal) < 0)
            normal = -normal;
        std::vector<Geom::Ray3> segments;
        std::vector<Geom::KdTreeRay<int32_t>> rays;
        for (int32_t k = 0; k < LightmapBuilder::kSamplesPerTexel; k++) {
            Vec3 start = c.texel + c.across * spread(rng) + c.along * spread(rng) + normal * s.rayOffset;
            segments.push_back({ start, c.light - start });
            rays.push_back(b.SceneOcclusionRay(0, segments.back()));
        }
        int32_t n = int32_t(rays.size());
        Geom::KdTreeOcclusionPacket packets[(LightmapBuilder::kSamplesPerTexel + 7) / 8];
        for (int32_t first = 0; first < n; first += 8)
            packets[first / 8].Pack(&rays[size_t(first)], std::min(8, n - first));
        int32_t blocker = -1;
        b.TraceOccluded(0, 0, segments[0], nullptr, 0, blocker);
        const int32_t bar = b.sceneTree.elements.count / 2;
        for (int32_t element : { blocker, bar, 0 }) {
            if (element < 0)
                continue;
            uint64_t together = b.SceneRaysBlockedBy(packets, n, element);
            // The rays shown through the points beside their hits alone.
            float distances[LightmapBuilder::kSamplesPerTexel + 7];
            int32_t place = b.sceneTree.elements[element];
            uint64_t hit = 0;
            for (int32_t first = 0; first < n; first += 8) {
                ASSERT_TRUE(b.OcclusionDistances(place, packets[first / 8], std::min(8, n - first), distances + first));
                for (int32_t i = first; i < std::min(n, first + 8); i++)
                    if (distances[i] < rays[size_t(i)].best)
                        hit |= uint64_t(1) << i;
            }
            uint64_t beside = b.HitNeighboursReach(packets, distances, hit, element, b.traceRecords[place]);
            EXPECT_EQ(beside & ~together, 0u);
            for (int32_t j = 0; j < n; j++) {
                bool alone = (b.SceneRaysBlockedBy(packets[j / 8], std::min(8, n - j / 8 * 8), element) >> (j % 8)) & 1;
                bool blocked = b.TraceOccluded(0, 0, segments[size_t(j)]);
                bool set = (together >> j) & 1;
                EXPECT_TRUE(!set || blocked) << "light " << c.light.x << " " << c.light.y << " " << c.light.z
                                             << ", texel " << c.texel.x << " " << c.texel.y << " " << c.texel.z
                                             << ", element " << element << ", ray " << j;
                EXPECT_TRUE(set || !alone) << "element " << element << ", ray " << j;
                shown += set;
                besideHits += (beside >> j) & 1;
            }
        }
    }
    EXPECT_GT(shown, 400);
    EXPECT_GT(besideHits, shown / 2);
}

namespace {

// A bitmap of random opaque texels, some channels zero, some colours grey.
Image::Bitmap RandomBitmap(int32_t width, int32_t height, uint32_t seed)
{
    Image::Bitmap bitmap(width, height);
    std::mt19937 rng(seed);
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++) {
            uint32_t word = rng();
            if (word % 7 == 0)
                word &= 0xffff00ffu;
            if (word % 11 == 0)
                word = (word & 0xff) * 0x010101u;
            bitmap.Row(y)[x] = word | 0xff000000u;
        }
    return bitmap;
}

} // namespace

// The bounce stage's shortcuts give the same bake as the plain rule: the
// grate room with a textured wall and ramp (a reflection bitmap, a second
// one blended in towards some corners, the colour exponent of the editor),
// a two-sided plank, a monochromatic block, an emitter the first bounce
// sees as white, a black panel that reflects nothing, and rays that leave
// straight along an axis, lit by point lights and baked with four bounces.
TEST_F(LightmapDirect, BounceShortcutsChangeNothing)
{
    JobSystem* jobs = GetJobSystem();
    ASSERT_NE(jobs, nullptr);
    int32_t original = jobs->GetNumWorkers();
    jobs->Start(4);
    LightmapSettings s = DirectSettings(3);
    s.indirectSamples = 64;
    s.luxelSize = 0.5f;
    s.colourExponent = 0.45454544f;
    Image::Bitmap primary = RandomBitmap(16, 8, 1);
    Image::Bitmap secondary = RandomBitmap(16, 8, 2);
    const Image::Bitmap* reflection[2] = { &primary, &secondary };
    std::string bytes[2];
    for (bool shortcuts : { false, true }) {
        LightmapBuilder b(s);
        b.traceShortcuts = shortcuts;
        AddGrateRoom(b);
        int32_t poly = 100;
        auto add = [&](const Vec3& a, const Vec3& c, const Vec3& d, const Vec3& e, uint32_t flags,
                       const char* material, bool blend) {
            LightmapTriangleInput t0 = Triangle(a, c, d, 20 + poly, poly, flags, material);
            LightmapTriangleInput t1 = Triangle(a, d, e, 20 + poly, poly, flags, material);
            if (blend) {
                t0.cornerBlend[1] = 255;
                t0.cornerBlend[2] = 90;
                t1.cornerBlend[1] = 90;
            }
            b.AddTriangle(t0);
            b.AddTriangle(t1);
            poly++;
        };
        // Textured back wall and ramp, the ramp with blending.
        add({ 0, 0, 0 }, { 0, 0, 5 }, { 12, 0, 5 }, { 12, 0, 0 }, 0, "tex", false);
        add({ 5, 11, 0 }, { 5, 12, 2 }, { 8, 12, 2 }, { 8, 11, 0 }, 0, "tex", true);
        // A two-sided plank in the open and a monochromatic block face.
        add({ 6, 3, 1.2f }, { 6, 5, 1.3f }, { 8, 5, 1.3f }, { 8, 3, 1.2f }, kLmTriTwoSided, "m", false);
        add({ 10, 2, 0 }, { 10, 2, 1.5f }, { 10, 4, 1.5f }, { 10, 4, 0 }, kLmTriMonochromaticReflection, "mono",
            false);
        // An emitting strip on the wall.
        add({ 11.99f, 2, 3 }, { 11.99f, 2, 3.5f }, { 11.99f, 10, 3.5f }, { 11.99f, 10, 3 }, 0, "glow", false);
        // A lit black panel across the room's far corner.
        add({ 0.5f, 11.5f, 0.5f }, { 0.5f, 11.5f, 3 }, { 2.5f, 11, 3 }, { 2.5f, 11, 0.5f }, 0, "black", false);
        ASSERT_TRUE(b.SetMaterialLighting(String::StringFromCStr("m"), Vec3{ 0, 0, 0 }, Vec3{ 0.7f, 0.6f, 0.5f },
                                          nullptr, nullptr));
        ASSERT_TRUE(b.SetMaterialLighting(String::StringFromCStr("tex"), Vec3{ 0, 0, 0 }, Vec3{ 0.5f, 0.5f, 0.5f },
                                          nullptr, reflection));
        ASSERT_TRUE(b.SetMaterialLighting(String::StringFromCStr("mono"), Vec3{ 0, 0, 0 }, Vec3{ 0.9f, 0.3f, 0.1f },
                                          nullptr, nullptr));
        ASSERT_TRUE(b.SetMaterialLighting(String::StringFromCStr("glow"), Vec3{ 3, 2, 1 }, Vec3{ 0.2f, 0.2f, 0.2f },
                                          nullptr, nullptr));
        ASSERT_TRUE(b.SetMaterialLighting(String::StringFromCStr("black"), Vec3{ 0, 0, 0 }, Vec3{ 0, 0, 0 },
                                          nullptr, nullptr));
        for (const Vec3& at : { Vec3{ 3, 3, 4 }, Vec3{ 9, 4, 3.5f }, Vec3{ 6.3f, 6, 0.8f } })
            b.AddLight(PointLight(at, 20, 0, 0, 1));
        ASSERT_TRUE(b.Build(false, false));
        bytes[shortcuts] = BakeBytes(b, -1);
    }
    EXPECT_FALSE(bytes[0].empty());
    EXPECT_TRUE(bytes[0] == bytes[1]);
    jobs->Start(original);
}
