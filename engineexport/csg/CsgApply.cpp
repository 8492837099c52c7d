// The CSG boolean operation inside one brush W: the selected polys of W are
// combined with W's other polys. Both sides are cut where they cross, each
// fragment is kept or dropped by the inside test against the other side,
// coplanar overlaps are settled by the mode's rule, and the survivors replace
// their sources in W through undo actions. Every CSG feature (adding and
// subtracting brushes, intersecting a selection with the world, carving)
// is one mode of it.
#include "Core/Diag/Log.h"
#include "Core/Threads/JobSystem.h"
#include "Core/Threads/ParallelFor.h"
#include "Geom/BoxTree.h"
#include "Geom/PointGrid.h"
#include "editor/map/BspWorld.h"
#include "editor/map/CsgFragments.h"
#include "editor/map/EdMap.h"
#include "engineexport/csg/CsgPieces.h"
#include "engineexport/csg/CsgPolyIndex.h"
#include "editor/map/MapActors.h"

#include <algorithm>
#include <cmath>

using CsgMode = EdMap::CsgMode;

static constexpr float kOnPlane = 1.0f / 1152.0f;
// Coplanarity of the two sides, box inflation and fragment splitting.
static constexpr float kCoplanar = 1.0f / 576.0f;
// The other side is gathered a little wider than the selection box so that
// polys just touching it are cut too; cutters a little wider than a piece.
static constexpr float kOtherQueryMargin = 1.0f / 144.0f;
static constexpr float kCutterQueryMargin = 1.0f / 288.0f;
// Other polys this close to a selected poly may touch its pieces.
static constexpr float kNeighbourMargin = 1.0f;
// Coplanar overlaps are settled only between polys whose normals meet at
// least this |dot| (0.95) and that lie within kCoplanar of a plane; the
// looser bounds here keep every pair that rounding could let through
// (a float corner near 8192 is off by up to 1/2048).
static constexpr float kFacingForCoplanar = 0.9f;
static constexpr double kOffPlaneForCoplanar = 1.0 / 16.0;
static constexpr float kWeldRadius = 1.0f / 2304.0f;
// Set by the outside removal on world polys facing unreachable space; every
// fresh CSG result starts without it.
static constexpr uint64_t kCsgRemoved = EdPoly::Flag49;
static constexpr int32_t kWorldBoxFaces = 6;
// Runs with at least this many work items (or fragments to classify) spread
// them over the job system's workers, in batches of this many.
static constexpr int32_t kParallelItems = 256;
static constexpr int32_t kItemsPerBatch = 16;
static constexpr int32_t kItemsPerChunk = 256;
// An inside test costs a few rays through the other side's index, enough
// that a brush's few dozen fragments are worth spreading over the workers
// (which the world build's brush loop leaves idle), a few per batch.
static constexpr int32_t kParallelTests = 32;
static constexpr int32_t kTestsPerBatch = 4;

namespace {

struct CsgModeRules {
    bool othersUntouched;
    bool flipSelected;
    bool flipOthers;
    bool keepSelectedInside;
    bool keepOthersInside;
    bool coplanarDropSelected;
    bool coplanarInvert;
    bool carve;
};

// One row per CsgMode, in its order.
const CsgModeRules kModeRules[] = {
    { false, false, false, false, false, false, false, false },   // Add
    { true, false, false, false, false, true, false, false },     // AddSemisolid
    { true, false, false, false, false, true, false, false },     // AddNonsolid
    { false, true, false, true, false, true, false, false },      // Subtract
    { false, false, false, true, true, false, true, false },      // Intersect
    { false, false, true, false, true, true, true, false },       // Deintersect
    { false, true, false, true, false, true, false, true },       // Carve
};

// The working state of one run.
struct CsgRun {
    EdMap* map;
    CsgMode mode;
    const CsgModeRules* rules;
    int32_t worldBrush;
    bool batch;
    Array<int32_t> selected;
    Array<int32_t> others;
    // The world build's index of W, which then stands for the other side's
    // tree; null for a run on its own.
    CsgPolyIndex* index = nullptr;
    Geom::AabbTree<int32_t> freshOtherTree;
    CsgTreeFinder freshOtherFinder{ freshOtherTree };
    const CsgPolyFinder* otherFinder = nullptr;
    Geom::AabbTree<int32_t> selectedTree;
    CsgTreeFinder selectedFinder{ selectedTree };
    Geom::Box3 box;          // uninflated selection box
    Geom::Box3 inflatedBox;  // grown by kCoplanar
    bool sheet = false;
    bool selectionFlipped = false;
    Array<EdPoly> selectedFragments;
    Array<EdPoly> otherFragments;
    Array<uint8_t> selectedCoplanar;
    Array<uint8_t> otherCoplanar;
    // Intersect and deintersect against brush 0: its count and bounds
    // before the world's polys were lent to it.
    int32_t lentFrom = -1;
    Geom::Box3 savedBounds;
};

// The copies of the CSG world's structural polys that take part in an
// intersect or deintersect with the polygon brush as its other side.
void LendWorldPolys(CsgRun& run)
{
    EdMap& map = *run.map;
    if (run.worldBrush != 0 || (run.mode != CsgMode::Intersect && run.mode != CsgMode::Deintersect) ||
        map.brushes.Count() < 2)
        return;
    EdBrush& target = map.Brush(0);
    run.lentFrom = target.polys.Count();
    run.savedBounds = target.bounds;
    Core::Object* info = map.FindMapInfo();
    bool solid = !info || MapActors::GetInt(info, "csgWorldInit", 0) == 0;
    const EdBrush& world = map.Brush(1);
    for (int32_t i = solid ? kWorldBoxFaces : 0; i < world.polys.Count(); i++) {
        if (!(world.polys[i].flags & EdPoly::Structural))
            continue;
        EdPoly copy(world.polys[i]);
        copy.flags &= ~EdPoly::CsgLinked;
        copy.linkBrush = -1;
        copy.linkPoly = -1;
        copy.lightmapIndex = -1;
        target.bounds.Add(copy.bounds);
        target.polys.Add(std::move(copy));
    }
}

void ReturnWorldPolys(CsgRun& run)
{
    if (run.lentFrom < 0)
        return;
    EdBrush& target = run.map->Brush(0);
    target.polys.Resize(run.lentFrom);
    target.bounds = run.savedBounds;
    run.lentFrom = -1;
}

Geom::Box3 TreeBox(const EdPoly& poly, float margin)
{
    Geom::Box3 box = poly.bounds;
    box.InflateOrKeep(margin);
    return box;
}

// Every corner of the poly farther than kOffPlaneForCoplanar from the
// plane, all on one side, worked out in double.
bool WhollyOffPlane(const EdPoly& poly, const Geom::Plane3& plane)
{
    bool front = false, back = false;
    for (const EdPolyVertex& v : poly.verts) {
        double d = double(plane.n.x) * v.pos.x + double(plane.n.y) * v.pos.y + double(plane.n.z) * v.pos.z +
                   double(plane.d);
        front |= d > kOffPlaneForCoplanar;
        back |= d < -kOffPlaneForCoplanar;
        if (!(d > kOffPlaneForCoplanar || d < -kOffPlaneForCoplanar) || (front && back))
            return false;
    }
    return poly.verts.Count() > 0;
}

// With the world build's index the selection comes from the set and only
// the size of the other side is needed: the index counts it.
void SortIntoListsIndexed(CsgRun& run, const HashSet<PolyKey>& polys, int32_t& otherCount)
{
    const EdBrush& w = run.map->Brush(run.worldBrush);
    run.index->Refresh(w);
    for (int32_t i = 0; i < polys.Count(); i++) {
        const PolyKey& key = polys.KeyAt(i);
        if (key.first != run.worldBrush || uint32_t(key.second) >= uint32_t(w.polys.Count()))
            continue;
        const EdPoly& poly = w.polys[key.second];
        if (!poly.IsPatch() && poly.verts.Count() > 0)
            run.selected.Add(key.second);
    }
    std::sort(run.selected.begin(), run.selected.end());
    otherCount = run.rules->carve ? run.index->PlainCount() : run.index->StructuralCount();
    for (int32_t i : run.selected)
        if (run.rules->carve || (w.polys[i].flags & EdPoly::Structural))
            otherCount--;
}

void SortIntoLists(CsgRun& run, const HashSet<PolyKey>& polys)
{
    const EdBrush& w = run.map->Brush(run.worldBrush);
    for (int32_t i = 0; i < w.polys.Count(); i++) {
        const EdPoly& poly = w.polys[i];
        if (poly.IsPatch() || poly.verts.Count() == 0)
            continue;
        if (polys.Contains(PolyKey{ run.worldBrush, i }))
            run.selected.Add(i);
        else if ((poly.flags & EdPoly::Structural) || run.rules->carve)
            run.others.Add(i);
    }
}

// The other side: a fresh tree over the other list, or in the world build
// W's index brought up to date with this run.
void BuildOtherTree(CsgRun& run)
{
    EdBrush& w = run.map->Brush(run.worldBrush);
    if (run.index) {
        run.index->Admit(w, run.selected, run.rules->carve);
        run.otherFinder = run.index;
        return;
    }
    for (int32_t i : run.others)
        run.freshOtherTree.AddItem(TreeBox(w.polys[i], kOnPlane), i);
    run.freshOtherTree.Build(16);
    run.otherFinder = &run.freshOtherFinder;
}

// A selection holding two coincident polys facing apart (a two-sided
// sheet): the other side is then also cut by the selection's box.
bool HasSheet(const CsgRun& run)
{
    const EdBrush& w = run.map->Brush(run.worldBrush);
    Array<int32_t> found;
    for (int32_t s : run.selected) {
        const EdPoly& sp = w.polys[s];
        run.selectedTree.QueryBox(sp.bounds, found);
        for (int32_t p : found)
            if (Geom::Dot(w.polys[p].plane.n, sp.plane.n) <= -0.99f &&
                sp.ClassifyPlane(w.polys[p].plane, kOnPlane) == 0)
                return true;
    }
    return false;
}

// When the other side is not written back, its pieces only settle the
// coplanar overlaps with the selection, so only the other polys next to a
// selected poly matter: one far from every selected poly has no cutter and
// no piece that lies on a selected fragment. Those near each selected poly
// (a margin far wider than the cutting and coplanar tolerances) stand for
// the selection box, which for a selection spread over the whole map (an
// accumulator applied to the world) holds the whole world.
//
// A piece only settles an overlap with a fragment facing nearly along or
// against it and lying on its plane (or it on the piece's), and a flat
// convex poly is cut into pieces on its own plane, inside its own corners.
// So a pair of flat convex polys that meet across (a wall beside a floor),
// or that each lie wholly off the other's plane (two parallel faces apart),
// has no such pieces; an other poly with no other kind of pair is not cut.
// Polys cut into convex pieces of planes of their own are always kept.
bool MayHaveCoplanarPieces(const EdPoly& a, const EdPoly& b)
{
    if (std::fabs(Geom::Dot(a.plane.n, b.plane.n)) < kFacingForCoplanar)
        return false;
    return !WhollyOffPlane(a, b.plane) || !WhollyOffPlane(b, a.plane);
}

void OthersNearSelection(const CsgRun& run, Array<int32_t>& near)
{
    const EdBrush& w = run.map->Brush(run.worldBrush);
    Array<int32_t> found, unlikely;
    near.Resize(0);
    for (int32_t s : run.selected) {
        const EdPoly& sp = w.polys[s];
        run.otherFinder->FindInBox(TreeBox(sp, kNeighbourMargin), found);
        bool inPieces = CsgNeedsPieces(sp);
        for (int32_t i : found) {
            if (inPieces || uint32_t(i) >= uint32_t(w.polys.Count()) || MayHaveCoplanarPieces(sp, w.polys[i]))
                near.Add(i);
            else
                unlikely.Add(i);
        }
    }
    auto sortUnique = [](Array<int32_t>& list) {
        std::sort(list.begin(), list.end());
        list.Resize(int32_t(std::unique(list.begin(), list.end()) - list.begin()));
    };
    sortUnique(near);
    sortUnique(unlikely);
    int32_t nearCount = near.Count();
    for (int32_t i : unlikely)
        if (!std::binary_search(near.begin(), near.begin() + nearCount, i) && w.polys[i].verts.Count() > 0 &&
            CsgNeedsPieces(w.polys[i]))
            near.Add(i);
    if (near.Count() > nearCount)
        std::inplace_merge(near.begin(), near.begin() + nearCount, near.end());
}

void CutBothSides(CsgRun& run, BspWorld& bsp, Geom::PointGrid* grid)
{
    EdMap& map = *run.map;
    EdBrush& w = map.Brush(run.worldBrush);
    map.FragmentPolys(bsp, run.inflatedBox, w, grid, run.selected, *run.otherFinder, run.selectedFragments, true,
                      nullptr);
    Array<int32_t> near;
    if (run.rules->othersUntouched) {
        OthersNearSelection(run, near);
    } else {
        Geom::Box3 query = run.inflatedBox;
        query.InflateOrKeep(kOtherQueryMargin);
        run.otherFinder->FindInBox(query, near);
    }
    map.FragmentPolys(bsp, run.inflatedBox, w, grid, near, run.selectedFinder, run.otherFragments, false,
                      run.sheet ? &run.box : nullptr);
}

// The selection given inside out is turned around, so that either
// orientation of the same solid gives the same result.
void OrientSelection(CsgRun& run)
{
    if (run.mode == CsgMode::AddNonsolid || run.selectedFragments.Count() == 0)
        return;
    const EdPoly& first = run.selectedFragments[0];
    if (!run.map->IsPointInside(run.worldBrush, true, first.GetCenter(), first.plane.n, run.selectedTree, true, true))
        return;
    for (EdPoly& f : run.selectedFragments)
        f.Flip();
    run.selectionFlipped = true;
}

// Coplanar overlaps between the sides are decided by the mode's rule, not
// by the inside test, which cannot tell on a shared plane.
void SettleCoplanar(CsgRun& run, Array<uint8_t>& selectedRemoved, Array<uint8_t>& otherRemoved)
{
    Geom::AabbTree<int32_t> fragmentTree;
    for (int32_t i = 0; i < run.selectedFragments.Count(); i++) {
        EdPoly& f = run.selectedFragments[i];
        if (f.verts.Count() == 0)
            continue;
        if (f.plane.n.Length() == 0.0f) {
            Log::Printf("degenerate src fragment found => skipping");
            selectedRemoved[i] = 1;
            continue;
        }
        fragmentTree.AddItem(TreeBox(f, kCoplanar), i);
    }
    fragmentTree.Build(8);
    if (run.rules->carve)
        return;
    Array<int32_t> found;
    for (int32_t qi = 0; qi < run.otherFragments.Count(); qi++) {
        const EdPoly& q = run.otherFragments[qi];
        if (q.verts.Count() == 0)
            continue;
        fragmentTree.QueryBox(q.bounds, found);
        for (int32_t si : found) {
            const EdPoly& s = run.selectedFragments[si];
            if (s.ClassifyPlane(q.plane, kCoplanar) != 0 && q.ClassifyPlane(s.plane, kCoplanar) != 0)
                continue;
            float dot = Geom::Dot(q.plane.n, s.plane.n);
            if (std::fabs(dot) < 0.95f)
                continue;
            bool inS = s.ContainsProjectedPoint(q.GetCenter());
            bool inQ = q.ContainsProjectedPoint(s.GetCenter());
            if (!inS && !inQ)
                continue;
            run.selectedCoplanar[si] = 1;
            run.otherCoplanar[qi] = 1;
            bool drop = run.rules->coplanarDropSelected;
            if (run.rules->coplanarInvert) {
                dot = -dot;
                drop = !drop;
            }
            if (dot < 0) {
                selectedRemoved[si] |= uint8_t(inQ);
                otherRemoved[qi] |= uint8_t(inS && !drop);
            } else {
                otherRemoved[qi] |= uint8_t(inS);
                selectedRemoved[si] |= uint8_t(inQ && drop);
            }
        }
    }
}

void ClearMarked(Array<EdPoly>& fragments, const Array<uint8_t>& removed)
{
    for (int32_t i = 0; i < fragments.Count(); i++)
        if (removed[i])
            fragments[i].Clear();
}

void Tidy(CsgRun& run)
{
    EdPoly scratch;
    for (Array<EdPoly>* list : { &run.selectedFragments, &run.otherFragments })
        for (EdPoly& f : *list)
            if (f.verts.Count() > 0 && f.RemoveCollinearVertices(scratch, kOnPlane) > 0)
                f.Assign(scratch);
    if (run.batch)
        return;
    Geom::AabbTree<int32_t> selectedTree, otherTree;
    for (int32_t i = 0; i < run.selectedFragments.Count(); i++)
        selectedTree.AddItem(run.selectedFragments[i].bounds, i);
    for (int32_t i = 0; i < run.otherFragments.Count(); i++)
        otherTree.AddItem(run.otherFragments[i].bounds, i);
    selectedTree.Build(2);
    otherTree.Build(2);
    FixCsgFragmentTJunctions(scratch, run.selectedFragments, run.otherFragments, selectedTree, otherTree);
    FixCsgFragmentTJunctions(scratch, run.otherFragments, run.selectedFragments, otherTree, selectedTree);
}

// The axis of the largest normal component, always positive: a cast along
// it leaves the fragment's plane as steeply as an axis can.
Geom::Vec3 ClassifyAxis(const Geom::Vec3& n)
{
    float x = std::fabs(n.x), y = std::fabs(n.y), z = std::fabs(n.z);
    if (x >= y && x >= z)
        return { 1, 0, 0 };
    if (y >= z)
        return { 0, 1, 0 };
    return { 0, 0, 1 };
}

// Calls body(first, end) over 0..count-1: on the job system in batches
// when the count is large and there are workers, else at once. The bodies
// must touch only their own indices.
bool SpreadOverWorkers(int32_t count)
{
    return count >= kParallelItems && GetJobSystem()->GetNumWorkers() > 1;
}

template<class Body>
void ForRanges(int32_t count, int32_t least, int32_t batch, Body&& body)
{
    if (count >= least && GetJobSystem()->GetNumWorkers() > 1) {
        auto range = [&](int32_t begin, int32_t end, int32_t) { body(begin, end); };
        ParallelFor::RunRange(ParallelFor::RangeBody::FromLambda(range), count, batch);
    } else {
        body(0, count);
    }
}

// Each fragment's inside test reads only W and the trees, and each decides
// only its own fragment, so the tests may run in any order.
void ClassifyFragments(CsgRun& run)
{
    EdMap& map = *run.map;
    ForRanges(run.selectedFragments.Count(), kParallelTests, kTestsPerBatch, [&](int32_t begin, int32_t end) {
        for (int32_t i = begin; i < end; i++) {
            EdPoly& f = run.selectedFragments[i];
            if (f.verts.Count() == 0 || run.selectedCoplanar[i])
                continue;
            bool inside = map.IsPointInside(run.worldBrush, false, f.GetCenter(), ClassifyAxis(f.plane.n),
                                            *run.otherFinder, false, false);
            if (inside != run.rules->keepSelectedInside)
                f.Clear();
        }
    });
    ForRanges(run.otherFragments.Count(), kParallelTests, kTestsPerBatch, [&](int32_t begin, int32_t end) {
        for (int32_t i = begin; i < end; i++) {
            EdPoly& f = run.otherFragments[i];
            if (f.verts.Count() == 0 || run.otherCoplanar[i])
                continue;
            bool inside = map.IsPointInside(run.worldBrush, run.selectionFlipped, f.GetCenter(),
                                            ClassifyAxis(f.plane.n), run.selectedFinder, true, false);
            if (inside != run.rules->keepOthersInside)
                f.Clear();
        }
    });
}

// The write-back when no undo group is open (the world build): the history
// would run each modify or add action at once and discard it, so the
// fragments are moved into W with the same effect, sparing the two or three
// copies of every polygon that the actions take. The first fragment of each
// source replaces it (with its vertex selection cleared, as the modify
// action does); the others are appended.
void MoveFragmentsInto(EdMap& map, int32_t brushIndex, Array<EdPoly>& fragments, HashSet<PolyKey>* touched,
                       CsgPolyIndex* index)
{
    EdBrush& w = map.Brush(brushIndex);
    int32_t previous = -1;
    for (EdPoly& fragment : fragments) {
        const int32_t t = fragment.tag;
        if (index)
            index->NoteWritten(t);
        if (t != previous && t >= 0 && t < w.polys.Count()) {
            if (touched)
                touched->Insert(PolyKey{ brushIndex, t });
            map.ReplacePoly(brushIndex, t, fragment);
            previous = t;
            continue;
        }
        if (touched)
            touched->Insert(PolyKey{ brushIndex, w.polys.Count() });
        w.bounds.Add(fragment.bounds);
        w.polys.Add(std::move(fragment));
    }
}

void WriteBack(CsgRun& run, HashSet<PolyKey>& polys)
{
    EdMap& map = *run.map;
    bool invert = run.rules->coplanarInvert;
    if (invert) {
        for (EdPoly& f : run.selectedFragments)
            f.flags &= ~EdPoly::Structural;
        for (EdPoly& f : run.otherFragments) {
            f.flags &= ~EdPoly::Structural;
            f.tag = -1;
        }
    }
    if (!map.IsGroupOpen()) {
        HashSet<PolyKey>* touched = invert ? &polys : nullptr;
        MoveFragmentsInto(map, run.worldBrush, run.selectedFragments, touched, run.index);
        MoveFragmentsInto(map, run.worldBrush, run.otherFragments, touched, run.index);
        return;
    }
    CsgRecordContext context = { run.worldBrush, &polys, &map, &map.Brush(run.worldBrush) };
    RecordCsgFragments(context, run.selectedFragments, invert);
    RecordCsgFragments(context, run.otherFragments, invert);
    if (run.index)
        for (const Array<EdPoly>* list : { &run.selectedFragments, &run.otherFragments })
            for (const EdPoly& f : *list)
                run.index->NoteWritten(f.tag);
}

} // namespace

bool EdMap::ApplyCsg(CsgMode mode, HashSet<PolyKey>& polys, int32_t worldBrush, bool interactive, bool batch)
{
    if (interactive)
        FlushPendingEdits();
    if (brushes.Count() == 0 || uint32_t(worldBrush) >= uint32_t(brushes.Count()))
        return false;
    CsgRun run;
    run.map = this;
    run.mode = mode;
    int32_t modeIndex = int32_t(mode);
    run.rules = &kModeRules[modeIndex >= 0 && modeIndex <= int32_t(CsgMode::Carve) ? modeIndex : 0];
    run.worldBrush = worldBrush;
    run.batch = batch;
    run.index = batch ? Brush(worldBrush).csgIndex : nullptr;

    LendWorldPolys(run);
    for (int32_t i = 0; i < polys.Count(); i++) {
        const PolyKey& key = polys.KeyAt(i);
        if (IsValidPoly(key.first, key.second))
            run.box.Add(Poly(key.first, key.second).bounds);
    }
    run.inflatedBox = run.box;
    run.inflatedBox.InflateOrKeep(kCoplanar);
    int32_t otherCount = 0;
    if (run.index) {
        SortIntoListsIndexed(run, polys, otherCount);
    } else {
        SortIntoLists(run, polys);
        otherCount = run.others.Count();
    }
    if (run.selected.Count() == 0 || otherCount == 0) {
        ReturnWorldPolys(run);
        return false;
    }

    Geom::PointGrid weldGrid(1.0f, kWeldRadius);
    BuildOtherTree(run);
    EdBrush& w = Brush(worldBrush);
    if (!batch) {
        // Entering every vertex first makes the cut points snap to them.
        for (Array<int32_t>* list : { &run.others, &run.selected })
            for (int32_t i : *list)
                for (EdPolyVertex& v : w.polys[i].verts) {
                    Geom::Vec3 p = v.pos;
                    weldGrid.WeldOrInsert(p);
                }
    }
    for (int32_t i : run.selected)
        run.selectedTree.AddItem(TreeBox(w.polys[i], kOnPlane), i);
    run.selectedTree.Build(8);
    run.sheet = HasSheet(run);

    BspWorld bsp;
    CutBothSides(run, bsp, batch ? nullptr : &weldGrid);
    bool makeStructural = !run.rules->othersUntouched && !run.rules->carve;
    for (EdPoly& f : run.selectedFragments) {
        f.flags &= ~EdPoly::Structural;
        if (makeStructural)
            f.flags |= EdPoly::Structural;
    }
    OrientSelection(run);

    Array<uint8_t> selectedRemoved, otherRemoved;
    selectedRemoved.ResizeFill(run.selectedFragments.Count(), 0);
    otherRemoved.ResizeFill(run.otherFragments.Count(), 0);
    run.selectedCoplanar.ResizeFill(run.selectedFragments.Count(), 0);
    run.otherCoplanar.ResizeFill(run.otherFragments.Count(), 0);
    SettleCoplanar(run, selectedRemoved, otherRemoved);
    ClearMarked(run.selectedFragments, selectedRemoved);
    ClearMarked(run.otherFragments, otherRemoved);
    if (run.rules->othersUntouched) {
        run.otherFragments.Resize(0);
        run.otherCoplanar.Resize(0);
    }
    if (run.rules->carve) {
        run.selectedFragments.Resize(0);
        run.selectedCoplanar.Resize(0);
    }

    Tidy(run);
    for (EdPoly& f : run.selectedFragments) {
        if (run.rules->flipSelected)
            f.Flip();
        f.flags &= ~kCsgRemoved;
    }
    for (EdPoly& f : run.otherFragments) {
        if (run.rules->flipOthers)
            f.Flip();
        f.flags &= ~kCsgRemoved;
    }
    ClassifyFragments(run);
    EdPoly scratch;
    MergeCsgFragments(scratch, run.selectedFragments);
    MergeCsgFragments(scratch, run.otherFragments);
    ReturnWorldPolys(run);

    if (interactive) {
        ClearPolySelection();
        BeginUndoGroup(String::StringFromCStr("CSG selection"));
    }
    WriteBack(run, polys);
    if (interactive) {
        EndUndoGroup();
        UpdateSelectionBounds();
    }
    return true;
}

// Work items of one source poly: the poly itself, or its convex pieces.
static void AddPieces(const EdPoly& poly, int32_t source, Array<EdPoly>& items)
{
    if (!CsgNeedsPieces(poly)) {
        items.Add(poly);
        items.Last().tag = source;
        return;
    }
    EdPoly copy(poly);
    for (const EdPoly::Fragment& piece : copy.Tessellate()) {
        EdPoly part;
        copy.MakeFragment(piece, part);
        part.UpdateBounds();
        part.tag = source;
        items.Add(std::move(part));
    }
}

static void AddCutterOutlines(const EdPoly& poly, Array<Geom::Polygon>& cutters)
{
    if (!CsgNeedsPieces(poly)) {
        Geom::Polygon outline;
        poly.GetPolygon(outline);
        outline.userData = poly.flags;
        cutters.Add(std::move(outline));
        return;
    }
    Array<EdPoly> pieces;
    AddPieces(poly, -1, pieces);
    for (const EdPoly& piece : pieces) {
        Geom::Polygon outline;
        piece.GetPolygon(outline);
        outline.userData = piece.flags;
        cutters.Add(std::move(outline));
    }
}

// What the cutting of a run of items reuses from item to item: the BSP, the
// cutters found and their outlines, and the trees of the last few cutter
// sets. Neighbouring items often meet the same cutters (the other side's
// polys meet the same few faces of the selection), and a tree depends only
// on its cutters, so such an item is cut by the tree already built. Only
// the nodes are kept: the cut reads nothing else of the tree (so the BSP
// holds no consistent tree afterwards; it is scratch).
struct CutScratch {
    static constexpr int32_t kTrees = 16;
    BspWorld& bsp;
    Array<int32_t> found;
    Array<Geom::Polygon> cutters;
    // The cutters of the current item: the found polys in order, then one
    // bit per box face taken.
    Array<int32_t> key;
    Array<int32_t> keys[kTrees];
    Array<BspNode> trees[kTrees];
    int32_t treeCount = 0;
    int32_t nextTree = 0;

    explicit CutScratch(BspWorld& world) : bsp(world) {}

    const Array<BspNode>* FindTree() const
    {
        for (int32_t t = 0; t < treeCount; t++) {
            const Array<int32_t>& k = keys[t];
            if (k.Count() == key.Count() && std::equal(k.begin(), k.end(), key.begin()))
                return &trees[t];
        }
        return nullptr;
    }

    void KeepTree()
    {
        keys[nextTree].Assign(key);
        trees[nextTree].Assign(bsp.nodes);
        nextTree = (nextTree + 1) % kTrees;
        treeCount = std::max(treeCount, nextTree == 0 ? kTrees : nextTree);
    }
};

// Cuts one work item by the polys of the other side that overlap it; the
// pieces go to out when the item counts (keepAll, it overlaps the selection
// box, or it was cut). The item is a scratch copy: it is moved, not copied.
static void CutItem(EdPoly& item, CutScratch& scratch, const Geom::Box3& selectionBox, const EdBrush& brush,
                    Geom::PointGrid* grid, const CsgPolyFinder& cutterFinder, const EdBrush& boxFaces, bool keepAll,
                    Array<EdPoly>& out)
{
    if (item.verts.Count() == 0)
        return;
    cutterFinder.FindInBox(TreeBox(item, kCutterQueryMargin), scratch.found);
    scratch.key.Assign(scratch.found);
    int32_t faces = 0;
    for (int32_t f = 0; f < boxFaces.polys.Count(); f++)
        if (Geom::AabbTreeOverlap(boxFaces.polys[f].bounds, item.bounds))
            faces |= 1 << f;
    scratch.key.Add(faces);
    bool overlap = !keepAll && Geom::AabbTreeOverlap(item.bounds, selectionBox);
    BspWorld& bsp = scratch.bsp;
    // A kept tree was built of cutters, so the item has some.
    if (const Array<BspNode>* tree = scratch.FindTree()) {
        bsp.nodes.Assign(*tree);
    } else {
        Array<Geom::Polygon>& cutters = scratch.cutters;
        cutters.Resize(0);
        for (int32_t c : scratch.found)
            if (uint32_t(c) < uint32_t(brush.polys.Count()) && brush.polys[c].verts.Count() > 0)
                AddCutterOutlines(brush.polys[c], cutters);
        for (int32_t f = 0; f < boxFaces.polys.Count(); f++)
            if (faces & (1 << f))
                AddCutterOutlines(boxFaces.polys[f], cutters);
        if (cutters.Count() == 0) {
            if (overlap || keepAll)
                out.Add(std::move(item));
            return;
        }
        if (cutters.Count() == 1) {
            bsp.BuildSingle(cutters[0]);
        } else {
            Array<Geom::Vec3> noHints;
            bsp.Build(cutters, noHints);
        }
        scratch.KeepTree();
    }
    Array<EdPoly> pieces;
    pieces.Add(std::move(item));
    bool cut = bsp.SplitPolys(pieces, grid, kCoplanar);
    if (overlap || cut || keepAll)
        for (EdPoly& piece : pieces)
            out.Add(std::move(piece));
}

void EdMap::FragmentPolys(BspWorld& bsp, const Geom::Box3& selectionBox, EdBrush& brush, Geom::PointGrid* grid,
                          const Array<int32_t>& sources, const CsgPolyFinder& cutterFinder,
                          Array<EdPoly>& out, bool keepAll, const Geom::Box3* extraBox)
{
    out.Resize(0);
    out.Reserve(sources.Count() * 8);
    EdBrush boxFaces;
    if (extraBox) {
        Geom::Vec3 centre = (extraBox->minv + extraBox->maxv) * 0.5f;
        AddBoxPolys(boxFaces, extraBox->maxv - centre, centre, String(), 0);
        for (EdPoly& face : boxFaces.polys)
            face.bounds.InflateOrKeep(kCoplanar);
    }
    Array<EdPoly> items;
    items.Reserve(sources.Count());
    for (int32_t i : sources)
        if (uint32_t(i) < uint32_t(brush.polys.Count()) && brush.polys[i].verts.Count() > 0)
            AddPieces(brush.polys[i], i, items);

    // Each item needs only its own cutters and a BSP of them, so without a
    // weld grid (which every cut would write) a large run cuts its items on
    // the job system, a scratch BSP per batch, and joins the pieces in item
    // order: the same fragments in the same order as one by one.
    if (!grid && SpreadOverWorkers(items.Count())) {
        // A chunk of items at a time, so that the pieces waiting to be joined
        // take the memory of one chunk, not of the run.
        Array<Array<EdPoly>> piecesOf;
        piecesOf.Resize(std::min(items.Count(), kItemsPerChunk));
        for (int32_t first = 0; first < items.Count(); first += kItemsPerChunk) {
            const int32_t count = std::min(items.Count() - first, kItemsPerChunk);
            auto cutBatch = [&](int32_t begin, int32_t end, int32_t) {
                BspWorld world;
                CutScratch scratch(world);
                for (int32_t k = begin; k < end; k++)
                    CutItem(items[first + k], scratch, selectionBox, brush, nullptr, cutterFinder, boxFaces, keepAll,
                            piecesOf[k]);
            };
            ParallelFor::RunRange(ParallelFor::RangeBody::FromLambda(cutBatch), count, kItemsPerBatch);
            for (int32_t k = 0; k < count; k++) {
                for (EdPoly& piece : piecesOf[k])
                    out.Add(std::move(piece));
                piecesOf[k].Resize(0);
            }
        }
        return;
    }
    CutScratch scratch(bsp);
    for (EdPoly& item : items)
        CutItem(item, scratch, selectionBox, brush, grid, cutterFinder, boxFaces, keepAll, out);
}
