// String against std::string: appending, comparing, hashing and copying.
// Every case runs for both types in one run, repeated, with the cases in a
// random order each round, so that ours and the peer's time of one round
// were taken close together on a shared machine. The table at the end gives
// the median over the rounds of String's CPU time divided by std::string's
// (below 1: String wins) and says what each side does: where the two do
// different work (a cached hash, a shared copy) the row says so.
#include "Core/Text/String.h"

#include "bench/BenchMain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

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

// Appending a C text whose length the compiler cannot see.
static void String_AppendOpaque(benchmark::State& state)
{
    const char* chunk = kChunk;
    benchmark::DoNotOptimize(chunk);
    for (auto _ : state) {
        String s;
        for (int i = 0; i < kAppends; i++)
            s.AppendCStr(chunk);
        benchmark::DoNotOptimize(s.CStr());
    }
}

static void StdString_AppendOpaque(benchmark::State& state)
{
    const char* chunk = kChunk;
    benchmark::DoNotOptimize(chunk);
    for (auto _ : state) {
        std::string s;
        for (int i = 0; i < kAppends; i++)
            s.append(chunk);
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

// The same appends into room made beforehand: the inline path alone, no
// growth on either side. Each round cuts the text back to one byte, which
// keeps the buffer and its capacity on both sides.
static const size_t kRoom = size_t(kAppends) * 8 + 8;

static void String_AppendInRoom(benchmark::State& state)
{
    String s = String::StringFromChars(std::string(kRoom, 'x').c_str(), -1);
    for (auto _ : state) {
        s.Erase(1, -1);
        for (int i = 0; i < kAppends; i++)
            s.AppendCStr(kChunk);
        benchmark::DoNotOptimize(s.CStr());
    }
}

static void StdString_AppendInRoom(benchmark::State& state)
{
    std::string s(kRoom, 'x');
    for (auto _ : state) {
        s.resize(1);
        for (int i = 0; i < kAppends; i++)
            s.append(kChunk);
        benchmark::DoNotOptimize(s.data());
    }
}

static void String_AppendCharInRoom(benchmark::State& state)
{
    String s = String::StringFromChars(std::string(kRoom, 'x').c_str(), -1);
    for (auto _ : state) {
        s.Erase(1, -1);
        for (int i = 0; i < kAppends; i++)
            s.AppendChar(char16_t('a' + i % 26));
        benchmark::DoNotOptimize(s.CStr());
    }
}

static void StdString_AppendCharInRoom(benchmark::State& state)
{
    std::string s(kRoom, 'x');
    for (auto _ : state) {
        s.resize(1);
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

static void String_HashCached(benchmark::State& state)
{
    String a = String::StringFromCStr(kLongA);
    for (auto _ : state) {
        benchmark::DoNotOptimize(a.GetHash());
        benchmark::ClobberMemory();
    }
}

static void StdString_HashCached(benchmark::State& state) { StdString_HashComputed(state); }

static void String_CopyShared(benchmark::State& state)
{
    String a = String::StringFromCStr(kLongA);
    for (auto _ : state) {
        String copy = a;
        benchmark::DoNotOptimize(copy.CStr());
    }
}

static void StdString_CopyShared(benchmark::State& state)
{
    std::string a = kLongA;
    for (auto _ : state) {
        std::string copy = a;
        benchmark::DoNotOptimize(copy.data());
    }
}

static void String_CopyBytes(benchmark::State& state)
{
    String a = String::StringFromCStr(kLongA);
    for (auto _ : state) {
        String copy = String::StringFromChars(a.CStr(), a.Length());
        benchmark::DoNotOptimize(copy.CStr());
    }
}

static void StdString_CopyBytes(benchmark::State& state) { StdString_CopyShared(state); }

BENCHMARK(String_Append);
BENCHMARK(StdString_Append);
BENCHMARK(String_AppendOpaque);
BENCHMARK(StdString_AppendOpaque);
BENCHMARK(String_AppendString);
BENCHMARK(StdString_AppendString);
BENCHMARK(String_AppendChar);
BENCHMARK(StdString_AppendChar);
BENCHMARK(String_AppendInRoom);
BENCHMARK(StdString_AppendInRoom);
BENCHMARK(String_AppendCharInRoom);
BENCHMARK(StdString_AppendCharInRoom);
BENCHMARK(String_Compare);
BENCHMARK(StdString_Compare);
BENCHMARK(String_Equals);
BENCHMARK(StdString_Equals);
BENCHMARK(String_HashComputed);
BENCHMARK(StdString_HashComputed);
BENCHMARK(String_HashCached);
BENCHMARK(StdString_HashCached);
BENCHMARK(String_CopyShared);
BENCHMARK(StdString_CopyShared);
BENCHMARK(String_CopyBytes);
BENCHMARK(StdString_CopyBytes);

// What each side of a row does. Rows marked unlike compare different work:
// their ratio shows what String's design saves, not which code is faster.
struct CaseNote {
    const char* name;
    bool like;
    const char* work;
};

static const CaseNote kNotes[] = {
    {"Append", true, "128 appends of an 8-byte C text to an empty string: AppendCStr / append"},
    {"AppendOpaque", true, "the same with the text's length hidden from the compiler"},
    {"AppendString", true, "128 appends of an 8-byte string object: Append / append"},
    {"AppendChar", true, "128 appends of one ASCII character: AppendChar / push_back"},
    {"AppendInRoom", true, "Append's appends into room made beforehand (no growth on either side)"},
    {"AppendCharInRoom", true, "AppendChar's appends into room made beforehand (no growth on either side)"},
    {"Compare", true, "order of two 61-byte texts differing at the end: Compare / compare"},
    {"Equals", true, "equality of two 61-byte texts in separate buffers: Equals / =="},
    {"HashComputed", true, "hash of 61 bytes, computed each time: HashBytes / std::hash"},
    {"HashCached", false, "String returns the hash cached in its buffer; std::hash computes it each time"},
    {"CopyShared", false, "String shares the buffer (one atomic increment); std::string allocates and copies 61 bytes"},
    {"CopyBytes", true, "a new buffer holding 61 bytes: StringFromChars / copy constructor"},
};

// Collects the CPU time of every repetition per case and shows the console
// only the aggregates (mean, median, spread) of each case.
class PairedReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, std::vector<double>> times;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        std::vector<Run> aggregates;
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate)
                aggregates.push_back(run);
            else
                times[run.run_name.function_name].push_back(run.GetAdjustedCPUTime());
        }
        ConsoleReporter::ReportRuns(aggregates.empty() ? runs : aggregates);
    }
};

static double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Ratio of round i of String to round i of std::string, median over rounds.
static void PrintRatios(const PairedReporter& reporter)
{
    std::printf("\n%-14s %10s %10s %7s %7s  %s\n", "case", "String ns", "std ns", "ratio", "rounds", "what each side does");
    for (const CaseNote& note : kNotes) {
        auto ours = reporter.times.find(std::string("String_") + note.name);
        auto theirs = reporter.times.find(std::string("StdString_") + note.name);
        if (ours == reporter.times.end() || theirs == reporter.times.end())
            continue;
        size_t rounds = std::min(ours->second.size(), theirs->second.size());
        std::vector<double> ratios;
        for (size_t i = 0; i < rounds; i++)
            ratios.push_back(ours->second[i] / theirs->second[i]);
        std::printf("%-14s %10.2f %10.2f %7.2f %7zu  %s%s\n", note.name, Median(ours->second), Median(theirs->second),
                    Median(ratios), rounds, note.like ? "" : "UNLIKE: ", note.work);
    }
}

int main(int argc, char** argv)
{
    PairedReporter reporter;
    if (!RunPairedBenchmarks(argc, argv, 9, "0.05", reporter))
        return 1;
    PrintRatios(reporter);
    benchmark::Shutdown();
    return 0;
}
