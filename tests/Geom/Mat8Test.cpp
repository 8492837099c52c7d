/*
 * Checks an 8x8 float matrix: its DCT basis, JPEG quantisation tables, two scan orders and
 * arithmetic. The tests are independent of one another; the scan and arithmetic ones start from
 * Counting(). Their values are exact in binary, so they compare with plain equality, while the DCT
 * test needs tolerances.
 */
#include "Geom/Mat8.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace Geom;

// Gives 64 distinct values from -20.5 to 42.5. The half keeps them off zero, which the
// element-wise division in Arithmetic needs.
static Mat8 Counting()
{
    Mat8 m;
    for (int i = 0; i < 64; i++)
        m.Elements()[i] = float(i) - 20.5f;
    return m;
}

TEST(Mat8, DctBasisIsOrthonormal)
{
    Mat8 basis;
    basis.SetDctBasis();
    Mat8 product = Mat8::Multiply(basis, Mat8::Transposed(basis));
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 8; j++)
            EXPECT_NEAR(product[i][j], i == j ? 1.0f : 0.0f, 1e-6f);
    // Row 0 is flat: the DC basis.
    for (int n = 0; n < 8; n++)
        EXPECT_FLOAT_EQ(basis[0][n], std::sqrt(0.125f));
    // The transform of a flat vector has only a DC term.
    Vec8 flat;
    for (float& v : flat.v)
        v = 1.0f;
    // Eight ones times sqrt(1/8) sum to sqrt(8), about 2.83; the other rows each sum to zero.
    Vec8 coefficients = basis.Transform(flat);
    EXPECT_NEAR(coefficients[0], std::sqrt(8.0f), 1e-5f);
    for (int k = 1; k < 8; k++)
        EXPECT_NEAR(coefficients[k], 0.0f, 1e-6f);
}

TEST(Mat8, JpegQuantisation)
{
    Mat8 q;
    q.SetJpegQuantisation(50, false);
    EXPECT_EQ(q[0][0], 16.0f);
    EXPECT_EQ(q[7][7], 99.0f);
    q.SetJpegQuantisation(50, true);
    EXPECT_EQ(q[0][0], 17.0f);
    EXPECT_EQ(q[3][3], 99.0f);
    // The scale 200 - 2 x quality reaches 0 here, so the lower clamp to 1 decides every entry.
    q.SetJpegQuantisation(100, false);
    for (int i = 0; i < 64; i++)
        EXPECT_EQ(q.Elements()[i], 1.0f);
    q.SetJpegQuantisation(0, false);
    EXPECT_EQ(q[0][1], 255.0f); // 11 x 50 clamped
    q.SetJpegQuantisation(1, false);
    EXPECT_EQ(q[0][1], 255.0f);
    q.SetJpegQuantisation(75, false);
    EXPECT_EQ(q[0][0], 8.0f);
    EXPECT_EQ(q[0][2], 5.0f); // 10 x 0.5
}

TEST(Mat8, ScanOrders)
{
    // Both orders are permutations; the zig-zag one walks the anti-diagonals.
    for (const uint8_t* order : { JpegZigZagOrder, XimScanOrder }) {
        std::set<int> seen(order, order + 64);
        EXPECT_EQ(seen.size(), 64u);
    }
    int walk[64], k = 0;
    for (int s = 0; s < 15; s++) {
        for (int i = 0; i < 8; i++) {
            // Even diagonals run upwards and odd ones downwards: s = 2 visits cells 16, 9, 2. The
            // range test drops steps that fall outside the block.
            int row = s % 2 == 0 ? s - i : i;
            int column = s - row;
            if (row >= 0 && row < 8 && column >= 0 && column < 8)
                walk[k++] = row * 8 + column;
        }
    }
    ASSERT_EQ(k, 64);
    for (int position = 0; position < 64; position++)
        EXPECT_EQ(JpegZigZagOrder[walk[position]], position) << position;

    for (bool jpeg : { true, false }) {
        Mat8 source = Counting(), scanned, back;
        // The order tables map a cell to its scan position, so element i lands at order[i]. Cell 9
        // goes to position 4 in the zig-zag order.
        scanned.ScatterToScan(source, jpeg);
        back.GatherFromScan(scanned, jpeg);
        for (int i = 0; i < 64; i++)
            EXPECT_EQ(back.Elements()[i], source.Elements()[i]);
        const uint8_t* order = jpeg ? JpegZigZagOrder : XimScanOrder;
        EXPECT_EQ(scanned.Elements()[order[9]], source.Elements()[9]);
    }
}

TEST(Mat8, Arithmetic)
{
    Mat8 m = Counting();
    Mat8 kept = m;
    // Dividing in place by zero leaves the matrix as it was, while the static Divided lets -20.5 /
    // 0 become infinite.
    m.Divide(0.0f);
    for (int i = 0; i < 64; i++)
        EXPECT_EQ(m.Elements()[i], kept.Elements()[i]);
    EXPECT_TRUE(std::isinf(Mat8::Divided(m, 0.0f).Elements()[0]));
    // Runs 2m, m, 4m, 2m. Halves and powers of two lose no bits, so the result must equal Scaled
    // exactly.
    Mat8 twice = Mat8::Add(m, m);
    twice.SubtractInPlace(m);
    twice.Scale(4.0f);
    twice.Divide(2.0f);
    Mat8 expected = Mat8::Scaled(m, 2.0f);
    Mat8 ones = Mat8::Divided(m, 1.0f);
    ones.DivideElements(m);
    ones.MultiplyElements(m);
    for (int i = 0; i < 64; i++) {
        EXPECT_EQ(twice.Elements()[i], expected.Elements()[i]);
        EXPECT_EQ(ones.Elements()[i], m.Elements()[i]);
    }
    Mat8 identity{};
    for (int i = 0; i < 8; i++)
        identity[i][i] = 1.0f;
    Mat8 product = m;
    product.MultiplyInPlace(identity);
    Mat8 transposed = m;
    transposed.Transpose();
    for (int i = 0; i < 8; i++) {
        for (int j = 0; j < 8; j++) {
            EXPECT_EQ(product[i][j], m[i][j]);
            EXPECT_EQ(transposed[i][j], m[j][i]);
        }
    }
}
