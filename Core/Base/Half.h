// Half-precision floats and a fast exponential.
// FloatToHalf and HalfToFloat convert between float and IEEE 754 binary16;
// the image, audio and lightmap code store data with them. FloatToHalf rounds
// the fraction half up (not to even), flushes values below 2^-14 to a signed
// zero and maps every NaN to 0x7FFF. FastExp approximates expf with integer
// steps for |x| <= 87.33654 (relative error below 1.1e-5) and calls expf
// outside that range. All three are pure functions, safe from any thread.
#pragma once

#include <cstdint>

uint16_t FloatToHalf(float x);
float HalfToFloat(uint16_t h);
float FastExp(float x);

// half(0), half(0), half(1), half(1), filled before main; the lightmap baker
// reads them as a ready-made pair of zeros and a pair of ones.
extern const uint16_t HalfConstants[4];
