/*
 * Computes filter outputs as dot products over a history ring that is stored twice. The static
 * helpers do the ring, tap and snapshot work, and both filter classes hand them their own arrays.
 * Whether an input is pushed before or after the dot product decides if it counts in the same
 * call. Resize has to come first, because tapCount sets the length of the later copies and loops;
 * a filter without taps gives 0.
 */
#include "Audio/FirFilter.h"

#include <cmath>
#include <cstring>
#include <utility>

float DotProduct(const float* a, const float* b, int32_t n)
{
    float low[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
    float high[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
    int32_t i = 0;
    // With n = 15 this loop takes 8 products, the next block 4 and the last loop 3.
    for (; i + 8 <= n; i += 8) {
        for (int32_t k = 0; k < 4; k++) {
            low[k] += a[i + k] * b[i + k];
            high[k] += a[i + 4 + k] * b[i + 4 + k];
        }
    }
    if (i + 4 <= n) {
        for (int32_t k = 0; k < 4; k++)
            low[k] += a[i + k] * b[i + k];
        i += 4;
    }
    // The order of these additions is part of the result: float sums round differently when
    // regrouped, so another order can change the last bits.
    float sum = ((low[0] + high[0]) + (low[1] + high[1])) + ((low[2] + high[2]) + (low[3] + high[3]));
    for (; i < n; i++)
        sum += a[i] * b[i];
    return sum;
}

DotProducts DotProductPair(const float* x, const float* taps, int32_t n, int32_t offset)
{
    float first[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
    float second[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
    // The second product reads x up to index offset + n - 1, so the caller must provide that many
    // values.
    const float* shifted = x + offset;
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        for (int32_t k = 0; k < 4; k++) {
            first[k] += taps[i + k] * x[i + k];
            second[k] += taps[i + k] * shifted[i + k];
        }
    }
    DotProducts result{ (first[0] + first[1]) + (first[2] + first[3]),
                        (second[0] + second[1]) + (second[2] + second[3]) };
    for (; i < n; i++) {
        result.first += taps[i] * x[i];
        result.second += taps[i] * shifted[i];
    }
    return result;
}

// Steps shared by both filters: the doubled history ring and tap normalisation.

static void ZeroHistory(Array<float>& history, int32_t& writePosition)
{
    if (history.Count() > 0)
        std::memset(history.Data(), 0, size_t(history.Count()) * sizeof(float));
    writePosition = 0;
}

static void ResizeTaps(Array<float>& taps, int32_t count)
{
    // Read before the resize, so that only the added taps are set to zero.
    int32_t kept = taps.Count();
    taps.Resize(count);
    for (int32_t i = kept; i < count; i++)
        taps[i] = 0.0f;
}

static void PushHistory(Array<float>& history, int32_t& writePosition, int32_t n, float x)
{
    // Both copies must be written together. With n = 4 and position 3, x goes to 3 and 7 and the
    // position wraps to 0; the run 0 to 3 then has x as its newest value at the end.
    history[writePosition] = x;
    history[writePosition + n] = x;
    writePosition = writePosition + 1 == n ? 0 : writePosition + 1;
}

static void NormalizeSpan(float* taps, int32_t n)
{
    double sum = 0.0;
    for (int32_t i = 0; i < n; i++)
        sum += taps[i];
    // The comparison is negated so that a NaN sum also leaves the taps as they are.
    if (n <= 0 || !(std::fabs(sum) > 1e-307))
        return;
    for (int32_t i = 0; i < n; i++)
        taps[i] = float(double(taps[i]) / sum);
}

static void Snapshot(const Array<float>& history, int32_t writePosition, int32_t n, FirHistory& out)
{
    out.values.Resize(n);
    // The first half is enough, since the second holds the same values.
    if (n > 0)
        std::memcpy(out.values.Data(), history.Data(), size_t(n) * sizeof(float));
    out.position = writePosition;
}

static bool Restore(Array<float>& history, int32_t& writePosition, int32_t n, const FirHistory& saved)
{
    // The position must lie in 0 to n - 1, or be 0 when there are no taps, as it is used to index
    // the ring. The test comes before the first write, so a refused snapshot changes nothing.
    if (saved.values.Count() != n || saved.position < 0 || (n > 0 && saved.position >= n) ||
        (n == 0 && saved.position != 0))
        return false;
    if (n > 0) {
        // Writes both halves, which restores the doubled layout that reads from any position
        // depend on.
        std::memcpy(history.Data(), saved.values.Data(), size_t(n) * sizeof(float));
        std::memcpy(history.Data() + n, saved.values.Data(), size_t(n) * sizeof(float));
    }
    writePosition = saved.position;
    return true;
}

void FirFilter::Resize(int32_t n)
{
    if (n < 0)
        n = 0;
    if (n == tapCount)
        return;
    ResizeTaps(taps, n);
    history.Resize(2 * n);
    // Resets the position as well, because the old one could lie beyond a smaller ring.
    ZeroHistory(history, writePosition);
    tapCount = n;
}

void FirFilter::SetCoefficients(const float* values, bool keepHistory)
{
    if (tapCount > 0)
        std::memcpy(taps.Data(), values, size_t(tapCount) * sizeof(float));
    if (!keepHistory)
        Clear();
}

void FirFilter::Clear()
{
    ZeroHistory(history, writePosition);
}

float FirFilter::Process(float x)
{
    if (tapCount == 0)
        return 0.0f;
    // The product is taken before the push: with 3 taps, taps[2] meets the previous input and
    // taps[0] the one from 3 calls ago.
    float y = DotProduct(taps.Data(), history.Data() + writePosition, tapCount);
    PushHistory(history, writePosition, tapCount, x);
    return y;
}

float FirFilter::ProcessCurrent(float x)
{
    if (tapCount == 0)
        return 0.0f;
    // After the push the oldest input is gone and x is last in the run, so with 3 taps taps[2]
    // multiplies x.
    PushHistory(history, writePosition, tapCount, x);
    return DotProduct(taps.Data(), history.Data() + writePosition, tapCount);
}

void FirFilter::Normalize()
{
    NormalizeSpan(taps.Data(), tapCount);
}

void FirFilter::SnapshotHistory(FirHistory& out) const
{
    Snapshot(history, writePosition, tapCount, out);
}

bool FirFilter::RestoreHistory(const FirHistory& saved)
{
    return Restore(history, writePosition, tapCount, saved);
}

// The first non-zero tap and the count up to the last one; a NaN is not zero.
static void FindSpan(const float* taps, int32_t n, int32_t& start, int32_t& length)
{
    int32_t first = 0;
    while (first < n && !(taps[first] != 0.0f))
        first++;
    int32_t end = n;
    while (end > first && !(taps[end - 1] != 0.0f))
        end--;
    // Zeros between non-zero taps stay inside the span: taps 0, 0, 0.5, 0, 0.2, 0 give start 2 and
    // length 3. When all taps are zero, both values are 0 and the dot product gives 0.
    start = first == n ? 0 : first;
    length = end > first ? end - first : 0;
}

void StereoFirFilter::Resize(int32_t n)
{
    if (n < 0)
        n = 0;
    if (n == tapCount)
        return;
    // The right half moves up to its new place behind the left one.
    Array<float> resized;
    resized.ResizeFill(2 * n, 0.0f);
    int32_t kept = n < tapCount ? n : tapCount;
    for (int32_t i = 0; i < kept; i++) {
        resized[i] = taps[i];
        resized[n + i] = taps[tapCount + i];
    }
    taps = std::move(resized);
    history.Resize(2 * n);
    ZeroHistory(history, writePosition);
    tapCount = n;
    // The right half has moved and taps may have been cut off, so spans found for the old size
    // could reach outside the arrays.
    FindSpans();
}

void StereoFirFilter::FindSpans()
{
    FindSpan(taps.Data(), tapCount, leftStart, leftLength);
    FindSpan(taps.Data() + tapCount, tapCount, rightStart, rightLength);
}

void StereoFirFilter::SetCoefficients(const float* values, bool keepHistory)
{
    if (tapCount > 0)
        std::memcpy(taps.Data(), values, size_t(2 * tapCount) * sizeof(float));
    FindSpans();
    if (!keepHistory)
        ZeroHistory(history, writePosition);
}

void StereoFirFilter::Process(float x, float& left, float& right)
{
    if (tapCount == 0) {
        left = right = 0.0f;
        return;
    }
    const float* h = history.Data() + writePosition;
    // Taps and history are advanced by the same start, so each tap still meets the input it would
    // meet in a full-length product.
    left = DotProduct(taps.Data() + leftStart, h + leftStart, leftLength);
    right = DotProduct(taps.Data() + tapCount + rightStart, h + rightStart, rightLength);
    PushHistory(history, writePosition, tapCount, x);
}

void StereoFirFilter::Normalize()
{
    // Scaling keeps zero taps at zero, so the spans remain valid and need not be found again.
    NormalizeSpan(taps.Data(), tapCount);
    NormalizeSpan(taps.Data() + tapCount, tapCount);
}

void StereoFirFilter::SnapshotHistory(FirHistory& out) const
{
    Snapshot(history, writePosition, tapCount, out);
}

bool StereoFirFilter::RestoreHistory(const FirHistory& saved)
{
    return Restore(history, writePosition, tapCount, saved);
}
