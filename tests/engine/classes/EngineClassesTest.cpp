/*
 * Checks that the engine's native classes enter and leave the class registry correctly, and that
 * objects made from them start in the right state. ExpectedTable holds the expected names, flags
 * and base chains, and several tests walk it to compare with the live registry. Registry, log
 * errors, lifetime counters and actor table are state shared by the whole process, so the fixture
 * or the test resets what it relies on. Each test calls RegisterNativeClasses itself, after any
 * preparation of the registry. Objects are held by locals of the test body, so they are gone
 * before TearDown unregisters their classes.
 */
#include "engine/classes/EngineClasses.h"

#include "Core/Diag/Log.h"
#include "engine/scripthost/EngineServices.h"
#include "engine/classes/DummyActor.h"
#include "tests/engine/classes/EngineClassesFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Engine;

namespace {

struct ClassRow {
    const char* name;
    // Kept as a function and called at check time, because its result changes: the descriptor
    // while the class is registered, null after unregistering.
    ClassInfo* (*staticClass)();
    // Compared for equality with classFlags, so an extra bit fails as well as a missing one.
    uint32_t flags;
    std::vector<const char*> ancestors; // nearest first, ending at Core::Object
};

// The row order is part of the expectation: row i must match GetClassTableName(i). A base stands
// above the classes that derive from it, for example PhysActor before Brush and Brush before
// Mover, and a new class needs its row at the same position as in the class table.
const std::vector<ClassRow>& ExpectedTable()
{
    static const std::vector<ClassRow> rows = {
        { "Engine::Actor", &Actor::StaticClass, 0, { "Core::Object" } },
        { "Engine::Backdrop", &Backdrop::StaticClass, 1, { "Engine::Actor", "Core::Object" } },
        { "Engine::Light", &Light::StaticClass, 1, { "Engine::Actor", "Core::Object" } },
        { "Engine::PhysActor", &PhysActor::StaticClass, 0, { "Engine::Actor", "Core::Object" } },
        { "Engine::PlayerStart", &PlayerStart::StaticClass, 1, { "Engine::Actor", "Core::Object" } },
        { "Engine::MapInfo", &MapInfo::StaticClass, 0, { "Core::Object" } },
        { "Engine::ZoneInfo", &ZoneInfo::StaticClass, 1, { "Engine::PhysActor", "Engine::Actor", "Core::Object" } },
        { "Engine::Brush", &Brush::StaticClass, 0, { "Engine::PhysActor", "Engine::Actor", "Core::Object" } },
        { "Engine::Mover", &Mover::StaticClass, 1,
          { "Engine::Brush", "Engine::PhysActor", "Engine::Actor", "Core::Object" } },
        { "Engine::PathNode", &PathNode::StaticClass, 1, { "Engine::Actor", "Core::Object" } },
        { "Engine::Model", &Model::StaticClass, 0, { "Engine::Actor", "Core::Object" } },
        { "Engine::ParticleEffect", &ParticleEffect::StaticClass, 0, { "Engine::Actor", "Core::Object" } },
        { "Engine::DynamicLight", &DynamicLight::StaticClass, 0, { "Engine::Actor", "Core::Object" } },
        { "Engine::NavAgent", &NavAgent::StaticClass, 0, { "Engine::PhysActor", "Engine::Actor", "Core::Object" } },
        { "Engine::Render2D", &Render2D::StaticClass, 0, { "Core::Object" } },
        { "Engine::Game", &Game::StaticClass, 0, { "Engine::Actor", "Core::Object" } },
        { "Engine::ReflectionProbe", &ReflectionProbe::StaticClass, 1, { "Engine::Actor", "Core::Object" } },
        { "Engine::PathCurve", &PathCurve::StaticClass, 1, { "Engine::Actor", "Core::Object" } },
        { "Engine::NavMeshLink", &NavMeshLink::StaticClass, 1, { "Engine::Actor", "Core::Object" } },
        { "Engine::CustomRender", &CustomRender::StaticClass, 0, { "Engine::Actor", "Core::Object" } },
        { "Engine::Render3D", &Render3D::StaticClass, 0, { "Core::Object" } },
        { "Engine::RenderTextureBase", &RenderTextureBase::StaticClass, 0, { "Engine::Actor", "Core::Object" } },
        { "Engine::RenderTexture2D", &RenderTexture2D::StaticClass, 0,
          { "Engine::RenderTextureBase", "Engine::Actor", "Core::Object" } },
        { "Engine::RenderTexture3D", &RenderTexture3D::StaticClass, 0,
          { "Engine::RenderTextureBase", "Engine::Actor", "Core::Object" } },        { "DummyActor", &DummyActor::StaticClass, 1, { "Engine::Actor", "Core::Object" } },
    };
    return rows;
}

// Gives null for a name that is not registered, which the tests use to prove absence. Check the
// result before following it when the class might be missing.
ClassInfo* Find(const char* name) { return ClassRegistry::FindClass(Name::FromCStr(name)); }

// These live at namespace scope because the lifetime hook is a plain function pointer and cannot
// carry state. The test that uses them zeroes both before each class.
int g_constructed = 0;
int g_destroyed = 0;

// The flag selects the counter: true counts a constructor run, false a destructor run.
void CountLifetime(Core::Object*, bool constructed) { (constructed ? g_constructed : g_destroyed)++; }

// Filled by the log callback and shared by all tests here. SetUp empties it, so errors of an
// earlier test cannot satisfy or break a later check.
std::vector<std::string> g_errors;

void CollectErrors(int32_t level, const String& message)
{
    // Only messages at exactly the error level are kept, so warnings or information logged during
    // registration do not fail the check for an empty list.
    if (level == Log::LevelError)
        g_errors.push_back(message.CStr());
}

// Looks for a substring, so a test depends on the class name being in the message and not on its
// exact wording.
bool AnyErrorContains(const char* text)
{
    for (const std::string& error : g_errors)
        if (error.find(text) != std::string::npos)
            return true;
    return false;
}

// The test environment registers Engine::MapInfo for the whole binary; these
// tests hand it to the class table and give it back afterwards.
class NativeClasses : public ::testing::Test {
protected:
    // Leaves the native classes unregistered on purpose: some tests must put a class into the
    // registry before the table runs. The error list is cleared before the callback is added, so
    // it holds only what this test logs.
    void SetUp() override
    {
        MapInfo::RegisterClass(false);
        g_errors.clear();
        Log::AddCallback(errorLog);
    }
    // Runs after a failed ASSERT too, and after tests that have already unregistered, so it relies
    // on a second UnregisterNativeClasses doing nothing. MapInfo is registered again only once the
    // table has let go of its classes.
    void TearDown() override
    {
        UnregisterNativeClasses();
        Log::RemoveCallback(errorLog);
        MapInfo::RegisterClass(true);
    }

    // Kept as a member so that RemoveCallback receives the same callback that AddCallback was
    // given.
    Log::Callback errorLog = Log::Callback::FromFunctionPointer(&CollectErrors);
};

} // namespace

TEST_F(NativeClasses, TableRegistersEveryClassBasesFirstWithItsFlags)
{
    RegisterNativeClasses();
    EXPECT_TRUE(g_errors.empty());
    const std::vector<ClassRow>& rows = ExpectedTable();
    // Must be fatal: the loop below indexes the class table by row number, which is valid only
    // when both sizes agree.
    ASSERT_EQ(GetClassTableSize(), int32_t(rows.size()));
    for (size_t i = 0; i < rows.size(); i++) {
        const ClassRow& row = rows[i];
        EXPECT_STREQ(GetClassTableName(int32_t(i)), row.name);
        ClassInfo* classInfo = Find(row.name);
        ASSERT_NE(classInfo, nullptr) << row.name;
        // The lookup by name and the class's own StaticClass must lead to one and the same
        // descriptor, not to two equal ones.
        EXPECT_EQ(classInfo, row.staticClass()) << row.name;
        EXPECT_EQ(classInfo->classFlags, row.flags) << row.name;
        // Walks the real base chain in step with the listed ancestors. For Engine::Mover, base is
        // Brush, PhysActor, Actor and Core::Object in turn.
        const ClassInfo* base = classInfo->baseClass;
        for (const char* ancestor : row.ancestors) {
            EXPECT_TRUE(classInfo->IsA(Find(ancestor))) << row.name << " is a " << ancestor;
            ASSERT_NE(base, nullptr) << row.name;
            EXPECT_STREQ(base->classId.ToString().CStr(), ancestor) << row.name;
            base = base->baseClass;
        }
        // After the last listed ancestor the chain must end, so a base missing from the row is
        // caught here.
        EXPECT_EQ(base, nullptr) << row.name;
    }
    // IsA must also say no: Mover and Light share only the base Actor, and a base class is not an
    // instance of the class derived from it.
    EXPECT_FALSE(Find("Engine::Mover")->IsA(Find("Engine::Light")));
    EXPECT_FALSE(Find("Engine::Actor")->IsA(Find("Engine::PhysActor")));
}

TEST_F(NativeClasses, CreateAndDestroyByNameRunConstructorAndDestructorOnce)
{
    RegisterNativeClasses();
    SetActorLifetimeHook(&CountLifetime);
    for (const ClassRow& row : ExpectedTable()) {
        // The hook reports actors only, so classes outside the Actor branch, such as Render2D or
        // MapInfo, are expected to leave both counters at 0.
        bool isActor = Find(row.name)->IsA(Actor::StaticClass());
        g_constructed = g_destroyed = 0;
        Core::Object* object = ClassRegistry::CreateObject(Name::FromCStr(row.name));
        ASSERT_NE(object, nullptr) << row.name;
        EXPECT_EQ(object->GetClass(), row.staticClass()) << row.name;
        // Virtual calls on an object made by name depend on it carrying the method table of its
        // own class, not that of a base.
        EXPECT_EQ(object->methodTable, row.staticClass()->methodTable) << row.name;
        EXPECT_EQ(g_constructed, isActor ? 1 : 0) << row.name;
        // The object comes back as a raw pointer without a counted reference. AddRef takes the
        // first one and the matching Release drops the last, which destroys the object, so it must
        // not be touched afterwards.
        object->AddRef();
        EXPECT_EQ(g_destroyed, 0) << row.name;
        object->Release();
        EXPECT_EQ(g_destroyed, isActor ? 1 : 0) << row.name;
    }
    // The hook is global, so it is cleared to keep actors of later tests from being counted.
    SetActorLifetimeHook(nullptr);
}

TEST_F(NativeClasses, CreatedObjectsCarryTheirClassDefaults)
{
    RegisterNativeClasses();
    ObjectPtr<Game> game(static_cast<Game*>(ClassRegistry::CreateObject(Name::FromCStr("Engine::Game"))));
    ASSERT_TRUE(game);
    EXPECT_TRUE(game->playing);
    EXPECT_FALSE(game->paused);
    EXPECT_EQ(game->difficulty, 2);
    EXPECT_FALSE(game->canvas);
    EXPECT_EQ(game->scale, 1.0f);
    // Fatal because the index is used for a lookup on the next line, and -1 means that the actor
    // has no slot.
    ASSERT_GE(game->actorTableIndex, 0);
    EXPECT_EQ(Actor::GetTableActor(game->actorTableIndex), game.Get());
    EXPECT_EQ(game->active_state_thread, -1);
    EXPECT_EQ(game->num_state_threads, 0);

    ObjectPtr<NavMeshLink> link(
        static_cast<NavMeshLink*>(ClassRegistry::CreateObject(Name::FromCStr("Engine::NavMeshLink"))));
    ASSERT_TRUE(link);
    EXPECT_EQ(link->linkType, NavMeshLink::NAVLINK_LINK);
    EXPECT_EQ(link->navHullMask, 0xFFFF);
    EXPECT_TRUE(link->targetName.IsNull());
    EXPECT_FALSE(link->jump);

    ObjectPtr<RenderTexture3D> texture(
        static_cast<RenderTexture3D*>(ClassRegistry::CreateObject(Name::FromCStr("Engine::RenderTexture3D"))));
    ASSERT_TRUE(texture);
    EXPECT_STREQ(texture->materialBindName.CStr(), "*render_texture");
    EXPECT_EQ(texture->width, 128);
    EXPECT_EQ(texture->height, 128);
    EXPECT_EQ(texture->zoom, 1.0f);
    EXPECT_EQ(texture->znear, 0.05f);
    EXPECT_EQ(texture->zfar, 4096.0f);

    // Engine::MapInfo keeps its own type description when the table registers it.
    EXPECT_GT(MapInfo::StaticClass()->GetPropertyCount(), 0);
}

TEST_F(NativeClasses, UnregisteringEmptiesTheRegistryAndIsHarmlessTwice)
{
    RegisterNativeClasses();
    UnregisterNativeClasses();
    UnregisterNativeClasses();
    for (const ClassRow& row : ExpectedTable()) {
        // StaticClass must go back to null, otherwise callers would keep a pointer to a descriptor
        // that is no longer registered.
        EXPECT_EQ(row.staticClass(), nullptr) << row.name;
        EXPECT_EQ(Find(row.name), nullptr) << row.name;
    }
    // Core::Object is the root of the chains but not a row of the table, so unregistering the
    // table must leave it in place.
    EXPECT_NE(Find("Core::Object"), nullptr);
}

namespace {

// Stands for another module's class that took an engine class's name first.
class ForeignLight : public Core::Object {
public:
    // The clash comes from this string alone; the type has nothing else in common with the
    // engine's Light.
    static constexpr const char* kClassName = "Engine::Light";
};

} // namespace

TEST_F(NativeClasses, AClassNameTakenBeforehandIsReportedAndLeftToItsOwner)
{
    // The test owns this descriptor and deletes it below. It has to be in the registry before
    // RegisterNativeClasses runs, so that the table finds the name taken.
    ClassInfo* foreign = ClassInfo::Make<ForeignLight>(Core::Object::kClassName, 0);
    ASSERT_TRUE(ClassRegistry::AddClass(foreign));

    RegisterNativeClasses();
    EXPECT_TRUE(AnyErrorContains("Engine::Light"));
    // The engine's Light stays without a descriptor, while the name keeps leading to the foreign
    // class. Backdrop shows that one refused class does not undo the others.
    EXPECT_EQ(Light::StaticClass(), nullptr);
    EXPECT_EQ(Find("Engine::Light"), foreign);
    EXPECT_NE(Find("Engine::Backdrop"), nullptr);

    UnregisterNativeClasses();
    EXPECT_EQ(Find("Engine::Light"), foreign);
    EXPECT_EQ(Find("Engine::Backdrop"), nullptr);
    // Deleting a descriptor also takes it out of the registry, as the lookup that follows
    // confirms.
    delete foreign;
    EXPECT_EQ(Find("Engine::Light"), nullptr);
}

TEST_F(NativeClasses, AClassItsOwnCallerRegisteredOutlivesTheTable)
{
    // Registers MapInfo outside the table first, so the table meets a class that already has a
    // descriptor. Neither registering nor unregistering the table may replace or remove it.
    MapInfo::RegisterClass(true);
    ClassInfo* mapInfo = MapInfo::StaticClass();
    RegisterNativeClasses();
    EXPECT_EQ(MapInfo::StaticClass(), mapInfo);
    UnregisterNativeClasses();
    EXPECT_EQ(MapInfo::StaticClass(), mapInfo);
    EXPECT_EQ(Find("Engine::MapInfo"), mapInfo);
    EXPECT_EQ(Find("Engine::Actor"), nullptr);
    // Undoes this test's own registration and restores the state SetUp left, from which TearDown
    // registers MapInfo again.
    MapInfo::RegisterClass(false);
}

TEST_F(NativeClasses, RegisteringTwiceKeepsTheFirstDescriptors)
{
    RegisterNativeClasses();
    ClassInfo* actor = Actor::StaticClass();
    ClassInfo* mover = Mover::StaticClass();
    // The second pass reports the taken names as errors and keeps the old descriptors, so pointers
    // fetched before it stay valid.
    RegisterNativeClasses();
    EXPECT_TRUE(AnyErrorContains("Engine::Mover"));
    EXPECT_EQ(Actor::StaticClass(), actor);
    EXPECT_EQ(Mover::StaticClass(), mover);
    EXPECT_EQ(Find("Engine::Mover"), mover);
    // A single call is enough after two registrations: they are not counted.
    UnregisterNativeClasses();
    for (const ClassRow& row : ExpectedTable())
        EXPECT_EQ(Find(row.name), nullptr) << row.name;
}

TEST_F(NativeClasses, EachClassCarriesItsKindBits)
{
    RegisterNativeClasses();
    struct KindRow {
        const char* name;
        uint16_t kind;
    };
    // Kind bits add up along the base chain: Mover has its own bit plus those of Brush, PhysActor
    // and Actor. ZoneInfo and NavAgent add none to what PhysActor gives, and classes outside Actor
    // have 0.
    const KindRow rows[] = {
        { "Engine::Actor", Actor::kKindActor },
        { "Engine::PhysActor", Actor::kKindActor | Actor::kKindPhysActor },
        { "Engine::ZoneInfo", Actor::kKindActor | Actor::kKindPhysActor },
        { "Engine::Brush", Actor::kKindActor | Actor::kKindPhysActor | Actor::kKindBrush },
        { "Engine::Mover", Actor::kKindActor | Actor::kKindPhysActor | Actor::kKindBrush | Actor::kKindMover },
        { "Engine::NavAgent", Actor::kKindActor | Actor::kKindPhysActor },
        { "Engine::Model", Actor::kKindActor | Actor::kKindModel },
        { "Engine::ParticleEffect", Actor::kKindActor | Actor::kKindParticleEffect },
        { "Engine::DynamicLight", Actor::kKindActor | Actor::kKindDynamicLight },
        { "Engine::CustomRender", Actor::kKindActor | Actor::kKindCustomRender },
        { "Engine::Light", Actor::kKindActor },
        { "Engine::Game", Actor::kKindActor },
        { "Engine::Render2D", 0 },
        { "Engine::Render3D", 0 },
    };
    for (const KindRow& row : rows) {
        // Held as Core::Object because Render2D and Render3D are not actors; the kind is readable
        // from that base.
        ObjectPtr<Core::Object> object(ClassRegistry::CreateObject(Name::FromCStr(row.name)));
        ASSERT_TRUE(object) << row.name;
        EXPECT_EQ(object->reserved16, row.kind) << row.name;
    }
}

TEST_F(NativeClasses, ActorsStartWithTheirRecordDefaults)
{
    RegisterNativeClasses();
    ObjectPtr<Actor> actor = CreateEngineObject<Actor>();
    ASSERT_TRUE(actor);
    // Both transforms must start as the identity, with 1 on the diagonal and 0 elsewhere.
    for (int row = 0; row < 4; row++)
        for (int column = 0; column < 4; column++) {
            EXPECT_EQ((*actor->localToWorld)[row][column], row == column ? 1.0f : 0.0f);
            EXPECT_EQ((*actor->worldToLocal)[row][column], row == column ? 1.0f : 0.0f);
        }
    EXPECT_TRUE(actor->renderInfo->box.IsEmpty());
    EXPECT_TRUE(actor->renderInfo->localBox.IsEmpty());
    EXPECT_TRUE(actor->renderInfo->registeredBox.IsEmpty());
    EXPECT_EQ(actor->renderInfo->staticModelIndex, -1);
    EXPECT_EQ(actor->renderInfo->lightmapIndex, -1);
    EXPECT_FALSE(actor->renderInfo->model);
    EXPECT_EQ(actor->corona->range, 550.0f);
    EXPECT_EQ(actor->corona->farRange, 500.0f);
    EXPECT_EQ(actor->corona->color.a, 255);
    EXPECT_EQ(actor->ambientSound->radius, -1.0f);
    EXPECT_EQ(actor->editor->scale, 1.0f);
    EXPECT_EQ(actor->state_info->state_wait_counter, -1.0f);
    EXPECT_EQ(actor->state_stack->Count(), 0);
    EXPECT_EQ(actor->state_threads->Count(), 0);
    EXPECT_EQ(actor->timers->Count(), 0);
    EXPECT_EQ(Actor::TimerInfo().loops, 1);
    EXPECT_EQ(actor->GetEyeZoom(), 1.0f);
    EXPECT_EQ(actor->GetCameraProxy(), actor.Get());
    // Starts from a non-zero velocity so that the zeros below prove that OutsideWorldBounds stops
    // the actor.
    actor->velocity = { 1, 2, 3 };
    actor->OutsideWorldBounds();
    EXPECT_EQ(actor->velocity.x, 0.0f);
    EXPECT_EQ(actor->velocity.z, 0.0f);

    ObjectPtr<PhysActor> phys = CreateEngineObject<PhysActor>();
    ASSERT_TRUE(phys);
    EXPECT_EQ(phys->collision->shape, PhysActor::CS_CAPSULE);
    EXPECT_EQ(phys->collision->layerMask, 8u);
    EXPECT_EQ(phys->collision->collideMask, 15u);
    EXPECT_EQ(phys->collision->ignore.Get(), nullptr);
    EXPECT_EQ(phys->movement->type, PhysActor::MT_WALKING);
    EXPECT_EQ(phys->movement->slopeLimit, 0.708f);
    EXPECT_EQ(phys->movement->coyoteTimeCounter, 1000.0f);
    EXPECT_EQ(phys->rigid->sleepAfter, -1.0f);
    EXPECT_TRUE(phys->rigid->collisionBox.IsEmpty());
    EXPECT_EQ(phys->controller->setWeaponLatch, -1);
    EXPECT_EQ(phys->health->health, 100.0f);
    EXPECT_EQ(phys->teamMask, 0u);
    EXPECT_EQ(phys->collisionEntry, -1);
    EXPECT_FALSE(phys->sleeping);

    ObjectPtr<Brush> brush = CreateEngineObject<Brush>();
    ASSERT_TRUE(brush);
    EXPECT_EQ(brush->mapBrush, -1);
    EXPECT_EQ(brush->navMeshArea, -1);
    // Brush replaces defaults it inherits from PhysActor: no shape instead of a capsule, layer
    // mask 4 instead of 8, and no movement instead of walking.
    EXPECT_EQ(brush->collision->shape, PhysActor::CS_NONE);
    EXPECT_EQ(brush->collision->layerMask, 4u);
    EXPECT_EQ(brush->movement->type, PhysActor::MT_NONE);
    EXPECT_EQ(brush->exportPivot.y, 0.5f);

    ObjectPtr<Render2D> canvas = CreateEngineObject<Render2D>();
    ASSERT_TRUE(canvas);
    // Covers every entry of the state array, not just the one stateIndex selects.
    for (const Render2DState& state : canvas->states) {
        EXPECT_EQ(state.color.w, 1.0f);
        EXPECT_EQ(state.scale.x, 1.0f);
        EXPECT_EQ(state.blend, 1);
        EXPECT_EQ(state.rotation, 0.0f);
    }
    EXPECT_EQ(canvas->stateIndex, 0);
    EXPECT_EQ(canvas->materialDirty, 1);
}

TEST_F(NativeClasses, TakeDamageAbsorbsThroughArmourUnlessTheDamageIgnoresIt)
{
    RegisterNativeClasses();
    struct Case {
        float armor;
        float amount;
        uint32_t flags;
        float health;
        float armorAfter;
    };
    // The expected health fits a divisor of 1 + 0.065 * armor. Armour 100 gives 7.5, so 10 damage
    // costs 1.333 health and 3.5 armour; armour 2 gives 1.13, so it costs about 8.85 health, and
    // the armour stops at 0 instead of -1.5.
    const Case cases[] = {
        { 0, 10, 0, 90, 0 },
        { 100, 10, 0, 100 - 100.0f / 75.0f, 96.5f },
        { 100, 10, PhysActor::DamageInfo::kIgnoreArmor, 90, 100 },
        { 100, -10, 0, 110, 100 },  // healing is never absorbed
        { 2, 10, 0, 100 - 100.0f / 11.3f, 0 },  // armour does not go below zero
    };
    for (const Case& c : cases) {
        // A fresh actor for each case starts again at 100 health, so no case depends on the one
        // before.
        ObjectPtr<PhysActor> actor = CreateEngineObject<PhysActor>();
        ASSERT_TRUE(actor);
        actor->health->armor = c.armor;
        PhysActor::DamageInfo damage;
        damage.amount = c.amount;
        damage.flags = c.flags;
        // TakeDamage returns the health that remains, not the amount taken, and the stored health
        // must agree with it.
        EXPECT_FLOAT_EQ(actor->TakeDamage(damage), c.health) << c.armor << " " << c.amount;
        EXPECT_FLOAT_EQ(actor->health->health, c.health);
        EXPECT_FLOAT_EQ(actor->health->armor, c.armorAfter) << c.armor << " " << c.amount;
    }
}

TEST_F(NativeClasses, CollisionBoundsFollowTheShape)
{
    RegisterNativeClasses();
    ObjectPtr<PhysActor> actor = CreateEngineObject<PhysActor>();
    ASSERT_TRUE(actor);
    actor->collision->radius = 0.5f;
    actor->collision->height = 1.0f;
    // The bounds cover the move from prevOrigin to origin. With radius 0.5 and x going from 0 to 2
    // they reach from -0.5 to 2.5; the local box of -1 to 1 used further down gives -1 to 3.
    actor->movement->prevOrigin = { 0, 0, 0 };
    actor->movement->origin = { 2, 0, 0 };
    Geom::Box3 bounds;
    actor->GetBounds(bounds);
    EXPECT_EQ(bounds.minv.x, -0.5f);
    EXPECT_EQ(bounds.maxv.x, 2.5f);
    EXPECT_EQ(bounds.minv.z, -1.0f);
    EXPECT_EQ(bounds.maxv.z, 1.0f);

    actor->collision->shape = PhysActor::CS_BRUSH;
    // The same box is passed again while it still holds the capsule's bounds, so GetBounds has to
    // overwrite its output rather than extend it.
    actor->GetBounds(bounds);
    EXPECT_TRUE(bounds.IsEmpty());  // no local box yet
    actor->renderInfo->localBox.minv = { -1, -1, -1 };
    actor->renderInfo->localBox.maxv = { 1, 1, 1 };
    actor->GetBounds(bounds);
    EXPECT_EQ(bounds.minv.x, -1.0f);
    EXPECT_EQ(bounds.maxv.x, 3.0f);

    actor->collision->shape = PhysActor::CS_NONE;
    actor->GetBounds(bounds);
    EXPECT_TRUE(bounds.IsEmpty());

    // A capsule trigger reaches no further than its shape (times 1.1).
    actor->collision->shape = PhysActor::CS_CAPSULE_TRIGGER;
    // For the trigger this velocity must not count: x ends at 2 + 0.5 * 1.1 = 2.55. The plain
    // capsule with the same velocity has to reach beyond 100.
    actor->velocity = { 100, 0, 0 };
    actor->GetSweptBounds(1.0f, bounds);
    EXPECT_FLOAT_EQ(bounds.maxv.x, 2.55f);
    actor->collision->shape = PhysActor::CS_CAPSULE;
    actor->GetSweptBounds(1.0f, bounds);
    EXPECT_GT(bounds.maxv.x, 100.0f);

    actor->sleeping = true;
    actor->rigid->sleepAfter = 3.0f;
    actor->WakeUp();
    EXPECT_FALSE(actor->sleeping);
    EXPECT_EQ(actor->rigid->sleepAfter, -1.0f);
}

TEST_F(NativeClasses, TheActorTableReusesTheLowestFreeIndexAndSkipsDefaultInstances)
{
    RegisterNativeClasses();
    // Makes numbering start at 0 whatever earlier tests created, which the exact index checks
    // below need.
    Actor::ResetActorTable();
    ObjectPtr<Actor> actors[4];
    for (int32_t i = 0; i < 4; i++) {
        actors[i] = CreateEngineObject<Actor>();
        ASSERT_TRUE(actors[i]);
        EXPECT_EQ(actors[i]->actorTableIndex, i);
    }
    EXPECT_NE(actors[0]->randomUniqueId, actors[1]->randomUniqueId);
    // Slot 3 is freed before slot 1, yet the next actor must get 1 and the one after it 3.
    actors[3] = nullptr;
    actors[1] = nullptr;
    EXPECT_EQ(Actor::GetTableActor(1), nullptr);
    ObjectPtr<Actor> first = CreateEngineObject<Actor>();
    ObjectPtr<PhysActor> second = CreateEngineObject<PhysActor>();
    EXPECT_EQ(first->actorTableIndex, 1);
    EXPECT_EQ(second->actorTableIndex, 3);

    // Live physics actors are known until they go.
    Array<PhysActor*> live = PhysActor::GetLiveActors();
    EXPECT_EQ(live.Count(), 1);
    // The size check above is not fatal, so the element is read only if there is one.
    EXPECT_EQ(live.Count() > 0 ? live[0] : nullptr, second.Get());

    // A default instance takes no id, no slot and no place among the live
    // physics actors.
    uint32_t threadFlags = GetThreadDefaultObjectFlags();
    SetThreadDefaultObjectFlags(threadFlags | ObjectFlagDefault);
    ObjectPtr<PhysActor> prototype = CreateEngineObject<PhysActor>();
    // Restored straight after the creation and before the fatal check, so a failure cannot leave
    // the thread making default instances.
    SetThreadDefaultObjectFlags(threadFlags);
    ASSERT_TRUE(prototype);
    EXPECT_EQ(prototype->randomUniqueId, 0u);
    EXPECT_EQ(prototype->actorTableIndex, -1);
    EXPECT_EQ(PhysActor::GetLiveActors().Count(), 1);

    second = nullptr;
    EXPECT_EQ(PhysActor::GetLiveActors().Count(), 0);
    EXPECT_EQ(Actor::GetTableActor(3), nullptr);
}
