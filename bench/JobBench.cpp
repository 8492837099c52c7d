// Job system and parallel loops beside oneTBB: the latency of submitting one
// job and waiting for it, and the speed-up of a parallel loop over the serial
// loop at 1, 2 and N cores. Each figure is printed beside TBB's on the
// same work, with the ratio (ours / TBB time: below 1 is faster), and the
// submit-and-wait row with the system calls our events made per 1,000
// rounds. N is --threads=N (default: every logical processor): the workers
// of our system and the threads of TBB's arena. Pin it with taskset to N
// cores: bench/threads.sh does so for 1, 4 and 8. Ours and TBB run in
// repeated rounds in random order and the median of each stands; the load
// average is printed before and after.
// Last, a real user of the job system: the .zyl encoder on 60 s of
// synthetic stereo music at 1 worker and at N, with the speed-up and
// whether the encoded bytes are the same.
#include "Audio/ZylFile.h"
#include "BenchMain.h"
#include "Core/Diag/Log.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Diag/Profile.h"
#include "Core/Threads/Event.h"
#include "Core/Threads/JobSystem.h"
#include "Core/Threads/ParallelFor.h"
#include "Core/Threads/Thread.h"
#include "Core/Time/Timer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#ifdef HAVE_TBB
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>
#endif

namespace {

constexpr int32_t kLoopCount = 1 << 18;
std::vector<double> g_out(kLoopCount);

// A body with enough arithmetic per index for the loop to be worth spreading.
inline void Work(int32_t i)
{
    double x = double(i) * 0.001 + 1.0;
    for (int k = 0; k < 24; k++)
        x = std::sqrt(x * 1.0001 + double(k));
    g_out[size_t(i)] = x;
}

int32_t g_threads = 0;

// The worker count of the runs marked 0: --threads, else every core.
int32_t AllCores()
{
    return g_threads > 0 ? g_threads : GetLogicalCpuCount();
}

// Takes --threads=N off the command line; false when it is malformed.
bool TakeThreadCount(int& argc, char** argv)
{
    for (int i = 1; i < argc; i++) {
        if (std::strncmp(argv[i], "--threads=", 10) != 0)
            continue;
        char* end = nullptr;
        long count = std::strtol(argv[i] + 10, &end, 10);
        if (end == argv[i] + 10 || *end || count < 1 || count > 1024)
            return false;
        g_threads = int32_t(count);
        for (int j = i; j + 1 < argc; j++)
            argv[j] = argv[j + 1];
        argc--;
        i--;
    }
    return true;
}

void PrintLoad(const char* when)
{
    double loads[3] = {0, 0, 0};
    getloadavg(loads, 3);
    std::printf("load average %s: %.2f %.2f %.2f\n", when, loads[0], loads[1], loads[2]);
}

// System calls of our events per 1,000 submit-and-wait rounds, one figure
// per repetition.
std::vector<double> g_kernelCallsPer1000;

void Serial(benchmark::State& state)
{
    for (auto _ : state) {
        for (int32_t i = 0; i < kLoopCount; i++)
            Work(i);
        benchmark::ClobberMemory();
    }
}

void OursLoop(benchmark::State& state)
{
    int32_t workers = state.range(0) > 0 ? int32_t(state.range(0)) : AllCores();
    GetJobSystem()->Start(workers);
    ParallelFor::RangeBody body = ParallelFor::RangeBody::FromLambda([](int32_t begin, int32_t end, int32_t) {
        for (int32_t i = begin; i < end; i++)
            Work(i);
    });
    for (auto _ : state) {
        ParallelFor::RunRange(body, kLoopCount, 0);
        benchmark::ClobberMemory();
    }
}

void OursSubmitWait(benchmark::State& state)
{
    GetJobSystem()->Start(AllCores());
    RefPtr<Job> job(Job::Allocate());
    job->work = Job::Work::FromLambda([](Job*) { benchmark::ClobberMemory(); });
    uint64_t callsBefore = Event::KernelCallCount();
    for (auto _ : state) {
        GetJobSystem()->Add(job.Get());
        job->Wait();
    }
    uint64_t calls = Event::KernelCallCount() - callsBefore;
    if (state.iterations() > 0)
        g_kernelCallsPer1000.push_back(double(calls) * 1000.0 / double(state.iterations()));
}

// 60 s of 44.1 kHz stereo: chords of decaying harmonic notes over a
// little noise, loud enough for most coefficients to be kept.
const std::vector<int16_t>& MusicClip()
{
    static std::vector<int16_t> samples;
    if (!samples.empty())
        return samples;
    constexpr int32_t kRate = 44100;
    constexpr int32_t kFrames = 60 * kRate;
    samples.resize(size_t(kFrames) * 2);
    uint32_t noise = 12345;
    const double notes[] = {220.0, 277.18, 329.63, 392.0, 440.0, 523.25};
    for (int32_t i = 0; i < kFrames; i++) {
        double t = double(i) / kRate;
        int32_t beat = i / (kRate / 4);
        double since = t - beat * 0.25;
        double left = 0.0;
        double right = 0.0;
        for (int32_t v = 0; v < 3; v++) {
            double f = notes[(beat * 7 + v * 2) % 6] * (v == 2 ? 0.5 : 1.0);
            double note = 0.0;
            for (int32_t h = 1; h <= 6; h++)
                note += std::sin(2.0 * M_PI * f * h * t + v) / h;
            double envelope = std::exp(-since * (3.0 + v));
            left += note * envelope * (0.5 + 0.2 * v);
            right += note * envelope * (0.9 - 0.2 * v);
        }
        noise = noise * 1664525u + 1013904223u;
        double hiss = (double(noise >> 8) / double(1 << 24) - 0.5) * 0.02;
        samples[size_t(i) * 2] = int16_t(std::lround((left * 0.2 + hiss) * 32767.0 * 0.5));
        samples[size_t(i) * 2 + 1] = int16_t(std::lround((right * 0.2 - hiss) * 32767.0 * 0.5));
    }
    return samples;
}

// FNV-1a of the encoded files, per worker count, to show they match.
std::map<int32_t, uint64_t> g_zylHashes;

void ZylEncode(benchmark::State& state)
{
    int32_t workers = state.range(0) > 0 ? int32_t(state.range(0)) : AllCores();
    GetJobSystem()->Start(workers);
    const std::vector<int16_t>& clip = MusicClip();
    int32_t frames = int32_t(clip.size() / 2);
    for (auto _ : state) {
        RefPtr<MemoryStream> out(new MemoryStream());
        RefPtr<ZylFile> zyl(new ZylFile(10));
        zyl->OpenWrite(out.Get(), SampleFormatS16, 44100, 2, 6, 512, 0.0f);
        int32_t written = 0;
        zyl->Write(clip.data(), frames, 2, written, SampleFormatS16);
        zyl->Close();
        uint64_t hash = 14695981039346656037ull;
        for (int64_t i = 0; i < out->GetSize(); i++)
            hash = (hash ^ out->GetData()[i]) * 1099511628211ull;
        g_zylHashes[int32_t(state.range(0))] = hash;
    }
}

#ifdef HAVE_TBB
void TbbLoop(benchmark::State& state)
{
    int threads = state.range(0) > 0 ? int(state.range(0)) : AllCores();
    tbb::task_arena arena(threads);
    for (auto _ : state) {
        arena.execute([] {
            tbb::parallel_for(tbb::blocked_range<int32_t>(0, kLoopCount), [](const tbb::blocked_range<int32_t>& r) {
                for (int32_t i = r.begin(); i < r.end(); i++)
                    Work(i);
            });
        });
        benchmark::ClobberMemory();
    }
}

void TbbSubmitWait(benchmark::State& state)
{
    tbb::task_arena arena(AllCores());
    tbb::task_group group;
    for (auto _ : state) {
        arena.execute([&] {
            group.run([] { benchmark::ClobberMemory(); });
            group.wait();
        });
    }
}
#endif

class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> microseconds;
    // With repetitions the median stands for the figure.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median") {
                std::string name = run.benchmark_name();
                size_t suffix = std::min(name.find("/real_time"), name.find("/iterations:"));
                microseconds[name.substr(0, suffix)] = run.GetAdjustedRealTime();
            }
    }
    double Get(const std::string& name) const
    {
        auto found = microseconds.find(name);
        return found == microseconds.end() ? 0.0 : found->second;
    }
};

void PrintRatios(const RatioReporter& r)
{
    double serial = r.Get("Serial");
    std::printf("\n%d workers / TBB threads at most\n", AllCores());
    std::printf("%-22s %12s %12s %10s %10s %8s\n", "loop of 262144", "ours us", "tbb us", "ours x", "tbb x",
                "ratio");
    for (const char* cores : {"1", "2", "0"}) {
        double ours = r.Get(std::string("ParallelFor/") + cores);
        double tbb = r.Get(std::string("TbbParallelFor/") + cores);
        std::string label = std::string(cores) == "0" ? std::to_string(AllCores()) + " workers"
                                                      : std::string(cores) + " worker(s)";
        if (tbb > 0)
            std::printf("%-22s %12.0f %12.0f %10.2f %10.2f %8.2f\n", label.c_str(), ours, tbb,
                        serial / ours, serial / tbb, ours / tbb);
        else
            std::printf("%-22s %12.0f %12s %10.2f %10s %8s\n", label.c_str(), ours, "-", serial / ours, "-",
                        "-");
    }
    double ours = r.Get("SubmitWait");
    double tbb = r.Get("TbbSubmitWait");
    std::vector<double> calls = g_kernelCallsPer1000;
    std::sort(calls.begin(), calls.end());
    double medianCalls = calls.empty() ? 0.0 : calls[calls.size() / 2];
    if (tbb > 0)
        std::printf("%-22s %12.2f %12.2f %10s %10s %8.2f   event system calls per 1,000 rounds: %.1f\n",
                    "submit and wait (us)", ours, tbb, "", "", ours / tbb, medianCalls);
    else
        std::printf("%-22s %12.2f   (TBB not found: no peer figures)   event system calls per 1,000 rounds: %.1f\n",
                    "submit and wait (us)", ours, medianCalls);
    double one = r.Get("ZylEncode/1");
    double all = r.Get("ZylEncode/0");
    if (one > 0 && all > 0)
        std::printf("%-22s %12.0f %12.0f %10.2f   bytes %s\n", "zyl encode 1w / Nw (ms)", one / 1000.0,
                    all / 1000.0, one / all, g_zylHashes[1] == g_zylHashes[0] ? "identical" : "DIFFER");
}

} // namespace

BENCHMARK(Serial)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(OursLoop)->Name("ParallelFor")->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(OursSubmitWait)->Name("SubmitWait")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(ZylEncode)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(3);
#ifdef HAVE_TBB
BENCHMARK(TbbLoop)->Name("TbbParallelFor")->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(TbbSubmitWait)->Unit(benchmark::kMicrosecond)->UseRealTime();
#endif

int main(int argc, char** argv)
{
    if (!TakeThreadCount(argc, argv)) {
        std::fprintf(stderr, "usage: %s [--threads=N] [benchmark flags]\n", argv[0]);
        return 1;
    }
    QueryCpuInfo();
    InitTimers();
    Log::Init();
    InitThreads();
    InitProfiler();
    InitJobSystem();
    InitParallelFor();
    PrintLoad("before");
    RatioReporter reporter;
    if (!RunPairedBenchmarks(argc, argv, 3, "0.2", reporter))
        return 1;
    PrintRatios(reporter);
    PrintLoad("after");
    benchmark::Shutdown();
    ShutdownParallelFor();
    ShutdownJobSystem();
    ShutdownProfiler();
    ShutdownThreads();
    Log::Shutdown();
    return 0;
}
