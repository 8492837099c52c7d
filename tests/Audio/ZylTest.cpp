// The .zyl codec: the transform against its defining sums, files decoded
// against an independent decoder written in Python from the format's
// definition (every flag combination), frame and sample counts, the
// encoder's rules, determinism across worker counts, and hostile files.
#include "Audio/Fft.h"
#include "Audio/Mdct.h"
#include "Audio/ZylFile.h"
#include "Core/Base/Half.h"
#include "Core/Compress/CompressedStream.h"
#include "Core/Compress/Inflate.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Threads/JobSystem.h"
#include "tests/Support/PythonOracle.h"
#include "tests/Support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Defaults that most tests change in only a field or two. The sample vector handed to Encode must
// be interleaved with this same channel count, because Encode derives the frame count from it.
struct EncodeSettings {
    int32_t channels = 2;
    int32_t rate = 44100;
    int32_t bits = 6;
    int32_t window = 512;
    float offset = 0.0f;
    int32_t level = 10;
};

// A test signal: a few tones and a little noise, different per channel.
std::vector<int16_t> MakeSignal(int32_t frames, int32_t channels, uint32_t seed = 1)
{
    // A fixed seed gives the same signal on each call within a build, which the byte comparisons
    // between two encodes rely on.
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> noise(-0.02f, 0.02f);
    std::vector<int16_t> samples(size_t(frames) * channels);
    for (int32_t i = 0; i < frames; ++i)
        for (int32_t c = 0; c < channels; ++c) {
            // Time is based on 44100 Hz whatever rate the encoder is given, so a test that sets
            // rate to 22050 only changes the header value, not these samples.
            float t = float(i) / 44100.0f;
            // The peak cannot exceed 0.4 + 0.2 + 0.02 = 0.62, about 20316 after scaling, so the
            // cast to int16_t never overflows. The tone rises by 110 Hz per channel, and each
            // channel draws its own noise value.
            float v = 0.4f * std::sin(2.0f * float(M_PI) * (440.0f + 110.0f * c) * t) +
                      0.2f * std::sin(2.0f * float(M_PI) * 3000.0f * t) + noise(random);
            samples[size_t(i) * channels + c] = int16_t(std::lround(v * 32767.0f));
        }
    return samples;
}

// Copies the bytes out, so the result stays valid after the stream is released.
Bytes StreamBytes(MemoryStream* stream)
{
    const uint8_t* data = stream->GetData();
    return Bytes(data, data + stream->GetSize());
}

// Runs a whole encode in memory: open, one Write, Close, then copy the stream. The checks are
// EXPECT and not ASSERT because gtest's ASSERT macros can only be used in functions that return
// void.
Bytes Encode(const std::vector<int16_t>& samples, const EncodeSettings& s)
{
    RefPtr<MemoryStream> out = new MemoryStream();
    RefPtr<ZylFile> zyl = new ZylFile(s.level);
    EXPECT_TRUE(zyl->OpenWrite(out.Get(), SampleFormatS16, s.rate, s.channels, s.bits, s.window, s.offset));
    // Counts frames, not values: 88200 stereo values are 44100 frames.
    int32_t frames = int32_t(samples.size() / size_t(s.channels));
    int32_t written = 0;
    EXPECT_TRUE(zyl->Write(samples.data(), frames, s.channels, written, SampleFormatS16));
    EXPECT_EQ(written, frames);
    // Close has to come before the bytes are taken. The header holds frame and sample counts that
    // OpenWrite is never told, and the zlib stream needs its end.
    EXPECT_TRUE(zyl->Close());
    return StreamBytes(out.Get());
}

// Decodes everything in the format, reading `chunk` frames per call.
template<class T>
std::vector<T> Decode(const Bytes& file, int32_t channels, SampleFormat format, int32_t chunk = 1000)
{
    // Here channels is the layout wanted in the output and may differ from the file's own count;
    // the channel mapping and damage tests make use of that.
    RefPtr<Stream> in = new MemoryStream(file.data(), int32_t(file.size()));
    RefPtr<ZylFile> zyl = new ZylFile(10);
    std::vector<T> out;
    // A refused file gives an empty vector without a test failure, so callers that expect sound
    // must check the size themselves. The damage tests depend on this quiet return.
    if (!zyl->OpenRead(in))
        return out;
    // Elements of T per sample value (bytes for 24-bit output into uint8_t).
    size_t perValue = size_t(SampleFormatBytes(format)) / sizeof(T);
    // Sized in elements of T. For 24-bit output into uint8_t, perValue is 3 / 1 = 3, so 100 stereo
    // frames take 600 elements; for float it is 4 / 4 = 1.
    std::vector<T> buffer(size_t(chunk) * channels * perValue);
    int32_t got = 0;
    // The loop ends on a failed Read as well as on a Read that delivers nothing, so a damaged
    // payload yields whatever was decoded before it. Only the got frames are appended, not the
    // whole buffer.
    while (zyl->Read(buffer.data(), chunk, channels, got, format) && got > 0)
        out.insert(out.end(), buffer.begin(), buffer.begin() + size_t(got) * channels * perValue);
    return out;
}

// zlib streams for fixtures and checks, through Core's coder (the Python
// decoder checks the payloads with Python's zlib).
Bytes Inflated(const Bytes& file)
{
    // The payload starts straight after the 32-byte header. The file must be at least that long,
    // or the size subtraction wraps around.
    RefPtr<Stream> in = new MemoryStream(file.data() + 32, int32_t(file.size() - 32));
    RefPtr<InflateStream> inflate = new InflateStream(in.Get(), Inflate::kFormatZlib, false);
    Array<uint8_t> bytes;
    EXPECT_TRUE(inflate->ReadAll(bytes, 0, INT32_MAX));
    // Getting bytes is not enough: this also checks that the zlib stream came to its proper end.
    EXPECT_TRUE(inflate->GetInflate().IsFinished());
    return Bytes(bytes.begin(), bytes.end());
}

// Makes a payload for the hand-built files. As in Encode, the stream is closed before its bytes
// are copied, so that the end of the zlib data is included.
Bytes Compressed(const Bytes& data)
{
    RefPtr<MemoryStream> out = new MemoryStream();
    RefPtr<DeflateStream> deflate = new DeflateStream(out.Get(), 3, 9);
    int32_t written = 0;
    EXPECT_TRUE(deflate->Write(data.data(), int32_t(data.size()), written));
    EXPECT_TRUE(deflate->Close());
    return StreamBytes(out.Get());
}

uint32_t U32(const Bytes& b, size_t at)
{
    // Little-endian. Each byte is widened to uint32_t before the shift, since a byte of 0x80 or
    // more shifted left by 24 would not fit a signed int.
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

uint16_t U16(const Bytes& b, size_t at)
{
    // The bytes are promoted to int, and the largest result, 0xFFFF, fits the cast back.
    return uint16_t(b[at] | b[at + 1] << 8);
}

// Signal-to-noise ratio in dB over the interleaved values of both channels together. decoded must
// be at least as long as reference, so callers compare the sizes first.
double Snr(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded)
{
    double signal = 0.0;
    double noise = 0.0;
    for (size_t i = 0; i < reference.size(); ++i) {
        signal += double(reference[i]) * reference[i];
        double e = double(reference[i]) - decoded[i];
        noise += e * e;
    }
    return 10.0 * std::log10(signal / (noise > 0.0 ? noise : 1e-30));
}

// ---------------------------------------------------------------------------
// Transform

TEST(ZylTransform, FftMatchesTheDiscreteFourierTransform)
{
    // Size 1 is the edge case where the transform must return its input. The reference below costs
    // m * m steps, about 4.2 million for 2048.
    for (int32_t m : { 1, 2, 4, 8, 64, 1024, 2048 }) {
        std::vector<FftComplex> x(m);
        for (int32_t i = 0; i < m; ++i)
            x[i] = FftComplex{ std::sin(i * 0.7f) + 0.1f * i / m, std::cos(i * 1.3f) };
        std::vector<FftComplex> y = x;
        Fft fft(m);
        fft.Transform(y.data());
        double worst = 0.0;
        for (int32_t k = 0; k < m; ++k) {
            double re = 0.0;
            double im = 0.0;
            for (int32_t n = 0; n < m; ++n) {
                // The minus sign makes this the forward transform, and no 1/m factor is applied.
                // The two lines below are the complex product of x[n] with cos(a) + i sin(a).
                double a = -2.0 * M_PI * double(n) * k / m;
                re += x[n].re * std::cos(a) - x[n].im * std::sin(a);
                im += x[n].re * std::sin(a) + x[n].im * std::cos(a);
            }
            worst = std::fmax(worst, std::fmax(std::fabs(re - y[k].re), std::fabs(im - y[k].im)));
        }
        // The allowed error grows with the size, as more float terms are summed: about 3e-6 for m
        // = 1 and 0.0041 for m = 2048.
        EXPECT_LT(worst, 2e-6 * m + 1e-6) << m;
    }
}

// Checks both directions against direct cosine sums. The inverse sum starts from the coefficients
// that Forward really produced, so a small error there does not count against Inverse as well.
TEST(ZylTransform, MdctMatchesItsDefinitionAndRebuildsTheInput)
{
    for (int32_t length : { 4, 8, 32, 1024 }) {
        // A block of length samples gives half as many coefficients, so length is 2N and n is N.
        int32_t n = length / 2;
        std::vector<float> window(length);
        for (int32_t i = 0; i < length; ++i) {
            // The window satisfies w[i]^2 + w[i + n]^2 = 1, because moving by n swaps sine and
            // cosine in the inner term. Windowing in both directions therefore lets overlapped
            // halves add up to the input.
            float s = std::sin(float(M_PI) * (i + 0.5f) / length);
            window[i] = std::sin(float(M_PI) / 2.0f * s * s);
        }
        for (bool normalized : { true, false }) {
            // Both scalings have the same product, sf * si = 1/n: 2/n * 0.5 in the normalized case
            // and 1 * 1/n in the other. They differ only in how large the coefficients are between
            // the two steps.
            float sf = normalized ? 2.0f / n : 1.0f;
            float si = normalized ? 0.5f : 1.0f / n;
            RefPtr<Mdct> mdct = new Mdct(length, sf, si, window.data());
            std::vector<float> x(length);
            for (int32_t i = 0; i < length; ++i)
                x[i] = std::sin(i * 0.37f) + 0.3f * std::cos(i * 1.7f);
            std::vector<float> coefficients(n);
            std::vector<float> y(length);
            mdct->Forward(x.data(), coefficients.data());
            mdct->Inverse(coefficients.data(), y.data());
            // Without normalization the coefficients grow with n, so the tolerance grows too: for
            // length 1024 it is 2e-5 * 512, about 0.01.
            double scale = normalized ? 1.0 : n;
            for (int32_t k = 0; k < n; ++k) {
                double sum = 0.0;
                for (int32_t i = 0; i < length; ++i)
                    sum += window[i] * x[i] * std::cos(M_PI / n * (i + 0.5 + n / 2.0) * (k + 0.5));
                EXPECT_NEAR(coefficients[k], sf * sum, 2e-5 * scale) << length << " k " << k;
            }
            for (int32_t i = 0; i < length; ++i) {
                double sum = 0.0;
                for (int32_t k = 0; k < n; ++k)
                    sum += coefficients[k] * std::cos(M_PI / n * (i + 0.5 + n / 2.0) * (k + 0.5));
                // The inverse applies the window a second time and carries a factor 2 on top of
                // si. Its output is one block before overlap-add, so it is compared with this sum
                // and not with x.
                EXPECT_NEAR(y[i], 2.0 * si * window[i] * sum, 2e-5) << length << " n " << i;
            }
        }
    }
    // The defaults: forward 1, inverse 2/L, window all 1.
    RefPtr<Mdct> plain = new Mdct(16, -1.0f, -1.0f, nullptr);
    // The negative scales and the null window are what select the defaults. For length 16 the
    // inverse scale is 0.125, which is 1/n with n = 8, as in the unnormalized case above.
    EXPECT_EQ(plain->forwardScale, 1.0f);
    EXPECT_EQ(plain->inverseScale, 2.0f / 16.0f);
    EXPECT_EQ(plain->window[7], 1.0f);
}

// ---------------------------------------------------------------------------
// Python decoder written from the format definition: double precision,
// direct sums, no shared code. Prints, per file, the decoded interleaved
// samples.
const char* const kPythonDecoder = R"(
import math, struct, sys, zlib
def levels(bits, flags, P):
    b = 2 ** (bits - 1)
    D = b - 1 if flags & 8 else b - 0.5
    t = []
    for i in range(2 * b):
        m = abs(i - b) / D
        v = m ** (1.0 / P) if m > 0 else 0.0
        t.append(-v if i < b else v)
    return t
def decode(data):
    magic, ver, flags, rate, ch, bits, N, fc, n2, power, sc = struct.unpack('<4sHHIBBHIHHQ', data[:32])
    payload = zlib.decompressobj().decompress(data[32:])
    P = power / 65536.0 if power else 0.2
    b = 2 ** (bits - 1)
    hdr = levels(bits, flags, P)
    vs, vf = (2, '<e') if flags & 16 else (4, '<f')
    d = 1 if flags & 4 else 0
    si = 0.5 if flags & 1 else 1.0 / N
    w = [math.sin(math.pi / 2 * math.sin(math.pi * (n + 0.5) / (2 * N)) ** 2) for n in range(2 * N)]
    C = [[math.cos(math.pi / N * (n + 0.5 + N / 2) * (k + 0.5)) for k in range(N)] for n in range(2 * N)]
    prev = [[0.0] * N for c in range(ch)]
    out = []
    pos = 0
    first = fc != 0
    while True:
        blocks = []
        for c in range(ch):
            need = vs * (1 + (1 if flags & 32 else 0) + d) + N - d
            if pos + need > len(payload):
                blocks = None
                break
            scale = struct.unpack_from(vf, payload, pos)[0]; pos += vs
            table = hdr
            if flags & 32:
                table = levels(bits, flags, struct.unpack_from(vf, payload, pos)[0]); pos += vs
            idx = [0] * d + list(payload[pos:pos + N - d]); pos += N - d
            X = [scale * table[i & (2 * b - 1)] for i in idx]
            if d:
                X[0] = struct.unpack_from(vf, payload, pos)[0]; pos += vs
            blocks.append(X)
        if blocks is None:
            break
        frame = []
        for c in range(ch):
            X = blocks[c]
            y = [2 * si * w[n] * sum(X[k] * C[n][k] for k in range(N)) for n in range(2 * N)]
            frame.append([prev[c][j] + y[j] for j in range(N)])
            prev[c] = y[N:]
        if first:
            first = False
            continue
        for j in range(N):
            for c in range(ch):
                out.append(frame[c][j])
    if flags & 2:
        out = out[:sc * ch]
    return out
for path in open(sys.argv[1]).read().split():
    print(' '.join('%.9g' % v for v in decode(open(path, 'rb').read())))
)";

// Python makes files of every flag combination (random index bytes over
// the whole byte range, random scales, powers and DC values).
const char* const kPythonVariants = R"(
import random, struct, sys, zlib
folder = open(sys.argv[1]).read().strip()
random.seed(5)
cases = [(0x3F, 0x101, 6, 27853, 16), (0x00, 0x101, 6, 27853, 8), (0x01, 0x100, 4, 0, 16),
         (0x04, 0x101, 8, 30000, 32), (0x10, 0x101, 2, 10000, 4), (0x20, 0x101, 5, 27853, 16),
         (0x08, 0x101, 7, 65535, 8), (0x2F, 0x100, 3, 27853, 16), (0x3F | 0x40 | 0x8000, 0x101, 6, 27853, 2)]
names = []
for n, (flags, version, bits, power, N) in enumerate(cases):
    ch = 1 + n % 3
    frames = 5 + n
    vs, vf = (2, '<e') if flags & 16 else (4, '<f')
    d = 1 if flags & 4 else 0
    body = bytearray()
    for f in range(frames):
        for c in range(ch):
            body += struct.pack(vf, random.uniform(0.05, 0.8))
            if flags & 32:
                body += struct.pack(vf, random.uniform(0.15, 0.9))
            body += bytes(random.randrange(256) for i in range(N - d))
            if d:
                body += struct.pack(vf, random.uniform(-0.3, 0.3))
    samples = (frames - 1) * N - 3
    header = struct.pack('<4sHHIBBHIHHQ', b'zyl\x1a', version, flags, 22050, ch, bits, N, frames, N, power, samples)
    name = '%s/variant%d.zyl' % (folder, n)
    open(name, 'wb').write(header + zlib.compress(bytes(body), 9))
    names.append('%s %d' % (name, ch))
print('\n'.join(names))
)";

// Returns one vector per path, in the order given. The script splits its list on white space, so a
// path must not contain spaces.
std::vector<std::vector<double>> PythonDecode(const std::vector<std::string>& paths)
{
    std::string list;
    for (const std::string& path : paths)
        list += path + "\n";
    std::istringstream lines(RunPython(kPythonDecoder, list));
    std::vector<std::vector<double>> decoded;
    std::string line;
    // The script prints one line per file even when a file decodes to nothing. Such a line still
    // adds an empty vector, which keeps the results lined up with the paths.
    while (std::getline(lines, line)) {
        std::istringstream values(line);
        decoded.emplace_back();
        double v;
        while (values >> v)
            decoded.back().push_back(v);
    }
    return decoded;
}

Bytes ReadBytes(const std::string& path)
{
    // The string serves only as a byte container. Converting each char to uint8_t keeps values of
    // 0x80 and above intact.
    std::string text = TempFolder::ReadText(path);
    return Bytes(text.begin(), text.end());
}

// The ASSERTs leave only this helper, at the first mismatch; the calling test goes on with its
// next file.
void ExpectSameSamples(const std::vector<float>& ours, const std::vector<double>& theirs, const std::string& what)
{
    // Must come first, as the loop indexes theirs by the size of ours.
    ASSERT_EQ(ours.size(), theirs.size()) << what;
    for (size_t i = 0; i < ours.size(); ++i)
        ASSERT_NEAR(ours[i], theirs[i], 2e-4 * (1.0 + std::fabs(theirs[i]))) << what << " value " << i;
}

// The script writes the files and prints a path and a channel count for each; both decoders then
// read the same files. Index bytes use the whole byte range, so the unused high bits must be
// masked: with 6 bits, byte 200 means index 200 & 63 = 8.
TEST(ZylDecoder, MatchesAnIndependentDecoderForEveryFlag)
{
    TempFolder folder;
    std::istringstream made(RunPython(kPythonVariants, folder.Path("")));
    std::vector<std::string> paths;
    std::vector<int32_t> channels;
    std::string path;
    int32_t count;
    while (made >> path >> count) {
        paths.push_back(path);
        channels.push_back(count);
    }
    // Without this check a script that printed nothing would leave the loop below empty and the
    // test would pass.
    ASSERT_EQ(paths.size(), 9u);
    std::vector<std::vector<double>> expected = PythonDecode(paths);
    ASSERT_EQ(expected.size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        Bytes file = ReadBytes(paths[i]);
        // Reads of 7 frames never line up with the block sizes of 2 to 32, so calls stop inside
        // blocks or span several. The first variant has 5 blocks of 16: one is dropped, 64 frames
        // remain, and its sample count cuts them to 61.
        std::vector<float> ours = Decode<float>(file, channels[i], SampleFormatFloat, 7);
        EXPECT_FALSE(ours.empty()) << paths[i];
        ExpectSameSamples(ours, expected[i], paths[i]);
    }
}

TEST(ZylDecoder, EncodedFilesMatchTheIndependentDecoder)
{
    TempFolder folder;
    EncodeSettings settings;
    // The Python decoder uses direct sums, 2N * N products per channel and block, which is 2048 at
    // this window size. 700 frames then need 22 blocks plus the dropped first one, and the 704
    // decoded frames are trimmed to 700.
    settings.window = 32;
    settings.bits = 5;
    std::vector<int16_t> signal = MakeSignal(700, 2);
    Bytes file = Encode(signal, settings);
    std::string path = folder.Path("encoded.zyl");
    // Building the string from an iterator range keeps zero bytes, which a conversion from a C
    // string would cut off.
    ASSERT_TRUE(TempFolder::WriteText(path, std::string(file.begin(), file.end())));
    std::vector<std::vector<double>> expected = PythonDecode({ path });
    ASSERT_EQ(expected.size(), 1u);
    std::vector<float> ours = Decode<float>(file, 2, SampleFormatFloat);
    EXPECT_EQ(ours.size(), signal.size());
    ExpectSameSamples(ours, expected[0], "encoded");
}

// ---------------------------------------------------------------------------
// Frames, samples, header

TEST(ZylFile, FrameAndSampleCounts)
{
    EncodeSettings settings;
    settings.window = 64;
    for (int32_t frames : { 0, 1, 63, 64, 65, 64 * 3 + 5 }) {
        std::vector<int16_t> signal = MakeSignal(frames, 2);
        Bytes file = Encode(signal, settings);
        // Rounds up to whole blocks and adds one, because the decoder drops the output of the
        // first block. So 0 frames give 1 block, 1 to 64 give 2, 65 give 3 and 197 give 5. For 2
        // blocks the payload is 2 * 2 * 69 = 276 bytes.
        uint32_t expectedFrames = uint32_t((frames + 63) / 64 + 1);
        EXPECT_EQ(U32(file, 16), expectedFrames) << frames;
        EXPECT_EQ(U32(file, 24), uint32_t(frames)) << frames;
        // The sample count is a 64-bit field at offset 24; this is its upper half.
        EXPECT_EQ(U32(file, 28), 0u);
        // Every frame: per channel f16 scale, f16 power, N - 1 index bytes, f16 DC.
        EXPECT_EQ(Inflated(file).size(), size_t(expectedFrames) * 2 * (64 - 1 + 6)) << frames;
        // The padding of the last block must not come out: one input frame decodes to one frame,
        // though the block holds 64. Reads of 50 also stop in the middle of a block.
        std::vector<int16_t> decoded = Decode<int16_t>(file, 2, SampleFormatS16, 50);
        EXPECT_EQ(decoded.size(), signal.size()) << frames;

        RefPtr<Stream> in = new MemoryStream(file.data(), int32_t(file.size()));
        RefPtr<ZylFile> zyl = new ZylFile(10);
        ASSERT_TRUE(zyl->OpenRead(in));
        // The duration follows the exact sample count and not the stored blocks, so a single frame
        // lasts 1/44100 s.
        EXPECT_FLOAT_EQ(zyl->GetDuration(), float(frames) / 44100.0f);
    }
}

// Pins the header byte for byte, with settings that differ from the defaults so that a field
// written from a constant would show up.
TEST(ZylFile, WriterHeader)
{
    EncodeSettings settings;
    settings.channels = 3;
    settings.rate = 22050;
    settings.bits = 4;
    settings.window = 256;
    Bytes file = Encode(MakeSignal(1000, 3), settings);
    // The test reads up to offset 33, two bytes past the header, so a shorter file must stop it
    // here.
    ASSERT_GE(file.size(), 34u);
    EXPECT_EQ(std::memcmp(file.data(), "zyl\x1a", 4), 0);
    EXPECT_EQ(U16(file, 4), 0x0101);
    // All six low flag bits are set: the writer stores half floats, a power per channel and block,
    // a separate DC value and an exact sample count.
    EXPECT_EQ(U16(file, 6), 0x3F);
    EXPECT_EQ(U32(file, 8), 22050u);
    EXPECT_EQ(file[12], 3);
    EXPECT_EQ(file[13], 4);
    EXPECT_EQ(U16(file, 14), 256);
    // 1000 frames fill 4 blocks of 256 when rounded up, plus the extra first block.
    EXPECT_EQ(U32(file, 16), 5u);
    EXPECT_EQ(U16(file, 20), 256);
    // The default power in units of 1/65536, about 0.425. The power search test starts from the
    // same number.
    EXPECT_EQ(U16(file, 22), 27853);
    EXPECT_EQ(U32(file, 24), 1000u);
    // The payload opens with the two-byte zlib header; 0x78 0xDA is the form that announces the
    // highest compression level.
    EXPECT_EQ(file[32], 0x78);
    EXPECT_EQ(file[33], 0xDA);
}

TEST(ZylFile, RoundTripQualityAndOutputFormats)
{
    EncodeSettings settings;
    std::vector<int16_t> signal = MakeSignal(44100, 2);
    Bytes file = Encode(signal, settings);
    std::vector<int16_t> decoded = Decode<int16_t>(file, 2, SampleFormatS16, 333);
    ASSERT_EQ(decoded.size(), signal.size());
    // 25 dB means the error energy stays below about 1/316 of the signal's. The size limit that
    // follows compares bytes with a count of values: 44100 bytes at most, a quarter of the
    // 176400-byte input.
    EXPECT_GT(Snr(signal, decoded), 25.0);
    // Far smaller than the 16-bit input.
    EXPECT_LT(file.size(), signal.size() / 2);

    // Float output rounds to the 16-bit output; 24-bit and 8-bit agree with
    // it through the converter.
    std::vector<float> floats = Decode<float>(file, 2, SampleFormatFloat);
    ASSERT_EQ(floats.size(), decoded.size());
    std::vector<uint8_t> s24 = Decode<uint8_t>(file, 2, SampleFormatS24, 100);
    std::vector<int8_t> s8 = Decode<int8_t>(file, 2, SampleFormatS8, 100);
    ASSERT_EQ(s8.size(), decoded.size());
    ASSERT_EQ(s24.size(), decoded.size() * 3);
    for (size_t i = 0; i < decoded.size(); ++i) {
        // Each format comes from its own decode of the same file, with different read sizes, so
        // exact equality also shows that the read size has no influence.
        ASSERT_EQ(decoded[i], int16_t(FloatToSampleInt(floats[i], 16))) << i;
        ASSERT_EQ(s8[i], int8_t(FloatToSampleInt(floats[i], 8))) << i;
        // The three little-endian bytes go into the top of a 32-bit word, and the arithmetic shift
        // back by 8 extends the sign: FF FF FF becomes 0xFFFFFF00 and then -1.
        int32_t v24 = int32_t(uint32_t(s24[3 * i]) << 8 | uint32_t(s24[3 * i + 1]) << 16 | uint32_t(s24[3 * i + 2]) << 24) >> 8;
        ASSERT_EQ(v24, FloatToSampleInt(floats[i], 24)) << i;
    }
}

// Pins the mapping when file and caller disagree on channels. Mono goes to the first two output
// channels and the others are silent; stereo read as one channel gives the left one alone, not a
// mix.
TEST(ZylFile, ChannelMapping)
{
    EncodeSettings mono;
    mono.channels = 1;
    mono.window = 128;
    Bytes monoFile = Encode(MakeSignal(1000, 1), mono);
    std::vector<float> one = Decode<float>(monoFile, 1, SampleFormatFloat);
    ASSERT_EQ(one.size(), 1000u);
    for (SampleFormat format : { SampleFormatS16, SampleFormatFloat, SampleFormatS24 }) {
        int32_t bytes = SampleFormatBytes(format);
        // Decoding into uint8_t gives raw bytes for each format, so one comparison serves all
        // three. A frame is 4 * bytes long, for example 12 bytes for 24-bit.
        std::vector<uint8_t> four = Decode<uint8_t>(monoFile, 4, format, 77);
        ASSERT_EQ(four.size(), 1000u * 4 * bytes) << format;
        for (size_t i = 0; i < 1000; ++i) {
            const uint8_t* frame = four.data() + i * 4 * bytes;
            ASSERT_EQ(std::memcmp(frame, frame + bytes, bytes), 0) << format << " frame " << i;
            // Starts at the third channel. Zero bytes are silence in all three formats tested,
            // including float.
            for (int32_t b = 2 * bytes; b < 4 * bytes; ++b)
                ASSERT_EQ(frame[b], 0) << format << " frame " << i;
        }
    }

    EncodeSettings stereo;
    stereo.window = 128;
    Bytes stereoFile = Encode(MakeSignal(1000, 2), stereo);
    std::vector<float> both = Decode<float>(stereoFile, 2, SampleFormatFloat);
    std::vector<float> left = Decode<float>(stereoFile, 1, SampleFormatFloat);
    ASSERT_EQ(left.size(), 1000u);
    for (size_t i = 0; i < 1000; ++i)
        ASSERT_EQ(left[i], both[2 * i]) << i;
}

TEST(ZylFile, RewindRepeatsTheSound)
{
    EncodeSettings settings;
    settings.window = 256;
    Bytes file = Encode(MakeSignal(3000, 2), settings);
    RefPtr<Stream> in = new MemoryStream(file.data(), int32_t(file.size()));
    RefPtr<ZylFile> zyl = new ZylFile(10);
    ASSERT_TRUE(zyl->OpenRead(in.Get()));
    std::vector<int16_t> first(2 * 4000);
    std::vector<int16_t> second(2 * 4000);
    int32_t got = 0;
    // 1234 frames end inside the fifth block of 256, so Rewind has to discard a half-delivered
    // block and the overlap from the one before, as well as the stream position.
    ASSERT_TRUE(zyl->Read(first.data(), 1234, 2, got, SampleFormatS16));
    EXPECT_TRUE(zyl->Rewind());
    ASSERT_TRUE(zyl->Read(first.data(), 4000, 2, got, SampleFormatS16));
    EXPECT_EQ(got, 3000);
    // Reading on after the end succeeds and delivers 0 frames; it is not reported as an error.
    ASSERT_TRUE(zyl->Read(second.data(), 10, 2, got, SampleFormatS16));
    EXPECT_EQ(got, 0);
    EXPECT_TRUE(zyl->Rewind());
    ASSERT_TRUE(zyl->Read(second.data(), 4000, 2, got, SampleFormatS16));
    EXPECT_EQ(got, 3000);
    // Both buffers started as zeros and are larger than the sound, so the comparison covers the
    // unused tail as well.
    EXPECT_EQ(first, second);

    // Argument checks and write mode.
    EXPECT_FALSE(zyl->Read(second.data(), -1, 2, got, SampleFormatS16));
    EXPECT_FALSE(zyl->Read(second.data(), 1, 0, got, SampleFormatS16));
    EXPECT_FALSE(zyl->Read(nullptr, 1, 2, got, SampleFormatS16));
    // A null buffer is accepted only because no frames are requested; the line above shows it
    // refused for one frame.
    EXPECT_TRUE(zyl->Read(nullptr, 0, 2, got, SampleFormatS16));
    EXPECT_TRUE(zyl->Close());
    // After Close the object refuses to read or rewind, yet it can be opened again, here for
    // writing. In write mode both calls are refused too.
    EXPECT_FALSE(zyl->Read(second.data(), 1, 2, got, SampleFormatS16));
    EXPECT_FALSE(zyl->Rewind());
    RefPtr<MemoryStream> out = new MemoryStream();
    ASSERT_TRUE(zyl->OpenWrite(out.Get(), SampleFormatS16, 8000, 1, 6, 64, 0.0f));
    EXPECT_FALSE(zyl->Rewind());
    EXPECT_FALSE(zyl->Read(second.data(), 1, 2, got, SampleFormatS16));
    EXPECT_TRUE(zyl->Close());
}

TEST(ZylFile, ZeroFramesOpensAndDeliversNothing)
{
    // A header with frame count 0 and an empty zlib stream.
    EncodeSettings settings;
    // Encoding nothing still stores one block, so the file is cut back to its header, the frame
    // count is set to 0 and an empty payload is put in place of the old one. The sample count is
    // already 0.
    Bytes file = Encode({}, settings);
    file.resize(32);
    std::memset(&file[16], 0, 4);
    Bytes empty = Compressed({});
    file.insert(file.end(), empty.begin(), empty.end());
    // 0x3D clears the flag that makes the sample count valid. With it the result has to be empty
    // because there are no blocks, not because the output is trimmed to 0 samples.
    for (int32_t flags : { 0x3F, 0x3D }) {
        file[6] = uint8_t(flags);
        RefPtr<Stream> in = new MemoryStream(file.data(), int32_t(file.size()));
        RefPtr<ZylFile> zyl = new ZylFile(10);
        ASSERT_TRUE(zyl->OpenRead(in));
        int16_t buffer[64];
        // Starts at a value that is not 0, to show that Read sets the count itself.
        int32_t got = 7;
        EXPECT_TRUE(zyl->Read(buffer, 32, 2, got, SampleFormatS16));
        EXPECT_EQ(got, 0);
    }
}

TEST(ZylFile, NonFiniteValuesDecodeToSilenceOrClamp)
{
    // A file of f32 values (flags without HalfFloatValues) whose scales are
    // NaN in one file and infinite in the other.
    for (uint32_t scaleBits : { 0x7FC00000u, 0x7F800000u }) {
        // With most flags clear, a mono block is just a 4-byte scale and 16 index bytes: no power
        // and no separate DC value.
        const int32_t n = 16;
        Bytes body;
        for (int32_t frame = 0; frame < 4; ++frame) {
            for (int32_t i = 0; i < 4; ++i)
                body.push_back(uint8_t(scaleBits >> (8 * i)));
            // The indices run from 0 to 75 and wrap to 6 bits, so 75 means 11. None lands on 32,
            // the zero level, so an infinite scale makes each coefficient infinite, with both
            // signs present.
            for (int32_t k = 0; k < n; ++k)
                body.push_back(uint8_t(k * 5));
        }
        Bytes file(32);
        // The header is set by hand: version 0x0101, rate 0xAC44 = 44100, one channel, 6 bits,
        // windows of 16 and 4 frames. The bytes not set stay 0, among them the sample count, which
        // these flags leave unused.
        std::memcpy(file.data(), "zyl\x1a", 4);
        file[4] = 0x01;
        file[5] = 0x01;
        file[6] = 0x01;
        file[8] = 0x44;
        file[9] = 0xAC;
        file[12] = 1;
        file[13] = 6;
        file[14] = n;
        file[16] = 4;
        file[20] = n;
        Bytes compressed = Compressed(body);
        file.insert(file.end(), compressed.begin(), compressed.end());
        std::vector<int16_t> decoded = Decode<int16_t>(file, 1, SampleFormatS16);
        // Four blocks are stored and the first gives no output, so 48 samples remain.
        ASSERT_EQ(decoded.size(), size_t(3 * n));
        for (int16_t v : decoded) {
            // NaN has to become 0 and not an arbitrary integer. Infinite coefficients may cancel
            // into NaN, giving 0, or stay infinite and clamp to either end of the range.
            if (scaleBits == 0x7FC00000u)
                ASSERT_EQ(v, 0);
            else
                ASSERT_TRUE(v == 0 || v == 32767 || v == -32768) << v;
        }
    }
}

// ---------------------------------------------------------------------------
// Rejections and hostile input

TEST(ZylFile, ReaderRefusesBadHeaders)
{
    EncodeSettings settings;
    settings.window = 64;
    Bytes good = Encode(MakeSignal(500, 2), settings);
    struct Case { size_t offset; std::vector<uint8_t> bytes; const char* what; };
    // Each case overwrites one field of a file that is otherwise valid, so a refusal can only come
    // from that field. The rate of 2^31 is the first one that a signed 32-bit integer cannot hold.
    const std::vector<Case> cases = {
        { 3, { 0x1B }, "magic" },
        { 4, { 0x02, 0x01 }, "version 0x0102" },
        { 4, { 0x01, 0x00 }, "version 0x0001" },
        { 14, { 0, 0 }, "window 0" },
        { 14, { 1, 0 }, "window 1" },
        { 14, { 48, 0 }, "window 48" },
        { 12, { 0 }, "no channels" },
        { 8, { 0, 0, 0, 0 }, "rate 0" },
        { 8, { 0, 0, 0, 0x80 }, "rate 2^31" },
        { 13, { 1 }, "bits 1" },
        { 13, { 9 }, "bits 9" },
        { 13, { 0 }, "bits 0" },
    };
    for (const Case& c : cases) {
        Bytes file = good;
        std::memcpy(&file[c.offset], c.bytes.data(), c.bytes.size());
        RefPtr<Stream> in = new MemoryStream(file.data(), int32_t(file.size()));
        RefPtr<ZylFile> zyl = new ZylFile(10);
        EXPECT_FALSE(zyl->OpenRead(in)) << c.what;
        // A refused open must not leave the object half open.
        EXPECT_FALSE(zyl->IsReading()) << c.what;
    }
    // One byte short of the full header.
    RefPtr<Stream> shortHeader = new MemoryStream(good.data(), 31);
    RefPtr<ZylFile> zyl = new ZylFile(10);
    EXPECT_FALSE(zyl->OpenRead(shortHeader));
    // Quantiser bits 2 and 8 and the old version are fine.
    for (uint8_t bits : { 2, 8 }) {
        // The same object is used again, first after a refused open and then while still open from
        // the previous pass, so OpenRead has to replace any earlier state.
        Bytes file = good;
        file[13] = bits;
        file[4] = 0x00;
        RefPtr<Stream> in = new MemoryStream(file.data(), int32_t(file.size()));
        EXPECT_TRUE(zyl->OpenRead(in)) << int(bits);
    }
}

TEST(ZylFile, WriterRefusesBadSettings)
{
    // Several limits come from the width of the header fields: 256 channels do not fit one byte,
    // and a window of 65536 does not fit 16 bits. 768 fits but is not a power of two.
    struct Case { int32_t rate, channels, bits, window; SampleFormat format; };
    for (const Case& c : { Case{ 44100, 2, 1, 512, SampleFormatS16 }, { 44100, 2, 9, 512, SampleFormatS16 },
                           { 44100, 2, 6, 0, SampleFormatS16 }, { 44100, 2, 6, 768, SampleFormatS16 },
                           { 44100, 2, 6, 1, SampleFormatS16 }, { 44100, 2, 6, 65536, SampleFormatS16 },
                           { 44100, 0, 6, 512, SampleFormatS16 }, { 44100, 256, 6, 512, SampleFormatS16 },
                           { 0, 2, 6, 512, SampleFormatS16 }, { -5, 2, 6, 512, SampleFormatS16 },
                           { 44100, 2, 6, 512, SampleFormatU8 } }) {
        RefPtr<MemoryStream> out = new MemoryStream();
        RefPtr<ZylFile> zyl = new ZylFile(10);
        EXPECT_FALSE(zyl->OpenWrite(out.Get(), c.format, c.rate, c.channels, c.bits, c.window, 0.0f))
            << c.rate << " " << c.channels << " " << c.bits << " " << c.window;
        // The settings are checked before anything is written, so a refused open leaves the stream
        // empty.
        EXPECT_EQ(out->GetSize(), 0);
        int32_t written = 5;
        int16_t sample = 0;
        // Writing after a refused open fails, and it also resets the count from 5 to 0, so a
        // caller that looks only at the count is not misled.
        EXPECT_FALSE(zyl->Write(&sample, 1, 1, written, SampleFormatS16));
        EXPECT_EQ(written, 0);
    }
    // The limits themselves are accepted.
    RefPtr<MemoryStream> out = new MemoryStream();
    RefPtr<ZylFile> zyl = new ZylFile(10);
    // 255 channels and 8 bits with the smallest window, then 2 bits with 32768, the largest power
    // of two that a 16-bit field holds. Both files are closed without a Write, and the second open
    // reuses the object.
    EXPECT_TRUE(zyl->OpenWrite(out.Get(), SampleFormatS16, 8000, 255, 8, 2, 0.0f));
    EXPECT_TRUE(zyl->Close());
    RefPtr<MemoryStream> out2 = new MemoryStream();
    EXPECT_TRUE(zyl->OpenWrite(out2.Get(), SampleFormatS16, 8000, 1, 2, 32768, 0.0f));
    EXPECT_TRUE(zyl->Close());
}

TEST(ZylFile, TruncatedAndDamagedFilesNeverCrash)
{
    EncodeSettings settings;
    settings.window = 64;
    std::vector<int16_t> signal = MakeSignal(2000, 2);
    Bytes good = Encode(signal, settings);
    std::vector<int16_t> full = Decode<int16_t>(good, 2, SampleFormatS16);
    ASSERT_EQ(full.size(), signal.size());
    // A cut payload ends the sound at a complete frame: what comes out is
    // a prefix of the whole decode.
    for (size_t cut = 32; cut < good.size(); cut += 37) {
        // The first cut, at 32, leaves a header with no payload at all. The step of 37 moves the
        // later cuts to varied places within the compressed data.
        Bytes file(good.begin(), good.begin() + cut);
        std::vector<int16_t> part = Decode<int16_t>(file, 2, SampleFormatS16, 100);
        ASSERT_LE(part.size(), full.size()) << cut;
        // 128 values are one stereo block. The whole sound is the exception, as 2000 frames are
        // trimmed to 4000 values, which is not a multiple of 128.
        ASSERT_TRUE(part.size() % (2 * 64) == 0 || part.size() == full.size()) << cut;
        // Relies on the size check above, since std::equal takes only the start of full and would
        // otherwise run past its end.
        ASSERT_TRUE(std::equal(part.begin(), part.end(), full.begin())) << cut;
    }
    // Random damage anywhere, the header included.
    std::mt19937 random(7);
    for (int32_t trial = 0; trial < 300; ++trial) {
        // Odd trials damage only the header and the first two payload bytes, which random
        // positions in the whole file would seldom hit; even trials can hit any byte.
        Bytes file = good;
        int32_t changes = 1 + int32_t(random() % 4);
        for (int32_t i = 0; i < changes; ++i)
            file[random() % (trial % 2 ? 34 : file.size())] = uint8_t(random());
        // Three output channels from a file made with two, so the channel mapping is exercised on
        // damaged data too. A file that no longer opens gives an empty result and passes.
        std::vector<float> out = Decode<float>(file, 3, SampleFormatFloat, 500);
        // Damaged counts must not make the output run on without end: the limit is 70000 frames,
        // where the intact file has 2000.
        ASSERT_LE(out.size(), size_t(3) * 70000) << trial;
    }
}

// ---------------------------------------------------------------------------
// Encoder rules

// An open encoder at 96 kHz with N = 64: above 16 kHz (coefficient 22 on)
// the hearing threshold is flat.
RefPtr<ZylFile> OpenEncoder(RefPtr<MemoryStream>& out, float offset)
{
    // The stream is handed back through the reference so that the test holds it for as long as the
    // encoder is in use.
    out = new MemoryStream();
    RefPtr<ZylFile> zyl = new ZylFile(10);
    // Half of 96000 Hz spread over 64 coefficients is 750 Hz each, so coefficient 22 begins at
    // 16500 Hz, the first to lie wholly above 16 kHz.
    EXPECT_TRUE(zyl->OpenWrite(out.Get(), SampleFormatS16, 96000, 1, 6, 64, offset));
    return zyl;
}

TEST(ZylEncoder, ThresholdKeepsWhatReachesIt)
{
    RefPtr<MemoryStream> out;
    RefPtr<ZylFile> zyl = OpenEncoder(out, 0.0f);
    float m = zyl->GetThreshold(40);
    ASSERT_EQ(zyl->GetThreshold(29), m);
    ASSERT_EQ(zyl->GetThreshold(63), m);
    std::vector<float> coefficients(64, 0.0f);
    // Three probes in the flat region: exactly at the threshold, the next smaller float, and the
    // negative of the threshold. Only the middle one is dropped, so the comparison includes
    // equality and ignores the sign.
    coefficients[30] = m;
    coefficients[40] = std::nextafter(m, 0.0f);
    coefficients[50] = -m;
    std::vector<uint8_t> indices(64, 99);
    float scale = 0.0f;
    float power = 0.0f;
    zyl->QuantizeChannel(coefficients.data(), 64, indices.data(), scale, power);
    // Coefficient 0 is stored as a value of its own, so its index is only a placeholder.
    EXPECT_EQ(indices[0], 0);
    // With 6 bits, index 32 is zero and the distance from it is divided by 31: (63 - 32) / 31 = 1
    // is the top level, index 1 is -1, and index 0 would be -32/31.
    EXPECT_EQ(indices[30], 63);
    EXPECT_EQ(indices[40], 32);
    EXPECT_EQ(indices[50], 1); // -1 exactly; index 0 lies beyond it
    EXPECT_EQ(indices[20], 32);

    // Far below every threshold: dropped at 0 dB, kept at -1000 dB.
    float lowest = m;
    for (int32_t k = 0; k < 64; ++k)
        lowest = std::fmin(lowest, zyl->GetThreshold(k));
    // A thousandth of the lowest threshold, 60 dB below it, so no coefficient can reach its
    // threshold at an offset of 0.
    float q = lowest * 1e-3f;
    std::vector<float> quiet(64, q);
    zyl->QuantizeChannel(quiet.data(), 64, indices.data(), scale, power);
    for (int32_t k = 1; k < 64; ++k)
        ASSERT_EQ(indices[k], 32) << k;
    RefPtr<MemoryStream> out2;
    RefPtr<ZylFile> keepAll = OpenEncoder(out2, -1000.0f);
    keepAll->QuantizeChannel(quiet.data(), 64, indices.data(), scale, power);
    // All inputs are equal, so each one is the largest and takes the top level. That level is 1,
    // which is why the scale must come out as the input value itself.
    for (int32_t k = 1; k < 64; ++k)
        ASSERT_EQ(indices[k], 63) << k;
    EXPECT_NEAR(scale / q, 1.0f, 1e-5f);
}

TEST(ZylEncoder, SilentFrame)
{
    RefPtr<MemoryStream> out;
    RefPtr<ZylFile> zyl = OpenEncoder(out, 0.0f);
    std::vector<float> silence(64, 0.0f);
    std::vector<uint8_t> indices(64, 99);
    float scale = 0.0f;
    float power = 0.0f;
    zyl->QuantizeChannel(silence.data(), 64, indices.data(), scale, power);
    // The scale of a silent block is 1 and not 0 or NaN, even though there is no energy to derive
    // it from.
    EXPECT_EQ(scale, 1.0f);
    for (int32_t k = 0; k < 64; ++k)
        EXPECT_EQ(indices[k], k == 0 ? 0 : 32) << k;
    float ratio = 0.0f;
    // MeasurePower is given no coefficients: it measures the channel that QuantizeChannel handled
    // last, so the order of these calls matters. Silence has no error, and its energy ratio is
    // defined as 1.
    EXPECT_EQ(zyl->MeasurePower(power, 1e37f, nullptr, &ratio), 0.0f);
    EXPECT_EQ(ratio, 1.0f);
}

TEST(ZylEncoder, PowerSearchBeatsItsFirstRound)
{
    RefPtr<MemoryStream> out;
    RefPtr<ZylFile> zyl = OpenEncoder(out, -1000.0f);
    std::mt19937 random(3);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    std::vector<float> coefficients(64);
    // The product of two normal values gives many small coefficients and a few large ones, so the
    // choice of power makes a real difference. The offset of -1000 dB keeps the threshold from
    // dropping them.
    for (float& c : coefficients)
        c = gauss(random) * gauss(random);
    std::vector<uint8_t> indices(64);
    float scale = 0.0f;
    float power = 0.0f;
    zyl->QuantizeChannel(coefficients.data(), 64, indices.data(), scale, power);
    // The same default power as in the header, about 0.425. The search may go from a quarter of
    // it, 0.106, to twice it, 0.85.
    float p0 = 27853.0f / 65536.0f;
    EXPECT_GE(power, 0.25f * p0);
    EXPECT_LE(power, 2.0f * p0);
    float chosen = zyl->MeasurePower(power, 1e37f, nullptr, nullptr);
    for (int32_t i = 0; i < 32; ++i) {
        float lo = 0.25f * p0;
        // 32 evenly spaced candidates, from lo at i = 0 to 2 * p0 at i = 31. Each is rounded to a
        // half float, the form in which the file stores the power, so the errors are those a
        // decoder would see.
        float candidate = HalfToFloat(FloatToHalf(lo + float(i) / 31.0f * (2.0f * p0 - lo)));
        EXPECT_LE(chosen, zyl->MeasurePower(candidate, 1e37f, nullptr, nullptr)) << i;
    }
    // The scale restores the input energy.
    double energy = 0.0;
    double restored = 0.0;
    std::vector<uint8_t> check(64);
    float ratio = 0.0f;
    // The loop above measured other powers, so the chosen one is measured again; it must give the
    // same indices that QuantizeChannel returned.
    zyl->MeasurePower(power, 1e37f, check.data(), &ratio);
    EXPECT_EQ(check, indices);
    std::vector<float> table(64);
    zyl->BuildLevels(table.data(), power);
    // Starts at 1 because the DC value is stored separately and takes no part in the scale.
    for (int32_t k = 1; k < 64; ++k) {
        energy += double(coefficients[k]) * coefficients[k];
        // Rebuilds the coefficient as a decoder does: the level looked up by its index, times the
        // scale.
        double v = double(scale) * table[indices[k]];
        restored += v * v;
    }
    EXPECT_NEAR(restored / energy, 1.0, 1e-4);
}

TEST(ZylEncoder, SameBytesForOneAndManyWorkers)
{
    EncodeSettings settings;
    // The first encode uses the job system as it finds it, the second a single worker. 20000
    // frames of 512 make 41 blocks, enough to be shared out.
    std::vector<int16_t> signal = MakeSignal(20000, 2);
    Bytes many = Encode(signal, settings);
    GetJobSystem()->Start(1);
    Bytes one = Encode(signal, settings);
    // Done before the comparison and left in place, so tests that run later in this process get 4
    // workers.
    GetJobSystem()->Start(4);
    EXPECT_EQ(one, many);
}

// Frames are compressed in parallel batches within each Write: the bytes
// are the same however the samples are cut into calls, including calls that
// end on, just before and just after a block boundary.
TEST(ZylEncoder, SameBytesWhateverTheWriteSizes)
{
    EncodeSettings settings;
    std::vector<int16_t> signal = MakeSignal(45000, 2, 5);
    Bytes whole = Encode(signal, settings);
    RefPtr<MemoryStream> out = new MemoryStream();
    RefPtr<ZylFile> zyl = new ZylFile(settings.level);
    ASSERT_TRUE(zyl->OpenWrite(out.Get(), SampleFormatS16, settings.rate, 2, settings.bits, settings.window, 0.0f));
    // The first calls end at frame 1, at 512 and 1024 exactly, and at 1537, one past a boundary.
    // One round covers 25540 frames, so the 45000 take a second round, whose 17000 is cut to the
    // remaining 10923.
    const int32_t sizes[] = {1, 511, 512, 513, 7000, 0, 17000, 3};
    int32_t total = int32_t(signal.size() / 2);
    for (int32_t at = 0, i = 0; at < total; i++) {
        int32_t take = std::min(sizes[i % 8], total - at);
        int32_t written = -1;
        // The size of 0 must succeed and set the count to 0, without disturbing the block being
        // filled.
        ASSERT_TRUE(zyl->Write(signal.data() + size_t(at) * 2, take, 2, written, SampleFormatS16));
        ASSERT_EQ(written, take);
        at += take;
    }
    ASSERT_TRUE(zyl->Close());
    EXPECT_EQ(StreamBytes(out.Get()), whole);
}

TEST(ZylEncoder, ConvertsOtherFormatsAndChannelCounts)
{
    EncodeSettings settings;
    settings.window = 128;
    std::vector<int16_t> mono = MakeSignal(20000, 1);
    // The right channel stays zero: mono input to a stereo encoder fills the left channel only.
    // This differs from decoding, where a mono file is copied to two channels.
    std::vector<int16_t> stereo(mono.size() * 2, 0);
    for (size_t i = 0; i < mono.size(); ++i)
        stereo[2 * i] = mono[i];
    Bytes direct = Encode(stereo, settings);

    RefPtr<MemoryStream> out = new MemoryStream();
    RefPtr<ZylFile> zyl = new ZylFile(10);
    // These settings must equal the ones Encode used above, or the bytes could not match.
    ASSERT_TRUE(zyl->OpenWrite(out.Get(), SampleFormatS16, 44100, 2, 6, 128, 0.0f));
    std::vector<float> floats(mono.size());
    for (size_t i = 0; i < mono.size(); ++i)
        floats[i] = float(mono[i]) / 32768.0f;
    int32_t written = 0;
    // Mono 16-bit in odd pieces, then mono float.
    ASSERT_TRUE(zyl->Write(mono.data(), 3001, 1, written, SampleFormatS16));
    EXPECT_EQ(written, 3001);
    ASSERT_TRUE(zyl->Write(floats.data() + 3001, 20000 - 3001, 1, written, SampleFormatFloat));
    EXPECT_EQ(written, 20000 - 3001);
    ASSERT_TRUE(zyl->Close());
    EXPECT_EQ(StreamBytes(out.Get()), direct);
}

TEST(ZylEncoder, OwningOpensKeepTheStream)
{
    RefPtr<MemoryStream> out = new MemoryStream();
    RefPtr<ZylFile> zyl = new ZylFile(11);
    // Passing a RefPtr picks the open that shares ownership of the stream. The test keeps its own
    // reference as well, because it reads the bytes after Close.
    ASSERT_TRUE(zyl->OpenWrite(RefPtr<Stream>(out.Get()), SampleFormatS16, 8000, 1, 6, 256, 0.0f));
    std::vector<int16_t> signal = MakeSignal(5000, 1);
    int32_t written = 0;
    ASSERT_TRUE(zyl->Write(signal.data(), 5000, 1, written, SampleFormatS16));
    ASSERT_TRUE(zyl->Close());
    Bytes file = StreamBytes(out.Get());
    EXPECT_EQ(Decode<int16_t>(file, 1, SampleFormatS16).size(), 5000u);
    // The stream is a temporary, so after this statement only the file object can keep it alive;
    // the Read below would otherwise use a destroyed stream. The bytes in file outlive both.
    ASSERT_TRUE(zyl->OpenRead(RefPtr<Stream>(new MemoryStream(file.data(), int32_t(file.size())))));
    std::vector<int16_t> decoded(6000);
    // Here written receives the number of frames read. 6000 are requested and the 5000 that exist
    // are delivered, with success.
    ASSERT_TRUE(zyl->Read(decoded.data(), 6000, 1, written, SampleFormatS16));
    EXPECT_EQ(written, 5000);
}

} // namespace
