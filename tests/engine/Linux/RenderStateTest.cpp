// The render state without a device: render-target pooling by key, debug
// lines and boxes and precaching of particle effects. Targets on a real
// device and the configuration switches have tests of their own beside.
#include "Core/IO/MemoryStream.h"
#include "tests/Support/CoreStartup.h"
#include "engine/render/RenderState.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Exercises the render state with null constructor arguments, so results are read from its own
// tables instead of a device. Pooled targets are looked up by key and handed out again once marked
// free. Debug shapes append to one shared vertex array, with a batch recording each shape's range.
// Precaching an effect follows its emitters to the materials they name, so both definition files
// must be parsed first.
TEST(RenderState, PooledTargetsAreReusedOnlyAfterMarkFree)
{
    CoreStartup core;
    RenderState state(nullptr, nullptr);
    EXPECT_FALSE(state.IsPooledRenderTarget(nullptr));
    RenderTargetKey key = { 64, 32, 0x143 };
    // Same size but different flags, which is enough to make a separate pool entry.
    RenderTargetKey other = { 64, 32, 0x20 };
    RenderTargetCacheValue* a = state.AcquireRenderTarget(key);
    RenderTargetCacheValue* b = state.AcquireRenderTarget(key);
    RenderTargetCacheValue* c = state.AcquireRenderTarget(other);
    ASSERT_TRUE(a && b && c);
    EXPECT_NE(a, b);
    EXPECT_NE(a, c);
    EXPECT_FALSE(a->target.frameBuffer) << "no device: an empty target";
    EXPECT_TRUE(state.IsPooledRenderTarget(a));
    EXPECT_TRUE(state.IsPooledRenderTarget(&c->target));
    int local = 0;
    // The pool is asked about an address, so an unrelated one is simply not found.
    EXPECT_FALSE(state.IsPooledRenderTarget(&local));

    RenderTarget::MarkFree(nullptr);  // ignored
    RenderTarget::MarkFree(&a->target);
    EXPECT_EQ(state.AcquireRenderTarget(key), a);
    // Acquiring clears the free mark, otherwise the next caller with this key would share the
    // target.
    EXPECT_EQ(a->target.free, 0);
    // Freed in the order b, a but handed out as a, b: the search follows the entry's order, not
    // the order of freeing.
    RenderTarget::MarkFree(&b->target);
    RenderTarget::MarkFree(&a->target);
    // The first free target of the entry wins.
    EXPECT_EQ(state.AcquireRenderTarget(key), a);
    EXPECT_EQ(state.AcquireRenderTarget(key), b);
    // Both earlier targets of this key are in use again, so the entry grows by a third.
    RenderTargetCacheValue* d = state.AcquireRenderTarget(key);
    EXPECT_TRUE(d != a && d != b && d != c);
    // Counts keys, not targets: four targets now sit under two keys.
    EXPECT_EQ(state.renderTargets.Count(), 2);
}

TEST(RenderState, DebugBoxesListTheirTwelveEdgesInOrder)
{
    CoreStartup core;
    RenderState state(nullptr, nullptr);
    state.DrawDebugLine({ 1, 2, 3 }, { 4, 5, 6 }, int32_t(0xff00ffffu));
    Geom::Box3 box;
    box.minv = { 0, 0, 0 };
    // Three non-zero sides keep every edge from collapsing to a point, which the one-coordinate
    // check at the end relies on.
    box.maxv = { 1, 2, 3 };
    state.DrawDebugBox(box, int32_t(0xffffffffu));
    // A default box is empty and must add neither a batch nor vertices, so the counts below come
    // from the line and the first box alone.
    Geom::Box3 empty;
    state.DrawDebugBox(empty, 1);  // nothing to draw
    ASSERT_EQ(state.debugBatches.Count(), 2);
    EXPECT_EQ(state.debugBatches[0].kind, 1);
    EXPECT_EQ(state.debugBatches[0].first, 0);
    EXPECT_EQ(state.debugBatches[0].count, 2);
    EXPECT_EQ(uint32_t(state.debugBatches[0].colour), 0xff00ffffu);
    // The line took vertices 0 and 1, so the box starts at 2 and its 12 edges of two vertices
    // bring the total to 26.
    EXPECT_EQ(state.debugBatches[1].first, 2);
    EXPECT_EQ(state.debugBatches[1].count, 24);
    ASSERT_EQ(state.debugVertices.Count(), 26);
    Geom::Vec3 corners[8];
    ASSERT_EQ(box.GetCorners(corners), 8);
    // Pairs of indices into the GetCorners order: four edges round one face, four round the
    // opposite face, then four joining the two.
    const int edges[12][2] = { { 0, 1 }, { 1, 3 }, { 3, 2 }, { 2, 0 }, { 4, 5 }, { 5, 7 },
                               { 7, 6 }, { 6, 4 }, { 0, 4 }, { 1, 5 }, { 3, 7 }, { 2, 6 } };
    for (int e = 0; e < 12; e++)
        for (int end = 0; end < 2; end++)
            EXPECT_TRUE(state.debugVertices[2 + 2 * e + end] == corners[edges[e][end]]) << e << " " << end;
    // Every edge joins two corners that differ in exactly one coordinate.
    for (int e = 0; e < 12; e++) {
        // Edge e occupies vertices 2 + 2e and 3 + 2e, so the last edge, 11, uses 24 and 25.
        Geom::Vec3 d = state.debugVertices[2 + 2 * e + 1] - state.debugVertices[2 + 2 * e];
        EXPECT_EQ((d.x != 0) + (d.y != 0) + (d.z != 0), 1) << e;
    }
}

TEST(RenderState, PrecachingAParticleEffectResolvesItsEmitterMaterials)
{
    CoreStartup core;
    RenderState state(nullptr, nullptr);
    std::string materials = "material fx_smoke { }\nmaterial fx_flame { }\n";
    MemoryStream matStream(materials.data(), int32_t(materials.size()));
    ASSERT_TRUE(state.materials.ParseFile(String::StringFromCStr("materials/fx.mat"), &matStream));
    std::string effects = "effect fire { emitter { material fx_flame } emitter { material fx_smoke } }";
    MemoryStream fxStream(effects.data(), int32_t(effects.size()));
    ASSERT_TRUE(state.particles.LoadFile(String::StringFromCStr("particles/fx.pdef"), &fxStream));
    // An unknown effect name is harmless and resolves nothing. The check after it also shows that
    // parsing alone leaves a material unresolved.
    state.PrecacheParticleEffect(String::StringFromCStr("none"));
    EXPECT_FALSE(state.materials.FindMaterialExact(String::StringFromCStr("fx_flame"))->resolved);
    state.PrecacheParticleEffect(String::StringFromCStr("fire"));
    EXPECT_TRUE(state.materials.FindMaterialExact(String::StringFromCStr("fx_flame"))->resolved);
    // The second emitter's material is checked too, so stopping after the first emitter would
    // fail.
    EXPECT_TRUE(state.materials.FindMaterialExact(String::StringFromCStr("fx_smoke"))->resolved);
}

} // namespace
