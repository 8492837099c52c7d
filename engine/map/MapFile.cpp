/*
 * Builds and queries a map in memory: it gathers shared geometry values while a map is compiled,
 * finds the BSP leaf of a point, swaps brush materials and reports memory use. The Add functions
 * pair a value array with a hash map, so equal values share one index that other records can
 * store. Packed vertices are also split into buffers of limited size: ReserveVertexBatch comes
 * before the vertices of a batch are added, and FinishVertexBatches once at the end. Two jobs
 * belong to the map, and its destructor waits for both.
 */
#include "engine/map/MapFile.h"

#include "Core/Diag/Log.h"
#include "Core/Diag/Profile.h"
#include "Core/Reflect/Package.h"
#include "engine/resources/MaterialCache.h"

#include <atomic>
#include <cinttypes>
#include <cstring>

namespace Engine {

template<>
bool MapValueKey<Geom::Vec4>::Equal(const Geom::Vec4& a, const Geom::Vec4& b)
{
    return a == b;
}

// Compares with float equality, without a tolerance, so planes that differ in the last bit stay
// separate entries.
template<>
bool MapValueKey<Geom::Plane3>::Equal(const Geom::Plane3& a, const Geom::Plane3& b)
{
    return a.n == b.n && a.d == b.d;
}

// Every brush gets its own two trees at once, so code such as the map writer can dereference them
// without a null test.
MapBrush::MapBrush()
    : firstPoly(0), polyCount(0), reserved(0), pivot{ 0, 0, 0 }, renderTree(new MapKdTree(1e-4f)),
      collisionTree(new MapKdTree(1e-4f)), runtimeWords{}, placementChanged(1)
{
    bounds.minv = { 0, 0, 0 };
    bounds.maxv = { 0, 0, 0 };
}

// Zeroes the colour and direction arrays and touches nothing else in the cell.
void MapLightCell::Clear()
{
    std::memset(colour, 0, sizeof colour);
    std::memset(direction, 0, sizeof direction);
}

MapFile::MapFile()
    : magic(kMapFileMagic), version(kMapFileVersion), flags(0), reserved(0), lightmapBytesUncompressed(0),
      lightmapBytesTotal(0), runtimeIndex(-1), runtimeCount(0), vertexBuffer(0), vertexBufferStart(0),
      mapInfo(nullptr)
{
    dirtyLock.Init();
    for (float& scale : scaleFactors)
        scale = 1.0f;
    ResetBounds();
    loadJob = Job::Allocate();
    // This only binds the work; the constructor does not start the job.
    loadJob->work.Bind(this, &LoadJobWork);
    auxJob = Job::Allocate();
}

// The load job holds a plain pointer to this map, so the members must not go away while it can
// still run.
MapFile::~MapFile()
{
    {
        ProfileScope scope(1, "MapFile::WaitForAsyncLoad");
        loadJob->Wait();
    }
    auxJob->Wait();
}

void MapFile::LoadJobWork(MapFile* self, Job*)
{
    self->RunLoadJob();
}

// Every component that compares equal to 0 becomes +0, so -0 and +0 are one key.
static float FoldZero(float v)
{
    // -0.0f == 0.0f is true, so both give the literal +0. A NaN fails the compare and passes
    // through unchanged.
    return v == 0.0f ? 0.0f : v;
}

// Returns the index of key in values, adding it when it is new. Callers pass keys with zeros
// already folded.
template<class V, class Policy>
static int32_t FindOrAddValue(Array<V>& values, HashMap<V, int32_t, Policy>& map, const V& key)
{
    // FindOrAdd does not say whether it inserted, so the count before and after tells. A new entry
    // has no useful index until the value is appended and its position stored in the map.
    int32_t before = map.Count();
    int32_t at = map.FindOrAdd(key);
    if (map.Count() == before)
        return map.ValueAt(at);
    int32_t index = values.Add(key);
    map.ValueAt(at) = index;
    return index;
}

int32_t MapFile::AddVertex(const Geom::Vec3& v)
{
    return FindOrAddValue(vertices, vertexMap, Geom::Vec3{ FoldZero(v.x), FoldZero(v.y), FoldZero(v.z) });
}

int32_t MapFile::AddNormal(const Geom::Vec3& v)
{
    return FindOrAddValue(normals, normalMap, Geom::Vec3{ FoldZero(v.x), FoldZero(v.y), FoldZero(v.z) });
}

int32_t MapFile::AddTangent(const Geom::Vec4& v)
{
    Geom::Vec4 key = { FoldZero(v.x), FoldZero(v.y), FoldZero(v.z), FoldZero(v.w) };
    return FindOrAddValue(tangents, tangentMap, key);
}

int32_t MapFile::AddUv(const Geom::Vec2& v)
{
    return FindOrAddValue(uvs, uvMap, Geom::Vec2{ FoldZero(v.x), FoldZero(v.y) });
}

int32_t MapFile::AddPlane(const Geom::Plane3& p)
{
    Geom::Plane3 key = { { FoldZero(p.n.x), FoldZero(p.n.y), FoldZero(p.n.z) }, FoldZero(p.d) };
    return FindOrAddValue(planes, planeMap, key);
}

// The map holds only vertices of the open buffer, so a vertex is shared within a buffer, while the
// returned index counts over all buffers.
int32_t MapFile::AddPackedVertex(const MapPackedVertex& v)
{
    return FindOrAddValue(packedVertices, packedVertexMap, v);
}

// Returns the index of a known name even when the table is full; only a new name can get -1.
int32_t MapFile::AddMaterialName(const String& name)
{
    if (const int32_t* found = materialNameMap.FindValue(name))
        return *found;
    if (materialNames.count >= kMapMaxMaterialNames)
        return -1;
    int32_t index = materialNames.Add(name);
    // materials runs parallel to materialNames, so each new name adds a null entry at the same
    // index for its material to be filled in later.
    materials.Add(nullptr);
    materialNameMap.ValueAt(materialNameMap.FindOrAdd(name)) = index;
    return index;
}

// Returns the number of the buffer that will take the next n vertices, or -1 when n is too large
// for any buffer. All n are counted as new although some may turn out to be shared. With 10 places
// left, n = 10 stays in the open buffer and n = 11 closes it and starts the next.
int32_t MapFile::ReserveVertexBatch(int32_t n)
{
    if (n > kMapMaxBufferVertices - 1)
        return -1;
    int32_t used = packedVertices.count - vertexBufferStart;
    if (used + n <= kMapMaxBufferVertices)
        return vertexBuffer;
    CloseVertexBatch();
    return vertexBuffer;
}

void MapFile::CloseVertexBatch()
{
    // Forgetting the old vertices keeps a later batch from reusing an index that lies in a closed
    // buffer.
    packedVertexMap.Clear();
    vertexBufferSizes.Add(uint32_t(packedVertices.count - vertexBufferStart));
    vertexBufferStart = packedVertices.count;
    vertexBuffer++;
}

// Records the size of the last, partly filled buffer, and nothing if it is empty. The start is not
// moved, so a second call would record the same buffer again.
void MapFile::FinishVertexBatches()
{
    if (packedVertices.count > vertexBufferStart)
        vertexBufferSizes.Add(uint32_t(packedVertices.count - vertexBufferStart));
}

// Empties only the lookup maps. The value arrays and their indices stay valid, but a value added
// afterwards gets a new entry even if an equal one is stored. Material names keep their map.
void MapFile::ResetVertexMaps()
{
    vertexMap.Clear();
    normalMap.Clear();
    tangentMap.Clear();
    uvMap.Clear();
    planeMap.Clear();
    packedVertexMap.Clear();
}

// The reference is good until mapBrushes next grows, since a resize can move the brushes.
MapBrush& MapFile::AddMapBrush()
{
    mapBrushes.Resize(mapBrushes.count + 1);
    return mapBrushes.Last();
}

int32_t MapFile::FindLeaf(const Geom::Vec3& p) const
{
    if (bspNodes.count == 0)
        return -1;
    // A damaged tree that loops or points outside ends the walk as a miss.
    int32_t node = 0;
    // A path without a loop visits each node at most once, so as many steps as there are nodes
    // always suffice.
    for (int32_t steps = 0; steps < bspNodes.count; steps++) {
        const MapBspNode& record = bspNodes[node];
        // A leaf number that is negative as a signed value marks an inner node; any other ends the
        // walk.
        if (int32_t(record.leaf) >= 0)
            return int32_t(record.leaf);
        if (record.plane >= uint32_t(planes.count))
            return -1;
        float d = planes[int32_t(record.plane)].Distance(p);
        // A point exactly on the plane has d = 0 and goes to the front side.
        int32_t child = int32_t(d >= 0 ? record.front : record.back);
        if (child < 0 || child >= bspNodes.count)
            return -1;
        node = child;
    }
    return -1;
}

void MapFile::SetLightActor(int32_t light, Core::Object* actor)
{
    if (light < 0)
        return;
    // Grows the list as far as this light needs: setting light 5 in an empty list makes six
    // entries. Negative numbers are ignored.
    if (lightActors.count < light + 1)
        lightActors.Resize(light + 1);
    lightActors[light] = actor;
}

void MapFile::MarkCellDirty(int32_t cell)
{
    // The exchange lets only the first of several threads see 0, so a cell enters dirtyCells once
    // until its mark is cleared. The lock is then taken only for a real addition. The cell index
    // is not checked here.
    std::atomic_ref<int32_t> queued(lightmapCells[cell].queued);
    if (queued.exchange(1) != 0)
        return;
    SpinLockGuard guard(&dirtyLock);
    dirtyCells.Add(uint32_t(cell));
}

bool MapFile::ReplaceBrushMaterial(int32_t brush, const String& oldName, const String& newName,
                                   MaterialLinkContext* context, MaterialCache* cache)
{
    if (brush < 0 || brush >= mapBrushes.count)
        return false;
    const int32_t* found = materialNameMap.FindValue(oldName);
    const MapBrush& record = mapBrushes[brush];
    if (!found || record.polyCount == 0)
        return false;
    // A copy: adding the new name may move the map's entries.
    int32_t oldIndex = *found;
    int32_t newIndex = -1;
    bool changed = false;
    // The sum is made in 64 bits so that a large firstPoly plus polyCount cannot wrap round.
    int64_t end = int64_t(record.firstPoly) + record.polyCount;
    for (int64_t p = record.firstPoly; p < end && p < polys.count && p < compiledPolyMaterials.count; p++) {
        // Compares with the compiled material, which is not changed here. After replacing a with
        // b, the same polygons are still found under a, not under b.
        if (compiledPolyMaterials[int32_t(p)] != oldIndex)
            continue;
        // The new name is added at the first match, so a brush without the old material uses up no
        // entry. A full table fails here before any polygon has changed.
        if (newIndex < 0) {
            int32_t before = materialNames.count;
            newIndex = AddMaterialName(newName);
            if (newIndex < 0)
                return false;
            // A material is looked up only for a name that was just added; a known name keeps the
            // entry it has.
            if (materialNames.count != before && cache) {
                Material* material = cache->FindOrCreateMaterial(newName);
                if (context && !material->resolved)
                    cache->ResolveMaterial(context, material);
                materials[newIndex] = material;
            }
        }
        polys[int32_t(p)].material = uint16_t(newIndex);
        changed = true;
    }
    if (changed) {
        batchArrays[0].count = 0;
        batchArrays[1].count = 0;
    }
    return changed;
}

// Starts from a small box round the origin instead of an empty one, so the bounds have a size
// before any geometry is added.
void MapFile::ResetBounds()
{
    bounds = Geom::Box3();
    bounds.AddPoint({ 0, 0, 0 });
    bounds.Inflate(1.0f);
    spare[0] = { 0, 0, 0 };
    spare[1] = { 0, 0, 0 };
}

template<class... Arrays>
static uint64_t ArrayBytes(const Arrays&... arrays)
{
    // Each size is widened before it is added, and the + 0 gives an empty argument list a value.
    return (uint64_t(arrays.MemoryUsage()) + ... + 0);
}

void MapFile::PrintMemoryUsage() const
{
    uint64_t geometry = ArrayBytes(vertices, normals, tangents, uvs, planes, indices, packedVertices,
                                   secondaryUvIndices, vertexBufferSizes, triangles, polys, mapBrushes,
                                   runtimeTable, collisionElementPolys);
    uint64_t bsp = ArrayBytes(bspNodes, portals, visPortals, pvsData, leafs, zonePortals, zones);
    uint64_t cells = ArrayBytes(mapLights, lightCells, lightmapCells, runtimeCellRecords, dirtyCells,
                                cellScratch[0], cellScratch[1]) + 32;
    uint64_t lightmaps = ArrayBytes(lightmapPages, lightmapBytes);
    // Counts the mesh records first; the loop then adds the arrays that each mesh owns.
    uint64_t navigation = ArrayBytes(navMeshes);
    for (const MapNavMesh& mesh : navMeshes)
        navigation += ArrayBytes(mesh.vertices, mesh.polys, mesh.regions, mesh.groups, mesh.links, mesh.polyState,
                                 mesh.runtimeA, mesh.runtimeB);
    // Summed in bytes and divided once, so the total can exceed the sum of the printed rows: five
    // groups of 1000 bytes print 0 kB each and a total of 4 kB.
    uint64_t total = geometry + bsp + cells + lightmaps + navigation;
    Log::Printf("map file static array memory usage:");
    Log::Printf("map geometry: %" PRIu64 " kB", geometry / 1024);
    Log::Printf("bsp, portals, leafs and zones: %" PRIu64 " kB", bsp / 1024);
    Log::Printf("dynamic lightmap cells: %" PRIu64 " kB", cells / 1024);
    Log::Printf("lightmap data: %" PRIu64 " kB", lightmaps / 1024);
    Log::Printf("navmesh data: %" PRIu64 " kB", navigation / 1024);
    Log::Printf("total: %" PRIu64 " kB", total / 1024);
}

} // namespace Engine
