// Portals and visibility of generated room grids: tree, portalization,
// portal flow, full and sampled visibility at 1, 2, 4 and 8 workers in one
// run. Prints times, leafs, portals, vis_sum, the mean set size per leaf and
// the tightness of the full sets: leaf pairs they hold over the leaf pairs
// that segments between random empty points (tested by numpy against every
// wall, tests/engineexport/bsp/vis_oracle.py) show to see each other.
// No packaged program computes portal visibility, so the figures to read
// are the worker-count ratios.
// `MapVisBench maze [slots...]` runs the generated mazes of rooms and
// corridors instead (tests/engineexport/bsp/CellLayouts.h; 12 x 12 rooms
// come near 1,800 leafs): portal flow and full visibility at each worker
// count with wall and CPU time, vis_sum and a hash of the visible sets,
// which must not change with the worker count, and the exponent of the
// full visibility time fitted over the sizes. Pin it (taskset) to compare
// worker counts.
// `MapVisBench real <folder or .map file>... [--quick] [--max-bytes N]
// [--cap SECONDS] [--workers 1,8] [--reference]` imports the named .map
// files and every .map file below the named folders of at most N bytes
// (3 MiB by default; --quick takes the six smallest of those over 16 KiB
// and cancels a run after 60 s)
// as the import's real-map tests do and portalizes it as the editor's build
// does; then per map: leafs, vis portals, the mean might-see count per vis
// portal, and the full visibility's CPU and wall seconds at each worker
// count (1 and 8 unless --workers names others; each pinned to as many
// cores) with the sets' hash, which must be the same at every count. A run
// over the cap (600 s by default) is cancelled and shown as such, so one
// open map cannot hold the whole run. --reference also runs the plain flow
// of tests/engineexport/bsp/PlainVisFlow.h and prints how far the sets are
// from it.
#include "editor/map/BspWorld.h"
#include "editor/map/EdMap.h"
#include "Zembra2/builders/BrushBuilderHost.h"
#include "bench/CorePinning.h"
#include "bench/BenchTiming.h"
#include "bench/LoadAverage.h"
#include "bench/RealMaps.h"
#include "engine/classes/EngineClasses.h"
#include "engine/map/MapInfo.h"
#include "engine/scripthost/EngineServices.h"
#include "Geom/GeomModule.h"
#include "Image/ImageModule.h"
#include "tests/engineexport/bsp/PlainVisFlow.h"

#include "Core/Core.h"
#include "Core/Threads/JobSystem.h"
#include "Core/Time/Timer.h"
#include "tests/engineexport/bsp/CellLayouts.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

const int32_t kSampledLeafLimit = 400;

// Rooms of 4 x 4 cells (cell 32 units, one cell high) on a grid, walls one
// cell thick with a doorway in the middle of each, a pillar in every other
// room, hints between all empty cells.
std::set<Cell> RoomGrid(int rooms)
{
    std::set<Cell> cells;
    int side = rooms * 5 + 1;
    for (int i = 1; i < side - 1; i++) {
        for (int j = 1; j < side - 1; j++) {
            bool wallI = i % 5 == 0, wallJ = j % 5 == 0;
            if (wallI && wallJ)
                continue;
            if (wallI && j % 5 != 2)
                continue;
            if (wallJ && i % 5 != 2)
                continue;
            int room = (i / 5) * rooms + j / 5;
            if (!wallI && !wallJ && room % 2 == 0 && i % 5 == 3 && j % 5 == 3)
                continue;
            cells.insert({ i, j, 0 });
        }
    }
    return cells;
}

// Runs the oracle script on the input text; its standard output.
std::string RunOracle(const std::string& scriptPath, const std::string& input)
{
    char path[] = "/tmp/map_vis_oracle_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return "";
    FILE* file = fdopen(fd, "w");
    std::fwrite(input.data(), 1, input.size(), file);
    std::fclose(file);
    std::string command = std::string(PYTHON3) + " " + scriptPath + " " + path;
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, n);
        pclose(pipe);
    }
    std::remove(path);
    return output;
}

double Milliseconds(Timer& timer)
{
    return double(timer.Stop());
}

struct Sets {
    int64_t visSum = 0;
    int64_t pairs = 0;
};

Sets Measure(const BspWorld& world)
{
    Sets s;
    for (const VisPortal& vis : world.visPortals)
        s.visSum += vis.visible.PopCount();
    for (const BspLeaf& leaf : world.leafs)
        s.pairs += leaf.pvs.PopCount();
    return s;
}

// FNV-1a over the words of every visible set, in vis portal order.
uint64_t HashVisible(const BspWorld& world)
{
    uint64_t h = 14695981039346656037ull;
    for (const VisPortal& vis : world.visPortals)
        for (uint64_t word : vis.visible.words)
            for (int b = 0; b < 64; b += 8)
                h = (h ^ ((word >> b) & 0xff)) * 1099511628211ull;
    return h;
}

struct MazeRun {
    int32_t visPortals = 0;
    // Wall and process CPU seconds of the full visibility per worker count.
    double seconds[4] = { 0, 0, 0, 0 };
    double cpu[4] = { 0, 0, 0, 0 };
};

// One maze: portal flow and full visibility at 1, 2, 4 and 8 workers, with
// the vis_sum and a hash of the visible sets of each.
MazeRun RunMaze(int slots)
{
    Array<Geom::Polygon> polys;
    std::set<Cell> cells = RoomMaze(slots, polys);
    for (const Geom::Polygon& poly : CellFaces(cells, 32, false))
        polys.Add(poly);
    BspSettings settings;
    settings.flags = BSP_PORTALIZE | BSP_QUIET;
    BspWorld world(settings);
    Timer timer;
    timer.Start();
    world.Build(polys, {});
    double build = Milliseconds(timer);
    MazeRun run;
    run.visPortals = world.visPortals.Count();
    std::printf("\nmaze of %dx%d rooms: %zu cells, %d polygons, %d leafs, %d portals, %d vis portals; tree + "
                "portalization %.0f ms\n",
                slots, slots, cells.size(), polys.Count(), world.leafs.Count(), world.portals.Count(),
                world.visPortals.Count(), build);
    const int workers[4] = { 1, 2, 4, 8 };
    for (int k = 0; k < 4; k++) {
        GetJobSystem()->Start(workers[k]);
        timer.Start();
        world.PortalFlow();
        double flow = Milliseconds(timer);
        int64_t mightSum = 0;
        for (const VisPortal& vis : world.visPortals)
            mightSum += vis.mightSeeCount;
        timer.Start();
        std::clock_t cpuStart = std::clock();
        world.ComputeVisibility(true, false, false);
        double vis = Milliseconds(timer);
        double cpu = double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
        run.seconds[k] = vis / 1000.0;
        run.cpu[k] = cpu;
        Sets sets = Measure(world);
        std::printf("  %d workers: portal flow %.0f ms (might-see sum %lld), full %.0f ms, %.2f s CPU (vis_sum %lld, "
                    "mean set %.1f, sets hash %016llx)\n",
                    workers[k], flow, (long long)mightSum, vis, cpu, (long long)sets.visSum,
                    double(sets.pairs) / world.leafs.Count(), (unsigned long long)HashVisible(world));
    }
    std::printf("  full visibility speed-up: 2 workers %.2fx, 4 workers %.2fx, 8 workers %.2fx\n",
                run.seconds[0] / run.seconds[1], run.seconds[0] / run.seconds[2], run.seconds[0] / run.seconds[3]);
    return run;
}

// Least-squares slope of log(seconds) over log(vis portals): wall seconds
// at worker count k, or the CPU seconds when cpu is set.
double FittedExponent(const std::vector<MazeRun>& runs, int k, bool cpu)
{
    double sx = 0, sy = 0, sxx = 0, sxy = 0, n = double(runs.size());
    for (const MazeRun& r : runs) {
        double x = std::log(double(r.visPortals)), y = std::log(std::max(cpu ? r.cpu[k] : r.seconds[k], 1e-4));
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

// Cancels the world's build when it runs longer than the cap.
class Watchdog {
public:
    Watchdog(BspWorld& world, double seconds) : thread([this, &world, seconds] {
        std::unique_lock<std::mutex> lock(mutex);
        if (!wake.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return finished; })) {
            world.RequestCancel();
            fired = true;
        }
    })
    {
    }
    ~Watchdog() { Stop(); }
    // True when the cap was reached.
    bool Stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            finished = true;
        }
        wake.notify_all();
        if (thread.joinable())
            thread.join();
        return fired;
    }

private:
    std::mutex mutex;
    std::condition_variable wake;
    bool finished = false;
    bool fired = false;
    std::thread thread;
};

// The worker counts of a list such as "1,8"; empty when one is not a count
// from 1 to 256.
std::vector<int32_t> WorkerCounts(const char* list)
{
    std::vector<int32_t> counts;
    for (const char* p = list; *p;) {
        char* end = nullptr;
        long n = std::strtol(p, &end, 10);
        if (end == p || n < 1 || n > 256 || (*end != ',' && *end != 0))
            return {};
        counts.push_back(int32_t(n));
        p = *end == ',' ? end + 1 : end;
    }
    return counts;
}

int RealMaps(int argc, char** argv)
{
    bool quick = false, reference = false;
    uint64_t maxBytes = 3u << 20;
    double cap = -1;
    std::vector<int32_t> workerCounts = { 1, 8 };
    std::vector<const char*> sources;
    for (int i = 2; i < argc; i++) {
        if (std::strcmp(argv[i], "--quick") == 0)
            quick = true;
        else if (std::strcmp(argv[i], "--reference") == 0)
            reference = true;
        else if (std::strcmp(argv[i], "--max-bytes") == 0 && i + 1 < argc)
            maxBytes = std::strtoull(argv[++i], nullptr, 10);
        else if (std::strcmp(argv[i], "--cap") == 0 && i + 1 < argc)
            cap = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--workers") == 0 && i + 1 < argc) {
            workerCounts = WorkerCounts(argv[++i]);
            if (workerCounts.empty()) {
                std::fprintf(stderr, "MapVisBench real: --workers takes counts such as 1,8\n");
                return 2;
            }
        } else if (argv[i][0] != '-')
            sources.push_back(argv[i]);
        else {
            std::fprintf(stderr, "MapVisBench real: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    // Named .map files are taken whatever their size; folders give the
    // files below them within the size limit, smallest first, so the
    // figures of the quicker maps come first.
    std::vector<std::pair<uint64_t, std::filesystem::path>> files;
    for (const char* source : sources) {
        std::error_code error;
        if (std::filesystem::is_regular_file(source, error)) {
            uint64_t bytes = std::filesystem::file_size(source, error);
            files.push_back({ error ? 0 : bytes, source });
            continue;
        }
        for (const auto& [path, bytes] : RealMapFiles(source))
            if (bytes <= maxBytes && (!quick || bytes > (16u << 10)))
                files.push_back({ bytes, path });
    }
    if (files.empty()) {
        std::fprintf(stderr, "MapVisBench: no .map files in what was named\n");
        return 2;
    }
    std::sort(files.begin(), files.end());
    if (quick && files.size() > 6)
        files.resize(6);
    if (cap <= 0)
        cap = quick ? 60 : 600;
    StartRealMapRun();
    std::string counts;
    for (int32_t workers : workerCounts)
        counts += (counts.empty() ? "" : ", ") + std::to_string(workers);
    std::printf("%zu maps, full visibility at %s workers (pinned), each run cancelled after %.0f s\n", files.size(),
                counts.c_str(), cap);
    JobSystem* jobs = GetJobSystem();
    int32_t original = jobs ? jobs->GetNumWorkers() : 1;
    for (const auto& [bytes, path] : files) {
        RefPtr<EdMap> map = ImportRealMap(path);
        PinWorkers(jobs, 8);
        // Portalize only: the tree, the portals, the portal flow and the
        // might-see sets, as the editor's build makes them.
        map->BuildBsp(false, false, false);
        BspWorld& world = map->world;
        int64_t mightSum = 0;
        for (const VisPortal& vis : world.visPortals)
            mightSum += vis.mightSeeCount;
        std::printf("%s: %llu bytes, %d brushes, %d leafs, %d vis portals, mean might-see %.1f", path.filename().c_str(),
                    (unsigned long long)bytes, map->brushes.Count(), world.leafs.Count(), world.visPortals.Count(),
                    world.visPortals.Count() ? double(mightSum) / world.visPortals.Count() : 0.0);
        world.settings.flags |= BSP_QUIET;
        uint64_t firstHash = 0;
        bool haveFirst = false;
        std::vector<std::vector<uint64_t>> fast;
        for (int32_t workers : workerCounts) {
            PinWorkers(jobs, workers);
            double cpu = CpuSeconds();
            auto start = std::chrono::steady_clock::now();
            Watchdog watchdog(world, cap);
            world.ComputeVisibility(true, false, false);
            bool over = watchdog.Stop();
            double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            cpu = CpuSeconds() - cpu;
            if (over) {
                world.ResetCancel();
                std::printf(", %d workers: over %.0f s (cancelled; cpu %.1f s)", workers, cap, cpu);
                continue;
            }
            Sets sets = Measure(world);
            uint64_t hash = HashVisible(world);
            std::printf(", %d workers: cpu %.1f s wall %.1f s vis_sum %lld hash %016llx", workers, cpu, wall,
                        (long long)sets.visSum, (unsigned long long)hash);
            if (haveFirst)
                std::printf(" (%s)", hash == firstHash ? "same sets" : "SETS DIFFER");
            firstHash = hash;
            haveFirst = true;
            if (fast.empty())
                for (const VisPortal& vis : world.visPortals)
                    fast.push_back(PlainVis::Words(vis.visible, (size_t(world.leafs.Count()) + 63) / 64));
        }
        if (reference && !fast.empty()) {
            auto start = std::chrono::steady_clock::now();
            std::vector<std::vector<uint64_t>> plain = PlainVis::Visibility(world, 1);
            double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            int64_t plainSum = 0, gained = 0, lost = 0;
            for (size_t v = 0; v < plain.size(); v++)
                for (size_t w = 0; w < plain[v].size(); w++) {
                    plainSum += std::popcount(plain[v][w]);
                    gained += std::popcount(fast[v][w] & ~plain[v][w]);
                    lost += std::popcount(plain[v][w] & ~fast[v][w]);
                }
            std::printf(", plain flow %.1f s: vis_sum %lld, bits gained %lld (%.3f %%), lost %lld", wall,
                        (long long)plainSum, (long long)gained, plainSum ? 100.0 * double(gained) / double(plainSum) : 0.0,
                        (long long)lost);
        }
        std::printf("\n");
    }
    EndRealMapRun(jobs, original);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "real") {
        if (argc < 3) {
            std::fprintf(stderr, "usage: MapVisBench real <folder or .map file>... [--quick] [--max-bytes N] "
                                 "[--cap SECONDS] [--workers 1,8] [--reference]\n");
            return 2;
        }
        return RealMaps(argc, argv);
    }
    // "maze" followed by sizes: the maze maps of rooms and corridors, with
    // the growth of the full visibility time fitted over them.
    if (argc > 1 && std::string(argv[1]) == "maze") {
        setvbuf(stdout, nullptr, _IOLBF, 0);
        Core::Init(nullptr);
        std::vector<int> slots = { 6, 9, 12, 15 };
        if (argc > 2) {
            slots.clear();
            for (int i = 2; i < argc; i++)
                slots.push_back(std::atoi(argv[i]));
        }
        PrintLoadAverage();
        std::vector<MazeRun> runs;
        for (int n : slots)
            runs.push_back(RunMaze(n));
        // On a shared machine the CPU time is the steadier figure.
        if (runs.size() >= 2)
            std::printf("\nfull visibility time ~ (vis portals)^%.2f at 1 worker, ^%.2f at 8 workers; CPU time "
                        "~ (vis portals)^%.2f at 1 worker, ^%.2f at 8 workers\n",
                        FittedExponent(runs, 0, false), FittedExponent(runs, 3, false), FittedExponent(runs, 0, true),
                        FittedExponent(runs, 3, true));
        std::printf("\n");
        PrintLoadAverage();
        GetJobSystem()->Start(0);
        Core::Shutdown();
        return 0;
    }
    // Line by line: a large map takes minutes per stage.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    Core::Init(nullptr);
    std::vector<int> sizes = { 10, 20 };
    if (argc > 1) {
        sizes.clear();
        for (int i = 1; i < argc; i++)
            sizes.push_back(std::atoi(argv[i]));
    }
    std::string script = std::string(SOURCE_DIR) + "/tests/engineexport/bsp/vis_oracle.py";

    PrintLoadAverage();
    for (int rooms : sizes) {
        std::set<Cell> cells = RoomGrid(rooms);
        Array<Geom::Polygon> polys = CellFaces(cells, 32, true);
        BspSettings settings;
        settings.flags = BSP_PORTALIZE | BSP_QUIET;
        BspWorld world(settings);
        Timer timer;
        timer.Start();
        world.Build(polys, {});
        double build = Milliseconds(timer);
        std::printf("\n%dx%d rooms: %d polygons, %d leafs, %d portals, %d vis portals; tree + portalization %.0f ms\n",
                    rooms, rooms, polys.Count(), world.leafs.Count(), world.portals.Count(),
                    world.visPortals.Count(), build);

        std::vector<double> fullTimes;
        Sets full;
        for (int workers : { 1, 2, 4, 8 }) {
            GetJobSystem()->Start(workers);
            timer.Start();
            world.PortalFlow();
            double flow = Milliseconds(timer);
            timer.Start();
            world.ComputeVisibility(true, false, false);
            double vis = Milliseconds(timer);
            full = Measure(world);
            // The sampled mode traces every sample pair of every leaf it
            // cannot see: only small maps run it.
            double sampled = -1;
            Sets sampledSets;
            if (world.leafs.Count() <= kSampledLeafLimit) {
                timer.Start();
                world.ComputeVisibility(true, true, false);
                sampled = Milliseconds(timer);
                sampledSets = Measure(world);
            }
            fullTimes.push_back(vis);
            std::printf("  %d workers: portal flow %.0f ms, full %.0f ms (vis_sum %lld, mean set %.1f), "
                        "sampled %.0f ms (vis_sum %lld, mean set %.1f)\n",
                        workers, flow, vis, (long long)full.visSum, double(full.pairs) / world.leafs.Count(),
                        sampled, (long long)sampledSets.visSum, double(sampledSets.pairs) / world.leafs.Count());
        }
        std::printf("  full visibility speed-up: 2 workers %.2fx, 4 workers %.2fx, 8 workers %.2fx\n",
                    fullTimes[0] / fullTimes[1], fullTimes[0] / fullTimes[2], fullTimes[0] / fullTimes[3]);

        // Tightness: the full sets again, against the segment oracle.
        world.ComputeVisibility(true, false, false);
        std::vector<Cell> list(cells.begin(), cells.end());
        std::mt19937 random(12345);
        std::uniform_real_distribution<float> inCell(0.05f, 0.95f);
        std::ostringstream input;
        input.precision(9);
        for (const Geom::Polygon& poly : polys) {
            input << "poly " << ((poly.userData & kCellHintFlag) ? 0 : 1) << " " << poly.points.Count();
            for (const Geom::Vec3& p : poly.points)
                input << " " << p.x << " " << p.y << " " << p.z;
            input << "\n";
        }
        std::vector<std::pair<Geom::Vec3, Geom::Vec3>> pairs;
        for (int k = 0; k < 4000; k++) {
            Geom::Vec3 end[2];
            for (Geom::Vec3& e : end) {
                const Cell& c = list[random() % list.size()];
                e = { (float(std::get<0>(c)) + inCell(random)) * 32, (float(std::get<1>(c)) + inCell(random)) * 32,
                      (float(std::get<2>(c)) + inCell(random)) * 32 };
            }
            pairs.push_back({ end[0], end[1] });
            input << "pair " << end[0].x << " " << end[0].y << " " << end[0].z << " " << end[1].x << " " << end[1].y
                  << " " << end[1].z << "\n";
        }
        std::istringstream answer(RunOracle(script, input.str()));
        std::string word;
        long long numerator, denominator;
        answer >> word >> numerator >> denominator;
        std::set<std::pair<int32_t, int32_t>> seen;
        int32_t missed = 0;
        for (const auto& pr : pairs) {
            int clear = 0;
            answer >> word >> clear;
            if (!clear)
                continue;
            int32_t a = world.FindLeaf(pr.first), b = world.FindLeaf(pr.second);
            if (a < 0 || b < 0 || a == b)
                continue;
            seen.insert({ std::min(a, b), std::max(a, b) });
            missed += !world.leafs[a].pvs.Test(b);
        }
        int64_t fullPairs = (full.pairs - world.leafs.Count()) / 2;
        std::printf("  tightness: %lld full-set pairs / %zu pairs the segment oracle saw = %.2f (%d seen pairs "
                    "missing from the sets)\n",
                    (long long)fullPairs, seen.size(), seen.empty() ? 0.0 : double(fullPairs) / double(seen.size()),
                    missed);
    }
    std::printf("\n");
        PrintLoadAverage();
    GetJobSystem()->Start(0);
    Core::Shutdown();
    return 0;
}
