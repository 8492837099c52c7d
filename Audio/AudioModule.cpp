/*
 * Starts and stops the audio module behind one counter and owns the module record. The tables are
 * filled before the record is created, so a record seen through GetModule means they are ready.
 */
#include "Audio/AudioModule.h"

#include "Audio/ModulePlayer.h"
#include "Core/Base/ModuleCount.h"
#include "Core/Core.h"
#include "Core/Diag/Log.h"

#include <cmath>

namespace Audio {

int16_t SignedByteTo16[256];
int16_t UnsignedByteTo16[256];
uint32_t SqrtVolume[kSqrtVolumeEntries];

static ModuleCount s_starts;
static ModuleRecord* s_module = nullptr;

void BuildSampleTables()
{
    for (int32_t i = 0; i < 256; ++i)
        SignedByteTo16[i] = int16_t((i < 128 ? i : i - 256) * 256);
    // Flipping the top bit moves the midpoint to zero: 128 reads entry 0 and gives 0, while 0
    // reads entry 128 and gives -32768. The signed table must be filled first.
    for (int32_t i = 0; i < 256; ++i)
        UnsignedByteTo16[i] = SignedByteTo16[i ^ 0x80];
    for (int32_t i = 0; i < kSqrtVolumeEntries; ++i)
        SqrtVolume[i] = uint32_t(std::round(std::sqrt(double(i) / 4095.0) * 16777215.0));
}

void Init()
{
    if (!s_starts.Enter())
        return;
    Core::Init(nullptr);
    BuildSampleTables();
    ModulePlayer::BuildTables();
    s_module = new ModuleRecord;
    Log::Printf("Audio initialized");
}

void Shutdown()
{
    if (!s_starts.Leave())
        return;
    Log::Printf("shutting down Audio");
    ModuleRecord* module = s_module;
    // Cleared before the delete, so GetModule gives null while the record's references are
    // released.
    s_module = nullptr;
    delete module;
    Core::Shutdown();
}

ModuleRecord* GetModule()
{
    return s_module;
}

} // namespace Audio
