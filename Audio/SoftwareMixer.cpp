/*
 * Mixes voices into a stereo block of 32-bit values. Control changes arrive as recorded commands:
 * Mix swaps the recording list out under commandLock and applies it, so voices change only between
 * blocks. It then ranks the audible voices, renders the first ones, and moves the others on
 * silently. Each render runs crossfadeLength frames past the block; that look-ahead is kept in the
 * tail and faded into the start of the next block, which smooths jumps caused by commands. mixLock
 * guards voices, lists and tail, and is taken before commandLock wherever both are held.
 */
#include "Audio/SoftwareMixer.h"

#include "Audio/MixKernels.h"
#include "Audio/MixSource.h"
#include "Audio/Sample.h"
#include "Core/Base/Atomic.h"
#include "Core/Containers/Sort.h"
#include "Core/Diag/Profile.h"
#include "Core/Threads/TempArray.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <utility>

// Operand words of each opcode.
static const int32_t kOperandCount[MixCommandCount] = { 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 4, 1 };

// The words hold indices into the voice, sample and float arrays, so all of them are emptied
// together. lastSelected goes too, as its index is no longer valid.
void MixCommandList::Empty()
{
    words.Resize(0);
    voices.Resize(0);
    samples.Resize(0);
    floatPool.Resize(0);
    lastSelected = nullptr;
}

// A masterVolume of 0x10000 is 1.0 in 16.16 fixed point. The tail holds two values per frame and
// starts at zero, so the first block fades in from silence.
SoftwareMixer::SoftwareMixer()
    : outputRate(44100), crossfadeLength(kDefaultCrossfade), masterVolume(0x10000), recording(new MixCommandList),
      spare(new MixCommandList), impulseResponses(nullptr)
{
    mixLock.Init();
    commandLock.Init();
    chosen.ResizeFill(kDefaultVoiceLimit, nullptr);
    tail.ResizeFill(2 * crossfadeLength, 0);
}

// The mixer owns its voices. Unlink moves the list head on, which is what ends the inner loop, and
// it must run while the voice still exists.
SoftwareMixer::~SoftwareMixer()
{
    for (MixVoiceList* list : { &active, &idle }) {
        while (list->head) {
            MixSource* voice = list->head;
            Unlink(voice);
            voice->mixer = nullptr;
            delete voice;
        }
    }
    delete recording;
    delete spare;
}

// The new voice starts on the idle list and moves to the active one when commands make it both
// playing and louder than 0. The mixer keeps ownership of the returned pointer.
MixSource* SoftwareMixer::CreateSource()
{
    SpinLockGuard guard(&mixLock);
    MixSource* voice = new MixSource(this);
    Link(idle, voice);
    return voice;
}

void SoftwareMixer::SetMasterVolume(float volume)
{
    SpinLockGuard guard(&mixLock);
    double v = std::isnan(volume) ? 0.0 : double(volume);
    v = v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
    // Rounds to 16.16 fixed point: 0.3 gives 19660.8, plus a half and cut to 19661.
    masterVolume = uint32_t(std::trunc(v * 65536.0 + 0.5));
}

// The caller holds mixLock. The stored look-ahead is thrown away, so the next block fades in from
// zeros instead of from the end of the last one.
void SoftwareMixer::ResizeTail(int32_t frames)
{
    crossfadeLength = frames < 0 ? 0 : frames;
    tail.Resize(0);
    tail.ResizeFill(2 * crossfadeLength, 0);
}

void SoftwareMixer::SetCrossfadeLength(int32_t frames)
{
    SpinLockGuard guard(&mixLock);
    ResizeTail(frames);
}

// Rates below 1 are ignored because RecomputeStep divides by outputRate. The crossfade becomes
// about 5 ms: 44100 / 204 gives 216 frames.
void SoftwareMixer::SetOutputRate(int32_t rate)
{
    if (rate < 1)
        return;
    SpinLockGuard guard(&mixLock);
    outputRate = rate;
    ResizeTail(rate / 204);
}

void SoftwareMixer::SetVoiceLimit(int32_t limit)
{
    SpinLockGuard guard(&mixLock);
    chosen.ResizeFill(limit < 1 ? 1 : limit, nullptr);
}

MixerStats SoftwareMixer::GetStats()
{
    SpinLockGuard guard(&mixLock);
    return MixerStats{ active.count, active.count + idle.count, chosen.Count() };
}

// Voices lose their taps here and render unfiltered until a filter command brings new ones.
void SoftwareMixer::SetImpulseResponseSet(const HrirSet* set)
{
    SpinLockGuard mixGuard(&mixLock);
    SpinLockGuard commandGuard(&commandLock);
    impulseResponses = set;
    for (MixVoiceList* list : { &active, &idle })
        for (MixSource* voice = list->head; voice; voice = voice->next)
            voice->filter.Resize(0);
}

void SoftwareMixer::Link(MixVoiceList& list, MixSource* voice)
{
    voice->previous = list.tail;
    voice->next = nullptr;
    if (list.tail)
        list.tail->next = voice;
    else
        list.head = voice;
    list.tail = voice;
    list.count++;
    // This flag is how Unlink later finds the list the voice is on, so it must change only
    // together with the links.
    voice->onActiveList = &list == &active ? 1 : 0;
}

void SoftwareMixer::Unlink(MixSource* voice)
{
    MixVoiceList& list = voice->onActiveList ? active : idle;
    if (voice->previous)
        voice->previous->next = voice->next;
    else
        list.head = voice->next;
    if (voice->next)
        voice->next->previous = voice->previous;
    else
        list.tail = voice->previous;
    voice->previous = voice->next = nullptr;
    list.count--;
}

// Audible voices belong on the active list, all others on the idle list.
void SoftwareMixer::UpdateAudibility(MixSource* voice)
{
    bool audible = voice->playing != 0 && voice->volume > 0;
    if (audible == (voice->onActiveList != 0))
        return;
    // Unlink reads onActiveList to find the old list, so it has to run before Link overwrites the
    // flag.
    Unlink(voice);
    Link(audible ? active : idle, voice);
}

// The step is how many sample frames one output frame covers, in 16.16 fixed point and split into
// whole and fraction. A 22050 Hz sample at pitch 0x10000 and 44100 Hz output gives 32768, that is
// step 0 and fraction 32768, half a frame. Without a sample nothing is done; ApplySample calls
// this again once there is one, since the result depends on the sample's rate.
void SoftwareMixer::RecomputeStep(MixSource* voice)
{
    if (!voice->sample)
        return;
    uint64_t rate = voice->sample->rate > 0 ? uint64_t(voice->sample->rate) : 0;
    uint64_t step = rate * voice->pitch / uint64_t(outputRate);
    voice->state.stepFraction = uint16_t(step & 0xFFFF);
    uint64_t whole = step >> 16;
    voice->state.step = whole > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(whole);
}

// The reference changes under the command lock too, so IsAudible and
// GetPlaybackTime, which hold only that lock, never read a released sample.
// The old reference is dropped outside the lock.
void SoftwareMixer::ApplySample(MixSource* voice, Sample* sample)
{
    RefPtr<Sample> old;
    commandLock.Lock();
    old = std::move(voice->sample);
    voice->sample = sample;
    commandLock.Unlock();
    RecomputeStep(voice);
}

// The operands are the left and right tap counts, then the offsets of both tap runs in the list's
// float pool. Unequal counts or a run that leaves the pool make the command a no-op, and the voice
// keeps its present filter. A count of 0 removes the filter.
void SoftwareMixer::ApplyFilter(MixSource* voice, const int32_t* operands, const MixCommandList& list)
{
    int32_t leftLength = operands[0];
    int32_t rightLength = operands[1];
    // Sums are made in 64 bits so that a large offset plus a length cannot overflow and pass the
    // test.
    int64_t pool = list.floatPool.Count();
    bool fits = leftLength >= 0 && leftLength == rightLength && operands[2] >= 0 && operands[3] >= 0 &&
                int64_t(operands[2]) + leftLength <= pool && int64_t(operands[3]) + rightLength <= pool;
    if (!fits)
        return;
    voice->filter.Resize(leftLength);
    if (leftLength == 0)
        return;
    // The coefficients are handed over as one block, all left taps followed by all right taps.
    filterTaps.Resize(2 * leftLength);
    std::memcpy(filterTaps.Data(), list.floatPool.Data() + operands[2], size_t(leftLength) * sizeof(float));
    std::memcpy(filterTaps.Data() + leftLength, list.floatPool.Data() + operands[3],
                size_t(rightLength) * sizeof(float));
    voice->filter.SetCoefficients(filterTaps.Data(), true);
}

// Fraction operands are 8.24 parts of the sample's length.
static int64_t PartOfLength(const Sample& sample, int32_t fraction)
{
    // For a length of 1000, the operand 0x800000 is one half and gives frame 500. The product
    // needs 64 bits before the shift.
    return (int64_t(sample.length) * fraction) >> 24;
}

void SoftwareMixer::ApplyCommand(MixSource* voice, int32_t opcode, const int32_t* operands, MixCommandList& list)
{
    Sample* sample = voice->sample.Get();
    switch (opcode) {
    case MixCommandSetSample:
        if (operands[0] >= 0 && operands[0] < list.samples.Count())
            ApplySample(voice, list.samples[operands[0]].Get());
        break;
    case MixCommandSetPlayPosition:
        if (sample) {
            int64_t p = PartOfLength(*sample, operands[0]);
            // A target of 0, or one at or past the end, leaves the position as it is;
            // MixCommandPlayFromStart is what rewinds to frame 0.
            if (p > 0 && p < sample->length)
                SetSourcePosition(uint32_t(p), *sample, voice->state);
        }
        break;
    case MixCommandSetEndPosition:
        // An end mark of 0 means no mark: Mix then uses the sample's length.
        if (sample)
            voice->state.endMark = uint32_t(PartOfLength(*sample, operands[0]));
        break;
    case MixCommandSetVolume:
        // The volume is kept twice. voice->volume decides audibility and rank, while state.volume
        // is what the kernels render with and is scaled for a moment by RenderVoice.
        std::atomic_ref<uint32_t>(voice->volume).store(uint32_t(operands[0]));
        voice->state.volume = uint32_t(operands[0]);
        UpdateAudibility(voice);
        break;
    case MixCommandSetPan:
        voice->pan = uint32_t(operands[0]);
        voice->state.pan = uint32_t(operands[0]);
        break;
    case MixCommandSetPitch:
        voice->pitch = uint32_t(operands[0]);
        RecomputeStep(voice);
        break;
    case MixCommandPlayFromStart:
        voice->state.position = 0;
        voice->state.positionFraction = 0;
        // ADPCM decodes each value from the one before, so the decoder state has to go back to its
        // start together with the position.
        ResetAdpcmState(voice->state.adpcm[0]);
        ResetAdpcmState(voice->state.adpcm[1]);
        [[fallthrough]];
    case MixCommandResume:
        std::atomic_ref<uint32_t>(voice->playing).exchange(1);
        RecomputeStep(voice);
        UpdateAudibility(voice);
        break;
    case MixCommandStop:
        std::atomic_ref<uint32_t>(voice->playing).exchange(0);
        UpdateAudibility(voice);
        break;
    case MixCommandSetFilter:
        ApplyFilter(voice, operands, list);
        break;
    case MixCommandSetFilterEnabled:
        voice->filterEnabled = operands[0];
        break;
    default:
        break;
    }
}

// Walks a flat stream of opcodes, each followed by its fixed number of operands. A select command
// sets the voice for the commands after it; a bad voice index makes them skipped until the next
// select. An unknown opcode or cut-off operands end the walk, because the start of the next
// command can't be found.
void SoftwareMixer::ApplyCommands(MixCommandList& list)
{
    MixSource* voice = nullptr;
    const int32_t* words = list.words.Data();
    int32_t count = list.words.Count();
    for (int32_t i = 0; i < count;) {
        int32_t opcode = words[i++];
        if (opcode < 0 || opcode >= MixCommandCount || i + kOperandCount[opcode] > count)
            break;
        const int32_t* operands = words + i;
        i += kOperandCount[opcode];
        if (opcode == MixCommandSelectVoice)
            voice = operands[0] >= 0 && operands[0] < list.voices.Count() ? list.voices[operands[0]] : nullptr;
        else if (voice)
            ApplyCommand(voice, opcode, operands, list);
    }
}

// The caller holds mixLock, which guards the spare list. Recording threads are held up only for
// the pointer swap. The commands are applied after the unlock because ApplySample takes
// commandLock itself.
void SoftwareMixer::FlushInternal()
{
    ProfileScope scope(3, "SoftwareMixer::FlushInternal");
    commandLock.Lock();
    std::swap(recording, spare);
    commandLock.Unlock();
    ApplyCommands(*spare);
    // The list must be empty before the next swap makes it the recording list again.
    spare->Empty();
}

// Sorts the audible voices by (priority << 32) - volume and fills the chosen
// set with the first ones; returns how many were chosen.
int32_t SoftwareMixer::ChooseVoices()
{
    sortEntries.Resize(active.count);
    int32_t k = 0;
    for (MixSource* voice = active.head; voice; voice = voice->next, k++) {
        // Smaller keys win: a lower priority number first, then the louder voice. At priority 1,
        // volume 65536 gives 4294901760 and volume 32768 gives 4294934528, so the louder one comes
        // first. A 32-bit volume can't carry a key past that of the next lower priority.
        int64_t key = voice->playing ? (int64_t(voice->priority) << 32) - int64_t(voice->volume) : INT64_MAX;
        sortEntries[k] = SortEntry{ voice, key };
    }
    Sort<7>(sortEntries.Data(), 0, active.count - 1,
            [](const SortEntry& a, const SortEntry& b) { return a.key < b.key; });
    int32_t n = active.count < chosen.Count() ? active.count : chosen.Count();
    // Unused places are cleared so that no voice from an earlier block stays in the set.
    // sortEntries keeps the full ranking for AdvanceUnchosen.
    for (int32_t i = 0; i < chosen.Count(); i++)
        chosen[i] = i < n ? sortEntries[i].voice : nullptr;
    return n;
}

// Renders the block and the look-ahead; the look-ahead leaves the voice where
// the block ended. The master volume scales this render only.
void SoftwareMixer::RenderVoice(MixSource* voice, int32_t* scratch, int32_t frames)
{
    MixSourceState& state = voice->state;
    uint32_t volume = state.volume;
    state.volume = uint32_t((uint64_t(volume) * masterVolume) >> 16);
    MixSample(frames, scratch, 2, *voice->sample, state);
    MixSourceState saved = state;
    MixSample(crossfadeLength, scratch + 2 * int64_t(frames), 2, *voice->sample, state);
    // The saved state still holds the volume scaled by the master volume, so the voice's own
    // volume is put back after this line, not before.
    state = saved;
    state.volume = volume;
}

static int32_t RoundSample(float value)
{
    // One unit is 1/32768, so 0.5 becomes 16384. Limits are tested before the cast, as converting
    // an out-of-range float to an integer is undefined. The negated comparison below also catches
    // NaN, which becomes 0.
    float v = std::round(value * 32768.0f);
    if (!(v > -2147483648.0f))
        return std::isnan(v) ? 0 : INT32_MIN;
    return v >= 2147483648.0f ? INT32_MAX : int32_t(v);
}

// Reads only the left value of each input frame and adds both ears' results to `out`, on top of
// what other voices left there. The unsigned sum wraps where a signed one would be undefined.
static void FilterFrames(StereoFirFilter& filter, const int32_t* in, int32_t* out, int32_t frames)
{
    for (int32_t k = 0; k < frames; k++) {
        float left;
        float right;
        filter.Process(float(in[2 * k]) * (1.0f / 32768.0f), left, right);
        out[2 * k] = int32_t(uint32_t(out[2 * k]) + uint32_t(RoundSample(left)));
        out[2 * k + 1] = int32_t(uint32_t(out[2 * k + 1]) + uint32_t(RoundSample(right)));
    }
}

// The voice rendered at full left (its whole volume in the left channel),
// then convolved into both ears. The look-ahead is filtered from a copy of
// the history, so the next block continues from the end of this one.
void SoftwareMixer::RenderFiltered(MixSource* voice, int32_t* scratch, int32_t frames)
{
    int32_t values = 2 * (frames + crossfadeLength);
    filterScratch.Resize(values);
    // The buffer is shared by all filtered voices, so the frames of the one before are cleared.
    std::memset(filterScratch.Data(), 0, size_t(values) * sizeof(int32_t));
    voice->state.pan = 0;
    voice->state.panDelta = 0;
    RenderVoice(voice, filterScratch.Data(), frames);
    FilterFrames(voice->filter, filterScratch.Data(), scratch, frames);
    voice->filter.SnapshotHistory(filterSnapshot);
    int64_t lookAhead = 2 * int64_t(frames);
    FilterFrames(voice->filter, filterScratch.Data() + lookAhead, scratch + lookAhead, crossfadeLength);
    voice->filter.RestoreHistory(filterSnapshot);
}

// True when the voice reaches its loop before `end` and so never finishes there. With loopStart
// 1000, an end of 3000 loops on, while an end mark of 500 lies before the loop and stops the
// voice.
static bool WrapsAround(const Sample& sample, uint32_t end)
{
    return sample.IsLooping() && end > sample.loopStart;
}

// This relinks the voice to the idle list, so callers must not be walking the active list through
// `next`; they go through chosen or sortEntries instead.
void SoftwareMixer::StopAtEnd(MixSource* voice)
{
    std::atomic_ref<uint32_t>(voice->playing).exchange(0);
    UpdateAudibility(voice);
}

// Blends the first h frames from the look-ahead stored by the last block to the new one, then
// stores this block's look-ahead for the next. The weight of the old tail is in 256ths: with h =
// 216, m is 303, so w is 256 at frame 0, 129 at frame 108 and 2 at frame 215. Mix keeps h within
// the block length, so the fade ends inside the output.
void SoftwareMixer::Crossfade(int32_t* scratch, int32_t frames)
{
    int32_t h = crossfadeLength;
    int32_t m = h > 0 ? 65536 / h : 0;
    int32_t* previousTail = tail.Data();
    for (int32_t j = 0; j < 2 * h; j++) {
        int32_t w = 256 - ((m * (j >> 1)) >> 8);
        scratch[j] = int32_t(int64_t(scratch[j]) + ((int64_t(w) * (int64_t(previousTail[j]) - scratch[j])) >> 8));
        previousTail[j] = scratch[j + 2 * int64_t(frames)];
    }
}

// Idle voices and the audible ones beyond the voice limit keep time without
// being heard, and lose their filter taps.
void SoftwareMixer::AdvanceUnchosen(int32_t chosenCount, int32_t frames)
{
    for (MixSource* voice = idle.head; voice; voice = voice->next) {
        if (voice->playing && voice->sample)
            AdvanceSilently(frames, *voice->sample, voice->state);
        if (voice->filter.tapCount > 0)
            voice->filter.Resize(0);
    }
    for (int32_t i = chosenCount; i < sortEntries.Count(); i++) {
        MixSource* voice = sortEntries[i].voice;
        if (voice->playing && voice->sample) {
            AdvanceSilently(frames, *voice->sample, voice->state);
            if (!voice->sample->IsLooping() && int64_t(voice->state.position) >= voice->sample->length)
                StopAtEnd(voice);
        }
        if (voice->filter.tapCount > 0)
            voice->filter.Resize(0);
    }
}

// True when another block would add nothing: no audible voice, no playing voice whose position
// must move, no look-ahead left to fade out, and no recorded command that could start something.
bool SoftwareMixer::IsQuiet()
{
    SpinLockGuard guard(&mixLock);
    if (active.count != 0)
        return false;
    // A playing voice at volume 0 still moves on in every block.
    for (MixSource* voice = idle.head; voice; voice = voice->next)
        if (voice->playing && voice->sample)
            return false;
    for (int32_t value : tail)
        if (value != 0)
            return false;
    SpinLockGuard commands(&commandLock);
    return recording->words.Count() == 0;
}

void SoftwareMixer::SetWakeFunction(const WakeFunction& function)
{
    SpinLockGuard guard(&commandLock);
    wake = function;
}

void SoftwareMixer::Mix(int32_t* buffer, int32_t frames)
{
    ProfileScope scope(3, "SoftwareMixer::Mix");
    SpinLockGuard guard(&mixLock);
    // Commands are applied even when the block is then refused for a null buffer or a bad length.
    FlushInternal();
    // The last test keeps the count of scratch values, block plus look-ahead in stereo, within 32
    // bits; RenderFiltered relies on it too.
    if (buffer == nullptr || frames < 1 || int64_t(frames) * 2 + 2 * int64_t(crossfadeLength) > 0x7FFFFFFF)
        return;
    // A block shorter than the fade cuts the fade to half the block: 216 with a block of 100
    // becomes 50. It stays that way for later blocks until the crossfade length or output rate is
    // set again.
    if (frames < crossfadeLength)
        ResizeTail(frames / 2);
    int32_t n = ChooseVoices();
    TempArray<int32_t> scratch;
    int32_t values = 2 * (frames + crossfadeLength);
    scratch.ResizeFill(values, 0);
    for (int32_t i = 0; i < n; i++) {
        MixSource* voice = chosen[i];
        if (!voice->sample)
            continue;
        if (voice->filter.tapCount > 0 && voice->filterEnabled)
            RenderFiltered(voice, scratch.Data(), frames);
        else
            RenderVoice(voice, scratch.Data(), frames);
        const Sample& sample = *voice->sample;
        uint32_t end = voice->state.endMark != 0 ? voice->state.endMark : uint32_t(sample.length);
        // The end is tested once per block, after rendering, when the position has already moved
        // on.
        if (!WrapsAround(sample, end) && voice->state.position >= end)
            StopAtEnd(voice);
    }
    Crossfade(scratch.Data(), frames);
    // Adds to what the buffer holds, so the caller clears it if it wants this mix alone.
    for (int32_t i = 0; i < 2 * frames; i++)
        buffer[i] = int32_t(uint32_t(buffer[i]) + uint32_t(scratch[i]));
    // Runs after the render loop: a voice stopped there is now idle but no longer playing, so it
    // isn't moved on a second time.
    AdvanceUnchosen(n, frames);
}
