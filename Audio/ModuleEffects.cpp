// ModulePlayer's channel-level work: what a row's cell does to a channel
// (note, instrument, volume command, effect) and what every tick does
// (delays, retrigger, arpeggio, portamento, vibrato, auto-vibrato, slides,
// tremolo, cuts, tremor, envelopes). MOD, S3M and XM share one
// implementation; the module's playback mode selects their differences.
// Runs with the state mutex held.
#include "Audio/ModulePlayer.h"

#include "Audio/ModuleTables.h"
#include "Audio/Sample.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

using namespace ModuleTables;

// Read in place of a channel's cell while ch.cell is null, as it is after Reset, so the row code
// needs no null checks of its own.
static const PatternCell kEmptyCell;

void ModuleChannel::Reset()
{
    // Clears every byte, the effect memories and the cell pointer included, so the struct must
    // hold plain data only. Afterwards -1 marks "none" where 0 would be a real value, such as note
    // 0 or sample 0.
    memset(this, 0, sizeof(*this));
    period = -1;
    arpeggioPeriod = -1;
    arpeggioBasePeriod = -1;
    portamentoTarget = -1;
    instrument = -1;
    lastInstrument = -1;
    sample = -1;
    panning = 128;
    note = -1;
    lastNote = -1;
    portamentoNote = -1;
    noteDelay = -1;
    volumeEnvelope.value = -1;
    panningEnvelope.value = -1;
    fadeOutVolume = 65536;
    loopCounter = -1;
    loopStartRow = -1;
    autoVibratoSweep = -1;
    arpeggioStep = -1;
    vibratoDivisor = 1;
    tremorGate = 1;
}

// A parameter of 0 recalls the memory (per nibble for nibble memories);
// the result is stored back.
int32_t ModulePlayer::Recall(ModuleChannel& ch, int32_t memory, int32_t value, bool nibble)
{
    uint8_t stored = ch.memory[memory];
    if (nibble) {
        // With 0x48 stored, a nibble recall of 0x06 gives 0x46, while a plain recall gives 0x06.
        int32_t high = (value >> 4) ? (value >> 4) : (stored >> 4);
        int32_t low = (value & 15) ? (value & 15) : (stored & 15);
        value = (high << 4) | low;
    } else if (value == 0) {
        value = stored;
    }
    ch.memory[memory] = uint8_t(value);
    return value;
}

// Volume change in the formats' 0..64 steps.
void ModulePlayer::MoveVolume(ModuleChannel& ch, int32_t steps)
{
    // The 63 makes the way back from 0..255 exact: 32 steps are stored as 127, and (127 * 64 + 63)
    // / 255 is 32 again, where plain division would give 31.
    int32_t s = (ch.volume * 64 + 63) / 255 + steps;
    ch.volume = int16_t(std::clamp(s, 0, 64) * 255 / 64);
}

void ModulePlayer::ClampPeriod(int32_t& period) const
{
    period = module->amigaPeriods ? std::clamp(period, 27, 8191) : std::clamp(period, 0, 7744);
}

// The caller must have checked ch.instrument. The note map gives a slot in the instrument, whose
// list holds indices into module->samples; a slot past that list leaves -1, no sample.
void ModulePlayer::ChooseSample(ModuleChannel& ch)
{
    const ModuleInstrument& inst = module->instruments[ch.instrument];
    if (ch.note < 0 || ch.note > 127) {
        ch.sample = 0;
        return;
    }
    int32_t slot = inst.noteMap[ch.note];
    ch.sample = slot < inst.samples.Count() ? inst.samples[slot] : -1;
}

// Needed where the sample may change while the position is kept, since the old position can lie
// past the end of the new data.
void ModulePlayer::BringInsideSample(ModuleChannel& ch)
{
    if (ch.sample < 0 || ch.sample >= module->samples.Count() || !module->samples[ch.sample].data)
        return;
    module->samples[ch.sample].data->WrapPosition(ch.voiceState.position);
}

// An envelope's state is 0 when off, 1 while running and 2 once KeyOff has released it. The
// fade-out is refilled only when the volume envelope is on.
void ModulePlayer::ResetEnvelopes(int32_t i, int32_t instrument)
{
    ModuleChannel& ch = channels[i];
    ch.volumeEnvelope = ModuleEnvelopeState{ 0, -1, 0 };
    ch.panningEnvelope = ModuleEnvelopeState{ 0, -1, 0 };
    if (instrument < 0 || instrument >= module->instruments.Count())
        return;
    const ModuleInstrument& inst = module->instruments[instrument];
    if (inst.volumeEnvelope.flags & kEnvelopeOn) {
        ch.volumeEnvelope.state = 1;
        ch.fadeOutVolume = 65536;
    }
    if (inst.panningEnvelope.flags & kEnvelopeOn)
        ch.panningEnvelope.state = 1;
}

// Loads the defaults of the sample that belongs to ch.note, so ch.note must be right before the
// call. The period is left alone.
void ModulePlayer::SetInstrument(int32_t i, int32_t m)
{
    ModuleChannel& ch = channels[i];
    ch.instrument = m;
    if (m < 0 || m >= module->instruments.Count()) {
        if (!ModeS3m() && !ModeXm())
            ch.volume = 0;
        return;
    }
    const ModuleInstrument& inst = module->instruments[m];
    ChooseSample(ch);
    const ModuleSample* record = ch.sample >= 0 && ch.sample < module->samples.Count() ? &module->samples[ch.sample] : nullptr;
    if (record) {
        ch.volume = record->volume;
        if (record->panning != -1)
            ch.panning = record->panning;
    }
    if (!(ch.vibratoWaveform & 4))
        ch.vibratoPosition = 0;
    ch.tremorCounter = 0;
    ch.autoVibratoPosition = 0;
    ch.autoVibratoDepth = 0;
    if (inst.vibratoDepth != 0) {
        // The depth, scaled by 256, is split over the sweep: depth 8 with sweep 15 gives steps of
        // 128. Adding 1 keeps a sweep of 0 from dividing by zero.
        ch.autoVibratoStep = inst.vibratoDepth * 256 / (inst.vibratoSweep + 1);
        ch.autoVibratoSweep = inst.vibratoSweep;
    } else {
        ch.autoVibratoSweep = -1;
    }
    ResetEnvelopes(i, m);
    if (record)
        ch.finetune = record->finetune;
    if (ch.sample > 0)
        BringInsideSample(ch);
}

// A running volume envelope is released and the channel sounds on; without one it is silenced at
// once. A second key-off finds state 2 and changes nothing.
void ModulePlayer::KeyOff(int32_t i)
{
    ModuleChannel& ch = channels[i];
    if (ch.panningEnvelope.state == 1)
        ch.panningEnvelope.state = 2;
    if (ch.volumeEnvelope.state == 1)
        ch.volumeEnvelope.state = 2;
    if (ch.volumeEnvelope.state != 2)
        ch.volume = 0;
}

// Leaves the playing position running; Retrigger and TriggerNote move it to the start themselves.
// The sample is picked by ch.note, not by n.
void ModulePlayer::SetNote(int32_t i, int32_t n)
{
    if (n == kNoteOff) {
        KeyOff(i);
        return;
    }
    ModuleChannel& ch = channels[i];
    if (ch.instrument >= 0 && ch.instrument < module->instruments.Count())
        ChooseSample(ch);
    ch.period = NoteToPeriod(std::clamp(n, 0, 127), i);
    BringInsideSample(ch);
}

void ModulePlayer::Retrigger(int32_t i, int32_t n)
{
    SetNote(i, n);
    if (n != kNoteOff) {
        channels[i].voiceState.position = 0;
        channels[i].voiceState.positionFraction = 0;
    }
}

// The speed carries the direction: from period 1000 to a target of 800 with s = 16 it is -64.
// ChannelRow clears target and speed on each row, but portamentoNote survives, so a later XM row
// can go on sliding without naming a note.
void ModulePlayer::SetupTonePortamento(int32_t i, int32_t s)
{
    ModuleChannel& ch = channels[i];
    if (ch.note < 0 || ch.note == kNoteOff)
        return;
    ch.portamentoNote = ch.note;
    ch.portamentoTarget = NoteToPeriod(ch.note, i);
    int32_t direction = ch.portamentoTarget > ch.period ? 1 : ch.portamentoTarget < ch.period ? -1 : 0;
    ch.portamentoSpeed = int16_t(direction * s * 4);
}

// The order is fixed: instrument defaults, then pitch and position, then the volume command, which
// can thus override the sample's own volume. With tone portamento the voice is not restarted.
void ModulePlayer::TriggerNote(int32_t i, bool delayed)
{
    ModuleChannel& ch = channels[i];
    const PatternCell& cell = ch.cell ? *ch.cell : kEmptyCell;
    if (cell.instrument != 0)
        ch.lastInstrument = cell.instrument - 1;
    bool tp = cell.HasTonePortamento();
    int16_t oldNote = ch.note;
    if (cell.note <= 253)
        ch.note = cell.note;
    else if (cell.note == kNoteNone && ModeXm() && tp && ch.portamentoNote >= 0)
        ch.note = ch.portamentoNote;
    if (cell.instrument != 0 && !(ModeXm() && cell.note == kNoteOff)) {
        // In XM an instrument number without a new note, or with tone portamento, reloads the
        // current instrument's defaults instead of switching to the new one.
        bool reapply = ModeXm() && (cell.note > 253 || tp);
        int32_t m = reapply ? ch.instrument : ch.lastInstrument;
        int16_t note = ch.note;
        // The sample must fit the note still sounding, not the one being slid to, so the old note
        // is put back while SetInstrument runs.
        if (tp)
            ch.note = oldNote;
        SetInstrument(i, m);
        ch.note = note;
    }
    if (cell.note != kNoteNone && !tp) {
        // A delayed key-off plays the channel's current note again instead of releasing it.
        int32_t h = (delayed && cell.note == kNoteOff) ? ch.note : cell.note;
        SetNote(i, h);
        if (h != kNoteOff) {
            ch.voiceState.position = 0;
            ch.voiceState.positionFraction = 0;
            ch.note = int16_t(h);
            ch.lastNote = int16_t(h);
            // ChannelRow has set the step to -1 before its own call, so this restarts an arpeggio
            // only for a trigger that comes later in the row.
            if (ch.arpeggioStep >= 0)
                ch.arpeggioStep = 0;
        }
    }
    ApplyVolumeCommand(i);
}

void ModulePlayer::ApplyVolumeCommand(int32_t i)
{
    ModuleChannel& ch = channels[i];
    const PatternCell& cell = ch.cell ? *ch.cell : kEmptyCell;
    int32_t v = cell.volume;
    int32_t y = v & 15;
    switch (v >> 4) {
    case 0x0: break;
    case 0x1: case 0x2: case 0x3: case 0x4: case 0x5: ch.volume = int16_t((v - 16) * 255 / 64); break;
    case 0x6: ch.volumeSlide = int16_t(-y); break;
    case 0x7: ch.volumeSlide = int16_t(y); break;
    case 0x8: MoveVolume(ch, -y); break;
    case 0x9: MoveVolume(ch, y); break;
    case 0xA:
        if (y)
            ch.memory[4] = uint8_t((ch.memory[4] & 0x0F) | (y << 4));
        break;
    // Shares memory[4] with command 0xA, speed in the high nibble and depth in the low: with 0x48
    // stored, 0xB6 leaves 0x46, so speed 4 and depth 6.
    case 0xB:
        if (y)
            ch.memory[4] = uint8_t((ch.memory[4] & 0xF0) | y);
        ch.vibratoSpeed = ch.memory[4] >> 4;
        ch.vibratoDepth = ch.memory[4] & 15;
        ch.vibratoFlags |= 1;
        break;
    case 0xC: ch.panning = int16_t(y * 17); break;
    case 0xD: ch.panningSlide = int16_t(-y); break;
    case 0xE: ch.panningSlide = int16_t(y); break;
    case 0xF: SetupTonePortamento(i, y * 16); break;
    }
}

// Clears what lasts for one row only; volume, period and the effect memories carry over. The
// effect is applied after the volume command, except for a delayed note, whose whole trigger is
// left for later.
void ModulePlayer::ChannelRow(int32_t i)
{
    ModuleChannel& ch = channels[i];
    const PatternCell& cell = ch.cell ? *ch.cell : kEmptyCell;
    ch.arpeggioStep = -1;
    ch.arpeggioPeriod = -1;
    ch.tremoloOffset = 0;
    ch.vibratoOffset = 0;
    ch.portamentoTarget = -1;
    ch.portamentoSpeed = 0;
    ch.finePortamento = 0;
    ch.volumeSlide = 0;
    ch.panningSlide = 0;
    ch.vibratoSpeed = 0;
    ch.vibratoDepth = 0;
    ch.vibratoFlags = 0;
    ch.tremoloSpeed = 0;
    ch.tremoloDepth = 0;
    ch.noteCut = 0;
    ch.noteDelay = -1;
    ch.retriggerVolume = 0;
    ch.retriggerInterval = 0;
    ch.retriggerCounter = 0;
    ch.keyOffCounter = 0;
    int32_t high = cell.parameter >> 4, low = cell.parameter & 15;
    bool delayed = cell.effect == 14 && high == 0xD && (low != 0 || ModeS3m());
    // The nibble is signed in MOD and S3M, so 7 gives 112 and 8 gives -128. XM centres it on 8
    // instead: 0 gives -128, 8 gives 0 and 15 gives 112.
    if (cell.effect == 14 && high == 5)
        ch.finetune = int8_t(uint8_t(ModeXm() ? (low ^ 8) * 16 : low * 16));
    if (ModeS3m() && cell.parameter != 0)
        ch.memory[0] = cell.parameter;
    if (!delayed)
        TriggerNote(i, false);
    ch.arpeggioPeriod = -1;
    ApplyEffect(i);
}
