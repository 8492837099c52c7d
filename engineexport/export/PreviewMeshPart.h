// One mesh part of the web preview export (".prev"): at most 65534 vertices
// addressed by 16-bit indices, and the draw ranges (material, lightmap
// atlas, first index, index count) over its index list. The exporter fills
// a part group by group and writes it when its vertices near the limit.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/HashBytes.h"
#include "Core/Containers/HashMap.h"
#include "Core/IO/Stream.h"

#include <cstdint>

// Position, texture and lightmap coordinates: two vertices are one when
// all seven floats compare equal (so 0 and -0 are one vertex).
struct PreviewVertexKey {
    float v[7];
};

struct PreviewVertexKeyPolicy {
    static uint32_t Hash(const PreviewVertexKey& key)
    {
        float bits[7];
        for (int32_t i = 0; i < 7; i++)
            bits[i] = key.v[i] + 0.0f;   // -0 hashes as 0, as it compares
        return HashBytes(bits, sizeof bits);
    }
    static bool Equal(const PreviewVertexKey& a, const PreviewVertexKey& b)
    {
        for (int32_t i = 0; i < 7; i++)
            if (!(a.v[i] == b.v[i]))
                return false;
        return true;
    }
};

struct PreviewDrawRange {
    int32_t material;   // position in the file's material list
    int32_t atlas;      // lightmap atlas index, -1 for none
    int32_t first;      // first index of the range in the part
    int32_t count;      // index count
};
static_assert(sizeof(PreviewDrawRange) == 16);

class PreviewMeshPart {
public:
    // A part is written once it holds this many vertices; a triangle adds
    // at most three, so no part passes 65534.
    static constexpr int32_t kFullVertexCount = 0xFFFC;

    int32_t VertexCount() const { return vertexMap.Count(); }
    // The part-local index of the vertex, added when it is new.
    uint16_t AddVertex(const PreviewVertexKey& key);
    // Logs the cache statistic and writes the part in file layout.
    bool Write(Stream& out) const;
    // Logs "average cache misses per triangle" over a window of the 32
    // most recent vertex references.
    void LogCacheMisses() const;
    void Clear();

    Array<uint16_t> indices;
    Array<PreviewDrawRange> ranges;
    // Part-local vertices in index order; the key holds all their floats.
    HashMap<PreviewVertexKey, int32_t, PreviewVertexKeyPolicy> vertexMap;
};
