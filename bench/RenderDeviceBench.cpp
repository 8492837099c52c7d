// The render device on Mesa (under xvfb-run when there is no X server).
//
// Compressed levels: DXT1, DXT5 and BC5 blocks that our encoder made from a
// real photograph (data/textures/rock01.png, tiled to 1024 x 1024). Our CPU
// unpack decodes them on one thread and across all job workers; then the
// whole path of a driver without the family (unpack, upload of 8-bit
// texels, one draw into an RGBA target) runs beside Mesa taking the blocks
// as they are (compressed upload, the same draw). Mpixel/s, and the ratios.
//
// GL calls per frame: a scripted scene of 10,000 state changes and 1,000
// draws issued through the device, whose cache skips calls that change
// nothing, beside the same scene issued straight to OpenGL without
// filtering. Calls are counted by swapping every entry of the function
// table for a counting shim; frame times are measured as well. With
// "--trace-scene=cache N" or "--trace-scene=raw N" the program only draws N
// frames of the scene, for counting calls with apitrace from outside.
#include "Core/Config/CVar.h"
#include "Core/Core.h"
#include "Core/IO/File.h"
#include "Core/Threads/JobSystem.h"
#include "Image/Bitmap.h"
#include "Image/BlockEncode.h"
#include "Image/PngRead.h"
#include "Render/BlockUnpack.h"
#include "Render/BlendMode.h"
#include "Render/BufferGLES20.h"
#include "Render/OpenGLWrapper.h"
#include "Render/RenderDeviceGLES20.h"
#include "Render/ShaderGLES20.h"
#include "Render/TextureFormat.h"
#include "Render/TextureGLES20.h"
#include "bench/BenchMain.h"
#include "bench/GlBenchWindow.h"
#include "bench/XvfbRelaunch.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <unistd.h>
#include <vector>

extern IntCVar cv_r_assume_dxt;
extern IntCVar cv_r_assume_rgtc;

namespace {

// Has to be a multiple of 4, since Level cuts the image into 4 x 4 blocks: 1024 gives 256 block
// rows and 256 blocks in a row.
constexpr int32_t kLevelSize = 1024;

// The function table with every entry counting its calls.
namespace Counting {

int64_t g_calls;
// The untouched entries, saved by Start. The shims call through this copy; through g_gl they would
// call themselves.
GlFunctionTable g_real;

template<auto Member, class Function>
struct Shim;

// The member pointer is a template argument, so each table entry gets a function of its own with
// the exact signature, and no lookup is needed at run time to know which entry was called.
template<auto Member, class R, class... Args>
struct Shim<Member, R(APIENTRYP)(Args...)> {
    static R APIENTRY Call(Args... args)
    {
        g_calls++;
        return (g_real.*Member)(args...);
    }
};

// Replaces one entry by its shim. An entry that is null stays null, so that code testing for an
// optional function still finds it absent.
template<auto Member>
void Install()
{
    if (!(g_gl.*Member))
        return;
    using Function = std::remove_reference_t<decltype(g_gl.*Member)>;
    g_gl.*Member = &Shim<Member, Function>::Call;
}

// Saves the table before the shims go in and sets the count to zero. A second Start without a Stop
// would save the shims as the real entries, and they would then call themselves without end.
void Start()
{
    g_real = g_gl;
    g_calls = 0;
#define GL_BENCH_INSTALL(type, name) Install<&GlFunctionTable::name>();
    GL_REQUIRED_FUNCTIONS(GL_BENCH_INSTALL)
    GL_OPTIONAL_FUNCTIONS(GL_BENCH_INSTALL)
#undef GL_BENCH_INSTALL
}

void Stop()
{
    g_gl = g_real;
}

} // namespace Counting

// The window and context the device draws through.
GlBenchWindow g_setup;
// Owned here and replaced by DeviceAssuming. It has to go before the window closes, because
// deleting GL objects needs the context; main resets it first.
std::unique_ptr<RenderDeviceGLES20> g_device;
Image::Bitmap g_image;
// Encoded blocks by format, filled by Level. A std::map keeps references to its values valid when
// another format is added, so the returned references may be held.
std::map<int32_t, std::vector<uint8_t>> g_levels;

// Fills g_image, which Level reads, with copies of the photograph. The loop at the end replaces
// alpha by green: 0xFF336699 becomes 0x66336699.
bool LoadImage()
{
    RefPtr<File> file =
        new File(String::StringFromCStr(SOURCE_DIR "/data/textures/rock01.png"), kFileRead, kShareAll);
    Image::Bitmap tile;
    if (!PngRead::Read(file.Get(), tile) || tile.width < 1)
        return false;
    g_image = Image::Bitmap(kLevelSize, kLevelSize);
    for (int32_t y = 0; y < kLevelSize; y += tile.height)
        for (int32_t x = 0; x < kLevelSize; x += tile.width)
            g_image.Blit(tile, x, y, 0, 0, -1, -1);
    // Alpha from the green channel, so DXT5 alpha blocks carry detail.
    for (int32_t y = 0; y < kLevelSize; y++)
        for (int32_t x = 0; x < kLevelSize; x++)
            g_image.Row(y)[x] = (g_image.Row(y)[x] & 0xFFFFFFu) | ((g_image.Row(y)[x] & 0xFF00u) << 16);
    return true;
}

// Encodes on the first request and returns the stored blocks afterwards. g_image must be loaded
// before; main calls this for the three formats at registration, which keeps the encoding out of
// the measured time.
const std::vector<uint8_t>& Level(int32_t format)
{
    std::vector<uint8_t>& blocks = g_levels[format];
    if (!blocks.empty())
        return blocks;
    int32_t blockBytes = GetBlockBytes(format);
    for (int32_t by = 0; by < kLevelSize / 4; by++) {
        for (int32_t bx = 0; bx < kLevelSize / 4; bx++) {
            // The block's pixels row by row: i = 6 is column 2 of row 1, so the block at bx 3, by
            // 5 reads it at x = 14, y = 21.
            Image::Color pixels[16];
            for (int32_t i = 0; i < 16; i++)
                pixels[i] = g_image.GetPixel(bx * 4 + i % 4, by * 4 + i / 4, false);
            uint8_t block[16];
            if (format == kFormatDxt1)
                Image::EncodeDxt1Block(block, pixels, 0);
            else if (format == kFormatDxt5)
                Image::EncodeDxt5Block(block, pixels, 0);
            else
                Image::EncodeBc5Block(block, pixels);
            blocks.insert(blocks.end(), block, block + blockBytes);
        }
    }
    return blocks;
}

// Part of the benchmark names, and PrintRatios builds the same names from it to find the figures.
// Any format besides the two DXT ones comes out as BC5.
const char* FormatName(int32_t format)
{
    return format == kFormatDxt1 ? "DXT1" : format == kFormatDxt5 ? "DXT5" : "BC5";
}

// Decodes block rows 0 up to 256, the whole level, in one call. The output holds 4 bytes a texel
// and is allocated before the timing.
void UnpackOneWorker(benchmark::State& state, int32_t format)
{
    const std::vector<uint8_t>& blocks = Level(format);
    std::vector<uint8_t> texels(size_t(kLevelSize) * kLevelSize * 4);
    for (auto _ : state)
        UnpackBlockRows(format, blocks.data(), kLevelSize, kLevelSize, 0, kLevelSize / 4, texels.data());
    state.SetItemsProcessed(int64_t(state.iterations()) * kLevelSize * kLevelSize);
}

// The same work shared among the job workers. It is registered with real time, since the processor
// time of the calling thread would miss what the workers do.
void UnpackAllWorkers(benchmark::State& state, int32_t format)
{
    const std::vector<uint8_t>& blocks = Level(format);
    std::vector<uint8_t> texels(size_t(kLevelSize) * kLevelSize * 4);
    for (auto _ : state)
        UnpackBlocks(format, blocks.data(), kLevelSize, kLevelSize, texels.data());
    state.SetItemsProcessed(int64_t(state.iterations()) * kLevelSize * kLevelSize);
}

// A device that takes (assume 1) or decodes (assume -1) the compressed
// families; made again only when the choice changes.
RenderDeviceGLES20* DeviceAssuming(int32_t assume)
{
    static int32_t current = 0;
    // The old device goes before the new one is made, so there are never two on the context, and
    // the variables are set first so that the new one starts with them. Resources of the old
    // device must be deleted before a switch, and pointers returned earlier are then invalid.
    if (!g_device || current != assume) {
        g_device.reset();
        cv_r_assume_dxt.value = assume;
        cv_r_assume_rgtc.value = assume;
        g_device = std::make_unique<RenderDeviceGLES20>();
        current = assume;
    }
    return g_device.get();
}

// A program that samples one texture over a full-viewport strip.
struct TexturedQuad {
    // Both are owned without a destructor: Release deletes them, or the caller takes the pointers
    // over, as MakeSceneResources does.
    RenderProgram* program = nullptr;
    RenderVertexBuffer* buffer = nullptr;

    bool Make(RenderDevice* device)
    {
        static const char kVertex[] = "attribute vec2 pos;\nvarying vec2 t;\n"
                                      "void main() { t = pos * 0.5 + 0.5; gl_Position = vec4(pos, 0.0, 1.0); }\n";
        static const char kFragment[] = "varying vec2 t;\nuniform sampler2D image;\n"
                                        "void main() { gl_FragColor = texture2D(image, t); }\n";
        String vertex = OpenGLWrapper::AdaptVertexShader(String::StringFromCStr(kVertex));
        String fragment = OpenGLWrapper::AdaptFragmentShader(String::StringFromCStr(kFragment));
        program = device->CreateProgram();
        if (!RenderProgram::Build(program, device, vertex.CStr(), fragment.CStr()))
            return false;
        VertexLayout layout(8);
        layout.Set(String::StringFromCStr("pos"), VertexAttribute{ kVertexFloat, 2, 0 });
        buffer = device->CreateVertexBuffer(4, kUsageStatic, layout);
        const float corners[8] = { -1, -1, -1, 1, 1, -1, 1, 1 };
        return device->SetVertexBufferData(corners, 0, 4);
    }
    void Release()
    {
        delete buffer;
        delete program;
    }
};

// Uploads the level and draws it once into the back buffer, waiting for
// the result: what a driver without the family costs against one with it.
void UploadAndDraw(benchmark::State& state, int32_t format, int32_t assume)
{
    RenderDeviceGLES20* device = DeviceAssuming(assume);
    const std::vector<uint8_t>& blocks = Level(format);
    device->CreateBackBuffer(kLevelSize, kLevelSize, false);
    device->BindFrameBuffer(nullptr);
    device->SetViewport(Image::Rect{ 0, 0, kLevelSize, kLevelSize });
    TexturedQuad quad;
    if (!quad.Make(device)) {
        state.SkipWithError("program");
        return;
    }
    for (auto _ : state) {
        // Created and deleted in each iteration, so that the measured path includes making the
        // texture's storage and no upload lands in an existing one.
        RenderTexture* texture = device->CreateTexture(kTexture2D, kLevelSize, kLevelSize, format, 1);
        device->SetTextureFilter(false, 0);
        device->SetCompressedTextureData(0, int32_t(blocks.size()), blocks.data(), -1);
        device->SetProgram(quad.program);
        device->BindVertexBuffer(quad.buffer);
        device->DrawArrays(kPrimitiveTriangleStrip, 0, 4);
        device->Finish(true);
        delete texture;
    }
    quad.Release();
    state.SetItemsProcessed(int64_t(state.iterations()) * kLevelSize * kLevelSize);
}

// One scripted operation of the state-change scene.
struct SceneOp {
    uint8_t kind;  // 0 blend mode, 1 depth test, 2 depth write, 3 cull, 4 texture, 5 program, 6 draw
    // From 0 to 2. Depth test, depth write and program use the lowest bit, so 0 and 2 mean the
    // same there.
    uint8_t value;
};

// Gives the same 11,000 operations in each call, because the seed is fixed; both variants of the
// scene thus do equal work.
std::vector<SceneOp> MakeScene()
{
    std::vector<SceneOp> ops;
    uint32_t seed = 2024;
    auto next = [&seed]() {
        // Unsigned overflow wraps, as the generator needs. The upper half is used since the low
        // bits of such a generator repeat after short periods.
        seed = seed * 1664525u + 1013904223u;
        return seed >> 16;
    };
    int32_t changes = 0, draws = 0;
    // Ten changes come first, then draw 1, then changes 11 to 20 and draw 2; the list ends with
    // draw 1000 after change 10,000.
    while (changes < 10000 || draws < 1000) {
        // Ten state changes per draw; values repeat often, as real frames do.
        if (changes < 10000 && (draws >= 1000 || changes < (draws + 1) * 10)) {
            ops.push_back(SceneOp{ uint8_t(next() % 6), uint8_t(next() % 3) });
            changes++;
        } else {
            ops.push_back(SceneOp{ 6, 0 });
            draws++;
        }
    }
    return ops;
}

// Filled by MakeSceneResources and deleted by ReleaseScene.
struct SceneResources {
    RenderProgram* programs[2] = {};
    RenderTexture* textures[3] = {};
    RenderVertexBuffer* buffer = nullptr;
};

// The buffer is bound once because no operation changes it. Vertex attributes are not set here:
// the buffer was created with its layout.
void RunSceneThroughDevice(RenderDeviceGLES20* device, const std::vector<SceneOp>& ops, const SceneResources& r)
{
    device->BindVertexBuffer(r.buffer);
    for (const SceneOp& op : ops) {
        switch (op.kind) {
        case 0: device->SetBlendMode(op.value); break;
        case 1: device->SetDepthTest(op.value & 1); break;
        case 2: device->SetDepthWrite(op.value & 1); break;
        case 3: device->SetCullMode(op.value); break;
        case 4: device->BindTexture(kTexture2D, 0, r.textures[op.value]); break;
        case 5: device->SetProgram(r.programs[op.value & 1]); break;
        default: device->DrawArrays(kPrimitiveTriangleStrip, 0, 4); break;
        }
    }
}

// The same scene with every operation sent to OpenGL as it comes.
void RunSceneUnfiltered(const std::vector<SceneOp>& ops, const SceneResources& r)
{
    g_gl.glBindBuffer(GL_ARRAY_BUFFER, static_cast<VertexBufferGLES20*>(r.buffer)->name);
    GLuint program = 0;
    for (const SceneOp& op : ops) {
        switch (op.kind) {
        case 0: {
            const BlendPair* pair = GetBlendMode(op.value);
            if (pair->source == 0) {
                g_gl.glDisable(GL_BLEND);
            } else {
                g_gl.glEnable(GL_BLEND);
                g_gl.glBlendFuncSeparate(BlendFactorToGl(pair->source), BlendFactorToGl(pair->destination),
                                         BlendFactorToGl(pair->source), BlendFactorToGl(pair->destination));
            }
            break;
        }
        case 1: (op.value & 1) ? g_gl.glEnable(GL_DEPTH_TEST) : g_gl.glDisable(GL_DEPTH_TEST); break;
        case 2: g_gl.glDepthMask(op.value & 1); break;
        case 3:
            // 0 culls nothing, 1 the front and 2 the back faces. The meaning must agree with
            // SetCullMode, or the two variants would draw different scenes.
            if (op.value == 0) {
                g_gl.glDisable(GL_CULL_FACE);
            } else {
                g_gl.glEnable(GL_CULL_FACE);
                g_gl.glCullFace(op.value == 1 ? GL_FRONT : GL_BACK);
            }
            break;
        case 4:
            g_gl.glActiveTexture(GL_TEXTURE0);
            g_gl.glBindTexture(GL_TEXTURE_2D, static_cast<TextureGLES20*>(r.textures[op.value])->name);
            break;
        case 5:
            program = static_cast<ProgramGLES20*>(r.programs[op.value & 1])->name;
            g_gl.glUseProgram(program);
            break;
        default: {
            // Nothing is remembered between draws: the location is asked for and the attribute set
            // again, so a draw costs 4 calls and 1000 draws cost 4000.
            GLint location = g_gl.glGetAttribLocation(program, "pos");
            g_gl.glVertexAttribPointer(GLuint(location), 2, GL_FLOAT, GL_FALSE, 8, nullptr);
            g_gl.glEnableVertexAttribArray(GLuint(location));
            g_gl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
            break;
        }
        }
    }
}

// Both programs are built from the same source but are separate GL objects, so switching between
// them is a real change. One vertex buffer serves both, and the second is deleted.
bool MakeSceneResources(RenderDeviceGLES20* device, SceneResources& r)
{
    for (int32_t i = 0; i < 2; i++) {
        TexturedQuad quad;
        if (!quad.Make(device))
            return false;
        r.programs[i] = quad.program;
        if (i == 0)
            r.buffer = quad.buffer;
        else
            delete quad.buffer;
    }
    for (int32_t i = 0; i < 3; i++) {
        r.textures[i] = device->CreateTexture(kTexture2D, 4, 4, kFormatRgba, 1);
        device->SetTextureData(0, Image::Bitmap(4, 4), -1);
    }
    return true;
}

RenderDeviceGLES20* PrepareScene(SceneResources& r, std::vector<SceneOp>& ops)
{
    RenderDeviceGLES20* device = DeviceAssuming(1);
    device->CreateBackBuffer(64, 64, false);
    device->BindFrameBuffer(nullptr);
    device->SetViewport(Image::Rect{ 0, 0, 64, 64 });
    if (!MakeSceneResources(device, r))
        return nullptr;
    ops = MakeScene();
    // One frame first, so that Mesa has compiled every state combination.
    RunSceneThroughDevice(device, ops, r);
    g_gl.glFinish();
    device->ResetStateCache();
    return device;
}

// One frame of the scene; the unfiltered frame leaves the device's cache
// forgetting what it did to OpenGL.
void SceneFrame(RenderDeviceGLES20* device, const std::vector<SceneOp>& ops, const SceneResources& r, bool filtered)
{
    if (filtered)
        RunSceneThroughDevice(device, ops, r);
    else
        RunSceneUnfiltered(ops, r);
    // Called through g_gl, so it adds one to the count of a frame of either kind, and it makes the
    // frame time include the drawing.
    g_gl.glFinish();
    if (!filtered)
        device->ResetStateCache();
}

void ReleaseScene(RenderDeviceGLES20* device, SceneResources& r)
{
    // Unbinds first, so that the device does not keep pointing at objects deleted below.
    device->SetProgram(nullptr);
    device->BindVertexBuffer(nullptr);
    for (RenderTexture* texture : r.textures)
        delete texture;
    for (RenderProgram* program : r.programs)
        delete program;
    delete r.buffer;
}

void Scene(benchmark::State& state, bool filtered)
{
    SceneResources r;
    std::vector<SceneOp> ops;
    RenderDeviceGLES20* device = PrepareScene(r, ops);
    if (!device) {
        state.SkipWithError("resources");
        return;
    }
    int64_t frames = 0, calls = 0;
    for (auto _ : state) {
        // Counting starts and stops inside the timed loop for both variants, so the cost of
        // copying the table and of the shims falls on both; it weighs more on the variant with
        // more calls.
        Counting::Start();
        SceneFrame(device, ops, r, filtered);
        Counting::Stop();
        calls += Counting::g_calls;
        frames++;
    }
    state.counters["gl_calls_per_frame"] = double(calls) / double(frames ? frames : 1);
    ReleaseScene(device, r);
}

// "--trace-scene=cache N" or "--trace-scene=raw N": only N frames of the
// scene, for counting the calls with a tracer outside the program.
bool TraceScene(const char* mode, int32_t frames)
{
    SceneResources r;
    std::vector<SceneOp> ops;
    // The warm-up frame drawn here shows up in an outside trace too. Taking the difference of two
    // traces removes it: calls for 20 frames less those for 10, divided by 10, give one frame.
    RenderDeviceGLES20* device = PrepareScene(r, ops);
    if (!device)
        return false;
    bool filtered = std::strcmp(mode, "cache") == 0;
    for (int32_t i = 0; i < frames; i++)
        SceneFrame(device, ops, r, filtered);
    ReleaseScene(device, r);
    return true;
}

// Medians of one benchmark; a figure stays 0 when the benchmark did not report it.
struct Figure {
    double mpixels = 0.0;
    double calls = 0.0;
    double milliseconds = 0.0;
};

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median" || run.error_occurred)
                continue;
            Figure& f = figures[run.run_name.function_name];
            auto rate = run.counters.find("items_per_second");
            auto calls = run.counters.find("gl_calls_per_frame");
            if (rate != run.counters.end())
                f.mpixels = rate->second.value / 1e6;
            if (calls != run.counters.end())
                f.calls = calls->second.value;
            // In the unit the benchmark was registered with, so the scenes have to keep
            // kMillisecond for this name to be true.
            f.milliseconds = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The lookups rebuild the names registered in main, and a name that did not run yields zeros.
    // Ratios with a zero divisor print 0. With 200 for one worker and 1000 for N, the N / 1 column
    // shows 5.00.
    void PrintRatios()
    {
        std::printf("\n%-6s %12s %12s %14s %14s %10s %10s\n", "format", "1 worker", "N workers", "unpack+upload",
                    "Mesa decode", "N / 1", "ours/Mesa");
        for (int32_t format : { int32_t(kFormatDxt1), int32_t(kFormatDxt5), int32_t(kFormatBc5) }) {
            std::string name = FormatName(format);
            double one = figures["Unpack/" + name + "/OneWorker"].mpixels;
            double all = figures["Unpack/" + name + "/AllWorkers"].mpixels;
            double ours = figures["UploadDraw/" + name + "/CpuUnpack"].mpixels;
            double mesa = figures["UploadDraw/" + name + "/MesaDecode"].mpixels;
            std::printf("%-6s %12.1f %12.1f %14.1f %14.1f %10.2f %10.2f\n", name.c_str(), one, all, ours, mesa,
                        one > 0 ? all / one : 0.0, mesa > 0 ? ours / mesa : 0.0);
        }
        const Figure& cached = figures["Scene/DeviceCache"];
        const Figure& raw = figures["Scene/Unfiltered"];
        std::printf("\nscene of 10000 state changes and 1000 draws: GL calls per frame %.0f through the device, %.0f "
                    "unfiltered (ratio %.3f); frame %.3f ms against %.3f ms (ratio %.3f)\n",
                    cached.calls, raw.calls, raw.calls > 0 ? cached.calls / raw.calls : 0.0, cached.milliseconds,
                    raw.milliseconds, raw.milliseconds > 0 ? cached.milliseconds / raw.milliseconds : 0.0);
    }

private:
    std::map<std::string, Figure> figures;
};

} // namespace

int main(int argc, char** argv)
{
    RunUnderXvfbWhenHeadless(argc, argv);
    DropXvfbMarker(argc, argv);
    Core::Init(nullptr);
    GetJobSystem()->Start(0);
    if (!g_setup.Open() || !LoadImage()) {
        std::fprintf(stderr, "RenderDeviceBench: needs an X server with OpenGL (run under xvfb-run -a)\n");
        return 1;
    }
    // 14 is the length of "--trace-scene=", and the text behind it is the mode. A count that is
    // not a number becomes 0 frames.
    if (argc == 3 && std::strncmp(argv[1], "--trace-scene=", 14) == 0) {
        bool traced = TraceScene(argv[1] + 14, std::atoi(argv[2]));
        g_device.reset();
        g_setup.Close();
        GetJobSystem()->Stop();
        Core::Shutdown();
        return traced ? 0 : 1;
    }
    std::printf("job workers: %d\n", GetJobSystem()->GetNumWorkers());
    for (int32_t format : { int32_t(kFormatDxt1), int32_t(kFormatDxt5), int32_t(kFormatBc5) }) {
        std::string name = FormatName(format);
        Level(format);
        benchmark::RegisterBenchmark(("Unpack/" + name + "/OneWorker").c_str(), UnpackOneWorker, format)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Unpack/" + name + "/AllWorkers").c_str(), UnpackAllWorkers, format)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        // -1 makes the device unpack on the CPU and 1, below, makes it hand the blocks to Mesa.
        // Real time covers work done on other threads.
        benchmark::RegisterBenchmark(("UploadDraw/" + name + "/CpuUnpack").c_str(), UploadAndDraw, format, -1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("UploadDraw/" + name + "/MesaDecode").c_str(), UploadAndDraw, format, 1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark("Scene/DeviceCache", Scene, true)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("Scene/Unfiltered", Scene, false)->Unit(benchmark::kMillisecond)->UseRealTime();
    RatioReporter reporter;
    if (!RunPairedBenchmarks(argc, argv, 3, "0.2", reporter))
        return 1;
    reporter.PrintRatios();
    benchmark::Shutdown();
    // The device goes while its context is still open, then the window, the workers and Core, the
    // reverse of the start.
    g_device.reset();
    g_setup.Close();
    GetJobSystem()->Stop();
    Core::Shutdown();
    return 0;
}
