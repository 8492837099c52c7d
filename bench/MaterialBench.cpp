// Materials benchmark: parsing 5,000 generated materials in 100 files; the
// shader pairs 200 materials over 10 define lists compile; and 64 generated
// 1024 x 1024 PNG textures loaded with mipmaps through the background loads
// onto Mesa until every upload finished (wall clock and main-thread CPU
// time), beside libpng's simplified reader plus a box-filter mip chain on
// one thread in the same run. Prints medians, ratios and the load average.
// The test helpers come before Xlib, whose macros clash with names there.
#include "tests/engine/resources/MaterialTestSupport.h"

#include "Core/Core.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Threads/JobSystem.h"
#include "Image/PngWrite.h"
#include "Render/OpenGLWrapper.h"
#include "Render/RenderDeviceGLES20.h"
#include "bench/XvfbRelaunch.h"
#include "engine/resources/MaterialCache.h"
#include "tests/Render/Linux/GlTestWindow.h"

#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Engine;

namespace {

// kFiles times kPerFile gives the 5,000 materials. kRounds is odd so that Median returns a real
// middle value; the images are loaded kRounds times by each side.
constexpr int32_t kFiles = 100;
constexpr int32_t kPerFile = 50;
constexpr int32_t kImages = 64;
constexpr int32_t kImageSize = 1024;
constexpr int32_t kRounds = 5;

// A folder under /tmp for the generated files, removed at the end.
struct TempFolder {
    // mkdtemp rewrites the X characters in place, so the pattern has to be a writable array and
    // not a pointer to a literal. If it fails, path stays empty.
    TempFolder()
    {
        char pattern[] = "/tmp/MaterialBench.XXXXXX";
        if (mkdtemp(pattern))
            path = pattern;
    }
    // The empty check keeps a failed creation from reaching remove_all. Pass this struct by
    // reference: a copy would hold the same path, and its destructor would delete the folder while
    // the original still uses it.
    ~TempFolder()
    {
        if (!path.empty())
            std::filesystem::remove_all(path);
    }
    std::string Path(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

// Seconds on the monotonic clock, so a change of system time cannot distort an interval. Only
// differences between two calls mean anything.
double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// CPU seconds used by the calling thread alone: work on other threads and time spent asleep are
// not counted. Both readings of an interval must come from the same thread.
double ThreadCpu()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Takes the vector by value, so the caller's order survives the sort. Index size / 2 is the middle
// for odd counts (index 2 of 5, index 3 of 7) and the upper of the two middle values for even
// ones. The vector must not be empty.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Builds the texts in memory, so parsing is timed without disk reads. File and entry number
// together keep names unique across files: f = 3, i = 17 gives material m_3_17 with define USE_7
// and texture t_3_17.png.
std::vector<std::string> MaterialFiles()
{
    std::vector<std::string> files;
    for (int32_t f = 0; f < kFiles; f++) {
        std::string text;
        for (int32_t i = 0; i < kPerFile; i++) {
            std::string id = std::to_string(f) + "_" + std::to_string(i);
            text += "material m_" + id + " {\n    vertex \"plain.vert\"\n    fragment \"plain.frag\"\n";
            text += "    define USE_" + std::to_string(i % 10) + "\n    unit 0 \"t_" + id + ".png\"\n";
            text += "    unit 1 = detail \"*lightmap0\"\n    variable tint\n    constant scale { 1 2 3 4 }\n";
            text += "    time wave 1.5 2\n    depthfunc lequal\n    nocull\n    emissive 1 0.5 0.25 2\n}\n";
        }
        files.push_back(text);
    }
    return files;
}

// Each round parses into a new cache, so no round finds materials left by an earlier one. The time
// covers building the names and streams as well as ParseFile.
double ParseRound(const std::vector<std::string>& files, int32_t* count)
{
    MaterialCache cache;
    double start = Now();
    for (size_t f = 0; f < files.size(); f++) {
        MemoryStream stream(files[f].data(), int32_t(files[f].size()));
        cache.ParseFile(String::StringFromCStr(("materials/m" + std::to_string(f) + ".mat").c_str()), &stream);
    }
    // The clock is read before the count and before the cache is destroyed, which keeps teardown
    // out of the result.
    double seconds = Now() - start;
    *count = cache.materials.Count();
    return seconds;
}

// Shaders that always compile, counted.
class CountedShader : public RenderShader {
public:
    // The counter belongs to the CountingDevice that creates the shader, so Compile must not run
    // after that device is gone.
    CountedShader(int32_t kind, int32_t* compiles) : RenderShader(kind), compiles(compiles) {}
    bool SetSource(const char*, const char*) override { return true; }
    bool Compile() override
    {
        (*compiles)++;
        return true;
    }
    int32_t* compiles;
};

// Stands in for a real device, so this count needs no OpenGL context. Every shader it creates adds
// to the one compiles field; programs are counted on creation.
class CountingDevice : public RecordingDevice {
public:
    RenderShader* CreateShader(int32_t kind) override { return new CountedShader(kind, &compiles); }
    RenderProgram* CreateProgram() override
    {
        programs++;
        return new FakeProgram("program");
    }
    int32_t compiles = 0;
    int32_t programs = 0;
};

// 200 materials over 10 define lists: the shaders and programs each list
// compiles once.
void CountShaderPairs(int32_t* compiles, int32_t* programs)
{
    TempFolder folder;
    std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::create_directories(folder.Path("shaders"));
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before anything reads it.
    std::ofstream(folder.Path("shaders/plain.vert")) << "void main() {}\n";
    std::ofstream(folder.Path("shaders/plain.frag")) << "void main() {}\n";
    // The materials name their shaders without a folder path, so the working directory moves to
    // the one that holds shaders/. It is restored before the TempFolder destructor removes that
    // directory.
    std::filesystem::current_path(folder.path);
    MaterialCache cache;
    CountingDevice device;
    std::string text;
    for (int32_t i = 0; i < 200; i++)
        text += "material s" + std::to_string(i) + " { vertex \"plain.vert\" fragment \"plain.frag\" define SET_" +
                std::to_string(i % 10) + " define COMMON }\n";
    MemoryStream stream(text.data(), int32_t(text.size()));
    cache.ParseFile(String::StringFromCStr("materials/s.mat"), &stream);
    // With i % 10, each define list is shared by 20 materials (SET_3 by 3, 13, ... 193). The loop
    // asks for 200 programs, so a count of 10 shows that equal lists share one.
    for (int32_t i = 0; i < cache.materials.Count(); i++) {
        Material* material = cache.materials.ValueAt(i).Get();
        cache.BuildProgram(&device, material, 0, material->defines);
    }
    *compiles = device.compiles;
    *programs = device.programs;
    // Locals are destroyed in reverse order, device before cache, so the cache is cleared here
    // while the device still exists.
    cache.Clear();
    std::filesystem::current_path(previous);
}

// A textured 1024 x 1024 image: smooth colour fields with noise, so it
// compresses like a photograph more than like a flat fill.
void WriteImages(const TempFolder& folder)
{
    std::filesystem::create_directories(folder.Path("textures"));
    // The fixed seed makes every run write the same pixels. It carries on from image to image, so
    // the noise differs between them.
    uint32_t seed = 12345;
    for (int32_t n = 0; n < kImages; n++) {
        Image::Bitmap bitmap(kImageSize, kImageSize);
        for (int32_t y = 0; y < kImageSize; y++)
            for (int32_t x = 0; x < kImageSize; x++) {
                seed = seed * 1664525u + 1013904223u;
                // The top four bits, so noise runs from 0 to 15.
                uint32_t noise = seed >> 28;
                uint32_t r = ((x + n * 16) >> 2 & 255) ^ noise, g = ((y * 3) >> 3 & 255) + noise,
                         b = (((x + y) >> 3) & 255) ^ (noise << 1);
                // Red sits in the lowest byte and alpha is opaque. For n = 1, x = 100, y = 80 and
                // noise 5: r = 29 ^ 5 = 24, g = 30 + 5 = 35, b = 22 ^ 10 = 28, giving 0xFF1C2318.
                // Green plus noise can pass 255, and the mask keeps that carry out of blue.
                bitmap.Row(y)[x] = 0xFF000000u | (b & 255) << 16 | (g & 255) << 8 | (r & 255);
            }
        MemoryStream stream;
        PngWrite writer(6);
        writer.Write(&stream, bitmap, -1);
        std::ofstream out(folder.Path("textures/img" + std::to_string(n) + ".png"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(stream.GetData()), stream.DataSize());
    }
}

struct LoadTimes {
    double wall = 0;
    double mainThread = 0;
};

// Every image through LoadAsync; the main thread runs the upload tasks
// until the last load finished.
LoadTimes LoadThroughMaterials(RenderDevice* device, MaterialTaskQueue& queue)
{
    // A new cache each round makes every round load the images again. The texture pointers
    // collected below are used only until cache.Clear().
    MaterialCache cache;
    std::vector<MatTexture*> textures;
    for (int32_t n = 0; n < kImages; n++)
        textures.push_back(
            cache.textures.FindOrCreate(String::StringFromCStr(("img" + std::to_string(n) + ".png").c_str())));
    LoadTimes times;
    double start = Now();
    double cpuStart = ThreadCpu();
    for (MatTexture* texture : textures)
        texture->LoadAsync(device, false);
    // Uploads run on this thread inside Drain, so the loop has to keep calling it or the loads
    // would never finish. Draining before the check lets uploads just completed count in the same
    // pass.
    for (;;) {
        MaterialTaskQueue::Drain(&queue);
        bool pending = false;
        for (MatTexture* texture : textures)
            pending = pending || texture->HasPendingUpload();
        if (!pending)
            break;
        // Sleeping keeps the wait out of the main-thread CPU figure, at the price of a little
        // extra wall time per pass.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Called before the clocks are read, so its time counts towards both figures; clearing the
    // cache comes after and does not.
    device->Finish(true);
    times.wall = Now() - start;
    times.mainThread = ThreadCpu() - cpuStart;
    cache.Clear();
    return times;
}

// libpng's simplified reader and a plain 2 x 2 box filter down to 1 x 1.
double LoadThroughLibpng(const TempFolder& folder, uint64_t* checksum)
{
    double start = Now();
    for (int32_t n = 0; n < kImages; n++) {
        // libpng requires the structure to be zeroed and its version set before the first call.
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        std::string path = folder.Path("textures/img" + std::to_string(n) + ".png");
        if (!png_image_begin_read_from_file(&image, path.c_str()))
            continue;
        // Must be set before PNG_IMAGE_SIZE, which depends on it: four bytes per pixel make
        // 4,194,304 bytes for a 1024 x 1024 image.
        image.format = PNG_FORMAT_RGBA;
        std::vector<uint8_t> level(PNG_IMAGE_SIZE(image));
        png_image_finish_read(&image, nullptr, level.data(), 0, nullptr);
        int32_t width = int32_t(image.width), height = int32_t(image.height);
        png_image_free(&image);
        // Runs until both sides are 1, ten passes from 1024. The max keeps a side that reaches 1
        // first from becoming 0.
        while (width > 1 || height > 1) {
            int32_t w = std::max(width / 2, 1), h = std::max(height / 2, 1);
            std::vector<uint8_t> next(size_t(w) * h * 4);
            for (int32_t y = 0; y < h; y++)
                for (int32_t x = 0; x < w; x++)
                    for (int32_t c = 0; c < 4; c++) {
                        // Clamping to the last column and row repeats the edge pixel when a side
                        // is already 1, so the filter never reads outside the level.
                        int32_t x0 = std::min(2 * x, width - 1), x1 = std::min(2 * x + 1, width - 1);
                        int32_t y0 = std::min(2 * y, height - 1), y1 = std::min(2 * y + 1, height - 1);
                        int32_t sum = level[(size_t(y0) * width + x0) * 4 + c] + level[(size_t(y0) * width + x1) * 4 + c] +
                                      level[(size_t(y1) * width + x0) * 4 + c] + level[(size_t(y1) * width + x1) * 4 + c];
                        // Adding 2 rounds to nearest: 1 + 2 + 2 + 2 = 7 gives 9 / 4 = 2, where
                        // plain division gives 1. The largest sum, 1020, still yields 255.
                        next[(size_t(y) * w + x) * 4 + c] = uint8_t((sum + 2) / 4);
                    }
            level.swap(next);
            width = w;
            height = h;
        }
        *checksum += level[0];
    }
    return Now() - start;
}

} // namespace

int main(int argc, char** argv)
{
    RunUnderXvfbWhenHeadless(argc, argv);
    DropXvfbMarker(argc, argv);
    Core::Init(nullptr);
    // The first argument sets the number of workers, 4 without one; atoi turns text that is not a
    // number into 0.
    int32_t workers = argc > 1 ? std::atoi(argv[1]) : 4;
    GetJobSystem()->Start(workers);

    std::vector<std::string> files = MaterialFiles();
    std::vector<double> parse;
    int32_t parsed = 0;
    for (int32_t round = 0; round < 7; round++)
        parse.push_back(ParseRound(files, &parsed));
    int32_t compiles = 0, programs = 0;
    CountShaderPairs(&compiles, &programs);

    GlTestWindow gl;
    gl.window.display = XOpenDisplay(nullptr);
    if (!gl.window.display) {
        std::fprintf(stderr, "MaterialBench: needs an X server with OpenGL (run under xvfb-run -a)\n");
        return 1;
    }
    OpenGLWrapper::Init();
    if (!gl.Open(kWindowNoDepth)) {
        std::fprintf(stderr, "MaterialBench: no OpenGL context\n");
        return 1;
    }
    // Created only once gl.Open has succeeded, because the device needs a current OpenGL context.
    auto device = std::make_unique<RenderDeviceGLES20>();
    TempFolder folder;
    WriteImages(folder);
    std::filesystem::path previous = std::filesystem::current_path();
    // The material textures are loaded by relative names, so the folder has to be the working
    // directory during the rounds. The libpng side builds full paths and does not depend on it.
    std::filesystem::current_path(folder.path);
    MaterialTaskQueue queue;
    std::vector<double> oursWall, oursMain, peer;
    // Collects the first byte of each final 1 x 1 level. Printing it at the end makes the libpng
    // results used, so the compiler cannot drop that work.
    uint64_t checksum = 0;
    // Rounds alternate, so both see the same machine load.
    for (int32_t round = 0; round < kRounds; round++) {
        LoadTimes ours = LoadThroughMaterials(device.get(), queue);
        oursWall.push_back(ours.wall);
        oursMain.push_back(ours.mainThread);
        peer.push_back(LoadThroughLibpng(folder, &checksum));
    }
    std::filesystem::current_path(previous);

    // The zeros are what gets printed if getloadavg cannot supply the values.
    double loads[3] = {0, 0, 0};
    getloadavg(loads, 3);
    std::printf("materials: %d workers, medians of %d rounds (parse: 7)\n", GetJobSystem()->GetNumWorkers(), kRounds);
    std::printf("%-52s %10.2f ms   (goal under 20 ms)\n",
                ("parse " + std::to_string(parsed) + " materials in " + std::to_string(kFiles) + " files").c_str(),
                Median(parse) * 1e3);
    std::printf("%-52s %10d      (shaders compiled %d, goal 10 pairs)\n", "200 materials over 10 define lists: programs",
                programs, compiles);
    std::printf("%-52s %10.1f ms\n", "64 PNGs 1024x1024 with mips, LoadAsync to Mesa: wall", Median(oursWall) * 1e3);
    std::printf("%-52s %10.1f ms\n", "  main thread CPU", Median(oursMain) * 1e3);
    std::printf("%-52s %10.1f ms\n", "libpng simplified read + box mips, one thread", Median(peer) * 1e3);
    // Above 1 means the material path is faster: 800 ms against 400 ms prints 2.00. With 80 ms of
    // main-thread CPU in those 400 ms, the second figure is 0.20.
    std::printf("libpng / ours (wall): %.2f (goal 2)   main thread / wall: %.2f (goal under 0.25)\n",
                Median(peer) / Median(oursWall), Median(oursMain) / Median(oursWall));
    std::printf("load average: %.2f %.2f %.2f   (checksum %llu)\n", loads[0], loads[1], loads[2],
                (unsigned long long)checksum);

    // Teardown reverses the setup: the device goes while its context is still open, then the
    // window, the OpenGL wrapper, the job system and the core.
    device.reset();
    gl.Close();
    OpenGLWrapper::Shutdown();
    GetJobSystem()->Stop();
    Core::Shutdown();
    return 0;
}
