// Convex fragments of a plain polygon (triangulated, then merged greedily)
// with their cache in the polygon, and the merge test that joins two
// coplanar neighbours into one convex polygon.
#include "editor/edpoly/EdPoly.h"

#include "Core/Diag/Log.h"
#include "Geom/Polygon.h"
#include "Geom/TangentFrame.h"

#include <cstring>

using Geom::Plane3;
using Geom::Vec2;
using Geom::Vec3;

// Merging works with the plane tolerance throughout.
static constexpr float kMergeTolerance = EdPoly::kPlaneEpsilon;

bool EdPoly::IsPointOnLine(const Vec3& a, const Vec3& b, const Vec3& p)
{
    Vec3 d = p - b;
    Vec3 ba = b - a;
    float t = Dot(ba, d) / d.LengthSquared();
    Vec3 across = ba - d * t;
    // The square of 1/1152; a NaN from p == b compares false.
    return across.LengthSquared() <= 7.5352045e-7f;
}

static int SideOf(const Plane3& plane, const Vec3& p)
{
    return Geom::ClassifyDistance(plane.Distance(p), kMergeTolerance);
}

static bool AllOnPlane(const EdPoly& poly, const Plane3& plane)
{
    for (const EdPolyVertex& v : poly.verts)
        if (SideOf(plane, v.pos) != 0)
            return false;
    return true;
}

static bool SameAttributes(const EdPoly& p, const EdPoly& o)
{
    // Bit-equal mapping: nine floats compared as raw bytes.
    return p.flags == o.flags && p.materialIndex == o.materialIndex &&
           std::memcmp(&p.texOrigin, &o.texOrigin, sizeof(Vec3)) == 0 &&
           std::memcmp(&p.texU, &o.texU, sizeof(Vec3)) == 0 && std::memcmp(&p.texV, &o.texV, sizeof(Vec3)) == 0 &&
           p.groupId == o.groupId && p.linkBrush == o.linkBrush && p.linkPoly == o.linkPoly;
}

static bool SameWeights(const EdPolyVertex& a, const EdPolyVertex& b)
{
    return a.weightA == b.weightA && a.weightR == b.weightR && a.weightG == b.weightG && a.weightB == b.weightB;
}

static const EdPolyVertex& At(const EdPoly& poly, int32_t i)
{
    int32_t n = poly.verts.Count();
    return poly.verts[((i % n) + n) % n];
}

// Texture tangent and bitangent of the triangle starting at vertex i.
static bool CornerTangents(const EdPoly& poly, int32_t i, Vec3& tangent, Vec3& bitangent)
{
    const Vec3* positions[3] = { &At(poly, i).pos, &At(poly, i + 1).pos, &At(poly, i + 2).pos };
    const Vec2* uvs[3] = { &At(poly, i).uv, &At(poly, i + 1).uv, &At(poly, i + 2).uv };
    return Geom::TriangleTangents(positions, uvs, tangent, bitangent);
}

// Whether edge i of p and edge j of o are one shared edge the texture does
// not mirror across and whose following corners keep equal paint weights.
static bool IsJoinableEdge(const EdPoly& p, int32_t i, const EdPoly& o, int32_t j)
{
    Vec3 tp, bp, to, bo;
    if (!CornerTangents(p, i, tp, bp) || !CornerTangents(o, j, to, bo))
        return false;
    if (!(Dot(tp, to) > 0.0f) || !(Dot(bp, bo) > 0.0f))
        return false;
    return SameWeights(At(p, i + 1), At(p, i + 2)) && SameWeights(At(o, j + 1), At(o, j + 2));
}

// Finds the one edge l of p that o runs the other way (o[e] = p[l + 1],
// o[e + 1] = p[l]); false for none, more than one, or an edge that cannot
// be joined.
static bool FindSharedEdge(const EdPoly& p, const EdPoly& o, bool sameLightmap, int32_t& l, int32_t& e)
{
    bool found = false;
    for (int32_t i = 0; i < p.verts.Count(); i++) {
        for (int32_t j = 0; j < o.verts.Count(); j++) {
            const EdPolyVertex& pa = At(p, i);
            const EdPolyVertex& pb = At(p, i + 1);
            const EdPolyVertex& oa = At(o, j + 1);
            const EdPolyVertex& ob = At(o, j);
            if (!EdPolyVertex::Equals(oa, pa) || !EdPolyVertex::Equals(ob, pb))
                continue;
            if (sameLightmap && (!(oa.lightmapUv == pa.lightmapUv) || !(ob.lightmapUv == pb.lightmapUv)))
                continue;
            if (found || !IsJoinableEdge(p, i, o, j))
                return false;
            found = true;
            l = i;
            e = j;
        }
    }
    return found;
}

// Whether the joined outline turns the right way at both ends of the shared
// edge a-b; each edge plane contains an edge next to the joint and points
// out of its polygon.
static bool JointsTurnInward(const EdPoly& p, int32_t l, const EdPoly& o, int32_t e)
{
    const Vec3& a = At(p, l).pos;
    const Vec3& b = At(p, l + 1).pos;
    const Vec3& ap = At(p, l - 1).pos;
    const Vec3& bn = At(p, l + 2).pos;
    const Vec3& op = At(o, e - 1).pos;
    const Vec3& on = At(o, e + 2).pos;
    if (EdPoly::IsPointOnLine(a, b, ap) || EdPoly::IsPointOnLine(a, b, bn) || EdPoly::IsPointOnLine(b, a, op) ||
        EdPoly::IsPointOnLine(b, a, on))
        return false;
    const Vec3& np = p.plane.n;
    const Vec3& no = o.plane.n;
    struct Joint {
        Plane3 edge;
        const Vec3& across;   // the other end of the shared edge
        const Vec3& beyond;   // the other polygon's vertex next to the joint
    };
    const Joint joints[4] = {
        { Plane3::FromPoints(ap, a, a + np), b, on },
        { Plane3::FromPoints(b + np, b, bn), a, op },
        { Plane3::FromPoints(op, b, b + no), a, bn },
        { Plane3::FromPoints(a + no, a, on), b, ap },
    };
    for (const Joint& joint : joints)
        if (SideOf(joint.edge, joint.across) > 0 || SideOf(joint.edge, joint.beyond) > 0)
            return false;
    return true;
}

bool EdPoly::TryMerge(EdPoly& out, const EdPoly& other, bool sameLightmap) const
{
    const EdPoly& p = *this;
    const EdPoly& o = other;
    if (p.IsPatch() || o.IsPatch() || (sameLightmap && p.lightmapIndex != o.lightmapIndex))
        return false;
    if (!AllOnPlane(o, p.plane) || !AllOnPlane(p, o.plane))
        return false;
    if (!SameAttributes(p, o) || p.verts.Count() == 0 || o.verts.Count() == 0 || !p.IsAdjacent(o, 0.0f))
        return false;
    int32_t l = 0, e = 0;
    if (!FindSharedEdge(p, o, sameLightmap, l, e) || !JointsTurnInward(p, l, o, e))
        return false;

    // Built apart from out, so out may be either input.
    EdPoly merged(p);
    merged.verts.Resize(0);
    int32_t np = p.verts.Count(), no = o.verts.Count();
    for (int32_t i = 0; i <= l; i++)
        merged.verts.Add(p.verts[i]);
    for (int32_t k = 2; k < no; k++)
        merged.verts.Add(At(o, e + k));
    for (int32_t i = l + 1; i < np; i++)
        merged.verts.Add(p.verts[i]);
    if (!merged.IsConvex(kMergeTolerance, 0.0f))
        return false;
    if (merged.verts.Count() >= 3)
        merged.FitPlane(kMergeTolerance);
    else
        merged.Clear();
    merged.UpdateBounds();
    Swap(out, merged);
    return true;
}

// One fresh polygon per triangle, with copies of the polygon's vertices.
static void TriangleFragments(const EdPoly& poly, Array<EdPoly>& pieces)
{
    Geom::Polygon shape;
    poly.GetPolygon(shape);
    StackArray<Geom::Triangle, 16> triangles;
    shape.Triangulate(triangles);
    pieces.Resize(triangles.Count());
    for (int32_t t = 0; t < triangles.Count(); t++) {
        EdPoly& piece = pieces[t];
        for (int k = 0; k < 3; k++)
            piece.verts.Add(poly.verts[triangles[t][k]]);
        piece.FitPlane(EdPoly::kPlaneEpsilon);
        // The merge test starts with a bounds overlap, so the pieces need
        // theirs.
        piece.UpdateBounds();
    }
}

// Repeats passes joining pairs until a pass joins nothing.
static void MergeGreedily(Array<EdPoly>& pieces)
{
    EdPoly scratch;
    for (bool merged = true; merged;) {
        merged = false;
        for (int32_t i = 0; i < pieces.Count(); i++) {
            for (int32_t j = i + 1; j < pieces.Count();) {
                if (!pieces[i].TryMerge(scratch, pieces[j], false)) {
                    j++;
                    continue;
                }
                EdPoly::Swap(pieces[i], scratch);
                pieces.RemoveSwap(j);
                merged = true;
            }
        }
    }
}

// The first vertex of poly equal to v, or -1.
static int32_t FindVertex(const EdPoly& poly, const EdPolyVertex& v)
{
    for (int32_t i = 0; i < poly.verts.Count(); i++)
        if (EdPolyVertex::Equals(poly.verts[i], v))
            return i;
    return -1;
}

static void BuildFragmentCache(EdPoly& poly)
{
    poly.fragIndices.Resize(0);
    poly.fragPlanes.Resize(0);
    Array<EdPoly> pieces;
    TriangleFragments(poly, pieces);
    MergeGreedily(pieces);
    for (int32_t f = 0; f < pieces.Count();) {
        bool mapped = true;
        for (const EdPolyVertex& v : pieces[f].verts)
            mapped = mapped && FindVertex(poly, v) >= 0;
        if (mapped) {
            f++;
            continue;
        }
        Log::PrintLevel(Log::LevelError, "bad fragment found! couldn't map vertex to original (NaNs in position?)");
        pieces.RemoveSwap(f);
    }
    poly.fragIndices.Add(poly.verts.Count());
    poly.fragIndices.Add(pieces.Count());
    for (const EdPoly& piece : pieces) {
        poly.fragIndices.Add(piece.verts.Count());
        for (const EdPolyVertex& v : piece.verts)
            poly.fragIndices.Add(FindVertex(poly, v));
        poly.fragPlanes.Add(piece.plane);
    }
}

// Reads the cache into out; false when its layout does not hold together.
static bool ReadFragmentCache(const EdPoly& poly, Array<EdPoly::Fragment>& out)
{
    const Array<int>& cache = poly.fragIndices;
    out.Resize(0);
    if (cache.Count() < 2 || cache[1] < 0 || cache[1] != poly.fragPlanes.Count())
        return false;
    int32_t at = 2;
    for (int32_t f = 0; f < cache[1]; f++) {
        if (at >= cache.Count() || cache[at] < 0 || cache[at] > cache.Count() - at - 1)
            return false;
        out.Add({ &cache[at + 1], cache[at], poly.fragPlanes[f] });
        at += 1 + cache[at];
    }
    return true;
}

Array<EdPoly::Fragment> EdPoly::Tessellate()
{
    Array<Fragment> fragments;
    if (IsPatch() || verts.Count() == 0)
        return fragments;
    if (fragIndices.Count() > 0 && fragIndices[0] != verts.Count()) {
        Log::PrintLevel(Log::LevelWarning, "tess cache vertex count mismatch! cached: %d actual: %d", fragIndices[0],
                        verts.Count());
        fragIndices.Resize(0);
    }
    if (fragIndices.Count() == 0 || !ReadFragmentCache(*this, fragments)) {
        BuildFragmentCache(*this);
        ReadFragmentCache(*this, fragments);
    }
    return fragments;
}

void EdPoly::MakeFragment(const Fragment& fragment, EdPoly& out) const
{
    EdPoly piece(*this);
    piece.verts.Resize(0);
    for (int k = 0; k < fragment.count; k++)
        if (fragment.indices[k] >= 0 && fragment.indices[k] < verts.Count())
            piece.verts.Add(verts[fragment.indices[k]]);
    piece.plane = fragment.plane;
    piece.UpdateBounds();
    piece.UpdateTexCoords();
    Swap(out, piece);
}
