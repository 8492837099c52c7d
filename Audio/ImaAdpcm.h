// IMA ADPCM block decoding for the RIFF/WAVE reader (SoundSource).
//
// A block starts with one 4-byte header per channel {predictor (signed
// 16-bit), step index (byte, clamped to 88), reserved byte}, which is also the
// block's first sample; then come 4-byte words, one per channel in turn, each
// holding 8 samples of its channel, low nibble first. A block of n bytes
// therefore decodes to (n - 4 x channels) x 2 / channels + 1 frames. Words
// that do not complete a round of all channels decode to nothing, so the
// output never exceeds ImaAdpcmBlockFrames. Pure functions; any thread.
#pragma once

#include <cstdint>

// The running state of one channel.
struct ImaAdpcmChannel {
    int32_t predictor;
    int16_t stepIndex; // 0..88
    int16_t previous;
};

// Frames a block of `blockBytes` bytes decodes to; 0 when it is smaller than
// the channel headers.
int32_t ImaAdpcmBlockFrames(int32_t blockBytes, int32_t channels);

// Decodes one block into interleaved 16-bit samples (room for
// ImaAdpcmBlockFrames x channels values) and returns the frame count.
int32_t DecodeImaAdpcmBlock(const uint8_t* block, int32_t blockBytes, int32_t channels, ImaAdpcmChannel* states,
                            int16_t* samples);
