#include "tools/MapMaker/MapScenes.h"

#include "Core/Text/String.h"
#include "editor/map/EdMap.h"
#include "editor/map/MapActors.h"

#include <algorithm>
#include <random>

namespace {

// A quadrilateral with corners in ring order; its texture axes are fitted.
EdPoly MakeQuad(const Geom::Vec3 (&corners)[4], int32_t material)
{
    EdPoly poly;
    poly.Build(4, corners, EdPoly::kPlaneEpsilon);
    poly.materialIndex = material;
    poly.ApplyTexOp(EdPoly::TexOpReset, 0.0f, 0.0f);
    poly.UpdateBounds();
    poly.UpdateTexCoords();
    return poly;
}

// A w x h patch over the square at (x, y), raised in the middle.
EdPoly MakePatch(int32_t w, int32_t h, float x, float y, float size, int32_t material)
{
    EdPoly poly;
    poly.patchWidth = w;
    poly.materialIndex = material;
    poly.verts.Resize(w * h);
    for (int32_t r = 0; r < h; r++)
        for (int32_t c = 0; c < w; c++) {
            EdPolyVertex& v = poly.verts[r * w + c];
            v.Clear();
            bool middle = r > 0 && r < h - 1 && c > 0 && c < w - 1;
            v.pos = { x + size * float(c) / float(w - 1), y + size * float(r) / float(h - 1), middle ? size * 0.25f : 0 };
            v.uv = { float(c), float(r) };
        }
    poly.UpdateBounds();
    return poly;
}

Core::Object* AddBrushActor(EdMap& map, int32_t brush, const Geom::Vec3& origin, int32_t csgType)
{
    Core::Object* actor = map.AddActor(Name::FromCStr("Engine::Brush"), origin, false);
    if (!actor)
        return nullptr;
    MapActors::SetInt(actor, "mapBrush", brush);
    MapActors::SetInt(actor, "csgType", csgType);
    map.Brush(brush).actor = actor;
    map.Brush(brush).SetCsgOperation(csgType);
    return actor;
}

int32_t AppendBrush(EdMap& map)
{
    map.brushes.Add(RefPtr<EdBrush>(new EdBrush));
    return map.brushes.Count() - 1;
}

// RGB9E5 texels of a smooth gradient with some noise, as a bake gives.
void FillPage(Image::Bitmap& page, int32_t size, std::mt19937& rng)
{
    page.Resize(size, size, 0);
    std::uniform_int_distribution<uint32_t> noise(0, 15);
    for (int32_t y = 0; y < size; y++) {
        uint32_t* row = page.Row(y);
        for (int32_t x = 0; x < size; x++) {
            uint32_t r = uint32_t(x * 511 / std::max(size - 1, 1)), g = uint32_t(y * 511 / std::max(size - 1, 1));
            uint32_t b = 256 + noise(rng);
            row[x] = r | (g << 9) | (b << 18) | (15u << 27);
        }
    }
}

void AddLightRegions(EdMap& map, int32_t lights, std::mt19937& rng)
{
    int32_t pages = map.lightmapAtlases[0].Count();
    if (pages == 0)
        return;
    std::uniform_int_distribution<uint32_t> texel;
    for (int32_t l = 0; l < lights; l++) {
        LightmapLight light;
        light.type = l % 3;
        light.dynamicRegions.Resize(pages);
        for (int32_t p = 0; p < pages; p++) {
            const Image::Bitmap& page = map.lightmapAtlases[0][p];
            DynamicRegion region;
            region.page = p;
            int32_t w = std::min(8, page.width), h = std::min(4, page.height);
            region.rect = { (l * 8) % std::max(page.width - w + 1, 1), (l * 4) % std::max(page.height - h + 1, 1), w, h };
            region.bitmaps.Resize(map.lightmapBaseCount + 1);
            for (Image::Bitmap& bitmap : region.bitmaps) {
                bitmap.Resize(w, h, 0);
                for (int32_t y = 0; y < h; y++)
                    for (int32_t x = 0; x < w; x++)
                        bitmap.Row(y)[x] = texel(rng);
            }
            light.dynamicRegions[p].Add(std::move(region));
        }
        map.dynamicLightRecords.Add(std::move(light));
    }
}

// Two square cells side by side, four triangles and one link.
void AddNavmesh(EdNavMesh& slot)
{
    slot.bounds.minv = { 0, 0, 0 };
    slot.bounds.maxv = { 64, 32, 8 };
    slot.tileCells = 32;
    Geom::Vec3 points[6] = { { 0, 0, 0 }, { 32, 0, 0 }, { 64, 0, 0 }, { 0, 32, 0 }, { 32, 32, 0 }, { 64, 32, 0 } };
    for (const Geom::Vec3& p : points)
        slot.vertices.Add(p);
    slot.triangles.Add({ 0, 1, 4, -1, 2, 1, 0, 0 });
    slot.triangles.Add({ 0, 4, 3, 0, -1, -1, 0, 0 });
    slot.triangles.Add({ 1, 2, 5, -1, -1, 3, 0, 1 });
    slot.triangles.Add({ 1, 5, 4, 2, -1, 0, 0, 1 });
    for (int32_t c = 0; c < 2; c++) {
        NavCell cell;
        float x0 = 32.0f * float(c);
        for (const Geom::Vec3& p : { Geom::Vec3{ x0, 0, 0 }, Geom::Vec3{ x0 + 32, 0, 0 },
                                     Geom::Vec3{ x0 + 32, 32, 0 }, Geom::Vec3{ x0, 32, 0 } })
            cell.contour.Add(ContourVertex{ p.x, p.y, p.z, c == 0 && p.x == 32 ? 1 : 0 });
        cell.area = c;
        slot.cells.Add(std::move(cell));
    }
    slot.links.Add({ { 8, 8, 0 }, { 56, 24, 0 }, 2.5f, 1, 0, 3 });
}

} // namespace

void BuildSampleMap(EdMap& map)
{
    int32_t wall = map.FindOrAddMaterial(String::StringFromCStr("textures/sample/wall"));
    int32_t floor = map.FindOrAddMaterial(String::StringFromCStr("textures/sample/floor"));
    // The room: six walls facing inward.
    EdBrush& loose = map.Brush(0);
    int32_t first = loose.polys.Count();
    map.AddBoxPolys(loose, { 256, 256, 128 }, { 0, 0, 128 }, String::StringFromCStr("textures/sample/wall"), 0);
    for (int32_t i = first; i < loose.polys.Count(); i++) {
        EdPoly& poly = loose.polys[i];
        poly.Flip();
        poly.materialIndex = poly.plane.n.z > 0.5f ? floor : wall;
    }
    // Two floor tiles grouped together.
    loose.polys.Add(MakeQuad({ { -64, -64, 1 }, { -64, 0, 1 }, { 0, 0, 1 }, { 0, -64, 1 } }, floor));
    loose.polys.Add(MakeQuad({ { 0, -64, 1 }, { 0, 0, 1 }, { 64, 0, 1 }, { 64, -64, 1 } }, floor));
    loose.polys[loose.polys.Count() - 2].groupId = 0;
    loose.polys[loose.polys.Count() - 1].groupId = 0;
    loose.polys.Add(MakePatch(3, 3, 96, 96, 96, floor));
    loose.UpdateBounds();
    // A CSG brush carved out of the world, with its actor.
    int32_t csg = AppendBrush(map);
    map.AddBoxPolys(map.Brush(csg), { 32, 32, 32 }, { -128, 128, 64 }, String::StringFromCStr("textures/sample/wall"), 0);
    map.Brush(csg).UpdateBounds();
    AddBrushActor(map, csg, { -128, 128, 64 }, 5);
    Core::Object* light = map.AddActor(Name::FromCStr("Engine::Light"), { 0, 0, 200 }, false);
    if (light)
        light->flags &= ~EdMap::kSelectedBit;
}

void BuildGeneratedMap(EdMap& map, const GeneratedMapOptions& options)
{
    std::mt19937 rng(options.seed);
    std::uniform_real_distribution<float> offset(-0.25f, 0.25f);
    int32_t materialCount = 8;
    for (int32_t m = 0; m < materialCount; m++)
        map.FindOrAddMaterial(String::Printf("textures/generated/m%d", m));
    const int32_t perBrush = 256;
    int32_t made = 0;
    int32_t group = 0;
    while (made < options.polys) {
        int32_t b = AppendBrush(map);
        EdBrush& brush = map.Brush(b);
        int32_t count = std::min(perBrush, options.polys - made);
        for (int32_t i = 0; i < count; i++, made++) {
            float x = float(made % 1000) * 8.0f, y = float(made / 1000) * 8.0f, z = offset(rng);
            EdPoly poly = MakeQuad({ { x, y, z }, { x, y + 6, z }, { x + 6, y + 6, z }, { x + 6, y, z } },
                                   made % materialCount);
            if (made % 16 == 0)
                poly.groupId = group++;
            if (made % 7 == 0 && b > 3) {
                poly.linkBrush = b - 1;
                poly.linkPoly = i % perBrush;
            }
            poly.lightmapIndex = options.lightmapPages > 0 ? made % options.lightmapPages : -1;
            brush.polys.Add(std::move(poly));
        }
        if (b % 4 == 0)
            brush.polys.Add(MakePatch(3, 3, float(b) * 16.0f, -128.0f, 12.0f, b % materialCount));
        brush.UpdateBounds();
        if (b % 8 == 3)
            AddBrushActor(map, b, brush.bounds.Centre(), 2);
    }
    for (int32_t l = 0; l < 4; l++) {
        Core::Object* light = map.AddActor(Name::FromCStr("Engine::Light"), { float(l) * 64.0f, 0, 64 }, false);
        if (light)
            MapActors::SetVec3(light, "angles", { float(l) * 30.0f, 0, 0 });
    }
    int32_t bases = std::clamp(options.lightmapBases, 0, int32_t(EdMap::kMaxLightmapBases));
    map.lightmapBaseCount = options.lightmapPages > 0 ? bases : 0;
    for (int32_t b = 0; b < map.lightmapBaseCount; b++) {
        map.lightmapAtlases[b].Resize(options.lightmapPages);
        for (Image::Bitmap& page : map.lightmapAtlases[b])
            FillPage(page, options.pageSize, rng);
    }
    AddLightRegions(map, 3, rng);
    AddNavmesh(map.navmeshSlots[0]);
}
