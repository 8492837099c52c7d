// Actor drawing in the 2D views: waypoint paths break at gaps in the
// numbering, references by tag draw lines to the referencing actors, icons
// of unknown names are left out while their boxes stay, and direction
// arrows follow showAngles and the roll.
#include "engine/map/NativeClassRegistration.h"
#include "tests/Gui/SkinFixture.h"
#include "tests/Zembra2/views/MapViewHarness.h"

namespace {

// Stand-ins for the script classes: a waypoint, and an actor that names
// another actor's tag.
class TestWaypoint : public Engine::Actor {
public:
    // This name is what Add("Waypoint", ...) asks the map for, so the two strings have to stay
    // equal.
    static constexpr const char* kClassName = "Waypoint";
    int32_t waypointIndex = 0;
};

class TestTrigger : public Engine::Actor {
public:
    static constexpr const char* kClassName = "TestTrigger";
    Name target;
};

// These have static storage because their addresses are template arguments of RegisterNativeClass,
// which a local variable could not supply.
ClassInfo* s_waypointClass = nullptr;
ClassInfo* s_triggerClass = nullptr;

void DescribeWaypoint(TestWaypoint* w, ClassInfo* c) { AddProperty(c, w, &w->waypointIndex, "waypointIndex", PropEditable); }
// The view cannot know a class private to this test, so it can reach target only through the
// property registered here. PropHintTarget is the flag that waypointIndex does not have.
void DescribeTrigger(TestTrigger* t, ClassInfo* c) { AddProperty(c, t, &t->target, "target", PropEditable | PropHintTarget); }

// SegmentsOf picks waypoint paths and reference lines out of a whole frame by these exact colours,
// so they must match what the view draws with.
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
        // The actors are instances of the two test classes, so they have to go before the classes
        // are unregistered. The rest runs in the reverse order of SetUp, with the base fixture
        // last.
        map->Clear();
        Engine::RegisterNativeClass<TestTrigger, &s_triggerClass>(false, nullptr, 0, nullptr);
        Engine::RegisterNativeClass<TestWaypoint, &s_waypointClass>(false, nullptr, 0, nullptr);
        MapViewHarness::TearDown();
    }
    Engine::Actor* Add(const char* className, const Geom::Vec3& origin)
    {
        return static_cast<Engine::Actor*>(map->AddActor(Name::FromCStr(className), origin, false));
    }
    // Renders a new frame on each call, so a change made to an actor between two calls shows in
    // the second result.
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
    // Index 2 is missing, so 0 and 1 are joined and 3 stands alone. 70000 is out of range and adds
    // nothing. The positions differ, so the ends of the one segment tell which waypoints it joins.
    for (const Case& c : {Case{0, 0}, {1, 1}, {3, 3}, {70000, 4}}) {
        TestWaypoint* w = static_cast<TestWaypoint*>(Add("Waypoint", {c.x, 0, 0}));
        ASSERT_NE(w, nullptr);
        // One tag for all four, so only the numbering can break the path.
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
    // The direction matters: the line starts at the tagged door (x = 2) and ends at the trigger
    // that names it (x = -1).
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
        // A shaft is a segment that starts at the actor's own position in one of the three arrow
        // colours; lines starting elsewhere are not counted. A roll of 0 gives one arrow, and a
        // roll of 10 gives three.
        for (const Segment& s : Segments(Render()))
            if (s.a.x == 0.0f && s.a.y == 0.0f && (s.color == 0xffffffffu || s.color == 0x4000ff00u || s.color == 0x40ff0000u))
                shafts++;
        EXPECT_EQ(shafts, c.arrows) << c.roll;
    }
}

TEST_F(ActorDrawing, SelectedProjectingLightsShowTheirFrustum)
{
    Engine::DynamicLight* light =
        static_cast<Engine::DynamicLight*>(Add(Engine::DynamicLight::kClassName, {0, 0, 2}));
    ASSERT_NE(light, nullptr);
    light->radius = 4.0f;
    light->coneDirection = {0, 0, -1};
    struct Case { float cone; int32_t ortho; bool selected; size_t edges; };
    // A cone of 180 degrees with no ortho size has no frustum to show. Either an ortho size or a
    // narrower cone gives the 12 edges of one, but only while the light is selected.
    for (const Case& c : {Case{180, 0, true, 0}, {180, 8, true, 12}, {30, 0, true, 12}, {30, 0, false, 0}}) {
        light->outerConeAngle = c.cone;
        light->orthoSize = c.ortho;
        if (c.selected)
            light->flags |= EdMap::kSelectedBit;
        else
            light->flags &= ~EdMap::kSelectedBit;
        std::vector<Segment> edges = SegmentsOf(0xffffffffu);
        EXPECT_EQ(edges.size(), c.edges) << c.cone << " " << c.ortho;
        if (c.ortho == 8 && edges.size() == 12) {
            // The far face is a square 8 wide, 4 below the light.
            Geom::Box3 far;
            // The light is at z = 2 and shines straight down with radius 4, so the end points near
            // z = -2 belong to the far face. Their bounding box gives its width, which must equal
            // the ortho size of 8.
            for (const Segment& s : edges)
                for (const Geom::Vec3& p : {s.a, s.b})
                    if (std::fabs(p.z - (2.0f - 4.0f)) < 1e-3f)
                        far.AddPoint(p);
            EXPECT_NEAR(far.maxv.x - far.minv.x, 8.0f, 1e-3f);
            EXPECT_NEAR(far.maxv.y - far.minv.y, 8.0f, 1e-3f);
        }
    }
}

// Picking reads the skin icon's alpha under the ray: the "Actor" icon's
// top-left quarter is transparent.
class ActorPicking : public ActorDrawing {
protected:
    void SetUp() override
    {
        ActorDrawing::SetUp();
        Image::Bitmap icon(8, 8);
        // Row 0 is the top of the image. Only the alpha differs between the two values, so a
        // picker that looked at the colour would find no hole.
        for (int32_t y = 0; y < 8; y++)
            for (int32_t x = 0; x < 8; x++)
                icon.Row(y)[x] = (x < 4 && y < 4) ? 0x00ffffffu : 0xffffffffu;
        // The picture is written before the skin is loaded, because Skin.txt refers to it by name.
        ASSERT_TRUE(WritePng(skin.Path("actor.png"), icon));
        skin.AddFile("Skin.txt", "image actor { source \"actor.png\" }\nicon Actor { image actor }\n");
        ASSERT_TRUE(gui->LoadSkin(skin.SkinPath()));
    }
    // The ray starts at z = 100 and points straight down, so an actor at height 0 is hit at a
    // distance of exactly 100.
    float Pick(float x, float y, Core::Object*& hit)
    {
        Geom::Ray3 ray{{x, y, 100.0f}, {0, 0, -1}};
        return view->PickActor(ray, hit);
    }
    SkinFolder skin;
};

TEST_F(ActorPicking, OpaqueIconPixelsHitAndTheFirstOfEqualHitsWins)
{
    // Both actors share one position and so give equal distances. The tie must go to the one added
    // first.
    Engine::Actor* first = Add(Engine::Actor::kClassName, {0, 0, 0});
    Engine::Actor* second = Add(Engine::Actor::kClassName, {0, 0, 0});
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    struct Case { float x, y; bool hits; };
    // Icon half size 0.25; left is -x and up is +y in the top view.
    for (const Case& c : {Case{0.1f, -0.1f, true}, {-0.2f, 0.2f, false}, {0.2f, 0.2f, true}, {0.4f, 0.0f, false}}) {
        Core::Object* hit = nullptr;
        float d = Pick(c.x, c.y, hit);
        if (c.hits) {
            EXPECT_EQ(hit, first) << c.x << " " << c.y;
            EXPECT_FLOAT_EQ(d, 100.0f) << c.x << " " << c.y;
        } else {
            EXPECT_EQ(hit, nullptr) << c.x << " " << c.y;
            EXPECT_EQ(d, MapView::kNoHit) << c.x << " " << c.y;
        }
    }
}
