// The editor map's side of the lightmap bake: what the map hands the
// builder (lit polys as triangles, patches as grids, lights, the lighting of
// the materials used) and the bake job itself. The builder works on its own
// copies of the input, so the map is free again once Start returns; results
// come back on the main thread after the job's end report.
#include "Core/Diag/Log.h"
#include "Core/Reflect/Package.h"
#include "Core/Threads/JobSystem.h"
#include "Geom/Polygon.h"
#include "Image/Bitmap.h"
#include "Image/Srgb.h"
#include "editor/map/EdMap.h"
#include "editor/map/MapActors.h"
#include "engine/classes/EngineClasses.h"
#include "engine/map/MapInfo.h"
#include "engine/resources/Material.h"
#include "engine/resources/ModelCache.h"
#include "engine/resources/ModelDef.h"
#include "engine/resources/ModelFile.h"
#include "engineexport/lightmap/LightmapBuilder.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace {

// Brush flag bits that keep a brush out of the bake: CSG brushes and the
// special brush.
constexpr uint32_t kBakeSkippedBrush = EdBrush::CsgBrush | EdBrush::SpecialBrush;
// Light colours and emission are given in display (gamma) space.
constexpr float kLightGamma = 0.45454544f;
// A radius of 0 or less means this far.
constexpr float kDefaultLightRadius = 4096.0f;

uint8_t HighByte(uint16_t weight) { return uint8_t(weight >> 8); }

// Whether the light has an intensity the bake cannot take: below zero (the
// bake adds light and its colour curve is made for light of at least zero)
// or no number.
bool UnusableIntensity(const Engine::Light& light)
{
    return !(light.lightIntensity >= 0.0f) || std::isinf(light.lightIntensity);
}

// The builder's record of a light, false when the light adds nothing (no
// intensity or a black colour) or has an intensity the bake cannot take.
bool MakeLightRecord(const Engine::Light& light, LightmapLight& record)
{
    const Image::Color& c = light.lightColor;
    if (light.lightIntensity == 0.0f || UnusableIntensity(light) || (c.r == 0 && c.g == 0 && c.b == 0))
        return false;
    record.type = 3;
    record.bakedDynamicIndirect = 1;
    switch (light.lightType) {
    case Engine::Light::LT_DIRECTIONAL: record.type = 1; break;
    case Engine::Light::LT_SPOT: record.type = 2; break;
    case Engine::Light::LT_AMBIENT: record.type = 3; break;
    default: record.type = 0; break;
    }
    record.position = light.origin;
    record.direction = light.lightDirection;
    Geom::Vec3 colour = Geom::Vec3{ c.r / 255.0f, c.g / 255.0f, c.b / 255.0f } * light.lightIntensity;
    colour = Image::PowKeepMax(colour, kLightGamma);
    record.colour[0] = colour.x;
    record.colour[1] = colour.y;
    record.colour[2] = colour.z;
    float falloff[3] = { 0, 0, 1 };
    record.radiusFlag = 0;
    if (light.linearFalloff && light.lightRadius > 0.0f) {
        falloff[0] = 1;
        falloff[2] = 0;
        record.radiusFlag = 1;
    } else if (light.linearFalloff) {
        falloff[1] = 1;
        falloff[2] = 0;
    }
    std::copy(falloff, falloff + 3, record.falloff);
    record.radius = light.lightRadius > 0.0f ? light.lightRadius : kDefaultLightRadius;
    record.spotInner = light.spotInnerAngle;
    record.spotOuter = light.spotOuterAngle;
    record.spotOffset = light.spotOffset;
    record.indirectOnly = light.indirectOnly;
    record.bakedDynamic = light.bakedDynamic;
    record.bakedDynamicIndirect = light.bakedDynamicIndirect;
    return true;
}

// Model file flag bit 0: the model was made with lightmap charts and takes
// part in the bake.
constexpr uint32_t kModelLightmapped = 0x1;

// A placed model actor's model, loaded, or null when the actor shows no
// model or its model does not take part in the bake.
Engine::ModelFile* BakedModel(EdMap& map, const Engine::Actor& actor)
{
    if (!map.modelCache || !actor.renderInfo || actor.renderInfo->modelName.IsEmpty())
        return nullptr;
    const String& name = actor.renderInfo->modelName;
    map.modelCache->LoadModelAsync(name);
    RefPtr<Engine::ModelDef> def = map.modelCache->FindDef(name);
    if (!def || !def->model)
        return nullptr;
    def->model->WaitForLoad();
    return (def->model->flags & kModelLightmapped) ? def->model.Get() : nullptr;
}

// Every placed model that takes part in the bake becomes a static-model
// instance of the builder; the instance carries its actor, which takes the
// instance's lightmap placement when the results are applied. The model's
// materials are registered first with their material flags only: a model
// triangle has no poly flags.
void AddStaticModel(EdMap& map, LightmapBuilder& builder, Engine::Actor& actor, HashSet<int32_t>& used)
{
    Engine::ModelFile* model = BakedModel(map, actor);
    if (!model)
        return;
    for (const Engine::ModelMaterialSlot& slot : model->materials) {
        int32_t index = map.FindOrAddMaterial(slot.name);
        used.Insert(index);
        uint32_t m = 0;
        if (uint32_t(index) < uint32_t(map.materials.Count()) && map.materials.ValueAt(index).material)
            m = map.materials.ValueAt(index).material->renderFlags;
        builder.AddMaterial(slot.name, EdMap::MakeBakeMaterialFlags(m));
    }
    Geom::Mat3 rotation = Geom::Mat3::FromYawPitchRoll(actor.angles.x, actor.angles.y, actor.angles.z);
    builder.AddStaticModel(model, actor.origin, rotation, actor.scale, uint64_t(reinterpret_cast<uintptr_t>(&actor)));
}

// The map's lights and placed models, in container order.
void AddActors(EdMap& map, LightmapBuilder& builder, HashSet<int32_t>& used)
{
    Name lightClass = Name::FromCStr(Engine::Light::kClassName);
    for (const ObjectPtr<Core::Object>& object : map.mapContainer->children) {
        if (!object || !MapActors::IsActor(object.Get()))
            continue;
        Engine::Actor& actor = *static_cast<Engine::Actor*>(object.Get());
        AddStaticModel(map, builder, actor, used);
        if (object->GetClass()->name != lightClass)
            continue;
        Engine::Light& light = *static_cast<Engine::Light*>(object.Get());
        LightmapLight record;
        if (!MakeLightRecord(light, record)) {
            if (UnusableIntensity(light))
                Log::Printf("Lightmap: the light at %g %g %g has intensity %g and is left out of the bake",
                            double(light.origin.x), double(light.origin.y), double(light.origin.z),
                            double(light.lightIntensity));
            continue;
        }
        light.mapLight = light.bakedDynamic ? builder.lights.Count() : -1;
        builder.AddLight(record);
    }
}

// The sums of the pixels' colours in 0..255 (blue is stored first).
void SumColours(const Image::Bitmap& bitmap, double sum[3], int64_t& count)
{
    for (int32_t y = 0; y < bitmap.height; y++) {
        const uint32_t* row = bitmap.Row(y);
        for (int32_t x = 0; x < bitmap.width; x++) {
            sum[0] += (row[x] >> 16) & 0xFF;
            sum[1] += (row[x] >> 8) & 0xFF;
            sum[2] += row[x] & 0xFF;
            count++;
        }
    }
}

// The mean colour in 0..1 of the pixels of all the bitmaps.
Geom::Vec3 AverageColour(std::initializer_list<const Image::Bitmap*> bitmaps)
{
    double sum[3] = { 0, 0, 0 };
    int64_t count = 0;
    for (const Image::Bitmap* bitmap : bitmaps)
        if (bitmap)
            SumColours(*bitmap, sum, count);
    if (count == 0)
        return { 0, 0, 0 };
    double scale = 1.0 / (255.0 * double(count));
    return { float(sum[0] * scale), float(sum[1] * scale), float(sum[2] * scale) };
}

Geom::Vec3 AverageColour(const Image::Bitmap& bitmap) { return AverageColour({ &bitmap }); }

float LargestMagnitude(const Geom::Vec3& v) { return std::max({ std::fabs(v.x), std::fabs(v.y), std::fabs(v.z) }); }

String TexturePath(const String& textureName)
{
    String path = String::StringFromCStr("textures/");
    path.Append(textureName);
    return path;
}

// The emissive colour of a material with an emissive texture: the texture's
// average colour at the brightness of the material's emissive colour.
Geom::Vec3 EmissiveFromTexture(const Engine::Material& material, const Geom::Vec3& emissive, const String& name)
{
    String path = TexturePath(material.unitTextureNames[material.emissiveUnit % Engine::kMaterialUnits]);
    Image::Bitmap bitmap;
    if (!bitmap.Load(path)) {
        Log::Printf("Failed to load emissive bitmap from %s", path.CStr());
        bitmap.Resize(0, 0, 0);
    }
    bitmap.DilateColors(0, -1, false, false);
    Geom::Vec3 average = AverageColour(bitmap);
    Log::Printf("emissive texture average color %g %g %g; material %s", double(average.x), double(average.y),
                double(average.z), name.CStr());
    if (material.renderFlags & Engine::kMaterialEmissiveUnitNormalized) {
        float largest = LargestMagnitude(average);
        if (largest != 0.0f)
            average = average * (1.0f / largest);
    }
    return Image::PowKeepMax(average * LargestMagnitude(emissive), kLightGamma);
}

// A reflection bitmap as the builder takes it: a quarter of the width and
// height; towards grey by the colour bleed (255: full colour), the alpha
// rising to opaque as the colour fades; with normalising, every pixel at
// full brightness.
void ReduceReflectionBitmap(Image::Bitmap& bitmap, int32_t bleed, bool normalise)
{
    bitmap.Halve();
    bitmap.Halve();
    uint32_t keep = uint32_t(std::clamp(bleed, 0, 255));
    for (int32_t y = 0; y < bitmap.height; y++) {
        uint32_t* row = bitmap.Row(y);
        for (int32_t x = 0; x < bitmap.width; x++) {
            uint32_t c[4] = { row[x] & 0xFF, (row[x] >> 8) & 0xFF, (row[x] >> 16) & 0xFF, row[x] >> 24 };
            if (bleed < 255) {
                uint32_t grey = (c[0] + c[1] + c[2]) / 3;
                for (int k = 0; k < 3; k++)
                    c[k] = (grey * (256 - keep)) / 256 + (c[k] * (keep + 1)) / 256;
                c[3] = (c[3] * (keep + 1)) / 256 + (255 * (256 - keep)) / 256;
            }
            if (normalise) {
                float largest = float(std::max({ c[0], c[1], c[2] })) / 255.0f;
                if (largest != 0.0f)
                    for (int k = 0; k < 3; k++)
                        c[k] = uint32_t(std::clamp(std::lround(float(c[k]) / 255.0f / largest * 255.0f), 0L, 255L));
            }
            row[x] = c[0] | (c[1] << 8) | (c[2] << 16) | (c[3] << 24);
        }
    }
}

// The material's colour bleed with the map's, as a byte.
int32_t ColourBleed(const EdMap& map, const Engine::Material& material)
{
    float mapBleed = 1.0f;
    if (const Core::Object* info = map.FindMapInfo())
        mapBleed = static_cast<const Engine::MapInfo*>(info)->lightmapping.colorBleed;
    return int32_t(std::lround(std::clamp(mapBleed * material.colorBleed, 0.0f, 1.0f) * 255.0f));
}

// Loads and dilates a reflection bitmap; null (logged) when it cannot be
// loaded.
OwnPtr<Image::Bitmap> LoadReflectionBitmap(const Engine::Material& material, int32_t unit)
{
    String path = TexturePath(material.unitTextureNames[unit % Engine::kMaterialUnits]);
    OwnPtr<Image::Bitmap> bitmap(new Image::Bitmap());
    if (!bitmap->Load(path)) {
        Log::Printf("Failed to load reflection bitmap from %s", path.CStr());
        return OwnPtr<Image::Bitmap>();
    }
    bitmap->DilateColors(0, -1, false, false);
    return bitmap;
}

// The reflect colour of a material with reflection textures: their average
// colour after reduction. The reduced bitmaps are kept by the map for the
// builder; pair receives them (the secondary null when not used).
Geom::Vec3 ReflectFromTextures(EdMap& map, const Engine::Material& material, const String& name,
                               const Image::Bitmap* pair[2])
{
    OwnPtr<Image::Bitmap> primary = LoadReflectionBitmap(material, material.reflectUnits[0]);
    if (!primary.Get())
        return { material.reflect[0], material.reflect[1], material.reflect[2] };
    OwnPtr<Image::Bitmap> secondary;
    if (material.reflectUnits[1] >= 0 && material.reflectUnits[1] != material.reflectUnits[0]) {
        secondary = LoadReflectionBitmap(material, material.reflectUnits[1]);
        if (secondary.Get() && (secondary->width != primary->width || secondary->height != primary->height)) {
            String path = TexturePath(material.unitTextureNames[material.reflectUnits[1] % Engine::kMaterialUnits]);
            Log::Printf("secondardy reflect bitmap has wrong dimensions (%s)", path.CStr());
            secondary = OwnPtr<Image::Bitmap>();
        }
    }
    int32_t bleed = ColourBleed(map, material);
    bool normalise = (material.renderFlags & Engine::kMaterialReflectNormalized) != 0;
    ReduceReflectionBitmap(*primary, bleed, normalise);
    if (secondary.Get())
        ReduceReflectionBitmap(*secondary, bleed, normalise);
    Geom::Vec3 reflect = AverageColour({ primary.Get(), secondary.Get() });
    Log::Printf("reflect texture average color %g %g %g; material %s", double(reflect.x), double(reflect.y),
                double(reflect.z), name.CStr());
    pair[0] = primary.Get();
    pair[1] = secondary.Get();
    map.bakeReflectionBitmaps.Add(std::move(primary));
    if (secondary.Get())
        map.bakeReflectionBitmaps.Add(std::move(secondary));
    return reflect;
}

void AddMaterialLighting(EdMap& map, LightmapBuilder& builder, int32_t index)
{
    if (uint32_t(index) >= uint32_t(map.materials.Count()))
        return;
    const EdMaterialEntry& entry = map.materials.ValueAt(index);
    const Engine::Material* material = entry.material;
    if (!material)
        return;
    const String& name = entry.name;
    if (material->renderFlags & Engine::kMaterialLit) {
        Geom::Vec3 emissive = { material->emissive[0], material->emissive[1], material->emissive[2] };
        if (material->emissiveUnit >= 0 && !(emissive == Geom::Vec3{ 0, 0, 0 }))
            emissive = EmissiveFromTexture(*material, emissive, name);
        Geom::Vec3 reflect = { material->reflect[0], material->reflect[1], material->reflect[2] };
        const Image::Bitmap* reflection[2] = { nullptr, nullptr };
        if (material->reflectUnits[0] >= 0)
            reflect = ReflectFromTextures(map, *material, name, reflection);
        builder.SetMaterialLighting(name, emissive * material->emissiveScale, reflect * material->reflectScale,
                                    nullptr, reflection);
    }
    if (material->renderFlags & Engine::kMaterialTraceAlpha) {
        String path = TexturePath(material->editorTexture);
        Image::Bitmap bitmap;
        if (bitmap.Load(path))
            builder.SetMaterialTraceMask(name, bitmap);
        else
            Log::Printf("Failed to load trace bitmap from %s", path.CStr());
    }
}

String MaterialName(const EdMap& map, int32_t index)
{
    return uint32_t(index) < uint32_t(map.materials.Count()) ? map.materials.ValueAt(index).name : String();
}

void AddPlainPoly(EdMap& map, LightmapBuilder& builder, int32_t b, int32_t p)
{
    const EdPoly& poly = map.Poly(b, p);
    LightmapTriangleInput input;
    input.material = MaterialName(map, poly.materialIndex);
    input.flags = map.GetBakeTriangleFlags(poly);
    input.object = b;
    input.poly = p;
    input.smoothingGroup = poly.GetSmoothingGroup();
    Geom::Polygon outline;
    poly.GetPolygon(outline);
    Geom::TriangleList fragments;
    outline.Triangulate(fragments);
    for (const Geom::Triangle& fragment : fragments) {
        for (int32_t k = 1; k + 1 < fragment.Count(); k++) {
            int32_t corners[3] = { fragment[0], fragment[k], fragment[k + 1] };
            bool valid = true;
            for (int32_t i = 0; i < 3; i++) {
                if (uint32_t(corners[i]) >= uint32_t(poly.verts.Count())) {
                    valid = false;
                    break;
                }
                const EdPolyVertex& v = poly.verts[corners[i]];
                input.positions[i] = v.pos;
                input.normals[i] = poly.plane.n;
                input.uvs[i] = v.uv;
                input.cornerBlend[i] = HighByte(v.weightA);
            }
            if (valid)
                builder.AddTriangle(input);
        }
    }
}

void AddPatchPoly(EdMap& map, LightmapBuilder& builder, int32_t b, int32_t p)
{
    const EdPoly& poly = map.Poly(b, p);
    LightmapPatchInput input;
    input.width = poly.tessWidth;
    input.height = poly.GetTessHeight();
    input.material = MaterialName(map, poly.materialIndex);
    input.flags = map.GetBakeTriangleFlags(poly);
    input.object = b;
    input.poly = p;
    input.smoothingGroup = poly.GetSmoothingGroup();
    input.vertices.Resize(poly.tessVerts.Count());
    // Under the automatic mapping the patch coordinates become planar ones
    // along the texture axes, so the lightmap follows the texture's layout.
    bool planar = (poly.flags & EdPoly::UvMatrix) != 0;
    float minU = 1e37f, maxU = -1e37f, minV = 1e37f, maxV = -1e37f;
    if (planar) {
        for (const EdPolyVertex& v : poly.tessVerts) {
            float u = Geom::Dot(v.pos, poly.texU), w = Geom::Dot(v.pos, poly.texV);
            minU = std::min(minU, u), maxU = std::max(maxU, u);
            minV = std::min(minV, w), maxV = std::max(maxV, w);
        }
    }
    float rangeU = maxU - minU == 0.0f ? 1.0f : maxU - minU;
    float rangeV = maxV - minV == 0.0f ? 1.0f : maxV - minV;
    for (int32_t i = 0; i < poly.tessVerts.Count(); i++) {
        const EdPolyVertex& v = poly.tessVerts[i];
        LightmapPatchVertex& out = input.vertices[i];
        out.position = v.pos;
        out.uv = v.uv;
        out.lightmapUv = v.patchUv;
        if (planar)
            out.lightmapUv = { std::clamp((Geom::Dot(v.pos, poly.texU) - minU) / rangeU, 0.0f, 1.0f),
                               std::clamp((Geom::Dot(v.pos, poly.texV) - minV) / rangeV, 0.0f, 1.0f) };
        out.cornerBlend = HighByte(v.weightA);
        out.hole = (v.flags & EdPolyVertex::VertexHole) ? 1 : 0;
        out.alternateDiagonal = (v.flags & EdPolyVertex::VertexZigzag) ? 1 : 0;
        out.flipDiagonal = (v.flags & EdPolyVertex::VertexFlipTess) ? 1 : 0;
    }
    builder.AddPatch(input);
}

} // namespace

float InverseSquareLightReach(const Engine::Light& light)
{
    LightmapLight record;
    if (!MakeLightRecord(light, record) || record.type != 0 || record.falloff[0] != 0 || record.falloff[1] != 0 ||
        record.falloff[2] != 1)
        return 0;
    // A sample at distance d takes at most colour / d^2 (the facing term is
    // at most 1) and a texel is the mean of its samples; half an 8-bit step
    // of the stored texel is that much light before the finish at its
    // steepest.
    float slope = LightmapBuilder::LargestFinishSlope(LightmapSettings().colourExponent);
    if (!(slope > 0))
        return 0;
    float threshold = 0.5f / 255.0f / slope;
    float brightest = std::max({ record.colour[0], record.colour[1], record.colour[2] });
    if (!(brightest > 0))
        return 0;
    // The range test is made from the sample lifted off its surface, a
    // little nearer or farther than the falloff's own distance.
    float reach = std::sqrt(brightest / threshold) * 1.001f + LightmapSettings().rayOffset;
    return std::min(reach, kDefaultLightRadius);
}

void EdMap::AddPolysToBaker(LightmapBuilder& builder, HashSet<int32_t>& usedMaterials)
{
    for (int32_t b = 0; b < brushes.Count(); b++) {
        if (brushes[b]->flags & kBakeSkippedBrush)
            continue;
        for (int32_t p = 0; p < brushes[b]->polys.Count(); p++) {
            EdPoly& poly = Poly(b, p);
            if (poly.verts.Count() == 0 || (poly.flags & EdPoly::Invisible) || poly.IsPatch())
                continue;
            if (b == 1 && (poly.flags & EdPoly::Flag49)) {
                poly.lightmapIndex = -1;
                continue;
            }
            usedMaterials.Insert(poly.materialIndex);
            AddPlainPoly(*this, builder, b, p);
        }
    }
    for (int32_t b = 0; b < brushes.Count(); b++) {
        if (brushes[b]->flags & kBakeSkippedBrush)
            continue;
        for (int32_t p = 0; p < brushes[b]->polys.Count(); p++) {
            const EdPoly& poly = Poly(b, p);
            if (poly.verts.Count() == 0 || (poly.flags & EdPoly::Invisible) || !poly.IsPatch())
                continue;
            usedMaterials.Insert(poly.materialIndex);
            AddPatchPoly(*this, builder, b, p);
        }
    }
}

bool EdMap::HasBakeLight() const
{
    Name lightClass = Name::FromCStr(Engine::Light::kClassName);
    LightmapLight record;
    for (int32_t i = 0; mapContainer && i < mapContainer->children.Count(); i++) {
        const ObjectPtr<Core::Object>& object = mapContainer->children[i];
        if (object && MapActors::IsActor(object.Get()) && object->GetClass()->name == lightClass &&
            MakeLightRecord(*static_cast<const Engine::Light*>(object.Get()), record))
            return true;
    }
    for (int32_t b = 0; b < brushes.Count(); b++) {
        if (brushes[b]->flags & kBakeSkippedBrush)
            continue;
        for (const EdPoly& poly : brushes[b]->polys) {
            if (poly.verts.Count() == 0 || (poly.flags & EdPoly::Invisible) ||
                uint32_t(poly.materialIndex) >= uint32_t(materials.Count()))
                continue;
            const Engine::Material* material = materials.ValueAt(poly.materialIndex).material;
            if (material && (material->renderFlags & Engine::kMaterialLit) && material->emissiveScale != 0.0f &&
                (material->emissive[0] != 0.0f || material->emissive[1] != 0.0f || material->emissive[2] != 0.0f))
                return true;
        }
    }
    return false;
}

bool EdMap::PrepareLightmapInput(LightmapBuilder& builder)
{
    HashSet<int32_t> used;
    AddActors(*this, builder, used);
    AddPolysToBaker(builder, used);
    // The map keeps its lightmaps when the bake would not fit.
    if (!builder.InputFits())
        return false;
    ClearLightmapAtlases();
    bakeReflectionBitmaps.Clear();
    for (int32_t i = 0; i < used.Count(); i++)
        if (used.KeyAt(i) >= 0)
            AddMaterialLighting(*this, builder, used.KeyAt(i));
    builder.FinishInput();
    return true;
}

bool EdMap::StartLightmapBake(JobSystem& jobSystem, LightmapBuilder& builder)
{
    if (!PrepareLightmapInput(builder))
        return false;
    SetBusy();
    RefPtr<Job> job(Job::Allocate());
    job->work.BindMethod(this, &EdMap::RunLightmapBake);
    lightmapBuilder = &builder;
    builder.progress(0.0f, 0.0f, String());
    jobSystem.Start(2);
    jobSystem.Add(job.Get(), 0);
    return true;
}

void EdMap::RunLightmapBake(Job*)
{
    LightmapBuilder& builder = *lightmapBuilder;
    builder.SmoothNormals();
    bool ok = builder.Build(false, false);
    // A bake refused for want of memory ends as a cancelled one does, but
    // nobody cancelled it: the map is free again.
    if (!ok && !builder.refusal.IsEmpty())
        ClearBusy();
    builder.progress(-1.0f, -1.0f, String());
    if (ok)
        taskFinished();
}

void EdMap::CancelLightmapBake(JobSystem& jobSystem, LightmapBuilder& builder)
{
    builder.Cancel();
    jobSystem.Stop();
    ClearBusy();
}
