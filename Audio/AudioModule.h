// Start and stop of the audio module, the module record that holds the
// playback device, and the sample tables the mixing kernels read.
//
// Audio::Init and Audio::Shutdown are counted on one atomic counter: every
// program part that needs sound calls them in pairs, and only the call that
// takes the count from 0 to 1 does the start-up work (Core::Init without a
// log file, the sample tables, the tracker tables of ModuleTables.h, a new
// module record, "Audio initialized"); only the call that takes it back to 0
// does the stop ("shutting down Audio", the record released, Core::Shutdown);
// a Shutdown without a matching Init does nothing.
// The tables are written by that first start and only read afterwards, from
// any thread; the first Audio::Init must finish before another thread uses
// them.
#pragma once

#include "Core/Containers/RefCounted.h"

#include <cstdint>

namespace Audio {

// The process-wide record of the started module: three counted references.
// The first holds the playback device that the default-device creation
// stores (a PlaybackDevice, kept through its RefCounted base); the second
// and third are the two extra objects the module functions of the
// high-level audio may store. Releasing the record releases all three.
struct ModuleRecord {
    RefPtr<RefCounted> playbackDevice;
    RefPtr<RefCounted> secondObject;
    RefPtr<RefCounted> thirdObject;
};

void Init();
void Shutdown();

// The record of the running module, or null before the first Init and after
// the last Shutdown.
ModuleRecord* GetModule();

// Signed 8-bit sample to 16-bit: entry i = (i < 128 ? i : i - 256) * 256.
extern int16_t SignedByteTo16[256];
// Unsigned 8-bit sample to 16-bit: entry i = SignedByteTo16[i ^ 0x80].
extern int16_t UnsignedByteTo16[256];
// Square-root volume, the pan-gain curve: entry i = sqrt(i / 4095) in 24-bit
// fixed point (0 .. 0xFFFFFF), rounded half away from zero.
constexpr int32_t kSqrtVolumeEntries = 4096;
extern uint32_t SqrtVolume[kSqrtVolumeEntries];

// Fills the three tables above.
void BuildSampleTables();

} // namespace Audio
