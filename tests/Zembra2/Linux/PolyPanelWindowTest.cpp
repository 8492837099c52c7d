// The polygon panel on the X11 application's window under Xvfb with Mesa,
// over a 512 x 256 texture drawn with the map views' blend program. The UV
// view's marker squares read back from the frame must sit where a numpy
// model of the view's mapping puts them; an XTest drag of a vertex must
// change every selected poly as the model of the view and the panel
// predicts, in one undo step; an XTest click on a preset sets its flags and
// the flag boxes follow.
// gtest first, and Xlib's headers last: their macros clash with names of
// the reflection headers.
#include <gtest/gtest.h>

#include "Core/Vfs/Vfs.h"
#include "Gui/Button.h"
#include "Gui/CheckBox.h"
#include "Gui/GuiContext.h"
#include "Image/Bitmap.h"
#include "Render/CommandBuffer.h"
#include "Render/OpenGLWrapper.h"
#include "Render/RenderDevice.h"
#include "Render/RenderResources.h"
#include "Render/TextureFormat.h"
#include "editor/map/EdMap.h"
#include "Zembra2/views/MapView2D.h"
#include "Zembra2/views/PolyPanel.h"
#include "Zembra2/views/PolyUvView.h"
#include "engine/scripthost/EngineServices.h"
#include "engine/map/MapInfo.h"
#include "engine/resources/Material.h"
#include "engine/resources/MaterialCache.h"
#include "tests/Support/OracleProcess.h"
#include "tests/Zembra2/views/PolySurfaceFixtures.h"

#include "tests/Gui/Linux/GuiX11TestApp.h"

#include <fstream>
#include <sstream>
#include <string>

namespace {

// The window, the GUI's size and projection, the viewport and the read-back share this size, so
// GUI coordinates can serve directly as pixel and pointer positions.
constexpr int32_t kWidth = 900, kHeight = 520;
// The contexts the window is made with: the 2.1 default and the 3.2 core
// context the editor asks for.
constexpr int kLegacyContext = 0, kCoreContext = 1;

// gtest appends this to each test's name, so the results must differ and hold only letters, digits
// or underscores.
std::string ContextName(const ::testing::TestParamInfo<int>& info)
{
    return info.param == kCoreContext ? "Core32" : "Legacy21";
}

// Each test gets a real window with a GUI, a map of three selected polys and the panel opened on
// its UV page. The tests act through the view or through injected pointer events, then compare the
// frame, the polys or the boxes with what is expected.
class PolyPanelOnX11 : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        // The version must be set before the window opens, since the context is made with it. The
        // legacy case sets nothing and relies on 2.1 being current, which TearDown restores.
        if (GetParam() == kCoreContext)
            OpenGLWrapper::SetGLVersion(3, 2);
        ASSERT_TRUE(OpenFocusedWindow(app, kWindowGLContext, kWidth, kHeight));
        device = app.GetRenderDevice();
        ASSERT_NE(device, nullptr);
        Engine::MapInfo::RegisterClass(true);
        RegisterNativeClasses();
        ASSERT_TRUE(GetVfs()->Mount(String::StringFromCStr(GAME_DATA_DIR), String(), String(), nullptr, false));
        cb = new CommandBuffer();
        cb->SetDevice(device, false);
        app.gui = new GuiContext(false);
        gui = app.gui.Get();
        gui->Init(cb.Get(), nullptr, nullptr);
        gui->softwareCursor = false;
        gui->SetSize(kWidth, kHeight);
        gui->SetProjection(Geom::Mat4::Ortho(0, 0, float(kWidth), float(kHeight), -1, 1));

        // A 512 x 256 texture of strong colours, never pure white or black.
        texture = device->CreateTexture(kTexture2D, 512, 256, kFormatRgba, 1);
        ASSERT_TRUE(texture);
        device->BindTexture(kTexture2D, 0, texture.Get());
        device->SetTextureFilter(false, 0);
        Image::Bitmap bitmap(512, 256);
        // Squares of 32 texels alternate: at x 40, y 10 the sum is 1 + 0, which is odd, so the
        // texel takes the first colour; at x 40, y 40 it is 1 + 1 and takes the second.
        for (int32_t y = 0; y < 256; y++)
            for (int32_t x = 0; x < 512; x++)
                bitmap.Row(y)[x] = ((x / 32 + y / 32) & 1) ? 0xffc83c28u : 0xff3c5ab4u;
        device->SetTextureData(0, bitmap, -1);
        Engine::Material* material = new Engine::Material();
        material->name = String::StringFromCStr("uvtest");
        material->editorTexture = String::StringFromCStr("uvtest.png");
        // The texture is entered under the very name the material carries as its editorTexture,
        // which is what ties the two together in the cache.
        cache.textures.FindOrCreate(material->editorTexture)->deviceTexture = texture;
        cache.Insert(material);

        // This view is never added to the GUI; it serves only to load the blend program and is let
        // go when SetUp returns.
        RefPtr<MapView2D> loader(new MapView2D(nullptr, nullptr));
        loader->LoadPrograms(device);
        ASSERT_TRUE(loader->blendProgram);

        map = new EdMap(nullptr, nullptr);
        EdPoly reference = PanelPlanarSquare(0, {0.25f, 0, 0}, {0, 0.25f, 0}, {1, 0, 0});
        reference.materialIndex = map->FindOrAddMaterial(String::StringFromCStr("uvtest"));
        const EdPoly other = PanelPlanarSquare(10, {0, 0.5f, 0}, {0.5f, 0, 0}, {0, 0, 0});
        const EdPoly perVertex = PanelPerVertexSquare(20);
        // The three additions share one group. The drag test reads the undo position afterwards,
        // so it counts only its own step.
        map->BeginUndoGroup(String::StringFromCStr("Add poly"));
        for (const EdPoly& poly : {reference, other, perVertex})
            map->AddPoly(0, poly, false);
        map->EndUndoGroup();
        for (int32_t p = 0; p < 3; p++)
            map->SelectPoly(0, p, false);

        // The panel is given the address of the fixture's own RefPtr, not a reference of its own,
        // and the root holds the panel once it is added.
        panel = new PolyPanel(&map, &cache, loader->blendProgram.Get());
        gui->GetRoot()->AddChild(panel, 0.0f, -1);
        panel->SetVisible(true);
        panel->SetPoly(map->Poly(0, 0), false);
        panel->ToggleUvPage();
        view = panel->uvView;
    }
    // gtest calls this even when SetUp failed part way, so some of the pointers may still be null.
    // The GUI, and the panel with it, goes before the map, cache and texture it works on.
    void TearDown() override
    {
        panel = nullptr;
        app.gui = nullptr;
        map = nullptr;
        cache.Clear();
        texture = nullptr;
        cb = nullptr;
        UnregisterNativeClasses();
        Engine::MapInfo::RegisterClass(false);
        OpenGLWrapper::SetGLVersion(2, 1);
    }

    // Draws one GUI frame to the window's own frame buffer. With null pixels it only draws;
    // otherwise it also reads the whole window back.
    void DrawFrame(Image::Bitmap* pixels)
    {
        cb->BeginFrame(false);
        device->BindFrameBuffer(nullptr);
        cb->SetViewport(Image::Rect{0, 0, kWidth, kHeight});
        cb->SetClearColor(0xff000000u);
        cb->Clear(kClearColor);
        cb->SetBlendMode(1);
        gui->Render();
        ASSERT_TRUE(cb->EndFrame(false));
        if (pixels) {
            ASSERT_TRUE(device->ReadFrameBufferPixels(0, 0, kWidth, kHeight, *pixels));
        }
    }
    // XTest takes positions on the screen while the wait compares positions in the GUI, so the two
    // agree only with the window's content at the screen's origin. Waiting here keeps a following
    // press from landing at the old position.
    void MoveTo(int32_t x, int32_t y)
    {
        XTestFakeMotionEvent(app.GetDisplay(), DefaultScreen(app.GetDisplay()), x, y, CurrentTime);
        PumpUntil(app, [&] {
            int32_t mx = 0, my = 0;
            return gui->GetMousePos(&mx, &my) && mx == x && my == y;
        });
    }
    // Presses or releases the first mouse button. Within the fixture this name hides the GUI's
    // class, which is why a test has to write ::Button for the widget.
    void Button(bool down)
    {
        XTestFakeButtonEvent(app.GetDisplay(), 1, down ? True : False, CurrentTime);
        SyncAndPump(app);
    }
    // The screen pixel of a point's marker centre.
    void PointPixel(int32_t index, int32_t* x, int32_t* y)
    {
        // The pointer moves in whole pixels, so the exact position is rounded.
        const Geom::Vec2 p = view->UvToScreen(view->Point(index).uv);
        *x = RoundGui(p.x);
        *y = RoundGui(p.y);
    }
    std::string ViewLine()
    {
        const Image::Rect screen = view->GetScreenRect();
        std::ostringstream line;
        // Nine significant digits let a float survive the trip through text unchanged.
        line.precision(9);
        line << "view " << screen.x << " " << screen.y << " " << screen.width << " " << screen.height << " "
             << view->panU << " " << view->panV << " " << view->zoom << " " << texture->GetWidth() << " "
             << texture->GetHeight() << "\n";
        return line.str();
    }
    // Writes the tag, 1 or 0 for the UvMatrix flag, nine numbers for origin and axes, then five
    // per vertex. A poly of four vertices gives 1 + 9 + 20 = 30 numbers, with no vertex count
    // written.
    static std::string PolyLine(const char* tag, const EdPoly& poly)
    {
        std::ostringstream line;
        line.precision(9);
        line << tag << " " << ((poly.flags & EdPoly::UvMatrix) ? 1 : 0);
        for (const Geom::Vec3& a : {poly.texOrigin, poly.texU, poly.texV})
            line << " " << a.x << " " << a.y << " " << a.z;
        for (const EdPolyVertex& v : poly.verts)
            line << " " << v.pos.x << " " << v.pos.y << " " << v.pos.z << " " << v.uv.x << " " << v.uv.y;
        return line.str() + "\n";
    }
    // The file is named after the mode, so a second run of the same mode overwrites the first
    // one's input. The write is checked with EXPECT because ASSERT cannot be used in a function
    // that returns a value.
    static std::string RunModel(const std::string& mode, const std::string& description)
    {
        const std::string path = OracleProcess::TempPath("uv_view_" + mode + ".txt");
        EXPECT_TRUE(OracleProcess::WriteFile(path, description.data(), description.size()));
        return OracleProcess::Run(std::string(PYTHON3) + " " + UV_VIEW_MODEL + " " + mode + " " + path);
    }

    // Declared first and so destroyed last, after the members below that use its device.
    GuiX11TestApp app;
    RenderDevice* device = nullptr;
    RefPtr<CommandBuffer> cb;
    GuiContext* gui = nullptr;
    RefPtr<RenderTexture> texture;
    Engine::MaterialCache cache;
    RefPtr<EdMap> map;
    PolyPanel* panel = nullptr;  // held by the root
    PolyUvView* view = nullptr;
};

} // namespace

TEST_P(PolyPanelOnX11, MarkersSitWhereTheModelPutsThem)
{
    // Off the centre, zoomed by one wheel step and with another point
    // selected, so that every part of the mapping counts.
    view->panU += 0.13f;
    view->panV -= 0.07f;
    view->OnMouseWheel(1.0f);
    view->selectedVertex = 2;
    Image::Bitmap pixels;
    DrawFrame(&pixels);

    const std::string raw = OracleProcess::TempPath("uv_view_frame.raw");
    std::ofstream out(raw, std::ios::binary);
    for (int32_t y = 0; y < kHeight; y++)
        out.write(reinterpret_cast<const char*>(pixels.Row(y)), kWidth * 4);
    // Closing flushes the file before the model's process reads it: 900 x 520 x 4 = 1872000 bytes.
    out.close();
    std::ostringstream description;
    description.precision(9);
    description << "image " << raw << " " << kWidth << " " << kHeight << "\n" << ViewLine();
    for (int32_t i = 0; i < view->PointCount(); i++)
        description << "point " << view->Point(i).uv.x << " " << view->Point(i).uv.y << "\n";
    description << "selected " << view->selectedVertex << "\n";
    EXPECT_EQ(RunModel("markers", description.str()), "ok 4\n");
    // The check sees a marker three pixels off.
    EXPECT_NE(RunModel("markers", description.str() + "shift 3\n").substr(0, 2), "ok");
}

TEST_P(PolyPanelOnX11, DraggingAVertexScalesEverySelectedPolyInOneStep)
{
    DrawFrame(nullptr);
    std::string before;
    // The polys and the view line are recorded before the drag, as the model predicts the result
    // from the old state.
    for (const EdPoly& poly : map->Brush(0).polys)
        before += PolyLine("poly", poly);
    const std::string viewLine = ViewLine();
    const int32_t position = map->GetState()->position;
    ASSERT_EQ(view->selectedVertex, 0);

    int32_t x = 0, y = 0;
    PointPixel(2, &x, &y);
    MoveTo(x, y);
    Button(true);
    // The move must wait until the press has begun the drag, or it would be plain pointer motion.
    ASSERT_TRUE(PumpUntil(app, [&] { return view->dragMode == PolyUvView::kDragCoordinates; }));
    MoveTo(x + 37, y + 23);
    Button(false);
    // The polys are read only once the release has been handled.
    ASSERT_TRUE(PumpUntil(app, [&] { return view->dragMode == PolyUvView::kDragNone; }));

    // Three polys change, yet the undo position may advance by just one.
    EXPECT_EQ(map->GetState()->position, position + 1);
    EXPECT_STREQ(map->GetUndoName().CStr(), "Apply tex op");
    std::string after;
    for (const EdPoly& poly : map->Brush(0).polys)
        after += PolyLine("after", poly);
    // Vertex 0 stays selected while vertex 2 is dragged by 37 and 23 pixels.
    EXPECT_EQ(RunModel("drag", viewLine + "drag 0 2 37 23\n" + before + after), "ok\n");
}

TEST_P(PolyPanelOnX11, ClickingAPresetSetsItsFlagsAndTheBoxesFollow)
{
    // SetUp left the UV page open; this switches back for the presets.
    panel->ToggleUvPage();
    DrawFrame(nullptr);
    ::Button* preset = panel->presetButtons[PolyPanel::kZonePortal];
    const Image::Rect r = preset->GetScreenRect();
    MoveTo(r.x + r.width / 2, r.y + r.height / 2);
    Button(true);
    Button(false);
    const uint64_t bits = PolyPanel::kPresets[PolyPanel::kZonePortal].bits;
    const uint64_t mask = PolyPanel::kPresets[PolyPanel::kZonePortal].mask;
    // Flags outside the mask are ignored, and those in the mask but not in bits must be clear.
    // With mask 6 and bits 4, flags 5 pass (5 & 6 = 4) but flags 6 do not.
    ASSERT_TRUE(PumpUntil(app, [&] { return (map->Poly(0, 2).flags & mask) == bits; }));
    for (int32_t p = 0; p < 3; p++)
        EXPECT_EQ(map->Poly(0, p).flags & mask, bits) << p;
    int32_t checked = 0;
    for (CheckBox* box : panel->flagBoxes) {
        // A box carries its flag's bit in userValue; boxes outside the preset's mask are skipped.
        const uint64_t bit = uint64_t(box->userValue);
        if (bit & mask) {
            EXPECT_EQ(box->checked, (bits & bit) != 0) << box->text.CStr();
            checked += box->checked ? 1 : 0;
        }
    }
    // The loop alone would pass if no box matched the mask. This number has to follow changes to
    // the preset's bits or to the set of boxes.
    EXPECT_EQ(checked, 6);
}

// Three tests with two contexts make six runs, with names ending in /Legacy21 or /Core32.
INSTANTIATE_TEST_SUITE_P(Contexts, PolyPanelOnX11, ::testing::Values(kLegacyContext, kCoreContext), ContextName);
