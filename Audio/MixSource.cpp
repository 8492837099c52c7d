/*
 * Turns calls on one voice into opcode and operand words in the mixer's current recording list,
 * and reads back what applying them has produced. Setters that take a float convert it to fixed
 * point first; all commands pass through BeginCommand and EndCommand, which bracket the command
 * lock and wake the mixer. Samples and filter taps go into side arrays of the same list, and the
 * words carry only their index or offset. The queries read the applied state, so a command just
 * recorded does not show in them yet.
 */
#include "Audio/MixSource.h"

#include "Audio/Sample.h"
#include "Audio/SoftwareMixer.h"
#include "Core/Base/Atomic.h"
#include "Core/Containers/Pool.h"

#include <cmath>

static Pool& MixSourcePool()
{
    // One pool serves the voices of all mixers and is built on first use; slots follow the type's
    // alignment but never go below 8 bytes.
    static Pool pool("MixSource", sizeof(MixSource), 64, alignof(MixSource) > 8 ? alignof(MixSource) : 8, 0);
    return pool;
}

void* MixSource::operator new(size_t size)
{
    return PoolNew(MixSourcePool(), size);
}

void MixSource::operator delete(void* item)
{
    Pool::FreeAny(item);
}

MixSource::MixSource(SoftwareMixer* owner)
    : previous(nullptr), next(nullptr), state{}, volume(0), pan(0x800000), pitch(0x10000), priority(32), playing(0),
      mixer(owner), smoothedTime(0.0), filterEnabled(1), onActiveList(0)
{
}

// Clears this voice out of one command list: its recorded commands are skipped.
static void ForgetVoice(MixCommandList& list, MixSource* voice)
{
    // A later voice may get this same address from the pool. Without the reset, BeginCommand would
    // take it for the last one addressed and leave out its selection.
    if (list.lastSelected == voice)
        list.lastSelected = nullptr;
    // Entries are nulled, not removed, because the recorded words refer to the other voices by
    // index.
    for (MixSource*& entry : list.voices)
        if (entry == voice)
            entry = nullptr;
}

MixSource::~MixSource()
{
    Detach();
}

void MixSource::Detach()
{
    // A null mixer marks a voice already detached, so the destructor's call after an explicit
    // Detach does nothing.
    if (mixer == nullptr)
        return;
    // The mix lock comes before the command lock; code that needs both must keep this order or it
    // can deadlock against this. Both lists are searched, since either may still hold commands of
    // this voice.
    mixer->mixLock.Lock();
    mixer->commandLock.Lock();
    ForgetVoice(*mixer->recording, this);
    ForgetVoice(*mixer->spare, this);
    mixer->Unlink(this);
    mixer->commandLock.Unlock();
    mixer->mixLock.Unlock();
    mixer = nullptr;
}

void MixSource::Lock()
{
    mixer->commandLock.Lock();
}

void MixSource::Unlock()
{
    mixer->commandLock.Unlock();
}

// Round half away from zero, saturated to the 32-bit range; NaN gives 0.
static int32_t ToFixed(double value)
{
    if (std::isnan(value))
        return 0;
    double rounded = std::trunc(value + (value < 0.0 ? -0.5 : 0.5));
    // The range is tested before the cast, since converting an out-of-range double to int32_t is
    // undefined.
    if (rounded >= 2147483647.0)
        return INT32_MAX;
    if (rounded <= -2147483648.0)
        return INT32_MIN;
    return int32_t(rounded);
}

static double Clamped(float value, double high)
{
    double v = std::isnan(value) ? 0.0 : double(value);
    return v < 0.0 ? 0.0 : (v > high ? high : v);
}

// Selects this voice in the recording list unless it was the last one
// addressed, then appends the opcode.
void MixSource::BeginCommand(int32_t opcode, bool locked)
{
    // The lock stays held after this returns; EndCommand must get the same `locked` value to
    // release it.
    if (!locked)
        mixer->commandLock.Lock();
    MixCommandList& list = *mixer->recording;
    if (list.lastSelected != this) {
        list.words.Add(MixCommandSelectVoice);
        list.words.Add(list.voices.Add(this));
        list.lastSelected = this;
    }
    list.words.Add(opcode);
}

void MixSource::EndCommand(bool locked)
{
    mixer->wake.Invoke();
    if (!locked)
        mixer->commandLock.Unlock();
}

void MixSource::Record(int32_t opcode, bool locked)
{
    BeginCommand(opcode, locked);
    EndCommand(locked);
}

void MixSource::Record(int32_t opcode, int32_t operand, bool locked)
{
    BeginCommand(opcode, locked);
    mixer->recording->words.Add(operand);
    EndCommand(locked);
}

void MixSource::SetSample(Sample* newSample, bool locked)
{
    // The wait comes before BeginCommand, so a call without `locked` does not hold the command
    // lock while the sample loads.
    if (newSample)
        newSample->WaitLoaded();
    BeginCommand(MixCommandSetSample, locked);
    MixCommandList& list = *mixer->recording;
    // The list holds its own reference, so the caller may release the sample before the command is
    // applied.
    list.words.Add(list.samples.Add(RefPtr<Sample>(newSample)));
    EndCommand(locked);
}

void MixSource::SetVolume(float value, bool locked)
{
    Record(MixCommandSetVolume, ToFixed(Clamped(value, 1.0) * 16777216.0), locked);
}

void MixSource::SetPan(float value, bool locked)
{
    Record(MixCommandSetPan, ToFixed(Clamped(value, 1.0) * double(0xFF0000)), locked);
}

void MixSource::SetPitch(float value, bool locked)
{
    // The upper limit 1024 becomes 67108864, which still fits the 32-bit operand.
    Record(MixCommandSetPitch, ToFixed(Clamped(value, 1024.0) * 65536.0), locked);
}

void MixSource::SetPlayPosition(float fraction, bool locked)
{
    // Not clamped: 1.0 and beyond must still reach the mixer as "past the
    // end" (the position stays), so the conversion saturates instead.
    Record(MixCommandSetPlayPosition, ToFixed(std::isnan(fraction) ? 0.0 : double(fraction) * 16777216.0), locked);
}

void MixSource::SetEndPosition(float fraction, bool locked)
{
    Record(MixCommandSetEndPosition, ToFixed(Clamped(fraction, 1.0) * 16777216.0), locked);
}

void MixSource::Play(bool fromStart, bool locked)
{
    Record(fromStart ? MixCommandPlayFromStart : MixCommandResume, locked);
}

void MixSource::Stop(bool locked)
{
    Record(MixCommandStop, locked);
}

void MixSource::SetFilter(const float* left, int32_t leftCount, const float* right, int32_t rightCount, bool locked)
{
    if (left == nullptr || leftCount < 0)
        leftCount = 0;
    if (right == nullptr || rightCount < 0)
        rightCount = 0;
    // The filter holds one length for both ears: the shorter response gets
    // zeros in front (its oldest taps), which leaves its response unchanged.
    int32_t n = leftCount > rightCount ? leftCount : rightCount;
    BeginCommand(MixCommandSetFilter, locked);
    MixCommandList& list = *mixer->recording;
    // Offsets are recorded instead of pointers, since a later filter command may grow the pool and
    // move its data.
    int32_t leftOffset = list.floatPool.Count();
    list.floatPool.ResizeFill(leftOffset + 2 * n, 0.0f);
    float* pool = list.floatPool.Data() + leftOffset;
    // With left taps a b c and a single right tap d, n is 3 and the block reads a b c 0 0 d.
    for (int32_t i = 0; i < leftCount; i++)
        pool[n - leftCount + i] = left[i];
    for (int32_t i = 0; i < rightCount; i++)
        pool[2 * n - rightCount + i] = right[i];
    list.words.Add(n);
    list.words.Add(n);
    list.words.Add(leftOffset);
    list.words.Add(leftOffset + n);
    EndCommand(locked);
}

void MixSource::SetFilterEnabled(bool enabled, bool locked)
{
    Record(MixCommandSetFilterEnabled, enabled ? 1 : 0, locked);
}

void MixSource::RecordCommand7(int32_t value, bool locked)
{
    Record(MixCommandValue, value, locked);
}

bool MixSource::IsPlaying(bool locked)
{
    if (!locked)
        mixer->commandLock.Lock();
    bool result = AtomicLoad(playing) != 0;
    if (!locked)
        mixer->commandLock.Unlock();
    return result;
}

bool MixSource::IsAudible(bool locked)
{
    if (!locked)
        mixer->commandLock.Lock();
    bool result = AtomicLoad(playing) != 0 && AtomicLoad(volume) > 0 && sample;
    if (!locked)
        mixer->commandLock.Unlock();
    return result;
}

void MixSource::Advance(int32_t frames)
{
    mixer->commandLock.Lock();
    if (sample)
        AdvanceSilently(frames, *sample, state);
    mixer->commandLock.Unlock();
}

// The loudness envelope at `seconds`, interpolated between its bytes; past
// the last byte it falls towards 0.
static float EnvelopeAt(const Sample& sample, double seconds)
{
    int32_t c = sample.envelope.Count();
    if (c == 0 || sample.length <= 0)
        return 0.0f;
    // Maps time to a place among the bytes: at rate 44100, length 88200 and 100 bytes, second 1
    // gives x = 50.
    double x = double(sample.rate) * seconds / double(sample.length) * double(c);
    // Written negated so that NaN ends here too; the bound also keeps the conversion to int32_t in
    // range.
    if (!(x < double(c) + 0.5))
        return 0.0f;
    double i = std::trunc(x + 0.5);
    int32_t index = int32_t(i);
    if (index >= c)
        return 0.0f;
    double f = x - i;
    double v0 = sample.envelope[index] / 255.0;
    double v1 = index + 1 < c ? sample.envelope[index + 1] / 255.0 : 0.0;
    return float(v0 + (v1 - v0) * f);
}

float MixSource::GetPlaybackTime(float latency, float dt, float* envelope)
{
    mixer->commandLock.Lock();
    // Cleared first, so the paths without a sample or without playback still leave a defined
    // loudness.
    if (envelope)
        *envelope = 0.0f;
    if (!sample) {
        mixer->commandLock.Unlock();
        return -1.0f;
    }
    bool isPlaying = AtomicLoad(playing) != 0;
    // Only a playing voice moves the smoothed time; a stopped one keeps returning its last value.
    if (isPlaying && sample->rate > 0) {
        double t = double(state.position) / double(sample->rate) - double(latency);
        // Smoothing of ln 4 per latency: a quarter of the gap remains after one latency.
        double k = latency > 0.0f ? std::exp(-1.3862944 * double(dt) / double(latency)) : 0.0;
        // With latency 0.1 and dt 0.05, k is 0.5 and half the gap closes. With latency 0 or less,
        // k is 0 and the time jumps straight to t.
        smoothedTime += (t - smoothedTime) * (1.0 - k);
    }
    // Shortly after a start t is negative by up to the latency. The stored value may follow it
    // below 0; only the result is raised.
    double result = smoothedTime > 0.0 ? smoothedTime : 0.0;
    if (isPlaying && envelope)
        *envelope = EnvelopeAt(*sample, result);
    mixer->commandLock.Unlock();
    return float(result);
}
