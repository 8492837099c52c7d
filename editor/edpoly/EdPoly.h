// EdPoly: the editor's polygon, the face of every editor brush. The map
// model, its undo actions, the map compiler, the lightmap baker, the
// importers and the views read and build it through the fields and
// operations below.
//
// A polygon is either plain (patchWidth 0: a closed ring of `verts`,
// clockwise seen from the side `plane.n` points to; edge i runs from vertex
// i to vertex i + 1 modulo the count) or a patch (patchWidth > 0: `verts` is
// a row-major grid of control vertices, patchWidth per row, describing
// biquadratic Bezier pieces; `tessVerts` is the row-major tessellation grid,
// tessWidth per row, that everyone draws, lights and exports).
//
// Derived data: `bounds` (of `verts`) and the patch tessellation are
// refreshed by UpdateBounds, the fragment cache is emptied whenever the
// vertices change, and the `uv` of every vertex follows the texture mapping
// while UvMatrix is set (UpdateTexCoords).
//
// Ownership: a polygon owns its four arrays and copies them deeply; up to 6
// vertices live inside the object. Arrays of polygons relocate them with
// Swap. No lock: the owner (the main thread for a map's polygons) changes a
// polygon exclusively.
//
// The file record (Write, Read) is described in EdPoly.cpp; Write always
// writes the newest version, kRecordVersion.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Text/Name.h"
#include "Geom/Box.h"
#include "Geom/Plane.h"
#include "editor/edpoly/EdPolyVertex.h"

#include <cstdint>

class Stream;
namespace Geom {
struct Polygon;
class PointGrid;
}

// One border row or column of a patch's control grid: `count` vertices from
// `start`, `step` apart.
struct PatchBorder {
    int32_t start;
    int32_t step;
    int32_t count;
};

class EdPoly {
public:
    // Polygon flag word. Single bits:
    static constexpr uint64_t UvMatrix = 0x1;   // uv follows from texOrigin, texU, texV
    static constexpr uint64_t Structural = 0x2;
    static constexpr uint64_t SkyPortal = 0x4;
    static constexpr uint64_t BothSided = 0x8;
    static constexpr uint64_t NoCollision = 0x10;
    static constexpr uint64_t Invisible = 0x20;
    static constexpr uint64_t Hidden = 0x400;
    // Copied into a CSG brush whose copy the brush link names.
    static constexpr uint64_t CsgLinked = 0x800;
    static constexpr uint64_t Portal = 0x1000;
    static constexpr uint64_t NoShadow = 0x2000;
    static constexpr uint64_t NoTJunctionFix = 0x10000;
    static constexpr uint64_t PatchNotCurved = 0x20000;   // tessellated as its flat control grid
    static constexpr uint64_t GroupIsRenderBatch = 0x40000;
    static constexpr uint64_t Hint = 0x80000;
    static constexpr uint64_t Usable = 1ull << 25;
    static constexpr uint64_t NoRaycast = 1ull << 26;
    static constexpr uint64_t Ladder = 1ull << 27;
    static constexpr uint64_t NavmeshSkip = 1ull << 28;
    static constexpr uint64_t NavmeshNonWalkable = 1ull << 29;
    static constexpr uint64_t NavmeshForceWalkable = 1ull << 30;
    static constexpr uint64_t NoDecals = 1ull << 39;
    static constexpr uint64_t NoVisRaycast = 1ull << 40;
    static constexpr uint64_t BakedFlag41 = 1ull << 41;
    static constexpr uint64_t PatchCurve = 1ull << 42;   // a patch of one row or column
    static constexpr uint64_t NoLightmap = 1ull << 43;
    static constexpr uint64_t NoRender = 1ull << 44;
    static constexpr uint64_t NoPatchOptimize = 1ull << 45;
    static constexpr uint64_t Planar = 1ull << 46;
    static constexpr uint64_t AllowLightRaycast = 1ull << 47;
    static constexpr uint64_t NoLightRaycast = 1ull << 48;
    static constexpr uint64_t Flag49 = 1ull << 49;
    static constexpr uint64_t AutovisSeed = 1ull << 50;
    static constexpr uint64_t NoCameraTrace = 1ull << 51;
    // Multi-bit fields: shift and mask of each.
    static constexpr int LightmapQualityShift = 6;   // signed 4 bits, 0 = 100%
    static constexpr uint64_t LightmapQuality = 0xFull << 6;
    static constexpr int PatchSubdivShift = 14;      // (passes - 2) & 3
    static constexpr uint64_t PatchSubdiv = 0x3ull << 14;
    static constexpr int OversampleShift = 20;
    static constexpr uint64_t Oversample = 0x3ull << 20;
    static constexpr int MaxSmoothingAngleShift = 22;   // (index - 4) & 7
    static constexpr uint64_t MaxSmoothingAngle = 0x7ull << 22;
    static constexpr int ZoneportalDampingShift = 32;
    static constexpr uint64_t ZoneportalDamping = 0xFull << 32;
    static constexpr int LightmapSplitGroupShift = 36;
    static constexpr uint64_t LightmapSplitGroup = 0x7ull << 36;
    static constexpr int SmoothingGroupShift = 61;
    static constexpr uint64_t SmoothingGroup = 0x7ull << 61;

    // The newest polygon record version and the bytes before its vertices.
    static constexpr uint32_t kRecordVersion = 65554;
    static constexpr int32_t kRecordHeaderSize = 120;

    // Points within this distance of a plane lie on it.
    static constexpr float kPlaneEpsilon = 1.0f / 1152.0f;

    // Texture operations of ApplyTexOp.
    enum TexOp : int32_t {
        TexOpScaleU = 0,
        TexOpScaleV = 1,
        TexOpSetScaleU = 2,
        TexOpSetScaleV = 3,
        TexOpScaleUV = 4,
        TexOpPanU = 5,
        TexOpPanV = 6,
        TexOpSwapUV = 7,
        TexOpRotate = 8,
        TexOpReset = 9,
        TexOpFit = 10,
        TexOpFitNatural = 11,
    };

    uint32_t scratch;
    int32_t groupId;
    int32_t materialIndex;
    int32_t lightmapIndex;
    int32_t linkBrush;
    int32_t linkPoly;
    int32_t tag;
    int32_t patchWidth;
    uint64_t flags;
    int32_t tessWidth;
    uint32_t chainId;
    Name item;
    Geom::Plane3 plane;
    Geom::Box3 bounds;
    Geom::Vec3 texOrigin;
    Geom::Vec3 texU;
    Geom::Vec3 texV;
    StackArray<EdPolyVertex, 6> verts;
    Array<EdPolyVertex> tessVerts;
    Array<int> fragIndices;
    Array<Geom::Plane3> fragPlanes;

    // ---- life cycle and state (EdPoly.cpp)
    EdPoly();
    EdPoly(const EdPoly& other);
    EdPoly(EdPoly&& other);
    EdPoly& operator=(const EdPoly& other);
    EdPoly& operator=(EdPoly&& other);
    // Deep copy of every field, reusing this polygon's storage.
    void Assign(const EdPoly& source);
    // Exchanges every field; vertices kept inside one object are moved.
    static void Swap(EdPoly& a, EdPoly& b);
    // No vertices, no tessellation, no patch, empty bounds and fragment
    // cache; the attributes stay.
    void Clear();
    void ClearVertexSelection();
    bool HasSelectedVertex() const;
    bool IsPatch() const { return patchWidth > 0; }
    // Mean of the vertex positions; (0, 0, 0) without vertices.
    Geom::Vec3 GetCenter() const;
    // Empties the fragment cache, recomputes `bounds` and refreshes a
    // patch's tessellation.
    void UpdateBounds();
    int32_t PrevIndex(int32_t i) const { return i - 1 < 0 ? verts.Count() - 1 : i - 1; }
    // Turns the polygon around: negated plane, reversed ring or mirrored
    // patch columns.
    void Flip();
    // 1, 2, 3, ...: one fresh value per duplicate or paste operation.
    static uint32_t NewChainId();

    // Flag field accessors; each gives the panel's combo index.
    int GetLightmapQuality() const;
    int GetPatchSubdiv() const { return int(((flags >> PatchSubdivShift) - 2) & 3); }
    int GetOversample() const { return int((flags >> OversampleShift) & 3); }
    int GetMaxSmoothingAngle() const { return int(((flags >> MaxSmoothingAngleShift) - 4) & 7); }
    int GetZoneportalDamping() const { return int((flags >> ZoneportalDampingShift) & 15); }
    int GetLightmapSplitGroup() const { return int((flags >> LightmapSplitGroupShift) & 7); }
    int GetSmoothingGroup() const { return int(flags >> SmoothingGroupShift); }

    // Needs the stream's name table (a SerializeContext) for `item`.
    bool Write(Stream* stream) const;
    // Reads a record of `version` over a freshly constructed polygon;
    // false at a short read or an impossible patch or tessellation width.
    bool Read(Stream* stream, uint32_t version);

    // ---- plane fit and shape tests (EdPolyShape.cpp). Sides use the
    // distance n.p + d in single precision: within e on the plane, below 0
    // behind, otherwise (NaN too) in front.
    // Makes a ready polygon of the positions; false below 3 of them or when
    // they span no plane (logged). The attributes are kept.
    bool Build(int32_t count, const Geom::Vec3* positions, float tolerance);
    // Newell's plane through the centroid; true with 3 or more vertices all
    // on it. A patch rebuilds its tessellation instead and gives true.
    bool FitPlane(float tolerance);
    bool IsPlanar(float tolerance) const;
    bool IsConvex(float tolerance, float minEdgeLength) const;
    // -2 no vertices, 2 spanning, 1 in front, -1 behind, 0 on the plane.
    int ClassifyPlane(const Geom::Plane3& other, float tolerance) const;
    bool TouchesBothSides(const Geom::Plane3& other, float tolerance) const;
    bool HasCollinearVertex(float tolerance) const;
    // Whether the point, projected along the normal, falls into the
    // triangle fan from vertex 0.
    bool ContainsProjectedPoint(const Geom::Vec3& point) const;
    void GetPolygon(Geom::Polygon& out) const;
    // Same positions in the same order or in reversed order (not rotated)
    // and the same NoCollision and Invisible bits.
    bool IsSameOrReversed(const EdPoly& other) const;
    // Bounds overlap, or with edgesOnly an edge segment (a patch's grid
    // lines) entering the box grown by kPlaneEpsilon.
    bool TouchesBox(const Geom::Box3& box, bool edgesOnly) const;
    // Shares an edge run in opposite directions (plain polygons) or a
    // control vertex (patches), within tolerance.
    bool IsAdjacent(const EdPoly& other, float tolerance) const;
    // Whether edge `edge` appears in other reversed (or, with
    // bothDirections, also in the same direction), at exactly equal points.
    bool SharesEdge(const EdPoly& other, int32_t edge, bool bothDirections) const;

    // ---- texture mapping (EdPolyTexture.cpp)
    // u = (p - texOrigin).texU, v = (p - texOrigin).texV for every vertex and
    // tessellation vertex while UvMatrix is set.
    void UpdateTexCoords();
    void ApplyTexOp(int32_t op, float a, float b);
    // Axis-aligned mapping: axis 1, 2, 3 projects along x, y, z; any other
    // axis along the normal's dominant axis. Sets UvMatrix.
    void ResetTexAxes(int32_t axis, float aspect);
    // The texture repeats repeatsU times across the polygon along U and
    // repeatsV times along V; natural follows a patch's arc lengths.
    void FitTexture(float repeatsU, float repeatsV, bool natural);
    // Chord-length uv over a width x rows grid: u runs 0..a along each row,
    // v 0..b along each column.
    static void FitPatchTexCoordsByLength(int32_t width, int32_t rows, EdPolyVertex* grid, float a, float b);
    // Keeps a planar mapping usable after the normal changed its dominant axis.
    void RealignTexAxes(const Geom::Vec3& oldNormal);

    // ---- editing the ring of a plain polygon (EdPolyEdit.cpp). Points
    // within kPointEpsilon of each other count as one point. Every operation
    // that refuses leaves the polygon unchanged.
    static constexpr float kPointEpsilon = 1.0f / 2304.0f;

    // Keeps the part behind the plane; true when the polygon changed (it may
    // have become empty). New vertices are computed from the endpoint that
    // comes first in x, y, z order, so neighbours cut along a shared edge get
    // bit-identical points; a grid makes them coincide across polygons.
    bool ClipByPlane(const Geom::Plane3& clipPlane, Geom::PointGrid* grid, float tolerance);
    // Inserts a vertex exactly at point after vertex `edge`, its attributes
    // interpolated over the edge and the vertex farthest from it; false
    // when point lies within tolerance of an edge end.
    bool InsertVertexOnEdge(int32_t edge, const Geom::Vec3& point, float tolerance);
    // Inserts point on the nearest edge. axis -1 works in 3D (false when
    // point already is a vertex); axis 0, 1 or 2 in the projection that
    // drops that coordinate, taking the dropped coordinate from the edge and
    // accepting edges within lineTolerance.
    bool InsertVertexNear(float lineTolerance, const Geom::Vec3& point, int axis, float radius);
    // The box (grown by a margin) outside which no point can lie on one of
    // the polygon's edges; not boxed when a coordinate is not finite, and
    // then every point is tested.
    struct EdgeReach {
        Geom::Vec3 lo, hi;
        float margin = 0.0f;
        bool boxed = false;
    };
    EdgeReach EdgeReachFor(float tolerance) const;
    // Counts the vertices of other lying strictly inside this polygon's
    // edges; when there are any, out is a copy with them inserted.
    int FixTJunctions(EdPoly& out, const EdPoly& other, float tolerance) const;
    // The same with the polygon's EdgeReachFor(tolerance) already at hand,
    // for a polygon tested against many neighbours.
    int FixTJunctions(EdPoly& out, const EdPoly& other, float tolerance, const EdgeReach& reach) const;
    // Inserts the midpoint of every edge (of edges starting at a selected
    // vertex with selectedOnly), welded through grid (a fresh one if null).
    void SubdivideEdges(bool selectedOnly, Geom::PointGrid* grid);
    // Cuts along the diagonal between exactly two selected, not neighbouring
    // vertices; this polygon keeps the part holding vertex 0, out gets the
    // other one.
    bool SplitAtSelectedVertices(EdPoly& out, float tolerance);
    // Drops ring neighbours within tolerance of each other; a polygon left
    // with fewer than 3 vertices or flat in two axes loses all of them.
    void RemoveDuplicateVertices(float tolerance);
    // Drops vertices lying on the line of their neighbours whose uv and paint
    // weights follow from the neighbours'; out receives the reduced copy.
    // Returns the number removed.
    int RemoveCollinearVertices(EdPoly& out, float tolerance);
    // Snaps every vertex and tessellation vertex through the grid; when any
    // moved, out is a copy with the snapped positions. Returns how many moved.
    int WeldVertices(Geom::PointGrid& grid, EdPoly& out) const;
    // Mirrors across coordinate[axis] = position. The ring is reversed so the
    // polygon faces the mirrored way; textureLock keeps every uv.
    void Mirror(int axis, float position, bool textureLock);
    // Exchanges coordinates axisI and axisJ about pivot.
    void SwapAxes(int axisI, int axisJ, const Geom::Vec3& pivot, bool textureLock);
    // Moves every vertex from its place in box from to the same relative
    // place in box to.
    void RemapBox(const Geom::Box3& from, const Geom::Box3& to, bool textureLock);
    // The point moved as RemapBox moves a vertex.
    static Geom::Vec3 RemapPoint(const Geom::Vec3& p, const Geom::Box3& from, const Geom::Box3& to);

    // ---- convex fragments and merging (EdPolyFragments.cpp)
    // One convex piece of a plain polygon: indices into `verts`, pointing
    // into `fragIndices`, valid until the fragment cache changes.
    struct Fragment {
        const int* indices;
        int count;
        Geom::Plane3 plane;
    };
    // The polygon's convex fragments from the cache, built first when it is
    // empty; nothing for a patch or a polygon without vertices. The cache
    // holds the vertex count, the fragment count, then per fragment its index
    // count and indices; `fragPlanes` one plane per fragment.
    Array<Fragment> Tessellate();
    // out becomes a copy of this polygon with the fragment's vertices and plane.
    void MakeFragment(const Fragment& fragment, EdPoly& out) const;
    // Joins this polygon and other (coplanar, equal attributes, exactly one
    // shared edge, no mirrored texture, convex result) into out; with
    // sameLightmap also equal lightmaps. Neither input changes; out holds
    // nothing meaningful after false.
    bool TryMerge(EdPoly& out, const EdPoly& other, bool sameLightmap) const;
    // Whether a lies within 1/1152 of the line through b and p (false when p
    // equals b).
    static bool IsPointOnLine(const Geom::Vec3& a, const Geom::Vec3& b, const Geom::Vec3& p);

    // ---- patches (EdPolyPatch.cpp)
    int32_t GetPatchHeight() const { return patchWidth > 0 ? verts.Count() / patchWidth : 0; }
    int32_t GetTessHeight() const { return tessWidth > 0 ? tessVerts.Count() / tessWidth : 0; }
    // Side 0 first row, 1 last row, 2 first column, 3 last column; side ^ 1
    // is the opposite one. Any other side: {0, 0, 0}.
    PatchBorder GetPatchBorder(int side) const;
    // Whether the first and last column (closedV) and the first and last
    // row (closedU) meet; a plain polygon reports both.
    void GetPatchClosed(bool& closedU, bool& closedV) const;
    // Unit normal at a control vertex from its grid neighbours; zero for a
    // vertex outside the grid.
    Geom::Vec3 GetPatchNormal(int32_t vertex) const;
    // Border `side` of this patch meets the opposite border of other, in
    // the same or the reversed order.
    bool MatchesPatchBorder(int side, const EdPoly& other) const;
    bool HasMoreTessRowsThanColumns() const { return tessWidth < GetTessHeight(); }
    // The six corner indices (two triangles over c0..c3) of the tessellation
    // cell at column j, row r whose first corner is c0.
    static const int* GetQuadTriangles(int32_t column, int32_t row, const EdPolyVertex& c0);
    // The triangles of a row-major grid of count vertices, width per row, as
    // index triples into it: two per cell on the cell's own diagonal
    // (GetQuadTriangles); a cell with three or more hole corners stays open.
    static void GetGridTriangles(const EdPolyVertex* grid, int32_t count, int32_t width, Array<int32_t>& indices);
    // GetGridTriangles of the tessellation.
    void GetTessTriangles(Array<int32_t>& indices) const
    {
        GetGridTriangles(tessVerts.Data(), tessVerts.Count(), tessWidth, indices);
    }
    // Halves the quadratic span p0 p1 p2 into out[0..4].
    static void SplitPatchSpan(bool linear, const EdPolyVertex& p0, const EdPolyVertex& p1, const EdPolyVertex& p2,
                               EdPolyVertex out[5]);
    // directions: bit 0 along rows (U), bit 1 along columns (V).
    static void SubdividePatch(const EdPoly& poly, EdPoly& out, int directions);
    static void EvaluatePatchGrid(const EdPoly& poly, EdPoly& out);
    void OptimizePatch();
    static void TransposePatch(const EdPoly& poly, EdPoly& out);
    void BuildPatchTessellation();
    // Rebuilds the tessellation; the baked lightmap data stays when the
    // vertex count does not change.
    void RefreshPatchTessellation();
};

// Arrays of polygons relocate them with EdPoly::Swap, which moves the heap
// storage of their arrays instead of copying vertices.
template<>
struct ArrayElementTraits<EdPoly> {
    static constexpr bool kPlain = false;
    static void ConstructEmpty(EdPoly* slot) { new (slot) EdPoly; }
    static void Relocate(EdPoly* from, EdPoly* to)
    {
        new (to) EdPoly;
        EdPoly::Swap(*from, *to);
        from->~EdPoly();
    }
    static void Destroy(EdPoly* poly) { poly->~EdPoly(); }
};
