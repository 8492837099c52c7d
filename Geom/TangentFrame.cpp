#include "Geom/TangentFrame.h"

#include "Core/Containers/HashMap.h"
#include "Core/Threads/ParallelFor.h"
#include "Geom/PointGrid.h"

namespace Geom {

static bool TangentsOf(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Vec2& u0, const Vec2& u1,
                       const Vec2& u2, Vec3& tangent, Vec3& bitangent)
{
    Vec2 du1 = u1 - u0;
    Vec2 du2 = u2 - u0;
    float det = du1.x * du2.y - du1.y * du2.x;
    if (std::fabs(det) <= 1e-37f)
        return false;
    Vec3 e1 = p1 - p0;
    Vec3 e2 = p2 - p0;
    tangent = (e1 * du2.y - e2 * du1.y) / det;
    bitangent = (e2 * du1.x - e1 * du2.x) / det;
    return true;
}

bool TriangleTangents(const Vec3* const positions[3], const Vec2* const uvs[3], Vec3& tangent, Vec3& bitangent)
{
    return TangentsOf(*positions[0], *positions[1], *positions[2], *uvs[0], *uvs[1], *uvs[2], tangent, bitangent);
}

bool TriangleTangentsPacked(const Vec3 positions[3], const Vec2 uvs[3], Vec3& tangent, Vec3& bitangent)
{
    return TangentsOf(positions[0], positions[1], positions[2], uvs[0], uvs[1], uvs[2], tangent, bitangent);
}

// The interior angle at corner k.
static float AngleAt(const Vec3* const corners[3], int k)
{
    const Vec3& p = *corners[k];
    Vec3 a = (*corners[(k + 1) % 3] - p).NormalizedSafe();
    Vec3 b = (*corners[(k + 2) % 3] - p).NormalizedSafe();
    float c = Dot(a, b);
    c = c < -1.0f ? -1.0f : c > 1.0f ? 1.0f : c;
    return std::acos(c);
}

// The corner of a triangle whose pointer is `position`: the first such, or
// corner 0 when none has it.
static int CornerOf(const Vec3* const corners[3], const Vec3* position)
{
    int k = 0;
    while (k < 3 && corners[k] != position)
        k++;
    return k == 3 ? 0 : k;
}

float CornerAngle(const Vec3* const corners[3], const Vec3* position)
{
    return AngleAt(corners, CornerOf(corners, position));
}

// Snaps every vector to an earlier one within 0.001, in order.
static void Weld(Vec3* vectors, int32_t count)
{
    PointGrid grid(0.01f, 0.001f);
    for (int32_t i = 0; i < count; i++)
        grid.WeldOrInsert(vectors[i]);
}

// What every corner's sum reads of a triangle, worked out once per triangle
// instead of once per corner that shares it: its face tangent and bitangent,
// its area and the angles at its three corners.
struct TriangleTerms {
    Vec3 tangent;
    Vec3 bitangent;
    float area;
    float angles[3];
};

// The smoothed frame at corner c of triangle j; `sharing` lists the
// triangles that use the corner's position, in triangle order.
static void CornerFrame(int32_t j, int32_t c, const Vec3* const* positions, const Vec3* const* normals,
                        const uintptr_t* groupKeys, const TriangleTerms* terms, const int32_t* sharing,
                        int32_t sharingCount, float cosThreshold, Vec3& tangent, Vec3& bitangent)
{
    const Vec3* position = positions[c];
    const TriangleTerms& own = terms[j];
    Vec3 tSum = { 0, 0, 0 }, bSum = { 0, 0, 0 };
    for (int32_t s = 0; s < sharingCount; s++) {
        int32_t h = sharing[s];
        const TriangleTerms& other = terms[h];
        if (groupKeys[h] != groupKeys[j] || Dot(other.tangent, own.tangent) < cosThreshold ||
            Dot(other.bitangent, own.bitangent) < cosThreshold)
            continue;
        float weight = other.angles[CornerOf(positions + 3 * h, position)] * other.area;
        tSum += other.tangent * weight;
        bSum += other.bitangent * weight;
    }
    tSum.Normalize();
    bSum.Normalize();
    const Vec3& n = *normals[c];
    Vec3 t = tSum;
    t.Orthogonalize(n);
    if (t.Length() <= 1e-37f) {
        t = { 0, 0, 0 };
        t[(n.DominantAxis() + 2) % 3] = 1.0f;
    }
    t.Normalize();
    Vec3 bt = Cross(n, t);
    if (Dot(bt, bSum) < 0.0f)
        bt = -bt;
    tangent = t;
    bitangent = bt;
}

void ComputeTangentFrames(int32_t triangleCount, const Vec3* const* positions, const Vec3* const* normals,
                          const Vec2* const* uvs, const uintptr_t* groupKeys, Vec3* tangents, Vec3* bitangents,
                          float thresholdDegrees)
{
    if (triangleCount <= 0)
        return;
    float cosThreshold = std::cos(thresholdDegrees * kDegToRad);
    int32_t cornerCount = 3 * triangleCount;

    // Each corner's position by value. Positions that never find themselves
    // (NaN) get an entry per corner, which lists only that corner's triangle.
    HashMap<Vec3, int32_t> entries;
    Array<int32_t> cornerEntry;
    cornerEntry.Resize(cornerCount);
    for (int32_t c = 0; c < cornerCount; c++)
        cornerEntry[c] = entries.FindOrAdd(*positions[c]);

    // The triangles that use each position, once per corner that uses it,
    // in triangle order (the order the sums add them in), as one list cut
    // into runs: entry e's run is sharing[runStart[e], runStart[e + 1]).
    int32_t entryCount = entries.Count();
    Array<int32_t> runStart, sharing;
    runStart.ResizeFill(entryCount + 1, 0);
    for (int32_t c = 0; c < cornerCount; c++)
        runStart[cornerEntry[c] + 1]++;
    for (int32_t e = 0; e < entryCount; e++)
        runStart[e + 1] += runStart[e];
    Array<int32_t> fill;
    fill.Resize(entryCount);
    for (int32_t e = 0; e < entryCount; e++)
        fill[e] = runStart[e];
    sharing.Resize(cornerCount);
    for (int32_t c = 0; c < cornerCount; c++)
        sharing[fill[cornerEntry[c]]++] = c / 3;

    Array<TriangleTerms> terms;
    terms.Resize(triangleCount);
    for (int32_t i = 0; i < triangleCount; i++) {
        TriangleTerms& t = terms[i];
        const Vec3* const* corners = positions + 3 * i;
        t.tangent = { 0, 0, 0 };
        t.bitangent = { 0, 0, 0 };
        TriangleTangents(corners, uvs + 3 * i, t.tangent, t.bitangent);
        t.area = 0.5f * Cross(*corners[2] - *corners[0], *corners[1] - *corners[0]).Length();
        for (int k = 0; k < 3; k++)
            t.angles[k] = AngleAt(corners, k);
    }

    for (int32_t c = 0; c < cornerCount; c++) {
        int32_t e = cornerEntry[c];
        CornerFrame(c / 3, c, positions, normals, groupKeys, terms.Data(), sharing.Data() + runStart[e],
                    runStart[e + 1] - runStart[e], cosThreshold, tangents[c], bitangents[c]);
    }

    // Two independent jobs; each welds its array in order, so the result does
    // not depend on thread timing.
    ParallelFor::Run(ParallelFor::IndexBody::FromLambda([&](int32_t item, int32_t) {
                         Weld(item == 0 ? tangents : bitangents, cornerCount);
                     }),
                     2, 1);
}

} // namespace Geom
