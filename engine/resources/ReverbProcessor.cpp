/*
 * Runs a stereo reverb over interleaved frames in place, either as parallel combs followed by
 * allpasses in series or as one convolution per channel. Configure picks the path from the
 * definition and sizes the state; Process then takes each frame through ProcessFrame and scales
 * the wet part by a level that AdvanceWetLevel moves while a fade runs. SetWetLevel turns seconds
 * into frames with the stored sample rate, so Configure has to come first for a fade to last as
 * long as asked.
 */
#include "engine/resources/ReverbProcessor.h"

#include "Audio/AudioStream.h"
#include "Core/Diag/Log.h"
#include "Core/Diag/Profile.h"
#include "Core/Vfs/Vfs.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Past this the processing never makes use of the rest.
static constexpr int32_t kLineSlack = 5;
// Longer impulse responses are refused rather than read without end.
static constexpr int32_t kMaxImpulseSeconds = 60;
// Keeps resonator feedback out of the slow denormal range.
static constexpr float kDenormalBias = 1e-37f;

void ReverbDelayLines::Reset(int32_t samples)
{
    delay = samples;
    inputs.Resize(samples + kLineSlack);
    outputs.Resize(samples + kLineSlack);
    Zero();
}

void ReverbDelayLines::Zero()
{
    // Both lines have the same length, so one count stands for both; dropped lines have nothing to
    // zero.
    if (inputs.Count() > 0) {
        std::memset(inputs.Data(), 0, size_t(inputs.Count()) * sizeof(float));
        std::memset(outputs.Data(), 0, size_t(outputs.Count()) * sizeof(float));
    }
    write = 0;
}

void ReverbDelayLines::Drop()
{
    inputs.Clear();
    outputs.Clear();
    write = 0;
    delay = 0;
}

int32_t ReverbDelayLines::ReadIndex() const
{
    // With D = 1 the line has 6 slots, so write = 0 gives -1 + 6 = 5. The slot read now is
    // overwritten in the same step and is read again 6 steps later.
    int32_t i = write - delay;
    return i < 0 ? i + inputs.Count() : i;
}

void ReverbDelayLines::Advance()
{
    write = write + 1 == inputs.Count() ? 0 : write + 1;
}

ReverbProcessor::ReverbProcessor()
    : sampleRate(44100), wetLevel(1.0f), wetTarget(1.0f), wetStep(0.0f), wetStart(1.0f), rampFrames(0.0),
      rampDone(0), activeCombs(0), activeAllpasses(0), convolve(0)
{
    for (auto& stage : combs)
        for (ReverbCombChannel& channel : stage)
            channel.filter.Init();
}

// Seconds to whole samples, clamped to [1, rate] before the conversion so
// that no value a file gives can make a huge or empty line.
static int32_t DelaySamples(float seconds, int32_t rate)
{
    float samples = std::nearbyint(seconds * float(rate));
    // Written as a negation so that NaN becomes 1 too, as zero and negative delays do.
    if (!(samples >= 1.0f))
        samples = 1.0f;
    if (samples > float(rate))
        samples = float(rate);
    return int32_t(samples);
}

static void SetIdentityKernel(ReverbConvolver& convolver)
{
    const float one = 1.0f;
    convolver.SetResponse(&one, 1);
}

void ReverbProcessor::Configure(const ReverbDef& def, int32_t rate)
{
    sampleRate = rate;
    convolve = !def.convolve.IsEmpty();
    activeCombs = 0;
    activeAllpasses = 0;
    if (convolve) {
        // The one-tap kernel stays in place when the file cannot be loaded: the convolver then
        // returns x, and ProcessFrame gives (x - x) * level + x, the input unchanged.
        SetIdentityKernel(convolvers[0]);
        SetIdentityKernel(convolvers[1]);
        String path;
        path.Format("sounds/%s", def.convolve.CStr());
        LoadImpulseResponse(path, def.convolveGain);
        return;
    }
    for (int32_t k = 0; k < ReverbDef::kCombCount; k++) {
        for (int32_t c = 0; c < 2; c++) {
            const ReverbComb& record = def.combs[k][c];
            ReverbCombChannel& comb = combs[k][c];
            // A channel with all three values zero gets empty lines, which CombsAndAllpasses
            // passes by; the other channel of the stage may still run.
            if (record.dryGain == 0.0f && record.gain == 0.0f && record.feedback == 0.0f) {
                comb.lines.Drop();
                continue;
            }
            // With a record delay of 0.03, a definition delay of 1, offset 0.01 and right offset
            // 0.002, the left line gets 0.04 s (1764 samples at 44100 Hz) and the right 0.042 s
            // (1852).
            float seconds = record.delay * def.delay + def.delayOffset + float(c) * def.delayOffsetRight;
            comb.lines.Reset(DelaySamples(seconds, rate));
            comb.inputGain = record.gain * def.gain;
            comb.feedback = record.feedback * def.feedback;
            if (record.cutoff > 0.0f)
                comb.filter.SetResonance(record.cutoff, record.resonance, float(rate));
            else
                comb.filter.SetIdentity();
            // Without this, a processor configured again would run old filter state through the
            // new coefficients.
            comb.filter.ClearState();
            // The highest stage in use plus one, not a count of stages in use: with only stage 3
            // defined it is 4.
            activeCombs = k + 1;
        }
    }
    for (int32_t j = 0; j < ReverbDef::kAllpassCount; j++) {
        for (int32_t c = 0; c < 2; c++) {
            const ReverbAllpass& record = def.allpasses[j][c];
            ReverbAllpassChannel& allpass = allpasses[j][c];
            if (record.gain == 0.0f) {
                allpass.lines.Drop();
                continue;
            }
            float seconds = record.delay * def.delay + def.delayOffset + float(c) * def.delayOffsetRight;
            allpass.lines.Reset(DelaySamples(seconds, rate));
            allpass.gain = record.gain * def.gain;
            activeAllpasses = j + 1;
        }
    }
}

// Decodes the whole file as interleaved stereo floats at the rate.
static bool DecodeStereo(const String& path, int32_t rate, Array<float>& samples)
{
    RefPtr<VfsFile> file(new VfsFile());
    if (!file->Open(path, kFileRead, kShareAll))
        return false;
    RefPtr<AudioStream> stream(new AudioStream(false));
    if (!stream->Open(file.Get()) || !stream->SetOutputRate(rate) || !stream->SetOutputFormat(SampleFormatFloat, 2))
        return false;
    const int32_t block = 1024;
    const int64_t limit = int64_t(rate) * kMaxImpulseSeconds;
    int32_t frames = 0;
    while (!stream->IsEnded()) {
        // Tested before each read, so the buffer grows at most one block past the limit, which is
        // 2646000 frames at 44100 Hz.
        if (frames >= limit) {
            Log::Printf("impulse response %s is longer than %d seconds", path.CStr(), kMaxImpulseSeconds);
            return false;
        }
        // Room for a full block is made first; a shorter delivery is overwritten from its end by
        // the next read, and the last Resize cuts off what was not filled.
        samples.Resize((frames + block) * 2);
        int32_t delivered = 0;
        if (!stream->Read(samples.Data() + frames * 2, block, delivered))
            return false;
        frames += delivered;
        // A stream that delivers nothing yet never reports its end would otherwise keep this loop
        // running.
        if (delivered == 0)
            break;
    }
    samples.Resize(frames * 2);
    return true;
}

bool ReverbProcessor::LoadImpulseResponse(const String& path, float gain)
{
    Array<float> samples;
    if (!DecodeStereo(path, sampleRate, samples))
        return false;
    int32_t end = samples.Count() / 2;
    // end is exclusive. Testing both channels together cuts both kernels at the same frames, which
    // keeps the time offset between left and right. Five frames with the first and last silent
    // give start 1, end 4 and n 3; a wholly silent file gives n 0.
    while (end > 0 && samples[end * 2 - 2] == 0.0f && samples[end * 2 - 1] == 0.0f)
        end--;
    int32_t start = 0;
    while (start < end && samples[start * 2] == 0.0f && samples[start * 2 + 1] == 0.0f)
        start++;
    int32_t n = end - start;
    Array<float> channels[2];
    for (int32_t c = 0; c < 2; c++) {
        channels[c].Resize(n);
        for (int32_t i = 0; i < n; i++)
            channels[c][i] = samples[(start + i) * 2 + c] * gain;
    }
    SetImpulseResponse(channels[0].Data(), channels[1].Data(), n);
    return true;
}

void ReverbProcessor::SetImpulseResponse(const float* left, const float* right, int32_t frames)
{
    convolvers[0].SetResponse(left, frames);
    convolvers[1].SetResponse(right, frames);
}

void ReverbProcessor::SetWetLevel(float target, float seconds)
{
    wetTarget = target;
    if (seconds <= 0.0f) {
        wetLevel = target;
        wetStep = 0.0f;
        return;
    }
    // From 0 to 1 in 0.5 s at 44100 Hz the step is 1 / 22050 and the ramp 22050 frames. A non-zero
    // step is what tells Process that a fade is running.
    wetStep = (target - wetLevel) / (float(sampleRate) * seconds);
    // A fade started during another one goes on from the level reached so far.
    wetStart = wetLevel;
    rampFrames = std::max(1.0, std::nearbyint(double(sampleRate) * double(seconds)));
    rampDone = 0;
}

float ReverbProcessor::CombsAndAllpasses(int32_t channel, float x)
{
    float s = 0.0f;
    // The combs run in parallel: each takes the same x and their filtered outputs are summed.
    for (int32_t k = 0; k < activeCombs; k++) {
        ReverbCombChannel& comb = combs[k][channel];
        if (comb.lines.inputs.Count() == 0)
            continue;
        int32_t i = comb.lines.ReadIndex();
        // With N the line length, u[t] = inputGain * x[t - N] + feedback * u[t - N]. For an
        // impulse of 1 and both gains 0.5, u is 0.5 at N, 0.25 at 2N and 0.125 at 3N. The line
        // stores u before the resonator, so the filter colours the output but stays outside the
        // feedback loop.
        float u = comb.inputGain * comb.lines.inputs[i] + comb.feedback * comb.lines.outputs[i];
        comb.lines.inputs[i] = x;
        comb.lines.outputs[i] = u;
        comb.lines.Advance();
        s += comb.filter.Process(u) + kDenormalBias;
    }
    for (int32_t j = 0; j < activeAllpasses; j++) {
        ReverbAllpassChannel& allpass = allpasses[j][channel];
        if (allpass.lines.inputs.Count() == 0)
            continue;
        int32_t i = allpass.lines.ReadIndex();
        // The allpasses run in series, each fed by the one before. An impulse of 1 with gain 0.5
        // gives -0.5 at once, 0.75 after one line length and 0.375 after two. Both old values must
        // be read before the slot is overwritten.
        float v = (allpass.lines.outputs[i] - s) * allpass.gain + allpass.lines.inputs[i];
        allpass.lines.inputs[i] = s;
        allpass.lines.outputs[i] = v;
        allpass.lines.Advance();
        s = v;
    }
    return s;
}

void ReverbProcessor::ProcessFrame(float* frame, float level)
{
    for (int32_t c = 0; c < 2; c++) {
        float x = frame[c];
        // The convolution is a crossfade from x to the wet signal, while the combs are added on
        // top of a full x. With x = 0.5, wet 0.1 and level 0.5 the first gives 0.3 and the second
        // 0.55.
        if (convolve)
            frame[c] = (convolvers[c].Process(x) - x) * level + x;
        else
            frame[c] = CombsAndAllpasses(c, x) * level + x;
    }
}

void ReverbProcessor::AdvanceWetLevel()
{
    // From the start by multiplication, not by summing the step, so that
    // rounding cannot end the ramp a frame early or late.
    rampDone++;
    wetLevel = wetStart + wetStep * float(rampDone);
    // The ramp ends when the level reaches or passes the target in its direction of travel, or
    // when its frames are used up, whichever is first.
    if ((wetStep > 0.0f && wetLevel >= wetTarget) || (wetStep < 0.0f && wetLevel <= wetTarget) ||
        double(rampDone) >= rampFrames) {
        wetLevel = wetTarget;
        wetStep = 0.0f;
    }
}

void ReverbProcessor::ProcessFullWet(float* buffer, int32_t frames)
{
    for (int32_t f = 0; f < frames; f++)
        ProcessFrame(buffer + f * 2, 1.0f);
}

void ReverbProcessor::Process(float* buffer, int32_t frames, float dry)
{
    ProfileScope scope(2, "Reverb");
    // Skipped frames do not enter the lines or convolvers, so these keep their old contents until
    // processing resumes or Clear is called.
    if (wetStep == 0.0f && wetLevel == 0.0f)
        return;
    if (wetStep == 0.0f && wetLevel == 1.0f && dry == 1.0f) {
        ProcessFullWet(buffer, frames);
        return;
    }
    for (int32_t f = 0; f < frames; f++) {
        // The level moves after the frame, so the first frame of a fade still has the starting
        // level.
        ProcessFrame(buffer + f * 2, wetLevel);
        AdvanceWetLevel();
    }
}

// Silences the tail but keeps the configuration, the kernels and the wet level.
void ReverbProcessor::Clear()
{
    for (auto& stage : combs) {
        for (ReverbCombChannel& comb : stage) {
            comb.lines.Zero();
            comb.filter.ClearState();
        }
    }
    for (auto& stage : allpasses)
        for (ReverbAllpassChannel& allpass : stage)
            allpass.lines.Zero();
    convolvers[0].Clear();
    convolvers[1].Clear();
}
