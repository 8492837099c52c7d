// 3D convex hull by quickhull, for the editor's hull tools, oriented box
// fitting, the map compiler's hull clipping and the model importers.
//
// Every side test is exact: the sign of the orientation determinant is found
// from the float coordinates with floating-point expansion arithmetic, so no
// tolerance is used anywhere and a point on a face's plane is never outside
// it. Duplicates are dropped first (exact equality); the face with the most
// outside points is expanded first. After Build, `points` holds only the
// hull's vertices and `inputIndex` the input position of each.
//
// Faces are triangles that run clockwise seen from outside: the outward
// normal is (v2 - v0) x (v1 - v0). Neighbour k lies across the edge from
// vertex[k] to vertex[(k + 1) % 3]; neighbours are indices into faceStore.
// Coplanar input (4 or more points, not all collinear) gives a flat hull of
// four triangles. Not synchronised.
#pragma once

#include "Core/Containers/Array.h"
#include "Geom/Vector.h"

namespace Geom {

class ConvexHull {
public:
    struct Face {
        Vec3 position[3];
        int32_t vertex[3];
        int32_t neighbour[3];
        int32_t outsideHead;
        int32_t outsideCount;
        ConvexHull* hull;
        uint64_t stamp;
        int32_t index; // position in faceStore, -1 while deleted
        int32_t nextFree;
    };

    struct HeapEntry {
        int32_t face;
        int32_t count;
    };

    ConvexHull() = default;
    ConvexHull(const ConvexHull&) = delete;
    ConvexHull& operator=(const ConvexHull&) = delete;
    ~ConvexHull() { Reset(); }

    // True with the hull in faces, points and inputIndex; false (reset) for
    // fewer than 4 distinct points or when no tetrahedron can be found.
    bool Build(const Array<Vec3>& input);
    void Reset();
    // Lists the live faces and keeps only the points they use, numbered in
    // order of first use.
    void Compact();

    Array<Face*> faces;
    Array<Vec3> points;
    Array<int32_t> inputIndex;
    Array<int32_t> pending;
    Array<int32_t> nextOutside;
    Array<HeapEntry> heap;
    uint64_t stamp = 0;
    Array<Face> faceStore;
    int32_t freeFace = -1;

private:
    void RemoveDuplicates(const Array<Vec3>& input);
    int32_t AllocateFace(int32_t a, int32_t b, int32_t c);
    void DeleteFace(int32_t face);
    bool TryTetrahedron(const int32_t q[4]);
    bool FindTetrahedron();
    void AssignOutside(int32_t face);
    void ExpandFace(int32_t face);
    void HeapPush(int32_t face, int32_t count);
    HeapEntry HeapPop();

    // Scratch of one expansion step, kept to reuse the storage.
    Array<int32_t> visible;
    Array<int32_t> horizon;   // (visible face, edge) pairs, flattened
    Array<int32_t> newFaces;
    Array<int32_t> faceStartingAt; // per point: the new face whose edge 0 starts there
    Array<int32_t> faceEndingAt;   // per point: the new face whose edge 0 ends there
};

// True when p lies strictly on the side of the face's outward normal: the
// sign of ((b - c) x (a - c)) . (p - c), computed exactly.
bool IsOutsideExact(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& p);

} // namespace Geom
