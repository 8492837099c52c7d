/*
 * Keeps a static table of device factory functions and hands out a pointer to it with its length,
 * computed from the array so added entries count.
 */
#include "Platform/Windows/WindowsPlaybackKinds.h"

#include "Platform/Windows/DirectSoundPlayback.h"
#include "Platform/Windows/WasapiPlayback.h"
#include "Platform/Windows/WaveOutPlayback.h"

static const PlaybackDevice::Factory s_windowsKinds[] = {&WasapiPlayback::Create, &DirectSoundPlayback::Create,
                                                         &WaveOutPlayback::Create};

int32_t GetWindowsPlaybackKinds(const PlaybackDevice::Factory** kinds)
{
    *kinds = s_windowsKinds;
    return int32_t(sizeof s_windowsKinds / sizeof s_windowsKinds[0]);
}
