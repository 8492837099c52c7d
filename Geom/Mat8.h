// 8x8 single-precision matrices for block transforms: element-wise and
// matrix arithmetic, the orthonormal DCT-II basis, JPEG quantisation tables
// and the reordering between natural (row-major) order and the scan orders
// of JPEG (zig-zag) and XIM. The XIM block encoder quantises with
// DivideElements and reorders with ScatterToScan.
//
// Vec8 is eight floats `v`, reflected as the one property "v" (Float[8]);
// Mat8 is eight Vec8 rows, reflected as "rows" (Geom::Vec8[8]).
#pragma once

#include "Geom/Vector.h"

namespace Geom {

struct Vec8 {
    float v[8];

    float& operator[](int i) { return v[i]; }
    float operator[](int i) const { return v[i]; }
};

// Scan position of each natural coefficient index: element i of a block in
// natural order is stored at position order[i].
extern const uint8_t JpegZigZagOrder[64];
extern const uint8_t XimScanOrder[64];

struct Mat8 {
    Vec8 rows[8];

    Vec8& operator[](int i) { return rows[i]; }
    const Vec8& operator[](int i) const { return rows[i]; }
    // The 64 elements in row-major order.
    float* Elements() { return reinterpret_cast<float*>(rows); }
    const float* Elements() const { return reinterpret_cast<const float*>(rows); }

    void Scale(float s);
    static Mat8 Scaled(const Mat8& m, float s);
    // Leaves the matrix unchanged for a divisor of exactly 0.
    void Divide(float s);
    // No zero test.
    static Mat8 Divided(const Mat8& m, float s);
    static Mat8 Add(const Mat8& a, const Mat8& b);
    void AddInPlace(const Mat8& b);
    static Mat8 Subtract(const Mat8& a, const Mat8& b);
    void SubtractInPlace(const Mat8& b);
    void MultiplyElements(const Mat8& b);
    void DivideElements(const Mat8& b);
    // The matrix product a x b.
    static Mat8 Multiply(const Mat8& a, const Mat8& b);
    void MultiplyInPlace(const Mat8& b) { *this = Multiply(*this, b); }
    // M x v for a column vector: each row dotted with v.
    Vec8 Transform(const Vec8& v) const;
    void Transpose() { *this = Transposed(*this); }
    static Mat8 Transposed(const Mat8& m);

    // Row k, column n = c(k) cos((2n + 1) k pi / 16), c(0) = sqrt(1/8),
    // c(k) = 1/2: the orthonormal DCT-II matrix.
    void SetDctBasis();
    // The JPEG luminance (or chrominance) table scaled for quality 1 to 100
    // (clamped), entries rounded and clamped to 1 ... 255.
    void SetJpegQuantisation(int quality, bool chroma);
    // this[order[i]] = source[i], in the JPEG zig-zag or the XIM order.
    void ScatterToScan(const Mat8& source, bool jpeg);
    // this[i] = source[order[i]], the inverse of ScatterToScan.
    void GatherFromScan(const Mat8& source, bool jpeg);
};

} // namespace Geom
