// The 2D canvas recording into a command buffer on Mesa: rectangle,
// triangle and line vertices against a numpy model of the transform, and
// filled shapes read back against a numpy rasterisation.
// gtest first: Xlib defines macros that clash with its names.
#include <gtest/gtest.h>

#include "Core/Vfs/Vfs.h"
#include "Geom/GeomModule.h"
#include "Image/Font.h"
#include "Render/Font.h"
#include "Image/ImageModule.h"
#include "Render/CommandBuffer.h"
#include "engine/classes/EngineClasses.h"
#include "engine/scripthost/EngineServices.h"
#include "engine/render/Render2D.h"
#include "engine/render/RenderState.h"
#include "tests/Render/FontTestSupport.h"
#include "tests/Render/Linux/DeviceFixture.h"
#include "tests/engine/Linux/GlFrameSupport.h"
#include "tests/Support/LogLines.h"
#include "tests/Support/PythonOracle.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <vector>

using namespace Engine;

namespace {

// A rectangle under a canvas transform state.
struct CanvasRect {
    float rotation, skew, scaleX, scaleY, alignX, alignY, x, y, w, h, angle;
};

class CanvasGlTest : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        StartEngineClasses();
        canvas = ObjectPtr<Render2D>(
            static_cast<Render2D*>(ClassRegistry::CreateObject(Name::FromCStr(Render2D::kClassName))));
        ASSERT_TRUE(canvas);
        canvas->resolution = { 320, 200 };
        commands.SetDevice(device.get(), false);
        canvas->commandBuffer = &commands;
        state = std::make_unique<RenderState>(device.get(), nullptr);
        resources.renderState = state.get();
    }
    void TearDown() override
    {
        canvas = ObjectPtr<Render2D>();
        resources.sdfProgram = nullptr;  // device resources go before the device
        commands.Reset(false);
        commands.SetDevice(nullptr, false);
        StopEngineClasses();
        state.reset();
        DeviceTest::TearDown();
    }

    // Sets the transform state, draws the rectangle and writes its eleven
    // numbers to the model's input.
    void DrawRectUnder(const CanvasRect& r, std::ostream& record)
    {
        Render2DOps::SetRotation(*canvas.Get(), r.rotation);
        Render2DOps::SetSkew(*canvas.Get(), r.skew);
        Render2DOps::SetScale(*canvas.Get(), { r.scaleX, r.scaleY });
        Render2DOps::SetAlign(*canvas.Get(), { r.alignX, r.alignY });
        Render2DOps::DrawRect(*canvas.Get(), resources, { r.x, r.y }, { r.w, r.h }, r.angle, { 0, 0 }, { 1, 1 });
        record << r.rotation << " " << r.skew << " " << r.scaleX << " " << r.scaleY << " " << r.alignX << " "
               << r.alignY << " " << r.x << " " << r.y << " " << r.w << " " << r.h << " " << r.angle;
    }

    std::vector<CompactVertex> Vertices() const
    {
        std::vector<CompactVertex> out(size_t(commands.usedVertices));
        if (!out.empty())
            std::memcpy(out.data(), commands.vertexStaging.Data(), out.size() * sizeof(CompactVertex));
        return out;
    }

    CompactCommandBuffer commands;
    std::unique_ptr<RenderState> state;
    Render2DResources resources;
    ObjectPtr<Render2D> canvas;
};

// Rectangles, a full-screen triangle and a line under several transforms;
// the expected corners come from numpy applying the documented matrix.
TEST_P(CanvasGlTest, GeometryFollowsTheTransformModel)
{
    const CanvasRect rects[] = {
        { 0, 0, 1, 1, 0, 0, 10, 20, 30, 40, 0 },
        { 30, 0, 1, 1, 0, 0, 100, 50, 20, 10, 0 },
        { 0, 0.5f, 2, 1, 0, 0, 5, 5, 10, 10, 15 },
        { -45, 0.25f, 1.5f, 0.5f, 0.5f, 0.5f, 160, 100, 64, 32, 10 },
        { 90, -1, 1, 2, 1, 0, 0, 0, 8, 8, 0 },
    };
    Render2DOps::SetColour(*canvas.Get(), { 1, 0.5f, 0.25f, 1 });
    Render2DOps::SetUV2(*canvas.Get(), { 1, 0 });
    std::ostringstream input;
    for (const CanvasRect& r : rects) {
        DrawRectUnder(r, input);
        input << "\n";
    }
    std::string out = RunPython(R"(
import sys, numpy as np
for line in open(sys.argv[1]):
    rot, skew, sx, sy, ax, ay, x, y, w, h, angle = map(float, line.split())
    a = np.radians(rot + angle)
    r0 = np.array([np.cos(a), np.sin(a)]) * sx * w
    r1 = np.array([-np.sin(a), np.cos(a)]) * sy * h + skew * r0 * 1.0
    origin = np.array([x, y]) - ax * r0 - ay * r1
    for u, v in ((0, 0), (1, 0), (1, 1), (0, 1)):
        p = u * r0 + v * r1 + origin
        print('%.6f %.6f' % (p[0], p[1]))
)",
                                input.str());
    std::istringstream expected(out);
    std::vector<CompactVertex> v = Vertices();
    ASSERT_EQ(v.size(), 4 * std::size(rects));
    const float uv[4][2] = { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 1 } };
    for (size_t i = 0; i < v.size(); i++) {
        double x = 0, y = 0;
        ASSERT_TRUE(expected >> x >> y) << out;
        EXPECT_NEAR(v[i].x, x, 1e-3) << "vertex " << i;
        EXPECT_NEAR(v[i].y, y, 1e-3) << "vertex " << i;
        EXPECT_EQ(v[i].z, 1.0f);
        EXPECT_EQ(v[i].color, 0xff4080ffu);
        EXPECT_EQ(v[i].u, uv[i % 4][0]);
        EXPECT_EQ(v[i].v, uv[i % 4][1]);
        EXPECT_EQ(v[i].u2, 65535);
        EXPECT_EQ(v[i].v2, 0);
    }

    size_t before = v.size();
    Render2DOps::ResetTransform(*canvas.Get());
    Render2DOps::SetSkew(*canvas.Get(), 0);
    Render2DOps::DrawFullScreenTriangle(*canvas.Get(), resources);
    Render2DOps::SetRotation(*canvas.Get(), 90);
    Render2DOps::DrawLine(*canvas.Get(), resources, { 1, 0 }, { 3, 4 });
    v = Vertices();
    ASSERT_EQ(v.size(), before + 5);
    v.erase(v.begin(), v.begin() + std::ptrdiff_t(before));
    const float tri[3][4] = { { 0, 0, 0, 0 }, { 640, 0, 2, 0 }, { 0, 400, 0, 2 } };
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(v[i].x, tri[i][0]);
        EXPECT_EQ(v[i].y, tri[i][1]);
        EXPECT_EQ(v[i].u, tri[i][2]);
        EXPECT_EQ(v[i].v, tri[i][3]);
        EXPECT_EQ(v[i].color, 0xffffffffu);
        EXPECT_EQ(v[i].u2, 0);
    }
    // A quarter turn takes (1, 0) to (0, 1) and (3, 4) to (-4, 3).
    EXPECT_NEAR(v[3].x, 0, 1e-5);
    EXPECT_NEAR(v[3].y, 1, 1e-5);
    EXPECT_NEAR(v[4].x, -4, 1e-5);
    EXPECT_NEAR(v[4].y, 3, 1e-5);
}

// Fonts by name from the game folder's "fonts": a missing one is reported
// once and stays mapped to the default font; text records one quad per
// visible glyph in the packed state colour, colour codes included, and
// alignment moves it by the measured width.
TEST_P(CanvasGlTest, FontsAndText)
{
    String data = String::StringFromCStr(GAME_DATA_DIR);
    ASSERT_TRUE(GetVfs()->Mount(data, String(), String(), nullptr, false));
    {
        Image::Font defaultSource;
        {
            RefPtr<VfsFile> file(new VfsFile());
            ASSERT_TRUE(file->Open(String::StringFromCStr("gui/Skin.default/Fonts/sexy16.fnt"), kFileRead, kShareAll));
            ASSERT_TRUE(defaultSource.Load(file.Get()));
        }
        RefPtr<Font> defaultFont(new Font());
        ASSERT_TRUE(defaultFont->Init(&defaultSource, device.get(), 0));
        canvas->defaultFont = defaultFont.Get();
        canvas->projection = Geom::Mat4::Identity;
        LogLines log;
        Render2DOps::SelectFont(*canvas.Get(), resources, String::StringFromCStr("missing"));
        Render2DOps::SelectFont(*canvas.Get(), resources, String::StringFromCStr("missing"));
        EXPECT_EQ(log.Count("unable to open fonts/missing.fnt"), 1);
        EXPECT_EQ(canvas->currentFont, defaultFont.Get());

        Render2DOps::SelectFont(*canvas.Get(), resources, String::StringFromCStr("ui"));
        Font* ui = static_cast<Font*>(canvas->currentFont);
        ASSERT_TRUE(ui && ui != defaultFont.Get());
        Render2DOps::SetScale(*canvas.Get(), { 2, 3 });
        Geom::Vec2 size = Render2DOps::MeasureText(*canvas.Get(), String::StringFromCStr("Hello"));
        EXPECT_EQ(size.x, 2.0f * float(ui->MeasureText("Hello", 1.0f, 0)));
        EXPECT_EQ(size.y, 3.0f * float(ui->GetHeight()));
        Render2DOps::SetScale(*canvas.Get(), { 1, 1 });

        Render2DOps::SetColour(*canvas.Get(), { 0, 0, 1, 1 });
        int32_t before = commands.usedVertices;
        Render2DOps::DrawText(*canvas.Get(), resources, { 10, 20 }, String::StringFromCStr("ab#ff0000cd e"), false);
        std::vector<CompactVertex> v = Vertices();
        ASSERT_EQ(v.size(), size_t(before) + 5 * 4);
        EXPECT_EQ(v[size_t(before)].color, 0xffff0000u) << "the state colour";
        EXPECT_EQ(v[size_t(before) + 8].color, 0xff0000ffu) << "after the colour code";
        EXPECT_EQ(ui->GetColorCodesEnabled(), false) << "settings come back";
        EXPECT_EQ(canvas->materialDirty, 1);
        float firstX = v[size_t(before)].x;

        Render2DOps::SetAlign(*canvas.Get(), { 1, 0 });
        before = commands.usedVertices;
        Render2DOps::DrawText(*canvas.Get(), resources, { 10, 20 }, String::StringFromCStr("ab#ff0000cd e"), false);
        v = Vertices();
        ui->EnableColorCodes(true);  // codes take no room
        float width = float(ui->MeasureText("ab#ff0000cd e", 1.0f, 0));
        ui->EnableColorCodes(false);
        // Glyph corners snap to whole pixels after the shift.
        EXPECT_NEAR(v[size_t(before)].x, firstX - width, 1.0);

        // A distance-field font builds the canvas's program from the shipped
        // shaders on the legacy context.
        Render2DOps::SelectFont(*canvas.Get(), resources, String::StringFromCStr("ui_sdf"));
        EXPECT_NE(canvas->currentFont, defaultFont.Get());
        if (GetParam() == kLegacy) {
            EXPECT_TRUE(resources.sdfProgram);
            EXPECT_EQ(log.Count("UI SDF font shader not found"), 0);
        }
        canvas->currentFont = nullptr;
        canvas->defaultFont = nullptr;
        resources.fonts.Clear();
    }
    GetVfs()->Unmount(data);
}

// Filled rectangles under rotation, skew, scale and align drawn by Mesa
// through a flat program and read back: every pixel whose centre lies
// clearly inside or outside the shapes has the colour of a numpy
// rasterisation (later shapes over earlier ones); only pixels whose centre
// lies within half a pixel of an edge may go either way.
TEST_P(CanvasGlTest, FilledShapesMatchARasterisedModel)
{
    const int32_t width = 160, height = 120;
    UseBackBuffer(width, height);
    RefPtr<RenderProgram> flat(BuildProgram(
        "attribute vec3 pos; attribute vec4 color; uniform mat4 proj; varying vec4 colOut;\n"
        "void main() { colOut = color; gl_Position = proj * vec4(pos.xy, 0.0, 1.0); }\n",
        "varying vec4 colOut; void main() { gl_FragColor = colOut; }\n"));
    ASSERT_TRUE(flat);
    canvas->programs[0] = flat.Get();
    canvas->resolution = { float(width), float(height) };
    canvas->projection = Geom::Mat4::Ortho(0, 0, float(width), float(height), 0, 1);
    canvas->materialDirty = 1;

    struct Shape {
        CanvasRect rect;
        float r, g, b;
    };
    const Shape shapes[] = {
        { { 0, 0, 1, 1, 0, 0, 10, 12, 50, 30, 0 }, 1, 0, 0 },
        { { 30, 0, 1, 1, 0.5f, 0.5f, 80, 60, 70, 24, 0 }, 0, 1, 0 },
        { { 0, 0.5f, 1.5f, 1, 0, 0, 20, 70, 30, 30, 15 }, 0, 0, 1 },
        { { -60, -0.25f, 1, 2, 1, 0, 140, 20, 20, 18, 5 }, 1, 1, 0 },
    };
    device->SetClearColorF({ 0, 0, 0, 1 });
    device->Clear(kClearColor);
    commands.BeginFrame(false);
    commands.SetRenderTarget(nullptr);
    commands.SetViewport(Image::Rect{ 0, 0, width, height });
    commands.SetDepthTest(0);
    std::ostringstream input;
    input << width << " " << height << "\n";
    for (const Shape& s : shapes) {
        Render2DOps::SetColour(*canvas.Get(), { s.r, s.g, s.b, 1 });
        DrawRectUnder(s.rect, input);
        input << " " << s.r * 255 << " " << s.g * 255 << " " << s.b * 255 << "\n";
    }
    ASSERT_TRUE(commands.EndFrame(false));

    Image::Bitmap frame;
    ASSERT_TRUE(device->ReadFrameBufferPixels(0, 0, width, height, frame));
    AppendFramePixels(input, frame, width, height);
    canvas->programs[0] = nullptr;

    // Prints the number of pixels compared, the number that differ and the
    // number of edge pixels left out.
    std::string out = RunPython(std::string("import sys, numpy as np\n") + ConvexCoveragePython() + R"(
lines = open(sys.argv[1]).read().split('\n')
w, h = map(int, lines[0].split())
shapes = [list(map(float, l.split())) for l in lines[1:5]]
pixels = np.array([list(map(int, l.split())) for l in lines[5:5 + w * h]]).reshape(h, w, 3)
cx, cy = np.meshgrid(np.arange(w) + 0.5, np.arange(h) + 0.5)
model = np.zeros((h, w, 3))
edge = np.zeros((h, w), bool)
for rot, skew, sx, sy, ax, ay, x, y, sw, sh, angle, r, g, b in shapes:
    a = np.radians(rot + angle)
    r0 = np.array([np.cos(a), np.sin(a)]) * sx * sw
    r1 = np.array([-np.sin(a), np.cos(a)]) * sy * sh + skew * r0
    o = np.array([x, y]) - ax * r0 - ay * r1
    inside, near = coverage([o, o + r0, o + r0 + r1, o + r1], cx, cy)
    model[inside] = (r, g, b)
    edge |= near
diff = np.abs(pixels - model).max(axis=2) > 1
print(int((~edge).sum()), int((diff & ~edge).sum()), int(edge.sum()))
)",
                                input.str());
    std::istringstream result(out);
    int32_t compared = 0, differing = -1, edges = 0;
    ASSERT_TRUE(result >> compared >> differing >> edges) << out;
    EXPECT_GT(compared, width * height * 9 / 10);
    EXPECT_EQ(differing, 0) << out;
}

// Text drawn by the canvas through Mesa and read back against the picture
// that the text layout model composes from the same DejaVu Sans glyphs:
// the state's scale and colour, colour codes (always on for the canvas),
// right alignment by the measured width, and a second canvas call that
// must not inherit the first one's code colour.
TEST_P(CanvasGlTest, TextMatchesTheLayoutModelPicture)
{
    const int32_t width = 256, height = 128, size = 16;
    const uint8_t background[3] = { 24, 28, 36 };
    Image::Font source;
    ASSERT_TRUE(LoadDejaVuSource(size, false, source));
    RefPtr<Font> font(new Font());
    ASSERT_TRUE(font->Init(&source, device.get(), Font::kOptionNearest));
    UseBackBuffer(width, height);
    canvas->defaultFont = font.Get();
    canvas->resolution = { float(width), float(height) };
    canvas->projection = Geom::Mat4::Ortho(0, 0, float(width), float(height), 0, 1);

    device->SetClearColorF({ background[0] / 255.0f, background[1] / 255.0f, background[2] / 255.0f, 1 });
    device->Clear(kClearColor);
    commands.BeginFrame(false);
    commands.SetRenderTarget(nullptr);
    commands.SetViewport(Image::Rect{ 0, 0, width, height });
    commands.SetDepthTest(0);

    struct Line {
        const char* text;
        float x, y, scale, alignX;
        uint8_t r, g, b, a;
    };
    const Line lines[] = {
        { "AVATAR To WAVE, Yonder", 2, 1, 1, 0, 255, 255, 255, 255 },
        { "#FF4020red ##2 #40FF40green#F0xblue #", 3.7f, 20.4f, 1, 0, 255, 255, 255, 255 },
        { "Big Wave", 10, 40, 2, 0, 255, 190, 60, 200 },
        { "plain after codes", 4, 80, 1, 0, 120, 220, 255, 255 },
        { "Score: 0123", 250, 100, 1, 1, 255, 255, 255, 255 },
    };
    std::ostringstream scene;
    scene << "picture " << width << " " << height << "\n";
    scene << "clear " << int(background[0]) << " " << int(background[1]) << " " << int(background[2]) << "\n";
    scene << std::setprecision(9);
    for (const Line& line : lines) {
        String text = String::StringFromCStr(line.text);
        Render2DOps::SetScale(*canvas.Get(), { line.scale, line.scale });
        Render2DOps::SetAlign(*canvas.Get(), { line.alignX, 0 });
        Render2DOps::SetColour(*canvas.Get(), { line.r / 255.0f, line.g / 255.0f, line.b / 255.0f, line.a / 255.0f });
        Render2DOps::DrawText(*canvas.Get(), resources, { line.x, line.y }, text, false);
        // Alignment moves the pen back by the width the canvas measures
        // (colour codes take no room), times the scale.
        font->EnableColorCodes(true);
        float shift = line.alignX * line.scale * float(font->MeasureText(line.text, 1.0f, 0));
        font->EnableColorCodes(false);
        scene << "text " << size << ":0 " << line.x - shift << " " << line.y << " " << line.scale << " " << line.scale
              << " " << int(line.r) << " " << int(line.g) << " " << int(line.b) << " " << int(line.a) << " 1 "
              << HexText(line.text) << "\n";
    }
    ASSERT_TRUE(commands.EndFrame(false));
    canvas->defaultFont = nullptr;

    Image::Bitmap frame;
    ASSERT_TRUE(device->ReadFrameBufferPixels(0, 0, width, height, frame));
    PictureComparison c = CompareWithModelPicture(frame, RunTextModel(scene.str()), width, height, background);
    ASSERT_TRUE(c.modelGavePicture) << "the model gave no picture";
    EXPECT_EQ(c.mismatches, 0);
    EXPECT_EQ(c.skipped, 0) << "plain text leaves no pixel out";
    EXPECT_GT(c.inked, 1000) << "too little text drawn";
}

// The sample distance-field font "ui_sdf" (DejaVu Sans, 32 pixels for the
// font's bounding box) drawn by the canvas through Mesa: the box of the ink
// read back is the box of Pillow's drawing of the same text from the same
// TrueType file at that size (the bounding box's height in font units
// mapped to 32 pixels, the pen on the line's top left), within one and a
// half pixels; a font whose glyphs were drawn small inside their lines, or
// stretched, is far outside it.
TEST_P(CanvasGlTest, DistanceFieldTextHasTheSizePillowDraws)
{
    const int32_t width = 160, height = 64;
    const float penX = 12, lineTop = 10;
    String data = String::StringFromCStr(GAME_DATA_DIR);
    ASSERT_TRUE(GetVfs()->Mount(data, String(), String(), nullptr, false));
    UseBackBuffer(width, height);
    canvas->resolution = { float(width), float(height) };
    canvas->projection = Geom::Mat4::Ortho(0, 0, float(width), float(height), 0, 1);
    device->SetClearColorF({ 0, 0, 0, 1 });
    device->Clear(kClearColor);
    commands.BeginFrame(false);
    commands.SetRenderTarget(nullptr);
    commands.SetViewport(Image::Rect{ 0, 0, width, height });
    commands.SetDepthTest(0);
    Render2DOps::SelectFont(*canvas.Get(), resources, String::StringFromCStr("ui_sdf"));
    Font* sdf = static_cast<Font*>(canvas->currentFont);
    ASSERT_TRUE(sdf != nullptr);
    int32_t lineHeight = int32_t(sdf->GetHeight());
    Render2DOps::SetColour(*canvas.Get(), { 1, 1, 1, 1 });
    Render2DOps::DrawText(*canvas.Get(), resources, { penX, lineTop }, String::StringFromCStr("Hello"), false);
    ASSERT_TRUE(commands.EndFrame(false));
    Image::Bitmap frame;
    ASSERT_TRUE(device->ReadFrameBufferPixels(0, 0, width, height, frame));
    canvas->currentFont = nullptr;
    resources.fonts.Clear();
    GetVfs()->Unmount(data);

    int32_t x0 = width, y0 = height, x1 = -1, y1 = -1;
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++) {
            uint32_t pixel = frame.Row(y)[x];
            uint32_t strongest = std::max({ pixel >> 16 & 255, pixel >> 8 & 255, pixel & 255 });
            if (strongest >= 128) {
                x0 = std::min(x0, x), x1 = std::max(x1, x);
                y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
        }
    ASSERT_GE(x1, 0) << "no text drawn";
    std::ostringstream input;
    input << "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf Hello " << lineHeight << " " << penX << " " << lineTop;
    std::istringstream out(RunPython(R"(
import struct, sys
import numpy as np
from PIL import Image, ImageDraw, ImageFont
path, text, pixel_height, pen_x, line_top = open(sys.argv[1]).read().split()
pixel_height, pen_x, line_top = int(pixel_height), float(pen_x), float(line_top)
data = open(path, 'rb').read()
for i in range(struct.unpack('>H', data[4:6])[0]):
    tag, _, offset, _ = struct.unpack('>4sIII', data[12 + 16 * i:28 + 16 * i])
    if tag == b'head':
        units_per_em, = struct.unpack('>H', data[offset + 18:offset + 20])
        y_min, y_max = struct.unpack('>hh', data[offset + 38:offset + 40] + data[offset + 42:offset + 44])
unit = pixel_height / float(y_max - y_min + 1)
size = int(round(16 * units_per_em * unit))
zoom = size / (units_per_em * unit)
font = ImageFont.truetype(path, size, layout_engine=ImageFont.Layout.BASIC)
picture = Image.new('L', ((len(text) + 2) * size, 3 * size), 0)
ImageDraw.Draw(picture).text((size, 2 * size), text, fill=255, font=font, anchor='ls')
ys, xs = np.nonzero(np.array(picture) >= 128)
baseline = line_top + (y_max + 1) * unit
print(pen_x + (xs.min() - size) / zoom, baseline + (ys.min() - 2 * size) / zoom,
      pen_x + (xs.max() + 1 - size) / zoom, baseline + (ys.max() + 1 - 2 * size) / zoom)
)",
                                                 input.str()));
    float want[4] = { 0, 0, 0, 0 };
    ASSERT_TRUE(out >> want[0] >> want[1] >> want[2] >> want[3]) << "the model gave no box";
    const float got[4] = { float(x0), float(y0), float(x1 + 1), float(y1 + 1) };
    const char* sides[4] = { "left", "top", "right", "bottom" };
    for (int32_t side = 0; side < 4; side++)
        EXPECT_NEAR(got[side], want[side], 1.5f) << sides[side];
}

INSTANTIATE_DEVICE_TESTS(CanvasGlTest);

} // namespace
