#include "engineexport/lightmap/LightmapBuilder.h"
#include "tests/Support/CoreStartup.h"
#include "tests/Support/LogLines.h"
#include "tests/Support/PythonOracle.h"

#include <gtest/gtest.h>

#include "Image/Color.h"
#include "Core/IO/MemoryStream.h"
#include "Image/Srgb.h"

#include <cstring>
#include <map>
#include <string>
#include <utility>

using Geom::Vec3;

namespace {

class LightmapDynamic : public ::testing::Test {
protected:
    CoreStartup core;
    void SetUp() override { Image::BuildColorTables(); }
};

RefPtr<LightmapGroup> PlacedGroup(int32_t page, int32_t x, int32_t y, uint8_t rotated)
{
    RefPtr<LightmapGroup> g(new LightmapGroup());
    g->width = 4;
    g->height = 4;
    g->page = page;
    g->originX = x;
    g->originY = y;
    g->rotated = rotated;
    return g;
}

DynamicTexel Texel(int32_t group, int32_t x, int32_t y, float level, uint16_t yaw, uint16_t pitch)
{
    DynamicTexel t = {};
    t.group = group;
    t.x = x;
    t.y = y;
    for (int32_t b = 0; b < 2; b++)
        for (int32_t k = 0; k < 3; k++)
            t.basis[b][k] = level * float(k + 1) / (b + 1);
    t.basis[2][2] = 1;
    t.yaw = yaw;
    t.pitch = pitch;
    return t;
}

// A builder laid out by hand: two pages, a plain group, a rotated group and
// a model chart copy inside an instance lightmap; one baked-dynamic light.
struct PlacedScene {
    LightmapBuilder b;
    explicit PlacedScene(int32_t bases) : b(Settings(bases))
    {
        b.groups.Add(PlacedGroup(0, 10, 20, 0));
        b.groups.Add(PlacedGroup(1, 5, 5, 1));
        b.groups.Add(PlacedGroup(7, 2, 1, 0));   // chart copy: its own page is the model's layout
        b.groups.Add(PlacedGroup(0, 30, 0, 0));  // the instance's group
        b.groups[2]->link = b.groups[3].Get();
        b.atlasSets[0].pageWidth = b.atlasSets[0].pageHeight = 64;
        b.atlasSets[0].AddPage();
        b.atlasSets[0].AddPage();
        LightmapLight light;
        light.bakedDynamic = 1;
        b.AddLight(light);
    }
    static LightmapSettings Settings(int32_t bases)
    {
        LightmapSettings s;
        s.basisCount = bases;
        return s;
    }
};

// The finished form of one texel as the bake stores it, basis by basis.
Vec3 Finished(const LightmapBuilder& b, const DynamicTexel& t, int32_t basis)
{
    Vec3 c = { t.basis[basis][0], t.basis[basis][1], t.basis[basis][2] };
    b.FinishTexel(c, basis);
    return c;
}

} // namespace

TEST(LightmapDynamicDirection, PacksBytes)
{
    EXPECT_EQ(PackDynamicDirection(0x1234, 0xABCD), 0xAB3412CDu);
    EXPECT_EQ(PackDynamicDirection(0xFFFF, 0), 0x00FFFF00u);
}

// Texels move to their pages (rotated groups transposed, chart copies onto
// their instance's page and place), are finished and packed into regions
// that cover exactly the kept texels; with three bases a texel whose
// basis 0 is black in 8 bits is dropped, with one basis it stays.
TEST_F(LightmapDynamic, TexelsToRegions)
{
    for (int32_t bases : { 3, 1 }) {
        PlacedScene scene(bases);
        LightmapBuilder& b = scene.b;
        Array<DynamicTexel>& texels = b.lights[0].dynamicTexels;
        texels.Add(Texel(0, 1, 0, 1.0f, 0x0102, 0x0304));
        texels.Add(Texel(1, 1, 0, 0.5f, 0x1111, 0x2222));
        texels.Add(Texel(0, 0, 0, 2.0f, 0x8000, 0x4000));
        texels.Add(Texel(2, 0, 0, 0.25f, 0xFFFF, 0x0001));
        texels.Add(Texel(0, 2, 1, 1e-4f, 7, 9));  // black once finished to 8 bits
        std::map<std::pair<int32_t, int32_t>, DynamicTexel> expected[2];
        const std::pair<int32_t, int32_t> page0[] = { { 11, 20 }, { 10, 20 }, { 12, 21 } };
        for (int32_t i : { 0, 2, 4 })
            expected[0][page0[i / 2]] = texels[i];
        expected[1][{ 5, 6 }] = texels[1];           // rotated: (1, 0) becomes (0, 1)
        expected[0][{ 32, 1 }] = texels[3];          // chart origin plus instance origin
        if (bases == 3)
            expected[0].erase({ 12, 21 });

        LogLines log;
        b.BuildDynamicTexels(0, 0);
        EXPECT_EQ(log.Count("light 0 has 5 dynamic texels"), 1);
        EXPECT_EQ(log.Count("reduced dynamic texels from 5 to 4"), bases == 3 ? 1 : 0);
        int32_t kept = int32_t(expected[0].size() + expected[1].size());
        ASSERT_EQ(texels.count, kept);
        for (int32_t i = 1; i < texels.count; i++) {
            const DynamicTexel &p = texels[i - 1], &q = texels[i];
            EXPECT_TRUE(p.page < q.page || (p.page == q.page && (p.y < q.y || (p.y == q.y && p.x < q.x))));
        }

        const Array<Array<DynamicRegion>>& regions = b.lights[0].dynamicRegions;
        ASSERT_EQ(regions.count, 2);
        for (int32_t page = 0; page < 2; page++) {
            int32_t area = 0;
            for (const DynamicRegion& r : regions[page]) {
                EXPECT_EQ(r.page, page);
                area += r.rect.width * r.rect.height;
                ASSERT_EQ(r.bitmaps.Count(), bases + 1);
                for (const Image::Bitmap& bitmap : r.bitmaps) {
                    EXPECT_EQ(bitmap.width, r.rect.width);
                    EXPECT_EQ(bitmap.height, r.rect.height);
                }
            }
            // Disjoint rectangles whose area is the texel count cover
            // nothing else when every texel lies in one.
            EXPECT_EQ(area, int32_t(expected[page].size()));
            for (const auto& [at, source] : expected[page]) {
                const DynamicRegion* hit = nullptr;
                for (const DynamicRegion& r : regions[page])
                    if (r.rect.Contains(at.first, at.second)) {
                        EXPECT_EQ(hit, nullptr);
                        hit = &r;
                    }
                ASSERT_NE(hit, nullptr) << at.first << "," << at.second;
                int32_t x = at.first - hit->rect.x, y = at.second - hit->rect.y;
                for (int32_t basis = 0; basis < bases; basis++) {
                    Vec3 c = Finished(b, source, basis);
                    uint32_t word = hit->bitmaps[basis].Row(y)[x];
                    if (basis == 2) {
                        uint8_t bytes[3];
                        Image::FloatRgbToBytes(c.x, c.y, c.z, bytes);
                        EXPECT_EQ(word, Image::MakePixel(bytes[0], bytes[1], bytes[2], 0));
                    } else {
                        EXPECT_EQ(word, Image::EncodeRgb9e5(c));
                    }
                }
                EXPECT_EQ(hit->bitmaps[bases].Row(y)[x], PackDynamicDirection(source.yaw, source.pitch));
            }
        }
        // The records themselves hold their pages and finished colours.
        for (const DynamicTexel& t : texels) {
            auto found = expected[t.page].find({ t.x, t.y });
            ASSERT_NE(found, expected[t.page].end());
            Vec3 c = Finished(b, found->second, 0);
            EXPECT_EQ(t.basis[0][0], c.x);
            EXPECT_EQ(t.basis[0][2], c.z);
        }
    }
}

// A light that reaches nothing dynamic logs nothing and keeps its regions.
TEST_F(LightmapDynamic, NoTexelsKeepsRegions)
{
    PlacedScene scene(3);
    LightmapBuilder& b = scene.b;
    b.lights[0].dynamicRegions.Resize(1);
    b.lights[0].dynamicRegions[0].Resize(1);
    b.lights[0].dynamicRegions[0][0].rect = { 1, 2, 3, 4 };
    LogLines log;
    b.BuildDynamicTexels(0, 0);
    EXPECT_TRUE(log.lines.empty());
    ASSERT_EQ(b.lights[0].dynamicRegions.count, 1);
    ASSERT_EQ(b.lights[0].dynamicRegions[0].count, 1);
    EXPECT_EQ(b.lights[0].dynamicRegions[0][0].rect.height, 4);
}

// Region records through memory streams: what a bake made reads back the
// same; old files' 8-bit texels of bitmaps 0 and 1 become RGB9E5 of the
// sRGB-decoded colour, computed here by Python from the sRGB formula and the
// shared-exponent definition; a region of more bitmaps than bases plus
// directions is refused.
TEST_F(LightmapDynamic, RegionRecords)
{
    PlacedScene scene(3);
    LightmapBuilder& b = scene.b;
    for (int32_t i = 0; i < 6; i++)
        b.lights[0].dynamicTexels.Add(Texel(0, i % 3, i / 3, 0.3f * float(i + 1), uint16_t(i), uint16_t(9 * i)));
    b.BuildDynamicTexels(0, 0);
    RefPtr<MemoryStream> out(new MemoryStream());
    ASSERT_TRUE(b.lights[0].WriteRegions(*out));
    MemoryStream in(out->GetData(), int32_t(out->DataSize()));
    LightmapLight back;
    ASSERT_TRUE(back.ReadRegions(in, true));
    EXPECT_TRUE(in.AtEnd());
    RefPtr<MemoryStream> again(new MemoryStream());
    ASSERT_TRUE(back.WriteRegions(*again));
    ASSERT_EQ(again->DataSize(), out->DataSize());
    EXPECT_EQ(std::memcmp(again->GetData(), out->GetData(), size_t(out->DataSize())), 0);

    std::string script = std::string(PythonFloatHelpers()) +
                         "import math\n"
                         "v = ((128 / 255 + 0.055) / 1.055) ** 2.4\n"
                         "N, B = 9, 15\n"
                         "top = (2 ** N - 1) / 2 ** N * 2 ** (31 - B)\n"
                         "c = max(0.0, min(top, v))\n"
                         "e = max(-B - 1, math.floor(math.log2(c))) + 1 + B\n"
                         "if math.floor(c / 2 ** (e - B - N) + 0.5) == 2 ** N: e += 1\n"
                         "m = math.floor(c / 2 ** (e - B - N) + 0.5)\n"
                         "print(m | m << 9 | m << 18 | e << 27)\n";
    std::string printed = RunPython(script);
    ASSERT_FALSE(printed.empty());
    uint32_t grey = uint32_t(std::stoul(printed));
    for (int32_t bitmaps : { 4, 5, 6 }) {
        std::vector<uint32_t> words = { 1, 1, 0, 0, 0, 1, 1, uint32_t(bitmaps) };
        for (int32_t i = 0; i < bitmaps; i++)
            words.insert(words.end(), { 1, 1, 0xFF808080u });
        for (bool current : { false, true }) {
            MemoryStream old(words.data(), int32_t(words.size() * 4));
            LightmapLight light;
            bool read = light.ReadRegions(old, current);
            EXPECT_EQ(read, bitmaps <= 5) << bitmaps;
            if (!read)
                continue;
            const DynamicRegion& region = light.dynamicRegions[0][0];
            for (int32_t i = 0; i < bitmaps; i++)
                EXPECT_EQ(region.bitmaps[i].Row(0)[0], !current && i < 2 ? grey : 0xFF808080u) << i;
        }
    }
}
