// Saving a compiled map: a generated map of one million triangles and 64 MiB
// of lightmaps saved at level 6 with N job workers, beside zlib's compress2
// at level 6 on the body's uncompressed bytes (the arrays and the filtered
// lightmaps), single-threaded, in the same run. pigz -6 -z -p N on the same
// bytes is printed as context only: it splits one stream over N threads,
// while the map file compresses the arrays as one stream and only the
// lightmap chunks in parallel. The load job (inverse filter and dynamic
// cells) is timed on 1 and on N workers. Each figure is the median of the
// rounds; the load average is printed with the table.
//
// usage: CmapBench [workers (default 4)] [rounds (default 3)]
#include "Core/Core.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Threads/JobSystem.h"
#include "Image/Color.h"
#include "Image/ImageModule.h"
#include "engine/map/MapFile.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace Engine;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int32_t kTriangles = 1000000;
constexpr int32_t kTrianglesPerPoly = 64;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A terrain-like grid: two triangles per cell, one packed vertex per grid
// point, polys of 64 triangles in vertex buffers of at most 65536 vertices.
void FillGeometry(MapFile& map)
{
    const int32_t side = int32_t(std::sqrt(double(kTriangles) / 2.0)) + 1;
    for (int32_t y = 0; y <= side; y++) {
        for (int32_t x = 0; x <= side; x++) {
            float h = 4.0f * std::sin(float(x) * 0.05f) * std::cos(float(y) * 0.07f);
            map.vertices.Add({ float(x), float(y), h });
            map.uvs.Add({ float(x) / float(side), float(y) / float(side) });
            uint32_t i = uint32_t(map.vertices.count - 1);
            map.packedVertices.Add({ i, 0, 0, i, i, 0xFF808080u, 0xFFFFFFFFu, 0 });
            map.secondaryUvIndices.Add(i);
        }
    }
    map.normals.Add({ 0, 0, 1 });
    map.tangents.Add({ 1, 0, 0, 1 });
    map.planes.Add({ { 0, 0, 1 }, 0 });
    map.vertexBufferSizes.Add(uint32_t(map.packedVertices.count));
    int32_t stride = side + 1;
    for (int32_t t = 0; t < kTriangles; t++) {
        int32_t cell = t / 2;
        int32_t x = cell % side, y = cell / side;
        uint32_t a = uint32_t(y * stride + x), b = a + 1, c = a + uint32_t(stride), d = c + 1;
        if (t % 2 == 0)
            map.triangles.Add({ a, b, c, uint32_t(t / kTrianglesPerPoly), 0 });
        else
            map.triangles.Add({ b, d, c, uint32_t(t / kTrianglesPerPoly), 0 });
    }
    for (int32_t p = 0; p * kTrianglesPerPoly < kTriangles; p++) {
        MapPoly poly = {};
        poly.firstTriangle = uint32_t(p * kTrianglesPerPoly);
        poly.triangleCount = uint16_t(std::min(kTrianglesPerPoly, kTriangles - p * kTrianglesPerPoly));
        poly.material = uint16_t(p % 40);
        poly.lightmapPage = uint16_t(p % 7);
        poly.flags = kPolyFlagLightmapped;
        poly.bounds.AddPoint({ 0, 0, 0 });
        map.polys.Add(poly);
    }
    for (int32_t m = 0; m < 40; m++)
        map.AddMaterialName(String::Printf("textures/terrain/ground_%02d", m));
    MapBrush& world = map.AddMapBrush();
    world.polyCount = uint32_t(map.polys.count);
}

// 64 MiB of pages holding what a bake gives: smooth light with a little
// noise as RGB9E5 words, and smooth directions.
void FillLightmaps(MapFile& map)
{
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> noise(-0.01f, 0.01f);
    const uint32_t sizes[7][2] = { { 1024, 1024 }, { 1024, 1024 }, { 1024, 1024 }, { 1024, 1024 },
                                   { 1024, 1024 }, { 1024, 1024 }, { 512, 819 } };
    for (const auto& size : sizes) {
        MapLightmapPage page;
        page.width = size[0];
        page.height = size[1];
        page.kind = 1;
        page.offset = uint32_t(map.lightmapBytes.count);
        uint32_t texels = page.width * page.height;
        page.layerSize[0] = texels * 4;
        page.layerSize[1] = texels * 4;
        page.layerSize[2] = (texels * 2 + 3) & ~3u;
        map.lightmapBytes.Resize(int32_t(page.offset + page.layerSize[0] + page.layerSize[1] + page.layerSize[2]));
        uint8_t* at = map.lightmapBytes.data + page.offset;
        for (int32_t layer = 0; layer < 2; layer++) {
            for (uint32_t y = 0; y < page.height; y++) {
                for (uint32_t x = 0; x < page.width; x++) {
                    float light = 0.5f + 0.4f * std::sin(float(x) * 0.02f + float(layer)) * std::cos(float(y) * 0.015f);
                    uint32_t word = Image::EncodeRgb9e5(light + noise(rng), light * 0.9f + noise(rng), light * 0.7f);
                    std::memcpy(at, &word, 4);
                    at += 4;
                }
            }
        }
        for (uint32_t t = 0; t < texels; t++) {
            *at++ = uint8_t(128 + 100 * std::sin(float(t % page.width) * 0.01f));
            *at++ = uint8_t(128 + 100 * std::cos(float(t / page.width) * 0.01f));
        }
        map.lightmapPages.Add(page);
    }
    map.lightmapBytesUncompressed = map.lightmapBytesTotal = uint32_t(map.lightmapBytes.count);
    for (uint32_t c = 0; c < 4096; c++) {
        MapLightmapCell cell = {};
        cell.page = c % 6;
        cell.cellIndex = c * 3;
        map.lightmapCells.Add(cell);
    }
}

double SaveSeconds(const MapFile& map, int32_t level, MemoryStream& out)
{
    out.Reset();
    Clock::time_point start = Clock::now();
    if (!map.Save(&out, level)) {
        std::fprintf(stderr, "save failed\n");
        std::exit(1);
    }
    return Seconds(start);
}

double LoadJobSeconds(MapFile& map, const Array<uint8_t>& filtered)
{
    map.lightmapBytes = filtered;
    for (MapLightmapCell& cell : map.lightmapCells)
        cell.queued = 0;
    map.dirtyCells.count = 0;
    Clock::time_point start = Clock::now();
    map.StartLoadJob();
    map.loadJob->Wait();
    return Seconds(start);
}

// pigz's wall time in seconds and its output size, or -1 without pigz.
double RunPigz(const std::vector<uint8_t>& body, int32_t workers, size_t& size)
{
#ifdef PIGZ_PATH
    std::string in = "/tmp/cmapbench_" + std::to_string(getpid()) + ".body";
    std::string out = in + ".zz";
    FILE* f = std::fopen(in.c_str(), "wb");
    std::fwrite(body.data(), 1, body.size(), f);
    std::fclose(f);
    std::string command = std::string(PIGZ_PATH) + " -6 -z -p " + std::to_string(workers) + " -c " + in + " > " + out;
    Clock::time_point start = Clock::now();
    int status = std::system(command.c_str());
    double seconds = Seconds(start);
    FILE* g = std::fopen(out.c_str(), "rb");
    size = 0;
    if (g) {
        std::fseek(g, 0, SEEK_END);
        size = size_t(std::ftell(g));
        std::fclose(g);
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
    return status == 0 ? seconds : -1;
#else
    (void)body;
    (void)workers;
    size = 0;
    return -1;
#endif
}

} // namespace

int main(int argc, char** argv)
{
    int32_t workers = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4;
    int32_t rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    Core::Init(nullptr);
    ImageInit();
    {
        MapFile map;
        FillGeometry(map);
        FillLightmaps(map);
        map.flags = kMapFileChunkedLightmaps;

        // The body as zlib sees it: the plain file without its header.
        RefPtr<MemoryStream> plain = new MemoryStream();
        map.flags = 0;
        SaveSeconds(map, 0, *plain);
        map.flags = kMapFileChunkedLightmaps;
        std::vector<uint8_t> body(plain->GetData() + 16, plain->GetData() + plain->DataSize());
        plain = nullptr;

        GetJobSystem()->Start(workers);
        RefPtr<MemoryStream> saved = new MemoryStream();
        saved->Reserve(int32_t(body.size() / 2));
        std::vector<double> ours, zlib;
        uLongf zlibSize = 0;
        std::vector<uint8_t> compressed(compressBound(uLong(body.size())));
        for (int32_t r = 0; r < rounds; r++) {
            ours.push_back(SaveSeconds(map, 6, *saved));
            zlibSize = uLongf(compressed.size());
            Clock::time_point start = Clock::now();
            compress2(compressed.data(), &zlibSize, body.data(), uLong(body.size()), 6);
            zlib.push_back(Seconds(start));
        }
        size_t pigzSize = 0;
        double pigz = RunPigz(body, workers, pigzSize);

        // The load job on what a reader would hand it: the filtered bytes.
        Array<uint8_t> original = map.lightmapBytes;
        Array<uint8_t> filtered = map.lightmapBytes;
        map.FilterLightmapData(filtered.data, true);
        std::vector<double> load1, loadN;
        for (int32_t r = 0; r < rounds; r++) {
            GetJobSystem()->Start(1);
            load1.push_back(LoadJobSeconds(map, filtered));
            GetJobSystem()->Start(workers);
            loadN.push_back(LoadJobSeconds(map, filtered));
        }
        bool restored = map.lightmapBytes.count == original.count &&
                        std::memcmp(map.lightmapBytes.data, original.data, size_t(original.count)) == 0;

        double mb = double(body.size()) / 1e6;
        double lightmapMb = double(original.count) / 1e6;
        double loads[3] = { 0, 0, 0 };
        getloadavg(loads, 3);
        std::printf("\ncompiled map: %d triangles, %.1f MB body (%.1f MB lightmaps), %d workers, %d rounds (median)\n",
                    kTriangles, mb, lightmapMb, workers, rounds);
        std::printf("%-28s %10s %10s %12s\n", "", "seconds", "MB/s", "size");
        std::printf("%-28s %10.3f %10.1f %12d\n", "MapFile::Save level 6", Median(ours), mb / Median(ours),
                    saved->DataSize());
        std::printf("%-28s %10.3f %10.1f %12lu\n", "zlib compress2 level 6", Median(zlib), mb / Median(zlib),
                    (unsigned long)zlibSize);
        if (pigz >= 0)
            std::printf("%-28s %10.3f %10.1f %12zu   (context: one stream on %d threads)\n", "pigz -6 -z", pigz,
                        mb / pigz, pigzSize, workers);
        std::printf("%-28s %10.3f %10.1f\n", "load job, 1 worker", Median(load1), lightmapMb / Median(load1));
        std::printf("%-28s %10.3f %10.1f\n", "load job, N workers", Median(loadN), lightmapMb / Median(loadN));
        std::printf("save speed / zlib: %.2f   size / zlib: %.4f   load job N / 1: %.2f   lightmaps restored: %s\n",
                    Median(zlib) / Median(ours), double(saved->DataSize()) / double(zlibSize),
                    Median(load1) / Median(loadN), restored ? "yes" : "NO");
        std::printf("load average: %.2f %.2f %.2f\n", loads[0], loads[1], loads[2]);
    }
    ImageShutdown();
    Core::Shutdown();
    return 0;
}
