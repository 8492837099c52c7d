// An actor's model in the map views on Mesa: a turned, scaled model actor is
// drawn through its material's program by the perspective view and the top
// view side by side; the frame read back must match a numpy placement,
// projection and rasterisation of the model's triangles
// (map_view_actor_model.py), written again from the actor's origin, angles,
// scale and the definition's vertical offset.
#include "tests/Zembra2/Linux/MapViewGlHarness.h"

#include "editor/map/MapActors.h"
#include "Zembra2/views/MapView2D.h"
#include "Zembra2/views/MapView3D.h"
#include "engine/resources/Material.h"
#include "engine/resources/MaterialCache.h"
#include "engine/resources/ModelCache.h"
#include "engine/resources/ModelDef.h"
#include "engine/resources/ModelFile.h"
#include "tests/Support/OracleProcess.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

// Poses one pyramid actor, draws it through two views into one window and has a Python script
// decide whether the pixels are right. SetUp hooks both views to the same map, command buffer and
// caches, and the test then changes the actor, asks for a redraw and calls Frame. ModelInput saves
// that frame and describes the scene as text, and RunModel passes the text to the script, whose
// answer must begin with "ok ". The order matters: the frame has to be drawn before ModelInput
// reads it back.
constexpr int32_t kViewWidth = 240, kViewHeight = 180, kSplitter = 6;
// The window is 2 * 240 + 6 = 486 pixels wide, so the top view covers x 246 to 485.
constexpr int32_t kWidth = 2 * kViewWidth + kSplitter, kHeight = kViewHeight;
// Goes to the script as the expected colour. The harness's fragment shader writes the same three
// numbers as literals, so the two must change together.
constexpr const float* kColour = kFlatModelColour;

// A pyramid off the model's origin (so the actor's marker stays clear of
// it): base 1..3 by -1..1 at z 0, apex (2, 0, 2).
const Geom::Vec3 kPyramid[6][3] = {
    {{1, -1, 0}, {3, -1, 0}, {3, 1, 0}}, {{1, -1, 0}, {3, 1, 0}, {1, 1, 0}},
    {{1, -1, 0}, {3, -1, 0}, {2, 0, 2}}, {{3, -1, 0}, {3, 1, 0}, {2, 0, 2}},
    {{3, 1, 0}, {1, 1, 0}, {2, 0, 2}},   {{1, 1, 0}, {1, -1, 0}, {2, 0, 2}},
};

class MapViewModelPixels : public MapViewGlTest {
protected:
    void SetUp() override
    {
        SetUpWindow(kWidth, kHeight);
        // A fatal assertion in SetUpWindow only leaves that function, so without this check the
        // views would be built on a half-made fixture.
        if (HasFatalFailure())
            return;
        map->settings.cameraPosition = {5000, 5000, 5000};
        map->settings.showModels2d = true;
        perspective = new MapView3D(&materials, &models);
        top = new MapView2D(&materials, &models);
        top->viewType = 1;
        // The casts give both pointers one type, which the braced list needs. The order also fixes
        // the drawing order in views.
        for (MapView* view : {static_cast<MapView*>(perspective), static_cast<MapView*>(top)}) {
            view->SetMap(map.Get());
            view->SetCommandBuffer(sceneBuffer.Get());
            view->LoadPrograms(device.get());
            gui->GetRoot()->AddChild(view, 0.0f, -1);
            view->SetSize(kViewWidth, kViewHeight);
            views.push_back(view);
        }
        perspective->LoadUnlitProgram(device.get());
        perspective->OnCreate(device.get());
        // Moves the view directly to x = 246. ModelInput reads the position back from rect, so the
        // script follows any change made here.
        top->rect.x = kViewWidth + kSplitter;
    }
    void TearDown() override
    {
        // The plain pointers go first, then the map and the caches. The caches are fixture members
        // and would otherwise outlive the base TearDown, keeping the material's program past the
        // device's own teardown.
        views.clear();
        map = nullptr;
        models.Clear();
        materials.Clear();
        MapViewGlTest::TearDown();
    }

    // The count 6 must equal kPyramid's rows, and the offset 0.25 must equal the last number on
    // ModelInput's actor line.
    void AddModel() { AddFlatModel(materials, models, "statue", "statue_skin", kPyramid, 6, 0.25f); }

    // Besides building the text, this writes the current back buffer to imagePath. The text
    // carries the views' actual rectangles and cameras, while the triangles stay in model space
    // for the script to place.
    std::string ModelInput(const std::string& imagePath, const Engine::Actor& actor)
    {
        WriteFrame(imagePath, kWidth, kHeight);
        std::ostringstream in;
        // Nine significant digits are enough to carry any float through text unchanged.
        in.precision(9);
        in << "image " << imagePath << " " << kWidth << " " << kHeight << "\n";
        in << "colour " << kColour[0] << " " << kColour[1] << " " << kColour[2] << "\n";
        in << "actor " << actor.origin.x << " " << actor.origin.y << " " << actor.origin.z << " " << actor.angles.x
           << " " << actor.angles.y << " " << actor.scale << " 0.25\n";
        for (const auto& tri : kPyramid) {
            in << "tri";
            for (const Geom::Vec3& p : tri)
                in << " " << p.x << " " << p.y << " " << p.z;
            in << "\n";
        }
        in << "perspective " << perspective->rect.x << " " << perspective->rect.y << " " << kViewWidth << " "
           << kViewHeight << " " << perspective->cameraPosition.x << " " << perspective->cameraPosition.y << " "
           << perspective->cameraPosition.z << " " << perspective->yaw << " " << perspective->pitch << "\n";
        in << "top " << top->rect.x << " " << top->rect.y << " " << kViewWidth << " " << kViewHeight << " "
           << top->camera.centre.x << " " << top->camera.centre.y << " " << top->camera.zoom << "\n";
        return in.str();
    }

    std::string RunModel(const std::string& input)
    {
        std::ifstream file(MAP_VIEW_ACTOR_MODEL);
        // The extra parentheses keep this from being parsed as a function declaration.
        std::string script((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        return OracleProcess::RunPythonOnInput("map_view_actor_model.py", script, input);
    }

    Engine::MaterialCache materials;
    Engine::ModelCache models;
    MapView3D* perspective = nullptr; // held by the root
    MapView2D* top = nullptr;
    std::vector<MapView*> views;
};

} // namespace

TEST_P(MapViewModelPixels, PlacedModelMatchesAnIndependentProjection)
{
    // Building the program can fail fatally inside the helper, which returns only from there,
    // hence the check that follows.
    AddModel();
    if (HasFatalFailure())
        return;
    auto* actor = static_cast<Engine::Actor*>(
        map->AddActor(Name::FromCStr(Engine::Actor::kClassName), {20, 3, -1}, false));
    ASSERT_NE(actor, nullptr);
    actor->renderInfo->modelName = String::StringFromCStr("statue");
    // No marker: a zero-size icon and no box.
    EditorVarsOf(actor)->scale = 0;
    EditorVarsOf(actor)->height = 0;
    perspective->SetCamera({6, 2, 1}, {10, -8, 0});
    top->camera.centre = {19, 4, 0};
    top->camera.zoom = 1.0f / 24.0f;
    top->UpdateView();

    struct Pose { float yaw, pitch, scale; };
    // The first pose combines yaw, pitch and scale, and the second turns further without pitch.
    // The base, 2 units wide, becomes 3 at scale 1.5 and 4 at scale 2.
    for (const Pose& pose : {Pose{35, 20, 1.5f}, {150, 0, 2}}) {
        actor->angles = {pose.yaw, pose.pitch, 0};
        actor->scale = pose.scale;
        // The actor's fields are written directly and Frame renders a view only if it is dirty, so
        // each pose asks for its own redraw. Otherwise the second pose could be compared with the
        // first one's picture.
        for (MapView* view : views) {
            view->RequestRender();
            view->Invalidate();
        }
        Frame(views);
        std::string image = OracleProcess::TempPath("map_view_actor_model.raw");
        // ModelInput is evaluated as the argument, so the image is on disk before the script
        // starts.
        std::string result = RunModel(ModelInput(image, *actor));
        // A non-fatal check, so a mismatch still lets the file be removed and the next pose run.
        EXPECT_EQ(result.substr(0, 3), "ok ") << "yaw " << pose.yaw << ": " << result;
        // Both poses use the same key, so the report keeps the second one's result.
        RecordProperty("coveredPixels", result);
        std::remove(image.c_str());
    }
}

INSTANTIATE_DEVICE_TESTS(MapViewModelPixels);
