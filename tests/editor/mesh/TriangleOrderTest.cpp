#include "editor/mesh/TriangleOrder.h"
#include "tests/Support/CoreStartup.h"
#include "tests/Support/LogLines.h"
#include "tests/Support/PythonOracle.h"

#include <algorithm>
#include <array>
#include <random>
#include <sstream>
#include <vector>

namespace {

Array<int32_t> ToArray(const std::vector<int32_t>& v)
{
    Array<int32_t> out;
    for (int32_t i : v)
        out.Add(i);
    return out;
}

std::vector<int32_t> ToVector(const Array<int32_t>& a)
{
    return std::vector<int32_t>(a.begin(), a.end());
}

// Triangles as sorted index triples kept with their winding: each triple
// rotated so its smallest index comes first.
std::vector<std::array<int32_t, 3>> TriangleMultiset(const std::vector<int32_t>& list)
{
    std::vector<std::array<int32_t, 3>> out;
    for (size_t i = 0; i + 2 < list.size(); i += 3) {
        std::array<int32_t, 3> t = { list[i], list[i + 1], list[i + 2] };
        std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
        out.push_back(t);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// An n x n grid of quads, two triangles each, in shuffled order.
std::vector<int32_t> ShuffledGrid(int n, std::mt19937& rng)
{
    std::vector<std::array<int32_t, 3>> triangles;
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++) {
            int32_t a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
            triangles.push_back({ a, c, b });
            triangles.push_back({ b, c, d });
        }
    std::shuffle(triangles.begin(), triangles.end(), rng);
    std::vector<int32_t> list;
    for (const auto& t : triangles)
        list.insert(list.end(), t.begin(), t.end());
    return list;
}

} // namespace

TEST(TriangleOrder, SmallLists)
{
    CoreStartup core;
    struct Case {
        const char* name;
        std::vector<int32_t> in, out;
        int logged;
    };
    const Case cases[] = {
        { "empty", {}, {}, 0 },
        { "one triangle", { 2, 0, 1 }, { 2, 0, 1 }, 0 },
        { "degenerate dropped", { 5, 5, 7, 0, 1, 2 }, { 0, 1, 2 }, 1 },
        { "only degenerate", { 1, 2, 1 }, {}, 1 },
    };
    for (const Case& c : cases) {
        LogLines log;
        Array<int32_t> list = ToArray(c.in);
        ASSERT_TRUE(OptimizeTriangleOrder(list, 8)) << c.name;
        EXPECT_EQ(ToVector(list), c.out) << c.name;
        EXPECT_EQ(log.Count("warning: 1 degenerate tris removed"), c.logged) << c.name;
        EXPECT_EQ(log.Count("degenerate"), c.logged) << c.name;
    }

    // Two triangles sharing an edge come out one after the other.
    Array<int32_t> list = ToArray({ 0, 1, 2, 10, 11, 12, 2, 1, 3, 20, 21, 22 });
    ASSERT_TRUE(OptimizeTriangleOrder(list, 30));
    std::vector<int32_t> out = ToVector(list);
    auto at = [&](int32_t first) { return std::find(out.begin(), out.end(), first) - out.begin(); };
    EXPECT_EQ(std::abs(at(0) / 3 - at(3) / 3), 1);
}

TEST(TriangleOrder, RefusesBadLists)
{
    CoreStartup core;
    for (const std::vector<int32_t>& in : { std::vector<int32_t>{ 0, 1, 9 }, std::vector<int32_t>{ 0, -1, 2 },
                                            std::vector<int32_t>{ 0, 1, 2, 3 } }) {
        LogLines log;
        Array<int32_t> list = ToArray(in);
        EXPECT_FALSE(OptimizeTriangleOrder(list, 9));
        EXPECT_EQ(ToVector(list), in);
        EXPECT_EQ(log.Count("OptimizeTriangleOrder: bad index list"), 1);
    }
}

// A shuffled grid keeps its triangles, and the cache misses of a
// least-recently-used cache of 32 (simulated in Python) drop to a fraction.
TEST(TriangleOrder, ReordersAGridForTheCache)
{
    CoreStartup core;
    std::mt19937 rng(5);
    const int n = 40;
    std::vector<int32_t> shuffled = ShuffledGrid(n, rng);
    Array<int32_t> list = ToArray(shuffled);
    ASSERT_TRUE(OptimizeTriangleOrder(list, (n + 1) * (n + 1)));
    std::vector<int32_t> ordered = ToVector(list);
    EXPECT_EQ(TriangleMultiset(ordered), TriangleMultiset(shuffled));

    std::ostringstream input;
    for (const std::vector<int32_t>* l : { &shuffled, &ordered }) {
        for (int32_t i : *l)
            input << i << ' ';
        input << '\n';
    }
    std::string output = RunPython(R"PY(
import sys
from collections import OrderedDict
for line in open(sys.argv[1]):
    idx = [int(x) for x in line.split()]
    cache, misses = OrderedDict(), 0
    for i in idx:
        if i in cache:
            cache.move_to_end(i)
        else:
            misses += 1
            cache[i] = True
            if len(cache) > 32:
                cache.popitem(last=False)
    print(misses / (len(idx) / 3))
)PY",
                                   input.str());
    std::istringstream lines(output);
    double before = 0, after = 0;
    ASSERT_TRUE(lines >> before >> after) << output;
    // In random order nearly every corner misses; a good order for a grid
    // with a 32-entry cache misses well under one vertex per triangle.
    EXPECT_GT(before, 2.5);
    EXPECT_LT(after, 0.85);
}
