#include "Core/Core.h"

#include "Core/Aes.h"
#include "Core/CVar.h"
#include "Core/Checksum.h"
#include "Core/ClassInfo.h"
#include "Core/File.h"
#include "Core/FileSystem.h"
#include "Core/GlobalMutex.h"
#include "Core/Heap.h"
#include "Core/JobSystem.h"
#include "Core/Log.h"
#include "Core/Name.h"
#include "Core/ObjHeap.h"
#include "Core/ParallelFor.h"
#include "Core/Pool.h"
#include "Core/Profile.h"
#include "Core/RefCounted.h"
#include "Core/Thread.h"
#include "Core/Timer.h"
#include "Core/Utf8.h"
#include "Core/Vfs.h"

static int32_t s_coreRefCount;
static File* s_logFile;
static Log::Callback s_logFileCallback;

// Creates the log file in the configuration folder and makes it the log's
// first callback; without success the program runs without a log file.
static void OpenLogFile(const char* logFileName)
{
    if (!logFileName)
        return;
    String path = GetConfigFolder();
    path.AppendPathCStr(logFileName);
    File* file = new File();
    if (!file->Create(path, kShareRead)) {
        delete file;
        return;
    }
    s_logFile = file;
    s_logFileCallback.Bind(file, &Log::WriteToFile);
    Log::AddCallback(s_logFileCallback);
}

static void CloseLogFile()
{
    if (!s_logFile)
        return;
    Log::RemoveCallback(s_logFileCallback);
    s_logFileCallback.Reset();
    delete s_logFile;
    s_logFile = nullptr;
}

void Core::Init(const char* logFileName)
{
    if (AtomicIncrement(&s_coreRefCount) != 1)
        return;
    InitChecksumTables();
    InitCipherTables();
    GlobalMutex::Create();
    Heap::Enable();
    Pool::InitGlobals();
    QueryCpuInfo();
    InitTimers();
    InitAppFolders();
    SetDefaultCodePage(0);
    Log::Init();
    OpenLogFile(logFileName);
    InitThreads();
    InitProfiler();
    NameTable::CreateGlobal();
    ObjHeap::CreateCounter();
    ClassRegistry::Create();
    ClassInit::RunAll();
    CVarManager::Init();
    InitVfs();
    InitJobSystem();
    InitParallelFor();
    Log::Printf("Core initialized");
    if (GetPhysicalCpuCount() != 0)
        Log::Printf("Number of physical cores: %d", GetPhysicalCpuCount());
    if (GetLogicalCpuCount() != 0)
        Log::Printf("Number of logical cores: %d", GetLogicalCpuCount());
}

void Core::Shutdown()
{
    if (AtomicDecrement(&s_coreRefCount) != 0)
        return;
    Log::Printf("shutting down Core");
    ShutdownParallelFor();
    ShutdownJobSystem();
    ShutdownVfs();
    CVarManager::Shutdown();
    ClassInit::ShutdownAll();
    ClassRegistry::Shutdown();
    ObjHeap::Shutdown();
    NameTable::DestroyGlobal();
    ShutdownProfiler();
    CloseLogFile();
    ShutdownThreads();
    Log::Shutdown();
    FreeAppFolders();
    ShutdownTimers();
    Pool::DestroyAll();
    GlobalMutex::Destroy();
}

bool Core::IsInitialized()
{
    return s_coreRefCount > 0;
}
