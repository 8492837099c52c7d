// The ray test of an actor's model for the views' actor picking: the
// model's rest pose, placed, turned and scaled as the actor is, triangle by
// triangle.
#include "Zembra2/views/MapView.h"

#include "editor/map/MapActors.h"
#include "engine/classes/EngineClasses.h"
#include "engine/resources/ModelCache.h"
#include "engine/resources/ModelDef.h"
#include "engine/resources/ModelFile.h"
#include "engine/resources/SkeletonTransform.h"

namespace {

// Bit 2 of a model file's flags: the model takes no part in picking.
constexpr uint32_t kModelNoPick = 0x4;
// How far the model's box may lie along the ray. [Units: world]
constexpr float kModelBoxReach = 4096.0f;
constexpr float kTriangleEpsilon = 0.0001f;
constexpr float kFlatBoxGrowth = 0.001f;

} // namespace

float MapView::RayHitActorModel(const Geom::Ray3& ray, Core::Object* object)
{
    if (!modelCache || !MapActors::IsActor(object))
        return kNoHit;
    auto* actor = static_cast<Engine::Actor*>(object);
    if (!actor->renderInfo || actor->renderInfo->modelName.IsEmpty())
        return kNoHit;
    const String& name = actor->renderInfo->modelName;
    RefPtr<Engine::ModelDef> def = modelCache->FindDef(name);
    if (!def)
        return kNoHit;
    modelCache->LoadModelAsync(name);
    RefPtr<Engine::ModelFile> model = def->model;
    if (!model || (model->flags & kModelNoPick))
        return kNoHit;
    float scale = actor->scale;
    if (!(scale > 0.0f))
        return kNoHit;
    Geom::Mat3 r = Geom::Mat3::FromYawPitchRoll(actor->angles.x, actor->angles.y, actor->angles.z);
    Geom::Vec3 position = actor->origin;
    position.z += scale * def->verticalOffset;
    // A model still loading is waited for: the pick must see its triangles.
    model->WaitForLoad();

    Geom::Mat4 placement = ModelPlacement(r, scale, position);
    if (model->bounds.IsEmpty())
        return kNoHit;
    // Grown a little: the box of a flat model (a billboard, a decal quad)
    // has no thickness, and a ray never enters a box of zero depth.
    Geom::Box3 box = model->bounds.Transform(placement);
    box.Inflate(kFlatBoxGrowth);
    if (!box.IntersectRay(ray, kModelBoxReach))
        return kNoHit;
    Geom::Mat4 m = Geom::Mat4::Multiply(model->transform, placement);

    // Vertex positions in the rest pose, skinned when the model has bones.
    const int32_t boneCount = model->bones.Count();
    Array<Geom::Vec3> points;
    points.Resize(model->vertices.Count());
    Engine::SkeletonTransform pose;
    Array<Geom::Mat4> boneMatrices;
    if (boneCount > 0) {
        model->Evaluate(pose, 0.0, Name());
        model->EvaluateModel(pose);
        boneMatrices.Resize(boneCount);
        for (int32_t b = 0; b < boneCount; b++)
            pose.GetBoneMatrix(b, boneMatrices[b]);
    }
    for (int32_t i = 0; i < model->vertices.Count(); i++) {
        const Engine::ModelVertex& v = model->vertices[i];
        Geom::Vec3 p = v.position;
        if (boneCount > 0) {
            Geom::Vec3 sum{0, 0, 0};
            for (int32_t k = 0; k < 4; k++) {
                // Model files come from outside: a bone index past the
                // skeleton is skipped rather than read.
                if (v.weights[k] == 0 || v.bones[k] >= boneCount)
                    continue;
                sum = sum + boneMatrices[v.bones[k]].TransformPoint(v.position) * (float(v.weights[k]) / 255.0f);
            }
            p = sum;
        }
        points[i] = m.TransformPoint(p);
    }
    float best = kNoHit;
    const int32_t count = points.Count();
    for (const Engine::ModelTriangle& t : model->triangles) {
        if (uint32_t(t.v[0]) >= uint32_t(count) || uint32_t(t.v[1]) >= uint32_t(count) ||
            uint32_t(t.v[2]) >= uint32_t(count))
            continue;
        float u = 0, w = 0;
        float d = ray.IntersectTriangle(points[t.v[0]], points[t.v[1]], points[t.v[2]], u, w, kTriangleEpsilon);
        if (d > 0.0f && d < best)
            best = d;
    }
    return best;
}
