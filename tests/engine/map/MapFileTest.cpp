/*
 * Tests MapFile as an in-memory container: the find-or-add pools, vertex buffer batches, the
 * material name table, the BSP walk, the dirty cell queue, material replacement and the memory
 * report. Each test builds its own MapFile and fills it by hand, so no test depends on another.
 * The indices handed out by the Add methods tie the arrays together, so the order of the calls
 * within a test decides the numbers it expects later.
 */
#include "engine/map/MapFile.h"

#include "engine/resources/MaterialCache.h"
#include "tests/Support/LogLines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

using namespace Engine;
using Geom::Vec2;
using Geom::Vec3;
using Geom::Vec4;

TEST(MapFile, ConstructedEmpty)
{
    MapFile map;
    EXPECT_EQ(map.magic, kMapFileMagic);
    EXPECT_EQ(map.version, 65544u);
    EXPECT_EQ(map.flags, 0u);
    EXPECT_FALSE(map.mapPackage);
    EXPECT_EQ(map.bounds.minv, (Vec3{ -1, -1, -1 }));
    EXPECT_EQ(map.bounds.maxv, (Vec3{ 1, 1, 1 }));
    // Reads far into the array, so a constructor that set just the first few factors would fail
    // here.
    EXPECT_EQ(map.scaleFactors[63], 1.0f);
    MapBrush& world = map.AddMapBrush();
    EXPECT_EQ(world.placementChanged, 1);
    // A new brush starts with a point box at the origin, unlike the map itself, which starts with
    // a cube from -1 to 1.
    EXPECT_EQ(world.bounds.maxv, (Vec3{ 0, 0, 0 }));
    EXPECT_EQ(world.renderTree->epsilon, 1e-4f);
}

TEST(MapFile, FindOrAddFoldsNegativeZeroAndNeverMatchesNan)
{
    MapFile map;
    EXPECT_EQ(map.AddVertex({ 0, 0, 0 }), 0);
    // -0.0f and 0.0f compare equal but differ in their bits, so a lookup that hashed the raw bits
    // would add a second vertex here.
    EXPECT_EQ(map.AddVertex({ -0.0f, 0, -0.0f }), 0);
    // A hit must leave the stored entry alone: the negative zero just looked up may not overwrite
    // it.
    EXPECT_FALSE(std::signbit(map.vertices[0].x));
    EXPECT_EQ(map.AddVertex({ 1, 2, 3 }), 1);
    EXPECT_EQ(map.AddVertex({ 1, 2, 3 }), 1);
    // Whichever argument is evaluated first adds the entry and the other must find it, so the
    // order does not matter.
    EXPECT_EQ(map.AddNormal({ 0, -0.0f, 1 }), map.AddNormal({ 0, 0, 1 }));
    EXPECT_EQ(map.AddTangent({ -0.0f, 1, 0, -1 }), map.AddTangent({ 0, 1, 0, -1 }));
    EXPECT_EQ(map.AddUv({ -0.0f, 0.5f }), map.AddUv({ 0, 0.5f }));
    EXPECT_EQ(map.AddPlane({ { 0, 0, 1 }, -0.0f }), map.AddPlane({ { 0, 0, 1 }, 0 }));
    EXPECT_EQ(map.tangents.count, 1);
    EXPECT_EQ(map.planes.count, 1);

    // NaN is unequal even to itself, so each add makes a new entry: the plane count goes from 1 to
    // 3.
    float nan = std::nanf("");
    int32_t first = map.AddPlane({ { nan, 0, 1 }, 0 });
    int32_t second = map.AddPlane({ { nan, 0, 1 }, 0 });
    EXPECT_NE(first, second);
    EXPECT_EQ(map.planes.count, 3);
    EXPECT_NE(map.AddVertex({ nan, 0, 0 }), map.AddVertex({ nan, 0, 0 }));

    MapPackedVertex v = { 1, 2, 3, 4, 5, 0xFF00FF00u, 0xFFFFFFFFu, 0 };
    EXPECT_EQ(map.AddPackedVertex(v), 0);
    EXPECT_EQ(map.AddPackedVertex(v), 0);
    // One differing field is enough for a new entry.
    v.colour2 = 1;
    EXPECT_EQ(map.AddPackedVertex(v), 1);
}

TEST(MapFile, VertexBatches)
{
    MapFile map;
    // The current count goes into the first field, so each vertex differs from those already added
    // and n calls add exactly n entries.
    auto addVertices = [&](int32_t n) {
        for (int32_t i = 0; i < n; i++)
            map.AddPackedVertex({ uint32_t(map.packedVertices.count), 0, 0, 0, 0, 0, 0, 0 });
    };
    // The return value is the index of the vertex buffer the batch will go into.
    EXPECT_EQ(map.ReserveVertexBatch(2), 0);
    addVertices(2);
    // Too many for one poly: refused, nothing changes.
    EXPECT_EQ(map.ReserveVertexBatch(65536), -1);
    EXPECT_EQ(map.vertexBufferSizes.count, 0);
    // 2 + 65535 > 65536: a new buffer starts.
    EXPECT_EQ(map.ReserveVertexBatch(65535), 1);
    EXPECT_EQ(map.vertexBufferSizes.count, 1);
    EXPECT_EQ(map.vertexBufferSizes[0], 2u);
    // Starting a buffer empties the lookup. Otherwise a poly in buffer 1 could be given the index
    // of an equal vertex in buffer 0.
    EXPECT_EQ(map.packedVertexMap.Count(), 0);
    // A vertex of the old buffer is no longer shared.
    EXPECT_EQ(map.AddPackedVertex({ 0, 0, 0, 0, 0, 0, 0, 0 }), 2);
    // With the vertex just added, these fill the buffer to exactly 65536. Reserving 0 more still
    // fits, while reserving 1 more moves on to buffer 2.
    addVertices(65535);
    EXPECT_EQ(map.ReserveVertexBatch(0), 1);
    EXPECT_EQ(map.ReserveVertexBatch(1), 2);
    // Buffer 2 has no vertices yet, so finishing records no size for it. Once three are added, the
    // next call records 3.
    map.FinishVertexBatches();
    EXPECT_EQ(map.vertexBufferSizes.count, 2);
    EXPECT_EQ(map.vertexBufferSizes[1], 65536u);
    addVertices(3);
    map.FinishVertexBatches();
    EXPECT_EQ(map.vertexBufferSizes.count, 3);
    EXPECT_EQ(map.vertexBufferSizes[2], 3u);
}

TEST(MapFile, MaterialNameLimit)
{
    MapFile map;
    char name[32];
    for (int32_t i = 0; i < kMapMaxMaterialNames; i++) {
        std::snprintf(name, sizeof name, "m%d", i);
        ASSERT_EQ(map.AddMaterialName(String::StringFromCStr(name)), i);
    }
    // A refused name must leave both arrays at the same length, since a material is found by the
    // index of its name.
    EXPECT_EQ(map.AddMaterialName(String::StringFromCStr("one too many")), -1);
    EXPECT_EQ(map.materialNames.count, kMapMaxMaterialNames);
    EXPECT_EQ(map.materials.count, kMapMaxMaterialNames);
    // A full table still answers for names it holds; only a new name is refused.
    EXPECT_EQ(map.AddMaterialName(String::StringFromCStr("m7")), 7);
}

TEST(MapFile, FindLeaf)
{
    MapFile map;
    EXPECT_EQ(map.FindLeaf({ 0, 0, 0 }), -1);
    int32_t plane = map.AddPlane({ { 1, 0, 0 }, -2 });  // x = 2
    // The second and third fields are the front and back child, the fourth the leaf; 0xFFFFFFFF
    // stands for none.
    map.bspNodes.Add({ 0xFFFFFFFFu, 1, 2, 0xFFFFFFFFu, uint32_t(plane) });
    map.bspNodes.Add({ 0, 0, 0, 5, 0 });                           // front: leaf 5
    map.bspNodes.Add({ 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, uint32_t(plane) });  // back: walks off
    struct Case { Vec3 p; int32_t leaf; };
    // A point on the plane counts as in front: x = 2 gives 2 - 2 = 0 and reaches leaf 5. x = 1
    // gives -1 and goes to node 2, which has neither leaf nor children.
    for (const Case& c : { Case{ { 2, 0, 0 }, 5 }, { { 3, 0, 0 }, 5 }, { { 1, 0, 0 }, -1 } })
        EXPECT_EQ(map.FindLeaf(c.p), c.leaf) << c.p.x;
    // A loop in a damaged tree ends as a miss.
    map.bspNodes[1] = { 0, 0, 0, 0xFFFFFFFFu, uint32_t(plane) };
    // The root sends x = 3 to node 1, whose children both lead back to the root, so the walk needs
    // a bound to return at all.
    EXPECT_EQ(map.FindLeaf({ 3, 0, 0 }), -1);
}

TEST(MapFile, MarkCellDirtyQueuesOnce)
{
    MapFile map;
    map.lightmapCells.Resize(64);
    // The test needs every flag to start at 0 and sets them itself, whatever Resize leaves in new
    // cells.
    for (MapLightmapCell& cell : map.lightmapCells)
        cell.queued = 0;
    map.MarkCellDirty(3);
    map.MarkCellDirty(3);
    EXPECT_EQ(map.dirtyCells.count, 1);
    // The threads race for the same cells, so checking the flag and appending to the queue must
    // both hold up under concurrent calls.
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < 4; t++)
        threads.emplace_back([&] {
            for (int32_t c = 0; c < 64; c++)
                map.MarkCellDirty(c);
        });
    for (std::thread& thread : threads)
        thread.join();
    // 256 calls on 64 cells: cell 3 was queued before, and the other 63 join it once each.
    EXPECT_EQ(map.dirtyCells.count, 64);
}

TEST(MapFile, ReplaceBrushMaterialChangesOnlyPolysCompiledWithTheOldName)
{
    MapFile map;
    MaterialCache cache;
    RefPtr<Material> missing(new Material());
    missing->name = String::StringFromCStr(MaterialCache::kMissingMaterial);
    missing->surfaceFlags = 0x20;
    cache.Insert(missing.Get());
    int32_t stone = map.AddMaterialName(String::StringFromCStr("stone"));
    int32_t wood = map.AddMaterialName(String::StringFromCStr("wood"));
    // Polys alternate stone, wood, stone, wood. compiledPolyMaterials runs parallel to polys and
    // keeps the name index each poly was compiled with.
    for (int32_t p = 0; p < 4; p++) {
        MapPoly poly = {};
        poly.material = uint16_t(p % 2 ? wood : stone);
        map.polys.Add(poly);
        map.compiledPolyMaterials.Add(poly.material);
    }
    // Brush 0 takes no polys. Brush 1 covers polys 1 to 3, so poly 2 is its only stone one.
    map.AddMapBrush();
    MapBrush& brush = map.AddMapBrush();
    brush.firstPoly = 1;
    brush.polyCount = 3;
    // A dummy entry, so that the check for 0 below can tell that the replacement emptied the
    // batches.
    map.batchArrays[0].Add(1);
    // Without a device linking fails, but the material counts as linked.
    MaterialLinkContext linkContext;
    MaterialLinkContext* context = &linkContext;

    // Brush 2 does not exist and no material is called "glass", so both calls must fail.
    EXPECT_FALSE(map.ReplaceBrushMaterial(2, String::StringFromCStr("stone"), String::StringFromCStr("x"), context, &cache));
    EXPECT_FALSE(map.ReplaceBrushMaterial(1, String::StringFromCStr("glass"), String::StringFromCStr("x"), context, &cache));
    EXPECT_TRUE(map.ReplaceBrushMaterial(1, String::StringFromCStr("stone"), String::StringFromCStr("metal"), context, &cache));
    // This only shows that the name exists. Poly 2 below proves its index is 2, right after stone
    // and wood, so the refused calls added no "x".
    int32_t metal = map.materialNameMap.FindValue(String::StringFromCStr("metal")) ? 2 : -1;
    ASSERT_EQ(metal, 2);
    // Poly 0 is outside the brush, 1 and 3 were wood.
    EXPECT_EQ(map.polys[0].material, stone);
    EXPECT_EQ(map.polys[1].material, wood);
    EXPECT_EQ(map.polys[2].material, metal);
    EXPECT_EQ(map.polys[3].material, wood);
    EXPECT_EQ(map.batchArrays[0].count, 0);
    ASSERT_NE(map.materials[metal], nullptr);
    // A name no file defined copies the definition of "*missing_material".
    EXPECT_EQ(map.materials[metal]->surfaceFlags, 0x20u);
    EXPECT_TRUE(map.materials[metal]->resolved);
    EXPECT_TRUE(cache.changed);
    // Matching goes by the compiled material, so a second replacement of
    // "stone" reaches the poly already changed to metal.
    EXPECT_TRUE(map.ReplaceBrushMaterial(1, String::StringFromCStr("stone"), String::StringFromCStr("gold"), nullptr, &cache));
    EXPECT_EQ(map.polys[2].material, 3);
    EXPECT_EQ(map.polys[1].material, wood);
    // Without a link context the material still reaches the cache but stays unresolved, unlike
    // metal above.
    EXPECT_FALSE(cache.FindMaterialExact(String::StringFromCStr("gold"))->resolved);
}

TEST(MapFile, PrintMemoryUsage)
{
    MapFile map;
    // Only capacity is set and the arrays stay empty, because the report counts reserved memory,
    // not used elements.
    map.vertices.SetCapacity(100000);   // 1,200,000 bytes
    map.lightmapBytes.SetCapacity(2048 * 1024);
    map.navMeshes.Resize(1);
    map.navMeshes[0].links.SetCapacity(1024);  // 40 kB
    LogLines log;
    map.PrintMemoryUsage();
    ASSERT_EQ(log.lines.size(), 7u);
    // Each line carries a time stamp before the text.
    auto figure = [&](size_t line, const char* label) {
        size_t at = log.lines[line].find(label);
        // Stays at the largest unsigned value if the label or its number is not found, so the
        // comparisons for equality below fail.
        unsigned kb = ~0u;
        if (at != std::string::npos)
            std::sscanf(log.lines[line].c_str() + at + std::strlen(label), ": %u kB", &kb);
        return kb;
    };
    EXPECT_NE(log.lines[0].find("map file static array memory usage:"), std::string::npos);
    // Figures are rounded down to whole kB. 1,200,260 / 1024 gives 1172, while the vertices alone
    // would give 1171, so the check also sees the overhead.
    unsigned geometry = figure(1, "map geometry");
    unsigned bsp = figure(2, "bsp, portals, leafs and zones");
    unsigned cells = figure(3, "dynamic lightmap cells");
    unsigned lightmaps = figure(4, "lightmap data");
    unsigned navigation = figure(5, "navmesh data");
    unsigned total = figure(6, "total");
    // Every array adds its overhead: 20 bytes while empty.
    EXPECT_EQ(geometry, (1200000u + 13 * 20) / 1024);
    EXPECT_EQ(bsp, 0u);
    EXPECT_EQ(cells, 0u);
    EXPECT_EQ(lightmaps, 2048u);
    EXPECT_EQ(navigation, 40u);
    // Only a lower bound, since each group is rounded down by itself and the lost remainders may
    // show up in the total.
    EXPECT_GE(total, geometry + lightmaps + navigation);
}
