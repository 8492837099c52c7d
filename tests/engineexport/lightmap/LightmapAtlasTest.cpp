#include "engineexport/lightmap/LightmapBuilder.h"
#include "tests/Support/CoreStartup.h"
#include "tests/Support/LogLines.h"
#include "tests/engineexport/lightmap/LightmapTestScenes.h"

#include "Core/Base/Half.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

using namespace LightmapTestScenes;
using Geom::Vec3;

namespace {

class LightmapAtlas : public ::testing::Test {
protected:
    CoreStartup core;
};

struct Captions {
    std::mutex lock;
    std::vector<std::string> list;
    static void Report(Captions* self, float, float, String caption)
    {
        std::lock_guard<std::mutex> guard(self->lock);
        if (caption.Length() > 0)
            self->list.push_back(caption.CStr());
    }
};

// A square of side `side` world units at luxel size 1: a (side + 1)^2 grid.
void Square(LightmapBuilder& b, float x, float side, float height, int32_t poly)
{
    AddQuad(b, { x, 0, 0 }, { x, height, 0 }, { x + side, height, 0 }, { x + side, 0, 0 }, 0, poly);
}

} // namespace

// One 10 x 10 group on 2048 pages with granularity 8: the square search
// tries 1024, 504, 248, 120, 56 and 24, and the last page is re-baked at
// 24 x 24, then extended to 32 x 32.
TEST_F(LightmapAtlas, ShrinksLastPage)
{
    LogLines log;
    Captions captions;
    LightmapSettings s;
    s.luxelSize = 1;
    s.flags |= kLightmapKeepGroups;
    LightmapBuilder b(s);
    b.progress.Bind(&captions, &Captions::Report);
    Square(b, 0, 9, 9, 0);
    ASSERT_TRUE(b.Build(true, true));
    ASSERT_EQ(b.groups.count, 1);
    EXPECT_EQ(b.groups[0]->width, 10);
    EXPECT_EQ(b.groups[0]->height, 10);
    EXPECT_EQ(log.Count("Re-baking last atlas to 24 x 24"), 1);
    EXPECT_EQ(log.Count("Extending last atlas to 32 x 32"), 1);
    EXPECT_EQ(log.Count("Number of atlases: 1 (num_bases=3)"), 1);
    int32_t passes = 0;
    for (const std::string& c : captions.list)
        passes += c.rfind("Optimizing atlas, pass ", 0) == 0;
    EXPECT_EQ(passes, 6);
    for (int32_t basis = 0; basis < 3; basis++) {
        ASSERT_EQ(b.atlasSets[basis].pages.count, 1);
        EXPECT_EQ(b.atlasSets[basis].pages[0].texels.width, 32);
        EXPECT_EQ(b.atlasSets[basis].pages[0].texels.height, 32);
    }
    // The group sits one texel in; corner (0, 0) of the square is texel
    // (0, 0) of the group, so its UV is the centre of page texel (1, 1).
    EXPECT_EQ(b.groups[0]->originX, 1);
    EXPECT_EQ(b.groups[0]->originY, 1);
    const LightmapTriangle& t = b.triangles[0];
    EXPECT_NEAR(t.lightmapUv[0].x, 1.5f / 32, 1e-6f);
    EXPECT_NEAR(t.lightmapUv[0].y, 1.5f / 32, 1e-6f);
    EXPECT_EQ(t.page, 0);

    // Flag 0x40 runs no search, but the last page still ends where its
    // group does: one texel of gutter past it (12 x 12), raised to a power
    // of two (16 x 16); the UVs follow the page size.
    Captions second;
    LogLines quick;
    s.flags |= kLightmapNoAtlasOptimisation;
    LightmapBuilder cropped(s);
    cropped.progress.Bind(&second, &Captions::Report);
    Square(cropped, 0, 9, 9, 0);
    ASSERT_TRUE(cropped.Build(true, true));
    for (int32_t basis = 0; basis < 3; basis++) {
        EXPECT_EQ(cropped.atlasSets[basis].pages[0].texels.width, 16);
        EXPECT_EQ(cropped.atlasSets[basis].pages[0].texels.height, 16);
    }
    EXPECT_NEAR(cropped.triangles[0].lightmapUv[0].x, 1.5f / 16, 1e-6f);
    EXPECT_NEAR(cropped.triangles[0].lightmapUv[0].y, 1.5f / 16, 1e-6f);
    EXPECT_EQ(quick.Count("Re-baking last atlas"), 0);
    for (const std::string& c : second.list)
        EXPECT_NE(c.rfind("Optimizing atlas, pass ", 0), 0u) << c;

    // Without the power of two the page is 12 x 12.
    s.flags &= ~uint32_t(kLightmapPowerOfTwoLastPage);
    LightmapBuilder tight(s);
    Square(tight, 0, 9, 9, 0);
    ASSERT_TRUE(tight.Build(true, true));
    EXPECT_EQ(tight.atlasSets[0].pages[0].texels.width, 12);
    EXPECT_EQ(tight.atlasSets[0].pages[0].texels.height, 12);
    EXPECT_NEAR(tight.triangles[0].lightmapUv[0].x, 1.5f / 12, 1e-6f);
}

// Only the last page is cut: a group that fills the first page keeps that
// page whole, and the second page ends past the small group on it, whose
// UVs are relative to its own page's size.
TEST_F(LightmapAtlas, QuickBakeCutsOnlyTheLastPage)
{
    LightmapSettings s;
    s.luxelSize = 1;
    s.basisCount = 1;
    s.flags = kLightmapKeepGroups | kLightmapNoAtlasOptimisation | kLightmapNoRotation;
    s.atlasSize = 32;
    LightmapBuilder b(s);
    Square(b, 0, 29, 29, 0);
    Square(b, 100, 4, 6, 1);
    ASSERT_TRUE(b.Build(true, true));
    ASSERT_EQ(b.atlasSets[0].pages.count, 2);
    const LightmapGroup& big = b.groups[0]->width == 30 ? *b.groups[0] : *b.groups[1];
    const LightmapGroup& small = &big == b.groups[0].Get() ? *b.groups[1] : *b.groups[0];
    const Image::HalfBitmap& first = b.atlasSets[0].pages[big.page].texels;
    const Image::HalfBitmap& last = b.atlasSets[0].pages[small.page].texels;
    EXPECT_EQ(first.width, 32);
    EXPECT_EQ(first.height, 32);
    EXPECT_EQ(last.width, small.originX + small.width + 1);
    EXPECT_EQ(last.height, small.originY + small.height + 1);
    for (const LightmapTriangle& t : b.triangles) {
        if (t.page != small.page)
            continue;
        for (const Geom::Vec2& uv : t.lightmapUv) {
            float tx = uv.x * float(last.width) - 0.5f - float(small.originX);
            float ty = uv.y * float(last.height) - 0.5f - float(small.originY);
            EXPECT_GE(tx, -1e-3f);
            EXPECT_LE(tx, float(small.width - 1) + 1e-3f);
            EXPECT_GE(ty, -1e-3f);
            EXPECT_LE(ty, float(small.height - 1) + 1e-3f);
        }
    }
}

// Fills: uncovered page texels (0, 0, 1, 0), covered ones alpha 1 in a
// one-basis bake; with three bases the third's red and green go to the
// alpha of the first two.
TEST_F(LightmapAtlas, FillsAndThirdBasis)
{
    LightmapSettings s;
    s.luxelSize = 1;
    s.basisCount = 1;
    // The quick bake's page ends at 12 x 12, then 16 x 16: texels 14, 14
    // lie past the one dilated ring.
    s.flags = kLightmapKeepGroups | kLightmapNoAtlasOptimisation | kLightmapPowerOfTwoLastPage;
    s.atlasSize = 64;
    LightmapBuilder one(s);
    Square(one, 0, 9, 9, 0);
    ASSERT_TRUE(one.Build(true, true));
    const Image::HalfBitmap& page = one.atlasSets[0].pages[0].texels;
    ASSERT_EQ(page.width, 16);
    Image::HalfRgba far = page.Row(14)[14];
    EXPECT_EQ(far.r, 0);
    EXPECT_EQ(far.b, 0x3C00);
    EXPECT_EQ(far.a, 0);
    const LightmapGroup& g = *one.groups[0];
    for (int32_t y = 0; y < g.height; y++)
        for (int32_t x = 0; x < g.width; x++)
            EXPECT_EQ(page.Row(g.originY + y)[g.originX + x].a, g.Covered(x, y) ? 0x3C00 : 0) << x << "," << y;

    s.basisCount = 3;
    LightmapBuilder three(s);
    Square(three, 0, 9, 9, 0);
    ASSERT_TRUE(three.Build(true, true));
    LightmapGroup& group = *three.groups[0];
    for (Vec3& c : group.planes[2])
        c = { 0.5f, 0.25f, 0.75f };
    three.BuildAtlas();
    Image::HalfRgba first = three.atlasSets[0].pages[0].texels.Row(group.originY + 2)[group.originX + 2];
    Image::HalfRgba second = three.atlasSets[1].pages[0].texels.Row(group.originY + 2)[group.originX + 2];
    EXPECT_EQ(first.a, FloatToHalf(0.5f));
    EXPECT_EQ(second.a, FloatToHalf(0.25f));
}

// A tall group lies on its side unless rotation is off; its UVs swap axes.
TEST_F(LightmapAtlas, RotatesTallGroups)
{
    for (bool noRotation : { false, true }) {
        LightmapSettings s;
        s.luxelSize = 1;
        s.flags = kLightmapKeepGroups | kLightmapNoAtlasOptimisation | (noRotation ? uint32_t(kLightmapNoRotation) : 0u);
        s.atlasSize = 64;
        LightmapBuilder b(s);
        Square(b, 0, 4, 20, 0);
        ASSERT_TRUE(b.Build(true, true));
        const LightmapGroup& g = *b.groups[0];
        EXPECT_EQ(g.width, 5);
        EXPECT_EQ(g.height, 21);
        EXPECT_EQ(g.rotated, noRotation ? 0 : 1);
        // Corner (4, 20) is group texel (4, 20): page texel (origin + 20, origin + 4) when rotated.
        const LightmapTriangle& t = b.triangles[0];
        Geom::Vec2 uv = t.lightmapUv[2];
        const Image::HalfBitmap& page = b.atlasSets[0].pages[0].texels;
        float tx = uv.x * float(page.width) - 0.5f - float(g.originX);
        float ty = uv.y * float(page.height) - 0.5f - float(g.originY);
        EXPECT_NEAR(tx, noRotation ? 4 : 20, 1e-3f);
        EXPECT_NEAR(ty, noRotation ? 20 : 4, 1e-3f);
    }
}

// A group as wide as the page gets no gutter on that axis; a second one
// that does not fit opens a second page.
TEST_F(LightmapAtlas, FullWidthGroupsAndSecondPage)
{
    LightmapSettings s;
    s.luxelSize = 1;
    s.basisCount = 1;
    s.flags = kLightmapKeepGroups | kLightmapNoAtlasOptimisation | kLightmapNoRotation;
    s.atlasSize = 32;
    LightmapBuilder b(s);
    Square(b, 0, 31, 20, 0);
    Square(b, 100, 31, 20, 1);
    ASSERT_TRUE(b.Build(true, true));
    ASSERT_EQ(b.atlasSets[0].pages.count, 2);
    for (const RefPtr<LightmapGroup>& g : b.groups) {
        EXPECT_EQ(g->width, 32);
        EXPECT_EQ(g->originX, 0);
        EXPECT_EQ(g->originY, 1);
    }
    EXPECT_NE(b.groups[0]->page, b.groups[1]->page);
}

TEST(LightmapAtlasRect, FindLargestEmptyRect)
{
    // 6 x 4 mask; '#' set.
    const char* rows[] = { "#.....", "#..#..", "#.....", "######" };
    Array<uint8_t> mask;
    for (const char* row : rows)
        for (int32_t x = 0; x < 6; x++)
            mask.Add(row[x] == '#');
    Image::Rect r = FindLargestEmptyRect(mask, 6, 4);
    EXPECT_EQ(r.x, 1);
    EXPECT_EQ(r.y, 0);
    EXPECT_EQ(r.width * r.height, 6);
    Array<uint8_t> full;
    full.ResizeFill(4, 1);
    EXPECT_EQ(FindLargestEmptyRect(full, 2, 2).width, 0);
}
