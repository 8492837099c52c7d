// The non-template sort instances, compiled once.
#include "Core/Containers/Sort.h"

#include <cstring>

// Instantiates the shared quicksort for three number types in ascending order, and adds a radix
// sort for 64-bit keys. The quicksorts take an inclusive last index, so an empty array passes last
// = -1 and nothing is touched; the radix sort takes a count and needs a second buffer as long as
// the list.
void SortInts(int32_t* values, int32_t first, int32_t last)
{
    Sort(values, first, last, [](int32_t a, int32_t b) { return a < b; });
}

void SortInts(Array<int32_t>& values) { SortInts(values.data, 0, values.count - 1); }

void SortUInt64s(uint64_t* values, int32_t first, int32_t last)
{
    Sort(values, first, last, [](uint64_t a, uint64_t b) { return a < b; });
}

void SortDoubles(double* values, int32_t first, int32_t last)
{
    Sort(values, first, last, [](double a, double b) { return a < b; });
}


void RadixSortUInt64s(uint64_t* values, uint64_t* scratch, int32_t count, int32_t firstBit)
{
    constexpr int32_t kDigitBits = 11;
    constexpr int32_t kBuckets = 1 << kDigitBits;
    constexpr uint64_t kDigitMask = kBuckets - 1;
    if (count <= 0)
        return;
    int32_t histogram[3][kBuckets];
    std::memset(histogram, 0, sizeof histogram);
    // One read counts all three digits; the counts hold for later passes because reordering does
    // not change them.
    for (int32_t i = 0; i < count; i++) {
        uint64_t v = values[i] >> firstBit;
        histogram[0][v & kDigitMask]++;
        histogram[1][(v >> kDigitBits) & kDigitMask]++;
        histogram[2][(v >> (2 * kDigitBits)) & kDigitMask]++;
    }
    uint64_t* from = values;
    uint64_t* to = scratch;
    for (int32_t pass = 0; pass < 3; pass++) {
        int32_t* offsets = histogram[pass];
        int32_t shift = firstBit + pass * kDigitBits;
        // A single bucket holding every value would only copy the list, so from and to stay
        // unswapped.
        if (offsets[(from[0] >> shift) & kDigitMask] == count)
            continue;
        int32_t sum = 0;
        for (int32_t b = 0; b < kBuckets; b++) {
            int32_t n = offsets[b];
            // Counts become start offsets: 2, 0, 3 turn into 0, 2, 2.
            offsets[b] = sum;
            sum += n;
        }
        for (int32_t i = 0; i < count; i++) {
            uint64_t v = from[i];
            to[offsets[(v >> shift) & kDigitMask]++] = v;
        }
        std::swap(from, to);
    }
    // After an odd number of passes actually run, the result lies in scratch.
    if (from != values)
        std::memcpy(values, from, size_t(count) * sizeof(uint64_t));
}
