// Decals: a material splashed onto the world around a hit. The triangles of
// the world, of brush actors and of static models that a box around the hit
// touches are clipped to that box; every piece facing the hit becomes a
// decal record of the map information, with texture coordinates projected
// across the box (map and brush pieces into one random cell of the
// material's sub-image grid). Pieces on brushes are kept in the brush's own
// space so that they move with it.
#include "Core/Diag/Profile.h"
#include "Core/Threads/JobSystem.h"
#include "Geom/Polygon.h"
#include "Geom/Quat.h"
#include "engine/map/MapFile.h"
#include "engine/map/MapInfo.h"
#include "engine/render/MapRenderer.h"
#include "engine/collision/MapTrace.h"
#include "engine/resources/Material.h"
#include "engine/resources/MaterialCache.h"
#include "engine/world/Runtime.h"

#include <algorithm>
#include <cmath>

using Engine::MapInfo;
using Geom::Vec3;

namespace {

constexpr uint64_t kSurfaceSky = 0x4;
constexpr uint64_t kSurfaceBothSided = 0x8;
constexpr uint64_t kSurfaceInvisible = 0x20;
constexpr uint64_t kSurfaceNoDecals = 1ull << 39;
constexpr uint64_t kNoDecalSurfaces = kSurfaceSky | kSurfaceInvisible | kSurfaceNoDecals;
constexpr float kClipEpsilon = 1.0f / 1152.0f;

// The clipping polygon of the calling thread.
thread_local Geom::Polygon t_decalPolygon;

bool IsUsableAxis(const Vec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && v.LengthSquared() > 0;
}

// What every piece of one decal shares.
struct DecalJob {
    const String* material;
    uint32_t flags;
    Geom::Plane3 planes[6];
    Vec3 corner;   // p + r1 + r2, where u and v are 0
    Vec3 r1;
    Vec3 r2;
    float cu, cv;  // the atlas cell's first corner
    float columns, rows;
    float lifetime;
    float lifetimeMin;
    Vec3 normal;   // unit
    bool timedFull = false;
};

float Projected(const Vec3& d, const Vec3& axis)
{
    float length2 = axis.LengthSquared();
    return std::clamp(Geom::Dot(d, axis) / (2.0f * length2), 0.0f, 1.0f);
}

// Clips the triangle to the box; false when less than a triangle is left.
bool ClipToBox(const DecalJob& job, const Vec3 corners[3], Geom::Polygon& polygon)
{
    polygon.points.Clear();
    for (int k = 0; k < 3; k++)
        polygon.points.Add(corners[k]);
    for (const Geom::Plane3& plane : job.planes) {
        polygon.Clip(plane, nullptr, kClipEpsilon);
        if (polygon.points.Count() < 3)
            return false;
    }
    return true;
}

// Stores the clipped polygon as one decal; false when the timed ring is
// full (no more timed pieces are placed by this call).
bool StorePiece(MapInfo& info, DecalJob& job, const Geom::Polygon& polygon, uint32_t flags, bool inCell,
                const Geom::Mat4* toLocal, int32_t ti, int32_t pi, int32_t bi, int32_t smi)
{
    MapInfo::Decal* decal = job.lifetime >= 0 ? info.AllocDecal(*job.material, flags)
                                              : info.AddPermanentDecal(*job.material, flags);
    if (!decal) {
        job.timedFull = true;
        return false;
    }
    int32_t count = std::min(polygon.points.Count(), MapInfo::kDecalVertices);
    decal->vertexCount = count;
    for (int32_t k = 0; k < count; k++) {
        const Vec3& x = polygon.points[k];
        Vec3 d = job.corner - x;
        float u = Projected(d, job.r1);
        float v = Projected(d, job.r2);
        MapInfo::DecalVertex& out = decal->vertex[k];
        out.pos = toLocal ? toLocal->TransformPoint(x) : x;
        out.uv = inCell ? Geom::Vec2{ job.cu + u / job.columns, job.cv + v / job.rows } : Geom::Vec2{ u, v };
    }
    decal->ComputeBox();
    decal->lifetime = job.lifetime;
    decal->ti = ti;
    decal->pi = pi;
    decal->bi = bi;
    decal->smi = smi;
    decal->lifetimeMin = job.lifetime >= 0 ? job.lifetimeMin : job.lifetime;
    return true;
}

Vec3 FaceNormal(const Vec3 corners[3])
{
    Vec3 m = Geom::Cross(corners[1] - corners[0], corners[2] - corners[0]);
    float length = m.Length();
    return length != 0 ? m * (1.0f / length) : m;
}

// Map triangles of one brush tree: the world (no actor) or a brush actor's
// brush model, whose corners go through its transform.
void PlaceOnMapBrush(Engine::MapFile& map, MapInfo& info, DecalJob& job, const Geom::Box3& queryBox,
                     int32_t brushIndex, const Engine::Actor* actor, Array<uint32_t>& found)
{
    if (brushIndex < 0 || brushIndex >= map.mapBrushes.Count() || !map.mapBrushes[brushIndex].renderTree)
        return;
    Geom::Box3 box = actor ? queryBox.Transform(*actor->worldToLocal) : queryBox;
    map.mapBrushes[brushIndex].renderTree->QueryBox(Engine::TraceWorkerRow(), box, found);
    Geom::Polygon& polygon = t_decalPolygon;
    for (uint32_t triangle : found) {
        if (triangle >= uint32_t(map.triangles.Count()))
            continue;
        const Engine::MapTriangle& record = map.triangles[int32_t(triangle)];
        if (record.poly >= uint32_t(map.polys.Count()))
            continue;
        uint64_t surface = map.polys[int32_t(record.poly)].flags;
        if (surface & kNoDecalSurfaces)
            continue;
        Vec3 corners[3];
        const uint32_t packed[3] = { record.a, record.b, record.c };
        bool valid = true;
        for (int k = 0; k < 3 && valid; k++) {
            valid = packed[k] < uint32_t(map.packedVertices.Count()) &&
                    map.packedVertices[int32_t(packed[k])].position < uint32_t(map.vertices.Count());
            if (valid) {
                corners[k] = map.vertices[int32_t(map.packedVertices[int32_t(packed[k])].position)];
                if (actor)
                    corners[k] = actor->localToWorld->TransformPoint(corners[k]);
            }
        }
        if (!valid)
            continue;
        float facing = Geom::Dot(FaceNormal(corners), job.normal);
        if (!((surface & kSurfaceBothSided) ? std::fabs(facing) > 0.4f : facing > 0.4f))
            continue;
        if (!ClipToBox(job, corners, polygon))
            continue;
        if (job.lifetime >= 0 && job.timedFull)
            return;
        if (!StorePiece(info, job, polygon, job.flags, true, actor ? actor->worldToLocal.Get() : nullptr,
                        int32_t(triangle), int32_t(record.poly), actor ? brushIndex : -1, -1))
            return;
    }
}

void PlaceOnStaticModels(Engine::MapTrace& trace, MapInfo& info, DecalJob& job, const Geom::Box3& queryBox,
                         Array<uint32_t>& found)
{
    Array<int32_t> instances;
    trace.QueryStaticModelsInBox(queryBox, instances);
    Geom::Polygon& polygon = t_decalPolygon;
    for (int32_t index : instances) {
        if (index < 0 || index >= trace.staticModels.Count())
            continue;
        const Engine::StaticModelInstance& instance = trace.staticModels[index];
        Engine::MapKdTree* tree = instance.model ? instance.model->GetRenderTree() : nullptr;
        if (!tree)
            continue;
        tree->QueryBox(Engine::TraceWorkerRow(), queryBox.Transform(instance.worldToModel), found);
        for (uint32_t triangle : found) {
            uint64_t surface = instance.model->GetSurfaceFlags(triangle);
            if (surface & kNoDecalSurfaces)
                continue;
            Vec3 corners[3];
            instance.model->GetTriangle(triangle, corners);
            for (Vec3& corner : corners)
                corner = instance.modelToWorld.TransformPoint(corner);
            if (!(surface & kSurfaceBothSided) && !(Geom::Dot(FaceNormal(corners), job.normal) > 0.2f))
                continue;
            if (!ClipToBox(job, corners, polygon))
                continue;
            if (job.lifetime >= 0 && job.timedFull)
                return;
            if (!StorePiece(info, job, polygon, 0, false, nullptr, -1, -1, -1, index))
                return;
        }
    }
}

} // namespace

void MapRenderer::PlaceDecal(const String& materialName, const DecalHit& hit, float size, float angle,
                             float lifetime, float lifetimeMin)
{
    ProfileScope scope(1, "MapRenderer::PlaceDecal");
    if (!map || !map->mapInfo)
        return;
    MapInfo& info = *map->mapInfo;
    Engine::Runtime* runtime = Engine::GetRuntime();

    float aspect = 1.0f;
    int32_t columns = 1;
    int32_t rows = 1;
    bool beforeLight = false;
    if (const Engine::Material* material = materialCache ? materialCache->FindMaterial(materialName) : nullptr) {
        aspect = material->decalAspectInv;
        columns = material->subUv[0];
        rows = material->subUv[1];
        beforeLight = (material->renderFlags & Engine::kMaterialDecalBeforeLight) != 0;
    }
    int32_t cells = columns * rows;
    uint32_t cell = 0;
    if (cells >= 1 && runtime)
        cell = runtime->random.Next32() % uint32_t(cells);
    columns = std::max(columns, 1);
    rows = std::max(rows, 1);

    // The box: r0 along the normal, r1 and r2 across, turned by the angle.
    const Vec3& n = hit.normal;
    float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    Vec3 up = ax >= ay && ax >= az ? Vec3{ 0, 1, 0 } : ay >= az ? Vec3{ 0, 0, 1 } : Vec3{ 1, 0, 0 };
    Geom::Mat3 basis = Geom::Mat3::FromForwardUp(n, up);
    Geom::Mat3 turn = Geom::Quat::FromAxisAngle(angle, basis[0]).ToMat3();
    Vec3 r[3];
    for (int k = 0; k < 3; k++) {
        const Vec3& row = basis[k];
        r[k] = (turn[0] * row.x + turn[1] * row.y + turn[2] * row.z) * size;
    }
    r[2] = r[2] * aspect;
    // A zero or non-finite axis (a zero normal or size, an aspect of 0)
    // would give unbounded or NaN pieces.
    if (!IsUsableAxis(r[0]) || !IsUsableAxis(r[1]) || !IsUsableAxis(r[2]))
        return;

    DecalJob job;
    job.material = &materialName;
    job.flags = beforeLight ? 1u : 0u;
    const Vec3& p = hit.position;
    const Vec3* order[3] = { &r[1], &r[2], &r[0] };
    for (int k = 0; k < 3; k++) {
        Vec3 d = order[k]->NormalizedSafe();
        job.planes[2 * k] = { d, -Geom::Dot(d, p + *order[k]) };
        job.planes[2 * k + 1] = { d * -1.0f, Geom::Dot(d, p - *order[k]) };
    }
    Geom::Box3 queryBox;
    for (int k = 0; k < 8; k++)
        queryBox.AddPoint(p + r[0] * ((k & 1) ? 1.0f : -1.0f) + r[1] * ((k & 2) ? 1.0f : -1.0f) +
                          r[2] * ((k & 4) ? 1.0f : -1.0f));
    job.corner = p + r[1] + r[2];
    job.r1 = r[1];
    job.r2 = r[2];
    job.columns = float(columns);
    job.rows = float(rows);
    job.cu = float(cell % uint32_t(columns)) / job.columns;
    job.cv = float(cell / uint32_t(columns)) / job.rows;
    job.lifetime = lifetime;
    job.lifetimeMin = lifetimeMin;
    job.normal = n.NormalizedSafe();

    Array<Engine::Actor*> brushes;
    if (runtime)
        runtime->trace.QueryActorsInBox(queryBox, brushes, nullptr);

    Array<uint32_t> found;
    SpinLockGuard guard(&decalLock);
    PlaceOnMapBrush(*map, info, job, queryBox, 0, nullptr, found);
    for (Engine::Actor* actor : brushes) {
        if (!actor || !actor->HasKind(Engine::Actor::kKindBrush))
            continue;
        int32_t model = static_cast<Engine::Brush*>(actor)->mapBrush;
        if (model >= 0)
            PlaceOnMapBrush(*map, info, job, queryBox, model, actor, found);
    }
    if (runtime)
        PlaceOnStaticModels(runtime->trace, info, job, queryBox, found);
}
