// The shared end of a benchmark's main: default flags for paired runs (some
// rounds in random order, so ours and the peer see the same machine load),
// then whatever the command line gives, which overrides them; the benchmarks
// run through the program's own reporter.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

// A console reporter that also keeps the CPU seconds of every repetition of
// every case, so that a benchmark can print rates from the median run.
class MedianCpuReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !run.error_occurred)
                cpuSeconds[run.run_name.str()].push_back(run.GetAdjustedCPUTime() /
                                                         benchmark::GetTimeUnitMultiplier(run.time_unit));
        ConsoleReporter::ReportRuns(runs);
    }
    // The median repetition's CPU seconds per iteration; 0 for a case that
    // did not run.
    double MedianSeconds(const std::string& name) const
    {
        auto found = cpuSeconds.find(name);
        if (found == cpuSeconds.end() || found->second.empty())
            return 0.0;
        std::vector<double> seconds = found->second;
        std::sort(seconds.begin(), seconds.end());
        return seconds[seconds.size() / 2];
    }

private:
    std::map<std::string, std::vector<double>> cpuSeconds;
};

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
