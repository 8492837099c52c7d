#include "engineexport/lightmap/LightmapBuilder.h"
#include "tests/Support/CoreStartup.h"
#include "tests/Support/LogLines.h"
#include "tests/engineexport/lightmap/LightmapTestScenes.h"

#include <gtest/gtest.h>

#include "Core/Threads/JobSystem.h"
#include "Image/Color.h"
#include "Image/Srgb.h"

#include <cstring>
#include <string>

using namespace LightmapTestScenes;
using Geom::Vec3;

namespace {

class LightmapSeams : public ::testing::Test {
protected:
    CoreStartup core;
    void SetUp() override { Image::BuildColorTables(); }
};

constexpr uint32_t kSecondSplitGroup = 1u << kLmTriSplitGroupShift;

uint32_t AngleFlags(uint32_t angleIndex)
{
    return angleIndex << kLmTriSmoothingAngleShift;
}

enum class Neighbour { Coplanar, Folded, Reversed };

// Floor quad A (x 0..2) and a second quad B of another split group on its
// edge x = 2: beside it in the plane, standing up at 90 degrees, or beside
// it wound the other way. Laid out without lighting; the pages are painted
// by the tests.
void BuildPair(LightmapBuilder& b, Neighbour neighbour, uint32_t angleIndex)
{
    uint32_t flags = AngleFlags(angleIndex);
    AddQuad(b, { 0, 0, 0 }, { 0, 4, 0 }, { 2, 4, 0 }, { 2, 0, 0 }, 0, 0, flags);
    uint32_t second = flags | kSecondSplitGroup;
    if (neighbour == Neighbour::Coplanar)
        AddQuad(b, { 2, 0, 0 }, { 2, 4, 0 }, { 4, 4, 0 }, { 4, 0, 0 }, 0, 1, second);
    else if (neighbour == Neighbour::Folded)
        AddQuad(b, { 2, 0, 0 }, { 2, 4, 0 }, { 2, 4, 2 }, { 2, 0, 2 }, 0, 1, second);
    else
        AddQuad(b, { 2, 0, 0 }, { 4, 0, 0 }, { 4, 4, 0 }, { 2, 4, 0 }, 0, 1, second);
    ASSERT_TRUE(b.Build(true, true));
}

LightmapSettings SeamSettings(float aoDistance)
{
    LightmapSettings s;
    s.basisCount = 3;
    s.indirectSamples = 0;
    s.aoDistance = aoDistance;
    s.atlasSize = 64;
    s.flags = kLightmapKeepGroups | kLightmapNoAtlasOptimisation;
    return s;
}

// Every page texel of group g's rectangle, in every basis, becomes grey of
// the level (basis 2 a fixed direction colour).
void PaintGroup(LightmapBuilder& b, const LightmapGroup& g, float level)
{
    int32_t w = g.rotated ? g.height : g.width, h = g.rotated ? g.width : g.height;
    for (int32_t basis = 0; basis < 3; basis++) {
        if (b.atlasSets[basis].pages.count <= g.page)
            continue;
        Image::HalfBitmap& page = b.atlasSets[basis].pages[g.page].texels;
        float v = basis == 2 ? 0.75f : level;
        Image::HalfRgba colour = Image::FloatRgbaToHalf({ v, v, v, 1 });
        for (int32_t y = g.originY; y < g.originY + h; y++)
            for (int32_t x = g.originX; x < g.originX + w; x++)
                page.Row(y)[x] = colour;
    }
}

// The mismatch across the shared edge x = 2 on one basis: both triangles'
// lightmaps sampled bilinearly at 33 world points along it.
double EdgeMismatch(const LightmapBuilder& b, int32_t basis)
{
    const LightmapTriangle* sides[2] = { nullptr, nullptr };
    int32_t corner[2][2];
    for (const LightmapTriangle& t : b.triangles) {
        int32_t found[2] = { -1, -1 };
        for (int32_t k = 0; k < 3; k++) {
            const Vec3& p = b.positions[t.position[k]];
            if (p.x == 2 && p.z == 0)
                found[p.y == 0 ? 0 : 1] = k;
        }
        if (found[0] >= 0 && found[1] >= 0) {
            int32_t side = sides[0] ? 1 : 0;
            sides[side] = &t;
            corner[side][0] = found[0];
            corner[side][1] = found[1];
        }
    }
    EXPECT_TRUE(sides[0] && sides[1]);
    if (!sides[1])
        return 0;
    double sum = 0;
    for (int32_t j = 0; j <= 32; j++) {
        float f = float(j) / 32;
        Vec3 colour[2];
        for (int32_t s = 0; s < 2; s++) {
            const LightmapTriangle& t = *sides[s];
            const Image::HalfBitmap& page = b.atlasSets[basis].pages[t.page].texels;
            Geom::Vec2 uv = t.lightmapUv[corner[s][0]] + (t.lightmapUv[corner[s][1]] - t.lightmapUv[corner[s][0]]) * f;
            Image::HalfRgba h = page.SampleBilinear(uv.x * float(page.width) - 0.5f, uv.y * float(page.height) - 0.5f);
            colour[s] = Image::HalfRgbToVec3(&h.r);
        }
        sum += ColorDistanceGamma(colour[0], colour[1]);
    }
    return sum;
}

std::string PageBytes(const LightmapBuilder& b, int32_t basis)
{
    std::string bytes;
    for (const AtlasPage& page : b.atlasSets[basis].pages)
        bytes.append(reinterpret_cast<const char*>(page.texels.pixels.data),
                     size_t(page.texels.pixels.count) * sizeof(Image::HalfRgba));
    return bytes;
}

// Lays out the pair, paints A dark and B bright and runs seam fixing.
struct PaintedPair {
    LightmapBuilder b;
    std::string before[3];
    double mismatch[3] = {};
    PaintedPair(float aoDistance, float dark, float bright) : b(SeamSettings(aoDistance))
    {
        BuildPair(b, Neighbour::Coplanar, 4);
        // Quad A's group (x below 2) dark, B's bright.
        for (const RefPtr<LightmapGroup>& g : b.groups) {
            const LightmapTriangle& t = b.triangles[g->triangles[0]];
            float x = 0;
            for (int32_t k = 0; k < 3; k++)
                x += b.positions[t.position[k]].x / 3;
            PaintGroup(b, *g, x < 2 ? dark : bright);
        }
        // Ambient-occlusion bakes fill basis 0 only.
        for (int32_t basis = 0; basis < 3; basis++) {
            before[basis] = PageBytes(b, basis);
            if (b.atlasSets[basis].pages.count > 0)
                mismatch[basis] = EdgeMismatch(b, basis);
        }
        b.settings.flags |= kLightmapFixSeams;
    }
};

} // namespace

// Seam edges: coplanar neighbours of another group form one at a smoothing
// angle of 0 degrees; a 90-degree fold forms none at 0 degrees and one at
// 90; neighbours wound the other way form none.
TEST_F(LightmapSeams, SeamEdges)
{
    struct Case {
        Neighbour neighbour;
        uint32_t angleIndex;
        int32_t edges;
    };
    for (const Case& c : { Case{ Neighbour::Coplanar, 4, 1 }, Case{ Neighbour::Folded, 4, 0 },
                           Case{ Neighbour::Folded, 3, 1 }, Case{ Neighbour::Reversed, 3, 0 } }) {
        LightmapBuilder b(SeamSettings(0));
        BuildPair(b, c.neighbour, c.angleIndex);
        ASSERT_EQ(b.groups.count, 2);
        b.settings.flags |= kLightmapFixSeams;
        LogLines log;
        b.FixSeams();
        EXPECT_EQ(log.Count("LM: fix seams"), 1);
        EXPECT_EQ(log.Count(std::to_string(c.edges) + " seam edges found"), 1)
            << int32_t(c.neighbour) << " " << c.angleIndex;
        // A 4-unit edge at 0.25 units per texel: 16 texels, 48 points.
        if (c.edges == 1) {
            EXPECT_EQ(log.Count("48 stitching points extracted"), 1);
        }
    }
}

// Three points per texel of seam length, rounded: an edge of under a sixth
// of a texel gets none, one of a fifth of a texel gets one.
TEST_F(LightmapSeams, ShortEdges)
{
    struct Case {
        float length;  // world units; texels are 0.25 units
        int32_t points;
    };
    for (const Case& c : { Case{ 0.03f, 0 }, Case{ 0.05f, 1 }, Case{ 0.25f, 3 } }) {
        LightmapBuilder b(SeamSettings(0));
        uint32_t flags = AngleFlags(4);
        AddQuad(b, { 0, 0, 0 }, { 0, c.length, 0 }, { 1, c.length, 0 }, { 1, 0, 0 }, 0, 0, flags);
        AddQuad(b, { 1, 0, 0 }, { 1, c.length, 0 }, { 2, c.length, 0 }, { 2, 0, 0 }, 0, 1,
                flags | kSecondSplitGroup);
        ASSERT_TRUE(b.Build(true, true));
        b.settings.flags |= kLightmapFixSeams;
        LogLines log;
        b.FixSeams();
        EXPECT_EQ(log.Count("1 seam edges found"), 1) << c.length;
        // Log lines start with the time, then a space.
        EXPECT_EQ(log.Count(" " + std::to_string(c.points) + " stitching points extracted"), 1) << c.length;
    }
}

// A dark and a bright group side by side: relaxing brings the two sides of
// the seam much closer on bases 0 and 1 and leaves basis 2 alone; without
// the flag nothing runs.
TEST_F(LightmapSeams, RelaxingEvensTheSeam)
{
    PaintedPair pair(0, 0.1f, 0.6f);
    ASSERT_GT(pair.mismatch[0], 0.1);
    pair.b.FixSeams();
    for (int32_t basis = 0; basis < 2; basis++)
        EXPECT_LT(EdgeMismatch(pair.b, basis), pair.mismatch[basis] * 0.5) << basis;
    EXPECT_TRUE(PageBytes(pair.b, 2) == pair.before[2]);

    PaintedPair off(0, 0.1f, 0.6f);
    off.b.settings.flags &= ~uint32_t(kLightmapFixSeams);
    LogLines log;
    off.b.FixSeams();
    EXPECT_TRUE(log.lines.empty());
    for (int32_t basis = 0; basis < 3; basis++)
        EXPECT_TRUE(PageBytes(off.b, basis) == off.before[basis]);
}

// In an ambient-occlusion bake only basis 0 moves, and only its dark
// texels: a texel whose colour has a squared length of 0.04724337 or more
// keeps it.
TEST_F(LightmapSeams, AmbientOcclusionFreezesBrightTexels)
{
    PaintedPair pair(1.0f, 0.05f, 0.6f);
    pair.b.FixSeams();
    EXPECT_LT(EdgeMismatch(pair.b, 0), pair.mismatch[0]);
    EXPECT_TRUE(PageBytes(pair.b, 1) == pair.before[1]);
    EXPECT_TRUE(PageBytes(pair.b, 2) == pair.before[2]);
    const Image::HalfBitmap& page = pair.b.atlasSets[0].pages[0].texels;
    int32_t moved = 0;
    for (int32_t i = 0; i < page.pixels.count; i++) {
        Image::HalfRgba was;
        std::memcpy(&was, pair.before[0].data() + size_t(i) * sizeof was, sizeof was);
        Vec3 c = Image::HalfRgbToVec3(&was.r);
        const Image::HalfRgba& now = page.pixels[i];
        bool same = std::memcmp(&now, &was, sizeof was) == 0;
        if (Geom::Dot(c, c) >= 0.04724337f) {
            EXPECT_TRUE(same) << i;
        }
        moved += same ? 0 : 1;
    }
    EXPECT_GT(moved, 0);
}

// Groups of stitch texels relax independently: the pages come out the same
// at 1, 2 and 8 workers.
TEST_F(LightmapSeams, SameResultForAnyWorkerCount)
{
    JobSystem* jobs = GetJobSystem();
    ASSERT_NE(jobs, nullptr);
    int32_t original = jobs->GetNumWorkers();
    std::string reference;
    for (int32_t workers : { 1, 2, 8 }) {
        jobs->Start(workers);
        PaintedPair pair(0, 0.1f, 0.6f);
        pair.b.FixSeams();
        std::string bytes = PageBytes(pair.b, 0) + PageBytes(pair.b, 1);
        if (reference.empty())
            reference = bytes;
        else
            EXPECT_TRUE(bytes == reference) << workers << " workers";
    }
    jobs->Start(original);
}

namespace {

// 64-bit FNV-1a of the bytes.
uint64_t Fnv1a(const std::string& bytes)
{
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : bytes)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

// A row of four coplanar 2 x 4 quads along x, each in a split group of its
// own (seams at x = 2, 4 and 6), every page texel painted a different grey.
void BuildNoisyStrip(LightmapBuilder& b)
{
    for (uint32_t q = 0; q < 4; q++) {
        float x = 2.0f * float(q);
        AddQuad(b, { x, 0, 0 }, { x, 4, 0 }, { x + 2, 4, 0 }, { x + 2, 0, 0 }, 0, int32_t(q),
                AngleFlags(4) | q << kLmTriSplitGroupShift);
    }
    ASSERT_TRUE(b.Build(true, true));
    ASSERT_EQ(b.groups.count, 4);
    for (int32_t basis = 0; basis < 3; basis++)
        for (AtlasPage& page : b.atlasSets[basis].pages)
            for (int32_t y = 0; y < page.texels.height; y++)
                for (int32_t x = 0; x < page.texels.width; x++) {
                    uint32_t h = (uint32_t(x) * 73856093u) ^ (uint32_t(y) * 19349663u) ^ (uint32_t(basis) * 83492791u);
                    float v = 0.02f + 0.7f * float(h % 1009u) / 1009.0f;
                    page.texels.Row(y)[x] = Image::FloatRgbaToHalf({ v, v * 0.8f, v * 0.6f, 1 });
                }
    b.settings.flags |= kLightmapFixSeams;
}

// The triangle of the strip with an edge on the seam at world x, on its
// left or right.
LightmapTriangle& SeamSide(LightmapBuilder& b, float seamX, bool left)
{
    for (LightmapTriangle& t : b.triangles) {
        int32_t onSeam = 0;
        float sumX = 0;
        for (int32_t k = 0; k < 3; k++) {
            const Vec3& p = b.positions[t.position[k]];
            sumX += p.x;
            onSeam += p.x == seamX ? 1 : 0;
        }
        if (onSeam == 2 && (sumX / 3 < seamX) == left)
            return t;
    }
    ADD_FAILURE() << "no triangle at the seam " << seamX;
    return b.triangles[0];
}

// Moves the seam corners (world y 0 and 4) of the triangle left of the seam
// at world x to page texel coordinates (x0, y) and (x0 + 16, y).
void MoveSeamSide(LightmapBuilder& b, float seamX, float x0, float y)
{
    LightmapTriangle& t = SeamSide(b, seamX, true);
    const Image::HalfBitmap& page = b.atlasSets[0].pages[t.page].texels;
    for (int32_t k = 0; k < 3; k++) {
        const Vec3& p = b.positions[t.position[k]];
        if (p.x == seamX)
            t.lightmapUv[k] = { (x0 + p.y * 4 + 0.5f) / float(page.width), (y + 0.5f) / float(page.height) };
    }
}

} // namespace

// A row of four coplanar quads, each in a split group of its own, with
// every texel painted a different grey: the seams' texel groups start far
// apart and settle after different numbers of sweeps. The relaxed pages of
// bases 0 and 1 are pinned byte for byte (the hashes were taken from sweeps
// over every group until one changed none) at 1 and 4 workers.
TEST_F(LightmapSeams, RelaxedPagesStayPinned)
{
    JobSystem* jobs = GetJobSystem();
    ASSERT_NE(jobs, nullptr);
    int32_t original = jobs->GetNumWorkers();
    for (int32_t workers : { 1, 4 }) {
        jobs->Start(workers);
        LightmapBuilder b(SeamSettings(0));
        BuildNoisyStrip(b);
        std::string before = PageBytes(b, 0) + PageBytes(b, 1);
        LogLines log;
        b.FixSeams();
        EXPECT_EQ(log.Count("3 seam edges found"), 1);
        std::string after = PageBytes(b, 0) + PageBytes(b, 1);
        EXPECT_FALSE(after == before);
        EXPECT_EQ(Fnv1a(after), 0xa45bd0973c66830bull) << workers << " workers";
    }
    jobs->Start(original);
}

// Seam points more than a texel off the page sample the clamped edge texels,
// which may belong to another seam: here the seam at x = 4 reads, from above
// the page, row 0 where the seam at x = 2 now lies. Such a seam keeps being
// relaxed while the texels it reads move, as with sweeps over every group
// (pinned hash); one worker, since the two seams read each other's texels.
TEST_F(LightmapSeams, OffPageSamplesFollowTheTexelsTheyRead)
{
    JobSystem* jobs = GetJobSystem();
    ASSERT_NE(jobs, nullptr);
    int32_t original = jobs->GetNumWorkers();
    jobs->Start(1);
    LightmapBuilder b(SeamSettings(0));
    BuildNoisyStrip(b);
    MoveSeamSide(b, 2, 10, 0.5f);
    MoveSeamSide(b, 4, 10, -3.5f);
    // Everything starts dark but the texels right of the seam at x = 2, so
    // that the seam at x = 4 starts settled and only moves once the seam at
    // x = 2 has brightened row 0 over many sweeps.
    const LightmapTriangle& bright = SeamSide(b, 2, false);
    for (int32_t basis = 0; basis < 2; basis++) {
        Image::HalfBitmap& page = b.atlasSets[basis].pages[bright.page].texels;
        for (Image::HalfRgba& texel : page.pixels)
            texel = Image::FloatRgbaToHalf({ 0.001f, 0.001f, 0.001f, 1 });
        for (int32_t k = 0; k < 3; k++) {
            int32_t next = (k + 1) % 3;
            if (b.positions[bright.position[k]].x != 2 || b.positions[bright.position[next]].x != 2)
                continue;
            // The 2 x 2 blocks along the seam edge.
            for (int32_t n = 0; n <= 16; n++) {
                const Geom::Vec2& from = bright.lightmapUv[k];
                Geom::Vec2 uv = from + (bright.lightmapUv[next] - from) * (float(n) / 16);
                int32_t x = int32_t(uv.x * float(page.width) - 0.5f);
                int32_t y = int32_t(uv.y * float(page.height) - 0.5f);
                for (int32_t dy = 0; dy < 2; dy++)
                    for (int32_t dx = 0; dx < 2; dx++)
                        page.Row(std::min(y + dy, page.height - 1))[std::min(x + dx, page.width - 1)] =
                            Image::FloatRgbaToHalf({ 0.5f, 0.5f, 0.5f, 1 });
            }
        }
    }
    b.FixSeams();
    EXPECT_EQ(Fnv1a(PageBytes(b, 0) + PageBytes(b, 1)), 0x5631b02cc5c7f6c9ull);
    jobs->Start(original);
}
