// Random OBJ files from a Python writer read by the importer, by
// tinyobjloader and by assimp (tests/Import/obj_oracle.py compares them),
// and smoothed normals against a numpy model of the rule.
#include "Import/ObjModel.h"

#include "Core/IO/MemoryStream.h"
#include "tests/Support/CoreStartup.h"
#include "tests/Support/OracleProcess.h"
#include "tests/Support/TempFolder.h"

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

void Put(std::string& out, const char* tag, std::initializer_list<float> values)
{
    out += tag;
    char text[32];
    for (float v : values) {
        // Nine significant digits are enough to give back the exact float, so the comparison loses
        // nothing in the text. Such a number fits well within the buffer.
        std::snprintf(text, sizeof text, " %.9g", double(v));
        out += text;
    }
    out += "\n";
}

std::string DumpOurs(const ObjModel& model)
{
    std::string out = std::string("hasAllNormals ") + (model.hasAllNormals ? "1\n" : "0\n");
    for (const Geom::Vec3& p : model.positions)
        Put(out, "P", { p.x, p.y, p.z });
    for (const Geom::Vec2& t : model.texCoords)
        Put(out, "T", { t.x, t.y });
    for (const Geom::Vec3& n : model.normals)
        Put(out, "N", { n.x, n.y, n.z });
    // One line for each triangle: its name, then position, texture coordinate and normal index for
    // each corner, counted from 0 into the lists written above.
    for (const ObjTriangle& t : model.triangles) {
        out += "F ";
        // An empty name is written as a dash, so the fields after it keep their places.
        out += t.name.IsEmpty() ? "-" : t.name.CStr();
        for (int k = 0; k < 3; k++)
            out += " " + std::to_string(t.position[k]) + " " + std::to_string(t.texCoord[k]) + " " +
                   std::to_string(t.normal[k]);
        out += "\n";
    }
    return out;
}

// Every face of every mesh as its corners, untriangulated.
std::string DumpAssimp(const std::string& path)
{
    Assimp::Importer importer;
    // With no flags assimp does no post-processing. The importer owns the scene, so it has to live
    // until the dump is complete.
    const aiScene* scene = importer.ReadFile(path, 0);
    if (scene == nullptr)
        return "";
    std::string out;
    for (unsigned m = 0; m < scene->mNumMeshes; m++) {
        const aiMesh* mesh = scene->mMeshes[m];
        // Each mesh has a single material, so its name is written once, ahead of the faces.
        out += std::string("M ") + scene->mMaterials[mesh->mMaterialIndex]->GetName().C_Str() + "\n";
        for (unsigned f = 0; f < mesh->mNumFaces; f++) {
            const aiFace& face = mesh->mFaces[f];
            for (unsigned i = 0; i < face.mNumIndices; i++) {
                unsigned v = face.mIndices[i];
                aiVector3D p = mesh->mVertices[v];
                // Missing coordinates are written as (0, 0), the value our importer gives corners
                // without any.
                aiVector3D t = mesh->mTextureCoords[0] ? mesh->mTextureCoords[0][v] : aiVector3D(0, 0, 0);
                // Corners with normals give eight numbers and those without give five, so the two
                // kinds can be told apart by length.
                if (mesh->mNormals) {
                    aiVector3D n = mesh->mNormals[v];
                    Put(out, "C", { p.x, p.y, p.z, t.x, t.y, n.x, n.y, n.z });
                } else {
                    Put(out, "C", { p.x, p.y, p.z, t.x, t.y });
                }
            }
            out += "E\n";
        }
    }
    return out;
}

} // namespace

TEST(ObjModelOracle, MatchesTinyobjloaderAndAssimp)
{
    CoreStartup core;
    TempFolder folder;
    for (int seed = 1; seed <= 18; seed++) {
        // The three modes take turns: seed 1 writes some normals, 2 none and 3 all, so 18 seeds
        // give each mode six files.
        const char* normals = seed % 3 == 0 ? "all-normals" : seed % 3 == 1 ? "some-normals" : "no-normals";
        std::string objPath = folder.Path("scene.obj");
        std::string command = std::string(PYTHON3) + " " + OBJ_WRITER + " " + std::to_string(seed) + " " + objPath +
                              " " + normals;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::string text = TempFolder::ReadText(objPath);

        ObjModel model;
        MemoryStream stream(text.data(), int32_t(text.size()));
        // Name mode 0 puts the material name on the triangles, which is also the name the assimp
        // dump writes.
        ASSERT_TRUE(model.Load(&stream, String::StringFromCStr("scene.obj"), { 1, 1, 1 }, 0)) << seed;
        // The flag is checked only where the mode settles it: true with all normals, false with
        // none.
        if (seed % 3 != 1) {
            EXPECT_EQ(model.hasAllNormals, seed % 3 == 0) << seed;
        }

        std::string ours = folder.Path("ours.txt");
        std::string theirs = folder.Path("assimp.txt");
        ASSERT_TRUE(TempFolder::WriteText(ours, DumpOurs(model)));
        std::string assimp = DumpAssimp(objPath);
        // An empty dump means assimp could not read the file, so there is nothing to compare with.
        ASSERT_FALSE(assimp.empty()) << seed;
        ASSERT_TRUE(TempFolder::WriteText(theirs, assimp));
        std::string verdict =
            OracleProcess::Run(std::string(PYTHON3) + " " + OBJ_ORACLE + " " + objPath + " " + ours + " " + theirs);
        // The verdict must begin with "ok "; searching from position 0 matches nowhere else.
        // Otherwise its whole text is printed with the seed, which is enough to write the same
        // file again.
        EXPECT_EQ(verdict.rfind("ok ", 0), 0u) << "seed " << seed << " (" << normals << "):\n" << verdict;
    }
}
