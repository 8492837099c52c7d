// Sample format codes shared by every audio reader, codec, converter and
// sample, and the one interleaved-frame converter between them.
//
// The low three bits of a code give the bytes per value: 1 signed 8-bit,
// 2 signed 16-bit little-endian, 3 signed 24-bit (three little-endian bytes),
// 4 32-bit float. Bit 3 marks unsigned 8-bit data (code 9, what 8-bit WAV
// files deliver). Code 0 is IMA ADPCM data in the file readers, whose blocks
// decode to 16-bit values. ConvertSamples looks only at the low three bits.
#pragma once

#include <cstdint>

enum SampleFormat : int32_t {
    SampleFormatImaAdpcm = 0,
    SampleFormatS8 = 1,
    SampleFormatS16 = 2,
    SampleFormatS24 = 3,
    SampleFormatFloat = 4,
    SampleFormatU8 = 9,
};

// Bytes of one sample value of the format (0 for IMA ADPCM).
inline int32_t SampleFormatBytes(SampleFormat format)
{
    return format & 7;
}

// Converts `frames` interleaved frames. Equal formats and channel counts copy
// the bytes. Otherwise the first min(source, destination) channels of each
// frame are converted through a float (8-bit v/128, 16-bit v/32768, 24-bit
// v/2^23), written rounded half away from zero and clamped to the
// destination's signed range, and the remaining destination channels are 0.
// NaN becomes 0; infinities clamp.
void ConvertSamples(SampleFormat sourceFormat, int32_t sourceChannels, SampleFormat destFormat,
                    int32_t destChannels, const void* source, void* dest, int32_t frames);

// One float sample value to a signed integer of `bits` bits (8, 16 or 24),
// rounded half away from zero and clamped; NaN gives 0.
int32_t FloatToSampleInt(float value, int32_t bits);
