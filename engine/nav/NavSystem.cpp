#include "engine/nav/NavSystem.h"

#include "Geom/Quat.h"
#include "Core/Base/Atomic.h"
#include "Core/Diag/Log.h"
#include "Core/Threads/MainThreadHooks.h"
#include "engine/map/MapFile.h"

#include <cmath>

namespace Engine {

// The application's main-thread queue (GameApplication::RunOnMainThread).
static void RunOnApplicationThread(const Delegate<void()>& task)
{
    MainThreadHooks::Post(task);
}

// The live navigation systems and the last map serial handed out. A posted
// cache task runs only while its system lives and holds the same map: the
// world object may be destroyed with tasks still queued.
static SpinLock g_liveNavSystemsLock;
static Array<NavSystem*> g_liveNavSystems;   // guarded by g_liveNavSystemsLock
static uint32_t g_lastMapSerial;             // main thread

static bool TaskStillApplies(const NavSystem* nav, uint32_t serial)
{
    SpinLockGuard guard(&g_liveNavSystemsLock);
    for (const NavSystem* live : g_liveNavSystems)
        if (live == nav)
            return live->mapSerial == serial;
    return false;
}

NavSystem::~NavSystem()
{
    SpinLockGuard guard(&g_liveNavSystemsLock);
    for (int32_t i = 0; i < g_liveNavSystems.count; i++)
        if (g_liveNavSystems[i] == this) {
            g_liveNavSystems.RemoveSwap(i);
            break;
        }
}

NavSystem::NavSystem()
{
    mapSerial = ++g_lastMapSerial;
    {
        SpinLockGuard guard(&g_liveNavSystemsLock);
        g_liveNavSystems.Add(this);
    }
    for (float angle = -90.0f; angle <= 90.0f; angle += 10.0f)
        steeringRotations.Add({ Geom::Quat::FromAxisAngle(angle, { 0, 0, 1 }).ToMat3(), angle });
    runOnMainThread = Delegate<void(const Delegate<void()>&)>::FromFunctionPointer(&RunOnApplicationThread);
}

void NavSystem::SetBrushBlocked(int32_t brushNavIndex, bool blocked)
{
    if (map == nullptr || brushNavIndex < 0)
        return;
    for (MapNavMesh& mesh : map->navMeshes) {
        if (brushNavIndex >= mesh.groups.count)
            continue;
        const MapNavPolyGroup& range = mesh.groups[brushNavIndex];
        // The range comes from the map file: polys outside the mesh are skipped.
        for (uint32_t i = 0; i < range.polyCount; i++) {
            uint64_t poly = uint64_t(range.firstPoly) + i;
            if (poly >= uint64_t(mesh.polys.count))
                break;
            uint32_t& links = mesh.polys[int32_t(poly)].links;
            links = (links & ~1u) | uint32_t(blocked);
            if (poly < uint64_t(mesh.polyState.count)) {
                uint32_t& state = mesh.polyState[int32_t(poly)];
                state = (state & ~1u) | uint32_t(blocked);
            }
        }
        PostCacheClear(int32_t(&mesh - map->navMeshes.data));
    }
}

static constexpr uint32_t kNoIndex = 0xFFFFFFFFu;

// Every index the queries follow must stay inside the mesh's arrays.
static bool MeshIndicesValid(const MapNavMesh& mesh)
{
    uint32_t vertexCount = uint32_t(mesh.vertices.count);
    uint32_t polyCount = uint32_t(mesh.polys.count);
    for (const MapNavPoly& poly : mesh.polys) {
        if (poly.a >= vertexCount || poly.b >= vertexCount || poly.c >= vertexCount)
            return false;
        for (uint32_t n : poly.neighbour)
            if (n != kNoIndex && n >= polyCount)
                return false;
        if ((poly.links >> 16) + ((poly.links >> 8) & 0xFF) > uint32_t(mesh.links.count))
            return false;
    }
    for (const MapNavLink& link : mesh.links)
        if (link.startPoly >= polyCount || link.endPoly >= polyCount)
            return false;
    return true;
}

static Geom::Vec3 Corner(const MapNavMesh& mesh, const MapNavPoly& poly, int32_t k)
{
    return mesh.vertices[int32_t(k == 0 ? poly.a : k == 1 ? poly.b : poly.c)];
}

static int32_t FindIsland(Array<int32_t>& parent, int32_t i)
{
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

static void JoinIslands(Array<int32_t>& parent, int32_t a, int32_t b)
{
    a = FindIsland(parent, a);
    b = FindIsland(parent, b);
    if (a != b)
        parent[a > b ? a : b] = a > b ? b : a;
}

// Components over edges and links; a link joins both ways, so a goal that a
// link reaches is never on another island.
static void BuildIslands(const MapNavMesh& mesh, NavMeshRuntime& runtime)
{
    Array<int32_t>& parent = runtime.islands;
    parent.Resize(mesh.polys.count);
    for (int32_t i = 0; i < parent.count; i++)
        parent[i] = i;
    for (int32_t i = 0; i < mesh.polys.count; i++)
        for (int32_t k = 0; k < 3; k++)
            if (runtime.nodes[i].neighbour[k] >= 0)
                JoinIslands(parent, i, runtime.nodes[i].neighbour[k]);
    for (const MapNavLink& link : mesh.links)
        JoinIslands(parent, int32_t(link.startPoly), int32_t(link.endPoly));
    for (int32_t i = 0; i < parent.count; i++)
        parent[i] = FindIsland(parent, i);
}

static void BuildNodes(const MapNavMesh& mesh, NavMeshRuntime& runtime)
{
    int32_t count = mesh.polys.count;
    runtime.nodes.Resize(count);
    runtime.triangleBoxes.Resize(count);
    runtime.triangleAreas.Resize(count);
    for (int32_t i = 0; i < count; i++) {
        const MapNavPoly& poly = mesh.polys[i];
        Geom::Vec3 v[3] = { Corner(mesh, poly, 0), Corner(mesh, poly, 1), Corner(mesh, poly, 2) };
        NavRouteNode& node = runtime.nodes[i];
        node.centre = (v[0] + v[1] + v[2]) / 3.0f;
        for (int32_t k = 0; k < 3; k++)
            node.neighbour[k] = poly.neighbour[k] == kNoIndex ? -1 : int32_t(poly.neighbour[k]);
        node.firstLink = int32_t(poly.links >> 16);
        node.linkCount = int32_t((poly.links >> 8) & 0xFF);
        Geom::Box3 box;
        for (const Geom::Vec3& corner : v)
            box.AddPoint(corner);
        runtime.triangleBoxes[i] = box;
        runtime.triangleAreas[i] = Geom::Cross(v[1] - v[0], v[2] - v[0]).Length() * 0.5f;
    }
    for (int32_t i = 0; i < count; i++) {
        NavRouteNode& node = runtime.nodes[i];
        for (int32_t k = 0; k < 3; k++)
            node.cost[k] = node.neighbour[k] < 0 ? 0.0f : (runtime.nodes[node.neighbour[k]].centre - node.centre).Length();
    }
}

static void BuildAreaCdf(NavMeshRuntime& runtime)
{
    int32_t count = runtime.triangleAreas.count;
    runtime.areaCdf.Resize(count);
    double total = 0;
    for (int32_t i = 0; i < count; i++)
        total += double(runtime.triangleAreas[i]);
    double sum = 0;
    for (int32_t i = 0; i < count; i++) {
        sum += double(runtime.triangleAreas[i]);
        runtime.areaCdf[i] = total > 0 ? float(sum / total) : float(i + 1) / float(count);
    }
    if (count > 0)
        runtime.areaCdf[count - 1] = 1.0f;
}

static void BuildRuntime(MapNavMesh& mesh, NavMeshRuntime& runtime)
{
    runtime.routeCacheLock.Init();
    runtime.valid = MeshIndicesValid(mesh);
    if (!runtime.valid)
        return;
    mesh.polyState.Resize(mesh.polys.count);
    for (int32_t i = 0; i < mesh.polys.count; i++)
        mesh.polyState[i] = mesh.polys[i].links;
    BuildNodes(mesh, runtime);
    BuildAreaCdf(runtime);
    BuildIslands(mesh, runtime);
    for (int32_t i = 0; i < runtime.triangleBoxes.count; i++)
        runtime.triangleTree.AddItem(runtime.triangleBoxes[i], i);
    runtime.triangleTree.Build(8);
}

void NavSystem::AttachMap(MapFile* mapFile)
{
    map = mapFile;
    mapSerial = ++g_lastMapSerial;
    meshes = Array<NavMeshRuntime>();
    if (map == nullptr)
        return;
    meshes.Resize(map->navMeshes.count);
    for (int32_t i = 0; i < map->navMeshes.count; i++) {
        map->navMeshes[i].runtimeIndex = i;
        BuildRuntime(map->navMeshes[i], meshes[i]);
        if (!meshes[i].valid)
            Log::Printf("navigation mesh %d has indices outside its arrays; it is not used", int(i));
    }
}

int32_t NavSystem::HullCount() const
{
    return map == nullptr ? 0 : (map->navMeshes.count < meshes.count ? map->navMeshes.count : meshes.count);
}

const MapNavMesh* NavSystem::Mesh(int32_t hull) const
{
    if (hull < 0 || hull >= HullCount() || !meshes[hull].valid)
        return nullptr;
    return &map->navMeshes[hull];
}

// Pending entries become visible between frames, when no search runs: the
// task takes the lock only against a search that still stores. Of a key
// stored twice the last write stays.
void NavSystem::QueueCacheMove(int32_t hull)
{
    if (__atomic_exchange_n(&meshes[hull].moveQueued, 1, __ATOMIC_ACQ_REL) != 0)
        return;
    uint32_t serial = mapSerial;
    runOnMainThread(Delegate<void()>::FromLambda([this, hull, serial] {
        if (!TaskStillApplies(this, serial) || hull >= meshes.count)
            return;
        NavMeshRuntime& runtime = meshes[hull];
        SpinLockGuard guard(&runtime.routeCacheLock);
        for (int32_t i = 0; i < runtime.pendingRouteCache.Count(); i++) {
            int32_t at = runtime.routeCache.FindOrAdd(runtime.pendingRouteCache.KeyAt(i));
            runtime.routeCache.ValueAt(at) = runtime.pendingRouteCache.ValueAt(i);
        }
        runtime.pendingRouteCache.Clear();
        __atomic_store_n(&runtime.moveQueued, 0, __ATOMIC_RELEASE);
    }));
}

// The mesh record's cached arrays and both route caches.
void NavSystem::PostCacheClear(int32_t hull)
{
    uint32_t serial = mapSerial;
    runOnMainThread(Delegate<void()>::FromLambda([this, hull, serial] {
        if (!TaskStillApplies(this, serial) || map == nullptr || hull >= map->navMeshes.count)
            return;
        map->navMeshes[hull].runtimeA.Clear();
        map->navMeshes[hull].runtimeB.Clear();
        if (hull >= meshes.count)
            return;
        NavMeshRuntime& runtime = meshes[hull];
        SpinLockGuard guard(&runtime.routeCacheLock);
        runtime.routeCache.Clear();
        runtime.pendingRouteCache.Clear();
    }));
}

void NavPath::AddPoint(const Geom::Vec4& point, int32_t value)
{
    if (points.count > 0) {
        const Geom::Vec4& last = points[points.count - 1];
        float dx = point.x - last.x;
        float dy = point.y - last.y;
        float dz = point.z - last.z;
        if (dx * dx + dy * dy + dz * dz <= 0.01f)
            return;
    }
    points.Add(point);
    values.Add(value);
}

NavOpenEntry NavOpenList::Pop()
{
    NavOpenEntry top = entries[0];
    NavOpenEntry last = entries[entries.count - 1];
    entries.count--;
    int32_t count = entries.count;
    if (count == 0)
        return top;
    int32_t i = 0;
    for (;;) {
        int32_t child = 2 * i + 1;
        if (child >= count)
            break;
        if (child + 1 < count && !(entries[child].key < entries[child + 1].key))
            child++;
        if (!(entries[child].key < last.key))
            break;
        entries[i] = entries[child];
        i = child;
    }
    entries[i] = last;
    return top;
}

void NavOpenList::Push(float key, uint32_t value)
{
    int32_t i = entries.Add({ key, value });
    while (i > 0) {
        int32_t parent = (i - 1) / 2;
        if (!(entries[parent].key > entries[i].key))
            break;
        NavOpenEntry swap = entries[parent];
        entries[parent] = entries[i];
        entries[i] = swap;
        i = parent;
    }
}

} // namespace Engine
