// ModulePlayer's effect commands at the row and the per-tick effect steps,
// with their parameter memories (in S3M mode memory 0 is shared).
#include "Audio/ModulePlayer.h"

#include "Audio/ModuleTables.h"
#include "Audio/Sample.h"

#include <algorithm>
#include <cstdlib>

using namespace ModuleTables;

// Splits a slide parameter into a signed step per tick. In S3M mode a non-zero low nibble wins and
// slides down, so 0x35 gives -5; otherwise the nibbles are subtracted and 0x35 gives -2.
static int32_t SlideOf(int32_t value, bool s3m)
{
    int32_t x = value >> 4, y = value & 15;
    if (s3m)
        return y ? -y : x;
    return x - y;
}

// Restarts the arpeggio cycle that ChannelTick steps through. A channel with no last note is left
// alone, as there is no base pitch to work from.
static void StartArpeggio(ModulePlayer& player, ModuleChannel& ch, int32_t i)
{
    if (ch.lastNote < 0)
        return;
    ch.arpeggioStep = 0;
    ch.arpeggioPeriod = player.NoteToPeriod(std::clamp<int32_t>(ch.note, 0, 127), i);
    ch.arpeggioBasePeriod = ch.arpeggioPeriod;
}

// Gives the number of ticks between retriggers. S3M counts from 0, so its nibble 0 means every
// tick; elsewhere 0 takes the special path below.
static int32_t RetriggerInterval(int32_t y, bool s3m, uint8_t& counter)
{
    int32_t interval = y + (s3m ? 1 : 0);
    if (interval == 0) {
        // Retriggers once, on the first tick.
        counter = 254;
        return 255;
    }
    return interval;
}

// Carries out the effect of the channel's current cell. Slides, vibrato and the like only store
// speeds and counters here, which ChannelTick then applies tick by tick; jumps, tempo, set volume
// and fine volume steps take effect at once.
void ModulePlayer::ApplyEffect(int32_t i)
{
    ModuleChannel& ch = channels[i];
    const PatternCell* cell = ch.cell;
    if (!cell)
        return;
    bool s3m = ModeS3m();
    int32_t p = cell->parameter;
    int32_t x = p >> 4, y = p & 15;
    int32_t v = 0;
    switch (cell->effect) {
    case 0:
        if (p != 0) {
            ch.memory[0] = uint8_t(p);
            StartArpeggio(*this, ch, i);
        }
        break;
    case 1:
    case 2: {
        // Effect 1 lowers the period, which raises the pitch; effect 2 does the opposite.
        int32_t sign = cell->effect == 1 ? -1 : 1;
        v = Recall(ch, s3m ? 0 : cell->effect, p, false);
        // In S3M mode the top of the range means a single step: 0xF3 moves 12 units once and 0xE3
        // moves 3 units once, while 0x03 moves 12 units on each tick after the first.
        if (s3m && v >= 0xF0)
            ch.finePortamento = int16_t(sign * 4 * (v & 15));
        else if (s3m && v >= 0xE0)
            ch.finePortamento = int16_t(sign * (v & 15));
        else
            ch.portamentoSpeed = int16_t(sign * 4 * v);
        break;
    }
    case 3:
        v = Recall(ch, s3m ? 0 : 3, p, false);
        // Kept in memory 3 in S3M mode too, because effect 5 continues the portamento from there.
        ch.memory[3] = uint8_t(v);
        SetupTonePortamento(i, v);
        break;
    case 4:
        v = Recall(ch, s3m ? 0 : 4, p, true);
        ch.vibratoSpeed = uint8_t(v >> 4);
        ch.vibratoDepth = uint8_t(v & 15);
        ch.vibratoDivisor = 1;
        ch.vibratoFlags |= 2;
        break;
    case 5:
    case 6:
        ch.volumeSlide = int16_t(SlideOf(Recall(ch, s3m ? 0 : 6, p, false), s3m));
        // The parameter belongs to the volume slide alone; the portamento or vibrato goes on with
        // its remembered values.
        if (cell->effect == 5) {
            SetupTonePortamento(i, ch.memory[3]);
        } else {
            ch.vibratoSpeed = ch.memory[4] >> 4;
            ch.vibratoDepth = ch.memory[4] & 15;
            ch.vibratoDivisor = 1;
            ch.vibratoFlags |= 2;
        }
        break;
    case 7:
        v = Recall(ch, s3m ? 0 : 6, p, true);
        ch.tremoloSpeed = uint8_t(v >> 4);
        ch.tremoloDepth = uint8_t(v & 15);
        break;
    case 8:
        // S3M pans run from 0 to 0x80 and are doubled: 0x40 gives 128.
        if (!s3m)
            ch.panning = int16_t(p);
        else
            // Values above 0x80 would pass 255; the voice pan is 8-bit.
            ch.panning = int16_t(p == 0x80 ? 255 : p == 0xA4 ? 128 : std::min((2 * p) | (p >> 7), 255));
        break;
    case 9:
        v = Recall(ch, s3m ? 0 : 5, p, false);
        // The parameter counts blocks of 256 frames: 0x10 starts at frame 4096.
        ch.voiceState.position = uint32_t(v * 256);
        ch.voiceState.positionFraction = 0;
        if (ch.sample >= 0 && ch.sample < module->samples.Count() && module->samples[ch.sample].data) {
            const Sample& data = *module->samples[ch.sample].data;
            // An offset at or beyond the end parks the voice at the end instead of wrapping it.
            // The comparison is 64-bit so that the unsigned position and the signed length compare
            // by value.
            if (int64_t(ch.voiceState.position) >= data.length)
                ch.voiceState.position = uint32_t(std::max(data.length, 0));
            else
                data.WrapPosition(ch.voiceState.position);
        }
        break;
    case 10:
        v = Recall(ch, s3m ? 0 : 6, p, false);
        // The S3M tests depend on their order: 0xF0 and 0x0F are full slides of 15 per tick and
        // would otherwise match the fine forms with amount 0. Of those, 0xF3 lowers by 3 at once
        // and 0x3F raises by 3 at once.
        if (!s3m)
            ch.volumeSlide = int16_t((v >> 4) - (v & 15));
        else if (v == 0xF0)
            ch.volumeSlide = 15;
        else if (v == 0x0F)
            ch.volumeSlide = -15;
        else if ((v >> 4) == 0xF)
            MoveVolume(ch, -(v & 15));
        else if ((v & 15) == 0xF)
            MoveVolume(ch, v >> 4);
        else
            ch.volumeSlide = int16_t((v & 15) ? -(v & 15) : (v >> 4));
        break;
    case 11:
        // Must be compared before order is overwritten; the flag is set only when the jump leads
        // to a different order.
        reenterFlag = order != p;
        order = p;
        row = -1;
        jumpFlag = 1;
        break;
    case 12:
        // Scales 0 .. 64 to 0 .. 255, with larger parameters capped: 32 gives 127.
        ch.volume = int16_t(std::min(p, 64) * 255 / 64);
        break;
    case 13:
        // The nibbles are decimal digits, and the stored row is one short of the target, as with
        // the -1 of effect 11: 0x25 stores 24.
        row = 10 * x + y - 1;
        // If a jump was already taken, its order stands and only the row changes; otherwise the
        // break goes to the next order.
        if (!jumpFlag) {
            ++order;
            jumpFlag = 1;
        }
        break;
    case 14:
        ApplyExtended(i, x, y, uint8_t(p));
        break;
    case 15:
        v = s3m ? (p ? p : ch.memory[11]) : p;
        // Outside S3M mode values below 32 set the speed and the rest the tempo; kPlayMod15 takes
        // every value as speed. S3M sets its speed through effect 28.
        if ((v < 32 && !s3m) || module->playbackMode == kPlayMod15) {
            speed = uint8_t(std::max(v, 1));
        } else {
            tempo = uint8_t(std::max(v, 1));
            // A tick lasts 2.5 / tempo seconds: at 44100 Hz and tempo 125 that is 882 samples. The
            // product is 64-bit to avoid overflow, and the minimum of 1 keeps a tick from being
            // empty.
            samplesPerTick = std::max(1, int32_t(int64_t(outputRate) * 5 / (2 * tempo)));
        }
        ch.memory[11] = uint8_t(p);
        break;
    case 16:
        globalVolume = int16_t(std::min(p, 64) * 255 / 64);
        break;
    case 17:
        v = Recall(ch, 12, p, false);
        globalSlide = int16_t((v >> 4) - (v & 15));
        break;
    case 20:
        // Parameter 0 releases the key now; otherwise ChannelTick counts down on the ticks after
        // the first.
        ch.keyOffCounter = uint8_t(p);
        if (p == 0)
            KeyOff(i);
        break;
    case 21:
        // The position may lie past the last point; StepEnvelope pulls it back to that point's
        // tick as it advances.
        ch.volumeEnvelope.position = p;
        ch.panningEnvelope.position = p;
        break;
    case 25:
        v = Recall(ch, 13, p, false);
        ch.panningSlide = int16_t((v >> 4) - (v & 15));
        break;
    case 27:
        v = s3m ? Recall(ch, 0, p, false) : Recall(ch, 14, p, true);
        ch.memory[14] = uint8_t(v);
        // The high nibble selects the volume change in ApplyRetriggerVolume, the low one the
        // interval.
        ch.retriggerVolume = uint8_t(v >> 4);
        ch.retriggerInterval = uint8_t(RetriggerInterval(v & 15, s3m, ch.retriggerCounter));
        break;
    case 28:
        if (s3m)
            speed = uint8_t(std::max(p, 1));
        break;
    case 29:
        v = Recall(ch, s3m ? 0 : 15, p, true);
        ch.tremorParameter = uint8_t(v);
        // A zero high nibble silences the channel outright and a zero low nibble leaves it
        // sounding; either way the gating in ChannelTick is switched off.
        if ((v >> 4) == 0) {
            ch.volume = 0;
            ch.tremorParameter = 0;
        } else if ((v & 15) == 0) {
            ch.tremorParameter = 0;
        }
        break;
    case 31:
        if (s3m) {
            v = Recall(ch, 0, p, true);
            // The divisor makes the swing a quarter of what effect 4 gives for the same depth.
            ch.vibratoDivisor = 4;
            ch.vibratoSpeed = uint8_t(v >> 4);
            ch.vibratoDepth = uint8_t(v & 15);
            ch.vibratoFlags |= 2;
        }
        break;
    case 33:
        if (x == 1 || x == 2) {
            int32_t memory = x == 1 ? 16 : 17;
            v = y ? y : ch.memory[memory];
            ch.memory[memory] = uint8_t(v);
            // Stored unscaled, so a step is a quarter of the one made by extended commands 1 and
            // 2.
            ch.finePortamento = int16_t(x == 1 ? -v : v);
        }
        break;
    case 127:
        if (s3m) {
            // ChannelTick reads the note offsets from memory 0, the one recalled here.
            v = Recall(ch, 0, p, false);
            if (v != 0)
                StartArpeggio(*this, ch, i);
        }
        break;
    default:
        break;
    }
}

void ModulePlayer::ApplyExtended(int32_t i, int32_t x, int32_t y, uint8_t)
{
    ModuleChannel& ch = channels[i];
    bool s3m = ModeS3m();
    if (s3m) {
        // Translates S3M sub-commands to the numbering of the switch below: S3M 11 becomes 6, the
        // pattern loop. Entries of -1 are ignored.
        static const int8_t kS3mSub[16] = { 0, 3, 5, 4, 7, -1, -1, -1, 8, -1, -1, 6, 12, 13, 14, -1 };
        x = kS3mSub[x];
        if (x < 0)
            return;
    }
    int32_t v = 0;
    switch (x) {
    case 1:
    case 2: {
        int32_t memory = x == 1 ? 7 : 8;
        v = y ? y : ch.memory[memory];
        ch.memory[memory] = uint8_t(v);
        ch.finePortamento = int16_t(x == 1 ? -4 * v : 4 * v);
        break;
    }
    case 3: ch.glissando = y != 0; break;
    case 4: ch.vibratoWaveform = uint8_t(y & 7); break;
    case 6:
        // Parameter 0 marks the loop start; any other value is the number of jumps back. With y =
        // 2 and the counter at -1, the first two passes find 2 and 1 and jump, the third finds 0,
        // resets the counter to -1 and goes on, so the section plays three times.
        if (y == 0) {
            loopRow = row;
            ch.loopStartRow = row;
        } else {
            if (ch.loopCounter < 0)
                ch.loopCounter = y;
            int32_t before = ch.loopCounter--;
            if (before > 0)
                nextRow = ch.loopStartRow >= 0 ? ch.loopStartRow : loopRow;
            else
                ch.loopCounter = -1;
        }
        break;
    case 7: ch.tremoloWaveform = uint8_t(y & 7); break;
    case 8:
        // Spreads 0 .. 15 over 0 .. 255, since 15 * 17 = 255.
        if (s3m)
            ch.panning = int16_t(y * 17);
        break;
    case 9:
        // 16 lies above any nibble effect 27 can store. ChannelTick takes it as the sign to
        // restart the envelopes in XM mode, and its low nibble 0 leaves the volume unchanged.
        ch.retriggerVolume = 16;
        ch.retriggerInterval = uint8_t(RetriggerInterval(y, s3m, ch.retriggerCounter));
        break;
    case 10:
    case 11: {
        int32_t memory = x == 10 ? 9 : 10;
        v = y ? y : ch.memory[memory];
        ch.memory[memory] = uint8_t(v);
        MoveVolume(ch, x == 10 ? v : -v);
        break;
    }
    case 12:
        // A cut at 0 acts at once; other values are counted down by ChannelTick on the ticks after
        // the first.
        if (y == 0)
            ch.volume = 0;
        ch.noteCut = int16_t(y);
        break;
    case 13: ch.noteDelay = int16_t(y); break;
    case 14: patternDelay = uint8_t(y); break;
    default: break;
    }
}

// Takes the envelope's value at the current position and then advances the position by one tick,
// so the value belongs to the tick being played. An envelope without points yields 0.
void ModulePlayer::StepEnvelope(const ModuleEnvelope& envelope, ModuleEnvelopeState& state)
{
    int32_t count = envelope.points.Count();
    if (count == 0) {
        state.value = 0;
        return;
    }
    bool sustained = (envelope.flags & kEnvelopeSustain) && envelope.sustain >= 0 && envelope.sustain < count;
    int32_t sustainTick = sustained ? envelope.points[envelope.sustain].tick : 65535;
    state.value = envelope.ValueAt(state.position);
    // Holds the position at the sustain point until the state becomes 2, the state in which
    // ChannelTick also fades the channel out.
    if (state.state != 2 && state.position == sustainTick)
        return;
    ++state.position;
    if ((envelope.flags & kEnvelopeLoop) && envelope.loopEnd < count && envelope.loopStart >= 0
        && state.position >= envelope.points[envelope.loopEnd].tick)
        state.position = envelope.points[envelope.loopStart].tick;
    state.position = std::min<int32_t>(state.position, envelope.points[count - 1].tick);
}


// Advances one channel by one tick. A delayed note or retrigger comes first, so that the pitch,
// volume and envelope steps below already work on the new note.
void ModulePlayer::ChannelTick(int32_t i)
{
    ModuleChannel& ch = channels[i];
    bool validInstrument = ch.instrument >= 0 && ch.instrument < module->instruments.Count();
    if (ch.noteDelay >= 0) {
        // Tested before the decrement, so a delay of 2 triggers on the third call and a delay of 0
        // on the first; -1 means none is pending.
        if (ch.noteDelay-- == 0) {
            TriggerNote(i, true);
            ch.noteDelay = -1;
        }
    }
    if (ch.retriggerInterval != 0 && ++ch.retriggerCounter >= ch.retriggerInterval) {
        Retrigger(i, ch.note);
        if (ModeXm() && ch.retriggerVolume >= 16 && validInstrument)
            ResetEnvelopes(i, ch.instrument);
        ApplyRetriggerVolume(ch, ch.retriggerVolume & 15);
        ch.retriggerCounter = 0;
    }
    if (ch.lastNote >= 0 && ch.arpeggioStep >= 0) {
        int32_t s = ch.arpeggioStep;
        bool hold = false;
        if (ModeXm() && tickCounter > 15) {
            s = 1;
            hold = !FirstTick();
        }
        if (!hold) {
            // Shift 8 stands for the plain note. With memory 0x47 the cycle adds 0, 4, 7 in the
            // first table and 0, 7, 4 in the XM one.
            static const int32_t kShiftsMod[3] = { 8, 4, 0 };
            static const int32_t kShiftsXm[3] = { 8, 0, 4 };
            int32_t shift = ModeXm() ? kShiftsXm[s] : kShiftsMod[s];
            int32_t offset = shift == 8 ? 0 : (ch.memory[0] >> shift) & 15;
            // SetNote writes the channel's period. The result moves to arpeggioPeriod and the old
            // period comes back, so that portamento continues from the unshifted pitch.
            int32_t saved = ch.period;
            SetNote(i, std::min(ch.note + offset, 127));
            ch.arpeggioPeriod = ch.period;
            ch.period = saved;
        }
        ch.arpeggioStep = int8_t((s + 1) % 3);
    }
    if (ch.period >= 0) {
        if (ch.portamentoSpeed != 0 && !FirstTick()) {
            // A remaining distance no larger than one step lands exactly on the target: period
            // 400, target 410 and speed 12 end at 410. Clearing the speed makes the addition below
            // add nothing.
            if (ch.portamentoTarget >= 0 && abs(ch.portamentoTarget - ch.period) <= abs(ch.portamentoSpeed)) {
                ch.period = ch.portamentoTarget;
                ch.portamentoTarget = -1;
                ch.portamentoSpeed = 0;
            }
            ch.period += ch.portamentoSpeed;
            ClampPeriod(ch.period);
        }
        // Applied on whichever tick comes next, the first included, and then cleared, so it moves
        // the period exactly once.
        if (ch.finePortamento != 0) {
            ch.period += ch.finePortamento;
            ClampPeriod(ch.period);
            ch.finePortamento = 0;
        }
    }
    // Rebuilt on every tick and kept apart from the period, so vibrato never shifts the base pitch
    // for good.
    ch.vibratoOffset = 0;
    int32_t wave = VibratoWave[ch.vibratoWaveform & 3][ch.vibratoPosition & 63];
    if (ch.vibratoFlags & 1)
        ch.vibratoOffset = wave * ch.vibratoDepth / 32;
    if (ch.vibratoFlags & 2)
        ch.vibratoOffset = wave * ch.vibratoDepth / (ch.vibratoDivisor * 32);
    // The position wraps at 256, a multiple of the 64 table steps, so the wave continues without a
    // jump.
    for (int32_t flag = 1; flag <= 2; flag <<= 1)
        if ((ch.vibratoFlags & flag) && !FirstTick())
            ch.vibratoPosition = uint8_t(ch.vibratoPosition + ch.vibratoSpeed);
    if (validInstrument && module->instruments[ch.instrument].vibratoDepth != 0) {
        const ModuleInstrument& inst = module->instruments[ch.instrument];
        // A sweep of 0 means full depth at once; -1 then keeps this block from running again.
        if (ch.autoVibratoSweep == 0) {
            ch.autoVibratoDepth = inst.vibratoDepth * 256;
            ch.autoVibratoStep = 0;
            ch.autoVibratoSweep = -1;
        }
        ch.vibratoOffset -= AutoVibratoWave[inst.vibratoType & 3][ch.autoVibratoPosition] * ch.autoVibratoDepth / 32768;
        ch.autoVibratoPosition = uint8_t(ch.autoVibratoPosition + inst.vibratoRate);
        // The depth grows by one step per tick while the sweep counts down. It stops at 1, because
        // 0 would select full depth above.
        if (ch.autoVibratoSweep > 1) {
            --ch.autoVibratoSweep;
            ch.autoVibratoDepth += ch.autoVibratoStep;
        }
    }
    // With 6 ticks per row a slide normally moves 5 times; fastVolumeSlides adds the first tick
    // and makes it 6.
    if (ch.volumeSlide != 0 && (!FirstTick() || module->fastVolumeSlides))
        MoveVolume(ch, ch.volumeSlide);
    if (ch.panningSlide != 0 && !FirstTick())
        ch.panning = int16_t(std::clamp(ch.panning + ch.panningSlide, 0, 255));
    if (ch.tremoloSpeed != 0) {
        ch.tremoloOffset = int16_t(VibratoWave[ch.tremoloWaveform & 3][ch.tremoloPosition & 63] * ch.tremoloDepth / 32);
        if (!FirstTick())
            ch.tremoloPosition = uint8_t(ch.tremoloPosition + ch.tremoloSpeed);
    }
    if (!FirstTick()) {
        if (ch.noteCut != 0 && --ch.noteCut == 0)
            ch.volume = 0;
        if (ch.keyOffCounter != 0 && --ch.keyOffCounter == 0)
            KeyOff(i);
    }
    if (ch.tremorParameter != 0) {
        int32_t x = ch.tremorParameter >> 4, y = ch.tremorParameter & 15;
        ch.tremorGate = (ch.tremorCounter % (x + y + 2)) <= x + 1;
        ++ch.tremorCounter;
    } else {
        ch.tremorGate = 1;
    }
    if (validInstrument && (ch.volumeEnvelope.state || ch.panningEnvelope.state)) {
        const ModuleInstrument& inst = module->instruments[ch.instrument];
        // The fade-out runs only in state 2, drops by twice the instrument's value per tick and
        // stops at 0.
        if (ch.volumeEnvelope.state == 2)
            ch.fadeOutVolume = std::max(0, ch.fadeOutVolume - 2 * inst.fadeOut);
        if (ch.volumeEnvelope.state)
            StepEnvelope(inst.volumeEnvelope, ch.volumeEnvelope);
        if (ch.panningEnvelope.state)
            StepEnvelope(inst.panningEnvelope, ch.panningEnvelope);
    }
}

// Changes the volume after a retrigger. Codes 1 to 5 lower it by 1, 2, 4, 8 or 16 steps and 9 to
// 13 raise it by the same amounts. Codes 6, 7, 14 and 15 scale it by 2/3, 1/2, 3/2 and 2, the last
// two capped at 255: 100 becomes 66, 50, 150 or 200. Codes 0 and 8 leave it unchanged.
void ModulePlayer::ApplyRetriggerVolume(ModuleChannel& ch, int32_t c)
{
    if (c >= 1 && c <= 5)
        MoveVolume(ch, -(1 << (c - 1)));
    else if (c == 6)
        ch.volume = int16_t(2 * ch.volume / 3);
    else if (c == 7)
        ch.volume = int16_t(ch.volume / 2);
    else if (c >= 9 && c <= 13)
        MoveVolume(ch, 1 << (c - 9));
    else if (c == 14)
        ch.volume = int16_t(std::min(3 * ch.volume / 2, 255));
    else if (c == 15)
        ch.volume = int16_t(std::min(2 * ch.volume, 255));
}
