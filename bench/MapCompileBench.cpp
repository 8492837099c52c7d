// The compiled-map export of generated maps: compile time at levels 0, 9
// and 11; the file size at 9 and 11 beside zlib's compress2 at level 9 on
// the same uncompressed body; the vertex-cache misses per triangle (ACMR,
// 32-entry cache, measured by meshoptimizer) of every compiled polygon's
// triangles beside meshoptimizer's own order of the same triangles; and the
// share of visibility sets stored once for several users (the map's BSP
// is built first with full visibility).
// Two kinds of map: MapMaker's generated maps (many small polygons in many
// brushes, no BSP) and grids of rooms cut into the solid world by CSG
// subtract brushes, joined by corridors, with their BSP built with full
// visibility, for the visibility sets.
// Usage: MapCompileBench [polygon counts...] (default 2000 20000); the room
// grids are 4 x 4 and 8 x 8.
#include "bench/EditorBenchModules.h"
#include "bench/LoadAverage.h"
#include "Core/Diag/Log.h"
#include "Core/IO/MemoryStream.h"
#include "editor/map/EdMap.h"
#include "engine/map/MapFile.h"
#include "tools/MapMaker/MapScenes.h"

#include <meshoptimizer.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

std::string g_mergedLine;

void CatchMergeLine(int32_t, const String& message)
{
    if (std::strstr(message.CStr(), "pvs sets merged"))
        g_mergedLine = message.CStr();
}

struct Export {
    std::vector<uint8_t> bytes;
    double seconds = 0;
};

Export Run(EdMap& map, uint8_t level)
{
    MemoryStream stream;
    auto start = std::chrono::steady_clock::now();
    map.ExportCompiledMap(&stream, level);
    Export out;
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out.bytes.assign(stream.GetData(), stream.GetData() + stream.DataSize());
    return out;
}

// The triangles and polygons of a stored body: the counted fixed-size
// arrays in front of them are skipped by their record sizes.
bool ReadTriangles(const std::vector<uint8_t>& body, std::vector<Engine::MapTriangle>& triangles,
                   std::vector<Engine::MapPoly>& polys)
{
    size_t at = 0;
    auto count = [&](uint32_t& n) {
        if (at + 4 > body.size())
            return false;
        std::memcpy(&n, &body[at], 4);
        at += 4;
        return true;
    };
    const size_t skipped[] = { 12, 12, 16, 8, 16, 4, 32, 4, 4 };
    for (size_t size : skipped) {
        uint32_t n;
        if (!count(n) || at + size_t(n) * size > body.size())
            return false;
        at += size_t(n) * size;
    }
    uint32_t n;
    if (!count(n) || at + size_t(n) * sizeof(Engine::MapTriangle) > body.size())
        return false;
    triangles.resize(n);
    std::memcpy(triangles.data(), &body[at], size_t(n) * sizeof(Engine::MapTriangle));
    at += size_t(n) * sizeof(Engine::MapTriangle);
    if (!count(n) || at + size_t(n) * sizeof(Engine::MapPoly) > body.size())
        return false;
    polys.resize(n);
    std::memcpy(polys.data(), &body[at], size_t(n) * sizeof(Engine::MapPoly));
    return true;
}

// Misses per triangle over all compiled polygons, each polygon's vertices
// numbered locally: as compiled, and in meshoptimizer's order.
void MeasureAcmr(const std::vector<Engine::MapTriangle>& triangles, const std::vector<Engine::MapPoly>& polys,
                 double& ours, double& peer)
{
    double oursMisses = 0, peerMisses = 0, total = 0;
    for (const Engine::MapPoly& poly : polys) {
        if (poly.triangleCount == 0)
            continue;
        std::unordered_map<uint32_t, unsigned> local;
        std::vector<unsigned> indices;
        for (uint32_t t = poly.firstTriangle; t < poly.firstTriangle + poly.triangleCount; t++)
            for (uint32_t v : { triangles[t].a, triangles[t].b, triangles[t].c })
                indices.push_back(local.emplace(v, unsigned(local.size())).first->second);
        size_t vertexCount = local.size();
        meshopt_VertexCacheStatistics a =
            meshopt_analyzeVertexCache(indices.data(), indices.size(), vertexCount, 32, 0, 0);
        std::vector<unsigned> ordered(indices.size());
        meshopt_optimizeVertexCache(ordered.data(), indices.data(), indices.size(), vertexCount);
        meshopt_VertexCacheStatistics b =
            meshopt_analyzeVertexCache(ordered.data(), ordered.size(), vertexCount, 32, 0, 0);
        double count = double(poly.triangleCount);
        oursMisses += a.acmr * count;
        peerMisses += b.acmr * count;
        total += count;
    }
    ours = total > 0 ? oursMisses / total : 0;
    peer = total > 0 ? peerMisses / total : 0;
}

// Subtracts the box lo..hi from the solid world as the editor's CSG
// subtract action does, its faces structural.
void CutBox(EdMap& map, const Geom::Vec3& lo, const Geom::Vec3& hi)
{
    EdBrush scratch;
    map.AddBoxPolys(scratch, (hi - lo) * 0.5f, (lo + hi) * 0.5f, String::StringFromCStr("rock"), EdPoly::Structural);
    map.ClearPolySelection();
    map.BeginUndoGroup(String::StringFromCStr("Add poly"));
    int32_t first = map.Brush(0).polys.Count();
    for (const EdPoly& poly : scratch.polys)
        map.AddPoly(0, poly, false);
    map.EndUndoGroup();
    for (int32_t p = first; p < map.Brush(0).polys.Count(); p++)
        map.SelectPoly(0, p, false);
    map.MakeCsgBrush(true, 5, map.selection, -1, false, 1, false, false);
}

// side x side rooms of 128 x 128 x 96 with 32-unit corridors between
// neighbours, and a pillar in every room.
void BuildRoomGrid(EdMap& map, int32_t side)
{
    for (int32_t i = 0; i < side; i++) {
        for (int32_t j = 0; j < side; j++) {
            float x = float(i) * 192, y = float(j) * 192;
            CutBox(map, { x, y, 0 }, { x + 128, y + 128, 96 });
            if (i + 1 < side)
                CutBox(map, { x + 128, y + 48, 0 }, { x + 192, y + 80, 64 });
            if (j + 1 < side)
                CutBox(map, { x + 48, y + 128, 0 }, { x + 80, y + 192, 64 });
        }
    }
}

void Measure(RefPtr<EdMap> map, const char* title)
{
    auto bspStart = std::chrono::steady_clock::now();
    map->BuildBsp(true, false, false);
    double bspSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - bspStart).count();
    std::printf("%s: %d brushes; BSP %d leafs, %d vis portals (%.1f ms, not counted)\n", title,
                map->brushes.Count(), map->world.leafs.Count(), map->world.visPortals.Count(), bspSeconds * 1e3);
    g_mergedLine.clear();

    Export plain = Run(*map, 0);
    Export nine = Run(*map, 9);
    Export eleven = Run(*map, 11);
    std::printf("  compile and write: level 0 %.1f ms, level 9 %.1f ms, level 11 %.1f ms\n", plain.seconds * 1e3,
                nine.seconds * 1e3, eleven.seconds * 1e3);

    std::vector<uint8_t> body(plain.bytes.begin() + 16, plain.bytes.end());
    uLongf zlibSize = compressBound(uLong(body.size()));
    std::vector<uint8_t> packed(zlibSize);
    auto start = std::chrono::steady_clock::now();
    compress2(packed.data(), &zlibSize, body.data(), uLong(body.size()), 9);
    double zlibSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double zlibBytes = double(zlibSize) + 16;
    std::printf("  size: stored %zu, level 9 %zu, level 11 %zu, zlib 9 %.0f bytes (%.1f ms)\n", plain.bytes.size(),
                nine.bytes.size(), eleven.bytes.size(), zlibBytes, zlibSeconds * 1e3);
    std::printf("  level 11 / zlib 9 = %.4f (goal <= 0.97), level 9 / zlib 9 = %.4f\n",
                double(eleven.bytes.size()) / zlibBytes, double(nine.bytes.size()) / zlibBytes);

    std::vector<Engine::MapTriangle> triangles;
    std::vector<Engine::MapPoly> polys;
    if (ReadTriangles(body, triangles, polys)) {
        double ours = 0, peer = 0;
        MeasureAcmr(triangles, polys, ours, peer);
        std::printf("  ACMR over %zu polygons, %zu triangles: ours %.4f, meshoptimizer %.4f, ratio %.4f "
                    "(goal <= 1.05)\n",
                    polys.size(), triangles.size(), ours, peer, peer > 0 ? ours / peer : 0.0);
    } else {
        std::printf("  the stored body could not be read\n");
    }
    std::printf("  visibility sets: %s\n", g_mergedLine.empty() ? "none" : g_mergedLine.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    EditorBenchModules modules;
    Log::Callback callback = Log::Callback::FromFunctionPointer(&CatchMergeLine);
    Log::AddCallback(callback);
    std::vector<int32_t> counts;
    for (int i = 1; i < argc; i++)
        counts.push_back(std::atoi(argv[i]));
    if (counts.empty())
        counts = { 2000, 20000 };
    PrintLoadAverage();
    for (int32_t count : counts) {
        RefPtr<EdMap> map(new EdMap(nullptr, nullptr));
        GeneratedMapOptions options;
        options.polys = count;
        BuildGeneratedMap(*map, options);
        std::string title = "generated map of " + std::to_string(count) + " polygons";
        Measure(map, title.c_str());
    }
    for (int32_t side : { 4, 8 }) {
        RefPtr<EdMap> map(new EdMap(nullptr, nullptr));
        BuildRoomGrid(*map, side);
        std::string title = std::to_string(side) + " x " + std::to_string(side) + " rooms";
        Measure(map, title.c_str());
    }
    PrintLoadAverage();
    Log::RemoveCallback(callback);
    return 0;
}
