// The sample models against assimp reading the OBJ file the sample writer
// wrote beside each: every triangle corner's position and texture
// coordinates as the model loader reads them from the model file.
#include "engine/resources/ModelFile.h"
#include "tests/engine/resources/ModelTestFiles.h"

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <gtest/gtest.h>

using namespace Engine;

// Loads each sample model through the model loader and its OBJ twin through assimp, then walks the
// two triangle by triangle and compares positions and texture coordinates for exact equality. Each
// side is read through its own index list, so the two vertex arrays may be ordered or shared
// differently, but the order of faces and of corners within a face must agree.
TEST(ModelObjOracle, SamplesMatchAssimpReadingTheirObj)
{
    for (const char* name : { "crate", "tube", "panel" }) {
        RefPtr<ModelFile> model(new ModelFile());
        ASSERT_TRUE(LoadModelBytes(*model, ReadFile(SampleModelPath((std::string(name) + ".mdl").c_str()))));
        Assimp::Importer importer;
        // A flags value of 0 asks assimp for no post-processing, so it neither triangulates faces
        // nor flips V; the OBJ must hold plain triangles already, which the index count check
        // below confirms.
        const aiScene* scene = importer.ReadFile(SampleModelPath((std::string(name) + ".obj").c_str()), 0);
        ASSERT_NE(scene, nullptr) << name << ": " << importer.GetErrorString();
        ASSERT_EQ(scene->mNumMeshes, 1u) << name;
        const aiMesh* mesh = scene->mMeshes[0];
        ASSERT_EQ(int32_t(mesh->mNumFaces), model->triangles.count) << name;
        ASSERT_NE(mesh->mTextureCoords[0], nullptr);
        for (unsigned f = 0; f < mesh->mNumFaces; f++) {
            ASSERT_EQ(mesh->mFaces[f].mNumIndices, 3u);
            for (unsigned k = 0; k < 3; k++) {
                unsigned corner = mesh->mFaces[f].mIndices[k];
                const ModelVertex& v = model->vertices[model->triangles[int32_t(f)].v[k]];
                const aiVector3D& p = mesh->mVertices[corner];
                const aiVector3D& t = mesh->mTextureCoords[0][corner];
                EXPECT_EQ(v.position.x, p.x) << name << " face " << f;
                EXPECT_EQ(v.position.y, p.y) << name << " face " << f;
                EXPECT_EQ(v.position.z, p.z) << name << " face " << f;
                EXPECT_EQ(v.uv.x, t.x) << name << " face " << f;
                EXPECT_EQ(v.uv.y, t.y) << name << " face " << f;
            }
        }
    }
}
