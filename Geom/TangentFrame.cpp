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

float CornerAngle(const Vec3* const corners[3], const Vec3* position)
{
    int k = 0;
    while (k < 3 && corners[k] != position)
        k++;
    if (k == 3)
        k = 0;
    const Vec3& p = *corners[k];
    Vec3 a = (*corners[(k + 1) % 3] - p).NormalizedSafe();
    Vec3 b = (*corners[(k + 2) % 3] - p).NormalizedSafe();
    float c = Dot(a, b);
    c = c < -1.0f ? -1.0f : c > 1.0f ? 1.0f : c;
    return std::acos(c);
}

// Snaps every vector to an earlier one within 0.001, in order.
static void Weld(Vec3* vectors, int32_t count)
{
    PointGrid grid(0.01f, 0.001f);
    for (int32_t i = 0; i < count; i++)
        grid.WeldOrInsert(vectors[i]);
}

// The smoothed frame at corner c of triangle j.
static void CornerFrame(int32_t j, int32_t c, const Vec3* const* positions, const Vec3* const* normals,
                        const uintptr_t* groupKeys, const Array<Vec3>& faceT, const Array<Vec3>& faceB,
                        const Array<int32_t>& sharing, float cosThreshold, Vec3& tangent, Vec3& bitangent)
{
    const Vec3* position = positions[c];
    Vec3 tSum = { 0, 0, 0 }, bSum = { 0, 0, 0 };
    for (int32_t h : sharing) {
        if (groupKeys[h] != groupKeys[j] || Dot(faceT[h], faceT[j]) < cosThreshold ||
            Dot(faceB[h], faceB[j]) < cosThreshold)
            continue;
        const Vec3* const* corners = positions + 3 * h;
        float area = 0.5f * Cross(*corners[2] - *corners[0], *corners[1] - *corners[0]).Length();
        float weight = CornerAngle(corners, position) * area;
        tSum += faceT[h] * weight;
        bSum += faceB[h] * weight;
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

    // Triangles by position, once per corner that uses it. Each corner keeps
    // its entry, which also serves positions (NaN) that never find themselves.
    HashMap<Vec3, Array<int32_t>> users;
    Array<int32_t> cornerEntry;
    cornerEntry.Resize(3 * triangleCount);
    for (int32_t i = 0; i < triangleCount; i++) {
        for (int k = 0; k < 3; k++) {
            int32_t entry = users.FindOrAdd(*positions[3 * i + k]);
            users.ValueAt(entry).Add(i);
            cornerEntry[3 * i + k] = entry;
        }
    }

    Array<Vec3> faceT, faceB;
    faceT.ResizeFill(triangleCount, Vec3{ 0, 0, 0 });
    faceB.ResizeFill(triangleCount, Vec3{ 0, 0, 0 });
    for (int32_t i = 0; i < triangleCount; i++)
        TriangleTangents(positions + 3 * i, uvs + 3 * i, faceT[i], faceB[i]);

    for (int32_t j = 0; j < triangleCount; j++) {
        for (int k = 0; k < 3; k++) {
            int32_t c = 3 * j + k;
            const Array<int32_t>& sharing = users.ValueAt(cornerEntry[c]);
            CornerFrame(j, c, positions, normals, groupKeys, faceT, faceB, sharing, cosThreshold, tangents[c],
                        bitangents[c]);
        }
    }

    // Two independent jobs; each welds its array in order, so the result does
    // not depend on thread timing.
    int32_t cornerCount = 3 * triangleCount;
    ParallelFor::Run(ParallelFor::IndexBody::FromLambda([&](int32_t item, int32_t) {
                         Weld(item == 0 ? tangents : bitangents, cornerCount);
                     }),
                     2, 1);
}

} // namespace Geom
