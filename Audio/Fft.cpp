/*
 * Transforms complex points in place, using two tables that the constructor builds: index swaps
 * for bit-reversed order and one rotation step per stage. Transform does the swaps first and then
 * runs the stages with spans 1, 2, 4 and so on. Spans 1 and 2 have loops of their own, spans 4 to
 * 512 a loop with a constant span, and larger ones the general loop.
 */
#include "Audio/Fft.h"

#include <cmath>

Fft::Fft(int32_t count) : stageCount(0), points(count)
{
    // Finds log2 of the count: 8 points give 3 stages, and 1 point gives none, so Transform leaves
    // it unchanged.
    while ((1 << stageCount) < points)
        ++stageCount;
    rotationSteps.Resize(stageCount);
    for (int32_t s = 0; s < stageCount; ++s) {
        double angle = -M_PI / double(1 << s);
        rotationSteps[s] = FftComplex{ float(std::cos(angle)), float(std::sin(angle)) };
    }
    for (int32_t i = 0; i < points; ++i) {
        int32_t r = 0;
        // Mirrors the low stageCount bits. With 8 points, 1 (001) becomes 4 (100) and the pair (1,
        // 4) is stored, while 2 (010) mirrors to itself and needs no swap.
        for (int32_t bit = 0; bit < stageCount; ++bit)
            r |= ((i >> bit) & 1) << (stageCount - 1 - bit);
        // Takes each pair from its lower index only; stored from both sides it would be swapped
        // twice and end up where it began.
        if (i < r) {
            swapPairs.Add(i);
            swapPairs.Add(r);
        }
    }
}

static inline FftComplex Multiply(FftComplex a, FftComplex b)
{
    return FftComplex{ a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re };
}

// a, b <- a + wb, a - wb
static inline void Butterfly(FftComplex* a, FftComplex* b, FftComplex w)
{
    FftComplex u = Multiply(w, *b);
    // b is written first because both results need the old value of a.
    b->re = a->re - u.re;
    b->im = a->im - u.im;
    a->re += u.re;
    a->im += u.im;
}

// Span 1: the twiddle is 1, so no multiplication.
static void StageSpan1(FftComplex* x, int32_t points)
{
    for (int32_t g = 0; g < points; g += 2) {
        FftComplex a = x[g];
        FftComplex b = x[g + 1];
        x[g] = FftComplex{ a.re + b.re, a.im + b.im };
        x[g + 1] = FftComplex{ a.re - b.re, a.im - b.im };
    }
}

// Span 2: twiddles 1 and the stored step (whose single-precision cosine is
// not exactly 0, so it is multiplied like any other twiddle).
static void StageSpan2(FftComplex* x, int32_t points, FftComplex step)
{
    for (int32_t g = 0; g < points; g += 4) {
        FftComplex a = x[g];
        FftComplex b = x[g + 2];
        x[g] = FftComplex{ a.re + b.re, a.im + b.im };
        x[g + 2] = FftComplex{ a.re - b.re, a.im - b.im };
        Butterfly(&x[g + 1], &x[g + 3], step);
    }
}

// The general stage: the twiddle recurrence runs once per offset and serves
// every group.
__attribute__((always_inline)) static inline void StageLoop(FftComplex* x, int32_t points, int32_t span,
                                                            FftComplex step)
{
    FftComplex w = { 1.0f, 0.0f };
    for (int32_t k = 0; k < span; ++k) {
        // Visits the same offset in each group. With 16 points and span 4, offset 1 pairs 1 with 5
        // and 9 with 13 under one twiddle.
        for (int32_t g = k; g < points; g += 2 * span)
            Butterfly(&x[g], &x[g + span], w);
        w = Multiply(w, step);
    }
}

// The same loop with its stride fixed at compile time.
template<int32_t kSpan>
static void StageFixed(FftComplex* x, int32_t points, FftComplex step)
{
    StageLoop(x, points, kSpan, step);
}

static void StageGeneral(FftComplex* x, int32_t points, int32_t span, FftComplex step)
{
    StageLoop(x, points, span, step);
}

void Fft::Transform(FftComplex* x) const
{
    for (int32_t p = 0; p < swapPairs.Count(); p += 2) {
        FftComplex t = x[swapPairs[p]];
        x[swapPairs[p]] = x[swapPairs[p + 1]];
        x[swapPairs[p + 1]] = t;
    }
    // The stages must run in rising order: after stage s each block of 2^(s+1) points is a
    // finished smaller transform, which the next stage joins in pairs.
    for (int32_t s = 0; s < stageCount; ++s) {
        FftComplex step = rotationSteps[s];
        switch (1 << s) {
        case 1: StageSpan1(x, points); break;
        case 2: StageSpan2(x, points, step); break;
        case 4: StageFixed<4>(x, points, step); break;
        case 8: StageFixed<8>(x, points, step); break;
        case 16: StageFixed<16>(x, points, step); break;
        case 32: StageFixed<32>(x, points, step); break;
        case 64: StageFixed<64>(x, points, step); break;
        case 128: StageFixed<128>(x, points, step); break;
        case 256: StageFixed<256>(x, points, step); break;
        case 512: StageFixed<512>(x, points, step); break;
        default: StageGeneral(x, points, 1 << s, step); break;
        }
    }
}
