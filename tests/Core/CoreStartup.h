// The start-up steps of Core that the thread, log, profiler and job tests
// need, in Core's order, and their shutdown in reverse. Core::Init runs the
// same steps once it exists.
#pragma once

#include "Core/JobSystem.h"
#include "Core/Log.h"
#include "Core/ParallelFor.h"
#include "Core/Profile.h"
#include "Core/Thread.h"
#include "Core/Timer.h"

#include <gtest/gtest.h>

struct CoreStartup {
    CoreStartup()
    {
        QueryCpuInfo();
        InitTimers();
        Log::Init();
        InitThreads();
        InitProfiler();
        InitJobSystem();
        InitParallelFor();
    }
    ~CoreStartup()
    {
        ShutdownParallelFor();
        ShutdownJobSystem();
        ShutdownProfiler();
        ShutdownThreads();
        Log::Shutdown();
    }
};

class CoreThreadsTest : public ::testing::Test {
protected:
    CoreStartup core;
};
