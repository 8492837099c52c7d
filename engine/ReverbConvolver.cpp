#include "engine/ReverbConvolver.h"

#include <cstring>

static constexpr int32_t kPoints = 2 * ReverbConvolver::kBlock;

template<class T>
static void Zero(Array<T>& values)
{
    if (values.Count() > 0)
        std::memset(static_cast<void*>(values.Data()), 0, size_t(values.Count()) * sizeof(T));
}

ReverbConvolver::ReverbConvolver() : length(0), newest(0), position(0), partitionCount(0) {}

ReverbConvolver::~ReverbConvolver() = default;

void ReverbConvolver::SetResponse(const float* h, int32_t n)
{
    length = n > 0 ? n : 0;
    int32_t headLength = length < kBlock ? length : kBlock;
    Array<float> reversed;
    reversed.Resize(headLength);
    for (int32_t i = 0; i < headLength; i++)
        reversed[i] = h[headLength - 1 - i];
    head.Resize(headLength);
    head.SetCoefficients(reversed.Data(), false);

    partitionCount = (length - headLength + kBlock - 1) / kBlock;
    fft.reset(partitionCount > 0 ? new Fft(kPoints) : nullptr);
    partitions.Resize(partitionCount * kPoints);
    inputs.Resize(partitionCount * kPoints);
    work.Resize(kPoints);
    block.Resize(kBlock);
    tailOut.Resize(kBlock);
    overlap.Resize(kBlock);
    for (int32_t p = 0; p < partitionCount; p++) {
        FftComplex* spectrum = partitions.Data() + p * kPoints;
        for (int32_t i = 0; i < kPoints; i++) {
            int32_t k = kBlock + p * kBlock + i;
            spectrum[i] = FftComplex{ i < kBlock && k < length ? h[k] : 0.0f, 0.0f };
        }
        fft->Transform(spectrum);
    }
    Clear();
}

void ReverbConvolver::Clear()
{
    head.Clear();
    Zero(inputs);
    Zero(block);
    Zero(tailOut);
    Zero(overlap);
    newest = 0;
    position = 0;
}

float ReverbConvolver::Process(float x)
{
    float y = head.ProcessCurrent(x);
    if (partitionCount == 0)
        return y;
    y += tailOut[position];
    block[position] = x;
    if (++position == kBlock) {
        FinishBlock();
        position = 0;
    }
    return y;
}

// The block just gathered, convolved with partition p, lands kBlock x (p + 1)
// samples on: the sum over partitions of the spectra of the blocks p before
// it gives the tail of the next block and the overlap into the one after.
void ReverbConvolver::FinishBlock()
{
    newest = newest + 1 == partitionCount ? 0 : newest + 1;
    FftComplex* spectrum = inputs.Data() + newest * kPoints;
    for (int32_t i = 0; i < kPoints; i++)
        spectrum[i] = FftComplex{ i < kBlock ? block[i] : 0.0f, 0.0f };
    fft->Transform(spectrum);

    Zero(work);
    for (int32_t p = 0; p < partitionCount; p++) {
        int32_t slot = newest - p;
        if (slot < 0)
            slot += partitionCount;
        const FftComplex* __restrict a = inputs.Data() + slot * kPoints;
        const FftComplex* __restrict b = partitions.Data() + p * kPoints;
        FftComplex* __restrict sum = work.Data();
        for (int32_t i = 0; i <= kPoints / 2; i++) {
            sum[i].re += a[i].re * b[i].re - a[i].im * b[i].im;
            sum[i].im += a[i].re * b[i].im + a[i].im * b[i].re;
        }
    }
    // Real signals have mirror-symmetric spectra, so only the lower half was
    // summed; the upper half is its conjugate mirror. The inverse goes
    // through the forward transform of the conjugate.
    for (int32_t i = kPoints / 2 + 1; i < kPoints; i++)
        work[i] = FftComplex{ work[kPoints - i].re, -work[kPoints - i].im };
    for (FftComplex& c : work)
        c.im = -c.im;
    fft->Transform(work.Data());
    const float scale = 1.0f / float(kPoints);
    for (int32_t i = 0; i < kBlock; i++) {
        tailOut[i] = overlap[i] + work[i].re * scale;
        overlap[i] = work[kBlock + i].re * scale;
    }
}
