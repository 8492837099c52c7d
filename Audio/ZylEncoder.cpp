// ZylFile in write mode: the encoder. Blocks of N frames are transformed,
// every coefficient below the hearing threshold is dropped, the rest are
// normalised by the channel's peak and mapped to the nearest level of a
// power-law curve whose exponent is searched per channel and frame, and the
// frame goes through a deflating stream behind the header.
#include "Audio/ZylFile.h"

#include "Core/Base/ByteOrder.h"
#include "Core/Base/Half.h"
#include "Core/Compress/CompressedStream.h"
#include "Core/Compress/Deflate.h"
#include "Core/IO/Stream.h"
#include "Core/Threads/JobSystem.h"
#include "Core/Threads/ParallelFor.h"
#include "Core/Threads/TempArray.h"

#include <cmath>
#include <cstring>

static constexpr float kNoBound = 1e37f;
static constexpr int32_t kPowerCandidates = 32;
static constexpr int32_t kPowerRounds = 4;
// Candidates per batch of the parallel search: four batches, each long
// enough for its own bound to cut most of its later candidates short.
static constexpr int32_t kPowerBatch = 8;
// Frames compressed together: enough channel blocks to keep every worker
// busy, and at most kBatchValues coefficients (1 MiB) per batch.
static constexpr int32_t kBatchFrames = 32;
static constexpr int32_t kBatchValues = 1 << 18;
// Bytes of the conversion buffer of Write: no allocation per call.
static constexpr int32_t kConvertBytes = 8192;

bool ZylFile::OpenWrite(Stream* output, SampleFormat format, int32_t sampleRate, int32_t channels,
                        int32_t quantizerBits, int32_t windowSize, float offset)
{
    if (quantizerBits < 2 || quantizerBits > 8 || sampleRate <= 0 || channels < 1 || channels > 255 ||
        !ZylHeader::IsWindowSize(windowSize))
        return false;
    if (!Close())
        return false;
    if ((format & 8) != 0 || !output)
        return false;

    std::memcpy(header.magic, ZylHeader::kMagic, 4);
    header.version = ZylHeader::kVersion;
    header.flags = ZylHeader::kWriterFlags;
    header.sampleRate = uint32_t(sampleRate);
    header.channels = uint8_t(channels);
    header.quantizerBits = uint8_t(quantizerBits);
    header.windowSize = uint16_t(windowSize);
    header.frameCount = 0;
    header.windowSize2 = uint16_t(windowSize);
    header.power = ZylHeader::kWriterPower;
    header.sampleCount = 0;
    thresholdOffset = offset;
    powerInForce = float(ZylHeader::kWriterPower) / 65536.0f;

    int32_t n = windowSize;
    PrepareMdct(n, true);
    inputBlock.Resize(n * channels);
    position = 0;
    ResizeZero(transformBlocks, 2 * n * channels);
    ResizeZero(coefficients, n * channels);
    indexBytes.Resize(n);
    frameBytes.Resize(n - 1 + 6);
    inputFormat = format;
    BuildLevelTables(powerInForce);
    BuildThresholds();

    writeMode = true;
    stream = output;
    framesWritten = 0;
    remaining = 0;
    if (!WriteHeader()) {
        DropStreams();
        return false;
    }
    deflater = new DeflateStream(stream, Deflate::kFormatZlib, 9);
    deflater->GetDeflate().SetLevel(deflateLevel);
    return true;
}

bool ZylFile::OpenWrite(const RefPtr<Stream>& output, SampleFormat format, int32_t sampleRate, int32_t channels,
                        int32_t quantizerBits, int32_t windowSize, float offset)
{
    if (!Close())
        return false;
    RefPtr<Stream> keep = output;
    if (!OpenWrite(output.Get(), format, sampleRate, channels, quantizerBits, windowSize, offset))
        return false;
    ownedStream = keep;
    return true;
}

// The absolute threshold of hearing per coefficient, relative to the
// transform's full-scale level, and the level each coefficient must reach
// to be kept: the lowest threshold of it and its two neighbours.
void ZylFile::BuildThresholds()
{
    int32_t n = header.windowSize;
    double reference = (header.flags & ZylHeader::NormalizedTransform) ? 113.0 : 64.0;
    thresholds.Resize(n);
    for (int32_t l = 0; l < n; ++l) {
        double f = double(header.sampleRate) * 0.5 * l / n;
        f = f < 16.0 ? 16.0 : f > 16000.0 ? 16000.0 : f;
        double khz = f / 1000.0;
        double db = 3.64 * std::pow(khz, -0.8) - 6.5 * std::exp(-0.6 * (khz - 3.3) * (khz - 3.3)) +
                    0.001 * khz * khz * khz * khz;
        // 0.115129255 = ln 10 / 20: decibels to an amplitude factor.
        thresholds[l] = float(std::exp((db - reference + thresholdOffset) * 0.115129255));
    }
    keepThresholds.Resize(n);
    for (int32_t k = 0; k < n; ++k) {
        float m = kNoBound;
        for (int32_t j = k - 1; j <= k + 1; ++j) {
            int32_t at = j < 0 ? 0 : j >= n ? n - 1 : j;
            m = thresholds[at] < m ? thresholds[at] : m;
        }
        keepThresholds[k] = m;
    }
}

bool ZylFile::WriteHeader()
{
    if (header.flags & ZylHeader::HasSampleCount)
        header.sampleCount = framesWritten;
    uint8_t bytes[ZylHeader::kSize];
    header.Store(bytes);
    int32_t written = 0;
    return stream->Write(bytes, ZylHeader::kSize, written) && written == ZylHeader::kSize;
}

// Frames on their way to the file. Full input blocks are transformed into a
// batch as they are taken; a full batch has its channel blocks quantised in
// parallel, one job each, while the batch before it is deflated by one more
// job, the deflating stream taking the frames in order. Finish writes
// everything staged, so a Write returns only after its frames are written
// and a failing write is reported by the call that staged the frame.
struct ZylFile::FramePipeline {
    struct Batch {
        TempArray<float> coefficients;  // frames x channels x N
        TempArray<uint8_t> bytes;       // frames x channels x block bytes
        int32_t frames = 0;
    };

    ZylFile* file;
    int32_t capacity;        // frames per batch
    int32_t blockBytes;      // one channel block as written
    int32_t filling = 0;     // the batch taking frames; the other one waits to be written
    bool writePending = false;
    bool failed = false;     // a write failed: nothing more is written
    uint64_t staged = 0;     // frames transformed, written or not
    Batch batches[2];
    TempArray<float> kept;   // the search's kept values, N per channel block

    // Room for up to `frames` frames per batch (fewer for large frames).
    FramePipeline(ZylFile* owner, int32_t frames);
    bool Stage();
    bool Finish();
    bool Advance();
    void Quantize(Batch& batch);
    bool WriteBatch(const Batch& batch);
};

ZylFile::FramePipeline::FramePipeline(ZylFile* owner, int32_t frames) : file(owner)
{
    int32_t n = file->header.windowSize;
    int32_t channels = file->header.channels;
    int32_t frameValues = n * channels;
    capacity = kBatchValues / frameValues < frames ? kBatchValues / frameValues : frames;
    if (capacity < 1)
        capacity = frames > 0 ? 1 : 0;
    blockBytes = file->frameBytes.Count();
    for (Batch& batch : batches) {
        batch.coefficients.Resize(capacity * frameValues);
        batch.bytes.Resize(capacity * channels * blockBytes);
    }
    kept.Resize(capacity * frameValues);
}

// Transforms the full input block into the filling batch; a full batch moves on.
bool ZylFile::FramePipeline::Stage()
{
    // The frame count is a 32-bit field.
    if (uint64_t(file->header.frameCount) + staged >= UINT32_MAX)
        return false;
    Batch& batch = batches[filling];
    file->TransformBlock(batch.coefficients.Data() + int64_t(batch.frames) * file->header.windowSize *
                                                          file->header.channels);
    batch.frames++;
    staged++;
    return batch.frames < capacity || Advance();
}

// Quantises the filling batch while the waiting one is deflated; then the
// quantised batch waits and the other one fills.
bool ZylFile::FramePipeline::Advance()
{
    Batch& batch = batches[filling];
    Batch& waiting = batches[filling ^ 1];
    RefPtr<Job> writer;
    bool written = true;
    if (writePending) {
        writer = Job::Allocate();
        writer->work = Job::Work::FromLambda([this, &waiting, &written](Job*) { written = WriteBatch(waiting); });
        GetJobSystem()->Add(writer.Get());
    }
    Quantize(batch);
    if (writer)
        writer->Wait();
    writePending = true;
    filling ^= 1;
    batches[filling].frames = 0;
    return written;
}

bool ZylFile::FramePipeline::Finish()
{
    bool ok = true;
    if (batches[filling].frames > 0)
        ok = Advance();
    if (writePending)
        ok = WriteBatch(batches[filling ^ 1]) && ok;
    writePending = false;
    return ok;
}

void ZylFile::FramePipeline::Quantize(Batch& batch)
{
    int32_t n = file->header.windowSize;
    int32_t blocks = batch.frames * file->header.channels;
    // Too few blocks to keep the workers busy: each block's search spreads
    // its candidates instead. The bytes are the same either way.
    bool parallelSearch = blocks < GetJobSystem()->GetNumWorkers();
    auto encode = [&](int32_t block, int32_t) {
        file->EncodeChannel(batch.coefficients.Data() + int64_t(block) * n,
                            batch.bytes.Data() + int64_t(block) * blockBytes, kept.Data() + int64_t(block) * n,
                            parallelSearch);
    };
    ParallelFor::Run(ParallelFor::IndexBody::FromLambda(encode), blocks, 1);
}

// Deflates the batch's frames in order; a frame counts once all its channel
// blocks were taken whole.
bool ZylFile::FramePipeline::WriteBatch(const Batch& batch)
{
    int32_t channels = file->header.channels;
    const uint8_t* bytes = batch.bytes.Data();
    for (int32_t frame = 0; frame < batch.frames && !failed; ++frame) {
        for (int32_t c = 0; c < channels; ++c, bytes += blockBytes) {
            int32_t written = 0;
            if (!file->deflater->Write(bytes, blockBytes, written) || written != blockBytes) {
                failed = true;
                return false;
            }
        }
        file->header.frameCount++;
    }
    return !failed;
}

// Appends 16-bit values of the header's channel count to the input block,
// compressing every full block before the next value goes in.
bool ZylFile::AppendSamples(const int16_t* values, int64_t count)
{
    int32_t blockValues = inputBlock.Count();
    if (count <= 0)
        return true;
    // A block is compressed when a value arrives for a full block.
    int64_t frames = (position + count - 1) / blockValues;
    FramePipeline pipeline(this, frames < kBatchFrames ? int32_t(frames) : kBatchFrames);
    while (count > 0) {
        if (position == blockValues && !pipeline.Stage()) {
            pipeline.Finish();
            return false;
        }
        int32_t take = int32_t(blockValues - position < count ? blockValues - position : count);
        std::memcpy(inputBlock.Data() + position, values, size_t(take) * sizeof(int16_t));
        position += take;
        values += take;
        count -= take;
    }
    return pipeline.Finish();
}

bool ZylFile::Write(const void* samples, int32_t frames, int32_t channels, int32_t& written, SampleFormat format)
{
    written = 0;
    if (!IsWriting() || frames < 0 || channels < 1 || (!samples && frames > 0))
        return false;
    int32_t fileChannels = header.channels;
    // The input block holds 16-bit values: anything else is converted first.
    if ((format & 7) == SampleFormatS16 && channels == fileChannels) {
        if (!AppendSamples(static_cast<const int16_t*>(samples), int64_t(frames) * fileChannels))
            return false;
        written = frames;
    } else {
        int16_t converted[kConvertBytes / sizeof(int16_t)];
        int32_t piece = kConvertBytes / (fileChannels * int32_t(sizeof(int16_t)));
        const uint8_t* in = static_cast<const uint8_t*>(samples);
        size_t inFrameBytes = size_t(channels) * size_t(SampleFormatBytes(format));
        while (written < frames) {
            int32_t take = frames - written < piece ? frames - written : piece;
            ConvertSamples(format, channels, SampleFormatS16, fileChannels, in, converted, take);
            if (!AppendSamples(converted, take * fileChannels))
                return false;
            in += size_t(take) * inFrameBytes;
            written += take;
        }
    }
    framesWritten += uint64_t(written);
    return true;
}

bool ZylFile::CompressFrame(bool flush)
{
    if (!flush && position == 0)
        return true;
    FramePipeline pipeline(this, 1);
    if (!pipeline.Stage()) {
        pipeline.Finish();
        return false;
    }
    return pipeline.Finish();
}

// The input block (zeros past position) becomes N coefficients per channel
// at out, and its samples the previous block of every channel.
void ZylFile::TransformBlock(float* out)
{
    int32_t n = header.windowSize;
    int32_t channels = header.channels;
    std::memset(inputBlock.Data() + position, 0, size_t(inputBlock.Count() - position) * sizeof(int16_t));
    for (int32_t c = 0; c < channels; ++c) {
        float* block = transformBlocks.Data() + 2 * n * c;
        for (int32_t j = 0; j < n; ++j)
            block[n + j] = float(inputBlock[j * channels + c]) / 32768.0f * inputGain;
        mdct->Forward(block, out + n * c);
        std::memcpy(block, block + n, size_t(n) * sizeof(float));
    }
    position = 0;
}

// One channel block in the writer's layout: f16 scale, f16 power, index
// bytes 1 .. N - 1, f16 DC. The indices are searched in place (index 0 lands
// on the power's second byte before the power is stored).
void ZylFile::EncodeChannel(const float* input, uint8_t* out, float* kept, bool parallelSearch) const
{
    int32_t n = header.windowSize;
    float scale = 1.0f;
    float power = powerInForce;
    SearchChannel(input, n, out + 3, kept, parallelSearch, scale, power);
    StoreU16(out, FloatToHalf(scale));
    StoreU16(out + 2, FloatToHalf(power));
    StoreU16(out + n + 3, FloatToHalf(input[0]));
}

// A candidate power of the search, rounded through half precision as the
// file stores it.
static float CandidatePower(float lo, float hi, int32_t i)
{
    float power = lo + float(i) / float(kPowerCandidates - 1) * (hi - lo);
    return HalfToFloat(FloatToHalf(power));
}

void ZylFile::QuantizeChannel(const float* input, int32_t count, uint8_t* indices, float& scale, float& power)
{
    keptValues.Resize(count);
    quantizeInput = input;
    quantizeInverse = SearchChannel(input, count, indices, keptValues.Data(), true, scale, power);
}

// The power search of one channel block; returns the inverse peak. Four
// rounds of 32 candidates, each round a quarter of the previous range around
// the best so far. Candidates run in ascending order in batches that each
// keep their own bound, so an error cut short at a bound can never win and
// the choice does not depend on how the batches fell: one batch when the
// caller runs blocks in parallel, four parallel ones otherwise.
float ZylFile::SearchChannel(const float* input, int32_t count, uint8_t* indices, float* kept, bool parallelSearch,
                             float& scale, float& power) const
{
    indices[0] = 0;
    power = powerInForce;
    float peak = 0.0f;
    for (int32_t k = 1; k < count; ++k)
        peak = std::fabs(input[k]) > peak ? std::fabs(input[k]) : peak;
    if (peak == 0.0f)
        peak = 1.0f;
    scale = peak;
    float inverse = 1.0f / peak;
    if (!(header.flags & ZylHeader::FramePower)) {
        MeasureLevels(input, inverse, powerInForce, kNoBound, indices, nullptr);
        return inverse;
    }

    int32_t keptCount = ListKeptValues(input, inverse, count, kept);
    float p0 = powerInForce;
    float lo = 0.25f * p0;
    float hi = 2.0f * p0;
    float best = kNoBound;
    float errors[kPowerCandidates];
    for (int32_t round = 0; round < kPowerRounds; ++round) {
        auto measure = [&](int32_t begin, int32_t end, int32_t) {
            float bound = best;
            for (int32_t i = begin; i < end; ++i) {
                float error = MeasureKept(kept, keptCount, CandidatePower(lo, hi, i), bound);
                errors[i] = error;
                bound = error < bound ? error : bound;
            }
        };
        if (parallelSearch)
            ParallelFor::RunRange(ParallelFor::RangeBody::FromLambda(measure), kPowerCandidates, kPowerBatch);
        else
            measure(0, kPowerCandidates, 0);
        for (int32_t i = 0; i < kPowerCandidates; ++i) {
            if (errors[i] < best) {
                best = errors[i];
                power = CandidatePower(lo, hi, i);
            }
        }
        float t = (hi - lo) / 4.0f;
        float low = power - t > 0.25f * p0 ? power - t : 0.25f * p0;
        float high = power + t > 0.25f * p0 ? power + t : 0.25f * p0;
        lo = low < 2.0f * p0 ? low : 2.0f * p0;
        hi = high < 2.0f * p0 ? high : 2.0f * p0;
    }
    float ratio = 1.0f;
    MeasureLevels(input, inverse, power, kNoBound, indices, &ratio);
    scale = peak * ratio;
    return inverse;
}

// The coefficients 1 .. count - 1 above their keep threshold, times the
// inverse peak, in order; returns how many.
int32_t ZylFile::ListKeptValues(const float* input, float inverse, int32_t count, float* kept) const
{
    bool normalized = (header.flags & ZylHeader::NormalizedTransform) != 0;
    int32_t keptCount = 0;
    for (int32_t k = 1; k < count; ++k) {
        float e = input[k];
        bool keep = normalized ? std::fabs(e) >= keepThresholds[k] : e * e / 2.0f >= keepThresholds[k];
        if (keep)
            kept[keptCount++] = e * inverse;
    }
    return keptCount;
}

// The index of the level nearest to v by squared difference, ties to the
// lower index. The table is ascending and its size a power of two: the
// first level >= v is found by halving steps whose choice is a plain select
// (no hard-to-predict branch, which dominated the power search), then its
// lower neighbour is looked at.
static int32_t NearestLevel(const float* table, int32_t size, float v)
{
    int32_t lo = 0;
    for (int32_t step = size >> 1; step > 0; step >>= 1)
        lo += table[lo + step - 1] < v ? step : 0;
    lo += table[lo] < v ? 1 : 0;
    if (lo == size)
        return size - 1;
    if (lo == 0)
        return 0;
    float below = table[lo - 1] - v;
    float above = table[lo] - v;
    return below * below <= above * above ? lo - 1 : lo;
}

float ZylFile::MeasurePower(float power, float bound, uint8_t* indices, float* ratio) const
{
    return MeasureLevels(quantizeInput, quantizeInverse, power, bound, indices, ratio);
}

float ZylFile::MeasureLevels(const float* input, float inverse, float power, float bound, uint8_t* indices,
                             float* ratio) const
{
    float table[256];
    BuildLevels(table, power);
    int32_t size = 1 << header.quantizerBits;
    int32_t zero = size / 2;
    int32_t n = header.windowSize;
    bool normalized = (header.flags & ZylHeader::NormalizedTransform) != 0;
    float error = 0.0f;
    double energy = 0.0;
    double keptEnergy = 0.0;
    int32_t counted = 0;
    for (int32_t k = 1; k < n; ++k) {
        float e = input[k];
        counted++;
        energy += double(e) * double(e);
        bool keep = normalized ? std::fabs(e) >= keepThresholds[k] : e * e / 2.0f >= keepThresholds[k];
        int32_t index = zero;
        bool stop = false;
        if (keep) {
            float v = e * inverse;
            index = NearestLevel(table, size, v);
            float level = table[index];
            float difference = std::fabs(level) - std::fabs(v);
            error += difference * difference;
            float restored = level / inverse;
            keptEnergy += double(restored * restored);
            stop = error >= bound;
        }
        if (indices)
            indices[k] = uint8_t(index);
        if (stop)
            break;
    }
    if (ratio) {
        if (keptEnergy == 0.0 || counted == 0)
            *ratio = 1.0f;
        else
            *ratio = float(std::sqrt(energy / counted) / std::sqrt(keptEnergy / counted));
    }
    return error;
}

// MeasureLevels' error alone, over the kept values: the same sums in the
// same order, without the per-coefficient threshold test and the energy
// bookkeeping the search does not need.
float ZylFile::MeasureKept(const float* kept, int32_t keptCount, float power, float bound) const
{
    float table[256];
    BuildLevels(table, power);
    int32_t size = 1 << header.quantizerBits;
    float error = 0.0f;
    for (int32_t i = 0; i < keptCount; ++i) {
        float v = kept[i];
        float level = table[NearestLevel(table, size, v)];
        float difference = std::fabs(level) - std::fabs(v);
        error += difference * difference;
        if (error >= bound)
            break;
    }
    return error;
}

bool ZylFile::CloseWrite()
{
    bool ok = CompressFrame(false);
    position = 0;
    ok = ok && CompressFrame(true);
    ok = ok && deflater->Close();
    ok = ok && stream->Rewind();
    ok = ok && WriteHeader();
    ok = ok && stream->Flush();
    DropStreams();
    Reset();
    return ok;
}
