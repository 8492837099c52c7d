// Glass shattering of brush actors: every compiled polygon of the brush is
// fanned from the impact point to its outline, each fan triangle is cut
// along its longest edge at a random place until its edges are short
// enough (shorter near the impact), and one shard actor is spawned per
// piece with an outward velocity; rigid-particle shards get three linked
// points so that they tumble. Every shard draws its own one-triangle model;
// the models of one call share one vertex and one index buffer. Runs on the
// main thread.
#include "engine/classes/EngineClasses.h"

#include "Core/Diag/Log.h"
#include "Core/Diag/Profile.h"
#include "Core/Reflect/Package.h"
#include "Geom/Ray.h"
#include "Render/CommandBuffer.h"
#include "Render/RenderDevice.h"
#include "Render/VertexLayout.h"
#include "engine/map/MapFile.h"
#include "engine/render/MapRenderer.h"
#include "engine/resources/ModelFile.h"
#include "engine/render/RenderState.h"
#include "engine/world/Runtime.h"
#include "engine/resources/ThreadRandom.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Engine {

using Geom::Vec2;
using Geom::Vec3;
using Geom::Vec4;

namespace {

// A script's tiny maximal edge would make the shard count grow with the
// square of size / edge: one call stops spawning here.
constexpr int32_t kMaxShards = 100000;
constexpr float kImpactTolerance = 0.001f;
constexpr float kMissedImpactWeight = 0.34f;
// Shard models are boxed a little loosely so that a corner on the box is
// never culled by rounding.
constexpr float kShardBoundsMargin = 1.0f / 1152.0f;
// Shared index buffers stay 16-bit up to this many vertices.
constexpr int32_t kMaxShortIndexVertices = 65536;

// The 14 floats of a shard corner; every attribute interpolates linearly.
struct GlassVertex {
    Vec3 position;
    Vec3 normal;
    Vec4 tangent;
    Vec2 uv;
    Vec2 lightmapUv;
};

GlassVertex Mix(const GlassVertex& a, const GlassVertex& b, float f)
{
    return { a.position + (b.position - a.position) * f, a.normal + (b.normal - a.normal) * f,
             a.tangent + (b.tangent - a.tangent) * f, a.uv + (b.uv - a.uv) * f,
             a.lightmapUv + (b.lightmapUv - a.lightmapUv) * f };
}

struct Shatter {
    Brush* brush = nullptr;
    const MapFile* map = nullptr;
    RenderState* renderState = nullptr;  // null: shards get no models
    ClassInfo* shardClass = nullptr;
    Vec3 impactVelocity = { 0, 0, 0 };
    float maxEdge = 0;
    int32_t poly = -1;  // the compiled polygon being broken
    int32_t lightmapIndex = -1;
    int32_t spawned = 0;
    bool warned = false;
    Array<ObjectPtr<Actor>>* shards = nullptr;
    // The shard models made so far, in spawning order; they receive the
    // shared buffers at the end of the call.
    Array<RefPtr<ModelFile>> modelFiles;
};

template<class T>
T AttributeAt(const Array<T>& table, uint32_t index)
{
    return index < uint32_t(table.Count()) ? table[int32_t(index)] : T{};
}

GlassVertex LoadVertex(const MapFile& map, const Actor& brush, uint32_t packed)
{
    MapPackedVertex pv = AttributeAt(map.packedVertices, packed);
    GlassVertex v;
    v.position = brush.LocalToWorld(AttributeAt(map.vertices, pv.position));
    v.normal = AttributeAt(map.normals, pv.normal);
    v.tangent = AttributeAt(map.tangents, pv.tangent);
    v.uv = AttributeAt(map.uvs, pv.uv);
    v.lightmapUv = AttributeAt(map.uvs, pv.lightmapUv);
    return v;
}

// The shard's one-triangle model file: positions relative to the centre,
// statically lit (the lightmap coordinates over the bone bytes) and
// transparent, one slot with the source polygon's material and flags.
void FillShardModelFile(ModelFile& file, const Shatter& s, const GlassVertex (&v)[3], const Vec3& c)
{
    const MapPoly& poly = s.map->polys[s.poly];
    file.flags = kModelStaticLit | kModelTransparent;
    file.bounds = Geom::Box3::Empty();
    for (int32_t k = 0; k < 3; k++) {
        ModelVertex out = {};
        out.position = v[k].position - c;
        out.uv = v[k].uv;
        std::memset(out.colour, 255, sizeof(out.colour));
        PackSnorm16x4(Vec4{ v[k].normal.x, v[k].normal.y, v[k].normal.z, 0.0f }, out.normal);
        PackSnorm16x4(v[k].tangent, out.tangent);
        static_assert(sizeof(out.weights) + sizeof(out.bones) == sizeof(Vec2), "lightmap uv over the bone bytes");
        std::memcpy(out.weights, &v[k].lightmapUv, sizeof(Vec2));
        file.vertices.Add(out);
        file.bounds.AddPoint(out.position);
    }
    file.bounds.Inflate(kShardBoundsMargin);
    ModelMaterialSlot slot;
    if (poly.material < s.map->materialNames.Count())
        slot.name = s.map->materialNames[poly.material];
    slot.surfaceFlags = poly.flags;
    file.materials.Add(slot);
    file.triangles.Add(ModelTriangle{ { 0, 1, 2 }, 0 });
    file.submeshes.Add(ModelSubmesh{ 0, 0, 1, -1 });
    file.submeshGroups.Add(ModelSubmeshGroup{ 0, 1 });
    file.levels.Add(ModelLevel{ { 0, 0 }, 1e37f });
    file.SetPath(String::StringFromCStr("*glass_shard"));
    if (s.renderState)
        file.lightmapBinder = s.renderState->models.lightmapBinder;
}

// A model actor beside the brush showing the shard's triangle, centred on
// the shard and carrying the source polygon's draw record.
Model* BuildTriangleMesh(Shatter& s, const GlassVertex (&v)[3], const Vec3& c)
{
    ProfileScope scope(1, "Brush::BuildTriangleMesh");
    Core::Object* object = ClassRegistry::CreateObjectOfClass(Model::StaticClass());
    if (!object)
        return nullptr;
    if (Core::Package* package = s.brush->GetPackage())
        package->AddChild(object);
    Model* model = static_cast<Model*>(object);
    RefPtr<ModelFile> file(new ModelFile());
    {
        ProfileScope fileScope(1, "Brush::BuildTriangleMesh [modelFile]");
        FillShardModelFile(*file, s, v, c);
    }
    model->model = file;
    s.modelFiles.Add(file);
    model->origin = c;
    model->renderInfo->localBox = file->bounds;
    model->polyRenderRecord = s.renderState ? s.renderState->mapRenderer.GetPolyRenderRecord(s.poly) : nullptr;
    model->UpdateRenderTransform();
    return model;
}

void SpawnShard(Shatter& s, const GlassVertex (&v)[3], const Vec3& impact, const Vec3& c)
{
    ObjectPtr<Core::Object> object(ClassRegistry::CreateObjectOfClass(s.shardClass));
    if (!object)
        return;
    if (!(object->reserved16 & Actor::kKindActor)) {
        object->Destroy();
        return;
    }
    if (Core::Package* package = s.brush->GetPackage())
        package->AddChild(object.Get());
    Actor* actor = static_cast<Actor*>(object.Get());
    actor->origin = c;
    float d = (impact - c).Length();
    float e = std::min(1.0f, std::max(0.1f, (1.0f - d * d) * 0.5f));
    actor->velocity = ((c - impact) * 10.0f + s.impactVelocity) * e;
    if (actor->HasKind(Actor::kKindPhysActor)) {
        PhysActor* phys = static_cast<PhysActor*>(actor);
        phys->movement->origin = phys->movement->prevOrigin = c;
        if (phys->collision->shape == PhysActor::CS_RIGID_PARTICLE) {
            phys->rigid->points.Resize(3);
            phys->rigid->links.Resize(3);
            for (int32_t k = 0; k < 3; k++) {
                PhysActor::RigidPoint& p = phys->rigid->points[k];
                p.prev = p.prevValid = p.pos = p.renderPos = (v[k].position + c) * 0.5f;
            }
            for (int32_t k = 0; k < 3; k++) {
                PhysActor::RigidLink& link = phys->rigid->links[k];
                link.points[0] = k;
                link.points[1] = (k + 1) % 3;
                link.length = (phys->rigid->points[link.points[1]].pos - phys->rigid->points[k].pos).Length();
            }
            phys->rigid->velocityLatch = { 0, 0, 0 };
        }
    }
    actor->DispatchLoaded(false);
    actor->renderInfo->lightmapIndex = s.lightmapIndex;
    actor->renderInfo->lightmapOffset = { 0, 0, 1, 1 };
    if (s.renderState) {
        actor->renderInfo->model = BuildTriangleMesh(s, v, c);
        actor->CopyRenderSettingsToModel();
    }
    if (s.shards)
        s.shards->Add(ObjectPtr<Actor>(actor));
    s.spawned++;
}

// Cuts the triangle along its longest edge above the limit until none is
// left, then spawns the piece.
void EmitGlassTri(Shatter& s, const GlassVertex& v0, const GlassVertex& v1, const GlassVertex& v2,
                  const Vec3& impact)
{
    ProfileScope scope(1, "Brush::EmitGlassTri");
    if (s.spawned >= kMaxShards) {
        if (!s.warned)
            Log::PrintLevel(Log::LevelWarning, "ShatterGlass: stopped after %d shards", kMaxShards);
        s.warned = true;
        return;
    }
    const GlassVertex* corner[3] = { &v0, &v1, &v2 };
    Vec3 c = (v0.position + v1.position + v2.position) * (1.0f / 3.0f);
    float limit = s.maxEdge * std::min(1.0f, std::max(0.1f, 3.0f * (impact - c).Length()));
    int32_t cut = -1;
    float longest = limit;
    for (int32_t i = 0; i < 3; i++) {
        float length = (corner[(i + 1) % 3]->position - corner[i]->position).Length();
        if (length > longest) {
            longest = length;
            cut = i;
        }
    }
    if (cut >= 0) {
        const GlassVertex& start = *corner[cut];
        const GlassVertex& end = *corner[(cut + 1) % 3];
        const GlassVertex& other = *corner[(cut + 2) % 3];
        float f = 0.25f + 0.5f * ThreadRandomFloat();
        GlassVertex middle = Mix(start, end, f);
        EmitGlassTri(s, middle, end, other, impact);
        EmitGlassTri(s, other, start, middle, impact);
        return;
    }
    const GlassVertex piece[3] = { v0, v1, v2 };
    SpawnShard(s, piece, impact, c);
}

struct EdgeKey {
    uint32_t lo, hi;
    bool operator==(const EdgeKey& o) const { return lo == o.lo && hi == o.hi; }
};

struct OutlineEdge {
    uint32_t from, to;
    int32_t uses;
};

// The polygon's edges used by one triangle only, in first-insertion order
// and direction.
void FindOutline(const MapFile& map, const MapPoly& poly, Array<OutlineEdge>& outline)
{
    for (uint32_t t = 0; t < poly.triangleCount; t++) {
        const MapTriangle& tri = map.triangles[int32_t(poly.firstTriangle + t)];
        const uint32_t refs[3] = { tri.a, tri.b, tri.c };
        for (int32_t i = 0; i < 3; i++) {
            uint32_t a = refs[i];
            uint32_t b = refs[(i + 1) % 3];
            bool found = false;
            for (OutlineEdge& e : outline) {
                if ((e.from == a && e.to == b) || (e.from == b && e.to == a)) {
                    e.uses++;
                    found = true;
                    break;
                }
            }
            if (!found)
                outline.Add({ a, b, 1 });
        }
    }
    int32_t kept = 0;
    for (int32_t i = 0; i < outline.Count(); i++)
        if (outline[i].uses == 1)
            outline[kept++] = outline[i];
    outline.Resize(kept);
}

void FracturePolygon(Shatter& s, const MapFile& map, int32_t polyIndex, const Vec3& impact)
{
    const MapPoly& poly = map.polys[polyIndex];
    if (poly.triangleCount == 0 || poly.firstTriangle + poly.triangleCount > uint32_t(map.triangles.Count()))
        return;
    Array<OutlineEdge> outline;
    FindOutline(map, poly, outline);

    // The triangle the impact ray crosses, else the one nearest the impact.
    Geom::Ray3 ray = { impact, s.impactVelocity };
    int32_t hitTriangle = -1;
    float u = kMissedImpactWeight;
    float v = kMissedImpactWeight;
    float nearest = 0.0f;
    int32_t nearestTriangle = -1;
    for (uint32_t t = 0; t < poly.triangleCount; t++) {
        const MapTriangle& tri = map.triangles[int32_t(poly.firstTriangle + t)];
        Vec3 a = LoadVertex(map, *s.brush, tri.a).position;
        Vec3 b = LoadVertex(map, *s.brush, tri.b).position;
        Vec3 c = LoadVertex(map, *s.brush, tri.c).position;
        float hu = 0.0f;
        float hv = 0.0f;
        if (ray.IntersectTriangle(a, b, c, hu, hv, kImpactTolerance) != Geom::kHuge) {
            hitTriangle = int32_t(t);
            u = hu;
            v = hv;
            break;
        }
        float d = ((a + b + c) * (1.0f / 3.0f) - impact).LengthSquared();
        if (nearestTriangle < 0 || d < nearest) {
            nearest = d;
            nearestTriangle = int32_t(t);
        }
    }
    int32_t chosen = hitTriangle >= 0 ? hitTriangle : nearestTriangle;
    const MapTriangle& tri = map.triangles[int32_t(poly.firstTriangle) + chosen];
    GlassVertex a = LoadVertex(map, *s.brush, tri.a);
    GlassVertex b = LoadVertex(map, *s.brush, tri.b);
    GlassVertex c = LoadVertex(map, *s.brush, tri.c);
    // A + (B - A) u + (C - A) v over every attribute.
    GlassVertex centre;
    centre.position = a.position + (b.position - a.position) * u + (c.position - a.position) * v;
    centre.normal = a.normal + (b.normal - a.normal) * u + (c.normal - a.normal) * v;
    centre.tangent = a.tangent + (b.tangent - a.tangent) * u + (c.tangent - a.tangent) * v;
    centre.uv = a.uv + (b.uv - a.uv) * u + (c.uv - a.uv) * v;
    centre.lightmapUv = a.lightmapUv + (b.lightmapUv - a.lightmapUv) * u + (c.lightmapUv - a.lightmapUv) * v;

    s.poly = polyIndex;
    s.lightmapIndex = poly.lightmapPage;
    for (const OutlineEdge& e : outline)
        EmitGlassTri(s, LoadVertex(map, *s.brush, e.from), LoadVertex(map, *s.brush, e.to), centre,
                     centre.position);
}

template<class Index>
bool UploadSequentialIndices(RenderDevice* device, int32_t n)
{
    Array<Index> indices;
    indices.Resize(n);
    for (int32_t i = 0; i < n; i++)
        indices[i] = Index(i);
    return device->SetIndexBufferData(indices.data, 0, n);
}

// One vertex and one index buffer for every shard model of the call, each
// model drawing its own three indices from 3 i on. Without a device to draw
// on the models keep no buffers.
void ShareShardBuffers(Shatter& s)
{
    int32_t n = 3 * s.modelFiles.Count();
    CommandBuffer* commands = s.renderState ? s.renderState->mapRenderer.GetCommandBuffer() : nullptr;
    RenderDevice* device = commands ? commands->device : nullptr;
    if (n == 0 || !device)
        return;
    VertexLayout layout(int32_t(sizeof(ModelVertex)));
    s.modelFiles[0]->BuildVertexLayout(layout);
    bool wide = n > kMaxShortIndexVertices;
    RefPtr<RenderVertexBuffer> vertexBuffer = device->CreateVertexBuffer(n, kUsageStatic, layout);
    RefPtr<RenderIndexBuffer> indexBuffer = device->CreateIndexBuffer(n, kUsageStatic, wide);
    if (!vertexBuffer || !indexBuffer) {
        Log::PrintLevel(Log::LevelWarning, "ShatterGlass: no buffers for %d shard vertices", n);
        return;
    }
    device->BindVertexBuffer(vertexBuffer.Get());
    device->BindIndexBuffer(indexBuffer.Get());
    Array<ModelVertex> vertices;
    vertices.Reserve(n);
    for (const RefPtr<ModelFile>& file : s.modelFiles)
        for (const ModelVertex& v : file->vertices)
            vertices.Add(v);
    device->SetVertexBufferData(vertices.data, 0, n);
    if (wide)
        UploadSequentialIndices<uint32_t>(device, n);
    else
        UploadSequentialIndices<uint16_t>(device, n);
    for (int32_t i = 0; i < s.modelFiles.Count(); i++)
        s.modelFiles[i]->CreateBuffers(device, vertexBuffer.Get(), indexBuffer.Get(), 3 * i,
                                       &s.renderState->materials);
    device->BindVertexBuffer(nullptr);
    device->BindIndexBuffer(nullptr);
}

} // namespace

int32_t Brush::ShatterGlass(ClassInfo* shardClass, const Vec3& impact, const Vec3& impactVelocity, float maxEdge,
                            Array<ObjectPtr<Actor>>* shards)
{
    ProfileScope scope(1, "Brush::ShatterGlass");
    Runtime* runtime = GetRuntime();
    // Every edge is longer than a limit of 0 or less: nothing could stop the
    // cutting.
    if (runtime == nullptr || shardClass == nullptr || !(maxEdge > 0.0f) || mapBrush < 0)
        return 0;
    const MapFile& map = runtime->map;
    // A stale index past the compiled brushes is ignored.
    if (mapBrush >= map.mapBrushes.Count())
        return 0;
    const MapBrush& record = map.mapBrushes[mapBrush];
    Shatter s;
    s.brush = this;
    s.map = &map;
    s.renderState = runtime->renderState.Get();
    s.shardClass = shardClass;
    s.impactVelocity = impactVelocity;
    s.maxEdge = maxEdge;
    s.shards = shards;
    for (uint32_t i = 0; i < record.polyCount; i++) {
        uint32_t poly = record.firstPoly + i;
        if (poly < uint32_t(map.polys.Count()))
            FracturePolygon(s, map, int32_t(poly), impact);
    }
    ShareShardBuffers(s);
    return s.spawned;
}

} // namespace Engine
