// Every Image test runs with the Core steps that the image code needs
// (log, threads, the job system and its parallel loop on several workers,
// names and the type registry)
// and the image module started, as the programs do.
#include "Core/ClassInfo.h"
#include "Core/JobSystem.h"
#include "Core/Log.h"
#include "Core/Name.h"
#include "Core/ObjHeap.h"
#include "Core/ParallelFor.h"
#include "Core/Profile.h"
#include "Core/Thread.h"
#include "Core/Timer.h"
#include "Image/ImageModule.h"

#include "Core/String.h"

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
        QueryCpuInfo();
        InitTimers();
        Log::Init();
        InitThreads();
        Log::AddCallback(Log::Callback::FromFunctionPointer(&PrintLine));
        InitProfiler();
        InitJobSystem();
        InitParallelFor();
        GetJobSystem()->Start(4);
        NameTable::CreateGlobal();
        ObjHeap::CreateCounter();
        ClassRegistry::Create();
        ImageInit();
    }
    void TearDown() override
    {
        ImageShutdown();
        ClassRegistry::Shutdown();
        ObjHeap::Shutdown();
        NameTable::DestroyGlobal();
        GetJobSystem()->Stop();
        ShutdownParallelFor();
        ShutdownJobSystem();
        ShutdownProfiler();
        ShutdownThreads();
        Log::Shutdown();
    }
};

const ::testing::Environment* const s_environment = ::testing::AddGlobalTestEnvironment(new ImageEnvironment);

} // namespace
