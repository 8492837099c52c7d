#include "Core/Diag/ScopedTimer.h"

#include "Core/Diag/Log.h"

ScopedTimer::ScopedTimer(const char* name) : name(name)
{
    timer.Start();
}

ScopedTimer::~ScopedTimer()
{
    Log::Printf("%s took %d msec", name, int(timer.Stop()));
}

ScopedHiResTimer::ScopedHiResTimer(const char* name) : name(name)
{
    timer.Start();
}

ScopedHiResTimer::~ScopedHiResTimer()
{
    Log::Printf("%s took %ld usec", name, long(timer.Stop()));
}
