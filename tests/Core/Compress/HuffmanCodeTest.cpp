/*
 * Checks the Huffman code builder by its total coded size, by the completeness of its lengths, and
 * by exact lengths or codes in small cases. The random and skewed tests go through BuildAndCheck,
 * which builds lengths from counts, verifies them and only then assigns codes. The canonical test
 * skips Build and sets the lengths by hand. A test reuses one HuffmanCode object for several
 * alphabets, so state left from a larger build can surface in a smaller one.
 */
#include "Core/Compress/HuffmanCode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <queue>
#include <random>
#include <vector>

namespace {

// Kraft sum of the lengths in units of 2^-15: exactly 1 << 15 for a complete code.
uint64_t KraftSum(const HuffmanCode& code, int32_t n)
{
    // Lengths 1, 2, 2 add 16384 + 8192 + 8192 = 32768. Length 0 means unused and would wrongly add
    // a whole unit; a length above 15 would make the shift negative.
    uint64_t sum = 0;
    for (int32_t s = 0; s < n; s++)
        if (code.symbols[s].length)
            sum += uint64_t(1) << (15 - code.symbols[s].length);
    return sum;
}

uint64_t CodedBits(const HuffmanCode& code, const std::vector<uint32_t>& counts)
{
    // Payload only, without the cost of sending the lengths.
    uint64_t bits = 0;
    for (size_t s = 0; s < counts.size(); s++)
        bits += uint64_t(counts[s]) * code.symbols[s].length;
    return bits;
}

// The size of an optimal unlimited code: the sum of all merged weights.
uint64_t OptimalBits(const std::vector<uint32_t>& counts)
{
    // Each merge adds one bit to every symbol below it: counts 1, 1, 2 merge to 2, then 4, total
    // 6. Fewer than two used symbols give 0.
    std::priority_queue<uint64_t, std::vector<uint64_t>, std::greater<uint64_t>> queue;
    for (uint32_t c : counts)
        if (c)
            queue.push(c);
    uint64_t total = 0;
    while (queue.size() > 1) {
        uint64_t a = queue.top();
        queue.pop();
        uint64_t b = queue.top();
        queue.pop();
        total += a + b;
        queue.push(a + b);
    }
    return total;
}

void BuildAndCheck(HuffmanCode& code, const std::vector<uint32_t>& counts, int32_t limit)
{
    int32_t n = int32_t(counts.size());
    code.Build(counts.data(), n, limit);
    int32_t used = 0;
    for (int32_t s = 0; s < n; s++) {
        ASSERT_LE(code.symbols[s].length, limit) << s;
        if (counts[size_t(s)]) {
            ASSERT_GT(code.symbols[s].length, 0) << "used symbol without code: " << s;
        }
        used += code.symbols[s].length != 0;
    }
    // A lone one-bit code fills only half the Kraft sum.
    ASSERT_GE(used, 2);
    EXPECT_EQ(KraftSum(code, n), uint64_t(1) << 15) << "code is not complete";
    EXPECT_TRUE(code.AssignCodes(n));
}

} // namespace

TEST(HuffmanCode, RandomCountsGiveOptimalCompleteCodes)
{
    std::mt19937 random(11);
    HuffmanCode code;
    for (int round = 0; round < 200; round++) {
        // The sizes of Deflate's literal/length, distance and code-length alphabets.
        int32_t n = round % 3 == 0 ? 288 : round % 3 == 1 ? 30 : 19;
        std::vector<uint32_t> counts(static_cast<size_t>(n));
        for (uint32_t& c : counts)
            c = random() % 3 == 0 ? 0 : 1 + random() % 1000;
        BuildAndCheck(code, counts, 15);
        int32_t longest = 0;
        for (int32_t s = 0; s < n; s++)
            longest = std::max<int32_t>(longest, code.symbols[s].length);
        // Within the limit the builder is a plain Huffman construction.
        if (longest < 15 && OptimalBits(counts) > 0) {
            // Ties allow several optimal trees, so only totals are compared. Rounds that reach 15
            // are skipped because the limiter may have acted.
            EXPECT_EQ(CodedBits(code, counts), OptimalBits(counts)) << round;
        }
    }
}

// Fibonacci counts make the deepest possible trees; the limiter must bring
// them within 15 (and 7 for the code-length code) and keep the code complete.
TEST(HuffmanCode, LengthLimitHoldsForSkewedCounts)
{
    struct Case {
        int32_t n;
        int32_t limit;
    };
    HuffmanCode code;
    for (Case c : {Case{288, 15}, {30, 15}, {19, 7}, {40, 15}, {288, 7}}) {
        std::vector<uint32_t> counts(size_t(c.n), 0);
        uint32_t a = 1, b = 1;
        // The fortieth value is 102334155, well within 32 bits, and 40 such counts would make an
        // unlimited tree 39 levels deep.
        for (int32_t s = 0; s < c.n && s < 40; s++) {
            counts[size_t(s)] = a;
            uint32_t next = a + b;
            a = b;
            b = next;
        }
        SCOPED_TRACE(testing::Message() << c.n << " symbols, limit " << c.limit);
        BuildAndCheck(code, counts, c.limit);
    }
    // Many rare symbols beside frequent ones.
    std::mt19937 random(3);
    for (int round = 0; round < 100; round++) {
        std::vector<uint32_t> counts(288);
        for (uint32_t& c : counts)
            c = random() % 2 ? 1 : uint32_t(1) << (random() % 20);
        BuildAndCheck(code, counts, 15);
        std::vector<uint32_t> small(counts.begin(), counts.begin() + 19);
        BuildAndCheck(code, small, 7);
    }
}

TEST(HuffmanCode, LoneSymbolGetsANeighbour)
{
    struct Case {
        int32_t n;
        int32_t used;    // -1: none
        int32_t partner; // the symbol added beside it
    };
    HuffmanCode code;
    // The partner is the next symbol, or the previous one for the last symbol. With no symbol
    // used, the last one stands in.
    for (Case c : {Case{30, 4, 5}, {30, 29, 28}, {30, -1, 28}, {288, 256, 257}, {19, 0, 1}}) {
        std::vector<uint32_t> counts(size_t(c.n), 0);
        if (c.used >= 0)
            counts[size_t(c.used)] = 42;
        code.Build(counts.data(), c.n, 15);
        int32_t used = c.used >= 0 ? c.used : c.n - 1;
        for (int32_t s = 0; s < c.n; s++) {
            int32_t expected = (s == used || s == c.partner) ? 1 : 0;
            EXPECT_EQ(code.symbols[s].length, expected) << "symbol " << s << " of case " << c.used;
        }
    }
}

TEST(HuffmanCode, CanonicalCodesAreBitReversed)
{
    // RFC 1951's example: lengths (3, 3, 3, 3, 3, 2, 4, 4) give codes
    // 010 011 100 101 110 00 1110 1111.
    HuffmanCode code;
    const uint8_t lengths[8] = {3, 3, 3, 3, 3, 2, 4, 4};
    // One code of length 2 and five of length 3 make the first codes 0, (0 + 1) * 2 = 2 and (2 +
    // 5) * 2 = 14.
    const uint16_t codes[8] = {2, 3, 4, 5, 6, 0, 14, 15};
    for (int32_t s = 0; s < 8; s++)
        code.symbols[s] = {0, lengths[s], 0};
    ASSERT_TRUE(code.AssignCodes(8));
    for (int32_t s = 0; s < 8; s++) {
        // Code 011 becomes 110, the form a writer that emits low bits first needs.
        uint16_t reversed = 0;
        for (int32_t b = 0; b < lengths[s]; b++)
            reversed = uint16_t(reversed | (((codes[s] >> b) & 1) << (lengths[s] - 1 - b)));
        EXPECT_EQ(code.symbols[s].code, reversed) << s;
    }
    // Over-full and over-long sets are refused.
    for (int32_t s = 0; s < 3; s++)
        code.symbols[s] = {0, 1, 0};
    // Three one-bit codes need 3/2 of the code space.
    EXPECT_FALSE(code.AssignCodes(3));
    code.symbols[0] = {0, 16, 0};
    EXPECT_FALSE(code.AssignCodes(1));
}
