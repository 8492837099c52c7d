// RIFF/WAVE reading and writing through SoundSource. Integer PCM fixtures come
// from Python's wave module, float, extensible and IMA ADPCM ones from sox,
// which also decodes them as the oracle; files with unusual chunk layouts are
// built here byte by byte.
#include "Audio/SoundSource.h"
#include "Core/IO/MemoryStream.h"
#include "tests/Support/OracleProcess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

class WavTest : public ::testing::Test {};

void PutLe16(Bytes& b, uint32_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

void PutLe32(Bytes& b, uint32_t v)
{
    PutLe16(b, v);
    PutLe16(b, v >> 16);
}

void PutId(Bytes& b, const char* id)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(id[i]));
}

// The 16 bytes every "fmt " chunk starts with.
Bytes FormatBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t blockAlign, uint16_t bits)
{
    Bytes b;
    PutLe16(b, tag);
    PutLe16(b, channels);
    PutLe32(b, rate);
    PutLe32(b, rate * blockAlign);
    PutLe16(b, blockAlign);
    PutLe16(b, bits);
    return b;
}

struct Chunk {
    const char* id;
    Bytes body;
};

// A RIFF/WAVE file of the chunks in order; odd chunks get their pad byte
// unless they are last and padLast is off.
Bytes Riff(const std::vector<Chunk>& chunks, bool padLast = true)
{
    Bytes b;
    PutId(b, "RIFF");
    PutLe32(b, 0);
    PutId(b, "WAVE");
    for (size_t i = 0; i < chunks.size(); ++i) {
        PutId(b, chunks[i].id);
        PutLe32(b, uint32_t(chunks[i].body.size()));
        b.insert(b.end(), chunks[i].body.begin(), chunks[i].body.end());
        if ((chunks[i].body.size() & 1) && (padLast || i + 1 < chunks.size()))
            b.push_back(0);
    }
    uint32_t riffSize = uint32_t(b.size() - 8);
    std::memcpy(&b[4], &riffSize, 4);
    return b;
}

Bytes Samples16(std::initializer_list<int16_t> values)
{
    Bytes b;
    for (int16_t v : values)
        PutLe16(b, uint16_t(v));
    return b;
}

// A stream holding its own copy of the bytes, so that it may outlive them.
RefPtr<Stream> StreamOver(const Bytes& bytes)
{
    RefPtr<Stream> stream(new MemoryStream);
    int32_t written = 0;
    EXPECT_TRUE(stream->Write(bytes.data(), int32_t(bytes.size()), written));
    stream->Rewind();
    return stream;
}

// Reads the whole source in pieces of `piece` frames; stops at the first
// short delivery or failure (reported through ok).
Bytes ReadAllFrames(SoundSource& source, int32_t channels, SampleFormat format, bool& ok, int32_t piece = 777)
{
    Bytes out;
    size_t frameBytes = size_t(channels) * size_t(SampleFormatBytes(format));
    ok = true;
    for (int guard = 0; guard < 100000; ++guard) {
        Bytes buffer(size_t(piece) * frameBytes);
        int32_t delivered = -1;
        if (!source.ReadSource(buffer.data(), piece, channels, delivered, format)) {
            ok = false;
            return out;
        }
        out.insert(out.end(), buffer.begin(), buffer.begin() + ptrdiff_t(size_t(delivered) * frameBytes));
        if (delivered < piece)
            return out;
    }
    ok = false;
    return out;
}

std::vector<int16_t> AsInt16(const Bytes& bytes)
{
    std::vector<int16_t> values(bytes.size() / 2);
    std::memcpy(values.data(), bytes.data(), values.size() * 2);
    return values;
}

// Converts a WAV file with sox into raw values of the given sox type
// ("f32" or "s16").
Bytes SoxDecode(const std::string& wavPath, const char* rawType)
{
    std::string rawPath = wavPath + ".raw";
    OracleProcess::Run("sox " + wavPath + " -t " + rawType + " " + rawPath);
    Bytes raw = OracleProcess::ReadFile(rawPath);
    std::remove(rawPath.c_str());
    return raw;
}

TEST_F(WavTest, IntegerPcmMatchesPythonWave)
{
    // Python writes each file with its wave module and the frames it passed
    // to it beside the file; reading in the file's own format must give those
    // bytes back (8-bit comes back signed, the top bit flipped).
    const char* script = R"(
import sys, wave
path, width, channels, frames = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
data = bytes((i * 37 + (i >> 3) * 11 + 5) & 255 for i in range(frames * channels * width))
with wave.open(path, 'wb') as w:
    w.setnchannels(channels); w.setsampwidth(width); w.setframerate(22050); w.writeframes(data)
open(path + '.frames', 'wb').write(data)
print('ok')
)";
    struct Case { int width; int channels; SampleFormat format; };
    for (const Case& c : { Case{ 1, 1, SampleFormatS8 }, { 1, 2, SampleFormatS8 }, { 2, 1, SampleFormatS16 },
                           { 2, 2, SampleFormatS16 }, { 3, 1, SampleFormatS24 }, { 3, 3, SampleFormatS24 } }) {
        std::string path = OracleProcess::TempPath("pcm.wav");
        ASSERT_EQ(OracleProcess::RunPython("pcm.py", script,
                                           path + " " + std::to_string(c.width) + " " + std::to_string(c.channels) + " 3001"),
                  "ok\n");
        Bytes file = OracleProcess::ReadFile(path);
        Bytes expected = OracleProcess::ReadFile(path + ".frames");
        std::remove(path.c_str());
        std::remove((path + ".frames").c_str());
        if (c.width == 1)
            for (uint8_t& b : expected)
                b ^= 0x80;

        SoundSource source;
        ASSERT_TRUE(source.OpenSource(StreamOver(file))) << c.width << "x" << c.channels;
        EXPECT_EQ(source.GetRate(), 22050);
        EXPECT_EQ(source.GetChannels(), c.channels);
        bool ok = false;
        Bytes got = ReadAllFrames(source, c.channels, c.format, ok);
        EXPECT_TRUE(ok);
        EXPECT_TRUE(got == expected) << c.width << "x" << c.channels << ": " << got.size() << " bytes";
    }
}

TEST_F(WavTest, SoxFormatsMatchSoxDecoding)
{
    struct Case { const char* options; bool adpcm; };
    for (const Case& c : { Case{ "-c 1 -b 32 -e floating-point", false },
                           { "-c 3 -b 32 -e floating-point", false }, // extensible, float sub-format
                           { "-c 3 -b 24", false },                   // extensible, PCM sub-format
                           { "-c 2 -b 16", false },
                           { "-c 1 -e ima-adpcm", true },
                           { "-c 2 -e ima-adpcm", true } }) {
        std::string path = OracleProcess::TempPath("sox.wav");
        OracleProcess::Run(std::string("sox -n -r 11025 ") + c.options + " " + path +
                           " synth 0.37 sine 300-3000 vol 0.9");
        Bytes file = OracleProcess::ReadFile(path);
        ASSERT_FALSE(file.empty()) << c.options;
        Bytes expected = SoxDecode(path, c.adpcm ? "s16" : "f32");
        std::remove(path.c_str());
        ASSERT_FALSE(expected.empty()) << c.options;

        SoundSource source;
        ASSERT_TRUE(source.OpenSource(StreamOver(file))) << c.options;
        int32_t channels = source.GetChannels();
        bool ok = false;
        Bytes got = ReadAllFrames(source, channels, c.adpcm ? SampleFormatS16 : SampleFormatFloat, ok, 500);
        EXPECT_TRUE(ok) << c.options;
        ASSERT_EQ(got.size(), expected.size()) << c.options;
        if (!c.adpcm) {
            EXPECT_TRUE(got == expected) << c.options;
            continue;
        }
        // Our nibble rule adds (2n + 1) x step / 8 in one product where the
        // classic decoder sums shifted steps, so the two differ by a rounding
        // step now and then, far below the codec's own noise.
        std::vector<int16_t> ours = AsInt16(got), theirs = AsInt16(expected);
        double signal = 0, noise = 0;
        for (size_t i = 0; i < ours.size(); ++i) {
            signal += double(theirs[i]) * theirs[i];
            noise += double(ours[i] - theirs[i]) * (ours[i] - theirs[i]);
        }
        EXPECT_GT(10 * std::log10(signal / noise), 35.0) << c.options;
    }
}

TEST_F(WavTest, EightBitReadsAsSigned16)
{
    Bytes file = Riff({ { "fmt ", FormatBody(1, 1, 8000, 1, 8) }, { "data", { 0x80, 0xFF, 0x00 } } });
    SoundSource source;
    ASSERT_TRUE(source.OpenSource(StreamOver(file)));
    bool ok = false;
    std::vector<int16_t> values = AsInt16(ReadAllFrames(source, 1, SampleFormatS16, ok));
    EXPECT_TRUE(ok);
    EXPECT_EQ(values, (std::vector<int16_t>{ 0, 32512, -32768 }));
}

TEST_F(WavTest, SilenceChunkBetweenDataChunks)
{
    Bytes silence;
    PutLe32(silence, 1000);
    Bytes file = Riff({ { "fmt ", FormatBody(1, 2, 44100, 4, 16) },
                        { "data", Samples16({ 1, 2, 3, 4 }) },
                        { "slnt", silence },
                        { "data", Samples16({ 5, 6 }) } });
    SoundSource source;
    ASSERT_TRUE(source.OpenSource(StreamOver(file)));
    // One call, asked for more than there is, in float stereo.
    std::vector<float> out(2 * 1010, 7.0f);
    int32_t delivered = 0;
    ASSERT_TRUE(source.ReadSource(out.data(), 1010, 2, delivered, SampleFormatFloat));
    ASSERT_EQ(delivered, 1003);
    EXPECT_EQ(out[0], 1.0f / 32768);
    EXPECT_EQ(out[3], 4.0f / 32768);
    for (int i = 4; i < 4 + 2000; ++i)
        ASSERT_EQ(out[size_t(i)], 0.0f) << i;
    EXPECT_EQ(out[2004], 5.0f / 32768);
    EXPECT_EQ(out[2005], 6.0f / 32768);
    EXPECT_EQ(out[2006], 7.0f);
}

TEST_F(WavTest, OddChunksSkipTheirPadByteOnlyWhereMoreFollows)
{
    Bytes list = { 'I', 'N', 'F', 'O', 'x' };
    Bytes oddSilence;
    PutLe32(oddSilence, 2);
    oddSilence.push_back(9);
    Bytes fmt17 = FormatBody(1, 1, 8000, 2, 16);
    fmt17.push_back(0);
    struct Case { const char* name; Bytes file; std::vector<int16_t> expected; };
    const Case cases[] = {
        { "odd LIST before fmt and data",
          Riff({ { "LIST", list }, { "fmt ", FormatBody(1, 1, 8000, 2, 16) }, { "LIST", list },
                 { "data", Samples16({ 10, -10 }) } }),
          { 10, -10 } },
        { "odd fmt chunk", Riff({ { "fmt ", fmt17 }, { "data", Samples16({ 3 }) } }), { 3 } },
        { "odd slnt chunk",
          Riff({ { "fmt ", FormatBody(1, 1, 8000, 2, 16) }, { "slnt", oddSilence }, { "data", Samples16({ 4 }) } }),
          { 0, 0, 4 } },
        // An odd 8-bit data chunk is padded before the next chunk...
        { "odd data then more",
          Riff({ { "fmt ", FormatBody(1, 1, 8000, 1, 8) }, { "data", { 0x81 } }, { "LIST", list },
                 { "data", { 0x7F } } }),
          { 256, -256 } },
        // ... and a file that ends in an odd chunk has no pad at all.
        { "odd data at the end",
          Riff({ { "fmt ", FormatBody(1, 1, 8000, 1, 8) }, { "data", { 0x82, 0x83, 0x84 } } }, false),
          { 512, 768, 1024 } },
    };
    for (const Case& c : cases) {
        SoundSource source;
        ASSERT_TRUE(source.OpenSource(StreamOver(c.file))) << c.name;
        bool ok = false;
        EXPECT_EQ(AsInt16(ReadAllFrames(source, 1, SampleFormatS16, ok)), c.expected) << c.name;
        EXPECT_TRUE(ok) << c.name;
    }
}

Bytes ExtensibleFormat(uint16_t channels, uint16_t bits, const uint8_t guid[16], uint16_t extraSize = 22)
{
    Bytes b = FormatBody(0xFFFE, channels, 8000, uint16_t(channels * bits / 8), bits);
    PutLe16(b, extraSize);
    PutLe16(b, bits);   // valid bits
    PutLe32(b, 0x3);    // channel mask
    b.insert(b.end(), guid, guid + 16);
    b.resize(18 + extraSize, 0);
    return b;
}

TEST_F(WavTest, ExtensibleSubFormatDecides)
{
    uint8_t guid[16] = { 3, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };
    Bytes data(8);
    float values[2] = { 0.25f, -0.5f };
    std::memcpy(data.data(), values, 8);

    SoundSource source;
    ASSERT_TRUE(source.OpenSource(StreamOver(Riff({ { "fmt ", ExtensibleFormat(1, 32, guid, 24) }, { "data", data } }))));
    EXPECT_EQ(source.GetWaveFormat().formatTag, 3);
    bool ok = false;
    EXPECT_EQ(AsInt16(ReadAllFrames(source, 1, SampleFormatS16, ok)), (std::vector<int16_t>{ 8192, -16384 }));

    for (int corrupt : { 0, 1, 15 }) {
        uint8_t other[16];
        std::memcpy(other, guid, 16);
        other[corrupt] ^= corrupt == 0 ? 0x7 : 0x1;
        EXPECT_FALSE(source.OpenSource(StreamOver(Riff({ { "fmt ", ExtensibleFormat(1, 32, other) }, { "data", data } }))))
            << corrupt;
    }
    EXPECT_FALSE(source.OpenSource(StreamOver(Riff({ { "fmt ", ExtensibleFormat(1, 32, guid, 20) }, { "data", data } }))));
}

TEST_F(WavTest, RefusesFormatsAndHeadersItCannotRead)
{
    Bytes fmt15 = FormatBody(1, 1, 8000, 2, 16);
    fmt15.pop_back();
    Bytes extraTooBig = FormatBody(1, 1, 8000, 2, 16);
    PutLe16(extraTooBig, 4);
    Bytes notWave = Riff({ { "fmt ", FormatBody(1, 1, 8000, 2, 16) } });
    notWave[8] = 'X';
    Bytes riffSize4 = Riff({ { "fmt ", FormatBody(1, 1, 8000, 2, 16) } });
    riffSize4[4] = 4;
    riffSize4[5] = 0;
    struct Case { const char* name; Bytes fmt; };
    const Case cases[] = {
        { "tag 19", FormatBody(19, 1, 8000, 1, 8) },
        { "12-bit PCM", FormatBody(1, 1, 8000, 2, 12) },
        { "32-bit PCM", FormatBody(1, 1, 8000, 4, 32) },
        { "64-bit float", FormatBody(3, 1, 8000, 8, 64) },
        { "3-bit ADPCM", FormatBody(17, 1, 8000, 36, 3) },
        { "rate 0", FormatBody(1, 1, 0, 2, 16) },
        { "channels 0", FormatBody(1, 0, 8000, 2, 16) },
        { "bits 0", FormatBody(1, 1, 8000, 2, 0) },
        { "rate beyond 31 bits", FormatBody(1, 1, 0x80000000u, 2, 16) },
        { "256 channels", FormatBody(1, 256, 8000, 512, 16) },
        { "ADPCM align below the headers", FormatBody(17, 2, 8000, 7, 4) },
        { "ADPCM align not whole words", FormatBody(17, 1, 8000, 38, 4) },
        { "ADPCM align 0", FormatBody(17, 1, 8000, 0, 4) },
        { "fmt of 15 bytes", fmt15 },
        { "extra size beyond the chunk", extraTooBig },
    };
    SoundSource source;
    for (const Case& c : cases)
        EXPECT_FALSE(source.OpenSource(StreamOver(Riff({ { "fmt ", c.fmt }, { "data", Bytes(64) } })))) << c.name;
    EXPECT_FALSE(source.OpenSource(StreamOver(notWave)));
    EXPECT_FALSE(source.OpenSource(StreamOver(riffSize4)));
    EXPECT_FALSE(source.OpenSource(StreamOver(Riff({ { "LIST", Bytes(4) } }))));  // no fmt chunk
    EXPECT_FALSE(source.OpenSource(StreamOver(Bytes{ 'R', 'I', 'F', 'F' })));
    EXPECT_FALSE(source.IsOpen());
}

TEST_F(WavTest, PcmIgnoresTheBlockAlignField)
{
    // A block align of 0 (or any other wrong value) does not change the frame
    // size, which follows from the channels and the sample width.
    for (uint16_t align : { 0, 3, 65535 }) {
        SoundSource source;
        ASSERT_TRUE(source.OpenSource(
            StreamOver(Riff({ { "fmt ", FormatBody(1, 2, 8000, align, 16) }, { "data", Samples16({ 1, 2, 3, 4 }) } }))));
        bool ok = false;
        EXPECT_EQ(AsInt16(ReadAllFrames(source, 1, SampleFormatS16, ok)), (std::vector<int16_t>{ 1, 3 })) << align;
        EXPECT_TRUE(ok);
    }
}

TEST_F(WavTest, AdpcmBlocksOfAlign36GiveSixtyFiveFrames)
{
    // Two mono blocks: header {predictor 1000, index 10}, then 32 bytes of
    // nibbles. Nibble 0 adds step/8 (index falls), nibble 4 adds 9/8 step.
    Bytes data;
    for (int block = 0; block < 2; ++block) {
        PutLe16(data, 1000);
        data.push_back(10);
        data.push_back(0);
        for (int i = 0; i < 32; ++i)
            data.push_back(block == 0 ? 0x00 : 0x44);
    }
    Bytes fmt = FormatBody(17, 1, 8000, 36, 4);
    PutLe16(fmt, 2);
    PutLe16(fmt, 65);
    SoundSource source;
    ASSERT_TRUE(source.OpenSource(StreamOver(Riff({ { "fmt ", fmt }, { "data", data } }))));
    bool ok = false;
    std::vector<int16_t> values = AsInt16(ReadAllFrames(source, 1, SampleFormatS16, ok, 40));
    EXPECT_TRUE(ok);
    ASSERT_EQ(values.size(), 130u);
    // Index 10 is step 19.
    EXPECT_EQ(values[0], 1000);
    EXPECT_EQ(values[1], 1000 + ((1 * 19) >> 3));
    EXPECT_EQ(values[65], 1000); // block 1 starts from its own header
    EXPECT_EQ(values[66], 1000 + ((9 * 19) >> 3));
    // Block 0 falls to index 0 (step 7, which adds nothing) after adding
    // 19, 17, 16, 14, 13, 12, 11, 10, 9 and 8, each shifted right by 3.
    EXPECT_EQ(values[64], 1013);
    // Block 1 keeps climbing and clamps.
    EXPECT_EQ(values[129], 32767);
}

TEST_F(WavTest, AdpcmWordsThatMissAChannelDecodeToNothing)
{
    // Stereo blocks of 12 bytes: the headers and one word of channel 0 with
    // none for channel 1; each block gives its header frame only.
    Bytes data;
    for (int block = 0; block < 3; ++block) {
        PutLe16(data, uint16_t(100 * block));
        PutLe16(data, 0);
        PutLe16(data, uint16_t(-100 * block));
        PutLe16(data, 0);
        PutLe32(data, 0x77777777);
    }
    SoundSource source;
    ASSERT_TRUE(source.OpenSource(StreamOver(Riff({ { "fmt ", FormatBody(17, 2, 8000, 12, 4) }, { "data", data } }))));
    bool ok = false;
    EXPECT_EQ(AsInt16(ReadAllFrames(source, 2, SampleFormatS16, ok)),
              (std::vector<int16_t>{ 0, 0, 100, -100, 200, -200 }));
    EXPECT_TRUE(ok);
}

TEST_F(WavTest, ReadArgumentsAndRewind)
{
    Bytes file = Riff({ { "fmt ", FormatBody(1, 2, 8000, 4, 16) }, { "data", Samples16({ 1, 2, 3, 4, 5, 6 }) } });
    SoundSource source;
    int16_t out[8] = {};
    int32_t delivered = 9;
    EXPECT_FALSE(source.ReadSource(out, 1, 2, delivered, SampleFormatS16)); // nothing open
    EXPECT_EQ(delivered, 0);
    ASSERT_TRUE(source.OpenSource(StreamOver(file)));
    EXPECT_FALSE(source.ReadSource(out, -1, 2, delivered, SampleFormatS16));
    EXPECT_FALSE(source.ReadSource(out, 1, 0, delivered, SampleFormatS16));
    EXPECT_FALSE(source.ReadSource(nullptr, 1, 2, delivered, SampleFormatS16));
    EXPECT_TRUE(source.ReadSource(nullptr, 0, 2, delivered, SampleFormatS16));
    EXPECT_EQ(delivered, 0);

    // Stereo to mono keeps the left channel; after a rewind mono to four
    // channels gives left then silence.
    ASSERT_TRUE(source.ReadSource(out, 2, 1, delivered, SampleFormatS16));
    EXPECT_EQ(delivered, 2);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 3);
    ASSERT_TRUE(source.RewindSource());
    ASSERT_TRUE(source.ReadSource(out, 2, 4, delivered, SampleFormatS16));
    EXPECT_EQ(delivered, 2);
    EXPECT_EQ((std::vector<int16_t>(out, out + 8)), (std::vector<int16_t>{ 1, 2, 0, 0, 3, 4, 0, 0 }));
    ASSERT_TRUE(source.ReadSource(out, 2, 2, delivered, SampleFormatS16));
    EXPECT_EQ(delivered, 1);
    EXPECT_EQ(out[0], 5);
    ASSERT_TRUE(source.ReadSource(out, 2, 2, delivered, SampleFormatS16));
    EXPECT_EQ(delivered, 0);
    EXPECT_TRUE(source.CloseSource());
    EXPECT_FALSE(source.RewindSource());
}

// Reads until the end, a failure or a million frames (a damaged silence
// count may ask for billions of silent frames, which is no fault).
void Drain(SoundSource& source, int32_t channels, SampleFormat format)
{
    std::vector<uint8_t> buffer(size_t(4096) * channels * 4);
    for (int32_t total = 0; total < (1 << 20);) {
        int32_t delivered = 0;
        if (!source.ReadSource(buffer.data(), 4096, channels, delivered, format) || delivered < 4096)
            return;
        total += delivered;
    }
}

TEST_F(WavTest, DamagedFilesFailWithoutCrashingOrHanging)
{
    // Every truncation and many single-byte changes of a few valid files:
    // opening and reading to the end must come back, true or false.
    std::string path = OracleProcess::TempPath("damaged.wav");
    OracleProcess::Run("sox -n -r 8000 -c 2 -e ima-adpcm " + path + " synth 0.05 sine 440");
    Bytes adpcm = OracleProcess::ReadFile(path);
    std::remove(path.c_str());
    ASSERT_FALSE(adpcm.empty());
    Bytes silence;
    PutLe32(silence, 300);
    Bytes pcm = Riff({ { "LIST", { 1, 2, 3 } }, { "fmt ", FormatBody(1, 2, 8000, 4, 16) },
                       { "data", Samples16({ 1, 2, 3, 4, 5, 6 }) }, { "slnt", silence },
                       { "data", Samples16({ 7, 8 }) } });
    uint32_t seed = 12345;
    for (const Bytes& original : { pcm, adpcm }) {
        for (size_t length = 0; length < original.size(); length += 1 + length / 64) {
            Bytes cut(original.begin(), original.begin() + ptrdiff_t(length));
            SoundSource source;
            if (source.OpenSource(StreamOver(cut)))
                Drain(source, 2, SampleFormatS16);
        }
        for (int trial = 0; trial < 3000; ++trial) {
            Bytes damaged = original;
            for (int k = 0; k < 1 + trial % 3; ++k) {
                seed = seed * 1103515245u + 12345u;
                size_t at = (seed >> 8) % (trial % 2 ? 64 : damaged.size());
                seed = seed * 1103515245u + 12345u;
                damaged[at] = uint8_t(seed >> 16);
            }
            SoundSource source;
            if (source.OpenSource(StreamOver(damaged)))
                Drain(source, 3, SampleFormatFloat);
        }
    }
}

// A memory stream that counts its writes and can be told to fail them.
class CountingStream : public MemoryStream {
public:
    bool Write(const void* buffer, int32_t size, int32_t& written) override
    {
        ++writes;
        if (failAfterBytes >= 0 && Tell() + size > failAfterBytes) {
            written = 0;
            return false;
        }
        return MemoryStream::Write(buffer, size, written);
    }
    int32_t writes = 0;
    int64_t failAfterBytes = -1;
};

Bytes StreamBytes(MemoryStream& stream)
{
    return Bytes(stream.GetData(), stream.GetData() + stream.DataSize());
}

TEST_F(WavTest, WritesFloatsToSixteenBitInPieces)
{
    RefPtr<CountingStream> out(new CountingStream);
    SoundSource writer;
    ASSERT_TRUE(writer.OpenWrite(out.Get(), SampleFormatS16, 32000, 2, 1));
    EXPECT_EQ(out->writes, 1);
    std::vector<float> frames(2 * 10000);
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i] = float(int(i % 2001) - 1000) / 1000.0f;
    int32_t written = 0;
    ASSERT_TRUE(writer.WriteSource(frames.data(), 10000, 2, written, SampleFormatFloat));
    EXPECT_EQ(written, 10000);
    EXPECT_EQ(out->writes, 1 + 5); // 8192 / 4 = 2048 frames a piece
    EXPECT_EQ(writer.GetFramesWritten(), 10000);
    ASSERT_TRUE(writer.CloseSource());

    // Python's wave module reads the result: 40000 data bytes, the values
    // rounded half away from zero.
    std::string path = OracleProcess::TempPath("written.wav");
    Bytes file = StreamBytes(*out);
    ASSERT_TRUE(OracleProcess::WriteFile(path, file.data(), file.size()));
    std::string report = OracleProcess::RunPython("readback.py", R"(
import sys, wave, struct
with wave.open(sys.argv[1], 'rb') as w:
    data = w.readframes(w.getnframes())
    print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes(), len(data))
    v = struct.unpack('<%dh' % (len(data) // 2), data)
    print(v[0], v[1], v[1000], v[1001], v[2000])
)", path);
    std::remove(path.c_str());
    // Values: i % 2001 - 1000 over 1000, times 32768: -1000 -> -32768,
    // 0 -> 0, 1000 -> 32767 (clamped), -999 -> -32735.232 -> -32735.
    EXPECT_EQ(report, "2 2 32000 10000 40000\n-32768 -32735 0 33 32767\n");
    uint32_t dataSize;
    std::memcpy(&dataSize, &file[40], 4);
    EXPECT_EQ(dataSize, 40000u);
}

TEST_F(WavTest, WritesEightBitAsUnsigned)
{
    RefPtr<MemoryStream> out(new MemoryStream);
    SoundSource writer;
    ASSERT_TRUE(writer.OpenWrite(out.Get(), SampleFormatS8, 8000, 1, 1));
    const int8_t values[3] = { 0, -128, 127 };
    int32_t written = 0;
    ASSERT_TRUE(writer.WriteSource(values, 3, 1, written, SampleFormatS8));
    ASSERT_TRUE(writer.CloseSource());
    Bytes file = StreamBytes(*out);
    ASSERT_EQ(file.size(), 47u);
    EXPECT_EQ(file[44], 0x80);
    EXPECT_EQ(file[45], 0x00);
    EXPECT_EQ(file[46], 0xFF);

    // The odd data chunk ends the file without a pad, and reads back.
    SoundSource reader;
    ASSERT_TRUE(reader.OpenSource(StreamOver(file)));
    bool ok = false;
    Bytes back = ReadAllFrames(reader, 1, SampleFormatS8, ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(back, (Bytes{ 0x00, 0x80, 0x7F }));
}

TEST_F(WavTest, WrittenFilesReadBackThroughSox)
{
    // Each format is written from 16-bit stereo input and decoded by sox to
    // float; the header fields must be what sox expects.
    std::vector<int16_t> input;
    for (int i = 0; i < 3000; ++i) {
        input.push_back(int16_t((i * 97) % 65536 - 32768));
        input.push_back(int16_t(-i * 5));
    }
    struct Case { SampleFormat format; int32_t kind; int32_t channels; };
    for (const Case& c : { Case{ SampleFormatS16, 1, 2 }, { SampleFormatS24, 1, 2 }, { SampleFormatFloat, 3, 2 },
                           { SampleFormatS16, 1, 1 } }) {
        RefPtr<MemoryStream> out(new MemoryStream);
        SoundSource writer;
        ASSERT_TRUE(writer.OpenWrite(out.Get(), c.format, 48000, c.channels, c.kind));
        int32_t written = 0;
        ASSERT_TRUE(writer.WriteSource(input.data(), 3000, 2, written, SampleFormatS16));
        ASSERT_TRUE(writer.CloseSource());
        std::string path = OracleProcess::TempPath("sox_written.wav");
        Bytes file = StreamBytes(*out);
        ASSERT_TRUE(OracleProcess::WriteFile(path, file.data(), file.size()));
        std::string info = OracleProcess::Run("soxi -r " + path) + OracleProcess::Run("soxi -c " + path) +
                           OracleProcess::Run("soxi -s " + path);
        EXPECT_EQ(info, "48000\n" + std::to_string(c.channels) + "\n3000\n") << c.format;
        Bytes decoded = SoxDecode(path, "f32");
        std::remove(path.c_str());
        ASSERT_EQ(decoded.size(), size_t(3000) * c.channels * 4) << c.format;
        std::vector<float> values(decoded.size() / 4);
        std::memcpy(values.data(), decoded.data(), decoded.size());
        for (int i = 0; i < 3000; ++i)
            for (int ch = 0; ch < c.channels; ++ch)
                ASSERT_EQ(values[size_t(i * c.channels + ch)], float(input[size_t(i * 2 + ch)]) / 32768.0f)
                    << c.format << " frame " << i;
    }
}

TEST_F(WavTest, WriteRefusesBadArgumentsAndOversizedData)
{
    RefPtr<CountingStream> out(new CountingStream);
    SoundSource writer;
    int16_t frame[2] = {};
    int32_t written = 5;
    EXPECT_FALSE(writer.WriteSource(frame, 1, 2, written, SampleFormatS16)); // not open
    EXPECT_EQ(written, 0);
    EXPECT_FALSE(writer.OpenWrite(out.Get(), SampleFormatU8, 8000, 1, 1));
    EXPECT_FALSE(writer.OpenWrite(out.Get(), SampleFormatS16, 8000, 1, 2));
    EXPECT_FALSE(writer.OpenWrite(out.Get(), SampleFormatS16, 0, 1, 1));
    EXPECT_FALSE(writer.OpenWrite(out.Get(), SampleFormatS16, 8000, 0, 1));
    EXPECT_FALSE(writer.OpenWrite(out.Get(), SampleFormatS16, 8000, 256, 1));
    EXPECT_FALSE(writer.OpenWrite(out.Get(), SampleFormatImaAdpcm, 8000, 1, 1));
    EXPECT_FALSE(writer.OpenWrite(out.Get(), SampleFormatFloat, 0x7FFFFFFF, 2, 3)); // bytes per second overflow
    EXPECT_EQ(out->writes, 0);

    ASSERT_TRUE(writer.OpenWrite(out.Get(), SampleFormatFloat, 8000, 2, 3));
    EXPECT_FALSE(writer.WriteSource(frame, -1, 2, written, SampleFormatS16));
    EXPECT_FALSE(writer.WriteSource(frame, 1, 0, written, SampleFormatS16));
    EXPECT_FALSE(writer.WriteSource(nullptr, 1, 2, written, SampleFormatS16));
    EXPECT_TRUE(writer.WriteSource(nullptr, 0, 2, written, SampleFormatS16));
    // 2^29 float stereo frames are 4 GiB of data: more than the header's
    // 32-bit sizes hold, refused before anything is read or written.
    int32_t writesBefore = out->writes;
    EXPECT_FALSE(writer.WriteSource(frame, 1 << 29, 2, written, SampleFormatS16));
    EXPECT_EQ(written, 0);
    EXPECT_EQ(out->writes, writesBefore);
    EXPECT_EQ(writer.GetFramesWritten(), 0);
    EXPECT_TRUE(writer.WriteSource(frame, 1, 2, written, SampleFormatS16));
    EXPECT_EQ(written, 1);
    EXPECT_TRUE(writer.CloseSource());
    EXPECT_EQ(out->DataSize(), 44 + 8);
}

TEST_F(WavTest, FailedWritesAreReported)
{
    std::vector<int16_t> input(2 * 5000, 100);
    RefPtr<CountingStream> out(new CountingStream);
    SoundSource writer;
    ASSERT_TRUE(writer.OpenWrite(out.Get(), SampleFormatFloat, 8000, 2, 3));
    out->failAfterBytes = 44 + 8192 * 2 + 100; // the third piece fails
    int32_t written = 0;
    EXPECT_FALSE(writer.WriteSource(input.data(), 5000, 2, written, SampleFormatS16));
    EXPECT_EQ(written, 2048);
    EXPECT_EQ(writer.GetFramesWritten(), 2048);

    // The same file's own format goes in one write, which fails whole.
    RefPtr<CountingStream> direct(new CountingStream);
    ASSERT_TRUE(writer.OpenWrite(direct.Get(), SampleFormatS16, 8000, 2, 1));
    direct->failAfterBytes = 100;
    EXPECT_FALSE(writer.WriteSource(input.data(), 5000, 2, written, SampleFormatS16));
    EXPECT_EQ(written, 0);
    // Closing rewrites the header, which still fits: true.
    EXPECT_TRUE(writer.CloseSource());

    RefPtr<CountingStream> noHeader(new CountingStream);
    noHeader->failAfterBytes = 10;
    EXPECT_FALSE(writer.OpenWrite(noHeader.Get(), SampleFormatS16, 8000, 2, 1));
    EXPECT_FALSE(writer.IsWriteMode());
}

} // namespace
