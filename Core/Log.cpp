/*
 * Formats each message on the calling thread and hands it to the current sink; both print
 * functions go through Deliver, which reads sink and user pointer afresh.
 */
#include "Core/Log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

void StderrSink(int, const char* text, void*)
{
    std::fprintf(stderr, "%s\n", text);
}

std::atomic<Log::SinkFn> s_sink{StderrSink};
std::atomic<void*> s_sinkUser{nullptr};

void Deliver(int level, const char* format, va_list args)
{
    // Lives on the stack, so a sink must copy text it wants to keep.
    char buffer[Log::kMessageBufferSize];
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    s_sink.load()(level, buffer, s_sinkUser.load());
}

} // namespace

namespace Log {

void Printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Deliver(LevelInfo, format, args);
    va_end(args);
}

void PrintLevel(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Deliver(level, format, args);
    va_end(args);
}

SinkFn SetSink(SinkFn sink, void* user, void** previousUser)
{
    if (previousUser)
        *previousUser = s_sinkUser.load();
    s_sinkUser.store(user);
    // The result is never null, so passing it back restores that sink.
    return s_sink.exchange(sink ? sink : StderrSink);
}

} // namespace Log
