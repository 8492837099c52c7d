/*
 * Brings the process-wide services up in one fixed order and takes them down in nearly the reverse
 * order. A start counter lets Init and Shutdown calls nest, so that just the outermost pair does
 * the work. The log file hangs on the log as a callback: it is added once Log::Init has run and
 * removed before Log::Shutdown.
 */
#include "Core/Core.h"

#include "Core/Base/ModuleCount.h"
#include "Core/Compress/Checksum.h"
#include "Core/Config/CVar.h"
#include "Core/Containers/Pool.h"
#include "Core/Crypto/Aes.h"
#include "Core/Diag/Log.h"
#include "Core/Diag/Profile.h"
#include "Core/IO/File.h"
#include "Core/IO/FileSystem.h"
#include "Core/Memory/Heap.h"
#include "Core/Reflect/ClassInfo.h"
#include "Core/Reflect/ObjHeap.h"
#include "Core/Text/Name.h"
#include "Core/Text/Utf8.h"
#include "Core/Threads/GlobalMutex.h"
#include "Core/Threads/JobSystem.h"
#include "Core/Threads/ParallelFor.h"
#include "Core/Threads/Thread.h"
#include "Core/Time/Timer.h"
#include "Core/Vfs/Vfs.h"

static ModuleCount s_starts;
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
    // Kept in a static because CloseLogFile must pass the same callback to RemoveCallback.
    s_logFileCallback.Bind(file, &Log::WriteToFile);
    Log::AddCallback(s_logFileCallback);
}

static void CloseLogFile()
{
    if (!s_logFile)
        return;
    // The callback holds the raw file pointer, so it is removed before the delete; otherwise a
    // later log line would write through a dangling pointer.
    Log::RemoveCallback(s_logFileCallback);
    s_logFileCallback.Reset();
    delete s_logFile;
    s_logFile = nullptr;
}

void Core::Init(const char* logFileName)
{
    // A nested start returns here and its logFileName is ignored: the first caller decides on the
    // log file.
    if (!s_starts.Enter())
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
    // A count of zero gets no line in the log.
    if (GetPhysicalCpuCount() != 0)
        Log::Printf("Number of physical cores: %d", GetPhysicalCpuCount());
    if (GetLogicalCpuCount() != 0)
        Log::Printf("Number of logical cores: %d", GetLogicalCpuCount());
}

void Core::Shutdown()
{
    if (!s_starts.Leave())
        return;
    // Logged before CloseLogFile, so this line still reaches the log file.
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
    return s_starts.IsEntered();
}
