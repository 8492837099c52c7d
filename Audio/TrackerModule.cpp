/*
 * Holds the working parts of a tracker song: its empty state, envelope clean-up and lookup, and
 * the search for separate songs within one order list. FindSubsongs drives the search, calling
 * WalkSong from order 0 and then from orders no accepted walk has covered; WalkSong resolves
 * entries through PatternOfEntry and asks FindRowJump where a pattern is left. Orders, patterns,
 * emptyPattern, playbackMode and songLength must therefore be filled in before the search.
 */
#include "Audio/TrackerModule.h"

#include <algorithm>

void ResizePattern(Pattern& pattern, int32_t rows, int32_t channels)
{
    pattern.Resize(rows);
    for (int32_t r = 0; r < rows; ++r)
        pattern[r].ResizeFill(channels, PatternCell());
}

// Run this once per envelope, before ValueAt: it scales in place, so a second call would take a
// stored 16 from 64 to 256.
void ModuleEnvelope::Prepare()
{
    int32_t count = points.Count();
    if (count == 0) {
        flags = 0;
        loopStart = 0;
        loopEnd = 0;
    }
    if ((flags & kEnvelopeLoop) && (loopEnd < loopStart || loopEnd >= count))
        flags &= uint8_t(~kEnvelopeLoop);
    // A sustain point must name a point: the player reads its tick.
    if ((flags & kEnvelopeSustain) && (sustain < 0 || sustain >= count))
        flags &= uint8_t(~kEnvelopeSustain);
    // Comes after the loop check, so an envelope whose loop was just dropped also gets the full
    // range, 0..4 for five points.
    if (count > 0 && !(flags & kEnvelopeLoop)) {
        loopStart = 0;
        loopEnd = int16_t(count - 1);
    }
    for (int32_t i = 0; i < count; ++i) {
        int32_t v = points[i].value;
        points[i].value = int16_t(v < 1 ? 0 : std::min(4 * v, 256));
    }
}

int32_t ModuleEnvelope::ValueAt(int32_t tick) const
{
    int32_t count = points.Count();
    if (count == 0)
        return 0;
    int32_t first = 0;
    while (first < count && points[first].tick < tick)
        ++first;
    int32_t a = std::max(first - 1, 0);
    for (int32_t i = a; i <= a + 1 && i < count; ++i) {
        int32_t x0 = points[i].tick;
        if (x0 == tick)
            return points[i].value;
        if (x0 < tick && i + 1 < count && points[i + 1].tick > tick) {
            int64_t x1 = points[i + 1].tick;
            int64_t y0 = points[i].value;
            int64_t y1 = points[i + 1].value;
            // A 16.16 fraction, in 64 bits so the products cannot overflow. Points (0, 0) and (10,
            // 256) at tick 5 give 32768, then the value 128. The test above keeps the divisor
            // positive.
            int64_t frac = (int64_t(tick) - x0) * 65536 / (x1 - x0);
            return int32_t(y0 + frac * (y1 - y0) / 65536);
        }
    }
    return points[count - 1].value;
}

TrackerModule::TrackerModule()
{
    // The scalar members have no initialisers in the class, so a new one must be set in Clear as
    // well.
    Clear();
}

TrackerModule::~TrackerModule()
{
}

void TrackerModule::Clear()
{
    format = kModuleFormatNone;
    playbackMode = 1;
    amigaPeriods = 0;
    initialSpeed = 6;
    initialTempo = 125;
    globalVolume = 255;
    name = String();
    trackerName = String();
    channelCount = 0;
    emptyPattern = -1;
    channelPanning.Clear();
    channelInstrument.Clear();
    orders.Clear();
    patterns.Clear();
    instruments.Clear();
    samples.Clear();
    subsongs.Clear();
    songLength = 0;
    restartOrder = 0;
    fastVolumeSlides = 0;
}

const Pattern* TrackerModule::PatternOfEntry(int32_t entry) const
{
    if (entry >= 0 && entry < patterns.Count())
        return &patterns[entry];
    if (emptyPattern >= 0 && emptyPattern < patterns.Count())
        return &patterns[emptyPattern];
    return nullptr;
}

static bool PatternHasContent(const Pattern& pattern)
{
    for (int32_t r = 0; r < pattern.Count(); ++r)
        for (int32_t c = 0; c < pattern[r].Count(); ++c)
            if (!pattern[r][c].IsEmpty())
                return true;
    return false;
}

// Scans from `row` for the first row with a break or a jump. Returns false
// when none; otherwise the targets (-1 = none given).
static bool FindRowJump(const Pattern& pattern, int32_t& row, int32_t& targetOrder, int32_t& targetRow)
{
    for (; row >= 0 && row < pattern.Count(); ++row) {
        targetOrder = -1;
        targetRow = -1;
        bool found = false;
        // Reads the whole row: the rightmost break and the rightmost jump win, and together they
        // give an order plus a row.
        for (int32_t c = 0; c < pattern[row].Count(); ++c) {
            const PatternCell& cell = pattern[row][c];
            if (cell.effect == 13) {
                // The parameter holds two decimal digits: 0x25 means row 25, not 37.
                targetRow = (cell.parameter >> 4) * 10 + (cell.parameter & 15);
                found = true;
            } else if (cell.effect == 11) {
                targetOrder = cell.parameter;
                found = true;
            }
        }
        if (found) {
            // A jump without a break enters at row 0. A break alone leaves targetOrder at -1,
            // which WalkSong takes as the next order.
            if (targetOrder >= 0)
                targetRow = std::max(targetRow, 0);
            return true;
        }
    }
    return false;
}

// Follows the song from `start` as the player would; marks the orders it
// reaches. True when it met a pattern with content and did not start with
// an empty one.
bool TrackerModule::WalkSong(int32_t start, Array<uint8_t>& reached) const
{
    bool metContent = false;
    bool startsEmpty = false;
    int32_t order = start;
    int32_t entryRow = 0;
    Array<uint8_t> scanned;
    // Each pass marks a new order, so the walk ends even when the song loops. The caller sizes
    // reached to one element per order.
    while (order >= 0 && order < orders.Count() && !reached[order]) {
        reached[order] = 1;
        int32_t entry = orders[order];
        if (playbackMode == kPlayS3m && entry == 255)
            break;
        const Pattern* pattern = PatternOfEntry(entry);
        if ((playbackMode == kPlayS3m && entry == 254) || !pattern || !PatternHasContent(*pattern)) {
            if (!(playbackMode == kPlayS3m && entry == 254) && !metContent)
                startsEmpty = true;
            ++order;
            entryRow = 0;
            continue;
        }
        metContent = true;
        scanned.ResizeFill(pattern->Count(), 0);
        for (int32_t i = 0; i < scanned.Count(); ++i)
            scanned[i] = 0;
        int32_t targetOrder = -1;
        int32_t targetRow = -1;
        int32_t row = entryRow;
        while (true) {
            if (row >= 0 && row < scanned.Count())
                scanned[row] = 1;
            if (!FindRowJump(*pattern, row, targetOrder, targetRow))
                break;
            bool sameOrder = targetOrder == order && targetRow != row;
            if (!sameOrder)
                break;
            // Only rows where scanning began are marked. With a jump from row 63 to row 16 of the
            // same order, the second arrival finds 16 marked, and the walk moves on to the next
            // order instead of circling.
            if (targetRow >= scanned.Count() || scanned[targetRow]) {
                targetOrder = -1;
                targetRow = -1;
                break;
            }
            row = targetRow;
        }
        order = targetOrder >= 0 ? targetOrder : order + 1;
        entryRow = std::max(targetRow, 0);
    }
    return metContent && !startsEmpty;
}

void TrackerModule::FindSubsongs()
{
    subsongs.Clear();
    subsongs.Add(Subsong{ 0, 0 });
    Array<uint8_t> reached;
    reached.ResizeFill(orders.Count(), 0);
    WalkSong(0, reached);
    int32_t limit = std::min(songLength, orders.Count());
    for (int32_t order = 0; order < limit; ++order) {
        if (reached[order])
            continue;
        Array<uint8_t> walk;
        walk.ResizeFill(orders.Count(), 0);
        // A rejected walk leaves reached untouched, so if order 5 is empty and order 6 has
        // content, 6 is still tried as a start.
        if (!WalkSong(order, walk))
            continue;
        subsongs.Add(Subsong{ subsongs.Count(), order });
        for (int32_t i = 0; i < walk.Count(); ++i)
            reached[i] |= walk[i];
    }
}
