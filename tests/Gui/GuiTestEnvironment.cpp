// Every Gui test runs with Core and the image module up, as the programs
// run them, and the log copied to stderr.
#include "Core/Core.h"
#include "Core/Diag/Log.h"
#include "Core/Text/String.h"
#include "Image/ImageModule.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

void PrintLine(int32_t, const String& message)
{
    std::fprintf(stderr, "%s\n", message.CStr());
}

class GuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        Core::Init(nullptr);
        Log::AddCallback(Log::Callback::FromFunctionPointer(&PrintLine));
        ImageInit();
    }
    void TearDown() override
    {
        ImageShutdown();
        Core::Shutdown();
    }
};

const ::testing::Environment* const s_environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

} // namespace
