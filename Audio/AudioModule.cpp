#include "Audio/AudioModule.h"

#include "Audio/ModulePlayer.h"
#include "Core/Core.h"
#include "Core/Diag/Log.h"

#include <cmath>

namespace Audio {

int16_t SignedByteTo16[256];
int16_t UnsignedByteTo16[256];
uint32_t SqrtVolume[kSqrtVolumeEntries];

static int32_t s_initCount = 0;
static ModuleRecord* s_module = nullptr;

void BuildSampleTables()
{
    for (int32_t i = 0; i < 256; ++i)
        SignedByteTo16[i] = int16_t((i < 128 ? i : i - 256) * 256);
    for (int32_t i = 0; i < 256; ++i)
        UnsignedByteTo16[i] = SignedByteTo16[i ^ 0x80];
    for (int32_t i = 0; i < kSqrtVolumeEntries; ++i)
        SqrtVolume[i] = uint32_t(std::round(std::sqrt(double(i) / 4095.0) * 16777215.0));
}

void Init()
{
    if (AtomicIncrement(&s_initCount) != 1)
        return;
    Core::Init(nullptr);
    BuildSampleTables();
    ModulePlayer::BuildTables();
    s_module = new ModuleRecord;
    Log::Printf("Audio initialized");
}

void Shutdown()
{
    // A shutdown without a matching init leaves the counter at 0, so that the
    // next init still does the start-up work.
    int32_t count = __atomic_load_n(&s_initCount, __ATOMIC_SEQ_CST);
    do {
        if (count <= 0)
            return;
    } while (!__atomic_compare_exchange_n(&s_initCount, &count, count - 1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST));
    if (count - 1 > 0)
        return;
    Log::Printf("shutting down Audio");
    ModuleRecord* module = s_module;
    s_module = nullptr;
    delete module;
    Core::Shutdown();
}

ModuleRecord* GetModule()
{
    return s_module;
}

} // namespace Audio
