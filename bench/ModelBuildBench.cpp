// The model build beside assimp, and the vertex cache order beside
// meshoptimizer, in one run. Usage: ModelBuildBench [cache] [rounds (default 5)]
// ("cache" times the vertex cache order alone).
//
// Model build: the FBX benchmark scene (a million triangles skinned to a
// chain of 60 bones, a take of 500 frames; tools/make-fbx-fixtures.py --big,
// written into the build tree on the first run) is loaded once, then
// BuildModelFromFbx is timed. assimp reads the same scene (written in the
// form it reads: its format's signature and an FBXVersion record) and its
// post-processing steps that do the same work (join identical vertices,
// triangulate, tangents, limit bone weights, cache locality) are timed.
//
// Vertex cache order: the same meshes (1e6-triangle grids with their rows or
// their triangles shuffled, a sphere with shuffled triangles, a small grid)
// go through OptimizeVertexCache and through meshopt_optimizeVertexCache;
// ACMR is measured on a 32-entry LRU cache. Each time is the least of the
// rounds, each round on a fresh copy of the mesh's list.
#include "Core/Core.h"
#include "Core/Diag/Log.h"
#include "Core/IO/MemoryStream.h"
#include "Geom/VertexCacheOrder.h"
#include "Import/FbxDocument.h"
#include "bench/BenchFiles.h"
#include "bench/LoadAverage.h"
#include "engine/resources/ModelFile.h"
#include "engineexport/model/ModelFileExport.h"
#include "engineexport/model/VertexCacheOptimize.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <meshoptimizer.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

double Since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool Exists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// Writes the benchmark scene in our form and in the form assimp reads.
bool WriteScenes(const std::string& ours, const std::string& theirs)
{
    if (Exists(ours) && Exists(theirs))
        return true;
    std::string script = "model-bench-scenes.py";
    FILE* f = std::fopen(script.c_str(), "w");
    if (!f)
        return false;
    std::fprintf(f,
                 "import importlib.util, sys\n"
                 "sys.path.insert(0, '%s/tests/Support')\n"
                 "import fbx_writer as w\n"
                 "found = importlib.util.spec_from_file_location('fx', '%s/tools/make-fbx-fixtures.py')\n"
                 "fx = importlib.util.module_from_spec(found)\n"
                 "found.loader.exec_module(fx)\n"
                 "open(sys.argv[1], 'wb').write(fx.big_scene())\n"
                 "w.MAGIC = b'Kaydara FBX Binary  \\x00\\x1a\\x00'\n"
                 "plain = w.fbx_file\n"
                 "def fbx_file(nodes, **args):\n"
                 "    nodes[0].children.append(w.Node('FBXVersion', [w.P_I(7400)]))\n"
                 "    return plain(nodes, **args)\n"
                 "w.fbx_file = fbx_file\n"
                 "open(sys.argv[2], 'wb').write(fx.big_scene())\n",
                 SOURCE_DIR, SOURCE_DIR);
    std::fclose(f);
    std::string command = "python3 " + script + " " + ours + " " + theirs;
    bool written = std::system(command.c_str()) == 0;
    std::remove(script.c_str());
    return written;
}

void BenchModelBuild()
{
    std::string ours = "model-bench-scene.fbx", theirs = "model-bench-scene-assimp.fbx";
    if (!WriteScenes(ours, theirs)) {
        std::printf("model build: skipped (the scenes could not be written)\n");
        return;
    }
    std::vector<uint8_t> bytes;
    ReadFile(ours, bytes);
    FbxDocument document;
    MemoryStream stream(bytes.data(), int32_t(bytes.size()));
    if (bytes.empty() || !document.ReadBinary(&stream, 1, 0, 0, 0)) {
        std::printf("model build: the scene did not load\n");
        return;
    }
    int32_t triangles = document.triangles.Count();
    RefPtr<Engine::ModelFile> model(new Engine::ModelFile());
    auto start = std::chrono::steady_clock::now();
    bool built = BuildModelFromFbx(*model, document);
    double oursSeconds = Since(start);

    Assimp::Importer importer;
    start = std::chrono::steady_clock::now();
    const aiScene* scene = importer.ReadFile(theirs, 0);
    double theirLoad = Since(start);
    if (scene == nullptr) {
        std::printf("model build: assimp could not read the scene: %s\n", importer.GetErrorString());
        return;
    }
    start = std::chrono::steady_clock::now();
    scene = importer.ApplyPostProcessing(aiProcess_JoinIdenticalVertices | aiProcess_Triangulate |
                                         aiProcess_CalcTangentSpace | aiProcess_LimitBoneWeights |
                                         aiProcess_ImproveCacheLocality);
    double theirSeconds = Since(start);
    unsigned theirVertices = 0;
    for (unsigned m = 0; scene && m < scene->mNumMeshes; m++)
        theirVertices += scene->mMeshes[m]->mNumVertices;

    std::printf("model build: %d triangles, %d bones, %d keyframes (built: %d)\n", triangles, model->bones.Count(),
                model->frames.Count(), built ? 1 : 0);
    std::printf("  ours     BuildModelFromFbx %.3f s, %d vertices\n", oursSeconds, model->vertices.Count());
    std::printf("  assimp   post-processing %.3f s (its load %.3f s), %u vertices\n", theirSeconds, theirLoad,
                theirVertices);
    std::printf("  ratio ours/assimp: time %.3f\n", oursSeconds / theirSeconds);

    // The vertex cache walk's share of the build: the same walk over the
    // built submeshes again (its cost hardly depends on the input order).
    double walkSeconds = 0;
    for (const Engine::ModelSubmesh& submesh : model->submeshes) {
        Array<int32_t> list;
        for (int32_t t = submesh.firstTriangle; t < submesh.firstTriangle + submesh.triangleCount; t++)
            for (int32_t k = 0; k < 3; k++)
                list.Add(model->triangles[t].v[k]);
        start = std::chrono::steady_clock::now();
        OptimizeVertexCache(list);
        walkSeconds += Since(start);
    }
    std::printf("  of the build, the vertex cache order takes about %.3f s; the rest %.3f s (ratio to assimp %.3f)\n",
                walkSeconds, oursSeconds - walkSeconds, (oursSeconds - walkSeconds) / theirSeconds);
}

float Acmr(const std::vector<int32_t>& indices)
{
    Array<int32_t> list;
    for (int32_t i : indices)
        list.Add(i);
    return MeasureCacheMisses(list) * 3.0f;
}

struct CacheMesh {
    const char* name;
    std::vector<int32_t> indices;
    size_t vertexCount;
};

// A side x side grid of quads; rows in shuffled order, or every triangle.
CacheMesh Grid(const char* name, int side, bool shuffleTriangles, std::mt19937& rng)
{
    std::vector<int> rows(static_cast<size_t>(side));
    for (int y = 0; y < side; y++)
        rows[size_t(y)] = y;
    std::shuffle(rows.begin(), rows.end(), rng);
    std::vector<std::array<int32_t, 3>> triangles;
    for (int y : rows)
        for (int x = 0; x < side; x++) {
            int32_t a = y * (side + 1) + x, b = a + 1, c = a + side + 1, d = c + 1;
            triangles.push_back({ a, c, b });
            triangles.push_back({ b, c, d });
        }
    if (shuffleTriangles)
        std::shuffle(triangles.begin(), triangles.end(), rng);
    CacheMesh mesh{ name, {}, size_t(side + 1) * size_t(side + 1) };
    for (const auto& t : triangles)
        mesh.indices.insert(mesh.indices.end(), t.begin(), t.end());
    return mesh;
}

// A latitude-longitude sphere, its triangles in random order.
CacheMesh Sphere(int rings, int segments, std::mt19937& rng)
{
    std::vector<std::array<int32_t, 3>> triangles;
    for (int r = 0; r < rings; r++)
        for (int s = 0; s < segments; s++) {
            int32_t a = r * (segments + 1) + s, b = a + 1, c = a + segments + 1, d = c + 1;
            if (r > 0)
                triangles.push_back({ a, c, b });
            if (r + 1 < rings)
                triangles.push_back({ b, c, d });
        }
    std::shuffle(triangles.begin(), triangles.end(), rng);
    CacheMesh mesh{ "sphere, triangles shuffled", {}, size_t(rings + 1) * size_t(segments + 1) };
    for (const auto& t : triangles)
        mesh.indices.insert(mesh.indices.end(), t.begin(), t.end());
    return mesh;
}

void BenchCacheOrder(const CacheMesh& mesh, int32_t rounds)
{
    double triangles = double(mesh.indices.size() / 3);
    double oursSeconds = 1e30, theirSeconds = 1e30;
    std::vector<int32_t> ours, theirs;
    for (int32_t r = 0; r < rounds; r++) {
        Array<int32_t> list;
        for (int32_t i : mesh.indices)
            list.Add(i);
        auto start = std::chrono::steady_clock::now();
        OptimizeVertexCache(list);
        oursSeconds = std::min(oursSeconds, Since(start));
        ours.assign(list.begin(), list.end());

        std::vector<unsigned> input(mesh.indices.begin(), mesh.indices.end()), output(mesh.indices.size());
        start = std::chrono::steady_clock::now();
        meshopt_optimizeVertexCache(output.data(), input.data(), input.size(), mesh.vertexCount);
        theirSeconds = std::min(theirSeconds, Since(start));
        theirs.assign(output.begin(), output.end());
    }

    // The walk's own order, before the keep-if-better test.
    Array<int32_t> walked;
    Geom::OrderTrianglesForVertexCache(mesh.indices.data(), int32_t(mesh.indices.size()), int32_t(mesh.vertexCount),
                                       walked);
    float walkAcmr = Acmr(std::vector<int32_t>(walked.begin(), walked.end()));
    float before = Acmr(mesh.indices), oursAcmr = Acmr(ours), theirAcmr = Acmr(theirs);
    std::printf("vertex cache order, %s: %.0f triangles, %zu vertices, ACMR of the input %.4f\n", mesh.name,
                triangles, mesh.vertexCount, double(before));
    std::printf("  ours          %.3f s per 1e6 triangles, ACMR %.4f (the walk's own order: %.4f)\n",
                oursSeconds * 1e6 / triangles, double(oursAcmr), double(walkAcmr));
    std::printf("  meshoptimizer %.3f s per 1e6 triangles, ACMR %.4f\n", theirSeconds * 1e6 / triangles,
                double(theirAcmr));
    std::printf("  ratios ours/meshoptimizer: time %.3f, ACMR %.4f\n", oursSeconds / theirSeconds,
                double(oursAcmr / theirAcmr));
}

void BenchCacheOrders(int32_t rounds)
{
    // ACMR is measured on a 32-entry LRU cache for both orders.
    std::mt19937 rng(2024);
    BenchCacheOrder(Grid("grid, rows shuffled", 708, false, rng), rounds);
    BenchCacheOrder(Grid("grid, triangles shuffled", 708, true, rng), rounds);
    BenchCacheOrder(Sphere(400, 640, rng), rounds);
    BenchCacheOrder(Grid("small grid, triangles shuffled", 12, true, rng), rounds);
}

} // namespace

int main(int argc, char** argv)
{
    bool cacheOnly = argc > 1 && std::string(argv[1]) == "cache";
    int32_t rounds = argc > 1 + int(cacheOnly) ? std::max(1, std::atoi(argv[1 + int(cacheOnly)])) : 5;
    Core::Init(nullptr);
    BenchCacheOrders(rounds);
    if (!cacheOnly)
        BenchModelBuild();
    PrintLoadAverage();
    Core::Shutdown();
    return 0;
}
