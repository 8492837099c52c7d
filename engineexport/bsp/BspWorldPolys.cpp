// Editor polygons pushed down a built BspWorld: the world polygons each leaf
// receives (AssignWorldPolys) and the cutting of polygons into pieces that
// each lie in one leaf (SplitPolys).
//
// Both walk the tree with one case split: polygons in front go to the front
// child, polygons behind to the back child, spanning polygons are cut in two
// and polygons on the plane go down both sides. Patches are never cut, so a
// patch that spans a plane reaches both sides whole.
#include "editor/map/BspWorld.h"

#include "Core/Diag/Log.h"
#include "Core/Time/Timer.h"
#include "editor/edpoly/EdPoly.h"

#include <algorithm>

// Polygons within this distance of a plane lie on it for the leaf
// assignment; generous, so a floor resting on a plane reaches both sides.
static const float kAssignEpsilon = 1.0f / 72.0f;
// Every cut, for both operations.
static const float kClipEpsilon = 1.0f / 1152.0f;

static Geom::Plane3 Negated(const Geom::Plane3& p)
{
    return { { -p.n.x, -p.n.y, -p.n.z }, -p.d };
}

// Appends the parts of poly in front of and behind the plane to the two
// lists, each when something of it is left; poly itself becomes the part
// behind (the front part is cut from a copy first, so new points go through
// the grid in the same order either way).
static void CutInTwoTaking(EdPoly& poly, const Geom::Plane3& plane, Geom::PointGrid* grid, Array<EdPoly>& front,
                           Array<EdPoly>& back)
{
    EdPoly part(poly);
    part.ClipByPlane(Negated(plane), grid, kClipEpsilon);
    if (part.verts.Count() > 0)
        front.Add(std::move(part));
    poly.ClipByPlane(plane, grid, kClipEpsilon);
    if (poly.verts.Count() > 0)
        back.Add(std::move(poly));
}

static void CutInTwo(const EdPoly& poly, const Geom::Plane3& plane, Geom::PointGrid* grid, Array<EdPoly>& front,
                     Array<EdPoly>& back)
{
    EdPoly copy(poly);
    CutInTwoTaking(copy, plane, grid, front, back);
}

void BspWorld::AssignWorldPolys(const Array<EdPoly>& polys, const Array<int32_t>& ids)
{
    worldPolyCount = polys.Count();
    Timer timer;
    timer.Start();
    int32_t count = std::min(polys.Count(), ids.Count());
    for (int32_t i = 0; i < count; i++) {
        if (polys[i].flags & EdPoly::Invisible)
            continue;
        Array<EdPoly> list;
        list.Add(polys[i]);
        list[0].scratch = uint32_t(ids[i]);
        if (nodes.Count() > 0)
            PushPolyToLeafs(list, 0);
    }
    for (BspLeaf& leaf : leafs) {
        leaf.worldPolys.Resize(0);
        for (int32_t e = 0; e < leaf.polySet.Count(); e++)
            leaf.worldPolys.Add(int32_t(leaf.polySet.KeyAt(e)));
        leaf.polySet.Clear();
        std::sort(leaf.worldPolys.begin(), leaf.worldPolys.end());
    }
    uint32_t elapsed = timer.Stop();
    bool quiet = (settings.flags & BSP_QUIET) != 0;
    if (!quiet)
        Log::Printf("world polys assigned to leafs in %d msec", int(elapsed));

    // Every visible polygon should have reached some leaf; it was assigned
    // under its id from ids, so that is the id looked for.
    HashSet<uint32_t> assigned;
    for (const BspLeaf& leaf : leafs)
        for (int32_t id : leaf.worldPolys)
            assigned.Insert(uint32_t(id));
    int32_t missing = 0;
    for (int32_t i = 0; i < count; i++)
        if (!(polys[i].flags & EdPoly::Invisible) && !assigned.Contains(uint32_t(ids[i])))
            missing++;
    if (missing != 0 && !quiet)
        Log::Printf("WARNING: %d world polys not assigned to leafs", missing);
}

void BspWorld::PushPolyToLeafs(const Array<EdPoly>& list, int32_t node)
{
    if (node < 0)
        return;
    const BspNode& n = nodes[node];
    if (n.leaf >= 0) {
        for (const EdPoly& poly : list)
            leafs[n.leaf].polySet.Insert(poly.scratch);
        return;
    }
    if (n.HasZeroNormal())
        return;
    Geom::Plane3 plane = n.plane;
    int32_t frontChild = n.front, backChild = n.back;
    Array<EdPoly> front, back;
    for (const EdPoly& poly : list) {
        int side = poly.ClassifyPlane(plane, kAssignEpsilon);
        if (side == 1) {
            front.Add(poly);
        } else if (side == -1) {
            back.Add(poly);
        } else if (side == 0) {
            Array<EdPoly> one;
            one.Add(poly);
            PushPolyToLeafs(one, frontChild);
            PushPolyToLeafs(one, backChild);
        } else {
            CutInTwo(poly, plane, nullptr, front, back);
        }
    }
    if (front.Count() > 0)
        PushPolyToLeafs(front, frontChild);
    if (back.Count() > 0)
        PushPolyToLeafs(back, backChild);
}

bool BspWorld::SplitPolys(Array<EdPoly>& polys, Geom::PointGrid* grid, float epsilon)
{
    return SplitPolysInNode(polys, 0, grid, epsilon);
}

bool BspWorld::SplitPolysInNode(Array<EdPoly>& polys, int32_t node, Geom::PointGrid* grid, float epsilon)
{
    if (node < 0 || node >= nodes.Count() || nodes[node].IsLeafOrEmpty())
        return false;
    Geom::Plane3 plane = nodes[node].plane;
    int32_t frontChild = nodes[node].front, backChild = nodes[node].back;
    const int32_t count = polys.Count();
    StackArray<int8_t, 16> sides;
    sides.Resize(count);
    bool oneSide = count > 0;
    for (int32_t i = 0; i < count; i++) {
        sides[i] = int8_t(polys[i].ClassifyPlane(plane, epsilon));
        oneSide = oneSide && sides[i] == sides[0] && (sides[i] == 1 || sides[i] == -1);
    }
    // All on one side (the usual case deeper down): the list goes down that
    // side as it is.
    if (oneSide) {
        int32_t child = sides[0] == 1 ? frontChild : backChild;
        return child >= 0 && SplitPolysInNode(polys, child, grid, epsilon);
    }
    bool cut = false;
    Array<EdPoly> front, back, coplanar;
    for (int32_t i = 0; i < count; i++) {
        EdPoly& poly = polys[i];
        int side = sides[i];
        if (side == 1) {
            front.Add(std::move(poly));
        } else if (side == -1) {
            back.Add(std::move(poly));
        } else if (side == 0) {
            Array<EdPoly> one;
            one.Add(std::move(poly));
            if (frontChild >= 0)
                cut |= SplitPolysInNode(one, frontChild, grid, epsilon);
            if (backChild >= 0)
                cut |= SplitPolysInNode(one, backChild, grid, epsilon);
            for (EdPoly& piece : one)
                coplanar.Add(std::move(piece));
        } else {
            CutInTwoTaking(poly, plane, grid, front, back);
            cut = true;
        }
    }
    if (frontChild >= 0 && front.Count() > 0)
        cut |= SplitPolysInNode(front, frontChild, grid, epsilon);
    if (backChild >= 0 && back.Count() > 0)
        cut |= SplitPolysInNode(back, backChild, grid, epsilon);
    polys.Resize(0);
    // The first non-empty part is handed over whole and the later ones are
    // moved in after it: the pieces in the same order, front, back, coplanar.
    Array<EdPoly>* parts[] = { &front, &back, &coplanar };
    bool taken = false;
    for (Array<EdPoly>* part : parts) {
        if (part->Count() == 0)
            continue;
        if (!taken) {
            std::swap(polys, *part);
            taken = true;
            continue;
        }
        for (EdPoly& piece : *part)
            polys.Add(std::move(piece));
    }
    return cut;
}
