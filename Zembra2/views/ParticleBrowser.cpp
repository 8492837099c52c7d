// ParticleBrowser and ParticlePreview.
#include "Zembra2/views/ParticleBrowser.h"

#include "Core/Reflect/ClassInfo.h"
#include "Gui/BoxLayout.h"
#include "Gui/GuiContext.h"
#include "Gui/ListBox.h"
#include "Render/CommandBuffer.h"
#include "engine/classes/EngineClasses.h"
#include "engine/resources/MaterialCache.h"
#include "engine/resources/ParticleCache.h"
#include "engine/actors/ParticleEffect.h"
#include "engine/render/RenderState.h"

#include <cstring>

using Engine::ParticleQuadVertex;

// Primitive type of a triangle fan.
static constexpr int32_t kTriangleFan = 5;
// The preview's particles are prepared for everything inside this box.
static constexpr float kCullExtent = 3000.0f;

int32_t WriteParticleQuads(const ParticleQuadVertex* vertices, int32_t count, CommandVertex* out)
{
    // A negative count gives no quads, and a count of 10 gives 2, leaving out vertices 8 and 9.
    const int32_t quads = count > 0 ? count / 4 : 0;
    for (int32_t q = 0; q < quads; q++) {
        const ParticleQuadVertex* corners = vertices + 4 * q;
        // Maps the range 0 to 65535 onto 0 to 1. Taking the bits from the first corner for all
        // four keeps the value constant across the quad instead of blending between corners.
        const float u2 = float(corners[0].random[0]) / 65535.0f;
        const float v2 = float(corners[0].random[1]) / 65535.0f;
        for (int32_t k = 0; k < 4; k++) {
            CommandVertex& v = out[4 * q + k];
            v.x = corners[k].position.x;
            v.y = corners[k].position.y;
            v.z = corners[k].position.z;
            v.color = corners[k].color;
            v.u = corners[k].u;
            v.v = corners[k].v;
            v.u2 = u2;
            v.v2 = v2;
        }
    }
    return quads;
}

// --- ParticlePreview --------------------------------------------------------

ParticlePreview::ParticlePreview(Engine::MaterialCache* materialCache, ParticleCache* particleCache)
    : materials(materialCache), particles(particleCache), time(0.0f),
      renderState(std::make_unique<RenderState>(nullptr, nullptr))
{
}

ParticlePreview::~ParticlePreview() {}

void ParticlePreview::SetEffect(const String& name)
{
    effectName = name;
    // Dropping the actor makes DrawEffect create a new one, so choosing the same effect again also
    // restarts it.
    effect = ObjectPtr<Engine::ParticleEffect>();
    Invalidate();
}

void ParticlePreview::OnUpdate(float seconds)
{
    Widget::OnUpdate(seconds);
    TickRebuild(seconds);
    // There is no actor between SetEffect and the first draw, so the effect's time starts with
    // that draw. Afterwards it advances even while the preview is hidden.
    if (effect)
        effect->Tick(seconds);
    time += seconds;
    if (IsShown())
        Invalidate();
}

void ParticlePreview::RenderScene(CommandBuffer* cb)
{
    GuiContext* context = GetGuiContext();
    ClearScene(cb);
    cb->SetProgram(context->texturedProgram.Get());
    cb->SetUniformMat4("proj", context->projection);
    cb->SetUniformInt("tex", 0);
    // Checked before the projection and depth state are touched, so this return needs no
    // RestoreGuiState.
    if (effectName.IsEmpty() || !particles->FindEffect(StringView(effectName)))
        return;
    // Copied by value, since SetProjection replaces the context's matrix and RestoreGuiState needs
    // the old one.
    const Geom::Mat4 guiProjection = context->projection;
    const Geom::Mat4 scene = SceneMatrix(colorTexture->GetWidth(), colorTexture->GetHeight());
    context->SetProjection(scene);
    cb->SetDepthTest(1);
    cb->SetDepthWrite(1);
    cb->SetDepthFunc(1);
    DrawEffect(cb, Geom::Vec3{0.0f, 0.0f, 0.0f}, Geom::Mat3::FromYawPitchRoll(yaw, pitch, 0.0f), 1.0f, scene);
    RestoreGuiState(cb, guiProjection);
}

// Updates the actor from the arguments, has its particles prepared for the camera, then draws the
// emitters one by one. The scene matrix is passed in because it has to be set again for each
// emitter's material.
void ParticlePreview::DrawEffect(CommandBuffer* cb, const Geom::Vec3& position, const Geom::Mat3& rotation,
                                 float scale, const Geom::Mat4& sceneMatrix)
{
    if (!particles->FindEffect(StringView(effectName)))
        return;
    if (!effect) {
        effect = ObjectPtr<Engine::ParticleEffect>(static_cast<Engine::ParticleEffect*>(
            ClassRegistry::CreateObject(Name::FromCStr(Engine::ParticleEffect::kClassName))));
        // If the actor can't be created nothing is drawn, and the next draw tries again.
        if (!effect)
            return;
        effect->simulateAlways = true;
    }
    effect->particleEffectName = effectName;
    // The target lies 2 units up the effect's own z axis, scaled and turned with it: (0, 0, 2) at
    // the origin with no rotation and a scale of 1.
    effect->lightningTargetPoint = position + rotation.Transform(Geom::Vec3{0.0f, 0.0f, 2.0f * scale});
    // The actor's two matrices are inverses of each other and are written together at every draw,
    // because the mouse may have turned the view since the last one.
    Geom::Mat4 world = Geom::Mat4::FromMat3(rotation);
    world.Scale(scale);
    world.SetTranslation(position);
    *effect->localToWorld = world;
    *effect->worldToLocal = world.Inverse();

    Geom::Mat4 camera = Geom::Mat4::FromYawPitchRoll(180.0f, 0.0f, 0.0f);
    camera.SetTranslation(cameraPosition);
    RenderView view;
    // The camera's placement is a camera-to-world matrix, while the view wants the opposite
    // direction, hence the inverse.
    view.worldToCamera = camera.Inverse();
    view.culling.box.minv = Geom::Vec3{-kCullExtent, -kCullExtent, -kCullExtent};
    view.culling.box.maxv = Geom::Vec3{kCullExtent, kCullExtent, kCullExtent};
    view.culling.eye = cameraPosition;
    // Must run before the loop below, which reads the emitters' vertices, and after the name and
    // matrices above are set.
    renderState->mapRenderer.PrepareParticleEffect(effect.Get(), view);

    Engine::MaterialLinkContext link;
    link.device = cb->device;
    for (Engine::ParticleEffect::Emitter& emitter : effect->emitters) {
        // An emitter whose material is unknown or can't be applied is skipped by itself; the
        // others are still drawn.
        Engine::Material* material = materials->FindMaterial(emitter.material);
        if (!material)
            continue;
        materials->ResolveMaterial(&link, material);
        if (!material->Apply(0, cb, 0, nullptr))
            continue;
        // Set after Apply, because a uniform goes to the program bound at that moment, and the
        // materials may use different ones.
        cb->SetUniformMat4("proj", sceneMatrix);
        DrawEmitterQuads(cb, emitter.vertices.Data(), emitter.vertices.Count());
    }
}

// Sends each quad as its own fan, which draws the triangles 0-1-2 and 0-2-3. Quads can't share one
// fan, since every triangle of a fan starts at the same first vertex.
void ParticlePreview::DrawEmitterQuads(CommandBuffer* cb, const ParticleQuadVertex* vertices, int32_t count)
{
    CommandVertex quad[4];
    // The condition leaves out an incomplete last quad: a count of 6 draws vertices 0 to 3 only,
    // and a count of 0 draws nothing.
    for (int32_t q = 0; q + 4 <= count; q += 4) {
        WriteParticleQuads(vertices + q, 4, quad);
        uint8_t* out = cb->BeginPrimitives(kTriangleFan, 4, int32_t(sizeof(CommandVertex)));
        // Without room for the vertices the rest of this emitter is given up.
        if (!out)
            return;
        std::memcpy(out, quad, sizeof quad);
    }
}

// --- ParticleBrowser --------------------------------------------------------

ParticleBrowser::ParticleBrowser(Engine::MaterialCache* materialCache, ParticleCache* particleCache,
                                 const RefPtr<RenderProgram>& blitProgram)
    : preview(nullptr), list(nullptr), particles(particleCache)
{
    BuildBody(String::StringFromCStr("Particle browser:"));
    HorzLayout* content = new HorzLayout(4, 4);
    bodyLayout->AddChild(content, 1.0f, -1);
    list = new ListBox();
    list->OnSelect.BindMethod(this, &ParticleBrowser::OnItemSelect);
    list->OnDoubleClick.BindMethod(this, &ParticleBrowser::OnItemDoubleClick);
    list->OnRightClick.BindMethod(this, &ParticleBrowser::OnItemRightClick);
    content->AddChild(list, 1.0f, -1);
    preview = new ParticlePreview(materialCache, particles);
    preview->blitProgram = blitProgram;
    content->AddChild(preview, 3.0f, -1);
    AddFilterRow("Reload particles");
    RefreshList();
}

ParticleBrowser::~ParticleBrowser() {}

void ParticleBrowser::RefreshList()
{
    FillBrowserList(list, particles->GetEffectNames(), false);
}

void ParticleBrowser::ApplyFilter(const String& text)
{
    list->SetFilter(text);
}

void ParticleBrowser::Reload(Button* button)
{
    BrowserDialog::Reload(button);
    // Clearing the effect also releases its actor, so nothing goes on running from before the
    // reload.
    preview->SetEffect(String());
    RefreshList();
}

void ParticleBrowser::OnItemSelect(ListBox*, int32_t index)
{
    preview->SetEffect(list->GetItemText(index));
}

void ParticleBrowser::OnItemDoubleClick(ListBox*, int32_t index)
{
    PickText(list->GetItemText(index));
}

void ParticleBrowser::OnItemRightClick(ListBox*, int32_t index)
{
    const String name = list->GetItemText(index);
    RefPtr<ParticleEffectDef> def = particles->FindEffect(StringView(name));
    // The name may no longer have a definition, in which case the click does nothing.
    if (def)
        OpenSource(name, def->sourceFile, def->sourceColumn, def->sourceLine);
}
