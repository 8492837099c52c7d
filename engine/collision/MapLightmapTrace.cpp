// Reading the baked map along rays: the light arriving from the lightmap of
// the surface a ray hits (world, brush actors, static models), and random
// points inside the closed volume of a brush or static model.
#include "engine/collision/MapTrace.h"

#include "Core/Diag/Profile.h"
#include "engine/classes/EngineNatives.h"
#include "engine/resources/ModelFile.h"

#include <algorithm>
#include <cmath>

namespace Engine {

using Geom::kHuge;
using Geom::Vec2;
using Geom::Vec3;
using Geom::Vec4;

namespace {

// Element masks of the lightmap rays: lit surfaces first, then any.
constexpr int32_t kLitSurfaceMask = 0xA000;
// The second forward ray and the backward ray of RaycastLightmap use this mask; only the first
// forward ray asks for kLitSurfaceMask.
constexpr int32_t kAnySurfaceMask = 0x2000;
// Within this distance a hit is taken as is; beyond it a second sample and
// the blend weights never fall below it.
constexpr float kNearSample = 2.0f;
// Limits the tries of a whole SampleManifold call, not of one point, so a thin shape that rarely
// accepts a point can yield fewer points than asked for.
constexpr int32_t kManifoldAttempts = 10000;
constexpr int32_t kManifoldRays = 5;
// Three of the five rays must see the outside before a point is rejected, so up to two stray rays,
// such as ones slipping through a gap in the mesh, are tolerated.
constexpr int32_t kManifoldOutsideVotes = 3;
constexpr int32_t kManifoldMask = 15;
// Children that find this stack full are skipped, which bounds the actor tree walk in
// SampleLightmap.
constexpr int32_t kActorWalkStack = 1024;

// The per-thread states of manifold sampling, one for brushes and one for
// static models, both starting from the generator's fixed default words.
struct ManifoldRandom {
    RandomGenerator brush;
    RandomGenerator model;
};
// Each thread advances its own generators, so sampling takes no lock, and the points a thread gets
// depend on the draws it has made before.
thread_local ManifoldRandom t_manifoldRandom;

// Fallback for a surface with no usable lightmap page: an ambient of 0.5 per channel, with the
// other fields left as the struct initialises them.
LightmapRaycastData ConstantSample()
{
    LightmapRaycastData out;
    for (float& c : out.ambient)
        c = 0.5f;
    return out;
}

// A zero vector comes back unchanged instead of being divided by its zero length, so callers must
// not assume a unit result.
Vec3 NormalizedOrSame(const Vec3& v)
{
    float length = v.Length();
    return length != 0.0f ? v * (1.0f / length) : v;
}

// The sample of a lightmap page at uv (already interpolated) for a surface
// with normal n and tangent t (w: bitangent sign).
LightmapRaycastData ShadeLightmap(const MapFile& map, int32_t page, Vec2 uv, Vec3 n, Vec3 t, float w)
{
    // Covers negative page numbers as well as those past the end; both mean there is nothing to
    // read, and the index below would leave the array.
    if (page < 0 || page >= map.lightmapPages.count)
        return ConstantSample();
    const MapLightmapPage& lightmap = map.lightmapPages[page];
    // Moves uv back by half a texel: on a page 256 texels wide, u = 0.5 becomes about 0.498. The
    // size check keeps an empty page from dividing by zero.
    if (lightmap.width > 0 && lightmap.height > 0) {
        uv.x -= 0.5f / float(lightmap.width);
        uv.y -= 0.5f / float(lightmap.height);
    }
    Vec4 l0 = map.SampleLightmap(page, 0, uv);
    Vec4 l1 = map.SampleLightmap(page, 1, uv);
    // The fourth channels of the two layers hold the light direction's x and y, mapped from -1..1
    // to 0..1. The third component follows from unit length: l0.w = 0.8 and l1.w = 0.5 give x =
    // 0.6, y = 0 and z = 0.8. Interpolated texels can make x and y too long together, hence the
    // clamp before the root.
    float x = 2.0f * l0.w - 1.0f;
    float y = 2.0f * l1.w - 1.0f;
    float z = std::sqrt(std::max(0.0f, 1.0f - x * x - y * y));
    LightmapRaycastData out;
    out.directional[0] = l1.x;
    out.directional[1] = l1.y;
    out.directional[2] = l1.z;
    // Layer 0 is treated as the total light on the surface, so the directional part, weighted by
    // its cosine z to the normal, is taken out to leave the ambient. With l0.x = 0.9, l1.x = 0.5
    // and z = 0.8, 0.5 remains. The clamp stops a channel from going negative.
    out.ambient[0] = std::max(0.0f, l0.x - l1.x * z);
    out.ambient[1] = std::max(0.0f, l0.y - l1.y * z);
    out.ambient[2] = std::max(0.0f, l0.z - l1.z * z);
    n = NormalizedOrSame(n);
    // Interpolated tangents are no longer square to the normal, so the part along n is removed
    // before the frame is built. A zero normal skips the division.
    float nn = Geom::Dot(n, n);
    if (nn != 0.0f)
        t = t - n * (Geom::Dot(t, n) / nn);
    float tl = t.Length();
    t = t * (1.0f / (tl != 0.0f ? tl : 1.0f));
    // The sign w picks the handedness of the frame, which differs where the texture mapping is
    // mirrored.
    Vec3 b = Geom::Cross(n, t) * w;
    // Turns the decoded direction from the surface's tangent frame into the frame of the normal
    // that was passed in; the caller takes it on to world space if those differ.
    Vec3 d = t * x + b * y + n * z;
    float dl = d.Length();
    out.direction = d * (1.0f / (dl != 0.0f ? dl : 1.0f));
    return out;
}

// Moves a towards b: w = 0 keeps a and w = 1 gives b. The direction is mixed like the colours and
// loses its unit length, so RaycastLightmap normalises it afterwards.
void Blend(LightmapRaycastData& a, const LightmapRaycastData& b, float w)
{
    a.direction = a.direction + (b.direction - a.direction) * w;
    for (int i = 0; i < 3; i++) {
        a.directional[i] += (b.directional[i] - a.directional[i]) * w;
        a.ambient[i] += (b.ambient[i] - a.ambient[i]) * w;
    }
}

// A bad index gives a zero normal. In SamplePointInBrush its dot product with the ray is 0, so
// such a hit does not count as a vote for the outside.
Vec3 MapNormal(const MapFile& map, int32_t triangle)
{
    if (triangle < 0 || triangle >= map.triangles.count)
        return { 0, 0, 0 };
    uint32_t normal = map.triangles[triangle].normal;
    return normal < uint32_t(map.normals.count) ? map.normals[int32_t(normal)] : Vec3{ 0, 0, 0 };
}

// A brush actor's map brush, or -1 when it names none of this map's.
int32_t BrushIndex(const MapFile* map, const Actor* actor)
{
    if (!map || !actor || !actor->HasKind(Actor::kKindBrush))
        return -1;
    int32_t index = static_cast<const Brush*>(actor)->mapBrush;
    return index >= 0 && index < map->mapBrushes.count ? index : -1;
}

// The ray in a brush actor's frame; rotation is the identity when unturned.
TraceRay BrushLocalRay(const Actor& actor, const TraceRay& ray, Geom::Mat3& rotation, bool& turned)
{
    // The origin is subtracted before the rotation because the brush turns about its own origin. A
    // rotation keeps lengths, so hit distances in this frame can be compared directly with those
    // along the world ray.
    TraceRay local{ ray.origin - actor.origin, ray.direction };
    turned = actor.angles.x != 0.0f || actor.angles.y != 0.0f || actor.angles.z != 0.0f;
    rotation = Geom::Mat3::Identity;
    if (turned) {
        rotation = Geom::Mat3::FromYawPitchRoll(actor.angles.x, actor.angles.y, actor.angles.z);
        local.origin = rotation.Transform(local.origin);
        local.direction = rotation.Transform(local.direction);
    }
    return local;
}

Vec3 PointInBox(RandomGenerator& random, const Geom::Box3& box)
{
    // Three separate draws, taken in x, y, z order, so the same generator state gives the same
    // point.
    float u1 = RandomUniform(random), u2 = RandomUniform(random), u3 = RandomUniform(random);
    return { box.minv.x + u1 * (box.maxv.x - box.minv.x), box.minv.y + u2 * (box.maxv.y - box.minv.y),
             box.minv.z + u3 * (box.maxv.z - box.minv.z) };
}

// Casts the rays from point; cast returns whether one ray saw the outside.
template<class Cast>
bool InsideByVotes(RandomGenerator& random, Cast cast)
{
    int32_t outside = 0;
    for (int32_t i = 0; i < kManifoldRays; i++) {
        // Stops at the third outside vote, so a rejected point may use fewer random directions
        // than an accepted one, which always uses all five.
        if (cast(RandomUnitVectorFrom(random)) && ++outside >= kManifoldOutsideVotes)
            return false;
    }
    return true;
}

} // namespace

LightmapRaycastData& MapTrace::RaycastLightmap(LightmapRaycastData& out, const TraceRay& ray, float maxFraction,
                                               int32_t flags)
{
    // Clears whatever the caller left in the result, so a trace with lighting disabled returns the
    // struct's defaults.
    out = LightmapRaycastData();
    if (lightingDisabled)
        return out;
    ProfileScope scope(1, "MapTrace::RaycastLightmap");
    // Receives the distance of the forward hit and stays at maxFraction when nothing is hit; it
    // later decides how much the backward sample counts.
    float a = maxFraction;
    SampleLightmap(out, ray, maxFraction, flags, a, kLitSurfaceMask);
    if (a > kNearSample) {
        LightmapRaycastData second;
        float c = maxFraction;
        SampleLightmap(second, ray, maxFraction, flags, c, kAnySurfaceMask);
        // The two rays disagree about the nearest surface, so the one found with the wider mask
        // wins. With a = 500 and c = 40 the gap is 460, and the second sample replaces the first.
        // A gap of 2 or less counts as the same surface and keeps the first.
        if (std::fabs(a - c) > kNearSample) {
            out = second;
            a = c;
        }
    }
    LightmapRaycastData behind;
    float reverse = maxFraction;
    TraceRay back{ ray.origin, ray.direction * -1.0f };
    // Looks the opposite way from the same origin, leaving out static models, so that light from
    // behind the start point also contributes.
    SampleLightmap(behind, back, maxFraction, flags & ~TRACE_STATIC_MODELS, reverse, kAnySurfaceMask);
    // The real backward distance counts only when the light found there points against the ray;
    // otherwise maxFraction stands in its place, which lowers the backward sample's weight.
    float h = Geom::Dot(behind.direction, ray.direction) < 0.0f ? reverse : maxFraction;
    h = std::max(h, kNearSample);
    // The nearer surface gets the larger share: a = 100 and h = 300 give the backward sample a
    // weight of 0.25. Since h is at least kNearSample, the sum is not zero even when the forward
    // hit lies at distance 0.
    Blend(out, behind, a / (a + h));
    out.direction = NormalizedOrSame(out.direction);
    return out;
}

// Finds the nearest hit among the world, static models and brush actors in turn, each having to
// beat the last one's h, and then shades just the winner. On a miss, out keeps its defaults and
// distance stays at maxFraction.
LightmapRaycastData& MapTrace::SampleLightmap(LightmapRaycastData& out, const TraceRay& ray, float maxFraction,
                                              int32_t flags, float& distance, int32_t mask)
{
    out = LightmapRaycastData();
    distance = maxFraction;
    if (!map || map->mapBrushes.count == 0)
        return out;
    // Picks this worker's own query context in the trees.
    int32_t row = TraceWorkerRow();
    const uint32_t* element = nullptr;
    float h = kHuge;
    // Map brush 0 is the world itself; brush actors refer to the other entries through their
    // mapBrush.
    if (MapKdTree* world = map->mapBrushes[0].renderTree.Get())
        h = world->RayCast(row, mask, Geom::Ray3{ ray.origin, ray.direction }, &element, maxFraction);
    int32_t triangle = h != kHuge && element ? int32_t(*element) : -1;

    // Brush actors whose tree boxes the ray enters before the world hit. The
    // list starts on the stack and moves to the heap for crowds.
    StackArray<Actor*, 512> candidates;
    if ((flags & TRACE_BRUSHES) && actorTree.root >= 0) {
        int32_t stack[kActorWalkStack];
        int32_t depth = 0;
        stack[depth++] = actorTree.root;
        Geom::Ray3 walk{ ray.origin, ray.direction };
        while (depth > 0) {
            const Geom::AabbTreeNode& node = actorTree.nodes[stack[--depth]];
            if (node.item >= 0)
                candidates.Add(actorTree.items[node.item]);
            for (int32_t c = 0; c < node.childCount; c++) {
                int32_t child = node.firstChild + c;
                // The world hit shortens the search, and min is needed because h is still kHuge
                // when the world was missed.
                if (depth < kActorWalkStack &&
                    LoadTreeBox(actorTree.nodes[child].box).IntersectRay(walk, std::min(h, maxFraction)))
                    stack[depth++] = child;
            }
        }
    }

    int32_t staticModel = -1;
    uint32_t staticTriangle = 0;
    if ((flags & TRACE_STATIC_MODELS) && staticModels.count > 0) {
        // RayTestStaticModel writes a full hit record, which is not wanted here; only the instance
        // and triangle it leaves in the context are used.
        Actor::TraceResult local;
        RayContext context = { nullptr, mask, row, &local, -1, 0 };
        float r = TraceStaticModels(ray, context, maxFraction);
        // The trace was limited by maxFraction and not by the world hit, so the result still has
        // to be compared with h.
        if (context.staticModel >= 0 && r < h) {
            staticModel = context.staticModel;
            staticTriangle = context.staticTriangle;
            h = r;
        }
    }

    // Keeps the ray in the frame of the winning triangle's vertices. A brush hit replaces it with
    // the brush-local ray, because SampleLightmapTriangle intersects again with the untransformed
    // map vertices.
    TraceRay used = ray;
    Geom::Mat3 rotation = Geom::Mat3::Identity;
    bool turned = false;
    for (Actor* actor : candidates) {
        int32_t index = BrushIndex(map, actor);
        MapKdTree* tree = index >= 0 ? map->mapBrushes[index].renderTree.Get() : nullptr;
        if (!tree)
            continue;
        Geom::Mat3 actorRotation;
        bool actorTurned = false;
        TraceRay local = BrushLocalRay(*actor, ray, actorRotation, actorTurned);
        const uint32_t* hitElement = nullptr;
        float r = tree->RayCast(row, mask, Geom::Ray3{ local.origin, local.direction }, &hitElement,
                                std::min(h, maxFraction));
        if (r == kHuge || !(r < h) || !hitElement)
            continue;
        // A nearer brush drops any static model found earlier, so exactly one kind of surface is
        // shaded below.
        h = r;
        triangle = int32_t(*hitElement);
        staticModel = -1;
        used = local;
        rotation = actorRotation;
        turned = actorTurned;
    }

    if (staticModel >= 0) {
        distance = std::min(h, distance);
        // Gets the world ray, since the callee applies the instance's own transform.
        return SampleLightmapStaticModel(out, ray, staticModel, staticTriangle);
    }
    if (h != kHuge && triangle >= 0) {
        distance = std::min(h, distance);
        SampleLightmapTriangle(out, used, triangle);
        // The light direction was built in the brush's frame; MultiplyMat3 with the same rotation
        // takes it back to the world, undoing the Transform in BrushLocalRay.
        if (turned)
            out.direction.MultiplyMat3(rotation);
        return out;
    }
    return out;
}

// Interpolates the corners' attributes at the point where the ray crosses the triangle. The ray
// must be in the frame of the map's vertices, and an index outside its array leaves the defaults
// in out.
LightmapRaycastData& MapTrace::SampleLightmapTriangle(LightmapRaycastData& out, const TraceRay& ray,
                                                      int32_t triangle)
{
    out = LightmapRaycastData();
    if (!map || triangle < 0 || triangle >= map->triangles.count)
        return out;
    const MapTriangle& tri = map->triangles[triangle];
    Vec3 position[3], normal[3], lightmapUv[3];
    Vec4 tangent[3];
    const uint32_t packed[3] = { tri.a, tri.b, tri.c };
    for (int k = 0; k < 3; k++) {
        if (packed[k] >= uint32_t(map->packedVertices.count))
            return out;
        const MapPackedVertex& v = map->packedVertices[int32_t(packed[k])];
        // A packed vertex is itself a set of indices, so each one is checked before it is
        // followed.
        if (v.position >= uint32_t(map->vertices.count) || v.normal >= uint32_t(map->normals.count) ||
            v.tangent >= uint32_t(map->tangents.count) || v.lightmapUv >= uint32_t(map->uvs.count))
            return out;
        position[k] = map->vertices[int32_t(v.position)];
        normal[k] = map->normals[int32_t(v.normal)];
        tangent[k] = map->tangents[int32_t(v.tangent)];
        Vec2 uv = map->uvs[int32_t(v.lightmapUv)];
        lightmapUv[k] = { uv.x, uv.y, 0 };
    }
    float g = 0, hb = 0;
    // The distance is already known from the tree; the test is repeated only for the weights of
    // the second and third corner.
    Geom::Ray3{ ray.origin, ray.direction }.IntersectTriangle(position[0], position[1], position[2], g, hb, 1e-4f);
    // The first corner gets the remaining weight: g = 0.25 and hb = 0.5 leave it 0.25.
    auto mix = [g, hb](const auto& v0, const auto& v1, const auto& v2) { return v0 + (v1 - v0) * g + (v2 - v0) * hb; };
    Vec3 uv = mix(lightmapUv[0], lightmapUv[1], lightmapUv[2]);
    Vec3 n = mix(normal[0], normal[1], normal[2]);
    Vec4 t = mix(tangent[0], tangent[1], tangent[2]);
    if (tri.poly >= uint32_t(map->polys.count))
        return out;
    // Read as a signed 16-bit number, so a stored 0xFFFF becomes -1 and ShadeLightmap answers with
    // its constant sample.
    int32_t page = int16_t(map->polys[int32_t(tri.poly)].lightmapPage);
    out = ShadeLightmap(*map, page, Vec2{ uv.x, uv.y }, n, t.XYZ(), t.w);
    return out;
}

// Counterpart of SampleLightmapTriangle for a placed model: corners come from the model, while the
// lightmap page, scale and offset come from the instance, so copies of one model can have
// different lighting.
LightmapRaycastData& MapTrace::SampleLightmapStaticModel(LightmapRaycastData& out, const TraceRay& ray,
                                                         int32_t instance, uint32_t triangle)
{
    out = LightmapRaycastData();
    if (!map || instance < 0 || instance >= staticModels.count || !staticModels[instance].model)
        return out;
    const StaticModelInstance& placed = staticModels[instance];
    TraceModel::LightmapCorner corners[3];
    if (!placed.model->GetLightmapCorners(triangle, corners))
        return out;
    Geom::Ray3 local{ placed.worldToModel.TransformPoint(ray.origin),
                      placed.worldToModel.TransformDirection(ray.direction) };
    float g = 0, hb = 0;
    local.IntersectTriangle(corners[0].position, corners[1].position, corners[2].position, g, hb, 1e-4f);
    Vec2 uv[3];
    Vec4 normal[3], tangent[3];
    for (int k = 0; k < 3; k++) {
        // Maps the model's own lightmap coordinates into the instance's part of the page: u = 0.5
        // with scale 0.25 and offset 0.5 lands at 0.625.
        uv[k] = { corners[k].lightmapUv.x * placed.lightmapScale[0] + placed.lightmapOffset[0],
                  corners[k].lightmapUv.y * placed.lightmapScale[1] + placed.lightmapOffset[1] };
        normal[k] = UnpackSnorm16x4(corners[k].normal);
        tangent[k] = UnpackSnorm16x4(corners[k].tangent);
    }
    auto mix = [g, hb](const auto& v0, const auto& v1, const auto& v2) { return v0 + (v1 - v0) * g + (v2 - v0) * hb; };
    Vec2 at{ uv[0].x + (uv[1].x - uv[0].x) * g + (uv[2].x - uv[0].x) * hb,
             uv[0].y + (uv[1].y - uv[0].y) * g + (uv[2].y - uv[0].y) * hb };
    Vec4 n = mix(normal[0], normal[1], normal[2]);
    Vec4 t = mix(tangent[0], tangent[1], tangent[2]);
    out = ShadeLightmap(*map, placed.lightmapPage, at, n.XYZ(), t.XYZ(), t.w);
    // Only a direction decoded from a real page is in model space; the constant sample is left
    // alone. The matrix may scale, so the result is normalised again.
    if (placed.lightmapPage >= 0 && placed.lightmapPage < map->lightmapPages.count) {
        Vec3 d = placed.modelToWorld.TransformDirection(out.direction);
        float length = d.Length();
        out.direction = d * (1.0f / (length != 0.0f ? length : 1.0f));
    }
    return out;
}

// Fills points by rejection: random points in the bounding box are tried until count of them pass
// the inside test or the attempts run out. The list is cleared first, so it comes back empty for
// an actor that cannot be sampled.
void MapTrace::SampleManifold(Array<Vec3>& points, Actor* actor, int32_t count)
{
    ProfileScope scope(1, "SampleManifold");
    points.Clear();
    if (!actor)
        return;
    if (!actor->HasKind(Actor::kKindBrush)) {
        const Actor::RenderInfo& info = *actor->renderInfo;
        int32_t index = info.staticModelIndex;
        if (!info.model || index < 0 || index >= staticModels.count)
            return;
        // Boxes and instances share the same index, so the check against staticModels covers this
        // access too.
        Geom::Box3 bounds = staticModelBoxes[index];
        Vec3 point;
        for (int32_t i = 0; i < kManifoldAttempts && points.count < count; i++)
            if (SamplePointInStaticModel(t_manifoldRandom.model, index, bounds, point))
                points.Add(point);
        return;
    }
    if (!map || count <= 0 || static_cast<Brush*>(actor)->mapBrush < 0)
        return;
    Vec3 point;
    for (int32_t i = 0; i < kManifoldAttempts && points.count < count; i++)
        if (SamplePointInBrush(t_manifoldRandom.brush, actor, point))
            points.Add(point);
}

bool MapTrace::SamplePointInBrush(RandomGenerator& random, Actor* actor, Vec3& point)
{
    int32_t index = BrushIndex(map, actor);
    if (index < 0)
        return false;
    MapKdTree* tree = map->mapBrushes[index].renderTree.Get();
    Geom::Box3 bounds;
    static_cast<PhysActor*>(actor)->GetBounds(bounds);
    // A minimum above the maximum marks empty bounds, in which no point can be drawn.
    if (!tree || bounds.minv.x > bounds.maxv.x)
        return false;
    point = PointInBox(random, bounds);
    // The box diagonal is long enough to reach the surface from anywhere inside: a box of 30 by 40
    // by 120 gives 130. This holds because the vote directions have unit length.
    float reach = (bounds.maxv - bounds.minv).Length();
    int32_t row = TraceWorkerRow();
    return InsideByVotes(random, [&](const Vec3& direction) {
        Geom::Mat3 rotation;
        bool turned = false;
        TraceRay local = BrushLocalRay(*actor, TraceRay{ point, direction }, rotation, turned);
        const uint32_t* element = nullptr;
        float r = tree->RayCast(row, kManifoldMask, Geom::Ray3{ local.origin, local.direction }, &element, reach);
        // A ray that reaches no surface within the diagonal has left the shape, which is a vote
        // for the outside.
        if (r == kHuge || !(r < reach) || !element)
            return true;
        Vec3 normal = MapNormal(*map, int32_t(*element));
        if (turned)
            normal.MultiplyMat3(rotation);
        // A normal against the ray means its front side was hit, as happens from outside; from
        // inside a closed shape the ray meets back sides.
        return Geom::Dot(normal, direction) < 0.0f;
    });
}

// Works like SamplePointInBrush, but in the instance's model space. The point is written before
// the vote, so it is meaningful only when the result is true.
bool MapTrace::SamplePointInStaticModel(RandomGenerator& random, int32_t instance, const Geom::Box3& bounds,
                                        Vec3& point)
{
    if (instance < 0 || instance >= staticModels.count)
        return false;
    const StaticModelInstance& placed = staticModels[instance];
    MapKdTree* tree = placed.model ? placed.model->GetRenderTree() : nullptr;
    if (!placed.traceable || !tree)
        return false;
    // Must come before the casts, because element tests on this thread ask which instance they
    // serve.
    SetCurrentStaticModel(instance);
    point = PointInBox(random, bounds);
    float reach = (bounds.maxv - bounds.minv).Length();
    int32_t row = TraceWorkerRow();
    return InsideByVotes(random, [&](const Vec3& direction) {
        Geom::Ray3 local{ placed.worldToModel.TransformPoint(point), placed.worldToModel.TransformDirection(direction) };
        const uint32_t* element = nullptr;
        float r = tree->RayCast(row, kManifoldMask, local, &element, reach);
        if (r == kHuge || !(r < reach) || !element)
            return true;
        // The normal comes from the winding of the corners, moved to world space first so that it
        // can be compared with the world direction.
        Vec3 corners[3];
        placed.model->GetTriangle(*element, corners);
        for (Vec3& corner : corners)
            corner = placed.modelToWorld.TransformPoint(corner);
        return Geom::Dot(Geom::Plane3::FromPoints(corners[0], corners[1], corners[2]).n, direction) < 0.0f;
    });
}

} // namespace Engine
