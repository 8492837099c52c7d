/*
 * Computes on 8x8 float blocks seen as 64 row-major elements: arithmetic, a DCT basis,
 * quantisation tables and scan reordering. The static forms work on a copy or a fresh result,
 * while the in-place forms overwrite the object. For a block transform, SetDctBasis fills D, D x
 * block x transposed D gives the coefficients, DivideElements quantises them and ScatterToScan
 * puts them in scan order; GatherFromScan and MultiplyElements lead back. The tables are constant,
 * so calls share no changing state.
 */
#include "Geom/Mat8.h"

namespace Geom {

const uint8_t JpegZigZagOrder[64] = {
    0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42, 3,  8,  12, 17, 25, 30,
    41, 43, 9,  11, 18, 24, 31, 40, 44, 53, 10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38,
    46, 51, 55, 60, 21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63,
};

// Holds each position from 0 to 63 once, as the zig-zag table does, so that scattering and
// gathering undo each other. Natural element 2 goes to position 4 here, but to 5 in the zig-zag.
const uint8_t XimScanOrder[64] = {
    0,  1,  4,  9,  15, 22, 33, 43, 2,  3,  6,  11, 17, 26, 35, 45, 5,  7,  8,  13, 20, 28,
    37, 50, 10, 12, 14, 19, 23, 31, 41, 52, 16, 18, 21, 24, 30, 39, 48, 56, 25, 27, 29, 32,
    40, 46, 54, 59, 34, 36, 38, 42, 49, 55, 58, 61, 44, 47, 51, 53, 57, 60, 62, 63,
};

// The example tables of the JPEG standard, natural order.
static const uint8_t kJpegLuminance[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99,
};

static const uint8_t kJpegChrominance[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
};

void Mat8::Scale(float s)
{
    for (int i = 0; i < 64; i++)
        Elements()[i] *= s;
}

Mat8 Mat8::Scaled(const Mat8& m, float s)
{
    Mat8 r = m;
    r.Scale(s);
    return r;
}

void Mat8::Divide(float s)
{
    if (s == 0.0f)
        return;
    for (int i = 0; i < 64; i++)
        Elements()[i] /= s;
}

Mat8 Mat8::Divided(const Mat8& m, float s)
{
    // Divides here instead of calling Divide, whose zero test would return m unchanged: a zero s
    // gives infinities, or NaN where the element is zero too.
    Mat8 r = m;
    for (int i = 0; i < 64; i++)
        r.Elements()[i] /= s;
    return r;
}

Mat8 Mat8::Add(const Mat8& a, const Mat8& b)
{
    Mat8 r = a;
    r.AddInPlace(b);
    return r;
}

void Mat8::AddInPlace(const Mat8& b)
{
    for (int i = 0; i < 64; i++)
        Elements()[i] += b.Elements()[i];
}

Mat8 Mat8::Subtract(const Mat8& a, const Mat8& b)
{
    Mat8 r = a;
    r.SubtractInPlace(b);
    return r;
}

void Mat8::SubtractInPlace(const Mat8& b)
{
    for (int i = 0; i < 64; i++)
        Elements()[i] -= b.Elements()[i];
}

void Mat8::MultiplyElements(const Mat8& b)
{
    for (int i = 0; i < 64; i++)
        Elements()[i] *= b.Elements()[i];
}

void Mat8::DivideElements(const Mat8& b)
{
    // A zero in b gives an infinity or NaN; tables from SetJpegQuantisation have no entry below 1.
    for (int i = 0; i < 64; i++)
        Elements()[i] /= b.Elements()[i];
}

Mat8 Mat8::Multiply(const Mat8& a, const Mat8& b)
{
    // The sums go to a separate matrix because MultiplyInPlace passes its own object as a, whose
    // elements are still being read.
    Mat8 r;
    for (int i = 0; i < 8; i++) {
        for (int j = 0; j < 8; j++) {
            float sum = 0.0f;
            for (int k = 0; k < 8; k++)
                sum += a[i][k] * b[k][j];
            r[i][j] = sum;
        }
    }
    return r;
}

Vec8 Mat8::Transform(const Vec8& v) const
{
    Vec8 r;
    for (int i = 0; i < 8; i++) {
        float sum = 0.0f;
        for (int k = 0; k < 8; k++)
            sum += rows[i][k] * v[k];
        r[i] = sum;
    }
    return r;
}

Mat8 Mat8::Transposed(const Mat8& m)
{
    Mat8 r;
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 8; j++)
            r[i][j] = m[j][i];
    return r;
}

void Mat8::SetDctBasis()
{
    const double pi = 3.14159265358979323846;
    for (int k = 0; k < 8; k++) {
        // The smaller factor for row 0 gives it unit length like the others, so the transpose is
        // the inverse. Eight samples of 1 transform to about 2.83 in element 0 and about 0
        // elsewhere.
        double c = k == 0 ? std::sqrt(1.0 / 8.0) : 0.5;
        for (int n = 0; n < 8; n++)
            rows[k][n] = float(c * std::cos((2 * n + 1) * k * pi / 16.0));
    }
}

void Mat8::SetJpegQuantisation(int quality, bool chroma)
{
    quality = quality < 1 ? 1 : quality > 100 ? 100 : quality;
    // Quality 25 doubles the base table, 50 keeps it and 75 halves it. At 100 the factor is 0, and
    // the lower clamp below turns every entry into 1.
    float factor = quality < 50 ? 50.0f / float(quality) : float(100 - quality) / 50.0f;
    const uint8_t* base = chroma ? kJpegChrominance : kJpegLuminance;
    for (int i = 0; i < 64; i++) {
        float q = std::floor(float(base[i]) * factor + 0.5f);
        Elements()[i] = q < 1.0f ? 1.0f : q > 255.0f ? 255.0f : q;
    }
}

void Mat8::ScatterToScan(const Mat8& source, bool jpeg)
{
    const uint8_t* order = jpeg ? JpegZigZagOrder : XimScanOrder;
    // The copy lets source be this matrix, which would otherwise be overwritten before it is fully
    // read. In JPEG order element 8 (row 1, column 0) moves to position 2.
    Mat8 copy = source;
    for (int i = 0; i < 64; i++)
        Elements()[order[i]] = copy.Elements()[i];
}

void Mat8::GatherFromScan(const Mat8& source, bool jpeg)
{
    const uint8_t* order = jpeg ? JpegZigZagOrder : XimScanOrder;
    Mat8 copy = source;
    for (int i = 0; i < 64; i++)
        Elements()[i] = copy.Elements()[order[i]];
}

} // namespace Geom
