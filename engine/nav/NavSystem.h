// The navigation system of the world object: queries on the compiled map's
// navigation meshes (one per agent hull) for the navigation agents and the
// scripts: the triangle under a point, a route between two points (an A*
// search over the triangles, a funnel over the crossed edges and a pass that
// drops needless corners), how far a straight walk stays on the mesh, and a
// random reachable point. It also owns the table of steering rotations that
// agents turn their heading by to probe side directions, and the switch that
// blocks or frees a brush's navigation polys (a door, a moving platform).
//
// Mesh triangles wind clockwise seen from above (z up): walking out of a
// triangle across edge k, the edge's start vertex lies on the left. Hull
// indices outside 0 .. HullCount() - 1 make every query fail.
//
// Threads: AttachMap, SetBrushBlocked and the posted cache tasks run on the
// main thread. FindRoute and the other queries may run on job threads, many
// at once: they read the meshes and the route cache and write only the
// pending cache, under its spin lock. Pending entries become visible to
// lookups through one main-thread task per mesh, run between frames when no
// search runs; SetBrushBlocked empties both caches the same way.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/Delegate.h"
#include "Core/Containers/HashMap.h"
#include "Core/Locks/SpinLock.h"
#include "Geom/Box.h"
#include "Geom/BoxTree.h"
#include "Geom/Matrix.h"
#include "Geom/Ray.h"
#include "Geom/Vector.h"

#include <cstdint>

namespace Engine {

class MapFile;
struct MapNavMesh;
struct NavPath;

struct NavSteeringRotation {
    Geom::Mat3 rotation;   // about the vertical axis
    float angle;           // degrees
};

// Step flags of a route point (its w) and of a corridor portal.
constexpr uint32_t kNavStepEdge = 0;
constexpr uint32_t kNavStepLink = 0x80;
constexpr uint32_t kNavStepJump = 0x81;

// The search graph node of one triangle. Its flag word is the mesh's
// polyState entry (bit 0: disabled).
struct NavRouteNode {
    Geom::Vec3 centre;     // the triangle's centroid
    float cost[3];         // crossing edge k: the distance between the centres
    int32_t neighbour[3];  // across edge k, -1 at the border
    int32_t firstLink;     // the node's links in the mesh's link array
    int32_t linkCount;
};

// The run-time arrays of one mesh, built by AttachMap.
struct NavMeshRuntime {
    bool valid = false;                  // false: the mesh's indices were damaged
    Array<NavRouteNode> nodes;           // one per triangle
    Array<Geom::Box3> triangleBoxes;
    Array<float> triangleAreas;
    Array<float> areaCdf;                // cumulative area fractions, the last 1
    Array<int32_t> islands;              // equal numbers: mutually reachable
    Geom::AabbTree<int32_t> triangleTree;
    // Route cache: key (goal node << 32) | node, value the next node on a
    // known route. Searches read only routeCache.
    HashMap<uint64_t, int32_t> routeCache;
    HashMap<uint64_t, int32_t> pendingRouteCache;  // guarded by routeCacheLock
    SpinLock routeCacheLock;
    int32_t moveQueued = 0;              // atomic: a move task is posted
};

// One step of a route corridor.
struct NavRoutePortal {
    Geom::Vec3 first;
    Geom::Vec3 second;
    int32_t triangleA;
    int32_t triangleB;
    uint32_t flags;   // kNavStepEdge, kNavStepLink or kNavStepJump
};

class NavSystem {
public:
    // No map; the steering table from -90 to 90 degrees in steps of 10.
    NavSystem();
    ~NavSystem();
    NavSystem(const NavSystem&) = delete;
    NavSystem& operator=(const NavSystem&) = delete;

    // Makes the map current and builds each mesh's run-time arrays: node
    // centres and edge costs, triangle boxes, areas and their cumulative
    // fractions, the triangle tree and the islands (components over edges
    // and links, links taken both ways), with empty route caches. A mesh
    // whose vertex, neighbour or link indices leave its arrays is logged and
    // answers no query. Null detaches.
    void AttachMap(MapFile* mapFile);
    // Meshes that queries may name.
    int32_t HullCount() const;

    // The triangle nearest to p (not disabled), searched in boxes that grow
    // from the hull's size; the triangle straight above or below p wins when
    // it is about as near. -1 when none.
    int32_t FindNearestTriangle(int32_t hull, const Geom::Vec3& p) const;
    // The nearest triangle (not disabled) that holds p in the x-y plane
    // within range above or below it. -1 when none. [range: units]
    int32_t FindNearestTriangleFast(int32_t hull, const Geom::Vec3& p, float range) const;
    // A route from start to goal (agent centres, half the agent height above
    // the mesh) as points with the step flags in w. Start and goal triangle
    // may be given (-1: found here). A goal off the start's island or off the
    // mesh gives a route to the reached point nearest to it, after at most
    // 2048 expanded nodes. True when the route is not empty.
    bool FindRoute(int32_t hull, const Geom::Vec3& start, const Geom::Vec3& goal, Array<Geom::Vec4>& route,
                   int32_t startTriangle = -1, int32_t goalTriangle = -1);
    // The search step of FindRoute: the nodes from `from` to the goal node
    // (or, when it is not reached, to the reached node nearest to
    // goalPoint), with the route cache when unlimited. Returns the cost of
    // that node path, or -1 when the hull or a triangle is out of range.
    float FindNodePath(int32_t hull, int32_t from, int32_t to, const Geom::Vec3& goalPoint, Array<int32_t>& nodes);
    // String pulling over the corridor into route points (w the step flags)
    // and one triangle per point.
    void Funnel(const Array<NavRoutePortal>& corridor, NavPath& out) const;
    // Drops the route points that a straight walk on the mesh can skip.
    void RefinePath(int32_t hull, NavPath& path) const;
    // Walks the ray {origin, delta} in the x-y plane from the start triangle
    // and returns where it leaves the mesh, in units of delta: 1e37 when it
    // stays on the mesh up to `maximum`, 0 when it never touched the target
    // triangle (when one is given, >= 0). The wall normal, when asked, is the
    // normal of the edge it left through.
    float Raycast(int32_t hull, int32_t startTriangle, const Geom::Ray3& ray, float maximum, Geom::Vec3* wallNormal,
                  int32_t targetTriangle) const;
    // A random point on the mesh near `around`, from the calling thread's
    // generator: on the part reachable from it (local) or anywhere. (0, 0, 0)
    // for a bad hull, `around` when nothing is under it.
    Geom::Vec3 PickRandomPoint(int32_t hull, const Geom::Vec3& around, float radius, bool local) const;

    // Sets or clears bit 0 of both flag words (the poly's link word and its
    // run-time state) of every poly of the brush's range, on every mesh whose
    // range table holds the brush's navigation index, and posts one call per
    // such mesh that empties its cached arrays.
    void SetBrushBlocked(int32_t brushNavIndex, bool blocked);

    MapFile* map = nullptr;
    Array<NavSteeringRotation> steeringRotations;
    // Queues a task on the main thread: the application's main-thread queue
    // (through Core's post hook, which drops it while no application runs).
    Delegate<void(const Delegate<void()>& task)> runOnMainThread;
    // One per mesh of the map, parallel to its navMeshes.
    Array<NavMeshRuntime> meshes;
    // Names the attached map among all maps attached in this process, so a
    // task posted for an earlier map (or a destroyed system) does nothing.
    uint32_t mapSerial = 0;

private:
    const MapNavMesh* Mesh(int32_t hull) const;
    void QueueCacheMove(int32_t hull);
    void PostCacheClear(int32_t hull);
};

// The longest FindRoute time seen in this process, in microseconds.
int64_t LongestRouteTime();

// A funnel's path: points and one value per point.
struct NavPath {
    // Appends the point and its value unless it lies within 0.1 units of the
    // last point (squared distance at most 0.01).
    void AddPoint(const Geom::Vec4& point, int32_t value);

    Array<Geom::Vec4> points;   // position and a fourth word
    Array<int32_t> values;
};

struct NavOpenEntry {
    float key;
    uint32_t value;
};

// The route search's open list: a binary min-heap on key. An entry rises
// only past strictly greater keys, so of equal keys the earlier one stays
// nearer the root; sinking, it takes the second child when both are equal.
struct NavOpenList {
    void Push(float key, uint32_t value);
    // Removes and returns the entry with the smallest key; the list must
    // not be empty.
    NavOpenEntry Pop();

    Array<NavOpenEntry> entries;
};

} // namespace Engine
