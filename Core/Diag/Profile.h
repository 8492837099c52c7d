// Level-gated scope profiler, always compiled in. A scope carries a level
// (1 waits and sleeps, 2 file opening and lock acquisition, 3 and 4 coarse
// phases, 8 and 9 very frequent operations such as JobSystem::Add, event
// signals and heap calls) and is recorded only when the global level is at
// least its own. With the level at 0 a scope costs one comparison.
//
// Recording appends {timestamp, name} begin events and {timestamp, null} end
// events to the calling thread's ProfileBuffer (its thread slot, else the
// one fallback buffer shared by threads that have none). When a thread
// started through Thread ends, its events move into the global capture with
// the thread's name. The capture grows without limit; nothing reads it back
// but tests. The engine exposes the level to scripts through its address.
//
// Locks: a buffer's spin lock guards its arrays; the profiler mutex guards
// the capture; a ReadWriteMutex guards the map of interned names (dynamic
// scope names and thread names, never freed before ShutdownProfiler).
// While the calling thread's suspension depth is not 0 nothing is recorded:
// recording itself (which may allocate) and shutdown are not profiled.
//
// Code below the profiler (the heap, the profiled lock guards) opens its
// scopes through Core/Base/ProfileHook.h, which also holds the level word;
// InitProfiler installs the entry points there, after which those scopes
// record as ProfileScope does.
#pragma once

#include "Core/Base/ProfileHook.h"
#include "Core/Containers/Array.h"
#include "Core/Locks/SpinLock.h"

#include <atomic>
#include <cstdint>

class String;
class Thread;

inline int32_t GetProfileLevel() { return LoadProfileLevel(); }
inline int32_t* GetProfileLevelAddress() { return &g_profileLevel; }
inline void SetProfileLevel(int32_t level)
{
    std::atomic_ref<int32_t>(g_profileLevel).store(level, std::memory_order_relaxed);
}

struct ProfileEvent {
    uint64_t timestamp;  // Core timer ticks
    const char* name;    // null for an end event
};

struct ProfileCaptureRecord {
    uint64_t timestamp;
    const char* name;        // null for an end event
    const char* threadName;  // interned
};

// The events of one thread. Reference-counted: the thread object holds one
// reference while it runs.
struct ProfileBuffer {
    int32_t refCount;
    Thread* owner;                 // null for the fallback buffer
    Array<ProfileEvent> events;
    Array<ProfileEvent> handOver;  // the events being moved into the capture
    SpinLock lock;                 // guards both arrays

    // A new buffer with one reference.
    static ProfileBuffer* Create(Thread* owner);
    static void AddRef(ProfileBuffer* buffer);
    static void Release(ProfileBuffer* buffer);

    // Each returns whether the event was recorded.
    static bool Begin(ProfileBuffer* buffer, const char* name);
    static bool End(ProfileBuffer* buffer);
    // Interns text, the byte 0x01 and dynamicPart, and records its begin.
    static bool RegisterName(ProfileBuffer* buffer, const char* text, const String& dynamicPart);
    // Moves the events into the capture (dropped when there is no owner).
    // Nothing happens before InitProfiler.
    static void Flush(ProfileBuffer* buffer);
    // The calling thread's buffer: its slot, else the fallback buffer.
    static ProfileBuffer* Current();
    static ProfileBuffer* Fallback();
};

class ProfileScope {
public:
    ProfileScope(int32_t level, const char* name) : buffer(nullptr)
    {
        if (__builtin_expect(GetProfileLevel() - level >= 0, 0))
            Open(name);
    }
    // A level-2 scope whose name is built at run time: text, the byte 0x01,
    // then the dynamic part (File::Open and the path being opened).
    ProfileScope(const char* text, const String& dynamicPart);
    // The decision taken at construction holds even when the level changed.
    ~ProfileScope()
    {
        if (buffer)
            ProfileBuffer::End(buffer);
    }
    ProfileScope(const ProfileScope&) = delete;
    ProfileScope& operator=(const ProfileScope&) = delete;

private:
    void Open(const char* name);

    ProfileBuffer* buffer;  // null when the begin was not recorded
};

// Raises the calling thread's suspension depth for its lifetime.
class ProfileSuspend {
public:
    ProfileSuspend();
    ~ProfileSuspend();
    ProfileSuspend(const ProfileSuspend&) = delete;
    ProfileSuspend& operator=(const ProfileSuspend&) = delete;
};

// Core start-up and shutdown steps. InitProfiler makes the mutex, whose
// existence marks the profiler initialised.
void InitProfiler();
void ShutdownProfiler();
bool IsProfilerInitialized();

// Tests: a copy of the capture, and the number of interned names.
Array<ProfileCaptureRecord> CopyProfileCapture();
int32_t CountInternedProfileNames();
