// The physics step beside Bullet on one generated scene: a floor with
// stairs, ramps and walls, given to Bullet as a btBvhTriangleMeshShape of the
// same triangles. One step of 1/55 s per frame on both sides (Bullet without
// substeps), the same start placements and inputs:
// - 1,000 walking capsules beside btKinematicCharacterControllers, spaced so
//   that no two touch;
// - 1,000 bouncing actors beside Bullet boxes of the same half extents
//   (angular factor 0, restitution 0.9, no friction), colliding with the
//   scene and with each other.
// Rates are actor steps per CPU second (process time, all threads), ours
// with 1 and 4 job workers; the ratio is ours over Bullet's (above 1: we
// are faster). Contacts per step: ours are the main-thread events the
// steps post (contact pairs, bounces, landings) halved, Bullet's the
// manifolds with at least one point (a character touching the floor counts
// once per triangle it touches). Arguments: [frames].
#include "Core/Threads/JobSystem.h"
#include "Core/Threads/MainThreadHooks.h"
#include "bench/EngineBenchModules.h"
#include "bench/LoadAverage.h"
#include "bench/PhysicsFrame.h"
#include "bench/TriangleScene.h"
#include "engine/actors/PhysActor.h"
#include "engine/world/Runtime.h"

#include <btBulletDynamicsCommon.h>
#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <BulletDynamics/Character/btKinematicCharacterController.h>

#include <atomic>
#include <cmath>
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
constexpr int kActors = 1000;

// The main-thread queue of the bench: counts and drops the posted events.
std::atomic<int64_t> g_posted{ 0 };
void CountPost(const MainThreadHooks::Task& task)
{
    g_posted++;
    task.Invoke();
}

struct Scene : TriangleScene {
    // A floor of 10 x 10 cells over [-100, 100]^2, then stairs, ramps and
    // walls scattered over it.
    void Generate()
    {
        for (int x = -10; x < 10; x++)
            for (int y = -10; y < 10; y++)
                Quad({ x * 10.0f, y * 10.0f, 0 }, { x * 10.0f + 10, y * 10.0f, 0 }, { x * 10.0f + 10, y * 10.0f + 10, 0 },
                     { x * 10.0f, y * 10.0f + 10, 0 });
        std::mt19937 rng(94);
        std::uniform_real_distribution<float> pos(-90, 80);
        for (int i = 0; i < 40; i++) {
            float x = pos(rng), y = pos(rng);
            for (int s = 0; s < 5; s++)
                Box({ x + s * 1.0f, y, -1 }, { x + 6, y + 6, 0.1f * float(s + 1) });
            float rx = pos(rng), ry = pos(rng);
            float rise = i % 2 ? 0.75f : 1.33f;
            Quad({ rx, ry, 0 }, { rx + 6, ry, 6 * rise }, { rx + 6, ry + 6, 6 * rise }, { rx, ry + 6, 0 });
            float wx = pos(rng), wy = pos(rng);
            Box({ wx, wy, 0 }, { wx + (i % 2 ? 8.0f : 0.5f), wy + (i % 2 ? 0.5f : 8.0f), 3 });
        }
    }
};

// Our world over the scene's triangles.
void BuildOurs(Runtime& runtime, const Scene& scene)
{
    MapFile& map = runtime.map;
    scene.AddToMap(map);
    runtime.trace.AttachMap(&map);
}

struct Start {
    Vec3 origin;
    Vec3 velocity;
    float yaw;
};

std::vector<Start> Starts(bool walkers)
{
    std::vector<Start> out;
    std::mt19937 rng(walkers ? 1 : 2);
    std::uniform_real_distribution<float> u(0, 1);
    for (int i = 0; i < kActors; i++) {
        // Walkers on a grid of 5 units (they never meet within the run);
        // bouncers dropped over a smaller area, so they meet.
        if (walkers)
            out.push_back({ { (i % 32) * 5.0f - 80, (i / 32) * 5.0f - 80, 1.2f }, { 0, 0, 0 }, u(rng) * 360 });
        else
            out.push_back({ { u(rng) * 60 - 30, u(rng) * 60 - 30, 2 + u(rng) * 8 },
                            { u(rng) * 8 - 4, u(rng) * 8 - 4, u(rng) * 4 },
                            0 });
    }
    return out;
}

struct Result {
    double stepsPerCpuSecond;
    double contactsPerStep;
};

Result RunOurs(const Scene& scene, bool walkers, int32_t workers, int frames)
{
    GetJobSystem()->Start(workers);
    Runtime* runtime = Runtime::Create();
    BuildOurs(*runtime, scene);
    std::vector<ObjectPtr<PhysActor>> actors;
    std::vector<PhysActor*> list;
    for (const Start& s : Starts(walkers)) {
        ObjectPtr<PhysActor> a(static_cast<PhysActor*>(ClassRegistry::CreateObject(Name::FromCStr(PhysActor::kClassName))));
        a->origin = a->movement->origin = a->movement->prevOrigin = s.origin;
        a->velocity = s.velocity;
        a->angles = { s.yaw, 0, 0 };
        if (walkers) {
            a->controller->forward = 1;
        } else {
            a->movement->type = PhysActor::MT_BOUNCING;
            a->movement->restitution = 0.9f;
            a->collision->radius = 0.25f;
            a->collision->height = 0.25f;
        }
        actors.push_back(a);
        list.push_back(a.Get());
    }
    g_posted = 0;
    double seconds = TimeCalls(CpuSeconds, frames, [&](int64_t) { StepPhysicsFrame(*runtime, list, kDt); });
    for (PhysActor* a : list)
        a->collisionEntry = -1;
    actors.clear();
    Runtime::Destroy();
    return { double(kActors) * frames / seconds, double(g_posted.load()) / 2 / frames };
}

Result RunBullet(const Scene& scene, bool walkers, int frames)
{
    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher(&configuration);
    btDbvtBroadphase broadphase;
    btGhostPairCallback ghostCallback;
    broadphase.getOverlappingPairCache()->setInternalGhostPairCallback(&ghostCallback);
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world(&dispatcher, &broadphase, &solver, &configuration);
    world.setGravity(btVector3(0, 0, -19.62f));
    btTriangleMesh mesh;
    scene.AddToMesh(mesh);
    btBvhTriangleMeshShape meshShape(&mesh, true);
    btRigidBody::btRigidBodyConstructionInfo staticInfo(0, nullptr, &meshShape);
    btRigidBody ground(staticInfo);
    ground.setRestitution(1.0f);
    ground.setFriction(0);
    world.addRigidBody(&ground);

    std::vector<std::unique_ptr<btPairCachingGhostObject>> ghosts;
    std::vector<std::unique_ptr<btKinematicCharacterController>> controllers;
    std::vector<std::unique_ptr<btRigidBody>> bodies;
    std::vector<std::unique_ptr<btDefaultMotionState>> motions;
    btCapsuleShapeZ capsule(0.5f, 1.0f);
    btBoxShape box(btVector3(0.25f, 0.25f, 0.25f));
    box.setMargin(0);
    std::vector<btVector3> walk;
    for (const Start& s : Starts(walkers)) {
        btTransform t;
        t.setIdentity();
        t.setOrigin(btVector3(s.origin.x, s.origin.y, s.origin.z));
        if (walkers) {
            auto ghost = std::make_unique<btPairCachingGhostObject>();
            ghost->setWorldTransform(t);
            ghost->setCollisionShape(&capsule);
            ghost->setCollisionFlags(btCollisionObject::CF_CHARACTER_OBJECT);
            auto controller = std::make_unique<btKinematicCharacterController>(ghost.get(), &capsule, 0.145f,
                                                                               btVector3(0, 0, 1));
            controller->setGravity(btVector3(0, 0, -19.62f));
            world.addCollisionObject(ghost.get(), btBroadphaseProxy::CharacterFilter,
                                     btBroadphaseProxy::StaticFilter | btBroadphaseProxy::DefaultFilter);
            world.addAction(controller.get());
            float yaw = s.yaw * float(M_PI) / 180.0f;
            walk.push_back(btVector3(std::cos(yaw), std::sin(yaw), 0) * (8.6f * kDt));
            ghosts.push_back(std::move(ghost));
            controllers.push_back(std::move(controller));
        } else {
            auto motion = std::make_unique<btDefaultMotionState>(t);
            btRigidBody::btRigidBodyConstructionInfo info(1.0f, motion.get(), &box, btVector3(0, 0, 0));
            auto body = std::make_unique<btRigidBody>(info);
            body->setAngularFactor(0);
            body->setRestitution(0.9f);
            body->setFriction(0);
            body->setLinearVelocity(btVector3(s.velocity.x, s.velocity.y, s.velocity.z));
            world.addRigidBody(body.get());
            motions.push_back(std::move(motion));
            bodies.push_back(std::move(body));
        }
    }
    for (size_t i = 0; i < controllers.size(); i++)
        controllers[i]->setWalkDirection(walk[i]);
    double contacts = 0;
    double seconds =
        TimeCalls(CpuSeconds, frames, [&](int64_t) { contacts += StepBulletFrame(world, dispatcher, kDt); });
    for (auto& c : controllers)
        world.removeAction(c.get());
    for (auto& g : ghosts)
        world.removeCollisionObject(g.get());
    for (auto& b : bodies)
        world.removeRigidBody(b.get());
    world.removeRigidBody(&ground);
    return { double(kActors) * frames / seconds, contacts / frames };
}

} // namespace

int main(int argc, char** argv)
{
    int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
    EngineBenchModules modules(4);
    MainThreadHooks::Post = MainThreadHooks::PostHook::FromFunctionPointer(&CountPost);
    Scene scene;
    scene.Generate();
    std::printf("scene: %zu triangles, %d actors, %d frames of 1/55 s\n", scene.corners.size() / 3, kActors, frames);
    std::printf("%-10s %16s %16s %16s %10s %10s %10s %10s\n", "scene", "ours 1 worker", "ours 4 workers",
                "bullet", "ratio 1", "ratio 4", "ours c/st", "bullet c/st");
    for (bool walkers : { true, false }) {
        Result one = RunOurs(scene, walkers, 1, frames);
        Result four = RunOurs(scene, walkers, 4, frames);
        Result bullet = RunBullet(scene, walkers, frames);
        std::printf("%-10s %16.0f %16.0f %16.0f %10.2f %10.2f %10.1f %10.1f\n", walkers ? "walking" : "bouncing",
                    one.stepsPerCpuSecond, four.stepsPerCpuSecond, bullet.stepsPerCpuSecond,
                    one.stepsPerCpuSecond / bullet.stepsPerCpuSecond, four.stepsPerCpuSecond / bullet.stepsPerCpuSecond,
                    one.contactsPerStep, bullet.contactsPerStep);
    }
    PrintLoadAverage();
    MainThreadHooks::Post = MainThreadHooks::PostHook();
    return 0;
}
