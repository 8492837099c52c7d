// Replays the model fuzzer's findings (tests/engine/resources/ModelFuzzCrashes) and
// every sample model cut at each byte of its header and flipped bit by bit
// through the fuzzer's own use of a model; nothing may crash, and what
// loads must save.
#include "tests/engine/resources/ModelFuzzBody.h"
#include "tests/engine/resources/ModelTestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

TEST(ModelFuzzReplay, FindingsAndMutationsRunClean)
{
    std::filesystem::path crashes = std::filesystem::path(TEST_DATA_DIR) / ".." / "engine" / "ModelFuzzCrashes";
    if (std::filesystem::is_directory(crashes))
        for (const auto& entry : std::filesystem::directory_iterator(crashes)) {
            Bytes bytes = ReadFile(entry.path().string());
            ExerciseModelFile(bytes.data(), bytes.size());
        }
    for (const char* name : { "crate.mdl", "tube.mdl", "panel.mdl" }) {
        Bytes file = ReadFile(SampleModelPath(name));
        EXPECT_TRUE(ExerciseModelFile(file.data(), file.size())) << name;
        // One flipped bit at a spread of places, and the file cut there.
        for (size_t at = 0; at < file.size(); at += 1 + at / 16) {
            Bytes flipped = file;
            flipped[at] ^= uint8_t(1u << (at % 8));
            ExerciseModelFile(flipped.data(), flipped.size());
            ExerciseModelFile(file.data(), at);
        }
    }
}
