// The S3M loader: little-endian header, parapointers (16-byte units from the
// start of the module) to instruments, sample data and packed patterns. All
// pointed-to reads run in ascending file offset so the stream only seeks
// forward; unreadable instruments, samples and patterns stay empty.
#include "Audio/ModuleLoader.h"

#include "Audio/TrackerModule.h"
#include "Core/Base/ByteOrder.h"
#include "Core/IO/Stream.h"

#include <algorithm>
#include <cstring>

namespace {

// The fields are bytes or byte arrays, so there is no padding and the 80 bytes can be read
// straight in; wider numbers go through LoadU16 or LoadU32.
struct S3mInstrumentHeader {
    uint8_t type;
    uint8_t fileName[12];
    uint8_t dataHigh;
    uint8_t dataLow[2];
    uint8_t length[4];
    uint8_t loopStart[4];
    uint8_t loopEnd[4];
    uint8_t volume;
    uint8_t reserved;
    uint8_t pack;
    uint8_t flags;
    uint8_t middleC[4];
    uint8_t unused[12];
    uint8_t title[28];
    uint8_t tag[4];
};
static_assert(sizeof(S3mInstrumentHeader) == 80, "S3M instrument header is 80 bytes");

// Player effect code of each S3M command letter A..Z (index 1..26).
const uint8_t kS3mEffects[27] = {
    0, 28, 11, 13, 10, 2, 1, 3, 4, 29, 127, 6, 5, 0, 0, 9, 0, 27, 7, 14, 15, 31, 16, 0, 8, 0, 0,
};

// One seek still to be done. For sample data, header carries a copy of the instrument header, so
// ReadS3mSample need not go back for it; pattern entries leave it zero.
struct ScheduledRead {
    int64_t offset;
    int32_t kind;   // 0 sample data, 1 pattern
    int32_t index;
    uint8_t header[80];
};

// Working state of one load. base is the stream position where the module starts, so pointers also
// resolve when it lies further inside a stream. used has one flag per header channel, set while
// patterns unpack and read by ShrinkChannels.
struct S3mLoad {
    int64_t base;
    bool unsignedSamples;
    int32_t channels;
    Array<uint8_t> used;
    Array<ScheduledRead> reads;
};

String FieldName(const uint8_t* bytes, int32_t size)
{
    return String::StringFromChars(reinterpret_cast<const char*>(bytes),
                                   int32_t(strnlen(reinterpret_cast<const char*>(bytes), size_t(size))));
}

void TranslateCommand(PatternCell& cell, uint8_t command, uint8_t info)
{
    // The table is indexed by letter number: D is 4 and gives effect 10, while M is 13 and gives
    // 0. A command that maps to 0 loses its parameter too.
    if (command >= 1 && command <= 26 && kS3mEffects[command] != 0) {
        cell.effect = kS3mEffects[command];
        cell.parameter = info;
    } else {
        cell.effect = 0;
        cell.parameter = 0;
    }
}

// A zero byte ends a row. Any other byte names the channel in its low five bits and announces note
// with instrument, volume, and command in the top three. Data that stops early leaves the
// remaining cells as they were.
void UnpackS3mPattern(const uint8_t* data, int32_t size, Pattern& pattern, S3mLoad& load)
{
    int32_t row = 0;
    int32_t at = 0;
    while (row < 64 && at < size) {
        uint8_t what = data[at++];
        if (what == 0) {
            ++row;
            continue;
        }
        PatternCell cell;
        if ((what & 0x20) && at + 2 <= size) {
            uint8_t n = data[at];
            // The high nibble is the octave and the low one the semitone: 0x45 gives 5 + 48 = 53.
            // Results are capped at 95, while 254 and 255 pass through unchanged.
            cell.note = n < 254 ? uint8_t(std::min((n & 15) + 12 * (n >> 4), 95)) : n;
            cell.instrument = data[at + 1];
        }
        // The bytes are stepped over even when they were cut off, which pushes at past size and
        // ends the loop.
        if (what & 0x20)
            at += 2;
        if ((what & 0x40) && at + 1 <= size) {
            uint8_t v = data[at];
            // Volumes move to 16..80, so that volume 0, stored as 16, differs from 255, which
            // becomes 0.
            cell.volume = v == 255 ? 0 : uint8_t(16 + std::min<int32_t>(v, 64));
        }
        if (what & 0x40)
            at += 1;
        if ((what & 0x80) && at + 2 <= size)
            TranslateCommand(cell, data[at], data[at + 1]);
        if (what & 0x80)
            at += 2;
        int32_t channel = what & 31;
        // The channel is checked after the entry's bytes are consumed, so dropping a cell does not
        // upset the entries behind it.
        if (channel < load.channels) {
            pattern[row][channel] = cell;
            if (!cell.IsEmpty())
                load.used[channel] = 1;
        }
    }
}

void ReadS3mPattern(Stream& stream, Pattern& pattern, S3mLoad& load)
{
    uint8_t lengthBytes[2];
    if (!stream.ReadExact(lengthBytes, 2))
        return;
    int32_t length = LoadU16(lengthBytes);
    // length counts its own two bytes, so 2 or less leaves nothing to unpack.
    if (length <= 2)
        return;
    Array<uint8_t> data;
    data.Resize(length - 2);
    if (!stream.ReadExact(data.Data(), data.Count()))
        return;
    UnpackS3mPattern(data.Data(), data.Count(), pattern, load);
}

// record is written after the data has been read and accepted, so a failure leaves the sample with
// just the name it already has.
void ReadS3mSample(Stream& stream, const S3mInstrumentHeader& h, ModuleSample& record, const S3mLoad& load)
{
    bool wide = (h.flags & 4) != 0;
    uint32_t frames = LoadU32(h.length);
    int64_t bytes = int64_t(frames) * (wide ? 2 : 1);
    Array<uint8_t> data;
    if (bytes > 0 && !ModuleLoader::ReadSampleBytes(stream, bytes, false, data))
        return;
    SampleDesc desc;
    desc.length = int32_t(frames);
    desc.format = wide ? SampleBits16 : SampleBits8;
    if (h.flags & 1) {
        desc.loopMode = SampleLoopForward;
        desc.loopStart = LoadU32(h.loopStart);
        desc.loopEnd = int32_t(LoadU32(h.loopEnd));
    }
    RefPtr<Sample> sample(new Sample(true));
    if (!sample->SetData(desc, data.Data(), data.Count(), 1, !load.unsignedSamples) || !sample->Prepare(0))
        return;
    record.data = sample;
    record.middleC = int32_t(LoadU32(h.middleC));
    // Scales 0..64 to 0..255: 32 gives 32 * 255 / 64 = 127, and larger values count as 64.
    record.volume = uint8_t(std::min<int32_t>(h.volume, 64) * 255 / 64);
    record.finetune = 0;
    record.panning = -1;
}

bool ReadS3mHeader(Stream& stream, uint8_t* head, TrackerModule& module)
{
    if (!stream.ReadExact(head, 96) || head[29] != 16 || memcmp(head + 44, "SCRM", 4) != 0)
        return false;
    module.initialSpeed = head[49] ? head[49] : 6;
    module.initialTempo = head[50] ? head[50] : 125;
    module.globalVolume = uint8_t(std::min<int32_t>(head[48], 64) * 255 / 64);
    module.fastVolumeSlides = LoadU16(head + 40) <= 0x1300 || (LoadU16(head + 38) & 0x40);
    module.name = FieldName(head, 28);
    // The count is the highest slot not marked 255, plus one, so gaps keep their numbers: slots 0
    // to 3 and 8 in use give 9 channels.
    module.channelCount = 1;
    for (int32_t c = 1; c < 32; ++c)
        if (head[64 + c] != 255)
            module.channelCount = c + 1;
    return true;
}

void SetS3mPanning(const uint8_t* head, const uint8_t* table, TrackerModule& module, int32_t instruments)
{
    for (int32_t c = 0; c < module.channelCount; ++c) {
        uint8_t s = head[64 + c];
        uint8_t pan = 128;
        // With the top bit masked off, settings 0 to 7 give 48, 8 to 15 give 204, and the rest
        // stay at 128.
        if (s != 255)
            pan = (s & 127) < 8 ? 48 : (s & 127) < 16 ? 204 : 128;
        // A table entry with bit 0x20 overrides that default; its low nibble times 17 spans 0 to
        // 255, so 0x2C gives 12 * 17 = 204.
        if (table && (table[c] & 0x20))
            pan = uint8_t((table[c] & 15) * 17);
        module.channelPanning.Add(pan);
        // With three instruments, channels 0 to 4 get 0, 1, 2, 0, 1; the test avoids a division by
        // zero when there are none.
        module.channelInstrument.Add(uint8_t(instruments ? c % instruments : 0));
    }
}

// Reads every instrument header in offset order and schedules sample data.
void ReadS3mInstruments(Stream& stream, const Array<uint16_t>& pointers, TrackerModule& module, S3mLoad& load)
{
    Array<ScheduledRead> headers;
    for (int32_t i = 0; i < pointers.Count(); ++i)
        headers.Add(ScheduledRead{ load.base + 16 * int64_t(pointers[i]), 0, i, {} });
    std::stable_sort(headers.Data(), headers.Data() + headers.Count(),
                     [](const ScheduledRead& a, const ScheduledRead& b) { return a.offset < b.offset; });
    for (int32_t k = 0; k < headers.Count(); ++k) {
        ScheduledRead& read = headers[k];
        S3mInstrumentHeader h;
        if (!stream.Seek(read.offset, kSeekSet) || !stream.ReadExact(&h, 80))
            continue;
        module.samples[read.index].name = FieldName(h.fileName, 12);
        module.instruments[read.index].name = FieldName(h.title, 28);
        // The pointer has 24 bits: dataHigh 1 with dataLow 0x0010 gives 65552 units, which is
        // 1048832 bytes after base.
        uint32_t pointer = uint32_t(h.dataHigh) * 65536 + LoadU16(h.dataLow);
        if (h.type == 1 && memcmp(h.tag, "SCRS", 4) == 0 && pointer != 0) {
            ScheduledRead data{ load.base + 16 * int64_t(pointer), 0, read.index, {} };
            memcpy(data.header, &h, 80);
            load.reads.Add(data);
        }
    }
}

void RunScheduledReads(Stream& stream, TrackerModule& module, S3mLoad& load)
{
    std::stable_sort(load.reads.Data(), load.reads.Data() + load.reads.Count(),
                     [](const ScheduledRead& a, const ScheduledRead& b) {
                         return a.offset < b.offset || (a.offset == b.offset && a.kind < b.kind);
                     });
    for (int32_t k = 0; k < load.reads.Count(); ++k) {
        const ScheduledRead& read = load.reads[k];
        if (!stream.Seek(read.offset, kSeekSet))
            continue;
        if (read.kind == 1) {
            ReadS3mPattern(stream, module.patterns[read.index], load);
        } else {
            S3mInstrumentHeader h;
            memcpy(&h, read.header, 80);
            ReadS3mSample(stream, h, module.samples[read.index], load);
        }
    }
}

// Cuts trailing channels: with 0 and 5 used out of 16, six remain and the unused ones between keep
// their place. It must run after the patterns are read, since that fills used; a song with no used
// channel keeps one.
void ShrinkChannels(TrackerModule& module, const S3mLoad& load)
{
    int32_t count = 1;
    for (int32_t c = 0; c < load.channels; ++c)
        if (load.used[c])
            count = c + 1;
    module.channelCount = count;
    module.channelPanning.Resize(count);
    module.channelInstrument.Resize(count);
    for (int32_t p = 0; p < module.patterns.Count(); ++p)
        ResizePattern(module.patterns[p], module.patterns[p].Count(), count);
}

} // namespace

bool ModuleLoader::LoadS3m(TrackerModule& module, Stream& stream, int32_t mode)
{
    module.Clear();
    module.playbackMode = mode ? mode : kPlayS3m;
    S3mLoad load;
    load.base = stream.Tell();
    uint8_t head[96];
    if (load.base < 0 || !ReadS3mHeader(stream, head, module))
        return false;
    load.unsignedSamples = LoadU16(head + 42) == 2;
    load.channels = module.channelCount;
    load.used.ResizeFill(load.channels, 0);
    int32_t orderCount = LoadU16(head + 32), instrumentCount = LoadU16(head + 34), patternCount = LoadU16(head + 36);
    Array<uint8_t> orderBytes, pointerBytes;
    orderBytes.Resize(orderCount);
    // One block holds both pointer tables, two bytes an entry, instruments first, so pattern p
    // sits at entry instrumentCount + p.
    pointerBytes.Resize(2 * (instrumentCount + patternCount));
    uint8_t table[32];
    bool hasTable = head[53] == 252;
    if (!stream.ReadExact(orderBytes.Data(), orderCount) || !stream.ReadExact(pointerBytes.Data(), pointerBytes.Count())
        || (hasTable && !stream.ReadExact(table, 32)))
        return false;
    int64_t cellBytes = 0;
    // Checked before the patterns are allocated, and counting one more than the file has, for the
    // empty pattern appended at the end.
    if (!ModuleLoader::PatternBudget(cellBytes, int64_t(patternCount + 1) * 64, load.channels))
        return false;
    for (int32_t i = 0; i < orderCount; ++i)
        module.orders.Add(orderBytes[i]);
    module.songLength = orderCount;
    SetS3mPanning(head, hasTable ? table : nullptr, module, instrumentCount);
    module.instruments.Resize(instrumentCount);
    module.samples.Resize(instrumentCount);
    Array<uint16_t> instrumentPointers;
    for (int32_t i = 0; i < instrumentCount; ++i) {
        instrumentPointers.Add(LoadU16(pointerBytes.Data() + 2 * i));
        module.instruments[i].samples.Add(uint16_t(i));
    }
    ReadS3mInstruments(stream, instrumentPointers, module, load);
    module.patterns.Resize(patternCount);
    for (int32_t p = 0; p < patternCount; ++p) {
        // Sized before the scheduled reads, so a pattern that cannot be read is still 64 blank
        // rows.
        ResizePattern(module.patterns[p], 64, load.channels);
        load.reads.Add(ScheduledRead{ load.base + 16 * int64_t(LoadU16(pointerBytes.Data() + 2 * (instrumentCount + p))), 1, p, {} });
    }
    RunScheduledReads(stream, module, load);
    ShrinkChannels(module, load);
    Pattern empty;
    // Built after ShrinkChannels so that it has the final channel count.
    ResizePattern(empty, 64, module.channelCount);
    module.emptyPattern = module.patterns.Add(empty);
    module.format = kModuleFormatS3m;
    module.amigaPeriods = 1;
    module.FindSubsongs();
    return true;
}
