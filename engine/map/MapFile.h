// MapFile: the compiled map in memory. The map compiler fills it through the
// find-or-add and vertex-batch operations and saves it as a ".cmap" file
// (MapFile::Save, engine/map/CmapFile.cpp); the world object embeds one for play
// and its traces, sound zones and natives read it. Everything is flat arrays
// of plain records that refer to each other by 32-bit index (-1 = none);
// the shared `indices` pool holds u32 runs addressed by (first, count).
//
// The lightmap texels (engine/map/MapLightmap.cpp) are stored through a
// prediction filter; after a reader fills the arrays it starts the load job,
// which restores them, converts old data and prepares the dynamic cells.
//
// Threads: fill operations, FindLeaf and the memory report run on one
// thread; MarkCellDirty may be called from any thread (a cell's queued flag
// and `dirtyLock` guard the dirty list). The destructor waits for the load
// job.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/Delegate.h"
#include "Core/Containers/HashKey.h"
#include "Core/Containers/HashMap.h"
#include "Core/Containers/OwnPtr.h"
#include "Core/Locks/SpinLock.h"
#include "Core/Reflect/Object.h"
#include "Core/Text/Name.h"
#include "Core/Text/String.h"
#include "Core/Threads/JobSystem.h"
#include "Geom/Box.h"
#include "Geom/KdTree.h"
#include "Geom/Plane.h"
#include "Geom/Vector.h"
#include "Image/RectSet.h"

#include <cstdint>

class Stream;

namespace Core {
class Package;
}

namespace Engine {

class MapInfo;
class MaterialCache;
struct Material;
struct MaterialLinkContext;

constexpr uint32_t kMapFileMagic = 0x70616D63;  // "cmap"
constexpr uint32_t kMapFileVersion = 65544;
// Files below this version hold lightmaps as sRGB bytes without a direction layer.
constexpr uint32_t kMapFileVersionRgb9e5 = 65543;
enum : uint32_t {
    kMapFileCompressed = 1,         // the body is one zlib stream
    kMapFileChunkedLightmaps = 2,   // the lightmap bytes are compressed chunks
};
constexpr int32_t kMapMaxMaterialNames = 65536;
constexpr int32_t kMapMaxBufferVertices = 65536;
constexpr int32_t kLightmapChunkBytes = 524288;

// One render vertex; unique within its vertex buffer.
struct MapPackedVertex {
    uint32_t position;
    uint32_t normal;
    uint32_t tangent;
    uint32_t uv;
    uint32_t lightmapUv;
    uint32_t colour;
    uint32_t extra;     // -1 from the compiler
    uint32_t colour2;   // 0 from the compiler
};
static_assert(sizeof(MapPackedVertex) == 32, "packed vertex layout");

struct MapTriangle {
    uint32_t a, b, c;   // packed vertices of the poly's vertex buffer
    uint32_t poly;
    uint32_t normal;    // face normal, into normals
};
static_assert(sizeof(MapTriangle) == 20, "triangle layout");

// The triangle's three corner positions; false when the triangle or one of
// its vertices lies outside the map's arrays (a damaged tree or file).
class MapFile;
bool TriangleCorners(const MapFile& map, uint32_t triangle, Geom::Vec3 corners[3]);

struct MapPoly {
    uint32_t firstTriangle;
    uint32_t plane;         // -1 for patches and merged polys
    uint16_t triangleCount;
    uint16_t material;      // into materialNames
    uint16_t lightmapPage;
    uint16_t vertexBuffer;
    uint64_t flags;         // surface flags
    Geom::Box3 bounds;
};
static_assert(sizeof(MapPoly) == 48, "poly layout");

// Surface flag bits the lightmap cells test.
enum : uint64_t {
    kPolyFlagNoLightmapA = 1ull << 2,
    kPolyFlagNoLightmapB = 1ull << 5,
    kPolyFlagLightmapped = 1ull << 41,
};

struct MapPointPair {
    Geom::Vec3 a, b;
};

using MapKdTree = Geom::KdTree3<uint32_t>;

// Element 0 is the world; the rest are brush models.
struct MapBrush {
    MapBrush();

    uint32_t firstPoly;
    uint32_t polyCount;
    uint32_t reserved;
    Geom::Box3 bounds;
    Geom::Vec3 pivot;
    Name name;
    Array<MapPointPair> pointPairs;
    OwnPtr<MapKdTree> renderTree;
    OwnPtr<MapKdTree> collisionTree;
    // Run-time only.
    uint32_t runtimeWords[10];
    uint8_t placementChanged;   // set when the owner's placement changes
    Array<uint32_t> runtimeList;
    ObjectPtr<Core::Object> owner;
};

struct MapBspNode {
    uint32_t parent;
    uint32_t front;
    uint32_t back;
    uint32_t leaf;     // >= 0 (as signed) marks a leaf reference
    uint32_t plane;
};
static_assert(sizeof(MapBspNode) == 20, "bsp node layout");

struct MapPortal {
    uint32_t firstEntry;
    uint32_t entryCount;
    uint32_t plane;
    uint32_t zoneBoundary;
    Geom::Box3 bounds;
};
static_assert(sizeof(MapPortal) == 40, "portal layout");

struct MapVisPortal {
    uint32_t portal;
    uint32_t farLeaf;
    uint32_t ownerLeaf;
    uint32_t reversed;
    uint32_t visOffset;
    uint32_t visLength;
};
static_assert(sizeof(MapVisPortal) == 24, "vis portal layout");

struct MapLeaf {
    uint32_t zone;
    uint32_t firstVisPortal;
    uint32_t visPortalCount;
    uint32_t firstEntry;
    uint32_t reserved0;
    uint32_t pvsOffset;
    uint32_t pvsLength;
    uint32_t reserved1;
    uint32_t reserved2;
    Geom::Box3 bounds;
    uint32_t polyFirst;
    uint32_t polyCount;
};
static_assert(sizeof(MapLeaf) == 68, "leaf layout");

struct MapZonePortal {
    uint32_t portal;
    uint32_t zone;
    uint32_t toZone;
    uint8_t reserved;
    uint8_t damping;          // low 4 bits; bit 4 blocked at run time
    uint8_t controllerFlag;
    uint8_t controllerCount;
};
static_assert(sizeof(MapZonePortal) == 16, "zone portal layout");

struct MapZone {
    uint32_t firstEntry;
    uint32_t entryCount;
    uint32_t visOffset;
    uint32_t visLength;
};
static_assert(sizeof(MapZone) == 16, "zone layout");

// A page's three layers follow each other at `offset` in lightmapBytes:
// layer 0 and 1 are RGB9E5 words, layer 2 two direction bytes per texel
// padded to a multiple of 4.
struct MapLightmapPage {
    uint32_t width;
    uint32_t height;
    uint32_t kind;        // 1 for compiled pages; others are carried unfiltered
    uint32_t offset;
    uint32_t layerSize[3];
    // Run-time only.
    Image::RectSet region;
    uint32_t runtimeWords[3];
};

// An 8 x 8 texel block of a page that dynamic lights touch.
struct MapLightmapCell {
    uint32_t page;
    uint32_t cellIndex;
    uint32_t firstEntry;
    uint32_t entryCount;
    // Run-time only, filled by InitLightmapCells.
    uint32_t baseTexels[128];     // layer 0 then layer 1, bytes 0 and 2 exchanged
    uint8_t directionTexels[128]; // layer 2, two bytes per texel
    Array<int32_t> polys;
    int32_t queued;               // atomic flag of MarkCellDirty
};

// One dynamic light's contribution to one cell.
struct MapLightCell {
    uint32_t cell;
    uint32_t light;
    uint32_t colour[128];   // layer 0 then layer 1
    uint16_t extra[128];
    uint8_t direction[128];

    // Zeroes the colour and direction texels (not the extra ones).
    void Clear();
};

struct MapLight {
    uint32_t firstEntry;
    uint32_t entryCount;
    float brightness = 1.0f;  // run-time scale the light actor sets
};

struct MapNavPoly {
    uint32_t a, b, c;
    uint32_t neighbour[3];
    uint32_t links;     // first link << 16 | count << 8
    uint32_t region;
};
static_assert(sizeof(MapNavPoly) == 32, "navigation polygon layout");

struct MapNavRegion {
    uint32_t words[4];
};

struct MapNavPolyGroup {
    uint32_t firstPoly;
    uint32_t polyCount;
    float weight;
    uint32_t zero;
};
static_assert(sizeof(MapNavPolyGroup) == 16, "navigation group layout");

struct MapNavLink {
    Geom::Vec3 start;
    Geom::Vec3 end;
    uint32_t jump;
    float cost;
    uint32_t startPoly;
    uint32_t endPoly;
};
static_assert(sizeof(MapNavLink) == 40, "navigation link layout");

struct MapNavMesh {
    float agentRadius = 0;
    float agentHeight = 0;
    Geom::Box3 bounds;
    uint32_t partitionSize = 0;
    Array<Geom::Vec3> vertices;
    Array<MapNavPoly> polys;
    Array<MapNavRegion> regions;
    Array<MapNavPolyGroup> groups;
    Array<MapNavLink> links;
    // Run-time only, filled by the navigation system.
    Array<uint32_t> polyState;
    Array<uint32_t> runtimeA;
    Array<uint32_t> runtimeB;
    int32_t runtimeIndex = -1;
};

// Value keys of the find-or-add maps: the vector hash of the (zero-folded)
// value and float equality, so a NaN never finds itself.
template<class V>
struct MapValueKey {
    static uint32_t Hash(const V& value) { return HashBytes(&value, sizeof(V)); }
    static bool Equal(const V& a, const V& b);
};

class MapFile {
public:
    MapFile();
    ~MapFile();
    MapFile(const MapFile&) = delete;
    MapFile& operator=(const MapFile&) = delete;

    // Find-or-add of values; -0 is folded to +0 first.
    int32_t AddVertex(const Geom::Vec3& v);
    int32_t AddNormal(const Geom::Vec3& v);
    int32_t AddTangent(const Geom::Vec4& v);
    int32_t AddUv(const Geom::Vec2& v);
    int32_t AddPlane(const Geom::Plane3& p);
    int32_t AddPackedVertex(const MapPackedVertex& v);
    // -1 once kMapMaxMaterialNames names are held.
    int32_t AddMaterialName(const String& name);
    // The vertex buffer for a poly of n packed vertices, or -1 for n > 65535.
    int32_t ReserveVertexBatch(int32_t n);
    void CloseVertexBatch();
    void FinishVertexBatches();
    void ResetVertexMaps();
    // A new map brush at the end of mapBrushes.
    MapBrush& AddMapBrush();

    // The leaf holding the point, or -1 without a BSP or off the tree.
    int32_t FindLeaf(const Geom::Vec3& p) const;
    void SetLightActor(int32_t light, Core::Object* actor);
    // Queues the cell once until its consumer clears its flag.
    void MarkCellDirty(int32_t cell);
    bool ReplaceBrushMaterial(int32_t brush, const String& oldName, const String& newName,
                              MaterialLinkContext* context, MaterialCache* cache);
    void ResetBounds();
    void PrintMemoryUsage() const;

    // The file (engine/map/CmapFile.cpp). Level 0 stores the body plainly.
    bool Save(Stream* stream, int32_t level) const;
    bool SaveArrays(Stream* stream) const;
    bool SaveLightmaps(uint32_t writtenFlags, Stream* stream, int32_t level) const;

    // Lightmaps (engine/map/MapLightmap.cpp).
    void FilterLightmapData(uint8_t* bytes, bool forward) const;
    // Hands the load job to the job system after a reader filled the map.
    void StartLoadJob();
    void RunLoadJob();
    void InitLightmapCells();
    void BuildCellPolyList(MapLightmapCell& cell, int32_t x0, int32_t y0, const MapLightmapPage& page,
                           int32_t pageIndex);
    // Red, green, blue of layer 0 or 1 and the layer's direction byte / 255.
    Geom::Vec4 SampleLightmap(int32_t page, int32_t layer, const Geom::Vec2& uv) const;

    // Header words.
    uint32_t magic;
    uint32_t version;
    uint32_t flags;
    uint32_t reserved;

    // Saved members, in file order.
    Array<Geom::Vec3> vertices;
    Array<Geom::Vec3> normals;
    Array<Geom::Vec4> tangents;
    Array<Geom::Vec2> uvs;
    Array<Geom::Plane3> planes;
    Array<uint32_t> indices;
    Array<MapPackedVertex> packedVertices;
    Array<uint32_t> secondaryUvIndices;
    Array<uint32_t> vertexBufferSizes;
    Array<MapTriangle> triangles;
    Array<MapPoly> polys;
    Array<MapBrush> mapBrushes;
    Array<MapBspNode> bspNodes;
    Array<MapPortal> portals;
    Array<MapVisPortal> visPortals;
    Array<uint8_t> pvsData;
    Array<MapLeaf> leafs;
    Array<MapZonePortal> zonePortals;
    Array<MapZone> zones;
    Array<MapLightmapPage> lightmapPages;
    uint32_t lightmapBytesUncompressed;
    uint32_t lightmapBytesTotal;
    Array<MapNavMesh> navMeshes;
    ObjectPtr<Core::Package> mapPackage;   // "*map"
    ObjectPtr<Core::Package> metaPackage;  // "*meta"
    Array<String> materialNames;
    Array<MapLightmapCell> lightmapCells;
    Array<MapLightCell> lightCells;
    Array<MapLight> mapLights;
    Array<uint8_t> lightmapBytes;

    // Run-time members, never saved.
    Array<uint32_t> runtimeTable;
    Array<uint32_t> collisionElementPolys;  // collision element -> poly
    struct RuntimeRecord20 {
        uint32_t words[5];
    };
    Array<RuntimeRecord20> runtimeCellRecords;
    Array<ObjectPtr<Core::Object>> lightActors;
    Array<Material*> materials;             // per material name, resolved at load
    Array<uint16_t> compiledPolyMaterials;  // per poly, its material at load
    Array<uint16_t> compiledPolyMaterialsAux;
    Array<uint32_t> dirtyCells;             // guarded by dirtyLock
    SpinLock dirtyLock;
    Delegate<void()> onChange;
    Geom::Box3 bounds;
    RefPtr<Job> loadJob;
    RefPtr<Job> auxJob;
    Array<uint32_t> runtimeArrays[4];
    int32_t runtimeIndex;
    int32_t runtimeCount;
    Array<uint32_t> batchArrays[2];         // emptied whenever poly materials change
    HashMap<Geom::Vec3, int32_t> vertexMap;
    HashMap<Geom::Vec3, int32_t> normalMap;
    HashMap<Geom::Vec4, int32_t, MapValueKey<Geom::Vec4>> tangentMap;
    HashMap<Geom::Vec2, int32_t> uvMap;
    HashMap<Geom::Plane3, int32_t, MapValueKey<Geom::Plane3>> planeMap;
    HashMap<String, int32_t> materialNameMap;
    HashMap<MapPackedVertex, int32_t, HashKeyBytes<MapPackedVertex>> packedVertexMap;
    Array<int32_t> cellScratch[2];
    // Per poly, its lightmap uv bounds: rebuilt by InitLightmapCells, and by
    // BuildCellPolyList when the poly count changed.
    Array<Geom::Box2> polyUvBounds;
    int32_t vertexBuffer;       // index of the current vertex buffer
    int32_t vertexBufferStart;  // packed-vertex count where it began
    Geom::Vec3 spare[2];
    float scaleFactors[64];
    MapInfo* mapInfo;           // set by the loader

private:
    struct LightmapSection;
    void PrepareLightmaps(LightmapSection& section, int32_t level) const;
    bool WriteLightmaps(const LightmapSection& section, uint32_t writtenFlags, Stream* stream) const;
    static void LoadJobWork(MapFile* self, Job* job);
};

} // namespace Engine
