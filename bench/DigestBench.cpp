// Digest throughput: MD5 and SHA-256 (SHA-1 and SHA-512 beside them) in MB/s,
// with `openssl dgst` on the same bytes as a rough peer. openssl's own
// start-up is measured on an empty file and taken off its time, and its
// digest is checked against ours so that both hash the same thing.
#include "Core/Crypto/HashStream.h"
#include "Core/Crypto/Md5.h"
#include "Core/Crypto/Sha.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

// Times each digest twice over: in-process through Google Benchmark, then MD5 and SHA-256 again
// beside the openssl tool. The benchmarks and the comparison hash one shared buffer, built on
// first use and constant afterwards. RateReporter collects the rates while the benchmarks run, and
// ComparePeer looks them up by benchmark name, so it has to come after the run. The buffer length
// must stay a multiple of 8 for the fill loop and of 65536 for the stream loop, since neither
// handles a shorter tail.
static constexpr int32_t kBenchBytes = 64 << 20;

static const std::vector<uint8_t>& BenchData()
{
    static std::vector<uint8_t> data = [] {
        std::vector<uint8_t> bytes(static_cast<size_t>(kBenchBytes));
        // The fixed seed gives the same bytes on every run, so digests and rates can be compared
        // between runs.
        std::mt19937_64 random(1);
        for (size_t i = 0; i < bytes.size(); i += 8) {
            uint64_t value = random();
            // Shifting stores the lowest byte first whatever the host's byte order:
            // 0x0102030405060708 is laid down as 08 07 06 and so on to 01.
            for (int j = 0; j < 8; ++j)
                bytes[i + size_t(j)] = uint8_t(value >> (8 * j));
        }
        return bytes;
    }();
    return data;
}

template <typename D>
static std::string DigestHex(const uint8_t* data, int32_t length)
{
    D digest;
    digest.Init();
    digest.Update(data, length);
    if (!digest.IsFinished())
        digest.Finish();
    char text[D::kHexSize];
    digest.ToHex(text);
    // The string is built from a char array, so it ends at the terminator that ToHex has to leave
    // within kHexSize.
    return text;
}

// MD5 closes with Finalize, without asking IsFinished first. This specialization has to stand
// before HashBench<MD5> is instantiated below.
template <>
std::string DigestHex<MD5>(const uint8_t* data, int32_t length)
{
    MD5 digest;
    digest.Init();
    digest.Update(data, length);
    digest.Finalize();
    char text[MD5::kHexSize];
    digest.ToHex(text);
    return text;
}

template <typename D>
static void HashBench(benchmark::State& state)
{
    // Fetched before the loop, so that filling the buffer on first use isn't timed.
    const std::vector<uint8_t>& data = BenchData();
    for (auto _ : state) {
        std::string hex = DigestHex<D>(data.data(), kBenchBytes);
        benchmark::DoNotOptimize(hex);
    }
    // This makes the library report the bytes_per_second counter that RateReporter picks up.
    state.SetBytesProcessed(int64_t(state.iterations()) * kBenchBytes);
}

// The same bytes written through a hashing stream in 64 KiB pieces.
template <typename D>
static void StreamBench(benchmark::State& state)
{
    const std::vector<uint8_t>& data = BenchData();
    for (auto _ : state) {
        // Each iteration needs a new stream, so that its digest covers the buffer exactly once.
        RefPtr<DigestStream<D>> stream = new DigestStream<D>();
        // 64 MiB makes 1024 whole pieces; the last one starts at 67043328 and ends at the buffer's
        // end.
        for (int32_t at = 0; at < kBenchBytes; at += 65536) {
            int32_t written;
            stream->Write(data.data() + at, 65536, written);
        }
        String hex = stream->GetDigestHex();
        benchmark::DoNotOptimize(hex);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBenchBytes);
}

// The names "MD5" and "SHA-256" are also the keys ComparePeer searches for, so they must match its
// table.
BENCHMARK(HashBench<MD5>)->Name("MD5")->Unit(benchmark::kMillisecond);
BENCHMARK(HashBench<Sha1>)->Name("SHA-1")->Unit(benchmark::kMillisecond);
BENCHMARK(HashBench<Sha256>)->Name("SHA-256")->Unit(benchmark::kMillisecond);
BENCHMARK(HashBench<Sha512>)->Name("SHA-512")->Unit(benchmark::kMillisecond);
BENCHMARK(StreamBench<MD5>)->Name("MD5 stream")->Unit(benchmark::kMillisecond);
BENCHMARK(StreamBench<Sha256>)->Name("SHA-256 stream")->Unit(benchmark::kMillisecond);

// Keeps each benchmark's bytes per second for the comparison.
class RateReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // The base class still prints the usual console table.
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end())
                rates[run.benchmark_name()] = it->second.value;
        }
    }

    std::map<std::string, double> rates;
};

static double Seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Best of three runs of `openssl dgst` on the file; output is its text.
static double TimeOpenssl(const char* option, const std::string& path, std::string* output)
{
    // With -r the digest comes first on the line and the file name after it, which the prefix
    // comparison in ComparePeer relies on.
    std::string command = std::string("openssl dgst ") + option + " -r " + path;
    double best = 1e30;
    for (int run = 0; run < 3; ++run) {
        auto start = std::chrono::steady_clock::now();
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr)
            return -1;
        char buffer[512];
        std::string text;
        size_t got;
        // Reading to end of file before pclose keeps openssl from blocking on a full pipe.
        while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            text.append(buffer, got);
        if (pclose(pipe) != 0)
            return -1;
        // The smallest time is the one least disturbed by other work on the machine.
        best = std::min(best, Seconds(std::chrono::steady_clock::now() - start));
        *output = text;
    }
    return best;
}

static bool WriteBytes(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    // A size of 0 succeeds and leaves an empty file, as the start-up measurement needs. The result
    // of fclose counts too, because buffered bytes may only fail to reach the disk there.
    bool ok = fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}

static void ComparePeer(const RateReporter& reporter)
{
    const std::vector<uint8_t>& data = BenchData();
    // The process id keeps two benchmarks running at once from sharing files.
    std::string dataPath = "/tmp/digest_bench_" + std::to_string(getpid()) + ".bin";
    std::string emptyPath = dataPath + ".empty";
    if (!WriteBytes(dataPath, data.data(), data.size()) || !WriteBytes(emptyPath, data.data(), 0)) {
        std::printf("could not write the peer's input file\n");
        return;
    }
    struct Peer {
        const char* name;
        const char* option;
        std::string ours;
    };
    const Peer peers[] = {
        {"MD5", "-md5", DigestHex<MD5>(data.data(), kBenchBytes)},
        {"SHA-256", "-sha256", DigestHex<Sha256>(data.data(), kBenchBytes)},
    };
    std::printf("\n%-8s %12s %12s %8s  %s\n", "digest", "ours MB/s", "openssl MB/s", "ratio", "same digest");
    for (const Peer& peer : peers) {
        std::string text, ignored;
        double full = TimeOpenssl(peer.option, dataPath, &text);
        double startup = TimeOpenssl(peer.option, emptyPath, &ignored);
        auto it = reporter.rates.find(peer.name);
        if (full < 0 || startup < 0 || it == reporter.rates.end()) {
            std::printf("%-8s openssl did not run\n", peer.name);
            continue;
        }
        // With 0.104 s for the full file and 0.004 s for the empty one, 67108864 bytes in 0.1 s
        // give 671 MB/s. The floor of 1e-6 s avoids a zero or negative divisor when the two times
        // are nearly equal.
        double theirs = double(kBenchBytes) / std::max(full - startup, 1e-6) / 1e6;
        double ours = it->second / 1e6;
        // Only as many characters as our digest has are compared, as the file name follows in
        // openssl's text.
        bool same = text.compare(0, peer.ours.size(), peer.ours) == 0;
        std::printf("%-8s %12.0f %12.0f %8.2f  %s\n", peer.name, ours, theirs, ours / theirs, same ? "yes" : "NO");
    }
    std::remove(dataPath.c_str());
    std::remove(emptyPath.c_str());
}

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    ComparePeer(reporter);
    benchmark::Shutdown();
    return 0;
}
