// The model and particle browsers' previews on Mesa: a preview renders its
// scene into its own frame buffer and blits the picture into the GUI with
// the editor's textured program. The model preview's frame must match a
// numpy model (preview_model.py): the grey background everywhere the model
// does not cover and the model's flat colour where its projection from the
// preview's camera covers the pixel. The particle preview runs an effect of
// known parameters for known steps through the effect actor, the render
// state's preparation and the emitter's material; its frame must match
// particle_preview_model.py: a square of each particle's colour where the
// particle must be, grey elsewhere.
// The particle definitions name an enumerator as Xlib names a macro, so
// they come before the harness, which includes Xlib.
#include "Zembra2/views/ParticleBrowser.h"
#include "engine/render/RenderState.h"
#include "engine/resources/ParticleCache.h"

#include "tests/Zembra2/Linux/MapViewGlHarness.h"

#include "Zembra2/views/MapView.h"
#include "Core/IO/MemoryStream.h"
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

    std::string RunModel(const std::string& input, const char* path = PREVIEW_MODEL)
    {
        std::ifstream file(path);
        std::string script((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const std::string name = std::string(path).substr(std::string(path).rfind('/') + 1);
        return OracleProcess::RunPythonOnInput(name, script, input);
    }

    // A material that paints the vertex colour, opaque, both faces: the
    // particles' colours reach the frame as they were prepared.
    void AddVertexColourMaterial(const char* name)
    {
        static const char vertex[] =
            "attribute vec3 pos;\n"
            "attribute vec4 color;\n"
            "uniform mat4 proj;\n"
            "varying vec4 colour;\n"
            "void main() { colour = color; gl_Position = proj * vec4(pos, 1.0); }\n";
        static const char fragment[] =
            "varying vec4 colour;\n"
            "void main() { gl_FragColor = vec4(colour.rgb, 1.0); }\n";
        Engine::Material* material = new Engine::Material();
        material->name = String::StringFromCStr(name);
        material->renderFlags = Engine::kMaterialNoCull;
        material->programs[0] = RefPtr<RenderProgram>(BuildProgram(vertex, fragment));
        ASSERT_TRUE(material->programs[0]);
        material->programs[1] = material->programs[0];
        material->resolved = true;
        materials.Insert(material);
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

// One emitter at the origin sends a particle every half second straight
// along +y; each fades from red to blue over its life. The preview is
// updated and drawn once a frame as the editor does; the first draw makes
// the effect actor, every later frame simulates one step.
TEST_P(PreviewPixels, ParticlePreviewShowsTheSimulatedParticles)
{
    const float dt = 0.0625f;  // a binary fraction: emission times fall on whole steps
    const int32_t frames = 41;
    const float rate = 2.0f, lifetime = 2.75f, speed = 1.0f, size = 0.15f;
    const char effectText[] =
        "effect dots {\n"
        "    emitter {\n"
        "        material dot_paint\n"
        "        type box\n"
        "        radius 0 0 0\n"
        "        rate 2 2\n"
        "        lifetime 2.75 2.75\n"
        "        velocity 1 1\n"
        "        direction 0 1 0\n"
        "        direction_angle 0 0\n"
        "        rotation 0 0\n"
        "        envelope color { time 0 value 1 0 0 time 1 value 0 0 1 }\n"
        "        envelope size { time 0 value 0.15 time 1 value 0.15 }\n"
        "    }\n"
        "}\n";
    // The simulation finds definitions through the world's render state,
    // whose cache the editor's particle browser lists.
    RenderState world(nullptr, nullptr);
    SetWorldRenderState(&world);
    RefPtr<MemoryStream> stream(new MemoryStream(effectText));
    ASSERT_TRUE(world.particles.LoadFile(String::StringFromCStr("particles/dots.pdef"), stream.Get()));
    AddVertexColourMaterial("dot_paint");
    if (HasFatalFailure()) {
        SetWorldRenderState(nullptr);
        return;
    }

    ParticlePreview* preview = new ParticlePreview(&materials, &world.particles);
    preview->blitProgram = TexturedProgram();
    gui->GetRoot()->AddChild(preview, 0.0f, -1);
    preview->SetSize(kWidth, kHeight);
    // The wheel brings the camera from 10 to 3 units.
    preview->OnMouseWheel(14.0f);
    preview->SetEffect(String::StringFromCStr("dots"));
    for (int32_t frame = 0; frame < frames && !HasFatalFailure(); frame++) {
        preview->OnUpdate(dt);
        Frame(preview);
    }
    std::string image = OracleProcess::TempPath("particle_preview.raw");
    WriteFrame(image, kWidth, kHeight);
    // The actor goes now; the widget, which keeps no use of the caches
    // after this, goes with the GUI.
    preview->SetEffect(String());
    SetWorldRenderState(nullptr);
    if (HasFatalFailure())
        return;

    std::ostringstream in;
    in.precision(9);
    in << "image " << image << " " << kWidth << " " << kHeight << "\n";
    in << "camera 3 0 0\n";
    in << "steps " << frames - 1 << " " << dt << "\n";
    in << "emitter " << rate << " " << lifetime << " " << speed << " 0 1 0 " << size << "\n";
    in << "colour 1 0 0 0 0 1\n";
    std::string result = RunModel(in.str(), PARTICLE_PREVIEW_MODEL);
    EXPECT_EQ(result.substr(0, 3), "ok ") << result;
    RecordProperty("pixels", result);
    std::remove(image.c_str());
}

INSTANTIATE_DEVICE_TESTS(PreviewPixels);
