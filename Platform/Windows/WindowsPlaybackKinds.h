// The output device kinds of the Windows program, best first: WASAPI (unless
// s_no_wasapi is set, when it reports itself unavailable), DirectSound, then
// waveOut. PlaybackDevice::CreateFirstAvailable over this list keeps the
// first that is available and falls back to the null device after it.
#pragma once

#include "Audio/PlaybackDevice.h"

#include <cstdint>

int32_t GetWindowsPlaybackKinds(const PlaybackDevice::Factory** kinds);
