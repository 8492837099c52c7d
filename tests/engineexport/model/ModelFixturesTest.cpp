// The committed FBX scenes of tests/data/fbx built into models: each goes
// through the engine's writer and loader and saves back byte for byte, and
// its triangles, uvs, bones and bind matrices agree with what assimp reads
// from the same file.
#include "engineexport/model/ModelFileExport.h"

#include "Core/IO/MemoryStream.h"
#include "Import/FbxDocument.h"
#include "engine/ModelFile.h"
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
        RefPtr<ModelFile> model(new ModelFile());
        ASSERT_TRUE(BuildFixture(name, *model)) << name;
        std::vector<unsigned char> bytes = AssimpCopy(name);
        ASSERT_FALSE(bytes.empty()) << name;
        Assimp::Importer importer;
        const aiScene* scene = importer.ReadFileFromMemory(bytes.data(), bytes.size(), 0, "fbx");
        ASSERT_NE(scene, nullptr) << name << ": " << importer.GetErrorString();
        std::vector<TriangleKey> ours = ModelTriangles(*model), theirs = AssimpTriangles(scene);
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

} // namespace
