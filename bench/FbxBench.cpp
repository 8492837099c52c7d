// Load of large binary FBX scenes beside assimp: a million triangles skinned
// to a chain of 60 bones, with a take of 500 frames, written into the build
// tree on the first run (never committed) by tests/Import/fbx_two_readers.py
// (the benchmark scenes of tools/make-fbx-fixtures.py with assimp's signature
// and layer records). Two scenes: "flat", a plane grid where every corner
// has the same normal and tangent frame, and "curved", the same grid as a
// height field with relief, where every vertex has a frame of its own (the
// smoothing and welding of tangent frames then work on half a million
// distinct vectors). Each reader loads the same file a few times, from
// memory; the median wall and CPU times, the growth of the process's peak
// resident memory during each reader's first load, the ratios and the load
// average are printed. Each scene runs in a process of its own, so neither
// reader's heap is warmed up by the other scene. assimp reads without
// post-processing: its FBX import also builds its meshes, bones and
// animation channels, as ours builds triangles, tangents and curves.
//
// usage: FbxBench [flat|curved]   (both scenes when none is named)
#include "Core/Core.h"
#include "Core/IO/MemoryStream.h"
#include "Import/FbxDocument.h"
#include "bench/LoadAverage.h"

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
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

struct Figures {
    double wall = 0, cpu = 0;
    long peakGrowthKb = 0;
};

// Runs the load `rounds` times; medians of wall and CPU time, and the peak
// memory growth of the first run.
template <typename Load>
bool Measure(int rounds, Figures& out, Load load)
{
    std::vector<double> wall, cpu;
    for (int round = 0; round < rounds; round++) {
        ResetPeak();
        long before = PeakKb();
        double w0 = Seconds(CLOCK_MONOTONIC), c0 = Seconds(CLOCK_PROCESS_CPUTIME_ID);
        if (!load())
            return false;
        wall.push_back(Seconds(CLOCK_MONOTONIC) - w0);
        cpu.push_back(Seconds(CLOCK_PROCESS_CPUTIME_ID) - c0);
        if (round == 0)
            out.peakGrowthKb = PeakKb() - before;
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    out.wall = wall[wall.size() / 2];
    out.cpu = cpu[cpu.size() / 2];
    return true;
}

struct Scene {
    const char* name;
    const char* file;
    const char* option;  // of fbx_two_readers.py
};

const Scene kScenes[] = { { "flat", "fbx-bench-scene-two-readers.fbx", "--big" },
                          { "curved", "fbx-bench-curved-two-readers.fbx", "--big-curved" } };

// Writes the scene when it is missing, then measures both readers on it.
// Returns the process exit code.
int RunScene(const Scene& scene)
{
    std::string path = scene.file;
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        std::string command =
            "python3 " SOURCE_DIR "/tests/Import/fbx_two_readers.py " + std::string(scene.option) + " " + path;
        if (std::system(command.c_str()) != 0) {
            std::printf("FbxBench %s: skipped (the scene could not be written)\n", scene.name);
            return 0;
        }
    }
    std::vector<uint8_t> bytes = ReadFile(path);
    if (bytes.empty()) {
        std::printf("FbxBench %s: skipped (no scene)\n", scene.name);
        return 0;
    }
    Core::Init(nullptr);
    int32_t triangles = 0, bones = 0, keys = 0;
    Figures ours, theirs;
    // assimp first: its allocations come from the C library's heap, which our
    // heap's segments (kept for the life of the process) would otherwise have
    // warmed up for it, hiding its peak.
    unsigned theirFaces = 0, theirBones = 0, theirKeys = 0;
    bool theirsRead = Measure(3, theirs, [&]() {
        Assimp::Importer importer;
        const aiScene* scene = importer.ReadFileFromMemory(bytes.data(), bytes.size(), 0, "fbx");
        if (!scene)
            return false;
        theirFaces = theirBones = theirKeys = 0;
        for (unsigned m = 0; m < scene->mNumMeshes; m++) {
            theirFaces += scene->mMeshes[m]->mNumFaces;
            theirBones += scene->mMeshes[m]->mNumBones;
        }
        if (scene->mNumAnimations > 0 && scene->mAnimations[0]->mNumChannels > 0)
            theirKeys = scene->mAnimations[0]->mChannels[0]->mNumRotationKeys;
        return true;
    });
    bool oursRead = Measure(5, ours, [&]() {
        FbxDocument doc;
        MemoryStream stream(bytes.data(), int32_t(bytes.size()));
        if (!doc.ReadBinary(&stream, 1, 0, 0, 0))
            return false;
        triangles = doc.triangles.Count();
        bones = doc.limbNodes.Count();
        Array<double> times;
        if (doc.animationLayers.Count() > 0)
            doc.animationLayers[0]->CollectKeyTimes(times);
        keys = times.Count();
        return true;
    });
    Core::Shutdown();
    if (!oursRead) {
        std::printf("FbxBench %s: our load failed\n", scene.name);
        return 1;
    }
    std::printf("FbxBench %s: %.1f MB file, %d triangles, %d bones, %d key times\n", scene.name, bytes.size() / 1e6,
                triangles, bones, keys);
    std::printf("  ours    median wall %.3f s, CPU %.3f s (of 5 runs); peak memory growth %.1f MB\n", ours.wall,
                ours.cpu, ours.peakGrowthKb / 1024.0);
    if (theirsRead) {
        std::printf("  assimp  median wall %.3f s, CPU %.3f s (of 3 runs); peak memory growth %.1f MB "
                    "(%u polygons, %u bones, %u keys on the first channel)\n",
                    theirs.wall, theirs.cpu, theirs.peakGrowthKb / 1024.0, theirFaces, theirBones, theirKeys);
        std::printf("  ratios ours/assimp: wall %.3f, CPU %.3f, peak memory %.3f\n", ours.wall / theirs.wall,
                    ours.cpu / theirs.cpu, double(ours.peakGrowthKb) / double(theirs.peakGrowthKb));
    } else {
        std::printf("  assimp could not read the scene\n");
    }
    PrintLoadAverage();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 2) {
        std::printf("usage: FbxBench [flat|curved]\n");
        return 2;
    }
    bool any = false;
    int result = 0;
    for (const Scene& scene : kScenes) {
        if (argc == 2 && std::strcmp(argv[1], scene.name) != 0)
            continue;
        any = true;
        std::fflush(stdout);
        pid_t child = fork();
        if (child < 0) {
            std::printf("FbxBench %s: could not start a process\n", scene.name);
            return 1;
        }
        if (child == 0) {
            int code = RunScene(scene);
            std::fflush(stdout);
            _exit(code);
        }
        int status = 0;
        if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            result = 1;
    }
    if (!any) {
        std::printf("usage: FbxBench [flat|curved]\n");
        return 2;
    }
    return result;
}
