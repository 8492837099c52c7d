// Direct light: every light of the bake evaluated at every supersample of
// every covered texel, with shadows traced through the scene tree. The
// pre-raytracing pass writes the irradiance (plane 0), the light direction in
// tangent space (plane 2) and the texels of baked-dynamic lights; the
// raytracing pass adds the colour seen along that direction (plane 1). The
// shadows are the same for both, so pre-raytracing works that colour out
// too, once a span's direction is complete, and the raytracing pass only
// moves it into plane 1.
#include "engineexport/lightmap/LightmapBuilder.h"

#include "Core/Diag/Log.h"
#include "Core/Threads/ParallelFor.h"
#include "Core/Time/Timer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kGroupHasDynamicTexels = 0x10000000;
constexpr float kMinimumFalloff = 1e-5f;

Geom::Vec3 LightColour(const LightmapLight& light)
{
    return { light.colour[0], light.colour[1], light.colour[2] };
}

bool IsZero(const Geom::Vec3& v)
{
    return v.x == 0 && v.y == 0 && v.z == 0;
}

uint16_t QuantiseAngle(float value, float range)
{
    long q = std::lround(double(value) * 65536.0 / double(range));
    return uint16_t(std::clamp(q, 0L, 65535L));
}

void LockLight(LightmapLight& light)
{
    std::atomic_ref<int32_t> word(light.lock);
    while (word.exchange(1, std::memory_order_acquire) != 0)
        std::this_thread::yield();
}

void UnlockLight(LightmapLight& light)
{
    std::atomic_ref<int32_t>(light.lock).store(0, std::memory_order_release);
}

} // namespace

// One supersample on a triangle with its surface, where its shadow rays
// start (lifted off the surface by the ray offset) and its tangent frame
// (rows: tangent, bitangent, normal).
struct LightmapBuilder::DirectSample {
    int32_t triangle;
    SurfaceSample surface;
    Geom::Vec3 start;
    Geom::Vec3 frame[3];

    Geom::Vec3 ToTangent(const Geom::Vec3& v) const
    {
        return { Geom::Dot(v, frame[0]), Geom::Dot(v, frame[1]), Geom::Dot(v, frame[2]) };
    }
    Geom::Vec3 ToWorld(const Geom::Vec3& m) const { return frame[0] * m.x + frame[1] * m.y + frame[2] * m.z; }
};

// The supersamples on triangles of a task's row, texel after texel: texel x
// owns samples texelStart[x] up to texelStart[x + 1]. Returns the number of
// supersamples per texel, covered or not, which divides each texel's sums.
int32_t LightmapBuilder::ExpandTaskSamples(const GroupTask& task, Array<DirectSample>& samples,
                                           Array<int32_t>& texelStart)
{
    const LightmapGroup& group = *groups[task.group];
    const Geom::Vec2* offsets = SampleOffsets();
    samples.count = 0;
    texelStart.Resize(group.width + 1);
    int32_t run = task.firstRun;
    int32_t y = task.firstRow;
    int32_t total = 0;
    // Runs of one triangle follow each other: its corners are made once.
    int32_t cornersOf = -1;
    Geom::Vec3 corners[3];
    for (int32_t x = 0; x < group.width; x++) {
        texelStart[x] = samples.count;
        int32_t k = 0;
        while (k < group.sampleCount && run < group.runLengths.count) {
            int32_t triangle = group.runTriangles[run];
            int32_t length = group.runLengths[run++];
            for (int32_t i = 0; i < length; i++, k++) {
                if (triangle < 0 || k >= kSamplesPerTexel)
                    continue;
                DirectSample s;
                s.triangle = triangle;
                if (cornersOf != triangle) {
                    SurfaceCorners(triangle, corners);
                    cornersOf = triangle;
                }
                GetSurfacePoint(triangle, task.group,
                                group.TexelToSurface(float(x) + offsets[k].x, float(y) + offsets[k].y), s.surface,
                                corners);
                const Geom::Vec3& n = s.surface.normal;
                Geom::Vec3 t = { s.surface.tangent.x, s.surface.tangent.y, s.surface.tangent.z };
                float nn = n.LengthSquared();
                if (nn > 0)
                    t -= n * (Geom::Dot(n, t) / nn);
                t.Normalize();
                Geom::Vec3 b = Geom::Cross(n, t);
                if (s.surface.tangent.w < 0)
                    b = -b;
                s.start = s.surface.position + n * settings.rayOffset;
                s.frame[0] = t;
                s.frame[1] = b;
                s.frame[2] = n;
                samples.Add(s);
            }
        }
        total = k;
    }
    texelStart[group.width] = samples.count;
    return total;
}

// What a light does at one sample: where its shadow ray starts (lifted off
// the surface by the ray offset), the vector from there to the light, its
// direction and length (as Normalize gives them, made once for the range
// test, the shadow ray and the light direction), the falloff, whether the
// range and facing tests passed (the part that a baked-dynamic light's mean
// direction counts) and whether it reaches it.
struct LightmapBuilder::SampleReach {
    Geom::Vec3 start;
    Geom::Vec3 l;
    Geom::Vec3 unit;
    float length;
    float v;
    bool beforeShadow;
    bool reached;
};

// Range, facing and (unless it is left for later) falloff; true when only
// a shadow (or the falloff left out) can keep the light from the sample.
bool LightmapBuilder::LightBeforeShadow(const LightmapLight& light, const DirectSample& sample, SampleReach& out,
                                        bool falloff) const
{
    out.beforeShadow = false;
    out.reached = false;
    out.v = 0;
    const SurfaceSample& s = sample.surface;
    const Geom::Vec3& n = s.normal;
    out.start = sample.start;
    out.l = light.type == 1 ? -light.direction * light.radius : light.position - out.start;
    // Facing first, then the length, and the direction (as Normalize makes
    // it) only for a light in range and in front: nearly half of a span's
    // lights are behind a given sample. The length and direction of a
    // light that fails either test are never read.
    if (Geom::Dot(out.l, n) < 0)
        return false;
    out.unit = out.l;
    out.length = out.l.Length();
    if (light.type != 1 && out.length > light.radius)
        return false;
    if (out.length != 0.0f) {
        out.unit.x /= out.length;
        out.unit.y /= out.length;
        out.unit.z /= out.length;
    }
    out.beforeShadow = true;
    return !falloff || ReachesAfterFalloff(light, s, out);
}

// The falloff at the sample; false when it is too weak to count.
bool LightmapBuilder::ReachesAfterFalloff(const LightmapLight& light, const SurfaceSample& s, SampleReach& out) const
{
    out.v = light.Falloff(s.position, s.normal);
    return !(out.v < kMinimumFalloff);
}

namespace {

// Texels with fewer shadow rays than this trace them one by one: a bundle
// test costs about as much as a few rays.
constexpr int32_t kLeastBundle = 4;
// Shadow rays shown blocked together: a single ray gains nothing.
constexpr int32_t kLeastTogether = 2;

} // namespace

// The light at each of a texel's samples (count of them, out[i] for
// samples[i]). Sunlight enters only through sky portals seen from their
// front. The shadow rays towards a point or spot light are tested as one
// bundle when there are enough of them and the first is not blocked (a
// texel whose first ray is blocked is mostly in shadow, where the bundle
// would not be clear); rays the bundle does not clear are traced, each
// first trying the elements that last blocked rays towards the light
// (recent, kept by the caller per light).
void LightmapBuilder::ReachTexel(const LightmapLight& light, const DirectSample* samples, int32_t count,
                                 int32_t worker, SampleReach* out, Array<Geom::Vec3>& starts, RecentBlockers& recent)
{
    // Most samples of many-light levels are in the shadow of a point light:
    // its falloff is worked out only where the shadow ray is clear, which
    // reaches the same samples with the same values.
    bool falloffLast = shadowBundles && light.type == 0;
    ReachTexelShadows(light, samples, count, worker, out, starts, recent, !falloffLast);
    if (falloffLast)
        for (int32_t i = 0; i < count; i++)
            if (out[i].reached)
                out[i].reached = ReachesAfterFalloff(light, samples[i].surface, out[i]);
}

void LightmapBuilder::ReachTexelShadows(const LightmapLight& light, const DirectSample* samples, int32_t count,
                                        int32_t worker, SampleReach* out, Array<Geom::Vec3>& starts,
                                        RecentBlockers& recent, bool falloff)
{
    int32_t first = -1;
    starts.count = 0;
    for (int32_t i = 0; i < count; i++) {
        out[i].reached = LightBeforeShadow(light, samples[i], out[i], falloff);
        if (!out[i].reached)
            continue;
        if (first < 0)
            first = i;
        starts.Add(out[i].start);
    }
    if (first < 0)
        return;
    if (light.type == 1) {
        for (int32_t i = first; i < count; i++) {
            if (!out[i].reached)
                continue;
            int32_t hit = -1;
            float d = TraceClosest(worker, 0, Geom::Ray3{ out[i].start, out[i].l }, &hit, -1);
            out[i].reached = false;
            if (!(d > 0 && d < 1e37f) || hit < 0)
                continue;
            const LightmapTriangle& portal = triangles[hit];
            if (portal.Flags() & kLmTriSkyPortal)
                out[i].reached = Geom::Dot(normals[portal.planeNormal],
                                           samples[i].surface.position - positions[portal.position[0]]) >= 0;
        }
        return;
    }
    if (!shadowBundles) {
        for (int32_t i = first; i < count; i++)
            if (out[i].reached)
                out[i].reached = !TraceOccluded(worker, 0, Geom::Ray3{ out[i].start, out[i].l });
        return;
    }
    // The samples whose rays are left to trace, each with an element that
    // may block it (or -1).
    int32_t pending[kSamplesPerTexel], hints[kSamplesPerTexel];
    int32_t n = 0;
    for (int32_t i = first; i < count; i++)
        if (out[i].reached) {
            pending[n] = i;
            hints[n++] = -1;
        }
    if (n < kLeastBundle) {
        TraceShadowRays(out, pending, hints, n, worker, recent);
        return;
    }
    // Most texels lie in the shadow of the element that last blocked a ray
    // towards the light: their rays, the first among them, are shown
    // blocked by it a packet at a time. A first ray it does not show is
    // traced alone; where that one is clear, the texel is likely lit, and
    // its rays are tested as one bundle.
    int32_t last = recent.element[0];
    int32_t left[kSamplesPerTexel];
    int32_t m = ShowShadowRaysBlocked(out, pending, hints, n, last, left);
    if (m == 0)
        return;
    if (left[0] != 0) {
        TraceLeftShadowRays(out, pending, hints, n, last, left, m, worker, recent);
        return;
    }
    int32_t blocker = -1;
    out[first].reached = !TraceShadowRay(out[first], worker, recent, -1, &last, 1, blocker);
    uint64_t suspects = 0;
    int32_t hits[kSamplesPerTexel];
    if (out[first].reached && ShadowBundle(starts.data, starts.count, light.position, samples[first].surface.normal,
                                           worker, suspects, hits)) {
        // starts[k] is the k-th sample with a ray, out[pending[k]]'s; the
        // rays shown blocked above stay so.
        int32_t suspect = 0;
        for (int32_t j = 1; j < m; j++) {
            int32_t k = left[j];
            if ((suspects >> k) & 1) {
                pending[suspect] = pending[k];
                hints[suspect++] = hits[k];
            }
        }
        TraceShadowRays(out, pending, hints, suspect, worker, recent);
        return;
    }
    TraceLeftShadowRays(out, pending, hints, n, last, left + 1, m - 1, worker, recent, blocker);
}

// Traces the shadow rays of out[pending[k]], k < n. They are first offered
// a packet at a time to their hint (-1: none), or without one to the
// element that last blocked a ray towards the light; the rest as
// TraceLeftShadowRays traces them.
void LightmapBuilder::TraceShadowRays(SampleReach* out, const int32_t* pending, const int32_t* hints, int32_t n,
                                      int32_t worker, RecentBlockers& recent)
{
    int32_t last = recent.element[0];
    int32_t left[kSamplesPerTexel];
    int32_t m = ShowShadowRaysBlocked(out, pending, hints, n, last, left);
    TraceLeftShadowRays(out, pending, hints, n, last, left, m, worker, recent);
}

// Traces the rays that ShowShadowRaysBlocked (over the n rays of pending
// and hints, with the element `last`) left, out[pending[left[j]]] for
// j < m, one by one: each first tries the recent blockers it was not yet
// offered, which then move to the front, and walks when none of them
// blocks it. A new blocker that a trace finds (or `found`, one found for a
// ray before these) is offered, a packet at a time, to every ray still
// left, since the rays that one blocker misses are mostly blocked by a
// second, neighbouring one.
void LightmapBuilder::TraceLeftShadowRays(SampleReach* out, const int32_t* pending, const int32_t* hints, int32_t n,
                                          int32_t last, int32_t* left, int32_t m, int32_t worker,
                                          RecentBlockers& recent, int32_t found)
{
    bool together = n >= kLeastTogether;
    // The elements every ray still left has been offered, after the one
    // its first packet offered it.
    int32_t offered[2 + kSamplesPerTexel];
    int32_t offeredCount = 1;
    int32_t at = 0;
    int32_t blocker = found;
    for (;;) {
        if (blocker >= 0 && m - at >= kLeastTogether && blocker != last &&
            std::find(offered + 1, offered + offeredCount, blocker) == offered + offeredCount) {
            offered[offeredCount++] = blocker;
            m = at + ShowLeftShadowRaysBlocked(out, pending, left + at, m - at, blocker);
        }
        if (at == m)
            return;
        int32_t k = left[at++];
        offered[0] = together ? (hints[k] >= 0 ? hints[k] : last) : -1;
        out[pending[k]].reached = !TraceShadowRay(out[pending[k]], worker, recent, hints[k], offered, offeredCount,
                                                  blocker);
    }
}

// Offers the element to the rays out[pending[left[j]]], j < count, a packet
// at a time; those it shows blocked are dropped from left. Returns the
// number left.
int32_t LightmapBuilder::ShowLeftShadowRaysBlocked(SampleReach* out, const int32_t* pending, int32_t* left,
                                                   int32_t count, int32_t element)
{
    uint32_t shown[(kSamplesPerTexel + 31) / 32] = {};
    ShowShadowRaysBlockedBy(out, pending, left, count, element, shown);
    int32_t kept = 0;
    for (int32_t j = 0; j < count; j++) {
        if ((shown[j >> 5] >> (j & 31)) & 1)
            out[pending[left[j]]].reached = false;
        else
            left[kept++] = left[j];
    }
    return kept;
}

// Offers the shadow ray of out[pending[k]], k < n, to its hint, or without
// one to the element that last blocked a ray towards the light (recent,
// -1: none). Rays with the same blocker are taken together a packet at a
// time: the rays of a texel that one blocker shadows take the same steps
// through the scene tree, so their proofs share them. The rays it shows
// blocked are marked unreached; the others' k go to left, whose length
// it returns.
int32_t LightmapBuilder::ShowShadowRaysBlocked(SampleReach* out, const int32_t* pending, const int32_t* hints,
                                               int32_t n, int32_t recent, int32_t* left)
{
    bool shown[kSamplesPerTexel] = {};
    int32_t run[kSamplesPerTexel];
    for (int32_t k = 0; k < n && n >= kLeastTogether;) {
        int32_t blocker = hints[k] >= 0 ? hints[k] : recent;
        int32_t count = 0;
        for (; k < n && (hints[k] >= 0 ? hints[k] : recent) == blocker; k++)
            run[count++] = k;
        if (blocker < 0)
            continue;
        uint32_t bits[(kSamplesPerTexel + 31) / 32] = {};
        ShowShadowRaysBlockedBy(out, pending, run, count, blocker, bits);
        for (int32_t i = 0; i < count; i++)
            if ((bits[i >> 5] >> (i & 31)) & 1)
                shown[run[i]] = true;
    }
    int32_t m = 0;
    for (int32_t k = 0; k < n; k++) {
        if (shown[k])
            out[pending[k]].reached = false;
        else
            left[m++] = k;
    }
    return m;
}

// Sets bit i of shown where the element is sure to block the shadow ray of
// out[pending[which[i]]], i < count, a packet at a time.
void LightmapBuilder::ShowShadowRaysBlockedBy(const SampleReach* out, const int32_t* pending, const int32_t* which,
                                              int32_t count, int32_t element, uint32_t* shown)
{
    constexpr int32_t kLanes = Geom::kKdTreePacketRays;
    static_assert(kSamplesPerTexel <= Geom::KdTreeRayPoints::kMost, "a texel's rays are located together");
    Geom::KdTreeOcclusionPacket rays[(kSamplesPerTexel + kLanes - 1) / kLanes];
    int32_t lane[kSamplesPerTexel];
    int32_t filled = 0;
    for (int32_t i = 0; i < count; i++) {
        const SampleReach& r = out[pending[which[i]]];
        // TraceOccluded finds no blocker on a segment this short.
        if (!(r.l.LengthSquared() > 1e-37f))
            continue;
        Geom::KdTreeOcclusionPacket& packet = rays[filled / kLanes];
        int32_t at = filled % kLanes;
        lane[filled++] = i;
        const float* start = &r.start.x;
        const float* unit = &r.unit.x;
        for (int32_t axis = 0; axis < 3; axis++) {
            packet.origin[axis][at] = start[axis];
            packet.direction[axis][at] = unit[axis];
        }
        packet.best[at] = r.length;
    }
    if (filled == 0)
        return;
    if (filled % kLanes)
        rays[filled / kLanes].FillUnusedLanes(filled % kLanes);
    for (uint64_t m = SceneRaysBlockedBy(rays, filled, element); m; m &= m - 1) {
        int32_t j = lane[__builtin_ctzll(m)];
        shown[j >> 5] |= 1u << (j & 31);
    }
}

// TraceOccluded for a sample's shadow ray, trying the hint and then the
// recent blockers first, but for the `skip` elements (which are known not
// to show it blocked); blocker receives the element that blocked it, or -1.
bool LightmapBuilder::TraceShadowRay(const SampleReach& r, int32_t worker, RecentBlockers& recent, int32_t hint,
                                     const int32_t* skip, int32_t skipCount, int32_t& blocker)
{
    int32_t candidates[1 + kRecentBlockers];
    int32_t count = 0;
    auto skipped = [&](int32_t e) { return std::find(skip, skip + skipCount, e) != skip + skipCount; };
    if (hint >= 0 && !skipped(hint))
        candidates[count++] = hint;
    for (int32_t e : recent.element)
        if (e >= 0 && e != hint && !skipped(e))
            candidates[count++] = e;
    blocker = -1;
    bool blocked = TraceOccluded(worker, Geom::Ray3{ r.start, r.l }, SceneOcclusionRay(worker, r.start, r.unit, r.length),
                                 candidates, count, blocker);
    if (blocker >= 0)
        recent.Add(blocker);
    return blocked;
}

void LightmapBuilder::RecentBlockers::Add(int32_t e)
{
    int32_t k = 0;
    while (k < kRecentBlockers - 1 && element[k] != e)
        k++;
    for (; k > 0; k--)
        element[k] = element[k - 1];
    element[0] = e;
}

// Reports progress and expands a task's samples; false for a group that
// takes no direct light (static-model copies, sky portals, no light to
// evaluate) or once the bake was cancelled.
bool LightmapBuilder::StartDirectTask(int32_t taskIndex, Array<DirectSample>& samples, Array<int32_t>& texelStart,
                                      int32_t& total, bool anyLight)
{
    progress.Invoke(groupTasks.count ? taskIndex * 100 / groupTasks.count : 0, -1, String());
    const GroupTask& task = groupTasks[taskIndex];
    const LightmapGroup& group = *groups[task.group];
    if (group.staticModel || (group.flags & kLmTriSkyPortal) || !anyLight || Cancelled())
        return false;
    total = ExpandTaskSamples(task, samples, texelStart);
    return true;
}

// The lights of `candidates` (ascending) that may reach a sample of
// samples[first, end): ambient and directional lights always, a point or spot
// light when its range sphere meets the box of the samples' points lifted by
// the ray offset, where the range test is made. The sphere test is widened by
// more than the rounding of the per-sample distance, so a light left out
// fails that test at every sample. Samples at no number keep every light.
void LightmapBuilder::LightsInRange(const Array<DirectSample>& samples, int32_t first, int32_t end,
                                    const Array<int32_t>& candidates, Array<int32_t>& out) const
{
    out.count = 0;
    if (first >= end)
        return;
    double lo[3] = { HUGE_VAL, HUGE_VAL, HUGE_VAL };
    double hi[3] = { -HUGE_VAL, -HUGE_VAL, -HUGE_VAL };
    double extent = 0;
    bool finite = true;
    for (int32_t i = first; i < end; i++) {
        const Geom::Vec3& b = samples[i].start;
        const float c[3] = { b.x, b.y, b.z };
        for (int32_t k = 0; k < 3; k++) {
            finite = finite && std::isfinite(c[k]);
            lo[k] = std::min(lo[k], double(c[k]));
            hi[k] = std::max(hi[k], double(c[k]));
            extent = std::max(extent, std::fabs(double(c[k])));
        }
    }
    for (int32_t li : candidates) {
        const LightmapLight& light = lights[li];
        if (finite && cullLightsByRange && (light.type == 0 || light.type == 2)) {
            const float p[3] = { light.position.x, light.position.y, light.position.z };
            double d2 = 0, scale = extent + double(light.radius);
            for (int32_t k = 0; k < 3; k++) {
                double gap = std::max({ lo[k] - p[k], p[k] - hi[k], 0.0 });
                d2 += gap * gap;
                scale = std::max(scale, std::fabs(double(p[k])));
            }
            // Each float step of the per-sample test errs by a few parts in
            // 2^24 of the numbers involved.
            double margin = scale * 1e-5 + 1e-3;
            double reach = double(light.radius) + margin;
            if (reach >= 0 && d2 > reach * reach)
                continue;
        }
        out.Add(li);
    }
}

namespace {

// The samples of a span when they share one normal: the least of their
// lifted starts' offsets along it and their largest coordinates, which
// bound the facing test of every light at once.
struct SpanFacing {
    bool flat = false;
    Geom::Vec3 normal;
    double least = 0;
    double largest[3] = { 0, 0, 0 };
};

template<class Samples>
SpanFacing FacingOfSpan(const Samples& samples, int32_t first, int32_t end)
{
    SpanFacing f;
    if (first >= end)
        return f;
    f.normal = samples[first].surface.normal;
    f.least = HUGE_VAL;
    for (int32_t i = first; i < end; i++) {
        const Geom::Vec3& n = samples[i].surface.normal;
        if (!(n.x == f.normal.x && n.y == f.normal.y && n.z == f.normal.z))
            return SpanFacing();
        const float c[3] = { samples[i].start.x, samples[i].start.y, samples[i].start.z };
        // Products of two floats are exact in double.
        f.least = std::min(f.least, double(c[0]) * f.normal.x + double(c[1]) * f.normal.y + double(c[2]) * f.normal.z);
        for (int32_t k = 0; k < 3; k++)
            f.largest[k] = std::max(f.largest[k], std::fabs(double(c[k])));
    }
    f.flat = std::isfinite(f.least) && std::isfinite(f.largest[0] + f.largest[1] + f.largest[2]);
    return f;
}

// True when the facing test (the light's vector from a start, dotted with
// the normal, in float) turns the light down at every sample of the span,
// so that it adds nothing there. A sunlight's vector is the same at every
// sample; a point or spot light's dot product is within a few parts in
// 2^24 of the sum of its terms' sizes of the exact one, whose greatest
// value over the span is bounded by the least offset.
bool LightBehindSpan(const LightmapLight& light, const SpanFacing& f)
{
    if (!f.flat || light.type == 3)
        return false;
    const Geom::Vec3& n = f.normal;
    if (light.type == 1)
        return Geom::Dot(-light.direction * light.radius, n) < 0;
    const float p[3] = { light.position.x, light.position.y, light.position.z };
    const float nc[3] = { n.x, n.y, n.z };
    double most = -f.least, size = 0;
    for (int32_t k = 0; k < 3; k++) {
        most += double(p[k]) * double(nc[k]);
        size += (std::fabs(double(p[k])) + f.largest[k]) * std::fabs(double(nc[k]));
    }
    double margin = 1e-6 * size + 1e-30;
    return std::isfinite(most) && most < -margin;
}

// Texels per span whose lights are chosen together: small enough that a
// span's box is about as large as its texels, large enough that choosing
// costs little beside the samples.
constexpr int32_t kLightSpan = 8;

} // namespace

void LightmapBuilder::PreRaytraceTask(int32_t taskIndex, int32_t worker)
{
    const GroupTask task = groupTasks[taskIndex];
    LightmapGroup& group = *groups[task.group];
    Array<DirectSample> samples;
    Array<int32_t> texelStart;
    int32_t total = 0;
    if (!StartDirectTask(taskIndex, samples, texelStart, total, lights.count > 0))
        return;
    Array<uint64_t> bits;
    bits.ResizeFill(group.lightBits.count, uint64_t(0));
    int32_t y = task.firstRow;
    int32_t bases = settings.basisCount;
    Array<int32_t> everyLight, near;
    for (int32_t li = 0; li < lights.count; li++)
        everyLight.Add(li);
    SampleReach reach[kSamplesPerTexel];
    Array<Geom::Vec3> starts;
    // Per light, the scene elements that last blocked rays towards it.
    Array<RecentBlockers> blockers;
    blockers.ResizeFill(lights.count, RecentBlockers());
    // Per light of a span, one bit per sample of the span that it reaches.
    Array<uint64_t> reached;
    // A baked-dynamic light's texels of this row, handed to the light at
    // the end in texel order.
    std::vector<Array<DynamicTexel>> records(size_t(lights.count));
    for (int32_t x0 = 0; x0 < group.width; x0 += kLightSpan) {
        int32_t x1 = std::min(x0 + kLightSpan, group.width);
        if (Cancelled())
            return;
        LightsInRange(samples, texelStart[x0], texelStart[x1], everyLight, near);
        SpanFacing facing = FacingOfSpan(samples, texelStart[x0], texelStart[x1]);
        int32_t spanFirst = texelStart[x0];
        int32_t words = (texelStart[x1] - spanFirst + 63) / 64;
        reached.count = 0;
        reached.ResizeFill(near.count * words, uint64_t(0));
        for (int32_t ni = 0; ni < near.count; ni++) {
            int32_t li = near[ni];
            uint64_t* reachedBits = reached.data + ni * words;
            LightmapLight& light = lights[li];
            Geom::Vec3 colour = LightColour(light);
            float luminance = (colour.x + colour.y + colour.z) / 3.0f;
            if (cullLightsByRange && LightBehindSpan(light, facing)) {
                // Every sample turns the light down: its texels take zero.
                for (int32_t x = x0; x < x1 && !light.bakedDynamic; x++)
                    for (int32_t k = 0; k < bases; k++)
                        group.planes[k][y * group.width + x] += Geom::Vec3{ 0, 0, 0 };
                continue;
            }
            for (int32_t x = x0; x < x1; x++) {
                Geom::Vec3 a[3] = { { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 } };
                Geom::Vec3 d = { 0, 0, 0 };
                int32_t first = texelStart[x];
                if (light.type != 3)
                    ReachTexel(light, &samples[first], texelStart[x + 1] - first, worker, reach, starts,
                               blockers[li]);
                for (int32_t i = first; i < texelStart[x + 1]; i++) {
                    const DirectSample& s = samples[i];
                    LightmapTriangle& tri = triangles[s.triangle];
                    if (light.type == 3) {
                        a[0] += colour;
                        tri.SetFlags(kLmTriLit);
                        bits[li >> 6] |= uint64_t(1) << (li & 63);
                        continue;
                    }
                    const SampleReach& r = reach[i - first];
                    float v = r.v;
                    if (!r.reached && !(r.beforeShadow && light.bakedDynamic))
                        continue;
                    const Geom::Vec3& dir = r.unit;
                    if (r.beforeShadow && light.bakedDynamic)
                        d += dir;
                    if (!r.reached)
                        continue;
                    reachedBits[(i - spanFirst) >> 6] |= uint64_t(1) << ((i - spanFirst) & 63);
                    tri.SetFlags(kLmTriLit);
                    bits[li >> 6] |= uint64_t(1) << (li & 63);
                    a[0] += colour * v;
                    a[2] += s.ToTangent(dir) * (luminance * v);
                    if (light.bakedDynamic) {
                        float u = light.Falloff(s.surface.position, s.ToWorld(a[2].Normalized()));
                        a[1] += colour * u;
                        if (u != 0)
                            tri.SetFlags(kLmTriBakedDynamicLight);
                    }
                }
                if (total != 0)
                    for (Geom::Vec3& acc : a)
                        acc /= float(total);
                int32_t texel = y * group.width + x;
                if (!light.bakedDynamic) {
                    for (int32_t k = 0; k < bases; k++)
                        group.planes[k][texel] += a[k];
                    continue;
                }
                if (IsZero(a[0]) && IsZero(a[1]))
                    continue;
                DynamicTexel r = {};
                r.group = task.group;
                r.x = x;
                r.y = y;
                for (int32_t k = 0; k < 3; k++) {
                    r.basis[k][0] = a[k].x;
                    r.basis[k][1] = a[k].y;
                    r.basis[k][2] = a[k].z;
                }
                Geom::Vec3 angles = (-d).Normalized().ToAngles();
                float yaw = angles.x < 0 ? angles.x + 360.0f : angles.x;
                r.yaw = QuantiseAngle(yaw, 360.0f);
                r.pitch = QuantiseAngle(angles.y + 90.0f, 180.0f);
                records[size_t(li)].Add(r);
            }
        }
        if (bases >= 2 && shadowBundles)
            AddDominantLight(group, y, x0, x1, samples, texelStart, near, reached, total);
    }
    for (int32_t li = 0; li < lights.count; li++) {
        const Array<DynamicTexel>& row = records[size_t(li)];
        if (!row.count)
            continue;
        LightmapLight& light = lights[li];
        std::atomic_ref<uint32_t>(group.flags).fetch_or(kGroupHasDynamicTexels);
        LockLight(light);
        for (const DynamicTexel& r : row)
            light.dynamicTexels.Add(r);
        UnlockLight(light);
    }
    for (int32_t w = 0; w < bits.count; w++)
        std::atomic_ref<uint64_t>(group.lightBits[w]).fetch_or(bits[w]);
}

// The colour that each texel of a span receives along its dominant light
// direction (plane 2, complete once every light of the span has been
// evaluated), summed over the lights that reached its samples in light
// order as the raytracing stage adds them to plane 1. It waits in plane 4,
// which holds nothing before the bounces, so that plane 1 stays as the
// pre-raytracing stage leaves it. reached holds, per light of near, one
// bit per sample of the span.
void LightmapBuilder::AddDominantLight(LightmapGroup& group, int32_t y, int32_t x0, int32_t x1,
                                       const Array<DirectSample>& samples, const Array<int32_t>& texelStart,
                                       const Array<int32_t>& near, const Array<uint64_t>& reached, int32_t total)
{
    Array<Geom::Vec3>& waiting = group.planes[4];
    if (waiting.count != group.width * group.height)
        return;
    int32_t spanFirst = texelStart[x0];
    int32_t words = (texelStart[x1] - spanFirst + 63) / 64;
    for (int32_t x = x0; x < x1; x++) {
        int32_t texel = y * group.width + x;
        Geom::Vec3 m = settings.basisCount >= 3 ? group.planes[2][texel].Normalized() : Geom::Vec3{ 0, 0, 0 };
        for (int32_t ni = 0; ni < near.count; ni++) {
            const LightmapLight& light = lights[near[ni]];
            if (light.type == 3 || light.bakedDynamic)
                continue;
            const uint64_t* bits = reached.data + ni * words;
            Geom::Vec3 colour = LightColour(light);
            Geom::Vec3 a1 = { 0, 0, 0 };
            bool any = false;
            for (int32_t i = texelStart[x]; i < texelStart[x + 1]; i++) {
                int32_t k = i - spanFirst;
                if (!((bits[k >> 6] >> (k & 63)) & 1))
                    continue;
                const DirectSample& s = samples[i];
                a1 += colour * light.Falloff(s.surface.position, s.ToWorld(m));
                any = true;
            }
            // A light that reached none of the texel's samples would add
            // zero, which changes no sum.
            if (!any)
                continue;
            if (total != 0)
                a1 /= float(total);
            waiting[texel] += a1;
        }
    }
}

// Plane 1 of the task's row takes the light along the dominant direction
// that pre-raytracing left waiting in plane 4, which is cleared for the
// bounces. Without shadow bundles the shadows are traced again, one ray at
// a time, for the lights that reached the group.
void LightmapBuilder::RaytraceTask(int32_t taskIndex, int32_t worker)
{
    if (!shadowBundles) {
        RetraceDominantLight(taskIndex, worker);
        return;
    }
    progress.Invoke(groupTasks.count ? taskIndex * 100 / groupTasks.count : 0, -1, String());
    const GroupTask& task = groupTasks[taskIndex];
    LightmapGroup& group = *groups[task.group];
    if (group.staticModel || (group.flags & kLmTriSkyPortal) || settings.basisCount < 2 || Cancelled())
        return;
    Array<Geom::Vec3>& plane = group.planes[1];
    Array<Geom::Vec3>& waiting = group.planes[4];
    int32_t first = task.firstRow * group.width;
    if (waiting.count != plane.count || first + group.width > plane.count)
        return;
    for (int32_t x = first; x < first + group.width; x++) {
        plane[x] += waiting[x];
        waiting[x] = { 0, 0, 0 };
    }
}

void LightmapBuilder::RetraceDominantLight(int32_t taskIndex, int32_t worker)
{
    const GroupTask task = groupTasks[taskIndex];
    LightmapGroup& group = *groups[task.group];
    Array<DirectSample> samples;
    Array<int32_t> texelStart;
    int32_t total = 0;
    // Only the lights that reached the group in pre-raytracing; a group that
    // none reached needs no samples.
    Array<int32_t> groupLights, near;
    for (int32_t li = 0; li < lights.count; li++)
        if (((group.lightBits[li >> 6] >> (li & 63)) & 1) && !lights[li].bakedDynamic)
            groupLights.Add(li);
    if (!StartDirectTask(taskIndex, samples, texelStart, total, groupLights.count > 0))
        return;
    int32_t y = task.firstRow;
    int32_t bases = settings.basisCount;
    SampleReach reach[kSamplesPerTexel];
    Array<Geom::Vec3> starts;
    RecentBlockers recent;
    for (int32_t x0 = 0; x0 < group.width; x0 += kLightSpan) {
        int32_t x1 = std::min(x0 + kLightSpan, group.width);
        if (Cancelled())
            return;
        LightsInRange(samples, texelStart[x0], texelStart[x1], groupLights, near);
        for (int32_t li : near) {
            const LightmapLight& light = lights[li];
            Geom::Vec3 colour = LightColour(light);
            for (int32_t x = x0; x < x1; x++) {
                int32_t texel = y * group.width + x;
                Geom::Vec3 m = bases >= 3 ? group.planes[2][texel].Normalized() : Geom::Vec3{ 0, 0, 0 };
                Geom::Vec3 a1 = { 0, 0, 0 };
                int32_t first = texelStart[x];
                if (light.type != 3)
                    ReachTexel(light, &samples[first], texelStart[x + 1] - first, worker, reach, starts, recent);
                for (int32_t i = first; i < texelStart[x + 1]; i++) {
                    const DirectSample& s = samples[i];
                    LightmapTriangle& tri = triangles[s.triangle];
                    if (light.type == 3) {
                        tri.SetFlags(kLmTriLit);
                        continue;
                    }
                    if (!reach[i - first].reached)
                        continue;
                    tri.SetFlags(kLmTriLit);
                    a1 += colour * light.Falloff(s.surface.position, s.ToWorld(m));
                }
                if (total != 0)
                    a1 /= float(total);
                if (bases >= 2)
                    group.planes[1][texel] += a1;
            }
        }
    }
}

void LightmapBuilder::Raytrace(bool preOnly)
{
    uint32_t start = GetMilliseconds();
    if (groupTasks.count > 0)
        ParallelFor::Run(ParallelFor::IndexBody::FromLambda([this, preOnly](int32_t task, int32_t worker) {
                         if (preOnly)
                             PreRaytraceTask(task, worker);
                         else
                             RaytraceTask(task, worker);
                     }),
                     groupTasks.count, 1);
    Log::Printf("\ttook %d msec", int32_t(GetMilliseconds() - start));
    if (preOnly)
        return;
    if (groups.count > 0)
        ParallelFor::Run(ParallelFor::IndexBody::FromLambda([this](int32_t g, int32_t) { BlurDirect(g); }),
                         groups.count, 1);
    // Patches and instances tell the map whether a baked-dynamic light
    // reaches them. A patch's group moved in sorting: its triangles know it.
    for (LightmapPatch& patch : patches)
        if (patch.triangleCount > 0) {
            int32_t g = triangles[patch.firstTriangle].group;
            if (g >= 0 && g < groups.count)
                patch.flags |= groups[g]->flags & kGroupHasDynamicTexels;
        }
    for (LightmapStaticInstance* instance : staticInstances)
        for (int32_t g = instance->firstGroup; g < instance->endGroup; g++)
            if (groups[g]->flags & kGroupHasDynamicTexels)
                instance->hasDynamicTexels = 1;
}
