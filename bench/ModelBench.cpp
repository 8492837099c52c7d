// Models: loading a generated skinned model of 300,000 triangles (80 bones,
// two slots, both trees and the collision cache rebuilt on loading) from
// memory, beside assimp reading the same mesh from memory in its binary
// ".assbin" form; and one 80-bone pose with two animation slots (two
// samplings, a blend, the composition and the posed box) on one core. Each
// figure is the median of the rounds; the load average is printed with them.
//
// usage: ModelBench [rounds (default 5)]
#include "Core/Core.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Threads/JobSystem.h"
#include "engine/resources/ModelFile.h"
#include "engine/resources/SkeletonTransform.h"

#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace Engine;
using Clock = std::chrono::steady_clock;

namespace {

// Bones are numbered 0 to 79. That range fits the uint8_t bone slots of a vertex and the low seven
// bits of an animation key, so a larger count has to respect both.
constexpr int32_t kBones = 80;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Takes its list by value, so sorting leaves the caller's timings in the order they were measured.
// The list must not be empty; main guarantees that by running at least one round. With an even
// count the upper of the two middle values is returned: of four timings, the third smallest.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A bumpy grid of about `triangles` triangles skinned to a chain of bones
// along x, two material slots, two looping animations with keys for every
// bone, both trees built.
RefPtr<ModelFile> MakeModel(int32_t triangles)
{
    // The fixed seed makes each call draw the same sequence, so the large and the small model get
    // the same key rotations, and repeated runs time the same data.
    std::mt19937 random(85);
    std::uniform_real_distribution<float> unit(-1, 1);
    RefPtr<ModelFile> model(new ModelFile());
    model->magic[0] = 'm';
    model->magic[1] = 'd';
    model->magic[2] = 'l';
    model->magic[3] = 0x1A;
    // Two triangles per cell, so the side is the root of half the request, rounded down. 300000
    // gives 387, hence 299538 triangles and 388 * 388 = 150544 vertices; 2000 gives 31, hence 1922
    // triangles.
    int32_t side = int32_t(std::sqrt(double(triangles) / 2.0));
    for (int32_t y = 0; y <= side; y++)
        for (int32_t x = 0; x <= side; x++) {
            ModelVertex v = {};
            v.position = { float(x), float(y), 2.0f * std::sin(float(x) * 0.1f) * std::cos(float(y) * 0.13f) };
            v.uv = { float(x) / float(side), float(y) / float(side) };
            v.colour[0] = v.colour[1] = v.colour[2] = v.colour[3] = 255;
            v.normal[2] = 32767;
            v.tangent[0] = 32767;
            v.tangent[3] = 32767;
            // Maps the column to a bone so that x = 0 falls on bone 0 and x = side on bone 79.
            // With side 387, column 100 gives 7900 / 387 = 20, and the second influence is bone
            // 21. The last column has no following bone and names bone 79 twice.
            int32_t bone = x * (kBones - 1) / side;
            v.bones[0] = uint8_t(bone);
            v.bones[1] = uint8_t(bone + 1 < kBones ? bone + 1 : bone);
            // The two weights add up to 255, the full range of a byte; the remaining influences
            // stay zero from the initialiser.
            v.weights[0] = 200;
            v.weights[1] = 55;
            model->vertices.Add(v);
            model->bounds.AddPoint(v.position);
        }
    for (int32_t y = 0; y < side; y++)
        for (int32_t x = 0; x < side; x++) {
            // A row holds side + 1 vertices, so a + side + 1 lies directly above a. Both triangles
            // share the diagonal from a to a + side + 2 and wind the same way.
            int32_t a = y * (side + 1) + x, slot = x < side / 2 ? 0 : 1;
            model->triangles.Add({ { a, a + 1, a + side + 2 }, slot });
            model->triangles.Add({ { a, a + side + 2, a + side + 1 }, slot });
        }
    int32_t half = (model->triangles.count / 2);
    model->submeshes.Add({ 0, 0, half, -1 });
    // The second range takes whatever the first leaves, so the two cover the triangle list without
    // a gap or overlap.
    model->submeshes.Add({ 1, half, model->triangles.count - half, -1 });
    for (const char* slot : { "bench/left", "bench/right" }) {
        ModelMaterialSlot s;
        s.name = String::StringFromCStr(slot);
        model->materials.Add(s);
    }
    model->submeshGroups.Add({ 0, 2 });
    model->levels.Add({ { 0, 0 }, 1e37f });
    model->keyScale = { 1e-3f, 1e-3f, 1e-3f, 1e-4f };
    model->keyOffset = { -30, -30, -30, 0.5f };
    for (int32_t i = 0; i < kBones; i++) {
        ModelBone bone = {};
        // Each bone hangs from the one before it; bone 0 gets -1 and is the root.
        bone.parent = int16_t(i - 1);
        bone.name = int16_t(model->names.Add(Name::FromCStr(("bone" + std::to_string(i)).c_str())));
        bone.rotation = { 0, 0, 0, 1 };
        bone.translation = { i ? float(side) / kBones : 0.0f, 0, 0 };
        bone.scale = 1;
        bone.inverseBind = Geom::Mat4::Identity;
        // Undoes the sum of the parent steps. With side 387 each step is 4.8375, so bone 10 rests
        // at x = 48.375 and its inverse bind moves by -48.375. Changing the bone translation above
        // means changing this too.
        bone.inverseBind.SetTranslation({ -float(i) * float(side) / kBones, 0, 0 });
        model->bones.Add(bone);
    }
    for (int32_t a = 0; a < 2; a++) {
        ModelAnim anim = {};
        anim.name = model->names.Add(Name::FromCStr(a ? "wave" : "walk"));
        anim.flags = kModelAnimLoop;
        // Read before the frames are added, so it is the index of this animation's first one: 0
        // for "walk", 30 for "wave". The first key of each frame is taken the same way.
        anim.firstFrame = model->frames.count;
        anim.frameCount = 30;
        anim.start = float(a) * 10;
        anim.duration = 1;
        for (int32_t f = 0; f < 30; f++) {
            ModelFrame frame = {};
            // Frame times include the animation's start, so "walk" runs from 0 to 29/30 and "wave"
            // from 10 to 10 + 29/30 and their times never overlap.
            frame.time = anim.start + float(f) / 30.0f;
            frame.firstKey = model->keys.count;
            frame.keyCount = kBones;
            frame.reserved = -1;
            frame.bounds = model->bounds;
            for (int32_t b = 0; b < kBones; b++) {
                // With w at 1 and the other parts within 0.2, normalising leaves a turn of at most
                // about 38 degrees.
                Geom::Quat q = { unit(random) * 0.2f, unit(random) * 0.2f, unit(random) * 0.2f, 1 };
                q.Normalize();
                ModelAnimKey key;
                // The bone index is merged into the low bits of the packed rotation, which works
                // only while Pack64 leaves those bits clear.
                key.packed = q.Pack64() | uint64_t(b);
                // Taken as lane * keyScale + keyOffset, 30000 gives 0 and 5000 gives 1, while the
                // first lane gives 0.1 * b. The largest value, 37900 for bone 79, still fits 16
                // bits.
                key.lanes[0] = uint16_t(30000 + b * 100);
                key.lanes[1] = 30000;
                key.lanes[2] = 30000;
                key.lanes[3] = 5000;
                model->keys.Add(key);
            }
            model->frames.Add(frame);
        }
        model->anims.Add(anim);
    }
    for (ModelBone& bone : model->bones)
        bone.box = { { 0, 0, 0 }, { 1, 1, 1 }, { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } } };
    // Runs last because the trees and lookups are derived from the arrays filled above.
    model->BuildCollisionTrees(0);
    model->RebuildLookups();
    return model;
}

// The same mesh as an assimp scene, written to memory as ".assbin" by the
// library's exporter.
std::vector<uint8_t> AssbinOf(const ModelFile& model)
{
    // The scene's destructor frees everything hung on it, so each array and object below must come
    // from new and belong to this scene alone.
    aiScene scene;
    scene.mRootNode = new aiNode();
    scene.mRootNode->mNumMeshes = 1;
    // The node refers to the mesh by its index in the scene's list; a mesh that no node names is
    // not placed in the scene.
    scene.mRootNode->mMeshes = new unsigned[1]{ 0 };
    scene.mNumMaterials = 1;
    scene.mMaterials = new aiMaterial*[1]{ new aiMaterial() };
    scene.mNumMeshes = 1;
    aiMesh* mesh = new aiMesh();
    scene.mMeshes = new aiMesh*[1]{ mesh };
    mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
    mesh->mNumVertices = unsigned(model.vertices.count);
    mesh->mVertices = new aiVector3D[mesh->mNumVertices];
    mesh->mNormals = new aiVector3D[mesh->mNumVertices];
    mesh->mTextureCoords[0] = new aiVector3D[mesh->mNumVertices];
    mesh->mNumUVComponents[0] = 2;
    for (unsigned i = 0; i < mesh->mNumVertices; i++) {
        const ModelVertex& v = model.vertices[int32_t(i)];
        mesh->mVertices[i] = aiVector3D(v.position.x, v.position.y, v.position.z);
        mesh->mNormals[i] = aiVector3D(0, 0, 1);
        mesh->mTextureCoords[0][i] = aiVector3D(v.uv.x, v.uv.y, 0);
    }
    mesh->mNumFaces = unsigned(model.triangles.count);
    mesh->mFaces = new aiFace[mesh->mNumFaces];
    for (unsigned f = 0; f < mesh->mNumFaces; f++) {
        mesh->mFaces[f].mNumIndices = 3;
        mesh->mFaces[f].mIndices = new unsigned[3];
        for (int k = 0; k < 3; k++)
            mesh->mFaces[f].mIndices[k] = unsigned(model.triangles[int32_t(f)].v[k]);
    }
    Assimp::Exporter exporter;
    const aiExportDataBlob* blob = exporter.ExportToBlob(&scene, "assbin");
    if (!blob)
        return {};
    // The exporter owns the blob, so its bytes are copied out before the exporter goes away on
    // return.
    const uint8_t* data = static_cast<const uint8_t*>(blob->data);
    return std::vector<uint8_t>(data, data + blob->size);
}

} // namespace

int main(int argc, char** argv)
{
    // atoi gives 0 for text that is not a number, and the lower limit turns that into one round,
    // so the medians have a value.
    int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    Core::Init(nullptr);
    GetJobSystem()->Start(4);
    {
        // The models and streams live in this inner scope so that they are released before
        // Core::Shutdown.
        RefPtr<ModelFile> built = MakeModel(300000);
        RefPtr<MemoryStream> saved(new MemoryStream());
        built->Save(saved.Get());
        std::vector<uint8_t> assbin = AssbinOf(*built);
        if (assbin.empty()) {
            std::printf("assimp could not write .assbin\n");
            return 1;
        }
        std::vector<double> ours, theirs;
        for (int r = 0; r < rounds; r++) {
            // A new stream and an empty model for each round, made before the clock starts, so
            // every load begins at the first byte and fills a fresh object.
            RefPtr<MemoryStream> in(new MemoryStream(saved->GetData(), saved->DataSize()));
            RefPtr<ModelFile> model(new ModelFile());
            Clock::time_point start = Clock::now();
            bool ok = model->Load(in.Get(), true);
            ours.push_back(Seconds(start));
            if (!ok) {
                std::printf("load failed: %s\n", model->loadError);
                return 1;
            }
            Assimp::Importer importer;
            start = Clock::now();
            // With no file name to go by, the hint selects the reader. Flags of 0 ask for no
            // post-processing, so only the read is timed.
            const aiScene* scene = importer.ReadFileFromMemory(assbin.data(), assbin.size(), 0, "assbin");
            theirs.push_back(Seconds(start));
            // The face count is compared with the source model, so a short read can't pass for a
            // fast one.
            if (!scene || scene->mMeshes[0]->mNumFaces != unsigned(built->triangles.count)) {
                std::printf("assimp read failed: %s\n", importer.GetErrorString());
                return 1;
            }
        }
        double ourMb = double(saved->DataSize()) / 1e6, theirMb = double(assbin.size()) / 1e6;
        // Each rate is relative to the size of its own format, so only the time ratio below
        // compares work on the same mesh.
        double ourRate = ourMb / Median(ours), theirRate = theirMb / Median(theirs);
        std::printf("load %d triangles, %d vertices, %d bones (trees and collision cache included)\n",
                    built->triangles.count, built->vertices.count, built->bones.count);
        std::printf("  ModelFile::Load  %7.2f MB  %8.2f ms  %8.1f MB/s\n", ourMb, Median(ours) * 1e3, ourRate);
        std::printf("  assimp .assbin   %7.2f MB  %8.2f ms  %8.1f MB/s\n", theirMb, Median(theirs) * 1e3, theirRate);
        std::printf("  time ratio assimp / ours: %.2f (goal: above 1)\n", Median(theirs) / Median(ours));

        // One pose: two animation slots sampled and blended, composed, boxed.
        RefPtr<ModelFile> skeleton = MakeModel(2000);
        Name walk = Name::FromCStr("walk"), wave = Name::FromCStr("wave");
        SkeletonTransform pose, second;
        std::vector<double> perPose;
        const int32_t iterations = 20000;
        for (int r = 0; r < rounds; r++) {
            Clock::time_point start = Clock::now();
            for (int32_t i = 0; i < iterations; i++) {
                // Steps of 0.0037 put about nine poses into one frame interval of 1/30, so
                // successive poses fall at different points between frames. The factor 1.3 makes
                // the second slot drift against the first.
                double t = double(i) * 0.0037;
                skeleton->Evaluate(pose, t, walk);
                skeleton->Evaluate(second, t * 1.3, wave);
                pose.Blend(second, 0.35f);
                // Composition comes after the blend, so it runs once on the mixed pose, and the
                // box is then taken from the composed result.
                skeleton->EvaluateModel(pose);
                pose.ComputeBox(*skeleton);
            }
            // The mean over the round: 20000 poses in 0.2 s make 10 us each.
            perPose.push_back(Seconds(start) / iterations);
        }
        std::printf("pose of %d bones with two slots, one core: %.2f us (goal: at most 10 us)\n", kBones,
                    Median(perPose) * 1e6);
    }
    // Zeros are printed if the system can't supply the averages.
    double loads[3] = { 0, 0, 0 };
    getloadavg(loads, 3);
    std::printf("load average %.2f %.2f %.2f\n", loads[0], loads[1], loads[2]);
    Core::Shutdown();
    return 0;
}
