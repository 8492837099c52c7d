// Particle effect definition files: the grammar, its messages and the
// emitter defaults as one table, a seeded run of damaged files, curves
// against numpy.interp, the cache's file and name handling, and the shipped
// effects.
#include "Core/IO/MemoryStream.h"
#include "Core/Vfs/Vfs.h"
#include "Image/Srgb.h"
#include "engine/resources/ParticleCache.h"
#include "tests/Support/DamagedText.h"
#include "tests/Support/LogLines.h"
#include "tests/Support/PythonOracle.h"
#include "tests/Support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <sstream>
#include <string>

namespace {

// Feeds effect definitions to ParticleCache, from strings or from mounted folders, and checks the
// effects, emitters and curves that come out together with the lines logged on the way. ParseText
// and Effect are the way in and out for most checks, and ExpectVec and ExpectRange compare the
// parsed fields. A cache remembers the paths it has parsed and skips them afterwards, so each
// test, table case and damaged text starts with a cache of its own. Curves are also checked
// against numpy, with floats passed to the script as bit patterns.
bool ParseText(ParticleCache& cache, const std::string& text, const char* path = "particles/test.pdef")
{
    RefPtr<MemoryStream> stream(new MemoryStream(text.data(), int32_t(text.size())));
    return cache.LoadFile(String::StringFromCStr(path), stream.Get());
}

// Gives a counted reference, null when no effect has the name. A caller may keep it across a
// redefinition or a Clear, and then still sees the old definition.
RefPtr<ParticleEffectDef> Effect(const ParticleCache& cache, const char* name)
{
    return cache.FindEffect(StringView::StringViewChars(name, -1));
}

// The comparison is exact, so text such as "-9.8" has to parse to the very float that the literal
// -9.8f gives, with no tolerance for rounding on the way.
void ExpectVec(const Geom::Vec3& v, float x, float y, float z, const char* what)
{
    EXPECT_EQ(v.x, x) << what;
    EXPECT_EQ(v.y, y) << what;
    EXPECT_EQ(v.z, z) << what;
}

void ExpectRange(const FloatRange& r, float min, float max, const char* what)
{
    EXPECT_EQ(r.min, min) << what;
    EXPECT_EQ(r.max, max) << what;
}

TEST(ParticleCache, EmptyEmitterHasTheDefaults)
{
    ParticleCache cache;
    ASSERT_TRUE(ParseText(cache, "effect e { emitter { } }"));
    RefPtr<ParticleEffectDef> def = Effect(cache, "e");
    ASSERT_TRUE(def);
    EXPECT_EQ(def->warmup, 0.0f);
    EXPECT_FALSE(def->simulate || def->simulateInvisible || def->precipitation);
    EXPECT_EQ(def->sourceLine, 1);
    // Columns count from 1 and point at the effect's name, not at the keyword: "effect " takes
    // seven characters, so the name stands in column 8.
    EXPECT_EQ(def->sourceColumn, 8);
    EXPECT_STREQ(def->sourceFile.CStr(), "particles/test.pdef");
    ASSERT_EQ(def->emitters.Count(), 1);
    const EmitterDef& e = def->emitters[0];
    EXPECT_STREQ(e.material.CStr(), "");
    EXPECT_STREQ(e.spawnEffect.CStr(), "");
    ExpectRange(e.emitterLifetime, 0, 0, "emitter lifetime");
    ExpectRange(e.subUv, 1, 1, "subuv");
    EXPECT_EQ(e.animation, 0.0f);
    ExpectRange(e.lifetime, 2, 2, "lifetime");
    ExpectRange(e.rate, 5, 5, "rate");
    ExpectRange(e.spawnVelocityScale, 0, 0, "spawn velocity scale");
    EXPECT_EQ(e.shape, EmitterShape::Sphere);
    ExpectVec(e.radius, 0.5f, 0.5f, 0.5f, "radius");
    ExpectVec(e.origin, 0, 0, 0, "origin");
    ExpectVec(e.direction, 0, 0, 1, "direction");
    ExpectRange(e.directionAngle, -180, 180, "direction angle");
    ExpectRange(e.speed, 1, 1, "velocity");
    ExpectVec(e.gravity, 0, 0, 0, "gravity");
    EXPECT_EQ(e.restitution, 0.0f);
    EXPECT_EQ(e.stretch, 0.0f);
    EXPECT_EQ(e.damping, 0.0f);
    EXPECT_EQ(e.segment, 1.0f);
    EXPECT_EQ(e.spread, 1.0f);
    EXPECT_EQ(e.mode, EmitterMode::Particle);
    EXPECT_EQ(e.blend, EmitterBlend::Add);
    EXPECT_EQ(e.collision, EmitterCollision::None);
    // -1 marks an emitter without an axis. The grammar cannot write it, since "axis -1" is a parse
    // error, so it comes only from the default.
    EXPECT_EQ(e.axis, -1);
    ExpectRange(e.startAngle, 0, 0, "angle");
    ExpectRange(e.spin, -10, 10, "rotation");
    EXPECT_FALSE(e.local || e.sort);
    // Counts are not negative, so a sum of zero means that each of the six envelopes is empty.
    EXPECT_EQ(e.colorEnvelope.keys.Count() + e.alphaEnvelope.keys.Count() + e.sizeEnvelope.keys.Count() +
                  e.spinEnvelope.keys.Count() + e.burstEnvelope.keys.Count() + e.velocityEnvelope.keys.Count(),
              0);
}

TEST(ParticleCache, ParsesStatementsAndReportsErrors)
{
    using Check = std::function<void(const ParticleEffectDef&)>;
    // One row of the table: the text to parse, what the log must contain, and optional checks on
    // the result. A row with an error and no check says nothing about what the cache holds after
    // the failure.
    struct Case {
        const char* text;
        const char* error;  // logged text, null for a clean parse
        Check check;        // on effect "e" when it exists
    };
    const Case cases[] = {
        { "effect e { emitter { material \"fx/smoke\" spawn 'x' spawn_effect other } }", nullptr,
          [](const ParticleEffectDef& d) {
              // Strings may stand in double quotes, in single quotes or as a bare word, and this
              // text uses all three forms.
              EXPECT_STREQ(d.emitters[0].material.CStr(), "fx/smoke");
              EXPECT_STREQ(d.emitters[0].spawnEffect.CStr(), "other");
          } },
        { "effect e { emitter { material fx } }", nullptr,
          [](const ParticleEffectDef& d) { EXPECT_STREQ(d.emitters[0].material.CStr(), "fx"); } },
        { "effect e { emitter { rate 1 +2.5 lifetime -1 3 radius 1 2 3 gravity 0 0 -9.8 damp 0.5 damping 0.25 "
          "bounce 0.75 angle 10 20 rotation 1 2 subuv 4 2 velocity 3 4 } }",
          nullptr,
          [](const ParticleEffectDef& d) {
              const EmitterDef& e = d.emitters[0];
              // A number may carry a leading plus or minus sign, and a whole number is accepted
              // where a fraction could stand.
              ExpectRange(e.rate, 1, 2.5f, "rate");
              ExpectRange(e.lifetime, -1, 3, "lifetime");
              ExpectVec(e.radius, 1, 2, 3, "radius");
              ExpectVec(e.gravity, 0, 0, -9.8f, "gravity");
              EXPECT_EQ(e.damping, 0.25f);  // the last of two keywords wins
              EXPECT_EQ(e.restitution, 0.75f);
              ExpectRange(e.startAngle, 10, 20, "angle");
              ExpectRange(e.spin, 1, 2, "rotation");
              // The two ends of a range are stored as written and not sorted, so min may be larger
              // than max, as 4 and 2 are here.
              ExpectRange(e.subUv, 4, 2, "subuv");
              ExpectRange(e.speed, 3, 4, "velocity");
          } },
        { "effect e { emitter { type box mode trail blend permult_alpha collide spawn sort local } }", nullptr,
          [](const ParticleEffectDef& d) {
              const EmitterDef& e = d.emitters[0];
              EXPECT_EQ(e.shape, EmitterShape::Box);
              EXPECT_EQ(e.mode, EmitterMode::Trail);
              EXPECT_EQ(e.blend, EmitterBlend::PremultAlpha);
              // The text says "collide" where a later row says "collision"; both keywords lead to
              // this one field.
              EXPECT_EQ(e.collision, EmitterCollision::Spawn);
              EXPECT_TRUE(e.sort && e.local);
          } },
        { "effect e { emitter { axis 4 } emitter { axis 2 } emitter { axis 4294967298 } }", nullptr,
          [](const ParticleEffectDef& d) {
              // The axis is taken modulo 3, so 4 becomes 1 and 2 stays 2.
              EXPECT_EQ(d.emitters[0].axis, 1);
              EXPECT_EQ(d.emitters[1].axis, 2);
              // 4294967298 is 2^32 + 2 and divisible by 3, so the expected axis is 0. Cutting the
              // number to 32 bits first would leave 2 and fail here, so the remainder must be
              // taken on the wider value.
              EXPECT_EQ(d.emitters[2].axis, int32_t(4294967298u % 3));
          } },
        { "effect e { emitter { axis -1 } }", "Expected number at line 1 in file particles/test.pdef", nullptr },
        { "effect e { emitter { axis 1.5 } }", "Expected number at line 1 in file particles/test.pdef", nullptr },
        { "effect e { emitter { rate 1 x } }", "Expected number at line 1 in file", nullptr },
        { "effect e { emitter { type cone } }", "Unknown emitter type `cone' at line 1 in file particles/test.pdef",
          nullptr },
        { "effect e { emitter { mode smoke } }", "Unknown emitter mode `smoke' at line", nullptr },
        { "effect e { emitter { blend over } }", "Unknown emitter blend mode `over' at line", nullptr },
        { "effect e { emitter { collision stick } }", "Unknown emitter collision type `stick' at line", nullptr },
        { "effect e { emitter { envelope hue { } } }", "Unknown envelope type `hue' at line", nullptr },
        { "effect e { emitter { wobble 1 } }", "Unknown emitter keyword `wobble' at line", nullptr },
        { "effect e { emitter { 5 } }", "Expected identifier at line 1", nullptr },
        { "effect e { emitter rate }", "Expected `{' at line 1", nullptr },
        { "effect e emitter", "Expected `{' at line 1", nullptr },
        { "effect { }", "Expected particle effect name at line 1", nullptr },
        { "effect e { bogus }", "Unexpected keyword `bogus' at line 1 in file particles/test.pdef", nullptr },
        { "material e { }", "Unexpected keyword `material' at line 1", nullptr },
        { "\"effect\" e { }", "Expected identifier at line 1", nullptr },
        { "effect e { precipitation rain }", "Expected string at line 1", nullptr },
        { "effect e { emitter { envelope size { time 0 size 1 } } }", "Expected `value' at line 1", nullptr },
        { "effect e { emitter { envelope size { value 1 } } }", "Expected `time' at line 1", nullptr },
        { "effect e { emitter { envelope size { time 0 } } }", "Expected identifier at line 1", nullptr },
        { "effect e { emitter {", "Expected identifier at line 1", nullptr },
        { "effect e {\n\n emitter { rate 1 1 }\n warmup x }", "Expected number at line 4", nullptr },
        { "effect e { warmup 1.5 simulate }", nullptr,
          [](const ParticleEffectDef& d) {
              EXPECT_EQ(d.warmup, 1.5f);
              EXPECT_TRUE(d.simulate);
              // The implication runs one way: "simulate" alone leaves simulateInvisible off, while
              // the next row shows that "simulate_invisible" turns both on.
              EXPECT_FALSE(d.simulateInvisible);
          } },
        { "effect e { simulate_invisible precipitation \"rain\" }", nullptr,
          [](const ParticleEffectDef& d) {
              // "precipitation" takes the sound's name and raises the flag as well, so one
              // statement fills two fields.
              EXPECT_TRUE(d.simulate && d.simulateInvisible && d.precipitation);
              EXPECT_STREQ(d.precipitationSound.CStr(), "rain");
          } },
        // A duplicate copies everything of the last emitter, envelopes included.
        { "effect e { emitter { rate 1 1 } emitter { material m envelope alpha { time 0 value 0.5 } } emitter_dup }",
          nullptr,
          [](const ParticleEffectDef& d) {
              ASSERT_EQ(d.emitters.Count(), 3);
              EXPECT_STREQ(d.emitters[2].material.CStr(), "m");
              // The second emitter sets no rate, so its copy shows the default 5 to 5. A value of
              // 1 would mean that the first emitter had been copied, or that settings leak from
              // one emitter into the next.
              ExpectRange(d.emitters[2].rate, 5, 5, "rate of the copy");
              ASSERT_EQ(d.emitters[2].alphaEnvelope.keys.Count(), 1);
              EXPECT_EQ(d.emitters[2].alphaEnvelope.keys[0].value, 0.5f);
          } },
        { "effect e { emitter_dup emitter { } }", "no emitters to duplicate",
          [](const ParticleEffectDef& d) { EXPECT_EQ(d.emitters.Count(), 1); } },
        // A second envelope of one kind replaces the first.
        { "effect e { emitter { envelope size { time 0 value 1 time 1 value 2 } envelope size { time 0 value 3 } } }",
          nullptr,
          [](const ParticleEffectDef& d) {
              ASSERT_EQ(d.emitters[0].sizeEnvelope.keys.Count(), 1);
              EXPECT_EQ(d.emitters[0].sizeEnvelope.keys[0].value, 3.0f);
          } },
        { "effect e { emitter { envelope velocity { time 1 value 1 2 3 time 0 value -1 -2 -3 } } }", nullptr,
          [](const ParticleEffectDef& d) {
              const Array<Vec3CurveKey>& keys = d.emitters[0].velocityEnvelope.keys;
              ASSERT_EQ(keys.Count(), 2);
              // The text gives time 1 before time 0; the keys come out ordered by time, with each
              // value still attached to its own key.
              EXPECT_EQ(keys[0].time, 0.0f);
              ExpectVec(keys[0].value, -1, -2, -3, "first key");
          } },
    };
    for (const Case& c : cases) {
        ParticleCache cache;
        // A new collector for each row keeps the counts below to the messages of this row alone.
        LogLines log;
        bool ok = ParseText(cache, c.text);
        if (c.error) {
            // Exactly one match is required, so a parser that carried on after an error and
            // reported the same message again would fail too.
            EXPECT_EQ(log.Count(c.error), 1) << c.text;
            // This message is the one in the table that does not end the parse: the emitter after
            // "emitter_dup" is still read, as the row's own check shows. The return value is left
            // unchecked for it.
            if (std::string(c.error) != "no emitters to duplicate") {
                EXPECT_FALSE(ok) << c.text;
            }
        } else {
            EXPECT_TRUE(ok) << c.text;
            EXPECT_TRUE(log.lines.empty()) << c.text << ": " << (log.lines.empty() ? "" : log.lines[0]);
        }
        RefPtr<ParticleEffectDef> def = Effect(cache, "e");
        if (c.check) {
            ASSERT_TRUE(def) << c.text;
            c.check(*def);
        }
    }
}

// Keys are stored as sRGB converted to linear, with each channel clamped first;
// "color" keys stay as written.
TEST(ParticleCache, SrgbColourEnvelopeIsConverted)
{
    ParticleCache cache;
    ASSERT_TRUE(ParseText(cache, "effect e { emitter { envelope color_srgb { time 0 value 0.5 2 -1 } }"
                                 " emitter { envelope color { time 0 value 0.5 2 -1 } } }"));
    RefPtr<ParticleEffectDef> def = Effect(cache, "e");
    // Both keywords fill colorEnvelope, and the conversion happens while parsing, so code that
    // reads the keys gets plain numbers and has nothing left to convert.
    const Geom::Vec3& converted = def->emitters[0].colorEnvelope.keys[0].value;
    EXPECT_NEAR(converted.x, 0.21404f, 2e-4f);  // ((0.5 + 0.055) / 1.055) ^ 2.4
    EXPECT_EQ(converted.y, 1.0f);
    EXPECT_EQ(converted.z, 0.0f);
    ExpectVec(def->emitters[1].colorEnvelope.keys[0].value, 0.5f, 2, -1, "plain colour");
}

TEST(ParticleCache, ErrorKeepsEarlierEffectsAndRedefinitionReplaces)
{
    ParticleCache cache;
    LogLines log;
    EXPECT_TRUE(ParseText(cache, "effect a { warmup 1 }", "particles/a.pdef"));
    // This reference is kept through the redefinition and the Clear below to show that neither
    // changes nor frees a definition someone still holds.
    RefPtr<ParticleEffectDef> held = Effect(cache, "a");
    // The file replaces effect a, begins effect b and then fails inside b's second emitter, so one
    // text covers a finished effect, an unfinished one and a false return.
    EXPECT_FALSE(ParseText(cache, "effect a { warmup 2 } effect b { emitter { rate 3 3 } emitter { bad } }",
                           "particles/b.pdef"));
    EXPECT_EQ(log.Count("warning: redefinition of particle effect `a'"), 1);
    EXPECT_EQ(Effect(cache, "a")->warmup, 2.0f);
    EXPECT_EQ(held->warmup, 1.0f);  // the replaced definition lives on for its holder
    RefPtr<ParticleEffectDef> partial = Effect(cache, "b");
    ASSERT_TRUE(partial);  // begun before the error
    // The second emitter counts although its body failed, so an emitter joins the effect before
    // its statements are read. Users of a cache after a failed load can meet such half-read
    // emitters.
    EXPECT_EQ(partial->emitters.Count(), 2);
    // A file is parsed once until the cache is cleared.
    EXPECT_TRUE(ParseText(cache, "effect a { warmup 3 }", "particles/a.pdef"));
    EXPECT_EQ(Effect(cache, "a")->warmup, 2.0f);
    Array<String> names = cache.GetEffectNames();
    ASSERT_EQ(names.Count(), 2);
    EXPECT_STREQ(names[0].CStr(), "a");
    EXPECT_STREQ(names[1].CStr(), "b");
    // Clear forgets the parsed paths along with the effects. Without that, loading
    // particles/a.pdef again below would be skipped and effect a would stay missing.
    cache.Clear();
    EXPECT_EQ(cache.GetEffectCount(), 0);
    EXPECT_FALSE(Effect(cache, "a"));
    EXPECT_EQ(held->warmup, 1.0f);
    EXPECT_TRUE(ParseText(cache, "effect a { warmup 3 }", "particles/a.pdef"));
    EXPECT_EQ(Effect(cache, "a")->warmup, 3.0f);
}

TEST(ParticleCache, DamagedFilesNeverCrashOrHang)
{
    // The undamaged text touches many statements at once, with flags, strings, vectors, ranges,
    // three kinds of envelope and a duplicate, so that a small change can land in many different
    // parser states.
    const std::string base =
        "effect fire { warmup 1 simulate precipitation \"rain\"\n"
        " emitter { material \"m\" type box radius 1 2 3 rate 1 2 axis 2 blend alpha mode spark collide bounce\n"
        "  envelope color_srgb { time 0 value 1 0.5 0 time 1 value 0 0 0 } envelope size { time 0.5 value 2 } }\n"
        " emitter_dup }\n"
        "effect smoke { emitter { envelope velocity { time 0 value 1 2 3 } } }\n";
    const char pieces[] = "{}+-\"'01.5 abx\n";
    // A fixed seed makes the 2000 texts the same on each run, so a failure can be repeated.
    std::mt19937 random(4321);
    for (int32_t run = 0; run < 2000; run++) {
        std::string text = DamageText(base, pieces, random);
        ParticleCache cache;
        // The result is ignored, because damage may leave the text valid or break it. What counts
        // is that the call returns and that whatever effects exist afterwards keep the rules
        // checked below.
        ParseText(cache, text);
        for (const char* name : { "fire", "smoke" })
            if (RefPtr<ParticleEffectDef> def = Effect(cache, name))
                for (const EmitterDef& emitter : def->emitters) {
                    // Whatever the text said, an axis is either the default -1 or a remainder from
                    // 0 to 2, so code may use a value that is not negative as an index into three
                    // components.
                    EXPECT_TRUE(emitter.axis >= -1 && emitter.axis <= 2);
                    for (int32_t k = 1; k < emitter.sizeEnvelope.keys.Count(); k++)
                        EXPECT_LE(emitter.sizeEnvelope.keys[k - 1].time, emitter.sizeEnvelope.keys[k].time);
                }
    }
}

// Curves parsed from text, with keys out of order and repeated times, against
// numpy.interp (which clamps at both ends as the curves do) at many times.
TEST(FloatCurve, EvaluatesLikeNumpyInterp)
{
    ParticleCache cache;
    ASSERT_TRUE(ParseText(cache, "effect e { emitter {"
                                 " envelope alpha { time 1 value 4 time 0 value 2 time 0.5 value -1 }"
                                 " envelope size { time 0.25 value 1 time 2 value 3 time 0.75 value 0.5 time 1.5 value 7 }"
                                 " envelope velocity { time 0 value 1 2 3 time 1 value -1 0 5 }"
                                 " } }"));
    // The reference returned by Effect ends with this statement, but the cache still holds the
    // definition, so e stays valid as long as the cache is neither cleared nor given another
    // effect e.
    const EmitterDef& e = Effect(cache, "e")->emitters[0];
    // Hand-picked edge cases of the ordering: below, at, and between keys.
    EXPECT_EQ(e.alphaEnvelope.Evaluate(-1.0f, 9.0f), 2.0f);
    // Halfway between the keys (0, 2) and (0.5, -1) the value is 2 + 0.5 * (-1 - 2) = 0.5. The
    // second argument, 9, plays no part while the curve has keys.
    EXPECT_EQ(e.alphaEnvelope.Evaluate(0.25f, 9.0f), 0.5f);
    EXPECT_EQ(e.alphaEnvelope.Evaluate(0.5f, 9.0f), -1.0f);
    EXPECT_EQ(e.alphaEnvelope.Evaluate(7.0f, 9.0f), 4.0f);
    // A curve without keys has nothing to clamp to and returns the fallback passed by the caller.
    EXPECT_EQ(FloatCurve().Evaluate(0.5f, 9.0f), 9.0f);
    ExpectVec(Vec3Curve().Evaluate(0.5f, { 1, 2, 3 }), 1, 2, 3, "empty curve");

    std::mt19937 random(99);
    std::uniform_real_distribution<float> times(-0.5f, 2.5f);
    std::vector<float> ts;
    for (int32_t i = 0; i < 200; i++)
        ts.push_back(times(random));
    // These two times are the first and last keys of the size curve, which random draws would
    // hardly hit exactly.
    ts.push_back(0.25f);
    ts.push_back(2.0f);
    std::ostringstream input;
    auto putCurve = [&](const FloatCurve& c) {
        input << c.keys.Count() << "\n";
        for (const FloatCurveKey& k : c.keys) {
            PutFloat(input, k.time);
            PutFloat(input, k.value);
        }
        input << "\n";
    };
    putCurve(e.alphaEnvelope);
    putCurve(e.sizeEnvelope);
    input << ts.size() << "\n";
    for (float t : ts)
        PutFloat(input, t);
    input << "\n";
    // The script turns each hexadecimal word back into a float, so the keys and times arrive
    // without rounding. numpy.interp expects ascending times, so the comparison also depends on
    // the parser having sorted the keys.
    std::string out = RunPython(R"(
import sys, struct, numpy as np
def f(h): return struct.unpack('<f', struct.pack('<I', int(h, 16)))[0]
lines = open(sys.argv[1]).read().split('\n')
curves = []
for i in (0, 2):
    v = [f(h) for h in lines[i + 1].split()]
    curves.append((np.array(v[0::2]), np.array(v[1::2])))
ts = [f(h) for h in lines[5].split()]
for xs, ys in curves:
    print(' '.join('%.9g' % np.interp(t, xs, ys) for t in ts))
)",
                                input.str());
    std::istringstream results(out);
    // The script prints all times for the first curve and then all for the second, so the loops
    // must nest the same way to pair each number with its sample.
    for (const FloatCurve* curve : { &e.alphaEnvelope, &e.sizeEnvelope })
        for (float t : ts) {
            double want = 0;
            ASSERT_TRUE(results >> want) << out;
            EXPECT_NEAR(curve->Evaluate(t, 0.0f), want, 1e-5) << "t = " << t;
        }
    // A quarter of the way from (1, 2, 3) to (-1, 0, 5): 1 - 0.5 = 0.5, 2 - 0.5 = 1.5 and 3 + 0.5
    // = 3.5.
    Geom::Vec3 mid = e.velocityEnvelope.Evaluate(0.25f, { 0, 0, 0 });
    ExpectVec(mid, 0.5f, 1.5f, 3.5f, "vector curve at a quarter");
}

TEST(ParticleCache, LoadAllSortsFilesAndParsesEachOnce)
{
    TempFolder folder;
    // b.pdef is written before a.pdef, so files taken in order of creation would leave "shared"
    // with warmup 1. Only reading a before b gives the 2 expected below.
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("b.pdef"), "effect shared { warmup 2 } effect only_b { }"));
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("a.pdef"), "effect shared { warmup 1 }"));
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("c.txt"), "effect ignored { }"));
    ASSERT_TRUE(GetVfs()->Mount(folder.FolderString(), String(), String(), nullptr, false));
    {
        ParticleCache cache;
        LogLines log;
        EXPECT_TRUE(cache.LoadAll(folder.FolderString()));
        // The summary counts effects and not definitions: "shared" is defined in two files but
        // counts once, and "only_b" makes two.
        EXPECT_EQ(log.Count("2 particle effects found"), 1);
        EXPECT_EQ(log.Count("warning: redefinition of particle effect `shared'"), 1);
        EXPECT_EQ(Effect(cache, "shared")->warmup, 2.0f);  // the later file wins
        EXPECT_FALSE(Effect(cache, "ignored"));
        // A second call succeeds and logs its summary again, but both paths are known by now, so
        // the definitions are not read and the redefinition warning is not repeated.
        EXPECT_TRUE(cache.LoadAll(folder.FolderString()));
        EXPECT_EQ(log.Count("2 particle effects found"), 2);
        EXPECT_EQ(log.Count("warning: redefinition"), 1);  // nothing parsed again
        EXPECT_FALSE(cache.LoadFile(folder.PathString("missing.pdef")));
        // The cache adds no message to the file system's own.
        EXPECT_EQ(log.Count("missing.pdef"), 1);
        // Two summaries, one redefinition and one message for the missing file make four, so an
        // extra message from anywhere in this block would show.
        EXPECT_EQ(log.lines.size(), 4u);
    }
    GetVfs()->Unmount(folder.FolderString());
}

TEST(ParticleCache, ShippedEffectsLoad)
{
    String data = String::StringFromCStr(GAME_DATA_DIR);
    ASSERT_TRUE(GetVfs()->Mount(data, String(), String(), nullptr, false));
    {
        ParticleCache cache;
        LogLines log;
        // The path is relative to the mounted data folder, while the test above passes the full
        // path of its folder; LoadAll has to take both forms.
        EXPECT_TRUE(cache.LoadAll(String::StringFromCStr("particles")));
        EXPECT_EQ(log.Count("particle effects found"), 1);
        for (const char* name : { "fire", "sparks", "rocket_trail", "lightning", "rain", "snow" })
            EXPECT_TRUE(Effect(cache, name)) << name;
        RefPtr<ParticleEffectDef> rain = Effect(cache, "rain");
        EXPECT_TRUE(rain->precipitation && rain->simulateInvisible);
        EXPECT_STREQ(rain->precipitationSound.CStr(), "ambient/rain");
        EXPECT_EQ(rain->emitters[0].axis, 2);
        EXPECT_EQ(Effect(cache, "rocket_trail")->emitters[0].blend, EmitterBlend::PremultAlpha);
        EXPECT_EQ(Effect(cache, "sparks_burst")->emitters.Count(), 2);
        // Errors that stop a parse say "at line" and a number, so the word "line" in the log means
        // that a shipped file did not parse, even if the effects named above were found.
        for (const std::string& line : log.lines)
            EXPECT_EQ(line.find("line"), std::string::npos) << line;
    }
    GetVfs()->Unmount(data);
}

}  // namespace
