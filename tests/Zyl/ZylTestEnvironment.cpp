// The in-process Zyl tests run with Core and the audio module up, as the
// program does.
#include "Audio/AudioModule.h"
#include "Core/Core.h"

#include <gtest/gtest.h>

namespace {

class ZylEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        Core::Init(nullptr);
        Audio::Init();
    }
    void TearDown() override
    {
        Audio::Shutdown();
        Core::Shutdown();
    }
};

const ::testing::Environment* const s_environment = ::testing::AddGlobalTestEnvironment(new ZylEnvironment);

} // namespace
