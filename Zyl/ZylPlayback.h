// Zyl's playback mode: plays a sound file (looping) through the default
// output device, ALSA or else the null device, until a key is pressed or
// stdin ends. The device's mixing thread reads the stream while the main
// thread waits on stdin; the main thread touches the stream again only after
// the device is closed. Returns the exit code: 1 when the input or the
// device does not open, else 0.
#pragma once

#include "Core/Text/String.h"

#include <cstdint>

int RunZylPlayback(const String& path, int32_t latencyMs);
