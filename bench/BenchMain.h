// The shared end of a benchmark's main: default flags for paired runs (some
// rounds in random order, so ours and the peer see the same machine load),
// then whatever the command line gives, which overrides them; the benchmarks
// run through the program's own reporter.
#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

// False when a flag was not understood.
inline bool RunPairedBenchmarks(int argc, char** argv, int repetitions, const char* minTime,
                                benchmark::BenchmarkReporter& reporter)
{
    std::string repetitionFlag = "--benchmark_repetitions=" + std::to_string(repetitions);
    std::string minTimeFlag = std::string("--benchmark_min_time=") + minTime;
    std::string interleaveFlag = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> args = {argv[0], repetitionFlag.data(), interleaveFlag.data(), minTimeFlag.data()};
    args.insert(args.end(), argv + 1, argv + argc);
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return false;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return true;
}
