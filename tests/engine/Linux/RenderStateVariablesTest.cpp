// The configuration switches of the render state and map renderer, in the
// binary that carries the engine's variable table (the render device links
// it): tick optimisations, shared shadow materials, and the shadow quality
// hook the render state's destruction removes.
#include <gtest/gtest.h>

#include "Core/Config/CVar.h"
#include "Core/IO/MemoryStream.h"
#include "engine/map/MapFile.h"
#include "engine/render/RenderState.h"
#include "tests/Support/CoreStartup.h"

#include <vector>

extern IntCVar cv_r_opt_shadow_materials;
extern IntCVar cv_r_tick_opts;
extern IntCVar cv_r_shadowmap_quality_shift;

namespace {

TEST(RenderStateVariables, SwitchesTakeEffect)
{
    CoreStartup core;
    RenderState state(nullptr, nullptr);
    MapRenderer& renderer = state.mapRenderer;
    renderer.frameNumber = 100;
    EXPECT_TRUE(renderer.IsTickSkippable(99));
    cv_r_tick_opts.value = 0;
    EXPECT_FALSE(renderer.IsTickSkippable(99));
    cv_r_tick_opts.value = 1;

    Engine::MapFile map;
    renderer.map = &map;
    std::string text = "material a { shadow_material \"*shadow_world\" }\nmaterial b { shadow_material \"*shadow_world\" }\n";
    MemoryStream stream(text.data(), int32_t(text.size()));
    ASSERT_TRUE(state.materials.ParseFile(String::StringFromCStr("materials/a.mat"), &stream));
    map.materialNames.Add(String::StringFromCStr("a"));
    map.materialNames.Add(String::StringFromCStr("b"));
    renderer.BuildShadowMaterialRemap();
    EXPECT_EQ(renderer.shadowMaterialRemap[1], 0);
    cv_r_opt_shadow_materials.value = 0;
    renderer.BuildShadowMaterialRemap();
    EXPECT_EQ(renderer.shadowMaterialRemap[1], 1);
    cv_r_opt_shadow_materials.value = 1;
}

int g_hooked = 0;
void CountHook(int* counter) { ++*counter; }

TEST(RenderStateVariables, DestructionUnhooksTheShadowQualityVariable)
{
    CoreStartup core;
    {
        RenderState state(nullptr, nullptr);
        cv_r_shadowmap_quality_shift.onChange.Bind(&g_hooked, &CountHook);
        cv_r_shadowmap_quality_shift.onChange.Invoke();
        EXPECT_EQ(g_hooked, 1);
        state.AcquireRenderTarget(RenderTargetKey{ 8, 8, 0 });
    }
    cv_r_shadowmap_quality_shift.onChange.Invoke();
    EXPECT_EQ(g_hooked, 1);
}

} // namespace
