// Encode and decode through the real program: round trips of real
// recordings, output names, the overwrite question, the verbose lines, -B,
// and every failure with its message, stream and exit code.
#include "ZylTestSupport.h"

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using ZylCodec = ZylTest;

// The format must consume exactly one double. Output beyond 63 characters would be cut, but still
// terminated.
std::string Format(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// A recording of the project, a speech sample and a three-channel tone
// survive encode and decode with their rate, channels and length.
TEST_F(ZylCodec, RoundTripKeepsRateChannelsAndLength)
{
    std::filesystem::copy_file(std::string(TEST_DATA_DIR) + "/../../data/sounds/ice_slide.wav", PathOf("ice.wav"));
    Run("/usr/bin/espeak-ng", { "-w", PathOf("speech.wav"), "Sliding on thin ice." });
    // Python writes the plain PCM header that its wave module reads back.
    Run(PYTHON3, { "-c",
                   "import math, struct, sys, wave\n"
                   "w = wave.open(sys.argv[1], 'wb')\n"
                   "w.setnchannels(3); w.setsampwidth(2); w.setframerate(48000)\n"
                   "w.writeframes(b''.join(struct.pack('<3h', *(int(9000 * math.sin(i * f)) for f in (0.01, 0.037, 0.11)))\n"
                   "                       for i in range(33333)))\n",
                   PathOf("three.wav") });
    // The tone's 33333 frames are an odd number, so no even block size divides them, and the equal
    // frame count below also covers a partly filled last block.
    for (const char* name : { "ice", "speech", "three" }) {
        std::string wav = std::string(name) + ".wav";
        std::string zyl = std::string(name) + ".zyl";
        std::string back = std::string(name) + "-back.wav";
        // Without -o the output takes the input's name with the extension .zyl, which the decode
        // below relies on.
        ProcessResult encode = Zyl({ wav });
        ASSERT_EQ(encode.exitCode, 0) << name << encode.err;
        EXPECT_EQ(encode.out + encode.err, "") << name;
        ProcessResult decode = Zyl({ "-d", zyl, "-o", back });
        ASSERT_EQ(decode.exitCode, 0) << name << decode.err;
        EXPECT_EQ(decode.out + decode.err, "") << name;
        WavFacts source = ReadWav(wav);
        WavFacts decoded = ReadWav(back);
        // Guards against an empty source, for which the equal frame counts would prove nothing.
        EXPECT_GT(source.frames, 0) << name;
        EXPECT_EQ(decoded.rate, source.rate) << name;
        EXPECT_EQ(decoded.channels, source.channels) << name;
        EXPECT_EQ(decoded.frames, source.frames) << name;
        EXPECT_EQ(decoded.sampleBytes, 2) << name;
        EXPECT_LT(Bytes(zyl).size(), Bytes(wav).size() / 2) << name;
    }
}

// -u deflates harder; the samples are the same.
TEST_F(ZylCodec, UltraModeDecodesToTheSameSamples)
{
    MakeTone("a.wav", 22050, 2, "1");
    ASSERT_EQ(Zyl({ "a.wav" }).exitCode, 0);
    ASSERT_EQ(Zyl({ "-u", "a.wav", "-o", "u.zyl" }).exitCode, 0);
    // Equal sizes are accepted, because harder compression need not gain anything on a given
    // input.
    EXPECT_LE(Bytes("u.zyl").size(), Bytes("a.zyl").size());
    ASSERT_EQ(Zyl({ "a.zyl", "-o", "a-back.wav" }).exitCode, 0);
    ASSERT_EQ(Zyl({ "u.zyl", "-o", "u-back.wav" }).exitCode, 0);
    // Compares the whole files, headers included.
    EXPECT_EQ(Bytes("a-back.wav"), Bytes("u-back.wav"));
}

TEST_F(ZylCodec, VerboseEncodePrintsSettingsAndStatistics)
{
    MakeTone("a.wav", 16000, 2, "1.5");
    // The value after -t starts with a dash, yet it must be read as a number and not as another
    // group of options.
    ProcessResult result = Zyl({ "-v", "-q", "4", "-w", "1024", "-t", "-3", "a.wav" });
    ASSERT_EQ(result.exitCode, 0) << result.err;
    double ratio = double(Bytes("a.zyl").size()) / double(Bytes("a.wav").size()) * 100.0;
    // 1.5 s: bytes per second x 0.008.
    double bitrate = double(Bytes("a.zyl").size()) / 1.5 * 0.008;
    // The setting lines have a fixed order, quantiser bits, ATH offset, window size, although the
    // command line gives the window before the offset. The ratio is calculated from the real file
    // sizes, while the bitrate is captured and compared as a number. For example, a 30000-byte
    // file over 1.5 s gives 30000 / 1.5 * 0.008 = 160 kbps.
    std::regex expected("using qbits: 4\nusing ATH ofs: -3.00 dB\nusing win size: 1024\n" "ratio: " +
                        Format("%0.1lf", ratio) + "%\naverage bitrate: ([0-9]+) kbps\ncompressed in [0-9]+\\.[0-9] sec\n");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(result.out, match, expected)) << result.out;
    // The program prints whole kbps, so a difference of up to 1 is allowed for rounding.
    EXPECT_NEAR(std::stod(match[1]), bitrate, 1.0);
    std::string header = Bytes("a.zyl");
    EXPECT_EQ(uint8_t(header[13]), 4);
    // Bytes 14 and 15 hold the window size with the low byte first: 1024 is 0x0400, stored as 0x00
    // then 0x04.
    EXPECT_EQ(uint8_t(header[14]) | uint8_t(header[15]) << 8, 1024);

    // Default settings print no setting lines.
    ProcessResult plain = Zyl({ "-vf", "a.wav" });
    // Position 0 means that the output begins with the ratio. The f is needed because a.zyl exists
    // from the first run.
    EXPECT_EQ(plain.out.find("ratio: "), 0u) << plain.out;
}

TEST_F(ZylCodec, VerboseDecodePrintsStatistics)
{
    MakeTone("a.wav", 16000, 1, "2");
    ASSERT_EQ(Zyl({ "a.wav" }).exitCode, 0);
    ProcessResult result = Zyl({ "-dv", "a.zyl", "-o", "b.wav" });
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // When decoding, the ratio is taken against the WAV just written, not the original one.
    double ratio = double(Bytes("a.zyl").size()) / double(Bytes("b.wav").size()) * 100.0;
    std::regex expected("ratio: " + Format("%0.1lf", ratio) +
                        "%\naverage bitrate: [0-9]+ kbps\ndecompressed in [0-9]+\\.[0-9] sec\n");
    EXPECT_TRUE(std::regex_match(result.out, expected)) << result.out;
}

// -B decodes without output and without asking, even when the output exists.
TEST_F(ZylCodec, BenchmarkDecodesWithoutWritingOrAsking)
{
    MakeTone("a.wav", 8000, 2, "0.5");
    ASSERT_EQ(Zyl({ "a.wav" }).exitCode, 0);
    std::string before = Bytes("a.wav");
    // The default output would be the existing a.wav. Had the program asked, the question would
    // appear in the output and fail the match below.
    ProcessResult result = Zyl({ "-Bv", "a.zyl" }, "n\n");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The benchmark prints three decimals and no ratio or bitrate, unlike an ordinary decode.
    EXPECT_TRUE(std::regex_match(result.out, std::regex("decompressed in [0-9]+\\.[0-9]{3} sec\n"))) << result.out;
    EXPECT_EQ(Bytes("a.wav"), before);
    // Even an explicit -o creates no file under -B.
    ProcessResult fresh = Zyl({ "-B", "a.zyl", "-o", "none.wav" });
    EXPECT_EQ(fresh.exitCode, 0);
    EXPECT_FALSE(FileExistsAt(PathOf("none.wav")));
}

TEST_F(ZylCodec, AsksBeforeOverwritingUnlessForced)
{
    MakeTone("a.wav", 8000, 1, "0.2");
    struct Case {
        const char* answer;
        bool overwrites;
    };
    // Only y or Y agrees, with or without a newline. Any other answer declines, and so does the
    // empty input, where stdin ends at once.
    for (const Case& c : { Case{ "y\n", true }, { "Y", true }, { "n\n", false }, { "x", false }, { "", false } }) {
        // Restored for each case, since an accepted overwrite replaces the text.
        WriteFileBytes(PathOf("a.zyl"), "old");
        ProcessResult result = Zyl({ "a.wav" }, c.answer);
        std::string asked = "file already exists: a.zyl\noverwrite? (Y/N)\n";
        EXPECT_EQ(result.out, c.overwrites ? asked : asked + "aborting...\n") << c.answer;
        EXPECT_EQ(result.exitCode, c.overwrites ? 0 : 1) << c.answer;
        // Both sides are booleans: the old text must survive exactly when the case does not
        // overwrite.
        EXPECT_EQ(Bytes("a.zyl") == "old", !c.overwrites) << c.answer;
    }
    // Decode asks the same way.
    WriteFileBytes(PathOf("a.wav.bak"), Bytes("a.wav"));
    // a.zyl still holds the text "old" from the last declined case, so this also shows that the
    // question comes before the input's content is examined.
    ProcessResult decline = Zyl({ "-d", "a.zyl", "-o", "a.wav.bak" }, "N");
    EXPECT_EQ(decline.exitCode, 1);
    EXPECT_EQ(decline.out, "file already exists: a.wav.bak\noverwrite? (Y/N)\naborting...\n");

    WriteFileBytes(PathOf("a.zyl"), "old");
    // The "n" waiting on stdin must have no effect, because -f skips the question.
    ProcessResult forced = Zyl({ "-f", "a.wav" }, "n\n");
    EXPECT_EQ(forced.exitCode, 0);
    EXPECT_EQ(forced.out, "");
    EXPECT_NE(Bytes("a.zyl"), "old");
}

// An output that names the input, under any path, is refused before
// anything is truncated, with -f too.
TEST_F(ZylCodec, RefusesAnOutputThatIsTheInput)
{
    MakeTone("a.wav", 8000, 1, "0.2");
    ASSERT_EQ(Zyl({ "a.wav" }).exitCode, 0);
    // A hard link gives one file two unrelated names, so comparing paths is not enough to
    // recognise it.
    ASSERT_EQ(link(PathOf("a.wav").c_str(), PathOf("hard.wav").c_str()), 0);
    std::string wav = Bytes("a.wav");
    std::string zyl = Bytes("a.zyl");
    struct Case {
        std::vector<std::string> args;
        const char* err;
    };
    // The message names the output after its path is normalised: ./sub/../a.wav is reported as
    // a.wav, although no folder sub was made. The hard link case runs without -f, and its empty
    // stdout shows that the refusal comes before the overwrite question.
    const Case cases[] = {
        { { "-f", "a.wav", "-o", "a.wav" }, "input and output are the same file: a.wav\n" },
        { { "-f", "a.wav", "-o", "./sub/../a.wav" }, "input and output are the same file: a.wav\n" },
        { { "a.wav", "-o", "hard.wav" }, "input and output are the same file: hard.wav\n" },
        { { "-fd", "a.zyl", "-o", "a.zyl" }, "input and output are the same file: a.zyl\n" },
    };
    for (const Case& c : cases) {
        // The "y" would agree to an overwrite if the question were asked.
        ProcessResult result = Zyl(c.args, "y\n");
        EXPECT_EQ(result.exitCode, 1) << c.args[2];
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, "");
    }
    // Every case has failed by now; both inputs must still hold their original bytes.
    EXPECT_EQ(Bytes("a.wav"), wav);
    EXPECT_EQ(Bytes("a.zyl"), zyl);
}

// Settings the encoder cannot store are refused (never narrowed into valid
// ones); no output file is left behind.
TEST_F(ZylCodec, RefusesSettingsTheEncoderCannotStore)
{
    MakeTone("a.wav", 8000, 1, "0.2");
    // Some values would look valid if cut to the size of their header field: 264 is 256 + 8 and
    // would become 8 in one byte, and 66048 is 65536 + 512 and would become 512 in two. 65536
    // would become 0.
    for (std::vector<std::string> args : { std::vector<std::string>{ "-q", "9" }, { "-q", "1" }, { "-q", "264" },
                                           { "-w", "500" }, { "-w", "0" }, { "-w", "66048" }, { "-w", "65536" } }) {
        args.push_back("-f");
        args.push_back("a.wav");
        ProcessResult result = Zyl(args);
        EXPECT_EQ(result.exitCode, 1) << args[1];
        EXPECT_EQ(result.out, "failed to create output: a.zyl\n") << args[1];
        EXPECT_EQ(result.err, "") << args[1];
        EXPECT_FALSE(FileExistsAt(PathOf("a.zyl"))) << args[1];
        // Listing the folder also catches a leftover temporary file, whatever its name.
        EXPECT_EQ(ListFolder(), std::vector<std::string>{ "a.wav" }) << args[1];
    }
    // The upper end of what is accepted: 32768 still fits the two-byte window field.
    ProcessResult largest = Zyl({ "-f", "-q", "8", "-w", "32768", "a.wav" });
    EXPECT_EQ(largest.exitCode, 0) << largest.out << largest.err;
}

TEST_F(ZylCodec, FailuresNameTheFileOnTheirStreamAndExitWithOne)
{
    MakeTone("a.wav", 8000, 2, "3");
    ASSERT_EQ(Zyl({ "a.wav" }).exitCode, 0);
    WriteFileBytes(PathOf("bad.wav"), "RIFF this is not a sound file");
    WriteFileBytes(PathOf("bad.zyl"), "not a zyl file at all, not even close to one");
    // Cut inside the payload: the header promises more samples than follow.
    std::string zyl = Bytes("a.zyl");
    WriteFileBytes(PathOf("cut.zyl"), zyl.substr(0, zyl.size() * 2 / 3));
    // A device that refuses every write, reached through a link in the test
    // folder: outputs that are devices are written directly.
    ASSERT_EQ(symlink("/dev/full", PathOf("full").c_str()), 0);
    // Both streams are compared in full, so a message on the wrong stream fails the case twice.
    struct Case {
        std::vector<std::string> args;
        const char* out;
        const char* err;
    };
    // A missing input is reported on stderr, but one that opens and has unusable content is
    // reported on stdout, as is an output that cannot be created. Read and write failures during
    // the run go to stderr.
    const Case cases[] = {
        { { "nothere.wav" }, "", "failed to open nothere.wav\n" },
        { { "-d", "nothere.zyl" }, "", "failed to open nothere.zyl\n" },
        { { "-f", "bad.wav" }, "failed to open input: bad.wav\n", "" },
        { { "-f", "bad.zyl", "-o", "x.wav" }, "failed to open input: bad.zyl\n", "" },
        { { "a.wav", "-o", "nofolder/a.zyl" }, "failed to create: nofolder/a.zyl\n", "" },
        { { "-d", "a.zyl", "-o", "nofolder/a.wav" }, "failed to create: nofolder/a.wav\n", "" },
        { { "-f", "cut.zyl", "-o", "cut.wav" }, "", "failed to read cut.zyl\n" },
        { { "-B", "cut.zyl" }, "", "failed to read cut.zyl\n" },
        // The final header or trailer cannot be written: the run fails.
        { { "-f", "a.wav", "-o", "full" }, "", "failed to write full\n" },
        { { "-f", "a.zyl", "-o", "full" }, "", "failed to write full\n" },
    };
    for (const Case& c : cases) {
        ProcessResult result = Zyl(c.args);
        EXPECT_EQ(result.exitCode, 1) << c.args[0] << " " << c.args.back();
        EXPECT_EQ(result.out, c.out) << c.args[0] << " " << c.args.back();
        EXPECT_EQ(result.err, c.err) << c.args[0] << " " << c.args.back();
    }
}

// A failed encode or decode keeps an existing output byte for byte and
// leaves no temporary file: damaged and truncated inputs, and a disk that
// fills up (a file size limit plays the full disk).
TEST_F(ZylCodec, FailedRunsKeepTheOldOutputAndLeaveNoTemporary)
{
    MakeTone("a.wav", 8000, 2, "3");
    ASSERT_EQ(Zyl({ "a.wav" }).exitCode, 0);
    std::string wav = Bytes("a.wav");
    std::string zyl = Bytes("a.zyl");
    WriteFileBytes(PathOf("bad.wav"), "RIFF this is not a sound file");
    // 30 bytes end inside the WAV format chunk, before any sample data.
    WriteFileBytes(PathOf("cutwav.wav"), wav.substr(0, 30));
    WriteFileBytes(PathOf("bad.zyl"), "not a zyl file at all, not even close to one");
    WriteFileBytes(PathOf("cut.zyl"), zyl.substr(0, zyl.size() * 2 / 3));
    WriteFileBytes(PathOf("head.zyl"), zyl.substr(0, 20));
    const std::string previous = "previous output that must survive";
    struct Case {
        std::vector<std::string> args;
        // Zero goes with the damaged inputs, which fail by themselves. The sound inputs need a
        // limit to fail: decoding a.zyl yields 24000 frames of 4 bytes, 96000 in all, far above
        // 4096.
        long long fileSizeLimit;
    };
    const Case cases[] = {
        { { "-f", "bad.wav", "-o", "out.zyl" }, 0 },
        { { "-f", "cutwav.wav", "-o", "out.zyl" }, 0 },
        { { "-f", "bad.zyl", "-o", "out.wav" }, 0 },
        { { "-fd", "cut.zyl", "-o", "out.wav" }, 0 },
        { { "-fd", "head.zyl", "-o", "out.wav" }, 0 },
        { { "-f", "a.wav", "-o", "out.zyl" }, 2048 },
        { { "-f", "-u", "a.wav", "-o", "out.zyl" }, 2048 },
        { { "-fd", "a.zyl", "-o", "out.wav" }, 4096 },
    };
    for (const Case& c : cases) {
        const std::string& output = c.args.back();
        WriteFileBytes(PathOf(output), previous);
        // Taken after the old output is written, so the listing afterwards must match it exactly,
        // with nothing added or missing.
        std::vector<std::string> before = ListFolder();
        ProcessOptions options;
        options.fileSizeLimit = c.fileSizeLimit;
        ProcessResult result = Zyl(c.args, "", options);
        // The input stands just before -o and the output, so it is third from the end whether or
        // not -u is present: index 1 of 4 arguments, index 2 of 5.
        std::string name = c.args[c.args.size() - 3];
        EXPECT_EQ(result.exitCode, 1) << name << " " << result.out << result.err;
        EXPECT_EQ(Bytes(output), previous) << name;
        EXPECT_EQ(ListFolder(), before) << name;
    }
    EXPECT_EQ(Bytes("a.wav"), wav);
    EXPECT_EQ(Bytes("a.zyl"), zyl);
}

// A finished run replaces the old output and keeps its permissions; a new
// output gets the usual mode of a new file.
TEST_F(ZylCodec, OutputsKeepTheirPermissions)
{
    MakeTone("a.wav", 8000, 1, "0.2");
    ASSERT_EQ(Zyl({ "a.wav" }).exitCode, 0);
    WriteFileBytes(PathOf("shared.wav"), "old");
    // Set explicitly, so the starting mode does not depend on the umask the tests run under.
    ASSERT_EQ(chmod(PathOf("shared.wav").c_str(), 0644), 0);
    // The child processes inherit this mask. A new file asked for with 0666 then gets 0600, which
    // differs from the 0644 of shared.wav, so the two outcomes cannot be confused.
    mode_t saved = umask(077);
    ProcessResult decoded = Zyl({ "-fd", "a.zyl", "-o", "shared.wav" });
    ProcessResult fresh = Zyl({ "-fd", "a.zyl", "-o", "fresh.wav" });
    // Restored before the assertions, because a failing ASSERT leaves the test at once and the
    // mask would stay in force for later tests.
    umask(saved);
    ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
    ASSERT_EQ(fresh.exitCode, 0) << fresh.err;
    struct stat info;
    ASSERT_EQ(stat(PathOf("shared.wav").c_str(), &info), 0);
    // Under the mask 077 a newly created file would lack the group and other read bits, so 0644
    // shows that the old file's mode was carried over.
    EXPECT_EQ(info.st_mode & 0777, mode_t(0644));
    EXPECT_NE(Bytes("shared.wav"), "old");
    ASSERT_EQ(stat(PathOf("fresh.wav").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, mode_t(0600));
}

} // namespace
