// The models of actors in the map views: each shown actor that names a model
// is drawn through the engine's model drawing with its materials, placed,
// turned and scaled as the actor is, in its rest pose.
#include "Zembra2/views/MapView.h"

#include "Geom/BoxTree.h"
#include "Geom/Frustum.h"
#include "Gui/GuiContext.h"
#include "Render/CommandBuffer.h"
#include "editor/map/EdMap.h"
#include "editor/map/MapActors.h"
#include "engine/resources/ModelCache.h"
#include "engine/resources/ModelDef.h"
#include "engine/resources/ModelDraw.h"
#include "engine/resources/ModelFile.h"
#include "engine/resources/SkeletonTransform.h"

namespace {

// Bit 30 of a render info's lightmap index is a marker of the lightmap
// build, not part of the index.
constexpr int32_t kLightmapIndexMarker = 0x40000000;

// The binder the editor's models draw with. Only a map view hands its
// models a ModelLightmapArgument, and a map view draws them through its
// CommandBuffer; other draws pass no argument.
void BindModelLightmap(CommandBufferBase* commands, Engine::Material* material, void* argument)
{
    const auto* lightmap = static_cast<const ModelLightmapArgument*>(argument);
    if (commands && material && lightmap && lightmap->map)
        lightmap->map->BindLightmapTextures(*static_cast<CommandBuffer*>(commands), *material, lightmap->atlas);
}

} // namespace

void BindEditorModelLightmaps(Engine::ModelCache& models)
{
    models.readLightmapData = true;
    models.SetLightmapBinder(Engine::ModelLightmapBinder::FromFunctionPointer(&BindModelLightmap));
}

Geom::Mat4 ModelPlacement(const Geom::Mat3& rotation, float scale, const Geom::Vec3& position)
{
    Geom::Mat4 m = Geom::Mat4::FromMat3(rotation);
    for (int32_t i = 0; i < 3; i++)
        m[i] = m[i] * scale;
    m.SetTranslation(position);
    return m;
}

void MapView::CollectModelActors(Array<Engine::Actor*>& out)
{
    out.Clear();
    if (!map || !map->mapContainer)
        return;
    for (const ObjectPtr<Core::Object>& child : map->mapContainer->children) {
        Core::Object* object = child.Get();
        if (!(ActorKindOf(object) & kKindLive))
            continue;
        auto* actor = static_cast<Engine::Actor*>(object);
        Engine::Actor::EditorVars* vars = EditorVarsOf(object);
        if ((vars && (vars->flags & MapActors::kEditorHidden)) || !actor->renderInfo ||
            actor->renderInfo->modelName.IsEmpty())
            continue;
        if (modelCache)
            modelCache->LoadModelAsync(actor->renderInfo->modelName);
        out.Add(actor);
    }
}

bool MapView::IsTranslucentModel(const Engine::Actor* actor) const
{
    if (!modelCache || !actor->renderInfo)
        return false;
    RefPtr<Engine::ModelDef> def = modelCache->FindDef(actor->renderInfo->modelName);
    return def && def->model && (def->model->flags & Engine::kModelTransparent);
}

bool MapView::DrawPlacedActorModel(const Geom::Frustum& frustum, CommandBuffer* cb, const Geom::Mat4 viewMatrices[4],
                                   Engine::Actor* actor)
{
    Geom::Mat3 rotation = Geom::Mat3::FromYawPitchRoll(actor->angles.x, actor->angles.y, actor->angles.z);
    Geom::Vec3 position = actor->origin;
    return DrawActorModel(frustum, cb, viewMatrices, actor->renderInfo->modelName, position, rotation, actor->scale,
                          actor, nullptr);
}

bool MapView::DrawActorModel(const Geom::Frustum& frustum, CommandBuffer* cb, const Geom::Mat4 viewMatrices[4],
                             const String& modelName, Geom::Vec3& position, const Geom::Mat3& rotation, float scale,
                             Engine::Actor* actor, const String* materialOverride)
{
    // Without materials no submesh can be drawn (and the model would make
    // its buffers again on every draw).
    if (!modelCache || !materialCache || !cb || !actor)
        return false;
    RefPtr<Engine::ModelDef> def = modelCache->FindDef(modelName);
    if (!def || !def->model)
        return false;
    Engine::ModelFile* model = def->model.Get();
    position.z += def->verticalOffset * actor->scale;
    model->WaitForLoad();
    Geom::Mat4 world = ModelPlacement(rotation, scale, position);
    // Culled before any material is resolved.
    if (model->bounds.IsEmpty() || !Geom::FrustumTouchesBox(frustum, model->bounds.Transform(world)))
        return false;

    // The model's own slots keep their own materials (other actors and the
    // model browser share them); an override goes to a list of this draw.
    model->CreateBuffers(cb->device, materialCache);
    const Engine::Actor::RenderInfo* info = actor->renderInfo.Get();
    const String* overrideName = materialOverride ? materialOverride : info ? &info->modelMaterialOverride : nullptr;
    Array<Engine::ModelMaterialSlot> overrideSlots;
    bool overridden = overrideName && !overrideName->IsEmpty();
    if (overridden)
        model->ResolveMaterials(materialCache, overrideName, overrideSlots);

    if (model->flags & Engine::kModelBillboard) {
        int32_t k = int32_t((model->flags & Engine::kModelBillboardTypeMask) >> Engine::kModelBillboardTypeShift);
        world = Geom::Mat4::Multiply(viewMatrices[k & 3], world);
    }
    GuiContext* gui = GetGuiContext();
    Engine::ModelDrawView drawView;
    drawView.projection = gui ? gui->projection : Geom::Mat4::Identity;
    Engine::ModelDrawInstance instance;
    instance.world = world;
    bool selected = (actor->flags & EdMap::kSelectedBit) != 0;
    // A selected actor is drawn without its lightmap, brighter and tinted.
    ModelLightmapArgument lightmap = { map.Get(), selected || !info ? -1 : (info->lightmapIndex & ~kLightmapIndexMarker) };
    instance.fadeout = selected ? Geom::Vec2{0.5f, 1.0f} : Geom::Vec2{0.5f, 0.5f};
    if (selected && map)
        map->modelDrawMode = 3;
    instance.drawMode = map ? map->modelDrawMode : (selected ? 3 : 2);
    if (info)
        instance.offset = info->lightmapOffset;
    Engine::ModelDrawContext context;
    context.view = &drawView;
    context.instance = &instance;
    context.overrideSlots = overridden ? &overrideSlots : nullptr;
    context.lightmapArgument = &lightmap;

    Engine::SkeletonTransform pose;
    if (model->bones.Count() > 0) {
        model->Evaluate(pose, 0.0, Name());
        model->EvaluateModel(pose);
        context.pose = &pose;
    }
    bool drawn = false;
    for (bool transparent : {false, true}) {
        context.transparentPass = transparent;
        for (int32_t i = 0; i < model->submeshes.Count(); i++)
            drawn |= model->DrawSubmesh(i, cb, context);
    }
    if (map)
        map->modelDrawMode = 2;
    return drawn;
}
