// Rigid bodies beside Bullet and ODE on one generated scene: a floor with
// boxes and ramps on it, given to Bullet as a btBvhTriangleMeshShape and to
// ODE as a trimesh of the same triangles. 500 crates are dropped onto it,
// ours as eight linked points (corners 0.25 from the centre, point radius
// 0.25), the peers' as boxes of the same size (1 x 1 x 1) and mass (100),
// from the same start placements and velocities, with restitution 0.9; the
// crates collide with the scene and with each other. One step of 1/55 s per
// frame on every side (Bullet without substeps, ODE's quick step) with four
// solver iterations, as our four link sweeps.
// Rates are body steps per CPU second (process time, all threads), ours
// with 1 and 4 job workers; a ratio is ours over the peer's (above 1: we are
// faster). Contacts per step: ours are the tasks the steps post to the main
// thread (a point's push on another crate, bounces and bumps), which the
// bench runs on the main thread after each frame; Bullet's the manifolds
// with at least one point, ODE's the colliding geometry pairs. "lost" counts
// the crates whose centre ended below the floor (fallen through the scene).
// Arguments: [frames].
#include "Core/Threads/JobSystem.h"
#include "bench/EngineBenchModules.h"
#include "bench/LoadAverage.h"
#include "bench/PhysicsFrame.h"
#include "bench/TriangleScene.h"
#include "engine/actors/PhysActor.h"
#include "engine/world/Runtime.h"
#include "tests/engine/scripthost/MainThreadQueue.h"
#include "tests/engine/actors/RigidBodies.h"

#include <btBulletDynamicsCommon.h>
#include <ode/ode.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

using namespace Engine;
using Geom::Box3;
using Geom::Vec3;

namespace {

constexpr float kDt = 1.0f / 55.0f;
constexpr int kCrates = 500;
constexpr float kCornerOffset = 0.25f;  // our points sit this far from the centre on each axis
constexpr float kHalfSize = 0.5f;       // the crate's half size: offset plus point radius
constexpr float kMass = 100.0f;
constexpr float kRestitution = 0.9f;
constexpr float kGravity = 19.62f;
constexpr int kSolverIterations = 4;

// A floor of 8 x 8 cells over [-40, 40]^2 with 30 boxes and 12 ramps on it.
void GenerateScene(TriangleScene& scene)
{
    for (int x = -4; x < 4; x++)
        for (int y = -4; y < 4; y++)
            scene.Quad({ x * 10.0f, y * 10.0f, 0 }, { x * 10.0f + 10, y * 10.0f, 0 },
                       { x * 10.0f + 10, y * 10.0f + 10, 0 }, { x * 10.0f, y * 10.0f + 10, 0 });
    std::mt19937 rng(97);
    std::uniform_real_distribution<float> pos(-30, 26), size(0.5f, 3), height(0.3f, 2);
    for (int i = 0; i < 30; i++) {
        float x = pos(rng), y = pos(rng);
        scene.Box({ x, y, -0.5f }, { x + size(rng), y + size(rng), height(rng) });
    }
    for (int i = 0; i < 12; i++) {
        float x = pos(rng), y = pos(rng);
        scene.Quad({ x, y, 0 }, { x + 4, y, 2 }, { x + 4, y + 4, 2 }, { x, y + 4, 0 });
    }
}

struct Start {
    Vec3 centre;
    Vec3 velocity;
};

// Crates over [-25, 25]^2 in layers 2.5 apart, so that they land on each
// other, with sideways velocities.
std::vector<Start> Starts()
{
    std::vector<Start> out;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> jitter(-0.4f, 0.4f), speed(-3, 3);
    for (int i = 0; i < kCrates; i++) {
        int cell = i % 100, layer = i / 100;
        Vec3 centre = { (cell % 10) * 5.0f - 22.5f + jitter(rng), (cell / 10) * 5.0f - 22.5f + jitter(rng),
                        3.0f + layer * 2.5f };
        out.push_back({ centre, { speed(rng), speed(rng), 0 } });
    }
    return out;
}

// Crates whose centre ended below this fell through the scene.
constexpr float kLostBelow = -1.0f;

struct Result {
    double stepsPerCpuSecond;
    double contactsPerStep;
    int lost;  // crates below the floor at the end
};

Result RunOurs(const TriangleScene& scene, int32_t workers, int frames)
{
    GetJobSystem()->Start(workers);
    MainThreadQueue queue;
    Runtime* runtime = Runtime::Create();
    scene.AddToMap(runtime->map);
    runtime->trace.AttachMap(&runtime->map);
    std::vector<ObjectPtr<PhysActor>> crates;
    std::vector<PhysActor*> list;
    for (const Start& s : Starts()) {
        ObjectPtr<PhysActor> a(static_cast<PhysActor*>(ClassRegistry::CreateObject(Name::FromCStr(PhysActor::kClassName))));
        PhysTest::MakeRigidBody(*a.Get(), PhysTest::CrateCorners(s.centre, kCornerOffset));
        PhysTest::LinkAllPoints(*a.Get());
        a->physics->mass = kMass;
        a->rigid->restitution = kRestitution;
        // The points start moving: their previous places lie one step back.
        for (PhysActor::RigidPoint& p : a->rigid->points)
            p.prev = p.prevValid = p.pos - s.velocity * kDt;
        crates.push_back(a);
        list.push_back(a.Get());
    }
    size_t posted = 0;
    double seconds = TimeCalls(CpuSeconds, frames, [&](int64_t) {
        StepPhysicsFrame(*runtime, list, kDt);
        posted += queue.Drain();
    });
    int lost = 0;
    for (PhysActor* a : list) {
        lost += a->movement->origin.z < kLostBelow;
        a->collisionEntry = -1;
    }
    crates.clear();
    Runtime::Destroy();
    return { double(kCrates) * frames / seconds, double(posted) / frames, lost };
}

Result RunBullet(const TriangleScene& scene, int frames)
{
    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher(&configuration);
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world(&dispatcher, &broadphase, &solver, &configuration);
    world.setGravity(btVector3(0, 0, -kGravity));
    world.getSolverInfo().m_numIterations = kSolverIterations;
    btTriangleMesh mesh;
    scene.AddToMesh(mesh);
    btBvhTriangleMeshShape meshShape(&mesh, true);
    btRigidBody::btRigidBodyConstructionInfo staticInfo(0, nullptr, &meshShape);
    btRigidBody ground(staticInfo);
    // Bullet multiplies the two restitutions: the crates' 0.9 applies.
    ground.setRestitution(1.0f);
    world.addRigidBody(&ground);

    btBoxShape box(btVector3(kHalfSize, kHalfSize, kHalfSize));
    btVector3 inertia;
    box.calculateLocalInertia(kMass, inertia);
    std::vector<std::unique_ptr<btRigidBody>> bodies;
    std::vector<std::unique_ptr<btDefaultMotionState>> motions;
    for (const Start& s : Starts()) {
        btTransform t;
        t.setIdentity();
        t.setOrigin(btVector3(s.centre.x, s.centre.y, s.centre.z));
        auto motion = std::make_unique<btDefaultMotionState>(t);
        btRigidBody::btRigidBodyConstructionInfo info(kMass, motion.get(), &box, inertia);
        auto body = std::make_unique<btRigidBody>(info);
        body->setRestitution(kRestitution);
        body->setLinearVelocity(btVector3(s.velocity.x, s.velocity.y, s.velocity.z));
        world.addRigidBody(body.get());
        motions.push_back(std::move(motion));
        bodies.push_back(std::move(body));
    }
    double contacts = 0;
    double seconds =
        TimeCalls(CpuSeconds, frames, [&](int64_t) { contacts += StepBulletFrame(world, dispatcher, kDt); });
    int lost = 0;
    for (auto& b : bodies) {
        lost += b->getCenterOfMassPosition().z() < kLostBelow;
        world.removeRigidBody(b.get());
    }
    world.removeRigidBody(&ground);
    return { double(kCrates) * frames / seconds, contacts / frames, lost };
}

// ODE's world during one run; the collision callback adds contact joints.
struct OdeRun {
    dWorldID world;
    dJointGroupID contactJoints;
    long pairs = 0;
};

void OdeNearCallback(void* data, dGeomID a, dGeomID b)
{
    OdeRun& run = *static_cast<OdeRun*>(data);
    dBodyID bodyA = dGeomGetBody(a), bodyB = dGeomGetBody(b);
    if (bodyA && bodyB && dAreConnected(bodyA, bodyB))
        return;
    constexpr int kMaxContacts = 8;
    dContact contacts[kMaxContacts];
    int n = dCollide(a, b, kMaxContacts, &contacts[0].geom, sizeof(dContact));
    if (n > 0)
        run.pairs++;
    for (int i = 0; i < n; i++) {
        contacts[i].surface.mode = dContactBounce;
        contacts[i].surface.mu = 0.5;
        contacts[i].surface.bounce = kRestitution;
        contacts[i].surface.bounce_vel = 0.1;
        dJointID joint = dJointCreateContact(run.world, run.contactJoints, &contacts[i]);
        dJointAttach(joint, bodyA, bodyB);
    }
}

Result RunOde(const TriangleScene& scene, int frames)
{
    dInitODE2(0);
    OdeRun run;
    run.world = dWorldCreate();
    dWorldSetGravity(run.world, 0, 0, -kGravity);
    dWorldSetQuickStepNumIterations(run.world, kSolverIterations);
    dSpaceID space = dHashSpaceCreate(nullptr);
    run.contactJoints = dJointGroupCreate(0);

    std::vector<dReal> vertices;
    std::vector<int> indices;
    for (size_t i = 0; i < scene.corners.size(); i++) {
        vertices.insert(vertices.end(), { scene.corners[i].x, scene.corners[i].y, scene.corners[i].z });
        indices.push_back(int(i));
    }
    dTriMeshDataID meshData = dGeomTriMeshDataCreate();
    dGeomTriMeshDataBuildDouble(meshData, vertices.data(), 3 * sizeof(dReal), int(scene.corners.size()),
                                indices.data(), int(indices.size()), 3 * sizeof(int));
    dCreateTriMesh(space, meshData, nullptr, nullptr, nullptr);

    std::vector<dBodyID> bodies;
    for (const Start& s : Starts()) {
        dBodyID body = dBodyCreate(run.world);
        bodies.push_back(body);
        dMass mass;
        dMassSetBoxTotal(&mass, kMass, 2 * kHalfSize, 2 * kHalfSize, 2 * kHalfSize);
        dBodySetMass(body, &mass);
        dBodySetPosition(body, s.centre.x, s.centre.y, s.centre.z);
        dBodySetLinearVel(body, s.velocity.x, s.velocity.y, s.velocity.z);
        dGeomID geom = dCreateBox(space, 2 * kHalfSize, 2 * kHalfSize, 2 * kHalfSize);
        dGeomSetBody(geom, body);
    }
    double seconds = TimeCalls(CpuSeconds, frames, [&](int64_t) {
        dSpaceCollide(space, &run, &OdeNearCallback);
        dWorldQuickStep(run.world, kDt);
        dJointGroupEmpty(run.contactJoints);
    });
    int lost = 0;
    for (dBodyID body : bodies)
        lost += dBodyGetPosition(body)[2] < kLostBelow;
    dJointGroupDestroy(run.contactJoints);
    dSpaceDestroy(space);
    dGeomTriMeshDataDestroy(meshData);
    dWorldDestroy(run.world);
    dCloseODE();
    return { double(kCrates) * frames / seconds, double(run.pairs) / frames, lost };
}

} // namespace

int main(int argc, char** argv)
{
    int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
    EngineBenchModules modules(4);
    TriangleScene scene;
    GenerateScene(scene);
    std::printf("scene: %zu triangles, %d crates, %d frames of 1/55 s\n", scene.Triangles(), kCrates, frames);
    Result one = RunOurs(scene, 1, frames);
    Result four = RunOurs(scene, 4, frames);
    Result bullet = RunBullet(scene, frames);
    Result ode = RunOde(scene, frames);
    std::printf("%-16s %16s %14s %6s %14s %14s\n", "", "body steps/cpu s", "contacts/step", "lost", "ours 1 / peer",
                "ours 4 / peer");
    std::printf("%-16s %16.0f %14.1f %6d\n", "ours 1 worker", one.stepsPerCpuSecond, one.contactsPerStep, one.lost);
    std::printf("%-16s %16.0f %14.1f %6d\n", "ours 4 workers", four.stepsPerCpuSecond, four.contactsPerStep,
                four.lost);
    for (const auto& [name, peer] : { std::pair<const char*, Result>{ "bullet", bullet }, { "ode", ode } })
        std::printf("%-16s %16.0f %14.1f %6d %14.2f %14.2f\n", name, peer.stepsPerCpuSecond, peer.contactsPerStep,
                    peer.lost, one.stepsPerCpuSecond / peer.stepsPerCpuSecond,
                    four.stepsPerCpuSecond / peer.stepsPerCpuSecond);
    PrintLoadAverage();
    return 0;
}
