// The web preview export's vertex cache quality beside meshoptimizer, in one
// run. Usage: MapPreviewBench
//
// Two maps are exported as .prev into memory: a 400 x 400 grid of quads
// sharing their corners, its rows in shuffled order, in four materials by
// quadrant; and MapMaker's generated map of 10^5 polygons. Every draw
// range of the file is scored by meshopt_analyzeVertexCache (a 32-entry
// FIFO) as written and after meshopt_optimizeVertexCache reorders the same
// triangles; the ACMR (misses per triangle) of all ranges together and the
// ratio ours / meshoptimizer are printed with the export time.
#include "Core/IO/MemoryStream.h"
#include "Core/Text/String.h"
#include "bench/EditorBenchModules.h"
#include "bench/LoadAverage.h"
#include "editor/map/EdMap.h"
#include "tools/MapMaker/MapScenes.h"

#include <meshoptimizer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace {

uint32_t U32(const uint8_t* at)
{
    uint32_t value;
    std::memcpy(&value, at, 4);
    return value;
}

struct Score {
    double ourMisses = 0, theirMisses = 0, triangles = 0;
};

// Walks the parts of a .prev file and scores every draw range.
void ScoreFile(const uint8_t* data, Score& score)
{
    uint32_t parts = U32(data + 8);
    const uint8_t* at = data + 12;
    for (uint32_t p = 0; p < parts; p++) {
        uint32_t vertices = U32(at);
        at += 4 + size_t(vertices) * 28;
        uint32_t indexCount = U32(at);
        const uint8_t* indices = at + 4;
        at = indices + size_t(indexCount) * 2;
        uint32_t ranges = U32(at);
        at += 4;
        for (uint32_t r = 0; r < ranges; r++, at += 16) {
            uint32_t first = U32(at + 8), count = U32(at + 12);
            std::vector<unsigned> ours(count), theirs(count);
            for (uint32_t i = 0; i < count; i++) {
                uint16_t index;
                std::memcpy(&index, indices + 2 * size_t(first + i), 2);
                ours[i] = index;
            }
            meshopt_optimizeVertexCache(theirs.data(), ours.data(), count, vertices);
            double triangles = count / 3;
            score.ourMisses += meshopt_analyzeVertexCache(ours.data(), count, vertices, 32, 0, 0).acmr * triangles;
            score.theirMisses += meshopt_analyzeVertexCache(theirs.data(), count, vertices, 32, 0, 0).acmr * triangles;
            score.triangles += triangles;
        }
    }
}

void BuildGrid(EdMap& map, int n)
{
    const char* materials[4] = { "grid/a", "grid/b", "grid/c", "grid/d" };
    std::vector<int> rows(size_t(n), 0);
    for (int y = 0; y < n; y++)
        rows[size_t(y)] = y;
    std::mt19937 rng(7);
    std::shuffle(rows.begin(), rows.end(), rng);
    for (int y : rows)
        for (int x = 0; x < n; x++) {
            Geom::Vec3 p[4] = { { float(x), float(y), 0 }, { float(x), float(y + 1), 0 },
                                { float(x + 1), float(y + 1), 0 }, { float(x + 1), float(y), 0 } };
            EdPoly poly;
            poly.Build(4, p, EdPoly::kPlaneEpsilon);
            for (EdPolyVertex& v : poly.verts)
                v.uv = { v.pos.x, v.pos.y };
            int quadrant = (x * 2 / n) + 2 * (y * 2 / n);
            poly.materialIndex = map.FindOrAddMaterial(String::StringFromCStr(materials[quadrant]));
            map.Brush(0).polys.Add(std::move(poly));
        }
}

void Measure(const char* name, EdMap& map)
{
    MemoryStream out;
    auto start = std::chrono::steady_clock::now();
    bool written = map.ExportPreview(out);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!written) {
        std::printf("%s: export failed\n", name);
        return;
    }
    Score score;
    ScoreFile(out.GetData(), score);
    double ours = score.ourMisses / score.triangles, theirs = score.theirMisses / score.triangles;
    std::printf("%s: %.0f triangles, export %.3f s, %d bytes\n", name, score.triangles, seconds, out.DataSize());
    std::printf("  ACMR ours %.4f, meshoptimizer %.4f, ratio ours/meshoptimizer %.4f\n", ours, theirs,
                ours / theirs);
}

} // namespace

int main()
{
    EditorBenchModules modules;
    {
        RefPtr<EdMap> grid(new EdMap(nullptr, nullptr));
        BuildGrid(*grid, 400);
        Measure("shuffled grid 400 x 400", *grid);
    }
    {
        RefPtr<EdMap> generated(new EdMap(nullptr, nullptr));
        GeneratedMapOptions options;
        options.polys = 100000;
        BuildGeneratedMap(*generated, options);
        Measure("generated map, 1e5 polys", *generated);
    }
    PrintLoadAverage();
    return 0;
}
