// HashMap against std::unordered_map (insert, find, erase) and Name interning
// against a mutex-guarded std::unordered_map<std::string, int>, from one and
// from four threads. Every Core_ case runs beside its Std_ peer in one run;
// the table at the end gives the time of ours divided by the peer's (below 1:
// ours wins).
#include "Core/Containers/HashMap.h"
#include "Core/Text/Name.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// Keys per iteration; the cases that handle all keys in one iteration also use it to scale their
// item counts.
static const int32_t kKeys = 10000;

// Scattered keys, the same for both sides.
static std::vector<int32_t> MakeKeys()
{
    // A linear congruential generator whose state wraps modulo 2^32, so the sequence is the same
    // in every run. The shift drops the low bit, which keeps each key within the non-negative
    // int32_t range: the first state is 87628868, giving the key 43814434.
    std::vector<int32_t> keys;
    uint32_t x = 12345;
    for (int32_t i = 0; i < kKeys; i++) {
        x = x * 1664525u + 1013904223u;
        keys.push_back(int32_t(x >> 1));
    }
    return keys;
}
// Filled during static initialisation, before main, so no case pays for it.
static const std::vector<int32_t> keys = MakeKeys();

static void Core_MapInsert(benchmark::State& state)
{
    for (auto _ : state) {
        // A new map in each iteration, so the time covers growth from empty and the destruction as
        // well as the inserts.
        HashMap<int32_t, int32_t> map;
        for (int32_t key : keys)
            map.ValueAt(map.FindOrAdd(key)) = key;
        // Makes the result count as used; otherwise the compiler could drop the work being timed.
        benchmark::DoNotOptimize(map.entries.data);
    }
    // Makes the reported rate count keys, not whole maps: 100 iterations give 1,000,000 items.
    state.SetItemsProcessed(state.iterations() * kKeys);
}

static void Std_MapInsert(benchmark::State& state)
{
    for (auto _ : state) {
        std::unordered_map<int32_t, int32_t> map;
        for (int32_t key : keys)
            map[key] = key;
        benchmark::DoNotOptimize(&map);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

static void Core_MapFind(benchmark::State& state)
{
    HashMap<int32_t, int32_t> map;
    for (int32_t key : keys)
        map.ValueAt(map.FindOrAdd(key)) = key;
    for (auto _ : state) {
        // Adding up the values makes each lookup matter to the result. It needs 64 bits, as 10,000
        // keys of up to 2^31 - 1 can reach about 2.1 * 10^13.
        int64_t sum = 0;
        // Every key was inserted above, so only hits are measured and the result of Find goes to
        // ValueAt without a check for a miss.
        for (int32_t key : keys)
            sum += map.ValueAt(map.Find(key));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

static void Std_MapFind(benchmark::State& state)
{
    std::unordered_map<int32_t, int32_t> map;
    for (int32_t key : keys)
        map[key] = key;
    for (auto _ : state) {
        int64_t sum = 0;
        for (int32_t key : keys)
            sum += map.find(key)->second;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

// Text keys: ours reuses the hash cached in each key string.
static std::vector<std::string> MakeTexts(int32_t count, const char* format)
{
    // The format must take exactly one int. With the padded pattern below, index 42 gives
    // "materials/walls/brick_00042.mat"; all 10,000 texts have the same 31 characters in length
    // and share their first 22, so they differ only near the end.
    std::vector<std::string> texts;
    for (int32_t i = 0; i < count; i++) {
        char text[64];
        std::snprintf(text, sizeof text, format, i);
        texts.push_back(text);
    }
    return texts;
}
static const std::vector<std::string> texts = MakeTexts(kKeys, "materials/walls/brick_%05d.mat");

static void Core_MapFindString(benchmark::State& state)
{
    HashMap<String, int32_t> map;
    std::vector<String> lookups;
    for (const std::string& text : texts) {
        map.FindOrAdd(String::StringFromCStr(text.c_str()));
        lookups.push_back(String::StringFromCStr(text.c_str()));
    }
    for (auto _ : state) {
        int64_t sum = 0;
        // What Find returns is summed directly, without ValueAt; the sum only has to depend on
        // each lookup.
        for (const String& key : lookups)
            sum += map.Find(key);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

static void Std_MapFindString(benchmark::State& state)
{
    std::unordered_map<std::string, int32_t> map;
    std::vector<std::string> lookups = texts;
    // The size is taken before the new entry goes in, so the values run 0, 1, 2 and so on.
    for (const std::string& text : texts)
        map.emplace(text, int32_t(map.size()));
    for (auto _ : state) {
        int64_t sum = 0;
        for (const std::string& key : lookups)
            sum += map.find(key)->second;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

// Erasing every key of a full map, in insertion order; the filling is not timed.
static void Core_MapErase(benchmark::State& state)
{
    for (auto _ : state) {
        // Erasing empties the map, so each iteration needs a newly filled one, built while the
        // clock is stopped.
        state.PauseTiming();
        HashMap<int32_t, int32_t> map;
        for (int32_t key : keys)
            map.FindOrAdd(key);
        state.ResumeTiming();
        for (int32_t key : keys)
            map.Remove(key);
        benchmark::DoNotOptimize(map.entries.count);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

static void Std_MapErase(benchmark::State& state)
{
    // The map lives inside the loop body, so its destructor runs after ResumeTiming and the
    // emptied map's destruction is timed, as in the Core case.
    for (auto _ : state) {
        state.PauseTiming();
        std::unordered_map<int32_t, int32_t> map;
        for (int32_t key : keys)
            map[key] = 0;
        state.ResumeTiming();
        for (int32_t key : keys)
            map.erase(key);
        benchmark::DoNotOptimize(&map);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

// Interning: each thread walks the same 4,096 texts from its own starting
// point, so after the first round every call finds an existing text.
static const int32_t kNameTexts = 4096;
static const std::vector<std::string> nameTexts = MakeTexts(kNameTexts, "actor_spawn_point_%d");

static void Core_NameIntern(benchmark::State& state)
{
    // Relies on main having created the global table before the benchmarks run.
    NameTable* table = NameTable::Global();
    // Threads 0 to 3 start at 0, 1000, 2000 and 3000, so they mostly ask for different texts at
    // any moment; thread 3 wraps round to text 0 after 1,096 calls.
    size_t at = size_t(state.thread_index()) * 1000;
    for (auto _ : state) {
        const std::string& text = nameTexts[at++ % kNameTexts];
        benchmark::DoNotOptimize(table->FindOrAdd(StringView::StringViewChars(text.data(), int32_t(text.size()))));
    }
}

// Shared by all threads and kept between runs of the case, so later runs find the texts already
// interned.
static std::mutex peerMutex;
static std::unordered_map<std::string, int> peerNames;

static void Std_NameIntern(benchmark::State& state)
{
    size_t at = size_t(state.thread_index()) * 1000;
    for (auto _ : state) {
        const std::string& text = nameTexts[at++ % kNameTexts];
        // Held for both the search and the insertion, so two threads cannot both miss the same
        // text and give it an index.
        std::lock_guard<std::mutex> guard(peerMutex);
        auto found = peerNames.find(text);
        // A new text gets the count of names before it as its index, the first one 0.
        int index = found != peerNames.end() ? found->second : peerNames.emplace(text, int(peerNames.size())).first->second;
        benchmark::DoNotOptimize(index);
    }
}

BENCHMARK(Core_MapInsert);
BENCHMARK(Std_MapInsert);
BENCHMARK(Core_MapFind);
BENCHMARK(Std_MapFind);
BENCHMARK(Core_MapFindString);
BENCHMARK(Std_MapFindString);
BENCHMARK(Core_MapErase);
BENCHMARK(Std_MapErase);
// Real time judges the threaded runs by elapsed time instead of CPU time. The thread count becomes
// part of the case name on both sides, so each run still meets its peer in the final table.
BENCHMARK(Core_NameIntern)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(Std_NameIntern)->Threads(1)->Threads(4)->UseRealTime();

// Console output as usual, keeping each case's time per iteration.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Keyed by the full case name, which also sorts the final table; a name reported again
    // overwrites its earlier time.
    std::map<std::string, double> times;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            times[run.benchmark_name()] = run.GetAdjustedRealTime();
        // The base class does the printing, so without this call the usual console output would be
        // lost.
        ConsoleReporter::ReportRuns(runs);
    }
};

int main(int argc, char** argv)
{
    // The interning case uses this table, so it has to exist before the benchmarks run and be
    // destroyed only after them.
    NameTable::CreateGlobal();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%-26s %12s %12s %8s\n", "case", "Core ns", "std ns", "ratio");
    for (const auto& [name, time] : reporter.times) {
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test; Std_ entries are reached through their Core_ partner.
        if (name.rfind("Core_", 0) != 0)
            continue;
        // Dropping the five characters of "Core_" turns "Core_MapFind" into "Std_MapFind".
        auto found = reporter.times.find("Std_" + name.substr(5));
        // A command-line filter may have left the peer out; such a case gets no row.
        if (found == reporter.times.end())
            continue;
        std::printf("%-26s %12.2f %12.2f %8.2f\n", name.substr(5).c_str(), time, found->second, time / found->second);
    }
    benchmark::Shutdown();
    NameTable::DestroyGlobal();
    return 0;
}
