#include "engineexport/lightmap/LightmapBuilder.h"
#include "tests/Support/CoreStartup.h"
#include "tests/Support/LogLines.h"
#include "tests/engineexport/lightmap/LightmapTestScenes.h"

#include "Image/Bitmap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <array>
#include <bit>
#include <random>
#include <vector>

using namespace LightmapTestScenes;
using Geom::Vec3;

namespace {

class LightmapTrace : public ::testing::Test {
protected:
    CoreStartup core;
};

// The scene made ready for tracing, as Build does before the lighting stages.
void PrepareTracing(LightmapBuilder& builder)
{
    builder.BuildTree();
    builder.WriteTraceRecords();
}

// Closest hit over every triangle in double precision, with the tracer's
// rules: barycentric tolerance 1e-4, hits at or below 1/2304 ignored, and
// the facing bias of closest-hit traces.
struct BruteHit {
    int32_t triangle = -1;
    double t = 1e37;
};

Geom::DVec3 Wide(const Vec3& v)
{
    return { double(v.x), double(v.y), double(v.z) };
}

// The distance to one triangle by those rules, or 1e37.
double BruteDistance(const LightmapBuilder& b, int32_t i, const Vec3& o, const Vec3& d, bool bias)
{
    const LightmapTriangle& tri = b.triangles[i];
    if (tri.flags & (kLmTriInvisible | kLmTriNoShadow))
        return 1e37;
    Geom::DVec3 a = Wide(b.positions[tri.position[0]]), p1 = Wide(b.positions[tri.position[1]]),
                p2 = Wide(b.positions[tri.position[2]]);
    Geom::DVec3 e1 = p1 - a, e2 = p2 - a, D = Wide(d), O = Wide(o);
    Geom::DVec3 h = Cross(D, e2);
    double det = Dot(e1, h);
    if (det == 0)
        return 1e37;
    Geom::DVec3 w = O - a;
    double u = Dot(w, h) / det;
    Geom::DVec3 q = Cross(w, e1);
    double v = Dot(D, q) / det;
    double t = Dot(e2, q) / det;
    if (u < -1e-4 || v < -1e-4 || u + v > 1.0001 || t <= 0.00043402778)
        return 1e37;
    if (bias)
        t *= Dot(D, Cross(e1, e2)) < 0 ? 1.0001 : 0.9999;
    return t;
}

BruteHit BruteClosest(const LightmapBuilder& b, const Vec3& o, const Vec3& d, double maxDistance, bool bias)
{
    BruteHit best;
    for (int32_t i = 0; i < b.triangles.count; i++) {
        double t = BruteDistance(b, i, o, d, bias);
        if (t <= maxDistance && t < best.t)
            best = { i, t };
    }
    return best;
}

void AddSoup(LightmapBuilder& builder, int32_t count, uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> centre(-10.0f, 10.0f), offset(-1.5f, 1.5f);
    for (int32_t i = 0; i < count; i++) {
        Vec3 c = { centre(random), centre(random), centre(random) };
        Vec3 p[3];
        for (Vec3& q : p)
            q = c + Vec3{ offset(random), offset(random), offset(random) };
        builder.AddTriangle(Triangle(p[0], p[1], p[2], i, i));
    }
}

void CheckAgainstBruteForce(LightmapBuilder& builder)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> coordinate(-12.0f, 12.0f), direction(-1.0f, 1.0f);
    int32_t hits = 0, occluded = 0;
    for (int32_t r = 0; r < 2000; r++) {
        Vec3 o = { coordinate(random), coordinate(random), coordinate(random) };
        Vec3 d = Vec3{ direction(random), direction(random), direction(random) }.Normalized();
        float maxDistance = r % 2 ? 1e30f : 8.0f;
        int32_t hit = -2;
        float t = builder.TraceClosest(0, 0, { o, d }, &hit, maxDistance);
        BruteHit expected = BruteClosest(builder, o, d, maxDistance, true);
        if (expected.triangle < 0) {
            EXPECT_EQ(hit, -1) << r;
            EXPECT_EQ(t, 1e37f) << r;
        } else {
            hits++;
            EXPECT_NEAR(t, expected.t, 1e-3 * std::max(1.0, expected.t)) << r;
            // Only a tie may pick another triangle.
            if (hit != expected.triangle) {
                ASSERT_GE(hit, 0) << r;
                ASSERT_LT(hit, builder.triangles.count) << r;
                EXPECT_NEAR(BruteDistance(builder, hit, o, d, true), expected.t, 1e-3) << r;
            }
        }
        Vec3 end = o + d * 8.0f;
        bool blocked = builder.TraceOccluded(0, 0, { o, end - o });
        BruteHit any = BruteClosest(builder, o, d, 8.0, false);
        // Hits within a hair of the segment's end may fall either way.
        if (std::fabs(any.t - 8.0) > 1e-3) {
            EXPECT_EQ(blocked, any.triangle >= 0) << r;
            occluded += blocked;
        }
    }
    EXPECT_GT(hits, 200);
    EXPECT_GT(occluded, 100);
}

} // namespace

// The tree's closest hits and occlusion answers equal a test of every
// triangle, for rays from inside and outside the soup: with the trace
// records in the order the tree's walks meet them, and again after a
// rebuilt tree has put them back in triangle order.
TEST_F(LightmapTrace, MatchesBruteForce)
{
    LightmapBuilder builder{ LightmapSettings() };
    AddSoup(builder, 400, 7);
    PrepareTracing(builder);
    EXPECT_EQ(builder.traceTriangles.count, 400);
    CheckAgainstBruteForce(builder);
    builder.BuildTree();
    EXPECT_EQ(builder.traceTriangles.count, 0);
    CheckAgainstBruteForce(builder);
}

// A negative maximum distance makes the ray a segment and the answer a distance.
TEST_F(LightmapTrace, SegmentFormAndSurfaceStart)
{
    LightmapBuilder builder{ LightmapSettings() };
    builder.AddTriangle(Triangle({ -1, -1, 0 }, { -1, 1, 0 }, { 1, 0, 0 }));
    PrepareTracing(builder);
    int32_t hit = -2;
    EXPECT_NEAR(builder.TraceClosest(0, 0, { { 0, 0, 5 }, { 0, 0, -10 } }, &hit, -1), 5.0f, 1e-3f);
    EXPECT_EQ(hit, 0);
    EXPECT_EQ(builder.TraceClosest(0, 0, { { 0, 0, 5 }, { 0, 0, -4 } }, &hit, -1), 1e37f);
    EXPECT_EQ(hit, -1);
    // A ray leaving the surface does not hit it again.
    EXPECT_EQ(builder.TraceClosest(0, 0, { { 0, 0, 0 }, { 0, 0, 1 } }, &hit, 10), 1e37f);
    EXPECT_EQ(builder.TraceClosest(0, 0, { { 0, 0, 0.0002f }, { 0, 0, -1 } }, &hit, 10), 1e37f);
    EXPECT_LT(builder.TraceClosest(0, 0, { { 0, 0, 0.001f }, { 0, 0, -1 } }, &hit, 10), 1e37f);
    // A ray along the shared edge of two triangles hits one of them.
    LightmapBuilder pair{ LightmapSettings() };
    AddQuad(pair, { 0, 0, 0 }, { 0, 1, 0 }, { 1, 1, 0 }, { 1, 0, 0 }, 0, 0);
    PrepareTracing(pair);
    EXPECT_NEAR(pair.TraceClosest(0, 0, { { 0.5f, 0.5f, 1 }, { 0, 0, -1 } }, &hit, 10), 1.0f, 1e-3f);
    EXPECT_GE(hit, 0);
}

// Of two coincident faces that face each other, a closest-hit trace finds
// the one it meets from behind; occlusion does not care.
TEST_F(LightmapTrace, FacingBias)
{
    LightmapBuilder builder{ LightmapSettings() };
    Vec3 a = { -1, -1, 0 }, b = { -1, 1, 0 }, c = { 1, 0, 0 };
    int32_t up = builder.AddTriangle(Triangle(a, b, c));     // normal (C-A)x(B-A) = -z
    int32_t down = builder.AddTriangle(Triangle(a, c, b));   // +z
    PrepareTracing(builder);
    int32_t hit = -1;
    builder.TraceClosest(0, 0, { { 0, 0, 1 }, { 0, 0, -1 } }, &hit, 10);
    EXPECT_EQ(hit, up);   // seen from +z, the -z facing one is seen from behind
    builder.TraceClosest(0, 0, { { 0, 0, -1 }, { 0, 0, 1 } }, &hit, 10);
    EXPECT_EQ(hit, down);
    EXPECT_TRUE(builder.TraceOccluded(0, 0, { { 0, 0, -1 }, { 0, 0, 2 } }));

    // The bias reaches past exact coincidence: a face seen from behind
    // 1.5e-4 beyond a face seen from the front still wins, though the front
    // one is tested first.
    LightmapBuilder gap{ LightmapSettings() };
    int32_t front = gap.AddTriangle(Triangle(a, c, b));  // +z, met from the front
    Vec3 drop = { 0, 0, -1.5e-4f };
    int32_t behind = gap.AddTriangle(Triangle(a + drop, b + drop, c + drop));  // -z, met from behind
    PrepareTracing(gap);
    ASSERT_EQ(gap.sceneTree.leafs.count, 1);
    float t = gap.TraceClosest(0, 0, { { 0, 0, 1 }, { 0, 0, -1 } }, &hit, 10);
    EXPECT_EQ(hit, behind) << "front " << front;
    EXPECT_FLOAT_EQ(t, (1.0f + 1.5e-4f) * 0.9999f);
}

// Which triangles stop which rays: no-shadow and invisible triangles let
// rays through, unless a bounce ray (user value 0x20) meets an emitter.
TEST_F(LightmapTrace, FlagRules)
{
    struct Case {
        uint32_t flags;
        int64_t userValue;
        bool emissive;
        bool blocks;
    };
    const Case cases[] = {
        { 0, 0, false, true },
        { kLmTriNoShadow, 0, false, false },
        { kLmTriInvisible, 0, false, false },
        { kLmTriNoShadow, 0x20, false, false },
        { kLmTriNoShadow, 0x20, true, true },
        { kLmTriInvisible, 0x20, true, true },
        { kLmTriNoShadow, 0, true, false },
    };
    for (const Case& c : cases) {
        LightmapBuilder builder{ LightmapSettings() };
        builder.AddTriangle(Triangle({ -1, -1, 0 }, { -1, 1, 0 }, { 1, 0, 0 }, 0, 0, c.flags));
        if (c.emissive)
            builder.triangles[0].SetFlags(kLmTriEmissive);
        PrepareTracing(builder);
        int32_t hit = -1;
        float t = builder.TraceClosest(0, c.userValue, { { 0, 0, 1 }, { 0, 0, -1 } }, &hit, 10);
        EXPECT_EQ(t < 1e37f, c.blocks) << c.flags << " " << c.userValue;
        EXPECT_EQ(builder.TraceOccluded(0, c.userValue, { { 0, 0, 1 }, { 0, 0, -2 } }), c.blocks) << c.flags;
    }
}

// An alpha-tested triangle stops rays where its mask is solid, with the
// texture coordinates wrapped into the mask.
TEST_F(LightmapTrace, AlphaMask)
{
    LightmapBuilder builder{ LightmapSettings() };
    LightmapTriangleInput t = Triangle({ 0, 0, 0 }, { 0, 4, 0 }, { 4, 0, 0 }, 0, 0, kLmTriAlphaTested, "fence");
    // UV = position / 2: the triangle spans two repeats of the mask.
    for (int32_t k = 0; k < 3; k++)
        t.uvs[k] = { t.positions[k].x * 0.5f, t.positions[k].y * 0.5f };
    builder.AddTriangle(t);
    // A 2 x 2 mask with only texel (1, 0) solid.
    Image::Bitmap mask(2, 2);
    for (int32_t y = 0; y < 2; y++)
        for (int32_t x = 0; x < 2; x++)
            mask.Row(y)[x] = (x == 1 && y == 0) ? 0xFF000000u : 0x7F000000u;
    ASSERT_TRUE(builder.SetMaterialTraceMask(String::StringFromCStr("fence"), mask));
    EXPECT_FALSE(builder.SetMaterialTraceMask(String::StringFromCStr("none"), mask));
    PrepareTracing(builder);
    // Column = round(u * 2) mod 2, row = round(v * 2) mod 2.
    struct Case {
        float x, y;
        bool blocks;
    };
    for (const Case& c : { Case{ 0.6f, 0.2f, true }, { 0.2f, 0.2f, false }, { 0.6f, 0.6f, false },
                           { 2.6f, 0.2f, true }, { 1.6f, 0.2f, false } }) {
        int32_t hit = -1;
        float d = builder.TraceClosest(0, 0, { { c.x, c.y, 1 }, { 0, 0, -1 } }, &hit, 10);
        EXPECT_EQ(d < 1e37f, c.blocks) << c.x << "," << c.y;
        EXPECT_EQ(builder.TraceOccluded(0, 0, { { c.x, c.y, 1 }, { 0, 0, -2 } }), c.blocks) << c.x << "," << c.y;
    }
}

TEST_F(LightmapTrace, TreeStatsLogged)
{
    LogLines log;
    LightmapBuilder builder{ LightmapSettings() };
    AddSoup(builder, 50, 3);
    builder.BuildTree();
    EXPECT_EQ(log.Count("tree stats: "), 1);
    EXPECT_EQ(log.Count(" 50 elems"), 1);
}

namespace {

// A bundle of shadow-ray starts: a patch of the given size around the
// point, lifted off the plane of `normal` by the ray offset, as a texel's
// supersamples are.
std::vector<Vec3> BundleStarts(const Vec3& centre, const Vec3& normal, float size, std::mt19937& random)
{
    Vec3 side = Cross(normal, std::fabs(normal.x) < 0.6f ? Vec3{ 1, 0, 0 } : Vec3{ 0, 1, 0 }).Normalized();
    Vec3 other = Cross(normal, side);
    std::uniform_real_distribution<float> spread(-0.5f, 0.5f);
    std::vector<Vec3> starts;
    for (int32_t k = 0; k < LightmapBuilder::kSamplesPerTexel; k++)
        starts.push_back(centre + side * (spread(random) * size) + other * (spread(random) * size) +
                         normal * 0.01f);
    return starts;
}

// 120 long triangles, 2 to 300 across, at random tilts in a cube of 120:
// their crack tolerance (1e-4 of their size) reaches far beyond the 1e-4
// by which their boxes grow.
std::vector<std::array<Vec3, 3>> AddLongTriangles(LightmapBuilder& builder, std::mt19937& random)
{
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f), size(2.0f, 300.0f);
    std::vector<std::array<Vec3, 3>> corners;
    for (int32_t i = 0; i < 120; i++) {
        Vec3 c = { unit(random) * 60, unit(random) * 60, unit(random) * 60 };
        float s = size(random);
        std::array<Vec3, 3> p;
        for (Vec3& q : p)
            q = c + Vec3{ unit(random), unit(random), unit(random) } * s;
        corners.push_back(p);
        builder.AddTriangle(Triangle(p[0], p[1], p[2], i, i));
    }
    return corners;
}

// The edge from corner e to the next of a triangle (a, b; c the third
// corner), its plane normal n, the direction out of the triangle across the
// edge in its plane, and the triangle's size.
struct EdgeFrame {
    Vec3 a, b, c, n, out;
    float scale;
};

EdgeFrame EdgeFrameOf(const std::array<Vec3, 3>& p, int32_t e)
{
    EdgeFrame f;
    f.a = p[size_t(e)];
    f.b = p[size_t((e + 1) % 3)];
    f.c = p[size_t((e + 2) % 3)];
    f.n = Cross(f.b - f.a, f.c - f.a).Normalized();
    f.out = Cross(f.b - f.a, f.n).Normalized();
    if (Geom::Dot(f.out, f.c - f.a) > 0)
        f.out = -f.out;
    f.scale = std::max((f.b - f.a).Length(), (f.c - f.a).Length());
    return f;
}

// The scene-tree element (an index in sceneTree.elements) of each triangle.
std::vector<int32_t> SceneElements(const LightmapBuilder& builder)
{
    std::vector<int32_t> elementOf(size_t(builder.triangles.count), -1);
    for (int32_t e = 0; e < builder.sceneTree.elements.count; e++) {
        int32_t place = builder.sceneTree.elements[e];
        int32_t triangle = place < builder.traceTriangles.count ? builder.traceTriangles[place] : place;
        elementOf[size_t(triangle)] = e;
    }
    return elementOf;
}

} // namespace

// A bundle of shadow rays is only called clear when the tree's walk finds
// no blocker for any of its rays (traced without shortcuts), and a bundle
// with suspects only clears rays whose walk finds no blocker. The bundles
// are aimed past the edges of long, tilted triangles, some passing inside
// the test's crack tolerance (1e-4 of the triangle's size, here up to a
// few hundredths) and some just outside it, others start right on a
// triangle or run almost along one; enough of them are clear, and some of
// the clear ones pass within a few tolerances of an edge.
TEST_F(LightmapTrace, ShadowBundleClearOnlyWhenNoRayIsBlocked)
{
    LightmapBuilder builder{ LightmapSettings() };
    builder.traceShortcuts = false;
    std::mt19937 random(5);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::vector<std::array<Vec3, 3>> corners = AddLongTriangles(builder, random);
    PrepareTracing(builder);
    std::uniform_int_distribution<int32_t> pick(0, int32_t(corners.size()) - 1);
    std::uniform_real_distribution<float> along(0.05f, 0.95f), distance(1.0f, 40.0f);
    const float gaps[] = { -1e-3f, 0, 2e-5f, 5e-5f, 1e-4f, 2e-4f, 1e-3f, 0.02f };
    int32_t clear = 0, clearNearEdge = 0, blocked = 0, withSuspects = 0, partlyBlocked = 0;
    for (int32_t r = 0; r < 6000; r++) {
        EdgeFrame f = EdgeFrameOf(corners[size_t(pick(random))], r % 3);
        Vec3 a = f.a, b = f.b, c = f.c, n = f.n, out = f.out;
        float scale = f.scale;
        float gap = gaps[size_t(r / 3) % 8] * scale;
        Vec3 x = a + (b - a) * along(random) + out * gap;
        Vec3 through = Vec3{ unit(random), unit(random), unit(random) }.Normalized();
        if (r % 5 == 0)  // almost along the triangle's plane
            through = (out + n * (unit(random) * 1e-3f)).Normalized();
        Vec3 light = x + through * distance(random);
        Vec3 centre = x - through * distance(random);
        float spread = r % 4 == 0 ? 1e-3f : 0.5f;
        Vec3 normal = (light - centre).Normalized();
        if (r % 7 == 0) {
            // Starts on a triangle, lifted by the ray offset towards the light.
            centre = a + (b - a) * 0.3f + (c - a) * 0.3f;
            normal = Geom::Dot(n, light - centre) >= 0 ? n : -n;
        }
        std::vector<Vec3> starts = BundleStarts(centre, normal, spread, random);
        bool bundleClear = builder.ShadowBundleClear(starts.data(), int32_t(starts.size()), light, normal, 0);
        bool anyBlocked = false;
        std::vector<bool> rayBlocked;
        for (const Vec3& s : starts) {
            rayBlocked.push_back(builder.TraceOccluded(0, 0, { s, light - s }));
            anyBlocked = rayBlocked.back() || anyBlocked;
        }
        blocked += anyBlocked;
        // The rays of a bundle that are not suspects are not blocked.
        uint64_t suspects = 0;
        int32_t hits[LightmapBuilder::kSamplesPerTexel];
        if (builder.ShadowBundle(starts.data(), int32_t(starts.size()), light, normal, 0, suspects, hits)) {
            for (size_t i = 0; i < starts.size(); i++) {
                if (!((suspects >> i) & 1)) {
                    EXPECT_FALSE(rayBlocked[i]) << "bundle " << r << ", ray " << i << ", gap " << gap;
                }
            }
            withSuspects += suspects != 0;
            partlyBlocked += anyBlocked;
        }
        if (!bundleClear)
            continue;
        EXPECT_FALSE(anyBlocked) << "bundle " << r << ", gap " << gap;
        clear++;
        clearNearEdge += std::fabs(gap) > 0 && std::fabs(gap) <= 1e-3f * scale;
    }
    EXPECT_GT(clear, 400);
    EXPECT_GT(clearNearEdge, 100);
    EXPECT_GT(blocked, 1000);
    EXPECT_GT(withSuspects, 100);
    EXPECT_GT(partlyBlocked, 50);
}


// The packet trace scene and rays of PacketsMatchSingleTraces below.
static void ComparePacketsWithSingleTraces(bool wideLanes)
{
    LightmapBuilder builder{ LightmapSettings() };
    builder.sceneTree.wideLanes = wideLanes;
    AddSoup(builder, 300, 21);
    int32_t poly = 1000;
    for (int32_t i = -4; i < 4; i++)
        for (int32_t j = -4; j < 4; j++)
            AddQuad(builder, { float(i), float(j), -11 }, { float(i), float(j + 1), -11 },
                    { float(i + 1), float(j + 1), -11 }, { float(i + 1), float(j), -11 }, 500, poly++);
    AddQuad(builder, { -3, 11, -3 }, { 3, 11, -3 }, { 3, 11, 3 }, { -3, 11, 3 }, 501, poly++);
    AddQuad(builder, { -3, 11, -3 }, { -3, 11, 3 }, { 3, 11, 3 }, { 3, 11, -3 }, 502, poly++);
    // A wall facing the rays with, a hair behind each strip of it, a strip
    // facing away: hits on the second, seen from behind, may win by the
    // facing bias though they lie a little farther.
    for (int32_t k = 0; k < 9; k++) {
        float x0 = -4.5f + float(k), gap = 0.0008f + 0.0002f * float(k);
        AddQuad(builder, { x0, -11, -4 }, { x0, -11, 4 }, { x0 + 1, -11, 4 }, { x0 + 1, -11, -4 }, 506, poly++);
        AddQuad(builder, { x0, -11 - gap, -4 }, { x0 + 1, -11 - gap, -4 }, { x0 + 1, -11 - gap, 4 },
                { x0, -11 - gap, 4 }, 507, poly++);
    }
    LightmapTriangleInput fence = Triangle({ 11, -4, -4 }, { 11, 4, -4 }, { 11, -4, 4 }, 503, poly++,
                                           kLmTriAlphaTested, "fence");
    builder.AddTriangle(fence);
    AddQuad(builder, { -4, -4, 11 }, { 4, -4, 11 }, { 4, 0, 11 }, { -4, 0, 11 }, 504, poly++, kLmTriNoShadow);
    AddQuad(builder, { -4, 0, 11 }, { 4, 0, 11 }, { 4, 4, 11 }, { -4, 4, 11 }, 505, poly++,
            kLmTriNoShadow | kLmTriEmissive);
    Image::Bitmap mask(4, 4);
    for (int32_t y = 0; y < 4; y++)
        for (int32_t x = 0; x < 4; x++)
            mask.Row(y)[x] = (x + y) % 2 ? 0xFF000000u : 0x10000000u;
    ASSERT_TRUE(builder.SetMaterialTraceMask(String::StringFromCStr("fence"), mask));
    PrepareTracing(builder);
    std::mt19937 random(4);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_int_distribution<int32_t> corner(-4, 4);
    int32_t compared = 0, hits = 0, weighed = 0;
    // Traces the packet and each of its rays alone, and compares.
    auto compare = [&](int64_t userValue, const Vec3& origin, const Vec3* directions, int32_t count,
                       float maxDistance, int32_t packet) {
        float distances[Geom::kKdTreePacketRays];
        int32_t triangles[Geom::kKdTreePacketRays];
        float weights[2 * Geom::kKdTreePacketRays];
        builder.TraceClosestPacket(userValue, origin, directions, count, maxDistance, distances, triangles, weights);
        for (int32_t i = 0; i < count; i++) {
            int32_t hit = -2;
            float t = builder.TraceClosest(0, userValue, { origin, directions[i] }, &hit, maxDistance);
            EXPECT_EQ(std::memcmp(&t, &distances[i], sizeof t), 0) << packet << " ray " << i;
            EXPECT_EQ(triangles[i], hit) << packet << " ray " << i;
            compared++;
            const Vec3& d = directions[i];
            if (hit < 0 || d.x == 0 || d.y == 0 || d.z == 0)
                continue;
            hits++;
            const LightmapTriangle& tri = builder.triangles[hit];
            float u = 0, v = 0;
            Geom::Ray3{ origin, d }.IntersectTriangle(builder.positions[tri.position[0]],
                                                       builder.positions[tri.position[1]],
                                                       builder.positions[tri.position[2]], u, v, 0);
            EXPECT_EQ(weights[2 * i], u) << packet << " ray " << i;
            EXPECT_EQ(weights[2 * i + 1], v) << packet << " ray " << i;
            weighed += u < 0 || v < 0 || u + v > 1;
        }
    };
    for (int32_t packet = 0; packet < 4000; packet++) {
        Vec3 origin = { unit(random) * 6, unit(random) * 6, unit(random) * 6 };
        int32_t count = 1 + packet % Geom::kKdTreePacketRays;
        Vec3 directions[Geom::kKdTreePacketRays];
        for (int32_t i = 0; i < count; i++) {
            Vec3& d = directions[i];
            if ((packet + i) % 4 == 0) {
                // A grid corner or edge, missed by a hair or not, or just
                // beyond the grid's border, or the wall with strips.
                Vec3 at = { float(corner(random)) + unit(random) * 2e-4f * float(i % 2),
                            float(corner(random)) + (i % 3 == 0 ? 0.5f : 0.0f), -11 };
                if (packet % 3 == 1)
                    at = { 4 + std::fabs(unit(random)) * 3e-4f, unit(random) * 4, -11 };
                if (packet % 3 == 2)
                    at = { unit(random) * 4, -11, unit(random) * 4 };
                d = at - origin;
            } else if ((packet + i) % 4 == 1) {
                d = { 0, 0, 0 };
                d[i % 3] = unit(random) < 0 ? -1.0f : 1.0f;
            } else {
                d = Vec3{ unit(random), unit(random), unit(random) }.Normalized();
            }
        }
        int64_t userValue = packet % 3 == 0 ? 0x20 : 0;
        float maxDistance = packet % 5 == 0 ? 5.0f : 4096.0f;
        compare(userValue, origin, directions, count, maxDistance, packet);
    }
    EXPECT_GT(hits, compared / 3);
    // Some hits lie just outside their triangle, inside the tolerance.
    EXPECT_GT(weighed, 0);

    // Rays leaving the grid of quads as a texel's gather rays do: from
    // origins in the grid's plane (where the quads' plane term is zero),
    // a hair above or below it, and above it by the usual surface offset,
    // over the hemisphere above, grazing the plane (determinants near
    // zero), and some turned down through it. Most triangles lie behind
    // most rays, and rays on either side of a plane share packets.
    const float heights[] = { 0.0f, 1e-6f, -1e-6f, 1e-3f, 0.03f };
    const float grazes[] = { 0.0f, 1e-7f, 1e-5f, 1e-3f, 0.3f };
    std::mt19937 leaving(11);
    std::uniform_real_distribution<float> spread(-1.0f, 1.0f);
    int32_t leavingHits = hits;
    for (int32_t packet = 0; packet < 1500; packet++) {
        float height = heights[size_t(packet) % std::size(heights)];
        Vec3 origin = { spread(leaving) * 3.9f, spread(leaving) * 3.9f, -11 + height };
        int32_t count = 1 + packet % Geom::kKdTreePacketRays;
        Vec3 around = Vec3{ spread(leaving), spread(leaving), 0 }.Normalized();
        Vec3 directions[Geom::kKdTreePacketRays];
        for (int32_t i = 0; i < count; i++) {
            float up = grazes[size_t(packet / 5 + i) % std::size(grazes)];
            if ((packet + i) % 9 == 4)
                up = -up;
            Vec3 side = around + Vec3{ spread(leaving), spread(leaving), 0 } * 0.2f;
            directions[i] = (packet / 7) % 2 ? Vec3{ side.x, side.y, up }.Normalized()
                                             : Vec3{ spread(leaving), spread(leaving), std::fabs(spread(leaving)) }
                                                   .Normalized();
        }
        compare(packet % 3 == 0 ? 0x20 : 0, origin, directions, count, 4096.0f, packet);
    }
    EXPECT_GT(hits - leavingHits, 1000);
}

// A shadow ray traced with known blockers (elements that blocked rays
// nearby) gets the answer it gets traced alone. Rays graze the edges of the
// long triangles inside and just outside the crack tolerance, where the
// triangle test may hit a triangle at a point whose cell does not list it
// and the walk lets the ray pass; the blockers offered are the ray's own
// (as the walk found it), the grazed triangle's and random ones, alone and
// together.
TEST_F(LightmapTrace, KnownBlockersChangeNoOcclusionAnswer)
{
    LightmapBuilder builder{ LightmapSettings() };
    std::mt19937 random(9);
    std::vector<std::array<Vec3, 3>> corners = AddLongTriangles(builder, random);
    PrepareTracing(builder);
    std::vector<int32_t> elementOf = SceneElements(builder);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f), along(0.05f, 0.95f), distance(1.0f, 40.0f);
    std::uniform_int_distribution<int32_t> pick(0, int32_t(corners.size()) - 1);
    const float gaps[] = { -1e-3f, 0, 2e-5f, 5e-5f, 8e-5f, 1e-4f, 1.2e-4f, 1e-3f };
    int32_t blocked = 0, clear = 0, grazedButClear = 0, shownTogether = 0, laneHits = 0;
    for (int32_t r = 0; r < 8000; r++) {
        int32_t target = pick(random);
        EdgeFrame f = EdgeFrameOf(corners[size_t(target)], r % 3);
        Vec3 n = f.n, out = f.out;
        Vec3 x = f.a + (f.b - f.a) * along(random) + out * (gaps[size_t(r / 3) % 8] * f.scale);
        Vec3 through = Vec3{ unit(random), unit(random), unit(random) }.Normalized();
        if (r % 5 == 0)
            through = (out + n * (unit(random) * 1e-3f)).Normalized();
        if (r % 7 == 0)
            through = Vec3{ 0, 0, 0 }, through[r % 3] = 1;
        Vec3 start = x - through * distance(random);
        Geom::Ray3 segment = { start, through * (distance(random) + (x - start).Length()) };
        bool alone = builder.TraceOccluded(0, 0, segment);
        int32_t own = -1;
        EXPECT_EQ(builder.TraceOccluded(0, 0, segment, nullptr, 0, own), alone) << r;
        EXPECT_EQ(own >= 0, alone) << r;
        (alone ? blocked : clear)++;
        Vec3 d = segment.d.Normalized();
        if (!alone && BruteDistance(builder, target, start, d, false) < segment.d.Length())
            grazedButClear++;
        const int32_t offered[] = { elementOf[size_t(target)], elementOf[size_t(pick(random))], own };
        for (int32_t count = 1; count <= 3; count++)
            for (int32_t first = 0; first + count <= 3; first++) {
                int32_t blocker = -2;
                EXPECT_EQ(builder.TraceOccluded(0, 0, segment, offered + first, count, blocker), alone)
                    << r << ", blockers from " << first << ", " << count;
                EXPECT_EQ(blocker >= 0, alone) << r;
            }
        // The same segment with its neighbours, taken together: shown
        // blocked only where each alone is blocked.
        Geom::KdTreeRay<int32_t> rays[Geom::kKdTreePacketRays];
        bool blockedAlone[Geom::kKdTreePacketRays];
        int32_t count = 1 + r % Geom::kKdTreePacketRays;
        for (int32_t i = 0; i < count; i++) {
            Geom::Ray3 near = segment;
            if (i > 0)
                near = { start + Vec3{ unit(random), unit(random), unit(random) } * (0.01f * float(i)),
                         segment.d * (1 + 0.1f * unit(random)) };
            rays[i] = builder.SceneOcclusionRay(0, near);
            blockedAlone[i] = builder.TraceOccluded(0, 0, near);
        }
        for (int32_t element : offered) {
            if (element < 0)
                continue;
            // The element's test in lanes, four or eight rays to a vector,
            // gives every ray the scalar test's distance, bit for bit.
            builder.sceneTree.wideLanes = r % 2 == 1 && Geom::KdTreeWideLanesAvailable();
            int32_t place = builder.sceneTree.elements[element];
            float distances[Geom::kKdTreePacketRays];
            ASSERT_TRUE(builder.OcclusionDistances(place, rays, count, distances));
            // (The occlusion traces above left the thread's test without
            // the facing bias.)
            for (int32_t i = 0; i < count; i++) {
                float alone = builder.sceneTree.intersectElement(0, &builder.sceneTree.elements[element], rays[i],
                                                                 rays[i].best);
                EXPECT_EQ(std::bit_cast<uint32_t>(distances[i]), std::bit_cast<uint32_t>(alone))
                    << r << ", ray " << i;
                laneHits += alone < rays[i].best;
            }
            uint32_t shown = builder.SceneRaysBlockedBy(rays, count, element);
            EXPECT_EQ(shown, builder.sceneTree.RaysOccludedBy(rays, count, element)) << r;
            EXPECT_EQ(shown >> count, 0u) << r;
            for (int32_t i = 0; i < count; i++) {
                if ((shown >> i) & 1)
                    shownTogether++;
                EXPECT_TRUE(!((shown >> i) & 1) || blockedAlone[i]) << r << ", ray " << i;
            }
        }
    }
    EXPECT_GT(shownTogether, 3000);
    EXPECT_GT(laneHits, 3000);
    EXPECT_GT(blocked, 1500);
    EXPECT_GT(clear, 1000);
    // Rays that meet the grazed triangle's test where the walk does not.
    EXPECT_GT(grazedButClear, 0);

    // Rays past the corner of a large triangle, inside its crack tolerance
    // but in cells beyond the split at its box, which do not list it: its
    // test hits them, the walk lets them pass, and so must its offer.
    LightmapBuilder corner{ LightmapSettings() };
    corner.AddTriangle(Triangle({ 0, 0, 0 }, { -300, -50, 0 }, { -300, 50, 0 }, 0, 0));
    for (int32_t i = 0; i < 12; i++)
        corner.AddTriangle(Triangle({ 0.002f + float(i), 2, -1 }, { 0.002f + float(i), 4, -1 },
                                    { 0.5f + float(i), 3, 1 }, i + 1, i + 1));
    PrepareTracing(corner);
    int32_t large = SceneElements(corner)[0];
    for (float x : { 0.005f, 0.01f, 0.02f }) {
        Geom::Ray3 segment = { { x, 0, 5 }, { 0, 0, -10 } };
        EXPECT_LT(BruteDistance(corner, 0, segment.c, { 0, 0, -1 }, false), 10.0) << x;
        EXPECT_FALSE(corner.TraceOccluded(0, 0, segment)) << x;
        int32_t blocker = -2;
        EXPECT_FALSE(corner.TraceOccluded(0, 0, segment, &large, 1, blocker)) << x;
    }
}

// Rays traced in packets get what each gets traced alone: the same distance
// (bit for bit) and triangle, and as weights the barycentric coordinates
// the exact intersection of the hit gives. The scene mixes a soup with a
// grid of quads whose shared edges and corners rays meet within the
// test's crack tolerance, two coincident quads facing each other, an
// alpha-tested quad, a no-shadow quad and an emitting no-shadow quad (which
// bounce rays, user value 0x20, do meet); rays leave shared origins in all
// directions, along the axes and towards grid corners, with long and short
// reaches, and leave the grid's plane (from in it, a hair off it, and above
// it) as a texel's gather rays do, some grazing it. Packets are tested four rays to a vector and, where the CPU
// runs AVX2, eight.
TEST_F(LightmapTrace, PacketsMatchSingleTraces)
{
    for (bool wide : { false, true })
        if (!wide || Geom::KdTreeWideLanesAvailable()) {
            SCOPED_TRACE(wide ? "eight lanes" : "four lanes");
            ComparePacketsWithSingleTraces(wide);
        }
}

// The gather's tables: blocks from 2 MB up are mapped on their own at a
// huge-page boundary, smaller ones come from the heap; either way a table
// that grows across that size keeps its contents, and every block is freed
// with the size it was made with.
TEST(LightmapHugePages, TablesKeepTheirContentsAcrossSizes)
{
    using Table = std::vector<int32_t, LightmapHugePages::Allocator<int32_t>>;
    for (size_t count : { size_t(1000), LightmapHugePages::kLeastMapped / sizeof(int32_t),
                          (size_t(5) << 20) / sizeof(int32_t) + 3 }) {
        Table table;
        for (size_t i = 0; i < count; i++)
            table.push_back(int32_t(i * 2654435761u));
        bool same = true;
        for (size_t i = 0; i < count; i++)
            same = same && table[i] == int32_t(i * 2654435761u);
        EXPECT_TRUE(same) << count;
        if (table.capacity() * sizeof(int32_t) >= LightmapHugePages::kLeastMapped) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(table.data()) % LightmapHugePages::kHugePage, 0u) << count;
        }
        Table copy(table);
        EXPECT_TRUE(copy == table) << count;
        Table().swap(table);
    }
    // Over-aligned records keep their alignment in small tables too.
    struct alignas(64) Record {
        float values[5];
    };
    for (size_t count : { size_t(3), size_t(1000), (size_t(3) << 20) / sizeof(Record) }) {
        std::vector<Record, LightmapHugePages::Allocator<Record>> records(count);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(records.data()) % alignof(Record), 0u) << count;
    }
}
