// Render textures without a GPU: their target keys, the once-per-frame
// render, a target that cannot be made (no device, sizes out of range) and
// the look-through tag of the 3D texture. The drawing and uploads on Mesa
// are in tests/engine/Linux/RenderTexturesGlTest.cpp.
#include "engine/classes/EngineClasses.h"

#include "Core/Reflect/Package.h"
#include "engine/scripthost/ActorScript.h"
#include "Render/CommandBuffer.h"
#include "engine/classes/EngineNatives.h"
#include "engine/render/Render2D.h"
#include "engine/render/RenderState.h"
#include "engine/world/Runtime.h"
#include "tests/Support/LogLines.h"
#include "tests/engine/actors/ActorScriptScene.h"
#include "tests/engine/classes/EngineClassesFixture.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Engine;

namespace {

// Gives each test a canvas whose resources lead to a render state without a device. The canvas is
// handed a pointer to the fixture's own resources, which TearDown takes away again before they go.
class RenderTexturesTest : public EngineClassesFixture {
protected:
    void SetUp() override
    {
        // The base class goes first, because creating the canvas needs the engine classes it
        // brings up.
        EngineClassesFixture::SetUp();
        canvas = CreateEngineObject<Render2D>();
        resources.renderState = &state;
        SetCanvasResources(canvas.Get(), &resources);
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse: the resources are detached, then the canvas is released while
        // the engine classes are still up, and the base class closes last.
        SetCanvasResources(canvas.Get(), nullptr);
        canvas = ObjectPtr<Render2D>();
        EngineClassesFixture::TearDown();
    }

    RenderState state{ nullptr, nullptr };  // no device: no target can be made
    Render2DResources resources;
    ObjectPtr<Render2D> canvas;
};

} // namespace

TEST_F(RenderTexturesTest, TargetKeyFlags)
{
    struct Case {
        bool srgb;
        bool nearest;
        uint32_t flags;
    };
    ObjectPtr<RenderTexture2D> texture = CreateEngineObject<RenderTexture2D>();
    texture->width = 64;
    texture->height = 32;
    // The expected flags differ in a regular way: nearestFilter adds 4 with either format (129 to
    // 133, 3 to 7), and ldrSrgbFormat exchanges 2 for 128 (3 to 129, 7 to 133).
    for (const Case& c : { Case{ true, true, 133 }, { true, false, 129 }, { false, true, 7 }, { false, false, 3 } }) {
        texture->ldrSrgbFormat = c.srgb;
        texture->nearestFilter = c.nearest;
        RenderTargetKey key = texture->GetTargetKey();
        EXPECT_EQ(key.flags, c.flags) << c.srgb << c.nearest;
        EXPECT_EQ(key.width, 64u);
        EXPECT_EQ(key.height, 32u);
    }
}

// Without a target (no device here, or a size out of 1..16384) Render binds
// nothing, and FinishRender, SetData and SetDataPalette do nothing with the
// missing texture; the canvas window still opens and closes.
TEST_F(RenderTexturesTest, TargetThatCannotBeMadeDrawsNothing)
{
    struct Case {
        int32_t width;
        int32_t height;
        bool own;
    };
    // The 16 x 16 cases fail for want of a device and the others have a size out of range. The own
    // flag varies so that both ways of getting a target are tried.
    for (const Case& c : { Case{ 16, 16, false }, { 16, 16, true }, { 0, 16, false }, { 16, 20000, true },
                           { -5, -5, false } }) {
        ObjectPtr<RenderTexture2D> texture = CreateEngineObject<RenderTexture2D>();
        texture->width = c.width;
        texture->height = c.height;
        texture->ownRenderTarget = c.own;
        texture->Render(canvas.Get());
        EXPECT_EQ(texture->canvas, canvas.Get());
        EXPECT_FALSE(texture->HasTarget()) << c.width << " x " << c.height;
        // The 256 colours serve twice, as 16 x 16 pixels for SetData and as the full 256-entry
        // palette for SetDataPalette, where each index is 3.
        std::vector<uint32_t> colours(size_t(16 * 16), 0xFFFFFFFFu);
        texture->SetData(colours.data(), int32_t(colours.size()));
        std::vector<uint8_t> indices(size_t(16 * 16), 3);
        texture->SetDataPalette(indices.data(), int32_t(indices.size()), colours.data(), 256);
        texture->FinishRender();
        // FinishRender has to clear the canvas even though no target was ever bound; otherwise the
        // texture would keep pointing at it after the window closed.
        EXPECT_EQ(texture->canvas, nullptr);
    }
}

TEST_F(RenderTexturesTest, RendersOnceBetweenTicks)
{
    ObjectPtr<RenderTexture2D> texture = CreateEngineObject<RenderTexture2D>();
    ObjectPtr<Render2D> other = CreateEngineObject<Render2D>();
    texture->Render(canvas.Get());
    // The mark is set although no target could be made, so a failed attempt also counts as this
    // frame's render.
    EXPECT_TRUE(texture->renderedThisFrame);
    texture->Render(other.Get());  // only the canvas changes
    EXPECT_EQ(texture->canvas, other.Get());
    EXPECT_TRUE(texture->renderedThisFrame);
    // Tick starts the next frame by clearing the mark, which lets Render do its work again.
    texture->Tick(0.016f);
    EXPECT_FALSE(texture->renderedThisFrame);
    // Rendering without a canvas clears the pointer but does not use up the frame's one render, so
    // the mark stays false.
    texture->Render(nullptr);
    EXPECT_EQ(texture->canvas, nullptr);
    EXPECT_FALSE(texture->renderedThisFrame);
}

TEST_F(RenderTexturesTest, LookThroughFindsTheTaggedActor)
{
    Runtime* runtime = Runtime::Create();
    ASSERT_NE(runtime, nullptr);
    // Loaded searches for the tag among the objects of the map package, so the package has to be
    // in place before the textures load.
    runtime->map.mapPackage =
        ObjectPtr<Core::Package>(static_cast<Core::Package*>(ClassRegistry::CreateObject(Name::FromCStr("Core::Package"))));
    Core::Package* level = runtime->map.mapPackage.Get();
    ASSERT_TRUE(level);
    // The camera goes under holder and not directly under the package, so the search must descend
    // into children to find it.
    ObjectPtr<Actor> holder = CreateEngineObject<Actor>();
    ObjectPtr<Actor> camera = CreateEngineObject<Actor>();
    camera->tag = Name::FromCStr("security_cam");
    ObjectPtr<RenderTexture3D> screen = CreateEngineObject<RenderTexture3D>();
    ObjectPtr<RenderTexture3D> broken = CreateEngineObject<RenderTexture3D>();
    ASSERT_TRUE(level->AddChild(holder.Get()));
    ASSERT_TRUE(holder->AddChild(camera.Get()));  // found depth first
    ASSERT_TRUE(level->AddChild(screen.Get()));
    ASSERT_TRUE(level->AddChild(broken.Get()));
    // Tags are set before Loaded, which resolves them into lookThrough. One matches the camera,
    // the other matches no actor.
    screen->lookThroughTag = Name::FromCStr("security_cam");
    broken->lookThroughTag = Name::FromCStr("nobody");

    // Has to exist before the Loaded calls, since it collects the lines they log.
    LogLines log;
    screen->Loaded();
    broken->Loaded();
    EXPECT_EQ(screen->lookThrough.Get(), camera.Get());
    EXPECT_EQ(broken->lookThrough.Get(), nullptr);
    // A tag without a match leaves the pointer null and logs one line that names the tag; a match
    // logs no such line.
    EXPECT_EQ(log.Count("failed to bind to tag nobody"), 1);
    EXPECT_EQ(log.Count("failed to bind to tag security_cam"), 0);
    Runtime::Destroy();
}

// The game runtime finds the script's drawing events through the indices
// stored after compilation; a class that does not declare one gives 0.
TEST(DrawingEvents, LookedUpByNameAfterCompilation)
{
    // CustomRender declares Render but not PrepareAsync, which gives the test its missing event.
    // RenderTexture2D declares a Render of its own, unrelated by inheritance to the one in
    // CustomRender.
    ActorScriptScene scene("namespace Core { native class Object { native int flags; } }\n"
                           "namespace Engine {\n"
                           "  native class Actor : Core::Object { native float scale; }\n"
                           "  native class Light : Actor { void BakeDynamicScale() { } }\n"
                           "  native class CustomRender : Actor { void Render() { } }\n"
                           "  native class RenderTextureBase : Actor { }\n"
                           "  native class RenderTexture2D : RenderTextureBase { void Render() { } }\n"
                           "}\n");
    ASSERT_TRUE(scene.Compiled()) << scene.LogText();
    // The getters below return what this call stores, so it must come after a successful
    // compilation and before the first of them.
    ActorScript::BindDrawingEvents(scene.Module());
    EXPECT_NE(Light::GetBakeDynamicScaleMethod(), 0);
    EXPECT_NE(CustomRender::GetRenderMethod(), 0);
    EXPECT_EQ(CustomRender::GetPrepareAsyncMethod(), 0);
    EXPECT_NE(RenderTexture2D::GetRenderMethod(), 0);
    // The two methods share a name but belong to different classes, so a lookup by name alone
    // would wrongly give one index for both.
    EXPECT_NE(RenderTexture2D::GetRenderMethod(), CustomRender::GetRenderMethod());
}

// An actor names its render texture by the texture's custom bind name or,
// without a match, by the texture's object name.
TEST_F(RenderTexturesTest, ActorsBindByCustomNameOrObjectName)
{
    ObjectPtr<Core::Package> package(static_cast<Core::Package*>(ClassRegistry::CreateObject(Name::FromCStr("Core::Package"))));
    ASSERT_TRUE(package);
    // Textures and actors are made in the same package, which is where an actor's wanted name has
    // to be found.
    auto* named = static_cast<RenderTexture2D*>(package->CreateObject(Name::FromCStr(RenderTexture2D::kClassName), false));
    auto* custom = static_cast<RenderTexture2D*>(package->CreateObject(Name::FromCStr(RenderTexture2D::kClassName), false));
    ASSERT_TRUE(named && custom);
    custom->customBindName = Name::FromCStr("lobby_screen");
    struct Case {
        Name wanted;
        RenderTextureBase* found;
    };
    // The first name matches custom by its bind name. The second matches no bind name, so the
    // search must fall back to object names and end at named.
    for (const Case& c : { Case{ Name::FromCStr("lobby_screen"), custom }, { named->name, named } }) {
        Actor* actor = static_cast<Actor*>(package->CreateObject(Name::FromCStr(Actor::kClassName), false));
        ASSERT_NE(actor, nullptr);
        // The name is set before Loaded, which turns it into the pointer in renderInfo.
        actor->editor->renderTextureName = c.wanted;
        actor->Loaded();
        EXPECT_EQ(actor->renderInfo->renderTexture.Get(), c.found) << c.wanted.ToString().CStr();
    }
}

// The editor's property sheets and the saved fields, in order.
TEST_F(RenderTexturesTest, ReflectedPropertiesInOrder)
{
    struct Case {
        ClassInfo* classInfo;
        std::vector<const char*> names;
    };
    // Adding, removing or reordering a reflected property of these classes means changing this
    // table too.
    const Case cases[] = {
        { CustomRender::StaticClass(), { "material", "local", "transparent" } },
        { RenderTextureBase::StaticClass(),
          { "materialBindName", "customBindName", "width", "height", "nearestFilter", "ownRenderTarget",
            "ldrSrgbFormat" } },
        { RenderTexture3D::StaticClass(), { "lookThroughTag", "zoom", "znear", "zfar" } },
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.classInfo, nullptr);
        // Stops the test on a different count, so that the loop below does not index past the
        // property list.
        ASSERT_EQ(c.classInfo->properties.Count(), int32_t(c.names.size()));
        for (size_t i = 0; i < c.names.size(); i++)
            EXPECT_STREQ(c.classInfo->properties[int32_t(i)]->name.ToString().CStr(), c.names[i]);
    }
    EXPECT_EQ(RenderTexture3D::StaticClass()->properties[0]->flags, 0x8001);
    ObjectPtr<CustomRender> custom = CreateEngineObject<CustomRender>();
    EXPECT_TRUE(custom->HasKind(Actor::kKindCustomRender));
}
