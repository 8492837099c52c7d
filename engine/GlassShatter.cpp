// Glass shattering of brush actors: every compiled polygon of the brush is
// fanned from the impact point to its outline, each fan triangle is cut
// along its longest edge at a random place until its edges are short
// enough (shorter near the impact), and one shard actor is spawned per
// piece with an outward velocity; rigid-particle shards get three linked
// points so that they tumble. Runs on the main thread.
#include "engine/EngineClasses.h"

#include "Core/Diag/Log.h"
#include "Core/Diag/Profile.h"
#include "Core/Reflect/Package.h"
#include "Geom/Ray.h"
#include "engine/MapFile.h"
#include "engine/Runtime.h"
#include "engine/ThreadRandom.h"

#include <algorithm>
#include <cmath>

namespace Engine {

using Geom::Vec2;
using Geom::Vec3;
using Geom::Vec4;

namespace {

// A script's tiny maximal edge would make the shard count grow with the
// square of size / edge: one call stops spawning here.
constexpr int32_t kMaxShards = 100000;
constexpr float kImpactTolerance = 0.001f;
// Used for both u and v when the ray misses, which puts the fan centre close to the triangle's
// middle: 0.32 A + 0.34 B + 0.34 C.
constexpr float kMissedImpactWeight = 0.34f;

// The 14 floats of a shard corner; every attribute interpolates linearly.
struct GlassVertex {
    Vec3 position;
    Vec3 normal;
    Vec4 tangent;
    Vec2 uv;
    Vec2 lightmapUv;
};

// f = 0 gives a and f = 1 gives b. Normals and tangents are not brought back to unit length after
// mixing.
GlassVertex Mix(const GlassVertex& a, const GlassVertex& b, float f)
{
    return { a.position + (b.position - a.position) * f, a.normal + (b.normal - a.normal) * f,
             a.tangent + (b.tangent - a.tangent) * f, a.uv + (b.uv - a.uv) * f,
             a.lightmapUv + (b.lightmapUv - a.lightmapUv) * f };
}

// State of one ShatterGlass call, shared by the whole recursion. The spawned count and the warned
// flag run on across polygons, while lightmapIndex is replaced for each polygon. shards may be
// null when the caller wants no list.
struct Shatter {
    Brush* brush;
    ClassInfo* shardClass;
    Vec3 impactVelocity;
    float maxEdge;
    int32_t lightmapIndex;
    int32_t spawned;
    bool warned;
    Array<ObjectPtr<Actor>>* shards;
};

// An index outside the table gives a default value instead of reading past the end.
template<class T>
T AttributeAt(const Array<T>& table, uint32_t index)
{
    return index < uint32_t(table.Count()) ? table[int32_t(index)] : T{};
}

// Resolves two levels of indices: packed selects a record, whose own indices select the
// attributes. Only the position is moved to world space; normal and tangent stay as the map stores
// them.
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

void SpawnShard(Shatter& s, const GlassVertex (&v)[3], const Vec3& impact, const Vec3& c)
{
    ObjectPtr<Core::Object> object(ClassRegistry::CreateObjectOfClass(s.shardClass));
    if (!object)
        return;
    // The kind bit has to be tested before the cast to Actor below; an object of another class is
    // destroyed and not counted as spawned.
    if (!(object->reserved16 & Actor::kKindActor)) {
        object->Destroy();
        return;
    }
    if (Core::Package* package = s.brush->GetPackage())
        package->AddChild(object.Get());
    Actor* actor = static_cast<Actor*>(object.Get());
    actor->origin = c;
    float d = (impact - c).Length();
    // Falls with the distance from the impact: 0.5 at d = 0, 0.375 at d = 0.5, and 0.1 from about
    // d = 0.9 outwards.
    float e = std::min(1.0f, std::max(0.1f, (1.0f - d * d) * 0.5f));
    // A shard 0.5 from the impact gets an outward speed of 5 plus the impact velocity, both scaled
    // by 0.375: 1.875 outwards and three eighths of the impact velocity.
    actor->velocity = ((c - impact) * 10.0f + s.impactVelocity) * e;
    if (actor->HasKind(Actor::kKindPhysActor)) {
        PhysActor* phys = static_cast<PhysActor*>(actor);
        phys->movement->origin = phys->movement->prevOrigin = c;
        if (phys->collision->shape == PhysActor::CS_RIGID_PARTICLE) {
            phys->rigid->points.Resize(3);
            phys->rigid->links.Resize(3);
            for (int32_t k = 0; k < 3; k++) {
                PhysActor::RigidPoint& p = phys->rigid->points[k];
                // Each point lies halfway between a corner and the centroid, so the simulated
                // triangle has half the size of the piece. Current and previous positions are
                // equal, so their difference adds no starting motion.
                p.prev = p.prevValid = p.pos = p.renderPos = (v[k].position + c) * 0.5f;
            }
            // Joins the points in a ring, 0-1, 1-2 and 2-0. The lengths are measured between the
            // points set above, so this loop has to come second.
            for (int32_t k = 0; k < 3; k++) {
                PhysActor::RigidLink& link = phys->rigid->links[k];
                link.points[0] = k;
                link.points[1] = (k + 1) % 3;
                link.length = (phys->rigid->points[link.points[1]].pos - phys->rigid->points[k].pos).Length();
            }
            phys->rigid->velocityLatch = { 0, 0, 0 };
        }
    }
    // Runs after the origin, velocity and rigid points are set, so whatever reacts to loading
    // finds them in place.
    actor->DispatchLoaded(false);
    actor->renderInfo->lightmapIndex = s.lightmapIndex;
    actor->renderInfo->lightmapOffset = { 0, 0, 1, 1 };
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
    // Calls still pending in the recursion also end here once the cap is reached; the warned flag
    // keeps it to one message per ShatterGlass call.
    if (s.spawned >= kMaxShards) {
        if (!s.warned)
            Log::PrintLevel(Log::LevelWarning, "ShatterGlass: stopped after %d shards", kMaxShards);
        s.warned = true;
        return;
    }
    const GlassVertex* corner[3] = { &v0, &v1, &v2 };
    Vec3 c = (v0.position + v1.position + v2.position) * (1.0f / 3.0f);
    // The limit grows from a tenth of maxEdge at the impact to the full maxEdge a third of a unit
    // away. With maxEdge 0.5 and a centroid 0.1 away it is 0.5 * 0.3 = 0.15.
    float limit = s.maxEdge * std::min(1.0f, std::max(0.1f, 3.0f * (impact - c).Length()));
    int32_t cut = -1;
    // Starting from the limit means that only an edge strictly longer than it can set cut;
    // otherwise cut stays -1 and the triangle is spawned as it is.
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
        // A random value from 0 to 1 puts the cut between a quarter and three quarters of the
        // edge, so neither part keeps more than three quarters of its length.
        float f = 0.25f + 0.5f * ThreadRandomFloat();
        GlassVertex middle = Mix(start, end, f);
        // Both halves keep the winding of the original triangle. middle lives in this frame and is
        // passed by reference, which works because both calls finish before it goes.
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

// from and to are packed vertex indices, in the direction of the first triangle that used the
// edge.
struct OutlineEdge {
    uint32_t from, to;
    int32_t uses;
};

// The polygon's edges used by one triangle only, in first-insertion order
// and direction.
void FindOutline(const MapFile& map, const MapPoly& poly, Array<OutlineEdge>& outline)
{
    // Triangles (0,1,2) and (0,2,3) share the edge between 0 and 2, which reaches two uses and
    // drops out; 0-1, 1-2, 2-3 and 3-0 remain. Edges are matched by packed index, so two vertices
    // at the same position but with different indices do not join.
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
    // Compacts in place: kept never passes i, so no entry is overwritten before it has been read.
    int32_t kept = 0;
    for (int32_t i = 0; i < outline.Count(); i++)
        if (outline[i].uses == 1)
            outline[kept++] = outline[i];
    outline.Resize(kept);
}

void FracturePolygon(Shatter& s, const MapFile& map, int32_t polyIndex, const Vec3& impact)
{
    const MapPoly& poly = map.polys[polyIndex];
    // A polygon without triangles, or with a range past the triangle table, is skipped; the code
    // below needs at least one triangle to choose from.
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
        // kHuge is the result for a miss; any other value ends the search, so the first triangle
        // hit wins.
        if (ray.IntersectTriangle(a, b, c, hu, hv, kImpactTolerance) != Geom::kHuge) {
            hitTriangle = int32_t(t);
            u = hu;
            v = hv;
            break;
        }
        float d = ((a + b + c) * (1.0f / 3.0f) - impact).LengthSquared();
        // The first triangle tested is accepted whatever its distance, so a miss on all of them
        // still leaves a valid choice.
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

    // Set before the fan is emitted because SpawnShard copies it into each shard of this polygon.
    s.lightmapIndex = poly.lightmapPage;
    // One fan triangle per outline edge, closed by the centre. The centre, not the original
    // impact, is passed on, so edge limits and shard velocities are measured from a point within
    // each polygon.
    for (const OutlineEdge& e : outline)
        EmitGlassTri(s, LoadVertex(map, *s.brush, e.from), LoadVertex(map, *s.brush, e.to), centre,
                     centre.position);
}

} // namespace

// Returns the number of shards spawned over all polygons of the brush, or 0 when there is no
// runtime, shard class or compiled brush to work with. Shards are appended to the given list;
// existing entries stay.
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
    Shatter s = { this, shardClass, impactVelocity, maxEdge, -1, 0, false, shards };
    for (uint32_t i = 0; i < record.polyCount; i++) {
        uint32_t poly = record.firstPoly + i;
        // A polygon index past the table is skipped and the remaining ones are still fractured.
        if (poly < uint32_t(map.polys.Count()))
            FracturePolygon(s, map, int32_t(poly), impact);
    }
    return s.spawned;
}

} // namespace Engine
