// ModelBrowser and ModelPreview.
#include "Zembra2/views/ModelBrowser.h"

#include "Core/Diag/Log.h"
#include "Core/IO/File.h"
#include "Gui/BoxLayout.h"
#include "Gui/Button.h"
#include "Gui/ComboBox.h"
#include "Gui/Edit.h"
#include "Gui/GuiContext.h"
#include "Gui/Label.h"
#include "Gui/ListBox.h"
#include "Image/Bitmap.h"
#include "Image/PngWrite.h"
#include "Image/PolygonRasterizer.h"
#include "Render/CommandBuffer.h"
#include "engine/resources/MaterialCache.h"
#include "engine/resources/ModelCache.h"
#include "engine/resources/ModelDraw.h"
#include "engine/resources/SkeletonTransform.h"

#include <algorithm>
#include <cmath>

using Engine::ModelFile;

// --- ModelPreview -----------------------------------------------------------

ModelPreview::ModelPreview(Engine::MaterialCache* materialCache, Engine::ModelCache* modelCache)
    : materials(materialCache), models(modelCache), animationTime(0.0f), frameRadius(0.0f), frameDistance(0.0f)
{
}

ModelPreview::~ModelPreview() {}

void ModelPreview::SetModel(const String& name)
{
    modelName = name;
    // Forgetting the framed name makes the next RenderScene frame the model again, even when the
    // same name is chosen twice, so a zoomed camera goes back to its starting distance.
    framedModel = String();
    if (!name.IsEmpty())
        models->LoadModelAsync(name);
    Invalidate();
}

void ModelPreview::SetAnimation(const String& name)
{
    animationName = name;
    animationTime = 0.0f;
}

// The definition is looked up anew at each call, and the local reference to it ends with the call.
// The returned pointer keeps nothing alive, so callers use it at once and do not store it.
ModelFile* ModelPreview::GetModel() const
{
    RefPtr<Engine::ModelDef> def = models->FindDef(modelName);
    return def ? def->model.Get() : nullptr;
}

// Time also runs while the preview is hidden; only the redraw request depends on visibility.
void ModelPreview::OnUpdate(float seconds)
{
    Widget::OnUpdate(seconds);
    TickRebuild(seconds);
    animationTime += seconds;
    if (IsShown())
        Invalidate();
}

void ModelPreview::OnMouseWheel(float notches)
{
    if (frameRadius <= 0.0f) {
        PreviewView::OnMouseWheel(notches);
        return;
    }
    // A fixed step would be lost on a large model and far too coarse on a
    // small one; inside the sphere the camera would look out of the model.
    const float nearest = frameRadius + kNear, farthest = std::max(nearest, kFar - frameRadius);
    // Positive notches move closer: with a frameDistance of 20, one notch takes 2 units off x. The
    // max in the line above keeps the upper limit from falling below the lower one, which
    // std::clamp requires.
    cameraPosition.x = std::clamp(cameraPosition.x - notches * kZoomShare * frameDistance, nearest, farthest);
    Invalidate();
}

// Encloses the bounds in a sphere around (0, 0, centreZ) and derives from its radius the distance
// at which the sphere just fits the narrower side of the view. RenderScene calls this once per
// chosen model, after the load, because the bounds must be there.
void ModelPreview::FrameModel(const ModelFile& model, int32_t width, int32_t height)
{
    // Cleared before the checks, so that a model that can't be framed sends the wheel to the base
    // class instead of using the previous model's sphere.
    frameRadius = 0.0f;
    const Geom::Box3& box = model.bounds;
    if (box.IsEmpty())
        return;  // no bounds to frame: the camera and the wheel stay as they are
    const float centreZ = (box.minv.z + box.maxv.z) * 0.5f;
    float radius = 0.0f;
    // Bits 1, 2 and 4 of the corner number pick the maximum of x, y and z. For a box from (0, -1,
    // 0) to (3, 1, 4), centreZ is 2 and the farthest corner lies sqrt(9 + 1 + 4), about 3.74,
    // away.
    for (int32_t corner = 0; corner < 8; corner++) {
        const Geom::Vec3 p{(corner & 1) ? box.maxv.x : box.minv.x, (corner & 2) ? box.maxv.y : box.minv.y,
                           ((corner & 4) ? box.maxv.z : box.minv.z) - centreZ};
        radius = std::max(radius, std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z));
    }
    if (!(radius > 0.0f) || !std::isfinite(radius))
        return;
    // The narrower of the view's half-angles: its tangent is 0.75 upwards
    // and 0.75 x the aspect sideways.
    const float aspect = height > 0 ? float(width) / float(height) : 1.0f;
    // An 800 x 600 view keeps 0.75, while a 300 x 600 view has an aspect of 0.5 and gets 0.375.
    const float tangent = 0.75f * std::min(1.0f, aspect);
    // A sphere touches the edge planes of the view at radius / sine; radius / tangent would be too
    // close and cut its sides. A tangent of 0.75 gives a sine of 0.75 / 1.25 = 0.6, so a radius of
    // 3 is seen from 5 units.
    const float sine = tangent / std::sqrt(1.0f + tangent * tangent);
    frameRadius = radius;
    // The cap keeps the far side of the sphere within kFar. For a sphere too large for that,
    // radius + kNear wins and the camera stays outside it.
    frameDistance = std::min(radius / sine, std::max(radius + kNear, kFar - radius));
    cameraPosition.x = frameDistance;
}

void ModelPreview::RenderScene(CommandBuffer* cb)
{
    GuiContext* context = GetGuiContext();
    const int32_t width = colorTexture->GetWidth(), height = colorTexture->GetHeight();
    ClearScene(cb);
    context->BindGuiProgram(cb);
    if (modelName.IsEmpty())
        return;
    // Both early returns come before the projection and depth state are changed, so they have
    // nothing to restore.
    RefPtr<Engine::ModelDef> def = models->FindDef(modelName);
    if (!def || !def->model) {
        Log::Printf("Model not found: %s", modelName.CStr());
        return;
    }
    ModelFile* model = def->model.Get();
    model->WaitForLoad();
    // Framing on a change of name only lets the wheel's zoom survive the redraws that follow.
    if (framedModel != modelName) {
        framedModel = modelName;
        FrameModel(*model, width, height);
    }
    cameraPosition.z = (model->bounds.minv.z + model->bounds.maxv.z) * 0.5f;
    // SetProjection overwrites the context's matrix, which DrawModel reads for its view, so the
    // GUI's own matrix is copied first and handed back to RestoreGuiState at the end.
    const Geom::Mat4 guiProjection = context->projection;
    context->SetProjection(SceneMatrix(width, height));
    cb->SetDepthTest(1);
    cb->SetDepthWrite(1);
    cb->SetDepthFunc(1);
    DrawModel(cb, Geom::Vec3{0.0f, 0.0f, 0.0f}, Geom::Mat3::FromYawPitchRoll(yaw, pitch, 0.0f), 1.0f);
    RestoreGuiState(cb, guiProjection);
}

void ModelPreview::DrawModel(CommandBuffer* cb, const Geom::Vec3& position, const Geom::Mat3& rotation, float scale)
{
    RefPtr<Engine::ModelDef> def = models->FindDef(modelName);
    if (!def || !def->model)
        return;
    ModelFile* model = def->model.Get();
    Geom::Vec3 at = position;
    // The offset goes into the translation, which is set after rotation and scale, so neither of
    // them changes it.
    at.z += def->verticalOffset;
    model->WaitForLoad();
    model->CreateBuffers(cb->device, materials);
    Array<Engine::ModelMaterialSlot> slots;
    model->ResolveMaterials(materials, nullptr, slots);

    Geom::Mat4 world = Geom::Mat4::FromMat3(rotation);
    world.Scale(scale);
    world.SetTranslation(at);
    Engine::ModelDrawView view;
    view.projection = GetGuiContext()->projection;
    Engine::ModelDrawInstance instance;
    instance.world = world;
    instance.lightDir = Geom::Vec3{0.0f, 0.0f, 0.0f};
    instance.lightColor = Geom::Vec4{0.0f, 0.0f, 0.0f, 0.0f};
    instance.ambColor = Geom::Vec4{0.5f, 0.5f, 0.5f, 1.0f};
    instance.fadeout = Geom::Vec2{0.0f, 1.0f};
    Engine::ModelDrawContext drawContext;
    drawContext.view = &view;
    drawContext.instance = &instance;
    drawContext.setViewColors = true;

    // The draw context holds pointers to view, instance and pose. The pose is therefore declared
    // outside the bone check, so that it still exists when the submeshes are drawn.
    Engine::SkeletonTransform pose;
    if (model->bones.Count() > 0) {
        // A name that is no animation of the model gives the bind pose.
        model->Evaluate(pose, double(animationTime), Name::FromCStr(animationName.CStr()));
        model->EvaluateModel(pose);
        drawContext.pose = &pose;
    }
    // All submeshes go through the opaque pass before the transparent one starts, so that
    // transparent surfaces blend over finished opaque ones, whatever the submesh order.
    for (bool transparent : {false, true}) {
        drawContext.transparentPass = transparent;
        for (int32_t i = 0; i < model->submeshes.Count(); i++)
            model->DrawSubmesh(i, cb, drawContext);
    }
}

// --- ModelBrowser -----------------------------------------------------------

static Label* AddColumnLabel(VertLayout* column, const char* text)
{
    Label* label = new Label();
    label->SetTextCStr(text);
    label->SetColor(0xff000000u);
    column->AddChild(label, -24.0f, -1);
    return label;
}

static ComboBox* AddColumnBox(VertLayout* column)
{
    ComboBox* box = new ComboBox();
    column->AddChild(box, -24.0f, -1);
    return box;
}

ModelBrowser::ModelBrowser(Engine::MaterialCache* materialCache, Engine::ModelCache* modelCache,
                           const RefPtr<RenderProgram>& blitProgram)
    : preview(nullptr), list(nullptr), lodBox(nullptr), animationBox(nullptr), materialBox(nullptr), info(nullptr),
      materials(materialCache), models(modelCache)
{
    BuildBody(String::StringFromCStr("Model browser:"));
    HorzLayout* content = new HorzLayout(4, 4);
    bodyLayout->AddChild(content, 1.0f, -1);
    list = new ListBox();
    list->OnSelect.BindMethod(this, &ModelBrowser::OnItemSelect);
    list->OnDoubleClick.BindMethod(this, &ModelBrowser::OnItemDoubleClick);
    list->OnRightClick.BindMethod(this, &ModelBrowser::OnItemRightClick);
    content->AddChild(list, 1.0f, -1);
    // The column is built while preview is still null. Its callbacks read the member when they
    // run, not when they are made, so this order works.
    BuildControlColumn(content);
    preview = new ModelPreview(materials, models);
    preview->blitProgram = blitProgram;
    content->AddChild(preview, 3.0f, -1);
    AddFilterRow("Reload models");
    RefreshList();
}

ModelBrowser::~ModelBrowser() {}

void ModelBrowser::BuildControlColumn(Widget* row)
{
    VertLayout* column = new VertLayout(4, 4);
    row->AddChild(column, 1.0f, -1);
    AddColumnLabel(column, "LOD:");
    lodBox = AddColumnBox(column);
    column->AddChild(MakeBrowserSpacer(), -8.0f, -1);
    AddColumnLabel(column, "Animation:");
    animationBox = AddColumnBox(column);
    animationBox->OnSelect = Delegate<void(ListBox*, int32_t)>::FromLambda(
        [this](ListBox* from, int32_t index) { preview->SetAnimation(from->GetItemText(index)); });
    column->AddChild(MakeBrowserSpacer(), -8.0f, -1);
    info = AddColumnLabel(column, "");
    column->AddChild(MakeBrowserSpacer(), -8.0f, -1);
    AddColumnLabel(column, "Material:");
    materialBox = AddColumnBox(column);
    column->AddChild(MakeBrowserSpacer(), -8.0f, -1);
    Button* rasterize = new Button();
    rasterize->SetText("Rasterize uv mask");
    rasterize->OnClick = Delegate<void(Button*)>::FromLambda([this](Button*) {
        // UpdateModelInfo adds one row per material slot in slot order, so the row index is also
        // the slot number the triangles are compared with. Without a selection the slot is
        // negative and RasterizeUvMask returns false.
        const int32_t slot = materialBox->list->GetSelected();
        RasterizeUvMask(slot, slot >= 0 ? materialBox->list->GetItemText(slot) : String());
    });
    column->AddChild(rasterize, -24.0f, -1);
}

void ModelBrowser::RefreshList()
{
    Array<String> names;
    for (const RefPtr<Engine::ModelDef>& def : models->ListDefs())
        names.Add(def->name);
    FillBrowserList(list, names, false);
}

void ModelBrowser::ApplyFilter(const String& text)
{
    list->SetFilter(text);
}

void ModelBrowser::Reload(Button* button)
{
    BrowserDialog::Reload(button);
    preview->SetModel(String());
    RefreshList();
}

// SetModel must come first, because UpdateModelInfo asks the preview for its model. That call
// waits for the load, so a selection blocks until the model is in memory.
void ModelBrowser::OnItemSelect(ListBox*, int32_t index)
{
    preview->SetModel(list->GetItemText(index));
    UpdateModelInfo();
}

void ModelBrowser::OnItemDoubleClick(ListBox*, int32_t index)
{
    PickText(list->GetItemText(index));
}

void ModelBrowser::OnItemRightClick(ListBox*, int32_t index)
{
    RefPtr<Engine::ModelDef> def = models->FindDef(list->GetItemText(index));
    if (def)
        OpenSource(def->name, def->file, def->column, def->line);
}

void ModelBrowser::UpdateModelInfo()
{
    lodBox->Clear();
    animationBox->Clear();
    materialBox->Clear();
    ModelFile* model = preview->GetModel();
    if (!model)
        return;
    model->WaitForLoad();
    for (int32_t i = 0; i < model->levels.Count(); i++)
        lodBox->AddItem(String::Printf("Lod %d", i).CStr(), "", "", 0);
    lodBox->SelectItem(0, true);
    animationBox->AddItem("<none>", "", "", 0);
    for (const Engine::ModelAnim& anim : model->anims) {
        // A name index outside the table gives an empty name, but the animation still gets its
        // row.
        const bool named = anim.name >= 0 && anim.name < model->names.Count();
        const String name = named ? model->names[anim.name].ToString() : String();
        animationBox->AddItem(name, String(), String(), 0);
        // The logged end is one past the last frame: a first frame of 10 with 20 frames prints 10
        // to 30.
        Log::Printf("animation %s from: %d to: %d length: %g", name.CStr(), anim.firstFrame,
                    anim.firstFrame + anim.frameCount, double(anim.duration));
    }
    // With false the selection reaches the box's OnSelect, so the preview drops the previous
    // model's animation and shows the bind pose.
    animationBox->SelectItem(0, false);
    for (const Engine::ModelMaterialSlot& slot : model->materials)
        materialBox->AddItem(slot.name, String(), String(), 0);
    materialBox->SelectItem(0, true);
    info->SetText(String::Printf("%d pverts, %d tris", model->vertices.Count(), model->triangles.Count()));
}

// The image's colours spread over the UV islands of the slot's triangles,
// with the image's own alpha kept: pixels outside every island take the
// colour of the nearest covered ones.
static void MaskAndDilate(Image::Bitmap& image, const ModelFile& model, int32_t slot)
{
    Image::PolygonRasterizer rasterizer(image.width, image.height, 0.5f, false);
    rasterizer.Clear();
    // Texture coordinates are scaled to pixels without wrapping: (0.5, 0.25) on a 256 x 128 image
    // becomes (128, 32).
    const Geom::Vec2 size{float(image.width), float(image.height)};
    for (const Engine::ModelTriangle& triangle : model.triangles) {
        if (triangle.slot != slot)
            continue;
        Geom::Vec2 corners[3];
        bool valid = true;
        for (int32_t k = 0; k < 3; k++) {
            const int32_t v = triangle.v[k];
            valid = valid && v >= 0 && v < model.vertices.Count();
            if (valid)
                corners[k] = Geom::Vec2{model.vertices[v].uv.x * size.x, model.vertices[v].uv.y * size.y};
        }
        if (!valid)
            continue;
        rasterizer.MoveTo(corners[0], false);
        rasterizer.LineTo(corners[1], false);
        rasterizer.LineTo(corners[2], false);
        rasterizer.LineTo(corners[0], false);
        // Every triangle is filled by itself and its edges dropped, so the coverage adds up in the
        // bitmap and no outline is filled together with the next one.
        rasterizer.Fill(Image::Color{255, 255, 255, 255});
        rasterizer.ResetEdges();
    }
    const Image::Bitmap original = image;
    const Image::Bitmap& coverage = rasterizer.GetBitmap();
    for (int32_t y = 0; y < image.height; y++)
        for (int32_t x = 0; x < image.width; x++) {
            uint32_t& pixel = image.rows[y].pixels[x];
            // The image's alpha is borrowed to mark coverage for DilateColors. A pixel 0x80112233
            // becomes 0xff112233 inside an island and 0x00112233 outside; the last loop puts the
            // 0x80 back from the copy taken above.
            const uint32_t covered = coverage.rows[y].pixels[x] & 0xff000000u;
            pixel = (pixel & 0x00ffffffu) | covered;
        }
    image.DilateColors(0, -1, false, false);
    for (int32_t y = 0; y < image.height; y++)
        for (int32_t x = 0; x < image.width; x++) {
            uint32_t& pixel = image.rows[y].pixels[x];
            pixel = (pixel & 0x00ffffffu) | (original.rows[y].pixels[x] & 0xff000000u);
        }
}

bool ModelBrowser::RasterizeUvMask(int32_t slot, const String& materialName)
{
    Engine::Material* material = materials->FindMaterial(materialName);
    if (!material || slot < 0)
        return false;
    ModelFile* model = preview->GetModel();
    if (!model)
        return false;
    model->WaitForLoad();
    bool written = false;
    for (int32_t unit = 0; unit < Engine::kMaterialUnits; unit++) {
        const String& name = material->unitTextureNames[unit];
        if (name.IsEmpty() || name.StartsWithChar('*'))
            continue;
        Log::Printf("found_material_texture (unit %d): %s", unit, name.CStr());
        String path = String::ConcatCStrString("textures/", name);
        // The extension is replaced, not added: a texture named walls/brick.tga is read from
        // textures/walls/brick.png. If that load fails the whole run ends, and the result tells
        // whether an earlier unit was written.
        path.SetExtension("png");
        path = path.GetNormalizedPath();
        Image::Bitmap image;
        if (!image.Load(path))
            return written;
        Log::Printf("loaded: %d x %d", image.width, image.height);
        MaskAndDilate(image, *model, slot);
        RefPtr<File> file(new File());
        if (!file->Create(String::StringFromCStr(kUvMaskFile), 1))
            return written;
        PngWrite png(9);
        // Write stands on the left of the || so that it runs for every unit; the other way round,
        // one success would skip the later writes.
        written = png.Write(file.Get(), image, -1) || written;
    }
    return written;
}
