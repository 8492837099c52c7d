// The visibility set code: the exact bytes of small sets and of long runs,
// and round trips checked by an independent Python decoder that builds the
// expected bytes from the set's bit indices itself.
#include "engineexport/compile/VisSetPack.h"

#include "tests/Support/CoreStartup.h"
#include "tests/Support/LogLines.h"
#include "tests/Support/PythonOracle.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<int> Bytes(const Array<uint8_t>& packed)
{
    return std::vector<int>(packed.begin(), packed.end());
}

// A set of bitCount bits whose unpacked bytes are the given ones (the rest 0).
BitArray SetOfBytes(int32_t bitCount, const std::vector<uint8_t>& bytes)
{
    BitArray set;
    set.Resize(bitCount);
    for (size_t i = 0; i < bytes.size(); i++)
        for (int b = 0; b < 8; b++)
            if (bytes[i] & (1 << b))
                set.Set(int32_t(i * 8 + size_t(b)));
    return set;
}

} // namespace

TEST(PackVisSet, ExactBytes)
{
    CoreStartup core;
    struct Case {
        const char* name;
        BitArray set;
        std::vector<int> packed;
    };
    std::vector<Case> cases;
    cases.push_back({ "only leaf 0 of 64", SetOfBytes(64, { 1 }), { 0x01, 0x00, 0x06 } });
    cases.push_back({ "empty 64-leaf set", SetOfBytes(64, {}), { 0x00, 0x07 } });
    cases.push_back({ "no bits at all", SetOfBytes(0, {}), {} });
    cases.push_back({ "all 64 leafs", SetOfBytes(64, std::vector<uint8_t>(8, 0xFF)), { 0xFF, 0x07 } });
    cases.push_back({ "a full byte between empty ones", SetOfBytes(64, { 0, 0xFF }),
                      { 0x00, 0x00, 0xFF, 0x00, 0x00, 0x05 } });
    // 256 equal bytes are one pair; 257 and 300 need a second pair.
    cases.push_back({ "run of 256", SetOfBytes(256 * 8, std::vector<uint8_t>(256, 0xFF)), { 0xFF, 0xFF } });
    cases.push_back({ "run of 264", SetOfBytes(264 * 8, std::vector<uint8_t>(264, 0xFF)),
                      { 0xFF, 0xFF, 0xFF, 0x07 } });
    std::vector<uint8_t> run300 = { 0x11 };
    run300.resize(301, 0);
    run300.resize(304, 0x22);
    cases.push_back({ "run of 300 zeros", SetOfBytes(304 * 8, run300),
                      { 0x11, 0x00, 0xFF, 0x00, 0x2B, 0x22, 0x22, 0x22 } });
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogLines log;
        Array<uint8_t> packed;
        packed.Add(99);
        EXPECT_TRUE(PackVisSet(c.set, packed));
        EXPECT_EQ(Bytes(packed), c.packed);
        EXPECT_EQ(log.Count("Unpack_error!"), 0);
    }
}

TEST(UnpackVisSet, RejectsARunValueWithoutCount)
{
    const uint8_t packed[] = { 0x05, 0x00 };
    Array<uint8_t> out;
    EXPECT_FALSE(UnpackVisSet(packed, 2, out));
    EXPECT_TRUE(UnpackVisSet(packed, 1, out));
    EXPECT_EQ(out.Count(), 1);
}

// Random sets of mixed density and sets with runs of 255, 256, 257 and 300
// equal bytes around other values: a Python decoder written from the byte
// format rebuilds the unpacked bytes from the bit indices and compares.
TEST(PackVisSet, DecodedByIndependentDecoder)
{
    CoreStartup core;
    std::mt19937 random(118);
    std::ostringstream input;
    int32_t cases = 0;
    auto add = [&](const BitArray& set) {
        Array<uint8_t> packed;
        EXPECT_TRUE(PackVisSet(set, packed));
        input << set.Count() << ' ' << set.WordCount();
        input << " b";
        for (int32_t i = 0; i < set.Count(); i++)
            if (set.Test(i))
                input << ' ' << i;
        input << " p";
        for (uint8_t b : packed)
            input << ' ' << int(b);
        input << '\n';
        cases++;
    };
    for (int32_t k = 0; k < 200; k++) {
        int32_t bits = int32_t(random() % 3000);
        // Densities from almost empty to almost full make runs of both kinds.
        uint32_t density = random() % 101;
        BitArray set;
        set.Resize(bits);
        for (int32_t i = 0; i < bits; i++)
            if (random() % 100 < density)
                set.Set(i);
        add(set);
    }
    for (int run : { 255, 256, 257, 300 }) {
        for (uint8_t value : { uint8_t(0), uint8_t(0xFF) }) {
            std::vector<uint8_t> bytes = { 0x42 };
            bytes.resize(size_t(1 + run), value);
            bytes.push_back(0x3C);
            int32_t words = int32_t((bytes.size() + 7) / 8);
            add(SetOfBytes(words * 64, bytes));
        }
    }
    const char* script = R"(
import sys
bad = 0
for line in open(sys.argv[1]):
    head, rest = line.split(' b')
    bits, words = map(int, head.split())
    on, packed = rest.split(' p')
    on = [int(x) for x in on.split()]
    packed = [int(x) for x in packed.split()]
    value = sum(1 << i for i in on)
    expect = value.to_bytes(8 * words, 'little')
    out = bytearray()
    i = 0
    while i < len(packed):
        b = packed[i]
        if b in (0, 255):
            out += bytes([b]) * (packed[i + 1] + 1)
            i += 2
        else:
            out.append(b)
            i += 1
    if bytes(out) != expect:
        bad += 1
print(bad)
)";
    std::string result = RunPython(script, input.str());
    EXPECT_EQ(result, "0\n") << cases << " sets";
}
