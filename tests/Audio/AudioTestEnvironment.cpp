// Every Audio test runs with Core up (its log copied to stderr, its job
// system on several workers) and the audio module started, as the programs
// do.
#include "Audio/AudioModule.h"
#include "Core/Core.h"
#include "Core/Diag/Log.h"
#include "Core/Text/String.h"
#include "Core/Threads/JobSystem.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// Log lines go to stderr, where death tests look for them.
void PrintLine(int32_t, const String& message)
{
    std::fprintf(stderr, "%s\n", message.CStr());
}

class AudioEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        Core::Init(nullptr);
        Log::AddCallback(Log::Callback::FromFunctionPointer(&PrintLine));
        GetJobSystem()->Start(4);
        Audio::Init();
    }
    void TearDown() override
    {
        Audio::Shutdown();
        GetJobSystem()->Stop();
        Core::Shutdown();
    }
};

const ::testing::Environment* const s_environment = ::testing::AddGlobalTestEnvironment(new AudioEnvironment);

} // namespace
