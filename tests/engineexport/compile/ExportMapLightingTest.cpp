// Lightmap pages and dynamic-light cells of the compiled map, filled by hand
// (the baker is not run): a numpy model rebuilds the lightmap block, the
// cell records, the 904-byte light cells and the index runs from the same
// input at 1, 2 and 3 bases; the documented cases stand as tables.
#include "engine/map/MapFile.h"
#include "tests/Support/OracleProcess.h"
#include "tests/editor/map/EdMapFixture.h"

#include <random>
#include <string>

namespace {

// Beside the compiled-map reader.
std::string ModelPath()
{
    std::string reader = CMAP_READER;
    return reader.substr(0, reader.find_last_of('/')) + "/light_cells_model.py";
}

// One item's rectangle on a page, in texels. The tests fill it by position: page, x, y, width,
// height.
struct ItemSpec {
    int32_t page, x, y, width, height;
};

// Draws one 32-bit number per texel in row order, so the same generator state gives the same
// picture again.
void Fill(Image::Bitmap& bitmap, std::mt19937& rng)
{
    for (int32_t y = 0; y < bitmap.height; y++)
        for (int32_t x = 0; x < bitmap.width; x++)
            bitmap.Row(y)[x] = uint32_t(rng());
}

// Builds an item whose bitmaps have the size of its rectangle and not of the page, so texel (0, 0)
// of a bitmap belongs at (x, y) on the page.
DynamicRegion MakeItem(const ItemSpec& spec, int32_t bitmaps, std::mt19937& rng)
{
    DynamicRegion item;
    item.page = spec.page;
    item.rect = { spec.x, spec.y, spec.width, spec.height };
    for (int32_t b = 0; b < bitmaps; b++) {
        item.bitmaps.Add(Image::Bitmap(spec.width, spec.height));
        Fill(item.bitmaps.Last(), rng);
    }
    return item;
}

// Writes a bitmap as JSON with its texels row by row. A 2 x 1 bitmap holding 5 and 7 becomes
// {"w":2,"h":1,"t":[5,7]}.
std::string Words(const Image::Bitmap& b)
{
    std::string s = "{\"w\":" + std::to_string(b.width) + ",\"h\":" + std::to_string(b.height) + ",\"t\":[";
    for (int32_t y = 0; y < b.height; y++)
        for (int32_t x = 0; x < b.width; x++)
            s += (y || x ? "," : "") + std::to_string(b.Row(y)[x]);
    return s + "]}";
}

// Writes numbers as a JSON array, and a count of 0 as []. std::to_string promotes byte values to
// int, so they come out as numbers and not as characters.
template<class T>
std::string List(const T* values, int32_t count)
{
    std::string s = "[";
    for (int32_t i = 0; i < count; i++)
        s += (i ? "," : "") + std::to_string(values[i]);
    return s + "]";
}

// Puts the map's pages and lights under "input" and the exported arrays under "got", in one JSON
// text for the Python model. Records are written as bare arrays, so the order of their values is a
// contract with that script and has to change on both sides together.
std::string Describe(const EdMap& map, const Engine::MapFile& file)
{
    std::string in = "{\"bases\":" + std::to_string(map.lightmapBaseCount) + ",\"atlases\":[";
    for (int32_t b = 0; b < map.lightmapBaseCount; b++) {
        in += b ? ",[" : "[";
        for (int32_t p = 0; p < map.lightmapAtlases[b].Count(); p++)
            in += (p ? "," : "") + Words(map.lightmapAtlases[b][p]);
        in += "]";
    }
    in += "],\"lights\":[";
    for (int32_t g = 0; g < map.dynamicLightRecords.Count(); g++) {
        in += g ? ",[" : "[";
        // The nesting follows the data: lights hold groups, groups hold items, and an item holds
        // its bitmaps.
        const auto& groups = map.dynamicLightRecords[g].dynamicRegions;
        for (int32_t k = 0; k < groups.Count(); k++) {
            in += k ? ",[" : "[";
            for (int32_t i = 0; i < groups[k].Count(); i++) {
                const DynamicRegion& item = groups[k][i];
                in += std::string(i ? "," : "") + "{\"page\":" + std::to_string(item.page) + ",\"rect\":[" +
                      std::to_string(item.rect.x) + "," + std::to_string(item.rect.y) + "," +
                      std::to_string(item.rect.width) + "," + std::to_string(item.rect.height) + "],\"bitmaps\":[";
                for (int32_t b = 0; b < item.bitmaps.Count(); b++)
                    in += (b ? "," : "") + Words(item.bitmaps[b]);
                in += "]}";
            }
            in += "]";
        }
        in += "]";
    }
    in += "]}";

    std::string got = "{\"bytes\":" + List(file.lightmapBytes.Data(), file.lightmapBytes.Count()) + ",\"pages\":[";
    for (int32_t p = 0; p < file.lightmapPages.Count(); p++) {
        const Engine::MapLightmapPage& r = file.lightmapPages[p];
        const uint32_t words[7] = { r.width, r.height, r.kind, r.offset, r.layerSize[0], r.layerSize[1], r.layerSize[2] };
        got += (p ? "," : "") + List(words, 7);
    }
    got += "],\"cells\":[";
    for (int32_t c = 0; c < file.lightmapCells.Count(); c++) {
        const Engine::MapLightmapCell& r = file.lightmapCells[c];
        const uint32_t words[4] = { r.page, r.cellIndex, r.firstEntry, r.entryCount };
        got += (c ? "," : "") + List(words, 4);
    }
    got += "],\"lightCells\":[";
    for (int32_t c = 0; c < file.lightCells.Count(); c++) {
        const Engine::MapLightCell& r = file.lightCells[c];
        got += std::string(c ? "," : "") + "[" + std::to_string(r.cell) + "," + std::to_string(r.light) + "," +
               List(r.colour, 128) + "," + List(r.extra, 128) + "," + List(r.direction, 128) + "]";
    }
    got += "],\"lights\":[";
    for (int32_t g = 0; g < file.mapLights.Count(); g++)
        got += std::string(g ? "," : "") + "[" + std::to_string(file.mapLights[g].firstEntry) + "," +
               std::to_string(file.mapLights[g].entryCount) + "]";
    got += "],\"indices\":" + List(file.indices.Data(), file.indices.Count()) + "}";
    return "{\"input\":" + in + ",\"got\":" + got + "}";
}

} // namespace

class ExportMapLighting : public EdMapTest {
protected:
    // Pages of the sizes in every basis, random texels.
    void SetPages(int32_t bases, std::initializer_list<std::pair<int32_t, int32_t>> sizes)
    {
        // AddLight reads this count to decide how many bitmaps an item gets, so SetPages has to
        // run before it.
        map->lightmapBaseCount = bases;
        for (int32_t b = 0; b < bases; b++) {
            map->lightmapAtlases[b].Resize(0);
            for (auto [w, h] : sizes) {
                map->lightmapAtlases[b].Add(Image::Bitmap(w, h));
                Fill(map->lightmapAtlases[b].Last(), rng);
            }
        }
    }
    // One light per list of groups of items; items carry bases + 1 bitmaps.
    void AddLight(std::initializer_list<std::initializer_list<ItemSpec>> groups)
    {
        LightmapLight& light = map->dynamicLightRecords[map->dynamicLightRecords.Add(LightmapLight())];
        for (const auto& group : groups) {
            // The reference is taken anew for each group, because adding the next group may move
            // the array's elements.
            Array<DynamicRegion>& items = light.dynamicRegions[light.dynamicRegions.Add(Array<DynamicRegion>())];
            for (const ItemSpec& spec : group)
                items.Add(MakeItem(spec, map->lightmapBaseCount + 1, rng));
        }
    }
    void Export(Engine::MapFile& file)
    {
        map->ExportLightmapPages(file);
        map->ExportDynamicLightCells(file);
    }

    // The fixed seed gives a test the same texels on each run, so a failure can be repeated.
    std::mt19937 rng{ 11 };
};

TEST_F(ExportMapLighting, ModelAgreesAtOneTwoAndThreeBases)
{
    for (int32_t bases : { 1, 2, 3 }) {
        // The map lives on through the loop and SetPages replaces just the pages. Lights left from
        // the round before would carry too few bitmaps for the new base count.
        map->dynamicLightRecords.Resize(0);
        // A page narrower and lower than one cell is the third.
        SetPages(bases, { { 64, 32 }, { 16, 8 }, { 4, 6 } });
        // The second item runs over the page's edges: it covers x 60 to 69 and y 20 to 39 on a
        // page of 64 x 32.
        AddLight({ { { 0, 0, 0, 10, 10 }, { 0, 60, 20, 10, 20 } }, { { 1, 3, 2, 9, 5 } } });
        AddLight({ { { 0, 5, 5, 8, 8 } }, { { 2, 1, 1, 3, 4 }, { 0, 30, 12, 20, 7 } } });
        // The 2 x 2 item at (7, 7) covers texels 7 and 8 both ways, so it touches four cells with
        // one texel each.
        AddLight({ { { 1, 8, 0, 8, 8 }, { 0, 7, 7, 2, 2 } } });
        Engine::MapFile file;
        Export(file);
        // Keeps the comparison from passing on an export that produced next to nothing.
        ASSERT_GT(file.lightCells.Count(), 5) << bases;
        std::string input = OracleProcess::TempPath("light_cells_input.json");
        std::string text = Describe(*map, file);
        ASSERT_TRUE(OracleProcess::WriteFile(input, text.data(), text.size()));
        // Error output is joined to the result, so a Python traceback shows up in the failure
        // message.
        std::string result = OracleProcess::Run(std::string(PYTHON3) + " " + ModelPath() + " " + input + " 2>&1");
        std::remove(input.c_str());
        EXPECT_EQ(result, "ok\n") << bases;
    }
}

TEST_F(ExportMapLighting, DocumentedCases)
{
    // An item over texels 0..9 of a 64 x 64 page marks cells 0, 1, 8, 9.
    SetPages(2, { { 64, 64 } });
    AddLight({ { { 0, 0, 0, 10, 10 } } });
    Engine::MapFile file;
    Export(file);
    ASSERT_EQ(file.lightmapCells.Count(), 4);
    // The page has 64 / 8 = 8 cells per row, and a cell's index is row * 8 + column. Texels 0 to 9
    // reach columns and rows 0 and 1, which gives 0, 1, 8 and 9.
    const uint32_t expected[4] = { 0, 1, 8, 9 };
    for (int32_t i = 0; i < 4; i++)
        EXPECT_EQ(file.lightmapCells[i].cellIndex, expected[i]);
    // Two bases: no direction bytes, a zero third size.
    ASSERT_EQ(file.lightmapPages.Count(), 1);
    EXPECT_EQ(file.lightmapPages[0].layerSize[2], 0u);
    // Two bases of 64 x 64 texels at 4 bytes each make 32768 bytes. The uncompressed size is the
    // same, so the block isn't compressed at this stage.
    EXPECT_EQ(file.lightmapBytes.Count(), 2 * 64 * 64 * 4);
    EXPECT_EQ(file.lightmapBytesUncompressed, uint32_t(2 * 64 * 64 * 4));
    EXPECT_EQ(CountLogged("Lightmap 0 dynamic cells: 4"), 1);

    // Two lights on one cell: one record, two light cells in light order.
    map->dynamicLightRecords.Resize(0);
    // Texels 17 to 18 here and 20 to 22 for the next light all divide by 8 to 2, so both lights
    // fall into column 2, row 2, which is cell 18.
    AddLight({ { { 0, 17, 17, 2, 2 } } });
    AddLight({ { { 0, 20, 20, 3, 3 } } });
    Engine::MapFile two;
    Export(two);
    ASSERT_EQ(two.lightmapCells.Count(), 1);
    EXPECT_EQ(two.lightmapCells[0].cellIndex, 2u * 8 + 2);
    ASSERT_EQ(two.lightCells.Count(), 2);
    EXPECT_EQ(two.lightCells[0].light, 0u);
    EXPECT_EQ(two.lightCells[1].light, 1u);
    ASSERT_EQ(two.lightmapCells[0].entryCount, 2u);
    // The cell's run in the index list holds positions in lightCells, one per light that reaches
    // the cell.
    EXPECT_EQ(two.indices[two.lightmapCells[0].firstEntry], 0u);
    EXPECT_EQ(two.indices[two.lightmapCells[0].firstEntry + 1], 1u);
    // The texels outside the light's items stay 0.
    EXPECT_EQ(two.lightCells[0].colour[0], 0u);
    // Texels inside a cell are indexed as row * 8 + column. The cell starts at texel 16 and the
    // item at 17, so its first texel is entry 9, while entry 0 lies outside the item.
    EXPECT_NE(two.lightCells[0].colour[1 * 8 + 1], 0u);
}

TEST_F(ExportMapLighting, PagesSmallerThanACellKeepTheirCellsInside)
{
    // Every item of a 5 x 3 page lands in cell 0, whose set holds it.
    SetPages(3, { { 5, 3 } });
    AddLight({ { { 0, 0, 0, 5, 3 }, { 0, 2, 1, 3, 2 } } });
    // A single texel in the page's last column and row, the furthest point that must still map to
    // cell 0.
    AddLight({ { { 0, 4, 2, 1, 1 } } });
    Engine::MapFile file;
    Export(file);
    ASSERT_EQ(file.lightmapCells.Count(), 1);
    EXPECT_EQ(file.lightmapCells[0].cellIndex, 0u);
    // Three items give two light cells: the first light's two items share one, as there is one per
    // light and cell.
    EXPECT_EQ(file.lightCells.Count(), 2);
    // With three bases the third layer is present and takes 2 bytes per texel, here 30 bytes.
    EXPECT_EQ(file.lightmapPages[0].layerSize[2], uint32_t(5 * 3 * 2));
}
