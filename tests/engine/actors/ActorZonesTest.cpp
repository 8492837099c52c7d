// Actors in a small compiled map of two rooms: zone events posted to the
// main-thread queue in order, from one thread and from several, actors
// destroyed before the queue drains, map-leaf registration with its margin,
// and the render companions that Loaded, PrecacheTick and Tick make and feed.
#include "engine/classes/EngineClasses.h"

#include "Core/IO/MemoryStream.h"
#include "Core/Reflect/Package.h"
#include "Core/Threads/MainThreadHooks.h"
#include "engine/actors/ActorWorldHooks.h"
#include "engine/map/MapFile.h"
#include "engine/render/MapRenderer.h"
#include "engine/map/NativeClassRegistration.h"
#include "engine/actors/ParticleEffect.h"
#include "engine/render/RenderState.h"
#include "engine/world/Runtime.h"
#include "engine/resources/SkeletonTransform.h"
#include "tests/Support/LogLines.h"
#include "tests/engine/classes/EngineClassesFixture.h"
#include "tests/engine/scripthost/MainThreadQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Engine;
using Geom::Vec3;

namespace {

// Every zone event as text, in the order the queue ran it.
std::mutex g_eventLock;
std::vector<std::string> g_events;

// A null zone is printed as "none", so entering the first zone reads "change w none A".
std::string Label(const Core::Object* object) { return object ? object->name.ToString().CStr() : "none"; }

// Takes the lock for the append alone. The tests read and clear the list without it, at points
// where no worker thread is running.
void Record(const std::string& text)
{
    std::lock_guard<std::mutex> lock(g_eventLock);
    g_events.push_back(text);
}

// An actor that reports its ZoneChange.
class ZoneWatcher : public Actor {
public:
    static constexpr const char* kClassName = "Test::ZoneWatcher";
    // The text gives the actor, the old zone and the new zone, in that order; the expected lists
    // depend on it.
    void ZoneChange(ZoneInfo* oldZone, ZoneInfo* newZone) override
    {
        Record("change " + Label(this) + " " + Label(oldZone) + " " + Label(newZone));
    }
    // Registration gets the address of this pointer as a template argument, so registering and
    // unregistering have to name the same one.
    static inline ClassInfo* s_classInfo = nullptr;
};

using TaskQueue = MainThreadQueue;

// The corners are not sorted: the first must be the low one.
Geom::Box3 MakeBox(Vec3 a, Vec3 b)
{
    Geom::Box3 box;
    box.minv = a;
    box.maxv = b;
    return box;
}

// Gives each test a runtime with a map of two rooms, a zone object for each room and hooks that
// turn zone events into text. A test moves an actor, calls UpdateRenderTransform, which changes
// the actor's zone at once but only posts the events, then drains the queue and compares g_events.
class ActorZonesTest : public EngineClassesFixture {
protected:
    void SetUp() override
    {
        EngineClassesFixture::SetUp();
        // The watcher class names Actor as its parent, so it is registered after the base fixture
        // is set up and removed before the base is torn down.
        RegisterNativeClass<ZoneWatcher, &ZoneWatcher::s_classInfo>(true, Actor::kClassName, 1, nullptr);
        g_events.clear();
        // Has to come before BuildTwoRooms, which writes into the runtime's map and renderer.
        runtime = Runtime::Create();
        ASSERT_NE(runtime, nullptr);
        BuildTwoRooms();
        GetActorWorldHooks().zoneEnter = [](ZoneInfo* zone, Actor* actor) {
            Record("enter " + Label(actor) + " " + Label(zone));
        };
        GetActorWorldHooks().zoneExit = [](ZoneInfo* zone, Actor* actor) {
            Record("exit " + Label(actor) + " " + Label(zone));
        };
    }
    void TearDown() override
    {
        // The recording hooks go first, so calls still waiting in the queue no longer reach them.
        GetActorWorldHooks() = ActorWorldHooks();
        // A waiting call can hold the last reference to an actor or a zone. Draining here releases
        // those while the runtime and the watcher class still exist.
        queue.Drain();
        zoneA = nullptr;
        zoneB = nullptr;
        Runtime::Destroy();
        RegisterNativeClass<ZoneWatcher, &ZoneWatcher::s_classInfo>(false, Actor::kClassName, 1, nullptr);
        EngineClassesFixture::TearDown();
    }

    // Room A is x < 10, room B x >= 10; each is split at y = 5 into two
    // leaves. B's far half (y >= 5) belongs to no zone.
    void BuildTwoRooms()
    {
        MapFile& map = runtime->map;
        // A plane is a normal and an offset, and the front is where normal * point + offset is
        // positive. For x = 15 that is 15 - 10 = 5, the front, which is room B; x = 5 gives -5,
        // room A.
        int32_t splitX = map.AddPlane({ { 1, 0, 0 }, -10 });
        int32_t splitY = map.AddPlane({ { 0, 1, 0 }, -5 });
        // Adds the leaf record and a tree node that points to it. It returns the node's index, not
        // the leaf's: leaf 0 sits in node 3, since three splitting nodes come before it.
        auto leaf = [&](uint32_t zone, Geom::Box3 bounds) {
            MapLeaf record = {};
            record.zone = zone;
            record.bounds = bounds;
            int32_t index = map.leafs.Add(record);
            return map.bspNodes.Add({ 0, uint32_t(-1), uint32_t(-1), uint32_t(index), 0 });
        };
        // The root refers to nodes 1 and 2 before they exist, so the three splitting nodes must be
        // added first and in this order. Their own children are filled in below, once the leaf
        // nodes have indices.
        map.bspNodes.Add({ uint32_t(-1), 1, 2, uint32_t(-1), uint32_t(splitX) });
        map.bspNodes.Add({ 0, 0, 0, uint32_t(-1), uint32_t(splitY) });  // room B
        map.bspNodes.Add({ 0, 0, 0, uint32_t(-1), uint32_t(splitY) });  // room A
        // The order of these calls fixes the leaf numbers the tests expect: 0 and 1 are the near
        // and far half of room A, 2 and 3 those of room B.
        int32_t a0 = leaf(0, MakeBox({ 0, 0, 0 }, { 10, 5, 10 }));
        int32_t a1 = leaf(0, MakeBox({ 0, 5, 0 }, { 10, 10, 10 }));
        int32_t b0 = leaf(1, MakeBox({ 10, 0, 0 }, { 20, 5, 10 }));
        int32_t b1 = leaf(uint32_t(-1), MakeBox({ 10, 5, 0 }, { 20, 10, 10 }));
        // The front of the y plane is y >= 5, so the far halves go in front and the near halves
        // behind.
        map.bspNodes[1].front = uint32_t(b1);
        map.bspNodes[1].back = uint32_t(b0);
        map.bspNodes[2].front = uint32_t(a1);
        map.bspNodes[2].back = uint32_t(a0);
        map.zones.Resize(2);

        MapRenderer& renderer = runtime->renderState->mapRenderer;
        renderer.map = &map;
        // One actor list per leaf, since the lists are indexed by leaf number.
        renderer.leafActors.Resize(map.leafs.count);
        renderer.zones.Resize(2);
        zoneA = CreateEngineObject<ZoneInfo>();
        zoneB = CreateEngineObject<ZoneInfo>();
        zoneA->name = Name::FromCStr("A");
        zoneB->name = Name::FromCStr("B");
        // The origins are set before AssignZone, which gets nothing but the zone object. A lies in
        // leaf 0 and so takes zone slot 0; B lies in leaf 2 and takes slot 1.
        zoneA->origin = { 5, 2, 5 };
        zoneB->origin = { 15, 2, 5 };
        ASSERT_TRUE(renderer.AssignZone(zoneA.Get()));
        ASSERT_TRUE(renderer.AssignZone(zoneB.Get()));
    }

    ObjectPtr<Actor> NewWatcher(const char* name)
    {
        // Created by class name so that the object is a ZoneWatcher, though callers handle it as
        // an Actor. The name given here is the one the event texts show.
        ObjectPtr<Actor> actor(static_cast<Actor*>(ClassRegistry::CreateObject(Name::FromCStr(ZoneWatcher::kClassName))));
        actor->name = Name::FromCStr(name);
        return actor;
    }

    // The leaves whose actor lists hold the actor.
    std::vector<int32_t> ListedLeaves(const Actor* actor)
    {
        // Searches the renderer's lists rather than the actor's own. Leaf numbers come out
        // ascending, and an actor listed twice in one leaf gives that number twice, so comparing
        // with an exact list also catches repeats.
        std::vector<int32_t> found;
        MapRenderer& renderer = runtime->renderState->mapRenderer;
        for (int32_t i = 0; i < renderer.leafActors.count; i++)
            for (Actor* listed : renderer.leafActors[i].actors)
                if (listed == actor)
                    found.push_back(i);
        return found;
    }

    TaskQueue queue;
    Runtime* runtime = nullptr;
    ObjectPtr<ZoneInfo> zoneA;
    ObjectPtr<ZoneInfo> zoneB;
};

} // namespace

TEST_F(ActorZonesTest, WalkingThroughTwoRoomsPostsExitEnterAndChangeInOrder)
{
    ObjectPtr<Actor> walker = NewWatcher("w");
    walker->origin = { 5, 2, 5 };
    walker->UpdateRenderTransform();
    // The zone changes during the call itself; only the events wait for the queue.
    EXPECT_EQ(walker->renderInfo->zone.Get(), zoneA.Get());
    // Nothing runs on the calling thread.
    EXPECT_TRUE(g_events.empty());
    queue.Drain();
    // There is no exit, because the actor came from no zone.
    EXPECT_EQ(g_events, (std::vector<std::string>{ "enter w A", "change w none A" }));

    // Within the same zone (another leaf): nothing.
    g_events.clear();
    walker->origin = { 5, 8, 5 };
    walker->UpdateRenderTransform();
    queue.Drain();
    EXPECT_TRUE(g_events.empty());

    // Two moves are made before one drain, so the queue has to keep the steps of both instead of
    // just the final state. The second ends in leaf 3, which has no zone: exit and change are
    // posted, but no enter.
    walker->origin = { 15, 2, 5 };
    walker->UpdateRenderTransform();
    walker->origin = { 15, 8, 5 };
    walker->UpdateRenderTransform();
    EXPECT_EQ(walker->renderInfo->zone.Get(), nullptr);
    queue.Drain();
    EXPECT_EQ(g_events, (std::vector<std::string>{ "exit w A", "enter w B", "change w A B", "exit w B",
                                                   "change w B none" }));
}

TEST_F(ActorZonesTest, EachActorKeepsItsEventOrderWhatevertheThreadCount)
{
    // The single-thread round sets the baseline; with four threads the same per-actor order must
    // come out.
    for (int32_t threads : { 1, 4 }) {
        SCOPED_TRACE(threads);
        g_events.clear();
        std::vector<ObjectPtr<Actor>> actors;
        for (int32_t i = 0; i < 64; i++) {
            actors.push_back(NewWatcher(("a" + std::to_string(i)).c_str()));
            actors.back()->origin = { 5, 2, 5 };
            actors.back()->renderInfo->localBox = MakeBox({ -1, -1, -1 }, { 1, 1, 1 });
            actors.back()->UpdateRenderTransform();
        }
        // Drops the events of first entering zone A, so that only the walk is counted.
        queue.Drain();
        g_events.clear();
        // Every actor walks A -> B -> A -> B on one of the threads.
        std::vector<std::thread> workers;
        for (int32_t t = 0; t < threads; t++)
            workers.emplace_back([&, t] {
                // Worker t takes actors t, t + threads and so on; with four threads worker 1 gets
                // 1, 5, 9. No actor is touched by two workers, so what they compete for is the
                // queue and the leaf lists.
                for (size_t i = size_t(t); i < actors.size(); i += size_t(threads))
                    for (float x : { 15.0f, 5.0f, 15.0f }) {
                        actors[i]->origin.x = x;
                        actors[i]->UpdateRenderTransform();
                    }
            });
        for (std::thread& worker : workers)
            worker.join();
        queue.Drain();
        // Three crossings for each actor, with exit, enter and change at each: 64 * 9 = 576
        // events.
        ASSERT_EQ(g_events.size(), actors.size() * 9);
        for (size_t i = 0; i < actors.size(); i++) {
            std::string n = "a" + std::to_string(i);
            std::vector<std::string> own;
            // The order across actors is open, so each actor's events are picked out first. The
            // spaces around the name keep "a1" from matching "a10".
            for (const std::string& e : g_events)
                if (e.find(" " + n + " ") != std::string::npos)
                    own.push_back(e);
            EXPECT_EQ(own, (std::vector<std::string>{ "exit " + n + " A", "enter " + n + " B", "change " + n + " A B",
                                                      "exit " + n + " B", "enter " + n + " A", "change " + n + " B A",
                                                      "exit " + n + " A", "enter " + n + " B",
                                                      "change " + n + " A B" }));
            // The leaf lists agree with the actor's own list after the race.
            std::vector<int32_t> leaves(actors[i]->renderInfo->leaves.begin(), actors[i]->renderInfo->leaves.end());
            // ListedLeaves returns ascending numbers, so this also expects the actor's own list to
            // be sorted.
            EXPECT_EQ(ListedLeaves(actors[i].Get()), leaves);
        }
        for (ObjectPtr<Actor>& actor : actors) {
            // An empty box takes the actor out of the leaf lists, so the next round starts with
            // empty ones.
            actor->renderInfo->localBox = Geom::Box3::Empty();
            actor->UpdateRenderTransform();
        }
        queue.Drain();
    }
}

namespace {
std::vector<std::string> g_lifetimes;
// Runs for construction and destruction alike. Filtering by name keeps out other actors, such as
// zone A, which is also destroyed in this test.
void RecordLifetime(Core::Object* actor, bool constructed)
{
    if (!constructed && actor->name == Name::FromCStr("gone"))
        g_lifetimes.push_back("destroyed");
}
} // namespace

TEST_F(ActorZonesTest, ActorsAndZonesDestroyedBeforeTheDrainStayValidForTheirCalls)
{
    // The hook stays installed until it is replaced, so the test removes it at the end.
    SetActorLifetimeHook(&RecordLifetime);
    g_lifetimes.clear();
    {
        ObjectPtr<Actor> actor = NewWatcher("gone");
        actor->origin = { 5, 2, 5 };
        actor->UpdateRenderTransform();
        // A second move, so that the queue holds calls naming both zones when the actor is let go.
        actor->origin = { 15, 2, 5 };
        actor->UpdateRenderTransform();
        // The actor's own reference to the zone it is in is dropped too, leaving its part of the
        // references to the queue.
        actor->renderInfo->zone = nullptr;
    }
    // The queue holds the last references of the actor and of zone A.
    zoneA = nullptr;
    // The renderer's slot still refers to zone A after the fixture's pointer is cleared, so it has
    // to be emptied as well.
    runtime->renderState->mapRenderer.zones[0] = nullptr;
    // The actor's scope has ended, yet it must not be destroyed before its calls have run.
    EXPECT_TRUE(g_lifetimes.empty());
    queue.Drain();
    // The texts are made from the objects' names during the drain, so the right names show that
    // the actor and zone A were still alive then.
    EXPECT_EQ(g_events, (std::vector<std::string>{ "enter gone A", "change gone none A", "exit gone A",
                                                   "enter gone B", "change gone A B" }));
    // Releasing the finished calls destroys the actor, exactly once.
    EXPECT_EQ(g_lifetimes, (std::vector<std::string>{ "destroyed" }));
    SetActorLifetimeHook(nullptr);
}

TEST_F(ActorZonesTest, LeafRegistrationKeepsAMarginAndFollowsTheBox)
{
    ObjectPtr<Actor> actor = NewWatcher("box");
    actor->renderInfo->localBox = MakeBox({ -1, -1, -1 }, { 1, 1, 1 });
    actor->origin = { 5, 2, 5 };
    actor->UpdateRenderTransform();
    Geom::Box3 registered = actor->renderInfo->registeredBox;
    // The margin is 0.5 on each side: 5 - 1 - 0.5 = 3.5 for the low x, and 2 + 1 + 0.5 = 3.5 for
    // the high y. The box ends below y = 5, so leaf 0 alone is listed.
    EXPECT_EQ(registered.minv.x, 3.5f);
    EXPECT_EQ(registered.maxv.y, 3.5f);
    EXPECT_EQ(ListedLeaves(actor.Get()), (std::vector<int32_t>{ 0 }));

    // Less than the margin: nothing changes.
    actor->origin = { 5.4f, 2.4f, 5 };
    actor->UpdateRenderTransform();
    EXPECT_EQ(actor->renderInfo->registeredBox.minv.x, registered.minv.x);
    EXPECT_EQ(ListedLeaves(actor.Get()), (std::vector<int32_t>{ 0 }));

    // Across the y split and up to the room wall: two then four leaves,
    // merged into the lists without repeats.
    actor->origin = { 5, 4.8f, 5 };
    actor->UpdateRenderTransform();
    EXPECT_EQ(ListedLeaves(actor.Get()), (std::vector<int32_t>{ 0, 1 }));
    // In x it now spans 8.5 to 10.5 as well, across the wall at 10, so all four leaves are
    // touched.
    actor->origin = { 9.5f, 4.8f, 5 };
    actor->UpdateRenderTransform();
    EXPECT_EQ(ListedLeaves(actor.Get()), (std::vector<int32_t>{ 0, 1, 2, 3 }));
    // Far from the old place the earlier leaves must be given up, not just the new one added. Both
    // the renderer's lists and the actor's own are checked.
    actor->origin = { 15, 2, 5 };
    actor->UpdateRenderTransform();
    EXPECT_EQ(ListedLeaves(actor.Get()), (std::vector<int32_t>{ 2 }));
    std::vector<int32_t> own(actor->renderInfo->leaves.begin(), actor->renderInfo->leaves.end());
    EXPECT_EQ(own, (std::vector<int32_t>{ 2 }));

    // Exact bounds: any growth registers again, without a margin.
    actor->flags |= Actor::kFlagExactBounds;
    // The high y becomes 3 + 1 = 4.0, with nothing added. It also passes the 3.5 registered
    // before, which is what brings on the new registration.
    actor->origin = { 15, 3, 5 };
    actor->UpdateRenderTransform();
    EXPECT_EQ(actor->renderInfo->registeredBox.maxv.y, 4.0f);
    // Grows the box by 0.01 on each side. With the usual margin that would go unnoticed; here the
    // registered box follows it.
    actor->scale = 1.01f;
    actor->UpdateRenderTransform();
    EXPECT_FLOAT_EQ(actor->renderInfo->registeredBox.maxv.x, 15 + 1.01f);

    // An empty box leaves every leaf.
    actor->renderInfo->localBox = Geom::Box3::Empty();
    actor->UpdateRenderTransform();
    EXPECT_TRUE(ListedLeaves(actor.Get()).empty());
    EXPECT_EQ(actor->renderInfo->leaves.count, 0);
    EXPECT_TRUE(actor->renderInfo->registeredBox.IsEmpty());
}

TEST_F(ActorZonesTest, LoadedBuildsTheCoronaBoxAndBindsTheRenderTextureOnce)
{
    // The render texture is looked up among the objects of the actor's package, so the actor is
    // made inside one.
    ObjectPtr<Core::Package> package(static_cast<Core::Package*>(ClassRegistry::CreateObject(Name::FromCStr("Core::Package"))));
    Actor* actor = static_cast<Actor*>(package->CreateObject(Name::FromCStr(Actor::kClassName), false));
    ASSERT_NE(actor, nullptr);
    actor->corona->material = String::StringFromCStr("flare");
    actor->corona->nearSize = 30;
    actor->corona->farSize = 20;
    actor->editor->renderTextureName = Name::FromCStr("screen");
    {
        LogLines log;
        actor->Loaded();
        EXPECT_EQ(log.Count("failed to find render texture screen"), 1);
        // The second call must not search again for the name that was not found, so the count of
        // messages stays at 1.
        actor->Loaded();
        EXPECT_EQ(log.Count("failed to find render texture"), 1) << "searched once";
    }
    EXPECT_EQ(actor->renderInfo->flags & 1u, 1u);
    // The box reaches 30 to each side. That is the near size, which is also the larger of the two
    // here.
    EXPECT_EQ(actor->renderInfo->localBox.minv.x, -30.0f);
    EXPECT_EQ(actor->renderInfo->localBox.maxv.z, 30.0f);
    EXPECT_EQ(actor->audioDamping, -1.0f) << "not measured yet";
    // The transform ran: the corona box is registered in the leaves.
    EXPECT_EQ(actor->renderInfo->leaves.count, 4);

    // A render texture of that name among the package's objects is bound.
    Core::Object* texture = package->CreateObject(Name::FromCStr(RenderTexture2D::kClassName), false);
    ASSERT_NE(texture, nullptr);
    texture->name = Name::FromCStr("monitor");
    // The earlier failed search does not block a new name.
    actor->editor->renderTextureName = Name::FromCStr("monitor");
    actor->Loaded();
    EXPECT_EQ(actor->renderInfo->renderTexture.Get(), texture);
    // The name is cleared once the texture is bound, so nothing is left to search for.
    EXPECT_TRUE(actor->editor->renderTextureName.IsNull());
    // Takes the actor out of the leaf lists before the package lets go of it.
    actor->renderInfo->localBox = Geom::Box3::Empty();
    actor->UpdateRenderTransform();
}

TEST_F(ActorZonesTest, ModelAndParticleCompanionsAreMadeInThePackageAndFedEveryTick)
{
    ObjectPtr<Core::Package> package(static_cast<Core::Package*>(ClassRegistry::CreateObject(Name::FromCStr("Core::Package"))));
    Actor* actor = static_cast<Actor*>(package->CreateObject(Name::FromCStr(Actor::kClassName), false));
    // The model name is what makes Loaded create the companion; the other values set here are
    // checked on the model below.
    actor->renderInfo->modelName = String::StringFromCStr("crate");
    actor->renderInfo->shaderParam = { 1, 2, 3, 4 };
    actor->renderInfo->lightmapIndex = 7;
    actor->origin = { 3, 4, 5 };
    actor->scale = 2;
    actor->flags |= 0x2;
    actor->Loaded();
    Model* model = actor->renderInfo->model.Get();
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->outer, package.Get()) << "a child of the package";
    EXPECT_STREQ(model->modelName.CStr(), "crate");
    // Loaded copies the settings before the transform is made; the next
    // Tick brings the placement, the model's vertical offset scaled by the
    // actor's scale on top of the height.
    EXPECT_EQ(model->origin.z, 0.0f);
    // The offset is multiplied by the actor's scale: 5 + 0.25 * 2 = 5.5.
    model->verticalOffset = 0.25f;
    // A step of 0 passes no time, but the companion is still fed.
    actor->Tick(0.0f);
    EXPECT_EQ(model->origin.z, 5.5f);
    EXPECT_EQ(model->scale, 2.0f);
    // The mask looks at two bits: 0x2 was set on the actor and must arrive, 0x10 was not and must
    // stay clear.
    EXPECT_EQ(model->flags & 0x12u, 0x2u);
    EXPECT_EQ(model->renderInfo->lightmapIndex, 7);
    EXPECT_EQ(model->renderInfo->shaderParam.w, 4.0f);

    // Same names: the same companion, its animations kept; another name
    // reloads it in place and forgets what belonged to the old model.
    model->blendInfo->Add(Model::AnimBlendInfo());
    model->boneTransforms->Add(Model::BoneTransformInfo());
    model->pose.Reset(new SkeletonTransform());
    model->pose->box = MakeBox({ -1, -1, -1 }, { 1, 1, 1 });
    actor->UpdateModel();
    EXPECT_EQ(actor->renderInfo->model.Get(), model);
    EXPECT_EQ(model->blendInfo->Count(), 1);
    // The model name stays the same; a changed material override alone is enough for a reload. The
    // companion keeps its address, while blends, bone transforms and the pose's box are emptied.
    actor->renderInfo->modelMaterialOverride = String::StringFromCStr("rust");
    actor->UpdateModel();
    EXPECT_EQ(actor->renderInfo->model.Get(), model);
    EXPECT_STREQ(model->modelMaterialOverride.CStr(), "rust");
    EXPECT_EQ(model->blendInfo->Count(), 0);
    EXPECT_EQ(model->boneTransforms->Count(), 0);
    EXPECT_TRUE(model->pose->box.IsEmpty());

    // Tick copies the placement of the transform's translation.
    actor->origin = { 6, 6, 6 };
    actor->UpdateRenderTransform();
    actor->Tick(0.0f);
    EXPECT_EQ(model->origin.x, 6.0f);

    // A particle effect name without a definition leaves no companion.
    actor->renderInfo->particleEffectName = String::StringFromCStr("no such effect");
    // The lookup fails, and the pointer stays null instead of holding an effect with nothing in
    // it.
    actor->UpdateParticleEffect();
    EXPECT_EQ(actor->renderInfo->particleEffect.Get(), nullptr);

    // A defined effect: its switches and one state per emitter.
    struct Case {
        const char* name;
        const char* text;
        bool always, invisible;
        int32_t emitters;
    };
    // The word simulate turns on the first switch alone, while simulate_invisible turns on both.
    // The emitter blocks are empty, since only their number matters.
    const Case cases[] = {
        { "smoke", "effect smoke { emitter { } emitter { } emitter { } }", false, false, 3 },
        { "rain", "effect rain { simulate emitter { } }", true, false, 1 },
        { "snow", "effect snow { simulate_invisible emitter { } emitter { } }", true, true, 2 },
    };
    for (const Case& c : cases) {
        // The file is loaded from memory under a path, but the actor finds the effect by its plain
        // name.
        std::string path = std::string("particles/") + c.name + ".pdef";
        RefPtr<MemoryStream> stream(new MemoryStream(c.text, int32_t(strlen(c.text))));
        ASSERT_TRUE(runtime->renderState->particles.LoadFile(String::StringFromCStr(path.c_str()), stream.Get()));
        actor->renderInfo->particleEffectName = String::StringFromCStr(c.name);
        // Every round brings another name, so the companion has to take on the new definition's
        // switches and emitter count.
        actor->UpdateParticleEffect();
        ParticleEffect* effect = actor->renderInfo->particleEffect.Get();
        ASSERT_NE(effect, nullptr) << c.name;
        EXPECT_STREQ(effect->particleEffectName.CStr(), c.name);
        EXPECT_EQ(effect->simulateAlways, c.always) << c.name;
        EXPECT_EQ(effect->simulateIfInvisible, c.invisible) << c.name;
        EXPECT_EQ(effect->emitters.Count(), c.emitters) << c.name;
        // The placement is there without a Tick, because the actor's transform was already up to
        // date.
        EXPECT_EQ(effect->origin.x, 6.0f) << c.name;
    }
    // Holds the effect so that it can still be looked at after the actor has let go of it.
    ObjectPtr<ParticleEffect> last(actor->renderInfo->particleEffect.Get());
    actor->renderInfo->particleEffectName = String();
    actor->UpdateParticleEffect();
    EXPECT_EQ(actor->renderInfo->particleEffect.Get(), nullptr);
    // When the name is cleared, the actor drops its pointer and marks the effect to delete itself.
    EXPECT_TRUE(last->autoDelete);
}

TEST_F(ActorZonesTest, TickChecksTheWorldBoundsAndHandsOverTheListener)
{
    runtime->worldBounds = MakeBox({ 0, 0, 0 }, { 20, 10, 10 });
    ObjectPtr<Actor> actor = CreateEngineObject<Actor>();
    struct Case {
        Vec3 origin;
        bool outside;
    };
    // The bounds are closed on both ends. The NaN case fixes how the check must be written: every
    // comparison with NaN is false, so asking "below the low or above the high side" would take it
    // for inside.
    const Case cases[] = {
        { { 20, 10, 10 }, false },  // on the bounds is inside
        { { 0, 0, 0 }, false },
        { { 20.001f, 5, 5 }, true },
        { { 5, -0.001f, 5 }, true },
        { { 5, 5, std::nanf("") }, true },
    };
    for (const Case& c : cases) {
        actor->origin = c.origin;
        // Set again each round, because an actor found outside has its velocity zeroed. That zero
        // is the sign the check below reads.
        actor->velocity = { 1, 2, 3 };
        actor->Tick(0.0f);
        EXPECT_EQ(actor->velocity.x == 0, c.outside) << c.origin.x << " " << c.origin.y << " " << c.origin.z;
    }

    actor->origin = { 4, 5, 6 };
    actor->UpdateRenderTransform();
    actor->Tick(0.0f);
    EXPECT_NE(runtime->listenerPosition.z, 6.0f) << "only on request";
    // The request serves a single tick: Tick hands over the position and clears the flag.
    actor->flags |= Actor::kFlagListenerRequest;
    actor->Tick(0.0f);
    EXPECT_EQ(actor->flags & Actor::kFlagListenerRequest, 0u);
    // The eye position: the origin for a plain actor.
    EXPECT_EQ(runtime->listenerPosition.x, 4.0f);
    EXPECT_EQ(runtime->listenerPosition.z, 6.0f);
    // The listener enters zone A of the two rooms.
    EXPECT_EQ(runtime->listenerZone, 0);
}
