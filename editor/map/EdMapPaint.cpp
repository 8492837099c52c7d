// Vertex painting and planting: one step of a round brush stroke over the
// selected polys. Vertex modes shape the vertices (height, pulls, flatten),
// paint the four blend weights or set the per-vertex hole, tessellation and
// pin flags; "Paint vegetation" drops actors onto the polys under random
// points of the brush.
//
// A stroke's edits are not undo actions yet: each changed poly's state from
// before the stroke's first change goes into pendingPolyEdits, and the caller
// commits the stroke as one step.
#include "Core/Diag/Log.h"
#include "Core/Reflect/ClassInfo.h"
#include "Core/Time/Timer.h"
#include "editor/map/EdMap.h"
#include "editor/map/MapActors.h"

#include <algorithm>
#include <cmath>

namespace {

// Moves, weights or flags the vertices of selected polys around a centre point, or plants actors
// on those polys. PaintAt drives each step: it narrows the selection with a box test, samples
// normals and heights once, and then either plants or paints poly by poly. Sampling finishes
// before the first vertex changes, so every poly in a step works from the same averages. Settings
// are read from the map throughout, and the pending edit tables carry a stroke's original state
// from one step to the next.
enum PaintMode : int32_t {
    kPaintHeight = 0,
    kPullPlanar = 1,
    kPullNormal = 2,
    kFlattenHeight = 3,
    kSmoothPos = 4,
    // KeepsGeometry tests the run from here to kPaintFlipTess as a numeric range, so a mode that
    // moves vertices must not be numbered inside it.
    kPaintAlpha = 5,
    kPaintAlphaFromSlope = 6,
    kPaintHoles = 7,
    kPaintZigzag = 8,
    kPaintFlipTess = 9,
    kPaintVegetation = 10,
    kPaintPins = 11,
};

constexpr float kPlaneTolerance = 1.0f / 1152.0f;
// Planting steps closer together than this plant once.
constexpr uint32_t kPlantIntervalMs = 50;
constexpr float kPlantRayLength = 4096.0f;
constexpr float kPlantRayTolerance = 1e-4f;
// A slope whose normal leans less than 45 degrees from up is ground.
constexpr float kGroundNormalZ = 0.707f;

// The normals of the vertices inside the brush, summed per exact position,
// and what the modes need of them.
struct BrushSamples {
    struct Sum {
        Geom::Vec3 normal = { 0, 0, 0 };
        int32_t count = 0;
    };
    // Keyed by exact position, so vertices of different polys that coincide share one entry and
    // kPullNormal gives them the same direction, which keeps shared edges closed.
    HashMap<Geom::Vec3, Sum> normals;
    Geom::Vec3 averageNormal = { 0, 0, 0 };
    float averageHeight = 0;
};

bool Overlaps(const Geom::Box3& a, const Geom::Box3& b)
{
    // Touching boxes count as overlapping, so a flat poly whose bounds have no thickness on one
    // axis can still pass.
    return a.minv.x <= b.maxv.x && a.maxv.x >= b.minv.x && a.minv.y <= b.maxv.y && a.maxv.y >= b.minv.y &&
           a.minv.z <= b.maxv.z && a.maxv.z >= b.minv.z;
}

uint16_t& Channel(EdPolyVertex& v, int32_t channel)
{
    // Masking wraps any channel number into 0 to 3, so 5 selects weightG. The result is a
    // reference, and callers write the weight through it.
    switch (channel & 3) {
    case 0: return v.weightR;
    case 1: return v.weightG;
    case 2: return v.weightB;
    default: return v.weightA;
    }
}

// The flag a flag mode sets, 0 for the other modes.
uint16_t ModeFlag(int32_t mode)
{
    switch (mode) {
    case kPaintHoles: return EdPolyVertex::VertexHole;
    case kPaintZigzag: return EdPolyVertex::VertexZigzag;
    case kPaintFlipTess: return EdPolyVertex::VertexFlipTess;
    case kPaintPins: return EdPolyVertex::VertexPinned;
    default: return 0;
    }
}

// Modes that keep the geometry: the patch tessellation is rebuilt, the plane
// is not refitted.
bool KeepsGeometry(int32_t mode) { return (mode >= kPaintAlpha && mode <= kPaintFlipTess) || mode == kPaintPins; }

} // namespace

PlantGenerator& EdMap::PlantingGenerator()
{
    // One generator serves every map and lives until the program ends, so the random sequence
    // carries on from one planting step to the next.
    static PlantGenerator generator;
    return generator;
}

bool EdMap::LoadPaintBrushImage(const String& name)
{
    // Dropping the old image first makes an empty name the way back to the plain linear brush:
    // BrushIntensity takes an image with no width or height as none. That case also returns false.
    settings.paintBrushImage.Resize(0, 0, 0);
    if (name.Length() == 0)
        return false;
    String path = String::StringFromCStr("PaintBrushes/");
    path.Append(name);
    if (settings.paintBrushImage.Load(path))
        return true;
    settings.paintBrushImage.Resize(0, 0, 0);
    return false;
}

// The selected polys whose bounds meet the brush box, in selection order.
static Array<PolyKey> PolysUnderBrush(EdMap& map, const Geom::Box3& box)
{
    Array<PolyKey> keys;
    for (int32_t i = 0; i < map.selection.Count(); i++) {
        PolyKey key = map.selection.KeyAt(i);
        // The key is validated before Poly is called with it. The box test is only a coarse
        // filter; InsideBrush later decides for each vertex.
        if (map.IsValidPoly(key.first, key.second) && Overlaps(map.Poly(key.first, key.second).bounds, box))
            keys.Add(key);
    }
    return keys;
}

static bool InsideBrush(const EdMapSettings& settings, const EdPolyVertex& v, const Geom::Vec3& centre)
{
    if (settings.paintSelectedVerticesOnly && !(v.flags & EdPolyVertex::VertexSelected))
        return false;
    return (v.pos - centre).Length() <= settings.paintRadius;
}

static BrushSamples SampleBrush(EdMap& map, const Array<PolyKey>& keys, const Geom::Vec3& centre)
{
    BrushSamples samples;
    float heightSum = 0;
    int32_t heightCount = 0;
    for (const PolyKey& key : keys) {
        const EdPoly& poly = map.Poly(key.first, key.second);
        for (int32_t i = 0; i < poly.verts.Count(); i++) {
            const EdPolyVertex& v = poly.verts[i];
            if (!InsideBrush(map.settings, v, centre))
                continue;
            Geom::Vec3 n = poly.GetPatchNormal(i);
            // The sum is keyed by the position before painting. PaintVertex looks it up again with
            // v.pos, so the lookup must come before that vertex is moved.
            BrushSamples::Sum& sum = samples.normals.ValueAt(samples.normals.FindOrAdd(v.pos));
            sum.normal = sum.normal + n;
            sum.count++;
            heightSum += v.pos.z;
            heightCount++;
        }
    }
    Geom::Vec3 total = { 0, 0, 0 };
    for (int32_t i = 0; i < samples.normals.Count(); i++) {
        BrushSamples::Sum& sum = samples.normals.ValueAt(i);
        // Each position's normal is averaged and brought to unit length before it joins the total,
        // so a corner shared by four polys weighs no more in averageNormal than a corner used
        // once. averageHeight, in contrast, counts every vertex, shared or not.
        Geom::Vec3 n = sum.normal * (1.0f / float(sum.count));
        float length = n.Length();
        if (length != 0.0f)
            n = n * (1.0f / length);
        sum.normal = n;
        total = total + n;
    }
    float length = total.Length();
    // Normals that cancel out, or an empty brush, leave a zero vector instead of dividing by zero,
    // and kPullPlanar then moves nothing.
    samples.averageNormal = length != 0.0f ? total * (1.0f / length) : total;
    samples.averageHeight = heightCount > 0 ? heightSum / float(heightCount) : heightSum;
    return samples;
}

// The brush's strength at a vertex before falloff: linear from the centre
// without an image; with one, its first channel under the vertex scaled by
// the distance from the centre.
static float BrushIntensity(const EdMapSettings& settings, const Geom::Vec3& p, const Geom::Vec3& centre)
{
    float radius = settings.paintRadius;
    float d = (p - centre).Length();
    const Image::Bitmap& image = settings.paintBrushImage;
    if (image.width < 1 || image.height < 1)
        return std::clamp(1.0f - d / radius, 0.0f, 1.0f);
    // Maps the brush's square seen from above onto the image: the left edge gives 0, the centre
    // 0.5, the right edge 1. With radius 64, a vertex 32 to the right gets u = 0.75, which is
    // column 96 of an image 128 wide. Height plays no part in the lookup.
    float u = std::clamp(((p.x - centre.x) / radius + 1.0f) * 0.5f, 0.0f, 1.0f);
    float v = std::clamp(((p.y - centre.y) / radius + 1.0f) * 0.5f, 0.0f, 1.0f);
    Image::Color sample = image.SampleBilinear(u * float(image.width), v * float(image.height));
    return float(sample.r) / 255.0f * d;
}

// Applies the mode to one vertex; false when the mode leaves it alone.
static bool PaintVertex(const EdMapSettings& settings, const BrushSamples& samples, EdPolyVertex& v, float e,
                        bool erase)
{
    float signedE = erase ? -e : e;
    int32_t mode = settings.paintMode;
    bool pinned = (v.flags & EdPolyVertex::VertexPinned) != 0;
    auto ownNormal = [&]() {
        int32_t at = samples.normals.Find(v.pos);
        return at >= 0 ? samples.normals.ValueAt(at).normal : Geom::Vec3{ 0, 0, 0 };
    };
    switch (mode) {
    case kPaintHeight:
        if (pinned)
            return false;
        v.pos.z += signedE;
        return true;
    case kPullPlanar:
        if (pinned)
            return false;
        v.pos = v.pos + samples.averageNormal * signedE;
        return true;
    case kPullNormal:
        if (pinned)
            return false;
        v.pos = v.pos + ownNormal() * signedE;
        return true;
    case kFlattenHeight:
        if (pinned)
            return false;
        // Uses e rather than signedE, so erasing flattens as well. With an average of 4 and e =
        // 0.5, a vertex at height 10 moves to 7; e = 1 puts it exactly on the average.
        v.pos.z += (samples.averageHeight - v.pos.z) * e;
        return true;
    case kPaintAlpha: {
        uint16_t& weight = Channel(v, settings.paintChannel);
        // A full weight is 65535, so e = 0.5 adds 4096, about a sixteenth of the range. The sum is
        // made in 64 bits and clamped, because a 16-bit sum would wrap from full to empty.
        int64_t value = int64_t(weight) + int64_t(signedE * 8192.0f);
        weight = uint16_t(std::clamp<int64_t>(value, 0, 65535));
        break;
    }
    case kPaintAlphaFromSlope: {
        // The absolute value makes a ceiling count as ground like a floor. The result is all or
        // nothing: neither brush strength nor erase affects it.
        float z = std::clamp(std::fabs(ownNormal().z), 0.0f, 1.0f);
        Channel(v, settings.paintChannel) = z > kGroundNormalZ ? 0 : 65535;
        break;
    }
    default: {
        uint16_t flag = ModeFlag(mode);
        if (!flag)
            return false;
        // Strength is ignored here: any vertex inside the brush gets or loses the flag. Pinned
        // vertices are not skipped, which is what lets the pin mode erase its own flag.
        if (erase)
            v.flags = uint16_t(v.flags & ~flag);
        else
            v.flags = uint16_t(v.flags | flag);
        return true;
    }
    }
    // Only the two weight modes break out of the switch and arrive here; the others have already
    // returned.
    if (settings.normalizeWeights)
        v.NormalizeWeights();
    return true;
}

// The poly's vertices inside the brush get the mode's change; true when the
// mode acted on at least one of them.
static bool PaintPoly(const EdMapSettings& settings, const BrushSamples& samples, EdPoly& poly,
                      const Geom::Vec3& centre, bool erase)
{
    bool changed = false;
    for (EdPolyVertex& v : poly.verts) {
        if (!InsideBrush(settings, v, centre))
            continue;
        float y = BrushIntensity(settings, v.pos, centre);
        // Falloff shapes the curve and strength scales it: intensity 0.5 with falloff 2 and
        // strength 4 gives 0.25 * 4 = 1.
        float e = std::pow(y, settings.paintFalloff) * settings.paintStrength;
        if (PaintVertex(settings, samples, v, e, erase))
            changed = true;
    }
    return changed;
}

static void SetModelName(Core::Object* actor, const String& model)
{
    TypeInfo* type = nullptr;
    void* address =
        ClassInfo::FindPropertyByPath(actor->GetClass(), actor, Name::FromCStr("renderInfo.modelName"), &type);
    // The address is written as a String only when the property exists and its type says string;
    // otherwise the actor keeps its model.
    if (address && type && type->kind == TypeString)
        *static_cast<String*>(address) = model;
}

static void Plant(EdMap& map, const Array<PolyKey>& keys, const Geom::Vec3& centre)
{
    EdMapSettings& settings = map.settings;
    uint32_t now = map.paintClock ? map.paintClock() : GetMilliseconds();
    // Unsigned subtraction stays right when the millisecond counter wraps: a last time 16 ms
    // before the wrap and a current time 10 ms after it give 26, which is still too soon.
    if (now - uint32_t(map.lastPaintTime) < kPlantIntervalMs)
        return;
    map.lastPaintTime = int32_t(now);

    PlantGenerator& random = EdMap::PlantingGenerator();
    float radius = settings.paintRadius;
    // The root is the brush's diameter, so the count grows with its width, not its area: radius 16
    // and strength 0.5 give 16 points. The next line rounds and plants at least one.
    float n = std::sqrt(4.0f * radius * radius) * settings.paintStrength;
    int32_t count = std::max(1, int32_t(n < 0 ? n - 0.5f : n + 0.5f));
    Array<Geom::Vec3> points;
    while (points.Count() < count) {
        float a = PlantGenerator::SignedUnit(random.Step());
        float b = PlantGenerator::SignedUnit(random.Step());
        // Draws outside the unit circle are thrown away, which keeps the points in a disc instead
        // of a square. Each rejected pair still advances the generator.
        if (a * a + b * b > 1.0f)
            continue;
        points.Add({ centre.x + b * radius, centre.y + a * radius, centre.z });
    }

    Name plantClass = Name::FromCStr(settings.plantClass.CStr());
    for (const Geom::Vec3& point : points) {
        Geom::Ray3 ray;
        ray.c = point;
        ray.d = { 0, 0, 1 };
        float hit = 1e37f;
        for (const PolyKey& key : keys) {
            Geom::Vec3 normal;
            hit = map.RayHitsPoly(ray, map.Poly(key.first, key.second), kPlantRayLength, kPlantRayTolerance, true,
                                  normal);
            // The first poly hit in selection order wins, even if a later one is nearer.
            if (hit < 1e37f)
                break;
        }
        // Written as a negated comparison so that the miss value, an empty key list and a NaN are
        // all skipped.
        if (!(hit < 1e37f))
            continue;
        Geom::Vec3 position = point + Geom::Vec3{ 0, 0, 1 } * hit;
        position.z += settings.plantHeightOffset;
        Core::Object* actor = map.AddActor(plantClass, position, false);
        if (!actor)
            continue;
        String model = settings.PickPlantModel();
        if (model.Length() > 0)
            SetModelName(actor, model);
        if (settings.plantKeepTransform)
            continue;
        float yaw = PlantGenerator::SignedUnit(random.Step()) * settings.plantYawRange;
        float pitch = PlantGenerator::SignedUnit(random.Step()) * settings.plantPitchRange;
        float roll = PlantGenerator::SignedUnit(random.Step()) * settings.plantRollRange;
        MapActors::SetVec3(actor, "angles", { yaw, pitch, roll });
        float scale = settings.plantScaleMin +
                      PlantGenerator::UnsignedUnit(random.Step()) * (settings.plantScaleMax - settings.plantScaleMin);
        MapActors::SetFloat(actor, "scale", scale);
    }
}

void EdMap::PaintAt(const Geom::Vec3& centre, bool erase)
{
    float radius = settings.paintRadius;
    Geom::Box3 box;
    box.minv = centre - Geom::Vec3{ radius, radius, radius };
    box.maxv = centre + Geom::Vec3{ radius, radius, radius };
    Array<PolyKey> keys = PolysUnderBrush(*this, box);
    BrushSamples samples = SampleBrush(*this, keys, centre);
    if (settings.paintMode == kPaintVegetation) {
        Plant(*this, keys, centre);
        return;
    }

    int32_t mode = settings.paintMode;
    for (const PolyKey& key : keys) {
        EdPoly& poly = Poly(key.first, key.second);
        // Copied before painting, since PaintPoly edits the poly in place and the undo state must
        // show it untouched.
        EdPoly before = poly;
        if (!PaintPoly(settings, samples, poly, centre, erase))
            continue;
        if (settings.paintAppliesMaterial)
            poly.materialIndex = FindOrAddMaterial(currentMaterial);
        int32_t records = pendingPolyEdits.Count();
        int32_t at = pendingPolyEdits.FindOrAdd(key);
        // A grown count means the key was new. Later steps of the same stroke find the entry and
        // leave it, so it keeps the state from before the first change.
        if (pendingPolyEdits.Count() != records)
            pendingPolyEdits.ValueAt(at) = std::move(before);
        records = pendingBrushBounds.Count();
        at = pendingBrushBounds.FindOrAdd(key.first);
        if (pendingBrushBounds.Count() != records)
            pendingBrushBounds.ValueAt(at) = brushes[key.first]->bounds;
        if (KeepsGeometry(mode))
            poly.RefreshPatchTessellation();
        else {
            poly.FitPlane(kPlaneTolerance);
            // The next step picks its polys by these bounds, so stale ones could make the brush
            // miss a poly it has just moved.
            poly.UpdateBounds();
        }
        poly.UpdateTexCoords();
    }
}
