// Writers of small MOD, S3M and XM files for the tracker tests: one or more
// channels, cells given per row, samples given as 8-bit values. They write
// the formats as the trackers do, so libopenmpt reads the same files.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ModuleBuilders {

// Turns a plan, a plain struct with defaults, into the bytes of a whole module file held in
// memory. A test fills a plan with rows of Cell and one 8-bit sample, then hands it to the
// matching Build function, which writes a zeroed header by offset and appends the patterns and the
// sample data. The Put helpers write only into space that exists, so a block is resized before it
// is filled. FifteenSampleLayout takes the output of BuildMod instead of a plan. Plans are not
// checked, and no state is kept between calls.
typedef std::vector<uint8_t> Bytes;

// One cell serves all three formats, but each builder reads it in its own way: BuildMod ignores
// the volume, BuildXm stores it raw, and BuildS3m subtracts 0x10 from it.
struct Cell {
    int note = -1;      // 0-based note (48 = C-4); -1 none; 254 key off
    int instrument = 0; // 1-based
    int volume = 0;     // XM volume column / S3M volume + 0x10 (0 = none)
    int effect = 0;
    int parameter = 0;
};

// rows x channels
typedef std::vector<std::vector<Cell>> Rows;

// Low byte first, as XM and S3M want it. The vector must already reach at + 1, because operator[]
// neither grows nor checks it; higher bits of v are dropped.
inline void Put16(Bytes& b, size_t at, int v) { b[at] = uint8_t(v); b[at + 1] = uint8_t(v >> 8); }
inline void Put32(Bytes& b, size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i)); }
// MOD words are high byte first: 428 (0x1AC) is stored as 01 AC.
inline void Big16(Bytes& b, size_t at, int v) { b[at] = uint8_t(v >> 8); b[at + 1] = uint8_t(v); }

// A loud, looping sine: `period` samples per cycle.
inline std::vector<int8_t> SineSample(int length, int period)
{
    std::vector<int8_t> s(size_t(length), 0);
    // The peak of 100 stays inside int8_t. With a period of 32, sample 8 is the crest, 100, and
    // sample 63 is -20; tests rely on both being nonzero.
    for (int i = 0; i < length; ++i)
        s[size_t(i)] = int8_t(std::lround(100.0 * std::sin(2.0 * M_PI * i / period)));
    return s;
}

// One octave of periods, for notes 24 to 35; ModPeriod derives the others by halving or doubling.
const uint16_t kModPeriodOfNote[] = { 1712, 1616, 1524, 1440, 1356, 1280, 1208, 1140, 1076, 1016, 960, 907 };

// MOD period of a 0-based note with 48 = C-4 = 428 (octaves 3..5 exact).
inline int ModPeriod(int note)
{
    int octave = note / 12 - 2;
    int period = kModPeriodOfNote[note % 12];
    // A higher octave halves the period: note 50 has octave 2 and table entry 2, so 1524 >> 2 =
    // 381. Below note 24 it doubles instead, and note 9 gives 1016 << 2 = 4064. That is the lowest
    // note whose period still fits the 12 bits of a MOD cell.
    return octave >= 0 ? period >> octave : period << -octave;
}

struct ModPlan {
    // Exactly four bytes are copied, so the tag needs at least four characters.
    std::string tag = "M.K.";
    // Not derived from the tag: a test that changes one must set the other to match, or rows are
    // read with the wrong width.
    int channels = 4;
    std::vector<int8_t> sample;   // sample 1; even length
    int loopStart = 0;            // bytes
    int loopLength = 0;           // bytes; 0 = no loop
    int volume = 64;
    // At most 128 entries: the list starts at 952 and the tag follows at 1080.
    std::vector<uint8_t> orders = { 0 };
    std::vector<Rows> patterns;
    int songLength = -1;          // -1 = orders.size()
};

// The 1084 header bytes are a 20-byte title, 31 sample headers of 30 bytes, song length, restart
// byte, 128 orders and the tag. Only the first sample header is filled; the other 30 stay zero and
// so describe empty samples.
inline Bytes BuildMod(const ModPlan& plan)
{
    Bytes b(1084, 0);
    memcpy(b.data(), "generated", 9);
    size_t h = 20;
    memcpy(b.data() + h, "sine", 4);
    // Lengths and loop points are stored in 16-bit words, so a 256-byte sample is written as 128.
    // This is why the plan asks for an even length.
    Big16(b, h + 22, int(plan.sample.size() / 2));
    b[h + 25] = uint8_t(plan.volume);
    Big16(b, h + 26, plan.loopStart / 2);
    // A loop length of one word is how MOD says that a sample does not loop.
    Big16(b, h + 28, plan.loopLength ? plan.loopLength / 2 : 1);
    b[950] = uint8_t(plan.songLength >= 0 ? plan.songLength : int(plan.orders.size()));
    b[951] = 127;
    for (size_t i = 0; i < plan.orders.size(); ++i)
        b[952 + i] = plan.orders[i];
    memcpy(b.data() + 1080, plan.tag.data(), 4);
    for (const Rows& rows : plan.patterns) {
        // A MOD pattern has 64 rows with no row count in the file, so short plans are padded with
        // empty cells and extra rows are dropped.
        for (int r = 0; r < 64; ++r) {
            for (int c = 0; c < plan.channels; ++c) {
                Cell cell;
                if (r < int(rows.size()) && c < int(rows[size_t(r)].size()))
                    cell = rows[size_t(r)][size_t(c)];
                int period = cell.note >= 0 && cell.note < 254 ? ModPeriod(cell.note) : 0;
                // The instrument number is split around the period: instrument 18 (0x12) at period
                // 428 with effect 12 gives 0x11, 0xAC, 0x2C and then the parameter.
                b.push_back(uint8_t((cell.instrument & 0xF0) | (period >> 8)));
                b.push_back(uint8_t(period));
                b.push_back(uint8_t(((cell.instrument & 15) << 4) | (cell.effect & 15)));
                b.push_back(uint8_t(cell.parameter));
            }
        }
    }
    for (int8_t v : plan.sample)
        b.push_back(uint8_t(v));
    return b;
}

// The same song in the fifteen-sample layout: no tag, the first fifteen
// sample headers, song length, restart byte and order list at 470..599, then
// the patterns and sample data.
inline Bytes FifteenSampleLayout(const Bytes& mod)
{
    // The shorter header is 20 + 15 * 30 + 2 + 128 = 600 bytes. The input must have the full
    // 1084-byte header, since the remaining size is found by subtraction.
    Bytes b(600 + (mod.size() - 1084), 0);
    memcpy(b.data(), mod.data(), 20 + 15 * 30);
    b[470] = mod[950];
    b[471] = mod[951];
    memcpy(b.data() + 472, mod.data() + 952, 128);
    std::copy(mod.begin() + 1084, mod.end(), b.begin() + 600);
    return b;
}

struct XmEnvelope {
    std::vector<std::pair<int, int>> points; // tick, value 0..64
    int sustain = 0, loopStart = 0, loopEnd = 0, flags = 0;
};

struct XmPlan {
    int channels = 1;
    bool linear = true;
    int speed = 6, tempo = 125;
    std::vector<uint8_t> orders = { 0 };
    int restart = 0;
    std::vector<Rows> patterns;
    std::vector<int8_t> sample;
    bool sixteenBit = false;
    // Counted in samples, not bytes; BuildXm scales them for 16-bit data. A length of -1 runs from
    // loopStart to the end of the sample.
    int loopType = 1, loopStart = 0, loopLength = -1; // -1: whole sample
    int volume = 64, panning = 128, finetune = 0, relativeNote = 0;
    XmEnvelope volumeEnvelope, panningEnvelope;
    int fadeOut = 0;
    int vibratoType = 0, vibratoSweep = 0, vibratoDepth = 0, vibratoRate = 0;
    // Each instrument is written with the same settings and its own copy of the sample.
    int instruments = 1;
    // The header still announces the instruments, but the file stops before them.
    bool truncateAfterPatterns = false;
};

inline void PutEnvelope(Bytes& b, size_t at, const XmEnvelope& e)
{
    // Twelve points of 4 bytes fill 48 bytes exactly: the volume points at 129 end where the
    // panning points begin at 177, and those end at the count byte at 225. A thirteenth point
    // would overwrite the next field.
    for (size_t i = 0; i < e.points.size() && i < 12; ++i) {
        Put16(b, at + 4 * i, e.points[i].first);
        Put16(b, at + 4 * i + 2, e.points[i].second);
    }
}

inline Bytes BuildXm(const XmPlan& plan)
{
    Bytes b(336, 0);
    memcpy(b.data(), "Extended Module: ", 17);
    memcpy(b.data() + 17, "generated", 9);
    b[37] = 0x1A;
    memcpy(b.data() + 38, "builder", 7);
    Put16(b, 58, 0x104);
    // The header size is counted from this field: 60 + 276 = 336, the place where the first
    // pattern starts.
    Put32(b, 60, 276);
    Put16(b, 64, int(plan.orders.size()));
    Put16(b, 66, plan.restart);
    Put16(b, 68, plan.channels);
    Put16(b, 70, int(plan.patterns.size()));
    Put16(b, 72, plan.instruments);
    Put16(b, 74, plan.linear ? 1 : 0);
    Put16(b, 76, plan.speed);
    Put16(b, 78, plan.tempo);
    for (size_t i = 0; i < plan.orders.size(); ++i)
        b[80 + i] = plan.orders[i];
    for (const Rows& rows : plan.patterns) {
        // Packed into a buffer of its own first, because the pattern header in front of it needs
        // the final size.
        Bytes packed;
        for (const auto& row : rows) {
            for (int c = 0; c < plan.channels; ++c) {
                Cell cell = c < int(row.size()) ? row[size_t(c)] : Cell();
                // The high bit marks a packed cell and the low five bits say that all five fields
                // follow, so each cell takes six bytes, even an empty one.
                packed.push_back(0x80 | 0x1F);
                // XM notes count from 1, with 0 for none and 97 for key off: note 48 is stored as
                // 49.
                packed.push_back(uint8_t(cell.note == 254 ? 97 : cell.note >= 0 ? cell.note + 1 : 0));
                packed.push_back(uint8_t(cell.instrument));
                packed.push_back(uint8_t(cell.volume));
                packed.push_back(uint8_t(cell.effect));
                packed.push_back(uint8_t(cell.parameter));
            }
        }
        size_t at = b.size();
        b.resize(at + 9, 0);
        Put32(b, at, 9);
        Put16(b, at + 5, int(rows.size()));
        Put16(b, at + 7, int(packed.size()));
        b.insert(b.end(), packed.begin(), packed.end());
    }
    if (plan.truncateAfterPatterns)
        return b;
    for (int k = 0; k < plan.instruments; ++k) {
        size_t at = b.size();
        // The note-to-sample map at 33 to 128 stays zero, so each note plays the one sample of the
        // instrument.
        b.resize(at + 263, 0);
        Put32(b, at, 263);
        memcpy(b.data() + at + 4, "instrument", 10);
        Put16(b, at + 27, 1);
        Put32(b, at + 29, 40);
        PutEnvelope(b, at + 129, plan.volumeEnvelope);
        PutEnvelope(b, at + 177, plan.panningEnvelope);
        b[at + 225] = uint8_t(plan.volumeEnvelope.points.size());
        b[at + 226] = uint8_t(plan.panningEnvelope.points.size());
        b[at + 227] = uint8_t(plan.volumeEnvelope.sustain);
        b[at + 228] = uint8_t(plan.volumeEnvelope.loopStart);
        b[at + 229] = uint8_t(plan.volumeEnvelope.loopEnd);
        b[at + 230] = uint8_t(plan.panningEnvelope.sustain);
        b[at + 231] = uint8_t(plan.panningEnvelope.loopStart);
        b[at + 232] = uint8_t(plan.panningEnvelope.loopEnd);
        b[at + 233] = uint8_t(plan.volumeEnvelope.flags);
        b[at + 234] = uint8_t(plan.panningEnvelope.flags);
        b[at + 235] = uint8_t(plan.vibratoType);
        b[at + 236] = uint8_t(plan.vibratoSweep);
        b[at + 237] = uint8_t(plan.vibratoDepth);
        b[at + 238] = uint8_t(plan.vibratoRate);
        Put16(b, at + 239, plan.fadeOut);
        size_t s = b.size();
        b.resize(s + 40, 0);
        int width = plan.sixteenBit ? 2 : 1;
        // XM gives sample sizes in bytes: 500 samples of 16 bits are written as 1000, and the loop
        // fields are scaled in the same way.
        int bytes = int(plan.sample.size()) * width;
        Put32(b, s, uint32_t(bytes));
        Put32(b, s + 4, uint32_t(plan.loopStart * width));
        int loopLength = plan.loopLength < 0 ? int(plan.sample.size()) - plan.loopStart : plan.loopLength;
        Put32(b, s + 8, uint32_t(loopLength * width));
        b[s + 12] = uint8_t(plan.volume);
        b[s + 13] = uint8_t(int8_t(plan.finetune));
        b[s + 14] = uint8_t(plan.loopType | (plan.sixteenBit ? 0x10 : 0));
        b[s + 15] = uint8_t(plan.panning);
        b[s + 16] = uint8_t(int8_t(plan.relativeNote));
        // Each value is stored as the difference from the one before: 1, 2, 3 becomes 1, 1, 1. An
        // 8-bit step too large for a byte wraps, and the wrapped sum on reading restores the
        // value.
        int previous = 0;
        for (int8_t v : plan.sample) {
            int value = plan.sixteenBit ? v * 256 : v;
            int delta = value - previous;
            previous = value;
            b.push_back(uint8_t(delta));
            if (plan.sixteenBit)
                b.push_back(uint8_t(delta >> 8));
        }
    }
    return b;
}

struct S3mPlan {
    std::vector<int> channelSettings = { 0 };  // per channel; the rest 255
    std::vector<uint8_t> orders = { 0, 255 };
    std::vector<Rows> patterns;
    std::vector<int8_t> sample;
    // The end is an offset into the sample, not a length as in the MOD and XM plans.
    int loopStart = 0, loopEnd = -1;  // -1 whole sample; flags loop when looping
    bool loop = true;
    int volume = 64;
    int middleC = 8363;
    int speed = 6, tempo = 125, globalVolume = 64;
    int version = 0x1320;
};

// S3M command letter (1 = A) of a player effect code, for the builders.
inline Bytes BuildS3m(const S3mPlan& plan)
{
    // Padded to an even count with 255: three orders are written as four.
    int orderCount = int(plan.orders.size() + (plan.orders.size() & 1));
    int instruments = 1, patterns = int(plan.patterns.size());
    Bytes b(96, 0);
    memcpy(b.data(), "generated", 9);
    b[28] = 0x1A;
    b[29] = 16;
    Put16(b, 32, orderCount);
    Put16(b, 34, instruments);
    Put16(b, 36, patterns);
    Put16(b, 40, plan.version);
    // Announces unsigned samples; it has to agree with the sign flip where the sample data is
    // written.
    Put16(b, 42, 2);
    memcpy(b.data() + 44, "SCRM", 4);
    b[48] = uint8_t(plan.globalVolume);
    b[49] = uint8_t(plan.speed);
    b[50] = uint8_t(plan.tempo);
    b[51] = 0xB0;
    for (int c = 0; c < 32; ++c)
        b[64 + size_t(c)] = c < int(plan.channelSettings.size()) ? uint8_t(plan.channelSettings[size_t(c)]) : 255;
    for (int i = 0; i < orderCount; ++i)
        b.push_back(i < int(plan.orders.size()) ? plan.orders[size_t(i)] : 255);
    // Slot 0 is for the instrument and the pattern slots follow. They are filled in later, when
    // each block's place is known.
    size_t pointers = b.size();
    b.resize(b.size() + 2 * size_t(instruments + patterns), 0);
    // Pointers count units of 16 bytes, so a block must start on such a boundary. With two orders
    // and one pattern the table ends at 102, the instrument starts at 112 and its pointer is 7.
    while (b.size() % 16)
        b.push_back(0);
    size_t instrument = b.size();
    Put16(b, pointers, int(instrument / 16));
    b.resize(instrument + 80, 0);
    b[instrument] = 1;
    memcpy(b.data() + instrument + 1, "sine.raw", 8);
    int loopEnd = plan.loopEnd < 0 ? int(plan.sample.size()) : plan.loopEnd;
    Put32(b, instrument + 16, uint32_t(plan.sample.size()));
    Put32(b, instrument + 20, uint32_t(plan.loopStart));
    Put32(b, instrument + 24, uint32_t(loopEnd));
    b[instrument + 28] = uint8_t(plan.volume);
    b[instrument + 31] = plan.loop ? 1 : 0;
    Put32(b, instrument + 32, uint32_t(plan.middleC));
    memcpy(b.data() + instrument + 48, "sine", 4);
    memcpy(b.data() + instrument + 76, "SCRS", 4);
    for (size_t p = 0; p < plan.patterns.size(); ++p) {
        while (b.size() % 16)
            b.push_back(0);
        Put16(b, pointers + 2 * (1 + p), int(b.size() / 16));
        Bytes packed;
        const Rows& rows = plan.patterns[p];
        for (int r = 0; r < 64; ++r) {
            // The row bound is tested in this condition, so a missing row is never indexed and
            // still gets its end byte below.
            for (int c = 0; r < int(rows.size()) && c < int(rows[size_t(r)].size()); ++c) {
                const Cell& cell = rows[size_t(r)][size_t(c)];
                uint8_t what = uint8_t(c);
                if (cell.note >= 0 || cell.instrument)
                    what |= 0x20;
                if (cell.volume)
                    what |= 0x40;
                if (cell.effect)
                    what |= 0x80;
                // An empty cell has to be left out: for channel 0 its byte would be 0, which ends
                // the row.
                if (what == c)
                    continue;
                packed.push_back(what);
                if (what & 0x20) {
                    int n = cell.note;
                    // Octave in the high nibble and semitone in the low one: note 50 becomes 0x42.
                    // A cell with an instrument but no note stores 255, and 254 passes through as
                    // key off.
                    packed.push_back(uint8_t(n < 0 ? 255 : n >= 254 ? n : ((n / 12) << 4) | (n % 12)));
                    packed.push_back(uint8_t(cell.instrument));
                }
                // The offset of 0x10 lets a cell ask for volume 0 (given as 0x10) and still differ
                // from a cell without a volume.
                if (what & 0x40)
                    packed.push_back(uint8_t(cell.volume - 0x10));
                if (what & 0x80) {
                    packed.push_back(uint8_t(cell.effect));
                    packed.push_back(uint8_t(cell.parameter));
                }
            }
            packed.push_back(0);
        }
        size_t at = b.size();
        b.resize(at + 2, 0);
        // The stored length counts its own two bytes.
        Put16(b, at, int(packed.size() + 2));
        b.insert(b.end(), packed.begin(), packed.end());
    }
    while (b.size() % 16)
        b.push_back(0);
    // The sample pointer has 24 bits, with the high byte stored ahead of the low word.
    uint32_t data = uint32_t(b.size() / 16);
    b[instrument + 13] = uint8_t(data >> 16);
    Put16(b, instrument + 14, int(data & 0xFFFF));
    // Flipping the top bit turns signed into unsigned: -100 becomes 28.
    for (int8_t v : plan.sample)
        b.push_back(uint8_t(v ^ 0x80));
    return b;
}

} // namespace ModuleBuilders
