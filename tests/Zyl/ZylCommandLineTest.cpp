// Zyl's command line: every rejection prints its reasons on stderr, the usage
// on stdout and exits with 1; value letters and the choice of mode.
#include "ZylTestSupport.h"

#include <filesystem>
#include <string>
#include <vector>

namespace {

using ZylCommandLine = ZylTest;

TEST_F(ZylCommandLine, RejectionsPrintTheirReasonsThenTheUsageAndExitWithOne)
{
    struct Case {
        std::vector<std::string> args;
        const char* err;
    };
    const Case cases[] = {
        { {}, "input file not specified\n" },
        { { "-v" }, "input file not specified\n" },
        { { "-dp", "a.zyl" }, "cannot combine -d/-r and -p\ninvalid argument: -dp\n" },
        { { "-pd", "a.zyl" }, "cannot combine -d and -p/-r\ninvalid argument: -pd\n" },
        { { "-p", "-B", "a.zyl" }, "cannot combine -B and -p/-r\ninvalid argument: -B\n" },
        { { "-r", "-d", "a.zyl" }, "cannot combine -d and -p/-r\ninvalid argument: -d\n" },
        { { "-rp", "a.zyl" }, "cannot combine -d/-r and -p\ninvalid argument: -rp\n" },
        { { "-d", "-r", "a.zyl" }, "cannot combine -d/-p and -r\ninvalid argument: -r\n" },
        { { "-pr", "a.zyl" }, "cannot combine -d/-p and -r\ninvalid argument: -pr\n" },
        { { "-oq", "x", "a.wav" }, "cannot pack -o, -t, -q, -w, -l into one\ninvalid argument: -oq\n" },
        { { "-tl", "1", "a.wav" }, "cannot pack -o, -t, -q, -w, -l into one\ninvalid argument: -tl\n" },
        { { "-x", "a.wav" }, "invalid argument: -x\n" },
        { { "-vz", "a.wav" }, "invalid argument: -vz\n" },
        { { "a.wav", "-q" }, "invalid argument: -q\n" },
        { { "a.wav", "-o" }, "invalid argument: -o\n" },
        { { "-o", "a.zyl", "-o", "b.zyl", "a.wav" }, "invalid extra output filename: b.zyl\n" },
        { { "a.wav", "b.wav" }, "invalid extra filename: b.wav\n" },
        // The second file of a comparison must come after -D.
        { { "a.wav", "b.wav", "-D" }, "invalid extra filename: b.wav\n" },
        { { "-D", "a.wav", "b.wav", "c.wav" }, "invalid extra filename: c.wav\n" },
        { { "-p", "a.zyl", "-o", "b.wav" }, "cannot combine -p and -o\n" },
        { { "-r", "a.zyl", "-o", "b.zyl" }, "cannot combine -r and -o\n" },
        // Numbers that do not fit the setting are refused, never wrapped.
        { { "-q", "99999999999", "a.wav" }, "invalid argument: 99999999999\n" },
        { { "-w", "-4294966784", "a.wav" }, "invalid argument: -4294966784\n" },
        { { "-l", "4294967346", "a.zyl" }, "invalid argument: 4294967346\n" },
        { { "-t", "1e999", "a.wav" }, "invalid argument: 1e999\n" },
        { { "-t", "nan", "a.wav" }, "invalid argument: nan\n" },
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& arg : c.args)
            line += arg + " ";
        ProcessResult result = Zyl(c.args);
        EXPECT_EQ(result.exitCode, 1) << line;
        EXPECT_EQ(result.err, c.err) << line;
        EXPECT_EQ(result.out, kZylUsage) << line;
    }
}

// Bytes below '!' and from 128 up are skipped inside a group.
TEST_F(ZylCommandLine, SkipsControlAndHighBytesInAGroup)
{
    MakeTone("a.wav", 8000, 1, "0.1");
    ProcessResult result = Zyl({ "-f\x01 \xc3\xa9", "a.wav" });
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(FileExistsAt(PathOf("a.zyl")));
}

// "-vo path" sets verbose and takes the next argument as the output; paths
// are normalised.
TEST_F(ZylCommandLine, AValueLetterTakesTheNextArgumentInsideAGroup)
{
    MakeTone("a.wav", 8000, 2, "0.2");
    ProcessResult result = Zyl({ "-fvo", "./sub/../b.zyl", "a.wav", "-q", "5" });
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out.find("using qbits: 5\nratio: "), 0u) << result.out;
    std::string header = Bytes("b.zyl").substr(0, 16);
    ASSERT_EQ(header.size(), 16u);
    EXPECT_EQ(header.substr(0, 4), std::string("zyl\x1a"));
    EXPECT_EQ(uint8_t(header[13]), 5);
    EXPECT_FALSE(FileExistsAt(PathOf("a.zyl")));
}

// WAV inputs (any letter case) are encoded even with -d; other inputs are
// decoded with -d or -o and played otherwise.
TEST_F(ZylCommandLine, ChoosesTheModeFromTheInputAndOptions)
{
    MakeTone("UP.WAV", 8000, 1, "0.1");
    ProcessResult upper = Zyl({ "UP.WAV" });
    EXPECT_EQ(upper.exitCode, 0) << upper.err;
    EXPECT_TRUE(FileExistsAt(PathOf("UP.zyl")));

    MakeTone("d.wav", 8000, 1, "0.1");
    ProcessResult decodeFlag = Zyl({ "-d", "d.wav" });
    EXPECT_EQ(decodeFlag.exitCode, 0) << decodeFlag.err;
    EXPECT_TRUE(FileExistsAt(PathOf("d.zyl")));

    ProcessResult withOutput = Zyl({ "UP.zyl", "-o", "out.wav" });
    EXPECT_EQ(withOutput.exitCode, 0) << withOutput.err;
    EXPECT_EQ(ReadWav("out.wav").frames, 800);

    ProcessResult decode = Zyl({ "-df", "d.zyl" });
    EXPECT_EQ(decode.exitCode, 0) << decode.err;
    EXPECT_EQ(ReadWav("d.wav").frames, 800);

    // A .zyl alone plays: stdin at its end stops it at once.
    std::string home = PathOf("home");
    std::filesystem::create_directory(home);
    WriteFileBytes(home + "/.asoundrc", "pcm.!default {\n  type null\n}\n");
    ProcessOptions options;
    options.home = home;
    ProcessResult play = Zyl({ "UP.zyl" }, "", options);
    EXPECT_EQ(play.exitCode, 0) << play.err;
    EXPECT_EQ(play.out, "playing ... any key to exit\n");
}

} // namespace
