// Playback (-p) through ALSA with a temporary HOME whose .asoundrc points the
// "default" PCM at PCMs that need no sound card: a file PCM whose raw output
// the test reads, the null PCM, and a card that does not exist (the null
// device takes over).
#include "ZylTestSupport.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

class ZylPlayback : public ZylTest {
protected:
    ZylPlayback()
    {
        home = PathOf("home");
        std::filesystem::create_directory(home);
        options.home = home;
    }

    void UseDefaultPcm(const std::string& definition)
    {
        WriteFileBytes(home + "/.asoundrc", "pcm.!default {\n" + definition + "}\n");
    }

    std::string home;
    ProcessOptions options;
};

// True once the raw file holds a sample that is not silence.
bool HasSound(const std::string& path)
{
    // The null PCM takes samples as fast as they come: look at the start only.
    std::ifstream in(path, std::ios::binary);
    std::string bytes(1 << 22, '\0');
    in.read(bytes.data(), std::streamsize(bytes.size()));
    bytes.resize(size_t(in.gcount()));
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        if (int16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8) != 0)
            return true;
    }
    return false;
}

// The sound reaches the device, and a key ends the playback.
TEST_F(ZylPlayback, PlaysThroughAlsaUntilAKey)
{
    MakeTone("a.wav", 22050, 1, "0.5");
    ASSERT_EQ(Zyl({ "a.wav" }).exitCode, 0);
    std::string raw = home + "/out.raw";
    UseDefaultPcm("  type file\n  slave.pcm \"null\"\n  file \"" + raw + "\"\n  format \"raw\"\n");
    options.folder = folder;
    ProgramProcess child;
    ASSERT_TRUE(child.Start(ZYL_PATH, { "-p", "a.zyl" }, options));
    bool heard = false;
    for (int i = 0; i < 6000 && !heard; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        heard = FileExistsAt(raw) && HasSound(raw);
    }
    child.Send("x");
    ProcessResult result = child.Finish();
    EXPECT_TRUE(heard);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "playing ... any key to exit\n");
}

// stdin that is not a terminal ends the wait at its end; a WAV plays with
// -p; without ALSA the null device plays.
TEST_F(ZylPlayback, StopsAtTheEndOfInput)
{
    MakeTone("a.wav", 44100, 2, "0.3");
    for (const char* pcm : { "  type null\n", "  type hw\n  card 77\n" }) {
        UseDefaultPcm(pcm);
        ProcessResult result = Zyl({ "-p", "a.wav" }, "", options);
        EXPECT_EQ(result.exitCode, 0) << pcm << result.err;
        EXPECT_EQ(result.out, "playing ... any key to exit\n") << pcm;
    }
}

TEST_F(ZylPlayback, FailuresExitWithOne)
{
    UseDefaultPcm("  type null\n");
    MakeTone("a.wav", 22050, 1, "0.2");
    WriteFileBytes(PathOf("bad.zyl"), "zyl\x1a but nothing else");
    struct Case {
        std::vector<std::string> args;
        const char* err;
    };
    const Case cases[] = {
        { { "-p", "nothere.wav" }, "failed to open input: nothere.wav\n" },
        { { "-p", "bad.zyl" }, "failed to open input: bad.zyl\n" },
        // A buffer of 100 s is more than any device takes.
        { { "-p", "-l", "100000", "a.wav" }, "failed to open playback device @22kHz\n" },
    };
    for (const Case& c : cases) {
        ProcessResult result = Zyl(c.args, "", options);
        EXPECT_EQ(result.exitCode, 1) << c.args.back();
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, "");
    }
}

} // namespace
