// Polygon operations beside their peers: convex fragments of random concave
// polygons (CGAL's approximate convex partition), clipping rate (no peer),
// and the vertex cache order of large meshes (meshoptimizer). Usage:
// PolyOpsBench [polygon count] (default 100000).
#include "bench/LoadAverage.h"
#include "Core/Core.h"
#include "editor/edpoly/EdPoly.h"
#include "editor/mesh/TriangleOrder.h"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Partition_traits_2.h>
#include <CGAL/partition_2.h>
#include <meshoptimizer.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <list>
#include <random>
#include <vector>

using Geom::Vec3;

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Traits = CGAL::Partition_traits_2<Kernel>;

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Star-shaped (simple, mostly concave) polygons, clockwise seen from +z.
std::vector<std::vector<Vec3>> RandomPolygons(int count, std::mt19937& rng)
{
    std::uniform_real_distribution<float> radius(1.0f, 10.0f), jitter(0.0f, 1.0f);
    std::vector<std::vector<Vec3>> out(count);
    for (std::vector<Vec3>& points : out) {
        // The remainder is 0 to 56, which gives 8 to 64 vertices.
        int n = 8 + int(rng() % 57);
        for (int i = 0; i < n; i++) {
            // The minus sign makes the order clockwise. Vertex i stays within the first 0.8 of its
            // slot, so neighbours are at least 0.2 of a slot apart and the angles never cross:
            // with 8 vertices a slot is 45 degrees and the smallest gap 9. That keeps the polygon
            // simple whatever the radii.
            float angle = -6.2831853f * (float(i) + 0.8f * jitter(rng)) / float(n);
            float r = radius(rng);
            points.push_back({ r * std::cos(angle), r * std::sin(angle), 0.0f });
        }
    }
    return out;
}

void BenchFragments(const std::vector<std::vector<Vec3>>& polygons)
{
    // Built before the clock starts, so the time covers Tessellate alone; the conversion to CGAL's
    // points is likewise left out of its time.
    std::vector<EdPoly> polys(polygons.size());
    for (size_t i = 0; i < polygons.size(); i++)
        polys[i].Build(int32_t(polygons[i].size()), polygons[i].data(), EdPoly::kPlaneEpsilon);
    auto start = std::chrono::steady_clock::now();
    long ours = 0;
    for (EdPoly& poly : polys)
        ours += poly.Tessellate().Count();
    double oursSeconds = Seconds(start);

    std::vector<std::vector<Traits::Point_2>> rings(polygons.size());
    // k is tested before it is decremented, so the body sees size - 1 down to 0 and never a
    // wrapped unsigned value.
    for (size_t i = 0; i < polygons.size(); i++)
        for (size_t k = polygons[i].size(); k-- > 0;)   // counter-clockwise for CGAL
            rings[i].push_back(Traits::Point_2(polygons[i][k].x, polygons[i][k].y));
    start = std::chrono::steady_clock::now();
    long theirs = 0;
    // The list of parts is made and released inside the timing, once for each ring.
    for (const auto& ring : rings) {
        std::list<Traits::Polygon_2> parts;
        CGAL::approx_convex_partition_2(ring.begin(), ring.end(), std::back_inserter(parts));
        theirs += long(parts.size());
    }
    double theirSeconds = Seconds(start);
    double n = double(polygons.size());
    std::printf("fragments: %zu polygons (8-64 vertices)\n", polygons.size());
    std::printf("  ours  %.3f s, %.3f fragments per polygon\n", oursSeconds, ours / n);
    std::printf("  CGAL  %.3f s, %.3f fragments per polygon\n", theirSeconds, theirs / n);
    std::printf("  time ratio ours/CGAL %.3f, fragment ratio %.3f\n", oursSeconds / theirSeconds,
                double(ours) / double(theirs));
}

void BenchClipping(const std::vector<std::vector<Vec3>>& polygons, std::mt19937& rng)
{
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f), offset(-6.0f, 6.0f);
    std::vector<EdPoly> polys(polygons.size());
    std::vector<Geom::Plane3> planes(polygons.size());
    for (size_t i = 0; i < polygons.size(); i++) {
        polys[i].Build(int32_t(polygons[i].size()), polygons[i].data(), EdPoly::kPlaneEpsilon);
        // With z at 0 the plane stands upright on the polygons' own plane and can cut them along a
        // line. Braces evaluate left to right, so the order of the random draws is fixed.
        planes[i] = { Vec3{ unit(rng), unit(rng), 0 }.NormalizedSafe(), offset(rng) };
    }
    // The polygons are unrelated and overlap, so a grid shared by all of them
    // would only measure its ever longer cell chains; each clip gets none.
    auto start = std::chrono::steady_clock::now();
    long changed = 0;
    for (size_t i = 0; i < polys.size(); i++)
        changed += polys[i].ClipByPlane(planes[i], nullptr, EdPoly::kPlaneEpsilon);
    double seconds = Seconds(start);
    std::printf("clipping: %.0f clips per second (%ld of %zu changed, no grid)\n", polys.size() / seconds, changed,
                polys.size());
}

// Misses of a least-recently-used cache of 32 entries.
long CacheMisses(const std::vector<unsigned>& indices)
{
    // Most recently used first. For 0, 1, 2, 2, 1, 3 the misses are 0, 1, 2 and 3, the second 2
    // and 1 are hits, and the cache ends as 3, 1, 2, 0: 4 misses for two triangles.
    std::vector<int64_t> cache;
    long misses = 0;
    for (unsigned v : indices) {
        auto found = std::find(cache.begin(), cache.end(), int64_t(v));
        if (found != cache.end())
            cache.erase(found);
        else
            misses++;
        // A hit was erased above and goes back in at the front, so the last entry is the one
        // unused for longest and is dropped when a 33rd comes in.
        cache.insert(cache.begin(), v);
        if (cache.size() > 32)
            cache.pop_back();
    }
    return misses;
}

void ReportOrder(const char* name, const std::vector<unsigned>& indices, size_t vertexCount)
{
    std::vector<unsigned> ours = indices, theirs(indices.size());
    Array<int32_t> list;
    for (unsigned i : indices)
        list.Add(int32_t(i));
    // The list was filled before the clock starts and is reordered in place; it is copied out
    // after the clock stops. meshoptimizer writes to a vector of its own, so both start from the
    // same `indices`.
    auto start = std::chrono::steady_clock::now();
    OptimizeTriangleOrder(list, int32_t(vertexCount));
    double oursSeconds = Seconds(start);
    ours.assign(list.begin(), list.end());
    start = std::chrono::steady_clock::now();
    meshopt_optimizeVertexCache(theirs.data(), indices.data(), indices.size(), vertexCount);
    double theirSeconds = Seconds(start);
    double triangles = double(indices.size() / 3);
    long oursMisses = CacheMisses(ours), theirMisses = CacheMisses(theirs);
    std::printf("triangle order, %s: %.0f triangles, %zu vertices\n", name, triangles, vertexCount);
    // ACMR is misses per triangle, ATVR misses per vertex. An ATVR of 1 means that each vertex was
    // loaded once; for the grids below, with 1,002,528 triangles and 502,681 vertices, that is an
    // ACMR of about 0.501.
    std::printf("  ours         %.3f s per 1e6 triangles, ACMR %.4f, ATVR %.4f\n", oursSeconds * 1e6 / triangles,
                oursMisses / triangles, double(oursMisses) / double(vertexCount));
    std::printf("  meshoptimizer %.3f s per 1e6 triangles, ACMR %.4f, ATVR %.4f\n", theirSeconds * 1e6 / triangles,
                theirMisses / triangles, double(theirMisses) / double(vertexCount));
    std::printf("  ratios ours/meshoptimizer: time %.3f, ACMR %.4f\n", oursSeconds / theirSeconds,
                double(oursMisses) / double(theirMisses));
}

void BenchOrder(std::mt19937& rng)
{
    // A 1e6-triangle grid, its rows of quads in shuffled order.
    const int n = 708;
    std::vector<unsigned> grid;
    std::vector<int> rows(n);
    for (int y = 0; y < n; y++)
        rows[y] = y;
    // Quads keep their order within a row, but rows that share vertices end up far apart.
    std::shuffle(rows.begin(), rows.end(), rng);
    for (int y : rows)
        for (int x = 0; x < n; x++) {
            // A line has n + 1 = 709 vertices. The quad at x 0, y 1 has a 709, b 710, c 1418 and d
            // 1419, giving triangles 709, 1418, 710 and 710, 1418, 1419.
            unsigned a = unsigned(y * (n + 1) + x), b = a + 1, c = a + n + 1, d = c + 1;
            grid.insert(grid.end(), { a, c, b, b, c, d });
        }
    ReportOrder("grid, shuffled rows", grid, size_t(n + 1) * (n + 1));


    // The same grid in row order, as exporters usually write it.
    std::vector<unsigned> rowOrder;
    // A line of 709 vertices far exceeds the 32 entries of CacheMisses, so inner lines would miss
    // again in the next row: about 1,418 misses for a row's 1,416 triangles before any reordering.
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++) {
            unsigned a = unsigned(y * (n + 1) + x), b = a + 1, c = a + n + 1, d = c + 1;
            rowOrder.insert(rowOrder.end(), { a, c, b, b, c, d });
        }
    ReportOrder("grid in row order", rowOrder, size_t(n + 1) * (n + 1));
}

} // namespace

int main(int argc, char** argv)
{
    Core::Init(nullptr);
    // atoi gives 0 for text that isn't a number, which falls back to the default like a negative
    // count.
    int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    if (count <= 0)
        count = 100000;
    // The fixed seed repeats the same inputs from run to run. The benchmarks draw from this one
    // generator in turn, so another polygon count also changes the planes and the row shuffle.
    std::mt19937 rng(2024);
    std::vector<std::vector<Vec3>> polygons = RandomPolygons(count, rng);
    BenchFragments(polygons);
    BenchClipping(polygons, rng);
    BenchOrder(rng);
    PrintLoadAverage();
    Core::Shutdown();
    return 0;
}
