// Load of a large binary FBX scene: a million triangles skinned to a chain
// of 60 bones, with a take of 500 frames, written into the build tree by
// tools/make-fbx-fixtures.py --big on the first run (never committed). The
// load runs a few times; the median wall and CPU time and the growth of the
// process's peak resident memory during the first load are printed with the
// load average. No other reader runs beside it: the scene format's existing
// readers are not used in this project, so the figures stand alone.
#include "Core/Core.h"
#include "Core/IO/MemoryStream.h"
#include "Import/FbxDocument.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

double Seconds(clockid_t clock)
{
    timespec t;
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Peak resident set of the process in kB (VmHWM).
long PeakKb()
{
    FILE* f = std::fopen("/proc/self/status", "r");
    long kb = 0;
    char line[256];
    while (f && std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmHWM: %ld", &kb) == 1)
            break;
    if (f)
        std::fclose(f);
    return kb;
}

// Resets the peak so that the next reading measures what comes after.
void ResetPeak()
{
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::vector<uint8_t> bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return bytes;
    std::fseek(f, 0, SEEK_END);
    bytes.resize(size_t(std::ftell(f)));
    std::fseek(f, 0, SEEK_SET);
    if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size())
        bytes.clear();
    std::fclose(f);
    return bytes;
}

} // namespace

int main()
{
    std::string path = "fbx-bench-scene.fbx";
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        std::string command = "python3 " SOURCE_DIR "/tools/make-fbx-fixtures.py --big " + path;
        if (std::system(command.c_str()) != 0) {
            std::printf("FbxBench: skipped (the scene could not be written)\n");
            return 0;
        }
    }
    std::vector<uint8_t> bytes = ReadFile(path);
    if (bytes.empty()) {
        std::printf("FbxBench: skipped (no scene)\n");
        return 0;
    }
    Core::Init(nullptr);
    std::vector<double> wall, cpu;
    long peakGrowthKb = 0;
    int32_t triangles = 0, bones = 0, keys = 0;
    for (int round = 0; round < 5; round++) {
        ResetPeak();
        long before = PeakKb();
        double w0 = Seconds(CLOCK_MONOTONIC), c0 = Seconds(CLOCK_PROCESS_CPUTIME_ID);
        {
            FbxDocument doc;
            MemoryStream stream(bytes.data(), int32_t(bytes.size()));
            if (!doc.ReadBinary(&stream, 1, 0, 0, 0)) {
                std::printf("FbxBench: load failed\n");
                return 1;
            }
            wall.push_back(Seconds(CLOCK_MONOTONIC) - w0);
            cpu.push_back(Seconds(CLOCK_PROCESS_CPUTIME_ID) - c0);
            triangles = doc.triangles.Count();
            bones = doc.limbNodes.Count();
            Array<double> times;
            if (doc.animationLayers.Count() > 0)
                doc.animationLayers[0]->CollectKeyTimes(times);
            keys = times.Count();
        }
        if (round == 0)
            peakGrowthKb = PeakKb() - before;
    }
    Core::Shutdown();
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    double load[3] = {0, 0, 0};
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3)
            load[0] = -1;
        std::fclose(f);
    }
    std::printf("FbxBench: %.1f MB file, %d triangles, %d bones, %d key times\n", bytes.size() / 1e6, triangles,
                bones, keys);
    std::printf("load: median wall %.3f s, CPU %.3f s (of %zu runs); peak memory growth %.1f MB\n",
                wall[wall.size() / 2], cpu[cpu.size() / 2], wall.size(), peakGrowthKb / 1024.0);
    std::printf("load average: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    return 0;
}
