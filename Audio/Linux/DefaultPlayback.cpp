// The default playback device on Linux: ALSA when its PCM opens, else the
// null device. The base class declares the choice and knows no device kind;
// the list of kinds lives here, beside the devices it names.
#include "Audio/Linux/AlsaPlayback.h"
#include "Audio/PlaybackDevice.h"

#include <cstdint>

static const PlaybackDevice::Factory s_platformKinds[] = { &AlsaPlayback::Create };

int32_t GetPlatformPlaybackKinds(const PlaybackDevice::Factory** kinds)
{
    *kinds = s_platformKinds;
    return int32_t(sizeof s_platformKinds / sizeof s_platformKinds[0]);
}

PlaybackDevice* PlaybackDevice::CreateDefault(RefPtr<RefCounted>* slot)
{
    const Factory* kinds = nullptr;
    int32_t count = GetPlatformPlaybackKinds(&kinds);
    return CreateFirstAvailable(slot, kinds, count);
}
