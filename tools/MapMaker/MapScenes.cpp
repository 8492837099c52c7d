/*
 * Fills an EdMap with one of two scenes: a small furnished room, or a generated stress map whose
 * size comes from its options. Both append to the map they are given, and both use brush 0 or
 * navmesh slot 0 without creating it, so the map must already have them. The generated scene makes
 * its brushes first, then lights, lightmap pages, light regions and the navmesh. One random
 * generator runs through those steps, so adding, removing or moving a draw changes everything
 * random after it.
 */
#include "tools/MapMaker/MapScenes.h"

#include "Core/Text/String.h"
#include "editor/map/EdMap.h"
#include "editor/map/MapActors.h"
#include "engine/classes/EngineClasses.h"

#include <algorithm>
#include <random>

namespace {

// BuildSampleMap casts the actor made from this name straight to Engine::Light, so the name must
// stay that class or one derived from it.
constexpr const char* kLightClass = "Engine::Light";

// The sample room, in world units: 10 x 8 x 3 with its floor at z = 0.
constexpr Geom::Vec3 kSampleRoomHalf = { 5.0f, 4.0f, 1.5f };
constexpr Geom::Vec3 kSampleRoomCentre = { 0.0f, 0.0f, 1.5f };
constexpr Geom::Vec3 kSampleLight = { -1.0f, 0.5f, 2.5f };
constexpr float kSampleLightIntensity = 6.0f;
// Inside the room by 0.4 units from the -x wall, the -y wall and the ceiling.
constexpr Geom::Vec3 kSampleCamera = { -4.6f, -3.6f, 2.6f };
// World units per pixel of the 2D views: the room with a margin in a view of
// about 450 pixels.
constexpr float kSampleViewScale = 1.0f / 32.0f;

// A quadrilateral with corners in ring order; its texture axes are fitted.
EdPoly MakeQuad(const Geom::Vec3 (&corners)[4], int32_t material)
{
    EdPoly poly;
    // The plane and vertices must exist before the texture axes can be fitted to them, and the
    // texture coordinates are computed last, from those axes.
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
    // Vertices are stored row by row, w to a row. Both w and h must be at least 2, since positions
    // divide by w - 1 and h - 1, and at least 3 for a raised vertex to exist. A 3 x 3 patch of
    // size 12 raises only vertex 4, by 3 units.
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
    // On failure the brush is left untouched and null is returned. Otherwise the actor stores the
    // brush index and the brush points back at the actor, and the CSG type is written to both;
    // keep the two sides in step.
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
    // The array holds pointers, so growing it does not move existing brushes. The returned index
    // is what actors and polygon links store.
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
            // Red rises along x and green along y, from 0 to 511, the full range of a 9-bit
            // mantissa. In a page of size 64, x = 32 gives 32 * 511 / 63 = 259. The max keeps a
            // one-texel page from dividing by zero.
            uint32_t r = uint32_t(x * 511 / std::max(size - 1, 1)), g = uint32_t(y * 511 / std::max(size - 1, 1));
            uint32_t b = 256 + noise(rng);
            // Shared exponent 15 cancels the format's bias, so a channel's value is its mantissa /
            // 512: red and green run from 0 to just under 1, and blue stays between 0.5 and about
            // 0.53.
            row[x] = r | (g << 9) | (b << 18) | (15u << 27);
        }
    }
}

void AddLightRegions(EdMap& map, int32_t lights, std::mt19937& rng)
{
    // Base 0 stands for all bases here, as they are given the same page count. Without pages there
    // is nothing for a region to lie on.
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
            // A region is at most 8 x 4 texels, cut down to fit a smaller page. The modulo wraps
            // its corner so that it stays inside: on a 64 x 64 page, lights 0, 1 and 2 start at
            // (0, 0), (8, 4) and (16, 8).
            int32_t w = std::min(8, page.width), h = std::min(4, page.height);
            region.rect = { (l * 8) % std::max(page.width - w + 1, 1), (l * 4) % std::max(page.height - h + 1, 1), w, h };
            // Sized from lightmapBaseCount, which therefore has to be set before this function
            // runs.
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
    // Points 0 to 2 run along y = 0 and 3 to 5 along y = 32. The triangles refer to them by
    // position, so the order matters.
    Geom::Vec3 points[6] = { { 0, 0, 0 }, { 32, 0, 0 }, { 64, 0, 0 }, { 0, 32, 0 }, { 32, 32, 0 }, { 64, 32, 0 } };
    for (const Geom::Vec3& p : points)
        slot.vertices.Add(p);
    slot.triangles.Add({ 0, 1, 4, -1, 2, 1, 0, 0 });
    slot.triangles.Add({ 0, 4, 3, 0, -1, -1, 0, 0 });
    slot.triangles.Add({ 1, 2, 5, -1, -1, 3, 0, 1 });
    slot.triangles.Add({ 1, 5, 4, 2, -1, 0, 0, 1 });
    for (int32_t c = 0; c < 2; c++) {
        NavCell cell;
        // Cell 0 spans x from 0 to 32 and cell 1 from 32 to 64, each contour going round from its
        // low corner.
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

void BuildSampleMap(EdMap& map, const char* doorClass)
{
    const String wallName = String::StringFromCStr("textures/sample/wall");
    int32_t wall = map.FindOrAddMaterial(wallName);
    int32_t floor = map.FindOrAddMaterial(String::StringFromCStr("textures/sample/floor"));
    // The room: six faces turned inward, tiles on the floor, bricks on the
    // walls and the ceiling.
    EdBrush& loose = map.Brush(0);
    // Brush 0 may already hold polygons; only those added from this index on are flipped and given
    // materials.
    int32_t first = loose.polys.Count();
    map.AddBoxPolys(loose, kSampleRoomHalf, kSampleRoomCentre, wallName, 0);
    for (int32_t i = first; i < loose.polys.Count(); i++) {
        EdPoly& poly = loose.polys[i];
        poly.Flip();
        // Tested after the flip, when the floor's normal points up into the room. The ceiling's
        // then points down and fails the test, so it gets the wall material like the sides.
        poly.materialIndex = poly.plane.n.z > 0.5f ? floor : wall;
    }
    loose.UpdateBounds();
    // A sliding door against the +x wall: a slab of its own brush with its
    // mover actor, closed over the wall's middle and open 1.4 units along +y.
    int32_t door = AppendBrush(map);
    EdBrush& slab = map.Brush(door);
    // The centre is at x = 4.9 and the slab is 0.16 thick, so it spans 4.82 to 4.98 and stays just
    // clear of the wall plane at 5. Half the height, 1.1, puts its bottom on the floor.
    const Geom::Vec3 doorCentre = { kSampleRoomCentre.x + kSampleRoomHalf.x - 0.1f, 0.0f, 1.1f };
    map.AddBoxPolys(slab, { 0.08f, 0.65f, 1.1f }, doorCentre, wallName, 0);
    slab.pivot = doorCentre;
    slab.UpdateBounds();
    Core::Object* doorActor = map.AddActor(Name::FromCStr(doorClass), doorCentre, false);
    // The cast below is valid only for a Mover or a class derived from it. With another class the
    // actor stays in the map, but the slab gets no actor and no keyframes.
    if (doorActor && doorActor->IsAByName(Name::FromCStr(Engine::Mover::kClassName))) {
        auto* mover = static_cast<Engine::Mover*>(doorActor);
        MapActors::SetInt(mover, "mapBrush", door);
        slab.actor = mover;
        mover->numKeyframes = 2;
        // Keyframe 0 is the closed position and matches the slab's pivot and the baked origin.
        // Keyframe 1 moves the door from y -0.65..0.65 to 0.75..2.05, clear of its closed place.
        mover->keyframes[0].origin = doorCentre;
        mover->keyframes[1].origin = doorCentre + Geom::Vec3{ 0.0f, 1.4f, 0.0f };
        mover->bakedOrigin = doorCentre;
        mover->moveTime = 1.5f;
        mover->flags &= ~EdMap::kSelectedBit;
    }
    // A light under the ceiling, and the player start on the floor facing
    // the door.
    Core::Object* light = map.AddActor(Name::FromCStr(kLightClass), kSampleLight, false);
    if (light) {
        static_cast<Engine::Light*>(light)->lightIntensity = kSampleLightIntensity;
        light->flags &= ~EdMap::kSelectedBit;
    }
    Core::Object* start = map.AddActor(Name::FromCStr(Engine::PlayerStart::kClassName),
                                       { kSampleRoomCentre.x - 3.0f, -1.5f, 1.0f }, false);
    if (start)
        start->flags &= ~EdMap::kSelectedBit;
    // The views framed on the room: the perspective camera in a corner under
    // the ceiling looking across to the door, the 2D views on its middle.
    map.settings.cameraPosition = kSampleCamera;
    // The difference of target and camera, (9.5, 4.1, -2), is the view direction: along the room
    // and slightly down.
    map.settings.cameraAngles = (Geom::Vec3{ doorCentre.x, 0.5f, 0.6f } - kSampleCamera).ToAngles();
    for (int32_t view = 1; view < 4; view++) {
        map.settings.viewStates[view].centre = kSampleRoomCentre;
        map.settings.viewStates[view].scale = kSampleViewScale;
    }
}

void BuildGeneratedMap(EdMap& map, const GeneratedMapOptions& options)
{
    std::mt19937 rng(options.seed);
    std::uniform_real_distribution<float> offset(-0.25f, 0.25f);
    const int32_t materialCount = 8;
    int32_t materials[materialCount];
    for (int32_t m = 0; m < materialCount; m++)
        materials[m] = map.FindOrAddMaterial(String::Printf("textures/generated/m%d", m));
    const int32_t perBrush = 256;
    int32_t made = 0;
    int32_t group = 0;
    // Only quads count towards options.polys; patches come on top. Zero or less makes no brushes
    // at all.
    while (made < options.polys) {
        int32_t b = AppendBrush(map);
        EdBrush& brush = map.Brush(b);
        int32_t count = std::min(perBrush, options.polys - made);
        for (int32_t i = 0; i < count; i++, made++) {
            // Quads lie in rows of 1000, 8 units apart and 6 wide, leaving gaps of 2. Quad 1003
            // starts at x = 24, y = 8. One z serves all four corners, so the quad stays flat.
            float x = float(made % 1000) * 8.0f, y = float(made / 1000) * 8.0f, z = offset(rng);
            EdPoly poly = MakeQuad({ { x, y, z }, { x, y + 6, z }, { x + 6, y + 6, z }, { x + 6, y, z } },
                                   materials[made % materialCount]);
            if (made % 16 == 0)
                poly.groupId = group++;
            // Links go to the same position in the previous brush. On a map that starts with one
            // brush, brush 4 begins at quad 768, so quad 770 (i = 2) links to polygon 2 of brush
            // 3. That polygon exists because only the last brush can hold fewer than 256 quads.
            if (made % 7 == 0 && b > 3) {
                poly.linkBrush = b - 1;
                poly.linkPoly = i % perBrush;
            }
            poly.lightmapIndex = options.lightmapPages > 0 ? made % options.lightmapPages : -1;
            brush.polys.Add(std::move(poly));
        }
        // Added after the quads, so that the polygon indices used by links still mean quads.
        if (b % 4 == 0)
            brush.polys.Add(MakePatch(3, 3, float(b) * 16.0f, -128.0f, 12.0f, materials[b % materialCount]));
        // Must follow the last polygon added, as the actor below is placed at the centre of these
        // bounds.
        brush.UpdateBounds();
        if (b % 8 == 3)
            AddBrushActor(map, b, brush.bounds.Centre(), 2);
    }
    for (int32_t l = 0; l < 4; l++) {
        Core::Object* light = map.AddActor(Name::FromCStr(kLightClass), { float(l) * 64.0f, 0, 64 }, false);
        if (light)
            MapActors::SetVec3(light, "angles", { float(l) * 30.0f, 0, 0 });
    }
    int32_t bases = std::clamp(options.lightmapBases, 0, int32_t(EdMap::kMaxLightmapBases));
    // Bases without pages would be empty, so no pages means no bases.
    map.lightmapBaseCount = options.lightmapPages > 0 ? bases : 0;
    for (int32_t b = 0; b < map.lightmapBaseCount; b++) {
        map.lightmapAtlases[b].Resize(options.lightmapPages);
        for (Image::Bitmap& page : map.lightmapAtlases[b])
            FillPage(page, options.pageSize, rng);
    }
    AddLightRegions(map, 3, rng);
    AddNavmesh(map.navmeshSlots[0]);
}
