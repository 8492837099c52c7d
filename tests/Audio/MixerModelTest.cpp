// The software mixer against an independent model: scripted scenes (voices
// started, panned, re-pitched, looped, seeked and stopped between blocks) are
// played on the real mixer and by tests/Audio/MixerModel.py, a Python model of
// sample preparation, kernels and mixer in exact integer arithmetic. The
// outputs must agree bit for bit, except that filtered voices may differ by
// one step: the model sums the float convolution in another order.
#include "Audio/MixKernels.h"
#include "Audio/MixSource.h"
#include "Audio/Sample.h"
#include "Audio/SoftwareMixer.h"
#include "Audio/SoundSource.h"
#include "Core/IO/MemoryStream.h"
#include "TestSamples.h"

#include "../Support/OracleProcess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The path is joined from adjacent literals at compile time, so TEST_DATA_DIR has to be a string
// literal.
const char* const kModelPath = TEST_DATA_DIR "/../Audio/MixerModel.py";

// Deterministic noise for sample data and scene choices.
struct Noise {
    uint32_t state;
    uint32_t Next()
    {
        state = state * 1664525u + 1013904223u;
        // Drops the low 8 bits, which repeat soonest in a generator of this kind.
        return state >> 8;
    }
    // Both ends are included: Range(-3000, 3000) takes the remainder by 6001. hi must not be below
    // lo, since hi = lo - 1 would divide by zero.
    int32_t Range(int32_t lo, int32_t hi) { return lo + int32_t(Next() % uint32_t(hi - lo + 1)); }
};

// A scene script in the model's line format, built by the tests.
class Scene {
public:
    // Returns the scene so calls can be chained. The newline ends a command for PlayScene, which
    // reads one per line.
    Scene& Line(const std::string& line)
    {
        text += line + "\n";
        return *this;
    }
    // A sample of a tone with some noise: channels interleaved.
    Scene& Tone(const char* id, int32_t rate, int32_t channels, int32_t loopMode, int32_t loopStart, int32_t loopEnd,
                int32_t frames, int32_t flags, double period, uint32_t seed)
    {
        Noise noise{ seed };
        std::ostringstream line;
        // MakeSample reads these fields by their place in the line: rate is word 2, flags word 8,
        // and the values start at word 9. A field added here shifts them, and the Python model
        // reads the same line.
        line << "sample " << id << " " << rate << " " << channels << " " << loopMode << " " << loopStart << " "
             << loopEnd << " " << frames << " " << flags;
        // The second channel runs 7 frames ahead, so exchanged channels would show. The peak is
        // 20000 + 3000 = 23000, which fits in 16 bits.
        for (int32_t i = 0; i < frames; i++)
            for (int32_t c = 0; c < channels; c++)
                line << " " << int32_t(20000.0 * std::sin((i + 7 * c) * 6.2831853 / period)) + noise.Range(-3000, 3000);
        return Line(line.str());
    }
    Scene& Set(const char* voice, const char* what, double value)
    {
        char number[64];
        // The value is narrowed to float first and printed with nine significant digits, enough
        // for strtof to restore exactly that float. Mixer and model thus start from the same
        // number.
        std::snprintf(number, sizeof number, "%.9g", double(float(value)));
        return Line(std::string("set ") + voice + " " + what + " " + number);
    }
    Scene& Mix(int32_t frames) { return Line("mix " + std::to_string(frames)); }

    std::string text;
};

std::vector<std::string> Words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string w;
    while (in >> w)
        words.push_back(w);
    return words;
}

RefPtr<Sample> MakeSample(const std::vector<std::string>& w)
{
    auto number = [&](size_t i) { return std::atoi(w[i].c_str()); };
    std::vector<int16_t> values;
    for (size_t i = 9; i < w.size(); i++)
        values.push_back(int16_t(number(i)));
    // The frame count in word 7 is passed over, because the values simply run to the end of the
    // line.
    return MakePreparedSample(values, number(3), uint8_t(number(4)), uint32_t(number(5)), number(6), number(8),
                              number(2));
}

void ApplySetter(MixSource* voice, const std::vector<std::string>& w, std::map<std::string, RefPtr<Sample>>& samples)
{
    const std::string& what = w[2];
    // Read before the setter is known: "stop" has no argument, and for "sample" the number is
    // meaningless and stays unused.
    float value = w.size() > 3 ? std::strtof(w[3].c_str(), nullptr) : 0.0f;
    if (what == "sample")
        voice->SetSample(samples[w[3]].Get());
    else if (what == "volume")
        voice->SetVolume(value);
    else if (what == "pan")
        voice->SetPan(value);
    else if (what == "pitch")
        voice->SetPitch(value);
    else if (what == "position")
        voice->SetPlayPosition(value);
    else if (what == "end")
        voice->SetEndPosition(value);
    else if (what == "play")
        voice->Play(value != 0.0f);
    else if (what == "stop")
        voice->Stop();
    else if (what == "filteron")
        voice->SetFilterEnabled(value != 0.0f);
    else if (what == "filter") {
        std::vector<float> left;
        std::vector<float> right;
        // Each response is preceded by its length: count, left values, count, right values. The
        // index moves on with each word read, so the order of these reads is the format.
        size_t at = 3;
        int32_t nl = std::atoi(w[at++].c_str());
        for (int32_t i = 0; i < nl; i++)
            left.push_back(std::strtof(w[at++].c_str(), nullptr));
        int32_t nr = std::atoi(w[at++].c_str());
        for (int32_t i = 0; i < nr; i++)
            right.push_back(std::strtof(w[at++].c_str(), nullptr));
        voice->SetFilter(left.data(), nl, right.data(), nr);
    }
}

// Plays the scene on a real mixer; returns the concatenated mixed blocks.
std::vector<int32_t> PlayScene(const std::string& text)
{
    std::vector<int32_t> output;
    SoftwareMixer mixer;
    // Holds a reference to each sample by name, so a sample outlives the voice lines that use it
    // and can be given to several voices.
    std::map<std::string, RefPtr<Sample>> samples;
    // A "destroy" line deletes the voice but leaves its pointer here, so a script must not name
    // that voice again before another "voice" line replaces it.
    std::map<std::string, MixSource*> voices;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> w = Words(line);
        if (w.empty())
            continue;
        // A word that no branch knows is skipped without a message, so a misspelled command shows
        // up only as a difference from the model.
        const std::string& op = w[0];
        if (op == "rate")
            mixer.SetOutputRate(std::atoi(w[1].c_str()));
        else if (op == "crossfade")
            mixer.SetCrossfadeLength(std::atoi(w[1].c_str()));
        else if (op == "limit")
            mixer.SetVoiceLimit(std::atoi(w[1].c_str()));
        else if (op == "master")
            mixer.SetMasterVolume(std::strtof(w[1].c_str(), nullptr));
        else if (op == "sample")
            samples[w[1]] = MakeSample(w);
        else if (op == "voice")
            voices[w[1]] = mixer.CreateSource();
        else if (op == "destroy")
            delete voices[w[1]];
        else if (op == "set")
            ApplySetter(voices[w[1]], w, samples);
        else if (op == "mix") {
            int32_t frames = std::atoi(w[1].c_str());
            // Each "mix" line gets its own zeroed block, so its length is also the distance
            // between two rounds of setters.
            std::vector<int32_t> block(2 * size_t(frames), 0);
            mixer.Mix(block.data(), frames);
            output.insert(output.end(), block.begin(), block.end());
        }
    }
    return output;
}

// The model's output for the scene; empty when it did not run.
std::vector<int32_t> ModelScene(const std::string& text)
{
    std::string scenePath = OracleProcess::TempPath("scene.txt");
    std::string outPath = OracleProcess::TempPath("model.bin");
    std::vector<int32_t> values;
    if (!OracleProcess::WriteFile(scenePath, text.data(), text.size()))
        return values;
    // The shell prints ok only when the model exits with status 0. Comparing the whole output also
    // rejects a run that printed anything else.
    std::string command = std::string(PYTHON3) + " " + kModelPath + " " + scenePath + " " + outPath + " && echo ok";
    if (OracleProcess::Run(command) == "ok\n") {
        std::vector<unsigned char> bytes = OracleProcess::ReadFile(outPath);
        // Values are put together from little-endian bytes, whatever the host's byte order. An
        // incomplete group of four at the end is dropped.
        for (size_t i = 0; i + 4 <= bytes.size(); i += 4)
            values.push_back(int32_t(uint32_t(bytes[i]) | uint32_t(bytes[i + 1]) << 8 | uint32_t(bytes[i + 2]) << 16 |
                                     uint32_t(bytes[i + 3]) << 24));
    }
    std::remove(scenePath.c_str());
    std::remove(outPath.c_str());
    return values;
}

void ExpectMatchesModel(const std::string& scene, int32_t tolerance)
{
    std::vector<int32_t> mixed = PlayScene(scene);
    std::vector<int32_t> model = ModelScene(scene);
    // A model that failed returns no values, so the sizes differ and the test ends here, before
    // the loop could read past the model's output.
    ASSERT_EQ(mixed.size(), model.size()) << "the model did not run";
    size_t differing = 0;
    size_t first = mixed.size();
    // Two silent outputs would agree perfectly, so at least one mixed value has to differ from
    // zero.
    bool audible = false;
    for (size_t i = 0; i < mixed.size(); i++) {
        audible = audible || mixed[i] != 0;
        // The subtraction is done in 64 bits, since the difference of two 32-bit values may not
        // fit in 32.
        if (std::abs(int64_t(mixed[i]) - model[i]) > tolerance) {
            differing++;
            first = first < i ? first : i;
        }
    }
    EXPECT_TRUE(audible);
    // gtest evaluates the streamed text only when the check fails. On success `first` is still the
    // size of the output, and mixed[first] must not be read.
    EXPECT_EQ(differing, 0u) << "first at value " << first << " (frame " << first / 2 << "): mixer "
                             << mixed[first] << ", model " << model[first];
}

// Mono, stereo, looping and ping-pong samples; voices panned, re-pitched,
// seeked, given end marks, stopped and resumed between blocks of varying
// length (one shorter than the crossfade, which halves it).
std::string PcmScene()
{
    Scene s;
    // The five samples cover loop modes 0 to 3 in mono and stereo, and their rates differ, so most
    // have to be resampled to 44100.
    s.Line("rate 44100")
        .Tone("one", 22050, 1, 0, 0, 0, 3000, 0, 97.0, 1)
        .Tone("two", 44100, 2, 1, 200, 1500, 1600, 0, 61.0, 2)
        .Tone("ping", 32000, 1, 2, 40, 300, 320, 0, 33.0, 3)
        .Tone("pong", 48000, 2, 3, 10, 90, 100, 0, 21.0, 4)
        .Tone("tiny", 44100, 1, 0, 0, 0, 10, 0, 5.0, 5);
    for (const char* v : { "a", "b", "c", "d", "e" })
        s.Line(std::string("voice ") + v);
    s.Line("set a sample one").Set("a", "volume", 0.9).Set("a", "pan", 0.25).Line("set a play 1");
    s.Line("set b sample two").Set("b", "volume", 0.7).Set("b", "pitch", 1.37).Line("set b play 1");
    s.Mix(512);
    s.Line("set c sample ping").Set("c", "volume", 0.55).Set("c", "pan", 1.0).Set("c", "pitch", 2.9).Line("set c play 1");
    s.Set("a", "pitch", 0.5).Set("a", "pan", 0.5);
    s.Mix(300);
    s.Line("set d sample pong").Set("d", "volume", 1.0).Set("d", "pan", 0.0).Set("d", "pitch", 0.77).Line("set d play 1");
    // With ten frames and no loop this voice ends early in the next block; a later "play 1"
    // addresses it again after it has run out.
    s.Line("set e sample tiny").Set("e", "volume", 0.8).Line("set e play 1");
    s.Set("b", "position", 0.3).Set("a", "end", 0.6);
    s.Mix(1024);
    // Voice c goes to volume 0 for the short block and returns at 0.31 in the next one, while b is
    // stopped and then also told not to play.
    s.Line("set b stop").Set("c", "volume", 0.0).Line("master 0.8");
    s.Mix(100);
    s.Line("set b play 0").Set("c", "volume", 0.31).Set("d", "pitch", 0.0);
    s.Mix(700);
    s.Set("a", "position", 0.05).Line("set a play 0").Line("set e play 1").Set("b", "pitch", 3.3);
    s.Mix(2048);
    // The voice is deleted between two blocks, and the last block still has to match without it.
    s.Line("destroy c").Mix(333);
    return s.text;
}

TEST(MixerModel, PcmVoicesMatchTheModelExactly)
{
    ExpectMatchesModel(PcmScene(), 0);
}

// Mono and stereo ADPCM samples, looping and not, seeked forward and back.
TEST(MixerModel, AdpcmVoicesMatchTheModelExactly)
{
    Scene s;
    // Flag 2 asks for ADPCM. Sample s loops back to frame 300, where decoding needs the decoder
    // state of that frame, while l loops over its whole length of 777 frames.
    s.Line("rate 48000")
        .Tone("m", 44100, 1, 0, 0, 0, 2501, 2, 71.0, 11)
        .Tone("s", 22050, 2, 1, 300, 1900, 2000, 2, 53.0, 12)
        .Tone("l", 32000, 1, 1, 0, 777, 777, 2, 29.0, 13);
    // Voices and samples are kept in separate maps, so both may carry the same name.
    for (const char* v : { "m", "s", "l" })
        s.Line(std::string("voice ") + v).Line(std::string("set ") + v + " sample " + v);
    s.Set("m", "volume", 0.8).Set("m", "pan", 0.7).Line("set m play 1");
    s.Set("s", "volume", 0.6).Set("s", "pitch", 1.9).Line("set s play 1");
    s.Set("l", "volume", 0.5).Set("l", "pitch", 2.3).Set("l", "pan", 0.1).Line("set l play 1");
    // Voice m jumps to 0.6 and then back to 0.2, so its decoder has to go both ways.
    s.Mix(400).Set("m", "position", 0.6).Mix(256).Set("m", "position", 0.2).Set("s", "position", 0.9).Mix(1000);
    s.Set("l", "volume", 0.0).Mix(500).Set("l", "volume", 0.4).Set("m", "pitch", 0.61).Mix(1500);
    ExpectMatchesModel(s.text, 0);
}

// 40 playing voices over a limit of 32, then of 8: the quietest advance
// silently and the short ones among them stop at their end.
TEST(MixerModel, VoicesBeyondTheLimitMatchTheModel)
{
    Scene s;
    s.Line("rate 44100").Tone("long", 44100, 1, 1, 0, 4000, 4000, 0, 83.0, 21).Tone("short", 44100, 2, 0, 0, 0, 600, 0, 41.0, 22);
    for (int32_t i = 0; i < 40; i++) {
        std::string v = "v" + std::to_string(i);
        s.Line("voice " + v).Line("set " + v + (i % 3 == 0 ? " sample short" : " sample long"));
        // Volumes rise from 0.02 for v0 to 0.956 for v39 and no two are equal, so which voices are
        // quietest does not depend on how ties are broken.
        s.Set(v.c_str(), "volume", 0.02 + 0.024 * i).Set(v.c_str(), "pan", (i % 7) / 6.0);
        s.Set(v.c_str(), "pitch", 0.5 + 0.037 * i).Line("set " + v + " play 1");
    }
    s.Mix(512).Mix(512).Line("limit 8").Mix(777).Set("v39", "volume", 0.001).Mix(900);
    ExpectMatchesModel(s.text, 0);
}

// A filtered voice with responses of different lengths, switched off and on,
// dropping out of the chosen voices (losing its taps) and filtered again.
TEST(MixerModel, FilteredVoiceMatchesTheModelWithinOneStep)
{
    Scene s;
    s.Line("rate 44100").Tone("a", 44100, 1, 1, 0, 3000, 3000, 0, 57.0, 31).Tone("b", 22050, 2, 1, 0, 2000, 2000, 0, 37.0, 32);
    // The fixed seed gives the same taps on each run, between -0.4 and 0.4.
    Noise noise{ 33 };
    std::ostringstream filter;
    filter << "set f filter 24";
    for (int32_t i = 0; i < 24; i++)
        filter << " " << (noise.Range(-1000, 1000) / 2500.0);
    filter << " 17";
    for (int32_t i = 0; i < 17; i++)
        filter << " " << (noise.Range(-1000, 1000) / 2500.0);
    s.Line("voice f").Line("voice g").Line("set f sample a").Line("set g sample b");
    s.Set("f", "volume", 0.6).Set("f", "pan", 0.8).Line(filter.str()).Line("set f play 1");
    s.Set("g", "volume", 0.3).Set("g", "pitch", 1.5).Line("set g play 1");
    s.Mix(600).Mix(300).Line("set f filteron 0").Mix(400).Line("set f filteron 1").Mix(500);
    // With room for one voice, g at 0.9 displaces f at 0.6. Raising the limit brings f back, which
    // must then start its filter without the earlier taps.
    s.Line("limit 1").Set("g", "volume", 0.9).Mix(300).Line("limit 32").Mix(300);
    // The same responses are set a second time while the voice plays, together with a new pitch.
    s.Line(filter.str()).Set("f", "pitch", 1.21).Mix(1000);
    ExpectMatchesModel(s.text, 1);
}

// A mixed scene clamped to 16 bits and written with the WAV writer reads back
// in sox as the same values.
TEST(MixerModel, MixedSceneWrittenAsWavReadsBackInSox)
{
    std::vector<int32_t> mixed = PlayScene(PcmScene());
    // The scene's blocks add up to 5017 frames, two values each.
    int32_t frames = int32_t(mixed.size() / 2);
    std::vector<int16_t> pcm(mixed.size());
    // Mixed values are 32-bit sums and can exceed 16 bits, so they are clamped before writing; the
    // comparison below is with the clamped values.
    ClampToInt16(frames, 2, pcm.data(), mixed.data());
    RefPtr<MemoryStream> out(new MemoryStream);
    SoundSource writer;
    ASSERT_TRUE(writer.OpenWrite(out.Get(), SampleFormatS16, 44100, 2, 1));
    int32_t written = 0;
    ASSERT_TRUE(writer.WriteSource(pcm.data(), frames, 2, written, SampleFormatS16));
    ASSERT_TRUE(writer.CloseSource());
    // The bytes are taken from the stream only after CloseSource, so whatever the writer does on
    // closing is in the file.
    std::string path = OracleProcess::TempPath("scene.wav");
    ASSERT_TRUE(OracleProcess::WriteFile(path, out->GetData(), size_t(out->GetSize())));
    std::string raw = OracleProcess::Run("sox " + path + " -t raw -e signed-integer -b 16 -L -");
    std::remove(path.c_str());
    // If sox is missing or refuses the file, the output has the wrong size and the test stops
    // before memcmp would read beyond it.
    ASSERT_EQ(raw.size(), pcm.size() * 2);
    // sox was told to write little-endian values (-L), so comparing the bytes with pcm relies on a
    // little-endian host.
    EXPECT_EQ(std::memcmp(raw.data(), pcm.data(), raw.size()), 0);
}

} // namespace
