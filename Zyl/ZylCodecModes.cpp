/*
 * Runs the encode and decode modes: each opens the input, creates the output, pushes blocks of
 * 16-bit frames from reader to writer and returns the exit code. Data passes from the codec or WAV
 * writer into a buffered stream and from there into the output file. Finishing must follow that
 * same order, with codec or writer closed first, then the buffer flushed, then the file closed,
 * because each step can still produce bytes for the next. Any failure on the way discards the
 * output. Statistics come last, since the encoder's are read back from the finished file.
 */
#include "Zyl/ZylCodecModes.h"

#include "Audio/AudioStream.h"
#include "Audio/ZylFile.h"
#include "Core/Containers/Array.h"
#include "Core/IO/BufferedStream.h"
#include "Core/IO/File.h"
#include "Core/Time/Timer.h"
#include "Zyl/SampleStreamWriter.h"
#include "Zyl/ZylOutput.h"

#include <cstdio>

static constexpr int32_t kBlockFrames = 1024;
// The encoder compresses the frames of one Write in parallel batches: a
// large block keeps every worker busy (256 frames of the default window).
static constexpr int32_t kEncodeBlockFrames = 1 << 17;
static constexpr int32_t kOutputBufferBytes = 8192;

// Lower bound for a duration used as divisor: an unreadable file (0.0) or a clip shorter than a
// second counts as one second, so the bitrate never divides by zero.
static double Max1(double value)
{
    return value > 1.0 ? value : 1.0;
}

// The encoded file's duration, from its header.
static double ReadZylDuration(const String& path)
{
    RefPtr<File> file(new File(path, kFileRead, kShareAll));
    RefPtr<ZylFile> decoder(new ZylFile(10));
    if (!file->IsOpen() || !decoder->OpenRead(file.Get()))
        return 0.0;
    return decoder->GetDuration();
}

static void PrintEncodeStatistics(const String& outputPath, int64_t inputBytes, uint32_t milliseconds)
{
    // Opened again by path, so this may run only after FinishOutput has closed the new file. If it
    // cannot be opened, the size counts as 0.
    RefPtr<File> output(new File(outputPath, kFileRead, kShareAll));
    int64_t outputBytes = output->IsOpen() ? output->GetSize() : 0;
    output = nullptr;
    double duration = ReadZylDuration(outputPath);
    double ratio = inputBytes > 0 ? double(outputBytes) / double(inputBytes) * 100.0 : 0.0;
    std::printf("ratio: %0.1lf%%\n", ratio);
    // 0.008 turns bytes per second into kilobits: 480000 bytes over 30 seconds are 16000 bytes per
    // second, printed as 128 kbps.
    std::printf("average bitrate: %0.0lf kbps\n", double(outputBytes) / Max1(duration) * 0.008);
    std::printf("compressed in %0.1lf sec\n", milliseconds / 1000.0);
}

// Prints just the settings that differ from the defaults 6, 0 and 512, so a default run prints
// nothing here.
static void PrintEncoderSettings(const ZylSettings& s)
{
    if (s.quantizerBits != 6)
        std::printf("using qbits: %d\n", s.quantizerBits);
    if (s.athOffset != 0.0f)
        std::printf("using ATH ofs: %0.2lf dB\n", double(s.athOffset));
    if (s.windowSize != 512)
        std::printf("using win size: %d\n", s.windowSize);
}

// Feeds the whole stream to the encoder a block at a time.
static bool EncodeFrames(AudioStream* stream, ZylFile* encoder, int32_t channels, const ZylSettings& s,
                         const String& outputPath)
{
    Array<int16_t> block;
    // Sized in samples, not frames: stereo needs 2 x 131072 = 262144 samples, which is 512 KiB.
    block.Resize(channels * kEncodeBlockFrames);
    for (;;) {
        int32_t frames = 0;
        if (!stream->Read(block.Data(), kEncodeBlockFrames, frames)) {
            std::fprintf(stderr, "failed to read %s\n", s.inputPath.CStr());
            return false;
        }
        // A successful read of zero frames is the end of the input; a failed read was handled
        // above.
        if (frames == 0)
            return true;
        int32_t written = 0;
        // A short write counts as a failure too, otherwise the missing frames would go unnoticed.
        if (!encoder->Write(block.Data(), frames, channels, written, SampleFormatS16) || written != frames) {
            std::fprintf(stderr, "failed to write %s\n", outputPath.CStr());
            return false;
        }
    }
}

// The encoder's last frames and header, the buffer and the file: each step
// can be the one whose write fails. Only when all of them worked does the
// new file replace the old one; otherwise the old one stays as it was.
static bool FinishOutput(bool closed, BufferedStream* buffered, File* output, const String& outputPath)
{
    bool ok = closed && buffered->Flush() && output->Close();
    if (!ok) {
        // Callers discard again when they see false, so Discard has to accept a second call.
        output->Discard();
        std::fprintf(stderr, "failed to write %s\n", outputPath.CStr());
    }
    return ok;
}

// Encodes the opened input into the output's temporary file; the caller
// discards it when this fails.
static bool EncodeInto(const ZylSettings& s, File* input, File* output, const String& outputPath)
{
    RefPtr<BufferedStream> buffered(new BufferedStream(output, kOutputBufferBytes));
    RefPtr<ZylFile> encoder(new ZylFile(s.ultra ? 11 : 10));
    RefPtr<AudioStream> stream(new AudioStream(false));
    if (!stream->Open(input)) {
        std::printf("failed to open input: %s\n", s.inputPath.CStr());
        return false;
    }
    int32_t channels = stream->GetChannels();
    int32_t rate = stream->GetSourceRate();
    // EncodeFrames stops at a read of zero frames, which a looping stream would not deliver.
    stream->SetLooping(false);
    // Channels and rate stay those of the source, so only the sample format changes, and the block
    // that EncodeFrames sizes from channels fits each read.
    stream->SetOutputFormat(SampleFormatS16, channels);
    stream->SetOutputRate(rate);
    stream->SelectConverter(1);
    if (!encoder->OpenWrite(buffered.Get(), SampleFormatS16, rate, channels, s.quantizerBits, s.windowSize,
                            s.athOffset)) {
        std::printf("failed to create output: %s\n", outputPath.CStr());
        return false;
    }
    if (s.verbose)
        PrintEncoderSettings(s);
    if (!EncodeFrames(stream.Get(), encoder.Get(), channels, s, outputPath))
        return false;
    // The argument is evaluated before the call, so the encoder has put its last bytes into the
    // buffer when FinishOutput flushes it.
    return FinishOutput(encoder->Close(), buffered.Get(), output, outputPath);
}

int RunZylEncode(const ZylSettings& s)
{
    String outputPath = GetZylOutputPath(s, "zyl");
    Timer timer;
    if (s.verbose)
        timer.Start();
    // Opened before the output is created, so a missing input leaves the output untouched.
    RefPtr<File> input(new File(s.inputPath, kFileRead, kShareAll));
    if (!input->IsOpen()) {
        std::fprintf(stderr, "failed to open %s\n", s.inputPath.CStr());
        return 1;
    }
    RefPtr<File> output = CreateZylOutput(s, outputPath, kShareAll);
    if (!output)
        return 1;
    if (!EncodeInto(s, input.Get(), output.Get(), outputPath)) {
        output->Discard();
        return 1;
    }
    if (s.verbose) {
        // Stopped before the statistics, whose reading of the new file would otherwise count as
        // compression time.
        uint32_t milliseconds = timer.Stop();
        PrintEncodeStatistics(outputPath, input->GetSize(), milliseconds);
    }
    return 0;
}

// Decodes every frame; with a writer, writes them. The decoder ends quietly
// where the payload ends, so a file cut short shows only in the sample count
// its header promised.
static bool DecodeFrames(ZylFile* decoder, SampleStreamWriter* writer, const ZylSettings& s,
                         const String& outputPath)
{
    const ZylHeader& header = decoder->GetHeader();
    int32_t channels = header.channels;
    Array<int16_t> block;
    block.Resize(channels * kBlockFrames);
    uint64_t total = 0;
    for (;;) {
        int32_t frames = 0;
        bool read = decoder->Read(block.Data(), kBlockFrames, channels, frames, SampleFormatS16);
        // Turns a quiet early end into a failure: with 48000 frames promised and 47104 (46 blocks
        // of 1024) decoded, the run fails. Without the flag there is no count to check, and the
        // end is accepted as it is.
        if (read && frames == 0 && (header.flags & ZylHeader::HasSampleCount) && total != header.sampleCount)
            read = false;
        if (!read) {
            std::fprintf(stderr, "failed to read %s\n", s.inputPath.CStr());
            return false;
        }
        if (frames == 0)
            return true;
        total += uint64_t(frames);
        int32_t written = 0;
        // Without a writer the frames are dropped after decoding, which is what the benchmark
        // times.
        if (writer != nullptr && (!writer->Write(block.Data(), frames, written) || written != frames)) {
            std::fprintf(stderr, "failed to write %s\n", outputPath.CStr());
            return false;
        }
    }
}

static void PrintDecodeStatistics(File* input, ZylFile* decoder, int64_t outputBytes, uint32_t milliseconds)
{
    int64_t inputBytes = input->GetSize();
    // The compressed size is the input here, so the division is the other way round than in
    // encoding: 1000000 bytes that became 8000000 print 12.5%.
    double ratio = outputBytes > 0 ? double(inputBytes) / double(outputBytes) * 100.0 : 0.0;
    std::printf("ratio: %0.1lf%%\n", ratio);
    std::printf("average bitrate: %0.0lf kbps\n", double(inputBytes) / Max1(decoder->GetDuration()) * 0.008);
    std::printf("decompressed in %0.1lf sec\n", milliseconds / 1000.0);
}

// Decodes the opened input; with an output, into its temporary file as WAV
// (the caller discards it when this fails). outputBytes gets the WAV's size.
static bool DecodeInto(const ZylSettings& s, File* input, ZylFile* decoder, File* output, const String& outputPath,
                       int64_t& outputBytes)
{
    RefPtr<BufferedStream> buffered;
    if (output != nullptr)
        buffered = new BufferedStream(output, kOutputBufferBytes);
    if (!decoder->OpenRead(input)) {
        std::printf("failed to open input: %s\n", s.inputPath.CStr());
        return false;
    }
    const ZylHeader& header = decoder->GetHeader();
    // Declared after buffered and so destroyed before it: on an early return the writer's
    // destructor still closes through that stream.
    SampleStreamWriter writer;
    // Two bytes per sample at the header's own rate and channels match the writer's default 16-bit
    // input and what DecodeFrames delivers, so no rate conversion takes place.
    if (output != nullptr && !writer.OpenStream(buffered.Get(), 2, int32_t(header.sampleRate), header.channels, 1)) {
        std::printf("failed to create output: %s\n", outputPath.CStr());
        return false;
    }
    if (!DecodeFrames(decoder, output != nullptr ? &writer : nullptr, s, outputPath))
        return false;
    if (output == nullptr)
        return true;
    bool closed = writer.Close();
    // The size is complete only after the flush and has to be taken before FinishOutput closes the
    // file. It stays 0 when closing or flushing failed.
    outputBytes = closed && buffered->Flush() ? output->GetSize() : 0;
    return FinishOutput(closed, buffered.Get(), output, outputPath);
}

int RunZylDecode(const ZylSettings& s)
{
    String outputPath = GetZylOutputPath(s, "wav");
    Timer timer;
    if (s.verbose || s.benchmark)
        timer.Start();
    RefPtr<File> input(new File(s.inputPath, kFileRead, kShareAll));
    if (!input->IsOpen()) {
        std::fprintf(stderr, "failed to open %s\n", s.inputPath.CStr());
        return 1;
    }
    // -B only times the decoding and writes nothing.
    RefPtr<File> output;
    if (!s.benchmark) {
        output = CreateZylOutput(s, outputPath, kShareRead);
        if (!output)
            return 1;
    }
    RefPtr<ZylFile> decoder(new ZylFile(10));
    int64_t outputBytes = 0;
    if (!DecodeInto(s, input.Get(), decoder.Get(), output.Get(), outputPath, outputBytes)) {
        // In a benchmark there is no output to discard.
        if (output)
            output->Discard();
        return 1;
    }
    // Benchmark wins over verbose, because without an output there is no size for a ratio. The
    // time includes opening the input.
    if (s.benchmark)
        std::printf("decompressed in %0.3lf sec\n", timer.Stop() / 1000.0);
    else if (s.verbose)
        PrintDecodeStatistics(input.Get(), decoder.Get(), outputBytes, timer.Stop());
    return 0;
}
