// Core brought up for the thread, log, profiler and job tests: Core::Init
// without a log file on construction, Core::Shutdown on destruction. Pooled
// objects (delegates with closures, files) made inside its life must be gone
// before it ends, since the shutdown frees every pool's blocks.
#pragma once

#include "Core/Core.h"
#include "Core/JobSystem.h"
#include "Core/Log.h"
#include "Core/ParallelFor.h"
#include "Core/Profile.h"
#include "Core/Thread.h"
#include "Core/Timer.h"

#include <gtest/gtest.h>

struct CoreStartup {
    CoreStartup() { Core::Init(nullptr); }
    ~CoreStartup() { Core::Shutdown(); }
};

class CoreThreadsTest : public ::testing::Test {
protected:
    CoreStartup core;
};
