// The vertex cache order of index lists: the miss measure against an
// independent LRU simulator in Python, the keep-if-better rule, degenerate
// triangles and the local renumbering of arbitrary index values.
#include "engineexport/model/VertexCacheOptimize.h"

#include "tests/Support/CoreStartup.h"
#include "tests/Support/LogLines.h"
#include "tests/Support/OracleProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

class VertexCache : public ::testing::Test {
protected:
    CoreStartup core;
};

Array<int32_t> ToArray(const std::vector<int32_t>& values)
{
    Array<int32_t> list;
    for (int32_t v : values)
        list.Add(v);
    return list;
}

std::vector<int32_t> ToVector(const Array<int32_t>& list) { return std::vector<int32_t>(list.begin(), list.end()); }

// An n x n quad grid, two triangles per quad, triangles shuffled.
std::vector<int32_t> ShuffledGrid(int32_t n, uint32_t seed)
{
    std::vector<std::array<int32_t, 3>> tris;
    for (int32_t y = 0; y < n; y++)
        for (int32_t x = 0; x < n; x++) {
            int32_t a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
            tris.push_back({ a, b, d });
            tris.push_back({ a, d, c });
        }
    std::mt19937 random(seed);
    std::shuffle(tris.begin(), tris.end(), random);
    std::vector<int32_t> list;
    for (const auto& t : tris)
        list.insert(list.end(), t.begin(), t.end());
    return list;
}

std::vector<std::array<int32_t, 3>> Triangles(const std::vector<int32_t>& list)
{
    std::vector<std::array<int32_t, 3>> tris;
    for (size_t i = 0; i + 2 < list.size(); i += 3)
        tris.push_back({ list[i], list[i + 1], list[i + 2] });
    std::sort(tris.begin(), tris.end());
    return tris;
}

// Runs the Python script on the lists, one line of values each; its output.
std::string RunOnLists(const char* name, const std::string& script, const std::vector<std::vector<int32_t>>& lists)
{
    std::ostringstream input;
    for (const auto& list : lists) {
        for (int32_t v : list)
            input << v << ' ';
        input << '\n';
    }
    return OracleProcess::RunPythonOnInput(name, script, input.str());
}

// Misses per index of a 32-entry LRU cache that starts with -1 in every
// slot (NaN for no index), and a script printing it for every list.
const char* const kLruMisses = R"(
import math, struct, sys
def misses(values):
    cache, m = [-1] * 32, 0
    for v in values:
        if v in cache:
            cache.remove(v)
        else:
            cache.pop()
            m += 1
        cache.insert(0, v)
    return m / len(values) if values else float('nan')
)";
const std::string kLruSimulator = std::string(kLruMisses) + R"(
for line in open(sys.argv[1]):
    print(repr(misses([int(v) for v in line.split()])))
)";

TEST_F(VertexCache, MeasureAgreesWithLruSimulator)
{
    std::vector<std::vector<int32_t>> lists;
    lists.push_back({ 0, 1, 2 });
    lists.push_back({ -1, -1, 5, -1 });   // -1 fills the fresh cache, so it hits
    // Two copies of -1 apart from each other: a hit takes the more recent
    // one, which decides whether 0 is still cached at the end.
    std::vector<int32_t> copies;
    for (int32_t v = 0; v <= 28; v++)
        copies.push_back(v);
    copies.insert(copies.end(), { -1, 29, -1, 100, 0 });
    lists.push_back(copies);
    lists.push_back(ShuffledGrid(12, 1));
    std::mt19937 random(7);
    for (int32_t range : { 10, 33, 40, 200 }) {
        std::vector<int32_t> list;
        std::uniform_int_distribution<int32_t> pick(-1, range);
        for (int32_t i = 0; i < 3000; i++)
            list.push_back(pick(random));
        lists.push_back(list);
    }
    std::istringstream output(RunOnLists("lru_simulator.py", kLruSimulator, lists));
    for (size_t i = 0; i < lists.size(); i++) {
        double expected = -1;
        ASSERT_TRUE(output >> expected) << "list " << i;
        EXPECT_EQ(MeasureCacheMisses(ToArray(lists[i])), float(expected)) << "list " << i;
    }
}

TEST_F(VertexCache, KeepsTheListWhenNothingImproves)
{
    struct Case {
        const char* name;
        std::vector<int32_t> list;
    };
    const Case cases[] = {
        { "empty", {} },
        { "one triangle", { 0, 1, 2 } },
        { "the same triangle again and again", { 3, 9, 4, 3, 9, 4, 3, 9, 4, 3, 9, 4 } },
    };
    for (const Case& c : cases) {
        Array<int32_t> list = ToArray(c.list);
        EXPECT_FALSE(OptimizeVertexCache(list)) << c.name;
        EXPECT_EQ(ToVector(list), c.list) << c.name;
    }
    EXPECT_TRUE(std::isnan(MeasureCacheMisses(Array<int32_t>())));
    EXPECT_EQ(MeasureCacheMisses(ToArray({ 0, 1, 2 })), 1.0f);
    EXPECT_EQ(MeasureCacheMisses(ToArray({ 3, 9, 4, 3, 9, 4, 3, 9, 4, 3, 9, 4 })), 0.25f);
}

TEST_F(VertexCache, ReordersAShuffledGridAndKeepsItsTriangles)
{
    std::vector<int32_t> input = ShuffledGrid(40, 3);
    Array<int32_t> list = ToArray(input);
    float before = MeasureCacheMisses(list);
    ASSERT_TRUE(OptimizeVertexCache(list));
    float after = MeasureCacheMisses(list);
    // A walk over a regular grid reuses most corners: a shuffled one misses
    // on most of them.
    EXPECT_LT(after, before * 0.5f);
    // Every triangle comes back once, with its corners in their stored order.
    EXPECT_EQ(Triangles(ToVector(list)), Triangles(input));
}

TEST_F(VertexCache, IndexValuesOfAnyRangeGiveTheSameWalk)
{
    // The walk sees only the order of first use, so an injective change of
    // the values maps the result one to one.
    std::vector<int32_t> input = ShuffledGrid(20, 5);
    std::vector<int32_t> moved;
    for (int32_t v : input)
        moved.push_back(v * 7919 - 2000000000 / 2);
    Array<int32_t> a = ToArray(input), b = ToArray(moved);
    ASSERT_TRUE(OptimizeVertexCache(a));
    ASSERT_TRUE(OptimizeVertexCache(b));
    ASSERT_EQ(a.Count(), b.Count());
    for (int32_t i = 0; i < a.Count(); i++)
        ASSERT_EQ(b[i], a[i] * 7919 - 2000000000 / 2) << i;
}

TEST_F(VertexCache, DropsDegenerateTrianglesOnlyWithTheNewOrder)
{
    {
        // Reordered list taken: the triangle (4, 4, 7) is gone.
        std::vector<int32_t> input = ShuffledGrid(16, 9);
        input.insert(input.end(), { 4, 4, 7 });
        Array<int32_t> list = ToArray(input);
        LogLines log;
        ASSERT_TRUE(OptimizeVertexCache(list));
        EXPECT_EQ(log.Count("warning: 1 degenerate tris removed"), 1);
        input.resize(input.size() - 3);
        EXPECT_EQ(Triangles(ToVector(list)), Triangles(input));
    }
    {
        // Reordered list discarded: the warning is still logged and the
        // caller's list keeps the triangle.
        std::vector<int32_t> input = { 4, 4, 7 };
        Array<int32_t> list = ToArray(input);
        LogLines log;
        EXPECT_FALSE(OptimizeVertexCache(list));
        EXPECT_EQ(log.Count("warning: 1 degenerate tris removed"), 1);
        EXPECT_EQ(ToVector(list), input);
    }
}

// The walk written out once more from its rules, with every score operation
// rounded to single precision as the product computes it: vertices numbered
// in order of first use, scores negated so that the heap's least entry is the
// best triangle (ties to the lower triangle), stale heap entries skipped,
// only the emitted triangle's vertices rescored, then the new order kept
// only when it misses a 32-entry LRU cache less often.
const std::string kWalkModel = std::string(kLruMisses) + R"(
import heapq
f = lambda x: struct.unpack('f', struct.pack('f', x))[0]
K = f(1.0 / 29.0)
def score(remaining, position):
    if remaining <= 0:
        return 1.0
    c = 0.0 if position < 0 else 0.75 if position < 3 else f(math.pow(f(1.0 - f((position - 3) * K)), 1.5))
    return -f(c + f(2.0 * f(math.pow(remaining, -0.5))))
def walk(values):
    local, names = {}, []
    for v in values:
        if v not in local:
            local[v] = len(names)
            names.append(v)
    tris = [[local[v] for v in values[i:i + 3]] for i in range(0, len(values), 3)]
    n = len(names)
    lists, remaining = [[] for _ in range(n)], [0] * n
    for t, tri in enumerate(tris):
        for v in tri:
            lists[v].append(t)
            remaining[v] += 1
    position, vscore = [-1] * n, [0.0] * n
    tscore, emitted = [0.0] * len(tris), [False] * len(tris)
    for v in range(n):
        vscore[v] = score(remaining[v], -1)
        for t in lists[v]:
            tscore[t] = f(tscore[t] + vscore[v])
    heap = [(tscore[t], t) for t in range(len(tris))]
    heapq.heapify(heap)
    cache, out = [], []
    while heap:
        s, t = heapq.heappop(heap)
        if emitted[t] or tscore[t] != s:
            continue
        emitted[t] = True
        out += tris[t]
        for v in tris[t]:
            remaining[v] -= 1
        # A vertex pushed out of the cache gets position -1 here but keeps
        # its score until one of its own triangles is emitted.
        for v in tris[t]:
            if v in cache:
                cache.remove(v)
            cache.insert(0, v)
            for p, u in enumerate(cache):
                position[u] = p if p < 32 else -1
            del cache[32:]
        for v in tris[t]:
            old = vscore[v]
            vscore[v] = score(remaining[v], position[v])
            i = lists[v].index(t)
            lists[v][i] = lists[v][-1]
            lists[v].pop()
            for u in lists[v]:
                tscore[u] = f(tscore[u] + f(vscore[v] - old))
        for v in tris[t]:
            for u in lists[v]:
                if not emitted[u]:
                    heapq.heappush(heap, (tscore[u], u))
    return [names[v] for v in out]
for line in open(sys.argv[1]):
    values = [int(v) for v in line.split()]
    ordered = walk(values)
    taken = f(misses(values)) > f(misses(ordered))
    print(int(taken), *(ordered if taken else values))
)";

TEST_F(VertexCache, FollowsTheWalkModel)
{
    // Random triangles of three distinct vertices over a few vertex counts,
    // their values scattered, and a shuffled grid.
    std::vector<std::vector<int32_t>> lists;
    std::mt19937 random(11);
    for (int32_t vertices : { 6, 40, 150 }) {
        std::vector<int32_t> list;
        std::uniform_int_distribution<int32_t> pick(0, vertices - 1);
        for (int32_t t = 0; t < 250; t++) {
            int32_t a = pick(random), b = pick(random), c = pick(random);
            if (a == b || a == c || b == c)
                continue;
            list.insert(list.end(), { a * 37 + 1000, b * 37 + 1000, c * 37 + 1000 });
        }
        lists.push_back(list);
    }
    lists.push_back(ShuffledGrid(14, 13));
    lists.push_back(ShuffledGrid(70, 60));
    lists.push_back({ 0, 1, 2, 2, 1, 3 });
    std::istringstream output(RunOnLists("walk_model.py", kWalkModel, lists));
    for (size_t i = 0; i < lists.size(); i++) {
        std::string line;
        ASSERT_TRUE(std::getline(output, line)) << "list " << i;
        std::istringstream fields(line);
        int taken = -1;
        fields >> taken;
        std::vector<int32_t> expected;
        for (int32_t v; fields >> v;)
            expected.push_back(v);
        Array<int32_t> list = ToArray(lists[i]);
        EXPECT_EQ(OptimizeVertexCache(list), taken == 1) << "list " << i;
        EXPECT_EQ(ToVector(list), expected) << "list " << i;
    }
}

TEST_F(VertexCache, RefusesAPartialTriangle)
{
    Array<int32_t> list = ToArray({ 0, 1, 2, 3 });
    LogLines log;
    EXPECT_FALSE(OptimizeVertexCache(list));
    EXPECT_EQ(list.Count(), 4);
    EXPECT_EQ(log.Count("error: "), 1);
}

} // namespace
