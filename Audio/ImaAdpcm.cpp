/*
 * Turns 4-bit ADPCM codes into 16-bit samples by tracking a predictor and a step index per
 * channel. DecodeImaAdpcmBlock sizes the block with ImaAdpcmBlockFrames, seeds the states from the
 * headers and then runs the nibbles through ImaAdpcmDecodeNibble. Nibbles must be decoded in
 * stream order, because a result depends on the state that the one before it left.
 */
#include "Audio/ImaAdpcm.h"

static const int16_t kStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767,
};

// The odd multiples of step/8 each nibble stands for.
static const int32_t kNibbleFactor[16] = { 1, 3, 5, 7, 9, 11, 13, 15, -1, -3, -5, -7, -9, -11, -13, -15 };

// Indexed by the nibble without its sign bit: small moves shrink the step by one entry, large ones
// grow it by up to eight.
static const int32_t kIndexStep[8] = { -1, -1, -1, -1, 2, 4, 6, 8 };

static int32_t Clamp(int32_t value, int32_t lo, int32_t hi)
{
    return value < lo ? lo : (value > hi ? hi : value);
}

int32_t ImaAdpcmStepSize(int32_t index)
{
    return kStepTable[Clamp(index, 0, 88)];
}

// From predictor 0 and index 0, nibble 7 adds (15 * 7) >> 3 = 13 and moves the index to 8, where
// the step is 16. The step is read before the index changes, and stepIndex must already be within
// 0..88, since the lookup does not clamp it.
int32_t ImaAdpcmDecodeNibble(ImaAdpcmChannel& state, int32_t nibble)
{
    int32_t step = kStepTable[state.stepIndex];
    state.predictor = Clamp(state.predictor + ((kNibbleFactor[nibble & 15] * step) >> 3), -32768, 32767);
    state.stepIndex = int16_t(Clamp(state.stepIndex + kIndexStep[nibble & 7], 0, 88));
    return state.predictor;
}

// The block reader's channel state remembers the value it just decoded.
static int16_t DecodeNibble(ImaAdpcmChannel& state, int32_t nibble)
{
    state.previous = int16_t(ImaAdpcmDecodeNibble(state, nibble));
    return state.previous;
}

// The per-channel header: the first sample and the starting step index.
static void ReadChannelHeaders(const uint8_t* block, int32_t channels, ImaAdpcmChannel* states, int16_t* samples)
{
    for (int32_t c = 0; c < channels; ++c) {
        const uint8_t* h = block + 4 * c;
        ImaAdpcmChannel& state = states[c];
        state.predictor = int16_t(uint16_t(h[0] | (h[1] << 8)));
        state.stepIndex = int16_t(h[2] > 88 ? 88 : h[2]);
        state.previous = int16_t(state.predictor);
        samples[c] = state.previous;
    }
}

// A stereo block of 512 bytes has (512 - 8) / 8 = 63 rounds, hence 63 * 8 + 1 = 505 frames.
int32_t ImaAdpcmBlockFrames(int32_t blockBytes, int32_t channels)
{
    if (channels < 1 || blockBytes < 4 * channels)
        return 0;
    int32_t rounds = (blockBytes - 4 * channels) / (4 * channels);
    return rounds * 8 + 1;
}

int32_t DecodeImaAdpcmBlock(const uint8_t* block, int32_t blockBytes, int32_t channels, ImaAdpcmChannel* states,
                            int16_t* samples)
{
    int32_t frames = ImaAdpcmBlockFrames(blockBytes, channels);
    if (frames == 0)
        return 0;
    ReadChannelHeaders(block, channels, states, samples);
    const uint8_t* word = block + 4 * channels;
    for (int32_t round = 0; round < (frames - 1) / 8; ++round) {
        int32_t firstFrame = 1 + round * 8;
        for (int32_t c = 0; c < channels; ++c, word += 4) {
            for (int32_t k = 0; k < 8; ++k) {
                // k >> 1 picks the byte and k & 1 its half: k = 5 reads the high nibble of byte 2.
                int32_t nibble = (word[k >> 1] >> ((k & 1) * 4)) & 15;
                samples[(firstFrame + k) * channels + c] = DecodeNibble(states[c], nibble);
            }
        }
    }
    return frames;
}
