// The codec's modified discrete cosine transform: L = 2N windowed real
// samples to N coefficients and back, on an L/4-point complex FFT.
//
//   forward  X[k] = sf * sum_n w[n] x[n] cos(pi/N (n + 1/2 + N/2)(k + 1/2))
//   inverse  y[n] = 2 si w[n] sum_k X[k] cos(pi/N (n + 1/2 + N/2)(k + 1/2))
//
// With a window satisfying w[n]^2 + w[n + N]^2 = 1 and sf * si * N = 1,
// overlapping the inverse halves of consecutive blocks rebuilds the input.
// The rotation table and the FFT's swap list are built once per object.
// Forward and Inverse use the object's work buffer: one thread at a time.
#pragma once

#include "Audio/Fft.h"
#include "Core/Containers/Array.h"
#include "Core/Containers/RefCounted.h"

#include <cstdint>

class Mdct : public RefCounted {
public:
    // length L: a power of two, at least 4. A negative forward scale selects
    // 1, a negative inverse scale 2/L; a null window is all 1.
    Mdct(int32_t length, float forwardScale, float inverseScale, const float* window);

    // L samples in, L/2 coefficients out.
    void Forward(const float* input, float* output);
    // L/2 coefficients in, L windowed samples out.
    void Inverse(const float* input, float* output);
    // output[j] = previousTail[j] + current[j] for j < N = L/2, previousTail
    // being the second half of the previous block's inverse transform.
    void OverlapAdd(const float* previousTail, const float* current, float* output) const;

    float forwardScale;
    float inverseScale;
    int16_t log2Length;
    int32_t length;
    Fft fft;
    Array<FftComplex> work;
    // t[j] = (cos, sin) of -(2 pi j / L + 2 pi / 8L), j < L/4.
    Array<FftComplex> rotation;
    Array<float> window;
};
