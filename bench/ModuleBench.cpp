// The tracker module player beside libopenmpt and libxmp, in one process on
// the same files: the MOD files of tecnoballz-data and the XM files of
// powermanga-data (installed by tools/install-packages.sh).
//
// Each iteration renders 10 seconds of one module to 44100 Hz stereo 16-bit
// in blocks of 1024 frames, as a playback device pulls it; ours through
// ModulePlayer::MixCallback, libopenmpt with linear interpolation, libxmp
// with its linear interpolation. Loading is outside the timed part.
//
// Figure: output frames per CPU second; ratio = ours / peer (above 1 ours is
// faster).
#include "Audio/AudioModule.h"
#include "Audio/ModuleLoader.h"
#include "Audio/ModulePlayer.h"
#include "Audio/PlaybackDevice.h"
#include "Core/Core.h"
#include "Core/IO/MemoryStream.h"

#include "BenchMain.h"

#include <benchmark/benchmark.h>
#include <libopenmpt/libopenmpt.h>
#include <xmp.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int32_t kRate = 44100;
constexpr int32_t kBlock = 1024;
// Integer division drops the partial block: 441000 / 1024 gives 430 blocks, or 440320 frames,
// about 9.98 seconds. All three engines render this same count.
constexpr int32_t kBlocks = 10 * kRate / kBlock;

const char* const kFiles[] = {
    "/usr/share/games/tecnoballz/musics/area1-game.mod",
    "/usr/share/games/tecnoballz/musics/fridge-in-space_from_reg-zbb.mod",
    "/usr/share/games/powermanga/sounds/music_menu.zik",
    "/usr/share/games/powermanga/sounds/music_game.zik",
};

// Returns an empty vector when the file can't be opened, which main takes as a missing module.
std::vector<uint8_t> ReadFile(const char* path)
{
    std::vector<uint8_t> bytes;
    FILE* f = fopen(path, "rb");
    if (!f)
        return bytes;
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    fclose(f);
    return bytes;
}

// Filled by main before the benchmarks run and keyed by path. The benchmark functions hold
// references into it, so entries must stay in place while they run.
std::map<std::string, std::vector<uint8_t>> files;

void Ours(benchmark::State& state, const char* path)
{
    const std::vector<uint8_t>& bytes = files[path];
    // Loaded once for all iterations; the play position belongs to the player, which is made anew
    // each time.
    RefPtr<TrackerModule> module(new TrackerModule);
    RefPtr<MemoryStream> in(new MemoryStream(bytes.data(), int32_t(bytes.size())));
    if (!ModuleLoader::Load(*module, *in, 0, 0)) {
        // Leaves before the timing loop starts, so the run is reported as an error and gives no
        // figure.
        state.SkipWithError("load failed");
        return;
    }
    PlaybackInfo info;
    info.rate = kRate;
    info.channels = 2;
    // Two interleaved channels: 2048 samples, or 4096 bytes, for each block.
    std::vector<int16_t> block(2 * kBlock);
    for (auto _ : state) {
        state.PauseTiming();
        RefPtr<ModulePlayer> player(new ModulePlayer);
        player->SetModule(module.Get());
        player->Play(0.0f);
        state.ResumeTiming();
        for (int32_t b = 0; b < kBlocks; ++b)
            player->MixCallback(block.data(), kBlock, info);
        // Keeps the compiler from discarding the rendering because nobody reads the samples.
        benchmark::DoNotOptimize(block.data());
    }
}

void Openmpt(benchmark::State& state, const char* path)
{
    const std::vector<uint8_t>& bytes = files[path];
    std::vector<int16_t> block(2 * kBlock);
    for (auto _ : state) {
        state.PauseTiming();
        // The module object carries its own play position, so each iteration creates a new one,
        // with the timer stopped, to start from the beginning.
        openmpt_module* module = openmpt_module_create_from_memory2(bytes.data(), bytes.size(), nullptr, nullptr,
                                                                    nullptr, nullptr, nullptr, nullptr, nullptr);
        openmpt_module_select_subsong(module, 0);
        // A filter length of 2 selects linear interpolation, to match the other engines.
        openmpt_module_set_render_param(module, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, 2);
        // Repeats without end, so a song shorter than ten seconds doesn't stop early and leave the
        // remaining blocks with nothing to render.
        openmpt_module_set_repeat_count(module, -1);
        state.ResumeTiming();
        for (int32_t b = 0; b < kBlocks; ++b)
            openmpt_module_read_interleaved_stereo(module, kRate, kBlock, block.data());
        benchmark::DoNotOptimize(block.data());
        state.PauseTiming();
        openmpt_module_destroy(module);
        // The timer must be running again when the iteration ends, because the library stops it
        // itself after the last one.
        state.ResumeTiming();
    }
}

void Xmp(benchmark::State& state, const char* path)
{
    std::vector<uint8_t>& bytes = files[path];
    std::vector<int16_t> block(2 * kBlock);
    for (auto _ : state) {
        state.PauseTiming();
        xmp_context context = xmp_create_context();
        xmp_load_module_from_memory(context, bytes.data(), long(bytes.size()));
        xmp_start_player(context, kRate, 0);
        // libxmp accepts the interpolation setting only once the player has started, so this call
        // has to follow xmp_start_player.
        xmp_set_player(context, XMP_PLAYER_INTERP, XMP_INTERP_LINEAR);
        state.ResumeTiming();
        // The size is in bytes: 1024 frames * 2 channels * 2 bytes = 4096. The final 0 turns off
        // the loop check, so a short song plays on.
        for (int32_t b = 0; b < kBlocks; ++b)
            xmp_play_buffer(context, block.data(), 4 * kBlock, 0);
        benchmark::DoNotOptimize(block.data());
        state.PauseTiming();
        // Teardown mirrors the setup: player, then module, then context.
        xmp_end_player(context);
        xmp_release_module(context);
        xmp_free_context(context);
        state.ResumeTiming();
    }
}

// Builds names such as "area1-game.mod/ours". Registration and the lookup of results both go
// through here, so the two must keep the same form. The path needs a slash, as every entry of
// kFiles has.
std::string Name(const char* path, const char* engine)
{
    return std::string(strrchr(path, '/') + 1) + "/" + engine;
}

// Output frames per CPU second, from the median repetition.
double FramesPerSecond(const MedianCpuReporter& reporter, const std::string& name)
{
    double seconds = reporter.MedianSeconds(name);
    // For example, 440320 frames in a median of 0.02 s give 22016000 frames per second. A time of
    // zero gives 0 instead of a division by zero.
    return seconds > 0.0 ? double(kBlock) * kBlocks / seconds : 0.0;
}

} // namespace

int main(int argc, char** argv)
{
    Core::Init(nullptr);
    Audio::Init();
    std::vector<const char*> present;
    for (const char* path : kFiles) {
        // The bytes are stored before registration, and a path without data is never registered,
        // so the benchmark functions find their entry filled.
        files[path] = ReadFile(path);
        if (files[path].empty()) {
            std::printf("skipped: %s is missing (tecnoballz-data / powermanga-data)\n", path);
            continue;
        }
        present.push_back(path);
        // This only registers; the runs happen in RunPairedBenchmarks. The path pointer stays
        // valid until then because it points to a string literal.
        benchmark::RegisterBenchmark(Name(path, "ours").c_str(), Ours, path)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(Name(path, "libopenmpt").c_str(), Openmpt, path)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(Name(path, "libxmp").c_str(), Xmp, path)->Unit(benchmark::kMillisecond);
    }
    MedianCpuReporter reporter;
    if (!RunPairedBenchmarks(argc, argv, 5, "0.2", reporter))
        return 1;
    std::printf("\noutput frames per CPU second, 44100 Hz stereo\n");
    std::printf("  %-40s %12s %12s %12s %8s %8s\n", "", "ours", "libopenmpt", "libxmp", "/openmpt", "/xmp");
    for (const char* path : present) {
        double ours = FramesPerSecond(reporter, Name(path, "ours"));
        double openmpt = FramesPerSecond(reporter, Name(path, "libopenmpt"));
        double xmp = FramesPerSecond(reporter, Name(path, "libxmp"));
        // A ratio is printed as 0 when the peer has no figure.
        std::printf("  %-40s %12.0f %12.0f %12.0f %8.2f %8.2f\n", strrchr(path, '/') + 1, ours, openmpt, xmp,
                    openmpt > 0.0 ? ours / openmpt : 0.0, xmp > 0.0 ? ours / xmp : 0.0);
    }
    // Shut down in the reverse order of the start, audio before the core.
    Audio::Shutdown();
    Core::Shutdown();
    benchmark::Shutdown();
    return 0;
}
