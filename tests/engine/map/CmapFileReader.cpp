/*
 * Loads a compiled map from a byte array into a MapFile. Four header words are read plain; the
 * body after them comes either straight from the same bytes or through a zlib stream laid over
 * them. The body has no index, so the order of reads is the format: the geometry arrays come first
 * because the brush trees are read against them, and the lightmap bytes come last. The helpers
 * share one Reader and return false at the first failure, which stops the whole load. The map then
 * keeps whatever was already read, and its load job starts only after complete success.
 */
#include "CmapFileReader.h"

#include "Core/Compress/CompressedStream.h"
#include "Core/Compress/Deflate.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Reflect/ClassInfo.h"
#include "Core/Reflect/Package.h"
#include "Core/Reflect/Serialize.h"

#include <cstring>

using namespace Engine;

namespace {

struct Reader {
    Stream* in;
    std::string* error;

    // Returns false in every case, so it can end an || chain. Only the first reason is kept: a
    // caller may fail again with a broader message without hiding the cause. The error string must
    // therefore come in empty to receive a message, and it may be null.
    bool Fail(const char* reason)
    {
        if (error && error->empty())
            *error = reason;
        return false;
    }
    bool U32(uint32_t& value) { return in->ReadU32(value) || Fail("short file"); }
    bool Bytes(void* data, int64_t size)
    {
        uint8_t* to = static_cast<uint8_t*>(data);
        while (size > 0) {
            // ReadExact takes a 32-bit size, so a 64-bit size is cut into steps of at most 1 MiB.
            // A size of 2.5 MiB is read as 1, 1 and 0.5 MiB; a size of 0 succeeds without touching
            // the stream.
            int32_t step = size > (1 << 20) ? (1 << 20) : int32_t(size);
            if (!in->ReadExact(to, step))
                return Fail("short file");
            to += step;
            size -= step;
        }
        return true;
    }
    // Records in their stored layout, grown as the bytes arrive.
    template<class T>
    bool Records(Array<T>& out, uint32_t count)
    {
        out.Clear();
        const uint32_t step = 4096;
        // The count comes from the file, so memory is claimed only one step ahead of the bytes
        // that back it. A count of 10000 is read as 4096, 4096 and 1808 records. On a short file
        // the array keeps its last, partly filled step.
        for (uint32_t done = 0; done < count;) {
            uint32_t n = count - done < step ? count - done : step;
            out.Resize(int32_t(done + n));
            if (!Bytes(out.data + done, int64_t(n) * sizeof(T)))
                return false;
            done += n;
        }
        return true;
    }
    template<class T>
    bool Counted(Array<T>& out)
    {
        uint32_t count;
        return U32(count) && Records(out, count);
    }
};

bool ReadBrush(Reader& r, MapFile& map, MapBrush& brush, const Geom::KdTreeMeshContext& mesh)
{
    const char* treeError = nullptr;
    bool ok = r.U32(brush.firstPoly) && r.U32(brush.polyCount) && r.U32(brush.reserved) &&
              r.Bytes(&brush.bounds, 24) && r.Bytes(&brush.pivot, 12) && (ReadName(r.in, brush.name) || r.Fail("bad name")) &&
              r.Counted(brush.pointPairs);
    // Once ok is false, the && skips both the later reads and their Fail calls. The trees are read
    // into objects the brush must already own.
    ok = ok && (MapKdTree::Read(r.in, *brush.renderTree, int32_t(map.version), &mesh, &treeError) || r.Fail("bad tree"));
    ok = ok && (MapKdTree::Read(r.in, *brush.collisionTree, int32_t(map.version), &mesh, &treeError) || r.Fail("bad tree"));
    return ok;
}

bool ReadPackage(Reader& r, ObjectPtr<Core::Package>& package)
{
    uint32_t present;
    if (!r.U32(present))
        return false;
    // An absent package is a success and leaves the pointer as it was.
    if (present == 0)
        return true;
    package = static_cast<Core::Package*>(ClassRegistry::CreateObject(Name::FromCStr("Core::Package")));
    return (package && Core::Package::Load(package.Get(), r.in)) || r.Fail("bad package");
}

bool ReadNavMeshes(Reader& r, Array<MapNavMesh>& meshes)
{
    uint32_t count;
    if (!r.U32(count))
        return false;
    for (uint32_t i = 0; i < count; i++) {
        MapNavMesh& mesh = meshes[meshes.Add(MapNavMesh())];
        uint32_t trailer[7];
        // The seven closing words are read only to bring the stream to the next mesh; their values
        // are dropped.
        if (!r.Bytes(&mesh.agentRadius, 4) || !r.Bytes(&mesh.agentHeight, 4) || !r.Bytes(&mesh.bounds, 24) ||
            !r.U32(mesh.partitionSize) || !r.Counted(mesh.vertices) || !r.Counted(mesh.polys) ||
            !r.Counted(mesh.regions) || !r.Counted(mesh.groups) || !r.Counted(mesh.links) || !r.Bytes(trailer, 28))
            return false;
    }
    return true;
}

bool ReadArrays(Reader& r, MapFile& map)
{
    bool ok = r.Counted(map.vertices) && r.Counted(map.normals) && r.Counted(map.tangents) && r.Counted(map.uvs) &&
              r.Counted(map.planes) && r.Counted(map.indices) && r.Counted(map.packedVertices) &&
              r.Counted(map.secondaryUvIndices) && r.Counted(map.vertexBufferSizes) && r.Counted(map.triangles) &&
              r.Counted(map.polys);
    if (!ok)
        return false;
    // The context holds raw pointers and counts, so it can be built only after these arrays are
    // read, and they must not be resized while the brushes load.
    Geom::KdTreeMeshContext mesh = {
        reinterpret_cast<const uint8_t*>(map.triangles.data), map.triangles.count, int32_t(sizeof(MapTriangle)),
        reinterpret_cast<const uint8_t*>(map.packedVertices.data), map.packedVertices.count,
        int32_t(sizeof(MapPackedVertex)), map.vertices.data, map.vertices.count
    };
    uint32_t brushes;
    if (!r.U32(brushes))
        return false;
    for (uint32_t i = 0; i < brushes; i++) {
        if (!ReadBrush(r, map, map.AddMapBrush(), mesh))
            return false;
        // These arrays are stored once, between the first brush and the second. A map with no
        // brushes has none of them in its stream.
        if (i == 0 && !(r.Counted(map.bspNodes) && r.Counted(map.portals) && r.Counted(map.visPortals) &&
                        r.Counted(map.pvsData) && r.Counted(map.leafs) && r.Counted(map.zonePortals) &&
                        r.Counted(map.zones)))
            return false;
    }
    uint32_t pages;
    if (!r.U32(pages))
        return false;
    for (uint32_t i = 0; i < pages; i++) {
        MapLightmapPage& page = map.lightmapPages[map.lightmapPages.Add(MapLightmapPage())];
        if (!r.U32(page.width) || !r.U32(page.height) || !r.U32(page.kind) || !r.U32(page.offset) ||
            !r.U32(page.layerSize[0]) || !r.U32(page.layerSize[1]) || !r.U32(page.layerSize[2]))
            return false;
    }
    if (!r.U32(map.lightmapBytesUncompressed) || !r.U32(map.lightmapBytesTotal) || !ReadNavMeshes(r, map.navMeshes) ||
        !ReadPackage(r, map.mapPackage) || !ReadPackage(r, map.metaPackage))
        return false;
    uint32_t names;
    if (!r.U32(names))
        return false;
    for (uint32_t i = 0; i < names; i++) {
        uint32_t length;
        // The string is allocated whole before its bytes arrive, so the length is capped at 1 MiB
        // first. If the length itself could not be read, "short file" is already recorded and
        // stays the reported reason.
        if (!r.U32(length) || length > (1u << 20))
            return r.Fail("bad name length");
        std::string text(length, '\0');
        if (!r.Bytes(text.data(), length))
            return false;
        map.AddMaterialName(String::StringFromChars(text.data(), int32_t(length)));
    }
    uint32_t cells;
    if (!r.U32(cells))
        return false;
    for (uint32_t i = 0; i < cells; i++) {
        MapLightmapCell& cell = map.lightmapCells[map.lightmapCells.Add(MapLightmapCell())];
        // This field is not in the file, so it gets its starting value here.
        cell.queued = 0;
        if (!r.U32(cell.page) || !r.U32(cell.cellIndex) || !r.U32(cell.firstEntry) || !r.U32(cell.entryCount))
            return false;
    }
    if (!r.Counted(map.lightCells))
        return false;
    uint32_t lights;
    if (!r.U32(lights))
        return false;
    for (uint32_t i = 0; i < lights; i++) {
        MapLight& light = map.mapLights[map.mapLights.Add(MapLight())];
        if (!r.U32(light.firstEntry) || !r.U32(light.entryCount))
            return false;
    }
    // Thirteen words are consumed and dropped so that the next read lands on the lightmap total.
    uint32_t trailer[13];
    return r.Bytes(trailer, sizeof trailer);
}

// The chunk inflates onto the end of the bytes, which grow a step at a time
// as it delivers, so a chunk that claims more than it holds costs no more
// than what it holds.
bool InflateChunk(const Array<uint8_t>& compressed, Array<uint8_t>& bytes, uint32_t length)
{
    MemoryStream source(compressed.data, compressed.count);
    RefPtr<InflateStream> inflate = new InflateStream(&source, Deflate::kFormatZlib, false);
    const uint32_t step = 1u << 20;
    for (uint32_t done = 0; done < length;) {
        uint32_t n = length - done < step ? length - done : step;
        // The old end is noted before Resize moves the count; the data pointer is fetched again
        // afterwards, since growing may move the array.
        int32_t at = bytes.count;
        bytes.Resize(at + int32_t(n));
        if (!inflate->ReadExact(bytes.data + at, int32_t(n)))
            return false;
        done += n;
    }
    return true;
}

bool ReadLightmaps(Reader& r, MapFile& map, uint32_t flags)
{
    uint32_t total;
    if (!r.U32(total))
        return false;
    // This limit also keeps the sizes below within the signed 32-bit counts the arrays use.
    if (total > (1u << 30))
        return r.Fail("lightmaps too large");
    map.lightmapBytes.Clear();
    if (total == 0)
        return true;
    if (!(flags & kMapFileChunkedLightmaps))
        return r.Records(map.lightmapBytes, total);
    // The writer stores the chunks in order, each where the last ended, so
    // the bytes grow with what the chunks deliver rather than with what the
    // total claims, and must come to the total.
    uint32_t chunks;
    if (!r.U32(chunks))
        return false;
    for (uint32_t i = 0; i < chunks; i++) {
        uint32_t size, length, offset;
        if (!r.U32(size) || !r.U32(length) || !r.U32(offset))
            return false;
        // With a total of 100, a chunk of 60 at offset 0 must be followed by one at offset 60 with
        // a length of at most 40. The sum is taken in 64 bits because offset 16 plus length
        // 0xFFFFFFF8 would wrap to 8 and pass.
        if (size > (1u << 24) || offset != uint32_t(map.lightmapBytes.count) || uint64_t(offset) + length > total)
            return r.Fail("bad chunk");
        Array<uint8_t> compressed;
        if (!r.Records(compressed, size))
            return false;
        if (!InflateChunk(compressed, map.lightmapBytes, length))
            return r.Fail("bad chunk stream");
    }
    return uint32_t(map.lightmapBytes.count) == total || r.Fail("lightmap chunks short of the total");
}

} // namespace

bool ReadCmapFile(const std::vector<uint8_t>& file, MapFile& map, std::string* error)
{
    MemoryStream source(file.data(), int32_t(file.size()));
    Reader r = { &source, error };
    uint32_t magic, flags;
    if (!r.U32(magic) || !r.U32(map.version) || !r.U32(flags) || !r.U32(map.reserved))
        return false;
    if (magic != kMapFileMagic)
        return r.Fail("not a compiled map");
    // The compressed bit describes only the stored form, so the map does not keep it. The local
    // flags still hold it for the choice below.
    map.flags = flags & ~uint32_t(kMapFileCompressed);
    RefPtr<InflateStream> inflate;
    Stream* body = &source;
    if (flags & kMapFileCompressed) {
        // The source already stands past the header, so inflating starts at the first body byte.
        inflate = new InflateStream(&source, Deflate::kFormatZlib, false);
        body = inflate.Get();
    }
    SerializeContext context;
    // The context is a local object, so the stream's pointer to it is cleared below on success and
    // failure alike.
    body->serializeContext = &context;
    r.in = body;
    bool ok = ReadArrays(r, map) && ReadLightmaps(r, map, flags);
    if (ok && inflate) {
        uint8_t extra;
        int32_t got = 0;
        // The compressed body must end exactly here: asking for one more byte has to succeed and
        // deliver none.
        ok = (inflate->Read(&extra, 1, got) && got == 0) || r.Fail("data after the body");
    }
    body->serializeContext = nullptr;
    if (ok)
        map.StartLoadJob();
    return ok;
}
