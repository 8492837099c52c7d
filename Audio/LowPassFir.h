// A windowed-sinc low-pass (or, inverted, high-pass) FIR filter designed for
// a sample rate and a cutoff in Hz. The rate converters run one per channel
// at their working rate with the cutoff at half the output rate, so that
// nothing above the new Nyquist frequency folds back when they average
// sub-samples down to the output rate.
//
// Design: about rate * 4 / cutoff taps (always odd), a three-term Blackman
// window, taps normalised to sum 1. The tap count is capped (kMaxTaps), so a
// cutoff far below the rate gives a shorter, softer filter rather than an
// unbounded one. Not synchronised.
#pragma once

#include "Audio/FirFilter.h"

#include <cstdint>

class LowPassFir {
public:
    static constexpr int32_t kMaxTaps = 8191;

    LowPassFir() : rate(0), cutoff(0), highPass(false) {}

    // Stores the three values and designs the filter.
    void Setup(int32_t rate, int32_t cutoff, bool highPass);
    void SetLowPass();
    void SetHighPass();
    // Designs the taps for the stored rate and cutoff and clears the history.
    // A cutoff or rate that is not positive gives one tap of 1 (a plain delay
    // of one sample, as every response here delays by its centre).
    void Design();
    float Process(float x) { return filter.Process(x); }

    FirFilter filter;
    int32_t rate;
    int32_t cutoff;
    bool highPass;
};
