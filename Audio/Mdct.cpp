/*
 * Computes the transform and its inverse by folding the samples into L/4 complex values, with a
 * rotation before and after one short FFT. Both directions share the rotation table, window and
 * work buffer prepared by the constructor. The caller joins consecutive inverse blocks with
 * OverlapAdd.
 */
#include "Audio/Mdct.h"

#include <cmath>

// The default scales, 1 and 2/L = 1/N, multiply with N to 1, as reconstruction requires.
Mdct::Mdct(int32_t size, float forward, float inverse, const float* windowValues)
    : forwardScale(forward < 0.0f ? 1.0f : forward), inverseScale(inverse < 0.0f ? 2.0f / float(size) : inverse),
      log2Length(0), length(size), fft(size / 4)
{
    while ((1 << log2Length) < length)
        ++log2Length;
    int32_t quarter = length / 4;
    work.ResizeFill(quarter, FftComplex{ 0.0f, 0.0f });
    rotation.Resize(quarter);
    for (int32_t j = 0; j < quarter; ++j) {
        // Equals -2 pi (j + 1/8) / L; for L = 8 the two angles are -pi/32 and -9 pi/32.
        double angle = -(2.0 * M_PI * j / length + 2.0 * M_PI / (8.0 * length));
        rotation[j] = FftComplex{ float(std::cos(angle)), float(std::sin(angle)) };
    }
    window.Resize(length);
    for (int32_t n = 0; n < length; ++n)
        window[n] = windowValues ? windowValues[n] : 1.0f;
}

static inline FftComplex Multiply(FftComplex a, FftComplex b)
{
    return FftComplex{ a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re };
}

void Mdct::Forward(const float* x, float* out)
{
    const float* w = window.Data();
    int32_t c = length / 4;
    int32_t n = length / 2;
    // Folds the windowed input. For L = 8 this loop combines samples 6, 5, 2 and 1 into work[0],
    // and the next one combines 3, 0, 7 and 4 into work[1].
    for (int32_t d = 0; d < c; d += 2) {
        float re = w[3 * c + d] * x[3 * c + d] + w[3 * c - 1 - d] * x[3 * c - 1 - d];
        float im = w[c + d] * x[c + d] - w[c - 1 - d] * x[c - 1 - d];
        work[d / 2] = Multiply(FftComplex{ re, im }, rotation[d / 2]);
    }
    // Rounding the start up to an even d matters for L = 4, where c is 1 and the first loop has
    // already filled the single slot.
    for (int32_t d = c + (c & 1); d < 2 * c; d += 2) {
        float re = w[3 * c - 1 - d] * x[3 * c - 1 - d] - w[d - c] * x[d - c];
        float im = w[5 * c - 1 - d] * x[5 * c - 1 - d] + w[c + d] * x[c + d];
        work[d / 2] = Multiply(FftComplex{ re, im }, rotation[d / 2]);
    }
    fft.Transform(work.Data());
    for (int32_t j = 0; j < c; ++j) {
        FftComplex u = Multiply(work[j], rotation[j]);
        u.re *= forwardScale;
        u.im *= forwardScale;
        // Even coefficients fill from the front, odd ones from the back: for L = 8, j = 0 writes 0
        // and 3, j = 1 writes 2 and 1.
        out[2 * j] = -u.re;
        out[n - 1 - 2 * j] = u.im;
    }
}

void Mdct::Inverse(const float* X, float* y)
{
    int32_t b = length / 4;
    int32_t n = length / 2;
    for (int32_t k = 0; k < 2 * b; k += 2) {
        FftComplex v = Multiply(FftComplex{ X[k], X[n - 1 - k] }, rotation[k / 2]);
        work[k / 2] = FftComplex{ -2.0f * v.re, -2.0f * v.im };
    }
    fft.Transform(work.Data());
    const float* w = window.Data();
    // Unfolds each complex value into four samples. For L = 8, j = 0 writes 5, 6, 2 and 1, and j =
    // 2 writes 3, 0, 4 and 7.
    for (int32_t j = 0; j < 2 * b; j += 2) {
        FftComplex u = Multiply(work[j / 2], rotation[j / 2]);
        float r = u.re * inverseScale;
        float i = u.im * inverseScale;
        if (j < b) {
            y[3 * b - 1 - j] = r * w[3 * b - 1 - j];
            y[3 * b + j] = r * w[3 * b + j];
            y[b + j] = -i * w[b + j];
            y[b - 1 - j] = i * w[b - 1 - j];
        } else {
            y[3 * b - 1 - j] = r * w[3 * b - 1 - j];
            y[j - b] = -r * w[j - b];
            y[b + j] = -i * w[b + j];
            y[5 * b - 1 - j] = -i * w[5 * b - 1 - j];
        }
    }
}

void Mdct::OverlapAdd(const float* previousTail, const float* current, float* output) const
{
    int32_t n = length / 2;
    for (int32_t j = 0; j < n; ++j)
        output[j] = previousTail[j] + current[j];
}
