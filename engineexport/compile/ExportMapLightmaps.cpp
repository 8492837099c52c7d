// The baked lighting of the open map into the compiled map: every lightmap
// page of every basis into one block of lightmap bytes with an info record
// per page, and the dynamic lights' texels into 8 x 8-texel cells that the
// engine relights per light.
#include "editor/map/EdMap.h"

#include "Core/Diag/Log.h"
#include "engine/map/MapFile.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int32_t kCellTexels = 8;

uint8_t TexelByte(uint32_t texel, int32_t byte)
{
    return uint8_t(texel >> (8 * byte));
}

// Appends the page's texels, four bytes each, or bytes 2 and 1 of each for
// the direction basis; returns the number of bytes appended.
uint32_t AppendPage(Array<uint8_t>& out, const Image::Bitmap& page, bool direction)
{
    int32_t start = out.Count();
    for (int32_t y = 0; y < page.height; y++) {
        const uint32_t* row = page.Row(y);
        for (int32_t x = 0; x < page.width; x++) {
            if (direction) {
                out.Add(TexelByte(row[x], 2));
                out.Add(TexelByte(row[x], 1));
            } else {
                for (int32_t b = 0; b < 4; b++)
                    out.Add(TexelByte(row[x], b));
            }
        }
    }
    return uint32_t(out.Count() - start);
}

// The cells an item covers on a page: columns and rows of 8 texels, clipped
// to the page's last whole cell (never below cell 0).
struct CellSpan {
    int32_t column0, column1, row0, row1; // inclusive
    int32_t columns;                      // cells per row of the page
};

CellSpan CoveredCells(const Image::Rect& rect, int32_t pageWidth, int32_t pageHeight)
{
    CellSpan s;
    s.columns = pageWidth / kCellTexels;
    s.column0 = rect.x < 0 ? 0 : rect.x / kCellTexels;
    s.row0 = rect.y < 0 ? 0 : rect.y / kCellTexels;
    int64_t lastColumn = (int64_t(rect.x) + rect.width - 1) / kCellTexels;
    int64_t lastRow = (int64_t(rect.y) + rect.height - 1) / kCellTexels;
    s.column1 = int32_t(std::max<int64_t>(std::min<int64_t>(lastColumn, s.columns - 1), 0));
    s.row1 = int32_t(std::max<int64_t>(std::min<int64_t>(lastRow, pageHeight / kCellTexels - 1), 0));
    return s;
}

// The number of cell numbers the covering can produce on a page: a page
// narrower or lower than one cell still has cell 0.
int32_t CellSetSize(int32_t width, int32_t height)
{
    int32_t columns = width / kCellTexels, rows = height / kCellTexels;
    int32_t reachable = (std::max(rows, 1) - 1) * columns + std::max(columns, 1);
    return std::max(int32_t(int64_t(width) * height / 64), reachable);
}

// The item's bitmap texel at page texel (x, y), 0 outside the bitmap.
uint32_t ItemTexel(const DynamicRegion& item, int32_t bitmap, int32_t x, int32_t y)
{
    if (bitmap < 0 || bitmap >= item.bitmaps.Count())
        return 0;
    const Image::Bitmap& b = item.bitmaps[bitmap];
    int32_t bx = x - item.rect.x, by = y - item.rect.y;
    if (bx < 0 || by < 0 || bx >= b.width || by >= b.height)
        return 0;
    return b.Row(by)[bx];
}

// Copies the item's texels inside the cell into the light cell, in the
// engine's byte orders.
void CopyCellTexels(Engine::MapLightCell& out, const DynamicRegion& item, int32_t column, int32_t row, int32_t bases)
{
    int32_t cx = column * kCellTexels, cy = row * kCellTexels;
    int32_t x0 = std::max(cx, item.rect.x), y0 = std::max(cy, item.rect.y);
    int32_t x1 = int32_t(std::min<int64_t>(cx + kCellTexels, int64_t(item.rect.x) + item.rect.width));
    int32_t y1 = int32_t(std::min<int64_t>(cy + kCellTexels, int64_t(item.rect.y) + item.rect.height));
    int32_t light = item.bitmaps.Count() - 1;
    for (int32_t y = y0; y < y1; y++) {
        for (int32_t x = x0; x < x1; x++) {
            int32_t i = (y - cy) * kCellTexels + (x - cx);
            for (int32_t basis = 0; basis < 2; basis++) {
                uint32_t s = ItemTexel(item, basis, x, y);
                out.colour[basis * 64 + i] = uint32_t(TexelByte(s, 2)) | uint32_t(TexelByte(s, 1)) << 8 |
                                             uint32_t(TexelByte(s, 0)) << 16 | uint32_t(TexelByte(s, 3)) << 24;
            }
            uint32_t l = ItemTexel(item, light, x, y);
            out.extra[2 * i] = uint16_t(TexelByte(l, 1) << 8 | TexelByte(l, 2));
            out.extra[2 * i + 1] = uint16_t(TexelByte(l, 3) << 8 | TexelByte(l, 0));
            if (bases > 2) {
                uint32_t d = ItemTexel(item, 2, x, y);
                out.direction[2 * i] = TexelByte(d, 2);
                out.direction[2 * i + 1] = TexelByte(d, 1);
            }
        }
    }
}

} // namespace

void EdMap::ExportLightmapPages(Engine::MapFile& file)
{
    int32_t bases = std::min(lightmapBaseCount, 3);
    int32_t pages = bases > 0 ? lightmapAtlases[0].Count() : 0;
    for (int32_t p = 0; p < pages; p++) {
        Engine::MapLightmapPage info;
        info.width = uint32_t(lightmapAtlases[0][p].width);
        info.height = uint32_t(lightmapAtlases[0][p].height);
        info.kind = 1;
        info.offset = uint32_t(file.lightmapBytes.Count());
        for (int32_t b = 0; b < 3; b++) {
            info.layerSize[b] = 0;
            if (b < bases && p < lightmapAtlases[b].Count())
                info.layerSize[b] = AppendPage(file.lightmapBytes, lightmapAtlases[b][p], b == 2);
            file.lightmapBytesUncompressed += info.layerSize[b];
            file.lightmapBytesTotal += info.layerSize[b];
        }
        info.runtimeWords[0] = info.runtimeWords[1] = info.runtimeWords[2] = 0;
        file.lightmapPages.Add(info);
    }
}

void EdMap::ExportDynamicLightCells(Engine::MapFile& file)
{
    const Array<Image::Bitmap>& pages = lightmapAtlases[0];
    const int32_t bases = lightmapBaseCount;
    file.mapLights.Resize(0);
    file.mapLights.Resize(dynamicLightRecords.Count());
    for (Engine::MapLight& light : file.mapLights)
        light.firstEntry = light.entryCount = 0;

    // Which cells of each page any item touches.
    Array<Array<uint8_t>> marked;
    marked.Resize(pages.Count());
    for (int32_t p = 0; p < pages.Count(); p++)
        marked[p].ResizeFill(CellSetSize(pages[p].width, pages[p].height), 0);
    auto forEachCell = [&](const DynamicRegion& item, auto visit) {
        if (item.page < 0 || item.page >= pages.Count())
            return;
        CellSpan s = CoveredCells(item.rect, pages[item.page].width, pages[item.page].height);
        for (int32_t row = s.row0; row <= s.row1; row++)
            for (int32_t column = s.column0; column <= s.column1; column++)
                visit(row * s.columns + column, column, row);
    };
    for (const LightmapLight& light : dynamicLightRecords)
        for (const Array<DynamicRegion>& group : light.dynamicRegions)
            for (const DynamicRegion& item : group)
                forEachCell(item, [&](int32_t cell, int32_t, int32_t) { marked[item.page][cell] = 1; });

    // Cell records, page by page in ascending cell order.
    file.lightmapCells.Resize(0);
    Array<Array<int32_t>> recordOf;
    recordOf.Resize(pages.Count());
    for (int32_t p = 0; p < pages.Count(); p++) {
        recordOf[p].ResizeFill(marked[p].Count(), -1);
        int32_t count = 0;
        for (uint8_t bit : marked[p])
            count += bit;
        if (count == 0)
            continue;
        Log::Printf("Lightmap %d dynamic cells: %d", p, count);
        for (int32_t cell = 0; cell < marked[p].Count(); cell++) {
            if (!marked[p][cell])
                continue;
            recordOf[p][cell] = file.lightmapCells.Count();
            Engine::MapLightmapCell& record = file.lightmapCells[file.lightmapCells.Add(Engine::MapLightmapCell())];
            record.page = uint32_t(p);
            record.cellIndex = uint32_t(cell);
            record.firstEntry = record.entryCount = 0;
        }
    }

    // Light cells, light by light; each cell record lists the lights that
    // reached it in order.
    Array<Array<int32_t>> lightsOfCell;
    lightsOfCell.Resize(file.lightmapCells.Count());
    Array<int32_t> cellLight; // per cell record, the current light's light cell
    cellLight.ResizeFill(file.lightmapCells.Count(), -1);
    Array<Array<int32_t>> lightCellsOfLight;
    lightCellsOfLight.Resize(dynamicLightRecords.Count());
    for (int32_t g = 0; g < dynamicLightRecords.Count(); g++) {
        Array<int32_t>& own = lightCellsOfLight[g];
        for (const Array<DynamicRegion>& group : dynamicLightRecords[g].dynamicRegions) {
            for (const DynamicRegion& item : group) {
                forEachCell(item, [&](int32_t cell, int32_t column, int32_t row) {
                    int32_t record = recordOf[item.page][cell];
                    if (cellLight[record] < 0) {
                        cellLight[record] = file.lightCells.Count();
                        Engine::MapLightCell& added = file.lightCells[file.lightCells.Add(Engine::MapLightCell())];
                        std::memset(added.colour, 0, sizeof added.colour);
                        std::memset(added.extra, 0, sizeof added.extra);
                        std::memset(added.direction, 0, sizeof added.direction);
                        added.cell = uint32_t(record);
                        added.light = uint32_t(g);
                        own.Add(cellLight[record]);
                        lightsOfCell[record].Add(g);
                    }
                    CopyCellTexels(file.lightCells[cellLight[record]], item, column, row, bases);
                });
            }
        }
        // The light's entry lists its light cells page by page.
        file.mapLights[g].firstEntry = uint32_t(file.indices.Count());
        file.mapLights[g].entryCount = uint32_t(own.Count());
        for (int32_t p = 0; p < pages.Count(); p++)
            for (int32_t index : own)
                if (int32_t(file.lightmapCells[file.lightCells[index].cell].page) == p)
                    file.indices.Add(uint32_t(index));
        for (int32_t index : own)
            cellLight[file.lightCells[index].cell] = -1;
    }

    for (int32_t c = 0; c < file.lightmapCells.Count(); c++) {
        Engine::MapLightmapCell& record = file.lightmapCells[c];
        record.firstEntry = uint32_t(file.indices.Count());
        for (int32_t g : lightsOfCell[c]) {
            int32_t found = -1;
            for (int32_t index : lightCellsOfLight[g])
                if (int32_t(file.lightCells[index].cell) == c)
                    found = index;
            file.indices.Add(uint32_t(found));
        }
        record.entryCount = uint32_t(lightsOfCell[c].Count());
    }
}
