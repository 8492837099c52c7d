// Drawing with materials: the render state, program, textures and shader
// values Material::Apply records, replayed onto a device that logs calls.
#include "engine/resources/MaterialCache.h"

#include "Core/IO/MemoryStream.h"
#include "Render/BlendMode.h"
#include "Render/CommandBuffer.h"
#include "tests/Render/RecordingDevice.h"
#include "tests/engine/resources/MaterialTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Engine;

namespace {

using Calls = std::vector<std::string>;

String S(const char* text) { return String::StringFromCStr(text); }

// The stream is given the text by length, so its terminating zero is not part of the input. The
// result is the parser's own verdict, which callers must check.
bool Parse(MaterialCache& cache, const std::string& text)
{
    MemoryStream stream(text.data(), int32_t(text.size()));
    return cache.ParseFile(S("materials/test.mat"), &stream);
}

// The whole logged line has to match, so a different argument, or the same number printed another
// way, counts as missing.
bool Has(const Calls& calls, const std::string& call)
{
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// Searching backwards from position 0 can only match at the start, so this is a starts-with test.
// The prefix "SetUniformVec4Array(10," counts uploads to location 10 alone, while
// "SetUniformVec4Array" counts them at every location.
int32_t Count(const Calls& calls, const std::string& prefix)
{
    return int32_t(std::count_if(calls.begin(), calls.end(),
                                 [&](const std::string& call) { return call.rfind(prefix, 0) == 0; }));
}

// A cache on a logging device with one command buffer; materials get a
// program whose uniforms sit at fixed locations.
struct ApplyRig {
    ApplyRig()
    {
        // Whatever binding the device logs is dropped straight away, so a test's log starts empty.
        commands.SetDevice(&device, false);
        device.Take();
    }

    // The text may hold several definitions, but only the named material is given a program, in
    // slot 0. Others need their own GiveProgram call before they can be applied. A parse error is
    // recorded without stopping the test, and an unknown name gives null, so callers check the
    // result.
    Material* Define(const std::string& text, const char* name)
    {
        EXPECT_TRUE(Parse(cache, text));
        Material* material = cache.FindMaterialExact(S(name));
        if (material)
            GiveProgram(material, 0, "p0");
        return material;
    }

    // Calls logged while the program is set up are thrown away here, so the next Replay shows only
    // what the command buffer sent. The program is returned for a test to compare with the bound
    // one or to change its uniform locations.
    FakeProgram* GiveProgram(Material* material, int32_t slot, const char* label)
    {
        FakeProgram* program = BindFakeProgram(cache, device, material, slot, label);
        device.Take();
        return program;
    }

    // Recorded commands reach the device only at the flush. Taking the log also empties it, so
    // each Replay covers just the work since the previous one.
    Calls Replay()
    {
        commands.Flush(true);
        return device.Take();
    }

    // Members are destroyed in reverse order, so the cache and the command buffer that points at
    // this device both go before it.
    RecordingDevice device;
    CommandBuffer commands;
    MaterialCache cache;
};

} // namespace

TEST(MaterialApply, RenderStateFollowsTheMaterialAndTheCallerFlags)
{
    // The expected values are the command buffer's own state fields after one Apply. One
    // polygonOffset stands for both the factor and the units.
    struct Case {
        const char* statements;
        uint32_t flags;
        int32_t cull, depthWrite, depthFunc;
        float polygonOffset;
        int32_t colorMask;
    };
    // The first row is the baseline, and each later row shows what one statement or flag changes.
    // Where two disagree, the rows fix the winner: no culling beats kApplyCullFront whether the
    // caller or the material asks for it, and forcedepthwrite beats nodepthwrite. For an opaque
    // material kApplyDepthEqual replaces its compare function, so "depthfunc greater" goes from 4
    // to 2.
    const Case cases[] = {
        {"", 0, 2, 1, 1, 0, 15},
        {"", kApplyCullNone, 0, 1, 1, 0, 15},
        {"", kApplyCullFront, 1, 1, 1, 0, 15},
        {"", kApplyCullFront | kApplyCullNone, 0, 1, 1, 0, 15},
        {"nocull", 0, 0, 1, 1, 0, 15},
        {"nocull", kApplyCullFront, 0, 1, 1, 0, 15},
        {"polygonoffset", 0, 2, 1, 1, -10, 15},
        {"nocolorwrite", 0, 2, 1, 1, 0, 0},
        {"nodepthwrite", 0, 2, 0, 1, 0, 15},
        {"forcedepthwrite nodepthwrite", 0, 2, 1, 1, 0, 15},
        {"depthfunc greater", 0, 2, 1, 4, 0, 15},
        {"depthfunc greater", kApplyDepthEqual, 2, 1, 2, 0, 15},
        // Blended: no depth writes unless forced, and its own compare
        // function even after a depth prepass.
        {"blend alpha", kApplyDepthEqual, 2, 0, 1, 0, 15},
        {"blend add depthfunc lequal", kApplyDepthEqual, 2, 0, 3, 0, 15},
        {"blend add forcedepthwrite", 0, 2, 1, 1, 0, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.statements) + " flags " + std::to_string(c.flags));
        // A new rig for each case keeps state set by one case from satisfying the next.
        ApplyRig rig;
        Material* m = rig.Define(std::string("material m { ") + c.statements + " }\n", "m");
        ASSERT_NE(m, nullptr);
        ASSERT_TRUE(m->Apply(c.flags, &rig.commands, 0, nullptr));
        // These fields are read before any flush, so they show what Apply recorded and not what
        // the device received.
        EXPECT_EQ(rig.commands.cull, c.cull);
        EXPECT_EQ(rig.commands.depthWrite, c.depthWrite);
        EXPECT_EQ(rig.commands.depthFunc, c.depthFunc);
        EXPECT_EQ(rig.commands.polygonFactor, c.polygonOffset);
        EXPECT_EQ(rig.commands.polygonUnits, c.polygonOffset);
        EXPECT_EQ(rig.commands.colorMask, c.colorMask);
    }

    // The blend mode and the draw buffer mask reach the device.
    ApplyRig rig;
    Material* m = rig.Define("material m { blend add draw_buffer_mask 5 }\n", "m");
    ASSERT_TRUE(m->Apply(0, &rig.commands, 0, nullptr));
    Calls calls = rig.Replay();
    EXPECT_TRUE(Has(calls, "SetDrawBufferMask(5)"));
    // Mode 2 is the one "blend add" must select. The expected call is built from its table entry,
    // with the same source and destination pair given twice.
    const BlendPair* add = GetBlendMode(2);
    ASSERT_NE(add, nullptr);
    EXPECT_TRUE(Has(calls, "SetBlendFunc(" + std::to_string(add->source) + ", " + std::to_string(add->destination) +
                               ", " + std::to_string(add->source) + ", " + std::to_string(add->destination) + ")"));
}

TEST(MaterialApply, ProgramSlotsAndAMaterialWithoutProgram)
{
    ApplyRig rig;
    // Parsed directly and not through Define, so neither material has a program yet.
    ASSERT_TRUE(Parse(rig.cache, "material bare { nocull }\nmaterial two { }\n"));
    Material* bare = rig.cache.FindMaterialExact(S("bare"));
    EXPECT_FALSE(bare->Apply(0, &rig.commands, 0, nullptr));
    EXPECT_FALSE(bare->Apply(kApplyUseSlot, &rig.commands, 0, nullptr));
    // A refused Apply must leave the command buffer untouched: nothing is recorded, and cull keeps
    // its initial -1 although nocull would have set it to 0.
    EXPECT_EQ(rig.commands.commands.Count(), 0);
    EXPECT_EQ(rig.commands.cull, -1);

    Material* two = rig.cache.FindMaterialExact(S("two"));
    FakeProgram* first = rig.GiveProgram(two, 0, "first");
    FakeProgram* second = rig.GiveProgram(two, 1, "second");
    // Without the slot flag slot 1 is drawn whatever slot is given.
    ASSERT_TRUE(two->Apply(0, &rig.commands, 0, nullptr));
    EXPECT_EQ(rig.commands.program, second);
    ASSERT_TRUE(two->Apply(kApplyUseSlot, &rig.commands, 0, nullptr));
    EXPECT_EQ(rig.commands.program, first);
    // With the slot flag there is no fallback to slot 1: slot 2, which was given no program, and
    // the negative slot are both refused.
    EXPECT_FALSE(two->Apply(kApplyUseSlot, &rig.commands, 2, nullptr));
    EXPECT_FALSE(two->Apply(kApplyUseSlot, &rig.commands, -1, nullptr));
}

TEST(MaterialApply, UnitTexturesFramesRegisteredAndSpecialUnits)
{
    ApplyRig rig;
    Material* m = rig.Define("texture proc { procedural material drawer width 4 height 4 }\n"
                             "material m { unit 0 \"rock.png\" unit 1 \"*depth\" unit 2 \"*reflection\" "
                             "unit 3 \"*nothing\" unit 4 \"flame.png\" unit 5 \"proc\" }\n"
                             "material source { unit 0 \"sand.png\" unit 2 \"*scene\" }\n",
                             "m");
    ASSERT_NE(m, nullptr);
    RefPtr<FakeTexture> rock(new FakeTexture("rock", 1));
    RefPtr<FakeTexture> flame0(new FakeTexture("flame0", 1)), flame1(new FakeTexture("flame1", 1));
    RefPtr<FakeTexture> target(new FakeTexture("target", 1));
    RefPtr<FakeTexture> reflection(new FakeTexture("reflection", 1)), depth(new FakeTexture("depth", 1));
    RefPtr<FakeTexture> sand(new FakeTexture("sand", 1)), scene(new FakeTexture("scene", 1));

    // Device textures are assigned by hand from here on, so the test needs no image files.
    MatTexture* rockTexture = rig.cache.textures.FindOrCreate(S("rock.png"));
    rockTexture->deviceTexture = rock.Get();
    MatTexture* flame = rig.cache.textures.FindOrCreate(S("flame.png"));
    flame->deviceTexture = flame0.Get();
    flame->frameTextures.Add(RefPtr<RenderTexture>(flame0.Get()));
    flame->frameTextures.Add(RefPtr<RenderTexture>(flame1.Get()));
    // The current frame indexes this sequence, and the sequence indexes frameTextures: step 0
    // gives frame 1 (flame1) and step 1 gives frame 0 (flame0). As deviceTexture is flame0,
    // ignoring the sequence would show up at step 0.
    flame->frameSequence.Add(1);
    flame->frameSequence.Add(0);
    MatTexture* proc = rig.cache.textures.FindOrCreate(S("proc"));
    proc->deviceTexture = target.Get();
    proc->renderTarget = true;
    m->unitTextures[0] = rockTexture;
    m->unitTextures[4] = flame;
    m->unitTextures[5] = proc;
    // A registered texture under a special unit's name stays unbound there.
    rig.cache.SetRenderTexture(S("*depth"), depth.Get());
    rig.cache.SetRenderTexture(S("*reflection"), reflection.Get());
    rig.cache.SetRenderTexture(S("*scene"), scene.Get());

    ASSERT_TRUE(m->Apply(0, &rig.commands, 0, nullptr));
    // This points into the command buffer's own array, so the later checks see the result of each
    // new Apply without fetching it again.
    RenderTexture* const* bound = rig.commands.textures;
    EXPECT_EQ(bound[0], rock.Get());
    EXPECT_EQ(bound[1], nullptr);
    EXPECT_EQ(bound[2], reflection.Get());
    EXPECT_EQ(bound[3], nullptr);
    EXPECT_EQ(bound[4], flame1.Get()); // sequence step 0 shows frame 1
    EXPECT_EQ(bound[5], target.Get());
    // Applying a material that samples a procedural texture must list that texture as used, once.
    ASSERT_EQ(rig.cache.textures.usedProcedural.count, 1);
    EXPECT_EQ(rig.cache.textures.usedProcedural[0].Get(), proc);
    Calls calls = rig.Replay();
    // The mask 0xFFC0 has bits 6 to 15 set: the units m does not name, released in one call. Units
    // 0 to 5 are left out of it, even 1 and 3, which end up with no texture.
    EXPECT_TRUE(Has(calls, "UnbindTextures(" + std::to_string(0xFFC0) + ")"));

    flame->currentFrame = 1;
    ASSERT_TRUE(m->Apply(0, &rig.commands, 0, nullptr));
    EXPECT_EQ(bound[4], flame0.Get());

    // Another material's unit textures and names, with m's special units.
    Material* source = rig.cache.FindMaterialExact(S("source"));
    MatTexture* sandTexture = rig.cache.textures.FindOrCreate(S("sand.png"));
    sandTexture->deviceTexture = sand.Get();
    source->unitTextures[0] = sandTexture;
    // All sixteen units are emptied first, so a texture left from the previous Apply cannot pass
    // for one bound by the next.
    rig.commands.UnbindTextures(0xFFFF);
    ASSERT_TRUE(m->Apply(0, &rig.commands, 0, source));
    EXPECT_EQ(bound[0], sand.Get());
    EXPECT_EQ(bound[2], scene.Get());
    // Units 4 and 5 have textures in m but none in source, and must not fall back to m's.
    for (int32_t unit : {1, 3, 4, 5})
        EXPECT_EQ(bound[unit], nullptr) << unit;

    // Dropping a registered texture leaves its unit unbound.
    rig.cache.SetRenderTexture(S("*reflection"), nullptr);
    EXPECT_EQ(rig.cache.FindRenderTexture(S("*reflection")), nullptr);
    rig.commands.UnbindTextures(0xFFFF);
    ASSERT_TRUE(m->Apply(0, &rig.commands, 0, nullptr));
    EXPECT_EQ(bound[2], nullptr);
}

TEST(MaterialApply, ParametersTimersAndClipPlanes)
{
    ApplyRig rig;
    // The expected uploads below use locations 11 to 16 in the order of these declarations, from
    // tint to wave. Location 10 is for the clip planes.
    Material* m = rig.Define("material m { variable tint variable3 dir variable [2] lights constant c 1 2 "
                             "constant arr { 1 { 2 3 } 4 } time wave 1 4 constant unknown 9 }\n"
                             "material other { }\n",
                             "m");
    ASSERT_NE(m, nullptr);
    // The values are exact in binary, so their printed form in the log can be compared as text.
    const float tint[4] = {0.5f, 0.25f, 1, 2};
    const float dir[4] = {1, 2, 3, 4};
    ASSERT_TRUE(rig.cache.SetGlobal(S("tint"), tint));
    ASSERT_TRUE(rig.cache.SetGlobal(S("dir"), dir));
    // The global array holds one element: only that one is sent.
    MaterialGlobal* lights = rig.cache.globals.FindValue(S("lights"));
    ASSERT_NE(lights, nullptr);
    for (float v : {7.f, 8.f, 9.f, 10.f})
        lights->values.Add(v);
    // Set directly, so the value sent does not depend on a clock or on the wave's own numbers.
    m->timers[0].value = 2.5f;

    ASSERT_TRUE(m->Apply(0, &rig.commands, 0, nullptr));
    Calls calls = rig.Replay();
    EXPECT_TRUE(Has(calls, "SetUniformVec4(11, [0.5 0.25 1 2])"));
    // A variable3 sends the first three of the global's four floats, so the 4 is dropped.
    EXPECT_TRUE(Has(calls, "SetUniformVec3(12, [1 2 3])"));
    EXPECT_TRUE(Has(calls, "SetUniformVec4Array(13, 1, [7 8 9 10])"));
    EXPECT_TRUE(Has(calls, "SetUniformVec2(14, [1 2])"));
    // Each array element is padded with zeros to four floats: 1, { 2 3 } and 4 become 1 0 0 0, 2 3
    // 0 0 and 4 0 0 0, three elements in all.
    EXPECT_TRUE(Has(calls, "SetUniformVec4Array(15, 3, [1 0 0 0 2 3 0 0 4 0 0 0])"));
    EXPECT_TRUE(Has(calls, "SetUniformFloat(16, 2.5)"));
    // The global's value was copied into the parameter.
    EXPECT_EQ(m->params[0].value[3], 2);
    // The program became current: the planes went with it.
    EXPECT_TRUE(Has(calls, "SetUniformVec4Array(10, 2, [0 0 0 0 0 0 0 0])"));

    // Same program, planes unchanged: not sent again.
    ASSERT_TRUE(m->Apply(0, &rig.commands, 0, nullptr));
    EXPECT_EQ(Count(rig.Replay(), "SetUniformVec4Array(10,"), 0);
    const float planes[2][4] = {{0, 0, 1, -5}, {1, 0, 0, 2}};
    rig.cache.SetClipPlanes(planes);
    ASSERT_TRUE(m->Apply(0, &rig.commands, 0, nullptr));
    EXPECT_TRUE(Has(rig.Replay(), "SetUniformVec4Array(10, 2, [0 0 1 -5 1 0 0 2])"));
    // Sending the planes clears the changed flag, which is what lets a later Apply with the same
    // program skip them.
    EXPECT_FALSE(rig.cache.clipPlanesChanged);
    // A program without the uniform takes nothing.
    Material* other = rig.cache.FindMaterialExact(S("other"));
    // With its locations emptied, the program reports no uniforms. This has to happen before the
    // Apply that makes it current.
    rig.GiveProgram(other, 0, "plain")->locations.clear();
    rig.cache.SetClipPlanes(planes);
    ASSERT_TRUE(other->Apply(0, &rig.commands, 0, nullptr));
    EXPECT_EQ(Count(rig.Replay(), "SetUniformVec4Array"), 0);
}
