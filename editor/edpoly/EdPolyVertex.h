// EdPolyVertex: one vertex of an editor polygon, or one control or
// tessellation vertex of a patch. A plain record: copied, compared and
// stored field by field; every field is zero after Clear.
//
// Paint weights are 0..65535 per channel (Alpha, Red, Green, Blue).
// Interpolation (Lerp, Interpolate3) starts from the first vertex, blends
// every coordinate, renormalises the normal and the tangent direction
// (a zero vector stays zero), rounds the weights to the nearest integer and
// keeps the hole bit of any input.
//
// Record form, little-endian, rows gated by the file version that is read:
// pos (3 floats), weightA (u16), flags (u16), uv, lightmapUv (2 floats
// each), lightmapUv2 (>= 65554; older files copy lightmapUv), patchUv
// (>= 65544), tangent (4 floats) and normal (3 floats) (>= 65540), weightR,
// weightG, weightB (u16 each, >= 65551). 82 bytes at version 65554.
#pragma once

#include "Geom/Vector.h"

#include <cstdint>

class Stream;

struct EdPolyVertex {
    // Vertex flags; the other bits stay 0.
    static constexpr uint16_t VertexSelected = 0x1;
    static constexpr uint16_t VertexHole = 0x2;
    static constexpr uint16_t VertexPinned = 0x4;
    // Patch cells starting at this vertex alternate their diagonal.
    static constexpr uint16_t VertexZigzag = 0x8;
    // Patch cells starting at this vertex use the other diagonal.
    static constexpr uint16_t VertexFlipTess = 0x10;

    // The newest record version and its size in bytes.
    static constexpr uint32_t kRecordVersion = 65554;
    static constexpr int32_t kRecordSize = 82;

    Geom::Vec3 pos;
    uint16_t weightA;
    uint16_t flags;
    Geom::Vec2 uv;
    Geom::Vec2 lightmapUv;
    Geom::Vec2 lightmapUv2;
    Geom::Vec2 patchUv;   // (s, t), each 0..1 along a patch's columns and rows
    Geom::Vec4 tangent;   // xyz a unit direction, w a sign
    Geom::Vec3 normal;
    uint16_t weightR, weightG, weightB;

    void Clear();
    // Equal positions (exact, NaN never equal), uv, paint weights and hole
    // bit; lightmap and patch coordinates, tangent, normal and the other
    // flags do not take part.
    static bool Equals(const EdPolyVertex& a, const EdPolyVertex& b);
    // out = a moved toward b by t. out may be a or b.
    static void Lerp(const EdPolyVertex& a, const EdPolyVertex& b, float t, EdPolyVertex& out);
    // out = a + (b - a) s + (c - a) t. out may be any input.
    static void Interpolate3(const EdPolyVertex& a, const EdPolyVertex& b, const EdPolyVertex& c, float s, float t,
                             EdPolyVertex& out);
    // Scales the four weights to sum 65535 in integer arithmetic (truncating);
    // all-zero weights stay zero.
    void NormalizeWeights();

    // Writes the newest record; false at a short write.
    bool Write(Stream* stream) const;
    // Reads the rows present at `version` into a cleared vertex; false at a
    // short read.
    bool Read(Stream* stream, uint32_t version);
    // Bytes of one record at `version`.
    static int32_t RecordSize(uint32_t version);
};
