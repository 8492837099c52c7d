#include "CmapFileReader.h"

#include "Core/Base/ByteOrder.h"
#include "Core/IO/MemoryStream.h"
#include "Image/Color.h"
#include "tests/Support/OracleProcess.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace Engine;
using Geom::Vec2;
using Geom::Vec4;

namespace {

MapLightmapPage MakePage(uint32_t w, uint32_t h, uint32_t offset, bool direction)
{
    MapLightmapPage page;
    page.width = w;
    page.height = h;
    page.kind = 1;
    page.offset = offset;
    page.layerSize[0] = w * h * 4;
    page.layerSize[1] = w * h * 4;
    page.layerSize[2] = direction ? (w * h * 2 + 3) & ~3u : 0;
    return page;
}

uint32_t PageBytes(const MapLightmapPage& page)
{
    return page.layerSize[0] + page.layerSize[1] + page.layerSize[2];
}

// Pages of the given sizes back to back, filled with noisy gradients.
void FillPages(MapFile& map, std::initializer_list<std::pair<uint32_t, uint32_t>> sizes, uint32_t seed)
{
    std::mt19937 rng(seed);
    for (auto [w, h] : sizes) {
        MapLightmapPage page = MakePage(w, h, uint32_t(map.lightmapBytes.count), true);
        uint32_t n = PageBytes(page);
        for (uint32_t i = 0; i < n; i++)
            map.lightmapBytes.Add(uint8_t(i * 3 / 5 + (rng() % 9)));
        map.lightmapPages.Add(page);
    }
}

std::string Hex(const uint8_t* bytes, size_t n) { return OracleProcess::ToHex(bytes, n); }

} // namespace

// Each filtered layer, wrapped as PNG scanlines of filter type 4, decodes
// in Pillow to the layer's original texels.
TEST(MapLightmap, ForwardFilterIsPngPaeth)
{
    MapFile map;
    FillPages(map, { { 13, 7 }, { 1, 1 }, { 64, 3 } }, 5);
    // The direction layer's padding must stay as it was.
    std::vector<uint8_t> original(map.lightmapBytes.data, map.lightmapBytes.data + map.lightmapBytes.count);
    Array<uint8_t> filtered = map.lightmapBytes;
    map.FilterLightmapData(filtered.data, true);

    std::ostringstream input;
    for (const MapLightmapPage& page : map.lightmapPages) {
        uint32_t at = page.offset;
        for (int32_t layer = 0; layer < 3; layer++) {
            uint32_t used = page.width * page.height * (layer < 2 ? 4 : 2);
            input << page.width << ' ' << page.height << ' ' << (layer < 2 ? "RGBA" : "LA") << ' '
                  << Hex(filtered.data + at, used) << ' ' << Hex(original.data() + at, used) << '\n';
            at += page.layerSize[layer];
        }
    }
    const char* script = R"(
import io, struct, sys, zlib
from PIL import Image
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
bad = 0
for line in open(sys.argv[1]):
    w, h, mode, filtered, original = line.split()
    w, h = int(w), int(h)
    filtered = bytes.fromhex(filtered)
    bpp = 4 if mode == 'RGBA' else 2
    rows = b''.join(b'\x04' + filtered[y * w * bpp:(y + 1) * w * bpp] for y in range(h))
    png = (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6 if bpp == 4 else 4, 0, 0, 0))
           + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))
    decoded = Image.open(io.BytesIO(png)).convert(mode).tobytes()
    if decoded != bytes.fromhex(original):
        bad += 1
print('bad', bad)
)";
    EXPECT_EQ(OracleProcess::RunPythonOnInput("paeth_oracle.py", script, input.str()), "bad 0\n");

    // A 1 x 1 page's texels predict from nothing.
    const MapLightmapPage& single = map.lightmapPages[1];
    EXPECT_EQ(0, std::memcmp(filtered.data + single.offset, original.data() + single.offset, PageBytes(single)));

    // Inverse in place restores every byte, padding included.
    map.FilterLightmapData(filtered.data, false);
    EXPECT_EQ(0, std::memcmp(filtered.data, original.data(), original.size()));
}

TEST(MapLightmap, PagesOutsideTheBytesOrOfOtherKindsAreLeftAlone)
{
    MapFile map;
    FillPages(map, { { 8, 8 }, { 8, 8 }, { 8, 8 } }, 9);
    map.lightmapPages[0].kind = 2;
    map.lightmapPages[1].layerSize[0] = map.lightmapPages[1].layerSize[1] = map.lightmapPages[1].layerSize[2] = 0;
    map.lightmapPages[2].offset += 4;  // its last layer would run past the end
    Array<uint8_t> copy = map.lightmapBytes;
    map.FilterLightmapData(copy.data, true);
    EXPECT_EQ(0, std::memcmp(copy.data, map.lightmapBytes.data, size_t(copy.count)));
}

TEST(MapLightmap, SampleLightmapIsClampedBilinear)
{
    MapFile map;
    MapLightmapPage page = MakePage(2, 2, 0, true);
    map.lightmapPages.Add(page);
    map.lightmapBytes.ResizeFill(int32_t(PageBytes(page)), 0);
    float red[4] = { 0.25f, 1.0f, 3.0f, 8.0f };
    for (int32_t t = 0; t < 4; t++) {
        StoreU32(map.lightmapBytes.data + 4 * t, Image::EncodeRgb9e5(red[t], 0.5f, 0));
        StoreU32(map.lightmapBytes.data + 16 + 4 * t, Image::EncodeRgb9e5(0, red[t], 0));
        map.lightmapBytes[32 + 2 * t] = uint8_t(t * 80);
        map.lightmapBytes[32 + 2 * t + 1] = uint8_t(255 - t * 80);
    }
    struct Case { int32_t layer; Vec2 uv; Vec4 expected; };
    const Case cases[] = {
        { 0, { 0, 0 }, { 0.5f, 1.0f, 0, 0 } },                  // texel (0, 0) exactly
        { 0, { 1, 1 }, { 16.0f, 1.0f, 0, 240 / 255.0f } },       // all lookups clamp to the last texel
        { 1, { 1, 1 }, { 0, 16.0f, 0, 15 / 255.0f } },
        // Texel corners sit at whole multiples of 1 / size: uv 0.25 on a
        // 2-texel page lies halfway between texels 0 and 1.
        { 0, { 0.25f, 0 }, { 1.25f, 1.0f, 0, 40 / 255.0f } },
        { 0, { 0.25f, 0.25f }, { 6.125f, 1.0f, 0, 120 / 255.0f } },
        { 0, { 0.5f, 0.5f }, { 16.0f, 1.0f, 0, 240 / 255.0f } },
        { 0, { 0.75f, 0.25f }, { 9.0f, 1.0f, 0, 160 / 255.0f } },  // column 1 clamped, rows blended
    };
    for (const Case& c : cases) {
        Vec4 got = map.SampleLightmap(0, c.layer, c.uv);
        EXPECT_NEAR(got.x, c.expected.x, 1e-5f) << c.uv.x << ' ' << c.uv.y;
        EXPECT_NEAR(got.y, c.expected.y, 1e-5f) << c.uv.x << ' ' << c.uv.y;
        EXPECT_NEAR(got.z, c.expected.z, 1e-5f) << c.uv.x << ' ' << c.uv.y;
        EXPECT_NEAR(got.w, c.expected.w, 1e-5f) << c.uv.x << ' ' << c.uv.y;
    }
}

// An old map: a 2 x 2 page of B, G, R, A texels (10, 20, 30, 255) in both
// layers, saved and loaded, comes out of the load job with a direction
// layer of 255s and RGB9E5 words of the linear colour of sRGB (30, 20, 10).
TEST(MapLightmap, LoadJobConvertsOldPages)
{
    MapFile old;
    old.version = 65542;
    for (uint32_t p = 0; p < 2; p++) {
        MapLightmapPage page = MakePage(2, 2, uint32_t(old.lightmapBytes.count), false);
        old.lightmapPages.Add(page);
        for (int32_t t = 0; t < 8; t++)
            for (uint8_t b : { uint8_t(10 + p), uint8_t(20), uint8_t(30), uint8_t(255 - p) })
                old.lightmapBytes.Add(b);
    }
    old.lightmapBytesUncompressed = old.lightmapBytesTotal = uint32_t(old.lightmapBytes.count);
    MemoryStream stream;
    ASSERT_TRUE(old.Save(&stream, 0));
    std::vector<uint8_t> file(stream.GetData(), stream.GetData() + stream.DataSize());
    MapFile map;
    std::string error;
    ASSERT_TRUE(ReadCmapFile(file, map, &error)) << error;
    map.loadJob->Wait();

    // The OpenGL shared-exponent encoding of the exact sRGB curve.
    const char* script = R"(
import math, struct, sys
def linear(c):
    c /= 255.0
    v = c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    return struct.unpack('<f', struct.pack('<f', v))[0]
def rgb9e5(r, g, b):
    m = max(r, g, b)
    e = max(-16, math.floor(math.log2(m))) + 16 if m > 0 else 0
    if math.floor(m / 2.0 ** (e - 24) + 0.5) == 512:
        e += 1
    q = [math.floor(c / 2.0 ** (e - 24) + 0.5) for c in (r, g, b)]
    return q[0] | q[1] << 9 | q[2] << 18 | e << 27
for line in open(sys.argv[1]):
    r, g, b = (int(x) for x in line.split())
    print('%08x' % rgb9e5(linear(r), linear(g), linear(b)))
)";
    std::string words = OracleProcess::RunPythonOnInput("rgb9e5_oracle.py", script, "30 20 10\n30 20 11\n");
    uint32_t expected[2] = {};
    ASSERT_EQ(std::sscanf(words.c_str(), "%x %x", &expected[0], &expected[1]), 2) << words;

    ASSERT_EQ(map.lightmapPages.count, 2);
    uint32_t end = 0;
    for (int32_t p = 0; p < 2; p++) {
        const MapLightmapPage& page = map.lightmapPages[p];
        EXPECT_EQ(page.layerSize[2], 8u);
        EXPECT_EQ(page.offset, end);
        end = page.offset + PageBytes(page);
        for (int32_t t = 0; t < 8; t++)
            EXPECT_EQ(LoadU32(map.lightmapBytes.data + page.offset + 4 * t), expected[p]) << p << ' ' << t;
        for (int32_t i = 0; i < 8; i++)
            EXPECT_EQ(map.lightmapBytes[int32_t(page.offset + 32 + i)], 255 - p) << p << ' ' << i;
    }
    EXPECT_EQ(uint32_t(map.lightmapBytes.count), end);
}

TEST(MapLightmap, CellsCopyTheirTexelsAndFindTheirPolys)
{
    MapFile map;
    FillPages(map, { { 16, 16 }, { 4, 16 } }, 3);
    // Cells: the four of page 0, one of a page narrower than a cell, one
    // past the bottom of page 0.
    for (uint32_t c : { 0u, 1u, 2u, 3u })
        map.lightmapCells.Add({ 0, c, 0, 0, {}, {}, {}, 0 });
    map.lightmapCells.Add({ 1, 0, 0, 0, {}, {}, {}, 0 });
    map.lightmapCells.Add({ 0, 4, 0, 0, {}, {}, {}, 0 });
    // Polys with one triangle in lightmap uv space: a small one inside cell 0,
    // one just across cell 1's grown edge, one without the lightmapped flag,
    // one on the other page.
    auto addPoly = [&](Vec2 a, Vec2 b, Vec2 c, uint64_t flags, uint16_t page) {
        MapPackedVertex corner[3] = {};
        for (int32_t k = 0; k < 3; k++) {
            corner[k].lightmapUv = uint32_t(map.AddUv(k == 0 ? a : k == 1 ? b : c));
            corner[k].colour = uint32_t(map.polys.count);
        }
        MapPoly poly = {};
        poly.firstTriangle = uint32_t(map.triangles.count);
        poly.triangleCount = 1;
        poly.lightmapPage = page;
        poly.flags = flags;
        map.triangles.Add({ uint32_t(map.AddPackedVertex(corner[0])), uint32_t(map.AddPackedVertex(corner[1])),
                            uint32_t(map.AddPackedVertex(corner[2])), uint32_t(map.polys.count), 0 });
        map.polys.Add(poly);
    };
    const uint64_t lit = kPolyFlagLightmapped;
    addPoly({ 0.1f, 0.1f }, { 0.3f, 0.1f }, { 0.1f, 0.3f }, lit, 0);               // 0: in cell 0
    addPoly({ 0.45f, 0.6f }, { 0.47f, 0.9f }, { 0.46f, 0.6f }, lit, 0);            // 1: cell 2 and cell 3's grown edge
    addPoly({ 0.1f, 0.1f }, { 0.3f, 0.1f }, { 0.1f, 0.3f }, lit | kPolyFlagNoLightmapA, 0);
    addPoly({ 0.1f, 0.1f }, { 0.3f, 0.1f }, { 0.1f, 0.3f }, lit, 1);
    // 4: its box overlaps cell 0's grown rectangle, but the edge from
    // (1, 0.35) to (0.35, 1) separates them; it reaches into cells 1 to 3.
    addPoly({ 1.0f, 1.0f }, { 1.0f, 0.35f }, { 0.35f, 1.0f }, lit, 0);

    map.InitLightmapCells();
    // Cell 1 of page 0 starts at texel (8, 0); its first texel's bytes come
    // with bytes 0 and 2 exchanged, layer 1 after layer 0.
    const MapLightmapPage& page = map.lightmapPages[0];
    const uint8_t* texel = map.lightmapBytes.data + page.offset + 8 * 4;
    uint8_t expected[4] = { texel[2], texel[1], texel[0], texel[3] };
    EXPECT_EQ(0, std::memcmp(&map.lightmapCells[1].baseTexels[0], expected, 4));
    const uint8_t* layer1 = map.lightmapBytes.data + page.offset + page.layerSize[0] + (7 * 16 + 15) * 4;
    uint8_t expected1[4] = { layer1[2], layer1[1], layer1[0], layer1[3] };
    EXPECT_EQ(0, std::memcmp(&map.lightmapCells[1].baseTexels[64 + 63], expected1, 4));
    const uint8_t* direction = map.lightmapBytes.data + page.offset + 2 * page.layerSize[0] + (8 * 16 + 8) * 2;
    EXPECT_EQ(map.lightmapCells[3].directionTexels[0], direction[0]);
    EXPECT_EQ(map.lightmapCells[3].directionTexels[1], direction[1]);

    auto polysOf = [&](int32_t cell) {
        std::vector<int32_t> list(map.lightmapCells[cell].polys.begin(), map.lightmapCells[cell].polys.end());
        return list;
    };
    EXPECT_EQ(polysOf(0), (std::vector<int32_t>{ 0 }));
    EXPECT_EQ(polysOf(1), (std::vector<int32_t>{ 4 }));
    EXPECT_EQ(polysOf(2), (std::vector<int32_t>{ 1, 4 }));
    EXPECT_EQ(polysOf(3), (std::vector<int32_t>{ 1, 4 }));
    // The narrow page's cell and the one past the page are skipped, not queued.
    EXPECT_EQ(map.dirtyCells.count, 4);
    EXPECT_TRUE(map.lightmapCells[4].polys.count == 0 && map.lightmapCells[5].queued == 0);
}
