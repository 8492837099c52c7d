// String against std::string: appending, comparing, hashing and copying.
// Every case runs for both types in one run; the table at the end gives the
// time of String divided by the time of std::string (below 1: String wins).
#include "Core/Text/String.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>

static const char kChunk[] = "chunk-8 ";
static const int kAppends = 128;

static void String_Append(benchmark::State& state)
{
    for (auto _ : state) {
        String s;
        for (int i = 0; i < kAppends; i++)
            s.AppendCStr(kChunk);
        benchmark::DoNotOptimize(s.CStr());
    }
}

static void StdString_Append(benchmark::State& state)
{
    for (auto _ : state) {
        std::string s;
        for (int i = 0; i < kAppends; i++)
            s.append(kChunk);
        benchmark::DoNotOptimize(s.data());
    }
}

// Appending another string object, whose length is known at run time only.
static void String_AppendString(benchmark::State& state)
{
    String chunk = String::StringFromCStr(kChunk);
    for (auto _ : state) {
        String s = String::StringFromCStr("start");
        for (int i = 0; i < kAppends; i++)
            s.Append(chunk);
        benchmark::DoNotOptimize(s.CStr());
    }
}

static void StdString_AppendString(benchmark::State& state)
{
    std::string chunk = kChunk;
    benchmark::DoNotOptimize(chunk.data());
    for (auto _ : state) {
        std::string s = "start";
        for (int i = 0; i < kAppends; i++)
            s.append(chunk);
        benchmark::DoNotOptimize(s.data());
    }
}

static void String_AppendChar(benchmark::State& state)
{
    for (auto _ : state) {
        String s;
        for (int i = 0; i < kAppends; i++)
            s.AppendChar(char16_t('a' + i % 26));
        benchmark::DoNotOptimize(s.CStr());
    }
}

static void StdString_AppendChar(benchmark::State& state)
{
    for (auto _ : state) {
        std::string s;
        for (int i = 0; i < kAppends; i++)
            s.push_back(char('a' + i % 26));
        benchmark::DoNotOptimize(s.data());
    }
}

static const char kLongA[] = "materials/environment/rock/granite_wall_diffuse_variant_a.tex";
static const char kLongB[] = "materials/environment/rock/granite_wall_diffuse_variant_b.tex";

static void String_Compare(benchmark::State& state)
{
    String a = String::StringFromCStr(kLongA), b = String::StringFromCStr(kLongB);
    for (auto _ : state) {
        benchmark::DoNotOptimize(String::Compare(a, b));
        benchmark::ClobberMemory();
    }
}

static void StdString_Compare(benchmark::State& state)
{
    std::string a = kLongA, b = kLongB;
    for (auto _ : state) {
        benchmark::DoNotOptimize(a.compare(b));
        benchmark::ClobberMemory();
    }
}

static void String_Equals(benchmark::State& state)
{
    String a = String::StringFromCStr(kLongA), b = String::StringFromCStr(kLongA);
    for (auto _ : state) {
        benchmark::DoNotOptimize(a.Equals(b));
        benchmark::ClobberMemory();
    }
}

static void StdString_Equals(benchmark::State& state)
{
    std::string a = kLongA, b = kLongA;
    for (auto _ : state) {
        benchmark::DoNotOptimize(a == b);
        benchmark::ClobberMemory();
    }
}

// Hashing the bytes every time, as std::hash always does.
static void String_HashComputed(benchmark::State& state)
{
    String a = String::StringFromCStr(kLongA);
    for (auto _ : state) {
        benchmark::DoNotOptimize(HashBytes(a.CStr(), size_t(a.Length())));
        benchmark::ClobberMemory();
    }
}

static void StdString_HashComputed(benchmark::State& state)
{
    std::string a = kLongA;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::hash<std::string>{}(a));
        benchmark::ClobberMemory();
    }
}

// The hash a String caches, against std::hash which has no cache.
static void String_HashCached(benchmark::State& state)
{
    String a = String::StringFromCStr(kLongA);
    for (auto _ : state) {
        benchmark::DoNotOptimize(a.GetHash());
        benchmark::ClobberMemory();
    }
}

static void StdString_HashCached(benchmark::State& state) { StdString_HashComputed(state); }

static void String_Copy(benchmark::State& state)
{
    String a = String::StringFromCStr(kLongA);
    for (auto _ : state) {
        String copy = a;
        benchmark::DoNotOptimize(copy.CStr());
    }
}

static void StdString_Copy(benchmark::State& state)
{
    std::string a = kLongA;
    for (auto _ : state) {
        std::string copy = a;
        benchmark::DoNotOptimize(copy.data());
    }
}

BENCHMARK(String_Append);
BENCHMARK(StdString_Append);
BENCHMARK(String_AppendString);
BENCHMARK(StdString_AppendString);
BENCHMARK(String_AppendChar);
BENCHMARK(StdString_AppendChar);
BENCHMARK(String_Compare);
BENCHMARK(StdString_Compare);
BENCHMARK(String_Equals);
BENCHMARK(StdString_Equals);
BENCHMARK(String_HashComputed);
BENCHMARK(StdString_HashComputed);
BENCHMARK(String_HashCached);
BENCHMARK(StdString_HashCached);
BENCHMARK(String_Copy);
BENCHMARK(StdString_Copy);

// Console output as usual, keeping each case's time per iteration.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%-16s %12s %12s %8s\n", "case", "String ns", "std ns", "ratio");
    for (const auto& [name, time] : reporter.times) {
        if (name.rfind("String_", 0) != 0)
            continue;
        std::string peer = "StdString_" + name.substr(7);
        auto found = reporter.times.find(peer);
        if (found == reporter.times.end())
            continue;
        std::printf("%-16s %12.2f %12.2f %8.2f\n", name.substr(7).c_str(), time, found->second, time / found->second);
    }
    benchmark::Shutdown();
    return 0;
}
