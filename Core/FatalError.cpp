#include "Core/FatalError.h"

#include "Core/Log.h"

#include <cstdlib>

void FatalError(const char* message, int exitCode)
{
    Log::Printf("%s", message);
    std::exit(exitCode);
}
