// The module player against libopenmpt (through Python's ctypes, linear
// interpolation): real modules from Debian packages rendered to WAV and
// compared after gain alignment, generated one-effect-per-row modules
// compared row by row in pitch (FFT peak) and loudness, song durations.
//
// Where ours differs on purpose, the comparison leaves it out: music leaves
// the player at half amplitude (master scale 128) and each tick starts with a
// 216-frame crossfade, so gains are aligned and only loudness ratios are
// compared; middle C is 8363 Hz with periods clamped to 27..8191; S3M
// finetune commands set no finetune; the song never ends by itself (we
// render a fixed time); XM speed 256 stays silent (not generated here).
#include "Audio/ModuleLoader.h"
#include "Audio/ModulePlayer.h"
#include "Audio/SampleFormat.h"
#include "Audio/SoundSource.h"
#include "Core/IO/MemoryStream.h"
#include "tests/Audio/ModuleBuilders.h"
#include "tests/Support/OracleProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <sys/stat.h>

using namespace ModuleBuilders;

namespace {

const char* kTecnoballzMod = "/usr/share/games/tecnoballz/musics/area1-game.mod";
const char* kPowermangaXm = "/usr/share/games/powermanga/sounds/music_menu.zik";
const char* kLibopenmpt = "/usr/lib/x86_64-linux-gnu/libopenmpt.so.0";

// libopenmpt through ctypes: the first sub-song, linear interpolation, no
// Amiga resampler emulation. "duration" prints the sub-song's length, "rows"
// the order and row of every row it plays to its end, otherwise it renders
// that many seconds into a 16-bit stereo WAV.
const char* kPeer = R"(
import ctypes, sys, wave, array
lib = ctypes.CDLL('libopenmpt.so.0')
lib.openmpt_module_create_from_memory2.restype = ctypes.c_void_p
lib.openmpt_module_create_from_memory2.argtypes = [ctypes.c_char_p, ctypes.c_size_t] + [ctypes.c_void_p] * 7
for name, args in [('openmpt_module_select_subsong', [ctypes.c_void_p, ctypes.c_int32]),
                   ('openmpt_module_set_render_param', [ctypes.c_void_p, ctypes.c_int, ctypes.c_int32]),
                   ('openmpt_module_ctl_set_text', [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p]),
                   ('openmpt_module_read_interleaved_stereo', [ctypes.c_void_p, ctypes.c_int32, ctypes.c_size_t, ctypes.c_void_p]),
                   ('openmpt_module_get_duration_seconds', [ctypes.c_void_p])]:
    getattr(lib, name).argtypes = args
lib.openmpt_module_get_duration_seconds.restype = ctypes.c_double
data = open(sys.argv[1], 'rb').read()
m = ctypes.c_void_p(lib.openmpt_module_create_from_memory2(data, len(data), None, None, None, None, None, None, None))
lib.openmpt_module_select_subsong(m, 0)
lib.openmpt_module_set_render_param(m, 3, 2)   # interpolation filter length 2: linear
lib.openmpt_module_ctl_set_text(m, b'render.resampler.emulate_amiga', b'0')
if sys.argv[2] == 'duration':
    print('%.3f' % lib.openmpt_module_get_duration_seconds(m))
    sys.exit(0)
if sys.argv[2] == 'rows':
    lib.openmpt_module_get_current_order.argtypes = [ctypes.c_void_p]
    lib.openmpt_module_get_current_row.argtypes = [ctypes.c_void_p]
    buf = (ctypes.c_int16 * (2 * 64))()
    last = None
    while lib.openmpt_module_read_interleaved_stereo(m, 44100, 64, buf) > 0:
        now = (lib.openmpt_module_get_current_order(m), lib.openmpt_module_get_current_row(m))
        if now != last:
            print(now[0], now[1])
            last = now
    sys.exit(0)
frames = int(float(sys.argv[2]) * 44100)
out = array.array('h')
buf = (ctypes.c_int16 * (2 * 4096))()
while len(out) < 2 * frames:
    n = lib.openmpt_module_read_interleaved_stereo(m, 44100, 4096, buf)
    if n == 0:
        break
    out.extend(buf[:2 * n])
with wave.open(sys.argv[3], 'wb') as w:
    w.setnchannels(2); w.setsampwidth(2); w.setframerate(44100)
    w.writeframes(out[:2 * frames].tobytes())
)";

bool Exists(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

// Renders `seconds` of the module with our player into a 16-bit stereo WAV.
bool RenderOurs(const Bytes& bytes, double seconds, const std::string& path)
{
    RefPtr<TrackerModule> module(new TrackerModule);
    RefPtr<MemoryStream> in(new MemoryStream(bytes.data(), int32_t(bytes.size())));
    if (!ModuleLoader::Load(*module, *in, 0, 0))
        return false;
    RefPtr<ModulePlayer> player(new ModulePlayer);
    if (!player->SetModule(module.Get()))
        return false;
    player->Play(0.0f);
    int32_t frames = int32_t(seconds * 44100);
    std::vector<int32_t> mix(size_t(2 * frames));
    std::vector<int16_t> pcm(size_t(2 * frames));
    if (!player->Mix(frames, mix.data(), 2, false))
        return false;
    ClampToInt16(frames, 2, pcm.data(), mix.data());
    RefPtr<MemoryStream> out(new MemoryStream);
    SoundSource writer;
    int32_t written = 0;
    if (!writer.OpenWrite(out.Get(), SampleFormatS16, 44100, 2, 1)
        || !writer.WriteSource(pcm.data(), frames, 2, written, SampleFormatS16) || !writer.CloseSource())
        return false;
    return OracleProcess::WriteFile(path, out->GetData(), size_t(out->DataSize()));
}

bool RenderPeer(const std::string& module, double seconds, const std::string& path)
{
    remove(path.c_str());
    OracleProcess::RunPython("module_peer.py", kPeer, module + " " + std::to_string(seconds) + " " + path);
    return Exists(path.c_str());
}

const char* kCompare = R"(
import sys, wave, numpy as np
def load(path):
    with wave.open(path, 'rb') as w:
        data = np.frombuffer(w.readframes(w.getnframes()), dtype='<i2').astype(np.float64)
    data = data.reshape(-1, 2)
    return data[:, 0] + data[:, 1]
ours, peer = load(sys.argv[1]), load(sys.argv[2])
n = min(len(ours), len(peer))
ours, peer = ours[:n], peer[:n]
mode = sys.argv[3]
def correlation(a, b):
    g = np.dot(a, b) / max(np.dot(a, a), 1e-9)
    a = a * g
    return np.dot(a, b) / max(np.sqrt(np.dot(a, a) * np.dot(b, b)), 1e-9)
def spectrogram(x):
    frames = np.lib.stride_tricks.sliding_window_view(x, 2048)[::1024]
    return np.abs(np.fft.rfft(frames * np.hanning(2048), axis=1)).ravel()
if mode == 'whole':
    print('%.4f %.4f' % (correlation(ours, peer), correlation(spectrogram(ours), spectrogram(peer))))
else:
    rowFrames = int(sys.argv[4])
    rows = n // rowFrames
    g = np.sqrt(np.dot(peer, peer) / max(np.dot(ours, ours), 1e-9))
    for r in range(rows):
        # The middle of the row: away from note starts and the tick declick.
        s = r * rowFrames + rowFrames // 4
        e = r * rowFrames + rowFrames * 3 // 4
        o, p = ours[s:e] * g, peer[s:e]
        def peak(x):
            plan = np.abs(np.fft.rfft(x * np.hanning(len(x)), 1 << 17))
            return np.argmax(plan) * 44100.0 / (1 << 17)
        ro, rp = np.sqrt(np.mean(o * o)), np.sqrt(np.mean(p * p))
        print('%d %.2f %.2f %.1f %.1f' % (r, peak(o), peak(p), ro, rp))
)";

std::string TempModule(const Bytes& bytes, const std::string& name)
{
    std::string path = OracleProcess::TempPath(name);
    OracleProcess::WriteFile(path, bytes.data(), bytes.size());
    return path;
}

struct RowEffect {
    const char* name;
    int effect;       // MOD / XM effect
    int parameter;
    int s3mLetter;    // 0: not in S3M
    int volume = 0;   // volume column
    bool newNote = true;
    bool checkPitch = true;
};

const RowEffect kRowEffects[] = {
    { "plain", 0, 0, 0 },
    { "portamento up", 1, 0x04, 6 },
    { "portamento down", 2, 0x04, 5 },
    { "vibrato", 4, 0x46, 8 },
    { "volume slide down", 10, 0x04, 4 },
    { "volume slide up", 10, 0x40, 4, 0x20 },
    { "set volume", 12, 0x20, 0, 0 },
    { "tremolo", 7, 0x48, 18 },
    { "arpeggio", 0, 0x47, 10, 0, true, false },
    { "fine portamento up", 14, 0x18, 0 },
    { "fine volume down", 14, 0xB8, 0 },
    { "sample offset", 9, 0x01, 15 },
    { "note cut", 14, 0xC3, 0 },
    { "plain again", 0, 0, 0 },
};

// One row per effect, each starting note 48 (except where an effect
// continues); returns the row count.
Rows EffectRows(bool s3m)
{
    Rows rows;
    for (const RowEffect& e : kRowEffects) {
        Cell cell{ 48, 1, e.volume, s3m ? e.s3mLetter : e.effect, e.parameter };
        if (s3m && e.s3mLetter == 0) {
            cell.effect = 0;
            cell.parameter = 0;
            if (e.effect == 12)
                cell.volume = 0x10 + e.parameter;
        }
        rows.push_back({ cell });
    }
    rows.resize(64, std::vector<Cell>(1));
    return rows;
}

void CompareRows(const Bytes& bytes, const std::string& name, bool s3m)
{
    std::string module = TempModule(bytes, name);
    std::string ours = OracleProcess::TempPath(name + ".ours.wav");
    std::string peer = OracleProcess::TempPath(name + ".peer.wav");
    int rowCount = int(sizeof(kRowEffects) / sizeof(kRowEffects[0]));
    double seconds = rowCount * 6 * 882 / 44100.0;
    ASSERT_TRUE(RenderOurs(bytes, seconds, ours));
    ASSERT_TRUE(RenderPeer(module, seconds, peer));
    std::string report = OracleProcess::RunPython("module_rows.py", kCompare, ours + " " + peer + " rows 5292");
    std::istringstream lines(report);
    int row;
    double pitchOurs, pitchPeer, rmsOurs, rmsPeer;
    int compared = 0;
    while (lines >> row >> pitchOurs >> pitchPeer >> rmsOurs >> rmsPeer) {
        const RowEffect& e = kRowEffects[row];
        if (s3m && e.s3mLetter == 0 && e.effect != 12)
            continue;
        ++compared;
        if (rmsPeer < 50 && rmsOurs < 50)
            continue;
        if (e.checkPitch) {
            EXPECT_NEAR(pitchOurs / pitchPeer, 1.0, 0.02) << name << " row " << row << " " << e.name;
        }
        EXPECT_NEAR(rmsOurs / std::max(rmsPeer, 1.0), 1.0, 0.25) << name << " row " << row << " " << e.name;
    }
    EXPECT_GE(compared, 5) << report;
}

} // namespace

#define REQUIRE_PEER()                                                          \
    if (!Exists(kLibopenmpt))                                                   \
        GTEST_SKIP() << "libopenmpt is not installed (tools/install-packages.sh)";

TEST(ModulePeer, GeneratedXmRowsMatchLibopenmpt)
{
    REQUIRE_PEER();
    XmPlan plan;
    plan.sample = SineSample(1024, 32);
    plan.patterns = { EffectRows(false) };
    CompareRows(BuildXm(plan), "effects.xm", false);
    plan.linear = false;
    CompareRows(BuildXm(plan), "effects-amiga.xm", false);
}

TEST(ModulePeer, GeneratedModRowsMatchLibopenmpt)
{
    REQUIRE_PEER();
    ModPlan plan;
    plan.sample = SineSample(1024, 32);
    plan.loopLength = 1024;
    Rows rows = EffectRows(false);
    for (auto& row : rows)
        row.resize(4);
    plan.patterns = { rows };
    CompareRows(BuildMod(plan), "effects.mod", false);
}

TEST(ModulePeer, GeneratedS3mRowsMatchLibopenmpt)
{
    REQUIRE_PEER();
    S3mPlan plan;
    plan.sample = SineSample(1024, 32);
    plan.patterns = { EffectRows(true) };
    CompareRows(BuildS3m(plan), "effects.s3m", true);
}

TEST(ModulePeer, RealModulesRenderLikeLibopenmpt)
{
    REQUIRE_PEER();
    for (const char* path : { kTecnoballzMod, kPowermangaXm }) {
        if (!Exists(path)) {
            std::printf("skipped: %s is missing (tecnoballz-data / powermanga-data)\n", path);
            continue;
        }
        std::vector<unsigned char> file = OracleProcess::ReadFile(path);
        Bytes bytes(file.begin(), file.end());
        std::string name = std::string(strrchr(path, '/') + 1);
        bool amiga = strstr(path, ".mod") != nullptr;
        std::string ours = OracleProcess::TempPath(name + ".ours.wav");
        std::string peer = OracleProcess::TempPath(name + ".peer.wav");
        ASSERT_TRUE(RenderOurs(bytes, 20.0, ours)) << path;
        ASSERT_TRUE(RenderPeer(path, 20.0, peer)) << path;
        std::string info = OracleProcess::Run("sox --i " + ours + " 2>&1");
        EXPECT_NE(info.find("Sample Rate    : 44100"), std::string::npos) << info;
        EXPECT_NE(info.find("Channels       : 2"), std::string::npos) << info;
        std::string report = OracleProcess::RunPython("module_whole.py", kCompare, ours + " " + peer + " whole");
        double wave = 0, spectrum = 0;
        ASSERT_EQ(sscanf(report.c_str(), "%lf %lf", &wave, &spectrum), 2) << report;
        // Amiga periods play middle C at 8363 Hz here and at 8287 Hz (PAL
        // clock) there: 0.9% apart, which drifts the waveforms apart within a
        // few cycles. Their short-time spectra still agree.
        if (!amiga) {
            EXPECT_GT(wave, 0.8) << path << ": waveform correlation " << report;
        }
        EXPECT_GT(spectrum, 0.9) << path << ": spectrogram correlation " << report;
    }
}

TEST(ModulePeer, SongDurationsMatchLibopenmpt)
{
    REQUIRE_PEER();
    for (const char* path : { kTecnoballzMod, kPowermangaXm }) {
        if (!Exists(path))
            continue;
        std::vector<unsigned char> file = OracleProcess::ReadFile(path);
        Bytes bytes(file.begin(), file.end());
        RefPtr<TrackerModule> module(new TrackerModule);
        RefPtr<MemoryStream> in(new MemoryStream(bytes.data(), int32_t(bytes.size())));
        ASSERT_TRUE(ModuleLoader::Load(*module, *in, 0, 0));
        RefPtr<ModulePlayer> player(new ModulePlayer);
        ASSERT_TRUE(player->SetModule(module.Get()));
        double ours = player->GetSongDuration(0);
        std::string report = OracleProcess::RunPython("module_peer.py", kPeer, std::string(path) + " duration");
        double peer = atof(report.c_str());
        ASSERT_GT(peer, 0.0) << report;
        EXPECT_NEAR(ours, peer, 0.02) << path;
    }
}

// Our order and row sequence from the start to the row the song comes back
// to, against libopenmpt's (both list that row as their last). Ours notices
// the return only where the song enters an order; libopenmpt on any row. With
// `prefix`, libopenmpt's sequence need only start ours.
void CompareRowSequence(const Bytes& bytes, const std::string& path, bool prefix = false)
{
    RefPtr<TrackerModule> module(new TrackerModule);
    RefPtr<MemoryStream> in(new MemoryStream(bytes.data(), int32_t(bytes.size())));
    ASSERT_TRUE(ModuleLoader::Load(*module, *in, 0, 0)) << path;
    RefPtr<ModulePlayer> player(new ModulePlayer);
    ASSERT_TRUE(player->SetModule(module.Get()));
    player->Play(0.0f);
    std::vector<std::pair<int, int>> ours;
    while (ours.size() < 100000) {
        player->Tick();
        std::pair<int, int> now(player->PlayedOrder(), player->PlayedRow());
        if (ours.empty() || ours.back() != now)
            ours.push_back(now);
        if (player->IsSongEnded())
            break;
    }
    std::string report = OracleProcess::RunPython("module_peer.py", kPeer, path + " rows");
    std::istringstream lines(report);
    std::vector<std::pair<int, int>> peer;
    int o, r;
    while (lines >> o >> r)
        peer.push_back({ o, r });
    ASSERT_GT(peer.size(), 2u) << report;
    if (prefix)
        EXPECT_GE(ours.size(), peer.size()) << path;
    else
        EXPECT_EQ(ours.size(), peer.size()) << path;
    size_t same = 0;
    while (same < ours.size() && same < peer.size() && ours[same] == peer[same])
        ++same;
    EXPECT_EQ(same, std::min(ours.size(), peer.size()))
        << path << ": first difference at row " << same << " of the song";
}

TEST(ModulePeer, RowSequencesMatchLibopenmpt)
{
    REQUIRE_PEER();
    for (const char* path : { kTecnoballzMod, kPowermangaXm }) {
        if (!Exists(path))
            continue;
        std::vector<unsigned char> file = OracleProcess::ReadFile(path);
        CompareRowSequence(Bytes(file.begin(), file.end()), path);
    }
}

TEST(ModulePeer, GeneratedJumpsAndLoopsMatchLibopenmpt)
{
    REQUIRE_PEER();
    // Order 0: a loop of rows 2..5 twice, a break to row 8 of the next
    // order; order 1: a jump to order 3; order 2 is skipped; order 3 ends
    // with a jump back to order 1 row 0, whose rows 8.. were played before:
    // libopenmpt ends there, we at the next order entry.
    Rows first = Rows(64, std::vector<Cell>(1));
    first[0][0] = Cell{ 48, 1, 0, 0, 0 };
    first[2][0] = Cell{ -1, 0, 0, 14, 0x60 };
    first[5][0] = Cell{ -1, 0, 0, 14, 0x62 };
    first[9][0] = Cell{ -1, 0, 0, 13, 0x08 };
    Rows second = Rows(32, std::vector<Cell>(1));
    second[12][0] = Cell{ 50, 1, 0, 11, 3 };
    Rows third = Rows(16, std::vector<Cell>(1));
    third[3][0] = Cell{ 52, 1, 0, 0, 0 };
    third[15][0] = Cell{ -1, 0, 0, 11, 1 };
    XmPlan plan;
    plan.sample = SineSample(64, 32);
    plan.patterns = { first, second, third };
    plan.orders = { 0, 1, 0, 2 };
    Bytes bytes = BuildXm(plan);
    CompareRowSequence(bytes, TempModule(bytes, "jumps.xm"), true);
}
