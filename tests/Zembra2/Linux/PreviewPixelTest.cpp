// The model browser's preview on Mesa: the preview renders a model into its
// own frame buffer and blits the picture into the GUI with the editor's
// textured program. The frame read back must match a numpy model
// (preview_model.py): the grey background everywhere the model does not
// cover and the model's flat colour where its projection from the
// preview's camera covers the pixel.
#include "tests/Zembra2/Linux/MapViewGlHarness.h"

#include "Zembra2/views/MapView.h"
#include "Zembra2/views/ModelBrowser.h"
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

constexpr int32_t kWidth = 200, kHeight = 150;
constexpr const float* kColour = kFlatModelColour;

// A square facing the camera (+x), off centre so that a picture flipped or
// mirrored by the blit would not match: y 0.5..2.5, z 0.25..1.75, and a
// corner triangle to tell up from down.
const Geom::Vec3 kTriangles[3][3] = {
    {{0, 0.5f, 0.25f}, {0, 2.5f, 0.25f}, {0, 2.5f, 1.75f}},
    {{0, 0.5f, 0.25f}, {0, 2.5f, 1.75f}, {0, 0.5f, 1.75f}},
    {{0, -2.5f, 2.0f}, {0, -1.5f, 2.0f}, {0, -2.5f, 3.0f}},
};

class PreviewPixels : public MapViewGlTest {
protected:
    void SetUp() override
    {
        SetUpWindow(kWidth, kHeight);
        if (HasFatalFailure())
            return;
        AddModel();
    }
    void TearDown() override
    {
        models.Clear();
        materials.Clear();
        MapViewGlTest::TearDown();
    }

    void AddModel() { AddFlatModel(materials, models, "sign", "sign_paint", kTriangles, 3, 0.0f); }

    // The editor's textured program, as the editor loads it for the
    // browsers' previews.
    RefPtr<RenderProgram> TexturedProgram()
    {
        return LoadProgram(device.get(), "shaders/Editor/linear.vert", "shaders/Editor/tex.frag");
    }

    // One GUI frame: the window cleared black, the preview drawn.
    void Frame(PreviewView* preview)
    {
        guiBuffer->BeginFrame(false);
        guiBuffer->SetClearColor(0xff000000u);
        guiBuffer->Clear(kClearColor);
        guiBuffer->SetDepthTest(0);
        gui->BindGuiProgram(guiBuffer.Get());
        preview->Draw(guiBuffer.Get());
        ASSERT_TRUE(guiBuffer->EndFrame(false));
    }

    std::string RunModel(const std::string& input)
    {
        std::ifstream file(PREVIEW_MODEL);
        std::string script((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        return OracleProcess::RunPythonOnInput("preview_model.py", script, input);
    }

    Engine::MaterialCache materials;
    Engine::ModelCache models;
};

} // namespace

TEST_P(PreviewPixels, ModelPreviewShowsTheModelOnGrey)
{
    ModelPreview* preview = new ModelPreview(&materials, &models);
    preview->blitProgram = TexturedProgram();
    ASSERT_TRUE(preview->blitProgram);
    gui->GetRoot()->AddChild(preview, 0.0f, -1);
    preview->SetSize(kWidth, kHeight);
    preview->SetModel(String::StringFromCStr("sign"));
    Frame(preview);
    if (HasFatalFailure())
        return;

    std::string image = OracleProcess::TempPath("preview_model.raw");
    WriteFrame(image, kWidth, kHeight);
    std::ostringstream in;
    in.precision(9);
    in << "image " << image << " " << kWidth << " " << kHeight << "\n";
    in << "colour " << kColour[0] << " " << kColour[1] << " " << kColour[2] << "\n";
    in << "camera " << preview->cameraPosition.x << " " << preview->cameraPosition.y << " "
       << preview->cameraPosition.z << " " << PreviewView::kNear << "\n";
    for (const auto& tri : kTriangles) {
        in << "tri";
        for (const Geom::Vec3& p : tri)
            in << " " << p.x << " " << p.y << " " << p.z;
        in << "\n";
    }
    std::string result = RunModel(in.str());
    EXPECT_EQ(result.substr(0, 3), "ok ") << result;
    RecordProperty("pixels", result);
    std::remove(image.c_str());
}

INSTANTIATE_DEVICE_TESTS(PreviewPixels);
