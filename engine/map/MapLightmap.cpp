// Lightmap data of the compiled map: the prediction filter the texels are
// stored through, the load job (inverse filter, conversion of old sRGB
// pages, dynamic cells) and the bilinear lookup the traces use.
#include "engine/map/MapFile.h"

#include "Core/Base/ByteOrder.h"
#include "Core/Diag/Log.h"
#include "Core/Diag/Profile.h"
#include "Core/Threads/ParallelFor.h"
#include "Image/Color.h"
#include "Image/Srgb.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace Engine {

namespace {

// One layer of one page as the filter sees it.
struct FilterEntry {
    uint32_t offset;
    int32_t width;
    int32_t height;
    int32_t bytesPerPixel;
};

// Two bytes per texel, rounded up to a multiple of four. A 3 by 3 page needs 18 bytes and gets 20,
// so the layer can be longer than its texels.
uint32_t DirectionLayerSize(uint64_t width, uint64_t height)
{
    return uint32_t((width * height * 2 + 3) & ~uint64_t(3));
}

// True when the page's three layers lie inside `size` bytes and each
// non-empty layer holds its texels.
bool PageFits(const MapLightmapPage& page, uint64_t size)
{
    uint64_t texels = uint64_t(page.width) * page.height;
    for (int32_t layer = 0; layer < 3; layer++) {
        uint64_t needed = texels * (layer < 2 ? 4 : 2);
        // A size of zero means the page lacks this layer. A size above the need passes, because
        // the direction layer may carry padding. A 16 by 8 page needs 512, 512 and 256 bytes.
        if (page.layerSize[layer] != 0 && page.layerSize[layer] < needed)
            return false;
    }
    // The sum starts from a 64-bit offset, so large 32-bit sizes cannot wrap round to a small
    // total and pass.
    return uint64_t(page.offset) + page.layerSize[0] + page.layerSize[1] + page.layerSize[2] <= size;
}

// The predictor known from PNG: of left (a), above (b) and above-left (c) it picks the value
// nearest to a + b - c. With a = 10, b = 20 and c = 12 the estimate is 18, the distances are 8, 2
// and 6, and b wins. Ties go to a, then to b; both filter directions need this same order to reach
// the same prediction.
uint8_t Paeth(int32_t a, int32_t b, int32_t c)
{
    int32_t pa = std::abs(b - c);
    int32_t pb = std::abs(a - c);
    int32_t pc = std::abs(a + b - 2 * c);
    if (pa <= pb && pa <= pc)
        return uint8_t(a);
    return uint8_t(pb <= pc ? b : c);
}

// The Paeth filter over one layer in place. `previous` and `current` are
// two rows of scratch: the row above and this row, both unfiltered.
void FilterLayer(uint8_t* layer, const FilterEntry& entry, bool forward, uint8_t* previous, uint8_t* current)
{
    int32_t bpp = entry.bytesPerPixel;
    int32_t rowBytes = entry.width * bpp;
    // The first row has no row above it, so zeros stand in and the prediction reduces to the left
    // neighbour.
    std::memset(previous, 0, size_t(rowBytes));
    for (int32_t y = 0; y < entry.height; y++) {
        uint8_t* row = layer + size_t(y) * size_t(rowBytes);
        if (forward) {
            // The residuals overwrite the row, yet the next texel's prediction needs its original
            // left neighbour, so the originals are kept here.
            std::memcpy(current, row, size_t(rowBytes));
            for (int32_t i = 0; i < rowBytes; i++) {
                int32_t a = i >= bpp ? current[i - bpp] : 0;
                int32_t c = i >= bpp ? previous[i - bpp] : 0;
                // The difference is kept modulo 256, which the inverse undoes: 5 predicted as 250
                // is stored as 11, and 11 + 250 = 261 is 5 again in a byte.
                row[i] = uint8_t(current[i] - Paeth(a, previous[i], c));
            }
        } else {
            for (int32_t i = 0; i < rowBytes; i++) {
                // Bytes before position i are already restored, so the left neighbour, one texel
                // back in the same channel, can be read from the row itself.
                int32_t a = i >= bpp ? row[i - bpp] : 0;
                int32_t c = i >= bpp ? previous[i - bpp] : 0;
                row[i] = uint8_t(row[i] + Paeth(a, previous[i], c));
            }
            std::memcpy(current, row, size_t(rowBytes));
        }
        uint8_t* swap = previous;
        previous = current;
        current = swap;
    }
}

void RunFilterEntry(uint8_t* bytes, const FilterEntry& entry, bool forward)
{
    ProfileScope scope(2, "filter lightmap");
    constexpr int32_t kStackRows = 8192;
    size_t rowBytes = size_t(entry.width) * size_t(entry.bytesPerPixel);
    uint8_t stackRows[kStackRows];
    uint8_t* scratch = stackRows;
    Array<uint8_t> heapRows;
    // Both rows must fit the stack buffer. At four bytes per texel a width of 1024 takes exactly
    // 8192 bytes and stays on the stack; 1025 goes to the heap.
    if (rowBytes * 2 > size_t(kStackRows)) {
        heapRows.Resize(int32_t(rowBytes * 2));
        scratch = heapRows.data;
    }
    FilterLayer(bytes + entry.offset, entry, forward, scratch, scratch + rowBytes);
}

} // namespace

// Collects one entry per non-empty layer and filters the entries in parallel; a layer needs no
// other layer, since its first row starts from zeros. The page table and the size of lightmapBytes
// describe the layout, so a different buffer passed as bytes must have the same layout and at
// least that size.
void MapFile::FilterLightmapData(uint8_t* bytes, bool forward) const
{
    ProfileScope scope(1, "MapFile::FilterLightmapData");
    Array<FilterEntry> entries;
    for (const MapLightmapPage& page : lightmapPages) {
        // Pages of other kinds are carried as they are; a page whose layers
        // leave the bytes is left alone rather than filtered past the end.
        if (page.kind != 1 || !PageFits(page, uint64_t(lightmapBytes.count)))
            continue;
        int32_t w = int32_t(page.width);
        int32_t h = int32_t(page.height);
        uint32_t at = page.offset;
        if (page.layerSize[0] != 0)
            entries.Add({ at, w, h, 4 });
        if (page.layerSize[1] != 0)
            entries.Add({ at + page.layerSize[0], w, h, 4 });
        if (page.layerSize[2] != 0)
            entries.Add({ at + page.layerSize[0] + page.layerSize[1], w, h, 2 });
    }
    if (entries.count == 0)
        return;
    auto body = [&](int32_t index, int32_t) { RunFilterEntry(bytes, entries[index], forward); };
    ParallelFor::Run(ParallelFor::IndexBody::FromLambda(body), entries.count, 1);
}

void MapFile::StartLoadJob()
{
    GetJobSystem()->Add(loadJob.Get());
}

namespace {

// Old pages: every texel of layers 0 and 1 is four bytes B, G, R, A with the
// layer's direction component in A. The texels move (from the end, so the
// move is safe in place) to make room for a direction layer per page.
bool MoveOldPages(Array<MapLightmapPage>& pages, Array<uint8_t>& bytes)
{
    uint64_t oldSize = uint64_t(bytes.count);
    uint64_t grow = 0;
    for (MapLightmapPage& page : pages) {
        uint64_t texels = uint64_t(page.width) * page.height;
        // Stricter than PageFits: a layer is absent or holds exactly four bytes per texel, because
        // the new positions come from the sizes while the copy counts texels.
        if ((page.layerSize[0] != 0 && page.layerSize[0] != texels * 4) ||
            (page.layerSize[1] != 0 && page.layerSize[1] != texels * 4) ||
            uint64_t(page.offset) + page.layerSize[0] + page.layerSize[1] > oldSize)
            return false;
        page.layerSize[2] = DirectionLayerSize(page.width, page.height);
        grow += page.layerSize[2];
    }
    if (oldSize + grow > uint64_t(INT32_MAX))
        return false;
    bytes.ResizeFill(int32_t(oldSize + grow), 0);
    uint64_t end = oldSize + grow;
    // Pages are packed against the new end, the last one first. Two 8 by 8 pages with both layers
    // take 512 bytes each and gain 128 each, so the end is 1280: the second page moves from 512 to
    // 640 and the first stays at 0.
    for (int32_t p = pages.count - 1; p >= 0; p--) {
        MapLightmapPage& page = pages[p];
        uint64_t total = uint64_t(page.layerSize[0]) + page.layerSize[1] + page.layerSize[2];
        if (end < total || end - total < page.offset)
            return false;  // pages out of order: an in-place move would overwrite unmoved texels
        uint32_t newOffset = uint32_t(end - total);
        // This starts at or beyond the end of the page's old texels, so writing directions
        // overwrites none that are still to be read.
        uint8_t* direction = bytes.data + newOffset + page.layerSize[0] + page.layerSize[1];
        int64_t texels = int64_t(page.width) * page.height;
        // The higher layer goes first, and its texels from last to first, because the destination
        // lies at or above the source. Ascending order could overwrite texels not yet moved.
        for (int32_t layer = 1; layer >= 0; layer--) {
            if (page.layerSize[layer] == 0)
                continue;
            uint32_t layerAt = layer == 0 ? 0 : page.layerSize[0];
            const uint8_t* from = bytes.data + page.offset + layerAt;
            uint8_t* to = bytes.data + newOffset + layerAt;
            for (int64_t t = texels - 1; t >= 0; t--) {
                // Source and destination may be the same bytes, as for a page that stays in place,
                // so the four are read before the first is written.
                uint8_t b = from[4 * t], g = from[4 * t + 1], r = from[4 * t + 2], a = from[4 * t + 3];
                to[4 * t] = r;
                to[4 * t + 1] = g;
                to[4 * t + 2] = b;
                to[4 * t + 3] = a;
                // The even byte belongs to layer 0 and the odd one to layer 1, which is how
                // SampleLightmap indexes them.
                direction[2 * t + layer] = a;
            }
        }
        page.offset = newOffset;
        end = newOffset;
    }
    return true;
}

// Texels of layers 0 and 1, read as sRGB bytes R, G, B, become RGB9E5 words
// of their linear colour.
void ConvertOldColours(const Array<MapLightmapPage>& pages, uint8_t* bytes)
{
    struct Run {
        uint32_t offset;
        int32_t texels;
    };
    // Layers are cut into runs so that a large one can spread over several threads: 40000 texels
    // become runs of 16384, 16384 and 7232.
    constexpr int32_t kRunTexels = 16384;
    Array<Run> runs;
    for (const MapLightmapPage& page : pages) {
        for (int32_t layer = 0; layer < 2; layer++) {
            int64_t texels = page.layerSize[layer] / 4;
            uint32_t at = page.offset + (layer == 0 ? 0 : page.layerSize[0]);
            for (int64_t first = 0; first < texels; first += kRunTexels) {
                int64_t n = texels - first < kRunTexels ? texels - first : kRunTexels;
                runs.Add({ uint32_t(at + first * 4), int32_t(n) });
            }
        }
    }
    auto body = [&](int32_t index, int32_t) {
        ProfileScope scope(2, "conv color");
        uint8_t* texel = bytes + runs[index].offset;
        for (int32_t t = 0; t < runs[index].texels; t++, texel += 4) {
            float r = Image::SrgbToLinearValue(float(texel[0]) / 255.0f);
            float g = Image::SrgbToLinearValue(float(texel[1]) / 255.0f);
            float b = Image::SrgbToLinearValue(float(texel[2]) / 255.0f);
            // The word replaces the four bytes in place. The fourth byte is lost here, but
            // MoveOldPages has already copied it to the direction layer.
            StoreU32(texel, Image::EncodeRgb9e5(r, g, b));
        }
    };
    if (runs.count > 0)
        ParallelFor::Run(ParallelFor::IndexBody::FromLambda(body), runs.count, 1);
}

} // namespace

void MapFile::RunLoadJob()
{
    // The inverse filter has to come first: until it has run, the bytes of filtered pages are
    // prediction residuals and cannot be converted as colours.
    FilterLightmapData(lightmapBytes.data, false);
    if (version < kMapFileVersionRgb9e5) {
        ProfileScope scope(1, "unpack old lighmaps");
        // The conversion depends on a successful move, which puts the bytes into the R, G, B order
        // that ConvertOldColours reads.
        if (MoveOldPages(lightmapPages, lightmapBytes))
            ConvertOldColours(lightmapPages, lightmapBytes.data);
        else
            Log::Printf("Error: map file lightmap pages do not fit their data -> skipping conversion");
        lightmapBytesUncompressed = uint32_t(lightmapBytes.count);
        lightmapBytesTotal = uint32_t(lightmapBytes.count);
    }
    InitLightmapCells();
}

static void ComputePolyUvBounds(const MapFile& map, Array<Geom::Box2>& bounds);

void MapFile::InitLightmapCells()
{
    ProfileScope scope(1, "MapFile::InitLightmapCells");
    ComputePolyUvBounds(*this, polyUvBounds);
    Array<uint8_t> ready;
    ready.ResizeFill(lightmapCells.count, 0);
    for (int32_t c = 0; c < lightmapCells.count; c++) {
        MapLightmapCell& cell = lightmapCells[c];
        if (cell.page >= uint32_t(lightmapPages.count))
            continue;
        const MapLightmapPage& page = lightmapPages[int32_t(cell.page)];
        // A page narrower than a cell has no cells, and a cell must lie
        // wholly inside its page and the page inside the bytes.
        uint32_t cellsPerRow = page.width / 8;
        if (cellsPerRow == 0 || !PageFits(page, uint64_t(lightmapBytes.count)))
            continue;
        // Cells are 8 by 8 texels, numbered row by row. On a page 64 texels wide eight fit in a
        // row, so cell 19 is column 3 of row 2 and starts at texel (24, 16).
        uint64_t x0 = uint64_t(cell.cellIndex % cellsPerRow) * 8;
        uint64_t y0 = uint64_t(cell.cellIndex / cellsPerRow) * 8;
        // Only the lower edge needs a test: the remainder keeps the column below cellsPerRow, so
        // x0 + 8 cannot pass the page width.
        if (y0 + 8 > page.height)
            continue;
        std::memset(cell.baseTexels, 0, sizeof cell.baseTexels);
        std::memset(cell.directionTexels, 0, sizeof cell.directionTexels);
        uint32_t layerAt = page.offset;
        for (int32_t layer = 0; layer < 3; layer++) {
            int32_t bpp = layer < 2 ? 4 : 2;
            if (page.layerSize[layer] != 0) {
                for (int32_t y = 0; y < 8; y++) {
                    const uint8_t* row = lightmapBytes.data + layerAt + ((y0 + y) * page.width + x0) * bpp;
                    for (int32_t x = 0; x < 8; x++) {
                        const uint8_t* texel = row + x * bpp;
                        if (layer < 2) {
                            uint8_t swapped[4] = { texel[2], texel[1], texel[0], texel[3] };
                            std::memcpy(&cell.baseTexels[layer * 64 + y * 8 + x], swapped, 4);
                        } else {
                            cell.directionTexels[2 * (y * 8 + x)] = texel[0];
                            cell.directionTexels[2 * (y * 8 + x) + 1] = texel[1];
                        }
                    }
                }
            }
            layerAt += page.layerSize[layer];
        }
        BuildCellPolyList(cell, int32_t(x0), int32_t(y0), page, int32_t(cell.page));
        ready[c] = 1;
    }
    // Cells are marked in a second pass, after the texels and poly lists of the whole array have
    // been filled in. Cells rejected above are passed over, as are those whose queued value is not
    // zero.
    for (int32_t c = 0; c < lightmapCells.count; c++)
        if (ready[c] && std::atomic_ref<int32_t>(lightmapCells[c].queued).load() == 0)
            MarkCellDirty(c);
}

namespace {

// Follows two indices, from packed vertex to uv, and tests both against their arrays. On failure
// uv keeps its old value, so callers must look at the result.
bool LightmapUv(const MapFile& map, uint32_t packed, Geom::Vec2& uv)
{
    if (packed >= uint32_t(map.packedVertices.count))
        return false;
    uint32_t index = map.packedVertices[int32_t(packed)].lightmapUv;
    if (index >= uint32_t(map.uvs.count))
        return false;
    uv = map.uvs[int32_t(index)];
    return true;
}

// True when no edge of the triangle separates it from the rectangle.
bool TriangleTouchesRect(const Geom::Vec2 corner[3], const Geom::Vec2& rmin, const Geom::Vec2& rmax)
{
    Geom::Vec2 tmin = corner[0], tmax = corner[0];
    for (int32_t k = 1; k < 3; k++) {
        tmin = { std::fmin(tmin.x, corner[k].x), std::fmin(tmin.y, corner[k].y) };
        tmax = { std::fmax(tmax.x, corner[k].x), std::fmax(tmax.y, corner[k].y) };
    }
    if (tmax.x < rmin.x || tmin.x > rmax.x || tmax.y < rmin.y || tmin.y > rmax.y)
        return false;
    Geom::Vec2 centroid = { (corner[0].x + corner[1].x + corner[2].x) / 3, (corner[0].y + corner[1].y + corner[2].y) / 3 };
    for (int32_t k = 0; k < 3; k++) {
        const Geom::Vec2& p0 = corner[k];
        const Geom::Vec2& p1 = corner[(k + 1) % 3];
        Geom::Vec2 n = { -(p1.y - p0.y), p1.x - p0.x };
        float length = std::sqrt(n.x * n.x + n.y * n.y);
        // An edge of zero length keeps a zero normal; its products are zero, so it cannot separate
        // anything.
        if (length > 0)
            n = { n.x / length, n.y / length };
        // The centroid lies on the inner side whatever the winding, so the normal is turned away
        // from it.
        if (n.x * (centroid.x - p0.x) + n.y * (centroid.y - p0.y) > 0)
            n = { -n.x, -n.y };
        // The rectangle corner farthest against the outward normal.
        Geom::Vec2 nearest = { n.x > 0 ? rmin.x : rmax.x, n.y > 0 ? rmin.y : rmax.y };
        // For the triangle (0, 0), (1, 0), (0, 1) and the rectangle from (0.8, 0.8) to (0.9, 0.9)
        // the bounding boxes overlap, but the near corner lies about 0.42 outside the slanted
        // edge, so they do not touch.
        if (n.x * (nearest.x - p0.x) + n.y * (nearest.y - p0.y) > 0)
            return false;
    }
    return true;
}

bool PolyTouchesRect(const MapFile& map, const MapPoly& poly, const Geom::Vec2& rmin, const Geom::Vec2& rmax)
{
    int64_t end = int64_t(poly.firstTriangle) + poly.triangleCount;
    for (int64_t t = poly.firstTriangle; t < end && t < map.triangles.count; t++) {
        const MapTriangle& triangle = map.triangles[int32_t(t)];
        Geom::Vec2 corner[3];
        if (!LightmapUv(map, triangle.a, corner[0]) || !LightmapUv(map, triangle.b, corner[1]) ||
            !LightmapUv(map, triangle.c, corner[2]))
            continue;
        if (TriangleTouchesRect(corner, rmin, rmax))
            return true;
    }
    return false;
}

} // namespace

// The lightmap uv bounds of every poly, so that a cell only looks at the
// triangles of polys near it; a poly without readable uvs gets an empty box.
static void ComputePolyUvBounds(const MapFile& map, Array<Geom::Box2>& bounds)
{
    bounds.Resize(map.polys.count);
    for (int32_t p = 0; p < map.polys.count; p++) {
        const MapPoly& poly = map.polys[p];
        Geom::Box2& box = bounds[p];
        box = Geom::Box2();
        int64_t end = int64_t(poly.firstTriangle) + poly.triangleCount;
        for (int64_t t = poly.firstTriangle; t < end && t < map.triangles.count; t++) {
            const MapTriangle& triangle = map.triangles[int32_t(t)];
            Geom::Vec2 uv;
            // A corner counts even when another corner of its triangle is unreadable. The box can
            // thus be larger than what PolyTouchesRect tests but not smaller, so rejecting by it
            // loses no poly.
            for (uint32_t packed : { triangle.a, triangle.b, triangle.c })
                if (LightmapUv(map, packed, uv))
                    box.AddPoint(uv);
        }
    }
}

void MapFile::BuildCellPolyList(MapLightmapCell& cell, int32_t x0, int32_t y0, const MapLightmapPage& page,
                                int32_t pageIndex)
{
    // The scratch lists are members reused from cell to cell, so two calls on one MapFile must not
    // overlap.
    cellScratch[0].count = 0;
    cellScratch[1].count = 0;
    if (polyUvBounds.count != polys.count)
        ComputePolyUvBounds(*this, polyUvBounds);
    float w = float(page.width);
    float h = float(page.height);
    // One texel is added on each side of the cell: with x0 = 24 on a page 64 wide the range is
    // 23/64 to 33/64.
    Geom::Vec2 rmin = { float(x0 - 1) / w, float(y0 - 1) / h };
    Geom::Vec2 rmax = { float(x0 + 9) / w, float(y0 + 9) / h };
    for (int32_t p = 0; p < polys.count; p++) {
        const MapPoly& poly = polys[p];
        if (poly.lightmapPage != pageIndex || (poly.flags & (kPolyFlagNoLightmapA | kPolyFlagNoLightmapB)) ||
            !(poly.flags & kPolyFlagLightmapped))
            continue;
        // No triangle of a poly whose bounds miss the rectangle can touch it.
        const Geom::Box2& box = polyUvBounds[p];
        if (box.IsEmpty() || box.maxv.x < rmin.x || box.minv.x > rmax.x || box.maxv.y < rmin.y || box.minv.y > rmax.y)
            continue;
        if (PolyTouchesRect(*this, poly, rmin, rmax))
            cellScratch[0].Add(p);
    }
    cell.polys = cellScratch[0];
}

Geom::Vec4 MapFile::SampleLightmap(int32_t pageIndex, int32_t layer, const Geom::Vec2& uv) const
{
    if (pageIndex < 0 || pageIndex >= lightmapPages.count || layer < 0 || layer > 1)
        return { 0, 0, 0, 0 };
    const MapLightmapPage& page = lightmapPages[pageIndex];
    if (page.width == 0 || page.height == 0 || page.layerSize[layer] == 0 ||
        !PageFits(page, uint64_t(lightmapBytes.count)))
        return { 0, 0, 0, 0 };
    int32_t w = int32_t(page.width);
    int32_t h = int32_t(page.height);
    // No half-texel offset is applied: a uv of 0.5 on a page 64 wide gives 32 and falls exactly on
    // texel 32.
    float fx = float(w) * uv.x;
    float fy = float(h) * uv.y;
    int32_t x0 = int32_t(fx);
    int32_t y0 = int32_t(fy);
    const uint8_t* colours = lightmapBytes.data + page.offset + (layer == 0 ? 0 : page.layerSize[0]);
    const uint8_t* directions = page.layerSize[2] != 0
        ? lightmapBytes.data + page.offset + page.layerSize[0] + page.layerSize[1]
        : nullptr;
    // Coordinates are clamped, so at the last column or row the missing neighbour repeats the edge
    // texel instead of reading the next row or past the layer.
    auto texel = [&](int32_t x, int32_t y) {
        x = x < 0 ? 0 : x >= w ? w - 1 : x;
        y = y < 0 ? 0 : y >= h ? h - 1 : y;
        int32_t at = y * w + x;
        Geom::Vec3 rgb = Image::DecodeRgb9e5(LoadU32(colours + 4 * at));
        // The factor is 1/255, so a byte of 255 becomes 1. A page without a direction layer
        // answers 0.
        float direction = directions ? float(directions[2 * at + layer]) * 0.003921569f : 0.0f;
        return Geom::Vec4{ rgb.x * 2, rgb.y * 2, rgb.z * 2, direction };
    };
    float tx = fx - float(x0);
    float ty = fy - float(y0);
    // Two blends along x, then one along y. At fx = 10.25 texel 10 weighs 0.75 and texel 11 weighs
    // 0.25.
    Geom::Vec4 top = texel(x0, y0) + (texel(x0 + 1, y0) - texel(x0, y0)) * tx;
    Geom::Vec4 bottom = texel(x0, y0 + 1) + (texel(x0 + 1, y0 + 1) - texel(x0, y0 + 1)) * tx;
    return top + (bottom - top) * ty;
}

} // namespace Engine
