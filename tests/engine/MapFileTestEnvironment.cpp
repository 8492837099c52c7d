// The compiled-map tests run with Core up, its job system on four workers
// and the image module started (colour tables), as the editor runs them.
#include "Core/Core.h"
#include "Core/Threads/JobSystem.h"
#include "Image/ImageModule.h"

#include <gtest/gtest.h>

namespace {

class MapFileEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        Core::Init(nullptr);
        GetJobSystem()->Start(4);
        ImageInit();
    }
    void TearDown() override
    {
        ImageShutdown();
        Core::Shutdown();
    }
};

const ::testing::Environment* const s_environment = ::testing::AddGlobalTestEnvironment(new MapFileEnvironment);

} // namespace
