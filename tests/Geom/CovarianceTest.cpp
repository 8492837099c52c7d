/*
 * Checks the covariance functions and the symmetric 3x3 eigen solver, first on small inputs with
 * known answers and then on random data against numpy. The random tests write their inputs as
 * text, run a Python script over it and read the printed numbers back in the same order. That
 * order is the only link between the two sides, so the writing loops, the script's reshape and
 * print, and the reading loops have to change together. Seeds are fixed, which makes a failure
 * repeatable.
 */
#include "Geom/Covariance.h"
#include "tests/Support/PythonOracle.h"

#include <random>
#include <vector>

using namespace Geom;

TEST(Covariance3, SmallCases)
{
    // The mean is x = 1 and the deviations are -1 and 1, so the squares sum to 2. Dividing by n -
    // 1 = 1 gives 2, where dividing by n would give 1.
    const Vec3 two[2] = { { 0, 0, 0 }, { 2, 0, 0 } };
    Mat3 c = Covariance3(two, 2);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            EXPECT_EQ(c[i][j], i == 0 && j == 0 ? 2.0f : 0.0f);

    const Vec3 points[4] = { { 1, 2, 3 }, { -1, 0, 2 }, { 4, 1, -2 }, { 0, 0, 1 } };
    // Equal weights must cancel out. In numpy's aweights form the divisor is 10 - 25 / 10 = 7.5,
    // which is 2.5 times the plain divisor 3.
    WeightedPoint weighted[4];
    for (int i = 0; i < 4; i++)
        weighted[i] = { points[i], 2.5f };
    Mat3 plain = Covariance3(points, 4), equal = WeightedCovariance3(weighted, 4);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            EXPECT_NEAR(equal[i][j], plain[i][j], 1e-5f);

    // Deviations of -2, 0 and 2 on both axes give 8 / 2 = 4 in all four elements.
    const Vec2 flat[3] = { { 0, 0 }, { 2, 2 }, { 4, 4 } };
    Mat2 c2 = Covariance2(flat, 3);
    EXPECT_EQ(c2[0], (Vec2{ 4, 4 }));
    EXPECT_EQ(c2[1], (Vec2{ 4, 4 }));
}

TEST(Covariance3, MatchesNumpy)
{
    std::mt19937 random(41);
    std::normal_distribution<float> normal;
    std::uniform_real_distribution<float> weight(0.1f, 3.0f);
    const int n = 50;
    std::vector<WeightedPoint> items;
    std::vector<Vec3> points;
    std::vector<Vec2> points2;
    for (int i = 0; i < n; i++) {
        Vec3 p = { normal(random) * 3, normal(random) + normal(random), normal(random) * 0.5f - 1 };
        // Mixing x into y gives a clearly non-zero off-diagonal term to compare.
        p.y += p.x * 0.7f;
        points.push_back(p);
        points2.push_back({ p.x, p.y });
        items.push_back({ p, weight(random) });
    }
    std::ostringstream text;
    for (const WeightedPoint& item : items) {
        PutFloat(text, item.p.x);
        PutFloat(text, item.p.y);
        PutFloat(text, item.p.z);
        PutFloat(text, item.w);
    }
    std::string output = RunPython(std::string(PythonFloatHelpers()) +
                                   "import numpy as np\n"
                                   "v = np.array([f(w) for w in open(sys.argv[1]).read().split()]).reshape(-1, 4)\n"
                                   "p, w = v[:, :3], v[:, 3]\n"
                                   "for m in (np.cov(p.T), np.cov(p.T, aweights=w), np.cov(p[:, :2].T)):\n"
                                   "    print(' '.join(repr(x) for x in m.flatten()))\n",
                                   text.str());
    std::istringstream in(output);
    Mat3 plain = Covariance3(points.data(), n), weighted = WeightedCovariance3(items.data(), n);
    // The script prints the plain matrix, the weighted one and then the 2x2 one, so the stream
    // must be consumed in that order.
    for (const Mat3* m : { &plain, &weighted })
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) {
                double expected;
                ASSERT_TRUE(in >> expected);
                // The tolerance is absolute near zero and relative for large values: an expected 9
                // allows 1e-3.
                EXPECT_NEAR((*m)[i][j], expected, 1e-4 * (1 + std::fabs(expected))) << i << j;
            }
    Mat2 c2 = Covariance2(points2.data(), n);
    for (int i = 0; i < 2; i++)
        for (int j = 0; j < 2; j++) {
            double expected;
            ASSERT_TRUE(in >> expected);
            EXPECT_NEAR(c2[i][j], expected, 1e-4 * (1 + std::fabs(expected)));
        }
}

TEST(SymmetricEigen, Cases)
{
    EXPECT_EQ(Mat3::Diagonal({ 1, 3, 2 }).SymmetricEigenvalues(), (Vec3{ 3, 2, 1 }));
    // A repeated eigenvalue has to be returned twice, still in descending order.
    EXPECT_EQ(Mat3::Diagonal({ -1, -1, 4 }).SymmetricEigenvalues(), (Vec3{ 4, -1, -1 }));

    // The upper 2x2 block has eigenvalues 3 and 1 along (1, 1) and (1, -1), and z stands alone
    // with 5.
    Mat3 m = { { { 2, 1, 0 }, { 1, 2, 0 }, { 0, 0, 5 } } };
    Vec3 values = m.SymmetricEigenvalues();
    EXPECT_NEAR(values.x, 5.0f, 1e-5f);
    EXPECT_NEAR(values.y, 3.0f, 1e-5f);
    EXPECT_NEAR(values.z, 1.0f, 1e-5f);
    const float given[3] = { 5, 3, 1 };
    Vec3 vectors[3];
    EXPECT_EQ(m.SymmetricEigenvectors(given, vectors), 3);
    // An eigenvector's sign is arbitrary, so magnitudes are compared, and x against y for the
    // direction.
    EXPECT_NEAR(std::fabs(vectors[0].z), 1.0f, 1e-6f);
    EXPECT_NEAR(std::fabs(vectors[1].x), 0.70710678f, 1e-6f);
    EXPECT_NEAR(vectors[1].x, vectors[1].y, 1e-6f);
    EXPECT_NEAR(std::fabs(vectors[2].x), 0.70710678f, 1e-6f);
    EXPECT_NEAR(vectors[2].x, -vectors[2].y, 1e-6f);
}

// Eigenvalues of random symmetric matrices against numpy's eigh, and the
// eigenvectors as M v = lambda v where the eigenvalues are well apart.
TEST(SymmetricEigen, MatchesNumpy)
{
    std::mt19937 random(42);
    std::uniform_real_distribution<float> value(-3, 3);
    std::vector<Mat3> matrices;
    for (int i = 0; i < 300; i++) {
        Mat3 m;
        for (int r = 0; r < 3; r++)
            for (int c = r; c < 3; c++)
                m[r][c] = m[c][r] = value(random);
        matrices.push_back(m);
    }
    std::ostringstream text;
    for (const Mat3& m : matrices)
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++)
                PutFloat(text, m[r][c]);
    // eigvalsh returns ascending values; the [::-1] turns them into the descending order of
    // SymmetricEigenvalues.
    std::string output = RunPython(std::string(PythonFloatHelpers()) +
                                   "import numpy as np\n"
                                   "v = np.array([f(w) for w in open(sys.argv[1]).read().split()]).reshape(-1, 3, 3)\n"
                                   "for m in v:\n"
                                   "    print(' '.join(repr(x) for x in np.linalg.eigvalsh(m)[::-1]))\n",
                                   text.str());
    std::istringstream in(output);
    for (const Mat3& m : matrices) {
        double expected[3];
        ASSERT_TRUE(in >> expected[0] >> expected[1] >> expected[2]);
        Vec3 values = m.SymmetricEigenvalues();
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(values[k], expected[k], 1e-4 * (1 + std::fabs(expected[k])));
        // Eigenvectors of nearly equal eigenvalues are poorly determined, so matrices with a gap
        // under 0.1 get only the eigenvalue check.
        double gap = std::min(expected[0] - expected[1], expected[1] - expected[2]);
        if (gap < 0.1)
            continue;
        const float given[3] = { values.x, values.y, values.z };
        Vec3 vectors[3];
        m.SymmetricEigenvectors(given, vectors);
        for (int k = 0; k < 3; k++) {
            EXPECT_NEAR(vectors[k].Length(), 1.0f, 1e-5f);
            Vec3 image = m.Transform(vectors[k]);
            Vec3 scaled = vectors[k] * given[k];
            // The allowed residual grows as the gap shrinks: for eigenvalue 2 and gap 0.1 it is
            // 2e-3 * 3 / 0.1 = 0.06.
            EXPECT_NEAR((image - scaled).Length(), 0.0f, 2e-3f * (1 + std::fabs(given[k])) / float(gap));
        }
    }
}
