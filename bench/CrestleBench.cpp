// Crestle, the texture tool, run as the real program on real images beside
// libsquish (a small driver in this program) and ImageMagick's DDS writer
// (convert, run as a child process). Images: terrain textures and menu
// textures of Debian's extremetuxracer-data and backgrounds, panels and
// sprites of frozen-bubble-data, opaque ones and ones with soft alpha, read
// by our PNG reader; that bitmap is the source every result is judged
// against.
//
// Crestle chooses the block format (DXT1 for opaque images, DXT3 or DXT5
// for alpha); the peers then write that same format. ImageMagick writes no
// DXT3, so where Crestle chose DXT3 it writes DXT5. libsquish runs at its
// range-fit and cluster-fit settings with its default uniform colour
// weights, on R, G, B, A bytes made before its clock starts. Rows per image:
//   Crestle -f -m         one level, compression on every job worker
//   Crestle -f -m -c      one level, compression on one thread
//   Crestle -f            the whole mip chain, every job worker
//   squish ... 1 thread   one level, squish::CompressMasked block by block
//   squish ... OpenMP     one level, squish::CompressImage (libsquish's own
//                         OpenMP loop over all cores)
//   squish ... + mips     CompressImage on every level of the mip chain our
//                         texture writer builds (the reduction is timed too)
//   convert ...           ImageMagick, one level (dds:mipmaps=0), at its
//                         default fit and with dds:cluster-fit=true
//   convert + mips        ImageMagick's own mip chain, which it writes for
//                         power-of-two sizes only
//
// ImageMagick's cluster fit takes minutes per image, so by default it does
// not run: the argument "cluster" runs it once on the first image, "all" on
// every image.
//
// Columns: "wall s" is the wall time of a child process from spawn to exit,
// start-up, PNG reading and file writing included. "encode s" is the time
// inside the encoder: Crestle's own "took" line (mip chain, format choice,
// compression and the file write; for an image with alpha the format choice
// compresses the level twice more, as DXT3 and DXT5, to compare their
// errors) and, for libsquish, the compression calls (and the mip reduction)
// on pixels already in memory. Each figure is the best of kRuns runs.
//
// PSNR is over R, G and B of the full-size level (as Crestle's verbose line
// computes it), alpha PSNR over A alone. Every output is decoded by our own
// decoders: .tex files by TexImage, DDS files and libsquish's blocks by the
// block decoders. A note in brackets counts the DXT3 / DXT5 blocks whose
// colour half our decoder reads by the three-colour rule (colour 0 <=
// colour 1) where the usual four-colour rule reads other colours.
//
// The ratio columns divide our time by the peer's (below 1: Crestle is
// faster) and our PSNR by the peer's, with the difference in dB beside it:
// squish on one thread against Crestle -c, the other squish rows against
// Crestle's encode time, convert against Crestle's wall time. The summary
// takes the geometric mean of the time ratios and the mean PSNR over the
// images whose outputs hold the same number of levels.
#include "BenchFiles.h"
#include "Core/Base/ByteOrder.h"
#include "Core/Core.h"
#include "Core/IO/MemoryStream.h"
#include "Image/Bitmap.h"
#include "Image/BlockDecode.h"
#include "Image/ImageModule.h"
#include "Image/PngRead.h"
#include "Image/TexImage.h"
#include "bench/LoadAverage.h"

#include <fcntl.h>
#include <spawn.h>
#include <squish.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kRuns = 3;

const char* const kImages[] = {
    "/usr/share/games/etr/terrains/snowy_rock06.png",
    "/usr/share/games/etr/terrains/grass02.png",
    "/usr/share/games/etr/terrains/pebbles04.png",
    "/usr/share/games/etr/terrains/icy_pave04.png",
    "/usr/share/games/frozen-bubble/gfx/back_one_player.png",
    "/usr/share/games/frozen-bubble/gfx/backgrnd.png",
    "/usr/share/games/frozen-bubble/gfx/back_hiscores.png",
    "/usr/share/games/etr/textures/menu_title.png",
    "/usr/share/games/etr/textures/snow2.png",
    "/usr/share/games/etr/textures/splash_1.png",
    "/usr/share/games/etr/textures/menu_top_left.png",
    "/usr/share/games/frozen-bubble/gfx/back_paused.png",
    "/usr/share/games/frozen-bubble/gfx/left-rp1.png",
    "/usr/share/games/frozen-bubble/gfx/key_shortcuts.png",
};

enum Row {
    kCrestleOne,
    kCrestleOneThread,
    kCrestleChain,
    kSquishRangeOneThread,
    kSquishClusterOneThread,
    kSquishRange,
    kSquishCluster,
    kSquishRangeChain,
    kSquishClusterChain,
    kConvertRange,
    kConvertCluster,
    kConvertChain,
    kRowCount
};

// How a peer row is set against ours: which Crestle row, by which time.
enum Compare { kNone, kByEncode, kByWall };

struct RowInfo {
    const char* label;
    Row ours;
    Compare compare;
};

const RowInfo kRows[kRowCount] = {
    { "Crestle -f -m", kCrestleOne, kNone },
    { "Crestle -f -m -c", kCrestleOne, kNone },
    { "Crestle -f", kCrestleOne, kNone },
    { "squish range, 1 thread", kCrestleOneThread, kByEncode },
    { "squish cluster, 1 thread", kCrestleOneThread, kByEncode },
    { "squish range, OpenMP", kCrestleOne, kByEncode },
    { "squish cluster, OpenMP", kCrestleOne, kByEncode },
    { "squish range + mips", kCrestleChain, kByEncode },
    { "squish cluster + mips", kCrestleChain, kByEncode },
    { "convert", kCrestleOne, kByWall },
    { "convert cluster-fit", kCrestleOne, kByWall },
    { "convert + mips", kCrestleChain, kByWall },
};

struct Source {
    std::string path;
    std::string name;
    Image::Bitmap bitmap;
    bool hasAlpha = false;
    uint32_t format = kTexInvalid;  // Crestle's choice
};

struct Result {
    bool valid = false;
    int32_t levels = 0;
    double wall = 0.0;    // seconds; 0 for in-process rows
    double encode = 0.0;  // seconds; 0 when unknown
    double psnr = 0.0;
    double alphaPsnr = 0.0;
    // Colour halves of DXT3 / DXT5 blocks that our decoder reads as three
    // colours and black while the usual rule reads four colours.
    int64_t threeColourBlocks = 0;
    std::string note;
};

std::string g_folder;
// ImageMagick's cluster fit takes minutes per image (about two minutes on
// eight busy cores for the first 256 x 256 image): by default it does not
// run; "cluster" runs it once on the first image, "all" on every image, best
// of kRuns like the other rows.
enum ConvertCluster { kClusterNone, kClusterFirst, kClusterEvery };
ConvertCluster g_convertCluster = kClusterNone;

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string ReadText(const std::string& path)
{
    Bytes bytes;
    ReadFile(path, bytes);
    return std::string(bytes.begin(), bytes.end());
}

// Runs a program from its argument vector (no shell) with standard output
// in outPath (or thrown away when empty) and standard error in errPath.
// Returns the wall time in seconds from spawn to exit, or -1 when it could
// not start or did not exit with 0.
double Run(const std::vector<std::string>& arguments, const std::string& outPath, const std::string& errPath)
{
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.empty() ? "/dev/null" : outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    double start = Now();
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1.0;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1.0;
    double seconds = Now() - start;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1.0;
}

// The first line a failed child wrote to standard error.
std::string FirstLine(const std::string& path)
{
    std::string text = ReadText(path);
    size_t end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end);
}

// ---------------------------------------------------------------------------
// Decoding and judging

int32_t BlockBytes(uint32_t format)
{
    return format == kTexDxt1 || format == kTexDxt1a ? 8 : 16;
}

int64_t LevelBytes(uint32_t format, int32_t width, int32_t height)
{
    return int64_t((width + 3) / 4) * ((height + 3) / 4) * BlockBytes(format);
}

// Blocks row by row into a bitmap of the level's size (edge blocks cut).
void DecodeBlocks(uint32_t format, const uint8_t* data, int32_t width, int32_t height, Image::Bitmap& out)
{
    out.Allocate(width, height);
    int32_t blockBytes = BlockBytes(format);
    for (int32_t by = 0; by < height; by += 4)
        for (int32_t bx = 0; bx < width; bx += 4) {
            Image::Color pixels[16];
            if (format == kTexDxt5)
                Image::DecodeDxt5Block(data, pixels);
            else if (format == kTexDxt3)
                Image::DecodeDxt3Block(data, pixels);
            else
                Image::DecodeDxt1Block(data, pixels);
            data += blockBytes;
            for (int32_t i = 0; i < 16; i++) {
                int32_t x = bx + i % 4, y = by + i / 4;
                if (x < width && y < height)
                    out.Row(y)[x] = Image::ColorToPixel(pixels[i]);
            }
        }
}

int64_t CountThreeColourBlocks(uint32_t format, const uint8_t* data, int64_t bytes)
{
    if (format != kTexDxt3 && format != kTexDxt5)
        return 0;
    int64_t count = 0;
    for (int64_t at = 0; at + 16 <= bytes; at += 16) {
        uint16_t c0 = LoadU16(data + at + 8), c1 = LoadU16(data + at + 10);
        uint32_t indices = LoadU32(data + at + 12);
        bool usesThird = false, usesFourth = false;
        for (int32_t i = 0; i < 16; i++) {
            uint32_t index = indices >> (2 * i) & 3;
            usesThird |= index == 2;
            usesFourth |= index == 3;
        }
        if ((c0 < c1 && (usesThird || usesFourth)) || (c0 == c1 && usesFourth))
            count++;
    }
    return count;
}

double AlphaPsnr(const Image::Bitmap& a, const Image::Bitmap& b)
{
    double sum = 0.0;
    for (int32_t y = 0; y < a.height; y++)
        for (int32_t x = 0; x < a.width; x++) {
            double d = double(a.Row(y)[x] >> 24) - double(b.Row(y)[x] >> 24);
            sum += d * d;
        }
    double mse = sum / (double(a.width) * a.height);
    return mse > 0.0 ? 10.0 * std::log10(65025.0 / mse) : INFINITY;
}

void Judge(const Source& source, uint32_t format, const uint8_t* topLevel, int64_t topBytes,
           const Image::Bitmap& decoded, Result& r)
{
    if (decoded.width != source.bitmap.width || decoded.height != source.bitmap.height) {
        r.note = "decoded size differs";
        return;
    }
    r.psnr = source.bitmap.ComputePsnr(decoded, false);
    r.alphaPsnr = AlphaPsnr(source.bitmap, decoded);
    r.threeColourBlocks = CountThreeColourBlocks(format, topLevel, topBytes);
    r.valid = true;
}

// A .tex file: TexImage decodes the full-size level (stored last).
void JudgeTex(const Source& source, const std::string& path, Result& r)
{
    Bytes file;
    if (!ReadFile(path, file) || file.size() < 16) {
        r.note = "no output";
        return;
    }
    uint32_t format = LoadU32(&file[8]);
    r.levels = int32_t(LoadU32(&file[12]));
    int64_t topBytes = LevelBytes(format, source.bitmap.width, source.bitmap.height);
    MemoryStream stream(file.data(), int32_t(file.size()));
    TexImage texture;
    Image::Bitmap decoded;
    if (!texture.ReadToBitmap(&stream, decoded) || int64_t(file.size()) < 16 + topBytes) {
        r.note = "unreadable .tex";
        return;
    }
    Judge(source, format, file.data() + file.size() - topBytes, topBytes, decoded, r);
}

// A DDS file: the full-size level's blocks follow the 128-byte header.
void JudgeDds(const Source& source, const std::string& path, Result& r)
{
    Bytes file;
    if (!ReadFile(path, file) || file.size() < 128 || std::memcmp(file.data(), "DDS ", 4) != 0) {
        r.note = "no DDS output";
        return;
    }
    int32_t height = int32_t(LoadU32(&file[12]));
    int32_t width = int32_t(LoadU32(&file[16]));
    r.levels = std::max(1, int32_t(LoadU32(&file[28])));
    uint32_t format = kTexInvalid;
    if (std::memcmp(&file[84], "DXT1", 4) == 0)
        format = kTexDxt1;
    else if (std::memcmp(&file[84], "DXT3", 4) == 0)
        format = kTexDxt3;
    else if (std::memcmp(&file[84], "DXT5", 4) == 0)
        format = kTexDxt5;
    if (format == kTexInvalid || width != source.bitmap.width || height != source.bitmap.height ||
        int64_t(file.size()) < 128 + LevelBytes(format, width, height)) {
        r.note = "unexpected DDS";
        return;
    }
    if (format != source.format)
        r.note = std::string("wrote ") + TexImage::FormatName(format);
    Image::Bitmap decoded;
    DecodeBlocks(format, &file[128], width, height, decoded);
    Judge(source, format, &file[128], LevelBytes(format, width, height), decoded, r);
}

// ---------------------------------------------------------------------------
// Crestle

// Best wall time of kRuns plain runs, then kRuns verbose runs for the
// encode time, the chosen format and Crestle's own PSNR line.
Result MeasureCrestle(Source& source, const std::string& stem, const std::vector<std::string>& options)
{
    Result r;
    std::string out = g_folder + "/" + stem + ".tex";
    std::string err = g_folder + "/" + stem + ".err";
    std::string log = g_folder + "/" + stem + ".log";
    std::vector<std::string> arguments = { CRESTLE_PROGRAM, "-f" };
    arguments.insert(arguments.end(), options.begin(), options.end());
    std::vector<std::string> plain = arguments;
    plain.insert(plain.end(), { source.path, out });
    arguments.insert(arguments.end(), { "-v", source.path, out });
    r.wall = INFINITY;
    r.encode = INFINITY;
    double reported = 0.0;
    for (int run = 0; run < kRuns; run++) {
        double wall = Run(plain, "", err);
        if (wall < 0.0 || Run(arguments, log, err) < 0.0) {
            r.note = "Crestle failed: " + FirstLine(err);
            return r;
        }
        r.wall = std::fmin(r.wall, wall);
        std::string text = ReadText(log);
        const char* took = std::strstr(text.c_str(), "took ");
        const char* psnr = std::strstr(text.c_str(), "PSNR: ");
        double seconds = 0.0;
        if (took && std::sscanf(took, "took %lf sec", &seconds) == 1)
            r.encode = std::fmin(r.encode, seconds);
        if (psnr)
            std::sscanf(psnr, "PSNR: %lf dB", &reported);
    }
    Bytes header;
    if (ReadFile(out, header) && header.size() >= 16)
        source.format = LoadU32(&header[8]);
    JudgeTex(source, out, r);
    if (r.valid && std::fabs(reported - r.psnr) > 0.001) {
        char text[96];
        std::snprintf(text, sizeof text, "Crestle's own PSNR line says %.4f", reported);
        r.note = text;
    }
    return r;
}

// ---------------------------------------------------------------------------
// libsquish

int SquishFlags(uint32_t format, bool cluster)
{
    int flags = format == kTexDxt1 ? squish::kDxt1 : format == kTexDxt3 ? squish::kDxt3 : squish::kDxt5;
    return flags | (cluster ? squish::kColourClusterFit : squish::kColourRangeFit);
}

// Our pixels as the R, G, B, A bytes libsquish reads (its flag for B, G,
// R, A input is not honoured by CompressImage in this version).
Bytes RgbaBytes(const Image::Bitmap& bitmap)
{
    Bytes rgba(size_t(bitmap.width) * size_t(bitmap.height) * 4);
    uint8_t* p = rgba.data();
    for (int32_t y = 0; y < bitmap.height; y++)
        for (int32_t x = 0; x < bitmap.width; x++, p += 4) {
            Image::Color c = Image::PixelToColor(bitmap.Row(y)[x]);
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
            p[3] = c.a;
        }
    return rgba;
}

// Block by block on this thread; pixels past the edge are masked out, as
// CompressImage does.
void SquishOneThread(const Bytes& rgba, int32_t width, int32_t height, int flags, uint8_t* out)
{
    int32_t blockBytes = (flags & squish::kDxt1) ? 8 : 16;
    for (int32_t by = 0; by < height; by += 4)
        for (int32_t bx = 0; bx < width; bx += 4) {
            uint8_t block[64] = {};
            int mask = 0;
            for (int32_t i = 0; i < 16; i++) {
                int32_t x = bx + i % 4, y = by + i / 4;
                if (x >= width || y >= height)
                    continue;
                std::memcpy(block + i * 4, &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4], 4);
                mask |= 1 << i;
            }
            squish::CompressMasked(block, mask, out, flags);
            out += blockBytes;
        }
}

// floor(log2(max(width, height))) + 1 levels, as the texture writer counts.
int32_t CountLevels(int32_t width, int32_t height)
{
    int32_t n = 1;
    while (width > 1 || height > 1) {
        width = std::max(width / 2, 1);
        height = std::max(height / 2, 1);
        n++;
    }
    return n;
}

Result MeasureSquish(const Source& source, Row row)
{
    Result r;
    bool cluster = row == kSquishClusterOneThread || row == kSquishCluster || row == kSquishClusterChain;
    bool oneThread = row == kSquishRangeOneThread || row == kSquishClusterOneThread;
    bool chain = row == kSquishRangeChain || row == kSquishClusterChain;
    int flags = SquishFlags(source.format, cluster);
    const Image::Bitmap& full = source.bitmap;
    r.levels = chain ? CountLevels(full.width, full.height) : 1;
    Bytes top(size_t(LevelBytes(source.format, full.width, full.height)));
    Bytes lower;
    Bytes rgba = RgbaBytes(full);
    r.encode = INFINITY;
    for (int run = 0; run < kRuns; run++) {
        double start = Now();
        if (oneThread)
            SquishOneThread(rgba, full.width, full.height, flags, top.data());
        else
            squish::CompressImage(rgba.data(), full.width, full.height, top.data(), flags);
        // Each level is reduced from the one above, as in the texture writer.
        Image::Bitmap level, next;
        for (int32_t i = 1; i < r.levels; i++) {
            (i == 1 ? full : level).DownsampleTo(next, 1, 1.0f);
            level.Swap(next);
            lower.resize(size_t(LevelBytes(source.format, level.width, level.height)));
            Bytes levelRgba = RgbaBytes(level);
            squish::CompressImage(levelRgba.data(), level.width, level.height, lower.data(), flags);
        }
        r.encode = std::fmin(r.encode, Now() - start);
    }
    Image::Bitmap decoded;
    DecodeBlocks(source.format, top.data(), full.width, full.height, decoded);
    Judge(source, source.format, top.data(), int64_t(top.size()), decoded, r);
    return r;
}

// ---------------------------------------------------------------------------
// ImageMagick

#ifdef PEER_CONVERT
Result MeasureConvert(const Source& source, const std::string& stem, Row row)
{
    Result r;
    std::string out = g_folder + "/" + stem + ".dds";
    std::string err = g_folder + "/" + stem + ".err";
    std::vector<std::string> arguments = { PEER_CONVERT, source.path, "-define",
                                           source.format == kTexDxt1 ? "dds:compression=dxt1"
                                                                     : "dds:compression=dxt5" };
    if (row == kConvertCluster)
        arguments.insert(arguments.end(), { "-define", "dds:cluster-fit=true" });
    if (row != kConvertChain)
        arguments.insert(arguments.end(), { "-define", "dds:mipmaps=0" });
    arguments.push_back(out);
    r.wall = INFINITY;
    int runs = row == kConvertCluster && g_convertCluster != kClusterEvery ? 1 : kRuns;
    for (int run = 0; run < runs; run++) {
        double wall = Run(arguments, "", err);
        if (wall < 0.0) {
            r.note = "convert failed: " + FirstLine(err);
            return r;
        }
        r.wall = std::fmin(r.wall, wall);
    }
    JudgeDds(source, out, r);
    return r;
}
#endif

// ---------------------------------------------------------------------------
// Report

struct Summary {
    int32_t count = 0;
    double logTimeRatio = 0.0;
    int32_t psnrCount = 0;
    double psnr = 0.0;
    double oursPsnr = 0.0;
    double alphaPsnr = 0.0;
    double oursAlphaPsnr = 0.0;
    int32_t alphaCount = 0;
    double seconds = 0.0;  // the row's own time, summed
    int32_t secondsCount = 0;
};

double RowTime(const Result& r, Compare compare)
{
    return compare == kByWall ? r.wall : r.encode;
}

void PrintFigure(double value, const char* format, int width)
{
    if (value > 0.0 && std::isfinite(value))
        std::printf(format, width, value);
    else if (std::isinf(value) && value > 0.0)
        std::printf("%*s", width, "exact");
    else
        std::printf("%*s", width, "-");
}

void PrintRow(const Source& source, Row row, const Result* results)
{
    const Result& r = results[row];
    std::printf("  %-26s", kRows[row].label);
    if (!r.valid) {
        std::printf(" %s\n", r.note.empty() ? "not run" : r.note.c_str());
        return;
    }
    std::printf(" %6d", r.levels);
    PrintFigure(r.wall, " %*.4f", 9);
    PrintFigure(r.encode, " %*.4f", 9);
    PrintFigure(r.psnr, " %*.3f", 9);
    PrintFigure(source.hasAlpha ? r.alphaPsnr : 0.0, " %*.3f", 9);
    const Result& ours = results[kRows[row].ours];
    Compare compare = kRows[row].compare;
    if (compare != kNone && ours.valid) {
        double ratio = RowTime(ours, compare) / RowTime(r, compare);
        std::printf("   %-18s %6.3f", kRows[kRows[row].ours].label, ratio);
        if (std::isfinite(ours.psnr) && std::isfinite(r.psnr))
            std::printf(" %6.4f (%+.2f dB)", ours.psnr / r.psnr, ours.psnr - r.psnr);
        else
            std::printf(" %6s", "-");
        if (ours.levels != r.levels)
            std::printf(" levels differ");
    }
    if (r.threeColourBlocks > 0)
        std::printf(" [%lld blocks by the three-colour rule]", (long long)r.threeColourBlocks);
    if (!r.note.empty())
        std::printf(" [%s]", r.note.c_str());
    std::printf("\n");
}

void AddToSummary(const Source& source, Row row, const Result* results, Summary& s)
{
    const Result& r = results[row];
    if (!r.valid)
        return;
    Compare compare = kRows[row].compare;
    s.seconds += compare == kByWall ? r.wall : r.encode;
    s.secondsCount++;
    const Result& ours = results[kRows[row].ours];
    if (compare == kNone || !ours.valid || ours.levels != r.levels)
        return;
    s.count++;
    s.logTimeRatio += std::log(RowTime(ours, compare) / RowTime(r, compare));
    if (std::isfinite(r.psnr) && std::isfinite(ours.psnr)) {
        s.psnr += r.psnr;
        s.oursPsnr += ours.psnr;
        s.psnrCount++;
    }
    if (source.hasAlpha && std::isfinite(r.alphaPsnr) && std::isfinite(ours.alphaPsnr)) {
        s.alphaPsnr += r.alphaPsnr;
        s.oursAlphaPsnr += ours.alphaPsnr;
        s.alphaCount++;
    }
}

void PrintSummary(const Summary* summaries, const Summary* wallSums)
{
    std::printf("\nSummary. Time per image: mean encode seconds (wall seconds for convert, and in brackets "
                "for Crestle);\nratios ours / peer over the images with equal level counts: time (geometric "
                "mean), mean PSNR\nRGB and alpha of ours and the peer.\n");
    std::printf("  %-26s %17s  %-18s %3s %7s %9s %9s %8s %9s %9s %8s\n", "row", "s / image", "ours row", "n",
                "time", "RGB ours", "RGB peer", "diff", "A ours", "A peer", "diff");
    for (int32_t row = 0; row < kRowCount; row++) {
        const Summary& s = summaries[row];
        std::printf("  %-26s", kRows[row].label);
        if (s.secondsCount == 0) {
            std::printf(" not run\n");
            continue;
        }
        char seconds[48];
        if (row <= kCrestleChain)
            std::snprintf(seconds, sizeof seconds, "%.4f (%.4f)", s.seconds / s.secondsCount,
                          wallSums[row].seconds / wallSums[row].secondsCount);
        else
            std::snprintf(seconds, sizeof seconds, "%.4f", s.seconds / s.secondsCount);
        std::printf(" %17s", seconds);
        if (s.count == 0) {
            std::printf("\n");
            continue;
        }
        std::printf("  %-18s %3d %7.3f", kRows[kRows[row].ours].label, s.count, std::exp(s.logTimeRatio / s.count));
        if (s.psnrCount > 0)
            std::printf(" %9.3f %9.3f %+8.2f", s.oursPsnr / s.psnrCount, s.psnr / s.psnrCount,
                        (s.oursPsnr - s.psnr) / s.psnrCount);
        if (s.alphaCount > 0)
            std::printf(" %9.3f %9.3f %+8.2f", s.oursAlphaPsnr / s.alphaCount, s.alphaPsnr / s.alphaCount,
                        (s.oursAlphaPsnr - s.alphaPsnr) / s.alphaCount);
        std::printf("\n");
    }
}

bool LoadSource(const char* path, Source& source)
{
    Bytes file;
    if (!ReadFile(path, file))
        return false;
    MemoryStream stream(file.data(), int32_t(file.size()));
    if (!PngRead::Read(&stream, source.bitmap))
        return false;
    source.path = path;
    std::string p = path;
    size_t games = p.find("/games/");
    source.name = games == std::string::npos ? p : p.substr(games + 7);
    source.hasAlpha = source.bitmap.HasAlpha();
    return true;
}

const char* AlphaKind(const Source& source)
{
    if (!source.hasAlpha)
        return "opaque";
    return source.bitmap.IsAlphaBinary() ? "cut-out alpha" : "soft alpha";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "all") == 0)
        g_convertCluster = kClusterEvery;
    else if (argc > 1 && std::strcmp(argv[1], "cluster") == 0)
        g_convertCluster = kClusterFirst;
    PrintLoadAverage();
    Core::Init(nullptr);
    ImageInit();
    char pattern[] = "/tmp/crestlebench-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::printf("no temporary folder\n");
        return 1;
    }
    g_folder = pattern;
    std::printf("Crestle (%s) beside libsquish and ImageMagick's DDS writer (%s); %ld cores; best of %d "
                "runs.\n",
                CRESTLE_PROGRAM,
#ifdef PEER_CONVERT
                PEER_CONVERT,
#else
                "not found",
#endif
                sysconf(_SC_NPROCESSORS_ONLN), kRuns);
    std::printf("wall s: child process from spawn to exit, start-up and file reading and writing included; "
                "encode s: time inside the encoder.\n");

    Summary summaries[kRowCount];
    Summary wallSums[kRowCount];
    int32_t index = 0;
    for (const char* path : kImages) {
        Source source;
        if (!LoadSource(path, source)) {
            std::printf("\n(skipped %s: not readable; extremetuxracer-data and frozen-bubble-data are needed)\n",
                        path);
            continue;
        }
        std::string stem = "image" + std::to_string(index++);
        Result results[kRowCount];
        results[kCrestleOne] = MeasureCrestle(source, stem + "-m", { "-m" });
        results[kCrestleOneThread] = MeasureCrestle(source, stem + "-mc", { "-m", "-c" });
        results[kCrestleChain] = MeasureCrestle(source, stem + "-chain", {});
        if (source.format != kTexDxt1 && source.format != kTexDxt3 && source.format != kTexDxt5) {
            std::printf("\n%s: Crestle wrote no DXT texture (%s)\n", source.name.c_str(),
                        results[kCrestleOne].note.c_str());
            continue;
        }
        for (Row row : { kSquishRangeOneThread, kSquishClusterOneThread, kSquishRange, kSquishCluster,
                         kSquishRangeChain, kSquishClusterChain })
            results[row] = MeasureSquish(source, row);
#ifdef PEER_CONVERT
        results[kConvertRange] = MeasureConvert(source, stem + "-convert", kConvertRange);
        if (g_convertCluster == kClusterEvery || (g_convertCluster == kClusterFirst && index == 1))
            results[kConvertCluster] = MeasureConvert(source, stem + "-convert-cluster", kConvertCluster);
        else
            results[kConvertCluster].note = "not run (minutes per image; \"CrestleBench cluster\" runs it)";
        results[kConvertChain] = MeasureConvert(source, stem + "-convert-chain", kConvertChain);
#endif

        std::printf("\n%s: %d x %d, %s; Crestle chose %s\n", source.name.c_str(), source.bitmap.width,
                    source.bitmap.height, AlphaKind(source), TexImage::FormatName(source.format));
        std::printf("  %-26s %6s %9s %9s %9s %9s   %-18s %6s %s\n", "row", "levels", "wall s", "encode s",
                    "PSNR dB", "alpha dB", "ours row", "time", "PSNR ours / peer (diff)");
        for (int32_t row = 0; row < kRowCount; row++) {
            PrintRow(source, Row(row), results);
            AddToSummary(source, Row(row), results, summaries[row]);
            if (row <= kCrestleChain && results[row].valid) {
                wallSums[row].seconds += results[row].wall;
                wallSums[row].secondsCount++;
            }
        }
    }
    PrintSummary(summaries, wallSums);
    std::filesystem::remove_all(g_folder);
    ImageShutdown();
    Core::Shutdown();
    PrintLoadAverage();
    return 0;
}
