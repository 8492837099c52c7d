// The .zyl sound file: the engine's own transform codec. One ZylFile object
// reads (decodes) or writes (encodes) one file at a time.
//
// File: a 32-byte ZylHeader, then one zlib stream whose inflated bytes are
// the frames back to back. A frame holds one block per channel: a scale, a
// power (FramePower), N - d level index bytes and a DC value (SeparateDc,
// d = 1). Coefficient k = scale x level[index & (2^bits - 1)], the level
// table being a power-law curve of 2^bits entries in -1 .. +1; the N
// coefficients are the MDCT (Mdct.h) of 2N samples with a sine-of-sine
// window, and decoding overlaps and adds consecutive inverse transforms.
// Frame 1 only primes the overlap: F frames decode to (F - 1) x N sample
// frames per channel, cut to the header's sample count (HasSampleCount).
// The writer emits ceil(S / N) + 1 frames for S sample frames.
//
// Reading decodes one frame at a time as Read drains the samples; it runs no
// jobs. Writing drops every coefficient below a hearing threshold, normalises
// the rest by the channel's peak and searches the exponent of the level curve
// per channel and frame on the job system: the channel blocks of a batch of
// frames are searched in parallel while the batch before is deflated (the
// bytes written do not depend on the number of workers, and everything a
// Write takes is written before it returns). The object belongs to one
// thread at a time.
// Failures are results; nothing here logs. A hostile file cannot make it
// allocate more than about 2N x channels floats (N <= 32768, channels <= 255).
#pragma once

#include "Audio/Mdct.h"
#include "Audio/SampleFormat.h"
#include "Core/Containers/Array.h"
#include "Core/Containers/RefCounted.h"

#include <cstdint>

class Stream;
class InflateStream;
class DeflateStream;

// The 32-byte file header, fields in file order (little-endian).
struct ZylHeader {
    // Flag bits.
    static constexpr uint16_t NormalizedTransform = 0x01; // forward 2/N, inverse 0.5 (else 1 and 1/N)
    static constexpr uint16_t HasSampleCount = 0x02;      // sampleCount is valid
    static constexpr uint16_t SeparateDc = 0x04;          // coefficient 0 stored as a value, not an index
    static constexpr uint16_t UnitLevelSpacing = 0x08;    // level divisor b - 1 (else b - 0.5)
    static constexpr uint16_t HalfFloatValues = 0x10;     // values are f16 (else f32)
    static constexpr uint16_t FramePower = 0x20;          // every channel block carries its own power

    static constexpr int32_t kSize = 32;
    static constexpr uint16_t kVersion = 0x0101;
    static constexpr uint16_t kOldVersion = 0x0100;
    static constexpr uint16_t kWriterFlags = 0x3F;
    // 0.425 in units of 1/65536: the writer's level-curve exponent.
    static constexpr uint16_t kWriterPower = 27853;
    static constexpr uint8_t kMagic[4] = { 'z', 'y', 'l', 0x1A };

    // A power of two from 2 to 32768: a 16-bit field, and a window of 1
    // leaves the transform without a single complex point.
    static bool IsWindowSize(int32_t n) { return n >= 2 && n <= 32768 && (n & (n - 1)) == 0; }

    uint8_t magic[4];      // "zyl" 0x1A
    uint16_t version;
    uint16_t flags;
    uint32_t sampleRate;
    uint8_t channels;
    uint8_t quantizerBits;
    uint16_t windowSize;   // N, samples per channel each frame advances
    uint32_t frameCount;
    uint16_t windowSize2;  // written equal to N; ignored
    uint16_t power;        // 1/65536 units; 0 means 0.2
    uint64_t sampleCount;

    void Parse(const uint8_t bytes[kSize]);
    void Store(uint8_t bytes[kSize]) const;
    // The reader's checks: magic, version, N a power of two from 2 up,
    // channels and rate not 0 and the rate below 2^31, quantiser bits 2 to 8.
    bool IsValid() const;
};
static_assert(sizeof(ZylHeader) == ZylHeader::kSize);

class ZylFile : public RefCounted {
public:
    // The level matters only for writing: 10, or 11 for ultra compression.
    explicit ZylFile(int32_t deflateLevel);
    ~ZylFile() override;

    // Reading. The stream (not owned) must be seekable, the header at its
    // start; the owning form keeps a reference until the next Close.
    bool OpenRead(Stream* stream);
    bool OpenRead(const RefPtr<Stream>& stream);
    // Reads and checks the header, prepares decoding and decodes the priming
    // frame.
    bool BeginRead();
    // Decodes the next frame of every channel; false at the end of the
    // payload or on a short read.
    bool DecompressFrame();
    // Up to `frames` frames of `channels` interleaved channels in `format`.
    // False (delivered 0) when not reading, frames < 0, channels < 1 or no
    // buffer; true otherwise, also at the end (fewer or no frames). A mono
    // file read as several channels repeats channel 0 into channel 1; other
    // extra channels are 0. Integer output rounds half away from zero and
    // clamps; NaN becomes 0.
    bool Read(void* buffer, int32_t frames, int32_t channels, int32_t& delivered, SampleFormat format);
    // Back to the state just after opening (read mode only).
    bool Rewind();
    // Seconds: sample count / rate with HasSampleCount, else frames x N / rate.
    float GetDuration() const;

    // Writing. The stream must write, rewind to its start and flush. Settings:
    // input format without the unsigned flag, rate > 0, channels 1 to 255,
    // quantiser bits 2 to 8, window size a power of two from 2 to 32768,
    // threshold offset in dB (0; -1000 keeps every coefficient).
    bool OpenWrite(Stream* stream, SampleFormat inputFormat, int32_t sampleRate, int32_t channels,
                   int32_t quantizerBits, int32_t windowSize, float thresholdOffset);
    bool OpenWrite(const RefPtr<Stream>& stream, SampleFormat inputFormat, int32_t sampleRate, int32_t channels,
                   int32_t quantizerBits, int32_t windowSize, float thresholdOffset);
    // Appends interleaved frames of any format and channel count. Frames
    // that are not 16-bit with the file's channel count are converted (the
    // encoder works on 16-bit values whatever input format was opened with).
    // Fails once the 32-bit frame count would overflow.
    bool Write(const void* samples, int32_t frames, int32_t channels, int32_t& written, SampleFormat format);

    // Reading: forgets the stream. Writing: writes the last frames and the
    // final header; false when a step failed (the file is closed anyway).
    bool Close();
    void Reset();

    // The encoder's steps, public so that their rules can be checked alone.
    // QuantizeChannel turns N coefficients into index bytes, a scale and a
    // power; MeasurePower gives the quantisation error of one power (with
    // the coefficients and inverse peak that QuantizeChannel set), stopping
    // early once it reaches bound.
    bool CompressFrame(bool flush);
    void QuantizeChannel(const float* coefficients, int32_t count, uint8_t* indices, float& scale, float& power);
    float MeasurePower(float power, float bound, uint8_t* indices, float* ratio) const;
    bool WriteHeader();
    // Fills a level table of 2^bits entries for the power (the log-magnitude
    // table of the open file).
    void BuildLevels(float* table, float power) const;

    bool IsReading() const { return stream != nullptr && !writeMode; }
    bool IsWriting() const { return stream != nullptr && writeMode; }
    const ZylHeader& GetHeader() const { return header; }
    // Encoder: the hearing threshold of coefficient k (N entries).
    float GetThreshold(int32_t k) const { return thresholds[k]; }

private:
    bool CloseWrite();
    void DropStreams();
    void PrepareMdct(int32_t windowSize, bool normalized);
    bool ReadValue(float& value);
    void BuildLevelTables(float power);
    void BuildThresholds();
    void DeliverFrames(uint8_t* out, int32_t first, int32_t count, int32_t channels, SampleFormat format);
    bool AppendSamples(const int16_t* values, int64_t count);
    static void ResizeZero(Array<float>& values, int32_t count);
    // The encoder's steps on explicit inputs, safe to run for several channel
    // blocks at once (ZylEncoder.cpp).
    struct FramePipeline;
    void TransformBlock(float* out);
    void EncodeChannel(const float* input, uint8_t* out, float* kept, bool parallelSearch) const;
    float SearchChannel(const float* input, int32_t count, uint8_t* indices, float* kept, bool parallelSearch,
                        float& scale, float& power) const;
    float MeasureLevels(const float* input, float inverse, float power, float bound, uint8_t* indices,
                        float* ratio) const;
    int32_t ListKeptValues(const float* input, float inverse, int32_t count, float* kept) const;
    float MeasureKept(const float* kept, int32_t keptCount, float power, float bound) const;

    Stream* stream;               // not owned
    RefPtr<Stream> ownedStream;   // set by the owning opens
    ZylHeader header;
    float inputGain;
    float powerInForce;
    SampleFormat inputFormat;     // write mode
    uint64_t framesWritten;       // write mode
    uint64_t remaining;           // read mode, with HasSampleCount
    Array<int16_t> inputBlock;    // write mode: N x channels interleaved
    // Read mode: per channel the second half (N) of the last inverse
    // transform. Write mode: per channel the previous and current N samples.
    Array<float> transformBlocks;
    Array<float> inverseBlock;    // read mode: one inverse transform (2N)
    Array<float> coefficients;    // N per channel (write), N (read)
    Array<float> decoded;         // read mode: N per channel, one plane each
    Array<uint8_t> indexBytes;    // N
    Array<uint8_t> frameBytes;    // write mode: one channel block
    RefPtr<Mdct> mdct;
    RefPtr<DeflateStream> deflater;
    RefPtr<InflateStream> inflater;
    Array<float> levels;          // 2^bits
    Array<float> logMagnitudes;   // b + 1: ln(|i - b| / D)
    // Read mode: samples of the decoded frame already delivered (N: decode
    // the next one first). Write mode: values in the input block.
    int32_t position;
    float thresholdOffset;        // dB
    Array<float> thresholds;      // N
    Array<float> keepThresholds;  // N: the lowest threshold of k - 1, k, k + 1
    bool writeMode;
    bool mdctNormalized;
    uint8_t deflateLevel;
    bool payloadEnded;            // read mode: a frame came up short
    // Set by QuantizeChannel for MeasurePower.
    const float* quantizeInput;
    float quantizeInverse;
    Array<float> keptValues;      // QuantizeChannel's list of kept coefficients
};
