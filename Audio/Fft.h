// Forward complex FFT of a power-of-two number of points (1 or more), in
// place, e^(-2 pi i n k / M): the transform under the codec's MDCT.
//
// Radix 2, decimation in time: the bit-reversal swaps come from a list built
// once, then log2 M butterfly stages. Each stage's twiddle starts at 1 and
// advances by one complex multiplication with the stage's rotation step
// (angle -pi / span), so every stage routine, specialised or not, gives the
// same single-precision results. Transform only reads the object: one Fft
// may serve several threads.
#pragma once

#include "Core/Containers/Array.h"

#include <cstdint>

struct FftComplex {
    float re;
    float im;
};

class Fft {
public:
    explicit Fft(int32_t points);

    void Transform(FftComplex* buffer) const;

    int16_t stageCount;
    int32_t points;
    // One step per stage s: (cos, sin) of -pi / 2^s.
    Array<FftComplex> rotationSteps;
    // Index pairs (i, r), r the bit reversal of i and i < r, in increasing i.
    Array<int32_t> swapPairs;
};
