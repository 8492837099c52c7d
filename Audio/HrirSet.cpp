/*
 * Holds measured ear responses as 16-bit samples in one shared pool, with entries that give a
 * direction and the ranges of its left and right parts. The set is filled either from a binary
 * stream or from a folder of WAV files whose names carry the direction, and both paths finish by
 * building a sorted index. Lookup needs that index: it picks the nearest measured direction,
 * without blending neighbours, and returns the two parts as floats. Saving writes entries and pool
 * only, since loading rebuilds the index.
 */
#include "Audio/HrirSet.h"

#include "Audio/SoundSource.h"
#include "Core/Base/ByteOrder.h"
#include "Core/Diag/Log.h"
#include "Core/IO/File.h"
#include "Core/IO/Stream.h"
#include "Core/Text/StringSort.h"
#include "Core/Vfs/Vfs.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

static constexpr int32_t kEntryFields = 8;
// Samples read per piece while the pool grows.
static constexpr uint32_t kPoolPiece = 4096;

// Needs ascending values and returns a position, not a value; -1 means an empty list. A tie goes
// to the lower neighbour: for 0, 10, 20 and v = 15, lower_bound gives position 2, both distances
// are 5, and the result is 1.
int32_t FindNearestSorted(const int32_t* values, int32_t count, int32_t v)
{
    if (count <= 0)
        return -1;
    int32_t p = int32_t(std::lower_bound(values, values + count, v) - values);
    if (p == count)
        return count - 1;
    if (p == 0)
        return 0;
    // The differences are taken in 64 bits because two far-apart 32-bit values could overflow.
    int64_t below = int64_t(v) - values[p - 1];
    int64_t above = int64_t(values[p]) - v;
    return below <= above ? p - 1 : p;
}

void HrirSet::Clear()
{
    entries.Resize(0);
    pool.Resize(0);
    elevations.Resize(0);
    index.Resize(0);
}

// Entries are appended as their bytes arrive, so a count the data do not
// back costs no memory.
bool HrirSet::ReadEntries(Stream* stream, uint32_t count)
{
    uint8_t bytes[sizeof(HrirEntry)];
    for (uint32_t i = 0; i < count; i++) {
        if (!stream->ReadExact(bytes, int32_t(sizeof bytes)))
            return false;
        int32_t fields[kEntryFields];
        // The field order here must match the one Save writes.
        for (int32_t f = 0; f < kEntryFields; f++)
            fields[f] = int32_t(LoadU32(bytes + 4 * f));
        HrirEntry entry = { fields[0], fields[1], { fields[2], fields[3] }, fields[4], fields[5], fields[6], fields[7] };
        entries.Add(entry);
    }
    return true;
}

bool HrirSet::ReadPool(Stream* stream, uint32_t count)
{
    uint8_t bytes[2 * kPoolPiece];
    for (uint32_t done = 0; done < count;) {
        // The last piece may be shorter: 10000 samples arrive as 4096, 4096 and 1808.
        uint32_t n = std::min(kPoolPiece, count - done);
        if (!stream->ReadExact(bytes, int32_t(2 * n)))
            return false;
        int32_t first = pool.Count();
        pool.Resize(first + int32_t(n));
        for (uint32_t i = 0; i < n; i++)
            pool[first + int32_t(i)] = int16_t(LoadU16(bytes + 2 * i));
        done += n;
    }
    return true;
}

// Lookup indexes the pool with every entry's parts: none may be negative or
// reach past its end.
bool HrirSet::EntriesFitPool() const
{
    // The sums are made in 64 bits so that a huge start plus length cannot wrap and pass the test.
    // A zero-length part starting exactly at the pool's end is accepted.
    int64_t size = pool.Count();
    for (const HrirEntry& e : entries) {
        if (e.leftStart < 0 || e.rightStart < 0 || e.leftLength < 0 || e.rightLength < 0)
            return false;
        if (int64_t(e.leftStart) + e.leftLength > size || int64_t(e.rightStart) + e.rightLength > size)
            return false;
    }
    return true;
}

bool HrirSet::Load(Stream* stream)
{
    Clear();
    uint32_t count = 0;
    // The chain stops at the first failure, so a null stream is never read and the count is
    // checked against its limit before any entry is read.
    bool ok = stream && stream->ReadU32(count) && count <= kMaxEntries && ReadEntries(stream, count);
    uint32_t samples = 0;
    ok = ok && stream->ReadU32(samples) && samples <= kMaxSamples && ReadPool(stream, samples);
    // Ranges can be checked only once the pool is in. On failure the partly read data are dropped,
    // which leaves an empty set rather than the previous one.
    if (!ok || !EntriesFitPool()) {
        Clear();
        return false;
    }
    BuildIndex();
    return true;
}

bool HrirSet::Save(Stream* stream) const
{
    Array<uint8_t> bytes;
    // The 8 covers the two 32-bit counts, one before the entries and one before the samples. Two
    // entries of 32 bytes and 100 samples take 8 + 64 + 200 = 272 bytes.
    bytes.Resize(8 + entries.Count() * int32_t(sizeof(HrirEntry)) + 2 * pool.Count());
    uint8_t* at = bytes.Data();
    StoreU32(at, uint32_t(entries.Count()));
    at += 4;
    for (const HrirEntry& e : entries) {
        const int32_t fields[kEntryFields] = { e.elevation,  e.azimuth,    e.reserved[0], e.reserved[1],
                                               e.leftStart, e.rightStart, e.leftLength,  e.rightLength };
        for (int32_t f = 0; f < kEntryFields; f++, at += 4)
            StoreU32(at, uint32_t(fields[f]));
    }
    StoreU32(at, uint32_t(pool.Count()));
    at += 4;
    for (int16_t sample : pool) {
        StoreU16(at, uint16_t(sample));
        at += 2;
    }
    int32_t written = 0;
    // A short write counts as failure, as does a null stream.
    return stream && stream->Write(bytes.Data(), bytes.Count(), written) && written == bytes.Count();
}

// Reads the name's two numbers: one character, the elevation, one
// character, the azimuth (rounded); anything after them is ignored.
static bool ParseDirection(const String& path, int32_t& elevation, int32_t& azimuth)
{
    // For "H-10e045a.wav" the extension is cut, "H" is skipped, -10 is the elevation, "e" is
    // skipped and 45 is the azimuth.
    String name = path.GetFileName();
    int32_t dot = name.FindExtension();
    if (dot >= 0)
        name = name.Mid(0, dot);
    const char* text = name.CStr();
    if (*text == 0)
        return false;
    char* end = nullptr;
    long e = std::strtol(text + 1, &end, 10);
    if (end == text + 1 || *end == 0)
        return false;
    const char* next = end + 1;
    double a = std::strtod(next, &end);
    // The limits are tested before the casts below, as converting a double outside the int32_t
    // range is undefined.
    if (end == next || !std::isfinite(a) || std::fabs(a) > 1e6 || e > 1000000 || e < -1000000)
        return false;
    elevation = int32_t(e);
    azimuth = int32_t(std::round(a));
    return true;
}

bool HrirSet::AddWavFile(const String& path)
{
    RefPtr<VfsFile> file(new VfsFile());
    SoundSource source;
    int16_t frames[2 * kMaxWavFrames];
    int32_t count = 0;
    bool ok = file->Open(path, kFileRead, kShareAll) && source.OpenSource(file.Get()) &&
              source.GetKind() == SoundSourceWave;
    // Frames are interleaved stereo, and a file longer than kMaxWavFrames is cut there. A read
    // that delivers nothing ends the loop even when it succeeds, otherwise it could repeat
    // forever.
    while (ok && count < kMaxWavFrames) {
        int32_t delivered = 0;
        ok = source.ReadSource(frames + 2 * count, kMaxWavFrames - count, 2, delivered, SampleFormatS16);
        if (delivered <= 0)
            break;
        count += delivered;
    }
    source.CloseSource();
    if (!ok) {
        Log::Printf("cannot load %s", path.CStr());
        return false;
    }
    int32_t elevation = 0;
    int32_t azimuth = 0;
    if (!ParseDirection(path, elevation, azimuth))
        return false;
    // Must be built before the pool grows, because the current count is the left part's start.
    // With 1000 samples in the pool and 128 frames, left takes 1000 to 1127 and right 1128 to
    // 1255.
    HrirEntry entry = { elevation, azimuth, { 0, 0 }, pool.Count(), pool.Count() + count, count, count };
    for (int32_t channel = 0; channel < 2; channel++) {
        for (int32_t f = 0; f < count; f++)
            pool.Add(frames[2 * f + channel]);
    }
    entries.Add(entry);
    return true;
}

bool HrirSet::LoadFromWavFolder(const String& folder)
{
    Clear();
    Vfs* vfs = GetVfs();
    if (!vfs)
        return false;
    String pattern = folder;
    pattern.AppendPathCStr("*.wav");
    Array<String> paths = vfs->ListFiles(pattern, false);
    // Sorting fixes the entry order, and with it which file wins when two name the same direction.
    SortStrings(paths);
    for (const String& path : paths) {
        if (!AddWavFile(path))
            return false;
    }
    BuildIndex();
    return true;
}

// Rows run parallel: elevations[i] belongs to index[i], and azimuths[a] to entryIndices[a]. Call
// it again after entries change, since the stored indices refer to their positions.
void HrirSet::BuildIndex()
{
    elevations.Resize(0);
    index.Resize(0);
    for (const HrirEntry& e : entries)
        elevations.AddUnique(e.elevation);
    std::sort(elevations.begin(), elevations.end());
    index.Resize(elevations.Count());
    for (int32_t i = 0; i < elevations.Count(); i++) {
        Elevation& row = index[i];
        for (const HrirEntry& e : entries) {
            if (e.elevation == elevations[i])
                row.azimuths.AddUnique(e.azimuth);
        }
        std::sort(row.azimuths.begin(), row.azimuths.end());
        row.entryIndices.Resize(row.azimuths.Count());
        for (int32_t a = 0; a < row.azimuths.Count(); a++) {
            for (int32_t k = 0; k < entries.Count(); k++) {
                if (entries[k].elevation == elevations[i] && entries[k].azimuth == row.azimuths[a]) {
                    row.entryIndices[a] = k;
                    // The first entry of a repeated direction wins.
                    break;
                }
            }
        }
    }
}

// Degrees to a whole number, rounded half away from zero; values beyond any
// angle are limited first so the conversion is defined.
static int32_t RoundDegrees(float degrees)
{
    // Clamping does not remove a NaN, so non-finite angles become 0 before the cast.
    if (!std::isfinite(degrees))
        return 0;
    return int32_t(std::round(std::clamp(degrees, -1e6f, 1e6f)));
}

static void CopyPart(const Array<int16_t>& pool, int32_t start, int32_t length, Array<float>& out)
{
    // A hand-built entry that leaves the pool gives no response.
    if (start < 0 || length < 0 || int64_t(start) + length > pool.Count())
        return;
    out.Resize(length);
    // Scales to -1..1: -32768 becomes -1.0 and 16384 becomes 0.5.
    for (int32_t i = 0; i < length; i++)
        out[i] = float(pool[start + i]) * (1.0f / 32768.0f);
}

// The nearest elevation is chosen first, then the nearest azimuth within that row alone. Both
// outputs stay empty when the set has no index.
void HrirSet::Lookup(float elevation, float azimuth, Array<float>& left, Array<float>& right) const
{
    left.Resize(0);
    right.Resize(0);
    int32_t a = RoundDegrees(azimuth);
    // One wrap is enough for angles from -540 to 540; 270 becomes -90.
    if (a < -180)
        a += 360;
    else if (a > 180)
        a -= 360;
    int32_t e = FindNearestSorted(elevations.Data(), elevations.Count(), RoundDegrees(elevation));
    if (e < 0 || index[e].azimuths.Count() == 0)
        return;
    const Elevation& row = index[e];
    // The search uses the angle's magnitude, and a negative angle mirrors the result by swapping
    // the ears. At -90 the entry nearest 90 is used, with its left part going to the right output.
    int32_t k = FindNearestSorted(row.azimuths.Data(), row.azimuths.Count(), a < 0 ? -a : a);
    const HrirEntry& entry = entries[row.entryIndices[k]];
    Array<float>& first = a >= 0 ? left : right;
    Array<float>& second = a >= 0 ? right : left;
    CopyPart(pool, entry.leftStart, entry.leftLength, first);
    CopyPart(pool, entry.rightStart, entry.rightLength, second);
}
