// Gathers the entropy record from POSIX process and thread identities.
#include "Core/Crypto/Entropy.h"

#include "Core/Memory/Heap.h"
#include "Core/Memory/Memory.h"
#include "Core/Time/DateTime.h"
#include "Core/Time/Timer.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

static std::atomic<uint32_t> s_entropyCounter{0};

static uint8_t* Put(uint8_t* out, const void* value, size_t size)
{
    std::memcpy(out, value, size);
    return out + size;
}

// The segment table is copied under the heap mutex; the contents are hashed
// without it, so other threads keep allocating meanwhile.
static uint32_t HeapFingerprint()
{
    const int32_t capacity = Heap::kMaxSegments;
    Heap::Segment* segments = static_cast<Heap::Segment*>(Memory::Alloc(sizeof(Heap::Segment) * capacity));
    if (segments == nullptr)
        return FingerprintSegments(nullptr, 0);
    int32_t count = Heap::Process().GetSegments(segments, capacity);
    uint32_t fingerprint = FingerprintSegments(segments, count);
    Memory::Free(segments);
    return fingerprint;
}

void GatherEntropy(uint8_t* record)
{
    uint32_t counter = s_entropyCounter.fetch_add(1) + 1;
    uint32_t processId = uint32_t(getpid());
    uint64_t threadId = uint64_t(pthread_self());
    uint64_t ticks = GetTicks();
    uint64_t seconds = uint64_t(GetUtcDateTime().ToUnixTime());
    uint32_t fingerprint = HeapFingerprint();

    uint8_t* out = record;
    out = Put(out, &counter, 4);
    out = Put(out, &processId, 4);
    out = Put(out, &threadId, 8);
    out = Put(out, &ticks, 8);
    out = Put(out, &seconds, 8);
    Put(out, &fingerprint, 4);
}
