// Zone reverbs through the world object's post-mix stage. Two convolution
// reverbs with short impulse responses stand in the zones a listener walks
// through; a numpy model of the convolution, the 1.1 s fades, the fading
// list and the sample conversions gives every output sample of every block.
#include "engine/world/Runtime.h"

#include "Audio/HighLevelAudio.h"
#include "Audio/NullPlayback.h"
#include "Core/Config/CVar.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Vfs/Vfs.h"
#include "engine/classes/EngineClasses.h"
#include "engine/render/RenderState.h"
#include "tests/Support/PythonOracle.h"
#include "tests/Support/TempFolder.h"
#include "tests/engine/classes/EngineClassesFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace Engine;
using Geom::Vec3;

namespace {

constexpr int32_t kRate = 8000;

// Writes the two impulse responses (5 and 11 stereo frames, no silent frame
// at either end) and prints the expected output of every block.
const char kReverbModel[] = R"(
import numpy as np, wave
F = np.float32
lines = open(sys.argv[1]).read().split('\n')
folder, rate = lines[0], int(lines[1])
# '-' stands for the empty name.
steps = [(l.split()[0].replace('-', ''), int(l.split()[1])) for l in lines[2].split(';')]
mix = np.array([int(v) for v in lines[3].split()], dtype=np.int64).reshape(-1, 2)
rng = np.random.default_rng(90)
defs = {}
for name, n in (('hall', 5), ('cave', 11)):
    body = rng.integers(-12000, 12000, size=(n, 2)).astype(np.int16)
    body[0] = [5000, -3000]; body[-1] = [-4000, 2500]
    with wave.open('%s/sounds/%s.wav' % (folder, name), 'wb') as out:
        out.setnchannels(2); out.setsampwidth(2); out.setframerate(rate)
        out.writeframes(body.astype('<i2').tobytes())
    defs[name] = body.astype(F) / F(32768)

def dot(a, b):
    # Eight at a time in two four-wide sums, a group of four, then singly.
    n = len(a); low = [F(0)] * 4; high = [F(0)] * 4; i = 0
    while i + 8 <= n:
        for k in range(4):
            low[k] = low[k] + a[i + k] * b[i + k]
            high[k] = high[k] + a[i + 4 + k] * b[i + 4 + k]
        i += 8
    if i + 4 <= n:
        for k in range(4):
            low[k] = low[k] + a[i + k] * b[i + k]
        i += 4
    s = ((low[0] + high[0]) + (low[1] + high[1])) + ((low[2] + high[2]) + (low[3] + high[3]))
    while i < n:
        s = s + a[i] * b[i]; i += 1
    return s

class Reverb:
    def __init__(self, h):
        self.h = h
        self.hist = np.zeros((0 if h is None else len(h) - 1, 2), F)
        self.level = F(0); self.target = F(0); self.step = F(0); self.start = F(1)
        self.ramp = 0.0; self.done = 0
    def fade(self, target):
        seconds = F(1.1)
        self.target = F(target)
        self.step = F((self.target - self.level) / (F(rate) * seconds))
        self.start = self.level
        self.ramp = max(1.0, float(np.rint(rate * float(seconds))))
        self.done = 0
    def advance(self):
        self.done += 1
        self.level = F(self.start + self.step * F(self.done))
        if (self.step > 0 and self.level >= self.target) or (self.step < 0 and self.level <= self.target) \
                or self.done >= self.ramp:
            self.level = self.target; self.step = F(0)
    def faded_out(self):
        return self.level == 0 and self.target == 0 and self.step == 0
    def clear(self):
        self.hist[:] = 0
    def convolve(self, x):
        n = len(self.h)
        y = np.empty_like(x)
        for c in range(2):
            run = np.concatenate([self.hist[:, c], x[:, c]])
            taps = self.h[::-1, c]
            cols = [run[i:i + len(x)] for i in range(n)]
            y[:, c] = dot(taps, cols)
        self.hist = np.concatenate([self.hist, x])[len(x):] if n > 1 else self.hist
        return y
    def process(self, buf):
        if self.step == 0 and self.level == 0:
            return buf
        if self.h is None:
            return buf
        if self.step == 0 and self.level == 1:
            levels = np.ones(len(buf), F)
        else:
            levels = np.empty(len(buf), F)
            for f in range(len(buf)):
                levels[f] = self.level
                self.advance()
        y = self.convolve(buf)
        return ((y - buf) * levels[:, None]) + buf

default = Reverb(None)
cache = {'': default}
published, active, fading, current = default, None, [], ''
out = []
at = 0
for name, frames in steps:
    if name != current:
        current = name
        if name in cache:
            published = cache[name]
        elif name in defs:
            cache[name] = Reverb(defs[name]); published = cache[name]
        else:
            published = cache['']
    buf = mix[at:at + frames].astype(F) * F(1.0 / 32768); at += frames
    if published is not active:
        if active is not None:
            if active not in fading:
                fading.append(active)
            active.fade(0)
        if published in fading:
            fading.remove(published)
        active = published
        if active is not None and active is not default:
            active.fade(1)
    buf = active.process(buf)
    kept = []
    for r in fading:
        buf = r.process(buf)
        if r.faded_out():
            r.clear()
        else:
            kept.append(r)
    fading = kept
    scaled = buf * F(32768)
    scaled = scaled + np.where(scaled < 0, F(-0.5), F(0.5)).astype(F)
    out.append(' '.join(str(int(v)) for v in np.trunc(scaled).astype(np.int64).reshape(-1)))
print('\n'.join(out))
)";

struct Step {
    const char* zone;  // the reverb name of the zone the listener stands in
    int32_t frames;
};

std::vector<Step> WalkBetweenZones()
{
    std::vector<Step> steps;
    auto add = [&steps](const char* zone, std::vector<int32_t> blocks) {
        for (int32_t frames : blocks)
            steps.push_back({ zone, frames });
    };
    add("hall", { 512, 700, 1000, 333, 1455 });               // 0.5 s: hall half faded in
    add("cave", std::vector<int32_t>(6, 800));                // hall fading out, cave in
    add("hall", std::vector<int32_t>(12, 1000));              // hall back from its level, cave gone
    add("", std::vector<int32_t>(8, 1200));                   // default: hall fades out
    add("nosuch", { 1000 });                                  // an unknown name is the default
    add("cave", { 1024, 976, 1000 });                         // cave again, from silence
    return steps;
}

float ZoneX(const char* zone)
{
    std::string name = zone;
    return name == "hall" ? 5.0f : name == "cave" ? 15.0f : name.empty() ? 25.0f : 35.0f;
}

using ZoneReverbTest = EngineClassesFixture;

struct ReverbWorld {
    TempFolder folder;
    RefPtr<HighLevelAudio> audio;
    std::unique_ptr<Runtime> runtime;
    ObjectPtr<ZoneInfo> zones[4];

    // The impulse responses come from the model; the definitions from here.
    void Mount()
    {
        std::ofstream(folder.Path("sounds/zones.sdef"))
            << "reverb hall { convolve \"hall.wav\" }\nreverb cave { convolve \"cave.wav\" }\n";
        ASSERT_TRUE(GetVfs()->Mount(folder.FolderString(), String(), String(), nullptr, false));
        audio = new HighLevelAudio(4);
        audio->SetOutputRate(kRate);
        runtime = std::make_unique<Runtime>();
        runtime->AttachAudio(audio.Get());
        ASSERT_TRUE(runtime->sounds.LoadDefs(String::StringFromCStr("sounds")));
        const char* names[4] = { "hall", "cave", "", "nosuch" };
        for (int32_t i = 0; i < 4; i++) {
            zones[i] = CreateEngineObject<ZoneInfo>();
            ASSERT_TRUE(zones[i]);
            zones[i]->reverbEffectName = String::StringFromCStr(names[i]);
        }
        // A zone partition of the map renderer: every 10 units along x the
        // next zone, from x = 30 on the fourth.
        Array<ZoneBspNode>& partition = runtime->renderState->mapRenderer.zoneBsp;
        for (int32_t i = 0; i < 3; i++) {
            int32_t node = partition.Add(ZoneBspNode{ 0, 0, { 1, 0, 0 }, -10.0f * float(i + 1), nullptr });
            partition[node].back = partition.Add(ZoneBspNode{ -1, -1, { 0, 0, 0 }, 0.0f, zones[i].Get() });
            partition[node].front = partition.Count();
        }
        partition.Add(ZoneBspNode{ -1, -1, { 0, 0, 0 }, 0.0f, zones[3].Get() });
    }

    void MoveTo(float x) { runtime->UpdateListener(Vec3{ x, 0, 0 }, Geom::Mat3::Identity); }

    ~ReverbWorld()
    {
        runtime.reset();
        audio = nullptr;
        GetVfs()->Unmount(folder.FolderString());
    }
};

} // namespace

TEST_F(ZoneReverbTest, CrossFadesMatchTheModelBlockByBlock)
{
    ReverbWorld world;
    ASSERT_EQ(mkdir(world.folder.Path("sounds").c_str(), 0700), 0);
    std::vector<Step> steps = WalkBetweenZones();
    std::mt19937 rng(4114);
    std::uniform_int_distribution<int32_t> value(-40000, 40000);
    int32_t total = 0;
    std::ostringstream input;
    input << world.folder.FolderString().CStr() << '\n' << kRate << '\n';
    for (size_t i = 0; i < steps.size(); i++) {
        input << (i ? ";" : "") << (steps[i].zone[0] ? steps[i].zone : "-") << ' ' << steps[i].frames;
        total += steps[i].frames;
    }
    std::vector<int32_t> mix(size_t(total) * 2);
    input << '\n';
    for (int32_t& v : mix) {
        v = value(rng);
        input << v << ' ';
    }
    std::string text = RunPython(std::string(PythonFloatHelpers()) + kReverbModel, input.str());
    world.Mount();
    std::istringstream model(text);

    int32_t at = 0;
    for (size_t i = 0; i < steps.size(); i++) {
        world.MoveTo(ZoneX(steps[i].zone));
        std::vector<int32_t> block(mix.begin() + at * 2, mix.begin() + (at + steps[i].frames) * 2);
        world.runtime->AuxEffects(block.data(), steps[i].frames);
        at += steps[i].frames;
        std::string line;
        ASSERT_TRUE(std::getline(model, line)) << "block " << i;
        std::istringstream want(line);
        int32_t mismatches = 0, first = -1;
        for (size_t k = 0; k < block.size(); k++) {
            int64_t v = 0;
            want >> v;
            if (v != block[k] && mismatches++ == 0)
                first = int32_t(k);
        }
        ASSERT_EQ(mismatches, 0) << "block " << i << " (" << steps[i].zone << "), first at value " << first;
    }

    // Left in the cave: hall and cave cached beside the default, the default
    // never faded in, nothing left fading.
    Runtime& runtime = *world.runtime;
    EXPECT_EQ(runtime.reverbCache.Count(), 3);
    EXPECT_EQ(runtime.fadingReverbs.Count(), 0);
    EXPECT_EQ(runtime.defaultReverb->processor.GetWetLevel(), 0.0f);
    ASSERT_NE(runtime.reverbCache.FindValue(String::StringFromCStr("cave")), nullptr);
    EXPECT_EQ(runtime.activeReverb, runtime.reverbCache.FindValue(String::StringFromCStr("cave"))->Get());
}

TEST_F(ZoneReverbTest, SelectionPublishesCachedOrDefaultStates)
{
    ReverbWorld world;
    ASSERT_EQ(mkdir(world.folder.Path("sounds").c_str(), 0700), 0);
    world.Mount();
    Runtime& runtime = *world.runtime;
    ReverbState* defaultState = runtime.defaultReverb.Get();
    EXPECT_EQ(runtime.publishedReverb.load(), defaultState);
    EXPECT_EQ(runtime.outputSampleRate, kRate);

    // Definitions without their files still make (silent) states.
    runtime.SelectReverb(String::StringFromCStr("hall"));
    ReverbState* hall = runtime.publishedReverb.load();
    EXPECT_NE(hall, defaultState);
    EXPECT_EQ(hall->processor.GetWetLevel(), 0.0f);
    runtime.SelectReverb(String::StringFromCStr("nosuch"));
    EXPECT_EQ(runtime.publishedReverb.load(), defaultState);
    EXPECT_EQ(runtime.reverbCache.Count(), 2);
    runtime.SelectReverb(String::StringFromCStr("hall"));
    EXPECT_EQ(runtime.publishedReverb.load(), hall);
    // The same name again changes nothing, even after another publication.
    runtime.publishedReverb.store(defaultState);
    runtime.SelectReverb(String::StringFromCStr("hall"));
    EXPECT_EQ(runtime.publishedReverb.load(), defaultState);
}

// The null device mixes on its own thread; the post-mix stage it reaches
// takes the published reverb up and starts fading it in.
TEST_F(ZoneReverbTest, NullDeviceDrivesThePostMixStage)
{
    ReverbWorld world;
    ASSERT_EQ(mkdir(world.folder.Path("sounds").c_str(), 0700), 0);
    world.Mount();
    Runtime& runtime = *world.runtime;
    runtime.SelectReverb(String::StringFromCStr("cave"));
    ReverbState* cave = runtime.publishedReverb.load();
    RefPtr<NullPlayback> device(new NullPlayback());
    HighLevelAudio* audio = world.audio.Get();
    device->SetMixFunction(PlaybackDevice::MixFunction::FromLambda(
        [audio](int16_t* buffer, int32_t frames, const PlaybackInfo& info) {
            audio->MixCallback(buffer, frames, info);
        }));
    ASSERT_TRUE(device->Open(kRate, 2, 0.02f));
    // A bounded wait for the mixing thread, not a timing check.
    for (int32_t i = 0; i < 500 && cave->processor.GetWetLevel() == 0.0f; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GT(cave->processor.GetWetLevel(), 0.0f);
    EXPECT_EQ(cave->processor.GetWetTarget(), 1.0f);

    // Attaching the system again while it mixes rebuilds the cache: the
    // mixing thread lets go of the old states first and takes up the new
    // default.
    runtime.AttachAudio(audio);
    ReverbState* fresh = runtime.defaultReverb.Get();
    for (int32_t i = 0; i < 500 && runtime.activeReverb != fresh; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    device->Close();
    EXPECT_EQ(runtime.activeReverb, fresh);
    EXPECT_EQ(runtime.fadingReverbs.Count(), 0);
}

// s_reload_sdefs: the cache keeps only the default reverb; the editor keeps
// its own definitions and gets its reverb back, a game reloads "sounds".
TEST_F(ZoneReverbTest, SoundDefinitionReloadRebuildsTheCache)
{
    extern IntCVar cv_s_reload_sdefs;
    cv_s_reload_sdefs.value = 0;  // an earlier test in this process may have asked for a reload
    ReverbWorld world;
    ASSERT_EQ(mkdir(world.folder.Path("sounds").c_str(), 0700), 0);
    world.Mount();
    Runtime& runtime = *world.runtime;
    std::string extra = "reverb room { }\n";
    RefPtr<MemoryStream> stream(new MemoryStream(extra.data(), int32_t(extra.size())));
    ASSERT_TRUE(runtime.sounds.LoadDefFile(String::StringFromCStr("extra.sdef"), stream.Get()));
    runtime.SelectReverb(String::StringFromCStr("hall"));
    runtime.AuxEffects(nullptr, 0);
    int32_t block[64] = {};
    runtime.AuxEffects(block, 32);
    ReverbState* hall = runtime.publishedReverb.load();
    EXPECT_EQ(runtime.activeReverb, hall);
    EXPECT_GT(hall->processor.GetWetLevel(), 0.0f);
    runtime.Tick(0.1f);
    EXPECT_EQ(runtime.publishedReverb.load(), hall);

    cv_s_reload_sdefs.value = 1;
    runtime.Tick(0.1f);
    EXPECT_EQ(cv_s_reload_sdefs.value, 0);
    EXPECT_EQ(runtime.activeReverb, runtime.defaultReverb.Get());
    EXPECT_EQ(runtime.fadingReverbs.Count(), 0);
    EXPECT_STREQ(runtime.reverbName.CStr(), "hall");
    ASSERT_EQ(runtime.reverbCache.Count(), 2);
    // A new state for the name, silent again.
    ReverbState* again = runtime.publishedReverb.load();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(runtime.reverbCache.FindValue(String::StringFromCStr("hall"))->Get(), again);
    EXPECT_EQ(again->processor.GetWetLevel(), 0.0f);
    EXPECT_EQ(runtime.sounds.GetReverbDefCount(), 3);

    // A game clears the definitions and reads the folder again, and selects
    // the reverb at the next listener update.
    runtime.editorPreview = 0;
    cv_s_reload_sdefs.value = 1;
    runtime.Tick(0.1f);
    EXPECT_EQ(runtime.sounds.GetReverbDefCount(), 2);
    EXPECT_TRUE(runtime.reverbName.IsEmpty());
    EXPECT_EQ(runtime.publishedReverb.load(), nullptr);
    EXPECT_EQ(runtime.reverbCache.Count(), 1);
}
