// The profiler as the code below it sees it: the level word and two entry
// points. The heap and the profiled lock guards sit under the profiler (which
// allocates and locks), so they cannot include it; they open their scopes
// through this header, and InitProfiler (Core/Diag/Profile.cpp) installs the
// entry points, after which such a scope records exactly as a ProfileScope of
// the same level and name.
// Until then a scope whose level is above the global level costs one load and
// a compare; one at or below it finds no entry point and records nothing.
// The level word is the profiler's (GetProfileLevel, SetProfileLevel); it is
// a plain 32-bit word because the engine hands its address to scripts.
#pragma once

#include <atomic>
#include <cstdint>

extern int32_t g_profileLevel;

inline int32_t LoadProfileLevel()
{
    return std::atomic_ref<int32_t>(g_profileLevel).load(std::memory_order_relaxed);
}

// Begin records a scope's start on the calling thread and returns what End
// needs to close it, or null when nothing was recorded.
using ProfileHookBeginFn = void* (*)(const char* name);
using ProfileHookEndFn = void (*)(void* opened);

void InstallProfileHook(ProfileHookBeginFn begin, ProfileHookEndFn end);
// Null before InstallProfileHook.
ProfileHookBeginFn GetProfileHookBegin();
ProfileHookEndFn GetProfileHookEnd();

class ProfileHookScope {
public:
    ProfileHookScope(int32_t level, const char* name) : opened(nullptr)
    {
        if (__builtin_expect(LoadProfileLevel() - level >= 0, 0))
            Open(name);
    }
    // The decision taken at construction holds even when the level changed.
    ~ProfileHookScope()
    {
        if (opened)
            GetProfileHookEnd()(opened);
    }
    ProfileHookScope(const ProfileHookScope&) = delete;
    ProfileHookScope& operator=(const ProfileHookScope&) = delete;

private:
    void Open(const char* name)
    {
        if (ProfileHookBeginFn begin = GetProfileHookBegin())
            opened = begin(name);
    }

    void* opened;  // null when the begin was not recorded
};
