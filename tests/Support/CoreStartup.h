// Core brought up for the thread, log, profiler and job tests: Core::Init
// without a log file on construction, Core::Shutdown on destruction. Pooled
// objects (delegates with closures, files) made inside its life must be gone
// before it ends, since the shutdown frees every pool's blocks.
#pragma once

#include "Core/Core.h"
#include "Core/Diag/Log.h"
#include "Core/Diag/Profile.h"
#include "Core/Threads/JobSystem.h"
#include "Core/Threads/ParallelFor.h"
#include "Core/Threads/Thread.h"
#include "Core/Time/Timer.h"

#include <gtest/gtest.h>

struct CoreStartup {
    CoreStartup() { Core::Init(nullptr); }
    ~CoreStartup() { Core::Shutdown(); }
};

class CoreThreadsTest : public ::testing::Test {
protected:
    CoreStartup core;
};
