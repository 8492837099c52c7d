// The committed FBX scenes of tests/data/fbx built into models: each goes
// through the engine's writer and loader and saves back byte for byte, its
// triangle positions agree with assimp's reading of the same scene, and so do
// the skinned cylinder's weights, bones, bind matrices and keys. (assimp
// finds no uv layer in these scenes, so uvs are left to the in-memory tests.)
#include "engineexport/model/ModelFileExport.h"

#include "Core/IO/MemoryStream.h"
#include "Geom/Quat.h"
#include "Import/FbxDocument.h"
#include "engine/resources/ModelFile.h"
#include "tests/Support/CoreStartup.h"
#include "tests/Support/FbxFiles.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

using Engine::ModelFile;

namespace {

class ModelFixtures : public ::testing::Test {
protected:
    CoreStartup core;
};

const char* const kFixtures[] = { "cube.fbx",          "parented_meshes.fbx",      "repeated_bone_names.fbx",
                                  "sample_scene.fbx",  "shared_bone.fbx",          "skinned_cylinder.fbx",
                                  "sphere_two_materials.fbx" };

std::string FixturePath(const char* name) { return std::string(TEST_DATA_DIR) + "/fbx/" + name; }

std::vector<uint8_t> SaveBytes(ModelFile& model)
{
    RefPtr<MemoryStream> stream(new MemoryStream());
    EXPECT_TRUE(model.Save(stream.Get()));
    return std::vector<uint8_t>(stream->GetData(), stream->GetData() + stream->DataSize());
}

bool BuildFixture(const char* name, ModelFile& model)
{
    std::vector<unsigned char> bytes = OracleProcess::ReadFile(FixturePath(name));
    FbxDocument document;
    if (!ReadFbx(document, std::vector<uint8_t>(bytes.begin(), bytes.end())))
        return false;
    return BuildModelFromFbx(model, document);
}

// A triangle as its three corners (position, uv), rounded to 1e-4 so that
// float noise of the two readers does not split equal corners, sorted so
// that the corner order does not matter.
using CornerKey = std::array<long, 5>;
using TriangleKey = std::array<CornerKey, 3>;

CornerKey Key(float x, float y, float z, float u, float v)
{
    auto r = [](float f) { return long(std::lround(double(f) * 1e4)); };
    return { r(x), r(y), r(z), r(u), r(v) };
}

TriangleKey Sorted(TriangleKey t)
{
    std::sort(t.begin(), t.end());
    return t;
}

std::vector<TriangleKey> ModelTriangles(const ModelFile& model)
{
    std::vector<TriangleKey> out;
    for (const Engine::ModelTriangle& t : model.triangles) {
        TriangleKey key;
        for (int32_t k = 0; k < 3; k++) {
            const Engine::ModelVertex& v = model.vertices[t.v[k]];
            key[size_t(k)] = Key(v.position.x, v.position.y, v.position.z, 0, 0);
        }
        out.push_back(Sorted(key));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// assimp's polygons, untriangulated, cut into fans from their first corner
// as the scene document cuts them.
std::vector<TriangleKey> AssimpTriangles(const aiScene* scene)
{
    std::vector<TriangleKey> out;
    for (unsigned m = 0; m < scene->mNumMeshes; m++) {
        const aiMesh* mesh = scene->mMeshes[m];
        for (unsigned f = 0; f < mesh->mNumFaces; f++) {
            const aiFace& face = mesh->mFaces[f];
            auto corner = [&](unsigned k) {
                aiVector3D p = mesh->mVertices[face.mIndices[k]];
                return Key(p.x, p.y, p.z, 0, 0);
            };
            for (unsigned k = 1; k + 1 < face.mNumIndices; k++)
                out.push_back(Sorted({ corner(0), corner(k), corner(k + 1) }));
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The fixture as the fixture script writes it, in the form assimp reads: the
// signature of that format and an FBXVersion in the header extension.
std::vector<unsigned char> AssimpCopy(const char* name)
{
    std::string output = OracleProcess::TempPath("assimp_fixture.fbx");
    std::string script = "import importlib.util, sys\n"
                         "sys.path.insert(0, '" TEST_DATA_DIR "/../Support')\n"
                         "import fbx_writer as w\n"
                         "found = importlib.util.spec_from_file_location('fx', '" TEST_DATA_DIR
                         "/../../tools/make-fbx-fixtures.py')\n"
                         "fx = importlib.util.module_from_spec(found)\n"
                         "found.loader.exec_module(fx)\n"
                         "w.MAGIC = b'Kaydara FBX Binary  \\x00\\x1a\\x00'\n"
                         "old_file = w.fbx_file\n"
                         "def fbx_file(nodes, **args):\n"
                         "    nodes[0].children.append(w.Node('FBXVersion', [w.P_I(7400)]))\n"
                         "    return old_file(nodes, **args)\n"
                         "w.fbx_file = fbx_file\n"
                         "make = fx.FIXTURES[sys.argv[2]]\n"
                         "open(sys.argv[1], 'wb').write(make())\n"
                         "print('ok')\n";
    std::string said = OracleProcess::RunPython("assimp_fixture.py", script, output + " " + name);
    EXPECT_EQ(said, "ok\n") << name;
    std::vector<unsigned char> bytes = OracleProcess::ReadFile(output);
    std::remove(output.c_str());
    return bytes;
}

// A fixture built into a model, beside assimp's reading of the same scene.
struct BothReadings {
    RefPtr<ModelFile> model{ new ModelFile() };
    Assimp::Importer importer;
    const aiScene* scene = nullptr;
};

void ReadBoth(const char* name, BothReadings& out)
{
    ASSERT_TRUE(BuildFixture(name, *out.model)) << name;
    std::vector<unsigned char> bytes = AssimpCopy(name);
    ASSERT_FALSE(bytes.empty()) << name;
    out.scene = out.importer.ReadFileFromMemory(bytes.data(), bytes.size(), 0, "fbx");
    ASSERT_NE(out.scene, nullptr) << name << ": " << out.importer.GetErrorString();
}

TEST_F(ModelFixtures, SaveLoadSaveIsByteIdentical)
{
    for (const char* name : kFixtures) {
        RefPtr<ModelFile> model(new ModelFile());
        ASSERT_TRUE(BuildFixture(name, *model)) << name;
        std::vector<uint8_t> first = SaveBytes(*model);
        RefPtr<MemoryStream> stream(new MemoryStream(first.data(), int32_t(first.size())));
        RefPtr<ModelFile> loaded(new ModelFile());
        ASSERT_TRUE(loaded->Load(stream.Get(), true)) << name << ": " << loaded->loadError;
        EXPECT_EQ(SaveBytes(*loaded), first) << name;
    }
}

TEST_F(ModelFixtures, TrianglesAgreeWithAssimp)
{
    for (const char* name : kFixtures) {
        BothReadings both;
        ReadBoth(name, both);
        if (HasFatalFailure())
            return;
        std::vector<TriangleKey> ours = ModelTriangles(*both.model), theirs = AssimpTriangles(both.scene);
        ASSERT_EQ(ours.size(), theirs.size()) << name;
        size_t differ = 0;
        for (size_t i = 0; i < ours.size(); i++)
            if (ours[i] != theirs[i]) {
                if (differ++ < 3) {
                    std::string a, b;
                    for (const CornerKey& c : ours[i])
                        for (long x : c)
                            a += std::to_string(x) + " ";
                    for (const CornerKey& c : theirs[i])
                        for (long x : c)
                            b += std::to_string(x) + " ";
                    ADD_FAILURE() << name << " ours " << a << "\n theirs " << b;
                }
            }
        EXPECT_EQ(differ, 0u) << name;
    }
}

// A vertex position with its influences as (bone name, weight byte), sorted.
using Influences = std::pair<std::array<long, 3>, std::vector<std::pair<std::string, int>>>;

std::array<long, 3> PositionKey(float x, float y, float z)
{
    CornerKey k = Key(x, y, z, 0, 0);
    return { k[0], k[1], k[2] };
}

std::string BoneName(const ModelFile& model, int32_t bone, const std::set<std::string>& known)
{
    // A bone that skins several meshes has virtual children, one per extra
    // mesh; they stand for it.
    while (bone >= 0) {
        std::string name = model.names[model.bones[bone].name].ToString().CStr();
        if (known.count(name) || model.bones[bone].parent < 0)
            return name;
        bone = model.bones[bone].parent;
    }
    return "";
}

std::set<Influences> ModelInfluences(const ModelFile& model, const std::set<std::string>& known)
{
    std::set<Influences> out;
    for (const Engine::ModelVertex& v : model.vertices) {
        Influences entry = { PositionKey(v.position.x, v.position.y, v.position.z), {} };
        for (int32_t k = 0; k < 4; k++)
            if (v.weights[k] != 0)
                entry.second.push_back({ BoneName(model, v.bones[k], known), v.weights[k] });
        std::sort(entry.second.begin(), entry.second.end());
        out.insert(entry);
    }
    return out;
}

// The four largest of assimp's weights per vertex, renormalised and rounded
// half away from zero to bytes.
std::set<Influences> AssimpInfluences(const aiScene* scene, std::set<std::string>& names)
{
    std::set<Influences> out;
    for (unsigned m = 0; m < scene->mNumMeshes; m++) {
        const aiMesh* mesh = scene->mMeshes[m];
        std::vector<std::vector<std::pair<float, std::string>>> weights(mesh->mNumVertices);
        for (unsigned b = 0; b < mesh->mNumBones; b++) {
            const aiBone* bone = mesh->mBones[b];
            names.insert(bone->mName.C_Str());
            for (unsigned w = 0; w < bone->mNumWeights; w++)
                weights[bone->mWeights[w].mVertexId].push_back({ bone->mWeights[w].mWeight, bone->mName.C_Str() });
        }
        for (unsigned i = 0; i < mesh->mNumVertices; i++) {
            auto& list = weights[i];
            std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
            list.resize(std::min<size_t>(list.size(), 4));
            double total = 0;
            for (const auto& w : list)
                total += w.first;
            const aiVector3D& p = mesh->mVertices[i];
            Influences entry = { PositionKey(p.x, p.y, p.z), {} };
            for (const auto& w : list) {
                int byte = total > 0 ? int(std::lround(double(w.first) / total * 255.0)) : 0;
                if (byte != 0)
                    entry.second.push_back({ w.second, byte });
            }
            std::sort(entry.second.begin(), entry.second.end());
            out.insert(entry);
        }
    }
    return out;
}

// Every bone assimp names has a bone of ours with that name and the same parent bone.
void ExpectSameHierarchy(const ModelFile& model, const aiNode* node, const std::string& parentBone,
                         const std::set<std::string>& names, const char* fixture)
{
    std::string name = node->mName.C_Str();
    std::string below = parentBone;
    if (names.count(name)) {
        bool found = false;
        for (const Engine::ModelBone& bone : model.bones) {
            if (std::string(model.names[bone.name].ToString().CStr()) != name)
                continue;
            found = true;
            std::string parent = bone.parent < 0 ? "" : model.names[model.bones[bone.parent].name].ToString().CStr();
            EXPECT_EQ(parent, parentBone) << fixture << ": bone " << name;
        }
        EXPECT_TRUE(found) << fixture << ": bone " << name;
        below = name;
    }
    for (unsigned i = 0; i < node->mNumChildren; i++)
        ExpectSameHierarchy(model, node->mChildren[i], below, names, fixture);
}

// The skinned cylinder, the one skinned fixture assimp reads whole: it
// leaves out the clusters that carry no Transform and TransformLink records,
// which the other skinned fixtures use (the in-memory tests cover those).
class SkinnedCylinder : public ModelFixtures {
protected:
    void SetUp() override
    {
        ReadBoth(name, both);
        model = both.model.Get();
        scene = both.scene;
        // The scene's one take; null when assimp finds another number of them.
        if (scene && scene->mNumAnimations == 1) {
            animation = scene->mAnimations[0];
            ticks = animation->mTicksPerSecond > 0 ? animation->mTicksPerSecond : 1;
        }
    }

    const char* name = "skinned_cylinder.fbx";
    BothReadings both;
    const ModelFile* model = nullptr;
    const aiScene* scene = nullptr;
    const aiAnimation* animation = nullptr;
    double ticks = 1;
};

TEST_F(SkinnedCylinder, BonesAndWeightsAgreeWithAssimp)
{
    std::set<std::string> names;
    std::set<Influences> theirs = AssimpInfluences(scene, names);
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(ModelInfluences(*model, names), theirs);
    ExpectSameHierarchy(*model, scene->mRootNode, "", names, name);
    // Bind matrices (assimp's offset matrices act on column vectors, ours on
    // rows) and rest poses.
    int32_t bound = 0;
    for (unsigned m = 0; m < scene->mNumMeshes; m++)
        for (unsigned b = 0; b < scene->mMeshes[m]->mNumBones; b++) {
            const aiBone* theirBone = scene->mMeshes[m]->mBones[b];
            int32_t ours = model->FindBone(Name::FromCStr(theirBone->mName.C_Str()));
            ASSERT_GE(ours, 0) << theirBone->mName.C_Str();
            for (int32_t r = 0; r < 4; r++)
                for (int32_t c = 0; c < 4; c++)
                    EXPECT_NEAR(model->bones[ours].inverseBind[r][c], theirBone->mOffsetMatrix[c][r], 1e-6f)
                        << theirBone->mName.C_Str() << " " << r << " " << c;
            // The rest pose against the bone node's transform.
            const aiNode* node = scene->mRootNode->FindNode(theirBone->mName);
            ASSERT_NE(node, nullptr);
            aiVector3D scaling, position;
            aiQuaternion rotation;
            node->mTransformation.Decompose(scaling, rotation, position);
            const Engine::ModelBone& bone = model->bones[ours];
            EXPECT_NEAR(bone.translation.x, position.x, 1e-5f);
            EXPECT_NEAR(bone.translation.y, position.y, 1e-5f);
            EXPECT_NEAR(bone.translation.z, position.z, 1e-5f);
            EXPECT_NEAR(bone.scale, (scaling.x + scaling.y + scaling.z) / 3, 1e-5f);
            float dot = bone.rotation.x * rotation.x + bone.rotation.y * rotation.y + bone.rotation.z * rotation.z +
                        bone.rotation.w * rotation.w;
            EXPECT_NEAR(std::fabs(dot), 1.0f, 1e-5f) << theirBone->mName.C_Str();
            bound++;
        }
    EXPECT_EQ(bound, model->bones.Count());
}

// The skinned cylinder's take: every decoded key (rotation, translation and
// scale of one bone at one key time) against assimp's keys of that bone at
// that time.
TEST_F(SkinnedCylinder, KeysDecodeToAssimpsPoses)
{
    ASSERT_NE(animation, nullptr);
    auto channelOf = [&](const std::string& bone) -> const aiNodeAnim* {
        for (unsigned c = 0; c < animation->mNumChannels; c++)
            if (bone == animation->mChannels[c]->mNodeName.C_Str())
                return animation->mChannels[c];
        return nullptr;
    };
    ASSERT_EQ(model->anims.Count(), 1);
    int32_t compared = 0;
    for (int32_t f = 0; f < model->frames.Count(); f++) {
        const Engine::ModelFrame& frame = model->frames[f];
        for (int32_t k = frame.firstKey; k < frame.firstKey + frame.keyCount; k++) {
            const Engine::ModelAnimKey& key = model->keys[k];
            int32_t bone = int32_t(key.packed & Engine::kModelKeyBoneMask);
            std::string boneName = model->names[model->bones[bone].name].ToString().CStr();
            const aiNodeAnim* channel = channelOf(boneName);
            ASSERT_NE(channel, nullptr) << boneName;
            const aiQuatKey* rotation = nullptr;
            for (unsigned r = 0; r < channel->mNumRotationKeys; r++)
                if (std::fabs(channel->mRotationKeys[r].mTime / ticks - double(frame.time)) < 1e-4)
                    rotation = &channel->mRotationKeys[r];
            ASSERT_NE(rotation, nullptr) << boneName << " at " << frame.time;
            Geom::Quat q;
            q.Unpack64(key.packed);
            const aiQuaternion& a = rotation->mValue;
            double dot = double(q.x) * a.x + double(q.y) * a.y + double(q.z) * a.z + double(q.w) * a.w;
            EXPECT_NEAR(std::fabs(dot), 1.0, 1e-6) << boneName << " at " << frame.time;
            ASSERT_GT(channel->mNumPositionKeys, 0u);
            const aiVector3D& t = channel->mPositionKeys[0].mValue;
            const float want[4] = { t.x, t.y, t.z, 1.0f };
            for (int32_t lane = 0; lane < 4; lane++) {
                float step = model->keyScale[lane];
                float got = model->keyOffset[lane] + step * float(key.lanes[lane]);
                EXPECT_NEAR(got, want[lane], std::fabs(step) + 1e-5f) << boneName << " lane " << lane;
            }
            compared++;
        }
    }
    EXPECT_EQ(compared, 25 * 3);
}

// assimp's key of the channel at time t (the keys carry the fixture's
// frame times exactly).
template<class Key>
const Key* KeyAt(const Key* keys, unsigned count, double ticks, double t)
{
    for (unsigned i = 0; i < count; i++)
        if (std::fabs(keys[i].mTime / ticks - t) < 1e-4)
            return &keys[i];
    return count > 0 ? &keys[0] : nullptr;
}

// Every keyframe's box against the skinned vertices computed from assimp's
// reading alone: its keys, bone hierarchy, offset matrices and float
// weights, moved by the model's axis transform. The model's weights are
// bytes, so the boxes agree to a few thousandths of the cylinder's size.
TEST_F(SkinnedCylinder, KeyframeBoundsAgreeWithAssimpSkinning)
{
    ASSERT_NE(animation, nullptr);
    const aiMesh* mesh = scene->mMeshes[0];
    for (int32_t f = 0; f < model->frames.Count(); f++) {
        double t = model->frames[f].time;
        // Bone name to its posed local matrix.
        std::map<std::string, aiMatrix4x4> local;
        for (unsigned c = 0; c < animation->mNumChannels; c++) {
            const aiNodeAnim* channel = animation->mChannels[c];
            const aiVectorKey* position = KeyAt(channel->mPositionKeys, channel->mNumPositionKeys, ticks, t);
            const aiQuatKey* rotation = KeyAt(channel->mRotationKeys, channel->mNumRotationKeys, ticks, t);
            const aiVectorKey* scaling = KeyAt(channel->mScalingKeys, channel->mNumScalingKeys, ticks, t);
            ASSERT_TRUE(position && rotation && scaling);
            local[channel->mNodeName.C_Str()] = aiMatrix4x4(scaling->mValue, rotation->mValue, position->mValue);
        }
        auto global = [&](const aiNode* node) {
            aiMatrix4x4 m;
            for (; node && local.count(node->mName.C_Str()); node = node->mParent)
                m = local[node->mName.C_Str()] * m;
            return m;
        };
        std::vector<aiVector3D> skinned(mesh->mNumVertices, aiVector3D(0, 0, 0));
        for (unsigned b = 0; b < mesh->mNumBones; b++) {
            const aiBone* bone = mesh->mBones[b];
            aiMatrix4x4 skin = global(scene->mRootNode->FindNode(bone->mName)) * bone->mOffsetMatrix;
            for (unsigned w = 0; w < bone->mNumWeights; w++) {
                const aiVertexWeight& weight = bone->mWeights[w];
                skinned[weight.mVertexId] += (skin * mesh->mVertices[weight.mVertexId]) * weight.mWeight;
            }
        }
        Geom::Box3 expected;
        for (const aiVector3D& p : skinned)
            expected.AddPoint(model->transform.TransformPoint({ p.x, p.y, p.z }));
        const Geom::Box3& got = model->frames[f].bounds;
        for (int32_t axis = 0; axis < 3; axis++) {
            EXPECT_NEAR(got.minv[axis], expected.minv[axis], 0.02f) << "frame " << f << " axis " << axis;
            EXPECT_NEAR(got.maxv[axis], expected.maxv[axis], 0.02f) << "frame " << f << " axis " << axis;
        }
    }
    EXPECT_EQ(model->frames.Count(), 25);
}

} // namespace
