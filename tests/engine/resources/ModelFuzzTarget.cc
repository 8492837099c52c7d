// libFuzzer entry of the model loader (clang, -DFUZZ=ON, target ModelFuzz).
// The file extension keeps it out of the test binary. Each input is loaded
// as a model file and, when it loads, used the way the engine uses a model:
// saved again, every animation sampled and composed, the trees rebuilt.
// Seed it with data/models; findings go to tests/engine/resources/ModelFuzzCrashes,
// which a normal test replays.
#include "Core/Core.h"
#include "tests/engine/resources/ModelFuzzBody.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Core::Init(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ExerciseModelFile(data, size);
    return 0;
}
