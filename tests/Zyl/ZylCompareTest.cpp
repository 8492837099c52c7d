// The compare report (-D) against the same measures computed by Python from
// the WAV samples; the refusals; the note on different lengths.
#include "ZylTestSupport.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The report's measures from the 16-bit samples of two stereo WAV files,
// over the frames both have, in the report's format.
const char* const kOracle = R"(
import math, struct, sys, wave

def load(path):
    w = wave.open(path, 'rb')
    n = w.getnframes()
    assert w.getsampwidth() == 2 and w.getnchannels() == 2
    values = struct.unpack('<%dh' % (2 * n), w.readframes(n))
    return [[values[2 * i + c] / 32768.0 for i in range(n)] for c in range(2)]

first, second = load(sys.argv[1]), load(sys.argv[2])
if len(first[0]) != len(second[0]):
    print('note: file sizes mismatch')
n = min(len(first[0]), len(second[0]))
s = []
for c in range(2):
    a2 = b2 = e2 = he2 = na = nn = sa = sb = mx = prev = 0.0
    for i in range(n):
        a, b = first[c][i], second[c][i]
        e, d = a - b, b - a
        sa += a; sb += b; a2 += a * a; b2 += b * b; e2 += e * e
        he2 += (e / 2) * (e / 2); na += d * a; nn += d * prev; prev = d
        mx = max(mx, abs(e))
    s.append(dict(a=sa, b=sb, a2=a2, b2=b2, e2=e2, he2=he2, na=na, nn=nn, mx=mx))
L, R = s
mse = [x['e2'] / n for x in s]
hm = [x['he2'] / n for x in s]
mseT, hmT = sum(mse) / 2, sum(hm) / 2
db = lambda v: 10 * math.log10(v)
snr = [db((x['a2'] / n) / m) for x, m in zip(s, mse)]
qb = [math.log2(1 / math.sqrt(12 * m)) + 1 for m in mse]
dc = [(x['b'] / n - x['a'] / n) * 32768 for x in s]
cor = [x['na'] / math.sqrt(x['a2'] * x['e2']) for x in s]
corT = (L['na'] + R['na']) * 0.5 / math.sqrt((L['a2'] + R['a2']) / 2 * ((L['e2'] + R['e2']) / 2))
acf = [x['nn'] / x['e2'] for x in s]
amp = [math.sqrt(x['b2'] / x['a2']) for x in s]
rows = [
    ('PSNR (true)   (dB):     ', 2, db(1 / hmT), [db(1 / h) for h in hm]),
    ('PSNR (wd sqr) (dB):     ', 2, db(1 / mseT), [db(1 / m) for m in mse]),
    ('PSNR (wd sin) (dB):     ', 2, db(0.5 / mseT), [db(0.5 / m) for m in mse]),
    ('SNR           (dB):     ', 2, sum(snr) / 2, snr),
    ('Quantizer bits    :     ', 3, sum(qb) / 2, qb),
    ('RMSE  (*2^15)     :     ', 3, math.sqrt(mseT) * 32768, [math.sqrt(m) * 32768 for m in mse]),
    ('|Max| (*2^15)     :     ', 0, max(L['mx'], R['mx']) * 32768, [x['mx'] * 32768 for x in s]),
    ('DC    (*2^15)     :     ', 4, sum(dc) / 2, dc),
    ('S/N correlation   :     ', 6, corT, cor),
    ('Noise ACF         :     ', 6, sum(acf) / 2, acf),
    ('Amplification     :     ', 6, sum(amp) / 2, amp),
]
print('Metric                  Total            | Left             Right')
print('-' * 88)
for label, d, total, (left, right) in rows:
    f = '%%-16.%df' % d
    print(label + f % total + ' | ' + f % left + ' ' + f % right)
)";

// Sets the reference next to the program: a test hands Zyl's -D output and Oracle's output for the
// same two names to ExpectSameReport. The names must come in the same order in both calls, since
// the noise is second minus first and the amplification is second over first.
class ZylCompare : public ZylTest {
protected:
    std::string Oracle(const std::string& first, const std::string& second)
    {
        WriteFileBytes(PathOf("oracle.py"), kOracle);
        // Only standard output is kept. If the script printed nothing, ExpectSameReport would
        // report the first line of Zyl's table as extra.
        return Run(PYTHON3, { PathOf("oracle.py"), PathOf(first), PathOf(second) }).out;
    }
};

// Same labels and layout; numbers equal to the last printed digit (the sums
// may differ in their last bits).
void ExpectSameReport(const std::string& actual, const std::string& expected)
{
    std::istringstream actualLines(actual);
    std::istringstream expectedLines(expected);
    std::string a;
    std::string e;
    int line = 0;
    while (std::getline(expectedLines, e)) {
        ++line;
        ASSERT_TRUE(std::getline(actualLines, a)) << "missing line " << line << ": " << e;
        // Equal lines end here, which also keeps the note, the heading and the dashes away from
        // std::stod.
        if (a == e)
            continue;
        // Labels are padded to 24 characters, so the numbers start at column 24.
        ASSERT_EQ(a.substr(0, 24), e.substr(0, 24)) << "line " << line;
        // Each number is padded to 16 columns, so 9.99 against 10.00 leaves the length alone: 24 +
        // 16 + 3 + 16 + 1 + 16 = 76. Another length means another layout.
        ASSERT_EQ(a.size(), e.size()) << a << "\n" << e;
        std::istringstream actualWords(a.substr(24));
        std::istringstream expectedWords(e.substr(24));
        std::string aw;
        std::string ew;
        while (expectedWords >> ew) {
            ASSERT_TRUE(actualWords >> aw);
            // The bar before the channel columns is compared as text, because std::stod throws on
            // it.
            if (ew == "|") {
                EXPECT_EQ(aw, "|");
                continue;
            }
            // The tolerance comes from the expected text: 12.34 has two decimals and allows
            // 0.0101, a whole number has no dot and allows 1.01. The extra hundredth lets a
            // difference of one last digit pass although decimals are not exact in binary.
            size_t dot = ew.find('.');
            int decimals = dot == std::string::npos ? 0 : int(ew.size() - dot - 1);
            EXPECT_NEAR(std::stod(aw), std::stod(ew), 1.01 * std::pow(10.0, -decimals)) << a << "\n" << e;
        }
    }
    EXPECT_FALSE(std::getline(actualLines, a)) << "extra line: " << a;
}

// A real recording against its decoded encoding; the .zyl itself, read
// through the audio library without the rounding to 16 bits, measures
// nearly the same.
TEST_F(ZylCompare, MatchesTheMeasuresOfTheSamples)
{
    std::filesystem::copy_file(std::string(TEST_DATA_DIR) + "/../../data/sounds/ice_slide.wav", PathOf("a.wav"));
    ASSERT_EQ(Zyl({ "a.wav" }).exitCode, 0);
    ASSERT_EQ(Zyl({ "a.zyl", "-o", "b.wav" }).exitCode, 0);
    ProcessResult result = Zyl({ "-D", "a.wav", "b.wav" });
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    ExpectSameReport(result.out, Oracle("a.wav", "b.wav"));
    // -D stands between the names here, so the option is also tried after a file.
    ProcessResult direct = Zyl({ "a.wav", "-D", "a.zyl" });
    EXPECT_EQ(direct.exitCode, 0);
    std::string row = "SNR           (dB):     ";
    size_t fromWav = result.out.find(row);
    size_t fromZyl = direct.out.find(row);
    ASSERT_NE(fromWav, std::string::npos);
    ASSERT_NE(fromZyl, std::string::npos) << direct.out;
    // The row text is the full 24-character label and std::stod stops at the blank after the first
    // number, so only the Total column is compared, to 0.05 dB.
    EXPECT_NEAR(std::stod(direct.out.substr(fromZyl + row.size())), std::stod(result.out.substr(fromWav + row.size())),
                0.05);
}

// Files at 16000 Hz are measured at their own rate; files shorter than one
// block of 1024 frames are compared whole. Half the volume gives
// amplification 0.5 and correlation -1.
TEST_F(ZylCompare, MeasuresShortFilesAtTheirOwnRate)
{
    MakeTone("a.wav", 16000, 2, "0.04375");  // 700 frames
    // The -D of sox turns dithering off; its noise would disturb the fixed ratio between the
    // files.
    Sox({ "-D", "a.wav", "half.wav", "vol", "0.5" });
    ProcessResult result = Zyl({ "-D", "a.wav", "half.wav" });
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::string expected = Oracle("a.wav", "half.wav");
    ExpectSameReport(result.out, expected);
    // Only three decimals are pinned: an odd sample such as 3 halves to 1.5, which 16 bits cannot
    // hold, so later digits may move.
    EXPECT_NE(result.out.find("Amplification     :     0.500"), std::string::npos) << result.out;
    // The noise is b - a = -a/2. Its product with a sums to -A/2 for signal energy A, and the
    // square root of A times the noise energy A/4 is A/2, hence -1.
    EXPECT_NE(result.out.find("S/N correlation   :     -1.000000        | -1.000000        -1.000000"),
              std::string::npos)
        << result.out;
}

// Different lengths: the note, then the table over the shorter file, with
// the shorter one first or second, ending in the same block or not.
TEST_F(ZylCompare, NotesDifferentLengthsAndComparesTheCommonFrames)
{
    MakeTone("long.wav", 16000, 2, "0.1875");  // 3000 frames
    // In blocks of 1024 frames, 3000 frames end in the third block, as do 2500; 1500 end in the
    // second, and 2048 fill two blocks exactly. The volume of 0.9 makes the common frames differ,
    // since the script divides by the noise energy.
    Sox({ "-D", "long.wav", "same-block.wav", "trim", "0", "2500s", "vol", "0.9" });
    Sox({ "-D", "long.wav", "earlier-block.wav", "trim", "0", "1500s", "vol", "0.9" });
    Sox({ "-D", "long.wav", "whole-blocks.wav", "trim", "0", "2048s", "vol", "0.9" });
    for (const char* other : { "same-block.wav", "earlier-block.wav", "whole-blocks.wav" }) {
        for (bool otherFirst : { false, true }) {
            std::string first = otherFirst ? other : "long.wav";
            std::string second = otherFirst ? "long.wav" : other;
            ProcessResult result = Zyl({ "-D", first, second });
            EXPECT_EQ(result.exitCode, 0) << first << " " << second;
            // Position 0 demands the note as the first output, on stdout, with the table directly
            // after it.
            EXPECT_EQ(result.out.find("note: file sizes mismatch\nMetric"), 0u) << first << " " << second;
            ExpectSameReport(result.out, Oracle(first, second));
        }
    }
}

// No noise means a division by zero in the Python script, so the expected rows are spelled out
// here. S/N correlation and Noise ACF would be 0/0 and are not among them.
TEST_F(ZylCompare, IdenticalFilesHaveNoError)
{
    MakeTone("a.wav", 8000, 2, "0.5");
    ProcessResult result = Zyl({ "-D", "a.wav", "a.wav" });
    EXPECT_EQ(result.exitCode, 0);
    // Each number fills 16 columns, trailing blanks included, and the line break in the search
    // text pins the padding of the last column.
    for (const char* row : { "PSNR (true)   (dB):     inf              | inf              inf             \n",
                             "Quantizer bits    :     inf              | inf              inf             \n",
                             "RMSE  (*2^15)     :     0.000            | 0.000            0.000           \n",
                             "|Max| (*2^15)     :     0                | 0                0               \n",
                             "DC    (*2^15)     :     0.0000           | 0.0000           0.0000          \n",
                             "Amplification     :     1.000000         | 1.000000         1.000000        \n" })
        EXPECT_NE(result.out.find(row), std::string::npos) << row << result.out;
}

TEST_F(ZylCompare, RefusalsPrintNoTableAndExitWithOne)
{
    MakeTone("a.wav", 8000, 2, "0.2");
    // These two differ from a.wav in one property each, channels or rate, so each message has a
    // single cause.
    MakeTone("mono.wav", 8000, 1, "0.2");
    MakeTone("fast.wav", 11025, 2, "0.2");
    struct Case {
        std::vector<std::string> args;
        const char* err;
    };
    // The last two messages have no line break at the end, and the whole of stderr is compared, so
    // adding one to the program breaks these cases.
    const Case cases[] = {
        { { "-D", "a.wav" }, "diff mode needs two files to compare\n" },
        { { "-D", "nothere.wav", "a.wav" }, "can't open nothere.wav\n" },
        { { "-D", "a.wav", "nothere.wav" }, "can't open nothere.wav\n" },
        { { "-D", "a.wav", "mono.wav" }, "can only compare files with same number of channels" },
        { { "-D", "a.wav", "fast.wav" }, "can only compare files with same samplerate" },
    };
    for (const Case& c : cases) {
        ProcessResult result = Zyl(c.args);
        EXPECT_EQ(result.exitCode, 1) << c.args.back();
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, "");
    }
}

} // namespace
