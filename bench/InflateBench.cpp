// Inflate against zlib and libdeflate on a mixed corpus: this program's own
// source text, a large executable, an image and a tar of documentation made
// at start. Every file is compressed once with zlib (raw Deflate, level 6);
// each decoder then inflates it whole, ours both pushing into a stream
// (Process) and pulled in 64 KiB reads. The table at the end gives MB/s of
// decoded output and ours divided by each peer (above 1: ours is faster);
// a second table times the decoders in turns and gives median time ratios.
// libdeflate is optional: without it its column stays empty.
#include "BenchFiles.h"
#include "Core/Compress/Checksum.h"
#include "Core/Compress/Inflate.h"
#include "Core/IO/MemoryStream.h"

#include <benchmark/benchmark.h>
#include <zlib.h>
#if HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <dirent.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

// Builds a corpus in memory, decodes it with the registered benchmarks and then again in paired
// rounds, and prints both results as tables. The corpus is the shared state: BuildCorpus must fill
// it before main registers a case, since each case keeps a pointer to its element, and it has to
// stay unchanged until the paired timing is over. The cases publish their decoded bytes,
// RateReporter collects the resulting rates by benchmark name, and main looks them up under the
// same names. The paired timing uses its own decode functions and clock, so it runs whatever the
// benchmark flags select.
extern char** environ;

using Bytes = std::vector<uint8_t>;

// The compressed bytes are raw Deflate of data, without a zlib header or trailer. The original
// data stays beside them because its size sets the output buffers and the byte counts, and its
// contents are the reference for a correct decode.
struct CorpusFile {
    std::string name;
    Bytes data;
    Bytes compressed;
};

static std::vector<CorpusFile> g_corpus;

// Every .h and .cpp under the folder, concatenated.
static void AppendSources(const std::string& folder, Bytes& out)
{
    DIR* dir = opendir(folder.c_str());
    // A path that cannot be opened as a folder adds nothing. The recursion relies on this, because
    // a plain file without an extension is also passed down as if it were a folder.
    if (!dir)
        return;
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir))
        names.push_back(entry->d_name);
    // The names are gathered and the folder closed before any recursion, so nested calls do not
    // pile up open directory handles.
    closedir(dir);
    // readdir gives no fixed order; sorting makes the same tree yield the same bytes, and so the
    // same compressed size, on each run.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (name[0] == '.')
            continue;
        std::string path = folder + "/" + name;
        Bytes file;
        bool source = name.size() > 2 && (name.ends_with(".cpp") || name.ends_with(".h"));
        // A name with a dot that is not a source file is skipped, and a name without one is tried
        // as a folder. A source file that cannot be read is left out, and its dot keeps it from
        // being opened as a folder.
        if (source && ReadFile(path, file))
            out.insert(out.end(), file.begin(), file.end());
        else if (name.find('.') == std::string::npos)
            AppendSources(path, out);
    }
}

// The first PNG or JPEG of at least 100 KB under the folder.
static std::string FindImage(const std::string& folder, int depth)
{
    DIR* dir = opendir(folder.c_str());
    // The starting folder has depth 0, so folders up to six levels below it are searched. The
    // limit also ends a walk through symbolic links that lead back up the tree.
    if (!dir || depth > 6) {
        if (dir)
            closedir(dir);
        return {};
    }
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir))
        names.push_back(entry->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    // Files and folders are visited in one sorted order, depth first, so an image inside folder
    // "a" is found before "b.png" beside that folder.
    for (const std::string& name : names) {
        if (name[0] == '.')
            continue;
        std::string path = folder + "/" + name;
        if (name.ends_with(".png") || name.ends_with(".jpg")) {
            Bytes file;
            // The size is that of the file as read, so an image that cannot be read is passed over
            // like a small one and the search goes on.
            if (ReadFile(path, file) && file.size() >= 100000)
                return path;
        } else if (name.find('.') == std::string::npos) {
            std::string found = FindImage(path, depth + 1);
            if (!found.empty())
                return found;
        }
    }
    return {};
}

// Runs tar with an argument vector and collects its standard output.
static bool TarOfDocs(Bytes& out, size_t limit)
{
    std::vector<std::string> folders;
    if (DIR* dir = opendir("/usr/share/doc")) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                folders.push_back(entry->d_name);
        closedir(dir);
    }
    std::sort(folders.begin(), folders.end());
    if (folders.empty())
        return false;
    std::vector<std::string> args = {"tar", "-cf", "-", "-C", "/usr/share/doc"};
    args.insert(args.end(), folders.begin(), folders.end());
    std::vector<char*> argv;
    // argv borrows the characters of the strings in args, so args must not grow or change from
    // here until the spawn. The null added below ends the vector, as posix_spawn requires.
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, standard output becomes the write end of the pipe, the read end is closed, and
    // error messages go to /dev/null (1 is O_WRONLY), so complaints from tar do not mix with the
    // tables.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 1, 0);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, "/usr/bin/tar", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its own copy of the write end. While it stays open, the read loop
    // below would never see end of file, even after tar exits.
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        return false;
    }
    uint8_t buffer[65536];
    // Reading goes on after the limit is reached and the surplus is thrown away. Stopping early
    // without closing the pipe would leave tar blocked on a full pipe and waitpid waiting for it.
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        if (out.size() < limit)
            out.insert(out.end(), buffer, buffer + n);
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // The last block kept can run past the limit by up to one buffer less a byte, so the excess is
    // cut. The archive may therefore end in the middle of a member, which does not matter for data
    // that is only compressed.
    out.resize(std::min(out.size(), limit));
    return !out.empty();
}

static Bytes RawCompress(const Bytes& data)
{
    z_stream z = {};
    // Negative window bits select raw Deflate with a 32 KiB window. The inflateInit2 calls must
    // use the same -15, or zlib would look for a header that is not there.
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound needs the initialised stream, as the bound depends on its settings. A buffer of
    // that size lets the single Z_FINISH call complete; the resize then cuts it to the bytes
    // written.
    Bytes out(deflateBound(&z, uLong(data.size())));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The source entry and the "all" entry are always present; the executable, the image and the tar
// join only when they could be read or made.
static void BuildCorpus()
{
    std::vector<CorpusFile> files;
    CorpusFile source{"source", {}, {}};
    AppendSources(SOURCE_DIR "/Core", source.data);
    AppendSources(SOURCE_DIR "/tests", source.data);
    files.push_back(source);
    CorpusFile binary{"cmake", {}, {}};
    if (ReadFile("/usr/bin/cmake", binary.data))
        files.push_back(binary);
    std::string image = FindImage("/usr/share", 0);
    CorpusFile picture{"image", {}, {}};
    if (!image.empty() && ReadFile(image, picture.data))
        files.push_back(picture);
    CorpusFile docs{"doc-tar", {}, {}};
    if (TarOfDocs(docs.data, 32 << 20))
        files.push_back(docs);
    CorpusFile all{"all", {}, {}};
    for (CorpusFile& file : files) {
        all.data.insert(all.data.end(), file.data.begin(), file.data.end());
        file.compressed = RawCompress(file.data);
        std::printf("%-8s %10zu bytes, %10zu compressed%s%s\n", file.name.c_str(), file.data.size(),
                    file.compressed.size(), file.name == "image" ? "  " : "", file.name == "image" ? image.c_str() : "");
    }
    // The concatenation is compressed and appended after the loop, so it does not contain itself
    // and files does not grow while it is being iterated.
    all.compressed = RawCompress(all.data);
    files.push_back(all);
    g_corpus = files;
}

// A destination that copies into a buffer made once.
class BufferSink : public Stream {
public:
    explicit BufferSink(size_t size) : bytes(size) {}
    bool Write(const void* data, int32_t size, int32_t& written) override
    {
        // Clamps to the space left, so offset never passes the buffer's end and the subtraction
        // cannot wrap. With 100 bytes and offset 90, a write of 30 stores 10 and reports 10, still
        // returning true.
        written = int32_t(std::min<size_t>(size_t(size), bytes.size() - offset));
        std::memcpy(bytes.data() + offset, data, size_t(written));
        offset += size_t(written);
        return true;
    }
    int32_t GetFlags() override { return kStreamOpen | kStreamWritable; }
    Bytes bytes;
    size_t offset = 0;
};

static void Ours_Process(benchmark::State& state, const CorpusFile* file)
{
    // Source and sink are made once, outside the loop, so their allocation is not timed. Each pass
    // rewinds both and builds a new Inflate, whose construction is part of the measured time.
    RefPtr<MemoryStream> source = new MemoryStream(file->compressed.data(), int32_t(file->compressed.size()));
    RefPtr<BufferSink> sink = new BufferSink(file->data.size());
    for (auto _ : state) {
        source->Rewind();
        sink->offset = 0;
        Inflate inflate(source.Get(), sink.Get());
        if (!inflate.Process(INT64_MAX) || sink->offset != file->data.size())
            state.SkipWithError("decode failed");
        inflate.Detach();
    }
    // Comparing after the loop keeps the check out of the timing; it sees the output of the last
    // pass.
    if (sink->bytes != file->data)
        state.SkipWithError("output differs");
    // Counts decoded bytes, not compressed ones. The library derives the bytes_per_second counter
    // from this, which RateReporter reads.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file->data.size()));
}

static void Ours_Read64K(benchmark::State& state, const CorpusFile* file)
{
    RefPtr<MemoryStream> source = new MemoryStream(file->compressed.data(), int32_t(file->compressed.size()));
    // Each Read asks for a full 64 KiB wherever it starts, including the last one that finds the
    // end. For 100,000 bytes, a read at offset 100,000 still needs 65,536 bytes of room behind it.
    Bytes out(file->data.size() + 65536);
    for (auto _ : state) {
        source->Rewind();
        Inflate inflate(source.Get(), nullptr);
        size_t total = 0;
        int32_t got = 0;
        // The loop stops both on failure and on a read of zero bytes, so IsFinished and the total
        // together decide afterwards whether the stream was decoded whole.
        while (inflate.Read(out.data() + total, 65536, got) && got > 0)
            total += size_t(got);
        if (!inflate.IsFinished() || total != file->data.size())
            state.SkipWithError("decode failed");
        inflate.Detach();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file->data.size()));
}

static void Zlib(benchmark::State& state, const CorpusFile* file)
{
    // The spare byte keeps the buffer non-empty, so zlib gets a valid output pointer even for an
    // empty file.
    Bytes out(file->data.size() + 1);
    for (auto _ : state) {
        z_stream z = {};
        inflateInit2(&z, -15);
        z.next_in = const_cast<Bytef*>(file->compressed.data());
        z.avail_in = uInt(file->compressed.size());
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        // With all input and room for all output given at once, one call must reach the end of the
        // stream; any other result counts as a failure.
        if (inflate(&z, Z_FINISH) != Z_STREAM_END)
            state.SkipWithError("zlib failed");
        inflateEnd(&z);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file->data.size()));
}

#if HAVE_LIBDEFLATE
static void Libdeflate(benchmark::State& state, const CorpusFile* file)
{
    Bytes out(file->data.size());
    // One decompressor serves all iterations, so its allocation is not timed, whereas the zlib
    // case sets up and ends its stream in each pass.
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    for (auto _ : state) {
        size_t got = 0;
        if (libdeflate_deflate_decompress(decompressor, file->compressed.data(), file->compressed.size(), out.data(),
                                          out.size(), &got) != LIBDEFLATE_SUCCESS)
            state.SkipWithError("libdeflate failed");
    }
    libdeflate_free_decompressor(decompressor);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file->data.size()));
}
#endif

// One whole decode by each decoder, for the paired timing below.
static bool DecodeOurs(const CorpusFile& file, MemoryStream* source, BufferSink* sink)
{
    source->Rewind();
    sink->offset = 0;
    Inflate inflate(source, sink);
    bool ok = inflate.Process(INT64_MAX) && sink->offset == file.data.size();
    inflate.Detach();
    return ok;
}

static bool DecodeZlib(const CorpusFile& file, Bytes& out)
{
    z_stream z = {};
    inflateInit2(&z, -15);
    z.next_in = const_cast<Bytef*>(file.compressed.data());
    z.avail_in = uInt(file.compressed.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    bool ok = inflate(&z, Z_FINISH) == Z_STREAM_END;
    inflateEnd(&z);
    return ok;
}

#if HAVE_LIBDEFLATE
static bool DecodeLibdeflate(const CorpusFile& file, libdeflate_decompressor* decompressor, Bytes& out)
{
    size_t got = 0;
    return libdeflate_deflate_decompress(decompressor, file.compressed.data(), file.compressed.size(), out.data(),
                                         out.size(), &got) == LIBDEFLATE_SUCCESS;
}
#endif

static double Median(std::vector<double> values)
{
    // The vector is a copy, so sorting leaves the caller's order alone. With 15 values the element
    // at index 7 is returned; an even count gives the upper of the two middle values.
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// The machine is shared, so the decoders take turns: each round times a
// stretch of decodes by ours, then by zlib, then by libdeflate (the order
// turning every round), and the table gives the median over the rounds of
// our time divided by each peer's (below 1: ours is faster).
static void PrintPairedRatios()
{
    const int rounds = 15;
    std::printf("\npaired time ratio, median of %d rounds (below 1: ours faster)\n%-8s %12s %12s\n", rounds, "file",
                "ours/zlib", "ours/libdefl");
    for (const CorpusFile& file : g_corpus) {
        RefPtr<MemoryStream> source = new MemoryStream(file.compressed.data(), int32_t(file.compressed.size()));
        RefPtr<BufferSink> sink = new BufferSink(file.data.size());
        Bytes out(file.data.size() + 1);
#if HAVE_LIBDEFLATE
        libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
#endif
        // Enough decodes per stretch for about 20 ms of work.
        int repeats = int(std::max<size_t>(1, (size_t(5) << 20) / std::max<size_t>(file.data.size(), 1)));
        std::vector<double> toZlib, toLibdeflate;
        bool ok = true;
        for (int round = 0; round < rounds; round++) {
            double seconds[3] = {};
            for (int k = 0; k < 3; k++) {
                // Rotates the order: round 0 runs 0, 1, 2, round 1 runs 1, 2, 0 and round 2 runs
                // 2, 0, 1. Over 15 rounds each position is taken five times by each index.
                int which = (k + round) % 3;
                auto start = std::chrono::steady_clock::now();
                // The repeat count is 5 MiB divided by the file size, at least 1: a 1 MiB file is
                // decoded 5 times per stretch, a 32 MiB one once.
                for (int i = 0; i < repeats; i++) {
                    // The decode stands left of "&& ok" so that it still runs after an earlier
                    // failure; the other way round, later stretches would be skipped and time
                    // nothing.
                    if (which == 0)
                        ok = DecodeOurs(file, source.Get(), sink.Get()) && ok;
                    else if (which == 1)
                        ok = DecodeZlib(file, out) && ok;
#if HAVE_LIBDEFLATE
                    else
                        ok = DecodeLibdeflate(file, decompressor, out) && ok;
#endif
                }
                seconds[which] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            }
            // The ratio is taken within the round, between stretches run close together, so a slow
            // spell of the machine largely cancels out before the median is formed.
            toZlib.push_back(seconds[0] / seconds[1]);
            if (seconds[2] > 0)
                toLibdeflate.push_back(seconds[0] / seconds[2]);
        }
#if HAVE_LIBDEFLATE
        libdeflate_free_decompressor(decompressor);
#endif
        std::printf("%-8s %12.3f %12.3f%s\n", file.name.c_str(), Median(toZlib), Median(toLibdeflate),
                    ok ? "" : "  (a decode failed)");
    }
}

// Console output as usual, keeping each case's bytes per second.
class RateReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            auto found = run.counters.find("bytes_per_second");
            // Runs that reported an error are not stored, so a failed decoder shows as "-" in the
            // table instead of a misleading rate.
            if (found != run.counters.end() && !run.error_occurred)
                rates[run.benchmark_name()] = found->second.value / 1e6;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates;
};

int main(int argc, char** argv)
{
    InitChecksumTables();
    BuildCorpus();
    // The order fixes the indices of rate below: 0 and 1 are ours, 2 is zlib, 3 is libdeflate. The
    // strings must match the prefixes of the registered names.
    const char* decoders[] = {"Ours_Process", "Ours_Read64K", "Zlib", "Libdeflate"};
    for (const CorpusFile& file : g_corpus) {
        benchmark::RegisterBenchmark(("Ours_Process/" + file.name).c_str(), Ours_Process, &file)->MinTime(0.5);
        benchmark::RegisterBenchmark(("Ours_Read64K/" + file.name).c_str(), Ours_Read64K, &file)->MinTime(0.5);
        benchmark::RegisterBenchmark(("Zlib/" + file.name).c_str(), Zlib, &file)->MinTime(0.5);
#if HAVE_LIBDEFLATE
        benchmark::RegisterBenchmark(("Libdeflate/" + file.name).c_str(), Libdeflate, &file)->MinTime(0.5);
#endif
    }
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nMB/s of decoded output\n%-8s", "file");
    for (const char* decoder : decoders)
        std::printf(" %13s", decoder);
    std::printf(" %13s %13s\n", "ours/zlib", "ours/libdefl");
    for (const CorpusFile& file : g_corpus) {
        std::printf("%-8s", file.name.c_str());
        double rate[4] = {};
        for (int i = 0; i < 4; i++) {
            // The library appends the minimum time to the name of a case that sets one, so that
            // form is tried first and the plain name second. A case that did not run is found
            // under neither and keeps the rate 0.
            auto found = reporter.rates.find(std::string(decoders[i]) + "/" + file.name + "/min_time:0.500");
            if (found == reporter.rates.end())
                found = reporter.rates.find(std::string(decoders[i]) + "/" + file.name);
            rate[i] = found == reporter.rates.end() ? 0 : found->second;
            if (rate[i] > 0)
                std::printf(" %13.1f", rate[i]);
            else
                std::printf(" %13s", "-");
        }
        // The ratios use the Process rate, not the 64 KiB reads. These are rates, so 300 against
        // 250 MB/s prints 1.20 and larger is better, the reverse of the paired time ratios.
        if (rate[2] > 0)
            std::printf(" %13.2f", rate[0] / rate[2]);
        else
            std::printf(" %13s", "-");
        if (rate[3] > 0)
            std::printf(" %13.2f", rate[0] / rate[3]);
        else
            std::printf(" %13s", "-");
        std::printf("\n");
    }
    PrintPairedRatios();
    benchmark::Shutdown();
    return 0;
}
