// The coefficients of a two-pole resonator section, which the reverb's
// resonant delay lines run through their own difference equation:
// feed-forward b0 and b1, feedback a1 and a2, and a state of three values
// that belongs to that equation.
#pragma once

struct ResonatorSection {
    float b0;
    float b1;
    float a1;
    float a2;
    float state[3];

    // Identity coefficients and a cleared state.
    void Init();
    void ClearState();
    // b0 = 1, the rest 0; the state is kept.
    void SetIdentity();
    // A resonance at frequency (Hz) with pole radius r, for a sample rate:
    // poles at r e^(+-iw), w = 2 pi frequency / rate, and equal feed-forward
    // taps chosen so that y[t] = b0 x[t] + b1 x[t-1] + a1 y[t-1] + a2 y[t-2]
    // has gain 1 at 0 Hz.
    void SetResonance(float frequency, float r, float rate);
    // One step of that equation; state holds x[t-1], y[t-1], y[t-2].
    float Process(float x)
    {
        float y = b0 * x + b1 * state[0] + a1 * state[1] + a2 * state[2];
        state[0] = x;
        state[2] = state[1];
        state[1] = y;
        return y;
    }
};
