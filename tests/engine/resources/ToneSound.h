// The tone the actor sound tests play and the block they mix it into: a WAV
// written by Python's wave module, and the output format of a stereo device.
#pragma once

#include "Audio/PlaybackDevice.h"

// Half a second of a 440 Hz tone at 22050 frames per second, 16-bit mono,
// written to the path named in the input; prints "ok".
inline const char* kWriteToneWave = R"(
import math, struct, sys, wave
path = open(sys.argv[1]).read().strip()
w = wave.open(path, 'wb')
w.setnchannels(1)
w.setsampwidth(2)
w.setframerate(22050)
w.writeframes(b''.join(struct.pack('<h', int(12000 * math.sin(2 * math.pi * 440 * i / 22050))) for i in range(11025)))
w.close()
print('ok')
)";

// 44100 frames per second, two channels, a 50 ms buffer.
inline PlaybackInfo StereoPlaybackInfo()
{
    PlaybackInfo info;
    info.Reset();
    info.rate = 44100;
    info.channels = 2;
    info.bufferSeconds = 0.05f;
    info.flags = 1;
    return info;
}
