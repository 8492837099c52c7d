/*
 * Holds the process-wide state that sockets share and the codecs that each thread has to itself.
 * Init and Shutdown count references, and just the first and the last of them do any work. Packing
 * draws a row selector under the packet lock, but reads the scramble table and uses its thread's
 * codecs without one.
 */
#include "Platform/Net.h"

#include "Core/Base/Atomic.h"
#include "Core/Compress/Deflate.h"
#include "Core/Compress/Inflate.h"
#include "Core/Crypto/Random128.h"
#include "Core/Diag/Log.h"
#include "Core/Locks/SpinLock.h"
#include "Core/Time/Timer.h"

namespace {

int32_t g_references;
uint8_t g_scrambleTable[Net::kScrambleTableSize];
// Null selects the platform's calls. The pointer is stored as given, so the table behind it must
// outlive its use.
const SocketCalls* g_transport;
SpinLock g_packetLock;       // guards g_packetGenerator
Random128 g_packetGenerator;

// One thread's codecs, deleted with the thread.
struct ThreadCodecs {
    Deflate* deflate = nullptr;
    Inflate* inflate = nullptr;

    // Runs from Shutdown and again from the destructor; clearing the pointers prevents a second
    // delete and lets the getters make new codecs later.
    void Release()
    {
        delete deflate;
        delete inflate;
        deflate = nullptr;
        inflate = nullptr;
    }
    ~ThreadCodecs() { Release(); }
};

thread_local ThreadCodecs t_codecs;

void BuildScrambleTable()
{
    Random128 generator;
    generator.SeedFixed();
    for (int32_t i = 0; i < Net::kScrambleTableSize; ++i)
        g_scrambleTable[i] = uint8_t(generator.Next());
}

} // namespace

namespace Net {

void Init()
{
    if (AtomicIncrement(&g_references) != 1)
        return;
    const SocketCalls* calls = GetTransport();
    if (calls->startup)
        calls->startup();
    BuildScrambleTable();
    g_packetLock.Init();
    uint64_t ticks = GetTicks();
    // Peers need not share this seed, since the selector travels as the first byte of each packed
    // message.
    g_packetGenerator.Seed(ticks, ticks ^ 0x9E3779B97F4A7C15ull);
    Log::Printf("Net initialized");
}

void Shutdown()
{
    if (AtomicDecrement(&g_references) != 0)
        return;
    t_codecs.Release();
    Log::Printf("shutting down Net");
    const SocketCalls* calls = GetTransport();
    if (calls->cleanup)
        calls->cleanup();
}

const SocketCalls* GetTransport()
{
    return g_transport ? g_transport : GetPlatformSocketCalls();
}

void SetTransport(const SocketCalls* calls)
{
    g_transport = calls;
}

const uint8_t* GetScrambleTable()
{
    return g_scrambleTable;
}

uint8_t NextPacketSelector()
{
    SpinLockGuard guard(&g_packetLock);
    return uint8_t(g_packetGenerator.Next());
}

Deflate* GetThreadDeflate()
{
    if (!t_codecs.deflate)
        t_codecs.deflate = new Deflate();
    return t_codecs.deflate;
}

Inflate* GetThreadInflate()
{
    if (!t_codecs.inflate)
        t_codecs.inflate = new Inflate();
    return t_codecs.inflate;
}

} // namespace Net
