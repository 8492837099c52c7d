// BspWorld: the compiled spatial structure of an editor map. A solid-leaf BSP
// tree over the map's structural polygons, the convex empty leafs at its
// bottom, the portals between neighbouring leafs, the directed vis portals
// with their visibility sets, and the zones with their zone portals.
//
// Every EdMap owns one (built with default settings); the map file stores it
// (Save, Load). The map compiler fills it in stages and the CSG stages build
// private ones as point-in-solid and polygon-splitting tools.
//
// Where members live: the record types, Clear, Save and Load (what the map
// model needs) are defined in editor/map/BspWorld.cpp; the stages, FindLeaf,
// CopyFrom and the cancel handling are defined by the map compiler in
// engineexport/bsp/.
//
// All indices are int32 into the arrays of the same world; -1 means none.
// Threads: one thread (the one running the build stage) writes the world;
// the only field written from another thread is cancelRequested, set by
// atomic exchange (RequestCancel) and read by the stages without a lock.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/BitArray.h"
#include "Core/Containers/HashSet.h"
#include "Geom/Box.h"
#include "Geom/Plane.h"
#include "Geom/PointGrid.h"
#include "Geom/Polygon.h"
#include "editor/ProgressCallback.h"

#include <atomic>
#include <cstdint>

class EdPoly;
class Stream;
struct VisFlowScratch;
struct VisFlowScheduler;

// BspSettings::flags bits.
enum BspFlags : uint32_t {
    // After the tree: time the build, log statistics and portalize.
    BSP_PORTALIZE = 0x1,
    // No log lines and no progress reports from the stages.
    BSP_QUIET = 0x2,
    // Inflate the world bounds by 16 on every side.
    BSP_EXPAND_BOUNDS = 0x4,
    // Portalization ends with the leaf volumes: no vis portals and no zones,
    // for callers that only walk leafs and portals (their per-leaf sets grow
    // with leafs times portals).
    BSP_LEAF_PORTALS_ONLY = 0x8,
};

struct BspSettings {
    uint32_t flags = 0;
    // At most this many polygons are tried as splitting planes per node.
    // [Limit: >= 1]
    int32_t maxSplitCandidates = 128;
    // Axis-aligned candidate planes are added at a node only when its
    // polygon count plus hint point count exceeds this.
    int32_t axisSplitMinCount = 512;
    // Plane score weights: splits and front/back imbalance cost, coplanar
    // polygons gain.
    float splitPenalty = 64.0f;
    float coplanarBonus = 8.0f;
    float unbalancedPenalty = 1.0f;
};

struct BspNode {
    // All zero for an unsplit root.
    Geom::Plane3 plane = { { 0, 0, 0 }, 0 };
    // The leaf when this is a leaf node, else -1.
    int32_t leaf = -1;
    // Positive side; every inner node has one.
    int32_t front = -1;
    // Negative side; -1 is solid space.
    int32_t back = -1;
    int32_t parent = -1;

    bool HasZeroNormal() const { return plane.n.x == 0 && plane.n.y == 0 && plane.n.z == 0; }
    bool IsLeafOrEmpty() const { return leaf >= 0 || HasZeroNormal(); }
};

// Calls visit(node, depth) for every node reachable from the root, depth
// counting the child links from it, in no particular order.
template<class Visit>
void ForEachBspNodeDepth(const Array<BspNode>& nodes, const Visit& visit)
{
    Array<int32_t> stack;
    if (nodes.Count() > 0) {
        stack.Add(0);
        stack.Add(0);
    }
    while (stack.Count() > 0) {
        int32_t depth = stack.Last();
        int32_t n = stack[stack.Count() - 2];
        stack.Resize(stack.Count() - 2);
        visit(nodes[n], depth);
        for (int32_t child : { nodes[n].front, nodes[n].back }) {
            if (child >= 0) {
                stack.Add(child);
                stack.Add(depth + 1);
            }
        }
    }
}

struct BspLeaf {
    // The portals bounding the leaf; once vis portals exist, position k
    // holds the portal of the leaf's k-th vis portal.
    Array<int32_t> portals;
    // One bit per position of portals: set when the leaf lies behind the
    // portal's plane.
    BitArray portalSides;
    // Ids of the world polygons reaching the leaf, without repeats.
    Array<int32_t> worldPolys;
    // The leaf node holding it; -1 once it was merged into another leaf.
    int32_t node = -1;
    int32_t zone = -1;
    Geom::Box3 bounds;
    // Corners of the convex leaf volume, each once, welded.
    Array<Geom::Vec3> volumePoints;
    // Faces of the leaf volume, facing out (the leaf lies behind each).
    Array<Geom::Plane3> volumePlanes;
    Array<Geom::Vec3> samplePoints;
    // The vis portals whose source is this leaf, and a working copy.
    Array<int32_t> visPortals;
    Array<int32_t> sortedVisPortals;
    // Leafs visible from this leaf, one bit per leaf.
    BitArray pvs;
    // World polygon ids gathered while polygons are pushed into leafs;
    // empty otherwise.
    HashSet<uint32_t> polySet;
    // Bit 0: merged into another leaf, removed by the next purge.
    int32_t flags = 0;

    // One stored leaf record; false at a short transfer.
    bool Save(Stream& stream) const;
    bool Load(Stream& stream, int32_t version);
};

struct BspPortal {
    // The two leafs it joins; -1 -1 for a portal a leaf merge cut away and
    // for the geometry records of zone portals.
    int32_t leafs[2] = { -1, -1 };
    // The opening. For a leaf-to-leaf portal the polygon's flags hold
    // leafs[1] and its userData leafs[0] as portalization found them; for a
    // zone portal's geometry record, the zone-portal polygon's id and flags.
    Geom::Polygon polygon;
    Geom::Box3 bounds;
    // -1, or the zone-portal polygon id (after portalization) and then the
    // ZonePortal index (after zoning).
    int32_t zonePortal = -1;
    uint64_t zonePortalFlags = 0;

    bool ConnectsLeaf(int32_t leaf) const { return leafs[0] == leaf || leafs[1] == leaf; }
};

struct VisPortal {
    int32_t portal = -1;
    int32_t sourceLeaf = -1;
    int32_t targetLeaf = -1;
    // Leafs visible through the portal from the source leaf.
    BitArray visible;
    // The source leaf's portalSides bit for the portal.
    uint8_t flipped = 0;
    int32_t mightSeeCount = 0;
    BitArray mightSee;
    // Accessed through std::atomic_ref by the visibility workers.
    int32_t done = 0;

    bool IsValid() const { return sourceLeaf >= 0 && targetLeaf >= 0; }
};

struct ZonePortal {
    // The BspPortal geometry record of the opening.
    int32_t portal = -1;
    // The zone it leads out of, and the one it leads into.
    int32_t zone = -1;
    int32_t otherZone = -1;
    uint8_t flags = 0;
    // 0 to 15, from bits 32 to 35 of the zone-portal polygon's flags.
    uint8_t damping = 0;
};

struct BspZone {
    // One bit per leaf, set for the zone's leafs.
    BitArray leafs;
    // The ZonePortal records leading out of the zone.
    Array<int32_t> zonePortals;
};

// Appends the planes separating a from b (a in front, b behind of each):
// through an edge of one polygon and a point of the other.
void MakeSeparators(const Geom::Polygon& a, const Geom::Polygon& b, Array<Geom::Plane3>& planes, bool clear);
// Clips by each plane in turn (keeping what lies behind) until fewer than 3
// points remain, then drops degenerate points.
void ClipByPlanes(Geom::Polygon& polygon, const Array<Geom::Plane3>& planes);

// Planes as (normal, d) keys: the vector hash, which folds -0 into +0, and
// exact float equality.
struct BspPlaneKey {
    static uint32_t Hash(const Geom::Vec4& key) { return key.Hash(); }
    static bool Equal(const Geom::Vec4& a, const Geom::Vec4& b) { return a == b; }
};

// The faces of one leaf's volume before welding: the planes that bound it
// and, face after face, the corners of their clipped polygons; and the
// leaf's side of each of its portals as far as the faces decide it.
struct BspLeafFaces {
    Array<Geom::Plane3> planes;
    Array<Geom::Vec3> points;
    BitArray portalSides;
    // Portals whose side stays undecided.
    int32_t unmatched = 0;
    // Deciding the sides would have logged: the sides are decided again,
    // with the messages, in leaf order.
    bool logs = false;
};

// Storage that one worker reuses from leaf to leaf while cutting leaf faces:
// the ancestors' planes, the face being clipped, and the points the leaf's
// cuts have stored for welding, in the order stored and sorted by x.
struct BspLeafCutScratch {
    struct XKey {
        float x;
        int32_t index;
    };
    Array<Geom::Plane3> planes;
    Geom::Polygon face;
    Array<Geom::Vec3> welded;
    Array<XKey> weldedByX;
};

class BspWorld {
public:
    // Every on-plane test, clip, snap and clean-up of the tree build.
    static constexpr float kEpsilon = 1.0f / 1152.0f;
    // The weld grid of tree splits.
    static constexpr float kWeldCellSize = 1.0f;
    static constexpr float kWeldRadius = 1.0f / 2304.0f;
    // How many places earlier in the visibility's processing order a vis
    // portal must come for its finished visible set to narrow another
    // portal's flow (its might-see set narrows it otherwise): a fixed number,
    // so the sets do not depend on the worker count. The smaller it is, the
    // more flows a finished set narrows and the fewer paths they follow;
    // well above the worker count, a path seldom has to be kept aside.
    static constexpr int32_t kFinishedSetLag = 64;
    // How many portals beyond its own a visibility path passes before its
    // opening stops narrowing: past it, every leaf of the path's set that
    // can be reached through openings in sight between the planes of its
    // last opening is visible. The sets may then hold a few leafs more than
    // the unbounded flow's; on the real levels the tests compare, none
    // fewer. The bound keeps the few flows of open levels whose paths
    // branch without end from taking minutes.
    static constexpr int32_t kFlowPathDepth = 20;

    // Map file versions that changed the stored form: the first with a
    // world at all, the first with zones, the first with 64-bit polygon user
    // values, the first with zone portal damping.
    static constexpr int32_t kVersionWorld = 65541;
    static constexpr int32_t kVersionZones = 65542;
    static constexpr int32_t kVersionWideUserValue = 65549;
    static constexpr int32_t kVersionDamping = 65550;

    explicit BspWorld(const BspSettings& settings = BspSettings());
    BspWorld(const BspWorld&) = delete;
    BspWorld& operator=(const BspWorld&) = delete;

    // ---- the map model's part (editor/map/BspWorld.cpp)
    // Empties the result: bounds, nodes, leafs, portals, vis portals, the
    // weld grid's points, splitCount and worldPolyCount. Settings, progress,
    // zone portals, zones, the plane set and the cancel flag stay.
    void Clear();
    // Writes the stored world section; false at the first failed write.
    bool Save(Stream& stream) const;
    // Reads a section written by a map of `version` into a cleared world.
    // False at a short read (the world is then partly filled). A section
    // whose indices do not fit its arrays is logged and dropped: the world
    // is cleared and the result is true, since the world can be rebuilt.
    bool Load(Stream& stream, int32_t version);
    void SetSettings(const BspSettings& newSettings) { settings = newSettings; }

    // ---- queries, copying and cancel (engineexport/bsp/BspWorldQuery.cpp)
    // Deep copy of every field, the progress delegate included.
    void CopyFrom(const BspWorld& other);
    // The leaf containing the point, or -1 in solid space or an empty tree.
    // zone, when given, receives the leaf's zone or -1.
    int32_t FindLeaf(const Geom::Vec3& point, int32_t* zone = nullptr) const;
    // Sets the cancel flag; returns its old value. Any thread.
    int32_t RequestCancel();
    bool IsCancelRequested() const { return cancelRequested.load() != 0; }
    // Clear, when a cancel was requested: a cancelled build leaves no half
    // result. The request is then served, so the flag drops back to 0.
    void ClearIfCancelled();
    // Drops an old request before a new build is queued. A build itself never
    // clears the flag: a cancel sent before it reaches the tree must stop it.
    void ResetCancel() { cancelRequested.store(0); }

    // ---- the tree build (engineexport/bsp/BspBuild.cpp)
    // Builds the tree of the polygons (convex; userData carries the source
    // polygon's flags, flags is overwritten with the input index). The
    // caller's lists are not changed.
    void Build(const Array<Geom::Polygon>& polygons, const Array<Geom::Vec3>& hintPoints);
    // The same nodes and leafs as Build of this one polygon without hint
    // points; its degenerate points are dropped in place.
    void BuildSingle(Geom::Polygon& polygon);
    // Builds the subtree of an existing node; consumes the polygon list.
    void BuildNode(Array<Geom::Polygon>& polygons, const Array<Geom::Vec3>& hintPoints, int32_t depth, int32_t node);
    // True when the plane set holds the plane, its negation or a near plane;
    // otherwise adds the plane and its negation and returns false.
    bool FindOrAddPlane(const Geom::Plane3& plane);
    void CountPlaneSides(const Array<Geom::Polygon>& polygons, const Array<Geom::Vec3>& points,
                         const Geom::Plane3& plane, int32_t& front, int32_t& back, int32_t& coplanar,
                         int32_t& splits) const;
    void LogTreeStats() const;

    // ---- editor polygons into leafs (engineexport/bsp/BspWorldPolys.cpp)
    // Fills every leaf's worldPolys with ids[i] of the visible polygons i
    // that reach it. [Limit: ids.Count() == polys.Count()]
    void AssignWorldPolys(const Array<EdPoly>& polys, const Array<int32_t>& ids);
    void PushPolyToLeafs(const Array<EdPoly>& list, int32_t node);
    // Cuts the polygons along the tree until every piece lies in one leaf;
    // true when any was cut. New points weld through grid when given.
    bool SplitPolys(Array<EdPoly>& polys, Geom::PointGrid* grid, float epsilon);
    bool SplitPolysInNode(Array<EdPoly>& polys, int32_t node, Geom::PointGrid* grid, float epsilon);

    // ---- portals and leaf volumes (engineexport/bsp/BspPortalize.cpp)
    // Finds the openings between neighbouring leafs, marks those lying in
    // zone-portal polygons of the input, builds the leaf volumes, the vis
    // portals and the zones. Stops between planes and leafs on cancel.
    void Portalize(const Array<Geom::Polygon>& inputPolys);
    // A quad on the plane covering the world bounds plus 100, clockwise
    // seen from the side the normal points to.
    void MakeBasePolygon(const Geom::Plane3& plane, Geom::Polygon& out) const;
    // Whether a welded portal polygon is a sliver that portalization drops:
    // fewer than three distinct corners, or narrower than 1/288 along its
    // longest extent (two planes meeting at an edge, not an opening).
    static bool IsSliverPortal(const Geom::Polygon& polygon);
    void BuildLeafVolumes();
    // The same, with a weld grid that already holds every portal point
    // passed through it in portal order.
    void BuildLeafVolumes(Geom::PointGrid& portalPoints);
    // The faces of one leaf cut from its ancestors' planes, and its portal
    // sides (reads the world only, so leafs may be cut in parallel).
    void CutLeafFaces(int32_t leaf, BspLeafFaces& out) const;
    void CutLeafFaces(int32_t leaf, BspLeafFaces& out, BspLeafCutScratch& scratch) const;
    // The leaf's side of each of its portals, decided by its faces; returns
    // the number left undecided. With log set the doubtful cases are logged,
    // otherwise *logs is set when they would have been.
    int32_t DecidePortalSides(int32_t leaf, const Array<Geom::Plane3>& faces, BitArray& sides, bool log,
                              bool* logs) const;
    // Volume, faces and portal sides of one leaf from its cut faces; returns
    // the number of its portals whose side could not be decided.
    int32_t BuildLeafVolume(int32_t leaf, const BspLeafFaces& cut, Geom::PointGrid& grid);

    // ---- zones (engineexport/bsp/BspZones.cpp)
    // Numbers the zones that zone portals and tiny openings separate and
    // builds the directed zone portals with their geometry records.
    void BuildZones();

    // ---- fewer vis leafs (engineexport/bsp/BspReduce.cpp)
    // Merges neighbouring leafs of one zone, cheapest growth of the merged
    // box first, until the leaf count is factor (clamped to [0, 1]) of what
    // it was, then purges.
    void ReduceVisLeafs(float factor);
    // Merges leaf drop into leaf keep; drop is removed by the next Purge.
    void MergeLeafs(int32_t keep, int32_t drop);
    // Removes merged leafs, cut vis portals and the portals nothing uses any
    // more, renumbers every index and regroups the vis portals by leaf.
    void Purge();

    // ---- vis portals and visibility (engineexport/bsp/BspVis.cpp)
    // Two directed vis portals per portal, each leaf's consecutive.
    void BuildVisPortals();
    // Might-see sets, their counts and visPortalOrder.
    void PortalFlow();
    // Visible sets and leaf sets: full clips through the separating planes
    // (or traces sample points when sampled); otherwise the might-see sets
    // (all leafs when allVisible) are taken as visible.
    void ComputeVisibility(bool full, bool sampled, bool allVisible);
    // Leaf sets from the visible sets, made symmetric.
    void BuildLeafPvs();

    ProgressCallback progress;
    Array<BspNode> nodes;
    Array<BspLeaf> leafs;
    Array<BspPortal> portals;
    Array<VisPortal> visPortals;
    Array<ZonePortal> zonePortals;
    Array<BspZone> zones;
    Geom::Box3 bounds;
    Array<int32_t> visPortalOrder;
    BspSettings settings;
    Geom::PointGrid pointGrid;
    // Polygons cut while building the tree.
    int32_t splitCount = 0;
    // World polygons offered to the leaf assignment, hidden ones included.
    int32_t worldPolyCount = 0;
    // Every distinct plane of the tree build, each with its negation.
    HashSet<Geom::Vec4, BspPlaneKey> planeSet;
    std::atomic<int32_t> cancelRequested;

private:
    // The visibility flow of the vis portal scratch.flow, and its sampled
    // counterpart. rank[v] is vis portal v's position in the processing
    // order. scratch holds the flow's paths: StartVisibilityFlow puts the
    // first ones in it, and VisibilityFlow follows them. VisibilityFlow
    // answers false, leaving the vis portal unfinished, when only paths kept
    // aside for finished sets not ready yet are left: the flow is parked and
    // goes on in a later call; a flow that must wait runs parked flows of
    // the scheduler meanwhile.
    void StartVisibilityFlow(int32_t index, VisFlowScratch& scratch);
    bool VisibilityFlow(const Array<int32_t>& rank, VisFlowScratch& scratch, VisFlowScheduler& scheduler);
    // One worker's share of the visibility: it resumes parked flows that
    // can go on, else starts the next vis portal of the order, until every
    // flow has finished.
    void VisibilityWorker(VisFlowScheduler& scheduler);
    // Waits until through is done, meanwhile running parked flows that come
    // before rank in the order; false when the build was cancelled first.
    bool HelpUntilDone(VisFlowScheduler& scheduler, VisPortal& through, int32_t rank);
    void SampledFlow(int32_t index);
    // Whether every stored index fits the array it indexes and the tree
    // below node 0 has no cycle; reason names the first that does not.
    bool CheckIndices(const char*& reason, int32_t& at) const;
};
