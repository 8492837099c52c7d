// Recompress (-r): the payload is deflated again in place only when that
// makes the file smaller; the samples never change; failures keep the file.
#include "ZylTestSupport.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using ZylRecompress = ZylTest;

std::string Saved(size_t oldSize, size_t newSize)
{
    char text[64];
    std::snprintf(text, sizeof text, "saved %0.3lf%%\n", double(oldSize) * 100.0 / double(newSize) - 100.0);
    return text;
}

TEST_F(ZylRecompress, RewritesInPlaceOnlyWhenSmaller)
{
    MakeTone("a.wav", 44100, 2, "1");
    ASSERT_EQ(Zyl({ "a.wav" }).exitCode, 0);
    ASSERT_EQ(Zyl({ "a.zyl", "-o", "before.wav" }).exitCode, 0);
    std::string old = Bytes("a.zyl");
    std::vector<std::string> files = ListFolder();

    ProcessResult first = Zyl({ "-r", "a.zyl" });
    EXPECT_EQ(first.exitCode, 0) << first.err;
    std::string recompressed = Bytes("a.zyl");
    ASSERT_LT(recompressed.size(), old.size());
    EXPECT_EQ(first.out, Saved(old.size(), recompressed.size()));
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(recompressed.substr(0, 32), old.substr(0, 32));
    EXPECT_EQ(ListFolder(), files);
    ASSERT_EQ(Zyl({ "a.zyl", "-o", "after.wav" }).exitCode, 0);
    EXPECT_EQ(Bytes("after.wav"), Bytes("before.wav"));
    files = ListFolder();

    // The strongest level again gives the same size: kept as it is.
    ProcessResult second = Zyl({ "-r", "a.zyl" });
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(second.out, "not improved => keeping a.zyl\n");
    EXPECT_EQ(Bytes("a.zyl"), recompressed);
    EXPECT_EQ(ListFolder(), files);
}

// A payload that cannot shrink (stored random bytes) stops as soon as the
// new file reaches the old size.
TEST_F(ZylRecompress, KeepsAPayloadThatCannotShrink)
{
    MakeTone("a.wav", 8000, 1, "0.1");
    ASSERT_EQ(Zyl({ "a.wav" }).exitCode, 0);
    Run(PYTHON3, { "-c",
                   "import random, sys, zlib\n"
                   "header = open(sys.argv[1], 'rb').read(32)\n"
                   "data = random.Random(5).randbytes(3000000)\n"
                   "open(sys.argv[2], 'wb').write(header + zlib.compress(data, 0))\n",
                   PathOf("a.zyl"), PathOf("random.zyl") });
    std::string old = Bytes("random.zyl");
    ProcessResult result = Zyl({ "-r", "random.zyl" });
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "not improved => keeping random.zyl\n");
    EXPECT_EQ(Bytes("random.zyl"), old);
}

TEST_F(ZylRecompress, RefusalsKeepTheFileAndExitWithOne)
{
    MakeTone("a.wav", 8000, 2, "0.5");
    ASSERT_EQ(Zyl({ "a.wav" }).exitCode, 0);
    std::string zyl = Bytes("a.zyl");
    WriteFileBytes(PathOf("short.zyl"), zyl.substr(0, 20));
    WriteFileBytes(PathOf("wave.zyl"), Bytes("a.wav"));
    WriteFileBytes(PathOf("cut.zyl"), zyl.substr(0, zyl.size() - 40));
    std::string corrupt = zyl;
    corrupt[corrupt.size() - 2] ^= 0x55;  // inside the Adler-32 trailer
    WriteFileBytes(PathOf("corrupt.zyl"), corrupt);
    std::vector<std::string> files = ListFolder();
    struct Case {
        const char* name;
        const char* err;
    };
    const Case cases[] = {
        { "nothere.zyl", "failed to open input: nothere.zyl\n" },
        { "short.zyl", "failed to read/invalid zyl header for: short.zyl\n" },
        { "wave.zyl", "failed to read/invalid zyl header for: wave.zyl\n" },
        { "cut.zyl", "failed to read zyl for: cut.zyl\n" },
        { "corrupt.zyl", "failed to read zyl for: corrupt.zyl\n" },
    };
    for (const Case& c : cases) {
        std::string before = Bytes(c.name);
        ProcessResult result = Zyl({ "-r", c.name });
        EXPECT_EQ(result.exitCode, 1) << c.name;
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(Bytes(c.name), before) << c.name;
    }
    EXPECT_EQ(ListFolder(), files);
}

// The new bytes cannot all be written (the file size limit stops them): the
// original stays and no temporary file is left.
TEST_F(ZylRecompress, AFailedWriteKeepsTheOriginal)
{
    MakeTone("a.wav", 44100, 2, "1");
    ASSERT_EQ(Zyl({ "a.wav" }).exitCode, 0);
    std::string old = Bytes("a.zyl");
    ASSERT_GT(old.size(), 20000u);
    std::vector<std::string> files = ListFolder();
    ProcessOptions options;
    options.fileSizeLimit = 10000;
    ProcessResult result = Zyl({ "-r", "a.zyl" }, "", options);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "failed to write a.zyl\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(Bytes("a.zyl"), old);
    EXPECT_EQ(ListFolder(), files);
}

} // namespace
