// Text and GUI drawing on Mesa (under xvfb-run when there is no X server).
//
// One GUI-like frame: 200 groups, each a clip rectangle, 25 coloured and
// textured quads and one line of 10 glyphs (5,000 quads, 200 clip changes,
// 2,000 glyphs). Ours records it into a command buffer (quads through
// DrawQuad, text through Font::DrawText) and replays it onto the render
// device; Dear ImGui builds the same quads and text into its draw lists and
// draws them with its OpenGL 3 back end, on the same llvmpipe context. CPU
// time of building alone and of building plus drawing, and draw calls per
// frame.
//
// Glyph rate: 100 lines of 40 glyphs of DejaVu Sans at 16 pixels per round
// through Font::DrawText (recorded and replayed), Font::DrawImmediate (one
// draw call per glyph) and FTGL's texture font, each round finished with
// glFinish.
#include "Core/Core.h"
#include "Core/IO/File.h"
#include "Image/Font.h"
#include "Image/FontBuilder.h"
#include "Image/FontPageSet.h"
#include "Image/TrueTypeFont.h"
#include "Render/CommandBuffer.h"
#include "Render/OpenGLWrapper.h"
#include "Render/RenderDeviceGLES20.h"
#include "Render/TextureFormat.h"
#include "Render/TextureGLES20.h"
#include "bench/BenchMain.h"
#include "bench/TextDrawPeers.h"
#include "bench/XvfbRelaunch.h"
#include "tests/Render/Linux/GlTestWindow.h"
#include "Render/Font.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

using TextDrawPeers::SceneGroup;
using TextDrawPeers::SceneQuad;

// The panel grid fits inside this window: the last clip rectangle starts at 19 * 51 = 969 and 9 *
// 76 = 684 and ends at 1017 by 756.
constexpr int32_t kWidth = 1024, kHeight = 768;
constexpr int32_t kPixelSize = 16;
constexpr int32_t kLines = 100;
// An array and not a pointer, so sizeof gives 41 with the terminator and the glyph rates use
// sizeof - 1 = 40. It has no spaces, so each character puts ink on the screen.
constexpr char kLine[] = "TheQuickBrownFoxJumpsOverTheLazyDog01234"; // 40 glyphs
constexpr char kFontPath[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Positions arrive in pixels with y pointing down. With viewSize 1024 x 768, (0, 0) lands on clip
// position (-1, 1) and (1024, 768) on (1, -1).
const char kQuadVertex[] = "attribute vec3 pos;\nattribute vec4 color;\nattribute vec2 uv;\n"
                           "varying vec4 c;\nvarying vec2 t;\nuniform vec2 viewSize;\n"
                           "void main() { c = color; t = uv;\n"
                           "  gl_Position = vec4(pos.x * 2.0 / viewSize.x - 1.0, 1.0 - pos.y * 2.0 / viewSize.y,"
                           " 0.0, 1.0); }\n";
const char kQuadFragment[] = "#ifdef GL_ES\nprecision highp float;\n#endif\n"
                             "uniform sampler2D tex;\nvarying vec4 c;\nvarying vec2 t;\n"
                             "void main() { gl_FragColor = c * texture2D(tex, t); }\n";

// Everything our side draws with. The font is initialised with the address of glyphs and with the
// device, so both have to stay in place while it is in use; main takes the members down by hand in
// a fixed order.
struct Setup {
    GlTestWindow gl;
    std::unique_ptr<RenderDeviceGLES20> device;
    Image::Font glyphs;
    RefPtr<Font> font;
    RefPtr<RenderProgram> quadProgram;
    RefPtr<RenderTexture> skin;
    CommandBuffer cb;
    SceneGroup groups[TextDrawPeers::kGroups];
};
// Benchmark functions receive only their State, so they reach the resources through this pointer.
// main sets it before registering them and deletes the object at the end.
Setup* g_setup;

bool OpenContext(Setup& s)
{
    // A null name makes Xlib use the DISPLAY variable; without a reachable server the result is
    // null and main stops with its message.
    s.gl.window.display = XOpenDisplay(nullptr);
    if (!s.gl.window.display)
        return false;
    OpenGLWrapper::Init();
    return s.gl.Open(kWindowNoDepth);
}

bool BuildGlyphs(Image::Font& glyphs)
{
    RefPtr<File> file = new File(String::StringFromCStr(kFontPath), kFileRead, kShareAll);
    TrueTypeFont source;
    if (!source.Load(*file))
        return false;
    FontBuilder builder(&source);
    FontPageSet pages(512, 512, 1, 0, false);
    // Both benchmark strings hold only letters and digits, which lie within the printable ASCII
    // bounds 32 and 126 given here. Other characters in the strings would need a wider range.
    return Image::Font::BuildFromTrueType(builder, 0, glyphs, 32, 126, kPixelSize, pages, 1.0f, 0.0f);
}

// Needs the context from OpenContext to be current. The first step that fails returns false, and
// main then ends the program without drawing.
bool MakeResources(Setup& s)
{
    s.device = std::make_unique<RenderDeviceGLES20>();
    if (!s.device->CreateBackBuffer(kWidth, kHeight, false))
        return false;
    s.device->BindFrameBuffer(nullptr);
    s.device->SetViewport(Image::Rect{ 0, 0, kWidth, kHeight });
    Image::Bitmap skin(64, 64);
    // Each channel is a coordinate times 4, at most 63 * 4 = 252, so none spills into the next
    // byte. Texel x = 63, y = 0 becomes 0xFFFC00FC.
    for (int32_t y = 0; y < 64; y++)
        for (int32_t x = 0; x < 64; x++)
            skin.Row(y)[x] = 0xFF000000u | uint32_t(x * 4) << 16 | uint32_t(y * 4) << 8 | uint32_t((x ^ y) * 4);
    s.skin = s.device->CreateTexture(kTexture2D, 64, 64, kFormatRgba, 1);
    // Neither call names a texture, so both rely on the skin just created being the device's
    // current one. Creating or binding another texture in between would send the filter and pixels
    // elsewhere.
    if (!s.skin || !s.device->SetTextureFilter(true, 1) || !s.device->SetTextureData(0, skin, -1))
        return false;
    String vertex = OpenGLWrapper::AdaptVertexShader(String::StringFromCStr(kQuadVertex));
    String fragment = OpenGLWrapper::AdaptFragmentShader(String::StringFromCStr(kQuadFragment));
    s.quadProgram = s.device->CreateProgram();
    if (!s.quadProgram ||
        !RenderProgram::Build(s.quadProgram.Get(), s.device.get(), vertex.CStr(), fragment.CStr()))
        return false;
    if (!BuildGlyphs(s.glyphs))
        return false;
    s.font = new Font();
    if (!s.font->Init(&s.glyphs, s.device.get(), 0))
        return false;
    // The same pixel mapping as the quad shader, with the translation in the last group of four: x
    // becomes 2x / 1024 - 1 and y becomes 1 - 2y / 768, so (512, 384) is the centre (0, 0). Text
    // and quads can then share one set of coordinates.
    s.font->SetTransform(Geom::Mat4{
        { { 2.0f / kWidth, 0, 0, 0 }, { 0, -2.0f / kHeight, 0, 0 }, { 0, 0, 1, 0 }, { -1, 1, 0, 1 } } });
    s.font->SetColorRGBA8(0xFFFFFFFFu);
    s.cb.SetDevice(s.device.get(), false);
    return true;
}

// 20 x 10 panels of 51 x 76 pixels; quads spill over the panel edges so
// the clip rectangles cut them.
void MakeScene(SceneGroup* groups)
{
    for (int32_t g = 0; g < TextDrawPeers::kGroups; g++) {
        SceneGroup& group = groups[g];
        // Group 21 is column 1, row 1 and starts at (51, 76). The clip area is 48 x 72, which
        // leaves gaps of 3 and 4 pixels between panels.
        group.clipX = (g % 20) * 51;
        group.clipY = (g / 20) * 76;
        group.clipWidth = 48;
        group.clipHeight = 72;
        for (int32_t i = 0; i < TextDrawPeers::kQuadsPerGroup; i++) {
            SceneQuad& q = group.quads[i];
            // Five columns 11 pixels apart with quads 12 wide, so neighbours overlap by one pixel.
            // The first column begins 4 pixels left of the clip edge and the last ends at clipX +
            // 52, 4 pixels past the right edge; the bottom row ends exactly on the clip bottom, 14
            // + 48 + 10 = 72.
            q.x = group.clipX - 4 + (i % 5) * 11;
            q.y = group.clipY + 14 + (i / 5) * 12;
            q.width = 12;
            q.height = 10;
            // Red in the low byte, then green, a fixed blue of 0x80 and full alpha. Group 1, quad
            // 2 gives 37 + 22 = 0x3B and 106 = 0x6A, so 0xFF806A3B.
            q.color = 0xFF000000u | uint32_t(g * 37 + i * 11) % 256 | (uint32_t(i * 53) % 256) << 8 | 0x800000u;
            // The skin is cut into 4 x 4 tiles of a quarter each. Quad 7 takes u from 0.75 to 1
            // and v from 0.25 to 0.5; the fifth row wraps back to the first row of tiles.
            q.u0 = float(i % 4) / 4;
            q.v0 = float(i / 5 % 4) / 4;
            q.u1 = q.u0 + 0.25f;
            q.v1 = q.v0 + 0.25f;
        }
        group.textX = float(group.clipX + 1);
        group.textY = float(group.clipY + 1);
    }
}

// Leaves the frame open: the caller decides when EndFrame runs, which lets one benchmark time
// recording without the replay.
void RecordFrame(Setup& s)
{
    CommandBuffer& cb = s.cb;
    cb.BeginFrame(false);
    for (const SceneGroup& group : s.groups) {
        cb.SetClipRect(Image::Rect{ group.clipX, group.clipY, group.clipWidth, group.clipHeight });
        // Program, uniform, texture and modes are set again for each group, so no group relies on
        // the state that the text of the one before left behind.
        cb.SetProgram(s.quadProgram.Get());
        cb.SetUniformVec2("viewSize", Geom::Vec2{ float(kWidth), float(kHeight) });
        cb.SetTexture(kTexture2D, 0, s.skin.Get());
        cb.SetBlendMode(1);
        cb.SetDepthTest(0);
        for (const SceneQuad& q : group.quads)
            cb.DrawQuad(q.x, q.y, q.width, q.height, q.color, Geom::Vec2{ q.u0, q.v0 }, Geom::Vec2{ q.u1, q.v1 });
        // Recorded after the quads so that the label lies on top of them, still inside the group's
        // clip rectangle.
        s.font->DrawText(&cb, TextDrawPeers::kGroupText, Geom::Vec2{ group.textX, group.textY }, Geom::Vec2{ 1, 1 });
    }
}

void FrameOursRecord(benchmark::State& state)
{
    for (auto _ : state)
        RecordFrame(*g_setup);
    // Ends only the last recording, after the timed loop, so the measured time holds no replay and
    // the next benchmark starts with a closed frame and idle GL.
    g_setup->cb.EndFrame(false);
    g_gl.glFinish();
}

void FrameOursRecordReplay(benchmark::State& state)
{
    RenderDeviceGLES20* device = g_setup->device.get();
    int64_t frames = 0, draws = 0;
    for (auto _ : state) {
        // Cleared for each frame, so the count read after EndFrame belongs to this frame alone and
        // can be added to the total.
        device->ResetStatistics();
        RecordFrame(*g_setup);
        g_setup->cb.EndFrame(false);
        // Inside the timed loop on purpose: GL may queue work, and without the wait a frame's
        // drawing could be charged to a later one or to none.
        g_gl.glFinish();
        DeviceStatistics stats;
        device->GetStatistics(stats);
        draws += stats.drawCalls;
        frames++;
    }
    state.counters["draws_per_frame"] = double(draws) / double(frames ? frames : 1);
}

void FrameImGuiBuild(benchmark::State& state)
{
    for (auto _ : state)
        TextDrawPeers::ImGuiBuildFrame(g_setup->groups, TextDrawPeers::kGroups);
}

void FrameImGuiBuildRender(benchmark::State& state)
{
    int64_t frames = 0, draws = 0;
    for (auto _ : state) {
        // ImGui draws past our device, whose statistics would miss it, so its own command count
        // stands in for the draw calls.
        draws += TextDrawPeers::ImGuiBuildFrame(g_setup->groups, TextDrawPeers::kGroups);
        TextDrawPeers::ImGuiRenderFrame();
        g_gl.glFinish();
        frames++;
    }
    // ImGui has changed GL state without the device knowing. Dropping the cached state keeps the
    // next benchmark from skipping a call it needs.
    g_setup->device->ResetStateCache();
    state.counters["draws_per_frame"] = double(draws) / double(frames ? frames : 1);
}

void GlyphsDrawText(benchmark::State& state)
{
    Setup& s = *g_setup;
    for (auto _ : state) {
        s.cb.BeginFrame(false);
        // Lines are 7 pixels apart, less than the glyph size, so they overlap; the hundredth
        // starts at 4 + 99 * 7 = 697 and is still within the window height.
        for (int32_t i = 0; i < kLines; i++)
            s.font->DrawText(&s.cb, kLine, Geom::Vec2{ 4, float(4 + i * 7) }, Geom::Vec2{ 1, 1 });
        s.cb.EndFrame(false);
        g_gl.glFinish();
    }
    // 4,000 glyphs per iteration. The library turns this total into the items_per_second counter
    // that RatioReporter reads; the 64-bit casts keep long runs from overflowing.
    state.SetItemsProcessed(int64_t(state.iterations()) * kLines * (int64_t(sizeof kLine) - 1));
}

void GlyphsDrawImmediate(benchmark::State& state)
{
    Setup& s = *g_setup;
    StringView line = StringView::StringViewChars(kLine, -1);
    for (auto _ : state) {
        // Goes straight to the device, so there is no frame to begin or end around the lines.
        for (int32_t i = 0; i < kLines; i++)
            s.font->DrawImmediate(s.device.get(), line, Geom::Vec2{ 4, float(4 + i * 7) }, Geom::Vec2{ 1, 1 });
        g_gl.glFinish();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kLines * (int64_t(sizeof kLine) - 1));
}

void GlyphsFtgl(benchmark::State& state)
{
    // FTGL draws with the fixed-function pipeline: no program, no buffers.
    g_setup->device->SetProgram(nullptr);
    g_setup->device->BindVertexBuffer(nullptr);
    g_setup->device->BindIndexBuffer(nullptr);
    // Work left over from an earlier benchmark finishes here and not inside the first timed round.
    g_gl.glFinish();
    for (auto _ : state) {
        // FTGL's projection has y pointing up, so the lines run down from 768 - 20 = 748 to 55,
        // with the same spacing as ours.
        for (int32_t i = 0; i < kLines; i++)
            TextDrawPeers::FtglDraw(kLine, 4, float(kHeight - 20 - i * 7));
        g_gl.glFinish();
    }
    g_setup->device->ResetStateCache();
    state.SetItemsProcessed(int64_t(state.iterations()) * kLines * (int64_t(sizeof kLine) - 1));
}

// Every path once before timing: Mesa compiles shader and state variants,
// the rings get their buffers and FTGL renders its glyph cache.
void WarmUp(Setup& s)
{
    // Starting ImGui and FTGL issued GL calls after the device had set up its state, so its cache
    // can't be relied on before the first frame.
    s.device->ResetStateCache();
    for (int32_t round = 0; round < 2; round++) {
        RecordFrame(s);
        s.cb.EndFrame(false);
        TextDrawPeers::ImGuiBuildFrame(s.groups, TextDrawPeers::kGroups);
        TextDrawPeers::ImGuiRenderFrame();
        s.device->ResetStateCache();
        s.cb.BeginFrame(false);
        s.font->DrawText(&s.cb, kLine, Geom::Vec2{ 4, 4 }, Geom::Vec2{ 1, 1 });
        s.cb.EndFrame(false);
        s.font->DrawImmediate(s.device.get(), StringView::StringViewChars(kLine, -1), Geom::Vec2{ 4, 4 },
                              Geom::Vec2{ 1, 1 });
        // FTGL's fixed-function drawing needs program and buffers unbound, as in GlyphsFtgl; the
        // reset after it lets the next round bind them afresh.
        s.device->SetProgram(nullptr);
        s.device->BindVertexBuffer(nullptr);
        s.device->BindIndexBuffer(nullptr);
        TextDrawPeers::FtglDraw(kLine, 4, 20);
        s.device->ResetStateCache();
        g_gl.glFinish();
    }
}

// The times are milliseconds only because each benchmark is registered with that unit. Zero stands
// for a benchmark that did not run, for example when filtered out.
struct Figure {
    double cpuMs = 0.0, realMs = 0.0, draws = 0.0, glyphsPerSecond = 0.0;
};

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            // Only the median over repetitions is kept. A single repetition produces no
            // aggregates, and the figures then stay zero.
            if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median" || run.error_occurred)
                continue;
            // The function name is the registered name without suffixes such as /real_time, so
            // PrintRatios can look it up with the plain string.
            Figure& f = figures[run.run_name.function_name];
            f.cpuMs = run.GetAdjustedCPUTime();
            f.realMs = run.GetAdjustedRealTime();
            auto draws = run.counters.find("draws_per_frame");
            auto rate = run.counters.find("items_per_second");
            if (draws != run.counters.end())
                f.draws = draws->second.value;
            if (rate != run.counters.end())
                f.glyphsPerSecond = rate->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintRatios()
    {
        // Looking up a missing name inserts a zero Figure, which the divisions below guard
        // against. std::map keeps earlier references valid through such inserts.
        const Figure& record = figures["Frame/Ours/Record"];
        const Figure& ours = figures["Frame/Ours/RecordReplay"];
        const Figure& build = figures["Frame/ImGui/Build"];
        const Figure& imgui = figures["Frame/ImGui/BuildRender"];
        std::printf("\nGUI-like frame (5000 quads, 200 clip changes, 2000 glyphs), CPU ms per frame:\n");
        // These are ratios of times, so below 1 means ours is faster: 0.5 ms against 1 ms prints
        // 0.50. The glyph ratios further down compare rates, where above 1 is faster.
        std::printf("  record %.3f (ImGui build %.3f, ratio %.2f)\n", record.cpuMs, build.cpuMs,
                    build.cpuMs > 0 ? record.cpuMs / build.cpuMs : 0.0);
        std::printf("  record + replay %.3f (ImGui build + render %.3f, ratio %.2f)\n", ours.cpuMs, imgui.cpuMs,
                    imgui.cpuMs > 0 ? ours.cpuMs / imgui.cpuMs : 0.0);
        std::printf("  draw calls per frame %.0f (ImGui %.0f)\n", ours.draws, imgui.draws);
        const Figure& text = figures["Glyphs/DrawText"];
        const Figure& immediate = figures["Glyphs/DrawImmediate"];
        const Figure& ftgl = figures["Glyphs/FTGL"];
        std::printf("\nglyphs per second (DejaVu Sans %d px): DrawText %.0f, DrawImmediate %.0f, FTGL %.0f; "
                    "DrawText/FTGL %.2f, DrawImmediate/FTGL %.2f\n",
                    kPixelSize, text.glyphsPerSecond, immediate.glyphsPerSecond, ftgl.glyphsPerSecond,
                    ftgl.glyphsPerSecond > 0 ? text.glyphsPerSecond / ftgl.glyphsPerSecond : 0.0,
                    ftgl.glyphsPerSecond > 0 ? immediate.glyphsPerSecond / ftgl.glyphsPerSecond : 0.0);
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
    Setup* setup = new Setup();
    g_setup = setup;
    // The order matters: resources are created only once the context is open, and a failure in
    // either gives the same message.
    if (!OpenContext(*setup) || !MakeResources(*setup)) {
        std::fprintf(stderr, "TextDrawBench: needs an X server with OpenGL and DejaVu Sans (run under xvfb-run -a)\n");
        return 1;
    }
    std::printf("OpenGL %s\n", reinterpret_cast<const char*>(g_gl.glGetString(GL_VERSION)));
    MakeScene(setup->groups);
    // ImGui takes the raw GL texture name, so both sides sample the same skin. The cast relies on
    // the texture coming from the GLES 2.0 device.
    uint32_t skinName = static_cast<TextureGLES20*>(setup->skin.Get())->name;
    if (!TextDrawPeers::ImGuiStart(kFontPath, float(kPixelSize), kWidth, kHeight, skinName) ||
        !TextDrawPeers::FtglStart(kFontPath, kPixelSize, kWidth, kHeight)) {
        std::fprintf(stderr, "TextDrawBench: ImGui's OpenGL 3 back end or FTGL did not start\n");
        return 1;
    }
    WarmUp(*setup);
    // The names are the keys of PrintRatios; renaming one here alone makes its figures print as
    // zero.
    benchmark::RegisterBenchmark("Frame/Ours/Record", FrameOursRecord)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Frame/Ours/RecordReplay", FrameOursRecordReplay)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Frame/ImGui/Build", FrameImGuiBuild)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Frame/ImGui/BuildRender", FrameImGuiBuildRender)->Unit(benchmark::kMillisecond);
    // Real time makes the glyph rate count the wall clock, including the wait in glFinish while
    // the driver's other threads rasterise.
    benchmark::RegisterBenchmark("Glyphs/DrawText", GlyphsDrawText)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("Glyphs/DrawImmediate", GlyphsDrawImmediate)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("Glyphs/FTGL", GlyphsFtgl)->Unit(benchmark::kMillisecond)->UseRealTime();
    RatioReporter reporter;
    bool ran = RunPairedBenchmarks(argc, argv, 3, "0.2", reporter);
    if (ran)
        reporter.PrintRatios();
    benchmark::Shutdown();
    // The peers free their GL objects while the context is still current.
    TextDrawPeers::FtglStop();
    TextDrawPeers::ImGuiStop();
    // The command buffer lets go of the device first, then the objects made from it are released,
    // then the device itself, and only then is the window closed. Deleting setup before the two
    // shutdowns lets its remaining members be destroyed while the libraries are still up.
    setup->cb.SetDevice(nullptr, false);
    setup->font = nullptr;
    setup->quadProgram = nullptr;
    setup->skin = nullptr;
    setup->device.reset();
    setup->gl.Close();
    delete setup;
    OpenGLWrapper::Shutdown();
    Core::Shutdown();
    return ran ? 0 : 1;
}
