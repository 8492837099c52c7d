// The orthographic views on Mesa: a harness standing in for the editor's
// window (a 2 x 2 grid of views with 6-pixel splitters, a delegate that asks
// every view for a render, RenderIfDirty every frame) shows a seeded map of
// boxes and wedges. The frame read back must match a numpy projection of the
// map's edges pixel for pixel (within one pixel), grid lines must fall on
// the predicted columns, and after a wheel step and a right-button drag the
// view's camera and the map's record of it must equal the model's.
#include "tests/Zembra2/Linux/MapViewGlHarness.h"

#include "Core/Vfs/Vfs.h"
#include "Geom/GeomModule.h"
#include "Gui/GuiContext.h"
#include "Image/ImageModule.h"
#include "Render/CommandBuffer.h"
#include "editor/map/EdMap.h"
#include "Zembra2/views/EditorCommandBuffer.h"
#include "Zembra2/views/MapView2D.h"
#include "engine/scripthost/EngineServices.h"
#include "engine/map/MapInfo.h"
#include "tests/Gui/GuiHarness.h"
#include "tests/Support/OracleProcess.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

constexpr int32_t kViewWidth = 300, kViewHeight = 225, kSplitter = 6;
constexpr int32_t kWidth = 2 * kViewWidth + kSplitter, kHeight = 2 * kViewHeight + kSplitter;

// A small generator of its own, so the map is the same on every run.
struct Seeded {
    uint32_t state = 12345;
    float Next(float lo, float hi)
    {
        state = state * 1664525u + 1013904223u;
        return lo + (hi - lo) * float(state >> 8) / float(1 << 24);
    }
};

void AddFace(EdMap& map, std::initializer_list<Geom::Vec3> points)
{
    std::vector<Geom::Vec3> p(points);
    EdPoly poly;
    poly.Build(int32_t(p.size()), p.data(), EdPoly::kPlaneEpsilon);
    poly.UpdateBounds();
    map.AddPoly(0, poly, false);
}

void AddBox(EdMap& map, const Geom::Vec3& a, const Geom::Vec3& b)
{
    AddFace(map, {{a.x, a.y, b.z}, {a.x, b.y, b.z}, {b.x, b.y, b.z}, {b.x, a.y, b.z}});
    AddFace(map, {{a.x, a.y, a.z}, {b.x, a.y, a.z}, {b.x, b.y, a.z}, {a.x, b.y, a.z}});
    AddFace(map, {{a.x, a.y, a.z}, {a.x, a.y, b.z}, {b.x, a.y, b.z}, {b.x, a.y, a.z}});
    AddFace(map, {{a.x, b.y, a.z}, {b.x, b.y, a.z}, {b.x, b.y, b.z}, {a.x, b.y, b.z}});
    AddFace(map, {{a.x, a.y, a.z}, {a.x, b.y, a.z}, {a.x, b.y, b.z}, {a.x, a.y, b.z}});
    AddFace(map, {{b.x, a.y, a.z}, {b.x, a.y, b.z}, {b.x, b.y, b.z}, {b.x, b.y, a.z}});
}

// A wedge: the box's bottom, its x-min side and the slope from its top edge
// at x-min down to the bottom edge at x-max.
void AddWedge(EdMap& map, const Geom::Vec3& a, const Geom::Vec3& b)
{
    AddFace(map, {{a.x, a.y, a.z}, {b.x, a.y, a.z}, {b.x, b.y, a.z}, {a.x, b.y, a.z}});
    AddFace(map, {{a.x, a.y, a.z}, {a.x, b.y, a.z}, {a.x, b.y, b.z}, {a.x, a.y, b.z}});
    AddFace(map, {{a.x, a.y, b.z}, {a.x, b.y, b.z}, {b.x, b.y, a.z}, {b.x, a.y, a.z}});
    AddFace(map, {{a.x, a.y, a.z}, {a.x, a.y, b.z}, {b.x, a.y, a.z}});
    AddFace(map, {{a.x, b.y, a.z}, {b.x, b.y, a.z}, {a.x, b.y, b.z}});
}

class MapViewPixels : public MapViewGlTest {
protected:
    void SetUp() override
    {
        SetUpWindow(kWidth, kHeight);
        if (HasFatalFailure())
            return;
        // The perspective camera's marker far outside every view.
        map->settings.cameraPosition = {5000, 5000, 5000};
        const int32_t cells[3][3] = {{1, 1, 0}, {3, 0, 1}, {2, 1, 1}}; // type, column, row
        for (const auto& cell : cells) {
            MapView2D* view = new MapView2D(nullptr, nullptr);
            view->viewType = cell[0];
            view->SetMap(map.Get());
            view->SetCommandBuffer(sceneBuffer.Get());
            view->LoadPrograms(device.get());
            view->OnRedrawViews = Delegate<void(bool)>::FromLambda([this](bool) { RequestAll(); });
            gui->GetRoot()->AddChild(view, 0.0f, -1);
            view->rect.x = cell[1] * (kViewWidth + kSplitter);
            view->rect.y = cell[2] * (kViewHeight + kSplitter);
            view->SetSize(kViewWidth, kViewHeight);
            views.push_back(view);
        }
    }
    void TearDown() override
    {
        views.clear();
        MapViewGlTest::TearDown();
    }

    void RequestAll()
    {
        for (MapView2D* view : views) {
            view->RequestRender();
            view->Invalidate();
        }
    }

    // The frame and the map as the model's input.
    std::string ModelInput(const std::string& imagePath)
    {
        WriteFrame(imagePath, kWidth, kHeight);
        std::ostringstream in;
        in.precision(9);
        in << "image " << imagePath << " " << kWidth << " " << kHeight << "\n";
        for (MapView2D* v : views)
            in << "view " << v->viewType << " " << v->rect.x << " " << v->rect.y << " " << v->rect.width << " "
               << v->rect.height << " " << v->camera.centre.x << " " << v->camera.centre.y << " "
               << v->camera.centre.z << " " << v->camera.zoom << " " << map->gridSize << "\n";
        for (const EdPoly& poly : map->Brush(0).polys) {
            in << "poly 104 104 168";
            for (const EdPolyVertex& vertex : poly.verts)
                in << " " << vertex.pos.x << " " << vertex.pos.y << " " << vertex.pos.z;
            in << "\n";
        }
        return in.str();
    }

    std::string RunModel(const std::string& input)
    {
        std::ifstream file(MAP_VIEW_MODEL);
        std::string script((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        return OracleProcess::RunPythonOnInput("map_view_model.py", script, input);
    }

    std::vector<MapView2D*> views; // held by the root
};

} // namespace

TEST_P(MapViewPixels, FrameMatchesTheProjectedEdgesAndFollowsWheelAndDrag)
{
    for (MapView2D* view : views)
        ASSERT_NE(view->colorProgram.Get(), nullptr) << "shaders/Editor not found";
    Seeded random;
    map->BeginUndoGroup(String::StringFromCStr("Add poly"));
    for (int32_t k = 0; k < 6; k++) {
        Geom::Vec3 a{random.Next(-4, 3), random.Next(-3, 2), random.Next(-2, 1)};
        Geom::Vec3 b = a + Geom::Vec3{random.Next(0.5f, 2.5f), random.Next(0.5f, 2.5f), random.Next(0.5f, 2)};
        if (k % 2)
            AddWedge(*map, a, b);
        else
            AddBox(*map, a, b);
    }
    map->EndUndoGroup();
    RequestAll();
    Frame(views);
    std::string image = OracleProcess::TempPath("map_view_frame.raw");
    EXPECT_EQ(RunModel(ModelInput(image)), "ok\n");

    // A wheel step up and a right-button drag by (10, -5) over the top view.
    MapView2D* top = views[0];
    Image::Rect screen = top->GetScreenRect();
    int32_t mx = screen.x + 150, my = screen.y + 100;
    std::ostringstream request;
    request.precision(9);
    request << "view 1 0 0 " << screen.width << " " << screen.height << " " << top->camera.centre.x << " "
            << top->camera.centre.y << " " << top->camera.centre.z << " " << top->camera.zoom << " 0.5\n"
            << "input 1 10 -5\n";
    gui->HandleInput(MousePosition(mx, my));
    gui->HandleInput(MouseWheel(1));
    gui->HandleInput(MouseButton(2, true));
    gui->HandleInput(MousePosition(mx + 10, my - 5));
    gui->HandleInput(MouseButton(2, false));
    Frame(views);
    std::istringstream expected(RunModel(request.str()));
    std::string word;
    int32_t type = 0;
    float cx = 0, cy = 0, cz = 0, zoom = 0;
    expected >> word >> type >> cx >> cy >> cz >> zoom;
    ASSERT_EQ(word, "camera");
    EXPECT_FLOAT_EQ(top->camera.zoom, zoom);
    EXPECT_NEAR(top->camera.centre.x, cx, 1e-5f);
    EXPECT_NEAR(top->camera.centre.y, cy, 1e-5f);
    const EdViewState& record = map->settings.viewStates[1];
    EXPECT_EQ(record.centre.x, top->camera.centre.x);
    EXPECT_EQ(record.centre.y, top->camera.centre.y);
    EXPECT_EQ(record.scale, top->camera.zoom);
    // The moved view still matches the projection.
    EXPECT_EQ(RunModel(ModelInput(image)), "ok\n");
    std::remove(image.c_str());
}

INSTANTIATE_DEVICE_TESTS(MapViewPixels);
