// ModulePlayer's song position: ticks, rows, orders, song end, and the
// private players that measure a song's duration and seek in it.
#include "Audio/ModulePlayer.h"

#include <algorithm>
#include <cstring>

bool ModulePlayer::ModeS3m() const { return module->playbackMode == kPlayS3m; }
bool ModulePlayer::ModeXm() const { return module->playbackMode == kPlayXm; }

void ModulePlayer::Tick()
{
    if (!module || !playing)
        return;
    if (fadeRate != 0.0f) {
        fadeLevel = std::clamp(fadeLevel + float(samplesPerTick) / (float(outputRate) * fadeRate), 0.0f, 1.0f);
        if ((fadeRate > 0.0f && fadeLevel == 1.0f) || (fadeRate < 0.0f && fadeLevel == 0.0f))
            fadeRate = 0.0f;
    }
    if (stopWhenSilent && fadeLevel == 0.0f) {
        playing = 0;
        stopWhenSilent = 0;
        return;
    }
    // Speed 0 (an XM header speed of 256) never makes a row due.
    if (speed == 0) {
        SongEnded();
        tickCounter = 32767;
    }
    --tickCounter;
    if (tickCounter <= 0) {
        ProcessRow();
        tickCounter = int16_t((patternDelay + 1) * speed);
        patternDelay = 0;
        firstTick = 1;
    } else {
        firstTick = tickCounter == speed;
    }
    for (int32_t i = 0; i < channels.Count(); ++i)
        ChannelTick(i);
    if (globalSlide != 0 && (!firstTick || module->fastVolumeSlides)) {
        int32_t s = (globalVolume * 64 + 63) / 255 + globalSlide;
        globalVolume = int16_t(std::clamp(s, 0, 64) * 255 / 64);
    }
}

void ModulePlayer::SongEnded()
{
    if (visitedRows.Count() > 0)
        memset(visitedRows.Data(), 0, size_t(visitedRows.Count()) * sizeof(uint64_t));
    {
        MutexLock lock(&positionMutex);
        position = 0;
    }
    reenterFlag = 1;
    songEnded = 1;
    if (stopAtSongEnd && fadeRate >= 0.0f)
        StartFadeOut(songEndFadeOut, true);
}

// Walks the order list to the next row to play. Bounded to twice the order
// list plus two order steps, so a song with no playable row (only skip
// markers or patterns without rows) cannot stall the mixing thread.
bool ModulePlayer::FindNextRow()
{
    int32_t limit = std::min(module->songLength, module->orders.Count());
    int32_t steps = 2 * module->orders.Count() + 2;
    bool s3m = module->format == kModuleFormatS3m;
    while (steps >= 0) {
        if (order >= limit || order < 0) {
            order = module->restartOrder;
            row = -1;
            reenterFlag = 2;
            --steps;
            continue;
        }
        int32_t entry = module->orders[order];
        if (s3m && (entry == 254 || entry == 255)) {
            order = entry == 254 ? order + 1 : limit;
            row = -1;
            --steps;
            continue;
        }
        const Pattern* pattern = module->PatternOfEntry(entry);
        int32_t rows = pattern ? pattern->Count() : 0;
        int32_t r = nextRow >= 0 ? nextRow : row + 1;
        nextRow = -1;
        if (r < rows) {
            row = r;
            return true;
        }
        ++order;
        row = -1;
        --steps;
    }
    return false;
}

void ModulePlayer::EnterOrder(int32_t)
{
    for (int32_t i = 0; i < channels.Count(); ++i)
        channels[i].loopStartRow = -1;
    {
        MutexLock lock(&positionMutex);
        if (orderPositions[order] < 0)
            orderPositions[order] = position;
        else
            position = orderPositions[order];
    }
    int32_t songRow = orderFirstRow[order] + row;
    uint64_t bit = uint64_t(1) << (songRow & 63);
    if (songRow < 0 || songRow >= totalRows)
        return;
    if (visitedRows[songRow >> 6] & bit)
        SongEnded();
    else
        visitedRows[songRow >> 6] |= bit;
}

void ModulePlayer::ProcessRow()
{
    if (module->songLength == 0) {
        SongEnded();
        return;
    }
    int32_t previous = reenterFlag ? -2 : order;
    reenterFlag = 0;
    if (order < 0) {
        order = 0;
        row = -1;
    }
    if (!FindNextRow()) {
        // No order yields a row: the song is over and the tick stays silent.
        SongEnded();
        for (int32_t i = 0; i < channels.Count(); ++i) {
            channels[i].period = -1;
            channels[i].cell = nullptr;
        }
        return;
    }
    if (reenterFlag == 2) {
        previous = -2;
        reenterFlag = 0;
    }
    if (order != previous)
        EnterOrder(previous);
    playedOrder = order;
    playedRow = row;
    jumpFlag = 0;
    globalSlide = 0;
    // Breaks and jumps of earlier channels change the row and order: the
    // row's cells are taken once, before any channel runs its effect.
    const PatternRow& cells = (*module->PatternOfEntry(module->orders[order]))[row];
    for (int32_t i = 0; i < channels.Count(); ++i) {
        channels[i].cell = i < cells.Count() ? &cells[i] : nullptr;
        ChannelRow(i);
    }
    if (jumpFlag && !reenterFlag && row < 0)
        reenterFlag = 1;
}

void ModulePlayer::Advance(int32_t frames)
{
    MutexLock lock(&stateMutex);
    if (frames <= 0 || !module)
        return;
    while (frames > 0) {
        int32_t m = std::min(frames, tickCountdown);
        tickCountdown -= m;
        frames -= m;
        if (tickCountdown == 0) {
            Tick();
            tickCountdown = samplesPerTick;
        }
    }
}

// A player over this player's module at `rate`, set to play from `start`
// (this player's order when negative) and to stop at the song's end.
static RefPtr<ModulePlayer> MakeProbe(ModulePlayer& owner, TrackerModule* module, int32_t rate, int32_t start)
{
    RefPtr<ModulePlayer> probe(new ModulePlayer);
    probe->SetOutputRate(rate);
    if (!probe->SetModule(module))
        return RefPtr<ModulePlayer>();
    if (module) {
        int32_t from = start >= 0 ? start : owner.Order();
        if (from >= 0)
            probe->SetOrder(from, false, false);
    }
    probe->SetStopAtSongEnd(true, 0.0f);
    probe->Play(0.0f);
    probe->StartFadeIn(0.0f, false);
    probe->ResetPosition();
    return probe;
}

float ModulePlayer::GetSongDuration(int32_t start)
{
    RefPtr<ModulePlayer> probe;
    {
        MutexLock lock(&stateMutex);
        probe = MakeProbe(*this, module.Get(), 44100, start);
    }
    if (!probe)
        return 0.0f;
    double t = 0.0;
    if (probe->songEnded)
        return float(t);
    while (t < 86400.0) {
        double before = t;
        probe->Tick();
        if (probe->songEnded)
            return float(before);
        t += double(probe->samplesPerTick) / 44100.0;
    }
    return float(t);
}

bool ModulePlayer::Seek(int32_t start, float seconds)
{
    RefPtr<ModulePlayer> probe;
    {
        MutexLock lock(&stateMutex);
        // Without a module no tick moves song time: the time is never reached.
        if (!module)
            return false;
        probe = MakeProbe(*this, module.Get(), outputRate, start);
    }
    if (!probe)
        return false;
    double t = 0.0;
    do {
        int32_t d0 = probe->samplesPerTick;
        probe->Tick();
        if (probe->songEnded)
            return false;
        int32_t d = probe->samplesPerTick;
        probe->position += d;
        t += double(d) / double(probe->outputRate);
        probe->BeginTick(d0, 0);
        probe->RenderVoices(d0);
    } while (float(t) < seconds);
    MutexLock lock(&stateMutex);
    MutexLock positionLock(&positionMutex);
    CopySongState(*probe);
    return true;
}

void ModulePlayer::CopySongState(const ModulePlayer& from)
{
    channels = from.channels;
    declickLength = from.declickLength;
    outputRate = from.outputRate;
    samplesPerTick = from.samplesPerTick;
    tickCountdown = from.tickCountdown;
    row = from.row;
    order = from.order;
    loopRow = from.loopRow;
    nextRow = from.nextRow;
    playedOrder = from.playedOrder;
    playedRow = from.playedRow;
    tickCounter = from.tickCounter;
    speed = from.speed;
    patternDelay = from.patternDelay;
    tempo = from.tempo;
    globalVolume = from.globalVolume;
    globalSlide = from.globalSlide;
    orderPositions = from.orderPositions;
    visitedRows = from.visitedRows;
    totalRows = from.totalRows;
    orderFirstRow = from.orderFirstRow;
    position = from.position;
    jumpFlag = from.jumpFlag;
    reenterFlag = from.reenterFlag;
    songEnded = from.songEnded;
}
