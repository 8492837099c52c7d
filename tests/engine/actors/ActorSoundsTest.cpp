// Actor sounds on a sound system without a device: a generated .sdef and a
// WAV written by Python's wave module, requests through PlaySound and
// the ambient sound, their start in TickAsync, a slot's volume factor, and
// the mix the playing slots give (the same MixCallback the null playback
// device calls).
#include "engine/classes/EngineClasses.h"

#include "Audio/AudioModule.h"
#include "Audio/HighLevelAudio.h"
#include "Audio/MixSource.h"
#include "Audio/Sample.h"
#include "Core/Vfs/Vfs.h"
#include "engine/map/MapFile.h"
#include "engine/world/Runtime.h"
#include "tests/Support/LogLines.h"
#include "tests/Support/PythonOracle.h"
#include "tests/Support/TempFolder.h"
#include "tests/engine/classes/EngineClassesFixture.h"
#include "tests/engine/resources/ToneSound.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <vector>

using namespace Engine;

namespace {

const char* kDefinitions = R"(
sound beep {
    radius_min 1 radius_max 50
    sample "beep.wav"
}
sound flat {
    is_2d 1
    sample "beep.wav"
}
sound pair {
    radius_max 12
    falloff_curve 2
    sample "beep.wav"
    sample "beep.wav"
}
sound hollow {
    volume 1
}
)";

class ActorSoundsTest : public EngineClassesFixture {
protected:
    void SetUp() override
    {
        EngineClassesFixture::SetUp();
        Audio::Init();
        std::string sounds = folder.Path("sounds");
        ASSERT_EQ(mkdir(sounds.c_str(), 0700), 0);
        std::ofstream(folder.Path("sounds/test.sdef")) << kDefinitions;
        ASSERT_EQ(RunPython(kWriteToneWave, folder.Path("sounds/beep.wav")), "ok\n");
        ASSERT_TRUE(GetVfs()->Mount(folder.FolderString(), String(), String(), nullptr, false));
        runtime = Runtime::Create();
        ASSERT_NE(runtime, nullptr);
        audio = new HighLevelAudio(4);
        audio->SetOutputRate(44100);
        runtime->AttachAudio(audio.Get());
        ASSERT_TRUE(runtime->sounds.LoadDefs(String::StringFromCStr("sounds")));
    }
    void TearDown() override
    {
        actors.clear();
        Runtime::Destroy();
        audio = nullptr;
        GetVfs()->Unmount(folder.FolderString());
        Audio::Shutdown();
        EngineClassesFixture::TearDown();
    }

    Actor* NewActor()
    {
        actors.push_back(CreateEngineObject<Actor>());
        return actors.back().Get();
    }

    // The start of a frame's asynchronous phase, as the frame driver runs it.
    void RunAsync(Actor* actor)
    {
        actor->TickAsync(0.0f);
        actor->flags &= ~uint32_t(Actor::kFlagAsyncTickScheduled);
        runtime->asyncTickObjects.Clear();
    }

    // The peak of a block mixed after the slot's sample has loaded.
    int32_t MixPeak(Actor* actor, int32_t slot)
    {
        RefPtr<SoundDef> def = runtime->sounds.FindSoundDef(String::StringFromCStr("beep"));
        for (SoundSampleEntry& entry : def->samples)
            if (entry.sample)
                entry.sample->WaitLoaded();
        EXPECT_NE(actor->soundSlots, nullptr);
        std::vector<int16_t> out(2 * 1024);
        audio->MixCallback(out.data(), 1024, StereoPlaybackInfo());
        // Voice commands take effect in the mix.
        EXPECT_TRUE(actor->soundSlots[slot].voice->IsPlaying());
        int32_t peak = 0;
        for (int16_t v : out)
            peak = std::max(peak, std::abs(int32_t(v)));
        return peak;
    }

    TempFolder folder;
    Runtime* runtime = nullptr;
    RefPtr<HighLevelAudio> audio;
    std::vector<ObjectPtr<Actor>> actors;
};

String Text(const char* s) { return String::StringFromCStr(s); }

} // namespace

TEST_F(ActorSoundsTest, APlayingSlotIsHeardAndAPendingDestroyActorStartsSilent)
{
    audio->SetListener({ 0, 0, 0 }, Geom::Mat3::Identity, { 0, 0, 0 });
    // An actor being destroyed: its request starts, at volume 0.
    Actor* dying = NewActor();
    dying->origin = { 3, 0, 0 };
    dying->flags |= ObjectFlagPendingDestroy;
    dying->PlaySound(Text("beep"), 2, 1.0f, 1.0f);
    RunAsync(dying);
    EXPECT_EQ(dying->soundSlots[2].volume, 0.0f);
    EXPECT_EQ(MixPeak(dying, 2), 0);

    Actor* actor = NewActor();
    actor->origin = { 3, 0, 0 };
    actor->PlaySound(Text("beep"), 9, 1.0f, 1.0f);  // slot 9 is slot 1
    ASSERT_NE(actor->soundSlots, nullptr);
    EXPECT_STREQ(actor->soundSlots[1].pendingSound.CStr(), "beep");
    EXPECT_NE(actor->soundSlots[1].voice, nullptr);
    EXPECT_EQ(runtime->asyncTickObjects.Count(), 1);
    EXPECT_NE(actor->flags & Actor::kFlagPlayedSound, 0u);
    RunAsync(actor);
    EXPECT_TRUE(actor->soundSlots[1].pendingSound.IsEmpty());
    EXPECT_EQ(actor->soundSlots[1].radiusMax, 50.0f);
    EXPECT_EQ(actor->soundSlots[1].slotFlags & Actor::SoundSlot::kInaudible, 0) << "3 units away";
    EXPECT_GT(MixPeak(actor, 1), 1000);
    EXPECT_GE(actor->GetSoundPlaybackPosition(1, nullptr), 0.0f);
    // Later frames place the playing voice and keep it audible.
    RunAsync(actor);
    EXPECT_EQ(actor->soundSlots[1].slotFlags & Actor::SoundSlot::kInaudible, 0);
    EXPECT_GT(MixPeak(actor, 1), 1000);
}

TEST_F(ActorSoundsTest, RequestsAndTheirFailures)
{
    Actor* actor = NewActor();
    // An empty name schedules nothing.
    actor->PlaySound(String(), 0, 1, 1);
    EXPECT_EQ(runtime->asyncTickObjects.Count(), 0);
    EXPECT_EQ(actor->soundSlots, nullptr);
    // Never played: -1; the out value starts at 0.
    float out = 5;
    EXPECT_EQ(actor->GetSoundPlaybackPosition(3, &out), -1.0f);
    EXPECT_EQ(out, 0.0f);

    LogLines log;
    // Two requests in one frame: only the second starts.
    actor->PlaySound(Text("missing"), 0, 1, 1);
    actor->PlaySound(Text("flat"), 0, 0.5f, 2.0f);
    RunAsync(actor);
    EXPECT_EQ(log.Count("missing"), 0);
    EXPECT_FLOAT_EQ(actor->soundSlots[0].volume, 0.5f);
    EXPECT_FLOAT_EQ(actor->soundSlots[0].pitch, 2.0f);

    // Missing definitions and definitions without samples are logged and
    // consumed; the slot stays silent.
    actor->PlaySound(Text("missing"), 4, 1, 1);
    actor->PlaySound(Text("hollow"), 5, 1, 1);
    RunAsync(actor);
    EXPECT_EQ(log.Count("sound def `missing' not found"), 1);
    EXPECT_EQ(log.Count("no sample for sound def `hollow'"), 1);
    EXPECT_TRUE(actor->soundSlots[4].pendingSound.IsEmpty());
    EXPECT_TRUE(actor->soundSlots[5].pendingSound.IsEmpty());

    // Without a sound system: ignored, and the position is 1.
    runtime->audio = nullptr;
    Actor* quiet = NewActor();
    quiet->PlaySound(Text("beep"), 0, 1, 1);
    EXPECT_EQ(quiet->soundSlots, nullptr);
    EXPECT_EQ(quiet->GetSoundPlaybackPosition(0, nullptr), 1.0f);
    runtime->audio = audio.Get();
}

TEST_F(ActorSoundsTest, AmbientSoundOverridesDampingAndRestart)
{
    struct Case {
        float radius;
        float falloff;
        float wantRadius;
        float wantFalloff;
    };
    const Case cases[] = {
        { -1, -1, 12, 2 },  // the definition's own
        { 0, 0, 0, 0 },
        { 30, 5, 30, 5 },
    };
    for (const Case& c : cases) {
        Actor* actor = NewActor();
        actor->ambientSound->sound = Text("pair");
        actor->ambientSound->radius = c.radius;
        actor->ambientSound->falloff = c.falloff;
        actor->Tick(0.0f);
        ASSERT_NE(actor->soundSlots, nullptr);
        EXPECT_STREQ(actor->soundSlots[Actor::kAmbientSlot].pendingSound.CStr(), "pair");
        RunAsync(actor);
        EXPECT_EQ(actor->soundSlots[Actor::kAmbientSlot].radiusMax, c.wantRadius);
        EXPECT_EQ(actor->soundSlots[Actor::kAmbientSlot].falloff, c.wantFalloff);
        EXPECT_NE(actor->soundSlots[Actor::kAmbientSlot].slotFlags & Actor::SoundSlot::kSeveralSamples, 0);
    }

    // The damping at the actor scales the positional volume; an unmeasured
    // damping takes the first measurement at once.
    // A map of one leaf in zone 0, which the listener's zone damping
    // table damps by a quarter.
    runtime->map.leafs.Add(MapLeaf{});
    runtime->map.bspNodes.Add({ uint32_t(-1), uint32_t(-1), uint32_t(-1), 0, 0 });
    runtime->map.zones.Resize(1);
    runtime->zoneDamping.Add(0.25f);
    runtime->listenerZone = 0;
    Actor* damped = NewActor();
    damped->audioDamping = -1;
    damped->PlaySound(Text("beep"), 0, 1, 1);
    RunAsync(damped);
    EXPECT_EQ(damped->targetAudioDamping, 0.25f);
    EXPECT_EQ(damped->audioDamping, 0.25f);
    // An ambient sound heard only in the listener's zone is cut off
    // outside it.
    runtime->listenerZone = 1;
    Actor* walled = NewActor();
    walled->ambientSound->sound = Text("beep");
    walled->ambientSound->zoneOnly = true;
    walled->Tick(0.0f);
    RunAsync(walled);
    EXPECT_EQ(walled->targetAudioDamping, 1.0f);

    // UpdateAmbientSound drops the voice; the next Tick asks again.
    Actor* actor = actors.front().Get();
    actor->UpdateAmbientSound();
    EXPECT_EQ(actor->soundSlots[Actor::kAmbientSlot].voice, nullptr);
    actor->Tick(0.0f);
    EXPECT_NE(actor->soundSlots[Actor::kAmbientSlot].voice, nullptr);
    EXPECT_FALSE(actor->soundSlots[Actor::kAmbientSlot].pendingSound.IsEmpty());
}

TEST_F(ActorSoundsTest, ASlotVolumeFactorScalesWhatTheSlotPlays)
{
    audio->SetListener({ 0, 0, 0 }, Geom::Mat3::Identity, { 0, 0, 0 });
    struct Case {
        const char* sound;
        int32_t slot;
    };
    for (const Case& c : { Case{ "flat", 0 }, Case{ "beep", 3 } }) {
        Actor* actor = NewActor();
        actor->origin = { 3, 0, 0 };
        actor->PlaySound(Text(c.sound), c.slot, 1.0f, 1.0f);
        RunAsync(actor);
        MixPeak(actor, c.slot);
        int32_t full = MixPeak(actor, c.slot);
        ASSERT_GT(full, 1000) << c.sound;
        // A playing voice follows the factor from its next update on ...
        actor->SetSlotVolumeFactor(c.slot, 0.25f);
        RunAsync(actor);
        MixPeak(actor, c.slot);
        EXPECT_NEAR(double(MixPeak(actor, c.slot)) / full, 0.25, 0.03) << c.sound;
        // ... and a sound started on the slot takes it from the start; the
        // slot's own volume stays the definition's.
        actor->PlaySound(Text(c.sound), c.slot, 1.0f, 1.0f);
        RunAsync(actor);
        EXPECT_FLOAT_EQ(actor->soundSlots[c.slot].volume, 1.0f) << c.sound;
        MixPeak(actor, c.slot);
        EXPECT_NEAR(double(MixPeak(actor, c.slot)) / full, 0.25, 0.03) << c.sound;
        actors.clear();
    }
}
