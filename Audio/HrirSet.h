// HrirSet: a set of head-related impulse responses, one stereo response pair
// per stored direction (elevation, azimuth in degrees, azimuths 0..180 of
// one side of the head). The sound system loads the set for its output rate
// from "hrir/hrir_%d.dat" (HighLevelAudio::SetHrtf), hands it to the mixer,
// and its positional code asks Lookup for the pair of a direction; negative
// azimuths mirror the stored ones with the ears exchanged.
//
// File layout (little-endian, no header): u32 entry count n, n entries of
// eight i32 (HrirEntry), u32 sample count m, m i16 samples (the pool).
//
// Not synchronised: a set is built or loaded first and only read afterwards
// (the sound system replaces it under its sound mutex).
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Text/String.h"

#include <cstdint>

class Stream;

// One stored direction, in file order.
struct HrirEntry {
    int32_t elevation;    // degrees
    int32_t azimuth;      // degrees
    int32_t reserved[2];  // 0
    int32_t leftStart;    // index into the pool
    int32_t rightStart;
    int32_t leftLength;   // samples
    int32_t rightLength;
};
static_assert(sizeof(HrirEntry) == 32, "HrirEntry is 32 bytes");

class HrirSet {
public:
    // Files larger than this many entries or samples are refused as damaged.
    static constexpr uint32_t kMaxEntries = 1u << 20;
    static constexpr uint32_t kMaxSamples = 1u << 26;
    // Frames a WAV file contributes at most.
    static constexpr int32_t kMaxWavFrames = 1024;

    // Reads a whole set and builds the index. False on a short read, on
    // counts beyond the limits above, and on an entry whose parts are
    // negative or leave the pool; the set is then empty.
    bool Load(Stream* stream);
    // Writes the set in the file layout; false when the copy fails.
    bool Save(Stream* stream) const;
    // One entry per "*.wav" file of the folder (sorted by path), named like
    // "e<elevation>a<azimuth>.wav": the first 1024 frames as left and right
    // responses. "cannot load %s" and false for a file that does not read
    // as WAV; false for a name without the two numbers.
    bool LoadFromWavFolder(const String& folder);
    void BuildIndex();
    // The response pair stored nearest to the direction (samples / 32768).
    // An empty set gives two empty responses.
    void Lookup(float elevation, float azimuth, Array<float>& left, Array<float>& right) const;

    bool IsEmpty() const { return entries.Count() == 0; }
    void Clear();

    Array<HrirEntry> entries;
    Array<int16_t> pool;

    // The index: distinct elevations ascending; per elevation its azimuths
    // ascending and the entry of each.
    struct Elevation {
        Array<int32_t> azimuths;
        Array<int32_t> entryIndices;
    };
    Array<int32_t> elevations;
    Array<Elevation> index;  // parallel to elevations

private:
    bool ReadEntries(Stream* stream, uint32_t count);
    bool ReadPool(Stream* stream, uint32_t count);
    bool EntriesFitPool() const;
    bool AddWavFile(const String& path);
};

// Of a sorted list, the index of the value nearest to v (the lower one on a
// tie); -1 for an empty list.
int32_t FindNearestSorted(const int32_t* values, int32_t count, int32_t v);
