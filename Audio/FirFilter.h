// Finite-impulse-response filters and the float dot product under them.
// FirFilter is the low-pass of the rate converters and the convolution of the
// reverb; StereoFirFilter convolves one input with a left and a right response
// (one per mixer voice, for binaural positional sound).
//
// The history holds the last n inputs twice, at i and i + n, so the n values
// from the write position on are always one contiguous run, oldest first: every
// output is a single dot product without a wrap test. Tap k multiplies the input
// of n - k calls earlier; the current input first counts at the next call, so a
// response stored newest-last delays the signal by one sample. Not synchronised.
#pragma once

#include "Core/Containers/Array.h"

#include <cstdint>

// Sum of a[i] * b[i], eight at a time in two four-wide partial sums, then a
// group of four, then one at a time.
float DotProduct(const float* a, const float* b, int32_t n);

struct DotProducts {
    float first;   // sum of taps[i] * x[i]
    float second;  // sum of taps[i] * x[i + offset]
};
// Two dot products of one tap array against x and against x shifted by
// offset, in one pass.
DotProducts DotProductPair(const float* x, const float* taps, int32_t n, int32_t offset);

// A saved history: the n inputs (one copy) and the write position.
struct FirHistory {
    Array<float> values;
    int32_t position = 0;
};

class FirFilter {
public:
    FirFilter() : writePosition(0), tapCount(0) {}

    // Nothing when n is the present count; otherwise kept taps stay, new ones
    // are 0, and the history is cleared. A negative n counts as 0.
    void Resize(int32_t n);
    // Copies tapCount values; unless keepHistory the history is cleared.
    void SetCoefficients(const float* values, bool keepHistory);
    void Clear();
    float Process(float x);
    // Pushes x first, so the last tap multiplies the current input: a
    // response stored newest-last then passes the signal without delay.
    float ProcessCurrent(float x);
    // Divides the taps by their sum (taken in double) so that they sum to 1;
    // unchanged when the sum is 1e-307 or less in magnitude.
    void Normalize();
    void SnapshotHistory(FirHistory& out) const;
    // False, and nothing changes, when the snapshot was taken at another size.
    bool RestoreHistory(const FirHistory& saved);

    Array<float> taps;     // tapCount values
    Array<float> history;  // 2 * tapCount values
    int32_t writePosition;
    int32_t tapCount;
};

// Two responses of n taps each over one shared history. SetCoefficients finds
// where each response's non-zero taps start and end, and Process multiplies
// only that span: most of a head-related response is leading and trailing zeros.
class StereoFirFilter {
public:
    StereoFirFilter() : writePosition(0), tapCount(0), leftStart(0), rightStart(0), leftLength(0), rightLength(0) {}

    // Keeps the first min(old, new) taps of each half; the new ones are 0.
    void Resize(int32_t n);
    // values holds the n left taps followed by the n right taps.
    void SetCoefficients(const float* values, bool keepHistory);
    void Process(float x, float& left, float& right);
    // Each half divided by its own sum; a half whose sum is 1e-307 or less in
    // magnitude stays as it is.
    void Normalize();
    void SnapshotHistory(FirHistory& out) const;
    bool RestoreHistory(const FirHistory& saved);

    Array<float> taps;     // 2 * tapCount: left, then right
    Array<float> history;  // 2 * tapCount
    int32_t writePosition;
    int32_t tapCount;
    int32_t leftStart;     // first non-zero left tap
    int32_t rightStart;
    int32_t leftLength;    // taps from the first to the last non-zero one; 0 when all are 0
    int32_t rightLength;

private:
    void FindSpans();
};
