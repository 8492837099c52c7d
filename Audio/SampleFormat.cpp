/*
 * Converts interleaved audio frames between sample formats and channel counts, using a float in
 * the range -1 to 1 as the common form. ConvertSamples takes the shortest way it can: a block copy
 * when width and channel count agree, a copy per value when only the width agrees, and otherwise a
 * read to float followed by a rounded, clamped write. The functions keep no state between calls.
 */
#include "Audio/SampleFormat.h"

#include <cmath>
#include <cstring>

static float ReadSampleAsFloat(const uint8_t* p, int32_t bytes)
{
    switch (bytes) {
    case 1:
        return float(int8_t(p[0])) / 128.0f;
    case 2:
        return float(int16_t(uint16_t(p[0] | (p[1] << 8)))) / 32768.0f;
    case 3: {
        // The three bytes go into the top of the word so that the shift back down by 8 carries the
        // sign: FF FF FF becomes 0xFFFFFF00 and then -1.
        int32_t v = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
        return float(v) / 8388608.0f;
    }
    case 4: {
        float f;
        std::memcpy(&f, p, 4);
        return f;
    }
    default:
        return 0.0f;
    }
}

int32_t FloatToSampleInt(float value, int32_t bits)
{
    if (std::isnan(value))
        return 0;
    // Double holds the scaled value and both limits exactly, even for 24 bits. With 8 bits, 1.0
    // scales to 128 and is clamped to 127, while -1.0 gives -128.
    double scale = double(1 << (bits - 1));
    double lo = -scale;
    double hi = scale - 1.0;
    double v = double(value) * scale;
    // Adding or subtracting a half before cutting towards zero sends 2.5 to 3 and -2.5 to -3.
    v = v < 0.0 ? std::ceil(v - 0.5) : std::floor(v + 0.5);
    if (v < lo)
        v = lo;
    if (v > hi)
        v = hi;
    return int32_t(v);
}

static void WriteSampleFromFloat(float x, uint8_t* p, int32_t bytes)
{
    switch (bytes) {
    case 1:
        p[0] = uint8_t(FloatToSampleInt(x, 8));
        break;
    case 2: {
        uint32_t v = uint32_t(FloatToSampleInt(x, 16));
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
        break;
    }
    case 3: {
        uint32_t v = uint32_t(FloatToSampleInt(x, 24));
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
        p[2] = uint8_t(v >> 16);
        break;
    }
    case 4:
        std::memcpy(p, &x, 4);
        break;
    default:
        break;
    }
}

void ConvertSamples(SampleFormat sourceFormat, int32_t sourceChannels, SampleFormat destFormat,
                    int32_t destChannels, const void* source, void* dest, int32_t frames)
{
    int32_t sourceBytes = SampleFormatBytes(sourceFormat);
    int32_t destBytes = SampleFormatBytes(destFormat);
    if (frames <= 0)
        return;
    if (sourceBytes == destBytes && sourceChannels == destChannels) {
        std::memmove(dest, source, size_t(frames) * size_t(sourceChannels) * size_t(sourceBytes));
        return;
    }
    const uint8_t* in = static_cast<const uint8_t*>(source);
    uint8_t* out = static_cast<uint8_t*>(dest);
    // Mono to stereo gives common = 1, so the right channel is filled with zeros rather than a
    // copy of the left.
    int32_t common = sourceChannels < destChannels ? sourceChannels : destChannels;
    size_t sourceStride = size_t(sourceChannels) * size_t(sourceBytes);
    size_t destStride = size_t(destChannels) * size_t(destBytes);
    for (int32_t frame = 0; frame < frames; ++frame) {
        const uint8_t* s = in + size_t(frame) * sourceStride;
        uint8_t* d = out + size_t(frame) * destStride;
        for (int32_t c = 0; c < common; ++c) {
            if (sourceBytes == destBytes)
                std::memcpy(d + c * destBytes, s + c * sourceBytes, size_t(destBytes));
            else
                WriteSampleFromFloat(ReadSampleAsFloat(s + c * sourceBytes, sourceBytes), d + c * destBytes, destBytes);
        }
        std::memset(d + common * destBytes, 0, size_t(destChannels - common) * size_t(destBytes));
    }
}
