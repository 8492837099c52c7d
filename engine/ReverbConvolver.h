// Convolution of one channel with a long impulse response, without added
// latency: the first kBlock taps are a direct dot product per sample, the
// rest partitioned FFT convolution in blocks of kBlock, whose results are
// ready exactly when the samples they belong to are processed. Output at t
// is the sum of h[k] x[t - k]. Not synchronised.
#pragma once

#include "Audio/Fft.h"
#include "Audio/FirFilter.h"
#include "Core/Containers/Array.h"

#include <cstdint>
#include <memory>

class ReverbConvolver {
public:
    static constexpr int32_t kBlock = 1024;

    ReverbConvolver();
    ~ReverbConvolver();

    // The response in time order (h[0] first); the history is cleared.
    void SetResponse(const float* h, int32_t n);
    float Process(float x);
    void Clear();
    int32_t GetLength() const { return length; }

private:
    void FinishBlock();

    int32_t length;
    FirFilter head;                // h[0 .. kBlock - 1], reversed
    std::unique_ptr<Fft> fft;      // 2 kBlock points; null without a tail
    Array<FftComplex> partitions;  // P spectra of the tail's kBlock-tap pieces
    Array<FftComplex> inputs;      // the last P input-block spectra, a ring
    int32_t newest;                // ring slot of the latest block
    Array<FftComplex> work;        // 2 kBlock
    Array<float> block;            // the block being gathered
    Array<float> tailOut;          // tail output for the present block
    Array<float> overlap;          // second half of the last block's result
    int32_t position;              // within the present block
    int32_t partitionCount;
};
