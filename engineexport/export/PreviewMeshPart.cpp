/*
 * Collects de-duplicated vertices for a mesh part and serialises the part into one byte buffer.
 * AddVertex hands out the map position of a key as the vertex index, and callers append that index
 * to the public index list. Write relies on those positions to split the keys into separate
 * position, texture and lightmap arrays, so entry i of each array belongs to index i.
 */
#include "engineexport/export/PreviewMeshPart.h"

#include "Core/Diag/Log.h"
#include "engineexport/export/ExportText.h"

#include <cstring>

namespace {

// The statistic's window: the most recent references, newest first.
constexpr int32_t kCacheWindow = 32;

// Copies raw memory, so T must be trivially copyable and its in-memory layout and byte order
// become the file's.
template<class T>
void AppendBytes(Array<uint8_t>& bytes, const T* data, int32_t count)
{
    int32_t at = bytes.Count();
    bytes.Resize(at + int32_t(sizeof(T)) * count);
    if (count > 0)
        std::memcpy(bytes.data + at, data, sizeof(T) * size_t(count));
}

void AppendU32(Array<uint8_t>& bytes, uint32_t value) { AppendBytes(bytes, &value, 1); }

} // namespace

uint16_t PreviewMeshPart::AddVertex(const PreviewVertexKey& key)
{
    // The cast keeps the index intact only while the map holds at most 65536 keys; the caller has
    // to start a new part before that.
    return uint16_t(vertexMap.FindOrAdd(key));
}

// Numbering restarts at 0 with the new map, so old indices and ranges must go with it.
void PreviewMeshPart::Clear()
{
    indices.Clear();
    ranges.Clear();
    vertexMap = HashMap<PreviewVertexKey, int32_t, PreviewVertexKeyPolicy>();
}

void PreviewMeshPart::LogCacheMisses() const
{
    // The window may hold a vertex more than once: a hit is put in front
    // again without its older entry leaving.
    int32_t window[kCacheWindow];
    int32_t held = 0, misses = 0;
    for (uint16_t index : indices) {
        bool hit = false;
        for (int32_t i = 0; i < held && !hit; i++)
            hit = PreviewVertexKeyPolicy::Equal(vertexMap.KeyAt(window[i]), vertexMap.KeyAt(index));
        if (!hit)
            misses++;
        // Dropping the oldest entry first keeps the shift below within window[31].
        if (held > kCacheWindow - 1)
            held--;
        for (int32_t i = held; i > 0; i--)
            window[i] = window[i - 1];
        window[0] = index;
        held++;
    }
    // Indices 0 1 2 2 1 3 give 4 misses over 2 triangles, logged as 2.0000.
    int32_t triangles = indices.Count() / 3;
    Log::Printf("average cache misses per triangle: %0.4lf", triangles > 0 ? double(misses) / triangles : 0.0);
}

bool PreviewMeshPart::Write(Stream& out) const
{
    LogCacheMisses();
    int32_t count = VertexCount();
    Array<float> positions, texCoords, lightmapCoords;
    positions.Resize(count * 3);
    texCoords.Resize(count * 2);
    lightmapCoords.Resize(count * 2);
    for (int32_t i = 0; i < count; i++) {
        const float* v = vertexMap.KeyAt(i).v;
        std::memcpy(&positions[i * 3], v, 12);
        std::memcpy(&texCoords[i * 2], v + 3, 8);
        std::memcpy(&lightmapCoords[i * 2], v + 5, 8);
    }
    // The index list keeps the file 4-byte aligned: an odd count is written
    // rounded up, with one zero index behind it.
    int32_t paddedCount = (indices.Count() + 1) & ~1;
    Array<uint8_t> bytes;
    AppendU32(bytes, uint32_t(count));
    AppendBytes(bytes, positions.data, positions.Count());
    AppendBytes(bytes, texCoords.data, texCoords.Count());
    AppendBytes(bytes, lightmapCoords.data, lightmapCoords.Count());
    AppendU32(bytes, uint32_t(paddedCount));
    AppendBytes(bytes, indices.data, indices.Count());
    if (paddedCount != indices.Count()) {
        uint16_t zero = 0;
        AppendBytes(bytes, &zero, 1);
    }
    AppendU32(bytes, uint32_t(ranges.Count()));
    AppendBytes(bytes, ranges.data, ranges.Count());
    return WriteExportBytes(out, bytes.data, bytes.Count());
}
