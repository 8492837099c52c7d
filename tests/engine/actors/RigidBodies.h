// Rigid bodies for the physics tests and benchmarks: a physics actor made a
// rigid set of points (rest shape taken, centred on them), links between
// every pair of its points, and the eight corners of a crate.
#pragma once

#include "engine/actors/PhysActor.h"

#include <vector>

namespace PhysTest {

// The actor becomes a rigid body of points at the corners (no links yet).
inline void MakeRigidBody(Engine::PhysActor& body, const std::vector<Geom::Vec3>& corners)
{
    body.movement->type = Engine::PhysActor::MT_RIGID_PARTICLE;
    body.collision->shape = Engine::PhysActor::CS_RIGID_PARTICLE;
    body.flags |= Engine::Actor::kFlagQuaternionAngles;
    for (const Geom::Vec3& c : corners) {
        Engine::PhysActor::RigidPoint p;
        p.prev = p.prevValid = p.pos = p.renderPos = c;
        body.rigid->points.Add(p);
    }
    body.UpdateRigidParticle();
    Geom::Vec3 sum = { 0, 0, 0 };
    for (const Geom::Vec3& c : corners)
        sum = sum + c;
    Geom::Vec3 centre = corners.empty() ? sum : sum * (1.0f / float(corners.size()));
    body.origin = body.movement->origin = body.movement->prevOrigin = centre;
}

// A link at its current length between every two points.
inline void LinkAllPoints(Engine::PhysActor& body)
{
    Array<Engine::PhysActor::RigidPoint>& points = body.rigid->points;
    for (int32_t a = 0; a < points.Count(); a++)
        for (int32_t b = a + 1; b < points.Count(); b++) {
            Engine::PhysActor::RigidLink link;
            link.points[0] = a;
            link.points[1] = b;
            link.length = (points[b].pos - points[a].pos).Length();
            body.rigid->links.Add(link);
        }
}

// The corners of an axis-aligned crate of the half size around the centre.
inline std::vector<Geom::Vec3> CrateCorners(const Geom::Vec3& centre, float half)
{
    std::vector<Geom::Vec3> corners;
    for (int k = 0; k < 8; k++)
        corners.push_back(centre + Geom::Vec3{ (k & 1) ? half : -half, (k & 2) ? half : -half, (k & 4) ? half : -half });
    return corners;
}

} // namespace PhysTest
