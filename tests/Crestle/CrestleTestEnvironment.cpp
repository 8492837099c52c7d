// The in-process Crestle tests run with Core, Geom and Image up, as the
// program does.
#include "Core/Core.h"
#include "Geom/GeomModule.h"
#include "Image/ImageModule.h"

#include <gtest/gtest.h>

namespace {

class CrestleEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        Core::Init(nullptr);
        GeomInit();
        ImageInit();
    }
    void TearDown() override
    {
        ImageShutdown();
        GeomShutdown();
        Core::Shutdown();
    }
};

const ::testing::Environment* const s_environment = ::testing::AddGlobalTestEnvironment(new CrestleEnvironment);

} // namespace
