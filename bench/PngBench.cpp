// PNG reading and writing against libpng on real images: the textures, sky
// boxes, terrain maps and course pictures of extremetuxracer-data and the
// sprites and backgrounds of frozen-bubble-data.
//
// Decoding: every file of each corpus, ours (PngRead::Read into a bitmap)
// against libpng expanding to the same 8-bit B, G, R, A pixels; MB/s of
// decoded pixels (4 bytes each) and ours divided by libpng's (above 1: ours
// is faster). The two decodes are compared pixel for pixel first.
//
// Writing: a sample of each corpus, decoded once. Ours at level 9 with
// adaptive filters against libpng at level 9 with its default filters,
// given the colour type, palette and samples our writer chose, so only the
// filtering and compression differ; then optipng (default settings) run on
// a copy of each of our files. Sizes as ratios (below 1: ours is smaller)
// and MB/s of input pixels with its ratio (above 1: ours is faster).
#include "BenchFiles.h"
#include "Core/Compress/Checksum.h"
#include "Core/IO/MemoryStream.h"
#include "Image/Bitmap.h"
#include "Image/PngRead.h"
#include "Image/PngWrite.h"

#include <benchmark/benchmark.h>
#include <png.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

// POSIX leaves this declaration to the program. RunOptipng passes it to posix_spawn, so optipng
// runs with our environment.
extern char** environ;

using Bytes = std::vector<uint8_t>;

struct ImageFile {
    std::string path;
    Bytes bytes;
    // Set by LoadCorpus once both decoders have read the file.
    int64_t pixels = 0;
};

struct Corpus {
    std::string name;
    std::vector<ImageFile> files;
    // Four bytes for each pixel whatever the file's own depth, so both decoders are rated on the
    // same output: a 512 x 256 image adds 524,288.
    int64_t pixelBytes = 0;
};

// A decoded image to write, with what libpng needs to write the same
// encoding: our file's colour type, palette, tRNS and unfiltered samples.
struct WriteInput {
    Image::Bitmap bitmap;
    raw_png_image raw;
    int32_t ourSize = 0;
    int32_t libpngSize = 0;
    // Stays 0 when optipng isn't installed, the temporary folder can't be made or the file can't
    // be sized.
    int64_t optipngSize = 0;
};

struct WriteSet {
    std::string name;
    // Held by pointer, so a set can be moved or copied without copying bitmaps and raw samples.
    std::vector<WriteInput*> images;
    int64_t pixelBytes = 0;
};

// The registered benchmarks keep pointers to elements of these two vectors, so both must be full
// before the first registration: a later push_back could move the elements and leave the pointers
// dangling.
static std::vector<Corpus> g_corpora;
static std::vector<WriteSet> g_writeSets;

// ---------------------------------------------------------------------------
// libpng

static void SilentWarning(png_structp, png_const_charp) {}

// A read position over bytes it doesn't own, so the file must outlive the decode. `at` stays at or
// below `size`, which the subtraction in ReadFromMemory relies on.
struct MemoryReader {
    const uint8_t* data;
    size_t size;
    size_t at;
};

static void ReadFromMemory(png_structp png, png_bytep out, size_t count)
{
    MemoryReader* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    // Compared with the remainder because at + count could wrap. With size 100 and at 90, a
    // request for 20 exceeds the 10 left. png_error doesn't return but jumps to the setjmp in
    // LibpngDecode, so the copy is not reached.
    if (count > reader->size - reader->at)
        png_error(png, "truncated");
    std::memcpy(out, reader->data + reader->at, count);
    reader->at += count;
}

// B, G, R, A bytes in a malloc'd block; false when libpng fails.
static bool LibpngDecode(const Bytes& file, uint8_t** pixels, uint32_t* width, uint32_t* height)
{
    // The null error handler selects libpng's own, which prints the message and then longjmps;
    // only warnings are silenced.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, SilentWarning);
    png_infop info = png_create_info_struct(png);
    MemoryReader reader{file.data(), file.size(), 0};
    // Both pointers change after setjmp and are read after a longjmp, where a plain local would be
    // indeterminate; volatile keeps their values. They start at null so that the frees below do
    // nothing if libpng fails before the allocations.
    uint8_t* volatile buffer = nullptr;
    png_bytep* volatile rows = nullptr;
    // Gives 0 on the first pass; a libpng error in the calls below comes back here with a nonzero
    // value. `*pixels` is not yet set then, so the caller's pointer keeps its old value.
    if (setjmp(png_jmpbuf(png))) {
        std::free(buffer);
        std::free(rows);
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, ReadFromMemory);
    png_read_info(png, info);
    // These requests bring the various colour types to 8-bit B, G, R, A: expand turns palettes
    // into RGB, low-depth grey into 8 bits and tRNS into alpha, 16-bit samples are cut to 8, grey
    // is tripled, and images without alpha get 255. They must come before png_read_update_info.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_bgr(png);
    png_set_interlace_handling(png);
    // Recomputes the row size for the transformed pixels. Without it png_get_rowbytes would give
    // the file's own size: 100 bytes, not 400, for 100 pixels of an 8-bit palette image.
    png_read_update_info(png, info);
    *width = png_get_image_width(png, info);
    *height = png_get_image_height(png, info);
    size_t rowBytes = png_get_rowbytes(png, info);
    // The extra byte, like the extra pointer below, keeps the request above zero. Rows lie back to
    // back, which LoadCorpus counts on when it steps by width * 4.
    buffer = static_cast<uint8_t*>(std::malloc(rowBytes * *height + 1));
    rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * (*height + 1)));
    for (uint32_t y = 0; y < *height; y++)
        rows[y] = buffer + rowBytes * y;
    png_read_image(png, rows);
    // Reads on to the end chunk, so a file cut off after its pixels fails too.
    png_read_end(png, nullptr);
    std::free(rows);
    // The pixel buffer isn't part of these structs: it passes to the caller, who must release it
    // with free.
    png_destroy_read_struct(&png, &info, nullptr);
    *pixels = buffer;
    return true;
}

static void WriteToMemory(png_structp png, png_bytep data, size_t count)
{
    Bytes* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + count);
}

// A null flush function would select libpng's default, which treats the output pointer as a FILE;
// here it is a vector.
static void FlushNothing(png_structp) {}

// The raw record's image at level 9 with libpng's default filters.
static bool LibpngWrite(const raw_png_image& raw, Bytes& out)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, SilentWarning);
    png_infop info = png_create_info_struct(png);
    png_bytep* volatile rows = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        std::free(rows);
        png_destroy_write_struct(&png, &info);
        return false;
    }
    // Drops the last image but keeps the capacity, so the vector that Write_Libpng reuses soon
    // stops growing.
    out.clear();
    png_set_write_fn(png, &out, WriteToMemory, FlushNothing);
    // One channel is written as palette indices, never as grey.
    int colorType = raw.channels == 1 ? PNG_COLOR_TYPE_PALETTE
                    : raw.channels == 3 ? PNG_COLOR_TYPE_RGB
                                        : PNG_COLOR_TYPE_RGB_ALPHA;
    png_set_IHDR(png, info, uint32_t(raw.width), uint32_t(raw.height), 8, colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 9);
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        png_color palette[256];
        png_byte alpha[256];
        int alphaCount = 0;
        // An entry holds alpha in its top byte, then red, green and blue: 0x80FF4020 is red 255,
        // green 64, blue 32 at alpha 128. The palette may have at most 256 entries, the size of
        // both arrays.
        for (int32_t i = 0; i < raw.palette.Count(); i++) {
            uint32_t entry = raw.palette[i];
            palette[i] = png_color{png_byte(entry >> 16), png_byte(entry >> 8), png_byte(entry)};
            alpha[i] = png_byte(entry >> 24);
            // Ends one past the last entry that isn't opaque. PNG lets tRNS be shorter than the
            // palette and takes the rest as opaque: alphas 255, 0, 255, 255 give 2, and a fully
            // opaque palette gets no tRNS at all.
            if (alpha[i] != 255)
                alphaCount = i + 1;
        }
        png_set_PLTE(png, info, palette, raw.palette.Count());
        if (alphaCount > 0)
            png_set_tRNS(png, info, alpha, alphaCount, nullptr);
    }
    png_write_info(png, info);
    size_t rowBytes = size_t(raw.width) * size_t(raw.channels);
    // The table points straight into the raw samples, with no copy; the cast is there because
    // libpng's row type isn't const.
    rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * size_t(raw.height + 1)));
    for (int32_t y = 0; y < raw.height; y++)
        rows[y] = const_cast<png_bytep>(raw.data.Data() + rowBytes * size_t(y));
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    std::free(rows);
    png_destroy_write_struct(&png, &info);
    return true;
}

// ---------------------------------------------------------------------------
// Corpora

static std::vector<std::string> FindPngs(const std::string& folder)
{
    std::vector<std::string> paths;
    std::error_code error;
    // With the error code a missing folder gives an empty list instead of an exception, and an
    // error on the way ends the walk with the paths found so far.
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file() && it->path().extension() == ".png")
            paths.push_back(it->path().string());
    }
    // Directory order isn't specified; sorting lets SampleForWriting pick the same files on each
    // run.
    std::sort(paths.begin(), paths.end());
    return paths;
}

static bool DecodeOurs(const Bytes& file, Image::Bitmap& bitmap)
{
    MemoryStream stream(file.data(), int32_t(file.size()));
    return PngRead::Read(&stream, bitmap);
}

// Files both decoders read, after checking that they agree.
static Corpus LoadCorpus(const std::string& name, const std::string& folder)
{
    Corpus corpus{name, {}, 0};
    int32_t refused = 0, differing = 0;
    for (const std::string& path : FindPngs(folder)) {
        ImageFile file{path, {}, 0};
        // A file that can't be read is passed over without counting as refused.
        if (!ReadFile(path, file.bytes))
            continue;
        Image::Bitmap bitmap;
        uint8_t* theirs = nullptr;
        uint32_t width = 0, height = 0;
        bool oursOk = DecodeOurs(file.bytes, bitmap);
        bool theirsOk = LibpngDecode(file.bytes, &theirs, &width, &height);
        if (!oursOk || !theirsOk) {
            refused++;
            // Null if libpng failed, a whole image if only our decoder did; free takes both.
            std::free(theirs);
            continue;
        }
        // Sizes are compared first because the loop walks libpng's block by the bitmap's height.
        // Going through Row(y) keeps the check independent of how the bitmap lays out its rows.
        bool same = uint32_t(bitmap.width) == width && uint32_t(bitmap.height) == height;
        for (int32_t y = 0; same && y < bitmap.height; y++)
            same = std::memcmp(bitmap.Row(y), theirs + size_t(y) * width * 4, size_t(width) * 4) == 0;
        std::free(theirs);
        if (!same) {
            differing++;
            std::printf("  decodes differ: %s\n", path.c_str());
        }
        // A file that decoded differently still joins the corpus and is timed; `differing` only
        // counts it.
        file.pixels = int64_t(width) * height;
        corpus.pixelBytes += file.pixels * 4;
        corpus.files.push_back(std::move(file));
    }
    std::printf("%-14s %5zu files, %7.1f MB of pixels (%d refused by a decoder, %d decoded differently)\n",
                name.c_str(), corpus.files.size(), double(corpus.pixelBytes) / 1e6, refused, differing);
    return corpus;
}

// Writes the bitmap with our writer; the raw record of the result tells
// libpng what to write.
static bool PrepareWrite(const ImageFile& file, WriteInput& input)
{
    if (!DecodeOurs(file.bytes, input.bitmap))
        return false;
    MemoryStream stream;
    PngWrite writer(9);
    if (!writer.Write(&stream, input.bitmap, -1))
        return false;
    input.ourSize = stream.DataSize();
    MemoryStream reread(stream.GetData(), stream.DataSize());
    if (!PngRead::ReadRaw(&reread, input.raw))
        return false;
    // Only the size is kept from this encoding; Write_Libpng encodes again under the clock.
    Bytes theirs;
    if (!LibpngWrite(input.raw, theirs))
        return false;
    input.libpngSize = int32_t(theirs.size());
    return true;
}

// optipng with its default settings on a copy of each of our files, four
// at a time.
static void RunOptipng(WriteSet& set)
{
    // mkdtemp writes the chosen name over the Xs, so this must be a writable array.
    char folder[] = "/tmp/pngbench-XXXXXX";
    if (!mkdtemp(folder))
        return;
    std::vector<std::string> paths;
    for (size_t i = 0; i < set.images.size(); i++) {
        MemoryStream stream;
        PngWrite writer(9);
        writer.Write(&stream, set.images[i]->bitmap, -1);
        std::string path = std::string(folder) + "/" + std::to_string(i) + ".png";
        // The temporary stream closes at the end of the statement, before optipng is started on
        // the file.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(stream.GetData()),
                                                    stream.DataSize());
        paths.push_back(path);
    }
    std::vector<pid_t> running;
    // Waits for the oldest child, not for whichever ends first, so fewer than four may be at work
    // for a while. `running` must not be empty.
    auto waitOne = [&]() {
        int status = 0;
        waitpid(running.front(), &status, 0);
        running.erase(running.begin());
    };
    for (std::string& path : paths) {
        if (running.size() >= 4)
            waitOne();
        // argv needs non-const pointers, which the strings' data() gives. They have to live only
        // until posix_spawn returns.
        std::string program = "/usr/bin/optipng";
        std::string quiet = "-quiet";
        char* argv[] = {program.data(), quiet.data(), path.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Keeps optipng's output and errors out of the benchmark's own text.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        // A nonzero result is an error number and means there is no child to wait for.
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) == 0)
            running.push_back(pid);
        posix_spawn_file_actions_destroy(&actions);
    }
    // optipng rewrites the files in place, so all children must have ended before the sizes are
    // taken.
    while (!running.empty())
        waitOne();
    for (size_t i = 0; i < paths.size(); i++) {
        struct stat info;
        // Paths were added in image order, so index i means the same image in both vectors.
        set.images[i]->optipngSize = stat(paths[i].c_str(), &info) == 0 ? int64_t(info.st_size) : 0;
        std::remove(paths[i].c_str());
    }
    // rmdir takes only an empty folder, so the files go first.
    rmdir(folder);
}

// Every `step`-th file of the corpus.
static WriteSet SampleForWriting(const Corpus& corpus, size_t step)
{
    WriteSet set{corpus.name, {}, 0};
    // A step of 4 takes files 0, 4, 8 and so on; an image that PrepareWrite fails on is dropped,
    // not replaced by its neighbour. The step must be above 0 or the loop would not end.
    for (size_t i = 0; i < corpus.files.size(); i += step) {
        WriteInput* input = new WriteInput();
        if (!PrepareWrite(corpus.files[i], *input)) {
            delete input;
            continue;
        }
        set.pixelBytes += int64_t(input->bitmap.width) * input->bitmap.height * 4;
        set.images.push_back(input);
    }
    if (access("/usr/bin/optipng", X_OK) == 0)
        RunOptipng(set);
    return set;
}

// ---------------------------------------------------------------------------
// Benchmarks

static void Decode_Ours(benchmark::State& state, const Corpus* corpus)
{
    for (auto _ : state) {
        for (const ImageFile& file : corpus->files) {
            // Made anew for each file, so our time includes allocating and releasing the pixels,
            // as libpng's does.
            Image::Bitmap bitmap;
            if (!DecodeOurs(file.bytes, bitmap))
                state.SkipWithError("decode failed");
            benchmark::DoNotOptimize(bitmap.pixels);
        }
    }
    // One iteration is a pass over the whole corpus. The library turns this total into the
    // bytes_per_second counter that RateReporter collects.
    state.SetBytesProcessed(int64_t(state.iterations()) * corpus->pixelBytes);
}

static void Decode_Libpng(benchmark::State& state, const Corpus* corpus)
{
    for (auto _ : state) {
        for (const ImageFile& file : corpus->files) {
            uint8_t* pixels = nullptr;
            uint32_t width = 0, height = 0;
            if (!LibpngDecode(file.bytes, &pixels, &width, &height))
                state.SkipWithError("decode failed");
            benchmark::DoNotOptimize(pixels);
            std::free(pixels);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * corpus->pixelBytes);
}

static void Write_Ours(benchmark::State& state, const WriteSet* set)
{
    for (auto _ : state) {
        for (WriteInput* input : set->images) {
            MemoryStream stream;
            PngWrite writer(9);
            if (!writer.Write(&stream, input->bitmap, -1))
                state.SkipWithError("write failed");
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * set->pixelBytes);
}

static void Write_Libpng(benchmark::State& state, const WriteSet* set)
{
    Bytes out;
    for (auto _ : state) {
        for (WriteInput* input : set->images) {
            if (!LibpngWrite(input->raw, out))
                state.SkipWithError("write failed");
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * set->pixelBytes);
}

// Console output as usual, keeping each case's bytes per second.
class RateReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            auto found = run.counters.find("bytes_per_second");
            // function_name leaves out suffixes such as the minimum time, so the name given at
            // registration finds the rate. 250,000,000 bytes per second is stored as 250.
            if (found != run.counters.end() && !run.error_occurred)
                rates[run.run_name.function_name] = found->second.value / 1e6;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double Rate(const std::string& name) const
    {
        auto found = rates.find(name);
        // 0 for a case that a filter left out or that failed; Ratio then gives 0 as well when that
        // case is the divisor.
        return found == rates.end() ? 0 : found->second;
    }
    std::map<std::string, double> rates;
};

static double Ratio(double a, double b) { return b > 0 ? a / b : 0; }

int main(int argc, char** argv)
{
    InitChecksumTables();
    const struct {
        const char* name;
        const char* folder;
        size_t writeStep;
    } sources[] = {{"etr", "/usr/share/games/etr", 4}, {"frozen-bubble", "/usr/share/games/frozen-bubble", 8}};
    for (const auto& source : sources) {
        Corpus corpus = LoadCorpus(source.name, source.folder);
        if (!corpus.files.empty())
            g_corpora.push_back(std::move(corpus));
    }
    if (g_corpora.empty()) {
        std::printf("no PNG files found (install extremetuxracer-data and frozen-bubble-data)\n");
        return 0;
    }
    // The writing samples take a while to prepare (optipng runs on each):
    // a filter that names no writing case skips them.
    bool writing = true;
    // Done before benchmark::Initialize, which removes its own flags from argv.
    // --benchmark_filter=Decode turns writing off; with no filter it stays on.
    for (int i = 1; i < argc; i++) {
        std::string argument = argv[i];
        if (argument.starts_with("--benchmark_filter=") && argument.find("Write") == std::string::npos)
            writing = false;
    }
    for (size_t i = 0; writing && i < g_corpora.size(); i++)
        g_writeSets.push_back(SampleForWriting(g_corpora[i], sources[i].writeStep));

    // Bound by reference, because the address passed on must be that of the vector's element and
    // not of a loop copy.
    for (const Corpus& corpus : g_corpora) {
        benchmark::RegisterBenchmark(("Decode_Ours/" + corpus.name).c_str(), Decode_Ours, &corpus)->MinTime(1.0);
        benchmark::RegisterBenchmark(("Decode_Libpng/" + corpus.name).c_str(), Decode_Libpng, &corpus)->MinTime(1.0);
    }
    for (const WriteSet& set : g_writeSets) {
        benchmark::RegisterBenchmark(("Write_Ours/" + set.name).c_str(), Write_Ours, &set)->MinTime(1.0);
        benchmark::RegisterBenchmark(("Write_Libpng/" + set.name).c_str(), Write_Libpng, &set)->MinTime(1.0);
    }
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nDecoding, MB/s of decoded pixels\n%-14s %10s %10s %12s\n", "corpus", "ours", "libpng",
                "ours/libpng");
    for (const Corpus& corpus : g_corpora) {
        // These names must match the registered ones exactly, or Rate gives 0.
        double ours = reporter.Rate("Decode_Ours/" + corpus.name);
        double theirs = reporter.Rate("Decode_Libpng/" + corpus.name);
        std::printf("%-14s %10.1f %10.1f %12.2f\n", corpus.name.c_str(), ours, theirs, Ratio(ours, theirs));
    }

    std::printf("\nWriting at level 9: sizes in bytes, speed in MB/s of input pixels\n");
    std::printf("%-14s %6s %11s %11s %11s %11s %12s %8s %8s %11s\n", "sample", "files", "ours", "libpng", "optipng",
                "ours/libpng", "ours/optipng", "ours", "libpng", "speed o/l");
    for (const WriteSet& set : g_writeSets) {
        // Ratios are taken from totals, so large files weigh more: 100 against 200 bytes and 1,000
        // against 1,000 give 1,100 / 1,200 = 0.917, not the mean of 0.5 and 1.
        int64_t ours = 0, theirs = 0, optimised = 0;
        for (const WriteInput* input : set.images) {
            ours += input->ourSize;
            theirs += input->libpngSize;
            optimised += input->optipngSize;
        }
        double oursRate = reporter.Rate("Write_Ours/" + set.name);
        double theirRate = reporter.Rate("Write_Libpng/" + set.name);
        std::printf("%-14s %6zu %11lld %11lld %11lld %11.3f %12.3f %8.1f %8.1f %11.2f\n", set.name.c_str(),
                    set.images.size(), (long long)ours, (long long)theirs, (long long)optimised,
                    Ratio(double(ours), double(theirs)), Ratio(double(ours), double(optimised)), oursRate, theirRate,
                    Ratio(oursRate, theirRate));
    }
    benchmark::Shutdown();
    return 0;
}
