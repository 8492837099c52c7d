// Geometry of the FBX scene: control points, polygons and their first
// normal, UV and material layers; after the load, the polygon sort by
// material, fan triangles and per-corner tangents.
#include "Import/FbxDocument.h"

#include "Core/Containers/StableSort.h"
#include "Core/Diag/Log.h"
#include "Geom/TangentFrame.h"

#include <algorithm>

// Array elements are converted in runs of this many.
static constexpr int32_t kChunk = 1024;


void FbxGeometry::LinkConnections()
{
    for (FbxObject* d : connectedTo)
        if (d->GetKind() == kFbxMeshModel)
            static_cast<FbxMeshModel*>(d)->geometry = this;
}

void FbxMeshModel::LinkConnections()
{
    for (FbxObject* d : connectedTo)
        if (d->GetKind() == kFbxMeshModel)
            parentModel = static_cast<FbxMeshModel*>(d);
}

void FbxGeometry::Read()
{
    FbxDocument* doc = document;
    firstPosition = doc->positions.Count();
    firstPolygon = doc->polygons.Count();
    FbxNode* vertices = node->FindChild(FbxName("Vertices"), false);
    if (vertices && vertices->First()) {
        const FbxProperty& p = *vertices->First();
        int32_t n = p.ElementCount() / 3;
        int32_t start = doc->positions.Count();
        doc->positions.Resize(start + n);
        float xyz[3 * kChunk];
        for (int32_t i = 0; i < n; i += kChunk) {
            int32_t m = std::min(kChunk, n - i);
            p.GetFloats(3 * i, 3 * m, xyz);
            for (int32_t k = 0; k < m; k++)
                doc->positions[start + i + k] = Geom::Vec3{xyz[3 * k], xyz[3 * k + 1], xyz[3 * k + 2]} * doc->importScale;
        }
    }
    FbxNode* indices = node->FindChild(FbxName("PolygonVertexIndex"), false);
    if (indices && indices->First())
        ReadPolygons(*indices->First());
    if (FbxNode* layer = node->FindChild(FbxName("LayerElementNormal"), false))
        ReadNormalLayer(layer, kFbxCornerNormal, 3, FbxName("Normals"), FbxName("NormalsIndex"));
    if (FbxNode* layer = node->FindChild(FbxName("LayerElementUV"), false))
        ReadUVLayer(layer, kFbxCornerUV, 2, FbxName("UV"), FbxName("UVIndex"));
    if (FbxNode* layer = node->FindChild(FbxName("LayerElementMaterial"), false))
        ReadMaterialLayer(layer, FbxName("Materials"));
    positionCount = doc->positions.Count() - firstPosition;
    polygonCount = doc->polygons.Count() - firstPolygon;
}

// A negative index ends a polygon and stands for its complement. Polygons
// that name a control point this geometry does not have are dropped, so
// every corner of the document indexes a real position.
void FbxGeometry::ReadPolygons(const FbxProperty& indices)
{
    FbxDocument* doc = document;
    int32_t n = indices.ElementCount();
    int32_t chunk[kChunk];
    // Every polygon is made in place at once: the array never moves them.
    int32_t closing = 0;
    for (int32_t j = 0; j < n; j += kChunk) {
        int32_t m = std::min(kChunk, n - j);
        indices.GetInts(j, m, chunk);
        for (int32_t k = 0; k < m; k++)
            closing += chunk[k] < 0;
    }
    int32_t made = doc->polygons.Count();
    doc->polygons.Resize(made + closing);
    StackArray<int32_t, 256> pending;
    bool inRange = true;
    int32_t dropped = 0;
    for (int32_t j = 0; j < n; j += kChunk) {
        int32_t m = std::min(kChunk, n - j);
        indices.GetInts(j, m, chunk);
        for (int32_t k = 0; k < m; k++) {
            int32_t d = chunk[k];
            int64_t entry = int64_t(d < 0 ? ~d : d) + firstPosition;
            if (entry >= doc->positions.Count())
                inRange = false;
            pending.Add(int32_t(entry < doc->positions.Count() ? entry : 0));
            if (d >= 0)
                continue;
            if (inRange) {
                FbxPolygon& polygon = doc->polygons[made++];
                polygon.corners.Resize(pending.Count());
                for (int32_t i = 0; i < pending.Count(); i++)
                    polygon.corners[i].positionIndex = pending[i];
            } else {
                dropped++;
            }
            pending.Resize(0);
            inRange = true;
        }
    }
    doc->polygons.Resize(made);
    if (dropped > 0)
        Log::Printf("warning: %d polygons refer to missing control points and were dropped", dropped);
}

void FbxGeometry::ReadNormalLayer(FbxNode* layer, int32_t flag, int32_t components, StringView dataName,
                                  StringView indexName)
{
    ReadCornerLayer(layer, flag, components, dataName, indexName);
}

void FbxGeometry::ReadUVLayer(FbxNode* layer, int32_t flag, int32_t components, StringView dataName,
                              StringView indexName)
{
    ReadCornerLayer(layer, flag, components, dataName, indexName);
}

// The mapping and reference texts of a layer; false, with the warning, when
// either is missing.
static bool ReadMapping(FbxNode* layer, StringView dataName, const FbxProperty*& mapping,
                        const FbxProperty*& reference)
{
    FbxNode* m = layer->FindChild(FbxName("MappingInformationType"), false);
    FbxNode* r = layer->FindChild(FbxName("ReferenceInformationType"), false);
    if (!m || !m->First() || !r || !r->First()) {
        Log::Printf("warning: no mapping information for %.*s", dataName.length, dataName.chars);
        return false;
    }
    mapping = m->First();
    reference = r->First();
    return true;
}

// Normals (3 components) or UVs (2) per polygon corner, directly or through
// an index array. Corners whose index or data lie outside the arrays keep
// their start values; the layer then logs one warning.
void FbxGeometry::ReadCornerLayer(FbxNode* layer, int32_t flag, int32_t components, StringView dataName,
                                  StringView indexName)
{
    const FbxProperty* mapping;
    const FbxProperty* reference;
    if (!ReadMapping(layer, dataName, mapping, reference))
        return;
    FbxNode* dataNode = layer->FindChild(dataName, false);
    FbxNode* indexNode = reference->TextEquals(FbxName("IndexToDirect")) ? layer->FindChild(indexName, false) : nullptr;
    if (!mapping->TextEquals(FbxName("ByPolygonVertex"))) {
        Log::Printf("unsupported mapping!");
        return;
    }
    if (dataNode == nullptr || dataNode->First() == nullptr)
        return;
    const FbxProperty& data = *dataNode->First();
    const FbxProperty* index = indexNode ? indexNode->First() : nullptr;
    int64_t dataCount = data.ElementCount();
    int32_t indexCount = index ? index->ElementCount() : 0;
    // Values are fetched a chunk of corners at a time: the index entries in
    // corner order, or without an index the data itself, which then lies in
    // corner order too.
    int32_t chunkIndex[kChunk];
    float chunkData[3 * kChunk];
    float values[3];
    int32_t chunkEnd = 0;
    bool outside = false;
    int32_t c = 0;
    for (int32_t p = firstPolygon; p < document->polygons.Count(); p++) {
        for (FbxPolygonVertex& corner : document->polygons[p].corners) {
            if (c == chunkEnd) {
                int32_t first = c;
                chunkEnd = c + kChunk;
                if (index) {
                    int32_t m = std::max(0, std::min(kChunk, indexCount - first));
                    index->GetInts(first, m, chunkIndex);
                } else {
                    int64_t whole = std::max<int64_t>(0, std::min<int64_t>(kChunk, dataCount / components - first));
                    data.GetFloats(first * components, int32_t(whole) * components, chunkData);
                }
            }
            int32_t slot = c % kChunk;
            int64_t e = c;
            if (index)
                e = c < indexCount ? chunkIndex[slot] : -1;
            c++;
            if (e < 0 || (e + 1) * components > dataCount) {
                outside = true;
                continue;
            }
            const float* v = chunkData + slot * components;
            if (index) {
                data.GetFloats(int32_t(e * components), components, values);
                v = values;
            }
            if (components == 3)
                corner.normal = {v[0], v[1], v[2]};
            else
                corner.uv = {v[0], v[1]};
            corner.flags |= flag;
        }
    }
    if (outside)
        Log::Printf("warning: %.*s layer is shorter than the polygon corners; some corners keep no value",
                    dataName.length, dataName.chars);
}

void FbxGeometry::ReadMaterialLayer(FbxNode* layer, StringView dataName)
{
    const FbxProperty* mapping;
    const FbxProperty* reference;
    if (!ReadMapping(layer, dataName, mapping, reference))
        return;
    FbxNode* dataNode = layer->FindChild(dataName, false);
    if (dataNode == nullptr || dataNode->First() == nullptr) {
        Log::Printf("warning: direct material data not found");
        return;
    }
    const FbxProperty& data = *dataNode->First();
    int32_t available = data.ElementCount();
    bool allSame = mapping->TextEquals(FbxName("AllSame"));
    if (!allSame && !mapping->TextEquals(FbxName("ByPolygon"))) {
        Log::Printf("unsupported mtl mapping!");
        return;
    }
    bool outside = false;
    for (int32_t k = 0; k < document->polygons.Count() - firstPolygon; k++) {
        int32_t e = allSame ? 0 : k;
        if (e < available)
            document->polygons[firstPolygon + k].material = data.GetInt(e);
        else
            outside = true;
    }
    if (outside)
        Log::Printf("warning: fewer materials than polygons; the rest keep no material");
}

// ---------------------------------------------------------------------------
// Steps of the document's finish

// Stable by material, -1 first. Polygons move once, after the order is known.
void FbxDocument::SortPolygons()
{
    struct Key {
        int32_t material;
        int32_t index;
    };
    int32_t n = polygons.Count();
    bool sorted = true;
    for (int32_t i = 1; i < n && sorted; i++)
        sorted = polygons[i - 1].material <= polygons[i].material;
    if (sorted)
        return;
    Array<Key> keys;
    keys.Resize(n);
    for (int32_t i = 0; i < n; i++)
        keys[i] = {polygons[i].material, i};
    StableSort(keys.Data(), n, [](const Key& a, const Key& b) { return a.material < b.material; });
    Array<FbxPolygon> ordered;
    ordered.Reserve(n);
    for (const Key& key : keys)
        ordered.Add(polygons[key.index]);
    polygons = std::move(ordered);
}

// Every corner's V becomes 1 - V (corners without UV data end with V = 1),
// then each polygon is cut into a fan, in one pass over the polygons.
void FbxDocument::FlipVAndTriangulate()
{
    triangles.Clear();
    int64_t count = 0;
    for (const FbxPolygon& polygon : polygons)
        count += polygon.corners.Count() > 2 ? polygon.corners.Count() - 2 : 0;
    if (count <= INT32_MAX)
        triangles.Reserve(int32_t(count));
    for (FbxPolygon& polygon : polygons) {
        for (FbxPolygonVertex& corner : polygon.corners)
            corner.uv.y = 1 - corner.uv.y;
        for (int32_t i = 2; i < polygon.corners.Count(); i++)
            triangles.Add(FbxTriangle{{&polygon.corners[0], &polygon.corners[i - 1], &polygon.corners[i]},
                                      polygon.material});
    }
}

void FbxDocument::ComputeTangents()
{
    int32_t n = triangles.Count();
    if (n == 0)
        return;
    // The corner lists live on the engine heap, whose blocks come back for
    // the next load without fresh pages.
    Array<const Geom::Vec3*> cornerPositions, cornerNormals;
    Array<const Geom::Vec2*> cornerUVs;
    Array<uintptr_t> groups;
    cornerPositions.Resize(n * 3);
    cornerNormals.Resize(n * 3);
    cornerUVs.Resize(n * 3);
    groups.ResizeFill(n, 0);
    for (int32_t t = 0; t < n; t++)
        for (int32_t j = 0; j < 3; j++) {
            const FbxPolygonVertex* corner = triangles[t].corners[j];
            cornerPositions[t * 3 + j] = &positions[corner->positionIndex];
            cornerNormals[t * 3 + j] = &corner->normal;
            cornerUVs[t * 3 + j] = &corner->uv;
        }
    Array<Geom::Vec3> tangents, bitangents;
    tangents.Resize(n * 3);
    bitangents.Resize(n * 3);
    Geom::ComputeTangentFrames(n, cornerPositions.Data(), cornerNormals.Data(), cornerUVs.Data(), groups.Data(),
                               tangents.Data(), bitangents.Data(), 90.0f);
    for (int32_t t = 0; t < n; t++)
        for (int32_t j = 0; j < 3; j++) {
            FbxPolygonVertex* corner = triangles[t].corners[j];
            const Geom::Vec3& tangent = tangents[t * 3 + j];
            float w = Geom::Dot(Geom::Cross(corner->normal, tangent), bitangents[t * 3 + j]) < 0 ? -1.0f : 1.0f;
            corner->tangent = {tangent.x, tangent.y, tangent.z, w};
        }
}
