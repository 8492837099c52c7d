#include "Core/Base/FatalError.h"

#include "Core/Diag/Log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

void FatalError(const char* message, int exitCode)
{
    Log::Printf("%s", message);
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
