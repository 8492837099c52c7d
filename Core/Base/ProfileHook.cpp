#include "Core/Base/ProfileHook.h"

int32_t g_profileLevel = 0;

namespace {

// Both are set together, once, by InitProfiler; an opened scope implies End is set.
std::atomic<ProfileHookBeginFn> s_begin{nullptr};
std::atomic<ProfileHookEndFn> s_end{nullptr};

} // namespace

void InstallProfileHook(ProfileHookBeginFn begin, ProfileHookEndFn end)
{
    s_end.store(end, std::memory_order_release);
    s_begin.store(begin, std::memory_order_release);
}

ProfileHookBeginFn GetProfileHookBegin()
{
    return s_begin.load(std::memory_order_acquire);
}

ProfileHookEndFn GetProfileHookEnd()
{
    return s_end.load(std::memory_order_acquire);
}
