#include "Audio/PlaybackDevice.h"

#include "Audio/RateConverter.h"
#include "Audio/SampleFormat.h"
#include "Core/Diag/Profile.h"

#include <climits>
#include <cmath>
#include <cstring>

void PlaybackInfo::Reset()
{
    name.Clear();
    rate = 0;
    channels = 0;
    bufferSeconds = 0.0f;
    rateDiv344 = 0;
    rateDiv2756 = 0;
    flags = 0;
}

void PlaybackInfo::ComputeDerived()
{
    rateDiv344 = rate / 344;
    rateDiv2756 = rate / 2756;
}

bool PlaybackPeriodFits(double frames)
{
    return std::isfinite(frames) && frames >= 0.0 && frames <= double(kMaxPlaybackPeriodFrames);
}

PlaybackDevice::PlaybackDevice()
    : passes(1), speed(1.0f), publishedSpeed(1.0f), swapChannels(0), available(0), speedConverter(nullptr),
      wakeCount(0), quietMark(-1)
{
    mutex.Init(true);
    speedLock.Init();
    info.Reset();
    mixFunction.Bind(this, &FillSilence);
}

PlaybackDevice::~PlaybackDevice()
{
    if (speedConverter)
        speedConverter->Release();
    mutex.Destroy();
}

bool PlaybackDevice::Open(int32_t, int32_t, float)
{
    return false;
}

bool PlaybackDevice::Close()
{
    return false;
}

bool PlaybackDevice::IsAvailable()
{
    return available != 0;
}

void PlaybackDevice::FillSilence(PlaybackDevice*, int16_t* buffer, int32_t frames, const PlaybackInfo& info)
{
    if (frames > 0 && info.channels > 0)
        std::memset(buffer, 0, size_t(frames) * size_t(info.channels) * sizeof(int16_t));
}

void PlaybackDevice::MixCallback(int16_t* buffer, int32_t frames, const PlaybackInfo& info)
{
    ProfileScope scope(3, "PlaybackDevice::MixCallback");
    float atSpeed = publishedSpeed.load(std::memory_order_seq_cst);
    MutexLock lock(&mutex);
    quietMark.store(-1);
    for (int32_t pass = 0; pass < passes; pass++) {
        if (atSpeed == 1.0f) {
            mixFunction.Invoke(buffer, frames, info);
            OnMixed(buffer, frames, info);
        } else {
            MixAtSpeed(buffer, frames, info, atSpeed);
        }
    }
    if (atSpeed != 1.0f)
        quietMark.store(-1);
    if (swapChannels && info.channels > 1) {
        for (int32_t i = 0; i < frames; i++) {
            int16_t* frame = buffer + size_t(i) * size_t(info.channels);
            int16_t left = frame[0];
            frame[0] = frame[1];
            frame[1] = left;
        }
    }
}

uint32_t PlaybackDevice::WakeCount() const
{
    return wakeCount.load();
}

void PlaybackDevice::MarkQuiet(uint32_t wakeCountBeforeBlock)
{
    quietMark.store(int64_t(wakeCountBeforeBlock));
}

void PlaybackDevice::Wake()
{
    wakeCount.fetch_add(1);
    OnWake();
}

bool PlaybackDevice::StaysQuiet() const
{
    return quietMark.load() == int64_t(wakeCount.load());
}

void PlaybackDevice::OnWake()
{
}

// The converter's output rate for a speed below 1: rate / speed, held to
// what a 16.16 step and a 32-bit rate can express (the slowest playback the
// converter supports). 0 for a speed at which nothing plays.
static int32_t SpeedOutputRate(int32_t rate, float atSpeed)
{
    if (!(atSpeed > 0.0f) || rate < 1)
        return 0;
    double slowest = std::fmin(double(INT32_MAX), double(rate) * 65536.0);
    double outputRate = std::round(double(rate) / double(atSpeed));
    return int32_t(std::fmin(outputRate, slowest));
}

// One pass at a speed other than 1: the mix function renders at the device
// rate into the converter's input, which stretches it to `frames` frames.
// At speed 0, and for a stream the converter cannot take, the block is
// silent and the mix function is not asked.
void PlaybackDevice::MixAtSpeed(int16_t* buffer, int32_t frames, const PlaybackInfo& info, float atSpeed)
{
    int32_t outputRate = SpeedOutputRate(info.rate, atSpeed);
    if (outputRate == 0 || !PrepareSpeedConverter(info, outputRate)) {
        FillSilence(this, buffer, frames, info);
        return;
    }
    int32_t needed = speedConverter->InputFramesFor(frames);
    if (needed > 0) {
        int16_t* input = static_cast<int16_t*>(speedConverter->GetInputBuffer(needed));
        if (!input) {
            FillSilence(this, buffer, frames, info);
            return;
        }
        mixFunction.Invoke(input, needed, info);
        OnMixed(input, needed, info);
    }
    if (!speedConverter->Process(buffer, frames))
        FillSilence(this, buffer, frames, info);
}

// Makes the converter on first use and keeps it in step with the stream: a
// device reopened with another channel count must not convert in the old
// layout, whose output would not fit the caller's buffer.
bool PlaybackDevice::PrepareSpeedConverter(const PlaybackInfo& info, int32_t outputRate)
{
    if (!speedConverter) {
        speedConverter = new LinearRateConverter();
        speedConverter->AddRef();
    }
    LinearRateConverter* converter = speedConverter;
    if (converter->format != SampleFormatS16 || converter->channels != info.channels) {
        if (!converter->SetFormat(SampleFormatS16, info.channels))
            return false;
    }
    if (converter->inputRate != info.rate) {
        if (!converter->SetInputRate(info.rate))
            return false;
    }
    return converter->SetOutputRate(outputRate);
}

void PlaybackDevice::OnMixed(int16_t* buffer, int32_t frames, const PlaybackInfo& info)
{
    postMixFunction.Invoke(buffer, frames, info);
}

void PlaybackDevice::SetMixFunction(const MixFunction& function)
{
    MutexLock lock(&mutex);
    if (function.IsBound())
        mixFunction = function;
    else
        mixFunction.Bind(this, &FillSilence);
}

void PlaybackDevice::SetPostMixFunction(const MixFunction& function)
{
    MutexLock lock(&mutex);
    postMixFunction = function;
}

void PlaybackDevice::GetInfo(PlaybackInfo* out)
{
    MutexLock lock(&mutex);
    out->name = info.name;
    out->rate = info.rate;
    out->channels = info.channels;
    out->bufferSeconds = info.bufferSeconds;
    out->rateDiv344 = info.rateDiv344;
    out->rateDiv2756 = info.rateDiv2756;
    out->flags = info.flags;
}

void PlaybackDevice::SetPasses(int32_t count)
{
    MutexLock lock(&mutex);
    // Every call must fill the whole buffer, so at least one pass runs.
    passes = count < 1 ? 1 : count;
}

int32_t PlaybackDevice::GetPasses()
{
    MutexLock lock(&mutex);
    return passes;
}

void PlaybackDevice::SetSwapChannels(bool swap)
{
    MutexLock lock(&mutex);
    swapChannels = swap ? 1 : 0;
}

bool PlaybackDevice::GetSwapChannels()
{
    MutexLock lock(&mutex);
    return swapChannels != 0;
}

float PlaybackDevice::SetSpeed(float value)
{
    SpinLockGuard guard(&speedLock);
    float clamped = value > 1.0f ? 1.0f : (value > 0.0f ? value : 0.0f);
    if (clamped != speed) {
        speed = clamped;
        publishedSpeed.store(clamped, std::memory_order_seq_cst);
    }
    return speed;
}

float PlaybackDevice::GetSpeed()
{
    SpinLockGuard guard(&speedLock);
    return speed;
}

void PlaybackDevice::ResetFunctions()
{
    MutexLock lock(&mutex);
    mixFunction.Bind(this, &FillSilence);
    postMixFunction.Reset();
}
