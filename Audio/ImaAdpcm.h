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

// Step size of the 89-entry IMA table at `index` (0..88): 7, 8, 9, ... 32767.
int32_t ImaAdpcmStepSize(int32_t index);

// Decodes one nibble into the state: the predictor moves by the nibble's odd
// multiple of step / 8 (clamped to 16 bits) and the step index is adjusted
// (clamped to 0..88). `previous` is left to the caller, since the block
// reader and the mixer's voices keep different values there. Returns the new
// predictor.
int32_t ImaAdpcmDecodeNibble(ImaAdpcmChannel& state, int32_t nibble);

// Frames a block of `blockBytes` bytes decodes to; 0 when it is smaller than
// the channel headers.
int32_t ImaAdpcmBlockFrames(int32_t blockBytes, int32_t channels);

// Decodes one block into interleaved 16-bit samples (room for
// ImaAdpcmBlockFrames x channels values) and returns the frame count.
int32_t DecodeImaAdpcmBlock(const uint8_t* block, int32_t blockBytes, int32_t channels, ImaAdpcmChannel* states,
                            int16_t* samples);
