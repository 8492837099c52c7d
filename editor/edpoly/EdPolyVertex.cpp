/*
 * Compares, blends and stores single polygon vertices. Both interpolations work on a local copy of
 * the first vertex and share one final step that renormalizes the directions and rounds the
 * weights. Storage uses a packed record whose length depends on the version: RecordSize gives the
 * length, Read takes the fields the version has, and Write puts out every field. These three must
 * agree on field order and version limits, or later fields are read from the wrong bytes.
 */
#include "editor/edpoly/EdPolyVertex.h"

#include "Core/IO/Stream.h"
#include "editor/edpoly/RecordBytes.h"

bool WriteRecordBytes(Stream* stream, const uint8_t* bytes, int32_t size)
{
    int32_t written = 0;
    // A stream that reports success but took fewer bytes still counts as a failure.
    return stream->Write(bytes, size, written) && written == size;
}

void EdPolyVertex::Clear()
{
    *this = EdPolyVertex{};
}

// Normal, tangent, lightmap and patch coordinates are not compared, and of the flags only
// VertexHole matters, so equal vertices can still differ in those.
bool EdPolyVertex::Equals(const EdPolyVertex& a, const EdPolyVertex& b)
{
    return a.pos == b.pos && a.uv == b.uv && a.weightA == b.weightA &&
           ((a.flags ^ b.flags) & VertexHole) == 0 && a.weightR == b.weightR && a.weightG == b.weightG &&
           a.weightB == b.weightB;
}

// A weight blended as a float, clamped to 0..65535 and rounded half up; a NaN
// blend counts as 0.
static uint16_t RoundWeight(float w)
{
    // Written as a negated test because a comparison with NaN is false, which sends NaN here too.
    if (!(w > 0.0f))
        return 0;
    // Must come before the cast, as converting a float beyond the range of uint16_t is undefined.
    if (w >= 65535.0f)
        return 65535;
    return uint16_t(w + 0.5f);
}

// The blend of the weights, normal and tangent that both interpolations end
// with; `out` already holds the blended coordinates.
static void FinishBlend(EdPolyVertex& out, const float weights[4], const Geom::Vec3& normal,
                        const Geom::Vec4& tangent)
{
    // A blend of unit vectors is shorter than one: halfway between two perpendicular normals the
    // length is about 0.71.
    out.normal = normal.NormalizedSafe();
    out.tangent = tangent.NormalizedXYZ();
    out.weightA = RoundWeight(weights[0]);
    out.weightR = RoundWeight(weights[1]);
    out.weightG = RoundWeight(weights[2]);
    out.weightB = RoundWeight(weights[3]);
}

static void WeightsOf(const EdPolyVertex& v, float w[4])
{
    // The order A, R, G, B has to match the indices FinishBlend reads.
    w[0] = v.weightA;
    w[1] = v.weightR;
    w[2] = v.weightG;
    w[3] = v.weightB;
}

void EdPolyVertex::Lerp(const EdPolyVertex& a, const EdPolyVertex& b, float t, EdPolyVertex& out)
{
    // Working on a copy lets out be the same object as a or b. Nothing clamps t, but the weights
    // stay in range through RoundWeight: 0 and 101 at t = 0.5 give 50.5, stored as 51.
    EdPolyVertex r = a;
    r.pos = a.pos + (b.pos - a.pos) * t;
    r.uv = a.uv + (b.uv - a.uv) * t;
    r.lightmapUv = a.lightmapUv + (b.lightmapUv - a.lightmapUv) * t;
    r.lightmapUv2 = a.lightmapUv2 + (b.lightmapUv2 - a.lightmapUv2) * t;
    r.patchUv = a.patchUv + (b.patchUv - a.patchUv) * t;
    float wa[4], wb[4], w[4];
    WeightsOf(a, wa);
    WeightsOf(b, wb);
    for (int i = 0; i < 4; i++)
        w[i] = wa[i] + (wb[i] - wa[i]) * t;
    FinishBlend(r, w, a.normal + (b.normal - a.normal) * t, a.tangent + (b.tangent - a.tangent) * t);
    // Other flags come from a alone, while a hole in either vertex carries over.
    r.flags = uint16_t(a.flags | ((a.flags | b.flags) & VertexHole));
    out = r;
}

// The factor s belongs to b, t to c, and a takes the remaining 1 - s - t. Weights 0, 100 and 200
// at s = t = 0.25 give 25 + 50 = 75.
void EdPolyVertex::Interpolate3(const EdPolyVertex& a, const EdPolyVertex& b, const EdPolyVertex& c, float s,
                                float t, EdPolyVertex& out)
{
    EdPolyVertex r = a;
    r.pos = a.pos + (b.pos - a.pos) * s + (c.pos - a.pos) * t;
    r.uv = a.uv + (b.uv - a.uv) * s + (c.uv - a.uv) * t;
    r.lightmapUv = a.lightmapUv + (b.lightmapUv - a.lightmapUv) * s + (c.lightmapUv - a.lightmapUv) * t;
    r.lightmapUv2 = a.lightmapUv2 + (b.lightmapUv2 - a.lightmapUv2) * s + (c.lightmapUv2 - a.lightmapUv2) * t;
    r.patchUv = a.patchUv + (b.patchUv - a.patchUv) * s + (c.patchUv - a.patchUv) * t;
    float wa[4], wb[4], wc[4], w[4];
    WeightsOf(a, wa);
    WeightsOf(b, wb);
    WeightsOf(c, wc);
    for (int i = 0; i < 4; i++)
        w[i] = wa[i] + (wb[i] - wa[i]) * s + (wc[i] - wa[i]) * t;
    FinishBlend(r, w, a.normal + (b.normal - a.normal) * s + (c.normal - a.normal) * t,
                a.tangent + (b.tangent - a.tangent) * s + (c.tangent - a.tangent) * t);
    r.flags = uint16_t(a.flags | ((a.flags | b.flags | c.flags) & VertexHole));
    out = r;
}

void EdPolyVertex::NormalizeWeights()
{
    uint32_t sum = uint32_t(weightA) + weightR + weightG + weightB;
    if (sum == 0)
        return;
    // The largest product, 65535 * 65535, still fits in 32 bits. Division truncates, so the new
    // sum can fall up to 3 short: four equal weights become 16383 each, 65532 together.
    weightA = uint16_t(weightA * 65535u / sum);
    weightR = uint16_t(weightR * 65535u / sum);
    weightG = uint16_t(weightG * 65535u / sum);
    weightB = uint16_t(weightB * 65535u / sum);
}

// The base is 32 bytes. Version 65540 gives 60, and from 65554 on all parts add up to 82, which
// kRecordSize must cover as it sizes the buffers.
int32_t EdPolyVertex::RecordSize(uint32_t version)
{
    int32_t size = 12 + 2 + 2 + 8 + 8;
    if (version >= 65554)
        size += 8;
    if (version >= 65544)
        size += 8;
    if (version >= 65540)
        size += 16 + 12;
    if (version >= 65551)
        size += 6;
    return size;
}

bool EdPolyVertex::Write(Stream* stream) const
{
    uint8_t bytes[kRecordSize];
    RecordPacker out = { bytes };
    out.V3(pos);
    out.U16(weightA);
    out.U16(flags);
    out.V2(uv);
    out.V2(lightmapUv);
    out.V2(lightmapUv2);
    out.V2(patchUv);
    out.V4(tangent);
    out.V3(normal);
    out.U16(weightR);
    out.U16(weightG);
    out.U16(weightB);
    return WriteRecordBytes(stream, bytes, kRecordSize);
}

bool EdPolyVertex::Read(Stream* stream, uint32_t version)
{
    // Clearing first gives defaults to fields the version lacks; after a failed read the vertex
    // stays cleared.
    Clear();
    uint8_t bytes[kRecordSize];
    if (!stream->ReadExact(bytes, RecordSize(version)))
        return false;
    RecordUnpacker in = { bytes };
    pos = in.V3();
    weightA = in.U16();
    flags = in.U16();
    uv = in.V2();
    lightmapUv = in.V2();
    // Records without a second lightmap coordinate reuse the first.
    lightmapUv2 = version >= 65554 ? in.V2() : lightmapUv;
    if (version >= 65544)
        patchUv = in.V2();
    if (version >= 65540) {
        tangent = in.V4();
        normal = in.V3();
    }
    if (version >= 65551) {
        weightR = in.U16();
        weightG = in.U16();
        weightB = in.U16();
    }
    return true;
}
