// Backdrops, player starts and path nodes: backdrop turning and the one
// active backdrop, player start editor defaults, and the debug lines of path
// nodes and their links.
#include "engine/classes/EngineClasses.h"

#include "engine/render/RenderState.h"
#include "engine/world/Runtime.h"
#include "tests/engine/classes/EngineClassesFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Engine;
using Geom::Vec3;

namespace {

class MarkerActorsTest : public EngineClassesFixture {
protected:
    void SetUp() override
    {
        EngineClassesFixture::SetUp();
        runtime = Runtime::Create();
        ASSERT_NE(runtime, nullptr);
    }
    void TearDown() override
    {
        PathNode::SetDebugDraw(false);
        Runtime::Destroy();
        EngineClassesFixture::TearDown();
    }

    static void LoadWithArgument(Actor* actor)
    {
        actor->flags |= Actor::kFlagLoadedArgument;
        actor->Loaded();
        actor->flags &= ~uint32_t(Actor::kFlagLoadedArgument);
    }

    struct Line {
        Vec3 from;
        Vec3 to;
        uint32_t colour;
    };
    std::vector<Line> Lines() const
    {
        std::vector<Line> lines;
        const RenderState& render = *runtime->renderState;
        for (const DebugLineBatch& batch : render.debugBatches)
            for (int32_t i = 0; i + 1 < batch.count; i += 2)
                lines.push_back({ render.debugVertices[batch.first + i], render.debugVertices[batch.first + i + 1],
                                  uint32_t(batch.colour) });
        return lines;
    }

    Runtime* runtime = nullptr;
};

void ExpectVec(const Vec3& got, const Vec3& want)
{
    EXPECT_NEAR(got.x, want.x, 1e-5f);
    EXPECT_NEAR(got.y, want.y, 1e-5f);
    EXPECT_NEAR(got.z, want.z, 1e-5f);
}

} // namespace

TEST_F(MarkerActorsTest, BackdropTurnsAndWrapsLikeCFmod)
{
    struct Case {
        Vec3 rotation;
        Vec3 angles;
        float dt;
        Vec3 want;
    };
    const Case cases[] = {
        { { 0, 10, 0 }, { 0, 355, 0 }, 1.0f, { 0, 5, 0 } },
        { { 0, -10, 0 }, { 0, 5, 0 }, 1.0f, { 0, -5, 0 } },  // the sign follows the angle
        { { 20, 0, -30 }, { 350, 0, -350 }, 0.5f, { 0, 0, -5 } },
        { { 0, 0, 0 }, { 0, 720, 0 }, 1.0f, { 0, 0, 0 } },
    };
    for (const Case& c : cases) {
        ObjectPtr<Backdrop> backdrop = CreateEngineObject<Backdrop>();
        backdrop->rotation = c.rotation;
        backdrop->angles = c.angles;
        backdrop->Tick(c.dt);
        ExpectVec(backdrop->angles, c.want);
    }
    // A turning backdrop updates its transform; a still one does not.
    ObjectPtr<Backdrop> turning = CreateEngineObject<Backdrop>();
    turning->rotation = { 90, 0, 0 };
    turning->Tick(1.0f);
    EXPECT_NEAR((*turning->localToWorld)[0][1], 1.0f, 1e-6);
    ObjectPtr<Backdrop> still = CreateEngineObject<Backdrop>();
    still->angles = { 90, 0, 0 };
    still->Tick(1.0f);
    EXPECT_EQ((*still->localToWorld)[0][0], 1.0f);
    EXPECT_EQ(still->editor->icon, Name::FromCStr("Backdrop"));
}

TEST_F(MarkerActorsTest, OneBackdropIsActiveAtATime)
{
    ObjectPtr<Backdrop> first = CreateEngineObject<Backdrop>();
    ObjectPtr<Backdrop> second = CreateEngineObject<Backdrop>();
    // Without the Loaded argument nothing registers.
    first->Loaded();
    EXPECT_EQ(runtime->activeBackdrop, nullptr);
    LoadWithArgument(first.Get());
    LoadWithArgument(second.Get());
    EXPECT_EQ(runtime->activeBackdrop, second.Get());
    EXPECT_FALSE(first->active);
    EXPECT_TRUE(second->active);

    // Triggering the active one leaves none; again makes it active.
    second->Trigger(nullptr);
    EXPECT_EQ(runtime->activeBackdrop, nullptr);
    EXPECT_FALSE(second->active);
    second->Trigger(nullptr);
    EXPECT_EQ(runtime->activeBackdrop, second.Get());
    // Triggering the inactive one takes over.
    first->Trigger(first.Get());
    EXPECT_EQ(runtime->activeBackdrop, first.Get());
    EXPECT_FALSE(second->active);
    // Loaded inactive: it gives up its place.
    first->active = false;
    LoadWithArgument(first.Get());
    EXPECT_EQ(runtime->activeBackdrop, nullptr);

    // A destroyed active backdrop does not stay in the world.
    second->Trigger(nullptr);
    EXPECT_EQ(runtime->activeBackdrop, second.Get());
    second = nullptr;
    EXPECT_EQ(runtime->activeBackdrop, nullptr);
}

TEST_F(MarkerActorsTest, PlayerStartEditorDefaultsAndTypeDescriptions)
{
    ObjectPtr<PlayerStart> a = CreateEngineObject<PlayerStart>();
    ObjectPtr<PlayerStart> b = CreateEngineObject<PlayerStart>();
    EXPECT_EQ(a->editor->height, 2.0f);
    EXPECT_EQ(a->editor->scale, 1.0f);
    EXPECT_EQ(a->editor->icon, Name::FromCStr("PlayerStart"));
    EXPECT_EQ(a->editor->icon, b->editor->icon);
    EXPECT_EQ(a->editor->flags & Actor::EditorVars::kShowAngles, uint32_t(Actor::EditorVars::kShowAngles));
    EXPECT_TRUE(a->snapVertically);

    struct Case {
        ClassInfo* classInfo;
        const char* property;
    };
    const Case cases[] = {
        { Backdrop::StaticClass(), "rotation" },     { Backdrop::StaticClass(), "worldScale" },
        { Backdrop::StaticClass(), "worldOrigin" },  { Backdrop::StaticClass(), "active" },
        { PlayerStart::StaticClass(), "snapVertically" }, { PathNode::StaticClass(), "connections" },
        { PathNode::StaticClass(), "index" },        { PathNode::StaticClass(), "navFly" },
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.classInfo, nullptr);
        EXPECT_NE(c.classInfo->FindProperty(Name::FromCStr(c.property), false), nullptr) << c.property;
    }
}

TEST_F(MarkerActorsTest, PathNodesDrawTheirLinksOnlyWhileTheSwitchIsOn)
{
    ObjectPtr<PathNode> a = CreateEngineObject<PathNode>();
    ObjectPtr<PathNode> b = CreateEngineObject<PathNode>();
    ObjectPtr<PathNode> c = CreateEngineObject<PathNode>();
    a->origin = { 0, 0, 0 };
    b->origin = { 10, 0, 0 };
    c->origin = { 0, 20, 0 };
    a->connections.Add({ b, false });
    b->connections.Add({ a, false });
    a->connections.Add({ c, false });          // one-way
    a->connections.Add(PathNode::Connection()); // no node yet

    a->Tick(0.0f);
    EXPECT_TRUE(Lines().empty()) << "off by default";

    PathNode::SetDebugDraw(true);
    a->Tick(0.0f);
    b->Tick(0.0f);
    std::vector<Line> lines = Lines();
    // a: 12 box edges, the white line to b, the blue line to c and its two
    // arrow lines; b: 12 box edges and its white line back.
    ASSERT_EQ(lines.size(), 12u + 4u + 12u + 1u);
    for (size_t i = 0; i < 12; i++) {
        EXPECT_EQ(lines[i].colour, 0xff20ff20u);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(std::fabs(lines[i].from[k]), 0.1f, 1e-6);
    }
    EXPECT_EQ(lines[12].colour, 0xffffffffu);
    ExpectVec(lines[12].to, b->origin);
    EXPECT_EQ(lines[13].colour, 0xff0000ffu);
    ExpectVec(lines[13].to, c->origin);
    // d = 0.05 (0, 20, 0) = (0, 1, 0); s = 0.6 (d.y, -d.x, 0) = (0.6, 0, 0).
    ExpectVec(lines[14].from, c->origin);
    ExpectVec(lines[14].to, { 0.6f, 19, 0 });
    ExpectVec(lines[15].to, { -0.6f, 19, 0 });
    EXPECT_EQ(lines[15].colour, 0xff0000ffu);
    EXPECT_EQ(lines[28].colour, 0xffffffffu);
    ExpectVec(lines[28].to, a->origin);
    // a and b hold each other: break the ring so both go.
    a->connections.Clear();
    b->connections.Clear();
}
