// MapRenderer: the renderer's view of the loaded map. Which actors lie in
// which map leaf, which zone holds a point, the brushes that moved this frame,
// the transformed planes of moving brush models and the shared shadow draws
// of plain world materials. A member of the RenderState.
//
// The map loading code sizes and fills the leaf lists, zone slots, zone
// volumes, zone partition and brush-model table before the first query; with
// no map every query returns nothing. Queries read the map without locks, so
// the map must not change while they run (a brush calls WaitForPendingJob
// before it changes leaf data). Each leaf's actor list has its own spin lock.
// The frame renderer that draws the map, and consumes the moving-brush list,
// is not part of this class.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Locks/SpinLock.h"
#include "Core/Reflect/Object.h"
#include "Core/Text/String.h"
#include "Geom/Box.h"
#include "Geom/BoxTree.h"
#include "Geom/Matrix.h"
#include "Geom/Plane.h"

#include <cstdint>

class CommandBuffer;
class Job;
class RenderState;

namespace Engine {
class Actor;
class Brush;
class MapFile;
class MaterialCache;
class ParticleEffect;
class ZoneInfo;
} // namespace Engine

// The actors whose render bounds touch one leaf; at most once each.
struct LeafActorList {
    SpinLock lock = {};  // held for a whole add or remove
    Array<Engine::Actor*> actors;
};

// A node of the optional zone partition. Inner nodes send a point to the back
// child when normal . p + distance < 0; a negative child ends the walk.
struct ZoneBspNode {
    int32_t front;
    int32_t back;
    Geom::Vec3 normal;
    float distance;
    Engine::ZoneInfo* zone;  // non-null only at leaves
};

struct MovingBrush {
    Engine::Brush* brush;
    Geom::Box3 sweptBounds;
};

// A brush model as map loading prepares it for movement: its box records in
// brushModelBoxes, its bounds and planes in model space, and the range of
// the map's planes that receive the transformed planes.
struct BrushModelRecord {
    int32_t firstBox = 0;
    int32_t boxCount = 0;
    Geom::Box3 bounds;
    int32_t firstPlane = 0;
    int32_t planeCount = 0;
    Array<Geom::Plane3> modelPlanes;
};

// What a view sees: points outside its box, outside any plane (a point p is
// outside when n . p + d > 0) or farther from the eye than the maximum
// distance (stored squared; 0: none) are not visible.
struct CullingVolume {
    Geom::Box3 box;
    Array<Geom::Plane3> planes;
    float maxDistanceSquared = 0;
    Geom::Vec3 eye = { 0, 0, 0 };

    // False only when the whole box is certainly out of view.
    bool BoxVisible(const Geom::Box3& b) const;
    // True only when the whole box is certainly inside; never for an empty box.
    bool BoxFullyInside(const Geom::Box3& b) const;
};

// A view for particle preparation: the world-to-camera matrix (rows,
// translation in row 3; camera x is the depth axis) and its culling volume.
struct RenderView {
    Geom::Mat4 worldToCamera;
    CullingVolume culling;
};

// Where a decal lands: a surface point and its normal (any length).
struct DecalHit {
    Geom::Vec3 position;
    Geom::Vec3 normal;
};

// An effect the frame prepares: billboard i is drawn only when bit (i mod
// 32) of the mask is set; billboard half extents grow by 1 + sizeBoost.
struct ParticleListEntry {
    Engine::ParticleEffect* effect;
    uint32_t particleMask;
    float sizeBoost;
};

// A request an actor queued for the frame renderer, which alone reads the
// list; the record is the frame renderer's own.
struct RenderRequest {
    Engine::Actor* actor;
    void* record;
};

class MapRenderer {
public:
    MapRenderer(RenderState* owner, Engine::MaterialCache* materialCache);
    ~MapRenderer();
    MapRenderer(const MapRenderer&) = delete;
    MapRenderer& operator=(const MapRenderer&) = delete;

    // The zone holding the point: the first zone volume that contains it,
    // else the zone partition, else the zone of the map leaf. Null without a
    // map or zone.
    Engine::ZoneInfo* FindZoneAt(const Geom::Vec3& p) const;
    // Null without a map or for an index outside [0, zone count).
    Engine::ZoneInfo* GetZone(int32_t zoneIndex) const;
    // Puts the zone actor into the slot of the leaf under its origin. False
    // for a null zone, no map, no leaf or a leaf without a valid zone.
    bool AssignZone(Engine::ZoneInfo* zone);
    // Every leaf whose box overlaps the box (closed intervals), ascending and
    // unique. Boxes of 2^24 cubic units or more scan the leaf array; smaller
    // ones walk the BSP.
    void FindLeavesInBox(const Geom::Box3& box, Array<int32_t>& out) const;
    // Add appends without checks (indices come from FindLeavesInBox); Remove
    // checks the range and returns whether the actor was listed.
    void AddActorToLeaf(Engine::Actor* actor, int32_t leaf);
    bool RemoveActorFromLeaf(Engine::Actor* actor, int32_t leaf);
    // From the brush's physics step; no lock.
    void AddMovingBrush(const Geom::Box3& sweptBounds, Engine::Brush* brush);
    // Moves a brush model's planes and boxes into world space by m. An index
    // outside the brush-model table does nothing.
    void TransformBrushModel(const Geom::Mat4& m, int32_t brushModel);
    // Fills the map's draw and shadow tables: plain opaque world materials
    // with the default shadow material share the first one's shadow draw.
    void BuildShadowMaterialRemap();
    // True when the stamp is older than the current frame (with wrap-around)
    // and tick optimisations are on.
    bool IsTickSkippable(uint32_t stamp) const;
    CommandBuffer* GetCommandBuffer() const;
    // The frame renderer's draw record of a map polygon; null for a polygon
    // without one or an index outside the table.
    void* GetPolyRenderRecord(int32_t poly) const;
    // Appends {actor, record} to the request list.
    void QueueRequest(void* record, Engine::Actor* actor);
    void WaitForPendingJob();
    // Runs every listed effect's pending simulation step and writes its
    // quad vertices for the view (engine/actors/MapRendererParticles.cpp,
    // beside the particle effects it reads).
    void PrepareParticles(const RenderView& view);
    // The editor's preview: the list becomes the one effect, all particles
    // drawn, no boost, and is prepared for the view.
    void PrepareParticleEffect(Engine::ParticleEffect* effect, const RenderView& view);
    // Clips the map, brush and static model triangles facing the hit to a
    // box around it and stores the pieces as decals of the map information
    // (Decals.cpp). A negative lifetime makes the pieces permanent.
    void PlaceDecal(const String& material, const DecalHit& hit, float size, float angle, float lifetime,
                    float lifetimeMin);

    Engine::MaterialCache* materialCache;
    Engine::MapFile* map = nullptr;
    RenderState* owner;
    Array<LeafActorList> leafActors;  // one per map leaf
    Array<ObjectPtr<Engine::ZoneInfo>> zones;  // one strong reference per map zone
    Geom::AabbTree<Engine::Brush*> zoneVolumes;
    Array<MovingBrush> movingBrushes;
    Array<ZoneBspNode> zoneBsp;
    uint32_t frameNumber = 0;
    Array<BrushModelRecord> brushModels;
    Array<Geom::Box3> brushModelBoxes;
    // Per map material: the material each draws with, and the one whose
    // shadow draw it shares.
    Array<uint16_t> drawMaterialRemap;
    Array<uint16_t> shadowMaterialRemap;
    Job* pendingJob = nullptr;  // set by the frame renderer
    String dynamicLightMaterial;
    String dynamicLightOmniMaterial;
    String dynamicLightInstancedMaterial;
    Array<ParticleListEntry> particleList;
    SpinLock decalLock = {};  // guards the map information's decal data
    Array<RenderRequest> requests;  // read and emptied by the frame renderer
    // Per map polygon, the frame renderer's draw record (its lightmap page
    // and batch), null where it has none; sized and filled by the frame
    // renderer. Models cut from a polygon carry its record.
    Array<void*> polyRenderRecords;
};
