// The input of the particle model's quad preparation (particle_model.py,
// task "quads") for one emitter, and the script that runs the model.
#pragma once

#include "engine/render/MapRenderer.h"
#include "engine/actors/ParticleEffect.h"
#include "tests/Support/PythonOracle.h"

#include <sstream>
#include <string>

inline std::string ParticleModelScript()
{
    return "exec(open('" + std::string(TEST_DATA_DIR) + "/../engine/actors/particle_model.py').read())\n";
}

inline void PutVec(std::ostringstream& out, const Geom::Vec3& v)
{
    PutFloat(out, v.x);
    PutFloat(out, v.y);
    PutFloat(out, v.z);
}

inline void PutMat(std::ostringstream& out, const Geom::Mat4& m)
{
    for (int32_t r = 0; r < 4; r++)
        for (float v : { m[r].x, m[r].y, m[r].z, m[r].w })
            PutFloat(out, v);
}

// The view, the effect's placement, the mask and boost of its list entry,
// the emitter's settings and its particles.
inline std::string QuadModelInput(const RenderView& view, const Geom::Mat4& localToWorld, uint32_t mask, float boost,
                                  const Engine::ParticleEffect::Emitter& e)
{
    std::ostringstream in;
    in << "quads\n";
    PutMat(in, view.worldToCamera);
    PutVec(in, view.culling.box.minv);
    PutVec(in, view.culling.box.maxv);
    in << view.culling.planes.Count() << " ";
    for (const Geom::Plane3& plane : view.culling.planes) {
        PutVec(in, plane.n);
        PutFloat(in, plane.d);
    }
    PutFloat(in, view.culling.maxDistanceSquared);
    PutVec(in, view.culling.eye);
    PutMat(in, localToWorld);
    in << mask << " ";
    PutFloat(in, boost);
    in << e.local << " " << (e.trail ? 3 : 0) << " " << e.axis << " ";
    PutFloat(in, e.stretch);
    in << e.particles.Count() << "\n";
    for (const Engine::ParticleEffect::Particle& p : e.particles) {
        PutVec(in, p.position);
        PutVec(in, p.velocity);
        for (float v : { p.zmin, p.size, p.ori, p.color.x, p.color.y, p.color.z, p.color.w, p.uv0.x, p.uv0.y,
                         p.uv1.x, p.uv1.y })
            PutFloat(in, v);
        in << p.randomHash << "\n";
    }
    return in.str();
}
