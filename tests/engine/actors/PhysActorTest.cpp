// The physics actor outside its step: damage, leaving the world, the base
// link and its lists (also under two threads swapping bases), overlap
// queries, the projectile adjustment, bounds, loading and the think
// schedule.
#include "tests/engine/actors/PhysActorTestWorld.h"

#include <thread>

using namespace Engine;
using namespace PhysTest;

namespace {

using PhysActorTest = PhysTest::Fixture;

bool ListsRider(PhysActor* base, PhysActor* rider)
{
    int n = 0;
    for (const WeakObjectPtr<PhysActor>& entry : *base->basedActors)
        n += entry.Get() == rider;
    return n == 1;
}

} // namespace

TEST_F(PhysActorTest, TakeDamageAndLeavingTheWorld)
{
    struct Case {
        const char* what;
        float amount, armor;
        uint32_t flags;
        float health, armorAfter;
    };
    const Case cases[] = {
        { "no armour", 10, 0, 0, 90, 0 },
        // 10^2 / (0.65 x 100 + 10) taken; armour loses 0.35 x 10.
        { "armour absorbs", 10, 100, 0, 100 - 100.0f / 75.0f, 96.5f },
        { "armour ignored", 10, 100, PhysActor::DamageInfo::kIgnoreArmor, 90, 100 },
        { "healing is never absorbed", -10, 100, 0, 110, 100 },
        { "armour never below 0", 100, 10, 0, 100 - 10000.0f / 106.5f, 0 },
    };
    for (const Case& c : cases) {
        ObjectPtr<Recorder> a = Spawn({ 0, 0, 0 });
        a->health->armor = c.armor;
        PhysActor::DamageInfo damage;
        damage.amount = c.amount;
        damage.flags = c.flags;
        EXPECT_NEAR(a->SendTakeDamage(damage), c.health, 1e-4f) << c.what;
        EXPECT_NEAR(a->health->armor, c.armorAfter, 1e-4f) << c.what;
    }
    ObjectPtr<Recorder> walker = Spawn({ 0, 0, 0 });
    walker->OutsideWorldBounds();
    EXPECT_EQ(walker->health->health, 100.0f - 1000000.0f);
    ObjectPtr<Recorder> ghost = Spawn({ 0, 0, 0 }, PhysActor::MT_GHOST);
    ghost->OutsideWorldBounds();
    EXPECT_EQ(ghost->health->health, 100.0f);
}

// B stands on A exactly while A lists B; setting a base tells both actors
// (on the main thread), clearing it tells nobody.
TEST_F(PhysActorTest, BaseLinksKeepBothListsInStep)
{
    ObjectPtr<Recorder> a = Spawn({ 0, 0, 0 });
    ObjectPtr<Recorder> b = Spawn({ 0, 0, 0 });
    ObjectPtr<Recorder> rider = Spawn({ 0, 0, 2 });
    a->sleeping = true;
    rider->SetBaseActor(a.Get());
    EXPECT_EQ(rider->baseActor.Get(), a.Get());
    EXPECT_TRUE(ListsRider(a.Get(), rider.Get()));
    EXPECT_FALSE(a->sleeping);
    EXPECT_TRUE(Events().empty());
    queue.Drain();
    ASSERT_EQ(Events().size(), 2u);
    EXPECT_EQ(Events()[0].name, "Bump");
    EXPECT_EQ(Events()[0].self, a.Get());
    EXPECT_EQ(Events()[0].who, rider.Get());
    EXPECT_EQ(Events()[1].name, "BumpInto");
    EXPECT_EQ(Events()[1].self, rider.Get());
    EXPECT_EQ(Events()[1].who, a.Get());

    Events().clear();
    rider->SetBaseActor(b.Get());
    EXPECT_EQ(a->basedActors->count, 0);
    EXPECT_TRUE(ListsRider(b.Get(), rider.Get()));
    rider->SetBaseActor(nullptr);
    EXPECT_EQ(b->basedActors->count, 0);
    EXPECT_EQ(rider->baseActor.Get(), nullptr);
    queue.Drain();
    EXPECT_EQ(CountEvents("Bump", b.Get()), 1);  // from the switch only

    // A destroyed base wakes its riders, whose link then reads null.
    rider->SetBaseActor(b.Get());
    queue.Drain();  // the posted events hold b too
    rider->sleeping = true;
    b = nullptr;
    EXPECT_FALSE(rider->sleeping);
    EXPECT_EQ(rider->baseActor.Get(), nullptr);
    queue.Drain();
}

// Two riders swapping between the same two bases in opposite order on two
// threads: the pair of locks is always taken in one order, so neither
// thread waits for the other forever, and the lists end consistent.
TEST_F(PhysActorTest, RidersSwappingBasesOnTwoThreadsNeverDeadlock)
{
    ObjectPtr<Recorder> a = Spawn({ 0, 0, 0 });
    ObjectPtr<Recorder> b = Spawn({ 5, 0, 0 });
    ObjectPtr<Recorder> x = Spawn({ 0, 0, 2 });
    ObjectPtr<Recorder> y = Spawn({ 5, 0, 2 });
    x->SetBaseActor(a.Get());
    y->SetBaseActor(b.Get());
    const int rounds = 20000;
    std::thread first([&] {
        for (int i = 0; i < rounds; i++)
            x->SetBaseActor(i % 2 ? a.Get() : b.Get());
    });
    std::thread second([&] {
        for (int i = 0; i < rounds; i++)
            y->SetBaseActor(i % 2 ? b.Get() : a.Get());
    });
    first.join();
    second.join();
    EXPECT_EQ(x->baseActor.Get(), a.Get());
    EXPECT_EQ(y->baseActor.Get(), b.Get());
    EXPECT_TRUE(ListsRider(a.Get(), x.Get()));
    EXPECT_TRUE(ListsRider(b.Get(), y.Get()));
    EXPECT_EQ(a->basedActors->count, 1);
    EXPECT_EQ(b->basedActors->count, 1);
    queue.Drain();
}

TEST_F(PhysActorTest, CollidingActorsQueries)
{
    World world;
    world.AddFloor(-50);
    world.Build();
    ObjectPtr<Recorder> self = Spawn({ 0, 0, 0 });
    std::vector<ObjectPtr<Recorder>> crowd;
    std::vector<PhysActor*> all = { self.Get() };
    for (int i = 0; i < 10; i++) {
        crowd.push_back(Spawn({ float(i) * 0.2f - 0.9f, 0, 0 }));
        all.push_back(crowd.back().Get());
    }
    ObjectPtr<Recorder> far = Spawn({ 30, 0, 0 });
    all.push_back(far.Get());
    world.BuildActorTree(all);

    Array<ObjectPtr<Actor>> found;
    self->GetCollidingActors(found);
    EXPECT_EQ(found.count, 10);
    for (const ObjectPtr<Actor>& actor : found) {
        EXPECT_NE(actor.Get(), self.Get());
        EXPECT_NE(actor.Get(), far.Get());
    }
    // A buffer keeps its own count as the limit.
    Box3 everything;
    everything.minv = { -5, -5, -5 };
    everything.maxv = { 5, 5, 5 };
    Box3 two;
    two.minv = { 1.15f, -0.1f, -0.1f };  // the boxes of the actors at x = 0.7 and 0.9
    two.maxv = { 1.2f, 0.1f, 0.1f };
    Array<ObjectPtr<Actor>> buffer;
    for (int i = 0; i < 4; i++)
        buffer.Add(ObjectPtr<Actor>(far.Get()));
    self->GetCollidingActorsBoxBuffer(everything, buffer);
    EXPECT_EQ(buffer.count, 4);
    for (const ObjectPtr<Actor>& actor : buffer)
        EXPECT_NE(actor.Get(), far.Get());
    self->GetCollidingActorsBoxBuffer(two, buffer);
    EXPECT_EQ(buffer.count, 2);

    self->collision->shape = PhysActor::CS_NONE;
    self->GetCollidingActors(found);
    EXPECT_EQ(found.count, 0);
}

TEST_F(PhysActorTest, AdjustProjectileLeavesTheGrownCapsule)
{
    ObjectPtr<Recorder> a = Spawn({ 10, 20, 30 });
    a->collision->radius = 0.5f;
    a->collision->height = 1.0f;
    const float m = 0.25f;
    struct Case {
        const char* what;
        Vec3 point, direction, expected;
    };
    const Case cases[] = {
        { "outside: unchanged", { 12, 20, 30 }, { 1, 0, 0 }, { 12, 20, 30 } },
        { "centre along +x", { 10, 20, 30 }, { 1, 0, 0 }, { 10.75f, 20, 30 } },
        { "centre along -y", { 10, 20, 30 }, { 0, -3, 0 }, { 10, 19.25f, 30 } },
        // Up through the top cap: half height 0.75 plus radius 0.75.
        { "centre along +z", { 10, 20, 30 }, { 0, 0, 2 }, { 10, 20, 31.5f } },
    };
    for (const Case& c : cases) {
        Vec3 out = a->AdjustProjectile(c.point, c.direction, m);
        EXPECT_NEAR(out.x, c.expected.x, 1e-4f) << c.what;
        EXPECT_NEAR(out.y, c.expected.y, 1e-4f) << c.what;
        EXPECT_NEAR(out.z, c.expected.z, 1e-4f) << c.what;
    }
}

TEST_F(PhysActorTest, BoundsCoverTheLastStep)
{
    ObjectPtr<Recorder> a = Spawn({ 1, 2, 3 });
    Box3 box;
    a->GetBounds(box);
    EXPECT_EQ(box.minv, (Vec3{ 0.5f, 1.5f, 2 }));
    EXPECT_EQ(box.maxv, (Vec3{ 1.5f, 2.5f, 4 }));
    a->movement->origin = { 4, 2, 3 };
    a->GetBounds(box);
    EXPECT_EQ(box.minv, (Vec3{ 0.5f, 1.5f, 2 }));
    EXPECT_EQ(box.maxv, (Vec3{ 4.5f, 2.5f, 4 }));
    // The swept bounds reach the step and the velocity, grown by 1.1.
    a->movement->origin = a->movement->prevOrigin;
    a->velocity = { 55, 0, 0 };
    a->GetSweptBounds(1.0f / 55, box);
    float reach = 15.6f / 55 + 0.145f;
    EXPECT_NEAR(box.maxv.x, 1 + 1.1f * (0.5f + 1 + reach), 1e-4f);
    EXPECT_NEAR(box.maxv.z, 3 + 1.1f * (1 + reach), 1e-4f);
    a->collision->shape = PhysActor::CS_NONE;
    a->GetBounds(box);
    EXPECT_TRUE(box.IsEmpty());
}

TEST_F(PhysActorTest, LoadedTeleportAndThinkSchedule)
{
    Runtime::Create();
    ObjectPtr<Recorder> a = Spawn({ 0, 0, 0 });
    a->origin = { 1, 2, 3 };
    a->angles = { 90, 0, 0 };
    a->Loaded();
    EXPECT_EQ(a->movement->origin, (Vec3{ 1, 2, 3 }));
    EXPECT_EQ(a->movement->prevAngles, (Vec3{ 90, 0, 0 }));
    EXPECT_GE(a->think->toThink, 0.0f);
    EXPECT_LT(a->think->toThink, 0.1f);
    // Loading a saved game keeps the simulated placement.
    a->flags |= Actor::kFlagLoadedArgument;
    a->origin = { 7, 7, 7 };
    a->Loaded();
    EXPECT_EQ(a->movement->origin, (Vec3{ 1, 2, 3 }));

    a->sleeping = true;
    a->TeleportTo({ 5, 5, 5 }, { 0, 0, 0 }, false);
    EXPECT_EQ(a->origin, (Vec3{ 5, 5, 5 }));
    EXPECT_EQ(a->movement->prevOrigin, (Vec3{ 5, 5, 5 }));

    // Every 0.5 s over ten frames of 0.25 s, starting due: frames 1, 2, 4,
    // 6, 8 and 10.
    a->think->toThink = 0;
    a->think->thinkPeriod = 0.5f;
    for (int i = 0; i < 10; i++)
        a->Tick(0.25f);
    EXPECT_EQ(a->think->thinkCounter, 6u);
    // The rendered placement follows the simulated one.
    EXPECT_NEAR(a->origin.x, 5.0f, 1e-4f);
    PhysActor::SetPhysicsFraction(1.0f);
    a->movement->origin = { 6, 5, 5 };
    a->Tick(0.2f);
    EXPECT_GT(a->origin.x, 5.5f);
    EXPECT_LT(a->origin.x, 6.0f);
    Runtime::Destroy();
}
