// Whole lightmap bakes of a generated scene (rooms with crates, 8 point
// lights, one of them baked-dynamic) with the editor's three presets, at 1,
// 2, 4 and 8 workers in one run: seconds per stage (the time between the
// baker's progress captions) and the speed-up over one worker. The bounce
// stage's rate is given in rays per second per worker (texels with a sample
// times the rays of every bounce, over the stage's time and workers), beside
// the single-thread rate of the baker's own trace and of Embree for
// cosine-weighted rays leaving the same scene's surfaces.
//
// Every worker count runs pinned to as many cores (as `taskset -c 0-(n-1)`
// would pin it). Arguments: the scene, "small" (4 x 4 rooms, about 1,000
// triangles), "medium" (8 x 8 rooms, about 4,000 triangles; the default) or
// "large" (20 x 20 rooms on two floors, about 50,000 triangles, which takes
// far longer); a number after it sets the texel size (default 2); then the
// presets to bake, comma-separated ("full,fast,ambient" by default); then
// the worker counts ("1,2,4,8" by default).
//
// "real <folder> [--quick] [--max-bytes N] [--cap S] [--workers 1,8] ..."
// imports every .map file below the folder at the import plug-in's default
// scale (--scale S sets another) and bakes it at the Full preset, or Fast
// with --quick, at 1 and 8 workers (or the counts given): per map its
// lights, the texels of its groups and of its atlases, CPU and wall seconds
// per worker count and the seconds of the slowest stages, whether the
// atlases are the same at every count, hashes of the bake's input as the
// map hands it over (before and after normal smoothing) and of the atlases,
// to compare runs, and the process's peak resident size so far (one map
// per run with --only gives each map's own peak).
// --max-bytes skips sources larger than N bytes; --only bakes the one map of
// that name; --cap cancels a bake after S seconds of wall time (the line
// then says "capped", and for a bake stopped in the bounces, how many gather
// tasks of its last bounce had started: at one worker the tasks run in
// order, so two builds capped alike compare by it); --no-cull bakes without leaving out the lights out of
// range (the atlas hash shows that the result is the same); --no-bundles
// traces every shadow ray one by one instead of testing a texel's rays
// towards a light as one bundle first, and --plain does that without the
// trace shortcuts too (the per-ray rule as it stands; the same hash again).
// --narrow walks bounce ray packets and tests their triangles four rays to
// an SSE vector even where the CPU runs AVX2 (eight to a vector; the same
// hash again). The load average is printed before every map and at the end.
// A worker count with a "p" after it (--workers 8,8p) bakes that run the
// --plain way, so that one process compares the two bakes' atlases.
// --direct bakes without the final gather, so that the figures and the atlas
// hash are those of the direct light alone (the pre-raytracing and
// raytracing stages, then the atlas).
// --light-stride K keeps only every K-th light of each map (the first, the
// (K+1)-th, ...): a smaller bake with the same scene and the same kinds of
// lights spread over it, for one pinned worker or a profile.
// --gather-tasks N stops the bake once N gather tasks of its first bounce
// have started (the line then reads as capped): the bounce's CPU seconds of
// two builds then cover the same tasks, give or take one per worker.
// --stage-cpu adds the process's CPU seconds to each stage's wall seconds,
// the fairer figure on a loaded machine.
// --all-stages prints every stage, not only those of a tenth of the bake or
// more (the seam stage of a --direct run, for one).
#include "Core/Base/Half.h"
#include "Core/Core.h"
#include "Core/Threads/JobSystem.h"
#include "Geom/GeomModule.h"
#include "Image/ImageModule.h"
#include "Zembra2/builders/BrushBuilderHost.h"
#include "bench/CorePinning.h"
#include "bench/LoadAverage.h"
#include "bench/RealMaps.h"
#include "bench/SpatialScenes.h"
#include "editor/map/EdMap.h"
#include "engine/classes/EngineClasses.h"
#include "engine/map/MapInfo.h"
#include "engine/scripthost/EngineServices.h"
#include "engineexport/lightmap/LightmapBuilder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

using namespace SpatialScenes;

namespace {

// The baker's stage captions with the time each arrived (workers report
// without captions; the bounce captions count as one stage, the atlas
// passes as part of the atlas).
double CpuSeconds();

class StageClock {
public:
    explicit StageClock(LightmapBuilder& b) : builder(&b)
    {
        b.progress.Bind(this, &Record);
        start = std::chrono::steady_clock::now();
    }

    // Seconds from each stage caption to the next, by caption.
    std::vector<std::pair<std::string, double>> Stages() const
    {
        std::vector<std::pair<std::string, double>> out;
        for (size_t i = 0; i + 1 < marks.size(); i++)
            out.push_back({ marks[i].first, marks[i + 1].second - marks[i].second });
        return out;
    }

    // The process's CPU seconds over each stage, in the order of Stages.
    std::vector<double> StageCpu() const
    {
        std::vector<double> out;
        for (size_t i = 0; i + 1 < marks.size() && i + 1 < cpuMarks.size(); i++)
            out.push_back(cpuMarks[i + 1] - cpuMarks[i]);
        return out;
    }

    // Closes the last stage of a bake that stopped without its end report.
    void Stop()
    {
        if (marks.empty() || marks.back().first != "end") {
            marks.push_back({ "end", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() });
            cpuMarks.push_back(CpuSeconds());
        }
    }

private:
    static void Record(StageClock* self, float done, float total, String caption)
    {
        // Tasks report (part, -1) without a caption; (-1, -1) ends the bake.
        bool end = done < 0 && total < 0;
        std::string stage = caption.CStr();
        if (!end && stage.empty()) {
            // Tasks that start once the bake is cancelled return at once.
            if (__atomic_load_n(&self->builder->cancelFlag, __ATOMIC_RELAXED) == 0) {
                int64_t started = self->tasks.fetch_add(1, std::memory_order_relaxed) + 1;
                if (self->inBounce && self->gatherTaskLimit > 0 && started >= self->gatherTaskLimit) {
                    self->limited.store(true, std::memory_order_relaxed);
                    self->builder->Cancel();
                }
            }
            return;
        }
        // Captions come between the parallel runs, when no task reports.
        self->tasks.store(0, std::memory_order_relaxed);
        self->inBounce = stage.rfind("Indirect bounce", 0) == 0;
        if (self->inBounce) {
            self->bounce = stage;
            stage = "bounces";
        }
        if (stage.rfind("Optimizing atlas", 0) == 0)
            return;
        if (!self->marks.empty() && self->marks.back().first == stage)
            return;
        double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - self->start).count();
        self->marks.push_back({ end ? "end" : stage, at });
        self->cpuMarks.push_back(CpuSeconds());
    }
public:
    // The tasks that reported since the last caption before the bake was
    // cancelled (of a bake stopped in the bounces, the gather tasks its last
    // bounce started), and the caption of the last bounce.
    std::atomic<int64_t> tasks{ 0 };
    std::string bounce;
    // Cancels the bake once this many gather tasks of its first bounce have
    // started (0: never), so that two builds do the same work; limited says
    // it did.
    int64_t gatherTaskLimit = 0;
    std::atomic<bool> limited{ false };

private:
    LightmapBuilder* builder;
    std::chrono::steady_clock::time_point start;
    std::vector<std::pair<std::string, double>> marks;
    std::vector<double> cpuMarks;  // the process's CPU seconds at each mark
    bool inBounce = false;         // set between captions, read by the tasks
};

void AddScene(LightmapBuilder& b, const Scene& scene)
{
    LightmapTriangleInput input;
    input.material = String::StringFromCStr("bench");
    input.object = 0;
    for (int32_t i = 0; i < scene.Count(); i++) {
        Vec3 c[3] = { scene.corners[3 * i], scene.corners[3 * i + 1], scene.corners[3 * i + 2] };
        Vec3 n = Cross(c[2] - c[0], c[1] - c[0]).Normalized();
        for (int32_t k = 0; k < 3; k++) {
            input.positions[k] = c[k];
            input.normals[k] = n;
            input.uvs[k] = { c[k].x * 0.1f, c[k].y * 0.1f };
        }
        input.poly = i / 2;
        b.AddTriangle(input);
    }
    Vec3 white = { 0.6f, 0.6f, 0.6f };
    b.SetMaterialLighting(String::StringFromCStr("bench"), Vec3{ 0, 0, 0 }, white, nullptr, nullptr);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> unit(0, 1);
    for (int32_t i = 0; i < 8; i++) {
        LightmapLight light;
        light.type = 0;
        light.position = { unit(rng) * scene.size, unit(rng) * scene.size, 2.5f };
        light.radius = 30;
        light.falloff[2] = 0.05f;
        light.falloff[0] = 1;
        light.colour[0] = light.colour[1] = light.colour[2] = 4;
        light.bakedDynamic = i == 7;
        b.AddLight(light);
    }
}

struct BakeResult {
    std::vector<std::pair<std::string, double>> stages;
    double total = 0;
    int64_t bounceRays = 0;
};

BakeResult Bake(const Scene& scene, LightmapPreset preset, float texelSize)
{
    LightmapSettings settings = MakeLightmapPreset(preset, nullptr);
    settings.luxelSize = texelSize * (preset == LightmapPreset::Full ? 1 : 2);
    settings.flags |= kLightmapKeepGroups;
    LightmapBuilder b(settings);
    AddScene(b, scene);
    if (preset == LightmapPreset::AmbientOnly) {
        LightmapLight ambient;
        LightmapBuilder::InitAmbient(ambient, { kLightmapAmbientPresetColour, kLightmapAmbientPresetColour,
                                                kLightmapAmbientPresetColour });
        b.AddLight(ambient);
    }
    b.FinishInput();
    b.SmoothNormals();
    BakeResult result;
    StageClock clock(b);
    auto start = std::chrono::steady_clock::now();
    b.Build(false, false);
    result.total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.stages = clock.Stages();
    int64_t texels = 0;
    for (const RefPtr<LightmapGroup>& g : b.groups)
        for (int32_t y = 0; y < g->height; y++)
            for (int32_t x = 0; x < g->width; x++)
                texels += g->Covered(x, y) ? 1 : 0;
    int64_t perTexel = 0;
    if (settings.indirectSamples > 0)
        for (int32_t n = settings.indirectSamples, bounce = 0; bounce < 4 && n > 0; bounce++, n /= 4)
            perTexel += n;
    result.bounceRays = texels * perTexel;
    return result;
}

// Cosine-weighted rays leaving random points of the scene's triangles, 0.01
// above them, through the baker's closest-hit trace and Embree's, one
// thread each; rays per second.
void TraceRates(const Scene& scene, double& baker, double& embree)
{
    LightmapBuilder b{ LightmapSettings() };
    AddScene(b, scene);
    b.BuildTree();
    b.WriteTraceRecords();
    std::mt19937 rng(8);
    std::uniform_real_distribution<float> unit(0, 1);
    std::uniform_int_distribution<int32_t> pick(0, scene.Count() - 1);
    std::vector<Geom::Ray3> rays;
    for (int32_t r = 0; r < 300000; r++) {
        int32_t i = pick(rng);
        const Vec3* c = &scene.corners[3 * i];
        float s = unit(rng), t = unit(rng);
        if (s + t > 1) {
            s = 1 - s;
            t = 1 - t;
        }
        Vec3 n = Cross(c[2] - c[0], c[1] - c[0]).Normalized();
        Vec3 tangent = std::fabs(n.x) < 0.9f ? Cross(n, Vec3{ 1, 0, 0 }).Normalized() : Cross(n, Vec3{ 0, 1, 0 }).Normalized();
        Vec3 bitangent = Cross(n, tangent);
        float r1 = unit(rng), angle = 6.2831853f * unit(rng);
        Vec3 d = tangent * (std::sqrt(r1) * std::cos(angle)) + bitangent * (std::sqrt(r1) * std::sin(angle)) +
                 n * std::sqrt(1 - r1);
        rays.push_back({ c[0] + (c[1] - c[0]) * s + (c[2] - c[0]) * t + n * 0.01f, d.Normalized() });
    }
    auto start = std::chrono::steady_clock::now();
    int64_t hits = 0;
    for (const Geom::Ray3& ray : rays) {
        int32_t hit = -1;
        hits += b.TraceClosest(0, 0x20, ray, &hit, 4096) < 1e37f;
    }
    baker = double(rays.size()) / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    embree = 0;
#ifdef HAVE_EMBREE
    RTCDevice device = rtcNewDevice("threads=1");
    if (device) {
        RTCScene rtc = NewEmbreeScene(device, scene.corners);
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        start = std::chrono::steady_clock::now();
        int64_t embreeHits = 0;
        for (const Geom::Ray3& ray : rays)
            embreeHits += EmbreeHits(rtc, context, ray, 4096);
        embree = double(rays.size()) / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("trace check: baker %lld hits, Embree %lld of %zu rays\n", (long long)hits, (long long)embreeHits,
                    rays.size());
        rtcReleaseScene(rtc);
        rtcReleaseDevice(device);
    }
#endif
}

// The comma-separated items of a list argument.
std::vector<std::string> Items(const char* list)
{
    std::vector<std::string> out;
    std::string item;
    for (const char* p = list;; p++) {
        if (*p == ',' || *p == 0) {
            if (!item.empty())
                out.push_back(item);
            item.clear();
            if (*p == 0)
                break;
        } else {
            item += *p;
        }
    }
    return out;
}


double CpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Whether two bakes' atlases hold the same pages, texel for texel.
bool SameAtlases(const LightmapBuilder& a, const LightmapBuilder& b)
{
    for (int32_t base = 0; base < 3; base++) {
        const AtlasSet& sa = a.atlasSets[base];
        const AtlasSet& sb = b.atlasSets[base];
        if (sa.pages.Count() != sb.pages.Count())
            return false;
        for (int32_t p = 0; p < sa.pages.Count(); p++) {
            const auto& ta = sa.pages[p].texels;
            const auto& tb = sb.pages[p].texels;
            if (ta.width != tb.width || ta.height != tb.height)
                return false;
            for (int32_t y = 0; y < ta.height; y++)
                if (std::memcmp(ta.Row(y), tb.Row(y), sizeof(ta.Row(y)[0]) * size_t(ta.width)) != 0)
                    return false;
        }
    }
    return true;
}

// Adds the bytes to a 64-bit FNV-1a hash.
void AddToHash(uint64_t& h, const void* data, size_t size)
{
    for (size_t i = 0; i < size; i++)
        h = (h ^ static_cast<const uint8_t*>(data)[i]) * 1099511628211ull;
}

constexpr uint64_t kHashStart = 1469598103934665603ull;

// A hash of every page of every basis, to compare bakes of one map across
// runs and builds.
uint64_t AtlasHash(const LightmapBuilder& b)
{
    uint64_t h = kHashStart;
    for (const AtlasSet& set : b.atlasSets)
        for (const AtlasPage& page : set.pages) {
            const auto& t = page.texels;
            for (int32_t y = 0; y < t.height; y++)
                AddToHash(h, t.Row(y), sizeof(t.Row(y)[0]) * size_t(t.width));
        }
    return h;
}

// A hash of the bake's input as the map handed it over: the pooled
// positions, normals and UVs, each triangle's input fields and every light.
// Equal input hashes with different atlas hashes put a difference between
// runs in the bake, different ones in the import.
uint64_t InputHash(const LightmapBuilder& b)
{
    uint64_t h = kHashStart;
    AddToHash(h, b.positions.Data(), sizeof(Geom::Vec3) * size_t(b.positions.Count()));
    AddToHash(h, b.normals.Data(), sizeof(Geom::Vec3) * size_t(b.normals.Count()));
    AddToHash(h, b.uvs.Data(), sizeof(Geom::Vec2) * size_t(b.uvs.Count()));
    for (const LightmapTriangle& t : b.triangles) {
        int32_t fields[] = { t.position[0], t.position[1], t.position[2], t.normal[0], t.normal[1], t.normal[2],
                             t.uv[0], t.uv[1], t.uv[2], t.object, t.poly, t.material, int32_t(t.flags) };
        AddToHash(h, fields, sizeof fields);
    }
    for (const LightmapLight& light : b.lights) {
        AddToHash(h, &light.type, sizeof light.type);
        AddToHash(h, &light.position, sizeof light.position);
        AddToHash(h, &light.direction, sizeof light.direction);
        AddToHash(h, light.colour, sizeof light.colour);
        AddToHash(h, light.falloff, sizeof light.falloff);
        AddToHash(h, &light.radius, sizeof light.radius);
    }
    return h;
}

int64_t AtlasTexels(const LightmapBuilder& b)
{
    int64_t texels = 0;
    for (const AtlasPage& page : b.atlasSets[0].pages)
        texels += int64_t(page.texels.width) * page.texels.height;
    return texels;
}

struct RealOptions {
    bool quick = false;
    bool noCull = false;
    bool noBundles = false;
    bool plain = false;
    bool direct = false;
    bool narrow = false;
    std::string only;
    long long maxBytes = -1;
    double cap = 0;
    long long gatherTasks = 0;
    std::vector<int32_t> workers = { 1, 8 };
    std::vector<bool> plainRuns = { false, false };  // per worker count
    float scale = kQuakeMapUnitsPerWorldUnit;
    int32_t lightStride = 1;
    bool stageCpu = false;
    bool allStages = false;
};

// Keeps every stride-th light of the bake's input, in order.
void KeepEveryLight(LightmapBuilder& builder, int32_t stride)
{
    if (stride <= 1)
        return;
    Array<LightmapLight> kept;
    for (int32_t i = 0; i < builder.lights.count; i += stride)
        kept.Add(builder.lights[i]);
    builder.lights = kept;
}

// The process's peak resident size so far, in MB.
double PeakResidentMegabytes()
{
    struct rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

int64_t GroupTexels(const LightmapBuilder& b)
{
    int64_t texels = 0;
    for (const RefPtr<LightmapGroup>& g : b.groups)
        texels += int64_t(g->width) * g->height;
    return texels;
}

// Cancels a bake that runs longer than its cap.
class BakeCap {
public:
    BakeCap(LightmapBuilder& builder, double seconds)
    {
        if (seconds > 0)
            watcher = std::thread([this, &builder, seconds] {
                std::unique_lock<std::mutex> lock(mutex);
                if (!wake.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return done; })) {
                    capped = true;
                    builder.Cancel();
                }
            });
    }
    ~BakeCap()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        wake.notify_all();
        if (watcher.joinable())
            watcher.join();
    }
    bool Capped()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return capped;
    }

private:
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    bool capped = false;
    std::thread watcher;
};

// Every .map file below the folder, imported and baked at each worker count.
int RealMaps(const char* folder, const RealOptions& options)
{
    bool quick = options.quick;
    std::vector<std::pair<std::filesystem::path, uint64_t>> files = RealMapFiles(folder);
    if (files.empty()) {
        std::fprintf(stderr, "LightmapBakeBench: no .map files below %s\n", folder);
        return 2;
    }
    StartRealMapRun();
    std::printf("%zu maps, preset %s%s, worker counts", files.size(), quick ? "fast" : "full",
                options.direct ? " without the final gather" : "");
    for (size_t run = 0; run < options.workers.size(); run++)
        std::printf(" %d%s", options.workers[run], options.plainRuns[run] ? " (plain)" : "");
    std::printf(" (pinned), scale %g", double(options.scale));
    if (options.maxBytes >= 0)
        std::printf(", sources up to %lld bytes", options.maxBytes);
    if (options.cap > 0)
        std::printf(", bakes capped at %.0f s", options.cap);
    std::printf("\n");
    JobSystem* jobs = GetJobSystem();
    int32_t original = jobs ? jobs->GetNumWorkers() : 1;
    for (const auto& [path, bytes] : files) {
        if ((options.maxBytes >= 0 && (long long)bytes > options.maxBytes) ||
            (!options.only.empty() && path.stem().string() != options.only))
            continue;
        PrintLoadAverage();
        RefPtr<EdMap> map = ImportRealMap(path, options.scale);
        int32_t lights = 0;
        for (const ObjectPtr<Core::Object>& object : map->mapContainer->children)
            lights += object && object->IsA(Engine::Light::StaticClass()) ? 1 : 0;
        std::printf("%s: %lld bytes, %d lights", path.filename().c_str(), (long long)bytes, lights);
        std::fflush(stdout);
        std::unique_ptr<LightmapBuilder> first;
        for (size_t run = 0; run < options.workers.size(); run++) {
            int32_t workers = options.workers[run];
            bool plainRun = options.plainRuns[run];
            PinWorkers(jobs, workers);
            LightmapSettings settings = MakeLightmapPreset(quick ? LightmapPreset::Fast : LightmapPreset::Full, nullptr);
            // The groups stay for their texel count.
            settings.flags |= kLightmapKeepGroups;
            auto builder = std::make_unique<LightmapBuilder>(settings);
            builder->cullLightsByRange = !options.noCull;
            builder->shadowBundles = !options.noBundles && !plainRun;
            builder->traceShortcuts = !options.plain && !plainRun;
            builder->sceneTree.wideLanes = builder->sceneTree.wideLanes && !options.narrow;
            StageClock clock(*builder);
            clock.gatherTaskLimit = options.gatherTasks;
            double cpu = CpuSeconds();
            auto start = std::chrono::steady_clock::now();
            if (!map->PrepareLightmapInput(*builder)) {
                std::printf(", refused before the bake: %s", builder->refusal.CStr());
                break;
            }
            KeepEveryLight(*builder, options.lightStride);
            if (!first)
                std::printf(", input hash %016llx", (unsigned long long)InputHash(*builder));
            builder->SmoothNormals();
            if (!first)
                std::printf(", smoothed %016llx", (unsigned long long)InputHash(*builder));
            bool ok, capped;
            {
                BakeCap cap(*builder, options.cap);
                ok = builder->Build(false, options.direct);
                capped = cap.Capped() || clock.limited.load();
                clock.Stop();
            }
            double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            cpu = CpuSeconds() - cpu;
            if (!builder->refusal.IsEmpty()) {
                std::printf(", refused in grouping: %s", builder->refusal.CStr());
                break;
            }
            if (!first && !capped)
                std::printf(", %lld texels, %lld atlas texels, atlas hash %016llx", (long long)GroupTexels(*builder),
                            (long long)AtlasTexels(*builder), (unsigned long long)AtlasHash(*builder));
            if (capped) {
                // The groups of a stopped bake are still there.
                std::printf(", %d workers: capped at %.1f s wall (cpu %.1f s), %lld group texels [", workers, wall,
                            cpu, (long long)GroupTexels(*builder));
            }
            else
                std::printf(", %d workers%s: cpu %.1f s wall %.1f s%s [", workers, plainRun ? " plain" : "", cpu, wall,
                            ok ? "" : " (failed)");
            // The stages that took a tenth of the bake or more (all with
            // --all-stages).
            std::vector<std::pair<std::string, double>> stages = clock.Stages();
            std::vector<double> stageCpu = clock.StageCpu();
            for (size_t k = 0; k < stages.size(); k++)
                if (options.allStages || stages[k].second >= 0.1 * wall) {
                    std::printf(" %s %.1f", stages[k].first.c_str(), stages[k].second);
                    if (options.stageCpu && k < stageCpu.size())
                        std::printf(" (cpu %.1f)", stageCpu[k]);
                }
            std::printf(" ]");
            if (capped && !clock.bounce.empty())
                std::printf(", stopped in %s after %lld of %d gather tasks", clock.bounce.c_str(),
                            (long long)clock.tasks.load(), builder->groupTasks.count);
            if (capped) {
                std::fflush(stdout);
                break;
            }
            if (first)
                std::printf(", atlases %s", SameAtlases(*first, *builder) ? "identical" : "DIFFER");
            else
                first = std::move(builder);
            std::fflush(stdout);
        }
        std::printf(", peak resident %.0f MB\n", PeakResidentMegabytes());
    }
    PrintLoadAverage();
    EndRealMapRun(jobs, original);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const char* which = argc > 1 ? argv[1] : "medium";
    if (std::strcmp(which, "real") == 0) {
        const char* usage = "usage: LightmapBakeBench real <folder> [--quick] [--max-bytes N] [--cap seconds] [--gather-tasks N] "
                            "[--workers 1,8] [--only name] [--no-cull] [--no-bundles] [--plain] [--direct] "
                            "[--narrow] [--scale S] [--light-stride K] [--stage-cpu] [--all-stages]\n";
        if (argc < 3) {
            std::fputs(usage, stderr);
            return 2;
        }
        RealOptions options;
        for (int i = 3; i < argc; i++) {
            bool more = i + 1 < argc;
            if (std::strcmp(argv[i], "--quick") == 0) {
                options.quick = true;
            } else if (std::strcmp(argv[i], "--no-bundles") == 0) {
                options.noBundles = true;
            } else if (std::strcmp(argv[i], "--narrow") == 0) {
                options.narrow = true;
            } else if (std::strcmp(argv[i], "--plain") == 0) {
                options.noBundles = true;
                options.plain = true;
            } else if (std::strcmp(argv[i], "--direct") == 0) {
                options.direct = true;
            } else if (std::strcmp(argv[i], "--no-cull") == 0) {
                options.noCull = true;
            } else if (std::strcmp(argv[i], "--only") == 0 && more) {
                options.only = argv[++i];
            } else if (std::strcmp(argv[i], "--max-bytes") == 0 && more) {
                options.maxBytes = std::atoll(argv[++i]);
            } else if (std::strcmp(argv[i], "--scale") == 0 && more) {
                options.scale = float(std::atof(argv[++i]));
                if (!(options.scale > 0)) {
                    std::fputs(usage, stderr);
                    return 2;
                }
            } else if (std::strcmp(argv[i], "--gather-tasks") == 0 && more) {
                options.gatherTasks = std::atoll(argv[++i]);
            } else if (std::strcmp(argv[i], "--cap") == 0 && more) {
                options.cap = std::atof(argv[++i]);
            } else if (std::strcmp(argv[i], "--workers") == 0 && more) {
                options.workers.clear();
                options.plainRuns.clear();
                for (const std::string& n : Items(argv[++i]))
                    if (std::atoi(n.c_str()) > 0) {
                        options.workers.push_back(std::atoi(n.c_str()));
                        options.plainRuns.push_back(n.back() == 'p');
                    }
            } else if (std::strcmp(argv[i], "--stage-cpu") == 0) {
                options.stageCpu = true;
            } else if (std::strcmp(argv[i], "--light-stride") == 0 && more) {
                options.lightStride = std::atoi(argv[++i]);
                if (options.lightStride < 1) {
                    std::fputs(usage, stderr);
                    return 2;
                }
            } else if (std::strcmp(argv[i], "--all-stages") == 0) {
                options.allStages = true;
            } else {
                std::fputs(usage, stderr);
                return 2;
            }
        }
        if (options.workers.empty()) {
            std::fputs(usage, stderr);
            return 2;
        }
        return RealMaps(argv[2], options);
    }
    float texelSize = argc > 2 ? float(std::atof(argv[2])) : 2.0f;
    std::vector<std::string> wanted = Items(argc > 3 ? argv[3] : "full,fast,ambient");
    std::vector<int32_t> counts;
    for (const std::string& n : Items(argc > 4 ? argv[4] : "1,2,4,8"))
        if (std::atoi(n.c_str()) > 0)
            counts.push_back(std::atoi(n.c_str()));
    Scene scene;
    if (std::strcmp(which, "small") == 0)
        scene = Rooms(4, 1);
    else if (std::strcmp(which, "medium") == 0)
        scene = Rooms(8, 1);
    else if (std::strcmp(which, "large") == 0)
        scene = Rooms(20, 2);
    else {
        std::fprintf(stderr, "usage: LightmapBakeBench [small|medium|large] [texel size] [presets] [workers]\n");
        return 2;
    }
    if (!(texelSize > 0) || counts.empty()) {
        std::fprintf(stderr, "LightmapBakeBench: the texel size must be positive and a worker count given\n");
        return 2;
    }
    Core::Init(nullptr);
    PrintLoadAverage();
    std::printf("== %s, %s: %d triangles, texel size %.2f\n", scene.name, which, scene.Count(), texelSize);
    double bakerRate = 0, embreeRate = 0;
    PinWorkers(GetJobSystem(), 1);
    TraceRates(scene, bakerRate, embreeRate);
    std::printf("closest-hit rays, one thread: baker %.0f/s", bakerRate);
    if (embreeRate > 0)
        std::printf(", Embree %.0f/s (baker at %.2f of Embree)\n", embreeRate, bakerRate / embreeRate);
    else
        std::printf(", Embree not available: no anchor\n");

    JobSystem* jobs = GetJobSystem();
    int32_t original = jobs ? jobs->GetNumWorkers() : 1;
    const std::pair<LightmapPreset, const char*> presets[] = { { LightmapPreset::Full, "full" },
                                                               { LightmapPreset::Fast, "fast" },
                                                               { LightmapPreset::AmbientOnly, "ambient" } };
    for (const auto& [preset, name] : presets) {
        if (std::find(wanted.begin(), wanted.end(), std::string(name)) == wanted.end())
            continue;
        double oneWorker = 0;
        for (int32_t workers : counts) {
            PinWorkers(jobs, workers);
            BakeResult r = Bake(scene, preset, texelSize);
            if (oneWorker == 0)
                oneWorker = r.total * (workers == 1 ? 1 : 0);
            std::printf("%-8s %d workers on %d cores: total %8.2f s", name, workers,
                        workers < MachineCores() ? workers : MachineCores(), r.total);
            if (oneWorker > 0)
                std::printf(" (%.2fx one worker)", r.total > 0 ? oneWorker / r.total : 0.0);
            std::printf(" |");
            double bounce = 0;
            for (const auto& [stage, seconds] : r.stages) {
                std::printf(" %s %.2f", stage.c_str(), seconds);
                if (stage == "bounces")
                    bounce = seconds;
            }
            std::printf("\n");
            if (bounce > 0 && r.bounceRays > 0) {
                double perWorker = double(r.bounceRays) / bounce / workers;
                std::printf("         bounce rays %lld: %.0f rays/s per worker", (long long)r.bounceRays, perWorker);
                if (embreeRate > 0)
                    std::printf(" (%.2f of Embree's single thread)", perWorker / embreeRate);
                std::printf("\n");
            }
            std::fflush(stdout);
        }
    }
    UnpinWorkers();
    if (jobs)
        jobs->Start(original);
    PrintLoadAverage();
    Core::Shutdown();
    return 0;
}
