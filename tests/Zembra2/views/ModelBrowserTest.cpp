/*
 * Runs the model browser dialog over hand-built models and a test render device, without a real
 * model file. The fixture puts the device and two models in place before it makes the dialog,
 * because the dialog's list and its preview's frame buffer are expected to be ready from the
 * start. Tests then choose a model, call a widget callback or send mouse events, and read the
 * result from the dialog's public fields, the staged vertex count or the captured log. The UV mask
 * is judged by a Python script that both writes the input texture and checks the output image.
 */
#include "Zembra2/views/ModelBrowser.h"

#include "Core/Vfs/Vfs.h"
#include "Gui/Button.h"
#include "Gui/ComboBox.h"
#include "Gui/Edit.h"
#include "Gui/Label.h"
#include "Gui/ListBox.h"
#include "Render/CommandBuffer.h"
#include "engine/resources/Material.h"
#include "engine/resources/MaterialCache.h"
#include "engine/resources/ModelCache.h"
#include "tests/Support/OracleProcess.h"
#include "tests/Support/TempFolder.h"
#include "tests/Zembra2/views/BrowserHarness.h"

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Engine::ModelFile;

std::vector<std::string> BoxItems(ComboBox* box)
{
    return ShownItems(box->list.Get());
}

class ModelBrowserTest : public BrowserHarness {
protected:
    void SetUp() override
    {
        BrowserHarness::SetUp();
        // Must come before the dialog is made: the resize test expects a colour texture without
        // having asked for a rebuild.
        cb->SetDevice(&previewDevice, false);
        // Added out of alphabetical order, so that the list showing "barrel" first proves it is
        // sorted.
        AddModel("crate", {"walk", "run"}, 2);
        AddModel("barrel", {}, 1);
        browser = AddDialog(new ModelBrowser(&materials, &models, nullptr), 800, 500);
    }
    void TearDown() override
    {
        // The dialog was given pointers to both caches, so the harness is torn down before they
        // are emptied.
        BrowserHarness::TearDown();
        models.Clear();
        materials.Clear();
    }
    // A loaded model of one quad (two triangles in slots 0 and 1) with the
    // animations and levels given.
    void AddModel(const char* name, std::vector<const char*> anims, int32_t levels)
    {
        RefPtr<Engine::ModelDef> def(new Engine::ModelDef());
        def->name = String::StringFromCStr(name);
        def->file = String::StringFromCStr("models/test.mdef");
        def->line = 3;
        RefPtr<ModelFile> model(new ModelFile());
        // Uneven values, so that swapped corners or axes would show. The UV mask test repeats the
        // first three pairs as its expected triangle; change both together.
        const float uv[4][2] = {{0.1f, 0.15f}, {0.83f, 0.21f}, {0.77f, 0.9f}, {0.12f, 0.66f}};
        for (int32_t i = 0; i < 4; i++) {
            Engine::ModelVertex v = {};
            v.position = Geom::Vec3{float(i & 1), float(i >> 1), float(i)};
            v.uv = Geom::Vec2{uv[i][0], uv[i][1]};
            model->vertices.Add(v);
        }
        // The last value is the material slot: the first triangle uses "wood" (0), the second
        // "metal" (1).
        model->triangles.Add(Engine::ModelTriangle{{0, 1, 2}, 0});
        model->triangles.Add(Engine::ModelTriangle{{0, 2, 3}, 1});
        for (int32_t i = 0; i < levels; i++)
            model->levels.Add(Engine::ModelLevel{{0, 0}, 10.0f * float(i)});
        for (size_t i = 0; i < anims.size(); i++) {
            Engine::ModelAnim anim = {};
            // An animation keeps what the model's name table returns for its name, not the text
            // itself.
            anim.name = model->names.Add(Name::FromCStr(anims[i]));
            anim.firstFrame = int32_t(i) * 10;
            // The second animation gets 10 - 4 = 6 frames from frame 10 and lasts 1.5 / 2 = 0.75,
            // so the two differ in all their numbers.
            anim.frameCount = 10 - int32_t(i) * 4;
            anim.duration = 1.5f / float(i + 1);
            model->anims.Add(anim);
        }
        for (const char* slot : {"wood", "metal"}) {
            Engine::ModelMaterialSlot s;
            s.name = String::StringFromCStr(slot);
            model->materials.Add(s);
        }
        def->model = model;
        // FindOrAdd makes the entry and gives its index; the definition is then stored at that
        // index.
        models.defs.ValueAt(models.defs.FindOrAdd(def->name)) = def;
    }
    void Select(const char* name)
    {
        browser->list->SetSelected(browser->list->FindItem(String::StringFromCStr(name)), false);
    }
    int Logged(const std::string& line) const { return log->Count(line); }

    PreviewTestDevice previewDevice;
    Engine::MaterialCache materials;
    Engine::ModelCache models;
    ModelBrowser* browser = nullptr;
    // Made with the fixture, so it exists before SetUp builds the dialog.
    std::unique_ptr<LoggedLines> log = std::make_unique<LoggedLines>();
};

TEST_F(ModelBrowserTest, SelectingAModelFillsItsDetails)
{
    EXPECT_EQ(ShownItems(browser->list), std::vector<std::string>({"barrel", "crate"}));
    Select("crate");
    EXPECT_EQ(std::string(browser->preview->modelName.CStr()), "crate");
    EXPECT_EQ(BoxItems(browser->lodBox), std::vector<std::string>({"Lod 0", "Lod 1"}));
    EXPECT_EQ(BoxItems(browser->animationBox), std::vector<std::string>({"<none>", "walk", "run"}));
    EXPECT_EQ(BoxItems(browser->materialBox), std::vector<std::string>({"wood", "metal"}));
    EXPECT_EQ(std::string(browser->info->text.CStr()), "4 pverts, 2 tris");
    // The end printed is first frame plus frame count: 0 + 10 = 10 here, and 10 + 6 = 16 for
    // "run".
    EXPECT_EQ(Logged("animation walk from: 0 to: 10 length: 1.5"), 1);
    EXPECT_EQ(Logged("animation run from: 10 to: 16 length: 0.75"), 1);
    // Choosing "<none>" went through the box's selection to the preview.
    EXPECT_EQ(std::string(browser->preview->animationName.CStr()), "<none>");

    // A time other than zero, so that the check below shows a newly chosen animation starting from
    // its beginning.
    browser->preview->animationTime = 3.0f;
    browser->animationBox->SelectItem(2, false);
    EXPECT_EQ(std::string(browser->preview->animationName.CStr()), "run");
    EXPECT_EQ(browser->preview->animationTime, 0.0f);

    // The barrel has no animations; the crate's two must be gone from the box rather than added
    // to.
    Select("barrel");
    EXPECT_EQ(BoxItems(browser->animationBox), std::vector<std::string>({"<none>"}));
}

TEST_F(ModelBrowserTest, ReloadEmptiesThePreviewButKeepsTheDetails)
{
    Select("crate");
    std::vector<std::string> reloads;
    browser->OnReload = Delegate<void(BrowserDialog*, Widget*)>::FromLambda(
        [&reloads](BrowserDialog*, Widget*) { reloads.push_back("reload"); });
    // Calls the button's callback directly, so no mouse position or layout is involved.
    browser->reloadButton->OnClick(browser->reloadButton);
    EXPECT_EQ(reloads.size(), 1u);
    EXPECT_TRUE(browser->preview->modelName.IsEmpty());
    EXPECT_EQ(browser->preview->GetModel(), nullptr);
    EXPECT_EQ(BoxItems(browser->lodBox), std::vector<std::string>({"Lod 0", "Lod 1"}));
    EXPECT_EQ(std::string(browser->reloadButton->text.CStr()), "Reload models");
}

TEST_F(ModelBrowserTest, DraggingTurnsTheModelAndTheWheelMovesTheCamera)
{
    ModelPreview* preview = browser->preview;
    const Image::Rect screen = preview->GetScreenRect();
    ASSERT_GT(screen.width, 40);
    const int x = screen.x + 20, y = screen.y + 20;
    // The pointer is moved onto the preview before the press, and later moves are measured from
    // this point.
    Send(MousePosition(x, y));
    Send(MouseButton(1, true));
    Send(MousePosition(x + 10, y));
    // Half a unit of yaw per pixel: 10 pixels across give 5. Pitch below is slower, 8 pixels down
    // giving 1.
    EXPECT_FLOAT_EQ(preview->yaw, 5.0f);
    Send(MousePosition(x + 10, y + 8));
    EXPECT_FLOAT_EQ(preview->pitch, 1.0f);
    Send(MouseButton(1, false));
    Send(MousePosition(x + 50, y + 50));  // released: no more turning
    EXPECT_FLOAT_EQ(preview->yaw, 5.0f);

    // No model has been chosen, so a notch is half a unit: the camera goes from 10 to 9.5, and 21
    // notches back add 10.5 to reach 20.
    Send(MouseWheel(1.0f));
    EXPECT_FLOAT_EQ(preview->cameraPosition.x, 9.5f);
    Send(MouseWheel(-21.0f));
    EXPECT_FLOAT_EQ(preview->cameraPosition.x, 20.0f);
}

// A chosen model is framed at its first render: the sphere around its
// bounds (about the vertical axis at mid height) fits the narrower
// half-angle of the view. The wheel then steps a tenth of that distance per
// notch, never into the sphere and never past the far plane; a model
// without bounds keeps the plain half-unit step. Choosing again reframes.
TEST_F(ModelBrowserTest, AChosenModelIsFramedAndTheWheelZoomsByItsSize)
{
    ModelPreview* preview = browser->preview;
    preview->SetSize(400, 200);  // aspect 2: the vertical half-angle is the narrower
    // SetSize alone leaves the rebuild to a later update; the framing needs the new aspect now.
    preview->RebuildFramebuffer();
    // The bounds are written into the cached model itself and before it is chosen, since framing
    // reads them at the next draw.
    ModelFile* crate = models.FindDef(String::StringFromCStr("crate"))->model.Get();
    crate->bounds.minv = Geom::Vec3{-3.0f, -4.0f, 10.0f};
    crate->bounds.maxv = Geom::Vec3{3.0f, 4.0f, 34.0f};
    const float radius = 13.0f;  // |(3, 4, 12)|
    // A 3-4-5 triangle: tangent 0.75 means sine 0.6, so the distance is 13 / 0.6, about 21.67.
    const float distance = radius / 0.6f;  // sine of the half-angle whose tangent is 0.75
    Select("crate");
    Restart();
    preview->Draw(cb.Get());
    EXPECT_NEAR(preview->cameraPosition.x, distance, 1e-3f);
    // Mid height of the box: (10 + 34) / 2.
    EXPECT_FLOAT_EQ(preview->cameraPosition.z, 22.0f);

    struct Step {
        float notches, distance;
    };
    // The steps build on one another, and a notch stays a tenth of the framed distance, not of the
    // current one: 0.9 + 3 * 0.1 = 1.2. The last two overshoot on purpose to reach the limits.
    const Step steps[] = {
        {1.0f, 0.9f * distance},
        {-3.0f, 1.2f * distance},
        {100.0f, radius + PreviewView::kNear},  // stops outside the model
        {-1e6f, PreviewView::kFar - radius},    // and before the far plane
    };
    for (const Step& step : steps) {
        Send(MousePosition(preview->GetScreenRect().x + 10, preview->GetScreenRect().y + 10));
        Send(MouseWheel(step.notches));
        EXPECT_NEAR(preview->cameraPosition.x, step.distance, 1e-2f) << step.notches;
    }

    // The same model chosen again is framed again; turning is kept.
    preview->yaw = 30.0f;
    // Going through the barrel makes the crate a fresh choice. The camera still stands at its far
    // limit, so returning to the framed distance proves a new framing.
    Select("barrel");
    Select("crate");
    preview->Draw(cb.Get());
    EXPECT_NEAR(preview->cameraPosition.x, distance, 1e-3f);
    EXPECT_FLOAT_EQ(preview->yaw, 30.0f);

    // The barrel has no bounds (empty box): nothing to frame.
    Select("barrel");
    preview->Draw(cb.Get());
    EXPECT_NEAR(preview->cameraPosition.x, distance, 1e-3f);
    // Two plain steps of 0.5 move the camera by 1; the crate's step would have moved it by about
    // 4.33.
    Send(MouseWheel(2.0f));
    EXPECT_NEAR(preview->cameraPosition.x, distance - 1.0f, 1e-3f);
}

TEST_F(ModelBrowserTest, ResizingRebuildsTheFrameBufferOnceABurstSettles)
{
    ModelPreview* preview = browser->preview;
    ASSERT_TRUE(preview->colorTexture);
    RenderTexture* first = preview->colorTexture.Get();
    preview->SetSize(300, 200);
    // Not yet long enough for the rebuild. The 0.03 further down completes it at 0.13 in total,
    // which would be too little had the second SetSize restarted the wait.
    preview->OnUpdate(0.1f);
    preview->SetSize(320, 210);  // a pending rebuild does not move
    EXPECT_EQ(preview->colorTexture.Get(), first);
    preview->OnUpdate(0.03f);
    ASSERT_NE(preview->colorTexture.Get(), first);
    // The size is read when the rebuild happens, so the last one counts and 300 x 200 is never
    // built.
    EXPECT_EQ(preview->colorTexture->GetWidth(), 320);
    EXPECT_EQ(preview->colorTexture->GetHeight(), 210);
    EXPECT_LE(preview->rebuildDelay, 0.0f);
}

TEST_F(ModelBrowserTest, APreviewTheDeviceRefusedDrawsNothing)
{
    ModelPreview* preview = browser->preview;
    previewDevice.failTextures = true;
    preview->RebuildFramebuffer();
    // SetUp had already given the preview a texture; a failed rebuild must not leave that old one
    // behind.
    EXPECT_FALSE(preview->colorTexture);
    Select("crate");
    Restart();
    const int32_t before = cb->usedVertices;
    preview->Draw(cb.Get());
    EXPECT_EQ(cb->usedVertices, before);

    // A refusal is not remembered: the next rebuild that succeeds makes the preview draw again.
    previewDevice.failTextures = false;
    preview->RebuildFramebuffer();
    ASSERT_TRUE(preview->colorTexture);
    preview->Draw(cb.Get());
    EXPECT_GT(cb->usedVertices, before);  // the blit quad
}

TEST_F(ModelBrowserTest, MissingModelLogsOnEveryRender)
{
    RefPtr<Engine::ModelDef> def(new Engine::ModelDef());
    def->name = String::StringFromCStr("hollow");
    models.defs.ValueAt(models.defs.FindOrAdd(def->name)) = def;
    // Set on the preview directly, because the list was filled before this definition was added.
    browser->preview->modelName = def->name;  // a definition whose model is not made
    browser->preview->Draw(cb.Get());
    browser->preview->Draw(cb.Get());
    EXPECT_EQ(Logged("Model not found: hollow"), 2);
}

// The UV mask of slot 0 over the material's texture, checked with Pillow.
TEST_F(ModelBrowserTest, UvMaskKeepsTheIslandAndSpreadsItsColours)
{
    TempFolder folder;
    ASSERT_EQ(mkdir(folder.Path("textures").c_str(), 0755), 0);
    // mkdir makes one level at a time, so the parent folder comes first.
    ASSERT_EQ(mkdir(folder.Path("textures/crate").c_str(), 0755), 0);
    std::string script;
    {
        std::ifstream in(std::string(TEST_DATA_DIR) + "/../Zembra2/views/uv_mask_model.py");
        std::stringstream text;
        text << in.rdbuf();
        script = text.str();
    }
    // Slot 0's triangle in pixels of the 37 x 29 texture.
    const float w = 37, h = 29;
    char triangle[160];
    // Nine significant digits carry a float through text unchanged. The first corner is 0.1 * 37 =
    // 3.7 across and 0.15 * 29 = 4.35 down.
    std::snprintf(triangle, sizeof triangle, "%.9g %.9g %.9g %.9g %.9g %.9g\n", 0.1f * w, 0.15f * h, 0.83f * w,
                  0.21f * h, 0.77f * w, 0.9f * h);
    TempFolder::WriteText(folder.Path("triangles.txt"), triangle);
    const std::string texture = folder.Path("textures/crate/wood.png");
    ASSERT_EQ(OracleProcess::RunPython("uv_mask_model.py", script, "write " + texture + " " + folder.Path("triangles.txt")),
              "written\n");

    Engine::Material* wood = new Engine::Material();
    wood->name = String::StringFromCStr("wood");
    // The material says .tga while the disk holds wood.png, so the loader has to find the image
    // under another extension.
    wood->unitTextureNames[0] = String::StringFromCStr("crate/wood.tga");
    wood->unitTextureNames[1] = String::StringFromCStr("*lightmap");
    materials.Insert(wood);
    Select("crate");

    ASSERT_TRUE(GetVfs()->Mount(folder.FolderString(), String(), String(), nullptr, false));
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    // The mask is written under a relative name, so the working directory decides where it lands;
    // the check below looks for it in this folder.
    ASSERT_EQ(chdir(folder.Path("").c_str()), 0);
    EXPECT_FALSE(browser->RasterizeUvMask(-1, wood->name));  // no slot selected
    EXPECT_TRUE(browser->RasterizeUvMask(0, wood->name));
    ASSERT_EQ(chdir(previous), 0);
    GetVfs()->Unmount(folder.FolderString());

    // Exactly one line for two calls: the call with slot -1 ended before it looked for a texture.
    EXPECT_EQ(Logged("found_material_texture (unit 0): crate/wood.tga"), 1);
    EXPECT_EQ(Logged("loaded: 37 x 29"), 1);
    const std::string result = OracleProcess::RunPython(
        "uv_mask_model.py", script,
        "check " + texture + " " + folder.Path("triangles.txt") + " " + folder.Path(ModelBrowser::kUvMaskFile));
    // Just the start is compared; the whole answer is printed when the check fails.
    EXPECT_EQ(result.substr(0, 3), "ok ") << result;
}

} // namespace
