// Helpers of the model tests: model files as byte vectors, the sample
// writer (tools/make-sample-models.py) run as a module, and a stream that
// cannot tell its size.
#pragma once

#include "Core/IO/MemoryStream.h"
#include "engine/resources/ModelFile.h"
#include "engine/resources/SkeletonTransform.h"
#include "tests/Support/OracleProcess.h"
#include "tests/Support/PythonOracle.h"
#include "tests/Support/TempFolder.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using OracleProcess::ReadFile;

using Bytes = std::vector<unsigned char>;

inline std::string SampleModelPath(const char* name)
{
    return std::string(GAME_DATA_DIR) + "/models/" + name;
}

inline std::string SampleWriterPath()
{
    return std::string(GAME_DATA_DIR) + "/../tools/make-sample-models.py";
}

// A sample model as the Python writer makes it, before the build adds its
// trees: written afresh into a temporary folder once per test program.
inline Bytes PythonSampleModel(const char* name)
{
    static std::map<std::string, Bytes> files;
    if (files.empty()) {
        TempFolder folder;
        std::string output = OracleProcess::Run(std::string(PYTHON3) + " " + SampleWriterPath() + " " +
                                                folder.Path("models") + " && echo written");
        EXPECT_EQ(output, "written\n");
        for (const char* file : { "crate.mdl", "tube.mdl", "panel.mdl" })
            files[file] = OracleProcess::ReadFile(folder.Path("models/") + file);
    }
    return files[name];
}

// Python lines that import the sample writer as `samples`.
inline std::string ImportSampleWriter()
{
    return "import importlib.util, struct, sys\n"
           "found = importlib.util.spec_from_file_location('samples', '" +
           SampleWriterPath() +
           "')\n"
           "samples = importlib.util.module_from_spec(found)\n"
           "found.loader.exec_module(samples)\n";
}

inline bool LoadModelBytes(Engine::ModelFile& model, const Bytes& bytes, bool lightmapData = true)
{
    RefPtr<MemoryStream> stream(new MemoryStream(bytes.data(), int32_t(bytes.size())));
    return model.Load(stream.Get(), lightmapData);
}

inline Bytes SaveModelBytes(Engine::ModelFile& model)
{
    RefPtr<MemoryStream> stream(new MemoryStream());
    EXPECT_TRUE(model.Save(stream.Get()));
    return Bytes(stream->GetData(), stream->GetData() + stream->DataSize());
}

// A readable stream over memory that reports neither size nor position, as
// a pipe or a network link does.
class SizelessStream : public MemoryStream {
public:
    SizelessStream(const void* data, int32_t size) : MemoryStream(data, size) {}
    int64_t GetSize() override { return -1; }
    int64_t Tell() override { return -1; }
    int32_t GetFlags() override { return kStreamOpen | kStreamReadable; }
};

// A composed pose against one line of the numpy skeleton model
// (ModelSkeletonOracle.py): the box, then per bone the rotation (up to
// sign), translation and scale, and the safe bone matrix; at most five
// failures are reported.
inline void ExpectPoseMatchesOracle(const Engine::ModelFile& model, const Engine::SkeletonTransform& pose,
                                    const std::vector<double>& expect, const std::string& what)
{
    ASSERT_EQ(expect.size(), size_t(7 + 24 * model.bones.count)) << what;
    const float box[6] = { pose.box.minv.x, pose.box.minv.y, pose.box.minv.z,
                           pose.box.maxv.x, pose.box.maxv.y, pose.box.maxv.z };
    for (int k = 0; k < 6; k++)
        EXPECT_TRUE(OracleNear(box[k], expect[1 + k], 2e-5)) << what << " box " << k;
    int32_t bad = 0;
    for (int32_t b = 0; b < model.bones.count && bad < 5; b++) {
        const double* e = &expect[7 + 24 * b];
        const Geom::Quat& r = pose.rotations[b];
        // q and -q are one rotation; the sign follows the matrix decomposition.
        double sign = r.x * e[0] + r.y * e[1] + r.z * e[2] + r.w * e[3] < 0 ? -1 : 1;
        const float got[8] = { r.x, r.y, r.z, r.w, pose.translationScale[b].x, pose.translationScale[b].y,
                               pose.translationScale[b].z, pose.translationScale[b].w };
        for (int k = 0; k < 8; k++)
            if (!OracleNear(got[k], k < 4 ? sign * e[k] : e[k])) {
                ADD_FAILURE() << what << " bone " << b << " lane " << k << ": " << got[k] << " vs " << e[k];
                bad++;
            }
        Geom::Mat4 m;
        pose.GetBoneMatrixSafe(b, m);
        for (int k = 0; k < 16; k++)
            if (!OracleNear(m[k / 4][k % 4], e[8 + k])) {
                ADD_FAILURE() << what << " bone " << b << " matrix " << k;
                bad++;
            }
    }
}
