// The MOD loader: 31- or 15-sample Amiga modules, 1 to 32 channels, all
// numbers big-endian. Periods become notes through the nearest entry of a
// 96-period table (period 428 = note 48).
#include "Audio/ModuleLoader.h"

#include "Audio/TrackerModule.h"
#include "Core/Base/ByteOrder.h"
#include "Core/IO/Stream.h"

#include <cstdlib>
#include <cstring>

namespace {

// Made of bytes only, so it has no padding and can be copied straight from the file; the two-byte
// fields go through LoadBig16.
struct ModSampleHeader {
    uint8_t name[22];
    uint8_t length[2];      // words
    uint8_t finetune;       // low nibble, signed
    uint8_t volume;         // 0..64
    uint8_t loopStart[2];   // words
    uint8_t loopLength[2];  // words
};
static_assert(sizeof(ModSampleHeader) == 30, "MOD sample header is 30 bytes");

const uint16_t kModPeriods[96] = {
    4064, 3840, 3624, 3424, 3232, 3048, 2880, 2712, 2560, 2416, 2280, 2152,
    2032, 1920, 1812, 1712, 1616, 1524, 1440, 1356, 1280, 1208, 1140, 1076,
    1016, 960, 906, 856, 808, 762, 720, 678, 640, 604, 570, 538,
    508, 480, 453, 428, 404, 381, 360, 339, 320, 302, 285, 269,
    254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135,
    127, 120, 113, 107, 101, 95, 90, 85, 80, 75, 71, 67,
    63, 60, 56, 53, 50, 47, 45, 42, 40, 37, 35, 33,
    31, 30, 28, 26, 25, 23, 22, 21, 20, 18, 17, 16,
};

// Working data for one load, created without initial values: ReadModHeader fills all but
// periodNote, which BuildPeriodNotes must fill before any pattern is decoded.
struct ModLoad {
    uint8_t periodNote[4096];
    ModSampleHeader headers[31];
    uint8_t orders[128];
    uint8_t songLength;
    int32_t channels;
    int32_t sampleCount;
};

// Covers all 12-bit periods, so decoding a cell is one lookup; period 0 means no note. Period 430
// is nearest to 428, entry 39, and becomes note 48. On a tie the strict comparison keeps the
// earlier, longer period: 494 lies midway between 508 and 480 and takes 508, note 45.
void BuildPeriodNotes(uint8_t* table)
{
    table[0] = kNoteNone;
    for (int32_t p = 1; p < 4096; ++p) {
        int32_t best = 0;
        for (int32_t i = 1; i < 96; ++i)
            if (abs(kModPeriods[i] - p) < abs(kModPeriods[best] - p))
                best = i;
        table[p] = uint8_t(9 + best);
    }
}

// Channel count of a format tag; 0 for an unknown tag.
int32_t ChannelsOfTag(const uint8_t* t)
{
    if (!memcmp(t, "M.K.", 4) || !memcmp(t, "M!K!", 4) || !memcmp(t, "M&K!", 4))
        return 4;
    if (!memcmp(t, "OKTA", 4) || !memcmp(t, "OCTA", 4))
        return 8;
    bool digit3 = t[3] >= '1' && t[3] <= '9';
    if ((!memcmp(t, "FLT", 3) || !memcmp(t, "TDZ", 3)) && digit3)
        return t[3] - '0';
    if (t[0] >= '1' && t[0] <= '9' && !memcmp(t + 1, "CHN", 3))
        return t[0] - '0';
    // "12CH" gives 12 channels, while "33CH" is out of range and gives 0, which ReadModHeader
    // treats as a file without a tag.
    if (t[0] >= '0' && t[0] <= '3' && t[1] >= '0' && t[1] <= '9' && (!memcmp(t + 2, "CH", 2) || !memcmp(t + 2, "CN", 2))) {
        int32_t n = (t[0] - '0') * 10 + (t[1] - '0');
        return n >= 1 && n <= 32 ? n : 0;
    }
    return 0;
}

// Zero or a character of the Amiga's Latin-1 set: sample names are text.
bool IsNameByte(uint8_t c)
{
    return c == 0 || (c >= 0x20 && c < 0x7F) || c >= 0xA0;
}

bool ModSampleHeaderIsSound(const ModSampleHeader& h)
{
    for (uint8_t c : h.name)
        if (!IsNameByte(c))
            return false;
    if (h.volume > 64 || (h.finetune & 0xF0) != 0)
        return false;
    int32_t length = LoadBig16(h.length);
    // With a length of 1000 words, a start of 1200 and a loop of 300 fail as words (1500) but pass
    // with the start in bytes (600 + 300 = 900).
    int32_t loopStart = LoadBig16(h.loopStart), loopLength = LoadBig16(h.loopLength);
    // A loop of one word or less is no loop. Early files count the loop start
    // in bytes, so a start that fits only as bytes is still a sound.
    return loopLength <= 1 || loopStart + loopLength <= length || loopStart / 2 + loopLength <= length;
}

// A fifteen-sample file carries no tag, so any file long enough would pass
// for one and play as noise. It is taken only when its header keeps the
// limits every such song keeps: a song length of 1 to 128, pattern numbers
// below 128, and sample headers that describe sounds.
bool FifteenSampleHeaderIsSong(const ModLoad& load)
{
    if (load.songLength == 0 || load.songLength > 128)
        return false;
    // All 128 entries are checked, not just those within the song length, because ReadModPatterns
    // counts patterns over all of them.
    for (uint8_t order : load.orders)
        if (order >= 128)
            return false;
    for (int32_t s = 0; s < 15; ++s)
        if (!ModSampleHeaderIsSound(load.headers[s]))
            return false;
    return true;
}

bool ReadModHeader(Stream& stream, ModLoad& load, TrackerModule& module, int32_t mode)
{
    // The tagged header is 20 bytes of name, 31 * 30 of sample headers, the song length at 950,
    // one more byte, 128 orders from 952 and the tag at 1080.
    uint8_t head[1084];
    if (!stream.ReadExact(head, sizeof(head)))
        return false;
    load.channels = ChannelsOfTag(head + 1080);
    load.sampleCount = 31;
    // A fifteen-sample file fills only the first 15 headers, yet LoadMod walks 31; the zeroed rest
    // have length 0 and become empty instruments.
    memset(load.headers, 0, sizeof(load.headers));
    if (load.channels > 0) {
        memcpy(load.headers, head + 20, 31 * 30);
        load.songLength = head[950];
        memcpy(load.orders, head + 952, 128);
    } else {
        module.playbackMode = mode ? mode : kPlayMod15;
        // The shorter header ends at 20 + 15 * 30 + 2 + 128 = 600 and the patterns follow
        // directly, so the stream must step back and stop exactly there.
        if (!stream.Skip(-1084) || !stream.ReadExact(head, 600))
            return false;
        memcpy(load.headers, head + 20, 15 * 30);
        load.songLength = head[470];
        memcpy(load.orders, head + 472, 128);
        load.channels = 4;
        load.sampleCount = 15;
        if (!FifteenSampleHeaderIsSong(load))
            return false;
    }
    // The name fills its 20 bytes without a closing zero when it is long enough, hence the bounded
    // length.
    module.name = String::StringFromChars(reinterpret_cast<const char*>(head), int32_t(strnlen(reinterpret_cast<const char*>(head), 20)));
    return true;
}

// The instrument number is split over the high nibbles of bytes 0 and 2. Bytes 11 AC 2C 40 (hex)
// give period 0x1AC = 428, so note 48, instrument 0x12 = 18, effect 12 and parameter 0x40.
PatternCell ModCell(const uint8_t* b, const uint8_t* periodNote)
{
    PatternCell cell;
    cell.note = periodNote[(b[0] & 0x0F) * 256 + b[1]];
    cell.instrument = uint8_t((b[0] & 0xF0) | (b[2] >> 4));
    cell.effect = b[2] & 0x0F;
    cell.parameter = b[3];
    // These slides have no memory in MOD, so a zero parameter does nothing: 1, 2 and 10 are
    // dropped, and the combined effects 5 and 6 keep only their portamento or vibrato half.
    if (cell.parameter == 0) {
        if (cell.effect == 1 || cell.effect == 2 || cell.effect == 10)
            cell.effect = 0;
        else if (cell.effect == 5)
            cell.effect = 3;
        else if (cell.effect == 6)
            cell.effect = 4;
    }
    return cell;
}

bool ReadModPatterns(Stream& stream, const ModLoad& load, TrackerModule& module)
{
    // The highest number in the whole order table decides, even past the song length, because the
    // sample data starts after the last stored pattern; too low a count would read patterns as
    // sound.
    int32_t count = 0;
    for (int32_t i = 0; i < 128; ++i)
        count = load.orders[i] + 1 > count ? load.orders[i] + 1 : count;
    // Every pattern is read before any is kept, so a file that ends inside
    // its patterns leaves none behind.
    int32_t rowBytes = load.channels * 4;
    // Four channels give 64 * 16 = 1024 bytes. At most 256 patterns of 32 channels make 2 MiB, so
    // the products below stay within int32_t.
    int32_t patternBytes = 64 * rowBytes;
    Array<uint8_t> raw;
    raw.Resize(count * patternBytes);
    for (int32_t p = 0; p < count; ++p)
        if (!stream.ReadExact(raw.Data() + p * patternBytes, patternBytes))
            return false;
    module.patterns.Resize(count);
    for (int32_t p = 0; p < count; ++p) {
        Pattern& pattern = module.patterns[p];
        ResizePattern(pattern, 64, load.channels);
        for (int32_t r = 0; r < 64; ++r)
            for (int32_t c = 0; c < load.channels; ++c)
                pattern[r][c] = ModCell(raw.Data() + p * patternBytes + r * rowBytes + c * 4, load.periodNote);
    }
    return true;
}

// An empty sample is a success that leaves the instrument without samples. Data cut off by the end
// of the file is accepted too, with silence for the rest.
bool ReadModSample(Stream& stream, const ModSampleHeader& h, ModuleInstrument& instrument, TrackerModule& module)
{
    int32_t bytes = LoadBig16(h.length) * 2;
    if (bytes == 0)
        return true;
    Array<uint8_t> data;
    if (!ModuleLoader::ReadSampleBytes(stream, bytes, true, data))
        return false;
    ModuleSample record;
    record.name = instrument.name;
    record.volume = uint8_t((h.volume > 64 ? 64 : h.volume) * 255 / 64);
    // Shifting up and back extends the nibble's sign: 15 becomes -1 and is stored as -16, while 7
    // becomes 112.
    record.finetune = int8_t(int8_t(uint8_t(h.finetune << 4)) >> 4) * 16;
    SampleDesc desc;
    desc.length = bytes;
    desc.format = SampleBits8;
    int32_t loopStart = LoadBig16(h.loopStart), loopLength = LoadBig16(h.loopLength);
    // Loop points are in words and the data has one byte per sample, so start 100 and length 50
    // give a loop from 200 to 300.
    if (loopLength > 1) {
        desc.loopMode = SampleLoopForward;
        desc.loopStart = uint32_t(2 * loopStart);
        desc.loopEnd = 2 * (loopStart + loopLength);
    }
    record.data = RefPtr<Sample>(new Sample(true));
    if (!record.data->SetData(desc, data.Data(), bytes, 1, true) || !record.data->Prepare(0))
        return false;
    // The instrument stores the index within module.samples, the form ChooseSample hands to a
    // channel.
    instrument.samples.Add(uint16_t(module.samples.Add(record)));
    return true;
}

} // namespace

bool ModuleLoader::LoadMod(TrackerModule& module, Stream& stream, int32_t mode)
{
    module.Clear();
    module.playbackMode = mode ? mode : kPlayMod;
    ModLoad* load = new ModLoad;
    bool ok = ReadModHeader(stream, *load, module, mode);
    if (ok) {
        BuildPeriodNotes(load->periodNote);
        module.channelCount = load->channels;
        for (int32_t i = 0; i < load->channels; ++i) {
            int32_t side = i % 4;
            // Channels repeat the Amiga's left, right, right, left order, at 48 and 208 around the
            // centre 128. The mode must be final here, and ReadModHeader may have changed it to
            // kPlayMod15.
            module.channelPanning.Add(module.playbackMode == kPlayXm ? 128 : (side == 0 || side == 3) ? 48 : 208);
            module.channelInstrument.Add(uint8_t(i % load->sampleCount));
        }
        for (int32_t i = 0; i < 128; ++i)
            module.orders.Add(load->orders[i]);
        module.songLength = load->songLength;
        module.restartOrder = 0;
        module.trackerName = String::StringFromCStr("Unknown (Amiga Module)");
        ok = ReadModPatterns(stream, *load, module);
    }
    // Sample data lies in header order with no offsets, so each sample has to be read before the
    // next can be found. A failure ends the loop through ok instead of returning, so that load is
    // still deleted.
    for (int32_t s = 0; ok && s < 31; ++s) {
        const ModSampleHeader& h = load->headers[s];
        // The reference stays valid through ReadModSample, which adds to module.samples but not to
        // module.instruments.
        ModuleInstrument& instrument = module.instruments[module.instruments.Add(ModuleInstrument())];
        instrument.name = String::StringFromChars(reinterpret_cast<const char*>(h.name), int32_t(strnlen(reinterpret_cast<const char*>(h.name), 22)));
        ok = ReadModSample(stream, h, instrument, module);
    }
    delete load;
    // The module may be partly filled at this point, so callers must go by the result.
    if (!ok)
        return false;
    module.format = kModuleFormatMod;
    module.amigaPeriods = 1;
    module.FindSubsongs();
    return true;
}
