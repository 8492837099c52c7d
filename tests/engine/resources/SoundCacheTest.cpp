// Sound definition files: the grammar's statements, clamps and messages as
// one table, a seeded run of damaged files, the sample pick and the
// randomisation on the calling thread's generator, and the shipped files.
#include "Audio/AudioModule.h"
#include "Audio/HighLevelAudio.h"
#include "Audio/Sample.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Vfs/Vfs.h"
#include "engine/resources/ReverbProcessor.h"
#include "engine/resources/SoundCache.h"
#include "engine/resources/ThreadRandom.h"
#include "tests/Support/DamagedText.h"
#include "tests/Support/LogLines.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

namespace {

// Feeds definition text to a SoundCache from memory and checks what the cache then holds, what it
// logs and whether the load succeeds. The helpers take plain C strings, so a test goes from text
// to a parsed definition in two calls: one to parse under a chosen path, one to look up by name.
// The path matters twice: generated samples are keyed by its folder, and a path already parsed is
// not read again until the cache is cleared. The random tests seed the calling thread's generator
// first, so their draws repeat. The last test needs audio started and the game folder mounted
// before it loads anything.
bool ParseText(SoundCache& cache, const std::string& text, const char* path = "sounds/weapons/a.sdef")
{
    // The caller's text outlives this call, so its bytes stay valid for as long as the stream is
    // read here.
    RefPtr<MemoryStream> stream(new MemoryStream(text.data(), int32_t(text.size())));
    return cache.LoadDefFile(String::StringFromCStr(path), stream.Get());
}

RefPtr<SoundDef> Sound(const SoundCache& cache, const char* name)
{
    return cache.FindSoundDef(String::StringFromCStr(name));
}

// The key is the definition file's folder plus the sample's name: `fx` in sounds/weapons/a.sdef is
// found as sounds/weapons/fx. Sounds and reverbs are looked up by their bare names.
RefPtr<GeneratedSampleDef> Generated(const SoundCache& cache, const char* key)
{
    return cache.FindSampleDef(String::StringFromCStr(key));
}

RefPtr<ReverbDef> Reverb(const SoundCache& cache, const char* name)
{
    return cache.FindReverbDef(String::StringFromCStr(name));
}

TEST(SoundCache, ParsesStatementsAndReportsErrors)
{
    using Check = std::function<void(const SoundCache&)>;
    // One row is one whole file. A row with an error must fail to parse, a row without one must
    // succeed, and the check may be null when the message alone matters.
    struct Case {
        const char* text;
        // May be just a part of the logged line: most rows stop after the line number and leave
        // out the file name.
        const char* error;  // logged text, null for a clean parse
        Check check;
    };
    const Case cases[] = {
        { "sample fx { samplerate 500 channels 3 }", nullptr,
          [](const SoundCache& c) {
              auto d = Generated(c, "sounds/weapons/fx");
              ASSERT_TRUE(d.Get());
              // Out-of-range numbers are clamped, not refused: 500 is raised to 1000 and 3
              // channels become 2.
              EXPECT_EQ(d->samplerate, 1000);
              EXPECT_EQ(d->channels, 2);
          } },
        { "sample fx { samplerate 200000 channels 0 samplerate 22050.5 }", nullptr,
          [](const SoundCache& c) {
              // A repeated statement overwrites the earlier one, so the clamped 200000 is gone,
              // and the fraction in 22050.5 rounds up to 22051.
              EXPECT_EQ(Generated(c, "sounds/weapons/fx")->samplerate, 22051);
              EXPECT_EQ(Generated(c, "sounds/weapons/fx")->channels, 1);
          } },
        { "sample fx { samplerate 200000 }", nullptr,
          [](const SoundCache& c) { EXPECT_EQ(Generated(c, "sounds/weapons/fx")->samplerate, 100000); } },
        { "sample a { compress } sample b { compress 0 } sample c { compress 2 }", nullptr,
          [](const SoundCache& c) {
              // The number after `compress` is optional. Left out it means 1, and a given 2 is
              // brought down to 1.
              EXPECT_EQ(Generated(c, "sounds/weapons/a")->compress, 1);
              EXPECT_EQ(Generated(c, "sounds/weapons/b")->compress, 0);
              EXPECT_EQ(Generated(c, "sounds/weapons/c")->compress, 1);
          } },
        { "sample fx { volume 2 pitch -1 start -0.5 end 0.25 time 0.5 play compress \"hit.wav\" play \"b.wav\" }",
          nullptr,
          [](const SoundCache& c) {
              auto d = Generated(c, "sounds/weapons/fx");
              // Each `play` closes one part, taking the properties written before it; `compress`
              // may also stand between `play` and the file name.
              ASSERT_EQ(d->parts.Count(), 2);
              const GeneratedSamplePart& p = d->parts[0];
              EXPECT_STREQ(p.fileName.CStr(), "sounds/weapons/hit.wav");
              // Volume 2 is cut to 1, while the negative pitch and start are raised to 0.
              EXPECT_EQ(p.volume, 1.0f);
              EXPECT_EQ(p.pitch, 0.0f);
              EXPECT_EQ(p.start, 0.0f);
              EXPECT_EQ(p.end, 0.25f);
              EXPECT_EQ(p.time, 0.5f);
              EXPECT_EQ(p.compress, 1);
              const GeneratedSamplePart& q = d->parts[1];  // the pending part was reset
              // These are the defaults. Had the first part's values carried over, end would be
              // 0.25, pitch 0 and compress 1.
              EXPECT_EQ(q.end, 1.0f);
              EXPECT_EQ(q.pitch, 1.0f);
              EXPECT_EQ(q.compress, 0);
          } },
        { "sample fx { play hit }", "Expected filename at line 1 in file sounds/weapons/a.sdef", nullptr },
        { "sound s { offset_random 5 volume 0.5 min_radius 3 max_spatial_radius 9 doppler 2 is_2d 7 no_hrtf 0 }",
          nullptr,
          [](const SoundCache& c) {
              auto s = Sound(c, "s");
              ASSERT_TRUE(s.Get());
              // 5 is clamped to 1; further down, `is_2d 7` likewise ends as 1.
              EXPECT_EQ(s->offsetRandom, 1.0f);
              EXPECT_EQ(s->volume, 0.5f);
              EXPECT_EQ(s->radiusMin, 3.0f);
              // The text never sets this radius, so 100 is the default; giving the minimum or the
              // spatial maximum does not move it.
              EXPECT_EQ(s->radiusMax, 100.0f);
              EXPECT_EQ(s->spatialRadiusMax, 9.0f);
              EXPECT_EQ(s->dopplerFactor, 2.0f);
              EXPECT_EQ(s->is2d, 1);
              EXPECT_EQ(s->noHrtf, 0);
              EXPECT_EQ(s->sourceLine, 1);
          } },
        { "sound s {\n sample loop start = 100 \"a.wav\"\n sample compress start 7 b\n sample c\n}", nullptr,
          [](const SoundCache& c) {
              auto s = Sound(c, "s");
              ASSERT_EQ(s->samples.Count(), 3);
              // The `=` is optional, as the next sample's `start 7` shows, and file names may be
              // quoted or bare.
              EXPECT_EQ(s->samples[0].loopStart, 100);
              EXPECT_STREQ(s->samples[0].fileName.CStr(), "sounds/weapons/a.wav");
              EXPECT_EQ(s->samples[1].loopStart, 7);
              EXPECT_EQ(s->samples[1].compress, 1);
              // -1 marks a sample without a loop start, which keeps it apart from a loop starting
              // at frame 0.
              EXPECT_EQ(s->samples[2].loopStart, -1);
          } },
        { "sound s {\n sample start 1.5 a.wav }", "Expected loop start at line 2 in file", nullptr },
        { "sound s { sample { }", "Expected sample filename at line 1", nullptr },
        { "sound s { loudness 3 }", "Unexpected keyword `loudness' at line 1", nullptr },
        { "sound s { volume x }", "Expected number at line 1", nullptr },
        { "sound { }", "Expected sound name at line 1", nullptr },
        { "reverb { }", "Expected reverb name at line 1", nullptr },
        { "sample 5 { }", "Expected sample name at line 1", nullptr },
        { "sound s volume 1", "Expected `{' at line 1", nullptr },
        { "music m { }", "Unexpected keyword `music' at line 1", nullptr },
        { "{ }", "Expected identifier at line 1", nullptr },
        { "reverb r {\n comb 6 left { }\n}", "Comb index out of range at line 2", nullptr },
        { "reverb r { comb -1 left { } }", "Comb index out of range at line 1", nullptr },
        { "reverb r { allpass 2 right { } }", "Allpass index out of range at line 1", nullptr },
        { "reverb r { comb 0 5 { } }", "Expected identifier at line 1", nullptr },
        { "reverb r { convolve hall }", "Expected string at line 1", nullptr },
        { "reverb r { comb 0 left { q 1 } }", "Unexpected keyword `q' at line 1", nullptr },
        { "reverb r { delay 2 gain -0.5 delay_offset_right 0.01 convolve_gain 3 convolve \"ir.wav\"\n"
          " comb 1 both { delay 0.03 gain 0.4 feedback 0.7 cutoff 900 resonance 0.5 dry_gain 1 }\n"
          " comb 2 right { delay 0.05 gain 0.2 }\n"
          " allpass 1 left { delay 0.005 gain 0.6 } }",
          nullptr,
          [](const SoundCache& c) {
              auto r = Reverb(c, "r");
              ASSERT_TRUE(r.Get());
              EXPECT_EQ(r->delay, 2.0f);
              // A negative gain is kept as written, not clamped to 0.
              EXPECT_EQ(r->gain, -0.5f);
              // Not in the text, so this is the default.
              EXPECT_EQ(r->feedback, 1.0f);
              EXPECT_EQ(r->convolveGain, 3.0f);
              // The convolution file's name stays as written, whereas sample file names get the
              // definition file's folder put in front.
              EXPECT_STREQ(r->convolve.CStr(), "ir.wav");
              // `both` must write the same values to the two channels of the comb.
              for (int32_t ch = 0; ch < 2; ch++) {
                  const ReverbComb& k = r->combs[1][ch];
                  EXPECT_EQ(k.delay, 0.03f);
                  EXPECT_EQ(k.gain, 0.4f);
                  EXPECT_EQ(k.feedback, 0.7f);
                  EXPECT_EQ(k.cutoff, 900.0f);
                  EXPECT_EQ(k.resonance, 0.5f);
                  EXPECT_EQ(k.dryGain, 1.0f);
              }
              // Index 0 is left and 1 is right, so `comb 2 right` must leave the left side at its
              // zero gain.
              EXPECT_EQ(r->combs[2][0].gain, 0.0f);
              EXPECT_EQ(r->combs[2][1].gain, 0.2f);
              EXPECT_EQ(r->allpasses[1][0].gain, 0.6f);
              EXPECT_EQ(r->allpasses[1][1].gain, 0.0f);
          } },
    };
    for (const Case& c : cases) {
        // Every row is parsed under the same path, and a path is parsed once per cache. With a
        // shared cache the second row would be skipped and its checks would see the first row's
        // definitions.
        SoundCache cache;
        LogLines log;
        bool ok = ParseText(cache, c.text);
        EXPECT_EQ(ok, c.error == nullptr) << c.text;
        if (c.error) {
            // Exactly one match is wanted, so a message logged twice fails too. The first logged
            // line is printed to show what came instead, with a guard for an empty log.
            EXPECT_EQ(log.Count(c.error), 1) << c.text << "\n" << (log.lines.empty() ? "" : log.lines[0]);
        }
        // An ASSERT that fails inside the lambda returns from the lambda alone, so the loop goes
        // on to the next row.
        if (c.check)
            c.check(cache);
    }
}

TEST(SoundCache, ErrorKeepsEarlierDefinitionsAndRedefinitionReplaces)
{
    SoundCache cache;
    LogLines log;
    EXPECT_TRUE(ParseText(cache, "sound s { volume 0.25 }", "sounds/a.sdef"));
    // A different path, so this file is parsed. It replaces `s`, completes `r`, then fails inside
    // `t`; the failure undoes none of these.
    EXPECT_FALSE(ParseText(cache, "sound s { volume 0.5 } reverb r { } sound t { bogus 1 }", "sounds/b.sdef"));
    EXPECT_EQ(log.Count("warning: redefinition of sound def `s'"), 1);
    EXPECT_EQ(Sound(cache, "s")->volume, 0.5f);
    EXPECT_TRUE(Reverb(cache, "r").Get());
    EXPECT_TRUE(Sound(cache, "t").Get());  // begun before the error
    // A file is parsed once.
    EXPECT_TRUE(ParseText(cache, "sound s { volume 0.75 }", "sounds/a.sdef"));
    // The skipped file still reported success above, but its 0.75 was not taken.
    EXPECT_EQ(Sound(cache, "s")->volume, 0.5f);
    // Clearing also forgets which paths were parsed, which is why the same path gives 0.75 below.
    cache.Clear();
    EXPECT_EQ(cache.GetSoundDefCount(), 0);
    EXPECT_EQ(cache.GetReverbDefCount(), 0);
    EXPECT_TRUE(ParseText(cache, "sound s { volume 0.75 }", "sounds/a.sdef"));
    EXPECT_EQ(Sound(cache, "s")->volume, 0.75f);
}

TEST(SoundCache, DamagedFilesNeverCrashOrHang)
{
    // Holds all three kinds of definition with nested blocks, optional `=`, bare flags and quoted
    // names, so damage can land in many branches of the parser.
    const std::string base =
        "sample fx { samplerate 22050 channels 2 compress start 0.1 end 0.9 pitch 1.5 time 0.5 play \"a.wav\" }\n"
        "sound s { sample loop start = 10 \"a.wav\" sample fx volume 0.5 pitch_random 100 is_2d 1 }\n"
        "reverb r { delay 1 comb 0 left { delay 0.03 gain 0.5 } allpass 1 both { gain 0.5 } convolve \"x\" }\n";
    const char pieces[] = "{}=+-\"01.5 abx\n";
    // The fixed seed makes the same 2000 texts on each run, so a failure can be repeated.
    std::mt19937 random(1234);
    for (int32_t run = 0; run < 2000; run++) {
        std::string text = DamageText(base, pieces, random);
        SoundCache cache;
        // The result is ignored because damage may leave a text valid or not; returning at all is
        // what counts.
        ParseText(cache, text);
        RefPtr<ReverbDef> r = Reverb(cache, "r");
        if (r.Get()) {
            // The reverb may be lost to the damage, but if it exists, its delay must still be a
            // number.
            EXPECT_FALSE(std::isnan(r->delay));
        }
    }
}

TEST(SoundDef, PickSampleConsumesBitsOfThreadDraws)
{
    SoundDef def;
    EXPECT_EQ(def.PickSample(), nullptr);
    def.samples.Add(SoundSampleEntry());
    SeedThreadRandom(5, 6);
    // A copy of the state, compared below to prove that a sound with one sample leaves the
    // thread's sequence untouched.
    RandomGenerator before = GetThreadRandom();
    EXPECT_EQ(def.PickSample(), &def.samples[0]);
    EXPECT_EQ(GetThreadRandom().words[0], before.words[0]);  // no draw for one sample
    EXPECT_EQ(GetThreadRandom().words[1], before.words[1]);

    // Five samples: each pick takes three bits at a time from the low end
    // of fresh draws, dropping values 5..7.
    for (int32_t i = 1; i < 5; i++)
        def.samples.Add(SoundSampleEntry());
    SeedThreadRandom(77, 99);
    // Drawing from this copy does not advance the thread's generator, so the picks below start
    // from the same state as the model.
    RandomGenerator model = GetThreadRandom();
    std::vector<int32_t> want;
    while (want.size() < 200) {
        // The leftover bits are dropped after each pick, so every pick starts with a fresh draw.
        uint64_t bits = 0;
        int32_t left = 0;
        for (;;) {
            // A 64-bit draw holds 21 groups of three bits; the one bit left over is too few, so a
            // new draw is taken.
            if (left < 3) {
                bits = model.Next();
                left = 64;
            }
            // For low bits ...010110 the first value is 110, or 6, which is dropped; the next is
            // 010, so sample 2 is picked.
            uint64_t v = bits & 7;
            bits >>= 3;
            left -= 3;
            // Dropping 5 to 7 keeps the five samples equally likely. Wrapping them round with a
            // remainder would favour samples 0 to 2.
            if (v < 5) {
                want.push_back(int32_t(v));
                break;
            }
        }
    }
    int32_t counts[5] = {};
    for (int32_t expected : want) {
        SoundSampleEntry* picked = def.PickSample();
        // The pick points into the sound's own array, so the difference is the sample's index.
        ASSERT_EQ(picked - def.samples.Data(), expected);
        counts[expected]++;
    }
    // 200 picks over five samples average 40 each, so more than 20 is a loose bound.
    for (int32_t c : counts)
        EXPECT_GT(c, 20);
}

TEST(SoundDef, RandomizeStaysWithinVariations)
{
    SoundDef def;
    def.pitchRandom = 1200.0f;  // up to an octave either way
    def.volumeRandom = 0.5f;
    def.offsetRandom = 0.25f;
    SeedThreadRandom(1, 2);
    bool up = false, down = false;
    for (int32_t i = 0; i < 500; i++) {
        // Reset on each pass because Randomize changes its arguments in place; otherwise the
        // variations would pile up and leave the bounds.
        float volume = 0.8f, pitch = 1.0f, start = 0.1f;
        def.Randomize(volume, pitch, start);
        // The variation scales the volume by 0.5 to 1.5, giving 0.4 up to but not including 1.2.
        EXPECT_GE(volume, 0.8f * 0.5f);
        EXPECT_LT(volume, 0.8f * 1.5f);
        EXPECT_GE(pitch, 0.5f);
        EXPECT_LE(pitch, 2.0f);
        // The bounds alone would also pass if the pitch never changed, so the test needs to see it
        // move both ways.
        up = up || pitch > 1.0f;
        down = down || pitch < 1.0f;
        // The offset is only ever added: from 0.1 up to, but not including, 0.1 + 0.25.
        EXPECT_GE(start, 0.1f);
        EXPECT_LT(start, 0.35f);
    }
    EXPECT_TRUE(up && down);
    def.pitchRandom = 1.0f;  // exactly 1 leaves the pitch alone
    float volume = 1.0f, pitch = 1.25f, start = 0.0f;
    def.Randomize(volume, pitch, start);
    EXPECT_EQ(pitch, 1.25f);
}

} // namespace

namespace {

// The shipped definitions under the game folder: the counts logged, both
// reverbs configured from them, and the sound's samples loaded through a
// sound system, its generated sample rendered on the job system.
TEST(SoundCache, ShippedDefinitionsLoadAndPlay)
{
    Audio::Init();
    String data = String::StringFromCStr(GAME_DATA_DIR);
    ASSERT_TRUE(GetVfs()->Mount(data, String(), String(), nullptr, false));
    {
        // The cache and the sound system live in this inner block so that they are gone before the
        // folder is unmounted and audio shuts down.
        SoundCache cache;
        LogLines log;
        EXPECT_TRUE(cache.LoadDefs(String::StringFromCStr("sounds")));
        EXPECT_EQ(log.Count("1 generated sample defs found"), 1);
        EXPECT_EQ(log.Count("1 sound defs found"), 1);
        EXPECT_EQ(log.Count("2 reverb defs found"), 1);
        EXPECT_EQ(cache.GetReverbNames().Count(), 2);

        ReverbProcessor room, hall;
        room.Configure(*cache.FindReverbDef(String::StringFromCStr("room")), 44100);
        // Six combs and two allpasses are all the grammar allows, as index 6 and index 2 are
        // refused, so this reverb uses every slot.
        EXPECT_EQ(room.GetActiveCombCount(), 6);
        EXPECT_EQ(room.GetActiveAllpassCount(), 2);
        hall.Configure(*cache.FindReverbDef(String::StringFromCStr("hall")), 44100);
        EXPECT_TRUE(hall.IsConvolving());
        EXPECT_EQ(hall.GetConvolver(0).GetLength(), 26460);  // 0.6 s without the 200 silent frames at each end

        EXPECT_FALSE(cache.PrecacheSound(String::StringFromCStr("ice_slide")));  // no sound system yet
        HighLevelAudio audio(8);
        cache.SetAudio(&audio);
        EXPECT_FALSE(cache.PrecacheSound(String::StringFromCStr("nothing")));
        // The same name failed before the sound system was set, so that failure must not be
        // remembered. Success fills in the sample of each entry, which the lines below read.
        ASSERT_TRUE(cache.PrecacheSound(String::StringFromCStr("ice_slide")));
        RefPtr<SoundDef> sound = cache.FindSoundDef(String::StringFromCStr("ice_slide"));
        ASSERT_EQ(sound->samples.Count(), 2);
        Sample* recording = sound->samples[0].sample.Get();
        Sample* generated = sound->samples[1].sample.Get();
        // Loading may still be running after the precache call, so channels, rate and length are
        // read only after both waits.
        recording->WaitLoaded();
        generated->WaitLoaded();
        EXPECT_EQ(recording->channels, 2);
        EXPECT_EQ(generated->channels, 2);
        EXPECT_EQ(generated->rate, 22050);
        // 0.4 of the recording at pitch 1, then 0.5 of it at pitch 1.5 with a
        // quarter of each block skipped: about 0.4 + 0.5 / 1.5 x 4 / 5 of it.
        double seconds = double(generated->length) / 22050.0;
        // Each length is divided by its own sample's rate, since the recording need not share the
        // generated sample's 22050.
        double recorded = double(recording->length) / double(recording->rate);
        // Comes to 0.4 + 0.333 x 0.8, about 0.667. The 0.8 is 1 / 1.25: skipping a quarter block
        // uses up 1.25 blocks of source for each block kept.
        EXPECT_NEAR(seconds / recorded, 0.4 + 0.5 / 1.5 * 0.8, 0.03);
        EXPECT_EQ(cache.LoadSample(&sound->samples[1]), generated);  // loaded once
    }
    GetVfs()->Unmount(data);
    Audio::Shutdown();
}

} // namespace
