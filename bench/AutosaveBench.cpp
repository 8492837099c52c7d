// What an autosave costs the editor's main thread, on generated maps of
// 10^4 and 10^5 polys (10^6 with a larger second argument), without lightmap pages and with four pages of
// 2048 x 2048 (two bases of two; the copy leaves pages out, as the autosave
// file does). Timed on the main thread, as the frame tick meets it:
// - start: EditorApp::TickAutosave from the countdown running out to the job
//   queued (a new map, the copy, the job made and added), and within it
//   the copy alone (a new map and EdMap::CopyTo);
// - finish: the main-thread queue's run of the finished job's delegate,
//   which frees the copy.
// Beside them the background job's work on the same copy: the save into
// memory and the MD5 of the bytes. There is no named peer for a map copy;
// the reference is a plain memcpy of the autosave's byte size, and the
// ratio is the start's time over the memcpy's. A second memcpy, of the
// bytes the polys take in memory (the records with their inline vertices
// and their heap arrays), shows how near the copy comes to moving that
// memory once. Each figure is the median of the rounds on the wall clock;
// the start is also given in the main thread's own CPU time, which a
// loaded machine disturbs less. The load average is printed with the table.
//
// usage: AutosaveBench [rounds (default 5)] [largest polys (default 100000)]
//                      [smallest polys (default 10000)]
// The 10^6-poly map ("AutosaveBench 5 1000000") takes many minutes on its
// own, so it is left out by default.
#include "Core/Crypto/Md5.h"
#include "Core/IO/FileSystem.h"
#include "Core/IO/MemoryStream.h"
#include "bench/BenchMaps.h"
#include "bench/BenchTiming.h"
#include "bench/EngineBenchModules.h"
#include "bench/LoadAverage.h"
#include "Zembra2/app/EditorApp.h"
#include "editor/map/EdMap.h"
#include "engine/map/MapInfo.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

// Any interval: the tick is always given the whole of it, so every round
// starts an autosave.
constexpr float kInterval = 300.0f;

struct Rounds {
    std::vector<double> start, startCpu, copy, finish, save, digest, memcpyFile, memcpyPolys;
    int64_t fileBytes = 0;
};

Engine::MapInfo::EditorVars* AutosaveVars(EdMap& map)
{
    Core::Object* info = map.FindMapInfo();
    return info ? static_cast<Engine::MapInfo*>(info)->editor.target : nullptr;
}

// One autosave as the tick starts it, waited for, and its completion run.
bool TimeTickAutosave(EditorApp& app, EdMap& map, Rounds& rounds)
{
    double startCpu = ThreadCpuSeconds();
    double start = WallSeconds();
    bool started = app.TickAutosave(&map, kInterval);
    rounds.start.push_back(WallSeconds() - start);
    rounds.startCpu.push_back(ThreadCpuSeconds() - startCpu);
    if (!started || !app.autosaveJob)
        return false;
    app.autosaveJob->Wait();
    start = WallSeconds();
    app.DrainMainThreadQueue();
    rounds.finish.push_back(WallSeconds() - start);
    app.autosaveJob = nullptr;
    return app.autosaveReady == 1;
}

// The copy alone, then the job's save and digest on it.
bool TimeCopyAndJobWork(EditorApp& app, EdMap& map, Rounds& rounds)
{
    double start = WallSeconds();
    RefPtr<EdMap> copy(new EdMap(&app.materials, &app.models));
    map.CopyTo(*copy);
    rounds.copy.push_back(WallSeconds() - start);
    RefPtr<MemoryStream> stream(new MemoryStream());
    start = WallSeconds();
    bool saved = copy->Save(stream.Get());
    rounds.save.push_back(WallSeconds() - start);
    start = WallSeconds();
    MD5 md5;
    md5.Init();
    md5.Update(stream->GetData(), int32_t(stream->GetSize()));
    String digest = md5.ToHex();
    rounds.digest.push_back(WallSeconds() - start);
    rounds.fileBytes = stream->GetSize();
    return saved && digest.Length() == 32;
}

// The bytes the map's polys take in memory: the records with their inline
// vertices, and the heap arrays of patch vertices and fragments.
size_t PolyBytes(EdMap& map)
{
    size_t bytes = 0;
    for (const RefPtr<EdBrush>& brush : map.brushes)
        for (const EdPoly& poly : brush->polys)
            bytes += sizeof(EdPoly) + size_t(poly.tessVerts.Count()) * sizeof(EdPolyVertex) +
                     size_t(poly.fragIndices.Count()) * sizeof(int) +
                     size_t(poly.fragPlanes.Count()) * sizeof(Geom::Plane3);
    return bytes;
}

// A memcpy of the given size between buffers already touched.
double TimeMemcpy(std::vector<uint8_t>& from, std::vector<uint8_t>& to, size_t bytes)
{
    from[bytes / 2]++;
    double start = WallSeconds();
    std::memcpy(to.data(), from.data(), bytes);
    double seconds = WallSeconds() - start;
    // The copy is read, so it is not left out.
    return to[bytes / 2] == from[bytes / 2] ? seconds : -1.0;
}

void PrintHeader()
{
    std::printf("autosave on the main thread beside the job's work; no named peer: the references are plain "
                "memcpys of the autosave's bytes and of the polys' bytes in memory\n");
    std::printf("%8s %-7s | %-35s | %-22s | %-22s | %s\n", "", "", "main thread, ms", "memcpy of the file",
                "memcpy of the polys", "job, ms");
    std::printf("%8s %-7s | %8s %8s %8s %8s | %7s %7s %6s | %7s %7s %6s | %8s %7s\n", "polys", "pages", "start",
                "cpu", "(copy)", "finish", "MB", "ms", "ratio", "MB", "ms", "ratio", "save", "md5");
}

bool RunCase(EditorApp& app, int32_t polys, bool pages, int32_t roundCount)
{
    RefPtr<EdMap> map = NewGeneratedMap(polys, pages);
    map->filePath = String::Printf("maps/Generated%d.xmap", polys);
    Engine::MapInfo::EditorVars* vars = AutosaveVars(*map);
    if (!vars) {
        std::fprintf(stderr, "AutosaveBench: the generated map has no map information\n");
        return false;
    }
    vars->autosaveTimeSeconds = kInterval;
    size_t polyBytes = PolyBytes(*map);
    std::vector<uint8_t> from, to;
    Rounds rounds;
    for (int32_t r = 0; r < roundCount; r++) {
        if (!TimeTickAutosave(app, *map, rounds) || !TimeCopyAndJobWork(app, *map, rounds)) {
            std::fprintf(stderr, "AutosaveBench: the autosave of %d polys did not run\n", polys);
            return false;
        }
        if (from.empty()) {
            from.assign(std::max(polyBytes, size_t(rounds.fileBytes)), 0x5a);
            to.assign(from.size(), 0);
        }
        rounds.memcpyFile.push_back(TimeMemcpy(from, to, size_t(rounds.fileBytes)));
        rounds.memcpyPolys.push_back(TimeMemcpy(from, to, polyBytes));
    }
    const double ms = 1000.0, mb = 1 << 20;
    double start = Median(rounds.start), file = Median(rounds.memcpyFile), memory = Median(rounds.memcpyPolys);
    std::printf("%8d %-7s | %8.2f %8.2f %8.2f %8.2f | %7.1f %7.3f %6.0f | %7.1f %7.2f %6.2f | %8.1f %7.2f\n", polys,
                pages ? "4 pages" : "none", start * ms, Median(rounds.startCpu) * ms, Median(rounds.copy) * ms,
                Median(rounds.finish) * ms, double(rounds.fileBytes) / mb, file * ms, start / file,
                double(polyBytes) / mb, memory * ms, start / memory, Median(rounds.save) * ms,
                Median(rounds.digest) * ms);
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    int32_t roundCount = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    int32_t largest = argc > 2 ? std::max(10000, std::atoi(argv[2])) : 100000;
    int32_t smallest = argc > 3 ? std::max(10000, std::atoi(argv[3])) : 10000;
    // Background jobs run on workers 2 and up.
    EngineBenchModules modules(4, true);
    char folderName[] = "/tmp/AutosaveBench.XXXXXX";
    if (!mkdtemp(folderName)) {
        std::fprintf(stderr, "AutosaveBench: can't make a base folder under /tmp\n");
        return 1;
    }
    String savedBase = GetBaseFolder();
    SetBaseFolder(String::StringFromCStr(folderName));
    int status = 0;
    {
        RefPtr<EditorApp> app(new EditorApp());
        PrintHeader();
        for (int32_t polys = smallest; polys <= largest && status == 0; polys *= 10)
            for (bool pages : { false, true })
                if (!RunCase(*app, polys, pages, roundCount))
                    status = 1;
        app->WaitForBackgroundJobs();
    }
    PrintLoadAverage();
    SetBaseFolder(savedBase);
    std::error_code ignored;
    std::filesystem::remove_all(folderName, ignored);
    return status;
}
