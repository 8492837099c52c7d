/*
 * Drives a SoftwareMixer and its MixSource voices and checks the voice state, the statistics and
 * the recorded command words. Setters do not touch the playing state: they append words to a list,
 * which the next Mix applies before it renders and then leaves empty. That is why the tests call
 * MixFrames between setting a value and reading v->state. Mix also picks which voices are rendered
 * within a limit, and the others only keep time. The last test records from several threads during
 * mixing to show that no command is lost.
 */
#include "Audio/SoftwareMixer.h"

#include "Audio/MixSource.h"
#include "Audio/Sample.h"
#include "TestSamples.h"
#include "Core/Base/Atomic.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace {

// The sine runs over the interleaved values, so in stereo the two channels differ slightly. A
// looping tone loops over its whole length; any other gets the fade and stops at its end.
RefPtr<Sample> Tone(int32_t frames, int32_t channels, bool looping, int32_t flags = 0)
{
    std::vector<int16_t> values;
    for (int32_t i = 0; i < frames * channels; i++)
        values.push_back(int16_t(15000.0 * std::sin(i * 0.1)));
    return MakePreparedSample(values, channels, looping ? SampleLoopForward : SampleLoopNone, 0, looping ? frames : 0,
                              flags);
}

// Everything here is only recorded, so the voice starts at frame 0 of the next mix, not at this
// call.
MixSource* Voice(SoftwareMixer& mixer, Sample* sample, float volume)
{
    MixSource* voice = mixer.CreateSource();
    voice->SetSample(sample);
    voice->SetVolume(volume);
    voice->Play(true);
    return voice;
}

// The buffer holds two values per frame, for stereo output. Its content is thrown away, as these
// tests look at the state of the voices.
void MixFrames(SoftwareMixer& mixer, int32_t frames)
{
    std::vector<int32_t> buffer(2 * size_t(frames), 0);
    mixer.Mix(buffer.data(), frames);
}

// Copies the words, since the list changes with the next setter or mix.
std::vector<int32_t> Words(const SoftwareMixer& mixer)
{
    const MixCommandList& list = mixer.GetRecordingList();
    return std::vector<int32_t>(list.words.begin(), list.words.end());
}

TEST(SoftwareMixer, SettersRecordCommandsAndSelectVoicesOnlyWhenTheyChange)
{
    SoftwareMixer mixer;
    MixSource* a = mixer.CreateSource();
    MixSource* b = mixer.CreateSource();
    a->SetVolume(0.5f);
    b->SetVolume(1.0f);
    // The pair 0, n selects voice n, and the commands after it belong to that voice. Command 4 is
    // the volume with 24 fraction bits: 0.5 is 0x800000 and 1.0 is 0x1000000.
    EXPECT_EQ(Words(mixer), (std::vector<int32_t>{ 0, 0, 4, 0x800000, 0, 1, 4, 0x1000000 }));
    MixFrames(mixer, 64);
    EXPECT_TRUE(Words(mixer).empty());
    // Between Lock and Unlock the setters get true, which tells them that the caller already holds
    // the lock.
    a->Lock();
    a->SetVolume(2.0f, true);
    a->SetPan(1.0f, true);
    a->Unlock();
    // Voice 0 is selected again because the mix began a new list. A volume of 2.0 is cut to 1.0,
    // and the full pan is 0xFF0000.
    EXPECT_EQ(Words(mixer), (std::vector<int32_t>{ 0, 0, 4, 0x1000000, 5, 0xFF0000 }));
    a->RecordCommand7(99);
    a->Stop();
    a->Play(false);
    a->SetFilterEnabled(false);
    // The voice is still selected, so no new 0, 0 pair appears. Stop (10) and Play(false) (9)
    // carry no value, unlike 7 and 12.
    EXPECT_EQ(Words(mixer), (std::vector<int32_t>{ 0, 0, 4, 0x1000000, 5, 0xFF0000, 7, 99, 10, 9, 12, 0 }));
}

TEST(SoftwareMixer, SetterValuesBecomeFixedPoint)
{
    SoftwareMixer mixer;
    MixSource* v = mixer.CreateSource();
    struct Case { void (MixSource::*set)(float, bool); float value; int32_t word; };
    // NaN and negative volumes become 0, pitch is capped at 1024 and the end position at 1. Pitch
    // has 16 fraction bits, so 1.5 is 0x18000. Positions have 24, so 200 would need about 3.4
    // billion and stops at INT32_MAX.
    for (const Case& c : { Case{ &MixSource::SetVolume, -1.0f, 0 }, { &MixSource::SetVolume, NAN, 0 },
                           { &MixSource::SetPan, 0.5f, 0x7F8000 }, { &MixSource::SetPitch, 2000.0f, 1024 << 16 },
                           { &MixSource::SetPitch, 1.5f, 0x18000 }, { &MixSource::SetEndPosition, 1.5f, 1 << 24 },
                           // Not clamped, but saturated: 200 no longer overflows.
                           { &MixSource::SetPlayPosition, 200.0f, INT32_MAX }, { &MixSource::SetPlayPosition, -200.0f, INT32_MIN },
                           { &MixSource::SetPlayPosition, 0.25f, 1 << 22 } }) {
        (v->*c.set)(c.value, false);
        // The value is the last word of its command, so the words before it need no check.
        EXPECT_EQ(Words(mixer).back(), c.word) << c.value;
    }
}

TEST(SoftwareMixer, CommandsTakeEffectAtTheNextMix)
{
    SoftwareMixer mixer;
    RefPtr<Sample> sample = Tone(1000, 1, false);
    MixSource* v = mixer.CreateSource();
    v->SetSample(sample.Get());
    v->SetPan(1.0f);
    v->SetPitch(0.5f);
    v->SetEndPosition(0.5f);
    // The pan is recorded but not applied yet; the same check after the mix finds it.
    EXPECT_EQ(v->state.pan, 0u);
    EXPECT_FALSE(v->IsAudible());
    MixFrames(mixer, 16);
    EXPECT_EQ(v->state.pan, 0xFF0000u);
    // A pitch of 0.5 splits into 0 whole frames and a fraction of 0x8000 out of 65536. The end
    // mark is 0.5 * 1000 = 500 frames.
    EXPECT_EQ(v->state.step, 0);
    EXPECT_EQ(v->state.stepFraction, 0x8000);
    EXPECT_EQ(v->state.endMark, 500u);
    EXPECT_EQ(mixer.GetStats().activeVoices, 0);
    v->SetVolume(1.0f);
    v->Play(true);
    MixFrames(mixer, 16);
    EXPECT_TRUE(v->IsPlaying());
    EXPECT_TRUE(v->IsAudible());
    // 16 output frames at half pitch move 8 sample frames.
    EXPECT_EQ(v->state.position, 8u);
    MixerStats stats = mixer.GetStats();
    EXPECT_EQ(stats.activeVoices, 1);
    EXPECT_EQ(stats.allVoices, 1);
    EXPECT_EQ(stats.voiceLimit, 32);
}

// Positions 0, the length and beyond leave the play position where it is.
TEST(SoftwareMixer, PlayPositionOnlyMovesWithinTheSample)
{
    SoftwareMixer mixer;
    RefPtr<Sample> sample = Tone(1000, 1, true);
    MixSource* v = Voice(mixer, sample.Get(), 0.0f);
    // With pitch 0 the voice does not move by itself, so only SetPlayPosition can change the
    // position.
    v->SetPitch(0.0f);
    MixFrames(mixer, 16);
    struct Case { float fraction; uint32_t position; };
    // The cases share one voice, so the 500 set by the first must survive the next four. 0.0001 *
    // 1000 is cut down to frame 0 and is ignored like the others.
    for (const Case& c : { Case{ 0.5f, 500 }, { 1.0f, 500 }, { 200.0f, 500 }, { -3.0f, 500 }, { 0.0001f, 500 },
                           { 0.999f, 999 } }) {
        v->SetPlayPosition(c.fraction);
        MixFrames(mixer, 16);
        EXPECT_EQ(v->state.position, c.position) << c.fraction;
    }
}

TEST(SoftwareMixer, PitchZeroHoldsTheVoiceForever)
{
    SoftwareMixer mixer;
    RefPtr<Sample> sample = Tone(100, 1, false);
    MixSource* v = Voice(mixer, sample.Get(), 1.0f);
    v->SetPitch(0.0f);
    for (int32_t i = 0; i < 10; i++)
        MixFrames(mixer, 64);
    EXPECT_EQ(v->state.position, 0u);
    EXPECT_TRUE(v->IsPlaying());
}

TEST(SoftwareMixer, VoiceStopsAtTheEndOfANonLoopingSample)
{
    SoftwareMixer mixer;
    RefPtr<Sample> sample = Tone(100, 2, false);
    MixSource* v = Voice(mixer, sample.Get(), 1.0f);
    MixFrames(mixer, 64);
    EXPECT_TRUE(v->IsPlaying());
    MixFrames(mixer, 64);
    EXPECT_FALSE(v->IsPlaying());
    EXPECT_EQ(mixer.GetStats().activeVoices, 0);
    // Resume plays on from the end (nothing); restart plays again.
    v->Play(true);
    // After the restart the position counts from 0 again, so 16 frames lead to 16.
    MixFrames(mixer, 16);
    EXPECT_EQ(v->state.position, 16u);
}

// Advance moves a voice at once, as if it had played; without a sample it
// does nothing.
TEST(SoftwareMixer, AdvanceMovesAVoiceWithoutAMix)
{
    SoftwareMixer mixer;
    RefPtr<Sample> sample = Tone(1000, 1, true);
    MixSource* v = Voice(mixer, sample.Get(), 1.0f);
    v->SetPitch(2.0f);
    MixFrames(mixer, 10);
    // The mix has moved the voice by 10 * 2 = 20 frames, and Advance adds 100 * 2 at once, with no
    // mix needed to apply it.
    v->Advance(100);
    EXPECT_EQ(v->state.position, 220u);
    v->Advance(500);
    EXPECT_EQ(v->state.position, 220u);  // 1220 wraps into the loop [0, 1000)
    MixSource* empty = mixer.CreateSource();
    empty->Advance(100);
    EXPECT_EQ(empty->state.position, 0u);
}

// At volume 0 a voice is idle: it keeps time silently and, without a loop,
// stays playing at the end of its sample.
TEST(SoftwareMixer, SilentVoiceKeepsAdvancingAndStaysPlaying)
{
    SoftwareMixer mixer;
    RefPtr<Sample> sample = Tone(100, 1, false);
    MixSource* v = Voice(mixer, sample.Get(), 0.5f);
    MixFrames(mixer, 10);
    v->SetVolume(0.0f);
    MixFrames(mixer, 30);
    EXPECT_EQ(mixer.GetStats().activeVoices, 0);
    EXPECT_EQ(v->state.position, 40u);
    // 500 more frames would lead to 540, but the position stops at the length of 100.
    MixFrames(mixer, 500);
    EXPECT_EQ(v->state.position, 100u);
    EXPECT_TRUE(v->IsPlaying());
    EXPECT_FALSE(v->IsAudible());
}

TEST(SoftwareMixer, LowerPriorityValueWinsOverLoudness)
{
    SoftwareMixer mixer;
    mixer.SetVoiceLimit(1);
    RefPtr<Sample> sample = Tone(1000, 1, true);
    MixSource* loud = Voice(mixer, sample.Get(), 1.0f);
    MixSource* urgent = Voice(mixer, sample.Get(), 0.1f);
    // The priority is a plain field, not a recorded command. The other voice keeps its default,
    // which has to be larger than 10 for this one to win the single place.
    urgent->priority = 10;
    // These vectors last only until the end of the statement, so SetFilter has to copy the taps
    // before it returns.
    urgent->SetFilter(std::vector<float>(4, 0.25f).data(), 4, std::vector<float>(4, 0.25f).data(), 4);
    loud->SetFilter(std::vector<float>(4, 0.25f).data(), 4, std::vector<float>(4, 0.25f).data(), 4);
    MixFrames(mixer, 32);
    // The unchosen voice kept time but lost its filter.
    EXPECT_EQ(urgent->filter.tapCount, 4);
    EXPECT_EQ(loud->filter.tapCount, 0);
    EXPECT_EQ(loud->state.position, 32u);
    EXPECT_EQ(mixer.GetStats().voiceLimit, 1);
    // A limit of 0 is ignored and the old one stays.
    mixer.SetVoiceLimit(0);
    EXPECT_EQ(mixer.GetStats().voiceLimit, 1);
}

// 40 voices, limit 32: the 8 quietest advance silently and stop at their end.
TEST(SoftwareMixer, FortyVoicesRenderTheLoudestThirtyTwo)
{
    SoftwareMixer mixer;
    RefPtr<Sample> shortSample = Tone(200, 1, false);
    RefPtr<Sample> longSample = Tone(5000, 1, false);
    std::vector<MixSource*> voices;
    // Volumes rise from 0.01 to 0.79, so the first 8 voices are the quietest, and they get the
    // short sample.
    for (int32_t i = 0; i < 40; i++)
        voices.push_back(Voice(mixer, i < 8 ? shortSample.Get() : longSample.Get(), 0.01f + 0.02f * i));
    MixFrames(mixer, 128);
    MixFrames(mixer, 128);
    for (int32_t i = 0; i < 40; i++) {
        // Two mixes make 256 frames, past the 200 of the short sample. A voice left out by the
        // limit stops there, unlike one at volume 0, which stays playing.
        EXPECT_EQ(voices[size_t(i)]->IsPlaying(), i >= 8) << i;
        EXPECT_EQ(voices[size_t(i)]->state.position, i < 8 ? 200u : 256u) << i;
    }
    EXPECT_EQ(mixer.GetStats().activeVoices, 32);
    EXPECT_EQ(mixer.GetStats().allVoices, 40);
}

TEST(SoftwareMixer, CrossfadeLength)
{
    SoftwareMixer mixer;
    EXPECT_EQ(mixer.GetCrossfadeLength(), 551);
    // Setting the output rate also sets a new crossfade length, which replaces the one before. A
    // rate of 0 changes nothing.
    mixer.SetOutputRate(44100);
    EXPECT_EQ(mixer.GetCrossfadeLength(), 216);
    mixer.SetOutputRate(0);
    EXPECT_EQ(mixer.GetOutputRate(), 44100);
    mixer.SetCrossfadeLength(-5);
    EXPECT_EQ(mixer.GetCrossfadeLength(), 0);
    // A crossfade longer than the block is cut to half the block, and the cut length stays: 300
    // with 200 frames gives 100. That fits into 150 frames and is kept, then 99 frames cut it to
    // 99 / 2 = 49.
    mixer.SetCrossfadeLength(300);
    MixFrames(mixer, 200);
    EXPECT_EQ(mixer.GetCrossfadeLength(), 100);
    MixFrames(mixer, 150);
    EXPECT_EQ(mixer.GetCrossfadeLength(), 100);
    MixFrames(mixer, 99);
    EXPECT_EQ(mixer.GetCrossfadeLength(), 49);
}

// The look-ahead does not move the voice; a block's start fades from the
// previous block's look-ahead.
TEST(SoftwareMixer, LookAheadNeverAdvancesAVoice)
{
    SoftwareMixer mixer;
    RefPtr<Sample> sample = Tone(4000, 1, true);
    MixSource* v = Voice(mixer, sample.Get(), 1.0f);
    v->SetPitch(0.75f);
    MixFrames(mixer, 100);
    // 100 frames at 0.75 move 75. Had the frames rendered ahead for the next crossfade counted as
    // well, the position would be higher.
    EXPECT_EQ(v->state.position, 75u);
    mixer.SetMasterVolume(0.5f);
    MixFrames(mixer, 100);
    EXPECT_EQ(v->state.position, 150u);
    // The master volume is applied apart from the voice, whose own volume stays at 1.0.
    EXPECT_EQ(v->state.volume, 1u << 24);
}

// Commands recorded for a voice that is destroyed before the mix are skipped,
// and the sample they referenced is let go when the list is applied.
TEST(SoftwareMixer, DestroyedVoiceCommandsAreSkipped)
{
    SoftwareMixer mixer;
    RefPtr<Sample> sample = Tone(100, 1, true);
    MixSource* doomed = mixer.CreateSource();
    MixSource* other = mixer.CreateSource();
    doomed->SetSample(sample.Get());
    doomed->SetVolume(1.0f);
    doomed->Play(true);
    other->SetVolume(0.5f);
    // One reference is held by this test and one by the recorded SetSample command.
    EXPECT_EQ(sample->counts.strong, 2);
    delete doomed;
    // The voice leaves the count at once, while its commands stay in the list until the mix.
    EXPECT_EQ(mixer.GetStats().allVoices, 1);
    MixFrames(mixer, 32);
    EXPECT_EQ(sample->counts.strong, 1);
    EXPECT_EQ(other->volume, 0x800000u);
    // Recording for the other voice selects it afresh.
    other->SetPan(0.0f);
    // The first word is a select command, so the choice made before the mix does not carry over.
    EXPECT_EQ(Words(mixer)[0], 0);
}

// Responses of different lengths: the shorter one gets zeros in front.
TEST(SoftwareMixer, FilterPadsTheShorterResponseAtItsFront)
{
    SoftwareMixer mixer;
    RefPtr<Sample> sample = Tone(1000, 1, true);
    MixSource* v = Voice(mixer, sample.Get(), 1.0f);
    const float left[2] = { 0.5f, 0.25f };
    const float right[5] = { 1.0f, 2.0f, 3.0f, 4.0f, 5.0f };
    v->SetFilter(left, 2, right, 5);
    MixFrames(mixer, 16);
    ASSERT_EQ(v->filter.tapCount, 5);
    std::vector<float> taps(v->filter.taps.begin(), v->filter.taps.end());
    // Both responses lie in one array, first the 5 left taps and then the 5 right ones. The left
    // one is filled up with 3 zeros.
    EXPECT_EQ(taps, (std::vector<float>{ 0, 0, 0, 0.5f, 0.25f, 1, 2, 3, 4, 5 }));
    // The same length again keeps the history.
    float history = v->filter.history[0] + v->filter.history[4];
    // Swapping the responses changes the taps but still pads to 5. A mix of 0 frames brings no new
    // input, so the history can be compared with the earlier values.
    v->SetFilter(right, 5, left, 2);
    MixFrames(mixer, 0);
    EXPECT_EQ(v->filter.history[0] + v->filter.history[4], history);
    // Becoming inaudible drops the taps.
    v->SetVolume(0.0f);
    MixFrames(mixer, 16);
    EXPECT_EQ(v->filter.tapCount, 0);
    v->SetVolume(1.0f);
    // The filter has to be set again, because raising the volume does not bring the dropped taps
    // back.
    v->SetFilter(left, 2, right, 5);
    MixFrames(mixer, 16);
    EXPECT_EQ(v->filter.tapCount, 5);
    // This clears the filters directly, without waiting for a mix.
    mixer.SetImpulseResponseSet(nullptr);
    EXPECT_EQ(v->filter.tapCount, 0);
}

TEST(SoftwareMixer, PlaybackTimeIsSmoothedTowardThePosition)
{
    SoftwareMixer mixer;
    MixSource* empty = mixer.CreateSource();
    // A voice without a sample reports -1 as its time.
    EXPECT_EQ(empty->GetPlaybackTime(0.1f, 0.01f), -1.0f);
    RefPtr<Sample> sample = Tone(44100, 1, true, SamplePrepareEnvelope);
    MixSource* v = Voice(mixer, sample.Get(), 1.0f);
    MixFrames(mixer, 4410);
    // t = 4410 / 44100 - 0.05; one latency of dt leaves a quarter of the gap.
    double expected = (0.1 - 0.05) * (1.0 - std::exp(-1.3862944));
    float envelope = -1.0f;
    // The start is 0, so the smoothed time covers three quarters of the way to 0.05, which is
    // 0.0375.
    EXPECT_NEAR(v->GetPlaybackTime(0.05f, 0.05f, &envelope), expected, 1e-6);
    // A sine of amplitude 15000 has a root mean square near 0.32 of full scale.
    EXPECT_NEAR(envelope, 15000.0 / 32768.0 / std::sqrt(2.0), 0.02);
    // Stopped: the stored time, and the envelope stays 0.
    v->Stop();
    // Stop is a recorded command too and needs this mix to take effect.
    MixFrames(mixer, 16);
    EXPECT_NEAR(v->GetPlaybackTime(0.05f, 0.05f, &envelope), expected, 1e-6);
    EXPECT_EQ(envelope, 0.0f);
}

// Several threads record bursts of commands for their own voices while a
// mixing thread mixes; afterwards every voice is in the state its last
// commands set.
TEST(SoftwareMixer, CommandsFromManyThreadsWhileMixing)
{
    SoftwareMixer mixer;
    RefPtr<Sample> sample = Tone(3000, 2, true);
    RefPtr<Sample> other = Tone(500, 1, true, SamplePrepareAdpcm);
    constexpr int32_t kThreads = 4;
    constexpr int32_t kVoices = 6;
    std::vector<MixSource*> voices;
    for (int32_t i = 0; i < kThreads * kVoices; i++)
        voices.push_back(mixer.CreateSource());
    std::atomic<bool> stop{ false };
    std::thread mixing([&] {
        std::vector<int32_t> buffer(2 * 256);
        while (!stop.load())
            mixer.Mix(buffer.data(), 256);
    });
    struct Last { float volume; float pan; float pitch; bool playing; bool adpcm; };
    // Sized before the threads start, so the references they take into it stay valid.
    std::vector<Last> last(voices.size());
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            uint32_t seed = 77u + uint32_t(t);
            for (int32_t round = 0; round < 3000; round++) {
                seed = seed * 1664525u + 1013904223u;
                // Thread t uses only voices t * 6 to t * 6 + 5, for example 12 to 17 for t = 2. No
                // two threads share a voice or an entry of last, so last needs no lock.
                int32_t index = t * kVoices + int32_t((seed >> 8) % kVoices);
                MixSource* v = voices[size_t(index)];
                Last& l = last[size_t(index)];
                l.volume = float((seed >> 12) % 100) / 100.0f;
                l.pan = float((seed >> 4) % 64) / 64.0f;
                l.pitch = float((seed >> 16) % 40) / 10.0f;
                l.playing = (seed >> 20) % 3 != 0;
                l.adpcm = (seed >> 24) % 2 != 0;
                // The lock is held over the whole burst, so the setters get true and must not take
                // it again.
                v->Lock();
                v->SetSample(l.adpcm ? other.Get() : sample.Get(), true);
                v->SetVolume(l.volume, true);
                v->SetPan(l.pan, true);
                v->SetPitch(l.pitch, true);
                if (l.playing)
                    v->Play((seed & 1) != 0, true);
                else
                    v->Stop(true);
                v->Unlock();
                // The results are not needed; the calls make reads of the voice state run
                // alongside the mixing thread.
                v->IsAudible();
                v->GetPlaybackTime(0.05f, 0.01f);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // The mixing thread ends only after all recording threads have, and it is joined before this
    // thread mixes, so two mixes never overlap.
    stop.store(true);
    mixing.join();
    // Applies whatever was recorded after the last pass of the mixing thread.
    MixFrames(mixer, 64);
    int32_t audible = 0;
    for (size_t i = 0; i < voices.size(); i++) {
        MixSource* v = voices[i];
        // Repeats the rounding of the setters: scale, add 0.5 and cut. The random values all lie
        // within the allowed ranges, so no clamping has to be repeated here.
        EXPECT_EQ(v->volume, uint32_t(std::trunc(double(last[i].volume) * 16777216.0 + 0.5))) << i;
        EXPECT_EQ(v->pan, uint32_t(std::trunc(double(last[i].pan) * double(0xFF0000) + 0.5))) << i;
        EXPECT_EQ(v->pitch, uint32_t(std::trunc(double(last[i].pitch) * 65536.0 + 0.5))) << i;
        // Both samples loop, so no voice stops by itself and the last Play or Stop decides.
        EXPECT_EQ(v->IsPlaying(), last[i].playing) << i;
        EXPECT_EQ(v->sample.Get(), last[i].adpcm ? other.Get() : sample.Get()) << i;
        audible += v->IsAudible() ? 1 : 0;
    }
    // The 24 voices are fewer than the default limit of 32, so every audible one is rendered.
    EXPECT_EQ(mixer.GetStats().activeVoices, audible);
}

} // namespace
