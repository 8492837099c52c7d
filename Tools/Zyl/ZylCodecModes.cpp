/*
 * Converts audio to and from zyl on the command line. Encode pulls 16-bit blocks from an
 * AudioStream into a ZylFile; decode pulls them from a ZylFile into a SampleStreamWriter. Both
 * write through a BufferedStream over a File, so finishing has a fixed order: encoder or writer
 * first, then the buffer, then the file. PrepareZylOutput has to run before the output is created,
 * because creation truncates the file. A benchmark decode uses the same loop with no writer and
 * creates no output.
 */
#include "Tools/Zyl/ZylCodecModes.h"

#include "Audio/AudioStream.h"
#include "Audio/ZylFile.h"
#include "Core/Array.h"
#include "Core/BufferedStream.h"
#include "Core/File.h"
#include "Core/Timer.h"
#include "Tools/Zyl/SampleStreamWriter.h"
#include "Tools/Zyl/ZylRun.h"

#include <cstdio>

// Counted in frames, not samples: a stereo block holds 2048 int16 values.
static constexpr int32_t kBlockFrames = 1024;
static constexpr int32_t kOutputBufferBytes = 8192;
static constexpr int32_t kReadShare = kShareRead | kShareWrite | kShareDelete;
static constexpr int32_t kCreateFlags = kFileWrite | kFileCreate | kFileTruncate;

static double Max1(double value)
{
    // The floor of one second keeps the bitrate division defined when the duration is 0, as
    // ReadZylDuration reports for an unreadable file.
    return value > 1.0 ? value : 1.0;
}

// The encoded file's duration, from its header.
static double ReadZylDuration(const String& path)
{
    RefPtr<File> file(new File(path, kFileRead, kReadShare));
    RefPtr<ZylFile> decoder(new ZylFile(10));
    if (!file->IsOpen() || !decoder->OpenRead(file.Get()))
        return 0.0;
    return decoder->GetDuration();
}

static void PrintEncodeStatistics(const String& outputPath, int64_t inputBytes, uint32_t milliseconds)
{
    RefPtr<File> output(new File(outputPath, kFileRead, kReadShare));
    int64_t outputBytes = output->IsOpen() ? output->GetSize() : 0;
    // Drops this handle before ReadZylDuration opens the same path again.
    output = nullptr;
    double duration = ReadZylDuration(outputPath);
    double ratio = inputBytes > 0 ? double(outputBytes) / double(inputBytes) * 100.0 : 0.0;
    std::printf("ratio: %0.1lf%%\n", ratio);
    // The factor 0.008 is 8 bits per byte over 1000: 160000 bytes in 10 seconds are 16000 bytes
    // per second, or 128 kbps.
    std::printf("average bitrate: %0.0lf kbps\n", double(outputBytes) / Max1(duration) * 0.008);
    std::printf("compressed in %0.1lf sec\n", milliseconds / 1000.0);
}

static void PrintEncoderSettings(const ZylSettings& s)
{
    // Prints a setting only when it differs from the value tested here, so a run with 6, 0 and 512
    // prints nothing.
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
    block.Resize(channels * kBlockFrames);
    for (;;) {
        int32_t frames = 0;
        if (!stream->Read(block.Data(), kBlockFrames, frames)) {
            std::fprintf(stderr, "failed to read %s\n", s.inputPath.CStr());
            return false;
        }
        // A successful read of zero frames marks the end of the stream; a failed read was handled
        // above.
        if (frames == 0)
            return true;
        int32_t written = 0;
        // A short write is a failure even when Write returns true, because the rest of the block
        // is not offered again.
        if (!encoder->Write(block.Data(), frames, channels, written, SampleFormatS16) || written != frames) {
            std::fprintf(stderr, "failed to write %s\n", outputPath.CStr());
            return false;
        }
    }
}

// The encoder's last frames and header, the buffer and the file: each step
// can be the one whose write fails.
static bool FinishOutput(bool closed, BufferedStream* buffered, File* output, const String& outputPath)
{
    bool ok = closed;
    // The call stands left of && so that it runs even after an earlier failure. With closed false,
    // the buffer is still flushed and the file still closed, and the result stays false.
    ok = buffered->Flush() && ok;
    ok = output->Close() && ok;
    if (!ok)
        std::fprintf(stderr, "failed to write %s\n", outputPath.CStr());
    return ok;
}

int RunZylEncode(const ZylSettings& s)
{
    String outputPath = GetZylOutputPath(s, "zyl");
    Timer timer;
    // Started before the overwrite question, so the reported time includes any wait for the
    // answer.
    if (s.verbose)
        timer.Start();
    RefPtr<File> input(new File(s.inputPath, kFileRead, kReadShare));
    if (!input->IsOpen()) {
        std::fprintf(stderr, "failed to open %s\n", s.inputPath.CStr());
        return 1;
    }
    if (!PrepareZylOutput(s, outputPath))
        return 1;
    RefPtr<File> output(new File(outputPath, kCreateFlags, kReadShare));
    if (!output->IsOpen()) {
        std::printf("failed to create: %s\n", outputPath.CStr());
        return 1;
    }
    RefPtr<BufferedStream> buffered(new BufferedStream(output.Get(), kOutputBufferBytes));
    RefPtr<ZylFile> encoder(new ZylFile(s.ultra ? 11 : 10));
    RefPtr<AudioStream> stream(new AudioStream(false));
    if (!stream->Open(input.Get())) {
        std::printf("failed to open input: %s\n", s.inputPath.CStr());
        return 1;
    }
    int32_t channels = stream->GetChannels();
    int32_t rate = stream->GetSourceRate();
    // EncodeFrames stops on a read of zero frames, so the stream has to end rather than loop.
    stream->SetLooping(false);
    // Format, channels and rate here must match what OpenWrite receives below, since EncodeFrames
    // passes the blocks on unconverted. The rate is the source's own.
    stream->SetOutputFormat(SampleFormatS16, channels);
    stream->SetOutputRate(rate);
    stream->SelectConverter(1);
    if (!encoder->OpenWrite(buffered.Get(), SampleFormatS16, rate, channels, s.quantizerBits, s.windowSize,
                            s.athOffset)) {
        std::printf("failed to create output: %s\n", outputPath.CStr());
        return 1;
    }
    if (s.verbose)
        PrintEncoderSettings(s);
    if (!EncodeFrames(stream.Get(), encoder.Get(), channels, s, outputPath))
        return 1;
    // The encoder's Close is evaluated as an argument, before FinishOutput's body, so its last
    // bytes are in the buffer when the flush comes.
    if (!FinishOutput(encoder->Close(), buffered.Get(), output.Get(), outputPath))
        return 1;
    if (s.verbose) {
        uint32_t milliseconds = timer.Stop();
        // Reopens the output by path, so it has to follow FinishOutput, which has flushed and
        // closed the file.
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
        // Turns an early end into a read failure. If the header promises 5000 frames and the
        // payload stops after four blocks, total is 4096 at the empty read and the decode fails.
        // Without the HasSampleCount flag, the end is accepted wherever it comes.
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
        // A null writer skips the write, but the blocks are still decoded and counted, which is
        // what the benchmark times.
        if (writer != nullptr && (!writer->Write(block.Data(), frames, written) || written != frames)) {
            std::fprintf(stderr, "failed to write %s\n", outputPath.CStr());
            return false;
        }
    }
}

int RunZylDecode(const ZylSettings& s)
{
    String outputPath = GetZylOutputPath(s, "wav");
    Timer timer;
    // The benchmark needs the timer even without verbose, since the time is its whole report.
    if (s.verbose || s.benchmark)
        timer.Start();
    RefPtr<File> input(new File(s.inputPath, kFileRead, kReadShare));
    if (!input->IsOpen()) {
        std::fprintf(stderr, "failed to open %s\n", s.inputPath.CStr());
        return 1;
    }
    // Both stay null in a benchmark run; the code that uses them below is reached only without
    // benchmark.
    RefPtr<File> output;
    RefPtr<BufferedStream> buffered;
    if (!s.benchmark) {
        if (!PrepareZylOutput(s, outputPath))
            return 1;
        output = new File(outputPath, kCreateFlags, kShareRead);
        if (!output->IsOpen()) {
            std::printf("failed to create: %s\n", outputPath.CStr());
            return 1;
        }
        buffered = new BufferedStream(output.Get(), kOutputBufferBytes);
    }
    RefPtr<ZylFile> decoder(new ZylFile(10));
    if (!decoder->OpenRead(input.Get())) {
        std::printf("failed to open input: %s\n", s.inputPath.CStr());
        return 1;
    }
    // Read after OpenRead has succeeded, because the writer takes its rate and channel count from
    // this header.
    const ZylHeader& header = decoder->GetHeader();
    SampleStreamWriter writer;
    if (!s.benchmark && !writer.OpenStream(buffered.Get(), 2, int32_t(header.sampleRate), header.channels, 1)) {
        std::printf("failed to create output: %s\n", outputPath.CStr());
        return 1;
    }
    if (!DecodeFrames(decoder.Get(), s.benchmark ? nullptr : &writer, s, outputPath))
        return 1;
    if (s.benchmark) {
        std::printf("decompressed in %0.3lf sec\n", timer.Stop() / 1000.0);
        return 0;
    }
    bool closed = writer.Close();
    // The size is taken while the file is still open, and after a flush so that it includes the
    // buffered bytes. A failed close or flush leaves it 0.
    int64_t outputBytes = closed && buffered->Flush() ? output->GetSize() : 0;
    if (!FinishOutput(closed, buffered.Get(), output.Get(), outputPath))
        return 1;
    if (s.verbose) {
        uint32_t milliseconds = timer.Stop();
        int64_t inputBytes = input->GetSize();
        // Encoded size over WAV size, the same direction as in encode: 1 MB decoded to 4 MB prints
        // 25.0%. The bitrate below likewise uses the input, which is the encoded side here.
        double ratio = outputBytes > 0 ? double(inputBytes) / double(outputBytes) * 100.0 : 0.0;
        std::printf("ratio: %0.1lf%%\n", ratio);
        std::printf("average bitrate: %0.0lf kbps\n", double(inputBytes) / Max1(decoder->GetDuration()) * 0.008);
        std::printf("decompressed in %0.1lf sec\n", milliseconds / 1000.0);
    }
    return 0;
}
