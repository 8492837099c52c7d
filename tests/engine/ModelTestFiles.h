// Helpers of the model tests: model files as byte vectors, the sample
// writer (tools/make-sample-models.py) run as a module, and a stream that
// cannot tell its size.
#pragma once

#include "Core/IO/MemoryStream.h"
#include "engine/ModelFile.h"
#include "tests/Support/OracleProcess.h"

#include <gtest/gtest.h>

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

// Python lines that import the sample writer as `samples`.
inline std::string ImportSampleWriter()
{
    return "import importlib.util, struct, sys\n"
           "spec = importlib.util.spec_from_file_location('samples', '" +
           SampleWriterPath() +
           "')\n"
           "samples = importlib.util.module_from_spec(spec)\n"
           "spec.loader.exec_module(samples)\n";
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
