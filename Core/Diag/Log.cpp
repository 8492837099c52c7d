#include "Core/Diag/Log.h"

#include "Core/Base/FatalError.h"
#include "Core/Containers/Array.h"
#include "Core/Locks/Mutex.h"
#include "Core/Text/String.h"

#include <atomic>
#include <cstdio>

namespace {

struct LogState {
    Array<Log::Callback> callbacks;  // under mutex
    Mutex mutex;
};

std::atomic<LogState*> s_log{nullptr};

void StderrSink(int, const char* text, void*)
{
    std::fprintf(stderr, "%s\n", text);
}

std::atomic<Log::SinkFn> s_sink{StderrSink};
std::atomic<void*> s_sinkUser{nullptr};

// The fatal writer the log installs: fatal messages travel as any other line,
// to the callbacks once the log exists and to the sink before.
void WriteFatalToLog(const char* text)
{
    Log::Printf("%s", text);
}

} // namespace

namespace Log {

void Init()
{
    SetFatalWriter(WriteFatalToLog);
    if (s_log.load())
        return;
    auto* log = new LogState();
    log->mutex.Init(true);
    s_log.store(log);
}

void Shutdown()
{
    LogState* log = s_log.exchange(nullptr);
    if (!log)
        return;
    // A delivery that is under way finishes first.
    log->mutex.Lock();
    log->callbacks.Clear();
    log->mutex.Unlock();
    log->mutex.Destroy();
    delete log;
}

bool IsInitialized()
{
    return s_log.load() != nullptr;
}

Mutex* GetMutex()
{
    LogState* log = s_log.load();
    return log ? &log->mutex : nullptr;
}

bool AddCallback(const Callback& callback)
{
    LogState* log = s_log.load();
    if (!log)
        return false;
    MutexLock lock(&log->mutex);
    for (const Callback& registered : log->callbacks)
        if (registered == callback)
            return false;
    log->callbacks.Add(callback);
    return true;
}

bool RemoveCallback(const Callback& callback)
{
    LogState* log = s_log.load();
    if (!log)
        return false;
    {
        MutexLock lock(&log->mutex);
        for (int32_t i = 0; i < log->callbacks.Count(); i++) {
            if (log->callbacks[i] == callback) {
                log->callbacks.RemoveAt(i);
                return true;
            }
        }
    }
    Printf("failed to remove log callback!");
    return false;
}

void DeliverLine(const char* line, int32_t level)
{
    LogState* log = s_log.load();
    if (!log)
        return;
    String message = String::StringFromCStr(line);
    // Indexed, and each callback copied before the call: a callback may add
    // or remove callbacks (the mutex is recursive), which moves the array.
    for (int32_t i = 0; i < log->callbacks.Count(); i++) {
        Callback callback = log->callbacks[i];
        callback(level, message);
    }
}

void VPrintLevel(int level, const char* format, va_list args)
{
    char buffer[kMessageBufferSize];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    if (s_log.load()) {
        Dispatch(buffer, level);
        return;
    }
    s_sink.load()(level, buffer, s_sinkUser.load());
}

void Printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    VPrintLevel(LevelInfo, format, args);
    va_end(args);
}

void PrintLevel(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    VPrintLevel(level, format, args);
    va_end(args);
}

SinkFn SetSink(SinkFn sink, void* user, void** previousUser)
{
    SetFatalWriter(WriteFatalToLog);
    if (previousUser)
        *previousUser = s_sinkUser.load();
    s_sinkUser.store(user);
    return s_sink.exchange(sink ? sink : StderrSink);
}

} // namespace Log
