// ZylFile: the header, the level tables and the read side (decoder). The
// write side is in ZylEncoder.cpp.
#include "Audio/ZylFile.h"

#include "Core/Base/ByteOrder.h"
#include "Core/Base/Half.h"
#include "Core/Compress/CompressedStream.h"
#include "Core/Compress/Inflate.h"
#include "Core/Diag/Profile.h"
#include "Core/IO/Stream.h"

#include <cmath>
#include <cstring>

// Reads each field from its fixed byte offset instead of copying the struct whole. Nothing is
// checked here, so IsValid has to pass before windowSize or quantizerBits sizes a table.
void ZylHeader::Parse(const uint8_t bytes[kSize])
{
    std::memcpy(magic, bytes, 4);
    version = LoadU16(bytes + 4);
    flags = LoadU16(bytes + 6);
    sampleRate = LoadU32(bytes + 8);
    channels = bytes[12];
    quantizerBits = bytes[13];
    windowSize = LoadU16(bytes + 14);
    frameCount = LoadU32(bytes + 16);
    windowSize2 = LoadU16(bytes + 20);
    power = LoadU16(bytes + 22);
    // The low half comes first in the file: a low word of 5 and a high word of 1 give 4294967301.
    sampleCount = uint64_t(LoadU32(bytes + 24)) | uint64_t(LoadU32(bytes + 28)) << 32;
}

// Mirrors Parse offset for offset; a change to one needs the same change in the other.
void ZylHeader::Store(uint8_t bytes[kSize]) const
{
    std::memcpy(bytes, magic, 4);
    StoreU16(bytes + 4, version);
    StoreU16(bytes + 6, flags);
    StoreU32(bytes + 8, sampleRate);
    bytes[12] = channels;
    bytes[13] = quantizerBits;
    StoreU16(bytes + 14, windowSize);
    StoreU32(bytes + 16, frameCount);
    StoreU16(bytes + 20, windowSize2);
    StoreU16(bytes + 22, power);
    StoreU32(bytes + 24, uint32_t(sampleCount));
    StoreU32(bytes + 28, uint32_t(sampleCount >> 32));
}

bool ZylHeader::IsValid() const
{
    if (std::memcmp(magic, ZylHeader::kMagic, 4) != 0)
        return false;
    if (version != kVersion && version != kOldVersion)
        return false;
    if (!IsWindowSize(windowSize))
        return false;
    if (channels == 0 || sampleRate == 0 || sampleRate > uint32_t(INT32_MAX))
        return false;
    // The level table needs a step on each side of zero and fits 256 entries.
    return quantizerBits >= 2 && quantizerBits <= 8;
}

// The level is clamped to 0 .. 11, so -3 becomes 0 and 20 becomes 11. The zeroed header makes
// GetDuration return 0 until a file is opened.
ZylFile::ZylFile(int32_t level)
    : stream(nullptr), header(), inputGain(1.0f), powerInForce(0.2f), inputFormat(SampleFormatS16), framesWritten(0),
      remaining(0), position(0), thresholdOffset(0.0f), writeMode(false), mdctNormalized(false),
      deflateLevel(uint8_t(level < 0 ? 0 : level > 11 ? 11 : level)), payloadEnded(false), quantizeInput(nullptr),
      quantizeInverse(1.0f)
{
}

ZylFile::~ZylFile()
{
    // The result of Close is lost here, so a caller that needs to know whether a written file was
    // finished must call Close itself first.
    Close();
}

// ---------------------------------------------------------------------------
// Shared by both modes

void ZylFile::ResizeZero(Array<float>& values, int32_t count)
{
    values.Resize(count);
    if (count > 0)
        std::memset(values.Data(), 0, size_t(count) * sizeof(float));
}

// The codec window sin(pi/2 sin^2(pi (n + 1/2) / L)), in single precision.
static void SetCodecWindow(Mdct* mdct)
{
    // The squares of two window values half a length apart sum to 1, which overlap-add needs to
    // restore the signal. For L = 4, n = 0 gives about 0.228 and n = 2 about 0.974: 0.052 + 0.948
    // = 1.
    int32_t length = mdct->length;
    for (int32_t n = 0; n < length; ++n) {
        float s = std::sin(float(M_PI) * (float(n) + 0.5f) / float(length));
        mdct->window[n] = std::sin(float(M_PI) * 0.5f * s * s);
    }
}

// An Mdct for 2N samples with the scaling of the flag; the one held is
// kept when it fits.
void ZylFile::PrepareMdct(int32_t n, bool normalized)
{
    if (!mdct || mdct->length != 2 * n || mdctNormalized != normalized) {
        // Either way forward x inverse is 1/N (2/N x 0.5, or 1 x 1/N); the flag only decides how
        // large the stored coefficients are.
        float forward = normalized ? 2.0f / float(n) : 1.0f;
        float inverse = normalized ? 0.5f : 1.0f / float(n);
        mdct = new Mdct(2 * n, forward, inverse, nullptr);
    }
    mdctNormalized = normalized;
    SetCodecWindow(mdct.Get());
}

// Log magnitudes ln(|i - b| x (1/D)) for i = 0 .. b (the last is -infinity),
// then the level table for the power.
void ZylFile::BuildLevelTables(float power)
{
    // b is the index of level zero. With 3 bits b = 4, the table has 8 entries, and the divisor is
    // 3 with UnitLevelSpacing or 3.5 without.
    int32_t b = 1 << (header.quantizerBits - 1);
    float divisor = (header.flags & ZylHeader::UnitLevelSpacing) ? float(b - 1) : float(b) - 0.5f;
    float inverseDivisor = 1.0f / divisor;
    logMagnitudes.Resize(b + 1);
    for (int32_t i = 0; i <= b; ++i)
        logMagnitudes[i] = std::log(float(b - i) * inverseDivisor);
    levels.Resize(2 * b);
    BuildLevels(levels.Data(), power);
}

// Since exp(ln(m) / power) is m^(1/power), changing the power needs no new logarithms. With 2
// bits, UnitLevelSpacing and power 0.5, the magnitudes 2, 1, 0 become -4, -1, 0 and the last entry
// mirrors entry 1 as +1. Only the caller's table is written, so the decoder can build one per
// channel block beside the shared one.
void ZylFile::BuildLevels(float* table, float power) const
{
    int32_t b = 1 << (header.quantizerBits - 1);
    float inversePower = 1.0f / power;
    for (int32_t i = 0; i <= b; ++i)
        table[i] = -std::exp(logMagnitudes[i] * inversePower);
    for (int32_t i = b + 1; i < 2 * b; ++i)
        table[i] = -table[2 * b - i];
}

// Returns the counters and overlap memory to their starting values but keeps the streams, the
// buffer sizes and the rest of the header. Zeroed transform blocks keep the tail of earlier audio
// out of the next first frame.
void ZylFile::Reset()
{
    remaining = 0;
    payloadEnded = false;
    if (writeMode) {
        header.frameCount = 0;
        framesWritten = 0;
        position = 0;
    } else {
        // A position of N means nothing decoded is left to deliver, so the next Read has to decode
        // first.
        position = header.windowSize;
    }
    ResizeZero(transformBlocks, transformBlocks.Count());
    ResizeZero(coefficients, coefficients.Count());
}

void ZylFile::DropStreams()
{
    // The inflater reads from the stream, so it is closed before the last reference to an owned
    // stream may go.
    if (inflater) {
        inflater->Close();
        inflater = nullptr;
    }
    deflater = nullptr;
    stream = nullptr;
    ownedStream = nullptr;
}

bool ZylFile::Close()
{
    // A null stream means there is nothing open, which makes a repeated Close harmless.
    if (!stream)
        return true;
    if (writeMode)
        return CloseWrite();
    DropStreams();
    Reset();
    return true;
}

float ZylFile::GetDuration() const
{
    if (header.sampleRate == 0)
        return 0.0f;
    if (header.flags & ZylHeader::HasSampleCount)
        return float(double(header.sampleCount) / double(header.sampleRate));
    // The product is formed in double because frameCount x windowSize can reach about 2^47, far
    // beyond 32 bits.
    return float(double(header.frameCount) * double(header.windowSize) / double(header.sampleRate));
}

// ---------------------------------------------------------------------------
// Reading

bool ZylFile::OpenRead(Stream* source)
{
    if (!Close())
        return false;
    // Set only after Close, which looks at the old mode to decide whether a written file still has
    // to be finished.
    writeMode = false;
    stream = source;
    if (!stream || !BeginRead()) {
        Close();
        return false;
    }
    return true;
}

bool ZylFile::OpenRead(const RefPtr<Stream>& source)
{
    if (!Close())
        return false;
    // Taken after Close, since closing the previous file clears ownedStream.
    ownedStream = source;
    writeMode = false;
    stream = source.Get();
    if (!stream || !BeginRead()) {
        Close();
        ownedStream = nullptr;
        return false;
    }
    return true;
}

// Shared by both opens and Rewind; expects the stream to stand at the header. A false return can
// leave the setup half done, and those callers then Close.
bool ZylFile::BeginRead()
{
    uint8_t bytes[ZylHeader::kSize];
    if (!stream->ReadExact(bytes, ZylHeader::kSize))
        return false;
    header.Parse(bytes);
    if (!header.IsValid())
        return false;
    remaining = (header.flags & ZylHeader::HasSampleCount) ? header.sampleCount : 0;
    int32_t n = header.windowSize;
    int32_t channels = header.channels;
    indexBytes.Resize(n);
    PrepareMdct(n, (header.flags & ZylHeader::NormalizedTransform) != 0);
    ResizeZero(transformBlocks, n * channels);
    ResizeZero(inverseBlock, 2 * n);
    ResizeZero(coefficients, n);
    ResizeZero(decoded, n * channels);

    // The payload starts right after the header; a rewind of the inflater
    // comes back here.
    if (!inflater)
        inflater = new InflateStream(Inflate::kFormatRaw);
    // On a rewind the inflater from the first open is used again. The zlib format set here
    // replaces the one given at construction, and Restart comes last, once input and format are in
    // place.
    Inflate& inflate = inflater->GetInflate();
    inflate.SetInput(stream, true);
    inflate.SetFormat(Inflate::kFormatZlib);
    if (!inflate.Restart())
        return false;

    // A stored 27853 gives about 0.425. This table serves the blocks that carry no power of their
    // own.
    powerInForce = header.power != 0 ? float(header.power) / 65536.0f : 0.2f;
    BuildLevelTables(powerInForce);
    payloadEnded = false;
    // Frame 1 only primes the overlap: its samples are never delivered.
    if (header.frameCount != 0 && !DecompressFrame())
        return false;
    // DecompressFrame left position at 0; moving it to N skips the priming frame's samples while
    // its tail stays in transformBlocks for frame 2.
    position = n;
    return true;
}

// A scale, power or DC value: f16 or f32 as the flags say.
bool ZylFile::ReadValue(float& value)
{
    if (header.flags & ZylHeader::HalfFloatValues) {
        uint8_t bytes[2];
        if (!inflater->ReadExact(bytes, 2))
            return false;
        value = HalfToFloat(LoadU16(bytes));
        return true;
    }
    uint8_t bytes[4];
    if (!inflater->ReadExact(bytes, 4))
        return false;
    uint32_t bits = LoadU32(bytes);
    // Copies the bit pattern, as reading the integer through a float pointer would break the
    // aliasing rules.
    std::memcpy(&value, &bits, 4);
    return true;
}

bool ZylFile::DecompressFrame()
{
    ProfileScope profile(4, "ZylFile::DecompressFrame");
    // payloadEnded stays set after a short read, so later calls fail at once until Reset or
    // BeginRead clears it.
    if (payloadEnded || !inflater)
        return false;
    int32_t n = header.windowSize;
    int32_t d = (header.flags & ZylHeader::SeparateDc) ? 1 : 0;
    // Keeps each lookup inside the table whatever the byte holds: with 4 bits the mask is 15, so
    // an index byte of 0x23 selects level 3.
    uint32_t mask = (1u << header.quantizerBits) - 1;
    for (int32_t c = 0; c < header.channels; ++c) {
        float scale = 0.0f;
        // 256 entries are enough for the 8 bits that IsValid allows at most.
        float channelLevels[256];
        const float* table = levels.Data();
        bool ok = ReadValue(scale);
        if (ok && (header.flags & ZylHeader::FramePower)) {
            float power = 0.0f;
            ok = ReadValue(power);
            BuildLevels(channelLevels, power);
            table = channelLevels;
        }
        // With SeparateDc only N - 1 index bytes follow and they land from entry 1 on. Entry 0
        // gets a defined value for the loop below, and its coefficient is then replaced by the DC
        // value.
        indexBytes[0] = 0;
        ok = ok && inflater->ReadExact(indexBytes.Data() + d, n - d);
        if (ok) {
            for (int32_t k = 0; k < n; ++k)
                coefficients[k] = scale * table[indexBytes[k] & mask];
            if (d == 1)
                ok = ReadValue(coefficients[0]);
        }
        if (!ok) {
            // A short read ends the sound at the last complete frame.
            payloadEnded = true;
            // Channels before this one may already have new samples in decoded, but position is
            // not moved back to 0, so Read delivers none of them.
            return false;
        }
        mdct->Inverse(coefficients.Data(), inverseBlock.Data());
        float* tail = transformBlocks.Data() + c * n;
        // The tail saved from the previous frame is combined with the first half of this inverse
        // transform. Only then may the second half overwrite the tail for the next frame.
        mdct->OverlapAdd(tail, inverseBlock.Data(), decoded.Data() + c * n);
        std::memcpy(tail, inverseBlock.Data() + n, size_t(n) * sizeof(float));
    }
    position = 0;
    return true;
}

// Writes `count` decoded frames starting at sample `first` of the frame.
void ZylFile::DeliverFrames(uint8_t* out, int32_t first, int32_t count, int32_t channels, SampleFormat format)
{
    int32_t n = header.windowSize;
    // Surplus file channels are dropped, not mixed: a stereo file read as mono delivers channel 0
    // alone.
    int32_t common = header.channels < channels ? header.channels : channels;
    // A mono sound fills the first two output channels.
    bool repeatMono = common == 1 && channels >= 2;
    int32_t filled = repeatMono ? 2 : common;
    int32_t bytes = SampleFormatBytes(format);
    size_t frameBytes = size_t(channels) * size_t(bytes);
    // Clears only the channels the loop below leaves unwritten. Mono into six S16 channels has
    // 12-byte frames, of which bytes 4 to 11 are zeroed.
    if (filled < channels)
        for (int32_t j = 0; j < count; ++j)
            std::memset(out + size_t(j) * frameBytes + size_t(filled) * bytes, 0, frameBytes - size_t(filled) * bytes);
    for (int32_t c = 0; c < filled; ++c) {
        const float* plane = decoded.Data() + (repeatMono ? 0 : c) * n + first;
        uint8_t* o = out + size_t(c) * bytes;
        if (format == SampleFormatS16) {
            for (int32_t j = 0; j < count; ++j, o += frameBytes) {
                int16_t v = int16_t(FloatToSampleInt(plane[j], 16));
                // Copied bytewise because the caller's buffer need not be aligned for the sample
                // type.
                std::memcpy(o, &v, 2);
            }
        } else if (format == SampleFormatFloat) {
            for (int32_t j = 0; j < count; ++j, o += frameBytes)
                std::memcpy(o, &plane[j], 4);
        } else {
            // Converts one sample per call, since the output is interleaved and the next sample of
            // this channel lies frameBytes further on.
            for (int32_t j = 0; j < count; ++j, o += frameBytes)
                ConvertSamples(SampleFormatFloat, 1, format, 1, &plane[j], o, 1);
        }
    }
}

bool ZylFile::Read(void* buffer, int32_t frames, int32_t channels, int32_t& delivered, SampleFormat format)
{
    delivered = 0;
    if (!IsReading() || frames < 0 || channels < 1 || (!buffer && frames > 0))
        return false;
    bool counted = (header.flags & ZylHeader::HasSampleCount) != 0;
    // Frames past the sample count are never delivered: do not decode them.
    if (counted && uint64_t(frames) > remaining)
        frames = int32_t(remaining);
    int32_t n = header.windowSize;
    int32_t bytes = SampleFormatBytes(format);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    while (delivered < frames) {
        // The end of the payload only stops the loop; the call still returns true, and delivered
        // tells how much arrived.
        if (position >= n && !DecompressFrame())
            break;
        // Takes what the decoded frame still holds or what is still wanted, whichever is less.
        // With N = 1024, position 1000 and 100 frames wanted, 24 come from this frame and 76 from
        // the next.
        int32_t take = n - position < frames - delivered ? n - position : frames - delivered;
        DeliverFrames(out, position, take, channels, format);
        out += size_t(take) * size_t(channels) * size_t(bytes);
        position += take;
        delivered += take;
    }
    if (counted)
        remaining -= uint64_t(delivered);
    return true;
}

bool ZylFile::Rewind()
{
    if (!IsReading())
        return false;
    // If the stream cannot rewind, the file stays open with its decoding state untouched; a
    // failure in BeginRead below closes it.
    if (!stream->Rewind())
        return false;
    Reset();
    if (!BeginRead()) {
        Close();
        return false;
    }
    return true;
}
