// The vertex cache walk against its plain rule written out once more: every
// remaining triangle's score kept in a plain array, the next triangle the
// least (score, triangle) found by a queue that keeps stale entries and skips
// them, the cache as a list that each corner moves to the front in turn.
// The walk's own priority structure must choose the same triangles in the
// same order, on meshes large enough for deep heaps and many ties, and on
// the models of a game's data package when it is installed.
#include "Geom/VertexCacheOrder.h"

#include "tests/Support/OracleProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <queue>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

float PlainVertexScore(int32_t remaining, int32_t position)
{
    if (remaining <= 0)
        return 1.0f;
    float cache = 0.0f;
    if (position >= 0 && position < 3)
        cache = 0.75f;
    else if (position >= 3)
        cache = std::pow(1.0f - float(position - 3) * (1.0f / float(Geom::kVertexCacheSize - 3)), 1.5f);
    return -(cache + 2.0f * std::pow(float(remaining), -0.5f));
}

std::vector<int32_t> PlainWalk(const std::vector<int32_t>& indices, int32_t vertexCount)
{
    int32_t triangles = int32_t(indices.size() / 3);
    std::vector<std::vector<int32_t>> lists(static_cast<size_t>(vertexCount));
    for (int32_t i = 0; i < int32_t(indices.size()); i++)
        lists[size_t(indices[size_t(i)])].push_back(i / 3);
    std::vector<int32_t> position(size_t(vertexCount), -1);
    std::vector<float> vertexScore(static_cast<size_t>(vertexCount)), triangleScore(size_t(triangles), 0.0f);
    std::vector<bool> emitted(size_t(triangles), false);
    for (int32_t v = 0; v < vertexCount; v++) {
        vertexScore[size_t(v)] = PlainVertexScore(int32_t(lists[size_t(v)].size()), -1);
        for (int32_t t : lists[size_t(v)])
            triangleScore[size_t(t)] += vertexScore[size_t(v)];
    }
    using Entry = std::pair<float, int32_t>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
    for (int32_t t = 0; t < triangles; t++)
        queue.push({ triangleScore[size_t(t)], t });
    std::vector<int32_t> cache, out;
    while (!queue.empty()) {
        Entry entry = queue.top();
        queue.pop();
        int32_t t = entry.second;
        if (emitted[size_t(t)] || entry.first != triangleScore[size_t(t)])
            continue;
        emitted[size_t(t)] = true;
        const int32_t* corners = &indices[size_t(3 * t)];
        out.insert(out.end(), corners, corners + 3);
        for (int k = 0; k < 3; k++) {
            std::vector<int32_t>& list = lists[size_t(corners[k])];
            auto found = std::find(list.begin(), list.end(), t);
            *found = list.back();
            list.pop_back();
        }
        for (int k = 0; k < 3; k++) {
            auto found = std::find(cache.begin(), cache.end(), corners[k]);
            if (found != cache.end())
                cache.erase(found);
            cache.insert(cache.begin(), corners[k]);
            for (size_t p = 0; p < cache.size(); p++)
                position[size_t(cache[p])] = p < size_t(Geom::kVertexCacheSize) ? int32_t(p) : -1;
            if (cache.size() > size_t(Geom::kVertexCacheSize))
                cache.pop_back();
        }
        for (int k = 0; k < 3; k++) {
            int32_t v = corners[k];
            float old = vertexScore[size_t(v)];
            vertexScore[size_t(v)] = PlainVertexScore(int32_t(lists[size_t(v)].size()), position[size_t(v)]);
            for (int32_t u : lists[size_t(v)])
                triangleScore[size_t(u)] += vertexScore[size_t(v)] - old;
        }
        for (int k = 0; k < 3; k++)
            for (int32_t u : lists[size_t(corners[k])])
                queue.push({ triangleScore[size_t(u)], u });
    }
    std::vector<int32_t> kept;
    for (size_t i = 0; i < out.size(); i += 3)
        if (out[i] != out[i + 1] && out[i] != out[i + 2] && out[i + 1] != out[i + 2])
            kept.insert(kept.end(), out.begin() + ptrdiff_t(i), out.begin() + ptrdiff_t(i + 3));
    return kept;
}

// An n x n grid of quads, the quads in shuffled order.
std::vector<int32_t> ShuffledGrid(int32_t n, std::mt19937& random)
{
    std::vector<std::array<int32_t, 6>> quads;
    for (int32_t y = 0; y < n; y++)
        for (int32_t x = 0; x < n; x++) {
            int32_t a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
            quads.push_back({ a, b, d, a, d, c });
        }
    std::shuffle(quads.begin(), quads.end(), random);
    std::vector<int32_t> out;
    for (const auto& quad : quads)
        out.insert(out.end(), quad.begin(), quad.end());
    return out;
}

// A latitude-longitude sphere in its natural order: many equal scores.
std::vector<int32_t> Sphere(int32_t rings, int32_t segments)
{
    std::vector<int32_t> out;
    for (int32_t r = 0; r < rings; r++)
        for (int32_t s = 0; s < segments; s++) {
            int32_t a = r * (segments + 1) + s, b = a + 1, c = a + segments + 1, d = c + 1;
            if (r > 0)
                out.insert(out.end(), { a, c, b });
            if (r + 1 < rings)
                out.insert(out.end(), { b, c, d });
        }
    return out;
}

struct Mesh {
    std::vector<int32_t> indices;
    int32_t vertices;
};

void ExpectPlainOrder(const std::vector<Mesh>& meshes)
{
    for (size_t m = 0; m < meshes.size(); m++) {
        const Mesh& mesh = meshes[m];
        Array<int32_t> out;
        Geom::OrderTrianglesForVertexCache(mesh.indices.data(), int32_t(mesh.indices.size()), mesh.vertices, out);
        std::vector<int32_t> ours(out.begin(), out.end());
        EXPECT_EQ(ours, PlainWalk(mesh.indices, mesh.vertices)) << "mesh " << m;
    }
}

// The game data package that the real-map tests read; its models are 3ds
// Max ASCII exports.
const char* const kGameData = "/usr/share/games/nexuiz/data/data.pk3";

// Prints each mesh of the named models as a line: the vertex count, then
// the three corners of every face.
const char* const kAseMeshes = R"(
import re, sys, zipfile
package = zipfile.ZipFile(sys.argv[1])
for name in sys.argv[2:]:
    text = package.read(name).decode('latin-1')
    for mesh in text.split('*MESH {')[1:]:
        vertices = int(re.search(r'\*MESH_NUMVERTEX\s+(\d+)', mesh).group(1))
        faces = re.findall(r'\*MESH_FACE\s+\d+:\s+A:\s+(\d+)\s+B:\s+(\d+)\s+C:\s+(\d+)', mesh)
        print(vertices, *(v for face in faces for v in face))
)";

} // namespace

TEST(VertexCacheOrder, ChoosesAsThePlainRuleDoesOnRealModels)
{
    struct stat info;
    if (stat(kGameData, &info) != 0)
        GTEST_SKIP() << kGameData << " is not installed (make test-real-maps installs it)";
    std::string models = "models/train.ase models/mapobjects/asetrim.ase models/race/racetrack.ase";
    std::istringstream lines(
        OracleProcess::RunPython("ase_meshes.py", kAseMeshes, std::string(kGameData) + " " + models));
    std::vector<Mesh> meshes;
    size_t triangles = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        Mesh mesh{ {}, 0 };
        fields >> mesh.vertices;
        for (int32_t v; fields >> v;)
            mesh.indices.push_back(v);
        ASSERT_EQ(mesh.indices.size() % 3, 0u);
        triangles += mesh.indices.size() / 3;
        meshes.push_back(mesh);
    }
    ASSERT_GT(meshes.size(), 3u);
    ASSERT_GT(triangles, 10000u);
    ExpectPlainOrder(meshes);
}

TEST(VertexCacheOrder, ChoosesAsThePlainRuleDoes)
{
    std::mt19937 random(23);
    std::vector<Mesh> meshes;
    for (int32_t n : { 3, 40, 150 })
        meshes.push_back({ ShuffledGrid(n, random), (n + 1) * (n + 1) });
    // Random triangles, one in forty degenerate, and a fan around one vertex.
    for (int32_t vertices : { 50, 3000 }) {
        std::uniform_int_distribution<int32_t> pick(0, vertices - 1);
        Mesh mesh{ {}, vertices };
        for (int32_t t = 0; t < 2 * vertices; t++) {
            int32_t a = pick(random), b = pick(random);
            mesh.indices.insert(mesh.indices.end(), { a, b, t % 40 == 0 ? a : pick(random) });
        }
        meshes.push_back(mesh);
    }
    Mesh fan{ {}, 202 };
    for (int32_t t = 0; t < 200; t++)
        fan.indices.insert(fan.indices.end(), { 0, 1 + t, 2 + t });
    meshes.push_back(fan);
    meshes.push_back({ Sphere(60, 90), 61 * 91 });
    ExpectPlainOrder(meshes);
}
