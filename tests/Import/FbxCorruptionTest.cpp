// Damaged copies of the fixture scenes, made with a fixed seed: flipped bits,
// cuts at and beside record boundaries, and 0xFFFFFFFF written over counts
// and sizes. Every load must end with a result (a failure carries its
// reason) and whatever loads must be safe to use. Inputs that once broke the
// reader, found by the fuzz target, live in tests/data/fbx/crashes and are
// replayed here too.
#include "Import/FbxDocument.h"

#include "tests/Support/CoreStartup.h"
#include "tests/Support/FbxFiles.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#if defined(CORE_SANITIZE)
// Under the sanitizer no single allocation may pass 1 GiB: a count taken
// from a damaged file without its check would end the test here.
extern "C" const char* __asan_default_options() { return "max_allocation_size_mb=1024"; }
#endif

namespace {

class FbxCorruption : public ::testing::Test {
protected:
    CoreStartup core;
};

using Bytes = std::vector<uint8_t>;

std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                names.push_back(folder + "/" + entry->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

Bytes ReadBytes(const std::string& path)
{
    std::vector<unsigned char> bytes = OracleProcess::ReadFile(path);
    return Bytes(bytes.begin(), bytes.end());
}

void CollectEnds(const FbxNode* node, std::set<uint32_t>& ends)
{
    for (const FbxNode* child : node->children) {
        ends.insert(child->endOffset);
        CollectEnds(child, ends);
    }
}

// Uses everything a loaded document offers, the way the model builder does.
void Exercise(FbxDocument& doc)
{
    for (const FbxTriangle& t : doc.triangles)
        for (const FbxPolygonVertex* c : t.corners)
            ASSERT_TRUE(c->positionIndex >= 0 && c->positionIndex < doc.positions.Count());
    doc.SplitAndRenameBones();
    Geom::Mat4 m;
    for (FbxLimbNode* bone : doc.limbNodes) {
        bone->GetLocalMatrix(m);
        ASSERT_LE(bone->clusters.Count(), 1);
    }
    for (FbxMeshModel* model : doc.meshModels)
        model->GetLocalMatrix(m);
    Array<double> times;
    for (FbxAnimationLayer* layer : doc.animationLayers) {
        layer->CollectKeyTimes(times);
        for (FbxAnimationCurveNode* node : layer->curveNodes)
            for (double t : times)
                node->Evaluate(t);
    }
}

void LoadDamaged(const Bytes& bytes, const std::string& what)
{
    FbxDocument doc;
    doc.maxDataBytes = 64 << 20;
    if (ReadFbx(doc, bytes)) {
        EXPECT_EQ(doc.failure, nullptr) << what;
        Exercise(doc);
    } else {
        EXPECT_NE(doc.failure, nullptr) << what;
    }
}

} // namespace

TEST_F(FbxCorruption, DamagedFixturesFailCleanlyOrLoadSafely)
{
    std::vector<std::string> fixtures = FilesIn(std::string(TEST_DATA_DIR) + "/fbx");
    ASSERT_FALSE(fixtures.empty());
    std::mt19937 random(20261214);
    for (const std::string& path : fixtures) {
        if (path.size() < 4 || path.compare(path.size() - 4, 4, ".fbx") != 0)
            continue;
        Bytes good = ReadBytes(path);
        FbxDocument reference;
        ASSERT_TRUE(ReadFbx(reference, good)) << path;
        std::set<uint32_t> ends = {27};
        CollectEnds(reference.root, ends);

        for (uint32_t end : ends) {
            for (int64_t cut : {int64_t(end) - 1, int64_t(end), int64_t(end) + 1})
                if (cut >= 0 && cut < int64_t(good.size()))
                    LoadDamaged(Bytes(good.begin(), good.begin() + cut), path + " cut at " + std::to_string(cut));
            // The header fields of the record that starts there.
            for (uint32_t field = 0; field < 12 && end + field + 4 <= good.size(); field += 4) {
                Bytes damaged = good;
                std::memset(&damaged[end + field], 0xFF, 4);
                LoadDamaged(damaged, path + " header field at " + std::to_string(end + field));
            }
        }
        for (int32_t round = 0; round < 1000; round++) {
            Bytes damaged = good;
            int32_t flips = 1 + int32_t(random() % 4);
            for (int32_t i = 0; i < flips; i++)
                damaged[random() % damaged.size()] ^= uint8_t(1u << (random() % 8));
            LoadDamaged(damaged, path + " bit flips, round " + std::to_string(round));
        }
        for (int32_t round = 0; round < 500; round++) {
            Bytes damaged = good;
            size_t at = random() % (damaged.size() - 3);
            std::memset(&damaged[at], 0xFF, 4);
            LoadDamaged(damaged, path + " 0xFFFFFFFF at " + std::to_string(at));
        }
    }
}

TEST_F(FbxCorruption, FuzzFindingsReplay)
{
    for (const std::string& path : FilesIn(std::string(TEST_DATA_DIR) + "/fbx/crashes"))
        LoadDamaged(ReadBytes(path), path);
}

// Coordinates, normals and UVs that are not finite or near the float range
// go through the tangent frames and the fans without harm.
TEST_F(FbxCorruption, ExtremeNumbersLoad)
{
    FbxDocument doc;
    ASSERT_TRUE(ReadFbx(doc, MakeFbx(
        "scene([geometry(1, [float('nan'), 0, 0, float('inf'), 1, 0, 3e38, -3e38, 0, 1e-45, 0, 1e30, 0, 0, 0],"
        " [0, 1, 2, -4, 2, 3, -5, 0, 0, -1], normals=[float('nan')] * 3 + [1e300] * 24 + [0] * 3,"
        " uvs=[float('inf'), 0, 1e38, 1e38] * 5)], [])")));
    EXPECT_EQ(doc.triangles.Count(), 4);
    Exercise(doc);
}

// A failed load leaves no object pointing into the tree it replaced.
TEST_F(FbxCorruption, FailedReloadDropsTheEarlierScene)
{
    FbxDocument doc;
    ASSERT_TRUE(ReadFbx(doc, ReadBytes(std::string(TEST_DATA_DIR) + "/fbx/skinned_cylinder.fbx")));
    ASSERT_GT(doc.objects.Count(), 0);
    EXPECT_FALSE(ReadFbx(doc, MakeFbx("fbx_file([Node('A', [Raw('?')])])")));
    EXPECT_EQ(doc.objects.Count(), 0);
    EXPECT_EQ(doc.limbNodes.Count(), 0);
    EXPECT_EQ(doc.positions.Count(), 0);
    doc.SplitAndRenameBones();
}
