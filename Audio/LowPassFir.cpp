#include "Audio/LowPassFir.h"

#include <cmath>
#include <numbers>

static constexpr double kPi = std::numbers::pi;

static int32_t DesignTapCount(int32_t rate, int32_t cutoff)
{
    if (rate <= 0 || cutoff <= 0)
        return 1;
    double count = std::round(double(rate) * 4.0 / double(cutoff));
    if (count > LowPassFir::kMaxTaps)
        count = LowPassFir::kMaxTaps;
    return int32_t(count) | 1;
}

// Blackman window over taps 0 .. n - 1.
static double Window(int32_t j, int32_t n)
{
    double phase = 2.0 * kPi * double(j) / double(n - 1);
    return 0.42659 - 0.49656 * std::cos(phase) + 0.076849 * std::cos(2.0 * phase);
}

static double Sinc(double x)
{
    if (std::fabs(x) <= 1e-37)
        return 1.0;
    return std::sin(kPi * x) / (kPi * x);
}

void LowPassFir::Setup(int32_t newRate, int32_t newCutoff, bool newHighPass)
{
    rate = newRate;
    cutoff = newCutoff;
    highPass = newHighPass;
    Design();
}

void LowPassFir::SetLowPass()
{
    highPass = false;
    Design();
}

void LowPassFir::SetHighPass()
{
    highPass = true;
    Design();
}

// The ideal response of a cutoff at b = cutoff / rate is 2b sinc(2b (j - M));
// its centre tap is 2b and every other tap carries the same factor, so that
// the window shapes one consistent impulse response.
void LowPassFir::Design()
{
    int32_t n = DesignTapCount(rate, cutoff);
    filter.Resize(n);
    float* taps = filter.taps.Data();
    if (n == 1) {
        taps[0] = 1.0f;
    } else {
        double b = double(cutoff) / double(rate);
        int32_t middle = (n - 1) / 2;
        for (int32_t j = 0; j < n; j++) {
            double x = double(j - middle) * 2.0 * b;
            taps[j] = j == middle ? float(2.0 * b) : float(2.0 * b * Window(j, n) * Sinc(x));
        }
    }
    filter.Normalize();
    // Spectral inversion of the unit-gain low-pass: the complement passes what
    // the low-pass stops, with unit gain where the low-pass has none.
    if (highPass) {
        for (int32_t j = 0; j < n; j++)
            taps[j] = -taps[j];
        taps[(n - 1) / 2] += 1.0f;
    }
    filter.Clear();
}
