// The fatal path allocates nothing itself: messages are literal or formatted
// on the stack, and the writer is a function pointer set at start-up.
#include "Core/Base/FatalError.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<FatalWriterFn> s_writer{WriteFatalToStderr};

// Non-zero while the calling thread is inside FatalError.
thread_local int t_fatalDepth;

void WriteAll(const char* bytes, size_t size)
{
    while (size > 0) {
        ssize_t written = write(STDERR_FILENO, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        bytes += written;
        size -= size_t(written);
    }
}

} // namespace

void WriteFatalToStderr(const char* text)
{
    WriteAll(text, std::strlen(text));
    WriteAll("\n", 1);
}

FatalWriterFn SetFatalWriter(FatalWriterFn writer)
{
    return s_writer.exchange(writer ? writer : WriteFatalToStderr);
}

void FatalError(const char* message, int exitCode)
{
    // A writer that fails fatally itself (it ran out of memory) would come
    // back here without end; the second time round the plain writer reports
    // and the process leaves without the exit handlers it is already in.
    if (t_fatalDepth++ != 0) {
        WriteFatalToStderr(message);
        _exit(exitCode);
    }
    s_writer.load()(message);
    std::exit(exitCode);
}

void AssertionFailed(const char* expression, const char* file, int line, int exitCode)
{
    char text[4096];
    FormatBounded(text, sizeof text, "Assertion failed: %s at line %d in file %s", expression, line, file);
    FatalError(text, exitCode);
}

int FormatBounded(char* buffer, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(buffer, size, format, args);
    va_end(args);
    return length < 0 ? -1 : length;
}
