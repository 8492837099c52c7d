// Files that are not modules: a fifteen-sample MOD has no tag, so the MOD
// loader takes one only when its header keeps the limits of such a song.
// Other files (images, sounds, fonts, archives, modules of another tracker)
// must be refused, real modules must keep loading.
#include "Audio/ModuleLoader.h"
#include "Audio/TrackerModule.h"
#include "Core/IO/MemoryStream.h"
#include "tests/Audio/ModuleBuilders.h"
#include "tests/Support/OracleProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <glob.h>
#include <random>

using namespace ModuleBuilders;

namespace {

// Checks which byte sequences the module loader takes as a fifteen-sample MOD and which it turns
// away. FifteenSampleSong builds one good file, and the tests load it as it is, with single edits,
// and with thousands of random ones. KeepsFifteenSampleLimits restates the rules apart from the
// loader; the table of edits first confirms it against results written by hand, and the random
// test then uses it to predict each load. Generated files of other kinds must fail both with
// format 0, where the loader detects the type, and with format 2, which asks for a MOD. Installed
// game music, where present, must load.
bool LoadBytes(TrackerModule& module, const Bytes& bytes, int32_t format = 0)
{
    RefPtr<MemoryStream> stream(new MemoryStream(bytes.data(), int32_t(bytes.size())));
    return ModuleLoader::Load(module, *stream, format, 0);
}

// Sample header s of the fifteen-sample layout.
size_t Header(int s)
{
    // Header 0 follows the 20-byte title, and header 14 ends at 470, where the song length stands.
    return size_t(20 + 30 * s);
}

void PutName(Bytes& b, size_t at, const char* name)
{
    // No terminating zero is written, and an older, longer name would keep its tail. The name must
    // fit its field, or it runs into the values behind it.
    memcpy(b.data() + at, name, strlen(name));
}

// A song as a fifteen-sample tracker writes it: three patterns played in
// four orders, named samples, a one-word loop for the one-shot samples, a
// real loop, a loop start counted in bytes, and unused sample slots.
Bytes FifteenSampleSong()
{
    // BuildMod supplies the patterns and sample 1; samples 2 and 3 are added by hand to the
    // finished file.
    ModPlan plan;
    plan.sample = SineSample(256, 32);
    plan.loopStart = 64;
    plan.loopLength = 192;
    Rows melody(64, std::vector<Cell>(4));
    Rows drums(64, std::vector<Cell>(4));
    for (int r = 0; r < 64; r += 4) {
        // The notes climb from 36 to 47 and start again at 36 on row 48.
        melody[size_t(r)][0] = Cell{ 36 + (r / 4) % 12, 1, 0, 0, 0 };
        drums[size_t(r)][1] = Cell{ 36, 2, 0, 12, 48 };
        drums[size_t(r + 2)][2] = Cell{ 60, 3, 0, 0, 0 };
    }
    Rows ending = melody;
    // Effect 11 with parameter 0 jumps back to order 0 from the last row.
    ending[63][3] = Cell{ -1, 0, 0, 11, 0 };
    plan.patterns = { melody, drums, ending };
    // The highest order is 2, so the file needs three patterns, 3072 bytes behind the 600-byte
    // header.
    plan.orders = { 0, 1, 0, 2 };
    Bytes b = FifteenSampleLayout(BuildMod(plan));
    PutName(b, Header(0), "st-01:strings1");
    // The restart byte; KeepsFifteenSampleLimits puts no limit on it.
    b[471] = 0x78;

    // Sample 2: a one-shot drum; sample 3: looped from byte 200 of 300
    // (word 100 would end past the sample, counted in bytes it fits).
    PutName(b, Header(1), "st-01:bassdrum");
    // 100 words, matching the 200 bytes of drum data appended below.
    Big16(b, Header(1) + 22, 100);
    b[Header(1) + 25] = 48;
    Big16(b, Header(1) + 28, 1);
    // Byte 0xA9 is above the refused range of 127 to 159, so a name with such a character must
    // still be accepted.
    PutName(b, Header(2), "st-02:organ \xA9");
    Big16(b, Header(2) + 22, 150);
    b[Header(2) + 25] = 64;
    // The largest finetune that fits the low nibble.
    b[Header(2) + 24] = 0x0F;
    // Read as words, 200 + 50 passes the length of 150 words; read as bytes, the start is word 100
    // and the loop ends exactly at 150.
    Big16(b, Header(2) + 26, 200);
    Big16(b, Header(2) + 28, 50);
    std::vector<int8_t> drum = SineSample(200, 9), organ = SineSample(300, 25);
    // Sample data has no pointers in a MOD, so it must follow in the order of the headers:
    // strings, drum, organ.
    b.insert(b.end(), drum.begin(), drum.end());
    b.insert(b.end(), organ.begin(), organ.end());
    // Unused slots of some trackers hold a one-word loop and nothing else.
    for (int s = 5; s < 15; ++s)
        Big16(b, Header(s) + 28, 1);
    return b;
}

// The limits a fifteen-sample file must keep, stated from the file's bytes.
bool KeepsFifteenSampleLimits(const Bytes& b)
{
    // The size test comes first because the header bytes are read without further checks.
    if (b.size() < 600 || b[470] < 1 || b[470] > 128)
        return false;
    int patterns = 0;
    // All 128 entries count, even those past the song length, because they decide how many
    // patterns the file must hold.
    for (size_t i = 472; i < 600; ++i) {
        if (b[i] > 127)
            return false;
        patterns = std::max(patterns, b[i] + 1);
    }
    for (int s = 0; s < 15; ++s) {
        const uint8_t* h = b.data() + Header(s);
        // Zero bytes may stand anywhere in a name, so text after a terminator is checked too.
        for (int i = 0; i < 22; ++i)
            if (h[i] != 0 && (h[i] < 32 || (h[i] >= 127 && h[i] < 160)))
                return false;
        if (h[24] > 15 || h[25] > 64)
            return false;
        int length = h[22] * 256 + h[23], start = h[26] * 256 + h[27], loop = h[28] * 256 + h[29];
        // A loop of 0 or 1 words means no loop and may start anywhere. A real loop is refused only
        // if it overruns with its start read as words and also as bytes: for length 100, start 60
        // and loop 71, both 131 and 30 + 71 = 101 are too much.
        if (loop > 1 && start + loop > length && start / 2 + loop > length)
            return false;
    }
    // Only the patterns must be complete, at 64 rows * 4 channels * 4 bytes each. Missing sample
    // data is no reason to refuse.
    return b.size() >= size_t(600 + patterns * 1024);
}

// A module in a tracker format this loader does not read ("IMPM" magic):
// header, order list, offset tables, sample headers, packed patterns and
// sample data, as that tracker lays them out.
Bytes OtherTrackerModule()
{
    const int orders = 4, samples = 3, patterns = 2;
    // A 64-byte header followed by 64 channel pannings and 64 channel volumes.
    Bytes b(192, 0);
    memcpy(b.data(), "IMPM", 4);
    PutName(b, 4, "another tracker song");
    Put16(b, 30, 0x1004);
    Put16(b, 32, orders);
    Put16(b, 36, samples);
    Put16(b, 38, patterns);
    Put16(b, 40, 0x0214);
    Put16(b, 42, 0x0200);
    Put16(b, 44, 0x0009);
    Put16(b, 46, 0x0006);
    b[48] = 128;
    b[49] = 48;
    b[50] = 6;
    b[51] = 125;
    b[52] = 128;
    for (int c = 0; c < 64; ++c) {
        b[size_t(64 + c)] = c < 4 ? 32 : 160;
        b[size_t(128 + c)] = 64;
    }
    b.insert(b.end(), { 0, 1, 0, 255 });
    // Holds file offsets, first of the samples and then of the patterns; each is filled in when
    // its block is appended.
    size_t table = b.size();
    b.resize(table + 4 * (samples + patterns), 0);
    // Remembers where each sample header keeps its data offset, since the data itself is written
    // only after the patterns.
    std::vector<size_t> dataPointers;
    for (int s = 0; s < samples; ++s) {
        size_t at = b.size();
        Put32(b, table + 4 * size_t(s), uint32_t(at));
        b.resize(at + 80, 0);
        memcpy(b.data() + at, "IMPS", 4);
        PutName(b, at + 4, "sample.raw");
        b[at + 17] = 64;
        b[at + 18] = 0x11;
        b[at + 19] = 64;
        PutName(b, at + 20, "generated sample");
        b[at + 46] = 1;
        Put32(b, at + 48, 400);
        Put32(b, at + 56, 400);
        Put32(b, at + 60, 8363);
        dataPointers.push_back(at + 72);
    }
    for (int p = 0; p < patterns; ++p) {
        Bytes packed;
        for (int r = 0; r < 64; ++r) {
            // Every fourth row holds one cell of four bytes: channel mark, field mask, note and
            // instrument. Row 8 of pattern 0 gives note 50 with instrument 3.
            if (r % 4 == 0)
                packed.insert(packed.end(), { 0x81, 0x03, uint8_t(48 + r / 4 + p), uint8_t(1 + r / 4 % samples) });
            packed.push_back(0);
        }
        size_t at = b.size();
        Put32(b, table + 4 * size_t(samples + p), uint32_t(at));
        b.resize(at + 8, 0);
        Put16(b, at, int(packed.size()));
        Put16(b, at + 2, 64);
        b.insert(b.end(), packed.begin(), packed.end());
    }
    // With this data the file reaches 1928 bytes, enough to pass the minimum size asserted in
    // FilesThatAreNotModules.
    for (size_t pointer : dataPointers) {
        Put32(b, pointer, uint32_t(b.size()));
        std::vector<int8_t> sine = SineSample(400, 40);
        b.insert(b.end(), sine.begin(), sine.end());
    }
    return b;
}

// A PNG, a WAV and a ZIP written by Python's standard library.
const char* kOtherFiles = R"(
import sys, struct, zlib, wave, math, random, zipfile
png, wav, archive = sys.argv[1:4]
rng = random.Random(80)
w = h = 40
rows = b''.join(b'\x00' + bytes(rng.randrange(256) for _ in range(3 * w)) for _ in range(h))
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
with open(png, 'wb') as f:
    f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))
with wave.open(wav, 'wb') as f:
    f.setnchannels(1); f.setsampwidth(2); f.setframerate(22050)
    f.writeframes(b''.join(struct.pack('<h', int(12000 * math.sin(i * 0.05))) for i in range(4000)))
with zipfile.ZipFile(archive, 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('readme.txt', 'tracker music for the menu screen\n' * 100)
    z.writestr('sound.raw', bytes(rng.randrange(256) for _ in range(3000)), zipfile.ZIP_STORED)
)";

// The files a shell pattern names, sorted.
std::vector<std::string> FilesMatching(const char* pattern)
{
    std::vector<std::string> paths;
    // Zeroed so that globfree has a valid empty result to release when glob finds nothing.
    glob_t found{};
    if (glob(pattern, 0, nullptr, &found) == 0)
        paths.assign(found.gl_pathv, found.gl_pathv + found.gl_pathc);
    globfree(&found);
    return paths;
}

} // namespace

TEST(ModuleLoaderRefusal, FifteenSampleSongLoads)
{
    // Format 0 is used, so the song must be recognised without being announced as a MOD.
    TrackerModule module;
    ASSERT_TRUE(LoadBytes(module, FifteenSampleSong()));
    EXPECT_EQ(module.format, kModuleFormatMod);
    EXPECT_EQ(module.playbackMode, kPlayMod15);
    EXPECT_EQ(module.songLength, 4);
    EXPECT_EQ(module.patterns.Count(), 3);
    // Three of the fifteen slots have a length; the empty ones add no sample.
    EXPECT_EQ(module.samples.Count(), 3);
    EXPECT_STREQ(module.instruments[1].name.CStr(), "st-01:bassdrum");
    // The loop start counted in bytes plays as before: clamped to the end.
    ASSERT_TRUE(module.samples[2].data);
    EXPECT_EQ(module.samples[2].data->length, 300);
}

TEST(ModuleLoaderRefusal, FifteenSampleHeaderLimits)
{
    // Each edit is applied to a fresh song, so the cases do not affect one another.
    struct Case { const char* name; std::function<void(Bytes&)> edit; bool loads; };
    // The accepted cases sit right at a limit and the refused ones just past it. For example, a 3
    // in the fourth order asks for four patterns, 600 + 4096 = 4696 bytes, while the song has only
    // 4428.
    const Case cases[] = {
        { "song length 128", [](Bytes& b) { b[470] = 128; }, true },
        { "volume 64, finetune -8", [](Bytes& b) { b[Header(4) + 25] = 64; b[Header(4) + 24] = 8; }, true },
        { "loop ends at the sample's end", [](Bytes& b) { Big16(b, Header(1) + 26, 50); Big16(b, Header(1) + 28, 50); }, true },
        { "one-word loop past the end", [](Bytes& b) { Big16(b, Header(1) + 26, 900); }, true },
        { "all-zero sample header", [](Bytes& b) { memset(b.data() + Header(2), 0, 30); }, true },
        { "song length 0", [](Bytes& b) { b[470] = 0; }, false },
        { "song length 129", [](Bytes& b) { b[470] = 129; }, false },
        { "order 128 beyond the song length", [](Bytes& b) { b[599] = 128; }, false },
        { "volume 65", [](Bytes& b) { b[Header(14) + 25] = 65; }, false },
        { "finetune high nibble", [](Bytes& b) { b[Header(0) + 24] = 0x10; }, false },
        { "loop past the end in words and bytes", [](Bytes& b) { Big16(b, Header(1) + 26, 60); Big16(b, Header(1) + 28, 71); }, false },
        { "loop longer than the sample", [](Bytes& b) { Big16(b, Header(0) + 26, 0); Big16(b, Header(0) + 28, 129); }, false },
        { "control byte in a name", [](Bytes& b) { b[Header(7) + 3] = 0x09; }, false },
        { "delete byte in a name", [](Bytes& b) { b[Header(0) + 21] = 0x7F; }, false },
        { "order names a pattern the file lacks", [](Bytes& b) { b[475] = 3; }, false },
        { "file ends inside the last pattern", [](Bytes& b) { b.resize(600 + 3 * 1024 - 1); }, false },
    };
    for (const Case& c : cases) {
        Bytes bytes = FifteenSampleSong();
        c.edit(bytes);
        // Compares the restated rules with the expected result before the loader is asked, so a
        // mistake in the rules shows up here and not in the random test.
        ASSERT_EQ(KeepsFifteenSampleLimits(bytes), c.loads) << c.name;
        TrackerModule module;
        EXPECT_EQ(LoadBytes(module, bytes), c.loads) << c.name;
        // A refused load must leave nothing half built in the module.
        if (!c.loads) {
            EXPECT_EQ(module.instruments.Count(), 0) << c.name;
            EXPECT_EQ(module.samples.Count(), 0) << c.name;
            EXPECT_EQ(module.patterns.Count(), 0) << c.name;
        }
    }
}

TEST(ModuleLoaderRefusal, FilesThatAreNotModules)
{
    std::string png = OracleProcess::TempPath("refused.png"), wav = OracleProcess::TempPath("refused.wav"),
                zip = OracleProcess::TempPath("refused.zip");
    // The argument order must match the order in which the script unpacks its paths.
    OracleProcess::RunPython("other_files.py", kOtherFiles, png + " " + wav + " " + zip);
    // A fixed seed gives the same noise on every run.
    std::mt19937 rng(80);
    Bytes noise(8192);
    for (uint8_t& v : noise)
        v = uint8_t(rng());
    std::string text;
    while (text.size() < 4000)
        text += "Background music can be a tracker module: a song made of patterns of note cells.\n";
    struct Case { const char* name; Bytes bytes; };
    const Case cases[] = {
        { "random bytes", noise },
        { "zeros", Bytes(4096, 0) },
        { "text", Bytes(text.begin(), text.end()) },
        { "PNG", OracleProcess::ReadFile(png) },
        { "WAV", OracleProcess::ReadFile(wav) },
        { "ZIP", OracleProcess::ReadFile(zip) },
        { "TrueType font", OracleProcess::ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf") },
        { "another tracker's module", OtherTrackerModule() },
    };
    for (const Case& c : cases) {
        // Shorter files never reach the fifteen-sample check.
        ASSERT_GE(c.bytes.size(), 1084u) << c.name;
        TrackerModule module;
        EXPECT_FALSE(LoadBytes(module, c.bytes)) << c.name;
        // Asking for a MOD outright skips the other formats' say, so the header limits alone must
        // refuse the file.
        EXPECT_FALSE(LoadBytes(module, c.bytes, 2)) << c.name;
        EXPECT_EQ(module.patterns.Count(), 0) << c.name;
    }
    remove(png.c_str());
    remove(wav.c_str());
    remove(zip.c_str());
}

TEST(ModuleLoaderRefusal, MutatedFifteenSampleSongLoadsOnlyWithinLimits)
{
    const Bytes song = FifteenSampleSong();
    // A fixed seed, so a failing round number can be reproduced.
    std::mt19937 rng(0x80);
    int loaded = 0, refused = 0;
    for (int round = 0; round < 3000; ++round) {
        Bytes bytes = song;
        int edits = 1 + int(rng() % 3);
        for (int e = 0; e < edits; ++e) {
            // Mostly the header, where the limits are; sometimes anywhere.
            size_t at = rng() % 4 ? rng() % 600 : rng() % bytes.size();
            // A third of the values are drawn from 0 to 129, which makes values on either side of
            // the limits 64 and 127 frequent.
            bytes[at] = uint8_t(rng() % 3 ? rng() : rng() % 130);
        }
        // One round in eight also cuts the file at a random length, often inside the header or the
        // patterns.
        if (rng() % 8 == 0)
            bytes.resize(rng() % bytes.size());
        TrackerModule module;
        bool loads = LoadBytes(module, bytes, 2);
        // The rules are applied to the edited bytes, so an edit that happens to be harmless must
        // still load.
        ASSERT_EQ(loads, KeepsFifteenSampleLimits(bytes)) << "round " << round;
        (loads ? loaded : refused) += 1;
    }
    // The run must reach both sides of the limits to mean anything.
    EXPECT_GT(loaded, 0);
    EXPECT_GT(refused, 0);
}

TEST(ModuleLoaderRefusal, RealModulesStillLoad)
{
    std::vector<std::string> paths = FilesMatching("/usr/share/games/tecnoballz/musics/*.mod");
    for (const std::string& path : FilesMatching("/usr/share/games/powermanga/sounds/*.zik"))
        paths.push_back(path);
    // The music comes from optional packages, so without it the test is skipped and does not fail.
    if (paths.empty())
        GTEST_SKIP() << "the game music packages are not installed";
    for (const std::string& path : paths) {
        TrackerModule module;
        EXPECT_TRUE(LoadBytes(module, OracleProcess::ReadFile(path))) << path;
        EXPECT_GT(module.patterns.Count(), 0) << path;
    }
}
