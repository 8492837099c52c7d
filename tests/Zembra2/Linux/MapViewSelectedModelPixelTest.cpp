// Selected and unselected actor models on Mesa: two actors of one model,
// drawn by the top view through the game's model vertex program, one of
// them selected. The frame read back must match a numpy model of the
// selection shading (selected_model_shading.py): the unselected actor in
// its vertex colour, the selected one (drawing mode 3) with the colour
// scaled by its factor pair and tinted with the selected actors' colour.
#include "tests/Zembra2/Linux/MapViewGlHarness.h"

#include "editor/map/MapActors.h"
#include "Zembra2/views/MapView2D.h"
#include "tests/Support/OracleProcess.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

constexpr int32_t kWidth = 240, kHeight = 180;
constexpr uint8_t kVertexColour[4] = {100, 150, 60, 255};

// A pyramid beside the model's origin, so the actor's marker stays clear
// of it: base 1..3 by -1..1 at z 0, apex (2, 0, 2).
const Geom::Vec3 kPyramid[6][3] = {
    {{1, -1, 0}, {3, -1, 0}, {3, 1, 0}}, {{1, -1, 0}, {3, 1, 0}, {1, 1, 0}},
    {{1, -1, 0}, {3, -1, 0}, {2, 0, 2}}, {{3, -1, 0}, {3, 1, 0}, {2, 0, 2}},
    {{3, 1, 0}, {1, 1, 0}, {2, 0, 2}},   {{1, 1, 0}, {1, -1, 0}, {2, 0, 2}},
};

class SelectedModelPixels : public MapViewGlTest {
protected:
    void SetUp() override
    {
        SetUpWindow(kWidth, kHeight);
        if (HasFatalFailure())
            return;
        map->settings.showModels2d = true;
        top = new MapView2D(&materials, &models);
        top->viewType = 1;
        top->SetMap(map.Get());
        top->SetCommandBuffer(sceneBuffer.Get());
        top->LoadPrograms(device.get());
        gui->GetRoot()->AddChild(top, 0.0f, -1);
        top->SetSize(kWidth, kHeight);
        top->camera.centre = {4, 0, 0};
        top->camera.zoom = 1.0f / 10.0f;
        top->UpdateView();
    }
    void TearDown() override
    {
        map = nullptr;
        models.Clear();
        materials.Clear();
        MapViewGlTest::TearDown();
    }

    // The game's model vertex program with a fragment stage that shows the
    // colour it hands on. The file's version line goes: the context's
    // adaptation gives the version it needs, as the views' loader does.
    RefPtr<RenderProgram> ModelProgram()
    {
        std::ifstream file(std::string(GAME_DATA_DIR) + "/shaders/model.vert");
        std::string vertex((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (vertex.rfind("#version", 0) == 0)
            vertex.erase(0, vertex.find('\n') + 1);
        static const char fragment[] = "varying vec4 vertexColor;\n"
                                       "void main() { gl_FragColor = vertexColor; }\n";
        return RefPtr<RenderProgram>(BuildProgram(vertex.c_str(), fragment));
    }

    Engine::Actor* AddStatue(const Geom::Vec3& origin)
    {
        auto* actor = static_cast<Engine::Actor*>(
            map->AddActor(Name::FromCStr(Engine::Actor::kClassName), origin, false));
        if (!actor)
            return nullptr;
        actor->renderInfo->modelName = String::StringFromCStr("statue");
        actor->scale = 2;
        // No marker: a zero-size icon and no box.
        EditorVarsOf(actor)->scale = 0;
        EditorVarsOf(actor)->height = 0;
        return actor;
    }

    std::string ModelInput(const std::string& imagePath, const std::vector<Engine::Actor*>& actors)
    {
        WriteFrame(imagePath, kWidth, kHeight);
        std::ostringstream in;
        in.precision(9);
        in << "image " << imagePath << " " << kWidth << " " << kHeight << "\n";
        in << "top " << top->rect.x << " " << top->rect.y << " " << kWidth << " " << kHeight << " "
           << top->camera.centre.x << " " << top->camera.centre.y << " " << top->camera.zoom << "\n";
        for (const Engine::Actor* actor : actors)
            in << "actor " << actor->origin.x << " " << actor->origin.y << " " << actor->origin.z << " "
               << actor->scale << " " << int(kVertexColour[0]) << " " << int(kVertexColour[1]) << " "
               << int(kVertexColour[2]) << " " << ((actor->flags & EdMap::kSelectedBit) ? 1 : 0) << "\n";
        for (const auto& tri : kPyramid) {
            in << "tri";
            for (const Geom::Vec3& p : tri)
                in << " " << p.x << " " << p.y << " " << p.z;
            in << "\n";
        }
        return in.str();
    }

    std::string RunModel(const std::string& input)
    {
        std::ifstream file(SELECTED_MODEL_SHADING);
        std::string script((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        return OracleProcess::RunPythonOnInput("selected_model_shading.py", script, input);
    }

    Engine::MaterialCache materials;
    Engine::ModelCache models;
    MapView2D* top = nullptr; // held by the root
};

} // namespace

TEST_P(SelectedModelPixels, SelectedModelIsShadedApartFromAnUnselectedOne)
{
    AddModelWithProgram(materials, models, "statue", "statue_skin", ModelProgram(), kPyramid, 6, 0.0f,
                        kVertexColour);
    if (HasFatalFailure())
        return;
    Engine::Actor* plain = AddStatue({0, -6, 0});
    Engine::Actor* chosen = AddStatue({0, 4, 0});
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(chosen, nullptr);
    plain->flags &= ~EdMap::kSelectedBit;
    chosen->flags |= EdMap::kSelectedBit;
    // Either order of drawing: the word of a selected draw must not carry
    // over to the unselected actor drawn after it.
    for (bool swapped : {false, true}) {
        SCOPED_TRACE(swapped);
        plain->flags ^= swapped ? EdMap::kSelectedBit : 0;
        chosen->flags ^= swapped ? EdMap::kSelectedBit : 0;
        top->RequestRender();
        top->Invalidate();
        Frame(std::vector<MapView*>{top});
        EXPECT_EQ(map->modelDrawMode, 2);
        std::string image = OracleProcess::TempPath("selected_model_shading.raw");
        std::string result = RunModel(ModelInput(image, {plain, chosen}));
        EXPECT_EQ(result.substr(0, 3), "ok ") << result;
        RecordProperty(swapped ? "coveredPixelsSwapped" : "coveredPixels", result);
        std::remove(image.c_str());
    }
}

INSTANTIATE_DEVICE_TESTS(SelectedModelPixels);
