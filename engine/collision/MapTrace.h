// MapTrace: the collision world of a loaded map, one per world object.
// Every ray, sweep and overlap query of the engine goes through it. It traces
// four kinds of geometry: the world (map brush 0 of the compiled map), the
// brush actors (their own map brushes, placed by the actor's origin and
// angles), the static model instances and the actors' collision shapes
// (capsules, cylinders, rigid particles). Map and model trees are KdTree3
// trees over triangle indices; the static models and the actors sit in two
// AabbTrees traversed front to back.
//
// Threads: queries only read the trees and the map and may run on every job
// worker at once, each on its own kd-tree visit row (the worker index, 0
// outside the job system). RefitActor may run beside them: the actor tree's
// boxes are read and grown atomically (LoadTreeBox). Attaching a map, adding
// static models, building the actor tree and removing actors must not
// overlap queries.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Crypto/RandomGenerator.h"
#include "Geom/BoxTree.h"
#include "Geom/Frustum.h"
#include "Geom/Matrix.h"
#include "Geom/OrientedBox.h"
#include "Geom/Ray.h"
#include "Geom/Vector.h"
#include "engine/classes/EngineClasses.h"
#include "engine/map/MapFile.h"
#include "engine/render/RuntimeZones.h"

#include <cstdint>

namespace Engine {

struct Material;
struct ModelPart;

// Trace flags: the four low bits choose what is traced; the whole word also
// reaches the element tests of the kd-trees unchanged.
enum TraceFlags : int32_t {
    TRACE_WORLD = 0x1,                       // map brush 0, and static models for rays, sweeps, overlaps
    TRACE_STATIC_MODELS = 0x2,               // static models for lightmap samples
    TRACE_BRUSHES = 0x4,                     // brush actors through their map brushes
    TRACE_ACTORS = 0x8,                      // capsules, cylinders, rigid particles
    TRACE_NO_TOUCH_EVENTS = 0x20,
    TRACE_MATERIAL = 0x40,                   // fill material
    TRACE_HITBOXES = 0x100,                  // refine actor hits by the model's hitboxes
    TRACE_KEEP_SHAPE_HIT = 0x200,            // with hitboxes: keep the shape hit when no hitbox is hit
    TRACE_CYLINDER = 0x400,
    TRACE_WATER = 0x800,                     // fill waterFraction
    TRACE_UV = 0x1000,                       // fill uv
    TRACE_SKIP_MARKED = 0x8000000,
    TRACE_GROUND_ONLY_WALKABLE = 0x10000000,
    TRACE_STOP_ON_STEEP = 0x20000000,
    TRACE_NO_UNSTICK = 0x40000000,
};

// Surface flag bits the traces read.
enum : uint64_t {
    kSurfaceTwoSided = 0x8,
    kSurfaceLadder = 0x8000000,
    kSurfaceActorMarked = 0x2000000,         // reported for actors with kObjectFlagTraceMarked
};
// Element flag word bit of a climbable element (from the poly's ladder bit).
constexpr uint64_t ELEMENT_CLIMBABLE = 0x8000000;
// Object flag of actors whose ray hits report kSurfaceActorMarked.
constexpr uint32_t kObjectFlagTraceMarked = 0x100000;

// A ray or sweep: positions are origin + direction * t.
struct TraceRay {
    Geom::Vec3 origin;
    Geom::Vec3 direction;
};

// One per collision-tree element of the map (a compiled triangle): its
// poly's flag word and face normal.
struct MapTraceElementInfo {
    uint64_t flags;
    Geom::Vec3 normal;
};

// A compiled triangle's corner positions, copied when a map is attached.
struct MapTraceTriangle {
    Geom::Vec3 v[3];
};

// What the traces need of a static model's resource: its render tree over
// triangle indices (with its ray test bound), each triangle's corners in
// model space and its material's surface flags and material. The model
// loader provides it.
class TraceModel {
public:
    virtual ~TraceModel() = default;
    virtual MapKdTree* GetRenderTree() = 0;
    // The tree that sweeps and overlaps test; models without a separate
    // collision tree collide with their render triangles.
    virtual MapKdTree* GetCollisionTree() { return GetRenderTree(); }
    virtual void GetTriangle(uint32_t triangle, Geom::Vec3 corners[3]) const = 0;
    virtual uint64_t GetSurfaceFlags(uint32_t triangle) const = 0;
    virtual const Material* GetMaterial(uint32_t triangle) const = 0;
    // The lightmap data of a triangle's corners; false for models that are
    // not lightmapped, which lightmap samples then read as dark.
    struct LightmapCorner {
        Geom::Vec3 position;       // model space
        Geom::Vec2 lightmapUv;     // before the instance's scale and offset
        int16_t normal[4];         // signed 16-bit packed
        int16_t tangent[4];        // w: bitangent sign
    };
    virtual bool GetLightmapCorners(uint32_t, LightmapCorner[3]) const { return false; }
};

struct StaticModelInstance {
    Geom::Mat4 modelToWorld;   // rows, translation in row 3
    Geom::Mat4 worldToModel;   // its inverse
    float lightmapOffset[2];
    float lightmapScale[2];
    TraceModel* model;
    Actor* owner;              // the actor that placed it, or null
    int32_t lightmapPage;
    uint8_t traceable;         // rays and samples test it
    uint8_t collidable;        // sweeps and overlaps test it
};

// The tree's sphere volume (Geom's): engine callers name it without the prefix.
using Geom::QuerySphere;

// The hitbox trace of a model actor from `from` toward `to` (fractions of
// that segment): the fraction of the nearest hitbox hit below t, or kHuge,
// and the hit bone in part. Null: no actor has hitboxes.
using HitboxTrace = float (*)(Actor* actor, const Geom::Vec3& from, const Geom::Vec3& to, float t,
                              const ModelPart** part);

// An actor a slide move touched, held by a counted reference, with the
// rigid-particle index of the hit or -1. Each actor appears once.
struct TouchedActor {
    ObjectPtr<Actor> actor;
    int32_t value = -1;
};

// The distance along the ray to the triangle (either face) in units of the
// direction's length; kHuge when it misses or the hit lies behind the origin.
float RayTriangleDistance(const Geom::Vec3 corners[3], const Geom::Vec3& origin, const Geom::Vec3& direction);

// Clips v against the plane of normal n, a little more than flush
// (overbounce 1.001). Against floors and ceilings (|n.z| > threshold) only
// the vertical component changes. The result is never longer than v was.
void ClipVelocity(Geom::Vec3& v, const Geom::Vec3& n, float threshold);

class MapTrace {
public:
    MapTrace();
    MapTrace(const MapTrace&) = delete;
    MapTrace& operator=(const MapTrace&) = delete;

    // Takes the map's brushes for tracing: sets map, fills elementInfo, the
    // triangle corners and the map's element-to-poly table, binds the
    // triangle ray test of every map brush tree, sizes their visit rows to
    // the job workers and clears lightingDisabled. Static models and actors are added by the caller.
    void AttachMap(MapFile* mapFile);
    // Appends an instance and its world box; RebuildStaticModelTree makes
    // the tree over all of them.
    int32_t AddStaticModel(const StaticModelInstance& instance, const Geom::Box3& worldBox);
    void RebuildStaticModelTree();
    // The actor tree over the given actors and world boxes; each physics
    // actor's collisionEntry becomes its leaf index.
    void BuildActorTree(const Array<Actor*>& actors, const Array<Geom::Box3>& boxes);

    // The nearest surface along the ray up to maxFraction among the world,
    // the static models and the actors, never leaveOut.
    Actor::TraceResult& Raycast(Actor::TraceResult& hit, const TraceRay& ray, float maxFraction, int32_t flags,
                                const Actor* leaveOut);

    struct RayContext;
    float TraceStaticModels(const TraceRay& ray, RayContext& context, float t);
    float TraceActors(const TraceRay& ray, RayContext& context, float t);
    float RayTestStaticModel(int32_t index, const TraceRay& ray, RayContext& context, float t);
    float RayTestActor(Actor* actor, const TraceRay& ray, RayContext& context, float t);
    float RayTestBrush(Actor* actor, const TraceRay& ray, RayContext& context, float t);
    float RayTestRigidParticles(PhysActor* actor, const TraceRay& ray, RayContext& context, float t,
                                uint64_t surface);
    static float ShapeRayTest(const PhysActor& actor, const TraceRay& ray, Geom::Vec3& normal);

    // How far the box (offsets from the moving position) travels along the
    // ray, up to maxFraction, before it touches the world, a static model or
    // an actor; backed off from the contact and pulled back until the end
    // position is free unless TRACE_NO_UNSTICK is set. Never the mover.
    Actor::TraceResult& SweepBox(Actor::TraceResult& hit, const Geom::Box3& box, const TraceRay& ray,
                                 float maxFraction, int32_t flags, Actor* mover);
    void SweepStaticModels(Actor::TraceResult& hit, const Geom::Box3& box, const TraceRay& ray, int32_t flags);
    // Fills touched with the candidate actors it tested (reused by the
    // unstick step's overlap tests).
    void SweepActors(Array<Actor*>& touched, Actor::TraceResult& hit, const Geom::Box3& box, const TraceRay& ray,
                     int32_t flags, Actor* mover);
    // Whether the box placed at position is inside anything; candidates
    // (may be null) replace the actor tree look-up.
    bool BoxOverlaps(const Array<Actor*>* candidates, const Geom::Box3& box, const Geom::Vec3& position,
                     int32_t flags, Actor* mover);
    bool BoxOverlaps(const Geom::Box3& box, const Geom::Vec3& position, int32_t flags, Actor* mover)
    {
        return BoxOverlaps(nullptr, box, position, flags, mover);
    }
    bool BoxOverlapsStaticModels(const Geom::Box3& box, const Geom::Vec3& position, int32_t flags);
    bool BoxOverlapsActors(const Array<Actor*>* candidates, const Geom::Box3& box, const Geom::Vec3& position,
                           int32_t flags, Actor* mover);
    // One brush actor's map brush against the placed box, whatever its layers.
    bool BoxOverlapsBrush(const Geom::Box3& box, const Geom::Vec3& position, Actor* brush);

    // The actors whose tree boxes touch the volume, without null entries
    // (removed actors) and leaveOut; entries are removed by moving the last
    // one into their slot, so the order is the tree's only until the first
    // removal. Return the count.
    int32_t QueryActorsInBox(const Geom::Box3& box, Array<Actor*>& actors, const Actor* leaveOut);
    // The actor tree's items whose boxes touch the box, nulls included.
    void QueryActorTreeBox(const Geom::Box3& box, Array<Actor*>& actors) const;
    int32_t QueryActorsInFrustum(const Geom::Frustum& frustum, Array<Actor*>& actors, const Actor* leaveOut);
    // As above, then appends the physics-actor owners of the static model
    // instances in the sphere (never compared with leaveOut; may repeat).
    int32_t QueryActorsInSphere(const QuerySphere& sphere, Array<Actor*>& actors, const Actor* leaveOut);
    // Indices of the static model instances whose boxes touch the box.
    void QueryStaticModelsInBox(const Geom::Box3& box, Array<int32_t>& indices);
    // Takes the actor at the leaf out of every query; its node keeps its box
    // until the tree is rebuilt. Leaves outside the tree do nothing.
    void RemoveActor(int32_t leaf);
    // Grows the leaf's box and its ancestors' to hold the new box, stopping
    // at the first node that already holds it.
    void RefitActor(int32_t leaf, const Geom::Box3& box);

    // The baked light arriving along a ray (callers use a unit direction,
    // maxFraction 4096 and flags 7): the dominant direction and colour and
    // the ambient colour of the surface hit, blended with the surface
    // behind the origin. Zeros while lighting is disabled.
    LightmapRaycastData& RaycastLightmap(LightmapRaycastData& out, const TraceRay& ray, float maxFraction,
                                         int32_t flags);
    // One lightmap sample of the nearest surface hit by elements passing the
    // mask; distance becomes the hit distance (maxFraction when nothing).
    LightmapRaycastData& SampleLightmap(LightmapRaycastData& out, const TraceRay& ray, float maxFraction,
                                        int32_t flags, float& distance, int32_t mask);
    LightmapRaycastData& SampleLightmapTriangle(LightmapRaycastData& out, const TraceRay& ray, int32_t triangle);
    LightmapRaycastData& SampleLightmapStaticModel(LightmapRaycastData& out, const TraceRay& ray, int32_t instance,
                                                   uint32_t triangle);
    // Up to count random points inside the closed volume of a brush actor's
    // map brush or of an actor's static model instance; fewer when the
    // volume is open (10000 attempts at most). Each thread's sequence
    // starts from the same fixed state, so runs repeat.
    void SampleManifold(Array<Geom::Vec3>& points, Actor* actor, int32_t count);
    bool SamplePointInBrush(RandomGenerator& random, Actor* actor, Geom::Vec3& point);
    bool SamplePointInStaticModel(RandomGenerator& random, int32_t instance, const Geom::Box3& bounds,
                                  Geom::Vec3& point);

    // Slide moves: the box moves from the ray's origin along its direction
    // for distance x |direction|, sliding along what it hits (at most four
    // sweeps and four planes), and the velocity is clipped against the same
    // planes. climb (may be null) receives a climbable element's vector.
    // Move also raises Bump/BumpInto for every actor touched (deferred to the
    // main thread) unless TRACE_NO_TOUCH_EVENTS is set; touched (may be
    // null) receives the touched actors.
    Geom::Vec3& Move(Geom::Vec3& out, const Geom::Box3& box, const TraceRay& start, Geom::Vec3& velocity,
                     float distance, int32_t flags, Actor* mover, Geom::Vec3* climb, Array<TouchedActor>* touched);
    Geom::Vec3& SlideMove(Geom::Vec3& out, Array<TouchedActor>& touched, const Geom::Box3& box,
                          const TraceRay& start, Geom::Vec3& velocity, float distance, int32_t flags, Actor* mover,
                          Geom::Vec3* climb);
    // Wakes every touched physics actor and posts its Bump (and the mover's
    // BumpInto) to the main thread; mover may be null.
    static void PostTouchEvents(PhysActor* mover, const Array<TouchedActor>& touched);
    // An element's flag word, 0 for a negative or unknown element.
    uint64_t ElementFlags(int32_t element) const;

    Array<MapTraceElementInfo> elementInfo;
    Array<MapTraceTriangle> triangleCorners;  // per compiled triangle, for the map trees' ray test
    uint8_t lightingDisabled = 1;   // the lightmap raycast answers zeros while set
    MapFile* map = nullptr;         // not owned
    Geom::AabbTree<Actor*> actorTree;
    Geom::AabbTree<int32_t> staticModelTree;
    Array<StaticModelInstance> staticModels;
    Array<Geom::Box3> staticModelBoxes;
    // The zone lookup the water search uses (the world object's).
    const RuntimeZones* zones = nullptr;
    HitboxTrace hitboxTrace = nullptr;
};

// A node box of a tree that RefitActor may be growing: physics steps on
// several job threads grow the actor tree's boxes while others query it, so
// every coordinate is read as a relaxed atomic (each one is seen before or
// after a growth, never torn) and grown with an atomic minimum or maximum.
inline Geom::Box3 LoadTreeBox(const Geom::Box3& box)
{
    Geom::Box3 copy;
    copy.minv = LoadLive(box.minv);
    copy.maxv = LoadLive(box.maxv);
    return copy;
}

// The traversal context the leaf tests share.
struct MapTrace::RayContext {
    const Actor* leaveOut;
    int32_t flags;
    int32_t row;                  // kd-tree visit row: the job worker index
    Actor::TraceResult* hit;
    int32_t staticModel;          // instance and model triangle of a static model hit
    uint32_t staticTriangle;
};

// The ray test of compiled-map tree elements: the distance along the ray to
// the triangle the element names (both faces), or kHuge.
float CompiledTriangleRayTest(const MapFile* map, const uint32_t* element, const Geom::Vec3& origin,
                              const Geom::Vec3& direction);

// Boxes against one triangle (both faces): overlap, and the t of first
// contact of the box moving by velocity * t (0 when it starts inside), or
// kHuge when there is none below best; normal faces the box. Boxes are given
// by centre and half extents; oriented boxes are placed at position.
bool BoxTriangleOverlap(const Geom::Vec3 corners[3], const Geom::Vec3& centre, const Geom::Vec3& half);
float BoxTriangleSweep(const Geom::Vec3 corners[3], const Geom::Vec3& centre, const Geom::Vec3& half,
                       const Geom::Vec3& velocity, float best, Geom::Vec3* normal);
bool ShapeTriangleOverlap(const Geom::Vec3 corners[3], const Geom::OrientedBox& shape, const Geom::Vec3& position);
float ShapeTriangleSweep(const Geom::Vec3 corners[3], const Geom::OrientedBox& shape, const Geom::Vec3& origin,
                         const Geom::Vec3& direction, float best, Geom::Vec3* normal);
// Binds the four box tests of a map tree (elements are compiled triangle
// indices into the trace's corners) or a model tree (model triangles).
void BindMapTreeBoxTests(MapTrace* trace, MapKdTree* tree);
void BindModelTreeBoxTests(TraceModel* model, MapKdTree* tree);

bool IsPhysActor(const Actor* actor);
// A poly's material, or null when its index is out of range.
const Material* PolyMaterial(const MapFile& map, const MapPoly& poly);

// The calling thread's kd-tree visit row.
int32_t TraceWorkerRow();
// The static model instance whose trees the calling thread is testing, or -1.
int32_t GetCurrentStaticModel();
void SetCurrentStaticModel(int32_t index);

// Line of sight from an eye to actors of given classes.
namespace Trace {
// The nearest actor whose team mask shares a bit with mask, whose class is
// or derives from one of the classes, which lies in the view cone (field of
// view in degrees, reaching |view| along view) and which a ray from the eye
// reaches first; null when none. The aim point is the actor's origin raised
// by a random fraction in [-0.8, 0.8) of its collision height.
Actor* CanSee(MapTrace& world, const Array<Name>& classes, uint32_t mask, const Geom::Vec3& eye,
              const Geom::Vec3& view, float fieldOfView, const Actor* leaveOut);
Actor* CanSeeClass(MapTrace& world, Name actorClass, uint32_t mask, const Geom::Vec3& eye, const Geom::Vec3& view,
                   float fieldOfView, const Actor* leaveOut);
// The first of the given candidates (in their order) that passes the mask,
// lies in the same view cone and is met first by the ray to its aim point;
// null when none. CanSeeActor tests one candidate.
Actor* CanSee(MapTrace& world, Actor* const* candidates, int32_t count, uint32_t mask, const Geom::Vec3& eye,
              const Geom::Vec3& view, float fieldOfView, const Actor* leaveOut);
Actor* CanSeeActor(MapTrace& world, Actor* candidate, uint32_t mask, const Geom::Vec3& eye, const Geom::Vec3& view,
                   float fieldOfView, const Actor* leaveOut);
} // namespace Trace

} // namespace Engine
