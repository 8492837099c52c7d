#include "engineexport/csg/CsgPolyIndex.h"

#include "editor/map/EdBrush.h"

#include <algorithm>
#include <cmath>

// The box a member is entered with: its bounds grown by the on-plane
// tolerance, as the other side's tree of a single run takes it.
static constexpr float kOnPlane = 1.0f / 1152.0f;
// Members listed before they go into a level: a query scans the list, so it
// stays short; each flush merges it with the full levels below the first
// empty one.
static constexpr int32_t kListLimit = 16;
static constexpr int32_t kLevelBranching = 8;

static Geom::Box3 EntryBox(const EdPoly& poly)
{
    Geom::Box3 box = poly.bounds;
    box.InflateOrKeep(kOnPlane);
    return box;
}

static bool SameBox(const Geom::Box3& a, const Geom::Box3& b)
{
    return a.minv == b.minv && a.maxv == b.maxv;
}

void CsgPolyIndex::Restart()
{
    levels.Clear();
    listed.Clear();
    slot.Clear();
    boxes.Clear();
    status.Clear();
    queued.Clear();
    written.Clear();
    seen = 0;
    plainCount = 0;
    structuralCount = 0;
    memberCount = 0;
}

void CsgPolyIndex::Grow(int32_t count)
{
    if (slot.Count() >= count)
        return;
    int32_t from = slot.Count();
    slot.Resize(count);
    boxes.Resize(count);
    status.Resize(count);
    for (int32_t i = from; i < count; i++) {
        slot[i] = kNone;
        status[i] = 0;
    }
}

void CsgPolyIndex::SetStatus(const EdBrush& brush, int32_t index)
{
    uint8_t& s = status[index];
    plainCount -= (s & kPlain) ? 1 : 0;
    structuralCount -= (s & kStructural) ? 1 : 0;
    s &= uint8_t(~(kPlain | kStructural));
    const EdPoly& poly = brush.polys[index];
    if (poly.IsPatch() || poly.verts.Count() == 0)
        return;
    s |= kPlain;
    plainCount++;
    if (poly.flags & EdPoly::Structural) {
        s |= kStructural;
        structuralCount++;
    }
}

void CsgPolyIndex::Queue(int32_t index)
{
    if (status[index] & kQueued)
        return;
    status[index] |= kQueued;
    queued.Add(index);
}

void CsgPolyIndex::Refresh(const EdBrush& brush)
{
    const int32_t count = brush.polys.Count();
    if (count < seen)
        Restart();
    Grow(count);
    for (int32_t i = seen; i < count; i++) {
        SetStatus(brush, i);
        Queue(i);
    }
    for (int32_t i : written) {
        if (i < seen && i < count) {
            SetStatus(brush, i);
            Queue(i);
        }
    }
    written.Clear();
    seen = count;
}

void CsgPolyIndex::NoteWritten(int32_t index)
{
    if (index >= 0)
        written.Add(index);
}

void CsgPolyIndex::Enter(int32_t index, const Geom::Box3& box)
{
    if (slot[index] == kListed) {
        boxes[index] = box;
        return;
    }
    if (slot[index] == kNone)
        memberCount++;
    slot[index] = kListed;
    boxes[index] = box;
    listed.Add(index);
}

void CsgPolyIndex::Leave(int32_t index)
{
    if (slot[index] == kListed) {
        for (int32_t i = 0; i < listed.Count(); i++)
            if (listed[i] == index) {
                listed.RemoveSwap(i);
                break;
            }
    }
    slot[index] = kNone;
    memberCount--;
}

void CsgPolyIndex::Admit(const EdBrush& brush, const Array<int32_t>& selected, bool carve)
{
    constexpr uint8_t kSelected = 8;
    for (int32_t i : selected) {
        status[i] |= kSelected;
        Queue(i);
    }
    auto look = [&](int32_t i) {
        uint8_t s = status[i];
        bool member = slot[i] != kNone;
        bool other = (s & kPlain) && !(s & kSelected) && ((s & kStructural) || carve);
        bool keep = (member && brush.polys[i].verts.Count() > 0) || other;
        if (!keep) {
            if (member)
                Leave(i);
            return;
        }
        Geom::Box3 box = EntryBox(brush.polys[i]);
        if (!member || !SameBox(box, boxes[i])) {
            if (member && slot[i] >= 0)
                Leave(i);
            Enter(i, box);
        }
    };
    if (carve) {
        for (int32_t i = 0; i < brush.polys.Count(); i++)
            look(i);
    } else {
        for (int32_t i : queued)
            look(i);
    }
    for (int32_t i : queued)
        status[i] &= uint8_t(~kQueued);
    queued.Clear();
    // The selection is plain polygons of the next run's other side.
    for (int32_t i : selected) {
        status[i] &= uint8_t(~kSelected);
        Queue(i);
    }
    if (listed.Count() > kListLimit)
        Flush();
}

// Merges the list with the full levels from the bottom up into the first
// empty level: level k then holds about kListLimit * 2^k entries.
void CsgPolyIndex::Flush()
{
    Array<int32_t> carry;
    for (int32_t i : listed)
        carry.Add(i);
    listed.Clear();
    int32_t k = 0;
    for (; k < levels.Count() && levels[k].entries > 0; k++) {
        for (int32_t i : levels[k].tree.items)
            if (slot[i] == k)
                carry.Add(i);
        levels[k] = Level();
    }
    if (k == levels.Count())
        levels.Add(Level());
    Level& level = levels[k];
    for (int32_t i : carry) {
        level.tree.AddItem(boxes[i], i);
        slot[i] = k;
    }
    level.entries = carry.Count();
    level.tree.Build(kLevelBranching);
}

template<class Test>
void CsgPolyIndex::Find(Test touches, Array<int32_t>& found) const
{
    found.Resize(0);
    // Queries run on several threads at once (the inside tests of a large
    // run); each thread keeps its own scratch list across queries.
    thread_local Array<int32_t> part;
    for (int32_t k = 0; k < levels.Count(); k++) {
        if (levels[k].entries == 0)
            continue;
        levels[k].tree.QueryVolume(part, [](const Geom::Box3&) { return false; }, touches);
        for (int32_t i : part)
            if (slot[i] == k)
                found.Add(i);
    }
    for (int32_t i : listed)
        if (touches(boxes[i]))
            found.Add(i);
    std::sort(found.begin(), found.end());
}

void CsgPolyIndex::FindInBox(const Geom::Box3& box, Array<int32_t>& found) const
{
    Find([&](const Geom::Box3& b) { return Geom::AabbTreeOverlap(b, box); }, found);
}

namespace {

// The slab test of a ray along coordinate axis Axis (its other two direction
// components zero): Geom::RaySlabProbe::Slabs with the branches it takes for
// such a ray laid out ahead. The parallel axes only bound the origin, and
// the nearest and farthest distances come from Axis alone, by the same
// operations on the same values, so every answer is the same.
template<int Axis>
struct AxisSlabs {
    const Geom::RaySlabProbe probe;

    bool Slabs(const Geom::Vec3& lo, const Geom::Vec3& hi, float& nearT, float& farT) const
    {
        constexpr int u = (Axis + 1) % 3, v = (Axis + 2) % 3;
        if (probe.origin[u] < lo[u] || probe.origin[u] > hi[u] || probe.origin[v] < lo[v] ||
            probe.origin[v] > hi[v])
            return false;
        const float o = probe.origin[Axis];
        const float t1 = (lo[Axis] - o) * probe.reciprocal[Axis];
        const float t2 = (hi[Axis] - o) * probe.reciprocal[Axis];
        const float entry = t1 < t2 ? t1 : t2;
        const float exit = t1 < t2 ? t2 : t1;
        nearT = entry > -INFINITY ? entry : -INFINITY;
        farT = exit < INFINITY ? exit : INFINITY;
        if (!(nearT > 0.0f))
            nearT = 0.0f;
        return true;
    }
};

// CsgRayEntersBox by the given slab test, with the ray's
// reciprocals taken once: the same operations in the same order on the same
// values, so the same answers for every box.
template<class Slabs>
bool RayEnters(const Slabs& slabs, const Geom::Box3& box, float grow, float length)
{
    float nearT, farT;
    // An empty box is kept as it is, as InflateOrKeep keeps it.
    if (box.IsEmpty())
        return slabs.Slabs(box.minv, box.maxv, nearT, farT) && nearT < farT && length > nearT;
    const Geom::Vec3 lo = { box.minv.x - grow, box.minv.y - grow, box.minv.z - grow };
    const Geom::Vec3 hi = { box.maxv.x + grow, box.maxv.y + grow, box.maxv.z + grow };
    return slabs.Slabs(lo, hi, nearT, farT) && nearT < farT && length > nearT;
}

} // namespace

void CsgPolyIndex::FindOnRay(const Geom::Ray3& ray, float grow, float length, Array<int32_t>& found) const
{
    const Geom::RaySlabProbe probe(ray);
    Find([&](const Geom::Box3& b) { return RayEnters(probe, b, grow, length); }, found);
}

// The list and the small levels hold the polygons the latest runs wrote,
// those nearest the next run's points, so they are walked first: their hits
// bound the walk through the large levels.
template<class Slabs>
void CsgPolyIndex::Walk(const Slabs& slabs, float grow, float length, float nearGrow, CsgRayWalker& walker) const
{
    auto touches = [&](const Geom::Box3& b) { return RayEnters(slabs, b, grow, length); };
    auto reach = [&](const Geom::Box3& b) { return CsgRayReach(slabs, b, nearGrow); };
    float bound = INFINITY;
    for (int32_t i : listed)
        if (touches(boxes[i]) && !(reach(boxes[i]) > bound))
            bound = walker.Visit(i);
    for (int32_t k = 0; k < levels.Count(); k++) {
        if (levels[k].entries == 0)
            continue;
        bound = levels[k].tree.WalkRay(touches, reach, [&](int32_t i, float current) {
            return slot[i] == k ? walker.Visit(i) : current;
        }, bound);
    }
}

void CsgPolyIndex::WalkOnRay(const Geom::Ray3& ray, float grow, float length, float nearGrow,
                             CsgRayWalker& walker) const
{
    const Geom::RaySlabProbe probe(ray);
    const bool* parallel = probe.parallel;
    // The inside test casts along the axes first, and most of its casts are
    // those.
    if (!parallel[0] && parallel[1] && parallel[2])
        Walk(AxisSlabs<0>{ probe }, grow, length, nearGrow, walker);
    else if (parallel[0] && !parallel[1] && parallel[2])
        Walk(AxisSlabs<1>{ probe }, grow, length, nearGrow, walker);
    else if (parallel[0] && parallel[1] && !parallel[2])
        Walk(AxisSlabs<2>{ probe }, grow, length, nearGrow, walker);
    else
        Walk(probe, grow, length, nearGrow, walker);
}
