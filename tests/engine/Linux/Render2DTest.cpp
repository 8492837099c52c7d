// The 2D canvas without a device: colour packing, the state operations, the
// clip rectangle, and render-target sizes and ownership. Geometry is checked
// on Mesa beside.
#include "Geom/GeomModule.h"
#include "Image/ImageModule.h"
#include "Render/CommandBuffer.h"
#include "engine/classes/EngineClasses.h"
#include "engine/scripthost/EngineServices.h"
#include "engine/render/Render2D.h"
#include "engine/render/RenderState.h"
#include "tests/Support/CoreStartup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace Engine;

namespace {

// Checks 2D canvas operations with no device behind them, by calling Render2DOps and then reading
// back the canvas, the command buffer or the render state. The fixture builds one 320 by 200
// canvas per test and points it at its own command buffer, and the resources at its own render
// state. Startup order matters: the canvas comes from the class registry, so the modules and
// native classes must be up first, and teardown runs the other way. Colour packing needs none of
// this and is a plain test.
class CanvasTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The reflected types the engine classes use.
        GeomInit();
        ImageInit();
        RegisterNativeClasses();
        canvas = ObjectPtr<Render2D>(
            static_cast<Render2D*>(ClassRegistry::CreateObject(Name::FromCStr(Render2D::kClassName))));
        ASSERT_TRUE(canvas);
        canvas->resolution = { 320, 200 };
        canvas->commandBuffer = &commands;
        resources.renderState = &state;
    }
    void TearDown() override
    {
        // The canvas is an instance of a registered class, so its reference is dropped while the
        // classes and modules are still up.
        canvas = ObjectPtr<Render2D>();
        UnregisterNativeClasses();
        ImageShutdown();
        GeomShutdown();
    }

    CoreStartup core;
    CompactCommandBuffer commands;
    // Declared before the resources that point to it, so it is destroyed after them.
    RenderState state{ nullptr, nullptr };
    Render2DResources resources;
    ObjectPtr<Render2D> canvas;
};

TEST(Render2DColour, PacksClampedRoundedChannelsRedFirst)
{
    struct Case {
        Geom::Vec4 colour;
        uint32_t packed;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Red lands in the lowest byte and alpha in the highest. In the third case 0.2 * 255 = 51 =
    // 0x33 and 0.998 * 255 = 254.49 gives 0xfe. NaN packs as 0.
    const Case cases[] = {
        { { 2, -1, 0.5f, 1 }, 0xff8000ffu },
        { { 0, 0, 0, 0 }, 0 },
        { { 0.2f, 0.998f, 1, 0.5f }, 0x80fffe33u },  // 127.5 rounds up
        { { nan, 1, nan, 1 }, 0xff00ff00u },
    };
    for (const Case& c : cases)
        EXPECT_EQ(Render2DOps::PackColour(c.colour), c.packed) << c.colour.x;
}

TEST_F(CanvasTest, StateOperations)
{
    Render2DOps::SetSkew(*canvas.Get(), 0.5f);
    Render2DOps::SetRotation(*canvas.Get(), 30);
    Render2DOps::SetScale(*canvas.Get(), { 2, 3 });
    Render2DOps::SetAlign(*canvas.Get(), { 0.5f, 1 });
    Render2DOps::ResetTransform(*canvas.Get());
    // A reference into the canvas, so the checks further down see what the later calls change.
    const Render2DState& s = Render2DOps::State(*canvas.Get());
    EXPECT_EQ(s.skew, 0.5f) << "reset keeps the skew";
    EXPECT_EQ(s.rotation, 0.0f);
    EXPECT_TRUE(s.scale.x == 1 && s.scale.y == 1 && s.align.x == 0 && s.align.y == 0);
    // Each coordinate becomes 16 bits: 0.5 * 65535 = 32767.5 rounds up to 32768, and 2.0 clamps to
    // 65535.
    Render2DOps::SetUV2(*canvas.Get(), { 0.5f, 2.0f });
    EXPECT_EQ(s.uv2[0], 32768);
    EXPECT_EQ(s.uv2[1], 65535);
    // A negative coordinate clamps to 0, and 0.49 of one step rounds down to 0.
    Render2DOps::SetUV2(*canvas.Get(), { -1.0f, 1.0f / 65535 * 0.49f });
    EXPECT_EQ(s.uv2[0], 0);
    EXPECT_EQ(s.uv2[1], 0);
    canvas->materialDirty = 0;
    // Any non-null address will do, as the test only checks that SetMaterial resets it to null.
    canvas->customTexture = &resources;
    Render2DOps::SetMaterial(*canvas.Get(), String::StringFromCStr("hud/panel"));
    EXPECT_STREQ(s.material.CStr(), "hud/panel");
    EXPECT_EQ(canvas->materialDirty, 1);
    EXPECT_EQ(canvas->customTexture, nullptr);
}

// The command buffer's clip rectangles count rows from the top, as the
// canvas does.
TEST_F(CanvasTest, ClipIsMeasuredFromTheTopInAnyCornerOrder)
{
    struct Case {
        Geom::Vec2 a, b;
        Image::Rect rect;
    };
    // Edges are rounded first and the size is their difference: x from 0.5 to 2.5 becomes 1 to 3,
    // so width 2, and y from 0.4 to 199.6 becomes 0 to 200. Equal corners give an all-zero
    // rectangle.
    const Case cases[] = {
        { { 10, 20 }, { 110, 70 }, { 10, 20, 100, 50 } },
        { { 110, 70 }, { 10, 20 }, { 10, 20, 100, 50 } },
        { { 110, 20 }, { 10, 70 }, { 10, 20, 100, 50 } },
        { { 0.5f, 0.4f }, { 2.5f, 199.6f }, { 1, 0, 2, 200 } },
        { { 5, 5 }, { 5, 5 }, { 0, 0, 0, 0 } },
    };
    for (const Case& c : cases) {
        // A leftover rectangle from the previous case would hide a SetClip that did nothing, so
        // each case starts from a different one.
        commands.SetClipRect(Image::Rect{ 7, 7, 7, 7 });
        Render2DOps::SetClip(*canvas.Get(), c.a, c.b);
        Image::Rect r = commands.GetClipRect();
        EXPECT_EQ(r.x, c.rect.x) << c.a.x << "," << c.a.y;
        EXPECT_EQ(r.y, c.rect.y) << c.a.x << "," << c.a.y;
        EXPECT_EQ(r.width, c.rect.width) << c.a.x << "," << c.a.y;
        EXPECT_EQ(r.height, c.rect.height) << c.a.x << "," << c.a.y;
        // The state keeps the first corner as it was passed, unsorted and unrounded; only the
        // command buffer gets the ordered rectangle.
        EXPECT_TRUE(Render2DOps::State(*canvas.Get()).clipMin == c.a);
    }
}

TEST_F(CanvasTest, RenderTargetsAreClampedOwnedOrPooled)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float scale;
        uint32_t width, height;
    };
    // The size is the canvas resolution times the scale, held to 1..16384 on each side. A scale of
    // 100 would give 32000 by 20000, so both sides clamp; NaN ends at the minimum.
    const Case cases[] = {
        { 0, 1, 1 }, { 0.5f, 160, 100 }, { -3, 1, 1 }, { nan, 1, 1 }, { 1e30f, 16384, 16384 }, { 100, 16384, 16384 },
    };
    for (const Case& c : cases) {
        // A last argument of 0 takes the target from the render state's pool; the 1 used below
        // makes one that the resources own.
        RenderTargetCacheValue* target = Render2DOps::CreateRenderTarget(*canvas.Get(), resources, c.scale, 0);
        ASSERT_TRUE(target) << c.scale;
        RenderTargetKey want = { c.width, c.height, kCanvasTargetFlags };
        EXPECT_GE(state.renderTargets.Find(want), 0) << c.scale;
        Render2DOps::FreeRenderTarget(resources, target);
        // The pool keeps a freed target and only marks it, so it can still be read here.
        EXPECT_EQ(target->target.free, 1) << "a pooled target is given back";
    }
    RenderTargetCacheValue* owned = Render2DOps::CreateRenderTarget(*canvas.Get(), resources, 1, 1);
    RenderTargetCacheValue* second = Render2DOps::CreateRenderTarget(*canvas.Get(), resources, 1, 1);
    ASSERT_EQ(resources.ownedTargets.count, 2);
    EXPECT_FALSE(state.IsPooledRenderTarget(owned));
    // Unknown handles change nothing.
    RenderTargetCacheValue stranger;
    Render2DOps::FreeRenderTarget(resources, &stranger);
    Render2DOps::FreeRenderTarget(resources, nullptr);
    EXPECT_EQ(stranger.target.free, 0);
    canvas->materialDirty = 0;
    // A target that is neither pooled nor owned is refused before anything is bound or marked
    // dirty.
    Render2DOps::SetMaterialTextureRenderTarget(*canvas.Get(), resources, String::StringFromCStr("screen"), &stranger);
    EXPECT_EQ(canvas->materialDirty, 0);
    EXPECT_EQ(resources.materialTextures.Count(), 0);
    Render2DOps::SetMaterialTextureRenderTarget(*canvas.Get(), resources, String::StringFromCStr("screen"), owned);
    EXPECT_EQ(canvas->materialDirty, 1);
    EXPECT_EQ(resources.materialTextures.Count(), 1);
    Render2DOps::FreeRenderTarget(resources, owned);
    ASSERT_EQ(resources.ownedTargets.count, 1);
    // Freeing an owned target removes it from the list, and the remaining one moves to index 0.
    EXPECT_EQ(resources.ownedTargets[0], second);
}

} // namespace
