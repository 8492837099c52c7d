// Deflate against zlib and libdeflate at levels 1, 6 and 9, all writing raw
// Deflate data, on three corpora made at run time: this repository's source
// text, the start of a large binary (/usr/bin/cmake) and a tar of
// /usr/share/doc. The table at the end gives each encoder's compressed size
// as a share of the input and its speed, then our size and speed divided by
// each peer's (size below 1: ours is smaller; speed above 1: ours is faster).
// Our level 1 is smaller than the peers' level 1, so it is also shown beside
// the peer level whose size comes closest to ours ("1~size" rows, the
// peer's level in brackets): speed compared at the same size. With
// --benchmark_repetitions=N the table takes each case's median. The fourth
// corpus, the three joined ("mixed"), takes as long as the other three
// together and runs only with the argument "mixed".
// libdeflate is optional: without it its columns are left out.
#include "CompressionCorpus.h"
#include "Core/Compress/Checksum.h"
#include "Core/Compress/Deflate.h"
#include "Core/IO/MemoryStream.h"

#include <benchmark/benchmark.h>
#include <zlib.h>
#ifdef HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

static const size_t kPartLimit = 4u << 20;

struct Corpus {
    std::string name;
    Bytes data;
};

static std::vector<Corpus>& Corpora()
{
    static std::vector<Corpus> corpora;
    return corpora;
}

static size_t CompressOurs(const Bytes& data, int level)
{
    RefPtr<MemoryStream> output = new MemoryStream();
    output->Reserve(int32_t(data.size() + data.size() / 8 + 1024));
    Deflate deflate;
    deflate.SetOutput(output.Get());
    deflate.SetLevel(level);
    int32_t written = 0;
    deflate.Write(data.data(), int32_t(data.size()), written);
    deflate.FinishStream();
    return size_t(output->DataSize());
}

static size_t CompressZlib(const Bytes& data, int level)
{
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, uLong(data.size())));
    z.next_in = const_cast<uint8_t*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    size_t size = z.total_out;
    deflateEnd(&z);
    return size;
}

#ifdef HAVE_LIBDEFLATE
static size_t CompressLibdeflate(const Bytes& data, int level)
{
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
    Bytes out(libdeflate_deflate_compress_bound(compressor, data.size()));
    size_t size = libdeflate_deflate_compress(compressor, data.data(), data.size(), out.data(), out.size());
    libdeflate_free_compressor(compressor);
    return size;
}
#endif

using CompressFunction = size_t (*)(const Bytes&, int);

struct Encoder {
    const char* name;
    CompressFunction compress;
};

static const Encoder kEncoders[] = {
    {"Deflate", CompressOurs},
    {"zlib", CompressZlib},
#ifdef HAVE_LIBDEFLATE
    {"libdeflate", CompressLibdeflate},
#endif
};
static const int kLevels[] = {1, 6, 9};
static const int kMaxPeerLevel[] = {0, 9, 12}; // by encoder

// Per corpus and peer: the peer level whose output size is closest to our
// level 1's.
static std::map<std::string, int>& MatchedLevels()
{
    static std::map<std::string, int> levels;
    return levels;
}

static std::string MatchedName(const std::string& encoder, const std::string& corpus)
{
    return encoder + "/" + corpus + "/size-of-1";
}

static void FindMatchedLevels(const Corpus& corpus)
{
    double ours = double(CompressOurs(corpus.data, 1));
    for (size_t i = 1; i < std::size(kEncoders); i++) {
        int best = 1;
        double bestGap = -1;
        for (int level = 1; level <= kMaxPeerLevel[i]; level++) {
            double gap = std::abs(double(kEncoders[i].compress(corpus.data, level)) - ours);
            if (bestGap < 0 || gap < bestGap) {
                bestGap = gap;
                best = level;
            }
        }
        MatchedLevels()[MatchedName(kEncoders[i].name, corpus.name)] = best;
    }
}

struct Result {
    double seconds = 0;
    double size = 0;
};

class ResultReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, Result> results;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            // With repetitions, the median stands for the case.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median")
                continue;
            Result& result = results[run.run_name.function_name];
            result.seconds = run.GetAdjustedRealTime() / 1e3;
            auto size = run.counters.find("size");
            if (size != run.counters.end())
                result.size = size->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

static std::string CaseName(const std::string& encoder, const std::string& corpus, int level)
{
    return encoder + "/" + corpus + "/" + std::to_string(level);
}

static Result FindResult(const ResultReporter& reporter, const std::string& name)
{
    auto found = reporter.results.find(name);
    return found != reporter.results.end() ? found->second : Result{};
}

// Our level 1 beside each peer at the level of about the same size.
static void PrintMatchedRow(const ResultReporter& reporter, const Corpus& corpus)
{
    double input = double(corpus.data.size());
    std::printf("%-8s %5s", corpus.name.c_str(), "1~size");
    std::vector<Result> row;
    for (size_t i = 0; i < std::size(kEncoders); i++) {
        std::string name = i == 0 ? CaseName(kEncoders[0].name, corpus.name, 1) : MatchedName(kEncoders[i].name, corpus.name);
        Result result = FindResult(reporter, name);
        row.push_back(result);
        double speed = result.seconds > 0 ? input / result.seconds / 1e6 : 0.0;
        char level[16] = "";
        if (i > 0)
            std::snprintf(level, sizeof level, "[%d]", MatchedLevels()[name]);
        std::printf(" | %-10s %6.4f %7.1f", level, input > 0 ? result.size / input : 0.0, speed);
    }
    for (size_t i = 1; i < row.size(); i++) {
        double size = row[i].size > 0 ? row[0].size / row[i].size : 0.0;
        double speed = row[0].seconds > 0 ? row[i].seconds / row[0].seconds : 0.0;
        std::printf(" | %-15s %5.3f %5.3f", "", size, speed);
    }
    std::printf("\n");
}

static void PrintTable(const ResultReporter& reporter)
{
    std::printf("\nsize: compressed / input; MB/s of input; ours/peer: size ratio (below 1: ours smaller) "
                "and speed ratio (above 1: ours faster)\n");
    std::printf("%-8s %5s", "corpus", "level");
    for (const Encoder& encoder : kEncoders)
        std::printf(" | %-10s %6s %7s", encoder.name, "size", "MB/s");
    for (size_t i = 1; i < std::size(kEncoders); i++)
        std::printf(" | ours/%-10s %5s %5s", kEncoders[i].name, "size", "speed");
    std::printf("\n");
    for (const Corpus& corpus : Corpora()) {
        double input = double(corpus.data.size());
        for (int level : kLevels) {
            std::printf("%-8s %5d", corpus.name.c_str(), level);
            std::vector<Result> row;
            for (const Encoder& encoder : kEncoders) {
                auto found = reporter.results.find(CaseName(encoder.name, corpus.name, level));
                Result result = found != reporter.results.end() ? found->second : Result{};
                row.push_back(result);
                double speed = result.seconds > 0 ? input / result.seconds / 1e6 : 0.0;
                std::printf(" | %-10s %6.4f %7.1f", "", input > 0 ? result.size / input : 0.0, speed);
            }
            for (size_t i = 1; i < row.size(); i++) {
                double size = row[i].size > 0 ? row[0].size / row[i].size : 0.0;
                double speed = row[0].seconds > 0 ? row[i].seconds / row[0].seconds : 0.0;
                std::printf(" | %-15s %5.3f %5.3f", "", size, speed);
            }
            std::printf("\n");
        }
        PrintMatchedRow(reporter, corpus);
    }
}

static double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

static double TimeOnce(const Bytes& data, CompressFunction compress, int level)
{
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(compress(data, level));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The machine is shared, so the encoders take turns: each round compresses
// the corpus once with ours and once with the peer (the order turning every
// round), and the table gives the median over the rounds of our time
// divided by the peer's (below 1: ours is faster). Level 1 is paired with
// the peer level of about its size.
static void PrintPairedRatios()
{
    const int rounds = 5;
    std::printf("\npaired time ratio ours/peer, median of %d rounds (below 1: ours faster)\n%-8s", rounds, "corpus");
    for (size_t i = 1; i < std::size(kEncoders); i++)
        std::printf(" | %-10s %6s %6s %6s", kEncoders[i].name, "6", "9", "1~size");
    std::printf("\n");
    for (const Corpus& corpus : Corpora()) {
        if (corpus.data.empty())
            continue;
        std::printf("%-8s", corpus.name.c_str());
        for (size_t i = 1; i < std::size(kEncoders); i++) {
            int matched = MatchedLevels()[MatchedName(kEncoders[i].name, corpus.name)];
            const int pairs[3][2] = {{6, 6}, {9, 9}, {1, matched}};
            std::printf(" | %-10s", "");
            for (const auto& pair : pairs) {
                std::vector<double> ratios;
                for (int round = 0; round < rounds; round++) {
                    double ours = 0, peer = 0;
                    if (round % 2 == 0) {
                        ours = TimeOnce(corpus.data, kEncoders[0].compress, pair[0]);
                        peer = TimeOnce(corpus.data, kEncoders[i].compress, pair[1]);
                    } else {
                        peer = TimeOnce(corpus.data, kEncoders[i].compress, pair[1]);
                        ours = TimeOnce(corpus.data, kEncoders[0].compress, pair[0]);
                    }
                    ratios.push_back(peer > 0 ? ours / peer : 0.0);
                }
                std::printf(" %6.3f", Median(ratios));
            }
            std::printf(" [1~%d]", matched);
        }
        std::printf("\n");
    }
}

static void RegisterCase(const std::string& name, const Bytes* data, CompressFunction compress, int level)
{
    benchmark::RegisterBenchmark(name.c_str(), [data, compress, level](benchmark::State& state) {
        size_t size = 0;
        for (auto _ : state)
            benchmark::DoNotOptimize(size = compress(*data, level));
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data->size()));
        state.counters["size"] = double(size);
    })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.3);
}

// Removes the word from the command line, which then goes to the benchmark
// library, and says whether it was there.
static bool TakeArgument(int& argc, char** argv, const char* word)
{
    for (int i = 1; i < argc; i++)
        if (std::strcmp(argv[i], word) == 0) {
            std::copy(argv + i + 1, argv + argc, argv + i);
            argc--;
            return true;
        }
    return false;
}

int main(int argc, char** argv)
{
    InitChecksumTables();
    Bytes text = CompressionCorpus::SourceText(kPartLimit);
    Bytes binary = CompressionCorpus::ReadFilePrefix("/usr/bin/cmake", kPartLimit);
    Bytes docs = CompressionCorpus::DocumentationTar(kPartLimit);
    Corpora() = {{"source", text}, {"binary", binary}, {"doc-tar", docs}};
    if (TakeArgument(argc, argv, "mixed")) {
        Bytes mixed = text;
        mixed.insert(mixed.end(), binary.begin(), binary.end());
        mixed.insert(mixed.end(), docs.begin(), docs.end());
        Corpora().push_back({"mixed", mixed});
    }
    for (const Corpus& corpus : Corpora())
        std::printf("%-8s %9zu bytes\n", corpus.name.c_str(), corpus.data.size());

    for (const Corpus& corpus : Corpora()) {
        if (corpus.data.empty())
            continue;
        FindMatchedLevels(corpus);
        for (size_t i = 1; i < std::size(kEncoders); i++) {
            const Bytes* data = &corpus.data;
            CompressFunction compress = kEncoders[i].compress;
            std::string name = MatchedName(kEncoders[i].name, corpus.name);
            RegisterCase(name, data, compress, MatchedLevels()[name]);
        }
        for (const Encoder& encoder : kEncoders)
            for (int level : kLevels)
                RegisterCase(CaseName(encoder.name, corpus.name, level), &corpus.data, encoder.compress, level);
    }
    benchmark::Initialize(&argc, argv);
    ResultReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintTable(reporter);
    PrintPairedRatios();
    benchmark::Shutdown();
    return 0;
}
