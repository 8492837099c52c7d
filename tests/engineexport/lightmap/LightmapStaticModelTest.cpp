/*
 * Places small models as instances in tiny scenes and checks what the builder makes of them:
 * placement, traces, shadows, pages, dynamic texels and chart data. A typical test takes a model
 * from ChartedBox or TriangleModel, adds it with AddStaticModel, adds lights and map geometry, and
 * calls Build before it reads instances, groups or pages. Where charts or triangles alone matter,
 * InjectStaticModelGroups is called directly. Instances of one model share its triangles, while
 * lightmap groups belong to the instance. BruteClosest is the independent reference for traces,
 * and FloorGroup finds the floor's result again by its object number.
 */
#include "engineexport/lightmap/LightmapBuilder.h"
#include "tests/Support/CoreStartup.h"
#include "tests/Support/FailingStream.h"
#include "tests/Support/LogLines.h"
#include "tests/engineexport/lightmap/LightmapTestScenes.h"

#include <gtest/gtest.h>

#include "Image/Srgb.h"

#include "Core/Threads/JobSystem.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>

using namespace LightmapTestScenes;
using Geom::Vec3;

namespace {

class LightmapStaticModels : public ::testing::Test {
protected:
    // As a member it is constructed before SetUp runs, so the core is up when the colour tables
    // are built.
    CoreStartup core;
    // Lit texels are finished through the sRGB table.
    void SetUp() override { Image::BuildColorTables(); }
};

// A light high over the floor, slightly off its centre (2, 2). All three colour channels are
// equal, which is why the tests can compare the x channel of a texel alone.
LightmapLight LightAbove()
{
    LightmapLight l;
    l.type = 0;
    l.position = { 2.3f, 2.1f, 6 };
    l.radius = 40;
    l.falloff[2] = 1;
    l.colour[0] = l.colour[1] = l.colour[2] = 30;
    return l;
}

// A 6 x 6 floor at z = 0.
void AddFloor(LightmapBuilder& b)
{
    // Object 100 is the tag FloorGroup searches for, so no other geometry in these scenes may use
    // it. The quad adds two triangles, which Registration counts on.
    AddQuad(b, { -1, -1, 0 }, { -1, 5, 0 }, { 5, 5, 0 }, { 5, -1, 0 }, 100, 0);
}

// Returns the first group whose first triangle belongs to the floor, or null if there is none. The
// pointer is borrowed from the builder and must not outlive it.
const LightmapGroup* FloorGroup(const LightmapBuilder& b)
{
    // Instance lightmaps and linked chart copies are passed over first, and the count is tested
    // before triangle 0 is read, so an empty group cannot cause a read past its list.
    for (const RefPtr<LightmapGroup>& g : b.groups)
        if (!g->staticModel && !g->link && g->triangles.count > 0 &&
            b.triangles[g->triangles[0]].object == 100)
            return g.Get();
    return nullptr;
}

// A box model that carries its own chart block and lightmap size, which an instance needs to get a
// lightmap. A plain TriangleModel has no block and just casts shadows.
RefPtr<Engine::ModelFile> ChartedBox(const Vec3& lo, const Vec3& hi)
{
    RefPtr<Engine::ModelFile> model = TriangleModel(BoxCorners(lo, hi));
    BakeModelCharts(*model, 0.25f);
    return model;
}

// Compares the raw bytes, so it suits element types without padding. Two empty arrays are equal
// without a call to memcmp, whose pointers must be valid even for size 0.
template<class T>
bool SameArray(const Array<T>& a, const Array<T>& b)
{
    return a.count == b.count && (a.count == 0 || std::memcmp(a.data, b.data, sizeof(T) * size_t(a.count)) == 0);
}

// Returns a copy that the caller keeps in a variable, because AddStaticModel writes the combined
// rotation back into the matrix it is given.
Geom::Mat3 Identity()
{
    return Geom::Mat3::Identity;
}

// Closest hit of a ray over explicit triangles in double precision: the
// distance (1e37 for none) and the hit triangle. `ambiguous` is set when
// the ray passes within a small margin of any triangle's edge, where the
// tracer's edge tolerance may decide otherwise.
double BruteClosest(const std::vector<Vec3>& corners, const Vec3& o, const Vec3& d, int32_t& triangle,
                    bool& ambiguous)
{
    double best = 1e37;
    triangle = -1;
    ambiguous = false;
    // Everything is widened to double before the first subtraction, so the reference loses no
    // precision that the float input still had.
    Geom::DVec3 dd = Geom::DVec3::FromVec3(d), oo = Geom::DVec3::FromVec3(o);
    for (size_t t = 0; t + 2 < corners.size(); t += 3) {
        Geom::DVec3 a = Geom::DVec3::FromVec3(corners[t]), b = Geom::DVec3::FromVec3(corners[t + 1]),
                    c = Geom::DVec3::FromVec3(corners[t + 2]);
        Geom::DVec3 e1 = b - a, e2 = c - a, h = Cross(dd, e2);
        // The determinant is zero when the ray runs parallel to the triangle's plane or the
        // triangle has no area. Both signs are accepted, so triangles are hit from either side.
        double det = Dot(e1, h);
        if (det == 0)
            continue;
        Geom::DVec3 w = oo - a;
        double u = Dot(w, h) / det;
        Geom::DVec3 q = Cross(w, e1);
        double v = Dot(dd, q) / det;
        double dist = Dot(e2, q) / det;
        // The smallest of the three barycentric weights: positive inside, zero on an edge,
        // negative outside. With u = 0.3 and v = 0.6 the third weight is 0.1, and so is the
        // margin.
        double margin = std::min({ u, v, 1 - u - v });
        // Tested before the rejections below, so a near miss just outside an edge counts too, as
        // does a triangle lying behind a closer hit. That drops a few more rays than needed but
        // leaves no doubtful one in the comparison.
        if (dist > 0 && std::fabs(margin) < 2e-3)
            ambiguous = true;
        // Hits at the very start of the ray are ignored. Of two equal distances the earlier
        // triangle wins, because a later one has to be strictly closer.
        if (margin < 0 || dist <= 0.0005 || dist >= best)
            continue;
        best = dist;
        triangle = int32_t(t / 3);
    }
    return best;
}

} // namespace

// Registration: the combined rotation, the world box, one model entry for
// two instances, the material flags of model triangles.
TEST_F(LightmapStaticModels, Registration)
{
    // The box reaches from -1 to 2 in y but from -1 to 1 in x, so a missing or reversed turn shows
    // up in the world box.
    RefPtr<Engine::ModelFile> model = ChartedBox({ -1, -1, 0 }, { 1, 2, 1 });
    // A base matrix turning x into y.
    model->transform = Geom::Mat4::FromMat3(Geom::Mat3{ { { 0, 1, 0 }, { -1, 0, 0 }, { 0, 0, 1 } } });
    LightmapBuilder b(BakeSettings());
    Geom::Mat3 r = Identity();
    b.AddStaticModel(model.Get(), { 0, 0, 0 }, r, 2.0f, 7);
    Geom::Mat3 r2 = Identity();
    b.AddStaticModel(model.Get(), { 10, 0, 0 }, r2, 1.0f, 8);
    // A null model is ignored: the instance count below stays at two.
    b.AddStaticModel(nullptr, { 0, 0, 0 }, r2, 1.0f, 9);
    ASSERT_EQ(b.staticInstances.count, 2);
    EXPECT_EQ(b.modelEntries.count, 1);
    // The caller's matrix started as the identity and now holds the model's base rotation, whose
    // first row is (0, 1, 0).
    EXPECT_EQ(r[0], Vec3(0, 1, 0));
    const LightmapStaticInstance& first = *b.staticInstances[0];
    EXPECT_EQ(first.userValue, 7u);
    // Box (-1,-1,0)..(1,2,1) turned (x -> y, y -> -x), doubled, grown by 0.05.
    EXPECT_NEAR(first.worldBox.minv.x, -4.05f, 1e-5f);
    // World x is -2 times model y. The box's y = 2 gives -4 and y = -1 gives 2, and the margin of
    // 0.05 makes that -4.05 and 2.05.
    EXPECT_NEAR(first.worldBox.maxv.x, 2.05f, 1e-5f);
    EXPECT_NEAR(first.worldBox.minv.y, -2.05f, 1e-5f);
    EXPECT_NEAR(first.worldBox.maxv.y, 2.05f, 1e-5f);
    EXPECT_NEAR(first.worldBox.minv.z, -0.05f, 1e-5f);
    EXPECT_NEAR(first.worldBox.maxv.z, 2.05f, 1e-5f);
    Vec3 back = first.worldToModel.TransformPoint(first.modelToWorld.TransformPoint({ 0.3f, -0.2f, 0.9f }));
    EXPECT_NEAR(back.x, 0.3f, 1e-5f);
    EXPECT_NEAR(back.y, -0.2f, 1e-5f);
    EXPECT_NEAR(back.z, 0.9f, 1e-5f);

    // Two instances share one set of model triangles after injection.
    AddFloor(b);
    b.AddLight(LightAbove());
    b.FinishInput();
    b.SmoothNormals();
    LogLines log;
    ASSERT_TRUE(b.Build(false, true));
    EXPECT_EQ(log.Count("LM: Inject static model groups"), 1);
    EXPECT_EQ(log.Count("LM: Inject static models"), 1);
    // The floor's two triangles take indices 0 and 1, so the model's triangles start at 2,
    // although the instances were added before the floor.
    EXPECT_EQ(b.modelEntries[0]->firstTriangle, 2);
    // The model's triangles are counted once, not once per instance.
    EXPECT_EQ(b.triangles.count, 2 + model->triangles.count);
    for (int32_t i = 0; i < 2; i++) {
        const LightmapStaticInstance& instance = *b.staticInstances[i];
        ASSERT_TRUE(instance.instanceGroup);
        // The half-open range firstGroup to endGroup holds this instance's own copies of the
        // model's charts, one per chart. Their link names the group that is the instance's
        // lightmap.
        EXPECT_EQ(instance.endGroup - instance.firstGroup, b.modelEntries[0]->charts.count);
        for (int32_t g = instance.firstGroup; g < instance.endGroup; g++) {
            EXPECT_EQ(b.groups[g]->link, instance.instanceGroup.Get());
            EXPECT_EQ(b.groups[g]->staticInstance, &instance);
        }
    }

    // Without models neither injection logs.
    LightmapBuilder plain(BakeSettings());
    AddFloor(plain);
    LogLines quiet;
    ASSERT_TRUE(plain.Build(true, true));
    EXPECT_EQ(quiet.Count("LM: Inject"), 0);

    // Model material flags on the model's triangles.
    struct Case {
        // The material bits given to the model, then the triangle flags and smoothing group
        // expected from them.
        uint64_t surface;
        uint32_t flags;
        int32_t smoothingGroup;
    };
    // In the last case the group sits in the top three bits of the surface value: 5 << 61 shifted
    // down by 61 is 5 again, and no triangle flag may appear.
    for (const Case& c : { Case{ 0x20, kLmTriInvisible, 0 }, Case{ uint64_t(1) << 43, kLmTriNoLightmap, 0 },
                           Case{ 0x2000, kLmTriNoShadow, 0 }, Case{ 0x8, kLmTriTwoSided, 0 },
                           Case{ uint64_t(5) << 61, 0, 5 } }) {
        RefPtr<Engine::ModelFile> flagged = TriangleModel(BoxCorners({ 0, 0, 0 }, { 1, 1, 1 }), c.surface);
        LightmapBuilder f(BakeSettings());
        Geom::Mat3 rf = Identity();
        f.AddStaticModel(flagged.Get(), { 0, 0, 0 }, rf, 1, 0);
        // Injection alone fills in the triangles, so these cases need no floor, light or full
        // build.
        f.InjectStaticModelGroups();
        ASSERT_EQ(f.triangles.count, 12);
        // Compared for equality and not as a bit test, so a stray extra flag fails as well.
        EXPECT_EQ(f.triangles[0].flags, c.flags) << c.surface;
        EXPECT_EQ(f.triangles[0].smoothingGroup, c.smoothingGroup) << c.surface;
        EXPECT_EQ(f.triangles[0].edge[0], -1);
    }
}

// Closest hits and occlusion through instances that are scaled and turned
// against a brute force over the transformed triangles.
TEST_F(LightmapStaticModels, InstancedTracesMatchBruteForce)
{
    // The fixed seed repeats the same scene and rays on every run with a given standard library,
    // so a failing ray index can be looked up again.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::vector<Vec3> soup;
    for (int32_t t = 0; t < 60; t++) {
        // Braced initialisers are evaluated from left to right, so the order in which x, y and z
        // draw their random numbers is fixed.
        Vec3 centre = { unit(random) * 2, unit(random) * 2, unit(random) * 2 };
        for (int32_t k = 0; k < 3; k++)
            soup.push_back(centre + Vec3{ unit(random), unit(random), unit(random) } * 0.7f);
    }
    RefPtr<Engine::ModelFile> model = TriangleModel(soup);
    LightmapBuilder b(BakeSettings());
    struct Placement {
        Vec3 position;
        float yaw, pitch, scale;
    };
    std::vector<Vec3> world;
    // One instance as modelled, one turned and doubled, one turned and halved. The scales matter
    // because a distance found in model space has to come back in world units.
    for (const Placement& p : { Placement{ { 0, 0, 0 }, 0, 0, 1 }, Placement{ { 9, 1, 0 }, 30, 20, 2 },
                                Placement{ { -7, 4, 3 }, 200, -40, 0.5f } }) {
        Geom::Mat3 r = Geom::Mat3::FromYawPitchRoll(p.yaw, p.pitch, 0);
        b.AddStaticModel(model.Get(), p.position, r, p.scale, 0);
        // The corners go through the instance's own matrix, so this comparison tests the trace and
        // not the placement, which Registration covers.
        const LightmapStaticInstance& instance = *b.staticInstances[b.staticInstances.count - 1];
        for (const Vec3& c : soup)
            world.push_back(instance.modelToWorld.TransformPoint(c));
    }
    // Build injects the model's triangles, so the traces and firstTriangle are used after it.
    ASSERT_TRUE(b.Build(true, true));
    int32_t compared = 0, hits = 0, blocked = 0;
    for (int32_t i = 0; i < 3000; i++) {
        Vec3 o = { unit(random) * 14, unit(random) * 10, unit(random) * 10 };
        // Aim at a point inside a random triangle.
        size_t corner = size_t(random() % (world.size() / 3)) * 3;
        // Random barycentric weights that sum to 1 and are not negative. If wa is 0.4 and the
        // second draw is 0, wb is 0.5 * 0.6 = 0.3 and the third corner gets the remaining 0.3.
        float wa = (unit(random) + 1) * 0.5f, wb = (unit(random) + 1) * 0.5f * (1 - wa);
        Vec3 target = world[corner] * wa + world[corner + 1] * wb + world[corner + 2] * (1 - wa - wb);
        Vec3 d = (target - o).Normalized();
        int32_t expectedTriangle;
        bool ambiguous;
        double expected = BruteClosest(world, o, d, expectedTriangle, ambiguous);
        // Close to an edge both answers are acceptable, so such a ray is skipped and not counted.
        if (ambiguous)
            continue;
        compared++;
        int32_t hit = -1;
        float got = b.TraceClosest(0, 0, Geom::Ray3{ o, d }, &hit, 1000.0f);
        if (expected >= 1e37) {
            EXPECT_GE(got, 1e37f) << i;
            continue;
        }
        hits++;
        ASSERT_LT(got, 1e37f) << i;
        // The tolerance is absolute up to distance 1 and relative beyond it: at distance 20 the
        // two may differ by 0.02.
        EXPECT_NEAR(got, expected, 1e-3 * std::max(1.0, expected)) << i;
        ASSERT_GE(hit, b.modelEntries[0]->firstTriangle);
        // The world list holds 60 triangles per instance in the same order, so world triangle 125
        // is triangle 5 of the third instance. The trace reports the shared model triangle, which
        // is why the instance's part is removed with the modulo.
        EXPECT_EQ(hit - b.modelEntries[0]->firstTriangle, expectedTriangle % int32_t(soup.size() / 3)) << i;
        // A segment that stops short of the hit is clear, one past it blocked.
        float e = float(expected);
        // Here the length of the direction is the length of the segment. For a hit at distance 10
        // the segment of 9.9 is clear and the one of 10.1 is blocked.
        EXPECT_FALSE(b.TraceOccluded(0, 0, Geom::Ray3{ o, d * (e * 0.99f) })) << i;
        bool past = b.TraceOccluded(0, 0, Geom::Ray3{ o, d * (e * 1.01f) });
        EXPECT_TRUE(past) << i;
        blocked += past ? 1 : 0;
    }
    // These bounds keep the test from passing on skipped rays or misses: fewer than 500 of the
    // 3000 rays may be ambiguous.
    EXPECT_GT(compared, 2500);
    EXPECT_GT(hits, 1000);
    EXPECT_EQ(blocked, hits);
}

// A box baked as map triangles and the same box as a model instance cast
// the same shadow on the floor.
TEST_F(LightmapStaticModels, InstanceCastsTheMapBoxShadow)
{
    // The box hovers half a unit above the floor and below the light, so its shadow falls on floor
    // texels that the box does not touch.
    Vec3 lo = { 1, 1, 0.5f }, hi = { 2.5f, 2, 1.5f };
    LightmapBuilder map(BakeSettings());
    AddFloor(map);
    // The floor quad already uses number 0, so the box's numbering starts at 1.
    int32_t poly = 1;
    AddBox(map, lo, hi, 7, 1, poly);
    map.AddLight(LightAbove());
    map.FinishInput();
    map.SmoothNormals();
    ASSERT_TRUE(map.Build(false, true));

    // The model starts at the origin and is placed at lo with scale 1, so it fills the same space
    // from lo to hi as the map box.
    RefPtr<Engine::ModelFile> model = ChartedBox({ 0, 0, 0 }, hi - lo);
    LightmapBuilder instanced(BakeSettings());
    AddFloor(instanced);
    Geom::Mat3 r = Identity();
    instanced.AddStaticModel(model.Get(), lo, r, 1.0f, 0);
    instanced.AddLight(LightAbove());
    instanced.FinishInput();
    instanced.SmoothNormals();
    ASSERT_TRUE(instanced.Build(false, true));

    const LightmapGroup* a = FloorGroup(map);
    const LightmapGroup* c = FloorGroup(instanced);
    ASSERT_TRUE(a && c);
    // The texels are compared index by index, which needs the same layout in both bakes.
    ASSERT_EQ(a->width, c->width);
    ASSERT_EQ(a->height, c->height);
    // The brightest texel sets the scale of both limits. At 2.0 the two bakes may differ by 0.02,
    // and a texel below 0.1 counts as shadowed.
    float brightest = 0;
    int32_t shadowed = 0;
    for (const Vec3& t : a->planes[0])
        brightest = std::max(brightest, t.x);
    for (int32_t i = 0; i < a->planes[0].count; i++) {
        const Vec3& x = a->planes[0][i];
        const Vec3& y = c->planes[0][i];
        EXPECT_NEAR(x.x, y.x, 0.01f * brightest) << i;
        // The index is split into column and row: with a width of 10, texel 23 is (3, 2).
        // Uncovered texels are left out, as their darkness would prove nothing about a shadow.
        if (a->Covered(i % a->width, i / a->width) && x.x < 0.05f * brightest)
            shadowed++;
    }
    // Without this check two floors that both lack the shadow would match and pass.
    EXPECT_GT(shadowed, 4);
    // The instance is lit on top and its lightmap got the composed texels.
    const LightmapStaticInstance& instance = *instanced.staticInstances[0];
    ASSERT_TRUE(instance.instanceGroup);
    const LightmapGroup& lightmap = *instance.instanceGroup;
    float lit = 0;
    int32_t covered = 0;
    for (int32_t y = 0; y < lightmap.height; y++)
        for (int32_t x = 0; x < lightmap.width; x++)
            if (lightmap.Covered(x, y)) {
                covered++;
                lit = std::max(lit, lightmap.planes[0][y * lightmap.width + x].x);
            }
    EXPECT_GT(covered, 0);
    EXPECT_GT(lit, 0.0f);
}

// Two instances of one model: own lightmaps, own pages when a page holds
// one instance lightmap, each lit from its own place.
TEST_F(LightmapStaticModels, InstancesGetTheirOwnLightmaps)
{
    RefPtr<Engine::ModelFile> model = ChartedBox({ 0, 0, 0 }, { 1, 1, 1 });
    LightmapSettings s = BakeSettings();
    // The page is just two texels larger than the lightmap's longer side, which forces the second
    // instance onto another page.
    s.atlasSize = int32_t(std::max(model->lightmapWidth, model->lightmapHeight)) + 2;
    LightmapBuilder b(s);
    Geom::Mat3 r1 = Identity(), r2 = Identity();
    b.AddStaticModel(model.Get(), { 0, 0, 0 }, r1, 1.0f, 1);
    b.AddStaticModel(model.Get(), { 3, 0, 0 }, r2, 1.0f, 2);
    LightmapLight light = LightAbove();
    // The light sits at x = -2, level with the middle of both boxes. The first box fills x from 0
    // to 1 and so stands between the light and the second box, which starts at x = 3.
    light.position = { -2, 0.5f, 0.5f };
    b.AddLight(light);
    ASSERT_TRUE(b.Build(false, true));
    const LightmapStaticInstance& a = *b.staticInstances[0];
    const LightmapStaticInstance& c = *b.staticInstances[1];
    ASSERT_TRUE(a.instanceGroup && c.instanceGroup);
    EXPECT_NE(a.instanceGroup.Get(), c.instanceGroup.Get());
    EXPECT_GE(a.page, 0);
    EXPECT_GE(c.page, 0);
    EXPECT_NE(a.page, c.page);
    // The same lightmap size in texels: each scale is relative to its own
    // page, and the last page ends where its lightmap does.
    const Image::HalfBitmap& pageA = b.atlasSets[0].pages[a.page].texels;
    const Image::HalfBitmap& pageC = b.atlasSets[0].pages[c.page].texels;
    EXPECT_FLOAT_EQ(a.uvScale.x * float(pageA.width), c.uvScale.x * float(pageC.width));
    EXPECT_FLOAT_EQ(a.uvScale.y * float(pageA.height), c.uvScale.y * float(pageC.height));
    EXPECT_GT(a.uvScale.x, 0.0f);
    // The light is beside the first box: it faces the light, the second box
    // lies in its shadow.
    auto total = [](const LightmapGroup& g) {
        // Summed in double over the whole plane. Both lightmaps come from the same model, so the
        // sums can be compared without dividing by an area.
        double sum = 0;
        for (const Vec3& t : g.planes[0])
            sum += t.x;
        return sum;
    };
    EXPECT_GT(total(*a.instanceGroup), 2 * total(*c.instanceGroup));
}

// A damaged chart block leaves the model casting shadows only: an error
// naming it, no groups, page -1; the bake goes on.
TEST_F(LightmapStaticModels, DamagedChartBlocks)
{
    RefPtr<Engine::ModelFile> good = ChartedBox({ 0, 0, 0 }, { 1, 1, 1 });
    // The starting point for each damaged case. The undamaged model is baked at the end of the
    // test, so the damage has to stay in the case's own model.
    const Array<uint8_t> block = good->lightmapData;
    // Overwrites four bytes at a byte offset. It uses memcpy because run lengths and coverage are
    // stored as bytes, so the fields after them need not be aligned.
    auto u32At = [](Array<uint8_t>& bytes, int32_t at, uint32_t value) { std::memcpy(&bytes.data[at], &value, 4); };
    uint32_t triangleCount = 0, chartCount = 0;
    std::memcpy(&triangleCount, block.data, 4);
    // The block starts with the triangle count and one four-byte chart index per triangle. For 12
    // triangles the chart count is at byte 4 + 48 = 52 and the first chart record at byte 56.
    int32_t chartsAt = 4 + int32_t(triangleCount) * 4;
    std::memcpy(&chartCount, &block.data[chartsAt], 4);
    // Offsets inside the first chart record: random state, triangle list,
    // run triangles, run lengths, coverage, then the fixed fields.
    int32_t at = chartsAt + 4 + 16;
    uint32_t n = 0;
    std::memcpy(&n, &block.data[at], 4);
    // The triangle list and the run triangles are each a count followed by that many four-byte
    // values.
    at += 4 + int32_t(n) * 4;
    int32_t runTrianglesAt = at;
    std::memcpy(&n, &block.data[at], 4);
    at += 4 + int32_t(n) * 4;
    int32_t runLengthsAt = at;
    std::memcpy(&n, &block.data[at], 4);
    // Run lengths take one byte each, unlike the two lists before them.
    at += 4 + int32_t(n);
    uint32_t coverageBytes = 0;
    // The coverage size is the second of two words, so its data starts eight bytes after the run
    // lengths end.
    std::memcpy(&coverageBytes, &block.data[at + 4], 4);
    int32_t fieldsAt = at + 8 + int32_t(coverageBytes);  // axis word, W, H, page, origin x, origin y
    struct Case {
        const char* name;
        std::function<void(Array<uint8_t>&, Engine::ModelFile&)> damage;
    };
    // One thing is changed per case, so that the error can be traced to it. Truncation leaves 36
    // bytes of the first record. An index equal to the chart count is the first invalid one.
    // Flipping the low bit of a run length changes it by one, so the runs no longer add up. The
    // last two cases leave the block intact and alter the model's lightmap size.
    const Case cases[] = {
        { "truncated", [&](Array<uint8_t>& b, Engine::ModelFile&) { b.count = chartsAt + 40; } },
        { "fewer chart indices", [&](Array<uint8_t>& b, Engine::ModelFile&) { u32At(b, 0, triangleCount - 1); } },
        { "chart index out of range", [&](Array<uint8_t>& b, Engine::ModelFile&) { u32At(b, 4, chartCount); } },
        { "huge count", [&](Array<uint8_t>& b, Engine::ModelFile&) { u32At(b, 0, 0x40000000); } },
        { "run past the model", [&](Array<uint8_t>& b, Engine::ModelFile&) {
             // Triangles run from 0 to triangleCount - 1, so this is the first index outside the
             // model. The offset of 4 skips the list's count.
             u32At(b, runTrianglesAt + 4, triangleCount);
         } },
        { "runs short", [&](Array<uint8_t>& b, Engine::ModelFile&) { b.data[runLengthsAt + 4] ^= 1; } },
        { "chart outside", [&](Array<uint8_t>& b, Engine::ModelFile&) { u32At(b, fieldsAt + 16, 1000); } },
        { "negative origin", [&](Array<uint8_t>& b, Engine::ModelFile&) { u32At(b, fieldsAt + 20, uint32_t(-3)); } },
        { "chart wider than coverage", [&](Array<uint8_t>& b, Engine::ModelFile&) {
             // The width grows while the coverage data keeps its old size, so the two contradict
             // each other.
             u32At(b, fieldsAt + 4, 100000);
         } },
        { "no axis", [&](Array<uint8_t>& b, Engine::ModelFile&) { u32At(b, fieldsAt, uint32_t(-1)); } },
        { "names a patch", [&](Array<uint8_t>& b, Engine::ModelFile&) { u32At(b, fieldsAt + 24, 0); } },
        { "lightmap over the atlas", [&](Array<uint8_t>&, Engine::ModelFile& m) { m.lightmapWidth = 4096; } },
        { "empty lightmap", [&](Array<uint8_t>&, Engine::ModelFile& m) { m.lightmapHeight = 0; } },
    };
    for (const Case& c : cases) {
        RefPtr<Engine::ModelFile> model = TriangleModel(BoxCorners({ 0, 0, 0 }, { 1, 1, 1 }));
        model->lightmapData = block;
        model->lightmapWidth = good->lightmapWidth;
        model->lightmapHeight = good->lightmapHeight;
        model->SetPath(String::StringFromCStr("models/crate.mdl"));
        // The damage comes last because some cases change the lightmap size, which the lines above
        // would otherwise overwrite.
        c.damage(model->lightmapData, *model);
        LightmapBuilder b(BakeSettings());
        AddFloor(b);
        Geom::Mat3 r = Identity();
        b.AddStaticModel(model.Get(), { 1, 1, 0.5f }, r, 1.0f, 0);
        b.AddLight(LightAbove());
        LogLines log;
        ASSERT_TRUE(b.Build(false, true)) << c.name;
        // Exactly one error per model: a missing message fails, and so does a repeated one. The
        // path set above is what the message is matched by.
        EXPECT_EQ(log.Count("error: LM: static model \"models/crate.mdl\""), 1) << c.name;
        const LightmapStaticInstance& instance = *b.staticInstances[0];
        EXPECT_FALSE(instance.instanceGroup) << c.name;
        EXPECT_EQ(instance.page, -1) << c.name;
        // An empty group range means that no chart copies were made for this instance.
        EXPECT_EQ(instance.endGroup, instance.firstGroup) << c.name;
        for (const RefPtr<LightmapGroup>& g : b.groups)
            EXPECT_EQ(g->staticInstance, nullptr) << c.name;
        // Still a shadow caster: some floor texel lies in the dark.
        const LightmapGroup* floor = FloorGroup(b);
        ASSERT_TRUE(floor);
        // If no texel were covered, darkest would stay at 1e30 and the check below would fail, so
        // an empty floor cannot pass.
        float brightest = 0, darkest = 1e30f;
        for (int32_t i = 0; i < floor->planes[0].count; i++)
            if (floor->Covered(i % floor->width, i / floor->width)) {
                brightest = std::max(brightest, floor->planes[0][i].x);
                darkest = std::min(darkest, floor->planes[0][i].x);
            }
        EXPECT_LT(darkest, 0.05f * brightest) << c.name;
    }
    // The undamaged block is accepted.
    LightmapBuilder b(BakeSettings());
    Geom::Mat3 r = Identity();
    b.AddStaticModel(good.Get(), { 0, 0, 0 }, r, 1.0f, 0);
    LogLines log;
    ASSERT_TRUE(b.Build(true, true));
    EXPECT_EQ(log.Count("error:"), 0);
    EXPECT_TRUE(b.staticInstances[0]->instanceGroup);
    // A model without a block casts shadows without an error.
    RefPtr<Engine::ModelFile> bare = TriangleModel(BoxCorners({ 0, 0, 0 }, { 1, 1, 1 }));
    LightmapBuilder plain(BakeSettings());
    plain.AddStaticModel(bare.Get(), { 0, 0, 0 }, r, 1.0f, 0);
    LogLines quiet;
    ASSERT_TRUE(plain.Build(true, true));
    EXPECT_EQ(quiet.Count("error:"), 0);
    EXPECT_FALSE(plain.staticInstances[0]->instanceGroup);
}

// A chart record reads back as written.
TEST_F(LightmapStaticModels, ChartRecordRoundTrip)
{
    RefPtr<Engine::ModelFile> model = ChartedBox({ 0, 0, 0 }, { 1, 2, 1 });
    LightmapBuilder b(BakeSettings());
    Geom::Mat3 r = Identity();
    b.AddStaticModel(model.Get(), { 0, 0, 0 }, r, 1.0f, 0);
    // Injection is enough to read the charts out of the model's block, so nothing is baked here.
    b.InjectStaticModelGroups();
    const Array<RefPtr<LightmapGroup>>& charts = b.modelEntries[0]->charts;
    ASSERT_GT(charts.count, 0);
    for (const RefPtr<LightmapGroup>& chart : charts) {
        RefPtr<MemoryStream> out(new MemoryStream());
        ASSERT_TRUE(chart->Write(*out));
        MemoryStream in(out->GetData(), int32_t(out->DataSize()));
        LightmapGroup copy;
        ASSERT_TRUE(copy.Read(in));
        // Read has to consume exactly the bytes that Write produced. Records follow one another in
        // the block, so a leftover byte would shift the next record.
        EXPECT_TRUE(in.AtEnd());
        EXPECT_TRUE(SameArray(copy.triangles, chart->triangles));
        EXPECT_TRUE(SameArray(copy.runTriangles, chart->runTriangles));
        EXPECT_TRUE(SameArray(copy.runLengths, chart->runLengths));
        EXPECT_TRUE(SameArray(copy.coverage, chart->coverage));
        EXPECT_EQ(copy.width, chart->width);
        EXPECT_EQ(copy.originY, chart->originY);
        EXPECT_EQ(copy.sampleCount, chart->sampleCount);
        EXPECT_EQ(std::memcmp(copy.texelMatrix, chart->texelMatrix, sizeof copy.texelMatrix), 0);
        // Reading also leaves the planes at their full size, one entry per texel.
        EXPECT_EQ(copy.planes[6].count, copy.width * copy.height);
        // Every shorter stream fails.
        for (int32_t cut = 0; cut < int32_t(out->DataSize()); cut += 7) {
            MemoryStream part(out->GetData(), cut);
            LightmapGroup partial;
            EXPECT_FALSE(partial.Read(part)) << cut;
        }
    }
}

// The model block a layout writes: the triangle count, each triangle's
// group, the group count and the chart records, in that order; any short
// write fails.
TEST_F(LightmapStaticModels, ModelBlockWrite)
{
    RefPtr<Engine::ModelFile> model = TriangleModel(BoxCorners({ 0, 0, 0 }, { 1, 2, 1 }));
    // The layout is still held by its own builder here, so the written bytes can be checked
    // against its triangles and groups.
    std::unique_ptr<LightmapBuilder> layout = LayOutModelCharts(*model, 0.25f);
    RefPtr<MemoryStream> out(new MemoryStream());
    ASSERT_TRUE(layout->WriteModelLightmapData(*out));
    MemoryStream in(out->GetData(), int32_t(out->DataSize()));
    uint32_t count = 0;
    ASSERT_TRUE(in.ReadU32(count));
    ASSERT_EQ(int32_t(count), layout->triangles.count);
    for (const LightmapTriangle& t : layout->triangles) {
        uint32_t group = 0;
        ASSERT_TRUE(in.ReadU32(group));
        EXPECT_EQ(int32_t(group), t.group);
    }
    ASSERT_TRUE(in.ReadU32(count));
    ASSERT_EQ(int32_t(count), layout->groups.count);
    // The records have no separators: a copy that read too much or too little would break the one
    // after it.
    for (const RefPtr<LightmapGroup>& group : layout->groups) {
        LightmapGroup copy;
        ASSERT_TRUE(copy.Read(in));
        EXPECT_EQ(copy.originX, group->originX);
        EXPECT_TRUE(SameArray(copy.triangles, group->triangles));
    }
    EXPECT_TRUE(in.AtEnd());
    int64_t size = int64_t(out->DataSize());
    // The limits fall before the triangle count, right after it, one byte into the second group
    // index, halfway, and one byte short of the end.
    for (int64_t limit : { int64_t(0), int64_t(4), int64_t(9), size / 2, size - 1 }) {
        FailingStream failing(limit);
        EXPECT_FALSE(layout->WriteModelLightmapData(failing)) << limit;
    }
}

// A baked-dynamic light keeps its texels on the instances' chart copies and
// marks the instances; a plain light does not. The texels land in their
// instance's lightmap on the instance's page (not the page of the model's
// own layout), and the regions of each page cover them.
TEST_F(LightmapStaticModels, DynamicLightMarksInstances)
{
    RefPtr<Engine::ModelFile> model = ChartedBox({ 0, 0, 0 }, { 1, 1, 1 });
    for (uint8_t dynamic : { uint8_t(0), uint8_t(1) }) {
        LightmapSettings s = BakeSettings();
        // With one lightmap per page the two instances get different pages, so a texel that names
        // the wrong page is noticed.
        s.atlasSize = int32_t(std::max(model->lightmapWidth, model->lightmapHeight)) + 2;
        LightmapBuilder b(s);
        Geom::Mat3 r1 = Identity(), r2 = Identity();
        b.AddStaticModel(model.Get(), { 0, 0, 0 }, r1, 1.0f, 0);
        b.AddStaticModel(model.Get(), { 0, 3, 0 }, r2, 1.0f, 0);
        LightmapLight light = LightAbove();
        // The light hangs above both boxes and between them in y, so both tops receive light.
        light.position = { 0.5f, 1.5f, 3 };
        light.bakedDynamic = dynamic;
        b.AddLight(light);
        ASSERT_TRUE(b.Build(false, true));
        int32_t counts[2] = { 0, 0 };
        for (int32_t i = 0; i < 2; i++) {
            const LightmapStaticInstance& instance = *b.staticInstances[i];
            EXPECT_EQ(instance.hasDynamicTexels, dynamic);
            const LightmapGroup& placed = *instance.instanceGroup;
            EXPECT_EQ(placed.page, instance.page);
            for (const DynamicTexel& texel : b.lights[0].dynamicTexels) {
                // A texel names its group by index, and the instance's group range tells whose
                // texel it is.
                if (texel.group < instance.firstGroup || texel.group >= instance.endGroup)
                    continue;
                counts[i]++;
                EXPECT_EQ(texel.page, instance.page);
                // Texel coordinates are relative to the page and not to the chart, so they are
                // checked against the rectangle of the placed lightmap, whose far edges are
                // exclusive.
                EXPECT_GE(texel.x, placed.originX);
                EXPECT_LT(texel.x, placed.originX + placed.width);
                EXPECT_GE(texel.y, placed.originY);
                EXPECT_LT(texel.y, placed.originY + placed.height);
                bool inRegion = false;
                for (const DynamicRegion& region : b.lights[0].dynamicRegions[texel.page])
                    inRegion = inRegion || region.rect.Contains(texel.x, texel.y);
                EXPECT_TRUE(inRegion);
            }
        }
        // The scene holds nothing but the two instances, so the light may have no texel outside
        // their group ranges.
        EXPECT_EQ(counts[0] + counts[1], b.lights[0].dynamicTexels.count);
        if (dynamic) {
            EXPECT_NE(b.staticInstances[0]->page, b.staticInstances[1]->page);
            EXPECT_GT(counts[0], 0);
            EXPECT_GT(counts[1], 0);
        } else {
            EXPECT_EQ(b.lights[0].dynamicTexels.count, 0);
        }
    }
}

// Injection, smoothing, triangulation and composition are serial: a scene
// with two instances, a cylinder patch and a bounce bakes the same at any
// worker count.
TEST_F(LightmapStaticModels, SameBakeForAnyWorkerCount)
{
    JobSystem* jobs = GetJobSystem();
    ASSERT_NE(jobs, nullptr);
    // The job system is shared by the whole process, so its worker count is noted here and set
    // again at the end.
    int32_t original = jobs->GetNumWorkers();
    RefPtr<Engine::ModelFile> model = ChartedBox({ 0, 0, 0 }, { 1, 0.5f, 0.8f });
    std::string reference;
    for (int32_t workers : { 1, 2, 8 }) {
        jobs->Start(workers);
        LightmapSettings s = BakeSettings();
        s.indirectSamples = 32;
        LightmapBuilder b(s);
        AddFloor(b);
        Geom::Mat3 r1 = Identity();
        Geom::Mat3 r2 = Geom::Mat3::FromYawPitchRoll(40, 0, 0);
        b.AddStaticModel(model.Get(), { 0, 0, 0 }, r1, 1.0f, 1);
        b.AddStaticModel(model.Get(), { 2.5f, 1, 0 }, r2, 1.5f, 2);
        b.AddPatch(CylinderPatch({ 1, 3.5f, 0 }, 0.6f, 1.5f, 12, 3, 5));
        b.AddLight(LightAbove());
        b.FinishInput();
        b.SmoothNormals();
        ASSERT_TRUE(b.Build(false, false));
        std::string bytes;
        // Results are gathered as raw bytes and compared exactly. A tolerance would hide sums that
        // depend on the order in which jobs finish.
        auto put = [&bytes](const void* data, size_t size) { bytes.append(static_cast<const char*>(data), size); };
        for (const RefPtr<LightmapGroup>& g : b.groups)
            for (int32_t p = 0; p < 4; p++)
                put(g->planes[p].data, sizeof(Vec3) * size_t(g->planes[p].count));
        // The fields are added one by one because the whole struct also holds pointers, which
        // differ from run to run.
        for (const LightmapStaticInstance* instance : b.staticInstances) {
            put(&instance->uvOffset, sizeof instance->uvOffset);
            put(&instance->uvScale, sizeof instance->uvScale);
            put(&instance->page, sizeof instance->page);
        }
        for (const LightmapPatchGridVertex& v : b.patches[0].grid) {
            put(&v.normal, sizeof v.normal);
            put(&v.resultLightmapUv, sizeof v.resultLightmapUv);
            put(v.tangent, sizeof v.tangent);
        }
        const Image::HalfBitmap& page = b.atlasSets[0].pages[0].texels;
        // A pixel takes 8 bytes, so the count is multiplied by 8 to get the page's size.
        put(page.pixels.data, size_t(page.pixels.count) * 8);
        // The first pass, with one worker, supplies the reference for the passes with 2 and 8.
        if (reference.empty())
            reference = bytes;
        else
            EXPECT_TRUE(bytes == reference) << workers << " workers";
    }
    jobs->Start(original);
}

// The instance's UV rectangle points at its lightmap in the final page, also
// after the last page shrank and grew to a power of two; with lightmapping
// disabled instances and patches get the cleared values.
TEST_F(LightmapStaticModels, InstanceUvRectangleInPage)
{
    RefPtr<Engine::ModelFile> model = ChartedBox({ 0, 0, 0 }, { 1, 1, 1 });
    LightmapSettings s;
    s.basisCount = 1;
    s.indirectSamples = 0;
    // The test reads the instance group's origin and size after Build, so the groups have to be
    // kept.
    s.flags |= kLightmapKeepGroups;
    LightmapBuilder b(s);
    AddFloor(b);
    Geom::Mat3 r = Identity();
    b.AddStaticModel(model.Get(), { 0, 0, 0.2f }, r, 1.0f, 0);
    b.AddLight(LightAbove());
    LogLines log;
    ASSERT_TRUE(b.Build(false, true));
    // Confirms that the page was resized after packing, which is the case where UVs computed from
    // the old size would be wrong.
    EXPECT_EQ(log.Count("Extending last atlas"), 1);
    const LightmapStaticInstance& instance = *b.staticInstances[0];
    ASSERT_GE(instance.page, 0);
    const LightmapGroup& group = *instance.instanceGroup;
    const Image::HalfBitmap& page = b.atlasSets[0].pages[instance.page].texels;
    // The offset points at the centre of the first texel. With origin 4 on a page 64 wide it is
    // 4.5 / 64, and multiplying back and taking off 0.5 gives 4. The scale has no half texel: a
    // width of 12 gives 12 / 64.
    EXPECT_NEAR(instance.uvOffset.x * float(page.width) - 0.5f, float(group.originX), 1e-3f);
    EXPECT_NEAR(instance.uvOffset.y * float(page.height) - 0.5f, float(group.originY), 1e-3f);
    EXPECT_NEAR(instance.uvScale.x * float(page.width), float(group.width), 1e-3f);
    EXPECT_NEAR(instance.uvScale.y * float(page.height), float(group.height), 1e-3f);

    LightmapSettings off = BakeSettings();
    off.flags |= kLightmapDisabled;
    LightmapBuilder cleared(off);
    Geom::Mat3 r2 = Identity();
    cleared.AddStaticModel(model.Get(), { 0, 0, 0 }, r2, 1.0f, 0);
    cleared.AddPatch(CylinderPatch({ 3, 3, 0 }, 1, 1, 6, 2));
    cleared.FinishInput();
    ASSERT_TRUE(cleared.Build(false, true));
    // The cleared page is 0, unlike the -1 of an instance whose chart block was rejected, and the
    // zero scale maps all its UVs to a single point.
    EXPECT_EQ(cleared.staticInstances[0]->page, 0);
    EXPECT_EQ(cleared.staticInstances[0]->uvScale, Geom::Vec2(0, 0));
    EXPECT_EQ(cleared.patches[0].page, 0);
}

// The model's own triangle test is back once the builder is gone.
TEST_F(LightmapStaticModels, ModelTreeTestRestored)
{
    RefPtr<Engine::ModelFile> model = ChartedBox({ 0, 0, 0 }, { 1, 1, 1 });
    int32_t calls = 0;
    // Replaces the model's triangle test with one that counts its calls and reports 1e37, a miss.
    // It is set before the builder sees the model, so this is the test that has to come back.
    model->raycastTree.intersectElement = Geom::KdTree3<uint32_t>::IntersectElement::FromLambda(
        [&calls](int64_t, const uint32_t*, const Geom::KdTree3<uint32_t>::Ray&, float) {
            calls++;
            return 1e37f;
        });
    {
        // The inner scope ends the builder's life before the last ray cast, because the model's
        // own test returns when the builder is destroyed.
        LightmapBuilder b(BakeSettings());
        Geom::Mat3 r = Identity();
        b.AddStaticModel(model.Get(), { 0, 0, 0 }, r, 1.0f, 0);
        ASSERT_TRUE(b.Build(true, true));
        // A finite distance shows that the builder's test answered, since the counting one reports
        // misses. The ray falls from z = 5 onto the box's top at z = 1.
        EXPECT_LT(b.TraceClosest(0, 0, Geom::Ray3{ { 0.5f, 0.5f, 5 }, { 0, 0, -1 } }, nullptr, 100), 1e37f);
        EXPECT_EQ(calls, 0);
    }
    // The same ray is cast straight into the model's tree, and the counter shows that the counting
    // test is in place again.
    model->raycastTree.RayCast(0, 0, Geom::Ray3{ { 0.5f, 0.5f, 5 }, { 0, 0, -1 } }, nullptr, 100);
    EXPECT_GT(calls, 0);
}
