// The drawing natives called from an Orlim program compiled with the
// shipped engine script, as machine code and in the checked interpreter, on
// Mesa's legacy and core contexts: the program draws through a 2D canvas,
// a 3D drawing object and 2D render textures that the test's frame code set
// up as a game's renderer would, and each frame read back is compared with
// a numpy model of what the program asked for (canvas_draw_model.py). A
// drawing native bound to nothing, or reaching the wrong operation, leaves
// a frame the model does not accept.
// gtest first: Xlib defines macros that clash with its names.
#include <gtest/gtest.h>

#include "Core/Vfs/Vfs.h"
#include "Image/Bitmap.h"
#include "Render/CommandBuffer.h"
#include "Render/OpenGLWrapper.h"
#include "engine/classes/EngineClasses.h"
#include "engine/classes/EngineNatives.h"
#include "engine/render/Render2D.h"
#include "engine/render/RenderState.h"
#include "tests/Render/Linux/DeviceFixture.h"
#include "tests/Support/OracleProcess.h"
#include "tests/engine/Linux/GlFrameSupport.h"
#include "tests/engine/natives/NativesProgram.h"

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace Engine;

namespace {

constexpr int32_t kWidth = 128, kHeight = 96;
constexpr float kBackground[3] = { 40 / 255.0f, 80 / 255.0f, 120 / 255.0f };

constexpr const char* kProgram = R"ORLIM(
Geom::Vec2 V2(float x, float y) { Geom::Vec2 v; v.x = x; v.y = y; return v; }
Geom::Vec4 V4(float x, float y, float z, float w) { Geom::Vec4 v; v.x = x; v.y = y; v.z = z; v.w = w; return v; }

Engine::Render2D canvas; Engine::Render3D solid; Engine::RenderTexture2D screen; Engine::RenderTexture2D paletted;
void Make() {
  canvas = new Engine::Render2D; solid = new Engine::Render3D;
  screen = new Engine::RenderTexture2D; paletted = new Engine::RenderTexture2D;
}

void Box(Geom::Vec2 at, Geom::Vec2 size, float angle) { canvas.Rect(at, size, angle, V2(0.0, 0.0), V2(1.0, 1.0)); }

// Two opaque rectangles, one turned, a half-transparent one over them, and
// one under the canvas transform (rotation, scale, alignment, skew).
void Rects() {
  canvas.Color(V4(1.0, 0.0, 0.0, 1.0)); Box(V2(10.0, 8.0), V2(40.0, 24.0), 0.0);
  canvas.Color(V4(0.0, 1.0, 0.0, 1.0)); Box(V2(70.0, 40.0), V2(30.0, 20.0), 30.0);
  canvas.Blend(true); canvas.Color(V4(0.25, 0.5, 1.0, 0.5)); Box(V2(20.0, 20.0), V2(60.0, 30.0), 0.0);
  canvas.Rotate(20.0); canvas.Scale(V2(2.0, 1.0)); canvas.Align(V2(0.5, 0.5)); canvas.Skew(0.25);
  canvas.Color(V4(1.0, 1.0, 1.0, 1.0)); Box(V2(100.0, 76.0), V2(8.0, 12.0), 10.0);
  canvas.ResetTransform(); canvas.Skew(0.0);
}

// A clip that cuts a rectangle covering the canvas, then clipping off.
void Clipped() {
  canvas.Clip(V2(90.0, 60.0), V2(30.0, 20.0));
  canvas.Color(V4(0.0, 0.0, 1.0, 1.0)); Box(V2(0.0, 0.0), V2(128.0, 96.0), 0.0);
  canvas.Clip(V2(5.0, 5.0), V2(5.0, 5.0));
  canvas.Color(V4(1.0, 1.0, 0.0, 1.0)); Box(V2(100.0, 70.0), V2(20.0, 20.0), 0.0);
}

void Lines() {
  canvas.Color(V4(1.0, 1.0, 1.0, 1.0)); canvas.Line(V2(10.0, 20.5), V2(110.0, 20.5), 1.0);
  canvas.Color(V4(1.0, 0.0, 1.0, 1.0)); canvas.Line(V2(64.5, 30.0), V2(64.5, 90.0), 1.0);
}

// A PNG of the game folder over the whole canvas, and tinted on a square.
void Images() {
  canvas.CustomTexture("textures/canvas_check.png"); canvas.FullTri();
  canvas.Color(V4(1.0, 0.5, 1.0, 1.0)); Box(V2(80.0, 8.0), V2(32.0, 32.0), 0.0);
}
// The file changed on disk: only a cleared cache loads it again.
void ImagesAgain() { canvas.ClearCustomTextures(); canvas.CustomTexture("textures/canvas_check.png"); canvas.FullTri(); }

// The shipped font measured and drawn with its own program, then through the
// material's program tinted by the shader parameter.
byte[6] hello; Geom::Vec2 helloSize; float lineHeight;
void Texts() {
  hello[0] = 72; hello[1] = 101; hello[2] = 108; hello[3] = 108; hello[4] = 111;
  canvas.Font("ui"); helloSize = canvas.TextSize(hello); lineHeight = canvas.FontHeight();
  canvas.Color(V4(1.0, 1.0, 0.0, 1.0)); canvas.Text(V2(8.0, 10.0), hello);
  canvas.Material("canvas_tinted"); canvas.ShaderParam(V4(0.0, 1.0, 1.0, 1.0));
  canvas.Color(V4(1.0, 1.0, 1.0, 1.0)); canvas.TextMaterial(V2(60.0, 50.0), hello);
  canvas.Material("");
}

// A target at half the canvas size drawn into, then drawn upright on the
// screen through a material's unit; a freed target cannot be bound.
ulong target; ulong freed;
void Targets() {
  canvas.Material(""); target = canvas.CreateRenderTarget(0.5, 1); canvas.BindRenderTarget(target);
  canvas.Color(V4(0.0, 0.0, 1.0, 1.0)); Box(V2(0.0, 0.0), V2(128.0, 96.0), 0.0);
  canvas.Color(V4(1.0, 0.0, 0.0, 1.0)); Box(V2(0.0, 0.0), V2(64.0, 48.0), 0.0);
  canvas.BindRenderTarget(0);
  freed = canvas.CreateRenderTarget(0.25, 1); canvas.FreeRenderTarget(freed); canvas.BindRenderTarget(freed);
  canvas.Color(V4(0.0, 1.0, 0.0, 1.0)); Box(V2(100.0, 70.0), V2(20.0, 20.0), 0.0);
  canvas.SetMaterialTextureRenderTarget("*canvas_unit", target);
  canvas.Material("canvas_tinted"); canvas.ShaderParam(V4(1.0, 1.0, 0.5, 1.0)); canvas.Color(V4(1.0, 1.0, 1.0, 1.0));
  canvas.Rect(V2(16.0, 16.0), V2(64.0, 48.0), 0.0, V2(0.0, 1.0), V2(1.0, 0.0));
  canvas.Material("");
}
void FreeTarget() { canvas.FreeRenderTarget(target); }

// A triangle and an indexed quad; the colour's last byte is the normal's z.
Engine::Render3D::Vertex[3] triangle; Engine::Render3D::Vertex[4] quad; ushort[6] corners;
void Put(Engine::Render3D::Vertex& v, float x, float y, uint colour) {
  v.position.x = x; v.position.y = y; v.position.z = 1.0; v.color = colour; v.uv.x = 0.5; v.uv.y = 0.5;
  v.normalX = 32768; v.normalY = 32768;
}
void Solids() {
  Put(triangle[0], 10.0, 10.0, 0xFF00FFFF); Put(triangle[1], 60.0, 10.0, 0xFF00FFFF); Put(triangle[2], 10.0, 60.0, 0xFF00FFFF);
  solid.Draw(3, triangle);
  Put(quad[0], 70.0, 40.0, 0xFFFFFF00); Put(quad[1], 120.0, 40.0, 0xFFFFFF00);
  Put(quad[2], 120.0, 80.0, 0xFFFFFF00); Put(quad[3], 70.0, 80.0, 0xFFFFFF00);
  corners[0] = 0; corners[1] = 1; corners[2] = 2; corners[3] = 0; corners[4] = 2; corners[5] = 3;
  solid.DrawIndexed(3, quad, corners);
}

// Two 4 x 4 textures painted from the CPU while they render, one from
// colours and one through a palette.
uint[16] pixels; byte[16] indices; uint[256] palette;
void PaintScreens() {
  for (int i = 0; i < 16; i += 1) {
    pixels[i] = 0xFF000000 | ((i * 16) << 16) | ((255 - i * 16) << 8) | ((i * 40) & 255);
    indices[i] = (i * 37 + 11) & 255;
  }
  for (int i = 0; i < 256; i += 1) palette[i] = 0xFF000000 | (i << 16) | ((255 - i) << 8) | ((i * 7) & 255);
  screen.Render(canvas); screen.SetData(pixels);
}
void PaintPaletted() { paletted.Render(canvas); paletted.SetDataPalette(indices, palette); }
// Each texture shown through its bind name; unbound, the unit is empty.
void ShowScreens() {
  canvas.Material("canvas_screen"); canvas.ShaderParam(V4(1.0, 1.0, 1.0, 1.0)); canvas.Color(V4(1.0, 1.0, 1.0, 1.0));
  screen.BindCanvas(canvas); Box(V2(8.0, 8.0), V2(48.0, 48.0), 0.0);
  paletted.BindCanvas(canvas); Box(V2(72.0, 8.0), V2(48.0, 48.0), 0.0);
  paletted.UnbindCanvas(canvas); Box(V2(40.0, 64.0), V2(48.0, 24.0), 0.0);
  canvas.Material("");
}

void Release() { canvas = null; solid = null; screen = null; paletted = null; }
)ORLIM";

// The canvas's default program and the material shaders: texture unit 0
// times the vertex colour (materials also times the shader parameter), in
// the language of the context.
constexpr const char* kVertexShader =
    "attribute vec3 pos; attribute vec4 color; attribute vec2 uv; uniform mat4 proj;\n"
    "varying vec4 vertexColor; varying vec2 texCoord;\n"
    "void main() { texCoord = uv; vertexColor = color; gl_Position = proj * vec4(pos, 1.0); }\n";
constexpr const char* kFragmentShader =
    "uniform sampler2D tex; varying vec4 vertexColor; varying vec2 texCoord;\n"
    "void main() { gl_FragColor = texture2D(tex, texCoord) * vertexColor; }\n";
constexpr const char* kTintedFragmentShader =
    "uniform sampler2D tex; uniform vec4 shader_param; varying vec4 vertexColor; varying vec2 texCoord;\n"
    "void main() { gl_FragColor = texture2D(tex, texCoord) * vertexColor * shader_param; }\n";

constexpr const char* kMaterials = R"(
material canvas_tinted {
    vertex "canvas.vert"
    fragment "canvas_tinted.frag"
    unit 0 "*canvas_unit"
    blend alpha
}
material canvas_screen {
    vertex "canvas.vert"
    fragment "canvas_tinted.frag"
    unit 0 "*render_texture"
}
)";

std::string ModelCommand(const std::string& arguments)
{
    return std::string(PYTHON3) + " " + CANVAS_DRAW_MODEL + " " + arguments;
}

// The model's custom texture written into the game folder.
bool WriteImage(const std::string& path, int32_t variant)
{
    OracleProcess::Run(ModelCommand("png " + path + " " + std::to_string(variant)));
    return !OracleProcess::ReadFile(path).empty();
}

// One VM mode's program on a game folder holding the materials and their
// shaders, with what a game's frame code gives its canvas and 3D object:
// the test's command buffer, render state and default program.
struct Scene {
    Scene(RenderDeviceGLES20* deviceIn, RenderProgram* flatIn, const char* mode) : device(deviceIn), flat(flatIn)
    {
        std::vector<std::pair<std::string, std::string>> files = {
            { "materials/canvas.mat", kMaterials },
            { "shaders/canvas.vert", OpenGLWrapper::AdaptVertexShader(String::StringFromCStr(kVertexShader)).CStr() },
            { "shaders/canvas_tinted.frag",
              OpenGLWrapper::AdaptFragmentShader(String::StringFromCStr(kTintedFragmentShader)).CStr() },
        };
        program = std::make_unique<NativesProgram>(NativesProgram::ShippedScript() + kProgram, mode, files);
    }

    bool Start()
    {
        if (!program->Compiled() || program->Call("Make") != 0)
            return false;
        // The shipped fonts come from the game data folder.
        data = String::StringFromCStr(GAME_DATA_DIR);
        if (!GetVfs()->Mount(data, String(), String(), nullptr, false))
            return false;
        mounted = true;
        gameFolder = program->GameFolder();
        mkdir((gameFolder + "/textures").c_str(), 0755);
        if (!WriteImage(gameFolder + "/textures/canvas_check.png", 0))
            return false;

        commands.SetDevice(device, false);
        state = std::make_unique<RenderState>(device, nullptr);
        if (!state->materials.LoadFile(String::StringFromCStr("materials/canvas.mat")))
            return false;
        resources = std::make_unique<Render2DResources>();
        resources->renderState = state.get();
        white = RefPtr<RenderTexture>(device->CreateTexture(kTexture2D, 1, 1, kFormatRgba, 1));
        Image::Bitmap pixel;
        if (!white || !pixel.Allocate(1, 1))
            return false;
        pixel.Row(0)[0] = 0xFFFFFFFFu;
        device->BindTexture(kTexture2D, 0, white.Get());
        if (!device->SetTextureData(0, pixel, -1))
            return false;

        canvas = program->Object<Render2D>("canvas");
        solid = program->Object<Render3D>("solid");
        if (!canvas || !solid)
            return false;
        canvas->commandBuffer = &commands;
        canvas->resolution = { float(kWidth), float(kHeight) };
        canvas->projection = Geom::Mat4::Ortho(0, 0, float(kWidth), float(kHeight), 0, 1);
        canvas->programs[0] = flat;
        SetCanvasResources(canvas, resources.get());
        solid->commandBuffer = &commands;
        return true;
    }

    // Device resources go before the engine, the engine before the device.
    ~Scene()
    {
        program->Call("Release");
        if (canvas)
            SetCanvasResources(canvas, nullptr);
        resources.reset();
        commands.Reset(false);
        commands.SetDevice(nullptr, false);
        state.reset();
        white = nullptr;
        if (mounted)
            GetVfs()->Unmount(data);
        program.reset();
    }

    // A frame on the cleared back buffer as a game's frame code begins it:
    // the canvas's program rebound, white on unit 0, no clip.
    void BeginFrame()
    {
        device->SetClearColorF({ kBackground[0], kBackground[1], kBackground[2], 1 });
        device->Clear(kClearColor);
        commands.BeginFrame(false);
        commands.SetRenderTarget(nullptr);
        commands.SetViewport(Image::Rect{ 0, 0, kWidth, kHeight });
        commands.SetDepthTest(0);
        commands.SetCullMode(0);
        commands.SetClipRect(Image::Rect{ 0, 0, 0, 0 });
        commands.SetTexture(kTexture2D, 0, white.Get());
        canvas->materialDirty = 1;
    }

    // Ends the frame and runs the model's case on it: the pixels compared,
    // those that differ and those the model inks, then the model's report.
    struct Verdict {
        int32_t compared = 0, differing = -1, inked = 0;
        std::string report;
    };
    Verdict EndFrame(const std::string& modelCase, const std::string& numbers = "")
    {
        Verdict verdict;
        EXPECT_TRUE(commands.EndFrame(false));
        std::string path = OracleProcess::TempPath("canvas_frame.raw");
        if (!WriteFrameWords(device, kWidth, kHeight, path))
            return verdict;
        verdict.report = OracleProcess::Run(ModelCommand(modelCase + " " + path + " " + std::to_string(kWidth) + " " +
                                                         std::to_string(kHeight) + " " + numbers));
        std::remove(path.c_str());
        std::istringstream in(verdict.report);
        in >> verdict.compared >> verdict.differing >> verdict.inked;
        return verdict;
    }

    RenderDeviceGLES20* device;
    RenderProgram* flat;
    std::unique_ptr<NativesProgram> program;
    String data;
    bool mounted = false;
    std::string gameFolder;
    CompactCommandBuffer commands;
    std::unique_ptr<RenderState> state;
    std::unique_ptr<Render2DResources> resources;
    RefPtr<RenderTexture> white;
    Render2D* canvas = nullptr;
    Render3D* solid = nullptr;
};

class ShippedScriptDrawing : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        UseBackBuffer(kWidth, kHeight);
        flat = RefPtr<RenderProgram>(BuildProgram(kVertexShader, kFragmentShader));
        ASSERT_TRUE(flat);
    }
    void TearDown() override
    {
        flat = nullptr;
        DeviceTest::TearDown();
    }

    RefPtr<RenderProgram> flat;
};

// Rectangles, blending, clipping, lines, images, 3D triangles and render
// targets, in both VM modes: the frame matches the model on all but the
// edge pixels, and each case drew what the model colours.
TEST_P(ShippedScriptDrawing, FramesMatchTheModelInBothModes)
{
    struct Case {
        const char* function;
        const char* model;
        int32_t minimumInk;  // pixels the model colours
    };
    const Case cases[] = {
        { "Rects", "rects", 2000 },     { "Clipped", "clip", 2000 },   { "Lines", "lines", 100 },
        { "Images", "images0", 10000 }, { "Solids", "solids", 2500 }, { "Targets", "targets", 3000 },
    };
    for (const char* mode : NativesProgram::kModes) {
        Scene scene(device.get(), flat.Get(), mode);
        ASSERT_TRUE(scene.Start()) << mode;
        for (const Case& c : cases) {
            scene.BeginFrame();
            if (std::string(c.function) == "Solids") {
                // The 3D object draws with what the renderer bound: the
                // canvas program with its projection, blending off.
                scene.commands.SetProgram(flat.Get());
                scene.commands.SetUniformMat4("proj", scene.canvas->projection);
                scene.commands.SetBlendMode(0);
            }
            ASSERT_EQ(scene.program->Call(c.function), 0) << mode << " " << c.function;
            Scene::Verdict v = scene.EndFrame(c.model);
            EXPECT_GT(v.compared, kWidth * kHeight * 8 / 10) << mode << " " << c.function << "\n" << v.report;
            EXPECT_GE(v.inked, c.minimumInk) << mode << " " << c.function;
            EXPECT_EQ(v.differing, 0) << mode << " " << c.function << "\n" << v.report;
        }

        // ClearCustomTextures drops the cached image: the changed file is
        // loaded again.
        ASSERT_TRUE(WriteImage(scene.gameFolder + "/textures/canvas_check.png", 1));
        scene.BeginFrame();
        ASSERT_EQ(scene.program->Call("ImagesAgain"), 0) << mode;
        Scene::Verdict again = scene.EndFrame("images1");
        EXPECT_EQ(again.differing, 0) << mode << " ImagesAgain\n" << again.report;
        ASSERT_EQ(scene.program->Call("FreeTarget"), 0) << mode;
        EXPECT_EQ(scene.resources->ownedTargets.Count(), 0) << mode;
    }
}

// The shipped font: text drawn with the font's program and through the
// material's lies in the boxes the canvas measures, in its colours.
TEST_P(ShippedScriptDrawing, TextLiesInItsMeasuredBoxInBothModes)
{
    for (const char* mode : NativesProgram::kModes) {
        Scene scene(device.get(), flat.Get(), mode);
        ASSERT_TRUE(scene.Start()) << mode;
        scene.BeginFrame();
        ASSERT_EQ(scene.program->Call("Texts"), 0) << mode;
        Geom::Vec2 size = scene.program->Get<Geom::Vec2>("helloSize");
        EXPECT_EQ(scene.program->Get<float>("lineHeight"), size.y) << mode;
        EXPECT_GT(size.x, 20.0f) << mode;
        std::ostringstream numbers;
        numbers << "8 10 " << size.x << " " << size.y << " 60 50 " << size.x << " " << size.y;
        Scene::Verdict v = scene.EndFrame("text", numbers.str());
        EXPECT_EQ(v.differing, 0) << mode << "\n" << v.report;
        EXPECT_GT(v.inked, 80) << mode;
    }
}

// Render textures painted from the CPU between their Render and the frame
// code's FinishRender, then shown on the canvas through their bind name.
TEST_P(ShippedScriptDrawing, RenderTexturesShowTheirPixelsInBothModes)
{
    for (const char* mode : NativesProgram::kModes) {
        Scene scene(device.get(), flat.Get(), mode);
        ASSERT_TRUE(scene.Start()) << mode;
        RenderTexture2D* textures[2] = { scene.program->Object<RenderTexture2D>("screen"),
                                         scene.program->Object<RenderTexture2D>("paletted") };
        for (RenderTexture2D* texture : textures) {
            ASSERT_NE(texture, nullptr);
            texture->width = 4;
            texture->height = 4;
            texture->ldrSrgbFormat = true;
            texture->nearestFilter = true;
            texture->ownRenderTarget = true;
        }
        scene.BeginFrame();
        ASSERT_EQ(scene.program->Call("PaintScreens"), 0) << mode;
        textures[0]->FinishRender();
        ASSERT_EQ(scene.program->Call("PaintPaletted"), 0) << mode;
        textures[1]->FinishRender();
        ASSERT_TRUE(textures[0]->HasTarget() && textures[1]->HasTarget()) << mode;
        // The renderer returns to the screen after the textures.
        scene.commands.SetRenderTarget(nullptr);
        scene.commands.SetViewport(Image::Rect{ 0, 0, kWidth, kHeight });
        ASSERT_EQ(scene.program->Call("ShowScreens"), 0) << mode;
        Scene::Verdict v = scene.EndFrame("screens");
        EXPECT_GT(v.compared, kWidth * kHeight * 8 / 10) << mode << "\n" << v.report;
        EXPECT_EQ(v.differing, 0) << mode << "\n" << v.report;
    }
}

INSTANTIATE_DEVICE_TESTS(ShippedScriptDrawing);

} // namespace
