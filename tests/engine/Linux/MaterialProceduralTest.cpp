// Procedural textures: which used textures an update draws, in what order,
// how often, and what it leaves for the next update; replayed onto a device
// that logs every call.
#include "engine/resources/MaterialCache.h"
#include "engine/render/RenderState.h"
#include "tests/Support/CoreStartup.h"

#include "Core/IO/MemoryStream.h"
#include "Render/CommandBuffer.h"
#include "tests/engine/resources/MaterialTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Engine;

namespace {

using Calls = std::vector<std::string>;

String S(const char* text) { return String::StringFromCStr(text); }

// A cache whose procedural textures have fake targets "fb_<name>" and
// textures "rt_<name>", and whose materials have programs.
struct ProceduralRig {
    ProceduralRig()
    {
        commands.SetDevice(&device, false);
        device.Take();
    }

    void Define(const std::string& text)
    {
        MemoryStream stream(text.data(), int32_t(text.size()));
        ASSERT_TRUE(cache.ParseFile(S("materials/test.mat"), &stream));
        for (int32_t i = 0; i < cache.materials.Count(); i++) {
            Material* material = cache.materials.ValueAt(i).Get();
            if (!material->programs[1])
                BindFakeProgram(cache, device, material, 0, material->name.CStr());
            for (int32_t unit = 0; unit < material->unitCount; unit++)
                material->unitTextures[unit] = cache.textures.FindOrCreate(material->unitTextureNames[unit]);
        }
        for (int32_t i = 0; i < cache.textures.byName.Count(); i++) {
            MatTexture* texture = cache.textures.byName.ValueAt(i).Get();
            if (!texture->procedural || texture->renderTarget)
                continue;
            std::string name = texture->name.CStr();
            texture->renderTarget = true;
            texture->frameBuffer = new FakeFrameBuffer(("fb_" + name).c_str());
            texture->deviceTexture = new FakeTexture(("rt_" + name).c_str(), 1);
        }
        device.Take();
    }

    MatTexture* Use(const char* name) { return cache.textures.Find(S(name)); }

    // One update at a clock.
    std::vector<std::string> Update(double clock)
    {
        cache.textures.clock = clock;
        cache.UpdateProceduralTextures(&commands);
        return Flushed();
    }

    // Replays the buffer; the frame buffers cleared (= drawn), in order.
    std::vector<std::string> Flushed()
    {
        commands.Flush(true);
        calls = device.Take();
        std::vector<std::string> drawn;
        std::string target;
        for (const std::string& call : calls) {
            if (call.rfind("BindFrameBuffer(", 0) == 0)
                target = call.substr(16, call.size() - 17);
            else if (call == "Clear(1)")
                drawn.push_back(target);
        }
        return drawn;
    }

    RecordingDevice device;
    CommandBuffer commands;
    MaterialCache cache;
    Calls calls;
};

using Drawn = std::vector<std::string>;

} // namespace

TEST(ProceduralTexture, DependenciesAreDrawnFirstAndTheListEmpties)
{
    ProceduralRig rig;
    rig.Define("texture a { procedural material draw_a width 8 height 4 }\n"
               "texture b { procedural material draw_b width 16 height 16 }\n"
               "texture c { procedural material draw_c width 2 height 2 }\n"
               "material draw_a { }\nmaterial draw_b { unit 0 \"a\" }\nmaterial draw_c { unit 0 \"b\" }\n");
    rig.Use("c");
    EXPECT_EQ(rig.Update(0), (Drawn{"fb_a", "fb_b", "fb_c"}));
    EXPECT_EQ(rig.cache.textures.usedProcedural.count, 0);
    for (const char* name : {"a", "b", "c"})
        EXPECT_TRUE(rig.cache.textures.byName.FindValue(S(name))->Get()->rendered) << name;

    // Each draw: its own viewport, the projection at "proj", one quad, the
    // screen bound again and the mipmaps made.
    const Calls& calls = rig.calls;
    auto has = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call) != calls.end(); };
    EXPECT_TRUE(has("SetViewport({0 0 8 4})"));
    EXPECT_TRUE(has("SetViewport({0 0 16 16})"));
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "GenerateMipmaps()"), 3);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "BindFrameBuffer(null)"), 4);
    int32_t projections = 0, draws = 0;
    for (const std::string& call : calls) {
        projections += call.rfind("SetUniformMat4(17, ", 0) == 0;
        draws += call.rfind("DrawIndexed(", 0) == 0;
    }
    EXPECT_EQ(projections, 3);
    EXPECT_GE(draws, 1); // the three quads may merge into one draw call

    // Nothing used since: nothing drawn.
    EXPECT_EQ(rig.Update(1), Drawn{});
}

TEST(ProceduralTexture, RefreshRates)
{
    struct Case {
        const char* statement;
        int32_t draws; // over 16 updates, 1/8 s apart, used at each
    };
    const Case cases[] = {
        {"procedural", 16},
        {"procedural 0", 1},
        {"procedural 2", 4},
        {"procedural 2 phase 0.25", 3}, // at 0, 0.75, 1.5
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement);
        ProceduralRig rig;
        rig.Define(std::string("texture p { ") + c.statement + " material draw width 4 height 4 }\n" +
                   "material draw { }\n");
        int32_t draws = 0;
        for (int32_t frame = 0; frame < 16; frame++) {
            rig.Use("p");
            draws += int32_t(rig.Update(frame * 0.125).size());
        }
        EXPECT_EQ(draws, c.draws);
    }
}

TEST(ProceduralTexture, WaitingMaterialsKeepTheListAndOthersStillDraw)
{
    ProceduralRig rig;
    rig.Define("texture p { procedural material draw_p width 4 height 4 }\n"
               "texture q { procedural material draw_q width 4 height 4 nomips }\n"
               "texture loose { procedural material nobody width 4 height 4 }\n"
               "texture flat { procedural material draw_p }\n"
               "material draw_p { }\nmaterial draw_q { unit 0 \"slow.png\" }\n");
    MatTexture* slow = rig.cache.textures.Find(S("slow.png"));
    ASSERT_NE(slow, nullptr);
    slow->pendingUploads.store(1);
    // "flat" has no size, so no target; "loose" has no material and no
    // fallback: neither is ever drawn.
    MatTexture* flat = rig.cache.textures.Find(S("flat"));
    flat->frameBuffer = nullptr;
    for (const char* name : {"p", "q", "loose", "flat"})
        rig.Use(name);
    EXPECT_EQ(rig.Update(0), Drawn{"fb_p"});
    EXPECT_EQ(rig.cache.textures.usedProcedural.count, 4);

    slow->pendingUploads.store(0);
    // p, not used again but still listed and with no rate, is due again.
    EXPECT_EQ(rig.Update(0), (Drawn{"fb_q", "fb_p"}));
    EXPECT_EQ(rig.cache.textures.usedProcedural.count, 0);
    // q has no mipmaps; p has.
    EXPECT_EQ(std::count(rig.calls.begin(), rig.calls.end(), "GenerateMipmaps()"), 1);
    EXPECT_FALSE(rig.cache.textures.byName.FindValue(S("loose"))->Get()->rendered);
    EXPECT_FALSE(flat->rendered);
}

TEST(ProceduralTexture, MissingMaterialFallbackDraws)
{
    ProceduralRig rig;
    rig.Define("texture p { procedural material nobody width 4 height 4 }\nmaterial \"*missing_material\" { }\n");
    rig.Use("p");
    EXPECT_EQ(rig.Update(0), Drawn{"fb_p"});
}

// The world's once-a-frame update through the render state: its own command
// buffer unless one is given, nothing at all without one, and the given
// material cache in place of its own.
TEST(ProceduralTexture, RenderStateUpdatesThroughItsCommandBuffer)
{
    const std::string defs = "texture a { procedural material draw_a width 8 height 4 }\nmaterial draw_a { }\n";
    CoreStartup core;
    {
        ProceduralRig rig;
        rig.Define(defs);
        RenderState state(nullptr, nullptr);
        rig.Use("a");
        state.UpdateProceduralTextures(nullptr, &rig.cache);
        EXPECT_EQ(rig.Flushed(), Drawn{}) << "no command buffer: nothing drawn";
        EXPECT_EQ(rig.cache.textures.usedProcedural.count, 1) << "and the use is kept";
        state.UpdateProceduralTextures(&rig.commands, &rig.cache);
        EXPECT_EQ(rig.Flushed(), Drawn{"fb_a"});
        EXPECT_EQ(rig.cache.textures.usedProcedural.count, 0);
    }
    {
        ProceduralRig rig;
        rig.Define(defs);
        RenderState state(nullptr, &rig.commands);
        rig.Use("a");
        state.UpdateProceduralTextures(nullptr, nullptr);
        EXPECT_EQ(rig.Flushed(), Drawn{}) << "the state's own cache has no procedural texture in use";
        EXPECT_EQ(rig.cache.textures.usedProcedural.count, 1);
        state.UpdateProceduralTextures(nullptr, &rig.cache);
        EXPECT_EQ(rig.Flushed(), Drawn{"fb_a"}) << "the state's own command buffer";
    }
}
