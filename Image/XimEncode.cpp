#include "Image/XimEncode.h"

#include "Geom/Mat8.h"
#include "Image/XimRead.h"

#include <cmath>
#include <initializer_list>

// One 8-point forward DCT of data[0], data[stride], ... in the
// Arai-Agui-Nakajima factorisation. Output k comes out sqrt(8) AanScale(k)
// times the orthonormal coefficient; AanDescale removes both passes' factors.
static void Fdct8(float* data, int32_t stride)
{
    float d[8];
    for (int32_t k = 0; k < 8; k++)
        d[k] = data[k * stride];
    float tmp0 = d[0] + d[7];
    float tmp7 = d[0] - d[7];
    float tmp1 = d[1] + d[6];
    float tmp6 = d[1] - d[6];
    float tmp2 = d[2] + d[5];
    float tmp5 = d[2] - d[5];
    float tmp3 = d[3] + d[4];
    float tmp4 = d[3] - d[4];

    float tmp10 = tmp0 + tmp3;
    float tmp13 = tmp0 - tmp3;
    float tmp11 = tmp1 + tmp2;
    float tmp12 = tmp1 - tmp2;
    data[0 * stride] = tmp10 + tmp11;
    data[4 * stride] = tmp10 - tmp11;
    float z1 = (tmp12 + tmp13) * 0.707106781f;
    data[2 * stride] = tmp13 + z1;
    data[6 * stride] = tmp13 - z1;

    float odd10 = tmp4 + tmp5;
    float odd11 = tmp5 + tmp6;
    float odd12 = tmp6 + tmp7;
    float z5 = (odd10 - odd12) * 0.382683433f;
    float z2 = 0.541196100f * odd10 + z5;
    float z4 = 1.306562965f * odd12 + z5;
    float z3 = odd11 * 0.707106781f;
    float z11 = tmp7 + z3;
    float z13 = tmp7 - z3;
    data[5 * stride] = z13 + z2;
    data[3 * stride] = z13 - z2;
    data[1 * stride] = z11 + z4;
    data[7 * stride] = z11 - z4;
}

// Both passes together leave coefficient (u, v) multiplied by
// 8 AanScale(u) AanScale(v) (XimRead::AanScale); this table removes it.
static const Geom::Mat8& AanDescale()
{
    static const Geom::Mat8 table = [] {
        Geom::Mat8 m;
        for (int32_t u = 0; u < 8; u++)
            for (int32_t v = 0; v < 8; v++)
                m[u][v] = float(1.0 / (8.0 * XimRead::AanScale(u) * XimRead::AanScale(v)));
        return m;
    }();
    return table;
}

// Level shift and the two-dimensional DCT in the orthonormal scaling, in
// natural order.
static Geom::Mat8 ForwardTransform(const int32_t samples[64], float scale)
{
    Geom::Mat8 block;
    float* e = block.Elements();
    for (int32_t i = 0; i < 64; i++)
        e[i] = float(samples[i]) * scale - 128.0f;
    for (int32_t row = 0; row < 8; row++)
        Fdct8(e + row * 8, 1);
    for (int32_t column = 0; column < 8; column++)
        Fdct8(e + column, 8);
    block.MultiplyElements(AanDescale());
    return block;
}

// Half away from zero, clamped to 16 bits; a NaN (a zero step over a zero
// coefficient) becomes 0.
static int16_t RoundCoefficient(float v)
{
    if (!(v == v))
        return 0;
    v = v >= 0.0f ? v + 0.5f : v - 0.5f;
    if (v >= 32767.0f)
        return 32767;
    if (v <= -32768.0f)
        return -32768;
    return int16_t(v);
}

// Squared error of the decoded coefficients against the scaled samples;
// stops adding once the sum reaches limit.
static float BlockError(const int16_t coefficients[64], const float prescaled[64], const float target[64],
                        float limit)
{
    int16_t decoded[64];
    XimRead::DecodeBlock(coefficients, prescaled, decoded);
    float sum = 0.0f;
    for (int32_t i = 0; i < 64 && sum < limit; i++) {
        float d = target[i] - float(decoded[i]);
        sum += d * d;
    }
    return sum;
}

// Tries every single +-1 change and keeps the one that lowers the error
// most (the first of equals). Returns the error of the final coefficients.
static float Refine(int16_t coefficients[64], const int32_t samples[64], const float steps[64], float scale)
{
    float prescaled[64];
    XimRead::PrescaleTable(steps, prescaled);
    float target[64];
    for (int32_t i = 0; i < 64; i++)
        target[i] = float(samples[i]) * scale;

    float best = BlockError(coefficients, prescaled, target, INFINITY);
    int32_t bestPosition = -1;
    int32_t bestChange = 0;
    for (int32_t change : { -1, 1 }) {
        for (int32_t k = 0; k < 64; k++) {
            int32_t original = coefficients[k];
            int32_t changed = original + change;
            if (changed < INT16_MIN || changed > INT16_MAX)
                continue;
            coefficients[k] = int16_t(changed);
            float error = BlockError(coefficients, prescaled, target, best);
            coefficients[k] = int16_t(original);
            if (error < best) {
                best = error;
                bestPosition = k;
                bestChange = change;
            }
        }
    }
    if (bestPosition >= 0)
        coefficients[bestPosition] = int16_t(coefficients[bestPosition] + bestChange);
    return best;
}

float XimEncodeBlock(int16_t coefficients[64], const int32_t samples[64], const float steps[64], bool refine,
                     float scale)
{
    Geom::Mat8 quantised = ForwardTransform(samples, scale);
    Geom::Mat8 divisors;
    for (int32_t i = 0; i < 64; i++)
        divisors.Elements()[i] = steps[i];
    quantised.DivideElements(divisors);
    Geom::Mat8 scanned;
    scanned.ScatterToScan(quantised, false);
    for (int32_t k = 0; k < 64; k++)
        coefficients[k] = RoundCoefficient(scanned.Elements()[k]);
    if (!refine)
        return 0.0f;
    return Refine(coefficients, samples, steps, scale);
}

float XimEncodeBlock16(int16_t coefficients[64], const int16_t samples[64], const float steps[64], bool refine,
                       float scale)
{
    int32_t wide[64];
    for (int32_t i = 0; i < 64; i++)
        wide[i] = samples[i];
    return XimEncodeBlock(coefficients, wide, steps, refine, scale);
}
