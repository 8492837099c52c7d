// ModelTrees: adds the ray-cast and collision trees to model files written
// without them (the sample models' writer leaves both empty). Each file is
// loaded, its trees built over its triangles with no surface bit ignored,
// and saved in place. The build's "sample-models" target runs it; the file
// extension keeps it out of the engine library.
//
// usage: ModelTrees file.mdl...
#include "Core/Core.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Threads/JobSystem.h"
#include "engine/resources/ModelFile.h"

#include <cstdio>
#include <vector>

static bool ReadWhole(const char* path, std::vector<unsigned char>& bytes)
{
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return false;
    unsigned char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

static bool WriteWhole(const char* path, const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(path, "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

static bool AddTrees(const char* path)
{
    std::vector<unsigned char> bytes;
    if (!ReadWhole(path, bytes)) {
        std::fprintf(stderr, "ModelTrees: cannot read %s\n", path);
        return false;
    }
    RefPtr<Engine::ModelFile> model(new Engine::ModelFile());
    RefPtr<MemoryStream> in(new MemoryStream(bytes.data(), int32_t(bytes.size())));
    if (!model->Load(in.Get(), true)) {
        std::fprintf(stderr, "ModelTrees: %s is not a model file (%s)\n", path, model->loadError);
        return false;
    }
    model->BuildCollisionTrees(0);
    RefPtr<MemoryStream> out(new MemoryStream());
    if (!model->Save(out.Get()) || !WriteWhole(path, out->GetData(), size_t(out->DataSize()))) {
        std::fprintf(stderr, "ModelTrees: cannot write %s\n", path);
        return false;
    }
    return true;
}

int main(int argc, char** argv)
{
    Core::Init(nullptr);
    GetJobSystem()->Start(2);
    bool ok = true;
    for (int i = 1; i < argc; i++)
        ok = AddTrees(argv[i]) && ok;
    Core::Shutdown();
    return ok ? 0 : 1;
}
