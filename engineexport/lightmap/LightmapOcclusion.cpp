// Ambient occlusion: one point per texel, rays over the hemisphere of its
// normal, each ray bringing the fraction of the occlusion distance it
// travels before a hit. Also the clearing and filtering of the bounce
// planes, which share the texel filter.
#include "engineexport/lightmap/LightmapBuilder.h"

#include "Core/Crypto/Random128.h"
#include "Geom/Matrix.h"

#include <algorithm>
#include <atomic>
#include <cmath>

// Spreads n directions over the hemisphere around +x, the axis the caller maps to the normal.
// Reversing the bits of j gives the angle as a fraction of a turn: j = 1 becomes 0x80000000, half
// a turn or 180 degrees, j = 2 gives 90 and j = 3 gives 270, so any prefix of the rays is already
// well spread. The offset is in degrees; j must be below n.
Geom::Vec3 HemisphereDirection(int32_t j, int32_t n, float offset)
{
    uint32_t bits = uint32_t(j);
    bits = (bits << 16) | (bits >> 16);
    bits = ((bits & 0x00ff00ffu) << 8) | ((bits & 0xff00ff00u) >> 8);
    bits = ((bits & 0x0f0f0f0fu) << 4) | ((bits & 0xf0f0f0f0u) >> 4);
    bits = ((bits & 0x33333333u) << 2) | ((bits & 0xccccccccu) >> 2);
    bits = ((bits & 0x55555555u) << 1) | ((bits & 0xaaaaaaaau) >> 1);
    // The square root gives each ray an equal area of the unit disc; lifted onto the hemisphere,
    // the rays crowd towards the normal by the cosine law, so the caller can take a plain average.
    float r = std::sqrt(float(j) / float(n));
    float phi = (float(double(bits) * (1.0 / 4294967296.0) * 360.0) + offset) * (3.14159265358979f / 180.0f);
    float y = r * std::cos(phi);
    float z = r * std::sin(phi);
    // Rounding can push y * y + z * z just above 1, and the clamp keeps the root from becoming
    // NaN.
    return { std::sqrt(std::max(0.0f, 1 - y * y - z * z)), y, z };
}

int32_t LightmapBuilder::AutoKernel(const LightmapGroup& group)
{
    float t = std::max(group.texelSizeU, group.texelSizeV);
    // Each halving of the texel size widens the kernel by two texels: 0.25 gives 5, 0.0625 gives
    // log2(4) = 2 and so 9. Coarser texels stop at 5, and the result is odd in every case.
    int32_t nearest = int32_t(std::lround(std::log2(0.25 / double(t))));
    return std::max(5, 2 * nearest + 5);
}

void LightmapBuilder::ClearBouncePlanes(int32_t g, int32_t)
{
    LightmapGroup& group = *groups[g];
    // Planes 4 to 6 collect the bounce light that FilterIndirect later adds to planes 0 to 2.
    for (int32_t p = 4; p < 7; p++)
        for (Geom::Vec3& v : group.planes[p])
            v = { 0, 0, 0 };
}

void LightmapBuilder::AmbientOcclusionTask(int32_t taskIndex, int32_t worker)
{
    progress.Invoke(groupTasks.count ? taskIndex * 100 / groupTasks.count : 0, -1, String());
    const GroupTask task = groupTasks[taskIndex];
    LightmapGroup& group = *groups[task.group];
    if (group.staticModel)
        return;
    // Each task seeds its own generator with its index, so the result does
    // not depend on which worker runs it.
    Random128 random;
    random.Seed(uint64_t(taskIndex), uint64_t(taskIndex));
    // Neighbouring tasks have nearly equal seeds, so the first outputs are thrown away before one
    // is used.
    for (int32_t i = 0; i < 64; i++)
        random.Next();
    int32_t run = task.firstRun;
    int32_t n = currentSampleCount;
    for (int32_t y = task.firstRow; y < task.firstRow + task.rowCount; y++) {
        if (Cancelled())
            return;
        for (int32_t x = 0; x < group.width; x++) {
            // The texel's first run names its triangle, negative where nothing covers it. It has
            // to be read before the loop below moves run on.
            int32_t first = run < group.runTriangles.count ? group.runTriangles[run] : -1;
            int32_t sum = 0;
            // A texel's run lengths add up to sampleCount: with 16 samples, runs of 10 and 6 are
            // both consumed. This comes before the uncovered test, or run would fall out of step
            // with x.
            while (sum < group.sampleCount && run < group.runLengths.count)
                sum += group.runLengths[run++];
            if (first < 0)
                continue;
            SurfaceSample s;
            GetSurfacePoint(first, task.group, group.TexelToSurface(float(x), float(y)), s);
            const Geom::Vec3& normal = s.normal;
            int32_t axis = 0;
            for (int32_t a = 1; a < 3; a++)
                if (std::fabs(normal[a]) > std::fabs(normal[axis]))
                    axis = a;
            Geom::Vec3 up = { 0, 0, 0 };
            // The up axis is never the normal's dominant one, so the two cannot be parallel: a
            // normal mostly along z takes y as up.
            up[(axis + 2) % 3] = 1;
            Geom::Mat3 frame = Geom::Mat3::FromForwardUp(normal, up);
            // One random turn per texel, shared by its rays, trades banding between texels for
            // noise.
            random.Next();
            float angle = float(double(uint32_t(random.words[1])) * (1.0 / 4294967296.0) * 360.0);
            Geom::Vec3 open = { 0, 0, 0 };
            int32_t count = 0;
            if (triangles[first].Flags() & kLmTriNoAmbientOcclusion) {
                open = { 1, 1, 1 };
                count = 1;
            } else {
                // Starting off the surface keeps the rays from hitting the triangle they leave.
                Geom::Vec3 origin = s.position + normal * settings.rayOffset;
                for (int32_t k = 0; k < n; k++) {
                    Geom::Vec3 local = HemisphereDirection(k, n, angle);
                    Geom::Vec3 dir = frame[0] * local.x + frame[1] * local.y + frame[2] * local.z;
                    int32_t hit = -1;
                    float d = TraceClosest(worker, 0, Geom::Ray3{ origin, dir }, &hit, settings.aoDistance);
                    count++;
                    // A ray with no positive distance adds nothing but is still counted, so it
                    // darkens the average. With an aoDistance of 128, a distance of 32 adds 0.25.
                    if (d > 0) {
                        float f = std::clamp(d / settings.aoDistance, 0.0f, 1.0f);
                        open += Geom::Vec3{ f, f, f };
                    }
                }
            }
            if (count > 0)
                group.planes[0][y * group.width + x] += open / float(count);
        }
    }
}

void LightmapBuilder::FilterAmbientOcclusion(int32_t g, int32_t)
{
    LightmapGroup& group = *groups[g];
    int32_t k = settings.indirectBlurKernel;
    if (k == 1 || group.staticModel)
        return;
    // Kernel 0 means automatic, and an even size is raised to the next odd one, 4 to 5, so that it
    // has a centre texel.
    if (settings.flags & kLightmapFilterIndirect)
        FilterGroup(k != 0 ? (k | 1) : AutoKernel(group), group, false);
    // The clamp comes first because a negative base with a fractional exponent gives NaN. An
    // exponent of 2 turns 0.5 into 0.25.
    for (Geom::Vec3& v : group.planes[0])
        for (int32_t c = 0; c < 3; c++)
            v[c] = std::pow(std::clamp(v[c], 0.0f, 1.0f), settings.aoExponent);
}

void LightmapBuilder::FilterIndirect(int32_t g)
{
    LightmapGroup& group = *groups[g];
    if (group.staticModel)
        return;
    // Three flag bits pick one of eight override sets; a negative override falls back to the
    // global setting, while 0 is a real value.
    int32_t split = int32_t((group.flags >> 25) & 7);
    const auto& o = settings.splitGroupOverride[split];
    int32_t k = o.indirectBlurKernel >= 0 ? o.indirectBlurKernel : settings.indirectBlurKernel;
    int32_t passes = o.indirectBlurLoops >= 0 ? o.indirectBlurLoops : settings.indirectBlurLoops;
    if (k != 1 && (settings.flags & kLightmapFilterIndirect))
        for (int32_t p = 0; p < passes; p++)
            FilterGroup(k != 0 ? (k | 1) : AutoKernel(group), group, false);
    for (int32_t b = 0; b < 3; b++) {
        Array<Geom::Vec3>& to = group.planes[b];
        const Array<Geom::Vec3>& from = group.planes[b + 4];
        // Planes of different sizes cannot be added texel by texel, so such a basis is left as it
        // is.
        if (to.count != from.count)
            continue;
        for (int32_t i = 0; i < to.count; i++)
            to[i] += from[i];
    }
}
