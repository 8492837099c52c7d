// Deflate level 11 (the ultra level) against zopfli (the Debian program, run
// with --deflate) and libdeflate level 12, all writing raw Deflate, on the
// corpus of the Deflate benchmark cut to 1 MiB per part (zopfli needs about
// ten seconds per MiB): this repository's source text, the start of
// /usr/bin/cmake and a tar of /usr/share/doc. Each encoder runs once per
// part; the table gives sizes as a share of the input, seconds, and our size
// and time divided by each peer's (size below 1: ours is smaller; time below
// 1: ours is faster). Every output is inflated with zlib and compared.
//
// Then the virtual file system: mounting a 10,000-entry archive made by
// Python's zipfile and opening and reading every entry, beside Python's
// zipfile doing the same (a rough peer: an interpreter, timed inside itself).
#include "BenchFiles.h"
#include "CompressionCorpus.h"
#include "Core/Compress/Checksum.h"
#include "Core/Compress/Deflate.h"
#include "Core/Diag/Log.h"
#include "Core/Diag/Profile.h"
#include "Core/IO/FileSystem.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Threads/JobSystem.h"
#include "Core/Threads/ParallelFor.h"
#include "Core/Threads/Thread.h"
#include "Core/Time/Timer.h"
#include "Core/Vfs/Vfs.h"
#include "bench/LoadAverage.h"

#include <zlib.h>
#ifdef HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Keeps each buffer far inside the int32_t length that Deflate::Write takes and the uInt counts of
// zlib.
static const size_t kPartLimit = 1u << 20;
// Shared by the Python script and the read loop, so both walk the same names. The table heading
// spells the number out as text and has to be changed along with it.
static const int kArchiveEntries = 10000;

// Wall time from a monotonic clock, so a change of the system time can't distort it. Waiting for a
// child process counts too.
static double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Collects what a shell command writes to its standard output. A pipe that can't be opened gives
// an empty string, just as a silent command does, so callers judge success by the content.
static std::string RunCommand(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char buffer[65536];
    size_t got;
    // Appending by count keeps zero bytes, which compressed data may contain.
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);
    pclose(pipe);
    return output;
}

// The process id keeps two runs at the same time from sharing files.
static std::string TempPath(const std::string& name)
{
    return (std::filesystem::temp_directory_path() / ("ultrabench_" + std::to_string(getpid()) + "_" + name)).string();
}

static bool InflatesTo(const Bytes& packed, const Bytes& original)
{
    z_stream z{};
    // Negative window bits select raw Deflate with a 32 KiB window: no header and no checksum, so
    // the comparison with the original below is what catches wrong data.
    inflateInit2(&z, -15);
    // The spare byte lets a stream that decodes to one byte too many run to its end and then fail
    // the size test.
    Bytes out(original.size() + 1);
    z.next_in = const_cast<uint8_t*>(packed.data());
    z.avail_in = uInt(packed.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    // All input and the whole output buffer are given at once, so any status but Z_STREAM_END
    // means the stream is damaged, cut short or too long.
    int status = inflate(&z, Z_FINISH);
    bool ok = status == Z_STREAM_END && z.total_out == original.size() &&
              std::equal(original.begin(), original.end(), out.begin());
    inflateEnd(&z);
    return ok;
}

static Bytes CompressOurs(const Bytes& data)
{
    RefPtr<MemoryStream> output = new MemoryStream();
    Deflate deflate;
    deflate.SetOutput(output.Get());
    deflate.SetLevel(11);
    int32_t written = 0;
    deflate.Write(data.data(), int32_t(data.size()), written);
    // Must come before the bytes are copied out: InflatesTo accepts only a stream whose final
    // block is complete.
    deflate.FinishStream();
    return Bytes(output->GetData(), output->GetData() + output->DataSize());
}

// The time measured for this peer includes writing the input file, starting the program and
// reading its output through the pipe. A failure returns no bytes, which Measure reports as bad.
static Bytes CompressZopfli(const Bytes& data)
{
    std::string input = TempPath("zopfli_in");
    if (!WriteFile(input, data.data(), data.size()))
        return {};
    std::string output = RunCommand("zopfli --deflate -c " + input + " 2>/dev/null");
    std::remove(input.c_str());
    return Bytes(output.begin(), output.end());
}

#ifdef HAVE_LIBDEFLATE
static Bytes CompressLibdeflate(const Bytes& data)
{
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(12);
    // The bound is the worst case for this input length. The call returns the size really used, or
    // 0 when it fails, and the resize then leaves an empty result that Measure rejects.
    Bytes out(libdeflate_deflate_compress_bound(compressor, data.size()));
    size_t size = libdeflate_deflate_compress(compressor, data.data(), data.size(), out.data(), out.size());
    libdeflate_free_compressor(compressor);
    out.resize(size);
    return out;
}
#endif

struct Result {
    const char* name;
    double seconds;
    size_t size;
    bool ok;
};

// The clock stops before the output is inflated and compared, so checking costs no encoder any
// time. An empty result counts as failed without being inflated.
static Result Measure(const char* name, Bytes (*compress)(const Bytes&), const Bytes& data)
{
    auto start = std::chrono::steady_clock::now();
    Bytes packed = compress(data);
    double seconds = Seconds(start);
    return {name, seconds, packed.size(), !packed.empty() && InflatesTo(packed, data)};
}

static void CompressionTable()
{
    struct Part {
        const char* name;
        Bytes data;
    };
    Part parts[] = {{"source", CompressionCorpus::SourceText(kPartLimit)},
                    {"binary", CompressionCorpus::ReadFilePrefix("/usr/bin/cmake", kPartLimit)},
                    {"doc-tar", CompressionCorpus::DocumentationTar(kPartLimit)}};
    bool haveZopfli = access("/usr/bin/zopfli", X_OK) == 0;
    std::printf("%-8s %9s | %-12s %7s %8s | %-12s %7s %8s %6s %6s | %-12s %7s %8s %6s %6s\n", "part", "bytes",
                "ours", "size", "seconds", "zopfli", "size", "seconds", "size/", "time/", "libdeflate12", "size",
                "seconds", "size/", "time/");
    for (const Part& part : parts) {
        // An empty part would make every share a division by zero.
        if (part.data.empty())
            continue;
        // Measured before the peers because each of their ratios divides our size and time by
        // theirs.
        Result ours = Measure("level 11", CompressOurs, part.data);
        std::printf("%-8s %9zu | %-12s %7.4f %8.2f", part.name, part.data.size(), ours.ok ? "level 11" : "BAD OUTPUT",
                    double(ours.size) / double(part.data.size()), ours.seconds);
        std::vector<Result> peers;
        if (haveZopfli)
            peers.push_back(Measure("zopfli", CompressZopfli, part.data));
#ifdef HAVE_LIBDEFLATE
        peers.push_back(Measure("libdeflate12", CompressLibdeflate, part.data));
#endif
        // For example, 300,000 bytes in 2 s from us against 290,000 bytes in 10 s from a peer
        // prints 1.034 for size and 0.200 for time.
        for (const Result& peer : peers)
            std::printf(" | %-12s %7.4f %8.2f %6.3f %6.3f", peer.ok ? peer.name : "BAD OUTPUT",
                        double(peer.size) / double(part.data.size()), peer.seconds,
                        double(ours.size) / double(peer.size), ours.seconds / peer.seconds);
        std::printf("\n");
    }
}

// Mounting an archive of 10,000 small entries and reading every entry.
static void ArchiveTable()
{
    std::string folder = TempPath("archive");
    std::filesystem::create_directories(folder);
    std::string archive = folder + "/many.zip";
    std::string script = folder + "/make.py";
    // Entry i repeats its text 1 + i % 50 times: entry 7 is 8 characters taken 8 times, 64 bytes,
    // and the longest, entry 9999, is 550. The script prints its mount time, read time and byte
    // total, in the order sscanf expects below.
    std::string makeScript = "import sys, zipfile, time\n"
                             "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                             "    for i in range(" + std::to_string(kArchiveEntries) + "):\n"
                             "        z.writestr('data/file%05d.txt' % i, ('entry %d ' % i) * (1 + i % 50),\n"
                             "                   compress_type=zipfile.ZIP_DEFLATED)\n"
                             "t = time.perf_counter()\n"
                             "z = zipfile.ZipFile(sys.argv[1])\n"
                             "mounted = time.perf_counter() - t\n"
                             "t = time.perf_counter()\n"
                             "total = 0\n"
                             "for name in z.namelist():\n"
                             "    with z.open(name) as f: total += len(f.read())\n"
                             "print(mounted, time.perf_counter() - t, total)\n";
    WriteFile(script, makeScript.data(), makeScript.size());
    double pyMount = 0;
    double pyRead = 0;
    long long pyTotal = 0;
    std::string report = RunCommand("python3 " + script + " " + archive);
    // Fewer than three numbers means Python is missing or the script stopped early, so there is no
    // archive to measure.
    if (std::sscanf(report.c_str(), "%lf %lf %lld", &pyMount, &pyRead, &pyTotal) != 3) {
        std::printf("python could not make the archive\n");
        return;
    }

    // The base folder is the one holding the archive, which Mount then names without a path. Both
    // setup calls stay outside the timed span.
    SetBaseFolder(String::StringFromCStr(folder.c_str()));
    InitVfs();
    auto start = std::chrono::steady_clock::now();
    bool mounted = GetVfs()->Mount(String::StringFromCStr("many.zip"), String(), String(), nullptr, true);
    double mountSeconds = Seconds(start);
    start = std::chrono::steady_clock::now();
    long long total = 0;
    int opened = 0;
    char name[64];
    uint8_t buffer[8192];
    // After a failed mount the loop is skipped and the table reports zero entries opened.
    for (int i = 0; i < kArchiveEntries && mounted; i++) {
        // Must match the script's format: 42 gives data/file00042.txt in both.
        std::snprintf(name, sizeof name, "data/file%05d.txt", i);
        RefPtr<VfsFile> file = new VfsFile();
        // An entry that won't open is passed over and shows up as a lower opened count.
        if (!file->Open(String::StringFromCStr(name), kFileRead, kShareAll))
            continue;
        opened++;
        int32_t got = 0;
        // Reads until a call fails or delivers nothing, so the end of the entry is reached
        // whatever its size.
        while (file->Read(buffer, sizeof buffer, got) && got > 0)
            total += got;
    }
    double readSeconds = Seconds(start);
    // Shut down after the clock is read, and before the folder with the mounted archive is
    // deleted.
    ShutdownVfs();
    std::filesystem::remove_all(folder);

    std::printf("\n%-26s %10s %10s %8s\n", "10,000-entry archive", "ours s", "python s", "ratio");
    std::printf("%-26s %10.4f %10.4f %8.3f\n", "mount (read directory)", mountSeconds, pyMount, mountSeconds / pyMount);
    std::printf("%-26s %10.4f %10.4f %8.3f\n", "open and read every entry", readSeconds, pyRead, readSeconds / pyRead);
    // Equal byte totals show that both sides unpacked the same amount, without which the times
    // would not compare.
    std::printf("entries opened %d, bytes %lld (python %lld)\n", opened, total, pyTotal);
}

int main()
{
    // Printed again at the end, so a reader can tell whether other work on the machine disturbed
    // the wall times.
    PrintLoadAverage();
    QueryCpuInfo();
    InitTimers();
    Log::Init();
    InitThreads();
    InitProfiler();
    InitJobSystem();
    InitParallelFor();
    InitChecksumTables();

    CompressionTable();
    ArchiveTable();

    // The services stop in the reverse of their starting order, with the log last.
    ShutdownParallelFor();
    ShutdownJobSystem();
    ShutdownProfiler();
    ShutdownThreads();
    Log::Shutdown();
    PrintLoadAverage();
    return 0;
}
