// Triangle scenes of the spatial benchmarks: a million small triangles
// scattered through a cube, and a grid of axis-aligned rooms with crates.
// Corners are listed three per triangle.
#pragma once

#include "Geom/Ray.h"
#include "Geom/Vector.h"

#include <chrono>
#include <cstdint>
#include <random>
#include <time.h>
#include <vector>

#ifdef HAVE_EMBREE
#include <embree3/rtcore.h>
#endif

namespace SpatialScenes {

using Geom::Vec3;

struct Scene {
    const char* name;
    std::vector<Vec3> corners;  // three per triangle
    float size;
    int32_t Count() const { return int32_t(corners.size() / 3); }
};

inline double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The process's CPU time in seconds. Single-threaded runs are timed with it,
// so that on a shared machine the time other programs hold the core does
// not count against either side; on an idle machine it equals the wall time.
inline double CpuNow()
{
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

inline double CpuSeconds(double start)
{
    return CpuNow() - start;
}

inline void AddQuad(Scene& scene, Vec3 a, Vec3 b, Vec3 c, Vec3 d)
{
    scene.corners.insert(scene.corners.end(), { a, b, c, a, c, d });
}

inline void AddBox(Scene& scene, Vec3 lo, Vec3 hi)
{
    Vec3 p[8];
    for (int k = 0; k < 8; k++)
        p[k] = { (k & 1) ? hi.x : lo.x, (k & 2) ? hi.y : lo.y, (k & 4) ? hi.z : lo.z };
    AddQuad(scene, p[0], p[1], p[3], p[2]);
    AddQuad(scene, p[4], p[6], p[7], p[5]);
    AddQuad(scene, p[0], p[4], p[5], p[1]);
    AddQuad(scene, p[2], p[3], p[7], p[6]);
    AddQuad(scene, p[0], p[2], p[6], p[4]);
    AddQuad(scene, p[1], p[5], p[7], p[3]);
}

inline Scene SmallTriangles(int32_t count)
{
    Scene scene = { "1M small triangles", {}, 1000.0f };
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> pos(0, scene.size);
    std::uniform_real_distribution<float> offset(-scene.size * 0.005f, scene.size * 0.005f);
    for (int32_t i = 0; i < count; i++) {
        Vec3 p = { pos(rng), pos(rng), pos(rng) };
        for (int k = 0; k < 3; k++)
            scene.corners.push_back(p + Vec3{ offset(rng), offset(rng), offset(rng) });
    }
    return scene;
}

// Rooms of 10 x 10 x 4 units on a grid, each a box of walls with a few
// crates inside.
inline Scene Rooms(int32_t perSide, int32_t floors)
{
    Scene scene = { "axis-aligned rooms", {}, 10.0f * perSide };
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> unit(0, 1);
    for (int32_t f = 0; f < floors; f++) {
        for (int32_t y = 0; y < perSide; y++) {
            for (int32_t x = 0; x < perSide; x++) {
                Vec3 lo = { 10.0f * x, 10.0f * y, 4.0f * f };
                AddBox(scene, lo, lo + Vec3{ 10, 10, 4 });
                for (int c = 0; c < 4; c++) {
                    Vec3 at = lo + Vec3{ 1 + 8 * unit(rng), 1 + 8 * unit(rng), 0 };
                    float s = 0.3f + unit(rng);
                    AddBox(scene, at, at + Vec3{ s, s, s });
                }
            }
        }
    }
    return scene;
}

#ifdef HAVE_EMBREE
// The corners as one committed Embree triangle geometry.
inline RTCScene NewEmbreeScene(RTCDevice device, const std::vector<Vec3>& corners)
{
    RTCScene rtc = rtcNewScene(device);
    RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    float* vertices = static_cast<float*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0,
                                                                   RTC_FORMAT_FLOAT3, 3 * sizeof(float),
                                                                   corners.size()));
    unsigned* indices = static_cast<unsigned*>(rtcSetNewGeometryBuffer(
        geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), corners.size() / 3));
    for (size_t i = 0; i < corners.size(); i++) {
        vertices[3 * i] = corners[i].x;
        vertices[3 * i + 1] = corners[i].y;
        vertices[3 * i + 2] = corners[i].z;
        indices[i] = unsigned(i);
    }
    rtcCommitGeometry(geometry);
    rtcAttachGeometry(rtc, geometry);
    rtcReleaseGeometry(geometry);
    rtcCommitScene(rtc);
    return rtc;
}

// Whether the ray (unit direction) hits within maxDistance, hits nearer
// than 1/2304 ignored as the baker does.
inline bool EmbreeHits(RTCScene rtc, RTCIntersectContext& context, const Geom::Ray3& ray, float maxDistance)
{
    RTCRayHit hit = {};
    hit.ray.org_x = ray.c.x, hit.ray.org_y = ray.c.y, hit.ray.org_z = ray.c.z;
    hit.ray.dir_x = ray.d.x, hit.ray.dir_y = ray.d.y, hit.ray.dir_z = ray.d.z;
    hit.ray.tnear = 0.00043402778f;
    hit.ray.tfar = maxDistance;
    hit.ray.mask = ~0u;
    hit.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(rtc, &context, &hit);
    return hit.hit.geomID != RTC_INVALID_GEOMETRY_ID;
}

// Whether anything blocks the segment from origin to origin + vector.
inline bool EmbreeOccluded(RTCScene rtc, RTCIntersectContext& context, const Geom::Ray3& segment)
{
    float length = segment.d.Length();
    RTCRay ray = {};
    ray.org_x = segment.c.x, ray.org_y = segment.c.y, ray.org_z = segment.c.z;
    ray.dir_x = segment.d.x / length, ray.dir_y = segment.d.y / length, ray.dir_z = segment.d.z / length;
    ray.tnear = 0.00043402778f;
    ray.tfar = length;
    ray.mask = ~0u;
    rtcOccluded1(rtc, &context, &ray);
    return ray.tfar < 0;
}
#endif

} // namespace SpatialScenes
