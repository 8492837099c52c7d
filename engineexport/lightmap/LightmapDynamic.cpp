// The texels of baked-dynamic lights, moved to their atlas pages after the
// atlas is built: finished like every group texel, dropped when basis 0
// comes out black (three bases), merged into rectangular regions per page
// and written into one small bitmap per basis and region plus one of light
// directions. The map keeps the regions; the compiled map turns them into
// dynamic lightmap cells.
#include "engineexport/lightmap/LightmapBuilder.h"

#include "Core/Diag/Log.h"
#include "Image/Color.h"
#include "Image/RectSet.h"

#include <algorithm>
#include <utility>

uint32_t PackDynamicDirection(uint16_t yaw, uint16_t pitch)
{
    return uint32_t(pitch >> 8) << 24 | uint32_t(yaw & 0xff) << 16 | uint32_t(yaw >> 8) << 8 | uint32_t(pitch & 0xff);
}

void LightmapBuilder::BuildDynamicTexels(int32_t index, int32_t)
{
    LightmapLight& light = lights[index];
    Array<DynamicTexel>& texels = light.dynamicTexels;
    int32_t before = texels.count;
    if (before == 0)
        return;
    Log::Printf("light %d has %d dynamic texels", index, before);
    int32_t bases = settings.basisCount;
    for (DynamicTexel& t : texels) {
        const LightmapGroup& g = *groups[t.group];
        // A model chart copy lies unrotated at its origin in the model
        // lightmap, which is placed on the page of its instance's group.
        if (g.rotated && !g.link)
            std::swap(t.x, t.y);
        t.x += g.originX;
        t.y += g.originY;
        const LightmapGroup* placed = &g;
        if (g.link) {
            placed = g.link;
            t.x += placed->originX;
            t.y += placed->originY;
        }
        t.page = placed->page;
        uint8_t first[3] = { 0, 0, 0 };
        for (int32_t b = 0; b < bases; b++) {
            Geom::Vec3 c = { t.basis[b][0], t.basis[b][1], t.basis[b][2] };
            FinishTexel(c, b);
            for (int32_t k = 0; k < 3; k++)
                t.basis[b][k] = c[k];
            if (b == 0)
                Image::FloatRgbToBytes(c.x, c.y, c.z, first);
        }
        if (bases == 3 && first[0] == 0 && first[1] == 0 && first[2] == 0)
            t.page = -1;
    }
    // Texel keys are distinct, so the order does not depend on the order
    // the lighting jobs appended them in.
    std::sort(texels.begin(), texels.end(), [](const DynamicTexel& a, const DynamicTexel& b) {
        if (a.page != b.page)
            return a.page < b.page;
        return a.y != b.y ? a.y < b.y : a.x < b.x;
    });
    int32_t pageCount = atlasSets[0].pages.count;
    int32_t kept = 0;
    for (const DynamicTexel& t : texels)
        if (t.page >= 0 && t.page < pageCount)
            texels[kept++] = t;
    texels.Resize(kept);
    if (kept != before)
        Log::Printf("reduced dynamic texels from %d to %d", before, kept);

    Array<Image::RectSet> sets;
    sets.Resize(pageCount);
    for (const DynamicTexel& t : texels)
        sets[t.page].Add(Image::Rect{ t.x, t.y, 1, 1 });
    Array<Array<Image::Rect>> regions;
    regions.Resize(pageCount);
    for (int32_t p = 0; p < pageCount; p++) {
        sets[p].Compact();
        sets[p].CopyRects(regions[p]);
    }

    Log::Printf("building region lookup trees");
    Array<Geom::AabbTree<int32_t>> trees;
    trees.Resize(pageCount);
    for (int32_t p = 0; p < pageCount; p++) {
        for (int32_t r = 0; r < regions[p].count; r++) {
            const Image::Rect& rect = regions[p][r];
            if (rect.width > 0 && rect.height > 0)
                trees[p].AddItem(Geom::Box3{ { float(rect.x), float(rect.y), -1 },
                                             { float(rect.x + rect.width), float(rect.y + rect.height), 1 } },
                                 r);
        }
        trees[p].Build(2);
    }

    Log::Printf("mapping regions");
    Array<int32_t> regionOf;
    regionOf.ResizeFill(texels.count, -1);
    Array<int32_t> found;
    for (int32_t i = 0; i < texels.count; i++) {
        const DynamicTexel& t = texels[i];
        Geom::Box3 query = { { float(t.x - 1), float(t.y - 1), -1 }, { float(t.x + 1), float(t.y + 1), 1 } };
        trees[t.page].QueryBox(query, found);
        for (int32_t r : found)
            if (regions[t.page][r].Contains(t.x, t.y)) {
                regionOf[i] = r;
                break;
            }
    }

    light.dynamicRegions.Clear();
    light.dynamicRegions.Resize(pageCount);
    for (int32_t p = 0; p < pageCount; p++) {
        Array<DynamicRegion>& list = light.dynamicRegions[p];
        list.Resize(regions[p].count);
        for (int32_t r = 0; r < regions[p].count; r++) {
            DynamicRegion& region = list[r];
            region.page = p;
            region.rect = regions[p][r];
            region.bitmaps.Resize(bases + 1);
            for (Image::Bitmap& bitmap : region.bitmaps)
                bitmap.Resize(region.rect.width, region.rect.height, 0);
        }
    }
    for (int32_t i = 0; i < texels.count; i++) {
        if (regionOf[i] < 0)
            continue;
        const DynamicTexel& t = texels[i];
        DynamicRegion& region = light.dynamicRegions[t.page][regionOf[i]];
        int32_t x = t.x - region.rect.x, y = t.y - region.rect.y;
        for (int32_t b = 0; b < bases; b++) {
            uint32_t word;
            if (b == 2) {
                uint8_t c[3];
                Image::FloatRgbToBytes(t.basis[2][0], t.basis[2][1], t.basis[2][2], c);
                word = Image::MakePixel(c[0], c[1], c[2], 0);
            } else {
                word = Image::EncodeRgb9e5(t.basis[b][0], t.basis[b][1], t.basis[b][2]);
            }
            region.bitmaps[b].Row(y)[x] = word;
        }
        region.bitmaps[bases].Row(y)[x] = PackDynamicDirection(t.yaw, t.pitch);
    }
}
