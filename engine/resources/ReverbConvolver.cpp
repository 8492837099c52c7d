#include "engine/resources/ReverbConvolver.h"

#include <cstring>

template<class T>
static void Zero(Array<T>& values)
{
    if (values.Count() > 0)
        std::memset(static_cast<void*>(values.Data()), 0, size_t(values.Count()) * sizeof(T));
}

ReverbConvolver::ReverbConvolver(int32_t block)
    : length(0), blockSize(block), points(2 * block), newest(0), position(0), partitionCount(0)
{
}

ReverbConvolver::~ReverbConvolver() = default;

void ReverbConvolver::SetResponse(const float* h, int32_t n)
{
    length = n > 0 ? n : 0;
    int32_t headLength = length < blockSize ? length : blockSize;
    if (blockSize > kDirectTaps) {
        // The head in turn: short blocks behind an even shorter direct part.
        inner.reset(new ReverbConvolver(kDirectTaps));
        inner->SetResponse(h, headLength);
    } else {
        Array<float> reversed;
        reversed.Resize(headLength);
        for (int32_t i = 0; i < headLength; i++)
            reversed[i] = h[headLength - 1 - i];
        head.Resize(headLength);
        head.SetCoefficients(reversed.Data(), false);
    }

    partitionCount = (length - headLength + blockSize - 1) / blockSize;
    fft.reset(partitionCount > 0 ? new Fft(points) : nullptr);
    partitions.Resize(partitionCount * points);
    inputs.Resize(partitionCount * points);
    work.Resize(points);
    block.Resize(blockSize);
    tailOut.Resize(blockSize);
    overlap.Resize(blockSize);
    for (int32_t p = 0; p < partitionCount; p++) {
        FftComplex* spectrum = partitions.Data() + p * points;
        for (int32_t i = 0; i < points; i++) {
            int32_t k = blockSize + p * blockSize + i;
            spectrum[i] = FftComplex{ i < blockSize && k < length ? h[k] : 0.0f, 0.0f };
        }
        fft->Transform(spectrum);
    }
    Clear();
}

void ReverbConvolver::Clear()
{
    head.Clear();
    if (inner)
        inner->Clear();
    Zero(inputs);
    Zero(block);
    Zero(tailOut);
    Zero(overlap);
    newest = 0;
    position = 0;
}

float ReverbConvolver::Process(float x)
{
    float y = inner ? inner->Process(x) : head.ProcessCurrent(x);
    if (partitionCount == 0)
        return y;
    y += tailOut[position];
    block[position] = x;
    if (++position == blockSize) {
        FinishBlock();
        position = 0;
    }
    return y;
}

// The block just gathered, convolved with partition p, lands blockSize x (p + 1)
// samples on: the sum over partitions of the spectra of the blocks p before
// it gives the tail of the next block and the overlap into the one after.
void ReverbConvolver::FinishBlock()
{
    newest = newest + 1 == partitionCount ? 0 : newest + 1;
    FftComplex* spectrum = inputs.Data() + newest * points;
    for (int32_t i = 0; i < points; i++)
        spectrum[i] = FftComplex{ i < blockSize ? block[i] : 0.0f, 0.0f };
    fft->Transform(spectrum);

    Zero(work);
    for (int32_t p = 0; p < partitionCount; p++) {
        int32_t slot = newest - p;
        if (slot < 0)
            slot += partitionCount;
        const FftComplex* __restrict a = inputs.Data() + slot * points;
        const FftComplex* __restrict b = partitions.Data() + p * points;
        FftComplex* __restrict sum = work.Data();
        for (int32_t i = 0; i <= points / 2; i++) {
            sum[i].re += a[i].re * b[i].re - a[i].im * b[i].im;
            sum[i].im += a[i].re * b[i].im + a[i].im * b[i].re;
        }
    }
    // Real signals have mirror-symmetric spectra, so only the lower half was
    // summed; the upper half is its conjugate mirror. The inverse goes
    // through the forward transform of the conjugate.
    for (int32_t i = points / 2 + 1; i < points; i++)
        work[i] = FftComplex{ work[points - i].re, -work[points - i].im };
    for (FftComplex& c : work)
        c.im = -c.im;
    fft->Transform(work.Data());
    const float scale = 1.0f / float(points);
    for (int32_t i = 0; i < blockSize; i++) {
        tailOut[i] = overlap[i] + work[i].re * scale;
        overlap[i] = work[blockSize + i].re * scale;
    }
}
