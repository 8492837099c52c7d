// Geometry repair of the map: welding near vertices, dropping collinear
// ones and inserting T-junction vertices per brush, merging coplanar
// neighbours, clearing back-to-back duplicates and deleting selected polys.
// Every change is an undo action; polys merged away or cleared keep their
// slot with no vertices until the outermost group closes and purges them.
#include "Core/Diag/Log.h"
#include "Core/Threads/JobSystem.h"
#include "Core/Threads/ParallelFor.h"
#include "Geom/BoxTree.h"
#include "Geom/PointGrid.h"
#include "editor/map/EdMap.h"
#include "editor/map/EdUndoActions.h"
#include "editor/map/MapActors.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Points closer than this are one point; points within the collinear
// tolerance of the line through their neighbours lie on it.
static constexpr float kWeldRadius = 1.0f / 2304.0f;
static constexpr float kCollinearTolerance = 1.0f / 1152.0f;
// Neighbour searches grow each poly's box by this much on every side.
static constexpr float kNeighbourMargin = 0.1f;
// The T-junction repair and the merge look up this many polys at a time,
// in batches of kNeighbourBatch per job.
static constexpr int32_t kNeighbourBlock = 4096;
static constexpr int32_t kNeighbourBatch = 128;

static Geom::Box3 Grown(const Geom::Box3& box, float margin)
{
    Geom::Box3 grown = box;
    grown.Inflate(margin);
    return grown;
}

void EdMap::SortForRemoval(Array<PolyKey>& pairs)
{
    std::sort(pairs.Data(), pairs.Data() + pairs.Count(), [](const PolyKey& a, const PolyKey& b) {
        return a.first != b.first ? a.first < b.first : a.second > b.second;
    });
}

static void CopyKeys(const HashSet<PolyKey>& set, Array<PolyKey>& out)
{
    out.Clear();
    for (int32_t i = 0; i < set.Count(); i++)
        out.Add(set.KeyAt(i));
}

void EdMap::CleanupGeometry()
{
    FlushPendingEdits();
    int64_t before = CountVertices();
    BeginUndoGroup(String::StringFromCStr("Cleanup geometry"));
    for (int32_t b = 0; b < brushes.Count(); b++)
        WeldBrushVertices(b);
    for (int32_t b = 0; b < brushes.Count(); b++)
        FixBrushTVertices(b);
    EndUndoGroup();
    Log::Printf("%d T-verts added\n", int(CountVertices() - before));
}

// Every field of the two polys is the same, bit for bit.
static bool SameBits(const EdPoly& a, const EdPoly& b)
{
    auto same = [](const auto& x, const auto& y) { return std::memcmp(&x, &y, sizeof x) == 0; };
    auto sameVerts = [&](const auto& x, const auto& y) {
        if (x.Count() != y.Count())
            return false;
        for (int32_t i = 0; i < x.Count(); i++) {
            const EdPolyVertex& v = x[i];
            const EdPolyVertex& w = y[i];
            if (!same(v.pos, w.pos) || v.weightA != w.weightA || v.flags != w.flags || !same(v.uv, w.uv) ||
                !same(v.lightmapUv, w.lightmapUv) || !same(v.lightmapUv2, w.lightmapUv2) ||
                !same(v.patchUv, w.patchUv) || !same(v.tangent, w.tangent) || !same(v.normal, w.normal) ||
                v.weightR != w.weightR || v.weightG != w.weightG || v.weightB != w.weightB)
                return false;
        }
        return true;
    };
    if (a.scratch != b.scratch || a.groupId != b.groupId || a.materialIndex != b.materialIndex ||
        a.lightmapIndex != b.lightmapIndex || a.linkBrush != b.linkBrush || a.linkPoly != b.linkPoly ||
        a.tag != b.tag || a.patchWidth != b.patchWidth || a.flags != b.flags || a.tessWidth != b.tessWidth ||
        a.chainId != b.chainId || !(a.item == b.item) || !same(a.plane, b.plane) || !same(a.bounds, b.bounds) ||
        !same(a.texOrigin, b.texOrigin) || !same(a.texU, b.texU) || !same(a.texV, b.texV))
        return false;
    if (!sameVerts(a.verts, b.verts) || !sameVerts(a.tessVerts, b.tessVerts) ||
        a.fragIndices.Count() != b.fragIndices.Count() || a.fragPlanes.Count() != b.fragPlanes.Count())
        return false;
    for (int32_t i = 0; i < a.fragIndices.Count(); i++)
        if (a.fragIndices[i] != b.fragIndices[i])
            return false;
    for (int32_t i = 0; i < a.fragPlanes.Count(); i++)
        if (!same(a.fragPlanes[i], b.fragPlanes[i]))
            return false;
    return true;
}

// Whether every poly of the brush is plain with finite positions: the
// precondition of the weld without a grid.
static bool AllPlainAndFinite(const EdBrush& brush)
{
    for (const EdPoly& poly : brush.polys) {
        if (poly.IsPatch())
            return false;
        for (const EdPolyVertex& v : poly.verts)
            if (!std::isfinite(v.pos.x) || !std::isfinite(v.pos.y) || !std::isfinite(v.pos.z))
                return false;
    }
    return true;
}

// Whether WeldBrushVerticesAgain of brush b would give back, field for
// field, the brush as it stood before the T-vertex step that made `changes`
// and left the brush as it is: each poly the step changed would drop just
// the vertices it gained, every other poly would keep all of its own. The
// step over that same brush makes it what it is now once more, so both can
// be spared. Looks at the polys as the weld does, and so empties the
// fragment caches the weld would empty.
static bool WeldWouldUndoRepair(EdMap& map, int32_t b, const EdMap::TVertexChanges& changes)
{
    if (!AllPlainAndFinite(map.Brush(b)))
        return false;
    EdPoly reduced;
    int32_t next = 0;
    for (int32_t p = 0; p < map.Brush(b).polys.Count(); p++) {
        EdPoly& poly = map.Poly(b, p);
        const bool repaired = next < changes.polys.Count() && changes.polys[next] == p;
        const bool removed = poly.RemoveCollinearVertices(reduced, kCollinearTolerance) > 0;
        if (!repaired) {
            if (removed)
                return false;
            continue;
        }
        if (removed)
            reduced.ClearVertexSelection();
        if (!SameBits(removed ? reduced : poly, changes.before[next]))
            return false;
        next++;
    }
    return next == changes.polys.Count();
}

void EdMap::CleanupCsgGeometry(bool welded, const TVertexChanges* lastRepair)
{
    // A pending edit of the brush may bring positions the last weld never saw.
    welded = welded && !HasPendingEdits();
    FlushPendingEdits();
    BeginUndoGroup(String::StringFromCStr("Cleanup CSG geometry"));
    if (!(welded && lastRepair && WeldWouldUndoRepair(*this, 1, *lastRepair))) {
        if (welded)
            WeldBrushVerticesAgain(1);
        else
            WeldBrushVertices(1);
        FixBrushTVertices(1);
    }
    EndUndoGroup();
}

// What a ModifyPolyAction run and dropped at once does to the poly; the
// slot receives `after`, which receives the poly as it was.
static void SwapIn(EdPoly& slot, EdPoly& after)
{
    after.ClearVertexSelection();
    EdPoly::Swap(slot, after);
}

void EdMap::ReplacePoly(int32_t b, int32_t p, EdPoly& after)
{
    if (openGroup) {
        Add(new ModifyPolyAction(b, p, Poly(b, p), after));
        return;
    }
    // Without an open group the action would run and be dropped at once:
    // the same change made in place spares its two copies of the poly,
    // which the CSG world build's brush loop and repeated passes make by
    // the million.
    SwapIn(Poly(b, p), after);
    Brush(b).MarkBoundsDirty();
}

void EdMap::ClearPoly(int32_t b, int32_t p)
{
    if (openGroup) {
        EdPoly emptied(Poly(b, p));
        emptied.Clear();
        Add(new ModifyPolyAction(b, p, Poly(b, p), emptied));
        return;
    }
    Poly(b, p).Clear();
    Brush(b).MarkBoundsDirty();
}

void EdMap::WeldBrushVertices(int32_t b)
{
    if (uint32_t(b) >= uint32_t(brushes.Count()))
        return;
    // One grid per brush: each recorded change applies at once, so later
    // polys snap onto the positions earlier ones entered.
    Geom::PointGrid grid(1.0f, kWeldRadius);
    for (int32_t p = 0; p < Brush(b).polys.Count(); p++) {
        EdPoly& poly = Poly(b, p);
        EdPoly welded;
        bool changed = poly.WeldVertices(grid, welded) > 0;
        EdPoly& source = changed ? welded : poly;
        EdPoly reduced;
        if (source.RemoveCollinearVertices(reduced, kCollinearTolerance) > 0) {
            EdPoly::Swap(welded, reduced);
            changed = true;
        }
        if (changed)
            ReplacePoly(b, p, welded);
    }
}

// After a weld every position of the brush is a point the grid stored, and
// stored points lie farther apart than the weld radius; inserting another
// poly's vertex, merging and dropping vertices keep that. A fresh grid then
// snaps no finite position of a plain poly to another point: the weld leaves
// every poly as it is and only the collinear vertices go. A patch (whose
// tessellation the weld rebuilds) or a position that is not finite (which
// the weld counts as moved) takes the full weld.
void EdMap::WeldBrushVerticesAgain(int32_t b)
{
    if (uint32_t(b) >= uint32_t(brushes.Count()))
        return;
    if (!AllPlainAndFinite(Brush(b))) {
        WeldBrushVertices(b);
        return;
    }
    const int32_t count = Brush(b).polys.Count();
    if (openGroup || count < kNeighbourBatch * 2 || GetJobSystem()->GetNumWorkers() <= 1) {
        EdPoly reduced;
        for (int32_t p = 0; p < count; p++)
            if (Poly(b, p).RemoveCollinearVertices(reduced, kCollinearTolerance) > 0)
                ReplacePoly(b, p, reduced);
        return;
    }
    // Each poly's result depends on that poly alone, and without an open
    // group nothing is recorded in order, so the polys are done on the
    // workers, each replaced in place as ReplacePoly would.
    Array<uint8_t> changed;
    changed.ResizeFill((count + kNeighbourBatch - 1) / kNeighbourBatch, 0);
    auto reduce = [&](int32_t begin, int32_t end, int32_t) {
        EdPoly reduced;
        for (int32_t p = begin; p < end; p++) {
            if (Poly(b, p).RemoveCollinearVertices(reduced, kCollinearTolerance) > 0) {
                SwapIn(Poly(b, p), reduced);
                changed[begin / kNeighbourBatch] = 1;
            }
        }
    };
    ParallelFor::RunRange(ParallelFor::RangeBody::FromLambda(reduce), count, kNeighbourBatch);
    for (uint8_t batch : changed)
        if (batch) {
            Brush(b).MarkBoundsDirty();
            break;
        }
}

// The T-junction repair of poly p of brush b against the neighbours found
// for it, recorded as one change of the poly.
static void FixPolyTVertices(EdMap& map, int32_t b, int32_t p, const Array<int32_t>& found,
                             EdMap::TVertexChanges* changes)
{
    const EdPoly& poly = map.Poly(b, p);
    if (poly.verts.Count() == 0)
        return;
    // Most polys gain nothing: the result is copied only once a
    // neighbour's vertex goes in. The reach of the current result changes
    // only with an insertion.
    EdPoly result, fixed;
    bool inserted = false;
    EdPoly::EdgeReach reach = poly.EdgeReachFor(kWeldRadius);
    for (int32_t n : found) {
        if (n == p)
            continue;
        const EdPoly& current = inserted ? result : poly;
        if (current.FixTJunctions(fixed, map.Poly(b, n), kWeldRadius, reach) > 0) {
            EdPoly::Swap(result, fixed);
            inserted = true;
            reach = result.EdgeReachFor(kWeldRadius);
        }
    }
    if (!inserted)
        return;
    if (!changes) {
        map.ReplacePoly(b, p, result);
        return;
    }
    changes->polys.Add(p);
    changes->before.Add(EdPoly());
    if (map.IsGroupOpen()) {
        changes->before.Last().Assign(poly);
        map.ReplacePoly(b, p, result);
        return;
    }
    // Without an open group the poly itself comes back out of the replace.
    map.ReplacePoly(b, p, result);
    EdPoly::Swap(changes->before.Last(), result);
}

void EdMap::FixBrushTVertices(int32_t b, TVertexChanges* changes)
{
    if (changes) {
        changes->polys.Resize(0);
        changes->before.Resize(0);
    }
    if (uint32_t(b) >= uint32_t(brushes.Count()))
        return;
    Geom::AabbTree<int32_t> tree;
    const Array<EdPoly>& polys = Brush(b).polys;
    for (int32_t p = 0; p < polys.Count(); p++)
        if (polys[p].verts.Count() > 0)
            tree.AddItem(polys[p].bounds, p);
    tree.Build(2);
    // A poly changes only at its own step, so its neighbours can be looked
    // up before the steps run: a block of polys at a time, on the workers
    // when there are any; the repairs then run in order, reading the
    // neighbours fixed before them. Without an open group a repair writes
    // its own poly and nothing else, so the workers look up the next block
    // while the calling thread repairs this one.
    Array<Array<int32_t>> foundOf[2];
    foundOf[0].Resize(kNeighbourBlock);
    foundOf[1].Resize(kNeighbourBlock);
    const int32_t count = polys.Count();
    const bool spread = GetJobSystem()->GetNumWorkers() > 1;
    auto lookUp = [&](int32_t first, Array<Array<int32_t>>& found, int32_t begin, int32_t end) {
        for (int32_t k = begin; k < end; k++) {
            const EdPoly& poly = Poly(b, first + k);
            if (poly.verts.Count() > 0)
                tree.QueryBox(Grown(poly.bounds, kNeighbourMargin), found[k]);
        }
    };
    auto lookUpNow = [&](int32_t first, Array<Array<int32_t>>& found) {
        const int32_t blockCount = std::min(count - first, kNeighbourBlock);
        auto body = [&](int32_t begin, int32_t end, int32_t) { lookUp(first, found, begin, end); };
        if (blockCount >= kNeighbourBatch * 2 && spread)
            ParallelFor::RunRange(ParallelFor::RangeBody::FromLambda(body), blockCount, kNeighbourBatch);
        else
            body(0, blockCount, 0);
    };
    if (count > 0)
        lookUpNow(0, foundOf[0]);
    for (int32_t first = 0, slot = 0; first < count; first += kNeighbourBlock, slot ^= 1) {
        const int32_t next = first + kNeighbourBlock;
        Array<Array<int32_t>>& nextFound = foundOf[slot ^ 1];
        auto lookUpNext = [&](int32_t begin, int32_t end, int32_t) { lookUp(next, nextFound, begin, end); };
        const ParallelFor::RangeBody nextBody = ParallelFor::RangeBody::FromLambda(lookUpNext);
        Job* ahead = nullptr;
        if (next < count && spread && !openGroup) {
            ahead = ParallelFor::CreateRange(nextBody, std::min(count - next, kNeighbourBlock), kNeighbourBatch);
            if (ahead)
                GetJobSystem()->Add(ahead, JobWorkerOnly);
        }
        const int32_t blockCount = std::min(count - first, kNeighbourBlock);
        for (int32_t k = 0; k < blockCount; k++)
            FixPolyTVertices(*this, b, first + k, foundOf[slot][k], changes);
        if (ahead) {
            ParallelFor::Wait(ahead, GetJobSystem());
            ahead->Release();
        } else if (next < count && !(spread && !openGroup)) {
            lookUpNow(next, nextFound);
        }
    }
}


void EdMap::DeleteSelectedPolys()
{
    FlushPendingEdits();
    BeginUndoGroup(String::StringFromCStr("Delete selected polys"));
    Array<PolyKey> pairs;
    CopyKeys(selection, pairs);
    SortForRemoval(pairs);
    for (const PolyKey& key : pairs)
        if (IsValidPoly(key.first, key.second))
            Add(new RemovePolyAction(key.first, key.second));
    Array<Core::Object*> emptied;
    for (const PolyKey& key : pairs) {
        EdBrush& brush = Brush(key.first);
        Core::Object* actor = brush.actor.Get();
        if (brush.polys.Count() == 0 && MapActors::IsBrushActor(actor))
            emptied.AddUnique(actor);
    }
    for (int32_t i = emptied.Count() - 1; i >= 0; i--)
        Add(new RemoveActorAction(emptied[i]));
    RefreshSelection();
    EndUndoGroup();
    UpdateSelectionBounds();
    if (emptied.Count() > 0)
        Log::Printf("%d empty brushes deleted\n", int(emptied.Count()));
}

void EdMap::Merge()
{
    FlushPendingEdits();
    BeginUndoGroup(String::StringFromCStr("Merge"));
    int32_t merged = MergePolys(nullptr, false);
    EndUndoGroup();
    if (merged > 0)
        Log::Printf("%d polys merged\n", int(merged));
}

// The merge passes over pairs (in the order they are looked at) with the
// tree over their polys; slotOf gives a key's index in pairs, or -1.
//
// A pass looks at a key again only when it, or a neighbour found at its
// last look, changed since: the tree is fixed for the call, so the same
// bounds find the same neighbours, and TryMerge of two unchanged polys gives
// the same answer, so such a look would merge nothing. Skipping it leaves
// every merge and its order as they were; later passes then cost the changed
// neighbourhoods only. Stamps count looks and changes.
//
// The looks of a block of slots are made ahead, on the workers when there
// are any, against the polys as they stand when the block starts: the
// neighbours found and the first one TryMerge accepts. At its turn a look
// takes the neighbours found ahead while its poly is unchanged since, and
// skips the merge tests ahead of the first accepted one while its
// neighbours are unchanged too; those tests would fail again. Few merges
// happen, so most looks run no test of their own.
template <typename SlotOf>
static int32_t MergeInOrder(EdMap& map, const Array<PolyKey>& pairs, const Geom::AabbTree<PolyKey>& tree,
                            const SlotOf& slotOf, bool sameLightmap)
{
    Array<int64_t> lookedAt, changedAt;
    lookedAt.ResizeFill(pairs.Count(), -1);
    changedAt.ResizeFill(pairs.Count(), 0);
    // Each look appends the slots of its neighbours to one pool; a slot
    // keeps where its last look's list starts and how long it is.
    Array<int32_t> neighbourPool, neighbourStart, neighbourCount;
    neighbourStart.ResizeFill(pairs.Count(), 0);
    neighbourCount.ResizeFill(pairs.Count(), 0);
    int64_t clock = 0;
    auto unchangedSince = [&](int32_t slot, int64_t since, const int32_t* neighbours, int32_t count) {
        if (changedAt[slot] > since)
            return false;
        for (int32_t k = 0; k < count; k++)
            if (neighbours[k] >= 0 && changedAt[neighbours[k]] > since)
                return false;
        return true;
    };
    auto needsLook = [&](int32_t slot) {
        const PolyKey& key = pairs[slot];
        if (!map.IsValidPoly(key.first, key.second) || map.Poly(key.first, key.second).verts.Count() == 0)
            return false;
        return lookedAt[slot] < 0 || !unchangedSince(slot, lookedAt[slot], neighbourPool.Data() + neighbourStart[slot],
                                                     neighbourCount[slot]);
    };

    const int32_t blockSize = std::min(pairs.Count(), kNeighbourBlock);
    Array<Array<PolyKey>> foundOf;
    Array<Array<int32_t>> slotsOf;
    Array<int32_t> firstMergeOf;
    Array<uint8_t> looked;
    foundOf.Resize(blockSize);
    slotsOf.Resize(blockSize);
    firstMergeOf.ResizeFill(blockSize, 0);
    looked.ResizeFill(blockSize, 0);
    const bool spread = GetJobSystem()->GetNumWorkers() > 1;

    int32_t merges = 0;
    Array<PolyKey> liveFound;
    Array<int32_t> liveSlots;
    for (bool again = true; again;) {
        again = false;
        int64_t blockClock = clock;
        int32_t blockFirst = 0;
        for (int32_t slot = 0; slot < pairs.Count(); slot++) {
            if (slot % kNeighbourBlock == 0) {
                blockFirst = slot;
                blockClock = clock;
                const int32_t blockCount = std::min(pairs.Count() - slot, kNeighbourBlock);
                auto ahead = [&](int32_t begin, int32_t end, int32_t) {
                    EdPoly scratch;
                    for (int32_t k = begin; k < end; k++) {
                        const int32_t s = blockFirst + k;
                        looked[k] = uint8_t(needsLook(s));
                        if (!looked[k])
                            continue;
                        const PolyKey& key = pairs[s];
                        const EdPoly& current = map.Poly(key.first, key.second);
                        tree.QueryBox(current.bounds, foundOf[k]);
                        slotsOf[k].Resize(0);
                        int32_t first = foundOf[k].Count();
                        for (int32_t f = 0; f < foundOf[k].Count(); f++) {
                            const PolyKey& other = foundOf[k][f];
                            slotsOf[k].Add(slotOf(other));
                            if (first < foundOf[k].Count() || other.first != key.first)
                                continue;
                            const EdPoly& neighbour = map.Poly(other.first, other.second);
                            if (neighbour.verts.Count() > 0 && current.TryMerge(scratch, neighbour, sameLightmap))
                                first = f;
                        }
                        firstMergeOf[k] = first;
                    }
                };
                if (spread && blockCount >= kNeighbourBatch * 2)
                    ParallelFor::RunRange(ParallelFor::RangeBody::FromLambda(ahead), blockCount, kNeighbourBatch);
                else
                    ahead(0, blockCount, 0);
            }
            if (!needsLook(slot))
                continue;
            const PolyKey& key = pairs[slot];
            lookedAt[slot] = ++clock;
            const int32_t k = slot - blockFirst;
            const bool foundAhead = looked[k] && changedAt[slot] <= blockClock;
            if (!foundAhead) {
                tree.QueryBox(map.Poly(key.first, key.second).bounds, liveFound);
                liveSlots.Resize(0);
                for (const PolyKey& other : liveFound)
                    liveSlots.Add(slotOf(other));
            }
            const Array<PolyKey>& found = foundAhead ? foundOf[k] : liveFound;
            const Array<int32_t>& slots = foundAhead ? slotsOf[k] : liveSlots;
            const int32_t near = neighbourPool.Count();
            neighbourStart[slot] = near;
            neighbourCount[slot] = found.Count();
            for (int32_t n : slots)
                neighbourPool.Add(n);
            int32_t start = 0;
            if (foundAhead && unchangedSince(slot, blockClock, slots.Data(), slots.Count()))
                start = firstMergeOf[k];
            for (int32_t f = start; f < found.Count(); f++) {
                const PolyKey& other = found[f];
                if (other.first != key.first)
                    continue;
                const EdPoly& current = map.Poly(key.first, key.second);
                const EdPoly& neighbour = map.Poly(other.first, other.second);
                if (neighbour.verts.Count() == 0)
                    continue;
                EdPoly merged;
                if (!current.TryMerge(merged, neighbour, sameLightmap))
                    continue;
                merges++;
                again = true;
                map.ReplacePoly(key.first, key.second, merged);
                map.ClearPoly(other.first, other.second);
                changedAt[slot] = ++clock;
                if (neighbourPool[near + f] >= 0)
                    changedAt[neighbourPool[near + f]] = ++clock;
            }
        }
    }
    return merges;
}

int32_t EdMap::MergePolys(HashSet<PolyKey>* set, bool sameLightmap)
{
    HashSet<PolyKey>& work = set ? *set : selection;
    Array<PolyKey> pairs;
    CopyKeys(work, pairs);
    Geom::AabbTree<PolyKey> tree;
    for (const PolyKey& key : pairs)
        if (IsValidPoly(key.first, key.second) && Poly(key.first, key.second).verts.Count() > 0)
            tree.AddItem(Poly(key.first, key.second).bounds, key);
    tree.Build(2);
    SortForRemoval(pairs);
    HashMap<PolyKey, int32_t> slots;
    for (int32_t i = 0; i < pairs.Count(); i++)
        slots.ValueAt(slots.FindOrAdd(pairs[i])) = i;
    auto slotOf = [&](const PolyKey& key) {
        int32_t at = slots.Find(key);
        return at >= 0 ? slots.ValueAt(at) : -1;
    };
    int32_t merges = MergeInOrder(*this, pairs, tree, slotOf, sameLightmap);

    HashSet<PolyKey> survivors;
    for (const PolyKey& key : pairs)
        if (IsValidPoly(key.first, key.second) && Poly(key.first, key.second).verts.Count() > 0)
            survivors.Insert(key);
    if (!set) {
        ClearPolySelection();
        selection = survivors;
        UpdateSelectionBounds();
    } else {
        *set = survivors;
    }
    return merges;
}

int32_t EdMap::MergeBrushPolys(int32_t b, bool sameLightmap)
{
    if (uint32_t(b) >= uint32_t(brushes.Count()))
        return 0;
    // The pairs and the tree of MergePolys over the set of the brush's
    // polys with vertices: the tree takes them in index order, the looks
    // run from the last to the first.
    const Array<EdPoly>& polys = Brush(b).polys;
    Array<PolyKey> pairs;
    Geom::AabbTree<PolyKey> tree;
    Array<int32_t> slots;
    slots.ResizeFill(polys.Count(), -1);
    for (int32_t p = 0; p < polys.Count(); p++) {
        if (polys[p].verts.Count() == 0)
            continue;
        tree.AddItem(polys[p].bounds, PolyKey{ b, p });
        pairs.Add(PolyKey{ b, p });
    }
    tree.Build(2);
    std::reverse(pairs.Data(), pairs.Data() + pairs.Count());
    for (int32_t i = 0; i < pairs.Count(); i++)
        slots[pairs[i].second] = i;
    auto slotOf = [&](const PolyKey& key) { return key.first == b ? slots[key.second] : -1; };
    return MergeInOrder(*this, pairs, tree, slotOf, sameLightmap);
}

// The positions of a poly sorted by x, then y, then z.
static void SortedPositions(const EdPoly& poly, Array<Geom::Vec3>& out)
{
    out.Clear();
    for (const EdPolyVertex& v : poly.verts)
        out.Add(v.pos);
    std::sort(out.Data(), out.Data() + out.Count(), [](const Geom::Vec3& a, const Geom::Vec3& b) {
        if (a.x != b.x)
            return a.x < b.x;
        if (a.y != b.y)
            return a.y < b.y;
        return a.z < b.z;
    });
}

static bool SamePositions(const Array<Geom::Vec3>& a, const Array<Geom::Vec3>& b)
{
    for (int32_t i = 0; i < a.Count(); i++)
        if (!(a[i].x == b[i].x && a[i].y == b[i].y && a[i].z == b[i].z))
            return false;
    return true;
}

void EdMap::ClearOppositeDuplicates()
{
    Array<PolyKey> pairs;
    CopyKeys(selection, pairs);
    Geom::AabbTree<PolyKey> tree;
    for (const PolyKey& key : pairs)
        if (IsValidPoly(key.first, key.second))
            tree.AddItem(Poly(key.first, key.second).bounds, key);
    tree.Build(2);
    int32_t cleared = 0;
    Array<PolyKey> found;
    Array<Geom::Vec3> sortedA, sortedB;
    for (const PolyKey& a : pairs) {
        if (!IsValidPoly(a.first, a.second) || Poly(a.first, a.second).IsPatch())
            continue;
        tree.QueryBox(Poly(a.first, a.second).bounds, found);
        for (const PolyKey& b : found) {
            const EdPoly& polyA = Poly(a.first, a.second);
            const EdPoly& polyB = Poly(b.first, b.second);
            if (b == a || polyB.IsPatch() || polyA.verts.Count() == 0 || polyB.verts.Count() != polyA.verts.Count() ||
                !(Dot(polyA.plane.n, polyB.plane.n) < 0.0f))
                continue;
            SortedPositions(polyA, sortedA);
            SortedPositions(polyB, sortedB);
            if (!SamePositions(sortedA, sortedB))
                continue;
            EdPoly emptyA(polyA), emptyB(polyB);
            emptyA.Clear();
            emptyA.plane = { { 0, 0, 0 }, 0 };
            emptyB.Clear();
            emptyB.plane = { { 0, 0, 0 }, 0 };
            Add(new ModifyPolyAction(a.first, a.second, polyA, emptyA));
            Add(new ModifyPolyAction(b.first, b.second, Poly(b.first, b.second), emptyB));
            cleared++;
        }
    }
    if (cleared > 0)
        Log::Printf("%d opposide dup polys cleared\n", int(cleared));
}
