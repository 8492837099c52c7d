/*
 * Controls playback of a tracker module: it attaches the module, rewinds the song, sizes the
 * mixing buffers for the output rate, and turns play, stop, fade and seek requests into state.
 * SetModule measures the rows of the order list and then calls Restart, which resets channels,
 * voices and counters before applying the module's own speed, tempo and volume. stateMutex guards
 * the playback state and positionMutex the position; where both are held, stateMutex is taken
 * first. Public methods call one another with stateMutex held, so it must allow re-entry by the
 * same thread.
 */
#include "Audio/ModulePlayer.h"

#include "Audio/ModuleTables.h"
#include "Audio/PlaybackDevice.h"
#include "Audio/Sample.h"
#include "Core/IO/Stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace ModuleTables;

// A tick lasts 2.5 / tempo seconds: at 44100 Hz and tempo 125 that is 220500 / 250 = 882 frames.
// The product is taken in 64 bits so high rates do not overflow.
static int32_t SamplesPerTickAt(int32_t rate, int32_t tempo)
{
    // At least one frame, so a tiny output rate cannot stall the mix loop.
    return std::max(1, int32_t(int64_t(rate) * 5 / (2 * std::max(tempo, 1))));
}

ModulePlayer::ModulePlayer()
{
    stateMutex.Init(true);
    positionMutex.Init(true);
    stopAtSongEnd = 0;
    songEndFadeOut = 0.0f;
    outputRate = 44100;
    declickLength = outputRate * 5 / 1020;
    samplesPerTick = SamplesPerTickAt(outputRate, 125);
    tickCountdown = 0;
    totalRows = 0;
    // Takes positionMutex, so the mutexes must be initialised first.
    ResetSongState();
    firstTick = 0;
    tickFrames = 0;
    framesRendered = 0;
    declickPosition = 0;
    tailOffset = 0;
    rendering = 0;
    volume = 1.0f;
    fadeLevel = 1.0f;
    fadeRate = 0.0f;
    playing = 0;
    stopWhenSilent = 0;
    readPosition = 0;
    bufferedEnd = 0;
    masterScale = 128;
    // Comes after outputRate and declickLength are set, since both buffer sizes derive from them.
    ResizeBuffers();
}

ModulePlayer::~ModulePlayer()
{
    module = RefPtr<TrackerModule>();
    stateMutex.Destroy();
    positionMutex.Destroy();
}

// The tick buffer holds one tick at tempo 1, so every tempo fits one tick.
void ModulePlayer::ResizeBuffers()
{
    // At 44100 Hz this is 110250 frames, and the tick buffer holds two 32-bit values for each.
    int32_t frames = int32_t(int64_t(outputRate) * 5 / 2);
    tickBuffer.ResizeFill(2 * frames, 0);
    tailBuffer.ResizeFill(4 * declickLength, 0);
    ZeroBuffers();
}

void ModulePlayer::ZeroBuffers()
{
    if (tickBuffer.Count() > 0)
        memset(tickBuffer.Data(), 0, size_t(tickBuffer.Count()) * sizeof(int32_t));
    if (tailBuffer.Count() > 0)
        memset(tailBuffer.Data(), 0, size_t(tailBuffer.Count()) * sizeof(int32_t));
}

// Works out the frequency the note should sound at, from the sample's relative note, its middle-C
// rate and the channel's finetune, then converts it to a period in the module's system. Returns 0
// when the channel has no valid sample.
int32_t ModulePlayer::NoteToPeriod(int32_t note, int32_t channel) const
{
    const ModuleChannel& ch = channels[channel];
    if (ch.sample < 0 || ch.sample >= module->samples.Count())
        return 0;
    const ModuleSample& s = module->samples[ch.sample];
    int32_t n = std::clamp(note + s.relativeNote, 0, 127);
    bool amiga = module->amigaPeriods != 0;
    uint64_t f = amiga ? uint64_t(kAmigaClock / AmigaNotePeriod[n]) : uint64_t(LinearFrequency[LinearNotePeriod[n]]);
    uint64_t c = s.middleC == -1 ? 8363 : uint64_t(uint32_t(s.middleC));
    // The product of three factors can exceed 64 bits, so it is formed in 128 and then capped.
    // Adding 128 maps a finetune of -128 to table entry 0.
    unsigned __int128 scaled = (unsigned __int128)(f * uint64_t(FinetuneFactor[ch.finetune + 128])) * c / uint64_t(kMiddleCDivisor);
    uint64_t tuned = scaled > UINT64_MAX ? UINT64_MAX : uint64_t(scaled);
    if (amiga) {
        // A sample without a rate never sounds: the slowest period.
        if (tuned == 0)
            return 8191;
        return int32_t(std::clamp<uint64_t>(uint64_t(kAmigaClock) / tuned, 27, 8191));
    }
    const int32_t* table = LinearFrequencyAscending;
    int32_t at = int32_t(std::lower_bound(table, table + kLinearPeriods, int64_t(std::min<uint64_t>(tuned, INT32_MAX))) - table);
    if (at >= kLinearPeriods)
        at = kLinearPeriods - 1;
    // lower_bound gives the first entry not below the frequency; this steps back when the one
    // before is as near or nearer. Between 100 and 110, a value of 105 takes 100.
    if (at > 0 && tuned - uint64_t(table[at - 1]) <= uint64_t(table[at]) - tuned)
        --at;
    // The table ascends in frequency while periods descend, so index 10 becomes 7734.
    return std::clamp(7744 - at, 0, 7744);
}

bool ModulePlayer::SetModule(TrackerModule* newModule)
{
    MutexLock lock(&stateMutex);
    ZeroBuffers();
    // A module without a format is refused, and the one already attached stays.
    if (newModule && newModule->format == kModuleFormatNone)
        return false;
    module = RefPtr<TrackerModule>(newModule);
    if (!newModule) {
        channels.Clear();
        voices.Clear();
        return true;
    }
    int32_t entries = newModule->orders.Count();
    orderFirstRow.Resize(entries);
    totalRows = 0;
    for (int32_t i = 0; i < entries; ++i) {
        // Gives each order entry its own range of rows. Patterns of 64 and 32 rows followed by an
        // entry without a pattern start at 0, 64 and 96, for 97 rows in total.
        orderFirstRow[i] = totalRows;
        const Pattern* pattern = newModule->PatternOfEntry(newModule->orders[i]);
        totalRows += pattern ? std::max(1, pattern->Count()) : 1;
    }
    // One bit per row, rounded up to whole 64-bit words: 97 rows need 2.
    visitedRows.ResizeFill((totalRows + 63) / 64, 0);
    orderPositions.ResizeFill(entries, -1);
    Restart();
    return true;
}

// Copies field by field into a new module, so a field added to TrackerModule must be added here
// too or it keeps its default.
bool ModulePlayer::SetModuleCopy(const TrackerModule& source)
{
    RefPtr<TrackerModule> copy(new TrackerModule);
    copy->format = source.format;
    copy->playbackMode = source.playbackMode;
    copy->amigaPeriods = source.amigaPeriods;
    copy->initialSpeed = source.initialSpeed;
    copy->initialTempo = source.initialTempo;
    copy->globalVolume = source.globalVolume;
    copy->name = source.name;
    copy->trackerName = source.trackerName;
    copy->channelCount = source.channelCount;
    copy->emptyPattern = source.emptyPattern;
    copy->channelPanning = source.channelPanning;
    copy->channelInstrument = source.channelInstrument;
    copy->orders = source.orders;
    copy->patterns = source.patterns;
    copy->instruments = source.instruments;
    copy->samples = source.samples;
    copy->subsongs = source.subsongs;
    copy->songLength = source.songLength;
    copy->restartOrder = source.restartOrder;
    copy->fastVolumeSlides = source.fastVolumeSlides;
    return SetModule(copy.Get());
}

// Attaches the current module again, which also clears the buffers and measures the rows anew.
bool ModulePlayer::RestartSong()
{
    MutexLock lock(&stateMutex);
    return SetModule(module.Get());
}

// The song position at its start: nothing played, no order entered.
void ModulePlayer::ResetSongState()
{
    tickCounter = 0;
    speed = 6;
    patternDelay = 0;
    tempo = 125;
    globalVolume = 255;
    globalSlide = 0;
    row = -1;
    order = -1;
    loopRow = 0;
    nextRow = -1;
    playedOrder = -1;
    playedRow = -1;
    for (int32_t i = 0; i < orderPositions.Count(); ++i)
        orderPositions[i] = -1;
    if (visitedRows.Count() > 0)
        memset(visitedRows.Data(), 0, size_t(visitedRows.Count()) * sizeof(uint64_t));
    {
        MutexLock lock(&positionMutex);
        position = 0;
    }
    jumpFlag = 0;
    reenterFlag = 1;
    songEnded = 0;
}

// Needs an attached module, and the callers here hold stateMutex.
void ModulePlayer::Restart()
{
    int32_t count = module->channelCount;
    channels.Resize(count);
    voices.Resize(count);
    for (int32_t k = 0; k < count; ++k) {
        channels[k].Reset();
        memset(&voices[k], 0, sizeof(ModuleVoice));
        voices[k].inactive = 1;
    }
    ResetSongState();
    for (int32_t k = 0; k < count; ++k) {
        ModuleChannel& ch = channels[k];
        ch.volume = 0;
        ch.panning = k < module->channelPanning.Count() ? module->channelPanning[k] : 128;
        // Note 48 stands in while SetInstrument runs; afterwards the channel starts at -1.
        ch.note = 48;
        SetInstrument(k, k < module->channelInstrument.Count() ? module->channelInstrument[k] : 255);
        ch.note = -1;
    }
    // These must follow ResetSongState, which puts in the defaults 6, 125 and 255.
    speed = module->initialSpeed;
    tempo = module->initialTempo ? module->initialTempo : 1;
    samplesPerTick = SamplesPerTickAt(outputRate, tempo);
    globalVolume = module->globalVolume;
}

void ModulePlayer::Play(float fadeIn)
{
    MutexLock lock(&stateMutex);
    playing = 1;
    if (std::fabs(fadeIn) < 1e-5f)
        fadeLevel = 1.0f;
    else
        fadeRate = fadeIn;
}

void ModulePlayer::Stop(float fadeOut)
{
    MutexLock lock(&stateMutex);
    stopWhenSilent = 1;
    if (std::fabs(fadeOut) < 1e-5f) {
        fadeLevel = 0.0f;
        playing = 0;
    } else {
        // The sign of fadeRate is the direction, negative being down, and zero means no fade.
        // playing stays set so the fade can be heard.
        fadeRate = -fadeOut;
    }
}

void ModulePlayer::SetVolume(float value)
{
    MutexLock lock(&stateMutex);
    volume = value;
}

float ModulePlayer::GetVolume()
{
    MutexLock lock(&stateMutex);
    return volume;
}

// Unlike Play, this leaves playing alone. Pass locked as true when the caller already holds
// stateMutex.
void ModulePlayer::StartFadeIn(float seconds, bool locked)
{
    MutexLock lock(&stateMutex, locked);
    if (std::fabs(seconds) < 1e-5f) {
        fadeLevel = 1.0f;
        fadeRate = 0.0f;
    } else {
        fadeRate = seconds;
    }
}

void ModulePlayer::StartFadeOut(float seconds, bool locked)
{
    MutexLock lock(&stateMutex, locked);
    if (std::fabs(seconds) < 1e-5f) {
        fadeLevel = 0.0f;
        fadeRate = 0.0f;
    } else {
        fadeRate = -seconds;
    }
}

void ModulePlayer::SetStopAtSongEnd(bool stop, float fadeOut)
{
    MutexLock lock(&stateMutex);
    stopAtSongEnd = stop ? 1 : 0;
    songEndFadeOut = fadeOut;
}

float ModulePlayer::GetFadeLevel() { MutexLock lock(&stateMutex); return fadeLevel; }
bool ModulePlayer::IsFading() { MutexLock lock(&stateMutex); return fadeRate != 0.0f; }
bool ModulePlayer::IsPlaying() { MutexLock lock(&stateMutex); return playing != 0; }
bool ModulePlayer::IsSongEnded() { MutexLock lock(&stateMutex); return songEnded != 0; }
float ModulePlayer::GetMasterScale() { MutexLock lock(&stateMutex); return masterScale / 256.0f; }

void ModulePlayer::SetMasterScale(float scale)
{
    MutexLock lock(&stateMutex);
    // Stored in 256ths: 0.5 becomes 128, and GetMasterScale divides it back.
    masterScale = int16_t(std::round(std::clamp(scale, 0.0f, 1.0f) * 256.0f));
}

RefPtr<TrackerModule> ModulePlayer::GetModule()
{
    MutexLock lock(&stateMutex);
    return module;
}

String ModulePlayer::GetModuleName()
{
    MutexLock lock(&stateMutex);
    return module ? module->name : String();
}

float ModulePlayer::GetPosition()
{
    MutexLock lock(&positionMutex);
    // position counts frames: 88200 at 44100 Hz is 2 seconds.
    return float(double(position) / double(outputRate));
}

void ModulePlayer::ResetPosition()
{
    MutexLock lock(&positionMutex);
    position = 0;
}

bool ModulePlayer::SetOrder(int32_t newOrder, bool restart, bool locked)
{
    MutexLock lock(&stateMutex, locked);
    {
        MutexLock positionLock(&positionMutex);
        position = 0;
    }
    if (!module || module->format == kModuleFormatNone || newOrder < 0 || newOrder >= module->orders.Count())
        return false;
    // Must come before order is set, because Restart puts it back to -1. Without a restart,
    // channels, speed and tempo carry over.
    if (restart)
        Restart();
    reenterFlag = 1;
    tickCounter = 0;
    row = -1;
    order = newOrder;
    return true;
}

bool ModulePlayer::PlaySubsong(int32_t index, bool restart)
{
    MutexLock lock(&stateMutex);
    if (!module || module->format == kModuleFormatNone || index < 0 || index >= module->subsongs.Count())
        return false;
    return SetOrder(module->subsongs[index].firstOrder, restart, true);
}

bool ModulePlayer::SetOutputRate(int32_t rate)
{
    MutexLock lock(&stateMutex);
    if (rate < 1)
        return false;
    if (rate == outputRate)
        return true;
    outputRate = rate;
    declickLength = int32_t(int64_t(rate) * 5 / 1020);
    samplesPerTick = SamplesPerTickAt(rate, tempo);
    ResizeBuffers();
    readPosition = 0;
    bufferedEnd = 0;
    MutexLock positionLock(&positionMutex);
    // The recorded positions count frames at the old rate, so they are dropped together with
    // position.
    for (int32_t i = 0; i < orderPositions.Count(); ++i)
        orderPositions[i] = -1;
    position = 0;
    return true;
}
