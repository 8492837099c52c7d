// The ".cmap" file: MapFile::Save and its two halves. A 16-byte header
// ("cmap", version, flags, reserved), then the body: the arrays section and
// the lightmap section, as one zlib stream when the level is not 0. The
// lightmap texels go through the prediction filter and, when the map's flags
// ask for it, are cut into 512 KiB chunks compressed in parallel, each its
// own zlib stream, which the body encoder passes through in stored blocks.
#include "engine/map/MapFile.h"

#include "Core/Compress/CompressedStream.h"
#include "Core/Compress/Deflate.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Reflect/Package.h"
#include "Core/Reflect/Serialize.h"
#include "Core/Threads/ParallelFor.h"

#include <atomic>

namespace Engine {

// Records whose memory layout is their stored layout.
static_assert(sizeof(Geom::Vec2) == 8 && sizeof(Geom::Vec3) == 12 && sizeof(Geom::Vec4) == 16 &&
                  sizeof(Geom::Plane3) == 16 && sizeof(Geom::Box3) == 24,
              "vectors, planes and boxes are stored as their floats");
// WriteArray copies records straight from memory, so a changed size here would change the file
// format without any other compile error.
static_assert(sizeof(MapPointPair) == 24 && sizeof(MapNavRegion) == 16, "point pair and region layout");
static_assert(sizeof(MapLightCell) == 904, "light cell layout");

// Zero words that close the arrays section (13 words, 52 bytes) and each navigation mesh (7 words,
// 28 bytes). They are part of the layout, so a changed count shifts everything stored after them.
static constexpr int32_t kArraysTrailerWords = 13;
static constexpr int32_t kNavMeshTrailerWords = 7;

namespace {

// Wraps the memory in a MemoryStream that the target copies from. The size is narrowed to int32_t
// there, so one call has to stay below 2 GiB.
bool WriteBytes(Stream* stream, const void* data, int64_t size)
{
    MemoryStream source(data, int32_t(size));
    return stream->CopyFrom(&source, size);
}

bool WriteFloatWord(Stream* stream, float value) { return WriteBytes(stream, &value, 4); }

// Writes a count word, then the elements as they lie in memory, so T must hold no pointers and its
// layout must be the stored one. Three Vec3 take 4 + 36 = 40 bytes; an empty array is just its
// zero count.
template<class T>
bool WriteArray(Stream* stream, const Array<T>& array)
{
    return stream->WriteU32(uint32_t(array.count)) && WriteBytes(stream, array.data, int64_t(array.count) * sizeof(T));
}

bool WriteZeroWords(Stream* stream, int32_t count)
{
    for (int32_t i = 0; i < count; i++)
        if (!stream->WriteU32(0))
            return false;
    return true;
}

// Both trees are dereferenced without a test; the MapBrush constructor creates them, and they must
// still be set when the map is saved.
bool WriteMapBrush(Stream* stream, const MapBrush& brush)
{
    return stream->WriteU32(brush.firstPoly) && stream->WriteU32(brush.polyCount) && stream->WriteU32(brush.reserved) &&
           WriteBytes(stream, &brush.bounds, 24) && WriteBytes(stream, &brush.pivot, 12) &&
           WriteName(stream, brush.name) && WriteArray(stream, brush.pointPairs) &&
           MapKdTree::Write(stream, *brush.renderTree, int32_t(kMapFileVersion)) &&
           MapKdTree::Write(stream, *brush.collisionTree, int32_t(kMapFileVersion));
}

bool WriteBsp(Stream* stream, const MapFile& map)
{
    return WriteArray(stream, map.bspNodes) && WriteArray(stream, map.portals) && WriteArray(stream, map.visPortals) &&
           WriteArray(stream, map.pvsData) && WriteArray(stream, map.leafs) && WriteArray(stream, map.zonePortals) &&
           WriteArray(stream, map.zones);
}

// The BSP rows stand directly after the first map brush (the world).
bool WriteMapBrushes(Stream* stream, const MapFile& map)
{
    if (!stream->WriteU32(uint32_t(map.mapBrushes.count)))
        return false;
    // Three brushes give the count, brush 0, the BSP rows, brush 1, brush 2. A map with no brushes
    // writes no BSP rows at all, not even their counts.
    for (int32_t i = 0; i < map.mapBrushes.count; i++) {
        if (!WriteMapBrush(stream, map.mapBrushes[i]))
            return false;
        if (i == 0 && !WriteBsp(stream, map))
            return false;
    }
    return true;
}

bool WriteLightmapPages(Stream* stream, const Array<MapLightmapPage>& pages)
{
    if (!stream->WriteU32(uint32_t(pages.count)))
        return false;
    for (const MapLightmapPage& page : pages) {
        // The fields are gathered into seven packed words, 28 bytes a page, so the stored form
        // does not depend on the layout of MapLightmapPage.
        uint32_t words[7] = { page.width,        page.height,       page.kind,        page.offset,
                              page.layerSize[0], page.layerSize[1], page.layerSize[2] };
        if (!WriteBytes(stream, words, sizeof words))
            return false;
    }
    return true;
}

// The polyState, runtimeA and runtimeB arrays of a mesh are not stored.
bool WriteNavMeshes(Stream* stream, const Array<MapNavMesh>& meshes)
{
    if (!stream->WriteU32(uint32_t(meshes.count)))
        return false;
    for (const MapNavMesh& mesh : meshes) {
        if (!WriteFloatWord(stream, mesh.agentRadius) || !WriteFloatWord(stream, mesh.agentHeight) ||
            !WriteBytes(stream, &mesh.bounds, 24) || !stream->WriteU32(mesh.partitionSize) ||
            !WriteArray(stream, mesh.vertices) || !WriteArray(stream, mesh.polys) || !WriteArray(stream, mesh.regions) ||
            !WriteArray(stream, mesh.groups) || !WriteArray(stream, mesh.links) ||
            !WriteZeroWords(stream, kNavMeshTrailerWords))
            return false;
    }
    return true;
}

// A leading word of 1 or 0 tells whether a package follows, so a null package costs four bytes and
// is not an error.
bool WritePackage(Stream* stream, Core::Package* package)
{
    if (!stream->WriteU32(package ? 1 : 0))
        return false;
    return !package || Core::Package::Save(package, stream, false, false);
}

// Each name is a length word and exactly that many bytes, with no terminator.
bool WriteMaterialNames(Stream* stream, const Array<String>& names)
{
    if (!stream->WriteU32(uint32_t(names.count)))
        return false;
    for (const String& name : names)
        if (!stream->WriteU32(uint32_t(name.Length())) || !WriteBytes(stream, name.CStr(), name.Length()))
            return false;
    return true;
}

// Stores four words a cell. The queued mark that MarkCellDirty sets is run-time state and stays
// out of the file.
bool WriteLightmapCells(Stream* stream, const Array<MapLightmapCell>& cells)
{
    if (!stream->WriteU32(uint32_t(cells.count)))
        return false;
    for (const MapLightmapCell& cell : cells) {
        uint32_t words[4] = { cell.page, cell.cellIndex, cell.firstEntry, cell.entryCount };
        if (!WriteBytes(stream, words, sizeof words))
            return false;
    }
    return true;
}

bool WriteMapLights(Stream* stream, const Array<MapLight>& lights)
{
    if (!stream->WriteU32(uint32_t(lights.count)))
        return false;
    for (const MapLight& light : lights)
        if (!stream->WriteU32(light.firstEntry) || !stream->WriteU32(light.entryCount))
            return false;
    return true;
}

// One chunk of the filtered lightmap bytes, compressed by its own job.
struct LightmapChunk {
    // Position and size in the filtered, uncompressed bytes. Both are stored with the chunk, next
    // to its compressed size.
    uint32_t offset;
    uint32_t length;
    RefPtr<MemoryStream> compressed;
    // Stays false until the chunk's job has written and closed its stream; WriteLightmaps turns a
    // false into a failed save.
    bool ok;
};

// Runs on several threads at once. Each call reads the shared bytes and writes only its own chunk,
// so no lock is needed.
void CompressChunk(const uint8_t* bytes, LightmapChunk& chunk, int32_t level)
{
    chunk.compressed = new MemoryStream();
    DeflateStream deflate(chunk.compressed.Get(), Deflate::kFormatZlib, level);
    int32_t written = 0;
    // A short write counts as a failure, and Close must succeed too because it completes the zlib
    // stream.
    chunk.ok = deflate.Write(bytes + chunk.offset, int32_t(chunk.length), written) &&
               written == int32_t(chunk.length) && deflate.Close();
}

} // namespace

// The lightmap section before it is written: the filtered copy of the bytes
// and, when the map asks for chunks, every chunk compressed. It is made on
// the job system while the arrays are written.
struct MapFile::LightmapSection {
    // A copy, because the filter works in place and the map's own lightmapBytes must stay as they
    // are.
    Array<uint8_t> filtered;
    Array<LightmapChunk> chunks;
    // Has no value until PrepareLightmaps sets it, which it does before its early return for empty
    // lightmaps.
    bool chunked;
};

// Only reads the map and fills the section, which is why Save can run it beside SaveArrays. The
// section must not be read before this has finished.
void MapFile::PrepareLightmaps(LightmapSection& section, int32_t level) const
{
    uint32_t total = uint32_t(lightmapBytes.count);
    section.chunked = (flags & kMapFileChunkedLightmaps) != 0;
    if (total == 0)
        return;
    section.filtered = lightmapBytes;
    FilterLightmapData(section.filtered.data, true);
    if (!section.chunked)
        return;
    // The last chunk takes what is left. With 524288-byte chunks, 1200000 bytes give offsets 0,
    // 524288 and 1048576 with lengths 524288, 524288 and 151424.
    for (uint32_t offset = 0; offset < total; offset += kLightmapChunkBytes) {
        uint32_t length = total - offset < uint32_t(kLightmapChunkBytes) ? total - offset : kLightmapChunkBytes;
        section.chunks.Add({ offset, length, RefPtr<MemoryStream>(), false });
    }
    // The chunk list is complete before the jobs start, since each job holds a reference into it
    // and a growing array could move its elements.
    auto body = [&](int32_t index, int32_t) { CompressChunk(section.filtered.data, section.chunks[index], level); };
    ParallelFor::Run(ParallelFor::IndexBody::FromLambda(body), section.chunks.count, 1);
}

// Inside a compressed body the chunks, already compressed, pass through in
// stored blocks.
bool MapFile::WriteLightmaps(const LightmapSection& section, uint32_t writtenFlags, Stream* stream) const
{
    // The size word is written even when it is 0, and then nothing follows it. Without chunks the
    // filtered bytes come next, and a compressed body deflates them like any other data.
    uint32_t total = uint32_t(lightmapBytes.count);
    if (!stream->WriteU32(total))
        return false;
    if (total == 0)
        return true;
    if (!section.chunked)
        return WriteBytes(stream, section.filtered.data, total);
    // The cast relies on the caller: when writtenFlags has the compressed bit, stream must be the
    // DeflateStream of the body.
    Deflate* body = (writtenFlags & kMapFileCompressed) ? &static_cast<DeflateStream*>(stream)->GetDeflate() : nullptr;
    if (body) {
        // Data still pending from the arrays is flushed first, so that it is compressed normally
        // and only what follows goes into stored blocks.
        if (!body->FlushBlock())
            return false;
        body->SetStoredOnly(true);
    }
    if (!stream->WriteU32(uint32_t(section.chunks.count)))
        return false;
    for (const LightmapChunk& chunk : section.chunks) {
        if (!chunk.ok)
            return false;
        MemoryStream* data = chunk.compressed.Get();
        // Each chunk is its compressed size, uncompressed length and offset, 12 bytes in all, and
        // then its zlib stream.
        if (!stream->WriteU32(uint32_t(data->DataSize())) || !stream->WriteU32(chunk.length) ||
            !stream->WriteU32(chunk.offset) || !WriteBytes(stream, data->GetData(), data->DataSize()))
            return false;
    }
    if (body) {
        // Flushed again before the mode goes back, so the last chunk bytes still leave in stored
        // blocks.
        if (!body->FlushBlock())
            return false;
        body->SetStoredOnly(false);
    }
    return true;
}

// The order of this chain is the file layout, and the first failed write ends it. The lightmap
// texels are not touched here; only their two size words are written.
bool MapFile::SaveArrays(Stream* stream) const
{
    return WriteArray(stream, vertices) && WriteArray(stream, normals) && WriteArray(stream, tangents) &&
           WriteArray(stream, uvs) && WriteArray(stream, planes) && WriteArray(stream, indices) &&
           WriteArray(stream, packedVertices) && WriteArray(stream, secondaryUvIndices) &&
           WriteArray(stream, vertexBufferSizes) && WriteArray(stream, triangles) && WriteArray(stream, polys) &&
           WriteMapBrushes(stream, *this) && WriteLightmapPages(stream, lightmapPages) &&
           stream->WriteU32(lightmapBytesUncompressed) && stream->WriteU32(lightmapBytesTotal) &&
           WriteNavMeshes(stream, navMeshes) && WritePackage(stream, mapPackage.Get()) &&
           WritePackage(stream, metaPackage.Get()) && WriteMaterialNames(stream, materialNames) &&
           WriteLightmapCells(stream, lightmapCells) && WriteArray(stream, lightCells) &&
           WriteMapLights(stream, mapLights) && WriteZeroWords(stream, kArraysTrailerWords);
}

// Does both lightmap steps in turn on the calling thread. With the compressed bit in writtenFlags,
// stream has to be a DeflateStream, as WriteLightmaps requires.
bool MapFile::SaveLightmaps(uint32_t writtenFlags, Stream* stream, int32_t level) const
{
    LightmapSection section;
    PrepareLightmaps(section, level);
    return WriteLightmaps(section, writtenFlags, stream);
}

// The map must not change during the call, as two threads read it at once. A false result can
// leave a partly written stream behind.
bool MapFile::Save(Stream* stream, int32_t level) const
{
    // The lightmaps are filtered and their chunks compressed on the job
    // system while this thread writes the arrays.
    LightmapSection section;
    RefPtr<Job> prepare = Job::Allocate();
    // The work refers to section and level on this stack frame, so every path must wait for the
    // job before returning.
    prepare->work = Job::Work::FromLambda([&](Job*) { PrepareLightmaps(section, level); });
    GetJobSystem()->Add(prepare.Get());

    SerializeContext context;
    SerializeContext* outer = stream->serializeContext;
    stream->serializeContext = &context;
    // A level other than 0 adds the compressed bit to the stored flags without changing the map's
    // own. If flags already has the bit, the body goes through the deflate stream even at level 0.
    uint32_t writtenFlags = flags | (level != 0 ? uint32_t(kMapFileCompressed) : 0u);
    // The header goes straight to the outer stream, uncompressed, because its flags tell how the
    // body is to be read.
    bool ok = stream->WriteU32(magic) && stream->WriteU32(version) && stream->WriteU32(writtenFlags) &&
              stream->WriteU32(reserved);
    if (ok) {
        if (writtenFlags & kMapFileCompressed) {
            RefPtr<DeflateStream> body = new DeflateStream(stream, Deflate::kFormatZlib, level);
            // The body is a stream of its own, so it needs the context as well; both streams then
            // share one context for the whole save.
            body->serializeContext = &context;
            ok = SaveArrays(body.Get());
            // Waits even when the arrays failed, and always before section is read.
            prepare->Wait();
            ok = ok && WriteLightmaps(section, writtenFlags, body.Get());
            // The last block and the checksum are part of the result.
            ok = body->Close() && ok;
            // The context is a local variable, so no stream may keep a pointer to it after the
            // save.
            body->serializeContext = nullptr;
        } else {
            ok = SaveArrays(stream);
            prepare->Wait();
            ok = ok && WriteLightmaps(section, writtenFlags, stream);
        }
    }
    // Covers the path where the header failed and neither branch waited.
    prepare->Wait();
    // Drops the lambda with its references to this frame, in case the job object lives on after
    // the call.
    prepare->work = Job::Work();
    stream->serializeContext = outer;
    return ok;
}

} // namespace Engine
