// The .map import of growing maps through the shipped import plug-in, as a
// level designer runs it: the plug-in's settings rows take the file, its
// Build reads the map, pastes it and rebuilds the CSG world. The maps are
// N axis-aligned boxes on a square grid with random sizes, so neighbours
// overlap and cut each other; one box in eight is detail (semisolid) and one
// in sixteen water (nonsolid). A sealed shell encloses them with a player
// start inside, so the outside removal floods the level as in a real map.
// Prints, per size, the import time (wall and the process's CPU time, which
// a busy machine disturbs less), the peak resident memory, the world's
// polygon count and a hash of its polygons (equal hashes: the same world),
// and at the end the exponents of least-squares fits of log time over log N
// (1 is linear; n log n over this range fits about 1.1). The peer is linear
// growth.
// Usage: MapImportBench [--large] [--leaking] [--reported] [--workers N] [box counts...];
// default 1000 2000 4000 8000 16000, which stays within five minutes;
// --large adds 32000; --leaking leaves the shell's roof out, so that the map
// leaks and the outside removal searches for the leak path; --workers starts
// the job system with N workers (default: one per allowed processor), and
// the world hash is the same at every count; --reported binds the import's
// progress receiver as the editor does (the reading and the CSG world then
// run on a job thread while the main thread reports, and the open map's
// world and undo history are kept aside for a cancel that never comes) and
// prints the number of reports. The last stage of the rebuild,
// the outside removal, is run once more on the built world and timed on its
// own ("outside s").
#include "bench/EditorBenchModules.h"
#include "bench/LoadAverage.h"

#include "Core/IO/FileSystem.h"
#include "Core/Threads/JobSystem.h"
#include "Core/Vfs/Vfs.h"
#include "Gui/BoxLayout.h"
#include "Gui/Edit.h"
#include "Platform/GameApplication.h"
#include "Zembra2/builders/BrushBuilderHost.h"
#include "editor/map/EdMap.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// A classic face line of the plane with outward normal along axis (sign by
// positive) at the given coordinate; (p3 - p1) x (p2 - p1) points out.
void FaceLine(std::string& text, int axis, bool positive, int at, int contents)
{
    int a = (axis + 1) % 3, b = (axis + 2) % 3;
    int p1[3] = { 0, 0, 0 };
    p1[axis] = at;
    int p2[3] = { p1[0], p1[1], p1[2] }, p3[3] = { p1[0], p1[1], p1[2] };
    if (positive) {
        p3[a] += 64;
        p2[b] += 64;
    } else {
        p3[b] += 64;
        p2[a] += 64;
    }
    char line[200];
    std::snprintf(line, sizeof line, "( %d %d %d ) ( %d %d %d ) ( %d %d %d ) base/wall 0 0 0 1 1 %d 0 0\n", p1[0],
                  p1[1], p1[2], p2[0], p2[1], p2[2], p3[0], p3[1], p3[2], contents);
    text += line;
}

void Box(std::string& text, const int lo[3], const int hi[3], int contents)
{
    text += "{\n";
    for (int axis = 0; axis < 3; axis++) {
        FaceLine(text, axis, true, hi[axis], contents);
        FaceLine(text, axis, false, lo[axis], contents);
    }
    text += "}\n";
}

std::string BoxMap(int count, bool leaking)
{
    std::mt19937 rng(4321);
    std::uniform_int_distribution<int> half(20, 44), height(16, 160), pick(0, 15);
    int side = int(std::ceil(std::sqrt(double(count))));
    std::string world = "{\n\"classname\" \"worldspawn\"\n";
    std::string detail = "{\n\"classname\" \"func_detail\"\n";
    for (int i = 0; i < count; i++) {
        // Centred on the origin, so that 32,000 boxes stay inside the world box.
        int cx = (i % side) * 64 - side * 32, cy = (i / side) * 64 - side * 32;
        int hx = half(rng), hy = half(rng), z = height(rng);
        int lo[3] = { cx - hx, cy - hy, 0 }, hi[3] = { cx + hx, cy + hy, z };
        int kind = pick(rng);
        if (kind < 2)
            Box(detail, lo, hi, 0);
        else
            Box(world, lo, hi, kind == 2 ? 0x20 : 0);
    }
    // A sealed shell of six slabs around the boxes, and a player start
    // inside it above them, seed the outside removal's flood as in a level.
    int lo[3] = { -side * 32 - 128, -side * 32 - 128, -64 }, hi[3] = { side * 32 + 64, side * 32 + 64, 320 };
    for (int axis = 0; axis < 3; axis++) {
        for (int end = 0; end < 2; end++) {
            int slabLo[3] = { lo[0] - 32, lo[1] - 32, lo[2] - 32 }, slabHi[3] = { hi[0] + 32, hi[1] + 32, hi[2] + 32 };
            if (end == 0)
                slabHi[axis] = lo[axis];
            else
                slabLo[axis] = hi[axis];
            // A leaking map lacks the roof: the flood reaches the outside.
            if (!(leaking && axis == 2 && end == 1))
                Box(world, slabLo, slabHi, 0);
        }
    }
    char start[160];
    std::snprintf(start, sizeof start, "{\n\"classname\" \"info_player_start\"\n\"origin\" \"%d %d 256\"\n}\n",
                  0, 0);
    return world + "}\n" + detail + "}\n" + start;
}

double PeakResidentMegabytes()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

double CpuSeconds()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

struct Row {
    int boxes;
    double seconds;
    double cpuSeconds;
    double peakMb;
    int polys;
    uint64_t hash;
    int leakPoints;
    double outsideSeconds;
};

// FNV-1a over the CSG world's polygons (corner positions, plane, flags and
// links, bit for bit), so that two builds of the code can be seen to make
// the same world.
uint64_t WorldHash(const EdBrush& world)
{
    uint64_t hash = 1469598103934665603ull;
    auto mix = [&](const void* bytes, size_t size) {
        for (size_t i = 0; i < size; i++) {
            hash ^= static_cast<const unsigned char*>(bytes)[i];
            hash *= 1099511628211ull;
        }
    };
    for (const EdPoly& poly : world.polys) {
        int32_t count = poly.verts.Count();
        mix(&count, sizeof count);
        for (const EdPolyVertex& v : poly.verts)
            mix(&v.pos, sizeof v.pos);
        mix(&poly.plane, sizeof poly.plane);
        mix(&poly.flags, sizeof poly.flags);
        mix(&poly.linkBrush, sizeof poly.linkBrush);
        mix(&poly.linkPoly, sizeof poly.linkPoly);
    }
    return hash;
}

// Imports one generated map into a fresh map through the plug-in.
Row ImportOnce(BrushBuilderHost* host, int32_t plugin, VertLayout& panel, const std::string& folder, int boxes,
               bool leaking)
{
    std::string path = folder + "/boxes.map";
    std::string text = BoxMap(boxes, leaking);
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file || std::fwrite(text.data(), 1, text.size(), file) != text.size()) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
    std::fclose(file);
    static_cast<Edit*>(panel.GetChild(0)->GetChild(1))->SetText(String::StringFromCStr(path.c_str()));

    RefPtr<EdMap> map(new EdMap(nullptr, nullptr));
    auto start = std::chrono::steady_clock::now();
    double cpuStart = CpuSeconds();
    host->Build(map.Get(), plugin, true);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double cpuSeconds = CpuSeconds() - cpuStart;
    const EdBrush& world = map->Brush(1);
    Row row = { boxes, seconds, cpuSeconds, PeakResidentMegabytes(), world.polys.Count(), WorldHash(world),
                map->leakPath.Count(), 0 };
    auto outsideStart = std::chrono::steady_clock::now();
    map->RemoveOutsidePolys();
    row.outsideSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - outsideStart).count();
    return row;
}

// Exponent k of time ~ a * N^k, least squares over log-log of the given
// time of each row.
double FittedExponent(const std::vector<Row>& rows, double Row::*time)
{
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int n = 0;
    for (const Row& r : rows) {
        if (r.*time <= 0)
            continue;
        double x = std::log(double(r.boxes)), y = std::log(r.*time);
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
        n++;
    }
    double den = n * sxx - sx * sx;
    return n >= 2 && den != 0 ? (n * sxy - sx * sy) / den : 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<int> sizes;
    bool large = false, leaking = false, reported = false;
    int workers = 0;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--large") == 0)
            large = true;
        else if (std::strcmp(argv[i], "--workers") == 0 && i + 1 < argc)
            workers = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--leaking") == 0)
            leaking = true;
        else if (std::strcmp(argv[i], "--reported") == 0)
            reported = true;
        else if (std::atoi(argv[i]) > 0)
            sizes.push_back(std::atoi(argv[i]));
    }
    if (sizes.empty())
        sizes = { 1000, 2000, 4000, 8000, 16000 };
    if (large)
        sizes.push_back(32000);

    EditorBenchModules modules;
    RefPtr<GameApplication> app(new GameApplication());
    if (workers > 0)
        GetJobSystem()->Start(workers);
    char folderTemplate[] = "/tmp/MapImportBench.XXXXXX";
    if (!mkdtemp(folderTemplate)) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    std::string folder = folderTemplate;
    String gameFolder = String::StringFromCStr(SOURCE_DIR "/data");
    GetVfs()->Mount(gameFolder, String(), String(), nullptr, false);
    BrushBuilderHost::Create();
    BrushBuilderHost* host = GetBrushBuilderHost();
    if (!host->ScanPlugins(true)) {
        std::fprintf(stderr, "the shipped plug-ins did not compile\n");
        return 1;
    }
    int32_t plugin = -1;
    Array<Name> names = host->GetPluginNames();
    for (int32_t i = 0; i < names.Count(); i++)
        if (names[i].ToString() == String::StringFromCStr("QuakeMapImport"))
            plugin = i;
    if (plugin < 0) {
        std::fprintf(stderr, "no QuakeMapImport plug-in\n");
        return 1;
    }
    int64_t reports = 0;
    if (reported)
        host->importProgress = Delegate<bool(float, float, String)>::FromLambda([&reports](float, float, String) {
            reports++;
            return true;
        });
    RefPtr<VertLayout> panel(new VertLayout(4, 4));
    host->SetGuiParent(panel.Get());
    host->InitGui(plugin);

    std::printf("MapImportBench: N boxes imported through the plug-in host (peer: linear growth)%s%s, %d workers\n",
                leaking ? ", leaking maps" : "", reported ? ", progress reported" : "",
                int(GetJobSystem()->GetNumWorkers()));
    PrintLoadAverage();
    std::printf("%8s %10s %10s %12s %10s %14s %18s %10s\n", "boxes", "seconds", "cpu s", "peak MB", "polys",
                "us per box", "world hash", "outside s");
    std::vector<Row> rows;
    for (int boxes : sizes) {
        Row row = ImportOnce(host, plugin, *panel, folder, boxes, leaking);
        app->DrainMainThreadQueue();
        rows.push_back(row);
        std::printf("%8d %10.3f %10.3f %12.1f %10d %14.1f %18llx %10.3f\n", row.boxes, row.seconds, row.cpuSeconds,
                    row.peakMb, row.polys, 1e6 * row.seconds / row.boxes, static_cast<unsigned long long>(row.hash),
                    row.outsideSeconds);
        if (leaking)
            std::printf("%8s leak path of %d points\n", "", row.leakPoints);
        std::fflush(stdout);
    }
    std::printf("fitted exponent of time over boxes: wall %.2f, cpu %.2f (linear: 1.00)\n",
                FittedExponent(rows, &Row::seconds), FittedExponent(rows, &Row::cpuSeconds));
    if (rows.size() >= 2) {
        std::vector<Row> lastTwo(rows.end() - 2, rows.end());
        std::printf("between the two largest: wall %.2f, cpu %.2f\n", FittedExponent(lastTwo, &Row::seconds),
                    FittedExponent(lastTwo, &Row::cpuSeconds));
    }
    if (reported)
        std::printf("%lld progress reports\n", static_cast<long long>(reports));
    PrintLoadAverage();

    panel->DeleteChildren();
    BrushBuilderHost::Destroy();
    app->DrainMainThreadQueue();
    app = nullptr;
    GetVfs()->Unmount(gameFolder);
    std::remove((folder + "/boxes.map").c_str());
    rmdir(folder.c_str());
    return 0;
}
