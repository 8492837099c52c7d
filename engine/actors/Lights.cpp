// The two light actors. Engine::Light is baked into the compiled map; at run
// time it scales the brightness of the lightmap cells it lit and can sweep
// stripes or a spotlight across them. Engine::DynamicLight is drawn by the
// map renderer every frame: it keeps its spot frustum for the shadow pass,
// its cone cosines, its render bounds and an optional fade-out before it
// removes itself.
#include "engine/classes/EngineClasses.h"
#include "engine/actors/Lights.h"
#include "engine/map/ReflectRecords.h"

#include "Core/Diag/Log.h"
#include "Core/Diag/Profile.h"
#include "Core/Reflect/TypeInfo.h"
#include "Geom/Angle.h"
#include "Geom/GeomModule.h"
#include "Image/ColorTypes.h"
#include "engine/scripthost/ActorScript.h"
#include "engine/render/RenderState.h"
#include "engine/world/Runtime.h"

#include <algorithm>
#include <cmath>

// Drives baked lights through the map's tables and dynamic lights through their own render data.
// For a Light, Tick moves the effect's timer and axis, UpdateDynamicCells copies the intensity
// into the compiled light and marks its lightmap cells dirty, and BakeDynamicScale turns the same
// timer and axis into one factor per direction. A Light without a valid mapLight index has no
// cells to update. A DynamicLight rebuilds its frustum from its current transform in Tick and
// again for reflection probes, keeping the result in renderData, which it owns.
REFLECT_TYPE_NAME(Engine::Light::LightType, "Engine::Light::LightType")
REFLECT_TYPE_NAME(Engine::Light::DynamicEffectType, "Engine::Light::DynamicEffectType")
REFLECT_TYPE_NAME(Engine::Light::DynamicEffect, "Engine::Light::DynamicEffect")
REFLECT_TYPE_NAME(Engine::DynamicLight::VFogType, "Engine::DynamicLight::VFogType")
REFLECT_TYPE_NAME(Engine::DynamicLight::ShadowmapCulling, "Engine::DynamicLight::ShadowmapCulling")
REFLECT_TYPE_NAME(Engine::DynamicLight::CascadeInfo, "Engine::DynamicLight::CascadeInfo")
REFLECT_TYPE_NAME(Engine::DynamicLight::CascadeData, "Engine::DynamicLight::CascadeData")

namespace Engine {

namespace {

// Pi / 180: the cone angles are stored in degrees and std::cos takes radians, so 45 becomes about
// 0.7854.
constexpr float kDegToRad = 0.017453292f;

// Object flag that keeps a light from running its dynamic effect.
constexpr uint32_t kFlagNoDynamicEffect = 0x4;

// The direction (a0 azimuth, a1 twice the angle from straight down) as a
// unit vector from the light.
Geom::Vec3 EffectDirection(uint16_t a0, uint16_t a1)
{
    // Halving maps the full 16-bit range onto half a turn: 0 points straight down, 32768 gives
    // 16384, a quarter turn and so horizontal, and 65535 ends just short of straight up.
    uint16_t h = uint16_t(a1 / 2);
    return { Sin16(h) * Cos16(a0), Sin16(h) * Sin16(a0), -Cos16(h) };
}

// The 16-bit angle of an integer product, wrapped to one turn.
uint16_t WrapAngle(int64_t value) { return uint16_t(uint64_t(value) & 0xFFFF); }

// Ramps from 0 at the outer cosine to 1 at the inner one. With cones of 30 and 60 degrees the
// cosines are about 0.866 and 0.5, so a = 0.683 gives 0.5. Equal angles give a hard edge: the
// division yields an infinity that clamps to 0 or 1, and 0 / 0 ends as 0 because std::max keeps
// its first argument.
float SpotScale(float a, float cosInner, float cosOuter)
{
    return std::min(1.0f, std::max(0.0f, (a - cosOuter) / (cosInner - cosOuter)));
}

// Null when neither source has a render state, so a caller has to test the result.
RenderState* WorldRenderState()
{
    if (RenderState* state = GetWorldRenderState())
        return state;
    Runtime* runtime = GetRuntime();
    return runtime ? runtime->renderState.Get() : nullptr;
}

} // namespace

// ---- Light ----

Light::Light() : dynamicEffect(new DynamicEffect()) { editor->icon = Name::FromCStr("Light"); }

Light::~Light() = default;

// Writes one factor from 0 to 1 for each of n directions, which arrive as n pairs of 16-bit
// angles, so directions holds 2n values and scales n. Returns false with scales untouched when
// there is no built-in pattern to compute.
bool Light::BakeDynamicScale(int32_t n, const uint16_t* directions, float* scales)
{
    if (dynamicEffectType == DE_NONE || dynamicEffectType == DE_CUSTOM)
        return false;
    const DynamicEffect& e = *dynamicEffect;
    // The position within the period; a period of 0 freezes the pattern at its start instead of
    // dividing by zero.
    float t = e.period != 0.0f ? e.timer / e.period : 0.0f;
    if (e.invertDirection)
        t = 1.0f - t;
    // The same position as a 16-bit angle: 0.25 becomes 16384, and 1.0 becomes 65536, which the
    // mask turns into 0, the same place on the circle.
    int64_t p = int64_t(std::round(double(t * 65536.0f))) & 0xFFFF;
    // Held in 64 bits so that products with a 16-bit angle stay exact; 65535 * 40000 would already
    // overflow a signed 32-bit integer.
    int64_t s = e.stripes;
    float cosOuter = std::cos(spotOuterAngle * kDegToRad);
    float cosInner = std::cos(spotInnerAngle * kDegToRad);
    Geom::Vec3 axis = e.direction;
    float flatLength = std::sqrt(axis.x * axis.x + axis.y * axis.y);
    // An axis pointing straight up or down has no horizontal part. Dividing by 1 then leaves ux
    // and uy at 0, rather than producing NaN in the horizontal spotlight.
    float flatScale = 1.0f / (flatLength == 0.0f ? flatLength + 1.0f : flatLength);
    float ux = axis.x * flatScale;
    float uy = axis.y * flatScale;
    for (int32_t i = 0; i < n; i++) {
        uint16_t a0 = directions[2 * i];
        uint16_t a1 = directions[2 * i + 1];
        float out = 0;
        switch (dynamicEffectType) {
        case DE_STRIPES_HORIZONTAL:
            // The sine runs through s periods per turn, moved round by p, and is shifted from
            // -1..1 to 0..1. With a0 = 16384, p = 0 and two stripes the angle is 32768, where the
            // sine is 0 and the factor 0.5. A whole stripe count makes the pattern join where a0
            // wraps.
            out = Sin16(WrapAngle(((a0 + p) & 0xFFFF) * s)) * 0.5f + 0.5f;
            break;
        case DE_STRIPES_VERTICAL:
            // The full range of a1 spans only straight down to straight up, so the s periods lie
            // between those two poles.
            out = Sin16(WrapAngle(((a1 + p) & 0xFFFF) * s)) * 0.5f + 0.5f;
            break;
        case DE_STRIPES_DIRECTIONAL: {
            float along = Geom::Dot(EffectDirection(a0, a1), axis);
            // Maps the cosine to the axis from -1..1 onto 0..65535, so a direction at right angles
            // to the axis gives 32768. The stripes are therefore rings around the axis, and the
            // axis has to be of unit length for the range to hold.
            int64_t v = int64_t(std::round(double((along * 0.5f + 0.5f) * 65535.0f)));
            out = Sin16(WrapAngle(s * (p + v))) * 0.5f + 0.5f;
            break;
        }
        case DE_SPOTLIGHT: {
            float a = Geom::Dot(EffectDirection(a0, a1), axis);
            // Taking the absolute value opens a second, equal cone on the opposite side of the
            // light.
            out = SpotScale(e.doubleSpotlight ? std::fabs(a) : a, cosInner, cosOuter);
            break;
        }
        case DE_SPOTLIGHT_HORIZONTAL: {
            // Compares compass headings alone, so the lit region is a wedge that reaches from
            // straight down to straight up.
            float a = Cos16(a0) * ux + Sin16(a0) * uy;
            out = SpotScale(e.doubleSpotlight ? std::fabs(a) : a, cosInner, cosOuter);
            break;
        }
        default:
            break;
        }
        scales[i] = out;
    }
    return true;
}

// Publishes dynamicIntensity to the compiled light and flags each lightmap cell that light
// contributes to. Call it after changing the intensity or the effect's state, since neither
// reaches the cells otherwise.
void Light::UpdateDynamicCells()
{
    if (mapLight < 0)
        return;
    Runtime* runtime = GetRuntime();
    if (!runtime)
        return;
    MapFile& map = runtime->map;
    // Clearing the index makes later calls leave at the first test, so the error is logged once
    // and not on each tick.
    if (uint32_t(mapLight) >= uint32_t(map.mapLights.count)) {
        Log::PrintLevel(Log::LevelError, "mapLight index out of range for %s", name.ToString().CStr());
        mapLight = -1;
        return;
    }
    MapLight& entry = map.mapLights[mapLight];
    entry.brightness = dynamicIntensity;
    // The entry range and the cells come from the map file: anything
    // outside the tables is passed over.
    uint64_t end = uint64_t(entry.firstEntry) + entry.entryCount;
    // The 64-bit range end keeps a large start plus a large count from wrapping round to a small
    // number.
    for (uint64_t at = entry.firstEntry; at < end && at < uint64_t(map.lightCells.count); at++) {
        uint32_t cell = map.lightCells[int32_t(at)].cell;
        if (cell < uint32_t(map.lightmapCells.count))
            map.MarkCellDirty(int32_t(cell));
    }
}

void Light::SetDynamicIntensity(float value)
{
    // An unchanged value returns early, which spares marking the cells again. Without a compiled
    // light the new value is not stored either.
    if (mapLight < 0 || value == dynamicIntensity)
        return;
    dynamicIntensity = value;
    UpdateDynamicCells();
}

void Light::Tick(float dt)
{
    Actor::Tick(dt);
    if ((flags & kFlagNoDynamicEffect) || dynamicEffectType == DE_NONE)
        return;
    DynamicEffect& e = *dynamicEffect;
    // A period of zero or less stops the rotation too, not just the timer.
    if (e.period <= 0.0f)
        return;
    e.timer += dt;
    // One subtraction covers ordinary ticks; fmod handles a step longer than a period. With a
    // period of 2, a timer of 6.9 drops to 4.9 and then to 0.9.
    if (e.timer >= e.period) {
        e.timer -= e.period;
        if (e.timer >= e.period)
            e.timer = std::fmod(e.timer, e.period);
    }
    // Advances even while the light is dark, so an effect that is switched back on continues from
    // where it would have been.
    angles = angles + e.rotation * dt;
    if (dynamicIntensity > 0.0f) {
        Geom::Mat3 rotation = Geom::Mat3::FromYawPitchRoll(angles.x, angles.y, angles.z);
        // Starts from the configured lightDirection on each tick rather than from the last result,
        // so repeated rotations add no drift to the axis.
        Geom::Vec3 direction = lightDirection.NormalizedSafe();
        direction.MultiplyMat3(rotation);
        e.direction = direction;
        UpdateDynamicCells();
    }
}

// A plain light with nothing to show, sound or trigger was only needed for
// the bake.
static bool OnlyForBaking(const Light& light)
{
    // Compares the class itself instead of using IsA, so a light of a derived class is kept.
    return light.GetClass() == Light::StaticClass() && light.dynamicEffectType == Light::DE_NONE &&
           light.mapLight < 0 && light.tag.IsNull() && light.renderInfo->modelName.IsEmpty() &&
           light.renderInfo->particleEffectName.IsEmpty() && light.corona->material.IsEmpty() &&
           light.ambientSound->sound.IsEmpty();
}

void Light::Loaded()
{
    Actor::Loaded();
    if (OnlyForBaking(*this)) {
        MarkPendingDestroy();
        return;
    }
    DynamicEffect& e = *dynamicEffect;
    // A negative timer means the effect has not started: a phase of 0.25 with a period of 4 starts
    // it at 1. A timer of 0 or more carries on from its stored value.
    if (dynamicEffectType != DE_NONE && e.timer < 0.0f)
        e.timer = e.phase * e.period;
    if (mapLight < 0)
        return;
    // A stale or damaged index must not size the light-actor table; the
    // update below reports it and clears it.
    Runtime* runtime = GetRuntime();
    if (runtime && uint32_t(mapLight) < uint32_t(runtime->map.mapLights.count))
        runtime->map.SetLightActor(mapLight, this);
    // An intensity of -1 means none was set, so the brightness in the compiled map stays as it is.
    if (dynamicIntensity != -1.0f)
        UpdateDynamicCells();
}

void Light::Trigger(Actor*)
{
    if (mapLight < 0)
        return;
    // Switches between off and full. The previous level is not remembered: 0.3 goes to 0 and then
    // to 1, and the unset value -1 also goes to 0 first.
    dynamicIntensity = dynamicIntensity != 0.0f ? 0.0f : 1.0f;
    UpdateDynamicCells();
}

static int32_t s_bakeDynamicScaleMethod = 0;  // written after each compilation, then read

// The method is kept in one static shared by every light, so binding another module replaces it.
void Light::BindScriptEvents(const ScriptModule& module)
{
    s_bakeDynamicScaleMethod = ActorScript::FindEventMethod(module, kClassName, "BakeDynamicScale");
}

int32_t Light::GetBakeDynamicScaleMethod() { return s_bakeDynamicScaleMethod; }

void Light::DescribeType(Light* l, ClassInfo* c)
{
    // The lists carry no numbers, so the names have to stand in the order of the C++ enumerators.
    AddCountingEnum(c, "Engine::Light::LightType", { "LT_DIRECTIONAL", "LT_POINT", "LT_SPOT", "LT_AMBIENT" });
    AddCountingEnum(c, "Engine::Light::DynamicEffectType",
                    { "DE_NONE", "DE_STRIPES_HORIZONTAL", "DE_STRIPES_VERTICAL", "DE_STRIPES_DIRECTIONAL", "DE_SPOTLIGHT",
                      "DE_SPOTLIGHT_HORIZONTAL", "DE_CUSTOM" });

    StructInfo* s = NewRecord<DynamicEffect>(c, "Engine::Light::DynamicEffect");
    DynamicEffect e;
    AddProperty(s, &e, &e.period, "period", PropEditable);
    AddProperty(s, &e, &e.phase, "phase", PropEditable, "phase offset (0..1)");
    AddProperty(s, &e, &e.timer, "timer", 0);
    AddProperty(s, &e, &e.stripes, "stripes", PropEditable, "stripe count");
    AddProperty(s, &e, &e.rotation, "rotation", PropEditable);
    // Not editable because Tick overwrites it from lightDirection and angles while the light is
    // lit.
    AddProperty(s, &e, &e.direction, "direction", 0);
    AddProperty(s, &e, &e.invertDirection, "invertDirection", PropEditable);
    AddProperty(s, &e, &e.doubleSpotlight, "doubleSpotlight", PropEditable);
    AddRecord(c, s);

    AddProperty(c, l, &l->mapLight, "mapLight", 0);
    AddProperty(c, l, &l->lightDirection, "lightDirection", PropEditable);
    AddProperty(c, l, &l->lightColor, "lightColor", PropEditable);
    AddProperty(c, l, &l->lightType, "lightType", PropEditable);
    AddProperty(c, l, &l->lightIntensity, "lightIntensity", PropEditable);
    AddProperty(c, l, &l->spotInnerAngle, "spotInnerAngle", PropEditable, "spotlight inner angle");
    AddProperty(c, l, &l->spotOuterAngle, "spotOuterAngle", PropEditable, "spotlight outer angle");
    AddProperty(c, l, &l->spotOffset, "spotOffset", PropEditable, "spotlight up offset");
    AddProperty(c, l, &l->lightRadius, "lightRadius", PropEditable, "light radius (0=infinite)");
    AddProperty(c, l, &l->linearFalloff, "linearFalloff", PropEditable);
    AddProperty(c, l, &l->indirectOnly, "indirectOnly", PropEditable, "only bake indirect lighting into static lightmaps");
    AddProperty(c, l, &l->bakedDynamic, "bakedDynamic", PropEditable,
                "baked into lightmap, but allowing dynamic intensity changes at runtime");
    AddProperty(c, l, &l->bakedDynamicIndirect, "bakedDynamicIndirect", PropEditable,
                "for bakedDynamic only:\nwhether or not to bake indirect lighting into static lightmaps");
    AddProperty(c, l, &l->dynamicIntensity, "dynamicIntensity", PropEditable);
    AddProperty(c, l, &l->dynamicEffectType, "dynamicEffectType", PropEditable);
    AddProperty(c, l, AsRef(&l->dynamicEffect), "dynamicEffect", PropEditable);
}

// ---- DynamicLight ----

DynamicLight::DynamicLight() : cascadeData(new CascadeData()) { reserved16 |= kKindDynamicLight; }

// Takes the pointer out and frees it in one step; deleting null is harmless for a light that never
// built a frustum.
DynamicLight::~DynamicLight() { delete renderData.exchange(nullptr); }

void DynamicLight::RecomputeSpotFrustum()
{
    ProfileScope scope(2, "RecomputeSpotFrustum");
    // The radius serves as the far plane, so without a positive one there is no volume to build
    // and any earlier data stays.
    if (radius <= 0.0f)
        return;
    // Allocated on first use; later calls overwrite the same object in place.
    DynamicLightRenderData* data = renderData.load();
    if (!data) {
        data = new DynamicLightRenderData();
        // Another thread may have installed one meanwhile: the newer wins.
        delete renderData.exchange(data);
    }
    Geom::Mat4 projection;
    if (orthoSize != 0) {
        float a = float(orthoSize);
        // orthoSize is the full width, so 10 spans -5 to 5 on both axes.
        projection = Geom::Mat4::Ortho(-a / 2, a / 2, a / 2, -a / 2, 0.1f, radius);
    } else {
        // The cone angle is measured from the axis, so it is doubled for the full field of view:
        // 30 gives 60.
        projection = Geom::Mat4::Perspective(2.0f * outerConeAngle, 1.0f, 0.1f, radius, 1.0f);
    }
    Geom::Vec3 forward = coneDirection.NormalizedSafe();
    // World up would be parallel to a vertical cone and leave no sideways axis, so the x axis
    // stands in for it there.
    Geom::Vec3 up = (forward.x == 0.0f && forward.y == 0.0f) ? Geom::Vec3{ 1, 0, 0 } : Geom::Vec3{ 0, 0, 1 };
    Geom::Mat4 orientation = Geom::Mat4::FromMat3(Geom::Mat3::FromForwardUp(forward, up));
    // coneDirection is relative to the actor, so the actor's transform is applied before inverting
    // to get the view from world space.
    orientation.MultiplyInPlace(*localToWorld);
    Geom::Mat4 view = orientation.InverseAffine();
    data->projection[0] = projection;
    data->view[0] = view;
    // AxisChange goes into the frustum but not into the stored view, so code using view[0] with
    // projection[0] has to apply it itself.
    data->lightFrustum.SetFromViewProjection(
        Geom::Mat4::Multiply(Geom::Mat4::Multiply(view, Geom::Mat4::AxisChange), projection));
}

void DynamicLight::Tick(float dt)
{
    Actor::Tick(dt);
    bool spot = outerConeAngle < 180.0f;
    if (spot || orthoSize > 0)
        RecomputeSpotFrustum();
    // A lifetime of 0 at the start means that the light does not expire.
    if (lifeTime > 0.0f) {
        if (!fadingOut) {
            fadingOut = true;
            // Saved once, because fading an already faded colour would compound. Colour changes
            // made after this point are overwritten below.
            preFadeColor = color;
        }
        // Clamping to exactly 0 is what lets the equality test below detect the end.
        lifeTime = std::max(0.0f, lifeTime - dt);
        // Full colour until the remaining time falls below the threshold: with a threshold of 2,
        // 0.5 seconds left gives 0.25. A threshold of 0 keeps the colour full until removal.
        float fade = fadeOutThreshold > 0.0f ? std::min(1.0f, lifeTime / fadeOutThreshold) : 1.0f;
        color = preFadeColor * fade;
        if (lifeTime == 0.0f)
            MarkPendingDestroy();
    }
    if (spot) {
        cosInnerCone = std::cos(innerConeAngle * kDegToRad);
        cosOuterCone = std::cos(outerConeAngle * kDegToRad);
    } else {
        // -1 is the cosine of 180 degrees, so the cone takes in the whole sphere.
        cosInnerCone = -1.0f;
        cosOuterCone = -1.0f;
    }
}

// 0 stays 0 (the renderer's default); anything else becomes a power of two
// from 16 to 4096.
static int32_t ShadowmapSize(int32_t dims)
{
    if (dims == 0)
        return 0;
    int32_t size = std::min(4096, std::max(16, dims));
    // Doubles until the clamped size is reached, which rounds up: 1000 becomes 1024 and 1025
    // becomes 2048. Negative sizes are clamped to 16.
    int32_t power = 16;
    while (power < size)
        power *= 2;
    return power;
}

void DynamicLight::Loaded()
{
    Actor::Loaded();
    shadowmapDims = ShadowmapSize(shadowmapDims);
    // Half extents around the light's origin; a fog volume is bounded by its own extent and not by
    // the radius.
    Geom::Vec3 half = fogType != VFOG_NONE ? fogExtent : Geom::Vec3{ radius, radius, radius };
    renderInfo->localBox.minv = half * -1.0f;
    renderInfo->localBox.maxv = half;
    if (fogType != VFOG_NONE && projectedMaterialName.IsEmpty()) {
        // Indexed by fogType, so the order has to follow VFogType; a material that is already
        // named takes precedence over this table.
        static const char* const kFogMaterials[] = { "", "volumetric_fog", "volumetric_fog_sphere",
                                                     "volumetric_fog_distance" };
        if (fogType > VFOG_NONE && fogType <= VFOG_DISTANCE)
            projectedMaterialName = String::StringFromCStr(kFogMaterials[fogType]);
    }
    UpdateRenderTransform();
    // Tested after the fog default is filled in, so that material is precached as well.
    if (!projectedMaterialName.IsEmpty())
        if (RenderState* state = WorldRenderState())
            state->PrecacheMaterial(projectedMaterialName);
}

void DynamicLight::OnRenderReflectionProbe(ReflectionProbe* probe)
{
    Actor::OnRenderReflectionProbe(probe);
    // Same condition as in Tick; a probe may be rendered before the light's next tick, when the
    // stored frustum could be out of date.
    if (outerConeAngle < 180.0f || orthoSize > 0)
        RecomputeSpotFrustum();
}

void DynamicLight::DescribeType(DynamicLight* d, ClassInfo* c)
{
    AddCountingEnum(c, "Engine::DynamicLight::VFogType", { "VFOG_NONE", "VFOG_BOX", "VFOG_SPHERE", "VFOG_DISTANCE" });
    AddCountingEnum(c, "Engine::DynamicLight::ShadowmapCulling", { "SMCULL_NORMAL", "SMCULL_REVERSE", "SMCULL_DISABLE" });

    // Described before CascadeData, which has the cascades member.
    StructInfo* info = NewRecord<CascadeInfo>(c, "Engine::DynamicLight::CascadeInfo");
    CascadeInfo i;
    AddProperty(info, &i, &i.origin, "origin", PropEditable);
    AddProperty(info, &i, &i.orthoSize, "orthoSize", PropEditable);
    AddRecord(c, info);
    StructInfo* data = NewRecord<CascadeData>(c, "Engine::DynamicLight::CascadeData");
    CascadeData cd;
    AddProperty(data, &cd, &cd.nearZ, "nearZ", PropEditable);
    AddProperty(data, &cd, &cd.fullScreenPass, "fullScreenPass", PropEditable,
                "render as fullscreen pass instead of ortho frustum");
    AddProperty(data, &cd, &cd.cascades, "cascades", PropEditable);
    AddRecord(c, data);

    AddProperty(c, d, &d->radius, "radius", PropEditable);
    AddProperty(c, d, &d->innerRadius, "innerRadius", PropEditable);
    AddProperty(c, d, &d->innerConeAngle, "innerConeAngle", PropEditable);
    AddProperty(c, d, &d->outerConeAngle, "outerConeAngle", PropEditable);
    AddProperty(c, d, &d->coneDirection, "coneDirection", PropEditable);
    AddProperty(c, d, &d->color, "color", PropEditable | PropHintColor);
    AddProperty(c, d, &d->intensity, "intensity", PropEditable);
    AddProperty(c, d, &d->fogType, "fogType", PropEditable);
    AddProperty(c, d, &d->fogExtent, "fogExtent", PropEditable);
    AddProperty(c, d, &d->fogDensity, "fogDensity", PropEditable);
    AddProperty(c, d, &d->fogFalloff, "fogFalloff", PropEditable, "x = exp factor, y = exp2 factor");
    AddProperty(c, d, &d->lifeTime, "lifeTime", PropEditable);
    AddProperty(c, d, &d->fadeOutThreshold, "fadeOutThreshold", PropEditable);
    // The fade state that Tick keeps: the saved colour is meaningful only once fadingOut is set.
    AddProperty(c, d, &d->preFadeColor, "preFadeColor", 0);
    AddProperty(c, d, &d->fadingOut, "fadingOut", 0);
    AddProperty(c, d, &d->castShadows, "castShadows", PropEditable);
    AddProperty(c, d, &d->castShadowsOptional, "castShadowsOptional", PropEditable,
                "omni: if set, only up to n closest lights with this flag will be rendered with shadowmaps\n"
                "only if castShadows is set");
    AddProperty(c, d, &d->globalFlashlight, "globalFlashlight", 0);
    AddProperty(c, d, &d->projectedMaterialName, "projectedMaterialName", PropEditable | PropHintMaterial);
    AddProperty(c, d, &d->shadowmapDims, "shadowmapDims", PropEditable,
                "shadowmap dimensions (0=default, max 4096, rounded to nearest power of 2)");
    AddProperty(c, d, &d->orthoSize, "orthoSize", PropEditable,
                "orthogonal projection size (full width), 0 = off (perspective)");
    AddProperty(c, d, &d->numCascades, "numCascades", PropEditable, "number of cascades (0=none), for ortho only");
    // The cascade data is a separate object allocated by the constructor, so the property goes
    // through AsRef.
    AddProperty(c, d, AsRef(&d->cascadeData), "cascadeData", PropEditable);
    AddProperty(c, d, &d->visibleInBackdrop, "visibleInBackdrop", PropEditable);
    AddProperty(c, d, &d->waterFog, "waterFog", PropEditable, "always render after particles (water fog)");
    AddProperty(c, d, &d->sunLight, "sunLight", PropEditable,
                "optimize ortho vis culling for sunlight (only if leaf sees sky portals)");
    AddProperty(c, d, &d->shadowmapCulling, "shadowmapCulling", PropEditable, "shadowmap culling mode");
}

} // namespace Engine
