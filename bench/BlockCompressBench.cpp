// BC1 (DXT1) and BC3 (DXT5) compression of real images: game textures and
// photographs from Debian's extremetuxracer-data and frozen-bubble-data,
// read into RGBA by Pillow in a set-up step. Our encoders run beside
// libsquish at its range-fit and cluster-fit settings on the same blocks,
// one thread each, with the same uniform colour metric. For each we print
// the encode speed in Mpixel/s and the PSNR of the decoded image (each
// library's blocks through its own decoder), then the ratios ours / peer.
// Our encoders are also run across all job workers, as the texture writer
// runs them.
#include "Core/Core.h"
#include "Core/Threads/JobSystem.h"
#include "Core/Threads/ParallelFor.h"
#include "Image/BlockEncode.h"

#include <benchmark/benchmark.h>
#include <squish.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

using Image::Color;

namespace {

using Block = std::array<Color, 16>;

// One set of test blocks. The blocks of all images run together in one list, with no record of
// which image they came from; names holds the paths that were read, for the count that main
// prints.
struct Corpus {
    std::vector<Block> blocks;
    std::vector<std::string> names;
};

// Images for the BC1 runs; AddImage forces their alpha to 255.
const char* const kOpaqueImages[] = {
    "/usr/share/games/etr/terrains/snowy_rock06.png",
    "/usr/share/games/etr/terrains/grass02.png",
    "/usr/share/games/etr/terrains/pebbles04.png",
    "/usr/share/games/etr/terrains/icy_pave04.png",
    "/usr/share/games/etr/env/tuxracer/evening/front.png",
    "/usr/share/games/frozen-bubble/gfx/back_one_player.png",
    "/usr/share/games/frozen-bubble/gfx/backgrnd.png",
};

// Images for the BC3 runs, whose own alpha is kept and counted in the PSNR.
const char* const kAlphaImages[] = {
    "/usr/share/games/etr/objects/herring.png",
    "/usr/share/games/etr/objects/snowy_tree1.png",
    "/usr/share/games/etr/objects/shrub.png",
    "/usr/share/games/etr/textures/menu_title.png",
    "/usr/share/games/frozen-bubble/gfx/menu/back_start.png",
};

// Pillow's RGBA decode of one image: width and height as two little-endian
// u32, then the pixels. Empty when the file or Pillow is missing.
std::vector<uint8_t> ReadWithPillow(const char* path)
{
    // Checked first so that a missing image costs no Python start.
    struct stat info;
    if (stat(path, &info) != 0)
        return {};
    // The script sits in shell double quotes, so its Python text uses single quotes only. The path
    // sits in single quotes and must not contain one.
    std::string command = std::string("/usr/bin/python3 -c \"import sys, struct\n"
                                      "from PIL import Image\n"
                                      "im = Image.open(sys.argv[1]).convert('RGBA')\n"
                                      "sys.stdout.buffer.write(struct.pack('<II', *im.size) + im.tobytes())\" '") +
                          path + "'";
    std::vector<uint8_t> bytes;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return {};
    uint8_t buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    // pclose gives the exit status. If Python fails, for example because PIL is not installed, the
    // status is not zero and whatever was read is dropped.
    if (pclose(pipe) != 0)
        return {};
    return bytes;
}

// The image's whole 4 x 4 blocks (a ragged edge is left out).
void AddImage(Corpus& corpus, const char* path, bool keepAlpha)
{
    std::vector<uint8_t> bytes = ReadWithPillow(path);
    if (bytes.size() < 8)
        return;
    uint32_t width, height;
    // Copied in the host's byte order, which agrees with the '<II' of the script on a
    // little-endian machine.
    std::memcpy(&width, &bytes[0], 4);
    std::memcpy(&height, &bytes[4], 4);
    // The product is widened to size_t before multiplying. An exact match with the header keeps
    // every pixel index below inside the buffer.
    if (bytes.size() != 8 + size_t(width) * height * 4)
        return;
    const uint8_t* pixels = &bytes[8];
    // Only full blocks pass the bound: a width of 10 gives bx = 0 and 4, and columns 8 and 9 are
    // dropped.
    for (uint32_t by = 0; by + 4 <= height; by += 4)
        for (uint32_t bx = 0; bx + 4 <= width; bx += 4) {
            Block block;
            for (int i = 0; i < 16; i++) {
                // i walks the block row by row, so i = 6 is row 1, column 2. With width 256, bx =
                // 4 and by = 8 that is pixel 9 * 256 + 4 + 2 = 2310, at byte 9240.
                const uint8_t* p = pixels + ((by + uint32_t(i / 4)) * width + bx + uint32_t(i % 4)) * 4;
                block[size_t(i)] = { p[0], p[1], p[2], keepAlpha ? p[3] : uint8_t(255) };
            }
            corpus.blocks.push_back(block);
        }
    corpus.names.push_back(path);
}

// Loads a corpus on first use and keeps it for the whole run. main asks for both before the
// benchmarks start, so the Python runs fall outside every timing.
const Corpus& GetCorpus(bool alpha)
{
    static Corpus corpora[2];
    static bool loaded[2];
    Corpus& corpus = corpora[alpha];
    if (!loaded[alpha]) {
        // Set before loading, so a corpus that turns out empty is not tried again on each call.
        loaded[alpha] = true;
        if (alpha)
            for (const char* path : kAlphaImages)
                AddImage(corpus, path, true);
        else
            for (const char* path : kOpaqueImages)
                AddImage(corpus, path, false);
    }
    return corpus;
}

// kOurs and kOursParallel use the same encoder and decoder; they differ only in how Encode spreads
// the blocks over threads.
enum Codec { kOurs, kOursParallel, kSquishRange, kSquishCluster };

// Any codec but kSquishRange gets cluster fit, so this is meant for the two squish codecs only.
// Compress and Decompress must be given the same format flag.
int SquishFlags(Codec codec, bool alpha)
{
    return (alpha ? squish::kDxt5 : squish::kDxt1) |
           (codec == kSquishRange ? squish::kColourRangeFit : squish::kColourClusterFit);
}

void EncodeOne(Codec codec, bool alpha, const Block& block, uint8_t* out)
{
    if (codec == kOurs || codec == kOursParallel) {
        if (alpha)
            Image::EncodeDxt5Block(out, block.data(), 0);
        else
            Image::EncodeDxt1Block(out, block.data(), 0);
    } else {
        // squish takes 16 pixels as 64 bytes in R, G, B, A order, so this relies on Color being
        // four packed bytes in that order.
        squish::Compress(&block[0].r, out, SquishFlags(codec, alpha));
    }
}

// Must be given the codec and alpha that EncodeOne was given, so that each library reads back its
// own blocks.
void DecodeOne(Codec codec, bool alpha, const uint8_t* in, Block& out)
{
    if (codec == kOurs || codec == kOursParallel) {
        if (alpha)
            Image::DecodeDxt5Block(in, out.data());
        else
            Image::DecodeDxt1Block(in, out.data());
    } else {
        squish::Decompress(&out[0].r, in, SquishFlags(codec, alpha));
    }
}

// PSNR over R, G, B (and A for BC3) of the whole corpus.
double Psnr(Codec codec, bool alpha, const Corpus& corpus, const std::vector<uint8_t>& encoded, int blockBytes)
{
    double squared = 0.0;
    for (size_t b = 0; b < corpus.blocks.size(); b++) {
        Block decoded;
        DecodeOne(codec, alpha, &encoded[b * size_t(blockBytes)], decoded);
        for (int i = 0; i < 16; i++) {
            const Color& p = corpus.blocks[b][size_t(i)];
            const Color& q = decoded[size_t(i)];
            // The bytes are promoted to int before subtracting, so a difference may be negative
            // without wrapping.
            double dr = p.r - q.r, dg = p.g - q.g, db = p.b - q.b, da = p.a - q.a;
            squared += dr * dr + dg * dg + db * db + (alpha ? da * da : 0.0);
        }
    }
    // Sixteen pixels a block with three or four channels each: 1,000 blocks make 48,000 samples
    // for BC1 and 64,000 for BC3.
    double samples = double(corpus.blocks.size()) * 16.0 * (alpha ? 4.0 : 3.0);
    double mse = squared / samples;
    // A mean squared error of 65.025 gives 10 * log10(65025 / 65.025) = 30 dB. An exact match
    // would divide by zero, so it is reported as 99.
    return mse > 0.0 ? 10.0 * std::log10(255.0 * 255.0 / mse) : 99.0;
}

// One iteration encodes the whole corpus into the same buffer. The PSNR is worked out once after
// the loop, from the last iteration's blocks, so decoding is never timed.
void Encode(benchmark::State& state, Codec codec, bool alpha)
{
    const Corpus& corpus = GetCorpus(alpha);
    if (corpus.blocks.empty()) {
        state.SkipWithError("no images (extremetuxracer-data, frozen-bubble-data and python3-pil are needed)");
        return;
    }
    const int blockBytes = alpha ? 16 : 8;
    const int32_t count = int32_t(corpus.blocks.size());
    std::vector<uint8_t> encoded(corpus.blocks.size() * size_t(blockBytes));
    for (auto _ : state) {
        if (codec == kOursParallel) {
            // Each block writes only its own slot of encoded, so the ranges can run at once
            // without locks.
            auto body = [&](int32_t begin, int32_t end, int32_t) {
                for (int32_t b = begin; b < end; b++)
                    EncodeOne(codec, alpha, corpus.blocks[size_t(b)], &encoded[size_t(b) * size_t(blockBytes)]);
            };
            ParallelFor::RunRange(ParallelFor::RangeBody::FromLambda(body), count, 64);
        } else {
            for (int32_t b = 0; b < count; b++)
                EncodeOne(codec, alpha, corpus.blocks[size_t(b)], &encoded[size_t(b) * size_t(blockBytes)]);
        }
        // Makes the compiler treat memory as read here, so the encoded blocks are really stored in
        // each iteration.
        benchmark::ClobberMemory();
    }
    // The items are pixels, 16 to a block. The library turns them into the items_per_second
    // counter that RatioReporter looks up.
    state.SetItemsProcessed(int64_t(state.iterations()) * count * 16);
    state.counters["PSNR"] = Psnr(codec, alpha, corpus, encoded, blockBytes);
}

struct Figure {
    double mpixels = 0.0;
    double psnr = 0.0;
};

// Prints the usual console lines while keeping each case's speed and PSNR by name. PrintRatios is
// called after the run, when the cases of both libraries are known.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            // Aggregate rows such as means, and runs that were skipped with an error, carry no
            // figures to keep.
            if (run.run_type != Run::RT_Iteration || run.iterations == 0 || run.error_occurred)
                continue;
            // With several repetitions of a case, the last one reported replaces the earlier ones.
            Figure& f = figures[run.benchmark_name()];
            auto rate = run.counters.find("items_per_second");
            auto psnr = run.counters.find("PSNR");
            if (rate != run.counters.end())
                f.mpixels = rate->second.value / 1e6;
            if (psnr != run.counters.end())
                f.psnr = psnr->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintRatios()
    {
        std::printf("\n%-6s %-16s %10s %8s   %s\n", "format", "encoder", "Mpixel/s", "PSNR dB",
                    "ours / peer: speed, PSNR (dB difference)");
        for (const char* format : { "BC1", "BC3" }) {
            const Figure* ours = Find(std::string(format) + "/Ours");
            for (const char* codec : { "Ours", "OursAllWorkers", "SquishRangeFit", "SquishClusterFit" }) {
                const Figure* f = Find(std::string(format) + "/" + codec);
                if (f == nullptr)
                    continue;
                std::printf("%-6s %-16s %10.3f %8.2f", format, codec, f->mpixels, f->psnr);
                // Only the squish rows get ratios, and they are set against the single-threaded
                // Ours, not the run on all workers. The speed test guards the division.
                if (ours != nullptr && std::strncmp(codec, "Squish", 6) == 0 && f->mpixels > 0.0)
                    std::printf("   %6.3f, %6.4f (%+.2f dB)", ours->mpixels / f->mpixels, ours->psnr / f->psnr,
                                ours->psnr - f->psnr);
                std::printf("\n");
            }
        }
    }

private:
    // The library may add a suffix to a registered name, as UseRealTime does with "/real_time". So
    // the name must equal the prefix or go on with a slash, which keeps "BC1/Ours" from matching
    // "BC1/OursAllWorkers". Null when the case did not run, for example when a filter left it out.
    const Figure* Find(const std::string& prefix) const
    {
        for (const auto& [name, figure] : figures)
            if (name == prefix || name.compare(0, prefix.size() + 1, prefix + "/") == 0)
                return &figure;
        return nullptr;
    }

    std::map<std::string, Figure> figures;
};

} // namespace

int main(int argc, char** argv)
{
    Core::Init(nullptr);
    // The workers must be running before the kOursParallel cases, and they are stopped only after
    // the last benchmark.
    GetJobSystem()->Start(0);
    struct Case { const char* name; Codec codec; };
    for (bool alpha : { false, true })
        for (const Case& c : { Case{ "Ours", kOurs }, Case{ "OursAllWorkers", kOursParallel },
                               Case{ "SquishRangeFit", kSquishRange }, Case{ "SquishClusterFit", kSquishCluster } }) {
            std::string name = std::string(alpha ? "BC3/" : "BC1/") + c.name;
            auto* b = benchmark::RegisterBenchmark(name.c_str(), Encode, c.codec, alpha)->Unit(benchmark::kMillisecond);
            // The work is spread over the job workers, so the rate is taken from elapsed time; the
            // main thread's CPU time would leave their share out.
            if (c.codec == kOursParallel)
                b->UseRealTime();
        }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // These calls load the images, ahead of the first benchmark.
    std::printf("images: %zu opaque (%zu blocks), %zu with alpha (%zu blocks)\n", GetCorpus(false).names.size(),
                GetCorpus(false).blocks.size(), GetCorpus(true).names.size(), GetCorpus(true).blocks.size());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    GetJobSystem()->Stop();
    Core::Shutdown();
    return 0;
}
