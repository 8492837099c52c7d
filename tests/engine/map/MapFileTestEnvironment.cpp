// The compiled-map tests run with Core up, its job system on four workers,
// the geometry and image modules started (reflected types, colour tables)
// and the map information class registered, as the editor runs them.
#include "Core/Core.h"
#include "Core/Threads/JobSystem.h"
#include "Geom/GeomModule.h"
#include "Image/ImageModule.h"
#include "engine/map/MapInfo.h"

#include <gtest/gtest.h>

namespace {

class MapFileEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        Core::Init(nullptr);
        GetJobSystem()->Start(4);
        GeomInit();
        ImageInit();
        Engine::MapInfo::RegisterClass(true);
    }
    void TearDown() override
    {
        Engine::MapInfo::RegisterClass(false);
        ImageShutdown();
        GeomShutdown();
        Core::Shutdown();
    }
};

const ::testing::Environment* const s_environment = ::testing::AddGlobalTestEnvironment(new MapFileEnvironment);

} // namespace
