// The map renderer's particle batches: every listed effect runs its pending
// simulation step, then each emitter's particles become quads (four
// vertices each) in the emitter's vertex array, culled against the view and,
// when the emitter asks, sorted farthest first. Effects, emitters and
// particle ranges run as three nested parallel loops; a batch claims its
// vertex slots with an atomic add, so quads land in scheduling order.
#include "engine/render/MapRenderer.h"

#include "Core/Diag/Profile.h"
#include "Core/Threads/ParallelFor.h"
#include "Geom/Quat.h"
#include "engine/collision/MapTrace.h"
#include "engine/actors/ParticleEffect.h"

#include <algorithm>
#include <atomic>
#include <cmath>

using Engine::ParticleEffect;
using Engine::ParticleQuadVertex;

// Tests run from cheap to costly, and the first miss ends the search. Planes count distance as
// positive on the outside, so a box is dropped only when its nearest point lies beyond one plane.
// A box that straddles a plane is kept, and a zero maxDistanceSquared means no distance limit.
bool CullingVolume::BoxVisible(const Geom::Box3& b) const
{
    if (b.minv.x > box.maxv.x || b.maxv.x < box.minv.x || b.minv.y > box.maxv.y || b.maxv.y < box.minv.y ||
        b.minv.z > box.maxv.z || b.maxv.z < box.minv.z)
        return false;
    for (const Geom::Plane3& plane : planes)
        if (Geom::PlaneMinDistance(plane, b) > 0)
            return false;
    if (maxDistanceSquared != 0 && Geom::BoxDistanceSquared(b, eye) > maxDistanceSquared)
        return false;
    return true;
}

// A true answer lets PrepareRange skip BoxVisible for every quad of the effect.
bool CullingVolume::BoxFullyInside(const Geom::Box3& b) const
{
    // An effect without bounds can't be vouched for as a whole, so its quads are tested one by
    // one.
    if (b.IsEmpty())
        return false;
    if (b.minv.x > box.maxv.x || b.maxv.x < box.minv.x || b.minv.y > box.maxv.y || b.maxv.y < box.minv.y ||
        b.minv.z > box.maxv.z || b.maxv.z < box.minv.z)
        return false;
    if (maxDistanceSquared != 0) {
        bool cornersInside = (b.minv - eye).LengthSquared() <= maxDistanceSquared &&
                             (b.maxv - eye).LengthSquared() <= maxDistanceSquared;
        if (!cornersInside && Geom::BoxDistanceSquared(b, eye) > maxDistanceSquared)
            return false;
    }
    // The farthest point of the box must be strictly inside each plane. The negated comparison
    // also turns a NaN distance into false, which only costs the per-quad tests.
    for (const Geom::Plane3& plane : planes)
        if (!(Geom::PlaneMaxDistance(plane, b) < 0))
            return false;
    return true;
}

namespace {

// For camera-facing quads these are the camera's own axes in world space; an emitter with a fixed
// axis replaces all three in PrepareEmitter.
struct QuadBasis {
    Geom::Vec3 a;  // rotation axis
    Geom::Vec3 x;  // side
    Geom::Vec3 y;  // up
};

// Shared read-only by all the nested loops through a pointer, so it must outlive the outermost
// one.
struct PrepareContext {
    const RenderView* view;
    QuadBasis camera;
};

uint8_t ColorByte(float c)
{
    // Rounds to nearest, so 0.5 gives 127.5 and then 128. The negated test below catches NaN along
    // with negatives, before a cast that would be undefined for them.
    float v = std::round(c * 255.0f);
    if (!(v >= 0))
        return 0;
    return v > 255 ? 255 : uint8_t(v);
}

// x lands in the lowest byte and w in the highest, so (1, 0, 0, 1) packs to 0xFF0000FF.
uint32_t PackColor(const Geom::Vec4& c)
{
    return uint32_t(ColorByte(c.x)) | uint32_t(ColorByte(c.y)) << 8 | uint32_t(ColorByte(c.z)) << 16 |
           uint32_t(ColorByte(c.w)) << 24;
}

// Maps half / 65536 onto a 16-bit unorm. 32768 gives 32767.5 and rounds to 32768, while 65535
// gives just over 65534 and ends as 65534.
uint16_t UnormHalf(uint32_t half)
{
    // In double: float loses the halves of the larger values.
    double v = std::round(double(half) / 65536.0 * 65535.0);
    return v > 65535 ? 65535 : uint16_t(v);
}

void WriteQuad(ParticleQuadVertex* out, const Geom::Vec3 corners[4], const ParticleEffect::Particle& p,
               const Geom::Vec4& color)
{
    uint32_t packed = PackColor(color);
    // Corners 0 and 3 take uv0.x, corners 0 and 1 take uv0.y, so callers must pass corners in this
    // winding or the texture is twisted.
    float u[4] = { p.uv0.x, p.uv1.x, p.uv1.x, p.uv0.x };
    float v[4] = { p.uv0.y, p.uv0.y, p.uv1.y, p.uv1.y };
    uint16_t low = UnormHalf(p.randomHash & 0xFFFF);
    uint16_t high = UnormHalf(p.randomHash >> 16);
    for (int k = 0; k < 4; k++)
        out[k] = { corners[k], packed, u[k], v[k], { low, high } };
}

// The result is perpendicular to both the strip's direction and the line of sight, with length
// size, so the strip turns its flat side to the eye. When the two are parallel, or a particle sits
// at the eye, there is no such direction and the strip narrows to zero width there.
Geom::Vec3 SideVector(const Geom::Vec3& tangent, const Geom::Vec3& toPoint, float size)
{
    Geom::Vec3 c = Geom::Cross(tangent, toPoint);
    float length = c.Length();
    if (!(length > 0))
        return { 0, 0, 0 };
    return c * (size / length);
}

// Writes the quads of particles [first, end) of one emitter.
void PrepareRange(const PrepareContext& context, const ParticleListEntry& entry, bool fullyInside,
                  ParticleEffect::Emitter& emitter, const QuadBasis& basis, std::atomic<int32_t>& counter,
                  int32_t first, int32_t end)
{
    const ParticleEffect& effect = *entry.effect;
    const Geom::Mat4& toWorld = *effect.localToWorld;
    const Array<ParticleEffect::Particle>& particles = emitter.particles;
    ParticleQuadVertex* vertices = emitter.vertices.begin();
    // The flags are read once per batch, so one batch never mixes two settings.
    bool local = std::atomic_ref<int32_t>(emitter.local).load(std::memory_order_relaxed) != 0;
    bool segments = std::atomic_ref<int32_t>(emitter.trail).load(std::memory_order_relaxed) != 0 ||
                    std::atomic_ref<int32_t>(emitter.lightning).load(std::memory_order_relaxed) != 0;
    auto world = [&](const Geom::Vec3& p) { return local ? toWorld.TransformPoint(p) : p; };

    // Trails and lightning join particle i to i + 1, so four particles make three quads. The
    // neighbours read may belong to another batch, which is fine since particles are only read
    // here. This branch applies no culling, mask or stretch.
    if (segments) {
        int32_t count = particles.Count();
        const Geom::Vec3& eye = context.view->culling.eye;
        for (int32_t i = first; i < end && i < count - 1; i++) {
            const ParticleEffect::Particle& cur = particles[i];
            const ParticleEffect::Particle& next = particles[i + 1];
            Geom::Vec3 c = world(cur.position);
            Geom::Vec3 n = world(next.position);
            Geom::Vec3 n2 = i + 2 < count ? world(particles[i + 2].position) : n;
            // The tangent at a particle runs from its predecessor to its successor, and falls back
            // to the single segment at either end. Segment i computes its far tangent as p[i+2] -
            // p[i], and segment i + 1 computes its near tangent from the same two points, so
            // neighbouring quads share an edge without a gap.
            Geom::Vec3 tangentCur = i > 0 ? n - world(particles[i - 1].position) : n - c;
            Geom::Vec3 tangentNext = n2 - c;
            Geom::Vec3 s1 = SideVector(tangentCur, c - eye, cur.size);
            Geom::Vec3 s2 = SideVector(tangentNext, n - eye, next.size);
            Geom::Vec3 corners[4] = { c - s1, c + s1, n + s2, n - s2 };
            int32_t slot = counter.fetch_add(4, std::memory_order_relaxed);
            WriteQuad(vertices + slot, corners, cur, cur.color);
            // WriteQuad gave all four vertices the current particle's colour. Corners 2 and 3 sit
            // at the next particle, so they take its colour and the strip blends along its length.
            uint32_t nextColor = PackColor(next.color);
            vertices[slot + 2].color = nextColor;
            vertices[slot + 3].color = nextColor;
        }
        return;
    }

    float stretch = emitter.stretch;
    for (int32_t i = first; i < end; i++) {
        // The mask repeats every 32 particles: a mask of 1 keeps indices 0, 32, 64 and so on.
        if (!(entry.particleMask >> (uint32_t(i) & 31) & 1))
            continue;
        const ParticleEffect::Particle& p = particles[i];
        float s = (1.0f + entry.sizeBoost) * p.size;
        Geom::Quat spin = Geom::Quat::FromAxisAngle(p.ori, basis.a);
        // r and u are half extents, so a particle with s = 1 makes a quad two units across.
        Geom::Vec3 r = spin.Rotate(basis.x * s);
        Geom::Vec3 u = spin.Rotate(basis.y * s);
        Geom::Vec3 position = world(p.position);
        Geom::Vec3 start = position;
        Geom::Vec3 endPoint = position;
        // One edge stays at the particle and the other moves along its velocity. With z = 10,
        // velocity z = -200 and stretch 0.1 the far end would reach -10; a zmin of 0 lifts it back
        // to 0.
        if (stretch != 0) {
            Geom::Vec3 velocity = local ? toWorld.TransformDirection(p.velocity) : p.velocity;
            endPoint = position + velocity * stretch;
            start.z = std::max(start.z, p.zmin);
            endPoint.z = std::max(endPoint.z, p.zmin);
        }
        Geom::Vec3 corners[4] = { endPoint + r + u, start - r + u, start - r - u, endPoint + r - u };
        // Culling comes before the slot is claimed, so rejected quads leave no holes in the vertex
        // array.
        if (!fullyInside) {
            Geom::Box3 box;
            for (const Geom::Vec3& corner : corners)
                box.AddPoint(corner);
            if (!context.view->culling.BoxVisible(box))
                continue;
        }
        int32_t slot = counter.fetch_add(4, std::memory_order_relaxed);
        WriteQuad(vertices + slot, corners, p, p.color);
    }
}

void SortQuads(Array<ParticleQuadVertex>& vertices, const Geom::Mat4& worldToCamera)
{
    int32_t quads = vertices.Count() / 4;
    if (quads < 2)
        return;
    // The dot product with this axis is the camera-space x, used as depth. The translation is left
    // out because it shifts every quad equally and can't change the order.
    Geom::Vec3 depthAxis = { worldToCamera[0].x, worldToCamera[1].x, worldToCamera[2].x };
    struct Key {
        float key;
        int32_t quad;
    };
    Array<Key> keys;
    keys.Resize(quads);
    for (int32_t q = 0; q < quads; q++) {
        const ParticleQuadVertex* v = &vertices[4 * q];
        Geom::Vec3 centre = (v[0].position + v[1].position + v[2].position + v[3].position) * 0.25f;
        // Negated so that an ascending sort puts the farthest first: depths 5 and 20 become -5 and
        // -20, and the quad at 20 leads.
        keys[q] = { -Geom::Dot(centre, depthAxis), q };
    }
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.key < b.key; });
    // The reordering needs a second array, since writing in place would overwrite quads not yet
    // moved.
    Array<ParticleQuadVertex> sorted;
    sorted.Resize(vertices.Count());
    for (int32_t q = 0; q < quads; q++)
        for (int k = 0; k < 4; k++)
            sorted[4 * q + k] = vertices[4 * keys[q].quad + k];
    for (int32_t i = 0; i < sorted.Count(); i++)
        vertices[i] = sorted[i];
}

void PrepareEmitter(const PrepareContext& context, const ParticleListEntry& entry, bool fullyInside,
                    ParticleEffect::Emitter& emitter)
{
    int32_t count = emitter.particles.Count();
    // Sized for the worst case up front, because batches write through a raw pointer and the array
    // must not move while they run.
    emitter.vertices.Resize(4 * count);
    std::atomic<int32_t> counter{ 0 };
    int32_t axis = std::atomic_ref<int32_t>(emitter.axis).load(std::memory_order_relaxed);
    QuadBasis basis = context.camera;
    // Axis 2 gives a = z, x = (1, 0, 0) and y = (0, 1, 0), a quad lying flat in the ground plane.
    // A value outside 0 to 2 keeps the camera basis.
    if (axis >= 0 && axis <= 2) {
        Geom::Vec3 units[3] = { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };
        basis.a = units[axis];
        basis.x = units[(axis + 1) % 3];
        basis.y = Geom::Cross(basis.a, basis.x);
    }
    const PrepareContext* ctx = &context;
    const ParticleListEntry* item = &entry;
    ParticleEffect::Emitter* target = &emitter;
    std::atomic<int32_t>* claimed = &counter;
    auto body = ParallelFor::RangeBody::FromLambda(
        [ctx, item, fullyInside, target, basis, claimed](int32_t first, int32_t end, int32_t) {
            ProfileScope scope(2, "Prepare particle batch");
            PrepareRange(*ctx, *item, fullyInside, *target, basis, *claimed, first, end);
        });
    ParallelFor::RunRange(body, count, 128);
    // Cuts the array to the slots claimed: 100 particles with 30 culled go from 400 vertices to
    // 280. This must precede SortQuads, which takes its quad count from the array length.
    emitter.vertices.Resize(counter.load());
    bool segments = std::atomic_ref<int32_t>(emitter.trail).load(std::memory_order_relaxed) != 0 ||
                    std::atomic_ref<int32_t>(emitter.lightning).load(std::memory_order_relaxed) != 0;
    if (std::atomic_ref<int32_t>(emitter.sort).load(std::memory_order_relaxed) != 0 && !segments)
        SortQuads(emitter.vertices, context.view->worldToCamera);
}

void PrepareParticleVerts(const PrepareContext& context, const ParticleListEntry& entry, uint32_t frame)
{
    ParticleEffect& effect = *entry.effect;
    // Stamped before culling, so an effect whose quads are all rejected still counts as drawn this
    // frame.
    effect.lastDrawnFrame = frame;
    const Geom::Box3& localBox = effect.renderInfo->localBox;
    // An empty box is passed on untransformed, and BoxFullyInside then answers false for it.
    Geom::Box3 worldBox = localBox.IsEmpty() ? localBox : localBox.Transform(*effect.localToWorld);
    bool fullyInside = context.view->culling.BoxFullyInside(worldBox);
    const PrepareContext* ctx = &context;
    const ParticleListEntry* item = &entry;
    auto body = ParallelFor::IndexBody::FromLambda([ctx, item, fullyInside](int32_t index, int32_t) {
        PrepareEmitter(*ctx, *item, fullyInside, item->effect->emitters[index]);
    });
    ParallelFor::Run(body, effect.emitters.Count(), 1);
}

} // namespace

void MapRenderer::PrepareParticles(const RenderView& view)
{
    if (particleList.Count() == 0)
        return;
    ProfileScope scope(1, "MapRenderer::PrepareParticles");
    Geom::Mat4 cameraToWorld = view.worldToCamera.Inverse();
    PrepareContext context = { &view, { cameraToWorld[0].XYZ(), cameraToWorld[1].XYZ(), cameraToWorld[2].XYZ() } };
    const PrepareContext* ctx = &context;
    const ParticleListEntry* entries = particleList.begin();
    uint32_t frame = frameNumber;
    // Simulation must finish before an effect's vertices are built, because PrepareEmitter sizes
    // its array from the particle count. An effect should be listed once only: two entries could
    // step it and write its vertices from two threads.
    auto body = ParallelFor::RangeBody::FromLambda([ctx, entries, frame](int32_t first, int32_t end, int32_t) {
        ProfileScope scope(2, "SimulateParticles");
        for (int32_t i = first; i < end; i++)
            Engine::ParticleSim::Simulate(*entries[i].effect);
        for (int32_t i = first; i < end; i++)
            PrepareParticleVerts(*ctx, entries[i], frame);
    });
    ParallelFor::RunRange(body, particleList.Count(), 0);
}

// Replaces the whole particle list, even for a null effect, which leaves it empty. The entry's
// full mask and zero boost draw each particle at its own size.
void MapRenderer::PrepareParticleEffect(Engine::ParticleEffect* effect, const RenderView& view)
{
    particleList.Clear();
    if (!effect)
        return;
    particleList.Add({ effect, 0xFFFFFFFFu, 0.0f });
    PrepareParticles(view);
}
