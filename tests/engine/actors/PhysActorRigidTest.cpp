// Rigid bodies of physics actors: a tilted square of four linked points
// dropped onto a floor against a numpy model of the step (rigid_model.py,
// run after phys_model.py's sweep), impulses, the orientation fit and shape
// matching, waking by a moving contact, pushes between bodies and the
// water transition.
#include "tests/Support/PythonOracle.h"
#include "tests/engine/actors/PhysActorTestWorld.h"
#include "tests/engine/actors/RigidBodies.h"

#include <cstdio>
#include <fstream>
#include <sstream>

using namespace Engine;
using namespace PhysTest;

namespace {

using PhysActorRigidTest = PhysTest::Fixture;
using RigidPoint = PhysActor::RigidPoint;

constexpr float kDt = 1.0f / 55.0f;

std::string ReadTestFile(const char* name)
{
    std::ifstream file(std::string(TEST_DATA_DIR) + "/../engine/actors/" + name);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The walking model's sweep, without its own entry point, then the rigid
// model.
std::string ModelScript()
{
    std::string sweep = ReadTestFile("phys_model.py");
    size_t entry = sweep.rfind("\nmain()");
    return sweep.substr(0, entry) + "\n\n" + ReadTestFile("rigid_model.py");
}

// A rigid body of the given points (no links), its rest shape taken.
ObjectPtr<Recorder> MakeBody(const std::vector<Vec3>& corners, float gravityScale = 1.0f)
{
    ObjectPtr<Recorder> body = CreateEngineObject<Recorder>();
    body->movement->gravityScale = gravityScale;
    MakeRigidBody(*body.Get(), corners);
    return body;
}

void Steps(TaskQueue& queue, PhysActor* a, int steps, bool drain = true)
{
    for (int i = 0; i < steps; i++) {
        a->SendTickPhysicsAsync(kDt);
        if (drain)
            queue.Drain();
    }
}

} // namespace

// Four linked points pushed sideways and dropped 2 units onto the floor:
// they land and slide to rest. The engine's centre, orientation, velocity and every point agree with the
// model within 1e-4 at each step, and both fall asleep on the same step.
TEST_F(PhysActorRigidTest, DroppedSquareAgreesWithTheModelAndSleepsOnTheSameStep)
{
    World world;
    world.AddFloor();
    world.Build();
    ObjectPtr<Recorder> body =
        MakeBody({ { -0.5f, -0.5f, 2.25f }, { 0.5f, -0.5f, 2.25f }, { 0.5f, 0.5f, 2.25f }, { -0.5f, 0.5f, 2.25f } });
    LinkAllPoints(*body.Get());
    body->velocity = { 2, 1, 0 };
    world.BuildActorTree({ body.Get() });

    constexpr int kSteps = 220;
    std::ostringstream input;
    const PhysActor::RigidParticle& r = *body->rigid;
    input << "body " << r.damping << " " << r.restitution << " " << r.sleepThreshold << " " << kSteps << " " << body->velocity.x << " "
          << body->velocity.y << " " << body->velocity.z << "\n";
    char line[128];
    for (const RigidPoint& p : r.points) {
        std::snprintf(line, sizeof line, "point %.9g %.9g %.9g %.9g %d\n", p.pos.x, p.pos.y, p.pos.z, p.radius,
                      int(p.flags));
        input << line;
    }
    for (const PhysActor::RigidLink& l : r.links) {
        std::snprintf(line, sizeof line, "link %d %d %.9g\n", l.points[0], l.points[1], l.length);
        input << line;
    }
    int engineSleep = -1;
    for (int i = 0; i < kSteps; i++) {
        Steps(queue, body.Get(), 1);
        if (body->sleeping && engineSleep < 0)
            engineSleep = i;
        input << "step " << int(body->sleeping);
        for (const Vec3& v : { body->movement->origin, body->movement->angles, body->velocity }) {
            std::snprintf(line, sizeof line, " %.9g %.9g %.9g", v.x, v.y, v.z);
            input << line;
        }
        for (const RigidPoint& p : r.points) {
            std::snprintf(line, sizeof line, " %.9g %.9g %.9g", p.pos.x, p.pos.y, p.pos.z);
            input << line;
        }
        input << "\n";
    }
    ASSERT_GE(engineSleep, 0) << "the square never fell asleep";
    EXPECT_NEAR(body->movement->origin.z, 0.25f, 0.02f) << "rests on its points' radius";
    EXPECT_GE(CountEvents("Bounce", body.Get()), 1);

    std::istringstream result(RunPython(ModelScript(), input.str()));
    double worst = 1;
    int firstBad = 0, sleepEngine = -2, sleepModel = -3;
    ASSERT_TRUE(result >> worst >> firstBad >> sleepEngine >> sleepModel);
    EXPECT_LE(worst, 1e-4);
    EXPECT_EQ(firstBad, -1);
    EXPECT_EQ(sleepEngine, engineSleep);
    EXPECT_EQ(sleepModel, sleepEngine);
}

// Impulses: zero does nothing; below the threshold on a point is ignored
// while the body form takes any size; a fixed point or an index past the
// points changes nothing; a free point moves by 1/55 of it.
TEST_F(PhysActorRigidTest, ImpulsesByPointAndBody)
{
    struct Case {
        const char* what;
        Vec3 impulse;
        int32_t particle;
        bool wakes;
        Vec3 velocity;   // of the body after
        Vec3 pointMove;  // of point 0 after
    };
    const Case cases[] = {
        { "zero", { 0, 0, 0 }, -1, false, { 0, 0, 0 }, { 0, 0, 0 } },
        { "small on a point", { 0.1f, 0, 0 }, 0, false, { 0, 0, 0 }, { 0, 0, 0 } },
        { "small on the body", { 0.1f, 0, 0 }, -1, true, { 0.1f, 0, 0 }, { 0, 0, 0 } },
        { "on the fixed point", { 5.5f, 0, 0 }, 1, true, { 0, 0, 0 }, { 0, 0, 0 } },
        { "past the points", { 5.5f, 0, 0 }, 2, true, { 0, 0, 0 }, { 0, 0, 0 } },
        { "far past the points", { 5.5f, 0, 0 }, 1 << 30, true, { 0, 0, 0 }, { 0, 0, 0 } },
        { "on a free point", { 5.5f, 0, 0 }, 0, true, { 0, 0, 0 }, { 0.1f, 0, 0 } },
    };
    for (const Case& c : cases) {
        ObjectPtr<Recorder> body = MakeBody({ { 0, 0, 0 }, { 1, 0, 0 } });
        body->rigid->points[1].flags = RigidPoint::kFixed;
        body->sleeping = true;
        Vec3 fixedBefore = body->rigid->points[1].pos;
        body->ApplyImpulse(c.impulse, c.particle);
        EXPECT_EQ(!body->sleeping, c.wakes) << c.what;
        EXPECT_EQ(body->velocity, c.velocity) << c.what;
        Vec3 move = body->rigid->points[0].pos - Vec3{ 0, 0, 0 };
        EXPECT_NEAR(move.x, c.pointMove.x, 1e-6f) << c.what;
        EXPECT_EQ(body->rigid->points[1].pos, fixedBefore) << c.what;
    }
}

// A single fixed point stays where it is through steps and impulses.
TEST_F(PhysActorRigidTest, FixedPointNeverMoves)
{
    World world;
    world.AddFloor();
    world.Build();
    ObjectPtr<Recorder> body = MakeBody({ { 0, 0, 3 } });
    body->rigid->points[0].flags = RigidPoint::kFixed;
    world.BuildActorTree({ body.Get() });
    for (int i = 0; i < 30; i++) {
        body->ApplyImpulse({ 0, 0, 50 }, 0);
        body->ApplyImpulse({ 3, 0, 0 }, -1);
        Steps(queue, body.Get(), 1);
    }
    EXPECT_EQ(body->rigid->points[0].pos, (Vec3{ 0, 0, 3 }));
    EXPECT_EQ(body->movement->origin, (Vec3{ 0, 0, 3 }));
}

// The rest shape of a yawed actor is turned about the points' centre; the
// rest offsets are the unturned ones.
TEST_F(PhysActorRigidTest, RestShapeFollowsTheActorsOrientation)
{
    ObjectPtr<Recorder> body = CreateEngineObject<Recorder>();
    body->collision->shape = PhysActor::CS_RIGID_PARTICLE;
    body->angles = { 90, 0, 0 };
    for (const Vec3& c : { Vec3{ 3, 1, 0 }, Vec3{ 1, 1, 0 } }) {
        RigidPoint p;
        p.prev = p.prevValid = p.pos = p.renderPos = c;
        body->rigid->points.Add(p);
    }
    body->UpdateRigidParticle();
    const Array<RigidPoint>& points = body->rigid->points;
    EXPECT_EQ(points[0].basisWeight, (Vec3{ 1, 0, 0 }));
    EXPECT_EQ(points[1].basisWeight, (Vec3{ -1, 0, 0 }));
    Geom::Mat3 yaw = Geom::Mat3::FromYawPitchRoll(90, 0, 0);
    for (int i = 0; i < 2; i++) {
        Vec3 expected = points[i].basisWeight;
        expected.MultiplyMat3(yaw);
        expected = expected + Vec3{ 2, 1, 0 };
        for (const Vec3& v : { points[i].pos, points[i].prev, points[i].prevValid, points[i].renderPos })
            EXPECT_LT((v - expected).Length(), 1e-5f) << i;
    }
    const Geom::Box3& box = body->rigid->collisionBox;
    EXPECT_NEAR(box.maxv.y - box.minv.y, 2.5f, 1e-5f);
}

// Without gravity the points only relax and match: four points are snapped
// to the turned rest shape, three are left where they are; both report the
// turn as the vector part of a quaternion. A point pinned by flag 2 is
// neither fitted nor snapped.
TEST_F(PhysActorRigidTest, ShapeMatchingAboveThreePointsOrientationAlways)
{
    World world;
    world.AddFloor(-50);
    world.Build();
    struct Case {
        const char* what;
        int points;
        bool snapped;
    };
    for (const Case& c : { Case{ "three", 3, false }, Case{ "four", 4, true } }) {
        std::vector<Vec3> rest = { { 1, 0, 0 }, { 0, 1, 0 }, { -1, 0, 0 }, { 0, -1, 0 } };
        rest.resize(size_t(c.points));
        ObjectPtr<Recorder> body = MakeBody(rest, 0.0f);
        world.BuildActorTree({ body.Get() });
        // Turn the points 90 degrees about z and push one off its place.
        Geom::Mat3 yaw = Geom::Mat3::FromYawPitchRoll(90, 0, 0);
        for (RigidPoint& p : body->rigid->points) {
            Vec3 v = p.pos;
            v.MultiplyMat3(yaw);
            p.prev = p.prevValid = p.pos = v;
        }
        Vec3 disturbed = body->rigid->points[0].pos + Vec3{ 0, 0, 0.05f };
        body->rigid->points[0].pos = body->rigid->points[0].prev = body->rigid->points[0].prevValid = disturbed;
        Steps(queue, body.Get(), 1);
        const Vec3& q = body->movement->angles;
        EXPECT_NEAR(q.z, std::sin(3.14159265f / 4), 1e-2f) << c.what;
        EXPECT_NEAR(q.x, 0, 2e-2f) << c.what;
        Vec3 zero = body->rigid->points[0].pos;
        if (c.snapped) {
            EXPECT_NEAR((zero - body->movement->origin).Length(), body->rigid->points[0].basisWeight.Length(), 1e-5f)
                << c.what;
            EXPECT_NE(zero, disturbed) << c.what;
        } else {
            EXPECT_EQ(zero, disturbed) << c.what;
        }
    }
}

// Bodies at rest whose rest offsets do not lie on the coordinate axes (a
// yawed oblong, a pitched square, a tilted tetrahedron): without gravity
// nothing moves them, so the fit must find no turn and shape matching must
// leave every point where it is, up to rounding (fitting in the coordinate
// axes instead moved them by 0.2 to 0.9 in these 30 steps).
TEST_F(PhysActorRigidTest, RestingBodiesOffTheAxesDoNotTurnByThemselves)
{
    World world;
    world.AddFloor(-50);
    world.Build();
    auto turned = [](std::vector<Vec3> points, float yaw, float pitch, float roll) {
        Geom::Mat3 r = Geom::Mat3::FromYawPitchRoll(yaw, pitch, roll);
        for (Vec3& v : points)
            v.MultiplyMat3(r);
        return points;
    };
    struct Case {
        const char* what;
        std::vector<Vec3> points;
    };
    const std::vector<Vec3> oblong = { { 1, 0.5f, 0 }, { -1, 0.5f, 0 }, { -1, -0.5f, 0 }, { 1, -0.5f, 0 } };
    const std::vector<Vec3> square = { { 1, 1, 0 }, { -1, 1, 0 }, { -1, -1, 0 }, { 1, -1, 0 } };
    const std::vector<Vec3> solid = { { 1, 0, 0 }, { 0, 2, 0 }, { 0, 0, 3 }, { -1, -1, -1 } };
    for (const Case& c : { Case{ "yawed oblong", turned(oblong, 30, 0, 0) },
                           Case{ "pitched square", turned(square, 0, 30, 0) },
                           Case{ "tilted solid", turned(solid, 20, 35, 50) } }) {
        ObjectPtr<Recorder> body = MakeBody(c.points, 0.0f);
        LinkAllPoints(*body.Get());
        world.BuildActorTree({ body.Get() });
        std::vector<Vec3> start;
        for (const RigidPoint& p : body->rigid->points)
            start.push_back(p.pos);
        Steps(queue, body.Get(), 30);
        for (size_t i = 0; i < start.size(); i++)
            EXPECT_LT((body->rigid->points[int32_t(i)].pos - start[i]).Length(), 1e-3f) << c.what << " point " << i;
        EXPECT_LT(body->movement->angles.Length(), 1e-3f) << c.what;
    }
}

// Links whose point indices fall outside the points are skipped.
TEST_F(PhysActorRigidTest, LinksToMissingPointsAreSkipped)
{
    World world;
    world.AddFloor(-50);
    world.Build();
    ObjectPtr<Recorder> body = MakeBody({ { 0, 0, 0 }, { 1, 0, 0 } }, 0.0f);
    world.BuildActorTree({ body.Get() });
    for (auto ends : { std::pair{ 0, 2 }, std::pair{ -1, 1 }, std::pair{ 1, 1 << 30 } }) {
        PhysActor::RigidLink link;
        link.points[0] = ends.first;
        link.points[1] = ends.second;
        link.length = 5;
        body->rigid->links.Add(link);
    }
    Steps(queue, body.Get(), 3);
    EXPECT_EQ(body->rigid->points[0].pos, (Vec3{ 0, 0, 0 }));
    EXPECT_EQ(body->rigid->points[1].pos, (Vec3{ 1, 0, 0 }));
}

// A sleeping body stays asleep while the actors it touched stand still, and
// wakes when one of them moves or is gone.
TEST_F(PhysActorRigidTest, SleepingBodyWakesWhenAContactMovesOrGoes)
{
    World world;
    world.AddFloor(-50);
    world.Build();
    ObjectPtr<Recorder> body = MakeBody({ { 0, 0, 0 }, { 1, 0, 0 } }, 0.0f);
    world.BuildActorTree({ body.Get() });
    ObjectPtr<Recorder> still = Spawn({ 5, 0, 0 });
    for (const char* what : { "moves", "goes" }) {
        ObjectPtr<Recorder> other = Spawn({ 0, 5, 0 });
        body->rigid->contacts.Clear();
        for (Recorder* a : { still.Get(), other.Get() }) {
            PhysActor::RigidContact contact;
            contact.other = a;
            contact.origin = a->movement->origin;
            body->rigid->contacts.Add(contact);
        }
        body->sleeping = true;
        Steps(queue, body.Get(), 3);
        EXPECT_TRUE(body->sleeping) << what;
        if (std::string(what) == "moves")
            other->origin = other->origin + Vec3{ 0, 0, 0.2f };
        else
            other = ObjectPtr<Recorder>();
        Steps(queue, body.Get(), 1);
        EXPECT_FALSE(body->sleeping) << what;
    }
}

// A point running into another body's point pushes it by half its step,
// scaled by the mass ratio; a massless target takes the ratio 1.
TEST_F(PhysActorRigidTest, PushOnAnotherBodyByMassRatio)
{
    struct Case {
        float targetMass;
        float expectedMove;
    };
    for (const Case& c : { Case{ 200, 0.05f }, Case{ 0, 0.1f } }) {
        World world;
        world.AddFloor(-50);
        world.Build();
        ObjectPtr<Recorder> striker = MakeBody({ { -1, 0, 0 } }, 0.0f);
        striker->rigid->points[0].prev = { -1.2f, 0, 0 };
        striker->rigid->damping = 1.0f;
        ObjectPtr<Recorder> target = MakeBody({ { 0, 0, 0 } }, 0.0f);
        target->physics->mass = c.targetMass;
        world.BuildActorTree({ striker.Get(), target.Get() });
        // Stops at the first push: later touches push again.
        for (int i = 0; i < 20 && target->rigid->points[0].pos.x == 0.0f; i++)
            Steps(queue, striker.Get(), 1);
        Vec3 p = target->rigid->points[0].pos;
        EXPECT_TRUE(std::isfinite(p.x)) << c.targetMass;
        EXPECT_NEAR(p.x, c.expectedMove, 1e-4f) << c.targetMass;
    }
}

// Falling into water: steps before the main thread runs post one
// transition, and the solver stays the rigid one.
TEST_F(PhysActorRigidTest, WaterTransitionPostedOnce)
{
    World world;
    world.SetWater(0.0f);
    world.AddFloor(-50);
    world.Build();
    ObjectPtr<Recorder> body = MakeBody({ { 0, 0, 0.3f }, { 1, 0, 0.3f } });
    LinkAllPoints(*body.Get());
    world.BuildActorTree({ body.Get() });
    Steps(queue, body.Get(), 20, false);
    queue.Drain();
    EXPECT_EQ(CountEvents("ToggleWater", body.Get()), 1);
    EXPECT_EQ(body->movement->type, PhysActor::MT_RIGID_PARTICLE);
    EXPECT_LT(body->movement->origin.z, 0.0f);
}
