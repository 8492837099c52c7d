// Actor drawing in the 2D views: waypoint paths break at gaps in the
// numbering, references by tag draw lines to the referencing actors, icons
// of unknown names are left out while their boxes stay, and direction
// arrows follow showAngles and the roll.
#include "engine/NativeClassRegistration.h"
#include "tests/editor/views/MapViewHarness.h"

namespace {

// Stand-ins for the script classes: a waypoint, and an actor that names
// another actor's tag.
class TestWaypoint : public Engine::Actor {
public:
    static constexpr const char* kClassName = "Waypoint";
    int32_t waypointIndex = 0;
};

class TestTrigger : public Engine::Actor {
public:
    static constexpr const char* kClassName = "TestTrigger";
    Name target;
};

ClassInfo* s_waypointClass = nullptr;
ClassInfo* s_triggerClass = nullptr;

void DescribeWaypoint(TestWaypoint* w, ClassInfo* c) { AddProperty(c, w, &w->waypointIndex, "waypointIndex", PropEditable); }
void DescribeTrigger(TestTrigger* t, ClassInfo* c) { AddProperty(c, t, &t->target, "target", PropEditable | PropHintTarget); }

constexpr uint32_t kPath = 0xbfffffffu;
constexpr uint32_t kReference = 0xbf008080u;

} // namespace

class ActorDrawing : public MapViewHarness {
protected:
    void SetUp() override
    {
        MapViewHarness::SetUp();
        Engine::RegisterNativeClass<TestWaypoint, &s_waypointClass>(true, Engine::Actor::kClassName, 0, &DescribeWaypoint);
        Engine::RegisterNativeClass<TestTrigger, &s_triggerClass>(true, Engine::Actor::kClassName, 0, &DescribeTrigger);
    }
    void TearDown() override
    {
        map->Clear();
        Engine::RegisterNativeClass<TestTrigger, &s_triggerClass>(false, nullptr, 0, nullptr);
        Engine::RegisterNativeClass<TestWaypoint, &s_waypointClass>(false, nullptr, 0, nullptr);
        MapViewHarness::TearDown();
    }
    Engine::Actor* Add(const char* className, const Geom::Vec3& origin)
    {
        return static_cast<Engine::Actor*>(map->AddActor(Name::FromCStr(className), origin, false));
    }
    std::vector<Segment> SegmentsOf(uint32_t color)
    {
        std::vector<Segment> out;
        for (const Segment& s : Segments(Render()))
            if (s.color == color)
                out.push_back(s);
        return out;
    }
};

TEST_F(ActorDrawing, WaypointPathsBreakAtGapsAndIgnoreIndicesOutOfRange)
{
    struct Case { int32_t index; float x; };
    for (const Case& c : {Case{0, 0}, {1, 1}, {3, 3}, {70000, 4}}) {
        TestWaypoint* w = static_cast<TestWaypoint*>(Add("Waypoint", {c.x, 0, 0}));
        ASSERT_NE(w, nullptr);
        w->tag = Name::FromCStr("route");
        w->waypointIndex = c.index;
    }
    std::vector<Segment> path = SegmentsOf(kPath);
    ASSERT_EQ(path.size(), 1u);
    EXPECT_EQ(path[0].a.x, 0.0f);
    EXPECT_EQ(path[0].b.x, 1.0f);
}

TEST_F(ActorDrawing, AnActorNamingATagGetsALineFromTheTaggedActor)
{
    Engine::Actor* door = Add(Engine::Actor::kClassName, {2, 2, 0});
    door->tag = Name::FromCStr("door");
    TestTrigger* trigger = static_cast<TestTrigger*>(Add("TestTrigger", {-1, 0, 0}));
    trigger->target = Name::FromCStr("door");
    std::vector<Segment> lines = SegmentsOf(kReference);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].a.x, 2.0f);
    EXPECT_EQ(lines[0].b.x, -1.0f);
    // A waypoint named by tag draws no reference line.
    door->tag = Name();
    TestWaypoint* w = static_cast<TestWaypoint*>(Add("Waypoint", {5, 5, 0}));
    w->tag = Name::FromCStr("door");
    EXPECT_TRUE(SegmentsOf(kReference).empty());
}

TEST_F(ActorDrawing, BoxesStayWhenTheIconIsUnknownAndArrowsFollowTheRoll)
{
    Engine::Actor* actor = Add(Engine::Actor::kClassName, {0, 0, 0});
    actor->flags &= ~EdMap::kSelectedBit;
    actor->editor->icon = Name::FromCStr("no such icon");
    actor->editor->height = 2.0f;
    actor->editor->scale = 1.0f;
    // 12 box edges in white, no icon quad (the skin has no icons).
    EXPECT_EQ(SegmentsOf(0xffffffffu).size(), 12u);
    actor->editor->height = 0.0f;
    actor->editor->flags |= Engine::Actor::EditorVars::kShowAngles;
    struct Case { float roll; size_t arrows; };
    for (const Case& c : {Case{0, 1}, {10, 3}}) {
        actor->angles = {30, 0, c.roll};
        size_t shafts = 0;
        for (const Segment& s : Segments(Render()))
            if (s.a.x == 0.0f && s.a.y == 0.0f && (s.color == 0xffffffffu || s.color == 0x4000ff00u || s.color == 0x40ff0000u))
                shafts++;
        EXPECT_EQ(shafts, c.arrows) << c.roll;
    }
}
