// The FBX reader beside assimp on the same files: the fixture scenes written
// in the form both read (tests/Import/fbx_two_readers.py), each mesh with two
// UV layers, and a small piece of the benchmark's curved scene. Per polygon corner the position, normal and first UV layer of
// our document must be among assimp's vertices within 1e-5 (assimp keeps V as
// written, we flip it); assimp's second UV channel shows the fixtures really
// carry a second layer. For the skinned scenes the bind poses (assimp's bone
// offset matrices), the skin weights and the
// bones' local transforms at every key of assimp's animation channels agree
// too. The bind pose is the clusters' Transform matrix in both readers (our
// model builder takes it as the bone's inverse bind matrix).
#include "Import/FbxDocument.h"

#include "Geom/Matrix.h"
#include "tests/Support/CoreStartup.h"
#include "tests/Support/FbxFiles.h"
#include "tests/Support/TempFolder.h"

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr double kTolerance = 1e-5;

// Position, normal and UV of one polygon corner.
using Corner = std::array<double, 8>;

bool CornersNear(const Corner& a, const Corner& b)
{
    for (size_t k = 0; k < a.size(); k++)
        if (std::fabs(a[k] - b[k]) > kTolerance)
            return false;
    return true;
}

std::string Text(const Corner& c)
{
    char text[160];
    std::snprintf(text, sizeof text, "(%g %g %g) n (%g %g %g) uv (%g %g)", c[0], c[1], c[2], c[3], c[4], c[5], c[6],
                  c[7]);
    return text;
}

// Every corner of one multiset finds a distinct partner in the other.
void ExpectSameCorners(std::vector<Corner> ours, std::vector<Corner> theirs, const std::string& scene)
{
    ASSERT_EQ(ours.size(), theirs.size()) << scene;
    std::sort(theirs.begin(), theirs.end());
    std::vector<bool> used(theirs.size(), false);
    for (const Corner& c : ours) {
        bool found = false;
        for (size_t i = 0; i < theirs.size() && !found; i++) {
            if (!used[i] && CornersNear(c, theirs[i])) {
                used[i] = true;
                found = true;
            }
        }
        EXPECT_TRUE(found) << scene << ": " << Text(c) << " has no match in assimp's vertices";
    }
}

class FbxAssimp : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string command = std::string(PYTHON3) + " " + TEST_DATA_DIR + "/../Import/fbx_two_readers.py " +
                              folder.Path("") + " > /dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    bool LoadBoth(const char* scene, FbxDocument& ours, Assimp::Importer& importer, const aiScene*& theirs)
    {
        std::string path = folder.Path(std::string(scene) + ".fbx");
        std::vector<unsigned char> bytes = OracleProcess::ReadFile(path);
        EXPECT_TRUE(ReadFbx(ours, std::vector<uint8_t>(bytes.begin(), bytes.end()))) << scene;
        theirs = importer.ReadFile(path, 0);
        EXPECT_NE(theirs, nullptr) << scene << ": " << importer.GetErrorString();
        return theirs != nullptr && ours.failure == nullptr;
    }

    CoreStartup core;
    TempFolder folder;
};

// Ours in assimp's terms: V as written in the file.
std::vector<Corner> OurCorners(const FbxDocument& doc)
{
    std::vector<Corner> corners;
    for (const FbxPolygon& polygon : doc.polygons)
        for (const FbxPolygonVertex& v : polygon.corners) {
            const Geom::Vec3& p = doc.positions[v.positionIndex];
            corners.push_back({ p.x, p.y, p.z, v.normal.x, v.normal.y, v.normal.z, v.uv.x, 1.0 - double(v.uv.y) });
        }
    return corners;
}

std::vector<Corner> TheirCorners(const aiScene* scene, int32_t& secondChannelMisses)
{
    std::vector<Corner> corners;
    secondChannelMisses = 0;
    for (unsigned m = 0; m < scene->mNumMeshes; m++) {
        const aiMesh* mesh = scene->mMeshes[m];
        for (unsigned v = 0; v < mesh->mNumVertices; v++) {
            const aiVector3D& p = mesh->mVertices[v];
            aiVector3D n = mesh->mNormals ? mesh->mNormals[v] : aiVector3D();
            aiVector3D uv = mesh->mTextureCoords[0] ? mesh->mTextureCoords[0][v] : aiVector3D();
            corners.push_back({ p.x, p.y, p.z, n.x, n.y, n.z, uv.x, uv.y });
            // The second layer holds 0.25 + 0.5 * the first.
            const aiVector3D* second = mesh->mTextureCoords[1];
            if (!second || std::fabs(second[v].x - (0.25 + 0.5 * uv.x)) > kTolerance ||
                std::fabs(second[v].y - (0.25 + 0.5 * uv.y)) > kTolerance)
                secondChannelMisses++;
        }
    }
    return corners;
}

const aiNode* FindNode(const aiNode* node, const char* name)
{
    if (std::strcmp(node->mName.C_Str(), name) == 0)
        return node;
    for (unsigned i = 0; i < node->mNumChildren; i++)
        if (const aiNode* found = FindNode(node->mChildren[i], name))
            return found;
    return nullptr;
}

// Our row-vector matrix against assimp's column-vector one.
void ExpectMatrixNear(const Geom::Mat4& ours, const aiMatrix4x4& theirs, const std::string& where)
{
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++)
            EXPECT_NEAR(double(ours[r][c]), double(theirs[c][r]), kTolerance) << where << " [" << r << "][" << c << "]";
}

// Bind poses and weights of every cluster: the mesh-to-bone matrix of the
// bind pose against assimp's bone offset matrix, and the weights by position
// (assimp repeats a control point per corner).
void ExpectSameSkin(const FbxDocument& ours, const aiScene* theirs, const std::string& scene)
{
    int32_t bones = 0;
    for (unsigned m = 0; m < theirs->mNumMeshes; m++)
        bones += int32_t(theirs->mMeshes[m]->mNumBones);
    ASSERT_EQ(bones, ours.clusters.Count()) << scene;
    for (const FbxCluster* cluster : ours.clusters) {
        ASSERT_NE(cluster->bone, nullptr) << scene;
        const aiMesh* mesh = nullptr;
        const aiBone* bone = nullptr;
        for (unsigned m = 0; m < theirs->mNumMeshes; m++)
            for (unsigned b = 0; b < theirs->mMeshes[m]->mNumBones; b++)
                if (cluster->bone->name.EqualsCStr(theirs->mMeshes[m]->mBones[b]->mName.C_Str())) {
                    mesh = theirs->mMeshes[m];
                    bone = mesh->mBones[b];
                }
        ASSERT_NE(bone, nullptr) << scene << ": " << cluster->bone->name.CStr();
        std::string where = scene + " " + cluster->bone->name.CStr();
        // Both readers take the cluster's Transform as the mesh-to-bone
        // matrix of the bind pose.
        ExpectMatrixNear(cluster->transform, bone->mOffsetMatrix, where + " offset");

        std::vector<std::array<double, 4>> a, b;
        for (int32_t i = 0; i < cluster->indexes.Count(); i++) {
            const Geom::Vec3& p = ours.positions[cluster->indexes[i]];
            a.push_back({ p.x, p.y, p.z, cluster->weights[i] });
        }
        for (unsigned w = 0; w < bone->mNumWeights; w++) {
            const aiVector3D& p = mesh->mVertices[bone->mWeights[w].mVertexId];
            b.push_back({ p.x, p.y, p.z, bone->mWeights[w].mWeight });
        }
        for (auto* list : { &a, &b }) {
            std::sort(list->begin(), list->end());
            list->erase(std::unique(list->begin(), list->end()), list->end());
        }
        ASSERT_EQ(a.size(), b.size()) << where;
        for (size_t i = 0; i < a.size(); i++)
            for (int k = 0; k < 4; k++)
                EXPECT_NEAR(a[i][k], b[i][k], kTolerance) << where << " weight " << i;
    }
}

// At every key of assimp's channel of a bone: the bone's local transform
// from our curves against the one assimp's keys give. Returns the number of
// keys compared.
int32_t ExpectSameAnimation(const FbxDocument& ours, const aiScene* theirs, const std::string& scene)
{
    EXPECT_EQ(theirs->mNumAnimations, 1u) << scene;
    EXPECT_GE(ours.animationLayers.Count(), 1) << scene;
    if (theirs->mNumAnimations < 1 || ours.animationLayers.Count() < 1)
        return 0;
    const aiAnimation* animation = theirs->mAnimations[0];
    double ticks = animation->mTicksPerSecond > 0 ? animation->mTicksPerSecond : 1.0;
    int32_t keys = 0;
    for (unsigned c = 0; c < animation->mNumChannels; c++) {
        const aiNodeAnim* channel = animation->mChannels[c];
        const FbxLimbNode* bone = nullptr;
        for (const FbxLimbNode* limb : ours.limbNodes)
            if (limb->name.EqualsCStr(channel->mNodeName.C_Str()))
                bone = limb;
        if (!bone)
            continue;
        const FbxAnimationCurveNode* curves[4] = {};
        for (const FbxAnimationCurveNode* node : ours.animationLayers[0]->curveNodes)
            if (node->target == bone && node->channel > 0 && node->channel < 4)
                curves[node->channel] = node;
        EXPECT_EQ(channel->mNumRotationKeys, channel->mNumPositionKeys) << scene;
        EXPECT_EQ(channel->mNumRotationKeys, channel->mNumScalingKeys) << scene;
        unsigned count = std::min({ channel->mNumRotationKeys, channel->mNumPositionKeys, channel->mNumScalingKeys });
        for (unsigned k = 0; k < count; k++) {
            double t = channel->mRotationKeys[k].mTime / ticks;
            Geom::Vec3 translation = curves[1] ? curves[1]->Evaluate(t) : bone->translation;
            Geom::Vec3 rotation = curves[2] ? curves[2]->Evaluate(t) : bone->rotation;
            Geom::Vec3 scaling = curves[3] ? curves[3]->Evaluate(t) : bone->scaling;
            Geom::Mat4 local;
            bone->ComputeLocalMatrix(local, translation, rotation, scaling);
            aiMatrix4x4 theirLocal(channel->mScalingKeys[k].mValue, channel->mRotationKeys[k].mValue,
                                   channel->mPositionKeys[k].mValue);
            ExpectMatrixNear(local, theirLocal, scene + " " + channel->mNodeName.C_Str() + " at " + std::to_string(t));
            keys++;
        }
    }
    return keys;
}

} // namespace

TEST_F(FbxAssimp, CornersNormalsAndBothUvLayers)
{
    for (const char* scene : { "cube", "sphere_two_materials", "skinned_cylinder", "sample_scene", "relief_grid" }) {
        FbxDocument ours;
        Assimp::Importer importer;
        const aiScene* theirs = nullptr;
        if (!LoadBoth(scene, ours, importer, theirs))
            continue;
        int32_t secondMisses = 0;
        std::vector<Corner> theirCorners = TheirCorners(theirs, secondMisses);
        EXPECT_EQ(secondMisses, 0) << scene << ": assimp finds the second UV layer at every vertex";
        for (const FbxPolygon& polygon : ours.polygons)
            for (const FbxPolygonVertex& v : polygon.corners)
                EXPECT_EQ(v.flags, kFbxCornerNormal | kFbxCornerUV) << scene;
        ExpectSameCorners(OurCorners(ours), theirCorners, scene);
    }
}

TEST_F(FbxAssimp, BindPosesWeightsAndAnimationKeys)
{
    FbxDocument ours;
    Assimp::Importer importer;
    const aiScene* theirs = nullptr;
    ASSERT_TRUE(LoadBoth("skinned_cylinder", ours, importer, theirs));
    ExpectSameSkin(ours, theirs, "skinned_cylinder");
    Array<double> ourTimes;
    ours.animationLayers[0]->CollectKeyTimes(ourTimes);
    EXPECT_GE(ExpectSameAnimation(ours, theirs, "skinned_cylinder"), ourTimes.Count());
}

// Scenes written by Blender's own FBX exporter (tests/Import/blender_scenes.py):
// a mesh with two UV layers, and a cylinder skinned to three bones with a
// baked take. Skipped where Blender is not installed.
TEST_F(FbxAssimp, BlenderExportsReadAlike)
{
    if (!std::filesystem::exists("/usr/bin/blender"))
        GTEST_SKIP() << "Blender is not installed";
    std::string command = "/usr/bin/blender -b --factory-startup --python " + std::string(TEST_DATA_DIR) +
                          "/../Import/blender_scenes.py -- " + folder.Path("") + " > " + folder.Path("blender.log") +
                          " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    for (const char* scene : { "blender_mesh", "blender_skinned" }) {
        FbxDocument ours;
        Assimp::Importer importer;
        const aiScene* theirs = nullptr;
        if (!LoadBoth(scene, ours, importer, theirs))
            continue;
        int32_t secondMisses = 0;
        std::vector<Corner> theirCorners = TheirCorners(theirs, secondMisses);
        if (std::string(scene) == "blender_mesh") {
            EXPECT_EQ(secondMisses, 0) << "assimp finds Blender's second UV layer at every vertex";
        }
        ExpectSameCorners(OurCorners(ours), theirCorners, scene);
        if (std::string(scene) == "blender_skinned") {
            ExpectSameSkin(ours, theirs, scene);
            EXPECT_GT(ExpectSameAnimation(ours, theirs, scene), 0);
        }
    }
}
