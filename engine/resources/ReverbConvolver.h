// Convolution of one channel with a long impulse response, without added
// latency: taps from the block size on are partitioned FFT convolution in
// blocks of that size, whose results are ready exactly when the samples
// they belong to are processed; the first block of taps is a convolver of
// 128-sample blocks in turn, whose first 128 taps are a direct dot product
// per sample. Output at t is the sum of h[k] x[t - k]. Not synchronised.
#pragma once

#include "Audio/Fft.h"
#include "Audio/FirFilter.h"
#include "Core/Containers/Array.h"

#include <cstdint>
#include <memory>

class ReverbConvolver {
public:
    static constexpr int32_t kDirectTaps = 128;

    explicit ReverbConvolver(int32_t block = 1024);
    ~ReverbConvolver();

    // The response in time order (h[0] first); the history is cleared.
    void SetResponse(const float* h, int32_t n);
    float Process(float x);
    void Clear();
    int32_t GetLength() const { return length; }

private:
    void FinishBlock();

    int32_t length;
    int32_t blockSize;
    int32_t points;                // FFT size, two blocks
    std::unique_ptr<ReverbConvolver> inner;  // the first block of taps, when blocks are long
    FirFilter head;                // otherwise those taps, reversed
    std::unique_ptr<Fft> fft;      // null without a tail
    Array<FftComplex> partitions;  // P spectra of the tail, one block of taps each
    Array<FftComplex> inputs;      // the last P input-block spectra, a ring
    int32_t newest;                // ring slot of the latest block
    Array<FftComplex> work;        // points
    Array<float> block;            // the block being gathered
    Array<float> tailOut;          // tail output for the present block
    Array<float> overlap;          // second half of the last block's result
    int32_t position;              // within the present block
    int32_t partitionCount;
};
