// Actors in the loaded map: the zone holding the actor and its change
// events, the registration in the map leaves its bounds touch, and the
// render companions (model, particle effect, render texture, corona) that
// Loaded, PrecacheTick and Tick create and feed.
#include "engine/classes/EngineClasses.h"

#include "Core/Diag/Log.h"
#include "Core/Reflect/ClassInfo.h"
#include "Core/Reflect/Package.h"
#include "Core/Threads/MainThreadHooks.h"
#include "engine/actors/ActorWorldHooks.h"
#include "engine/render/MapRenderer.h"
#include "engine/resources/ModelFile.h"
#include "engine/actors/ParticleEffect.h"
#include "engine/render/RenderState.h"
#include "engine/world/Runtime.h"
#include "engine/resources/SkeletonTransform.h"

#include <algorithm>
#include <cmath>

namespace Engine {

// Keeps an actor's zone, map leaves and companion objects in step with its transform.
// UpdateRenderTransform calls UpdateZone right after writing the matrices and UpdateLeaves after
// the children, so both read a current localToWorld. Zone events are posted to the main thread,
// and the hook is looked up when the posted call runs, not when it is queued. UpdateModel and
// UpdateParticleEffect create companions from the names in renderInfo; the copy and feed methods
// then push placement and settings into them.
ActorWorldHooks& GetActorWorldHooks()
{
    // Built on the first call, so start-up code can bind hooks without depending on the order in
    // which globals are initialised.
    static ActorWorldHooks hooks;
    return hooks;
}

// Null without a runtime, so callers must test the result.
static MapRenderer* WorldMapRenderer()
{
    Runtime* runtime = GetRuntime();
    return runtime ? &runtime->renderState->mapRenderer : nullptr;
}

// The posted calls hold strong references, so an actor or zone destroyed
// before the queue drains stays valid until its call has run.
void Actor::UpdateZone()
{
    const MapRenderer* renderer = WorldMapRenderer();
    ZoneInfo* zone = renderer ? renderer->FindZoneAt(localToWorld->GetTranslation()) : nullptr;
    // Taken before the field is overwritten, because the exit and change events below still need
    // the old zone.
    ObjectPtr<ZoneInfo> previous = renderInfo->zone;
    renderInfo->zone = zone;
    // Moving within one zone ends here and posts nothing, as does staying outside all zones.
    if (zone == previous.Get())
        return;
    ObjectPtr<Actor> self(this);
    if (previous) {
        ObjectPtr<ZoneInfo> left = previous;
        MainThreadHooks::Post(MainThreadHooks::Task::FromLambda([left, self] {
            if (auto exit = GetActorWorldHooks().zoneExit)
                exit(left.Get(), self.Get());
            else
                left->DispatchOnExit(self.Get());
        }));
    }
    // Made outside the branch because the zone change call captures it too, and it may be null
    // there.
    ObjectPtr<ZoneInfo> entered(zone);
    if (zone) {
        MainThreadHooks::Post(MainThreadHooks::Task::FromLambda([entered, self] {
            if (auto enter = GetActorWorldHooks().zoneEnter)
                enter(entered.Get(), self.Get());
            else
                entered->DispatchOnEnter(self.Get());
        }));
    }
    // Posted last. Going from zone A to B posts exit A, enter B, then change (A, B); leaving A for
    // no zone posts exit A, then change (A, null).
    MainThreadHooks::Post(MainThreadHooks::Task::FromLambda(
        [self, previous, entered] { self->DispatchZoneChange(previous.Get(), entered.Get()); }));
}

static bool Contains(const Geom::Box3& outer, const Geom::Box3& inner)
{
    // Only a strict overshoot fails, so boxes with touching faces still count as contained.
    for (int axis = 0; axis < 3; axis++)
        if (inner.minv[axis] < outer.minv[axis] || inner.maxv[axis] > outer.maxv[axis])
            return false;
    return true;
}

void Actor::UpdateLeaves()
{
    RenderInfo& info = *renderInfo;
    MapRenderer* renderer = WorldMapRenderer();
    // Nothing to draw: the actor leaves every leaf it was listed in. The leaf list and
    // registeredBox are reset together because the containment test below relies on the box
    // describing the area the list covers.
    if (info.localBox.IsEmpty()) {
        if (renderer)
            for (int32_t leaf : info.leaves)
                renderer->RemoveActorFromLeaf(this, leaf);
        info.leaves.Clear();
        info.registeredBox = Geom::Box3::Empty();
        return;
    }
    info.box = info.localBox.Transform(*localToWorld);
    ExtendRenderBounds();
    // A model with exact bounds is bounded by its own posed vertices, which
    // replace the box and whatever the hook added to it.
    if ((flags & kFlagExactBounds) && HasKind(kKindModel))
        info.box = static_cast<Model*>(this)->ComputePreciseBounds();
    // The registration still covers the actor, so the leaf search is skipped. This also holds when
    // the box shrinks: the actor then stays listed in the wider set of leaves.
    if (Contains(info.registeredBox, info.box))
        return;
    info.registeredBox = info.box;
    // The margin lets small movements pass the test above. A box spanning 10 to 20 on an axis is
    // registered as 9.5 to 20.5; a shift of 0.3 stays inside, a shift of 0.6 reaches 20.6 and
    // registers anew. Exact bounds get no margin.
    if (!(flags & kFlagExactBounds))
        info.registeredBox.Inflate(0.5f);

    StackArray<int32_t, 4096> found;
    if (renderer)
        renderer->FindLeavesInBox(info.registeredBox, found);
    // Both lists ascend: one pass adds the new leaves and drops the old.
    const Array<int32_t>& old = info.leaves;
    // With old leaves 2, 5, 7 and found leaves 5, 9 the pass removes 2, keeps 5, removes 7 and
    // adds 9. A leaf in both lists is left untouched.
    int32_t i = 0, j = 0;
    while (i < old.Count() || j < found.Count()) {
        if (j == found.Count() || (i < old.Count() && old[i] < found[j])) {
            renderer->RemoveActorFromLeaf(this, old[i++]);
        } else if (i == old.Count() || found[j] < old[i]) {
            renderer->AddActorToLeaf(this, found[j++]);
        } else {
            i++;
            j++;
        }
    }
    // Must come after the merge, since old is a reference to this same list.
    info.leaves.Assign(found);
}

void Actor::LoadRenderCompanions()
{
    Runtime* runtime = GetRuntime();
    if (!(flags & kFlagLoadedArgument)) {
        // Not measured yet: the next sound start fills them.
        audioDamping = -1.0f;
        targetAudioDamping = -1.0f;
    }
    if (!corona->material.IsEmpty()) {
        // The local box grows to a cube that holds the corona at its larger size: nearSize 8 and
        // farSize 32 give corners at 32 and -32. This has to precede UpdateRenderTransform, which
        // hashes the local box and registers leaves from it.
        float c = std::max(corona->farSize, corona->nearSize);
        renderInfo->localBox.AddPoint({ c, c, c });
        renderInfo->localBox.AddPoint({ -c, -c, -c });
        renderInfo->flags |= 1;
        if (runtime)
            runtime->PrecacheMaterial(corona->material);
    }
    if (!ambientSound->sound.IsEmpty() && runtime)
        runtime->PrecacheSound(ambientSound->sound);
    if (!renderInfo->model && !renderInfo->modelName.IsEmpty()) {
        UpdateModel();
        CopyRenderSettingsToModel();
    }
    Core::Package* package = GetPackage();
    if (!editor->renderTextureName.IsNull() && package) {
        // Bound once: the name is cleared whether or not it is found.
        Name wanted = editor->renderTextureName;
        editor->renderTextureName = Name();
        RenderTextureBase* found = nullptr;
        for (int32_t i = 0; i < package->children.Count() && !found; i++) {
            Core::Object* child = package->children[i].Get();
            // The class pointer is tested before IsA uses it, and IsA must pass before the cast.
            // Either the object name or customBindName may match, and the first match ends the
            // loop.
            if (child && RenderTextureBase::StaticClass() && child->IsA(RenderTextureBase::StaticClass()) &&
                (child->name == wanted || static_cast<RenderTextureBase*>(child)->customBindName == wanted))
                found = static_cast<RenderTextureBase*>(child);
        }
        if (found)
            renderInfo->renderTexture = found;
        else
            Log::Printf("failed to find render texture %s", wanted.ToString().CStr());
    }
    UpdateRenderTransform();
    if (!renderInfo->particleEffect && !renderInfo->particleEffectName.IsEmpty())
        UpdateParticleEffect();
}

void Actor::PrecacheModelCompanion()
{
    if (renderInfo->modelName.IsEmpty())
        return;
    UpdateModel();
    // The model takes its definition in its own tick, so a tick of zero seconds does that now
    // without advancing time.
    if (Model* model = renderInfo->model.Get())
        model->DispatchTick(0.0f);
}

// A new companion of the class, held by the actor's package when it has one.
template<class C>
static C* CreateCompanion(Actor& actor)
{
    // The cast below relies on the class registered under kClassName really being C. The result
    // may be null, and callers check it.
    Name className = Name::FromCStr(C::kClassName);
    Core::Object* object = nullptr;
    if (Core::Package* package = actor.GetPackage())
        object = package->CreateObject(className, false);
    else
        object = ClassRegistry::CreateObject(className);
    return static_cast<C*>(object);
}

void Actor::UpdateModel()
{
    RenderInfo& info = *renderInfo;
    Model* model = info.model.Get();
    // A change of either name resets the companion. Callers here test for an empty modelName
    // first, because without a companion this method would create one even for an empty name.
    if (model && model->modelName == info.modelName && model->modelMaterialOverride == info.modelMaterialOverride)
        return;
    if (!model) {
        model = CreateCompanion<Model>(*this);
        if (!model)
            return;
        info.model = model;
    }
    // The companion's own tick takes the definition's model again; the old
    // animations, bone overrides and animated box belong to the old model.
    // Its asynchronous tick may be running, so under its lock.
    model->Lock();
    model->modelName = info.modelName;
    model->modelMaterialOverride = info.modelMaterialOverride;
    model->model = nullptr;
    model->blendInfo->Clear();
    model->boneTransforms->Clear();
    if (model->pose)
        model->pose->box = Geom::Box3::Empty();
    model->Unlock();
}

void Actor::CopyRenderSettingsToModel()
{
    Model* model = renderInfo->model.Get();
    if (!model)
        return;
    // Only these bits follow the actor; the companion keeps its others. The quaternion flag must
    // travel with angles, since it decides how the three numbers are read.
    constexpr uint32_t kCopied = 0x2 | kFlagQuaternionAngles;
    model->flags = (model->flags & ~kCopied) | (flags & kCopied);
    model->origin = localToWorld->GetTranslation();
    // The offset grows with the actor: 10 at scale 2 lifts the model by 20.
    model->origin.z += model->verticalOffset * scale;
    model->scale = scale;
    model->angles = angles;
    RenderInfo& target = *model->renderInfo;
    target.staticModelIndex = renderInfo->staticModelIndex;
    target.lightmapIndex = renderInfo->lightmapIndex;
    target.lightmapOffset = renderInfo->lightmapOffset;
    target.shaderParam = renderInfo->shaderParam;
    target.renderTexture = renderInfo->renderTexture;
}

void Actor::UpdateParticleEffect()
{
    RenderInfo& info = *renderInfo;
    ParticleEffect* effect = info.particleEffect.Get();
    if (effect && effect->particleEffectName == info.particleEffectName)
        return;
    // An emptied name gives up the effect: it is marked autoDelete and the actor drops its
    // reference instead of destroying it here.
    if (effect && info.particleEffectName.IsEmpty()) {
        effect->autoDelete = true;
        info.particleEffect = nullptr;
        return;
    }
    Runtime* runtime = GetRuntime();
    if (!runtime)
        return;
    // Looked up before anything is created, so an unknown name leaves the current companion in
    // place. The names still differ then, and the next call tries again.
    RefPtr<ParticleEffectDef> def = runtime->renderState->particles.FindEffect(StringView(info.particleEffectName));
    if (!def)
        return;
    ParticleEffect* created = CreateCompanion<ParticleEffect>(*this);
    if (!created)
        return;
    info.particleEffect = created;
    created->particleEffectName = info.particleEffectName;
    created->simulateAlways = def->simulate;
    created->simulateIfInvisible = def->simulateInvisible;
    created->scale = scale;
    created->angles = angles;
    created->origin = origin;
    created->emitters.Resize(def->emitters.Count());
    runtime->PrecacheParticle(info.particleEffectName);
}

void Actor::FeedRenderCompanions()
{
    if (renderInfo->model)
        CopyRenderSettingsToModel();
    if (ParticleEffect* effect = renderInfo->particleEffect.Get()) {
        constexpr uint32_t kCopied = 0x2 | 0x4 | kFlagQuaternionAngles;
        effect->flags = (effect->flags & ~kCopied) | (flags & kCopied);
        effect->origin = localToWorld->GetTranslation();
        effect->angles = angles;
        effect->renderInfo->shaderParam = renderInfo->shaderParam;
        // Brings the effect's matrices, zone and leaves up to date with the values just copied; if
        // its hash is unchanged, the rebuild is skipped.
        effect->UpdateRenderTransform();
    }
}

void Actor::CheckWorldBounds()
{
    Runtime* runtime = GetRuntime();
    if (!runtime)
        return;
    const Geom::Box3& bounds = runtime->worldBounds;
    // Collected over all axes, so one call raises at most one event however many axes are out.
    // Nothing is remembered between calls: an actor that stays outside raises it again each time.
    bool outside = false;
    for (int axis = 0; axis < 3; axis++) {
        float v = origin[axis];
        // Written so that a NaN coordinate counts as outside.
        if (!(v >= bounds.minv[axis] && v <= bounds.maxv[axis]))
            outside = true;
    }
    if (!outside)
        return;
    DispatchOutsideWorldBounds();
}

void Actor::HandListenerRequest()
{
    if (!(flags & kFlagListenerRequest))
        return;
    // Cleared before the work, so one request gives one update, and a request set again during
    // DispatchGetEyePos stays for the next call.
    flags &= ~uint32_t(kFlagListenerRequest);
    Geom::Mat3 axes = localToWorld->GetMat3();
    for (Geom::Vec3& row : axes.rows) {
        // The rows carry the actor's scale, while the listener gets unit axes: at scale 2 a row
        // (0, 2, 0) becomes (0, 1, 0). A zero row is divided by 1 and stays zero, which avoids a
        // division by zero.
        float length = std::sqrt(Geom::Dot(row, row));
        row = row * (1.0f / (length != 0 ? length : 1.0f));
    }
    Geom::Vec3 eye = DispatchGetEyePos();
    if (Runtime* runtime = GetRuntime())
        runtime->UpdateListener(eye, axes);
}

} // namespace Engine
