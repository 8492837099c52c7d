// The XM loader: a 336-byte header, packed patterns, instruments with
// envelopes and auto-vibrato, and delta-coded 8- or 16-bit samples, all
// little-endian. Read strictly in file order.
#include "Audio/ModuleLoader.h"

#include "Audio/TrackerModule.h"
#include "Core/Base/ByteOrder.h"
#include "Core/IO/Stream.h"

#include <algorithm>
#include <cstring>

namespace {

// The instrument fields that follow the sample count when it is not 0.
struct XmInstrumentExtra {
    uint8_t sampleHeaderSize[4];
    uint8_t noteSamples[96];
    uint8_t volumePoints[48];
    uint8_t panningPoints[48];
    uint8_t volumeCount;
    uint8_t panningCount;
    uint8_t volumeSustain;
    uint8_t volumeLoopStart;
    uint8_t volumeLoopEnd;
    uint8_t panningSustain;
    uint8_t panningLoopStart;
    uint8_t panningLoopEnd;
    uint8_t volumeFlags;
    uint8_t panningFlags;
    uint8_t vibratoType;
    uint8_t vibratoSweep;
    uint8_t vibratoDepth;
    uint8_t vibratoRate;
    uint8_t fadeOut[2];
};
static_assert(sizeof(XmInstrumentExtra) == 212, "XM instrument extra is 212 bytes");

// Length and loop fields are in bytes even for 16-bit samples; ReadXmSampleData turns them into
// frames.
struct XmSampleHeader {
    uint8_t length[4];
    uint8_t loopStart[4];
    uint8_t loopLength[4];
    uint8_t volume;
    int8_t finetune;
    uint8_t type;
    uint8_t panning;
    int8_t relativeNote;
    uint8_t reserved;
    uint8_t name[22];
};
static_assert(sizeof(XmSampleHeader) == 40, "XM sample header is 40 bytes");

String FieldName(const uint8_t* bytes, int32_t size)
{
    return String::StringFromChars(reinterpret_cast<const char*>(bytes),
                                   int32_t(strnlen(reinterpret_cast<const char*>(bytes), size_t(size))));
}

bool ReadXmHeader(Stream& stream, TrackerModule& module, uint8_t* head)
{
    if (!stream.ReadExact(head, 336))
        return false;
    int32_t channels = LoadU16(head + 68);
    if (memcmp(head, "Extended Module: ", 17) != 0 || head[37] != 0x1A || channels < 1 || channels > 32)
        return false;
    int32_t speed = LoadU16(head + 76), tempo = LoadU16(head + 78);
    module.initialSpeed = uint8_t(speed ? speed : 6);
    module.initialTempo = uint8_t(tempo ? tempo : 125);
    module.songLength = LoadU16(head + 64);
    int32_t restart = LoadU16(head + 66);
    // A restart position at or beyond the song's end falls back to the first order.
    module.restartOrder = restart < module.songLength ? restart : 0;
    module.channelCount = channels;
    module.name = FieldName(head + 17, 20);
    module.trackerName = FieldName(head + 38, 20);
    for (int32_t i = 0; i < 256; ++i)
        module.orders.Add(head[80 + i]);
    // The size field at 60 counts from itself, and 336 - 60 = 276 of those bytes are already read.
    // Whatever a larger header adds is skipped to reach the patterns.
    return stream.Skip(int64_t(LoadU32(head + 60)) - 276);
}

// Cells come row by row, channel by channel. Running out of data ends the unpacking and leaves the
// rest blank, including a cell whose fields were cut off, since a cell is written once its fields
// are complete.
void UnpackXmPattern(const uint8_t* data, int32_t size, Pattern& pattern, int32_t channels)
{
    int32_t at = 0;
    for (int32_t r = 0; r < pattern.Count(); ++r) {
        for (int32_t c = 0; c < channels; ++c) {
            if (at >= size)
                return;
            uint8_t mask = 0x1F;
            // A byte with the top bit set is a mask of the fields that follow: 0x83 announces note
            // and instrument alone. Without that bit the byte is not consumed here; it is the note
            // itself, and the other four fields follow it.
            if (data[at] & 0x80)
                mask = data[at++] & 0x1F;
            uint8_t fields[5] = { 0, 0, 0, 0, 0 };
            for (int32_t f = 0; f < 5; ++f) {
                if (!(mask & (1 << f)))
                    continue;
                if (at >= size)
                    return;
                fields[f] = data[at++];
            }
            PatternCell& cell = pattern[r][c];
            uint8_t n = fields[0];
            // File notes 1..96 become 0..95 and 97 becomes note off; 0 and values above 97 mean no
            // note.
            cell.note = (n >= 1 && n <= 96) ? uint8_t(n - 1) : n == 97 ? kNoteOff : kNoteNone;
            cell.instrument = fields[1];
            cell.volume = fields[2];
            cell.effect = fields[3];
            cell.parameter = fields[4];
        }
    }
}

bool ReadXmPatterns(Stream& stream, TrackerModule& module, int32_t count)
{
    int64_t cellBytes = 0;
    for (int32_t p = 0; p < count; ++p) {
        // The reference holds for the whole turn because module.patterns does not grow again until
        // the next one.
        Pattern& pattern = module.patterns[module.patterns.Add(Pattern())];
        uint8_t length[4], packing, rows[2], packed[2];
        if (!stream.ReadExact(length, 4) || !stream.ReadExact(&packing, 1) || packing != 0
            || !stream.ReadExact(rows, 2) || !stream.ReadExact(packed, 2))
            return false;
        // The header length counts the 9 bytes just read (4 + 1 + 2 + 2), so a length of 9 skips
        // nothing.
        if (!stream.Skip(int64_t(LoadU32(length)) - 9))
            return false;
        int32_t rowCount = LoadU16(rows), packedSize = LoadU16(packed);
        // Checked before the rows are allocated. cellBytes is declared outside the loop, so it
        // carries over from pattern to pattern.
        if (!ModuleLoader::PatternBudget(cellBytes, rowCount, module.channelCount))
            return false;
        ResizePattern(pattern, rowCount, module.channelCount);
        Array<uint8_t> data;
        data.Resize(packedSize);
        if (!stream.ReadExact(data.Data(), packedSize))
            return false;
        UnpackXmPattern(data.Data(), packedSize, pattern, module.channelCount);
        // The first 64-row pattern without data doubles as the empty one, which saves appending a
        // blank after the loop. p is its index because one pattern is added per turn.
        if (packedSize == 0 && rowCount == 64 && module.emptyPattern < 0)
            module.emptyPattern = p;
    }
    if (module.emptyPattern < 0) {
        Pattern empty;
        ResizePattern(empty, 64, module.channelCount);
        module.emptyPattern = module.patterns.Add(empty);
    }
    return true;
}

void SetEnvelope(ModuleEnvelope& envelope, const uint8_t* points, int32_t count, uint8_t sustain, uint8_t loopStart,
                 uint8_t loopEnd, uint8_t flags)
{
    // The count is a raw file byte, so it is cut to kMaxPoints before it steers the loop and the
    // index limits below.
    count = std::min(count, ModuleEnvelope::kMaxPoints);
    envelope.points.Clear();
    for (int32_t i = 0; i < count; ++i) {
        EnvelopePoint point{ LoadU16(points + 4 * i), int16_t(LoadU16(points + 4 * i + 2)) };
        int32_t at = envelope.points.Add(point);
        // An insertion sort by tick: with 0 and 20 stored, a point at 10 is added last, moves 20
        // up and lands between them. Points on the same tick keep their file order.
        while (at > 0 && envelope.points[at - 1].tick > point.tick) {
            envelope.points[at] = envelope.points[at - 1];
            --at;
        }
        envelope.points[at] = point;
    }
    // An index beyond the points is cut to count: with 4 points, a stored sustain of 9 becomes 4.
    envelope.sustain = int16_t(std::min<int32_t>(sustain, count));
    envelope.loopStart = int16_t(std::min<int32_t>(loopStart, count));
    envelope.loopEnd = int16_t(std::min<int32_t>(loopEnd, count));
    envelope.flags = flags;
    envelope.Prepare();
}

void ApplyInstrumentExtra(const XmInstrumentExtra& x, ModuleInstrument& instrument)
{
    memcpy(instrument.noteMap, x.noteSamples, 96);
    SetEnvelope(instrument.volumeEnvelope, x.volumePoints, x.volumeCount, x.volumeSustain, x.volumeLoopStart,
                x.volumeLoopEnd, x.volumeFlags);
    SetEnvelope(instrument.panningEnvelope, x.panningPoints, x.panningCount, x.panningSustain, x.panningLoopStart,
                x.panningLoopEnd, x.panningFlags);
    instrument.vibratoType = x.vibratoType & 3;
    instrument.vibratoDepth = std::min<int16_t>(x.vibratoDepth, 15);
    instrument.vibratoSweep = x.vibratoSweep;
    instrument.vibratoRate = std::min<int16_t>(x.vibratoRate, 64);
    // The limit is applied while the value is still 32 bits wide, so a large 16-bit file value
    // cannot turn negative in the cast.
    instrument.fadeOut = int16_t(std::min<int32_t>(LoadU16(x.fadeOut), 4095));
}

// The file stores differences between neighbouring values, so a running sum restores them in
// place. The sum wraps at the sample width: bytes 10, 250, 5 become 10, 4, 9. For 16-bit data an
// odd last byte is left alone.
void UndoDelta(Array<uint8_t>& bytes, bool wide)
{
    if (wide) {
        uint16_t sum = 0;
        for (int32_t i = 0; i + 1 < bytes.Count(); i += 2) {
            sum = uint16_t(sum + LoadU16(bytes.Data() + i));
            StoreU16(bytes.Data() + i, sum);
        }
    } else {
        uint8_t sum = 0;
        for (int32_t i = 0; i < bytes.Count(); ++i) {
            sum = uint8_t(sum + bytes[i]);
            bytes[i] = sum;
        }
    }
}

bool ReadXmSampleData(Stream& stream, const XmSampleHeader& h, ModuleSample& record)
{
    Array<uint8_t> bytes;
    if (!ModuleLoader::ReadSampleBytes(stream, LoadU32(h.length), false, bytes))
        return false;
    bool wide = (h.type & 0x10) != 0;
    int32_t shift = wide ? 1 : 0;
    // Must come before SetData, which would otherwise receive differences instead of sample
    // values.
    UndoDelta(bytes, wide);
    record.finetune = h.finetune;
    record.volume = uint8_t(std::min<int32_t>(h.volume, 64) * 255 / 64);
    record.panning = h.panning;
    record.relativeNote = h.relativeNote;
    SampleDesc desc;
    desc.format = wide ? SampleBits16 : SampleBits8;
    desc.length = int32_t(LoadU32(h.length) >> shift);
    desc.loopStart = LoadU32(h.loopStart) >> shift;
    // The file gives a loop length, not an end. For 16-bit data, start 200 and length 600 in bytes
    // become frames 100 and 300, so the loop ends at 400.
    desc.loopEnd = int32_t(desc.loopStart + (LoadU32(h.loopLength) >> shift));
    // Bit 2 wins over bit 1, so a type with both set loops ping-pong.
    desc.loopMode = (h.type & 2) ? SampleLoopPingPong : (h.type & 1) ? SampleLoopForward : SampleLoopNone;
    record.data = RefPtr<Sample>(new Sample(true));
    return record.data->SetData(desc, bytes.Data(), bytes.Count(), 1, true) && record.data->Prepare(0);
}

// Two passes, because the file puts the instrument's sample headers together and the sample data
// after them in the same order. A header size above 40 is honoured by skipping the excess. One
// failed sample fails the whole load.
bool ReadXmSamples(Stream& stream, TrackerModule& module, ModuleInstrument& instrument, int32_t count,
                   int64_t headerSize)
{
    Array<XmSampleHeader> headers;
    for (int32_t s = 0; s < count; ++s) {
        XmSampleHeader h;
        if (!stream.ReadExact(&h, 40) || !stream.Skip(headerSize - 40))
            return false;
        headers.Add(h);
        ModuleSample record;
        record.name = FieldName(h.name, 22);
        instrument.samples.Add(uint16_t(module.samples.Add(record)));
    }
    for (int32_t s = 0; s < count; ++s)
        if (!ReadXmSampleData(stream, headers[s], module.samples[instrument.samples[s]]))
            return false;
    return true;
}

// One instrument; `ended` when the file has no more instruments.
bool ReadXmInstrument(Stream& stream, TrackerModule& module, bool& ended)
{
    int64_t start = stream.Tell();
    ModuleInstrument& instrument = module.instruments[module.instruments.Add(ModuleInstrument())];
    uint8_t sizeBytes[4];
    int32_t got = 0;
    // Fewer than four bytes left counts as the end of the file, not as an error; the instrument
    // just added stays blank.
    if (!stream.Read(sizeBytes, 4, got) || got < 4) {
        ended = true;
        return true;
    }
    int64_t headerSize = LoadU32(sizeBytes);
    uint8_t name[22], type, countBytes[2];
    if (!stream.ReadExact(name, 22) || !stream.ReadExact(&type, 1) || !stream.ReadExact(countBytes, 2))
        return false;
    instrument.name = FieldName(name, 22);
    int32_t count = LoadU16(countBytes);
    int64_t sampleHeaderSize = 0;
    if (count == 0) {
        // An instrument without samples points at sample 0, the blank one LoadXm adds before
        // reading instruments.
        instrument.samples.Add(0);
        // 29 bytes are read so far: 4 + 22 + 1 + 2.
        if (!stream.Skip(headerSize - 29))
            return false;
    } else {
        XmInstrumentExtra extra;
        if (!stream.ReadExact(&extra, 212))
            return false;
        ApplyInstrumentExtra(extra, instrument);
        sampleHeaderSize = LoadU32(extra.sampleHeaderSize);
        // The 212 extra bytes bring the total read to 241.
        if (!stream.Skip(headerSize - 241))
            return false;
    }
    // A header size that moves the stream back to where this instrument
    // began would read it again forever: the instruments end there.
    int64_t at = stream.Tell();
    if (start >= 0 && at >= 0 && at <= start) {
        ended = true;
        return true;
    }
    if (count == 0)
        return true;
    return ReadXmSamples(stream, module, instrument, count, sampleHeaderSize);
}

} // namespace

// Patterns must be read before instruments because that is their file order. A file that ends
// before its stated number of instruments still loads, while a failed header, pattern or sample
// read returns false with the module partly filled.
bool ModuleLoader::LoadXm(TrackerModule& module, Stream& stream, int32_t mode)
{
    module.Clear();
    module.playbackMode = mode ? mode : kPlayXm;
    uint8_t head[336];
    if (!ReadXmHeader(stream, module, head))
        return false;
    if (!ReadXmPatterns(stream, module, LoadU16(head + 70)))
        return false;
    module.samples.Add(ModuleSample());
    int32_t instrumentCount = LoadU16(head + 72);
    bool ended = false;
    for (int32_t i = 0; i < instrumentCount && !ended; ++i)
        if (!ReadXmInstrument(stream, module, ended))
            return false;
    for (int32_t c = 0; c < module.channelCount; ++c) {
        module.channelPanning.Add(128);
        module.channelInstrument.Add(255);
    }
    module.format = kModuleFormatXm;
    // Bit 0 set selects linear periods; ModulePlayer::NoteToPeriod picks its frequency tables by
    // this field.
    module.amigaPeriods = (LoadU16(head + 74) & 1) ? 0 : 1;
    module.FindSubsongs();
    return true;
}
