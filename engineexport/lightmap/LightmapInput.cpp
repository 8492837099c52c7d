// The baker's input: triangles over shared pools of exact values, the edge
// table, materials, lights and the trace records.
#include "engineexport/lightmap/LightmapBuilder.h"

#include "Core/Diag/Log.h"
#include "Geom/Plane.h"
#include "Image/Bitmap.h"

#include <algorithm>
#include <cmath>

// Factors on the base luxel size, picked by the four quality bits of the triangle flags. Index 0
// leaves the size alone, 1 to 7 make texels smaller and 8 to 15 make them larger. The position in
// the table is what the flags store, so entries must not be reordered.
const float kLightmapQualityFactors[16] = { 1.0f,  0.75f, 0.5f, 0.375f, 0.25f, 0.1875f, 0.125f, 0.09375f,
                                            16.0f, 12.0f, 8.0f, 6.0f,   4.0f,  3.0f,    2.0f,   1.5f };
// Angles in degrees, picked by three bits of the triangle flags; index 0 means 47 degrees, not no
// smoothing.
const float kLightmapSmoothingAngles[8] = { 47, 60, 75, 90, 0, 12, 23, 35 };

float LightmapSmoothingCosine(uint32_t triangleFlags)
{
    // The cosines are worked out once, on the first call; the language makes the setup of a local
    // static safe when several threads arrive together. Index 2 is 75 degrees and gives about
    // 0.259, and a larger dot product of two unit normals means a smaller angle.
    static const struct Cosines {
        float value[8];
        Cosines()
        {
            for (int32_t i = 0; i < 8; i++)
                value[i] = std::cos(kLightmapSmoothingAngles[i] * 0.017453292f);
        }
    } cosines;
    return cosines.value[(triangleFlags >> kLmTriSmoothingAngleShift) & 7];
}

// Looks the value up in its pool's map; appends it when new. Equal floats
// match (so -0 finds +0).
template<class V>
static int32_t PoolIndex(Array<V>& pool, HashMap<V, int32_t>& map, const V& value)
{
    int32_t entry = map.Find(value);
    if (entry >= 0)
        return map.ValueAt(entry);
    // The value is appended, so indices handed out earlier keep their meaning. Pointers into the
    // pool may not survive this, as the array can move when it grows.
    int32_t index = pool.Add(value);
    map.ValueAt(map.Add(value)) = index;
    return index;
}

int32_t LightmapBuilder::AddPosition(const Geom::Vec3& p) { return PoolIndex(positions, positionMap, p); }
int32_t LightmapBuilder::AddNormal(const Geom::Vec3& n) { return PoolIndex(normals, normalMap, n); }
int32_t LightmapBuilder::AddUV(const Geom::Vec2& uv) { return PoolIndex(uvs, uvMap, uv); }

// Registers the triangle on an edge and returns the edge's index. The two ends are sorted, so 7-3
// and 3-7 give the same edge whichever way each triangle winds, and the object is part of the key,
// so triangles of different objects are never joined.
int32_t LightmapBuilder::AddEdge(int32_t object, int32_t p, int32_t q, int32_t triangle)
{
    LightmapEdgeKey key = { p < q ? p : q, p < q ? q : p, object };
    int32_t entry = edgeMap.Find(key);
    if (entry < 0) {
        int32_t index = edges.Add({ key.a, key.b, object, { triangle, -1 } });
        edgeMap.ValueAt(edgeMap.Add(key)) = index;
        return index;
    }
    int32_t index = edgeMap.ValueAt(entry);
    LightmapEdge& edge = edges[index];
    // A third triangle on the edge keeps the index but takes no slot.
    for (int32_t& slot : edge.triangles)
        if (slot < 0) {
            slot = triangle;
            break;
        }
    return index;
}

// Returns the index for the name, adding the material if it is new. The flags count only on that
// first call; later calls with other flags get the existing entry unchanged. Known names are found
// before the limit is checked, so they still resolve when the table is full.
int32_t LightmapBuilder::AddMaterial(const String& name, uint32_t flags)
{
    int32_t entry = materialMap.Find(name);
    if (entry >= 0)
        return materialMap.ValueAt(entry);
    // The trace record keeps the index in 16 signed bits; a further material
    // would wrap negative there and be read as a mask index.
    if (materials.count >= kLightmapMaxMaterials) {
        if (!materialLimitLogged)
            Log::Printf("error: LM: more than %d materials, further ones are baked without material",
                        kLightmapMaxMaterials);
        materialLimitLogged = true;
        return -1;
    }
    LightmapMaterial material;
    material.name = name;
    material.flags = flags;
    int32_t index = materials.Add(std::move(material));
    materialMap.ValueAt(materialMap.Add(name)) = index;
    return index;
}

static int32_t FindMaterial(const HashMap<String, int32_t>& map, const String& name)
{
    int32_t entry = map.Find(name);
    return entry >= 0 ? map.ValueAt(entry) : -1;
}

// Works only on a name that AddMaterial has registered and returns false for any other. A null
// bitmap array leaves the current bitmaps alone, while a given array must have two entries and
// replaces both.
bool LightmapBuilder::SetMaterialLighting(const String& name, const Geom::Vec3& emissive, const Geom::Vec3& reflect,
                                          const Image::Bitmap* const* emissiveBitmaps,
                                          const Image::Bitmap* const* reflectionBitmaps)
{
    int32_t index = FindMaterial(materialMap, name);
    if (index < 0)
        return false;
    LightmapMaterial& m = materials[index];
    m.emissive = emissive;
    m.reflect = reflect;
    for (int32_t k = 0; k < 2; k++) {
        if (emissiveBitmaps)
            m.emissiveBitmaps[k] = emissiveBitmaps[k];
        if (reflectionBitmaps)
            m.reflectionBitmaps[k] = reflectionBitmaps[k];
    }
    return true;
}

// Turns the bitmap into one bit per pixel, set where the top byte is at least 128. An empty bitmap
// gives a mask of size zero.
bool LightmapBuilder::SetMaterialTraceMask(const String& name, const Image::Bitmap& bitmap)
{
    int32_t index = FindMaterial(materialMap, name);
    if (index < 0)
        return false;
    LightmapTraceMask& mask = materials[index].traceMask;
    mask.width = bitmap.IsEmpty() ? 0 : bitmap.width;
    mask.height = bitmap.IsEmpty() ? 0 : bitmap.height;
    // Rows are padded to a multiple of 8 bits, so a width of 13 has a stride of 16. Pixel (3, 5)
    // is then bit 5 * 16 + 3 = 83, which is bit 19 of word 1.
    mask.stride = (mask.width + 7) & ~7;
    int64_t bitCount = int64_t(mask.stride) * mask.height;
    mask.bits.Resize(int32_t((bitCount + 63) / 64));
    for (uint64_t& word : mask.bits)
        word = 0;
    for (int32_t y = 0; y < mask.height; y++) {
        const uint32_t* row = bitmap.Row(y);
        for (int32_t x = 0; x < mask.width; x++)
            if ((row[x] >> 24) >= 128) {
                int64_t bit = int64_t(y) * mask.stride + x;
                mask.bits[int32_t(bit >> 6)] |= uint64_t(1) << (bit & 63);
            }
    }
    return true;
}

// Sets type, colour and geometry only; the remaining fields, such as the baked-dynamic flags, keep
// whatever the caller's light holds.
void LightmapBuilder::InitAmbient(LightmapLight& light, const Geom::Vec3& colour)
{
    light.type = 3;
    light.colour[0] = colour.x;
    light.colour[1] = colour.y;
    light.colour[2] = colour.z;
    light.position = { 0, 0, 0 };
    light.direction = { 0, 0, 0 };
    for (float& w : light.falloff)
        w = 0;
    light.radius = 0;
    light.spotInner = 0;
    light.spotOuter = 0;
}

// Stores a prepared copy and leaves the input as it is. Spot angles arrive in degrees and are kept
// as cosines, so a light taken from the list must not be passed in again: its angles would be
// converted twice.
void LightmapBuilder::AddLight(const LightmapLight& input)
{
    LightmapLight light = input;
    light.direction.Normalize();
    light.spotInner = std::cos(light.spotInner * 0.017453292f);
    light.spotOuter = std::cos(light.spotOuter * 0.017453292f);
    // A light that is indirect only is forced to be baked dynamic as well, whatever the input
    // says.
    if (light.indirectOnly) {
        light.bakedDynamic = 1;
        light.bakedDynamicIndirect = 1;
    }
    light.dynamicTexels.Clear();
    light.dynamicRegions.Clear();
    light.lock = 0;
    // A radius of zero cannot limit anything, so the flag is dropped along with it.
    if (light.radiusFlag && light.radius == 0)
        light.radiusFlag = 0;
    lights.Add(light);
}

// Returns the new triangle's index, or -1 for a triangle without area, which is refused before
// anything enters the pools or the edge table. Callers must allow for the gap, since their own
// numbering then no longer matches.
int32_t LightmapBuilder::AddTriangle(const LightmapTriangleInput& in)
{
    Geom::Plane3 plane = Geom::Plane3::FromPoints(in.positions[0], in.positions[1], in.positions[2]);
    if (plane.n.LengthSquared() == 0) {
        Log::Printf("AddTriangle: ignoring degenerate triangle!");
        return -1;
    }
    LightmapTriangle t = {};
    t.patch = t.patchCell = t.page = t.group = -1;
    for (int32_t k = 0; k < 3; k++) {
        t.neighbour[k] = -1;
        t.sourceUv[k] = -1;
        t.lightmapUv[k] = { 0, 0 };
        t.cornerBlend[k] = in.cornerBlend[k];
    }
    // These two flags cannot be set through the input; a new triangle starts without them.
    t.flags = in.flags & ~uint32_t(kLmTriLit | kLmTriBakedDynamicLight);
    t.object = in.object;
    t.poly = in.poly;
    t.smoothingGroup = in.smoothingGroup;
    t.material = AddMaterial(in.material, in.flags & (kLmTriAlphaTested | kLmTriMonochromaticReflection));
    for (int32_t k = 0; k < 3; k++) {
        t.position[k] = AddPosition(in.positions[k]);
        t.normal[k] = AddNormal(in.normals[k]);
        t.uv[k] = AddUV(in.uvs[k]);
    }
    for (int32_t k = 0; k < 3; k++)
        t.edge[k] = AddEdge(in.object, t.position[k], t.position[(k + 1) % 3], triangles.count);
    t.planeNormal = AddNormal(plane.n);
    Geom::Vec3 a = { std::fabs(plane.n.x), std::fabs(plane.n.y), std::fabs(plane.n.z) };
    // The largest component of the normal picks the projection axis; ties go to x before y and y
    // before z, so the choice is repeatable.
    int32_t axis = a.x >= a.y && a.x >= a.z ? 0 : a.y >= a.z ? 1 : 2;
    bool negative = plane.n[axis] < 0;
    // Bits 0 and 1 hold the axis, bit 2 the side and the rest the object, so one comparison tells
    // whether two triangles can share a projection. The normal (0, -1, 0) in object 5 gives 1 + 4
    // + 40 = 45. The shift is done unsigned so that a negative object is well defined.
    t.axisWord = axis | (negative ? 4 : 0) | int32_t(uint32_t(in.object) << 3);
    return triangles.Add(t);
}

// Makes one task for each texel row, so rows can be worked on independently. Static model groups
// get cleared light bits but no tasks.
void LightmapBuilder::BuildGroupTasks()
{
    groupTasks.count = 0;
    int32_t lightWords = (lights.count + 63) / 64;
    for (int32_t g = 0; g < groups.count; g++) {
        LightmapGroup& group = *groups[g];
        group.lightBits.Resize(lightWords);
        for (uint64_t& word : group.lightBits)
            word = 0;
        if (group.staticModel)
            continue;
        // s walks the sample runs: each texel consumes runs until their
        // lengths reach the sample count.
        int32_t s = 0;
        for (int32_t y = 0; y < group.height; y++) {
            // The row's first run is stored with the task, so it can start without walking the
            // rows above. With 4 samples, width 2 and runs 1, 3, 4, 2, 2, the first row uses three
            // runs and the second starts at 3.
            groupTasks.Add({ g, y, 1, s });
            for (int32_t x = 0; x < group.width; x++) {
                int32_t sum = 0;
                while (sum < group.sampleCount && s < group.runLengths.count)
                    sum += group.runLengths[s++];
            }
        }
    }
    Log::Printf("%d group tasks", groupTasks.count);
    WriteTraceRecords();
}

void LightmapBuilder::WriteTraceRecords()
{
    // A ray meets the records of neighbouring cells one after another: in
    // the walks' order they share cache lines and pages.
    Array<int32_t> order;
    // The walk order is used only if the tree has no more elements than there are triangles.
    // Otherwise the order stays empty and every record keeps its triangle's index.
    if (sceneTree.elements.count <= triangles.count)
        sceneTree.ElementWalkOrder(order);
    PlaceTraceRecords(order);
}

// Lays the trace records out in the given order and points the scene tree at them. The order lists
// the triangle for each place without repeats; an empty one means no reordering.
void LightmapBuilder::PlaceTraceRecords(const Array<int32_t>& order)
{
    traceTriangles = order;
    tracePlaces.Resize(order.count);
    // This is the inverse table: the order 2, 0, 1 puts triangle 2 at place 0, so the places of
    // triangles 0, 1, 2 are 1, 2, 0.
    for (int32_t place = 0; place < order.count; place++)
        tracePlaces[order[place]] = place;
    traceRecords.Resize(triangles.count);
    for (int32_t place = 0; place < triangles.count; place++) {
        const LightmapTriangle& t = triangles[TraceTriangle(place)];
        LightmapTraceRecord& r = traceRecords[place];
        r.flags = uint16_t(t.Flags() & 0xffff);
        r.material = int16_t(t.material);
        r.a = positions[t.position[0]];
        // Edges are stored relative to corner a, so the record is a copy and does not follow later
        // changes to positions, flags or materials.
        r.e1 = positions[t.position[1]] - r.a;
        r.e2 = positions[t.position[2]] - r.a;
        for (int32_t k = 0; k < 3; k++)
            r.uv[k] = t.uv[k] >= 0 ? uvs[t.uv[k]] : Geom::Vec2{ 0, 0 };
    }
    // Element i of the scene tree is triangle i.
    for (int32_t i = 0; i < sceneTree.elements.count; i++)
        sceneTree.elements[i] = TracePlace(i);
    sceneTree.ResetQueryContexts();
    // The tree keeps a plain pointer into the array, so resizing the records anywhere else would
    // leave it dangling unless it is set again.
    sceneTree.elementRecords = reinterpret_cast<const char*>(traceRecords.data);
    sceneTree.elementRecordBytes = int32_t(sizeof(LightmapTraceRecord));
}

// A place outside the table stands for itself. With no order set the mapping is the identity,
// which lets CanJoinGroup use it before any records are placed.
int32_t LightmapBuilder::TraceTriangle(int32_t place) const
{
    return place >= 0 && place < traceTriangles.count ? traceTriangles[place] : place;
}

int32_t LightmapBuilder::TracePlace(int32_t triangle) const
{
    return triangle >= 0 && triangle < tracePlaces.count ? tracePlaces[triangle] : triangle;
}
