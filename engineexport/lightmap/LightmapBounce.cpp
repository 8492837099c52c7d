// Indirect light: every bounce shoots cosine-distributed rays from each
// texel, reads the radiance (plane 3) of the surfaces they hit and adds the
// mean incoming light, the light along the dominant incoming direction and
// that direction to the bases. Each bounce uses a quarter of the rays of the
// one before, and its irradiance becomes the next bounce's radiance.
#include "engineexport/lightmap/LightmapBuilder.h"

#include "Core/Crypto/Random128.h"
#include "Core/Diag/Log.h"
#include "Core/Text/String.h"
#include "Core/Threads/ParallelFor.h"
#include "Core/Time/Timer.h"
#include "Geom/KdTree.h"
#include "Geom/Matrix.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include <immintrin.h>

namespace {

constexpr float kNoSample = 1e37f;
constexpr int64_t kBounceTraceUser = 0x20;
constexpr float kBounceRayLength = 4096.0f;
// How many rays ahead the gather asks for the radiance its rays' hits read
// (and twice as many for the hit triangle's record, which that request
// reads): enough for the misses to arrive before their turn, few enough
// that the requests do not queue.
constexpr int32_t kPrefetchRays = 8;

template<class Body>
void RunOver(int32_t count, Body body)
{
    if (count > 0)
        ParallelFor::Run(ParallelFor::IndexBody::FromLambda(body), count, 1);
}

int32_t RayMultiplierShift(uint32_t flags)
{
    return int32_t((flags >> 20) & 3);
}

// The distance along a Hilbert curve over the 2^16 x 2^16 grid of the
// point (x, y): runs of points close on the curve are compact in the
// plane, more so than a Z-curve's, whose runs jump across its seams.
uint64_t HilbertIndex(uint32_t x, uint32_t y)
{
    uint64_t index = 0;
    for (uint32_t s = 1u << 15; s > 0; s >>= 1) {
        uint32_t rx = (x & s) != 0, ry = (y & s) != 0;
        index += uint64_t(s) * s * ((3 * rx) ^ ry);
        if (ry == 0) {
            if (rx == 1) {
                x = s - 1 - x;
                y = s - 1 - y;
            }
            std::swap(x, y);
        }
    }
    return index;
}

// Where a hemisphere direction (axis +x) goes in the packet order: the
// Hilbert index of the direction laid flat around the axis with its angle
// from the axis as the radius, so that equal steps on the curve are about
// equal turns of the ray, near the rim as near the axis. The order only
// decides which rays share a packet, never what a ray finds.
uint64_t PacketOrderKey(const Geom::Vec3& d)
{
    float polar = std::acos(std::min(1.0f, std::max(-1.0f, d.x)));
    float azimuth = std::atan2(d.z, d.y);
    // The flat map spans [-pi/2, pi/2] on both axes; the grid covers
    // [-2, 2] so that rounding never leaves it.
    float py = polar * std::cos(azimuth), pz = polar * std::sin(azimuth);
    return HilbertIndex(uint32_t((py + 2.0f) * 16383.0f), uint32_t((pz + 2.0f) * 16383.0f));
}

} // namespace

const Array<Geom::Vec3>& LightmapBuilder::DirectionSet(int32_t n)
{
    auto found = directionSets.find(n);
    if (found != directionSets.end())
        return found->second;
    Array<Geom::Vec3>& set = directionSets[n];
    for (int32_t j = 0; j < n; j++)
        set.Add(HemisphereDirection(j, n, 0));
    std::stable_sort(set.begin(), set.end(), [](const Geom::Vec3& a, const Geom::Vec3& b) {
        return a.y < b.y || (a.y == b.y && a.z < b.z);
    });
    // Packets of rays close to one another walk the same cells longer.
    // Rotating a set about its axis keeps neighbours neighbours, so one
    // order serves every texel's turned copy.
    Array<int32_t>& order = directionPacketOrders[n];
    std::vector<std::pair<uint64_t, int32_t>> keys;
    for (int32_t j = 0; j < n; j++)
        keys.push_back({ PacketOrderKey(set[j]), j });
    std::sort(keys.begin(), keys.end());
    for (const auto& key : keys)
        order.Add(key.second);
    return set;
}

bool LightmapBuilder::AnyLightToGather() const
{
    // A gathered colour is the texel's light times its material's albedo:
    // an albedo that is no number would turn even no light into one.
    for (const LightmapMaterial& material : materials)
        for (int32_t c = 0; c < 3; c++)
            if (!std::isfinite(material.reflect[c]))
                return true;
    for (const RefPtr<LightmapGroup>& group : groups)
        for (const Geom::Vec3& light : group->planes[3])
            if (!(light.x == 0) || !(light.y == 0) || !(light.z == 0))
                return true;
    return false;
}

void LightmapBuilder::ComputeBounces(int32_t bounceCount)
{
    int32_t n = settings.indirectSamples;
    currentSampleCount = n;
    for (int32_t g = 0; g < groups.count; g++) {
        ComputeGroupTexelCoords(g);
        LightmapGroup& group = *groups[g];
        if (group.planes[3].count == group.planes[0].count)
            for (int32_t i = 0; i < group.planes[3].count; i++)
                group.planes[3][i] += group.planes[0][i];
    }
    directionSets.clear();
    directionPacketOrders.clear();
    for (int32_t p = 0, count = n; p < bounceCount && count > 0; p++, count /= 4)
        for (const LightmapTriangle& t : triangles) {
            const auto& o = settings.splitGroupOverride[(t.Flags() >> 25) & 7];
            int32_t rays = o.indirectSamples >= 0 ? o.indirectSamples : count;
            DirectionSet(rays << RayMultiplierShift(t.Flags()));
        }
    for (const LightmapLight& light : lights) {
        if (!light.bakedDynamic || !light.bakedDynamicIndirect)
            continue;
        for (const DynamicTexel& r : light.dynamicTexels) {
            if (r.group < 0 || r.group >= groups.count)
                continue;
            LightmapGroup& group = *groups[r.group];
            int32_t texel = r.y * group.width + r.x;
            if (texel >= 0 && texel < group.planes[3].count)
                group.planes[3][texel] += Geom::Vec3{ r.basis[0][0], r.basis[0][1], r.basis[0][2] };
        }
    }
    uint32_t start = GetMilliseconds();
    bounceStageCount = bounceCount;
    for (int32_t i = 0; i < bounceCount; i++) {
        Log::Printf("LM: bounce %d", i);
        char caption[64];
        std::snprintf(caption, sizeof(caption), "Indirect bounce %d/%d", i + 1, bounceCount);
        progress.Invoke(0, float(50 + i * 50 / bounceCount), String::StringFromCStr(caption));
        currentBounce = i;
        RunOver(groups.count, [this](int32_t g, int32_t worker) { ClearBouncePlanes(g, worker); });
        // A gathered ray takes the light of the texels it meets: with none
        // lit anywhere, every ray would come back black.
        if (!traceShortcuts || AnyLightToGather()) {
            // Packet traces read their hits' gather records.
            if (traceShortcuts && staticInstances.count == 0)
                MakeGatherHits();
            RunOver(groupTasks.count, [this](int32_t t, int32_t worker) { GatherBounceTask(t, worker); });
        }
        for (LightmapTriangle& t : triangles)
            t.SetFlags(kLmTriLit);
        RunOver(groups.count, [this](int32_t g, int32_t) { FilterIndirect(g); });
        for (const RefPtr<LightmapGroup>& g : groups)
            if (g->planes[3].count == g->planes[4].count)
                g->planes[3] = g->planes[4];
        currentSampleCount /= 4;
        if (currentSampleCount < 1 || Cancelled())
            break;
    }
    decltype(gatherHits)().swap(gatherHits);
    decltype(gatherRadiance)().swap(gatherRadiance);
    Log::Printf("\ttook %d msec", int32_t(GetMilliseconds() - start));
}

namespace {

// The rotation that turns the hemisphere around +x onto the one around the
// normal, turned about the normal by `angle` degrees.
Geom::Mat3 TurnedHemisphere(const Geom::Vec3& normal, float angle)
{
    Geom::Vec3 up = { 0, 0, 0 };
    up[(normal.DominantAxis() + 2) % 3] = 1;
    Geom::Mat3 frame = Geom::Mat3::FromForwardUp(normal, up);
    Geom::Mat3 roll = Geom::Mat3::FromYawPitchRoll(0, 0, angle);
    Geom::Mat3 rotation;
    for (int32_t r = 0; r < 3; r++)
        rotation[r] = frame[0] * roll[r].x + frame[1] * roll[r].y + frame[2] * roll[r].z;
    return rotation;
}

// The texel's tangent frame: its tangent made perpendicular to the normal,
// the bitangent with the tangent's handedness, and the normal.
struct TangentBasis {
    Geom::Vec3 tangent;
    Geom::Vec3 bitangent;
    Geom::Vec3 normal;

    Geom::Vec3 ToTangent(const Geom::Vec3& v) const
    {
        return { Geom::Dot(v, tangent), Geom::Dot(v, bitangent), Geom::Dot(v, normal) };
    }
};

TangentBasis MakeTangentBasis(const SurfaceSample& s)
{
    const Geom::Vec3& normal = s.normal;
    Geom::Vec3 tangent = { s.tangent.x, s.tangent.y, s.tangent.z };
    float nn = Geom::Dot(normal, normal);
    if (nn != 0)
        tangent -= normal * (Geom::Dot(tangent, normal) / nn);
    float length = tangent.Length();
    tangent /= length != 0 ? length : 1.0f;
    Geom::Vec3 bitangent = Geom::Cross(normal, tangent) * (s.tangent.w < 0 ? -1.0f : 1.0f);
    return { tangent, bitangent, normal };
}

// The rays' directions: each direction of the set times the rotation, as
// Vec3::MultiplyMat3 works it out ((r0 x + r1 y) + r2 z, component by
// component), with its octant as Geom::KdTreePacketOctant gives it, one
// direction to a vector.
void TurnDirections(const Geom::Mat3& rotation, const Geom::Vec3* set, int32_t count,
                    LightmapBuilder::BounceRay* rays)
{
    const __m128 r0 = _mm_setr_ps(rotation[0].x, rotation[0].y, rotation[0].z, 0);
    const __m128 r1 = _mm_setr_ps(rotation[1].x, rotation[1].y, rotation[1].z, 0);
    const __m128 r2 = _mm_setr_ps(rotation[2].x, rotation[2].y, rotation[2].z, 0);
    const __m128 zero = _mm_setzero_ps();
    for (int32_t j = 0; j < count; j++) {
        const Geom::Vec3& d = set[j];
        __m128 turned = _mm_add_ps(_mm_add_ps(_mm_mul_ps(r0, _mm_set1_ps(d.x)), _mm_mul_ps(r1, _mm_set1_ps(d.y))),
                                   _mm_mul_ps(r2, _mm_set1_ps(d.z)));
        LightmapBuilder::BounceRay& ray = rays[j];
        _mm_storel_pi(reinterpret_cast<__m64*>(&ray.direction.x), turned);
        _mm_store_ss(&ray.direction.z, _mm_movehl_ps(turned, turned));
        // The sign bits of x, y and z where they are below zero (not -0).
        ray.octant = uint32_t(_mm_movemask_ps(_mm_cmplt_ps(turned, zero))) & 7;
    }
}

} // namespace

void LightmapBuilder::TraceBounceRays(const Geom::Vec3& origin, BounceRay* rays, const Array<int32_t>& order,
                                      std::vector<int32_t>& sorted)
{
    // Rays are packed by the signs of their directions, the side of every
    // split they meet first, so that a packet walks as one.
    constexpr int32_t kPacket = Geom::kKdTreePacketRays;
    // The packets' walks all start from the origin: their first steps down
    // the tree, per octant, are worked out once.
    Geom::KdTreePacketDescent descent;
    auto trace = [&](const int32_t* list, int32_t n) {
        Geom::Vec3 directions[kPacket];
        float distances[kPacket];
        int32_t hits[kPacket];
        float weights[2 * kPacket];
        for (int32_t i = 0; i < n; i++)
            directions[i] = rays[list[i]].direction;
        TraceClosestPacket(kBounceTraceUser, origin, directions, n, kBounceRayLength, distances, hits, weights,
                           &descent);
        for (int32_t i = 0; i < n; i++) {
            BounceRay& ray = rays[list[i]];
            ray.distance = distances[i];
            ray.hit = hits[i];
            ray.weights[0] = weights[2 * i];
            ray.weights[1] = weights[2 * i + 1];
        }
    };
    // The rays of each octant in the given order, octant after octant: the
    // k-th packet of an octant takes its rays 8k to 8k + 7.
    int32_t count = order.count;
    int32_t next[8] = {};
    for (int32_t j = 0; j < count; j++)
        next[rays[j].octant]++;
    int32_t ends[8];
    for (int32_t octant = 0, at = 0; octant < 8; octant++) {
        at += next[octant];
        ends[octant] = at;
        next[octant] = at - next[octant];
    }
    sorted.resize(size_t(count));
    for (int32_t j : order)
        sorted[size_t(next[rays[j].octant]++)] = j;
    for (int32_t octant = 0; octant < 8; octant++)
        for (int32_t at = octant > 0 ? ends[octant - 1] : 0; at < ends[octant]; at += kPacket)
            trace(sorted.data() + at, std::min(kPacket, ends[octant] - at));
}

void LightmapBuilder::GatherBounceTask(int32_t taskIndex, int32_t worker)
{
    progress.Invoke(groupTasks.count ? taskIndex * 100 / groupTasks.count : 0, -1, String());
    const GroupTask task = groupTasks[taskIndex];
    LightmapGroup& group = *groups[task.group];
    if (group.staticModel || group.planes[4].count != group.width * group.height)
        return;
    Random128 random;
    random.Seed(uint64_t(taskIndex), uint64_t(taskIndex));
    for (int32_t i = 0; i < 64; i++)
        random.Next();
    const Geom::Vec2* offsets = SampleOffsets();
    int32_t centre = 0;
    for (int32_t k = 1; k < kSamplesPerTexel; k++)
        if (offsets[k].LengthSquared() < offsets[centre].LengthSquared())
            centre = k;
    const auto& o = settings.splitGroupOverride[(group.flags >> 25) & 7];
    int32_t baseRays = o.indirectSamples >= 0 ? o.indirectSamples : currentSampleCount;
    int32_t bounces = std::max(bounceStageCount, 1);
    struct RaySample {
        Geom::Vec3 colour;
        Geom::Vec3 direction;
        float distance;
    };
    std::vector<RaySample> samples;
    // The rays of a texel are traced first, in packets, when the scene has
    // no static models; each gets the answer a trace of its own would give.
    // Their hits are read from the gather records.
    bool packets = traceShortcuts && staticInstances.count == 0 && gatherHits.size() == size_t(triangles.count);
    std::vector<BounceRay> traced;
    std::vector<int32_t> packetOrder;
    int32_t run = task.firstRun;
    for (int32_t l = task.firstRow; l < task.firstRow + task.rowCount; l++) {
        if (Cancelled())
            return;
        for (int32_t m = 0; m < group.width; m++) {
            int32_t entry[kSamplesPerTexel];
            int32_t k = 0;
            while (k < group.sampleCount && run < group.runLengths.count) {
                int32_t triangle = group.runTriangles[run];
                int32_t length = group.runLengths[run++];
                for (int32_t i = 0; i < length; i++, k++)
                    if (k < kSamplesPerTexel)
                        entry[k] = triangle;
            }
            for (; k < kSamplesPerTexel; k++)
                entry[k] = -1;
            int32_t t = entry[centre] >= 0 ? entry[centre] : entry[0];
            if (t < 0)
                continue;
            int32_t n = baseRays << RayMultiplierShift(triangles[t].Flags());
            SurfaceSample s;
            GetSurfacePoint(t, task.group, group.TexelToSurface(float(m), float(l)), s);
            const Geom::Vec3& normal = s.normal;
            random.Next();
            float angle = float(double(uint32_t(random.words[1])) * 2.3283064370807974e-10 * 360.0);
            Geom::Mat3 rotation = TurnedHemisphere(normal, angle);
            TangentBasis basis = MakeTangentBasis(s);

            auto found = directionSets.find(n);
            samples.clear();
            Geom::Vec3 sum = { 0, 0, 0 }, dominant = { 0, 0, 0 };
            int32_t hits = 0;
            Geom::Vec3 origin = s.position + normal * settings.rayOffset;
            int32_t rayCount = found != directionSets.end() ? found->second.count : 0;
            auto order = packets ? directionPacketOrders.find(n) : directionPacketOrders.end();
            bool packed = order != directionPacketOrders.end() && order->second.count == rayCount;
            if (packed) {
                traced.resize(size_t(rayCount));
                TurnDirections(rotation, found->second.data, rayCount, traced.data());
                TraceBounceRays(origin, traced.data(), order->second, packetOrder);
            }
            for (int32_t j = 0; j < rayCount; j++) {
                if (packed && j + 2 * kPrefetchRays < rayCount)
                    PrefetchHitTriangle(traced[size_t(j + 2 * kPrefetchRays)].hit);
                if (packed && j + kPrefetchRays < rayCount) {
                    const BounceRay& ahead = traced[size_t(j + kPrefetchRays)];
                    if (ahead.hit >= 0)
                        PrefetchHitRadiance(ahead.hit, ahead.weights, ahead.direction);
                }
                Geom::Vec3 d;
                int32_t hit = -1;
                float h;
                const float* weights = nullptr;
                if (packed) {
                    const BounceRay& ray = traced[size_t(j)];
                    d = ray.direction;
                    h = ray.distance;
                    hit = ray.hit;
                    // The weights belong to the direction the walk saw.
                    if (d.x != 0 && d.y != 0 && d.z != 0)
                        weights = ray.weights;
                } else {
                    d = found->second[j];
                    d.MultiplyMat3(rotation);
                    h = TraceClosest(worker, kBounceTraceUser, Geom::Ray3{ origin, d }, &hit, kBounceRayLength);
                }
                if (h >= kNoSample || !(h > 0) || hit < 0)
                    continue;
                Geom::Vec3 colour, hitNormal = { 0, 0, 0 };
                if (packed) {
                    const GatherHit& record = gatherHits[size_t(hit)];
                    if (!(record.flags & kLmTriLit))
                        continue;
                    if (!(record.flags & kLmTriTwoSided) && Geom::Dot(record.planeNormal, d) > 0)
                        continue;
                    if (weights)
                        SampleGatherHit(colour, hit, origin, d, hitNormal, weights);
                    else
                        SampleHitRadiance(colour, hit, Geom::Ray3{ origin, d }, hitNormal, nullptr);
                } else {
                    uint32_t flags = triangles[hit].Flags();
                    if (!(flags & kLmTriLit))
                        continue;
                    if (!(flags & kLmTriTwoSided) && Geom::Dot(HitPlaneNormal(hit), d) > 0)
                        continue;
                    SampleHitRadiance(colour, hit, Geom::Ray3{ origin, d }, hitNormal, nullptr);
                }
                if (colour == Geom::Vec3{ 0, 0, 0 })
                    continue;
                float c = settings.newIndirectModel
                              ? 0.5f
                              : std::max(0.0f, -Geom::Dot(normal, d) * Geom::Dot(hitNormal, d));
                colour *= settings.indirectScale;
                if (settings.inverseIndirectPower != 1.0f &&
                    std::fabs(colour[colour.DominantAxis()]) <= 1.0f)
                    for (int32_t a = 0; a < 3; a++)
                        colour[a] = std::pow(colour[a], settings.inverseIndirectPower);
                hits++;
                float facing = std::max(0.0f, -Geom::Dot(hitNormal, d));
                Geom::Vec3 local = basis.ToTangent(d);
                samples.push_back({ colour * facing, local, h });
                sum += colour * c;
                dominant += local * ((colour.x + colour.y + colour.z) / 3.0f * c * settings.indirectScale);
            }
            if (hits == 0)
                continue;
            int32_t texel = l * group.width + m;
            group.planes[4][texel] += sum / float(n);
            Geom::Vec3 mean = dominant / float(n);
            float len = mean.Length();
            Geom::Vec3 u = mean / (len != 0 ? len : 1.0f);
            Geom::Vec3 q = { 0, 0, 0 };
            for (const RaySample& r : samples)
                if (r.distance < kNoSample)
                    q += r.colour * std::max(0.0f, Geom::Dot(r.direction, u));
            group.planes[5][texel] += q / float(n);
            group.planes[6][texel] += mean / float(bounces);
        }
    }
}
