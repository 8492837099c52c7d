// A HUD frame (1,000 rectangles, 200 lines of text, 100 lines) drawn by the
// script canvas on Mesa's llvmpipe, beside the same frame recorded straight
// into the compact command buffer (hand-written fans and line strips) and
// through the font's transformed text drawing. Each frame ends with a read
// of one pixel so the GPU work counts. Prints the time per frame of both,
// the canvas's overhead ratio (goal at most 1.3) and the load average.
#include "Core/Core.h"
#include "Core/IO/File.h"
#include "Geom/GeomModule.h"
#include "Image/Font.h"
#include "Image/ImageModule.h"
#include "Render/CommandBuffer.h"
#include "Render/Font.h"
#include "Render/OpenGLWrapper.h"
#include "Render/RenderDeviceGLES20.h"
#include "engine/classes/EngineClasses.h"
#include "engine/scripthost/EngineServices.h"
#include "engine/render/Render2D.h"
#include "engine/render/RenderState.h"
#include "bench/GlBenchWindow.h"
#include "bench/LoadAverage.h"
#include "bench/XvfbRelaunch.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace Engine;

namespace {

// Size of the back buffer, the viewport and the projection alike, so HUD coordinates are pixels.
constexpr int32_t kWidth = 1280, kHeight = 720;
constexpr int32_t kRects = 1000, kTexts = 200, kLines = 100;

// Only x and y of the position are used; depth is fixed at 0, which suits a frame drawn with the
// depth test set to 0.
const char kFlatVertex[] = "attribute vec3 pos; attribute vec4 color; uniform mat4 proj; varying vec4 colOut;\n"
                           "void main() { colOut = color; gl_Position = proj * vec4(pos.xy, 0.0, 1.0); }\n";
// Plain vertex colour without a texture, so the texture coordinates that DirectFrame writes have
// no effect on the picture.
const char kFlatFragment[] = "varying vec4 colOut; void main() { gl_FragColor = colOut; }\n";

struct HudRect {
    float x, y, w, h;
    Geom::Vec4 colour;
};
struct HudText {
    float x, y;
    std::string text;
    Geom::Vec4 colour;
};
struct HudLine {
    Geom::Vec2 from, to;
    Geom::Vec4 colour;
};

// The content of one frame, built once and drawn by both sides, so that they get identical input.
struct Hud {
    std::vector<HudRect> rects;
    std::vector<HudText> texts;
    std::vector<HudLine> lines;
};

Hud MakeHud()
{
    Hud hud;
    // Positions come from the index, so every run draws the same frame. Rectangle 40 is at x =
    // 1480 % 1240 = 240 and y = 2120 % 690 = 50. The largest is 36 x 20, within the 40 and 30
    // pixels held back, so none crosses the edge.
    for (int32_t i = 0; i < kRects; i++) {
        float x = float((i * 37) % (kWidth - 40)), y = float((i * 53) % (kHeight - 30));
        hud.rects.push_back({ x, y, 12.0f + float(i % 7) * 4, 8.0f + float(i % 5) * 3,
                              { float(i % 3) / 2, float(i % 5) / 4, float(i % 7) / 6, 0.8f } });
    }
    // Every text holds the code #ffd040, so both sides also pay for parsing colour codes. The
    // health figure runs from 100 down to 1.
    for (int32_t i = 0; i < kTexts; i++)
        hud.texts.push_back({ float((i * 97) % (kWidth - 200)), float((i * 29) % (kHeight - 20)),
                              "Health " + std::to_string(100 - i % 100) + "  Ammo #ffd040" + std::to_string(i),
                              { 1, 1, 1, 1 } });
    // Line i runs from (12i, 0) to (1280 - 12i, 720), so the lines cross in the middle of the
    // frame.
    for (int32_t i = 0; i < kLines; i++)
        hud.lines.push_back({ { float(i * 12), 0 }, { float(kWidth - i * 12), float(kHeight) }, { 0, 1, 0, 1 } });
    return hud;
}

// Returns null when the device gives no program or the shaders do not build; a program that failed
// to build is deleted here. Otherwise the caller takes it over, as Open does with its RefPtr.
RenderProgram* BuildProgram(RenderDevice* device)
{
    String vertex = OpenGLWrapper::AdaptVertexShader(String::StringFromCStr(kFlatVertex));
    String fragment = OpenGLWrapper::AdaptFragmentShader(String::StringFromCStr(kFlatFragment));
    RenderProgram* program = device->CreateProgram();
    if (program && !RenderProgram::Build(program, device, vertex.CStr(), fragment.CStr())) {
        delete program;
        return nullptr;
    }
    return program;
}

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Holds everything both sides share: one window, device, command buffer, font and flat program.
// Open must succeed before any frame is drawn, and Close comes last.
class Bench {
public:
    // Each step needs the ones before it: the device needs the window's OpenGL context, and the
    // program and font need the device. The first failure returns false.
    bool Open()
    {
        if (!window.Open())
            return false;
        device = std::make_unique<RenderDeviceGLES20>();
        if (!device->CreateBackBuffer(kWidth, kHeight, false))
            return false;
        device->BindFrameBuffer(nullptr);
        flat = BuildProgram(device.get());
        // SOURCE_DIR is set when compiling, so the font is found from any working directory.
        RefPtr<File> file = new File(String::StringFromCStr(SOURCE_DIR "/data/gui/Skin.default/Fonts/sexy16.fnt"),
                                     kFileRead, kShareAll);
        font = new Font();
        // The order counts: the font's Init uses source, so the Load to its left has to succeed
        // first.
        if (!flat || !source.Load(file.Get()) || !font->Init(&source, device.get(), 0))
            return false;
        commands.SetDevice(device.get(), false);
        projection = Geom::Mat4::Ortho(0, 0, float(kWidth), float(kHeight), 0, 1);
        // Created through the class registry by name, so main has to call RegisterNativeClasses
        // before Open.
        canvas = ObjectPtr<Render2D>(
            static_cast<Render2D*>(ClassRegistry::CreateObject(Name::FromCStr(Render2D::kClassName))));
        if (!canvas)
            return false;
        // The canvas gets the same projection, command buffer, program and font as DirectFrame, so
        // the difference in time is the canvas's own work.
        canvas->resolution = { float(kWidth), float(kHeight) };
        canvas->projection = projection;
        canvas->commandBuffer = &commands;
        canvas->programs[0] = flat.Get();
        canvas->defaultFont = font.Get();
        state = std::make_unique<RenderState>(device.get(), nullptr);
        resources.renderState = state.get();
        return true;
    }

    // Takes things down from the users to what they use. The canvas drops the program and font
    // before those are released, the command buffer is emptied and detached while the device still
    // exists, and the window goes last.
    void Close()
    {
        canvas->programs[0] = nullptr;
        canvas->defaultFont = nullptr;
        canvas = ObjectPtr<Render2D>();
        state.reset();
        commands.Reset(false);
        commands.SetDevice(nullptr, false);
        font = nullptr;
        flat = nullptr;
        device.reset();
        window.Close();
    }

    // Both kinds of frame start here, so target, viewport, depth test and clear cost the same on
    // each side.
    void Begin()
    {
        commands.BeginFrame(false);
        commands.SetRenderTarget(nullptr);
        commands.SetViewport(Image::Rect{ 0, 0, kWidth, kHeight });
        commands.SetDepthTest(0);
        // Red, green and blue are all 0x20; DrawnPixels compares against this same grey, so the
        // two must change together.
        commands.SetClearColor(0xFF202020u);
        commands.Clear(kClearColor);
    }

    void End()
    {
        commands.EndFrame(false);
        // The read belongs to the timed frame: it has to wait until the drawing before it is done.
        Image::Bitmap pixel;
        device->ReadFrameBufferPixels(0, 0, 1, 1, pixel);
    }

    void CanvasFrame(const Hud& hud)
    {
        Begin();
        Render2D& c = *canvas.Get();
        // DirectFrame sets its own program and blend mode on the same command buffer, so the
        // canvas's material is marked dirty at the start of every frame.
        canvas->materialDirty = 1;
        for (const HudRect& r : hud.rects) {
            Render2DOps::SetColour(c, r.colour);
            Render2DOps::DrawRect(c, resources, { r.x, r.y }, { r.w, r.h }, 0, { 0, 0 }, { 1, 1 });
        }
        for (const HudText& t : hud.texts) {
            Render2DOps::SetColour(c, t.colour);
            Render2DOps::DrawText(c, resources, { t.x, t.y }, String::StringFromCStr(t.text.c_str()), false);
        }
        for (const HudLine& l : hud.lines) {
            Render2DOps::SetColour(c, l.colour);
            Render2DOps::DrawLine(c, resources, l.from, l.to);
        }
        End();
    }

    void DirectFrame(const Hud& hud)
    {
        Begin();
        // Needed before the rectangles and again before the lines, because the text between them
        // is drawn through the font and not with this program.
        auto useFlat = [&]() {
            commands.SetProgram(flat.Get());
            commands.SetUniformMat4("proj", projection);
            commands.SetBlendMode(0);
        };
        useFlat();
        for (const HudRect& r : hud.rects) {
            uint32_t colour = Render2DOps::PackColour(r.colour);
            // Reserves room for four vertices in the command buffer, to be filled in place. Null
            // means there is no room to write to, and the loop ends.
            auto* v = reinterpret_cast<CompactVertex*>(commands.BeginPrimitives(kCmdTriangleFan, 4, sizeof(CompactVertex)));
            if (!v)
                break;
            // The corners go round the edge, as a triangle fan needs. Each pair serves as a share
            // of the size and as texture coordinates: the first rectangle, 12 x 8 at (0, 0), gets
            // (0, 0), (12, 0), (12, 8) and (0, 8).
            const float corners[4][2] = { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 1 } };
            for (int32_t i = 0; i < 4; i++)
                v[i] = { r.x + corners[i][0] * r.w, r.y + corners[i][1] * r.h, 1, colour, corners[i][0], corners[i][1], 0, 0 };
        }
        font->EnableColorCodes(true);
        font->SetTransform(projection);
        for (const HudText& t : hud.texts) {
            font->SetColorRGBA8(Render2DOps::PackColour(t.colour));
            // An identity with the offset in the third row, so a point (x, y, 1) multiplied from
            // the left moves to (x + t.x, y + t.y).
            Geom::Mat3 m;
            m.rows[0] = { 1, 0, 0 };
            m.rows[1] = { 0, 1, 0 };
            m.rows[2] = { t.x, t.y, 1 };
            font->DrawTransformed(&commands, StringView::StringViewChars(t.text.c_str(), int32_t(t.text.size())), m);
        }
        // The canvas uses this same font object, so the setting is not left on for its next frame.
        font->EnableColorCodes(false);
        useFlat();
        for (const HudLine& l : hud.lines) {
            uint32_t colour = Render2DOps::PackColour(l.colour);
            auto* v = reinterpret_cast<CompactVertex*>(commands.BeginPrimitives(kCmdLineStrip, 2, sizeof(CompactVertex)));
            if (!v)
                break;
            v[0] = { l.from.x, l.from.y, 1, colour, 0, 0, 0, 0 };
            v[1] = { l.to.x, l.to.y, 1, colour, 0, 0, 0, 0 };
        }
        End();
    }

    // Pixels of the last frame that are not the clear colour: both sides
    // must draw the same picture for the times to compare.
    int64_t DrawnPixels()
    {
        // Reads the whole frame back, so it is called only outside the timed rounds. The result is
        // -1 when the read fails.
        Image::Bitmap frame;
        if (!device->ReadFrameBufferPixels(0, 0, kWidth, kHeight, frame))
            return -1;
        int64_t drawn = 0;
        // The mask drops the top byte, so alpha is ignored. The clear colour is a grey, so the
        // order of the colour channels does not matter. Each comparison adds 0 or 1.
        for (int32_t y = 0; y < kHeight; y++)
            for (int32_t x = 0; x < kWidth; x++)
                drawn += (frame.Row(y)[x] & 0xFFFFFFu) != 0x202020u;
        return drawn;
    }

    GlBenchWindow window;
    std::unique_ptr<RenderDeviceGLES20> device;
    RefPtr<RenderProgram> flat;
    // Handed to the font's Init by pointer, so it is kept here next to the font and not as a local
    // of Open.
    Image::Font source;
    RefPtr<Font> font;
    CompactCommandBuffer commands;
    Geom::Mat4 projection;
    ObjectPtr<Render2D> canvas;
    // resources holds a plain pointer to this, so it has to outlive every canvas frame.
    std::unique_ptr<RenderState> state;
    Render2DResources resources;
};

} // namespace

int main(int argc, char** argv)
{
    RunUnderXvfbWhenHeadless(argc, argv);
    DropXvfbMarker(argc, argv);
    Core::Init(nullptr);
    GeomInit();
    ImageInit();
    RegisterNativeClasses();
    // Becomes 1 when Open fails; the shutdown calls below still run before it is returned.
    int status = 0;
    {
        Bench bench;
        if (!bench.Open()) {
            std::fprintf(stderr, "CanvasBench: needs an X server with OpenGL and data/gui fonts (run under xvfb-run -a)\n");
            status = 1;
        } else {
            Hud hud = MakeHud();
            // One frame of each side is drawn and counted first, so the reader can see from the
            // two totals whether the pictures agree.
            bench.CanvasFrame(hud);
            int64_t canvasPixels = bench.DrawnPixels();
            bench.DirectFrame(hud);
            int64_t directPixels = bench.DrawnPixels();
            std::printf("pixels drawn: canvas %lld, command buffer + font %lld\n", (long long)canvasPixels,
                        (long long)directPixels);
            // Five untimed frames of each, so that first-use costs stay out of the rounds.
            for (int32_t i = 0; i < 5; i++) {
                bench.CanvasFrame(hud);
                bench.DirectFrame(hud);
            }
            // Rounds alternate the two sides; each side keeps its best round.
            const int32_t kRounds = 7, kFrames = 20;
            // Larger than any real time, so the first round always replaces it.
            double canvasBest = 1e30, directBest = 1e30;
            for (int32_t round = 0; round < kRounds; round++) {
                auto start = std::chrono::steady_clock::now();
                for (int32_t f = 0; f < kFrames; f++)
                    bench.CanvasFrame(hud);
                // The time per frame is the round's time over 20 frames. The smallest of seven
                // rounds is kept, as the one least disturbed by other load.
                canvasBest = std::min(canvasBest, Seconds(start) / kFrames);
                start = std::chrono::steady_clock::now();
                for (int32_t f = 0; f < kFrames; f++)
                    bench.DirectFrame(hud);
                directBest = std::min(directBest, Seconds(start) / kFrames);
            }
            std::printf("HUD frame %d x %d: %d rectangles, %d text lines, %d lines on llvmpipe\n", kWidth, kHeight,
                        kRects, kTexts, kLines);
            std::printf("canvas:                 %.3f ms per frame\n", canvasBest * 1000);
            std::printf("command buffer + font:  %.3f ms per frame\n", directBest * 1000);
            // Above 1 the canvas is slower: 6.5 ms against 5 ms would print 1.30.
            std::printf("canvas overhead ratio:  %.2f (goal at most 1.3)\n", canvasBest / directBest);
        }
        bench.Close();
    }
    PrintLoadAverage();
    UnregisterNativeClasses();
    ImageShutdown();
    GeomShutdown();
    Core::Shutdown();
    return status;
}
