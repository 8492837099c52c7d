/*
 * Checks how the engine's native classes enter and leave the class registry, measured against a
 * handwritten table of names, flags and base chains. The fixture first withdraws Engine::MapInfo
 * and starts collecting logged errors; each test then calls RegisterNativeClasses itself, and
 * teardown unregisters the classes and restores Engine::MapInfo. The registry, the error list and
 * the lifetime counters are global, so the order of these steps matters. Later tests cover names
 * that are already taken, repeated registration and repeated unregistration.
 */
#include "engine/EngineClasses.h"

#include "Core/Diag/Log.h"
#include "engine/EngineServices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Engine;

namespace {

// One expected class. The descriptor is fetched through a function pointer instead of being
// stored, because it changes with registration and is null once the class is unregistered.
struct ClassRow {
    const char* name;
    ClassInfo* (*staticClass)();
    uint32_t flags;
    std::vector<const char*> ancestors; // nearest first, ending at Core::Object
};

// Row order is part of the expectation: row i is compared with entry i of the engine's class
// table. Bases come before the classes derived from them, as with Engine::PhysActor at index 3 and
// Engine::ZoneInfo at index 6. A class added to the engine table needs a row at the same position.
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
          { "Engine::RenderTextureBase", "Engine::Actor", "Core::Object" } },
    };
    return rows;
}

// Gives null for a name that is not registered, which the unregistering tests rely on.
ClassInfo* Find(const char* name) { return ClassRegistry::FindClass(Name::FromCStr(name)); }

// Constructor and destructor calls seen by CountLifetime; the test that uses them zeroes both
// before each object.
int g_constructed = 0;
int g_destroyed = 0;

// The conditional yields one of the two counters itself, not a copy, so the increment lands in the
// global.
void CountLifetime(Core::Object*, bool constructed) { (constructed ? g_constructed : g_destroyed)++; }

// Filled by the log callback and cleared in SetUp, so a test sees only errors logged since its own
// start.
std::vector<std::string> g_errors;

void CollectErrors(int32_t level, const String& message)
{
    // Other levels are dropped, so a warning or an info line cannot fail a test that expects no
    // errors.
    if (level == Log::LevelError)
        g_errors.push_back(message.CStr());
}

// Matches a substring, so tests can look for a class name without fixing the wording of the
// message.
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
    void SetUp() override
    {
        // With Engine::MapInfo still registered, the class table would find that name taken and
        // report an error, and the test expecting an empty error list would fail.
        MapInfo::RegisterClass(false);
        g_errors.clear();
        Log::AddCallback(errorLog);
    }
    void TearDown() override
    {
        // Also runs after tests that have already unregistered, so it depends on a second call
        // doing no harm. It must come before Engine::MapInfo is registered again, since that needs
        // the name to be free.
        UnregisterNativeClasses();
        Log::RemoveCallback(errorLog);
        MapInfo::RegisterClass(true);
    }

    // Kept as a member so that the same callback value is passed to both AddCallback and
    // RemoveCallback.
    Log::Callback errorLog = Log::Callback::FromFunctionPointer(&CollectErrors);
};

} // namespace

TEST_F(NativeClasses, TableRegistersEveryClassBasesFirstWithItsFlags)
{
    RegisterNativeClasses();
    EXPECT_TRUE(g_errors.empty());
    const std::vector<ClassRow>& rows = ExpectedTable();
    // An assertion rather than an expectation, because the loop below indexes both tables with the
    // same i.
    ASSERT_EQ(GetClassTableSize(), int32_t(rows.size()));
    for (size_t i = 0; i < rows.size(); i++) {
        const ClassRow& row = rows[i];
        EXPECT_STREQ(GetClassTableName(int32_t(i)), row.name);
        ClassInfo* classInfo = Find(row.name);
        ASSERT_NE(classInfo, nullptr) << row.name;
        EXPECT_EQ(classInfo, row.staticClass()) << row.name;
        EXPECT_EQ(classInfo->classFlags, row.flags) << row.name;
        // Follows the real base pointers alongside the row. For Engine::Mover that visits
        // Engine::Brush, Engine::PhysActor, Engine::Actor and Core::Object; the null check after
        // the loop then shows that the chain has no further base the row fails to list.
        const ClassInfo* base = classInfo->baseClass;
        for (const char* ancestor : row.ancestors) {
            EXPECT_TRUE(classInfo->IsA(Find(ancestor))) << row.name << " is a " << ancestor;
            ASSERT_NE(base, nullptr) << row.name;
            EXPECT_STREQ(base->classId.ToString().CStr(), ancestor) << row.name;
            base = base->baseClass;
        }
        EXPECT_EQ(base, nullptr) << row.name;
    }
    // Guards against an IsA that accepts too much: unrelated classes must not match, nor must a
    // base count as its derived class.
    EXPECT_FALSE(Find("Engine::Mover")->IsA(Find("Engine::Light")));
    EXPECT_FALSE(Find("Engine::Actor")->IsA(Find("Engine::PhysActor")));
}

TEST_F(NativeClasses, CreateAndDestroyByNameRunConstructorAndDestructorOnce)
{
    RegisterNativeClasses();
    SetActorLifetimeHook(&CountLifetime);
    for (const ClassRow& row : ExpectedTable()) {
        // The hook is expected to report actors only, so Engine::MapInfo, Engine::Render2D and
        // Engine::Render3D must leave both counters at 0.
        bool isActor = Find(row.name)->IsA(Actor::StaticClass());
        g_constructed = g_destroyed = 0;
        Core::Object* object = ClassRegistry::CreateObject(Name::FromCStr(row.name));
        ASSERT_NE(object, nullptr) << row.name;
        EXPECT_EQ(object->GetClass(), row.staticClass()) << row.name;
        EXPECT_EQ(object->methodTable, row.staticClass()->methodTable) << row.name;
        EXPECT_EQ(g_constructed, isActor ? 1 : 0) << row.name;
        // A created object starts without a counted reference: this AddRef takes the first, and
        // the single Release below must then destroy it. The object may not be touched after that.
        object->AddRef();
        EXPECT_EQ(g_destroyed, 0) << row.name;
        object->Release();
        EXPECT_EQ(g_destroyed, isActor ? 1 : 0) << row.name;
    }
    // The hook is global, so it is removed before other tests create actors.
    SetActorLifetimeHook(nullptr);
}

TEST_F(NativeClasses, CreatedObjectsCarryTheirClassDefaults)
{
    RegisterNativeClasses();
    // The pointer holds the reference and drops it when the test body ends, which is before
    // TearDown unregisters the class.
    ObjectPtr<Game> game(static_cast<Game*>(ClassRegistry::CreateObject(Name::FromCStr("Engine::Game"))));
    ASSERT_TRUE(game);
    EXPECT_TRUE(game->playing);
    EXPECT_FALSE(game->paused);
    EXPECT_EQ(game->difficulty, 2);
    EXPECT_FALSE(game->canvas);
    EXPECT_EQ(game->scale, 1.0f);
    EXPECT_EQ(game->actorTableIndex, -1);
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
    EXPECT_STREQ(texture->textureName.CStr(), "*render_texture");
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
        EXPECT_EQ(row.staticClass(), nullptr) << row.name;
        EXPECT_EQ(Find(row.name), nullptr) << row.name;
    }
    // Core::Object does not belong to the engine's table, so unregistering must leave it in place.
    EXPECT_NE(Find("Core::Object"), nullptr);
}

namespace {

// Stands for another module's class that took an engine class's name first.
class ForeignLight : public Core::Object {
public:
    // Equal to the engine light's registered name, which is what makes the two collide in the
    // registry.
    static constexpr const char* kClassName = "Engine::Light";
};

} // namespace

TEST_F(NativeClasses, AClassNameTakenBeforehandIsReportedAndLeftToItsOwner)
{
    ClassInfo* foreign = ClassInfo::Make<ForeignLight>(Core::Object::kClassName, 0);
    ASSERT_TRUE(ClassRegistry::AddClass(foreign));

    // The taken name costs only that one class: Light gets no descriptor, while other classes such
    // as Engine::Backdrop are still registered.
    RegisterNativeClasses();
    EXPECT_TRUE(AnyErrorContains("Engine::Light"));
    EXPECT_EQ(Light::StaticClass(), nullptr);
    EXPECT_EQ(Find("Engine::Light"), foreign);
    EXPECT_NE(Find("Engine::Backdrop"), nullptr);

    // Unregistering removes what the table itself added, so the foreign descriptor must still be
    // found under the name.
    UnregisterNativeClasses();
    EXPECT_EQ(Find("Engine::Light"), foreign);
    EXPECT_EQ(Find("Engine::Backdrop"), nullptr);
    // The test owns this descriptor. Deleting it also takes it out of the registry, as the next
    // check shows, leaving the name free for later tests.
    delete foreign;
    EXPECT_EQ(Find("Engine::Light"), nullptr);
}

TEST_F(NativeClasses, AClassItsOwnCallerRegisteredOutlivesTheTable)
{
    // Undoes the withdrawal made in SetUp, so the class is already registered by someone else when
    // the table runs.
    MapInfo::RegisterClass(true);
    ClassInfo* mapInfo = MapInfo::StaticClass();
    RegisterNativeClasses();
    EXPECT_EQ(MapInfo::StaticClass(), mapInfo);
    UnregisterNativeClasses();
    EXPECT_EQ(MapInfo::StaticClass(), mapInfo);
    EXPECT_EQ(Find("Engine::MapInfo"), mapInfo);
    EXPECT_EQ(Find("Engine::Actor"), nullptr);
    // Returns to the state SetUp left, because TearDown registers the class again.
    MapInfo::RegisterClass(false);
}

TEST_F(NativeClasses, RegisteringTwiceKeepsTheFirstDescriptors)
{
    RegisterNativeClasses();
    ClassInfo* actor = Actor::StaticClass();
    ClassInfo* mover = Mover::StaticClass();
    // The second pass finds the names taken and reports them, but must not replace descriptors
    // that callers may already hold.
    RegisterNativeClasses();
    EXPECT_TRUE(AnyErrorContains("Engine::Mover"));
    EXPECT_EQ(Actor::StaticClass(), actor);
    EXPECT_EQ(Mover::StaticClass(), mover);
    EXPECT_EQ(Find("Engine::Mover"), mover);
    // Registrations are not counted: one call undoes both passes.
    UnregisterNativeClasses();
    for (const ClassRow& row : ExpectedTable())
        EXPECT_EQ(Find(row.name), nullptr) << row.name;
}
