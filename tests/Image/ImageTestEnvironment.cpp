// Every Image test runs with Core up (its log copied to stderr, its job
// system on several workers) and the image module started, as the programs
// do.
#include "Core/Core.h"
#include "Core/Diag/Log.h"
#include "Core/Threads/JobSystem.h"
#include "Image/ImageModule.h"

#include "Core/Text/String.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// Log lines go to stderr, where death tests look for them.
void PrintLine(int32_t, const String& message)
{
    std::fprintf(stderr, "%s\n", message.CStr());
}

class ImageEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        Core::Init(nullptr);
        Log::AddCallback(Log::Callback::FromFunctionPointer(&PrintLine));
        GetJobSystem()->Start(4);
        ImageInit();
    }
    void TearDown() override
    {
        ImageShutdown();
        GetJobSystem()->Stop();
        Core::Shutdown();
    }
};

const ::testing::Environment* const s_environment = ::testing::AddGlobalTestEnvironment(new ImageEnvironment);

} // namespace
