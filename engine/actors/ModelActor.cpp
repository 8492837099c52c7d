// The model actor: fetches its model through the render state's model cache,
// blends its animation slots into one pose on the asynchronous tick, applies
// bone overrides, keeps a smoothed sample of the baked lighting under it and
// answers bone queries in world space.
#include "Core/Base/Half.h"
#include "Geom/OrientedBox.h"
#include "engine/classes/EngineClasses.h"
#include "engine/map/MapFile.h"
#include "engine/collision/MapTrace.h"
#include "engine/resources/ModelCache.h"
#include "engine/resources/ModelFile.h"
#include "engine/render/RenderState.h"
#include "engine/world/Runtime.h"
#include "engine/resources/SkeletonTransform.h"
#include "Core/Reflect/TypeInfo.h"
#include "Geom/GeomModule.h"
#include "engine/map/ReflectRecords.h"

#include <algorithm>
#include <cmath>

// Keeps a model actor's skeleton, bounds and lighting current. Tick asks EnsureModel for the model
// and schedules TickAsync, which eases the animation speed, samples the lightmap and lets
// AnimateSkeleton blend the slots in blendInfo into pose. TickAsync leaves renderDirty set, and
// PostTickAsync consumes it by updating the render transform. Loaded runs the same chain once by
// hand with a time step of zero. TweenTo, SetAnimSpeed, the bone override setter and the pose
// queries take the same object lock as TickAsync, because they share the slots, overrides and pose
// with it.
REFLECT_TYPE_NAME(Engine::Model::AnimBlendInfo, "Engine::Model::AnimBlendInfo")
REFLECT_TYPE_NAME(Engine::Model::BoneTransformInfo, "Engine::Model::BoneTransformInfo")

namespace Engine {

namespace {

constexpr uint32_t kFlagStaticLighting = 0x4000000;
constexpr uint32_t kModelStaticallyLit = 0x1;
constexpr uint32_t kRenderAlwaysAnimate = 0x1;

// 1 - 4^(-rate dt): the share of the way to a target covered in dt.
float Approach(float rate, float dt)
{
    // The result depends on elapsed time and not on the number of steps. With rate 1, a dt of 0.5
    // closes about half the gap, and two such steps leave about a quarter, the same as one step of
    // 1.0.
    return 1.0f - FastExp(-1.3862944f * rate * dt);
}

// Locks the object for the scope.
class ObjectLock {
public:
    // The object is borrowed, so it has to outlive the scope. Copying is deleted because a copy
    // would unlock a second time.
    explicit ObjectLock(Core::Object* object) : object(object) { object->Lock(); }
    ~ObjectLock() { object->Unlock(); }
    ObjectLock(const ObjectLock&) = delete;
    ObjectLock& operator=(const ObjectLock&) = delete;

private:
    Core::Object* object;
};

} // namespace

// Both arrays are allocated here and dereferenced elsewhere without a null check, so they must
// exist for the actor's whole life.
Model::Model()
    : blendInfo(new StackArray<AnimBlendInfo, 2>()), boneTransforms(new StackArray<BoneTransformInfo, 8>())
{
    reserved16 |= kKindModel;
    // Starts the shared animation clock at a random point from 0 up to 1000, so models playing the
    // same animation do not run in step. A random value of 2147483648, for example, gives 500. The
    // class's default object keeps its plain initial value.
    if (!(flags & ObjectFlagDefault))
        animAlpha = double(NextActorRandom()) * (1000.0 / 4294967296.0);
}

Model::~Model() = default;

// Returns true once model is set for the current modelName. Until the cache has a definition with
// a model it returns false, and the callers simply try again on a later tick.
bool Model::EnsureModel()
{
    if (modelName.IsEmpty())
        return false;
    // A changed name drops the old model at once, so nothing below can go on with a model that
    // belongs to the previous name.
    if (!(modelName == actualModelName)) {
        actualModelName = modelName;
        model = nullptr;
    }
    if (model)
        return true;
    // Overrides were resolved against the model fetched before, so they are emptied before a new
    // one is taken.
    materialOverrides.Clear();
    RenderState* renderState = GetWorldRenderState();
    if (!renderState)
        return false;
    renderState->models.LoadModelAsync(modelName);
    // The load was only requested above, so the definition may still be absent. The offset and
    // ground shadow are copied together with the model, which keeps them in step with it.
    if (RefPtr<ModelDef> def = renderState->models.FindDef(modelName)) {
        verticalOffset = def->verticalOffset;
        groundShadow[0] = def->groundShadow[0];
        groundShadow[1] = def->groundShadow[1];
        model = def->model;
    }
    if (!model)
        return false;
    // With a device, buffers are created and the material override is resolved. Without one, the
    // call waits for the load instead, so the bones and bounds can be read straight afterwards.
    if (renderState->device) {
        model->CreateBuffers(renderState->device, &renderState->materials);
        if (!modelMaterialOverride.IsEmpty())
            model->ResolveMaterials(&renderState->materials, &modelMaterialOverride, materialOverrides);
    } else {
        model->WaitForLoad();
    }
    return true;
}

// Leaves actualModelName alone. The next EnsureModel therefore sees an unchanged name but no
// model, and fetches the same one again.
void Model::Invalidate()
{
    model = nullptr;
}

void Model::Tick(float dt)
{
    Actor::Tick(dt);
    TakeModelForFrame();
}

void Model::TakeModelForFrame()
{
    if (!EnsureModel())
        return;
    // A model without bones has no pose to wait for, so its box comes from the model's own bounds
    // right away.
    if (model->bones.Count() == 0) {
        renderInfo->localBox = model->bounds;
        UpdateRenderTransform();
    }
    ScheduleAsyncTick();
    if (model->flags & kModelStaticallyLit) {
        flags |= kFlagExactBounds | kFlagStaticLighting;
        renderTransformHash = 0;
        renderInfo->registeredBox = Geom::Box3::Empty();
        UpdateRenderTransform();
        UpdateDynamicLightmapCells();
    }
}

// Does a whole frame's work in one go, so the actor has a pose, a light sample and a render
// transform before its first tick. The zero step leaves the clocks where they are and also rules
// out the skipping in TickAsync.
void Model::Loaded()
{
    Actor::Loaded();
    TakeModelForFrame();
    // The qualified name calls this class's version even if a derived class overrides it.
    Model::TickAsync(0);
    if (renderDirty) {
        renderDirty = false;
        UpdateRenderTransform();
    }
    Actor::PostTickAsync(0);
    // The asynchronous work was just done by hand, so the request made in TakeModelForFrame is
    // withdrawn.
    flags &= ~uint32_t(kFlagAsyncTickScheduled);
}

// TickAsync only marks the transform as out of date. The update itself happens here, before the
// base class's own step, and clearing the flag first keeps it to one update per mark.
void Model::PostTickAsync(float dt)
{
    if (renderDirty) {
        renderDirty = false;
        UpdateRenderTransform();
    }
    Actor::PostTickAsync(dt);
}

void Model::PrecacheTick()
{
    Actor::PrecacheTick();
    // A blend of 1 takes the new sample whole, with no fade from an older one.
    if (EnsureModel() && !(model->flags & kModelStaticallyLit))
        SampleLighting(1.0f);
}

// Moves the stored light a share of the way to a fresh sample: slot 0 holds the direction, slot 1
// the directional colour and slot 2 the ambient colour. The ray starts a quarter unit above the
// base. With origin z 100 and verticalOffset 32 it starts at 68.25. Without a runtime the old
// sample stays.
void Model::SampleLighting(float blend)
{
    Runtime* runtime = GetRuntime();
    if (!runtime)
        return;
    // From just above the model's base straight down.
    Geom::Vec3 from = { origin.x, origin.y, origin.z - (verticalOffset - 0.25f) };
    LightmapRaycastData sample;
    runtime->trace.RaycastLightmap(sample, TraceRay{ from, { 0, 0, -1 } }, 4096.0f, 7);
    Geom::Vec3 colour = { sample.directional[0], sample.directional[1], sample.directional[2] };
    Geom::Vec3 ambient = { sample.ambient[0], sample.ambient[1], sample.ambient[2] };
    Geom::Vec3 zero = { 0, 0, 0 };
    // Nothing stored yet: start from the sample rather than fade in from
    // black.
    if (lightSample[1] == zero && lightSample[2] == zero) {
        lightSample[0] = sample.direction;
        lightSample[1] = colour;
        lightSample[2] = ambient;
    }
    // A straight blend shortens the direction, so it is normalised again. Halfway from (1,0,0) to
    // (0,1,0) is (0.5,0.5,0), which becomes about (0.71,0.71,0). A zero result has no direction
    // and is stored as zero.
    Geom::Vec3 direction = lightSample[0] + (sample.direction - lightSample[0]) * blend;
    lightSample[0] = direction == zero ? zero : direction.NormalizedSafe();
    lightSample[1] = lightSample[1] + (colour - lightSample[1]) * blend;
    lightSample[2] = lightSample[2] + (ambient - lightSample[2]) * blend;
}

void Model::UpdateRenderTransform()
{
    Actor::UpdateRenderTransform();
}

// Runs under the object lock from start to end, so TweenTo or a bone query from elsewhere cannot
// see half-changed slots or a half-built pose. The speed is eased even while there is no model.
void Model::TickAsync(float dt)
{
    ObjectLock lock(this);
    Actor::TickAsync(dt);
    animSpeed += (targetAnimSpeed - animSpeed) * Approach(targetAnimFadeSpeed, dt);
    if (!model)
        return;
    bool skipped = false;
    RenderState* renderState = GetWorldRenderState();
    if (dt != 0 && !(modelRenderFlags & kRenderAlwaysAnimate) && renderState) {
        // The renderer may let a model skip posing according to when it was last drawn, but one
        // frame in eight is posed regardless. The unique id spreads those frames over the models:
        // an id ending in binary 101 gets frames 5, 13, 21 and so on.
        const MapRenderer& renderer = renderState->mapRenderer;
        if (((renderer.frameNumber ^ randomUniqueId) & 7) != 0)
            skipped = renderer.IsTickSkippable(lastDrawnFrame);
    }
    if (!skipped && !(model->flags & kModelStaticallyLit))
        SampleLighting(Approach(8.0f, dt));
    if (model->bones.Count() > 0) {
        AnimateSkeleton(dt, skipped);
        // AnimateSkeleton creates the pose before any of its returns, so it can be read here even
        // when the tick was skipped.
        renderInfo->localBox = pose->box;
    } else {
        renderInfo->localBox = model->bounds;
    }
    renderDirty = true;
}

// Advances weights and clocks, then blends the active slots into pose, applies the overrides,
// finishes the pose and computes its box. A skipped tick still advances time but leaves the pose
// untouched, so the animation picks up at the right place later.
void Model::AnimateSkeleton(float dt, bool skipped)
{
    bool fresh = !pose;
    if (fresh)
        pose.Reset(new SkeletonTransform());
    StackArray<AnimBlendInfo, 2> bindPoseSlot;
    StackArray<AnimBlendInfo, 2>* slots = blendInfo.Get();
    // With no slots, a temporary unnamed one keeps the code below on a single path without adding
    // anything to blendInfo.
    if (slots->Count() == 0) {
        AnimBlendInfo slot;
        slot.localAnimAlpha = 0;
        bindPoseSlot.Add(slot);
        slots = &bindPoseSlot;
    }
    for (AnimBlendInfo& slot : *slots)
        slot.animWeight += (slot.targetWeight - slot.animWeight) * Approach(slot.targetFadeSpeed, dt);
    // The step is scaled by the eased speed. animAlpha is the clock shared by slots whose
    // localAnimAlpha is negative; a slot at zero or above runs on its own.
    double e = double(dt) * double(animSpeed);
    animAlpha += e;

    StackArray<float, 2> weights;
    float sum = 0;
    for (const AnimBlendInfo& slot : *slots) {
        // An eased weight only creeps towards zero, so a tiny one is cut off here. Otherwise a
        // faded-out slot would go on being evaluated.
        float w = slot.animWeight <= 1e-4f ? 0.0f : slot.animWeight;
        weights.Add(w);
        sum += w;
    }
    // Scales the weights to a sum of 1, so 0.6 and 0.2 become 0.75 and 0.25. If they were all cut
    // to zero they stay zero, which avoids a division by zero.
    for (float& w : weights)
        w = sum > 0 ? w / sum : 0.0f;

    SkeletonTransform scratch;
    bool contributed = false;
    float earlier = 0;
    for (int32_t i = 0; i < slots->Count(); i++) {
        float w = weights[i];
        if (!(w > 0))
            continue;
        AnimBlendInfo& slot = (*slots)[i];
        // Reached only by slots with some weight, so the private clock of a faded-out slot stands
        // still.
        if (slot.localAnimAlpha >= 0)
            slot.localAnimAlpha += e;
        double time = slot.localAnimAlpha >= 0 ? slot.localAnimAlpha : animAlpha;
        if (!skipped) {
            // An animation without frames would leave the scratch pose as it
            // was (possibly shorter than the skeleton): it samples the bind
            // pose, as a missing animation does.
            const ModelAnim* anim = model->FindAnim(slot.animName);
            Name sampled = anim && anim->frameCount > 0 ? slot.animName : Name();
            model->Evaluate(scratch, time, sampled);
            // Blending one slot at a time needs its share of the weight so far. For weights 0.5,
            // 0.3 and 0.2 the first is copied, the second goes in at 0.3 / 0.8 = 0.375 and the
            // third at 0.2, which leaves 0.5, 0.3 and 0.2 in the result.
            if (!contributed)
                *pose = scratch;
            else
                pose->Blend(scratch, w / (w + earlier));
            contributed = true;
        }
        earlier += w;
    }
    if (skipped) {
        renderDirty = true;
        return;
    }
    if (!contributed) {
        // Every weight faded out: the pose stays as drawn last, or the bind
        // pose when there is none yet.
        if (!fresh)
            return;
        model->Evaluate(*pose, 0, Name());
    } else {
        // Done on a freshly blended pose and not on one kept from before, which already contains
        // the overrides and would take them a second time.
        for (const BoneTransformInfo& over : *boneTransforms) {
            // A stored bone index outside the pose is ignored.
            if (over.bone < 0 || over.bone >= pose->rotations.Count())
                continue;
            Geom::Mat4 current;
            pose->GetBoneMatrix(over.bone, current);
            // The left factor acts first, so the override works in the bone's space before the
            // animated matrix places it.
            pose->SetBoneMatrix(over.bone, Geom::Mat4::Multiply(over.mat, current));
        }
    }
    // The order matters: the overrides must be in before the pose is finished, and the box is
    // taken from the finished pose.
    model->EvaluateModel(*pose);
    pose->ComputeBox(*model);
}

// Makes one slot the target and fades the others out at the same speed. Slots are reused by
// animation name and are not removed here. The easing itself happens in AnimateSkeleton.
void Model::TweenTo(Name animation, float fadeSpeed, bool restart)
{
    ObjectLock lock(this);
    StackArray<AnimBlendInfo, 2>& slots = *blendInfo;
    int32_t chosen = -1;
    for (int32_t i = 0; i < slots.Count(); i++)
        if (slots[i].animName == animation) {
            chosen = i;
            break;
        }
    if (chosen < 0) {
        AnimBlendInfo slot;
        slot.animName = animation;
        chosen = slots.Add(slot);
        // The very first animation starts at full weight, as there is nothing to fade from.
        if (slots.Count() == 1)
            slots[chosen].animWeight = 1.0f;
    }
    AnimBlendInfo& slot = slots[chosen];
    const ModelAnim* anim = model ? model->FindAnim(animation) : nullptr;
    // A one-shot animation starts again from the beginning on each call: its clock is set to -1
    // here, and the restart branch below turns that into 0. While the model is not loaded this
    // cannot be known, and the caller's choice stands.
    if (anim && !(anim->flags & kModelAnimLoop)) {
        restart = true;
        slot.localAnimAlpha = -1;
    }
    // Without a restart the slot follows the shared clock. With one, a looping animation gets its
    // own clock from 0, but a private clock already running is left to run on.
    if (!restart)
        slot.localAnimAlpha = -1;
    else if (slot.localAnimAlpha < 0)
        slot.localAnimAlpha = 0;
    for (int32_t i = 0; i < slots.Count(); i++) {
        slots[i].targetFadeSpeed = fadeSpeed;
        slots[i].targetWeight = i == chosen ? 1.0f : 0.0f;
    }
}

void Model::SetAnimSpeed(float speed, float fadeSpeed)
{
    ObjectLock lock(this);
    targetAnimSpeed = speed;
    targetAnimFadeSpeed = fadeSpeed;
}

// Does nothing while the model is missing or if it has no such bone. The override is stored by
// bone index, so it belongs to the skeleton it was looked up in.
void Model::AddBoneLocalTransform(Name bone, const Geom::Mat4& m)
{
    if (!model)
        return;
    int32_t index = model->FindBone(bone);
    if (index < 0)
        return;
    ObjectLock lock(this);
    // Carries the matrix from the space after model->transform into the model's own. The transpose
    // serves as the inverse, which requires the transform to be a pure rotation.
    Geom::Mat4 r = Geom::Mat4::Multiply(Geom::Mat4::Multiply(model->transform.Transposed(), m), model->transform);
    // A bone has one override: a second call replaces the first and does not add to it.
    for (BoneTransformInfo& over : *boneTransforms)
        if (over.bone == index) {
            over.mat = r;
            return;
        }
    BoneTransformInfo over;
    over.mat = r;
    over.bone = index;
    boneTransforms->Add(over);
}

// Returns -1 unless the animation is being faded in and the loaded model has it. The position is
// not wrapped: a clock of 5 over a duration of 2 gives 2.5.
float Model::GetAnimPosNormalized(Name animation)
{
    ObjectLock lock(this);
    for (const AnimBlendInfo& slot : *blendInfo) {
        if (!(slot.animName == animation) || !(slot.targetWeight > 0))
            continue;
        const ModelAnim* anim = model ? model->FindAnim(animation) : nullptr;
        if (!anim)
            continue;
        double time = slot.localAnimAlpha >= 0 ? slot.localAnimAlpha : animAlpha;
        return anim->duration == 0 ? 0.0f : float(time / double(anim->duration));
    }
    return -1.0f;
}

// Without a model the result is the actor's own matrix. An unknown bone or a missing pose gives
// the same with the quarter turn added.
Geom::Mat4 Model::GetBoneMatWorldspace(Name bone)
{
    ObjectLock lock(this);
    Geom::Mat4 m = Geom::Mat4::Identity;
    if (model) {
        int32_t index = model->FindBone(bone);
        if (index >= 0 && pose && index < pose->rotations.Count()) {
            Geom::Mat4 local;
            pose->GetBoneMatrixSafe(index, local);
            // Read left to right: the bone's rest frame, recovered by inverting inverseBind, is
            // moved by the pose, then by the model's transform. The actor's placement follows
            // below.
            m = Geom::Mat4::Multiply(Geom::Mat4::Multiply(model->bones[index].inverseBind.Inverse(), local),
                                     model->transform);
        }
    }
    m = Geom::Mat4::Multiply(m, *localToWorld);
    if (model) {
        // A quarter turn about row 2, with that row as the axis as it is.
        Geom::Mat3 turn = Geom::Quat::FromAngleAxisUnit(90.0f, m[2].XYZ()).ToMat3();
        // Turns the three axis rows only. Row 3 is the position and stays, so GetBonePosWorldspace
        // is not affected by the turn while GetBoneDirWorldspace, which reads row 0, is.
        for (int r = 0; r < 3; r++) {
            Geom::Vec3 row = m[r].XYZ();
            Geom::Vec3 turned = turn[0] * row.x + turn[1] * row.y + turn[2] * row.z;
            m[r] = { turned.x, turned.y, turned.z, m[r].w };
        }
    }
    return m;
}

Geom::Vec3 Model::GetBonePosWorldspace(Name bone)
{
    return GetBoneMatWorldspace(bone)[3].XYZ();
}

Geom::Vec3 Model::GetBoneDirWorldspace(Name bone)
{
    return GetBoneMatWorldspace(bone)[0].XYZ().NormalizedSafe();
}

// Finds the nearest posed bone box along the ray. With no hit the name is empty and the distance
// is 1e37, so callers can tell by either.
Name Model::RaycastBoneName(const Geom::Vec3& start, const Geom::Vec3& end, float maximum, float* distance)
{
    ObjectLock lock(this);
    Name best;
    float bestDistance = 1e37f;
    float limit = maximum;
    if (model && pose) {
        Geom::Ray3 ray{ start, end - start };
        // The pose is kept when the model changes, so the two counts may differ until the next
        // animation pass.
        int32_t count = std::min(model->bones.Count(), pose->rotations.Count());
        for (int32_t i = 0; i < count; i++) {
            ModelBoneBox posed;
            if (pose->translationScale[i].w == 0 || !pose->GetBoneBox(*model, i, posed))
                continue;
            Geom::OrientedBox box{ posed.centre, posed.halfExtents,
                                   { { posed.axes[0], posed.axes[1], posed.axes[2] } } };
            box.Transform(*localToWorld);
            // A miss returns the limit itself, so only a nearer hit counts.
            float d = box.RayDistance(ray, limit);
            // Each hit pulls the limit in, so a later bone has to be nearer still to replace it.
            if (d < limit) {
                best = model->names[model->bones[i].name];
                bestDistance = d;
                limit = d;
            }
        }
    }
    if (distance)
        *distance = bestDistance;
    return best;
}

int32_t Model::FindBoneIndex(Name bone)
{
    return model ? model->FindBone(bone) : -1;
}

// Stretches the box to take in the ground shadow's vertical range. With origin z 64 and
// groundShadow 8 and -128, the box reaches at least from -64 to 72. An empty box stays empty.
void Model::ExtendRenderBounds()
{
    Geom::Box3& box = renderInfo->box;
    if (box.IsEmpty() || (groundShadow[0] == 0 && groundShadow[1] == 0))
        return;
    box.minv.z = std::fmin(box.minv.z, origin.z + groundShadow[1]);
    box.maxv.z = std::fmax(box.maxv.z, origin.z + groundShadow[0]);
}

// Goes through the stored vertices without applying the pose, so the box fits the model as
// modelled and not as animated.
Geom::Box3 Model::ComputePreciseBounds() const
{
    Geom::Box3 box;
    if (!model)
        return box;
    Geom::Mat4 toWorld = Geom::Mat4::Multiply(model->transform, *localToWorld);
    for (const ModelVertex& v : model->vertices)
        box.AddPoint(toWorld.TransformPoint(v.position));
    box.Inflate(0.05f);
    return box;
}

// Lists the map's lightmap cells that overlap this model's rectangle on its page. The list is
// emptied first, so every early return leaves it empty.
void Model::UpdateDynamicLightmapCells()
{
    dynamicLightmapCells.Clear();
    int32_t index = renderInfo->lightmapIndex;
    RenderState* renderState = GetWorldRenderState();
    if (!(index & 0x40000000) || !renderState || !renderState->mapRenderer.map)
        return;
    const MapFile& map = *renderState->mapRenderer.map;
    // The tested bit marks an index that names a page, and the lower 30 bits are its number:
    // 0x40000003 is page 3.
    int32_t page = index & 0x3FFFFFFF;
    // A page index outside the map, or a page narrower than one cell, has
    // no cells.
    if (page >= map.lightmapPages.Count())
        return;
    const MapLightmapPage& lightmap = map.lightmapPages[page];
    int64_t cellsPerRow = lightmap.width / 8;
    if (cellsPerRow == 0)
        return;
    const Geom::Vec4& offset = renderInfo->lightmapOffset;
    float width = float(lightmap.width);
    float height = float(lightmap.height);
    // The rectangle is widened by one texel at its low edge and two at its high edge. On a page
    // 1024 wide, offset x 0.25 and width 0.125 cover texels 256 to 384; x0 becomes 255 and w 131,
    // so the test runs up to 386.
    int64_t x0 = int64_t(std::lround(width * offset.x)) - 1;
    int64_t y0 = int64_t(std::lround(height * offset.y)) - 1;
    int64_t w = int64_t(std::lround(width * (offset.x + offset.z))) - x0 + 2;
    int64_t h = int64_t(std::lround(height * (offset.y + offset.w))) - y0 + 2;
    for (int32_t c = 0; c < map.lightmapCells.Count(); c++) {
        const MapLightmapCell& cell = map.lightmapCells[c];
        if (cell.page != uint32_t(page))
            continue;
        // Cells are numbered row by row and are 8 texels wide and high. With 128 cells per row,
        // cell 130 is column 2 of row 1, at texel (16, 8).
        int64_t tx = int64_t(cell.cellIndex % cellsPerRow) * 8;
        int64_t ty = int64_t(cell.cellIndex / cellsPerRow) * 8;
        if (tx < x0 + w && tx + 8 > x0 && ty < y0 + h && ty + 8 > y0)
            dynamicLightmapCells.Add(c);
    }
}

// The animation blend and bone override records, then the properties in
// the order the property view lists them.
void Model::DescribeType(Model* m, ClassInfo* c)
{
    // Each field is given as an address inside a sample record, which is needed only while this
    // function runs.
    StructInfo* blend = NewRecord<AnimBlendInfo>(c, "Engine::Model::AnimBlendInfo");
    AnimBlendInfo b;
    AddProperty(blend, &b, &b.animName, "animName", PropEditable);
    AddProperty(blend, &b, &b.animWeight, "animWeight", PropEditable);
    AddProperty(blend, &b, &b.targetWeight, "targetWeight", PropEditable);
    AddProperty(blend, &b, &b.targetFadeSpeed, "targetFadeSpeed", PropEditable);
    AddProperty(blend, &b, &b.localAnimAlpha, "localAnimAlpha", 0);
    AddRecord(c, blend);

    StructInfo* bone = NewRecord<BoneTransformInfo>(c, "Engine::Model::BoneTransformInfo");
    BoneTransformInfo t;
    AddProperty(bone, &t, &t.mat, "mat", PropEditable);
    AddProperty(bone, &t, &t.bone, "bone", PropEditable);
    AddRecord(c, bone);

    // Properties with flags 0 are described but not editable. Code here maintains them:
    // EnsureModel sets this name, for instance, and UpdateDynamicLightmapCells fills the cell
    // list.
    AddProperty(c, m, &m->actualModelName, "actualModelName", 0);
    AddProperty(c, m, &m->modelName, "modelName", PropEditable | PropHintModel);
    AddProperty(c, m, &m->modelMaterialOverride, "modelMaterialOverride", PropEditable);
    AddProperty(c, m, &m->modelRenderFlags, "modelRenderFlags", PropEditable);
    AddProperty(c, m, &m->modelSortPriority, "modelSortPriority", PropEditable,
                "model sort priority, 0 = first, 15 = last, 8 = default");
    AddProperty(c, m, AsRef(&m->blendInfo), "blendInfo", PropEditable);
    AddProperty(c, m, &m->animSpeed, "animSpeed", 0);
    AddProperty(c, m, &m->targetAnimSpeed, "targetAnimSpeed", 0);
    AddProperty(c, m, &m->targetAnimFadeSpeed, "targetAnimFadeSpeed", 0);
    AddProperty(c, m, &m->animAlpha, "animAlpha", PropEditable);
    AddProperty(c, m, AsRef(&m->boneTransforms), "boneTransforms", PropEditable);
    AddProperty(c, m, &m->dynamicLightmapCells, "dynamicLightmapCells", 0);
}

} // namespace Engine
