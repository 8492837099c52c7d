// OBJ import of a 10^6-triangle mesh: ObjModel::Load (which also merges
// duplicates, smooths normals and sorts by name) beside assimp (no
// post-processing) and tinyobjloader (its default triangulation) on the same
// file. Each load runs in a child process of its own, three rounds in turn,
// so that the peak resident memory of each reader can be told apart; the
// median round's MB/s and the peak memory are printed with the ratios
// (speed above 1 and memory below 1: ours is better) and the load average.
#include "Core/Core.h"
#include "Core/IO/File.h"
#include "Geom/Vector.h"
#include "Import/ObjModel.h"

#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <tiny_obj_loader.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A height field of n x n quads written as two triangles each, with texture
// coordinates and normals, in two materials.
std::string WriteMesh(int n)
{
    std::string text;
    text.reserve(size_t(n + 1) * size_t(n + 1) * 90 + size_t(n) * size_t(n) * 90);
    char line[160];
    for (int i = 0; i <= n; i++)
        for (int j = 0; j <= n; j++) {
            float h = float((i * 7 + j * 13) % 17) * 0.25f;
            std::snprintf(line, sizeof line, "v %.4f %.4f %.4f\nvt %.5f %.5f\nvn %.4f %.4f %.4f\n", i * 1.0, j * 1.0,
                          double(h), double(i) / n, double(j) / n, 0.0, 0.0, 1.0);
            text += line;
        }
    for (int i = 0; i < n; i++) {
        if (i == 0 || i == n / 2)
            text += i == 0 ? "usemtl ground\n" : "usemtl rock\n";
        for (int j = 0; j < n; j++) {
            int a = i * (n + 1) + j + 1, b = a + n + 1;
            std::snprintf(line, sizeof line, "f %d/%d/%d %d/%d/%d %d/%d/%d\nf %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a,
                          b, b, b, b + 1, b + 1, b + 1, a, a, a, b + 1, b + 1, b + 1, a + 1, a + 1, a + 1);
            text += line;
        }
    }
    return text;
}

size_t LoadOurs(const char* path)
{
    File file(String::StringFromCStr(path), kFileRead, kShareAll);
    ObjModel model;
    model.Load(&file, String::StringFromCStr("bench.obj"), { 1, 1, 1 }, 0);
    return size_t(model.triangles.Count());
}

size_t LoadAssimp(const char* path)
{
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(path, 0);
    size_t faces = 0;
    for (unsigned m = 0; scene && m < scene->mNumMeshes; m++)
        faces += scene->mMeshes[m]->mNumFaces;
    return faces;
}

size_t LoadTinyobj(const char* path)
{
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warn, err;
    tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, path);
    size_t faces = 0;
    for (const tinyobj::shape_t& shape : shapes)
        faces += shape.mesh.num_face_vertices.size();
    return faces;
}

struct Result {
    double seconds;
    long peakKb;
    size_t triangles;
};

// Runs one reader in a child; its time comes back through a pipe, its peak
// resident size from the kernel's account of the child.
Result RunInChild(int reader, const char* path)
{
    int fds[2];
    if (pipe(fds) != 0)
        return { 0, 0, 0 };
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        auto start = std::chrono::steady_clock::now();
        size_t triangles = 0;
        if (reader == 0) {
            Core::Init(nullptr);
            triangles = LoadOurs(path);
        } else if (reader == 1) {
            triangles = LoadAssimp(path);
        } else if (reader == 2) {
            triangles = LoadTinyobj(path);
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        Result r = { seconds, 0, triangles };
        ssize_t written = write(fds[1], &r, sizeof r);
        _exit(written == sizeof r ? 0 : 1);
    }
    close(fds[1]);
    Result r = { 0, 0, 0 };
    ssize_t got = read(fds[0], &r, sizeof r);
    close(fds[0]);
    int status = 0;
    rusage usage;
    wait4(pid, &status, 0, &usage);
    if (got != sizeof r)
        return { 0, 0, 0 };
    r.peakKb = usage.ru_maxrss;
    return r;
}

} // namespace

int main()
{
    std::string path = "/tmp/ObjImportBench_" + std::to_string(getpid()) + ".obj";
    std::string text = WriteMesh(708);
    double megabytes = double(text.size()) / 1e6;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
        std::printf("cannot write %s\n", path.c_str());
        return 1;
    }
    text = std::string();

    const char* names[4] = { "ours", "assimp", "tinyobjloader", "empty child" };
    std::vector<Result> rounds[4];
    for (int round = 0; round < 3; round++)
        for (int reader = 0; reader < 4; reader++)
            rounds[reader].push_back(RunInChild(reader == 3 ? -1 : reader, path.c_str()));
    std::remove(path.c_str());

    Result median[4];
    for (int reader = 0; reader < 4; reader++) {
        std::sort(rounds[reader].begin(), rounds[reader].end(),
                  [](const Result& a, const Result& b) { return a.seconds < b.seconds; });
        median[reader] = rounds[reader][1];
    }
    long baseKb = median[3].peakKb;
    std::printf("file: %.1f MB, %zu triangles\n", megabytes, median[0].triangles);
    for (int reader = 0; reader < 3; reader++)
        std::printf("%-14s %8.1f MB/s  %8.3f s  peak %7.1f MB  (%zu faces)\n", names[reader],
                    megabytes / median[reader].seconds, median[reader].seconds,
                    double(median[reader].peakKb - baseKb) / 1024.0, median[reader].triangles);
    std::printf("speed ours/assimp %.2f, ours/tinyobjloader %.2f\n", median[1].seconds / median[0].seconds,
                median[2].seconds / median[0].seconds);
    std::printf("peak memory ours/assimp %.2f, ours/tinyobjloader %.2f\n",
                double(median[0].peakKb - baseKb) / double(median[1].peakKb - baseKb),
                double(median[0].peakKb - baseKb) / double(median[2].peakKb - baseKb));
    double load[3] = {};
    if (getloadavg(load, 3) == 3)
        std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    return 0;
}
