#include "Core/Diag/Profile.h"

#include "Core/Base/Atomic.h"
#include "Core/Containers/HashMap.h"
#include "Core/Locks/Mutex.h"
#include "Core/Locks/ReadWriteMutex.h"
#include "Core/Text/String.h"
#include "Core/Threads/Thread.h"
#include "Core/Threads/ThreadLocal.h"
#include "Core/Time/Timer.h"

#include <atomic>
#include <new>
#include <utility>

namespace {

// Non-zero while the calling thread must not record.
thread_local int32_t t_suspendDepth;

// Made by InitProfiler; its existence marks the profiler initialised.
std::atomic<Mutex*> s_mutex{nullptr};
// Under s_mutex.
Array<ProfileCaptureRecord> s_capture;

// Interned names: the text to a heap copy that events point into. Guarded
// by s_namesLock.
ReadWriteMutex s_namesLock;
HashMap<String, String*> s_names;

ProfileBuffer s_fallback;

// Returns the characters of the interned copy of name, entering it first
// when absent. The copy lives until ShutdownProfiler.
const char* InternName(const String& name)
{
    {
        ReadMutexLock lock(&s_namesLock);
        if (String* const* found = s_names.FindValue(name))
            return (*found)->CStr();
    }
    // Another thread may have entered the name between the two locks.
    WriteMutexLock lock(&s_namesLock);
    String*& copy = s_names.ValueAt(s_names.FindOrAdd(name));
    if (!copy)
        copy = new String(name);
    return copy->CStr();
}

bool Record(ProfileBuffer* buffer, const char* name)
{
    if (t_suspendDepth != 0)
        return false;
    SpinLockGuard guard(&buffer->lock);
    t_suspendDepth++;
    buffer->events.Add(ProfileEvent{GetTicks(), name});
    t_suspendDepth--;
    return true;
}

// A scope's begin on the calling thread's buffer: the buffer that must record
// its end, or null when nothing was recorded. ProfileScope and the scopes of
// the code below the profiler (ProfileHookScope) both open here.
void* OpenScope(const char* name)
{
    ProfileBuffer* current = ProfileBuffer::Current();
    return ProfileBuffer::Begin(current, name) ? current : nullptr;
}

void CloseScope(void* opened)
{
    ProfileBuffer::End(static_cast<ProfileBuffer*>(opened));
}

} // namespace

ProfileBuffer* ProfileBuffer::Create(Thread* owner)
{
    auto* buffer = new ProfileBuffer();
    buffer->refCount = 1;
    buffer->owner = owner;
    buffer->lock.Init();
    return buffer;
}

void ProfileBuffer::AddRef(ProfileBuffer* buffer)
{
    AtomicIncrement(&buffer->refCount);
}

void ProfileBuffer::Release(ProfileBuffer* buffer)
{
    if (AtomicDecrement(&buffer->refCount) == 0 && buffer != &s_fallback)
        delete buffer;
}

ProfileBuffer* ProfileBuffer::Current()
{
    if (auto* buffer = static_cast<ProfileBuffer*>(GetThreadSlot(ThreadSlotProfile)))
        return buffer;
    return &s_fallback;
}

ProfileBuffer* ProfileBuffer::Fallback()
{
    return &s_fallback;
}

bool ProfileBuffer::Begin(ProfileBuffer* buffer, const char* name)
{
    return Record(buffer, name);
}

bool ProfileBuffer::End(ProfileBuffer* buffer)
{
    return Record(buffer, nullptr);
}

bool ProfileBuffer::RegisterName(ProfileBuffer* buffer, const char* text, const String& dynamicPart)
{
    if (t_suspendDepth != 0)
        return false;
    const char* interned;
    {
        ProfileSuspend suspend;
        String name = String::StringFromCStr(text);
        name.AppendChar(1);
        name.Append(dynamicPart);
        interned = InternName(name);
    }
    return Record(buffer, interned);
}

void ProfileBuffer::Flush(ProfileBuffer* buffer)
{
    Mutex* mutex = s_mutex.load();
    if (!buffer || !mutex)
        return;
    ProfileSuspend suspend;
    MutexLock lock(mutex);
    // The events change hands by exchanging the arrays, so nothing is
    // allocated while the buffer's spin lock is held.
    {
        SpinLockGuard guard(&buffer->lock);
        std::swap(buffer->events, buffer->handOver);
        buffer->events.Resize(0);
    }
    if (buffer->owner && buffer->handOver.Count() > 0) {
        const char* threadName = InternName(buffer->owner->GetName());
        s_capture.Reserve(s_capture.Count() + buffer->handOver.Count());
        for (const ProfileEvent& event : buffer->handOver)
            s_capture.Add(ProfileCaptureRecord{event.timestamp, event.name, threadName});
    }
    buffer->handOver.Resize(0);
}

void ProfileScope::Open(const char* name)
{
    buffer = static_cast<ProfileBuffer*>(OpenScope(name));
}

ProfileScope::ProfileScope(const char* text, const String& dynamicPart) : buffer(nullptr)
{
    if (GetProfileLevel() - 2 < 0)
        return;
    ProfileBuffer* current = ProfileBuffer::Current();
    if (ProfileBuffer::RegisterName(current, text, dynamicPart))
        buffer = current;
}

ProfileSuspend::ProfileSuspend()
{
    t_suspendDepth++;
}

ProfileSuspend::~ProfileSuspend()
{
    t_suspendDepth--;
}

void InitProfiler()
{
    if (s_mutex.load())
        return;
    auto* mutex = new Mutex();
    mutex->Init(true);
    s_namesLock.Init();
    ProfileBuffer::AddRef(&s_fallback);
    s_mutex.store(mutex);
    // Stays installed after ShutdownProfiler, as ProfileScope keeps recording.
    InstallProfileHook(OpenScope, CloseScope);
}

void ShutdownProfiler()
{
    Mutex* mutex = s_mutex.exchange(nullptr);
    if (!mutex)
        return;
    ProfileSuspend suspend;
    mutex->Destroy();
    delete mutex;
    s_capture.Clear();
    for (int32_t i = 0; i < s_names.Count(); i++)
        delete s_names.ValueAt(i);
    s_names.Clear();
    {
        SpinLockGuard guard(&s_fallback.lock);
        s_fallback.events.Resize(0);
    }
    ProfileBuffer::Release(&s_fallback);
}

bool IsProfilerInitialized()
{
    return s_mutex.load() != nullptr;
}

Array<ProfileCaptureRecord> CopyProfileCapture()
{
    Array<ProfileCaptureRecord> copy;
    if (Mutex* mutex = s_mutex.load()) {
        MutexLock lock(mutex);
        copy.Assign(s_capture);
    }
    return copy;
}

int32_t CountInternedProfileNames()
{
    ReadMutexLock lock(&s_namesLock);
    return s_names.Count();
}
