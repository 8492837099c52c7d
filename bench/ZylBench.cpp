// The .zyl codec on real recordings beside Opus and Vorbis at the same
// bitrate, and FLAC's lossless size. Clips: music and sound effects of
// extremetuxracer and frozen-bubble (Ogg files decoded with oggdec, WAV
// files read directly; music cut to its first 30 seconds) and a sentence
// spoken by espeak-ng. Zyl runs at its defaults (6 quantiser bits, window
// 512, threshold offset 0); its bitrate then sets the target of opusenc
// --cvbr --bitrate and oggenc --managed -b (plain VBR strays far from the
// target on speech).
//
// Like with like: every codec, Zyl included, runs as a whole program (the
// Zyl command-line tool, opusenc/opusdec, oggenc/oggdec, flac) from a WAV
// file to its compressed file and back to a WAV file, so each time includes
// start-up and file reading and writing alike. The time is the child's CPU
// time (user and system, all its threads), which a loaded machine disturbs
// far less than wall time; Zyl's encoder spreads its search over worker
// threads, which CPU time adds up.
//
// Per clip and codec: the bitrate actually produced (kbit/s, container
// included), the SNR of the decoded 16-bit samples against the original
// (dB; perceptual codecs do not aim at the waveform, so theirs is low by
// design), and encode and decode speed as seconds of audio per CPU second
// (best of 3 runs). The last block gives the ratios Zyl / peer (size below 1:
// Zyl is smaller; speed above 1: Zyl is faster).
#include "BenchFiles.h"
#include "Core/Base/ByteOrder.h"
#include "bench/LoadAverage.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;

struct Pcm {
    int32_t rate = 0;
    int32_t channels = 0;
    std::vector<int16_t> samples; // interleaved

    double Seconds() const { return channels ? double(samples.size()) / channels / rate : 0.0; }
};

struct Clip {
    std::string name;
    Pcm pcm;
};

struct Result {
    bool valid = false;
    double kbps = 0.0;
    double snr = 0.0;
    double encodeSpeed = 0.0; // x real time
    double decodeSpeed = 0.0;
};

std::string g_folder;

// 16-bit PCM WAV only: the "fmt " and "data" chunks of a RIFF file.
bool ReadWav(const std::string& path, Pcm& pcm, double maxSeconds)
{
    Bytes file;
    if (!ReadFile(path, file) || file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0)
        return false;
    size_t at = 12;
    bool haveFormat = false;
    while (at + 8 <= file.size()) {
        uint32_t size = LoadU32(&file[at + 4]);
        const uint8_t* body = &file[at + 8];
        size_t available = file.size() - at - 8;
        if (std::memcmp(&file[at], "fmt ", 4) == 0 && size >= 16 && available >= 16) {
            if (LoadU16(body + 14) != 16)
                return false;
            pcm.channels = LoadU16(body + 2);
            pcm.rate = int32_t(LoadU32(body + 4));
            haveFormat = true;
        } else if (std::memcmp(&file[at], "data", 4) == 0 && haveFormat && pcm.channels > 0) {
            size_t bytes = size < available ? size : available;
            size_t values = bytes / 2;
            size_t limit = size_t(maxSeconds * pcm.rate) * pcm.channels;
            values = values < limit ? values : limit;
            values -= values % size_t(pcm.channels);
            pcm.samples.resize(values);
            std::memcpy(pcm.samples.data(), body, values * 2);
            return true;
        }
        at += 8 + size + (size & 1);
    }
    return false;
}

Bytes WavBytes(const Pcm& pcm)
{
    uint32_t dataBytes = uint32_t(pcm.samples.size() * 2);
    Bytes out(44 + size_t(dataBytes));
    auto put32 = [&](size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (8 * i)); };
    auto put16 = [&](size_t at, uint16_t v) { out[at] = uint8_t(v); out[at + 1] = uint8_t(v >> 8); };
    std::memcpy(&out[0], "RIFF", 4);
    put32(4, 36 + dataBytes);
    std::memcpy(&out[8], "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);
    put16(22, uint16_t(pcm.channels));
    put32(24, uint32_t(pcm.rate));
    put32(28, uint32_t(pcm.rate * pcm.channels * 2));
    put16(32, uint16_t(pcm.channels * 2));
    put16(34, 16);
    std::memcpy(&out[36], "data", 4);
    put32(40, dataBytes);
    if (dataBytes > 0)
        std::memcpy(&out[44], pcm.samples.data(), dataBytes);
    return out;
}

// Runs a program with its output thrown away; true when it exits with 0.
// cpuSeconds receives the user and system time of the child and its threads.
bool Run(const std::vector<std::string>& arguments, double* cpuSeconds = nullptr)
{
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 1, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 1, 0);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return false;
    if (cpuSeconds) {
        *cpuSeconds = double(usage.ru_utime.tv_sec) + double(usage.ru_stime.tv_sec) +
                      (double(usage.ru_utime.tv_usec) + double(usage.ru_stime.tv_usec)) * 1e-6;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double Snr(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded)
{
    size_t count = reference.size() < decoded.size() ? reference.size() : decoded.size();
    double signal = 0.0;
    double noise = 0.0;
    for (size_t i = 0; i < count; ++i) {
        signal += double(reference[i]) * reference[i];
        double e = double(reference[i]) - decoded[i];
        noise += e * e;
    }
    return noise > 0.0 ? 10.0 * std::log10(signal / noise) : 999.0;
}

// ---------------------------------------------------------------------------
// Peers

// Runs the encoder and the decoder command lines (no decoder: size only)
// three times each and measures what they made: size, SNR and the best CPU
// time of each step.
Result MeasureProgram(const Clip& clip, const std::vector<std::string>& encode,
                      const std::vector<std::string>& decode, const std::string& encoded,
                      const std::string& decodedWav)
{
    Result r;
    double encodeTime = 1e30, decodeTime = 1e30;
    for (int run = 0; run < 3; run++) {
        double seconds = 0.0;
        if (!Run(encode, &seconds))
            return r;
        encodeTime = std::fmin(encodeTime, seconds);
        if (decode.empty())
            continue;
        if (!Run(decode, &seconds))
            return r;
        decodeTime = std::fmin(decodeTime, seconds);
    }
    Bytes file;
    if (!ReadFile(encoded, file))
        return r;
    // CPU time is counted in clock ticks; a step too quick to register
    // counts as one millisecond.
    r.kbps = file.size() * 8.0 / clip.pcm.Seconds() / 1000.0;
    r.encodeSpeed = clip.pcm.Seconds() / std::fmax(encodeTime, 1e-3);
    r.valid = true;
    if (decode.empty())
        return r;
    Pcm decoded;
    if (!ReadWav(decodedWav, decoded, 1e9)) {
        r.valid = false;
        return r;
    }
    r.snr = Snr(clip.pcm.samples, decoded.samples);
    r.decodeSpeed = clip.pcm.Seconds() / std::fmax(decodeTime, 1e-3);
    return r;
}

Result MeasureZyl(const Clip& clip, const std::string& wav)
{
    std::string zyl = g_folder + "/" + clip.name + ".zyl";
    std::string out = g_folder + "/" + clip.name + ".zyl.wav";
    return MeasureProgram(clip, { ZYL_PROGRAM, "-f", wav, "-o", zyl }, { ZYL_PROGRAM, "-f", "-d", zyl, "-o", out },
                          zyl, out);
}

// Only the peers' rows print a rate.
[[maybe_unused]] std::string Kbps(double kbps)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", kbps);
    return text;
}

#ifdef PEER_OPUSENC
Result MeasureOpus(const Clip& clip, const std::string& wav, double kbps)
{
    std::string opus = g_folder + "/" + clip.name + ".opus";
    std::string out = g_folder + "/" + clip.name + ".opus.wav";
    // opusenc takes 6 to 256 kbit/s per channel.
    double target = std::fmin(std::fmax(kbps, 6.0), 256.0 * clip.pcm.channels);
    return MeasureProgram(clip, { PEER_OPUSENC, "--quiet", "--cvbr", "--bitrate", Kbps(target), wav, opus },
                       { PEER_OPUSDEC, "--quiet", "--rate", std::to_string(clip.pcm.rate), opus, out }, opus, out);
}
#endif

#if defined(PEER_OGGENC) && defined(PEER_OGGDEC)
Result MeasureVorbis(const Clip& clip, const std::string& wav, double kbps)
{
    std::string ogg = g_folder + "/" + clip.name + ".ogg";
    std::string out = g_folder + "/" + clip.name + ".ogg.wav";
    return MeasureProgram(clip, { PEER_OGGENC, "-Q", "--managed", "-b", std::to_string(int(kbps + 0.5)), "-o", ogg, wav },
                       { PEER_OGGDEC, "-Q", "-o", out, ogg }, ogg, out);
}
#endif

#ifdef PEER_FLAC
Result MeasureFlac(const Clip& clip, const std::string& wav)
{
    std::string flac = g_folder + "/" + clip.name + ".flac";
    return MeasureProgram(clip, { PEER_FLAC, "-s", "-f", "--best", "-o", flac, wav }, {}, flac, "");
}
#endif

// ---------------------------------------------------------------------------
// Clips

void AddWav(std::vector<Clip>& clips, const std::string& name, const std::string& path, double maxSeconds)
{
    Clip clip;
    clip.name = name;
    if (ReadWav(path, clip.pcm, maxSeconds) && !clip.pcm.samples.empty())
        clips.push_back(clip);
    else
        std::printf("(skipped %s: %s not readable)\n", name.c_str(), path.c_str());
}

void AddOgg([[maybe_unused]] std::vector<Clip>& clips, const std::string& name, const std::string& path,
            [[maybe_unused]] double maxSeconds)
{
#ifdef PEER_OGGDEC
    std::string wav = g_folder + "/" + name + ".source.wav";
    if (Run({ PEER_OGGDEC, "-Q", "-o", wav, path })) {
        AddWav(clips, name, wav, maxSeconds);
        return;
    }
#endif
    std::printf("(skipped %s: %s not decoded)\n", name.c_str(), path.c_str());
}

std::vector<Clip> MakeClips()
{
    std::vector<Clip> clips;
    AddOgg(clips, "etr-music", "/usr/share/games/etr/music/race1-jt.ogg", 30.0);
    AddWav(clips, "etr-slide", "/usr/share/games/etr/sounds/snow_slide.wav", 30.0);
    AddWav(clips, "etr-hit", "/usr/share/games/etr/sounds/tree_hit.wav", 30.0);
    AddOgg(clips, "fb-music", "/usr/share/games/frozen-bubble/snd/frozen-mainzik-1p.ogg", 30.0);
    AddOgg(clips, "fb-applause", "/usr/share/games/frozen-bubble/snd/applause.ogg", 30.0);
#ifdef PEER_ESPEAK_NG
    std::string speech = g_folder + "/speech.source.wav";
    if (Run({ PEER_ESPEAK_NG, "-w", speech,
              "Sound effects and music are stored in the engine's own transform codec. "
              "This sentence gives the benchmark a few seconds of speech, with its pauses, "
              "hisses and vowels, to compare the codecs on a voice." }))
        AddWav(clips, "speech", speech, 30.0);
#endif
    return clips;
}

void PrintRow(const char* codec, const Result& r, bool speeds)
{
    if (!r.valid) {
        std::printf("  %-8s %9s\n", codec, "n/a");
        return;
    }
    if (speeds)
        std::printf("  %-8s %9.1f %8.2f", codec, r.kbps, r.snr);
    else
        std::printf("  %-8s %9.1f %8s", codec, r.kbps, "lossless");
    if (speeds)
        std::printf(" %9.1f %9.1f", r.encodeSpeed, r.decodeSpeed);
    std::printf("\n");
}

} // namespace

int main()
{
    PrintLoadAverage();
    char pattern[] = "/tmp/zylbench-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::printf("no temporary folder\n");
        return 1;
    }
    g_folder = pattern;
    std::printf("Zyl at its defaults beside Opus and Vorbis at Zyl's bitrate, and FLAC (lossless). Every codec\n"
                "runs as a whole program, WAV file in, compressed file out and back; speeds are seconds of\n"
                "audio per CPU second of the program (all its threads), best of 3.\n\n");

    std::vector<Clip> clips = MakeClips();
    struct Ratios { double size[3] = {}; double encode[2] = {}; double decode[2] = {}; int count = 0; } ratios;
    for (const Clip& clip : clips) {
        std::string wav = g_folder + "/" + clip.name + ".wav";
        WriteFile(wav, WavBytes(clip.pcm));
        std::printf("%s: %.2f s, %d Hz, %d channel(s), PCM %.0f kbit/s\n", clip.name.c_str(), clip.pcm.Seconds(),
                    clip.pcm.rate, clip.pcm.channels, clip.pcm.rate * clip.pcm.channels * 16 / 1000.0);
        std::printf("  %-8s %9s %8s %9s %9s\n", "codec", "kbit/s", "SNR dB", "enc xCPU", "dec xCPU");
        Result zyl = MeasureZyl(clip, wav);
        PrintRow("zyl", zyl, true);
        Result opus, vorbis, flac;
#ifdef PEER_OPUSENC
        opus = MeasureOpus(clip, wav, zyl.kbps);
#endif
#if defined(PEER_OGGENC) && defined(PEER_OGGDEC)
        vorbis = MeasureVorbis(clip, wav, zyl.kbps);
#endif
#ifdef PEER_FLAC
        flac = MeasureFlac(clip, wav);
#endif
        PrintRow("opus", opus, true);
        PrintRow("vorbis", vorbis, true);
        PrintRow("flac", flac, false);
        if (zyl.valid && opus.valid && vorbis.valid && flac.valid) {
            ratios.size[0] += zyl.kbps / opus.kbps;
            ratios.size[1] += zyl.kbps / vorbis.kbps;
            ratios.size[2] += zyl.kbps / flac.kbps;
            ratios.encode[0] += zyl.encodeSpeed / opus.encodeSpeed;
            ratios.encode[1] += zyl.encodeSpeed / vorbis.encodeSpeed;
            ratios.decode[0] += zyl.decodeSpeed / opus.decodeSpeed;
            ratios.decode[1] += zyl.decodeSpeed / vorbis.decodeSpeed;
            ratios.count++;
        }
        std::printf("\n");
    }
    if (ratios.count > 0) {
        double n = ratios.count;
        std::printf("Mean ratios zyl / peer over %d clips, every one a whole program timed in CPU seconds:\n",
                    ratios.count);
        std::printf("  size:   opus %.3f  vorbis %.3f  flac %.3f\n", ratios.size[0] / n, ratios.size[1] / n,
                    ratios.size[2] / n);
        std::printf("  encode: opus %.2f  vorbis %.2f\n", ratios.encode[0] / n, ratios.encode[1] / n);
        std::printf("  decode: opus %.2f  vorbis %.2f\n", ratios.decode[0] / n, ratios.decode[1] / n);
    }
    std::filesystem::remove_all(g_folder);
    PrintLoadAverage();
    return 0;
}
