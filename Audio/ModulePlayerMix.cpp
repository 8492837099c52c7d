// ModulePlayer's output: channel state to voices at each tick start, the
// voices mixed through MixSample into the tick buffer, and the crossfade
// from the previous tick's tail that hides clicks at tick boundaries.
#include "Audio/ModulePlayer.h"

#include "Audio/ModuleTables.h"
#include "Audio/PlaybackDevice.h"
#include "Audio/Sample.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace ModuleTables;

// Frames mixed at once through the stack scratch of MixAdd and MixCallback.
static constexpr int32_t kScratchFrames = 1024;

// Produces output in runs that may end anywhere inside a tick: the rest of a tick stays pending
// between calls, tracked by readPosition and bufferedEnd. Both count int32 values, two per frame.
// The refusal comes before anything is written, so out is untouched on false.
bool ModulePlayer::Mix(int32_t frames, int32_t* out, int32_t channelCount, bool locked)
{
    MutexLock lock(&stateMutex, locked);
    if (channelCount != 2 || !module)
        return false;
    int64_t pending = 0;
    int32_t done = 0;
    while (done < frames) {
        if (readPosition >= bufferedEnd) {
            // Read before Tick, so a change Tick makes to samplesPerTick does not alter the length
            // of the tick about to be rendered.
            int32_t d = samplesPerTick;
            int32_t L = declickLength;
            if (L > 0) {
                // The front half of the tail buffer holds what the last tick's voices would have
                // played on. It moves to the back half for Crossfade, and the front is cleared
                // because RenderVoices mixes this tick's own tail into it.
                memcpy(tailBuffer.Data() + 2 * L, tailBuffer.Data(), size_t(2 * L) * sizeof(int32_t));
                memset(tailBuffer.Data(), 0, size_t(2 * L) * sizeof(int32_t));
            }
            Tick();
            BeginTick(d, 2 * L);
            if (playing)
                pending += samplesPerTick;
        }
        // Halved to get frames: with bufferedEnd 1920 and readPosition 400, 760 frames of the tick
        // remain.
        int32_t n = std::min(frames - done, (bufferedEnd - readPosition) / 2);
        int32_t at = readPosition;
        RenderVoices(n);
        memcpy(out + 2 * done, tickBuffer.Data() + at, size_t(2 * n) * sizeof(int32_t));
        // Advanced only after the copy, since RenderVoices and Crossfade find their place in
        // tickBuffer through readPosition.
        readPosition = at + 2 * n;
        done += n;
    }
    // Taken while the state mutex is still held, in the class's lock order. Tick locks this mutex
    // itself when an order is entered or the song ends, so it cannot be held around the loop.
    MutexLock positionLock(&positionMutex);
    position += pending;
    return true;
}

// Holds the state mutex across all scratch-sized runs and tells Mix so, which keeps other state
// changes from falling between two runs.
bool ModulePlayer::MixAdd(int32_t frames, int32_t* accumulate, int32_t channelCount, bool locked)
{
    MutexLock lock(&stateMutex, locked);
    int32_t scratch[2 * kScratchFrames];
    for (int32_t done = 0; done < frames;) {
        int32_t n = std::min(frames - done, kScratchFrames);
        if (!Mix(n, scratch, channelCount, true))
            return false;
        for (int32_t k = 0; k < 2 * n; ++k)
            accumulate[2 * done + k] += scratch[k];
        done += n;
    }
    return true;
}

void ModulePlayer::MixCallback(int16_t* buffer, int32_t frames, const PlaybackInfo& info)
{
    MutexLock lock(&stateMutex);
    int32_t scratch[2 * kScratchFrames];
    int32_t width = info.channels;
    for (int32_t done = 0; done < frames;) {
        int32_t n = std::min(frames - done, kScratchFrames);
        if (width != 2 || !Mix(n, scratch, width, true)) {
            // Silences the whole buffer, not just the current run. A negative channel count
            // becomes a size of zero instead of a huge unsigned one.
            memset(buffer, 0, size_t(frames) * size_t(std::max(width, 0)) * sizeof(int16_t));
            return;
        }
        ClampToInt16(n, 2, buffer + 2 * done, scratch);
        done += n;
    }
}

// The period of the nearest semitone: of the sorted entries at, before and
// after the lower-bound place, the first with the strictly smallest distance.
static int32_t SnapToSemitone(int32_t p, bool amiga)
{
    const uint16_t* table = amiga ? AmigaNotePeriodSorted : LinearNotePeriodSorted;
    // The index can equal kNotes when p is above every entry, hence the range check on each
    // neighbour. In the linear table, p = 4630 lands on 4672 but 4608 is nearer (22 against 42).
    // At 4640 both are 32 away and the lower entry, tried first, wins.
    int32_t at = int32_t(std::lower_bound(table, table + kNotes, p) - table);
    int32_t best = -1;
    for (int32_t k = at - 1; k <= at + 1; ++k) {
        if (k < 0 || k >= kNotes)
            continue;
        if (best < 0 || abs(table[k] - p) < abs(table[best] - p))
            best = k;
    }
    return table[best];
}

// Turns a channel's state into a voice for one tick. A channel without a sound, or with a sample
// number outside the module, only marks its voice inactive, so RenderVoices skips it.
void ModulePlayer::SetupVoice(int32_t i, int32_t fade)
{
    ModuleChannel& ch = channels[i];
    ModuleVoice& voice = voices[i];
    if (ch.sample < 0 || ch.period < 0 || ch.sample >= module->samples.Count()) {
        voice.inactive = 1;
        return;
    }
    voice.sample = module->samples[ch.sample].data.Get();
    bool amiga = module->amigaPeriods != 0;
    int32_t p = ch.period;
    // Snaps the local copy only: the channel's own period keeps sliding in fine steps while the
    // listener hears semitones.
    if (ch.glissando && ch.portamentoSpeed != 0 && ch.portamentoTarget >= 0)
        p = SnapToSemitone(p, amiga);
    int32_t P = p + (ch.arpeggioPeriod >= 0 ? ch.arpeggioPeriod - ch.arpeggioBasePeriod : 0) + ch.vibratoOffset;
    // The clamps keep the divisor above zero and the index inside the table. Amiga period 1712 and
    // linear period 4608 both give 8363 Hz.
    int64_t frequency = amiga ? kAmigaClock / std::clamp(P, 27, 8191) : LinearFrequency[std::clamp(P, 0, 7744)];
    // Sample frames per output frame in 16.16: 8363 Hz at an output rate of 44100 gives 12428, a
    // whole step of 0 and a fraction of 12428.
    int64_t step = frequency * 65536 / outputRate;
    ch.voiceState.step = int32_t(std::min<int64_t>(step >> 16, INT32_MAX));
    ch.voiceState.stepFraction = uint16_t(step & 0xFFFF);

    // Volume 255 with globalVolume 255 gives 65025; a tremorGate of 0 mutes the voice. An envelope
    // value of 128 then halves it to 32512, and a fade of 32768 halves that to 16256.
    int64_t v = std::clamp(ch.volume + ch.tremoloOffset, 0, 255) * (globalVolume * ch.tremorGate);
    if (ch.volumeEnvelope.state != 0) {
        // An envelope that has not stepped yet holds -1, which counts as silence here. The
        // fade-out volume applies only while the volume envelope is on.
        v = v * std::max(ch.volumeEnvelope.value, 0) / 256;
        v = int64_t(uint64_t(v) * uint32_t(std::max(ch.fadeOutVolume, 0)) / 65536);
    }
    v = v * fade / 65536;
    if (masterScale != 256)
        v = v * masterScale / 256;
    int32_t q = ch.panning;
    // The envelope value 128 is neutral, and the swing shrinks toward either edge. Panning 192
    // with value 64 moves by 64 * -64 / 128 = -32 to 160, while panning 0 does not move.
    if (ch.panningEnvelope.state != 0)
        q = std::clamp(q + (128 - abs(q - 128)) * (ch.panningEnvelope.value - 128) / 128, 0, 255);
    int32_t start = 0, delta = 0;
    // Start and end are equal, so the level holds for the whole tick; Crossfade smooths the jump
    // between ticks.
    SetupVolumeRamp(int32_t(v), int32_t(v), tickFrames, start, delta);
    ch.voiceState.volume = uint32_t(start);
    ch.voiceState.volumeDelta = delta;
    // The factor 257 stretches 0..255 to exactly 0..65535.
    SetupVolumeRamp(q * 257, q * 257, tickFrames, start, delta);
    ch.voiceState.pan = uint32_t(start);
    ch.voiceState.panDelta = delta;
    // The copy includes the sample position RenderVoices stored in the channel during the previous
    // tick, so a held note continues where it stopped.
    voice.state = ch.voiceState;
    voice.inactive = 0;
}

void ModulePlayer::BeginTick(int32_t frames, int32_t tail)
{
    tickFrames = frames;
    framesRendered = 0;
    declickPosition = 0;
    tailOffset = tail;
    // Latched for the whole tick: a change of playing between two Mix calls takes effect at the
    // next tick. With it off the tick renders silence, yet Crossfade still lets the previous tail
    // die away.
    rendering = playing;
    int32_t fade = int32_t(std::lround(double(fadeLevel) * double(volume) * 65536.0));
    if (playing && module)
        for (int32_t i = 0; i < channels.Count(); ++i)
            SetupVoice(i, fade);
    readPosition = 0;
    bufferedEnd = 2 * frames;
}

void ModulePlayer::RenderVoices(int32_t n)
{
    // Never renders past the tick, whose voices were set up for tickFrames frames only.
    n = std::min(n, tickFrames - framesRendered);
    if (n <= 0)
        return;
    int32_t* out = tickBuffer.Data() + readPosition;
    memset(out, 0, size_t(2 * n) * sizeof(int32_t));
    int32_t L = declickLength;
    bool endOfTick = framesRendered + n >= tickFrames;
    for (int32_t i = 0; rendering && i < voices.Count(); ++i) {
        ModuleVoice& voice = voices[i];
        if (voice.inactive || !voice.sample)
            continue;
        MixSample(n, out, 2, *voice.sample, voice.state);
        if (endOfTick && L > 0) {
            // Works on a copy, so playing L frames beyond the tick does not move the position from
            // which the next tick continues.
            MixSourceState tail = voice.state;
            MixSample(L, tailBuffer.Data(), 2, *voice.sample, tail);
        }
        channels[i].voiceState = voice.state;
    }
    framesRendered += n;
    // Runs after all voices are mixed, because it blends their sum. It may follow the writing of
    // the new tail in the same call, which is why the old tail sits in the other half of the
    // buffer.
    Crossfade(n);
}

void ModulePlayer::Crossfade(int32_t n)
{
    int32_t L = declickLength;
    // Resumes where the last call stopped, as one crossfade can be spread over several short Mix
    // calls.
    int32_t c = declickPosition;
    if (L < 1 || c >= L)
        return;
    int32_t m = std::min(L - c, n);
    int32_t s = -16777216 / L;
    // The tail's weight in 8.24, falling from 1 toward 0 over L frames. With L = 256 and c = 64 it
    // is 12582912, or 192 after the shift, so a tail of 1000 over an output of 0 gives 750.
    int32_t w = c * s + 16777216;
    int32_t* out = tickBuffer.Data() + readPosition;
    const int32_t* tail = tailBuffer.Data() + tailOffset + 2 * c;
    for (int32_t k = 0; k < m; ++k) {
        for (int32_t side = 0; side < 2; ++side) {
            int64_t o = out[2 * k + side];
            int64_t t = tail[2 * k + side];
            out[2 * k + side] = int32_t(o + (((t - o) * (w >> 16)) >> 8));
        }
        w += s;
    }
    declickPosition += m;
}
