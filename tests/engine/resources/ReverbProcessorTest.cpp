// The reverb processor called directly: comb and allpass networks against a
// model built from scipy's lfilter, convolution with a WAV impulse response
// against scipy's fftconvolve, delay-length clamps, active stage counts, the
// wet-level ramp and the fallbacks when a definition or file gives nothing.
#include "Core/Vfs/Vfs.h"
#include "engine/resources/ReverbProcessor.h"
#include "tests/Support/PythonOracle.h"
#include "tests/Support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Interleaved stereo, so frame f sits at f * 2 and f * 2 + 1. The generator starts from the seed
// on each call: equal arguments rebuild an equal buffer, which the convolution test needs because
// Process overwrites its input.
std::vector<float> NoiseFrames(int32_t frames, uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-0.5f, 0.5f);
    std::vector<float> buffer(size_t(frames) * 2);
    for (float& v : buffer)
        v = value(random);
    return buffer;
}

// Hands the samples over as float words that the script decodes with f(h), so the model starts
// from the very values the processor gets, with no decimal rounding between them.
std::string FramesText(const std::vector<float>& buffer)
{
    std::ostringstream out;
    for (float v : buffer)
        PutFloat(out, v);
    return out.str();
}

// Largest difference relative to the largest reference magnitude.
double RelativeError(const std::vector<float>& got, const std::vector<double>& want)
{
    // Walks the reference, so got must hold at least as many values; callers compare the sizes
    // first.
    double worst = 0.0, scale = 0.0;
    for (size_t i = 0; i < want.size(); i++) {
        scale = std::max(scale, std::fabs(want[i]));
        worst = std::max(worst, std::fabs(double(got[i]) - want[i]));
    }
    // An all-zero reference has no scale to divide by, so the absolute error is returned instead.
    return scale > 0.0 ? worst / scale : worst;
}

// Input: rate, wet level, the definition's globals, 6x2 comb records, 2x2
// allpass records, then the interleaved frames as float hex words. A line
// of delay D returns a value D + 5 samples later; delays are rounded in
// float32 as the processor does.
const char* kCombModel = R"(
import numpy as np
from scipy.signal import lfilter
words = open(sys.argv[1]).read().split()
rate = int(words[0]); w = float(words[1])
g = [np.float32(float(x)) for x in words[2:8]]
gain, feedback, delay, off, offr = g[0], g[1], g[2], g[3], g[4]
pos = 8
combs = []
for k in range(12):
    combs.append([np.float32(float(x)) for x in words[pos:pos+6]]); pos += 6
alls = []
for k in range(4):
    alls.append([np.float32(float(x)) for x in words[pos:pos+2]]); pos += 2
x = np.array([f(h) for h in words[pos:]], dtype=np.float64).reshape(-1, 2)
def length(d, c):
    s = np.float32(np.float32(np.float32(d * delay) + off) + np.float32(c) * offr)
    n = float(np.rint(np.float32(s * np.float32(rate))))
    return int(min(max(n, 1.0), rate)) + 5
out = np.zeros_like(x)
for c in range(2):
    s = np.zeros(len(x))
    for k in range(6):
        d, dry, gn, fb, cut, res = combs[k * 2 + c]
        if dry == 0 and gn == 0 and fb == 0: continue
        L = length(d, c)
        b = np.zeros(L + 1); b[L] = gn * gain
        a = np.zeros(L + 1); a[0] = 1; a[L] = -(fb * feedback)
        u = lfilter(b, a, x[:, c])
        if cut > 0:
            cw = np.cos(np.float32(cut) * np.float32(6.2831855) / np.float32(rate))
            a0 = (res * res + 1) / 2 - res * cw
            u = lfilter([a0, a0], [1, -2 * res * cw, res * res], u)
        s += u
    for j in range(2):
        d, gn = alls[j * 2 + c]
        if gn == 0: continue
        L = length(d, c)
        gg = gn * gain
        b = np.zeros(L + 1); b[0] = -gg; b[L] = 1
        a = np.zeros(L + 1); a[0] = 1; a[L] = -gg
        s = lfilter(b, a, s)
    out[:, c] = s * w + x[:, c]
print(' '.join(repr(v) for v in out.reshape(-1)))
)";

// The scripts read by position, so this order is a contract with kCombModel: two words, six
// globals, 12 combs of six values, 4 allpasses of two. A field added or moved here has to move
// there too.
std::string DefText(const ReverbDef& def, int32_t rate, float wet)
{
    std::ostringstream out;
    // Nine significant digits are enough for a float to survive the trip through decimal text
    // unchanged.
    out.precision(9);
    // The closing 0 fills the sixth global slot. The model skips over it but starts the combs at
    // word 8, so dropping it would shift every record.
    out << rate << ' ' << wet << ' ' << def.gain << ' ' << def.feedback << ' ' << def.delay << ' '
        << def.delayOffset << ' ' << def.delayOffsetRight << " 0\n";
    // Stage outside, channel inside: the record for stage k, channel c lands at k * 2 + c, the
    // index the model uses.
    for (const auto& stage : def.combs)
        for (const ReverbComb& c : stage)
            out << c.delay << ' ' << c.dryGain << ' ' << c.gain << ' ' << c.feedback << ' ' << c.cutoff << ' '
                << c.resonance << '\n';
    for (const auto& stage : def.allpasses)
        for (const ReverbAllpass& a : stage)
            out << a.delay << ' ' << a.gain << '\n';
    return out.str();
}

// Deliberately uneven: some stages run on one channel only and comb stage 3 stays empty between
// active ones, so the channels cannot be mixed up or gaps closed unnoticed.
void SetRoomDef(ReverbDef& def)
{
    def.gain = 0.9f;
    def.feedback = 0.95f;
    def.delay = 1.1f;
    def.delayOffset = 0.0013f;
    def.delayOffsetRight = 0.0021f;
    def.combs[0][0] = def.combs[0][1] = { 0.0297f, 0.0f, 0.3f, 0.78f, 0.0f, 0.0f };
    // A cutoff above zero sends the comb through the model's two-pole filter as well; the pair in
    // stage 0 has cutoff 0 and bypasses it.
    def.combs[1][0] = def.combs[1][1] = { 0.0371f, 0.0f, 0.25f, 0.74f, 2400.0f, 0.6f };
    def.combs[2][0] = { 0.0411f, 0.0f, 0.2f, 0.7f, 900.0f, 0.85f };
    def.combs[4][1] = { 0.0437f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f };  // active by its dry gain alone
    def.allpasses[0][0] = def.allpasses[0][1] = { 0.005f, 0.7f };
    def.allpasses[1][1] = { 0.0017f, 0.5f };
}

TEST(ReverbProcessor, CombsAndAllpassesMatchFilterModel)
{
    const int32_t rate = 8000;
    ReverbDef def;
    SetRoomDef(def);
    ReverbProcessor reverb;
    reverb.Configure(def, rate);
    EXPECT_FALSE(reverb.IsConvolving());
    // Counts reach up to the last active stage, gaps included: stages 0, 1, 2 and 4 have combs,
    // which gives 5 and not 4.
    EXPECT_EQ(reverb.GetActiveCombCount(), 5);
    EXPECT_EQ(reverb.GetActiveAllpassCount(), 2);

    struct Run { float wet; float dry; };
    // The model receives wet but not dry and adds the input at full level, so the second run also
    // checks that a dry argument of 0.5 leaves the result alone.
    for (const Run& run : { Run{ 1.0f, 1.0f }, Run{ 0.35f, 0.5f } }) {
        // The model's filters start from silence, so whatever the previous run left in the delay
        // lines has to go first.
        reverb.Clear();
        // A ramp time of zero makes the level jump, matching the single constant the model
        // multiplies by.
        reverb.SetWetLevel(run.wet, 0.0f);
        std::vector<float> buffer = NoiseFrames(6000, 7);
        // Built before Process, which replaces the buffer's contents with the output.
        std::string input = DefText(def, rate, run.wet) + FramesText(buffer);
        // Two calls, so the state carries across a block boundary.
        reverb.Process(buffer.data(), 2500, run.dry);
        // The offset counts floats, the length counts frames: 2500 frames are 5000 floats, and
        // 2500 + 3500 covers all 6000.
        reverb.Process(buffer.data() + 5000, 3500, run.dry);
        std::vector<double> want =
            OracleNumbers(RunPython(std::string(PythonFloatHelpers()) + kCombModel, input));
        ASSERT_EQ(want.size(), buffer.size()) << run.wet;
        EXPECT_LT(RelativeError(buffer, want), 1e-5) << run.wet;
    }
}

TEST(ReverbProcessor, DelayLengthsAreRoundedAndClamped)
{
    // left and right are the expected delays in samples. At 1000 Hz, 0.0104 s is 10.4 and rounds
    // to 10, while 0.9 s plus the 0.5 s right offset is 1400 and is cut to 1000.
    struct Case { float delay; float offsetRight; int32_t left; int32_t right; };
    const int32_t rate = 1000;
    for (const Case& c : { Case{ 0.0f, 0.0f, 1, 1 },  // zero still delays one sample
                           Case{ 2.5f, 0.0f, 1000, 1000 },  // cut to one second
                           Case{ -3.0f, 0.0f, 1, 1 },
                           Case{ 0.0104f, 0.0f, 10, 10 },
                           Case{ 0.02f, 0.013f, 20, 33 },
                           Case{ 0.9f, 0.5f, 900, 1000 } }) {
        ReverbDef def;
        def.delayOffsetRight = c.offsetRight;
        // Unit gain without feedback or filter gives exactly one echo at full height, so its
        // position reads directly as the line length.
        def.combs[0][0] = def.combs[0][1] = { c.delay, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f };
        ReverbProcessor reverb;
        reverb.Configure(def, rate);
        EXPECT_EQ(reverb.GetComb(0, 0).lines.delay, c.left) << c.delay;
        EXPECT_EQ(reverb.GetComb(0, 1).lines.delay, c.right) << c.delay;
        // The line holds five samples more than the delay, the same five that the model adds to
        // its lengths.
        EXPECT_EQ(reverb.GetComb(0, 1).lines.inputs.Count(), c.right + 5) << c.delay;

        // An impulse comes back one line length later, on each channel.
        std::vector<float> buffer(size_t(2 * (c.right + 10)), 0.0f);
        // The buffer runs to frame right + 9, and no case has left above right, so both echoes
        // fall inside it.
        buffer[0] = buffer[1] = 1.0f;
        reverb.Process(buffer.data(), int32_t(buffer.size() / 2), 1.0f);
        for (int32_t ch = 0; ch < 2; ch++) {
            // A delay of 10 is expected back at frame 15.
            int32_t expected = (ch == 0 ? c.left : c.right) + 5;
            // Frame 0 is left out because it carries the impulse itself.
            for (int32_t f = 1; f < int32_t(buffer.size() / 2); f++)
                EXPECT_NEAR(buffer[size_t(f * 2 + ch)], f == expected ? 1.0f : 0.0f, 1e-6f)
                    << c.delay << " channel " << ch << " frame " << f;
        }
    }
}

// An empty definition and one naming an absent file must behave alike: no active stages, and
// output equal to the input bit for bit.
TEST(ReverbProcessor, NothingActivePassesInputThrough)
{
    ReverbDef empty;
    ReverbDef missingFile;
    missingFile.convolve = String::StringFromCStr("no_such_response.wav");
    for (const ReverbDef* def : { &empty, &missingFile }) {
        ReverbProcessor reverb;
        reverb.Configure(*def, 44100);
        EXPECT_EQ(reverb.GetActiveCombCount(), 0);
        EXPECT_EQ(reverb.GetActiveAllpassCount(), 0);
        std::vector<float> buffer = NoiseFrames(512, 3);
        std::vector<float> original = buffer;
        reverb.Process(buffer.data(), 512, 1.0f);
        EXPECT_EQ(buffer, original) << def->convolve.CStr();
        // Neither a changed wet level nor a dry argument of 0.7 may scale the signal while nothing
        // is active.
        reverb.SetWetLevel(0.5f, 0.0f);
        reverb.Process(buffer.data(), 512, 0.7f);
        EXPECT_EQ(buffer, original) << def->convolve.CStr();
    }
}

TEST(ReverbProcessor, WetRampStopsExactlyOnTarget)
{
    // The definition stays empty on purpose: the wet level has to advance with the frames
    // processed even when no stage produces sound.
    ReverbProcessor reverb;
    ReverbDef empty;
    reverb.Configure(empty, 44100);
    reverb.SetWetLevel(0.0f, 0.0f);
    EXPECT_EQ(reverb.GetWetLevel(), 0.0f);
    // Half a second at 44100 Hz is 22050 frames, so the first call of 22049 stops one frame short,
    // at about 0.99995.
    reverb.SetWetLevel(1.0f, 0.5f);
    std::vector<float> buffer(2 * 22049, 0.25f);
    reverb.Process(buffer.data(), 22049, 1.0f);
    EXPECT_LT(reverb.GetWetLevel(), 1.0f);
    EXPECT_GT(reverb.GetWetLevel(), 0.999f);
    // The one remaining frame must land on 1.0 exactly. Plain float steps could miss it by a
    // rounding error, hence the equality check and not a tolerance.
    reverb.Process(buffer.data(), 1, 1.0f);
    EXPECT_EQ(reverb.GetWetLevel(), 1.0f);
    reverb.Process(buffer.data(), 1000, 1.0f);
    EXPECT_EQ(reverb.GetWetLevel(), 1.0f);

    // Downwards likewise, never below the target.
    reverb.SetWetLevel(0.25f, 0.01f);
    // The ramp takes 441 frames, so the other 559 of this block would carry the level past 0.25 if
    // it did not stop there.
    reverb.Process(buffer.data(), 1000, 1.0f);
    EXPECT_EQ(reverb.GetWetLevel(), 0.25f);
}

// Writes a 16-bit stereo WAV of decaying noise with 100 silent frames at
// each end; prints the trimmed, scaled kernel convolved with the input.
const char* kConvolutionModel = R"(
import numpy as np, wave
from scipy.signal import fftconvolve
words = open(sys.argv[1]).read().split()
path, rate, gain = words[0], int(words[1]), float(words[2])
x = np.array([f(h) for h in words[3:]], dtype=np.float64).reshape(-1, 2)
rng = np.random.default_rng(11)
n = 5000
body = (rng.uniform(-1, 1, (n, 2)) * np.exp(-np.arange(n) / 1500.0)[:, None] * 20000).astype(np.int16)
body[0] = [3000, 0]; body[-1] = [0, -2000]
frames = np.concatenate([np.zeros((100, 2), np.int16), body, np.zeros((100, 2), np.int16)])
with wave.open(path, 'wb') as out:
    out.setnchannels(2); out.setsampwidth(2); out.setframerate(rate)
    out.writeframes(frames.astype('<i2').tobytes())
h = body.astype(np.float64) / 32768.0 * gain
y = np.stack([fftconvolve(x[:, c], h[:, c])[:len(x)] for c in range(2)], axis=1)
print(len(h), ' '.join(repr(v) for v in y.reshape(-1)))
)";

TEST(ReverbProcessor, ConvolutionMatchesFftConvolve)
{
    TempFolder folder;
    // The definition below says just "hall.wav"; the file is placed under sounds, where the
    // processor finds it through the mounted folder.
    ASSERT_EQ(mkdir(folder.Path("sounds").c_str(), 0700), 0);
    const int32_t rate = 22050;
    const float gain = 0.6f;
    // Longer than the convolver's direct head, so its FFT partitions count.
    std::vector<float> buffer = NoiseFrames(12000, 5);
    std::ostringstream input;
    input << folder.Path("sounds/hall.wav") << ' ' << rate << ' ' << gain << ' ' << FramesText(buffer);
    // This run also writes the WAV, so it has to come before Configure loads it.
    std::vector<double> model =
        OracleNumbers(RunPython(std::string(PythonFloatHelpers()) + kConvolutionModel, input.str()));
    // The extra value is the kernel length, printed ahead of the samples.
    ASSERT_EQ(model.size(), buffer.size() + 1);
    std::vector<double> want(model.begin() + 1, model.end());

    ASSERT_TRUE(GetVfs()->Mount(folder.FolderString(), String(), String(), nullptr, false));
    ReverbDef def;
    def.convolve = String::StringFromCStr("hall.wav");
    def.convolveGain = gain;
    ReverbProcessor reverb;
    reverb.Configure(def, rate);
    // Unmounted before the first Process call, so the response must be fully loaded by the time
    // Configure returns.
    GetVfs()->Unmount(folder.FolderString());
    EXPECT_TRUE(reverb.IsConvolving());
    // Expects 5000 from a file of 5200 frames. The first kept frame is silent on the right and the
    // last on the left, so trimming must judge both channels together and leave them equally long.
    EXPECT_EQ(reverb.GetConvolver(0).GetLength(), int32_t(model[0]));
    EXPECT_EQ(reverb.GetConvolver(1).GetLength(), int32_t(model[0]));

    // Uneven blocks, 1000 + 3333 + 7667 = 12000 frames, move the call boundaries away from round
    // sizes. The reference is the convolution alone, without the input added as the comb model
    // does.
    reverb.Process(buffer.data(), 1000, 1.0f);
    reverb.Process(buffer.data() + 2000, 3333, 1.0f);
    reverb.Process(buffer.data() + 8666, 7667, 1.0f);
    EXPECT_LT(RelativeError(buffer, want), 1e-5);

    // Cleared history: the same input gives the same output again.
    std::vector<float> again = NoiseFrames(12000, 5);
    reverb.Clear();
    // One call now instead of three, yet the comparison is exact: the block split may not change a
    // single bit.
    reverb.Process(again.data(), 12000, 1.0f);
    EXPECT_EQ(again, buffer);
}

} // namespace
