// The write mode of SoundSource: a canonical 44-byte RIFF/WAVE header
// followed by the sample data, the header rewritten with the final size when
// the source is closed.
#include "Audio/SoundSource.h"

#include "Core/Base/ByteOrder.h"
#include "Core/IO/Stream.h"

#include <cstring>

// Frames that need converting go through a scratch buffer of this size.
static constexpr int32_t kWriteScratchBytes = 8192;
// Frames already in the file's format go in writes of at most this many bytes.
static constexpr int32_t kDirectWriteBytes = 1 << 24;

static bool WriteAll(Stream* stream, const void* bytes, int32_t size)
{
    int32_t written = 0;
    return stream->Write(bytes, size, written) && written == size;
}

// 8-bit RIFF/WAVE data is unsigned: flipping the top bit turns the engine's
// signed values into it.
static void FlipTopBits(uint8_t* bytes, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        bytes[i] ^= 0x80;
}

bool SoundSource::OpenWrite(Stream* destination, SampleFormat format, int32_t rate, int32_t channels, int32_t kind)
{
    if (!CloseSource())
        return false;
    int32_t bytes = SampleFormatBytes(format);
    if (destination == nullptr || (kind != kWaveFormatPcm && kind != kWaveFormatFloat) || (format & 8) != 0 ||
        bytes < 1 || bytes > 4 || rate < 1 || channels < 1 || channels > 255)
        return false;
    uint32_t blockAlign = uint32_t(channels * bytes);
    if (uint64_t(rate) * blockAlign > 0xFFFFFFFFu)
        return false;
    waveFormat.formatTag = format == SampleFormatFloat ? kWaveFormatFloat : kWaveFormatPcm;
    waveFormat.channels = uint16_t(channels);
    waveFormat.sampleRate = uint32_t(rate);
    waveFormat.averageBytesPerSecond = uint32_t(rate) * blockAlign;
    waveFormat.blockAlign = uint16_t(blockAlign);
    waveFormat.bitsPerSample = uint16_t(bytes * 8);
    waveFormat.extraSize = 0;
    dataFormat = format;
    framesWritten = 0;
    stream = destination;
    writeMode = true;
    if (WriteWav())
        return true;
    writeMode = false;
    stream = nullptr;
    ClearState();
    return false;
}

bool SoundSource::WriteWav()
{
    if (stream == nullptr)
        return false;
    uint32_t dataBytes = uint32_t(int64_t(waveFormat.blockAlign) * framesWritten);
    uint8_t header[kWavHeaderSize];
    std::memcpy(header, "RIFF", 4);
    StoreU32(header + 4, 36 + dataBytes);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    StoreU32(header + 16, 16);
    StoreU16(header + 20, waveFormat.formatTag);
    StoreU16(header + 22, waveFormat.channels);
    StoreU32(header + 24, waveFormat.sampleRate);
    StoreU32(header + 28, waveFormat.sampleRate * waveFormat.blockAlign);
    StoreU16(header + 32, waveFormat.blockAlign);
    StoreU16(header + 34, waveFormat.bitsPerSample);
    std::memcpy(header + 36, "data", 4);
    StoreU32(header + 40, dataBytes);
    return WriteAll(stream, header, kWavHeaderSize);
}

// Converts and writes the frames a scratch buffer at a time; each piece
// written counts at once, so a failure leaves the earlier pieces counted.
bool SoundSource::WritePieces(const uint8_t* in, int32_t frames, int32_t channels, SampleFormat format,
                              int32_t& written)
{
    uint8_t scratch[kWriteScratchBytes];
    int32_t blockAlign = waveFormat.blockAlign;
    int32_t pieceFrames = kWriteScratchBytes / blockAlign;
    int64_t inFrameBytes = int64_t(channels) * SampleFormatBytes(format);
    while (frames > 0) {
        int32_t n = frames < pieceFrames ? frames : pieceFrames;
        ConvertSamples(format, channels, dataFormat, waveFormat.channels, in, scratch, n);
        if (waveFormat.bitsPerSample == 8)
            FlipTopBits(scratch, n * blockAlign);
        if (!WriteAll(stream, scratch, n * blockAlign))
            return false;
        framesWritten += n;
        written += n;
        in += n * inFrameBytes;
        frames -= n;
    }
    return true;
}

bool SoundSource::WriteSource(const void* buffer, int32_t frames, int32_t channels, int32_t& written,
                              SampleFormat format)
{
    written = 0;
    if (!writeMode || channels < 1 || frames < 0 || stream == nullptr || waveFormat.formatTag == 0)
        return false;
    if (frames == 0)
        return true;
    if (buffer == nullptr || SampleFormatBytes(format) == 0)
        return false;
    int64_t blockAlign = waveFormat.blockAlign;
    if ((framesWritten + frames) * blockAlign > kMaxWavDataBytes)
        return false;
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    bool sameLayout = format == dataFormat && channels == waveFormat.channels;
    if (!sameLayout || waveFormat.bitsPerSample == 8)
        return WritePieces(in, frames, channels, format, written);
    int64_t total = frames * blockAlign;
    for (int64_t offset = 0; offset < total; offset += kDirectWriteBytes) {
        int32_t size = int32_t(total - offset < kDirectWriteBytes ? total - offset : kDirectWriteBytes);
        if (!WriteAll(stream, in + offset, size))
            return false;
    }
    framesWritten += frames;
    written = frames;
    return true;
}
